// The whole program with the real world behind the seam: EngineMain on the
// null display with the game's callbacks and scripts written into a
// temporary asset folder. Init makes the main scene, which loads a room;
// the shutdown unloads it (reporting its end while metrics still run) and
// deletes it.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <sqlite3.h>
#include <filesystem>
#include <fstream>
#include <functional>

#include <string>

#include "core/data/prefsdb.h"
#include "core/file/folders.h"
#include "core/script/gamestate.h"
#include "core/services/hiscorestore.h"
#include "game/framework/gamehiscores.h"
#include "game/world/gamestate.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "platform/framework.h"
#include "platform/messages.h"
#include "platform/nulldisplay.h"
#include "core/window/windowmanager.h"
#include "game/framework/gamewindow.h"
#include "support/gameprogram.h"
#include "support/luaglobal.h"
#include "support/scripteddisplay.h"

using namespace TR50;
using namespace TR50Test;

namespace {

std::string GlobalOf(lua_State* L, const char* expression)
{
    const std::string chunk = std::string("gProbe = ") + expression;
    if (luaL_dostring(L, chunk.c_str()) != 0) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "error: " + error;
    }
    return LuaGlobalText(L, "gProbe");
}

// The real world, watched at the steps the shell takes.
class WatchedWorld : public TWorld {
public:
    bool CreateMainScene() override
    {
        const bool made = TWorld::CreateMainScene();
        loaded = LoadSceneSpec("room", 0);
        if (tScene* main = GetMainSceneSlot()) {
            roomProbe = GlobalOf(main->GetScriptStack().GetState(), "probe");
            followed = main->GetFollowedActor() ? main->GetFollowedActor()->GetName().c_str() : "";
        }
        lua_State* game = GetGameLuaState();
        gameProbe = GlobalOf(game, "type(GlobalLuaError) .. ' ' .. type(Color8888) .. ' ' .. shared_runs");
        // The loop then closes at once.
        display->pending.push_back(TWinMessage{TFramework::Get().GetWindowHandle(), kWmClose, 0, 0});
        return made;
    }
    void UnloadMainScene() override
    {
        TWorld::UnloadMainScene();
        const auto state = TGameState::Get();
        endReport = std::string(state->GetState("end-status").c_str()) + " " + state->GetState("add-value").c_str();
        metricsOffAtUnload = IsMetricsOff();
    }
    void DeleteMainScene() override
    {
        hadMainScene = GetMainSceneSlot() != nullptr;
        TWorld::DeleteMainScene();
    }

    TNullDisplay* display = nullptr;
    bool loaded = false;
    bool hadMainScene = false;
    bool metricsOffAtUnload = true;
    std::string roomProbe, followed, gameProbe, endReport;
};

class ProgramTest : public GameProgramFixture {
protected:
    ProgramTest() : GameProgramFixture("worldtest") {}
    void SetUp() override
    {
        SetUpProgram(world);
        world.display = display;
    }

    WatchedWorld world;
};

TEST_F(ProgramTest, InitLoadsARoomIntoTheMainSceneAndShutdownReportsAndDeletesIt)
{
    WriteAsset("quest/shared.lua", "shared_runs = (shared_runs or 0) + 1\n");
    WriteAsset("scripts/mainloop.lua", "\n");
    WriteAsset("quest/scenelist.lua", "scenelist = { 'room' }\n");
    WriteAsset("quest/room.lua",
               "MET_BeginScene('room')\n"
               "probe = tostring(shared_runs) .. ' ' .. type(scene) .. ' ' .. type(sfx) .. ' ' .. type(io)\n"
               "scene_spec = { actorlist = { { name = 'tilly' }, { name = 'keeper' } } }\n"
               "function all_goals_complete() return true end\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(world.loaded);
    // shared.lua ran once in the game's state and once in the room's.
    EXPECT_EQ(world.roomProbe, "1 table table nil");
    EXPECT_EQ(world.gameProbe, "function function 1");
    EXPECT_EQ(world.followed, "tilly");
    // The room's end (complete: 0) was reported before metrics stopped.
    EXPECT_EQ(world.endReport, "BuildingExit 0");
    EXPECT_FALSE(world.metricsOffAtUnload);
    EXPECT_TRUE(world.hadMainScene);
    EXPECT_EQ(GetMainSceneSlot(), nullptr);
}

// A room that does what hostile scripts do, in the whole program: a strict
// table yielded as the other actor of a wait, actor commands that spawn the
// next actor without end, spawns under a strict scene table and under a
// class "__newindex" that raises, and a window script that refuses the
// global "scene" when New Game opens the game window. The game goes on
// (error dialogs at most) and quits with exit code 0.
class HostileWorld : public TWorld {
public:
    bool CreateMainScene() override
    {
        const bool made = TWorld::CreateMainScene();
        loaded = LoadSceneSpec("hostile", 0);
        return made;
    }
    bool loaded = false;
};

class HostileProgramTest : public GameProgramFixture {
protected:
    HostileProgramTest() : GameProgramFixture("hostiletest") {}
    void SetUp() override
    {
        SetUpProgram(world);
        auto scripted = std::make_unique<ScriptedDisplay>(std::make_unique<TNullDisplay>(), kMaxFrames);
        player = scripted.get();
        TFramework::Get().SetClock(player->clock);
        TFramework::Get().SetDisplay(std::move(scripted));
    }

    static constexpr int kMaxFrames = 600;
    HostileWorld world;
    ScriptedDisplay* player = nullptr;
};

TEST_F(HostileProgramTest, AHostileRoomKeepsRunningAndTheProgramQuitsWithExitCodeZero)
{
    WriteAsset("quest/shared.lua", "\n");
    WriteAsset("quest/scenelist.lua", "scenelist = { 'hostile' }\n");
    WriteAsset("quest/hostile.lua",
               "local proxy = setmetatable({}, { __index = function(t, k) error('no ' .. k) end })\n"
               "local function Strict(t)\n"
               "  local methods = getmetatable(t).__index\n"
               "  setmetatable(t, { __index = function(_, k)\n"
               "      local m = methods[k]\n"
               "      if m == nil then error('no member ' .. tostring(k)) end\n"
               "      return m end,\n"
               "    __newindex = function(_, k) error('no new member ' .. tostring(k)) end })\n"
               "end\n"
               "local function nextone(n)\n"
               "  scene:Spawn({ name = 'q' .. n, command = function(me) nextone(n + 1) end }) end\n"
               "scene_spec = { actorlist = { { name = 'tilly' }, { name = 'keeper', command = function(me)\n"
               "  coroutine.yield(RESUME.NOW)\n"
               "  Strict(scene)\n"
               "  scene:Spawn({ name = 'strict' })\n"
               "  rawset(vtable.tGirl, '__newindex', function(t, k) error('class refuses ' .. k) end)\n"
               "  scene:Spawn({ name = 'classy', command = function(c) rawset(_G, 'gClassy', c.name) end })\n"
               "  nextone(1)\n"
               "  coroutine.yield(RESUME.NOW)\n"
               "  coroutine.yield(RESUME.ON_OTHER_WALKTO, proxy)\n"
               "end } } }\n"
               "function on_key(k) rawset(_G, 'gKey', k) end\n");
    WriteAsset("scripts/mainloop.lua",
               "setmetatable(_G, { __newindex = function(t, k, v)\n"
               "  if k == 'scene' then error({}) end rawset(t, k, v) end })\n"
               "return function() coroutine.yield() DoModal('scripts/game.lua') end\n");
    WriteAsset("scripts/game.lua", "MakeDialog { name = 'gametop',\n"
                                   "  TGame { name = 'game', x = 0, y = 0, w = 1024, h = 768 } }\n");
    // The error dialog: its title noted, closed by its OK button.
    WriteAsset("scripts/ok.lua", "rawset(_G, 'gErrors', (rawget(_G, 'gErrors') or '') .. gDialogTable.title .. ';')\n"
                                 "MakeDialog { name = 'scripterror',\n"
                                 "  Button { name = 'ok', x = 100, y = 100, w = 100, h = 40, command = CloseWindow } }\n");
    std::string errors, actors, classy, sceneGlobal, key;
    bool gameWindow = false;
    auto frames = [](int n) { return [n, seen = 0]() mutable { return ++seen >= n; }; };
    auto top = [] {
        TWindowManager* windows = GetWindowManager();
        TWindow* modal = windows ? windows->GetTopModal() : nullptr;
        return std::string(modal ? modal->GetName().c_str() : "");
    };
    // The two error dialogs are closed as a player closes them; then the
    // room takes a key.
    for (const char* what : {"first error closed", "second error closed"})
        player->steps.push_back({what, [&] { return top() == "scripterror"; },
                                 [](ScriptedDisplay& d) { d.Click("ok"); }});
    player->steps.push_back({"the game on top", [&] { return top() == "gametop"; },
                             [](ScriptedDisplay& d) { d.PressKey('K'); }});
    player->steps.push_back({"a key", frames(5), [&](ScriptedDisplay& d) {
                                 gameWindow = GetGameInstance() != nullptr;
                                 lua_State* game = GetGameLuaState();
                                 errors = GlobalOf(game, "rawget(_G, 'gErrors')");
                                 sceneGlobal = GlobalOf(game, "type(rawget(_G, 'scene'))");
                                 if (tScene* main = GetMainSceneSlot()) {
                                     lua_State* room = main->GetScriptStack().GetState();
                                     classy = GlobalOf(room, "rawget(_G, 'gClassy')");
                                     key = GlobalOf(room, "rawget(_G, 'gKey')");
                                     for (const char* name : {"tilly", "keeper", "strict", "classy", "q100"})
                                         actors += std::string(main->FindActor(name) ? name : "-") + " ";
                                     actors += main->FindActor("q101") ? "q101" : "-";
                                 }
                                 d.Close();
                             }});
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(world.loaded);
    EXPECT_FALSE(player->gaveUp);
    EXPECT_TRUE(gameWindow);
    EXPECT_EQ(sceneGlobal, "table");
    EXPECT_EQ(actors, "tilly keeper strict classy q100 -");
    EXPECT_EQ(classy, "classy");
    EXPECT_EQ(key, "75");
    EXPECT_EQ(errors, "#Spawn;#RESUME.ON_OTHER_WALKTO;");
    const std::string log = Log();
    EXPECT_NE(log.find("Script error: Spawn: refused"), std::string::npos) << log;
    EXPECT_NE(log.find("no name"), std::string::npos) << log;
}

// Saves that are not kept: the player is told in the message dialog, over
// the first dialog on screen, once for each cause, whatever the number of
// saves that fail for it; a click on its OK closes it and the game goes on.
// Each row makes one cause: a copy started while another holds the players'
// file in the middle of a commit for longer than the wait; a folder in the
// file's place; saves of the game (two) while another copy holds the file's
// write lock; a damaged players' file moved aside at start; high scores and
// medals (two saves) whose file cannot be written.
class PlainWorld : public TWorld {
public:
    bool CreateMainScene() override
    {
        const bool made = TWorld::CreateMainScene();
        LoadSceneSpec("room", 0);
        return made;
    }
};

struct NotKeptCase {
    const char* name;
    // Before the start, in the players' folder; `other` is another
    // copy's connection to the players' file (null when the row needs none).
    std::function<void(const std::string& folder, sqlite3*& other)> before;
    // Once the game runs (twice when the row says).
    std::function<void(sqlite3* other)> act;
    // The dialog's title and text ("<folder>" stands for the players' folder).
    const char* told;
};

const NotKeptCase kNotKeptCases[] = {
    {"InUseElsewhere",
     [](const std::string& folder, sqlite3*& other) {
         ASSERT_EQ(sqlite3_open((folder + "/prefsdb.dat").c_str(), &other), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; CREATE TABLE theirs(x)", nullptr, nullptr, nullptr),
                   SQLITE_OK);
     },
     nullptr,
     "#Saved games: #Another copy of the game is using your players and saved games. Until it is closed, what you "
     "do here may not be saved.;"},
    {"AFolderInItsPlace",
     [](const std::string& folder, sqlite3*&) { TR50::CreateFolderPath((folder + "/prefsdb.dat").c_str()); },
     nullptr,
     "#Saved games: #Your players and saved games cannot be kept: <folder>/prefsdb.dat cannot be opened. Until it "
     "can, what you do here is not saved.;"},
    {"GameSavesFail",
     [](const std::string& folder, sqlite3*& other) {
         ASSERT_EQ(sqlite3_open((folder + "/prefsdb.dat").c_str(), &other), SQLITE_OK);
     },
     [](sqlite3* other) {
         sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
         tGamestate::Instance().Set("seen", 1);
         EXPECT_FALSE(tGamestate::Instance().SaveGame());
         EXPECT_FALSE(tGamestate::Instance().SaveGame());
         sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
     },
     // The store names the cause: another copy holds the file.
     "#Saved games: #Another copy of the game is using your players and saved games. Until it is closed, what you "
     "do here may not be saved.;"},
    {"DamagedFileMovedAside",
     [](const std::string& folder, sqlite3*&) {
         std::ofstream junk(folder + "/prefsdb.dat", std::ios::binary);
         junk << std::string(4096, 'x');
     },
     nullptr,
     "#Saved games: #The players were in a damaged file, kept as <folder>/prefsdb.dat.damaged. The game starts "
     "with no players.;"},
    {"HighScoresFail", nullptr,
     [](sqlite3*) {
         // The file is there (a medal saved); each later save's temporary
         // file turns into a folder, which no rename puts in its place.
         GetGameHiscores()->AddMedal("saved", false, "");
         THiscoreStore::SetSaveHook([](const std::string& temp) {
             std::filesystem::remove(temp);
             std::filesystem::create_directory(temp);
         });
         GetGameHiscores()->AddMedal("first", false, "");
         GetGameHiscores()->AddMedal("second", false, "");
         THiscoreStore::SetSaveHook(nullptr);
     },
     "#High scores: #Your high scores and medals could not be saved in <folder>/hiscore.dat. Until it can be "
     "written, new ones are kept only while the game runs.;"},
};

void PrintTo(const NotKeptCase& c, std::ostream* out) { *out << c.name; }

class SavesNotKeptTest : public GameProgramFixture, public ::testing::WithParamInterface<NotKeptCase> {
protected:
    SavesNotKeptTest() : GameProgramFixture("heldtest") {}
    void SetUp() override
    {
        SetUpProgram(world);
        auto scripted = std::make_unique<ScriptedDisplay>(std::make_unique<TNullDisplay>(), 600);
        player = scripted.get();
        TFramework::Get().SetClock(player->clock);
        TFramework::Get().SetDisplay(std::move(scripted));
    }
    void TearDown() override
    {
        TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        THiscoreStore::SetSaveHook(nullptr);
        GameProgramFixture::TearDown();
    }

    PlainWorld world;
    ScriptedDisplay* player = nullptr;
};

TEST_P(SavesNotKeptTest, ThePlayerIsToldOnceInTheMessageDialog)
{
    const NotKeptCase& c = GetParam();
    WriteAsset("quest/shared.lua", "\n");
    WriteAsset("quest/scenelist.lua", "scenelist = { 'room' }\n");
    WriteAsset("quest/room.lua", "scene_spec = { actorlist = { { name = 'tilly' } } }\n");
    WriteAsset("scripts/mainloop.lua", "return function() coroutine.yield() DoModal('scripts/game.lua') end\n");
    WriteAsset("scripts/game.lua", "MakeDialog { name = 'gametop',\n"
                                   "  TGame { name = 'game', x = 0, y = 0, w = 1024, h = 768 } }\n");
    WriteAsset("scripts/ok.lua", "rawset(_G, 'gTold', (rawget(_G, 'gTold') or '') .. gDialogTable.title .. ': ' ..\n"
                                 "  gDialogTable.body .. ';')\n"
                                 "MakeDialog { name = 'scripterror',\n"
                                 "  Button { name = 'ok', x = 100, y = 100, w = 100, h = 40, command = CloseWindow } }\n");
    const std::string folder = root + "/data/Corvane/heldtest";
    TR50::CreateFolderPath(folder.c_str());
    sqlite3* other = nullptr;
    if (c.before) c.before(folder, other);
    TPrefsDB::SetLockWaitMs(50);  // held all along: the wait only has to end

    auto top = [] {
        TWindowManager* windows = GetWindowManager();
        TWindow* modal = windows ? windows->GetTopModal() : nullptr;
        return std::string(modal ? modal->GetName().c_str() : "");
    };
    if (c.act)
        player->steps.push_back({"the game", [&] { return top() == "gametop"; }, [&](ScriptedDisplay&) {
                                     c.act(other);
                                 }});
    std::string told, afterOk;
    player->steps.push_back({"the message", [&] { return top() == "scripterror"; }, [&](ScriptedDisplay& d) {
                                 told = GlobalOf(GetGameLuaState(), "rawget(_G, 'gTold')");
                                 d.Click("ok");
                             }});
    player->steps.push_back({"closed", [&] { return top() != "scripterror"; }, [&](ScriptedDisplay&) {
                                 afterOk = top();
                             }});
    // A while longer: no second dialog comes.
    player->steps.push_back({"no more", [n = 0]() mutable { return ++n >= 30; }, [&](ScriptedDisplay& d) {
                                 if (top() == "scripterror") afterOk = "a second dialog";
                                 d.Close();
                             }});
    EXPECT_EQ(Run(), 0);
    if (other) {
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    EXPECT_FALSE(player->gaveUp);
    std::string expected = c.told;
    const size_t at = expected.find("<folder>");
    if (at != std::string::npos) expected.replace(at, 8, folder);
    EXPECT_EQ(told, expected) << Log();
    EXPECT_EQ(afterOk, "gametop");
    EXPECT_NE(Log().find("the player is told that this copy cannot save"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Causes, SavesNotKeptTest, ::testing::ValuesIn(kNotKeptCases),
                         [](const ::testing::TestParamInfo<NotKeptCase>& info) { return info.param.name; });

}  // namespace
