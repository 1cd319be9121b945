// The engine's start-up, main loop and shutdown driven by a test game whose
// five callbacks record what they are called with. Runs on the framework's
// recording display and a manual clock, so frames and steps are exact.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/application.h"
#include "core/base/commandline.h"
#include "core/engine/enginemain.h"
#include "core/engine/userfolderlock.h"
#include "core/file/folders.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/render/renderer.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"
#include "platform/process.h"
#include "support/builtprogram.h"
#include "support/enginefolders.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"

namespace TR50 {
namespace {

// What the test game saw, and how it behaves.
struct TestGame {
    std::vector<std::string> trace;
    std::vector<float> steps;
    std::vector<TPlatformEvent> events;
    std::string initLine;
    bool initAnswer = true;
    bool setDisplayMode = true;
    int quitAfterFrames = 3;
    int frames = 0;
    double frameTime = 0.2;
    int lossAtFrame = -1;       // frame after which the device is lost
    int failedRestores = 0;
    // Frame at whose start the drawing device finds itself lost, and the
    // frames the renderer could draw.
    int gpuLossAtFrame = -1;
    int drawnFrames = 0;
    bool deactivateBeforeLoss = false;
    // Close requests: at this frame's render the window is asked to close
    // in the given way; the event callback answers a close request (kind 0)
    // with the quit message, as the game does.
    int closeAtFrame = -1;
    int closeHow = 0;           // a CloseHow
    bool quitOnClose = false;
    TNullDisplay* display = nullptr;
    // A colour the update callback fills the back buffer with, and the back
    // buffer as the render callback finds it (the platform clears between).
    uint32_t fillAtUpdate = 0;
    // Frames whose target was cleared to black between update and render.
    int blackClears = 0;
    std::vector<uint32_t> pixelsAtRender;
    std::vector<std::pair<std::string, std::string>> settingsAtInit;
    std::vector<std::pair<std::string, std::string>> settingsAtShutdown;
    std::shared_ptr<TManualClock> clock;
};
TestGame* g_game = nullptr;

enum CloseHow { kCloseBox, kTerminateSignal, kInterruptSignal };

const char* const kWatchedSettings[] = {"userdata", "commondata", "workingdir", "cheatcode", "width",
                                        "activex", "installkey"};

void Snapshot(std::vector<std::pair<std::string, std::string>>& into) {
    into.clear();
    for (const char* key : kWatchedSettings) into.emplace_back(key, TSettings::Get(key, "<none>").c_str());
}

std::string Setting(const std::vector<std::pair<std::string, std::string>>& from, const std::string& key) {
    for (auto& kv : from)
        if (kv.first == key) return kv.second;
    return "<unwatched>";
}

bool GameInit(const char* line) {
    g_game->trace.push_back("init");
    g_game->initLine = line ? line : "";
    Snapshot(g_game->settingsAtInit);
    if (g_game->setDisplayMode) TPlatformImpl::Get()->SetDisplayModeImpl(1024, 768, false, false, 0);
    return g_game->initAnswer;
}

bool GameEvent(TPlatformEvent* event) {
    g_game->trace.push_back("event" + std::to_string(event->kind) + ":" + std::to_string(event->code));
    g_game->events.push_back(*event);
    if (g_game->quitOnClose && event->kind == kPlatformEventClose) {
        TPlatform::Get()->PostQuit(0);
        return false;
    }
    return true;
}

void GameUpdate(float seconds) {
    g_game->trace.push_back("update");
    g_game->steps.push_back(seconds);
    g_game->clock->Advance(g_game->frameTime);
    if (g_game->fillAtUpdate) TFramework::Get().Display().Clear(g_game->fillAtUpdate);
    if (TGpuDevice* device = GetCurrentGpuDevice()) {
        device->SetRecording(true);
        device->ClearCalls();
    }
}

void GameRender() {
    g_game->trace.push_back("render");
    TFramework& fw = TFramework::Get();
    if (TGpuDevice* device = GetCurrentGpuDevice()) {
        for (const TGpuCall& call : device->Calls())
            if (call.name == "Clear" && (call.args[0] & kClearTarget) && call.args[1] == 0xFF000000u) {
                ++g_game->blackClears;
                break;
            }
        device->SetRecording(false);
    }
    int frame = ++g_game->frames;
    if (frame == g_game->gpuLossAtFrame) GetCurrentGpuDevice()->SimulateDeviceLost();
    if (TRenderer* renderer = TRenderer::Get()) {
        if (renderer->BeginDraw()) {
            ++g_game->drawnFrames;
            renderer->EndDraw();
        }
    }
    if (frame == g_game->lossAtFrame) {
        if (g_game->deactivateBeforeLoss)
            fw.SendMessage(TWinMessage{fw.GetWindowHandle(), kWmActivate, kWaInactive, 0});
        fw.SimulateDeviceLoss(g_game->failedRestores);
    }
    if (!g_game->pixelsAtRender.empty() || g_game->fillAtUpdate) {
        int w = 0, h = 0;
        fw.ReadBackBuffer(g_game->pixelsAtRender, w, h);
    }
    if (frame == g_game->closeAtFrame) {
        switch (g_game->closeHow) {
        case kCloseBox: g_game->display->pending.push_back(TWinMessage{1, kWmClose, 0, 0}); break;
        case kTerminateSignal: raise(SIGTERM); break;
        case kInterruptSignal: raise(SIGINT); break;
        }
    }
    if (frame >= g_game->quitAfterFrames) fw.PostQuit(0);
}

void GameShutdown() {
    g_game->trace.push_back("shutdown");
    Snapshot(g_game->settingsAtShutdown);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folders.Enter(root);
        TSettings::Clear();
        TSettings::Set("gamename", "enginetest");
        TSettings::Set("exepath", GetExecutablePath().c_str());

        auto display = std::make_unique<TNullDisplay>();
        disp = display.get();
        TFramework::Get().SetDisplay(std::move(display));
        game.display = disp;
        game.clock = std::make_shared<TManualClock>();
        TFramework::Get().SetClock(game.clock);
        TFramework::Get().SetLostDeviceWait(0);
        g_game = &game;
    }

    void TearDown() override {
        SetLogFolder(nullptr);
        TFramework::Get().Reset();
        TFramework::Get().SetDisplay(nullptr);
        TFramework::Get().SetClock(nullptr);
        TSettings::Clear();
        g_game = nullptr;
        folders.Leave();
    }

    TR50Test::EngineFolders folders;

    int Run(const char* commandLine) {
        return EngineMain(nullptr, nullptr, commandLine, 1, GameInit, GameEvent, GameRender, GameUpdate,
                          GameShutdown, false);
    }

    // A run after a run that ended normally, which cleared the settings.
    int RunAgain(const char* commandLine) {
        TSettings::Set("gamename", "enginetest");
        TSettings::Set("exepath", GetExecutablePath().c_str());
        return Run(commandLine);
    }

    std::string UserFolder() { return root + "/data/Corvane/enginetest"; }

    std::string ReadLog() {
        std::ifstream in(UserFolder() + "/logfile.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Writes the running copy's log line, then starts a copy that another
    // copy holds the lock against: it is refused (said on standard error),
    // the game is never started, and the running copy's log keeps its lines
    // with the refusal at its end. Returns that log.
    std::string ExpectRefusedBesideTheRunningCopy(const std::string& runningLines) {
        std::ofstream(UserFolder() + "/logfile.txt") << runningLines;
        game.trace.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunAgain(""), kExitAlreadyRunning);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("already running"), std::string::npos) << said;
        EXPECT_TRUE(game.trace.empty());
        const std::string withRefusal = ReadLog();
        EXPECT_EQ(withRefusal.rfind(runningLines, 0), 0u) << withRefusal;
        EXPECT_NE(withRefusal.find("already running"), std::string::npos) << withRefusal;
        return withRefusal;
    }

    TR50Test::TempFolder temp{"engine_test"};
    std::string root = temp.Path();
    TNullDisplay* disp = nullptr;
    TestGame game;
};

TEST_F(EngineTest, RunsFramesUntilQuitThenShutsDownOnce) {
    EXPECT_EQ(Run("--multiple"), 0);
    EXPECT_EQ(game.trace, (std::vector<std::string>{"init", "update", "render", "update", "render", "update",
                                                    "render", "shutdown"}));
    EXPECT_EQ(game.initLine, "--multiple");
    // The steps follow the clock; the engine passes them on unclamped.
    ASSERT_EQ(game.steps.size(), 3u);
    EXPECT_FLOAT_EQ(game.steps[0], 0.0f);
    EXPECT_FLOAT_EQ(game.steps[1], 0.2f);
    EXPECT_FLOAT_EQ(game.steps[2], 0.2f);

    // The display mode made one 1024 x 768 windowed device.
    ASSERT_EQ(disp->applied.size(), 1u);
    EXPECT_EQ(disp->applied[0].backBufferWidth, 1024u);
    EXPECT_EQ(disp->applied[0].backBufferHeight, 768u);
    EXPECT_TRUE(disp->applied[0].windowed);
    EXPECT_EQ(disp->applied[0].behaviorFlags & kCreateMultithreaded, kCreateMultithreaded);
    EXPECT_EQ(disp->applied[0].flags & kPresentFlagLockableBackBuffer, kPresentFlagLockableBackBuffer);
    EXPECT_EQ(disp->lastWindow.title, "Trelloc Application");
    std::string base = TPlatformImpl::GetInstanceBaseName(GetExecutablePath().c_str()).c_str();
    EXPECT_EQ(disp->lastWindow.className, base + "_WNDCLASS");
    EXPECT_EQ(disp->windowsDestroyed, 1);

    // The data folders were found before init and stored.
    EXPECT_EQ(Setting(game.settingsAtInit, "userdata"), UserFolder());
    EXPECT_EQ(Setting(game.settingsAtInit, "commondata"), root + "/common/Corvane/enginetest");
    // The settings store is empty after shutdown.
    EXPECT_FALSE(TSettings::Has("userdata"));
    EXPECT_EQ(TPlatformImpl::Get(), nullptr);
}

TEST_F(EngineTest, RefusedInitSkipsTheLoopAndEndsWithOne) {
    game.initAnswer = false;
    EXPECT_EQ(Run("--multiple"), 1);
    EXPECT_EQ(game.trace, (std::vector<std::string>{"init", "shutdown"}));
    EXPECT_NE(ReadLog().find("cvInit returned FALSE: going to immediate shutdown."), std::string::npos);
}

TEST_F(EngineTest, WindowThatCannotBeMadeEndsWithOneAfterShutdown) {
    disp->failCreateWindow = true;
    EXPECT_EQ(Run("--multiple"), 1);
    EXPECT_EQ(game.trace, (std::vector<std::string>{"init", "shutdown"}));
}

TEST_F(EngineTest, CommandLineSettingsAreStoredBeforeInit) {
    EXPECT_EQ(Run("--multiple options=width=800&height=600 --cheat"), 0);
    EXPECT_EQ(Setting(game.settingsAtInit, "width"), "800");
    EXPECT_EQ(Setting(game.settingsAtInit, "cheatcode"), "");
    EXPECT_NE(Setting(game.settingsAtInit, "installkey"), "<none>");
}

TEST_F(EngineTest, DeviceLossStopsFramesAndResetQueuesActivation) {
    // The window goes inactive, then the device is lost for two frames. The
    // reset makes the platform active again, which queues an activation
    // event that reaches the game before the next update.
    game.lossAtFrame = 1;
    game.failedRestores = 2;
    game.deactivateBeforeLoss = true;
    game.quitAfterFrames = 2;
    EXPECT_EQ(Run("--multiple"), 0);
    EXPECT_EQ(game.trace, (std::vector<std::string>{"init", "update", "render", "event12:0", "event12:1", "update",
                                                    "render", "shutdown"}));
}

TEST_F(EngineTest, CloseRequestEndsTheProgramThroughOneShutdown) {
    // The window's close box, SIGTERM and SIGINT all become a close request
    // that the game answers with the quit message: the loop ends, the
    // shutdown callback runs once, the window goes and the result is 0.
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
    for (CloseHow how : {kCloseBox, kTerminateSignal, kInterruptSignal}) {
        SCOPED_TRACE(how);
        game.trace.clear();
        game.frames = 0;
        game.quitAfterFrames = 100;  // only the close request ends it
        game.closeAtFrame = 2;
        game.closeHow = how;
        game.quitOnClose = true;
        int destroyed = disp->windowsDestroyed;
        game.blackClears = 0;
        EXPECT_EQ(Run("--multiple"), 0);
        EXPECT_EQ(game.trace, (std::vector<std::string>{"init", "update", "render", "update", "render",
                                                        "event0:0", "shutdown"}));
        EXPECT_EQ(disp->windowsDestroyed, destroyed + 1);
        // Every frame was cleared to black before the game drew.
        EXPECT_EQ(game.blackClears, 2);
        EXPECT_EQ(TPlatform::Get(), nullptr);
    }
    // The signals have their earlier handler again.
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(EngineTest, RendererDrawsAgainAfterTheDeviceIsLostAndReset) {
    // The second frame finds the drawing device lost: the renderer refuses
    // it, the present reports the loss, the framework resets the device and
    // the platform's reset callback tells the renderer, which draws again.
    game.gpuLossAtFrame = 2;
    game.quitAfterFrames = 4;
    EXPECT_EQ(Run("--multiple"), 0);
    EXPECT_EQ(game.frames, 4);
    EXPECT_EQ(game.drawnFrames, 3);
    EXPECT_EQ(TRenderer::Get(), nullptr);  // gone with the application object
}

TEST_F(EngineTest, FramesOnTheRealDisplayAreClearedToBlack) {
    // On SDL's offscreen driver with a GL context: whatever the back buffer
    // held (here the update fills it red), the game's render callback finds
    // it black.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    TFramework::Get().SetDisplay(CreateSdlDisplay());
    game.display = disp = nullptr;
    game.fillAtUpdate = 0xFFFF0000u;
    game.quitAfterFrames = 2;
    int code = Run("--multiple");
    if (game.trace.size() < 3) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(game.pixelsAtRender.empty());
    size_t notBlack = 0;
    for (uint32_t pixel : game.pixelsAtRender)
        if ((pixel & 0x00FFFFFFu) != 0) ++notBlack;
    EXPECT_EQ(notBlack, 0u) << "of " << game.pixelsAtRender.size();
}

TEST_F(EngineTest, CollectSpecsReportGetsItsDisplayPartOnceTheDeviceIsUp) {
    // The report is asked for on the command line, before any drawing
    // device exists; the running game's report still names the GL driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    TFramework::Get().SetDisplay(CreateSdlDisplay());
    game.display = disp = nullptr;
    game.quitAfterFrames = 1;
    const std::string folder = root + "/report";
    CreateFolderPath(folder.c_str());
    int code = Run(("--multiple options=collectspecs=" + folder).c_str());
    if (game.trace.size() < 3) GTEST_SKIP() << "no GL window on this machine";
    EXPECT_EQ(code, 0);
    std::ifstream in(folder + "/dxdiag.xml");
    std::stringstream report;
    report << in.rdbuf();
    const std::string text = report.str();
    ASSERT_NE(text.find("<SystemInformation>"), std::string::npos) << text;
    for (const char* element : {"CardName", "Manufacturer", "DriverVersion"}) {
        std::smatch match;
        const std::regex filled(std::string("<") + element + ">[^<]+</" + element + ">");
        EXPECT_TRUE(std::regex_search(text, match, filled)) << element << " in\n" << text;
    }
    EXPECT_NE(text.find("<DirectXVersion>OpenGL "), std::string::npos) << text;
}

TEST_F(EngineTest, LostDeviceFlagFollowsTheFramework) {
    ASSERT_EQ(TPlatformImpl::Get(), nullptr);
    auto owned = TPlatformImpl::CreatePlatform(nullptr, nullptr, str("--multiple"), 1, true);
    ASSERT_NE(owned, nullptr);
    // The window procedure acts only once the application object exists.
    TPlatform app(std::move(owned));
    TPlatformImpl* platform = app.GetPlatformImpl();
    platform->SetGameCallbacks(GameEvent, GameRender, GameUpdate, GameShutdown);
    platform->RegisterFrameworkCallbacks();
    platform->SetDisplayModeImpl(1024, 768, false, false, 0);
    TFramework& fw = TFramework::Get();
    ASSERT_TRUE(fw.HasDevice());
    EXPECT_TRUE(fw.HasTimer(0));

    game.quitAfterFrames = 100;
    fw.SimulateDeviceLoss(1);
    fw.Render3DEnvironment();  // the present finds the device lost
    EXPECT_TRUE(platform->IsDeviceLost());
    fw.Render3DEnvironment();  // still lost: no frame
    EXPECT_TRUE(platform->IsDeviceLost());
    EXPECT_EQ(game.frames, 1);
    fw.Render3DEnvironment();  // restored: the lost callback clears the flag
    EXPECT_FALSE(platform->IsDeviceLost());
    EXPECT_EQ(game.frames, 2);

    // While inactive, a lost device does not set the flag.
    fw.SendMessage(TWinMessage{fw.GetWindowHandle(), kWmActivate, kWaInactive, 0});
    fw.SimulateDeviceLoss(1);
    fw.Render3DEnvironment();
    EXPECT_FALSE(platform->IsDeviceLost());
    fw.Shutdown(0);
}

// The copy running on the same user folder holds slot 0 of the lock there
// (whatever program path it was started from).
TEST_F(EngineTest, SecondInstanceSaysTheGameIsAlreadyRunningAndEnds) {
    std::filesystem::create_directories(UserFolder());
    TInstanceLock other;
    ASSERT_EQ(other.Acquire(UserFolder(), TPlatformImpl::kInstanceLockName), TInstanceLock::Result::Acquired);
    const std::string running = "a line of the running copy\n";
    std::ofstream(UserFolder() + "/logfile.txt") << running;
    TSettings::Set("exepath", GetExecutablePath().c_str());
    {
        TR50Test::LogCapture log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(""), kExitAlreadyRunning);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("already running"), std::string::npos) << said;
        EXPECT_TRUE(log.Contains("already running")) << log.Text();
    }
    EXPECT_NE(kExitAlreadyRunning, 0);
    EXPECT_TRUE(game.trace.empty());
    EXPECT_EQ(disp->windowsCreated, 0);
    const std::string withRefusal = ReadLog();
    EXPECT_EQ(withRefusal.rfind(running, 0), 0u) << withRefusal;
    EXPECT_NE(withRefusal.find("already running"), std::string::npos) << withRefusal;

    // "--multiple" lets it run, with a log of its own: the running copy's
    // log is neither removed nor written to.
    TSettings::Set("exepath", GetExecutablePath().c_str());
    game.quitAfterFrames = 1;
    EXPECT_EQ(Run("--multiple"), 0);
    EXPECT_EQ(game.trace.front(), "init");
    EXPECT_EQ(ReadLog(), withRefusal);
    std::ifstream in(UserFolder() + "/logfile2.txt");
    std::stringstream own;
    own << in.rdbuf();
    EXPECT_NE(own.str().find("enginetest"), std::string::npos) << own.str();
}

// A program path elsewhere is the same game on the same user folder: the
// lock is the user folder's, not the executable's.
TEST_F(EngineTest, SecondInstanceFromAnotherPathIsRefusedToo) {
    std::filesystem::create_directories(UserFolder());
    TInstanceLock other;
    ASSERT_EQ(other.Acquire(UserFolder(), TPlatformImpl::kInstanceLockName), TInstanceLock::Result::Acquired);
    TSettings::Set("exepath", (root + "/elsewhere/game").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(""), kExitAlreadyRunning);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(game.trace.empty());

    // Once the running copy is gone, the next copy runs and writes the main
    // log.
    other.Release();
    game.quitAfterFrames = 1;
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(game.trace.front(), "init");
    EXPECT_NE(ReadLog().find("enginetest"), std::string::npos) << ReadLog();
    EXPECT_FALSE(std::filesystem::exists(UserFolder() + "/logfile2.txt"));
}

// Ways the user folder's own lock file cannot be opened by the copies
// (as root, file permissions would not stop the test itself): something
// that is not a file stands at its name, a folder or a link to nowhere
// (the lock never follows a link).
struct UnopenableLock {
    const char* what;
    void (*make)(const std::string& lockPath);
    // Slot 0 cannot be held in the user folder at all (a folder in the lock
    // file's place is locked as a whole).
    bool onlyRuntime;
};
const UnopenableLock kUnopenableLocks[] = {
    {"a folder", [](const std::string& path) { std::filesystem::create_directories(path + "/inside"); }, false},
    {"a link to nowhere", [](const std::string& path) { std::filesystem::create_symlink(path + ".gone", path); },
     true},
};

// The running copy could not open the user folder's lock file either, and
// holds the user folder's lock in the runtime folder: the second copy is
// refused and the running copy's log stays as it was (the refusal added at
// its end); --multiple runs beside it on a log of its own.
TEST_F(EngineTest, WithoutTheFolderLockTheRuntimeFolderLockKeepsOneCopy) {
    for (const UnopenableLock& lock : kUnopenableLocks) {
        SCOPED_TRACE(lock.what);
        std::filesystem::remove_all(UserFolder());
        std::filesystem::create_directories(UserFolder());
        lock.make(UserFolder() + "/" + TPlatformImpl::kInstanceLockName);
        const std::string runtimeLock = TUserFolderLock::RuntimeLockPath(UserFolder());
        EXPECT_EQ(runtimeLock.rfind(root + "/run/", 0), 0u) << runtimeLock;
        if (runtimeLock.rfind(root + "/run/", 0) != 0u)
            continue;
        TInstanceLock running;
        const size_t slash = runtimeLock.rfind('/');
        const auto acquired = running.Acquire(runtimeLock.substr(0, slash), runtimeLock.substr(slash + 1));
        EXPECT_EQ(acquired, TInstanceLock::Result::Acquired);
        if (acquired != TInstanceLock::Result::Acquired)
            continue;
        const std::string runningLines = "a line of the running copy\n";
        const std::string withRefusal = ExpectRefusedBesideTheRunningCopy(runningLines);

        game.quitAfterFrames = 1;
        game.frames = 0;
        EXPECT_EQ(RunAgain("--multiple"), 0);
        EXPECT_EQ(ReadLog(), withRefusal);
        std::ifstream in(UserFolder() + "/logfile2.txt");
        std::stringstream own;
        own << in.rdbuf();
        EXPECT_NE(own.str().find("enginetest"), std::string::npos) << own.str();

        // Once the running copy is gone the next copy runs, on the main log,
        // which says when its lock is only one a copy with another runtime
        // folder would not see.
        running.Release();
        game.frames = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunAgain(""), 0);
        const std::string saidAlone = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadLog().find(runningLines), std::string::npos) << ReadLog();
        EXPECT_NE(ReadLog().find("enginetest"), std::string::npos) << ReadLog();
        const char* const ownOnly = "is held only in this copy's runtime folder";
        EXPECT_EQ(ReadLog().find(ownOnly) != std::string::npos, lock.onlyRuntime) << ReadLog();
        EXPECT_EQ(saidAlone.find(ownOnly) != std::string::npos, lock.onlyRuntime) << saidAlone;
    }
}

// The running copy was started with another runtime folder (its lock there
// is not one this copy sees) and instance.lock is a folder: it holds slot 0
// on that folder as a whole, so this copy is refused and the running copy's
// logfile.txt stays as it was, the refusal added at its end.
TEST_F(EngineTest, ACopyWithAnotherRuntimeFolderIsSeenInTheUserFolder) {
    std::filesystem::create_directories(UserFolder() + "/" + TPlatformImpl::kInstanceLockName);
    const std::string otherRuntime = root + "/run-other";
    std::filesystem::create_directories(otherRuntime);
    std::filesystem::permissions(otherRuntime, std::filesystem::perms::owner_all);
    const std::string ownRuntime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    ASSERT_FALSE(ownRuntime.empty());
    setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);
    TUserFolderLock running(UserFolder());
    const TUserFolderLock::Result held = running.Acquire(0);
    setenv("XDG_RUNTIME_DIR", ownRuntime.c_str(), 1);
    ASSERT_EQ(held, TUserFolderLock::Result::Acquired);
    ExpectRefusedBesideTheRunningCopy("a line of the running copy\n");
}

// No lock can be had anywhere: neither the user folder's (a link to nowhere)
// nor one in the runtime folder (whose path runs through a file). The copy runs,
// says so on standard error and in its log, and writes a log of its own
// name: the log another copy may be writing is neither removed nor written.
TEST_F(EngineTest, WithNoLockAnywhereTheCopySaysSoAndWritesItsOwnLog) {
    std::ofstream(root + "/notafolder") << "x";
    setenv("XDG_RUNTIME_DIR", (root + "/notafolder/run").c_str(), 1);
    const std::string lockPath = UserFolder() + "/" + TPlatformImpl::kInstanceLockName;
    std::filesystem::create_directories(UserFolder());
    std::filesystem::create_symlink(lockPath + ".gone", lockPath);
    const std::string otherLines = "a line of a copy that may be running\n";
    std::ofstream(UserFolder() + "/logfile.txt") << otherLines;
    const std::string ownLog = UserFolder() + "/logfile-" + std::to_string(getpid()) + ".txt";
    for (const char* line : {"", "--multiple"}) {
        SCOPED_TRACE(line);
        std::filesystem::remove(ownLog);
        game.trace.clear();
        game.frames = 0;
        game.quitAfterFrames = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunAgain(line), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("No lock can be taken for the user data folder"), std::string::npos) << said;
        EXPECT_NE(said.find("logfile-" + std::to_string(getpid()) + ".txt"), std::string::npos) << said;
        EXPECT_EQ(game.trace.front(), "init");
        EXPECT_EQ(ReadLog(), otherLines);
        std::ifstream in(ownLog);
        std::stringstream own;
        own << in.rdbuf();
        EXPECT_NE(own.str().find("No lock can be taken for the user data folder"), std::string::npos) << own.str();
        EXPECT_NE(own.str().find("enginetest"), std::string::npos) << own.str();
        EXPECT_FALSE(std::filesystem::exists(UserFolder() + "/logfile2.txt"));
    }
}

TEST_F(EngineTest, HostWindowMustBeAWindow) {
    struct Case {
        const char* line;
        int exitCode;
    } cases[] = {
        {"-wnd=0", -1},
        {"-wnd=zz", -1},
        {"-wnd=1a2b", -1},       // not a window on this desktop
        {"-wnd=4d2 -kx=1", 0},   // 0x4d2 is registered below
    };
    for (const Case& c : cases) {
        disp->foreignWindows = {0x4d2};
        game.trace.clear();
        game.frames = 0;
        game.quitAfterFrames = 1;
        EXPECT_EQ(Run(c.line), c.exitCode) << c.line;
        EXPECT_EQ(game.trace.empty(), c.exitCode != 0) << c.line;
        if (c.exitCode == 0) {
            EXPECT_EQ(Setting(game.settingsAtInit, "activex"), "1");
        }
    }
}

// Display-mode rules on the recording display's desktop.
TEST_F(EngineTest, DisplayModeRules) {
    auto platform = TPlatformImpl::CreatePlatform(nullptr, nullptr, str(""), 1, true);
    ASSERT_NE(platform, nullptr);
    platform->RegisterFrameworkCallbacks();

    // A window that does not fit the desktop starts full screen.
    disp->desktopWidth = 1024;
    disp->desktopHeight = 768;
    EXPECT_FALSE(platform->FitsDesktop(1024, 768));
    platform->SetDisplayModeImpl(1024, 768, false, false, 0);
    ASSERT_FALSE(disp->applied.empty());
    EXPECT_FALSE(disp->applied.back().windowed);
    EXPECT_EQ(disp->applied.back().presentationInterval, kPresentIntervalOne);
    EXPECT_TRUE(platform->IsFullScreenImpl());

    // Back to a window on a larger desktop: "vsyncwinmode" off presents at once.
    disp->desktopWidth = 1920;
    disp->desktopHeight = 1080;
    EXPECT_TRUE(platform->SetFullScreenImpl(false));
    EXPECT_TRUE(disp->applied.back().windowed);
    EXPECT_EQ(disp->applied.back().presentationInterval, kPresentIntervalImmediate);

    // Multisampling falls back 6, 4, 2 on a device that has only 2.
    disp->maxMultiSample = 2;
    disp->applied.clear();
    platform->SetDisplayModeImpl(1024, 768, false, false, 6);
    std::vector<uint32_t> tried;
    for (auto& s : disp->applied) tried.push_back(s.multiSampleType);
    EXPECT_EQ(tried, (std::vector<uint32_t>{6, 4, 2}));
    int q = -1;
    platform->GetScreenModeImpl(nullptr, nullptr, nullptr, nullptr, &q);
    EXPECT_EQ(q, 2);

    // Full screen with keep-aspect on a wide desktop centres the game area.
    platform->SetDisplayModeImpl(1024, 768, true, true, 0);
    EXPECT_EQ(disp->applied.back().backBufferWidth, 1365u);
    int x = -1, y = -1;
    platform->GetViewportOffset(x, y);
    EXPECT_EQ(x, (1365 - 1024) / 2);
    EXPECT_EQ(y, 0);
    TFramework::Get().Shutdown(0);
}

TEST(KeepAspectBackBuffer, FollowsTheDesktopShape) {
    struct Case {
        int desktopW, desktopH, w, h, wantW, wantH;
    } cases[] = {
        {1920, 1080, 1024, 768, 1365, 768},  // wider desktop: wider buffer
        {1280, 1024, 1024, 768, 1024, 819},  // taller desktop: taller buffer
        {1280, 960, 1024, 768, 1024, 768},   // same shape
        {1600, 1000, 1024, 768, 1228, 768},  // 1.6 vs 1.333
        {0, 0, 1024, 768, 1024, 768},        // unknown desktop
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        TPlatformImpl::KeepAspectBackBuffer(c.desktopW, c.desktopH, w, h);
        EXPECT_EQ(w, c.wantW) << c.desktopW << "x" << c.desktopH;
        EXPECT_EQ(h, c.wantH) << c.desktopW << "x" << c.desktopH;
    }
}

TEST(InstanceBaseName, LowerCasesAndDropsSeparators) {
    EXPECT_STREQ(TPlatformImpl::GetInstanceBaseName("/Opt/Games/Tillory").c_str(), "optgamestillory");
    EXPECT_STREQ(TPlatformImpl::GetInstanceBaseName("C:\\Games\\Tillory.exe").c_str(), "cgamestillory.exe");
    EXPECT_STREQ(TPlatformImpl::GetInstanceBaseName("").c_str(), "");
}

TEST(ClampFrameStep, CapsLongStepsOnly) {
    struct Case {
        float in, out;
    } cases[] = {{0.2f, 0.05f}, {0.05f, 0.05f}, {0.01f, 0.01f}, {0.0f, 0.0f}, {1e9f, 0.05f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ClampFrameStep(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(ClampFrameStep(std::nanf(""))));
}

// The program's arguments joined into its command line keep a folder with
// spaces whole for "-wd=".
TEST(ProgramCommandLine, WorkingFolderWithSpacesStaysWhole) {
    struct Case {
        std::vector<const char*> args;
        const char* folder;
    } cases[] = {
        {{"-wd=/my games/tillory", "--multiple"}, "/my games/tillory"},
        {{"--multiple", "-wd=/data"}, "/data"},
        {{"-wd=", "x"}, ""},
    };
    for (const Case& c : cases) {
        std::string line = BuildCommandLine(int(c.args.size()), c.args.data());
        str folder;
        EXPECT_TRUE(GetWorkingDirSwitch(str(line.c_str()), folder)) << line;
        EXPECT_STREQ(folder.c_str(), c.folder) << line;
    }
}

TEST(DispatchPlatformEvent, WithoutACallbackRefuses) {
    TPlatformEvent event;
    EXPECT_FALSE(DispatchPlatformEvent(nullptr, &event));
    // Without the application object even a callback is not asked (the
    // answers with one are tested with the window procedure).
    EXPECT_FALSE(DispatchPlatformEvent([](TPlatformEvent* e) { return e->kind == 0; }, &event));
}

TEST(InitProgramFolders, RecordsTheProgramAndEntersItsFolder) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    InitProgramFolders();
    std::string exe = GetExecutablePath();
    std::string folder = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_STREQ(TSettings::Get("exepath").c_str(), exe.c_str());
    EXPECT_STREQ(TSettings::Get("programdir").c_str(), folder.c_str());
    EXPECT_STREQ(TSettings::Get("startupdir").c_str(), before);
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now) + "/", folder);
    ASSERT_EQ(chdir(before), 0);
    TSettings::Clear();
}

// The test-harness library in the program folder: missing, without the
// hook, and with a hook that replaces the command line.
TEST(LoadTestHarness, OffersTheLineToTheHookInTheProgramFolder) {
    UnloadTestHarness();
    TR50Test::TempFolder temp("engine_harness");
    std::string folder = temp.Path() + "/";
    TSettings::Set("programdir", folder.c_str());
    std::string line = "harness-in";

    LoadTestHarness(line);  // no library
    EXPECT_EQ(line, "harness-in");

    // A library without the export.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info), 0);
    ASSERT_EQ(symlink(info.dli_fname, (folder + "cvHarness.dll").c_str()), 0);
    LoadTestHarness(line);
    EXPECT_EQ(line, "harness-in");
    unlink((folder + "cvHarness.dll").c_str());

    // A hook that replaces only this test's line, so that the library, kept
    // loaded until the end of the test, leaves every other start alone.
    // (Another folder: the loader remembers the first path as a name of the
    // library it found.)
    folder += "hooked/";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TSettings::Set("programdir", folder.c_str());
    const char* source =
        "#include <string.h>\n"
        "static char replaced[] = \"harness-out --multiple\";\n"
        "void TestHook(char** line) { if (*line && strcmp(*line, \"harness-in\") == 0) *line = replaced; }\n";
    std::ofstream(folder + "hook.c") << source;
    std::string build = "cc -shared -fPIC -o '" + folder + "cvHarness.dll' '" + folder + "hook.c' 2>/dev/null";
    bool built = std::system(build.c_str()) == 0;
    if (built) {
        LoadTestHarness(line);
        EXPECT_EQ(line, "harness-out --multiple");
        std::string other = "--multiple";
        LoadTestHarness(other);
        EXPECT_EQ(other, "--multiple");
    }
    UnloadTestHarness();
    TSettings::Clear();
    if (!built) GTEST_SKIP() << "no C compiler to build the hook library";
}

// The built program next to this test program.
std::string BuiltProgramPath() {
    std::string exe = GetExecutablePath();
    return exe.substr(0, exe.rfind('/') + 1) + "tillory";
}

// Waits for the child to end and keeps its status; false when it has not
// ended within `seconds`.
bool WaitForEnd(pid_t pid, int* status, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The built program's log under root ("" while there is none).
std::string BuiltProgramLog(const std::string& root) {
    std::ifstream in(root + "/data/Corvane/tillory/logfile.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How long the tests below wait for the built program to start or end
// before they call it hung: generous, because a sanitizer build on a busy
// machine with two cores starts and stops it many times slower.
constexpr int kBuiltProgramPatienceSeconds = 60;

// True once the built program's application object logged the game's name
// (polled for up to kBuiltProgramPatienceSeconds).
bool WaitForBuiltProgramStart(const std::string& root) {
    for (int i = 0; i < kBuiltProgramPatienceSeconds * 50; ++i) {
        if (BuiltProgramLog(root).find("tillory, version") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Starts `program` on SDL's offscreen driver with its data folders under
// root, with `argument` (none when null) and its error output written to
// `errors`. Answers the child's id (-1 on failure).
pid_t StartProgramCopy(const std::string& program, const std::string& root, const char* argument,
                       const std::string& errors) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (root + "/desktop").c_str(), 1);
        int out = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) dup2(out, 2);
        execl(program.c_str(), program.c_str(), argument, (char*)nullptr);
        _exit(99);
    }
    return pid;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The children a test started, killed if the test ends before they did.
struct RunningCopies {
    std::vector<pid_t> pids;
    ~RunningCopies() {
        for (pid_t pid : pids) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
    }
    // Ends a running copy with SIGTERM; true when it ended with 0.
    bool End(pid_t pid) {
        int status = 0;
        kill(pid, SIGTERM);
        bool ended = WaitForEnd(pid, &status, kBuiltProgramPatienceSeconds);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// A second copy ends at once with the "already running" exit code and says
// so on its output (`saidPath`); one that keeps running is left to `running`.
void ExpectRefusedAsAlreadyRunning(pid_t second, const std::string& saidPath, RunningCopies& running) {
    int status = 0;
    if (!WaitForEnd(second, &status, kBuiltProgramPatienceSeconds)) {
        running.pids.push_back(second);
        FAIL() << "the second copy did not end";
    }
    const std::string said = ReadFileText(saidPath);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), kExitAlreadyRunning) << said;
    EXPECT_NE(said.find("already running"), std::string::npos) << said;
}


// The built program, copied into two folders (each with the program and its
// assets), run on one user folder: one copy of the game per user folder,
// whatever path it was started from. A second copy ends at once with
// kExitAlreadyRunning and says why on its standard error and at the end of
// the running copy's log, leaving that log's lines as they were; with
// --multiple it runs beside the first with a log of its own ("logfile2.txt"),
// and the first's log is neither removed nor written to by it.
TEST(TilloryProgram, OneCopyPerUserFolderWhateverPathItStartsFrom) {
    namespace fs = std::filesystem;
    std::string program = BuiltProgramPath();
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "tillory is not built";
    TR50Test::TempFolder temp("tillory_copies");
    const std::string& root = temp.Path();
    std::string copies[2];
    for (int i = 0; i < 2; ++i) {
        const std::string folder = root + (i == 0 ? "/first" : "/second");
        fs::create_directories(folder);
        copies[i] = folder + "/tillory";
        std::error_code error;
        fs::create_hard_link(program, copies[i], error);
        if (error) fs::copy_file(program, copies[i], error);
        ASSERT_FALSE(error) << error.message();
        fs::create_directory_symlink(fs::path(program).parent_path() / "assets", folder + "/assets", error);
        ASSERT_FALSE(error) << error.message();
    }
    const std::string logFolder = root + "/data/Corvane/tillory";
    const std::string mainLog = logFolder + "/logfile.txt", ownLog = logFolder + "/logfile2.txt";
    const std::string started = "tillory, version";
    RunningCopies running;

    pid_t first = StartProgramCopy(copies[0], root, nullptr, root + "/first.txt");
    ASSERT_GE(first, 0);
    running.pids.push_back(first);
    ASSERT_TRUE(WaitForBuiltProgramStart(root)) << "the first copy did not start\n" << ReadFileText(mainLog);
    const std::string firstLines = ReadFileText(mainLog);

    // The same game from the other folder is refused.
    pid_t second = StartProgramCopy(copies[1], root, nullptr, root + "/second.txt");
    ASSERT_GE(second, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedAsAlreadyRunning(second, root + "/second.txt", running));
    const std::string withRefusal = ReadFileText(mainLog);
    EXPECT_EQ(withRefusal.rfind(firstLines, 0), 0u) << withRefusal;
    EXPECT_NE(withRefusal.find("already running", firstLines.size()), std::string::npos) << withRefusal;
    EXPECT_FALSE(fs::exists(ownLog));

    // With --multiple it runs beside the first, on a log of its own.
    pid_t beside = StartProgramCopy(copies[1], root, "--multiple", root + "/beside.txt");
    ASSERT_GE(beside, 0);
    running.pids.push_back(beside);
    bool besideStarted = false;
    for (int i = 0; i < kBuiltProgramPatienceSeconds * 50 && !besideStarted; ++i) {
        besideStarted = ReadFileText(ownLog).find(started) != std::string::npos;
        if (!besideStarted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(besideStarted) << "the copy with --multiple did not start\n" << ReadFileText(root + "/beside.txt");
    EXPECT_TRUE(running.End(beside)) << "the copy with --multiple did not end with 0";
    EXPECT_TRUE(running.End(first)) << "the first copy did not end with 0";

    const std::string mainText = ReadFileText(mainLog), ownText = ReadFileText(ownLog);
    EXPECT_EQ(mainText.rfind(withRefusal, 0), 0u) << mainText;
    EXPECT_EQ(CountOf(mainText, started), 1u) << mainText;
    EXPECT_EQ(CountOf(ownText, started), 1u) << ownText;
}

// Starts `program` like StartProgramCopy, with its runtime folder under root
// too, and as the user `uid` when that is not -1 (the error output is made
// before, by this process's user).
pid_t StartProgramCopyAs(const std::string& program, const std::string& root, const char* argument,
                         const std::string& errors, int uid) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (root + "/desktop").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        int out = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, 2);
        if (uid != -1) {
            // The sanitizer run's leak suppressions and preloaded library
            // live in the checkout, which the other user may not be able to
            // read: its copies run without the leak check (the program's
            // leaks are checked where it runs as this user).
            const char* asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            unsetenv("LSAN_OPTIONS");
            unsetenv("LD_PRELOAD");
            if (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0) _exit(98);
        }
        execl(program.c_str(), program.c_str(), argument, (char*)nullptr);
        _exit(99);
    }
    return pid;
}

// Whether some process holds slot 0 of a lock file in `folder` whose name
// starts with `prefix` (read without taking it, so a copy starting now is
// not disturbed).
bool LockIsHeldIn(const std::string& folder, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 1;
        bool held = fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
        close(fd);
        if (held) return true;
    }
    return false;
}

// The user folder's lock file cannot be opened by the copies, or the user
// folder is read-only for them: the lock in their runtime folder still
// keeps one copy. The copies run as another user (nobody's id) when this
// test runs as root, to whom file permissions mean nothing: so "another
// user's lock file" is root's own, left 0600 as by a start through sudo,
// and a read-only folder is one root owns. Run by a user, the same
// situations come from the permission bits. A second copy is refused with
// kExitAlreadyRunning and says so; where the folder takes logs, the first
// copy's log keeps its lines and gets the refusal at its end, and a copy
// with --multiple runs beside it on logfile2.txt.
TEST(TilloryProgram, OneCopyPerUserFolderWhenItsLockFileCannotBeOpened) {
    namespace fs = std::filesystem;
    std::string program = BuiltProgramPath();
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "tillory is not built";
    const bool asRoot = getuid() == 0;
    const int copyUser = asRoot ? 65534 : -1;
    enum Setup { kLockIsAFolder, kLockIsAnotherUsers, kFolderIsReadOnly, kRunningCopyIsRoots };
    const struct {
        const char* what;
        Setup setup;
    } cases[] = {
        {"instance.lock is a folder", kLockIsAFolder},
        {"instance.lock is another user's file", kLockIsAnotherUsers},
        {"the user folder is read-only", kFolderIsReadOnly},
        // The running copy was started through sudo: its locks are root's.
        {"the running copy is root's", kRunningCopyIsRoots},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setup == kRunningCopyIsRoots && !asRoot) continue;
        TR50Test::TempFolder temp("tillory_lockless");
        const std::string& root = temp.Path();
        // The program and its assets copied where the copies' user may read
        // them, whoever can read the build folder.
        const std::string copy = root + "/program/tillory";
        fs::create_directories(root + "/program");
        std::error_code error;
        fs::copy_file(program, copy, error);
        // Without the program's copy, the folders the copies' user owns, or a process, no row can run.
        ASSERT_FALSE(error) << error.message();
        fs::copy(fs::path(program).parent_path() / "assets", root + "/program/assets",
                 fs::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        const std::string userFolder = root + "/data/Corvane/tillory";
        const std::string lockPath = userFolder + "/instance.lock";
        for (const char* folder : {"/data/Corvane/tillory", "/desktop", "/run"})
            fs::create_directories(root + folder);
        chmod(root.c_str(), 0755);
        chmod((root + "/run").c_str(), 0700);
        if (asRoot) {
            for (const char* folder : {"/data", "/data/Corvane", "/data/Corvane/tillory", "/desktop", "/run"})
                ASSERT_EQ(chown((root + folder).c_str(), uid_t(copyUser), gid_t(copyUser)), 0);
        }
        switch (c.setup) {
        case kLockIsAFolder: fs::create_directories(lockPath + "/inside"); break;
        case kLockIsAnotherUsers:
            std::ofstream(lockPath) << "";
            chmod(lockPath.c_str(), asRoot ? 0600 : 0000);
            break;
        case kFolderIsReadOnly:
            if (asRoot) {
                ASSERT_EQ(chown(userFolder.c_str(), 0, 0), 0);
            }
            chmod(userFolder.c_str(), 0555);
            break;
        case kRunningCopyIsRoots: break;
        }
        // (The running root copy's log is not the user's to add to.)
        const bool logs = c.setup != kFolderIsReadOnly && c.setup != kRunningCopyIsRoots;
        const std::string mainLog = userFolder + "/logfile.txt", ownLog = userFolder + "/logfile2.txt";
        RunningCopies running;

        pid_t first = StartProgramCopyAs(copy, root, nullptr, root + "/first.txt",
                                         c.setup == kRunningCopyIsRoots ? -1 : copyUser);
        ASSERT_GE(first, 0);
        running.pids.push_back(first);
        // Up once it has logged its start (after taking its locks), or,
        // where it cannot log, once it holds the runtime folder's lock.
        const bool firstLogs = c.setup != kFolderIsReadOnly;
        bool up = false;
        for (int i = 0; i < kBuiltProgramPatienceSeconds * 50 && !up; ++i) {
            up = firstLogs ? ReadFileText(mainLog).find("tillory, version") != std::string::npos
                           : LockIsHeldIn(root + "/run", "tr50-instance-");
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(up) << "the first copy did not start\n" << ReadFileText(root + "/first.txt");
        if (!up)
            continue;
        const std::string firstLines = ReadFileText(mainLog);

        pid_t second = StartProgramCopyAs(copy, root, nullptr, root + "/second.txt", copyUser);
        ASSERT_GE(second, 0);
        EXPECT_NO_FATAL_FAILURE(ExpectRefusedAsAlreadyRunning(second, root + "/second.txt", running));
        if (!logs) {
            EXPECT_TRUE(running.End(first)) << "the first copy did not end with 0";
            continue;
        }
        const std::string withRefusal = ReadFileText(mainLog);
        EXPECT_EQ(withRefusal.rfind(firstLines, 0), 0u) << withRefusal;
        EXPECT_NE(withRefusal.find("already running", firstLines.size()), std::string::npos) << withRefusal;

        pid_t beside = StartProgramCopyAs(copy, root, "--multiple", root + "/beside.txt", copyUser);
        ASSERT_GE(beside, 0);
        running.pids.push_back(beside);
        bool besideStarted = false;
        for (int i = 0; i < kBuiltProgramPatienceSeconds * 50 && !besideStarted; ++i) {
            besideStarted = ReadFileText(ownLog).find("tillory, version") != std::string::npos;
            if (!besideStarted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(besideStarted) << "the copy with --multiple did not start\n"
                                   << ReadFileText(root + "/beside.txt");
        if (!besideStarted)
            continue;
        EXPECT_TRUE(running.End(beside)) << "the copy with --multiple did not end with 0";
        EXPECT_TRUE(running.End(first)) << "the first copy did not end with 0";
        const std::string mainText = ReadFileText(mainLog);
        EXPECT_EQ(mainText.rfind(withRefusal, 0), 0u) << mainText;
        EXPECT_EQ(CountOf(mainText, "tillory, version"), 1u) << mainText;
        EXPECT_EQ(CountOf(ReadFileText(ownLog), "tillory, version"), 1u);
    }
}

// The built program on SDL's offscreen driver with its data under a
// temporary folder: a termination signal closes its window, the game answers
// the close request with the quit message, and the program ends through its
// shutdown with 0 and a log without errors.
TEST(TilloryProgram, TerminationSignalEndsTheProgramWithZero) {
    std::string program = BuiltProgramPath();
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "tillory is not built";
    TR50Test::TempFolder temp("tillory_run");
    const std::string& root = temp.Path();
    auto readLog = [&] { return BuiltProgramLog(root); };

    pid_t pid = TR50Test::StartBuiltProgram(program, root, "");
    ASSERT_GE(pid, 0);
    int status = 0;
    auto waitForEnd = [&](int seconds) { return WaitForEnd(pid, &status, seconds); };

    // Running once the application object logged the game's name; then a
    // few frames more.
    bool started = WaitForBuiltProgramStart(root);
    bool endedEarly = false;
    if (started) endedEarly = waitForEnd(1);
    if (!started || endedEarly) {
        if (!endedEarly) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        FAIL() << (started ? "the program ended by itself" : "the program did not start") << "\n" << readLog();
    }

    kill(pid, SIGTERM);
    bool ended = waitForEnd(kBuiltProgramPatienceSeconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string log = readLog();
    ASSERT_TRUE(ended) << "the program did not end after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
}


// The built program on a display server that goes away while it runs (the
// user's session ends): the program ends by itself instead of waiting for
// the lost server forever.
TEST(TilloryProgram, EndsWhenItsDisplayServerGoesAway) {
    std::string program = BuiltProgramPath();
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "tillory is not built";
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    TR50Test::TempFolder temp("tillory_xRun");
    const std::string& root = temp.Path();

    // Xvfb picks a free display and writes its number to the pipe when ready.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               (char*)nullptr);
        _exit(99);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < readUntil) {
        ssize_t n = read(fds[0], &c, 1);
        if (n == 1 && c == '\n') break;
        if (n == 1) number += c;
        else if (n == 0) break;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fds[0]);
    auto stop = [](pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    };
    if (number.empty()) {
        stop(server);
        GTEST_SKIP() << "Xvfb did not start";
    }

    pid_t pid = TR50Test::StartBuiltProgram(program, root, ":" + number);
    ASSERT_GE(pid, 0);
    int status = 0;
    auto waitForEnd = [&](int seconds) { return WaitForEnd(pid, &status, seconds); };
    // Running once the application object logged the game's name.
    bool started = WaitForBuiltProgramStart(root);
    bool endedEarly = started ? waitForEnd(1) : false;
    stop(server);
    bool ended = endedEarly || waitForEnd(kBuiltProgramPatienceSeconds);
    if (!ended) stop(pid);
    ASSERT_TRUE(started) << "the program did not start";
    EXPECT_FALSE(endedEarly) << "the program ended before its display server went away";
    EXPECT_TRUE(ended) << "the program still ran " << kBuiltProgramPatienceSeconds
                       << " s after its display server went away";
}

}  // namespace
}  // namespace TR50
