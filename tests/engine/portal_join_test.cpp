// The portal switches in a whole run through EngineMain on the recording
// display: which mode the bridge answers, and which events reach the
// "-wnd=" host window as messages of ours (none in the hosted variant).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/application.h"
#include "core/engine/enginemain.h"
#include "core/script/gamestate.h"
#include "core/services/portalbridge.h"
#include "platform/nulldisplay.h"
#include "support/enginerun.h"
#include "support/portaltexts.h"

using namespace TR50;
using TR50Test::AcceptAllEvents;
using TR50Test::DoNothing;
using TR50Test::NoStep;

namespace {

std::string g_mode;

bool ReportReady(const char*) {
    TGameState* board = TGameState::Get();
    if (!board) return false;
    g_mode = board->GetState("systemmode").c_str();
    board->SetState("sessionready", "");
    return false;  // straight to shutdown
}

// The texts joined from the words the display was given, per window.
std::vector<std::string> Texts(const std::vector<TNullDisplay::THostMessage>& messages, uint64_t window) {
    TR50Test::PortalTextJoiner joiner;
    for (const auto& m : messages)
        if (m.window == window) joiner.Add(m.wParam, m.lParam);
    return joiner.Texts();
}

TEST(PortalJoinTest, SwitchesChooseTheModeAndTheHostGetsTheEvents) {
    struct Case {
        const char* line;
        const char* mode;
        bool posted;
    };
    const Case cases[] = {
        {"--multiple -wnd=4d2 -wexa", "wexa", true},
        {"--multiple -wnd=4d2 -ombrel", "ombrel", true},
        {"--multiple -wnd=4d2 -kx=1", "wexa", false},
        {"--multiple -taviq", "taviq", false},
        {"--multiple", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto owned = std::make_unique<TNullDisplay>();
        TNullDisplay* display = owned.get();
        display->foreignWindows = {0x4d2};
        TR50Test::EngineRun run("portaljoin", std::move(owned));
        g_mode = "unset";
        EXPECT_EQ(EngineMain(nullptr, nullptr, c.line, 1, ReportReady, AcceptAllEvents, DoNothing, NoStep, DoNothing, false),
                  1);
        EXPECT_EQ(g_mode, c.mode);
        std::vector<std::string> expected;
        if (c.posted) expected.push_back("SessionReady(\"<data></data>\")");
        EXPECT_EQ(Texts(display->hostMessages, 0x4d2), expected);
        EXPECT_EQ(display->hostMessages.size(), c.posted ? 4u : 0u);
    }
    ResetPortalState();
}

// A host break of 1000 s, timed on the bridge's hand-driven ticks, is left
// out of the platform time: the timer read after it is behind the one read
// before (the real time that passed between the two readings is far less).
uint32_t g_ticks = 0;
uint32_t HandTicks() { return g_ticks; }
int32_t g_timerStep = 0;

bool TakeABreak(const char*) {
    TGameState* board = TGameState::Get();
    if (!board) return false;
    uint32_t before = TPlatform::GetTimer();
    board->SetState("windowmessage", "4");
    g_ticks += 1000000;
    board->SetState("windowmessage", "5");
    g_timerStep = int32_t(TPlatform::GetTimer() - before);
    return false;
}

TEST(PortalJoinTest, HostBreaksAreLeftOutOfThePlatformTime) {
    auto owned = std::make_unique<TNullDisplay>();
    owned->foreignWindows = {0x4d2};
    TR50Test::EngineRun run("portalbreak", std::move(owned));
    g_ticks = 5;
    SetPortalTickSource(HandTicks);
    EXPECT_EQ(EngineMain(nullptr, nullptr, "--multiple -wnd=4d2 -ombrel", 1, TakeABreak, AcceptAllEvents, DoNothing, NoStep,
                         DoNothing, false),
              1);
    SetPortalTickSource(nullptr);
    EXPECT_EQ(PortalGetBreakTotal(), 1000000u);
    EXPECT_LT(g_timerStep, 0);
    EXPECT_GE(g_timerStep, -1000000);
    ResetPortalState();
}

}  // namespace
