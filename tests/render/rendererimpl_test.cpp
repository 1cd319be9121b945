// The device back end of the renderer: blend modes, alpha test, the
// untextured stage, pixel centres, scissor and viewport, read back from
// small GL targets; and on a recording device, deduplicated states, device
// loss and reset, and the logged failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/render_fixture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

using TR50Test::MakeQuad;
using TR50Test::Near;
using TR50Test::RendererGlFixture;
using TR50Test::RendererNullFixture;
using TR50Test::TestTexture;

using RendererImplGlTest = RendererGlFixture;
using RendererImplTest = RendererNullFixture;

struct Rgba {
    double r, g, b, a;
};

Rgba Unpack(uint32_t c) {
    return Rgba{((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0};
}

uint32_t Pack(const Rgba& c) {
    auto b = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return b(c.a) << 24 | b(c.r) << 16 | b(c.g) << 8 | b(c.b);
}

// Draws one untextured 4x4 quad of `source` over `dest` in a blend mode and
// returns the pixel.
uint32_t BlendPixel(RendererGlFixture& f, TRendererImpl& impl, int mode, uint32_t dest, uint32_t source,
                    int alphaWrite = 1) {
    auto target = f.OpenTarget(4, 4, dest);
    TRenderStateBlock& w = impl.GetWantedBlock();
    w.colorWrite = 1;
    w.alphaWrite = alphaWrite;
    w.blendMode = mode;
    w.alphaRef = 0;
    w.depthTest = w.depthWrite = 0;
    w.cullMode = 1;
    w.filter = 1;
    w.texture.reset();
    impl.Begin2d();
    impl.SetViewMatrix(TMat4());
    impl.SetWorldMatrix(TMat4());
    impl.Set2dProjection(0, 1);
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 4, 4, source);
    impl.DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    impl.EndRenderTarget();
    return f.ReadTexture(target)[5];
}

TEST_F(RendererImplGlTest, EveryBlendModeGivesItsColour) {
    const uint32_t D = 0x80204060u, S = 0x80FF8040u;
    Rgba d = Unpack(D), s = Unpack(S);
    struct Case {
        int mode;
        Rgba expect;
    } cases[] = {
        // Normal alpha blending; alpha blends with the colour factors.
        {0, {s.r * s.a + d.r * (1 - s.a), s.g * s.a + d.g * (1 - s.a), s.b * s.a + d.b * (1 - s.a),
             s.a * s.a + d.a * (1 - s.a)}},
        // Opaque: the stage's alpha is the texture factor (1).
        {1, {s.r, s.g, s.b, 1.0}},
        // Additive.
        {2, {s.r * s.a + d.r, s.g * s.a + d.g, s.b * s.a + d.b, s.a * s.a + d.a}},
        // Darken by the source colour, source alpha 1.
        {3, {d.r * (1 - s.r), d.g * (1 - s.g), d.b * (1 - s.b), 0.0}},
        // Multiply.
        {4, {d.r * s.r, d.g * s.g, d.b * s.b, d.a * s.a}},
        // Copy, alpha written.
        {5, {s.r, s.g, s.b, s.a}},
        // Alpha blending whose alpha accumulates.
        {6, {s.r * s.a + d.r * (1 - s.a), s.g * s.a + d.g * (1 - s.a), s.b * s.a + d.b * (1 - s.a), s.a + d.a}},
    };
    for (const Case& c : cases) {
        uint32_t got = BlendPixel(*this, *impl, c.mode, D, S);
        EXPECT_TRUE(Near(got, Pack(c.expect), 2)) << "mode " << c.mode << std::hex << " got " << got << " want "
                                                  << Pack(c.expect);
    }
    // With alpha writing off, copy and accumulate keep the target's alpha.
    EXPECT_TRUE(Near(BlendPixel(*this, *impl, 5, D, S, 0), Pack({s.r, s.g, s.b, d.a}), 2));
    EXPECT_TRUE(Near(BlendPixel(*this, *impl, 6, D, S, 0),
                     Pack({s.r * s.a + d.r * (1 - s.a), s.g * s.a + d.g * (1 - s.a), s.b * s.a + d.b * (1 - s.a), d.a}),
                     2));
}

TEST_F(RendererImplGlTest, AlphaTestDropsFragmentsBelowTheReference) {
    for (uint32_t alpha : {0x7Fu, 0x80u}) {
        auto target = OpenTarget(4, 4, 0xFF000000u);
        TRenderStateBlock& w = impl->GetWantedBlock();
        w.colorWrite = w.alphaWrite = 1;
        w.blendMode = 5;
        w.alphaRef = 0x80;
        w.depthTest = w.depthWrite = 0;
        impl->Begin2d();
        impl->Set2dProjection(0, 1);
        TVertexColorTex q[4];
        MakeQuad(q, 0, 0, 4, 4, alpha << 24 | 0xFFFFFFu);
        impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
        impl->EndRenderTarget();
        EXPECT_EQ(ReadTexture(target)[0], alpha >= 0x80 ? (alpha << 24 | 0xFFFFFFu) : 0xFF000000u);
    }
}

TEST_F(RendererImplGlTest, FillRectWithTransparentBlackClearsAlphaThroughTheUntexturedStage) {
    // The texture of the previous draw stays wanted outside the fill, but
    // the fill itself binds none: colour and alpha come from the vertices.
    auto target = OpenTarget(4, 4, 0xFFFFFFFFu);
    auto red = std::make_shared<TestTexture>(*device, 2, 2, false, 0xFFFF0000u);
    impl->GetWantedBlock().texture = red;
    // Colour and alpha writing as the 2-D effect leaves them.
    impl->GetWantedBlock().colorWrite = impl->GetWantedBlock().alphaWrite = 1;
    impl->FillRect(1, 1, 3, 3, TColor(0, 0, 0, 0), nullptr);
    impl->EndRenderTarget();
    std::vector<uint32_t> px = ReadTexture(target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(px[y * 4 + x], inside ? 0x00000000u : 0xFFFFFFFFu) << x << "," << y;
        }
    EXPECT_EQ(impl->GetWantedTexture(), red);
}

TEST_F(RendererImplGlTest, OnePixelQuadCoversExactlyItsPixel) {
    auto target = OpenTarget(4, 4, 0xFF000000u);
    TRenderStateBlock& w = impl->GetWantedBlock();
    w.colorWrite = w.alphaWrite = 1;
    w.blendMode = 1;
    w.alphaRef = 0;
    w.depthTest = w.depthWrite = 0;
    impl->Begin2d();
    impl->Set2dProjection(0, 1);
    TVertexColorTex q[4];
    MakeQuad(q, 2, 1, 3, 2, 0xFF00FF00u);
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    impl->EndRenderTarget();
    std::vector<uint32_t> px = ReadTexture(target);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(px[i], i == 1 * 4 + 2 ? 0xFF00FF00u : 0xFF000000u) << i;
}

TEST_F(RendererImplGlTest, ClipRectAndClampedViewportLimitDrawing) {
    struct Case {
        TRect clip;      // (0,0,0,0): none
        TRect viewport;  // passed as is; clamped to the 4x4 target
        TRect lit;       // pixels that must change
    } cases[] = {
        {TRect(1, 1, 3, 3), TRect(0, 0, 4, 4), TRect(1, 1, 3, 3)},
        {TRect(), TRect(2, 1, 10, 10), TRect(2, 1, 4, 4)},
        {TRect(-5, -5, 2, 9), TRect(0, 0, 4, 4), TRect(0, 0, 2, 4)},
    };
    for (const Case& c : cases) {
        auto target = OpenTarget(4, 4, 0xFF000000u);
        impl->FillRect(0, 0, 4, 4, TColor(0, 0, 0, 1), nullptr);
        if (c.clip != TRect()) impl->SetClipRect(c.clip);
        impl->SetViewport(c.viewport.left, c.viewport.top, c.viewport.right, c.viewport.bottom);
        TRenderStateBlock& w = impl->GetWantedBlock();
        w.colorWrite = w.alphaWrite = 1;
        w.blendMode = 1;
        w.alphaRef = 0;
        w.depthTest = w.depthWrite = 0;
        impl->Begin2d();
        impl->Set2dProjection(0, 1);
        TVertexColorTex q[4];
        MakeQuad(q, -10, -10, 20, 20, 0xFFFFFFFFu);
        impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
        impl->SetClipRect(TRect(0, 0, 4, 4));
        impl->EndRenderTarget();
        std::vector<uint32_t> px = ReadTexture(target);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(px[y * 4 + x], c.lit.Contains(x, y) ? 0xFFFFFFFFu : 0xFF000000u)
                    << "case " << (&c - cases) << " at " << x << "," << y;
    }
}

TEST_F(RendererImplGlTest, ViewportClampsToTheScreenRectangle) {
    impl->SetViewport(-3, 2, 50, 40);
    TGpuViewport vp;
    device->GetViewport(vp);
    EXPECT_EQ(vp.x, 0u);
    EXPECT_EQ(vp.y, 2u);
    EXPECT_EQ(vp.width, kBackWidth);
    EXPECT_EQ(vp.height, kBackHeight - 2);
}

// --- Recording device ---

int CountStates(const TGpuDevice& d) {
    return d.CountCalls("SetRenderState") + d.CountCalls("SetTextureStageState") + d.CountCalls("SetSamplerState");
}

void Wanted2d(TRendererImpl& impl) {
    TRenderStateBlock& w = impl.GetWantedBlock();
    w.colorWrite = w.alphaWrite = 1;
    w.blendMode = 0;
    w.alphaRef = 1;
    w.filter = 1;
    w.depthTest = w.depthWrite = 0;
    w.cullMode = 1;
    w.addressing[0] = {0, 0};
}

TEST_F(RendererImplTest, RedundantStatesAreNotSentTwice) {
    ASSERT_TRUE(impl->BeginDraw());
    Wanted2d(*impl);
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 4, 4, 0xFFFFFFFFu);
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    int first = CountStates(*device);
    EXPECT_GT(first, 0);
    device->ClearCalls();
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    EXPECT_EQ(CountStates(*device), 0);
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 1);
    // Only the alpha write changes: the blend is applied again, and of its
    // states only those that differ reach the device.
    device->ClearCalls();
    impl->GetWantedBlock().alphaWrite = 0;
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    std::vector<std::pair<uint64_t, uint64_t>> sent;
    for (const TGpuCall& c : device->Calls())
        if (c.name == "SetRenderState") sent.emplace_back(c.args[0], c.args[1]);
    EXPECT_EQ(sent, (std::vector<std::pair<uint64_t, uint64_t>>{{kRsSrcBlendAlpha, kBlendZero},
                                                                 {kRsDestBlendAlpha, kBlendOne}}));
    impl->EndDraw();
}

TEST_F(RendererImplTest, BlendTableSpecialCasesAndUnknownModes) {
    TR50Test::LogCapture log;
    ASSERT_TRUE(impl->BeginDraw());
    Wanted2d(*impl);
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 4, 4, 0xFFFFFFFFu);
    impl->GetWantedBlock().blendMode = 9;
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    EXPECT_TRUE(log.Contains("Unknown blendMode 9"));
    uint32_t v = 0;
    device->GetRenderState(kRsSrcBlendAlpha, v);
    EXPECT_EQ(v, uint32_t(kBlendOne));  // the states before the table stay
    impl->EndDraw();

    // Mode 6 on the named adapter draws ONE/ONE without separate alpha.
    device->SetAdapterDescription("ATI Radeon 9600 XT");
    TRendererImpl fresh;
    fresh.SetScreenSize(16, 16);
    ASSERT_TRUE(fresh.BeginDraw());
    Wanted2d(fresh);
    fresh.GetWantedBlock().blendMode = 6;
    fresh.DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    device->GetRenderState(kRsSeparateAlphaBlendEnable, v);
    EXPECT_EQ(v, 0u);
    device->GetRenderState(kRsSrcBlend, v);
    EXPECT_EQ(v, uint32_t(kBlendOne));
    device->GetRenderState(kRsDestBlend, v);
    EXPECT_EQ(v, uint32_t(kBlendOne));
    fresh.EndDraw();
}

TEST_F(RendererImplTest, FilterTwoSetsNoSamplerAndFullScreenClipSwitchesScissorOff) {
    ASSERT_TRUE(impl->BeginDraw());
    Wanted2d(*impl);
    impl->GetWantedBlock().filter = 2;
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 4, 4, 0xFFFFFFFFu);
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    for (const TGpuCall& c : device->Calls()) {
        if (c.name == "SetSamplerState") {
            EXPECT_NE(c.args[1], uint64_t(kSampMinFilter));
        }
    }
    impl->SetClipRect(TRect(0, 0, 8, 8));
    uint32_t v = 0;
    device->GetRenderState(kRsScissorTestEnable, v);
    EXPECT_EQ(v, 1u);
    impl->SetClipRect(TRect(0, 0, 16, 16));
    device->GetRenderState(kRsScissorTestEnable, v);
    EXPECT_EQ(v, 0u);
    impl->EndDraw();
}

TEST_F(RendererImplTest, LossAndResetBringDrawingBack) {
    TR50Test::LogCapture log;
    device->SimulateDeviceLost();
    EXPECT_FALSE(impl->BeginDraw());
    EXPECT_TRUE(log.Contains("TRenderer::BeginDraw: D3DERR_DEVICELOST on BeginScene"));
    EXPECT_FALSE(impl->IsDeviceReady());
    impl->OnDeviceEvent(4);
    ASSERT_EQ(device->Reset(16, 16), kResultOk);
    EXPECT_FALSE(impl->BeginDraw());  // not until the renderer hears of the reset
    impl->OnDeviceEvent(1);
    impl->OnDeviceEvent(0);
    EXPECT_TRUE(impl->IsDeviceReady());
    device->ClearCalls();
    ASSERT_TRUE(impl->BeginDraw());
    Wanted2d(*impl);
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 4, 4, 0xFFFFFFFFu);
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    impl->EndDraw();
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 1);
    // Every state is sent again after the reset.
    EXPECT_GT(device->CountCalls("SetRenderState"), 5);
}

TEST_F(RendererImplTest, FailedCallsAreLoggedWithTheirName) {
    TR50Test::LogCapture log;
    device->InjectFault("SetTransform", kD3dErrInvalidCall, 1);
    impl->SetWorldMatrix(TMat4());
    EXPECT_TRUE(log.Contains("DX Error: D3DERR_INVALIDCALL"));
    EXPECT_TRUE(log.Contains("File rendererimpl, Line "));
    device->InjectFault("DrawPrimitiveUP", kD3dErrOutOfVideoMemory, 1);
    ASSERT_TRUE(impl->BeginDraw());
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 4, 4, 0xFFFFFFFFu);
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    impl->EndDraw();
    EXPECT_TRUE(log.Contains("DrawVertices out of video memory"));
}

TEST_F(RendererImplTest, FillRectOutsideAFrameOpensAndClosesOne) {
    impl->FillRect(0, 0, 4, 4, TColor(1, 0, 0, 1), nullptr);
    EXPECT_EQ(device->CountCalls("BeginScene"), 1);
    EXPECT_EQ(device->CountCalls("EndScene"), 1);
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 1);
    impl->FillRect(3, 0, 3, 4, TColor(1, 0, 0, 1), nullptr);  // empty
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 1);
}

TEST_F(RendererImplTest, OptionsAndResourceQuery) {
    TR50Test::LogCapture log;
    EXPECT_EQ(impl->GetOption("gfxnull"), str("0"));
    EXPECT_EQ(impl->GetOption("width"), str(""));
    impl->SetOption("failure", "boom");
    EXPECT_TRUE(log.Contains("DirectX Failure: boom"));
    impl->StartResourceStats();
    EXPECT_TRUE(log.Contains("Error creating D3DQUERYTYPE_RESOURCEMANAGER query"));
    SetCurrentGpuDevice(nullptr);
    EXPECT_EQ(impl->GetOption("gfxnull"), str("1"));
    SetCurrentGpuDevice(device.get());
}

TEST_F(RendererImplTest, TransformsReadBackAsSet) {
    TMat4 m;
    m.Set(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5f);
    impl->SetProjectionMatrix(m);
    EXPECT_EQ(impl->GetProjectionMatrix(), m);
    impl->SetScreenSize(12, 10);
    impl->Set2dProjection(0, 1);
    EXPECT_EQ(impl->GetProjectionMatrix(), TMat4::MakeOrthoOffCenter(0.5f, 12.5f, 10.5f, 0.5f, 0, 1));
    // A viewport the device refuses leaves the previous one.
    impl->SetScreenSize(100, 50);
    EXPECT_EQ(impl->GetViewport(), TRect(0, 0, 12, 10));
}

}  // namespace
}  // namespace TR50
