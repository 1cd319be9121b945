// A registered application object for framework tests that need one: the
// game state is only made while one exists, tasks go to its list and text
// finds its fonts through it. The engine clock reads a hand-driven time
// while the stub lives.
#pragma once

#include <cstdint>

#include "core/script/gamestate.h"
#include "core/window/vecfont.h"
#include "support/taskhost.h"

namespace TR50Test {

class AppHostStub : public TaskHost {
public:
    AppHostStub() : m_previous(TR50::TAppHost::Get())
    {
        Now() = 1000;
        TR50::TAppHost::Set(this);
    }
    ~AppHostStub() override
    {
        tasks.DeleteAll();
        TR50::DeleteGameState();
        TR50::TAppHost::Set(m_previous);
    }
    static int32_t& Now() { return ManualEngineTime::Now(); }

    TR50::TFontTable* GetFontTable() const override { return &fonts; }

    mutable TR50::TFontTable fonts;

private:
    ManualEngineTime m_time;
    TR50::TAppHost* m_previous;
};

}  // namespace TR50Test
