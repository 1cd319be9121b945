// TPlatform: the application object, the one global object through which the
// engine and the game reach the platform. Built by the start-up sequence
// right after the data folders and the log exist, it fills the engine's
// setting defaults, seeds the platform's random generator, records the
// machine identifier, hands the data folders to the file layer, mounts the
// asset folder and publishes the game's name and version. Its destructor is
// the late part of the shutdown sequence: it stops the background loader,
// deletes the services, destroys the platform object and, when allowed,
// sends the two requests of the statistics service (post-settings, then the
// exit statistics).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/apphost.h"
#include "core/base/guid.h"
#include "core/base/random.h"
#include "core/base/str.h"
#include "core/base/task.h"

namespace TR50 {

class TAssetManager;
class TFontTable;
class TPlatformImpl;
class TStringTable;
class TTexture;

// Most operations forward to the platform object, which owns the window
// state, the random generator, the platform task list and the asset
// manager; this object owns only the reset task list.
class TPlatform : public TAppHost {
public:
    // Takes ownership of the platform object; given none (a tool), it builds
    // one for the stored command line that allows several instances. Becomes
    // the object Get answers before the first setting is stored, and the
    // settings store's reaction target once it holds the platform object.
    explicit TPlatform(std::unique_ptr<TPlatformImpl> platform);
    ~TPlatform() override;
    TPlatform(const TPlatform&) = delete;
    TPlatform& operator=(const TPlatform&) = delete;

    // The application object; null before it is built and from the middle of
    // its destruction on.
    static TPlatform* Get();
    // The platform object it owns (null once the destructor destroyed it).
    TPlatformImpl* GetPlatformImpl() const { return m_platform.get(); }

    // The platform task list, run every frame by the window manager; and the
    // reset task list, run once after every device reset. Both own their
    // tasks; removal during a run is deferred to the end of the run.
    TTaskList* GetTaskList() override;
    TTaskList* GetResetTaskList() { return m_resetTaskList.get(); }
    void AddResetTask(TTask* task) { m_resetTaskList->Add(task); }
    bool RemoveResetTask(TTask* task) { return m_resetTaskList->Remove(task); }

    // The platform object's asset manager.
    TAssetManager* GetAssetManager() const;
    // The platform object's string table (null once shutdown deleted it).
    TStringTable* GetStringTable() const override;
    // The vector fonts loaded by name; they live until this object ends.
    TFontTable* GetFontTable() const override { return m_fontTable.get(); }

    // The platform timer in milliseconds: the engine time source that tasks
    // and clocks without a clock of their own read (timesource.h), so every
    // reader sees the same time. Wraps at 2^32.
    static uint32_t GetTimer();
    // Suspends the calling thread for at least ms milliseconds.
    static void Sleep(int ms);

    // Posts the quit message, which ends the main loop.
    void PostQuit(int exitCode) override;
    // Called by the device error reports before they log an out-of-video-
    // memory failure. Does nothing.
    void OnOutOfVideoMemory() override {}

    // Display mode (window and device) through the platform object.
    void SetDisplayMode(int width, int height, bool fullScreen, bool keepAspect, int multiSample);
    bool SetFullScreen(bool on);
    bool IsFullScreen() const;
    void GetScreenMode(int* width, int* height, bool* fullScreen, bool* keepAspect, int* multiSample) const override;
    // True when the setting "alwaysallowwindowed" is true, else whether the
    // last requested size fits the desktop as a window.
    bool AlwaysAllowWindowed() const;
    void SetDialogBoxMode(bool on);
    // The device can be drawn to (it is not lost).
    bool IsDeviceReady() const override;

    // Shows or hides the cursor.
    void ShowCursor(bool visible);
    // Makes the texture the cursor with its hot spot (null: the system
    // arrow); it stays the cursor across device resets.
    void SetCursor(std::shared_ptr<TTexture> texture, int hotX, int hotY);
    // Opens an http, https or mailto URL in the desktop's browser or mail
    // program (see TPlatformImpl::OpenUrlImpl); false when refused or when
    // the opener cannot be started.
    bool OpenUrl(const str& url) override;
    // The desktop clipboard as UTF-8 text: false / empty when it cannot be
    // used.
    bool StringToClipboard(const str& text) override;
    str GetClipboardText();

    // A new GUID from the system's random source.
    static TGuid NewGuid();
    // The platform object's MT19937 generator, reseeded from three GUIDs
    // at construction.
    TRandom& GetRandom();
    uint32_t RandomNext() { return GetRandom().Next(); }
    // a + the integer part of Real53 x (b - a + 1): a value in a..b when
    // a <= b (a when they are equal). Computed without integer overflow.
    int RandRange(int a, int b) override;
    // The next word scaled into [0, 1).
    float RandFloat() override { return TRandom::WordToFloat(GetRandom().Next()); }

    // Registers the sound data-source builder for "spx" files. The game calls
    // it from its init callback.
    void EnableSpeexSounds();

    // Whether the constructor switched metrics on ("glintmark" true, or the
    // statistics service allowed without a request).
    bool AreMetricsOn() const { return m_metricsOn; }

private:
    // Owned; never null from construction until the destructor destroys it
    // (before the statistics requests).
    std::unique_ptr<TPlatformImpl> m_platform;
    // Run once after every device reset; deleted last.
    std::unique_ptr<TTaskList> m_resetTaskList;
    std::unique_ptr<TFontTable> m_fontTable;
    bool m_metricsOn = false;
};

// Registers the built-in cursor image as the memory file
// "__systemcursor__.png" unless a file of that name already exists. The
// application object makes it the file system's mount hook.
void RegisterSystemCursorImage();
// The built-in cursor image (PNG) and its size in bytes.
const uint8_t* GetSystemCursorImage(size_t* size);

// The machine identifier: 16 printable characters derived from the first
// network interface's hardware address (or, without one, from a new GUID),
// stable for one machine.
str MakeMachineId();
// The identifier of eight given bytes: the bytes are the six address bytes
// followed by address bytes 3 and 4 again; each byte with its cyclic
// successor gives two characters.
str MachineIdFromAddress(const uint8_t address[6]);

// The statistics service (host: setting "site", default "localhost").
// PostSettings: false unless "postmetrics" is true and PostSettingsDisabled
// is false; without send true, with send it first fetches
// "http://<site>/servlet/postSettings<param>" into "user:postsettings.xml"
// (param: setting "postsettingsparam", default "?game=<gamename>") and then
// answers whether the statistics are still allowed.
bool PostSettings(bool send);
// Whether "user:postsettings.xml" disables the statistics today: its root's
// first "disablepostmetrics" child with "until" negative (for good) or
// positive and above today's date as year*10000 + month*100 + day. False
// when the file is missing, unreadable or has no such element.
bool PostSettingsDisabled();
// The same rule for a given date (year*10000 + month*100 + day).
bool PostSettingsDisabled(int today);
// The same rule for the answer's text (its first 64 KB), as the statistics
// server sent it.
bool PostSettingsTextDisabled(const char* text, size_t size, int today);
// Posts the metrics handler's file, else "user:metrics.txt" (at most 65,536
// bytes), with the game's fields to
// "http://<site>/servlet/exitStats" and waits for the answer. Nothing is
// sent when the file is missing or empty.
void SendExitStatistics();

}  // namespace TR50
