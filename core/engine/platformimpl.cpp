// The platform object: start values, single instance, display mode, device
// and frame callbacks, the input-event queue, clock, cursor, clipboard and
// URL opening (see platformimpl.h). The window procedure is in
// windowproc.cpp.
#include "core/engine/platformimpl.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "core/anim/animatedtextureimpl.h"
#include "core/anim/assetloader.h"
#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/engine/application.h"
#include "core/engine/enginemain.h"
#include "core/base/commandline.h"
#include "core/file/folders.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/data/stringtable.h"
#include "core/base/strformat.h"
#include "core/engine/systemreport.h"
#include "core/base/timesource.h"
#include "core/window/glyphraster.h"
#include "core/window/screen.h"
#include "core/window/windowmanager.h"
#include "core/sound/soundmanager.h"
#include "core/sound/soundmanagerdata.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "core/render/surfacetexture.h"
#include "core/render/texturedata.h"
#include "platform/dxerr.h"
#include "platform/framework.h"
#include "platform/gpucaps.h"
#include "platform/gpudevice.h"
#include "platform/urlopener.h"

namespace TR50 {

namespace {

std::atomic<TPlatformImpl*> s_platform{nullptr};

// The clock base and the portal's paused-time reader live outside the object
// so that any thread may read the clock without touching the object itself.
std::atomic<uint64_t> s_clockBaseMs{0};
std::atomic<TPlatformImpl::TPausedTimeFunc> s_pausedTime{nullptr};
std::atomic<TPlatformImpl::THardwareCursorFunc> s_hardwareCursor{nullptr};

// The time source that was in place before the platform object installed its own.
TTimeSourceFunc s_previousTimeSource = nullptr;

int32_t PlatformTimeSource() { return int32_t(TPlatformImpl::GetTimeImpl()); }

// The longest "-host=" program name taken from the command line.
constexpr size_t kMaxHostProgramLength = 259;

str& CommandLineStore() {
    static str line;
    return line;
}

// The framework's clock: the monotonic system clock in a real run, a
// hand-driven one under test, so the game's time moves with the frames the
// test steps rather than with how fast the machine runs them.
uint64_t NowMs() {
    const double seconds = TFramework::Get().Clock().Seconds();
    return seconds > 0.0 ? uint64_t(seconds * 1000.0) : 0;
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
    if (!TPlatform::Get() || !GetWindowManager()) return false;
    return callback(event);
}

bool IsOpenableUrl(const str& url) {
    std::string text = url.c_str();
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    std::string lower;
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    for (const char* scheme : {"http://", "https://", "mailto:"}) {
        size_t n = std::char_traits<char>::length(scheme);
        if (lower.size() > n && lower.compare(0, n, scheme) == 0) return true;
    }
    return false;
}

// --- Construction ---

std::unique_ptr<TPlatformImpl> TPlatformImpl::CreatePlatform(void* instance, void* /*previousInstance*/,
                                                             const str& commandLine, int showCommand,
                                                             bool allowSeveralInstances) {
    std::srand(unsigned((uint32_t(NowMs()) * 8627u) % 104729u));

    std::unique_ptr<TPlatformImpl> p(new TPlatformImpl());
    p->m_instance = instance;
    p->m_showCommand = showCommand;
    CommandLineStore() = commandLine;
    p->m_screenWidth = p->m_screenHeight = 0;
    TFramework::Get().Display().GetDesktopSize(0, p->m_screenWidth, p->m_screenHeight);

    // The window manager, the asset manager and the string table.
    p->m_windowManager = new TWindowManager();
    if (TAssetManager* existing = TAssetManager::Instance()) {
        p->m_assetManager = existing;
    } else {
        p->m_assetManager = new TAssetManager();
        p->m_ownsAssetManager = true;
    }
    // Images load as textures from the start.
    RegisterSurfaceTextureKinds();
    // Animated textures read their descriptions and timelines, and the
    // window script's "_Load" groups are asset loaders.
    InstallAnimatedTextures();
    InstallAssetLoaderGroups();
    p->m_stringTable = std::make_unique<TStringTable>();

    p->m_systemFolder = "/usr/lib/";
    p->m_programFolder = TSettings::Get("programdir");
    p->m_executablePath = TSettings::Get("exepath");
    p->m_startupFolder = TSettings::Get("startupdir");

    str base = GetInstanceBaseName(p->m_executablePath);
    p->m_windowClassName = base + "_WNDCLASS";
    if (!allowSeveralInstances) {
        // One copy per user data folder, wherever it was started from.
        const std::string userFolder = GetDataFolder(false, GameTitleSetting()).c_str();
        p->m_instanceLock = std::make_unique<TUserFolderLock>(userFolder, (base + "_MUTEX").c_str());
        switch (p->m_instanceLock->Acquire(0)) {
        // Another copy holds the lock: this one ends (the caller exits with
        // kExitAlreadyRunning).
        case TUserFolderLock::Result::HeldElsewhere: return nullptr;
        case TUserFolderLock::Result::NoLock: p->m_withoutInstanceLock = true; break;
        case TUserFolderLock::Result::Acquired: break;
        }
    }

    p->m_assetFolder = p->m_programFolder + "assets/";
    s_clockBaseMs.store(NowMs());
    p->m_userFolder = p->m_commonFolder = p->m_desktopFolder = p->m_programFolder;
    p->m_version = TILLORY_VERSION;
    p->m_internalName = TSettings::Get("internalname", "TrellocGame");
    p->m_gameTitle = GameTitleSetting();
    s_platform = p.get();
    TPlatformHost::Set(p.get());
    // Every engine clock without a clock of its own now reads this one.
    // (The settings reactions reach this object once the application object
    // owns it: the application object attaches it.)
    s_previousTimeSource = SetEngineTimeSource(&PlatformTimeSource);
    return p;
}

str TPlatformImpl::GameTitleSetting() { return TSettings::Get("gamename", "Trelloc Application"); }

TPlatformImpl::~TPlatformImpl() {
    if (s_platform.load() == this) {
        s_platform = nullptr;
        TPlatformHost::Set(nullptr);
        TTimeSourceFunc previous = s_previousTimeSource;
        SetEngineTimeSource(previous == &MonotonicEngineTime ? nullptr : previous);
        s_previousTimeSource = nullptr;
    }
    m_cursorTexture.reset();
    DeleteWindowManager();
    m_taskList.DeleteAll();
    // The asset manager made here, unless the application object deleted it.
    DeleteAssetManager();
    m_instanceLock.reset();
    // The game window goes with the framework's shutdown.
}

TPlatformImpl* TPlatformImpl::Get() { return s_platform; }

void TPlatformImpl::DeleteStringTable() { m_stringTable.reset(); }

const str& TPlatformImpl::GetCommandLine() { return CommandLineStore(); }

str TPlatformImpl::GetFolder(int folder, const str& subFolder) {
    switch (folder) {
    case kFolderUserData: return TR50::GetDataFolder(false, subFolder);
    case kFolderCommonData: return TR50::GetDataFolder(true, subFolder);
    case kFolderDesktop: return TR50::GetDesktopFolder();
    default: return str();
    }
}

str TPlatformImpl::GetInstanceBaseName(const str& executablePath) {
    std::string in = executablePath.c_str(), out;
    for (char c : in) {
        if (c == '/' || c == '\\' || c == ':') continue;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return str(out.c_str());
}

str TPlatformImpl::ClaimLogFileName() {
    // At most this many copies log side by side in one folder.
    constexpr int kLogSlots = 64;
    const std::string folder = m_userFolder.c_str();
    // No folder: no log is written at all.
    if (folder.empty()) return str("logfile.txt");
    if (!m_instanceLock) {
        // Several copies may run (--multiple): the first slot no copy holds.
        m_instanceLock = std::make_unique<TUserFolderLock>(folder);
        if (m_instanceLock->AcquireFreeSlot(kLogSlots) == TUserFolderLock::Result::HeldElsewhere) return str();
    }
    if (!m_instanceLock->Holds()) {
        // Nothing tells the copies apart: a name that no running copy has,
        // so that no other copy's log is ever removed or written into.
        m_withoutInstanceLock = true;
        return StrFormat("logfile-%d.txt", GetProcessId());
    }
    const int slot = m_instanceLock->GetSlot();
    return slot == 0 ? str("logfile.txt") : StrFormat("logfile%d.txt", slot + 1);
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
    cb.isDeviceAcceptable = [](const TDeviceSettings& s) { return TPlatformImpl::IsDeviceAcceptable(s); };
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

std::unique_ptr<TTextureData> TPlatformImpl::CreateTextureData() { return TR50::CreateTextureData(); }

// --- Device and frame callbacks ---

namespace {

TDeviceCapsRecord ToCapsRecord(const TGpuCaps& c) {
    TDeviceCapsRecord r;
    r.alphaCmpCaps = c.alphaCmpCaps;
    r.pixelShaderVersion = c.pixelShaderVersion;
    r.vertexShaderVersion = c.vertexShaderVersion;
    r.maxTextureWidth = c.maxTextureWidth;
    r.maxTextureHeight = c.maxTextureHeight;
    r.maxSimultaneousTextures = c.maxSimultaneousTextures;
    r.maxPrimitiveCount = c.maxPrimitiveCount;
    r.stretchRectFilterCaps = c.stretchRectFilterCaps;
    r.textureAddressCaps = c.textureAddressCaps;
    r.primitiveMiscCaps = c.primitiveMiscCaps;
    r.rasterCaps = c.rasterCaps;
    r.devCaps = c.devCaps;
    r.fvfCaps = c.fvfCaps;
    r.caps2 = c.caps2;
    return r;
}

}  // namespace

bool TPlatformImpl::IsDeviceAcceptable(const TDeviceSettings& settings) {
    TGpuCapabilityAnswer answer;
    if (!QueryGpuCapabilities(answer)) return false;
    return IsDeviceAcceptable(answer, settings.adapterFormat, settings.backBufferFormat, settings.windowed);
}

bool TPlatformImpl::IsDeviceAcceptable(const TGpuCapabilityAnswer& answer, uint32_t adapterFormat,
                                       uint32_t backBufferFormat, bool windowed) {
    auto check = answer.checkFormat;
    return CheckDeviceAcceptable(
        ToCapsRecord(answer.caps), adapterFormat, backBufferFormat, windowed,
        [check](uint32_t usage, uint32_t type, uint32_t format) {
            return check && check(usage, type, format) == kResultOk;
        },
        [check] { return check && SelectTextureFormats(check); });
}

bool TPlatformImpl::ModifyDeviceSettings(TDeviceSettings& settings) {
    settings.behaviorFlags |= kCreateMultithreaded;
    if (settings.multiSampleType == 0) settings.flags |= kPresentFlagLockableBackBuffer;
    return true;
}

long TPlatformImpl::OnDeviceCreated(const TDeviceSettings& /*settings*/) {
    SelectTextureFormats(GetCurrentGpuDevice());
    // The system report names the GL driver the device runs on. A report
    // asked for on the command line was written before any device existed:
    // it is written again now, with its display part.
    TGpuCapabilityAnswer answer;
    if (QueryGpuCapabilities(answer) && !answer.renderer.empty()) {
        SetSystemReportGraphics(str(answer.vendor.c_str()), str(answer.renderer.c_str()), str(answer.version.c_str()));
        const str reportFolder = TSettings::Get("collectspecs", "");
        if (!reportFolder.IsEmpty()) WriteSystemReport(reportFolder);
    }
    if (TRenderer* renderer = TRenderer::Get()) renderer->Impl().OnDeviceEvent(2);
    return 0;
}

long TPlatformImpl::OnDeviceReset(const TDeviceSettings& /*settings*/) {
    // 1. The background loader is paused (it takes its own lock for that,
    //    which is released before any renderer lock is taken).
    PauseLoader(true);
    // 2. The renderer hears "reset begins", and 3. its lock is held from
    //    here to the end.
    TRenderer* renderer = TRenderer::Get();
    if (renderer) renderer->Impl().OnDeviceEvent(1);
    std::unique_ptr<TMutexLock> rendererLock;
    if (renderer) rendererLock = std::make_unique<TMutexLock>(renderer->GetLock());
    // 4.
    SetActive(true);
    // 5.
    SelectTextureFormats(GetCurrentGpuDevice());
    // 6.
    if (TAssetManager* assets = GetAssetManager()) assets->RestoreResources();
    // 7.
    if (TPlatform* app = TPlatform::Get()) app->GetResetTaskList()->RunTasks(0);
    // 8. The renderer hears "reset done"; the loader runs again.
    if (renderer) renderer->Impl().OnDeviceEvent(0);
    PauseLoader(false);
    // 9. The draw cache follows the device's limits; the rasteriser
    //    calibrates its line offsets again.
    if (renderer) renderer->SetOption("initcache", "1");
    if (TCvMiniVecDraw* raster = TCvMiniVecDraw::GetExisting()) raster->Calibrate();
    // 10.
    ApplyCursor();
    return 0;
}

void TPlatformImpl::OnDeviceLost() {
    SetDeviceLost(false);
    if (TRenderer* renderer = TRenderer::Get()) renderer->Impl().OnDeviceEvent(4);
    if (TAssetManager* assets = GetAssetManager()) assets->ReleaseResources();
}

void TPlatformImpl::OnDeviceDestroyed() {
    if (TRenderer* renderer = TRenderer::Get()) renderer->Impl().OnDeviceEvent(3);
    if (TAssetManager* assets = GetAssetManager()) assets->ReleaseResources();
}

void TPlatformImpl::PauseLoader(bool paused) {
    if (TLoader* loader = GetLoader()) loader->SetPaused(paused);
}

void TPlatformImpl::OnFrameMove(double /*time*/, float elapsed) {
    DrainEvents();
    // Before the game's frame, so that the store's try on the same beat
    // finds a user folder made now.
    RetryUserFolderIfDue(GetEngineTime());
    if (m_updateCallback) m_updateCallback(elapsed);
    if (TSoundManager* sound = GetSoundManager()) sound->DispatchTick();
}

void TPlatformImpl::OnFrameRender(double /*time*/, float /*elapsed*/) {
    // The whole target is cleared to black first, also the bars that
    // full screen with keep-aspect leaves around the game area.
    if (TRenderer* renderer = TRenderer::Get()) renderer->Impl().ClearTarget(0xFF000000u);
    else if (!TFramework::Get().Display().Clear(0xFF000000u))
        DebugOut(FormatDxError(kResultFail, "platformimpl", __LINE__));
    if (m_renderCallback) m_renderCallback();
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
    // 1. The device reset that follows resumes it.
    PauseLoader(true);
    // 2. The first display mode makes the root screen at the requested
    //    size; later ones leave its size alone.
    if (m_windowManager && !m_windowManager->GetRootWindow()) {
        auto* screen = new TScreen();
        m_windowManager->SetRootWindow(screen);
        screen->SetSize(width, height);
    }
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
        // Made at the size it is about to get, so the desktop places the
        // whole window rather than one of the default size.
        desc.clientWidth = m_backBufferWidth;
        desc.clientHeight = m_backBufferHeight;
        if (!fw.CreateWindow(desc)) {
            PauseLoader(false);
            m_startFailed = true;
            fw.PostQuit(-1);
            DebugOut("Could not create the game window.");
            return;
        }
        if (TSoundDevice* sound = GetDirectSound()) {
            uint32_t result = sound->SetCooperativeLevel(fw.GetWindowHandle(), kSoundCoopPriority);
            if (result != kResultOk) {
                PauseLoader(false);
                DebugOut(FormatDxError(result, "platformimpl", __LINE__));
                return;
            }
        }
    }
    // 8.
    TRenderer* renderer = TRenderer::Get();
    if (renderer) renderer->Impl().SetScreenSize(width, height);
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
    // 11.
    if (renderer) {
        renderer->Impl().ResetDeviceStateCaches();
        renderer->Impl().SetScreenSize(width, height);
    }
    // 12. The back buffer as the device has it. The window itself may have
    //     another size (a full-screen window covers the display, a window
    //     may be resized from outside): the display shows the back buffer
    //     fitted into it and maps the pointer back, so the game area's
    //     place in the back buffer is all the engine needs.
    if (fw.HasDevice()) {
        const TDeviceSettings& made = fw.GetDeviceSettings();
        if (made.backBufferWidth > 0 && made.backBufferHeight > 0) {
            m_backBufferWidth = int(made.backBufferWidth);
            m_backBufferHeight = int(made.backBufferHeight);
        }
    }
    // 13.
    fw.SetTimer(0, 250);
    // The reset above resumed the loader; a device that could not be made
    // at all had no reset, so make sure the loader does not stay paused.
    PauseLoader(false);
}

bool TPlatformImpl::SetFullScreenImpl(bool on) {
    if (IsDeviceFullScreen() == on) return true;
    if (!on) {
        if (!FitsDesktop(m_requestedWidth, m_requestedHeight)) return false;
        m_backBufferWidth = m_requestedWidth;
        m_backBufferHeight = m_requestedHeight;
    }
    // The application object's display-mode step joins here; the platform
    // part is all there is until then.
    SetDisplayModeImpl(m_requestedWidth, m_requestedHeight, on, m_keepDesktopAspect, 0);
    // A full screen the system did not give leaves the game in a window:
    // that is a refusal.
    return IsDeviceFullScreen() == on;
}

void TPlatformImpl::SetDialogBoxModeImpl(bool on) {
    // With OpenGL there is no device dialog-box mode to set: the framework
    // only records it (the main loop redraws child windows while it is on).
    TFramework::Get().SetDialogBoxMode(on);
}

bool TPlatformImpl::IsFullScreenImpl() const {
    if (GetCommandLine().Find("-kx=") >= 0) return false;
    return IsDeviceFullScreen();
}

bool TPlatformImpl::IsDeviceFullScreen() const {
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
    TPlatform* app = TPlatform::Get();
    if (!app) return;
    if (TPlatformImpl* p = app->GetPlatformImpl()) p->DrainEvents();
}

void TPlatformImpl::SetActive(bool on) {
    if (!TPlatform::Get() || on == m_active) return;
    PostMouseEvent(kPlatformEventActivate, on ? 1 : 0, -1, kCurrentMousePosition, kCurrentMousePosition, true);
    m_active = on;
    if (TSoundManager* sound = GetSoundManager()) sound->SetPaused(IsSoundMuted());
}

void TPlatformImpl::SetDeviceLost(bool lost) {
    if (lost == m_deviceLost) return;
    m_deviceLost = lost;
    if (TSoundManager* sound = GetSoundManager()) sound->SetPaused(IsSoundMuted());
}

// --- Clock ---

uint32_t TPlatformImpl::GetTimeImpl() {
    uint32_t paused = 0;
    if (TPausedTimeFunc source = s_pausedTime.load()) paused = source();
    return uint32_t(NowMs() - s_clockBaseMs.load()) - paused;
}

void TPlatformImpl::SetPausedTimeSource(TPausedTimeFunc source) { s_pausedTime.store(source); }

// --- Cursor ---

void TPlatformImpl::ShowCursorImpl(bool visible) {
    if (visible == m_cursorVisible) return;
    m_cursorVisible = visible;
    TFramework::Get().Display().ShowCursor(visible);
}

void TPlatformImpl::ReleaseMouseCapture() { TFramework::Get().Display().CaptureMouse(false); }

void TPlatformImpl::FocusGameWindow() { TFramework::Get().Display().TakeFocus(); }

void TPlatformImpl::SetHardwareCursorFunc(THardwareCursorFunc func) { s_hardwareCursor.store(func); }

void TPlatformImpl::SetCursorImpl(std::shared_ptr<TTexture> texture, int hotX, int hotY) {
    m_cursorTexture = std::move(texture);
    m_cursorHotX = hotX;
    m_cursorHotY = hotY;
    ApplyCursor();
}

bool SetRendererCursor(TTexture* texture, int hotX, int hotY) {
    TRenderer* renderer = TRenderer::Get();
    if (!renderer || !texture) return false;
    auto shared = std::static_pointer_cast<TTexture>(texture->shared_from_this());
    if (!shared->IsLoaded()) shared->LoadNow();
    if (!shared->GetDeviceTexture()) return false;
    renderer->Impl().SetCursor(shared, hotX, hotY);
    return true;
}

// The stored cursor made the device's: the texture through the renderer's
// hardware-cursor function, else the system arrow; then the stored visibility.
void TPlatformImpl::ApplyCursor() {
    TDisplay& display = TFramework::Get().Display();
    display.ShowCursor(false);
    bool done = false;
    if (m_cursorTexture) {
        if (THardwareCursorFunc func = s_hardwareCursor.load())
            done = func(m_cursorTexture.get(), m_cursorHotX, m_cursorHotY);
    }
    if (!done) display.SetSystemCursor();
    display.ShowCursor(m_cursorVisible);
}

// --- Clipboard ---

bool TPlatformImpl::SetClipboardText(const str& text) {
    return TFramework::Get().Display().SetClipboardText(text.c_str());
}

str TPlatformImpl::GetClipboardText() {
    std::string text;
    if (!TFramework::Get().Display().GetClipboardText(text)) return str();
    return str(text.c_str());
}

// --- URLs ---

bool TPlatformImpl::OpenUrlImpl(const str& url) {
    if (!IsOpenableUrl(url)) {
        // The refused text is logged without its control characters.
        std::string shown = url.c_str();
        for (char& c : shown)
            if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
        DebugOut(StrFormat("OpenUrl refused \"%s\": only http, https and mailto addresses are opened",
                           shown.c_str()));
        return false;
    }
    std::string program = kDesktopUrlOpener;
    if (m_hosted) {
        str word;
        if (GetSwitchWord(GetCommandLine(), "-host=", word) && !word.IsEmpty()) {
            program = word.c_str();
            if (program.size() > kMaxHostProgramLength) program.resize(kMaxHostProgramLength);
        }
    }
    std::string error;
    if (!StartDetachedProgram(program, {url.c_str()}, &error)) {
        DebugOut(StrFormat("OpenUrl could not start %s: %s", program.c_str(), error.c_str()));
        return false;
    }
    return true;
}

// --- Setting reactions and owned services ---

str TPlatformImpl::CollectDeviceSpecs() {
    // The device layer answers in place of the Direct3D library; without
    // any GL context the report says so the way the metrics reader expects.
    TGpuCapabilityAnswer answer;
    if (!QueryGpuCapabilities(answer)) return BuildDeviceSpecsXml(nullptr);
    TDeviceCapsRecord record = ToCapsRecord(answer.caps);
    return BuildDeviceSpecsXml(&record);
}

TAssetManager* TPlatformImpl::GetAssetManager() const {
    // A manager deleted behind this object's back is not handed out.
    return m_assetManager && TAssetManager::Instance() == m_assetManager ? m_assetManager : nullptr;
}

void TPlatformImpl::DeleteWindowManager() {
    delete m_windowManager;
    m_windowManager = nullptr;
}

void TPlatformImpl::DeleteAssetManager() {
    if (m_ownsAssetManager && m_assetManager && TAssetManager::Instance() == m_assetManager) delete m_assetManager;
    m_assetManager = nullptr;
    m_ownsAssetManager = false;
}

}  // namespace TR50
