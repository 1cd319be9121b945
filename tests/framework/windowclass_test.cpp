// Game window classes: the registrar list, class names and class tests
// through the helper family, the hover functions, and the framework helpers
// that show, hide and find windows of the open dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/window/button.h"
#include "framework/script_fixture.h"
#include "game/framework/gamelua.h"
#include "game/framework/helpers.h"
#include "game/framework/luastack.h"
#include "game/framework/qzmodalwindow.h"
#include "game/framework/qzwindow.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Some of these tests need no dialogs and make their windows from creator functions or on the
// stack; DialogSearchTest builds a stack of named dialogs through the fixture's window manager and
// drives the helpers by Lua scripts and direct calls. TestGameWindow puts one more level below
// qzWindow, so the class tests can tell a base from a derived class. Order matters in the script
// test: dialogs and children are in place and the globals registered before the first script runs,
// because each script names windows that must already be there.
class TestGameWindow : public TGameWindowClass<TestGameWindow, qzWindow> {
public:
    static constexpr const char* kClassName = "TestGameWindow";
};

// Registered before any test runs, like a class of another source file.
const WindowClassRegistrar s_testRegistrar("TestGameWindow", TestGameWindow::GetCreator());

class LeaveCountingButton : public TButton {
public:
    // Counts first and then hands on to TButton, so the button still behaves like an ordinary one.
    bool OnMouseLeave() override
    {
        ++leaves;
        return TButton::OnMouseLeave();
    }
    int leaves = 0;
};

TEST(WindowClassTest, RegistrarsListTheFrameworkClassesWithTheirCreateFunctions)
{
    std::vector<std::string> names;
    for (const WindowClassRegistrar* r : GetWindowClassRegistrars()) names.push_back(r->GetTypeName());
    auto find = [&](const char* name) {
        for (const WindowClassRegistrar* r : GetWindowClassRegistrars())
            if (std::string(r->GetTypeName()) == name) return r;
        // The cast gives both returns of the lambda one type; a bare nullptr would make the
        // deduced return types differ and not compile.
        return static_cast<const WindowClassRegistrar*>(nullptr);
    };
    ASSERT_NE(find("qzWindow"), nullptr);
    ASSERT_NE(find("qzModalWindow"), nullptr);
    ASSERT_NE(find("TestGameWindow"), nullptr);
    EXPECT_EQ(find("qzWindow")->GetCreateFunction(), qzWindow::GetCreator());
    // The set drops repeated names, so the sizes agree only if no two registrars share a type
    // name.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(WindowClassTest, ClassTestsFollowTheDerivation)
{
    std::unique_ptr<TWindow> plain(qzWindow::GetCreator()());
    std::unique_ptr<TWindow> derived(TestGameWindow::GetCreator()());
    std::unique_ptr<TWindow> modal(qzModalWindow::GetCreator()());
    EXPECT_STREQ(plain->GetClassName(), "qzWindow");
    EXPECT_STREQ(derived->GetClassName(), "TestGameWindow");
    EXPECT_STREQ(modal->GetClassName(), "qzModalWindow");
    // The answers run upward only: a plain qzWindow is not a TestGameWindow, and qzModalWindow
    // counts as a TModalWindow but not as a qzWindow.
    struct Case {
        TWindow* window;
        const void* classId;
        bool answer;
    } cases[] = {
        {plain.get(), qzWindow::ClassId(), true},       {plain.get(), TWindow::ClassId(), true},
        {plain.get(), TestGameWindow::ClassId(), false}, {derived.get(), TestGameWindow::ClassId(), true},
        {derived.get(), qzWindow::ClassId(), true},     {derived.get(), TWindow::ClassId(), true},
        {modal.get(), TModalWindow::ClassId(), true},    {modal.get(), qzWindow::ClassId(), false},
    };
    for (const Case& c : cases) {
        // IsA is no exact-class test here: it must give the same answer as IsKindOf, so the
        // derived window is also a qzWindow.
        EXPECT_EQ(c.window->IsA(c.classId), c.answer) << c.window->GetClassName();
        EXPECT_EQ(c.window->IsKindOf(c.classId), c.answer) << c.window->GetClassName();
    }
    EXPECT_EQ(WindowCast<qzWindow>(derived.get()), derived.get());
    EXPECT_EQ(WindowCast<TestGameWindow>(plain.get()), nullptr);
}

TEST(HelpersTest, ConversionsAndTestsKeepTheirRoundingAndBounds)
{
    // Fractions are cut toward zero: -0.9 gives 0, where rounding down would give -1.
    EXPECT_EQ(TVec2ToPoint(TVec2(-0.9f, 2.9f)), TPoint(0, 2));
    // 1e20 does not fit an int, and a plain C++ cast of it is undefined; the helper has to give
    // INT32_MIN.
    EXPECT_EQ(TVec2ToPoint(TVec2(-3.5f, 1e20f)), TPoint(-3, INT32_MIN));
    EXPECT_EQ(PointToTVec2(TPoint(-4, 7)).x, -4.0f);
    struct Below {
        int index, count;
        // The answers match an unsigned comparison: index -1 turns into 4294967295 and is not
        // below 5, while count -1 turns into the same large number and lets index 0 pass.
        bool answer;
    } below[] = {{-1, 5, false}, {4, 5, true}, {5, 5, false}, {0, 0, false}, {0, -1, true}};
    for (const Below& b : below) EXPECT_EQ(IsIndexBelow(b.index, b.count), b.answer) << b.index << " " << b.count;
    EXPECT_EQ(MinInt(-2, 3), -2);
    EXPECT_FALSE(IsNonZero(0));
}

TEST(HelpersTest, RandomIntCoversItsWholeRangeAndNothingElse)
{
    TRandom random;
    EXPECT_EQ(RandomInt(random, 9, 9), 9);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int v = RandomInt(random, -2, 3);
        ASSERT_GE(v, -2);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    // Both ends are included: -2 to 3 makes six values, and 2000 draws leave practically no chance
    // of missing one.
    EXPECT_EQ(seen.size(), 6u);
    // The widest span does not overflow.
    for (int i = 0; i < 100; ++i) {
        // This range holds 2^32 values, more than a 32-bit integer can count. Any int is a valid
        // result, so there is nothing to compare.
        int v = RandomInt(random, INT32_MIN, INT32_MAX);
        (void)v;
    }
    // The same seed gives the same values: r = Real53 of the generator.
    TRandom a(5), b(5);
    // Each generator is drawn from once, so both stand at the same step. The range 10 to 19 has
    // ten values: r = 0.37 would give 10 + 3 = 13.
    double r = b.Real53();
    EXPECT_EQ(RandomInt(a, 10, 19), 10 + int(r * 10));
}

class DialogSearchTest : public ScriptFixture {
protected:
    // A later push becomes the new top dialog, with the one before it as its parent.
    TModalWindow* Push(const char* name)
    {
        auto* modal = new qzModalWindow();
        modal->SetName(name);
        manager->PushModal(modal);
        return modal;
    }
    TWindow* Add(TWindow* parent, TWindow* child, const char* name)
    {
        child->SetName(name);
        parent->AddChild(child, true);
        return child;
    }
};

TEST_F(DialogSearchTest, SetWindowVisibleClimbsFromTheTopDialogThroughItsParents)
{
    TModalWindow* lower = Push("lower");
    TWindow* panel = Add(lower, new qzWindow(), "panel");
    // Add returns the very pointer it was given, which makes the cast back to the button type
    // valid.
    auto* button = static_cast<LeaveCountingButton*>(Add(panel, new LeaveCountingButton(), "ok"));
    TModalWindow* upper = Push("upper");
    Add(upper, new qzWindow(), "own");
    // The climb from upper to lower goes over this link; the rest of the test depends on it.
    ASSERT_EQ(upper->GetParent(), lower);
    LuaStack s(L());
    RegisterWindowVisibilityGlobals(s);

    ASSERT_TRUE(panel->HasFlags(kWindowActive | kWindowVisible));
    // 'panel' hangs under the lower dialog, so finding it proves the climb; an unknown name gives
    // false, not a script error.
    Run("a = SetWindowVisible('panel', false); b = SetWindowVisible('missing', true)");
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "false");
    // Comparing the masked bits with 0 proves both flags are cleared, not just one.
    EXPECT_EQ(panel->GetFlags() & (kWindowActive | kWindowVisible), 0u);
    // Hiding the panel does not send a leave call to the button inside it.
    EXPECT_EQ(button->leaves, 0);
    // A hidden button drops its hover look; showing it calls nothing.
    Run("SetWindowVisible('ok', false); SetWindowVisible('ok', true); SetWindowVisible('panel', true)");
    // The single call comes from hiding 'ok', which was found although its parent panel was hidden
    // at that moment.
    EXPECT_EQ(button->leaves, 1);
    EXPECT_TRUE(panel->HasFlags(kWindowActive | kWindowVisible));
    EXPECT_TRUE(button->HasFlags(kWindowActive | kWindowVisible));

    Run("c = SetWindowOpaque('own', true); d = SetWindowOpaque('panel', true); e = SetWindowOpaque('none', true)");
    EXPECT_EQ(Global("c"), "true");
    EXPECT_EQ(Global("d"), "true");
    EXPECT_EQ(Global("e"), "false");
    EXPECT_TRUE(panel->HasFlags(kWindowOpaque));
    Run("SetWindowOpaque('panel', false)");
    EXPECT_FALSE(panel->HasFlags(kWindowOpaque));
}

TEST_F(DialogSearchTest, HoverFunctionsReachTheTopDialogOnly)
{
    TModalWindow* lower = Push("lower");
    TWindow* window = Add(lower, new qzWindow(), "w");
    TModalWindow* upper = Push("upper");
    // The window is a child of lower, yet the hover lands on upper: the top of the stack decides,
    // not the window's own dialog.
    AddHoverWindowToTop(window);
    EXPECT_TRUE(upper->IsHovering(window));
    EXPECT_FALSE(lower->IsHovering(window));
    RemoveHoverWindowFromTop(window);
    EXPECT_FALSE(upper->IsHovering(window));
}

TEST(HoverWithoutDialogsTest, DoNothingWithoutAWindowManager)
{
    // A plain TEST without the fixture, so no manager is set up; the two hover calls pass simply
    // by returning.
    qzWindow window;
    AddHoverWindowToTop(&window);
    RemoveHoverWindowFromTop(&window);
    EXPECT_EQ(FindWindowFromTopModal("x"), nullptr);
    EXPECT_FALSE(SetWindowVisible("x", true));
}

}  // namespace
