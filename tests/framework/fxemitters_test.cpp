// The effect emitters (the sprite's position and up direction as particle
// nodes) and the interpolation the effects use.
#include <gtest/gtest.h>

#include <memory>

#include "game/framework/fxemitters.h"

using namespace TR50;

namespace {

TEST(FxEmittersTest, EmittersPushTheirValueWhateverTheirOperands)
{
    TEmitterLocus locus;
    TEmitterUp up;
    // A new locus starts at (512, 384) and a new up direction at (0, -1), which points up where y
    // grows downwards.
    EXPECT_FLOAT_EQ(locus.value.x, 512.0f);
    EXPECT_FLOAT_EQ(locus.value.y, 384.0f);
    EXPECT_FLOAT_EQ(up.value.x, 0.0f);
    EXPECT_FLOAT_EQ(up.value.y, -1.0f);
    // Three operands or none give the same width 2, since an emitter pushes an x and a y and takes
    // nothing from the stack.
    const uint8_t widths[3] = {4, 1, 3};
    EXPECT_EQ(locus.GetWidth(3, widths), 2);
    EXPECT_EQ(up.GetWidth(0, nullptr), 2);

    TParticleValueStack stack;
    TParticleStackFrame frame;
    frame.stack = &stack;
    locus.value = TVec2(10.5f, -3.0f);
    EXPECT_TRUE(locus.Evaluate(stack, frame));
    EXPECT_TRUE(up.Evaluate(stack, frame));
    // Each Evaluate adds one entry of two floats, so top counts entries (2) and not floats (4).
    ASSERT_EQ(frame.top, 2);
    EXPECT_EQ(stack.widths[0], 2);
    EXPECT_EQ(stack.widths[1], 2);
    // The entries lie one after the other, so a span of four floats from 0 holds the locus and
    // then the up direction.
    const float* v = stack.Span(0, 4);
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v[0], 10.5f);
    EXPECT_FLOAT_EQ(v[1], -3.0f);
    EXPECT_FLOAT_EQ(v[2], 0.0f);
    EXPECT_FLOAT_EQ(v[3], -1.0f);

    // Each class knows its own creation function and not the other's.
    std::unique_ptr<TParticleFunction> made(TEmitterLocus::Create());
    EXPECT_STREQ(made->GetClassName(), "TEmitterLocus");
    EXPECT_TRUE(made->name.IsEmpty());
    // A class is identified by the address of its creation function, not by its name.
    EXPECT_TRUE(made->IsA(&TEmitterLocus::Create));
    EXPECT_FALSE(made->IsA(&TEmitterUp::Create));
    EXPECT_STREQ(up.GetClassName(), "TEmitterUp");
    EXPECT_TRUE(up.IsKindOf(&TEmitterUp::Create));
}

TEST(FxEmittersTest, LerpFloatRunsFromAToB)
{
    const struct {
        float a, b, t, result;
    } cases[] = {{2, 6, 0, 2}, {2, 6, 1, 6}, {2, 6, 0.25f, 3}, {2, 6, -0.5f, 0}, {2, 6, 2, 10}, {5, -5, 0.5f, 0}};
    // The factor is not limited to 0..1: from 2 to 6, t = -0.5 gives 2 + 4 * -0.5 = 0 and t = 2
    // gives 10.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(LerpFloat(c.a, c.b, c.t), c.result) << c.a << " " << c.b << " " << c.t;
}

}  // namespace
