// The sample rooms played through end to end: the whole game (EngineMain
// with the real world behind the seam) on the content in assets/, on SDL's
// offscreen driver, in a scratch user folder, driven only by the platform
// layer's mouse and key messages with the frame clock advanced by hand.
// The first run starts a new game from the main menu and plays "yard" into
// "shed"; the second resumes from the main menu into the saved room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/engine/enginemain.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/sceneimagering.h"
#include "game/framework/scenecatalogue.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/inventory.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"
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

// A step waits at most this many frames for its condition.
constexpr int kStepFrames = 2000;

tScene* Room(const char* name)
{
    tScene* scene = GetMainSceneSlot();
    return scene && scene->GetSceneName() == name ? scene : nullptr;
}

tGirl* Actor(const char* room, const char* name)
{
    tScene* scene = Room(room);
    tGirl* actor = scene ? scene->FindActor(name) : nullptr;
    return actor && actor->GetExpireState() == 0 ? actor : nullptr;
}

tInventory& Bag() { return *tGamestate::Instance().GetInventory(0); }

str Saved(const char* key)
{
    const auto& services = tGamestate::GetServices();
    TPrefsDB* store = services.store ? services.store() : nullptr;
    return store ? store->GetString(key, str("<none>"), store->GetCurrentUser()) : str("<no store>");
}

// The screen point of a point of the room, through its camera.
TPoint OnScreen(const TVec2& world)
{
    TVec2 camera;
    if (tScene* scene = GetMainSceneSlot()) camera = scene->GetCameraPosition();
    return TPoint(int(std::lround(world.x - camera.x)), int(std::lround(world.y - camera.y)));
}

void ClickWorld(ScriptedDisplay& display, const TVec2& world)
{
    const TPoint p = OnScreen(world);
    EXPECT_TRUE(p.x >= 0 && p.x < 1024 && p.y >= 0 && p.y < 768) << "off screen: " << p.x << "," << p.y;
    display.ClickAt(p.x, p.y);
}

bool Near(const TVec2& a, const TVec2& b, float within) { return std::hypot(a.x - b.x, a.y - b.y) <= within; }

// Where the heroine was at the last frame a step looked, for the failure
// message of a step that never came.
std::string g_lastSeen;

void Note(tGirl* heroine)
{
    if (!heroine) return;
    char text[200];
    snprintf(text, sizeof text, "heroine at %.1f,%.1f, target %.1f,%.1f, mode %d, camera %.1f,%.1f",
             heroine->GetPosition().x, heroine->GetPosition().y, heroine->GetWalkTarget().x,
             heroine->GetWalkTarget().y, int(heroine->GetMode()), heroine->GetScene()->GetCameraPosition().x,
             heroine->GetScene()->GetCameraPosition().y);
    g_lastSeen = text;
}

bool HeroineStandsIn(const char* room)
{
    tGirl* heroine = Actor(room, "heroine");
    Note(heroine);
    return heroine && heroine->GetMode() == MODE_FOLLOWCLICKS && heroine->AtTarget() && FindInTop("game");
}

class PlaythroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders.Enter(root);
        ClearSceneImageRing();
        InstallGameWorld();
    }
    void TearDown() override
    {
        EndSampleGame();
        folders.Leave();
    }

    // One run of the game over the steps; the exit code. Nothing of the
    // game state carries over from an earlier run but what the store holds.
    // On SDL's offscreen driver with GL when `gl`, else on the null display.
    int Run(ScriptedDisplay*& display, const std::function<void(ScriptedDisplay&)>& addSteps, bool gl = false)
    {
        tGamestate::Instance().Reset();
        tGamestate::Instance().SetScene(str(), false);
        auto owned = std::make_unique<ScriptedDisplay>(gl ? CreateSdlDisplay() : std::make_unique<TNullDisplay>(),
                                                       12000);
        owned->stepFrames = kStepFrames;
        display = owned.get();
        addSteps(*owned);
        TFramework::Get().SetClock(owned->clock);
        TFramework::Get().SetDisplay(std::move(owned));
        TFramework::Get().SetLostDeviceWait(0);
        return RunSampleGame("playthrough", kSource, RenderAndCapture);
    }

    std::string Log() { return ReadText(root + "/data/Corvane/playthrough/logfile.txt"); }

    void ExpectCleanLog(const char* run)
    {
        const std::string log = Log();
        ASSERT_FALSE(log.empty()) << run;
        for (const char* bad : {"#####", "not found", "Failed to load", "Lua error", "stack traceback",
                                "attempt to"})
            EXPECT_EQ(log.find(bad), std::string::npos) << run << ": " << bad << " in the log:\n" << log;
    }

    EngineFolders folders;
    TempFolder temp{"playthrough_test"};
    std::string root = temp.Path();
};

TEST_F(PlaythroughTest, NewGamePlaysTheYardIntoTheShedAndASecondRunResumesThere)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // What the frames showed on the way.
    std::vector<TVec2> waypoints;
    bool heroineHeldStill = false;
    int talkingFrames = 0;

    ScriptedDisplay* first = nullptr;
    const int firstCode = Run(first, [&](ScriptedDisplay& d) {
        d.steps.push_back({"menu", [] { return FindInTop("newgame") != nullptr; },
                           [](ScriptedDisplay& d) { d.Click("newgame"); }});
        // She stands at the start on the left arm; the bottom arm lies
        // across the flower bed, so the route turns at the inner corner.
        d.steps.push_back({"yard", [] { return HeroineStandsIn("yard"); },
                           [](ScriptedDisplay& d) { ClickWorld(d, TVec2(700, 560)); }});
        d.steps.push_back({"across the bed",
                           [&] {
                               tGirl* heroine = Actor("yard", "heroine");
                               if (!heroine) return false;
                               Note(heroine);
                               const TVec2 w = heroine->GetWaypoint();
                               if (waypoints.empty() || !Near(waypoints.back(), w, 0.5f)) waypoints.push_back(w);
                               return Near(heroine->GetPosition(), TVec2(700, 560), 2.0f) && heroine->AtTarget();
                           },
                           [](ScriptedDisplay& d) {
                               tGirl* keeper = Actor("yard", "keeper");
                               ClickWorld(d, keeper->GetPosition() + TVec2(0, -70));
                           }});
        // Walked up to the keeper, both say their line; the heroine's
        // cutscene ends after the keeper's line is done.
        d.steps.push_back({"talked",
                           [&] {
                               tGirl* heroine = Actor("yard", "heroine");
                               tScene* yard = Room("yard");
                               if (!heroine || !yard) return false;
                               Note(heroine);
                               if (heroine->GetMode() == MODE_CUTSCENE) heroineHeldStill = true;
                               if (yard->IsAnyActorTalking()) ++talkingFrames;
                               return heroineHeldStill && heroine->GetMode() == MODE_FOLLOWCLICKS &&
                                      !yard->IsAnyActorTalking();
                           },
                           [](ScriptedDisplay& d) { ClickWorld(d, TVec2(1000, 560)); }});
        d.steps.push_back({"by the lantern", [] {
                               tGirl* heroine = Actor("yard", "heroine");
                               Note(heroine);
                               return heroine && heroine->AtTarget() && Near(heroine->GetPosition(), TVec2(1000, 560), 2.0f);
                           },
                           [](ScriptedDisplay& d) {
                               tGirl* lantern = Actor("yard", "lantern");
                               ClickWorld(d, lantern->GetPosition() + TVec2(0, -27));
                           }});
        d.steps.push_back({"lantern taken",
                           // The new item flies into the strip; its icon shows once it lands.
                           [] {
                               TWindow* icon = FindInTop("BAG_INV_obj_0");
                               return Bag().CheckInventory("lantern") && !Actor("yard", "lantern") && icon &&
                                      icon->HasFlags(kWindowVisible);
                           },
                           [](ScriptedDisplay&) {}});
        // The door stands past the right edge of the screen: she walks
        // right along the path (the camera following) until it is in view.
        d.steps.push_back({"door in sight",
                           [&d, sinceClick = 0]() mutable {
                               tGirl* heroine = Actor("yard", "heroine");
                               tGirl* door = Actor("yard", "door");
                               if (!heroine || !door) return false;
                               Note(heroine);
                               if (++sinceClick < 10 || !heroine->AtTarget()) return false;
                               if (OnScreen(door->GetPosition()).x < 1000) return true;
                               const float x = std::min(GetMainSceneSlot()->GetCameraPosition().x + 1000.0f, 1500.0f);
                               ClickWorld(d, TVec2(x, 560));
                               sinceClick = 0;
                               return false;
                           },
                           [](ScriptedDisplay& d) { d.Click("BAG_INV_obj_0"); }});
        d.steps.push_back({"lantern in hand",
                           [] {
                               return tGamestate::Instance().GetInvUsage() == "lantern" &&
                                      tCursorRegistry::Instance().GetCurrent() == "lantern";
                           },
                           [](ScriptedDisplay& d) {
                               tGirl* door = Actor("yard", "door");
                               ClickWorld(d, door->GetPosition() + TVec2(0, -100));
                           }});
        d.steps.push_back({"shed", [] { return HeroineStandsIn("shed"); }, [](ScriptedDisplay& d) { d.Close(); }});
    });
    EXPECT_EQ(firstCode, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->gaveUp) << "stuck after " << (first->done.empty() ? "start" : first->done.back()) << "; "
                                 << g_lastSeen;
    EXPECT_EQ(first->done, (std::vector<std::string>{"menu", "yard", "across the bed", "talked", "by the lantern",
                                                     "lantern taken", "door in sight", "lantern in hand", "shed"}));
    // The route across the bed went through the inner corner.
    bool turned = false;
    for (const TVec2& w : waypoints) turned = turned || Near(w, TVec2(320, 520), 24.0f);
    EXPECT_TRUE(turned) << waypoints.size() << " waypoints";
    EXPECT_GT(talkingFrames, 0);
    ExpectCleanLog("first run");
    EXPECT_EQ(tGamestate::Instance().Get("yard_door_opened"), 1);
    EXPECT_EQ(tGamestate::Instance().GetCurrentScene(), "shed");
    EXPECT_EQ(tGamestate::Instance().GetLastScene(), "yard");

    ScriptedDisplay* second = nullptr;
    std::string savedScene, savedLast;
    const int secondCode = Run(second, [&](ScriptedDisplay& d) {
        d.steps.push_back({"menu", [] { return FindInTop("continue") && FindInTop("continue")->HasFlags(kWindowVisible); },
                           [&](ScriptedDisplay& d) {
                               savedScene = Saved("S0:SCENE").c_str();
                               savedLast = Saved("S0:LASTSCENE").c_str();
                               d.Click("continue");
                           }});
        d.steps.push_back({"shed with the lantern",
                           [] {
                               TWindow* icon = FindInTop("BAG_INV_obj_0");
                               return HeroineStandsIn("shed") && Bag().CheckInventory("lantern") && icon &&
                                      icon->HasFlags(kWindowVisible);
                           },
                           [](ScriptedDisplay& d) { d.Close(); }});
    });
    EXPECT_EQ(secondCode, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->gaveUp) << "stuck after " << (second->done.empty() ? "start" : second->done.back()) << "; "
                                  << g_lastSeen;
    EXPECT_EQ(second->done, (std::vector<std::string>{"menu", "shed with the lantern"}));
    EXPECT_EQ(savedScene, "shed");
    EXPECT_EQ(savedLast, "yard");
    EXPECT_EQ(tGamestate::Instance().Get("yard_door_opened"), 1);
    ExpectCleanLog("second run");
}

// The yard's first frame on GL (SDL's offscreen driver, llvmpipe when
// headless), read back once the heroine stands at her start with the
// pointer over the sky, compared with tests/world/data/yard_frame.png: the
// frame averaged over 4 x 4 blocks (256 x 192). Tolerance: every channel of
// at least 99% of the blocks within 12 of the picture's, and the mean
// difference over all channels under 2. Set TILLORY_WRITE_FRAMES=1 to write
// the picture from this run instead (after a deliberate change of the
// room's look).
TEST_F(PlaythroughTest, TheYardsFirstFrameMatchesItsPicture)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    FrameCapture capture;
    CurrentFrameCapture() = &capture;
    ScriptedDisplay* display = nullptr;
    const int code = Run(
        display,
        [&](ScriptedDisplay& d) {
            d.steps.push_back({"menu", [] { return FindInTop("newgame") != nullptr; },
                               [](ScriptedDisplay& d) { d.Click("newgame"); }});
            d.steps.push_back({"yard", [] { return HeroineStandsIn("yard"); },
                               [](ScriptedDisplay& d) { d.MoveTo(512, 60); }});
            // A second of standing still: the strip, the fade and the
            // actors' first animation frames have settled.
            d.steps.push_back({"settled", [n = 0]() mutable { return ++n >= 60; },
                               [&capture](ScriptedDisplay&) { capture.wanted = true; }});
            d.steps.push_back({"captured", [&capture] { return capture.taken; },
                               [](ScriptedDisplay& d) { d.Close(); }});
        },
        true);
    CurrentFrameCapture() = nullptr;
    ASSERT_NE(display, nullptr);
    if (display->frames < 2) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(display->gaveUp) << "stuck after " << (display->done.empty() ? "start" : display->done.back());
    ASSERT_TRUE(capture.taken);
    ASSERT_EQ(capture.width, 1024);
    ASSERT_EQ(capture.height, 768);

    constexpr int kBlock = 4, kW = 1024 / kBlock, kH = 768 / kBlock;
    std::vector<uint32_t> blocks(size_t(kW) * kH);
    for (int by = 0; by < kH; ++by)
        for (int bx = 0; bx < kW; ++bx) {
            uint32_t sum[3] = {0, 0, 0};
            for (int y = 0; y < kBlock; ++y)
                for (int x = 0; x < kBlock; ++x) {
                    const uint32_t p = capture.pixels[size_t(by * kBlock + y) * 1024 + size_t(bx * kBlock + x)];
                    for (int c = 0; c < 3; ++c) sum[c] += p >> (8 * c) & 0xFF;
                }
            uint32_t mean = 0xFF000000u;
            for (int c = 0; c < 3; ++c) mean |= (sum[c] + kBlock * kBlock / 2) / (kBlock * kBlock) << (8 * c);
            blocks[size_t(by) * kW + size_t(bx)] = mean;
        }
    const std::string picture = kSource + "/tests/world/data/yard_frame.png";
    if (getenv("TILLORY_WRITE_FRAMES")) {
        WritePng(picture, kW, kH, blocks, false);
        GTEST_SKIP() << "wrote " << picture;
    }
    int width = 0, height = 0;
    std::vector<uint32_t> expected;
    ASSERT_TRUE(ReadPng(picture, width, height, expected)) << picture;
    ASSERT_EQ(width, kW);
    ASSERT_EQ(height, kH);
    int off = 0;
    double total = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(blocks[i] >> (8 * c) & 0xFF) - int(expected[i] >> (8 * c) & 0xFF));
            worst = std::max(worst, d);
            total += d;
        }
        if (worst > 12) ++off;
    }
    EXPECT_LE(off, int(blocks.size()) / 100) << "blocks off by more than 12";
    EXPECT_LT(total / double(blocks.size() * 3), 2.0) << "mean difference";
    ExpectCleanLog("frame run");
}

}  // namespace
