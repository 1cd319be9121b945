// The player-choice screen.
#include "game/framework/chooseplayer.h"

#include <algorithm>

#include "core/data/prefsdb.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/luabinding.h"
#include "game/framework/profilemanager.h"
#include "game/framework/screenlist.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_chooseplayerRegistrar(TChoosePlayer::kClassName, TChoosePlayer::GetCreator());

}  // namespace

TChoosePlayer::TChoosePlayer()
{
    lua_State* L = GetGameLuaState();
    if (!L) return;
    RegisterObjectGlobal(L, "SetPlayerChoices", m_live, this, &TChoosePlayer::SetPlayerChoices);
    RegisterObjectGlobal(L, "GetCurrentSelectedUser", m_live, this, &TChoosePlayer::GetCurrentSelectedUser);
    RegisterObjectGlobal(L, "GetSelectedPlayerName", m_live, this, &TChoosePlayer::GetSelectedPlayerName);
    RegisterObjectGlobal(L, "IsListedPlayersGameSaved", m_live, this, &TChoosePlayer::IsListedPlayersGameSaved);
    RegisterObjectGlobal(L, "ChooseListedPlayer", m_live, this, &TChoosePlayer::ChooseListedPlayer);
    RegisterObjectGlobal(L, "DeleteListedPlayer", m_live, this, &TChoosePlayer::DeleteListedPlayer);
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
    m_listedIds.clear();
    for (int i = 0; i < std::min(count, kMaxListed); ++i) {
        names.push_back(profiles->GetUserName(i));
        m_listedIds.push_back(profiles->GetPrefs()->GetUserId(i));
    }
    int current = profiles ? profiles->GetCurrentUserIndex() : -1;
    CallScriptListFunction(GetGameScriptHost(), "UpdatePlayerChoices", current, count, names);
}

int TChoosePlayer::GetCurrentSelectedUser() { return FirstToggledButton(this, kMaxListed); }

str TChoosePlayer::GetSelectedPlayerName()
{
    tProfileManager* profiles = tProfileManager::Get();
    if (!profiles) return str();
    const int64_t id = ListedId(GetCurrentSelectedUser());
    return id != 0 ? profiles->GetUserName(profiles->GetPrefs()->GetUserPosition(id)) : str();
}

bool TChoosePlayer::IsListedPlayersGameSaved(int i)
{
    tProfileManager* profiles = tProfileManager::Get();
    TGameWorld* world = GetGameWorld();
    const int64_t id = ListedId(i);
    return profiles && world && id != 0 && world->IsSavedGamePresentFor(profiles->GetPrefs()->GetUserPosition(id));
}

int64_t TChoosePlayer::ListedId(int i) const
{
    return i >= 0 && size_t(i) < m_listedIds.size() ? m_listedIds[size_t(i)] : 0;
}

void TChoosePlayer::ChooseListedPlayer(int i)
{
    tProfileManager* profiles = tProfileManager::Get();
    if (const int64_t id = ListedId(i); profiles && id != 0) profiles->SetCurrentUserById(id);
}

void TChoosePlayer::DeleteListedPlayer(int i)
{
    tProfileManager* profiles = tProfileManager::Get();
    if (const int64_t id = ListedId(i); profiles && id != 0) profiles->DeleteUserById(id);
}

}  // namespace TR50
