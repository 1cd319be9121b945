// TWindow, the node of the window tree, and TWindowAnim, the periodic task
// behind a window's timer.
//
// A window has a rectangle in its parent's coordinates, a name, a flags
// word, the child windows it owns and an optional timer. Windows live under
// a modal window (modalwindow.h), which holds the hover list, the covering
// children, the task list and the clock their operations use. The window
// manager (windowmanager.h) routes input to windows, draws the modal stack
// and destroys windows at safe points.
//
// The front of the child list is the most recently added child: drawing goes
// from the back to the front (later children over earlier ones), hit tests
// and event fall-through from the front to the back.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/animtask.h"
#include "core/base/lists.h"
#include "core/base/platformevent.h"
#include "core/base/rect.h"
#include "core/base/str.h"

namespace TR50 {

class TMessage;
class TModalWindow;
class TWindow;
class TWindowAnim;
class TWindowSpider;
class TWindowStyle;

// Makes a new, uninitialised window of one class. A class creatable from Lua
// uses its creator's address as its class identity.
using TWindowCreator = TWindow* (*)();

// Bits of the flags word.
enum : uint32_t {
    // The window is a TModalWindow: bubbling stops at it.
    kWindowModal = 0x1,
    // A left press on or inside the window gives it the keyboard focus.
    kWindowFocusable = 0x2,
    // Set by the root screen, text and image windows; nothing reads it.
    kWindowMarked = 0x4,
    // Begins a radio-button group.
    kWindowBeginGroup = 0x8,
    // Set at construction; with kWindowVisible the window counts as shown.
    kWindowActive = 0x100,
    kWindowVisible = 0x200,
    // The window covers what lies below it.
    kWindowOpaque = 0x1000,
    // Set by the Lua creator until Init and PostChildrenInit have run.
    kWindowInitPending = 0x2000,
    kWindowPostInitPending = 0x4000,
    // Button behaviour bits.
    kWindowSendToParent = 0x10000,
    kWindowCloseButton = 0x20000,
    kWindowDefaultButton = 0x40000,
    kWindowCancelButton = 0x80000,
    // Low 8 bits of the serial number.
    kWindowSerialMask = 0xff000000,
    // The bits SetFlags may change, and the ones fixed after construction.
    kWindowChangeableMask = 0x00ffff08,
    kWindowFixedMask = 0xff0000f7,
};

// Coded window coordinates: a position below kCoordCentreBase is plain,
// kCoordCentreBase up to kCoordFarBase is centred in the parent
// (kCoordCentre = the centre), kCoordFarBase and above is measured from the
// parent's far edge (kCoordFlush = flush with it). Sizes of kCoordFarBase
// and above place the far edge relative to the parent's far edge; negative
// sizes mean the position names the window's far edge.
constexpr int32_t kCoordCentreBase = 40000;
constexpr int32_t kCoordCentre = 80000;
constexpr int32_t kCoordFarBase = 120000;
constexpr int32_t kCoordFlush = 160000;

// Resolves one axis of a coded position and size against the parent's extent
// on that axis. centre and farEdge are the align bits of the axis (centre on
// the position, position is the far edge). Without a parent only the align
// bits apply. Results are held to the 32-bit range.
void ResolveWindowAxis(int32_t& position, int32_t& size, int32_t parentExtent, bool hasParent, bool centre,
                       bool farEdge);

// The window system's swallow-next-character flag: a hot key sets it so the
// character event that follows the key press reaches no window.
void SetSwallowNextChar(bool on);
bool GetSwallowNextChar();

class TWindow {
public:
    using ChildList = TCvLinkList<TWindow*>;

    TWindow();
    // Deletes the children at once (front first) and tells the window
    // manager. The window must already be out of its parent's list.
    virtual ~TWindow();
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    // A new plain window; its address is TWindow's class identity.
    static TWindow* Create();
    static TWindowCreator GetCreator() { return &TWindow::Create; }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TWindow::Create); }

    // --- Class test ---
    virtual const char* GetClassName() const { return "TWindow"; }
    virtual bool IsA(const void* classId) const { return classId == ClassId(); }
    virtual bool IsKindOf(const void* classId) const { return classId == ClassId(); }

    // --- Overridable behaviour ---
    // Called when added with attaching and when a modal window is pushed;
    // false makes AddChild detach and destroy the window.
    virtual bool OnAttach() { return true; }
    // Clears the init-pending bit, takes the name and lays out with pass 0.
    // A null style reads every key as absent.
    virtual void Init(TWindowStyle* style);
    // Clears the post-init bit, fits to the children when "fit" is true and
    // lays out with pass 1.
    virtual void PostChildrenInit(TWindowStyle* style);
    virtual void Draw() {}
    virtual void DrawAfterChildren() {}
    virtual bool AddChild(TWindow* child, bool attach);
    // Takes the child out of the list without deleting it.
    virtual void RemoveChild(TWindow* child);
    // Called on every window of a popped modal window's subtree.
    virtual void OnModalPopped() {}
    virtual void SetScrollPosition(float /*position*/, int32_t /*extra*/) {}
    // True when the message was handled (the caller then deletes it).
    virtual bool OnMessage(TMessage* /*message*/) { return false; }
    // True keeps the timer running.
    virtual bool OnTimer() { return false; }
    // Joins or leaves the hover list of the modal parent.
    virtual void TrackHover(bool on);
    virtual bool OnMouseDown(const TPoint* /*position*/) { return false; }
    virtual bool OnMouseButton(const TPoint* /*position*/, int /*code*/) { return false; }
    virtual bool OnMouseUp(const TPoint* /*position*/) { return false; }
    virtual bool OnMouseMove(const TPoint* /*position*/) { return false; }
    virtual bool OnMouseLeave() { return false; }
    virtual bool OnChar(str /*character*/) { return false; }
    virtual bool OnKeyDown(int /*key*/, int /*modifiers*/) { return false; }
    virtual bool OnKeyUp(int /*key*/) { return false; }
    virtual bool OnMouseHover(const TPoint* /*position*/) { return false; }
    // Called on the window that receives the keyboard focus.
    virtual void OnFocus(TWindow* /*previous*/) {}
    // Called by SetFlags after the word changed.
    virtual void OnFlagsChanged() {}

    // --- Accessors ---
    str GetName() const { return m_name; }
    void SetName(const str& name) { m_name = name; }
    TWindow* GetParent() const { return m_parent; }
    // Stores the parent and returns the previous one (AddChild and
    // RemoveChild only).
    TWindow* SetParent(TWindow* parent);
    ChildList* GetChildList() const { return m_children.get(); }
    int32_t GetWidth() const { return m_rect.right - m_rect.left; }
    int32_t GetHeight() const { return m_rect.bottom - m_rect.top; }
    TPoint GetPosition() const { return TPoint(m_rect.left, m_rect.top); }
    TRect GetClientRect() const { return TRect(0, 0, GetWidth(), GetHeight()); }
    const TRect& GetRectRef() const { return m_rect; }
    int32_t GetSerial() const { return m_serial; }
    // The serial as "%8x".
    str GetIdText() const;

    // --- Flags ---
    uint32_t GetFlags() const { return m_flags; }
    bool HasFlags(uint32_t bits) const { return (m_flags & bits) == bits; }
    // Changes the changeable bits; an attempt on a fixed bit is logged and
    // ignored. Reports covering to the modal parent and sends leave
    // notifications when the window stops being shown.
    void SetFlags(uint32_t flags);
    void ChangeFlags(uint32_t bits, bool on);
    void SetVisible(bool visible) { ChangeFlags(kWindowVisible, visible); }

    // --- Geometry ---
    void SetPosition(int32_t x, int32_t y);
    void SetPositionPoint(const TPoint& p) { SetPosition(p.x, p.y); }
    void SetSize(int32_t width, int32_t height);
    // Grows (never shrinks) to the largest right and bottom child edges.
    void FitToChildren();
    void GetGlobalRect(TRect& out) const;
    TRect GetGlobalRect() const;
    void GetVisibleRect(TRect& out) const;
    void ClientToScreen(TPoint& p) const;
    void ScreenToClient(TPoint& p) const;
    void ClientToParent(TPoint& p) const;
    void ParentToClient(TPoint& p) const;

    // --- Layout from the style (pass 0 in Init, pass 1 after the children) ---
    void LayoutHorizontal(TWindowStyle* style, int pass);
    void LayoutVertical(TWindowStyle* style, int pass);
    void Layout(TWindowStyle* style, int pass);

    // --- Tree ---
    // This window when its name matches, else the first match among the
    // children (front first) down to depth levels; -1 has no limit.
    TWindow* FindChild(const str& name, int depth);
    // The first child from start (default the front) towards the back that
    // is shown in its tree and contains the point; this window when none.
    TWindow* ChildAt(const TPoint& point, TWindow* start = nullptr);
    // The deepest shown window under the point, depth levels down (-1: no
    // limit).
    TWindow* HitTest(const TPoint& point, int depth);
    // Visits the direct children (see windowspiders.h); a visit may take the
    // visited child out of the list.
    void RunSpider(TWindowSpider* spider, bool reverse);
    // Removes every child and hands it to safe destruction.
    void DeleteChildren();
    // The nearest proper ancestor that is a modal window, or null.
    TModalWindow* GetModalParent() const;
    // Shown: this window and its ancestors up to its modal window have both
    // kWindowActive and kWindowVisible. Never true outside a modal window.
    bool IsShown() const;
    // The same test up to the first modal window or the top of the tree,
    // whichever comes first (a tree without a modal window counts).
    bool IsShownInTree() const;

    // --- Drawing and input ---
    // Draws the window and its non-modal children through the window
    // renderer, clipped to the window; false when the window is hidden.
    bool Render();
    // Offers an input event (position in this window's coordinates) to the
    // window; unhandled events fall through to the window underneath or the
    // parent, stopping at a modal window. The event itself is not changed.
    bool HandleEvent(const TPlatformEvent& event);

    // --- Messages (the window takes ownership) ---
    void SendMessage(TMessage* message);

    // --- Timer ---
    // The window's timer task, made on first use in its modal window's task
    // list; null for a window outside any modal window.
    TWindowAnim* GetAnimTask();
    // Period in milliseconds and the scheduling mode of TAnimTask::SetTimer.
    void SetTimer(int periodMs, int mode);

    // The process-wide serial counter (the next window gets this serial).
    static int32_t GetNextSerial();

protected:
    // Derived constructors set fixed bits here.
    void SetFlagsDirect(uint32_t flags) { m_flags = flags; }
    // True when the window has kWindowOpaque and its visible rectangle holds
    // the modal window's global rectangle.
    bool CoversModal(const TModalWindow* modal) const;

private:
    friend class TWindowAnim;
    void ForgetTimerTask() { m_timer = nullptr; }
    bool HasChild(const TWindow* child) const;
    // Takes every window below window out of modal's hover list and
    // covering set.
    static void ForgetSubtree(TModalWindow* modal, TWindow* window);
    void ReportPendingInit();

    TWindow* m_parent = nullptr;
    std::unique_ptr<ChildList> m_children;
    TRect m_rect;
    str m_name;
    uint32_t m_flags = 0;
    int32_t m_serial = 0;
    TWindowAnim* m_timer = nullptr;
};

// True when window is inside (or is) ancestor.
inline bool IsWithin(const TWindow* window, const TWindow* ancestor)
{
    for (const TWindow* w = window; w; w = w->GetParent())
        if (w == ancestor) return true;
    return false;
}

// The window as a T when its class test accepts T's identity, else null.
template <class T>
T* WindowCast(TWindow* window)
{
    return window && window->IsA(T::ClassId()) ? static_cast<T*>(window) : nullptr;
}

// The periodic task of one window's timer, owned by the modal window's task
// list. Each run calls the window's OnTimer; once the window is gone (or
// OnTimer answers false) the task ends and its list deletes it.
class TWindowAnim : public TAnimTask {
public:
    explicit TWindowAnim(TWindow* window) : m_window(window) {}
    ~TWindowAnim() override;

    static const void* ClassId();
    bool IsA(const void* classId) const override { return classId == ClassId() || TAnimTask::IsA(classId); }

    bool DoTask() override { return Step(); }
    bool Step() { return m_window ? m_window->OnTimer() : false; }

    TWindow* GetWindow() const { return m_window; }
    void ForgetWindow() { m_window = nullptr; }

private:
    TWindow* m_window;
};

}  // namespace TR50
