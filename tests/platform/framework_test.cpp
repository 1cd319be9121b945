// The framework's main loop, frame stepping, device events, timers and
// default message handling, run on the recording display and a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/framework.h"
#include "platform/nulldisplay.h"

namespace TR50 {
namespace {

// A framework on a recording display whose callbacks write a trace.
class FrameworkTest : public ::testing::Test {
protected:
    // Each test runs on simulated time and a display that records what is asked of it. The
    // callbacks and hooks append short words to the trace, so a test checks the order of events by
    // comparing the whole trace with a list.
    void SetUp() override {
        auto display = std::make_unique<TNullDisplay>();
        // The raw pointer is taken before the move, since display is null once the framework owns
        // the object. Tests read the records and set failures through disp, which stays valid only
        // while the framework keeps that display.
        disp = display.get();
        fw.SetDisplay(std::move(display));
        // The clock is shared: the framework reads it while the tests and the move callback
        // advance it, so no step depends on real time.
        clock = std::make_shared<TManualClock>();
        fw.SetClock(clock);
        fw.SetLostDeviceWait(0);

        TFrameworkCallbacks cb;
        cb.onDeviceCreated = [this](const TDeviceSettings&) { trace.push_back("created"); return 0L; };
        cb.onDeviceReset = [this](const TDeviceSettings&) { trace.push_back("reset"); return 0L; };
        cb.onDeviceLost = [this] { trace.push_back("lost"); };
        cb.onDeviceDestroyed = [this] { trace.push_back("destroyed"); };
        // The step is recorded before the clock moves on, so the time added here shows up in the
        // step of the following frame, not in this one.
        cb.onFrameMove = [this](double, float elapsed) {
            trace.push_back("move");
            steps.push_back(elapsed);
            clock->Advance(frameTime);
        };
        cb.onFrameRender = [this](double, float) {
            trace.push_back("render");
            ++frames;
            // A quit posted during a render does not cut that frame short; the loop sees it at its
            // next look at the queue. With quitAfter at 3, three frames are rendered and
            // presented.
            if (frames >= quitAfter) fw.PostQuit(0);
        };
        // Messages are traced by number, as "msg" and the decimal value. The handled flag decides
        // whether the framework's own default action follows.
        cb.msgProc = [this](const TWinMessage& m, bool* handled) -> intptr_t {
            trace.push_back("msg" + std::to_string(m.message));
            *handled = handleAll;
            return 0;
        };
        fw.SetCallbacks(cb);
        TFrameworkHooks hooks;
        hooks.onDeviceFoundLost = [this] { trace.push_back("foundlost"); };
        hooks.onShutdown = [this] { trace.push_back("shutdown"); };
        fw.SetHooks(hooks);
    }

    TDeviceSettings Windowed(int w, int h) {
        TDeviceSettings s;
        s.backBufferWidth = uint32_t(w);
        s.backBufferHeight = uint32_t(h);
        s.windowed = true;
        return s;
    }

    // Trace entries from the first one equal to `from` on.
    std::vector<std::string> TraceFrom(const std::string& from) {
        for (size_t i = 0; i < trace.size(); ++i)
            if (trace[i] == from) return std::vector<std::string>(trace.begin() + long(i), trace.end());
        return {};
    }

    TFramework fw;
    // Not owned: it points into the display handed to fw in SetUp.
    TNullDisplay* disp = nullptr;
    std::shared_ptr<TManualClock> clock;
    std::vector<std::string> trace;
    std::vector<float> steps;
    int frames = 0;
    // Number of rendered frames at which the render callback posts the quit; a test sets it before
    // it starts the loop.
    int quitAfter = 3;
    // Simulated seconds that the move callback adds to the clock per frame.
    double frameTime = 0.02;
    // What msgProc reports as handled. While true, default actions such as the pause key or
    // closing are held back; it is read at every message, so a test may change it midway.
    bool handleAll = true;
};

TEST_F(FrameworkTest, MainLoopMovesBeforeRenderingAndEndsOnQuit) {
    ASSERT_TRUE(fw.CreateWindow(TWindowDesc{"cls", "title", 1024, 768}));
    ASSERT_TRUE(fw.CreateDevice(Windowed(1024, 768)));
    // Creating the device has already written "created" and "reset"; clearing leaves the loop's
    // own entries to compare.
    trace.clear();
    EXPECT_TRUE(fw.MainLoop());
    EXPECT_EQ(trace, (std::vector<std::string>{"move", "render", "move", "render", "move", "render"}));
    EXPECT_EQ(disp->presents, 3);
    EXPECT_FALSE(fw.IsInsideMainLoop());
}

// Counting from the first frame, the frames start at clock 0, 0.25, 0.5, 0.75 and 1.0. The second
// frame pauses after its advance to 0.5 and the fourth resumes after its advance to 1.0, so the
// third and fourth see a step of zero.
TEST_F(FrameworkTest, FrameStepFollowsTheClockAndStopsWhilePaused) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    quitAfter = 5;
    frameTime = 0.25;
    fw.SetCallbacks([&] {
        TFrameworkCallbacks cb;
        cb.onFrameMove = [this](double, float elapsed) {
            steps.push_back(elapsed);
            clock->Advance(frameTime);
            if (steps.size() == 2) fw.PauseTime(true);
            if (steps.size() == 4) fw.PauseTime(false);
        };
        cb.onFrameRender = [this](double, float) {
            if (++frames >= quitAfter) fw.PostQuit(0);
        };
        return cb;
    }());
    ASSERT_TRUE(fw.MainLoop());
    // First frame has no previous frame; frames 3 and 4 run paused; after
    // the pause the step is measured from the last frame, not the pause start.
    std::vector<float> expected{0.0f, 0.25f, 0.0f, 0.0f, 0.25f};
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(steps[i], expected[i]) << i;
    // The fifth frame starts 1.0 after the first, less the half second paused, which gives 0.5.
    // Its own advance to 1.25 comes after the frame's time was taken and is not counted.
    EXPECT_DOUBLE_EQ(fw.GetTime(), 0.5);
}

// Waiting messages normally go ahead of frames, as the three mouse moves show: no frame comes
// between them. The pair of timer messages breaks that rule, so the first frame runs while the
// mouse moves still wait, and the second once the queue is empty.
TEST_F(FrameworkTest, TwoTimerMessagesInARowForceAFrame) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    quitAfter = 2;
    for (int i = 0; i < 2; ++i) fw.PostMessage(TWinMessage{0, kWmTimer, 0, 0});
    for (int i = 0; i < 3; ++i) fw.PostMessage(TWinMessage{0, kWmMouseMove, 0, MakeLParam(i, i)});
    trace.clear();
    ASSERT_TRUE(fw.MainLoop());
    std::string t = std::to_string(kWmTimer), m = std::to_string(kWmMouseMove);
    EXPECT_EQ(trace, (std::vector<std::string>{"msg" + t, "msg" + t, "move", "render", "msg" + m, "msg" + m,
                                               "msg" + m, "move", "render"}));
}

// Three looks are expected: the first finds the key message, the second finds nothing and so leads
// to a frame, and the third finds the quit that frame posted and ends the loop.
TEST_F(FrameworkTest, MainLoopHookRunsBeforeEveryLookAtTheQueue) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    quitAfter = 1;
    TFrameworkHooks hooks;
    hooks.mainLoopHook = [this] { trace.push_back("hook"); };
    fw.SetHooks(hooks);
    fw.PostMessage(TWinMessage{0, kWmKeyDown, 'A', 0});
    trace.clear();
    ASSERT_TRUE(fw.MainLoop());
    EXPECT_EQ(trace, (std::vector<std::string>{"hook", "msg" + std::to_string(kWmKeyDown), "hook", "move",
                                               "render", "hook"}));
}

TEST_F(FrameworkTest, MainLoopRefusesReentryAndMakesADefaultDevice) {
    quitAfter = 1;
    // Starts as true so that the false checked below can come only from the refused inner call.
    bool inner = true;
    fw.SetCallbacks([&] {
        TFrameworkCallbacks cb;
        cb.onFrameRender = [&](double, float) {
            inner = fw.MainLoop();
            fw.PostQuit(0);
        };
        return cb;
    }());
    EXPECT_TRUE(fw.MainLoop());
    EXPECT_FALSE(inner);
    // The refused inner call leaves 1 as the exit code, and neither the later PostQuit(0) nor the
    // outer loop's successful end replaces it.
    EXPECT_EQ(fw.GetExitCode(), 1);
    // No device was asked for: a default windowed one was made.
    ASSERT_EQ(disp->applied.size(), 1u);
    EXPECT_EQ(disp->applied[0].backBufferWidth, 640u);
    EXPECT_TRUE(disp->applied[0].windowed);
}

TEST_F(FrameworkTest, MainLoopFailsWithoutAWindow) {
    // The loop tries to make a window itself when there is none. With the display refusing, it
    // must return false and also clear its inside-the-loop mark.
    disp->failCreateWindow = true;
    EXPECT_FALSE(fw.MainLoop());
    EXPECT_EQ(fw.GetExitCode(), 1);
    EXPECT_FALSE(fw.IsInsideMainLoop());
}

// The first creation gives "created" and "reset". The second, on a living device, gives "lost" and
// "reset" without "destroyed". Shutdown tells its hook first, then sends the close message, and
// only then lets the device go, as "lost" and "destroyed".
TEST_F(FrameworkTest, DeviceEventsKeepTheirOrder) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    ASSERT_TRUE(fw.CreateDevice(Windowed(1024, 768)));  // a change is a reset
    fw.Shutdown(0);
    fw.Shutdown(5);  // a second shutdown only records the code
    EXPECT_EQ(trace, (std::vector<std::string>{"created", "reset", "lost", "reset", "shutdown",
                                               "msg" + std::to_string(kWmClose), "lost", "destroyed"}));
    EXPECT_EQ(fw.GetExitCode(), 5);
    EXPECT_FALSE(fw.HasWindow());
    EXPECT_EQ(disp->windowsDestroyed, 1);
}

TEST_F(FrameworkTest, LostDeviceStopsFramesUntilRestored) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    quitAfter = 3;
    fw.SetCallbacks([&] {
        TFrameworkCallbacks cb;
        cb.onDeviceLost = [this] { trace.push_back("lost"); };
        cb.onDeviceReset = [this](const TDeviceSettings&) { trace.push_back("reset"); return 0L; };
        cb.onFrameMove = [this](double, float) { trace.push_back("move"); };
        cb.onFrameRender = [this](double, float) {
            trace.push_back("render");
            // The loss starts inside the first render, so that frame still finishes and its
            // present discovers it: "foundlost" follows "render" directly. No move or render may
            // appear before "reset".
            if (++frames == 1) fw.SimulateDeviceLoss(2);
            if (frames >= quitAfter) fw.PostQuit(0);
        };
        return cb;
    }());
    trace.clear();
    ASSERT_TRUE(fw.MainLoop());
    EXPECT_EQ(trace, (std::vector<std::string>{"move", "render", "foundlost", "lost", "reset", "move", "render",
                                               "move", "render"}));
    EXPECT_FALSE(fw.IsDeviceLost());
    // One present for each of the three renders, including the one that found the device lost.
    EXPECT_EQ(disp->presents, 3);
}

// Frames are driven one call at a time here, so the failure can be switched between them. The
// first call gives move, render and foundlost; the second gives lost and foundlost; the third
// gives reset, move and render.
TEST_F(FrameworkTest, FailedRestoreReportsTheDeviceLostAgain) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    trace.clear();
    fw.SimulateDeviceLoss(0);
    fw.Render3DEnvironment();  // the present finds the device lost
    disp->failDevice = true;
    fw.Render3DEnvironment();  // the reset fails: lost again, no frame
    EXPECT_TRUE(fw.IsDeviceLost());
    disp->failDevice = false;
    fw.Render3DEnvironment();  // restored (lost was already told once)
    EXPECT_EQ(trace, (std::vector<std::string>{"move", "render", "foundlost", "lost", "foundlost", "reset", "move",
                                               "render"}));
    EXPECT_FALSE(fw.IsDeviceLost());
}

TEST_F(FrameworkTest, UnhandledMessagesGetTheFrameworkDefaults) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    handleAll = false;

    // Pause toggles the time pause; a repeat does not toggle it back.
    fw.SendMessage(TWinMessage{0, kWmKeyDown, kVkPause, 1});
    // SendMessage reaches the handler at once and leaves nothing in the queue, so the effect can
    // be checked on the next line.
    EXPECT_TRUE(fw.IsTimePaused());
    // kKeyWasDown in lParam marks a key held down and repeating; without that test, holding Pause
    // would flip the state at every repeat.
    fw.SendMessage(TWinMessage{0, kWmKeyDown, kVkPause, 1 | kKeyWasDown});
    EXPECT_TRUE(fw.IsTimePaused());

    // Escape does not quit unless asked to.
    fw.SendMessage(TWinMessage{0, kWmKeyDown, kVkEscape, 1});
    TWinMessage m;
    // An empty queue shows that no quit was posted.
    EXPECT_FALSE(fw.PeekMessage(m, true));

    // Alt+Enter switches to full screen through a device reset.
    fw.SendMessage(TWinMessage{0, kWmSysKeyDown, kVkReturn, 1 | kKeyAltDown});
    EXPECT_FALSE(fw.IsWindowed());
    EXPECT_FALSE(disp->applied.back().windowed);

    // Close hides the window and quits with 0.
    fw.SendMessage(TWinMessage{0, kWmClose, 0, 0});
    EXPECT_TRUE(disp->hidden);
    ASSERT_TRUE(fw.PeekMessage(m, true));
    EXPECT_EQ(m.message, uint32_t(kWmQuit));
    EXPECT_EQ(int(m.wParam), 0);
}

// The same close message as in the defaults test, but handleAll is still true here, so neither the
// hiding nor the quit may happen.
TEST_F(FrameworkTest, HandledCloseLeavesTheWindowAlone) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    fw.SendMessage(TWinMessage{0, kWmClose, 0, 0});
    TWinMessage m;
    EXPECT_FALSE(fw.PeekMessage(m, true));
    EXPECT_FALSE(disp->hidden);
}

// The quit is posted first yet delivered last. Peeking with false leaves the user message in
// place, so the second peek returns it again and removes it, and the third gets the quit, which is
// delivered once.
TEST_F(FrameworkTest, QuitComesAfterQueuedMessagesAndCarriesItsCode) {
    fw.PostQuit(-1);
    fw.PostMessage(TWinMessage{0, kWmUser + 2, 7, 0});
    TWinMessage m;
    ASSERT_TRUE(fw.PeekMessage(m, false));
    EXPECT_EQ(m.message, uint32_t(kWmUser + 2));
    ASSERT_TRUE(fw.PeekMessage(m, true));
    ASSERT_TRUE(fw.PeekMessage(m, true));
    EXPECT_EQ(m.message, uint32_t(kWmQuit));
    EXPECT_EQ(int(m.wParam), -1);
    EXPECT_FALSE(fw.PeekMessage(m, true));
}

// The period is 250 milliseconds while the clock counts seconds: nothing is due at 0.2, and the
// timer fires at 0.25. The first peek leaves its message queued, so periods passing meanwhile add
// no second one and are not made up later.
TEST_F(FrameworkTest, TimersFireByPeriodAndWaitInTheQueueOnce) {
    ASSERT_TRUE(fw.CreateWindow(TWindowDesc{}));
    fw.SetTimer(0, 250);
    TWinMessage m;
    clock->Advance(0.2);
    EXPECT_FALSE(fw.PeekMessage(m, false));
    clock->Advance(0.05);
    ASSERT_TRUE(fw.PeekMessage(m, false));
    EXPECT_EQ(m.message, uint32_t(kWmTimer));
    // A timer message carries its timer's id in wParam.
    EXPECT_EQ(m.wParam, 0u);
    clock->Advance(1.0);  // four more periods pass while the first waits
    ASSERT_TRUE(fw.PeekMessage(m, true));
    EXPECT_FALSE(fw.PeekMessage(m, true));
    clock->Advance(0.25);
    ASSERT_TRUE(fw.PeekMessage(m, true));
    fw.KillTimer(0);
    clock->Advance(1.0);
    EXPECT_FALSE(fw.PeekMessage(m, true));
}

TEST_F(FrameworkTest, LeaveAndHoverOnlyWhenTracked) {
    ASSERT_TRUE(fw.CreateWindow(TWindowDesc{"c", "t", 100, 100}));
    TWinMessage m;
    disp->pending.push_back(TWinMessage{0, kWmMouseLeave, 0, 0});
    EXPECT_FALSE(fw.PeekMessage(m, true));

    // The first argument asks for hover and the second for leave. The earlier leave message, which
    // nobody had asked for, was dropped.
    fw.TrackMouse(false, true);
    disp->pending.push_back(TWinMessage{0, kWmMouseLeave, 0, 0});
    ASSERT_TRUE(fw.PeekMessage(m, true));
    EXPECT_EQ(m.message, uint32_t(kWmMouseLeave));
    // The display's message had no window; the framework fills in its own handle.
    EXPECT_EQ(m.window, fw.GetWindowHandle());
    disp->pending.push_back(TWinMessage{0, kWmMouseLeave, 0, 0});
    EXPECT_FALSE(fw.PeekMessage(m, true));  // one notice per request

    disp->mouseX = 10;
    disp->mouseY = 20;
    // Hover is due after 400 milliseconds with the mouse still: not at 0.3 seconds, but at 0.5. It
    // reports the display's mouse position, x in the low half of lParam and y in the high half.
    fw.TrackMouse(true, false, 400);
    clock->Advance(0.3);
    EXPECT_FALSE(fw.PeekMessage(m, true));
    clock->Advance(0.2);
    ASSERT_TRUE(fw.PeekMessage(m, true));
    EXPECT_EQ(m.message, uint32_t(kWmMouseHover));
    EXPECT_EQ(LowSigned(m.lParam), 10);
    EXPECT_EQ(HighSigned(m.lParam), 20);
    clock->Advance(1.0);
    EXPECT_FALSE(fw.PeekMessage(m, true));
}

TEST_F(FrameworkTest, SettingsPassThroughModifyAndAcceptance) {
    TFrameworkCallbacks cb;
    cb.modifyDeviceSettings = [](TDeviceSettings& s) {
        s.behaviorFlags |= kCreateMultithreaded;
        return true;
    };
    bool accept = false;
    cb.isDeviceAcceptable = [&](const TDeviceSettings&) { return accept; };
    fw.SetCallbacks(cb);
    EXPECT_FALSE(fw.CreateDevice(Windowed(800, 600)));
    EXPECT_FALSE(fw.HasDevice());
    // The acceptance callback captured this flag by reference, so the same request now passes
    // without new callbacks being set.
    accept = true;
    ASSERT_TRUE(fw.CreateDevice(Windowed(800, 600)));
    EXPECT_EQ(fw.GetDeviceSettings().behaviorFlags & kCreateMultithreaded, kCreateMultithreaded);
    EXPECT_EQ(fw.GetDeviceSettings().deviceWindow, fw.GetWindowHandle());
}

TEST_F(FrameworkTest, FailedChangeKeepsTheWorkingDevice) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    disp->failDevice = true;
    EXPECT_FALSE(fw.CreateDevice(Windowed(1024, 768)));
    disp->failDevice = false;
    EXPECT_TRUE(fw.HasDevice());
    // The settings must still describe the device in use, not the larger size that was refused.
    EXPECT_EQ(fw.GetDeviceSettings().backBufferWidth, 640u);
}

// The limit counts characters, not bytes: 300 two-byte characters cut at 256 leave 512 bytes. The
// four-byte one counts as a single character too, although UTF-16 needs two units for it, so 255
// letters and one of these fill the limit exactly.
TEST(LimitCharacters, CutsBetweenCharacters) {
    const std::string e = "\xC3\xA9";           // two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string in;
        size_t limit;
        std::string out;
    } cases[] = {
        {"", 256, ""},
        {repeat("a", 300), 256, repeat("a", 256)},
        {repeat("a", 256), 256, repeat("a", 256)},
        {repeat("a", 255) + e + "b", 256, repeat("a", 255) + e},
        {repeat(e, 300), 256, repeat(e, 256)},
        {repeat("a", 255) + clef + clef, 256, repeat("a", 255) + clef},
        {"ab" + e, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LimitCharacters(c.in, c.limit), c.out) << c.in.size() << " bytes";
}

TEST_F(FrameworkTest, LongTitleKeepsWholeCharacters) {
    std::string title;
    for (int i = 0; i < 200; ++i) title += "\xC3\xA9";  // 400 bytes, 200 characters
    title = "x" + title + title;                         // 401 characters
    ASSERT_TRUE(fw.CreateWindow(TWindowDesc{"cls", title, 0, 0}));
    // The expected title is 256 characters: the "x" and 255 two-byte ones, 511 bytes together. The
    // leading "x" puts the two-byte characters at odd offsets, so a plain cut at 256 bytes would
    // split one.
    EXPECT_EQ(disp->lastWindow.title, title.substr(0, 1 + 255 * 2));
    // A window without a size gets the default client size.
    EXPECT_EQ(disp->lastWindow.clientWidth, 640);
    EXPECT_EQ(disp->lastWindow.clientHeight, 480);
}

TEST_F(FrameworkTest, ResetForgetsEverything) {
    ASSERT_TRUE(fw.CreateDevice(Windowed(640, 480)));
    fw.PostQuit(3);
    fw.SetTimer(1, 10);
    // The quit and the timer are set up beforehand so that the checks show both are dropped along
    // with the window and device.
    fw.Reset();
    EXPECT_FALSE(fw.HasWindow());
    EXPECT_FALSE(fw.HasDevice());
    EXPECT_FALSE(fw.HasTimer(1));
    TWinMessage m;
    EXPECT_FALSE(fw.PeekMessage(m, true));
}

}  // namespace
}  // namespace TR50
