// The engine's start-up sequence, main loop call and shutdown order (see
// enginemain.h). Services that other subsystems provide join the sequence at
// the places marked below, in the order shown.
#include "core/engine/enginemain.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/engine/application.h"
#include "core/base/commandline.h"
#include "core/file/folders.h"
#include "core/file/path.h"
#include "core/engine/gamemodule.h"
#include "core/engine/portalhost.h"
#include "core/services/portalbridge.h"
#include "core/script/gamestate.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/base/timesource.h"
#include "core/data/prefsdb.h"
#include "core/data/stringcipher.h"
#include "core/data/stringtable.h"
#include "core/base/thread.h"
#include "core/window/windowmanager.h"
#include "core/sound/soundmanager.h"
#include "core/render/renderer.h"
#include "platform/framework.h"
#include "platform/library.h"
#include "platform/process.h"

namespace TR50 {

namespace {

// Drops one trailing '/' (the folder functions end folders with one).
str WithoutTrailingSlash(const str& folder) {
    std::string f = folder.c_str();
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    return str(f.c_str());
}

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// A start whose user folder could not be made tries it again on the
// store's beat, by the engine time, until it can be made.
struct UserFolderRetry {
    bool pending = false;
    str subFolder;
    bool tried = false;
    uint32_t lastMs = 0;
};
UserFolderRetry& FolderRetry() {
    static UserFolderRetry retry;
    return retry;
}

// Loaded only from the program's own folder, and kept for the life of the
// process: the hook may hand back text that lives in the library.
TLibrary& Harness() {
    static TLibrary harness;
    return harness;
}

}  // namespace

void InitProgramFolders() {
    std::string exe = GetExecutablePath();
    std::string folder = exe.substr(0, exe.rfind('/') + 1);
    TSettings::Set("exepath", exe.c_str());
    TSettings::Set("programdir", folder.c_str());
    TSettings::Set("startupdir", CurrentDirectory().c_str());
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        DebugOut(StrFormat("Cannot enter the program folder %s", folder.c_str()));
}

void EnginePreInit() {
    // Before the first text comparison and before the cheat gate first runs.
    InstallDllCollation();
    TSettings::SetCheatGateCipher(&CheatGateCipher);
    RegisterThread();
    InitProgramFolders();
    LoadSettingsFile(kSettingsFilePath);
}

void UnloadTestHarness() { Harness().Close(); }

void LoadTestHarness(std::string& commandLine) {
    TLibrary& harness = Harness();
    if (!harness.IsOpen()) {
        std::string folder = TSettings::Get("programdir").c_str();
        if (folder.empty()) {
            std::string exe = GetExecutablePath();
            folder = exe.substr(0, exe.rfind('/') + 1);
        }
        if (folder.empty() || !harness.Open(folder + "cvHarness.dll")) return;
    }
    using TestHookFunc = void (*)(char** commandLine);
    auto hook = reinterpret_cast<TestHookFunc>(harness.Symbol("TestHook"));
    if (!hook) {
        harness.Close();
        return;
    }
    std::vector<char> copy(commandLine.begin(), commandLine.end());
    copy.push_back('\0');
    char* line = copy.data();
    hook(&line);
    commandLine = line ? line : "";
}

void InitDataFolders(const str& subFolder) {
    FolderRetry() = UserFolderRetry();
    TPlatformImpl* p = TPlatformImpl::Get();
    if (!p) return;
    const str& line = TPlatformImpl::GetCommandLine();
    str user = p->GetUserFolder(), common = p->GetCommonFolder(), desktop = p->GetDesktopFolder();
    if (!p->IsHosted() || HasSwitch(line, "-kx=")) {
        user = GetDataFolder(false, subFolder);
        const str userFailure = GetDataFolderFailure();
        common = GetDataFolder(true, subFolder);
        desktop = GetDesktopFolder();
        if (common.IsEmpty()) common = user;
        if (desktop.IsEmpty()) desktop = user;
        if (user.IsEmpty()) FolderRetry() = {true, subFolder, false, 0};
        static bool warned = false;
        if (user.IsEmpty() && !warned) {
            // Without it there is no log to say so.
            warned = true;
            std::fprintf(stderr,
                         "No usable data folder (%s): running without a log, settings or saved games until it "
                         "can be made\n",
                         userFailure.c_str());
        }
    }
    p->SetDataFolders(WithoutTrailingSlash(user), WithoutTrailingSlash(common), desktop);
    ApplyWorkingDirSwitch(line);
    TSettings::Set("userdata", p->GetUserFolder());
    TSettings::Set("commondata", p->GetCommonFolder());
    TSettings::Set("workingdir", p->GetAssetFolder());
}

bool RetryUserFolderIfDue(int32_t nowMs) {
    UserFolderRetry& retry = FolderRetry();
    if (!retry.pending) return false;
    // Unsigned: the difference is right across the clock's wrap.
    if (retry.tried && uint32_t(nowMs) - retry.lastMs < uint32_t(TPrefsDB::kRetryIntervalMs)) return false;
    retry.tried = true;
    retry.lastMs = uint32_t(nowMs);
    TPlatformImpl* p = TPlatformImpl::Get();
    if (!p) return false;
    // Made when it can be (another maker first is as good).
    const str made = GetDataFolder(false, retry.subFolder);
    if (made.IsEmpty()) return false;
    retry.pending = false;
    const str user = WithoutTrailingSlash(made);
    str common = p->GetCommonFolder(), desktop = p->GetDesktopFolder();
    if (common.IsEmpty()) common = user;
    if (desktop.IsEmpty()) desktop = made;
    p->SetDataFolders(user, common, desktop);
    TSettings::Set("userdata", p->GetUserFolder());
    TSettings::Set("commondata", p->GetCommonFolder());
    SetFileSystemFolders(p->GetUserFolder(), p->GetCommonFolder(), p->GetDesktopFolder());
    if (TGameState* board = TGameState::Get()) board->SetState("userdatadir", p->GetUserFolder());
    OpenOwnLog(*p);
    const str message = StrFormat("The user data folder %s could be made now: the game keeps its log, settings "
                                  "and saved games there from here on",
                                  p->GetUserFolder().c_str());
    std::fprintf(stderr, "%s\n", message.c_str());
    DebugOut(message);
    return true;
}

std::unique_ptr<TPlatformImpl> CreatePlatformForThisCopy(void* instance, void* previousInstance, const str& line,
                                                         int showCommand, bool allowSeveralInstances) {
    std::unique_ptr<TPlatformImpl> created =
        TPlatformImpl::CreatePlatform(instance, previousInstance, line, showCommand, allowSeveralInstances);
    if (!created) {
        // Added to the running copy's log, which stays as it was otherwise.
        const char* const message = "The game is already running: this copy ends (start it with --multiple to run several).";
        std::fprintf(stderr, "%s\n", message);
        DebugOut(message);
        const str userFolder = GetDataFolder(false, TPlatformImpl::GameTitleSetting());
        AppendLogLine(userFolder.c_str(), message);
    }
    return created;
}

void OpenOwnLog(TPlatformImpl& platform) {
    const str logName = platform.ClaimLogFileName();
    if (logName.IsEmpty())
        std::fprintf(stderr, "Too many copies of the game run on one data folder: this one writes no log\n");
    SetLogFile(logName.IsEmpty() ? nullptr : platform.GetUserFolder().c_str(), logName.c_str());
    // (Without a user folder nothing is shared, and its absence was said.)
    if (platform.IsWithoutInstanceLock() && platform.GetUserFolder().IsNotEmpty()) {
        const str message = StrFormat(
            "No lock can be taken for the user data folder %s (neither its instance.lock nor one in the runtime "
            "folder): another copy of the game could run on it unnoticed. This copy writes its own log, %s.",
            platform.GetUserFolder().c_str(), logName.c_str());
        std::fprintf(stderr, "%s\n", message.c_str());
        DebugOut(message);
    } else if (platform.HoldsInstanceLockOnlyHere() && platform.GetUserFolder().IsNotEmpty()) {
        const str message = StrFormat(
            "The lock of the user data folder %s is held only in this copy's runtime folder (its instance.lock "
            "cannot be opened): a copy started with another XDG_RUNTIME_DIR or TMPDIR would not see this one.",
            platform.GetUserFolder().c_str());
        std::fprintf(stderr, "%s\n", message.c_str());
        DebugOut(message);
    }
}

bool CallGameInit(const str& commandLine, TGameInitFunc init) {
    bool ok = init && init(commandLine.c_str());
    if (!ok) DebugOut("cvInit returned FALSE: going to immediate shutdown.");
    return ok;
}

float ClampFrameStep(float seconds) { return seconds > 0.05f ? 0.05f : seconds; }

int EngineMain(void* instance, void* previousInstance, const char* commandLine, int showCommand,
               TGameInitFunc init, TGameEventFunc event, TGameRenderFunc render, TGameUpdateFunc update,
               TGameShutdownFunc shutdown, bool allowSeveralInstances) {
    TFramework& fw = TFramework::Get();
    fw.Reset();
    // SIGINT and SIGTERM close the window, so a terminated program still
    // runs its whole shutdown.
    fw.CatchTerminationSignals(true);

    // 1.
    std::string lineText = commandLine ? commandLine : "";
    LoadTestHarness(lineText);
    str line(lineText.c_str());

    // 2.
    // ("--cheat" is acted on in step 14.)
    bool hostSwitch = HasSwitch(line, "-wnd=");
    if (hostSwitch || HasSwitch(line, "--multiple")) allowSeveralInstances = true;

    // 3. A second instance ends here, before anything is built. The
    //    platform object is this function's until the application object
    //    takes it over in step 10; `platform` points at it throughout.
    std::unique_ptr<TPlatformImpl> created =
        CreatePlatformForThisCopy(instance, previousInstance, line, showCommand, allowSeveralInstances);
    if (!created) {
        fw.CatchTerminationSignals(false);
        return kExitAlreadyRunning;
    }
    TPlatformImpl* platform = created.get();

    // 4.
    platform->SetGameCallbacks(event, render, update, shutdown);

    // 5. Hosted in another program's window.
    if (hostSwitch) {
        str word;
        GetSwitchWord(line, "-wnd=", word);
        uint64_t handle = std::strtoull(word.c_str(), nullptr, 16);
        platform->SetHostWindow(handle);
        platform->SetHosted(true);
        TSettings::Set("activex", "1");
        if (handle == 0 || !fw.Display().IsForeignWindow(handle)) {
            fw.CatchTerminationSignals(false);
            return -1;
        }
    }

    // 6. The portal bridge: its host, the break time the platform time
    //    leaves out, and the modes of "-wexa" and "-ombrel" ("-taviq" only
    //    identifies its host through the bridge's handler).
    static TPlatformPortalHost portalHost;
    ResetPortalState();
    SetPortalHost(&portalHost);
    TPlatformImpl::SetPausedTimeSource(&PortalGetBreakTotal);
    if (HasSwitch(line, "-wexa")) PortalEnterWexaMode(false);
    if (HasSwitch(line, "-ombrel")) PortalEnterOmbrelMode();
    if (HasSwitch(line, "-taviq")) AddGameStateHandler(new TWexaOmbrelHandler);

    // 7.
    if (HasSwitch(line, "--axtest")) {
        platform->SetTestMode(true);
        platform->SetHosted(true);
    }

    // 8.
    InitDataFolders(platform->GetGameTitle());

    // 9.
    if (!platform->IsHosted() || HasSwitch(line, "-kx=")) OpenOwnLog(*platform);

    // 10.
    auto application = std::make_unique<TPlatform>(std::move(created));

    // 11.
    if (platform->IsTestMode()) {
        platform->SetHostWindow(fw.GetWindowHandle());
        TSettings::Set("activex", "1");
    }

    // 12. The renderer is created (the game's cursor then goes through its
    //     device cursor), then the sound manager with its thread.
    TRenderer::Instance();
    TPlatformImpl::SetHardwareCursorFunc(&SetRendererCursor);
    new TSoundManager;  // the application object's destructor deletes it

    // 13.
    TSettings::Set("installkey", GetShortPath(platform->GetProgramFolder()));
    TSettings::Set("startupdir", platform->GetStartupFolder());

    // 14.
    ApplyCheatSwitch(line);
    // 15.
    ApplyOptionsSwitch(line);
    // 16. The hosted variant of the Wexa mode, which posts nothing.
    if (HasSwitch(line, "-kx=")) PortalEnterWexaMode(true);
    // 17.
    LoadGameStateModules();
    // 18.
    if (TGameState* board = TGameState::Get()) {
        board->SetState("cmdline", line);
        board->SetState("commondatadir", platform->GetCommonFolder());
        board->SetState("userdatadir", platform->GetUserFolder());
    }

    // 19. The cursor settings and shortcut keys of full screen need nothing
    //     here: SDL leaves the system's keys alone.
    platform->RegisterFrameworkCallbacks();

    // 20.
    bool failed = !CallGameInit(line, init);
    if (!failed) {
        if (TRenderer* renderer = TRenderer::Get()) renderer->PushViewport(renderer->GetViewport());
        if (!fw.MainLoop()) failed = true;
    }
    if (platform->StartFailed()) failed = true;

    // 21. Shutdown.
    // 1.
    if (TGameShutdownFunc callback = platform->GetShutdownCallback()) callback();
    // 2.
    if (TWindowManager* windows = GetWindowManager()) windows->DestroyAll();
    // 3.
    DeleteGameState();
    // 4. The application object's destructor stops the loader, shuts the
    //    framework down (window and device), deletes the services and the
    //    platform object, sends the statistics when allowed, and clears the
    //    settings store and the file index.
    platform = nullptr;
    application.reset();
    // A line still repeating at the end gets its count.
    FlushLog();
    // 5. The model library is shut down here.
    fw.CatchTerminationSignals(false);
    SetPortalHost(nullptr);

    // 6.
    return failed ? 1 : fw.GetExitCode();
}

}  // namespace TR50
