// The two particle functions through which an effect sprite tells its
// particle script where it is: TEmitterLocus (published as "dLocus") pushes
// the sprite's screen position, TEmitterUp ("dUp") its up direction. Also
// LerpFloat, the single-precision linear interpolation the effects and
// other game code use.
#pragma once

#include "core/anim/particlefunction.h"
#include "core/base/vector.h"

namespace TR50 {

// a + (b - a) * t.
inline float LerpFloat(float a, float b, float t) { return a + (b - a) * t; }

// A node that pushes its two-float value, whatever its operands.
template <class Class>
class TEmitterValue : public TParticleFunction {
public:
    static TParticleFunction* Create() { return new Class(); }
    const char* GetClassName() const override { return Class::kClassName; }
    bool IsKindOf(TClassId id) const override { return id == &Create || TParticleFunction::IsKindOf(id); }
    bool IsA(TClassId id) const override { return IsKindOf(id); }
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return 2; }
    bool Evaluate(TParticleStack&, TParticleStackFrame& frame) override
    {
        const float v[2] = {value.x, value.y};
        frame.Push(v, 2);
        return true;
    }

    TVec2 value;

protected:
    explicit TEmitterValue(const TVec2& initial) : value(initial) {}
};

class TEmitterLocus : public TEmitterValue<TEmitterLocus> {
public:
    static constexpr const char* kClassName = "TEmitterLocus";
    // The centre of the 1024 by 768 play area.
    TEmitterLocus() : TEmitterValue(TVec2(512.0f, 384.0f)) {}
};

class TEmitterUp : public TEmitterValue<TEmitterUp> {
public:
    static constexpr const char* kClassName = "TEmitterUp";
    TEmitterUp() : TEmitterValue(TVec2(0.0f, -1.0f)) {}
};

}  // namespace TR50
