// Frame statistics and the debug overlay: the rate every 60 frames, the
// "fps:" lines under a hand-driven timer, and the overlay block's pixels.
#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "core/base/timesource.h"
#include "core/render/debugoverlay.h"
#include "core/window/markuptext.h"
#include "render/sprites_fixture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

int32_t g_now = 0;
int32_t HandTime() { return g_now; }

class DebugOverlayTest : public TR50Test::RendererFrontFixture {
protected:
    void SetUp() override {
        RendererFrontFixture::SetUp();
        m_previous = SetEngineTimeSource(&HandTime);
    }
    void TearDown() override {
        SetEngineTimeSource(m_previous);
        TSettings::Set("virtualvram", "0");
        RendererFrontFixture::TearDown();
    }
    void Frame(int32_t at) {
        g_now = at;
        ASSERT_TRUE(renderer->BeginDraw());
        renderer->FillRect(TRect(0, 0, int(kBackWidth), int(kBackHeight)), TColor(1, 1, 1, 1));
        renderer->EndDraw();
    }
    std::vector<uint32_t> BackBuffer() {
        std::shared_ptr<TGpuSurface> back;
        device->GetBackBuffer(back);
        return Read(back);
    }
    TTimeSourceFunc m_previous = nullptr;
};

TEST_F(DebugOverlayTest, RateAndLogLinesFollowTheTimer) {
    TR50Test::LogCapture log;
    TSettings::Set("virtualvram", "33554432");
    // Sixty frames whose first lies exactly 1000 ms before the last: 60.0.
    const int32_t start = 5000000;
    for (int i = 0; i < 60; ++i) Frame(start + i * 1000 / 59);
    EXPECT_FLOAT_EQ(renderer->State().framesPerSecond, 60.0f);
    EXPECT_EQ(renderer->State().lastFrameTime, 17u);
    EXPECT_TRUE(log.Contains("fps: 60.00 | avg thrash:       0.0kB  max thrash: 0kB @ virtual VRAM capacity 32Mb"));

    // Sixty more, 1 ms apart: a new rate, but no line within the second.
    for (int i = 1; i <= 60; ++i) Frame(start + 1000 + i);
    EXPECT_FLOAT_EQ(renderer->State().framesPerSecond, 60000.0f / 59.0f);
    EXPECT_EQ(log.Text().find("fps:", log.Text().find("fps:") + 1), std::string::npos);

    // Past the second a line again, unless statistics logging is off.
    for (int i = 1; i <= 60; ++i) Frame(start + 2100 + i * 20);
    EXPECT_TRUE(log.Contains("fps: 50.85 |"));
    renderer->SetOption("fps", "0");
    for (int i = 1; i <= 60; ++i) Frame(start + 5000 + i * 10);
    EXPECT_FALSE(log.Contains("fps: 101.69"));
    EXPECT_FLOAT_EQ(renderer->State().framesPerSecond, 60000.0f / 590.0f);
}

TEST_F(DebugOverlayTest, OverlayClearsItsBlockAndToggles) {
    EXPECT_EQ(GetDebugMemoryCurrent(), 0);
    EXPECT_EQ(GetDebugMemoryPeak(), 0);
    Frame(100);
    for (uint32_t p : BackBuffer()) ASSERT_EQ(p, 0xFFFFFFFFu);

    EXPECT_FALSE(renderer->ToggleDebugOverlay());  // now on
    Frame(200);
    // The whole small back buffer lies inside the block: cleared to
    // transparent black (the back buffer keeps no alpha), with at most the
    // red of the text on it.
    for (uint32_t p : BackBuffer()) {
        bool cleared = (p & 0x00FFFFFFu) == 0;
        bool red = (p & 0x0000FFFFu) == 0 && (p & 0x00FF0000u) != 0;
        EXPECT_TRUE(cleared || red) << std::hex << p;
    }
    ASSERT_NE(renderer->State().overlayText, nullptr);
    const str& text = renderer->State().overlayText->GetText();
    EXPECT_STREQ(text.c_str(),
                 "Trelloc Version 5.0.9.0 <br> 0.0 FPS<tab pos='75'>100ms<tab pos='140'>Sprites: 0<br>Mem: 0kB"
                 "<tab pos='140'>AvgTexThrash: 0kB<br>MaxMem: 0kB<tab pos='140'>MaxTexThrash: 0kB<br>");
    TSettings::Set("cheatmode", "1");
    Frame(250);
    EXPECT_EQ(std::string(renderer->State().overlayText->GetText().c_str()).rfind("Trelloc Version 5.0.9.0 CHEAT<br>", 0), 0u);
    TSettings::Set("cheatmode", "0");
    EXPECT_TRUE(renderer->ToggleDebugOverlay());  // off again
    Frame(300);
    for (uint32_t p : BackBuffer()) ASSERT_EQ(p, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace TR50
