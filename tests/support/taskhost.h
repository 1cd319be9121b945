// An application host that is only a platform task list, and an engine time
// source moved by hand: what tasks, scripted animations and other per-frame
// work need to run without the engine.
#pragma once

#include <cstdint>

#include "core/base/apphost.h"
#include "core/base/timesource.h"

namespace TR50Test {

class TaskHost : public TR50::TAppHost {
public:
    TR50::TTaskList tasks;
    TR50::TTaskList* GetTaskList() override { return &tasks; }
    void PostQuit(int) override {}
    bool OpenUrl(const TR50::str&) override { return false; }
    bool StringToClipboard(const TR50::str&) override { return false; }
    void GetScreenMode(int*, int*, bool*, bool*, int*) const override {}
    bool IsDeviceReady() const override { return false; }
    TR50::TFontTable* GetFontTable() const override { return nullptr; }
    TR50::TStringTable* GetStringTable() const override { return nullptr; }
    int RandRange(int a, int) override { return a; }
    float RandFloat() override { return 0.0f; }
};

// The engine time while installed: the value of Now(), which the caller
// moves.
struct ManualEngineTime {
    static int32_t& Now()
    {
        static int32_t now = 0;
        return now;
    }
    static int32_t Read() { return Now(); }
    ManualEngineTime() : previous(TR50::SetEngineTimeSource(&Read)) {}
    ~ManualEngineTime() { TR50::SetEngineTimeSource(previous); }
    ManualEngineTime(const ManualEngineTime&) = delete;
    ManualEngineTime& operator=(const ManualEngineTime&) = delete;
    TR50::TTimeSourceFunc previous;
};

}  // namespace TR50Test
