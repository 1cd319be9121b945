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
// from this run instead (after a deliberate change of the screens' look),
// or TILLORY_WRITE_FRAMES=<name>[,<name>...] to write only those: the
// Scenes screen shows a button for each room of the catalogue (up to
// four), so a room added to it renews "scenes".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/platformevent.h"
#include "core/base/timesource.h"
#include "core/data/prefsdb.h"
#include "core/services/hiscorestore.h"
#include "core/sound/soundmanager.h"
#include "core/script/script.h"
#include "core/window/markuptext.h"
#include "core/window/textwindow.h"
#include "core/window/window.h"
#include "game/framework/awards.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameshell.h"
#include "game/framework/motionwindows.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sceneimagering.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "platform/framework.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "support/buildpaths.h"
#include "support/contentfiles.h"
#include "support/enginefolders.h"
#include "support/framecapture.h"
#include "support/playerdriver.h"
#include "support/pngfixture.h"
#include "support/samplegame.h"
#include "support/scripteddisplay.h"
#include "support/tempfolder.h"

using namespace TR50;
using namespace TR50Test;

namespace {

const std::string kScreensSource = TR50Test::kSourceDir;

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
    Frame frame;
    frame.pixels = pixels;
    frame.width = 1024;
    frame.height = 768;
    return BlockAverage(frame).pixels;
}

std::string PicturePath(const std::string& name) { return kScreensSource + "/tests/world/data/screen_" + name + ".png"; }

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
    const std::string renew = " (after a deliberate change of its look: TILLORY_WRITE_FRAMES=" + picture +
                              " test_world --gtest_filter=ScreensTest.*)";
    EXPECT_LE(off, count / 100) << what << ": blocks off by more than 12 from " << picture << renew;
    EXPECT_LT(total / double(count * 3), 2.0) << what << ": mean difference from " << picture << renew;
}

// The engine's time follows the frame clock, so that every window timer
// (the slides, the menu's show, the credits' roll) sees the same time at
// the same frame on every run.
TManualClock* g_handClock = nullptr;
int32_t HandTime() { return g_handClock ? int32_t(std::llround(g_handClock->now * 1000.0)) : 0; }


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
        ResetGameClock();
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

// Each screen: its button on the menu (the button's middle), then Back,
// which every screen's script lays out at (210, 440) of its 640 x 520 panel
// centred at (192, 124): the middle of the 220 x 48 button. (A choice on
// Scenes enters the scene: ScenesTest below.)
struct Screen {
    const char* name;
    int buttonX, buttonY;
};
constexpr Screen kScreens[] = {
    {"options", 382, 392},  {"scenes", 382, 336}, {"medals", 642, 224},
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
    // A first start: the player's name, then the menu greets her and Change
    // Player offers her.
    d.AnswerNamePrompt("Ann");
    d.steps.push_back({"menu", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); }});
    d.steps.push_back({"menu settled", Frames(kSettleFrames), [](ScriptedDisplay&) {}});
    take("menu");
    for (const Screen& s : kScreens) {
        d.steps.push_back({std::string("open ") + s.name, [] { return true; },
                           [s](ScriptedDisplay& d) { d.ClickAt(s.buttonX, s.buttonY); }});
        d.steps.push_back({std::string(s.name) + " in place", PanelInPlace,
                           [](ScriptedDisplay& d) { d.MoveTo(1000, 740); }});
        d.steps.push_back({std::string(s.name) + " settled", Frames(kSettleFrames), [](ScriptedDisplay&) {}});
        take(s.name);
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
    const int code = RunSampleGame("screens", kScreensSource, RenderAndCapture);
    CurrentFrameCapture() = nullptr;
    if (display->frames < 2) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(display->gaveUp) << "stuck after " << (display->done.empty() ? "start" : display->done.back());

    std::map<std::string, std::vector<uint32_t>> blocks;
    for (const auto& [name, pixels] : frames) {
        // Every screen's blocks are compared below: a frame of another size
        // leaves nothing to compare.
        ASSERT_EQ(pixels.size(), size_t(1024) * 768) << name;
        blocks[name] = Blocks(pixels);
    }
    if (const char* write = getenv("TILLORY_WRITE_FRAMES")) {
        // "1" writes every picture; otherwise only those the comma-separated
        // list names ("scenes" after a room is added to the catalogue).
        const std::string names = std::string(",") + write + ",";
        for (const auto& [name, picture] : blocks)
            if (name.rfind("menu after ", 0) != 0 &&
                (names == ",1," || names.find("," + name + ",") != std::string::npos))
                WritePng(PicturePath(name), kBlocksX, kBlocksY, picture, false);
        GTEST_SKIP() << "wrote the screens' pictures";
    }
    ExpectLooksLike("menu", blocks["menu"], "menu", kWholeFrame);
    for (const Screen& s : kScreens) {
        ExpectLooksLike(s.name, blocks[s.name], s.name, kWholeFrame);
        for (const BlockRect& button : kMenuButtons)
            ExpectLooksLike(std::string("menu after ") + s.name, blocks[std::string("menu after ") + s.name], "menu",
                            button);
    }
    const std::string log = ReadText(root + "/data/Corvane/screens/logfile.txt");
    for (const char* bad : {"#####", "not found", "Failed to load", "Lua error", "stack traceback", "attempt to"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in the log:\n" << log;
}

// --- The screens played through: players, medals, scenes, credits ---------

size_t CountSet(const std::vector<bool>& mask) { return size_t(std::count(mask.begin(), mask.end(), true)); }

size_t CountDifferent(const std::vector<bool>& a, const std::vector<bool>& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

// The pixels of the rectangle that differ between two frames by more than
// 40 in a channel.
size_t CountChanged(const Frame& a, const Frame& b, const TRect& r)
{
    size_t n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t p = a.At(x, y), q = b.At(x, y);
            bool changed = false;
            for (int c = 0; c < 3; ++c)
                changed = changed || std::abs(int(p >> (8 * c) & 0xFF) - int(q >> (8 * c) & 0xFF)) > 40;
            n += changed;
        }
    return n;
}

// Whether the picture's opaque pixels stand in the frame with their top-left
// corner at (x, y), every channel within 24.
bool PictureAt(const Frame& frame, const Frame& picture, int x, int y)
{
    for (int py = 0; py < picture.height; ++py)
        for (int px = 0; px < picture.width; ++px) {
            const uint32_t want = picture.At(px, py);
            if ((want >> 24) != 0xFF) continue;
            const uint32_t seen = frame.At(x + px, y + py);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(seen >> (8 * c) & 0xFF) - int(want >> (8 * c) & 0xFF)) > 24) return false;
        }
    return true;
}

Frame LoadPicture(const std::string& path)
{
    Frame picture;
    EXPECT_TRUE(ReadPng(path, picture.width, picture.height, picture.pixels)) << path;
    return picture;
}

// The panel of an open screen (640 x 520 at 192, 124) and places on it.
constexpr TRect kPanel(192, 124, 832, 644);
constexpr int PanelX(int x) { return 192 + x; }
constexpr int PanelY(int y) { return 124 + y; }
// The menu's welcome line.
constexpr TRect kWelcome(262, 150, 762, 186);

class ScreenPlayTest : public ScreensTest {
protected:
    // Runs the game over the player's steps with the engine's time on the
    // frame clock; false (the test skipped) without a GL window.
    bool Play(PlayerDriver& player)
    {
        g_handClock = player.Display().clock.get();
        // The time source of before the first run is the one to restore.
        const TTimeSourceFunc previous = SetEngineTimeSource(&HandTime);
        if (!m_timeSet) m_previousTime = previous;
        m_timeSet = true;
        const int code = player.Run();
        if (!player.HasGl()) return false;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(player.Stuck(), "") << "the log:\n" << Log();
        return true;
    }
    // Steps: the screen opened by a click on its menu button, at rest, the
    // pointer out of the way and the screen settled.
    static void OpenScreen(PlayerDriver& player, const std::string& name, int x, int y, const char* shows)
    {
        player.Then("open " + name, MenuOnTop, [x, y](ScriptedDisplay& d) { d.ClickAt(x, y); });
        player.Then(name + " in place", [shows] { return FindInTop(shows) && PanelInPlace(); },
                    [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After(name + " settled", kSettleFrames, [](ScriptedDisplay&) {});
    }
    static void BackToMenu(PlayerDriver& player, const std::string& snap)
    {
        player.Then("back to " + snap, [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
        player.Then(snap, MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After(snap + " settled", kSettleFrames, [](ScriptedDisplay&) {});
        player.Snap(snap);
    }
    std::string Log() { return ReadText(root + "/data/Corvane/" + m_game + "/logfile.txt"); }
    void ExpectCleanLog()
    {
        const std::string log = Log();
        for (const char* bad : {"#####", "not found", "Failed to load", "Lua error", "stack traceback", "attempt to"})
            EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in the log:\n" << log;
    }
    std::string m_game = "screenplay";
    bool m_timeSet = false;
};

// The name prompt at rest, its field at its place.
bool PromptAtRest()
{
    TWindow* field = FindInTop("playername");
    TPoint p(0, 0);
    if (field) field->ClientToScreen(p);
    return field && p.x == 414 && p.y == 294;
}

// A step that writes the text (markup) into the top dialog's text window of
// that name, as a reference rendering to compare what the game drew with.
void ShowReference(PlayerDriver& player, const char* window, std::string text)
{
    player.Then(std::string("reference in ") + window, [] { return true; }, [window, text](ScriptedDisplay&) {
        TText* shown = WindowCast<TText>(FindInTop(window));
        ASSERT_NE(shown, nullptr) << window;
        shown->SetText(str(text.c_str()));
    });
    player.After(std::string("reference drawn in ") + window, 2, [](ScriptedDisplay&) {});
}

// Steps that wait for the menu to settle with the pointer off its buttons,
// snap its greeting ("greeting"), draw the line from the text given in its
// place ("greeting reference") and close the game.
void SnapGreetingAndClose(PlayerDriver& player, const std::string& welcome)
{
    player.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("menu settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("greeting");
    ShowReference(player, "welcome", welcome);
    player.Snap("greeting reference");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
}

// The greeting the game drew: a line of text, the one its reference holds.
std::vector<bool> ExpectGreetingAsReference(PlayerDriver& player, const char* why)
{
    const std::vector<bool> greeting = DarkMask(player.Shot("greeting"), kWelcome);
    EXPECT_GT(CountSet(greeting), 300u) << "a greeting";
    EXPECT_LT(CountDifferent(greeting, DarkMask(player.Shot("greeting reference"), kWelcome)), 20u) << why;
    return greeting;
}

// The line under the name field (two lines when a paste left characters
// out for both reasons).
constexpr TRect kNameNote(PanelX(40), PanelY(230), PanelX(600), PanelY(290));
// The prompt's sentence above the field.
constexpr TRect kPromptLine(PanelX(40), PanelY(110), PanelX(600), PanelY(140));
// The caption of the first player button on Change Player.
constexpr TRect kFirstPlayer(PanelX(214), PanelY(94), PanelX(426), PanelY(134));

// A first start asks for a name before the menu; the menu then greets that
// player. On Change Player a second player is made (her name typed on the
// same prompt) and becomes the current one, the first is chosen again by a
// click on her button, and deleted; each time the menu greets the current
// player.
TEST_F(ScreenPlayTest, PlayersAreMadeChosenAndDeletedOnTheScreens)
{
    PlayerDriver player(kScreensSource, m_game);
    auto promptAtRest = [] {
        TWindow* field = FindInTop("playername");
        TPoint p(0, 0);
        if (field) field->ClientToScreen(p);
        return field && p.x == 414 && p.y == 294;
    };
    player.Then("prompt", promptAtRest, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("prompt settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("prompt");
    // OK with nothing typed takes no name: the prompt stays and says why.
    player.Then("empty name", [] { return true; }, [](ScriptedDisplay& d) { d.Click("ok"); });
    player.After("empty name refused", kSettleFrames, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.Snap("prompt_empty");
    player.AnswerNamePrompt("Ann");
    player.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("menu settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("menu_ann");

    // A second player, made on Change Player: she becomes the current one.
    OpenScreen(player, "players", 642, 392, "chooseplayer");
    player.Snap("players_ann");
    player.Then("new player", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(90 + 110), PanelY(350 + 24)); });
    player.AnswerNamePrompt("Bob");
    player.Then("players again", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("players again settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("players_two");
    BackToMenu(player, "menu_bob");

    // Ann chosen again by her button, the first.
    OpenScreen(player, "players to switch", 642, 392, "chooseplayer");
    player.Then("choose ann", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(210 + 110), PanelY(90 + 24)); });
    player.After("ann chosen", kSettleFrames, [](ScriptedDisplay&) {});
    BackToMenu(player, "menu_ann_again");

    // Ann, the chosen player, deleted (Delete answers the question that
    // names her): Bob is left, and greeted.
    OpenScreen(player, "players to delete", 642, 392, "chooseplayer");
    player.Then("delete ann", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(330 + 110), PanelY(350 + 24)); });
    player.Then("asked", [] { return FindInTop("question") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(90 + 110), PanelY(370 + 24)); });
    player.Then("ann deleted", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("ann deleted settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("players_bob");
    BackToMenu(player, "menu_bob_again");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    // A run that stopped short kept no frames to look at.
    ASSERT_EQ(player.Stuck(), "");

    // The prompt came before the menu: no greeting under its panel's edge,
    // the menu's buttons nowhere.
    const PictureTolerance panel{kPanel};
    for (const char* shot : {"prompt", "prompt_empty", "players_ann", "players_two", "players_bob"})
        EXPECT_TRUE(MatchesPicture(player.Shot(shot), PicturePath(std::string("play_") + shot), panel)) << shot;
    // The refused empty name left a line on the prompt.
    EXPECT_GT(CountDifferent(DarkMask(player.Shot("prompt"), kPanel), DarkMask(player.Shot("prompt_empty"), kPanel)),
              200u);

    // The greetings: one for Ann, another for Bob, the same again for each.
    const std::vector<bool> ann = DarkMask(player.Shot("menu_ann"), kWelcome);
    const std::vector<bool> bob = DarkMask(player.Shot("menu_bob"), kWelcome);
    EXPECT_GT(CountSet(ann), 300u) << "a greeting for Ann";
    EXPECT_GT(CountSet(bob), 300u) << "a greeting for Bob";
    EXPECT_GT(CountDifferent(ann, bob), 100u) << "Bob's greeting is not Ann's";
    EXPECT_LT(CountDifferent(ann, DarkMask(player.Shot("menu_ann_again"), kWelcome)), 20u) << "Ann greeted again";
    EXPECT_LT(CountDifferent(bob, DarkMask(player.Shot("menu_bob_again"), kWelcome)), 20u) << "Bob greeted again";
    EXPECT_TRUE(MatchesPicture(player.Shot("menu_ann"), PicturePath("play_menu_ann"), PictureTolerance{kWelcome}));

    // The second player's button came with her and went with Ann.
    const TRect secondButton(PanelX(214), PanelY(150), PanelX(426), PanelY(190));
    EXPECT_GT(CountChanged(player.Shot("players_ann"), player.Shot("players_two"), secondButton), 2000u);
    EXPECT_LT(CountChanged(player.Shot("players_ann"), player.Shot("players_bob"), secondButton), 100u);
    ExpectCleanLog();
}

// What a player types as her name is shown as typed: the markup's
// characters, a backslash, quotes and "%1%" stand as they are, in the
// greeting and on her Change Player button; nothing turns bold, nothing is
// lost. Each is compared with the same text written by hand with the
// markup's own escapes (a backslash before "<" and "\") in the same window.
TEST_F(ScreenPlayTest, APlayersNameIsShownAsTypedInTheGreetingAndOnChangePlayer)
{
    const std::u32string typed = U"\u00e9\u00df<b>&\"'%1%\\";
    const std::string escaped = "\xc3\xa9\xc3\x9f\\<b>&\"'%1%\\\\";
    PlayerDriver player(kScreensSource, m_game);
    player.Then("prompt", PromptAtRest, [](ScriptedDisplay& d) { d.Click("playername"); });
    player.After("field", 2, [typed](ScriptedDisplay& d) { d.TypeUnicode(typed); });
    player.After("typed", 2, [](ScriptedDisplay& d) { d.Click("ok"); });
    player.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("menu settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("greeting");
    ShowReference(player, "welcome", "Welcome, " + escaped + "!");
    player.Snap("greeting_reference");
    OpenScreen(player, "players", 642, 392, "chooseplayer");
    player.Snap("players");
    ShowReference(player, "button0_caption", escaped);
    player.Snap("players_reference");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    // A run that stopped short kept no frames to look at.
    ASSERT_EQ(player.Stuck(), "");

    const std::vector<bool> greeting = DarkMask(player.Shot("greeting"), kWelcome);
    EXPECT_GT(CountSet(greeting), 300u) << "a greeting";
    EXPECT_LT(CountDifferent(greeting, DarkMask(player.Shot("greeting_reference"), kWelcome)), 20u)
        << "the greeting shows the name as typed";
    const std::vector<bool> button = DarkMask(player.Shot("players"), kFirstPlayer);
    EXPECT_GT(CountSet(button), 100u) << "a caption on her button";
    EXPECT_LT(CountDifferent(button, DarkMask(player.Shot("players_reference"), kFirstPlayer)), 20u)
        << "her button shows the name as typed";
    ExpectCleanLog();
}

// The name prompt: Enter takes the name as OK does; a character past the
// field's twelve, or one the font cannot draw (a CJK character, an emoji),
// is left out and the line under the field says which (each line compared
// with its text drawn in the same window); the player's next accepted key
// clears it. Her first greeting is "Welcome", and on the next start of the
// game "Welcome back".
TEST_F(ScreenPlayTest, TheNamePromptTakesEnterSaysWhatItLeftOutAndTheFirstGreetingHasNoBack)
{
    PlayerDriver player(kScreensSource, m_game);
    player.Then("prompt", PromptAtRest, [](ScriptedDisplay& d) { d.Click("playername"); });
    player.After("field", 2, [](ScriptedDisplay& d) { d.TypeText("Abcdefghijkl"); });
    player.After("twelve typed", 2, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.Snap("twelve");
    player.Then("thirteenth", [] { return true; }, [](ScriptedDisplay& d) { d.TypeText("m"); });
    player.After("thirteenth typed", 2, [](ScriptedDisplay&) {});
    player.Snap("too long");
    player.Then("backspace", [] { return true; }, [](ScriptedDisplay& d) { d.TypeText("\b"); });
    player.After("backspace typed", 2, [](ScriptedDisplay&) {});
    player.Snap("eleven");
    player.Then("kanji", [] { return true; }, [](ScriptedDisplay& d) { d.TypeUnicode(U"\u6f22"); });
    player.After("kanji typed", 2, [](ScriptedDisplay&) {});
    player.Snap("kanji");
    player.Then("letter", [] { return true; }, [](ScriptedDisplay& d) { d.TypeText("k"); });
    player.After("letter typed", 2, [](ScriptedDisplay&) {});
    player.Snap("twelve again");
    player.Then("backspace again", [] { return true; }, [](ScriptedDisplay& d) { d.TypeText("\b"); });
    player.Then("emoji", [] { return true; }, [](ScriptedDisplay& d) { d.TypeUnicode(U"\U0001F680"); });
    player.After("emoji typed", 2, [](ScriptedDisplay&) {});
    player.Snap("emoji");
    ShowReference(player, "nameproblem", "A name can have at most 12 characters.");
    player.Snap("too long reference");
    ShowReference(player, "nameproblem", "That character cannot be shown, so it was left out.");
    player.Snap("left out reference");
    player.Then("enter", [] { return true; }, [](ScriptedDisplay& d) { d.PressEnter(); });
    SnapGreetingAndClose(player, "Welcome, Abcdefghijk!");
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    // A run that stopped short kept no frames to look at.
    ASSERT_EQ(player.Stuck(), "");

    auto note = [&](const char* shot) { return DarkMask(player.Shot(shot), kNameNote); };
    EXPECT_EQ(CountSet(note("twelve")), 0u) << "twelve characters are taken without a word";
    EXPECT_GT(CountSet(note("too long")), 100u) << "the thirteenth is refused with a word";
    EXPECT_LT(CountDifferent(note("too long"), note("too long reference")), 20u) << "the line says why";
    EXPECT_EQ(CountSet(note("eleven")), 0u) << "Backspace cleared the line";
    EXPECT_LT(CountDifferent(note("kanji"), note("left out reference")), 20u) << "the line says why";
    EXPECT_GT(CountSet(note("kanji")), 100u);
    EXPECT_EQ(CountSet(note("twelve again")), 0u) << "a letter taken cleared the line";
    EXPECT_LT(CountDifferent(note("emoji"), note("left out reference")), 20u) << "the line says why";
    // Enter took the name, without its refused characters.
    const std::vector<bool> greeting = ExpectGreetingAsReference(player, "a new player is welcomed, not welcomed back");
    ExpectCleanLog();

    // The next start of the game: she is back.
    tGamestate::Instance().Reset();
    PlayerDriver again(kScreensSource, m_game);
    SnapGreetingAndClose(again, "Welcome back, Abcdefghijk!");
    if (!Play(again)) GTEST_SKIP() << "no GL window on this machine";
    // A run that stopped short kept no frames to look at.
    ASSERT_EQ(again.Stuck(), "");
    const std::vector<bool> back = ExpectGreetingAsReference(again, "a player of an earlier start is welcomed back");
    EXPECT_GT(CountDifferent(back, greeting), 100u);
}

// The line under the name field says what is true of the field as it
// stands: the dialog's line for a refused name goes at the next character
// typed, the field's own line for a left-out character at the next edit, a
// character typed or one erased with Delete. A name of soft hyphens only,
// which draws nothing, is refused as an empty one. A paste of a long mixed text goes in at the
// caret: the characters the font cannot draw are left out first, then the
// rest is cut to the field's twelve, and the line names both reasons. The
// prompt's sentence tells of Enter too.
TEST_F(ScreenPlayTest, TheLineUnderTheNameFieldGoesAtEveryEditAndAPasteGoesInAtTheCaret)
{
    PlayerDriver player(kScreensSource, m_game);
    auto step = [&](const std::string& what, std::function<void(ScriptedDisplay&)> act) {
        player.Then(what, [] { return true; }, std::move(act));
        player.After(what + " done", 2, [](ScriptedDisplay&) {});
    };
    player.Then("prompt", PromptAtRest, [](ScriptedDisplay& d) { d.Click("playername"); });
    player.After("field", 2, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.Snap("prompt");
    // Enter on the empty field: refused, the dialog writes the line.
    step("enter on nothing", [](ScriptedDisplay& d) { d.PressEnter(); });
    player.Snap("empty refused");
    step("letter", [](ScriptedDisplay& d) { d.TypeText("A"); });
    player.Snap("typed after refusal");
    // Three soft hyphens: the field looks empty, and so does the name.
    step("hyphens", [](ScriptedDisplay& d) {
        d.TypeText("\b");
        d.TypeUnicode(U"\u00ad\u00ad\u00ad");
        d.PressEnter();
    });
    player.Then("still the prompt", PromptAtRest, [](ScriptedDisplay&) {});
    player.Snap("hyphens refused");
    // The refusal emptied the field (the test of look-alike names below
    // shows it, and that Delete clears the dialog's line). The field's own
    // line, for a thirteenth character, goes at Delete.
    step("thirteen", [](ScriptedDisplay& d) { d.TypeText("Abcdefghijklm"); });
    player.Snap("too long");
    step("delete after too long", [](ScriptedDisplay& d) {
        d.PressKey(kVkLeft);
        d.PressKey(kVkDelete);
    });
    player.Snap("deleted after too long");
    // "Bob", the caret before the "b", and a paste: a CJK character and an
    // emoji (no glyph) among fourteen letters, nine of which fit.
    step("paste", [](ScriptedDisplay& d) {
        d.TypeText(std::string(11, '\b') + "Bob");
        d.PressKey(kVkLeft);
        d.SetClipboardText("\xe6\xbc\xa2Zy\xf0\x9f\x9a\x80xwvutsrqponm");
        d.PressPaste();
    });
    player.Snap("pasted");
    ShowReference(player, "nameproblem", "Please type a name.");
    player.Snap("empty reference");
    ShowReference(player, "nameproblem", "A name can have at most 12 characters.");
    player.Snap("too long reference");
    ShowReference(player, "nameproblem",
                  "A name can have at most 12 characters.\nThat character cannot be shown, so it was left out.");
    player.Snap("both reference");
    ShowReference(player, "prompt", "Type your name and press Enter or click OK.");
    player.Snap("prompt reference");
    player.Then("enter", [] { return true; }, [](ScriptedDisplay& d) { d.PressEnter(); });
    SnapGreetingAndClose(player, "Welcome, BoZyxwvutsrb!");
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    // A run that stopped short kept no frames to look at.
    ASSERT_EQ(player.Stuck(), "");

    auto note = [&](const char* shot) { return DarkMask(player.Shot(shot), kNameNote); };
    EXPECT_LT(CountDifferent(DarkMask(player.Shot("prompt"), kPromptLine),
                             DarkMask(player.Shot("prompt reference"), kPromptLine)),
              20u)
        << "the prompt tells of Enter";
    EXPECT_EQ(CountSet(note("prompt")), 0u);
    EXPECT_GT(CountSet(note("empty refused")), 100u);
    EXPECT_LT(CountDifferent(note("empty refused"), note("empty reference")), 20u) << "an empty name is refused";
    EXPECT_EQ(CountSet(note("typed after refusal")), 0u) << "a typed character clears the refusal";
    EXPECT_LT(CountDifferent(note("hyphens refused"), note("empty reference")), 20u)
        << "a name that draws nothing is refused as an empty one";
    EXPECT_LT(CountDifferent(note("too long"), note("too long reference")), 20u);
    EXPECT_GT(CountSet(note("too long")), 100u);
    EXPECT_EQ(CountSet(note("deleted after too long")), 0u) << "Delete clears the field's own line";
    EXPECT_LT(CountDifferent(note("pasted"), note("both reference")), 20u) << "the paste's line names both reasons";
    EXPECT_GT(CountDifferent(note("both reference"), note("too long reference")), 100u);
    // The pasted letters went in at the caret, as many as fit.
    const std::vector<bool> greeting = ExpectGreetingAsReference(player, "the paste went in at the caret, its letters after the undrawable ones cut to the twelve");
    ExpectCleanLog();
}

// A room's script error opens the error dialog over the room, showing the
// error's title and text as they stand (the text's markup characters
// shown, not read), each compared with its escaped text drawn in the same
// window. The room is the sample's yard with an "on_key" that fails, in a
// copy of the sample content.
TEST_F(ScreenPlayTest, ARoomsScriptErrorOpensADialogShowingTheError)
{
    const std::string program = root + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::copy(kScreensSource + "/assets", program + "/assets", std::filesystem::copy_options::recursive);
    {
        std::ofstream yard(program + "/assets/quest/yard.lua", std::ios::app);
        yard << "\nfunction on_key(key) error('The lantern is <b>not</b> here \\\\ yet', 0) end\n";
    }
    PlayerDriver player(program, m_game);
    player.AnswerNamePrompt("Ann");
    player.Then("new game", MenuOnTop, [](ScriptedDisplay& d) { d.ClickAt(382, 224); });
    player.Then("in the yard",
                [] {
                    tScene* room = GetMainSceneSlot();
                    return room && room->GetSceneName() == "yard" && FindInTop("game");
                },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("yard settled", 30, [](ScriptedDisplay& d) { d.PressKey('K'); });
    player.Then("error dialog", [] { return FindInTop("message") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("error settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("error");
    ShowReference(player, "message", "The lantern is \\<b>not\\</b> here \\\\ yet");
    ShowReference(player, "heading", "on_key");
    player.Snap("error reference");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");

    const TRect heading(PanelX(20), PanelY(20), PanelX(620), PanelY(60));
    const TRect message(PanelX(40), PanelY(100), PanelX(600), PanelY(400));
    const std::vector<bool> shown = DarkMask(player.Shot("error"), message);
    EXPECT_GT(CountSet(shown), 300u) << "the error's text is shown";
    EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot("error reference"), message)), 20u)
        << "the error's text, its markup shown as it stands";
    EXPECT_LT(CountDifferent(DarkMask(player.Shot("error"), heading), DarkMask(player.Shot("error reference"), heading)),
              20u)
        << "the error's title";
    const std::string log = Log();
    EXPECT_NE(log.find("The lantern is <b>not</b> here \\ yet"), std::string::npos) << log;
}

bool Unticked(const Frame& frame, int boxY);

// A script error on a menu screen opens the same message dialog as a
// room's: Credits whose script fails while its panel is being built, and
// an Options box whose command fails, in a copy of the sample content.
// Each dialog shows the error as it stands (compared with its escaped text
// drawn in the same window); after OK the player is on a working screen:
// the menu (whose Options then opens) and Options (whose Back then works),
// its box showing what is stored (not ticked).
TEST_F(ScreenPlayTest, AScreensScriptErrorOpensTheDialogAndLeavesAWorkingScreen)
{
    const std::string program = root + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::copy(kScreensSource + "/assets", program + "/assets", std::filesystem::copy_options::recursive);
    auto rewrite = [&](const std::string& file, const std::string& from, const std::string& to) {
        std::string text = ReadText(program + "/assets/" + file);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << file;
        text.replace(at, from.size(), to);
        std::ofstream(program + "/assets/" + file) << text;
    };
    rewrite("scripts/credits.lua", "    BackButton(210, 440),",
            "    function() error('The credits are <b>lost</b>', 0) end,\n    BackButton(210, 440),");
    rewrite("scripts/options.lua", "function() ToggleSoundMute() end",
            "function() error('The mute box is <b>stuck</b>', 0) end");

    PlayerDriver player(program, m_game);
    player.AnswerNamePrompt("Ann");
    player.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("menu settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("menu");
    // Credits: the dialog over the menu, the screen that failed gone.
    player.Then("open credits", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(642, 336); });
    auto errorShown = [&player](const std::string& name) {
        player.Then(name, [] { return FindInTop("message") && PanelInPlace(); },
                    [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After(name + " settled", kSettleFrames, [](ScriptedDisplay&) {});
        player.Snap(name);
    };
    errorShown("credits error");
    ShowReference(player, "message", "The credits are \\<b>lost\\</b>");
    ShowReference(player, "heading", "scripts/credits.lua");
    player.Snap("credits error reference");
    BackToMenu(player, "menu after credits error");
    // The menu works: Options opens; its failing box shows the dialog over it.
    OpenScreen(player, "options", 382, 392, "options");
    player.Snap("options");
    player.Then("mute", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(PanelX(314), PanelY(394)); });
    errorShown("mute error");
    ShowReference(player, "message", "The mute box is \\<b>stuck\\</b>");
    player.Snap("mute error reference");
    player.Then("ok", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("options again", [] { return FindInTop("options") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("options again settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("options after mute error");
    BackToMenu(player, "menu after options");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");

    const TRect heading(PanelX(20), PanelY(20), PanelX(620), PanelY(60));
    const TRect message(PanelX(40), PanelY(100), PanelX(600), PanelY(400));
    for (const char* error : {"credits error", "mute error"}) {
        SCOPED_TRACE(error);
        const std::vector<bool> shown = DarkMask(player.Shot(error), message);
        EXPECT_GT(CountSet(shown), 200u) << "the error's text is shown";
        EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot(std::string(error) + " reference"), message)), 20u)
            << "the error's text, its markup shown as it stands";
    }
    EXPECT_LT(CountDifferent(DarkMask(player.Shot("credits error"), heading),
                             DarkMask(player.Shot("credits error reference"), heading)),
              20u)
        << "the dialog names the screen's script";
    // The menu after the error is the menu of before; Options after its
    // error is Options of before, its box not ticked.
    for (const char* menu : {"menu after credits error", "menu after options"})
        for (const BlockRect& b : kMenuButtons)
            EXPECT_TRUE(FramesAlike(player.Shot(menu), player.Shot("menu"), menu,
                                    PictureTolerance{TRect(b.x0 * kBlock, b.y0 * kBlock, b.x1 * kBlock,
                                                           b.y1 * kBlock)}));
    EXPECT_TRUE(FramesAlike(player.Shot("options after mute error"), player.Shot("options"), "options",
                            PictureTolerance{kPanel}));
    EXPECT_TRUE(Unticked(player.Shot("options after mute error"), 380)) << "nothing was stored: Mute stays clear";
    const std::string log = Log();
    EXPECT_NE(log.find("The credits are <b>lost</b>"), std::string::npos) << log;
    EXPECT_NE(log.find("The mute box is <b>stuck</b>"), std::string::npos) << log;
}

// The pointer's image (cursor/cursor.png, its hot spot at its top-left
// corner) drawn at the pointer in the frame.
bool GameArrowAt(const Frame& frame, int x, int y)
{
    static const Frame arrow = LoadPicture(kScreensSource + "/assets/cursor/cursor.png");
    return frame.width == 1024 && PictureAt(frame, arrow, x, y);
}

// A check box of Options (28 x 28 at x 300 of the panel): ticked or not,
// as its pictures show it.
bool Ticked(const Frame& frame, int boxY)
{
    static const Frame on = LoadPicture(kScreensSource + "/assets/images/check_on.png");
    return frame.width == 1024 && PictureAt(frame, on, PanelX(300), PanelY(boxY));
}
bool Unticked(const Frame& frame, int boxY)
{
    static const Frame off = LoadPicture(kScreensSource + "/assets/images/check_off.png");
    return frame.width == 1024 && PictureAt(frame, off, PanelX(300), PanelY(boxY));
}

// Options' "Game cursors" and "Mute": unticking Game cursors puts the
// system's arrow in place of the game's at once, ticking Mute silences the
// game; both are kept for the player: ticked as stored when Options opens
// again, and after a restart, which starts with the system's arrow. The
// arrow follows the player chosen on Change Player.
TEST_F(ScreenPlayTest, OptionsGameCursorsAndMuteActAndAreKeptForThePlayer)
{
    constexpr int kCursorsY = 340, kMuteY = 380;
    // A plain spot of the panel, right of the boxes.
    constexpr int kRestX = PanelX(450), kRestY = PanelY(320);
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    OpenScreen(player, "options", 382, 392, "options");
    player.Then("rest", [] { return true; }, [](ScriptedDisplay& d) { d.MoveTo(kRestX, kRestY); });
    player.After("rested", 2, [](ScriptedDisplay&) {});
    player.Snap("as started");
    float volumeBefore = -1;
    player.Then("untick game cursors", [] { return true; }, [&volumeBefore](ScriptedDisplay& d) {
        volumeBefore = GetSoundManager() ? GetSoundManager()->GetVolume(-1) : -1;
        d.ClickAt(PanelX(314), PanelY(kCursorsY + 14));
    });
    player.After("unticked", 2, [](ScriptedDisplay& d) { d.MoveTo(kRestX, kRestY); });
    player.After("rested again", 2, [](ScriptedDisplay&) {});
    player.Snap("cursors off");
    player.Then("tick mute", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(314), PanelY(kMuteY + 14)); });
    // The game goes silent (the master volume 0) once the box's command ran.
    player.Then("silent", [] { return GetSoundManager() && GetSoundManager()->GetVolume(-1) == 0.0f; },
                [](ScriptedDisplay& d) { d.MoveTo(kRestX, kRestY); });
    player.After("rested once more", 2, [](ScriptedDisplay&) {});
    player.Snap("muted");
    BackToMenu(player, "menu");
    OpenScreen(player, "options again", 382, 392, "options");
    player.Snap("options again");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");

    EXPECT_TRUE(GameArrowAt(player.Shot("as started"), kRestX, kRestY)) << "the game's arrow at first";
    EXPECT_TRUE(Ticked(player.Shot("as started"), kCursorsY));
    EXPECT_TRUE(Unticked(player.Shot("as started"), kMuteY));
    EXPECT_FALSE(GameArrowAt(player.Shot("cursors off"), kRestX, kRestY)) << "the system's arrow at once";
    EXPECT_TRUE(Unticked(player.Shot("cursors off"), kCursorsY));
    EXPECT_TRUE(Ticked(player.Shot("muted"), kMuteY));
    EXPECT_FLOAT_EQ(volumeBefore, 1.0f) << "not silent before Mute";
    EXPECT_TRUE(Unticked(player.Shot("options again"), kCursorsY)) << "kept: Game cursors";
    EXPECT_TRUE(Ticked(player.Shot("options again"), kMuteY)) << "kept: Mute";
    ExpectCleanLog();

    // The next start: the system's arrow from the start, the boxes as left,
    // the game silent.
    tGamestate::Instance().Reset();
    PlayerDriver again(kScreensSource, m_game);
    again.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    again.After("menu settled", kSettleFrames, [](ScriptedDisplay& d) { d.MoveTo(kRestX, kRestY); });
    again.After("rested", 2, [](ScriptedDisplay&) {});
    again.Snap("menu");
    float volume = -1;
    OpenScreen(again, "options", 382, 392, "options");
    again.Then("volume", [] { return true; }, [&volume](ScriptedDisplay&) {
        volume = GetSoundManager() ? GetSoundManager()->GetVolume(-1) : -1;
    });
    again.Snap("options");
    // Each player has her own: Bob, made now, has the game's arrow; Ann,
    // chosen again, the system's.
    BackToMenu(again, "menu after options");
    OpenScreen(again, "players", 642, 392, "chooseplayer");
    again.Then("new player", [] { return true; },
               [](ScriptedDisplay& d) { d.ClickAt(PanelX(90 + 110), PanelY(350 + 24)); });
    again.AnswerNamePrompt("Bob");
    again.Then("players again", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
               [](ScriptedDisplay& d) { d.MoveTo(kRestX, kRestY); });
    again.After("bob rested", 2, [](ScriptedDisplay&) {});
    again.Snap("bob");
    again.Then("choose ann", [] { return true; },
               [](ScriptedDisplay& d) { d.ClickAt(PanelX(210 + 110), PanelY(90 + 24)); });
    again.After("ann chosen", 2, [](ScriptedDisplay& d) { d.MoveTo(kRestX, kRestY); });
    again.After("ann rested", 2, [](ScriptedDisplay&) {});
    again.Snap("ann");
    again.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(again)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(again.Stuck(), "");
    EXPECT_FALSE(GameArrowAt(again.Shot("menu"), kRestX, kRestY)) << "the system's arrow after a restart";
    EXPECT_TRUE(GameArrowAt(again.Shot("bob"), kRestX, kRestY)) << "Bob's own choice: the game's arrow";
    EXPECT_FALSE(GameArrowAt(again.Shot("ann"), kRestX, kRestY)) << "Ann's own choice: the system's arrow";
    EXPECT_TRUE(Unticked(again.Shot("options"), kCursorsY));
    EXPECT_TRUE(Ticked(again.Shot("options"), kMuteY));
    EXPECT_FLOAT_EQ(volume, 0.0f);
}

// Look-alike names: on New Player, "Ann" with a soft hyphen after it (which
// draws nothing) is refused as another player's name while Ann plays (and
// Delete, erasing the hyphen, clears that line); a
// name of nothing but soft hyphens is refused as empty and leaves nothing
// in the field (twelve letters typed next all fit, with no line about a
// thirteenth); the name taken then is the second player, and Change Player
// lists two players.
TEST_F(ScreenPlayTest, ALookAlikeOfAPlayersNameIsRefusedAndAnInvisibleNameLeavesNothing)
{
    PlayerDriver player(kScreensSource, m_game);
    auto step = [&](const std::string& what, std::function<void(ScriptedDisplay&)> act) {
        player.Then(what, [] { return true; }, std::move(act));
        player.After(what + " done", 2, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After(what + " shown", 2, [](ScriptedDisplay&) {});
    };
    player.AnswerNamePrompt("Ann");
    OpenScreen(player, "players", 642, 392, "chooseplayer");
    player.Snap("players before");
    player.Then("new player", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(90 + 110), PanelY(350 + 24)); });
    player.Then("prompt", PromptAtRest, [](ScriptedDisplay& d) { d.Click("playername"); });
    step("look-alike", [](ScriptedDisplay& d) {
        d.TypeUnicode(U"Ann\u00ad");
        d.PressEnter();
    });
    player.Then("still the prompt", PromptAtRest, [](ScriptedDisplay&) {});
    player.Snap("look-alike refused");
    // Delete, an edit, clears the dialog's line: the soft hyphen goes.
    step("delete after refusal", [](ScriptedDisplay& d) {
        d.PressKey(kVkLeft);
        d.PressKey(kVkDelete);
    });
    player.Snap("deleted after refusal");
    step("invisible", [](ScriptedDisplay& d) {
        d.TypeText("\b\b\b");
        d.TypeUnicode(U"\u00ad\u00ad\u00ad");
        d.PressEnter();
    });
    player.Snap("invisible refused");
    step("twelve", [](ScriptedDisplay& d) { d.TypeText("Abcdefghijkl"); });
    player.Snap("twelve after refusal");
    ShowReference(player, "nameproblem", "Another player has that name.");
    player.Snap("in use reference");
    ShowReference(player, "nameproblem", "Please type a name.");
    player.Snap("empty reference");
    player.Then("enter", [] { return true; }, [](ScriptedDisplay& d) { d.PressEnter(); });
    player.Then("players again", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("players again settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("players after");
    ShowReference(player, "button1_caption", "Abcdefghijkl");
    player.Snap("players reference");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");

    auto note = [&](const char* shot) { return DarkMask(player.Shot(shot), kNameNote); };
    EXPECT_GT(CountSet(note("look-alike refused")), 100u);
    EXPECT_LT(CountDifferent(note("look-alike refused"), note("in use reference")), 20u)
        << "a look-alike is another player's name";
    EXPECT_EQ(CountSet(note("deleted after refusal")), 0u) << "Delete clears the refusal";
    EXPECT_LT(CountDifferent(note("invisible refused"), note("empty reference")), 20u)
        << "a name of what draws nothing is an empty one";
    EXPECT_EQ(CountSet(note("twelve after refusal")), 0u) << "all twelve fit: the field was left empty";
    // The second button holds the twelve letters; no third button came.
    const TRect second(PanelX(214), PanelY(150), PanelX(426), PanelY(190));
    const TRect third(PanelX(214), PanelY(206), PanelX(426), PanelY(246));
    const std::vector<bool> caption = DarkMask(player.Shot("players after"), second);
    EXPECT_GT(CountSet(caption), 100u);
    EXPECT_LT(CountDifferent(caption, DarkMask(player.Shot("players reference"), second)), 20u);
    EXPECT_LT(CountChanged(player.Shot("players before"), player.Shot("players after"), third), 100u)
        << "two players, not three";
    ExpectCleanLog();
}

// Delete on Change Player asks first, naming the chosen player, with Delete
// and Cancel; Cancel (where the pointer already is) deletes nothing, Delete
// deletes her and the menu greets the player left.
TEST_F(ScreenPlayTest, DeleteAsksFirstNamingThePlayerAndCancelKeepsHer)
{
    constexpr int kDeleteX = PanelX(330 + 110), kDeleteY = PanelY(350 + 24);
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    OpenScreen(player, "players", 642, 392, "chooseplayer");
    player.Then("new player", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(90 + 110), PanelY(350 + 24)); });
    player.AnswerNamePrompt("Bob");
    player.Then("players again", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(210 + 110), PanelY(90 + 24)); });
    player.After("ann chosen", kSettleFrames, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("ann chosen settled", 2, [](ScriptedDisplay&) {});
    player.Snap("two players");
    auto askToDelete = [&](const std::string& shot) {
        player.Then("delete for " + shot, [] { return true; },
                    [](ScriptedDisplay& d) { d.ClickAt(kDeleteX, kDeleteY); });
        player.Then(shot, [] { return FindInTop("question") && PanelInPlace(); }, [](ScriptedDisplay&) {});
        player.After(shot + " settled", kSettleFrames, [](ScriptedDisplay&) {});
        player.Snap(shot);
    };
    askToDelete("question");
    // She never played: the question speaks of no saved game.
    ShowReference(player, "question", "Delete Ann?");
    player.Snap("question reference");
    // Cancel is under the pointer.
    player.Then("cancel", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kDeleteX, kDeleteY); });
    player.Then("players after cancel", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("players after cancel settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("after cancel");
    askToDelete("question again");
    player.Then("confirm", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(90 + 110), PanelY(370 + 24)); });
    player.Then("players after delete", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("players after delete settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("after delete");
    BackToMenu(player, "menu");
    ShowReference(player, "welcome", "Welcome, Bob!");
    player.Snap("menu reference");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");

    const TRect question(PanelX(40), PanelY(150), PanelX(600), PanelY(240));
    const std::vector<bool> asked = DarkMask(player.Shot("question"), question);
    EXPECT_GT(CountSet(asked), 200u);
    EXPECT_LT(CountDifferent(asked, DarkMask(player.Shot("question reference"), question)), 20u)
        << "the question names Ann";
    EXPECT_LT(CountDifferent(asked, DarkMask(player.Shot("question again"), question)), 20u);
    // Cancel kept both players' buttons as they were; Delete took Ann's.
    const TRect buttons(PanelX(214), PanelY(94), PanelX(426), PanelY(190));
    EXPECT_LT(CountChanged(player.Shot("two players"), player.Shot("after cancel"), buttons), 100u);
    EXPECT_GT(CountChanged(player.Shot("two players"), player.Shot("after delete"), buttons), 2000u);
    const std::vector<bool> greeting = DarkMask(player.Shot("menu"), kWelcome);
    EXPECT_GT(CountSet(greeting), 300u);
    EXPECT_LT(CountDifferent(greeting, DarkMask(player.Shot("menu reference"), kWelcome)), 20u) << "Bob is left";
    ExpectCleanLog();
}

// Saves that are not kept are told in the message dialog, once for each
// cause: a medal whose save writes nothing (another medal then tells no
// more), and the game saved by the pause dialog's Main Menu while another
// copy holds the players' file's write lock (another save then tells no
// more). Each dialog's text is compared with the same text drawn in its
// window.
TEST_F(ScreenPlayTest, ThePlayerIsToldOnceWhenScoresOrTheGameAreNotSaved)
{
    struct Restore {
        ~Restore()
        {
            THiscoreStore::SetSaveHook(nullptr);
            TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        }
    } restore;
    const std::string folder = root + "/data/Corvane/" + m_game;
    sqlite3* other = nullptr;
    bool secondTold = false;
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    player.Then("menu", MenuOnTop, [](ScriptedDisplay& d) {
        d.MoveTo(1000, 740);
        RecordAward("tillory_balloons");  // saved: the file is there
        THiscoreStore::SetSaveHook([](const std::string& temp) {
            std::filesystem::remove(temp);
            std::filesystem::create_directory(temp);
        });
        RecordAward("tillory_recycle");
    });
    auto told = [&player](const std::string& shot, const std::string& title, const std::string& text) {
        player.Then(shot, [] { return FindInTop("message") && PanelInPlace(); },
                    [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After(shot + " settled", kSettleFrames, [](ScriptedDisplay&) {});
        player.Snap(shot);
        ShowReference(player, "message", text);
        ShowReference(player, "heading", title);
        player.Snap(shot + " reference");
        player.Then(shot + " ok", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    };
    told("scores told", "High scores",
         "Your high scores and medals could not be saved in " + folder +
             "/hiscore.dat. Until it can be written, new ones are kept only while the game runs.");
    // No more for scores: another medal, some frames; then a new game, the
    // players' file locked by another copy, and Main Menu.
    player.Then("menu after scores", MenuOnTop, [](ScriptedDisplay&) { RecordAward("tillory_finish"); });
    player.After("no more for scores", kSettleFrames, [&](ScriptedDisplay& d) {
        secondTold = FindInTop("message") != nullptr;
        d.ClickAt(382, 224);
    });
    player.Then("yard", [] { return FindInTop("game") != nullptr; }, [&](ScriptedDisplay& d) {
        if (sqlite3_open((folder + "/prefsdb.dat").c_str(), &other) == SQLITE_OK)
            sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        d.PressKey(kKeyEscape);
    });
    player.Then("paused", [] { return FindInTop("mainmenu") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.ClickAt(512, 348); });
    // The store names the cause: another copy holds the file.
    told("game told", "Saved games",
         "Another copy of the game is using your players and saved games. Until it is closed, what you do here may "
         "not be saved.");
    // Another save of the game while the lock is held (as a room change or
    // Quit Game makes it): told no more.
    player.Then("menu again", MenuOnTop, [](ScriptedDisplay&) { tGamestate::Instance().SaveGame(); });
    player.After("no more for the game", kSettleFrames, [&](ScriptedDisplay& d) {
        secondTold = secondTold || FindInTop("message") != nullptr;
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        d.Close();
    });
    // The game's store waits for no lock of the other copy's (its waits
    // are set when it opens).
    TPrefsDB::SetLockWaitMs(0);
    const bool played = Play(player);
    sqlite3_close(other);
    if (!played) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");

    const TRect heading(PanelX(20), PanelY(20), PanelX(620), PanelY(60));
    const TRect message(PanelX(40), PanelY(100), PanelX(600), PanelY(400));
    for (const char* shot : {"scores told", "game told"}) {
        SCOPED_TRACE(shot);
        const std::vector<bool> shown = DarkMask(player.Shot(shot), message);
        EXPECT_GT(CountSet(shown), 500u) << "the text is shown";
        EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot(std::string(shot) + " reference"), message)), 20u);
        EXPECT_LT(CountDifferent(DarkMask(player.Shot(shot), heading),
                                 DarkMask(player.Shot(std::string(shot) + " reference"), heading)),
                  20u);
    }
    EXPECT_FALSE(secondTold) << "a cause told twice";
}

// --- Saves and players another copy or the disk takes away ----------------

// The pause dialog's buttons (its panel at 192, 124), and the question a
// save that failed asks before the program ends: Keep Playing lies where
// Quit Game was.
constexpr int kPauseMainMenuX = 512, kPauseMainMenuY = 124 + 200 + 24;
constexpr int kPauseQuitGameX = 512, kPauseQuitGameY = 124 + 270 + 24;
constexpr int kAnswerKeepPlayingX = kPauseQuitGameX, kAnswerKeepPlayingY = kPauseQuitGameY;
constexpr int kAnswerQuitX = 512, kAnswerQuitY = 124 + 370 + 24;
constexpr int kMenuChangePlayerX = 642, kMenuChangePlayerY = 392;
constexpr int kMenuNewGameX = 382, kMenuNewGameY = 224;
const std::string kInUseText =
    "Another copy of the game is using your players and saved games. Until it is closed, what you do here may not "
    "be saved.";

bool InTheRoom() { return FindInTop("game") != nullptr && !FindInTop("mainmenu") && !IsPaused(); }

// Steps: New Game from the menu, the room on screen.
void NewGameFromMenu(PlayerDriver& player)
{
    player.Then("new game", MenuOnTop, [](ScriptedDisplay& d) { d.ClickAt(kMenuNewGameX, kMenuNewGameY); });
}

// The question's frame 'first' shows the cause as the reference frame does,
// and each of 'again' shows the same.
void ExpectTheCauseShown(PlayerDriver& player, const char* first, std::initializer_list<const char*> again)
{
    const TRect message(PanelX(40), PanelY(80), PanelX(600), PanelY(260));
    const std::vector<bool> shown = DarkMask(player.Shot(first), message);
    EXPECT_GT(CountSet(shown), 500u) << "the cause is shown";
    EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot("asked reference"), message)), 20u);
    for (const char* other : again)
        EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot(other), message)), 20u) << other;
}

// Another connection to the players' file holding its write lock, as another
// copy in the middle of a save does (released when it goes).
struct HeldPlayersFile {
    explicit HeldPlayersFile(std::string path) : path(std::move(path)) {}
    ~HeldPlayersFile() { Release(); }
    void Hold(const char* begin = "BEGIN IMMEDIATE")
    {
        if (!db && sqlite3_open(path.c_str(), &db) == SQLITE_OK)
            held = sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    void Release()
    {
        if (db) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
    std::string path;
    sqlite3* db = nullptr;
    bool held = false;
};

// Quit Game, and the window's close box, while another copy holds the
// players' file so that the game cannot be saved: the program does not end.
// The question says why and waits; Keep Playing goes back into the room, and
// only Quit Without Saving ends the program. Asked again, the cause is shown
// again (a cause told once still matters when the game is about to be lost).
TEST_F(ScreenPlayTest, QuitGameWithASaveThatFailsSaysWhyAndKeepsTheGameUntilThePlayerChooses)
{
    struct Restore {
        ~Restore() { TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs); }
    } restore;
    HeldPlayersFile other(root + "/data/Corvane/" + m_game + "/prefsdb.dat");
    bool quitEarly = false, answered = false;
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    NewGameFromMenu(player);
    player.Then("yard", InTheRoom, [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
    // The room's own save is done: from here on no save can be kept.
    player.Then("paused", PausedAtRest, [&](ScriptedDisplay& d) {
        other.Hold();
        d.ClickAt(kPauseQuitGameX, kPauseQuitGameY);
    });
    auto asked = [&](const std::string& shot) {
        player.Then(shot, QuitQuestionAtRest, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After(shot + " settled", kSettleFrames, [](ScriptedDisplay&) {});
        player.Snap(shot);
    };
    asked("asked");
    ShowReference(player, "message", kInUseText + "\n\nKeep playing, or quit without saving?");
    player.Snap("asked reference");
    // The game waits for the answer.
    player.After("waits", 120, [&](ScriptedDisplay& d) {
        quitEarly = quitEarly || !QuitQuestionAtRest();
        d.ClickAt(kAnswerKeepPlayingX, kAnswerKeepPlayingY);
    });
    player.Then("playing", InTheRoom, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("playing settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("playing");
    // The window's close box asks the same.
    player.Then("close box", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    asked("asked on close");
    player.After("waits on close", 60, [&](ScriptedDisplay& d) {
        quitEarly = quitEarly || !QuitQuestionAtRest();
        d.PressEscape();
    });
    player.Then("playing after close", InTheRoom, [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
    player.Then("paused again", PausedAtRest, [](ScriptedDisplay& d) { d.ClickAt(kPauseQuitGameX, kPauseQuitGameY); });
    asked("asked again");
    player.Then("quit without saving", [] { return true; }, [&](ScriptedDisplay& d) {
        answered = true;
        d.ClickAt(kAnswerQuitX, kAnswerQuitY);
    });
    // The game ends by the answer: no step closes it.
    TPrefsDB::SetLockWaitMs(0);
    const bool played = Play(player);
    other.Release();
    if (!played) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    EXPECT_TRUE(other.held);
    ASSERT_TRUE(answered) << "the program ended before the player chose";
    EXPECT_FALSE(quitEarly) << "the question went before it was answered";

    ExpectTheCauseShown(player, "asked", {"asked on close", "asked again"});
    // Keep Playing: the room, no dialog over it.
    EXPECT_GT(CountChanged(player.Shot("asked"), player.Shot("playing"), kPanel), 50000u);
}

// Main Menu from the pause dialog while another copy holds the players'
// file: the save is refused (told once), and the game held in memory is
// unsaved. The menu's Quit then saves first and, the save refused again,
// asks as Quit Game does; Keep Playing (Escape) keeps the menu, and so does
// the window's close box at the menu, asked the same; only Quit Without
// Saving ends the program.
TEST_F(ScreenPlayTest, QuitAtTheMenuWithTheGameUnsavedAsksAsQuitGameDoes)
{
    struct Restore {
        ~Restore() { TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs); }
    } restore;
    constexpr int kMenuQuitX = 402 + 110, kMenuQuitY = 424 + 24;
    HeldPlayersFile other(root + "/data/Corvane/" + m_game + "/prefsdb.dat");
    bool quitEarly = false, answered = false, menuKept = false;
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    NewGameFromMenu(player);
    player.Then("yard", InTheRoom, [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
    player.Then("paused", PausedAtRest, [&](ScriptedDisplay& d) {
        other.Hold();
        d.ClickAt(kPauseMainMenuX, kPauseMainMenuY);
    });
    player.Then("refusal told", [] { return FindInTop("message") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("menu", [] { return MenuOnTop() && !FindInTop("message"); },
                [](ScriptedDisplay& d) { d.ClickAt(kMenuQuitX, kMenuQuitY); });
    auto asked = [&](const std::string& shot) {
        player.Then(shot, QuitQuestionAtRest, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After(shot + " settled", kSettleFrames, [](ScriptedDisplay&) {});
        player.Snap(shot);
    };
    asked("asked at the menu");
    ShowReference(player, "message", kInUseText + "\n\nKeep playing, or quit without saving?");
    player.Snap("asked reference");
    player.After("waits", 60, [&](ScriptedDisplay& d) {
        quitEarly = quitEarly || !QuitQuestionAtRest();
        d.PressEscape();
    });
    player.Then("menu kept", [] { return MenuOnTop() && !FindInTop("quitwithoutsaving"); },
                [&](ScriptedDisplay& d) {
                    menuKept = true;
                    d.Close();
                });
    asked("asked on close at the menu");
    player.Then("quit without saving", [] { return true; }, [&](ScriptedDisplay& d) {
        answered = true;
        d.ClickAt(kAnswerQuitX, kAnswerQuitY);
    });
    TPrefsDB::SetLockWaitMs(0);
    const bool played = Play(player);
    other.Release();
    if (!played) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    EXPECT_TRUE(other.held);
    ASSERT_TRUE(answered) << "the program ended before the player chose";
    EXPECT_TRUE(menuKept) << "Keep Playing went back to the menu";
    EXPECT_FALSE(quitEarly) << "the question went before it was answered";
    ExpectTheCauseShown(player, "asked at the menu", {"asked on close at the menu"});
    ExpectCleanLog();
}

// A first start whose players' file cannot be made (a folder stands at its
// path): the start tells it, and the name typed is refused in one dialog
// (its cause not told again). The prompt then offers Play Unsaved, and the
// newcomer plays (a new game, its save refused without another dialog).
// Once the path is free, the menu asks for the name again by itself, and it
// is taken.
TEST_F(ScreenPlayTest, AFirstStartWithNoUsableStoreLetsTheNewcomerPlayUnsavedAndTakesHerNameLater)
{
    const std::string folder = root + "/data/Corvane/" + m_game;
    std::filesystem::create_directories(folder + "/prefsdb.dat");
    int dialogsAfterRefusal = 0;
    bool playUnsavedShown = false;
    PlayerDriver player(kScreensSource, m_game);
    auto messageAtRest = [] { return FindInTop("message") && PanelInPlace(); };
    player.Then("told at the start", messageAtRest, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.AnswerNamePrompt("Ann");
    player.Then("refused", messageAtRest, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("prompt again", [] { return PromptAtRest() && !FindInTop("message"); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    // No second dialog comes for the same refusal.
    player.Then("no second dialog", [n = 0, &dialogsAfterRefusal]() mutable {
        dialogsAfterRefusal += FindInTop("message") != nullptr;
        return ++n >= 3 * kSettleFrames;
    }, [&](ScriptedDisplay&) {
        TWindow* button = FindInTop("playunsaved");
        playUnsavedShown = button && button->IsShown();
    });
    player.Snap("refused prompt");
    player.Then("play unsaved", [] { return true; }, [](ScriptedDisplay& d) { d.Click("playunsaved"); });
    NewGameFromMenu(player);
    player.Then("yard", InTheRoom, [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
    player.Then("paused", PausedAtRest, [](ScriptedDisplay& d) { d.ClickAt(kPauseMainMenuX, kPauseMainMenuY); });
    player.Then("menu", MenuOnTop, [&](ScriptedDisplay&) { std::filesystem::remove(folder + "/prefsdb.dat"); });
    // The store tries its file about once a second; the menu then asks for
    // the name by itself.
    player.AnswerNamePrompt("Ann");
    SnapGreetingAndClose(player, "Welcome, Ann!");
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    EXPECT_EQ(dialogsAfterRefusal, 0) << "one refusal, one dialog";
    EXPECT_TRUE(playUnsavedShown);
    ExpectGreetingAsReference(player, "Ann is taken once the file can be made");
    ExpectCleanLog();
}

bool InTheYard()
{
    tScene* room = GetMainSceneSlot();
    return InTheRoom() && room && room->GetSceneName() == "yard";
}

// A first start whose user data folder cannot be made (XDG_DATA_HOME names
// a regular file): the name is refused and the newcomer plays unsaved. Once
// the folder can be made (the file replaced by a folder, Options open), the
// game makes it on the store's once-a-second beat, the store finds its file
// there, and the name is asked when that screen closes, and taken; the game saved at the
// next room change is hers at the next start, greeted back with Continue,
// and the log of that run is in the folder.
TEST_F(ScreenPlayTest, AFirstStartWhoseDataFolderCannotBeMadeMakesItOnceItCanAndTakesTheName)
{
    const std::string data = root + "/data";
    const std::string folder = data + "/Corvane/" + m_game;
    std::filesystem::remove_all(data);
    std::ofstream(data) << "not a folder\n";
    bool promptBeforeFree = false, continueShown = false, fileMadeUnderOptions = false;
    PlayerDriver player(kScreensSource, m_game);
    auto messageAtRest = [] { return FindInTop("message") && PanelInPlace(); };
    auto dismissMessages = [&](const std::string& what) {
        // Any dialog telling that nothing is kept is closed first.
        player.Then(what, [messageAtRest] { return PromptAtRest() || messageAtRest(); }, [](ScriptedDisplay& d) {
            if (FindInTop("message")) d.ClickAt(kBackX, kBackY);
        });
        player.Then(what + " prompt", [] { return PromptAtRest() && !FindInTop("message"); },
                    [](ScriptedDisplay&) {});
    };
    dismissMessages("start");
    player.AnswerNamePrompt("Ann");
    player.Then("refused", messageAtRest, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("prompt again", [] { return PromptAtRest() && !FindInTop("message"); },
                [](ScriptedDisplay& d) { d.Click("playunsaved"); });
    player.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    // Still unusable: a screen closed asks nothing, nor does the menu.
    OpenScreen(player, "options while unusable", 382, 392, "options");
    player.Then("back while unusable", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("menu while unusable", MenuOnTop, [](ScriptedDisplay&) {});
    player.After("asks nothing", 3 * kSettleFrames, [&](ScriptedDisplay&) {
        promptBeforeFree = FindInTop("playername") != nullptr;
    });
    // The folder can be made while Options is open: the store's beat is a
    // second, so the folder and the file are there within two, and Back
    // then asks for the name.
    OpenScreen(player, "options", 382, 392, "options");
    player.Then("folder usable", [] { return true; }, [&](ScriptedDisplay&) {
        std::filesystem::remove(data);
        std::filesystem::create_directories(data);
    });
    player.After("folder made", 150, [&](ScriptedDisplay& d) {
        fileMadeUnderOptions = std::filesystem::is_regular_file(folder + "/prefsdb.dat");
        d.ClickAt(kBackX, kBackY);
    });
    player.AnswerNamePrompt("Ann");
    player.Then("named", MenuOnTop, [](ScriptedDisplay& d) { d.ClickAt(kMenuNewGameX, kMenuNewGameY); });
    player.Then("yard", InTheYard, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    EXPECT_FALSE(promptBeforeFree) << "the name was asked while the folder could not be made";
    EXPECT_TRUE(fileMadeUnderOptions) << "the folder and the players' file are made while a screen is open";
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/prefsdb.dat"));
    EXPECT_NE(Log().find("could be made now"), std::string::npos) << "the run's log is in the folder made";

    // The next start greets her back, with her game to continue.
    tGamestate::Instance().Reset();
    PlayerDriver again(kScreensSource, m_game);
    again.Then("menu", MenuOnTop, [&](ScriptedDisplay&) {
        TWindow* button = FindInTop("continue");
        continueShown = button && button->IsShown();
    });
    SnapGreetingAndClose(again, "Welcome back, Ann!");
    if (!Play(again)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(again.Stuck(), "");
    ExpectGreetingAsReference(again, "Ann is taken once the folder can be made");
    EXPECT_TRUE(continueShown) << "the game saved in the yard is hers";
    ExpectCleanLog();
}

// Another copy holding the players' file exclusively (no read, no write)
// while the player ticks Mute and goes Back on Options: no write there
// waits for the file (the store's wait is the real one here: a wait would
// call the busy hook), the refusal is told once, and the menu is back at
// once. Once the other copy lets go, the store's retry saves Mute and the
// five sliders in one go: the next start reads them.
TEST_F(ScreenPlayTest, OptionsWritesNeverWaitForAnotherCopyAndAreSavedOnceItLetsGo)
{
    struct Restore {
        ~Restore()
        {
            TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
            TPrefsDB::SetBusyHook(nullptr);
        }
    } restore;
    HeldPlayersFile other(root + "/data/Corvane/" + m_game + "/prefsdb.dat");
    int waits = 0, framesToMenu = -1;
    bool optionsOpen = false;
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    player.Then("menu", MenuOnTop, [&](ScriptedDisplay&) {
        other.Hold("BEGIN EXCLUSIVE");
        TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        TPrefsDB::SetBusyHook([&] { waits += optionsOpen; });
        optionsOpen = true;
    });
    OpenScreen(player, "options", 382, 392, "options");
    player.Then("mute", [] { return true; }, [](ScriptedDisplay& d) { d.Click("mutebox"); });
    player.Then("told", [] { return FindInTop("message") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("options again", [] { return FindInTop("options") && !FindInTop("message"); },
                [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("menu back", [n = 0, &framesToMenu]() mutable {
        ++n;
        if (!MenuOnTop()) return n > 600;
        framesToMenu = n;
        return true;
    }, [&](ScriptedDisplay&) {
        optionsOpen = false;
        other.Release();
    });
    // The store's beat is a second; what another copy reads then:
    int users = -1, mute = -1;
    bool walkSpeed = false;
    player.After("saved by the retry", 150, [&](ScriptedDisplay& d) {
        TPrefsDB copy(true);
        users = copy.GetNumUsers();
        mute = copy.GetValue(ProfileKey::kSoundOff, 0).Int(-1);
        walkSpeed = copy.GetValue(ProfileKey::kWalkSpeed, 0).IsValue();
        d.Close();
    });
    const bool played = Play(player);
    other.Release();
    if (!played) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    EXPECT_TRUE(other.held);
    EXPECT_EQ(waits, 0) << "a write on Options waited for the file";
    EXPECT_GE(framesToMenu, 1);
    EXPECT_LE(framesToMenu, 60) << "the menu is back within a second of frames";

    ASSERT_EQ(users, 1);
    EXPECT_EQ(mute, 1) << "Mute is in the file";
    EXPECT_TRUE(walkSpeed) << "the sliders are in the file";
}

// A newcomer whose name the new players' file cannot take (another copy
// holds it, reads too) plays unsaved: with nobody current there is no saved game to
// read, so New Game starts the yard, and the menu then shows no Continue
// and no line about a saved game that cannot be read.
TEST_F(ScreenPlayTest, NewGameWithNobodyCurrentStartsTheYardWhileTheFileIsHeld)
{
    struct Restore {
        ~Restore() { TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs); }
    } restore;
    HeldPlayersFile other(root + "/data/Corvane/" + m_game + "/prefsdb.dat");
    bool continueShown = true;
    str savedNote("unset");
    PlayerDriver player(kScreensSource, m_game);
    auto messageAtRest = [] { return FindInTop("message") && PanelInPlace(); };
    player.Then("prompt", PromptAtRest, [&](ScriptedDisplay&) { other.Hold("BEGIN EXCLUSIVE"); });
    player.AnswerNamePrompt("Ann");
    player.Then("refused", messageAtRest, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("prompt again", [] { return PromptAtRest() && !FindInTop("message"); },
                [](ScriptedDisplay& d) { d.Click("playunsaved"); });
    NewGameFromMenu(player);
    player.Then("yard", InTheYard, [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
    player.Then("paused", PausedAtRest, [](ScriptedDisplay& d) { d.ClickAt(kPauseMainMenuX, kPauseMainMenuY); });
    player.Then("menu", MenuOnTop, [](ScriptedDisplay&) {});
    player.After("menu settled", kSettleFrames, [&](ScriptedDisplay& d) {
        TWindow* button = FindInTop("continue");
        continueShown = button && button->IsShown();
        if (TText* note = WindowCast<TText>(FindInTop("savednote"))) savedNote = note->GetText();
        // Free, so that the close saves and ends the game.
        other.Release();
        d.Close();
    });
    TPrefsDB::SetLockWaitMs(0);
    const bool played = Play(player);
    other.Release();
    if (!played) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "") << "New Game did not start the yard";
    EXPECT_TRUE(other.held);
    EXPECT_FALSE(continueShown) << "nobody has a saved game to continue";
    EXPECT_EQ(std::string(savedNote.c_str()), "");
}

// A start while another copy holds the players' file (no read, no write)
// does not know its players: Ann, who has a saved game there, is not
// nobody, so no first-start prompt opens and the menu comes. Once the other
// copy lets go, the store reads the file at its once-a-second beat and the
// menu greets Ann and shows Continue (once the word that this copy cannot
// save, told at the start, is dismissed); the next start greets her too.
TEST_F(ScreenPlayTest, PlayersHeldByAnotherCopyAtStartAreGreetedOnceReadAndNeverAskedForANewName)
{
    struct Restore {
        ~Restore() { TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs); }
    } restore;
    // Ann and her game, saved in the yard.
    PlayerDriver first(kScreensSource, m_game);
    first.AnswerNamePrompt("Ann");
    NewGameFromMenu(first);
    first.Then("yard", InTheYard, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(first)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(first.Stuck(), "");

    // The start with the file held. Every frame is looked at for a prompt.
    tGamestate::Instance().Reset();
    HeldPlayersFile other(root + "/data/Corvane/" + m_game + "/prefsdb.dat");
    other.Hold("BEGIN EXCLUSIVE");
    ASSERT_TRUE(other.held);
    bool promptSeen = false, unknownWhileHeld = false, continueShown = false;
    int framesToGreeting = -1;
    auto noPrompt = [&promptSeen](std::function<bool()> ready) {
        return [&promptSeen, ready = std::move(ready)]() mutable {
            promptSeen = promptSeen || FindInTop("playername") != nullptr;
            return ready();
        };
    };
    PlayerDriver held(kScreensSource, m_game);
    // She is told at once that this copy cannot save; OK leaves the menu.
    held.Then("told", noPrompt([] { return FindInTop("message") && PanelInPlace(); }),
              [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    held.Then("menu", noPrompt([] { return MenuOnTop() && !FindInTop("message"); }),
              [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    // Long enough for beats that find the file still held.
    held.Then("menu while held", noPrompt(Frames(3 * kSettleFrames)), [&](ScriptedDisplay&) {
        const tProfileManager* profiles = tProfileManager::Get();
        unknownWhileHeld = profiles && !profiles->ArePlayersKnown();
    });
    held.Snap("held");
    held.Then("let go", [] { return true; }, [&](ScriptedDisplay&) { other.Release(); });
    held.Then("greeted", noPrompt([n = 0, &framesToGreeting]() mutable {
        ++n;
        TText* welcome = WindowCast<TText>(FindInTop("welcome"));
        const TWindow* button = FindInTop("continue");
        const bool greeted = welcome && welcome->IsShown() &&
                             std::string(welcome->GetText().c_str()).find("Ann") != std::string::npos;
        if (greeted && button && button->IsShown()) framesToGreeting = n;
        return framesToGreeting > 0 || n > 600;
    }), [&](ScriptedDisplay&) {
        const TWindow* button = FindInTop("continue");
        continueShown = button && button->IsShown();
    });
    held.Then("settled after the read", noPrompt(Frames(kSettleFrames)), [](ScriptedDisplay&) {});
    SnapGreetingAndClose(held, "Welcome back, Ann!");
    TPrefsDB::SetLockWaitMs(0);
    const bool played = Play(held);
    other.Release();
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    if (!played) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_FALSE(promptSeen) << "a name was asked for while Ann's file was held";
    ASSERT_EQ(held.Stuck(), "");
    EXPECT_TRUE(unknownWhileHeld) << "the players were read although the file was held";
    // What the player saw while the file was held: the menu's buttons, no
    // prompt over them (Continue and Change Player aside: they wait for
    // the players).
    const std::vector<uint32_t> heldBlocks = Blocks(held.Shot("held").pixels);
    ASSERT_EQ(heldBlocks.size(), size_t(kBlocksX) * kBlocksY);
    for (const BlockRect& button : kMenuButtons)
        if (button.x0 != Button(532, 368).x0 || button.y0 != Button(532, 368).y0)
            ExpectLooksLike("the menu while the file is held", heldBlocks, "menu", button);
    EXPECT_GE(framesToGreeting, 1) << "Ann was not greeted with Continue once the file was free";
    EXPECT_LE(framesToGreeting, 150) << "the store reads the file within its beat of a second";
    EXPECT_TRUE(continueShown);
    ExpectGreetingAsReference(held, "Ann is greeted once the file is read");

    // The next start greets her, with her game to continue.
    tGamestate::Instance().Reset();
    bool continueAgain = false, promptAgain = false;
    PlayerDriver again(kScreensSource, m_game);
    again.Then("menu", [&promptAgain] {
        promptAgain = promptAgain || FindInTop("playername") != nullptr;
        return MenuOnTop();
    }, [&](ScriptedDisplay&) {
        const TWindow* button = FindInTop("continue");
        continueAgain = button && button->IsShown();
    });
    SnapGreetingAndClose(again, "Welcome back, Ann!");
    if (!Play(again)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(again.Stuck(), "");
    EXPECT_FALSE(promptAgain);
    EXPECT_TRUE(continueAgain) << "the game saved in the yard is still hers";
    ExpectGreetingAsReference(again, "Ann is greeted at the next start");
    ExpectCleanLog();
}

// The first start's prompt has a way out: Escape (its Quit) ends the game.
TEST_F(ScreenPlayTest, EscapeOnTheFirstStartsPromptEndsTheGame)
{
    bool stillRunning = false;
    PlayerDriver player(kScreensSource, m_game);
    player.Then("prompt", PromptAtRest, [](ScriptedDisplay& d) { d.PressEscape(); });
    player.After("ended", 300, [&](ScriptedDisplay& d) {
        stillRunning = true;
        d.Close();
    });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_FALSE(stillRunning) << "Escape on the first start's prompt left the game running";
    ExpectCleanLog();
}

// Change Player after another copy deleted this copy's player: no one is
// chosen, and Delete asks nothing and deletes no one (not the first listed
// player). Ann, chosen by her button, is asked about with her saved game.
TEST_F(ScreenPlayTest, ChangePlayerWithNoOneChosenDeletesNoOneAndAsksOfTheChosensSavedGame)
{
    constexpr int kDeleteX = PanelX(330 + 110), kDeleteY = PanelY(350 + 24);
    bool askedForNoOne = false;
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    // Ann plays: her game is saved by Main Menu.
    NewGameFromMenu(player);
    player.Then("yard", InTheRoom, [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
    player.Then("paused", PausedAtRest, [](ScriptedDisplay& d) { d.ClickAt(kPauseMainMenuX, kPauseMainMenuY); });
    // Bob, made on Change Player, becomes this copy's player.
    OpenScreen(player, "players", kMenuChangePlayerX, kMenuChangePlayerY, "chooseplayer");
    player.Then("new player", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(90 + 110), PanelY(350 + 24)); });
    player.AnswerNamePrompt("Bob");
    player.Then("bob made", [] { return FindInTop("chooseplayer") && PanelInPlace(); }, [](ScriptedDisplay&) {});
    BackToMenu(player, "menu bob");
    // Another copy deletes Bob.
    player.Then("bob deleted elsewhere", [] { return true; }, [](ScriptedDisplay&) {
        TPrefsDB copy(true);
        for (int u = copy.GetNumUsers() - 1; u >= 0; --u)
            if (copy.GetString("name", "", u) == str("Bob")) copy.DeleteUser(u);
    });
    OpenScreen(player, "players without bob", kMenuChangePlayerX, kMenuChangePlayerY, "chooseplayer");
    player.Snap("no one chosen");
    player.Then("delete no one", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kDeleteX, kDeleteY); });
    player.After("nothing asked", kSettleFrames, [&](ScriptedDisplay& d) {
        askedForNoOne = FindInTop("question") != nullptr;
        if (askedForNoOne) d.ClickAt(kDeleteX, kDeleteY);  // Cancel
        d.MoveTo(1000, 740);
    });
    player.After("after delete of no one", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("after delete of no one");
    // Ann chosen by her button, then Delete: the question names her saved game.
    player.Then("choose ann", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(210 + 110), PanelY(90 + 24)); });
    player.After("ann chosen", kSettleFrames, [](ScriptedDisplay& d) { d.ClickAt(kDeleteX, kDeleteY); });
    player.Then("question", [] { return FindInTop("question") && PanelInPlace(); }, [](ScriptedDisplay&) {});
    player.After("question settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("question");
    ShowReference(player, "question", "Delete Ann and the saved game?");
    player.Snap("question reference");
    player.Then("cancel", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kDeleteX, kDeleteY); });
    player.Then("players after cancel", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");

    EXPECT_FALSE(askedForNoOne) << "Delete asked about a player no one chose";
    // Ann's button stayed (she was not deleted), none pressed.
    const TRect buttons(PanelX(214), PanelY(94), PanelX(426), PanelY(190));
    EXPECT_GT(CountSet(DarkMask(player.Shot("no one chosen"), kFirstPlayer)), 100u) << "Ann is listed";
    EXPECT_LT(CountChanged(player.Shot("no one chosen"), player.Shot("after delete of no one"), buttons), 100u);
    const TRect question(PanelX(40), PanelY(150), PanelX(600), PanelY(240));
    const std::vector<bool> asked = DarkMask(player.Shot("question"), question);
    EXPECT_GT(CountSet(asked), 200u);
    EXPECT_LT(CountDifferent(asked, DarkMask(player.Shot("question reference"), question)), 20u)
        << "the question names Ann and her saved game";
    ExpectCleanLog();
}

// A message told at the first start, over the name prompt (here: the
// players' file was damaged and kept aside): once OK closes it, the name
// field has the keyboard again, and the name is typed without a click.
TEST_F(ScreenPlayTest, TheNameFieldHasTheKeyboardAgainAfterAMessageOverThePrompt)
{
    const std::string folder = root + "/data/Corvane/" + m_game;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/prefsdb.dat", std::ios::binary) << std::string(4096, 'x');
    PlayerDriver player(kScreensSource, m_game);
    player.Then("message", [] { return FindInTop("message") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("prompt", [] { return PromptAtRest() && !FindInTop("message"); }, [](ScriptedDisplay& d) {
        d.MoveTo(1000, 740);
    });
    player.After("type", 2, [](ScriptedDisplay& d) { d.TypeText("Ann"); });
    player.After("enter", 2, [](ScriptedDisplay& d) { d.PressEnter(); });
    player.Then("menu", MenuOnTop, [](ScriptedDisplay&) {});
    player.After("menu settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("greeting");
    ShowReference(player, "welcome", "Welcome, Ann!");
    player.Snap("greeting reference");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    const std::vector<bool> greeting = ExpectGreetingAsReference(player, "the greeting as its reference");
}

// An option that cannot be stored (another copy holds the players' file) is
// told in the message dialog, as a save of the game is.
TEST_F(ScreenPlayTest, AnOptionThatCannotBeStoredIsTold)
{
    struct Restore {
        ~Restore() { TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs); }
    } restore;
    HeldPlayersFile other(root + "/data/Corvane/" + m_game + "/prefsdb.dat");
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    player.Then("menu", MenuOnTop, [&](ScriptedDisplay&) { other.Hold(); });
    OpenScreen(player, "options", 382, 392, "options");
    // Mute's check box.
    player.Then("mute", [] { return true; }, [](ScriptedDisplay& d) { d.Click("mutebox"); });
    player.Then("told", [] { return FindInTop("message") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("told settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("told");
    ShowReference(player, "message", kInUseText);
    player.Snap("told reference");
    player.Then("ok", [] { return true; }, [&](ScriptedDisplay& d) {
        other.Release();
        d.ClickAt(kBackX, kBackY);
    });
    player.Then("options again", [] { return FindInTop("options") && !FindInTop("message"); },
                [](ScriptedDisplay& d) { d.Close(); });
    TPrefsDB::SetLockWaitMs(0);
    const bool played = Play(player);
    other.Release();
    if (!played) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    EXPECT_TRUE(other.held);
    const TRect message(PanelX(40), PanelY(100), PanelX(600), PanelY(400));
    const std::vector<bool> shown = DarkMask(player.Shot("told"), message);
    EXPECT_GT(CountSet(shown), 500u);
    EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot("told reference"), message)), 20u);
}

// A user folder that cannot be written while the players' file in it can
// (so the file opens, but no save can make its journal there): the player
// is told at the start, in words that name the folder. File modes do not
// stop root, so the game runs as nobody, in this program started again
// (setuid cannot be undone): DISABLED_PlayedAsNobody below is that run.
TEST_F(ScreenPlayTest, AUserFolderThatCannotBeWrittenIsToldAtTheStart)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the game as nobody";
    // The run as nobody reaches the tree through these folders.
    for (std::filesystem::path p = root; p != p.root_path(); p = p.parent_path())
        if (p.string().rfind("/tmp/", 0) == 0) chmod(p.c_str(), 0755);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=ScreenPlayTest.DISABLED_PlayedAsNobody";
    const std::string env = "TILLORY_NOBODY_ROOT=" + root;
    std::vector<std::string> environment = {env};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TILLORY_NOBODY_ROOT=", 0) != 0) environment.push_back(*e);
    std::vector<char*> envp, argv;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string also = "--gtest_also_run_disabled_tests";
    std::string filterArg = filter;
    std::string selfArg = self;
    argv = {selfArg.data(), also.data(), filterArg.data(), nullptr};
    const std::string out = root + "/nobody.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string output = ReadText(out);
    if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Run by the test above only: a first start as root makes the players'
// file (Ann); then the folder is given to nobody, read-only, the file
// writable, and the game starts again as nobody.
TEST_F(ScreenPlayTest, DISABLED_PlayedAsNobody)
{
    const char* given = getenv("TILLORY_NOBODY_ROOT");
    if (!given) GTEST_SKIP() << "run by AUserFolderThatCannotBeWrittenIsToldAtTheStart";
    folders.Leave();
    root = given;
    folders.Enter(root);
    const std::string folder = root + "/data/Corvane/" + m_game;
    {
        PlayerDriver first(kScreensSource, m_game);
        first.AnswerNamePrompt("Ann");
        first.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.Close(); });
        if (!Play(first)) GTEST_SKIP() << "no GL window on this machine";
        ASSERT_EQ(first.Stuck(), "");
    }
    tGamestate::Instance().Reset();
    ASSERT_TRUE(std::filesystem::exists(folder + "/prefsdb.dat"));
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/data"))
        ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    ASSERT_EQ(chown((root + "/data").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(setgid(kNobody), 0);
    ASSERT_EQ(setuid(kNobody), 0);
    // LeakSanitizer's check at the end reads this process as its owner.
    prctl(PR_SET_DUMPABLE, 1);
    ASSERT_NE(access(folder.c_str(), W_OK), 0);
    ASSERT_EQ(access((folder + "/prefsdb.dat").c_str(), W_OK), 0);

    PlayerDriver player(kScreensSource, m_game);
    player.Then("told", [] { return FindInTop("message") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("told settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("told");
    ShowReference(player, "message",
                  "Your players and saved games cannot be saved: the folder " + folder +
                      " cannot be written (it is read-only). Until it can, what you do here is not saved.");
    player.Snap("told reference");
    player.Then("ok", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("menu", [] { return MenuOnTop() && !FindInTop("message"); }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "");
    const TRect message(PanelX(40), PanelY(100), PanelX(600), PanelY(400));
    const std::vector<bool> shown = DarkMask(player.Shot("told"), message);
    EXPECT_GT(CountSet(shown), 500u);
    EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot("told reference"), message)), 20u);
}

// Medals: every medal of the catalogue in the grid, its tick box ticked
// only for the one the player has earned; a click on a medal shows its
// title and text below the grid.
TEST_F(ScreenPlayTest, MedalsShowsEveryMedalTheEarnedOneTicked)
{
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    // The seventh medal earned (the sample rooms hand out none).
    player.Then("menu", MenuOnTop, [](ScriptedDisplay&) { RecordAward("tillory_balloons"); });
    OpenScreen(player, "medals", 642, 224, "awards");
    player.Snap("medals");
    player.Then("choose a medal", [] { return true; }, [](ScriptedDisplay& d) {
        d.ClickAt(PanelX(40 + 90), PanelY(76 + 2 * 40 + 18));
    });
    player.After("medal chosen", kSettleFrames, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("medal shown", 2, [](ScriptedDisplay&) {});
    player.Snap("medals_balloons");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";

    const Frame ticked = LoadPicture(kScreensSource + "/assets/images/check_on.png");
    const Frame unticked = LoadPicture(kScreensSource + "/assets/images/check_off.png");
    const Frame& medals = player.Shot("medals");
    ASSERT_EQ(medals.width, 1024);
    // The grid's fifteen cells: three columns of 186, rows of 40.
    for (int i = 0; i < 15; ++i) {
        const int x = PanelX(40 + (i % 3) * 186), y = PanelY(76 + (i / 3) * 40);
        const bool earned = i == 6;
        EXPECT_TRUE(PictureAt(medals, earned ? ticked : unticked, x, y)) << "medal " << i;
        EXPECT_FALSE(PictureAt(medals, earned ? unticked : ticked, x, y)) << "medal " << i;
        // Each cell has its title beside the box.
        EXPECT_GT(CountSet(DarkMask(medals, TRect(x + 34, y + 4, x + 180, y + 32))), 30u) << "medal " << i;
    }
    // The chosen medal's title and text replaced the first medal's.
    const TRect texts(PanelX(40), PanelY(300), PanelX(600), PanelY(420));
    EXPECT_GT(CountDifferent(DarkMask(medals, texts), DarkMask(player.Shot("medals_balloons"), texts)), 200u);
    const PictureTolerance panel{kPanel};
    EXPECT_TRUE(MatchesPicture(medals, PicturePath("play_medals"), panel));
    EXPECT_TRUE(MatchesPicture(player.Shot("medals_balloons"), PicturePath("play_medals_balloons"), panel));
    ExpectCleanLog();
}

// After a click on a medal the arrow keys page on from that medal: Right
// shows what a click on the next medal shows, Left what a click on the one
// before shows; also from a medal past the twelfth (the grid has fifteen).
TEST_F(ScreenPlayTest, ArrowKeysPageOnFromTheClickedMedal)
{
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    OpenScreen(player, "medals", 642, 224, "awards");
    // A click on medal i of the grid (three columns of 186, rows of 40),
    // then, when key is not 0, that arrow key; the texts kept as `shot`.
    auto choose = [&player](int i, uint32_t key, const std::string& shot) {
        player.Then("click " + shot, [] { return true; }, [i](ScriptedDisplay& d) {
            d.ClickAt(PanelX(40 + (i % 3) * 186 + 90), PanelY(76 + (i / 3) * 40 + 18));
        });
        player.After("clicked " + shot, 2, [key](ScriptedDisplay& d) {
            if (key != 0) d.PressKey(key);
        });
        player.After("shown " + shot, 2, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        player.After("settled " + shot, 2, [](ScriptedDisplay&) {});
        player.Snap(shot);
    };
    struct Case {
        int clicked;
        uint32_t key;
        int expected;
    };
    const Case cases[] = {{7, kVkRight, 8}, {7, kVkLeft, 6}, {12, kVkRight, 13}, {13, kVkLeft, 12}};
    for (const Case& c : cases) {
        choose(c.clicked, c.key, "medal " + std::to_string(c.clicked) + " key " + std::to_string(c.key));
        choose(c.expected, 0, "medal " + std::to_string(c.expected));
    }
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    // A run that stopped short kept no frames to look at.
    ASSERT_EQ(player.Stuck(), "");

    const TRect texts(PanelX(40), PanelY(300), PanelX(600), PanelY(420));
    for (const Case& c : cases) {
        const std::string paged = "medal " + std::to_string(c.clicked) + " key " + std::to_string(c.key);
        const std::vector<bool> shown = DarkMask(player.Shot(paged), texts);
        EXPECT_GT(CountSet(shown), 200u) << paged;
        EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot("medal " + std::to_string(c.expected)), texts)), 20u)
            << paged << " shows medal " << c.expected;
    }
    ExpectCleanLog();
}

// Scenes: a click on a scene's button closes the screen and enters that
// scene as the main room (the shed, not the yard a new game starts in).
TEST_F(ScreenPlayTest, ChoosingASceneEntersIt)
{
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    OpenScreen(player, "scenes", 382, 336, "choosescene");
    player.Then("choose the shed", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(210 + 110), PanelY(146 + 24)); });
    player.Then("in the shed", [] { return FindInTop("game") && tGamestate::Instance().GetCurrentScene() == "shed"; },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("shed settled", 60, [](ScriptedDisplay&) {});
    player.Snap("shed");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_TRUE(MatchesPicture(player.Shot("shed"), PicturePath("play_shed")));
    ExpectCleanLog();
}

// A room the catalogue names whose script is not there: its Scenes button
// opens the message dialog over the menu, naming the room, its script and
// the catalogue's line, and the log says the same; after OK the menu works
// (Scenes opens again).
TEST_F(ScreenPlayTest, ACatalogueRoomWithNoScriptIsToldOnScreenAndInTheLog)
{
    const std::string program = root + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::copy(kScreensSource + "/assets", program + "/assets", std::filesystem::copy_options::recursive);
    {
        std::string list = ReadText(program + "/assets/quest/scenelist.lua");
        const size_t shed = list.find("  \"shed\",\n");
        ASSERT_NE(shed, std::string::npos);
        list.insert(shed + 10, "  \"cellar\",\n");
        std::ofstream(program + "/assets/quest/scenelist.lua", std::ios::trunc) << list;
    }
    const std::string message = "Room \"cellar\": its script quest/cellar.lua is not there\nFile quest/scenelist.lua\nLine 7";
    PlayerDriver player(program, m_game);
    player.AnswerNamePrompt("Ann");
    OpenScreen(player, "scenes", 382, 336, "choosescene");
    player.Then("choose the cellar", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(PanelX(210 + 110), PanelY(202 + 24)); });
    player.Then("told", [] { return FindInTop("message") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("told settled", kSettleFrames, [](ScriptedDisplay&) {});
    player.Snap("told");
    ShowReference(player, "message", EscapeMarkup(str(message.c_str())).c_str());
    ShowReference(player, "heading", "Room");
    player.Snap("told reference");
    player.Then("ok", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kBackX, kBackY); });
    player.Then("menu again", MenuOnTop, [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("menu again settled", kSettleFrames, [](ScriptedDisplay&) {});
    OpenScreen(player, "scenes again", 382, 336, "choosescene");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";

    const TRect text(PanelX(40), PanelY(100), PanelX(600), PanelY(400));
    const std::vector<bool> shown = DarkMask(player.Shot("told"), text);
    EXPECT_GT(CountSet(shown), 300u) << "the message is shown";
    EXPECT_LT(CountDifferent(shown, DarkMask(player.Shot("told reference"), text)), 20u)
        << "the message names the room, its script and the catalogue's line";
    const std::string log = Log();
    EXPECT_NE(log.find("Script error: Room: Room \"cellar\": its script quest/cellar.lua is not there"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Line 7"), std::string::npos) << log;
}

// Depth as a player sees it, in a room of the sample's pictures where the
// heroine (drawn by her y) stands at y 670: a frontmost prop hung high is
// drawn over her, a prop given no depth whose feet are lower than hers is
// drawn over her too, each found whole on the captured frame. Her zone made
// from her frame lies on her picture: its middle answers her.
TEST_F(ScreenPlayTest, FrontmostAndByYPropsAreDrawnOverTheHeroineAndHerFrameZoneIsOnHer)
{
    const std::string program = root + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::copy(kScreensSource + "/assets", program + "/assets", std::filesystem::copy_options::recursive);
    std::ofstream(program + "/assets/quest/yard.lua", std::ios::trunc)
        << "function all_goals_complete() return true end\n"
           "scene_spec = { bg_image = 'shed_back', ground = 'shed', actorlist = {\n"
           "  HeroineSpawn(function(self) self:JumpToXY({ x = 500, y = 670 }) end),\n"
           "  { name = 'cobweb', image = 'lantern', depth = DEPTH.DEPTH_FRONTMOST, hotspot = { x = 20, y = -290 },\n"
           "    position = { x = 500, y = 300 } },\n"
           "  { name = 'crate', image = 'lantern_icon', hotspot = { x = 24, y = 170 }, position = { x = 500, y = 690 } },\n"
           "} }\n";
    bool onHerBefore = false, onHerAfter = false, besideAfter = true;
    PlayerDriver player(program, m_game);
    player.AnswerNamePrompt("Ann");
    player.Then("new game", MenuOnTop, [](ScriptedDisplay& d) { d.ClickAt(382, 224); });
    player.Then("in the room",
                [] {
                    tScene* room = GetMainSceneSlot();
                    return room && room->GetSceneName() == "yard" && FindInTop("game") && room->FindActor("heroine");
                },
                [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
    player.After("room settled", 60, [](ScriptedDisplay&) {});
    player.Snap("room");
    player.Then("zone from her frame", [] { return true; }, [&](ScriptedDisplay&) {
        tScene* room = GetMainSceneSlot();
        tGirl* heroine = room->FindActor("heroine");
        // Her frame: 64 by 144 pixels, its point (32, 140) on her feet.
        onHerBefore = room->CheckWorldPoint(TVec2(500, 602)) == heroine;
        heroine->CreateZoneFromFrame();
        onHerAfter = room->CheckWorldPoint(TVec2(500, 602)) == heroine;
        besideAfter = room->CheckWorldPoint(TVec2(536, 602)) == heroine;
    });
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";

    auto picture = [](const char* name) {
        Frame frame;
        EXPECT_TRUE(ReadPng(kScreensSource + "/assets/quest/" + name, frame.width, frame.height, frame.pixels)) << name;
        return frame;
    };
    const Frame& room = player.Shot("room");
    const TPoint cobweb = FindPicture(room, picture("lantern.png"), 560);
    EXPECT_EQ(cobweb.x, 480);
    EXPECT_EQ(cobweb.y, 590) << "the frontmost prop is drawn whole over the heroine";
    const TPoint crate = FindPicture(room, picture("lantern_icon.png"), 500);
    EXPECT_EQ(crate.x, 476);
    EXPECT_EQ(crate.y, 520) << "the prop standing lower than she is drawn whole over her";
    EXPECT_TRUE(onHerBefore);
    EXPECT_TRUE(onHerAfter) << "her zone made from her frame lies on her picture";
    EXPECT_FALSE(besideAfter);
}

// Credits roll: two frames three seconds apart differ in the text area, the
// text moved up, and no line of text is drawn twice in either.
TEST_F(ScreenPlayTest, CreditsRollUpAndShowEachLineOnce)
{
    PlayerDriver player(kScreensSource, m_game);
    player.AnswerNamePrompt("Ann");
    OpenScreen(player, "credits", 642, 336, "credits");
    player.Snap("credits_a");
    player.After("three seconds", 180, [](ScriptedDisplay&) {});
    player.Snap("credits_b");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    if (!Play(player)) GTEST_SKIP() << "no GL window on this machine";

    // The credits window: 560 x 340 at (40, 80) of the panel.
    const TRect area(PanelX(40), PanelY(80), PanelX(600), PanelY(420));
    const int width = area.right - area.left;
    struct Rows {
        std::vector<uint64_t> hash;
        std::vector<bool> inked;
        int lowest = -1;
    };
    auto rows = [&](const Frame& frame) {
        const std::vector<bool> mask = DarkMask(frame, area);
        Rows r;
        for (int y = 0; y < area.bottom - area.top; ++y) {
            uint64_t h = 1469598103934665603ull;
            bool inked = false;
            for (int x = 0; x < width; ++x) {
                const bool dark = mask[size_t(y) * size_t(width) + size_t(x)];
                inked = inked || dark;
                h = (h ^ (dark ? uint64_t(x + 1) : 0)) * 1099511628211ull;
            }
            r.hash.push_back(h);
            r.inked.push_back(inked);
            if (inked) r.lowest = y;
        }
        return r;
    };
    const Rows a = rows(player.Shot("credits_a")), b = rows(player.Shot("credits_b"));
    ASSERT_GT(a.lowest, 0) << "credits drawn";
    ASSERT_GT(b.lowest, 0) << "credits drawn";
    EXPECT_GT(CountDifferent(DarkMask(player.Shot("credits_a"), area), DarkMask(player.Shot("credits_b"), area)),
              500u);
    EXPECT_LT(b.lowest, a.lowest - 10) << "the last line moved up";
    // A line drawn twice: 12 inked rows in a row that stand again at least a
    // line (20 pixels) further down.
    for (const Rows* r : {&a, &b}) {
        const int n = int(r->hash.size());
        int first = -1, second = -1;
        for (int y1 = 0; y1 + 12 <= n && first < 0; ++y1)
            for (int y2 = y1 + 20; y2 + 12 <= n && first < 0; ++y2) {
                bool same = true;
                for (int k = 0; k < 12 && same; ++k)
                    same = r->inked[size_t(y1 + k)] && r->hash[size_t(y1 + k)] == r->hash[size_t(y2 + k)];
                if (same) first = y1, second = y2;
            }
        EXPECT_EQ(first, -1) << "rows " << first << " and " << second << " of the "
                             << (r == &a ? "first" : "second") << " frame show the same line";
    }
    ExpectCleanLog();
}

}  // namespace
