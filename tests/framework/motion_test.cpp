// Sliding windows and the game dialog's close messages: the motion law,
// a transition window sliding in and out of a dialog described in Lua tick
// by tick, "startclose" and "quickclose", a dialog without a transition,
// and the animated window's single move with its Lua command.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/base/message.h"
#include "core/window/button.h"
#include "framework/dialog_fixture.h"
#include "game/framework/motionwindows.h"
#include "game/framework/qzmodalwindow.h"
#include "window/script_link_fake.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Pins the arithmetic that the window tests below rely on: each step first adds accel to speed,
// then moves by that speed, and a step that would reach or pass the target ends on it.
TEST(MotionTest, StepsGrowBeforeEachMoveAndLandExactlyOnTheTarget)
{
    // The defaults from 400 pixels away: speeds 53, 56, 59, ... per step.
    tMotion slide;
    slide.position = TVec2(-400.0f, 0.0f);
    slide.speed = 50.0f;
    slide.accel = 3.0f;
    // Speeds 53, 56, 59, 62, 65 and 68 cover 363 of the 400 pixels. The seventh step could go 71
    // but only 37 are left, so it stops at 0.
    const float expected[] = {-347, -291, -232, -170, -105, -37, 0};
    for (float x : expected) {
        SCOPED_TRACE(testing::Message() << "step to " << x);
        ASSERT_FALSE(slide.IsDone());
        slide.Step();
        EXPECT_EQ(slide.position.x, x);
        EXPECT_EQ(slide.position.y, 0.0f);
    }
    EXPECT_TRUE(slide.IsDone());
    // Seven steps of 3 on top of 50; the speed is not cut down to the shorter last move.
    EXPECT_EQ(slide.speed, 71.0f);

    // Fractional speeds and a diagonal path still end exactly, within the
    // number of steps the distance allows.
    struct Case {
        // The third row covers the boundary: the distance from (-3, -4) is 5 and the first speed
        // is 2 + 3 = 5, so one step must arrive exactly.
        TVec2 from, to;
        float speed, accel;
    } cases[] = {
        {TVec2(-100.3f, 33.7f), TVec2(0, 0), 0.7f, 0.13f},
        {TVec2(0.1f, 0.2f), TVec2(1000.0f / 3.0f, -77.7f), 0.01f, 0.0317f},
        {TVec2(-3.0f, -4.0f), TVec2(0, 0), 2.0f, 3.0f},  // length exactly the first speed
        {TVec2(1e6f, 0.3f), TVec2(-0.1f, 0.7f), 1.1f, 0.9f},
    };
    for (const Case& c : cases) {
        tMotion m;
        m.position = c.from;
        m.target = c.to;
        m.speed = c.speed;
        m.accel = c.accel;
        int steps = 0;
        // The cap turns a motion that never arrives into a failed expectation instead of a hang.
        // The longest row, about a million pixels, needs fewer than 1500 steps because the speed
        // keeps growing.
        while (!m.IsDone() && steps < 100000) {
            m.Step();
            ++steps;
        }
        EXPECT_TRUE(m.IsDone()) << c.from.x << "," << c.from.y;
        // EXPECT_EQ on floats asks for exact equality, so ending a rounding error away from the
        // target would fail.
        EXPECT_EQ(m.position.x, c.to.x);
        EXPECT_EQ(m.position.y, c.to.y);
    }
}

// The panel is 400 wide with its place at x = 0, so its slide covers the same 400 pixels as the
// first motion test and passes through the same positions.
const char* const kSlidingDialog = R"(
MakeDialog {
  tTransitionWindow { name = "panel", x = 0, y = 0, w = 400, h = 300,
    Window { name = "inside", x = 10, y = 10, w = 50, h = 50 },
  },
}
)";

class TransitionTest : public DialogFixture {
protected:
    // Ticks until the transition reaches the state; the x positions on the way.
    std::vector<int> RunUntil(tTransitionWindow* t, int state, int limit = 100)
    {
        // Each entry is read after its tick, so the last one is the position at which the state
        // was reached. The result is empty if the window is already in that state. A window that
        // never gets there stops the loop at limit, so callers still have to check the outcome.
        std::vector<int> xs;
        while (t->GetState() != state && int(xs.size()) < limit) {
            Tick();
            xs.push_back(t->GetPosition().x);
        }
        return xs;
    }
    void Send(TWindow* dialog, int kind, const char* text) { dialog->SendMessage(new TMessage(kind, text)); }
};

TEST_F(TransitionTest, SlidesInFromLeftOfItsParentTickByTick)
{
    TModalWindow* dialog = Open(kSlidingDialog);
    ASSERT_NE(WindowCast<qzModalWindow>(dialog), nullptr);
    auto* t = Find<tTransitionWindow>(dialog, "transition");
    ASSERT_NE(t, nullptr) << "renamed whatever the description said";
    EXPECT_EQ(dialog->FindChild("panel", -1), nullptr);
    // The start is the panel's own width to the left of the parent's edge, already set before the
    // first tick.
    EXPECT_EQ(t->GetPosition().x, -400);
    EXPECT_EQ(t->GetState(), tTransitionWindow::kSlidingIn);

    EXPECT_EQ(RunUntil(t, tTransitionWindow::kInPlace), (std::vector<int>{-347, -291, -232, -170, -105, -37, 0}));
    // In place, the timer keeps running and nothing moves.
    Tick(160);
    EXPECT_EQ(t->GetPosition().x, 0);
    EXPECT_EQ(t->GetState(), tTransitionWindow::kInPlace);
    EXPECT_EQ(manager->GetTopModal(), dialog);
}

TEST_F(TransitionTest, SlidesToThePlaceItsDescriptionGivesAndOutAtThatHeight)
{
    // Only the resting place varies; the start stays at x = -400. The rows therefore slide 400,
    // 592 and 350 pixels, and y must hold the described height throughout, even with a negative x.
    const struct {
        int x, y;
    } places[] = {{0, 0}, {192, 124}, {-50, 300}};
    for (const auto& place : places) {
        SCOPED_TRACE(testing::Message() << place.x << "," << place.y);
        const std::string text = "MakeDialog { tTransitionWindow { name = 'panel', x = " + std::to_string(place.x) +
                                  ", y = " + std::to_string(place.y) + ", w = 400, h = 300 } }";
        TModalWindow* dialog = Open(text.c_str());
        auto* t = Find<tTransitionWindow>(dialog, "transition");
        // EXPECT with a continue keeps the remaining rows running; ASSERT would leave the whole
        // test at the first bad row.
        EXPECT_NE(t, nullptr);
        if (!t) {
            manager->PopModal();  // the row's dialog goes, so the next row starts alone
            Settle();
            continue;
        }
        EXPECT_EQ(t->GetPosition(), TPoint(-400, place.y)) << place.x << "," << place.y;
        RunUntil(t, tTransitionWindow::kInPlace);
        EXPECT_EQ(t->GetPosition(), TPoint(place.x, place.y));
        // Ten timer periods of 16 pass at once, enough to show any drift after arrival.
        Tick(160);
        EXPECT_EQ(t->GetPosition(), TPoint(place.x, place.y)) << "stays in place";
        Send(dialog, kGeneric, "startclose");
        RunUntil(t, tTransitionWindow::kFinished);
        EXPECT_EQ(t->GetPosition(), TPoint(-400, place.y));
        Settle();
        EXPECT_EQ(manager->GetTopModal(), screen);
    }
}

TEST_F(TransitionTest, LateFramesCatchUpTheMissedTicks)
{
    TModalWindow* dialog = Open(kSlidingDialog);
    auto* t = Find<tTransitionWindow>(dialog, "transition");
    ASSERT_NE(t, nullptr);
    // Due at +16, +32 and +48: the late pass makes up the first two, the
    // third runs in the next pass.
    Tick(16 * 3);
    // Two steps were made up: -400 + 53 + 56 = -291. The third adds 59 and gives the -232 below.
    EXPECT_EQ(t->GetPosition().x, -291);
    Tick(1);
    EXPECT_EQ(t->GetPosition().x, -232);
}

TEST_F(TransitionTest, StartcloseSlidesOutThenClosesTheDialogWhateverTheMessageKind)
{
    struct Case {
        // Ten ticks are more than the seven the slide in needs, so those rows start from rest at
        // 0. Two ticks stop at -291, so the last row reverses a slide still under way.
        int kind;
        int ticksIn;  // ticks of the slide in before the message
    } cases[] = {{kGeneric, 10}, {kButtonPress, 10}, {kGeneric, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.ticksIn << " ticks in");
        TModalWindow* dialog = Open(kSlidingDialog);
        auto* t = Find<tTransitionWindow>(dialog, "transition");
        EXPECT_NE(t, nullptr);
        if (!t) {
            manager->PopModal();  // the row's dialog goes, so the next row starts alone
            Settle();
            continue;
        }
        for (int i = 0; i < c.ticksIn; ++i) Tick();
        const int from = t->GetPosition().x;
        Send(dialog, c.kind, "startclose");
        EXPECT_EQ(t->GetState(), tTransitionWindow::kSlidingOut);
        // Without the restart, a window that has arrived would leave at the 71 it had built up.
        EXPECT_EQ(t->GetMotion().speed, 50.0f) << "the speed restarts";
        std::vector<int> xs = RunUntil(t, tTransitionWindow::kFinished);
        EXPECT_FALSE(xs.empty());
        if (!xs.empty()) {
            // The first step out is 50 + 3 = 53 pixels, so a window at 0 goes to about -53.
            EXPECT_NEAR(xs.front(), from - 53, 1) << "truncated from a float step";
            EXPECT_EQ(xs.back(), -400);
        }
        // Reaching kFinished only queues the close. The dialog stays on top until Settle lets the
        // queue run, so the two checks must stay on either side of it.
        EXPECT_EQ(manager->GetTopModal(), dialog) << "closed through the message queue";
        Settle();
        EXPECT_EQ(manager->GetTopModal(), screen) << c.kind << " " << c.ticksIn;
        EXPECT_EQ(Global("result"), "closed");
    }
}

TEST_F(TransitionTest, StartcloseTwiceRestartsTheSlideOutWhereTheWindowIs)
{
    TModalWindow* dialog = Open(kSlidingDialog);
    auto* t = Find<tTransitionWindow>(dialog, "transition");
    ASSERT_NE(t, nullptr);
    RunUntil(t, tTransitionWindow::kInPlace);
    Send(dialog, kGeneric, "startclose");
    Tick();
    Tick();
    // Two steps out from 0: 53 + 56 = 109.
    EXPECT_EQ(t->GetPosition().x, -109);
    Send(dialog, kGeneric, "startclose");
    Tick();
    // The second message sets the speed back to 50 but keeps the position, so the next step is 53
    // again: -109 - 53 = -162. Carrying on at 59 would give -168.
    EXPECT_EQ(t->GetPosition().x, -162);
}

TEST_F(TransitionTest, QuickcloseClosesAtTheNextTickWhereverTheWindowIs)
{
    // The three counts catch the window at its start, in the middle of the slide in at -232, and
    // at rest after the seven ticks it needs.
    for (int ticks : {0, 3, 20}) {
        SCOPED_TRACE(testing::Message() << ticks << " ticks");
        TModalWindow* dialog = Open(kSlidingDialog);
        auto* t = Find<tTransitionWindow>(dialog, "transition");
        EXPECT_NE(t, nullptr);
        if (!t) {
            manager->PopModal();  // the row's dialog goes, so the next row starts alone
            Settle();
            continue;
        }
        for (int i = 0; i < ticks; ++i) Tick();
        Send(dialog, kGeneric, "quickclose");
        // The message itself only changes the state; the next tick turns that into kFinished, and
        // the dialog goes when Settle runs.
        EXPECT_EQ(t->GetState(), tTransitionWindow::kQuickClose);
        Tick();
        EXPECT_EQ(t->GetState(), tTransitionWindow::kFinished);
        Settle();
        EXPECT_EQ(manager->GetTopModal(), screen) << ticks;
    }
}

TEST_F(TransitionTest, OtherMessagesStillReachTheModalWindow)
{
    TModalWindow* dialog = Open(kSlidingDialog);
    Send(dialog, kCloseWindow, dialog->GetIdText().c_str());
    // Unlike after "startclose", the dialog has left the top before Settle is called.
    EXPECT_EQ(manager->GetTopModal(), screen);
    Settle();
    EXPECT_EQ(Global("result"), "closed");
}

// A game dialog without a transition, its unhandled messages recorded.
class PlainDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<TWindowManager>();
        manager->SetRootWindow(new TWindow());
        // The link is set before PushModal, so the manager already has it when the dialog is
        // pushed.
        manager->SetWindowScript(&link);
        dialog = new qzModalWindow();
        manager->PushModal(dialog);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so link would go before manager. Detaching it
        // and resetting the manager here keeps the manager from outliving a link it still points
        // to.
        manager->SetWindowScript(nullptr);
        manager.reset();
    }
    std::unique_ptr<TWindowManager> manager;
    FakeScriptLink link;
    qzModalWindow* dialog = nullptr;
};

TEST_F(PlainDialogTest, WithoutTransitionStartcloseClosesTheDialogAndQuickcloseDoesNothing)
{
    // Passed straight to OnMessage from the stack, so the return value tells whether the dialog
    // handled it; false here means it did not.
    TMessage quick(kGeneric, "quickclose");
    EXPECT_FALSE(dialog->OnMessage(&quick));
    manager->DispatchMessages();
    EXPECT_EQ(manager->GetTopModal(), dialog);

    // A "transition" that is not a transition window does not count.
    auto* other = new tAnimatedWindow();
    // The name alone would match, so this checks that the lookup also tests the window's type.
    dialog->AddChild(other, true);
    other->SetName("transition");
    TMessage start(kGeneric, "startclose");
    EXPECT_TRUE(dialog->OnMessage(&start));
    EXPECT_EQ(manager->GetTopModal(), dialog) << "closed through the message queue";
    manager->DispatchMessages();
    // The dialog may be destroyed by now; only the pointer's value is compared, and it must not be
    // dereferenced.
    EXPECT_NE(manager->GetTopModal(), dialog);
}

// A dialog built as a plain window closes by its "startclose" button as by
// its close button.
TEST_F(TransitionTest, APlainDialogClosesByItsStartcloseButtonAsByACloseButton)
{
    // The first button has no close key and no command, so only its name can make it close the
    // dialog. The second depends on close = true.
    const char* const kPlainDialog = R"(
MakeDialog {
  Window { name = "plain", x = 0, y = 0, w = 400, h = 300,
    Button { name = "startclose", x = 10, y = 10, w = 50, h = 20 },
    Button { name = "ok", x = 10, y = 40, w = 50, h = 20, close = true },
  },
}
)";
    for (const char* button : {"startclose", "ok"}) {
        SCOPED_TRACE(button);
        TModalWindow* dialog = Open(kPlainDialog);
        EXPECT_NE(WindowCast<qzModalWindow>(dialog), nullptr);
        EXPECT_EQ(Find<tTransitionWindow>(dialog, "transition"), nullptr);
        auto* b = Find<TButton>(dialog, button);
        EXPECT_NE(b, nullptr) << button;
        if (!b) {
            manager->PopModal();  // the row's dialog goes, so the next row starts alone
            Settle();
            continue;
        }
        b->Fire();
        Settle();
        EXPECT_EQ(manager->GetTopModal(), screen) << button;
        EXPECT_NE(Global("result"), "open") << button;
    }
}

class AnimatedWindowTest : public DialogFixture {};

TEST_F(AnimatedWindowTest, MovesOnceToItsTargetAndRunsItsCommandOnArrival)
{
    // The first row starts on its target. The second is 50 pixels away (30, 40) at a steady 10, so
    // it takes five ticks. The third has no on_finish and a fractional target, so gDone must stay
    // 0.
    struct Case {
        const char* keys;
        bool atOnce;  // arrives at the first tick
        int finishRuns;
    } cases[] = {
        {"x = 100, y = 200, desired_x = 100, desired_y = 200, on_finish = 'gDone = (gDone or 0) + 1'", true, 1},
        {"x = 0, y = 0, desired_x = 30, desired_y = 40, speed = 10, accel = 0, on_finish = 'gDone = (gDone or 0) + 1'", false, 1},
        {"x = 0, y = 0, desired_x = 30.5, desired_y = 40, speed = 0.7, accel = 0.3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The counter is a Lua global shared by the rows, so it starts again from 0 each time.
        Run("gDone = 0");
        TModalWindow* dialog =
            Open(std::string("MakeDialog { tAnimatedWindow { name = 'mover', w = 50, h = 50, ") + c.keys + " } }");
        // The description calls it 'mover', yet it is found as "transition", like the sliding
        // window.
        auto* w = Find<tAnimatedWindow>(dialog, "transition");
        EXPECT_NE(w, nullptr) << c.keys;
        if (!w) {
            manager->PopModal();  // the row's dialog goes, so the next row starts alone
            Settle();
            continue;
        }
        EXPECT_EQ(w->GetState(), tAnimatedWindow::kMoving);
        int ticks = 0;
        while (w->GetState() == tAnimatedWindow::kMoving && ticks < 100) {
            // Checked before each tick while still moving, so a command run at the start or on the
            // way is caught.
            EXPECT_EQ(Global("gDone"), "0") << "not before arrival";
            Tick();
            ++ticks;
        }
        EXPECT_EQ(w->GetState(), tAnimatedWindow::kArrived) << c.keys;
        // Even with no distance to cover, arrival waits for a tick and does not happen on opening.
        if (c.atOnce) { EXPECT_EQ(ticks, 1); }
        EXPECT_TRUE(w->GetMotion().IsDone());
        // Window positions are whole pixels cut toward zero: a target of 30.5 shows as 30, while
        // the motion itself ends on 30.5.
        EXPECT_EQ(w->GetPosition(), TPoint(int(w->GetMotion().target.x), int(w->GetMotion().target.y)));
        // Ten more periods pass after arrival, so a command that repeated on later ticks would
        // push gDone past finishRuns.
        Tick(160);
        EXPECT_EQ(Global("gDone"), std::to_string(c.finishRuns)) << c.keys;
        manager->PopModal();
        Settle();
    }
}

TEST_F(AnimatedWindowTest, FirstTickSwitchesTheTimerToCatchUp)
{
    TModalWindow* dialog =
        Open("MakeDialog { tAnimatedWindow { w = 50, h = 50, x = 0, y = 0, desired_x = 100, speed = 10, accel = 0 } }");
    auto* w = Find<tAnimatedWindow>(dialog, "transition");
    ASSERT_NE(w, nullptr);
    // The first timer runs once per pass, however late; the steady one
    // makes up missed ticks.
    Tick(48);
    // With accel 0 each step is 10 pixels, so the position counts the steps: one in the first
    // pass, one more in the second, then three in the third.
    EXPECT_EQ(w->GetPosition().x, 10);
    Tick(48);
    EXPECT_EQ(w->GetPosition().x, 20);
    Tick(48);
    EXPECT_EQ(w->GetPosition().x, 50);
}

}  // namespace
