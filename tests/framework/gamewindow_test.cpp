// The top game window, the over-HUD window and the story-movie player,
// opened from a Lua screen description in a running dialog coroutine, with
// a recording scene behind the world seam and input given as platform
// events. The pause and movie dialogs are small descriptions made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/base/message.h"
#include "core/base/settings.h"
#include "core/render/renderer.h"
#include "core/window/textedit.h"
#include "core/window/vecfont.h"
#include "framework/game_fixture.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameclock.h"
#include "game/framework/gamelua.h"
#include "game/framework/gamescene.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/gameworld.h"
#include "game/framework/luabinding.h"
#include "game/framework/overhud.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/storyplayer.h"
#include "game/framework/windowclassregistrar.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"
#include "support/nullrenderer.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Writes what the game window asks of it into the shared log.
class RecordingScene : public TGameScene {
public:
    // Keeps a reference to the caller's log and writes to it up to its destructor, so the log must
    // outlive the scene.
    RecordingScene(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    ~RecordingScene() override { Note("deleted"); }

    // Logs whole milliseconds. The added half makes the cast round to the nearest value: 0.05 s
    // becomes 50.5 and is cut to 50.
    void Update(float seconds) override { Note("update " + std::to_string(int(seconds * 1000 + 0.5f))); }
    void Draw() override { Note("draw"); }
    void DrawOverHud() override { Note("overhud"); }
    // The comma operator logs first and then returns true, so the event counts as handled by the
    // scene.
    bool UpdateHover(const TPoint& p) override { return Note("hover " + Point(p)), true; }
    void UpdateCursorMode() override { Note("cursor"); }
    bool IsOpaque() override { return opaque; }
    bool IsReturnRequested() override { return returnRequested; }
    bool HasActorInMode2() override { return mode2; }
    bool IsAnyActorTalking() override { return talking; }
    bool OnMouseDown(const TPoint& p) override { return Note("down " + Point(p)), true; }
    bool OnMouseUp(const TPoint& p) override { return Note("up " + Point(p)), true; }
    bool OnMouseButton(const TPoint& p, int button) override
    {
        return Note("button " + std::to_string(button) + " " + Point(p)), true;
    }
    // Answers false, unlike the mouse methods. The key test still expects a letter passed on here
    // to be reported as taken, so that result does not come from the scene's answer.
    bool OnKey(int code) override { return Note("key " + std::to_string(code)), false; }
    void RestoreResources() override { Note("restore"); }
    // Leaves one new table on the Lua stack, with the scene's name in it. With failPush set,
    // luaL_error does not return, so the call is left before the table is made.
    void PushNewLuaObject(LuaStack& stack) override
    {
        if (failPush) luaL_error(stack.GetState(), "scene broke");
        stack.NewTable();
        stack.PushString(str(m_name.c_str()));
        // The string is on top of the stack here, so the table it goes into is at -2.
        stack.SetFieldInLuaCall(-2, "name");
    }

    // Answers that a test can change between two updates. mode2 starts as true, the state in which
    // the inventory description shows the strip's text.
    bool opaque = false, returnRequested = false, mode2 = true, talking = false;
    bool failPush = false;  // making the scene's table raises a Lua error

private:
    static std::string Point(const TPoint& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
    // The name in front tells the scenes apart in the one log they share, as in "main draw" and
    // "sub overhud".
    void Note(const std::string& text) { m_log.push_back(m_name + " " + text); }

    std::string m_name;
    std::vector<std::string>& m_log;
};

// Owns both scenes and hands out plain pointers to them. There is no sub scene until a test makes
// one, and the main scene is then the active one.
class SceneWorld : public TGameWorld {
public:
    void RegisterLua(LuaStack&) override {}
    bool CreateMainScene() override { return true; }
    void DestroyPhysicsGlobals() override {}
    void DeleteSubScene() override
    {
        // Logged before the reset, so "world deletesub" comes ahead of the "sub deleted" that the
        // scene's destructor writes. Without a sub scene the first line stands alone.
        log.push_back("world deletesub");
        sub.reset();
    }
    void UnloadMainScene() override { log.push_back("world unload"); }
    void DeleteMainScene() override {}
    int GetGameValue(const str& name) override { return name == "canreturnfromscene" ? canReturn : 0; }
    TGameScene* GetMainScene() override { return main.get(); }
    TGameScene* GetSubScene() override { return sub.get(); }
    // Has a text for bag 0 of the window named BAG_INV_strip and an empty one for anything else, a
    // null window included.
    str GetStripDescription(TWindow* window, int bag) override
    {
        return window && window->GetName() == "BAG_INV_strip" && bag == 0 ? stripText : str();
    }

    // Declared ahead of the scenes because members are destroyed in reverse order: the scenes
    // still write "deleted" into it as they go.
    std::vector<std::string> log;
    std::unique_ptr<RecordingScene> main, sub;
    int canReturn = 0;
    str stripText;
};

// A movie that plays for a set number of its IsPlaying questions.
struct MovieRecord {
    std::vector<std::string> events;
    // Read when a movie is made, so a change affects the movies made afterwards and not one
    // already playing.
    int playsFor = 2;
};
// Reports its life in the shared record: "make" from the constructor, "stop" from the destructor.
// A "stop" entry therefore means that the player has let go of its host.
class CountingMovie : public TMovieHost {
public:
    CountingMovie(MovieRecord& record, std::string name) : m_record(record), m_name(std::move(name)), m_left(record.playsFor)
    {
        m_record.events.push_back("make " + m_name);
    }
    ~CountingMovie() override { m_record.events.push_back("stop " + m_name); }
    bool StartMovie(int a, int b, int c) override
    {
        // The three arguments are written without separators, so 0, 1, 1 reads "011" in the
        // expected events.
        m_record.events.push_back("start " + m_name + " " + std::to_string(a) + std::to_string(b) + std::to_string(c));
        return true;
    }
    // Each question uses up one count. With playsFor at 2 the answers are true, true, false, and
    // further questions stay false as the count goes below zero.
    bool IsPlaying() override { return m_left-- > 0; }

private:
    MovieRecord& m_record;
    std::string m_name;
    int m_left;
};

// A cipher that can be worked out by eye: "pc" with the key "key" gives "pckey", the code that
// SetCheatMode sets to turn cheat mode on.
str CheatCipher(const str& text, const str& key) { return text + key; }

// Each test starts with the game's screen open as the top dialog, over the one entry that stays at
// the bottom of the modal stack. With nothing else open the stack therefore holds two entries, and
// three with a pause dialog.
class GameWindowTest : public GameFixture {
protected:
    // The world, its main scene, the window classes, the Lua functions and the script files must
    // all be in place before the last Run, since opening the screen uses them at once. A failed
    // ASSERT in here skips the test's body, but TearDown still runs.
    void SetUp() override
    {
        GameFixture::SetUp();
        // Takes the place of the host that GameFixture::SetUp has just set, as this screen has a
        // text field and needs a font table.
        TAppHost::Set(&fontHost);
        // The shell's flags are process-wide: start active, button up.
        Mouse(kPlatformEventActivate, 0, 0, 1);
        // Sent before the world has a scene, so neither event leaves a line in the log.
        Mouse(kPlatformEventLeftUp, 0, 0);
        screen->SetSize(1024, 768);
        SetGameWorld(&world);
        world.main = std::make_unique<RecordingScene>("main", world.log);
        for (const WindowClassRegistrar* registrar : GetWindowClassRegistrars())
            script->RegisterWindowClass(str(registrar->GetTypeName()), registrar->GetCreateFunction());
        LuaStack stack(L());
        RegisterGameLua(stack);
        RegisterShellGlobals(stack);
        // The HUD state, the developer switches and the story player outlive a single test. What
        // the test before changed, such as switches left on by its keys, is put back here.
        ResetHUDState();
        ResetDeveloperSwitches();
        TStoryPlayer::Get().Reset();
        // The maker captures this fixture and writes to its record, so TearDown has to remove it
        // before the fixture is destroyed.
        SetMovieHostMaker([this](const str& name) {
            return std::make_unique<CountingMovie>(movies, std::string(name.c_str()));
        });
        AddFile("scripts/game.lua", kGameScreen);
        AddFile("scripts/pause.lua", "MakeDialog { name = 'pause', Window { name = 'paused', w = 10, h = 10 } }\n");
        AddFile("scripts/flashwindow.lua", "MakeDialog { name = 'flashwindow', Window { name = 'movie', w = 10, h = 10 } }\n");
        // The screen opens in the dialog coroutine, which then waits in it,
        // as the game's main loop does.
        Run("return function() DoModal('scripts/game.lua') end");
        // Run comes back as soon as the coroutine waits in DoModal, so the window already exists
        // here.
        game = GetGameInstance();
        ASSERT_NE(game, nullptr);
        ASSERT_EQ(manager->GetTopModal()->GetName(), str("gametop"));
    }
    // The dialogs are closed while the world is still set, because the closing game window calls
    // the world to unload. Only then are the movie maker, the world and the cipher detached, and
    // the base fixture takes down the rest.
    void TearDown() override
    {
        // Closing the screen ends the game window.
        while (manager->GetModalStack().size() > 1) Close(manager->GetTopModal()->GetName().c_str());
        EXPECT_EQ(GetGameInstance(), nullptr);
        SetMovieHostMaker(nullptr);
        TStoryPlayer::Get().Reset();
        SetGameWorld(nullptr);
        TSettings::SetCheatGateCipher(nullptr);
        ResumeGameClock();
        GameFixture::TearDown();
    }

    // Posts the close message of the dialog and delivers it.
    void Close(const char* name)
    {
        manager->PostMessage(new TMessage(kCloseWindow, str(name)));
        Pump();
    }
    // Delivers posted messages and then destroys the windows they closed. Four rounds leave room
    // for messages that are posted while others are handled. This name hides
    // GameFixture::Pump(uint32_t), so pulling sound in these tests needs the qualified call.
    void Pump()
    {
        for (int i = 0; i < 4; ++i) {
            manager->DispatchMessages();
            manager->DestroyPendingWindows();
        }
    }
    // Goes straight to the window manager and returns whether the key was taken. Mouse below goes
    // through the shell's OnGameEvent instead, which also keeps track of the activation and the
    // held button.
    bool Key(int code, int modifiers = 0)
    {
        TPlatformEvent e;
        e.kind = kPlatformEventKeyDown;
        e.code = code;
        e.modifiers = modifiers;
        return manager->HandleEvent(e);
    }
    // Serves for the events without a position too: for an activation, code is 1 when it is gained
    // and 0 when it is lost.
    void Mouse(int kind, int x, int y, int code = 0)
    {
        TPlatformEvent e;
        e.kind = kind;
        e.x = x;
        e.y = y;
        e.code = code;
        OnGameEvent(&e);
    }
    // Cheat mode is on when the cheat code equals the cipher of the computer id and the key, here
    // "pckey". The key set by the base fixture is replaced on the way. A failing ASSERT leaves
    // this helper only, and the calling test goes on.
    void SetCheatMode(bool on)
    {
        TSettings::SetCheatGateCipher(&CheatCipher);
        TSettings::Set("computerid", "pc");
        TSettings::Set("encryptionkey", "key");
        TSettings::Set("cheatcode", on ? "pckey" : "wrong");
        ASSERT_EQ(TSettings::GetBool("cheatmode"), on);
    }
    // Returns the entries since the last call and leaves the log empty. The swap keeps the vector
    // itself in place, which the scenes refer to.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> out;
        out.swap(world.log);
        return out;
    }
    std::string TopName() { return manager->GetTopModal()->GetName().c_str(); }
    // Searches from the screen down, so it finds windows in any open dialog, and gives null once
    // the window has been destroyed.
    TWindow* Find(const char* name) { return screen->FindChild(name, -1); }

    // The game's screen: the game window at (0, 10) with the HUD, the
    // return button, an inventory strip and its description.
    static constexpr const char* kGameScreen = R"(
MakeDialog { name = 'gametop',
  TGame { name = 'game', x = 0, y = 10, w = 1024, h = 758,
    Window { name = 'return', x = 0, y = 0, w = 50, h = 50 },
    Window { name = 'BAG_INV_strip', x = 0, y = 600, w = 400, h = 60 },
    Window { name = 'INTERCEPTSPEC', x = 0, y = 0, w = 1024, h = 100 },
    Window { name = 'HUDBG', x = 5, y = 5, w = 1024, h = 80 },
  },
  TextEdit { name = 'inv_desc', x = 500, y = 700, w = 300, h = 30 },
  TOverhud { name = 'overhud', x = 0, y = 0, w = 1024, h = 768 },
}
)";

    FontHost fontHost;
    SceneWorld world;
    MovieRecord movies;
    // Not owned: it dangles once the screen is closed, so a test that opens the screen again must
    // fetch it again.
    TGame* game = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(GameWindowTest, InitBindsItsGlobalsAndTheSceneAndTakesTheFocus)
{
    Run("sceneType, sceneName = type(scene), scene.name; shot = CreateScreenshot(1)");
    EXPECT_EQ(Global("sceneType"), "table");
    EXPECT_EQ(Global("sceneName"), "main");
    // A live window answers false here. A later test gets nil from the same function after the
    // window is gone, which tells the two cases apart.
    EXPECT_EQ(Global("shot"), "false");
    EXPECT_EQ(manager->GetFocus(), game);
    EXPECT_TRUE(game->HasFlags(kWindowOpaque));
    EXPECT_FALSE(IsPaused());
    EXPECT_TRUE(game->IsA(TGame::ClassId()) && game->IsA(qzWindow::ClassId()));
    EXPECT_EQ(std::string(game->GetClassName()), "TGame");
}

TEST_F(GameWindowTest, AGameWindowWhoseSceneCannotBeBoundIsShownAsAnErrorAndLeavesNothingBehind)
{
    // SetUp's screen closes; the next one's scene raises a Lua error when
    // its table is made.
    Close("gametop");
    ASSERT_EQ(GetGameInstance(), nullptr);
    // The main scene is still there after the screen closed, as DeleteMainScene does nothing in
    // this world. The same object can be made to fail now and to work again below.
    world.main->failPush = true;
    Run("return function() DoModal('scripts/game.lua') end");
    EXPECT_EQ(GetGameInstance(), nullptr);
    EXPECT_EQ(Global("gOkTitle"), "#TGame::Init");
    EXPECT_NE(Global("gOkBody").find("scene broke"), std::string::npos) << Global("gOkBody");
    // The failed window is destroyed only when pending windows are, so the search for it has to
    // come after this.
    Pump();
    EXPECT_EQ(Find("game"), nullptr);
    // The error cut the binding off halfway. An empty Lua stack shows that no half-pushed value
    // stayed behind.
    EXPECT_EQ(lua_gettop(L()), 0);
    // The game goes on: once the dialogs are closed, New Game opens a whole
    // game window.
    while (manager->GetModalStack().size() > 1) Close(manager->GetTopModal()->GetName().c_str());
    world.main->failPush = false;
    Run("return function() DoModal('scripts/game.lua') end");
    game = GetGameInstance();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(manager->GetFocus(), game);
    Run("sceneName = scene.name");
    EXPECT_EQ(Global("sceneName"), "main");
}

TEST_F(GameWindowTest, KeysAreTakenOrRefusedByCheatMode)
{
    // Ctrl+5 in cheat mode records an award, which needs a current player and the recording
    // high-score object.
    CreateProfileManager();
    struct Case {
        const char* label;
        int key, modifiers;
        bool taken;
        const char* sceneKey;  // what the scene gets, or null
    };
    // These hold in both modes and run twice. Capital letters, digits and arrows reach the scene,
    // while a lower-case code is refused.
    const Case common[] = {
        {"A", 'A', 0, true, "main key 65"},    {"Z", 'Z', 0, true, "main key 90"},
        {"0", '0', 0, true, "main key 48"},    {"Up", kKeyUp, 0, true, "main key 2"},
        {"Down", kKeyDown, 0, true, "main key 3"}, {"Left", kKeyLeft, 0, true, "main key 4"},
        {"Right", kKeyRight, 0, true, "main key 5"}, {"F2", kKeyF1 + 1, 0, false, nullptr},
        {"Tab", kKeyTab, 0, false, nullptr},   {"a", 'a', 0, false, nullptr},
        {"Enter", kKeyEnter, 0, false, nullptr},
    };
    const Case off[] = {
        {"Ctrl+5", '5', kModifierControl, true, "main key 53"}, {"F3", kKeyF1 + 2, 0, false, nullptr},
        {"F9", kKeyF1 + 8, 0, false, nullptr},
    };
    // Cheat mode takes Ctrl+5 and the function keys for itself, so the scene hears nothing of
    // them. A plain 5 still gets through.
    const Case on[] = {
        {"Ctrl+5", '5', kModifierControl, true, nullptr}, {"5", '5', 0, true, "main key 53"},
        {"F3", kKeyF1 + 2, 0, true, nullptr},            {"F9", kKeyF1 + 8, 0, true, nullptr},
    };
    // Off comes first, so cheat mode is still on for the checks after the loop that press more
    // function keys.
    for (bool cheat : {false, true}) {
        SetCheatMode(cheat);
        std::vector<Case> cases(std::begin(common), std::end(common));
        if (cheat) cases.insert(cases.end(), std::begin(on), std::end(on));
        else cases.insert(cases.end(), std::begin(off), std::end(off));
        for (const Case& c : cases) {
            TakeLog();
            EXPECT_EQ(Key(c.key, c.modifiers), c.taken) << c.label << " cheat " << cheat;
            EXPECT_EQ(TakeLog(), c.sceneKey ? Log{c.sceneKey} : Log{}) << c.label << " cheat " << cheat;
        }
    }
    // Ctrl+5 in cheat mode recorded its award for the current player.
    ASSERT_NE(RecordingHiscores::Last(), nullptr);
    const std::vector<std::string>& calls = RecordingHiscores::Last()->calls;
    // Ctrl+5 was pressed in both passes. A count of one shows that the pass without cheat mode
    // recorded nothing.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AddMedal tillory_b3_tobbinsoutfit 0 "), 1);
    // The developer switches: F3 was pressed once in cheat mode.
    TDeveloperSwitches& dev = GetDeveloperSwitches();
    EXPECT_TRUE(dev.stateView);
    // This is F7, which switches its value from 0 to 1 and back to 0.
    Key(kKeyF1 + 6);
    EXPECT_EQ(dev.textBoxOverlay, 1);
    Key(kKeyF1 + 6);
    EXPECT_EQ(dev.textBoxOverlay, 0);
    // F4 to F6, then F8 on the next line. F7 is left out, as it was checked just above.
    for (int f = 3; f <= 5; ++f) Key(kKeyF1 + f);
    Key(kKeyF1 + 7);
    EXPECT_TRUE(dev.actorOverlay && dev.meshView && dev.pathView && dev.pathMethodTriangles);
}

TEST_F(GameWindowTest, EscapeOpensThePauseDialogAndTheGameStandsStillBehindIt)
{
    EXPECT_TRUE(Key(kKeyEscape));
    EXPECT_EQ(TopName(), "pause");
    EXPECT_TRUE(IsPaused());
    TakeLog();
    OnGameUpdate(0.1f);
    // The update came through the shell, but a paused game passes neither an update nor a draw on
    // to the scene.
    EXPECT_EQ(TakeLog(), Log{});
    // Losing the activation with a dialog over the game opens nothing more.
    Mouse(kPlatformEventActivate, 0, 0, 0);
    // The bottom entry, the game's screen and the one pause dialog. A second pause dialog would
    // make it four.
    EXPECT_EQ(manager->GetModalStack().size(), 3u);
    Mouse(kPlatformEventActivate, 0, 0, 1);
    Close("pause");
    EXPECT_EQ(TopName(), "gametop");
    EXPECT_FALSE(IsPaused());
    OnGameUpdate(0.1f);
    Log log = TakeLog();
    ASSERT_FALSE(log.empty());
    // The step is clamped to 0.05 s.
    EXPECT_NE(std::find(log.begin(), log.end(), "main update 50"), log.end());
    // With the game on top, losing the activation pauses it; with another
    // dialog over the game it does not.
    Mouse(kPlatformEventActivate, 0, 0, 0);
    EXPECT_EQ(TopName(), "pause");
    EXPECT_TRUE(IsPaused());
    Mouse(kPlatformEventActivate, 0, 0, 1);
    Close("pause");
    EXPECT_FALSE(IsPaused());
    AddFile("scripts/note.lua", "MakeDialog { name = 'note', Window { name = 'text', w = 10, h = 10 } }\n");
    Run("DoModal('scripts/note.lua')");
    ASSERT_EQ(TopName(), "note");
    Mouse(kPlatformEventActivate, 0, 0, 0);
    Mouse(kPlatformEventActivate, 0, 0, 1);
    EXPECT_EQ(TopName(), "note");
    EXPECT_FALSE(IsPaused());
    Close("note");
}

// The focus goes away and stays away (no click gives it back on a desktop
// without a window manager): the game pauses once, and the pause dialog,
// once closed, stays closed through the pointer's moves and clicks.
TEST_F(GameWindowTest, LosingTheFocusPausesOnceAndThePauseClosesWhileItStaysAway)
{
    Mouse(kPlatformEventActivate, 0, 0, 0);
    ASSERT_EQ(TopName(), "pause");
    Close("pause");
    ASSERT_EQ(TopName(), "gametop");
    // The window is still inactive during these events. None of them may be taken for a new loss
    // of the focus.
    for (int kind : {kPlatformEventMove, kPlatformEventLeftDown, kPlatformEventLeftUp, kPlatformEventHover}) {
        Mouse(kind, 40, 50);
        EXPECT_EQ(TopName(), "gametop") << kind;
        EXPECT_FALSE(IsPaused()) << kind;
    }
    // Losing it again after it came back pauses again.
    Mouse(kPlatformEventActivate, 0, 0, 1);
    Mouse(kPlatformEventActivate, 0, 0, 0);
    EXPECT_EQ(TopName(), "pause");
    Mouse(kPlatformEventActivate, 0, 0, 1);
    Close("pause");
}

TEST_F(GameWindowTest, UpdateRunsItsStepsOnTheActiveSceneInOrder)
{
    world.sub = std::make_unique<RecordingScene>("sub", world.log);
    // The pointer, for the hover refresh after an actor's mode changed.
    auto display = std::make_unique<TNullDisplay>();
    display->mouseX = 30;
    display->mouseY = 50;
    TFramework::Get().SetDisplay(std::move(display));
    // Set by hand in place of an actor's change. The update refreshes the hover once and clears
    // the flag, so the updates further down log no hover.
    GetDeveloperSwitches().modeChanged = true;
    TakeLog();
    game->Update(0.02f);
    TFramework::Get().SetDisplay(nullptr);
    EXPECT_EQ(TakeLog(), (Log{"sub update 20", "sub hover 30,40", "sub cursor"}));
    EXPECT_FALSE(GetDeveloperSwitches().modeChanged);
    world.sub->returnRequested = true;
    game->Update(0.02f);
    // The scene still gets its whole update before the world is told to delete it. The main scene
    // takes over with the next update and not within this one.
    EXPECT_EQ(TakeLog(), (Log{"sub update 20", "sub cursor", "world deletesub", "sub deleted"}));
    game->Update(0.02f);
    EXPECT_EQ(TakeLog(), (Log{"main update 20", "main cursor"}));
}

TEST_F(GameWindowTest, MouseGoesToTheMainSceneExceptReleasesToTheActiveOne)
{
    world.sub = std::make_unique<RecordingScene>("sub", world.log);
    SetMouseGone(true);
    TakeLog();
    Mouse(kPlatformEventLeftDown, 100, 110);
    EXPECT_FALSE(IsMouseGone());
    Mouse(kPlatformEventLeftUp, 100, 110);
    Mouse(kPlatformEventOtherButton, 30, 40, kMouseCodeRightDown);
    // The press above has cleared the flag, so it is set again to show that a move clears it as
    // well.
    SetMouseGone(true);
    Mouse(kPlatformEventMove, 7, 18);
    EXPECT_FALSE(IsMouseGone());
    // Points in the game window's coordinates (it sits at y = 10).
    EXPECT_EQ(TakeLog(), (Log{"main down 100,100", "sub up 100,100", "main button 1 30,30", "main hover 7,8"}));
}

TEST_F(GameWindowTest, InventoryDescriptionAndReturnButtonFollowTheWorld)
{
    SetDefaultInventoryWindowText("Pick something");
    auto* edit = WindowCast<TTextEdit>(Find("inv_desc"));
    ASSERT_NE(edit, nullptr);
    struct Case {
        const char* strip;
        bool followsClicks;
        // The strip's text appears only if it is not empty and the main scene reports mode2. In
        // the other two rows the default text takes its place.
        const char* shown;
    } cases[] = {
        {"A cake", true, "A cake"},
        {"A cake", false, "Pick something"},
        {"", true, "Pick something"},
    };
    for (const Case& c : cases) {
        world.stripText = c.strip;
        world.main->mode2 = c.followsClicks;
        game->Update(0.01f);
        EXPECT_EQ(std::string(edit->GetText().c_str()), c.shown) << c.strip << " " << c.followsClicks;
    }
    TWindow* button = Find("return");
    // The second 0 checks that the button goes away again after it was shown.
    for (int canReturn : {0, 1, 0}) {
        world.canReturn = canReturn;
        game->Update(0.01f);
        EXPECT_EQ(button->HasFlags(kWindowActive | kWindowVisible), canReturn != 0);
    }
}

TEST_F(GameWindowTest, HudMovesWithItsOffsetAndHidesWithTheFlag)
{
    Run("SetHUDOffset({x = 0, y = -40}); o = GetHUDOffset()");
    // The strip's resting y is 668, which matches the screen height of 768 less its own height of
    // 100. The offset of -40 brings it to 628.
    EXPECT_EQ(Find("INTERCEPTSPEC")->GetPosition(), TPoint(0, 628));
    // The offset replaces the position from the description: the window was described at (5, 5)
    // and stands at (0, -40), not at (5, -35).
    EXPECT_EQ(Find("HUDBG")->GetPosition(), TPoint(0, -40));
    Run("SetHUDOffset({x = 3.9, y = -0.5}); ox = GetHUDOffset().x");
    // The offset is kept as a float and not cut to whole pixels, so the script reads 3.9 back with
    // the float's error.
    EXPECT_EQ(Global("ox"), "3.9000000953674");
    // Positions drop the fraction toward zero: 3.9 becomes 3, and -0.5 becomes 0, which leaves y
    // at 668.
    EXPECT_EQ(Find("INTERCEPTSPEC")->GetPosition(), TPoint(3, 668));
    Run("SetHUDEnable(false); on = IsHUDEnabled()");
    EXPECT_EQ(Global("on"), "false");
    EXPECT_FALSE(Find("INTERCEPTSPEC")->HasFlags(kWindowVisible));
    EXPECT_FALSE(Find("HUDBG")->HasFlags(kWindowVisible));
    Run("SetHUDEnable(true)");
    EXPECT_TRUE(Find("HUDBG")->HasFlags(kWindowActive | kWindowVisible));
}

TEST_F(GameWindowTest, GameMessagesCloseTheDialogsThroughTheProfileManager)
{
    // Without a profile manager the message is only logged.
    Run("SendGameMessage('quit')");
    EXPECT_TRUE(logCapture.Contains("SendGameMessage(quit) without a profile manager"));
    EXPECT_EQ(TopName(), "gametop");
    CreateProfileManager();
    Run("SendGameMessage('something else')");
    EXPECT_EQ(TopName(), "gametop");
    // "quit_last" closes the dialogs down to and including the game's
    // screen.
    Run("SendGameMessage('quit_last')");
    Pump();
    EXPECT_EQ(GetGameInstance(), nullptr);
    EXPECT_EQ(manager->GetModalStack().size(), 1u);
    // "quit" closes every dialog that has a parent: here a menu and the
    // game's screen over it.
    AddFile("scripts/menu.lua", "MakeDialog { name = 'menu', Window { name = 'm', w = 10, h = 10 } }\n");
    // The first coroutine ended along with its screen, so the menu starts a new one, and the
    // game's screen then opens over it.
    Run("return function() DoModal('scripts/menu.lua') end");
    Run("DoModal('scripts/game.lua')");
    ASSERT_NE(GetGameInstance(), nullptr);
    ASSERT_EQ(manager->GetModalStack().size(), 3u);
    Run("SendGameMessage('quit')");
    Pump();
    EXPECT_EQ(GetGameInstance(), nullptr);
    EXPECT_EQ(manager->GetModalStack().size(), 1u);
}

TEST_F(GameWindowTest, ASecondGameWindowNeverTakesOver)
{
    // Made directly, without a screen description. Neither its constructor nor its destructor may
    // touch the registered instance.
    auto* second = new TGame();
    EXPECT_EQ(GetGameInstance(), game);
    delete second;
    EXPECT_EQ(GetGameInstance(), game);
}

TEST_F(GameWindowTest, GlobalsBoundToTheWindowAreClearedAndHarmlessOnceItIsGone)
{
    // Copies the functions into globals of the script's own, which closing the window does not
    // clear.
    Run("keepSend, keepShot = SendGameMessage, CreateScreenshot");
    TakeLog();
    Close("gametop");
    EXPECT_EQ(GetGameInstance(), nullptr);
    // The world is told to delete the sub scene even though none exists here.
    EXPECT_EQ(TakeLog(), (Log{"world unload", "world deletesub"}));
    Run("send, shot = tostring(SendGameMessage), tostring(CreateScreenshot)");
    EXPECT_EQ(Global("send"), "nil");
    EXPECT_EQ(Global("shot"), "nil");
    // A closure kept by a script does nothing.
    Run("keepSend('quit'); r = keepShot(1)");
    EXPECT_EQ(Global("r"), "nil");
    EXPECT_TRUE(logCapture.Contains("called after the object was destroyed"));
}

TEST_F(GameWindowTest, DrawingAndTheResetTaskReachTheScenes)
{
    NullRenderer renderer;
    world.sub = std::make_unique<RecordingScene>("sub", world.log);
    auto* overhud = WindowCast<TOverhud>(Find("overhud"));
    ASSERT_NE(overhud, nullptr);
    TakeLog();
    ASSERT_TRUE(TRenderer::Instance()->BeginDraw());
    game->Draw();
    overhud->Draw();
    world.sub->opaque = true;
    game->Draw();
    TRenderer::Instance()->EndDraw();
    // The first Draw reaches the main scene, as a sub scene that is not opaque does not hide it,
    // and the over-HUD goes to the active sub scene. The second Draw adds no line because the sub
    // scene is opaque by then.
    EXPECT_EQ(TakeLog(), (Log{"main draw", "sub overhud"}));
    game->GetResetTask()->Run();
    EXPECT_EQ(TakeLog(), (Log{"main restore", "sub restore"}));
    EXPECT_FALSE(TGame::IsAnyoneTalking());
    world.sub->talking = true;
    // One talking actor in the sub scene is enough, though the main scene still answers no.
    EXPECT_TRUE(TGame::IsAnyoneTalking());
}

// --- The story-movie player ---

TEST_F(GameWindowTest, QueuedMoviesPlayBackToBackInOneMovieWindow)
{
    // The player holds one waiting movie besides the first. "c" replaces "b" before anything has
    // started, so "b" never appears in the events.
    Run("GlobalFlash('a'); GlobalFlash('b'); GlobalFlash('c')");
    TStoryPlayer& player = TStoryPlayer::Get();
    EXPECT_TRUE(player.IsActive());
    // Queueing alone starts nothing; the next game update does.
    EXPECT_FALSE(player.IsPlaying());
    OnGameUpdate(0.01f);
    EXPECT_EQ(movies.events, (std::vector<std::string>{"make a", "start a 011"}));
    EXPECT_EQ(TopName(), "flashwindow");
    // The game pauses behind the movie window.
    EXPECT_TRUE(IsPaused());
    EXPECT_EQ(player.GetNextName(), str("c"));
    // "a" plays for two updates; the one after starts "c" in the same
    // window.
    OnGameUpdate(0.01f);
    OnGameUpdate(0.01f);
    OnGameUpdate(0.01f);
    EXPECT_EQ(movies.events, (std::vector<std::string>{"make a", "start a 011", "stop a", "make c", "start c 011"}));
    EXPECT_EQ(TopName(), "flashwindow");
    // "c" has the same count of two, so the third update finds it finished. With nothing waiting,
    // that update also closes the window and ends the pause.
    for (int i = 0; i < 3; ++i) OnGameUpdate(0.01f);
    EXPECT_EQ(movies.events.back(), "stop c");
    EXPECT_FALSE(player.IsActive());
    EXPECT_EQ(TopName(), "gametop");
    EXPECT_FALSE(IsPaused());
}

TEST_F(GameWindowTest, AHeldButtonDelaysTheMovieAndEscapeOrCloseStopsIt)
{
    TStoryPlayer& player = TStoryPlayer::Get();
    // High enough that no movie ends by itself during this test, so each "stop" below comes from
    // Escape or from the close event.
    movies.playsFor = 100;
    Mouse(kPlatformEventLeftDown, 10, 20);
    Run("GlobalFlash('intro')");
    OnGameUpdate(0.01f);
    // The movie waits while the button is down and starts with the first update after the release.
    EXPECT_FALSE(player.IsPlaying());
    Mouse(kPlatformEventLeftUp, 10, 20);
    OnGameUpdate(0.01f);
    EXPECT_TRUE(player.IsPlaying());
    // Escape reaches the game window behind the movie window.
    Run("GlobalFlash('next')");
    // Calls the game window directly, since a key sent through the manager would go to the movie
    // dialog on top.
    game->OnKeyDown(kKeyEscape, 0);
    EXPECT_EQ(movies.events.back(), "stop intro");
    EXPECT_EQ(TopName(), "pause");
    Close("pause");
    // The queued movie starts at the next update, in the movie window still
    // open.
    OnGameUpdate(0.01f);
    EXPECT_EQ(movies.events.back(), "start next 011");
    EXPECT_EQ(TopName(), "flashwindow");
    // Closing the program's window stops it first.
    Mouse(kPlatformEventClose, 0, 0);
    EXPECT_EQ(movies.events.back(), "stop next");
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_NE(TopName(), "flashwindow");
}

TEST_F(GameWindowTest, WithoutAMoviePlayerTheWindowOpensAndClosesAtOnce)
{
    // Removes the maker that SetUp installed, so the player gets no host for the movie.
    SetMovieHostMaker(nullptr);
    Run("GlobalFlash('intro')");
    OnGameUpdate(0.01f);
    EXPECT_EQ(TopName(), "flashwindow");
    EXPECT_TRUE(logCapture.Contains("No movie player is present: the movie intro is not played"));
    // The window and the pause last for one update. This second one finds nothing playing and ends
    // both.
    OnGameUpdate(0.01f);
    EXPECT_FALSE(TStoryPlayer::Get().IsActive());
    EXPECT_EQ(TopName(), "gametop");
    EXPECT_FALSE(IsPaused());
}

}  // namespace
