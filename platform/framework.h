// The window-and-device framework: owns the game window and its device
// through a TDisplay, keeps the message queue and window timers, runs the
// main loop, moves and renders frames, and reports device creation, reset,
// loss and destruction to nine callbacks. The engine registers those
// callbacks and adds its own work at five places through TFrameworkHooks.
//
// Everything here runs on the main thread except PostMessage and PostQuit,
// which any thread may call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/gpudevice.h"
#include "platform/messages.h"

namespace TR50 {

// Where the framework reads time and how it waits. Tests install a manual
// clock so frame steps are exact.
class TFrameworkClock {
public:
    virtual ~TFrameworkClock() = default;
    // Seconds since an arbitrary start, never decreasing.
    virtual double Seconds() = 0;
    virtual void SleepMs(int milliseconds) = 0;
};

// The monotonic system clock.
std::shared_ptr<TFrameworkClock> CreateSystemClock();

// A clock that moves only when told to; sleeping advances it.
class TManualClock : public TFrameworkClock {
public:
    double now = 0.0;
    double Seconds() override { return now; }
    void SleepMs(int milliseconds) override { now += milliseconds / 1000.0; }
    void Advance(double seconds) { now += seconds; }
};

// The UTF-8 text cut after its first `characters` characters, never inside
// one (a window title keeps at most 256).
std::string LimitCharacters(const std::string& utf8, size_t characters);

// The nine callbacks. Unset callbacks are skipped (acceptance and settings
// changes then accept).
struct TFrameworkCallbacks {
    std::function<bool(const TDeviceSettings&)> isDeviceAcceptable;
    std::function<bool(TDeviceSettings&)> modifyDeviceSettings;
    std::function<long(const TDeviceSettings&)> onDeviceCreated;
    std::function<long(const TDeviceSettings&)> onDeviceReset;
    std::function<void()> onDeviceLost;
    std::function<void()> onDeviceDestroyed;
    std::function<void(double time, float elapsed)> onFrameMove;
    std::function<void(double time, float elapsed)> onFrameRender;
    // Sets *handled to stop the framework's own handling of the message.
    std::function<intptr_t(const TWinMessage&, bool* handled)> msgProc;
};

// The engine's additions to the framework's own functions.
struct TFrameworkHooks {
    // Runs before every look at the message queue in the main loop.
    std::function<void()> mainLoopHook;
    // Runs first in Shutdown.
    std::function<void()> onShutdown;
    // Runs wherever the framework records the device as lost.
    std::function<void()> onDeviceFoundLost;
};

class TFramework {
public:
    // The process's framework. It lives until the process ends and is never
    // destroyed, so nothing calls into the window system during exit.
    static TFramework& Get();

    TFramework();
    ~TFramework();
    TFramework(const TFramework&) = delete;
    TFramework& operator=(const TFramework&) = delete;

    // Drops the window, device, queue, timers, callbacks and hooks and
    // returns to the state of a new framework (without calling callbacks).
    // The display and clock stay unless replaced.
    void Reset();

    // Chooses the display backend; must come before the window is made. Without
    // one, the SDL backend is created on first use.
    void SetDisplay(std::unique_ptr<TDisplay> display);
    TDisplay& Display();
    void SetClock(std::shared_ptr<TFrameworkClock> clock);
    TFrameworkClock& Clock();

    void SetCallbacks(const TFrameworkCallbacks& callbacks) { m_callbacks = callbacks; }
    void SetHooks(const TFrameworkHooks& hooks) { m_hooks = hooks; }
    // Keys the framework handles itself when the message procedure leaves
    // them: Alt+Enter toggles full screen, Escape closes the window, Pause
    // toggles the time pause.
    void SetHotkeyHandling(bool altEnterTogglesFullScreen, bool escapeQuits, bool pauseTogglesTime);

    // --- Window and device ---
    bool CreateWindow(const TWindowDesc& desc);
    bool HasWindow() const;
    TWindowHandle GetWindowHandle() const;
    // Creates the device, or changes it to new settings. The settings pass
    // through modifyDeviceSettings and isDeviceAcceptable first. A first
    // device gets "created" then "reset"; a change of an existing one gets
    // "lost" then "reset". False when the device cannot be made (an existing
    // device keeps its settings).
    bool CreateDevice(const TDeviceSettings& settings);
    bool HasDevice() const { return m_deviceCreated; }
    const TDeviceSettings& GetDeviceSettings() const { return m_settings; }
    bool IsWindowed() const { return m_settings.windowed; }
    // Switches the current device between windowed and full screen.
    bool ToggleFullScreen();
    bool IsDeviceLost() const { return m_deviceLost; }
    // The drawing device made with the device: OpenGL over the display's
    // context, or a null device when the display has none. It is reset with
    // the device and dropped when the device is released; also installed
    // as the current device (GetCurrentGpuDevice).
    TGpuDevice* GetGpuDevice() const { return m_gpu.get(); }
    bool IsInsideDeviceCallback() const { return m_insideDeviceCallback; }

    // --- Main loop ---
    // Runs until the quit message. False (exit code 1) when called inside a
    // device callback or inside the loop, or when no window and device exist
    // and none can be made.
    bool MainLoop();
    bool IsInsideMainLoop() const { return m_insideMainLoop; }
    // One frame: restores a lost device, moves and renders, presents.
    void Render3DEnvironment();

    // --- Messages ---
    // Queues a message (any thread). A message without a window goes to ours.
    void PostMessage(const TWinMessage& message);
    // Ends the main loop with an exit code (any thread).
    void PostQuit(int exitCode);
    // Makes SIGINT and SIGTERM close requests (on) or gives the signals
    // their earlier handlers back (off). While on, each such signal makes
    // the next look at the queue find a close message for the game window,
    // so the program ends through its normal shutdown, as when the window
    // is closed.
    void CatchTerminationSignals(bool on);
    // How many SIGINT and SIGTERM signals were caught so far in the process
    // (a count that only grows, for shutdown steps that must stop waiting
    // when the user insists).
    static int GetTerminationSignalCount();
    // Hands a message to the message procedure and the framework's own
    // handling at once, and returns the procedure's result.
    intptr_t SendMessage(const TWinMessage& message);
    // Takes the next message: input and posted messages first (oldest first),
    // then the quit message. Pumps window events and due timers first.
    bool PeekMessage(TWinMessage& message, bool remove);
    // Starts or restarts a window timer that posts kWmTimer with its id.
    void SetTimer(uint32_t id, uint32_t periodMs);
    void KillTimer(uint32_t id);
    bool HasTimer(uint32_t id) const;
    // Requests one kWmMouseHover after the pointer rests for hoverMs, and/or
    // one kWmMouseLeave when it leaves the client area.
    void TrackMouse(bool hover, bool leave, int hoverMs = 400);

    // --- Time ---
    void PauseTime(bool paused);
    bool IsTimePaused() const { return m_timePaused; }
    double GetTime() const { return m_time; }

    // --- Misc state the engine reads ---
    void SetDialogBoxMode(bool on) { m_dialogBoxMode = on; }
    bool IsDialogBoxMode() const { return m_dialogBoxMode; }
    int GetExitCode() const { return m_exitCode; }
    // Closes everything: the onShutdown hook, a close message to the window,
    // device lost and destroyed callbacks, window destruction; records the
    // exit code. A second call only records the code, unless a window was
    // made again in between.
    void Shutdown(int exitCode);

    // --- Test hooks ---
    // The next present reports the device lost; the following `failedRestores`
    // frames find it still lost, then it is restored (lost and reset callbacks).
    void SimulateDeviceLoss(int failedRestores = 0);
    // How long a frame waits while the device cannot be restored.
    void SetLostDeviceWait(int milliseconds) { m_lostWaitMs = milliseconds; }
    // Reads the window as the next present shows it, at the window's size:
    // the back buffer copied into it first, fitted, with black around it
    // (TDisplay::ReadBackBuffer; top-down 0xAARRGGBB).
    bool ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height);

private:
    struct Timer {
        uint32_t id;
        uint32_t periodMs;
        double due;
    };

    void DefaultHandling(const TWinMessage& message);
    void PumpDisplay();
    void CheckTimers();
    void CheckHover();
    bool ResetDevice();
    void ReleaseDevice();
    void MakeGpuDevice();
    void ResetGpuDevice();
    void DropGpuDevice();

    std::unique_ptr<TDisplay> m_display;
    std::unique_ptr<TGpuDevice> m_gpu;
    std::shared_ptr<TFrameworkClock> m_clock;
    TFrameworkCallbacks m_callbacks;
    TFrameworkHooks m_hooks;

    bool m_altEnterToggles = true;
    bool m_escapeQuits = false;
    bool m_pauseTogglesTime = true;

    bool m_windowClosed = false;
    bool m_deviceCreated = false;
    bool m_deviceReset = false;
    bool m_deviceLost = false;
    bool m_insideDeviceCallback = false;
    bool m_insideMainLoop = false;
    bool m_shutDown = false;
    bool m_dialogBoxMode = false;
    TDeviceSettings m_settings;

    int m_simulatedLoss = 0;        // 0 none, 1 next present fails
    int m_failedRestores = 0;
    int m_lostWaitMs = 50;

    mutable std::mutex m_queueLock;  // guards m_queue, m_quit*
    std::deque<TWinMessage> m_queue;
    bool m_quitPosted = false;
    int m_quitCode = 0;

    std::vector<Timer> m_timers;
    bool m_trackHover = false;
    bool m_trackLeave = false;
    int m_hoverMs = 400;
    double m_lastMouseMove = 0.0;

    bool m_timePaused = false;
    bool m_timeStarted = false;
    double m_lastClock = 0.0;
    double m_time = 0.0;

    int m_exitCode = 0;
};

}  // namespace TR50
