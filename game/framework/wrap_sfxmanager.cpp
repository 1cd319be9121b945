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
    // Plays the sound effect "audio/sfx/<name>", looping when asked.
    stack.RegisterFunction(&LuaPlaySound, "playSound");
    // Stops the voice playing and plays the voice file of the line's id (while voices are on); the text gives a line
    // without a file its reading time.
    stack.DefMethod(&tSFXManager::PlayVox, "PlayVox");
    // Stops the voice playing.
    stack.DefMethod(&tSFXManager::KillVox, "KillVox");
    // The same as PlayVox for the background voice, which plays beside the voice.
    stack.DefMethod(&tSFXManager::PlayBGVox, "PlayBGVox");
    // Stops the background voice.
    stack.DefMethod(&tSFXManager::KillBGVox, "KillBGVox");
    // Plays the sound effect of that path ("audio/sfx/drop_item"), looping when asked; the same sound playing stops
    // first.
    stack.DefMethod(&tSFXManager::PlaySFX, "PlaySFX");
    // Stops every sound effect.
    stack.DefMethod(&tSFXManager::KillSFX, "KillSFX");
    // Stops the sound effect of that path.
    stack.DefMethod(&tSFXManager::StopSFX, "StopSFX");
    // Starts the music of that path, looping when asked, unless it is already playing.
    stack.DefMethod(&tSFXManager::SetMusic, "SetMusic");
    // Starts the music of that path from its beginning, looping when asked.
    stack.DefMethod(&tSFXManager::PlayMusic, "PlayMusic");
    // Stops the music.
    stack.DefMethod(&tSFXManager::KillMusic, "KillMusic");
    // Stops the music, the sound effects, the voice and the background voice.
    stack.DefMethod(&tSFXManager::KillAll, "KillAll");
    // Scales the background voice's volume by the factor.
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
