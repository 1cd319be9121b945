// The Lua face of the game's audio manager: the methods of the class record
// "tSFXManager", the global function "playSound", and the globals through
// which scripts reach the one instance.
#include "core/base/strformat.h"
#include "game/framework/luabinding.h"
#include "game/framework/sfxmanager.h"

namespace TR50 {

namespace {

void LuaPlaySound(str name, bool loop) { tSFXManager::GetInstance()->PlaySFX(StrFormat("audio/sfx/%s", name), loop); }

}  // namespace

void tSFXManager::RegisterMethods(LuaStack& stack)
{
    stack.RegisterFunction(&LuaPlaySound, "playSound");
    stack.DefMethod(&tSFXManager::PlayVox, "PlayVox");
    stack.DefMethod(&tSFXManager::KillVox, "KillVox");
    stack.DefMethod(&tSFXManager::PlayBGVox, "PlayBGVox");
    stack.DefMethod(&tSFXManager::KillBGVox, "KillBGVox");
    stack.DefMethod(&tSFXManager::PlaySFX, "PlaySFX");
    stack.DefMethod(&tSFXManager::KillSFX, "KillSFX");
    stack.DefMethod(&tSFXManager::StopSFX, "StopSFX");
    stack.DefMethod(&tSFXManager::SetMusic, "SetMusic");
    stack.DefMethod(&tSFXManager::PlayMusic, "PlayMusic");
    stack.DefMethod(&tSFXManager::KillMusic, "KillMusic");
    stack.DefMethod(&tSFXManager::KillAll, "KillAll");
    stack.DefMethod(&tSFXManager::AdjustBGVoxVolume, "AdjustBGVoxVolume");
}

void RegisterSFXManagerGlobals(LuaStack& stack)
{
    tSFXManager* sfx = tSFXManager::GetInstance();
    // The instance outlives Lua states (a second engine run in one process
    // makes a new one), and the game registers its globals once in each new
    // state: a table bound before belongs to an earlier state (which may
    // even have been freed and its address reused), so it is dropped
    // without touching that state and the object is bound again here.
    if (sfx->GetLuaTable())
        sfx->AbandonLuaTable();
    LuaPushObject(stack, sfx);
    stack.PushValue(-1);
    stack.RawSetGlobal("tSFXManager");
    stack.RawSetGlobal("sfx");
}

}  // namespace TR50
