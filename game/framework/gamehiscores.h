// What the game's screens and the profile manager use of the high-score
// client: the local score table, the player's medals, the server's
// categories and score rows, and score submission. The profile manager owns
// the object (GetGameHiscores answers it); an adapter around the engine's
// high-score client implements it, and tests implement it with a recording
// double.
#pragma once

#include <memory>

#include "core/base/str.h"

namespace TR50 {

class TGameHiscores {
public:
    virtual ~TGameHiscores() = default;

    // Kind 1 sets the current user name, kind 2 the current table (game
    // mode) name.
    virtual void SetUserField(int kind, const str& text) = 0;
    // Enters a score in the local table of the current mode.
    virtual void SubmitLocalScore(int score, bool keepBest, const str& data) = 0;
    // Records a medal for the current user unless it is already held, and
    // saves.
    virtual void AddMedal(const str& name, bool perMode, const str& data) = 0;
    // The number of the current user's medals not yet submitted.
    virtual int CountUnsubmittedMedals() = 0;
    // Kind 2 is the local table. Outputs may be null.
    virtual bool GetUserScore(int kind, int* score, str* rankText, str* data) = 0;

    // The rows of the local table of the current mode; false out of range.
    virtual int GetLocalCount(bool local) = 0;
    virtual bool GetLocalEntry(bool local, int index, int* rank, str* name, int* flag, int* score, str* data) = 0;

    // The rows of the table the client holds for the current user and
    // table (downloaded scores, or the medal rows). Outputs may be null.
    virtual int GetScoreCount() = 0;
    virtual bool GetScoreEntry(int index, str* name, int* score, int* rank, str* gameData) = 0;
    // The rank cell of that row as text: the medal rows keep the game mode's
    // name there. The default gives the number GetScoreEntry reads; empty
    // out of range.
    virtual str GetScoreRankText(int index);

    // Starts the request for the game's score tables (categories).
    virtual void RequestTables() = 0;
    virtual int GetCategoryCount() = 0;
    // Starts the request for that category's scores; nothing for an index
    // out of range.
    virtual void RequestScores(int category) = 0;

    // Mode 2 submits the medals, -1 the score. A name that is not ASCII is
    // refused.
    virtual bool SubmitScore(const str& nameOrAccount, const str& password, bool remember, int mode) = 0;
    // 0 finished (qualified set when the answer lists the score), 1 running,
    // 2 failed or no request (error text set). Outputs may be null.
    virtual int PollSubmit(str* errorText, bool* qualified) = 0;
    virtual bool GetSavedAccount(str* account, str* password) = 0;
};

// The profile manager's high-score object; null while there is no profile
// manager.
TGameHiscores* GetGameHiscores();

// Makes the object the profile manager owns: by default the adapter around
// the engine's high-score client (cvhiscoresadapter.h); tests install their
// own.
using TGameHiscoresFactory = std::unique_ptr<TGameHiscores> (*)();
// Null puts the default back.
void SetGameHiscoresFactory(TGameHiscoresFactory factory);
std::unique_ptr<TGameHiscores> CreateGameHiscores();

}  // namespace TR50
