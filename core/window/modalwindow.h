// TModalWindow: a window that can sit on the window manager's modal stack
// (dialogs, full-screen menus, the root screen). Only the top one receives
// input; bubbling of unhandled events and messages stops at it. It owns what
// its windows share: the hover list (pointer tracking and capture), the set
// of covering children that makes it opaque, a task list and a clock for its
// windows' timers, the focus window it restores, and its hot keys.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "core/base/clock.h"
#include "core/base/task.h"
#include "core/window/window.h"

namespace TR50 {

// The normalised form of a hot-key text: lower case, the modifiers in the
// order "shift-", "ctrl-", "alt-" ("control-" counts as "ctrl-"), a single
// key character upper-cased ("Ctrl-S" -> "ctrl-S", "F1" -> "f1", "@x" -> "@X").
str NormalizeHotKey(const str& text);

class TModalWindow : public TWindow {
public:
    using HoverList = TCvLinkList<TWindow*>;

    TModalWindow();
    // Posts kModalClosed named with the id text (when a window manager
    // exists), deletes the task list and the hover list, then the children.
    ~TModalWindow() override;

    static const void* ClassId();

    const char* GetClassName() const override { return "TModalWindow"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    // Starts the clock.
    bool OnAttach() override;
    // Fits to the children, then the plain post-children step.
    void PostChildrenInit(TWindowStyle* style) override;
    // kCloseWindow with a name closes the modal windows down to the named
    // one; a name starting with "http=" opens the rest as a URL.
    bool OnMessage(TMessage* message) override;
    // A press that no window took gives the focus back to the focus window.
    bool OnMouseDown(const TPoint* position) override;
    // Enter presses the default button and Escape the cancel button;
    // without one, kDefaultAction goes to the focus window (or here).
    bool OnChar(str character) override;
    // Hot keys.
    bool OnKeyDown(int key, int modifiers) override;
    // Passes the focus on to the focus window.
    void OnFocus(TWindow* previous) override;
    // Binds a hot-key text to a button name; an empty name removes it.
    virtual void RegisterHotKey(const str& text, const str& buttonName);

    // --- Hover list ---
    // Appends a window not yet in the list.
    void AddHoverWindow(TWindow* window);
    // Erases a listed window and sets the hover-changed flag.
    void RemoveHoverWindow(TWindow* window);
    bool IsHovering(const TWindow* window) const;
    HoverList* GetHoverList() const { return m_hoverList.get(); }
    bool GetHoverChanged() const { return m_hoverChanged; }
    void SetHoverChanged(bool changed) { m_hoverChanged = changed; }

    // --- Covering children ---
    // Records whether the window covers this one and makes this window
    // opaque exactly while some window does.
    void UpdateCoveringChild(TWindow* window, bool covers);
    bool IsCoveredBy(TWindow* window) const { return m_covering.count(window) != 0; }

    // --- Focus ---
    void SetFocusWindow(TWindow* window);
    TWindow* GetFocusWindow() const { return m_focusWindow; }

    // --- Tasks and clock ---
    void AddTask(TTask* task);
    // Deletes every task.
    void ClearTasks();
    void RunTasks(int mode);
    TTaskList* GetTaskList() const { return m_taskList.get(); }
    std::shared_ptr<TClock> GetClock() const { return m_clock; }

    // --- Hot keys ---
    // Presses the button of that name below this window.
    void PressHotKey(const str& buttonName);
    const std::map<str, str>& GetHotKeys() const { return m_hotKeys; }

private:
    std::unique_ptr<HoverList> m_hoverList;
    bool m_hoverChanged = false;
    std::unique_ptr<TTaskList> m_taskList;
    TWindow* m_focusWindow = nullptr;
    std::set<TWindow*> m_covering;
    std::shared_ptr<TClock> m_clock;
    std::map<str, str> m_hotKeys;
};

}  // namespace TR50
