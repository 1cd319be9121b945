// TTextSprite: a sprite that owns a markup text graphic and draws it with
// the sprite's combined transform, so text can be placed, turned, scaled and
// faded like any other sprite and can carry children. Floating labels and
// speech text use it. The origin is the point of the text box that sits at
// the sprite's position and about which the text turns; it follows the
// alignment flags. Main thread only.
#pragma once

#include <memory>

#include "core/base/color.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/render/sprite.h"
#include "core/window/markuptext.h"

namespace TR50 {

class TTextSprite;
using TTextSpritePtr = std::shared_ptr<TTextSprite>;

class TTextSprite : public TSprite {
public:
    static void ClassId();

    // A new text sprite in the default font at point size 10, black, with
    // the given colour, flags, font and size; the text is set afterwards.
    static TTextSpritePtr Create(int boxWidth, int boxHeight, int flags, const str& fontName, int pointSize,
                                 const TColor& color, int layer);

    ~TTextSprite() override;

    const char* GetClassName() const override { return "TTextSprite"; }
    bool IsA(TSpriteClassId id) const override { return id == &TTextSprite::ClassId || TSprite::IsA(id); }
    bool IsKindOf(TSpriteClassId id) const override { return IsA(id); }
    void Draw(const TDrawSpec& parentSpec, int depth) override;
    // The texture's rectangle and the children's; the text does not count
    // (GetTextBounds gives it).
    void GetRect(TRect& out, const TDrawSpec& parentSpec, int depth) override;
    // By rectangle only: the threshold is not used.
    bool HitTest(const TPoint& point, const TDrawSpec& parentSpec, int threshold, int depth) override;

    void SetText(const str& text) { m_text->SetText(text); }
    void SetFont(const str& name) { m_text->SetFont(name); }
    void SetPointSize(int size) { m_text->SetPointSize(size); }
    void SetColor(const TColor& color) { m_text->SetColor(color); }
    void SetPadding(int padding) { m_text->SetPadding(padding); }
    // Stores the flags, hands them to the text and moves the origin to the
    // aligned point of the box.
    void SetFlags(int flags);

    int GetWidth() const { return m_boxWidth; }
    int GetHeight() const { return m_boxHeight; }
    int GetFlags() const { return m_flags; }
    const TVec2& GetOrigin() const { return m_origin; }
    TTextGraphic& GetTextGraphic() { return *m_text; }
    const TTextGraphic& GetTextGraphic() const { return *m_text; }

    // Null clears the hover. True when the hovered link changed.
    bool UpdateHover(const TVec2* point) { return m_text->UpdateHover(point); }
    // The text's bounds at the scale of the combined transform (the length
    // of its first row).
    void GetTextBounds(TRect& out, const TDrawSpec& parentSpec) const;

protected:
    TTextSprite(int boxWidth, int boxHeight, int layer);

private:
    int m_boxWidth = 0;
    int m_boxHeight = 0;
    int m_flags = 0;
    TVec2 m_origin{0.0f, 0.0f};
    std::unique_ptr<TTextGraphic> m_text;
};

}  // namespace TR50
