// Fuzz target: a room's scripts calling the methods of the scene and of its
// actors with arguments of any type. The room (the actors "a" and "b") is
// loaded once and again only when an input changed it (a chain, a spawn,
// an expiry). Each call is a target byte (the scene, actor "a", actor "b",
// a scene or actor table without an object, an actor method called with "."
// on the scene table or on the walk mesh's table, a scene method on actor
// "a", or an actor method through a kept copy of the table of an actor
// that was deleted), a method byte (an index into the
// class's method names, sorted) and an argument count byte, then one byte
// per argument picking a value of a small vocabulary (nil, booleans, 0, -1,
// halves, huge numbers, NaN and infinities, texts, vectors, colours, spawn
// tables, the actor tables, a dead table, a function, and the shared
// maker's values: nested tables and tables whose "__index", "__newindex",
// "__tostring", "__eq", "__lt", "__len" or "__call" raise). After the calls come
// one scene update and one draw on the null device. A first byte makes
// the room hostile for the input: a strict _G (unknown globals raise
// errors, new ones are refused), actors "a" and "b" and the scene table
// whose "__index" raises an error for unknown members and whose
// "__newindex" refuses new ones (their class methods are still found);
// the room is loaded anew after such an input.
//
// Bounds: inputs of up to 4 KB; at most 24 calls per input, at most 6
// arguments per call. Oracles: a call raises a Lua error only for an
// argument of the wrong kind where a table or an object is needed, and then
// names it (in a hostile room, or with a hostile argument, any error a
// metamethod raises is allowed, as long as it stays in the protected call); a call through a table without an object, on another class's
// object or on a dead one returns no values and every other call at most
// two; after
// the update and the draw the room still answers scene:GetMode() with a
// number, and the scene's Lua stack is balanced.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/file/path.h"
#include "game/framework/luaobject.h"
#include "game/framework/sceneimagering.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "support/fuzzluatext.h"
#include "support/fuzzluavalue.h"
#include "support/fuzzreader.h"
#include "support/nullrenderer.h"

using namespace TR50;
using namespace TR50Test;

namespace {

constexpr size_t kMaxInput = 4096;
constexpr int kMaxCalls = 24;
constexpr int kMaxArguments = 6;
constexpr const char* kRoom = "fuzz/roomcalls.lua";

const char kRoomText[] =
    "scene_spec = { actorlist = { { name = 'a' }, { name = 'b' } } }\n"
    "gDeadScene = setmetatable({}, getmetatable(scene))\n";
const char kShared[] = "-- shared\n";

// Makes the room hostile: arguments are whether the actors, the scene
// table and _G turn strict.
const char kHostile[] =
    "local actors, sceneToo, globals = ...\n"
    "local function strict(t)\n"
    "  local mt = getmetatable(t)\n"
    "  local methods = mt and mt.__index\n"
    "  setmetatable(t, { __index = function(_, k)\n"
    "      local m = type(methods) == 'table' and methods[k] or nil\n"
    "      if m == nil then error('no member ' .. tostring(k)) end\n"
    "      return m end,\n"
    "    __newindex = function(_, k) error('no new member ' .. tostring(k)) end })\n"
    "end\n"
    "if actors then strict(scene.a) strict(scene.b) end\n"
    "if sceneToo then strict(scene) end\n"
    "if globals then setmetatable(_G, { __index = function(_, k) error('no global ' .. tostring(k)) end,\n"
    "  __newindex = function(_, k) error('no new global ' .. tostring(k)) end }) end\n";

// The method names of a class table, sorted so an index names the same
// method on every run.
std::vector<std::string> MethodNames(lua_State* L, int table)
{
    std::vector<std::string> names;
    lua_getmetatable(L, table);
    lua_getfield(L, -1, "__index");
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) names.emplace_back(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    std::sort(names.begin(), names.end());
    return names;
}

// Pushes the class's method of that name from the class tables.
void PushClassMethod(lua_State* L, const char* className, const std::string& method)
{
    LuaRawLookupGlobal(L, "vtable");
    LuaRawLookup(L, -1, className);
    LuaRawLookup(L, -1, "__index");
    LuaRawLookup(L, -1, method.c_str());
    lua_replace(L, -4);
    lua_pop(L, 2);
}

// The room as loaded: "a" and "b" and no other live actor (a removed
// actor leaves an empty slot), each still the script's scene.a and scene.b
// (a spawn of another actor of the same name takes the entry over, and its
// end clears it).
bool ActorEntryIntact(tScene& scene, const char* name)
{
    tGirl* actor = scene.FindActor(name);
    qzLuaTable* table = actor ? actor->GetLuaTable() : nullptr;
    if (!table) return false;
    LuaStack& stack = scene.GetScriptStack();
    lua_State* L = stack.GetState();
    const int top = lua_gettop(L);
    LuaRawLookupGlobal(L, "scene");
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    table->Push(stack);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_settop(L, top);
    return same;
}

bool RoomIntact(tScene& scene)
{
    size_t live = 0;
    for (const auto& actor : scene.GetActors()) live += actor != nullptr;
    return scene.GetSceneName() == kRoom && live == 2 && ActorEntryIntact(scene, "a") &&
           ActorEntryIntact(scene, "b") && !GetSubSceneSlot();
}

// The keys of the tables the shared value maker builds: the fields the
// scene's and actors' methods read.
const char* const kArgumentKeys[] = {"x", "y", "w", "h", "r", "g", "b", "a", "name", "this", "anim", "image"};
constexpr int kArgumentKeyCount = int(sizeof kArgumentKeys / sizeof kArgumentKeys[0]);

// Pushes one argument; true when it is a table with a metatable of the
// value maker's, whose metamethods may raise.
bool PushArgument(lua_State* L, FuzzReader& in)
{
    const uint8_t pick = in.Byte();
    if (pick % 26 >= 24) {
        PushFuzzLuaValue(L, in, kArgumentKeys, kArgumentKeyCount);
        const bool hostile = lua_istable(L, -1) && lua_getmetatable(L, -1);
        if (hostile) lua_pop(L, 1);
        return hostile;
    }
    switch (pick % 26) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, 1); break;
    case 2: lua_pushboolean(L, 0); break;
    case 3: lua_pushnumber(L, 0); break;
    case 4: lua_pushnumber(L, -1); break;
    case 5: lua_pushnumber(L, 2.5); break;
    case 6: lua_pushnumber(L, 1e300); break;
    case 7: lua_pushnumber(L, -1e300); break;
    case 8: lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN()); break;
    case 9: lua_pushnumber(L, std::numeric_limits<double>::infinity()); break;
    case 10: lua_pushnumber(L, double(pick)); break;
    case 11: lua_pushstring(L, ""); break;
    case 12: lua_pushstring(L, "a"); break;
    case 13: lua_pushstring(L, "no/such/thing.png"); break;
    case 14: lua_newtable(L); break;
    case 15:  // a vector, also read as a rectangle
        lua_newtable(L);
        lua_pushnumber(L, 40);
        lua_setfield(L, -2, "x");
        lua_pushnumber(L, -7);
        lua_setfield(L, -2, "y");
        lua_pushnumber(L, 1e9);
        lua_setfield(L, -2, "w");
        break;
    case 16:  // a colour
        lua_newtable(L);
        lua_pushnumber(L, 0.5);
        lua_setfield(L, -2, "r");
        lua_pushstring(L, "x");
        lua_setfield(L, -2, "a");
        break;
    case 17:  // a spawn table
        lua_newtable(L);
        lua_pushstring(L, "z");
        lua_setfield(L, -2, "name");
        break;
    case 18: LuaRawLookupGlobal(L, "scene"); break;
    case 19:
        LuaRawLookupGlobal(L, "scene");
        LuaRawLookup(L, -1, "a");
        lua_remove(L, -2);
        break;
    case 20: LuaRawLookupGlobal(L, pick & 1 ? "gDeadScene" : "gDeadActor"); break;
    case 21: luaL_dostring(L, "return function() end"); break;
    case 22: lua_pushnumber(L, -double(pick) * 1e6); break;
    default: lua_pushstring(L, "quest/shared.lua"); break;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NullRenderer* renderer = (SetLogFolder(nullptr), new NullRenderer(64));
    static tScene* scene = nullptr;
    static std::vector<std::string> sceneMethods, actorMethods;
    static bool reload = false;
    (void)renderer;
    if (size > kMaxInput) return 0;
    if (!scene) {
        RegisterMemoryFile(kRoom, kRoomText, sizeof kRoomText - 1);
        RegisterMemoryFile("quest/shared.lua", kShared, sizeof kShared - 1);
        scene = new tScene();
        GetMainSceneSlot() = scene;
    }
    if (reload || !RoomIntact(*scene)) {
        reload = false;
        delete GetSubSceneSlot();
        GetSubSceneSlot() = nullptr;
        FuzzCheck(scene->LoadSceneSpec(kRoom));
        FuzzCheck(RoomIntact(*scene));
        lua_State* R = scene->GetScriptStack().GetState();
        FuzzCheck(luaL_dostring(R, "gDeadActor = setmetatable({}, getmetatable(scene.a))") == 0);
        // A kept copy of the table of an actor that is then deleted.
        FuzzCheck(luaL_dostring(R, "gKill = Factory('tGirl')\n"
                                   "gKeptDead = setmetatable({ this = gKill.this }, getmetatable(gKill))") == 0);
        lua_getfield(R, LUA_GLOBALSINDEX, "gKill");
        LuaStack stack(R);
        auto* killed = static_cast<baseObj*>(LuaToObject(stack, -1));
        lua_pop(R, 1);
        FuzzCheck(killed != nullptr);
        delete killed;
        FuzzCheck(luaL_dostring(R, "gKill = nil") == 0);
        if (sceneMethods.empty()) {
            lua_getfield(R, LUA_GLOBALSINDEX, "scene");
            sceneMethods = MethodNames(R, -1);
            lua_getfield(R, -1, "a");
            actorMethods = MethodNames(R, -1);
            lua_pop(R, 2);
            FuzzCheck(!sceneMethods.empty() && !actorMethods.empty());
        }
    }

    FuzzReader in{data, size};
    lua_State* L = scene->GetScriptStack().GetState();
    const int base = lua_gettop(L);
    const uint8_t hostile = in.Byte();
    if (hostile & 7) {
        FuzzCheck(luaL_loadstring(L, kHostile) == 0);
        lua_pushboolean(L, hostile & 1);
        lua_pushboolean(L, hostile & 2);
        lua_pushboolean(L, hostile & 4);
        FuzzCheck(lua_pcall(L, 3, 0, 0) == 0);
        reload = true;
    }

    const int calls = in.Byte() % (kMaxCalls + 1);
    for (int call = 0; call < calls; ++call) {
        // The object: the scene, actor "a" or "b" (nil once gone), a scene
        // or actor table without an object, another class's object, or a
        // kept copy of a deleted actor's table.
        const int target = in.Byte() % 9;
        static const char* const kPaths[] = {"scene", "scene.a", "scene.b", "gDeadScene", "gDeadActor",
                                             "scene", "scene.mesh", "scene.a", "gKeptDead"};
        // Targets 5 to 7 take the other class's methods.
        const bool sceneMethod = target == 0 || target == 3 || target == 7;
        const std::vector<std::string>& names = sceneMethod ? sceneMethods : actorMethods;
        const std::string& method = names[in.Byte() % names.size()];
        const char* path = kPaths[target];
        const char* dot = std::strchr(path, '.');
        LuaRawLookupGlobal(L, dot ? std::string(path, dot).c_str() : path);
        if (dot) {
            LuaRawLookup(L, -1, dot + 1);
            lua_remove(L, -2);
        }
        if (!lua_istable(L, -1)) {
            lua_settop(L, base);
            continue;
        }
        if (target >= 5 && target <= 7) PushClassMethod(L, sceneMethod ? "tScene" : "tGirl", method);
        else LuaProtectedGetField(L, -1, method.c_str());
        lua_insert(L, -2);
        // Calls that must be refused before anything is done.
        const bool noObject = target >= 3;
        const int arguments = in.Byte() % (kMaxArguments + 1);
        bool hostileArguments = false;
        for (int i = 0; i < arguments; ++i) hostileArguments |= PushArgument(L, in);
        if (lua_pcall(L, arguments + 1, LUA_MULTRET, 0) != 0) {
            const char* message = lua_tostring(L, -1);
            if (!reload && !(hostileArguments && IsHostileError(message)))
                FuzzCheck(!noObject && message && std::strstr(message, method.c_str()) &&
                          (std::strstr(message, "must be a table") || std::strstr(message, "must be an object")));
            lua_settop(L, base);
            continue;
        }
        const int results = lua_gettop(L) - base;
        FuzzCheck(results >= 0 && results <= 2);
        if (noObject) FuzzCheck(results == 0);
        lua_settop(L, base);
    }

    scene->Update(float(in.Byte()) / 60.0f);
    scene->Draw();
    scene->DrawOverHud();
    if (tScene* sub = GetSubSceneSlot()) {
        sub->Update(1.0f / 60.0f);
        sub->Draw();
    }

    // The room (or what replaced it) still answers.
    L = scene->GetScriptStack().GetState();
    FuzzCheck(L != nullptr);
    const int top = lua_gettop(L);
    FuzzCheck(luaL_dostring(L, "return scene:GetMode()") == 0);
    FuzzCheck(lua_gettop(L) == top + 1 && lua_isnumber(L, -1));
    lua_settop(L, top);
    ClearSceneImageRing();
    return 0;
}
