// TChoosePlayer: the player-choice screen. Each new one binds
// "SetPlayerChoices", "GetCurrentSelectedUser", "GetSelectedPlayerName",
// "IsListedPlayersGameSaved", "ChooseListedPlayer" and "DeleteListedPlayer"
// to itself and, once its children exist, calls the dialog's
// UpdatePlayerChoices(current, count, names) with the first ten players'
// names. Player i is the button "button<i>" (0 to 9). The screen keeps the
// players it lists by id and store id: choosing and deleting act on the
// player shown, whatever players another copy of the game added or removed
// since, and on nobody once the file is another store.
#pragma once

#include <vector>

#include "core/base/str.h"
#include "core/data/prefsdb.h"
#include "game/framework/livehandle.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TChoosePlayer : public TGameWindowClass<TChoosePlayer, TWindow> {
public:
    static constexpr const char* kClassName = "TChoosePlayer";
    static constexpr int kMaxListed = 10;

    TChoosePlayer();
    void PostChildrenInit(TWindowStyle* style) override;

    void SetPlayerChoices();
    // The listed player whose button is pressed; kNoneToggled (-1) when no
    // one is chosen (this copy's player was removed by another copy).
    int GetCurrentSelectedUser();
    // Her name; "" when no one is chosen.
    str GetSelectedPlayerName();
    // Whether the player listed at i has a saved game (false for no one).
    bool IsListedPlayersGameSaved(int i);
    // Makes the player listed at i current; nothing when another copy
    // removed her.
    void ChooseListedPlayer(int i);
    // Deletes the player listed at i; nothing when another copy removed her.
    void DeleteListedPlayer(int i);

private:
    TPrefsDB::UserRef Listed(int i) const;

    std::vector<TPrefsDB::UserRef> m_listed;
    TLiveHandle m_live;
};

}  // namespace TR50
