// Particle-function nodes and the value stack they share. A particle program
// is a flat postfix list of nodes; the runner evaluates it once per particle.
// Each node reads its operands from the value stack through a frame, and a
// node that produces a value replaces its operands with it (Push). The same
// TParticleStack record also serves as the view of one particle's floats,
// with one entry per member.
//
// Bounds: the value stack holds at most 255 entries of 1 to 4 floats (1,020
// floats). Nothing a node does reads or writes outside the stack's float
// area, the particle's floats or the registered functions; where an operand
// would lead there, the node returns false and the runner stops that
// particle's program.
#pragma once

#include <cstdint>

#include "core/base/str.h"

namespace TR50 {

class TRandom;
class TParticleFunction;

// The running system as the nodes see it: its registered functions and its
// shared random generator. TLuaParticleSystem implements it.
class TParticleFunctionHost {
public:
    virtual ~TParticleFunctionHost() = default;
    // The registered function at position pos, or null when there is none.
    virtual TParticleFunction* GetRegisteredFunction(int pos) const = 0;
    // The generator random nodes draw from.
    virtual TRandom& GetRandom() = 0;
};

class TParticleStack {
public:
    static constexpr int kMaxEntries = 255;
    static constexpr int kMaxWidth = 4;
    static constexpr int kStackFloats = kMaxEntries * kMaxWidth;  // 1,020

    float* values = nullptr;
    uint8_t* widths = nullptr;
    int32_t offsets[256] = {};
    int32_t count = 0;
    int32_t capacity = 0;
    uint32_t elapsedMs = 0;
    bool keep = true;
    // Number of floats behind `values`: 1,020 for the value stack, the
    // particle's float total for a particle view. Every access is checked
    // against it.
    int32_t floatCapacity = 0;

    // Sets entries pos .. pos + len - 1 to the given widths and their offsets
    // to running sums; count becomes pos + len. False (nothing changed) when
    // that would pass entry 255.
    bool SetValues(int pos, const uint8_t* w, int len);
    int32_t GetOffset(int i) const { return offsets[i]; }
    float* GetValue(int i) { return values + i; }
    // The floats first .. first + n - 1, or null when any lies outside.
    float* Span(int64_t first, int64_t n) {
        if (values == nullptr || first < 0 || n < 0 || first + n > floatCapacity)
            return nullptr;
        return values + first;
    }
    // The particle's float total (the offset after its last member).
    int32_t FloatTotal() const { return offsets[count]; }
};

// A value stack with its own storage: 1,020 floats and 256 width bytes.
class TParticleValueStack : public TParticleStack {
public:
    TParticleValueStack();
    TParticleValueStack(const TParticleValueStack&) = delete;
    TParticleValueStack& operator=(const TParticleValueStack&) = delete;

private:
    float m_floats[kStackFloats] = {};
    uint8_t m_widths[256] = {};
};

// A view of one particle's floats with the system's member widths. The
// widths must stay alive while the view is used.
TParticleStack MakeParticleView(float* floats, const uint8_t* memberWidths, int memberCount);

// Copies n (1 to 4) floats one by one. Fixed-size steps keep the compiler
// from turning the copy into a general memory copy, whose mixed access sizes
// stall on the floats just written.
inline void CopyFloats(float* dst, const float* src, int n)
{
    switch (n) {
    case 4:
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = src[3];
        break;
    case 3:
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        break;
    case 2:
        dst[0] = src[0], dst[1] = src[1];
        break;
    case 1:
        dst[0] = src[0];
        break;
    default:
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
        break;
    }
}

class TParticleStackFrame {
public:
    TParticleFunctionHost* system = nullptr;
    TParticleStack* stack = nullptr;
    uint8_t base = 0;
    uint8_t top = 0;
    int32_t limit = TParticleStack::kMaxEntries;
    uint8_t argc = 0;

    // Makes the top n entries the operands; false (nothing changed) when the
    // stack holds fewer.
    bool SetArgs(int n) {
        if (n < 0 || top < n)
            return false;
        base = uint8_t(top - n);
        argc = uint8_t(n);
        return true;
    }
    // Writes a value of `width` floats at entry `base` and makes it the top.
    // False (nothing written) for a width outside 1..4 or a full stack. The
    // floats may overlap the entries they replace.
    bool Push(const float* v, int width) {
        if (width < 1 || width > TParticleStack::kMaxWidth || base >= TParticleStack::kMaxEntries)
            return false;
        TParticleStack& s = *stack;
        const int32_t at = s.offsets[base];
        float* dst = s.Span(at, width);
        if (dst == nullptr)
            return false;
        float copy[TParticleStack::kMaxWidth];
        CopyFloats(copy, v, width);
        s.widths[base] = uint8_t(width);
        s.offsets[base + 1] = at + width;
        s.count = base + 1;
        CopyFloats(dst, copy, width);
        base = uint8_t(base + 1);
        top = base;
        return true;
    }
    TParticleFunction* GetFunction(int index) const;

    // Operand k of the running node: its floats (n of them; its own width
    // when n is negative). Null when they do not lie on the stack.
    float* Operand(int k, int n = -1) {
        const int entry = base + k;
        if (k < 0 || entry > TParticleStack::kMaxEntries)
            return nullptr;
        if (n < 0)
            n = stack->widths[entry];
        return stack->Span(stack->offsets[entry], n);
    }
    int OperandWidth(int k) const { return stack->widths[uint8_t(base + k)]; }
};

class TParticleFunction {
public:
    using TClassId = TParticleFunction* (*)();

    TParticleFunction() = default;
    virtual ~TParticleFunction() = default;

    virtual const char* GetClassName() const { return "TParticleFunction"; }
    virtual bool IsKindOf(TClassId id) const { return id == ClassId(); }
    virtual bool IsA(TClassId id) const { return IsKindOf(id); }
    // Width of the result for argc operands of the given widths; 0 when the
    // node pushes nothing.
    virtual uint8_t GetWidth(uint8_t argc, const uint8_t* widths) const = 0;
    virtual bool Evaluate(TParticleStack& particle, TParticleStackFrame& frame) = 0;

    static TParticleFunction* CreateNone() { return nullptr; }
    static TClassId ClassId() { return &CreateNone; }

    str name;
};

}  // namespace TR50
