// The play-metrics events: each event's game-state writes in order (caught
// by a recording handler), called as the scripts call them; the current
// scene's rules; the session's opening and closing; the pause; the story
// timer's round report through the world seam; silence after the shutdown.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/game_fixture.h"
#include "game/framework/gameworld.h"
#include "game/framework/luabinding.h"
#include "game/framework/playmetrics.h"

using namespace TR50;
using namespace TR50Test;

namespace {

using Writes = std::vector<std::pair<std::string, std::string>>;

// Events are called from Lua or directly from C++, and the game-state writes they cause are
// compared as name and value pairs in exact order. TakeWrites() hands over what was recorded since
// the last call and starts afresh, so tests also call it just to drop the writes of their
// preparation.
class PlayMetricsTest : public GameFixture {
protected:
    // The base fixture must run first, because the MET_ functions are registered in the Lua state
    // it provides.
    void SetUp() override
    {
        GameFixture::SetUp();
        LuaStack stack(L());
        RegisterMetricsFunctions(stack);
    }
};

TEST_F(PlayMetricsTest, EachScriptEventWritesItsSequence)
{
    // The rows share one game state and run in order: the minigame row writes HintClicks 0 just
    // before the counting row expects 1 and 2. In timer writes "restart" resets, "1" runs and "0"
    // stops. For a round exit the name and the last argument are joined, so 'cookies' and 3 give
    // "cookies3", while the middle argument is a value of its own.
    struct Case {
        const char* lua;
        Writes expected;
    } cases[] = {
        {"MET_BeginScene('kitchen')", {{"ScreenTime", "restart"}, {"ScreenTime", "1"}, {"InvalidClicks", "0"}}},
        {"MET_BeginMinigame('cookies')",
         {{"ScreenTime", "restart"},
          {"ScreenTime", "1"},
          {"RoundTime", "restart"},
          {"RoundTime", "1"},
          {"HintClicks", "0"}}},
        // The game state turns "++name" into the name's next value.
        {"MET_Count('HintClicks'); MET_Count('HintClicks')", {{"HintClicks", "1"}, {"HintClicks", "2"}}},
        {"MET_GoalExit('find_key')",
         {{"begin-status", "GoalExit"},
          {"add-value", "find_key"},
          {"add-state", "NumGoalsReceived"},
          {"add-state", "NumGoalsCompleted"},
          {"end-status", "GoalExit"}}},
        {"MET_ScreenOrder('garden')",
         {{"begin-status", "ScreenOrder"}, {"add-value", "garden"}, {"end-status", "ScreenOrder"}}},
        {"MET_BeginMainMenu(); MET_EndMainMenu()", {{"MainMenuScreenTime", "1"}, {"MainMenuScreenTime", "0"}}},
        {"MET_BeginHelp(); MET_EndHelp()", {{"HelpScreenTime", "1"}, {"HelpScreenTime", "0"}}},
        {"MET_BeginMap(); MET_EndMap()", {{"MapTime", "1"}, {"MapTime", "0"}}},
        {"MET_BuildingExit('bakery', 1)",
         {{"begin-status", "BuildingExit"},
          {"add-value", "bakery"},
          {"add-timer", "ScreenTime"},
          {"add-value", "1"},
          {"add-state", "InvalidClicks"},
          {"end-status", "BuildingExit"}}},
        {"MET_MinigameRoundExit('cookies', 1, 3)",
         {{"begin-status", "MinigameRoundExit"},
          {"add-value", "cookies3"},
          {"add-timer", "RoundTime"},
          {"add-value", "1"},
          {"add-state", "HintClicks"},
          {"end-status", "MinigameRoundExit"},
          {"RoundTime", "restart"},
          {"RoundTime", "1"},
          {"HintClicks", "0"}}},
    };
    for (const Case& c : cases) {
        // Drops whatever was written before this row, so that the comparison sees only the row's
        // own events.
        TakeWrites();
        Run(c.lua);
        EXPECT_EQ(TakeWrites(), c.expected) << c.lua;
    }
}

TEST_F(PlayMetricsTest, EndSceneReportsOnlyTheCurrentSceneAndOnlyOnce)
{
    MET_BeginScene("kitchen");
    TakeWrites();
    // The name does not match the current scene, so nothing is written and "kitchen" stays open
    // for its own end.
    Run("MET_EndScene('garden', 0)");
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(GetMetricsScene(), str("kitchen"));

    Run("MET_EndScene('kitchen', 1)");
    // The record is finished before InvalidClicks and ScreenTime are reset; the other way round it
    // would report the cleared values.
    Writes expected = {{"begin-status", "BuildingExit"}, {"add-value", "kitchen"}, {"add-timer", "ScreenTime"},
                       {"add-value", "1"},               {"add-state", "InvalidClicks"}, {"end-status", "BuildingExit"},
                       {"InvalidClicks", "0"},           {"ScreenTime", "restart"}};
    EXPECT_EQ(TakeWrites(), expected);
    EXPECT_TRUE(GetMetricsScene().IsEmpty());

    // The first end emptied the scene name, so the same call no longer matches and writes nothing.
    Run("MET_EndScene('kitchen', 1)");
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(PlayMetricsTest, SessionOpensWithProgressRecordsAndStartValuesAndClosesWithItsRecord)
{
    BeginMetricsSession();
    Writes opened = TakeWrites();
    // Four progress marks of three writes each make 12, followed by 19 start values. This is an
    // ASSERT because the code below indexes into the list and takes its first 12 entries.
    ASSERT_EQ(opened.size(), 12u + 19u);
    Writes progress;
    for (const char* m : {"15", "30", "45", "59"}) {
        progress.push_back({std::string("begin-elapsed(") + m + ")", std::string("Progress-") + m});
        progress.push_back({"add-state", "NumLocations"});
        progress.push_back({std::string("end-elapsed(") + m + ")", std::string("Progress-") + m});
    }
    EXPECT_EQ(Writes(opened.begin(), opened.begin() + 12), progress);
    // Of the 19 start values only the first two and the last are compared; the others are covered
    // by the count alone.
    EXPECT_EQ(opened[12], std::make_pair(std::string("SessionTime"), std::string("1")));
    EXPECT_EQ(opened[13], std::make_pair(std::string("ScreenTime"), std::string("0")));
    EXPECT_EQ(opened.back(), std::make_pair(std::string("NumGoalsCompleted"), std::string("0")));

    // Set before the session closes, because the version is the first value in the closing record.
    TSettings::Set("version", "1.2.3");
    EndMetricsSession();
    // SessionTime is stopped before the record opens, so the time added to it is final.
    Writes expected = {{"SessionTime", "0"},
                       {"begin-session", "SessionData"},
                       {"add-value", "1.2.3"},
                       {"add-timer", "SessionTime"},
                       {"add-timer", "StoryModePlayTime"},
                       {"add-timer", "TotalStoryScreenTime"},
                       {"add-timer", "HelpScreenTime"},
                       {"add-timer", "MainMenuScreenTime"},
                       {"add-timer", "MapTime"},
                       {"add-state", "NumNapkinPlayer"},
                       {"add-state", "NumNapkinGame"},
                       {"add-state", "NumBalloonsCollected"},
                       {"add-state", "NumBottlesCollected"},
                       {"add-state", "SessionEndReason"},
                       {"end-session", "SessionData"}};
    EXPECT_EQ(TakeWrites(), expected);
}

TEST_F(PlayMetricsTest, LeavingThePauseResumesOnlyTheTimersThatWereRunning)
{
    struct Case {
        bool map, story;
        Writes resumed;
    } cases[] = {
        {false, false, {}},
        {true, false, {{"MapTime", "1"}}},
        {false, true, {{"StoryModePlayTime", "1"}}},
        {true, true, {{"MapTime", "1"}, {"StoryModePlayTime", "1"}}},
    };
    for (const Case& c : cases) {
        // Clears the timers the previous row left running, which would otherwise be resumed in
        // this row too.
        ResetMetricsProgress();
        if (c.map) MET_BeginMap();
        if (c.story) BeginStoryModeTimer();
        TakeWrites();
        PauseMetricTimers();
        // Pausing writes both stops whatever was running, so the writes alone cannot tell what to
        // resume; that has to be remembered separately. The extra parentheses keep the commas in
        // the braces from splitting the macro's arguments.
        EXPECT_EQ(TakeWrites(), (Writes{{"StoryModePlayTime", "0"}, {"MapTime", "0"}}));
        ResumeMetricTimers();
        EXPECT_EQ(TakeWrites(), c.resumed) << c.map << c.story;
    }
}

// A world whose game values the test sets.
class ValueWorld : public QuietWorld {
public:
    // The level is asked for under a name with the scene in its middle, "adventure_cookies_level".
    // With the scene name "cookies" and level 4 the round is reported as "cookies4". Any other
    // name gives 0.
    int GetGameValue(const str& name) override
    {
        if (name == "minigame") return minigame;
        if (name == "adventure_cookies_level") return 4;
        return 0;
    }
    str GetCurrentSceneName() override { return "cookies"; }
    int minigame = 0;
};

TEST_F(PlayMetricsTest, StoryTimerEndReportsTheOpenRoundOfAMinigame)
{
    ValueWorld world;
    // The world is a local object, so it has to be taken out again before the test returns. The
    // checks in between are all EXPECTs, which do not leave the test early.
    SetGameWorld(&world);
    for (int minigame : {0, 1}) {
        world.minigame = minigame;
        BeginStoryModeTimer();
        EXPECT_TRUE(IsMetricsStoryRunning());
        TakeWrites();
        // With "minigame" at 0 only the two timers are stopped. At 1 the open round is reported
        // first, then the same stops follow, MapTime included although no map was opened.
        EndStoryModeTimer();
        Writes expected;
        if (minigame) {
            // This is the sequence of MET_MinigameRoundExit, with "2" as the value after the round
            // timer.
            expected = {{"begin-status", "MinigameRoundExit"}, {"add-value", "cookies4"}, {"add-timer", "RoundTime"},
                        {"add-value", "2"},  {"add-state", "HintClicks"}, {"end-status", "MinigameRoundExit"},
                        {"RoundTime", "restart"}, {"RoundTime", "1"}, {"HintClicks", "0"}};
        }
        expected.push_back({"StoryModePlayTime", "0"});
        expected.push_back({"MapTime", "0"});
        EXPECT_EQ(TakeWrites(), expected) << minigame;
        EXPECT_FALSE(IsMetricsStoryRunning());
    }
    SetGameWorld(nullptr);
}

TEST_F(PlayMetricsTest, StoryScreensWriteTheirTimersAndExitRecord)
{
    BeginStoryScreenTimer();
    ReportStoryScreenExit("intro1", 0);
    // Both calls are checked as one sequence. ThisStoryScreenTime restarts for the screen, while
    // TotalStoryScreenTime only runs and stops, so it adds up over several screens. ScreenTime
    // stands still during the story screen and runs again before the exit record is written.
    Writes expected = {{"TotalStoryScreenTime", "1"}, {"ThisStoryScreenTime", "restart"},
                       {"ThisStoryScreenTime", "1"},  {"ScreenTime", "0"},
                       {"TotalStoryScreenTime", "0"}, {"ScreenTime", "1"},
                       {"begin-status", "StoryScreenExit"}, {"add-value", "intro1"},
                       {"add-timer", "ThisStoryScreenTime"}, {"add-value", "0"},
                       {"end-status", "StoryScreenExit"}};
    EXPECT_EQ(TakeWrites(), expected);
}

TEST_F(PlayMetricsTest, AfterShutdownEveryEventIsSilentButTheStateStillChanges)
{
    SetMetricsOff(true);
    // The events still run their own bookkeeping while metrics are off. The scene name and the map
    // flag checked below come from these calls.
    Run("MET_BeginScene('attic'); MET_Count('InvalidClicks'); MET_BeginMap(); MET_GoalExit('x')");
    BeginMetricsSession();
    EndMetricsSession();
    ResetMetricState("NumLocations");
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(GetMetricsScene(), str("attic"));
    EXPECT_TRUE(IsMetricsMapShown());
    // The switch is not a member of the fixture, so the test turns metrics back on itself for
    // whatever runs next.
    SetMetricsOff(false);
}

}  // namespace
