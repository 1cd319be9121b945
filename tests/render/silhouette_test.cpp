// Silhouette bands: which triangles cross, where the band lies on the
// screen, its width and colour, degenerate input and the growth of the
// shared buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/render/renderer.h"
#include "core/render/silhouette.h"
#include "platform/gpudevice.h"

namespace TR50 {
namespace {

// The camera sits at the origin (identity matrices); a vertex's normal is
// chosen so that its facing value is exactly the given one.
TSilhouetteVertex V(float x, float y, float z, float facing) {
    TSilhouetteVertex v{};
    v.position = TVec3(x, y, z);
    TVec3 d(-x, -y, -z);
    float len = d.Length();
    v.normal = TVec3(d.x / len * facing, d.y / len * facing, d.z / len * facing);
    return v;
}

class SilhouetteTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = CreateNullGpuDevice(100, 100);
        SetCurrentGpuDevice(device.get());
        TRenderer* r = TRenderer::Instance();
        r->SetWorldMatrix(TMat4());
        r->SetViewMatrix(TMat4());
        r->SetProjectionMatrix(TMat4());
        r->Impl().SetScreenSize(100, 100);
        r->Impl().SetViewport(0, 0, 100, 100);
    }
    void TearDown() override {
        TRenderer::Destroy();
        SetCurrentGpuDevice(nullptr);
        TSilhouette::FreeSharedBuffers();
    }
    std::unique_ptr<TGpuDevice> device;
};

TEST_F(SilhouetteTest, OnlyTrianglesThatTurnAwayGetABand) {
    const struct {
        const char* name;
        float a, b, c;
        int vertices;
    } cases[] = {
        {"all facing", 1, 0.5f, 0.2f, 0},
        {"all away", -1, -0.5f, -0.2f, 0},
        {"one facing", 1, -1, -1, 6},
        {"two facing", 1, 1, -1, 6},
        {"zero counts as facing", 0, 0, -1, 6},
        {"zero against facing", 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSilhouetteVertex mesh[3] = {V(-0.5f, -0.5f, 1, c.a), V(0.5f, -0.5f, 1, c.b), V(-0.5f, 0.5f, 1, c.c)};
        TSilhouette s(2.0f, TColor(1, 0, 0, 1));
        int count = -1;
        EXPECT_NE(s.Build(mesh, 3, nullptr, 0, count), nullptr) << c.name;
        EXPECT_EQ(count, c.vertices) << c.name;
    }
    TSilhouette s(2.0f, TColor(1, 0, 0, 1));
    int count = 42;
    EXPECT_EQ(s.Build(nullptr, 0, nullptr, 0, count), nullptr);
    EXPECT_EQ(count, 42);
}

TEST_F(SilhouetteTest, BandsLieOnTheCrossingLineWithTheirFullWidth) {
    // Crossing points (0, -0.5) and (-0.5, 0) land on pixels (50, 75) and
    // (25, 50): a diagonal; (0, -0.5) and (0, 0) a vertical one.
    const struct {
        const char* name;
        TSilhouetteVertex mesh[3];
        TVec2 from, to;
    } cases[] = {
        {"diagonal", {V(-0.5f, -0.5f, 1, 1), V(0.5f, -0.5f, 1, -1), V(-0.5f, 0.5f, 1, -1)}, {50, 75}, {25, 50}},
        {"vertical", {V(-0.5f, -0.5f, 1, 1), V(0.5f, -0.5f, 1, -1), V(0.5f, 0.5f, 1, -1)}, {50, 75}, {50, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSilhouette s(4.0f, TColor(0, 0, 1, 1));
        int count = 0;
        const TVertexColorTex* v = s.Build(c.mesh, 3, nullptr, 0, count);
        EXPECT_EQ(count, 6) << c.name;
        if (count != 6)
            continue;
        // A' - offset, A' + offset, B' + offset, B' + offset, B' - offset, A' - offset.
        EXPECT_NEAR((v[0].x + v[1].x) / 2, c.from.x, 1e-3) << c.name;
        EXPECT_NEAR((v[0].y + v[1].y) / 2, c.from.y, 1e-3) << c.name;
        EXPECT_NEAR((v[2].x + v[4].x) / 2, c.to.x, 1e-3) << c.name;
        EXPECT_NEAR((v[2].y + v[4].y) / 2, c.to.y, 1e-3) << c.name;
        EXPECT_NEAR(std::hypot(v[1].x - v[0].x, v[1].y - v[0].y), 4.0, 1e-3) << c.name;
        // The offset is perpendicular to the band.
        float dx = c.to.x - c.from.x, dy = c.to.y - c.from.y;
        EXPECT_NEAR((v[1].x - v[0].x) * dx + (v[1].y - v[0].y) * dy, 0.0, 1e-3) << c.name;
        EXPECT_EQ(v[2].x, v[3].x);
        EXPECT_EQ(v[0].x, v[5].x);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(v[i].color, 0xFF0000FFu);
            EXPECT_FLOAT_EQ(v[i].z, 1.0f);
            EXPECT_EQ(v[i].u, 0.0f);
        }
    }
}

TEST_F(SilhouetteTest, DegenerateInputEmitsNothingUnsafe) {
    // Indices: a triangle beyond the vertices, a degenerate triangle whose
    // two crossing points coincide, and a good one.
    TSilhouetteVertex mesh[4] = {V(-0.5f, -0.5f, 1, 1), V(0.5f, -0.5f, 1, -1), V(-0.5f, 0.5f, 1, -1),
                                 V(-0.5f, -0.5f, 1, 1)};
    const uint16_t indices[] = {0, 1, 9, 0, 1, 3, 0, 1, 2};
    TSilhouette s(2.0f, TColor(1, 1, 1, 1));
    int count = 0;
    const TVertexColorTex* v = s.Build(mesh, 4, indices, 9, count);
    ASSERT_EQ(count, 6);
    EXPECT_NEAR((v[0].x + v[1].x) / 2, 50.0, 1e-3);

    // A camera at a vertex: that vertex counts as facing.
    TSilhouetteVertex atEye[3] = {V(0, 0, 1, 1), V(1, 0, 1, -1), V(0, 1, 1, 1)};
    atEye[0].position = TVec3(0, 0, 0);
    s.Build(atEye, 3, nullptr, 0, count);
    EXPECT_EQ(count, 6);

    // A projection with w = z: a point behind the eye emits no band.
    TMat4 proj;
    proj.At(2, 3) = 1;
    proj.At(3, 3) = 0;
    TRenderer::Instance()->SetProjectionMatrix(proj);
    TSilhouette behind(2.0f, TColor(1, 1, 1, 1));
    TSilhouetteVertex back[3] = {V(-0.5f, -0.5f, -1, 1), V(0.5f, -0.5f, -1, -1), V(-0.5f, 0.5f, -1, -1)};
    behind.Build(back, 3, nullptr, 0, count);
    EXPECT_EQ(count, 0);
    for (float f : {v[0].x, v[0].y, v[0].z}) EXPECT_TRUE(std::isfinite(f));
}

TEST_F(SilhouetteTest, BuffersGrowAndKeepEarlierBands) {
    std::vector<TSilhouetteVertex> mesh;
    for (int i = 0; i < 10; ++i) {
        float y = -0.9f + 0.15f * float(i);
        mesh.push_back(V(-0.5f, y, 1, 1));
        mesh.push_back(V(0.5f, y, 1, -1));
        mesh.push_back(V(-0.5f, y + 0.1f, 1, -1));
    }
    TSilhouette one(3.0f, TColor(0, 1, 0, 1));
    int count = 0;
    const TVertexColorTex* single = one.Build(mesh.data(), 3, nullptr, 0, count);
    ASSERT_EQ(count, 6);
    std::vector<TVertexColorTex> first(single, single + 6);
    EXPECT_EQ(TSilhouette::GetOutputCapacity(), 50);

    TSilhouette all(3.0f, TColor(1, 0, 1, 1));
    const TVertexColorTex* v = all.Build(mesh.data(), int(mesh.size()), nullptr, 0, count);
    ASSERT_EQ(count, 60);
    EXPECT_GE(TSilhouette::GetOutputCapacity(), 60);
    EXPECT_EQ(TSilhouette::GetFacingCapacity(), 45);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].x, first[size_t(i)].x);
        EXPECT_EQ(v[i].y, first[size_t(i)].y);
        EXPECT_EQ(first[size_t(i)].color, 0xFF00FF00u);
        EXPECT_EQ(v[i].color, 0xFFFF00FFu);
    }
    for (int i = 0; i < count; ++i) EXPECT_NE(v[i].x, 0.0f) << i;  // written, not left blank
}

}  // namespace
}  // namespace TR50
