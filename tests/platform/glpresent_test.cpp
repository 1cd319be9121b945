// The GL device's back buffer in a window of another size, on an X server
// of its own (Xvfb), where a window really takes the size it is given: the
// window shows the back buffer centred with black around it where it is
// larger, scaled down with its shape kept where it is smaller; the back
// buffer itself reads back whole and unmoved either way.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/gpufixture.h"
#include "support/xdesktop.h"

namespace TR50 {
namespace {

using TR50Test::Near;
using TR50Test::RhwVertex;

constexpr int kBackWidth = 16, kBackHeight = 12;
constexpr uint32_t kLeft = 0xFFFF0000u, kRight = 0xFF00FF00u;

// The back buffer drawn: its left half red, its right half green.
void DrawHalves(TGpuDevice& device) {
    ASSERT_EQ(device.BeginScene(), kResultOk);
    device.Clear(kClearTarget, 0xFF000000u, 1, 0);
    device.SetRenderState(kRsZEnable, 0);
    device.SetRenderState(kRsCullMode, kCullNone);
    device.SetRenderState(kRsLighting, 0);
    device.SetRenderState(kRsAlphaBlendEnable, 0);
    device.SetFVF(kFvfXyzRhwDiffuseTex1);
    const float mid = kBackWidth / 2 - 0.5f, right = kBackWidth - 0.5f, bottom = kBackHeight - 0.5f;
    for (const auto& [l, r, colour] : {std::tuple{-0.5f, mid, kLeft}, std::tuple{mid, right, kRight}}) {
        RhwVertex v[4] = {{l, -0.5f, 0, 1, colour, 0, 0},
                          {r, -0.5f, 0, 1, colour, 0, 0},
                          {r, bottom, 0, 1, colour, 0, 0},
                          {l, bottom, 0, 1, colour, 0, 0}};
        EXPECT_EQ(device.DrawPrimitiveUP(kPrimTriangleFan, 2, v, sizeof v[0]), kResultOk);
    }
    ASSERT_EQ(device.EndScene(), kResultOk);
}

TEST(GlPresentOnX, TheWindowShowsTheBackBufferFittedAndItReadsBackWhole) {
    if (!TR50Test::XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    TR50Test::XDesktop desktop(320, 240);
    ASSERT_FALSE(desktop.Name().empty()) << "Xvfb did not start";
    {
        TR50Test::OnDesktop here(desktop);
        std::unique_ptr<TDisplay> display = CreateSdlDisplay();
        ASSERT_TRUE(display->CreateWindow(TWindowDesc{"present", "present", kBackWidth, kBackHeight}));
        TDeviceSettings settings;
        settings.backBufferWidth = kBackWidth;
        settings.backBufferHeight = kBackHeight;
        settings.windowed = true;
        settings.presentationInterval = kPresentIntervalImmediate;
        ASSERT_TRUE(display->ApplyDevice(settings));
        std::unique_ptr<TGpuDevice> device = CreateGlDevice(display.get(), kBackWidth, kBackHeight);
        ASSERT_TRUE(device != nullptr);
        std::shared_ptr<TGpuSurface> back;
        ASSERT_EQ(device->GetBackBuffer(back), kResultOk);
        SDL_Window* window = SDL_GetWindowFromID(Uint32(display->GetWindowHandle()));
        ASSERT_NE(window, nullptr);

        // Where a window pixel shows the back buffer (its colour there) or
        // black around it.
        struct Point {
            int x, y;
            uint32_t want;
        };
        const struct {
            const char* what;
            int width, height;
            std::vector<Point> points;
        } windows[] = {
            // 16 x 12 centred in 32 x 24: at 8, 6.
            {"larger",
             32,
             24,
             {{0, 0, 0xFF000000u}, {7, 12, 0xFF000000u}, {12, 5, 0xFF000000u}, {24, 12, 0xFF000000u},
              {12, 18, 0xFF000000u}, {31, 23, 0xFF000000u}, {8, 6, kLeft}, {15, 17, kLeft}, {16, 6, kRight},
              {23, 17, kRight}}},
            // Half size: 8 x 6, the whole window; each window pixel takes
            // two columns of one colour.
            {"smaller", 8, 6, {{0, 0, kLeft}, {3, 5, kLeft}, {4, 0, kRight}, {7, 5, kRight}}},
            // 8 x 6 in 8 x 12: black bars of 3 rows above and below.
            {"smaller, taller", 8, 12, {{0, 1, 0xFF000000u}, {7, 10, 0xFF000000u}, {0, 3, kLeft}, {7, 8, kRight}}},
        };
        for (const auto& w : windows) {
            SCOPED_TRACE(w.what);
            SDL_SetWindowSize(window, w.width, w.height);
            EXPECT_TRUE(TR50Test::WaitUntil(
                [&] {
                    std::vector<TWinMessage> drop;
                    display->PumpEvents(drop);
                    int cw = 0, ch = 0;
                    display->GetClientSize(cw, ch);
                    return cw == w.width && ch == w.height;
                },
                90));
            // One frame shown at the new size, then the one that is read.
            DrawHalves(*device);
            device->ResolveBackBuffer();
            display->Present();
            DrawHalves(*device);
            device->ResolveBackBuffer();
            std::vector<uint32_t> pixels;
            int width = 0, height = 0;
            const bool readBack = display->ReadBackBuffer(pixels, width, height);
            EXPECT_TRUE(readBack);
            if (!readBack)
                continue;
            EXPECT_EQ(width, w.width);
            if (width != w.width)
                continue;
            EXPECT_EQ(height, w.height);
            if (height != w.height)
                continue;
            for (const Point& p : w.points)
                EXPECT_TRUE(Near(pixels[size_t(p.y) * width + p.x] | 0xFF000000u, p.want))
                    << std::hex << pixels[size_t(p.y) * width + p.x] << " at " << std::dec << p.x << "," << p.y;

            // The back buffer as drawn, at its own size.
            std::shared_ptr<TGpuSurface> copy;
            const auto made =
                device->CreateOffscreenPlainSurface(kBackWidth, kBackHeight, kFmtA8R8G8B8, kPoolSystemMem, copy);
            EXPECT_EQ(made, kResultOk);
            if (made != kResultOk)
                continue;
            EXPECT_EQ(device->GetRenderTargetData(back, copy), kResultOk);
            const uint32_t* read = reinterpret_cast<const uint32_t*>(copy->bytes.data());
            for (int y = 0; y < kBackHeight; ++y)
                for (int x = 0; x < kBackWidth; ++x)
                    EXPECT_EQ(read[y * kBackWidth + x], x < kBackWidth / 2 ? kLeft : kRight) << x << "," << y;
        }
        device.reset();
    }
    EXPECT_TRUE(desktop.Stop()) << "Xvfb did not end on SIGTERM";
    EXPECT_EQ(desktop.LeftBehind(), "");
}

}  // namespace
}  // namespace TR50
