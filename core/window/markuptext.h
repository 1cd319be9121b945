// Markup text: TTextGraphic lays a UTF-8 string with a small HTML-like
// markup out into lines of vector-font glyphs inside a box, and draws them
// through the glyph rasteriser (glyphraster.h), on the screen or into a
// target. TTextLayout is the parser's style state, TTextLine and TTextRun
// the laid-out result.
//
// Units: horizontal positions in quarter pixels, line heights, box sizes and
// anchors in whole pixels, glyph metrics in font units (vecfont.h).
//
// Markup: "br" (pad), "/p", "a" (id, color), "/a", "b", "/b", "i", "/i",
// "u", "/u", "cursor", "center", "left", "right" and their closers, "font"
// (size, color, face), "/font", "outline" (color, track, size), "/outline",
// "tab" (pos). A backslash makes the next character literal; a newline ends
// the line; spaces and soft hyphens (U+00AD) are break opportunities. Text
// that comes from the player or from values must go through EscapeMarkup.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/color.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"

namespace TR50 {

class TVecFont;
class TGlyphTarget;

// Alignment and wrapping flags.
enum : int {
    kHAlignLeft = 0,
    kHAlignCenter = 1,
    kHAlignRight = 2,
    kVAlignTop = 0,
    kVAlignCenter = 4,
    kVAlignBottom = 8,
    kNoWrap = 16,
};

// Puts a backslash before every "\" and "<", so the text shows as typed.
str EscapeMarkup(const str& text);

// Where screen drawing lands: the renderer's viewport origin and, outside a
// render target, the centring of the game area; and the hosted viewport
// scale. The renderer installs one; without it the offset is 0 and the
// scale 1.
class TTextScreen {
public:
    virtual ~TTextScreen() = default;
    virtual TVec2 GetDrawOffset() = 0;
    virtual float GetViewportScale() = 0;
};
void SetTextScreen(TTextScreen* screen);

struct TTextRun {
    TVecFont* font = nullptr;
    float scale = 0.0f;          // quarter pixels per font unit
    int pointSize = 0;
    int baseline = 0;            // quarter pixels below the line top
    TVecFont* primaryFont = nullptr;   // the style font while in the fallback
    TColor color;
    bool bold = false, italic = false, underline = false, cursorAfter = false;
    int firstChar = 0;
    int lastChar = -2;           // inclusive; -2 while open
    int startX = 0, endX = 0;    // pixels
    str linkId;
    TColor hoverColor;
    float outlineSize = 0.0f;
    TColor outlineColor;
    int outlineMode = 0;         // 1 wide, 0 narrow
    int tabPosition = 0;         // quarter pixels, 0 none
    int fontDepth = 0;
    bool tagCovered = false;     // a "cursor", "br" or "/p" tag ended it
};

struct TTextLine {
    int height = 0;
    float outlineExtent = 0.0f;
    int baseline = 0;
    int anchor = 0;
    float offset = 0.0f;
    std::vector<TTextRun> runs;
};

class TTextLayout {
public:
    static constexpr int kStackSize = 32;
    struct FontEntry {
        str face;
        int size = 16;
        TColor color = TColor(0, 0, 0, 0);
    };
    struct TagResult {
        int length = 0;
        bool lineBreak = false;
        int pad = 0;
        bool cursor = false;
        bool alignmentChanged = false;
        int tabPosition = 0;     // quarter pixels, 0 none
        bool hasTab = false;
    };

    void Reset();
    // Recognises one tag at index of the code points; false when none
    // starts there.
    bool ParseTag(const std::vector<codepoint>& text, int index, TagResult* out);

    // The top entries (reads never pass the last stored entry).
    const FontEntry& TopFont() const { return m_fonts[size_t(std::min(m_fontDepth, kStackSize - 1))]; }
    int TopAlignment() const { return m_align[size_t(std::min(m_alignDepth, kStackSize - 1))]; }

    FontEntry m_fonts[kStackSize];
    int m_fontDepth = 0;
    bool m_bold = false, m_italic = false, m_underline = false;
    int m_align[kStackSize] = {};
    int m_alignDepth = 0;
    str m_linkId;
    TColor m_hoverColor;
    float m_outlineSize = 0.0f;
    TColor m_outlineColor;
    int m_outlineMode = 0;
};

class TTextGraphic {
public:
    TTextGraphic(const str& text, int boxWidth, int boxHeight, int flags, const str& fontName, int pointSize,
                 const TColor& color);
    virtual ~TTextGraphic();
    TTextGraphic(const TTextGraphic&) = delete;
    TTextGraphic& operator=(const TTextGraphic&) = delete;
    static std::unique_ptr<TTextGraphic> Create(const str& text, int boxWidth, int boxHeight, int flags,
                                                const str& fontName, int pointSize, const TColor& color);

    void SetText(const str& text);
    void SetFont(const str& name);
    void SetPointSize(int size);
    void SetFlags(int flags);
    void SetColor(const TColor& color);
    void SetRotation(float degrees, int originX, int originY);
    void SetPadding(int padding) { m_padding = padding; }
    void SetFirstVisibleLine(float line) { m_firstVisible = line; }

    const str& GetText() const { return m_text; }
    int GetLineCount() const { return int(m_lines.size()); }
    const std::vector<std::shared_ptr<TTextLine>>& GetLines() const { return m_lines; }
    int GetTotalHeight() const { return m_totalHeight; }
    int GetBoundsLeft() const { return m_boundsLeft; }
    int GetBoundsRight() const { return m_boundsRight; }
    int GetVerticalAnchor() const { return m_verticalAnchor; }
    float GetVerticalOffset() const { return m_verticalOffset; }
    const str& GetHoveredLink() const { return m_hoveredLink; }
    // The rotation SetRotation stored: its sine and cosine and its origin.
    float GetRotationSin() const { return m_sin; }
    float GetRotationCos() const { return m_cos; }
    int GetRotationOriginX() const { return m_rotOriginX; }
    int GetRotationOriginY() const { return m_rotOriginY; }

    int GetMaxFirstLine(float scale) const;
    void GetTextBounds(TRect* out, float scale) const;
    str GetLinkAt(const TVec2& point) const;
    // Returns true when the hovered link changed (the owner redraws).
    bool UpdateHover(const TVec2* point);
    static bool HasGlyph(const str& fontName, codepoint code, bool allowFallback);
    // Whether the plain text (no markup) has a character that leaves a mark
    // when drawn in the font, or in the default font where the font has no
    // glyph for it, as the layout draws it: its glyph has an outline box of
    // some width and height. Spaces, direction marks, glyphs with an empty
    // outline and soft hyphens (shown only where a line breaks) leave none.
    static bool ShowsAnyCharacter(const str& fontName, const str& text);
    static TVecFont* GetFont(const str& name);

    // Draws the laid-out lines at a position; maxHeight is compared unsigned
    // (-1: no limit). A negative scale draws nothing. With a target the
    // glyphs are written into it, which is unlocked again afterwards.
    virtual void Draw(const TVec2& position, int maxHeight, float scale, float alpha,
                      std::shared_ptr<TGlyphTarget> target = nullptr);

    // Text positions of the source that layout and drawing walk.
    static constexpr int kMaxTagScan = 1024;

private:
    void Layout();
    struct DrawState;
    void DrawRun(const TTextRun& run, float originX, float originY, DrawState& state, bool outlinePass);

    str m_text;
    std::vector<codepoint> m_chars;
    TTextLayout m_layout;
    int m_boundsLeft = 0;
    int m_verticalAnchor = 0;
    int m_boundsRight = 0;
    int m_totalHeight = 0;
    int m_boxWidth = 0, m_boxHeight = 0;
    float m_cos = 1.0f, m_sin = 0.0f;
    int m_rotOriginX = 0, m_rotOriginY = 0;
    int m_padding = 0;
    std::vector<std::shared_ptr<TTextLine>> m_lines;
    str m_fontName;
    int m_pointSize = 0;
    TColor m_color;
    float m_firstVisible = 0.0f;
    float m_verticalOffset = 0.0f;
    str m_hoveredLink;
    int m_flags = 0;
    bool m_constructed = false;
};

}  // namespace TR50
