// Game dialogs (Lua's PushModal makes a qzModalWindow) built from Lua
// descriptions held as memory files, over a ScriptFixture (DialogFixture)
// or over the GameFixture with its profiles, audio and sound manager on the
// manual mixer (GameDialogFixture); with the engine time under the test's
// hand: Tick advances it and runs the top dialog's timers, Settle delivers
// messages and deletes closed windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/timesource.h"
#include "core/window/modalwindow.h"
#include "framework/game_fixture.h"
#include "framework/script_fixture.h"
#include "game/framework/customtextedit.h"
#include "game/framework/gamewidgets.h"
#include "game/framework/gamelua.h"
#include "game/framework/luastack.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50Test {

inline int32_t& DialogTestNow()
{
    static int32_t now = 1000;
    return now;
}
inline int32_t DialogTestTime() { return DialogTestNow(); }

template <class Base>
class DialogFixtureOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        DialogTestNow() = 1000;
        m_previousTime = TR50::SetEngineTimeSource(&DialogTestTime);
        TR50::LuaStack stack(this->L());
        TR50::RegisterPushModal(stack);
        for (const TR50::WindowClassRegistrar* r : TR50::GetWindowClassRegistrars())
            this->manager->RegisterWindowClass(r->GetTypeName(), r->GetCreateFunction());
        // The names the game shell registers directly.
        this->manager->RegisterWindowClass("TextEdit", TR50::TCustomTextEdit::GetCreator());
        this->manager->RegisterWindowClass("RolloverWindow", TR50::TRolloverWindow::GetCreator());
    }
    void TearDown() override
    {
        // The audio manager caches sounds by name: none outlives the test.
        TR50::tSFXManager::DestroyInstance();
        TR50::SetEngineTimeSource(m_previousTime);
        Base::TearDown();
    }

    // Opens the dialog described by the Lua text through DoModal; the
    // script's result lands in the global "result" when it closes. The
    // script waits in one dialog at a time: close one before the next.
    TR50::TModalWindow* Open(const std::string& description)
    {
        // Each dialog its own file: a dialog is known by its file's name.
        const std::string path = "dialogs/test" + std::to_string(++m_opened) + ".lua";
        m_descriptions.push_back(std::make_unique<std::string>(description));
        this->AddFile(path, m_descriptions.back()->c_str());
        this->Run("result = 'open'; return function() result = DoModal('" + path + "') or 'closed' end");
        return TR50::WindowCast<TR50::TModalWindow>(this->manager->GetTopModal());
    }
    // Advances the engine time by ms and runs the top dialog's timers once.
    void Tick(int ms = 16)
    {
        DialogTestNow() += ms;
        if (TR50::TModalWindow* top = this->manager->GetTopModalWindow()) top->RunTasks(0);
    }
    void Settle()
    {
        for (int i = 0; i < 4; ++i) {
            this->manager->DispatchMessages();
            this->manager->DestroyPendingWindows();
        }
    }
    template <class T>
    T* Find(TR50::TWindow* root, const char* name)
    {
        return TR50::WindowCast<T>(root->FindChild(name, -1));
    }

private:
    TR50::TTimeSourceFunc m_previousTime = nullptr;
    std::vector<std::unique_ptr<std::string>> m_descriptions;
    int m_opened = 0;
};

using DialogFixture = DialogFixtureOn<ScriptFixture>;
using GameDialogFixture = DialogFixtureOn<GameFixture>;

}  // namespace TR50Test
