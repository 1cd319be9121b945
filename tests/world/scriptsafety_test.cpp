// Hostile metatables against every way the engine enters a script: a strict
// _G (unknown globals raise errors, new ones are refused) and actor or scene
// tables whose "__index" and "__newindex" raise errors for unknown members.
// Keys, clicks, item use, hovering, arrival, spawning, expiry, unloading,
// the cheat view, the error dialog's window script, particle scripts, asset
// lists, the values a wait yields, spawns and procedures that recurse
// through the engine, New Game's game window and a replaced "_ALERT" each
// run against them in this process: an error never leaves through the
// engine, an absent optional hook is no error, a script's own failure is
// shown (and logged), and the room goes on.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actorroom_fixture.h"
#include "core/anim/assetloader.h"
#include "core/anim/luaparticlesystem.h"
#include "core/anim/particlefunction.h"
#include "core/base/message.h"
#include "core/file/path.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/windowclassregistrar.h"
#include "game/world/actorenums.h"
#include "game/world/inventory.h"
#include "game/world/world.h"
#include "support/dcombowriter.h"
#include "support/logcapture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Unknown globals raise an error, new ones are refused (set last in a
// script: the script's own globals are made before).
constexpr const char* kStrictGlobals =
    "setmetatable(_G, { __index = function(t, k) error('no global ' .. tostring(k)) end,\n"
    "  __newindex = function(t, k) error('no new global ' .. tostring(k)) end })\n";

// Strict(t): unknown members of t raise an error, new ones are refused; its
// class methods are still found.
constexpr const char* kStrictMembers =
    "function Strict(t)\n"
    "  local mt = getmetatable(t)\n"
    "  local methods = mt and mt.__index\n"
    "  return setmetatable(t, { __index = function(_, k)\n"
    "      local m = type(methods) == 'table' and methods[k] or nil\n"
    "      if m == nil then error('no member ' .. tostring(k)) end\n"
    "      return m end,\n"
    "    __newindex = function(_, k) error('no new member ' .. tostring(k)) end })\n"
    "end\n";

// Rig for one table of cases over the main scene: SetUp registers two walk meshes, LoadHostileRoom
// builds a fresh room on them, and the other helpers act on that room or on the window script.
// WalkThere needs a room loaded first, since it follows the heroine pointer set there.
class ScriptSafetyTest : public ActorRoomFixture {
protected:
    void SetUp() override
    {
        ActorRoomFixture::SetUp();
        // The names are the files that the room's ground = 'room' and halo = 'box' come from, so
        // they must be registered before a room is loaded.
        for (const auto& [name, spec] : {std::pair<const char*, DcomboSpec>{"quest/room.dcombo", RectangleRoom(400, 300)},
                                         std::pair<const char*, DcomboSpec>{"quest/box.dcombo", ClickBox()}}) {
            meshes[name] = WriteDcombo(spec);
            // The registration gets a pointer into the vector held by meshes. Inserting further
            // entries into a std::map moves no existing one, so the first mesh's bytes stay where
            // they are while the second is added.
            RegisterMemoryFile(str(name), meshes[name].data(), meshes[name].size());
        }
        // The game state is a singleton shared by the process; it is reset here and in TearDown so
        // that an item in use does not pass from one test to another.
        tGamestate::Instance().Reset();
    }
    void TearDown() override
    {
        tGamestate::Instance().Reset();
        // Replaces each registration by a null pointer and size 0 while meshes still holds the
        // bytes, so no name outlives the buffer it was given.
        for (const auto& [name, bytes] : meshes) RegisterMemoryFile(str(name.c_str()), nullptr, 0);
        ActorRoomFixture::TearDown();
    }

    // The room: the heroine "tilly" following clicks, standing on the
    // "walkto" point (300, 170) of the crate at (300, 150), whose box zone
    // covers (270..330, 120..150): a click on the crate arrives at once. Once
    // it is loaded the case's own text runs in it (a strict _G last).
    // False (with the failure recorded) when the room or its heroine is
    // missing, so that a table of cases goes on to its next row.
    bool LoadHostileRoom(const std::string& extra)
    {
        // Cleared first, so that a failed load leaves a null pointer and not the actor of the
        // previous row's room.
        heroine = nullptr;
        // The room text starts with the definition of Strict, so extra can call it. "plain" has
        // neither ground nor strict tables; it is the room each row moves on to.
        AddRooms({{"hostile", std::string(kStrictMembers) +
                                  "scene_spec = { ground = 'room', actorlist = {\n"
                                  "  { name = 'tilly', position = { x = 300, y = 170 } },\n"
                                  "  { name = 'crate', position = { x = 300, y = 150 }, halo = 'box' } } }\n"},
                  {"plain", "scene_spec = { actorlist = { { name = 'p' } } }\n"}});
        if (!Main().LoadSceneSpec("hostile")) {
            // ADD_FAILURE and a return value take the place of ASSERT_*, which can be used only in
            // functions returning void.
            ADD_FAILURE() << "the room did not load";
            return false;
        }
        heroine = Main().FindActor("tilly");
        if (heroine == nullptr) {
            ADD_FAILURE() << "the room has no heroine";
            return false;
        }
        // Runs before extra, so this setup step still meets ordinary tables.
        RoomRun("scene.tilly:SetMode(MODE.FOLLOWCLICKS)");
        // Runs after the load because the texts refer to live actors such as scene.crate, and
        // hooks they define must exist before _G turns strict.
        RoomRun(extra);
        return true;
    }
    void UseItem(const char* key)
    {
        tGamestate& game = tGamestate::Instance();
        // The item is added to inventory 0 and then used by position, so it has to land in the
        // first place; the check below confirms that the key in use is this one. A fatal failure
        // there leaves only this helper, and the calling action goes on.
        game.GetInventory(0)->AddItem(key, tInventoryItem(), false);
        game.UseInventory(0, 0);
        ASSERT_EQ(game.GetInvUsage(), key);
    }
    // Walk frames until the heroine stands at her target (or a bound),
    // each with the arrival check that runs the arrival handlers.
    void WalkThere()
    {
        for (int i = 0; i < 2000 && !heroine->AtTarget(); ++i) {
            heroine->WalkStep(1.0f / 60.0f);
            heroine->CheckArrival();
        }
        EXPECT_TRUE(heroine->AtTarget());
        // Needed after the loop as well: she starts on (300, 170), the crate's walk-to point, so
        // after a click on the crate AtTarget() already holds, the loop makes no pass, and this
        // call is the one that runs the arrival handlers.
        heroine->CheckArrival();
    }
    // The text of a Lua expression in the room, stored and read raw (a
    // strict _G refuses new globals).
    std::string RawValue(const std::string& expression)
    {
        // tostring turns any result into text, so nil reads as "nil" and a comparison as "true" or
        // "false". The expression itself still runs under the strict tables, which is why callers
        // use rawget for members that may be absent.
        RoomRun("rawset(_G, 'gProbe', tostring(" + expression + "))");
        lua_State* R = Main().GetScriptStack().GetState();
        lua_pushstring(R, "gProbe");
        lua_rawget(R, LUA_GLOBALSINDEX);
        // The text is copied into a std::string before the pop, since Lua may free a string once
        // it has left the stack.
        const std::string text = lua_isstring(R, -1) ? lua_tostring(R, -1) : "";
        lua_pop(R, 1);
        return text;
    }

    // Opens the game's screen with the game window from the window script,
    // in the dialog coroutine that then waits in it, as New Game does.
    void OpenGameScreen()
    {
        // The world is set before the window script runs, because the TGame window is created by
        // that script.
        SetGameWorld(&world);
        // Makes the registered window classes known to the script, so that the name TGame in the
        // text below resolves.
        for (const WindowClassRegistrar* registrar : GetWindowClassRegistrars())
            script->RegisterWindowClass(str(registrar->GetTypeName()), registrar->GetCreateFunction());
        AddText("scripts/game.lua", "MakeDialog { name = 'gametop',\n"
                                    "  TGame { name = 'game', x = 0, y = 0, w = 1024, h = 768 } }\n");
        Run("return function() DoModal('scripts/game.lua') end");
    }
    // Closes every dialog over the screen (error dialogs of earlier cases
    // included).
    void CloseDialogs()
    {
        // The number of passes is fixed at the start: a stack of 3 gives 2 passes and leaves the
        // bottom entry, a stack of 0 or 1 gives none. A dialog that refused to close could
        // therefore not keep the loop running.
        for (size_t left = manager->GetModalStack().size(); left > 1; --left) {
            manager->PostMessage(new TMessage(kCloseWindow, manager->GetTopModal()->GetName()));
            // Dispatching messages and destroying windows are separate steps, so each close gets
            // several rounds of both before the next pass reads the new top dialog.
            for (int i = 0; i < 4; ++i) {
                manager->DispatchMessages();
                manager->DestroyPendingWindows();
            }
        }
    }
    // Closes every dialog, lifts the window script's metatable and leaves
    // the world seam.
    void CloseGameScreen()
    {
        CloseDialogs();
        // lua_setmetatable takes the nil off the stack and removes the metatable of the globals,
        // so later rows can create globals in the window script again.
        lua_pushnil(L());
        lua_setmetatable(L(), LUA_GLOBALSINDEX);
        // Comes after the dialogs are closed, so the game window does not lose its world while it
        // still exists.
        SetGameWorld(nullptr);
    }

    std::map<std::string, std::vector<uint8_t>> meshes;
    // Owned by the room, not by the fixture: valid only while the hostile room is loaded, so a row
    // that loads "plain" must not use it afterwards.
    tGirl* heroine = nullptr;
    TWorld world;
};

// The smallest particle function that can be registered: it takes no notice of its inputs and
// pushes the point (0, 0). The width it reports and the number of floats it pushes must agree,
// here 2.
class Locus : public TParticleFunction {
public:
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return 2; }
    bool Evaluate(TParticleStack&, TParticleStackFrame& frame) override
    {
        const float v[2] = {0.0f, 0.0f};
        return frame.Push(v, 2);
    }
};

// Each row gets a fresh hostile room, one entry into the engine, and then checks of dialogs, log
// and state. The actions and checks are lambdas, so an ASSERT_* inside one ends that lambda and
// not the test.
TEST_F(ScriptSafetyTest, NoScriptErrorLeavesTheEngineAndTheGameGoesOn)
{
    const std::string strictActors = "Strict(scene.tilly) Strict(scene.crate)\n";
    const std::string strictAll = strictActors + kStrictGlobals;
    struct Case {
        const char* name;
        std::string room;                     // run in the room once it is loaded
        std::function<void()> action;         // the engine's entry
        // Dialogs are recorded as title, bar, text, so "on_key|" matches on the title alone, while
        // "StartProc|refused: ..." also pins the start of the message.
        const char* dialog;                   // a text the dialogs must hold; "" for none; "*" unchecked
        const char* log;                      // a text the log must hold; "" for none
        std::function<void()> check;          // what must hold afterwards (may be empty)
    };
    const Case cases[] = {
        {"a key without on_key", kStrictGlobals, [&] { EXPECT_FALSE(Main().OnKey('A')); }, "", "", {}},
        {"a failing on_key", "function on_key(k) error('key broke ' .. k) end\n" + std::string(kStrictGlobals),
         [&] { EXPECT_TRUE(Main().OnKey(5)); }, "on_key|", "key broke 5", {}},
        {"a click on a strict actor without on_click", strictAll,
         [&] { heroine->HandleClick(TPoint(300, 140)); }, "", "",
         [&] { EXPECT_EQ(heroine->GetTargetName(), "crate"); }},
        {"a failing on_click", "rawset(scene.crate, 'on_click', function() error('click broke') end)\n" + strictAll,
         [&] { heroine->HandleClick(TPoint(300, 140)); }, "on_click|", "click broke", {}},
        {"an item used on the ground without on_misuse_inv", strictAll,
         [&] {
             UseItem("lantern");
             // (50, 250) is on the 400 by 300 floor but outside the crate's box (270..330,
             // 120..150), so the item is used on bare ground. The missing hook must count as no
             // answer, and the lantern stays in use.
             heroine->HandleClick(TPoint(50, 250));
         },
         "", "", [&] { EXPECT_EQ(tGamestate::Instance().GetInvUsage(), "lantern"); }},
        {"hovering a strict actor without label or point_at_fn", strictAll,
         [&] { Main().UpdateHover(TPoint(300, 140)); }, "", "no member point_at_name",
         [&] { EXPECT_EQ(Main().GetHoverActor(), Main().FindActor("crate")); }},
        {"a failing point_at_fn", "rawset(scene.crate, 'point_at_fn', function() error('pointing broke') end)\n" +
                                       strictAll,
         [&] { Main().UpdateHover(TPoint(300, 140)); }, "point_at_fn|", "pointing broke", {}},
        {"arriving at a strict actor without on_arrive", strictAll,
         [&] {
             heroine->SetWalkSpeed(5.0f);
             heroine->HandleClick(TPoint(300, 140));
             WalkThere();
         },
         "", "", {}},
        {"arriving with an item and no on_use_inv anywhere", strictAll,
         [&] {
             // The item must be in use before the click, so that arrival looks for on_use_inv on
             // the crate and then in the room. Both lookups meet a strict table.
             UseItem("lantern");
             heroine->SetWalkSpeed(5.0f);
             heroine->HandleClick(TPoint(300, 140));
             WalkThere();
         },
         "", "", [&] { EXPECT_EQ(tGamestate::Instance().GetInvUsage(), "lantern"); }},
        {"a spawn table failing after its actor was published", strictAll,
         [&] {
             // The spawn table answers nil for other absent keys and raises only for on_click, so
             // the spawn gets part of the way before it fails.
             RoomRun("scene:Spawn(setmetatable({ name = 'z' }, { __index = function(t, k)\n"
                     "  if k == 'on_click' then error('spawn broke') end end }))");
         },
         "spawn broke", "spawn broke",
         [&] {
             // A failed spawn has to be undone on both sides: the entry in the Lua scene table and
             // the engine's own actor.
             EXPECT_EQ(RawValue("rawget(scene, 'z') == nil"), "true");
             EXPECT_EQ(Main().FindActor("z"), nullptr);
         }},
        {"a failing spawn of a name in use", strictAll,
         [&] {
             // Keeps the first crate's table under a raw global, so that the check can tell by
             // identity that scene.crate is still that table and not the half-made one.
             RoomRun("rawset(_G, 'gCrate', rawget(scene, 'crate'))\n"
                     "scene:Spawn(setmetatable({ name = 'crate' }, { __index = function(t, k)\n"
                     "  if k == 'on_arrive' then error('spawn broke') end end }))");
         },
         "spawn broke", "",
         [&] { EXPECT_EQ(RawValue("rawequal(rawget(scene, 'crate'), gCrate)"), "true"); }},
        {"an expiry under a strict scene table", "Strict(scene)\n" + strictAll,
         [&] {
             RoomRun("scene.crate:Expire()");
             Step();
         },
         "", "",
         [&] {
             // rawget is needed: with the entry gone, a plain scene.crate would reach the strict
             // __index and raise "no member crate".
             EXPECT_EQ(RawValue("rawget(scene, 'crate') == nil"), "true");
             EXPECT_EQ(Main().FindActor("crate"), nullptr);
         }},
        {"the cheat view without cheat_table", strictAll, [&] { EXPECT_EQ(Main().BuildStateViewText(), ""); }, "",
         "", {}},
        {"unloading without all_goals_complete", strictAll, [&] { ASSERT_TRUE(Main().LoadSceneSpec("plain")); }, "",
         "", {}},
        {"a failing all_goals_complete", "function all_goals_complete() error('goals broke') end\n" + strictAll,
         [&] { ASSERT_TRUE(Main().LoadSceneSpec("plain")); }, "all_goals_complete|", "", {}},
        {"a script error shown through a window script with strict globals",
         "function on_key(k) error('key broke ' .. k) end\n" + std::string(kStrictGlobals),
         [&] {
             // gDialogs is created before _G turns strict because the loop has just set it to nil;
             // reading or assigning an absent global would raise inside the window script.
             Run(std::string("gDialogs = ''\n") + kStrictGlobals);
             EXPECT_TRUE(Main().OnKey(5));
             // The window script lives on after this row, so its metatable is lifted here;
             // otherwise later rows could not set new globals in it.
             Run("setmetatable(_G, nil)");
         },
         "*", "key broke 5", {}},
        {"a particle script without Update", "",
         [&] {
             TLuaParticleSystem system;
             Locus locus;
             ASSERT_TRUE(system.Init((std::string("SetNumParticles(4)\n") + kStrictGlobals).c_str()));
             // Registered after Init, at a time when the script's _G already refuses new names.
             system.RegisterFunction("dLocus", &locus);
             system.Update(16);
             system.Update(16);
             EXPECT_EQ(system.GetParticleCount(), 0);
         },
         "", "", {}},
        {"a particle script with Update", "",
         [&] {
             TLuaParticleSystem system;
             ASSERT_TRUE(system.Init(
                 (std::string("SetNumParticles(4)\nfunction Update(s) CreateParticles(1) end\n") + kStrictGlobals)
                     .c_str()));
             system.Update(16);
             system.Update(16);
             // Each of the two updates creates one particle, and SetNumParticles(4) leaves room
             // for both.
             EXPECT_EQ(system.GetParticleCount(), 2);
         },
         "", "", {}},
        {"a strict table yielded as the other actor of ON_OTHER_WALKTO",
         strictAll + "local proxy = setmetatable({}, { __index = function(t, k) error('no ' .. k) end })\n"
                     "scene.crate:StartProc(function(me) coroutine.yield(RESUME.NOW)\n"
                     "  coroutine.yield(RESUME.ON_OTHER_WALKTO, proxy) end)\n",
         [&] { Step(3); }, "RESUME.ON_OTHER_WALKTO|the other actor's name could not be read", "no name",
         [&] { EXPECT_FALSE(Main().FindActor("crate")->IsThreadDone()); }},
        {"a strict table yielded as the other actor of ON_OTHER_ANIM",
         strictAll + "local proxy = setmetatable({}, { __index = function(t, k) error('no ' .. k) end })\n"
                     "scene.crate:StartProc(function(me) coroutine.yield(RESUME.NOW)\n"
                     "  coroutine.yield(RESUME.ON_OTHER_ANIM, proxy) end)\n",
         [&] { Step(3); }, "RESUME.ON_OTHER_ANIM|the other actor's name could not be read", "no name", {}},
        {"a table yielded as the other actor names it through its __index", strictAll,
         [&] {
             // The proxy has no fields of its own and answers 'tilly' for whatever key is read, so
             // the name arrives only through __index. Tilly is not walking, so the wait ends, and
             // gWaited, set after the yield, shows that the coroutine was resumed.
             RoomRun("local proxy = setmetatable({}, { __index = function(t, k) return 'tilly' end })\n"
                     "scene.crate:StartProc(function(me) coroutine.yield(RESUME.NOW)\n"
                     "  coroutine.yield(RESUME.ON_OTHER_WALKTO, proxy) rawset(_G, 'gWaited', true) end)\n");
             Step(3);
         },
         "", "", [&] { EXPECT_EQ(RawValue("rawget(_G, 'gWaited')"), "true"); }},
        {"actor commands that spawn the next actor without end", strictAll,
         [&] {
             // Each actor's command spawns the next one while its own spawn is still running, so
             // every actor adds a level of nesting. The function is local because the strict _G
             // would refuse a new global.
             RoomRun("local function nextone(n)\n"
                     "  scene:Spawn({ name = 'q' .. n, command = function(me) nextone(n + 1) end }) end\n"
                     "nextone(1)");
         },
         "Spawn|refused: scripts started by the engine nest more than", "Spawn: refused",
         [&] {
             // The bound is exact: the actor numbered kMaxScriptReentry exists and the next one
             // was refused.
             EXPECT_NE(Main().FindActor(str(("q" + std::to_string(kMaxScriptReentry)).c_str())), nullptr);
             EXPECT_EQ(Main().FindActor(str(("q" + std::to_string(kMaxScriptReentry + 1)).c_str())), nullptr);
             // The count must be back at 0 after a refusal, or later rows would start with fewer
             // levels left.
             EXPECT_EQ(tScriptReentry::Depth(), 0);
         }},
        {"spawn tables whose __index spawns another without end", strictAll,
         [&] {
             // Here the recursion starts while a spawn table is still being read: the lookup of
             // 'depth' in r1 spawns r2, whose lookup spawns r3, and so on. The refusal at the
             // bottom must leave the outer spawns standing.
             RoomRun("local function spawnee(n)\n"
                     "  return setmetatable({ name = 'r' .. n }, { __index = function(t, k)\n"
                     "    if k == 'depth' then scene:Spawn(spawnee(n + 1)) end end }) end\n"
                     "scene:Spawn(spawnee(1))");
         },
         "Spawn|refused: scripts started by the engine nest more than", "Spawn: refused",
         [&] {
             EXPECT_NE(Main().FindActor(str(("r" + std::to_string(kMaxScriptReentry)).c_str())), nullptr);
             EXPECT_EQ(Main().FindActor(str(("r" + std::to_string(kMaxScriptReentry + 1)).c_str())), nullptr);
             EXPECT_EQ(tScriptReentry::Depth(), 0);
         }},
        {"procedures that start the next procedure without end", strictAll,
         [&] {
             // Each procedure starts its successor on the same actor from inside itself. The full
             // collection gives Lua the chance to free any coroutine that is still running but no
             // longer referenced.
             RoomRun("local function again(me) collectgarbage() me:StartProc(again) end\n"
                     "scene.crate:StartProc(again)");
         },
         "StartProc|refused: scripts started by the engine nest more than", "StartProc: refused",
         [&] { EXPECT_EQ(tScriptReentry::Depth(), 0); }},
        {"a spawn under a strict scene table", "Strict(scene)\n" + strictAll,
         [&] { RoomRun("scene:Spawn({ name = 'z', command = function(me) rawset(_G, 'gRan', me.name) end })"); },
         "", "",
         [&] {
             // 'z' is a new key in a strict scene table, so an ordinary assignment would raise "no
             // new member z". The checks look at the engine's actor, its table in the scene, and
             // the command having run.
             EXPECT_NE(Main().FindActor("z"), nullptr);
             EXPECT_EQ(RawValue("rawget(rawget(scene, 'z'), 'name')"), "z");
             EXPECT_EQ(RawValue("rawget(_G, 'gRan')"), "z");
         }},
        {"a spawn under a class __newindex that raises", strictAll,
         [&] {
             // Sets the trap on the class table: adding a field to an actor's table through the
             // class's __newindex now raises. The hook is written with rawset so that no
             // metamethod runs while it is set.
             RoomRun("rawset(rawget(vtable, 'tGirl'), '__newindex', function(t, k) error('class refuses ' .. k) end)\n"
                     "scene:Spawn({ name = 'z', on_click = function() end,\n"
                     "  command = function(me) rawset(_G, 'gRan', me.name) end })");
         },
         "", "",
         [&] {
             tGirl* z = Main().FindActor("z");
             ASSERT_NE(z, nullptr);
             EXPECT_EQ(RawValue("rawget(_G, 'gRan')"), "z");
             // These fields are read raw, so their types show that the coroutine, the spawn table
             // and the handler were stored in the actor's own table.
             EXPECT_EQ(RawValue("type(rawget(scene.z, 'thread')) .. ' ' .. type(rawget(scene.z, 'actorspec')) .. ' ' "
                                ".. type(rawget(scene.z, 'on_click'))"),
                       "thread table function");
         }},
        {"New Game under a window script that refuses the global scene", "",
         [&] {
             // Error dialogs of earlier rows may still be open, and the check below expects
             // "gametop" to be the top dialog.
             CloseDialogs();
             // Only the name 'scene' is refused; other new globals pass through rawset. The error
             // value is a table, so whoever reports it cannot count on a string.
             Run("setmetatable(_G, { __newindex = function(t, k, v)\n"
                 "  if k == 'scene' then error({}) end rawset(t, k, v) end })");
             OpenGameScreen();
         },
         "", "",
         [&] {
             TGame* game = GetGameInstance();
             ASSERT_NE(game, nullptr);
             EXPECT_EQ(std::string(manager->GetTopModal()->GetName().c_str()), "gametop");
             EXPECT_EQ(manager->GetFocus(), game);
             // The globals are read raw, past the metatable: the scene table must be there
             // although an ordinary assignment of it raises.
             lua_pushliteral(L(), "scene");
             lua_rawget(L(), LUA_GLOBALSINDEX);
             EXPECT_TRUE(lua_istable(L(), -1));
             lua_pop(L(), 1);
             // Closes the window and lifts the metatable before the loop goes on, since the steps
             // after this row use the window script and the main scene again.
             CloseGameScreen();
             EXPECT_EQ(GetGameInstance(), nullptr);
         }},
        {"a failing _ALERT in an asset list", "",
         [&] {
             // Two failures in one: the list entry raises a table instead of a string, and the
             // _ALERT that would report it raises as well. Run must still return false, and the
             // log must still get a text for the table.
             AddText("lists/alerting.lua", "_ALERT = function() error('alert broke') end\n"
                                           "menu = { function() error({}) end }\n");
             TAssetLoader loader;
             EXPECT_FALSE(loader.Run("lists/alerting.lua", "menu"));
         },
         "", "Lua error: (a table value)", {}},
        {"a failing _ALERT and a script file that does not compile", "",
         [&] {
             AddText("lists/broken.lua", "menu = {\n");
             // _ALERT belongs to the window script that the rows share, so the original is kept in
             // a global and put back after the call.
             Run("gKeptAlert = _ALERT; _ALERT = function() error('alert broke') end");
             EXPECT_FALSE(script->RunScript("lists/broken.lua"));
             Run("_ALERT = gKeptAlert");
         },
         "", "broken.lua", {}},
        {"a missing _ALERT and a script file that does not compile", "",
         [&] {
             AddText("lists/broken.lua", "menu = {\n");
             Run("gKeptAlert = _ALERT; _ALERT = nil");
             EXPECT_FALSE(script->RunScript("lists/broken.lua"));
             Run("_ALERT = gKeptAlert");
         },
         "", "broken.lua", {}},
        {"a silent _ALERT and a table error in a particle Update", "",
         [&] {
             TLuaParticleSystem system;
             // This _ALERT handles the error without showing anything, so the logged text has to
             // come from the engine.
             ASSERT_TRUE(system.Init("SetNumParticles(4)\n_ALERT = function(e) return e end\n"
                                     "function Update(s) error({}) end\n"));
             system.Update(16);
         },
         "", "(a table value)", {}},
        {"an asset list of a misspelt name", "",
         [&] {
             AddText("lists/strict.lua", std::string("menu = {}\n") + kStrictGlobals);
             TAssetLoader loader;
             EXPECT_FALSE(loader.Run("lists/strict.lua", "mneu"));
             // The same file under its right name succeeds, even with an empty list, so the
             // failure above is due to the name alone.
             EXPECT_TRUE(loader.Run("lists/strict.lua", "menu"));
         },
         "", "no global mneu", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the room loads, so text logged by an earlier row
        // cannot satisfy this one, while messages from loading count.
        LogCapture log;
        if (!LoadHostileRoom(c.room)) {
            // The reset further down is skipped by continue, so it is done here.
            tGamestate::Instance().Reset();
            continue;
        }
        // Cleared after the load and just before the action, so that only dialogs raised by the
        // action are compared.
        Run("gDialogs = nil");
        c.action();
        if (std::string(c.dialog) == "*") {
        } else if (*c.dialog) {
            EXPECT_NE(Dialogs().find(c.dialog), std::string::npos) << Dialogs();
        } else {
            // An empty dialog text demands that nothing was shown, whereas an empty log text below
            // leaves the log unchecked.
            EXPECT_EQ(Dialogs(), "");
        }
        if (*c.log) {
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        }
        // Runs after the dialogs are compared, so scripts run by the check cannot affect that
        // comparison. An empty std::function tests false; calling one would throw.
        if (c.check) c.check();
        // The game goes on: the next room loads and takes keys.
        tGamestate::Instance().Reset();
        // Leaving the hostile room is itself part of each row, since it unloads under that room's
        // strict tables.
        if (!Main().LoadSceneSpec("plain")) {
            ADD_FAILURE() << "the next room did not load";
            continue;
        }
        // Defining on_key and assigning gKey both create new globals, so this also shows that the
        // strict _G did not carry over into the next room.
        RoomRun("function on_key(k) gKey = k end");
        EXPECT_TRUE(Main().OnKey(7));
        EXPECT_EQ(RoomValue("gKey"), "7");
        EXPECT_NE(Main().FindActor("p"), nullptr);
        // An empty Lua stack shows that neither the successful nor the failing entries left a
        // value behind on it.
        EXPECT_EQ(lua_gettop(Main().GetScriptStack().GetState()), 0);
    }
}

}  // namespace
