// The surroundings of the screen tests: GameFixture with the game's window
// classes registered in the window script, a text window that keeps the
// last text it was given (headless tests have no fonts to lay text out),
// dialogs opened from Lua text with DoModal, and Lua globals called
// straight on the script's state (as a button's command would).
#pragma once

#include <lua.hpp>

#include <deque>
#include <string>

#include "core/window/textwindow.h"
#include "core/window/windowmanager.h"
#include "framework/game_fixture.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50Test {

class KeptText : public TR50::TText {
public:
    static TR50::TWindow* Create() { return new KeptText(); }
    // A plain window's set-up: no text graphic, so no font is needed.
    void Init(TR50::TWindowStyle* style) override { TR50::TWindow::Init(style); }
    void SetText(const TR50::str& text) override { kept = text.c_str(); }
    std::string kept;
};

class MenuFixture : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        for (const TR50::WindowClassRegistrar* r : TR50::GetWindowClassRegistrars())
            script->RegisterWindowClass(TR50::str(r->GetTypeName()), r->GetCreateFunction());
        script->RegisterWindowClass("KeptText", &KeptText::Create);
    }
    void TearDown() override
    {
        while (manager->GetTopModal() && manager->GetTopModal() != screen) Close();
        GameFixture::TearDown();
    }

    // Opens the dialog described by the Lua text; its modal window.
    TR50::TWindow* Open(const std::string& text)
    {
        std::string path = "dialogs/test" + std::to_string(++m_dialogs) + ".lua";
        dialogTexts.push_back(text);
        AddFileBytes(path, dialogTexts.back());
        Run("return function() gClosedWith = DoModal([[" + path + "]]) end");
        return manager->GetTopModal();
    }
    // Closes the top dialog and destroys its windows.
    void Close()
    {
        manager->PopModal();
        for (int i = 0; i < 4; ++i) {
            manager->DispatchMessages();
            manager->DestroyPendingWindows();
        }
    }
    // Calls the global with the arguments pushed by push (may be null) and
    // answers its first result through tostring ("" when it fails).
    template <class Push>
    std::string Call(const char* name, Push push)
    {
        lua_State* L = this->L();
        int top = lua_gettop(L);
        lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        int n = push(L);
        std::string answer;
        if (lua_pcall(L, n, 1, 0) == 0) {
            lua_call(L, 1, 1);
            answer = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        }
        lua_settop(L, top);
        return answer;
    }
    std::string Call(const char* name)
    {
        return Call(name, [](lua_State*) { return 0; });
    }
    std::string Call(const char* name, int value)
    {
        return Call(name, [value](lua_State* L) {
            lua_pushinteger(L, value);
            return 1;
        });
    }
    std::string Call(const char* name, const std::string& value)
    {
        return Call(name, [&value](lua_State* L) {
            lua_pushlstring(L, value.data(), value.size());
            return 1;
        });
    }

    std::deque<std::string> dialogTexts;  // stable: the memory files point into them

private:
    void AddFileBytes(const std::string& name, const std::string& text)
    {
        TR50::RegisterMemoryFile(TR50::str(name.c_str()), text.data(), text.size());
        files.push_back(name);
    }
    int m_dialogs = 0;
};

}  // namespace TR50Test
