// TScrolledWindow: shows a taller content window (its first child that is
// not a slider) through a fixed frame, scrolled by a slider it adds along
// its right edge, or along its bottom edge with "hslider". The slider's
// value, 0 at the top and 1 at the bottom, moves the content up; the wheel,
// the slider's page areas and scripts (ScrollTo, SetScrollPosition) change
// it. The scrolled window's description also initialises the slider.
#pragma once

#include "core/window/window.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TSlider;

class TScrolledWindow : public TGameWindowClass<TScrolledWindow, TWindow> {
public:
    static constexpr const char* kClassName = "TScrolledWindow";

    // Finds the content, adds the slider (named "slider"), reads "snap"
    // (pixels, default 4).
    void PostChildrenInit(TWindowStyle* style) override;
    // Sets the slider to position (held to 0..1, with notification).
    void SetScrollPosition(float position, int32_t extra) override;
    // Slider changes scroll (snapping near the ends); page messages step
    // by what one page of a text content shows. Nothing without content.
    bool OnMessage(TMessage* message) override;
    // Wheel towards the user (7) scrolls down and is handled; away (6)
    // scrolls up and is left to other windows.
    bool OnMouseButton(const TPoint* position, int code) override;

    // Places the content for the fraction f of its overhang.
    void ScrollTo(float f);

    TWindow* GetContent() const { return m_content; }
    TSlider* GetSlider() const { return m_slider; }

private:
    bool PageStep(TMessage* message, float sign);
    void NudgeSlider(float delta);

    TWindow* m_content = nullptr;
    TSlider* m_slider = nullptr;
    int m_snap = 4;
    bool m_applyingScroll = false;
};

}  // namespace TR50
