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

// Lists the first players of the profile manager for a Lua dialog and carries out the dialog's
// choices on them. SetPlayerChoices fills m_listed and sends the names to the script; the other
// bound methods turn a row number into a stored user reference through Listed. It must therefore
// run again whenever the rows on show are to change.
const WindowClassRegistrar s_chooseplayerRegistrar(TChoosePlayer::kClassName, TChoosePlayer::GetCreator());

}  // namespace

TChoosePlayer::TChoosePlayer()
{
    lua_State* L = GetGameLuaState();
    // Without a Lua state nothing is bound, but the window itself is still constructed.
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
    // Emptied even when there is no profile manager, so old rows cannot be chosen; the script then
    // gets current -1, count 0 and no names.
    m_listed.clear();
    // The script receives the full count, not the number listed: with 14 players it gets 10 names
    // and the count 14.
    for (int i = 0; i < std::min(count, kMaxListed); ++i) {
        names.push_back(profiles->GetUserName(i));
        m_listed.push_back(profiles->GetPrefs()->GetUserRef(i));
    }
    int current = profiles ? profiles->GetCurrentUserIndex() : -1;
    CallScriptListFunction(GetGameScriptHost(), "UpdatePlayerChoices", current, count, names);
}

int TChoosePlayer::GetCurrentSelectedUser() { return FirstToggledButton(this, kMaxListed); }

str TChoosePlayer::GetSelectedPlayerName()
{
    tProfileManager* profiles = tProfileManager::Get();
    if (!profiles) return str();
    const TPrefsDB::UserRef listed = Listed(GetCurrentSelectedUser());
    // The reference is turned back into a position at the time of the call, since the row number
    // may no longer match the player's place in the store.
    return listed.id != 0 ? profiles->GetUserName(profiles->GetPrefs()->GetUserPosition(listed)) : str();
}

bool TChoosePlayer::IsListedPlayersGameSaved(int i)
{
    tProfileManager* profiles = tProfileManager::Get();
    TGameWorld* world = GetGameWorld();
    const TPrefsDB::UserRef listed = Listed(i);
    return profiles && world && listed.id != 0 &&
           world->IsSavedGamePresentFor(profiles->GetPrefs()->GetUserPosition(listed));
}

// Any row outside the list, including -1 for no pressed button, gives a default reference, which
// the callers recognise by its id of 0.
TPrefsDB::UserRef TChoosePlayer::Listed(int i) const
{
    return i >= 0 && size_t(i) < m_listed.size() ? m_listed[size_t(i)] : TPrefsDB::UserRef{};
}

void TChoosePlayer::ChooseListedPlayer(int i)
{
    tProfileManager* profiles = tProfileManager::Get();
    const TPrefsDB::WaitLimit screenWait(TPrefsDB::kRetryWaitMs);
    // Id and store go together, so the request names the listed player rather than whoever now has
    // that position.
    if (const TPrefsDB::UserRef listed = Listed(i); profiles && listed.id != 0)
        profiles->SetCurrentUserById(listed.id, listed.store);
}

void TChoosePlayer::DeleteListedPlayer(int i)
{
    tProfileManager* profiles = tProfileManager::Get();
    const TPrefsDB::WaitLimit screenWait(TPrefsDB::kRetryWaitMs);
    if (const TPrefsDB::UserRef listed = Listed(i); profiles && listed.id != 0)
        profiles->DeleteUserById(listed.id, listed.store);
}

}  // namespace TR50
