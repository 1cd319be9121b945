// Sliders: orientation from the description, clamping, the thickness, and
// the messages a drag and a rail click send at once to the parent.
#include <gtest/gtest.h>

#include <cmath>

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
    bool OnMessage(TMessage* m) override {
        got.push_back(std::to_string(m->GetKind()) + ":" + m->GetName().c_str());
        return true;
    }
    std::vector<std::string> got;
};

class SliderTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        shelf.Put("thumb", 20, 10);
        shelf.Put("rail", 8, 4);
        sink = new MessageSink();
        sink->SetSize(800, 600);
        dlg->AddChild(sink, true);
    }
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
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
    Mouse(kPlatformEventMove, 700, 105);
    EXPECT_EQ(slider->GetValue(), 1.0f);
    Mouse(kPlatformEventMove, 10, 300);  // far outside: the drag goes on
    EXPECT_EQ(slider->GetValue(), 0.0f);
    Mouse(kPlatformEventLeftUp, 10, 300);
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_EQ(sink->got, (std::vector<std::string>{"9:vol", "9:vol", "9:vol", "10:vol"}));
    EXPECT_EQ(manager->GetQueuedMessageCount(), 0u) << "nothing goes through the queue";
}

TEST_F(SliderTest, RailClicksPageWithoutMoving)
{
    TSlider* slider = Make("{name='s', w=200, h=20, sliderimage='thumb', value=0.5}");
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
    TSlider* slider = Make("{name='s', w=200, h=20, sliderimage='long', value=0.7}");
    Mouse(kPlatformEventLeftDown, 50, 5);
    Mouse(kPlatformEventMove, 120, 5);
    EXPECT_FALSE(std::isnan(slider->GetValue()));
    EXPECT_GE(slider->GetValue(), 0.0f);
    EXPECT_LE(slider->GetValue(), 1.0f);
    slider->SetValue(std::nanf(""), true);
    EXPECT_EQ(slider->GetValue(), 0.0f);
}

}  // namespace
