// Making the game's high-score object (see gamehiscores.h) and the stand-in
// used until the game has a high-score client.
#include "game/framework/gamehiscores.h"

#include "core/base/log.h"
#include "core/base/strformat.h"

namespace TR50 {

namespace {

class TStandInHiscores : public TGameHiscores {
public:
    TStandInHiscores() { DebugOut(kNoHiscoresText); }

    void SetUserField(int, const str&) override {}
    void SubmitLocalScore(int, bool, const str&) override {}
    void AddMedal(const str&, bool, const str&) override {}
    int CountUnsubmittedMedals() override { return 0; }
    bool GetUserScore(int, int*, str*, str*) override { return false; }
    int GetLocalCount(bool) override { return 0; }
    bool GetLocalEntry(bool, int, int*, str*, int*, int*, str*) override { return false; }
    int GetScoreCount() override { return 0; }
    bool GetScoreEntry(int, str*, int*, int*, str*) override { return false; }
    void RequestTables() override {}
    int GetCategoryCount() override { return 0; }
    void RequestScores(int) override {}
    bool SubmitScore(const str&, const str&, bool, int) override { return false; }
    int PollSubmit(str* errorText, bool* qualified) override
    {
        if (errorText) *errorText = str(kNoHiscoresText);
        if (qualified) *qualified = false;
        return 2;
    }
    bool GetSavedAccount(str*, str*) override { return false; }
};

// The one line to change when the game's high-score client lands.
constexpr TGameHiscoresFactory kDefaultHiscoresFactory = &CreateStandInHiscores;

TGameHiscoresFactory s_factory = kDefaultHiscoresFactory;

}  // namespace

str TGameHiscores::GetScoreRankText(int index)
{
    int rank = 0;
    if (!GetScoreEntry(index, nullptr, nullptr, &rank, nullptr)) return str();
    return StrFormat("%d", rank);
}

std::unique_ptr<TGameHiscores> CreateStandInHiscores() { return std::make_unique<TStandInHiscores>(); }

void SetGameHiscoresFactory(TGameHiscoresFactory factory) { s_factory = factory ? factory : kDefaultHiscoresFactory; }

std::unique_ptr<TGameHiscores> CreateGameHiscores() { return s_factory(); }

}  // namespace TR50
