// The glyph rasteriser on CPU targets and a recording screen: coverage and
// blending, fill rules, strokes, the cache, the growing edge store, the row
// cut, batching, and the built-in DejaVu glyphs against stb_truetype.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/window/glyphraster.h"
#include "core/window/vecfont.h"
#include "core/window/vecfontwriter.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

using namespace TR50;

namespace {

// A screen that records what reaches it.
class RecordingScreen : public TGlyphScreen {
public:
    void ClearDefaultTexture() override { ++clears; }
    void DrawLineList(const TGlyphVertex* v, int count) override {
        ++draws;
        maxBatch = std::max(maxBatch, count);
        vertices.insert(vertices.end(), v, v + count);
    }
    void Invalidate() override { ++invalidates; }
    int clears = 0, draws = 0, invalidates = 0, maxBatch = 0;
    std::vector<TGlyphVertex> vertices;
};

std::vector<uint8_t> Square(float x0, float y0, float x1, float y1) {
    TVecOutlineBuilder b;
    b.Fill0(1).Rect(x0, y0, x1, y1);
    return b.End();
}

// Draws one stream in white at (x, y) pixels with one pixel per font unit.
void DrawWhite(TCvMiniVecDraw& r, const std::shared_ptr<TGlyphBufferTarget>& t, const std::vector<uint8_t>& s,
               float x, float y, float alpha = 1.0f) {
    r.Begin(x, y, t);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), alpha);
    r.SetScale(4, 4);
    r.DrawText(s.data(), 0, 0);
    r.End();
}

int Red(uint32_t p) { return int(p >> 16 & 0xFF); }

}  // namespace

TEST(GlyphRaster, FullAndPartialCoverageKeepTheTargetsAlpha) {
    TCvMiniVecDraw r;
    auto t = std::make_shared<TGlyphBufferTarget>(32, 32, 0x40000000u);
    std::vector<uint8_t> box = Square(0, 0, 4, 4);
    std::vector<uint8_t> half = Square(0, 0, 0.5f, 1);
    DrawWhite(r, t, box, 10, 10);
    DrawWhite(r, t, half, 20, 20);
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 16; ++x) {
            bool inside = x >= 10 && x < 14 && y >= 10 && y < 14;
            EXPECT_EQ(t->At(x, y), inside ? 0x40FFFFFFu : 0x40000000u) << x << "," << y;
        }
    // Two quarters wide, four sub-scanlines tall: 8 of 16, alpha 255 × 128 / 256.
    EXPECT_EQ(Red(t->At(20, 20)), 127 * 255 / 255);
    EXPECT_EQ(t->At(20, 20) >> 24, 0x40u);
    EXPECT_EQ(t->At(21, 20), 0x40000000u);
    EXPECT_FALSE(t->IsLocked());
}

TEST(GlyphRaster, IntegerBlendOverTheDestination) {
    TCvMiniVecDraw r;
    auto t = std::make_shared<TGlyphBufferTarget>(4, 4, 0xFF3060F0u);
    std::vector<uint8_t> box = Square(0, 0, 1, 1);
    r.Begin(1, 1, t);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 0, 0, 1), 0.5f);   // alpha 128
    r.SetScale(4, 4);
    r.DrawText(box.data(), 0, 0);
    r.End();
    uint32_t a = 128;
    uint32_t expect = 0xFF000000u | ((255 * a + 0x30 * (255 - a)) / 255) << 16 | ((0x60 * (255 - a)) / 255) << 8 |
                      ((0xF0 * (255 - a)) / 255);
    EXPECT_EQ(t->At(1, 1), expect);
    EXPECT_EQ(t->At(0, 0), 0xFF3060F0u);
}

TEST(GlyphRaster, ContoursOfOneLayerCancelWhileStrokesUnite) {
    // Two squares overlapping in the middle pixel column.
    TVecOutlineBuilder fill;
    fill.Fill0(1).Rect(0, 0, 3, 1).Rect(2, 0, 5, 1);
    TCvMiniVecDraw r;
    auto t = std::make_shared<TGlyphBufferTarget>(16, 8, 0);
    DrawWhite(r, t, fill.End(), 2, 2);
    EXPECT_EQ(Red(t->At(3, 2)), 255);
    EXPECT_EQ(Red(t->At(4, 2)), 0);   // even-odd: the overlap is empty
    EXPECT_EQ(Red(t->At(5, 2)), 255);

    // The same two paths without fill, stroked: the stroke polygons overlap
    // and the winding count fills the overlap.
    TVecOutlineBuilder lines;
    lines.MoveTo(0, 0.5f).LineTo(3, 0.5f).MoveTo(2, 0.5f).LineTo(5, 0.5f);
    auto s = std::make_shared<TGlyphBufferTarget>(16, 8, 0);
    r.Begin(2, 2, s);
    r.SetColorSlot(TCvMiniVecDraw::kSlotStroke0, TColor(1, 1, 1, 1), 1.0f);
    r.SetScale(4, 4);
    r.SetStrokeWidths(0.5f, 0.0f);
    r.DrawText(lines.End().data(), 0, 0);
    r.End();
    for (int x = 3; x <= 6; ++x) EXPECT_EQ(Red(s->At(x, 2)), 255) << x;
}

TEST(GlyphRaster, OneRasterisationPerPhaseAndReplayMatches) {
    TCvMiniVecDraw r;
    std::vector<uint8_t> glyph = Square(0.3f, 0.2f, 3.6f, 2.9f);
    auto first = std::make_shared<TGlyphBufferTarget>(32, 16, 0);
    auto second = std::make_shared<TGlyphBufferTarget>(32, 16, 0);
    DrawWhite(r, first, glyph, 4, 4);
    EXPECT_EQ(r.GetRasterCount(), 1);
    DrawWhite(r, second, glyph, 4, 4);   // replayed
    EXPECT_EQ(r.GetRasterCount(), 1);
    EXPECT_EQ(first->Pixels(), second->Pixels());
    // Another whole-pixel origin replays too; shifted, the pixels agree.
    auto shifted = std::make_shared<TGlyphBufferTarget>(32, 16, 0);
    DrawWhite(r, shifted, glyph, 14, 4);
    EXPECT_EQ(r.GetRasterCount(), 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(shifted->At(x + 10, y), first->At(x, y));
    // A quarter-pixel shift is another phase: rasterised again.
    DrawWhite(r, shifted, glyph, 14.25f, 4);
    EXPECT_EQ(r.GetRasterCount(), 2);
    // Colour is not part of the key: a red replay takes the new ramp.
    auto red = std::make_shared<TGlyphBufferTarget>(32, 16, 0);
    r.Begin(4, 4, red);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 0, 0, 1), 1.0f);
    r.SetScale(4, 4);
    r.DrawText(glyph.data(), 0, 0);
    r.End();
    EXPECT_EQ(r.GetRasterCount(), 2);
    EXPECT_EQ(red->At(5, 5), 0x00FF0000u);
    // Shapes never enter the cache.
    size_t cached = r.GetCachedRunCount();
    r.Begin(4, 4, red);
    r.DrawShape(glyph.data(), 0, 0);
    r.DrawShape(glyph.data(), 0, 0);
    r.End();
    EXPECT_EQ(r.GetRasterCount(), 4);
    EXPECT_EQ(r.GetCachedRunCount(), cached);
}

TEST(GlyphRaster, SamePixelsAfterTheEdgeStoreGrows) {
    // 400 thin bars: 800 edges, more than the first store holds.
    TVecOutlineBuilder b;
    b.Fill0(1);
    for (int i = 0; i < 400; ++i) b.Rect(float(i % 40) * 1.5f, float(i / 40) * 1.5f, float(i % 40) * 1.5f + 0.75f,
                                        float(i / 40) * 1.5f + 1.0f);
    std::vector<uint8_t> many = b.End();
    TCvMiniVecDraw fresh;
    ASSERT_EQ(fresh.GetEdgeCapacity(), 512);
    auto a = std::make_shared<TGlyphBufferTarget>(80, 20, 0);
    DrawWhite(fresh, a, many, 2, 2);
    EXPECT_GT(fresh.GetEdgeCapacity(), 512);
    // A rasteriser whose store is already large draws the same pixels.
    TCvMiniVecDraw grown;
    auto scratch = std::make_shared<TGlyphBufferTarget>(80, 20, 0);
    DrawWhite(grown, scratch, many, 2.5f, 2);
    ASSERT_GT(grown.GetEdgeCapacity(), 512);
    auto c = std::make_shared<TGlyphBufferTarget>(80, 20, 0);
    DrawWhite(grown, c, many, 2, 2);
    EXPECT_EQ(a->Pixels(), c->Pixels());
    int lit = 0;
    for (uint32_t p : a->Pixels()) lit += p != 0;
    EXPECT_GT(lit, 300);
}

TEST(GlyphRaster, GlyphsAreCutSixteenHundredPixelsFromTheirOrigin) {
    TCvMiniVecDraw r;
    auto t = std::make_shared<TGlyphBufferTarget>(1800, 2, 0);
    std::vector<uint8_t> wide = Square(-200, 0, 5, 0.1f);   // 10 pixels per unit: x -2000 .. 50
    r.Begin(1700, 0, t);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), 1.0f);
    r.SetScale(40, 40);
    r.DrawText(wide.data(), 0, 0);
    r.End();
    EXPECT_EQ(t->At(99, 0), 0u);
    EXPECT_EQ(Red(t->At(100, 0)), 255);
    EXPECT_EQ(Red(t->At(1749, 0)), 255);
    EXPECT_EQ(t->At(1750, 0), 0u);
}

TEST(GlyphRaster, ScreenSegmentsAreBatchedWithCalibrationOffsets) {
    RecordingScreen screen;
    TCvMiniVecDraw r;
    r.SetScreen(&screen);
    r.SetCalibration(-0.5f, 0.25f, 0.125f);
    // 200 one-pixel rows of one run each.
    std::vector<uint8_t> tall = Square(0, 0, 2, 200);
    r.Begin(10, 20, nullptr);
    EXPECT_EQ(screen.clears, 1);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(0, 1, 0, 1), 1.0f);
    r.SetScale(4, 4);
    r.DrawText(tall.data(), 0, 0);
    r.End();
    EXPECT_EQ(screen.invalidates, 0);   // no target: nothing to redraw
    ASSERT_EQ(screen.vertices.size(), 400u);
    EXPECT_EQ(screen.maxBatch, TCvMiniVecDraw::kBatchVertices);
    EXPECT_EQ(screen.draws, 2);
    const TGlyphVertex& a = screen.vertices[0];
    const TGlyphVertex& b = screen.vertices[1];
    EXPECT_FLOAT_EQ(a.x, 10 - 0.5f);
    EXPECT_FLOAT_EQ(b.x, 11 + 0.25f);
    EXPECT_FLOAT_EQ(a.y, 20.125f);
    EXPECT_FLOAT_EQ(a.z, 0.1f);
    EXPECT_FLOAT_EQ(a.rhw, 0.5f);
    EXPECT_EQ(a.color, 0xFF00FF00u);

    // A target is locked once, unlocked by End, and the window manager is
    // asked to redraw.
    auto t = std::make_shared<TGlyphBufferTarget>(4, 4, 0);
    r.Begin(0, 0, t);
    r.Begin(1, 0, t);
    EXPECT_EQ(t->LockCount(), 1);
    r.End();
    EXPECT_FALSE(t->IsLocked());
    EXPECT_EQ(screen.invalidates, 1);
}

TEST(GlyphRaster, RotationTurnsTheGlyphAboutItsOrigin) {
    TCvMiniVecDraw r;
    auto t = std::make_shared<TGlyphBufferTarget>(20, 20, 0);
    r.SetRotation(0.0f, 1.0f);   // 90°: x' = -y, y' = x
    DrawWhite(r, t, Square(0, -2, 4, 0), 10, 10);
    // The bar from x 0..4, y -2..0 turns to x 0..2, y 0..4.
    EXPECT_EQ(Red(t->At(10, 10)), 255);
    EXPECT_EQ(Red(t->At(11, 13)), 255);
    EXPECT_EQ(t->At(12, 10), 0u);
    EXPECT_EQ(t->At(10, 9), 0u);
}

// The built-in glyphs rasterised into a target match stb_truetype's bitmaps
// of the same DejaVu glyphs at the same size: a wrong y flip, curve or fill
// rule shows as a large mean difference.
TEST(GlyphRaster, BuiltinGlyphsMatchStbTruetype) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    if (!in) GTEST_SKIP() << "DejaVu Sans is not installed";
    std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, ttf.data(), 0));
    size_t size = 0;
    const uint8_t* data = GetBuiltinFontImage(&size);
    TVecFont font(std::vector<uint8_t>(data, data + size));

    const float pixelsPerEm = 32.0f;
    // The built-in font has 128 units per em; the rasteriser takes quarter
    // pixels per unit.
    const float scale = pixelsPerEm * 4.0f / 128.0f;
    const float stbScale = stbtt_ScaleForMappingEmToPixels(&info, pixelsPerEm);
    TCvMiniVecDraw r;
    double totalDiff = 0;
    long pixels = 0;
    for (int c = 33; c < 127; ++c) {
        int w = 0, h = 0, xo = 0, yo = 0;
        unsigned char* bitmap = stbtt_GetCodepointBitmap(&info, stbScale, stbScale, c, &w, &h, &xo, &yo);
        const int margin = 4, ox = 8, oy = 40;
        auto t = std::make_shared<TGlyphBufferTarget>(64, 64, 0);
        r.Begin(float(ox), float(oy), t);
        r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 1, 1, 1), 1.0f);
        r.SetScale(scale, scale);
        r.DrawText(font.GetGlyphOutline(font.FindGlyph(uint32_t(c))), 0, 0);
        r.End();
        double diff = 0;
        int count = 0;
        for (int y = oy + yo - margin; y < oy + yo + h + margin; ++y)
            for (int x = ox + xo - margin; x < ox + xo + w + margin; ++x) {
                int bx = x - ox - xo, by = y - oy - yo;
                int ref = bx >= 0 && by >= 0 && bx < w && by < h ? bitmap[by * w + bx] : 0;
                int ours = x >= 0 && y >= 0 && x < 64 && y < 64 ? Red(t->At(x, y)) : 0;
                diff += std::abs(ref - ours);
                ++count;
            }
        stbtt_FreeBitmap(bitmap, nullptr);
        EXPECT_LT(diff / count, 16.0) << "glyph " << char(c);
        totalDiff += diff;
        pixels += count;
    }
    // Mean absolute difference over all glyph boxes, in 0..255 units.
    double mean = totalDiff / double(pixels);
    std::printf("mean difference against stb_truetype: %.2f / 255\n", mean);
    EXPECT_LT(mean, 6.0);
}

namespace {

uint64_t Fnv(uint64_t sum, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) sum = (sum ^ p[i]) * 1099511628211ull;
    return sum;
}

const TVecFont& Builtin() {
    static TVecFont* font = [] {
        size_t size = 0;
        const uint8_t* data = GetBuiltinFontImage(&size);
        return new TVecFont(std::vector<uint8_t>(data, data + size));
    }();
    return *font;
}

}  // namespace

// Built-in glyphs over a patterned background at several sizes, sub-pixel
// phases, colours and transforms, into a target and onto a recording screen,
// drawn cold, replayed from the cache and drawn uncached: the sums of the
// pixels and of the segments reaching the screen were taken from the
// rasteriser before its blending, batching and cache were reworked, and any
// change to a single byte changes them.
TEST(GlyphRaster, PixelsAndSegmentsOfAGlyphTableStayAsTheyWere) {
    struct Case {
        const char* name;
        float pixelsPerEm, alpha, angle, stroke;
        bool italic;
        uint64_t pixels, segments;
    };
    const Case cases[] = {
        {"10 px", 10, 1.0f, 0, 0, false, 0xc220719f11281463ull, 0x3aeae0680f8ec2b2ull},
        {"16 px, half alpha", 16, 0.5f, 0, 0, false, 0x90674b01b9ca17d0ull, 0x610c04875add119bull},
        {"48 px", 48, 1.0f, 0, 0, false, 0x716e686d0c6d4183ull, 0xfb2c0d4707ace3c1ull},
        {"24 px italic, turned", 24, 0.8f, 0.7f, 0, true, 0xa527b031377b6da4ull, 0x80e12132019de1bbull},
        {"20 px stroked", 20, 1.0f, 0, 1.5f, false, 0xc1db98b9ded25db3ull, 0xf2afc807aef964c3ull},
    };
    const char text[] = "Og.@Wiq%";
    for (const Case& c : cases) {
        auto target = std::make_shared<TGlyphBufferTarget>(160, 96, 0);
        for (int i = 0; i < 160 * 96; ++i) target->Pixels()[size_t(i)] = 0x80000000u | uint32_t(i) * 2654435761u >> 8;
        RecordingScreen screen;
        TCvMiniVecDraw r;
        r.SetScreen(&screen);
        // The sums were taken with these screen offsets; pin them so the
        // table compares rasterising only, whatever the uncalibrated default.
        r.SetCalibration(0.25f, 0.25f, 0.25f);
        const float scale = c.pixelsPerEm * 4.0f / 128.0f;
        for (int pass = 0; pass < 3; ++pass) {        // cold, cached replay, uncached
            for (int phase = 0; phase < 4; ++phase) {  // quarter pixels in x and y
                for (int onScreen = 0; onScreen < 2; ++onScreen) {
                    float x = 4.0f + float(phase) * 0.25f + float(pass) * 3.0f, y = 10.0f + c.pixelsPerEm * float(phase) * 0.4f + float(phase) * 0.25f;
                    r.Begin(x, y, onScreen ? nullptr : target);
                    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(0.9f, 0.4f, 0.2f, 1), c.alpha);
                    r.SetColorSlot(TCvMiniVecDraw::kSlotStroke0, TColor(0.1f, 0.3f, 1.0f, 1), c.alpha);
                    r.SetScale(scale, scale);
                    r.SetItalic(c.italic);
                    r.SetRotation(std::cos(c.angle), std::sin(c.angle));
                    r.SetStrokeWidths(c.stroke, 0);
                    int pen = 0;
                    for (const char* p = text; *p; ++p) {
                        const uint8_t* glyph = Builtin().GetGlyphOutline(Builtin().FindGlyph(uint32_t(*p)));
                        if (pass == 2) r.DrawShape(glyph, pen + phase, 0);
                        else r.DrawText(glyph, pen + phase, 0);
                        pen += int(c.pixelsPerEm * 2.6f) + 1;
                    }
                    r.End();
                }
            }
        }
        uint64_t pixels = Fnv(1469598103934665603ull, target->Pixels().data(), target->Pixels().size() * 4);
        uint64_t segments = Fnv(1469598103934665603ull, screen.vertices.data(), screen.vertices.size() * sizeof(TGlyphVertex));
        EXPECT_EQ(pixels, c.pixels) << c.name << std::hex << ": pixels 0x" << pixels;
        EXPECT_EQ(segments, c.segments) << c.name << std::hex << ": segments 0x" << segments;
    }
}

// One glyph turned to many angles: every angle is its own cache entry (so a
// replay draws what an uncached draw does), the cache's bytes never pass
// their bound, the least recently drawn angles leave first, and the ones
// drawn last are replayed without rasterising.
TEST(GlyphRaster, TurnedGlyphsAreCachedPerAngleWithinTheByteBound) {
    const uint8_t* glyph = Builtin().GetGlyphOutline(Builtin().FindGlyph('O'));
    const float scale = 40 * 4.0f / 128.0f;
    TCvMiniVecDraw r;
    const size_t limit = 64 * 1024;
    r.SetCacheByteLimit(limit);
    auto draw = [&](int angle, bool cached) {
        auto t = std::make_shared<TGlyphBufferTarget>(96, 96, 0);
        r.Begin(48, 48, t);
        r.SetScale(scale, scale);
        r.SetRotation(std::cos(float(angle) * 0.01f), std::sin(float(angle) * 0.01f));
        if (cached) r.DrawText(glyph, 0, 0);
        else r.DrawShape(glyph, 0, 0);
        r.End();
        return t->Pixels();
    };
    size_t most = 0;
    for (int a = 0; a < 400; ++a) {
        std::vector<uint32_t> cold = draw(a, true);
        EXPECT_EQ(cold, draw(a, false)) << "angle " << a;
        most = std::max(most, r.GetCacheBytes());
    }
    EXPECT_LE(most, limit);
    EXPECT_GT(r.GetCachedGlyphCount(), 10u);
    EXPECT_LT(r.GetCachedGlyphCount(), 400u);
    // The last angles are still held: replayed, and the same pixels.
    int rasterised = r.GetRasterCount();
    std::vector<uint32_t> replay = draw(399, true);
    EXPECT_EQ(r.GetRasterCount(), rasterised);
    EXPECT_EQ(replay, draw(399, false));
    // The first ones went out: drawn again, they are rasterised again.
    rasterised = r.GetRasterCount();
    draw(0, true);
    EXPECT_EQ(r.GetRasterCount(), rasterised + 1);
    // A tighter bound drops glyphs at once; clearing leaves only the index.
    r.SetCacheByteLimit(limit / 4);
    EXPECT_LE(r.GetCacheBytes(), limit / 4);
    r.ClearCache();
    EXPECT_EQ(r.GetCachedGlyphCount(), 0u);
    EXPECT_EQ(r.GetCachedRunCount(), 0u);
}

namespace {

// Streams beside the font's glyphs that take the rasteriser's less common
// ways: an open contour (an odd number of crossings on its rows), contours
// crossing themselves, colours and fill styles mixed within a layer, a
// second layer, style-less edges, spikes, and outlines past the row cut.
std::vector<std::vector<uint8_t>> OddStreams() {
    std::vector<std::vector<uint8_t>> out;
    TVecOutlineBuilder open;
    open.Fill0(1).MoveTo(0, 0).LineTo(3.3f, 2.1f).LineTo(0.2f, 3.7f).MoveTo(5, 0).LineTo(6.6f, 3.9f);
    out.push_back(open.End());
    TVecOutlineBuilder bow;   // a bow tie and a square overlapping it
    bow.Fill0(1).MoveTo(0, 0).LineTo(4, 3).LineTo(4, 0).LineTo(0, 3).LineTo(0, 0).Rect(1.1f, 0.6f, 5.3f, 2.2f);
    out.push_back(bow.End());
    TVecOutlineBuilder mixed;   // two colours and both fills in one layer
    mixed.Color(200, 10, 10).Color(10, 200, 10).Fill0(1).Rect(0, 0, 3.2f, 2.6f).Fill0(2).Rect(1.4f, 0.9f, 4.8f, 3.1f);
    mixed.Fill0(0).Fill1(1).Rect(2.2f, -1.3f, 2.9f, 4.4f);
    out.push_back(mixed.End());
    TVecOutlineBuilder layers;   // a second layer over the first
    layers.Fill0(1).Rect(0, 0, 4.4f, 3.3f).Layer().Fill0(1).Rect(1.05f, 1.05f, 2.45f, 2.2f);
    out.push_back(layers.End());
    TVecOutlineBuilder styleless;   // edges without a style among filled ones
    styleless.Fill0(1).Rect(0, 0, 3, 3).Fill0(0).Rect(0.6f, 0.6f, 2.7f, 2.1f);
    out.push_back(styleless.End());
    TVecOutlineBuilder spikes;   // zero-width spikes and repeated points
    spikes.Fill0(1).MoveTo(0, 0).LineTo(2, 0).LineTo(2, 0).LineTo(2.01f, 3.5f).LineTo(2.02f, 0).LineTo(4, 0)
        .LineTo(4, 1).CurveTo(2, 2.5f, 0, 1).LineTo(0, 0);
    out.push_back(spikes.End());
    TVecOutlineBuilder far;   // reaches past 1600 pixels on both sides
    far.Fill0(1).MoveTo(-250, -0.3f).LineTo(250, 0.2f).LineTo(240, 1.9f).LineTo(-250, 2.4f).LineTo(-250, -0.3f);
    out.push_back(far.End());
    return out;
}

}  // namespace

// Every glyph of the built-in font and the streams above, at many sizes and
// quarter-pixel phases, turned and slanted: the runs reaching the screen
// (position, length and coverage colour, in order) were summed from the
// scan converter before its plain-text rows were reworked, and a single run
// moved, split or shaded differently changes a sum. A replay from the cache
// gives the runs of the cold draw.
TEST(GlyphRaster, RunsOfEveryGlyphStayAsTheyWere) {
    struct Case {
        const char* name;
        float pixelsPerEm, angle;
        bool italic;
        float stroke;
        uint64_t glyphs, odd;
    };
    const Case cases[] = {
        {"6 px", 6, 0, false, 0, 0xb83503dcf0dc573cull, 0x4cbffdde1222322ull},
        {"11 px", 11, 0, false, 0, 0x56ab6d55167a754bull, 0x24d8c8562d70cf5aull},
        {"16 px", 16, 0, false, 0, 0x3d2938d73555d977ull, 0xf1d78505957e9df4ull},
        {"27 px", 27, 0, false, 0, 0xc4b08cc13257b393ull, 0x34b2cffefb9f4620ull},
        {"48 px", 48, 0, false, 0, 0x9d60117d64b28b7aull, 0xc16fc4dcde87694eull},
        {"97 px", 97, 0, false, 0, 0x4be6b92fb47235cfull, 0x3e93197352041f2bull},
        {"16 px turned", 16, 0.35f, false, 0, 0x7278a2721462433eull, 0xe1ec8ec318a7ec01ull},
        {"33 px turned over", 33, 2.2f, false, 0, 0x1bec4de9cdc48196ull, 0x216e1e0e283ac013ull},
        {"21 px italic", 21, 0, true, 0, 0x543a5aef1923aeb6ull, 0x754415839e7ff5ull},
        {"18 px stroked", 18, 0, false, 1.25f, 0x6a9ec96978ce982cull, 0x5dfe198d776df081ull},
    };
    const TVecFont& font = Builtin();
    const std::vector<std::vector<uint8_t>> odd = OddStreams();
    for (const Case& c : cases) {
        RecordingScreen screen;
        TCvMiniVecDraw r;
        r.SetScreen(&screen);
        r.SetCalibration(0.25f, 0.25f, 0.25f);
        const float scale = c.pixelsPerEm * 4.0f / 128.0f;
        uint64_t sums[2] = {1469598103934665603ull, 1469598103934665603ull};
        auto draw = [&](const uint8_t* stream, int phase, float unitScale) {
            r.Begin(float(phase % 4) * 0.25f + 300.0f, float(phase / 4) * 0.25f + 200.0f, nullptr);
            r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(0.9f, 0.4f, 0.2f, 1), 1.0f);
            r.SetColorSlot(TCvMiniVecDraw::kSlotStroke0, TColor(0.1f, 0.3f, 1.0f, 1), 1.0f);
            r.SetScale(unitScale, unitScale);
            r.SetItalic(c.italic);
            r.SetRotation(std::cos(c.angle), std::sin(c.angle));
            r.SetStrokeWidths(c.stroke, 0);
            screen.vertices.clear();
            r.DrawText(stream, 0, 0);
            r.Flush();
            std::vector<TGlyphVertex> cold = screen.vertices;
            screen.vertices.clear();
            r.DrawText(stream, 0, 0);
            r.End();
            EXPECT_TRUE(cold.size() == screen.vertices.size() &&
                        (cold.empty() || std::memcmp(cold.data(), screen.vertices.data(), cold.size() * sizeof(TGlyphVertex)) == 0))
                << c.name << ": a replay differs from its cold draw";
            return Fnv(1469598103934665603ull, cold.data(), cold.size() * sizeof(TGlyphVertex));
        };
        // Four of the sixteen phases per glyph, each x and y phase once,
        // a different four for the next glyph.
        for (int g = 0; g < font.GetGlyphCount(); ++g)
            for (int k = 0; k < 4; ++k) {
                uint64_t h = draw(font.GetGlyphOutline(g), (g + 5 * k) % 16, scale);
                sums[0] = Fnv(sums[0], &h, sizeof h);
            }
        for (const std::vector<uint8_t>& s : odd)
            for (int phase = 0; phase < 16; ++phase) {
                uint64_t h = draw(s.data(), phase, c.pixelsPerEm * 0.5f);
                sums[1] = Fnv(sums[1], &h, sizeof h);
            }
        EXPECT_EQ(sums[0], c.glyphs) << c.name << std::hex << ": glyphs 0x" << sums[0];
        EXPECT_EQ(sums[1], c.odd) << c.name << std::hex << ": other streams 0x" << sums[1];
    }
}
