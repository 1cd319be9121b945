// Vector fonts: metrics and glyph scales of a synthetic font, lookup rules,
// the checks that turn damaged files into empty fonts, the font table with
// its fallbacks, and the built-in font.
#include <gtest/gtest.h>

#include <cstring>

#include "core/file/path.h"
#include "core/window/vecfont.h"
#include "core/window/vecfontwriter.h"
#include "support/logcapture.h"
#include "support/synthfont.h"

using namespace TR50;
using namespace TR50Test;

TEST(VecFont, SyntheticMetricsAndGlyphScales) {
    TVecFontWriter w = SynthFontWriter();
    w.Add(BoxGlyph(0xC0, 0, -20, 8, 0, 10));   // a tall capital: above ascent + top margin
    w.Add(BoxGlyph(0xE7, 0, -8, 8, 10, 10));   // a deep descender: below descent + bottom margin
    TVecFont font(w.Write());
    ASSERT_FALSE(font.IsEmpty());
    EXPECT_FLOAT_EQ(font.GetAscent(), 12.0f);
    EXPECT_FLOAT_EQ(font.GetDescent(), 4.0f);
    EXPECT_FLOAT_EQ(font.GetMargin(TVecFont::kTop), 3.0f);
    EXPECT_FLOAT_EQ(font.GetMargin(TVecFont::kBottom), 1.0f);
    int a = font.FindGlyph('a');
    ASSERT_GE(a, 0);
    EXPECT_FLOAT_EQ(font.GetAdvance(a), 10.0f);
    EXPECT_FLOAT_EQ(font.GetXMin(a), 0.0f);
    EXPECT_FLOAT_EQ(font.GetXMax(a), 8.0f);
    EXPECT_FLOAT_EQ(font.GetGlyphScale(a), 1.0f);
    // -yMin / (ascent + top margin) = 20 / 15; yMax / (descent + bottom) = 10 / 5.
    EXPECT_FLOAT_EQ(font.GetGlyphScale(font.FindGlyph(0xC0)), 15.0f / 20.0f);
    EXPECT_FLOAT_EQ(font.GetGlyphScale(font.FindGlyph(0xE7)), 0.5f);
    // Out of range: null outline, zero metrics, scale 1.
    for (int bad : {-1, font.GetGlyphCount()}) {
        EXPECT_EQ(font.GetGlyphOutline(bad), nullptr);
        EXPECT_EQ(font.GetAdvance(bad), 0.0f);
        EXPECT_EQ(font.GetXMax(bad), 0.0f);
        EXPECT_EQ(font.GetGlyphScale(bad), 1.0f);
    }
    EXPECT_EQ(font.FindGlyph(0x4E00), -1);
}

TEST(VecFont, WithoutWTheTallestAsciiGlyphGivesTheAscent) {
    TVecFontWriter w = SynthFontWriter(false);
    w.Add(BoxGlyph('W' + 1000, 0, -30, 8, 0, 10));  // not ASCII: ignored
    w.Add(BoxGlyph(0x7F, 0, -14, 8, 0, 10));
    TVecFont font(w.Write());
    EXPECT_FLOAT_EQ(font.GetAscent(), 14.0f);
}

TEST(VecFont, UnsortedRecordsFindOnlySomeGlyphs) {
    TVecFontWriter w;
    w.KeepOrder(true);
    for (uint32_t c : {'c', 'a', 'b'}) w.Add(BoxGlyph(c, 0, -12, 8, 0, 10));
    TVecFont font(w.Write());
    EXPECT_GE(font.FindGlyph('a'), 0);
    EXPECT_GE(font.FindGlyph('b'), 0);
    EXPECT_EQ(font.FindGlyph('c'), -1);
}

TEST(VecFont, RecordsMayShareOneOutline) {
    TVecFontWriter w = SynthFontWriter();
    TVecFont font(w.Write());
    // Every box glyph of the same size is one stream.
    EXPECT_EQ(font.GetGlyphOutline(font.FindGlyph('a')), font.GetGlyphOutline(font.FindGlyph('Z')));
    EXPECT_NE(font.GetGlyphOutline(font.FindGlyph('a')), font.GetGlyphOutline(font.FindGlyph('g')));
}

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(VecFont, DamagedFilesBecomeEmptyFontsWithALogLine) {
    const std::vector<uint8_t> good = SynthFontBytes();
    const size_t records = 12 + 18 * 96;   // header and records of the synthetic font
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* log;
    };
    std::vector<Case> cases;
    cases.push_back({"wrong magic", good, "MVC4"});
    cases.back().bytes[3] = '3';
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "damaged"});
    cases.push_back({"records cut", std::vector<uint8_t>(good.begin(), good.begin() + 100), "damaged"});
    cases.push_back({"count too large", good, "damaged"});
    cases.back().bytes[4] = 0xFF;
    cases.back().bytes[5] = 0xFF;
    cases.push_back({"offset past end", good, "damaged"});
    Put32(cases.back().bytes, 12 + 14, uint32_t(good.size()));
    cases.push_back({"offset huge", good, "damaged"});
    Put32(cases.back().bytes, 12 + 18 * 5 + 14, 0xFFFFFFF0u);
    // The last stream loses its end: its final line's operands run out.
    cases.push_back({"stream cut", std::vector<uint8_t>(good.begin(), good.end() - 3), "damaged"});
    cases.push_back({"no line height", [] {
                         TVecFontWriter w;
                         w.Add(EmptyGlyph('a', 10));
                         return w.Write();
                     }(),
                     "no line height"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TVecFont font(c.bytes, "test.mvec");
        EXPECT_TRUE(font.IsEmpty());
        EXPECT_EQ(font.FindGlyph('a'), -1);
        EXPECT_EQ(font.GetAscent() + font.GetDescent(), 0.0f);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    }
    ASSERT_GT(good.size(), records);
    // An unknown opcode ends a stream like 0x08: such a font is sound.
    TVecFontWriter w;
    TVecFontWriter::Glyph g = BoxGlyph('W', 0, -12, 8, 0, 10);
    g.stream = {0x02, 0x01, 0x04, 0, 0, 0, 0, 0x99};
    w.Add(g);
    EXPECT_FALSE(TVecFont(w.Write()).IsEmpty());
    // No data at all: empty without complaint.
    EXPECT_TRUE(TVecFont(std::vector<uint8_t>()).IsEmpty());
}

TEST(VecFont, StreamEndCheck) {
    const uint8_t line[] = {0x05, 1, 0, 2, 0, 0x08};
    EXPECT_TRUE(VecStreamEndsInside(line, sizeof line, 0));
    EXPECT_FALSE(VecStreamEndsInside(line, 5, 0));
    const uint8_t curve[] = {0x06, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(VecStreamEndsInside(curve, sizeof curve, 0));
    const uint8_t unknown[] = {0x01, 0x00};
    EXPECT_TRUE(VecStreamEndsInside(unknown, sizeof unknown, 0));
}

TEST(FontTable, LoadsByNameFallsBackAndKeepsEntries) {
    TFontTable table;
    std::vector<uint8_t> bytes = SynthFontBytes();
    RegisterMemoryFile("fonts/tablesynth.mvec", bytes.data(), bytes.size());
    TVecFont* synth = table.GetFont("fonts/tablesynth.mvec");
    ASSERT_NE(synth, nullptr);
    EXPECT_FLOAT_EQ(synth->GetAscent(), 12.0f);
    EXPECT_EQ(table.GetFont("fonts/tablesynth.mvec"), synth);   // kept, not read again
    RegisterMemoryFile("fonts/tablesynth.mvec", nullptr, 0);
    EXPECT_EQ(table.GetFont("fonts/tablesynth.mvec"), synth);

    TVecFont* builtin = table.GetFont("__DEFAULT");
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->GetGlyphCount(), 468);
    // A missing file: "fonts/default.mvec", else the built-in data; stored
    // under the requested name.
    TVecFont* missing = table.GetFont("fonts/nosuchfont.mvec");
    ASSERT_NE(missing, nullptr);
    EXPECT_NE(missing, builtin);
    EXPECT_EQ(missing->GetGlyphCount(), 468);
    EXPECT_EQ(table.GetFont("fonts/nosuchfont.mvec"), missing);
}

TEST(FontTable, ADamagedFileIsStoredAsAnEmptyFont) {
    TFontTable table;
    std::vector<uint8_t> bytes = SynthFontBytes();
    bytes.resize(bytes.size() - 3);
    RegisterMemoryFile("fonts/cutsynth.mvec", bytes.data(), bytes.size());
    LogCapture log;
    TVecFont* font = table.GetFont("fonts/cutsynth.mvec");
    RegisterMemoryFile("fonts/cutsynth.mvec", nullptr, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->IsEmpty());
    EXPECT_TRUE(log.Contains("fonts/cutsynth.mvec is damaged"));
}

TEST(BuiltinFont, CoversTheTextRangesWithOneFilledLayerPerGlyph) {
    size_t size = 0;
    const uint8_t* data = GetBuiltinFontImage(&size);
    TVecFont font(std::vector<uint8_t>(data, data + size));
    ASSERT_EQ(font.GetGlyphCount(), 468);
    const std::pair<uint32_t, uint32_t> ranges[] = {{32, 126}, {161, 255}, {710, 710}, {732, 732},
                                                    {8206, 8231}, {8234, 8303}, {8352, 8399}, {8448, 8579}};
    for (auto [a, b] : ranges)
        for (uint32_t c = a; c <= b; ++c) EXPECT_GE(font.FindGlyph(c), 0) << c;
    // The space is the end opcode alone; letters start with fill style 1.
    EXPECT_EQ(*font.GetGlyphOutline(font.FindGlyph(' ')), 0x08);
    const uint8_t* w = font.GetGlyphOutline(font.FindGlyph('W'));
    EXPECT_EQ(w[0], 0x02);
    EXPECT_EQ(w[1], 0x01);
    EXPECT_EQ(w[2], 0x04);
    // y points down: capitals stand above the baseline, "g" hangs below.
    EXPECT_GT(font.GetAscent(), 0.0f);
    EXPECT_LT(font.GetYMin(font.FindGlyph('H')), 0.0f);
    EXPECT_NEAR(font.GetYMax(font.FindGlyph('H')), 0.0f, 0.01f);
    EXPECT_GT(font.GetYMax(font.FindGlyph('g')), 0.0f);
    EXPECT_GT(font.GetAdvance(font.FindGlyph('m')), font.GetAdvance(font.FindGlyph('i')));
}
