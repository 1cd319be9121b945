// The platform side of the window manager: events are handed on only while a
// manager exists, and mouse buttons and the wheel are dropped while the
// manager blocks the mouse (a movie that takes the input is playing).
#include <gtest/gtest.h>

#include "engine/platformimpl_fixture.h"
#include "core/window/windowmanager.h"

using namespace TR50;
using TR50Test::PlatformFixture;

namespace {

class MouseBlockTest : public PlatformFixture {
protected:
    void Send(uint32_t message, uint64_t wParam, int x, int y) {
        const int64_t lParam = int64_t(uint16_t(x)) | (int64_t(uint16_t(y)) << 16);
        TFramework::Get().SendMessage(TWinMessage{TFramework::Get().GetWindowHandle(), message, wParam, lParam});
    }
    void Clicks() {
        Send(kWmLButtonDown, 0, 10, 20);
        Send(kWmLButtonUp, 0, 10, 20);
        Send(kWmMouseWheel, uint64_t(120) << 16, 10, 20);
    }
};

TEST_F(MouseBlockTest, BlockedMouseButtonsAndWheelReachNobody)
{
    UseNullDisplay();
    Build();
    Pump();
    TWindowManager* manager = GetWindowManager();
    ASSERT_NE(manager, nullptr);
    recorded.events.clear();
    Clicks();
    EXPECT_EQ(recorded.events.size(), 3u);

    manager->SetMouseBlocked(true);
    recorded.events.clear();
    Clicks();
    EXPECT_TRUE(recorded.events.empty());
    manager->SetMouseBlocked(false);

    // Without a window manager no event is handed to the game.
    platform->DeleteWindowManager();
    EXPECT_EQ(GetWindowManager(), nullptr);
    recorded.events.clear();
    Clicks();
    EXPECT_TRUE(recorded.events.empty());
}

}  // namespace
