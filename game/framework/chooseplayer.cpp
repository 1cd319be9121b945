// The player-choice screen.
#include "game/framework/chooseplayer.h"

#include <algorithm>

#include "game/framework/gameshell.h"
#include "game/framework/luabinding.h"
#include "game/framework/profilemanager.h"
#include "game/framework/screenlist.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_registrar(TChoosePlayer::kClassName, TChoosePlayer::GetCreator());

}  // namespace

TChoosePlayer::TChoosePlayer()
{
    lua_State* L = GetGameLuaState();
    if (!L) return;
    RegisterObjectGlobal(L, "SetPlayerChoices", m_live, this, &TChoosePlayer::SetPlayerChoices);
    RegisterObjectGlobal(L, "GetCurrentSelectedUser", m_live, this, &TChoosePlayer::GetCurrentSelectedUser);
    RegisterObjectGlobal(L, "GetSelectedPlayerName", m_live, this, &TChoosePlayer::GetSelectedPlayerName);
}

void TChoosePlayer::PostChildrenInit(TWindowStyle* style)
{
    TWindow::PostChildrenInit(style);
    SetPlayerChoices();
}

void TChoosePlayer::SetPlayerChoices()
{
    tProfileManager* profiles = tProfileManager::Get();
    int count = profiles ? profiles->GetNumUsers() : 0;
    std::vector<str> names;
    for (int i = 0; i < std::min(count, kMaxListed); ++i) names.push_back(profiles->GetUserName(i));
    int current = profiles ? profiles->GetCurrentUserIndex() : -1;
    CallScriptListFunction(GetGameScriptHost(), "UpdatePlayerChoices", current, count, names);
}

int TChoosePlayer::GetCurrentSelectedUser() { return FirstToggledButton(this, kMaxListed); }

str TChoosePlayer::GetSelectedPlayerName()
{
    tProfileManager* profiles = tProfileManager::Get();
    return profiles ? profiles->GetUserName(GetCurrentSelectedUser()) : str();
}

}  // namespace TR50
