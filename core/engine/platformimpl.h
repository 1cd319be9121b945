// TPlatformImpl: the engine's side of the platform. It keeps the game's
// callbacks, the display-mode state, the input-event queue and the folders
// found at start-up, enforces the single instance, owns the engine clock,
// the cursor state, the clipboard and URL opening, and is the user context
// of the framework's device and frame callbacks (creation, reset, loss,
// destruction, frame move and render, message procedure). Its window
// procedure (windowproc.cpp) turns window messages into TPlatformEvent
// records for the game. One instance exists from start-up step 3 to the end
// of shutdown.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "core/base/apphost.h"
#include "core/base/dxerror.h"
#include "core/base/platformevent.h"
#include "core/base/random.h"
#include "core/base/settings.h"
#include "core/base/str.h"
#include "core/base/task.h"
#include "core/engine/userfolderlock.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace TR50 {

class TAssetManager;
class TStringTable;
class TTexture;
class TTextureData;
struct TGpuCapabilityAnswer;
class TWindowManager;

// The game's five callbacks.
using TGameInitFunc = bool (*)(const char* commandLine);
using TGameEventFunc = bool (*)(TPlatformEvent* event);
using TGameRenderFunc = void (*)();
using TGameUpdateFunc = void (*)(float seconds);
using TGameShutdownFunc = void (*)();

// Hands an event to the event callback. Without a callback: logs
// "No event function registered! ERROR! Abort!" and answers false. False
// too while the application object does not exist; otherwise the callback's
// answer.
bool DispatchPlatformEvent(TGameEventFunc callback, TPlatformEvent* event);

// The renderer's device cursor for the platform's cursor (its hardware
// cursor function): false when there is no renderer or the texture has no
// device pixels.
bool SetRendererCursor(TTexture* texture, int hotX, int hotY);

// Whether OpenUrlImpl opens this text: an http, https or mailto URL (scheme
// in any letter case) with something after the scheme and no control
// characters.
bool IsOpenableUrl(const str& url);

class TPlatformImpl : public TSettingReactionTarget, public TPlatformHost {
public:
    // Builds the platform object: seeds the standard generator, stores the
    // command line for the process, reads the screen size, creates the asset
    // manager, reads the folders and names from the settings, takes the
    // single-instance lock unless several instances are allowed, and makes
    // its clock the engine's time source. Null when another instance holds
    // the lock (the caller then ends with kExitAlreadyRunning). The settings
    // reactions reach it only once the application object holds it.
    // The lock is slot 0 of the game's user data folder's TUserFolderLock
    // (its "instance.lock", and the lock named after the folder in the
    // user's runtime folder: one copy per user folder, whatever path the
    // program was started from, as long as any of them can be had); without
    // a user data folder, the runtime folder's lock named after the
    // executable (GetInstanceBaseName). When no lock can be had at all the
    // platform is built all the same (IsWithoutInstanceLock).
    static std::unique_ptr<TPlatformImpl> CreatePlatform(void* instance, void* previousInstance,
                                                         const str& commandLine, int showCommand,
                                                         bool allowSeveralInstances);
    // The one platform object, null outside its lifetime.
    static TPlatformImpl* Get();
    // The command line the engine received, kept for the life of the process.
    static const str& GetCommandLine();

    // Single-instance names: the lower-cased executable path with every '/'
    // and ':' removed; the window class is that followed by "_WNDCLASS" (and
    // the lock without a user data folder that followed by "_MUTEX").
    static str GetInstanceBaseName(const str& executablePath);
    // The single-instance lock file in the user data folder.
    static constexpr const char* kInstanceLockName = TUserFolderLock::kLockName;
    // The name of this copy's log file in its user folder, claimed through
    // the single-instance lock: "logfile.txt" for the copy holding slot 0
    // (taken here when the start-up did not take it, as with --multiple),
    // else "logfile<n>.txt" for the first slot n-1 no running copy holds, so
    // that a copy beside another never removes or writes into its log.
    // Where no lock can be had at all, a name no other running copy has:
    // "logfile-<process id>.txt" (and IsWithoutInstanceLock). Empty when
    // every slot is held (no log).
    str ClaimLogFileName();
    // True once the single-instance lock or the log claim found no lock
    // place at all for the user folder: another copy could run unchecked.
    bool IsWithoutInstanceLock() const { return m_withoutInstanceLock; }
    // True while the single-instance lock is held only in this copy's
    // runtime folder (the user folder's instance.lock cannot be opened even
    // for reading): a copy started with another runtime folder would not
    // see this one.
    bool HoldsInstanceLockOnlyHere() const {
        return m_instanceLock && m_instanceLock->Holds() && !m_instanceLock->HoldsInUserFolder();
    }
    // The game's title: the setting "gamename", which also names its data
    // folders.
    static str GameTitleSetting();

    // Folder numbers of GetFolder.
    static constexpr int kFolderDesktop = 0;
    static constexpr int kFolderUserData = 26;
    static constexpr int kFolderCommonData = 35;
    // A folder by number: the per-user (26) or all-users (35) data folder
    // for subFolder, or the desktop (0; subFolder unused), each created and
    // ending with "/". Empty for another number or when the folder cannot
    // be found.
    static str GetFolder(int folder, const str& subFolder);

    ~TPlatformImpl() override;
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
    // The acceptance test over a device layer's answers.
    static bool IsDeviceAcceptable(const TGpuCapabilityAnswer& answer, uint32_t adapterFormat,
                                   uint32_t backBufferFormat, bool windowed);
    // The pixel store of a new surface texture.
    static std::unique_ptr<TTextureData> CreateTextureData();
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
    // Switches between full screen and a window, judged by the device's real
    // state (so "-kx=", which makes the platform report a window, cannot
    // leave the game stuck in full screen).
    bool SetFullScreenImpl(bool on);
    void SetDialogBoxModeImpl(bool on);
    // False with "-kx=" on the command line; otherwise whether the device is
    // full screen.
    bool IsFullScreenImpl() const;
    void GetScreenModeImpl(int* width, int* height, bool* fullScreen, bool* keepAspect, int* multiSample) const;
    // Whether a window with this client size fits the desktop of the first
    // adapter with its frame and caption.
    bool FitsDesktop(int width, int height) const;
    // Where the requested game area sits centred in the back buffer.
    void GetViewportOffset(int& x, int& y) const override;
    // The back-buffer size for a full-screen request with keep-aspect on a
    // desktop of desktopWidth x desktopHeight: the request widened or
    // heightened to the desktop's shape when the shapes differ by more than
    // 0.05, else unchanged.
    static void KeepAspectBackBuffer(int desktopWidth, int desktopHeight, int& width, int& height);
    // True once window creation failed.
    bool StartFailed() const { return m_startFailed; }

    // --- Input events ---
    // Builds an event (a position of kCurrentMousePosition becomes the
    // current one; modifiers -1 are read from the keyboard). queue: appended
    // to the input queue; otherwise dispatched at once, and a refusal by the
    // event callback posts the quit message with code 0.
    void PostMouseEvent(int kind, int code, int modifiers, int x, int y, bool queue);
    // Kind 7 (pressed) or 8 (released) with the engine key code of the
    // virtual key at the current mouse position, then as PostMouseEvent.
    void PostKeyEvent(uint32_t virtualKey, bool pressed, int modifiers, bool queue);
    // The engine key code of a virtual key (see the enum above).
    static int KeyCodeFromVirtualKey(uint32_t virtualKey);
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
    // The sound is muted exactly while the game is inactive or the device
    // is lost.
    bool IsSoundMuted() const { return !m_active || m_deviceLost; }

    // --- Clock ---
    // Milliseconds since the platform object was built, less the time a
    // hosting portal kept the game paused (wraps at 2^32). Safe from any
    // thread. The platform object makes it the engine's time source.
    static uint32_t GetTimeImpl();
    // The portal bridge's paused time in milliseconds (null: none).
    using TPausedTimeFunc = uint32_t (*)();
    static void SetPausedTimeSource(TPausedTimeFunc source);

    // --- Cursor ---
    // Shows or hides the device cursor when that differs from the stored state.
    void ShowCursorImpl(bool visible);
    bool IsCursorVisible() const { return m_cursorVisible; }
    // Makes the texture the cursor with its hot spot (null: the system
    // arrow). Both are kept and applied again after every device reset.
    void SetCursorImpl(std::shared_ptr<TTexture> texture, int hotX, int hotY);
    const std::shared_ptr<TTexture>& GetCursorTexture() const { return m_cursorTexture; }
    int GetCursorHotX() const { return m_cursorHotX; }
    int GetCursorHotY() const { return m_cursorHotY; }
    // How a texture becomes the hardware cursor; the renderer installs it
    // (it reads the texture's pixels into TDisplay::SetCursorImage). Without
    // one, or when it fails, the system arrow is used.
    using THardwareCursorFunc = bool (*)(TTexture* texture, int hotX, int hotY);
    static void SetHardwareCursorFunc(THardwareCursorFunc func);

    // --- Clipboard (UTF-8 both ways) ---
    // False when the clipboard cannot be used.
    bool SetClipboardText(const str& text);
    // Empty when the clipboard cannot be used or holds no text.
    str GetClipboardText() override;
    // The movie host's view of the cursor and the dialog-box mode.
    bool IsCursorShown() const override { return m_cursorVisible; }
    void ShowCursor(bool visible) override { ShowCursorImpl(visible); }
    void SetDialogBoxMode(bool on) override { SetDialogBoxModeImpl(on); }
    void ReleaseMouseCapture() override;
    void FocusGameWindow() override;

    // --- URLs ---
    // Opens an http, https or mailto URL with the desktop's opener
    // ("xdg-open"), or in hosted mode with the program named by "-host=" on
    // the command line, the URL passed as one argument (never through a
    // shell). Anything else is refused with a log line. False when refused
    // or when the program cannot be started.
    bool OpenUrlImpl(const str& url);

    // --- Setting reactions ---
    void SetViewportScale(float scale) override { m_viewportScale = scale; }
    float GetViewportScale() const override { return m_viewportScale; }
    str CollectDeviceSpecs() override;

    // --- Owned services ---
    // The platform's MT19937 generator; the application object reseeds it.
    TRandom& GetRandom() { return m_random; }
    // The platform task list, run every frame by the window manager. It owns
    // its tasks; the destructor deletes those still listed.
    TTaskList* GetTaskList() { return &m_taskList; }
    // The asset manager made at construction; null once DeleteAssetManager
    // ran. When another manager already existed at construction, that one is
    // used and never deleted here.
    TAssetManager* GetAssetManager() const;
    // The window manager made at construction; null once
    // DeleteWindowManager ran.
    TWindowManager* GetWindowManager() const { return m_windowManager; }
    // Deletes the window manager (its windows and queued messages with it).
    // A second call changes nothing.
    void DeleteWindowManager();
    // Deletes the asset manager this object made (the application object
    // does so during shutdown, before the platform object goes). A second
    // call changes nothing.
    void DeleteAssetManager();
    // The string table made at construction; null once DeleteStringTable
    // ran (the application object deletes it during shutdown).
    TStringTable* GetStringTable() const override { return m_stringTable.get(); }
    void DeleteStringTable();

    // --- State read by the start-up sequence ---
    bool IsHosted() const override { return m_hosted; }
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
    // The system's shared-library folder (where system components live).
    const str& GetSystemFolder() const { return m_systemFolder; }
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

    // Window-procedure parts (windowproc.cpp).
    void HandleCharacter(uint32_t unit, int64_t keyFlags);
    void HandleKey(const TWinMessage& message);
    void HandleMouseButton(const TWinMessage& message);
    void ToggleFullScreenFromKeyboard();
    // Whether the device really is full screen, whatever "-kx=" reports.
    bool IsDeviceFullScreen() const;
    int HeldModifiers(int64_t keyFlags) const;
    void Dispatch(TPlatformEvent& event, bool queue);
    void ApplyCursor();
    // Pauses (or resumes) the background loader while the device changes.
    void PauseLoader(bool paused);

    int m_showCommand = 0;
    bool m_hosted = false;
    bool m_testMode = false;
    float m_viewportScale = 1.0f;
    bool m_cursorVisible = true;
    std::shared_ptr<TTexture> m_cursorTexture;
    int m_cursorHotX = 0, m_cursorHotY = 0;
    bool m_active = true;
    bool m_deviceLost = false;
    str m_assetFolder;
    str m_programFolder;
    str m_executablePath;
    str m_userFolder, m_commonFolder, m_desktopFolder;
    str m_systemFolder;
    str m_startupFolder;
    bool m_hoverTracking = false, m_leaveTracking = false;
    TWindowManager* m_windowManager = nullptr;
    TAssetManager* m_assetManager = nullptr;
    bool m_ownsAssetManager = false;
    std::unique_ptr<TStringTable> m_stringTable;
    TRandom m_random;
    bool m_keepDesktopAspect = false;
    int m_requestedWidth = 0, m_requestedHeight = 0;
    int m_backBufferWidth = 0, m_backBufferHeight = 0;
    TTaskList m_taskList;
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
    std::unique_ptr<TUserFolderLock> m_instanceLock;
    bool m_withoutInstanceLock = false;
    int m_screenWidth = 0, m_screenHeight = 0;

    str m_windowClassName;
    bool m_startFailed = false;
    // A Shift+Insert press went out as Paste; its release goes out too.
    bool m_pastePressed = false;
    uint32_t m_highSurrogate = 0;   // a high surrogate waiting for its low half
};

}  // namespace TR50
