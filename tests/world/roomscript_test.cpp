// What a room's scripts see: the method tables of the scene and actor
// classes in their registration order, the room's globals, calls through
// tables whose objects are gone, every method called with arguments of
// every type, spawning from the scene and from an actor, and StartProc
// with something that is not a function. Rooms are Lua text; updates are
// driven by hand.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "actorroom_fixture.h"
#include "core/render/renderer.h"
#include "game/framework/luaobject.h"
#include "game/framework/luastack.h"
#include "game/world/actorenums.h"
#include "support/buildpaths.h"
#include "support/contentfiles.h"
#include "tools/dcombowriter.h"
#include "tools/meshtext.h"
#include "world/room_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// The names a class's registration stores, in the order it stores them: the
// registration writes into a table whose __newindex records each new key.
std::vector<std::string> RegistrationOrder(const char* className)
{
    const LuaClassRecord* record = FindLuaClass(className);
    EXPECT_NE(record, nullptr) << className;
    if (!record) return {};
    LuaStack stack;
    stack.OpenNewState();
    lua_State* L = stack.GetState();
    luaL_openlibs(L);
    EXPECT_EQ(luaL_dostring(L, "gOrder = {}\n"
                               "return setmetatable({}, { __newindex = function(t, k, v)\n"
                               "  gOrder[#gOrder + 1] = k; rawset(t, k, v) end })"),
              0);
    record->registerMethods(stack);
    lua_settop(L, 0);
    std::vector<std::string> names;
    lua_getfield(L, LUA_GLOBALSINDEX, "gOrder");
    for (int i = 1; i <= int(lua_objlen(L, -1)); ++i) {
        lua_rawgeti(L, -1, i);
        names.emplace_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return names;
}

// The methods the scripting reference (docs/scripting.md, which
// tools/scriptref.py makes from the binding tables) lists for a table, in
// its order: the names of its rows "| `<table>:<name>` |".
std::vector<std::string> ReferenceMethods(const std::string& table)
{
    const std::string text = ReadText(std::string(TR50Test::kSourceDir) + "/docs/scripting.md");
    EXPECT_FALSE(text.empty()) << "docs/scripting.md";
    std::vector<std::string> names;
    const std::string row = "| `" + table + ":";
    for (size_t at = text.find(row); at != std::string::npos; at = text.find(row, at + 1)) {
        const size_t begin = at + row.size(), end = text.find('`', begin);
        if (end != std::string::npos) names.push_back(text.substr(begin, end - begin));
    }
    return names;
}

// Every method of the scene and of the actor class, as the classes register
// them (a binding added to a table is called by every test below).
const std::vector<std::string>& SceneMethods()
{
    static const std::vector<std::string> names = RegistrationOrder("tScene");
    return names;
}
const std::vector<std::string>& ActorMethods()
{
    static const std::vector<std::string> names = RegistrationOrder("tGirl");
    return names;
}

// A Lua array literal of the names.
std::string LuaNameList(const std::vector<std::string>& names)
{
    std::string list = "{";
    for (const std::string& name : names) list += "'" + name + "',";
    return list + "}";
}

class RoomScriptTest : public ActorRoomFixture {
protected:
    // A room with the actors "a" (waiting for a signal, then noting "woke")
    // and "b".
    void LoadRoom()
    {
        AddRooms({{"room", "scene_spec = { actorlist = {\n"
                           "  { name = 'a', command = function(self) note('a');\n"
                           "      coroutine.yield(RESUME.ON_SIGNAL); note('woke') end },\n"
                           "  { name = 'b' } } }\n"}});
        ASSERT_TRUE(Main().LoadSceneSpec("room"));
    }
};

// The reference lists exactly what a room script finds in each table, in
// the order the classes register them: every class of the reference.
TEST(RoomScriptTables, TheClassesRegisterTheMethodsOfTheReferenceInItsOrder)
{
    struct Case {
        const char* className;
        const char* table;
    };
    const Case cases[] = {{"tScene", "scene"},     {"tGirl", "actor"},          {"tInventory", "bag"},
                          {"tGamestate", "game"},  {"tMesh", "mesh"},           {"tSFXManager", "sfx"},
                          {"tBox2dScene", "physics"}, {"tBox2dBody", "body"},   {"tBox2dJoint", "joint"}};
    // Every class section of the reference ("## <table> (<n> methods)") has
    // its case.
    size_t sections = 0;
    const std::string text = ReadText(std::string(TR50Test::kSourceDir) + "/docs/scripting.md");
    for (size_t at = text.find("\n## "); at != std::string::npos; at = text.find("\n## ", at + 1)) {
        const std::string heading = text.substr(at, text.find('\n', at + 1) - at);
        if (heading.find(" method") != std::string::npos) ++sections;
    }
    EXPECT_EQ(sections, std::size(cases)) << "a class of the reference has no case here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const std::vector<std::string> listed = ReferenceMethods(c.table);
        EXPECT_FALSE(listed.empty());
        EXPECT_EQ(RegistrationOrder(c.className), listed);
    }
}

TEST_F(RoomScriptTest, EveryMethodIsAFunctionOfTheClassTables)
{
    LoadRoom();
    const std::string check =
        "(function(object, names) local missing = '' for _, n in ipairs(names) do\n"
        "  if type(object[n]) ~= 'function' then missing = missing .. n .. ' ' end end return missing end)";
    EXPECT_EQ(RoomValue(check + "(scene, " + LuaNameList(SceneMethods()) + ")"), "");
    EXPECT_EQ(RoomValue(check + "(scene.a, " + LuaNameList(ActorMethods()) + ")"), "");
}

TEST_F(RoomScriptTest, TheRoomGlobals)
{
    LoadRoom();
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"RESUME.ON_SIGNAL", "6"},
        {"DIR.N ~= nil and DEPTH ~= nil and MOTION ~= nil and AFLAG ~= nil", "true"},
        {"MODE.DIALOG", "4"},
        {"BAG.BAG_INV", "0"},
        {"RESPONSE ~= nil and QZKEY ~= nil and CLAMP.CLAMP_SCREEN", "1"},
        {"VALIGN ~= nil and HALIGN ~= nil and BLENDMODE ~= nil and BUBBLE.BUBBLE_SHOW", "1"},
        {"kHAlignLeft .. kHAlignRight .. kHAlignCenter", "021"},
        {"kVAlignTop .. kVAlignBottom .. kVAlignCenter", "084"},
        {"type(game) .. type(game.this) .. type(BAG_INV) .. type(BAG_INV.this)",
         "tableuserdatatableuserdata"},
        {"type(GenerateBox2d) .. type(DumpBox2d) .. type(SetPixelMeterFactor)", "functionfunctionfunction"},
        {"rawequal(sfx, tSFXManager) and type(sfx.this)", "userdata"},
        {"scene.this ~= nil and getmetatable(scene) ~= nil", "true"},
        {"type(math.floor) .. type(io) .. type(os)", "functionnilnil"},
        {"(function() local c = Color8888(255, 128, 0, 255)\n"
         "  return string.format('%g %.5f %g %g', c.r, c.g, c.b, c.a) end)()",
         "1 0.50196 0 1"},
        {"IsCheatMode()", "false"},
        {"FileExists('quest/room.lua') and not FileExists('quest/nothere.lua')", "true"},
        {"(function() local v = fRandBetween(2, 3) return v >= 2 and v <= 3 end)()", "true"},
        {"RandomBelow(1) .. RandomBelow(0)", "00"},
        {"IsMouseGone() == false and IsMouseDown() == false", "true"},
    };
    for (const Case& c : cases) EXPECT_EQ(RoomValue(c.expression), c.value) << c.expression;

    const char* const functions[] = {
        "GlobalLuaError", "IsHUDEnabled", "SetHUDEnable", "SetHUDOffset", "GetHUDOffset",
        "SetDefaultInventoryWindowText", "MET_BeginScene", "MET_BeginMinigame", "MET_EndScene", "MET_Count",
        "MET_GoalExit", "MET_ScreenOrder", "MET_BeginMainMenu", "MET_EndMainMenu", "MET_BeginHelp",
        "MET_EndHelp", "MET_BeginMap", "MET_EndMap", "MET_BuildingExit", "MET_MinigameRoundExit", "Factory"};
    for (const char* name : functions) EXPECT_EQ(RoomValue(std::string("type(") + name + ")"), "function") << name;
}

TEST_F(RoomScriptTest, FactoryAnswersForEveryWorldClass)
{
    LoadRoom();
    LuaStack& stack = Main().GetScriptStack();
    for (const char* name :
         {"tGamestate", "tGirl", "tInventory", "tMesh", "tScene", "tBox2dBody", "tBox2dJoint", "tBox2dScene"}) {
        SCOPED_TRACE(name);
        RoomRun(std::string("gMade = Factory('") + name + "')");
        EXPECT_EQ(RoomValue("getmetatable(gMade) == getmetatable(scene) and 'scene' or 'other'"),
                  std::string(name) == "tScene" ? "scene" : "other");
        stack.GetGlobalInLuaCall("gMade");
        auto* made = static_cast<baseObj*>(LuaToObject(stack, -1));
        stack.Pop(1);
        EXPECT_NE(made, nullptr);
        if (!made)
            continue;
        EXPECT_STREQ(made->GetClassRecord()->name, name);
        delete made;
        EXPECT_EQ(RoomValue("gMade.this"), "nil");
    }
}

TEST_F(RoomScriptTest, CallsThroughTablesWhoseObjectsAreGoneReturnNothing)
{
    LoadRoom();
    // A scene table whose scene was deleted, and the table of an actor that
    // expired and was removed.
    auto* gone = new tScene();
    gone->BindToLua(Main().GetScriptStack());
    gone->GetLuaTable()->Push(Main().GetScriptStack());
    Main().GetScriptStack().RawSetGlobal("gDeadScene");
    delete gone;
    RoomRun("gDeadActor = scene.b; scene.b:Expire()");
    Step();
    ASSERT_EQ(Main().FindActor("b"), nullptr);

    const std::string callAll =
        "(function(object, names) local out = '' for _, n in ipairs(names) do\n"
        "  if select('#', object[n](object, 1, 2, 3, 4)) ~= 0 then out = out .. n .. ' ' end end\n"
        "  return out end)";
    EXPECT_EQ(RoomValue(callAll + "(gDeadScene, " + LuaNameList(SceneMethods()) + ")"), "");
    EXPECT_EQ(RoomValue(callAll + "(gDeadActor, " + LuaNameList(ActorMethods()) + ")"), "");
    // A plain table without "this" through the class's own method.
    EXPECT_EQ(RoomValue("select('#', scene.SetMode({}, MODE.DIALOG))"), "0");
    EXPECT_EQ(Main().GetMode(), MODE_NONE);
    // Methods of no or one parameter and those reading the whole stack name
    // themselves in the report.
    for (const char* name : {"SetMode", "Spawn", "SetPointAtCursor", "StartProc"})
        EXPECT_NE(Dialogs().find(std::string("Missing base object in Lua function call|Called Function ") + name),
                  std::string::npos)
            << name;
}

TEST_F(RoomScriptTest, EveryMethodTakesArgumentsOfEveryTypeAndTheGameGoesOn)
{
    LoadRoom();
    // An actor table without an object.
    RoomRun("gDead = setmetatable({}, getmetatable(scene.b))");
    RoomRun(R"(
        gValues = { false, 0, -1, 7, 1e300, -1e300, 0/0, 1/0, 'x', '', {}, { x = 'a', y = {} }, true,
                    function() end, gDead, scene.b, coroutine.create(function() end) }
        gNil = {}
        function callEach(object, names)
          for _, n in ipairs(names) do
            object[n](object)
            -- A value of the wrong kind where a table or an object is needed
            -- raises a Lua error; the others are taken.
            for i = 1, #gValues do local v = gValues[i]; pcall(object[n], object, v, v, v, v, v) end
          end
        end)");
    RoomRun("callEach(scene, " + LuaNameList(SceneMethods()) + ")");
    RoomRun("callEach(scene.a, " + LuaNameList(ActorMethods()) + ")");
    Step(4);
    RoomRun("scene:AdjustBGVoxAlpha(1)");
    // The room still answers.
    EXPECT_EQ(RoomValue("type(scene:GetElapsedTimeSec())"), "number");
    RoomRun("scene:SetMode(MODE.DIALOG)");
    EXPECT_EQ(RoomValue("scene:GetMode()"), "4");
}

// A method runs only on a live object of its own class: one called with "."
// on another class's table, or through a kept copy of a table whose object
// was removed, is reported as missing its object and does nothing.
TEST_F(RoomScriptTest, MethodsOnAnotherClassesOrADeadObjectAreReportedAndDoNothing)
{
    LoadRoom();
    RoomRun("gKeep = setmetatable({this = scene.b.this}, getmetatable(scene.b)); scene.b:Expire()");
    Step();
    ASSERT_EQ(Main().FindActor("b"), nullptr);
    const char* calls[] = {
        "scene.a.SetTint(scene, {r = 1, g = 0, b = 0, a = 1})",
        "scene.a.JumpToXY(scene, {x = 5, y = 6})",
        "scene.a.SetScale(scene.mesh, 3)",
        "scene.SetMode(scene.a, MODE.DIALOG)",
        "scene.SetCameraPosition(scene.a, {x = 1, y = 2})",
        "gKeep:JumpToXY({x = 7, y = 8})",
        "gKeep:SetScale(2)",
        "gKeep:Spawn({name = 'c'})",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        Run("gDialogs = nil");
        RoomRun("gOut = select('#', " + std::string(call) + ")");
        EXPECT_EQ(RoomValue("gOut"), "0");
        EXPECT_NE(Dialogs().find("Missing base object in Lua function call"), std::string::npos);
    }
    EXPECT_EQ(Main().GetMode(), MODE_NONE);
    EXPECT_EQ(Main().FindActor("a")->GetPosition(), TVec2(0.0f, 0.0f));
    EXPECT_EQ(Main().FindActor("c"), nullptr);
}

// A value of the wrong kind where a method needs a table or an object is a
// Lua error naming the method and the argument; nothing is done. Nil or a
// left-out argument keeps working.
TEST_F(RoomScriptTest, WrongKindsWhereATableOrAnObjectIsNeededRaiseAnError)
{
    LoadRoom();
    RoomRun("scene.a:JumpToXY({x = 40, y = 50})");
    struct Case {
        const char* call;
        const char* message;  // null: no error
    };
    const Case cases[] = {
        {"scene.a:WalkToXY(103, 100)", "WalkToXY: argument 1 must be a table"},
        {"scene.a:JumpToXY('10,20')", "JumpToXY: argument 1 must be a table"},
        {"scene.a:SetTint(0.5)", "SetTint: argument 1 must be a table"},
        {"scene.a:FaceActor(3)", "FaceActor: argument 1 must be an object"},
        {"scene:SetCameraPosition(true)", "SetCameraPosition: argument 1 must be a table"},
        {"scene.a:FaceActor(nil)", nullptr},
        {"scene.a:FaceActor()", nullptr},
        {"scene.a:FaceActor(scene.b)", nullptr},
        {"scene.a:SetTint(nil)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        RoomRun(std::string("gOk, gErr = pcall(function() ") + c.call + " end)");
        if (c.message) {
            EXPECT_EQ(RoomValue("gOk"), "false");
            EXPECT_NE(RoomValue("gErr").find(c.message), std::string::npos) << RoomValue("gErr");
        } else {
            EXPECT_EQ(RoomValue("gOk"), "true") << RoomValue("gErr");
        }
    }
    // The heroine did not set off towards (0, 0).
    Step(4);
    EXPECT_EQ(Main().FindActor("a")->GetPosition(), TVec2(40.0f, 50.0f));
}

// LoadZone with a spec that names no zone leaves the actor without one.
TEST_F(RoomScriptTest, LoadZoneWithABadSpecLeavesNoZone)
{
    LoadRoom();
    const char* bad[] = {"@10,20", "@", "@1,2,3", "@a,b,c,d", "@1,2,3,99999999999", "nozonefile"};
    for (const char* spec : bad) {
        SCOPED_TRACE(spec);
        RoomRun("scene.a:LoadZone('@0,0,10,10')");
        EXPECT_EQ(RoomValue("scene.a:GetZone() ~= nil"), "true");
        RoomRun(std::string("scene.a:LoadZone('") + spec + "')");
        EXPECT_EQ(RoomValue("scene.a:GetZone() == nil"), "true");
        EXPECT_EQ(Main().FindActor("a")->GetZone(), nullptr);
    }
}

// A room script's error while the room is read (a strict _G, an erroring
// "__index" on scene_spec, on a spawn table or on its position) is reported
// as a script error; the room is refused, or loaded without the bad actor;
// the next room loads and deleting the scene leaves the closed state alone.
TEST_F(RoomScriptTest, ErrorsWhileARoomIsReadAreReportedAndTheGameGoesOn)
{
    const std::string strict = "setmetatable(_G, {__index = function(t, k) error('no global ' .. tostring(k)) end})\n";
    const std::string raising = "setmetatable({}, {__index = function(t, k) error('bad field ' .. tostring(k)) end})";
    struct Case {
        const char* name;
        std::string room;
        bool loads;
        const char* actors;  // the actors made, by name
        const char* dialog;  // a text the reports hold; null: no report while loading
    };
    const Case cases[] = {
        {"strict globals before scene_spec", strict + "scene_spec = { actorlist = { { name = 'a' } } }", true, "a",
         nullptr},
        {"strict globals without scene_spec", strict, false, "", "script execute|"},
        {"scene_spec raising", "scene_spec = " + raising, false, "", "bad field atlas"},
        {"spawn table raising",
         "scene_spec = { actorlist = { { name = 'a' }, setmetatable({ name = 'b', predicate = true },"
         " getmetatable(" + raising + ")) } }",
         true, "a", "bad field depth"},
        {"position raising", "scene_spec = { actorlist = { { name = 'a', position = " + raising + " }, { name = 'b' } } }",
         true, "b", "bad field x"},
        {"error object that is no text", "scene_spec = setmetatable({}, {__index = function() error({}) end})", false,
         "", "script execute|"},
        {"gfx raising", "scene_spec = { actorlist = { { name = 'a', gfx = " + raising + " } } }", true, "",
         "bad field anim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddRooms({{"bad", c.room}, {"good", "scene_spec = { actorlist = { { name = 'g' } } }"}});
        Run("gDialogs = nil");
        EXPECT_EQ(Main().LoadSceneSpec("bad"), c.loads);
        if (c.dialog) {
            EXPECT_NE(Dialogs().find(c.dialog), std::string::npos) << Dialogs();
            EXPECT_NE(Dialogs().find("script execute|"), std::string::npos) << Dialogs();
        } else {
            EXPECT_EQ(Dialogs(), "");
        }
        std::string made;
        for (const auto& actor : Main().GetActors()) made += actor->GetName().c_str();
        EXPECT_EQ(made, c.actors);
        // The next room replaces it; then the scene is deleted and made anew.
        EXPECT_TRUE(Main().LoadSceneSpec("good"));
        EXPECT_NE(Main().FindActor("g"), nullptr);
        EXPECT_TRUE(Main().LoadSceneSpec("bad") || !c.loads);
        delete GetMainSceneSlot();
        GetMainSceneSlot() = new tScene();
    }
}

TEST_F(RoomScriptTest, SpawnPlacesTheNewActorAtTheOriginOrAtTheCallingActor)
{
    LoadRoom();
    RoomRun("scene.a:JumpToXY({ x = 120, y = 45 })");
    RoomRun("gFromScene = scene:Spawn({ name = 's' }); gFromActor = scene.a:Spawn({ name = 't' })");
    ASSERT_NE(Main().FindActor("s"), nullptr);
    ASSERT_NE(Main().FindActor("t"), nullptr);
    EXPECT_EQ(Main().FindActor("s")->GetPosition(), TVec2(0.0f, 0.0f));
    EXPECT_EQ(Main().FindActor("t")->GetPosition(), TVec2(120.0f, 45.0f));
    EXPECT_EQ(RoomValue("rawequal(gFromScene, scene.s) and rawequal(gFromActor, scene.t)"), "true");
    for (const char* call : {"scene:Spawn('x')", "scene:Spawn()", "scene.a:Spawn(3)", "scene.a:Spawn()"})
        EXPECT_EQ(RoomValue(std::string("select('#', ") + call + ") .. tostring(" + call + ")"), "1nil") << call;
}

TEST_F(RoomScriptTest, StartProcWithoutAFunctionLastKeepsTheCurrentWait)
{
    LoadRoom();
    tGirl& a = *Main().FindActor("a");
    const int wait = a.GetWaitMask();
    ASSERT_NE(wait, 0);
    EXPECT_EQ(RoomValue("select('#', scene.a:StartProc('notafunction'))"), "0");
    RoomRun("scene.a:StartProc(function() note('other') end, 'notafunction')");
    RoomRun("scene.a:StartProc()");
    EXPECT_EQ(a.GetWaitMask(), wait);
    EXPECT_EQ(Log(), "a;");
    a.Signal();
    Step();
    EXPECT_EQ(Log(), "a;woke;");
    // A function last starts it, whatever comes before.
    RoomRun("scene.a:StartProc('x', function(self) note(self.name) end)");
    EXPECT_EQ(Log(), "a;woke;a;");
}

TEST_F(RoomScriptTest, SmallSceneMethods)
{
    LoadRoom();
    EXPECT_FLOAT_EQ(GetBGVoxAlpha(), 1.0f);
    RoomRun("scene:AdjustBGVoxAlpha(0.25)");
    EXPECT_FLOAT_EQ(GetBGVoxAlpha(), 0.25f);
    RoomRun("scene:AdjustBGVoxAlpha(1)");
    // No game window here: no strip, and DoInvAdd changes nothing.
    EXPECT_EQ(Main().GetIconStrip(0), nullptr);
    EXPECT_EQ(Main().GetIconStrip(77), nullptr);
    RoomRun("scene:DoInvAdd('key', BAG.BAG_INV)");
    EXPECT_EQ(RoomValue("scene:LoadAtlas('nothere.xml')"), "true");
    RoomRun("scene:ModifySaySpec({ linepadding = 9 }); scene.a:ModifySaySpec({ linepadding = 7 })");
    EXPECT_EQ(Main().GetDefaultSaySpec().linePadding, 9);
    EXPECT_EQ(Main().FindActor("a")->GetSaySpec().linePadding, 7);
    RoomRun("scene.a:SetSaySpec({})");
    EXPECT_EQ(Main().FindActor("a")->GetSaySpec().linePadding, 0);
    // Lookups called short of arguments give nothing or empty texts.
    EXPECT_EQ(RoomValue("select('#', scene:grabstring())"), "0");
    EXPECT_EQ(RoomValue("select('#', scene:grabformattedstring())"), "1");
    EXPECT_EQ(RoomValue("scene:grabspeechline() == nil"), "true");
}

TEST_F(RoomScriptTest, TextBoundsFromExtremeMarginsStayInRange)
{
    LoadRoom();
    struct Case {
        const char* call;
        TRect bounds;
    };
    const Case cases[] = {
        {"scene:SetTextBoundsLTRB(10, 20, 30, 40)", TRect(10, 20, 994, 728)},
        {"scene:SetTextBoundsLTRB(0, 0, -2147483648, 2147483647)", TRect(0, 0, INT32_MAX, 768 - INT32_MAX)},
        {"scene:SetTextBoundsXY(1e300, -1e300)", TRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)},
    };
    for (const Case& c : cases) {
        RoomRun(c.call);
        EXPECT_EQ(Main().GetTextBounds(), c.bounds) << c.call;
    }
}

TEST_F(RoomScriptTest, ASubScenesScriptSeesTheMainSceneWhileLoadingAndItselfLater)
{
    AddRooms({{"room", "scene_spec = {}\n"},
              {"mini", "gCopied = scene\nfunction gLater() return scene end\nscene_spec = {}\n"}});
    ASSERT_TRUE(Main().LoadSceneSpec("room"));
    RoomRun("scene:ChainToSubScene('mini')");
    Step();
    tScene* sub = GetSubSceneSlot();
    ASSERT_NE(sub, nullptr);
    lua_State* R = sub->GetScriptStack().GetState();
    const auto objectOf = [&](const char* expression) {
        const std::string chunk = std::string("gObject = (") + expression + ").this";
        EXPECT_EQ(luaL_dostring(R, chunk.c_str()), 0);
        lua_getfield(R, LUA_GLOBALSINDEX, "gObject");
        void* object = lua_touserdata(R, -1);
        lua_pop(R, 1);
        return object;
    };
    EXPECT_EQ(objectOf("gCopied"), static_cast<baseObj*>(&Main()));
    EXPECT_EQ(objectOf("gLater()"), static_cast<baseObj*>(sub));
    // The copied table reaches the main scene's methods.
    RoomRun("gCopied:SetMode(MODE.DIALOG)", sub);
    EXPECT_EQ(Main().GetMode(), MODE_DIALOG);
    EXPECT_EQ(sub->GetMode(), MODE_NONE);
}

TEST_F(RoomScriptTest, ActorQueriesDoNotChangeWhatTheyRead)
{
    LoadRoom();
    tGirl& a = *Main().FindActor("a");
    a.SetClickedFlag(true);
    EXPECT_EQ(RoomValue("tostring(scene.a:WasClicked()) .. tostring(scene.a:WasClicked())"), "truetrue");
    RoomRun("scene.a:SetPointAtCursor('hand')");
    EXPECT_EQ(a.GetPointAtCursor(), "hand");
    EXPECT_EQ(RoomValue("scene.a:TestFlag(0)"), "false");
}

// Rooms as an author writes them from docs/scripting.md and docs/meshes.md:
// pictures of known sizes, zone meshes from their text form, drawn through
// the renderer (a recording device the size of the screen) and clicked at
// screen positions.
class RoomScriptAsWritten : public RoomFixture {
protected:
    void SetUp() override
    {
        RoomFixture::SetUp();
        AddText("quest/shared.lua", "log = ''\nfunction note(text) log = log .. tostring(text) .. ';' end\n");
    }
    // A zone mesh "<name>.dcombo" from its text form, as makemesh writes it.
    void AddMesh(const std::string& name, const std::string& text)
    {
        TR50Tools::DcomboSpec spec;
        std::string error;
        ASSERT_TRUE(TR50Tools::ParseMeshText(text, spec, error)) << error;
        const std::vector<uint8_t> bytes = TR50Tools::WriteDcombo(spec);
        // Kept and listed by AddText, registered again whole (the bytes hold
        // zeros).
        AddText(name + ".dcombo", std::string(bytes.begin(), bytes.end()));
        const std::string& kept = *keptTexts[name + ".dcombo"];
        TR50::RegisterMemoryFile(TR50::str((name + ".dcombo").c_str()), kept.data(), kept.size());
    }
    // One frame of the game: the update, then the room drawn.
    void Frame(float seconds = 1.0f / 60.0f)
    {
        scene->Update(seconds);
        ASSERT_TRUE(TR50::TRenderer::Instance()->BeginDraw());
        ASSERT_TRUE(TR50::TRenderer::Instance()->Begin2d());
        scene->Draw();
        TR50::TRenderer::Instance()->End2d();
        TR50::TRenderer::Instance()->EndDraw();
    }
    std::string Log() { return RoomValue("log"); }
};

// A zone is measured from the top-left of the actor's picture, as its
// picture is drawn: a click anywhere on the drawn picture hits the actor and
// a click beside it does not, before the room is first drawn and after, with
// the camera scrolled or not; the walk-to point is one place throughout.
TEST_F(RoomScriptAsWritten, AZoneCoversTheActorsPictureFromTheFirstClick)
{
    RecordingScreen screen;
    AddImage("back.png", 2048, 768);
    AddImage("chest.png", 80, 60);
    // The picture's whole 80 by 60, and the point 30 pixels below its
    // bottom middle where the heroine stops.
    AddMesh("chest_zone", "vertex 0 0\nvertex 80 0\nvertex 80 60\nvertex 0 60\n"
                          "triangle 0 1 2\ntriangle 0 2 3\nvertex 40 90 walkto\n");
    const struct {
        const char* hotspot;
        float cameraX;
    } cases[] = {{"{ x = 40, y = 56 }", 0}, {"{ x = 0, y = 0 }", 0}, {"{ x = 80, y = 60 }", 300},
                 {"{ x = 13, y = 51 }", 517}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hotspot);
        LoadRoom(std::string("scene_spec = { bg_image = 'back', actorlist = {\n"
                             "  { name = 'heroine', position = { x = 100, y = 700 },\n"
                             "    command = function(self) self:SetMode(MODE.FOLLOWCLICKS) end },\n"
                             "  { name = 'chest', image = 'chest', halo = 'chest_zone', hotspot = ") +
                 c.hotspot +
                 ", position = { x = 700, y = 570 },\n"
                 "    on_click = function(player, chest) note('chest') return RESPONSE.IGNORE end } } }\n");
        TR50::tGirl* chest = scene->FindActor("chest");
        ASSERT_NE(chest, nullptr);  // the room's script is the case; no later row can run without it
        const TVec2 hot = chest->GetHotSpot();
        const TVec2 walkTo = TVec2(700, 570) - hot + TVec2(40, 90);
        scene->SetScreenSize(TVec2(1024, 768));
        scene->SetWorldBounds(TRect(0, 0, 2048, 768));
        RoomRun("scene:SetCameraFollowActor(nil)");
        scene->SetCameraPosition(TVec2(c.cameraX, 0));
        EXPECT_EQ(chest->GetZoneWalkToPoint(), walkTo) << "before the first draw";
        // The picture where the player sees it: before the first draw, where
        // its first frame will put it.
        const TVec2 topLeft = TVec2(700, 570) - hot - TVec2(c.cameraX, 0);
        for (int drawn = 0; drawn < 2; ++drawn) {
            SCOPED_TRACE(drawn ? "after a draw" : "before the first draw");
            if (drawn) {
                images["chest.png"]->draws = 0;
                Frame();
                EXPECT_EQ(images["chest.png"]->draws, 1);
                const TR50::TMat3& m = images["chest.png"]->last.matrix;
                EXPECT_EQ(m.TransformPoint(TVec2(0, 0)), topLeft) << "the picture is drawn there";
                EXPECT_EQ(m.TransformPoint(TVec2(80, 60)), topLeft + TVec2(80, 60));
            }
            const struct {
                float x, y;
                bool hits;
            } clicks[] = {{40, 30, true}, {2, 2, true}, {78, 58, true}, {78, 2, true}, {-3, 30, false},
                          {83, 30, false}, {40, -3, false}, {40, 63, false}};
            for (const auto& k : clicks) {
                SCOPED_TRACE(testing::Message() << "picture point " << k.x << "," << k.y);
                RoomRun("log = ''");
                const TVec2 at = topLeft + TVec2(k.x, k.y);
                EXPECT_TRUE(scene->ClickAt(TPoint(int(at.x), int(at.y))));
                EXPECT_EQ(Log(), k.hits ? "chest;" : "");
            }
            EXPECT_EQ(chest->GetZoneWalkToPoint(), walkTo);
        }
    }
    // An actor its command scales: its walk-to point is scaled from the
    // first, and a draw does not move it.
    LoadRoom("scene_spec = { actorlist = {\n"
             "  { name = 'chest', image = 'chest', halo = 'chest_zone', hotspot = { x = 40, y = 56 },\n"
             "    position = { x = 700, y = 570 }, command = function(self) self:SetScale(2) end } } }\n");
    TR50::tGirl* chest = scene->FindActor("chest");
    ASSERT_NE(chest, nullptr);
    const TVec2 scaled = TVec2(700, 570) + (TVec2(40, 90) - TVec2(40, 56)) * 2.0f;
    EXPECT_EQ(chest->GetZoneWalkToPoint(), scaled);
    Frame();
    EXPECT_EQ(chest->GetZoneWalkToPoint(), scaled);
}

// A DEPTH value in a spawn table is the actor's depth mode; a number of 0 or
// more its depth; anything else is reported and changes nothing.
TEST_F(RoomScriptAsWritten, ADepthValueInASpawnTableIsItsMode)
{
    RecordingScreen screen;
    AddImage("back.png", 1024, 768);
    AddImage("owl.png", 40, 40);
    const struct {
        const char* depth;
        int mode;
        int value;
        bool overBackdrop;
        bool reported;
    } cases[] = {
        {"DEPTH.DEPTH_FRONTMOST", TR50::DEPTH_FRONTMOST, TR50::kDepthFrontmost, true, false},
        {"DEPTH.DEPTH_BACKMOST", TR50::DEPTH_BACKMOST, TR50::kDepthBackmost, true, false},
        {"DEPTH.DEPTH_BY_Y", TR50::DEPTH_BY_Y, 400, true, false},
        {"DEPTH.DEPTH_OVER_HUD", TR50::DEPTH_OVER_HUD, 600, true, false},
        {"250", TR50::DEPTH_FIXED, 250, true, false},
        {"-7", TR50::DEPTH_FIXED, 600, true, true},
    };
    AddText("scripts/ok.lua", kRecordingOkDialog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        ASSERT_EQ(luaL_dostring(L(), "gDialogs = ''"), 0);
        LoadRoom(std::string("scene_spec = { bg_image = { { 'back', DEPTH.DEPTH_BACKMOST } }, actorlist = {\n"
                             "  { name = 'owl', image = 'owl', position = { x = 500, y = 400 }, depth = ") +
                 c.depth + " } } }\n");
        TR50::tGirl* owl = scene->FindActor("owl");
        ASSERT_NE(owl, nullptr);  // the room's script is the case; no later row can run without it
        EXPECT_EQ(owl->GetDepthMode(), c.mode);
        EXPECT_EQ(owl->GetDepthValue(), c.value);
        EXPECT_EQ(Global("gDialogs").find("depth -7") != std::string::npos, c.reported) << Global("gDialogs");
        drawLog.clear();
        scene->Draw();
        scene->DrawOverHud();
        const auto back = std::find(drawLog.begin(), drawLog.end(), "back.png");
        const auto picture = std::find(drawLog.begin(), drawLog.end(), "owl.png");
        EXPECT_NE(picture, drawLog.end());
        EXPECT_EQ(picture > back, c.overBackdrop);
    }
}

// An actor waiting for RESUME.ON_FADE goes on once the room's fade has
// reached its target, a drawn frame at a time, and the yield returns
// ON_FADE; one waiting for RESUME.ON_SIGNAL goes on at the signal with
// ON_SIGNAL.
TEST_F(RoomScriptAsWritten, AFadeAndASignalWakeTheirWaitersWithTheirOwnValues)
{
    RecordingScreen screen;
    LoadRoom("scene_spec = { actorlist = {\n"
             "  { name = 'door', command = function(self)\n"
             "      note('door ' .. tostring(coroutine.yield(RESUME.ON_SIGNAL))) end },\n"
             "  { name = 'hatch', command = function(self)\n"
             "      scene:SetFadeColor({ r = 0, g = 0, b = 0, a = 0 })\n"
             "      scene:SetFadeTarget({ r = 0, g = 0, b = 0, a = 1 })\n"
             "      scene:SetFadeSpeed(0.25)\n"
             "      note('hatch ' .. tostring(coroutine.yield(RESUME.ON_FADE)))\n"
             "      note(tostring(scene:IsFadeDone()))\n"
             "      scene.door:Signal() end } } }\n");
    std::string seen;
    int frame = 0;
    for (; frame < 12 && Log().find("door") == std::string::npos; ++frame) {
        Frame();
        seen += std::to_string(frame) + ":" + Log() + " ";
    }
    // Four drawn frames fade the room; the next update wakes the hatch and
    // the one after it the door.
    EXPECT_EQ(Log(), "hatch 11;true;door 6;") << seen;
    EXPECT_EQ(frame, 6) << seen;
}

}  // namespace

// ApplyZoneScale holds until the next call, through draws, moves and the
// actor's own scale changes; 0 gives the zone back to the drawing scale.
// Under AFLAG_SCALE_BY_Y the room's scale reaches the zone at once.
TEST_F(RoomScriptAsWritten, AZoneScaleHoldsAndTheRoomScaleReachesTheZoneAtOnce)
{
    RecordingScreen screen;
    AddImage("back.png", 1024, 768);
    AddImage("box.png", 100, 100);
    LoadRoom("scene_spec = { bg_image = 'back', actorlist = {\n"
             "  { name = 'box', image = 'box', halo = '@0,0,100,100', hotspot = { x = 0, y = 0 },\n"
             "    position = { x = 300, y = 300 } } } }\n");
    TR50::tGirl* box = scene->FindActor("box");
    ASSERT_NE(box, nullptr);
    auto hits = [&](int x, int y) {
        return RoomValue("scene:CheckWorldPoint({ x = " + std::to_string(x) + ", y = " + std::to_string(y) +
                         " }) == scene.box") == "true";
    };
    Frame();
    EXPECT_TRUE(hits(390, 390));
    EXPECT_FALSE(hits(450, 450));
    RoomRun("scene.box:ApplyZoneScale(2)");
    EXPECT_TRUE(hits(450, 450));
    Frame();
    EXPECT_TRUE(hits(450, 450)) << "after a draw";
    RoomRun("scene.box:SetScale(0.5)");
    Frame();
    EXPECT_TRUE(hits(450, 450)) << "after the actor's own scale changed";
    RoomRun("scene.box:ApplyZoneScale(0)");
    EXPECT_FALSE(hits(390, 390)) << "back to the drawing scale of 0.5";
    EXPECT_TRUE(hits(340, 340));
    // The room's scale by y: 2 at y 300, a zone of 200 by 200 at once.
    RoomRun("scene.box:SetScale(1); scene.box:AddFlag(AFLAG.AFLAG_SCALE_BY_Y); scene:SetRoomScale(0, 600, 2, 2)");
    EXPECT_TRUE(hits(490, 490));
    RoomRun("scene:SetRoomScale(0, 600, 1, 1)");
    EXPECT_FALSE(hits(490, 490)) << "the room's scale changed, no draw since";
    EXPECT_TRUE(hits(390, 390));
    RoomRun("scene.box:SetPosition({ x = 300, y = 100 }); scene:SetRoomScale(0, 600, 0.5, 1.5)");
    // At y 100 the scale is 0.5 + 100 / 600 = 0.667: 66 pixels.
    EXPECT_TRUE(hits(360, 160));
    EXPECT_FALSE(hits(370, 170));
}

// The drawing and click order of actors of every depth mode, against the
// rule the page states, written apart from the code: a backmost actor is
// behind every other, a frontmost one in front of every other; between
// them a number is its depth, and an actor by y (or given no depth) has
// its y as depth. A backdrop picture at DEPTH_BACKMOST is behind them all,
// one at DEPTH_FRONTMOST in front of all but the frontmost actors. Seeded
// rooms of random modes and places.
TEST_F(RoomScriptAsWritten, ActorsAreDrawnAndClickedInTheStatedDepthOrder)
{
    RecordingScreen screen;
    AddImage("back.png", 1024, 768);
    AddImage("front.png", 1024, 768);
    constexpr int kActors = 12;
    for (int i = 0; i < kActors; ++i) AddImage("p" + std::to_string(i) + ".png", 10, 10);
    // The oracle's key: (band, depth); the backdrop pictures are actors of
    // the bands 0 and 2 whose place among equals is below the actors'.
    using Key = std::pair<int, int64_t>;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::map<std::string, Key> keys{{"back.png", {-1, 0}}, {"front.png", {2, INT64_MIN}}};
        std::string actors;
        for (int i = 0; i < kActors; ++i) {
            const int x = int(random() % 400), y = int(random() % 2000) - 500, number = int(random() % 3000);
            const std::string name = "p" + std::to_string(i);
            std::string depth;
            Key key;
            switch (random() % 5) {
                case 0: depth = "depth = DEPTH.DEPTH_FRONTMOST, "; key = {3, 0}; break;
                case 1: depth = "depth = DEPTH.DEPTH_BACKMOST, "; key = {0, 0}; break;
                case 2: depth = "depth = DEPTH.DEPTH_BY_Y, "; key = {1, y}; break;
                case 3: depth = "depth = " + std::to_string(number) + ", "; key = {1, number}; break;
                default: key = {1, y}; break;  // no depth: by y
            }
            keys[name + ".png"] = key;
            actors += "  { name = '" + name + "', image = '" + name + "', " + depth + "halo = '@-5000,-5000,10000,10000',\n"
                      "    position = { x = " + std::to_string(x) + ", y = " + std::to_string(y) + " } },\n";
        }
        LoadRoom("scene_spec = { bg_image = { { 'back', DEPTH.DEPTH_BACKMOST }, { 'front', DEPTH.DEPTH_FRONTMOST } },\n"
                 "  actorlist = {\n" + actors + "} }\n");
        drawLog.clear();
        Frame();
        std::vector<std::string> drawn;
        for (const std::string& entry : drawLog)
            if (keys.count(entry) && std::find(drawn.begin(), drawn.end(), entry) == drawn.end()) drawn.push_back(entry);
        EXPECT_EQ(drawn.size(), keys.size());
        for (size_t i = 1; i < drawn.size(); ++i)
            EXPECT_LE(keys[drawn[i - 1]], keys[drawn[i]]) << drawn[i - 1] << " is drawn before " << drawn[i];
        // The click at a point no picture covers goes to one of the actors
        // the rule puts in front.
        Key front{-2, 0};
        for (const auto& [name, key] : keys)
            if (name != "back.png" && name != "front.png") front = std::max(front, key);
        TR50::tGirl* hit = scene->CheckWorldPoint(TR50::TVec2(900, 900));
        ASSERT_NE(hit, nullptr);  // every zone holds the point; nothing below means anything without it
        EXPECT_EQ(keys[std::string(hit->GetName().c_str()) + ".png"], front) << hit->GetName().c_str();
    }
}
