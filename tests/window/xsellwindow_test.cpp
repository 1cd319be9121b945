// The cross-sell panel built from a Lua window description: filling it from
// configuration texts, hiding the games not listed, the link markup, the
// centring of its buttons and logos, and its Lua functions, also after the
// panel is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "core/window/textwindow.h"
#include "core/window/widgetclasses.h"
#include "core/window/windowscript.h"
#include "core/window/xsellwindow.h"
#include "support/luaglobal.h"
#include "window/host_fakes.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Builds a cross-sell panel inside a modal dialog from generated Lua text, feeds it XML through a
// memory file and checks the texts, visibility, positions and opened links that result. A test
// registers the configuration before Setup runs, either directly or through the Lua function
// SetupXSell. LaunchGameLink then passes the stored links to a recording host, whose opened list
// is compared. The Lua functions work on the newest panel, so the order in which panels are made
// and destroyed matters.
const char* kConfigPath = "xsell/test.xml";

// The three games differ on purpose: a six-digit colour, a three-digit colour that gets replaced,
// and an empty link text that leaves the description without markup.
const std::string kThreeGames = R"(<xsell>
  <gameinfo description="First" linktext="Play one" color="ff8800" link="https://one.example/"/>
  <gameinfo description="Second" linktext="Play two" color="f00" link="https://two.example/"/>
  <gameinfo description="Third" linktext="" color="00ff00" link="https://three.example/"/>
  <sitelink link="https://games.example/"/>
  <centertext text1="More games" text2="From us"/>
</xsell>)";

// Tests fill this by position, as in {true} or {false, false}, so the order of the fields must
// stay as it is.
struct PanelOptions {
    bool autoexpand = false;
    bool descrip2IsText = true;
    const char* config = kConfigPath;
};

// The panel at (50, 30) in the dialog: descrip1-8 text windows, xsellbutton1-8
// (41 by 21, the n-th at (100, 100 + 30n)), the site button, two centred
// texts and two logos.
std::string PanelDescription(const PanelOptions& o)
{
    // The child windows are written inside the XSellWindow braces, so they become its children and
    // their positions are relative to it. The closing text at the end must match the two braces
    // opened here.
    std::string d = "MakeDialog { XSellWindow { name = 'xsell', x = 50, y = 30, w = 700, h = 500, config = '";
    d += o.config;
    d += "', autoexpand = ";
    d += o.autoexpand ? "true" : "false";
    d += ",\n";
    for (int n = 1; n <= 8; ++n) {
        // Swapping only the second description for a plain window lets a test show that one
        // unsuitable child does not disturb its neighbours.
        const char* kind = (n == 2 && !o.descrip2IsText) ? "Window" : "Text";
        d += std::string(kind) + " { name = 'descrip" + std::to_string(n) + "', x = 0, y = " +
             std::to_string(40 * n) + ", w = 300, h = 30 },\n";
        d += "Window { name = 'xsellbutton" + std::to_string(n) + "', x = 100, y = " +
             std::to_string(100 + 30 * n) + ", w = 41, h = 21 },\n";
    }
    d += "Window { name = 'gamesite', x = 400, y = 450, w = 80, h = 30 },\n"
         "Text { name = 'centertext1', x = 0, y = 0, w = 200, h = 30 },\n"
         "Text { name = 'centertext2', x = 0, y = 30, w = 200, h = 30 },\n"
         "Window { name = 'sitelogo', x = 600, y = 20, w = 61, h = 33 },\n"
         "Window { name = 'corvanelogo', x = 0, y = 0, w = 10, h = 10 },\n"
         "} }";
    return d;
}

class XSellWindowTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        script = new TWindowScript();
        RegisterWidgetClasses(script);
        manager->SetWindowScript(script);
        // Made after the script joined the manager, so its task list does
        // not take the script over.
        app = std::make_unique<RecordingAppHost>();
    }
    // The host goes last, after the script and the window manager's teardown. Registering the path
    // with null and size 0 takes the configuration away, so the next test starts without one.
    void TearDown() override
    {
        delete script;
        WindowFixture::TearDown();
        app.reset();
        SetWidgetScriptLink(TWidgetScriptLink());
        RegisterMemoryFile(str(kConfigPath), nullptr, 0);
    }
    // A failed ASSERT_EQ returns from this helper only, and the calling test carries on. The macro
    // also requires the helper to return void.
    void Run(const std::string& text) { ASSERT_EQ(script->DoLuaString(str(text.c_str())), 0) << text; }
    void SetConfig(const std::string& text)
    {
        // The text is kept in a member because its bytes are registered by pointer and size. The
        // pointer then stays good after this call, until the next SetConfig changes the string.
        config = text;
        RegisterMemoryFile(str(kConfigPath), config.data(), config.size());
    }
    // Every call pushes another dialog and searches only the top one, so with several panels alive
    // the result is the one just made. The result is null if no child of that name has the right
    // class. The window tree owns the panel.
    TXSellWindow* MakePanel(const PanelOptions& options = PanelOptions())
    {
        Push("dlg");
        Run(PanelDescription(options));
        return WindowCast<TXSellWindow>(manager->GetTopModal()->FindChild("xsell", -1));
    }
    TWindow* Child(TXSellWindow* panel, const std::string& name) { return panel->FindChild(str(name.c_str()), -1); }
    std::string Text(TXSellWindow* panel, const std::string& name)
    {
        // A failed cast gives a marker text, so a comparison fails with a readable message or, as
        // for descrip2 in one test, can be expected.
        TText* text = WindowCast<TText>(Child(panel, name));
        return text ? text->GetText().c_str() : "<not a text window>";
    }
    // The name must belong to an existing child, since the result is used without a null check.
    bool Visible(TXSellWindow* panel, const std::string& name) { return Child(panel, name)->HasFlags(kWindowVisible); }

    std::unique_ptr<RecordingAppHost> app;
    TWindowScript* script = nullptr;
    std::string config;
};

TEST_F(XSellWindowTest, CreatedFromLuaWithItsClassAndSettings)
{
    TXSellWindow* panel = MakePanel({true});
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->GetClassName(), "TXSellWindow");
    EXPECT_TRUE(panel->IsA(TWindow::ClassId()));
    // The pointer is widened to TWindow* first, so WindowCast has to decide by the object's class
    // at run time and not by the static type.
    EXPECT_EQ(WindowCast<TText>(static_cast<TWindow*>(panel)), nullptr);
    EXPECT_STREQ(panel->GetConfigFile().c_str(), kConfigPath);
    EXPECT_TRUE(panel->GetAutoExpand());

    // No settings are given here, so the panel shows its defaults: its own configuration path and
    // no auto expansion.
    Run("MakeDialog { XSellWindow { name = 'plain' } }");
    auto* plain = WindowCast<TXSellWindow>(manager->GetTopModal()->FindChild("plain", -1));
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->GetConfigFile().c_str(), "xsell/xsell.xml");
    EXPECT_FALSE(plain->GetAutoExpand());
}

TEST_F(XSellWindowTest, ThreeGamesFillTextsLinksAndHideTheRest)
{
    SetConfig(kThreeGames);
    TXSellWindow* panel = MakePanel();
    ASSERT_NE(panel, nullptr);
    Run("SetupXSell()");

    EXPECT_EQ(panel->GetGameCount(), 3);
    EXPECT_EQ(Text(panel, "descrip1"),
              "First <u><font color=\"ff8800\"><a id='xsellbutton1'>Play one</a></font></u>");
    // A colour that is not six characters long gives the default colour.
    EXPECT_EQ(Text(panel, "descrip2"),
              "Second <u><font color=\"003cff\"><a id='xsellbutton2'>Play two</a></font></u>");
    // No link text: the plain description.
    EXPECT_EQ(Text(panel, "descrip3"), "Third");
    EXPECT_EQ(Text(panel, "centertext1"), "More games");
    EXPECT_EQ(Text(panel, "centertext2"), "From us");
    // All eight slots exist in the description, so slots 4 to 8 must have been hidden by the
    // setup.
    for (int n = 1; n <= 8; ++n) {
        const bool listed = n <= 3;
        EXPECT_EQ(Visible(panel, "descrip" + std::to_string(n)), listed) << n;
        EXPECT_EQ(Visible(panel, "xsellbutton" + std::to_string(n)), listed) << n;
    }
    EXPECT_TRUE(Visible(panel, "gamesite"));

    // Numbers are cut towards zero: 2.9 opens link 2, and -0.5 becomes 0, the site link. Number 5
    // is in range but has no game, so the host is still called, with an empty link.
    Run("LaunchGameLink(0); LaunchGameLink(2.9); LaunchGameLink(5); LaunchGameLink(-0.5)");
    const std::vector<std::string> expected = {"https://games.example/", "https://two.example/", "",
                                               "https://games.example/"};
    EXPECT_EQ(app->opened, expected);

    // Numbers outside 0 to 7 and values that are not numbers do nothing.
    app->opened.clear();
    // 1e300 does not fit an int and 0/0 is not a number. Converting either to an int is undefined
    // in C++, so the range has to be tested on the floating-point value first.
    Run("LaunchGameLink(8); LaunchGameLink(-1); LaunchGameLink(1e300); LaunchGameLink(0/0); LaunchGameLink({})");
    EXPECT_TRUE(app->opened.empty());
}

TEST_F(XSellWindowTest, ColoursAndLinksOfEveryGame)
{
    // Nine games: the ninth is ignored, the eighth has a text but no link.
    std::string text = "<xsell>";
    // Game 7's colour reads '"><b>x': six characters, but no colour.
    const char* colors[] = {"abcdef", "ABC123", "f00", "ff00000", "", "12345g", "&quot;&gt;&lt;b&gt;x", "000000", "111111"};
    for (int n = 1; n <= 9; ++n)
        text += "<gameinfo description='d" + std::to_string(n) + "' linktext='t' color='" +
                colors[n - 1] + "' link='l" + std::to_string(n) + "'/>";
    text += "</xsell>";
    SetConfig(text);
    TXSellWindow* panel = MakePanel();
    panel->Setup();

    struct Case {
        int game;
        const char* color;
    };
    // Only six hexadecimal digits in either case are kept. "ff00000" has seven, and "12345g" has
    // the right length but a letter that is no digit, so both give 003cff. The markup in game 7's
    // colour must not reach the text.
    const Case cases[] = {{1, "abcdef"}, {2, "ABC123"}, {3, "003cff"}, {4, "003cff"},
                          {5, "003cff"}, {6, "003cff"}, {7, "003cff"}, {8, "000000"}};
    for (const Case& c : cases) {
        const std::string n = std::to_string(c.game);
        EXPECT_EQ(Text(panel, "descrip" + n), "d" + n + " <u><font color=\"" + c.color +
                                                  "\"><a id='xsellbutton" + n + "'>t</a></font></u>");
    }
    EXPECT_EQ(panel->GetGameCount(), 8);
    // The loop ends at 7 because links are kept for games 1 to 7 only, matching the range
    // LaunchGameLink accepts, although eight games are counted and shown.
    for (int n = 1; n <= 7; ++n) EXPECT_STREQ(panel->GetGameLink(n).c_str(), ("l" + std::to_string(n)).c_str());
    // No site link: the site button is hidden and link 0 opens nothing but "".
    EXPECT_FALSE(Visible(panel, "gamesite"));
    Run("LaunchGameLink(0)");
    EXPECT_EQ(app->opened, std::vector<std::string>{""});
}

TEST_F(XSellWindowTest, ADescriptionThatIsNotATextWindowStillTakesItsLink)
{
    SetConfig(kThreeGames);
    TXSellWindow* panel = MakePanel({false, false});
    panel->Setup();
    EXPECT_EQ(Text(panel, "descrip2"), "<not a text window>");
    // Setting the text is skipped for a plain window, but the game is still counted as listed: the
    // window stays visible and link 2 is stored.
    EXPECT_TRUE(Visible(panel, "descrip2"));
    EXPECT_STREQ(panel->GetGameLink(2).c_str(), "https://two.example/");
    EXPECT_EQ(Text(panel, "descrip3"), "Third");
}

TEST_F(XSellWindowTest, MissingOrBrokenConfigurationHidesEveryGame)
{
    // In order: no file at all, XML that breaks off, a different root element, and a file over the
    // size limit. The last one ends in a valid element after the spaces, so its size is the reason
    // it is refused.
    const std::string variants[] = {"", "<xsell><gameinfo", "<other><gameinfo description='x'/></other>",
                                    std::string(TXSellWindow::kMaxConfigBytes + 1, ' ') + "<xsell/>"};
    for (const std::string& variant : variants) {
        if (variant.empty()) RegisterMemoryFile(str(kConfigPath), nullptr, 0);
        else SetConfig(variant);
        TXSellWindow* panel = MakePanel();
        panel->Setup();
        EXPECT_EQ(panel->GetGameCount(), 0);
        for (int n = 1; n <= 8; ++n) {
            EXPECT_FALSE(Visible(panel, "descrip" + std::to_string(n))) << n;
            EXPECT_FALSE(Visible(panel, "xsellbutton" + std::to_string(n))) << n;
        }
        // Without an "xsell" element the site button stays; the centring
        // still happens.
        EXPECT_TRUE(Visible(panel, "gamesite"));
        // The logo starts at 600. Without auto expansion the panel's own 50 is added, and half of
        // the width 61, cut to 30, is taken off, giving 620.
        EXPECT_EQ(Child(panel, "sitelogo")->GetPosition().x, 600 + 50 - 30);
        // The old dialog is removed in each round, so the next variant starts with a new panel
        // whose windows are visible and unmoved.
        manager->PopModal();
        manager->DestroyPendingWindows();
    }
}

TEST_F(XSellWindowTest, CentringMovesByHalfTheSizeEachCall)
{
    // The panel sits at (50, 30); xsellbutton1 (41 by 21) at (100, 130) in it,
    // sitelogo (61 by 33) at (600, 20). Halves drop their remainders.
    struct Case {
        bool autoexpand;
        int calls;
        TPoint button;
        TPoint logo;
    };
    // Setup moves the windows from where they are now, so calls add up. Without auto expansion,
    // the button's x goes from 100 to 100 + 50 - 20 = 130, then to 130 + 50 - 20 = 160. With it,
    // the panel's origin is left out and x goes to 80, then 60.
    const Case cases[] = {
        {false, 1, {150 - 20, 160 - 10}, {650 - 30, 50 - 16}},
        {false, 2, {150 - 20 + 50 - 20, 160 - 10 + 30 - 10}, {650 - 30 + 50 - 30, 50 - 16 + 30 - 16}},
        {true, 1, {100 - 20, 130 - 10}, {600 - 30, 20 - 16}},
        {true, 2, {100 - 40, 130 - 20}, {600 - 60, 20 - 32}},
    };
    SetConfig(kThreeGames);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "autoexpand " << c.autoexpand << ", calls " << c.calls);
        TXSellWindow* panel = MakePanel({c.autoexpand});
        // The panel itself is at 50 in both modes, so the differing results come from the setup
        // and not from another starting place.
        EXPECT_EQ(panel->GetGlobalRect().left, 50);
        for (int i = 0; i < c.calls; ++i) Run("SetupXSell()");
        TPoint button = Child(panel, "xsellbutton1")->GetPosition();
        TPoint logo = Child(panel, "sitelogo")->GetPosition();
        EXPECT_EQ(button.x, c.button.x) << c.autoexpand << c.calls;
        EXPECT_EQ(button.y, c.button.y) << c.autoexpand << c.calls;
        EXPECT_EQ(logo.x, c.logo.x) << c.autoexpand << c.calls;
        EXPECT_EQ(logo.y, c.logo.y) << c.autoexpand << c.calls;
        // xsellbutton8 is not centred; the descriptions never move.
        EXPECT_EQ(Child(panel, "xsellbutton8")->GetPosition().x, 100);
        EXPECT_EQ(Child(panel, "descrip1")->GetPosition().x, 0);
        manager->PopModal();
        manager->DestroyPendingWindows();
    }
}

TEST_F(XSellWindowTest, FunctionsActOnTheNewestPanelAndNothingOnceItIsGone)
{
    SetConfig(kThreeGames);
    TXSellWindow* first = MakePanel();
    TXSellWindow* second = MakePanel();
    ASSERT_NE(first, second);
    // The id is taken while the panel lives, because the pointer must not be used after the panel
    // is destroyed. FindLive can still be asked with the id later.
    const uint64_t secondId = second->GetLiveId();
    Run("SetupXSell(); LaunchGameLink(1)");
    // Both panels read the same configuration, so the count of 0 in the first shows that
    // SetupXSell reached only the second.
    EXPECT_EQ(second->GetGameCount(), 3);
    EXPECT_EQ(first->GetGameCount(), 0);
    EXPECT_EQ(app->opened, std::vector<std::string>{"https://one.example/"});

    // The newest panel goes: the functions now do nothing, even though an
    // older panel is still there.
    manager->PopModal();
    manager->DestroyPendingWindows();
    EXPECT_EQ(TXSellWindow::FindLive(secondId), nullptr);
    app->opened.clear();
    // Link 0 is tried as well: even the site link must not reach the host once the panel is gone.
    Run("SetupXSell(); LaunchGameLink(1); LaunchGameLink(0)");
    EXPECT_TRUE(app->opened.empty());
    EXPECT_EQ(first->GetGameCount(), 0);
}

}  // namespace
