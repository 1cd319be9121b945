// The sample rooms played as a player plays them: the whole game (EngineMain
// with the real world behind the seam) through its real start-up on the
// content in assets/, on SDL's offscreen video driver with GL (llvmpipe when
// headless), in a scratch user folder, driven only by mouse and key
// messages at screen positions with the frame clock advanced by hand, and
// what is drawn compared at each step with the pictures in
// tests/world/data/ (tests/support/playerdriver.h: blocks of 4 x 4 pixels,
// at least 99% of the blocks of the compared region within 12 per channel,
// mean difference under 2; TILLORY_WRITE_FRAMES=1 writes the pictures from
// a run instead, after a deliberate change of the look).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/platformevent.h"
#include "core/data/prefsdb.h"
#include "core/window/textwindow.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameworld.h"
#include "game/framework/motionwindows.h"
#include "game/framework/sceneimagering.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/inventory.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "support/buildpaths.h"
#include "support/contentfiles.h"
#include "support/enginefolders.h"
#include "support/playerdriver.h"
#include "support/tempfolder.h"

using namespace TR50;
using namespace TR50Test;

namespace {

const std::string kPlaySource = TR50Test::kSourceDir;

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

// Screen positions a player clicks, as the dialogs lay them out: the main
// menu's buttons (220 x 48 at the script's places) and the first slot of
// the strip (the strip at 212, 680, its slots 72 x 80).
const TPoint kNewGame(382, 224);
const TPoint kContinue(382, 280);
const TPoint kFirstIcon(248, 720);
// Over the sky, out of every actor's way.
const TPoint kSky(512, 60);

std::string Picture(const char* name) { return kPlaySource + "/tests/world/data/" + name + ".png"; }

// The main menu's welcome line and its first two rows of buttons (New Game
// and Continue among them): the region of the menu the frames compare (the
// sky holds the moving show, the lower rows the random sparks).
const PictureTolerance kMenuRegion{TRect(262, 140, 762, 312)};

// The height of the dialogs' buttons (MenuButton in scripts/ui.lua).
constexpr int kButtonHeight = 48;

// The top of a button's face, above its caption: what every button shows
// whatever its caption says.
Frame ButtonFace()
{
    Frame face;
    EXPECT_TRUE(ReadPng(kPlaySource + "/assets/images/button_up.png", face.width, face.height, face.pixels));
    face.height = std::min(face.height, 8);
    face.pixels.resize(size_t(face.width) * size_t(face.height));
    return face;
}

// The centre of the n-th button face (0 the topmost) of the frame, where a
// player would click it; (-1, -1) when the frame shows fewer.
TPoint NthButton(const Frame& frame, int n)
{
    static const Frame face = ButtonFace();
    TPoint at(-1, -1);
    for (int i = 0, from = 0; i <= n; ++i, from = at.y + kButtonHeight) {
        at = FindPicture(frame, face, from);
        if (at.x < 0) return at;
    }
    return TPoint(at.x + face.width / 2, at.y + kButtonHeight / 2);
}

// The strip along the bottom of the game screen.
const TRect kStrip(212, 680, 812, 760);

// A picture of the content (its fully opaque pixels are what FindPicture
// compares).
Frame ContentPicture(const char* name)
{
    Frame picture;
    EXPECT_TRUE(ReadPng(kPlaySource + "/assets/" + name, picture.width, picture.height, picture.pixels)) << name;
    return picture;
}

// The strip's board (its opaque frame) stands at its place in the frame,
// and each icon named stands centred in its slot (0 the first).
void ExpectBoardAndIcons(const Frame& frame, std::initializer_list<std::pair<const char*, int>> icons)
{
    static const Frame board = ContentPicture("images/inv_strip.png");
    const TPoint boardAt = FindPicture(frame, board, kStrip.top - 8);
    EXPECT_EQ(boardAt.x, 206);
    EXPECT_EQ(boardAt.y, 678);
    for (const auto& [name, slot] : icons) {
        const Frame icon = ContentPicture(name);
        const TPoint at = FindPicture(frame, icon, kStrip.top - 8);
        EXPECT_NEAR(at.x + icon.width / 2, kFirstIcon.x + 72 * slot, 1) << name;
        EXPECT_NEAR(at.y + icon.height / 2, kFirstIcon.y, 1) << name;
    }
}

// The frame against its picture over the whole screen and, at the same
// tolerance, over each region that holds what the step is about (a small
// thing, an icon or a label, is too few blocks of the whole screen).
void ExpectLooksLike(const Frame& frame, const char* picture, std::initializer_list<TRect> regions)
{
    EXPECT_TRUE(MatchesPicture(frame, Picture(picture)));
    for (const TRect& region : regions) EXPECT_TRUE(MatchesPicture(frame, Picture(picture), PictureTolerance{region}));
}

// A first start: the name prompt answered, then New Game clicked.
void StartNewGame(PlayerDriver& player)
{
    player.AnswerNamePrompt("Tilly");
    player.Then("menu", [] { return FindInTop("newgame") != nullptr; },
                [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
}

// Continue clicked on the main menu once it shows it.
void ClickContinue(PlayerDriver& player)
{
    player.Then("menu", [] { return FindInTop("continue") && FindInTop("continue")->HasFlags(kWindowVisible); },
                [](ScriptedDisplay& d) { d.ClickAt(kContinue.x, kContinue.y); });
}

// In the yard: a walk to the lantern and a click on it; done once it is in
// the bag, her line about it said and she stands again.
void TakeTheLantern(PlayerDriver& player)
{
    player.Then("yard", [] { return HeroineStandsIn("yard"); },
                [](ScriptedDisplay& d) { ClickWorld(d, TVec2(1000, 560)); });
    player.Then("by the lantern",
                [] {
                    tGirl* heroine = Actor("yard", "heroine");
                    Note(heroine);
                    return heroine && heroine->AtTarget() && Near(heroine->GetPosition(), TVec2(1000, 560), 2.0f);
                },
                [](ScriptedDisplay& d) {
                    tGirl* lantern = Actor("yard", "lantern");
                    ClickWorld(d, lantern->GetPosition() + TVec2(0, -27));
                });
    player.Then("lantern taken",
                [] {
                    tScene* yard = Room("yard");
                    return Bag().CheckInventory("lantern") && !Actor("yard", "lantern") && yard &&
                           !yard->IsAnyActorTalking() && HeroineStandsIn("yard");
                },
                [](ScriptedDisplay&) {});
}

class PlaythroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders.Enter(root);
        ClearSceneImageRing();
        InstallGameWorld();
        // The game clock as first made: a game an earlier test left paused
        // holds it otherwise.
        ResetGameClock();
    }
    void TearDown() override
    {
        EndSampleGame();
        folders.Leave();
    }

    // Nothing of the game state carries over from an earlier run but what
    // the store holds.
    static void FreshState()
    {
        tGamestate::Instance().Reset();
        tGamestate::Instance().SetScene(str(), false);
    }

    // Escape, the pause dialog at rest (its frame kept as `shot`), then a
    // click on its n-th button from the top as the frame shows it.
    static void PauseAndPick(PlayerDriver& player, const std::string& shot, int button)
    {
        player.Then("pause", [] { return true; }, [](ScriptedDisplay& d) {
            d.MoveTo(kSky.x, kSky.y);
            d.PressKey(kKeyEscape);
        });
        player.After("paused", 45, [](ScriptedDisplay&) {});
        player.Snap(shot);
        player.Then("pick " + std::to_string(button), [] { return true; },
                    [&player, shot, button](ScriptedDisplay& d) {
                        const TPoint at = NthButton(player.Shot(shot), button);
                        if (at.x < 0) {
                            ADD_FAILURE() << "the pause dialog shows no button " << button;
                            d.Close();
                            return;
                        }
                        d.ClickAt(at.x, at.y);
                    });
    }

    // Quit Game on the pause dialog (it saves, then ends the program) as
    // the last steps, and the run, which must end there.
    static void RunToQuit(PlayerDriver& player)
    {
        PauseAndPick(player, "saving", 1);
        // Never comes: the program ends first (else the step bound closes it).
        player.Then("ended", [] { return false; }, [](ScriptedDisplay&) {});
        EXPECT_EQ(player.Run(), 0);
        EXPECT_TRUE(!player.HasGl() ||
                    (!player.Display().done.empty() && player.Display().done.back() == "pick 1"))
            << "the program did not end by Quit Game: " << player.Stuck() << " " << g_lastSeen;
    }

    std::string Log() { return ReadText(root + "/data/Corvane/playthrough/logfile.txt"); }

    void ExpectCleanLog(const char* run)
    {
        const std::string log = Log();
        ASSERT_FALSE(log.empty()) << run;
        for (const char* bad : {"#####", "not found", "Failed to load", "Lua error", "stack traceback",
                                "attempt to", "could not save"})
            EXPECT_EQ(log.find(bad), std::string::npos) << run << ": " << bad << " in the log:\n" << log;
    }

    EngineFolders folders;
    TempFolder temp{"playthrough_test"};
    std::string root = temp.Path();
};

// New Game, the walk across the bed, the talk, the lantern into the strip,
// the lantern in hand, the door, the shed; the pause dialog's Main Menu back
// to the menu and Continue into the shed with the lantern. Then a second
// start of the program continues there too and leaves by the pause
// dialog's Quit.
TEST_F(PlaythroughTest, APlayerPlaysTheYardIntoTheShedLeavesByThePauseDialogAndContinues)
{
    std::vector<TVec2> waypoints;
    bool heroineHeldStill = false;
    int talkingFrames = 0;
    std::string savedScene, savedLast;
    TPoint lanternClick;

    FreshState();
    PlayerDriver player(kPlaySource, "playthrough");
    player.AnswerNamePrompt("Tilly");
    player.Then("menu", [] { return FindInTop("newgame") != nullptr; }, [](ScriptedDisplay& d) {
        d.MoveTo(kSky.x, kSky.y);
    });
    player.After("menu settled", 20, [](ScriptedDisplay&) {});
    player.Snap("menu");
    player.Then("new game", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    // She stands at the start on the left arm; the bottom arm lies across
    // the flower bed, so the route turns at the inner corner.
    player.Then("yard", [] { return HeroineStandsIn("yard"); },
                [](ScriptedDisplay& d) { ClickWorld(d, TVec2(700, 560)); });
    player.Then("across the bed",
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
                });
    // Walked up to the keeper, both say their line; the heroine's cutscene
    // ends after the keeper's line is done.
    player.Then("talked",
                [&] {
                    tGirl* heroine = Actor("yard", "heroine");
                    tScene* yard = Room("yard");
                    if (!heroine || !yard) return false;
                    Note(heroine);
                    if (heroine->GetMode() == MODE_CUTSCENE) heroineHeldStill = true;
                    if (yard->IsAnyActorTalking()) ++talkingFrames;
                    return heroineHeldStill && heroine->GetMode() == MODE_FOLLOWCLICKS && !yard->IsAnyActorTalking();
                },
                [](ScriptedDisplay& d) { ClickWorld(d, TVec2(1000, 560)); });
    player.Then("by the lantern",
                [] {
                    tGirl* heroine = Actor("yard", "heroine");
                    Note(heroine);
                    return heroine && heroine->AtTarget() && Near(heroine->GetPosition(), TVec2(1000, 560), 2.0f);
                },
                [&](ScriptedDisplay& d) {
                    tGirl* lantern = Actor("yard", "lantern");
                    lanternClick = OnScreen(lantern->GetPosition() + TVec2(0, -27));
                    ClickWorld(d, lantern->GetPosition() + TVec2(0, -27));
                });
    // The pointer stays where the lantern was: its label goes with it, and
    // its icon shows in the strip.
    player.Then("lantern taken", [] { return Bag().CheckInventory("lantern") && !Actor("yard", "lantern"); },
                [](ScriptedDisplay&) {});
    player.After("lantern in the strip", 20, [](ScriptedDisplay&) {});
    player.Snap("lantern taken");
    // The door stands past the right edge of the screen: she walks right
    // along the path (the camera following) until it is in view.
    player.Then("door in sight",
                [&player, sinceClick = 0]() mutable {
                    tGirl* heroine = Actor("yard", "heroine");
                    tGirl* door = Actor("yard", "door");
                    if (!heroine || !door) return false;
                    Note(heroine);
                    if (++sinceClick < 10 || !heroine->AtTarget()) return false;
                    if (OnScreen(door->GetPosition()).x < 1000) return true;
                    const float x = std::min(GetMainSceneSlot()->GetCameraPosition().x + 1000.0f, 1500.0f);
                    ClickWorld(player.Display(), TVec2(x, 560));
                    sinceClick = 0;
                    return false;
                },
                [](ScriptedDisplay& d) { d.ClickAt(kFirstIcon.x, kFirstIcon.y); });
    player.Then("lantern in hand",
                [] {
                    return tGamestate::Instance().GetInvUsage() == "lantern" &&
                           tCursorRegistry::Instance().GetCurrent() == "lantern";
                },
                [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y + 200); });
    player.After("held", 10, [](ScriptedDisplay&) {});
    player.Snap("lantern in hand");
    player.Then("use on the door", [] { return true; }, [](ScriptedDisplay& d) {
        tGirl* door = Actor("yard", "door");
        if (door) ClickWorld(d, door->GetPosition() + TVec2(0, -100));
    });
    player.Then("shed", [] { return HeroineStandsIn("shed"); }, [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    player.After("shed settled", 20, [](ScriptedDisplay&) {});
    player.Snap("shed");
    PauseAndPick(player, "paused", 0);
    player.Then("menu again",
                [] { return FindInTop("continue") && FindInTop("continue")->HasFlags(kWindowVisible); },
                [&](ScriptedDisplay& d) {
                    savedScene = Saved("S0:SCENE").c_str();
                    savedLast = Saved("S0:LASTSCENE").c_str();
                    d.MoveTo(kSky.x, kSky.y);
                });
    player.After("menu again settled", 20, [](ScriptedDisplay&) {});
    player.Snap("menu with continue");
    player.Then("continue", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kContinue.x, kContinue.y); });
    player.Then("shed again", [] { return HeroineStandsIn("shed") && Bag().CheckInventory("lantern"); },
                [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    player.After("shed again settled", 60, [](ScriptedDisplay&) {});
    player.Snap("continued");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });

    const int code = player.Run();
    if (!player.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(player.Stuck(), "") << g_lastSeen;
    // The route across the bed went through the inner corner.
    bool turned = false;
    for (const TVec2& w : waypoints) turned = turned || Near(w, TVec2(320, 520), 24.0f);
    EXPECT_TRUE(turned) << waypoints.size() << " waypoints";
    EXPECT_GT(talkingFrames, 0);
    // Main Menu saved the game in the shed, as the room change had.
    EXPECT_EQ(savedScene, "shed");
    EXPECT_EQ(savedLast, "yard");
    EXPECT_TRUE(MatchesPicture(player.Shot("menu"), Picture("menu"), kMenuRegion));
    // The icon in the strip, and no label left where the pointer rests.
    ExpectLooksLike(player.Shot("lantern taken"), "lantern_taken",
                    {kStrip, TRect(lanternClick.x - 120, lanternClick.y - 80, lanternClick.x + 120, lanternClick.y)});
    ExpectBoardAndIcons(player.Shot("lantern taken"), {{"quest/lantern_icon.png", 0}});
    // The slot empty, the lantern the pointer.
    ExpectLooksLike(player.Shot("lantern in hand"), "lantern_in_hand",
                    {kStrip, TRect(kSky.x - 16, kSky.y + 184, kSky.x + 48, kSky.y + 248)});
    ExpectLooksLike(player.Shot("shed"), "shed", {kStrip});
    ExpectBoardAndIcons(player.Shot("shed"), {{"quest/lantern_icon.png", 0}});
    EXPECT_TRUE(MatchesPicture(player.Shot("menu with continue"), Picture("menu_continue"), kMenuRegion));
    ExpectLooksLike(player.Shot("continued"), "shed_continued", {kStrip});
    ExpectCleanLog("first run");

    // A new start of the program: Continue into the saved room, then out by
    // the pause dialog's second button, Quit, which ends the program.
    FreshState();
    PlayerDriver again(kPlaySource, "playthrough");
    again.Then("menu", [] { return FindInTop("continue") && FindInTop("continue")->HasFlags(kWindowVisible); },
               [](ScriptedDisplay& d) { d.ClickAt(kContinue.x, kContinue.y); });
    again.Then("shed", [] { return HeroineStandsIn("shed") && Bag().CheckInventory("lantern"); },
               [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    again.After("shed settled", 60, [](ScriptedDisplay&) {});
    again.Snap("continued");
    PauseAndPick(again, "paused", 1);
    // Never comes: the program ends first (else the step bound closes it).
    again.Then("ended", [] { return false; }, [](ScriptedDisplay&) {});
    const int againCode = again.Run();
    EXPECT_EQ(againCode, 0);
    EXPECT_EQ(again.Stuck(), "") << g_lastSeen;
    ASSERT_FALSE(again.Display().done.empty());
    EXPECT_EQ(again.Display().done.back(), "pick 1") << "the program ended by the pause dialog's Quit";
    ExpectLooksLike(again.Shot("continued"), "shed_continued", {kStrip});
    EXPECT_EQ(tGamestate::Instance().Get("yard_door_opened"), 1);
    EXPECT_EQ(tGamestate::Instance().GetCurrentScene(), "shed");
    ExpectCleanLog("second run");
}

// A click on an item's icon in the strip takes the item into the hand and
// nothing else: the heroine, standing by the shed door far right of the
// slot, does not walk off towards the point of the room above the slot (nor
// after a click on the strip's board at an empty slot).
// The room above the strip, and the place she stands on, look the same a
// second after the click as before it (a walk would have taken her away,
// and the camera with her); the slot is empty and the pointer is the
// lantern.
TEST_F(PlaythroughTest, AClickOnAnIconTakesTheItemAndTheHeroineStaysWhereSheStands)
{
    FreshState();
    TVec2 before, after;
    TPoint standing;
    // The lantern pointer a second after the click, as the display held it
    // (for the failure message of the frame's check).
    bool heldLantern = false;
    std::string pointerName;
    const Frame cursor = ContentPicture("cursor/lantern.png");
    PlayerDriver player(kPlaySource, "playthrough");
    StartNewGame(player);
    TakeTheLantern(player);
    // Her line about the lantern said, she walks on towards the shed door.
    player.Then("onwards", [] { return true; },
                [](ScriptedDisplay& d) {
                    // As far right along the path as the screen shows.
                    const float x = std::min(GetMainSceneSlot()->GetCameraPosition().x + 1000.0f, 1450.0f);
                    ClickWorld(d, TVec2(x, 560));
                });
    player.Then("towards the door",
                [sinceClick = 0]() mutable { return ++sinceClick > 10 && HeroineStandsIn("yard"); },
                [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    player.After("settled", 30, [&](ScriptedDisplay&) {
        if (tGirl* heroine = Actor("yard", "heroine")) {
            before = heroine->GetPosition();
            standing = OnScreen(before);
        }
    });
    player.Snap("before");
    // The strip's board at an empty slot (it has no icon while the bag
    // holds one item): a press there walks her nowhere either.
    player.Then("click the board", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(kFirstIcon.x + 3 * 72, kFirstIcon.y); });
    player.After("board clicked", 60, [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    player.After("pointer back", 2, [](ScriptedDisplay&) {});
    player.Snap("after board");
    player.Then("click the icon", [] { return true; },
                [](ScriptedDisplay& d) { d.ClickAt(kFirstIcon.x, kFirstIcon.y); });
    // The item in hand and the pointer the player sees the lantern, before
    // the pointer moves over the room (the frame then shows it there).
    player.Then("lantern in hand",
                [&] { return tGamestate::Instance().GetInvUsage() == "lantern" && player.ShowsPointer(cursor); },
                [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y + 200); });
    // A second: a walk would be well under way.
    player.After("a second later", 60, [&](ScriptedDisplay&) {
        if (tGirl* heroine = Actor("yard", "heroine")) after = heroine->GetPosition();
        heldLantern = player.ShowsPointer(cursor);
        pointerName = tCursorRegistry::Instance().GetCurrent().c_str();
    });
    player.Snap("after");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    const int code = player.Run();
    if (!player.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    ASSERT_EQ(player.Stuck(), "") << g_lastSeen;

    // The room above the strip (the pointer moved, a small part of it), and
    // the place she stands on.
    const std::string moved = "the heroine went from " + std::to_string(before.x) + "," + std::to_string(before.y) +
                              " to " + std::to_string(after.x) + "," + std::to_string(after.y);
    EXPECT_TRUE(FramesAlike(player.Shot("before"), player.Shot("after"), "the room before and after the click",
                            PictureTolerance{TRect(0, 0, 1024, 640)}))
        << moved;
    const TRect place(standing.x - 60, standing.y - 160, standing.x + 60, standing.y + 8);
    EXPECT_TRUE(FramesAlike(player.Shot("before"), player.Shot("after"), "where she stood", PictureTolerance{place}))
        << moved;
    EXPECT_TRUE(FramesAlike(player.Shot("before"), player.Shot("after board"), "where she stood after the board",
                            PictureTolerance{place}));
    // The lantern left its slot for the pointer.
    const Frame icon = ContentPicture("quest/lantern_icon.png");
    ExpectBoardAndIcons(player.Shot("before"), {{"quest/lantern_icon.png", 0}});
    EXPECT_EQ(FindPicture(player.Shot("after"), icon, kStrip.top - 8).x, -1) << "the slot still shows the lantern";
    const TPoint pointer = FindPicture(player.Shot("after"), cursor, kSky.y + 190);
    const std::string shown = std::string("the pointer a second later: ") +
                              (heldLantern ? "the lantern image" : "not the lantern image") + ", named '" +
                              pointerName + "'";
    EXPECT_EQ(pointer.x, kSky.x) << shown;
    EXPECT_EQ(pointer.y, kSky.y + 200) << shown;
    ExpectCleanLog("icon run");
}

// The room just above the strip, where the line naming the item under the
// pointer lies, is the room's like any other: a press there walks the
// heroine (to the path's edge below it), and the keyboard stays the game's,
// so Escape then opens the pause dialog (its buttons seen on the frame).
// The board's rounded left rim, left of its first well, is the strip's: a
// press there walks her nowhere.
TEST_F(PlaythroughTest, APressAboveTheStripWalksTheHeroineAndEscapeStillPauses)
{
    // On the description line (312..712 x 650..678), over the grass; the
    // path's nearest point is the left arm's bottom corner.
    const TPoint aboveStrip(320, 664);
    const TVec2 pathBelow(320, 600);
    // The board's left rim (the board stands at 206, its first well at 212).
    const TPoint rim(208, 720);
    FreshState();
    TVec2 start, afterRim;
    PlayerDriver player(kPlaySource, "playthrough");
    player.AnswerNamePrompt("Tilly");
    player.Then("menu", [] { return FindInTop("newgame") != nullptr; },
                [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    player.Then("yard", [] { return HeroineStandsIn("yard"); }, [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    player.After("settled", 20, [&](ScriptedDisplay& d) {
        if (tGirl* heroine = Actor("yard", "heroine")) start = heroine->GetPosition();
        d.ClickAt(rim.x, rim.y);
    });
    // Half a second: a walk would be well under way.
    player.After("rim clicked", 30, [&](ScriptedDisplay& d) {
        if (tGirl* heroine = Actor("yard", "heroine")) afterRim = heroine->GetPosition();
        d.ClickAt(aboveStrip.x, aboveStrip.y);
    });
    player.Then("walked below the line",
                [&] {
                    tGirl* heroine = Actor("yard", "heroine");
                    Note(heroine);
                    return heroine && heroine->AtTarget() && Near(heroine->GetPosition(), pathBelow, 2.0f);
                },
                [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
    player.Then("paused", [] { return FindInTop("mainmenu") != nullptr; }, [](ScriptedDisplay&) {});
    player.After("pause at rest", 45, [](ScriptedDisplay&) {});
    player.Snap("paused");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    const int code = player.Run();
    if (!player.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(player.Stuck(), "") << g_lastSeen;
    EXPECT_TRUE(Near(start, afterRim, 0.5f)) << "a press on the board's rim walked her from " << start.x << ","
                                             << start.y << " to " << afterRim.x << "," << afterRim.y;
    EXPECT_GE(NthButton(player.Shot("paused"), 2).x, 0) << "the pause dialog's three buttons are not on the frame";
    ExpectCleanLog("press above the strip");
}

// The yard's first frame, read back once the heroine stands at her start
// with the pointer over the sky, compared with tests/world/data/yard_frame.png
// (the whole frame, at the tolerance above).
TEST_F(PlaythroughTest, TheYardsFirstFrameMatchesItsPicture)
{
    FreshState();
    PlayerDriver player(kPlaySource, "playthrough");
    player.AnswerNamePrompt("Tilly");
    player.Then("menu", [] { return FindInTop("newgame") != nullptr; },
                [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    player.Then("yard", [] { return HeroineStandsIn("yard"); }, [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    // A second of standing still: the strip, the fade and the actors' first
    // animation frames have settled.
    player.After("settled", 60, [](ScriptedDisplay&) {});
    player.Snap("yard");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    const int code = player.Run();
    if (!player.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(player.Stuck(), "");
    EXPECT_TRUE(MatchesPicture(player.Shot("yard"), Picture("yard_frame")));
    ExpectBoardAndIcons(player.Shot("yard"), {});
    ExpectCleanLog("frame run");
}


// --- A pause at a room's start, the item in hand after a restart, labels --

// What pauses the game at once, as a player does it: Escape, the focus
// going to another window, and Alt+Enter (the display switch, which pauses
// the game on top).
struct PauseWay {
    const char* what;
    void (*act)(ScriptedDisplay& display);
};
const PauseWay kEscape{"Escape", [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); }};
const PauseWay kPausesAfterContinue[] = {
    kEscape,
    {"the focus lost", [](ScriptedDisplay& d) { d.LoseFocus(); }},
    {"Alt+Enter", [](ScriptedDisplay& d) { d.PressAltEnter(); }},
};

// The room's part of the screen around the pause dialog's panel (640 x 520
// at 192, 124) and above the strip, out of the actors' way at the yard's
// start: the sky with the pointer, the left and right sides.
const TRect kBesidePanel[] = {TRect(0, 0, 1024, 120), TRect(0, 0, 176, 640), TRect(832, 0, 1024, 640)};

// The game's screen taken over by a pause the first frame it is on top, and
// the frame after the pause dialog's slide, as the player sees it.
void PauseAtOnce(PlayerDriver& player, const PauseWay& way, const std::string& shot)
{
    player.Then("game on top", [] { return FindInTop("game") != nullptr; }, [&way](ScriptedDisplay& d) {
        d.MoveTo(kSky.x, kSky.y);
        way.act(d);
    });
    player.Then("paused", [] { return FindInTop("mainmenu") != nullptr; }, [](ScriptedDisplay&) {});
    player.After("pause at rest", 45, [](ScriptedDisplay&) {});
    player.Snap(shot);
}

// The pause dialog at rest over the yard as it stands when it has come in:
// its buttons, and beside its panel the room as its settled frame shows it
// (not the black a room starts under).
void ExpectPauseOverTheYard(const Frame& frame)
{
    EXPECT_GE(NthButton(frame, 2).x, 0) << "the pause dialog's three buttons are not on the frame";
    for (const TRect& region : kBesidePanel)
        EXPECT_TRUE(MatchesPicture(frame, Picture("yard_frame"), PictureTolerance{region}))
            << "the room beside the panel, " << region.left << "," << region.top << " to " << region.right << ","
            << region.bottom;
}

// A pause the first frame a room is on the screen, after New Game and after
// Continue (by Escape, by the focus going and by Alt+Enter to full screen),
// shows the room behind the pause dialog as it is when it has come in, and
// the strip shows what the bag holds (the lantern after Continue).
TEST_F(PlaythroughTest, APauseAtARoomsStartShowsTheRoomAndTheStripBehindTheDialog)
{
    FreshState();
    PlayerDriver first(kPlaySource, "playthrough");
    StartNewGame(first);
    PauseAtOnce(first, kEscape, "new game");
    first.Then("resume", [] { return true; }, [&first](ScriptedDisplay& d) {
        const TPoint at = NthButton(first.Shot("new game"), 2);
        if (at.x < 0) d.Close();
        else d.ClickAt(at.x, at.y);
    });
    TakeTheLantern(first);
    RunToQuit(first);
    if (!first.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_FALSE(HasFailure());
    {
        SCOPED_TRACE("New Game, Escape");
        ExpectPauseOverTheYard(first.Shot("new game"));
        ExpectBoardAndIcons(first.Shot("new game"), {});
    }

    for (const PauseWay& way : kPausesAfterContinue) {
        SCOPED_TRACE(std::string("Continue, ") + way.what);
        FreshState();
        PlayerDriver again(kPlaySource, "playthrough");
        ClickContinue(again);
        PauseAtOnce(again, way, "continued");
        again.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
        EXPECT_EQ(again.Run(), 0);
        EXPECT_EQ(again.Stuck(), "");
        ExpectPauseOverTheYard(again.Shot("continued"));
        ExpectBoardAndIcons(again.Shot("continued"), {{"quest/lantern_icon.png", 0}});
    }
}

// The lantern in the hand when the player quits by the pause dialog is in
// her hand after the next start's Continue: the pointer is the lantern, its
// slot empty. Her first click on the slot puts it back, as for any item in
// hand: the lantern in its slot, the pointer plain again.
TEST_F(PlaythroughTest, TheItemInHandWhenTheGameQuitsIsInHandAfterContinue)
{
    FreshState();
    PlayerDriver first(kPlaySource, "playthrough");
    StartNewGame(first);
    TakeTheLantern(first);
    first.Then("take it in hand", [] { return true; },
               [](ScriptedDisplay& d) { d.ClickAt(kFirstIcon.x, kFirstIcon.y); });
    first.Then("in hand", [] { return tGamestate::Instance().GetInvUsage() == "lantern"; }, [](ScriptedDisplay&) {});
    RunToQuit(first);
    if (!first.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_FALSE(HasFailure());

    // The pointer's place over the grass, below the sky's pointer.
    const TPoint rest(kSky.x, kSky.y + 200);
    FreshState();
    PlayerDriver again(kPlaySource, "playthrough");
    ClickContinue(again);
    again.Then("yard", [] { return HeroineStandsIn("yard"); }, [rest](ScriptedDisplay& d) { d.MoveTo(rest.x, rest.y); });
    again.After("settled", 30, [](ScriptedDisplay&) {});
    again.Snap("continued");
    again.Then("click the slot", [] { return true; },
               [](ScriptedDisplay& d) { d.ClickAt(kFirstIcon.x, kFirstIcon.y); });
    again.After("clicked", 10, [rest](ScriptedDisplay& d) { d.MoveTo(rest.x, rest.y); });
    again.After("pointer back", 10, [](ScriptedDisplay&) {});
    again.Snap("put back");
    again.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    EXPECT_EQ(again.Run(), 0);
    EXPECT_EQ(again.Stuck(), "") << g_lastSeen;

    const Frame icon = ContentPicture("quest/lantern_icon.png");
    const Frame cursor = ContentPicture("cursor/lantern.png");
    const Frame& held = again.Shot("continued");
    const TPoint pointer = FindPicture(held, cursor, rest.y - 10);
    EXPECT_EQ(pointer.x, rest.x) << "the pointer is not the lantern";
    EXPECT_EQ(pointer.y, rest.y);
    EXPECT_EQ(FindPicture(held, icon, kStrip.top - 8).x, -1) << "the slot shows the lantern in hand";
    const Frame& back = again.Shot("put back");
    ExpectBoardAndIcons(back, {{"quest/lantern_icon.png", 0}});
    EXPECT_EQ(FindPicture(back, cursor, rest.y - 10).x, -1) << "the pointer is still the lantern";
    ExpectCleanLog("continued with the lantern in hand");
}

// A question on screen (its text window "question" in a panel at rest),
// settled, the pointer off it, its frame kept as `shot`; then the same
// text written into that window by the test, kept as `shot` + " reference",
// to compare what the game drew with.
void SnapQuestion(PlayerDriver& player, const std::string& shot, const std::string& text)
{
    player.Then(shot, [] { return FindInTop("question") && PanelInPlace(); },
                [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    player.After(shot + " settled", 30, [](ScriptedDisplay&) {});
    player.Snap(shot);
    player.Then(shot + " reference written", [] { return true; }, [text](ScriptedDisplay&) {
        if (TText* shown = WindowCast<TText>(FindInTop("question"))) shown->SetText(str(text.c_str()));
    });
    player.After(shot + " reference drawn", 2, [](ScriptedDisplay&) {});
    player.Snap(shot + " reference");
}

// The question's text as the game drew it is the reference text.
void ExpectAsked(PlayerDriver& player, const std::string& shot, const TRect& where)
{
    const std::vector<bool> asked = DarkMask(player.Shot(shot), where);
    const std::vector<bool> reference = DarkMask(player.Shot(shot + " reference"), where);
    const size_t dark = size_t(std::count(asked.begin(), asked.end(), true));
    size_t different = 0;
    for (size_t i = 0; i < asked.size() && i < reference.size(); ++i) different += asked[i] != reference[i];
    EXPECT_GT(dark, 200u) << shot << ": no question drawn";
    EXPECT_LT(different, 20u) << shot << ": not the question asked";
}

// New Game with a saved game (the lantern in the bag) asks first, its
// Cancel lying over New Game where the pointer was: Cancel, and Escape,
// keep the save (Continue goes on with the lantern); Change Player's Delete
// then speaks of her saved game; New Game answered with New Game starts
// afresh, the bag empty.
TEST_F(PlaythroughTest, NewGameOverASavedGameAsksFirstAndCancelOrEscapeKeepsIt)
{
    FreshState();
    PlayerDriver first(kPlaySource, "playthrough");
    StartNewGame(first);
    TakeTheLantern(first);
    RunToQuit(first);
    if (!first.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_FALSE(HasFailure());

    FreshState();
    PlayerDriver again(kPlaySource, "playthrough");
    auto menuWithContinue = [] {
        return !FindInTop("question") && FindInTop("continue") && FindInTop("continue")->HasFlags(kWindowVisible);
    };
    const std::string question = "Start a new game? The saved game will be replaced.";
    again.Then("menu", menuWithContinue, [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    SnapQuestion(again, "question", question);
    again.Then("cancel", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    again.Then("menu after cancel", menuWithContinue, [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    SnapQuestion(again, "question again", question);
    again.Then("escape", [] { return true; }, [](ScriptedDisplay& d) { d.PressEscape(); });
    again.Then("menu after escape", menuWithContinue, [](ScriptedDisplay& d) { d.ClickAt(642, 392); });
    // Change Player: Delete asks about her and her saved game; Cancel.
    again.Then("players", [] { return FindInTop("chooseplayer") && PanelInPlace(); },
               [](ScriptedDisplay& d) { d.ClickAt(192 + 330 + 110, 124 + 350 + 24); });
    SnapQuestion(again, "delete", "Delete Tilly and the saved game?");
    again.Then("keep her", [] { return true; },
               [](ScriptedDisplay& d) { d.ClickAt(192 + 330 + 110, 124 + 370 + 24); });
    again.Then("players again", [] { return !FindInTop("question") && FindInTop("chooseplayer") && PanelInPlace(); },
               [](ScriptedDisplay& d) { d.ClickAt(512, 588); });
    again.Then("menu after players", menuWithContinue,
               [](ScriptedDisplay& d) { d.ClickAt(kContinue.x, kContinue.y); });
    again.Then("continued", [] { return HeroineStandsIn("yard") && Bag().CheckInventory("lantern"); },
               [](ScriptedDisplay&) {});
    PauseAndPick(again, "paused", 0);
    again.Then("menu once more", menuWithContinue, [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    again.Then("asked once more", [] { return FindInTop("question") && PanelInPlace(); },
               [](ScriptedDisplay& d) { d.ClickAt(192 + 340 + 110, 76 + 124 + 24); });
    again.Then("a new game", [] { return HeroineStandsIn("yard") && !Bag().CheckInventory("lantern"); },
               [](ScriptedDisplay& d) { d.Close(); });
    EXPECT_EQ(again.Run(), 0);
    EXPECT_EQ(again.Stuck(), "") << g_lastSeen;

    // The question, drawn as its text says, with Cancel over New Game.
    const TRect asked(192 + 40, 76 + 70, 192 + 600, 76 + 120);
    ExpectAsked(again, "question", asked);
    ExpectAsked(again, "question again", asked);
    ExpectAsked(again, "delete", TRect(192 + 40, 124 + 150, 192 + 600, 124 + 240));
    EXPECT_EQ(NthButton(again.Shot("question"), 0).x, kNewGame.x);
    EXPECT_EQ(NthButton(again.Shot("question"), 0).y, kNewGame.y);
    ExpectCleanLog("new game over a saved game");
}

// How much of a rectangle of the frame is a label's: the box's fill and
// edge, the text's white and its black outline, and the pure green and red
// of a box no one coloured.
struct LabelPixels {
    int fill = 0, white = 0, black = 0, garish = 0;
};

LabelPixels CountLabelPixels(const Frame& frame, const TRect& region, uint32_t fill)
{
    LabelPixels count;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x) {
            const uint32_t p = frame.At(x, y);
            const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            auto near = [](int a, int want) { return std::abs(a - want) <= 6; };
            if (near(r, int(fill >> 16 & 0xFF)) && near(g, int(fill >> 8 & 0xFF)) && near(b, int(fill & 0xFF)))
                ++count.fill;
            if (r >= 240 && g >= 240 && b >= 240) ++count.white;
            if (r <= 16 && g <= 16 && b <= 16) ++count.black;
            if ((g >= 240 && r <= 16 && b <= 16) || (r >= 240 && g <= 16 && b <= 16)) ++count.garish;
        }
    return count;
}

// The caption over an icon under the pointer and the line above the strip
// naming the item read as the room's label over the gardener does: the
// label's grey box with its black edge, white text outlined in black, and
// nothing of pure green or red; on the yard's grass as over its flowers.
TEST_F(PlaythroughTest, TheStripsCaptionAndItemLineLookLikeTheRoomsLabels)
{
    TPoint keeperAt;
    FreshState();
    PlayerDriver player(kPlaySource, "playthrough");
    StartNewGame(player);
    TakeTheLantern(player);
    player.Then("over the gardener", [] { return true; }, [&keeperAt](ScriptedDisplay& d) {
        keeperAt = OnScreen(Actor("yard", "keeper")->GetPosition() + TVec2(0, -70));
        d.MoveTo(keeperAt.x, keeperAt.y);
    });
    player.After("label shown", 10, [](ScriptedDisplay&) {});
    player.Snap("room label");
    player.Then("over the icon", [] { return true; },
                [](ScriptedDisplay& d) { d.MoveTo(kFirstIcon.x, kFirstIcon.y); });
    player.After("caption shown", 10, [](ScriptedDisplay&) {});
    player.Snap("caption");
    player.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    EXPECT_EQ(player.Run(), 0);
    if (!player.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(player.Stuck(), "") << g_lastSeen;

    // The fill of the room's label box.
    const uint32_t fill = 0xFFFFFF & TColor32::FromColor(tScene::ToolTipStyle().fill).GetValue();
    const struct {
        const char* what;
        const char* shot;
        TRect region;
    } labels[] = {
        {"the room's label over the gardener", "room label",
         TRect(keeperAt.x - 70, keeperAt.y - 50, keeperAt.x + 70, keeperAt.y - 5)},
        {"the icon's caption", "caption", TRect(kStrip.left, kStrip.top - 34, kStrip.left + 72, kStrip.top + 2)},
        {"the line naming the item", "caption", TRect(312, 644, 712, 678)},
    };
    for (const auto& label : labels) {
        SCOPED_TRACE(label.what);
        const LabelPixels seen = CountLabelPixels(player.Shot(label.shot), label.region, fill);
        EXPECT_GE(seen.fill, 400) << "the grey box";
        EXPECT_GE(seen.white, 40) << "the white text";
        EXPECT_GE(seen.black, 150) << "the edge and the text's outline";
        EXPECT_EQ(seen.garish, 0) << "pure green or red";
    }
    ExpectCleanLog("labels");
}

}  // namespace

namespace {

// --- Saves refused, then kept once the file can be written --------------

// The players' store of the game running, or null.
TPrefsDB* GameStore()
{
    const auto& services = tGamestate::GetServices();
    return services.store ? services.store() : nullptr;
}

// Whether the game's store writes its file again (it tries the file about
// once a second while writes are refused).
bool StoreWritesAgain()
{
    TPrefsDB* store = GameStore();
    return store && !store->IsRefusingWrites();
}

// Screen places of the dialogs (panels 640 x 520 at 192, 124): the pause
// dialog's Main Menu and Quit Game, the question a refused save asks
// (Keep Playing where Quit Game was, Quit Without Saving below), the
// message dialog's OK and every screen's Back, and the menu's Options.
const TPoint kPauseMainMenu(512, 348);
const TPoint kPauseQuitGame(512, 418);
const TPoint kQuitWithoutSaving(512, 518);
const TPoint kPanelBack(512, 588);
const TPoint kMenuOptions(382, 392);

// A cause that keeps the players' file from being written, put in place
// and taken away by the test at the user folder.
struct SaveBlocker {
    const char* name;
    // False when it cannot be made here (the test is skipped then).
    std::function<bool(const std::string& folder)> prepare;
    std::function<void(const std::string& folder)> on;
    std::function<void(const std::string& folder)> off;
};

// Another connection holding the players' file's write lock, as another
// copy in the middle of a save does.
sqlite3* g_holder = nullptr;

// Sets or clears the file system's immutable flag of the folder; false when
// the file system has no such flag.
bool SetImmutable(const std::string& folder, bool on)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

const SaveBlocker kSaveBlockers[] = {
    // A small file system of its own at the user folder, filled up, then
    // freed (mounting needs root).
    {"full disk",
     [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         return mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") == 0;
     },
     [](const std::string& folder) {
         FILE* f = std::fopen((folder + "/filler").c_str(), "wb");
         if (!f) return;
         std::setvbuf(f, nullptr, _IONBF, 0);
         char block[512] = {};
         while (std::fwrite(block, 1, sizeof(block), f) == sizeof(block)) {}
         std::fclose(f);
     },
     [](const std::string& folder) { std::filesystem::remove(folder + "/filler"); }},
    // The user folder made immutable, then not (file modes do not stop
    // root; the flag does): the file in it can be written, but no journal
    // can be made beside it, so no commit succeeds.
    {"read-only folder",
     [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         return SetImmutable(folder, true) && SetImmutable(folder, false);
     },
     [](const std::string& folder) { SetImmutable(folder, true); },
     [](const std::string& folder) { SetImmutable(folder, false); }},
    // Another copy holding the file past the wait (the game's wait is 0
    // here), then letting it go.
    {"held file", [](const std::string&) { return true; },
     [](const std::string& folder) {
         if (sqlite3_open((folder + "/prefsdb.dat").c_str(), &g_holder) == SQLITE_OK)
             sqlite3_exec(g_holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
     },
     [](const std::string&) {
         sqlite3_exec(g_holder, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(g_holder);
         g_holder = nullptr;
     }},
};

class ResaveTest : public PlaythroughTest {
protected:
    void TearDown() override
    {
        if (g_holder) sqlite3_close(g_holder);
        g_holder = nullptr;
        if (m_mounted) umount2(Folder().c_str(), MNT_DETACH);
        m_mounted = false;
        SetImmutable(Folder(), false);
        TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        PlaythroughTest::TearDown();
    }
    std::string Folder() const { return root + "/data/Corvane/playthrough"; }
    // The players' file as a process killed now leaves it (the file and a
    // journal beside it, if any), kept aside and later put back.
    void KeepAsKilled()
    {
        const std::string kept = root + "/killed";
        std::filesystem::create_directories(kept);
        for (const char* name : {"prefsdb.dat", "prefsdb.dat-journal"}) {
            std::filesystem::remove(kept + "/" + name);
            if (std::filesystem::exists(Folder() + "/" + name))
                std::filesystem::copy_file(Folder() + "/" + name, kept + "/" + name);
        }
    }
    void PutBackAsKilled()
    {
        const std::string kept = root + "/killed";
        for (const char* name : {"prefsdb.dat", "prefsdb.dat-journal"}) {
            std::filesystem::remove(Folder() + "/" + name);
            if (std::filesystem::exists(kept + "/" + name))
                std::filesystem::copy_file(kept + "/" + name, Folder() + "/" + name);
        }
    }
    bool m_mounted = false;
};

// The lantern taken, then the players' file cannot be written: Quit Game's
// save is refused (the question; Keep Playing), Main Menu's too, and Mute
// ticked on Options is refused. The cause goes away; once the store finds
// its file writable again, five seconds of frames later the game is killed:
// the file as it stands then is all that is left. At the next start Continue has the lantern, and Mute is
// kept, with no action of the player after the cause went.
TEST_F(ResaveTest, WhatASaveRefusedLeftIsSavedOnceTheFileCanBeWrittenAndOutlivesAKill)
{
    for (const SaveBlocker& blocker : kSaveBlockers) {
        SCOPED_TRACE(blocker.name);
        std::filesystem::remove_all(root + "/data");
        m_mounted = false;
        if (!blocker.prepare(Folder())) {
            // A small file system needs the right to mount (root), the
            // immutable flag a file system that has it.
            std::cout << "[  SKIPPED ] the " << blocker.name << " case: it cannot be made here\n";
            continue;
        }
        m_mounted = std::string(blocker.name) == "full disk";
        FreshState();
        ResetGameClock();
        PlayerDriver first(kPlaySource, "playthrough");
        StartNewGame(first);
        TakeTheLantern(first);
        first.Then("blocked", [] { return true; }, [&](ScriptedDisplay& d) {
            blocker.on(Folder());
            d.MoveTo(kSky.x, kSky.y);
            d.PressKey(kKeyEscape);
        });
        first.Then("paused", PausedAtRest, [](ScriptedDisplay& d) { d.ClickAt(kPauseQuitGame.x, kPauseQuitGame.y); });
        first.Then("asked", QuitQuestionAtRest, [](ScriptedDisplay& d) { d.PressEscape(); });
        first.Then("playing on", [] { return HeroineStandsIn("yard") && !IsPaused(); },
                   [](ScriptedDisplay& d) { d.PressKey(kKeyEscape); });
        first.Then("paused again", PausedAtRest,
                   [](ScriptedDisplay& d) { d.ClickAt(kPauseMainMenu.x, kPauseMainMenu.y); });
        // A message of another cause, should one come, is closed by its OK.
        ScriptedDisplay& display = first.Display();
        auto atMenu = [&display] {
            if (FindInTop("message") && PanelInPlace()) {
                display.ClickAt(kPanelBack.x, kPanelBack.y);
                return false;
            }
            return MenuOnTop();
        };
        first.Then("menu", atMenu, [](ScriptedDisplay& d) { d.ClickAt(kMenuOptions.x, kMenuOptions.y); });
        first.Then("options", [] { return FindInTop("mutebox") && PanelInPlace(); },
                   [](ScriptedDisplay& d) { d.Click("mutebox"); });
        first.After("muted", 10, [](ScriptedDisplay& d) { d.ClickAt(kPanelBack.x, kPanelBack.y); });
        first.Then("menu again", atMenu, [&](ScriptedDisplay&) { blocker.off(Folder()); });
        // Once the store writes again, five seconds of frames; then the kill.
        first.Then("file writable", StoreWritesAgain, [](ScriptedDisplay&) {});
        first.After("five seconds on", 300, [&](ScriptedDisplay& d) {
            KeepAsKilled();
            d.Close();
        });
        // The close asks only when a save is still refused.
        first.Then("quit without saving", QuitQuestionAtRest,
                   [](ScriptedDisplay& d) { d.ClickAt(kQuitWithoutSaving.x, kQuitWithoutSaving.y); });
        TPrefsDB::SetLockWaitMs(0);
        EXPECT_EQ(first.Run(), 0);
        TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        if (!first.HasGl()) GTEST_SKIP() << "no GL window on this machine";
        EXPECT_NE(std::find(first.Display().done.begin(), first.Display().done.end(), "five seconds on"),
                  first.Display().done.end())
            << first.Stuck() << " " << g_lastSeen << "\n" << Log();
        if (m_mounted) umount2(Folder().c_str(), MNT_DETACH);
        m_mounted = false;
        PutBackAsKilled();

        FreshState();
        ResetGameClock();
        PlayerDriver again(kPlaySource, "playthrough");
        ClickContinue(again);
        again.Then("yard", [] { return HeroineStandsIn("yard"); },
                   [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
        int muted = -1;
        again.After("settled", 30, [&muted](ScriptedDisplay&) {
            TPrefsDB* store = GameStore();
            muted = store ? store->GetInt("soundoff", 0, -2) : -1;
        });
        again.Snap("continued");
        again.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
        EXPECT_EQ(again.Run(), 0);
        EXPECT_EQ(again.Stuck(), "") << "no Continue at the next start: " << g_lastSeen << "\n" << Log();
        if (again.Stuck().empty()) ExpectBoardAndIcons(again.Shot("continued"), {{"quest/lantern_icon.png", 0}});
        EXPECT_EQ(muted, 1) << "Mute, ticked while the file could not be written";
    }
}

// Continue while another copy holds the players' file beyond the wait (it
// committed, so this copy must read the file again): the saved game cannot
// be read now. The game says so, starts nothing, keeps Continue's place
// with a line under the buttons; New Game says the same and replaces
// nothing. Once the file is free, Continue has the lantern.
TEST_F(ResaveTest, ASavedGameThatCannotBeReadNowIsToldAndNothingReplacesIt)
{
    FreshState();
    ResetGameClock();
    PlayerDriver first(kPlaySource, "playthrough");
    StartNewGame(first);
    TakeTheLantern(first);
    first.Then("pause", [] { return true; }, [](ScriptedDisplay& d) {
        d.MoveTo(kSky.x, kSky.y);
        d.PressKey(kKeyEscape);
    });
    first.Then("paused", PausedAtRest, [](ScriptedDisplay& d) { d.ClickAt(kPauseMainMenu.x, kPauseMainMenu.y); });
    first.Then("menu", MenuOnTop, [](ScriptedDisplay& d) { d.Close(); });
    EXPECT_EQ(first.Run(), 0);
    if (!first.HasGl()) GTEST_SKIP() << "no GL window on this machine";
    ASSERT_EQ(first.Stuck(), "") << g_lastSeen;

    FreshState();
    ResetGameClock();
    bool startedOverIt = false;
    PlayerDriver again(kPlaySource, "playthrough");
    auto told = [&again](const std::string& shot) {
        again.Then(shot, [] { return FindInTop("message") && PanelInPlace(); },
                   [](ScriptedDisplay& d) { d.MoveTo(1000, 740); });
        again.After(shot + " settled", 30, [](ScriptedDisplay&) {});
        again.Snap(shot);
        again.Then(shot + " ok", [] { return true; },
                   [](ScriptedDisplay& d) { d.ClickAt(kPanelBack.x, kPanelBack.y); });
    };
    again.Then("menu", [] { return FindInTop("continue") && FindInTop("continue")->HasFlags(kWindowVisible); },
               [](ScriptedDisplay& d) {
                   // Another copy commits, then holds the file.
                   {
                       TPrefsDB other(true);
                       other.SetInt("othercopy", 1, -1, true);
                   }
                   if (sqlite3_open((std::string(GameStore()->GetFilePath().c_str())).c_str(), &g_holder) ==
                       SQLITE_OK)
                       sqlite3_exec(g_holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
                   d.ClickAt(kContinue.x, kContinue.y);
               });
    told("continue told");
    again.Then("menu kept", [] { return MenuOnTop() && !FindInTop("message"); }, [](ScriptedDisplay& d) {
        d.MoveTo(1000, 740);
    });
    again.After("menu settled", 30, [](ScriptedDisplay&) {});
    again.Snap("menu while held");
    again.Then("new game", [] { return true; }, [](ScriptedDisplay& d) { d.ClickAt(kNewGame.x, kNewGame.y); });
    told("new game told");
    again.Then("menu again", [] { return MenuOnTop() && !FindInTop("message"); }, [&](ScriptedDisplay& d) {
        startedOverIt = FindInTop("game") != nullptr;
        sqlite3_exec(g_holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(g_holder);
        g_holder = nullptr;
        d.ClickAt(kContinue.x, kContinue.y);
    });
    again.Then("yard", [] { return HeroineStandsIn("yard"); }, [](ScriptedDisplay& d) { d.MoveTo(kSky.x, kSky.y); });
    again.After("settled", 30, [](ScriptedDisplay&) {});
    again.Snap("continued");
    again.Then("close", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
    TPrefsDB::SetLockWaitMs(0);
    EXPECT_EQ(again.Run(), 0);
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    ASSERT_EQ(again.Stuck(), "") << g_lastSeen << "\n" << Log();
    EXPECT_FALSE(startedOverIt);

    // The message: dark text in its panel; the same for both.
    const TRect message(192 + 40, 124 + 100, 192 + 600, 124 + 400);
    const std::vector<bool> shown = DarkMask(again.Shot("continue told"), message);
    EXPECT_GT(std::count(shown.begin(), shown.end(), true), 500) << "the message says why";
    const std::vector<bool> second = DarkMask(again.Shot("new game told"), message);
    size_t differ = 0;
    for (size_t i = 0; i < shown.size() && i < second.size(); ++i) differ += shown[i] != second[i];
    EXPECT_LT(differ, 20u) << "New Game says the same";
    // Continue keeps its place (a button face there), and the line under
    // the buttons says why.
    const Frame& menu = again.Shot("menu while held");
    const TPoint face = FindPicture(menu, ButtonFace(), kContinue.y - kButtonHeight);
    EXPECT_EQ(face.x, 272) << "Continue's place is kept";
    EXPECT_EQ(face.y, 256) << "Continue's place is kept";
    const std::vector<bool> note = DarkMask(menu, TRect(162, 484, 862, 514));
    EXPECT_GT(std::count(note.begin(), note.end(), true), 200) << "the line under the buttons";
    ExpectBoardAndIcons(again.Shot("continued"), {{"quest/lantern_icon.png", 0}});
}

}  // namespace
