// The scene's Lua face: the methods of the class "tScene" that exist so far
// and the globals every room's Lua state gets before its scripts run.
#include <lua.hpp>

#include "core/base/settings.h"
#include "core/file/file.h"
#include "game/framework/gameenums.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/luabinding.h"
#include "game/framework/playmetrics.h"
#include "game/framework/sfxmanager.h"
#include "game/world/box2dscene.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

bool IsCheatMode() { return TSettings::GetBool("cheatmode"); }

TColor Color8888(float r, float g, float b, float a) { return TColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

bool LuaFileExists(str path) { return TFileSystem::FileExists(path); }

void LuaGlobalLuaError(str title, str text) { GlobalLuaError(title, text); }

}  // namespace

int tScene::LuaSpawn(LuaStack& stack)
{
    if (stack.GetTop() >= 2) stack.PushValue(2);
    else stack.PushNil();
    LuaPushObject(stack, SpawnActor(stack, TVec2(0.0f, 0.0f)));
    return 1;
}

void tScene::RegisterMethods(LuaStack& stack)
{
    stack.DefMethod(&tScene::LuaSpawn, "Spawn");
    stack.DefMethod(&tScene::LoadAtlas, "LoadAtlas");
    stack.DefMethod(&tScene::LoadGround, "LoadGround");
    RegisterUpdateMethods(stack);
}

void RegisterWorldFunctions(LuaStack& stack)
{
    tGamestate::Instance().RegisterLuaGlobals(stack);
    stack.RegisterFunction(&LuaGlobalLuaError, "GlobalLuaError");
    stack.RegisterFunction(&IsCheatMode, "IsCheatMode");
    stack.RegisterFunction(&Color8888, "Color8888");
    stack.RegisterFunction(&LuaFileExists, "FileExists");
}

void tScene::RegisterRoomGlobals()
{
    LuaStack& stack = m_scriptStack;
    lua_State* L = stack.GetState();
    lua_pushcfunction(L, luaopen_math);
    lua_pushstring(L, LUA_MATHLIBNAME);
    lua_call(L, 1, 0);
    // Classes, enumerations and alignment numbers.
    RegisterClassTables(stack);
    ExportGameEnumerations(stack);
    const std::pair<const char*, int> alignments[] = {{"kHAlignLeft", 0},   {"kHAlignRight", 2},
                                                      {"kHAlignCenter", 1}, {"kVAlignTop", 0},
                                                      {"kVAlignBottom", 8}, {"kVAlignCenter", 4}};
    for (const auto& [name, value] : alignments) stack.SetGlobalNumber(name, value);
    // The audio manager under both names; the table is not bound, so the
    // game's own binding of the manager stays.
    stack.PushNewObject("tSFXManager", static_cast<baseObj*>(tSFXManager::GetInstance()));
    stack.PushValue(-1);
    stack.SetGlobal("sfx");
    stack.SetGlobal("tSFXManager");
    // While the scripts load, "scene" is the main scene (this one when there
    // is none); the room's own table replaces it afterwards.
    RegisterPhysicsLua(stack);
    tScene* main = GetMainSceneSlot() ? GetMainSceneSlot() : this;
    main->PushNewLuaObject(stack);
    stack.SetGlobal("scene");
    RegisterWorldFunctions(stack);
    RegisterHUDGlobals(stack);
    stack.RegisterFunction(&IsMouseGone, "IsMouseGone");
    stack.RegisterFunction(&IsMouseDown, "IsMouseDown");
    RegisterRandomGlobals(stack);
    RegisterMetricsFunctions(stack);
}

}  // namespace TR50
