// The window manager: input routing through raw, hover, overlay and modal
// windows; keys and characters through the focus; unhandled input becoming
// messages; the modal stack with pops during routing; safe destruction.
#include <gtest/gtest.h>

#include <functional>

#include "core/window/windowspiders.h"
#include "window/script_link_fake.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A probe whose mouse-up runs a hook.
class HookWindow : public ProbeWindow {
public:
    using ProbeWindow::ProbeWindow;
    bool OnMouseUp(const TPoint* p) override {
        bool r = ProbeWindow::OnMouseUp(p);
        if (onUp) onUp();
        return r;
    }
    bool OnMouseLeave() override {
        bool r = ProbeWindow::OnMouseLeave();
        if (onLeave) onLeave();
        return r;
    }
    std::function<void()> onUp;
    std::function<void()> onLeave;
};

class ManagerTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        manager->SetWindowScript(&script);
        under = Add(screen, "under", TRect(0, 0, 800, 600));
        dlg = Push("dlg");
        panel = Add(dlg, "panel", TRect(0, 0, 400, 400));
        btn = Add(panel, "btn", TRect(10, 10, 110, 60));
        btn->takeMouse = true;
        log.clear();
    }
    void TearDown() override {
        manager->SetWindowScript(nullptr);
        WindowFixture::TearDown();
    }
    // The event through the manager; returns the log it produced.
    EventLog Route(const TPlatformEvent& e) {
        log.clear();
        manager->HandleEvent(e);
        return log;
    }

    FakeScriptLink script;
    ProbeWindow* under = nullptr;
    TModalWindow* dlg = nullptr;
    ProbeWindow* panel = nullptr;
    ProbeWindow* btn = nullptr;
};

TEST_F(ManagerTest, RoutingTable)
{
    struct Case {
        const char* what;
        TPlatformEvent event;
        EventLog wantLog;
        std::vector<std::string> wantMessages;
    };
    const Case cases[] = {
        {"press on the button", Event(kPlatformEventLeftDown, 20, 30), {"btn:Down(10,20)"}, {}},
        {"handled mouse-up posts nothing", Event(kPlatformEventLeftUp, 20, 30), {"btn:Up(10,20)"}, {}},
        {"unhandled mouse-up on the panel falls to the dialog and posts mouse:up",
         Event(kPlatformEventLeftUp, 200, 200), {"panel:Up(200,200)"}, {"4:mouse:up"}},
        {"mouse-up outside every window of the dialog", Event(kPlatformEventLeftUp, 500, 500), {}, {"4:mouse:up"}},
        {"other buttons and moves post nothing", Event(kPlatformEventOtherButton, 500, 500, kMouseCodeRightUp), {},
         {}},
        {"move on the panel", Event(kPlatformEventMove, 300, 300), {"panel:Move(300,300)"}, {}},
        {"unhandled key down with a focus: named key", Event(kPlatformEventKeyDown, 0, 0, kKeyF1), {},
         {"4:key:F1"}},
        {"unhandled key down with a focus: character", Event(kPlatformEventKeyDown, 0, 0, 'A'), {}, {"4:raw:A"}},
        {"key up posts nothing", Event(kPlatformEventKeyUp, 0, 0, 'A'), {}, {}},
        {"character posts nothing", Event(kPlatformEventChar, 0, 0, 'a'), {}, {}},
        {"activation does nothing", Event(kPlatformEventActivate, 0, 0, 1), {}, {}},
    };
    for (const Case& c : cases) {
        script.received.clear();
        EXPECT_EQ(Route(c.event), c.wantLog) << c.what;
        EXPECT_EQ(script.received, c.wantMessages) << c.what;
    }
    for (const auto& line : log) EXPECT_EQ(line.find("under:"), std::string::npos) << "lower modal windows get nothing";
}

TEST_F(ManagerTest, KeysGoToTheFocusWindow)
{
    panel->MakeFocusable();
    Route(Event(kPlatformEventLeftDown, 200, 200));
    ASSERT_EQ(manager->GetFocus(), panel);
    EXPECT_EQ(Route(Event(kPlatformEventKeyDown, 0, 0, 'B', 1)),
              (EventLog{"panel:KeyDown 66/1", "panel:Message raw:B"}))
        << "the untargeted message starts at the focus window";
    EXPECT_EQ(script.received, (std::vector<std::string>{"4:raw:B"}));
    panel->takeKeys = true;
    script.received.clear();
    EXPECT_EQ(Route(Event(kPlatformEventChar, 0, 0, 'b')), (EventLog{"panel:Char b"}));
    EXPECT_TRUE(script.received.empty());

    // Without a focus window keys go to the top modal window and post nothing.
    manager->SetFocus(nullptr);
    panel->takeKeys = false;
    EXPECT_EQ(Route(Event(kPlatformEventKeyDown, 0, 0, kKeyF1)), EventLog{});
    EXPECT_TRUE(script.received.empty());
}

TEST_F(ManagerTest, HoverCaptureAndRelease)
{
    btn->takeMouse = false;
    btn->TrackHover(true);
    // Inside: the hover pass delivers, then the tree does too (not handled).
    // Unhandled moves bubble to the parent each time.
    EXPECT_EQ(Route(Event(kPlatformEventMove, 20, 30)),
              (EventLog{"btn:Move(10,20)", "panel:Move(20,30)", "btn:Move(10,20)", "panel:Move(20,30)"}));
    // Outside, still in the list after the leave: it keeps capturing.
    EXPECT_EQ(Route(Event(kPlatformEventMove, 300, 300)),
              (EventLog{"btn:Leave", "btn:Move(290,290)", "panel:Move(300,300)", "panel:Move(300,300)"}));
    // A window that leaves the list in OnMouseLeave stops receiving.
    btn->leaveDropsHover = true;
    EXPECT_EQ(Route(Event(kPlatformEventMove, 300, 300)), (EventLog{"btn:Leave", "panel:Move(300,300)"}));
    EXPECT_EQ(Route(Event(kPlatformEventMove, 300, 300)), (EventLog{"panel:Move(300,300)"}));
    // A hover window that handles the event ends the routing.
    btn->TrackHover(true);
    btn->takeMouse = true;
    EXPECT_EQ(Route(Event(kPlatformEventLeftUp, 20, 30)), (EventLog{"btn:Up(10,20)"}));
    // The pointer leaving the game window tells every hover window.
    btn->leaveDropsHover = false;
    EXPECT_EQ(Route(Event(kPlatformEventLeave)), (EventLog{"btn:Leave"}));
}

TEST_F(ManagerTest, RawAndOverlayWindowsComeFirst)
{
    auto* raw = new ProbeWindow(&log, "raw", TRect(0, 0, 10, 10));
    screen->AddChild(raw, false);
    raw->takeMouse = true;
    manager->AddRawWindow(raw);
    auto* overlay = new ProbeWindow(&log, "overlay", TRect(100, 100, 200, 200));
    manager->AddOverlayWindow(overlay);
    EXPECT_EQ(Route(Event(kPlatformEventLeftUp, 150, 150)), (EventLog{"raw:Up(150,150)", "overlay:Up(50,50)", "panel:Up(150,150)"}));
    overlay->takeMouse = true;
    script.received.clear();
    EXPECT_EQ(Route(Event(kPlatformEventLeftUp, 150, 150)), (EventLog{"raw:Up(150,150)", "overlay:Up(50,50)"}));
    EXPECT_TRUE(script.received.empty());
    EXPECT_EQ(Route(Event(kPlatformEventLeftUp, 300, 300)), (EventLog{"raw:Up(300,300)", "panel:Up(300,300)"}))
        << "an overlay is offered only the points on it";
    manager->RemoveRawWindow(raw);
    EXPECT_EQ(Route(Event(kPlatformEventLeftUp, 300, 300)), (EventLog{"panel:Up(300,300)"}));
}

TEST_F(ManagerTest, ThreeDeepStackWithPopsDuringRouting)
{
    auto* m2 = Push("m2");
    auto* m2Kid = Add(m2, "m2Kid", TRect(0, 0, 800, 600));
    auto* m3 = Push("m3");
    auto* closer = new HookWindow(&log, "closer", TRect(0, 0, 50, 50));
    m3->AddChild(closer, true);
    ASSERT_EQ(manager->GetModalStack().size(), 4u);
    EXPECT_EQ(m3->GetParent(), m2);
    EXPECT_EQ(m2->GetParent(), dlg);

    // A handler that pops two modal windows: the routing stops at the popped
    // tree, and the posted mouse:up goes to the new top.
    closer->onUp = [this] { manager->DoPopModal("m2"); };
    script.received.clear();
    EXPECT_EQ(Route(Event(kPlatformEventLeftUp, 10, 10)),
              (EventLog{"closer:Up(10,10)", "closer:ModalPopped", "m2Kid:ModalPopped"}));
    EXPECT_EQ(manager->GetTopModal(), dlg);
    EXPECT_EQ(manager->GetFocus(), dlg);
    EXPECT_EQ(script.currentModal, dlg);
    EXPECT_EQ(script.received, (std::vector<std::string>{"4:mouse:up"}));
    EXPECT_TRUE(manager->IsPendingDestruction(m2));
    EXPECT_TRUE(manager->IsPendingDestruction(m3));

    // The next event deletes them; their kModalClosed messages follow.
    script.received.clear();
    const str id2 = m2->GetIdText(), id3 = m3->GetIdText();
    Route(Event(kPlatformEventMove, 700, 700));
    EXPECT_EQ(script.received, (std::vector<std::string>{std::string("6:") + id3.c_str(),
                                                         std::string("6:") + id2.c_str()}));
    (void)m2Kid;
}

TEST_F(ManagerTest, HoverLeavePopsTopModal)
{
    auto* m2 = Push("m2");
    auto* m3 = Push("m3");
    auto* hover = new HookWindow(&log, "hover", TRect(0, 0, 50, 50));
    m3->AddChild(hover, true);
    hover->TrackHover(true);
    auto* hover2 = new HookWindow(&log, "hover2", TRect(0, 0, 50, 50));
    m3->AddChild(hover2, true);
    hover2->TrackHover(true);
    Add(m2, "target", TRect(0, 0, 800, 600));
    hover->onLeave = [this] { manager->PopModal(); };
    EXPECT_EQ(Route(Event(kPlatformEventLeftUp, 300, 300)), (EventLog{"hover:Leave", "hover2:ModalPopped", "hover:ModalPopped", "target:Up(300,300)"}))
        << "the hover pass ends and the event goes to the new top";
}

TEST_F(ManagerTest, PushLeavesHoverWindowsOfOldTop)
{
    btn->TrackHover(true);
    log.clear();
    Push("next");
    EXPECT_EQ(log.front(), "btn:Leave");
    EXPECT_TRUE(dlg->IsHovering(btn)) << "the windows stay in the list";
    EXPECT_TRUE(dlg->GetClock()->IsPaused());
}

TEST_F(ManagerTest, ModalPoppedReachesSubtreeDeepestFirst)
{
    auto* m = Push("m");
    auto* a = Add(m, "a", TRect(0, 0, 10, 10));
    Add(a, "a1", TRect(0, 0, 5, 5));
    Add(m, "b", TRect(0, 0, 10, 10));
    log.clear();
    manager->PopModal();
    EXPECT_EQ(log, (EventLog{"b:ModalPopped", "a1:ModalPopped", "a:ModalPopped"}));
    EXPECT_EQ(m->GetParent(), nullptr);
}

TEST_F(ManagerTest, DoPopModalByNameOrIdAndClocks)
{
    auto* m2 = Push("m2");
    auto* m3 = Push("m3");
    EXPECT_TRUE(dlg->GetClock()->IsPaused());
    EXPECT_TRUE(m2->GetClock()->IsPaused());
    EXPECT_FALSE(m3->GetClock()->IsPaused());

    manager->DoPopModal("nowhere");
    EXPECT_EQ(manager->GetTopModal(), m3);

    manager->PopModal();
    EXPECT_TRUE(m2->GetClock()->IsPaused()) << "PopModal alone does not resume";
    manager->DoPopModal("nowhere");
    EXPECT_FALSE(m2->GetClock()->IsPaused()) << "a name found nowhere still restarts the top clock";

    manager->DoPopModal(m2->GetIdText());
    EXPECT_EQ(manager->GetTopModal(), dlg);
    EXPECT_FALSE(dlg->GetClock()->IsPaused());
}

TEST_F(ManagerTest, PopModalOnEmptyStackIsLogged)
{
    manager->DestroyAll();
    EXPECT_EQ(manager->GetTopModal(), nullptr);
    manager->PopModal();
    EXPECT_TRUE(logCapture.Contains("PopModal called with no modal window")) << logCapture.Text();
    EXPECT_FALSE(manager->HandleEvent(Event(kPlatformEventLeftUp, 1, 1)));
}

TEST_F(ManagerTest, SafeDestroyTwiceDeletesOnce)
{
    int destroyed = 0;
    auto* w = Add(dlg, "w", TRect(0, 0, 10, 10));
    w->destroyed = &destroyed;
    dlg->RemoveChild(w);
    manager->SafeDestroyWindow(w);
    manager->SafeDestroyWindow(w);
    EXPECT_TRUE(logCapture.Contains("Warning:: Calling SafeDestroyWindow twice on the same window[")) << logCapture.Text();
    EXPECT_TRUE(logCapture.Contains(":w]"));
    manager->DestroyPendingWindows();
    EXPECT_EQ(destroyed, 1);
    manager->DestroyPendingWindows();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ManagerTest, DestroyedWindowsAreForgotten)
{
    auto* w = Add(dlg, "w", TRect(0, 0, 10, 10));
    w->TrackHover(true);
    manager->AddRawWindow(w);
    manager->SetFocus(w);
    dlg->SetFocusWindow(w);
    dlg->RemoveChild(w);
    manager->SafeDestroyWindow(w);
    EXPECT_FALSE(dlg->IsHovering(w));
    manager->DestroyPendingWindows();
    EXPECT_EQ(manager->GetFocus(), nullptr);
    EXPECT_EQ(dlg->GetFocusWindow(), nullptr);
    Route(Event(kPlatformEventLeftUp, 5, 5));  // no raw window left to reach
}

TEST_F(ManagerTest, CloseEventResumesScriptAndGoesToTop)
{
    Route(Event(kPlatformEventClose));
    EXPECT_EQ(script.resumes, (std::vector<int>{0}));
}

TEST_F(ManagerTest, FocusWindowOfModal)
{
    auto* m = new TModalWindow();
    auto* field = new ProbeWindow(&log, "field", TRect(0, 0, 50, 50));
    m->AddChild(field, true);
    m->SetFocusWindow(field);
    manager->PushModal(m);
    EXPECT_EQ(manager->GetFocus(), field) << "the modal window passes the focus on";
    manager->SetFocus(nullptr);
    Route(Event(kPlatformEventLeftDown, 700, 500));
    EXPECT_EQ(manager->GetFocus(), field) << "a press nobody takes focuses the focus window again";
    auto* other = new ProbeWindow(&log, "other", TRect(0, 0, 5, 5));
    m->AddChild(other, true);
    m->SetFocusWindow(nullptr);
    manager->SetFocus(m);
    EXPECT_EQ(manager->GetFocus(), m);
    m->SetFocusWindow(other);
    EXPECT_EQ(manager->GetFocus(), other);
}

// A dialog over another: when it pops, the focus goes back to the window of
// the dialog below that had it (a text field typed into before a message
// came over it); when that window was destroyed meanwhile, to the dialog
// below itself.
TEST_F(ManagerTest, APoppedDialogGivesTheFocusBackToTheWindowThatHadIt)
{
    manager->SetFocus(btn);
    TModalWindow* message = Push("message");
    ASSERT_EQ(manager->GetFocus(), message);
    manager->PopModal();
    EXPECT_EQ(manager->GetFocus(), btn);

    manager->SetFocus(btn);
    Push("message again");
    panel->RemoveChild(btn);
    manager->SafeDestroyWindow(btn);
    manager->DestroyPendingWindows();
    manager->PopModal();
    EXPECT_EQ(manager->GetFocus(), dlg) << "the field is gone: the dialog below";
}

// A dialog that gives the keyboard to one of its windows (a room's game
// window): a key the focused window leaves alone, after a press took the
// focus to another window of the dialog or with no focus at all, still
// reaches that window, once; a key the focused window takes goes no further.
TEST_F(ManagerTest, KeysTheFocusLeavesReachTheDialogsKeyWindow)
{
    auto* m = new TModalWindow();
    m->SetName("room");
    auto* game = new ProbeWindow(&log, "game", TRect(0, 0, 800, 500));
    auto* line = new ProbeWindow(&log, "line", TRect(0, 500, 800, 600));
    m->AddChild(game, true);
    m->AddChild(line, true);
    line->MakeFocusable();
    m->SetFocusWindow(game);
    manager->PushModal(m);
    ASSERT_EQ(manager->GetFocus(), game);
    game->takeKeys = true;
    EXPECT_EQ(Route(Event(kPlatformEventKeyDown, 0, 0, kKeyEscape)), EventLog{"game:KeyDown 27/0"});

    Route(Event(kPlatformEventLeftDown, 10, 550));
    ASSERT_EQ(manager->GetFocus(), line);
    script.received.clear();
    EXPECT_EQ(Route(Event(kPlatformEventKeyDown, 0, 0, kKeyEscape)),
              (EventLog{"line:KeyDown 27/0", "game:KeyDown 27/0"}));
    EXPECT_TRUE(script.received.empty()) << "a key taken posts no press-any-key message";
    line->takeKeys = true;
    EXPECT_EQ(Route(Event(kPlatformEventKeyDown, 0, 0, 'A')), EventLog{"line:KeyDown 65/0"});

    // Left by every window: offered once to each, then posted as a
    // press-any-key message.
    line->takeKeys = game->takeKeys = false;
    auto keyDowns = [](const EventLog& all) {
        EventLog keys;
        for (const std::string& entry : all)
            if (entry.find(":KeyDown") != std::string::npos) keys.push_back(entry);
        return keys;
    };
    script.received.clear();
    EXPECT_EQ(keyDowns(Route(Event(kPlatformEventKeyDown, 0, 0, 'B'))),
              (EventLog{"line:KeyDown 66/0", "game:KeyDown 66/0"}));
    manager->SetFocus(game);
    EXPECT_EQ(keyDowns(Route(Event(kPlatformEventKeyDown, 0, 0, 'C'))), EventLog{"game:KeyDown 67/0"});
    EXPECT_EQ(script.received, (std::vector<std::string>{"4:raw:B", "4:raw:C"}));

    // No focus (the focused window was destroyed): the dialog, then its key
    // window.
    manager->SetFocus(nullptr);
    game->takeKeys = true;
    EXPECT_EQ(Route(Event(kPlatformEventKeyDown, 0, 0, kKeyEscape)), EventLog{"game:KeyDown 27/0"});
    // A hidden key window gets nothing.
    game->SetVisible(false);
    EXPECT_EQ(Route(Event(kPlatformEventKeyDown, 0, 0, kKeyEscape)), EventLog{});
}

TEST_F(ManagerTest, ScriptLinkGetsTopModalAndLabels)
{
    FakeScriptLink second;
    manager->SetWindowScript(&second);
    ASSERT_FALSE(second.stack.empty());
    EXPECT_EQ(second.stack.back(), dlg);
    EXPECT_FALSE(manager->SetTranslateLabels(true));
    EXPECT_TRUE(manager->SetTranslateLabels(false));
    manager->RegisterWindowClass("Thing", &TWindow::Create);
    // The manager gives every script it joins the cross-sell panel's class.
    EXPECT_EQ(second.classes, (std::vector<std::string>{"XSellWindow", "Thing"}));
    manager->SetWindowScript(&script);
}

}  // namespace
