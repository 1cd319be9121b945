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
    stack.DefMethod(&tGamestate::GetLastScene, "GetLastScene");
    stack.DefMethod(&tGamestate::GetCurrentScene, "GetCurrentScene");
    stack.DefMethod(&tGamestate::SetReturnFromScene, "SetReturnFromScene");
    stack.DefMethod(&tGamestate::UseInventory, "UseInventory");
    stack.DefMethod(&tGamestate::CanUseInventory, "CanUseInventory");
    stack.DefMethod(&tGamestate::GetInvUsage, "GetInvUsage");
    stack.DefMethod(&tGamestate::ClearInvUsage, "ClearInvUsage");
    stack.DefMethod(&tGamestate::GetInvUsage_CantUse, "GetInvUsage_CantUse");
    stack.DefMethod(&tGamestate::GetString, "GetString");
    stack.DefMethod(&tGamestate::SetString, "SetString");
    stack.DefMethod(&tGamestate::Set, "Set");
    stack.DefMethod(&tGamestate::Get, "Get");
    stack.DefMethod(static_cast<bool (tGamestate::*)()>(&tGamestate::SaveGame), "SaveGame");
    stack.DefMethod(&tGamestate::EarnAward, "EarnAward");
    stack.DefMethod(&tGamestate::HasAward, "HasAward");
    stack.DefMethod(&tGamestate::GetTime, "GetTime");
    stack.DefMethod(&tGamestate::SetScore, "SetScore");

    stack.RegisterFunction(&gGetGameFlag, "gGetGameFlag");
    stack.RegisterFunction(&gSetGameFlag, "gSetGameFlag");
    stack.RegisterFunction(&gClearGameFlag, "gClearGameFlag");
}

}  // namespace TR50
