// The window manager: modal stack, focus, safe destruction, input routing,
// the per-frame update and draw, and the message queue.
#include "core/window/windowmanager.h"

#include <algorithm>
#include <vector>

#include <lua.hpp>

#include "core/asset/assetmanager.h"
#include "core/base/apphost.h"
#include "core/base/platformevent.h"
#include "core/base/log.h"
#include "core/script/luawrappers.h"
#include "core/base/message.h"
#include "core/script/script.h"
#include "core/base/strformat.h"
#include "core/window/modalwindow.h"
#include "core/window/windowrenderer.h"
#include "core/window/windowscriptlink.h"
#include "core/window/windowspiders.h"
#include "core/window/xsellwindow.h"

namespace TR50 {

namespace {

// Keeps the modal windows as a stack in which each pushed window also becomes a child of the
// former top, so walking GetParent from the top passes the modal windows below it. HandleEvent
// delivers queued messages and deletes pending windows before it routes an event: mouse events by
// position, key events by focus. A popped window goes to the pending list instead of being deleted
// at once, so a handler can pop the window it is running in. FrameMove runs tasks, messages and
// pending deletions; Update runs the second task pass and draws the modal stack, then the
// overlays.
TWindowManager* s_manager = nullptr;

bool IsMouseKind(int kind)
{
    // The leave event is not in this set: it has no position to route by, so HandleEvent gives it
    // a case of its own.
    return kind == kPlatformEventLeftDown || kind == kPlatformEventOtherButton || kind == kPlatformEventLeftUp ||
           kind == kPlatformEventMove || kind == kPlatformEventHover;
}

bool DeviceReady()
{
    // A missing host counts as not ready, which lets Update use TAppHost::Get() unchecked once
    // this has answered true.
    TAppHost* app = TAppHost::Get();
    return app && app->IsDeviceReady();
}

// "SetTopModalOnly(flag)": the window manager's top-modal-only switch.
int SetTopModalOnlyNative(lua_State* L, void* data)
{
    TWindowManager* manager = *static_cast<TWindowManager**>(data);
    // The comparison turns the call into a no-op once this manager is no longer the current one.
    // lua_toboolean reads a missing argument as false, but the number 0 as true.
    if (manager == GetWindowManager()) manager->SetTopModalOnly(lua_toboolean(L, 1) != 0);
    return 0;
}

}  // namespace

TWindowManager* GetWindowManager() { return s_manager; }

TWindowManager::TWindowManager() { s_manager = this; }

TWindowManager::~TWindowManager()
{
    // This must run while s_manager is still set, because windows report their destruction to the
    // window manager.
    DestroyAll();
    m_rawWindows.clear();
    // A manager constructed later has already replaced the pointer; that one must stay registered.
    if (s_manager == this) s_manager = nullptr;
}

// Null means either an empty stack or a top window that is not a TModalWindow, so callers that
// only need a window test GetTopModal separately.
TModalWindow* TWindowManager::GetTopModalWindow() const { return WindowCast<TModalWindow>(GetTopModal()); }

// --- Lifetime ---

void TWindowManager::SetWindowScript(TWindowScriptLink* script)
{
    // Stored before the null test, so passing null detaches the current script.
    m_script = script;
    if (!script) return;
    script->RegisterWindowClass("XSellWindow", TXSellWindow::GetCreator());
    // Windows pushed before there was a script were never announced to one; the new script learns
    // of the current top here.
    if (TWindow* top = GetTopModal()) script->PushWindow(top);
    TScript* host = script->GetScript();
    if (host && host->GetLuaState()) {
        TWindowManager* self = this;
        // The data is the address of a pointer, with the pointer's size, which is why
        // SetTopModalOnlyNative reads it as a TWindowManager**.
        LuaRegisterNative(host->GetLuaState(), "SetTopModalOnly", &SetTopModalOnlyNative, &self, sizeof(self));
    }
    if (host)
        if (TAppHost* app = TAppHost::Get()) app->AddTask(host);
}

void TWindowManager::SetRootWindow(TWindow* window)
{
    if (!window) return;
    m_root = window;
    PushModal(window);
    // A root pushed on an empty stack has no parent, so the size fallback in PushModal cannot
    // apply and the size comes from the viewport.
    if (TWindowRenderer* renderer = GetWindowRenderer()) {
        const TRect viewport = renderer->GetViewport();
        window->SetSize(viewport.Width(), viewport.Height());
    }
    window->OnAttach();
}

void TWindowManager::DestroyAll()
{
    while (!m_modalStack.empty()) PopModal();
    m_root = nullptr;
    // Comes after the pops, since each PopModal only queues its window for deletion.
    DestroyPendingWindows();
    // Overlays are on neither the modal stack nor the pending list, so they are deleted directly.
    // Each leaves the list first, so the list never holds a deleted window.
    auto& overlays = m_overlays.GetStorage();
    while (!overlays.empty()) {
        TWindow* window = overlays.front();
        overlays.pop_front();
        delete window;
    }
    // Messages go last: destroying a window walks this queue to clear its targets. What remains is
    // dropped without delivery.
    while (!m_messages.empty()) {
        TMessage* message = m_messages.front();
        m_messages.pop_front();
        delete message;
    }
}

// --- Modal stack ---

void TWindowManager::PushModal(TWindow* window)
{
    if (!window) return;
    TModalWindow* old = GetTopModalWindow();
    TWindow* oldTop = GetTopModal();
    if (old && !old->GetHoverList()->IsEmpty()) {
        const auto& list = old->GetHoverList()->GetStorage();
        // OnMouseLeave may change the hover list, so the loop runs over a copy. A window that an
        // earlier handler took out of the tree has no modal parent any more and is skipped.
        std::vector<TWindow*> snapshot(list.begin(), list.end());
        for (TWindow* hover : snapshot)
            if (hover->GetModalParent()) hover->OnMouseLeave();
    }
    m_modalStack.push_front(window);
    // Must be recorded before SetFocus below replaces m_focus; PopModal uses it to give the focus
    // back.
    m_focusUnder[window] = m_focus;
    if (oldTop) {
        // Attaching is off because OnAttach is called below, after the focus and the script
        // already refer to the new window.
        oldTop->AddChild(window, false);
        if (old) old->GetClock()->Pause();
    }
    SetFocus(window);
    if (m_script) m_script->SetCurrentModal(window);
    window->OnAttach();
    // Tested after OnAttach, which may set a size. Only the width decides, but both extents are
    // replaced: a window of 0 x 50 pushed over one of 800 x 600 becomes 800 x 600.
    if (window->GetWidth() == 0 && window->GetParent())
        window->SetSize(window->GetParent()->GetWidth(), window->GetParent()->GetHeight());
    Invalidate();
}

void TWindowManager::PopModal()
{
    if (m_modalStack.empty()) {
        DebugOut("TWindowManager::PopModal called with no modal window on the stack");
        return;
    }
    TWindow* window = m_modalStack.front();
    // The parent owns its children, so the window must leave the child list before it is queued,
    // or it would be deleted twice.
    if (TWindow* parent = window->GetParent()) parent->RemoveChild(window);
    // Only queues the window. The rest of this method, and the name test in DoPopModal, still read
    // it after this call.
    SafeDestroyWindow(window);
    m_modalStack.pop_front();
    TWindow* under = nullptr;
    if (auto it = m_focusUnder.find(window); it != m_focusUnder.end()) {
        under = it->second;
        m_focusUnder.erase(it);
    }
    if (TModalWindow* modal = WindowCast<TModalWindow>(window)) modal->ClearTasks();
    if (TWindow* top = GetTopModal()) {
        if (m_script) m_script->SetCurrentModal(top);
        // The saved focus is restored only if it still lies in the new top's tree, outside the
        // popped window, and is not waiting for deletion. Otherwise the new top gets the focus, as
        // it does when nothing was saved.
        const bool underLives = under && under != top && IsWithin(under, top) && !IsWithin(under, window) &&
                                !IsPendingDestruction(under);
        SetFocus(underLives ? under : top);
    } else if (m_script) {
        m_script->SetCurrentModal(nullptr);
    }
    if (window == m_root) m_root = nullptr;
    TModalPoppedSpider spider;
    // Runs after stack, script and focus have moved to the new top, so OnModalPopped handlers see
    // the final state while their own windows still exist.
    window->RunSpider(&spider, false);
    Invalidate();
    // Stops a walk in Draw that is under way, whose snapshot may still list this window. Update
    // clears the flag for the next frame.
    m_skipDraw = true;
}

void TWindowManager::DoPopModal(const str& name)
{
    // The name is looked up before anything is popped; without this pass an unknown name would
    // empty the whole stack.
    bool found = false;
    for (TWindow* w = GetTopModal(); w; w = w->GetParent())
        if (w->GetName() == name || w->GetIdText() == name) {
            found = true;
            break;
        }
    if (found) {
        // Pops down to and including the match. With A on top of B on top of C, the name of B
        // removes A and B and leaves C.
        while (!m_modalStack.empty()) {
            TWindow* popped = m_modalStack.front();
            PopModal();
            if (popped->GetName() == name || popped->GetIdText() == name) break;
        }
    }
    // Undoes the Pause from PushModal for the window now on top. It also runs when no name
    // matched.
    if (TModalWindow* top = GetTopModalWindow()) top->GetClock()->Start();
}

// --- Focus ---

bool TWindowManager::SetFocus(TWindow* window)
{
    TWindow* previous = m_focus;
    // Set before OnFocus, so a handler can move the focus on by calling SetFocus itself. The
    // result compares the final focus with the first: if the handler gives it back to the previous
    // window, the answer is false.
    m_focus = window;
    if (window) window->OnFocus(previous);
    return m_focus != previous;
}

// --- Window lifetime ---

bool TWindowManager::IsPendingDestruction(const TWindow* window) const
{
    const auto& pending = m_pending.GetStorage();
    return std::find(pending.begin(), pending.end(), window) != pending.end();
}

void TWindowManager::SafeDestroyWindow(TWindow* window)
{
    // Does not unlink the window: the caller must already have taken it out of its parent's list.
    // The memory stays valid until DestroyPendingWindows runs.
    if (!window) return;
    if (IsPendingDestruction(window))
        DebugOut(StrFormat("Warning:: Calling SafeDestroyWindow twice on the same window[%p:%s]",
                           static_cast<const void*>(window), window->GetName()));
    else
        m_pending.PushBack(window);
    // Messages aimed anywhere in the subtree lose their target but stay queued; DeliverMessage
    // then sends them to the focused window or the top modal window. This also runs on a repeated
    // call, which adds no second entry.
    for (TMessage* message : m_messages)
        if (message->GetWindow() && IsWithin(message->GetWindow(), window)) message->SetWindow(nullptr);
    // Done now and not at deletion, so the window gets no raw or hover events while it waits.
    ForgetWindow(window);
}

void TWindowManager::ForgetWindow(TWindow* window)
{
    m_rawWindows.erase(window);
    // Every modal window on the stack is visited, as the window may be in the hover list of one
    // that is now covered.
    for (TWindow* w = GetTopModal(); w; w = w->GetParent())
        if (TModalWindow* modal = WindowCast<TModalWindow>(w)) modal->RemoveHoverWindow(window);
}

void TWindowManager::WindowDestroyed(TWindow* window)
{
    if (m_focus == window) SetFocus(nullptr);
    m_focusUnder.erase(window);
    // PopModal follows these saved pointers, so an entry for a dead window must become null; the
    // pop then falls back to the new top.
    for (auto& [modal, focus] : m_focusUnder)
        if (focus == window) focus = nullptr;
    ForgetWindow(window);
    for (TWindow* w = GetTopModal(); w; w = w->GetParent())
        if (TModalWindow* modal = WindowCast<TModalWindow>(w))
            if (modal->GetFocusWindow() == window) modal->SetFocusWindow(nullptr);
    // A window deleted directly (not through the pending list) leaves no
    // dangling entry or message target behind.
    m_pending.GetStorage().remove(window);
    // An exact match is enough here, unlike in SafeDestroyWindow: children are deleted along with
    // the window and report themselves.
    for (TMessage* message : m_messages)
        if (message->GetWindow() == window) message->SetWindow(nullptr);
    if (m_root == window) m_root = nullptr;
    if (m_focus == window) m_focus = nullptr;
}

void TWindowManager::DestroyPendingWindows()
{
    auto& pending = m_pending.GetStorage();
    // Leaves before Invalidate, so the regular calls from HandleEvent and FrameMove do not
    // invalidate when nothing was deleted.
    if (pending.empty()) return;
    // Each entry leaves the list before its deletion; deletions may queue
    // further windows, which are deleted in the same call.
    while (!pending.empty()) {
        TWindow* window = pending.front();
        pending.pop_front();
        delete window;
    }
    Invalidate();
}

// --- Extra windows ---

void TWindowManager::AddOverlayWindow(TWindow* window)
{
    if (!window) return;
    // The manager owns overlays until DestroyAll. The newest is at the front and so is offered
    // mouse events first.
    m_overlays.PushFront(window);
    window->OnAttach();
}

// --- Scripts ---

void TWindowManager::RegisterWindowClass(const str& typeName, TWindowCreator creator)
{
    // Without a script the registration is dropped, not kept for later, so SetWindowScript has to
    // come first.
    if (m_script) m_script->RegisterWindowClass(typeName, creator);
}

void TWindowManager::RunScriptInWindow(TWindow* window, const str& text)
{
    TScript* host = m_script ? m_script->GetScript() : nullptr;
    if (!host) {
        DebugOut("TWindowManager::RunScriptInWindow without a window script");
        return;
    }
    // Makes the window the script's current one while the text runs; PopWindow below must balance
    // it.
    m_script->PushWindow(window);
    {
        // LUA_MULTRET leaves an open number of results on the stack. The inner block ends before
        // PopWindow, so they are gone by then.
        TLuaStackRestore restore(host->GetLuaState());
        host->DoLuaString(text, -1, LUA_MULTRET);
    }
    m_script->PopWindow();
}

void TWindowManager::DisplayDialog(const str& script, const str& body, const str& title, const str& name)
{
    TScript* host = m_script ? m_script->GetScript() : nullptr;
    if (!host || !host->GetLuaState()) {
        DebugOut("TWindowManager::DisplayDialog without a window script");
        return;
    }
    lua_State* L = host->GetLuaState();
    // Covers the early returns too, such as the one that leaves both looked-up values on the
    // stack.
    TLuaStackRestore restore(L);
    // The dialog waits for its messages, which only the dialog coroutine
    // can do: the call is bound into a closure (GetClosure) and run there.
    LuaRawLookupGlobal(L, "GetClosure");
    // The push order forms the call: GetClosure is the function, DisplayDialog its first argument
    // and the table built below its second, hence the 2 in both calls further down.
    LuaRawLookupGlobal(L, "DisplayDialog");
    if (!lua_isfunction(L, -2) || !lua_isfunction(L, -1)) {
        DebugOut("TWindowManager::DisplayDialog: the window script has no DisplayDialog function");
        return;
    }
    // The texts travel as Lua strings in a table, never as Lua source.
    lua_createtable(L, 1, 3);
    // Each push puts the value on top and the table at -2; the store then pops the value, leaving
    // the table on top for the next one. The script takes array slot 1, the other texts go under
    // named keys.
    LuaPushStr(L, script);
    lua_rawseti(L, -2, 1);
    LuaPushStr(L, body);
    LuaRawSetField(L, -2, "body");
    LuaPushStr(L, title);
    LuaRawSetField(L, -2, "title");
    LuaPushStr(L, name);
    LuaRawSetField(L, -2, "name");
    if (host->IsYielded()) {
        // A suspended coroutine (usually a dialog waiting for messages)
        // takes the closure as a command, so this dialog opens on top.
        if (host->CallProtected(2, 1) == 0) host->InjectFunction();
        return;
    }
    // GetClosure's result is a function: RunFunction starts it as the
    // dialog coroutine (or nests it under a running one).
    host->RunFunction(2, 1);
}

bool TWindowManager::SetTranslateLabels(bool on) { return m_script ? m_script->SetTranslateLabels(on) : false; }

// --- Messages ---

void TWindowManager::PostMessage(TMessage* message)
{
    // The queue owns the message from here on. Nothing is delivered until the next
    // DispatchMessages.
    if (message) m_messages.push_back(message);
}

void TWindowManager::DispatchMessages()
{
    // Messages posted by handlers are delivered in the same call, so the loop ends only when
    // handlers stop posting.
    while (!m_messages.empty()) {
        TMessage* message = m_messages.front();
        // Removed before delivery, so a nested DispatchMessages cannot deliver it a second time.
        m_messages.pop_front();
        DeliverMessage(message);
    }
}

void TWindowManager::DeliverMessage(TMessage* message)
{
    if (!message) return;
    // Quitting is handled before a destination is chosen, so no window can take or block it.
    if (message->GetKind() == kQuitNow) {
        delete message;
        if (TAppHost* app = TAppHost::Get()) app->PostQuit(0);
        return;
    }
    TWindow* destination = message->GetWindow();
    if (!destination) destination = m_focus ? m_focus : GetTopModal();
    if (!destination) {
        delete message;
        return;
    }
    // SendMessage takes ownership, so the message must not be used or deleted after this.
    destination->SendMessage(message);
}

bool TWindowManager::OnScriptMessage(TMessage* message, TLuaFunction* command)
{
    if (m_script) return m_script->ReceiveMessage(message, command);
    // With no script to receive them, both objects are deleted here; the caller must not use
    // either afterwards.
    DebugOut(StrFormat("TWindowManager::OnScriptMessage dumps message[%p] command[%p] without processing [no script]",
                       static_cast<const void*>(message), static_cast<const void*>(command)));
    delete message;
    delete command;
    return false;
}

// --- Frame ---

bool TWindowManager::LeaveHoverWindows(TModalWindow* top)
{
    const auto& list = top->GetHoverList()->GetStorage();
    std::vector<TWindow*> snapshot(list.begin(), list.end());
    // Cleared first, so that a set flag after a handler means this handler changed the list.
    top->SetHoverChanged(false);
    for (size_t i = 0; i < snapshot.size(); ++i) {
        snapshot[i]->OnMouseLeave();
        // The handler pushed or popped a modal window; the remaining snapshot belongs to a window
        // that is no longer on top.
        if (GetTopModal() != top) return false;
        if (top->GetHoverChanged()) {
            top->SetHoverChanged(false);
            // Only the part after i is filtered, so the index stays right. With A, B, C and A's
            // handler removing B, the snapshot becomes A, C and the next step visits C. Windows
            // that joined meanwhile are not added.
            auto keep = std::remove_if(snapshot.begin() + long(i) + 1, snapshot.end(),
                                       [top](TWindow* w) { return !top->IsHovering(w); });
            snapshot.erase(keep, snapshot.end());
        }
    }
    return true;
}

void TWindowManager::RouteMouse(TPlatformEvent& copy, const TPlatformEvent& event)
{
    // 1. Raw windows see every mouse event; their answers do not count.
    std::vector<TWindow*> raw(m_rawWindows.begin(), m_rawWindows.end());
    // A handler may unregister or destroy a later raw window, hence the copy and the membership
    // test before each call. Positions are still the event's own here.
    for (TWindow* window : raw)
        if (m_rawWindows.count(window)) window->HandleEvent(copy);
    // Read only now, because a raw window may have changed the stack.
    TWindow* top = GetTopModal();
    TModalWindow* topModal = GetTopModalWindow();
    if (!top) return;

    // 2. Hover-tracking windows of the top modal window; the first that
    //    handles the event ends the routing.
    if (topModal && !topModal->GetHoverList()->IsEmpty()) {
        const auto& list = topModal->GetHoverList()->GetStorage();
        std::vector<TWindow*> snapshot(list.begin(), list.end());
        topModal->SetHoverChanged(false);
        const TPoint screen(event.x, event.y);
        for (size_t i = 0; i < snapshot.size(); ++i) {
            TWindow* window = snapshot[i];
            // The pointer has left this window. If it stays in the hover list after OnMouseLeave,
            // it still gets the event, with a position outside its rectangle: for a window at
            // (100, 50), the point (90, 60) arrives as (-10, 10).
            if (!window->GetGlobalRect().Contains(screen)) {
                window->OnMouseLeave();
                // Breaks instead of returning: the window was only told of the leave, so the event
                // itself is still unused and goes on to the new top.
                if (GetTopModal() != top) break;
                if (!topModal->IsHovering(window)) continue;
            }
            TPoint local = screen;
            window->ScreenToClient(local);
            copy.x = local.x;
            copy.y = local.y;
            if (window->HandleEvent(copy)) return;
            // Here the event was already offered to a window that changed the stack, so it must
            // not reach the new top as well.
            if (GetTopModal() != top) return;
            if (topModal->GetHoverChanged()) {
                topModal->SetHoverChanged(false);
                auto keep = std::remove_if(snapshot.begin() + long(i) + 1, snapshot.end(),
                                           [topModal](TWindow* w) { return !topModal->IsHovering(w); });
                snapshot.erase(keep, snapshot.end());
            }
        }
        copy.x = event.x;
        copy.y = event.y;
    }
    // A hover handler may have changed the stack: go on with the top modal
    // window of now.
    top = GetTopModal();
    if (!top) return;

    // 3. Overlay windows, front first, when the point lies on them.
    std::vector<TWindow*> overlays(m_overlays.GetStorage().begin(), m_overlays.GetStorage().end());
    for (TWindow* overlay : overlays) {
        // IsShown is never true outside a modal window, so the overlay's two flags are tested
        // directly.
        if (!overlay->HasFlags(kWindowActive | kWindowVisible)) continue;
        TPoint local(event.x, event.y);
        overlay->ScreenToClient(local);
        if (!overlay->GetClientRect().Contains(local)) continue;
        TWindow* hit = overlay->HitTest(local, -1);
        // A fresh copy for each overlay keeps the converted position out of the later steps.
        TPlatformEvent fresh = event;
        TPoint inHit(event.x, event.y);
        hit->ScreenToClient(inHit);
        fresh.x = inHit.x;
        fresh.y = inHit.y;
        // Only a handled event stops here; otherwise it goes on to the next overlay and then to
        // the modal window beneath.
        if (hit->HandleEvent(fresh)) {
            DispatchMessages();
            return;
        }
        if (GetTopModal() != top) return;
    }

    // 4. The top modal window's tree.
    TPoint local(event.x, event.y);
    // Converted twice from the screen position: into the top window for the hit test, then into
    // the window that was hit. For a hit window at (280, 150), the point (300, 200) arrives as
    // (20, 50).
    top->ScreenToClient(local);
    TWindow* hit = top->HitTest(local, -1);
    TPoint inHit(event.x, event.y);
    hit->ScreenToClient(inHit);
    copy.x = inHit.x;
    copy.y = inHit.y;
    // A release nobody handled counts as pressing any key. The message is posted before
    // DispatchMessages, so it is delivered within this event.
    if (!hit->HandleEvent(copy) && event.kind == kPlatformEventLeftUp)
        PostMessage(new TMessage(kPressAnyKey, "mouse:up"));
    DispatchMessages();
}

bool TWindowManager::HandleEvent(const TPlatformEvent& event)
{
    if (TAssetManager* assets = TAssetManager::Instance()) assets->ResetLoader();
    // Earlier messages are delivered first, so the event meets the windows as those messages leave
    // them.
    DispatchMessages();
    if (event.kind == kPlatformEventClose && m_script) m_script->Resume(0);
    // Deleting before routing keeps dead windows out of it. The empty test follows because the
    // messages may have popped the last modal window.
    DestroyPendingWindows();
    if (m_modalStack.empty()) return false;
    // Routing rewrites the position for each receiver, so it works on a copy.
    TPlatformEvent copy = event;
    TWindow* top = GetTopModal();

    if (IsMouseKind(event.kind)) {
        RouteMouse(copy, event);
        return true;
    }
    switch (event.kind) {
    case kPlatformEventLeave: {
        std::vector<TWindow*> raw(m_rawWindows.begin(), m_rawWindows.end());
        for (TWindow* window : raw)
            if (m_rawWindows.count(window)) window->HandleEvent(copy);
        if (TModalWindow* topModal = GetTopModalWindow()) LeaveHoverWindows(topModal);
        DispatchMessages();
        return true;
    }
    case kPlatformEventKeyDown:
    case kPlatformEventKeyUp:
    case kPlatformEventChar: {
        // Kept from before the call, since the handler may move the focus; the tests below are
        // about the window that was offered the key.
        TWindow* const focus = m_focus;
        bool handled = (focus ? focus : top)->HandleEvent(copy);
        // A key the focused window and the windows it bubbled through left
        // alone goes to the window its modal window gives the keyboard to
        // (the game window of a room), when that one was not among them: a
        // click on another window of the dialog never takes the game's keys.
        TModalWindow* modal = GetTopModalWindow();
        // If the handler changed the top modal window, the key is not offered again, so one press
        // cannot act in two dialogs.
        TWindow* keys = modal && GetTopModal() == top ? modal->GetFocusWindow() : nullptr;
        if (!handled && keys && keys != modal && !IsWithin(focus ? focus : top, keys) && keys->IsShown())
            handled = keys->HandleEvent(copy);
        if (!handled && focus && event.kind == kPlatformEventKeyDown) {
            // Negative codes are named keys, the others are code points: 65 gives "raw:" followed
            // by the character A. With no focused window, no message is posted.
            str name = event.code < 0 ? "key:" + GetKeyName(event.code) : "raw:" + str(codepoint(event.code));
            PostMessage(new TMessage(kPressAnyKey, name));
        }
        DispatchMessages();
        return handled;
    }
    case kPlatformEventActivate: return false;
    default:
        DispatchMessages();
        // Looked up again, because the messages just delivered may have changed the stack.
        if (TWindow* now = GetTopModal()) return now->HandleEvent(event);
        return false;
    }
}

bool TWindowManager::FrameMove(float /*elapsedSeconds*/)
{
    TAppHost* app = TAppHost::Get();
    if (!app) return false;
    app->GetTaskList()->RunTasks(0);
    DispatchMessages();
    // Only the top modal window's tasks run, so timers of covered modal windows stand still. The
    // top is read after the messages, which may have changed it.
    if (TModalWindow* top = GetTopModalWindow()) top->RunTasks(0);
    // Last, so windows discarded by the tasks and messages of this frame are gone before it is
    // drawn.
    DestroyPendingWindows();
    return true;
}

void TWindowManager::Update()
{
    m_skipDraw = false;
    if (!GetTopModal()) return;
    if (DeviceReady()) {
        TAppHost::Get()->GetTaskList()->RunTasks(1);
        if (TModalWindow* top = GetTopModalWindow()) top->RunTasks(1);
    }
    // Cleared again because a pop in the tasks above must not suppress this frame; only a pop
    // during Draw should.
    m_skipDraw = false;
    TWindowRenderer* renderer = GetWindowRenderer();
    if (!renderer || !renderer->BeginDraw()) return;
    renderer->ClearDepth(1.0f);
    // Cleared before drawing, so a change flagged by a draw handler survives for the next frame.
    // When BeginDraw fails, the flag is left as it was.
    m_changed = false;
    Draw();
    // Overlays come after the modal stack, so they lie over it, and they are drawn even when Draw
    // stops early.
    std::vector<TWindow*> overlays(m_overlays.GetStorage().begin(), m_overlays.GetStorage().end());
    for (TWindow* overlay : overlays) overlay->Render();
    renderer->EndDraw();
}

void TWindowManager::Draw()
{
    if (m_skipDraw || m_modalStack.empty() || !DeviceReady()) return;
    if (m_topModalOnly) {
        GetTopModal()->Render();
        return;
    }
    // The topmost opaque modal window that covers the root starts the walk;
    // the ones below it are hidden anyway.
    const TRect rootRect = m_root ? m_root->GetGlobalRect() : TRect();
    // The front of the stack is the top, so this default is the bottom window, used when none
    // covers the root. The empty test above makes std::prev valid.
    auto start = std::prev(m_modalStack.end());
    for (auto it = m_modalStack.begin(); it != m_modalStack.end(); ++it) {
        TWindow* w = *it;
        const TRect g = w->GetGlobalRect();
        // All four edges must reach the root's. From top to bottom D, C, B, A, with only C opaque
        // and full size, the walk starts at C and draws C, then D.
        if (w->HasFlags(kWindowOpaque) && g.left <= rootRect.left && g.top <= rootRect.top &&
            g.right >= rootRect.right && g.bottom >= rootRect.bottom) {
            start = it;
            break;
        }
    }
    // From the start up to the top (a snapshot: drawing may pop windows,
    // which sets skip-draw and ends the walk).
    std::vector<TWindow*> order;
    for (auto it = start;; --it) {
        order.push_back(*it);
        // Tested after the push and before the decrement, since an iterator must not move in front
        // of begin().
        if (it == m_modalStack.begin()) break;
    }
    for (TWindow* w : order) {
        if (!DeviceReady() || m_skipDraw) break;
        w->Render();
    }
}

}  // namespace TR50
