// Modal windows: hover list, covering children, task list and clock, focus
// window, hot keys, the default and cancel keys, and the close and URL
// messages.
#include "core/window/modalwindow.h"

#include <algorithm>

#include "core/base/apphost.h"
#include "core/base/platformevent.h"
#include "core/base/log.h"
#include "core/base/message.h"
#include "core/base/strformat.h"
#include "core/window/buttonlink.h"
#include "core/window/windowmanager.h"
#include "core/window/windowspiders.h"

namespace TR50 {

namespace {

bool StartsWith(const str& text, const char* prefix) { return text.Find(prefix, str::kAnchored, 0) == 0; }

bool Contains(const str& text, const char* part) { return text.Find(part) >= 0; }

}  // namespace

// Brings a hot key to one spelling, so registration and key presses look up the same map entry.
// Modifiers come out in the fixed order shift, ctrl, alt however they were typed, a one-letter key
// turns upper case, and longer key names stay lower case. "Alt-Shift-x" becomes "shift-alt-X".
str NormalizeHotKey(const str& text)
{
    str lower = text;
    lower.MakeLower();
    str result;
    // A lone "@" is the key itself, not a prefix, hence the length test.
    if (lower.Length() > 1 && StartsWith(lower, "@")) {
        result = "@";
    } else {
        if (Contains(lower, "shift-")) result += "shift-";
        if (Contains(lower, "ctrl-") || Contains(lower, "control-")) result += "ctrl-";
        if (Contains(lower, "alt-")) result += "alt-";
    }
    // The rebuilt prefix is as long as the typed one except that "control-" has three letters more
    // than "ctrl-". For "Control-A" the skip is 5 + 3 = 8, which leaves "a" and gives "ctrl-A".
    const int skip = result.Length() + (Contains(lower, "control-") ? 3 : 0);
    str key = lower.Mid(skip);
    if (key.Length() == 1) {
        codepoint c = key.CharAt(0);
        if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        result.AppendChar(c);
    } else {
        result += key;
    }
    return result;
}

TModalWindow::TModalWindow()
    : m_hoverList(std::make_unique<HoverList>()), m_taskList(std::make_unique<TTaskList>()), m_clock(TClock::Create())
{
    SetFlagsDirect(GetFlags() | kWindowModal);
}

TModalWindow::~TModalWindow()
{
    // Posted first, while the window can still supply its manager and id text.
    if (TWindowManager* manager = GetWindowManager()) manager->PostMessage(new TMessage(kModalClosed, GetIdText()));
    // Deleting the tasks clears the timer field of each window whose timer
    // was among them.
    m_taskList.reset();
    m_hoverList.reset();
    m_hotKeys.clear();
    m_clock.reset();
    m_covering.clear();
    m_focusWindow = nullptr;
}

const void* TModalWindow::ClassId()
{
    // Only the address matters: a static object has one address for the whole run, so it serves as
    // the identity of this class.
    static const char identity = 0;
    return &identity;
}

bool TModalWindow::OnAttach()
{
    if (m_clock) m_clock->Start();
    return true;
}

void TModalWindow::PostChildrenInit(TWindowStyle* style)
{
    FitToChildren();
    TWindow::PostChildrenInit(style);
}

bool TModalWindow::OnMessage(TMessage* message)
{
    if (!message) return false;
    const str& name = message->GetName();
    if (message->GetKind() == kCloseWindow) {
        // The name says which window to pop; without one the message is left unhandled.
        if (name.IsEmpty()) return false;
        if (TWindowManager* manager = GetWindowManager()) manager->DoPopModal(name);
        return true;
    }
    // The rest of the name after the five characters of "http=" is the URL. An empty URL opens
    // nothing, but the message still counts as handled.
    if (StartsWith(name, "http=")) {
        str url = name.Mid(5);
        if (url.IsNotEmpty())
            if (TAppHost* app = TAppHost::Get()) app->OpenUrl(url);
        return true;
    }
    return false;
}

// A press first returns a strayed focus to the focus window and is consumed by that. Once the
// focus is there, the press is reported as unhandled.
bool TModalWindow::OnMouseDown(const TPoint* /*position*/)
{
    TWindowManager* manager = GetWindowManager();
    if (m_focusWindow && manager && manager->GetFocus() != m_focusWindow) {
        manager->SetFocus(m_focusWindow);
        return true;
    }
    return false;
}

// Handles Enter (13) and Escape (27) only. The spider looks for the default and the cancel button;
// if the wanted one is missing or its fire call returns false, kDefaultAction goes to the focus
// window, or to this window when there is none.
bool TModalWindow::OnChar(str character)
{
    const codepoint c = character.CharAt(0);
    if (c != 13 && c != 27) return false;
    FindDefault spider;
    RunSpider(&spider, false);
    TWindow* button = c == 13 ? spider.defaultButton : spider.cancelButton;
    const TButtonLink& link = GetButtonLink();
    if (button && link.fire && link.fire(button)) return true;
    TWindow* target = m_focusWindow ? m_focusWindow : this;
    target->SendMessage(new TMessage(kDefaultAction));
    return true;
}

bool TModalWindow::OnKeyDown(int key, int modifiers)
{
    str text;
    if (modifiers & kModifierShift) text += "shift-";
    if (modifiers & kModifierControl) text += "ctrl-";
    if (modifiers & kModifierAlt) text += "alt-";
    const str keyName = GetKeyName(key);
    text += keyName;
    auto it = m_hotKeys.find(NormalizeHotKey(text));
    // A binding with the exact modifiers wins. Otherwise an "@" binding matches the key under any
    // modifiers: "@f5" also answers shift and F5 when "shift-f5" is not registered.
    if (it == m_hotKeys.end()) it = m_hotKeys.find(NormalizeHotKey("@" + keyName));
    if (it == m_hotKeys.end()) return false;
    // A copy: the press may register or remove hot keys.
    const str button = it->second;
    PressHotKey(button);
    SetSwallowNextChar(true);
    return true;
}

void TModalWindow::OnFocus(TWindow* /*previous*/)
{
    // Passes the focus on to the focus window; the test against this keeps the window from handing
    // the focus to itself again.
    if (m_focusWindow && m_focusWindow != this)
        if (TWindowManager* manager = GetWindowManager()) manager->SetFocus(m_focusWindow);
}

void TModalWindow::RegisterHotKey(const str& text, const str& buttonName)
{
    // Registering a key twice replaces its button, and an empty button name removes the binding.
    const str key = NormalizeHotKey(text);
    if (buttonName.IsNotEmpty()) m_hotKeys[key] = buttonName;
    else m_hotKeys.erase(key);
}

void TModalWindow::PressHotKey(const str& buttonName)
{
    TWindow* window = FindChild(buttonName, -1);
    const TButtonLink& link = GetButtonLink();
    if (IsButton(window) && link.press) {
        link.press(window);
        return;
    }
    DebugOut(StrFormat("ERROR: Hot key button not found. Button:'%s'", buttonName));
}

// --- Hover list ---

void TModalWindow::AddHoverWindow(TWindow* window)
{
    // A window enters the list once at most. The list pointer is null once the destructor has
    // reset it, so later calls do nothing.
    if (!m_hoverList || !window || IsHovering(window)) return;
    m_hoverList->PushBack(window);
}

void TModalWindow::RemoveHoverWindow(TWindow* window)
{
    if (!m_hoverList || !IsHovering(window)) return;
    // Set only when a listed window really leaves.
    m_hoverChanged = true;
    m_hoverList->GetStorage().remove(window);
}

bool TModalWindow::IsHovering(const TWindow* window) const
{
    if (!m_hoverList) return false;
    const auto& list = m_hoverList->GetStorage();
    return std::find(list.begin(), list.end(), window) != list.end();
}

// --- Covering ---

void TModalWindow::UpdateCoveringChild(TWindow* window, bool covers)
{
    // The window stays opaque while at least one child covers it: with A and B covering, removing
    // A keeps the flag and removing B clears it.
    if (covers) m_covering.insert(window);
    else m_covering.erase(window);
    SetFlags(m_covering.empty() ? (GetFlags() & ~kWindowOpaque) : (GetFlags() | kWindowOpaque));
}

// --- Focus ---

void TModalWindow::SetFocusWindow(TWindow* window)
{
    m_focusWindow = window;
    TWindowManager* manager = GetWindowManager();
    // The focus moves at once only if this window holds it now; otherwise the stored window waits
    // for OnFocus or the next mouse press.
    if (manager && manager->GetFocus() == this && window != this) manager->SetFocus(window);
}

// --- Tasks ---

void TModalWindow::AddTask(TTask* task)
{
    if (m_taskList && task) m_taskList->Add(task);
}

void TModalWindow::ClearTasks()
{
    if (m_taskList) m_taskList->DeleteAll();
}

void TModalWindow::RunTasks(int mode)
{
    if (m_taskList) m_taskList->RunTasks(mode);
}

}  // namespace TR50
