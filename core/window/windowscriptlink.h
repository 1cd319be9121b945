// What the window manager needs of the window script (the window system's
// Lua state): receiving the messages nobody handled, resuming its dialog
// coroutine, its creation stack of current windows, its window-class
// registry and its Lua state. The window script implements this interface;
// the manager does not own it.
#pragma once

#include "core/base/str.h"
#include "core/window/window.h"

namespace TR50 {

class TLuaFunction;
class TMessage;
class TScript;

class TWindowScriptLink {
public:
    TWindowScriptLink() = default;
    virtual ~TWindowScriptLink() = default;
    TWindowScriptLink(const TWindowScriptLink&) = delete;
    TWindowScriptLink& operator=(const TWindowScriptLink&) = delete;

    // Takes the message (may be null) and the command (may be null): resumes
    // the waiting dialog coroutine with them or queues them in Lua.
    virtual bool ReceiveMessage(TMessage* message, TLuaFunction* command) = 0;
    // Resumes the dialog coroutine with count values from the stack top.
    virtual int Resume(int count) = 0;
    // The creation stack of current windows.
    virtual void PushWindow(TWindow* window) = 0;
    virtual void PopWindow() = 0;
    virtual void SetCurrentModal(TWindow* window) = 0;
    // Stores the flag and returns the previous value.
    virtual bool SetTranslateLabels(bool on) = 0;
    virtual void RegisterWindowClass(const str& typeName, TWindowCreator creator) = 0;
    // The script object behind the link (its Lua state and task), or null.
    virtual TScript* GetScript() = 0;
};

}  // namespace TR50
