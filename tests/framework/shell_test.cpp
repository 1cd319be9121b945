// The game shell: the game's settings, the event callback's flags and
// routing, the Lua globals it defines, and the whole program's start-up and
// shutdown run through EngineMain on the null display with the game's real
// callbacks, a recording world behind the world seam and scripts written
// into a temporary asset folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/enginemain.h"
#include "core/file/folders.h"
#include "core/script/gamestate.h"
#include "core/base/settings.h"
#include "framework/script_fixture.h"
#include "game/framework/gamelua.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/luabinding.h"
#include "game/framework/qzmodalwindow.h"
#include "game/framework/qzwindow.h"
#include "game/framework/sfxmanager.h"
#include "platform/framework.h"
#include "platform/messages.h"
#include "platform/nulldisplay.h"
#include "platform/process.h"
#include "support/enginefolders.h"
#include "support/gameprogram.h"
#include "support/tempfolder.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Exercises the shell at two levels. The first tests call its parts directly: the settings
// function, OnGameEvent with hand-made platform events, and the Lua registrations in the script
// fixture's state. The later ones write scripts as assets, run the whole program with Run and
// compare the ordered list in RecordingWorld, which is fed both by its own methods and by Lua
// through Record. Settings and the mouse and activity flags are process-wide, so they are brought
// to a known state where a test depends on them.
TEST(GameSettingsTest, PrereleaseChangesOnlyTheGameName)
{
    for (bool prerelease : {false, true}) {
        // Each pass starts from empty settings, and prerelease has to be set before
        // ApplyGameSettings, which picks the game name by it.
        TSettings::Clear();
        if (prerelease) TSettings::Set("prerelease", "1");
        ApplyGameSettings();
        EXPECT_EQ(TSettings::Get("gamename"), str(prerelease ? "tillory-survey" : "tillory"));
        EXPECT_EQ(TSettings::Get("cvgamehandle"), str("tillory"));
        EXPECT_EQ(TSettings::Get("cvgamemodename7"), str("tillory_wordscramble"));
        EXPECT_EQ(TSettings::Get("cvgamemedalname15"), str("tillory_wordscramble"));
        EXPECT_EQ(TSettings::Get("encryptionkey"), str("pKuoWEtrZbCC"));
    }
    TSettings::Clear();
}

// Counts the presses that reach it.
class PressCounter : public qzWindow {
public:
    // The comma expression counts the press and then answers true, so the press is taken as
    // handled.
    bool OnMouseDown(const TPoint*) override { return ++presses, true; }
    int presses = 0;
};

class ShellEventTest : public ScriptFixture {
protected:
    // The point 10, 10 lies inside the 100 by 100 PressCounter, so a press made here can reach it.
    static TPlatformEvent Event(int kind, int code = 0)
    {
        TPlatformEvent e;
        e.kind = kind;
        e.code = code;
        e.x = e.y = 10;
        return e;
    }
};

// The rows build on each other: each holds the answer, flags and press total after its event, and
// the total never goes back. A press while the application is inactive still reaches the window,
// which is why the total rises to 2 with active false. Close answers false and leaves both flags
// alone.
TEST_F(ShellEventTest, EventsKeepTheFlagsAndGoToTheWindowsExceptClose)
{
    screen->SetSize(1024, 768);
    auto* counter = new PressCounter();
    counter->SetSize(100, 100);
    screen->AddChild(counter, true);
    struct Step {
        int kind, code;
        bool answer, mouseDown, active;
        int presses;
    } steps[] = {
        // From a known state: the flags are process-wide.
        {kPlatformEventActivate, 1, true, false, true, 0},
        {kPlatformEventLeftUp, 0, true, false, true, 0},
        {kPlatformEventLeftDown, 0, true, true, true, 1},
        {kPlatformEventLeftUp, 0, true, false, true, 1},
        {kPlatformEventActivate, 0, true, false, false, 1},
        {kPlatformEventLeftDown, 0, true, true, false, 2},
        {kPlatformEventFullScreen, 0, true, true, false, 2},
        {kPlatformEventActivate, 1, true, true, true, 2},
        {kPlatformEventLeftUp, 0, true, false, true, 2},
        // A close request goes no further (and without an application
        // object there is nothing to post the quit to).
        {kPlatformEventClose, 0, false, false, true, 2},
    };
    // The trace names the event kind and code of the failing row, since the checks are the same
    // lines for all rows.
    for (const Step& s : steps) {
        TPlatformEvent e = Event(s.kind, s.code);
        SCOPED_TRACE(std::to_string(s.kind) + "/" + std::to_string(s.code));
        EXPECT_EQ(OnGameEvent(&e), s.answer);
        EXPECT_EQ(IsMouseDown(), s.mouseDown);
        EXPECT_EQ(IsApplicationActive(), s.active);
        EXPECT_EQ(counter->presses, s.presses);
    }
}

// The Lua call gives back the id text of the dialog it opened, 8 characters long, and the dialog
// is the topmost modal window straight afterwards. The cast tells the framework's own dialog class
// from other modal windows.
TEST_F(ShellEventTest, PushModalOpensAFrameworkDialogAndAnswersItsIdText)
{
    LuaStack s(L());
    RegisterPushModal(s);
    Run("id = PushModal('dlg')");
    TWindow* top = manager->GetTopModal();
    ASSERT_NE(WindowCast<qzModalWindow>(top), nullptr);
    EXPECT_EQ(top->GetName(), str("dlg"));
    EXPECT_EQ(Global("id"), top->GetIdText().c_str());
    EXPECT_EQ(Global("id").size(), 8u);
}

// Voice counts as enabled when the setting is absent or "1"; "0" and "yes" both switch it off. The
// unset row has to come first, because the loop never removes the setting again.
TEST_F(ShellEventTest, ShellGlobalsAnswerFromTheirSettingsAndState)
{
    TSettings::Clear();
    LuaStack s(L());
    RegisterShellGlobals(s);
    struct Voice {
        const char* setting;
        const char* answer;
    } voices[] = {{nullptr, "true"}, {"1", "true"}, {"0", "false"}, {"yes", "false"}};
    for (const Voice& v : voices) {
        if (v.setting) TSettings::Set("voiceoveractive", v.setting);
        Run("v = IsVoiceEnabled(); g = IsGameRunning()");
        EXPECT_EQ(Global("v"), v.answer) << (v.setting ? v.setting : "unset");
        EXPECT_EQ(Global("g"), "false");
    }
    TSettings::Clear();
    // Without the application object there is no game state to write.
    Run("qzSetStatus('shelltest_status')");
}

// The globals read the live flags: the same two functions, registered once, answer differently
// after the release. The second half also puts the process-wide flags back.
TEST_F(ShellEventTest, MouseGlobalsReadTheShellsFlags)
{
    LuaStack s(L());
    RegisterGameLua(s);
    TPlatformEvent press = Event(kPlatformEventLeftDown);
    OnGameEvent(&press);
    SetMouseGone(true);
    Run("down, gone = IsMouseDown(), IsMouseGone()");
    EXPECT_EQ(Global("down"), "true");
    EXPECT_EQ(Global("gone"), "true");
    TPlatformEvent release = Event(kPlatformEventLeftUp);
    OnGameEvent(&release);
    SetMouseGone(false);
    Run("down, gone = IsMouseDown(), IsMouseGone()");
    EXPECT_EQ(Global("down"), "false");
    EXPECT_EQ(Global("gone"), "false");
    // The registration bound the audio manager to this script's state.
    tSFXManager::DestroyInstance();
}

// --- The whole program ---

// Records what the shell asks of the world; Lua "Record(text)" adds lines.
class RecordingWorld : public TGameWorld {
public:
    // Record is a static function without an object, so it finds the list through this pointer.
    // RegisterLua points it at the world in use before a script can call Record.
    static std::vector<std::string>* s_calls;

    void RegisterLua(LuaStack& stack) override
    {
        calls.push_back("register");
        s_calls = &calls;
        stack.RegisterFunction(&Record, "Record");
    }
    // Called as the last step of the start, so it is the place to photograph what the earlier
    // steps left behind. The texts gathered here are compared after the run, when the Lua state
    // can no longer be asked.
    bool CreateMainScene() override
    {
        calls.push_back("scene");
        // What init did before this step.
        lua_State* L = GetWindowManager()->GetWindowScript()->GetScript()->GetLuaState();
        // A global that does not exist is still listed, as "nil", so the expected text can also
        // demand its absence. Each value is popped again to keep the stack level for the shell.
        for (const char* name : {"PushModal", "IsFacebookEnabled", "qzSetStatus", "IsGameRunning", "IsVoiceEnabled",
                                 "IsMouseDown", "IsMouseGone", "SetWindowOpaque", "IsPaused", "EnterPause",
                                 "MET_Count", "sfx", "ShouldPlayIntro", "STARTMODE", "kSceneCount"}) {
            lua_getfield(L, LUA_GLOBALSINDEX, name);
            globalsAtScene += std::string(name) + "=" + luaL_typename(L, -1) + " ";
            lua_pop(L, 1);
        }
        auto* script = static_cast<TWindowScript*>(GetWindowManager()->GetWindowScript()->GetScript());
        // Unlike the globals, a class that is not registered simply does not appear in the text.
        for (const char* type : {"qzWindow", "qzModalWindow", "TSlider", "RolloverWindow", "tTransitionWindow",
                                 "TMainMenu", "TChooseScene"})
            if (script->HasWindowClass(type)) classesAtScene += std::string(type) + " ";
        titleAtScene = TSettings::Get("windowtitle").c_str();
        // Starting from "5" makes the write visible: qzSetStatus with only a name leaves "0",
        // which could not be told from an untouched state otherwise.
        TGameState::Get()->SetState("shelltest_status", "5");
        luaL_dostring(L, "qzSetStatus('shelltest_status')");
        statusAtScene = TGameState::Get()->GetState("shelltest_status").c_str();
        // The loop then gets: the activation lost, a press, then a close.
        auto& pending = display->pending;
        TWindowHandle window = TFramework::Get().GetWindowHandle();
        // Both messages wait in the null display until the loop runs. The lost activation must
        // come before the close, which ends the run.
        pending.push_back(TWinMessage{window, kWmActivate, kWaInactive, 0});
        pending.push_back(TWinMessage{window, kWmClose, 0, 0});
        return true;
    }
    void DestroyPhysicsGlobals() override { calls.push_back("physics"); }
    void DeleteSubScene() override { calls.push_back("subscene"); }
    void UnloadMainScene() override
    {
        // The flag is noted in both calls because the metrics are switched off between them: 0
        // while unloading the scene, 1 while deleting it.
        calls.push_back(std::string("unload metricsoff=") + (IsMetricsOff() ? "1" : "0"));
    }
    void DeleteMainScene() override
    {
        calls.push_back(std::string("delete metricsoff=") + (IsMetricsOff() ? "1" : "0"));
    }

    static void Record(str text) { s_calls->push_back(std::string("lua:") + text.c_str()); }

    std::vector<std::string> calls;
    std::string globalsAtScene;
    std::string classesAtScene;
    std::string titleAtScene;
    std::string statusAtScene;
    // Belongs to the fixture and is only borrowed. It must be set before Run, since
    // CreateMainScene uses it without a check.
    TNullDisplay* display = nullptr;
};
std::vector<std::string>* RecordingWorld::s_calls = nullptr;

class ShellProgramTest : public GameProgramFixture {
protected:
    ShellProgramTest() : GameProgramFixture("shelltest") {}
    void SetUp() override
    {
        // SetUpProgram comes first, so that the display handed to the world is the one the program
        // will run on.
        SetUpProgram(world);
        world.display = display;
    }

    RecordingWorld world;
};

// The calls expected at each shutdown, in order, whether the start succeeded or not.
const std::vector<std::string> kShutdownCalls = {"physics", "subscene", "unload metricsoff=0", "delete metricsoff=1"};

// Takes the first list by value and extends that copy, so the shared shutdown list is never
// changed.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The recorded texts show the state at each step. shared.lua already sees PushModal and
// IsMouseDown as functions, and mainloop.lua can call IsFacebookEnabled and gets false. The scene
// comes after both scripts.
TEST_F(ShellProgramTest, InitRunsItsStepsInOrderAndTheCloseRequestEndsTheRun)
{
    WriteAsset("quest/shared.lua", "Record('shared ' .. type(PushModal) .. ' ' .. type(IsMouseDown))\n");
    WriteAsset("scripts/mainloop.lua", "Record('mainloop ' .. tostring(IsFacebookEnabled()))\n");
    WriteAsset("quest/scenelist.lua", "scenelist = { 'park', 'mall' }\n");
    // One row of two cells, a name and its text. By the time the scene is created, the text must
    // have arrived in the "windowtitle" setting.
    WriteAsset("strings.xml",
               "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table><Row><Cell><Data>windowtitle</Data></Cell>"
               "<Cell><Data>Shell Test</Data></Cell></Row></Table></Worksheet></Workbook>\n");
    EXPECT_EQ(Run(), 0);
    // shared.lua runs before the game's PushModal replaces the engine's, and
    // after the step-8 registration.
    EXPECT_EQ(world.calls, Concat({"register", "lua:shared function function", "lua:mainloop false", "scene"},
                                  kShutdownCalls));
    EXPECT_EQ(world.globalsAtScene,
              "PushModal=function IsFacebookEnabled=function qzSetStatus=function IsGameRunning=function "
              "IsVoiceEnabled=function IsMouseDown=function IsMouseGone=function SetWindowOpaque=nil "
              "IsPaused=function EnterPause=function MET_Count=function sfx=table ShouldPlayIntro=function "
              "STARTMODE=table kSceneCount=number ");
    EXPECT_EQ(world.classesAtScene, "qzWindow qzModalWindow TSlider RolloverWindow tTransitionWindow TMainMenu TChooseScene ");
    EXPECT_EQ(world.titleAtScene, "Shell Test");
    // The loop saw the activation go before the close.
    EXPECT_FALSE(IsApplicationActive());
    EXPECT_EQ(world.statusAtScene, "0");
    // Nothing reports metrics after the shutdown.
    EXPECT_TRUE(IsMetricsOff());
    // The profile manager applied the (default) player settings at init:
    // the Flash volume file is there.
    std::ifstream flash(root + "/data/Corvane/shelltest/flashvolume.xml");
    std::stringstream flashText;
    flashText << flash.rdbuf();
    // Looks for the music volume of 42 together with the cell markup before it, so a 42 elsewhere
    // in the file does not count.
    EXPECT_NE(flashText.str().find("FLASH_musicvolume</Data></Cell>\n<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">42<"),
              std::string::npos);
}

// Covers three ways to fail: no file, text that does not compile, and an error raised while
// running. In each the run returns 1 and the list goes from "register" straight to the shutdown,
// with neither the main loop script nor the scene.
TEST_F(ShellProgramTest, SharedScriptFailingStopsTheStartButTheShutdownStillRuns)
{
    // The cast gives the list elements one common type; a bare nullptr beside string literals
    // would not compile here.
    for (const char* shared : {static_cast<const char*>(nullptr), "this is not Lua", "error('refused')"}) {
        SCOPED_TRACE(shared ? shared : "missing");
        world.calls.clear();
        // Removes the script of the pass before, so that a pass with a null text really runs
        // without one. On the first pass there may be nothing to remove, and the result is
        // ignored.
        std::remove((root + "/program/assets/quest/shared.lua").c_str());
        if (shared) WriteAsset("quest/shared.lua", shared);
        // Present in each pass, so its absence from the calls shows that the start stopped before
        // it and not that the file was lacking.
        WriteAsset("scripts/mainloop.lua", "Record('mainloop')\n");
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(world.calls, Concat({"register"}, kShutdownCalls));
        EXPECT_NE(Log().find("cvInit returned FALSE: going to immediate shutdown."), std::string::npos);
    }
}

// A strict _G set up by the shared script (a new global raises an error)
// does not end the game at its start: the globals the shell registers after
// that script are written raw, past the script's "__newindex".
TEST_F(ShellProgramTest, StrictGlobalsOfTheSharedScriptDoNotStopTheStart)
{
    // Lua calls __newindex only for keys the table does not have yet, and raw writes pass it by.
    // Record was registered before this script, so it stays usable.
    WriteAsset("quest/shared.lua", "Record('shared')\n"
                                   "setmetatable(_G, { __newindex = function(t, k) error('no new global ' .. k) end })\n");
    // Does not call IsFacebookEnabled as the first program test does: under the strict rule that
    // global is nil, and calling it would raise an error.
    WriteAsset("scripts/mainloop.lua", "Record('mainloop')\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(world.calls, Concat({"register", "lua:shared", "lua:mainloop", "scene"}, kShutdownCalls));
    for (const char* registered : {"PushModal=function", "qzSetStatus=function", "IsPaused=function",
                                   "STARTMODE=table"})
        EXPECT_NE(world.globalsAtScene.find(registered), std::string::npos) << registered;
    // A global the game defines in Lua text meets the script's rule.
    EXPECT_NE(world.globalsAtScene.find("IsFacebookEnabled=nil"), std::string::npos);
}

// Record runs before the error, so the list proves that the script was started. A failure here is
// only logged: the scene is still created and the run returns 0, unlike a failure in shared.lua.
TEST_F(ShellProgramTest, BrokenMainLoopScriptIsLoggedAndTheGameGoesOn)
{
    WriteAsset("quest/shared.lua", "Record('shared')\n");
    WriteAsset("scripts/mainloop.lua", "Record('mainloop'); error('mainloop broke')\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(world.calls, Concat({"register", "lua:shared", "lua:mainloop", "scene"}, kShutdownCalls));
    std::string log = Log();
    EXPECT_NE(log.find("mainloop broke"), std::string::npos);
    EXPECT_EQ(log.find("cvInit returned FALSE"), std::string::npos);
}

}  // namespace
