// The Lua face of the play metrics: the fourteen "MET_..." globals.
#include "game/framework/luabinding.h"
#include "game/framework/playmetrics.h"

namespace TR50 {

void RegisterMetricsFunctions(LuaStack& stack)
{
    // Play metrics: the named scene starts; its screen time restarts and its invalid clicks count from 0.
    stack.RegisterFunction(&MET_BeginScene, "MET_BeginScene");
    // Play metrics: the named mini-game starts; its screen time and its first round's time restart.
    stack.RegisterFunction(&MET_BeginMinigame, "MET_BeginMinigame");
    // Play metrics: the scene begun last ends with the code (its exit record is written); another name does nothing.
    stack.RegisterFunction(&MET_EndScene, "MET_EndScene");
    // Play metrics: adds one to the named counter.
    stack.RegisterFunction(&MET_Count, "MET_Count");
    // Play metrics: writes a goal record with the goal's name and the goals received and completed.
    stack.RegisterFunction(&MET_GoalExit, "MET_GoalExit");
    // Play metrics: writes a record that the named screen was shown.
    stack.RegisterFunction(&MET_ScreenOrder, "MET_ScreenOrder");
    // Play metrics: the main menu's screen time runs.
    stack.RegisterFunction(&MET_BeginMainMenu, "MET_BeginMainMenu");
    // Play metrics: the main menu's screen time stops.
    stack.RegisterFunction(&MET_EndMainMenu, "MET_EndMainMenu");
    // Play metrics: the help screen's time runs.
    stack.RegisterFunction(&MET_BeginHelp, "MET_BeginHelp");
    // Play metrics: the help screen's time stops.
    stack.RegisterFunction(&MET_EndHelp, "MET_EndHelp");
    // Play metrics: the map's time runs.
    stack.RegisterFunction(&MET_BeginMap, "MET_BeginMap");
    // Play metrics: the map's time stops.
    stack.RegisterFunction(&MET_EndMap, "MET_EndMap");
    // Play metrics: writes an exit record of the named place with the code, its screen time and its invalid clicks.
    stack.RegisterFunction(&MET_BuildingExit, "MET_BuildingExit");
    // Play metrics: writes the exit record of the mini-game's round (the name with the round's number) with the code,
    // its time and its hint clicks; the next round's time restarts.
    stack.RegisterFunction(&MET_MinigameRoundExit, "MET_MinigameRoundExit");
}

}  // namespace TR50
