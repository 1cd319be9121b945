// The scrolled window (see scrolledwindow.h).
#include "game/framework/scrolledwindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/base/message.h"
#include "core/base/scopedflag.h"
#include "core/window/slider.h"
#include "core/window/textwindow.h"
#include "core/window/windowspiders.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_scrolledwindowRegistrar("TScrolledWindow", TScrolledWindow::GetCreator());

constexpr float kWheelStep = 0.05f;
// Codes of a wheel turn in the other-button event.
constexpr int kWheelAway = 6;
constexpr int kWheelTowards = 7;

// Stops at the first child that is not a slider.
class FindNonSlider : public TWindowSpider {
public:
    bool Visit(TWindow* window) override
    {
        if (WindowCast<TSlider>(window)) return true;
        found = window;
        return false;
    }
    TWindow* found = nullptr;
};

}  // namespace

void TScrolledWindow::PostChildrenInit(TWindowStyle* style)
{
    FindNonSlider spider;
    RunSpider(&spider, false);
    m_content = spider.found;

    m_slider = new TSlider();
    const bool horizontal = style && style->GetBool("hslider", false);
    m_slider->SetSize(horizontal ? GetWidth() : 0, horizontal ? 0 : GetHeight());
    AddChild(m_slider, true);
    m_slider->ChangeFlags(kWindowInitPending, true);
    m_slider->Init(style);
    // Without "hslider" the slider would follow the description's shape
    // (wider than tall: horizontal); along the right edge it must stand.
    m_slider->SetOrientation(horizontal, horizontal ? GetWidth() : GetHeight());
    if (horizontal) m_slider->SetPosition(0, GetHeight() - m_slider->GetHeight());
    else m_slider->SetPosition(GetWidth() - m_slider->GetWidth(), 0);
    m_slider->SetName("slider");

    m_snap = style ? style->GetInt("snap", 4) : 4;
    TWindow::PostChildrenInit(style);
}

void TScrolledWindow::SetScrollPosition(float position, int32_t /*extra*/)
{
    if (m_slider) m_slider->SetValue(position, false);
}

void TScrolledWindow::ScrollTo(float f)
{
    if (!m_content) return;
    const int32_t contentHeight = m_content->GetHeight();
    const int32_t height = GetHeight();
    if (contentHeight <= height) {
        m_content->SetPosition(0, 0);
        return;
    }
    // In double and held to the overhang: a float cannot hold every height
    // near 2^31, and its rounding could push the content one step too far.
    const int64_t overhang = int64_t(contentHeight) - int64_t(height);
    const double offset = std::trunc(double(overhang) * double(f));
    const int64_t limit = std::min<int64_t>(overhang, INT32_MAX);
    const int64_t y = offset > 0.0 ? int64_t(std::min(offset, double(limit))) : 0;
    m_content->SetPosition(0, int32_t(-y));
}

bool TScrolledWindow::OnMessage(TMessage* message)
{
    if (!m_content || !message) return false;
    switch (message->GetKind()) {
    case kSliderValChanged: {
        // A change that comes back while this one is applied (the content
        // scrolled in turn and its slider's notice bubbled up here) is not
        // this window's: answering it would never end.
        if (!m_slider || m_applyingScroll) return false;
        TScopedFlag applying(m_applyingScroll);
        // The snapping distance as a fraction of the rail; a rail of no
        // length does not snap.
        const int rail = m_slider->IsHorizontal() ? m_slider->GetWidth() : m_slider->GetHeight();
        const float r = rail > 0 ? float(m_snap) / float(rail) : 0.0f;
        const float value = m_slider->GetValue();
        if (value > 1.0f - r) m_slider->SetValue(1.0f, true);
        else if (value < r) m_slider->SetValue(0.0f, true);
        const float snapped = m_slider->GetValue();
        m_content->SetScrollPosition(snapped, 0);
        ScrollTo(snapped);
        return true;
    }
    case kSliderPageUp: return PageStep(message, -1.0f);
    case kSliderPageDown: return PageStep(message, 1.0f);
    default: return false;
    }
}

bool TScrolledWindow::PageStep(TMessage* message, float sign)
{
    TText* text = WindowCast<TText>(m_content);
    if (!text) return m_content->OnMessage(message);
    if (!m_slider) return true;
    // One page is the share of the whole text that the content's height
    // shows. Text with no laid-out lines or no line height makes no step.
    const int lines = text->GetLineCount();
    TRect bounds;
    text->GetTextBounds(&bounds);
    if (lines <= 0 || bounds.bottom <= 0) return true;
    const float lineHeight = float(bounds.bottom) / float(lines);
    const float pageLines = float(m_content->GetHeight()) / lineHeight;
    const float delta = pageLines / float(lines);
    float value = m_slider->GetValue() + sign * delta;
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    m_slider->SetValue(value, false);
    return true;
}

void TScrolledWindow::NudgeSlider(float delta)
{
    if (m_slider) m_slider->SetValue(m_slider->GetValue() + delta, false);
}

bool TScrolledWindow::OnMouseButton(const TPoint* /*position*/, int code)
{
    if (code == kWheelAway) {
        NudgeSlider(-kWheelStep);
        return false;
    }
    if (code == kWheelTowards) {
        NudgeSlider(kWheelStep);
        return true;
    }
    return false;
}

}  // namespace TR50
