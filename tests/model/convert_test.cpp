// Model-message conversions and the rotation maths: the colour and material
// tables, absent sub-messages, quaternion to matrix and back through every
// trace branch, and slerp's ends and shorter-arc flip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/model/camera.h"
#include "core/model/modelconvert.h"
#include "core/model/quaternion.h"

namespace TR50 {
namespace {

constexpr float kHalfRoot2 = 0.70710678f;

void ExpectQuatNear(const TVec4& got, const TVec4& want, float tolerance, const char* label)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << label;
    EXPECT_NEAR(got.y, want.y, tolerance) << label;
    EXPECT_NEAR(got.z, want.z, tolerance) << label;
    EXPECT_NEAR(got.w, want.w, tolerance) << label;
}

TEST(ModelConvert, ColorWordsTruncateAndComeBackAsBytes) {
    struct Case {
        TColor color;
        uint32_t word;
    } cases[] = {
        {TColor(1, 0.5f, 0, 1), 0xFFFF7F00u},
        {TColor(0, 0, 0, 0), 0x00000000u},
        {TColor(0.999f, 0.2f, 0.25f, 0.5f), 0x7FFE333Fu},
    };
    for (const Case& c : cases) {
        DoRurodEri::Color message;
        ColorToMessage(c.color, &message);
        EXPECT_EQ(message.argb(), c.word);
        EXPECT_EQ(ColorWordFromMessage(message), c.word);
        TColor back = ColorFromMessage(message);
        EXPECT_EQ(back, TColor::FromColor32(TColor32::FromValue(c.word)));
    }
    DoRurodEri::Color word;
    ColorWordToMessage(0x12345678u, &word);
    EXPECT_EQ(word.argb(), 0x12345678u);
    EXPECT_EQ(ColorFromMessage(word), TColor(0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f, 0x12 / 255.0f));
}

TEST(ModelConvert, MaterialFieldsGoByMeaning) {
    TMaterial material;
    material.diffuse = TColor(1, 0, 0, 1);
    material.ambient = TColor(0, 1, 0, 1);
    material.specular = TColor(0, 0, 1, 1);
    material.emissive = TColor(1, 0.5f, 0, 1);
    material.power = 12.5f;
    DoRurodEri::Material message;
    MaterialToMessage(material, &message);
    EXPECT_EQ(message.ambient().argb(), 0xFF00FF00u);
    EXPECT_EQ(message.emissive().argb(), 0xFFFF7F00u);
    EXPECT_EQ(message.diffuse().argb(), 0xFFFF0000u);
    EXPECT_EQ(message.specular().argb(), 0xFF0000FFu);
    EXPECT_EQ(message.power(), 12.5f);

    TMaterial back = MaterialFromMessage(message);
    EXPECT_EQ(back.diffuse, material.diffuse);
    EXPECT_EQ(back.ambient, material.ambient);
    EXPECT_EQ(back.specular, material.specular);
    EXPECT_EQ(back.emissive, TColor(1, 127 / 255.0f, 0, 1));
    EXPECT_EQ(back.power, 12.5f);

    // Absent colours read as (0, 0, 0, 0).
    DoRurodEri::Material sparse;
    sparse.mutable_diffuse()->set_argb(0xFFFFFFFFu);
    TMaterial partial = MaterialFromMessage(sparse);
    EXPECT_EQ(partial.diffuse, TColor(1, 1, 1, 1));
    EXPECT_EQ(partial.ambient, TColor(0, 0, 0, 0));
    EXPECT_EQ(partial.emissive, TColor(0, 0, 0, 0));
    EXPECT_EQ(partial.power, 0.0f);
}

TEST(ModelConvert, MatricesKeepEveryValueAndAbsentRowsReadAsZeros) {
    TMat4 m;
    m.Set(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -0.0f);
    DoRurodEri::Mat4 message;
    Mat4ToMessage(m, &message);
    EXPECT_TRUE(message.IsInitialized());
    EXPECT_EQ(message.row1().y(), 6.0f);
    EXPECT_EQ(message.row3().x(), 13.0f);
    TMat4 back = Mat4FromMessage(message);
    EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);

    DoRurodEri::Mat4 firstRowOnly;
    Vec4ToMessage(TVec4(1, 2, 3, 4), firstRowOnly.mutable_row0());
    TMat4 partial = Mat4FromMessage(firstRowOnly);
    EXPECT_EQ(partial.r[0], TVec4(1, 2, 3, 4));
    for (int row = 1; row < 4; ++row) EXPECT_EQ(partial.r[row], TVec4(0, 0, 0, 0)) << row;

    DoRurodEri::Vec2 v2;
    Vec2ToMessage(TVec2(-1.5f, 2), &v2);
    EXPECT_TRUE(v2.IsInitialized());
    EXPECT_EQ(Vec2FromMessage(v2), TVec2(-1.5f, 2));
    DoRurodEri::Vec3 v3;
    Vec3ToMessage(TVec3(0, 0, 0), &v3);
    EXPECT_TRUE(v3.has_x() && v3.has_y() && v3.has_z());
}

TEST(Quaternion, MatrixTableIsTheColumnVectorRotation) {
    // 90 degrees about z: x goes to y.
    TMat4 m = QuatToMatrix(TVec4(0, 0, kHalfRoot2, kHalfRoot2));
    const TVec4 row0(0, 1, 0, 0), row1(-1, 0, 0, 0), row2(0, 0, 1, 0), row3(0, 0, 0, 1);
    const TVec4* want[4] = {&row0, &row1, &row2, &row3};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.At(r, c), (*want[r])[c], 1e-6f) << r << "," << c;
    // The input is not normalised: (1, 0, 0, 1) gives 1 - 2x² = -1 and 2wx = 2.
    TMat4 raw = QuatToMatrix(TVec4(1, 0, 0, 1));
    EXPECT_EQ(raw.At(1, 1), -1.0f);
    EXPECT_EQ(raw.At(1, 2), 2.0f);
    EXPECT_EQ(raw.At(2, 1), -2.0f);
}

TEST(Quaternion, FromMatrixInvertsToMatrixThroughEveryBranch) {
    const float s = std::sin(0.35f), c = std::cos(0.35f);
    struct Case {
        const char* label;
        TVec4 q;     // unit quaternion
        TVec4 want;  // expected answer (q or -q)
    } cases[] = {
        {"identity, trace > 0", TVec4(0, 0, 0, 1), TVec4(0, 0, 0, 1)},
        {"general, trace > 0", TVec4(0.5f * s, 0.7f * s, 0.5099f * s, c), TVec4(0.5f * s, 0.7f * s, 0.5099f * s, c)},
        {"negative w comes back negated", TVec4(-0.5f * s, 0.7f * s, 0.5099f * s, -c),
         TVec4(0.5f * s, -0.7f * s, -0.5099f * s, c)},
        {"half turn about x: m00 largest", TVec4(1, 0, 0, 0), TVec4(1, 0, 0, 0)},
        {"half turn about y: m11 largest", TVec4(0, 1, 0, 0), TVec4(0, 1, 0, 0)},
        {"half turn about z: m22 largest", TVec4(0, 0, 1, 0), TVec4(0, 0, 1, 0)},
        // m00 and m11 tie at 0: the strict test sends it to the y branch,
        // which still finds the rotation.
        {"half turn about x+y: tie", TVec4(kHalfRoot2, kHalfRoot2, 0, 0), TVec4(kHalfRoot2, kHalfRoot2, 0, 0)},
        {"near half turn, w small", TVec4(0.1f, -0.2f, 0.97f, 0.0866f), TVec4(0.1f, -0.2f, 0.97f, 0.0866f)},
    };
    for (const Case& k : cases) {
        TVec4 q = k.q, want = k.want;
        q.Normalize();
        want.Normalize();
        ExpectQuatNear(QuatFromMatrix(QuatToMatrix(q)), want, 2e-5f, k.label);
    }
    // The sign of a quaternion with w = 0 follows the branch: both answers
    // are the same rotation.
    TVec4 minusX = QuatFromMatrix(QuatToMatrix(TVec4(-1, 0, 0, 0)));
    EXPECT_NEAR(std::fabs(minusX.x), 1.0f, 1e-6f);
}

TEST(Quaternion, FromMatrixDropsTranslationAndScale) {
    TVec4 q(0.2f, -0.4f, 0.1f, 0.8888f);
    q.Normalize();
    TMat4 m = QuatToMatrix(q);
    // Translation in the last column is ignored.
    m.At(0, 3) = 10;
    m.At(1, 3) = -20;
    m.At(2, 3) = 30;
    ExpectQuatNear(QuatFromMatrix(m), q, 2e-5f, "translated");
    // Scaled by 2 (determinant 8): re-orthonormalised to the plain rotation.
    TMat4 scaled = m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) scaled.At(r, c) *= 2;
    ExpectQuatNear(QuatFromMatrix(scaled), q, 2e-5f, "scaled by 2");
    // Non-uniform scale too.
    TMat4 squashed = m;
    for (int c = 0; c < 3; ++c) {
        squashed.At(0, c) *= 3;
        squashed.At(1, c) *= 0.5f;
    }
    ExpectQuatNear(QuatFromMatrix(squashed), q, 2e-5f, "scaled 3, 0.5, 1");
}

TEST(Quaternion, SlerpEndsAndShorterArc) {
    const TVec4 a(0, 0, 0, 1);
    const TVec4 b(0, 0, kHalfRoot2, kHalfRoot2);  // 90 degrees about z
    ExpectQuatNear(QuatSlerp(a, b, 0), a, 1e-6f, "t = 0");
    ExpectQuatNear(QuatSlerp(a, b, 1), b, 1e-6f, "t = 1");
    // Halfway: 45 degrees about z, still unit length.
    const float h = 0.3926991f;
    ExpectQuatNear(QuatSlerp(a, b, 0.5f), TVec4(0, 0, std::sin(h), std::cos(h)), 1e-6f, "t = 0.5");
    // b on the far side: t = 1 gives -b, and the path takes the short way.
    ExpectQuatNear(QuatSlerp(a, -b, 1), b, 1e-6f, "t = 1 of -b");
    ExpectQuatNear(QuatSlerp(a, -b, 0.5f), TVec4(0, 0, std::sin(h), std::cos(h)), 1e-6f, "t = 0.5 of -b");
    // q to -q is the same rotation: it stays at q.
    TVec4 q(0.1f, 0.2f, 0.3f, 0.9f);
    q.Normalize();
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) ExpectQuatNear(QuatSlerp(q, -q, t), q, 1e-6f, "q to -q");
    // Nearly parallel: the blend is normalised.
    TVec4 near(0.05f, 0, 0, 1);
    near.Normalize();
    TVec4 mid = QuatSlerp(a, near, 0.5f);
    EXPECT_NEAR(mid.Length(), 1.0f, 1e-6f);
    EXPECT_GT(mid.x, 0.0f);
    EXPECT_LT(mid.x, near.x);
    EXPECT_EQ(QuatScale(TVec4(1, -2, 3, -4), 0.5f), TVec4(0.5f, -1, 1.5f, -2));
}

}  // namespace
}  // namespace TR50
