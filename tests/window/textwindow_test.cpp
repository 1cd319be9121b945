// Text windows: label translation, font defaults, the zero-size report and
// link clicks that fire buttons of the dialog.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/window/button.h"
#include "core/window/markuptext.h"
#include "core/window/textwindow.h"
#include "core/window/windowstyle.h"
#include "window/widget_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// The prefix shows whether a label went through the lookup or was taken as written.
str Lookup(const str& label) { return str("looked up ") + label; }

class TextTest : public WidgetFixture {
protected:
    // The base SetUp makes the dialog and links TestButton as the button class, so TButton
    // registers after it; the other way round TestButton's link would go in last. The lookup
    // function is global, hence the saved value that TearDown puts back.
    void SetUp() override {
        WidgetFixture::SetUp();
        TButton::RegisterLink();
        previous = SetLabelLookupFunc(&Lookup);
    }
    void TearDown() override {
        SetLabelLookupFunc(previous);
        WidgetFixture::TearDown();
    }
    // The description is a Lua table expression, evaluated in the fixture's state. The text joins
    // the dialog before Init runs; the table and the style live only until this returns.
    TText* Make(const std::string& description) {
        auto* text = new TText();
        dlg->AddChild(text, true);
        auto table = lua.Table(description);
        TWindowStyle style(table.get());
        text->Init(&style);
        return text;
    }
    // A point (window coordinates) over the link with the id.
    static bool FindLink(TText* text, const char* id, TPoint* out) {
        // Scans row by row and stops at the first hit, leaving out untouched if there is none. The
        // point is relative to the text's own corner, so callers add its position: (3, 5) in a
        // text at (10, 10) is clicked at (13, 15).
        for (int y = 0; y < text->GetHeight(); ++y)
            for (int x = 0; x < text->GetWidth(); ++x)
                if (text->GetTextGraphic()->GetLinkAt(TVec2(float(x), float(y))) == str(id)) {
                    *out = TPoint(x, y);
                    return true;
                }
        return false;
    }
    TLabelLookupFunc previous = nullptr;
};

TEST_F(TextTest, LabelsAreTranslatedOnlyWhileTheFlagIsOn)
{
    struct Case {
        bool translate;
        const char* label;
        const char* shown;
    };
    // With the flag on, a leading # is dropped and stops the lookup, and a plain number stays as
    // it is; "1a" only starts like one and is looked up. With the flag off even the # is shown.
    const Case cases[] = {
        {true, "#Hello", "Hello"},   {true, "12.50", "12.50"},   {true, "TITLE", "looked up TITLE"},
        {false, "#Hello", "#Hello"}, {false, "TITLE", "TITLE"}, {true, "1a", "looked up 1a"},
    };
    for (const Case& c : cases) {
        // Set before Make, because the label is already handled during Init.
        link.translate = c.translate;
        TText* text = Make(std::string("{w=100, h=20, label='") + c.label + "'}");
        EXPECT_STREQ(text->GetText().c_str(), c.shown) << c.label;
    }
}

TEST_F(TextTest, FontTableAndDefaults)
{
    TText* plain = Make("{w=100, h=20}");
    EXPECT_STREQ(plain->GetFontName().c_str(), "__DEFAULT");
    EXPECT_EQ(plain->GetPointSize(), 16);
    EXPECT_EQ(plain->GetColor(), TColor(0, 1, 0, 1));
    // Size 0 in a font table gives 12, not the 16 used without a table. The colour {1} sets red
    // only; green 1 and blue 0 come from the default (0, 1, 0, 1).
    TText* zero = Make("{w=100, h=20, font={'__DEFAULT', 0, {1}}}");
    EXPECT_EQ(zero->GetPointSize(), 12);
    EXPECT_EQ(zero->GetColor(), TColor(1, 1, 0, 1)) << "missing components keep the default's";
    TText* named = Make("{w=100, h=20, font={'fonts/other.mvec', 20}}");
    EXPECT_STREQ(named->GetFontName().c_str(), "fonts/other.mvec");
    EXPECT_EQ(named->GetPointSize(), 20);
}

TEST_F(TextTest, ZeroSizeIsReportedAndLeavesNoText)
{
    // A zero width is enough, even with a height of 20. The text then has no graphic, and a later
    // SetText leaves it empty.
    TText* text = Make("{name='t', label='#hi', w=0, h=20}");
    EXPECT_EQ(text->GetTextGraphic(), nullptr);
    EXPECT_TRUE(logCapture.Contains("ERROR: Attempting to create text window of size(0,0): named 't', label '#hi'"));
    text->SetText("ignored");
    EXPECT_STREQ(text->GetText().c_str(), "");
}

TEST_F(TextTest, LinkClicksFireTheButtonOfTheSameName)
{
    // Placed well away from the text, which covers (10, 10)-(310, 50), so a click on the link
    // cannot land on the button itself. "plain" is a ProbeWindow: its name is found, but it is no
    // TButton.
    auto* ok = new TButton();
    ok->SetName("ok");
    ok->SetPosition(700, 500);
    dlg->AddChild(ok, true);
    Add(dlg, "plain", TRect(600, 500, 610, 510));
    TText* text = Make("{x=10, y=10, w=300, h=40, label='#<a id=\"ok\">OK</a> <a id=\"plain\">P</a> "
                       "<a id=\"nope\">N</a>'}");
    TPoint onOk, onPlain, onNope;
    ASSERT_TRUE(FindLink(text, "ok", &onOk));
    ASSERT_TRUE(FindLink(text, "plain", &onPlain));
    ASSERT_TRUE(FindLink(text, "nope", &onNope));

    // Empties the queue, so that the next Deliver answers for the click alone.
    Deliver();
    Click(10 + onOk.x, 10 + onOk.y);
    EXPECT_EQ(Deliver(), std::vector<std::string>{"3:ok"});

    // The press stores the link's id and the release clears it; the button fires only when both
    // fall on the same link.
    Mouse(kPlatformEventLeftDown, 10 + onOk.x, 10 + onOk.y);
    EXPECT_STREQ(text->GetPressedLink().c_str(), "ok");
    Mouse(kPlatformEventLeftUp, 10 + onNope.x, 10 + onNope.y);
    EXPECT_STREQ(text->GetPressedLink().c_str(), "") << "released over another link";
    const std::vector<std::string> other = Deliver();
    EXPECT_EQ(std::count(other.begin(), other.end(), "3:ok"), 0);

    Click(10 + onNope.x, 10 + onNope.y);
    EXPECT_TRUE(logCapture.Contains("ERROR: Command window nope not found"));
    Click(10 + onPlain.x, 10 + onPlain.y);
    EXPECT_TRUE(logCapture.Contains("ERROR: Command window plain not a derived class of TButton"));
}

}  // namespace
