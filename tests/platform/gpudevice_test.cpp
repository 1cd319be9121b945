// The GL device against Direct3D 9's rules, read back pixel by pixel on
// small targets: pixel centres, rows, winding, viewport-limited clears, the
// untextured-stage rule, texel formats, pools across a reset, recording and
// injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/gpufixture.h"

namespace TR50 {
namespace {

using TR50Test::GpuDeviceFixture;
using TR50Test::Near;
using TR50Test::RhwVertex;
using TR50Test::XyzVertex;

using GpuDeviceTest = GpuDeviceFixture;

// The 2-D projection of the engine: pixel coordinates with Direct3D's half
// pixel baked in (left 0.5, right w + 0.5, bottom h + 0.5, top 0.5).
TGpuMatrix Ortho2d(float w, float h) {
    float l = 0.5f, r = w + 0.5f, t = 0.5f, b = h + 0.5f;
    TGpuMatrix m;
    m.m[0][0] = 2 / (r - l);
    m.m[1][1] = 2 / (t - b);
    m.m[2][2] = 1;
    m.m[3][0] = (l + r) / (l - r);
    m.m[3][1] = (t + b) / (b - t);
    return m;
}

// Position, normal and texture coordinate (FVF 0x112).
struct NormalVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// Light 0 made a directional light shining along +z, and switched on.
void ShineAlongZ(TGpuDevice& device, const TGpuColorValue& diffuse, const TGpuColorValue& specular = {}) {
    TGpuLight light;
    light.type = kLightDirectional;
    light.diffuse = diffuse;
    light.specular = specular;
    light.direction = TGpuVector{0, 0, 1};
    ASSERT_EQ(device.SetLight(0, light), kResultOk);
    ASSERT_EQ(device.LightEnable(0, true), kResultOk);
}

// A quad over the whole viewport at depth 0.5, facing the viewer.
void DrawFacingQuad(TGpuDevice& device) {
    NormalVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                         {1, 1, 0.5f, 0, 0, -1, 1, 0},
                         {1, -1, 0.5f, 0, 0, -1, 1, 1},
                         {-1, -1, 0.5f, 0, 0, -1, 0, 1}};
    device.SetFVF(kFvfXyzNormalTex1);
    ASSERT_EQ(device.DrawPrimitiveUP(kPrimTriangleFan, 2, v, sizeof v[0]), kResultOk);
}

// A managed 1 x 1 A8R8G8B8 texture holding one texel.
std::shared_ptr<TGpuTexture> OneTexelTexture(TGpuDevice& device, uint32_t argb) {
    std::shared_ptr<TGpuTexture> tex;
    EXPECT_EQ(device.CreateTexture(1, 1, 1, 0, kFmtA8R8G8B8, kPoolManaged, tex), kResultOk);
    TGpuLockedRect lr;
    if (!tex || tex->LockRect(0, lr, 0) != kResultOk) return nullptr;
    *static_cast<uint32_t*>(lr.bits) = argb;
    tex->UnlockRect(0);
    return tex;
}

TEST_F(GpuDeviceTest, OnePixelQuadsLandOnExactlyOnePixelOnEveryTarget) {
    // Screen-space vertices and projected ones, on a texture target (rows
    // top first) and on the window's back buffer (GL rows bottom-up).
    for (bool backBuffer : {false, true}) {
        for (bool projected : {false, true}) {
            SCOPED_TRACE(testing::Message() << "backBuffer " << backBuffer << " projected " << projected);
            std::shared_ptr<TGpuSurface> target;
            if (backBuffer) {
                device->GetBackBuffer(target);
                device->SetRenderTarget(0, target);
            } else {
                target = UseTarget(4, 4);
            }
            uint32_t w = target->desc.width, h = target->desc.height;
            EXPECT_EQ(device->BeginScene(), kResultOk);
            device->Clear(kClearTarget, 0xFF000000u, 1, 0);
            PlainStates();
            if (projected) {
                device->SetTransform(kTsProjection, Ortho2d(float(w), float(h)));
                XyzVertex v[4] = {{1, 2, 0, 0xFFFF0000u, 0, 0},
                                  {2, 2, 0, 0xFFFF0000u, 0, 0},
                                  {2, 3, 0, 0xFFFF0000u, 0, 0},
                                  {1, 3, 0, 0xFFFF0000u, 0, 0}};
                device->SetFVF(kFvfXyzDiffuseTex1);
                EXPECT_EQ(device->DrawPrimitiveUP(kPrimTriangleFan, 2, v, sizeof v[0]), kResultOk);
            } else {
                // Direct3D 9 screen space: pixel (1, 2) spans 0.5..1.5, 1.5..2.5.
                DrawRect(0.5f, 1.5f, 1.5f, 2.5f, 0xFFFF0000u);
            }
            device->EndScene();
            std::vector<uint32_t> px = Read(target);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    EXPECT_EQ(px[y * w + x], (x == 1 && y == 2) ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
        }
    }
}

// Direct3D 9's top-left rule: a pixel centre exactly on an edge belongs to
// the primitive when the edge is a top or left one. Screen-space vertices
// on integer coordinates put every edge through pixel centres; the window's
// back buffer (GL rows bottom-up) must break those ties as a texture target
// does.
TEST_F(GpuDeviceTest, EdgeTiesBreakTopLeftOnEveryTarget) {
    struct Case {
        const char* what;
        float left, top, right, bottom;  // 0 right or bottom: the target's edge
        int litLeft, litTop, litRight, litBottom;  // the lit pixels, end excluded (0: the target's edge)
    } cases[] = {
        {"one pixel at (1, 2)", 1, 2, 2, 3, 1, 2, 2, 3},
        {"the whole viewport", 0, 0, 0, 0, 0, 0, 0, 0},
        {"a 2 x 2 square at (2, 1)", 2, 1, 4, 3, 2, 1, 4, 3},
    };
    for (bool backBuffer : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (backBuffer ? " on the back buffer" : " on a texture"));
            std::shared_ptr<TGpuSurface> target;
            if (backBuffer) {
                device->GetBackBuffer(target);
                device->SetRenderTarget(0, target);
            } else {
                target = UseTarget(kBackWidth, kBackHeight);
            }
            const int w = int(target->desc.width), h = int(target->desc.height);
            auto edge = [](float v, int size) { return v == 0 ? float(size) : v; };
            EXPECT_EQ(device->BeginScene(), kResultOk);
            device->Clear(kClearTarget, 0xFF000000u, 1, 0);
            PlainStates();
            DrawRect(c.left, c.top, edge(c.right, w), edge(c.bottom, h), 0xFFFF0000u);
            device->EndScene();
            std::vector<uint32_t> px = Read(target);
            const int r = c.litRight ? c.litRight : w, b = c.litBottom ? c.litBottom : h;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    bool lit = x >= c.litLeft && x < r && y >= c.litTop && y < b;
                    EXPECT_EQ(px[size_t(y * w + x)], lit ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
                }
        }
}

// Near red at z 0.2, then far green at z 0.8: the depth test keeps red on
// the back buffer, on a texture target with the automatic depth surface
// (a render-target pass without a surface of its own) and on one with a
// surface made for it.
TEST_F(GpuDeviceTest, DepthIsTestedOnEveryTargetWithTheAutomaticOrAMadeSurface) {
    enum Depth { kBackBufferAuto, kTextureAuto, kTextureMade, kTextureLarger };
    struct Case {
        const char* what;
        Depth depth;
        uint32_t size;
    } cases[] = {{"back buffer", kBackBufferAuto, kBackWidth},
                 {"texture with the automatic surface", kTextureAuto, 4},
                 {"texture larger than the back buffer, automatic surface", kTextureLarger, 16},
                 {"texture with a made surface", kTextureMade, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<TGpuSurface> target, made, automatic;
        EXPECT_EQ(device->GetDepthStencilSurface(automatic), kResultOk);
        if (c.depth == kBackBufferAuto) {
            device->GetBackBuffer(target);
            device->SetRenderTarget(0, target);
        } else {
            target = UseTarget(c.size, c.size);
        }
        if (c.depth == kTextureMade) {
            EXPECT_EQ(device->CreateDepthStencilSurface(c.size, c.size, kFmtD16, made), kResultOk);
            EXPECT_EQ(device->SetDepthStencilSurface(made), kResultOk);
        }
        EXPECT_EQ(device->BeginScene(), kResultOk);
        device->Clear(kClearTarget | kClearZBuffer, 0xFF000000u, 1, 0);
        DepthTestedStates();
        const float far = float(c.size) + 0.5f;
        RhwVertex near[4] = {{-0.5f, -0.5f, 0.2f, 1, 0xFFFF0000u, 0, 0}, {far, -0.5f, 0.2f, 1, 0xFFFF0000u, 0, 0},
                             {far, far, 0.2f, 1, 0xFFFF0000u, 0, 0}, {-0.5f, far, 0.2f, 1, 0xFFFF0000u, 0, 0}};
        RhwVertex back[4] = {{-0.5f, -0.5f, 0.8f, 1, 0xFF00FF00u, 0, 0}, {far, -0.5f, 0.8f, 1, 0xFF00FF00u, 0, 0},
                             {far, far, 0.8f, 1, 0xFF00FF00u, 0, 0}, {-0.5f, far, 0.8f, 1, 0xFF00FF00u, 0, 0}};
        device->SetFVF(kFvfXyzRhwDiffuseTex1);
        EXPECT_EQ(device->DrawPrimitiveUP(kPrimTriangleFan, 2, near, sizeof near[0]), kResultOk);
        // A blue pixel drawn without the depth test in between: it neither
        // reads nor writes depth, and the depth written before it stays.
        device->SetRenderState(kRsZEnable, 0);
        DrawRect(0.5f, 0.5f, 1.5f, 1.5f, 0xFF0000FFu);
        device->SetRenderState(kRsZEnable, 1);
        EXPECT_EQ(device->DrawPrimitiveUP(kPrimTriangleFan, 2, back, sizeof back[0]), kResultOk);
        device->EndScene();
        std::vector<uint32_t> px = Read(target);
        const uint32_t w = target->desc.width, h = target->desc.height;
        for (uint32_t y = 0; y < std::min(h, c.size); ++y)
            for (uint32_t x = 0; x < std::min(w, c.size); ++x)
                EXPECT_EQ(px[y * w + x], x == 1 && y == 1 ? 0xFF0000FFu : 0xFFFF0000u) << x << "," << y;
        device->SetDepthStencilSurface(automatic);
    }
}

// The back buffer's depth clears reach the depth-tested draws after them,
// with 2-D draws between, each over its own area: a first frame leaves near
// red at depth 0.2; the second frame's clears, then a blue 2-D pixel, then
// far green at 0.8 tested against what the clears left.
TEST_F(GpuDeviceTest, BackBufferDepthClearsReachTheDepthDrawsAfterThem) {
    struct Clear {
        float z;
        uint32_t width;  // of the viewport from the left edge
        uint32_t flags = kClearZBuffer;
    };
    const uint32_t both = kClearZBuffer | kClearStencil;
    struct Case {
        const char* what;
        std::vector<Clear> clears;
        uint32_t greenFrom, greenTo;  // columns where green passes
    } cases[] = {
        {"one clear of the whole buffer", {{1.0f, kBackWidth}}, 0, kBackWidth},
        {"one clear of the left half", {{1.0f, kBackWidth / 2}}, 0, kBackWidth / 2},
        {"the whole buffer, then the left half nearer", {{0.9f, kBackWidth}, {0.5f, kBackWidth / 2}},
         kBackWidth / 2, kBackWidth},
        {"the left half near, then the whole buffer far", {{0.5f, kBackWidth / 2}, {1.0f, kBackWidth}}, 0,
         kBackWidth},
        {"depth and stencil near, then depth alone far", {{0.5f, kBackWidth, both}, {1.0f, kBackWidth}}, 0,
         kBackWidth},
        {"depth and stencil far, then the left half's depth near",
         {{1.0f, kBackWidth, both}, {0.5f, kBackWidth / 2}}, kBackWidth / 2, kBackWidth},
    };
    std::shared_ptr<TGpuSurface> target;
    device->GetBackBuffer(target);
    auto whole = [&](float z, uint32_t color) {
        const float far = float(kBackWidth) + 0.5f;
        RhwVertex v[4] = {{-0.5f, -0.5f, z, 1, color, 0, 0}, {far, -0.5f, z, 1, color, 0, 0},
                          {far, far, z, 1, color, 0, 0}, {-0.5f, far, z, 1, color, 0, 0}};
        device->SetFVF(kFvfXyzRhwDiffuseTex1);
        ASSERT_EQ(device->DrawPrimitiveUP(kPrimTriangleFan, 2, v, sizeof v[0]), kResultOk);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(device->BeginScene(), kResultOk);
        device->Clear(kClearTarget | kClearZBuffer, 0xFF000000u, 1, 0);
        DepthTestedStates();
        whole(0.2f, 0xFFFF0000u);
        device->EndScene();
        device->ResolveBackBuffer();
        EXPECT_EQ(device->BeginScene(), kResultOk);
        for (const Clear& clear : c.clears) {
            EXPECT_EQ(device->SetViewport(TGpuViewport{0, 0, clear.width, kBackHeight, 0.0f, 1.0f}), kResultOk);
            device->Clear(clear.flags, 0, clear.z, 0);
        }
        EXPECT_EQ(device->SetViewport(TGpuViewport{0, 0, kBackWidth, kBackHeight, 0.0f, 1.0f}), kResultOk);
        device->SetRenderState(kRsZEnable, 0);
        DrawRect(0.5f, 0.5f, 1.5f, 1.5f, 0xFF0000FFu);
        device->SetRenderState(kRsZEnable, 1);
        whole(0.8f, 0xFF00FF00u);
        device->EndScene();
        std::vector<uint32_t> px = Read(target);
        for (uint32_t y = 0; y < kBackHeight; ++y)
            for (uint32_t x = 0; x < kBackWidth; ++x) {
                const bool green = x >= c.greenFrom && x < c.greenTo;
                const uint32_t want = green ? 0xFF00FF00u : x == 1 && y == 1 ? 0xFF0000FFu : 0xFFFF0000u;
                EXPECT_EQ(px[y * kBackWidth + x], want) << x << "," << y;
            }
    }
}

// The back buffer blends with and reads back the alpha the window holds: a
// window without an alpha channel reads 1 after any clear or draw, so a
// draw weighted by the destination's alpha then comes out whole.
TEST_F(GpuDeviceTest, BackBufferAlphaIsTheWindowsAlpha) {
    std::shared_ptr<TGpuSurface> target;
    device->GetBackBuffer(target);
    ASSERT_EQ(device->BeginScene(), kResultOk);
    device->Clear(kClearTarget, 0x00000000u, 1, 0);
    device->EndScene();
    const uint32_t alpha = Read(target)[0] >> 24;
    ASSERT_EQ(device->BeginScene(), kResultOk);
    PlainStates();
    device->SetRenderState(kRsAlphaBlendEnable, 1);
    device->SetRenderState(kRsSrcBlend, kBlendDestAlpha);
    device->SetRenderState(kRsDestBlend, kBlendZero);
    DrawRect(-0.5f, -0.5f, 2.5f, 2.5f, 0x00FFFFFFu);
    device->EndScene();
    std::vector<uint32_t> px = Read(target);
    EXPECT_EQ(px[0], alpha << 24 | alpha * 0x010101u);
    EXPECT_EQ(px[kBackWidth + 1] >> 24, alpha);
}

// Long triangle lists, indexed or not, draw every triangle whatever pieces
// the device makes of them: 32 x 32 one-pixel quads, each its own colour.
TEST_F(GpuDeviceTest, LongTriangleListsDrawEveryTriangle) {
    constexpr uint32_t kSide = 32, kQuads = kSide * kSide;
    std::vector<RhwVertex> corners, listed;
    std::vector<uint16_t> indices;
    for (uint32_t i = 0; i < kQuads; ++i) {
        const float l = float(i % kSide) - 0.5f, t = float(i / kSide) - 0.5f;
        const uint32_t color = 0xFF000000u | (i * 2654435761u >> 8);
        const RhwVertex v[4] = {{l, t, 0, 1, color, 0, 0}, {l + 1, t, 0, 1, color, 0, 0},
                                {l + 1, t + 1, 0, 1, color, 0, 0}, {l, t + 1, 0, 1, color, 0, 0}};
        const uint16_t base = uint16_t(corners.size());
        corners.insert(corners.end(), v, v + 4);
        for (int k : {0, 1, 2, 0, 2, 3}) {
            indices.push_back(uint16_t(base + k));
            listed.push_back(v[k]);
        }
    }
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed" : "not indexed");
        auto target = UseTarget(kSide, kSide);
        EXPECT_EQ(device->BeginScene(), kResultOk);
        device->Clear(kClearTarget, 0, 1, 0);
        PlainStates();
        device->SetFVF(kFvfXyzRhwDiffuseTex1);
        if (indexed)
            EXPECT_EQ(device->DrawIndexedPrimitiveUP(kPrimTriangleList, 0, uint32_t(corners.size()), kQuads * 2,
                                                     indices.data(), kFmtIndex16, corners.data(), sizeof(RhwVertex)),
                      kResultOk);
        else
            EXPECT_EQ(device->DrawPrimitiveUP(kPrimTriangleList, kQuads * 2, listed.data(), sizeof(RhwVertex)),
                      kResultOk);
        device->EndScene();
        std::vector<uint32_t> px = Read(target);
        for (uint32_t i = 0; i < kQuads; ++i) EXPECT_EQ(px[i], corners[i * 4].color) << i;
    }
}

TEST_F(GpuDeviceTest, ClearStaysInsideTheViewportAndRefusesViewportsOutsideTheTarget) {
    auto target = UseTarget(4, 4);
    ASSERT_EQ(device->BeginScene(), kResultOk);
    device->Clear(kClearTarget, 0xFF000000u, 1, 0);
    EXPECT_EQ(device->SetViewport(TGpuViewport{1, 1, 4, 2, 0, 1}), kD3dErrInvalidCall);
    ASSERT_EQ(device->SetViewport(TGpuViewport{1, 1, 2, 2, 0, 1}), kResultOk);
    device->Clear(kClearTarget, 0xFF00FF00u, 1, 0);
    device->EndScene();
    TGpuViewport vp;
    device->GetViewport(vp);
    EXPECT_EQ(vp.x, 1u);
    EXPECT_EQ(vp.width, 2u);
    std::vector<uint32_t> px = Read(target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(px[y * 4 + x], inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
        }
}

TEST_F(GpuDeviceTest, ScissorClipsDrawingInTopDownCoordinates) {
    for (bool backBuffer : {false, true}) {
        SCOPED_TRACE(backBuffer ? "back buffer" : "texture");
        std::shared_ptr<TGpuSurface> target;
        if (backBuffer) {
            device->GetBackBuffer(target);
            device->SetRenderTarget(0, target);
        } else {
            target = UseTarget(4, 4);
        }
        EXPECT_EQ(device->BeginScene(), kResultOk);
        device->Clear(kClearTarget, 0xFF000000u, 1, 0);
        PlainStates();
        device->SetScissorRect(TGpuRect{0, 0, 2, 1});
        device->SetRenderState(kRsScissorTestEnable, 1);
        DrawRect(-0.5f, -0.5f, 3.5f, 3.5f, 0xFF0000FFu);
        device->SetRenderState(kRsScissorTestEnable, 0);
        device->EndScene();
        std::vector<uint32_t> px = Read(target);
        uint32_t w = target->desc.width;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(px[y * w + x], (x < 2 && y == 0) ? 0xFF0000FFu : 0xFF000000u)
                    << backBuffer << " " << x << "," << y;
    }
}

TEST_F(GpuDeviceTest, TransformsReadBackExactlyAsSet) {
    TGpuMatrix m;
    for (int i = 0; i < 16; ++i) (&m.m[0][0])[i] = 0.1f * float(i) - 0.333f;
    for (uint32_t which : {kTsWorld, kTsView, kTsProjection}) {
        SCOPED_TRACE(testing::Message() << "transform " << which);
        EXPECT_EQ(device->SetTransform(which, m), kResultOk);
        TGpuMatrix back;
        EXPECT_EQ(device->GetTransform(which, back), kResultOk);
        EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
    }
    EXPECT_EQ(device->SetTransform(17, m), kD3dErrInvalidCall);
}

TEST_F(GpuDeviceTest, StageWithoutTextureThatReadsTheTexturePassesDiffuseThrough) {
    // Stage 0 as the renderer sets it: colour = texture x current, alpha =
    // texture alone; with blending as a plain copy, the diffuse colour and
    // its alpha (here 0x40) reach the target.
    auto target = UseTarget(4, 4);
    ASSERT_EQ(device->BeginScene(), kResultOk);
    device->Clear(kClearTarget, 0xFFFFFFFFu, 1, 0);
    PlainStates();
    device->SetTextureStageState(0, kTssColorArg1, kTaTexture);
    device->SetTextureStageState(0, kTssColorArg2, kTaCurrent);
    device->SetTextureStageState(0, kTssColorOp, kTopModulate);
    device->SetTextureStageState(0, kTssAlphaArg1, kTaTexture);
    device->SetTextureStageState(0, kTssAlphaOp, kTopSelectArg1);
    device->SetTexture(0, nullptr);
    DrawRect(-0.5f, -0.5f, 3.5f, 3.5f, 0x40123456u);
    // The texture factor is read even without a texture.
    device->SetTextureStageState(0, kTssAlphaArg1, kTaTFactor);
    device->SetRenderState(kRsTextureFactor, 0xFFFFFFFFu);
    DrawRect(-0.5f, -0.5f, 0.5f, 0.5f, 0x40654321u);
    device->EndScene();
    std::vector<uint32_t> px = Read(target);
    EXPECT_EQ(px[5], 0x40123456u);
    EXPECT_EQ(px[0], 0xFF654321u);
}

TEST_F(GpuDeviceTest, TexelsKeepTheirBytesAndOpaqueFormatsReadAlphaOne) {
    struct Case {
        uint32_t format;
        uint32_t texel;   // as stored
        uint32_t expect;  // as drawn (A8R8G8B8)
    } cases[] = {
        {kFmtA8R8G8B8, 0x80112233u, 0x80112233u},
        {kFmtX8R8G8B8, 0x00112233u, 0xFF112233u},
        {kFmtA8B8G8R8, 0x80332211u, 0x80112233u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto target = UseTarget(2, 2);
        std::shared_ptr<TGpuTexture> tex;
        const auto created = device->CreateTexture(2, 2, 1, 0, c.format, kPoolManaged, tex);
        EXPECT_EQ(created, kResultOk);
        if (created != kResultOk)
            continue;
        TGpuLockedRect lr;
        const auto locked = tex->LockRect(0, lr, 0);
        EXPECT_EQ(locked, kResultOk);
        if (locked != kResultOk)
            continue;
        uint32_t* p = static_cast<uint32_t*>(lr.bits);
        p[0] = c.texel;
        p[1] = p[2] = p[3] = 0xFF000000u;
        tex->UnlockRect(0);
        EXPECT_EQ(device->BeginScene(), kResultOk);
        device->Clear(kClearTarget, 0, 1, 0);
        PlainStates();
        device->SetTexture(0, tex);
        device->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
        device->SetTextureStageState(0, kTssColorArg1, kTaTexture);
        device->SetTextureStageState(0, kTssAlphaOp, kTopSelectArg1);
        device->SetTextureStageState(0, kTssAlphaArg1, kTaTexture);
        DrawRect(-0.5f, -0.5f, 1.5f, 1.5f, 0xFFFFFFFFu);
        device->EndScene();
        std::vector<uint32_t> px = Read(target);
        EXPECT_EQ(px[0], c.expect);
        EXPECT_EQ(px[3], 0xFF000000u);
    }
}

// An alpha test that refuses only pixels whose alpha rounds to 0, under
// source-alpha blending without depth writes, may leave the program: each
// pixel must come out as when the test runs (forced here by writing depth,
// which always passes). Texel alphas times the vertex alpha 0x7F land on
// both sides of the rounding edge (1 x 127 / 255 rounds to 0, 2 x 127 / 255
// to 1).
TEST_F(GpuDeviceTest, AlphaTestOfZeroAlphaUnderBlendingKeepsEveryPixel) {
    const uint32_t texels[8] = {0x00FF0000u, 0x01FF0000u, 0x0200FF00u, 0x030000FFu,
                                0x7FFFFFFFu, 0x80123456u, 0xFE00FF00u, 0xFFFF00FFu};
    struct Case {
        const char* what;
        uint32_t func, ref;
    } cases[] = {
        {">= 1", kCmpGreaterEqual, 1},
        {"> 0", kCmpGreater, 0},
        {">= 0", kCmpGreaterEqual, 0},
        {">= 2, which refuses pixels that blending would change", kCmpGreaterEqual, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> frames[2];
        for (int writeDepth = 0; writeDepth < 2; ++writeDepth) {
            SCOPED_TRACE(testing::Message() << "depth writes " << writeDepth);
            auto target = UseTarget(8, 1);
            std::shared_ptr<TGpuTexture> tex;
            // Both frames are read after this loop: a texture that cannot be
            // made or locked leaves nothing to compare.
            ASSERT_EQ(device->CreateTexture(8, 1, 1, 0, kFmtA8R8G8B8, kPoolManaged, tex), kResultOk);
            TGpuLockedRect lr;
            ASSERT_EQ(tex->LockRect(0, lr, 0), kResultOk);
            std::memcpy(lr.bits, texels, sizeof texels);
            tex->UnlockRect(0);
            EXPECT_EQ(device->BeginScene(), kResultOk);
            device->Clear(kClearTarget | kClearZBuffer, 0xC0336699u, 1, 0);
            PlainStates();
            device->SetRenderState(kRsAlphaBlendEnable, 1);
            device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
            device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
            device->SetRenderState(kRsAlphaTestEnable, 1);
            device->SetRenderState(kRsAlphaFunc, c.func);
            device->SetRenderState(kRsAlphaRef, c.ref);
            device->SetRenderState(kRsZEnable, writeDepth);
            device->SetRenderState(kRsZWriteEnable, writeDepth);
            device->SetRenderState(kRsZFunc, kCmpAlways);
            device->SetTexture(0, tex);
            device->SetTextureStageState(0, kTssColorOp, kTopModulate);
            device->SetTextureStageState(0, kTssColorArg1, kTaTexture);
            device->SetTextureStageState(0, kTssColorArg2, kTaDiffuse);
            device->SetTextureStageState(0, kTssAlphaOp, kTopModulate);
            device->SetTextureStageState(0, kTssAlphaArg1, kTaTexture);
            device->SetTextureStageState(0, kTssAlphaArg2, kTaDiffuse);
            DrawRect(-0.5f, -0.5f, 7.5f, 0.5f, 0x7FFFFFFFu);
            device->EndScene();
            frames[writeDepth] = Read(target);
        }
        EXPECT_EQ(frames[0], frames[1]);
        EXPECT_EQ(frames[0][0], 0xC0336699u);  // alpha 0 leaves the target as it was
        EXPECT_EQ(frames[0][1], 0xC0336699u);  // and so does alpha that rounds to 0
        EXPECT_NE(frames[0][7], 0xC0336699u);
    }
}

// Bytes handed to a texture level become its pixels without a copy: drawn
// (also over what was uploaded before) and locked as after a write. Bytes
// that do not fit the level, a locked level and a texture without pixels in
// system memory refuse them, and the caller keeps them.
TEST_F(GpuDeviceTest, AdoptedLevelBytesAreDrawnAndLockedOrRefused) {
    auto target = UseTarget(2, 1);
    std::shared_ptr<TGpuTexture> tex;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, kFmtA8R8G8B8, kPoolManaged, tex), kResultOk);
    auto draw = [&] {
        ASSERT_EQ(device->BeginScene(), kResultOk);
        PlainStates();
        device->SetTexture(0, tex);
        DrawRect(-0.5f, -0.5f, 1.5f, 0.5f, 0xFFFFFFFFu);
        device->EndScene();
    };
    draw();  // uploads the zeroed level first
    TZeroedBytes bytes(8);
    const uint32_t texels[2] = {0xFF00FF00u, 0xFFFF00FFu};
    std::memcpy(bytes.data(), texels, 8);
    ASSERT_TRUE(tex->AdoptLevel(0, std::move(bytes)));
    EXPECT_TRUE(bytes.empty());
    draw();
    std::vector<uint32_t> px = Read(target);
    EXPECT_EQ(px[0], texels[0]);
    EXPECT_EQ(px[1], texels[1]);
    TGpuLockedRect lr;
    ASSERT_EQ(tex->LockRect(0, lr, kLockReadOnly), kResultOk);
    EXPECT_EQ(std::memcmp(lr.bits, texels, 8), 0);

    TZeroedBytes spare(8);
    EXPECT_FALSE(tex->AdoptLevel(0, std::move(spare))) << "while locked";
    tex->UnlockRect(0);
    TZeroedBytes small(4);
    EXPECT_FALSE(tex->AdoptLevel(0, std::move(small)));
    EXPECT_FALSE(tex->AdoptLevel(1, std::move(spare))) << "no such level";
    std::shared_ptr<TGpuTexture> rt;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault, rt), kResultOk);
    EXPECT_FALSE(rt->AdoptLevel(0, std::move(spare)));
    EXPECT_EQ(spare.size(), 8u);
    EXPECT_EQ(small.size(), 4u);
}

TEST_F(GpuDeviceTest, CullModesFollowDirect3DWindingOnEveryTarget) {
    // Clockwise on screen is Direct3D's front face: CCW culling keeps it,
    // CW culling removes it.
    struct Case {
        uint32_t cull;
        bool visible;
    } cases[] = {{kCullNone, true}, {kCullCcw, true}, {kCullCw, false}};
    for (bool backBuffer : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "cull " << c.cull << (backBuffer ? " on the back buffer" : " on a texture"));
            std::shared_ptr<TGpuSurface> target;
            if (backBuffer) {
                device->GetBackBuffer(target);
                device->SetRenderTarget(0, target);
            } else {
                target = UseTarget(4, 4);
            }
            EXPECT_EQ(device->BeginScene(), kResultOk);
            device->Clear(kClearTarget, 0xFF000000u, 1, 0);
            PlainStates();
            device->SetRenderState(kRsCullMode, c.cull);
            RhwVertex v[3] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {3.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {-0.5f, 3.5f, 0, 1, 0xFFFFFFFFu, 0, 0}};
            device->SetFVF(kFvfXyzRhwDiffuseTex1);
            device->DrawPrimitiveUP(kPrimTriangleList, 1, v, sizeof v[0]);
            device->EndScene();
            std::vector<uint32_t> px = Read(target);
            EXPECT_EQ(px[0] == 0xFFFFFFFFu, c.visible) << backBuffer << " cull " << c.cull;
        }
}

TEST_F(GpuDeviceTest, NormalVerticesAreLitPerVertex) {
    // A quad facing the viewer under a directional light shining along +z:
    // colour = ambient x material ambient + diffuse x N.L x material diffuse.
    auto target = UseTarget(4, 4);
    ASSERT_EQ(device->BeginScene(), kResultOk);
    device->Clear(kClearTarget, 0xFF000000u, 1, 0);
    PlainStates();
    device->SetRenderState(kRsLighting, 1);
    device->SetRenderState(kRsAmbient, 0x00202020u);
    device->SetTextureStageState(0, kTssColorOp, kTopSelectArg2);
    device->SetTextureStageState(0, kTssColorArg2, kTaDiffuse);
    ShineAlongZ(*device, TGpuColorValue{1, 1, 1, 1});
    TGpuMaterial material;
    material.diffuse = TGpuColorValue{1, 0.5f, 0, 1};
    material.ambient = TGpuColorValue{1, 1, 1, 1};
    device->SetMaterial(material);
    DrawFacingQuad(*device);
    // The light switched off leaves the ambient part alone.
    device->LightEnable(0, false);
    NormalVertex corner[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                              {-0.5f, 1, 0.5f, 0, 0, -1, 1, 0},
                              {-0.5f, 0.5f, 0.5f, 0, 0, -1, 1, 1},
                              {-1, 0.5f, 0.5f, 0, 0, -1, 0, 1}};
    device->DrawPrimitiveUP(kPrimTriangleFan, 2, corner, sizeof corner[0]);
    device->EndScene();
    std::vector<uint32_t> px = Read(target);
    EXPECT_TRUE(Near(px[10], 0xFFFFA020u, 2)) << std::hex << px[10];
    EXPECT_TRUE(Near(px[0], 0xFF202020u, 2)) << std::hex << px[0];
}

// With specular on, the fixed-function pipeline adds the specular colour
// after the texture stages instead of modulating it with the texture: a
// quad lit half by the diffuse light, textured 0x40 grey, with specular
// 0.125 straight back at the viewer gives 0x40 x 0.5 + 0x20, where a
// modulated specular would give 0x40 x 0.625.
TEST_F(GpuDeviceTest, SpecularIsAddedAfterTheTexture) {
    auto target = UseTarget(4, 4);
    std::shared_ptr<TGpuTexture> tex = OneTexelTexture(*device, 0xFF404040u);
    ASSERT_TRUE(tex);
    for (bool specular : {true, false}) {
        SCOPED_TRACE(specular ? "specular on" : "specular off");
        EXPECT_EQ(device->BeginScene(), kResultOk);
        device->Clear(kClearTarget, 0xFF000000u, 1, 0);
        PlainStates();
        device->SetRenderState(kRsLighting, 1);
        device->SetRenderState(kRsSpecularEnable, specular ? 1 : 0);
        device->SetTexture(0, tex);
        // The eye far in front of the quad: every vertex sees the light's
        // reflection straight on (N.H = 1).
        TGpuMatrix view, projection;
        view.m[3][2] = 1000;
        projection.m[2][2] = 1.0f / 2000;
        device->SetTransform(kTsView, view);
        device->SetTransform(kTsProjection, projection);
        ShineAlongZ(*device, TGpuColorValue{0.5f, 0.5f, 0.5f, 1}, TGpuColorValue{0.125f, 0.125f, 0.125f, 1});
        TGpuMaterial material;
        material.diffuse = TGpuColorValue{1, 1, 1, 1};
        material.specular = TGpuColorValue{1, 1, 1, 1};
        material.power = 4;
        device->SetMaterial(material);
        DrawFacingQuad(*device);
        device->EndScene();
        std::vector<uint32_t> px = Read(target);
        const uint32_t expected = specular ? 0xFF404040u : 0xFF202020u;
        for (uint32_t p : px) EXPECT_TRUE(Near(p, expected, 2)) << std::hex << p;
    }
}

// A write through a read-only lock is not kept: the next lock, and the
// texture as drawn after a later read-write lock, still hold the old texel.
TEST_F(GpuDeviceTest, WritesThroughAReadOnlyLockAreDropped) {
    auto target = UseTarget(1, 1);
    std::shared_ptr<TGpuTexture> tex = OneTexelTexture(*device, 0xFF0000FFu);
    ASSERT_TRUE(tex);
    TGpuLockedRect lr;
    ASSERT_EQ(tex->LockRect(0, lr, kLockReadOnly), kResultOk);
    EXPECT_EQ(*static_cast<uint32_t*>(lr.bits), 0xFF0000FFu);
    *static_cast<uint32_t*>(lr.bits) = 0xFFFF0000u;
    tex->UnlockRect(0);
    ASSERT_EQ(tex->LockRect(0, lr, kLockReadOnly), kResultOk);
    EXPECT_EQ(*static_cast<uint32_t*>(lr.bits), 0xFF0000FFu);
    tex->UnlockRect(0);
    ASSERT_EQ(tex->LockRect(0, lr, 0), kResultOk);
    tex->UnlockRect(0);
    ASSERT_EQ(device->BeginScene(), kResultOk);
    PlainStates();
    device->SetTexture(0, tex);
    DrawRect(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFFu);
    device->EndScene();
    EXPECT_EQ(Read(target)[0], 0xFF0000FFu);
}

// A device may go while a depth surface it made is still held (as its
// current depth surface, or by someone else): the surface is cut loose and
// ends later without reaching the device.
TEST_F(GpuDeviceTest, DeviceDestroyedWithLiveDepthSurfaces) {
    for (bool gl : {true, false}) {
        SCOPED_TRACE(gl ? "GL device" : "null device");
        std::unique_ptr<TGpuDevice> d = gl ? std::move(device) : CreateNullGpuDevice(4, 4);
        std::shared_ptr<TGpuSurface> current, held;
        EXPECT_EQ(d->CreateDepthStencilSurface(4, 4, kFmtD16, current), kResultOk);
        const auto heldMade = d->CreateDepthStencilSurface(4, 4, kFmtD32, held);
        EXPECT_EQ(heldMade, kResultOk);
        if (heldMade != kResultOk)
            continue;
        EXPECT_EQ(d->SetDepthStencilSurface(current), kResultOk);
        current.reset();
        d.reset();
        EXPECT_EQ(held->owner, nullptr);
        EXPECT_EQ(held->backendName, 0u);
        held.reset();
    }
}

TEST_F(GpuDeviceTest, ResetLosesDefaultPoolTexturesAndKeepsManagedOnes) {
    std::shared_ptr<TGpuTexture> managed, dynamic, target;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, kFmtA8R8G8B8, kPoolManaged, managed), kResultOk);
    ASSERT_EQ(device->CreateTexture(2, 2, 1, kUsageDynamic, kFmtA8R8G8B8, kPoolDefault, dynamic), kResultOk);
    ASSERT_EQ(device->CreateTexture(2, 2, 1, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault, target), kResultOk);
    TGpuLockedRect lr;
    EXPECT_EQ(target->LockRect(0, lr, 0), kD3dErrInvalidCall);  // render targets are not lockable
    device->SimulateDeviceLost();
    EXPECT_EQ(device->BeginScene(), kD3dErrDeviceLost);
    EXPECT_EQ(device->TestCooperativeLevel(), kD3dErrDeviceNotReset);
    ASSERT_EQ(device->Reset(kBackWidth, kBackHeight), kResultOk);
    EXPECT_EQ(device->TestCooperativeLevel(), kResultOk);
    EXPECT_FALSE(managed->IsLost());
    EXPECT_TRUE(dynamic->IsLost());
    EXPECT_TRUE(target->IsLost());
    EXPECT_EQ(managed->LockRect(0, lr, kLockReadOnly), kResultOk);
    managed->UnlockRect(0);
    EXPECT_EQ(dynamic->LockRect(0, lr, 0), kD3dErrInvalidCall);
    std::shared_ptr<TGpuSurface> s;
    target->GetSurfaceLevel(0, s);
    EXPECT_EQ(device->SetRenderTarget(0, s), kD3dErrInvalidCall);
    EXPECT_EQ(device->BeginScene(), kResultOk);
    device->EndScene();
}

TEST_F(GpuDeviceTest, RecordsCallsAndFailsInjectedOnes) {
    device->SetRecording(true);
    device->SetRenderState(kRsCullMode, kCullNone);
    device->InjectFault("CreateTexture", kD3dErrOutOfVideoMemory, 1);
    std::shared_ptr<TGpuTexture> t;
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged, t), kD3dErrOutOfVideoMemory);
    EXPECT_FALSE(t);
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged, t), kResultOk);
    ASSERT_EQ(device->Calls().size(), 3u);
    EXPECT_EQ(device->Calls()[0].name, "SetRenderState");
    EXPECT_EQ(device->Calls()[0].args, (std::vector<uint64_t>{kRsCullMode, kCullNone}));
    EXPECT_EQ(device->CountCalls("CreateTexture"), 2);
    EXPECT_EQ(device->CreateQuery(kQueryResourceManager), kD3dErrNotAvailable);
}

TEST_F(GpuDeviceTest, RefusesWhatDirect3DRefuses) {
    std::shared_ptr<TGpuTexture> t;
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, kFmtA8R3G3B2, kPoolManaged, t), kD3dErrInvalidCall);
    EXPECT_EQ(device->CheckDeviceFormat(0, kResTypeTexture, kFmtA8R3G3B2), kD3dErrNotAvailable);
    EXPECT_EQ(device->CheckDeviceFormat(kUsageRenderTarget, kResTypeTexture, kFmtX8R8G8B8), kResultOk);
    EXPECT_EQ(device->CreateTexture(0, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged, t), kD3dErrInvalidCall);
    ASSERT_EQ(device->CreateTexture(16, 4, 0, 0, kFmtA8R8G8B8, kPoolManaged, t), kResultOk);
    EXPECT_EQ(t->GetLevelCount(), 5u);  // 16x4, 8x2, 4x1, 2x1, 1x1
    // Draws belong inside a scene; indices may not leave the vertices.
    RhwVertex v[3] = {};
    device->SetFVF(kFvfXyzRhwDiffuseTex1);
    EXPECT_EQ(device->DrawPrimitiveUP(kPrimTriangleList, 1, v, sizeof v[0]), kD3dErrInvalidCall);
    ASSERT_EQ(device->BeginScene(), kResultOk);
    EXPECT_EQ(device->BeginScene(), kD3dErrInvalidCall);
    uint16_t bad[3] = {0, 1, 3};
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(kPrimTriangleList, 0, 3, 1, bad, kFmtIndex16, v, sizeof v[0]),
              kD3dErrInvalidCall);
    EXPECT_EQ(device->DrawPrimitiveUP(kPrimTriangleList, 1, v, 24), kD3dErrInvalidCall);  // wrong stride
    device->EndScene();
}

}  // namespace
}  // namespace TR50
