// The Lua face of the game state: the methods of the class record
// "tGamestate" in their registration order and the three flag globals,
// which always act on the game's one instance.
#include "game/framework/luabinding.h"
#include "game/world/gamestate.h"

namespace TR50 {

namespace {

bool gGetGameFlag(const str& name) { return tGamestate::Instance().Get(name) != 0; }
void gSetGameFlag(const str& name) { tGamestate::Instance().Set(name, 1); }
void gClearGameFlag(const str& name) { tGamestate::Instance().Set(name, 0); }

}  // namespace

void tGamestate::RegisterMethods(LuaStack& stack)
{
    // The name of the room the game was in before this one (empty at the start).
    stack.DefMethod(&tGamestate::GetLastScene, "GetLastScene");
    // The name of the room the game is in.
    stack.DefMethod(&tGamestate::GetCurrentScene, "GetCurrentScene");
    // The room that the scene's ReturnFromScene goes back to from the main room (kept in the saved game).
    stack.DefMethod(&tGamestate::SetReturnFromScene, "SetReturnFromScene");
    // Puts the item at that place of that bag (BAG) into the hand; a second use from the bag in use puts it back.
    stack.DefMethod(&tGamestate::UseInventory, "UseInventory");
    // True when the bag holds an item at that place and its icon is shown.
    stack.DefMethod(&tGamestate::CanUseInventory, "CanUseInventory");
    // The key of the item in the hand (empty when none is).
    stack.DefMethod(&tGamestate::GetInvUsage, "GetInvUsage");
    // Puts the item in the hand back into its bag.
    stack.DefMethod(&tGamestate::ClearInvUsage, "ClearInvUsage");
    // The `cantuse` text of the item in the hand (empty when none is).
    stack.DefMethod(&tGamestate::GetInvUsage_CantUse, "GetInvUsage_CantUse");
    // The saved game's text variable of that name (empty when it has none).
    stack.DefMethod(&tGamestate::GetString, "GetString");
    // Sets the saved game's text variable of that name; the empty text removes it.
    stack.DefMethod(&tGamestate::SetString, "SetString");
    // Sets the saved game's number variable of that name (a whole number); the empty name is refused with a log line.
    stack.DefMethod(&tGamestate::Set, "Set");
    // The saved game's number variable of that name (0 when it has none).
    stack.DefMethod(&tGamestate::Get, "Get");
    // Saves the game for the current player now; false when the store could not keep it (with a log line).
    stack.DefMethod(static_cast<bool (tGamestate::*)()>(&tGamestate::SaveGame), "SaveGame");
    // Gives the current player the medal of that name (its points go to the mode's local high scores).
    stack.DefMethod(&tGamestate::EarnAward, "EarnAward");
    // True when the current player has the medal of that name.
    stack.DefMethod(&tGamestate::HasAward, "HasAward");
    // The game clock's time in milliseconds (it stands still while the game is paused).
    stack.DefMethod(&tGamestate::GetTime, "GetTime");
    // Enters the score in the current mode's local high-score table for the current player.
    stack.DefMethod(&tGamestate::SetScore, "SetScore");

    // True when the saved game's number variable of that name is not 0 (the flags of `game:Get`).
    stack.RegisterFunction(&gGetGameFlag, "gGetGameFlag");
    // Sets the saved game's number variable of that name to 1.
    stack.RegisterFunction(&gSetGameFlag, "gSetGameFlag");
    // Sets the saved game's number variable of that name to 0.
    stack.RegisterFunction(&gClearGameFlag, "gClearGameFlag");
}

}  // namespace TR50
