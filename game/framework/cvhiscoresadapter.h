// The game's view of the high-score client (TGameHiscores) over the
// engine's TCvHiscores: each operation forwards to the client, renaming
// where the game's names differ.
#pragma once

#include <memory>

#include "core/services/cvhiscores.h"
#include "game/framework/gamehiscores.h"

namespace TR50 {

class TCvHiscoresAdapter final : public TGameHiscores {
public:
    // saveEnabled: whether "user:hiscore.dat" is written.
    explicit TCvHiscoresAdapter(bool saveEnabled) : m_client(saveEnabled) {}

    void SetUserField(int kind, const str& text) override { m_client.SetUserField(kind, text); }
    void SubmitLocalScore(int score, bool keepBest, const str& data) override {
        m_client.SubmitLocalScore(score, keepBest, data);
    }
    void AddMedal(const str& name, bool perMode, const str& data) override { m_client.AddMedal(name, perMode, data); }
    int CountUnsubmittedMedals() override { return m_client.GetUnsubmittedMedalCount(); }
    // The rank is given as its decimal text.
    bool GetUserScore(int kind, int* score, str* rankText, str* data) override;

    int GetLocalCount(bool local) override { return m_client.GetTableRowCount(local); }
    bool GetLocalEntry(bool local, int index, int* rank, str* name, int* flag, int* score, str* data) override;

    // The client's table for the current user: her medal rows, as the
    // game reads them (the downloaded scores are GetLocalEntry's, local
    // false). The score cell holds the medal's kind (1 per game mode, 0 for
    // the game), the rank 0, the rank text the game mode's name.
    int GetScoreCount() override { return m_client.GetMedalCount(); }
    bool GetScoreEntry(int index, str* name, int* score, int* rank, str* gameData) override;
    str GetScoreRankText(int index) override;

    void RequestTables() override { m_client.RequestTables(); }
    int GetCategoryCount() override { return m_client.GetCategoryCount(); }
    // The screens ask for category -1 when there are none: no request then,
    // nor for any other index outside the known categories.
    void RequestScores(int category) override {
        if (category >= 0 && category < m_client.GetCategoryCount()) m_client.RequestScores(category);
    }

    // Mode 2 submits the medals, any other mode the score.
    bool SubmitScore(const str& nameOrAccount, const str& password, bool remember, int mode) override {
        return m_client.Submit(nameOrAccount, password, remember,
                               mode == 2 ? TCvHiscores::kSubmitMedals : TCvHiscores::kSubmitScore);
    }
    int PollSubmit(str* errorText, bool* qualified) override;
    bool GetSavedAccount(str* account, str* password) override { return m_client.GetAccount(account, password); }

    TCvHiscores& Client() { return m_client; }

private:
    TCvHiscores m_client;
};

// What the profile manager owns as its high-score object.
std::unique_ptr<TGameHiscores> CreateCvHiscoresAdapter(bool saveEnabled);

}  // namespace TR50
