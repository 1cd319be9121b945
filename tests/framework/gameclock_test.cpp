// The game clock and the pause: the scaled walking clock over the game
// clock at the player's speed, a paused game clock stopping both, and
// EnterPause / ExitPause against the metric timers, the sound groups and
// the cursor, on a hand-driven engine time.
#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "framework/game_fixture.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameclock.h"
#include "game/framework/sfxmanager.h"

using namespace TR50;
using namespace TR50Test;

namespace {

using GameClockTest = GameFixture;

TEST_F(GameClockTest, ScaledClockRunsAtTheWalkingSpeedAndStandsStillWithTheGameClock)
{
    ResumeGameClock();
    EXPECT_FALSE(IsPaused());
    std::shared_ptr<TClockSpeedFactor> scaled = GetScaledGameClock();
    EXPECT_EQ(scaled->GetBaseClock(), GetGameClock());
    struct Case {
        float speed;
        float factor;
        int32_t advance;
        int32_t scaledGain;
    } cases[] = {{0.0f, 1.0f, 1000, 1000}, {0.5f, 2.0f, 1000, 2000}, {1.0f, 3.0f, 500, 1500}, {0.25f, 1.5f, 3, 4}};
    for (const Case& c : cases) {
        SetGameClockSpeed(c.speed);
        EXPECT_FLOAT_EQ(scaled->GetFactor(), c.factor);
        int32_t base = GetGameClock()->GetTime();
        int32_t before = scaled->GetTime();
        FakeGameTime() += c.advance;
        EXPECT_EQ(WrapSub(GetGameClock()->GetTime(), base), c.advance);
        EXPECT_EQ(WrapSub(scaled->GetTime(), before), c.scaledGain) << c.speed;
    }
    // Paused, both stand still whatever the factor; setting the scaled time
    // changes nothing.
    SetGameClockSpeed(1.0f);
    GetGameClock()->Pause();
    int32_t frozen = scaled->GetTime();
    FakeGameTime() += 5000;
    scaled->SetTime(0);
    EXPECT_EQ(scaled->GetTime(), frozen);
    ResumeGameClock();
    FakeGameTime() += 10;
    EXPECT_EQ(scaled->GetTime(), WrapAdd(frozen, 30));
}

TEST_F(GameClockTest, PauseStopsClockTimersAndSoundsAndLeavingItResumesEverySoundGroup)
{
    AddOgg("audio/sfx/bell.ogg", 2.0);
    AddOgg("audio/music/theme.ogg", 2.0);
    tSFXManager* sfx = tSFXManager::GetInstance();
    auto effect = sfx->PlaySound("audio/sfx/bell.ogg", true, 0, nullptr);
    auto music = sfx->PlaySound("audio/music/theme.ogg", true, 1, nullptr);
    ASSERT_TRUE(effect && music);
    ResumeGameClock();
    MET_BeginMap();
    tCursorRegistry::Instance().SetCurrent("arrow");
    TakeWrites();

    // Around the story-movie window: the sounds go on.
    EnterPause(false);
    EXPECT_TRUE(IsPaused());
    EXPECT_TRUE(GetGameClock()->IsPaused());
    EXPECT_FALSE(effect->IsPaused());
    EXPECT_EQ(tCursorRegistry::Instance().GetCurrent(), str("cursor"));
    EXPECT_EQ(TakeWrites(), (std::vector<std::pair<std::string, std::string>>{{"StoryModePlayTime", "0"},
                                                                               {"MapTime", "0"}}));
    int32_t frozen = GetGameClock()->GetTime();
    FakeGameTime() += 700;
    EXPECT_EQ(GetGameClock()->GetTime(), frozen);
    ExitPause();
    EXPECT_FALSE(IsPaused());
    EXPECT_EQ(TakeWrites(), (std::vector<std::pair<std::string, std::string>>{{"MapTime", "1"}}));
    FakeGameTime() += 5;
    EXPECT_EQ(GetGameClock()->GetTime(), WrapAdd(frozen, 5));

    // The pause dialog: every group pauses; one ExitPause ends two pauses.
    EnterPause(true);
    EnterPause(true);
    EXPECT_TRUE(effect->IsPaused());
    EXPECT_TRUE(music->IsPaused());
    ExitPause();
    EXPECT_FALSE(effect->IsPaused());
    EXPECT_FALSE(music->IsPaused());
    EXPECT_FALSE(GetGameClock()->IsPaused());

    // Paused by someone else (a group paused on its own), ExitPause still
    // resumes it.
    sound->SetGroupPaused(true, 1);
    EXPECT_TRUE(music->IsPaused());
    EnterPause(false);
    ExitPause();
    EXPECT_FALSE(music->IsPaused());
}

}  // namespace
