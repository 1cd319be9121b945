// TChoosePlayer: the player-choice screen. Each new one binds
// "SetPlayerChoices", "GetCurrentSelectedUser" and "GetSelectedPlayerName"
// to itself and, once its children exist, calls the dialog's
// UpdatePlayerChoices(current, count, names) with the first ten players'
// names. Player i is the button "button<i>" (0 to 9).
#pragma once

#include "core/base/str.h"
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
    int GetCurrentSelectedUser();
    str GetSelectedPlayerName();

private:
    TLiveHandle m_live;
};

}  // namespace TR50
