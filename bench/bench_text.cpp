// The glyph rasteriser against stb_truetype: the 95 printable ASCII glyphs of
// DejaVu Sans at 16 and 48 pixels per em, rasterised cold (empty cache) into
// a memory target, beside stbtt_MakeCodepointBitmap on the same glyphs and
// sizes; and the cached replay of the same glyphs.
//
// BM_GlyphCache_*: 10,000 draws a pass, 100 glyphs each at 100 angles, at
// 16 pixels per em, through the glyph cache against the same draws with the
// cache bypassed. Counters: glyphs and bytes the cache holds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/window/glyphraster.h"
#include "core/window/vecfont.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

using namespace TR50;

namespace {

const TVecFont& BuiltinFont() {
    static TVecFont* font = [] {
        size_t size = 0;
        const uint8_t* data = GetBuiltinFontImage(&size);
        return new TVecFont(std::vector<uint8_t>(data, data + size));
    }();
    return *font;
}

void DrawAscii(TCvMiniVecDraw& r, const std::shared_ptr<TGlyphBufferTarget>& target, float pixelsPerEm) {
    const TVecFont& font = BuiltinFont();
    float scale = pixelsPerEm * 4.0f / 128.0f;   // the built-in font has 128 units per em
    r.Begin(8.0f, pixelsPerEm, target);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), 1.0f);
    r.SetScale(scale, scale);
    for (uint32_t c = 32; c < 127; ++c) r.DrawText(font.GetGlyphOutline(font.FindGlyph(c)), 0, 0);
    r.End();
}

void BM_Glyphs_Engine(benchmark::State& state) {
    float size = float(state.range(0));
    TCvMiniVecDraw r;
    auto target = std::make_shared<TGlyphBufferTarget>(128, 128, 0);
    for (auto _ : state) {
        r.ClearCache();
        DrawAscii(r, target, size);
        benchmark::DoNotOptimize(target->Pixels().data());
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_Glyphs_Engine)->Arg(16)->Arg(48);

void BM_Glyphs_EngineCached(benchmark::State& state) {
    float size = float(state.range(0));
    TCvMiniVecDraw r;
    auto target = std::make_shared<TGlyphBufferTarget>(128, 128, 0);
    DrawAscii(r, target, size);
    for (auto _ : state) {
        DrawAscii(r, target, size);
        benchmark::DoNotOptimize(target->Pixels().data());
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_Glyphs_EngineCached)->Arg(16)->Arg(48);

void BM_Glyphs_Reference(benchmark::State& state) {
    static std::vector<unsigned char> ttf = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    stbtt_fontinfo info;
    if (ttf.empty() || !stbtt_InitFont(&info, ttf.data(), 0)) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    float scale = stbtt_ScaleForMappingEmToPixels(&info, float(state.range(0)));
    std::vector<unsigned char> bitmap(128 * 128);
    for (auto _ : state) {
        for (int c = 32; c < 127; ++c) {
            int x0, y0, x1, y1;
            stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
            stbtt_MakeCodepointBitmap(&info, bitmap.data(), x1 - x0, y1 - y0, 128, scale, scale, c);
        }
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_Glyphs_Reference)->Arg(16)->Arg(48);

void DrawTurned(TCvMiniVecDraw& r, const std::shared_ptr<TGlyphBufferTarget>& target, bool cached) {
    const TVecFont& font = BuiltinFont();
    const float scale = 16 * 4.0f / 128.0f;
    r.Begin(64.0f, 64.0f, target);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), 1.0f);
    r.SetScale(scale, scale);
    for (int angle = 0; angle < 100; ++angle) {
        float a = float(angle) * 0.0628f;
        r.SetRotation(std::cos(a), std::sin(a));
        for (uint32_t c = 33; c < 133; ++c) {
            const uint8_t* glyph = font.GetGlyphOutline(font.FindGlyph(c < 127 ? c : c + 34));   // 100 glyphs
            if (cached) r.DrawText(glyph, 0, 0);
            else r.DrawShape(glyph, 0, 0);
        }
    }
    r.End();
}

// The same 10,000 draws a pass, through the cache or around it.
void RunTurned(benchmark::State& state, bool cached) {
    TCvMiniVecDraw r;
    auto target = std::make_shared<TGlyphBufferTarget>(128, 128, 0);
    for (auto _ : state) {
        DrawTurned(r, target, cached);
        benchmark::DoNotOptimize(target->Pixels().data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["glyphs"] = double(r.GetCachedGlyphCount());
    state.counters["bytes"] = double(r.GetCacheBytes());
}

void BM_GlyphCache_Engine(benchmark::State& state) { RunTurned(state, true); }
BENCHMARK(BM_GlyphCache_Engine)->Unit(benchmark::kMillisecond);

void BM_GlyphCache_Reference(benchmark::State& state) { RunTurned(state, false); }
BENCHMARK(BM_GlyphCache_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
