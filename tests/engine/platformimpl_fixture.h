// A fixture for the platform object and its window procedure: it builds the
// platform object and the application object around it in a temporary
// program folder, with a game event callback that records every event, on
// the display a test chooses (the recording display by default, or SDL on
// its offscreen driver) and a manual framework clock. Everything
// process-wide is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state_fixture.h"
#include "core/engine/application.h"
#include "core/engine/platformimpl.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"

namespace TR50Test {

// What the game's event callback saw.
struct RecordedEvents {
    std::vector<TR50::TPlatformEvent> events;
    int refuseKind = -1;  // the callback answers false for this kind
};
inline RecordedEvents* g_recorded = nullptr;

inline bool RecordEvent(TR50::TPlatformEvent* event) {
    g_recorded->events.push_back(*event);
    return event->kind != g_recorded->refuseKind;
}

class PlatformFixture : public EngineStateFixture {
protected:
    PlatformFixture() : EngineStateFixture("tr50input.", "inputtest") {}

    void SetUp() override {
        EngineStateFixture::SetUp();
        clock = std::make_shared<TR50::TManualClock>();
        clock->now = 100.0;
        TR50::TFramework::Get().SetClock(clock);
        g_recorded = &recorded;
    }

    void TearDown() override {
        TR50::TFramework::Get().Shutdown(0);
        app.reset();
        platform = nullptr;
        g_recorded = nullptr;
        EngineStateFixture::TearDown();
    }

    // The recording display (kept in `display`), before Build.
    void UseNullDisplay() {
        auto d = std::make_unique<TR50::TNullDisplay>();
        display = d.get();
        TR50::TFramework::Get().SetDisplay(std::move(d));
    }

    // Builds the platform and application objects for the command line,
    // registers the callbacks and opens a width x height window.
    void Build(const char* commandLine = "", bool hosted = false, int width = 640, int height = 480) {
        auto owned = TR50::TPlatformImpl::CreatePlatform(nullptr, nullptr, commandLine, 1, true);
        ASSERT_NE(owned, nullptr);
        owned->SetHosted(hosted);
        app = std::make_unique<TR50::TPlatform>(std::move(owned));
        platform = app->GetPlatformImpl();
        platform->SetGameCallbacks(&RecordEvent, nullptr, nullptr, nullptr);
        platform->RegisterFrameworkCallbacks();
        platform->SetDisplayModeImpl(width, height, false, false, 0);
        ASSERT_TRUE(TR50::TFramework::Get().HasDevice());
    }

    // Handles every waiting message as the main loop does between frames
    // (without its hook, so queued events stay queued). Answers whether the
    // quit message came.
    bool Pump() {
        TR50::TFramework& fw = TR50::TFramework::Get();
        TR50::TWinMessage message;
        bool quit = false;
        for (int i = 0; i < 1000 && fw.PeekMessage(message, true); ++i) {
            if (message.message == TR50::kWmQuit) {
                quit = true;
                continue;
            }
            fw.SendMessage(message);
        }
        return quit;
    }

    // The start of the next main-loop pass: queued events reach the game.
    void NextPass() { TR50::TPlatformImpl::MainLoopHook(); }

    std::shared_ptr<TR50::TManualClock> clock;
    TR50::TNullDisplay* display = nullptr;
    std::unique_ptr<TR50::TPlatform> app;
    TR50::TPlatformImpl* platform = nullptr;
    RecordedEvents recorded;
};

}  // namespace TR50Test
