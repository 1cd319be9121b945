// Play metrics: how the game is played, reported as fixed sequences of
// game-state writes (name, value) that the metrics handler turns into
// timers, counters and status records. This file fixes the vocabulary and
// the order of the writes; storing and sending them is the handler's job.
//
// Every write is skipped while the shell's metrics-off flag is set (from
// the shutdown on) or when there is no game state; the state kept here (the
// current metrics scene, map shown, story running) changes regardless.
// Main thread only.
#pragma once

#include "core/base/str.h"

namespace TR50 {

class LuaStack;

// The session: opened by the init callback, closed by the shutdown callback
// before it sets the metrics-off flag.
void BeginMetricsSession();
void EndMetricsSession();

// The events scripts also call ("MET_..." globals).
void MET_BeginScene(const str& scene);
void MET_BeginMinigame(const str& game);
// Only when scene is the current metrics scene: clears it and writes the
// building-exit record, then resets the invalid clicks and the screen time.
void MET_EndScene(const str& scene, int code);
void MET_Count(const str& counter);
void MET_GoalExit(const str& goal);
void MET_ScreenOrder(const str& screen);
void MET_BeginMainMenu();
void MET_EndMainMenu();
void MET_BeginHelp();
void MET_EndHelp();
void MET_BeginMap();
void MET_EndMap();
void MET_BuildingExit(const str& building, int code);
void MET_MinigameRoundExit(const str& game, int code, int round);

// Around the pause: the story and map timers stop, and resume only where
// the map is shown or the story is running.
void PauseMetricTimers();
void ResumeMetricTimers();
// Around the top game window's life.
void BeginStoryModeTimer();
void EndStoryModeTimer();
// Around each story screen of the story-movie player.
void BeginStoryScreenTimer();
void ReportStoryScreenExit(const str& screen, int code);

// The scene or mini-game last begun (empty after its end).
const str& GetMetricsScene();
bool IsMetricsMapShown();
bool IsMetricsStoryRunning();
// Forgets the state above (a new engine run in the same process).
void ResetMetricsProgress();

// The fourteen "MET_..." globals, in their order.
void RegisterMetricsFunctions(LuaStack& stack);

}  // namespace TR50
