// The main menu's screens as a player sees them: the whole game started
// through its real start-up on SDL's offscreen driver (llvmpipe when
// headless), in a scratch user folder, with the frame clock advanced by hand
// and driven only by mouse messages at screen positions. Each screen is
// opened by a click on its menu button, its frame (once its panel is in
// place) is compared with a stored picture, then a click where the script
// lays out Back closes it, and the menu is seen again.
//
// Pictures: tests/world/data/screen_<name>.png, each frame averaged over
// 4 x 4 blocks (256 x 192). Tolerance: every channel of at least 99% of the
// compared blocks within 12 of the picture's, and the mean difference over
// all channels under 2. Set TILLORY_WRITE_FRAMES=1 to write the pictures
// from this run instead (after a deliberate change of the screens' look).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/timesource.h"
#include "core/script/script.h"
#include "core/window/window.h"
#include "game/framework/gameshell.h"
#include "game/framework/motionwindows.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sceneimagering.h"
#include "game/world/gamestate.h"
#include "game/world/world.h"
#include "platform/framework.h"
#include "platform/process.h"
#include "support/contentfiles.h"
#include "support/enginefolders.h"
#include "support/framecapture.h"
#include "support/pngfixture.h"
#include "support/samplegame.h"
#include "support/scripteddisplay.h"
#include "support/tempfolder.h"

using namespace TR50;
using namespace TR50Test;

namespace {

const std::string kSource = TILLORY_SOURCE_DIR;

constexpr int kBlock = 4, kBlocksX = 1024 / kBlock, kBlocksY = 768 / kBlock;
// Frames a screen is given to settle after its panel arrives, and the menu
// after a panel has gone (the panel's slide and the hover faces done).
constexpr int kSettleFrames = 30;

// A rectangle of blocks (x0, y0 inclusive; x1, y1 exclusive).
struct BlockRect {
    int x0, y0, x1, y1;
};
constexpr BlockRect kWholeFrame{0, 0, kBlocksX, kBlocksY};
// The insides of the menu's shown buttons (220 x 48 at their script's
// places; Continue is hidden without a saved game), which the drifting
// clouds, the vehicles and the sparks behind them never touch, so that the
// menu seen at another moment of its show compares with its picture.
constexpr BlockRect Button(int x, int y)
{
    return {(x + 4) / kBlock, (y + 4) / kBlock, (x + 216) / kBlock, (y + 44) / kBlock};
}
constexpr BlockRect kMenuButtons[] = {Button(272, 200), Button(272, 312), Button(272, 368), Button(532, 200),
                                      Button(532, 256), Button(532, 312), Button(532, 368), Button(402, 424)};

std::vector<uint32_t> Blocks(const std::vector<uint32_t>& pixels)
{
    std::vector<uint32_t> blocks(size_t(kBlocksX) * kBlocksY);
    for (int by = 0; by < kBlocksY; ++by)
        for (int bx = 0; bx < kBlocksX; ++bx) {
            uint32_t sum[3] = {0, 0, 0};
            for (int y = 0; y < kBlock; ++y)
                for (int x = 0; x < kBlock; ++x) {
                    const uint32_t p = pixels[size_t(by * kBlock + y) * 1024 + size_t(bx * kBlock + x)];
                    for (int c = 0; c < 3; ++c) sum[c] += p >> (8 * c) & 0xFF;
                }
            uint32_t mean = 0xFF000000u;
            for (int c = 0; c < 3; ++c) mean |= (sum[c] + kBlock * kBlock / 2) / (kBlock * kBlock) << (8 * c);
            blocks[size_t(by) * kBlocksX + size_t(bx)] = mean;
        }
    return blocks;
}

std::string PicturePath(const std::string& name) { return kSource + "/tests/world/data/screen_" + name + ".png"; }

// The frame's blocks inside the rectangle against the picture's.
void ExpectLooksLike(const std::string& what, const std::vector<uint32_t>& blocks, const std::string& picture,
                     const BlockRect& r)
{
    int width = 0, height = 0;
    std::vector<uint32_t> expected;
    ASSERT_TRUE(ReadPng(PicturePath(picture), width, height, expected)) << PicturePath(picture);
    ASSERT_EQ(width, kBlocksX);
    ASSERT_EQ(height, kBlocksY);
    int off = 0, count = 0;
    double total = 0;
    for (int by = r.y0; by < r.y1; ++by)
        for (int bx = r.x0; bx < r.x1; ++bx) {
            const size_t i = size_t(by) * kBlocksX + size_t(bx);
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(blocks[i] >> (8 * c) & 0xFF) - int(expected[i] >> (8 * c) & 0xFF));
                worst = std::max(worst, d);
                total += d;
            }
            if (worst > 12) ++off;
            ++count;
        }
    EXPECT_LE(off, count / 100) << what << ": blocks off by more than 12 from " << picture;
    EXPECT_LT(total / double(count * 3), 2.0) << what << ": mean difference from " << picture;
}

// The open screen's sliding panel has arrived where its script put it.
bool PanelInPlace()
{
    auto* panel = WindowCast<tTransitionWindow>(FindInTop("transition"));
    return panel && panel->GetState() == tTransitionWindow::kInPlace;
}

// The engine's time follows the frame clock, so that every window timer
// (the slides, the menu's show, the credits' roll) sees the same time at
// the same frame on every run.
TManualClock* g_handClock = nullptr;
int32_t HandTime() { return g_handClock ? int32_t(std::llround(g_handClock->now * 1000.0)) : 0; }

bool MenuOnTop() { return FindInTop("newgame") != nullptr; }

// Waits n frames (counted by the step's own condition).
std::function<bool()> Frames(int n)
{
    return [n, seen = 0]() mutable { return ++seen >= n; };
}

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders.Enter(root);
        ClearSceneImageRing();
        InstallGameWorld();
        tGamestate::Instance().Reset();
        tGamestate::Instance().SetScene(str(), false);
    }
    void TearDown() override
    {
        SetEngineTimeSource(m_previousTime);
        g_handClock = nullptr;
        EndSampleGame();
        folders.Leave();
    }

    TTimeSourceFunc m_previousTime = nullptr;
    EngineFolders folders;
    TempFolder temp{"screens_test"};
    std::string root = temp.Path();
};

// Each screen: its button on the menu (the button's middle), where a
// choice is clicked on the open screen and then seen with the pointer still
// over it (none at 0, 0), then Back, which every screen's script lays out
// at (210, 440) of its 640 x 520 panel centred at (192, 124): the middle of
// the 220 x 48 button.
struct Screen {
    const char* name;
    int buttonX, buttonY;
    int choiceX = 0, choiceY = 0;
};
constexpr Screen kScreens[] = {
    {"options", 382, 392},  {"scenes", 382, 336, 512, 238}, {"medals", 642, 224},
    {"hiscores", 642, 280}, {"credits", 642, 336},          {"changeplayer", 642, 392},
};
constexpr int kBackX = 192 + 210 + 110, kBackY = 124 + 440 + 24;

TEST_F(ScreensTest, EachMenuScreenOpensWhereItsScriptPutsItAndBackClosesIt)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    FrameCapture capture;
    CurrentFrameCapture() = &capture;
    std::map<std::string, std::vector<uint32_t>> frames;

    auto owned = std::make_unique<ScriptedDisplay>(CreateSdlDisplay(), 6000);
    owned->stepFrames = 600;
    ScriptedDisplay& d = *owned;
    // Takes the next frame as `name`.
    auto take = [&](const std::string& name) {
        d.steps.push_back({"capture " + name, [] { return true; }, [&capture](ScriptedDisplay&) {
                               capture = FrameCapture();
                               capture.wanted = true;
                           }});
        d.steps.push_back({name, [&capture] { return capture.taken; },
                           [&frames, &capture, name](ScriptedDisplay&) { frames[name] = capture.pixels; }});
    };
    // A player, so that the menu greets her and Change Player offers her.
    d.steps.push_back({"menu", MenuOnTop, [](ScriptedDisplay& d) {
                           tProfileManager::Get()->CreateNewUser("Ann");
                           GetGameScriptHost()->DoLuaString("SetWelcomeName()");
                           d.MoveTo(1000, 740);
                       }});
    d.steps.push_back({"menu settled", Frames(kSettleFrames), [](ScriptedDisplay&) {}});
    take("menu");
    for (const Screen& s : kScreens) {
        d.steps.push_back({std::string("open ") + s.name, [] { return true; },
                           [s](ScriptedDisplay& d) { d.ClickAt(s.buttonX, s.buttonY); }});
        d.steps.push_back({std::string(s.name) + " in place", PanelInPlace,
                           [](ScriptedDisplay& d) { d.MoveTo(1000, 740); }});
        d.steps.push_back({std::string(s.name) + " settled", Frames(kSettleFrames), [](ScriptedDisplay&) {}});
        take(s.name);
        if (s.choiceX) {
            d.steps.push_back({std::string("choose on ") + s.name, [] { return true; },
                               [s](ScriptedDisplay& d) { d.ClickAt(s.choiceX, s.choiceY); }});
            d.steps.push_back({std::string("chosen on ") + s.name, Frames(kSettleFrames), [](ScriptedDisplay&) {}});
            take(std::string(s.name) + "_chosen");
        }
        d.steps.push_back({std::string("back from ") + s.name, [] { return true; },
                           [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); }});
        d.steps.push_back({std::string("menu after ") + s.name, MenuOnTop,
                           [](ScriptedDisplay& d) { d.MoveTo(1000, 740); }});
        d.steps.push_back({std::string("menu settled after ") + s.name, Frames(kSettleFrames),
                           [](ScriptedDisplay&) {}});
        take(std::string("menu after ") + s.name);
    }
    d.steps.push_back({"close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); }});
    std::shared_ptr<TManualClock> clock = d.clock;
    g_handClock = clock.get();
    m_previousTime = SetEngineTimeSource(&HandTime);
    ScriptedDisplay* display = owned.get();
    TFramework::Get().SetClock(clock);
    TFramework::Get().SetDisplay(std::move(owned));
    TFramework::Get().SetLostDeviceWait(0);
    const int code = RunSampleGame("screens", kSource, RenderAndCapture);
    CurrentFrameCapture() = nullptr;
    if (display->frames < 2) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(display->gaveUp) << "stuck after " << (display->done.empty() ? "start" : display->done.back());

    std::map<std::string, std::vector<uint32_t>> blocks;
    for (const auto& [name, pixels] : frames) {
        ASSERT_EQ(pixels.size(), size_t(1024) * 768) << name;
        blocks[name] = Blocks(pixels);
    }
    if (getenv("TILLORY_WRITE_FRAMES")) {
        WritePng(PicturePath("menu"), kBlocksX, kBlocksY, blocks["menu"], false);
        for (const auto& [name, picture] : blocks)
            if (name.rfind("menu after ", 0) != 0) WritePng(PicturePath(name), kBlocksX, kBlocksY, picture, false);
        GTEST_SKIP() << "wrote the screens' pictures";
    }
    ExpectLooksLike("menu", blocks["menu"], "menu", kWholeFrame);
    for (const Screen& s : kScreens) {
        ExpectLooksLike(s.name, blocks[s.name], s.name, kWholeFrame);
        const std::string chosen = std::string(s.name) + "_chosen";
        if (s.choiceX) ExpectLooksLike(chosen, blocks[chosen], chosen, kWholeFrame);
        for (const BlockRect& button : kMenuButtons)
            ExpectLooksLike(std::string("menu after ") + s.name, blocks[std::string("menu after ") + s.name], "menu",
                            button);
    }
    const std::string log = ReadText(root + "/data/Corvane/screens/logfile.txt");
    for (const char* bad : {"#####", "not found", "Failed to load", "Lua error", "stack traceback", "attempt to"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in the log:\n" << log;
}

}  // namespace
