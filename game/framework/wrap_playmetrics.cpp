// The Lua face of the play metrics: the fourteen "MET_..." globals.
#include "game/framework/luabinding.h"
#include "game/framework/playmetrics.h"

namespace TR50 {

void RegisterMetricsFunctions(LuaStack& stack)
{
    stack.RegisterFunction(&MET_BeginScene, "MET_BeginScene");
    stack.RegisterFunction(&MET_BeginMinigame, "MET_BeginMinigame");
    stack.RegisterFunction(&MET_EndScene, "MET_EndScene");
    stack.RegisterFunction(&MET_Count, "MET_Count");
    stack.RegisterFunction(&MET_GoalExit, "MET_GoalExit");
    stack.RegisterFunction(&MET_ScreenOrder, "MET_ScreenOrder");
    stack.RegisterFunction(&MET_BeginMainMenu, "MET_BeginMainMenu");
    stack.RegisterFunction(&MET_EndMainMenu, "MET_EndMainMenu");
    stack.RegisterFunction(&MET_BeginHelp, "MET_BeginHelp");
    stack.RegisterFunction(&MET_EndHelp, "MET_EndHelp");
    stack.RegisterFunction(&MET_BeginMap, "MET_BeginMap");
    stack.RegisterFunction(&MET_EndMap, "MET_EndMap");
    stack.RegisterFunction(&MET_BuildingExit, "MET_BuildingExit");
    stack.RegisterFunction(&MET_MinigameRoundExit, "MET_MinigameRoundExit");
}

}  // namespace TR50
