// Markup text layout and drawing with synthetic fonts whose metrics make the
// numbers exact: at point size 20 one font unit is one pixel, every glyph
// advances 10 pixels (40 quarter pixels) and a line's first glyph adds a
// bearing of 4 quarter pixels, so a box of 50 pixels holds 4 glyphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/window/glyphraster.h"
#include "core/window/markuptext.h"
#include "core/window/vecfont.h"
#include "support/logcapture.h"
#include "support/synthfont.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// The layout font "synth" and a fallback standing in for
// "fonts/default.mvec" with one extra glyph (U+00E9, advance 20).
void InstallFonts() {
    static bool done = false;
    if (done) return;
    done = true;
    InstallFont("synth", SynthFontBytes());
    TVecFontWriter fallback = SynthFontWriter();
    fallback.Add(BoxGlyph(0xE9, 0, -12, 16, 0, 20));
    InstallFont("fonts/default.mvec", fallback.Write());
}

std::unique_ptr<TTextGraphic> Make(const std::string& text, int width, int flags = 0, int height = 100) {
    InstallFonts();
    return TTextGraphic::Create(str(text.c_str()), width, height, flags, "synth", 20, TColor(1, 1, 1, 1));
}

// The characters each line draws, lines joined by "|".
std::string DrawnText(const TTextGraphic& g) {
    std::vector<codepoint> chars;
    std::string all = g.GetText().c_str();
    std::string out;
    // Walk the source as UTF-8 code points.
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < all.size();) {
        codepoint c = Utf8Decode(all.c_str() + i);
        unsigned char lead = (unsigned char)all[i];
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        cps.push_back(uint32_t(c));
    }
    for (int li = 0; li < g.GetLineCount(); ++li) {
        if (li) out += "|";
        for (const TTextRun& run : g.GetLines()[size_t(li)]->runs) {
            for (int i = run.firstChar; i <= run.lastChar; ++i) {
                uint32_t c = cps[size_t(i)];
                if (c == '\\' && i + 1 <= run.lastChar) c = cps[size_t(++i)];
                if (!run.font || run.font->FindGlyph(c) < 0) continue;
                if (c == 0xAD) out += "-";
                else out += char(c);
            }
        }
    }
    return out;
}

std::vector<int> Heights(const TTextGraphic& g) {
    std::vector<int> h;
    for (const auto& line : g.GetLines()) h.push_back(line->height);
    return h;
}

}  // namespace

TEST(MarkupLayout, BreakRules) {
    struct Case {
        const char* name;
        const char* text;
        int width;
        int flags;
        const char* lines;
        std::vector<int> heights;
    };
    const Case cases[] = {
        {"br", "ab<br>cd", 200, 0, "ab|cd", {20, 20}},
        {"br with pad", "ab<br pad=\"5\">cd", 200, 0, "ab|cd", {25, 20}},
        {"newline", "ab\ncd", 200, 0, "ab|cd", {20, 20}},
        {"closing paragraph", "ab</p>cd", 200, 0, "ab|cd", {20, 20}},
        {"word wider than the box", "abcdefg", 50, 0, "abcd|efg", {20, 20}},
        {"break at spaces", "ab cd ef", 50, 0, "ab|cd|ef", {20, 20, 20}},
        {"no wrap", "abcdefg hij", 50, kNoWrap, "abcdefg hij", {20}},
        {"no wrap keeps newlines", "ab\ncd", 10, kNoWrap, "ab|cd", {20, 20}},
        {"glyph wider than the box", "ab", 5, 0, "a|b", {20, 20}},
        {"soft hyphen used", "abc\xC2\xAD""def", 50, 0, "abc-|def", {20, 20}},
        {"soft hyphen unused", "ab\xC2\xAD""c", 200, 0, "abc", {20}},
        {"escaped tag", "a\\<b>c", 200, 0, "a<b>c", {20}},
        {"trailing backslash", "ab\\", 200, 0, "ab\\", {20}},
        {"unclosed tag is text", "a<b", 200, 0, "a<b", {20}},
        {"unquoted size ignored", "<font size=40>ab", 200, 0, "ab", {20}},
        {"quoted size", "<font size=\"30\">ab</font>c", 200, 0, "abc", {30}},
        {"alignment tags end lines", "ab<center>cd</center>ef", 200, 0, "ab|cd|ef", {20, 20, 20}},
        {"empty text", "", 200, 0, "", {}},
        {"only a tag", "<b>", 200, 0, "", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = Make(c.text, c.width, c.flags);
        EXPECT_EQ(DrawnText(*g), c.lines);
        EXPECT_EQ(Heights(*g), c.heights);
    }
}

TEST(MarkupLayout, WidthsAnchorsAndAlignment) {
    // "ab": bearing 4 + 2 × 40 = 84 quarter pixels.
    auto g = Make("ab<center>cd</center>ef", 200);
    ASSERT_EQ(g->GetLineCount(), 3);
    const auto& lines = g->GetLines();
    EXPECT_EQ(lines[0]->anchor, 0);   // the tag's own line keeps the alignment before it
    EXPECT_FLOAT_EQ(lines[0]->offset, 1.5f);
    EXPECT_EQ(lines[1]->anchor, 100);
    EXPECT_FLOAT_EQ(lines[1]->offset, -(84 / 4) * 0.5f + 1.5f);
    EXPECT_EQ(lines[2]->anchor, 0);
    EXPECT_EQ(lines[0]->runs.front().endX, 84 / 4);
    EXPECT_EQ(lines[0]->baseline, 60);   // (12 + 3) × 4
    EXPECT_EQ(g->GetBoundsLeft(), 0);
    EXPECT_EQ(g->GetBoundsRight(), 100 + 84);

    auto right = Make("abc", 200, kHAlignRight | kVAlignBottom, 100);
    EXPECT_EQ(right->GetLines()[0]->anchor, 199);
    EXPECT_FLOAT_EQ(right->GetLines()[0]->offset, -(124 / 4) + 1.5f);
    EXPECT_EQ(right->GetVerticalAnchor(), 100);
    EXPECT_FLOAT_EQ(right->GetVerticalOffset(), -20.0f);
    auto middle = Make("a<br>b", 200, kVAlignCenter, 100);
    EXPECT_EQ(middle->GetVerticalAnchor(), 50);
    EXPECT_FLOAT_EQ(middle->GetVerticalOffset(), -20.0f);
    EXPECT_EQ(Make("", 200)->GetBoundsLeft(), 0);
}

TEST(MarkupLayout, FortyNestedFontTagsKeepWithinTheStack) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "<font size=\"" + std::to_string(i) + "\">";
    text += "a";
    for (int i = 1; i <= 40; ++i) text += "</font>";
    text += "b";
    auto g = Make(text, 400);
    ASSERT_EQ(g->GetLineCount(), 1);
    const auto& runs = g->GetLines()[0]->runs;
    int aSize = -1, bSize = -1;
    for (const TTextRun& r : runs) {
        if (r.lastChar >= r.firstChar && text[size_t(r.firstChar)] == 'a') aSize = r.pointSize;
        if (r.lastChar >= r.firstChar && text[size_t(r.firstChar)] == 'b') bSize = r.pointSize;
    }
    EXPECT_EQ(aSize, 31);   // reads take entry 31, the last stored
    EXPECT_EQ(bSize, 20);   // every pop counted: back at the base entry
    EXPECT_EQ(g->GetLines()[0]->height, 31);
}

TEST(MarkupLayout, TagAttributesAndColours) {
    auto colourOf = [](const char* text) { return Make(text, 200)->GetLines()[0]->runs.back().color; };
    EXPECT_EQ(colourOf("<font color=\"11223344\">a"), TColor(0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 0x44 / 255.f));
    EXPECT_EQ(colourOf("<font color=\"#11223344\">a"), TColor(0x22 / 255.f, 0x33 / 255.f, 0x44 / 255.f, 1.0f));
    EXPECT_EQ(colourOf("<font color='#ff0000'>a"), TColor(1, 0, 0, 1));

    auto style = Make("<BOLD><I><u>a", 200)->GetLines()[0]->runs.back();
    EXPECT_TRUE(style.bold);   // a prefix match, lower-cased
    EXPECT_TRUE(style.italic);
    EXPECT_TRUE(style.underline);
    // The name "size" is found first inside the face's value; the value is
    // read from the quotes that follow it there.
    EXPECT_EQ(Make("<font face=\"size\" size=\"30\">a", 200)->GetLines()[0]->runs.back().pointSize, 0);

    auto link = Make("<a id=\"go\" color=\"00ff00\">ab</a>c", 200)->GetLines()[0]->runs;
    ASSERT_GE(link.size(), 2u);
    EXPECT_EQ(std::string(link[1].linkId.c_str()), "go");
    EXPECT_EQ(link[1].hoverColor, TColor(0, 1, 0, 1));
    EXPECT_TRUE(link.back().linkId.IsEmpty());
    EXPECT_EQ(link.back().hoverColor, TColor(1, 1, 1, 1));

    auto outline = Make("<outline color=\"0000ff\" track=\"wide\" size=\"3\">a", 200)->GetLines()[0];
    EXPECT_EQ(outline->runs.back().outlineMode, 1);
    EXPECT_FLOAT_EQ(outline->runs.back().outlineSize, 3.0f);
    EXPECT_EQ(outline->runs.back().outlineColor, TColor(0, 0, 1, 1));
    EXPECT_EQ(outline->height, 20 + 6);   // twice the widest outline

    auto tab = Make("a<tab pos=\"50\">b", 400)->GetLines()[0]->runs;
    EXPECT_EQ(tab.front().tabPosition, 200);
    EXPECT_EQ(tab.back().startX, 50);

    auto cursor = Make("ab<cursor>", 200)->GetLines()[0]->runs;
    EXPECT_TRUE(cursor.front().cursorAfter);
}

TEST(MarkupLayout, FallbackFontRunsAndMissingCharacters) {
    auto g = Make("a\xC3\xA9" "b\xE4\xB8\x80" "c", 400);   // a, e-acute, b, U+4E00, c
    ASSERT_EQ(g->GetLineCount(), 1);
    const auto& runs = g->GetLines()[0]->runs;
    ASSERT_EQ(runs.size(), 3u);
    TVecFont* synth = TTextGraphic::GetFont("synth");
    EXPECT_EQ(runs[0].font, synth);
    EXPECT_EQ(runs[1].font, TTextGraphic::GetFont("fonts/default.mvec"));
    EXPECT_EQ(runs[1].primaryFont, synth);
    EXPECT_EQ(runs[2].font, synth);
    // 4 + 40 + 80 (advance 20) + 40 + 40: the CJK character takes no space.
    EXPECT_EQ(runs[2].endX, (4 + 40 + 80 + 40 + 40) / 4);

    EXPECT_TRUE(TTextGraphic::HasGlyph("synth", 'a', false));
    EXPECT_FALSE(TTextGraphic::HasGlyph("synth", 0xE9, false));
    EXPECT_TRUE(TTextGraphic::HasGlyph("synth", 0xE9, true));
    EXPECT_FALSE(TTextGraphic::HasGlyph("synth", 0x4E00, true));
}

TEST(MarkupLayout, LinksHoverScrollAndBounds) {
    auto g = Make("<a id=\"one\">ab</a> cd<br><a id=\"two\">ef</a>", 200, kHAlignCenter);
    g->SetPadding(2);
    ASSERT_EQ(g->GetLineCount(), 2);
    const TTextLine& first = *g->GetLines()[0];
    float x = float(first.anchor) + first.offset;
    EXPECT_EQ(std::string(g->GetLinkAt(TVec2(x + 5, 10)).c_str()), "one");
    EXPECT_EQ(std::string(g->GetLinkAt(TVec2(x + 35, 10)).c_str()), "");
    EXPECT_EQ(std::string(g->GetLinkAt(TVec2(x - 5, 10)).c_str()), "");
    // The second line starts below the first line and the padding.
    const TTextLine& second = *g->GetLines()[1];
    float x2 = float(second.anchor) + second.offset;
    EXPECT_EQ(std::string(g->GetLinkAt(TVec2(x2 + 5, 25)).c_str()), "two");
    EXPECT_EQ(std::string(g->GetLinkAt(TVec2(x2 + 5, 45)).c_str()), "");

    TVec2 over(x + 5, 10), away(500, 500);
    EXPECT_TRUE(g->UpdateHover(&over));
    EXPECT_FALSE(g->UpdateHover(&over));
    EXPECT_EQ(std::string(g->GetHoveredLink().c_str()), "one");
    EXPECT_TRUE(g->UpdateHover(&away));
    EXPECT_TRUE(g->GetHoveredLink().IsEmpty());
    EXPECT_TRUE(g->UpdateHover(&over));
    EXPECT_TRUE(g->UpdateHover(nullptr));

    // Five lines of 20 and a box of 50: from the end 20, 40, 60 > 50.
    auto tall = Make("a<br>b<br>c<br>d<br>e", 200, 0, 50);
    EXPECT_EQ(tall->GetMaxFirstLine(1.0f), 3);
    EXPECT_EQ(Make("a<br>b", 200, 0, 50)->GetMaxFirstLine(1.0f), 0);

    TRect r;
    auto box = Make("ab", 200, kHAlignCenter | kVAlignCenter, 100);
    box->GetTextBounds(&r, 1.0f);
    // Anchor 100, offset -10.5 + 1.5 = -9; the run spans 0 .. 21 pixels.
    EXPECT_EQ(r.left, 91);
    EXPECT_EQ(r.right, 112);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom, 60);
}

TEST(MarkupLayout, EscapedTextShowsAsTyped) {
    EXPECT_EQ(std::string(EscapeMarkup("a<b>\\c").c_str()), "a\\<b>\\\\c");
    auto g = Make(EscapeMarkup("x<br>y\\").c_str(), 400);
    EXPECT_EQ(DrawnText(*g), "x<br>y\\");
}

// Whether a plain text shows anything: a character whose glyph, in the font
// or in the default font where the font has none, has an outline box.
TEST(MarkupLayout, ATextShowsOnlyWithACharacterThatLeavesAMark) {
    InstallFonts();
    TVecFontWriter marks = SynthFontWriter();
    marks.Add(EmptyGlyph(0x200E, 0));  // a direction mark: drawn as nothing
    InstallFont("marks", marks.Write());
    struct Case {
        const char* font;
        const char* text;
        bool shows;
    };
    const Case cases[] = {
        {"synth", "", false},
        {"synth", "   ", false},
        {"synth", "\xc2\xad\xc2\xad\xc2\xad", false},        // soft hyphens
        {"synth", "\xc2\xad" "a\xc2\xad", true},
        {"synth", "<b></b>", true},                          // plain text: the brackets show
        {"synth", "\xc3\xa9", true},                         // from the default font
        {"synth", "\xe6\xbc\xa2", false},                     // in neither font
        {"marks", "\xe2\x80\x8e \xe2\x80\x8e", false},
        {"marks", "\xe2\x80\x8e" "A", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTextGraphic::ShowsAnyCharacter(c.font, c.text), c.shows) << c.font << " " << c.text;
}

TEST(MarkupLayout, SettersLayOutAgainOnlyOnChange) {
    auto g = Make("abc", 200);
    std::shared_ptr<TTextLine> before = g->GetLines()[0];   // kept alive: its address stays unique
    g->SetText("abc");
    g->SetFont("synth");
    g->SetPointSize(20);
    EXPECT_EQ(g->GetLines()[0], before);
    g->SetRotation(0.00001f, 0, 0);   // within the tolerance of no rotation
    EXPECT_EQ(g->GetLines()[0], before);
    g->SetPointSize(40);
    EXPECT_NE(g->GetLines()[0], before);
    EXPECT_EQ(g->GetLines()[0]->height, 40);
}

// --- Drawing into a memory target ---

namespace {

int RedOf(uint32_t p) { return int(p >> 16 & 0xFF); }

std::shared_ptr<TGlyphBufferTarget> DrawInto(TTextGraphic& g, int maxHeight = -1, float scale = 1.0f) {
    auto t = std::make_shared<TGlyphBufferTarget>(64, 64, 0);
    g.Draw(TVec2(0, 0), maxHeight, scale, 1.0f, t);
    return t;
}

bool RowLit(const TGlyphBufferTarget& t, int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x)
        if (t.At(x, y) != 0) return true;
    return false;
}

}  // namespace

TEST(MarkupDraw, GlyphsCaretAndUnderlineLandWhereLayoutSays) {
    // The box glyph spans y -12..0 below a baseline 15 pixels down, x 1.5 ..
    // 9.5 after the line offset.
    auto g = Make("a<cursor>", 200);
    auto t = DrawInto(*g);
    EXPECT_FALSE(t->IsLocked());
    EXPECT_EQ(RedOf(t->At(5, 10)), 255);
    EXPECT_EQ(RedOf(t->At(2, 3)), 255);
    EXPECT_EQ(t->At(5, 2), 0u);
    EXPECT_EQ(t->At(5, 15), 0u);
    EXPECT_GT(RedOf(t->At(1, 10)), 0);
    EXPECT_LT(RedOf(t->At(1, 10)), 255);
    // The caret: 3 quarter pixels wide at pen 10 pixels, from the ascent
    // (12 above) to the descent (4 below the baseline).
    EXPECT_GT(RedOf(t->At(11, 17)), 0);
    EXPECT_EQ(t->At(11, 2), 0u);
    EXPECT_EQ(t->At(13, 17), 0u);

    auto u = DrawInto(*Make("<u>ab</u>", 200));
    // 8 to 11 quarter pixels below the baseline: row 17, nothing on row 16.
    EXPECT_TRUE(RowLit(*u, 17, 3, 19));
    EXPECT_FALSE(RowLit(*u, 16, 0, 63));
    EXPECT_FALSE(RowLit(*u, 18, 0, 63));
}

TEST(MarkupDraw, VisibleLinesScaleAndScroll) {
    auto g = Make("a<br>b", 200);
    auto all = DrawInto(*g, -1);
    EXPECT_TRUE(RowLit(*all, 10, 0, 20));
    EXPECT_TRUE(RowLit(*all, 30, 0, 20));
    // Line two's bottom (40) is beyond 30: skipped, line one still drawn.
    auto clipped = DrawInto(*g, 30);
    EXPECT_TRUE(RowLit(*clipped, 10, 0, 20));
    EXPECT_FALSE(RowLit(*clipped, 30, 0, 20));
    // Negative scale: nothing.
    auto none = DrawInto(*g, -1, -1.0f);
    for (uint32_t p : none->Pixels()) ASSERT_EQ(p, 0u);
    // Scrolled by one line: "b" moves to the top.
    g->SetFirstVisibleLine(1.0f);
    auto scrolled = DrawInto(*g, -1);
    EXPECT_TRUE(RowLit(*scrolled, 10, 0, 20));
    EXPECT_FALSE(RowLit(*scrolled, 30, 0, 20));
    // Twice the scale: twice the glyph.
    g->SetFirstVisibleLine(0.0f);
    auto big = DrawInto(*g, -1, 2.0f);
    EXPECT_TRUE(RowLit(*big, 25, 5, 15));
    EXPECT_TRUE(RowLit(*big, 7, 5, 15));
    EXPECT_FALSE(RowLit(*big, 4, 0, 63));
}

TEST(MarkupDraw, OutlinePassDrawsOnlyTheRim) {
    auto g = Make("<outline color=\"ff0000\" size=\"1\">a", 200);
    auto t = DrawInto(*g);
    // Interior in the fill colour (white), the rim just outside in red.
    EXPECT_EQ(t->At(5, 10) & 0xFFFFFF, 0xFFFFFFu);
    uint32_t rim = t->At(5, 2);
    EXPECT_GT(RedOf(rim), 0);
    EXPECT_EQ(rim & 0xFFFF, 0u);
}

TEST(MarkupLayout, ItalicMovesThePenByAThirdOfDescentAndAscent) {
    auto g = Make("a<i>b</i>c", 400);
    const auto& runs = g->GetLines()[0]->runs;
    ASSERT_EQ(runs.size(), 3u);
    // Entering italic: + 4 / 3 × 4; leaving it: + 12 / 3 × 4 quarter pixels,
    // after the run's start x is taken.
    float pen = 4 + 40 + 16.0f / 3.0f + 40;
    EXPECT_EQ(runs[2].startX, int(std::lround(pen)) / 4);
    EXPECT_EQ(runs[2].endX, int(std::lround(pen + 16 + 40)) / 4);
}

TEST(MarkupDraw, HoveredLinksTakeTheirHoverColour) {
    auto g = Make("<a id=\"x\" color=\"ff0000\">a</a>", 200);
    auto plain = DrawInto(*g);
    EXPECT_EQ(plain->At(5, 10) & 0xFFFFFF, 0xFFFFFFu);
    TVec2 over(5, 10);
    ASSERT_TRUE(g->UpdateHover(&over));
    auto hovered = DrawInto(*g);
    EXPECT_EQ(hovered->At(5, 10) & 0xFFFFFF, 0xFF0000u);
}

TEST(MarkupDraw, BoldStrokesTheGlyphEdges) {
    // Bold at point size 20 strokes with 0.25 pixels: the half-covered left
    // column of the box gains coverage.
    auto thin = DrawInto(*Make("a", 200));
    auto bold = DrawInto(*Make("<b>a</b>", 200));
    EXPECT_GT(RedOf(bold->At(1, 10)), RedOf(thin->At(1, 10)));
    EXPECT_EQ(RedOf(bold->At(5, 10)), 255);
}

namespace {

class FixedTextScreen : public TTextScreen {
public:
    FixedTextScreen(TVec2 offset, float scale) : m_offset(offset), m_scale(scale) {}
    TVec2 GetDrawOffset() override { return m_offset; }
    float GetViewportScale() override { return m_scale; }

private:
    TVec2 m_offset;
    float m_scale;
};

class LineRecorder : public TGlyphScreen {
public:
    void ClearDefaultTexture() override { ++clears; }
    void DrawLineList(const TGlyphVertex* v, int count) override { vertices.insert(vertices.end(), v, v + count); }
    void Invalidate() override {}
    int clears = 0;
    std::vector<TGlyphVertex> vertices;
    float MinX() const { float m = 1e9f; for (auto& v : vertices) m = std::min(m, v.x); return m; }
    float MinY() const { float m = 1e9f; for (auto& v : vertices) m = std::min(m, v.y); return m; }
    float MaxY() const { float m = -1e9f; for (auto& v : vertices) m = std::max(m, v.y); return m; }
};

// Draws on the screen path with a given placement; restores the defaults.
LineRecorder DrawOnScreen(TTextGraphic& g, TVec2 offset, float viewportScale) {
    LineRecorder lines;
    FixedTextScreen placement(offset, viewportScale);
    TCvMiniVecDraw::Get().SetScreen(&lines);
    SetTextScreen(&placement);
    g.Draw(TVec2(0, 0), -1, 1.0f, 1.0f, nullptr);
    TCvMiniVecDraw::Get().SetScreen(nullptr);
    SetTextScreen(nullptr);
    return lines;
}

}  // namespace

TEST(MarkupDraw, ScreenDrawingFollowsTheViewportOffsetAndHostedScale) {
    auto g = Make("a", 200);
    LineRecorder plain = DrawOnScreen(*g, TVec2(0, 0), 1.0f);
    LineRecorder moved = DrawOnScreen(*g, TVec2(100, 50), 1.0f);
    ASSERT_FALSE(plain.vertices.empty());
    EXPECT_GE(plain.clears, 1);
    EXPECT_FLOAT_EQ(moved.MinX() - plain.MinX(), 100.0f);
    EXPECT_FLOAT_EQ(moved.MinY() - plain.MinY(), 50.0f);
    // Hosted at twice the size: the glyph's rows double (12 -> 24 rows).
    LineRecorder hosted = DrawOnScreen(*g, TVec2(0, 0), 2.0f);
    EXPECT_FLOAT_EQ(plain.MaxY() - plain.MinY(), 11.0f);
    EXPECT_FLOAT_EQ(hosted.MaxY() - hosted.MinY(), 23.0f);
}

TEST(MarkupDraw, RotationTurnsTheTextAboutItsOrigin) {
    auto g = Make("ab", 200);
    g->SetRotation(90.0f, 0, 0);
    auto t = std::make_shared<TGlyphBufferTarget>(64, 64, 0);
    g->Draw(TVec2(32, 8), -1, 1.0f, 1.0f, t);
    // Turned a quarter to the right about (32, 8): the text runs downwards
    // and the glyphs stand to the left of the position.
    EXPECT_EQ(RedOf(t->At(24, 12)), 255);   // "a"
    EXPECT_EQ(RedOf(t->At(24, 22)), 255);   // "b", ten pixels further down
    EXPECT_FALSE(RowLit(*t, 4, 0, 63));
    for (int y = 0; y < 64; ++y) EXPECT_EQ(t->At(40, y), 0u);
}
