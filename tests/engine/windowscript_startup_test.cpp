// The application object builds the window script at start-up: the window
// manager holds it, its task is scheduled, and the game state's Lua
// functions reach it once the board exists.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "engine/application_fixture.h"
#include "core/script/gamestate.h"
#include "core/script/script.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscript.h"

using namespace TR50;

namespace {

class WindowScriptStartUpTest : public TR50Test::ApplicationFixture {
protected:
    void TearDown() override {
        DeleteGameState();
        ApplicationFixture::TearDown();
    }
};

TEST_F(WindowScriptStartUpTest, TheApplicationObjectMakesTheWindowScript) {
    Build();
    TWindowManager* manager = GetWindowManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->GetWindowScript(), nullptr);
    TScript* script = manager->GetWindowScript()->GetScript();
    ASSERT_NE(script, nullptr);
    lua_State* L = script->GetLuaState();

    TGameState::Get();
    ASSERT_EQ(script->DoLuaString("SetState(kLevel, 3); SetState('flag', true); "
                                  "value = GetState('level') .. GetState('flag') .. type(QueryMuteGame())"),
              0);
    lua_getfield(L, LUA_GLOBALSINDEX, "value");
    EXPECT_STREQ(lua_tostring(L, -1), "31boolean");
    lua_pop(L, 1);
}

}  // namespace
