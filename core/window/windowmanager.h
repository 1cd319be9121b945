// TWindowManager: the window system's global state. It keeps the modal
// stack (front = top, the root screen at the bottom), the keyboard focus,
// the windows waiting for safe destruction, the overlay windows drawn above
// everything, the raw windows that see every mouse event, the message queue
// and the link to the window script. The platform object owns the one
// manager; everything else reaches it through GetWindowManager.
//
// Entry points driven by the main loop: HandleEvent (every input event),
// FrameMove (update callback), Update (render callback) and DestroyAll
// (shutdown). Windows are deleted only at fixed points (start of input
// handling, end of a frame move, shutdown), so no handler, iteration or
// queued message ever sees a deleted window.
#pragma once

#include <list>
#include <map>
#include <set>

#include "core/base/lists.h"
#include "core/base/platformevent.h"
#include "core/base/str.h"
#include "core/window/window.h"

namespace TR50 {

class TLuaFunction;
class TMessage;
class TModalWindow;
class TWindowScriptLink;

class TWindowManager {
public:
    // Becomes the manager GetWindowManager answers while it lives (the
    // platform object makes the program's one manager).
    TWindowManager();
    // DestroyAll, then frees the containers.
    virtual ~TWindowManager();
    TWindowManager(const TWindowManager&) = delete;
    TWindowManager& operator=(const TWindowManager&) = delete;

    // --- Lifetime ---
    // Stores the script link (not owned), hands it the top modal window as
    // its current window, binds "SetTopModalOnly" in its Lua state and
    // schedules its script on the platform task list (which owns the script
    // task from then on).
    void SetWindowScript(TWindowScriptLink* script);
    TWindowScriptLink* GetWindowScript() const { return m_script; }
    // The root screen: pushed as the first modal window and sized to the
    // renderer's viewport when one exists.
    void SetRootWindow(TWindow* window);
    TWindow* GetRootWindow() const { return m_root; }
    // Pops every modal window (the root last), deletes the pending windows
    // and the overlay windows, and drops the queued messages undelivered.
    void DestroyAll();

    // --- Frame ---
    // Routes one input event (positions in screen coordinates).
    bool HandleEvent(const TPlatformEvent& event);
    // Platform tasks, queued messages, the top modal window's tasks (pass 0),
    // then the pending destructions. False without the application object.
    bool FrameMove(float elapsedSeconds);
    // Draw-pass tasks, then the modal stack and the overlay windows between
    // the renderer's BeginDraw and EndDraw.
    void Update();
    // Draws the modal stack from the topmost opaque full-screen modal window up.
    void Draw();
    void Invalidate() { m_changed = true; }
    bool IsChanged() const { return m_changed; }

    // --- Modal stack ---
    TWindow* GetTopModal() const { return m_modalStack.empty() ? nullptr : m_modalStack.front(); }
    TModalWindow* GetTopModalWindow() const;
    // The window becomes the top modal window and takes the focus; the
    // focus it took is kept for when it pops.
    void PushModal(TWindow* window);
    // Pops the top modal window (detached, tasks cleared, subtree told,
    // deleted later) and gives the focus back to the window that had it when
    // the popped one was pushed (a dialog's text field typed into before a
    // message came over it), or to the new top when that one is gone. An
    // empty stack is logged and left alone.
    void PopModal();
    // Pops from the top down to and including the window whose name or id
    // text equals name; then restarts the top modal window's clock.
    void DoPopModal(const str& name);
    void SetTopModalOnly(bool on) { m_topModalOnly = on; }
    bool IsTopModalOnly() const { return m_topModalOnly; }
    const std::list<TWindow*>& GetModalStack() const { return m_modalStack; }

    // --- Focus ---
    TWindow* GetFocus() const { return m_focus; }
    // Stores the focus and calls its OnFocus with the previous one; true
    // when the focus afterwards differs from the previous one.
    bool SetFocus(TWindow* window);

    // --- Window lifetime ---
    // Queues the window for deletion (once), untargets the queued messages
    // for it and its subtree, and forgets it as raw and hover window. The
    // caller detaches it from its parent first.
    void SafeDestroyWindow(TWindow* window);
    void DestroyPendingWindows();
    bool IsPendingDestruction(const TWindow* window) const;
    void ForgetWindow(TWindow* window);
    // Called by the window destructor: forgets it as focus, raw, hover and
    // modal focus window.
    void WindowDestroyed(TWindow* window);

    // --- Extra windows ---
    // Owned from now on; drawn after the modal stack, offered mouse events
    // before the top modal window.
    void AddOverlayWindow(TWindow* window);
    void AddRawWindow(TWindow* window) { m_rawWindows.insert(window); }
    void RemoveRawWindow(TWindow* window) { m_rawWindows.erase(window); }
    void SetMouseBlocked(bool on) { m_mouseBlocked = on; }
    bool IsMouseBlocked() const { return m_mouseBlocked; }

    // --- Scripts ---
    void RegisterWindowClass(const str& typeName, TWindowCreator creator);
    // Runs Lua text with the window as the script's current window.
    void RunScriptInWindow(TWindow* window, const str& text);
    // Calls the Lua function DisplayDialog with the texts as Lua values:
    // DisplayDialog{script, body = body, title = title, name = name}.
    void DisplayDialog(const str& script, const str& body, const str& title, const str& name);
    bool SetTranslateLabels(bool on);

    // --- Messages ---
    // Appends to the queue, which owns the message from now on.
    void PostMessage(TMessage* message);
    // Delivers queued messages until the queue is empty (messages posted on
    // the way included).
    void DispatchMessages();
    // Delivers one message now (owned from now on).
    void DeliverMessage(TMessage* message);
    // Hands a message nobody handled (and an optional Lua function) to the
    // window script, which takes the message; without one it is logged and
    // deleted.
    bool OnScriptMessage(TMessage* message, TLuaFunction* command);
    size_t GetQueuedMessageCount() const { return m_messages.size(); }

private:
    void RouteMouse(TPlatformEvent& copy, const TPlatformEvent& event);
    // Calls OnMouseLeave on a snapshot of top's hover list; false when the
    // top modal window changed on the way.
    bool LeaveHoverWindows(TModalWindow* top);

    bool m_skipDraw = false;
    TWindow* m_root = nullptr;
    std::list<TWindow*> m_modalStack;
    TCvLinkList<TWindow*> m_pending;
    TCvLinkList<TWindow*> m_overlays;
    bool m_topModalOnly = false;
    bool m_mouseBlocked = false;
    bool m_changed = true;
    TWindow* m_focus = nullptr;
    // For each modal window on the stack, the focus when it was pushed
    // (null once that window is destroyed).
    std::map<TWindow*, TWindow*> m_focusUnder;
    TWindowScriptLink* m_script = nullptr;
    std::list<TMessage*> m_messages;
    std::set<TWindow*> m_rawWindows;
};

// The window manager of the running program, or null when there is none.
TWindowManager* GetWindowManager();

// Has the running program's window manager (if any) draw again.
inline void InvalidateWindowManager()
{
    if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
}

}  // namespace TR50
