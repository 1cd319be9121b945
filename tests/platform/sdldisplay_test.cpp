// The SDL display on the offscreen video driver: window and device, pixels
// read back, and SDL input turned into window messages; on an X server of
// its own (Xvfb), other programs' windows as host windows.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/display.h"
#include "platform/sdlkeys.h"
#include "support/xdesktop.h"

namespace TR50 {
namespace {

class SdlDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        display = CreateSdlDisplay();
        ASSERT_TRUE(display->CreateWindow(TWindowDesc{"cls", "Test", 320, 200}));
        TDeviceSettings s;
        s.backBufferWidth = 320;
        s.backBufferHeight = 200;
        s.windowed = true;
        s.presentationInterval = kPresentIntervalImmediate;
        ASSERT_TRUE(display->ApplyDevice(s));
        std::vector<TWinMessage> drop;
        display->PumpEvents(drop);  // window shown, focus and so on
    }

    std::vector<TWinMessage> Push(SDL_Event e) {
        SDL_PushEvent(&e);
        std::vector<TWinMessage> out;
        display->PumpEvents(out);
        return out;
    }

    SDL_Event KeyEvent(Uint32 type, SDL_Keycode key, Uint16 mod) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = Uint32(display->GetWindowHandle());
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        return e;
    }

    std::unique_ptr<TDisplay> display;
};

TEST_F(SdlDisplayTest, ClearedBackBufferReadsBackTopDown) {
    int w = 0, h = 0;
    display->GetClientSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    ASSERT_TRUE(display->Clear(0xFF3366CCu));
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(display->ReadBackBuffer(pixels, w, h));
    ASSERT_EQ(pixels.size(), size_t(w) * size_t(h));
    EXPECT_EQ(pixels.front() & 0xFFFFFFu, 0x3366CCu);
    EXPECT_EQ(pixels.back() & 0xFFFFFFu, 0x3366CCu);
    EXPECT_EQ(display->Present(), TPresentResult::Ok);
}

TEST_F(SdlDisplayTest, KeysBecomeKeyAndSystemKeyMessages) {
    auto out = Push(KeyEvent(SDL_KEYDOWN, SDLK_a, 0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, uint32_t(kWmKeyDown));
    EXPECT_EQ(out[0].wParam, uint64_t('A'));
    EXPECT_EQ(out[0].lParam & kKeyAltDown, 0);

    out = Push(KeyEvent(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT));
    ASSERT_EQ(out.size(), 1u);  // no character while Alt is held
    EXPECT_EQ(out[0].message, uint32_t(kWmSysKeyDown));
    EXPECT_EQ(out[0].wParam, uint64_t(kVkReturn));
    EXPECT_NE(out[0].lParam & kKeyAltDown, 0);

    out = Push(KeyEvent(SDL_KEYUP, SDLK_LEFT, 0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, uint32_t(kWmKeyUp));
    EXPECT_EQ(out[0].wParam, uint64_t(kVkLeft));
    EXPECT_NE(out[0].lParam & kKeyExtended, 0);
    EXPECT_NE(out[0].lParam & kKeyReleased, 0);

    // Keys that type control characters also give the character.
    out = Push(KeyEvent(SDL_KEYDOWN, SDLK_BACKSPACE, 0));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].message, uint32_t(kWmChar));
    EXPECT_EQ(out[1].wParam, 8u);
    out = Push(KeyEvent(SDL_KEYDOWN, SDLK_c, KMOD_LCTRL));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].wParam, 3u);
}

TEST_F(SdlDisplayTest, TextBecomesUtf16CharacterMessages) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = Uint32(display->GetWindowHandle());
    std::strcpy(e.text.text, "a\xC3\xA9\xF0\x9F\x98\x80");  // a, e-acute, U+1F600
    auto out = Push(e);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].wParam, uint64_t('a'));
    EXPECT_EQ(out[1].wParam, 0xE9u);
    EXPECT_EQ(out[2].wParam, 0xD83Du);
    EXPECT_EQ(out[3].wParam, 0xDE00u);
    for (auto& m : out) EXPECT_EQ(m.message, uint32_t(kWmChar));
}

TEST_F(SdlDisplayTest, MouseEventsBecomeMouseMessages) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = Uint32(display->GetWindowHandle());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.clicks = 1;
    e.button.x = 12;
    e.button.y = 34;
    auto out = Push(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, uint32_t(kWmLButtonDown));
    EXPECT_EQ(LowSigned(out[0].lParam), 12);
    EXPECT_EQ(HighSigned(out[0].lParam), 34);

    e.button.clicks = 2;
    out = Push(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, uint32_t(kWmLButtonDblClk));

    e.button.button = SDL_BUTTON_X2;
    e.button.clicks = 1;
    out = Push(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, uint32_t(kWmXButtonDown));
    EXPECT_EQ(HighWord(out[0].wParam), uint32_t(kXButton2));

    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = Uint32(display->GetWindowHandle());
    w.wheel.y = -1;
    out = Push(w);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, uint32_t(kWmMouseWheel));
    EXPECT_EQ(int16_t(HighWord(out[0].wParam)), -kWheelDelta);

    // Turns too large for one message keep their direction.
    const struct {
        int notches;
        int turn;
    } spins[] = {{273, 273 * kWheelDelta}, {274, 273 * kWheelDelta}, {-100000, -273 * kWheelDelta},
                 {2147483647, 273 * kWheelDelta}};
    for (const auto& spin : spins) {
        SCOPED_TRACE(testing::Message() << spin.notches << " notches");
        w.wheel.y = spin.notches;
        out = Push(w);
        EXPECT_EQ(out.size(), 1u);
        if (out.size() != 1u)
            continue;
        EXPECT_EQ(int16_t(HighWord(out[0].wParam)), spin.turn) << spin.notches;
    }
}

// A window resized from outside keeps its back buffer: the window shows it
// fitted, the pointer is given as the back-buffer pixel under it, and the
// size change is told.
TEST_F(SdlDisplayTest, AResizedWindowShowsTheBackBufferFittedAndMapsThePointerBack) {
    SDL_Window* window = SDL_GetWindowFromID(Uint32(display->GetWindowHandle()));
    ASSERT_NE(window, nullptr);
    SDL_SetWindowSize(window, 160, 160);
    std::vector<TWinMessage> out;
    display->PumpEvents(out);
    auto size = std::find_if(out.begin(), out.end(), [](const TWinMessage& m) { return m.message == kWmSize; });
    ASSERT_NE(size, out.end());
    EXPECT_EQ(LowSigned(size->lParam), 160);
    EXPECT_EQ(HighSigned(size->lParam), 160);
    int w = 0, h = 0;
    display->GetClientSize(w, h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 160);
    // 320 x 200 in 160 x 160: half size, 100 rows high, 30 rows down.
    const struct {
        int x, y, backX, backY;
    } points[] = {{0, 30, 0, 0}, {80, 80, 160, 100}, {159, 129, 318, 198}, {0, 0, 0, -60}, {10, 140, 20, 220}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = Uint32(display->GetWindowHandle());
        e.motion.x = p.x;
        e.motion.y = p.y;
        out = Push(e);
        EXPECT_EQ(out.size(), 1u);
        if (out.size() != 1u)
            continue;
        EXPECT_EQ(out[0].message, uint32_t(kWmMouseMove));
        EXPECT_EQ(LowSigned(out[0].lParam), p.backX) << p.x << "," << p.y;
        EXPECT_EQ(HighSigned(out[0].lParam), p.backY) << p.x << "," << p.y;
    }
    // Back at its own size the mapping is one to one again.
    SDL_SetWindowSize(window, 320, 200);
    display->PumpEvents(out);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = Uint32(display->GetWindowHandle());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.clicks = 1;
    e.button.x = 77;
    e.button.y = 66;
    out = Push(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(LowSigned(out[0].lParam), 77);
    EXPECT_EQ(HighSigned(out[0].lParam), 66);
}

TEST(FitBackBuffer, CentresWhatFitsAndScalesDownWhatDoesNot) {
    const struct {
        int backW, backH, winW, winH;
        TPresentRect want;
    } cases[] = {
        {1024, 768, 1024, 768, {0, 0, 1024, 768}},
        {1024, 768, 1280, 1024, {128, 128, 1024, 768}},   // a larger display: centred, not scaled
        {1024, 768, 1920, 1080, {448, 156, 1024, 768}},
        {1024, 768, 800, 600, {0, 0, 800, 600}},          // smaller, same shape
        {1024, 768, 800, 700, {0, 50, 800, 600}},         // smaller and taller: bars above and below
        {1024, 768, 1200, 600, {200, 0, 800, 600}},       // wider than the buffer, too low for it
        {1024, 768, 1, 1, {0, 0, 1, 1}},
        {1024, 768, 0, 600, {0, 0, 0, 0}},                // no window
        {0, 768, 800, 600, {0, 0, 0, 0}},                 // no back buffer
    };
    for (const auto& c : cases) {
        TPresentRect got = FitBackBuffer(c.backW, c.backH, c.winW, c.winH);
        EXPECT_EQ(got.x, c.want.x) << c.winW << "x" << c.winH;
        EXPECT_EQ(got.y, c.want.y) << c.winW << "x" << c.winH;
        EXPECT_EQ(got.width, c.want.width) << c.winW << "x" << c.winH;
        EXPECT_EQ(got.height, c.want.height) << c.winW << "x" << c.winH;
    }
    // Every window pixel of a scaled picture maps to the back-buffer pixel
    // it shows, and the pixels beside it map outside the back buffer.
    const TPresentRect shown = FitBackBuffer(1024, 768, 800, 700);
    for (int wy = 0; wy < 700; wy += 7) {
        int x = 400, y = wy;
        WindowToBackBuffer(shown, 1024, 768, x, y);
        const bool inside = wy >= 50 && wy < 650;
        EXPECT_EQ(y >= 0 && y < 768, inside) << wy;
        if (inside) {
            EXPECT_EQ(y, (wy - 50) * 768 / 600) << wy;
        }
    }
}

TEST_F(SdlDisplayTest, WindowCloseIsAMessage) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = Uint32(display->GetWindowHandle());
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    auto out = Push(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, uint32_t(kWmClose));
    EXPECT_TRUE(display->HasWindow());
}

TEST_F(SdlDisplayTest, UncheckableHostWindowIsNoWindow) {
    // The offscreen driver cannot look up desktop windows.
    EXPECT_FALSE(display->IsForeignWindow(0));
    EXPECT_FALSE(display->IsForeignWindow(0x1234));
}

// On an X server a host window is another program's window: one that is
// there is known and takes a message; an id no window has is neither.
TEST(SdlDisplayOnX, AnotherProgramsWindowIsAHostWindow) {
    if (!TR50Test::XDesktop::Available()) GTEST_SKIP() << "Xvfb, xdotool, xwd or xlogo is not installed";
    TR50Test::XDesktop desktop(320, 240);
    ASSERT_FALSE(desktop.Name().empty()) << "Xvfb did not start";
    desktop.StartClient({"xlogo", "-geometry", "60x60+0+0"});
    unsigned long window = 0;
    ASSERT_TRUE(TR50Test::WaitUntil(
        [&] {
            window = std::strtoul(desktop.Run("xdotool search --onlyvisible --class xlogo").c_str(), nullptr, 10);
            return window != 0;
        },
        90));
    {
        TR50Test::OnDesktop here(desktop);
        std::unique_ptr<TDisplay> sdl = CreateSdlDisplay();
        EXPECT_TRUE(sdl->IsForeignWindow(window));
        EXPECT_TRUE(sdl->PostHostMessage(window, 7, 9));
        // A resource id of the last client the server could have.
        const uint64_t none = 0x1FFFFFF0;
        EXPECT_FALSE(sdl->IsForeignWindow(none));
        EXPECT_FALSE(sdl->PostHostMessage(none, 7, 9));
        // Still answers after an X error.
        EXPECT_TRUE(sdl->IsForeignWindow(window));
    }
    EXPECT_TRUE(desktop.Stop()) << "Xvfb did not end on SIGTERM";
    EXPECT_EQ(desktop.LeftBehind(), "");
}

TEST(SdlKeys, TranslatesToVirtualKeys) {
    struct Case {
        SDL_Keycode key;
        uint32_t vk;
        bool extended;
    } cases[] = {
        {SDLK_a, 'A', false},          {SDLK_z, 'Z', false},
        {SDLK_5, '5', false},          {SDLK_SPACE, kVkSpace, false},
        {SDLK_F1, kVkF1, false},       {SDLK_F12, kVkF12, false},
        {SDLK_F13, kVkF13, false},     {SDLK_KP_0, kVkNumpad0, false},
        {SDLK_KP_9, kVkNumpad0 + 9, false}, {SDLK_KP_ENTER, kVkReturn, true},
        {SDLK_KP_DIVIDE, kVkDivide, true},  {SDLK_KP_PERIOD, kVkDecimal, false},
        {SDLK_INSERT, kVkInsert, true},     {SDLK_DELETE, kVkDelete, true},
        {SDLK_RCTRL, kVkControl, true},     {SDLK_LSHIFT, kVkShift, false},
        {SDLK_EQUALS, kVkOemPlus, false},   {SDLK_QUOTE, kVkOemQuote, false},
        {SDLK_BACKSLASH, kVkOemBackslash, false}, {SDLK_PAGEUP, kVkPrior, true},
        {SDLK_UNKNOWN, 0, false},
    };
    for (const Case& c : cases) {
        bool ext = !c.extended;
        EXPECT_EQ(VirtualKeyFromSdl(c.key, &ext), c.vk) << c.key;
        EXPECT_EQ(ext, c.extended) << c.key;
    }
}

}  // namespace
}  // namespace TR50
