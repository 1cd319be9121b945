// The platform object: start values, single instance, display mode, device
// and frame callbacks, and the input-event queue (see platformimpl.h).
#include "core/base/platformimpl.h"

#include <chrono>
#include <cstdlib>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "platform/framework.h"

namespace TR50 {

namespace {

TPlatformImpl* s_platform = nullptr;

str& CommandLineStore() {
    static str line;
    return line;
}

uint64_t NowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Window decoration sizes used to decide whether a window fits the desktop:
// the window's edge, its sizing frame and its caption bar.
constexpr int kEdgeSize = 2;
constexpr int kFrameSize = 4;
constexpr int kCaptionHeight = 24;

}  // namespace

bool DispatchPlatformEvent(TGameEventFunc callback, TPlatformEvent* event) {
    if (!callback) {
        DebugOut("No event function registered! ERROR! Abort!");
        return false;
    }
    // The application object and window manager checks join here with them.
    return callback(event);
}

// --- Construction ---

std::unique_ptr<TPlatformImpl> TPlatformImpl::CreatePlatform(void* instance, void* /*previousInstance*/,
                                                             const str& commandLine, int showCommand,
                                                             bool allowSeveralInstances) {
    std::srand(unsigned((uint32_t(NowMs()) * 8627u) % 104729u));

    std::unique_ptr<TPlatformImpl> p(new TPlatformImpl());
    p->m_instance = instance;
    p->m_showCommand = showCommand;
    p->m_clockBaseMs = NowMs();
    CommandLineStore() = commandLine;
    p->m_screenWidth = p->m_screenHeight = 0;
    TFramework::Get().Display().GetDesktopSize(0, p->m_screenWidth, p->m_screenHeight);

    p->m_programFolder = TSettings::Get("programdir");
    p->m_executablePath = TSettings::Get("exepath");
    p->m_startupFolder = TSettings::Get("startupdir");

    str base = GetInstanceBaseName(p->m_executablePath);
    p->m_windowClassName = base + "_WNDCLASS";
    if (!allowSeveralInstances) {
        auto result = p->m_instanceMutex.Acquire(GetRuntimeFolder(), (base + "_MUTEX").c_str());
        // Another copy holds the lock: this one ends (the caller exits with 0).
        if (result == TInstanceLock::Result::HeldElsewhere) return nullptr;
    }

    p->m_assetFolder = p->m_programFolder + "assets/";
    p->m_userFolder = p->m_commonFolder = p->m_desktopFolder = p->m_programFolder;
    p->m_version = TILLORY_VERSION;
    p->m_internalName = TSettings::Get("internalname", "TrellocGame");
    p->m_gameTitle = TSettings::Get("gamename", "Trelloc Application");
    s_platform = p.get();
    return p;
}

TPlatformImpl::~TPlatformImpl() {
    if (s_platform == this) s_platform = nullptr;
    m_instanceMutex.Release();
}

TPlatformImpl* TPlatformImpl::Get() { return s_platform; }

const str& TPlatformImpl::GetCommandLine() { return CommandLineStore(); }

str TPlatformImpl::GetInstanceBaseName(const str& executablePath) {
    std::string in = executablePath.c_str(), out;
    for (char c : in) {
        if (c == '/' || c == '\\' || c == ':') continue;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return str(out.c_str());
}

void TPlatformImpl::SetGameCallbacks(TGameEventFunc event, TGameRenderFunc render, TGameUpdateFunc update,
                                     TGameShutdownFunc shutdown) {
    m_eventCallback = event;
    m_renderCallback = render;
    m_updateCallback = update;
    m_shutdownCallback = shutdown;
}

void TPlatformImpl::SetDataFolders(const str& user, const str& common, const str& desktop) {
    m_userFolder = user;
    m_commonFolder = common;
    m_desktopFolder = desktop;
}

void TPlatformImpl::RegisterFrameworkCallbacks() {
    TFrameworkCallbacks cb;
    cb.isDeviceAcceptable = &TPlatformImpl::IsDeviceAcceptable;
    cb.onDeviceCreated = [this](const TDeviceSettings& s) { return OnDeviceCreated(s); };
    cb.onDeviceReset = [this](const TDeviceSettings& s) { return OnDeviceReset(s); };
    cb.onFrameRender = [this](double t, float e) { OnFrameRender(t, e); };
    cb.onDeviceLost = [this] { OnDeviceLost(); };
    cb.onDeviceDestroyed = [this] { OnDeviceDestroyed(); };
    cb.msgProc = [this](const TWinMessage& m, bool* handled) { return WindowProc(m, handled); };
    cb.onFrameMove = [this](double t, float e) { OnFrameMove(t, e); };
    cb.modifyDeviceSettings = &TPlatformImpl::ModifyDeviceSettings;
    TFramework& fw = TFramework::Get();
    fw.SetCallbacks(cb);

    TFrameworkHooks hooks;
    hooks.mainLoopHook = &TPlatformImpl::MainLoopHook;
    // The renderer reads "shutdown" to know the device is being torn down.
    hooks.onShutdown = [] { TSettings::Set("shutdown", "1"); };
    hooks.onDeviceFoundLost = [this] {
        if (m_active) SetDeviceLost(true);
    };
    fw.SetHooks(hooks);
    // Alt+Enter toggles full screen, Escape does not quit, Pause toggles the
    // time pause. The full message procedure toggles on Alt+Enter itself and
    // reports the message handled, so the framework does not toggle again.
    fw.SetHotkeyHandling(true, false, true);
}

// --- Device and frame callbacks ---

bool TPlatformImpl::IsDeviceAcceptable(const TDeviceSettings& /*settings*/) {
    // The device-acceptance test joins here with the system report.
    return true;
}

bool TPlatformImpl::ModifyDeviceSettings(TDeviceSettings& settings) {
    settings.behaviorFlags |= kCreateMultithreaded;
    if (settings.multiSampleType == 0) settings.flags |= kPresentFlagLockableBackBuffer;
    return true;
}

long TPlatformImpl::OnDeviceCreated(const TDeviceSettings& /*settings*/) {
    // Texture formats are chosen and the renderer hears "created" (event 2)
    // here once the renderer exists.
    return 0;
}

long TPlatformImpl::OnDeviceReset(const TDeviceSettings& /*settings*/) {
    // 1. The background loader is paused (its lock taken and released) and
    // 2. the renderer hears "reset begins" (event 1), once they exist.
    // 3. The renderer lock is held from here to the end.
    // 4.
    SetActive(true);
    // 5. Texture formats chosen again, 6. every live asset restored, 7. the
    // reset task list run, 8. renderer event 0, 9. "initcache" and the
    // rasteriser's calibration, 10. the remembered cursor applied again:
    // each joins here with its subsystem, in this order.
    return 0;
}

void TPlatformImpl::OnDeviceLost() {
    SetDeviceLost(false);
    // The renderer hears event 4 and the asset manager releases every
    // asset's device resources here once they exist.
}

void TPlatformImpl::OnDeviceDestroyed() {
    // Renderer event 3, then the asset manager's release, once they exist.
}

void TPlatformImpl::OnFrameMove(double /*time*/, float elapsed) {
    DrainEvents();
    if (m_updateCallback) m_updateCallback(elapsed);
    // The sound manager's per-frame update joins here.
}

void TPlatformImpl::OnFrameRender(double /*time*/, float /*elapsed*/) {
    // Full screen with keep-aspect leaves bars around the game area: clear
    // them. (The renderer's viewport is saved and restored around this once
    // it exists.)
    if (IsFullScreenImpl() && m_keepDesktopAspect) {
        if (!TFramework::Get().Display().Clear(0xFF000000u))
            DebugOut(StrFormat("DX Error: %s (0x%x), File %s, Line %d", "E_FAIL", 0x80004005u, "platformimpl",
                               __LINE__));
    }
    if (m_renderCallback) m_renderCallback();
}

intptr_t TPlatformImpl::WindowProc(const TWinMessage& message, bool* /*handled*/) {
    // The full message procedure (input events, cursor, hit tests, portal
    // messages) joins here; until then only activation is followed, and the
    // framework's own handling applies to everything (a close ends the loop).
    if (message.message == kWmActivate) SetActive(message.wParam == kWaActive || message.wParam == kWaClickActive);
    return 0;
}

// --- Display mode ---

void TPlatformImpl::KeepAspectBackBuffer(int desktopWidth, int desktopHeight, int& width, int& height) {
    if (desktopWidth <= 0 || desktopHeight <= 0 || width <= 0 || height <= 0) return;
    float d = float(desktopWidth) / float(desktopHeight) - float(width) / float(height);
    if (d > 0.05f) width = height * desktopWidth / desktopHeight;
    else if (d < -0.05f) height = width * desktopHeight / desktopWidth;
}

bool TPlatformImpl::FitsDesktop(int width, int height) const {
    int w = 0, h = 0;
    if (!TFramework::Get().Display().GetDesktopSize(0, w, h)) return false;
    return width < w - 2 * kEdgeSize - 2 * kFrameSize &&
           height < h - 2 * kEdgeSize - 2 * kFrameSize - kCaptionHeight;
}

void TPlatformImpl::SetDisplayModeImpl(int width, int height, bool fullScreen, bool keepAspect, int multiSample) {
    TFramework& fw = TFramework::Get();
    // 1. The background loader is paused here once it exists.
    // 2. The window manager's root screen gets the requested size here once
    //    the window manager exists.
    // 3. A window that would not fit the desktop becomes full screen.
    if (!fullScreen && !FitsDesktop(width, height)) fullScreen = true;
    // 4.
    m_requestedWidth = m_backBufferWidth = width;
    m_requestedHeight = m_backBufferHeight = height;
    m_keepDesktopAspect = keepAspect;
    // 5.
    int adapter = int(fw.GetDeviceSettings().adapterOrdinal);
    if (fw.HasWindow()) adapter = 0;  // the primary monitor's adapter
    // 6.
    if (fullScreen && keepAspect) {
        int dw = 0, dh = 0;
        if (fw.Display().GetDesktopSize(adapter, dw, dh))
            KeepAspectBackBuffer(dw, dh, m_backBufferWidth, m_backBufferHeight);
    }
    // 7.
    if (!fw.HasWindow()) {
        TWindowDesc desc;
        desc.className = m_windowClassName.c_str();
        desc.title = TSettings::Get("windowtitle", "Trelloc Application").c_str();
        if (!fw.CreateWindow(desc)) {
            m_startFailed = true;
            fw.PostQuit(-1);
            DebugOut("Could not create the game window.");
            return;
        }
        // The sound output is bound to the new window here once it exists.
    }
    // 8. The renderer's viewport is set to the requested size here.
    // 9.
    TDeviceSettings s;
    s.adapterOrdinal = uint32_t(adapter);
    s.backBufferWidth = uint32_t(m_backBufferWidth);
    s.backBufferHeight = uint32_t(m_backBufferHeight);
    s.backBufferCount = 1;
    s.swapEffect = kSwapEffectDiscard;
    s.windowed = !fullScreen;
    if (fullScreen) s.presentationInterval = kPresentIntervalOne;
    else s.presentationInterval = TSettings::GetBool("vsyncwinmode") ? kPresentIntervalOne : kPresentIntervalImmediate;
    // 10. Multisampling falls back by 2 until the device has what was asked.
    int q = multiSample;
    if (q != 0 && q != 2 && q != 4 && q != 6) q = 0;
    for (;;) {
        s.multiSampleType = uint32_t(q);
        if (fw.CreateDevice(s) && int(fw.GetDeviceSettings().multiSampleType) == q) break;
        if (q <= 0) break;
        q -= 2;
    }
    if (!fw.HasDevice()) DebugOut("Could not create the drawing device.");
    // 11. The renderer's state cache is reset and its viewport set again here.
    // 12.
    int cw = 0, ch = 0;
    fw.Display().GetClientSize(cw, ch);
    if (cw > 0 && ch > 0) {
        m_backBufferWidth = cw;
        m_backBufferHeight = ch;
    }
    // 13.
    fw.SetTimer(0, 250);
}

bool TPlatformImpl::SetFullScreenImpl(bool on) {
    if (IsFullScreenImpl() == on) return true;
    if (!on) {
        if (!FitsDesktop(m_requestedWidth, m_requestedHeight)) return false;
        m_backBufferWidth = m_requestedWidth;
        m_backBufferHeight = m_requestedHeight;
    }
    // The application object's display-mode step joins here; the platform
    // part is all there is until then.
    SetDisplayModeImpl(m_requestedWidth, m_requestedHeight, on, m_keepDesktopAspect, 0);
    return true;
}

void TPlatformImpl::SetDialogBoxModeImpl(bool on) {
    // With OpenGL there is no device dialog-box mode to set: the framework
    // only records it (the main loop redraws child windows while it is on).
    TFramework::Get().SetDialogBoxMode(on);
}

bool TPlatformImpl::IsFullScreenImpl() const {
    if (GetCommandLine().Find("-kx=") >= 0) return false;
    TFramework& fw = TFramework::Get();
    return fw.HasDevice() && !fw.IsWindowed();
}

void TPlatformImpl::GetScreenModeImpl(int* width, int* height, bool* fullScreen, bool* keepAspect,
                                      int* multiSample) const {
    if (width) *width = m_requestedWidth;
    if (height) *height = m_requestedHeight;
    if (fullScreen) *fullScreen = IsFullScreenImpl();
    if (keepAspect) *keepAspect = m_keepDesktopAspect;
    if (multiSample) {
        int q = int(TFramework::Get().GetDeviceSettings().multiSampleType);
        *multiSample = (q == 2 || q == 4 || q == 6) ? q : 0;
    }
}

void TPlatformImpl::GetViewportOffset(int& x, int& y) const {
    x = (m_backBufferWidth - m_requestedWidth) / 2;
    y = (m_backBufferHeight - m_requestedHeight) / 2;
    if (x < 0 || y < 0) x = y = 0;
}

// --- Input events ---

void TPlatformImpl::QueueEvent(const TPlatformEvent& event) { m_inputQueue.push_back(event); }

void TPlatformImpl::DrainEvents() {
    while (!m_inputQueue.empty()) {
        TPlatformEvent event = m_inputQueue.front();
        m_inputQueue.pop_front();
        DispatchPlatformEvent(m_eventCallback, &event);
    }
    // While the dialog-box mode is on, the game window's child windows are
    // redrawn here; SDL windows have no native children to redraw.
}

void TPlatformImpl::MainLoopHook() {
    // The application object's check joins here with it.
    if (TPlatformImpl* p = Get()) p->DrainEvents();
}

void TPlatformImpl::SetActive(bool on) {
    // The application object's check joins here with it.
    if (on == m_active) return;
    TPlatformEvent event;
    event.kind = kPlatformEventActivate;
    event.code = on ? 1 : 0;
    TFramework::Get().Display().GetMousePosition(event.x, event.y);
    TDisplay& display = TFramework::Get().Display();
    event.modifiers = (display.IsKeyDown(kVkShift) ? 1 : 0) | (display.IsKeyDown(kVkControl) ? 2 : 0);
    QueueEvent(event);
    m_active = on;
    // The sound mute (inactive or device lost) is updated here once the
    // sound manager exists.
}

void TPlatformImpl::SetDeviceLost(bool lost) {
    if (lost == m_deviceLost) return;
    m_deviceLost = lost;
    // The sound mute is updated here once the sound manager exists.
}

uint32_t TPlatformImpl::GetTimeImpl() const {
    // The portal bridge's paused time is subtracted here once it exists.
    return uint32_t(NowMs() - m_clockBaseMs);
}

}  // namespace TR50
