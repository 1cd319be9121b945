// Sliders: orientation from the description, clamping, the thickness, and
// the messages a drag and a rail click send at once to the parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/window/image.h"
#include "core/window/slider.h"
#include "core/window/windowstyle.h"
#include "window/widget_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Takes every message and records "<kind>:<name>".
class MessageSink : public TWindow {
public:
    // Returning true ends the climb here, so neither the dialog nor the script sees slider
    // messages. The text is copied because the sender deletes a handled message; deleting it here
    // as well would free it twice.
    bool OnMessage(TMessage* m) override {
        got.push_back(std::to_string(m->GetKind()) + ":" + m->GetName().c_str());
        return true;
    }
    std::vector<std::string> got;
};

class SliderTest : public WidgetFixture {
protected:
    // The image sizes, 20x10 for the thumb and 8x4 for the rail, are the basis of the numbers in
    // the tests below. They must be on the shelf before a slider is made that names them.
    void SetUp() override {
        WidgetFixture::SetUp();
        shelf.Put("thumb", 20, 10);
        shelf.Put("rail", 8, 4);
        sink = new MessageSink();
        sink->SetSize(800, 600);
        dlg->AddChild(sink, true);
    }
    // The slider joins sink before Init runs, so a message sent while initialising would be
    // recorded. The table stays in a local because the style works on its raw pointer.
    TSlider* Make(const std::string& description) {
        auto* slider = new TSlider();
        sink->AddChild(slider, true);
        auto table = lua.Table(description);
        TWindowStyle style(table.get());
        slider->Init(&style);
        return slider;
    }
    MessageSink* sink = nullptr;
};

TEST_F(SliderTest, OrientationThicknessAndInitialValue)
{
    struct Case {
        const char* description;
        bool horizontal;
        int w, h;
        float value;
        TPoint thumb;
    };
    // The longer side decides the orientation unless hslider is given. In the first row 1.5 is
    // clamped to 1 and the thumb travels 200 - 20 = 180. In the second the width is 20 + 3 = 23
    // and the thumb sits at 0.5 * (200 - 10) = 95. In the last the rail is turned, so its width of
    // 8, doubled by the scale, gives the height of 16.
    const Case cases[] = {
        {"{name='s', w=200, h=20, sliderimage='thumb', value=1.5}", true, 200, 10, 1.0f, TPoint(180, 0)},
        {"{name='s', w=20, h=200, sliderimage='thumb', value=0.5, yoffset=3}", false, 23, 200, 0.5f, TPoint(3, 95)},
        {"{name='s', w=200, h=20, hslider=false, railmid='rail', value=-1}", false, 8, 20, 0.0f, TPoint(0, 0)},
        {"{name='s', w=20, h=200, hslider=true, railmid='rail', scale=2}", true, 20, 16, 0.0f, TPoint(0, 0)},
    };
    for (const Case& c : cases) {
        TSlider* slider = Make(c.description);
        EXPECT_EQ(slider->IsHorizontal(), c.horizontal) << c.description;
        EXPECT_EQ(slider->GetWidth(), c.w) << c.description;
        EXPECT_EQ(slider->GetHeight(), c.h) << c.description;
        EXPECT_FLOAT_EQ(slider->GetValue(), c.value) << c.description;
        EXPECT_EQ(slider->GetThumb()->GetPosition().x, c.thumb.x) << c.description;
        EXPECT_EQ(slider->GetThumb()->GetPosition().y, c.thumb.y) << c.description;
    }
    EXPECT_TRUE(sink->got.empty()) << "initialising sends nothing";
}

TEST_F(SliderTest, DragClampsAndSendsAtOnceInOrder)
{
    TSlider* slider = Make("{name='vol', x=100, y=100, w=200, h=20, sliderimage='thumb'}");
    Mouse(kPlatformEventLeftDown, 105, 105);  // on the thumb, 5 pixels in
    ASSERT_TRUE(slider->IsDragging());
    Mouse(kPlatformEventMove, 195, 105);
    // The grab point stays 5 pixels inside the thumb: 195 - 100 - 5 = 90, and 90 of 180 pixels of
    // travel is 0.5.
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
    Mouse(kPlatformEventMove, 700, 105);
    EXPECT_EQ(slider->GetValue(), 1.0f);
    Mouse(kPlatformEventMove, 10, 300);  // far outside: the drag goes on
    EXPECT_EQ(slider->GetValue(), 0.0f);
    Mouse(kPlatformEventLeftUp, 10, 300);
    EXPECT_FALSE(slider->IsDragging());
    // Each of the three moves sends kind 9, and the release sends a single kind 10 after them.
    // Pressing the thumb sends nothing by itself.
    EXPECT_EQ(sink->got, (std::vector<std::string>{"9:vol", "9:vol", "9:vol", "10:vol"}));
    EXPECT_EQ(manager->GetQueuedMessageCount(), 0u) << "nothing goes through the queue";
}

TEST_F(SliderTest, RailClicksPageWithoutMoving)
{
    TSlider* slider = Make("{name='s', w=200, h=20, sliderimage='thumb', value=0.5}");
    // At 0.5 the thumb covers x from 90 to 110, so 10 lies before it and 190 after it. The two
    // sides send different kinds, 11 and 12, and moving the value is left to whoever receives
    // them.
    Mouse(kPlatformEventLeftDown, 10, 5);
    Mouse(kPlatformEventLeftUp, 10, 5);
    Mouse(kPlatformEventLeftDown, 190, 5);
    Mouse(kPlatformEventLeftUp, 190, 5);
    EXPECT_EQ(sink->got, (std::vector<std::string>{"11:s", "12:s"}));
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
}

TEST_F(SliderTest, ThumbAsLongAsTheRailKeepsAFiniteValue)
{
    shelf.Put("long", 200, 10);
    // Thumb and rail are both 200 long, which leaves a travel of 0. Turning a drag position into a
    // value by dividing by the travel would give NaN or infinity here.
    TSlider* slider = Make("{name='s', w=200, h=20, sliderimage='long', value=0.7}");
    Mouse(kPlatformEventLeftDown, 50, 5);
    Mouse(kPlatformEventMove, 120, 5);
    EXPECT_FALSE(std::isnan(slider->GetValue()));
    EXPECT_GE(slider->GetValue(), 0.0f);
    EXPECT_LE(slider->GetValue(), 1.0f);
    // Comparisons with NaN are false, so a clamp made of plain comparisons could let it through;
    // the slider has to turn it into 0.
    slider->SetValue(std::nanf(""), true);
    EXPECT_EQ(slider->GetValue(), 0.0f);
}

// The pixels a slider's rail covers, on a grid of the slider's size: each
// drawn piece placed by the texture's own quad builder, a pixel counted
// when its centre lies inside the quad.
TEST_F(SliderTest, RailsCoverTheirWholeBand)
{
    struct Case {
        const char* description;
        int bandFrom, bandTo;  // across the rail
    };
    // The band is as wide as the rail image, 8 pixels. In the last row the thumb makes the slider
    // 20 wide and the rail is centred in it: (20 - 8) / 2 = 6, hence 6 to 14.
    const Case cases[] = {
        {"{name='s', w=40, h=200, hslider=true, railmid='rail'}", 0, 8},
        {"{name='s', w=20, h=40, hslider=false, railtop='rail', railmid='rail', railbot='rail'}", 0, 8},
        {"{name='s', w=20, h=40, hslider=false, railmid='rail', sliderimage='thumb'}", 6, 14},
    };
    // All made first: the first draw brings up the renderer, which takes
    // over the texture loading the shelf provides.
    std::vector<TSlider*> sliders;
    for (const Case& c : cases) sliders.push_back(Make(c.description));
    auto rail = shelf.textures["rail"];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.description);
        TSlider* slider = sliders[i];
        // All the sliders draw with the same texture, so pieces recorded for an earlier one must
        // not be counted for this one.
        rail->specs.clear();
        slider->Draw();
        const int w = slider->GetWidth(), h = slider->GetHeight();
        std::vector<int> covered(size_t(w * h), 0);
        int outside = 0;
        for (const TDrawSpec& spec : rail->specs) {
            TVec2 corners[4], uv[2];
            rail->BuildQuad(spec, corners, uv);
            // The corners of a turned piece may come in any order, so the extent is gathered from
            // all four, starting from values that any real corner replaces.
            float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
            for (const TVec2& p : corners) {
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            }
            if (x0 < -0.01f || y0 < -0.01f || x1 > float(w) + 0.01f || y1 > float(h) + 0.01f) ++outside;
            // Testing centres keeps neighbouring pieces from sharing a pixel: with a joint at 4,
            // pixel 3 (centre 3.5) belongs to one piece and pixel 4 (centre 4.5) to the next.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (x + 0.5f > x0 && x + 0.5f < x1 && y + 0.5f > y0 && y + 0.5f < y1) ++covered[size_t(y * w + x)];
        }
        EXPECT_FALSE(rail->specs.empty());
        EXPECT_EQ(outside, 0);
        int missing = 0, stray = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int across = slider->IsHorizontal() ? y : x;
                bool inBand = across >= c.bandFrom && across < c.bandTo;
                int n = covered[size_t(y * w + x)];
                // A count of 0 is a gap and 2 or more is an overlap; both are errors, since
                // overlapping pieces would show in a translucent rail.
                if (inBand && n != 1) ++missing;
                if (!inBand && n != 0) ++stray;
            }
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(stray, 0);
    }
}

}  // namespace
