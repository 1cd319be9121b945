// The message queue: delivery order within one dispatch, the climb to the
// modal window, its focus window and the window script, untargeting of
// messages to destroyed windows, and the no-script line.
#include <gtest/gtest.h>

#include <functional>

#include "window/script_link_fake.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A probe whose OnMessage runs a hook first.
class MessageWindow : public ProbeWindow {
public:
    using ProbeWindow::ProbeWindow;
    // The base call comes first, so the probe's own logging and its answer are settled before the
    // hook runs. The answer is kept in r, which means a hook may post further messages but cannot
    // change whether this one counts as handled.
    bool OnMessage(TMessage* m) override {
        bool r = ProbeWindow::OnMessage(m);
        if (hook) hook(m);
        return r;
    }
    std::function<void(TMessage*)> hook;
};

// Counts deletions of its messages.
class CountedMessage : public TMessage {
public:
    CountedMessage(int* deleted, const char* name, TWindow* target = nullptr)
        : TMessage(kGeneric, name, target), m_deleted(deleted) {}
    // The override shows that the base destructor is virtual, so a delete through a plain TMessage
    // pointer is counted too. The counter is a local of the test, so the message has to be gone
    // before the test body ends.
    ~CountedMessage() override { ++*m_deleted; }

private:
    int* m_deleted;
};

class MessageTest : public WindowFixture {
protected:
    // Builds button inside panel inside dlg, with field as a sibling of panel and as dlg's focus
    // window. A message refused by button therefore passes panel on its way up and reaches field
    // only through the modal window. The log is cleared last because the tests compare it as a
    // whole.
    void SetUp() override {
        WindowFixture::SetUp();
        manager->SetWindowScript(&script);
        dlg = Push("dlg");
        panel = new MessageWindow(&log, "panel", TRect(0, 0, 200, 200));
        dlg->AddChild(panel, true);
        button = new MessageWindow(&log, "button", TRect(0, 0, 20, 20));
        panel->AddChild(button, true);
        field = new MessageWindow(&log, "field", TRect(0, 100, 50, 120));
        dlg->AddChild(field, true);
        dlg->SetFocusWindow(field);
        log.clear();
    }
    void TearDown() override {
        // The manager holds a pointer to a member of this fixture, so the link is cut before the
        // base class takes the manager down.
        manager->SetWindowScript(nullptr);
        WindowFixture::TearDown();
    }

    FakeScriptLink script;
    TModalWindow* dlg = nullptr;
    MessageWindow* panel = nullptr;
    MessageWindow* button = nullptr;
    MessageWindow* field = nullptr;
};

TEST_F(MessageTest, OrderWithinOneDispatch)
{
    // Taking the messages keeps it to one log entry each; a refused one would come back to field
    // as the modal's focus window and be logged twice.
    field->takeMessages = true;
    field->hook = [this](TMessage* m) {
        // C is posted while A is being delivered. It queues behind B, yet the same
        // DispatchMessages call still delivers it, so the order is A, B, C and the queue ends
        // empty.
        if (m->GetName() == "A") manager->PostMessage(new TMessage(kGeneric, "C", field));
    };
    manager->PostMessage(new TMessage(kGeneric, "A", field));
    manager->PostMessage(new TMessage(kGeneric, "B", field));
    manager->DispatchMessages();
    EXPECT_EQ(log, (EventLog{"field:Message A", "field:Message B", "field:Message C"}));
    EXPECT_EQ(manager->GetQueuedMessageCount(), 0u);
}

TEST_F(MessageTest, UnhandledMessageClimbsToFocusWindowThenScript)
{
    manager->PostMessage(new TMessage(kButtonPress, "ok", button));
    manager->DispatchMessages();
    EXPECT_EQ(log, (EventLog{"button:Message ok", "panel:Message ok", "field:Message ok"}));
    // The fake link records the numeric kind before the name, so 3 is kButtonPress. The script
    // comes last, after button, panel and the modal's focus window have all refused.
    EXPECT_EQ(script.received, (std::vector<std::string>{"3:ok"}));
}

TEST_F(MessageTest, HandledMessageIsDeletedAtOnce)
{
    int deleted = 0;
    panel->takeMessages = true;
    // SendMessage delivers without the queue, so no dispatch is needed and the counter can be
    // checked straight after the call. Since panel takes the message, neither field nor the script
    // sees it.
    button->SendMessage(new CountedMessage(&deleted, "x", button));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(log, (EventLog{"button:Message x", "panel:Message x"}));
    EXPECT_TRUE(script.received.empty());
}

TEST_F(MessageTest, UntargetedGoesToFocusOrTopModal)
{
    manager->SetFocus(field);
    log.clear();
    manager->PostMessage(new TMessage(kGeneric, "u"));
    manager->DispatchMessages();
    EXPECT_EQ(log, (EventLog{"field:Message u", "field:Message u"})) << "the climb, then the modal's focus window";
    log.clear();
    // With no focus the message starts at the top modal instead of at field. Field is then asked
    // once, as the modal's focus window, and not twice as with "u".
    manager->SetFocus(nullptr);
    manager->PostMessage(new TMessage(kGeneric, "v"));
    manager->DispatchMessages();
    EXPECT_EQ(log, (EventLog{"field:Message v"}));
    EXPECT_EQ(script.received.back(), "0:v");
}

TEST_F(MessageTest, DestroyedTargetMakesMessageUntargeted)
{
    manager->SetFocus(nullptr);
    manager->PostMessage(new TMessage(kGeneric, "late", button));
    auto* inner = Push("inner");
    (void)inner;
    // The dialog goes (with its button); the queued message loses its target.
    dlg->SetFocusWindow(nullptr);
    manager->DoPopModal("dlg");
    // Cleared again after the pop, because an untargeted message goes to the focused window first
    // and this test wants it to start at the top modal.
    manager->SetFocus(nullptr);
    log.clear();
    manager->DispatchMessages();
    EXPECT_TRUE(log.empty()) << "no window of the destroyed dialog is offered the message";
    EXPECT_EQ(script.received, (std::vector<std::string>{"0:late"})) << "delivered to the top modal (the screen)";
    manager->DestroyPendingWindows();
}

TEST_F(MessageTest, SafeDestroyUntargetsSubtreeOnly)
{
    manager->PostMessage(new TMessage(kGeneric, "toButton", button));
    manager->PostMessage(new TMessage(kGeneric, "toField", field));
    // Button is never named here; it loses its message only because it sits below panel. Field
    // lies outside that subtree and keeps its own. The untargeted toButton then arrives at field
    // through the modal window, still ahead of toField because it was posted first.
    dlg->RemoveChild(panel);
    manager->SafeDestroyWindow(panel);
    field->takeMessages = true;
    manager->DispatchMessages();
    EXPECT_EQ(log, (EventLog{"field:Message toButton", "field:Message toField"}));
}

TEST_F(MessageTest, WithoutScriptMessagesAreLoggedAndDeleted)
{
    manager->SetWindowScript(nullptr);
    int deleted = 0;
    // The message has no target of its own; the climb starts at the window SendMessage is called
    // on. With nobody taking it and no script linked, the manager has to delete it, or it would
    // leak.
    field->SendMessage(new CountedMessage(&deleted, "lost"));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(logCapture.Contains("TWindowManager::OnScriptMessage dumps message[")) << logCapture.Text();
    EXPECT_TRUE(logCapture.Contains("] without processing [no script]"));
}

TEST_F(MessageTest, MessagesOutsideModalWindowsAreDropped)
{
    int deleted = 0;
    auto* overlay = new MessageWindow(&log, "overlay", TRect(0, 0, 10, 10));
    manager->AddOverlayWindow(overlay);
    // An overlay has no modal window above it, so the climb ends without a way to the script. The
    // message is deleted although a script link is set.
    overlay->SendMessage(new CountedMessage(&deleted, "o"));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(script.received.empty());
}

TEST_F(MessageTest, QuitWithoutApplicationIsDeletedUnoffered)
{
    // Field is the target on purpose: it logs even the messages it refuses, so an empty log shows
    // that the quit message was never offered to it.
    manager->PostMessage(new TMessage(kQuitNow, "q", field));
    manager->DispatchMessages();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(script.received.empty());
}

TEST_F(MessageTest, QueuedMessagesAtShutdownAreDroppedUndelivered)
{
    int deleted = 0;
    manager->PostMessage(new CountedMessage(&deleted, "a", field));
    manager->PostMessage(new CountedMessage(&deleted, "b"));
    manager->DestroyAll();
    EXPECT_EQ(deleted, 2);
    // Tearing down the windows may log other events, so only entries about messages are ruled out
    // instead of expecting an empty log.
    for (const auto& line : log) EXPECT_EQ(line.find("Message"), std::string::npos) << line;
    EXPECT_TRUE(script.received.empty());
}

TEST_F(MessageTest, CloseAndUrlMessagesAtModalWindow)
{
    auto* second = Push("second");
    auto* third = Push("third");
    (void)third;
    // A close message named after the second modal from the top closes both.
    auto* inThird = new MessageWindow(&log, "inThird", TRect(0, 0, 5, 5));
    third->AddChild(inThird, true);
    // The message climbs from inThird to its modal window, which looks up the name in the modal
    // stack. Closing second also takes third, which lies above it, so dlg is on top again. The
    // pointer to second can still be passed on below because the window is only pending
    // destruction.
    inThird->SendMessage(new TMessage(kCloseWindow, "second"));
    EXPECT_EQ(manager->GetTopModal(), dlg);
    EXPECT_TRUE(manager->IsPendingDestruction(second));
    // An empty name is not the modal window's: it goes to the script.
    script.received.clear();
    panel->SendMessage(new TMessage(kCloseWindow, ""));
    EXPECT_EQ(script.received, (std::vector<std::string>{"1:"}));
    // "http=" with nothing after it is handled and opens nothing.
    script.received.clear();
    panel->SendMessage(new TMessage(kButtonPress, "http="));
    EXPECT_TRUE(script.received.empty());
}

}  // namespace
