// Fuzz target: the ".mvec" font reader, then every glyph it accepts through
// the glyph rasteriser into a small memory target. Bounds: fonts of at most
// 16 MB (the reader's limit); at most 64 glyphs rasterised per input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/window/glyphraster.h"
#include "core/window/vecfont.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVecFont font(std::vector<uint8_t>(data, data + size), "fuzz.mvec");
    static TCvMiniVecDraw* raster = new TCvMiniVecDraw();
    raster->ClearCache();   // streams of freed fonts must not be replayed by address
    auto target = std::make_shared<TGlyphBufferTarget>(48, 48, 0xFF000000u);
    raster->Begin(16.25f, 32.5f, target);
    raster->SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), 1.0f);
    int count = font.GetGlyphCount();
    for (int i = 0; i < count && i < 64; ++i) {
        (void)font.FindGlyph(uint32_t(i * 7));
        float s = 0.5f + float(i % 4);
        raster->SetScale(s, s * font.GetGlyphScale(i));
        raster->SetStrokeWidths(i % 3 == 0 ? 1.5f : 0.0f, i % 5 == 0 ? 5.0f : 0.0f);
        raster->SetItalic(i % 2 == 1);
        raster->SetRotation(i % 7 == 0 ? 0.6f : 1.0f, i % 7 == 0 ? 0.8f : 0.0f);
        raster->DrawText(font.GetGlyphOutline(i), int(font.GetAdvance(i)), i);
    }
    raster->End();
    return 0;
}
