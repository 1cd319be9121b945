// THiscore: the window of the high-score dialog. It shows the local score
// table of the current game mode (up to ten rows of rank, name and score),
// steps through the game modes 1..6 and the server's score categories with
// the dialog's buttons, and asks the high-score object for the server's
// category list. The dialog's script gets the Lua globals "ScoreAvailable"
// and "UpdateText" bound to the newest window, and is told to refresh its
// buttons through "UpdateButtons();".
#pragma once

#include "game/framework/livehandle.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TGameHiscores;
class TText;

class THiscore : public TGameWindowClass<THiscore, TWindow> {
public:
    static constexpr const char* kClassName = "THiscore";
    static constexpr int kRows = 10;
    // The point size a name starts shrinking from when it does not fit.
    static constexpr int kNameStartPointSize = 20;

    // Takes the high-score object and binds the two Lua globals.
    THiscore();
    // Clears the two globals this window bound; the game state's "GetState"
    // and the other screens' globals are left alone.
    ~THiscore() override;

    void PostChildrenInit(TWindowStyle* style) override;
    bool OnMessage(TMessage* message) override;
    // The timer only keeps the dialog ticking.
    bool OnTimer() override { return true; }

    // Whether the current player has a score in the local table of the
    // current mode.
    bool ScoreAvailable();
    // Hides the table and the info children, shows the mode's label and
    // fills up to ten rows of the local table (the Lua global "UpdateText").
    void Refresh();
    int GetCategory() const { return m_category; }

private:
    void UpdateButtons();
    void FitName(TText* text);
    void StepCategory(int delta);

    TLiveHandle m_live;
    TGameHiscores* m_hiscores = nullptr;
    int m_category = 0;
    TText* m_names[kRows] = {};
    TText* m_scores[kRows] = {};
    TText* m_ranks[kRows] = {};
    TText* m_modeLabel = nullptr;
};

}  // namespace TR50
