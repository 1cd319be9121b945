// The framework's three text windows over the engine's TText: qzText (may
// draw beyond its rectangle, placed inside its parent by "box_flags", takes
// no presses), qzTextX (display only: no presses, hover or scrolling) and
// OutlineText (outlined and rotated text), which the game registers as
// "Text" so every plain text window of the game is one.
#pragma once

#include "core/base/color.h"
#include "core/window/textwindow.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class qzText : public TGameWindowClass<qzText, TText> {
public:
    static constexpr const char* kClassName = "qzText";

    // The text keys, then "clipped" (bool) and "box_flags": bits 0-1 place
    // x (0 or 3 left, 1 centred, 2 right), bits 2-3 place y (0 or 12 top,
    // 4 centred, 8 bottom) inside the parent, replacing the style's position.
    void Init(TWindowStyle* style) override;
    // Places the window again: the layout after the children would put the
    // style's position back on an axis placed at 0.
    void PostChildrenInit(TWindowStyle* style) override;
    // With "clipped", draws under the full-screen clip rectangle.
    void Draw() override;
    // Presses are not taken, so links never fire.
    bool OnMouseDown(const TPoint*) override { return false; }

    bool IsClipped() const { return m_clipped; }

private:
    void PlaceInParent();

    bool m_clipped = false;
    int m_boxFlags = 0;
};

class qzTextX : public TGameWindowClass<qzTextX, TText> {
public:
    static constexpr const char* kClassName = "qzTextX";

    void SetScrollPosition(float, int32_t) override {}
    bool OnMouseDown(const TPoint*) override { return false; }
    bool OnMouseMove(const TPoint*) override { return false; }
};

// The markup that outlines the text after it: the colour's red, green and
// blue bytes and the size; empty when the size is 0 or below.
str MakeOutlineTag(const TColor& color, int size);

class OutlineText : public TGameWindowClass<OutlineText, TText> {
public:
    static constexpr const char* kClassName = "OutlineText";

    // "font".outline_color and "font".outline_size, "textangle" (degrees),
    // then the text keys.
    void Init(TWindowStyle* style) override;
    // Rotates the laid-out text by the text angle about its bounds' centre.
    void PostChildrenInit(TWindowStyle* style) override;
    // Shows the outline prefix followed by the text, keeping the rotation.
    void SetText(const str& text) override;

    // The outline markup put before every text; empty when the size is 0
    // or below.
    str GetOutlinePrefix() const;
    const TColor& GetOutlineColor() const { return m_outlineColor; }
    int GetOutlineSize() const { return m_outlineSize; }
    float GetTextAngle() const { return m_textAngle; }

private:
    void RotateText();

    TColor m_outlineColor = TColor(0.0f, 0.0f, 0.0f, 0.0f);
    int m_outlineSize = 0;
    float m_textAngle = 0.0f;
};

}  // namespace TR50
