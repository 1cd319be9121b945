// A recording stand-in for the game's high-score object: every call is
// written to a journal as one line ("SetUserField 2 tillory_babyfood"),
// and the rows, categories, submission answers and saved account it gives
// are what the test puts in its public fields. Install it for a profile
// manager with SetGameHiscoresFactory(&RecordingHiscores::Make); the object
// made last is RecordingHiscores::Last().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/str.h"
#include "game/framework/gamehiscores.h"

namespace TR50Test {

// Stands in for the high-score service by answering from plain fields that a test fills in, and by
// appending a line to `calls` for submissions, requests, medals, user fields and GetUserScore.
// Counts, row lookups, PollSubmit and GetSavedAccount leave no line, so a test cannot tell from
// `calls` that they were asked. Code under test usually owns the object through the base pointer
// from Make, while the test reaches the same object through Last to set fields and read the
// journal. Last is valid only after construction and turns null once the newest object dies.
class RecordingHiscores : public TR50::TGameHiscores {
public:
    // Serves both tables: GetLocalEntry hands out `flag` but not `rankText`, while the score table
    // uses `rankText` but not `flag`.
    struct Row {
        std::string name;
        int score = 0;
        int rank = 0;
        std::string rankText;  // given by GetScoreRankText when not empty
        std::string data;
        int flag = 0;
    };

    RecordingHiscores() { LastSlot() = this; }
    ~RecordingHiscores() override
    {
        // An older object may die after a newer one was made, so only the newest clears the slot.
        // Destroying the newest gives null, not the earlier object.
        if (LastSlot() == this) LastSlot() = nullptr;
    }

    static std::unique_ptr<TR50::TGameHiscores> Make() { return std::make_unique<RecordingHiscores>(); }
    // The object made last, while it lives.
    static RecordingHiscores* Last() { return LastSlot(); }

    void SetUserField(int kind, const TR50::str& text) override
    {
        Log("SetUserField " + std::to_string(kind) + " " + text.c_str());
    }
    void SubmitLocalScore(int score, bool keepBest, const TR50::str& data) override
    {
        // With score 500, keepBest true and empty data the line is "SubmitLocalScore 500 1 ",
        // trailing space included.
        Log("SubmitLocalScore " + std::to_string(score) + " " + (keepBest ? "1" : "0") + " " + data.c_str());
    }
    void AddMedal(const TR50::str& name, bool perMode, const TR50::str& data) override
    {
        Log(std::string("AddMedal ") + name.c_str() + " " + (perMode ? "1" : "0") + " " + data.c_str());
        if (!medalsBecomeRows) return;
        // Names are the key: a repeated medal is still logged, but its row keeps the data of the
        // first one.
        for (const Row& row : scoreRows)
            if (row.name == name.c_str()) return;
        scoreRows.push_back(Row{name.c_str(), 0, 0, "", data.c_str(), 0});
    }
    int CountUnsubmittedMedals() override { return unsubmittedMedals; }
    bool GetUserScore(int kind, int* score, TR50::str* rankText, TR50::str* data) override
    {
        Log("GetUserScore " + std::to_string(kind));
        // The call is already logged here, and on false the caller's outputs stay untouched.
        if (!hasUserScore) return false;
        if (score) *score = userScore;
        if (rankText) *rankText = TR50::str(userRankText.c_str());
        if (data) *data = TR50::str();
        return true;
    }
    // The bool is ignored here and in GetLocalEntry, so both of its values see the same rows.
    int GetLocalCount(bool) override { return int(localRows.size()); }
    bool GetLocalEntry(bool, int index, int* rank, TR50::str* name, int* flag, int* score, TR50::str* data) override
    {
        // With three rows, indexes 0 to 2 pass; others return false and write nothing.
        if (index < 0 || index >= int(localRows.size())) return false;
        const Row& row = localRows[size_t(index)];
        if (rank) *rank = row.rank;
        if (name) *name = TR50::str(row.name.c_str());
        if (flag) *flag = row.flag;
        if (score) *score = row.score;
        if (data) *data = TR50::str(row.data.c_str());
        return true;
    }
    int GetScoreCount() override { return int(scoreRows.size()); }
    bool GetScoreEntry(int index, TR50::str* name, int* score, int* rank, TR50::str* gameData) override
    {
        if (index < 0 || index >= int(scoreRows.size())) return false;
        const Row& row = scoreRows[size_t(index)];
        if (name) *name = TR50::str(row.name.c_str());
        if (score) *score = row.score;
        if (rank) *rank = row.rank;
        if (gameData) *gameData = TR50::str(row.data.c_str());
        return true;
    }
    TR50::str GetScoreRankText(int index) override
    {
        // The range test must come first, since it guards the indexing after it. A bad index or an
        // empty text falls through to the base class's answer.
        if (index >= 0 && index < int(scoreRows.size()) && !scoreRows[size_t(index)].rankText.empty())
            return TR50::str(scoreRows[size_t(index)].rankText.c_str());
        return TGameHiscores::GetScoreRankText(index);
    }
    void RequestTables() override { Log("RequestTables"); }
    int GetCategoryCount() override { return categories; }
    void RequestScores(int category) override { Log("RequestScores " + std::to_string(category)); }
    bool SubmitScore(const TR50::str& nameOrAccount, const TR50::str& password, bool remember, int mode) override
    {
        Log(std::string("SubmitScore ") + nameOrAccount.c_str() + " " + password.c_str() + " " +
            (remember ? "1" : "0") + " " + std::to_string(mode));
        return submitAccepted;
    }
    // Nothing is consumed, so repeated polls give the same answer until the test changes the
    // fields.
    int PollSubmit(TR50::str* errorText, bool* qualified) override
    {
        if (errorText) *errorText = TR50::str(pollError.c_str());
        if (qualified) *qualified = pollQualified;
        return pollResult;
    }
    bool GetSavedAccount(TR50::str* account, TR50::str* password) override
    {
        // An empty account name means none is saved; an empty password alone still returns true.
        if (savedAccount.empty()) return false;
        if (account) *account = TR50::str(savedAccount.c_str());
        if (password) *password = TR50::str(savedPassword.c_str());
        return true;
    }

    std::vector<std::string> calls;
    std::vector<Row> localRows;
    std::vector<Row> scoreRows;
    // When set, a medal added becomes a row of scoreRows (once), as the
    // client keeps the player's medals.
    bool medalsBecomeRows = false;
    int unsubmittedMedals = 0;
    bool hasUserScore = false;
    int userScore = 0;
    std::string userRankText;
    int categories = 0;
    bool submitAccepted = true;
    int pollResult = 0;
    bool pollQualified = false;
    std::string pollError;
    std::string savedAccount;
    std::string savedPassword;

private:
    void Log(std::string line) { calls.push_back(std::move(line)); }
    // Returns a reference to the pointer so that the constructor and destructor can assign through
    // it. Being a static local of an inline member function, the slot is shared by all source
    // files of a program that include this header.
    static RecordingHiscores*& LastSlot()
    {
        static RecordingHiscores* last = nullptr;
        return last;
    }
};

}  // namespace TR50Test
