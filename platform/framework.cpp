// The window-and-device framework (see framework.h).
#include "platform/framework.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TR50 {

namespace {

class TSystemClock : public TFrameworkClock {
public:
    double Seconds() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now() - m_start).count();
    }
    void SleepMs(int milliseconds) override {
        if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Marks the framework as inside a device callback for the length of a block.
class TCallbackScope {
public:
    explicit TCallbackScope(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~TCallbackScope() { m_flag = m_previous; }

private:
    bool& m_flag;
    bool m_previous;
};

// Termination signals caught and not yet turned into close messages. The
// handler only counts, which is safe in a signal handler.
std::atomic<int> s_pendingTerminations{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Every signal caught, never consumed: shutdown steps that wait watch it.
std::atomic<int> s_totalTerminations{0};

void OnTerminationSignal(int) {
    s_pendingTerminations.fetch_add(1);
    s_totalTerminations.fetch_add(1);
}

struct TSavedSignals {
    bool installed = false;
    struct sigaction interrupt {};
    struct sigaction terminate {};
};
TSavedSignals s_savedSignals;

// The longest window title, in characters.
constexpr size_t kMaxTitleCharacters = 256;

}  // namespace

std::string LimitCharacters(const std::string& utf8, size_t characters) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Every byte that is not a continuation byte starts a character.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && count++ == characters) return utf8.substr(0, i);
    }
    return utf8;
}

void TFramework::CatchTerminationSignals(bool on) {
    if (on == s_savedSignals.installed) return;
    if (on) {
        struct sigaction action {};
        action.sa_handler = &OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &s_savedSignals.interrupt);
        sigaction(SIGTERM, &action, &s_savedSignals.terminate);
        s_savedSignals.installed = true;
    } else {
        sigaction(SIGINT, &s_savedSignals.interrupt, nullptr);
        sigaction(SIGTERM, &s_savedSignals.terminate, nullptr);
        s_savedSignals.installed = false;
        s_pendingTerminations.store(0);
    }
}

int TFramework::GetTerminationSignalCount() { return s_totalTerminations.load(); }

std::shared_ptr<TFrameworkClock> CreateSystemClock() { return std::make_shared<TSystemClock>(); }

// The process's framework is never destroyed: at exit (which the window
// system itself may start, after losing its display server) a destructor
// would call into a window system that may be gone and wait for it forever.
// A normal run has closed the window and the device in its shutdown already.
TFramework& TFramework::Get() {
    static TFramework* framework = new TFramework();
    return *framework;
}

TFramework::TFramework() : m_clock(CreateSystemClock()) {}

void TFramework::MakeGpuDevice() {
    uint32_t w = m_settings.backBufferWidth, h = m_settings.backBufferHeight;
    m_gpu = CreateGlDevice(m_display.get(), w, h);
    if (!m_gpu) m_gpu = CreateNullGpuDevice(w, h);
    SetCurrentGpuDevice(m_gpu.get());
}

void TFramework::ResetGpuDevice() {
    if (!m_gpu) MakeGpuDevice();
    else m_gpu->Reset(m_settings.backBufferWidth, m_settings.backBufferHeight);
}

void TFramework::DropGpuDevice() {
    if (!m_gpu) return;
    if (GetCurrentGpuDevice() == m_gpu.get()) SetCurrentGpuDevice(nullptr);
    m_gpu.reset();
}

TFramework::~TFramework() {
    DropGpuDevice();
    if (m_display) {
        m_display->ReleaseDevice();
        m_display->DestroyWindow();
    }
}

void TFramework::Reset() {
    DropGpuDevice();
    if (m_display) {
        m_display->ReleaseDevice();
        m_display->DestroyWindow();
    }
    m_callbacks = {};
    m_hooks = {};
    m_altEnterToggles = true;
    m_escapeQuits = false;
    m_pauseTogglesTime = true;
    m_windowClosed = false;
    m_deviceCreated = m_deviceReset = m_deviceLost = false;
    m_insideDeviceCallback = m_insideMainLoop = false;
    m_shutDown = false;
    m_dialogBoxMode = false;
    m_settings = {};
    m_simulatedLoss = 0;
    m_failedRestores = 0;
    m_lostWaitMs = 50;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
        m_quitPosted = false;
        m_quitCode = 0;
    }
    m_timers.clear();
    m_trackHover = m_trackLeave = false;
    m_timePaused = false;
    m_timeStarted = false;
    m_time = 0.0;
    m_exitCode = 0;
}

void TFramework::SetDisplay(std::unique_ptr<TDisplay> display) {
    DropGpuDevice();
    if (m_display) {
        m_display->ReleaseDevice();
        m_display->DestroyWindow();
    }
    m_display = std::move(display);
    m_deviceCreated = m_deviceReset = m_deviceLost = false;
    m_windowClosed = false;
}

TDisplay& TFramework::Display() {
    if (!m_display) m_display = CreateSdlDisplay();
    return *m_display;
}

void TFramework::SetClock(std::shared_ptr<TFrameworkClock> clock) {
    m_clock = clock ? std::move(clock) : CreateSystemClock();
    m_timeStarted = false;
}

TFrameworkClock& TFramework::Clock() { return *m_clock; }

void TFramework::SetHotkeyHandling(bool altEnterTogglesFullScreen, bool escapeQuits, bool pauseTogglesTime) {
    m_altEnterToggles = altEnterTogglesFullScreen;
    m_escapeQuits = escapeQuits;
    m_pauseTogglesTime = pauseTogglesTime;
}

// --- Window and device ---

bool TFramework::CreateWindow(const TWindowDesc& desc) {
    if (HasWindow()) return false;
    TWindowDesc d = desc;
    d.title = LimitCharacters(d.title, kMaxTitleCharacters);
    if (d.clientWidth <= 0 || d.clientHeight <= 0) {
        d.clientWidth = 640;
        d.clientHeight = 480;
    }
    if (!Display().CreateWindow(d)) return false;
    m_windowClosed = false;
    // A window made after a shutdown is shut down by the next one.
    m_shutDown = false;
    return true;
}

bool TFramework::HasWindow() const { return m_display && m_display->HasWindow(); }

TWindowHandle TFramework::GetWindowHandle() const { return m_display ? m_display->GetWindowHandle() : 0; }

bool TFramework::CreateDevice(const TDeviceSettings& settings) {
    if (!HasWindow() && !CreateWindow(TWindowDesc{})) return false;
    TDeviceSettings s = settings;
    s.deviceWindow = GetWindowHandle();
    // X8R8G8B8 is the configuration offered when none is named.
    if (s.adapterFormat == 0) s.adapterFormat = kFmtX8R8G8B8;
    if (s.backBufferFormat == 0) s.backBufferFormat = kFmtX8R8G8B8;
    if (m_callbacks.modifyDeviceSettings && !m_callbacks.modifyDeviceSettings(s)) return false;
    if (m_callbacks.isDeviceAcceptable && !m_callbacks.isDeviceAcceptable(s)) return false;

    if (!m_deviceCreated) {
        if (!m_display->ApplyDevice(s)) return false;
        m_settings = s;
        MakeGpuDevice();
        m_deviceCreated = true;
        m_deviceLost = false;
        TCallbackScope scope(m_insideDeviceCallback);
        if (m_callbacks.onDeviceCreated && m_callbacks.onDeviceCreated(s) < 0) {
            DropGpuDevice();
            m_display->ReleaseDevice();
            m_deviceCreated = false;
            return false;
        }
        if (m_callbacks.onDeviceReset && m_callbacks.onDeviceReset(s) < 0) {
            m_deviceLost = true;  // retried by the next frame
            return true;
        }
        m_deviceReset = true;
        return true;
    }

    // A change of an existing device is a reset with the new settings.
    TCallbackScope scope(m_insideDeviceCallback);
    if (m_deviceReset) {
        if (m_callbacks.onDeviceLost) m_callbacks.onDeviceLost();
        m_deviceReset = false;
    }
    bool ok = m_display->ApplyDevice(s);
    if (ok) m_settings = s;
    TDeviceSettings current = m_settings;
    if (!ok) m_display->ApplyDevice(current);  // back to what worked
    ResetGpuDevice();
    if (m_callbacks.onDeviceReset && m_callbacks.onDeviceReset(current) < 0) {
        m_deviceLost = true;
    } else {
        m_deviceReset = true;
        m_deviceLost = false;
    }
    return ok;
}

bool TFramework::ToggleFullScreen() {
    if (!m_deviceCreated) return false;
    TDeviceSettings s = m_settings;
    s.windowed = !s.windowed;
    return CreateDevice(s);
}

bool TFramework::ResetDevice() {
    TCallbackScope scope(m_insideDeviceCallback);
    if (m_deviceReset) {
        if (m_callbacks.onDeviceLost) m_callbacks.onDeviceLost();
        m_deviceReset = false;
    }
    TDeviceSettings s = m_settings;
    if (!m_display->ApplyDevice(s)) {
        // The device is still lost: the engine hears so again, since the
        // lost callback above has just cleared its flag.
        if (m_hooks.onDeviceFoundLost) m_hooks.onDeviceFoundLost();
        return false;
    }
    m_settings = s;
    ResetGpuDevice();
    if (m_callbacks.onDeviceReset && m_callbacks.onDeviceReset(s) < 0) return false;
    m_deviceReset = true;
    return true;
}

void TFramework::ReleaseDevice() {
    TCallbackScope scope(m_insideDeviceCallback);
    if (m_deviceReset) {
        if (m_callbacks.onDeviceLost) m_callbacks.onDeviceLost();
        m_deviceReset = false;
    }
    if (m_deviceCreated) {
        if (m_callbacks.onDeviceDestroyed) m_callbacks.onDeviceDestroyed();
        m_deviceCreated = false;
    }
    m_deviceLost = false;
    DropGpuDevice();
    if (m_display) m_display->ReleaseDevice();
}

// --- Main loop ---

bool TFramework::MainLoop() {
    if (m_insideDeviceCallback || m_insideMainLoop) {
        m_exitCode = 1;
        return false;
    }
    // Lowered however the loop ends (a message handler that throws
    // included), so that a later loop is not refused.
    m_insideMainLoop = true;
    struct TInsideMainLoop {
        bool& flag;
        ~TInsideMainLoop() { flag = false; }
    } inside{m_insideMainLoop};
    if (!HasWindow() && !CreateWindow(TWindowDesc{})) {
        m_exitCode = 1;
        return false;
    }
    if (!m_deviceCreated) {
        TDeviceSettings s;
        s.backBufferWidth = 640;
        s.backBufferHeight = 480;
        s.backBufferCount = 1;
        s.swapEffect = kSwapEffectDiscard;
        s.windowed = true;
        if (!CreateDevice(s)) {
            m_exitCode = 1;
            return false;
        }
    }

    TWinMessage message;
    PeekMessage(message, false);
    bool quit = false;
    while (!quit) {
        // Every non-timer message is handled at once; a frame is rendered when
        // the queue is empty or after two timer messages in a row.
        int count = 0;
        for (;;) {
            if (count > 1) {
                Render3DEnvironment();
                break;
            }
            if (m_hooks.mainLoopHook) m_hooks.mainLoopHook();
            if (!PeekMessage(message, true)) {
                Render3DEnvironment();
                break;
            }
            if (message.message == kWmQuit) {
                quit = true;
                break;
            }
            // Alt+Enter goes to the top-level window; ours is the only one.
            if (message.message == kWmSysKeyDown && message.wParam == kVkReturn &&
                (message.lParam & kKeyAltDown))
                message.window = GetWindowHandle();
            SendMessage(message);
            ++count;
            if (message.message != kWmTimer) break;
        }
    }
    return true;
}

void TFramework::Render3DEnvironment() {
    if (!m_deviceCreated || m_windowClosed) {
        m_clock->SleepMs(1);
        return;
    }
    if (m_display->IsMinimized()) {
        m_clock->SleepMs(m_lostWaitMs);
        return;
    }
    if (m_deviceLost) {
        if (m_failedRestores > 0) {
            --m_failedRestores;
            m_clock->SleepMs(m_lostWaitMs);
            return;
        }
        if (!ResetDevice()) {
            m_clock->SleepMs(m_lostWaitMs);
            return;
        }
        m_deviceLost = false;
    }

    double now = m_clock->Seconds();
    if (!m_timeStarted) {
        m_lastClock = now;
        m_timeStarted = true;
    }
    float elapsed = 0.0f;
    if (!m_timePaused) {
        double step = now - m_lastClock;
        if (step < 0.0) step = 0.0;
        m_time += step;
        elapsed = float(step);
    }
    m_lastClock = now;

    if (m_callbacks.onFrameMove) m_callbacks.onFrameMove(m_time, elapsed);
    if (m_callbacks.onFrameRender) m_callbacks.onFrameRender(m_time, elapsed);

    if (m_gpu) m_gpu->ResolveBackBuffer();
    TPresentResult result = m_display->Present();
    if (m_simulatedLoss) {
        m_simulatedLoss = 0;
        result = TPresentResult::DeviceLost;
    }
    // The drawing device may find itself lost too (a test makes it so).
    if (m_gpu && m_gpu->Present() == kD3dErrDeviceLost) result = TPresentResult::DeviceLost;
    if (result == TPresentResult::DeviceLost) {
        // Until the reset, the drawing device refuses to draw.
        if (m_gpu) m_gpu->SimulateDeviceLost();
        m_deviceLost = true;
        if (m_hooks.onDeviceFoundLost) m_hooks.onDeviceFoundLost();
    }
}

// --- Messages ---

void TFramework::PostMessage(const TWinMessage& message) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.push_back(message);
}

void TFramework::PostQuit(int exitCode) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_quitPosted = true;
    m_quitCode = exitCode;
}

intptr_t TFramework::SendMessage(const TWinMessage& message) {
    if (message.message == kWmMouseMove) m_lastMouseMove = m_clock->Seconds();
    bool handled = false;
    intptr_t result = 0;
    if (m_callbacks.msgProc) result = m_callbacks.msgProc(message, &handled);
    if (!handled) DefaultHandling(message);
    return result;
}

void TFramework::DefaultHandling(const TWinMessage& message) {
    switch (message.message) {
    case kWmClose:
        // The window goes away and the program ends.
        if (m_display && !m_windowClosed) {
            m_display->HideWindow();
            m_windowClosed = true;
            PostQuit(0);
        }
        break;
    case kWmKeyDown:
        if (message.lParam & kKeyWasDown) break;
        if (message.wParam == kVkEscape && m_escapeQuits) {
            SendMessage(TWinMessage{GetWindowHandle(), kWmClose, 0, 0});
        } else if (message.wParam == kVkPause && m_pauseTogglesTime) {
            PauseTime(!m_timePaused);
        }
        break;
    case kWmSysKeyDown:
        if (message.wParam == kVkReturn && (message.lParam & kKeyAltDown) &&
            !(message.lParam & kKeyWasDown) && m_altEnterToggles)
            ToggleFullScreen();
        break;
    default:
        break;
    }
}

bool TFramework::PeekMessage(TWinMessage& message, bool remove) {
    PumpDisplay();
    CheckTimers();
    CheckHover();
    std::lock_guard<std::mutex> lock(m_queueLock);
    // A termination signal asks the window to close, like its close box.
    if (s_pendingTerminations.exchange(0) > 0) m_queue.push_back(TWinMessage{GetWindowHandle(), kWmClose, 0, 0});
    if (!m_queue.empty()) {
        message = m_queue.front();
        if (remove) m_queue.pop_front();
        return true;
    }
    if (m_quitPosted) {
        message = TWinMessage{0, kWmQuit, uint64_t(int64_t(m_quitCode)), 0};
        if (remove) m_quitPosted = false;
        return true;
    }
    return false;
}

void TFramework::PumpDisplay() {
    if (!m_display || !m_display->HasWindow()) return;
    std::vector<TWinMessage> pumped;
    m_display->PumpEvents(pumped);
    if (pumped.empty()) return;
    std::lock_guard<std::mutex> lock(m_queueLock);
    for (TWinMessage& m : pumped) {
        if (m.message == kWmMouseLeave) {
            // Leave notices are only sent to a window that asked for one.
            if (!m_trackLeave) continue;
            m_trackLeave = false;
            m_trackHover = false;
        }
        if (m.window == 0) m.window = m_display->GetWindowHandle();
        m_queue.push_back(m);
    }
}

void TFramework::CheckTimers() {
    if (m_timers.empty()) return;
    double now = m_clock->Seconds();
    std::lock_guard<std::mutex> lock(m_queueLock);
    for (Timer& t : m_timers) {
        if (now < t.due) continue;
        t.due = now + t.periodMs / 1000.0;
        // Like a window timer, an expired timer waits in the queue at most once.
        bool queued = false;
        for (const TWinMessage& m : m_queue)
            if (m.message == kWmTimer && m.wParam == t.id) queued = true;
        if (!queued) m_queue.push_back(TWinMessage{GetWindowHandle(), kWmTimer, t.id, 0});
    }
}

void TFramework::CheckHover() {
    if (!m_trackHover || !HasWindow()) return;
    double now = m_clock->Seconds();
    if (now - m_lastMouseMove < m_hoverMs / 1000.0) return;
    // The pointer is given in back-buffer pixels: it hovers over the game
    // while it is over the back buffer as the window shows it.
    int x = 0, y = 0, w = 0, h = 0;
    m_display->GetMousePosition(x, y);
    if (m_deviceCreated) {
        w = int(m_settings.backBufferWidth);
        h = int(m_settings.backBufferHeight);
    } else {
        m_display->GetClientSize(w, h);
    }
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    m_trackHover = false;
    PostMessage(TWinMessage{GetWindowHandle(), kWmMouseHover, 0, MakeLParam(x, y)});
}

void TFramework::SetTimer(uint32_t id, uint32_t periodMs) {
    double due = m_clock->Seconds() + periodMs / 1000.0;
    for (Timer& t : m_timers) {
        if (t.id == id) {
            t.periodMs = periodMs;
            t.due = due;
            return;
        }
    }
    m_timers.push_back(Timer{id, periodMs, due});
}

void TFramework::KillTimer(uint32_t id) {
    for (size_t i = 0; i < m_timers.size(); ++i) {
        if (m_timers[i].id == id) {
            m_timers.erase(m_timers.begin() + long(i));
            return;
        }
    }
}

bool TFramework::HasTimer(uint32_t id) const {
    for (const Timer& t : m_timers)
        if (t.id == id) return true;
    return false;
}

void TFramework::TrackMouse(bool hover, bool leave, int hoverMs) {
    if (hover) {
        m_trackHover = true;
        m_hoverMs = hoverMs;
        m_lastMouseMove = m_clock->Seconds();
    }
    if (leave) m_trackLeave = true;
}

// --- Time and shutdown ---

void TFramework::PauseTime(bool paused) {
    m_timePaused = paused;
}

void TFramework::Shutdown(int exitCode) {
    if (m_shutDown) {
        m_exitCode = exitCode;
        return;
    }
    m_shutDown = true;
    if (m_hooks.onShutdown) m_hooks.onShutdown();
    if (HasWindow() && !m_windowClosed) SendMessage(TWinMessage{GetWindowHandle(), kWmClose, 0, 0});
    ReleaseDevice();
    if (m_display) m_display->DestroyWindow();
    m_windowClosed = false;
    m_timers.clear();
    {
        // Nothing runs after shutdown: the close message's quit is dropped too.
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
        m_quitPosted = false;
    }
    m_exitCode = exitCode;
}

void TFramework::SimulateDeviceLoss(int failedRestores) {
    m_simulatedLoss = 1;
    m_failedRestores = failedRestores;
}

bool TFramework::ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height) {
    if (!m_display || !m_deviceCreated) return false;
    if (m_gpu) m_gpu->ResolveBackBuffer();
    return m_display->ReadBackBuffer(pixels, width, height);
}

}  // namespace TR50
