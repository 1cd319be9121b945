// Drawing of laid-out markup text: lines are walked from the first visible
// one, each run drawn in an outline pass and a fill pass through the glyph
// rasteriser, with the caret and underline as small shapes of their own.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/window/glyphraster.h"
#include "core/window/markuptext.h"
#include "core/window/vecfont.h"
#include "core/window/vecfontwriter.h"

namespace TR50 {

namespace {

TTextScreen* s_textScreen = nullptr;

// A quarter-pixel position as an int, held to a range that cannot overflow.
int Quarter(float v) {
    // NaN is the one value unequal to itself; clamp would let it through to lround.
    if (!(v == v)) return 0;
    return int(std::lround(std::clamp(v, -1.0e9f, 1.0e9f)));
}

// A filled rectangle as an outline stream (fill style 1), font units.
std::vector<uint8_t> RectStream(float x0, float y0, float x1, float y1) {
    TVecOutlineBuilder b;
    b.Fill0(1).Rect(x0, y0, x1, y1);
    return b.End();
}

}  // namespace

void SetTextScreen(TTextScreen* screen) { s_textScreen = screen; }

// Shared by the runs of one Draw call: pen and prevItalic carry over from run to run and start
// afresh on each line, while the other members stay fixed.
struct TTextGraphic::DrawState {
    TCvMiniVecDraw* raster;
    std::shared_ptr<TGlyphTarget> target;
    float scale;          // draw scale
    float strokeScale;    // hosted viewport scale for stroke widths
    float alpha;
    float pen;            // quarter pixels along the baseline
    bool prevItalic;
};

void TTextGraphic::Draw(const TVec2& position, int maxHeight, float scale, float alpha,
                        std::shared_ptr<TGlyphTarget> target) {
    if (!(scale > 0.0f)) return;   // negative (and zero) scales draw nothing
    TVec2 at = position;
    float strokeScale = 1.0f;
    // The hosted screen's offset and scale apply only when no target is given. The offset is added
    // before scaling: position 10, offset 5 and viewport 2 give 30.
    if (!target && s_textScreen) {
        at += s_textScreen->GetDrawOffset();
        float viewport = s_textScreen->GetViewportScale();
        if (viewport != 1.0f && viewport > 0.0f) {
            at *= viewport;
            scale *= viewport;
            strokeScale = viewport;
        }
    }
    DrawState state{&TCvMiniVecDraw::Get(), target, scale, strokeScale, alpha, 0.0f, false};
    state.raster->SetRotation(m_cos, m_sin);

    int first = int(m_firstVisible);
    float fraction = m_firstVisible - float(first);
    float y = m_verticalOffset + float(m_verticalAnchor) / scale - float(m_pointSize) * fraction;
    for (size_t i = size_t(std::max(first, 0)); i < m_lines.size(); ++i) {
        const TTextLine& line = *m_lines[i];
        float bottom = scale * (y + float(m_pointSize));
        // A line whose bottom lies beyond maxHeight is skipped whole but still advances y. The
        // 4.0e9 bound keeps the conversion to uint32_t defined, and a negative maxHeight becomes a
        // huge unsigned limit, in effect none.
        if (bottom >= 0.0f && bottom < 4.0e9f && uint32_t(bottom) <= uint32_t(maxHeight)) {
            state.pen = 0.0f;
            state.prevItalic = false;
            for (const TTextRun& run : line.runs) {
                // Baselines are in quarter pixels: 80 puts the origin 20 pixels below y. A wide
                // outline of extent 2 adds 8, or 2 pixels.
                float baseline = float(line.baseline);
                if (run.outlineMode == 1) baseline += float(int(line.outlineExtent) * 4);
                float ox = scale * line.offset + float(line.anchor);
                float oy = (baseline * 0.25f + y) * scale;
                if (m_sin != 0.0f) {
                    float rx = ox - float(m_rotOriginX), ry = oy - float(m_rotOriginY);
                    ox = rx * m_cos - ry * m_sin + float(m_rotOriginX);
                    oy = rx * m_sin + ry * m_cos + float(m_rotOriginY);
                }
                ox += at.x;
                oy += at.y;
                // Both passes must start from the same pen and slant, or the fill would land
                // beside its outline. The outline pass changes both, so they are put back after
                // it.
                float pen = state.pen;
                bool italic = state.prevItalic;
                if (run.outlineSize != 0.0f) {
                    DrawRun(run, ox, oy, state, true);
                    state.pen = pen;
                    state.prevItalic = italic;
                }
                DrawRun(run, ox, oy, state, false);
            }
        }
        y += float(m_padding + line.height);
    }
    state.raster->Flush();
    // A target is not left locked once the text is in it.
    if (target) state.raster->End();
}

void TTextGraphic::DrawRun(const TTextRun& run, float originX, float originY, DrawState& state, bool outlinePass) {
    TVecFont* font = run.font;
    if (!font) return;
    TCvMiniVecDraw& r = *state.raster;
    float sc = run.scale * state.scale;
    // Layout makes the same shift, so drawn text matches its measured width: with descent 240 and
    // sc 0.05, entering italic moves the pen by 4 quarter pixels.
    if (run.italic != state.prevItalic)
        state.pen += (run.italic ? font->GetDescent() : font->GetAscent()) / 3.0f * sc;
    state.prevItalic = run.italic;

    r.Begin(originX, originY, state.target);
    // The check for an empty id matters: with nothing hovered, plain text would otherwise match
    // the empty m_hoveredLink.
    bool hovered = run.linkId.IsNotEmpty() && run.linkId.Compare(m_hoveredLink) == 0;
    TColor fill = hovered ? run.hoverColor : run.color;
    float boldWidth = run.bold ? float(run.pointSize) * state.scale * 0.0125f : 0.0f;
    if (outlinePass) {
        r.SetColorSlot(TCvMiniVecDraw::kSlotText, fill, 0.0f);
        r.SetColorSlot(TCvMiniVecDraw::kSlotStroke0, run.outlineColor, state.alpha);
        r.SetStrokeWidths((run.outlineSize + boldWidth) * state.strokeScale, 0.0f);
    } else {
        r.SetColorSlot(TCvMiniVecDraw::kSlotText, fill, state.alpha);
        r.SetColorSlot(TCvMiniVecDraw::kSlotStroke0, fill, state.alpha);
        r.SetStrokeWidths(boldWidth * state.strokeScale, 0.0f);
    }
    r.SetItalic(run.italic);

    // A wide outline of 2 at scale 1 puts 8 quarter pixels on either side of each glyph, which
    // together are the 16 that Layout adds to the advance.
    float wide = run.outlineMode == 1 ? run.outlineSize * 4.0f * state.scale : 0.0f;
    float startPen = state.pen, advances = 0.0f;
    const int n = int(m_chars.size());
    for (int i = run.firstChar; i <= run.lastChar && i < n; ++i) {
        codepoint c = m_chars[size_t(i)];
        // A backslash stands for the character after it; one at the end of the run is looked up as
        // a character itself.
        if (c == '\\' && i + 1 < n && i + 1 <= run.lastChar) c = m_chars[size_t(++i)];
        int glyph = font->FindGlyph(uint32_t(c));
        if (glyph < 0) continue;
        r.SetScale(sc, sc * font->GetGlyphScale(glyph));
        state.pen += wide;
        r.DrawText(font->GetGlyphOutline(glyph), Quarter(state.pen * m_cos), Quarter(state.pen * m_sin));
        float advance = font->GetAdvance(glyph) * sc;
        state.pen += advance + wide;
        advances += advance;
    }
    if (run.tabPosition != 0) state.pen = float(run.tabPosition) * state.scale;

    // Caret and underline show in the fill pass only, unslanted, from
    // short-lived streams that bypass the glyph cache.
    if (outlinePass || !(sc > 0.0f)) return;
    r.SetItalic(false);
    r.SetStrokeWidths(0.0f, 0.0f);
    r.SetScale(sc, sc);
    if (run.cursorAfter) {
        // Dividing by sc cancels the font scale, so the caret is 3 quarter pixels wide at draw
        // time whatever the text size; the underline's 8 and 11 work likewise.
        std::vector<uint8_t> caret =
            RectStream(0.0f, -std::round(font->GetAscent()), 3.0f / sc, std::round(font->GetDescent()));
        r.DrawShape(caret.data(), Quarter(state.pen * m_cos), Quarter(state.pen * m_sin));
    }
    if (run.underline && advances > 0.0f) {
        std::vector<uint8_t> bar = RectStream(0.0f, 8.0f / sc, advances / sc, 11.0f / sc);
        r.DrawShape(bar.data(), Quarter(startPen * m_cos), Quarter(startPen * m_sin));
    }
}

}  // namespace TR50
