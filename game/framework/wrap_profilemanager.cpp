// The Lua face of the player profiles: globals bound to the profile manager
// (closures that do nothing once it is gone), the plain functions
// "SetStartMode", "IsSavedGamePresent" and "CleanPlayerName", and the
// STARTMODE enumeration.
#include "game/framework/gameenums.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/luabinding.h"
#include "game/framework/playername.h"
#include "game/framework/profilemanager.h"
#include "game/framework/scenecatalogue.h"

namespace TR50 {

namespace {

// Start modes 1 (new game), 2 and 3 (the saved game) and 4 (an activity);
// any other value answers false.
bool LuaSetStartMode(int mode) { return SetStartMode(mode); }

bool LuaIsSavedGamePresent()
{
    TGameWorld* world = GetGameWorld();
    return world && world->IsSavedGamePresent();
}

// Every global the manager binds, in binding order.
const char* const kProfileGlobals[] = {
    "ToggleFullScreen", "ToggleSoundMute", "ToggleCustomCursors", "SetCurrentGameMode", "GetNumUsers",
    "CreateNewUser",    "SetCurrentUser",  "ChangeCurrentUserName", "DeleteUser",      "IsNameInUse",
    "QuitToMainMenu",   "LogHighScore",    "NumMedalsToSubmit",   "NumEarnedMedals",   "GetMedalName",
    "GetMedalType",     "GetMedalGameMode", "GetMedalGameData",   "GetCVGameModeName", "GetCVMedalName",
    "ShouldPlayIntro",  "IsLoadError",     "SetStartMode",        "IsSavedGamePresent", "CleanPlayerName",
    "ArePlayersKnown",
};

}  // namespace

void tProfileManager::BindLua(lua_State* L)
{
    if (!L) return;
    m_lua = L;
    using M = tProfileManager;
    RegisterObjectGlobal(L, "ToggleFullScreen", m_live, this, &M::ToggleFullScreen);
    RegisterObjectGlobal(L, "ToggleSoundMute", m_live, this, &M::ToggleSoundMute);
    RegisterObjectGlobal(L, "ToggleCustomCursors", m_live, this, &M::ToggleCustomCursors);
    RegisterObjectGlobal(L, "SetCurrentGameMode", m_live, this, &M::SetCurrentGameMode);
    RegisterObjectGlobal(L, "GetNumUsers", m_live, this, &M::GetNumUsers);
    RegisterObjectGlobal(L, "ArePlayersKnown", m_live, this, &M::ArePlayersKnown);
    RegisterObjectGlobal(L, "CreateNewUser", m_live, this, &M::CreateNewUserOnScreen);
    RegisterObjectGlobal(L, "SetCurrentUser", m_live, this, &M::SetCurrentUser);
    RegisterObjectGlobal(L, "ChangeCurrentUserName", m_live, this, &M::ChangeCurrentUserNameOnScreen);
    RegisterObjectGlobal(L, "DeleteUser", m_live, this, &M::DeleteUser);
    RegisterObjectGlobal(L, "IsNameInUse", m_live, this, &M::IsNameInUse);
    RegisterObjectGlobal(L, "QuitToMainMenu", m_live, this, &M::QuitToMainMenu);
    RegisterObjectGlobal(L, "LogHighScore", m_live, this, &M::LogHighScore);
    RegisterObjectGlobal(L, "NumMedalsToSubmit", m_live, this, &M::NumMedalsToSubmit);
    RegisterObjectGlobal(L, "NumEarnedMedals", m_live, this, &M::NumEarnedMedals);
    RegisterObjectGlobal(L, "GetMedalName", m_live, this, &M::GetMedalName);
    RegisterObjectGlobal(L, "GetMedalType", m_live, this, &M::GetMedalType);
    RegisterObjectGlobal(L, "GetMedalGameMode", m_live, this, &M::GetMedalGameMode);
    RegisterObjectGlobal(L, "GetMedalGameData", m_live, this, &M::GetMedalGameData);
    LuaStack stack(L);
    stack.RegisterFunction(&M::GetCVGameModeName, "GetCVGameModeName");
    stack.RegisterFunction(&M::GetCVMedalName, "GetCVMedalName");
    RegisterObjectGlobal(L, "ShouldPlayIntro", m_live, this, &M::ShouldPlayIntro);
    RegisterObjectGlobal(L, "IsLoadError", m_live, this, &M::IsLoadError);
    stack.RegisterFunction(&LuaSetStartMode, "SetStartMode");
    stack.RegisterFunction(&LuaIsSavedGamePresent, "IsSavedGamePresent");
    stack.RegisterFunction(&CleanPlayerName, "CleanPlayerName");
    ExportEnumeration(stack, kEnumSTARTMODE);
}

void tProfileManager::UnbindLua()
{
    // The globals live in the window script's state; a state that has
    // gone (or been replaced) is left alone.
    if (!m_lua || m_lua != GetGameLuaState()) return;
    for (const char* name : kProfileGlobals) SetGlobalNil(m_lua, name);
    m_lua = nullptr;
}

}  // namespace TR50
