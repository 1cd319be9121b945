// The screen after the engine's real start-up on SDL's offscreen driver with
// a GL context: the game's first frame can draw on the whole 1024 x 768
// screen, although the glyph calibration drew into a smaller render target
// during start-up, and text anywhere on the screen shows; a change of the
// display mode (a device reset) leaves 2-D frames drawing where they drew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/application.h"
#include "core/engine/enginemain.h"
#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"
#include "core/render/surfacetexture.h"
#include "core/window/markuptext.h"
#include "platform/framework.h"
#include "support/enginerun.h"

using namespace TR50;

namespace {

struct Frame {
    bool drawn = false;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
};
Frame* g_frame = nullptr;

void Render() {
    TRenderer* renderer = TRenderer::Get();
    if (renderer && renderer->BeginDraw()) {
        if (renderer->Begin2d()) {
            // The whole screen white, then a black box with white text in
            // it: a viewport left at the calibration's 800 x 512 would keep
            // the right and the bottom black and the text away.
            renderer->FillRect(TRect(0, 0, 1024, 768), TColor(1, 1, 1, 1));
            renderer->FillRect(TRect(560, 680, 760, 760), TColor(0, 0, 0, 1));
            auto text = TTextGraphic::Create("Tilly", 200, 80, 0, "", 40, TColor(1, 1, 1, 1));
            text->Draw(TVec2(600, 700), -1, 1.0f, 1.0f);
            renderer->End2d();
        }
        renderer->EndDraw();
        g_frame->drawn = TFramework::Get().ReadBackBuffer(g_frame->pixels, g_frame->width, g_frame->height);
    }
    TFramework::Get().PostQuit(0);
}
void Shutdown() {}

}  // namespace

TEST(StartupScreen, FirstFrameDrawsOnTheWholeScreenAndShowsTextAnywhere) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    Frame frame;
    int code = 0;
    {
        TR50Test::EngineRun run("startupscreen", CreateSdlDisplay());
        g_frame = &frame;
        code = EngineMain(nullptr, nullptr, "--multiple", 1, TR50Test::OpenDisplayAtInit, TR50Test::AcceptEvent, Render,
                          TR50Test::IgnoreStep, Shutdown, false);
        g_frame = nullptr;
    }

    if (!frame.drawn) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    ASSERT_EQ(frame.width, 1024);
    ASSERT_EQ(frame.height, 768);
    auto at = [&](int x, int y) { return frame.pixels[size_t(y) * 1024 + size_t(x)] & 0x00FFFFFFu; };
    // Everything but the black box is white, up to the last row and column.
    size_t white = 0, boxLit = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            bool inBox = x >= 560 && x < 760 && y >= 680 && y < 760;
            if (!inBox) white += at(x, y) == 0x00FFFFFFu ? 1 : 0;
            else boxLit += at(x, y) != 0 ? 1 : 0;
        }
    EXPECT_EQ(white, size_t(1024 * 768 - 200 * 80));
    // The text inside the box: a 40-point word lights hundreds of pixels.
    EXPECT_GT(boxLit, 400u);
}

namespace {

constexpr uint32_t kQuadColour = 0xFF2080C0u;

// The frames of a 2-D screen around a change of the display mode: each
// clears the screen and draws a textured quad over 32..95 x 16..47; the
// game's step before the second makes the change. Each frame's picture is
// kept.
struct ModeChangeRun {
    TTexturePtr texture;
    std::vector<Frame> frames;
    bool changed = false;
};
ModeChangeRun* g_run = nullptr;

void ChangeTheModeAfterTheFirstFrame(float) {
    if (g_run->frames.size() == 1 && !g_run->changed) {
        TPlatform::Get()->SetDisplayMode(1024, 768, false, false, 0);
        g_run->changed = true;
    }
}

void RenderAroundAModeChange() {
    ModeChangeRun& run = *g_run;
    TRenderer* renderer = TRenderer::Get();
    Frame frame;
    if (!run.texture) {
        run.texture = TSurfaceTexture::CreateBlank(64, 32, true, 4, false, true);
        uint32_t* pixels = nullptr;
        int pitch = 0;
        if (run.texture && run.texture->Lock(pixels, pitch, kLockWriteOnly)) {
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) pixels[y * pitch + x] = kQuadColour;
            run.texture->Unlock();
        } else {
            run.texture.reset();
        }
    }
    if (run.texture && renderer && renderer->BeginDraw()) {
        renderer->Impl().ClearTarget(0xFF000000u);
        if (renderer->Begin2d()) {
            run.texture->Draw(TDrawSpec(TVec2(64, 32), 1.0f, 1.0f, 0));
            renderer->End2d();
        }
        renderer->EndDraw();
        frame.drawn = TFramework::Get().ReadBackBuffer(frame.pixels, frame.width, frame.height);
    }
    run.frames.push_back(std::move(frame));
    if (run.frames.size() == 3 || !run.frames.back().drawn) {
        run.texture.reset();
        TFramework::Get().PostQuit(0);
    }
}

}  // namespace

TEST(StartupScreen, TwoDimensionalFramesAfterADisplayModeChangeDrawWhereTheyDrewBefore) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ModeChangeRun run;
    int code = 0;
    {
        TR50Test::EngineRun engine("modechange", CreateSdlDisplay());
        g_run = &run;
        code = EngineMain(nullptr, nullptr, "--multiple", 1, TR50Test::OpenDisplayAtInit, TR50Test::AcceptEvent,
                          RenderAroundAModeChange, ChangeTheModeAfterTheFirstFrame, Shutdown, false);
        g_run = nullptr;
    }

    if (run.frames.empty() || !run.frames[0].drawn) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_TRUE(run.changed);
    const char* names[] = {"before the change", "the first frame after it", "the second frame after it"};
    for (size_t i = 0; i < run.frames.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Frame& frame = run.frames[i];
        EXPECT_TRUE(frame.drawn);
        if (!frame.drawn)
            continue;
        EXPECT_EQ(frame.width, 1024);
        if (frame.width != 1024)
            continue;
        EXPECT_EQ(frame.height, 768);
        if (frame.height != 768)
            continue;
        size_t wrong = 0;
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x) {
                const bool inQuad = x >= 32 && x < 96 && y >= 16 && y < 48;
                const uint32_t want = (inQuad ? kQuadColour : 0xFF000000u) & 0x00FFFFFFu;
                wrong += (frame.pixels[size_t(y) * 1024 + size_t(x)] & 0x00FFFFFFu) != want ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0u) << "at 32,16: " << std::hex << frame.pixels[16 * 1024 + 32];
    }
}
