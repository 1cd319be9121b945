/*
 * Checks how the 2D particle renderer turns particles of ten floats into textured, coloured quads,
 * and how it manages the vertex and index buffers shared by its instances. Quad geometry is tested
 * by calling BuildQuad directly; the buffer tests call Render with a hand-made live list under a
 * null renderer and then read the shared arrays. Those reads must happen while a renderer exists,
 * since the buffers go away with the last one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/anim/particlerenderer.h"
#include "core/base/color.h"
#include "core/base/settings.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "support/nullrenderer.h"

using namespace TR50;

namespace {

// A particle of the renderer's ten floats.
std::vector<float> Particle(float x, float y, float r = 1, float g = 1, float b = 1, float a = 1) {
    // In order: position, up vector, scale, colour with alpha, and frame. The up vector (0, -1)
    // leaves the quad unrotated.
    return {x, y, 0, -1, 1, r, g, b, a, 0};
}

}  // namespace

TEST(ParticleRenderer, QuadOfA16By8TextureAroundTheParticle) {
    T2dParticleRenderer renderer;
    // The size is set by hand, which makes a texture unnecessary.
    renderer.size = TVec2(16, 8);
    const std::vector<float> p = Particle(100, 50, 1.0f, 0.5f, 0.0f, 1.0f);
    TVertexColorTex v[4];
    renderer.BuildQuad(v, p.data(), TVec3(-0.5f, -0.5f, 1.0f), 0.5f);
    // The centre is 100 - 0.5 = 99.5 by 50 - 0.5 = 49.5, and the half size is 8 by 4, so x runs
    // from 91.5 to 107.5 and y from 45.5 to 53.5. In the corner number, bit 0 picks the larger x
    // and bit 1 the larger y.
    const float want[4][4] = {{91.5f, 45.5f, 0, 0}, {107.5f, 45.5f, 1, 0}, {91.5f, 53.5f, 0, 1}, {107.5f, 53.5f, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[i].x, want[i][0]);
        EXPECT_FLOAT_EQ(v[i].y, want[i][1]);
        EXPECT_FLOAT_EQ(v[i].z, 1.0f);
        EXPECT_EQ(v[i].u, want[i][2]);
        EXPECT_EQ(v[i].v, want[i][3]);
        const TColor32 c = TColor32::FromValue(v[i].color);
        EXPECT_EQ(c.GetAlpha(), 127);  // 255 times the opacity 0.5, toward zero
        // The mask removes alpha, showing that opacity leaves red, green and blue alone.
        EXPECT_EQ(c.GetValue() & 0x00FFFFFFu, TColor32::FromColor(TColor(1.0f, 0.5f, 0.0f, 1.0f)).GetValue() & 0x00FFFFFFu);
    }

    // An up vector of (1, 0) turns the quad a quarter: its right axis is (0, 1).
    std::vector<float> turned = Particle(0, 0);
    turned[2] = 1;
    turned[3] = 0;
    renderer.BuildQuad(v, turned.data(), TVec3(0, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 0.0f);
    // The edge from corner 0 to corner 1 keeps its length of 16 but now runs along y.
    EXPECT_FLOAT_EQ(v[1].y - v[0].y, 16.0f);
}

TEST(ParticleRenderer, OptionsDefaultsAndInitScript) {
    T2dParticleRenderer renderer;
    // The fraction is cut off, not rounded, so 2.9 selects mode 2.
    const float mode[4] = {2.9f, 0, 0, 0};
    renderer.SetOption("blendmode", mode);
    EXPECT_EQ(renderer.blendMode, 2);
    const float other[4] = {5, 0, 0, 0};
    // An unknown option name changes nothing.
    renderer.SetOption("colour", other);
    EXPECT_EQ(renderer.blendMode, 2);
    renderer.SetTexture(nullptr);
    EXPECT_EQ(renderer.size.x, 1.0f);
    EXPECT_EQ(renderer.GetParticleSize(), 10);
    const float* d = renderer.GetDefaultParticle();
    EXPECT_EQ(std::vector<float>(d, d + 10), (std::vector<float>{0, 0, 0, -1, 1, 1, 1, 1, 1, 0}));
    // The allocations add up to 2 + 2 + 1 + 4 + 1 = 10, the particle size, in the order of the
    // default particle's floats.
    EXPECT_STREQ(renderer.GetInitScript(),
                 "pPosition = Allocate(2);\npUp = Allocate(2);\npScale = Allocate(1);\npColor = Allocate(4);\n"
                 "pFrame = Allocate(1);\n");
}

TEST(ParticleRenderer, RenderFillsSharedBuffersAndResetsTheBlendMode) {
    TR50Test::NullRenderer null;
    std::vector<float> a = Particle(10, 20), b = Particle(30, 40);
    // The list holds pointers into a and b, so both vectors must outlive the rendering.
    TParticleCollection::List live;
    live.PushBack(a.data());
    live.PushBack(b.data());
    {
        T2dParticleRenderer renderer;
        const float mode[4] = {1, 0, 0, 0};
        renderer.SetOption("blendmode", mode);
        renderer.Render(TVec3(0, 0, 1), 1.0f, live, 3);
        auto effect = TRenderer::Instance()->Get2dEffect();
        // The renderer was set to mode 1, so a 0 here shows that Render put the effect back
        // afterwards.
        EXPECT_EQ(effect->GetBlendMode(), 0);
        EXPECT_TRUE(effect->GetAlphaWrite());

        ASSERT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 24);  // four a particle, room for twice 3
        const TVertexColorTex* v = T2dParticleRenderer::SharedVertices();
        // Quads in list order, the origin moved by half a pixel; 1 by 1 texture.
        EXPECT_FLOAT_EQ(v[0].x, 9.0f);
        // Corner 3 of the first quad: 20 - 0.5 + 0.5.
        EXPECT_FLOAT_EQ(v[3].y, 20.0f);
        EXPECT_FLOAT_EQ(v[4].x, 29.0f);
        // Two quads fill vertices 0 to 7. Vertex 22 is corner 2 of the sixth quad, whose u is 0,
        // and 23 is corner 3, whose u is 1.
        EXPECT_EQ(v[22].u, 0.0f);  // untouched vertices keep their pattern
        EXPECT_EQ(v[23].u, 1.0f);
        ASSERT_EQ(T2dParticleRenderer::SharedIndexCount(), 36);
        const uint16_t* idx = T2dParticleRenderer::SharedIndices();
        // The second quad repeats the pattern 0, 1, 2, 1, 3, 2 with 4 added.
        EXPECT_EQ(std::vector<uint16_t>(idx + 6, idx + 12), (std::vector<uint16_t>{4, 5, 6, 5, 7, 6}));

        // A count past the room grows the buffers to twice it; zero draws nothing.
        renderer.Render(TVec3(0, 0, 1), 1.0f, live, 7);
        EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 56);
        renderer.Render(TVec3(0, 0, 1), 1.0f, live, 0);
    }
    EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 0);  // the last renderer frees them
}

TEST(ParticleRenderer, BrokenIndexedVertsDrawsSixVerticesAParticle) {
    TR50Test::NullRenderer null;
    // Must be set before the renderer is built, which has already read it by the check below.
    TSettings::Set("brokenindexedverts", "1");
    std::vector<float> a = Particle(10, 20), b = Particle(30, 40);
    TParticleCollection::List live;
    live.PushBack(a.data());
    live.PushBack(b.data());
    {
        T2dParticleRenderer renderer;
        EXPECT_TRUE(renderer.brokenIndexedVerts);
        renderer.Render(TVec3(0, 0, 0), 1.0f, live, 2);
        // Six vertices for each particle, with room for twice the count of 2.
        EXPECT_EQ(T2dParticleRenderer::SharedVertexCapacity(), 24);
        EXPECT_EQ(T2dParticleRenderer::SharedIndexCount(), 0);
        const TVertexColorTex* v = T2dParticleRenderer::SharedVertices();
        // Each quad as the triangles 0-1-2 and 1-3-2, the second quad after the first.
        const int corner[6] = {0, 1, 2, 1, 3, 2};
        for (int q = 0; q < 2; ++q) {
            const float x = q == 0 ? 10.0f : 30.0f;
            for (int i = 0; i < 6; ++i) {
                const int c = corner[i];
                // The first -0.5 is the half-pixel shift and the second term is half the 1 by 1
                // size, so the first quad spans x from 9 to 10.
                EXPECT_FLOAT_EQ(v[6 * q + i].x, x - 0.5f + (c & 1 ? 0.5f : -0.5f)) << q << " " << i;
                EXPECT_EQ(v[6 * q + i].u, float(c & 1)) << q << " " << i;
            }
        }
    }
    // The setting outlives this test and would otherwise reach renderers built by later ones.
    TSettings::Set("brokenindexedverts", "");
}
