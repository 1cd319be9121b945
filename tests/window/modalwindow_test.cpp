// Modal windows: hot keys and their normalised texts, the default and
// cancel keys, and the closed message at the real deletion.
#include <gtest/gtest.h>

#include "window/script_link_fake.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

TEST(HotKeyText, Normalisation)
{
    struct Case {
        const char* in;
        const char* want;
    };
    // Modifiers come out in lower case and in the fixed order shift, ctrl, alt, with "control"
    // shortened to "ctrl". A single letter becomes upper case and a named key lower case, so
    // "Alt-Shift-X" gives "shift-alt-X". Bindings and key presses can then be compared as plain
    // text.
    const Case cases[] = {
        {"Ctrl-S", "ctrl-S"},         {"control-s", "ctrl-S"},   {"Alt-Shift-X", "shift-alt-X"},
        {"Enter", "enter"},           {"@x", "@X"},              {"F1", "f1"},
        {"shift-ctrl-alt-f4", "shift-ctrl-alt-f4"},              {"a", "A"},
        {"", ""},                     {"@enter", "@enter"},
        {"Control-Alt-Delete", "ctrl-alt-delete"},
    };
    for (const Case& c : cases) EXPECT_STREQ(NormalizeHotKey(c.in).c_str(), c.want) << c.in;
    EXPECT_STREQ(NormalizeHotKey("@").c_str(), "@") << "a lone @ is a key, not the any-modifier form";
}

class ModalTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        manager->SetWindowScript(&script);
        dlg = Push("dlg");
        save = AddButton(dlg, "save", TRect(0, 0, 10, 10));
        log.clear();
    }
    void TearDown() override {
        manager->SetWindowScript(nullptr);
        WindowFixture::TearDown();
    }
    // A key down then its character, through the manager (focus: the dialog).
    void KeyAndChar(int code, int modifiers, int character) {
        // One key press arrives as two events. A hot key handled in the first must suppress the
        // second, which is why the tests send them as a pair.
        manager->HandleEvent(Event(kPlatformEventKeyDown, 0, 0, code, modifiers));
        manager->HandleEvent(Event(kPlatformEventChar, 0, 0, character));
    }

    FakeScriptLink script;
    TModalWindow* dlg = nullptr;
    TestButton* save = nullptr;
};

TEST_F(ModalTest, HotKeyPressesButtonAndSwallowsCharacter)
{
    dlg->RegisterHotKey("Ctrl-S", "save");
    auto* sink = Add(dlg, "sink", TRect(0, 0, 1, 1));
    manager->SetFocus(sink);
    log.clear();
    // 83 is the code of 'S' and 2 the value of kModifierControl, as the log shows. 19 is the
    // control character for Ctrl-S, S being the 19th letter. The focused sink is offered the key
    // first, and only its refusal lets the dialog look for a hot key.
    KeyAndChar('S', kModifierControl, 19);
    EXPECT_EQ(save->pressed, 1);
    EXPECT_EQ(log, (EventLog{"sink:KeyDown 83/2", "save:Press"})) << "the character reaches no window";
    EXPECT_TRUE(script.received.empty()) << "a hot key is a handled key";
}

TEST_F(ModalTest, HotKeyMatchingTable)
{
    struct Case {
        const char* binding;
        int code;
        int modifiers;
        bool presses;
    };
    // Without "@" the modifiers must match exactly: "ctrl-s" fails with none held and also with
    // shift added. With "@" any combination will do.
    const Case cases[] = {
        {"@f", 'F', 0, true},
        {"@f", 'F', kModifierShift, true},
        {"@f", 'F', kModifierControl | kModifierAlt, true},
        {"@enter", kKeyEnter, kModifierShift, true},
        {"ctrl-s", 'S', 0, false},
        {"ctrl-s", 'S', kModifierControl | kModifierShift, false},
        {"shift-ctrl-s", 'S', kModifierControl | kModifierShift, true},
        {"control-x", 'X', kModifierControl, true},
        {"alt-f4", kKeyF1 + 3, kModifierAlt, true},
        {"f1", kKeyF1, 0, true},
        {"@shift-x", 'X', kModifierShift, false},  // modifiers after "@" stay part of the key
    };
    for (const Case& c : cases) {
        // Each case gets its own modal window, so a binding from an earlier row cannot answer for
        // a later one.
        auto* m = Push("m");
        auto* b = AddButton(m, "b", TRect(0, 0, 5, 5));
        m->RegisterHotKey(c.binding, "b");
        // The code is passed as a sign-extended byte: 'F' (70) stays 70, while a code from 0x80 up
        // turns negative, 0x90 becoming -112. Matching has to work for such values too.
        EXPECT_EQ(m->OnKeyDown(int(int8_t(c.code & 0xff)), c.modifiers), c.presses) << c.binding;
        EXPECT_EQ(b->pressed, c.presses ? 1 : 0) << c.binding;
        // A match sets the swallow flag, which is not part of the modal window and would otherwise
        // carry over into the next case.
        SetSwallowNextChar(false);
        manager->PopModal();
    }
}

TEST_F(ModalTest, RemovedBindingAndMissingButton)
{
    dlg->RegisterHotKey("ctrl-x", "save");
    // An empty button name removes the binding. The different spelling still finds it because both
    // texts normalise to "ctrl-X".
    dlg->RegisterHotKey("Control-X", "");
    EXPECT_TRUE(dlg->GetHotKeys().empty());
    EXPECT_FALSE(dlg->OnKeyDown('X', kModifierControl));

    dlg->RegisterHotKey("ctrl-q", "nothere");
    EXPECT_TRUE(dlg->OnKeyDown('Q', kModifierControl)) << "still handled";
    EXPECT_TRUE(logCapture.Contains("ERROR: Hot key button not found. Button:'nothere'")) << logCapture.Text();
    EXPECT_TRUE(GetSwallowNextChar());
    SetSwallowNextChar(false);

    Add(dlg, "plain", TRect(0, 0, 1, 1));
    dlg->RegisterHotKey("ctrl-p", "plain");
    // The name is found this time but the window is no button, so the result is the same as for a
    // missing one: an error in the log, and the key still counts as handled.
    EXPECT_TRUE(dlg->OnKeyDown('P', kModifierControl));
    EXPECT_TRUE(logCapture.Contains("Button:'plain'")) << "a window that is not a button";
    SetSwallowNextChar(false);
}

TEST_F(ModalTest, EnterAndEscape)
{
    auto* field = Add(dlg, "field", TRect(0, 0, 1, 1));
    dlg->SetFocusWindow(field);
    auto* ok = AddButton(dlg, "ok", TRect(0, 0, 5, 5), kWindowDefaultButton);
    log.clear();

    // Enter with a shown default button fires it.
    manager->HandleEvent(Event(kPlatformEventChar, 0, 0, 13));
    EXPECT_EQ(ok->fired, 1);
    EXPECT_EQ(log, (EventLog{"field:Char \r", "ok:Fire"}));

    // A button that does not take the press: kDefaultAction to the focus window.
    ok->fireResult = false;
    log.clear();
    dlg->OnChar("\r");
    // Field appears twice because it is asked first as the target and then again as the modal's
    // focus window. After both refusals the message reaches the script as kind 2 with an empty
    // name.
    EXPECT_EQ(log, (EventLog{"ok:Fire", "field:Message ", "field:Message "}));
    EXPECT_EQ(script.received.back(), "2:");

    // Hidden default button: not chosen.
    ok->SetVisible(false);
    log.clear();
    EXPECT_TRUE(dlg->OnChar("\r"));
    // Still 2: one from the first Enter and one from the press that was refused. The hidden button
    // has added none.
    EXPECT_EQ(ok->fired, 2);

    // Escape without a cancel button also sends kDefaultAction; with one it fires.
    script.received.clear();
    EXPECT_TRUE(dlg->OnChar("\x1b"));
    EXPECT_EQ(script.received, (std::vector<std::string>{"2:"}));
    auto* cancel = AddButton(dlg, "cancel", TRect(0, 0, 5, 5), kWindowCancelButton);
    script.received.clear();
    EXPECT_TRUE(dlg->OnChar("\x1b"));
    EXPECT_EQ(cancel->fired, 1);
    EXPECT_TRUE(script.received.empty());

    // Without a focus window the message goes to the modal window itself.
    dlg->SetFocusWindow(nullptr);
    cancel->fireResult = false;
    script.received.clear();
    dlg->OnChar("\x1b");
    EXPECT_EQ(script.received, (std::vector<std::string>{"2:"}));

    // Any character other than Enter or Escape is reported as unhandled, so the caller can pass it
    // on.
    EXPECT_FALSE(dlg->OnChar("a"));
}

TEST_F(ModalTest, ClosedMessageAtDeletion)
{
    auto* m = Push("m");
    // Read now because the window no longer exists when the message is checked. The closed message
    // carries this id text as its name, not "m".
    const str id = m->GetIdText();
    manager->PopModal();
    EXPECT_EQ(manager->GetQueuedMessageCount(), 0u) << "nothing before the deletion";
    script.received.clear();
    manager->DestroyPendingWindows();
    // The deletion only queues the message; the script hears of it at the next dispatch. The
    // assertion stops the test here if nothing was queued.
    ASSERT_EQ(manager->GetQueuedMessageCount(), 1u);
    manager->DispatchMessages();
    EXPECT_EQ(script.received, (std::vector<std::string>{std::string("6:") + id.c_str()}));
}

TEST_F(ModalTest, TimersRunOnlyOnTopAndPauseWhileCovered)
{
    ScopedFakeTime time;
    auto* m = Push("m");
    auto* w = Add(m, "w", TRect(0, 0, 1, 1));
    w->SetTimer(10, 1);
    FakeNow() += 10;
    m->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 1);
    Push("cover");
    EXPECT_TRUE(m->GetClock()->IsPaused());
    FakeNow() += 100;
    m->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 1) << "the covered window's clock stands still";
    manager->DoPopModal("cover");
    EXPECT_FALSE(m->GetClock()->IsPaused());
    // The window's own clock stood at 10 when the timer first ran and did not move under the
    // cover. Ten more bring it to 20, when the timer is due again, so it runs once and does not
    // catch up on the 100 that passed meanwhile.
    FakeNow() += 10;
    m->RunTasks(0);
    EXPECT_EQ(w->timerRuns, 2);
}

TEST_F(ModalTest, PostChildrenInitFitsToChildren)
{
    // Never pushed, so the manager does not own this window and the test deletes it itself.
    auto* m = new TModalWindow();
    auto* kid = new TWindow();
    kid->SetSize(120, 80);
    m->AddChild(kid, false);
    m->PostChildrenInit(nullptr);
    EXPECT_EQ(m->GetWidth(), 120);
    EXPECT_EQ(m->GetHeight(), 80);
    delete m;
}

}  // namespace
