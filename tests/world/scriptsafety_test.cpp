// Hostile metatables against every way the engine enters a script: a strict
// _G (unknown globals raise errors, new ones are refused) and actor or scene
// tables whose "__index" and "__newindex" raise errors for unknown members.
// Keys, clicks, item use, hovering, arrival, spawning, expiry, unloading,
// the cheat view, the error dialog's window script, particle scripts and
// asset lists each run against them in this process: an error never leaves
// through the engine, an absent optional hook is no error, a script's own
// failure is shown, and the room goes on.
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
#include "core/file/path.h"
#include "game/world/actorenums.h"
#include "game/world/inventory.h"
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

class ScriptSafetyTest : public ActorRoomFixture {
protected:
    void SetUp() override
    {
        ActorRoomFixture::SetUp();
        for (const auto& [name, spec] : {std::pair<const char*, DcomboSpec>{"quest/room.dcombo", RectangleRoom(400, 300)},
                                         std::pair<const char*, DcomboSpec>{"quest/box.dcombo", ClickBox()}}) {
            meshes[name] = WriteDcombo(spec);
            RegisterMemoryFile(str(name), meshes[name].data(), meshes[name].size());
        }
        tGamestate::Instance().Reset();
    }
    void TearDown() override
    {
        tGamestate::Instance().Reset();
        for (const auto& [name, bytes] : meshes) RegisterMemoryFile(str(name.c_str()), nullptr, 0);
        ActorRoomFixture::TearDown();
    }

    // The room: the heroine "tilly" following clicks, standing on the
    // "walkto" point (300, 170) of the crate at (300, 150), whose box zone
    // covers (270..330, 120..150): a click on the crate arrives at once. Once
    // it is loaded the case's own text runs in it (a strict _G last).
    void LoadHostileRoom(const std::string& extra)
    {
        heroine = nullptr;
        AddRooms({{"hostile", std::string(kStrictMembers) +
                                  "scene_spec = { ground = 'room', actorlist = {\n"
                                  "  { name = 'tilly', position = { x = 300, y = 170 } },\n"
                                  "  { name = 'crate', position = { x = 300, y = 150 }, halo = 'box' } } }\n"},
                  {"plain", "scene_spec = { actorlist = { { name = 'p' } } }\n"}});
        ASSERT_TRUE(Main().LoadSceneSpec("hostile"));
        heroine = Main().FindActor("tilly");
        ASSERT_NE(heroine, nullptr);
        RoomRun("scene.tilly:SetMode(MODE.FOLLOWCLICKS)");
        RoomRun(extra);
    }
    void UseItem(const char* key)
    {
        tGamestate& game = tGamestate::Instance();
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
        heroine->CheckArrival();
    }
    // The text of a Lua expression in the room, stored and read raw (a
    // strict _G refuses new globals).
    std::string RawValue(const std::string& expression)
    {
        RoomRun("rawset(_G, 'gProbe', tostring(" + expression + "))");
        lua_State* R = Main().GetScriptStack().GetState();
        lua_pushstring(R, "gProbe");
        lua_rawget(R, LUA_GLOBALSINDEX);
        const std::string text = lua_isstring(R, -1) ? lua_tostring(R, -1) : "";
        lua_pop(R, 1);
        return text;
    }

    std::map<std::string, std::vector<uint8_t>> meshes;
    tGirl* heroine = nullptr;
};

class Locus : public TParticleFunction {
public:
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return 2; }
    bool Evaluate(TParticleStack&, TParticleStackFrame& frame) override
    {
        const float v[2] = {0.0f, 0.0f};
        return frame.Push(v, 2);
    }
};

TEST_F(ScriptSafetyTest, NoScriptErrorLeavesTheEngineAndTheGameGoesOn)
{
    const std::string strictActors = "Strict(scene.tilly) Strict(scene.crate)\n";
    const std::string strictAll = strictActors + kStrictGlobals;
    struct Case {
        const char* name;
        std::string room;                     // run in the room once it is loaded
        std::function<void()> action;         // the engine's entry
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
             UseItem("lantern");
             heroine->SetWalkSpeed(5.0f);
             heroine->HandleClick(TPoint(300, 140));
             WalkThere();
         },
         "", "", [&] { EXPECT_EQ(tGamestate::Instance().GetInvUsage(), "lantern"); }},
        {"a spawn table failing after its actor was published", strictAll,
         [&] {
             RoomRun("scene:Spawn(setmetatable({ name = 'z' }, { __index = function(t, k)\n"
                     "  if k == 'on_click' then error('spawn broke') end end }))");
         },
         "spawn broke", "spawn broke",
         [&] {
             EXPECT_EQ(RawValue("rawget(scene, 'z') == nil"), "true");
             EXPECT_EQ(Main().FindActor("z"), nullptr);
         }},
        {"a failing spawn of a name in use", strictAll,
         [&] {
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
             Run(std::string("gDialogs = ''\n") + kStrictGlobals);
             EXPECT_TRUE(Main().OnKey(5));
             Run("setmetatable(_G, nil)");
         },
         "*", "key broke 5", {}},
        {"a particle script without Update", "",
         [&] {
             TLuaParticleSystem system;
             Locus locus;
             ASSERT_TRUE(system.Init((std::string("SetNumParticles(4)\n") + kStrictGlobals).c_str()));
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
             EXPECT_EQ(system.GetParticleCount(), 2);
         },
         "", "", {}},
        {"an asset list of a misspelt name", "",
         [&] {
             AddText("lists/strict.lua", std::string("menu = {}\n") + kStrictGlobals);
             TAssetLoader loader;
             EXPECT_FALSE(loader.Run("lists/strict.lua", "mneu"));
             EXPECT_TRUE(loader.Run("lists/strict.lua", "menu"));
         },
         "", "no global mneu", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        LoadHostileRoom(c.room);
        if (HasFatalFailure()) return;
        Run("gDialogs = nil");
        c.action();
        if (std::string(c.dialog) == "*") {
        } else if (*c.dialog) {
            EXPECT_NE(Dialogs().find(c.dialog), std::string::npos) << Dialogs();
        } else {
            EXPECT_EQ(Dialogs(), "");
        }
        if (*c.log) {
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        }
        if (c.check) c.check();
        // The game goes on: the next room loads and takes keys.
        tGamestate::Instance().Reset();
        ASSERT_TRUE(Main().LoadSceneSpec("plain"));
        RoomRun("function on_key(k) gKey = k end");
        EXPECT_TRUE(Main().OnKey(7));
        EXPECT_EQ(RoomValue("gKey"), "7");
        EXPECT_NE(Main().FindActor("p"), nullptr);
        EXPECT_EQ(lua_gettop(Main().GetScriptStack().GetState()), 0);
    }
}

}  // namespace
