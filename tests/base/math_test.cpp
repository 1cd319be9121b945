// Vectors, matrices, rectangles, colours and draw specs.
#include <gtest/gtest.h>

#include <cmath>

#include "core/base/color.h"
#include "core/base/drawspec.h"
#include "core/base/matrix.h"
#include "core/base/rect.h"
#include "core/base/vector.h"

using namespace TR50;

namespace {

// Compares all 16 elements with an absolute tolerance and names the row and column of each one
// that is off.
void ExpectMat4Near(const TMat4& a, const TMat4& b, float tol = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.At(i, j), b.At(i, j), tol) << i << "," << j;
}

void ExpectMat3Near(const TMat3& a, const TMat3& b, float tol = 1e-5f) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << i << "," << j;
}

}  // namespace

// Dividing by a length of zero would give NaN, which is unequal even to itself, so the comparisons
// with zero would fail.
TEST(MathVector, NormalizeOfZeroStaysZero) {
    TVec2 v2;
    v2.Normalize();
    EXPECT_EQ(v2, TVec2(0, 0));
    TVec3 v3;
    v3.Normalize();
    EXPECT_EQ(v3, TVec3(0, 0, 0));
    TVec4 v4;
    v4.Normalize();
    EXPECT_EQ(v4, TVec4(0, 0, 0, 0));

    // The length is 5, so the result is (3/5, 0, 4/5).
    TVec3 n(3, 0, 4);
    n.Normalize();
    EXPECT_NEAR(n.x, 0.6f, 1e-6f);
    EXPECT_NEAR(n.z, 0.8f, 1e-6f);
}

TEST(MathVector, ClampLength) {
    struct Case { TVec2 in; TVec2 out; };
    // (30, 40) has length 50 and shrinks by 10/50 to (6, 8). A vector exactly at the limit stays,
    // a shorter one is not stretched, and zero must not be divided by its length.
    const Case cases[] = {
        {{30, 40}, {6, 8}},
        {{6, 8}, {6, 8}},
        {{3, 4}, {3, 4}},
        {{0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        TVec2 v = c.in;
        v.ClampLength(10);
        EXPECT_NEAR(v.x, c.out.x, 1e-5f) << c.in.x << "," << c.in.y;
        EXPECT_NEAR(v.y, c.out.y, 1e-5f) << c.in.x << "," << c.in.y;
    }
}

TEST(MathVector, RotateLerpAndDistances) {
    TVec2 v(1, 0);
    // A positive angle turns the x axis towards the y axis.
    v.Rotate(kPi / 2);
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    // 0 + 10 * 0.25 is 2.5 and 10 + 10 * 0.25 is 12.5; floats hold both exactly, so no tolerance
    // is needed.
    EXPECT_EQ(TVec2::Lerp(TVec2(0, 10), TVec2(10, 20), 0.25f), TVec2(2.5f, 12.5f));
    // The differences are 3 and 4, so the square is 9 + 16 = 25 and the distance 5.
    EXPECT_FLOAT_EQ(TVec2(1, 1).DistanceSquared(TVec2(4, 5)), 25.0f);
    EXPECT_FLOAT_EQ(TVec2(1, 1).Distance(TVec2(4, 5)), 5.0f);
    EXPECT_EQ(TVec2(2, 3).MulComponents(TVec2(4, 5)), TVec2(8, 15));
    EXPECT_EQ(TVec3(1, 0, 0).Cross(TVec3(0, 1, 0)), TVec3(0, 0, 1));
    TVec3 fromFour;
    // Assigning a four-part vector drops w; it does not divide by it.
    fromFour = TVec4(1, 2, 3, 4);
    EXPECT_EQ(fromFour, TVec3(1, 2, 3));
}

TEST(MathVector, CrossOfFourIsOrthogonal) {
    TVec4 a(1, 2, 3, 4), b(0, 1, 5, 2), c(3, 1, 0, 7);
    // Three independent vectors in four dimensions leave one perpendicular direction, which this
    // product gives.
    TVec4 d = TVec4::Cross(a, b, c);
    EXPECT_NEAR(d.Dot(a), 0.0f, 1e-4f);
    EXPECT_NEAR(d.Dot(b), 0.0f, 1e-4f);
    EXPECT_NEAR(d.Dot(c), 0.0f, 1e-4f);
    // The zero vector would pass the three dot checks as well, so it has to be ruled out.
    EXPECT_NE(d, TVec4());
}

TEST(MathHelpers, Values) {
    // An empty range gives the midpoint 0.5 instead of dividing by zero. In the next check 5 lies
    // (5 - 2) / (6 - 2) = 0.75 of the way from 2 to 6.
    EXPECT_FLOAT_EQ(InverseLerp(2, 2, 5), 0.5f);
    EXPECT_FLOAT_EQ(InverseLerp(2, 6, 5), 0.75f);
    EXPECT_NEAR(RadToDeg(kPi), 180.0f, 1e-4f);
    EXPECT_NEAR(DegToRad(90.0f), kPi / 2, 1e-6f);
    // The middle argument is the value under test. A value on the bound belongs to the closed
    // range but not to the open one.
    EXPECT_TRUE(FloatInClosedRange(1, 1, 2));
    EXPECT_FALSE(FloatInOpenRange(1, 1, 2));
    EXPECT_TRUE(FloatInOpenRange(1, 1.5f, 2));
    // The lowest finite float marks an unset vector, so that value cannot serve as ordinary data.
    EXPECT_EQ(kVec4Unset.x, -3.4028235e38f);
    EXPECT_EQ(kQuatIdentity, TVec4(0, 0, 0, 1));
}

TEST(MathMat3, RowVectorConventionAndOrder) {
    // Scale by 2, then move by (10, 0): A x B applies A first.
    TMat3 scale;
    scale.Scale(2);
    TMat3 move;
    move.SetTranslation(TVec2(10, 0));
    // (1, 1) is doubled to (2, 2) and then moved to (12, 2).
    TVec2 p = (scale * move).TransformPoint(TVec2(1, 1));
    EXPECT_EQ(p, TVec2(12, 2));
    // With the factors swapped the move comes first: (11, 1), then doubled to (22, 2).
    TVec2 q = (move * scale).TransformPoint(TVec2(1, 1));
    EXPECT_EQ(q, TVec2(22, 2));

    TMat3 m;
    // The arguments run row by row, and the third row holds the translation.
    m.Set(1, 2, 0, 3, 4, 0, 5, 6, 1);
    EXPECT_EQ(m.TransformPoint(TVec2(1, 1)), TVec2(1 + 3 + 5, 2 + 4 + 6));
    // With z = 1 the full product takes in the translation as TransformPoint does: 1 + 3 + 5 = 9
    // and 2 + 4 + 6 = 12, while the third column gives 1.
    TVec3 full = TVec3(1, 1, 1) * m;
    EXPECT_EQ(full, TVec3(9, 12, 1));
}

TEST(MathMat3, RotateAndScaleKeepTranslation) {
    TMat3 m;
    m.SetTranslation(TVec2(5, 7));
    // Turns the upper 2x2 part alone. The checks on row 2 are exact, so the translation must not
    // even pass through a rounding step.
    m.Rotate(kPi / 2);
    EXPECT_EQ(m.m[2][0], 5.0f);
    EXPECT_EQ(m.m[2][1], 7.0f);
    EXPECT_EQ(m.m[2][2], 1.0f);
    // Builds the expected matrix the other way round, the rotation first and the translation set
    // afterwards, and runs the lambda on the spot.
    ExpectMat3Near(m, [] {
        TMat3 r = TMat3::MakeRotation(kPi / 2);
        r.SetTranslation(TVec2(5, 7));
        return r;
    }());
    // The point (1, 0) turns about the object's origin to (0, 1), then moves.
    TVec2 p = m.TransformPoint(TVec2(1, 0));
    EXPECT_NEAR(p.x, 5.0f, 1e-5f);
    EXPECT_NEAR(p.y, 8.0f, 1e-5f);

    // Unequal factors show the order: scaling before the turn would put 2, not 3, into m[0][1].
    m.Scale(2, 3);
    EXPECT_EQ(m.GetTranslation(), TVec2(5, 7));
    // linear = R x diag(2, 3): row 0 of R is (0, 1) -> (0, 3).
    EXPECT_NEAR(m.m[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(m.m[0][1], 3.0f, 1e-6f);
}

TEST(MathMat4, InverseAndSingular) {
    TMat4 m;
    m.Set(2, 0, 0, 0,
          0, 3, 1, 0,
          1, 0, 4, 0,
          5, -2, 7, 1);
    TMat4 inv = m.Inverse();
    // Both orders are checked against the default matrix, which is the identity.
    ExpectMat4Near(m * inv, TMat4());
    ExpectMat4Near(inv * m, TMat4());
    // The last column is (0, 0, 0, 1), so the determinant is that of the upper left 3x3 part: 2 *
    // 12 + 0 = 24.
    EXPECT_NEAR(m.Determinant(), 2 * (3 * 4 - 1 * 0) + 1 * (0 * 1 - 3 * 0), 1e-4f);

    TMat4 zeroRow = m;
    zeroRow.r[2] = TVec4();
    // A matrix without an inverse gives the identity, so callers cannot tell this case from a real
    // identity result.
    EXPECT_EQ(zeroRow.Inverse(), TMat4());
    TMat4 dependent = m;
    // A row that is a multiple of another also makes the determinant zero, though no row is empty.
    dependent.r[1] = dependent.r[0] * 2.0f;
    EXPECT_EQ(dependent.Inverse(), TMat4());
}

TEST(MathMat4, ProductOrderTransposeAndPoints) {
    TMat4 scale;
    scale.PostScale(2, 2, 2);
    TMat4 move;
    move.r[3] = TVec4(1, 2, 3, 1);
    // (1, 1, 1) becomes (2, 2, 2) and then (3, 4, 5); swapped below, (2, 3, 4) is doubled to (4,
    // 6, 8).
    TVec4 p = (scale * move).TransformPoint(TVec3(1, 1, 1));
    EXPECT_EQ(p, TVec4(3, 4, 5, 1));
    TVec4 q = (move * scale).TransformPoint(TVec3(1, 1, 1));
    EXPECT_EQ(q, TVec4(4, 6, 8, 1));

    TMat4 m;
    m.Set(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // 13 stands at row 3, column 0, and moves to row 0, column 3.
    EXPECT_EQ(m.Transpose().At(0, 3), 13.0f);
    EXPECT_EQ(m.Transpose().Transpose(), m);

    // Here the translation is the fourth entry of each row, unlike TMat4 with its translation in
    // row 3: 1 + 10, 2 + 20 and 3 + 30.
    const float m34[3][4] = {{1, 0, 0, 10}, {0, 2, 0, 20}, {0, 0, 3, 30}};
    EXPECT_EQ(TransformPoint3x4(TVec3(1, 1, 1), m34), TVec3(11, 22, 33));
}

TEST(MathMat4, OrthoOffCenterMapsCorners) {
    // The bottom is 768 and the top 0, so y grows downwards as on a screen, and depth maps to 0..1
    // rather than -1..1.
    TMat4 o = TMat4::MakeOrthoOffCenter(0, 1024, 768, 0, 0, 1);
    TVec4 topLeft = o.TransformPoint(TVec3(0, 0, 0));
    TVec4 bottomRight = o.TransformPoint(TVec3(1024, 768, 1));
    EXPECT_NEAR(topLeft.x, -1.0f, 1e-6f);
    EXPECT_NEAR(topLeft.y, 1.0f, 1e-6f);
    EXPECT_NEAR(topLeft.z, 0.0f, 1e-6f);
    EXPECT_NEAR(bottomRight.x, 1.0f, 1e-6f);
    EXPECT_NEAR(bottomRight.y, -1.0f, 1e-6f);
    EXPECT_NEAR(bottomRight.z, 1.0f, 1e-6f);
}

TEST(MathRect, IntersectsUnionIntersect) {
    struct Case { TRect a, b; bool intersects; };
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, true},   // shared edge
        {{0, 0, 10, 10}, {5, 5, 15, 15}, true},
        {{0, 0, 10, 10}, {11, 0, 20, 10}, false},
        {{0, 0, 10, 10}, {0, 11, 10, 20}, false},
        {{0, 0, 10, 10}, {2, 2, 3, 3}, true},      // inside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Intersects(c.b), c.intersects) << c.b.left << "," << c.b.top;
        // The answer must not depend on which rectangle asks.
        EXPECT_EQ(c.b.Intersects(c.a), c.intersects);
    }
    EXPECT_EQ(TRect::Union(TRect(0, 5, 10, 10), TRect(-5, 0, 3, 20)), TRect(-5, 0, 10, 20));
    EXPECT_EQ(TRect::Intersect(TRect(0, 0, 10, 10), TRect(5, 5, 15, 15)), TRect(5, 5, 10, 10));
    // Rectangles that do not meet give the default rectangle, not one with crossed edges.
    EXPECT_EQ(TRect::Intersect(TRect(0, 0, 10, 10), TRect(20, 20, 30, 30)), TRect());
    TRect r = TRect::FromXYWH(3, 4, 10, 20);
    EXPECT_EQ(r, TRect(3, 4, 13, 24));
    EXPECT_EQ(r.Width(), 10);
    EXPECT_EQ(r.Height(), 20);
    EXPECT_TRUE(r.Contains(3, 4));
    // The right edge is outside although the left and top edges are inside, so Contains is
    // stricter than Intersects, which counts a shared edge.
    EXPECT_FALSE(r.Contains(13, 4));
    EXPECT_EQ(TPoint(5, 7) - TPoint(2, 3), TPoint(3, 4));
}

TEST(MathColor, PackedAccessors) {
    // Each component keeps its low eight bits: 0x112 becomes 0x12 and 0x178 becomes 0x78, so
    // nothing spills into a neighbour. Alpha is the top byte, then red, green and blue.
    TColor32 c = TColor32::FromComponents(0x112, 0x34, 0x56, 0x178);
    EXPECT_EQ(c.GetValue(), 0x78123456u);
    EXPECT_EQ(c.GetAlpha(), 0x78);
    EXPECT_EQ(c.GetRed(), 0x12);
    EXPECT_EQ(c.GetGreen(), 0x34);
    EXPECT_EQ(c.GetBlue(), 0x56);
    // 0x1FF is cut to 0xFF, and green and blue stay as they were.
    c.SetRed(0x1FF);
    c.SetAlpha(0);
    EXPECT_EQ(c.GetValue(), 0x00FF3456u);
    EXPECT_EQ(TColor32().GetValue(), 0u);
}

TEST(MathColor, Conversions) {
    TColor f = TColor::FromColor32(TColor32::FromValue(0x80FF0033));
    EXPECT_FLOAT_EQ(f.r, 1.0f);
    EXPECT_FLOAT_EQ(f.g, 0.0f);
    EXPECT_FLOAT_EQ(f.b, float(0x33 / 255.0));
    EXPECT_FLOAT_EQ(f.a, float(0x80 / 255.0));
    // 0.5 * 255 is 127.5 and is cut down to 0x7F, not rounded up to 0x80.
    EXPECT_EQ(TColor32::FromColor(TColor(1, 0.5f, 0, 1)).GetValue(), 0xFFFF7F00u);
    // Out-of-range components stay inside their own byte.
    EXPECT_EQ(TColor32::FromColor(TColor(1.5f, -0.2f, 0, 0)).GetValue(), 0x00FF0000u);
    TColor s;
    // Divides by 255 without clamping, so 510 gives an alpha of 2.
    s.SetFrom255(255, 0, 51, 510);
    EXPECT_FLOAT_EQ(s.r, 1.0f);
    EXPECT_FLOAT_EQ(s.a, 2.0f);
}

TEST(MathColor, HslToColor) {
    struct Case { float h, s, l; TColor rgb; };
    // The hue is a fraction of the full turn, not degrees. Without saturation it has no effect and
    // the result is the grey of the lightness. In the last row the colour range is 1 - |2 * 0.75 -
    // 1| = 0.5, which gives 1 for red and green and 0.5 for blue.
    const Case cases[] = {
        {0.0f, 1.0f, 0.5f, {1, 0, 0, 0.5f}},
        {1.0f / 3.0f, 1.0f, 0.5f, {0, 1, 0, 0.5f}},
        {2.0f / 3.0f, 1.0f, 0.5f, {0, 0, 1, 0.5f}},
        {0.5f, 0.0f, 0.25f, {0.25f, 0.25f, 0.25f, 0.5f}},
        {1.0f / 6.0f, 1.0f, 0.75f, {1, 1, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        TColor got = HslToColor(c.h, c.s, c.l, 0.5f);
        EXPECT_NEAR(got.r, c.rgb.r, 1e-5f) << c.h;
        EXPECT_NEAR(got.g, c.rgb.g, 1e-5f) << c.h;
        EXPECT_NEAR(got.b, c.rgb.b, 1e-5f) << c.h;
        EXPECT_EQ(got.a, 0.5f);
    }
}

TEST(MathDrawSpec, ConstructorPlacesAndScales) {
    TDrawSpec s(TVec2(10, 20), 0.5f, 2.0f, kDrawFlipVertical);
    EXPECT_EQ(s.matrix.m[0][0], 2.0f);
    EXPECT_EQ(s.matrix.m[1][1], 2.0f);
    EXPECT_EQ(s.matrix.GetTranslation(), TVec2(10, 20));
    EXPECT_EQ(s.color, TColor(1, 1, 1, 1));
    EXPECT_EQ(s.alpha, 0.5f);
    EXPECT_EQ(s.flags, kDrawFlipVertical);
    // A blend mode of -1 means none of its own; Combine then takes the parent's.
    EXPECT_EQ(s.blendMode, -1);
    EXPECT_EQ(s.sourceRect, TRect());
}

TEST(MathDrawSpec, CombineChildByParent) {
    TDrawSpec parent(TVec2(100, 0), 0.5f, 2.0f, kDrawFlipHorizontal | kDrawUseSourceRect);
    parent.blendMode = 4;
    // A colour of all zeros in the parent shows that the child's colour is kept: multiplying the
    // two would give zero.
    parent.color = TColor(0, 0, 0, 0);

    struct Case { int childFlags; int childBlend; int flags; int blend; };
    // Equal flip flags cancel out, as in the first row, and different ones add up. The parent's
    // source rectangle flag is not handed down.
    const Case cases[] = {
        {kDrawFlipHorizontal, -1, 0, 4},
        {kDrawFlipVertical, 1, kDrawFlipHorizontal | kDrawFlipVertical, 1},
        {kDrawUseOffset, -1, kDrawUseOffset | kDrawFlipHorizontal, 4},  // 0x04 stays with the parent
    };
    for (const Case& c : cases) {
        TDrawSpec child(TVec2(10, 0), 0.5f, 1.0f, c.childFlags);
        child.blendMode = c.childBlend;
        child.color = TColor(0.2f, 0.3f, 0.4f, 0.5f);
        TDrawSpec out = TDrawSpec::Combine(child, parent);
        EXPECT_EQ(out.flags, c.flags) << c.childFlags;
        EXPECT_EQ(out.blendMode, c.blend) << c.childBlend;
        // The alphas are multiplied: 0.5 * 0.5 = 0.25.
        EXPECT_FLOAT_EQ(out.alpha, 0.25f);
        EXPECT_EQ(out.color, child.color);
        // The child's point (1, 0) sits at child x = 11, scaled by 2 and moved
        // by the parent: 122.
        EXPECT_EQ(out.matrix.TransformPoint(TVec2(1, 0)), TVec2(122, 0));
    }
}
