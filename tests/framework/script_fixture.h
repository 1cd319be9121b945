// A window manager with its root screen and a window script, the setting-up
// the game's Lua binding runs on, plus a test "scripts/ok.lua" (the script
// error dialog) that keeps the title and the body it was given in the
// globals gOkTitle and gOkBody and counts its runs in gOkRuns.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <map>
#include <memory>
#include <string>

#include "core/file/path.h"
#include "core/window/screen.h"
#include "core/window/widgetclasses.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscript.h"
#include "game/framework/sfxmanager.h"
#include "support/logcapture.h"
#include "support/luaglobal.h"

namespace TR50Test {

class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<TR50::TWindowManager>();
        screen = new TR50::TScreen();
        manager->SetRootWindow(screen);
        script = new TR50::TWindowScript();
        TR50::RegisterWidgetClasses(script);
        manager->SetWindowScript(script);
        AddFile("scripts/ok.lua", kOkDialog);
    }
    void TearDown() override
    {
        // The game's Lua registration binds the audio manager's object in
        // this state; it goes with the state, so that no later test touches
        // a closed one when the object is destroyed.
        TR50::tSFXManager::DestroyInstance();
        delete script;
        manager.reset();
        TR50::SetWidgetScriptLink(TR50::TWidgetScriptLink());
        for (const std::string& name : files) TR50::RegisterMemoryFile(TR50::str(name.c_str()), nullptr, 0);
    }

    // A file of the engine's file layer, held in memory for the test.
    void AddFile(const std::string& name, const char* text)
    {
        TR50::RegisterMemoryFile(TR50::str(name.c_str()), text, strlen(text));
        files.push_back(name);
    }
    // A file whose text the fixture keeps (adding the name again replaces it).
    void AddText(const std::string& name, const std::string& text)
    {
        std::unique_ptr<std::string>& kept = keptTexts[name];
        kept = std::make_unique<std::string>(text);
        AddFile(name, kept->c_str());
    }
    lua_State* L() const { return script->GetLuaState(); }
    // Makes the global `name` an object table of the object: its methods
    // come from the global method table `methods`, its "this" is the object.
    void MakeObjectTable(const char* name, const char* methods, void* object)
    {
        Run(std::string(name) + " = setmetatable({}, {__index = " + methods + "})");
        lua_getfield(L(), LUA_GLOBALSINDEX, name);
        lua_pushlightuserdata(L(), object);
        lua_setfield(L(), -2, "this");
        lua_pop(L(), 1);
    }
    void Run(const std::string& text) { ASSERT_EQ(script->DoLuaString(TR50::str(text.c_str())), 0) << text; }
    std::string Global(const char* name) { return LuaGlobalText(L(), name); }

    static constexpr const char* kOkDialog =
        "gOkTitle = gDialogTable.title; gOkBody = gDialogTable.body; gOkRuns = (gOkRuns or 0) + 1\n";

    std::map<std::string, std::unique_ptr<std::string>> keptTexts;
    LogCapture logCapture;
    std::unique_ptr<TR50::TWindowManager> manager;
    TR50::TScreen* screen = nullptr;
    TR50::TWindowScript* script = nullptr;
    std::vector<std::string> files;
};

}  // namespace TR50Test
