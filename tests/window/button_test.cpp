// Buttons driven through the window manager's pointer events: the layer per
// state for each type, radio groups, the mask, and what a closing button
// and an action that removes its button leave in the queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/script/script.h"
#include "core/window/button.h"
#include "core/window/windowstyle.h"
#include "window/widget_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Drives buttons with pointer events or direct Fire calls, then checks the visible image layer,
// the toggle states and the messages that come out of the queue. Make turns a Lua table into a
// child button, Mouse and Click feed it input, and Deliver hands back what was received, with a
// press showing up as "3:" and the button's name. The derived fixture adds a host script, which
// the closing and Lua action tests read back through its Lua state. Queued messages stay pending
// until Deliver, so a test that expects an exact list has to drain earlier ones first.
class ButtonTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        TButton::RegisterLink();
        for (const char* n : {"n", "p", "r", "ron", "x"}) shelf.Put(n, 40, 20);
    }
    TButton* Make(TWindow* parent, const std::string& description) {
        auto* button = new TButton();
        parent->AddChild(button, true);
        auto table = lua.Table(description);
        TWindowStyle style(table.get());
        button->Init(&style);
        button->PostChildrenInit(&style);
        return button;
    }
    // The name of the one image child that is visible.
    static std::string Shown(TButton* b) {
        // Names are joined without a separator, so two visible layers would give something like
        // "image0image2" and fail the comparison with a single name.
        std::string out;
        for (TWindow* w : b->GetChildList()->GetStorage())
            if (w->HasFlags(kWindowVisible)) out += std::string(w->GetName().c_str());
        return out;
    }
};

TEST_F(ButtonTest, EachTypeShowsItsLayerThroughHoverPressAndRelease)
{
    struct Case {
        const char* description;
        // Shown after hover, while pressed, after release inside, after leaving.
        const char* hover;
        const char* pressed;
        const char* released;
        const char* left;
    };
    const Case cases[] = {
        {"{name='b', graphics={'n','p','r','x'}}", "image2", "image1", "image2", "image0"},
        {"{name='b', type=kToggle, graphics={'n','p','r','ron'}}", "image2", "image1", "image3", "image1"},
    };
    // The descriptions name kToggle as a Lua global; undefined, it would be nil and the table
    // would carry no type at all.
    lua.Run("kPush, kToggle, kRadio = 0, 1, 2");
    for (const Case& c : cases) {
        TButton* b = Make(dlg, c.description);
        // The description gives no w, so the 40 has to come from the 40x20 images put on the shelf
        // in SetUp.
        EXPECT_EQ(b->GetWidth(), 40) << c.description;
        EXPECT_EQ(Shown(b), "image0") << c.description;
        // Both cases list four graphics, yet only the button that is not a push button may have
        // the fourth layer.
        EXPECT_EQ(b->FindChild("image3", 1) != nullptr, b->GetType() != kButtonPush) << c.description;
        Mouse(kPlatformEventMove, 10, 10);
        EXPECT_EQ(Shown(b), c.hover) << c.description;
        Mouse(kPlatformEventLeftDown, 10, 10);
        EXPECT_EQ(Shown(b), c.pressed) << c.description;
        Mouse(kPlatformEventLeftUp, 10, 10);
        EXPECT_EQ(Shown(b), c.released) << c.description;
        Mouse(kPlatformEventMove, 500, 500);
        EXPECT_EQ(Shown(b), c.left) << c.description;
        // The whole hover, press, release and leave sequence must yield exactly one message.
        EXPECT_EQ(Deliver(), std::vector<std::string>{"3:b"}) << c.description;
        dlg->RemoveChild(b);
        delete b;
    }
}

TEST_F(ButtonTest, ReleaseOutsideOrOnDarkMaskPixelDoesNotFire)
{
    auto mask = shelf.Put("mask", 2, 1);
    // The two pixels sit on either side of the limit: 0x13 in all three channels still counts as
    // dark, while 0x14 in a single channel is enough to be lit.
    mask->pixels = {0x00131313, 0x00001400};  // left half dark, right half lit
    TButton* b = Make(dlg, "{name='b', w=40, h=20, mask='mask'}");
    ASSERT_TRUE(b->HasMask());
    Click(5, 5);
    EXPECT_EQ(Deliver(), std::vector<std::string>{}) << "dark pixel";
    // The press lands on the lit half, so only the place of the release can hold the message back.
    Mouse(kPlatformEventLeftDown, 30, 5);
    Mouse(kPlatformEventLeftUp, 300, 5);
    const std::vector<std::string> outside = Deliver();
    EXPECT_EQ(std::count(outside.begin(), outside.end(), "3:b"), 0) << "released outside";
    Click(30, 5);
    EXPECT_EQ(Deliver(), std::vector<std::string>{"3:b"});
}

TEST_F(ButtonTest, RadioGroupRunsFromBeginGroupToTheNextOne)
{
    lua.Run("kRadio = 2");
    TButton* lone = Make(dlg, "{name='lone', type=kRadio, x=0, y=0, w=10, h=10, on=true}");
    TButton* a = Make(dlg, "{name='a', type=kRadio, beginGroup=true, x=20, y=0, w=10, h=10, on=true}");
    TButton* b = Make(dlg, "{name='b', type=kRadio, x=40, y=0, w=10, h=10}");
    TButton* c = Make(dlg, "{name='c', type=kRadio, beginGroup=true, x=60, y=0, w=10, h=10, on=true}");
    Click(45, 5);
    EXPECT_TRUE(b->GetToggleState());
    EXPECT_FALSE(a->GetToggleState());
    EXPECT_TRUE(lone->GetToggleState()) << "before the group";
    EXPECT_TRUE(c->GetToggleState()) << "the next group";
    // Going back to the group's first button shows that clearing works on later members as well as
    // earlier ones.
    Click(25, 5);
    EXPECT_TRUE(a->GetToggleState());
    EXPECT_FALSE(b->GetToggleState());
}

class ClosingButtonTest : public ButtonTest {
protected:
    void SetUp() override {
        host = std::make_unique<TScript>();
        ButtonTest::SetUp();
        link.script = host.get();
    }
    void TearDown() override {
        ButtonTest::TearDown();
        // Released after the base TearDown, because link.script still points at this script until
        // then.
        host.reset();
    }
    std::unique_ptr<TScript> host;
};

struct RemovingAction : TButton::Action {
    void Execute(TWindow* button) override {
        ++runs;
        if (TWindow* parent = button->GetParent()) parent->RemoveChild(button);
        removed = button;
    }
    int runs = 0;
    TWindow* removed = nullptr;
};

struct NoteAction : TButton::Action {
    explicit NoteAction(EventLog* log) : log(log) {}
    void Execute(TWindow* button) override { log->push_back(std::string("action ") + button->GetName().c_str()); }
    EventLog* log;
};

TEST_F(ClosingButtonTest, CloseMessagePrecedesThePressAndReturnValueIsSet)
{
    ProbeWindow* panel = Add(dlg, "panel", TRect(0, 0, 100, 100));
    panel->takeMessages = true;
    TButton* ok = Make(panel, "{name='ok', close=true, w=10, h=10}");
    ok->SetAction(new NoteAction(&log));
    log.clear();
    EXPECT_FALSE(ok->Fire());
    lua_State* L = host->GetLuaState();
    lua_getglobal(L, "gReturnValue");
    EXPECT_STREQ(lua_tostring(L, -1), "ok");
    lua_pop(L, 1);
    // The two are the close message and the press.
    EXPECT_EQ(manager->GetQueuedMessageCount(), 2u) << "the action runs before either is delivered";
    ASSERT_EQ(log, EventLog{"action ok"});
    const std::vector<std::string> received = Deliver();
    // The close pops the dialog first; the press (for the panel, now going
    // away) comes after it.
    ASSERT_FALSE(log.size() < 2);
    EXPECT_EQ(log[1], "panel:ModalPopped");
    EXPECT_NE(manager->GetTopModal(), dlg);
}

TEST_F(ClosingButtonTest, ActionThatRemovesItsButtonPostsNoPressUnlessSentToParent)
{
    struct Case {
        const char* description;
        std::vector<std::string> received;
    };
    const Case cases[] = {
        {"{name='gone', w=10, h=10}", {}},
        {"{name='sent', sendToParent=true, w=10, h=10}", {"3:sent"}},
    };
    for (const Case& c : cases) {
        TButton* b = Make(dlg, c.description);
        // The raw pointer is kept to read the run count after Fire, so the action must outlive its
        // button's removal from the parent.
        auto* action = new RemovingAction();
        b->SetAction(action);
        // Empties the queue of anything posted while the button was built, so the list below holds
        // only what Fire caused.
        Deliver();
        EXPECT_TRUE(b->Fire()) << c.description;
        EXPECT_EQ(action->runs, 1);
        EXPECT_EQ(Deliver(), c.received) << c.description;
        // The action has already detached the button, so it is deleted without another
        // RemoveChild.
        delete b;
    }
}

TEST_F(ClosingButtonTest, LuaActionHandsItsCommandAndNamesTheButton)
{
    // A name that would break out of Lua source built around it.
    lua_State* L = host->GetLuaState();
    // Pasted into a [[...]] string, this name would close it, run gBroken = 1 and comment out the
    // rest. The table is made in the host's state, because its command function belongs to that
    // state and Make builds from the fixture's own Lua.
    ASSERT_EQ(luaL_dostring(L, "return {name='go]] gBroken = 1 --', command=function() end, w=10, h=10}"), 0);
    TLuaTable description(L);
    auto* b = new TButton();
    dlg->AddChild(b, true);
    TWindowStyle style(&description);
    b->Init(&style);
    b->PostChildrenInit(&style);
    link.received.clear();
    Click(5, 5);
    Click(5, 5);
    const std::string entry = std::string("8:LuaAction:") + b->GetName().c_str() + "+command";
    const std::vector<std::string> received = Deliver();
    EXPECT_EQ(std::count(received.begin(), received.end(), entry), 2) << "the action keeps its function";
    EXPECT_EQ(std::count(received.begin(), received.end(), "3:" + std::string(b->GetName().c_str())), 2);
    // Leaves the name at -2 and gBroken at -1; nil there means that no part of the name ran as
    // code.
    ASSERT_EQ(luaL_dostring(L, "return GetButtonName(), gBroken"), 0);
    EXPECT_STREQ(lua_tostring(L, -2), b->GetName().c_str());
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);
}

}  // namespace
