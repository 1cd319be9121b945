// The built game on X desktops of its own (Xvfb, no window manager) at
// several display sizes, started as a new player starts it (a fresh user
// folder: full screen, and a name asked for before the menu), looked at on the screen as the X server shows it and
// played with the pointer and keys from outside: the whole 1024 x 768 game
// area must be drawn where the window really is (centred when the window is
// larger, scaled down with its shape kept when it is smaller, black around
// it), and a click must land on what is drawn under the pointer. Full screen
// and back with Alt+Enter, a window resized from outside, and the focus
// taken away or the window hidden and shown again while the pause dialog is
// open. In a room, a press just above the strip walks the heroine and the
// keyboard stays the game's (Escape pauses). A second start in full screen
// with the pointer resting where it was left: the hover and a click before
// any move are where the pointer really is. New Game over a saved game asks
// first and Cancel keeps the save; Quit Game with a save that fails asks
// and the game stays until the player answers; a players' file that cannot
// be written is told at the start; Mute ticked while another copy holds the
// players' file is kept once the file is free, though the game is killed; a
// first start whose user folder can be made only later takes the name then,
// and Options never freezes while another process holds the players' file;
// a newcomer whose name is refused while the file is held plays unsaved
// and New Game starts the yard. At the end the X server, asked to end,
// leaves no socket or lock file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tempfolder.h"
#include "support/xdesktop.h"

using namespace TR50Test;

namespace {

constexpr int kGameWidth = 1024, kGameHeight = 768;

// How long a wait for a picture may take before the test calls it missing:
// generous, since a sanitizer build on a busy machine draws slowly.
constexpr int kPatienceSeconds = 90;

std::string BuiltProgram()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/') + 1) + "tillory";
}

// Where the game area shows on the screen: the window's rectangle with the
// game centred in it, scaled down to fit when the window is smaller.
struct Placement {
    double x = 0, y = 0, scale = 1;
    int ScreenX(double gameX) const { return int(std::floor(x + (gameX + 0.5) * scale)); }
    int ScreenY(double gameY) const { return int(std::floor(y + (gameY + 0.5) * scale)); }
    int Width() const { return int(std::lround(kGameWidth * scale)); }
    int Height() const { return int(std::lround(kGameHeight * scale)); }
};

Placement PlaceGame(int wx, int wy, int ww, int wh)
{
    Placement p;
    p.scale = std::min({1.0, double(ww) / kGameWidth, double(wh) / kGameHeight});
    p.x = wx + (ww - p.Width()) / 2;
    p.y = wy + (wh - p.Height()) / 2;
    return p;
}

// A point of the game area (game pixels) and the colour drawn there.
struct Probe {
    int x, y;
    uint32_t rgb;
    const char* what;
};

// The main menu: the backdrop's sky at both sides, its road, its grass at
// both bottom corners, and the face of the New Game button.
const std::vector<Probe> kMenu = {
    {6, 300, 0x81B0DD, "sky, left edge"},
    {1017, 420, 0x98C2E6, "sky, right edge"},
    {300, 695, 0x505058, "road"},
    {6, 762, 0x336F2E, "grass, bottom left"},
    {1017, 762, 0x336F2E, "grass, bottom right"},
    {282, 205, 0xF0BE5A, "New Game button"},
};

// The yard, the room a new game starts in: its fence from edge to edge
// where the menu has sky, and its sky at the top.
const std::vector<Probe> kYard = {
    {6, 300, 0x967864, "fence, left edge"},
    {300, 300, 0x967864, "fence, middle"},
    {1017, 300, 0x967864, "fence, right edge"},
    {512, 20, 0x619BD9, "sky, top"},
};

// The pause dialog's panel over the yard.
const std::vector<Probe> kPause = {
    {6, 300, 0x967864, "fence, left edge"},
    {300, 300, 0xFAF0D7, "panel"},
    {212, 172, 0xFAF0D7, "panel, top left"},
};

// The face of a button lit under the pointer.
constexpr uint32_t kButtonLit = 0xFFD778;

// The menu with a saved game: Continue below New Game.
const std::vector<Probe> kContinueShown = {{282, 261, 0xF0BE5A, "Continue button"}};

// New Game's question over a saved game: its panel (higher than the other
// screens': over the sky left of the menu's buttons) and its Cancel, under
// the pointer where New Game was clicked.
const std::vector<Probe> kNewGameQuestion = {
    {212, 100, 0xFAF0D7, "question panel, top left"},
    {282, 205, 0xF0BE5A, "Cancel over New Game"},
};
// The question's New Game (centre, game pixels).
constexpr int kStartNewX = 642, kStartNewY = 224;

// A screen slid in over the menu (Change Player, Options): its panel.
const std::vector<Probe> kPanelProbes = {
    {300, 300, 0xFAF0D7, "panel"},
    {212, 172, 0xFAF0D7, "panel, top left"},
};

// The Options screen's Full screen box, ticked or not (its panel has slid
// in when the box shows).
const std::vector<Probe> kFullScreenTicked = {{506, 438, 0xC8963C, "Full screen box, ticked"}};
const std::vector<Probe> kFullScreenClear = {{506, 438, 0xF0BE5A, "Full screen box, clear"}};

// The name prompt of a first start (no player yet): its panel on black,
// the entry field and the OK button.
const std::vector<Probe> kNamePrompt = {
    {250, 200, 0xFAF0D7, "prompt panel"},
    {184, 300, 0x000000, "black left of the prompt at rest"},
    {430, 296, 0xC8963C, "name field"},
    {430, 500, 0xF0BE5A, "OK button"},
};
constexpr int kNameFieldX = 512, kNameFieldY = 308;
constexpr int kNameOkX = 512, kNameOkY = 518;

// The menu's New Game and Options buttons, the Options box and the pause
// dialog's Resume and Main Menu (centres, game pixels); the dialogs' bottom
// button (Resume, Back) is at the same place.
constexpr int kNewGameX = 382, kNewGameY = 224;
constexpr int kOptionsX = 382, kOptionsY = 392;
constexpr int kBoxX = 506, kBoxY = 438;
constexpr int kResumeX = 512, kResumeY = 588;
constexpr int kMainMenuX = 512, kMainMenuY = 348;
constexpr int kQuitX = 512, kQuitY = 448;
// On the room just above the strip, where the line naming the item under
// the pointer lies; the heroine's start, and the box she stands in there.
constexpr int kAboveStripX = 320, kAboveStripY = 664;
constexpr int kHeroineLeft = 150, kHeroineTop = 300, kHeroineRight = 250, kHeroineBottom = 456;

constexpr const char* kNotBuilt = "tillory is not built";

// A game on a desktop of its own, and what its screen shows.
class DesktopGame {
public:
    DesktopGame(int width, int height) : desktop(width, height), temp("tillory_xdesk") {}

    // False (with the reason) when the game cannot be started here.
    bool Start(std::string& why)
    {
        if (desktop.Name().empty()) {
            why = "Xvfb did not start";
            return false;
        }
        const std::string program = BuiltProgram();
        if (access(program.c_str(), X_OK) != 0) {
            why = kNotBuilt;
            return false;
        }
        if (!desktop.StartGame(program, temp.Path())) {
            why = "the game could not be started";
            return false;
        }
        if (!WaitUntil([&] { return (window = desktop.FindWindow(desktop.Game())) != 0; }, kPatienceSeconds)) {
            why = "the game showed no window";
            return false;
        }
        return true;
    }

    // A new player's first start asks for a name before the menu: the
    // prompt shown, a name typed into its field and OK clicked.
    bool AnswerNamePrompt(std::string& why)
    {
        if (!WaitToSee(kNamePrompt, why)) {
            why = "name prompt: " + why;
            return false;
        }
        ClickGame(kNameFieldX, kNameFieldY);
        desktop.Run("xdotool type --delay 50 Ann");
        ClickGame(kNameOkX, kNameOkY);
        return true;
    }

    // Starts the game as a new player does and answers its name prompt;
    // empty, or why that failed.
    std::string StartAsNewPlayer()
    {
        std::string why;
        if (Start(why)) AnswerNamePrompt(why);
        return why;
    }

    // The window's rectangle on the screen now.
    bool Window(int& x, int& y, int& w, int& h) const { return desktop.Geometry(window, x, y, w, h); }

    // Where the game area shows now.
    Placement Where() const
    {
        int x = 0, y = 0, w = 0, h = 0;
        Window(x, y, w, h);
        return PlaceGame(x, y, w, h);
    }

    // Waits until the screen shows every probe where the window's
    // geometry puts it (and black around the game area inside the window);
    // `why` tells the last mismatch.
    bool WaitToSee(const std::vector<Probe>& probes, std::string& why)
    {
        why = "no screen captured";
        bool ended = false;
        const bool seen = WaitUntil([&] { return Shows(probes, why) || (ended = !desktop.GameRuns()); },
                                    kPatienceSeconds);
        if (ended) why = "the game ended";
        return seen && !ended;
    }

    // Whether every capture over `seconds` shows the probes (the pause
    // dialog kept away after the pointer moved, say). This only looks: a
    // slow machine can let a fault through, never fail good code.
    bool KeepsShowing(const std::vector<Probe>& probes, int seconds, std::string& why)
    {
        bool kept = true;
        WaitUntil(
            [&] {
                kept = Shows(probes, why) && desktop.GameRuns();
                return !kept;
            },
            seconds);
        return kept;
    }

    bool Shows(const std::vector<Probe>& probes, std::string& why)
    {
        int wx = 0, wy = 0, ww = 0, wh = 0;
        ScreenShot shot;
        if (!Window(wx, wy, ww, wh) || !desktop.Capture(shot)) return false;
        const Placement at = PlaceGame(wx, wy, ww, wh);
        const int slack = at.scale < 1 ? 20 : 12;
        for (const Probe& p : probes) {
            const int sx = at.ScreenX(p.x), sy = at.ScreenY(p.y);
            const uint32_t got = shot.At(sx, sy);
            if (!CloseColour(got, p.rgb, slack)) {
                why = std::string(p.what) + " at " + std::to_string(sx) + "," + std::to_string(sy) + ": " +
                      Hex(got) + " instead of " + Hex(p.rgb) + " (window " + std::to_string(ww) + "x" +
                      std::to_string(wh) + "+" + std::to_string(wx) + "+" + std::to_string(wy) + ")";
                return false;
            }
        }
        // Black beside and below the game area where the window is larger.
        const int left = int(at.x), top = int(at.y), right = left + at.Width(), bottom = top + at.Height();
        const std::pair<int, int> bars[] = {{wx + (left - wx) / 2, top + at.Height() / 2},
                                            {left + at.Width() / 2, bottom + (wy + wh - bottom) / 2},
                                            {right + (wx + ww - right) / 2, top + at.Height() / 2},
                                            {left + at.Width() / 2, wy + (top - wy) / 2}};
        const bool barsThere[] = {left - wx >= 2, wy + wh - bottom >= 2, wx + ww - right >= 2, top - wy >= 2};
        for (int i = 0; i < 4; ++i) {
            if (!barsThere[i]) continue;
            const uint32_t got = shot.At(bars[i].first, bars[i].second);
            if (got != 0) {
                why = "no black bar at " + std::to_string(bars[i].first) + "," + std::to_string(bars[i].second) +
                      ": " + Hex(got);
                return false;
            }
        }
        why.clear();
        return true;
    }

    // The share of the pixels of a box of the game area (game pixels) whose
    // colour differs between two captures by more than a little.
    double Changed(const ScreenShot& a, const ScreenShot& b, int left, int top, int right, int bottom) const
    {
        const Placement at = Where();
        int changed = 0, all = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x, ++all)
                if (!CloseColour(a.At(at.ScreenX(x), at.ScreenY(y)), b.At(at.ScreenX(x), at.ScreenY(y)), 24))
                    ++changed;
        return all ? double(changed) / all : 0;
    }

    // Clicks a point of the game area where the window shows it.
    void ClickGame(int gameX, int gameY)
    {
        const Placement at = Where();
        desktop.Click(at.ScreenX(gameX), at.ScreenY(gameY));
    }

    // Moves the pointer over a point of the game area.
    void MoveTo(int gameX, int gameY)
    {
        const Placement at = Where();
        desktop.Run("xdotool mousemove " + std::to_string(at.ScreenX(gameX)) + " " + std::to_string(at.ScreenY(gameY)));
    }

    // Whether the window covers the whole screen.
    bool CoversScreen(int width, int height) const
    {
        int x = -1, y = -1, w = 0, h = 0;
        return Window(x, y, w, h) && x == 0 && y == 0 && w == width && h == height;
    }

    // Ends the game and the X server (as the desktop's end does): the
    // server ends on SIGTERM and leaves neither its socket nor its lock
    // file behind, so that runs do not pile them up in /tmp.
    void ExpectServerEndsCleanly()
    {
        EXPECT_TRUE(desktop.Answers()) << "no server on " << desktop.SocketPath() << " before the end";
        EXPECT_TRUE(desktop.Stop()) << "Xvfb did not end on SIGTERM";
        EXPECT_EQ(desktop.LeftBehind(), "");
    }

    static std::string Hex(uint32_t rgb)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%06X", rgb);
        return text;
    }

    XDesktop desktop;
    TempFolder temp;
    unsigned long window = 0;
};

}  // namespace

// A new player's first start at the display's size (full screen): the
// menu whole, centred, black around it; where a window fits the display,
// Alt+Enter to a window and back, and in Options the Full screen box
// following Alt+Enter and switching back itself; a click on the drawn New
// Game starts the game in the yard.
struct DisplaySize {
    int width, height;
    bool windowFits;
    // A menu button the pointer rests on at a second start in full screen,
    // where the place SDL last reported in the first window (centred on the
    // display) read with the full-screen layout lies on New Game (game
    // pixels; -1 for none).
    int restX, restY;
};

// The size as the test's name shows it. Without it the test framework
// prints the value's bytes, padding included, so the name CTest lists (and
// finds its earlier run time under) differed from build to build.
void PrintTo(const DisplaySize& d, std::ostream* out) { *out << d.width << "x" << d.height; }

class TilloryFullScreenOnXDesktop : public ::testing::TestWithParam<DisplaySize> {};

TEST_P(TilloryFullScreenOnXDesktop, ShowsTheWholeGameAndClicksLandWhereItIsDrawn)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    const DisplaySize d = GetParam();
    DesktopGame game(d.width, d.height);
    const std::string failed = game.StartAsNewPlayer();
    if (failed == kNotBuilt) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");
    std::string why;
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "full screen: " << why;
    EXPECT_TRUE(game.CoversScreen(d.width, d.height));
    if (d.windowFits) {
        game.desktop.Key("alt+Return");
        ASSERT_TRUE(WaitUntil([&] { return !game.CoversScreen(d.width, d.height); }, kPatienceSeconds));
        ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "windowed: " << why;
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(game.Window(x, y, w, h));
        EXPECT_EQ(w, kGameWidth);
        EXPECT_EQ(h, kGameHeight);
        game.desktop.Key("alt+Return");
        ASSERT_TRUE(WaitUntil([&] { return game.CoversScreen(d.width, d.height); }, kPatienceSeconds));
        ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "full screen again: " << why;

        game.ClickGame(kOptionsX, kOptionsY);
        ASSERT_TRUE(game.WaitToSee(kFullScreenTicked, why)) << "Options, full screen: " << why;
        game.desktop.Key("alt+Return");
        ASSERT_TRUE(WaitUntil([&] { return !game.CoversScreen(d.width, d.height); }, kPatienceSeconds));
        EXPECT_TRUE(game.WaitToSee(kFullScreenClear, why)) << "Options after Alt+Enter: " << why;
        game.ClickGame(kBoxX, kBoxY);
        ASSERT_TRUE(WaitUntil([&] { return game.CoversScreen(d.width, d.height); }, kPatienceSeconds))
            << "the box did not switch to full screen";
        // The pointer off the box, which shows its plain face then.
        game.MoveTo(100, 100);
        EXPECT_TRUE(game.WaitToSee(kFullScreenTicked, why)) << "Options after the box: " << why;
        game.ClickGame(kResumeX, kResumeY);
        ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "back from Options: " << why;
    }
    game.ClickGame(kNewGameX, kNewGameY);
    EXPECT_TRUE(game.WaitToSee(kYard, why)) << "after New Game: " << why;
    EXPECT_TRUE(game.desktop.GameRuns());
    if (d.restX >= 0) {
        // Back to the menu and out by Quit; the pointer is then put on the
        // button and left there while the game starts again (the player
        // known now: the menu at once, in full screen). The first window
        // showed centred on the display until full screen took it over, so
        // SDL's last word on the pointer is in that window's coordinates:
        // read with the full-screen layout it lies on New Game.
        game.desktop.Key("Escape");
        ASSERT_TRUE(game.WaitToSee(kPause, why)) << "after Escape: " << why;
        game.ClickGame(kMainMenuX, kMainMenuY);
        ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "after Main Menu: " << why;
        // Another program's window stays on the desktop meanwhile, as on a
        // player's desktop.
        game.desktop.StartClient({"xlogo", "-geometry", "60x60+0+0"});
        ASSERT_TRUE(WaitUntil([&] { return !game.desktop.Run("xdotool search --onlyvisible --class xlogo").empty(); },
                              kPatienceSeconds));
        game.ClickGame(kQuitX, kQuitY);
        ASSERT_TRUE(WaitUntil([&] { return !game.desktop.GameRuns(); }, kPatienceSeconds)) << "Quit";
        const Placement full = PlaceGame(0, 0, d.width, d.height);
        game.desktop.Run("xdotool mousemove " + std::to_string(full.ScreenX(d.restX)) + " " +
                         std::to_string(full.ScreenY(d.restY)));
        ASSERT_TRUE(game.Start(why)) << "second start: " << why;
        // New Game at rest, the button under the pointer lit.
        std::vector<Probe> resting = kMenu;
        resting.push_back({d.restX, d.restY, kButtonLit, "the button under the pointer, lit"});
        ASSERT_TRUE(game.WaitToSee(resting, why)) << "second start, the pointer not moved: " << why;
        EXPECT_TRUE(game.CoversScreen(d.width, d.height));
        // A click where the pointer rests, without a move: the button there
        // responds (its screen slides in), and New Game does not start.
        game.desktop.Run("xdotool click 1");
        EXPECT_TRUE(game.WaitToSee(kPanelProbes, why)) << "click without a move: " << why;
        EXPECT_TRUE(game.KeepsShowing(kPanelProbes, 2, why)) << "click without a move: " << why;
        EXPECT_TRUE(game.desktop.GameRuns());
        // The pointer's first move on the open screen lights the button
        // under it there (Back, at the dialogs' bottom), and only that.
        game.MoveTo(kResumeX, kResumeY);
        std::vector<Probe> lit = kPanelProbes;
        lit.push_back({kResumeX - 100, kResumeY - 20, kButtonLit, "Back under the pointer, lit"});
        EXPECT_TRUE(game.WaitToSee(lit, why)) << "after a move: " << why;
    }
    game.ExpectServerEndsCleanly();
}

INSTANTIATE_TEST_SUITE_P(Displays, TilloryFullScreenOnXDesktop,
                         // At 1920 x 1080 the pointer rests on Change Player.
                         ::testing::Values(DisplaySize{1920, 1080, true, 730, 380},
                                           DisplaySize{1024, 768, false, -1, -1}),
                         [](const ::testing::TestParamInfo<DisplaySize>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// A display of 1280 x 1024: New Game clicked in full screen starts the
// game, a press just above the strip walks the heroine, Escape then opens
// the pause dialog, and its Main Menu leads back to the menu; then a
// window that is resized from outside to 800 x 600, where the game is drawn
// scaled down and New Game clicked there (and, over the game saved, its
// question answered); then the pause dialog with the
// focus taken by another program's window, and again after the window was
// hidden and shown (as iconifying and restoring does): Resume closes it
// every time.
TEST(TilloryOnXDesktop, AResizedWindowAndLostFocusKeepTheGamePlayable)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    DesktopGame game(1280, 1024);
    const std::string failed = game.StartAsNewPlayer();
    if (failed == kNotBuilt) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");
    std::string why;
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "full screen: " << why;
    EXPECT_TRUE(game.CoversScreen(1280, 1024));
    game.ClickGame(kNewGameX, kNewGameY);
    ASSERT_TRUE(game.WaitToSee(kYard, why)) << "after New Game, full screen: " << why;
    // A press on the line above the strip walks her away from where she
    // stood (the box around her start changes for good), and Escape then
    // still pauses the game.
    ScreenShot before, after;
    // The room at rest first (two captures alike where she stands).
    ASSERT_TRUE(WaitUntil(
        [&] {
            return game.desktop.Capture(before) && game.desktop.Capture(after) &&
                   game.Changed(before, after, kHeroineLeft, kHeroineTop, kHeroineRight, kHeroineBottom) < 0.02;
        },
        kPatienceSeconds));
    game.ClickGame(kAboveStripX, kAboveStripY);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return game.desktop.Capture(after) &&
                   game.Changed(before, after, kHeroineLeft, kHeroineTop, kHeroineRight, kHeroineBottom) > 0.2;
        },
        kPatienceSeconds))
        << "she did not walk after a press above the strip";
    game.desktop.Key("Escape");
    ASSERT_TRUE(game.WaitToSee(kPause, why)) << "full screen, after Escape: " << why;
    game.ClickGame(kMainMenuX, kMainMenuY);
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "after Main Menu, full screen: " << why;

    game.desktop.Key("alt+Return");
    ASSERT_TRUE(WaitUntil([&] { return !game.CoversScreen(1280, 1024); }, kPatienceSeconds));
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "windowed: " << why;

    const std::string window = std::to_string(game.window);
    game.desktop.Run("xdotool windowsize " + window + " 800 600");
    ASSERT_TRUE(WaitUntil(
        [&] {
            int x, y, w = 0, h = 0;
            return game.Window(x, y, w, h) && w == 800 && h == 600;
        },
        kPatienceSeconds));
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "800 x 600: " << why;
    // The game saved by Main Menu: New Game asks first.
    game.ClickGame(kNewGameX, kNewGameY);
    ASSERT_TRUE(game.WaitToSee(kNewGameQuestion, why)) << "after New Game: " << why;
    game.ClickGame(kStartNewX, kStartNewY);
    ASSERT_TRUE(game.WaitToSee(kYard, why)) << "after New Game: " << why;

    // The focus goes to another program's window while the game is paused.
    game.desktop.Key("Escape");
    ASSERT_TRUE(game.WaitToSee(kPause, why)) << "after Escape: " << why;
    game.desktop.StartClient({"xlogo", "-geometry", "60x60+0+0"});
    std::string other;
    ASSERT_TRUE(WaitUntil(
        [&] {
            other = game.desktop.Run("xdotool search --onlyvisible --class xlogo");
            return !other.empty();
        },
        kPatienceSeconds));
    other = std::to_string(std::strtoul(other.c_str(), nullptr, 10));
    game.desktop.Run("xdotool windowfocus --sync " + other);
    ASSERT_TRUE(game.WaitToSee(kPause, why)) << "focus away: " << why;
    game.ClickGame(kResumeX, kResumeY);
    ASSERT_TRUE(game.WaitToSee(kYard, why)) << "Resume without the focus: " << why;
    // The pointer's next moves open nothing again.
    game.MoveTo(kResumeX + 80, kResumeY);
    EXPECT_TRUE(game.KeepsShowing(kYard, 3, why)) << "after Resume without the focus: " << why;

    // Hidden and shown again: the focus left with the window and stays away.
    game.desktop.Run("xdotool windowfocus --sync " + window);
    game.desktop.Run("xdotool windowunmap --sync " + window);
    game.desktop.Run("xdotool windowmap --sync " + window);
    ASSERT_TRUE(game.WaitToSee(kPause, why)) << "hidden and shown: " << why;
    game.ClickGame(kResumeX, kResumeY);
    EXPECT_TRUE(game.WaitToSee(kYard, why)) << "Resume after being hidden: " << why;
    game.MoveTo(kResumeX - 80, kResumeY);
    EXPECT_TRUE(game.KeepsShowing(kYard, 3, why)) << "after Resume, hidden and shown: " << why;
    EXPECT_TRUE(game.desktop.GameRuns());
    game.ExpectServerEndsCleanly();
}

// A new player's first start, a first New Game (no question) and Escape in
// the yard: "" once the pause dialog shows, else what was not seen
// (kNotBuilt when the game is not built).
std::string PauseInTheYardAsANewPlayer(DesktopGame& game)
{
    const std::string failed = game.StartAsNewPlayer();
    if (!failed.empty()) return failed;
    std::string why;
    if (!game.WaitToSee(kMenu, why)) return "menu: " + why;
    game.ClickGame(kNewGameX, kNewGameY);
    if (!game.WaitToSee(kYard, why)) return "a first New Game, no question: " + why;
    game.desktop.Key("Escape");
    if (!game.WaitToSee(kPause, why)) return "after Escape: " + why;
    return "";
}

// New Game over a saved game asks first, with Cancel over New Game under the
// pointer: a second click there keeps the save (the menu again, Continue
// shown), and Continue goes on into the saved room.
TEST(TilloryOnXDesktop, NewGameOverASavedGameAsksAndCancelKeepsIt)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    DesktopGame game(1024, 768);
    const std::string failed = PauseInTheYardAsANewPlayer(game);
    if (failed == kNotBuilt) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");
    std::string why;
    game.ClickGame(kMainMenuX, kMainMenuY);
    std::vector<Probe> saved = kMenu;
    saved.insert(saved.end(), kContinueShown.begin(), kContinueShown.end());
    ASSERT_TRUE(game.WaitToSee(saved, why)) << "the menu with the game saved: " << why;
    game.ClickGame(kNewGameX, kNewGameY);
    ASSERT_TRUE(game.WaitToSee(kNewGameQuestion, why)) << "New Game over the saved game: " << why;
    game.ClickGame(kNewGameX, kNewGameY);
    EXPECT_TRUE(game.WaitToSee(saved, why)) << "after Cancel: " << why;
    game.ClickGame(282, 280);
    EXPECT_TRUE(game.WaitToSee(kYard, why)) << "Continue: " << why;
    game.ExpectServerEndsCleanly();
}

// The question a save that failed asks before the program ends: its Quit
// Without Saving below Keep Playing (which lies under the pointer, where
// the pause dialog's Quit Game was), and panel where the pause dialog's
// Resume was.
const std::vector<Probe> kQuitQuestion = {
    {300, 300, 0xFAF0D7, "panel"},
    {412, 518, 0xF0BE5A, "Quit Without Saving button"},
    {412, 588, 0xFAF0D7, "panel where Resume was"},
};
constexpr int kQuitGameX = 512, kQuitGameY = 418;
constexpr int kQuitWithoutSavingX = 512, kQuitWithoutSavingY = 518;

// Quit Game when the players' file cannot be written (a folder stands in
// its place), so that the save fails: the program does not end.
// The question stays on screen, the game running, until the player
// answers; Keep Playing goes back into the room, and Quit Without Saving
// ends the program.
TEST(TilloryOnXDesktop, QuitGameWithASaveThatFailsAsksAndTheGameStaysUntilAnswered)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    DesktopGame game(1024, 768);
    const std::string failed = PauseInTheYardAsANewPlayer(game);
    if (failed == kNotBuilt) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");
    std::string why;
    // The room's own save is done: from here on no save can be kept (a
    // folder stands where the players' file was; the file itself is kept
    // aside).
    const std::string players = game.temp.Path() + "/data/Corvane/tillory/prefsdb.dat";
    std::filesystem::rename(players, players + ".aside");
    ASSERT_TRUE(std::filesystem::create_directory(players));
    game.ClickGame(kQuitGameX, kQuitGameY);
    ASSERT_TRUE(game.WaitToSee(kQuitQuestion, why)) << "Quit Game with the save failing: " << why;
    EXPECT_TRUE(game.KeepsShowing(kQuitQuestion, 3, why)) << "the question waits: " << why;
    EXPECT_TRUE(game.desktop.GameRuns());
    game.ClickGame(kQuitGameX, kQuitGameY);
    EXPECT_TRUE(game.WaitToSee(kYard, why)) << "Keep Playing: " << why;
    EXPECT_TRUE(game.desktop.GameRuns());
    game.desktop.Key("Escape");
    ASSERT_TRUE(game.WaitToSee(kPause, why)) << "Escape again: " << why;
    game.ClickGame(kQuitGameX, kQuitGameY);
    ASSERT_TRUE(game.WaitToSee(kQuitQuestion, why)) << "Quit Game again: " << why;
    game.ClickGame(kQuitWithoutSavingX, kQuitWithoutSavingY);
    EXPECT_TRUE(WaitUntil([&] { return !game.desktop.GameRuns(); }, kPatienceSeconds))
        << "Quit Without Saving ends the program";
    game.ExpectServerEndsCleanly();
}

// A players' file that cannot be written (a folder stands in its place:
// as root, file permissions stop no write): the player is told at the
// start, in the message dialog over the name prompt, that nothing is
// saved; after its OK the prompt follows, and the name typed there is
// refused with its cause, since no player can be added to that file.
TEST(TilloryOnXDesktop, APlayersFileThatCannotBeWrittenIsToldAtTheStart)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    DesktopGame game(1024, 768);
    std::filesystem::create_directories(game.temp.Path() + "/data/Corvane/tillory/prefsdb.dat");
    std::string why;
    if (!game.Start(why) && why == kNotBuilt) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    // The message's panel over the prompt (where the prompt's field would
    // show) and its OK; dark text in its message area.
    const std::vector<Probe> told = {
        {430, 296, 0xFAF0D7, "message panel over the prompt's field"},
        {412, 568, 0xF0BE5A, "OK button"},
    };
    ASSERT_TRUE(game.WaitToSee(told, why)) << "the start: " << why;
    ScreenShot shot;
    ASSERT_TRUE(game.desktop.Capture(shot));
    const Placement at = game.Where();
    int dark = 0;
    for (int y = 124 + 100; y < 124 + 400; ++y)
        for (int x = 192 + 40; x < 192 + 600; ++x) {
            const uint32_t p = shot.At(at.ScreenX(x), at.ScreenY(y));
            dark += (p >> 16 & 0xFF) <= 110 && (p >> 8 & 0xFF) <= 110 && (p & 0xFF) <= 110;
        }
    EXPECT_GT(dark, 1500) << "no message text";
    game.ClickGame(512, 588);
    ASSERT_TRUE(game.AnswerNamePrompt(why)) << why;
    // No player can be added while the file cannot be written: the refusal
    // is told in the message dialog over the prompt, whose OK leads back to
    // the prompt, the game still running.
    EXPECT_TRUE(game.WaitToSee(told, why)) << "the name refused: " << why;
    game.ClickGame(512, 588);
    EXPECT_TRUE(game.WaitToSee(kNamePrompt, why)) << "the prompt again: " << why;
    EXPECT_TRUE(game.desktop.GameRuns());
    game.ExpectServerEndsCleanly();
}

std::string ReadFileText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Mute ticked while another copy holds the players' file: refused (the
// message says why), the box shown ticked. The other copy lets the file go
// and the player does nothing more: the game writes the file again by
// itself, and is killed as soon as that write is committed. At the next
// start Mute is ticked.
TEST(TilloryOnXDesktop, MuteRefusedWhileTheFileIsHeldIsKeptOnceItIsFreeThoughTheGameIsKilled)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    DesktopGame game(1024, 768);
    std::string why = game.StartAsNewPlayer();
    if (why == kNotBuilt) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "the menu: " << why;
    const std::string players = game.temp.Path() + "/data/Corvane/tillory/prefsdb.dat";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(players.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    game.ClickGame(kOptionsX, kOptionsY);
    const std::vector<Probe> muteClear = {{506, 518, 0xF0BE5A, "Mute box, clear"}};
    const std::vector<Probe> muteTicked = {{506, 518, 0xC8963C, "Mute box, ticked"}};
    std::vector<Probe> options = kPanelProbes;
    options.insert(options.end(), muteClear.begin(), muteClear.end());
    ASSERT_TRUE(game.WaitToSee(options, why)) << "Options: " << why;
    game.ClickGame(506, 518);
    // The message dialog's panel over the box, after the game's wait.
    const std::vector<Probe> told = {{506, 518, 0xFAF0D7, "message panel over the Mute box"}};
    ASSERT_TRUE(game.WaitToSee(told, why)) << "Mute refused: " << why;
    game.ClickGame(kResumeX, kResumeY);
    ASSERT_TRUE(game.WaitToSee(muteTicked, why)) << "Options again: " << why;
    std::error_code error;
    const auto before = std::filesystem::last_write_time(players, error);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Written and committed: the file changed and no rollback journal is
    // left (a commit under way has one; killed then, the next start rolls
    // its pages back).
    const bool written = WaitUntil(
        [&] {
            std::error_code e;
            return std::filesystem::last_write_time(players, e) != before &&
                   !std::filesystem::exists(players + "-journal", e);
        },
        kPatienceSeconds);
    EXPECT_TRUE(written) << "the players' file was not written again once free";
    kill(game.desktop.Game(), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !game.desktop.GameRuns(); }, kPatienceSeconds));

    ASSERT_TRUE(game.Start(why)) << why;
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "the next start: " << why << "\n"
                                            << ReadFileText(game.temp.Path() + "/data/Corvane/tillory/logfile.txt");
    game.ClickGame(kOptionsX, kOptionsY);
    EXPECT_TRUE(game.WaitToSee(muteTicked, why)) << "Mute at the next start: " << why;
    game.ExpectServerEndsCleanly();
}

// Sets or clears a folder's immutable flag (as chattr +i and -i do); false
// where the file system or the user cannot.
bool SetImmutable(const std::string& path, bool on)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

// A first start whose user data folder cannot be made (XDG_DATA_HOME
// immutable, or where that cannot be set, a regular file): the name is refused and the newcomer plays unsaved. The
// file is then replaced by a folder: the game makes its folder and players'
// file there by itself, and the menu asks for the name, which is taken. Options while another process holds the players' file
// exclusively: Mute is refused at once and told, and Back brings the menu
// back within a few captures (each of the five sliders waiting for the file
// would freeze the screen for seconds); once the file is free, Mute is
// saved by itself. New Game saves in the yard; the next start greets her
// with Continue, and Mute ticked.
TEST(TilloryOnXDesktop, AFolderThatCanBeMadeOnlyLaterTakesTheNameAndOptionsNeverWaitsForTheFile)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    DesktopGame game(1024, 768);
    const std::string data = game.temp.Path() + "/data";
    const std::string folder = data + "/Corvane/tillory";
    const std::string players = folder + "/prefsdb.dat";
    std::filesystem::create_directories(data);
    // Mutable again before the folder is removed, whatever happens.
    struct Immutable {
        std::string path;
        bool set = SetImmutable(path, true);
        ~Immutable()
        {
            if (set) SetImmutable(path, false);
        }
    } immutable{data};
    if (!immutable.set) {
        std::filesystem::remove(data);
        if (FILE* f = std::fopen(data.c_str(), "w")) {
            std::fputs("not a folder\n", f);
            std::fclose(f);
        }
    }
    std::string why;
    if (!game.Start(why) && why == kNotBuilt) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    const std::vector<Probe> told = {
        {430, 296, 0xFAF0D7, "message panel over the prompt's field"},
        {412, 568, 0xF0BE5A, "OK button"},
    };
    // Told at the start that nothing is kept (when it is), then the prompt.
    ASSERT_TRUE(WaitUntil([&] { return game.Shows(kNamePrompt, why) || game.Shows(told, why); }, kPatienceSeconds))
        << "the start: " << why;
    if (game.Shows(told, why)) game.ClickGame(512, 588);
    ASSERT_TRUE(game.AnswerNamePrompt(why)) << why;
    ASSERT_TRUE(game.WaitToSee(told, why)) << "the name refused: " << why;
    game.ClickGame(512, 588);
    ASSERT_TRUE(game.WaitToSee(kNamePrompt, why)) << "the prompt again: " << why;
    // Play Unsaved.
    game.ClickGame(512, 444);
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "playing unsaved: " << why;

    std::error_code error;
    if (immutable.set) {
        immutable.set = !SetImmutable(data, false);
        ASSERT_FALSE(immutable.set);
    } else {
        std::filesystem::remove(data, error);
        std::filesystem::create_directory(data, error);
    }
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_regular_file(players, error); }, kPatienceSeconds))
        << "the folder and its players' file were not made";
    // The menu asks by itself: the prompt over the menu this time.
    const std::vector<Probe> promptOverMenu = {kNamePrompt[0], kNamePrompt[2], kNamePrompt[3]};
    ASSERT_TRUE(game.WaitToSee(promptOverMenu, why)) << "once the folder is made: " << why;
    game.ClickGame(kNameFieldX, kNameFieldY);
    game.desktop.Run("xdotool type --delay 50 Ann");
    game.ClickGame(kNameOkX, kNameOkY);
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "the name taken: " << why;

    // Another process holds the players' file: no read, no write.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(players.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::vector<Probe> muteClear = {{506, 518, 0xF0BE5A, "Mute box, clear"}};
    const std::vector<Probe> muteTicked = {{506, 518, 0xC8963C, "Mute box, ticked"}};
    std::vector<Probe> options = kPanelProbes;
    options.insert(options.end(), muteClear.begin(), muteClear.end());
    game.ClickGame(kOptionsX, kOptionsY);
    ASSERT_TRUE(game.WaitToSee(options, why)) << "Options: " << why;
    game.ClickGame(506, 518);
    const std::vector<Probe> toldOverMute = {{506, 518, 0xFAF0D7, "message panel over the Mute box"}};
    ASSERT_TRUE(game.WaitToSee(toldOverMute, why)) << "Mute refused: " << why;
    game.ClickGame(kResumeX, kResumeY);
    ASSERT_TRUE(game.WaitToSee(muteTicked, why)) << "Options again: " << why;
    game.ClickGame(kResumeX, kResumeY);
    int captures = 0;
    const bool menuBack = WaitUntil(
        [&] {
            ++captures;
            return game.Shows(kMenu, why);
        },
        kPatienceSeconds);
    EXPECT_TRUE(menuBack) << "the menu after Back: " << why;
    // The panel's slide takes a few frames; a wait for the file takes seconds.
    EXPECT_LE(captures, 40) << "Back froze the screen while the file was held";
    const auto before = std::filesystem::last_write_time(players, error);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::error_code e;
            return std::filesystem::last_write_time(players, e) != before &&
                   !std::filesystem::exists(players + "-journal", e);
        },
        kPatienceSeconds))
        << "Mute was not saved once the file was free";

    // New Game saves in the yard; Main Menu, then the menu's Quit.
    game.ClickGame(kNewGameX, kNewGameY);
    ASSERT_TRUE(game.WaitToSee(kYard, why)) << "New Game: " << why;
    game.desktop.Key("Escape");
    ASSERT_TRUE(game.WaitToSee(kPause, why)) << "paused: " << why;
    game.ClickGame(kMainMenuX, kMainMenuY);
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "after Main Menu: " << why;
    game.ClickGame(kQuitX, kQuitY);
    ASSERT_TRUE(WaitUntil([&] { return !game.desktop.GameRuns(); }, kPatienceSeconds)) << "Quit";

    ASSERT_TRUE(game.Start(why)) << why;
    std::vector<Probe> greeted = kMenu;
    greeted.insert(greeted.end(), kContinueShown.begin(), kContinueShown.end());
    EXPECT_TRUE(game.WaitToSee(greeted, why)) << "the next start: " << why << "\n"
                                              << ReadFileText(folder + "/logfile.txt");
    game.ClickGame(kOptionsX, kOptionsY);
    EXPECT_TRUE(game.WaitToSee(muteTicked, why)) << "Mute at the next start: " << why;
    game.ExpectServerEndsCleanly();
}

// A newcomer's first start while another process holds the players' file
// (made by the game at the start, empty of players): the name typed at
// the prompt is refused and told, and Play Unsaved shows on the prompt.
// Played unsaved, New Game starts the yard, the file still held: with
// nobody current there is no saved game to read, so no word that one
// cannot be read comes over the yard.
TEST(TilloryOnXDesktop, ANewcomerRefusedWhileTheFileIsHeldPlaysUnsavedIntoTheYard)
{
    if (!XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    DesktopGame game(1024, 768);
    std::string why;
    if (!game.Start(why) && why == kNotBuilt) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    // The Play Unsaved button's face, where the prompt's panel shows
    // until a name is refused.
    const std::vector<Probe> playUnsavedHidden = {{430, 426, 0xFAF0D7, "panel where Play Unsaved shows later"}};
    const std::vector<Probe> playUnsavedShown = {{430, 426, 0xF0BE5A, "Play Unsaved button"}};
    std::vector<Probe> prompt = kNamePrompt;
    prompt.insert(prompt.end(), playUnsavedHidden.begin(), playUnsavedHidden.end());
    ASSERT_TRUE(game.WaitToSee(prompt, why)) << "the first start's prompt: " << why;
    // The game made its players' file at the start; once no write of it is
    // under way, another process takes it: no read, no write.
    const std::string players = game.temp.Path() + "/data/Corvane/tillory/prefsdb.dat";
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::error_code e;
            return std::filesystem::is_regular_file(players, e) && !std::filesystem::exists(players + "-journal", e);
        },
        kPatienceSeconds))
        << "the players' file was not made";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(players.c_str(), &other), SQLITE_OK);
    struct Release {
        sqlite3* db;
        ~Release()
        {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
    } release{other};
    // The game may be reading the file a moment: the lock is waited for.
    sqlite3_busy_timeout(other, kPatienceSeconds * 1000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    ASSERT_TRUE(game.AnswerNamePrompt(why)) << why;
    const std::vector<Probe> told = {
        {430, 296, 0xFAF0D7, "message panel over the prompt's field"},
        {412, 568, 0xF0BE5A, "OK button"},
    };
    ASSERT_TRUE(game.WaitToSee(told, why)) << "the name refused: " << why;
    game.ClickGame(512, 588);
    std::vector<Probe> promptAgain = kNamePrompt;
    promptAgain.insert(promptAgain.end(), playUnsavedShown.begin(), playUnsavedShown.end());
    ASSERT_TRUE(game.WaitToSee(promptAgain, why)) << "the prompt again, with Play Unsaved: " << why;
    game.ClickGame(512, 444);
    ASSERT_TRUE(game.WaitToSee(kMenu, why)) << "playing unsaved: " << why;
    game.ClickGame(kNewGameX, kNewGameY);
    // The yard, and no message panel over its fence after it showed.
    ASSERT_TRUE(game.WaitToSee(kYard, why)) << "New Game while the file is held: " << why;
    EXPECT_TRUE(game.KeepsShowing(kYard, 2, why)) << "in the yard: " << why;
    EXPECT_TRUE(game.desktop.GameRuns());
    game.ExpectServerEndsCleanly();
}
