// The scrolled window in dialogs described in Lua: where the content sits
// for slider values, snapping at the ends, wheel steps, the slider along
// either edge, page steps over text, and a window without content.
#include <gtest/gtest.h>

#include "core/base/message.h"
#include "core/window/slider.h"
#include "core/window/textwindow.h"
#include "framework/dialog_fixture.h"
#include "game/framework/scrolledwindow.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Opens dialogs from Lua text and drives their scrolled window from three sides: the slider's
// value, wheel events sent through the window manager, and slider messages handed to OnMessage.
// OpenScrolled builds a frame 300 wide and 200 high around the keys and children a test gives it.
// With content 500 high, 300 pixels are left to travel, and the content's y is minus the slider
// value times that travel.
class ScrolledTest : public DialogFixture {
protected:
    // Both texts are pasted into a Lua table. keys must not be empty, or two commas would stand
    // side by side, which is a syntax error; children comes last, where a trailing comma is legal.
    TScrolledWindow* OpenScrolled(const std::string& keys, const std::string& children)
    {
        TModalWindow* dialog =
            Open("MakeDialog { TScrolledWindow { name = 'scroll', x = 0, y = 0, w = 300, h = 200, " + keys + ", " +
                 children + " } }");
        return Find<TScrolledWindow>(dialog, "scroll");
    }
    // Code 7 raises the slider value and code 6 lowers it. The event goes in through the manager,
    // so a step also needs the scrolled window to be found under the point.
    void Wheel(int code, int x = 10, int y = 10)
    {
        TPlatformEvent e;
        e.kind = kPlatformEventOtherButton;
        e.code = code;
        e.x = x;
        e.y = y;
        manager->HandleEvent(e);
    }
};

// The fraction of a pixel is cut off, not rounded: 0.979 * 300 = 293.7 puts the content at -293.
// Snapping also changes the slider's own value, so 0.981 reads back as 1.0, and 1.5 is held to
// 1.0.
TEST_F(ScrolledTest, SliderValuesMoveTheContentAndSnapNearTheEnds)
{
    TScrolledWindow* s = OpenScrolled("snap = 4", "Window { name = 'content', x = 0, y = 0, w = 280, h = 500 }");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetSlider(), nullptr);
    TWindow* content = s->GetContent();
    ASSERT_NE(content, nullptr);
    EXPECT_STREQ(content->GetName().c_str(), "content");
    EXPECT_EQ(s->GetSlider(), s->FindChild("slider", 1));
    EXPECT_FALSE(s->GetSlider()->IsHorizontal()) << "upright in a frame wider than tall";
    EXPECT_EQ(s->GetSlider()->GetHeight(), 200);
    EXPECT_EQ(s->GetSlider()->GetPosition(), TPoint(300 - s->GetSlider()->GetWidth(), 0));

    // A 200-pixel rail with snap 4: within 0.02 of an end snaps to it.
    struct Case {
        float value, shown;
        int y;
    } cases[] = {{0.5f, 0.5f, -150}, {0.3f, 0.3f, -90},    {0.019f, 0.0f, 0},  {0.021f, 0.021f, -6},
                 {0.981f, 1.0f, -300}, {0.979f, 0.979f, -293}, {1.5f, 1.0f, -300}, {0.0f, 0.0f, 0}};
    for (const Case& c : cases) {
        s->GetSlider()->SetValue(c.value, false);
        EXPECT_FLOAT_EQ(s->GetSlider()->GetValue(), c.shown) << c.value;
        EXPECT_EQ(content->GetPosition(), TPoint(0, c.y)) << c.value;
    }
    // Scripts go through the same path.
    s->SetScrollPosition(0.5f, 0);
    EXPECT_EQ(content->GetPosition(), TPoint(0, -150));
}

// With the height as written, the travel is 2147323847 - 200 = 2147323647. Floats of this size lie
// 128 apart and the nearest is 2147323648, one pixel beyond the end.
TEST_F(ScrolledTest, ContentNearTheLargestHeightStopsAtItsEnd)
{
    // A float cannot hold this overhang: its rounding went one pixel past.
    TScrolledWindow* s =
        OpenScrolled("snap = 0", "Window { name = 'content', x = 0, y = 0, w = 280, h = 2147323847 }");
    ASSERT_NE(s, nullptr);
    // Read back from the window, so that the expected position follows the height the dialog
    // really gave it.
    const int height = s->GetContent()->GetHeight();
    ASSERT_GT(height, 2147000000);
    s->GetSlider()->SetValue(1.0f, false);
    EXPECT_EQ(s->GetContent()->GetPosition(), TPoint(0, -(height - 200)));
    s->GetSlider()->SetValue(0.0f, false);
    EXPECT_EQ(s->GetContent()->GetPosition(), TPoint(0, 0));
}

// Frame and content are both 200 high, so the travel is 0 and the slider value has nothing to act
// on.
TEST_F(ScrolledTest, ContentNoTallerThanTheFrameStaysAtTheTop)
{
    TScrolledWindow* s = OpenScrolled("snap = 0", "Window { name = 'content', x = 0, y = 0, w = 280, h = 200 }");
    ASSERT_NE(s, nullptr);
    for (float v : {0.0f, 0.4f, 1.0f}) {
        s->GetSlider()->SetValue(v, false);
        EXPECT_EQ(s->GetContent()->GetPosition(), TPoint(0, 0)) << v;
    }
}

// One turn is worth 0.05, so five give 0.25 and 0.25 * 300 = 75 pixels. The answer of
// OnMouseButton does not tell whether the slider moved: codes 7 and 6 both step, but only 7
// answers true.
TEST_F(ScrolledTest, WheelStepsAndTheirDifferentAnswers)
{
    TScrolledWindow* s = OpenScrolled("snap = 4", "Window { name = 'content', x = 0, y = 0, w = 280, h = 500 }");
    ASSERT_NE(s, nullptr);
    TSlider* slider = s->GetSlider();
    // Towards the user, five times from the top, through the window manager.
    for (int i = 0; i < 5; ++i) Wheel(7);
    EXPECT_NEAR(slider->GetValue(), 0.25f, 1e-6);
    EXPECT_EQ(s->GetContent()->GetPosition(), TPoint(0, -75));
    const TPoint at(10, 10);
    EXPECT_TRUE(s->OnMouseButton(&at, 7));
    EXPECT_FALSE(s->OnMouseButton(&at, 6)) << "a turn away is left to other windows";
    // Unchanged because the two direct calls cancel out, up to 0.30 and back, which shows that the
    // turn answered with false did step.
    EXPECT_NEAR(slider->GetValue(), 0.25f, 1e-6);
    EXPECT_FALSE(s->OnMouseButton(&at, 1));
    // Held at the ends by the slider.
    for (int i = 0; i < 30; ++i) Wheel(7);
    // Thirty turns would add 1.5. The limit sets the exact end value, so no tolerance is needed
    // here, unlike after the repeated additions above.
    EXPECT_EQ(slider->GetValue(), 1.0f);
    for (int i = 0; i < 30; ++i) Wheel(6);
    EXPECT_EQ(slider->GetValue(), 0.0f);
}

// hslider changes only where the slider lies. The content still moves up and down, so 0.5 gives
// -150 as with an upright slider.
TEST_F(ScrolledTest, HorizontalSliderLiesAlongTheBottomEdge)
{
    TScrolledWindow* s =
        OpenScrolled("hslider = true", "Window { name = 'content', x = 0, y = 0, w = 280, h = 500 }");
    ASSERT_NE(s, nullptr);
    TSlider* slider = s->GetSlider();
    EXPECT_TRUE(slider->IsHorizontal());
    EXPECT_EQ(slider->GetWidth(), 300);
    EXPECT_EQ(slider->GetPosition(), TPoint(0, 200 - slider->GetHeight()));
    slider->SetValue(0.5f, false);
    EXPECT_EQ(s->GetContent()->GetPosition(), TPoint(0, -150));
}

// A child that is a Slider is not taken as the content. Slider messages are then answered with
// false, but a wheel turn towards the user is still answered with true.
TEST_F(ScrolledTest, WithoutContentNothingScrolls)
{
    TScrolledWindow* s = OpenScrolled("snap = 4", "Slider { name = 'other', x = 0, y = 0, w = 20, h = 100 }");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetContent(), nullptr);
    ASSERT_NE(s->GetSlider(), nullptr);
    for (int kind : {kSliderValChanged, kSliderPageUp, kSliderPageDown}) {
        TMessage m(kind, "slider");
        EXPECT_FALSE(s->OnMessage(&m)) << kind;
    }
    const TPoint at(10, 10);
    EXPECT_TRUE(s->OnMouseButton(&at, 7));
}

// The inner window is the outer one's content, 500 high, so 0.5 moves it by 150. The same 0.5 in
// the inner slider shows that the value was passed on. The notice this causes must not make the
// outer window scroll again.
TEST_F(ScrolledTest, NestedScrolledWindowsScrollOnceEach)
{
    // The inner one has no content: its slider's notice bubbles up to the
    // outer one while the outer one is scrolling it.
    TScrolledWindow* outer = OpenScrolled(
        "snap = 0", "TScrolledWindow { name = 'inner', x = 0, y = 0, w = 100, h = 500, Slider { name = 'x' } }");
    ASSERT_NE(outer, nullptr);
    auto* inner = WindowCast<TScrolledWindow>(outer->GetContent());
    ASSERT_NE(inner, nullptr);
    outer->GetSlider()->SetValue(0.5f, false);
    EXPECT_EQ(inner->GetPosition(), TPoint(0, -150));
    EXPECT_EQ(inner->GetSlider()->GetValue(), 0.5f) << "told through SetScrollPosition";
}

// A page is the share of the text that fits the content's height. If 8 lines took 160 pixels, a
// line would be 20 high, 100 pixels would show 5 lines, and the step would be 5 / 8 = 0.625.
TEST_F(ScrolledTest, PagesStepByWhatOnePageOfTextShows)
{
    TScrolledWindow* s = OpenScrolled(
        "snap = 0", "Text { name = 'content', x = 0, y = 0, w = 280, h = 100, label = 'one<br>two<br>three<br>four<br>five<br>six<br>seven<br>eight' }");
    ASSERT_NE(s, nullptr);
    auto* text = WindowCast<TText>(s->GetContent());
    ASSERT_NE(text, nullptr);
    const int lines = text->GetLineCount();
    TRect bounds;
    text->GetTextBounds(&bounds);
    ASSERT_GT(lines, 1);
    ASSERT_GT(bounds.bottom, 0);
    // One page: the content's height in lines, as a share of all lines.
    const float page = float(text->GetHeight()) / (float(bounds.bottom) / float(lines)) / float(lines);
    ASSERT_GT(page, 0.0f);
    // A page of 1 or more would be cut off at the slider's end, and a wrong step could then pass
    // unseen.
    ASSERT_LT(page, 1.0f);
    TMessage down(kSliderPageDown, "slider");
    EXPECT_TRUE(s->OnMessage(&down));
    EXPECT_NEAR(s->GetSlider()->GetValue(), page, 1e-5);
    TMessage up(kSliderPageUp, "slider");
    EXPECT_TRUE(s->OnMessage(&up));
    EXPECT_TRUE(s->OnMessage(&up));
    EXPECT_EQ(s->GetSlider()->GetValue(), 0.0f) << "held at the top";

    // Text with no laid-out lines makes no step.
    text->SetText("");
    // With zero lines the page formula has nothing to divide by, so the message is still answered
    // with true but the value stays.
    ASSERT_EQ(text->GetLineCount(), 0);
    EXPECT_TRUE(s->OnMessage(&down));
    EXPECT_EQ(s->GetSlider()->GetValue(), 0.0f);
}

// For content that is not text the answer comes from the content itself, and the slider does not
// move even though 300 pixels overhang.
TEST_F(ScrolledTest, PageMessagesGoToContentThatIsNotText)
{
    TScrolledWindow* s = OpenScrolled("snap = 0", "Window { name = 'content', x = 0, y = 0, w = 280, h = 500 }");
    ASSERT_NE(s, nullptr);
    TMessage down(kSliderPageDown, "slider");
    EXPECT_FALSE(s->OnMessage(&down)) << "the plain content's answer";
    EXPECT_EQ(s->GetSlider()->GetValue(), 0.0f);
}

}  // namespace
