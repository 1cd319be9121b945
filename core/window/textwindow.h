// TText: a window that shows one piece of markup text through a
// TTextGraphic. Its label is a string-table label or literal text; it can be
// rotated and scrolled, and its link tags are clickable: clicking a link
// fires the button of the same name in the text's modal window. A button's
// caption is a TText child named "label".
#pragma once

#include <memory>

#include "core/base/color.h"
#include "core/window/window.h"

namespace TR50 {

class TTextGraphic;

// How labels are looked up while labels are translated; the default asks
// the application's string table (the label itself without one). Tests put
// their own in.
using TLabelLookupFunc = str (*)(const str& label);
TLabelLookupFunc SetLabelLookupFunc(TLabelLookupFunc func);

// Defaults of a text window's font.
constexpr const char* kDefaultTextFont = "__DEFAULT";
constexpr int kDefaultTextPointSize = 16;

class TText : public TWindow {
public:
    explicit TText(bool marked = false);
    ~TText() override;

    static TWindow* Create() { return new TText(); }
    static TWindowCreator GetCreator() { return &TText::Create; }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TText::Create); }
    const char* GetClassName() const override { return "TText"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    // Keys: "name", "label", "font" {name, size, {r, g, b, a}}, "defflags",
    // "flags", "padding", "rotation", "rotationOriginX", "rotationOriginY",
    // "rotationAlign", and the window keys.
    void Init(TWindowStyle* style) override;
    void Draw() override;
    void SetScrollPosition(float fraction, int32_t extra = 0) override;
    bool OnMouseDown(const TPoint* position) override;
    bool OnMouseUp(const TPoint* position) override;
    bool OnMouseMove(const TPoint* position) override;
    bool OnMouseLeave() override;

    // Lays the text out when it changed (nothing without a text graphic).
    virtual void SetText(const str& text);
    virtual str GetText();

    // Makes the text graphic and sizes the window; false (nothing made) when
    // width or height is 0.
    bool CreateText(int width, int height, const str& text, const str& fontName, int pointSize,
                    const TColor& color, int flags);
    void GetTextBounds(TRect* out) const;
    int GetLineCount() const;
    void SetRotation(float degrees, int originX, int originY);

    TTextGraphic* GetTextGraphic() const { return m_graphic.get(); }
    const str& GetFontName() const { return m_fontName; }
    int GetPointSize() const { return m_pointSize; }
    const TColor& GetColor() const { return m_color; }
    const str& GetPressedLink() const { return m_pressedLink; }

private:
    std::unique_ptr<TTextGraphic> m_graphic;
    float m_scale = 1.0f;
    float m_secondScale = 1.0f;
    float m_scrollBias = 0.5f;
    str m_pressedLink;
    str m_fontName = str(kDefaultTextFont);
    int m_pointSize = kDefaultTextPointSize;
    TColor m_color = TColor(0.0f, 1.0f, 0.0f, 1.0f);
};

// Whether the window script translates labels now (false without one).
bool AreLabelsTranslated();

}  // namespace TR50
