// The catalogue of particle-function nodes the expression compiler creates.
// Each class with a static Create uses that function's address as its class
// identity; the constant pushes and FGetParticleParam answer with the base
// class's identity.
#pragma once

#include <cstdint>

#include "core/anim/particlefunction.h"
#include "core/base/vector.h"

namespace TR50 {

// (int) x toward zero as the particle nodes take it, without undefined
// behaviour for NaN or huge values (those become a value every bound check
// refuses).
inline int32_t ParticleInt(float x)
{
    if (!(x > -2147483648.0f && x < 2147483648.0f))
        return INT32_MIN;
    return int32_t(x);
}

template <class T>
class FPush : public TParticleFunction {
public:
    explicit FPush(const T& v) : value(v) {}
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return uint8_t(sizeof(T) / sizeof(float)); }
    bool Evaluate(TParticleStack&, TParticleStackFrame& frame) override {
        return frame.Push(reinterpret_cast<const float*>(&value), int(sizeof(T) / sizeof(float)));
    }
    T value;
};

// A member of the particle (index >= 0: its first float) or a registered
// function (index < 0: the complement of its position).
class FGetParticleParam : public TParticleFunction {
public:
    FGetParticleParam(int16_t index_, uint8_t width_) : index(index_), width(width_) {}
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return width; }
    bool Evaluate(TParticleStack& particle, TParticleStackFrame& frame) override;
    // Evaluate for a member (index >= 0).
    bool PushMember(TParticleStack& particle, TParticleStackFrame& frame) const {
        const float* v = particle.Span(index & 0xFF, width);
        return v != nullptr && frame.Push(v, width);
    }
    int16_t index;
    uint8_t width;
};

#define TR50_PARTICLE_NODE(Class)                                                     \
    class Class : public TParticleFunction {                                          \
    public:                                                                           \
        static TParticleFunction* Create() { return new Class(); }                    \
        const char* GetClassName() const override { return #Class; }                  \
        bool IsKindOf(TClassId id) const override {                                   \
            return id == &Create || TParticleFunction::IsKindOf(id);                  \
        }                                                                             \
        bool IsA(TClassId id) const override { return IsKindOf(id); }                 \
        uint8_t GetWidth(uint8_t argc, const uint8_t* widths) const override;        \
        bool Evaluate(TParticleStack& particle, TParticleStackFrame& frame) override; \
        TR50_PARTICLE_NODE_EXTRA                                                      \
    };

#define TR50_PARTICLE_NODE_EXTRA
TR50_PARTICLE_NODE(FAssign)
TR50_PARTICLE_NODE(FTimeScale)
TR50_PARTICLE_NODE(FExpire)
TR50_PARTICLE_NODE(FAge)
TR50_PARTICLE_NODE(FVec)
TR50_PARTICLE_NODE(FAdd)
TR50_PARTICLE_NODE(FHSL)
TR50_PARTICLE_NODE(FDistance)
TR50_PARTICLE_NODE(FDebug)
TR50_PARTICLE_NODE(FAlpha)
TR50_PARTICLE_NODE(FUnm)
TR50_PARTICLE_NODE(FVIndex)
TR50_PARTICLE_NODE(FIndex)
TR50_PARTICLE_NODE(FNewIndex)
TR50_PARTICLE_NODE(FLt)
TR50_PARTICLE_NODE(FLe)
TR50_PARTICLE_NODE(FSub)
TR50_PARTICLE_NODE(FMul)
TR50_PARTICLE_NODE(FDiv)
TR50_PARTICLE_NODE(FRange)
TR50_PARTICLE_NODE(FPick)
TR50_PARTICLE_NODE(FSelect)
TR50_PARTICLE_NODE(FFade)
TR50_PARTICLE_NODE(F2dRadius)
TR50_PARTICLE_NODE(F2dRotation)
#undef TR50_PARTICLE_NODE_EXTRA

// The cycle nodes own an evaluation counter shared by every particle.
#define TR50_PARTICLE_NODE_EXTRA uint32_t counter = 0;
TR50_PARTICLE_NODE(FOpenCycle)
TR50_PARTICLE_NODE(FClosedCycle)
#undef TR50_PARTICLE_NODE_EXTRA
#undef TR50_PARTICLE_NODE

// An "assign" whose base and size are constant pushes, run as one step: it
// pushes the two constants and assigns exactly as the three nodes would, so
// the stack and the particle end the same (on failure too). It reads the
// constants from the push nodes, which the program keeps alive.
class FAssignConstant final : public TParticleFunction {
public:
    FAssignConstant(const FPush<float>* base_, const FPush<float>* size_) : base(base_), size(size_) {}
    const char* GetClassName() const override { return "FAssignConstant"; }
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return 0; }
    bool Evaluate(TParticleStack& particle, TParticleStackFrame& frame) override;
    const FPush<float>* base;
    const FPush<float>* size;
};

// Source file named in the nodes' located reports.
inline constexpr const char* kParticleReportFile = "..\\core\\luaparticlesystem";

}  // namespace TR50
