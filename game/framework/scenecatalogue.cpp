// The scene catalogue, its reader and the scene jumps through the world.
#include "game/framework/scenecatalogue.h"

#include <lua.hpp>

#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/base/vector.h"
#include "core/file/file.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "game/framework/awards.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/profilemanager.h"

namespace TR50 {

namespace {

std::vector<tSceneDesc> s_scenes;
int s_currentScene = 0;

constexpr const char* kSceneListPath = "quest/scenelist.lua";
constexpr int kHookInterval = 1000;
// The registry entry holding the instructions left (read and written raw).
constexpr const char* kBudgetKey = "scenelist_budget";

// Stops a catalogue script that runs longer than its instruction budget.
// lua-call-safe: a Lua hook (lua_sethook), run only by Lua inside the script it stops
void InstructionBudgetHook(lua_State* L, lua_Debug*)
{
    lua_pushstring(L, kBudgetKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_Number left = lua_tonumber(L, -1) - kHookInterval;
    lua_pop(L, 1);
    lua_pushstring(L, kBudgetKey);
    lua_pushnumber(L, left);
    lua_rawset(L, LUA_REGISTRYINDEX);
    if (left <= 0) luaL_error(L, "the script ran longer than %d instructions", kMaxSceneListInstructions);
}

str StringAt(lua_State* L, int table, int index)
{
    lua_rawgeti(L, table, index);
    str text = lua_type(L, -1) == LUA_TSTRING ? LuaToStrState(L, -1) : str();
    lua_pop(L, 1);
    return text;
}

float NumberAt(lua_State* L, int table, int index)
{
    lua_rawgeti(L, table, index);
    float value = lua_isnumber(L, -1) ? float(lua_tonumber(L, -1)) : 0.0f;
    lua_pop(L, 1);
    return value;
}

// Calls read with entries 1, 2, ... of the global table (each on top of
// the stack) while accept takes the entry's type, at most max of them (the
// rest are logged and left out). Nothing when the global is no table.
template <class Read>
void ReadList(lua_State* L, const char* global, int max, bool (*accept)(int type), Read read)
{
    int base = lua_gettop(L);
    LuaRawLookupGlobal(L, global);
    if (lua_istable(L, -1)) {
        int list = lua_gettop(L);
        for (int i = 1;; ++i) {
            lua_rawgeti(L, list, i);
            if (!accept(lua_type(L, -1))) break;
            if (i > max) {
                DebugOut(StrFormat("%s: more than %d entries; the rest are left out", global, max));
                break;
            }
            read(lua_gettop(L));
            lua_settop(L, list);
        }
    }
    lua_settop(L, base);
}

void ReadSceneList(lua_State* L, std::vector<tSceneDesc>& scenes)
{
    auto accept = [](int type) { return type == LUA_TSTRING || type == LUA_TTABLE; };
    ReadList(L, "scenelist", kMaxScenes, accept, [&](int entry) {
        tSceneDesc desc;
        if (lua_type(L, entry) == LUA_TSTRING) {
            desc.name = desc.scene = LuaToStrState(L, entry);
            desc.folder = "quest/";
        } else {
            desc.name = StringAt(L, entry, 1);
            desc.folder = StringAt(L, entry, 2);
            desc.scene = StringAt(L, entry, 3);
        }
        scenes.push_back(std::move(desc));
    });
}

// The line (from 1) of the first place the text holds the name between
// double or single quotes; 0 when it does not. A name built by the script
// has no place of its own.
int QuotedNameLine(std::string_view text, std::string_view name)
{
    size_t best = std::string_view::npos;
    for (char quote : {'"', '\''}) {
        const std::string quoted = quote + std::string(name) + quote;
        const size_t at = text.find(quoted);
        if (at < best) best = at;
    }
    if (best == std::string_view::npos) return 0;
    size_t lines = 1;
    for (size_t i = 0; i < best; ++i) lines += text[i] == '\n' ? 1 : 0;
    return int(lines);
}

void ReadCursorList(lua_State* L)
{
    auto accept = [](int type) { return type == LUA_TTABLE; };
    ReadList(L, "cursorlist", kMaxCursors, accept, [&](int entry) {
        lua_rawgeti(L, entry, 5);
        bool system = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        tCursorRegistry::Instance().AddCursor(StringAt(L, entry, 1), StringAt(L, entry, 2),
                                              TVec2(NumberAt(L, entry, 3), NumberAt(L, entry, 4)), system);
    });
}

// The installed world; without one the jump is logged (once per process)
// and refused.
TGameWorld* WorldForJump()
{
    TGameWorld* world = GetGameWorld();
    static bool s_logged = false;
    if (!world && !s_logged) {
        s_logged = true;
        DebugOut("No game world is installed: scenes cannot be loaded");
    }
    return world;
}

// -2: the store's current user, this copy's player by id (the globals when
// there is none).
int CurrentPlayer()
{
    tProfileManager* profiles = tProfileManager::Get();
    return profiles ? -2 : -1;
}

bool IsSceneIndex(int index) { return index >= 0 && size_t(index) < s_scenes.size(); }

}  // namespace

bool LoadSceneCatalogueFromText(const char* text, size_t size, const char* nameForLog)
{
    if (size > size_t(kMaxSceneListBytes)) {
        DebugOut(StrFormat("%s is larger than %d bytes; the scene catalogue is not read", nameForLog,
                           kMaxSceneListBytes));
        return false;
    }
    // A state of its own, discarded at the end, interpreted so that the
    // instruction budget holds.
    TScript script;
    lua_State* L = script.GetLuaState();
    if (!L) return false;
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_pushstring(L, kBudgetKey);
    lua_pushnumber(L, kMaxSceneListInstructions);
    lua_rawset(L, LUA_REGISTRYINDEX);
    std::string chunkName = std::string("@") + nameForLog;
    int status = luaL_loadbuffer(L, text, size, chunkName.c_str());
    if (status == 0) {
        lua_sethook(L, &InstructionBudgetHook, LUA_MASKCOUNT, kHookInterval);
        status = lua_pcall(L, 0, 0, 0);
        lua_sethook(L, nullptr, 0, 0);
    }
    if (status != 0) {
        const char* error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)";
        DebugOut(StrPrintf("%s could not be run: %s", nameForLog, error));
        lua_settop(L, 0);
        return false;
    }
    LoadAwardCatalogue(L);
    std::vector<tSceneDesc> scenes;
    ReadSceneList(L, scenes);
    const std::string_view source(text, size);
    for (tSceneDesc& desc : scenes) {
        desc.sourceFile = nameForLog;
        desc.sourceLine = QuotedNameLine(source, std::string_view(desc.scene.c_str(), size_t(desc.scene.ByteLength())));
    }
    s_scenes = std::move(scenes);
    if (TScript* game = GetGameScriptHost()) game->SetGlobalNumber("kSceneCount", double(s_scenes.size()));
    ReadCursorList(L);
    return true;
}

bool LoadSceneCatalogue()
{
    TFile file;
    if (!file.Open(kSceneListPath, 0)) {
        DebugOut(StrFormat("%s could not be opened; there is no scene catalogue", kSceneListPath));
        return false;
    }
    int length = file.GetLength();
    if (length > kMaxSceneListBytes) {
        DebugOut(StrFormat("%s is larger than %d bytes; the scene catalogue is not read", kSceneListPath,
                           kMaxSceneListBytes));
        return false;
    }
    std::string text(size_t(length > 0 ? length : 0), '\0');
    if (length > 0 && file.Read(text.data(), length) != length) {
        DebugOut(StrFormat("%s could not be read", kSceneListPath));
        return false;
    }
    return LoadSceneCatalogueFromText(text.data(), text.size(), kSceneListPath);
}

const std::vector<tSceneDesc>& GetSceneCatalogue() { return s_scenes; }

void ClearSceneCatalogue()
{
    s_scenes.clear();
    s_currentScene = 0;
}

int GetCurrentSceneIndex() { return s_currentScene; }

void SetCurrentScene(int index) { s_currentScene = index; }

bool JumpToSceneIndex(int index)
{
    if (!IsSceneIndex(index)) {
        DebugOut(StrFormat("JumpToScene: %d is not a scene of the catalogue", index));
        return false;
    }
    s_currentScene = index;
    TGameWorld* world = WorldForJump();
    if (!world) return false;
    const str& scene = s_scenes[size_t(index)].scene;
    world->RecordSceneChange(scene);
    return world->LoadSceneSpec(scene, 0);
}

bool StartAtScene(int index)
{
    if (!IsSceneIndex(index)) {
        DebugOut(StrFormat("StartAtScene: %d is not a scene of the catalogue", index));
        return false;
    }
    TGameWorld* world = WorldForJump();
    // A saved game that cannot be read now: no game starts over it.
    if (!world || !world->LoadGame(CurrentPlayer(), true)) return false;
    return JumpToSceneIndex(index);
}

bool JumpToActivity(const str& scene)
{
    TGameWorld* world = WorldForJump();
    return world && world->LoadSceneSpec(scene, 0);
}

bool StartNewGame()
{
    TGameWorld* world = WorldForJump();
    // A new game replaces the saved one: never one that cannot be read now.
    if (!world || !world->LoadGame(CurrentPlayer(), false)) return false;
    if (!JumpToSceneIndex(0)) return false;
    world->SaveGame();
    return true;
}

bool ResumeSavedGame()
{
    TGameWorld* world = WorldForJump();
    if (!world || !world->LoadGame(CurrentPlayer(), true)) return false;
    world->RemoveGameString("activity_mode_name");
    return world->LoadSceneSpec(world->GetCurrentSceneName(), 0);
}

bool LoadGameForActivity()
{
    TGameWorld* world = WorldForJump();
    return world && world->LoadGame(CurrentPlayer(), true);
}

bool SetStartMode(int mode)
{
    switch (mode) {
    case 1: return StartNewGame();
    case 2:
    case 3: return ResumeSavedGame();
    case 4: return LoadGameForActivity();
    default: return false;
    }
}

}  // namespace TR50
