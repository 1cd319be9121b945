// The say style: defaults, script tables applied field by field,
// font names found as given, with ".mvec" or under "fonts/" (and refused
// outside the game's folders), the bubble chosen by measuring the text, and
// the outline markup.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <sstream>
#include <string>

#include "core/file/path.h"
#include "game/framework/luaobject.h"
#include "game/world/sayspec.h"
#include "support/logcapture.h"
#include "support/synthfont.h"

using namespace TR50;

namespace {

// Every field as text, so a difference shows by name.
std::string Describe(const tSaySpec& s)
{
    // Equality in these tests means equal text, so a new field in the record has to be written
    // here too, or a difference in it goes unseen. Floats print with the stream's default six
    // significant digits, so smaller differences don't show.
    std::ostringstream o;
    auto rect = [&](const TRect& r) { o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ") "; };
    auto vec = [&](const TVec2& v) { o << "(" << v.x << "," << v.y << ") "; };
    auto colour = [&](const TColor& c) { o << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ") "; };
    o << "box ";
    rect(s.box);
    o << "anchorInBox ";
    vec(s.anchorInBox);
    // The quotes make an empty font name visible in the output.
    o << "anchorFlags " << s.anchorFlags << " textFlags " << s.textFlags << " font '" << s.font.c_str()
      << "' lineHeight " << s.lineHeight << " linePadding " << s.linePadding << " color ";
    colour(s.color);
    o << "fixed " << s.fixed << " bubbleMode " << s.bubbleMode << " ";
    for (const tSayBubble& b : s.bubbles) {
        o << "bubble '" << b.image.c_str() << "' ";
        rect(b.textBox);
        vec(b.tail);
    }
    o << "mouth ";
    vec(s.mouthInActor);
    o << "outline ";
    colour(s.outlineColor);
    o << s.outlineSize << " clamp " << s.clamp << " valign box/text " << s.boxVAlign << "/" << s.textVAlign
      << " halign box/text " << s.boxHAlign << "/" << s.textHAlign << " angle " << s.angle;
    return o.str();
}

// Gives each test its own Lua state with a LuaStack attached to it, and closes the state again
// afterwards.
class SaySpecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L_ = luaL_newstate();
        stack_.Attach(L_, false);
    }
    void TearDown() override
    {
        // Has to come before lua_close: stack_ is a member and is destroyed after TearDown, when
        // the state it was attached to is already gone.
        stack_.Clear();
        lua_close(L_);
        ClearFileIndex();
    }

    // Applies the Lua table expression to the record.
    void Apply(tSaySpec& spec, const char* table)
    {
        // Prefixing "return " turns a bare table expression into a chunk that leaves its value on
        // top of the Lua stack, where the next line needs it. A failed ASSERT returns from this
        // helper but not from the calling test.
        ASSERT_EQ(luaL_dostring(L_, (std::string("return ") + table).c_str()), 0) << lua_tostring(L_, -1);
        qzLuaTable t(L_, "sayspec");
        spec.ApplySayTable(t);
    }

    lua_State* L_ = nullptr;
    LuaStack stack_;
};

TEST_F(SaySpecTest, DefaultsAndTheBubbleSlots)
{
    const tSaySpec s;
    EXPECT_EQ(Describe(s),
              "box (0,0,0,0) anchorInBox (0,0) anchorFlags 0 textFlags 0 font '' lineHeight 0 linePadding 0 "
              "color (0,0,0,0) fixed 0 bubbleMode 0 bubble 'quest/shared/bubble_a_small' (80,47,275,119) "
              "(170,168) bubble 'quest/shared/bubble_a' (35,27,300,115) (170,180) mouth (0,-120) "
              "outline (0,0,0,0) 0 clamp 0 valign box/text 1/1 halign box/text 1/1 angle 0");
}

// Each case edits a copy of the start record to the expected result, so it lists just the
// differences. Comparing full descriptions also catches a field that changed without being named
// in the table.
TEST_F(SaySpecTest, TablesChangeOnlyTheFieldsTheyName)
{
    struct Case {
        const char* table;
        void (*expect)(tSaySpec&);
    };
    // The start box is 200 by 100, and a position alone moves it: x = 10 gives right = 10 + 200 =
    // 210. A nested box wins over top-level x and y. An overflowing right edge wraps: 2147483647 +
    // 10 becomes -2147483639. The specific valign keys win over anchor. In a point or colour
    // table, missing components become 0, so { x = 5 } turns the default mouth (0,-120) into
    // (5,0), while a plain number leaves it alone. There is no third bubble slot, so bubble_2 is
    // ignored.
    const Case cases[] = {
        {"{ x = 10 }", [](tSaySpec& s) { s.box = TRect(10, 0, 210, 100); }},
        {"{ y = -5, w = 20 }", [](tSaySpec& s) { s.box = TRect(0, -5, 20, 95); }},
        {"{ x = 7, y = 8, box = { x = 1, y = 2, w = 3, h = 4 } }", [](tSaySpec& s) { s.box = TRect(1, 2, 4, 6); }},
        {"{ x = 2147483647, w = 10 }", [](tSaySpec& s) { s.box = TRect(2147483647, 0, -2147483639, 100); }},
        {"{ anchor = 2, valign_text = 0 }", [](tSaySpec& s) { s.textVAlign = 0; s.boxVAlign = 2; }},
        {"{ anchor = 0, halign_text = 2, halign_box = 0, valign_box = 2 }",
         [](tSaySpec& s) { s.textVAlign = 0; s.boxVAlign = 2; s.textHAlign = 2; s.boxHAlign = 0; }},
        {"{ bubble = true }", [](tSaySpec& s) { s.bubbleMode = 1; }},
        {"{ bubble = 6 }", [](tSaySpec& s) { s.bubbleMode = 6; }},
        {"{ bubble = '1' }", [](tSaySpec& s) { s.bubbleMode = 0; }},
        {"{ bubble = {} }", [](tSaySpec& s) { s.bubbleMode = 0; }},
        {"{ fixed = true, clamp = 1, flags = 9, lineheight = 20, linepadding = 3 }",
         [](tSaySpec& s) { s.fixed = true; s.clamp = 1; s.textFlags = 9; s.lineHeight = 20; s.linePadding = 3; }},
        {"{ anchor_in_box = { x = 3, y = 4 } }", [](tSaySpec& s) { s.anchorInBox = TVec2(3, 4); s.anchorFlags = 1; }},
        {"{ mouth_in_actor = { x = 5 } }", [](tSaySpec& s) { s.mouthInActor = TVec2(5, 0); }},
        {"{ mouth_in_actor = 3 }", [](tSaySpec& s) { (void)s; }},
        {"{ bubble_1 = { bubble_file = 'b2', bubble_mouth = { x = 1, y = 2 },"
         " bubble_box = { left = 1, top = 2, right = 3, bottom = 4 } } }",
         [](tSaySpec& s) { s.bubbles[1] = {str("b2"), TRect(1, 2, 3, 4), TVec2(1, 2)}; }},
        {"{ bubble_0 = { bubble_file = '' }, bubble_2 = { bubble_file = 'x' } }",
         [](tSaySpec& s) { s.bubbles[0].image = str(); }},
        {"{ outline_color = { r = 1, g = 0.5 }, outline_size = 2, color = { b = 1, a = 1 } }",
         [](tSaySpec& s) { s.outlineColor = TColor(1, 0.5f, 0, 0); s.outlineSize = 2; s.color = TColor(0, 0, 1, 1); }},
        {"{ angle = 1.5 }", [](tSaySpec& s) { s.angle = 1.5f; }},
        {"{ angle = 'steep' }", [](tSaySpec& s) { s.angle = 0.0f; }},
    };
    for (const Case& c : cases) {
        tSaySpec start;
        start.box = TRect(0, 0, 200, 100);
        // Not zero, so the 'steep' case can tell that a value of the wrong type resets the angle
        // to 0 instead of leaving it.
        start.angle = 0.25f;
        tSaySpec expected = start;
        c.expect(expected);
        tSaySpec actual = start;
        Apply(actual, c.table);
        EXPECT_EQ(Describe(actual), Describe(expected)) << c.table;
    }

    // The anchor flag stays once set.
    tSaySpec s;
    Apply(s, "{ anchor_in_box = { x = 1, y = 1 } }");
    // A number in place of the point table changes neither the flag nor the point set by the call
    // before.
    Apply(s, "{ anchor_in_box = 5 }");
    EXPECT_EQ(s.anchorFlags, 1);
    EXPECT_EQ(s.anchorInBox.x, 1.0f);
}

TEST_F(SaySpecTest, ATableArgumentStartsFromTheDefaults)
{
    ASSERT_EQ(luaL_dostring(L_, "return 42, { x = 3, lineheight = 9 }"), 0);
    const tSaySpec fromNumber = LuaToSaySpec(stack_, -2);
    EXPECT_EQ(Describe(fromNumber), Describe(tSaySpec()));
    const tSaySpec fromTable = LuaToSaySpec(stack_, -1);
    tSaySpec expected;
    // With no start record the box is empty, so x = 3 moves both edges to 3 and the width stays 0.
    expected.box = TRect(3, 0, 3, 0);
    expected.lineHeight = 9;
    EXPECT_EQ(Describe(fromTable), Describe(expected));
    // Both values are still there, so the conversions left the Lua stack balanced.
    EXPECT_EQ(lua_gettop(L_), 2);

    // As a bound argument: anything but a table gives the defaults.
    static tSaySpec s_taken;
    stack_.RegisterFunction(+[](tSaySpec spec) { s_taken = spec; }, "SetSaySpec");
    ASSERT_EQ(luaL_dostring(L_, "SetSaySpec({ lineheight = 30 })"), 0) << lua_tostring(L_, -1);
    EXPECT_EQ(s_taken.lineHeight, 30);
    // The record still holds line height 30 from the call before, so matching the defaults proves
    // it was overwritten.
    ASSERT_EQ(luaL_dostring(L_, "SetSaySpec('plain')"), 0) << lua_tostring(L_, -1);
    EXPECT_EQ(Describe(s_taken), Describe(tSaySpec()));
}

TEST_F(SaySpecTest, FontsAreFoundAsGivenOrUnderFonts)
{
    // "here" exists in both places, and the name as given wins over the one under fonts. A name
    // found nowhere keeps its ".mvec" form without a folder, and one with ".mvec" in the middle
    // gets no second suffix.
    static const char kBytes[] = "font";
    RegisterMemoryFile("fonts/arial.mvec", kBytes, sizeof kBytes);
    RegisterMemoryFile("here.mvec", kBytes, sizeof kBytes);
    RegisterMemoryFile("fonts/here.mvec", kBytes, sizeof kBytes);
    RegisterMemoryFile("fonts/secret.mvec", kBytes, sizeof kBytes);
    TR50Test::LogCapture log;
    const struct {
        const char* given;
        const char* font;
    } cases[] = {
        {"arial", "fonts/arial.mvec"},
        {"arial.mvec", "fonts/arial.mvec"},
        {"here", "here.mvec"},
        {"nowhere", "nowhere.mvec"},
        {"nowhere.mvec.bak", "nowhere.mvec.bak"},
        {"../fonts/secret", ""},
        {"fonts/../../secret.mvec", ""},
        {"/etc/secret", ""},
        {"C:secret", ""},
    };
    for (const auto& c : cases) {
        tSaySpec s;
        // A refused name must empty the font, not leave this older value standing.
        s.font = "previous";
        Apply(s, (std::string("{ font = '") + c.given + "' }").c_str());
        EXPECT_STREQ(s.font.c_str(), c.font) << c.given;
    }
    EXPECT_TRUE(log.Contains("is outside the game's folders")) << log.Text();
    // Every name registered above is registered again with no bytes; a name added there needs its
    // line here.
    RegisterMemoryFile("fonts/arial.mvec", nullptr, 0);
    RegisterMemoryFile("here.mvec", nullptr, 0);
    RegisterMemoryFile("fonts/here.mvec", nullptr, 0);
    RegisterMemoryFile("fonts/secret.mvec", nullptr, 0);
}

TEST_F(SaySpecTest, TheFirstBubbleThatHoldsTheTextWins)
{
    // Static, so repeating the test in one process installs the font once.
    static bool installed = false;
    if (!installed) {
        TR50Test::InstallFont("saysynth", TR50Test::SynthFontBytes());
        installed = true;
    }
    tSaySpec s;
    s.font = "saysynth";
    s.lineHeight = 20;  // ten pixels a character, sixteen a line
    // Five characters make 50 by 16, well inside the 195 by 72 of slot 0.
    EXPECT_EQ(s.ChooseBubble("Hello"), 0);
    std::string longText;
    // 300 characters at ten pixels are 3000 pixels. A 265 wide box takes five words a line, so
    // twelve lines of 16 need 192, more than its height of 88. Neither box holds the text and the
    // larger one is the fallback.
    for (int i = 0; i < 60; ++i) longText += "word ";
    EXPECT_EQ(s.ChooseBubble(longText.c_str()), 1);  // 265 x 88 is larger than 195 x 72

    // A slot without an image is skipped; none at all gives 0.
    tSaySpec noSmall = s;
    noSmall.bubbles[0].image = str();
    EXPECT_EQ(noSmall.ChooseBubble("Hello"), 1);
    tSaySpec none = noSmall;
    none.bubbles[1].image = str();
    // 0 is also the answer when slot 0 fits, so the caller can't tell the two apart from the
    // result.
    EXPECT_EQ(none.ChooseBubble("Hello"), 0);
    // Too large for both: the larger box, whichever slot holds it.
    tSaySpec swapped = s;
    std::swap(swapped.bubbles[0], swapped.bubbles[1]);
    EXPECT_EQ(swapped.ChooseBubble(longText.c_str()), 0);
}

// A size of zero or less gives no tag even with a colour set. Channels are scaled by 255 and cut
// down, so 0.5 gives 127, or 7f, and 0.2 gives 51, or 33; alpha is not written. A colour passed in
// replaces the record's own, while the size still comes from the record.
TEST_F(SaySpecTest, OutlineTag)
{
    tSaySpec s;
    s.outlineColor = TColor(1.0f, 0.5f, 0.0f, 1.0f);
    EXPECT_STREQ(s.GetOutlineTag().c_str(), "");
    s.outlineSize = -1;
    EXPECT_STREQ(s.GetOutlineTag().c_str(), "");
    s.outlineSize = 2;
    EXPECT_STREQ(s.GetOutlineTag().c_str(), "<outline color=\"ff7f00\" size='2'\\>");
    const TColor given(0.0f, 1.0f, 0.2f, 1.0f);
    EXPECT_STREQ(s.GetOutlineTag(&given).c_str(), "<outline color=\"00ff33\" size='2'\\>");
}

}  // namespace
