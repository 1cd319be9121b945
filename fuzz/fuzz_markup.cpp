// Fuzz target: markup layout of arbitrary text in a fixed box (200 × 100
// pixels, the built-in font), its queries, and a draw into a memory target.
// The first byte picks the flags; the rest is the text. Bounds: inputs of at
// most 64 KB.
#include <cstddef>
#include <cstdint>

#include "core/window/glyphraster.h"
#include "core/window/markuptext.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    int flags = data[0] & 31;
    str text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    TTextGraphic g(text, 200, 100, flags, str(), 16, TColor(0, 0, 0, 1));
    TRect bounds;
    g.GetTextBounds(&bounds, 1.0f);
    (void)g.GetMaxFirstLine(1.0f);
    TVec2 point(20, 10);
    g.UpdateHover(&point);
    g.SetFirstVisibleLine(0.5f);
    auto target = std::make_shared<TGlyphBufferTarget>(64, 64, 0);
    g.Draw(TVec2(0, 0), 100, 1.0f, 1.0f, target);
    (void)EscapeMarkup(text);
    return 0;
}
