// The array form of an update program: each instruction runs over a batch
// of particles at once instead of each particle running the whole program.
//
// Built from a run list by following the value stack the way the runner
// would for one particle: where every entry's width and float offset come
// out the same for all particles, the program becomes a list of steps with
// fixed offsets into a per-particle stack area. A step that would fail for
// every particle ends the program there, as it ends each particle's run.
// A program that needs what the array form cannot give the same way falls
// back to the runner: a node outside the set below, a registered function,
// random draws (their order over particles and nodes would change), data-
// dependent member positions, or a read of a stack float the program did
// not write earlier in the same run (it would see the previous particle's).
//
// Steps do each node's float arithmetic in the same order as the node, so
// particles end bit for bit as through the runner.
#pragma once

#include <cstdint>
#include <vector>

#include "core/anim/luaparticlesystem.h"

namespace TR50 {

class TParticleArrayProgram {
public:
    // Particles run together; the stack area holds this many particles.
    static constexpr int kBatch = 64;

    // Makes the array form of the run list for particles of particleFloats
    // floats. False (and Usable() false) when the program must go through
    // the runner.
    bool Build(const TParticleRunList& run, int particleFloats);
    void Clear();
    bool Usable() const { return m_usable; }

    // Runs the program over count (at most kBatch) particles with the time
    // step; keep[i] becomes 0 for each particle the program expires (and 1
    // for the others).
    void Run(float* const* particles, int count, uint32_t elapsedMs, uint8_t* keep);

private:
    enum TOp : uint8_t {
        kPush,        // constant value to out
        kMember,      // particle floats at member to out
        kAdd,         // out[i] = a[i] + a[w + i]
        kSub,         // out[i] = a[i] - a[w + i]
        kMul,         // out[i] = a[i] * b[0]
        kDiv,         // out[i] = a[i] / b[0]
        kUnm,         // out[i] = -a[i]
        kTimeScale,   // out[i] = a[i] * (ms / 1000)
        kAge,         // out[0] = ms
        kExpire,      // out[0] = a[0] != 0, clears keep
        kLess,        // out[0] = a[0] < b[0]
        kLessEqual,   // out[0] = a[0] <= b[0]
        kCopy,        // out[i] = a[i]
        kFade,        // the fade over the operand offsets in fadeOffsets
        kAssignConst  // stack constants at out, out + 1; particle at member = a
    };

    struct TStep {
        TOp op;
        uint8_t width = 0;
        uint8_t argc = 0;
        uint16_t out = 0;
        uint16_t a = 0;
        uint16_t b = 0;
        uint16_t member = 0;
        uint32_t fade = 0;  // first of argc entries in m_fadeOffsets
        float value[4] = {};
    };

    std::vector<TStep> m_steps;
    std::vector<uint16_t> m_fadeOffsets;
    std::vector<float> m_stack;  // kBatch areas of m_stackFloats floats
    int m_stackFloats = 0;
    bool m_usable = false;
};

}  // namespace TR50
