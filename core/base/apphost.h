// What the engine's libraries ask of the application object and of the
// platform object. Both live in the composition root (core/engine), which
// registers them here while they exist; below it, code reaches them only
// through these interfaces, so no library includes the root's headers.
#pragma once

#include "core/base/str.h"
#include "core/base/task.h"

namespace TR50 {

class TFontTable;
class TStringTable;

// The application object as the libraries see it.
class TAppHost {
public:
    // The registered application object; null before it is built and from
    // the middle of its destruction on.
    static TAppHost* Get();
    // The application object registers itself when built and unregisters
    // (null) when it goes.
    static void Set(TAppHost* host);

    virtual ~TAppHost() = default;

    // The platform task list, run every frame by the window manager. It
    // owns its tasks; removal during a run is deferred to the end of it.
    virtual TTaskList* GetTaskList() = 0;
    void AddTask(TTask* task) { GetTaskList()->Add(task); }
    bool RemoveTask(TTask* task) { return GetTaskList()->Remove(task); }

    // Posts the quit message, which ends the main loop.
    virtual void PostQuit(int exitCode) = 0;
    // Called by the device error reports before they log an out-of-video-
    // memory failure.
    virtual void OnOutOfVideoMemory() {}
    // Opens an http, https or mailto URL in the desktop's browser or mail
    // program; false when refused or when the opener cannot be started.
    virtual bool OpenUrl(const str& url) = 0;
    // Puts UTF-8 text on the desktop clipboard; false when it cannot be used.
    virtual bool StringToClipboard(const str& text) = 0;
    // The display mode (any pointer may be null).
    virtual void GetScreenMode(int* width, int* height, bool* fullScreen, bool* keepAspect,
                               int* multiSample) const = 0;
    // The device can be drawn to: there is a platform object and the device
    // is not lost.
    virtual bool IsDeviceReady() const = 0;
    // The vector fonts loaded by name.
    virtual TFontTable* GetFontTable() const = 0;
    // The string table (null once shutdown deleted it).
    virtual TStringTable* GetStringTable() const = 0;
    // A value in a..b from the platform's generator (a when they are equal).
    virtual int RandRange(int a, int b) = 0;
    // The platform generator's next word scaled into [0, 1).
    virtual float RandFloat() = 0;
};

// The platform object as the libraries see it.
class TPlatformHost {
public:
    // The registered platform object, null outside its lifetime.
    static TPlatformHost* Get();
    // The platform object registers itself when built and unregisters
    // (null) when it goes.
    static void Set(TPlatformHost* host);

    virtual ~TPlatformHost() = default;

    // Where the requested game area sits centred in the back buffer.
    virtual void GetViewportOffset(int& x, int& y) const = 0;
    // The scale of the setting "viewportscale" (1 by default).
    virtual float GetViewportScale() const = 0;
    // Whether a hosting portal runs the game.
    virtual bool IsHosted() const = 0;
    // The desktop clipboard as UTF-8 text; empty when it cannot be used or
    // holds no text.
    virtual str GetClipboardText() = 0;
    // The string table made with the platform object (null once deleted).
    virtual TStringTable* GetStringTable() const = 0;

    // What the movie host changes while a movie plays and puts back after.
    // Whether the platform's mouse cursor is shown, and showing or hiding it.
    virtual bool IsCursorShown() const { return true; }
    virtual void ShowCursor(bool /*visible*/) {}
    // The device's dialog-box mode (child windows drawn over the device).
    virtual void SetDialogBoxMode(bool /*on*/) {}
    // Lets go of the mouse capture.
    virtual void ReleaseMouseCapture() {}
    // Gives the keyboard focus back to the game's window.
    virtual void FocusGameWindow() {}
};

}  // namespace TR50
