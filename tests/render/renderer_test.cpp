// The renderer front end: the misuse table with its log lines, frames and
// the lock, effect passes, options, and on the GL device the clip and
// viewport stacks against pixels and a captured frame against an expected
// image.
#include <gtest/gtest.h>

#include <functional>

#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/render/animatedtexture.h"
#include "core/render/proxytexture.h"
#include "core/render/renderer.h"
#include "render/render_fixture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

using TR50Test::MakeQuad;
using TR50Test::Near;
using TR50Test::TestTexture;

using RendererTest = TR50Test::NullRendererFixture;

TEST_F(RendererTest, MisuseIsLoggedAndRefused) {
    struct Case {
        const char* name;
        std::function<bool(TRenderer&)> setup;  // false: skip the frame
        std::function<bool(TRenderer&)> call;   // the call's result (true for void calls)
        bool result;
        const char* line;  // nullptr: no log line
    } cases[] = {
        {"Begin2d outside a frame", [](TRenderer&) { return false; }, [](TRenderer& r) { return r.Begin2d(); },
         false, "ERROR: Calling Begin2d outside of a BeginDraw or BeginRenderTarget block!"},
        {"Begin3d outside a frame", [](TRenderer&) { return false; }, [](TRenderer& r) { return r.Begin3d(); },
         false, "ERROR: Calling Begin3d outside of a BeginDraw or BeginRenderTarget block!"},
        {"Begin2d twice", [](TRenderer& r) { return r.Begin2d(); }, [](TRenderer& r) { return r.Begin2d(); }, false,
         "Begin2d called when already in Begin2d state"},
        {"Begin3d in 2-D", [](TRenderer& r) { return r.Begin2d(); }, [](TRenderer& r) { return r.Begin3d(); }, false,
         "Begin3d called when already in Begin2d state"},
        {"Begin2d in 3-D", [](TRenderer& r) { return r.Begin3d(); }, [](TRenderer& r) { return r.Begin2d(); }, false,
         "Begin2d called when already in Begin3d state"},
        {"Begin3d twice", [](TRenderer& r) { return r.Begin3d(); }, [](TRenderer& r) { return r.Begin3d(); }, false,
         "Begin3d called when already in Begin3d state"},
        {"End2d outside 2-D", [](TRenderer&) { return true; },
         [](TRenderer& r) {
             r.End2d();
             return true;
         },
         true, "End2d called when not in Begin2d state"},
        {"End3d outside 3-D", [](TRenderer&) { return true; },
         [](TRenderer& r) {
             r.End3d();
             return true;
         },
         true, "End3d called when not in Begin3d state"},
        {"draw outside 2-D and 3-D", [](TRenderer&) { return true; },
         [](TRenderer& r) {
             TVertexColorTex q[4];
             MakeQuad(q, 0, 0, 1, 1, 0xFFFFFFFFu);
             r.DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
             return true;
         },
         true, "DrawVertices called when not in Begin2d or Begin3d state"},
        {"indexed draw outside 2-D and 3-D", [](TRenderer&) { return true; },
         [](TRenderer& r) {
             TVertexColorTex q[4];
             uint16_t idx[3] = {0, 1, 2};
             r.DrawIndexedVertices(kPrimTriangleList, TVertexSet(q, 4), idx, 3);
             return true;
         },
         true, "DrawIndexedVertices called when not in Begin2d or Begin3d state"},
        {"Begin2d in a frame", [](TRenderer&) { return true; }, [](TRenderer& r) { return r.Begin2d(); }, true,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TR50Test::LogCapture log;
        bool frame = renderer->BeginDraw();
        EXPECT_TRUE(frame);
        if (!frame)
            continue;
        if (!c.setup(*renderer)) renderer->EndDraw();
        bool open = renderer->IsDrawing();
        EXPECT_EQ(c.call(*renderer), c.result) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.name << ": " << log.Text();
        } else {
            EXPECT_EQ(log.LineCount(), 0) << c.name << ": " << log.Text();
        }
        if (renderer->IsIn2d()) renderer->End2d();
        if (renderer->IsIn3d()) renderer->End3d();
        if (open) renderer->EndDraw();
        EXPECT_FALSE(renderer->IsDrawing());
    }
}

TEST_F(RendererTest, EndingAfterTheFrameStillLeaves2d) {
    TR50Test::LogCapture log;
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin2d());
    renderer->EndDraw();
    renderer->End2d();
    EXPECT_TRUE(log.Contains("ERROR: Calling End2d after EndDraw or EndRenderTarget!"));
    EXPECT_FALSE(renderer->IsIn2d());
}

TEST_F(RendererTest, EndDrawWithoutAFrameOnlyFlushes) {
    renderer->EndDraw();
    renderer->EndRenderTarget();
    EXPECT_EQ(device->CountCalls("EndScene"), 0);
    EXPECT_EQ(renderer->GetLock().GetHoldsOfCallingThread(), 0);
    // A frame holds the lock until its end.
    ASSERT_TRUE(renderer->BeginDraw());
    EXPECT_EQ(renderer->GetLock().GetHoldsOfCallingThread(), 1);
    renderer->EndDraw();
    renderer->EndDraw();
    EXPECT_EQ(renderer->GetLock().GetHoldsOfCallingThread(), 0);
    EXPECT_EQ(device->CountCalls("EndScene"), 1);
    // A frame inside a frame is refused and the lock stays balanced.
    ASSERT_TRUE(renderer->BeginDraw());
    EXPECT_FALSE(renderer->BeginDraw());
    EXPECT_TRUE(renderer->IsDrawing());
    renderer->EndDraw();
    EXPECT_EQ(renderer->GetLock().GetHoldsOfCallingThread(), 0);
    // A failed frame leaves the lock free.
    device->SimulateDeviceLost();
    EXPECT_FALSE(renderer->BeginDraw());
    EXPECT_EQ(renderer->GetLock().GetHoldsOfCallingThread(), 0);
}

TEST_F(RendererTest, RenderTargetPassesAreRefusedInsideAFrame) {
    TR50Test::LogCapture log;
    auto target = std::make_shared<TestTexture>(*device, 4, 4, true);
    ASSERT_TRUE(renderer->BeginDraw());
    EXPECT_FALSE(renderer->BeginRenderTarget(target));
    EXPECT_EQ(log.LineCount(), 0);
    renderer->EndDraw();
    ASSERT_TRUE(renderer->BeginRenderTarget(target));
    EXPECT_FALSE(renderer->IsOnScreen());
    EXPECT_EQ(renderer->GetViewport(), TRect(0, 0, 4, 4));
    renderer->EndRenderTarget();
    EXPECT_TRUE(renderer->IsOnScreen());
    EXPECT_EQ(renderer->GetViewport(), TRect(0, 0, 16, 16));
}

TEST_F(RendererTest, EveryPassOfAnEffectDrawsAndSetEffectIsIgnoredIn2d) {
    auto first = std::make_shared<TEffect>();
    auto second = std::make_shared<TEffect>();
    second->SetBlendMode(2);
    first->SetNext(second);
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin3d());
    renderer->SetEffect(first);
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 1, 1, 0xFFFFFFFFu);
    device->ClearCalls();
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    renderer->End3d();
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 2);
    ASSERT_TRUE(renderer->Begin2d());
    EXPECT_EQ(renderer->GetEffect(), renderer->Get2dEffect());
    renderer->SetEffect(first);
    EXPECT_EQ(renderer->GetEffect(), renderer->Get2dEffect());
    // Two quads of the 2-D effect become one draw at the end of the frame.
    device->ClearCalls();
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    renderer->End2d();
    renderer->EndDraw();
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 1);
}

TEST_F(RendererTest, StacksKeepTheirLastEntryAndOptionsReachTheirTargets) {
    EXPECT_EQ(renderer->GetClipRect(), TRect());
    renderer->PopClipRect();
    renderer->SetClipRect(TRect(1, 2, 3, 4));
    renderer->PopClipRect();
    EXPECT_EQ(renderer->GetClipRect(), TRect(1, 2, 3, 4));
    renderer->PushClipRect(TRect(0, 0, 5, 5));
    renderer->PopClipRect();
    EXPECT_EQ(renderer->GetClipRect(), TRect(1, 2, 3, 4));
    renderer->SetViewport(TRect(0, 0, 16, 16));
    renderer->PopViewport();
    EXPECT_EQ(renderer->GetViewport(), TRect(0, 0, 16, 16));
    renderer->PushViewport(TRect(2, 2, 10, 10));
    EXPECT_EQ(renderer->GetViewport(), TRect(2, 2, 10, 10));
    renderer->PopViewport();
    EXPECT_EQ(renderer->GetViewport(), TRect(0, 0, 16, 16));

    TR50Test::LogCapture log;
    renderer->SetOption("width", "12");
    EXPECT_EQ(renderer->State().screenWidth, 12);
    renderer->SetOption("failure", "x");  // passed on: the back end logs it
    EXPECT_TRUE(log.Contains("DirectX Failure: x"));
    renderer->SetOption("fps", "0");
    EXPECT_FALSE(renderer->State().statisticsLogging);
    EXPECT_FALSE(renderer->ToggleDebugOverlay());
    EXPECT_TRUE(renderer->ToggleDebugOverlay());
    EXPECT_EQ(renderer->GetAmbientColor().a, -1.0f);
}

TEST_F(RendererTest, FillRectOutsideTheScreenDrawsNothing) {
    renderer->FillRect(TRect(20, 0, 30, 5), TColor(1, 0, 0, 1));
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 0);
    renderer->FillRect(TRect(2, 2, 5, 5), TColor(1, 0, 0, 1));
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 1);
}

// --- Pixels on the GL device ---

class RendererGlTest : public TR50Test::GpuDeviceFixture {
protected:
    void SetUp() override {
        GpuDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        SetCurrentGpuDevice(device.get());
        renderer = TRenderer::Instance();
        renderer->SetOption("initcache", "1");
        renderer->SetOption("width", std::to_string(kBackWidth).c_str());
        renderer->SetOption("height", std::to_string(kBackHeight).c_str());
        renderer->Impl().SetScreenSize(int(kBackWidth), int(kBackHeight));
        renderer->PushViewport(renderer->GetViewport());
    }
    void TearDown() override {
        TRenderer::Destroy();
        SetCurrentGpuDevice(nullptr);
        GpuDeviceFixture::TearDown();
    }
    std::vector<uint32_t> Back() {
        std::shared_ptr<TGpuSurface> back;
        device->GetBackBuffer(back);
        return Read(back);
    }
    TRenderer* renderer = nullptr;
};

TEST_F(RendererGlTest, ClipAndViewportStacksLimitTheirPixels) {
    ASSERT_TRUE(renderer->BeginDraw());
    renderer->Impl().ClearTarget(0xFF000000u);
    ASSERT_TRUE(renderer->Begin2d());
    renderer->SetClipRect(TRect(0, 0, 8, 6));
    renderer->PushViewport(TRect(2, 1, 8, 6));   // origin moves to (2, 1)
    renderer->PushClipRect(TRect(0, 0, 5, 3));   // clip in target pixels
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 10, 10, 0xFFFFFFFFu);     // viewport coordinates
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    renderer->PopClipRect();
    renderer->PopViewport();
    MakeQuad(q, 0, 5, 1, 6, 0xFF0000FFu);       // back at the origin
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    renderer->End2d();
    renderer->EndDraw();
    std::vector<uint32_t> px = Back();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t want = 0xFF000000u;
            if (x >= 2 && x < 5 && y >= 1 && y < 3) want = 0xFFFFFFFFu;
            if (x == 0 && y == 5) want = 0xFF0000FFu;
            EXPECT_EQ(px[size_t(y) * 8 + x], want) << x << "," << y;
        }
}

TEST_F(RendererGlTest, FillRectIntoARenderTargetTextureDrawsThere) {
    auto target = std::make_shared<TestTexture>(*device, 4, 4, true);
    // Colour and alpha writing as the last 2-D draw leaves them.
    renderer->Impl().SetColorWrite(1);
    renderer->Impl().SetAlphaWrite(1);
    renderer->FillRect(TRect(0, 0, 4, 4), TColor(0, 0, 0, 1), target);
    renderer->FillRect(TRect(1, 1, 3, 3), TColor(1, 0, 0, 1), target);
    EXPECT_TRUE(renderer->IsOnScreen());
    EXPECT_FALSE(renderer->IsDrawing());
    EXPECT_EQ(renderer->GetViewport(), TRect(0, 0, int(kBackWidth), int(kBackHeight)));
    std::shared_ptr<TGpuSurface> s;
    target->GetDeviceTexture()->GetSurfaceLevel(0, s);
    std::vector<uint32_t> px = Read(s);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(px[size_t(y) * 4 + x], inside ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
        }
}

// A texture whose pixels live in memory only.
class SlowTexture : public TestTexture {
public:
    using TestTexture::TestTexture;
    bool IsSlow() const override { return true; }
};

TEST_F(RendererTest, SlowTexturesBindNoTexture) {
    auto slow = std::make_shared<SlowTexture>(*device, 2, 2, false);
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin2d());
    renderer->Get2dEffect()->SetTexture(slow);
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 1, 1, 0xFFFFFFFFu);
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    renderer->End2d();
    renderer->EndDraw();
    EXPECT_EQ(renderer->Impl().GetWantedTexture(), nullptr);
    for (const TGpuCall& c : device->Calls()) {
        if (c.name == "SetTexture") {
            EXPECT_EQ(c.args[1], 0u);
        }
    }
    renderer->Get2dEffect()->SetTexture(nullptr);
}

// An animation whose current frame is set by hand.
class FrameAnimation : public TAnimatedTexture {
public:
    TTexturePtr frame;
    int GetWidth() const override { return 1; }
    int GetHeight() const override { return 1; }
    str GetName() const override { return "anim"; }
    bool DoLoad() override { return true; }
    int GetFrameCount() const override { return 1; }
    void SetCurrentFrame(int) override {}
    TRect GetFrameRect(int) const override { return TRect(0, 0, 1, 1); }
    TTexturePtr GetCurrentFrameTexture() const override { return frame; }
    void EnsureLoaded() override {}
    void AttachProxyFrames() override {}
};

TEST_F(RendererTest, AnimatedTexturesBindTheirCurrentProxyFrame) {
    auto pageA = std::make_shared<TestTexture>(*device, 4, 4, false);
    auto pageB = std::make_shared<TestTexture>(*device, 4, 4, false);
    TTexturePtr onA = TProxyTexture::Create("a", TRect(0, 0, 2, 2), pageA, false);
    TTexturePtr onB = TProxyTexture::Create("b", TRect(0, 0, 2, 2), pageB, false);
    auto anim = std::make_shared<FrameAnimation>();
    anim->SetLoadState(TAsset::kLoaded);
    // Each step draws the same animation; its frame changes in between.
    const struct {
        TTexturePtr frame, wanted, bound;
    } steps[] = {
        {onA, onA, pageA},
        {onB, onB, pageB},           // the frame moved to another page
        {pageA, nullptr, nullptr},   // a frame that is no proxy binds nothing
        {nullptr, nullptr, nullptr}, // and so does no frame
        {onA, onA, pageA},
    };
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin2d());
    renderer->Get2dEffect()->SetTexture(anim);
    for (const auto& step : steps) {
        anim->frame = step.frame;
        TVertexColorTex q[4];
        MakeQuad(q, 0, 0, 1, 1, 0xFFFFFFFFu);
        renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
        EXPECT_EQ(renderer->Impl().GetWantedTexture(), step.wanted);
        EXPECT_EQ(renderer->State().deviceTexture, step.bound);
    }
    renderer->End2d();
    renderer->EndDraw();
    renderer->Get2dEffect()->SetTexture(nullptr);
}

TEST_F(RendererGlTest, CapturedFrameMatchesTheDrawnImage) {
    auto capture = std::make_shared<TestTexture>(*device, int(kBackWidth), int(kBackHeight), false);
    renderer->SetCaptureTexture(std::make_shared<TestTexture>(*device, 3, 3, false));
    EXPECT_FALSE(renderer->GetCaptureTexture());  // wrong size: refused
    renderer->SetCaptureTexture(capture);
    ASSERT_TRUE(renderer->BeginDraw());
    renderer->Impl().ClearTarget(0xFF102030u);
    ASSERT_TRUE(renderer->Begin2d());
    renderer->FillRect(TRect(1, 1, 4, 3), TColor(1, 0.5f, 0, 1));
    TVertexColorTex q[4];
    MakeQuad(q, 5, 2, 7, 6, 0x80FFFFFFu);  // half white over the background
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    renderer->End2d();
    renderer->EndDraw();
    EXPECT_FALSE(renderer->GetCaptureTexture());  // the request is served once

    // The expected image, with a tolerance of 2 per channel.
    std::vector<uint32_t> expected(size_t(kBackWidth) * kBackHeight, 0xFF102030u);
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 4; ++x) expected[size_t(y) * kBackWidth + x] = 0xFFFF7F00u;
    for (int y = 2; y < 6; ++y)
        for (int x = 5; x < 7; ++x) {
            // Colour: half and half; alpha: 0.5 * 0.5 + 1 * 0.5.
            expected[size_t(y) * kBackWidth + x] = 0xBF888F97u;
        }
    uint32_t* pixels = nullptr;
    int pitch = 0;
    ASSERT_TRUE(capture->Lock(pixels, pitch, kLockReadOnlyMode));
    for (uint32_t y = 0; y < kBackHeight; ++y)
        for (uint32_t x = 0; x < kBackWidth; ++x)
            EXPECT_TRUE(Near(pixels[y * pitch + x] | 0xFF000000u, expected[y * kBackWidth + x] | 0xFF000000u, 2))
                << x << "," << y << std::hex << " got " << pixels[y * pitch + x];
    capture->Unlock();
}

// A thread that waits for a background load while it holds the renderer
// lock (a draw of a picture still loading) gives the lock up meanwhile: the
// loader thread takes it to create the texture. Without that the two waited
// for each other for ever; the loader's wait here gives up after 2 s instead.
TEST(RendererLoaderLock, WaitingForALoadInsideAFrameLetsTheLoaderTakeTheLock)
{
    ASSERT_EQ(TAssetManager::Instance(), nullptr);
    auto manager = std::make_unique<TAssetManager>();
    manager->ResetLoader();
    TRenderer* renderer = TRenderer::Instance();
    TMutex& lock = renderer->GetLock();

    struct LockingAsset : TAsset {
        TMutex* rendererLock = nullptr;
        std::atomic<bool> gotLock{false};
        bool DoLoad() override
        {
            if (rendererLock->Lock(2000)) {
                gotLock = true;
                rendererLock->Unlock();
            }
            return true;
        }
    };
    auto asset = std::make_shared<LockingAsset>();
    asset->rendererLock = &lock;
    lock.Lock();
    asset->LoadNow();
    EXPECT_TRUE(asset->gotLock.load());
    EXPECT_EQ(lock.GetHoldsOfCallingThread(), 1);
    lock.Unlock();

    TRenderer::Destroy();
    manager.reset();
}

}  // namespace
}  // namespace TR50
