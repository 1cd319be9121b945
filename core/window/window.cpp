// The window tree: flags, geometry with coded coordinates, layout from the
// style, hit tests, event fall-through, clipped drawing and window timers.
#include "core/window/window.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/base/log.h"
#include "core/script/luamessage.h"
#include "core/script/script.h"
#include "core/base/message.h"
#include "core/base/strformat.h"
#include "core/window/modalwindow.h"
#include "core/window/screen.h"
#include "core/window/windowmanager.h"
#include "core/window/windowrenderer.h"
#include "core/window/windowscriptlink.h"
#include "core/window/windowspiders.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// Serial of the next window to be built. GetNextSerial only reads it; the TWindow constructor is
// what advances it.
int32_t s_nextSerial = 0;
// One-shot: HandleEvent drops the next character event while this is set and clears it in the same
// step.
bool s_swallowNextChar = false;

// Narrows a 64-bit sum by holding it at the limits instead of wrapping: 2147483640 + 100 becomes
// 2147483647, so a far coordinate cannot turn negative.
int32_t Clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool IsCentred(int64_t p) { return p >= kCoordCentreBase && p < kCoordFarBase; }

// A position resolved against the parent's extent for a window of size s.
int64_t ResolvePosition(int64_t p, int64_t s, int64_t extent)
{
    // A far code is an offset from the parent's far edge: kCoordFlush - 100 in an extent of 800
    // gives 700. The size plays no part, so the result is still the window's near edge.
    if (p >= kCoordFarBase) return p - kCoordFlush + extent;
    // A centre code is an offset from the centred place: kCoordCentre + 5 with size 100 in an
    // extent of 800 gives 5 + 350 = 355.
    if (IsCentred(p)) return (p - kCoordCentre) + (extent - s) / 2;
    return p;
}

// A coded position (at least kCoordCentreBase) with a far-edge size (at
// least kCoordFarBase): the window spans the parent less a margin.
void ResolveBoth(int64_t& p, int64_t& s, int64_t extent)
{
    // The size code holds the margin as its distance from kCoordFlush, so kCoordFlush - 10 means a
    // margin of -10, ten units short of the full span.
    const int64_t margin = s - kCoordFlush;
    if (p >= kCoordFarBase) {
        p = p - kCoordFlush + extent;
        // Uses the position resolved one line above. With extent 800, position kCoordFlush - 100
        // and margin -10 this gives position 700 and size 90, so the window ends at 790.
        s = margin + extent - p;
        return;
    }
    // The offset c moves the centre of the window by c and shortens it by twice that, so one side
    // stays at half the margin from the parent's edge. With extent 800 and margin -10, c = 20
    // gives position 45 and size 750 (centre 420), and c = -20 gives position 5 and size 750
    // (centre 380).
    const int64_t c = p - kCoordCentre;
    const int64_t h = margin / 2;
    if (c >= 0) {
        p = 2 * c - h;
        s = margin + extent - 2 * c;
    } else {
        p = -h;
        s = margin + extent + 2 * c;
    }
}

bool HasPosition(int kind)
{
    return kind == kPlatformEventLeftDown || kind == kPlatformEventOtherButton || kind == kPlatformEventLeftUp ||
           kind == kPlatformEventMove || kind == kPlatformEventHover;
}

}  // namespace

// Turns coded position and size into plain parent coordinates, in place. The sums run in 64 bits
// because codes, extents and sizes are added before the result is known to fit. Without a parent
// only the align shift is applied and codes pass through unresolved.
void ResolveWindowAxis(int32_t& position, int32_t& size, int32_t parentExtent, bool hasParent, bool centre,
                       bool farEdge)
{
    int64_t p = position, s = size;
    const int64_t e = parentExtent;
    // The align bits move a plain or far-edge position onto the window's
    // left (top) edge.
    if (!IsCentred(p)) {
        // Centre wins when both align bits are set. Position 100 with size 40 becomes 80 when
        // centred and 60 when far-aligned. Centred codes skip this, since ResolvePosition already
        // allows for the size. With size 0 there is nothing to shift by, so both values are
        // returned untouched.
        if (centre) {
            if (s == 0) return;
            p -= s / 2;
        } else if (farEdge) {
            if (s == 0) return;
            p -= s;
        }
    }
    if (hasParent) {
        // A far-edge size reaches from the position to the parent's far edge plus the margin.
        // Position 10 and size kCoordFlush in an extent of 800 give 10 + 790. A coded position has
        // to be resolved together with the size, hence ResolveBoth.
        if (s >= kCoordFarBase) {
            if (p >= kCoordCentreBase) ResolveBoth(p, s, e);
            else s = s + e - p - kCoordFlush;
        } else if (s < 0) {
            s = -s;
            if (s >= kCoordFarBase) {
                // The position is the far edge and the size a far-edge code:
                // resolved as the positive code.
                if (p >= kCoordCentreBase) ResolveBoth(p, s, e);
                else s = s + e - p - kCoordFlush;
            } else {
                // A plain negative size means the position names the far edge: position 200 with
                // size -50 becomes position 150 with size 50.
                p = ResolvePosition(p, s, e) - s;
            }
        } else {
            p = ResolvePosition(p, s, e);
        }
    }
    position = Clamp32(p);
    size = Clamp32(s);
}

void SetSwallowNextChar(bool on) { s_swallowNextChar = on; }
bool GetSwallowNextChar() { return s_swallowNextChar; }

// --- TWindow ---

TWindow::TWindow() : m_children(std::make_unique<ChildList>())
{
    m_serial = s_nextSerial++;
    // The low byte of the serial sits in the top byte of the flags, so serial 0x1234 puts 0x34 in
    // bits 24 to 31.
    m_flags = kWindowActive | kWindowVisible | (uint32_t(m_serial & 0xff) << 24);
}

TWindow::~TWindow()
{
    // The timer task was handed to a modal window by GetAnimTask, so it is detached here and not
    // deleted. Its own destructor then finds no window to call back.
    if (m_timer) {
        m_timer->ForgetWindow();
        m_timer = nullptr;
    }
    TWindowManager* manager = GetWindowManager();
    if (manager) manager->Invalidate();
    // Has to run while m_parent is still set, because GetModalParent climbs through it.
    if (TModalWindow* modal = GetModalParent()) modal->UpdateCoveringChild(this, false);
    // Children go at once, front first; each slot is cleared first so that
    // nothing reaches a half-deleted child through the list.
    auto& children = m_children->GetStorage();
    for (auto it = children.begin(); it != children.end(); ++it) {
        TWindow* child = *it;
        *it = nullptr;
        if (child) {
            // With no parent, the child's destructor finds no modal window to report to and does
            // not climb into this half-destroyed one.
            child->m_parent = nullptr;
            delete child;
        }
    }
    children.clear();
    // The manager is fetched again because the children's destructors have run since the first
    // call.
    if ((manager = GetWindowManager())) manager->WindowDestroyed(this);
}

TWindow* TWindow::Create() { return new TWindow(); }

int32_t TWindow::GetNextSerial() { return s_nextSerial; }

TWindow* TWindow::SetParent(TWindow* parent)
{
    // Changes only the back pointer. AddChild and RemoveChild keep it in step with the parent's
    // child list, so a caller using this alone must do the same.
    TWindow* previous = m_parent;
    m_parent = parent;
    return previous;
}

str TWindow::GetIdText() const { return StrPrintf("%8x", unsigned(m_serial)); }

bool TWindow::HasChild(const TWindow* child) const
{
    const auto& children = m_children->GetStorage();
    return std::find(children.begin(), children.end(), child) != children.end();
}

// --- Flags ---

void TWindow::SetFlags(uint32_t requested)
{
    const uint32_t old = m_flags;
    // Taken before the change, so that the end of the method can tell a window that has just
    // become hidden from one that already was.
    const bool wasShown = IsShown();
    const uint32_t refused = (old ^ requested) & kWindowFixedMask;
    if (refused != 0)
        DebugOut(StrFormat("Warning: SetFlags[%p:%s] will ignore your attempt to change these unchangeable flags: %08x",
                           static_cast<const void*>(this), m_name, refused));
    // Only differing bits inside the changeable mask are flipped. With old 101, requested 011 and
    // mask 010 the difference is 110, the masked part 010 and the result 111.
    m_flags = old ^ ((old ^ requested) & kWindowChangeableMask);
    if (m_flags != old) {
        OnFlagsChanged();
        if ((m_flags ^ old) & kWindowVisible)
            if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
    }
    // Runs even when no flag changed, because the covering state also depends on the rectangles.
    if (TModalWindow* modal = GetModalParent()) modal->UpdateCoveringChild(this, CoversModal(modal));
    if (wasShown && !IsShown()) {
        // A window that is itself modal may have no modal window above it, so the manager's top
        // one is used instead. Hidden windows receive no further moves to end their hover, so the
        // leave is sent from here.
        TModalWindow* modal = GetModalParent();
        if (!modal)
            if (TWindowManager* manager = GetWindowManager()) modal = manager->GetTopModalWindow();
        if (modal) {
            TLeaveSpider leave(modal);
            RunSpider(&leave, false);
            if (modal->IsHovering(this)) OnMouseLeave();
        }
    }
}

void TWindow::ChangeFlags(uint32_t bits, bool on) { SetFlags(on ? (m_flags | bits) : (m_flags & ~bits)); }

bool TWindow::CoversModal(const TModalWindow* modal) const
{
    // Covering takes both the opaque flag and a clipped rectangle that encloses the whole modal
    // window. An opaque child cut off by its parent therefore does not count.
    if (!(m_flags & kWindowOpaque)) return false;
    TRect visible;
    GetVisibleRect(visible);
    const TRect target = modal->GetGlobalRect();
    return visible.left <= target.left && visible.top <= target.top && visible.right >= target.right &&
           visible.bottom >= target.bottom;
}

// --- Geometry ---

void TWindow::SetPosition(int32_t x, int32_t y)
{
    // Read before the edges move, since the size is kept only as the distance between them. A move
    // must carry right and bottom along or it would resize the window.
    const int32_t w = GetWidth(), h = GetHeight();
    m_rect.left = x;
    m_rect.top = y;
    m_rect.right = Clamp32(int64_t(x) + w);
    m_rect.bottom = Clamp32(int64_t(y) + h);
    if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
}

void TWindow::SetSize(int32_t width, int32_t height)
{
    m_rect.right = Clamp32(int64_t(m_rect.left) + width);
    m_rect.bottom = Clamp32(int64_t(m_rect.top) + height);
    if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
    // A new size can make an opaque window start or stop covering its modal window, so the answer
    // is worked out again from the new rectangle.
    if (TModalWindow* modal = GetModalParent()) modal->UpdateCoveringChild(this, CoversModal(modal));
}

void TWindow::FitToChildren()
{
    GetLargest largest(GetWidth(), GetHeight());
    RunSpider(&largest, false);
    SetSize(largest.width, largest.height);
}

void TWindow::GetGlobalRect(TRect& out) const
{
    // The recursion ends at a window without a parent, whose own rectangle already counts as
    // global. Below it offsets add up: a parent at 100 with a child from 20 to 70 gives 120 to
    // 170.
    if (!m_parent) {
        out = m_rect;
        return;
    }
    TRect parent;
    m_parent->GetGlobalRect(parent);
    // Held to the 32-bit range, as the layout holds each window's own.
    auto add = [](int32_t a, int32_t b) {
        const int64_t sum = int64_t(a) + int64_t(b);
        return int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    };
    out = TRect(add(parent.left, m_rect.left), add(parent.top, m_rect.top), add(parent.left, m_rect.right),
                add(parent.top, m_rect.bottom));
}

TRect TWindow::GetGlobalRect() const
{
    TRect r;
    GetGlobalRect(r);
    return r;
}

// Clips the global rectangle by the visible rectangle of the parent, and so by the ancestors above
// it in turn. A modal window, or one without a parent, is clipped by the root window alone. A
// child from 80 to 150 in a parent visible from 0 to 100 yields 80 to 100.
void TWindow::GetVisibleRect(TRect& out) const
{
    GetGlobalRect(out);
    TWindowManager* manager = GetWindowManager();
    TWindow* root = manager ? manager->GetRootWindow() : nullptr;
    // The root screen is not clipped at all.
    if (root == this || IsA(TScreen::ClassId())) return;
    TRect clip;
    if (m_parent && !(m_flags & kWindowModal)) {
        m_parent->GetVisibleRect(clip);
        out = TRect::Intersect(out, clip);
    } else if (root) {
        root->GetVisibleRect(clip);
        out = TRect::Intersect(out, clip);
    }
    out.left = std::max(out.left, 0);
    out.top = std::max(out.top, 0);
}

void TWindow::ClientToScreen(TPoint& p) const
{
    // Uses the summed offsets of the whole parent chain, whereas ClientToParent crosses a single
    // level with m_rect alone.
    const TRect g = GetGlobalRect();
    p.x += g.left;
    p.y += g.top;
}

void TWindow::ScreenToClient(TPoint& p) const
{
    const TRect g = GetGlobalRect();
    p.x -= g.left;
    p.y -= g.top;
}

void TWindow::ClientToParent(TPoint& p) const
{
    p.x += m_rect.left;
    p.y += m_rect.top;
}

void TWindow::ParentToClient(TPoint& p) const
{
    p.x -= m_rect.left;
    p.y -= m_rect.top;
}

// --- Layout ---

namespace {

// One axis of the layout; horizontal with x/w/width and align bits 1 and 2,
// vertical with y/h/height and align bits 4 and 8.
struct AxisKeys {
    const char* position;
    const char* size;
    int centreBit;
    int farBit;
};

// Lays out one axis in two passes: pass 0 from Init, pass 1 from PostChildrenInit, when the
// children may have given the window its size. Values already set are kept, so pass 1 fills in
// only what is still zero.
void LayoutAxis(TWindow* window, TWindowStyle* style, int pass, const AxisKeys& keys, bool horizontal)
{
    const int32_t currentPos = horizontal ? window->GetRectRef().left : window->GetRectRef().top;
    const int32_t currentSize = horizontal ? window->GetWidth() : window->GetHeight();
    int32_t p = style ? style->GetInt(keys.position, 0) : 0;
    int32_t s = style ? style->GetInt(keys.size, currentSize) : currentSize;
    int32_t align = style ? style->GetInt("align", -1) : -1;
    if (align == -1) align = 0;
    const bool alignBits = (align & (keys.centreBit | keys.farBit)) != 0;
    TWindow* parent = window->GetParent();
    const int32_t extent = parent ? (horizontal ? parent->GetWidth() : parent->GetHeight()) : 0;
    if (parent && (s < 0 || s >= kCoordFarBase || p >= kCoordCentreBase || alignBits) && extent == 0)
        return;  // the parent is not laid out yet
    // Centring or far alignment needs a size, so a window without one waits for pass 1. If fitting
    // then makes it 120 wide in a parent of 800, a centred position resolves to 340; resolving now
    // would store 400 and pass 1 would keep it.
    if (pass == 0 && ((alignBits && s == 0) || (p >= kCoordCentreBase && s == 0))) return;
    ResolveWindowAxis(p, s, extent, parent != nullptr, (align & keys.centreBit) != 0, (align & keys.farBit) != 0);
    const TRect& r = window->GetRectRef();
    if (horizontal) {
        // A nonzero current value wins over the style, so a position set earlier by code or by
        // pass 0 survives. Zero counts as not set.
        window->SetPosition(currentPos != 0 ? currentPos : p, r.top);
        window->SetSize(currentSize != 0 ? currentSize : s, window->GetHeight());
    } else {
        window->SetPosition(r.left, currentPos != 0 ? currentPos : p);
        window->SetSize(window->GetWidth(), currentSize != 0 ? currentSize : s);
    }
}

}  // namespace

void TWindow::LayoutHorizontal(TWindowStyle* style, int pass)
{
    LayoutAxis(this, style, pass, AxisKeys{"x", "w", 1, 2}, true);
}

void TWindow::LayoutVertical(TWindowStyle* style, int pass)
{
    LayoutAxis(this, style, pass, AxisKeys{"y", "h", 4, 8}, false);
}

void TWindow::Layout(TWindowStyle* style, int pass)
{
    LayoutHorizontal(style, pass);
    LayoutVertical(style, pass);
}

void TWindow::Init(TWindowStyle* style)
{
    // Clearing the flag records that the base method ran. ReportPendingInit logs an error for a
    // window used while it is still set, so overrides have to call this.
    SetFlags(m_flags & ~kWindowInitPending);
    m_name = style ? style->GetString("name", str()) : str();
    Layout(style, 0);
}

void TWindow::PostChildrenInit(TWindowStyle* style)
{
    if (!(m_flags & kWindowPostInitPending))
        DebugOut(StrFormat("TWindow[%p:%s:%s]::PostChildrenInit()", static_cast<const void*>(this), GetClassName(),
                           m_name));
    SetFlags(m_flags & ~kWindowPostInitPending);
    // Fitting comes before the second layout pass, because that pass needs the size to place
    // centred and far-aligned windows.
    if (style && style->GetBool("fit", false)) FitToChildren();
    Layout(style, 1);
}

// --- Children ---

bool TWindow::AddChild(TWindow* child, bool attach)
{
    if (!child || child == this) return false;
    // Leaving the old parent through RemoveChild also clears the child's hover and covering
    // entries in the old modal window.
    if (child->m_parent && child->m_parent != this) child->m_parent->RemoveChild(child);
    if (!HasChild(child)) {
        // The front of the list is drawn last and hit first, so a new child lies above its
        // siblings.
        m_children->PushFront(child);
        child->SetParent(this);
    }
    // The size stays the same; the call is made for its side effects. It invalidates the manager
    // and works out the covering state, now that the new modal parent can be reached.
    child->SetSize(child->GetWidth(), child->GetHeight());
    if (attach && !child->OnAttach()) {
        // A child that refuses to attach is unlinked and destroyed, so after false from this path
        // the caller must not touch its pointer. A null child or the window itself also gives
        // false, but nothing is destroyed.
        child->SetParent(nullptr);
        m_children->GetStorage().remove(child);
        if (TWindowManager* manager = GetWindowManager()) manager->SafeDestroyWindow(child);
        else delete child;
        return false;
    }
    return true;
}

// Detaches without deleting: the child belongs to the caller afterwards. A window that is not in
// the list is ignored.
void TWindow::RemoveChild(TWindow* child)
{
    if (!child || !HasChild(child)) return;
    if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
    // The modal window is looked up through the parent chain, so this cleanup must come before
    // SetParent clears the link.
    if (TModalWindow* modal = child->GetModalParent()) {
        modal->RemoveHoverWindow(child);
        modal->UpdateCoveringChild(child, false);
        // The windows below the child leave the modal window too: none of
        // them may keep it opaque or stay in its hover list once detached.
        // (A modal child keeps its own subtree.)
        if (!child->HasFlags(kWindowModal)) ForgetSubtree(modal, child);
    }
    child->SetParent(nullptr);
    m_children->GetStorage().remove(child);
}

void TWindow::ForgetSubtree(TModalWindow* modal, TWindow* window)
{
    for (TWindow* w : window->m_children->GetStorage()) {
        // A nested modal window is skipped with everything below it, because those windows report
        // to it and not to the modal window being left.
        if (!w || w->HasFlags(kWindowModal)) continue;
        modal->RemoveHoverWindow(w);
        if (modal->IsCoveredBy(w)) modal->UpdateCoveringChild(w, false);
        ForgetSubtree(modal, w);
    }
}

void TWindow::DeleteChildren()
{
    ChildrenDelete spider(this, GetWindowManager());
    RunSpider(&spider, false);
}

TWindow* TWindow::FindChild(const str& name, int depth)
{
    // Depth first, front child first, starting with this window. Depth 0 checks this window alone
    // and 1 adds its children; a negative depth never meets the zero test and searches the whole
    // subtree.
    if (m_name == name) return this;
    if (depth == 0) return nullptr;
    for (TWindow* child : m_children->GetStorage())
        if (child)
            if (TWindow* hit = child->FindChild(name, depth - 1)) return hit;
    return nullptr;
}

bool TWindow::IsShownInTree() const
{
    // Unlike IsShown, a chain that reaches the top without meeting a modal window counts as shown
    // here. Both stop at the first modal window, whose own flags still count.
    for (const TWindow* w = this; w; w = w->m_parent) {
        if ((w->m_flags & (kWindowActive | kWindowVisible)) != (kWindowActive | kWindowVisible)) return false;
        if (w->m_flags & kWindowModal) return true;
    }
    return true;
}

// Returns the frontmost shown child holding the point, looking from start (included) towards the
// back. The result is this window when no child fits or start is not in the list, so it is never
// null. The point is in this window's coordinates, as the children's rectangles are.
TWindow* TWindow::ChildAt(const TPoint& point, TWindow* start)
{
    auto& children = m_children->GetStorage();
    auto it = children.begin();
    if (start) it = std::find(children.begin(), children.end(), start);
    for (; it != children.end(); ++it) {
        TWindow* child = *it;
        if (child && child->IsShownInTree() && child->m_rect.Contains(point)) return child;
    }
    return this;
}

void TWindow::ReportPendingInit()
{
    if (m_flags & kWindowInitPending) {
        DebugOut(StrFormat("ERROR: %s[%s][%p] being used before TWindow::Init() was called in the base class. "
                           "Are you forgetting to call the base class?",
                           GetClassName(), m_name, static_cast<const void*>(this)));
        SetFlags(m_flags & ~kWindowInitPending);
    }
    if (m_flags & kWindowPostInitPending) {
        DebugOut(StrFormat("ERROR: %s[%s][%p] being used before TWindow::PostChildrenInit() was called in the base "
                           "class. Are you forgetting to call the base class?",
                           GetClassName(), m_name, static_cast<const void*>(this)));
        SetFlags(m_flags & ~kWindowPostInitPending);
    }
}

TWindow* TWindow::HitTest(const TPoint& point, int depth)
{
    // Clears the pending flags as well as logging them, so a forgotten base call is reported once
    // and not on each hit test.
    ReportPendingInit();
    // The point is in this window's coordinates, so it is compared with the
    // client rectangle.
    if (depth == 0) return GetClientRect().Contains(point) ? this : nullptr;
    // Past the depth 0 case a window with no child under the point answers for itself without
    // testing its own rectangle. A descent with depth -1 therefore ends in a window, not in null.
    TWindow* child = ChildAt(point);
    if (child == this) return this;
    // Moves the point into the child's coordinates: (50, 30) over a child at (40, 20) becomes (10,
    // 10).
    return child->HitTest(point - child->GetPosition(), depth - 1);
}

void TWindow::RunSpider(TWindowSpider* spider, bool reverse)
{
    if (!spider) return;
    auto& children = m_children->GetStorage();
    // The walk steps on before each visit, so a visit may take the visited
    // child out of the list.
    if (!reverse) {
        for (auto it = children.begin(); it != children.end();) {
            TWindow* child = *it++;
            if (child && !spider->Visit(child)) return;
        }
    } else if (!children.empty()) {
        auto it = std::prev(children.end());
        while (true) {
            const bool last = it == children.begin();
            // Both the neighbour and the end test are settled before the visit, while the current
            // entry is surely in the list. end() is only a filler for the last step, which returns
            // before using it.
            auto next = last ? children.end() : std::prev(it);
            TWindow* child = *it;
            if (child && !spider->Visit(child)) return;
            if (last) return;
            it = next;
        }
    }
}

TModalWindow* TWindow::GetModalParent() const
{
    // Starts at the parent, so a modal window gets the one above it and not itself.
    for (TWindow* w = m_parent; w; w = w->m_parent)
        if (w->m_flags & kWindowModal) return WindowCast<TModalWindow>(w);
    return nullptr;
}

bool TWindow::IsShown() const
{
    for (const TWindow* w = this; w; w = w->m_parent) {
        const bool both = (w->m_flags & (kWindowActive | kWindowVisible)) == (kWindowActive | kWindowVisible);
        if (w->m_flags & kWindowModal) return both;
        if (!both) return false;
    }
    return false;
}

// --- Drawing ---

bool TWindow::Render()
{
    if (!(m_flags & kWindowVisible)) return false;
    TWindowRenderer* renderer = GetWindowRenderer();
    if (!renderer) return false;
    const TRect global = GetGlobalRect();
    // A window wholly outside the clip returns true without drawing. Its children are skipped too,
    // as they are only drawn inside its area.
    const TRect drawn = TRect::Intersect(renderer->GetClipRect(), global);
    if (drawn.IsEmpty()) return true;
    const bool viewport = global.right != 0;
    if (viewport) renderer->PushViewport(global);
    renderer->PushClipRect(drawn);
    Draw();
    // A snapshot, so that a Draw that detaches windows does not disturb the
    // walk; a child detached on the way is skipped.
    const auto& children = m_children->GetStorage();
    // Copied back to front, so the front child is painted last and ends up on top.
    std::vector<TWindow*> order(children.rbegin(), children.rend());
    for (TWindow* child : order)
        if (child && child->m_parent == this && !(child->m_flags & kWindowModal)) child->Render();
    DrawAfterChildren();
    if (viewport) renderer->PopViewport();
    renderer->PopClipRect();
    return true;
}

// --- Input ---

bool TWindow::HandleEvent(const TPlatformEvent& event)
{
    TPoint position(event.x, event.y);
    bool handled = false;
    switch (event.kind) {
    case kPlatformEventLeftDown: handled = OnMouseDown(&position); break;
    case kPlatformEventOtherButton: handled = OnMouseButton(&position, event.code); break;
    case kPlatformEventLeftUp: handled = OnMouseUp(&position); break;
    case kPlatformEventMove: handled = OnMouseMove(&position); break;
    case kPlatformEventHover: handled = OnMouseHover(&position); break;
    // The key code is the low byte read as signed: 0xC8 arrives as -56.
    case kPlatformEventKeyDown: handled = OnKeyDown(int(int8_t(event.code & 0xff)), event.modifiers); break;
    case kPlatformEventKeyUp: handled = OnKeyUp(int(int8_t(event.code & 0xff))); break;
    case kPlatformEventChar:
        if (s_swallowNextChar) {
            s_swallowNextChar = false;
            return true;
        }
        handled = OnChar(str(codepoint(event.code)));
        break;
    default: break;
    }
    if (event.kind == kPlatformEventLeftDown) {
        // A press gives focus to the nearest shown focusable window, from this one upwards,
        // whether or not the handler took the press. If the focus moves, the press counts as used
        // and goes no further.
        TWindow* focusable = this;
        while (focusable && !((focusable->m_flags & kWindowFocusable) && focusable->IsShown()))
            focusable = focusable->m_parent;
        TWindowManager* manager = GetWindowManager();
        if (focusable && manager && manager->GetFocus() != focusable && manager->SetFocus(focusable)) return true;
    }
    if (handled) return true;
    // Modal windows end the fall-through: an unhandled event reaches neither siblings nor parents
    // from here.
    if (m_flags & kWindowModal) return false;
    TWindow* parent = m_parent;
    if (!parent) return false;
    TPlatformEvent copy = event;
    if (HasPosition(event.kind)) {
        TPoint p(copy.x, copy.y);
        ClientToParent(p);
        copy.x = p.x;
        copy.y = p.y;
        // The window underneath: the next sibling towards the back that is
        // shown and holds the point.
        auto& siblings = parent->m_children->GetStorage();
        auto self = std::find(siblings.begin(), siblings.end(), this);
        if (self != siblings.end() && std::next(self) != siblings.end()) {
            // The search starts behind this window, so a click falls through to what lies
            // underneath before it reaches the parent. Getting the parent back means no sibling
            // holds the point.
            TWindow* below = parent->ChildAt(p, *std::next(self));
            if (below != parent) {
                TPoint screen = p;
                // Screen coordinates are the common ground, because the hit may lie several levels
                // below the sibling. Each ScreenToClient starts again from the same screen point.
                parent->ClientToScreen(screen);
                TPoint inBelow = screen;
                below->ScreenToClient(inBelow);
                TWindow* hit = below->HitTest(inBelow, -1);
                TPoint inHit = screen;
                hit->ScreenToClient(inHit);
                copy.x = inHit.x;
                copy.y = inHit.y;
                return hit->HandleEvent(copy);
            }
        }
    }
    // Keys and characters carry no position of their own: they bubble
    // straight to the parent.
    return parent->HandleEvent(copy);
}

// --- Messages ---

void TWindow::SendMessage(TMessage* message)
{
    // Takes ownership of the message. It is offered up the chain to the first modal window
    // (included), then to that window's focus window, and last handed to the manager's script. It
    // is deleted once a window takes it, or when there is no modal window or manager to carry it
    // on.
    if (!message) return;
    TWindow* w = this;
    TModalWindow* modal = nullptr;
    while (w) {
        if (w->OnMessage(message)) {
            delete message;
            return;
        }
        if (w->m_flags & kWindowModal) {
            modal = WindowCast<TModalWindow>(w);
            break;
        }
        w = w->m_parent;
    }
    if (!modal) {
        delete message;
        return;
    }
    if (TWindow* focus = modal->GetFocusWindow()) {
        // A message posted from Lua is offered as the message its Lua
        // object holds.
        TMessage* offered = message;
        if (auto* wrapper = MessageCast<TLuaMessageWrapper>(message)) {
            TWindowManager* manager = GetWindowManager();
            TWindowScriptLink* script = manager ? manager->GetWindowScript() : nullptr;
            if (TScript* host = script ? script->GetScript() : nullptr) {
                lua_State* L = host->GetLuaState();
                wrapper->PushLuaObject(L);
                // The held message belongs to its Lua object, so only the wrapper is deleted
                // later. The pop keeps the Lua stack level.
                if (TMessage* held = LuaToPointer(L, -1)) offered = held;
                lua_pop(L, 1);
            }
        }
        if (focus->OnMessage(offered)) {
            delete message;
            return;
        }
    }
    if (TWindowManager* manager = GetWindowManager()) manager->OnScriptMessage(message, nullptr);
    else delete message;
}

// --- Hover and timer ---

void TWindow::TrackHover(bool on)
{
    TModalWindow* modal = GetModalParent();
    if (!modal) return;
    if (on) modal->AddHoverWindow(this);
    else modal->RemoveHoverWindow(this);
}

TWindowAnim* TWindow::GetAnimTask()
{
    // One task per window, made on first use and reused after that. A modal window hosts its own
    // task and other windows use their modal parent, whose clock drives it. The result is null
    // when there is neither, and SetTimer then sets nothing.
    if (m_timer) return m_timer;
    TModalWindow* modal = WindowCast<TModalWindow>(this);
    if (!modal) modal = GetModalParent();
    if (!modal) {
        DebugOut(StrFormat("TWindow[%p:%s] cannot have a timer outside a modal window",
                           static_cast<const void*>(this), m_name));
        return nullptr;
    }
    m_timer = new TWindowAnim(this);
    modal->AddTask(m_timer);
    m_timer->SetClock(modal->GetClock());
    return m_timer;
}

void TWindow::SetTimer(int periodMs, int mode)
{
    if (TWindowAnim* task = GetAnimTask()) task->SetTimer(periodMs, mode);
}

// --- TWindowAnim ---

const void* TWindowAnim::ClassId()
{
    // The address is the identity, not the value: a static object has one address that no other
    // class's marker shares.
    static const char identity = 0;
    return &identity;
}

TWindowAnim::~TWindowAnim()
{
    // The window drops its pointer only if it still refers to this task, so a later GetAnimTask
    // builds a new one instead of returning a deleted one.
    if (m_window && m_window->m_timer == this) m_window->ForgetTimerTask();
}

}  // namespace TR50
