// TPlatformImpl: the engine's side of the platform. It keeps the game's
// callbacks, the display-mode state, the input-event queue and the folders
// found at start-up, enforces the single instance, and is the user context
// of the framework's device and frame callbacks (creation, reset, loss,
// destruction, frame move and render, message procedure). One instance
// exists from start-up step 3 to the end of shutdown.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "core/base/str.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace TR50 {

// One input event handed to the game's event callback.
struct TPlatformEvent {
    int kind = 0;       // kPlatformEvent* below
    int code = 0;       // button code, engine key code, code point or state
    int x = 0, y = 0;   // mouse position in client pixels
    int modifiers = 0;  // bit 0 Shift, 1 Control, 2 Alt, 3 extended key
    std::shared_ptr<void> payload;  // empty for every event the platform makes
};

enum : int {
    kPlatformEventClose = 0,
    kPlatformEventLeftDown = 1,
    kPlatformEventOtherButton = 2,
    kPlatformEventLeftUp = 3,
    kPlatformEventMove = 4,
    kPlatformEventLeave = 5,
    kPlatformEventHover = 6,
    kPlatformEventKeyDown = 7,
    kPlatformEventKeyUp = 8,
    kPlatformEventChar = 9,
    kPlatformEventActivate = 12,
    kPlatformEventFullScreen = 13,
};

// The game's five callbacks.
using TGameInitFunc = bool (*)(const char* commandLine);
using TGameEventFunc = bool (*)(TPlatformEvent* event);
using TGameRenderFunc = void (*)();
using TGameUpdateFunc = void (*)(float seconds);
using TGameShutdownFunc = void (*)();

// Hands an event to the event callback. Without a callback: logs
// "No event function registered! ERROR! Abort!" and answers false.
bool DispatchPlatformEvent(TGameEventFunc callback, TPlatformEvent* event);

class TPlatformImpl {
public:
    // Builds the platform object: seeds the standard generator, stores the
    // command line for the process, reads the screen size and the folders
    // and names from the settings, and takes the single-instance lock unless
    // several instances are allowed. Null when another instance holds the
    // lock (the caller then ends with 0).
    static std::unique_ptr<TPlatformImpl> CreatePlatform(void* instance, void* previousInstance,
                                                         const str& commandLine, int showCommand,
                                                         bool allowSeveralInstances);
    // The one platform object, null outside its lifetime.
    static TPlatformImpl* Get();
    // The command line the engine received, kept for the life of the process.
    static const str& GetCommandLine();

    // Single-instance names: the lower-cased executable path with every '/'
    // and ':' removed; the lock is that followed by "_MUTEX", the window
    // class that followed by "_WNDCLASS".
    static str GetInstanceBaseName(const str& executablePath);

    ~TPlatformImpl();
    TPlatformImpl(const TPlatformImpl&) = delete;
    TPlatformImpl& operator=(const TPlatformImpl&) = delete;

    void SetGameCallbacks(TGameEventFunc event, TGameRenderFunc render, TGameUpdateFunc update,
                          TGameShutdownFunc shutdown);
    TGameEventFunc GetEventCallback() const { return m_eventCallback; }
    TGameShutdownFunc GetShutdownCallback() const { return m_shutdownCallback; }

    // Registers the nine framework callbacks and the engine's hooks.
    void RegisterFrameworkCallbacks();

    // --- Framework callbacks ---
    static bool IsDeviceAcceptable(const TDeviceSettings& settings);
    static bool ModifyDeviceSettings(TDeviceSettings& settings);
    long OnDeviceCreated(const TDeviceSettings& settings);
    long OnDeviceReset(const TDeviceSettings& settings);
    void OnDeviceLost();
    void OnDeviceDestroyed();
    void OnFrameMove(double time, float elapsed);
    void OnFrameRender(double time, float elapsed);
    intptr_t WindowProc(const TWinMessage& message, bool* handled);

    // --- Display mode ---
    // Creates the window and the device at the requested mode (see the
    // display-mode sequence in the .cpp). A window that cannot be created
    // posts the quit message with -1 and marks the start as failed.
    void SetDisplayModeImpl(int width, int height, bool fullScreen, bool keepAspect, int multiSample);
    bool SetFullScreenImpl(bool on);
    void SetDialogBoxModeImpl(bool on);
    bool IsFullScreenImpl() const;
    void GetScreenModeImpl(int* width, int* height, bool* fullScreen, bool* keepAspect, int* multiSample) const;
    // Whether a window with this client size fits the desktop of the first
    // adapter with its frame and caption.
    bool FitsDesktop(int width, int height) const;
    // Where the requested game area sits centred in the back buffer.
    void GetViewportOffset(int& x, int& y) const;
    // The back-buffer size for a full-screen request with keep-aspect on a
    // desktop of desktopWidth x desktopHeight: the request widened or
    // heightened to the desktop's shape when the shapes differ by more than
    // 0.05, else unchanged.
    static void KeepAspectBackBuffer(int desktopWidth, int desktopHeight, int& width, int& height);
    // True once window creation failed.
    bool StartFailed() const { return m_startFailed; }

    // --- Input events ---
    // Queues an event for the next drain.
    void QueueEvent(const TPlatformEvent& event);
    // Dispatches every queued event, oldest first (answers are ignored).
    void DrainEvents();
    // The framework's main-loop hook: drains the queue of the platform object.
    static void MainLoopHook();
    size_t GetQueuedEventCount() const { return m_inputQueue.size(); }

    void SetActive(bool on);
    bool IsActive() const { return m_active; }
    void SetDeviceLost(bool lost);
    bool IsDeviceLost() const { return m_deviceLost; }
    // Milliseconds since the platform object was built (wraps at 2^32).
    uint32_t GetTimeImpl() const;

    // --- State read by the start-up sequence ---
    bool IsHosted() const { return m_hosted; }
    void SetHosted(bool hosted) { m_hosted = hosted; }
    bool IsTestMode() const { return m_testMode; }
    void SetTestMode(bool on) { m_testMode = on; }
    uint64_t GetHostWindow() const { return m_hostWindow; }
    void SetHostWindow(uint64_t window) { m_hostWindow = window; }
    const str& GetGameTitle() const { return m_gameTitle; }
    const str& GetInternalName() const { return m_internalName; }
    const str& GetVersion() const { return m_version; }
    const str& GetProgramFolder() const { return m_programFolder; }
    const str& GetExecutablePath() const { return m_executablePath; }
    const str& GetStartupFolder() const { return m_startupFolder; }
    const str& GetAssetFolder() const { return m_assetFolder; }
    const str& GetUserFolder() const { return m_userFolder; }
    const str& GetCommonFolder() const { return m_commonFolder; }
    const str& GetDesktopFolder() const { return m_desktopFolder; }
    void SetDataFolders(const str& user, const str& common, const str& desktop);
    const str& GetWindowClassName() const { return m_windowClassName; }
    int GetScreenWidth() const { return m_screenWidth; }
    int GetScreenHeight() const { return m_screenHeight; }
    int GetBackBufferWidth() const { return m_backBufferWidth; }
    int GetBackBufferHeight() const { return m_backBufferHeight; }

private:
    TPlatformImpl() = default;

    int m_showCommand = 0;
    bool m_hosted = false;
    bool m_testMode = false;
    float m_viewportScale = 1.0f;
    bool m_cursorVisible = true;
    // Cursor texture and hot spot join with the cursor services.
    bool m_active = true;
    bool m_deviceLost = false;
    str m_assetFolder;
    str m_programFolder;
    str m_executablePath;
    str m_userFolder, m_commonFolder, m_desktopFolder;
    str m_startupFolder;
    uint64_t m_clockBaseMs = 0;
    bool m_hoverTracking = false, m_leaveTracking = false;
    // The window manager, asset manager, string table, random generator and
    // platform task list join here with their subsystems.
    bool m_keepDesktopAspect = false;
    int m_requestedWidth = 0, m_requestedHeight = 0;
    int m_backBufferWidth = 0, m_backBufferHeight = 0;
    TGameRenderFunc m_renderCallback = nullptr;
    TGameUpdateFunc m_updateCallback = nullptr;
    TGameEventFunc m_eventCallback = nullptr;
    TGameShutdownFunc m_shutdownCallback = nullptr;
    void* m_instance = nullptr;
    uint64_t m_hostWindow = 0;
    std::deque<TPlatformEvent> m_inputQueue;
    str m_gameTitle;
    str m_version;
    str m_internalName;
    TInstanceLock m_instanceMutex;
    int m_screenWidth = 0, m_screenHeight = 0;

    str m_windowClassName;
    bool m_startFailed = false;
};

}  // namespace TR50
