// The window system through the real renderer: the window renderer and the
// rasteriser's screen come and go with the renderer, the rasteriser
// calibrates on llvmpipe so that runs light exactly their pixels, and text
// drawn into a texture keeps the texture's alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/render/renderer.h"
#include "core/window/windowrendererbinding.h"
#include "core/window/glyphraster.h"
#include "core/window/markuptext.h"
#include "core/window/vecfontwriter.h"
#include "core/window/windowrenderer.h"
#include "render/readable_texture.h"
#include "support/synthfont.h"

using namespace TR50;
using TR50Test::ReadableTexture;

namespace {

class TextBindingTest : public TR50Test::GpuDeviceFixture {
protected:
    void SetUp() override {
        GpuDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        SetCurrentGpuDevice(device.get());
        TTexture::SetFactory(TR50Test::ReadableTextureFactory());
        renderer = TRenderer::Instance();
        renderer->Impl().SetScreenSize(int(kBackWidth), int(kBackHeight));
        renderer->SetOption("initcache", "1");
        // The rasteriser lives until destroyed, calibrated on the device of
        // its first use, which may be another test's: this one's is made here.
        TCvMiniVecDraw::Destroy();
    }
    void TearDown() override {
        TCvMiniVecDraw::Destroy();
        TRenderer::Destroy();
        TTexture::SetFactory(TTextureFactory{});
        SetCurrentGpuDevice(nullptr);
        GpuDeviceFixture::TearDown();
    }

    // Draws a filled box of w × h pixels at (x, y) in white through the
    // renderer into a cleared render target and reads the target back.
    std::vector<uint32_t> DrawBox(TCvMiniVecDraw& raster, int targetW, int targetH, float x, float y, int w, int h) {
        auto target = std::make_shared<ReadableTexture>(*device, targetW, targetH, true);
        EXPECT_TRUE(renderer->BeginRenderTarget(target));
        renderer->Impl().ClearTarget(0xFF000000u);
        EXPECT_TRUE(renderer->Begin2d());
        TVecOutlineBuilder b;
        b.Fill0(1).Rect(0, 0, float(w), float(h));
        std::vector<uint8_t> stream = b.End();
        raster.Begin(x, y, nullptr);
        raster.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), 1.0f);
        raster.SetScale(4, 4);
        raster.DrawShape(stream.data(), 0, 0);
        raster.End();
        renderer->End2d();
        renderer->EndRenderTarget();
        uint32_t* bits = nullptr;
        int pitch = 0;
        EXPECT_TRUE(target->Lock(bits, pitch, kLockReadOnlyMode));
        std::vector<uint32_t> out(bits, bits + size_t(targetW) * size_t(targetH));
        target->Unlock();
        return out;
    }

    TRenderer* renderer = nullptr;
};

}  // namespace

TEST_F(TextBindingTest, WindowRendererAndGlyphScreenLiveWithTheRenderer) {
    TWindowRenderer* windows = GetWindowRenderer();
    ASSERT_NE(windows, nullptr);
    windows->PushViewport(TRect(1, 1, 5, 4));
    EXPECT_EQ(renderer->GetViewport(), TRect(1, 1, 5, 4));
    windows->PopViewport();
    windows->PushClipRect(TRect(0, 0, 3, 3));
    EXPECT_EQ(renderer->GetClipRect(), TRect(0, 0, 3, 3));
    windows->PopClipRect();

    // The rasteriser made now takes the renderer's screen and calibrates;
    // once the renderer is gone it draws nowhere (and touches nothing of it).
    TCvMiniVecDraw& raster = TCvMiniVecDraw::Get();
    TRenderer::Destroy();
    renderer = nullptr;
    EXPECT_EQ(GetWindowRenderer(), nullptr);
    TVecOutlineBuilder b;
    b.Fill0(1).Rect(0, 0, 2, 2);
    std::vector<uint8_t> box = b.End();
    raster.Begin(1, 1, nullptr);
    raster.SetScale(4, 4);
    raster.DrawShape(box.data(), 0, 0);
    raster.End();
    raster.Calibrate();

    // A window renderer someone else installed stays when the renderer goes.
    struct Other : TWindowRenderer {
        bool BeginDraw() override { return false; }
        void EndDraw() override {}
        void ClearDepth(float) override {}
        TRect GetClipRect() override { return TRect(); }
        void PushClipRect(const TRect&) override {}
        void PopClipRect() override {}
        TRect GetViewport() override { return TRect(); }
        void PushViewport(const TRect&) override {}
        void PopViewport() override {}
        void FillRect(const TRect&, const TColor&) override {}
    } other;
    TRenderer::Instance();
    TWindowRenderer* previous = SetWindowRenderer(&other);
    EXPECT_NE(previous, nullptr);
    TRenderer::Destroy();
    EXPECT_EQ(GetWindowRenderer(), &other);
    SetWindowRenderer(nullptr);
}

TEST_F(TextBindingTest, AfterCalibrationRunsLightExactlyTheirPixels) {
    TCvMiniVecDraw& raster = TCvMiniVecDraw::Get();
    // Calibration found offsets of its own on this device.
    EXPECT_FALSE(raster.GetCalibrationStartX() == 0.25f && raster.GetCalibrationEndX() == 0.25f);
    struct Case {
        float x, y;
        int w, h;
    };
    const Case cases[] = {{3, 2, 1, 1}, {0, 0, 1, 1}, {5, 4, 2, 1}, {1, 1, 6, 3}, {7, 5, 1, 1}};
    constexpr int kW = 12, kH = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        std::vector<uint32_t> pixels = DrawBox(raster, kW, kH, c.x, c.y, c.w, c.h);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool inside = x >= int(c.x) && x < int(c.x) + c.w && y >= int(c.y) && y < int(c.y) + c.h;
                uint32_t p = pixels[size_t(y * kW + x)] & 0x00FFFFFFu;
                EXPECT_EQ(p, inside ? 0x00FFFFFFu : 0u) << "pixel " << x << "," << y;
            }
    }
}

// Text must light its glyphs whatever became of the calibration: before it
// runs (or when its target cannot be made) the starting offsets are used,
// and when no candidate lights the fallback ones; both have to suit this
// device as well as the calibrated ones do.
TEST_F(TextBindingTest, TextLightsItsPixelsWithoutAndAfterAFailedCalibration) {
    struct Case {
        const char* what;
        const char* failingCall;  // nullptr: the calibration works
    } cases[] = {
        {"calibrated", nullptr},
        {"the calibration target cannot be made", "CreateTexture"},
        {"no candidate lights", "DrawPrimitiveUP"},
    };
    for (const Case& c : cases) {
        TCvMiniVecDraw::Destroy();
        if (c.failingCall) device->InjectFault(c.failingCall, kD3dErrInvalidCall, -1);
        TCvMiniVecDraw& raster = TCvMiniVecDraw::Get();
        device->ClearFaults();
        SCOPED_TRACE(testing::Message() << c.what << ": offsets " << raster.GetCalibrationStartX() << ", "
                                        << raster.GetCalibrationEndX() << ", " << raster.GetCalibrationY());
        constexpr int kW = 12, kH = 8;
        for (const auto& box : {std::array<int, 4>{3, 2, 1, 1}, std::array<int, 4>{1, 1, 6, 3}}) {
            std::vector<uint32_t> pixels = DrawBox(raster, kW, kH, float(box[0]), float(box[1]), box[2], box[3]);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    bool inside = x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3];
                    EXPECT_EQ(pixels[size_t(y * kW + x)] & 0x00FFFFFFu, inside ? 0x00FFFFFFu : 0u)
                        << "pixel " << x << "," << y;
                }
        }
    }
}

TEST_F(TextBindingTest, TextDrawnIntoATextureKeepsItsAlpha) {
    auto texture = std::make_shared<ReadableTexture>(*device, 8, 4, false, 0x40102030u);
    TCvMiniVecDraw& raster = TCvMiniVecDraw::Get();
    TVecOutlineBuilder b;
    b.Fill0(1).Rect(0, 0, 2, 1);
    std::vector<uint8_t> stream = b.End();
    std::shared_ptr<TGlyphTarget> target = MakeGlyphTarget(texture);
    raster.Begin(3, 2, target);
    raster.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), 0.5f);
    raster.SetScale(4, 4);
    raster.DrawShape(stream.data(), 0, 0);
    raster.End();

    uint32_t* bits = nullptr;
    int pitch = 0;
    ASSERT_TRUE(texture->Lock(bits, pitch, kLockReadOnlyMode));
    // Half-transparent white over (0x10, 0x20, 0x30): alpha 127, integer blend.
    auto blend = [](uint32_t d) { return (255 * 127 + d * 128) / 255; };
    const uint32_t lit = 0x40000000u | blend(0x10) << 16 | blend(0x20) << 8 | blend(0x30);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            bool inside = y == 2 && (x == 3 || x == 4);
            EXPECT_EQ(bits[y * pitch + x], inside ? lit : 0x40102030u) << x << "," << y;
        }
    texture->Unlock();
    EXPECT_EQ(MakeGlyphTarget(nullptr), nullptr);
}

namespace {

struct LitBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};

LitBox Lit(const std::vector<uint32_t>& pixels, int w) {
    LitBox b;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if ((pixels[i] & 0x00FFFFFFu) == 0) continue;
        int x = int(i) % w, y = int(i) / w;
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x);
        b.bottom = std::max(b.bottom, y);
        ++b.count;
    }
    return b;
}

}  // namespace

TEST_F(TextBindingTest, MarkupTextOnTheRendererFollowsTheViewport) {
    static bool installed = false;
    if (!installed) TR50Test::InstallFont("bindingsynth", TR50Test::SynthFontBytes());
    installed = true;
    auto text = TTextGraphic::Create("a", 40, 30, 0, "bindingsynth", 20, TColor(1, 1, 1, 1));
    TCvMiniVecDraw::Get();
    constexpr int kW = 48, kH = 32;
    auto draw = [&](const TRect* viewport) {
        auto target = std::make_shared<ReadableTexture>(*device, kW, kH, true);
        EXPECT_TRUE(renderer->BeginRenderTarget(target));
        renderer->Impl().ClearTarget(0xFF000000u);
        if (viewport) renderer->PushViewport(*viewport);
        EXPECT_TRUE(renderer->Begin2d());
        text->Draw(TVec2(0, 0), -1, 1.0f, 1.0f);
        renderer->End2d();
        if (viewport) renderer->PopViewport();
        renderer->EndRenderTarget();
        uint32_t* bits = nullptr;
        int pitch = 0;
        EXPECT_TRUE(target->Lock(bits, pitch, kLockReadOnlyMode));
        std::vector<uint32_t> out(bits, bits + kW * kH);
        target->Unlock();
        return Lit(out, kW);
    };
    LitBox plain = draw(nullptr);
    TRect moved(10, 5, kW, kH);
    LitBox shifted = draw(&moved);
    // The box glyph: 8 pixels wide (partly covered at both sides), 12 rows.
    ASSERT_GT(plain.count, 0);
    EXPECT_EQ(plain.bottom - plain.top, 11);
    EXPECT_EQ(shifted.left - plain.left, 10);
    EXPECT_EQ(shifted.top - plain.top, 5);
    EXPECT_EQ(shifted.count, plain.count);
}
