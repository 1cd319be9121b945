// The engine's entry: the game's entry point calls EnginePreInit, its own
// settings function, then EngineMain with its five callbacks. EngineMain
// builds the engine's services in a fixed order, runs the main loop until
// the quit message, tears everything down in a fixed order and returns the
// process exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/engine/platformimpl.h"
#include "core/base/str.h"

namespace TR50 {

// Makes the calling thread engine thread 0, records the program folders and
// loads "::assets/settings.xml" (with the cheat gate) into the settings store.
void EnginePreInit();

// Stores "exepath", "programdir" (the executable's folder with a trailing
// '/') and "startupdir" (the current directory at start), then makes the
// program folder the current directory.
void InitProgramFolders();

// Offers the command line to the optional test-harness library
// "cvHarness.dll" in the program folder ("programdir", else the
// executable's folder; never the library search path): its "TestHook" gets
// the address of a pointer to a writable copy of the line and may point it
// elsewhere. A missing library or export changes nothing; a library with
// the hook stays loaded for the life of the process.
void LoadTestHarness(std::string& commandLine);
// Closes the kept library, so that the next LoadTestHarness looks for it
// again (the tests; a line the hook handed back has been copied by then).
void UnloadTestHarness();

// Sets the platform object's user, common and desktop folders for the game's
// sub-folder, acts on "-wd=", and stores "userdata", "commondata" and
// "workingdir".
void InitDataFolders(const str& subFolder);
// Every frame, with the engine time: when InitDataFolders found no usable
// user folder, tries to make it once TPrefsDB::kRetryIntervalMs have passed
// since the last try (the store's beat, so that its next try finds the
// folder). Once made, it becomes the platform's user folder (and the
// common and desktop folders where those were missing), "userdata" and the
// root of "user:", and the log starts there. True on the frame it does.
bool RetryUserFolderIfDue(int32_t nowMs);

// Start-up step 3, the single-instance step: the platform object
// (TPlatformImpl::CreatePlatform), or null when another copy of the game
// runs on the same user folder, said on standard error and at the end of
// that copy's log ("logfile.txt", added to, never taken over).
std::unique_ptr<TPlatformImpl> CreatePlatformForThisCopy(void* instance, void* previousInstance, const str& line,
                                                         int showCommand, bool allowSeveralInstances);

// Start-up step 9: the log is this copy's own (ClaimLogFileName):
// "logfile.txt", a numbered one beside another copy (--multiple), none when
// too many run (said on standard error). A copy that found no lock at all
// says so on standard error and in its log ("logfile-<pid>.txt").
void OpenOwnLog(TPlatformImpl& platform);

// Calls the init callback; false (logged as "cvInit returned FALSE: going
// to immediate shutdown.") when it refuses or is missing.
bool CallGameInit(const str& commandLine, TGameInitFunc init);

// What EngineMain returns when another copy of the game holds the
// single-instance lock (said on standard error and in the log).
constexpr int kExitAlreadyRunning = 2;

// Runs the engine. Returns 0 for a run that ended normally,
// kExitAlreadyRunning for a second instance, 1 when the start failed (init
// refused, no window or device) — the shutdown runs all the same — and -1
// for a "-wnd=" handle that is not a window. The ten arguments follow the classic program entry: instance,
// previous instance (unused), command line, show command, the callbacks, and
// whether several instances may run at once.
int EngineMain(void* instance, void* previousInstance, const char* commandLine, int showCommand,
               TGameInitFunc init, TGameEventFunc event, TGameRenderFunc render, TGameUpdateFunc update,
               TGameShutdownFunc shutdown, bool allowSeveralInstances);

// The longest step the game advances in one frame: 0.05 s. Longer steps
// (a stall, a lost device) become 0.05; NaN passes unchanged.
float ClampFrameStep(float seconds);

}  // namespace TR50
