// The play-metrics events (see playmetrics.h). Each event is its list of
// game-state writes in order; integers go through the game state's integer
// form (decimal text).
#include "game/framework/playmetrics.h"

#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/script/gamestate.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"

namespace TR50 {

namespace {

// One slot serves scenes and mini-games alike: a new begin overwrites it without an exit record,
// and ending the earlier name afterwards does nothing.
str s_scene;
bool s_mapShown = false;
// Pausing leaves this flag and the map's unchanged, so that ResumeMetricTimers can restart just
// the timers that were in use.
bool s_storyRunning = false;

// The board to write to, or null while metrics are off.
TGameState* Board()
{
    // Asked again for every write, so a record is cut short if the flag is set partway through it.
    if (IsMetricsOff()) return nullptr;
    return TGameState::Get();
}

void Put(const char* name, const char* value)
{
    if (TGameState* board = Board()) board->SetState(str(name), str(value));
}

void Put(const char* name, const str& value)
{
    if (TGameState* board = Board()) board->SetState(str(name), value);
}

void PutInt(const char* name, int value)
{
    if (TGameState* board = Board()) board->SetStateInt(str(name), value);
}

void PutInt(const str& name, int value)
{
    if (TGameState* board = Board()) board->SetStateInt(name, value);
}

// A status record with a name, a timer, a code and a counter.
void ExitRecord(const char* record, const str& name, const char* timer, int code, const char* counter)
{
    // "add-value" is written twice, the name first and the code second, so the order of the writes
    // tells the two apart.
    Put("begin-status", record);
    Put("add-value", name);
    Put("add-timer", timer);
    PutInt("add-value", code);
    Put("add-state", counter);
    Put("end-status", record);
}

void RestartRound()
{
    Put("RoundTime", "restart");
    Put("RoundTime", "1");
    Put("HintClicks", "0");
}

// "SessionTime" is not listed because BeginMetricsSession sets it to 1 just before it sets these
// names to 0.
const char* const kSessionStartValues[] = {
    "ScreenTime",        "RoundTime",       "StoryModePlayTime",    "TotalStoryScreenTime", "ThisStoryScreenTime",
    "HelpScreenTime",    "MainMenuScreenTime", "MapTime",           "NumNapkinPlayer",      "NumNapkinGame",
    "NumBalloonsCollected", "NumBottlesCollected", "SessionEndReason", "NumLocations",      "HintClicks",
    "InvalidClicks",     "NumGoalsReceived", "NumGoalsCompleted",
};

}  // namespace

void BeginMetricsSession()
{
    // For 15 this writes "begin-elapsed(15)" with "Progress-15", then "NumLocations" as the state
    // to add, then "end-elapsed(15)" with the same record name.
    for (int minutes : {15, 30, 45, 59}) {
        str record = StrFormat("Progress-%d", minutes);
        Put(StrFormat("begin-elapsed(%d)", minutes).c_str(), record);
        Put("add-state", "NumLocations");
        Put(StrFormat("end-elapsed(%d)", minutes).c_str(), record);
    }
    PutInt("SessionTime", 1);
    for (const char* name : kSessionStartValues) PutInt(name, 0);
}

void EndMetricsSession()
{
    // The session timer is stopped before the record is opened, so it does not run on while the
    // record is built.
    PutInt("SessionTime", 0);
    Put("begin-session", "SessionData");
    Put("add-value", TSettings::Get("version"));
    for (const char* timer :
         {"SessionTime", "StoryModePlayTime", "TotalStoryScreenTime", "HelpScreenTime", "MainMenuScreenTime", "MapTime"})
        Put("add-timer", timer);
    for (const char* counter :
         {"NumNapkinPlayer", "NumNapkinGame", "NumBalloonsCollected", "NumBottlesCollected", "SessionEndReason"})
        Put("add-state", counter);
    Put("end-session", "SessionData");
}

void MET_BeginScene(const str& scene)
{
    s_scene = scene;
    Put("ScreenTime", "restart");
    Put("ScreenTime", "1");
    Put("InvalidClicks", "0");
}

void MET_BeginMinigame(const str& game)
{
    s_scene = game;
    Put("ScreenTime", "restart");
    Put("ScreenTime", "1");
    // A mini-game's start resets the round's timer and hint clicks but, unlike MET_BeginScene,
    // leaves "InvalidClicks" as it is.
    RestartRound();
}

void MET_EndScene(const str& scene, int code)
{
    if (scene != s_scene) return;
    s_scene = str();
    MET_BuildingExit(scene, code);
    // The exit record refers to both "InvalidClicks" and "ScreenTime", so they are reset only
    // after it has been written.
    Put("InvalidClicks", "0");
    Put("ScreenTime", "restart");
}

// The operation is part of the name: "NumLocations" goes out as "++NumLocations", and the 0 is the
// same for every counter.
void MET_Count(const str& counter) { PutInt(str("++") + counter, 0); }

void MET_GoalExit(const str& goal)
{
    Put("begin-status", "GoalExit");
    Put("add-value", goal);
    Put("add-state", "NumGoalsReceived");
    Put("add-state", "NumGoalsCompleted");
    Put("end-status", "GoalExit");
}

void MET_ScreenOrder(const str& screen)
{
    Put("begin-status", "ScreenOrder");
    Put("add-value", screen);
    Put("end-status", "ScreenOrder");
}

void MET_BeginMainMenu() { Put("MainMenuScreenTime", "1"); }
void MET_EndMainMenu() { Put("MainMenuScreenTime", "0"); }
void MET_BeginHelp() { Put("HelpScreenTime", "1"); }
void MET_EndHelp() { Put("HelpScreenTime", "0"); }

void MET_BeginMap()
{
    s_mapShown = true;
    Put("MapTime", "1");
}

void MET_EndMap()
{
    s_mapShown = false;
    Put("MapTime", "0");
}

void MET_BuildingExit(const str& building, int code)
{
    ExitRecord("BuildingExit", building, "ScreenTime", code, "InvalidClicks");
}

// The name and round run together: "tillory_adventure" and round 3 give "tillory_adventure3". The
// restart comes last, since the record refers to the round's timer and hint clicks.
void MET_MinigameRoundExit(const str& game, int code, int round)
{
    ExitRecord("MinigameRoundExit", StrFormat("%s%d", game, round), "RoundTime", code, "HintClicks");
    RestartRound();
}

void PauseMetricTimers()
{
    Put("StoryModePlayTime", "0");
    Put("MapTime", "0");
}

void ResumeMetricTimers()
{
    if (s_mapShown) Put("MapTime", "1");
    if (s_storyRunning) Put("StoryModePlayTime", "1");
}

void BeginStoryModeTimer()
{
    s_storyRunning = true;
    Put("StoryModePlayTime", "1");
}

void EndStoryModeTimer()
{
    if (TGameWorld* world = GetGameWorld()) {
        // A mini-game still open at this point gets its round record first, with code 2 and, as
        // the round, the level stored under "adventure_<scene>_level".
        if (world->GetGameValue("minigame") != 0) {
            str scene = world->GetCurrentSceneName();
            MET_MinigameRoundExit(scene, 2, world->GetGameValue(StrFormat("adventure_%s_level", scene)));
        }
    }
    s_storyRunning = false;
    Put("StoryModePlayTime", "0");
    Put("MapTime", "0");
}

void BeginStoryScreenTimer()
{
    Put("TotalStoryScreenTime", "1");
    Put("ThisStoryScreenTime", "restart");
    Put("ThisStoryScreenTime", "1");
    // The screen timer is stopped without a restart while the story screen shows;
    // ReportStoryScreenExit sets it to 1 again.
    Put("ScreenTime", "0");
}

void ReportStoryScreenExit(const str& screen, int code)
{
    Put("TotalStoryScreenTime", "0");
    Put("ScreenTime", "1");
    Put("begin-status", "StoryScreenExit");
    Put("add-value", screen);
    Put("add-timer", "ThisStoryScreenTime");
    PutInt("add-value", code);
    Put("end-status", "StoryScreenExit");
}

const str& GetMetricsScene() { return s_scene; }
bool IsMetricsMapShown() { return s_mapShown; }
bool IsMetricsStoryRunning() { return s_storyRunning; }

// Only the variables here are cleared; nothing is written to the game state, so its timers and
// counters stay as they are.
void ResetMetricsProgress()
{
    s_scene = str();
    s_mapShown = s_storyRunning = false;
}

}  // namespace TR50
