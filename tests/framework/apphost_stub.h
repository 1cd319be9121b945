// A registered application object for framework tests that need one: the
// game state is only made while one exists, and tasks go to its list. The
// engine clock reads a hand-driven time while the stub lives.
#pragma once

#include <cstdint>

#include "core/base/apphost.h"
#include "core/base/task.h"
#include "core/base/timesource.h"
#include "core/script/gamestate.h"
#include "core/window/vecfont.h"

namespace TR50Test {

class AppHostStub : public TR50::TAppHost {
public:
    AppHostStub() : m_previousTime(TR50::SetEngineTimeSource(&HandTime))
    {
        Now() = 1000;
        m_previous = TR50::TAppHost::Get();
        TR50::TAppHost::Set(this);
    }
    ~AppHostStub() override
    {
        tasks.DeleteAll();
        TR50::DeleteGameState();
        TR50::TAppHost::Set(m_previous);
        TR50::SetEngineTimeSource(m_previousTime);
    }
    static int32_t& Now()
    {
        static int32_t now = 0;
        return now;
    }
    static int32_t HandTime() { return Now(); }

    TR50::TTaskList* GetTaskList() override { return &tasks; }
    void PostQuit(int) override {}
    bool OpenUrl(const TR50::str&) override { return false; }
    bool StringToClipboard(const TR50::str&) override { return false; }
    void GetScreenMode(int* w, int* h, bool* full, bool* keep, int* samples) const override
    {
        if (w) *w = 1024;
        if (h) *h = 768;
        if (full) *full = false;
        if (keep) *keep = false;
        if (samples) *samples = 0;
    }
    bool IsDeviceReady() const override { return true; }
    TR50::TFontTable* GetFontTable() const override { return &fonts; }
    TR50::TStringTable* GetStringTable() const override { return nullptr; }
    int RandRange(int a, int) override { return a; }
    float RandFloat() override { return 0.0f; }

    TR50::TTaskList tasks;
    mutable TR50::TFontTable fonts;

private:
    TR50::TAppHost* m_previous = nullptr;
    TR50::TTimeSourceFunc m_previousTime = nullptr;
};

}  // namespace TR50Test
