// Synthetic ".mvec" fonts made in code, with metrics chosen so that layout
// numbers come out exact. The standard font: ascent 12 ("W" reaches y -12),
// descent 4 ("g" reaches y 4), so ascent + descent is 16 and a run at point
// size 20 has the scale 0.8 × 20 × 4 / 16 = 4 quarter pixels (one pixel) per
// font unit. Every printable ASCII glyph and the soft hyphen is a box from
// (0, -12) to (8, 0) with advance 10; the space is empty with advance 10.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/window/vecfont.h"
#include "core/window/vecfontwriter.h"

namespace TR50Test {

inline TR50::TVecFontWriter::Glyph BoxGlyph(uint32_t code, float x0, float y0, float x1, float y1, float advance) {
    TR50::TVecFontWriter::Glyph g;
    g.code = code;
    g.xMin = x0; g.xMax = x1; g.yMin = y0; g.yMax = y1;
    g.advance = advance;
    TR50::TVecOutlineBuilder b;
    b.Fill0(1).Rect(x0, y0, x1, y1);
    g.stream = b.End();
    return g;
}

inline TR50::TVecFontWriter::Glyph EmptyGlyph(uint32_t code, float advance) {
    TR50::TVecFontWriter::Glyph g;
    g.code = code;
    g.advance = advance;
    g.stream = TR50::TVecOutlineBuilder().End();
    return g;
}

// The standard synthetic font; without "W" when asked (ascent then comes
// from the tallest ASCII glyph).
inline TR50::TVecFontWriter SynthFontWriter(bool withW = true) {
    TR50::TVecFontWriter w;
    for (uint32_t c = 33; c < 127; ++c) {
        if (c == 'W' && !withW) continue;
        if (c == 'g') w.Add(BoxGlyph(c, 0, -8, 8, 4, 10));
        else w.Add(BoxGlyph(c, 0, -12, 8, 0, 10));
    }
    w.Add(EmptyGlyph(' ', 10));
    w.Add(BoxGlyph(0xAD, 0, -6, 8, -4, 10));
    return w;
}

inline std::vector<uint8_t> SynthFontBytes(bool withW = true) { return SynthFontWriter(withW).Write(); }

// Puts a synthetic font into the process font table under a name.
inline TR50::TVecFont* InstallFont(const char* name, std::vector<uint8_t> bytes) {
    auto font = std::make_unique<TR50::TVecFont>(std::move(bytes), name);
    TR50::TVecFont* raw = font.get();
    TR50::GetFontTable().AddFont(name, std::move(font));
    return raw;
}

}  // namespace TR50Test
