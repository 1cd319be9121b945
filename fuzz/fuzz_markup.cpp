// Fuzz target: markup layout of arbitrary text, its queries, a draw into a
// memory target, and whether the text as plain text shows anything. The first seven bytes pick the flags, the box (width and
// height, 1 to 1024 pixels each), the point size (1 to 128) and the font
// (the built-in one or a small synthetic one, both loaded once); the rest
// is the text, which may switch fonts with its own tags.
//
// Bounds: inputs of at most 64 KB. Oracles: the sanitizers (no read or
// write outside the glyph buffers and the draw target, whatever the box,
// size and font).
#include <cstddef>
#include <cstdint>

#include "core/base/log.h"
#include "core/window/glyphraster.h"
#include "core/window/markuptext.h"
#include "support/synthfont.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        SetLogFolder(nullptr);
        GetFontTable().GetFont("__DEFAULT");
        TR50Test::InstallFont("synth", TR50Test::SynthFontBytes());
        return true;
    }();
    (void)once;
    if (size < 7 || size > 65536) return 0;
    int flags = data[0] & 31;
    int width = 1 + ((data[1] | data[2] << 8) & 1023);
    int height = 1 + ((data[3] | data[4] << 8) & 1023);
    int points = 1 + (data[5] & 127);
    str font = (data[6] & 1) ? str("synth") : str("__DEFAULT");
    str text(reinterpret_cast<const char*>(data + 7), int(size - 7));
    TTextGraphic g(text, width, height, flags, font, points, TColor(0, 0, 0, 1));
    TRect bounds;
    g.GetTextBounds(&bounds, 1.0f);
    (void)g.GetMaxFirstLine(1.0f);
    TVec2 point(float(width) / 2, float(height) / 3);
    g.UpdateHover(&point);
    g.SetFirstVisibleLine(0.5f);
    auto target = std::make_shared<TGlyphBufferTarget>(64, 64, 0);
    g.Draw(TVec2(0, 0), 100, 1.0f, 1.0f, target);
    (void)EscapeMarkup(text);
    // Whether a name would show, asked of the same text and font.
    (void)TTextGraphic::ShowsAnyCharacter(font, text);
    return 0;
}
