// The whole program with the real world behind the seam: EngineMain on the
// null display with the game's callbacks and scripts written into a
// temporary asset folder. Init makes the main scene, which loads a room;
// the shutdown unloads it (reporting its end while metrics still run) and
// deletes it.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "core/script/gamestate.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "platform/framework.h"
#include "platform/messages.h"
#include "platform/nulldisplay.h"
#include "support/gameprogram.h"
#include "support/luaglobal.h"

using namespace TR50;
using namespace TR50Test;

namespace {

std::string GlobalOf(lua_State* L, const char* expression)
{
    const std::string chunk = std::string("gProbe = ") + expression;
    if (luaL_dostring(L, chunk.c_str()) != 0) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "error: " + error;
    }
    return LuaGlobalText(L, "gProbe");
}

// The real world, watched at the steps the shell takes.
class WatchedWorld : public TWorld {
public:
    bool CreateMainScene() override
    {
        const bool made = TWorld::CreateMainScene();
        loaded = LoadSceneSpec("room", 0);
        if (tScene* main = GetMainSceneSlot()) {
            roomProbe = GlobalOf(main->GetScriptStack().GetState(), "probe");
            followed = main->GetFollowedActor() ? main->GetFollowedActor()->GetName().c_str() : "";
        }
        lua_State* game = GetGameLuaState();
        gameProbe = GlobalOf(game, "type(GlobalLuaError) .. ' ' .. type(Color8888) .. ' ' .. shared_runs");
        // The loop then closes at once.
        display->pending.push_back(TWinMessage{TFramework::Get().GetWindowHandle(), kWmClose, 0, 0});
        return made;
    }
    void UnloadMainScene() override
    {
        TWorld::UnloadMainScene();
        const auto state = TGameState::Get();
        endReport = std::string(state->GetState("end-status").c_str()) + " " + state->GetState("add-value").c_str();
        metricsOffAtUnload = IsMetricsOff();
    }
    void DeleteMainScene() override
    {
        hadMainScene = GetMainSceneSlot() != nullptr;
        TWorld::DeleteMainScene();
    }

    TNullDisplay* display = nullptr;
    bool loaded = false;
    bool hadMainScene = false;
    bool metricsOffAtUnload = true;
    std::string roomProbe, followed, gameProbe, endReport;
};

class ProgramTest : public GameProgramFixture {
protected:
    ProgramTest() : GameProgramFixture("worldtest") {}
    void SetUp() override
    {
        SetUpProgram(world);
        world.display = display;
    }

    WatchedWorld world;
};

TEST_F(ProgramTest, InitLoadsARoomIntoTheMainSceneAndShutdownReportsAndDeletesIt)
{
    WriteAsset("quest/shared.lua", "shared_runs = (shared_runs or 0) + 1\n");
    WriteAsset("scripts/mainloop.lua", "\n");
    WriteAsset("quest/scenelist.lua", "scenelist = { 'room' }\n");
    WriteAsset("quest/room.lua",
               "MET_BeginScene('room')\n"
               "probe = tostring(shared_runs) .. ' ' .. type(scene) .. ' ' .. type(sfx) .. ' ' .. type(io)\n"
               "scene_spec = { actorlist = { { name = 'tilly' }, { name = 'keeper' } } }\n"
               "function all_goals_complete() return true end\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(world.loaded);
    // shared.lua ran once in the game's state and once in the room's.
    EXPECT_EQ(world.roomProbe, "1 table table nil");
    EXPECT_EQ(world.gameProbe, "function function 1");
    EXPECT_EQ(world.followed, "tilly");
    // The room's end (complete: 0) was reported before metrics stopped.
    EXPECT_EQ(world.endReport, "BuildingExit 0");
    EXPECT_FALSE(world.metricsOffAtUnload);
    EXPECT_TRUE(world.hadMainScene);
    EXPECT_EQ(GetMainSceneSlot(), nullptr);
}

}  // namespace
