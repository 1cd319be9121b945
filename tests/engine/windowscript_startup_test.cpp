// The application object builds the window script at start-up: the window
// manager holds it, its task is scheduled, and the game state's Lua
// functions reach it once the board exists. A movie the script starts takes
// the platform's cursor, dialog-box mode and mouse block, and the window's
// close request stops it.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "engine/application_fixture.h"
#include "core/script/gamestate.h"
#include "core/script/script.h"
#include "core/window/windowmanager.h"
#include "core/engine/platformimpl.h"
#include "core/file/path.h"
#include "core/window/moviebackend.h"
#include "core/window/windowscript.h"
#include "platform/framework.h"
#include "platform/messages.h"
#include "platform/nulldisplay.h"
#include "window/fake_movie_backend.h"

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

TEST_F(WindowScriptStartUpTest, CloseRequestStopsThePlayingMovie) {
    Build();
    TR50Test::FakePlayer player;
    SetMovieBackendMaker([&player] { return std::make_unique<TR50Test::FakeBackend>(&player); });
    RegisterMemoryFile("assets/intro.swf", "FWS", 3);
    TPlatformImpl* platform = app->GetPlatformImpl();
    TWindowManager* manager = GetWindowManager();
    TScript* script = manager->GetWindowScript()->GetScript();
    ASSERT_TRUE(platform->IsCursorShown());

    ASSERT_EQ(script->DoLuaString("started = _StartMovie('intro.swf', true, true)"), 0);
    lua_State* L = script->GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "started");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    EXPECT_TRUE(player.movieWindow);
    EXPECT_FALSE(platform->IsCursorShown());
    EXPECT_TRUE(TFramework::Get().IsDialogBoxMode());
    EXPECT_TRUE(manager->IsMouseBlocked());

    auto& display = static_cast<TNullDisplay&>(TFramework::Get().Display());
    display.captured = true;
    const int focusRequests = display.focusRequests;
    ASSERT_EQ(script->DoLuaString("StopMovie(); again = _StartMovie('intro.swf', true, true)"), 0);
    EXPECT_FALSE(display.captured);  // an interactive movie takes the mouse from the game
    EXPECT_EQ(display.focusRequests, focusRequests + 1);  // the stop gave the focus back

    bool handled = false;
    platform->WindowProc(TWinMessage{1, kWmClose, 0, 0}, &handled);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(player.movieWindow);
    EXPECT_TRUE(platform->IsCursorShown());
    EXPECT_FALSE(TFramework::Get().IsDialogBoxMode());
    EXPECT_FALSE(manager->IsMouseBlocked());

    SetMovieBackendMaker(nullptr);
    RegisterMemoryFile("assets/intro.swf", nullptr, 0);
}

}  // namespace
