// The window tree: coded coordinates and layout, flags, hit tests, event
// fall-through and focus, clipped drawing, timers and destruction.
#include <gtest/gtest.h>

#include "core/script/luawrappers.h"
#include "core/window/windowstyle.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// --- Coded coordinates ---

struct AxisCase {
    // One axis of a window: the coded position and size, the parent's length along that axis, the
    // two align bits, then the plain pixel result expected for position and size.
    int32_t p, s, extent;
    bool centre, farEdge;
    int32_t wantP, wantS;
};

TEST(WindowCoordinates, ResolveAxisTable)
{
    // Two rows with an odd size pin down the rounding. Centred by code, (800 - 101) / 2 = 349.5
    // gives 349; centred by the align bit, 400 - 101 / 2 gives 350. A size counted from the far
    // edge names an end point, so with position 10 and code 159990 the end is 790 and the size
    // 780. In the margin rows an offset of 5 from the centre takes 10 off the size: +5 moves the
    // start from 10 to 20, and -5 leaves it at 10.
    const AxisCase cases[] = {
        // plain
        {10, 100, 800, false, false, 10, 100},
        // from the far edge: flush lands just outside, far-edge align inside
        {160000, 100, 800, false, false, 800, 100},
        {160000, 100, 800, false, true, 700, 100},
        {159990, 100, 800, false, false, 790, 100},
        // centred
        {80000, 100, 800, false, false, 350, 100},
        {80010, 100, 800, false, false, 360, 100},
        {79990, 100, 800, false, false, 340, 100},
        {80000, 101, 800, false, false, 349, 101},
        // size from the far edge with a plain position
        {10, 159990, 800, false, false, 10, 780},
        {0, 160000, 800, false, false, 0, 800},
        // negative size: the position names the far edge
        {100, -30, 800, false, false, 70, 30},
        {160000, -30, 800, false, false, 770, 30},
        {80000, -100, 800, false, false, 250, 100},
        // centred position with a far-edge size: spans the parent less a margin
        {80000, 159980, 800, false, false, 10, 780},
        {80005, 159980, 800, false, false, 20, 770},
        {79995, 159980, 800, false, false, 10, 770},
        // far-edge position with a far-edge size
        {159900, 160000, 800, false, false, 700, 100},
        // align bits on a plain position
        {400, 100, 800, true, false, 350, 100},
        {400, 100, 800, false, true, 300, 100},
        {400, 101, 800, true, false, 350, 101},
        // align with size 0 stops at once
        {400, 0, 800, true, false, 400, 0},
        // align bits are not applied to a centred position
        {80000, 100, 800, true, false, 350, 100},
    };
    for (const AxisCase& c : cases) {
        // ResolveWindowAxis rewrites both arguments in place, so it works on copies and the table
        // row stays intact for the failure text.
        int32_t p = c.p, s = c.s;
        ResolveWindowAxis(p, s, c.extent, true, c.centre, c.farEdge);
        EXPECT_EQ(p, c.wantP) << "p=" << c.p << " s=" << c.s << " centre=" << c.centre << " far=" << c.farEdge;
        EXPECT_EQ(s, c.wantS) << "p=" << c.p << " s=" << c.s << " centre=" << c.centre << " far=" << c.farEdge;
    }
}

TEST(WindowCoordinates, WithoutParentOnlyAlignApplies)
{
    // The size is set once and used by both calls. The second result, 400 - 100 = 300, therefore
    // also depends on the first call leaving the size at 100.
    int32_t p = 80000, s = 100;
    ResolveWindowAxis(p, s, 0, false, false, false);
    EXPECT_EQ(p, 80000);
    p = 400;
    ResolveWindowAxis(p, s, 0, false, false, true);
    EXPECT_EQ(p, 300);
}

TEST(WindowCoordinates, ExtremeValuesStayInRange)
{
    // No result is compared here, so in a build without sanitizers this passes as long as the
    // calls return.
    int32_t p = INT32_MAX, s = INT32_MAX;
    ResolveWindowAxis(p, s, INT32_MAX, true, false, false);
    // INT32_MIN has no positive counterpart in int32_t. Turning this negative size into a length
    // by plain negation would overflow, and so would subtracting it carelessly from the position.
    int32_t p2 = INT32_MIN, s2 = INT32_MIN;
    ResolveWindowAxis(p2, s2, 800, true, false, true);
    SUCCEED();  // no signed overflow (checked under the sanitizers)
}

// --- Layout from a style ---

class WindowLayoutTest : public WindowFixture {
protected:
    // Holds the tables the styles are read from. As a fixture member it outlives the table and
    // style locals of a test body.
    LuaState lua;
};

TEST_F(WindowLayoutTest, InitPlacesFromStyleAndTakesName)
{
    auto* parent = Add(screen, "parent", TRect(0, 0, 800, 600));
    auto* w = new TWindow();
    // The window joins its parent before Init, because coded coordinates are resolved against the
    // parent's size.
    parent->AddChild(w, true);
    auto table = lua.Table("{name = 'ok', x = 80000, y = 160000, w = 100, h = 50, align = 8}");
    TWindowStyle style(table.get());
    w->Init(&style);
    EXPECT_STREQ(w->GetName().c_str(), "ok");
    // Across, (800 - 100) / 2 = 350. Down, 160000 alone would put the top at 600, just outside the
    // parent; align 8 pulls it back by the height, to 550. The align value leaves the centred
    // horizontal position alone.
    EXPECT_EQ(w->GetRectRef(), TRect(350, 550, 450, 600));
}

TEST_F(WindowLayoutTest, CentredWindowWithoutSizeWaitsForFit)
{
    auto* parent = Add(screen, "parent", TRect(0, 0, 800, 600));
    auto* w = new TWindow();
    parent->AddChild(w, true);
    // The child gives the fit something to measure: the window becomes 200 by 100, and only then
    // can it be centred, at (800 - 200) / 2 = 300 and (600 - 100) / 2 = 250.
    Add(w, "kid", TRect(0, 0, 200, 100));
    auto table = lua.Table("{x = 80000, y = 80000, fit = true}");
    TWindowStyle style(table.get());
    w->Init(&style);
    EXPECT_EQ(w->GetRectRef(), TRect(0, 0, 0, 0)) << "not placed in pass 0";
    w->PostChildrenInit(&style);
    EXPECT_EQ(w->GetRectRef(), TRect(300, 250, 500, 350)) << "placed in pass 1 after fitting";
}

TEST_F(WindowLayoutTest, PlacedWindowIsNotMovedAgain)
{
    auto* w = Add(screen, "w", TRect(5, 7, 55, 57));
    auto table = lua.Table("{x = 200, y = 300, w = 10, h = 10}");
    TWindowStyle style(table.get());
    // The window already has a rectangle, so neither the position nor the size from the style
    // replaces it, even in pass 1.
    w->Layout(&style, 1);
    EXPECT_EQ(w->GetRectRef(), TRect(5, 7, 55, 57));
}

TEST_F(WindowLayoutTest, CodedLayoutWaitsForAParentWithSize)
{
    auto* parent = Add(screen, "parent", TRect(0, 0, 0, 0));
    auto* w = new TWindow();
    parent->AddChild(w, true);
    auto table = lua.Table("{x = 160000, w = 100, y = 3, h = 4}");
    TWindowStyle style(table.get());
    w->Layout(&style, 1);
    // The two axes are settled separately. The coded x needs a parent width and is put off
    // together with w, so left and right stay 0, while plain y and h give 3 to 7 at once.
    EXPECT_EQ(w->GetRectRef(), TRect(0, 3, 0, 7)) << "horizontal skipped, vertical plain";
    parent->SetSize(800, 600);
    // The axis skipped earlier is still open to a later Layout call, although the vertical one is
    // already placed. With a width of 800 the window lands flush outside the far edge, from 800 to
    // 900.
    w->Layout(&style, 1);
    EXPECT_EQ(w->GetRectRef(), TRect(800, 3, 900, 7));
}

TEST_F(WindowLayoutTest, PostChildrenInitWithoutPendingBitIsLogged)
{
    auto* w = Add(screen, "w", TRect(0, 0, 10, 10));
    w->PostChildrenInit(nullptr);
    // The search text starts at the colon before the class name, so what the log prints ahead of
    // it is left open.
    EXPECT_TRUE(logCapture.Contains(":TWindow:w]::PostChildrenInit()")) << logCapture.Text();
}

// --- Flags ---

class WindowFlagsTest : public WindowFixture {};

TEST_F(WindowFlagsTest, NewWindowCarriesSerialByte)
{
    // Read before the window is built, since the constructor takes this number and a later read
    // would give the following one.
    const int32_t serial = TWindow::GetNextSerial();
    TWindow w;
    EXPECT_EQ(w.GetSerial(), serial);
    // The low byte of the serial sits in the top byte of the flags, above the two starting bits
    // 0x300. A serial of 0x1a5 would give 0xa5000300.
    EXPECT_EQ(w.GetFlags(), 0x300u | (uint32_t(serial & 0xff) << 24));
    // The id is padded with blanks on the left to eight characters, so 0x1a5 reads as five blanks
    // and "1a5". Code that looks up a window by its id text has to keep the blanks.
    EXPECT_EQ(w.GetIdText(), StrPrintf("%8x", unsigned(serial)));
    EXPECT_EQ(w.GetIdText().Length(), 8);
}

TEST_F(WindowFlagsTest, ChangeableAndFixedBits)
{
    auto* w = Add(screen, "w", TRect(0, 0, 10, 10));
    const uint32_t start = w->GetFlags();

    w->SetFlags(start & ~0x300u);
    EXPECT_EQ(w->GetFlags(), start & ~0x300u);
    EXPECT_FALSE(logCapture.Contains("unchangeable"));
    EXPECT_EQ(w->flagChanges, 1);

    // The start value still holds 0x300, which the previous call cleared. One request thus mixes a
    // permitted change with a refused one, and the refusal must not discard the permitted part.
    w->SetFlags(start | 0x1u);
    EXPECT_EQ(w->GetFlags() & 0x1u, 0u) << "modal bit is fixed";
    EXPECT_EQ(w->GetFlags() & 0x300u, 0x300u) << "changeable bits of the same request apply";
    EXPECT_TRUE(logCapture.Contains("will ignore your attempt to change these unchangeable flags: 00000001"))
        << logCapture.Text();

    // Asking for zero also asks to clear the serial byte. That part is refused, so the byte
    // remains and is the whole of what the log lists as unchangeable.
    w->SetFlags(0);
    const uint32_t serialByte = start & 0xff000000u;
    EXPECT_EQ(w->GetFlags(), serialByte);
    // A serial that is a multiple of 256 has a zero low byte. Then nothing refused was requested
    // and no message is due, so the log is checked just when the byte is set.
    if (serialByte) {
        EXPECT_TRUE(logCapture.Contains(StrPrintf("flags: %08x", serialByte).c_str())) << logCapture.Text();
    }

    const int before = w->flagChanges;
    w->SetFlags(w->GetFlags());
    EXPECT_EQ(w->flagChanges, before) << "no change, no notification";

    // Of the five bits requested, 0x8 and 0x800000 are accepted, while 0x2, 0x4 and 0x10 are
    // refused. The mask in the check leaves out the serial byte, the modal bit and 0x300.
    w->SetFlags(w->GetFlags() | 0x8u | 0x800000u | 0x2u | 0x4u | 0x10u);
    EXPECT_EQ(w->GetFlags() & 0x8000feu, 0x800008u);
}

TEST_F(WindowFlagsTest, HidingSendsLeaveToHoveringWindows)
{
    auto* outer = Add(screen, "outer", TRect(0, 0, 100, 100));
    auto* inner = Add(outer, "inner", TRect(0, 0, 50, 50));
    auto* other = Add(outer, "other", TRect(50, 50, 60, 60));
    inner->TrackHover(true);
    outer->TrackHover(true);
    (void)other;
    log.clear();
    // Hiding a window also affects its descendants: inner gets its leave although its own visible
    // flag was not touched. The sibling named other never tracked the hover and hears nothing.
    outer->SetVisible(false);
    EXPECT_EQ(log, (EventLog{"inner:Leave", "outer:Leave"}));
    log.clear();
    outer->SetVisible(false);
    EXPECT_TRUE(log.empty()) << "already hidden";
}

TEST_F(WindowFlagsTest, OpaqueCoveringChildMakesModalOpaque)
{
    auto* modal = Push("dialog");
    EXPECT_EQ(modal->GetRectRef(), TRect(0, 0, 800, 600)) << "a modal pushed with width 0 takes its parent's size";
    EXPECT_FALSE(modal->HasFlags(kWindowOpaque));
    auto* cover = Add(modal, "cover", TRect(0, 0, 800, 600));
    // The flag travels upwards: the child covers the whole dialog and is opaque, so the dialog
    // becomes opaque and passes that on to the screen beneath it.
    cover->ChangeFlags(kWindowOpaque, true);
    EXPECT_TRUE(modal->HasFlags(kWindowOpaque));
    EXPECT_TRUE(screen->HasFlags(kWindowOpaque)) << "the modal reports itself to the one below";
    // At 100 wide the child no longer covers the 800 wide dialog. A size change must therefore
    // work out the cover again, just as a flag change or a removal does.
    cover->SetSize(100, 600);
    EXPECT_FALSE(modal->HasFlags(kWindowOpaque));
    EXPECT_FALSE(screen->HasFlags(kWindowOpaque)) << "the screen's constructor bit is replaced by the set";
    cover->SetSize(800, 600);
    EXPECT_TRUE(modal->HasFlags(kWindowOpaque));
    modal->RemoveChild(cover);
    EXPECT_FALSE(modal->HasFlags(kWindowOpaque));
    // Once removed, the child is no longer deleted along with its parent, so the test has to
    // delete it.
    delete cover;
}

TEST_F(WindowFlagsTest, ShownNeedsModalAncestor)
{
    // With no parent at all, nothing above the window hides it, so IsShownInTree holds. IsShown
    // additionally wants a modal window at the top of the chain.
    TWindow detached;
    EXPECT_FALSE(detached.IsShown());
    EXPECT_TRUE(detached.IsShownInTree());
    auto* w = Add(screen, "w", TRect(0, 0, 10, 10));
    EXPECT_TRUE(w->IsShown());
    screen->SetVisible(false);
    EXPECT_FALSE(w->IsShown());
    screen->SetVisible(true);
}

// --- Tree ---

TEST_F(WindowFlagsTest, FindChildDepths)
{
    auto* a = Add(screen, "a", TRect(0, 0, 10, 10));
    auto* b = Add(a, "b", TRect(0, 0, 5, 5));
    auto* c = Add(b, "c", TRect(0, 0, 2, 2));
    // Depth 0 looks at the window itself, 1 adds its direct children, and -1 searches without a
    // limit.
    EXPECT_EQ(a->FindChild("a", 0), a);
    EXPECT_EQ(a->FindChild("b", 0), nullptr);
    EXPECT_EQ(a->FindChild("b", 1), b);
    EXPECT_EQ(a->FindChild("c", 1), nullptr);
    EXPECT_EQ(a->FindChild("c", -1), c);
    EXPECT_EQ(screen->FindChild("c", -1), c);
    EXPECT_EQ(screen->FindChild("C", -1), nullptr) << "case-sensitive";
}

TEST_F(WindowFlagsTest, ConversionsAndGlobalRect)
{
    auto* a = Add(screen, "a", TRect(100, 50, 300, 250));
    auto* b = Add(a, "b", TRect(10, 20, 60, 70));
    // The parent's origin is added to both corners: 100 + 10 = 110 and 50 + 20 = 70, then 100 + 60
    // = 160 and 50 + 70 = 120.
    EXPECT_EQ(b->GetGlobalRect(), TRect(110, 70, 160, 120));
    TPoint p(5, 5);
    b->ClientToScreen(p);
    EXPECT_EQ(p, TPoint(115, 75));
    b->ScreenToClient(p);
    EXPECT_EQ(p, TPoint(5, 5));
    b->ClientToParent(p);
    EXPECT_EQ(p, TPoint(15, 25));
    b->ParentToClient(p);
    EXPECT_EQ(p, TPoint(5, 5));
    auto* off = Add(a, "off", TRect(-20, -20, 500, 10));
    TRect visible;
    // Before clipping, the window spans 80,30 to 600,60 on the screen. Cutting it to the parent's
    // 100,50 to 300,250 leaves 100,50 to 300,60.
    off->GetVisibleRect(visible);
    EXPECT_EQ(visible, TRect(100, 50, 300, 60)) << "clipped by the parent";
    // Edges near the ends of the range stay there instead of wrapping.
    auto* far = Add(a, "far", TRect(1, -5, 1, 1));
    // The right edge would be 1 + INT32_MAX, and the parent's 100 comes on top. It is held at
    // INT32_MAX, while the left edge stays exact at 100 + 1 = 101.
    far->SetSize(INT32_MAX, 1);
    EXPECT_EQ(far->GetGlobalRect().right, INT32_MAX);
    EXPECT_EQ(far->GetGlobalRect().left, 101);
}

TEST_F(WindowFlagsTest, RefusingAttachDestroysChildSafely)
{
    // Stands for a window that turns down its new parent from inside OnAttach.
    struct Refuser : ProbeWindow {
        using ProbeWindow::ProbeWindow;
        bool OnAttach() override { return false; }
    };
    int destroyed = 0;
    auto* r = new Refuser(&log, "r", TRect(0, 0, 10, 10));
    r->destroyed = &destroyed;
    // On refusal AddChild returns false, takes the child out again and queues it for destruction.
    // The caller must not delete it as well; the pointer stays usable until the pending windows
    // are destroyed.
    EXPECT_FALSE(screen->AddChild(r, true));
    EXPECT_EQ(r->GetParent(), nullptr);
    EXPECT_EQ(screen->FindChild("r", 1), nullptr);
    EXPECT_EQ(destroyed, 0) << "deferred";
    manager->DestroyPendingWindows();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(WindowFlagsTest, AddChildMovesAWindowFromItsOldParent)
{
    auto* a = Add(screen, "a", TRect(0, 0, 10, 10));
    auto* b = Add(screen, "b", TRect(0, 0, 10, 10));
    auto* c = Add(a, "c", TRect(0, 0, 10, 10));
    // There is no RemoveChild call first. AddChild has to take the window out of the old list
    // itself, since a parent deletes its children and a window in two lists would be deleted
    // twice.
    b->AddChild(c, false);
    EXPECT_EQ(a->GetChildList()->Size(), 0u);
    EXPECT_EQ(c->GetParent(), b);
}

// --- Hit tests ---

class WindowHitTest : public WindowFixture {
protected:
    void SetUp() override {
        // The base set-up runs first because the windows below are added to the screen it
        // provides.
        WindowFixture::SetUp();
        a = Add(screen, "a", TRect(0, 0, 100, 100));
        b = Add(screen, "b", TRect(50, 50, 200, 200));  // front: over a
        // On the screen this child covers 60,60 up to, but not including, 90,90, which explains
        // the expected hits at 89 and 90.
        bKid = Add(b, "bKid", TRect(10, 10, 40, 40));
    }
    ProbeWindow* a = nullptr;
    ProbeWindow* b = nullptr;
    ProbeWindow* bKid = nullptr;
};

TEST_F(WindowHitTest, DeepestShownWindowUnderPoint)
{
    struct Case {
        TPoint p;
        const char* want;
    };
    const Case cases[] = {
        {TPoint(10, 10), "a"},
        {TPoint(60, 60), "bKid"},   // front child wins and goes deep
        {TPoint(55, 55), "b"},
        {TPoint(89, 89), "bKid"},
        {TPoint(90, 90), "b"},      // right and bottom are exclusive
        {TPoint(300, 300), "_screen_"},
        {TPoint(-5, -5), "_screen_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        TWindow* hit = screen->HitTest(c.p, -1);
        EXPECT_NE(hit, nullptr);
        // EXPECT_NE does not stop the test, so a missing hit has to be skipped before its name is
        // read.
        if (!hit)
            continue;
        EXPECT_STREQ(hit->GetName().c_str(), c.want) << c.p.x << "," << c.p.y;
    }
}

TEST_F(WindowHitTest, HiddenWindowsAndDepthLimits)
{
    b->SetVisible(false);
    EXPECT_EQ(screen->HitTest(TPoint(60, 60), -1), a);
    b->SetVisible(true);
    EXPECT_EQ(screen->HitTest(TPoint(60, 60), 1), b) << "depth 1 stops at the children";
    // The child is 30 by 30, so at depth 0 the point 15,15 is inside and 35,35 is not. With depth
    // -1 the window's own bounds are not checked: a point far outside still returns the window.
    EXPECT_EQ(bKid->HitTest(TPoint(15, 15), 0), bKid) << "depth 0: the point in the window's own coordinates";
    EXPECT_EQ(bKid->HitTest(TPoint(35, 35), 0), nullptr);
    EXPECT_EQ(bKid->HitTest(TPoint(500, 500), -1), bKid) << "no child there: the window itself";
}

TEST_F(WindowHitTest, PendingInitIsReportedOnce)
{
    struct Late : TWindow {
        // Sets both pending bits, and neither Init nor PostChildrenInit is called afterwards. The
        // first hit test finds them, logs one message for each and clears them, which keeps the
        // second hit test silent.
        Late() { SetFlagsDirect(GetFlags() | kWindowInitPending | kWindowPostInitPending); }
    };
    auto* late = new Late();
    late->SetName("late");
    screen->AddChild(late, true);
    late->HitTest(TPoint(0, 0), -1);
    EXPECT_TRUE(logCapture.Contains("ERROR: TWindow[late][") &&
                logCapture.Contains("being used before TWindow::Init() was called in the base class. Are you "
                                    "forgetting to call the base class?"))
        << logCapture.Text();
    EXPECT_TRUE(logCapture.Contains("being used before TWindow::PostChildrenInit() was called"));
    const int lines = logCapture.LineCount();
    late->HitTest(TPoint(0, 0), -1);
    EXPECT_EQ(logCapture.LineCount(), lines);
    EXPECT_FALSE(late->HasFlags(kWindowInitPending));
}

// --- Events ---

TEST_F(WindowHitTest, UnhandledPressFallsThroughToSiblingThenParent)
{
    auto* modal = Push("dlg");
    auto* under = Add(modal, "under", TRect(0, 0, 100, 100));
    auto* over = Add(modal, "over", TRect(20, 20, 80, 80));
    auto* overKid = Add(over, "overKid", TRect(0, 0, 10, 10));
    (void)overKid;
    log.clear();
    // Coordinates are translated on the way. The child sits at the origin of its parent, so 5,6
    // stays 5,6 there; the parent starts at 20,20, so the sibling behind it gets 25,26.
    EXPECT_FALSE(overKid->HandleEvent(Event(kPlatformEventLeftUp, 5, 6)));
    EXPECT_EQ(log, (EventLog{"overKid:Up(5,6)", "over:Up(5,6)", "under:Up(25,26)"}));

    under->takeMouse = true;
    log.clear();
    EXPECT_TRUE(overKid->HandleEvent(Event(kPlatformEventLeftUp, 5, 6)));
    EXPECT_EQ(log.back(), "under:Up(25,26)");

    // Outside 'under': to the modal window, which stops the bubbling.
    log.clear();
    auto* lone = Add(modal, "lone", TRect(300, 300, 310, 310));
    EXPECT_FALSE(lone->HandleEvent(Event(kPlatformEventLeftUp, 1, 1)));
    EXPECT_EQ(log, (EventLog{"lone:Up(1,1)"}));
}

TEST_F(WindowHitTest, KeysBubbleToTheParent)
{
    auto* modal = Push("dlg");
    auto* under = Add(modal, "under", TRect(0, 0, 100, 100));
    auto* over = Add(modal, "over", TRect(0, 0, 100, 100));
    auto* kid = Add(over, "kid", TRect(0, 0, 10, 10));
    (void)under;
    log.clear();
    // Key code 0x141 reaches the windows as 65, that is 0x41 with the 0x100 bit dropped. The
    // negative code -100 further down arrives unchanged.
    kid->HandleEvent(Event(kPlatformEventKeyDown, 5, 5, 0x141, 2));
    EXPECT_EQ(log, (EventLog{"kid:KeyDown 65/2", "over:KeyDown 65/2"})) << "no sibling search for keys";
    log.clear();
    kid->HandleEvent(Event(kPlatformEventKeyDown, 0, 0, -100));
    EXPECT_EQ(log.front(), "kid:KeyDown -100/0");
}

TEST_F(WindowHitTest, PressOnUnfocusableChildFocusesWindow)
{
    auto* modal = Push("dlg");
    auto* field = Add(modal, "field", TRect(0, 0, 100, 100));
    field->MakeFocusable();
    auto* button = Add(field, "button", TRect(0, 0, 10, 10));
    // The button cannot take the focus, so the press moves it to the nearest focusable window
    // above, and that change counts as handling the event. A second press changes nothing and is
    // reported as unhandled.
    EXPECT_TRUE(button->HandleEvent(Event(kPlatformEventLeftDown, 1, 1)));
    EXPECT_EQ(manager->GetFocus(), field);
    log.clear();
    EXPECT_FALSE(button->HandleEvent(Event(kPlatformEventLeftDown, 1, 1))) << "focus unchanged: falls through";
}

TEST_F(WindowHitTest, SwallowedCharacterReachesNoWindow)
{
    SetSwallowNextChar(true);
    log.clear();
    // The swallow flag works once: this character counts as handled and clears the flag, so the
    // next one is delivered.
    EXPECT_TRUE(a->HandleEvent(Event(kPlatformEventChar, 0, 0, 'x')));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(GetSwallowNextChar());
    a->HandleEvent(Event(kPlatformEventChar, 0, 0, 0xe9));
    // Character 0xe9 is handed to the window as UTF-8, which takes the two bytes c3 a9.
    EXPECT_EQ(log.front(), "a:Char \xc3\xa9");
}

// --- Drawing ---

TEST_F(WindowHitTest, RenderClipsAndOrdersChildren)
{
    RecordingRenderer renderer;
    // Makes the recorder the current renderer until the end of the test, so the drawing calls can
    // be compared as text.
    ScopedRenderer scope(&renderer);
    auto* modalChild = new TModalWindow();
    screen->AddChild(modalChild, false);  // modal children are never drawn by their parent
    auto* hidden = Add(screen, "hidden", TRect(0, 0, 10, 10));
    Add(hidden, "hiddenKid", TRect(0, 0, 5, 5));
    hidden->SetVisible(false);
    auto* far = Add(screen, "far", TRect(2000, 2000, 2100, 2100));
    (void)far;
    log.clear();
    EXPECT_TRUE(b->Render());
    EXPECT_EQ(log, (EventLog{"b:Draw", "bKid:Draw", "bKid:DrawAfter", "b:DrawAfter"}));
    EXPECT_EQ(renderer.calls.front(), "PushViewport 50,50,200,200");
    EXPECT_EQ(renderer.calls[1], "PushClip 50,50,200,200");
    // The child's clip is in screen coordinates: the parent's origin 50 plus 10 to 40 gives 60 to
    // 90.
    EXPECT_EQ(renderer.Matching("PushClip 60,60,90,90").size(), 1u);

    log.clear();
    EXPECT_FALSE(hidden->Render());
    EXPECT_TRUE(log.empty());

    log.clear();
    renderer.calls.clear();
    EXPECT_TRUE(screen->Render());
    // Back to front: a before b; hidden and off-screen windows draw nothing.
    EXPECT_EQ(log, (EventLog{"a:Draw", "a:DrawAfter", "b:Draw", "bKid:Draw", "bKid:DrawAfter", "b:DrawAfter"}));
    EXPECT_EQ(renderer.Matching("Fill").size(), 1u) << "the screen fills the viewport";
    // "Push" and "Pop" match viewport and clip calls alike. An unequal count would mean a window
    // left its clip or viewport in force for whatever is drawn next.
    EXPECT_EQ(renderer.Matching("Push").size(), renderer.Matching("Pop").size());
}

// --- Timers ---

class WindowTimerTest : public WindowFixture {
protected:
    // Replaces the real time, so the tests move it forward by hand through FakeNow().
    ScopedFakeTime time;
};

TEST_F(WindowTimerTest, TimerRunsOnModalClockUntilRefused)
{
    auto* modal = Push("dlg");
    auto* w = Add(modal, "w", TRect(0, 0, 10, 10));
    w->SetTimer(100, 1);
    // An ASSERT, because the next line goes through the pointer.
    ASSERT_NE(w->GetAnimTask(), nullptr);
    EXPECT_EQ(w->GetAnimTask()->GetClock(), modal->GetClock());
    modal->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 0);
    FakeNow() += 100;
    modal->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 1);
    // Two and a half periods pass, but missed runs are not made up. The run happens at 350 and the
    // next is due at 450, not at 400.
    FakeNow() += 250;
    modal->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 2) << "one run per pass, counted from the run";

    // Paused clock: no runs.
    modal->GetClock()->Pause();
    // Time that passes while the clock is paused does not count. After the restart the modal clock
    // still stands at 350, so another 100 makes the timer due.
    FakeNow() += 1000;
    modal->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 2);
    modal->GetClock()->Start();

    // Makes the window's timer handler refuse to go on. The refusal takes effect after that run,
    // so the count still rises to 3 before the task is removed.
    w->keepTimer = false;
    FakeNow() += 100;
    modal->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 3);
    // The list is checked before GetAnimTask is called, because that call creates a new task.
    EXPECT_EQ(modal->GetTaskList()->GetCount(), 0u) << "refused timer removed and deleted";
    EXPECT_NE(w->GetAnimTask(), nullptr) << "a new task is made on demand";
}

TEST_F(WindowTimerTest, DestroyedWindowEndsItsTimer)
{
    auto* modal = Push("dlg");
    auto* w = Add(modal, "w", TRect(0, 0, 10, 10));
    w->SetTimer(10, 1);
    TWindowAnim* task = w->GetAnimTask();
    modal->RemoveChild(w);
    delete w;
    // The task outlives its window, since the modal window's list still holds it. Destroying the
    // window clears the task's link back to it, and the next pass removes the task without calling
    // a deleted window.
    EXPECT_EQ(task->GetWindow(), nullptr);
    FakeNow() += 20;
    modal->RunTasks(0);
    EXPECT_EQ(modal->GetTaskList()->GetCount(), 0u);
}

TEST_F(WindowTimerTest, WindowOutsideModalHasNoTimer)
{
    TWindow lone;
    EXPECT_EQ(lone.GetAnimTask(), nullptr);
    // Without a modal window above there is no clock or task list to use, so the request is logged
    // and dropped.
    lone.SetTimer(10, 1);
    EXPECT_TRUE(logCapture.Contains("cannot have a timer"));
}

TEST_F(WindowTimerTest, ModalDeletionClearsTimerFields)
{
    auto* modal = Push("dlg");
    auto* w = Add(modal, "w", TRect(0, 0, 10, 10));
    w->SetTimer(10, 1);
    // Deletes the tasks while their window lives on. The window's own pointer must be cleared too,
    // or GetAnimTask would hand back a deleted task.
    modal->ClearTasks();
    EXPECT_NE(w->GetAnimTask(), nullptr) << "cleared field: a new task";
    manager->PopModal();
    // Popping just queues the dialog; it is deleted here, together with a window that has a live
    // task again.
    manager->DestroyPendingWindows();
}

// --- Destruction ---

TEST_F(WindowFlagsTest, DestructorDeletesChildrenAndForgetsFocus)
{
    int destroyed = 0;
    auto* a = Add(screen, "a", TRect(0, 0, 10, 10));
    auto* b = Add(a, "b", TRect(0, 0, 10, 10));
    auto* c = Add(b, "c", TRect(0, 0, 10, 10));
    // All three windows share one counter. Only the topmost is queued for destruction below, so a
    // count of 3 shows that each destructor took its children along.
    a->destroyed = b->destroyed = c->destroyed = &destroyed;
    manager->SetFocus(c);
    // The manager and the modal window each keep their own focus pointer. Both point at the
    // grandchild, and both have to be cleared when it goes, although it was not the window queued.
    screen->SetFocusWindow(c);
    screen->RemoveChild(a);
    manager->SafeDestroyWindow(a);
    manager->DestroyPendingWindows();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(manager->GetFocus(), nullptr);
    EXPECT_EQ(screen->GetFocusWindow(), nullptr);
}

}  // namespace

namespace {

TEST(WindowClassTest, ClassTestsAndNames)
{
    // Declared first and so destroyed last, after the three windows on the stack.
    TWindowManager manager;
    TWindow plain;
    TModalWindow modal;
    TScreen screen;
    struct Case {
        TWindow* window;
        const char* name;
        bool isWindow, isModal, isScreen;
    };
    for (const Case& c : {Case{&plain, "TWindow", true, false, false}, Case{&modal, "TModalWindow", true, true, false},
                          Case{&screen, "TScreen", true, true, true}}) {
        EXPECT_STREQ(c.window->GetClassName(), c.name);
        EXPECT_EQ(c.window->IsA(TWindow::ClassId()), c.isWindow) << c.name;
        EXPECT_EQ(c.window->IsA(TModalWindow::ClassId()), c.isModal) << c.name;
        EXPECT_EQ(c.window->IsA(TScreen::ClassId()), c.isScreen) << c.name;
        EXPECT_EQ(c.window->IsKindOf(TModalWindow::ClassId()), c.isModal) << c.name;
        // WindowCast returns null when the window is not of the requested class, so its result has
        // to be checked before use.
        EXPECT_EQ(WindowCast<TModalWindow>(c.window) != nullptr, c.isModal) << c.name;
    }
    EXPECT_EQ(TWindow::GetCreator(), &TWindow::Create);
    EXPECT_TRUE(modal.HasFlags(kWindowModal));
    EXPECT_TRUE(screen.HasFlags(kWindowModal | kWindowOpaque | kWindowMarked));
    EXPECT_STREQ(screen.GetName().c_str(), "_screen_");
    // A null class id matches no class instead of counting as a base of them all.
    EXPECT_FALSE(plain.IsA(nullptr));
}

}  // namespace

namespace {

TEST_F(WindowFlagsTest, DetachedSubtreeLeavesTheModalWindow)
{
    auto* modal = Push("dialog");
    auto* holder = Add(modal, "holder", TRect(0, 0, 800, 600));
    auto* cover = Add(holder, "cover", TRect(0, 0, 800, 600));
    // The holder itself is not opaque; the cover of the dialog comes from its child, two levels
    // down.
    cover->ChangeFlags(kWindowOpaque, true);
    cover->TrackHover(true);
    ASSERT_TRUE(modal->HasFlags(kWindowOpaque));
    ASSERT_TRUE(modal->IsHovering(cover));
    // Detaching has to deal with the whole subtree. The grandchild's cover and its hover entry
    // both go, or the dialog would keep a pointer to a window that is deleted with its holder
    // below.
    modal->RemoveChild(holder);
    EXPECT_FALSE(modal->HasFlags(kWindowOpaque)) << "a detached grandchild no longer covers the dialog";
    EXPECT_FALSE(modal->IsHovering(cover));
    delete holder;
}

}  // namespace
