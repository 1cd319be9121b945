// Making the game's high-score object (see gamehiscores.h).
#include "game/framework/gamehiscores.h"

#include "core/base/strformat.h"
#include "game/framework/cvhiscoresadapter.h"

namespace TR50 {

namespace {

std::unique_ptr<TGameHiscores> CreateGameClient() { return CreateCvHiscoresAdapter(true); }

// The game's high-score client behind its adapter.
constexpr TGameHiscoresFactory kDefaultHiscoresFactory = &CreateGameClient;

TGameHiscoresFactory s_factory = kDefaultHiscoresFactory;

}  // namespace

str TGameHiscores::GetScoreRankText(int index)
{
    int rank = 0;
    if (!GetScoreEntry(index, nullptr, nullptr, &rank, nullptr)) return str();
    return StrFormat("%d", rank);
}

void SetGameHiscoresFactory(TGameHiscoresFactory factory) { s_factory = factory ? factory : kDefaultHiscoresFactory; }

std::unique_ptr<TGameHiscores> CreateGameHiscores() { return s_factory(); }

}  // namespace TR50
