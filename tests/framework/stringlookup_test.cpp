// The game's string lookups: newline expansion, the fallback lookup and the
// three "grab" natives, called as methods of a test class and as plain
// functions, over a string table served by a test platform object.
#include <gtest/gtest.h>

#include <string>

#include "core/base/apphost.h"
#include "core/data/stringtable.h"
#include "framework/script_fixture.h"
#include "game/framework/luabinding.h"
#include "game/framework/luastack.h"
#include "game/framework/stringlookup.h"
#include "support/tableplatform.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Stands in for the scene, which binds the natives as its methods.
class TestScene {
public:
    // The natives are free functions; these forwarders give them the member function form that
    // DefMethod is handed. They use nothing of the object.
    int grabstring(LuaStack& s) { return GrabString(s); }
    int grabspeechline(LuaStack& s) { return GrabSpeechLine(s); }
    int grabformattedstring(LuaStack& s) { return GrabFormattedString(s); }
};

// Makes each native callable from Lua in two ways, as scene:name(...) and as name(...), with the
// labels coming from the platform member's table.
class StringLookupTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        // The host pointer is global while the platform lives only as long as this fixture, so the
        // old host is kept here and put back in TearDown.
        previous = TPlatformHost::Get();
        TPlatformHost::Set(&platform);
        TStringTable& t = platform.table;
        t.SetQuiet(true);
        // The doubled backslash stores a real backslash followed by n, not a line feed, so the
        // expansion is left to the lookups under test.
        t.SetString("TWO_LINES", "First line\\nsecond line\\n");
        t.SetString("PLAIN", "Hello");
        t.SetString("HASHED", "#note");
        t.SetString("EMPTY", "");
        // The placeholders are out of order, and two of them touch, so arguments must be placed by
        // number: with a to e this gives "a and b of e", a line feed, then "cd".
        t.SetString("FORMAT", "%1% and %2% of %5%\\n%3%%4%");
        t.SetString("OTHER", "other text");

        LuaStack s(L());
        s.NewTable();
        s.DefMethod(&TestScene::grabstring, "grabstring");
        s.DefMethod(&TestScene::grabspeechline, "grabspeechline");
        s.DefMethod(&TestScene::grabformattedstring, "grabformattedstring");
        // The method table has to be a global before MakeObjectTable is given its name.
        s.RawSetGlobal("SceneMethods");
        MakeObjectTable("scene", "SceneMethods", &scene);
        s.RegisterFunction(&GrabString, "grabstring");
        s.RegisterFunction(&GrabSpeechLine, "grabspeechline");
        s.RegisterFunction(&GrabFormattedString, "grabformattedstring");
    }
    void TearDown() override
    {
        TPlatformHost::Set(previous);
        ScriptFixture::TearDown();
    }
    // The call's results as text: each result's type and value, joined by
    // "|"; "none" without results.
    std::string Results(const std::string& call)
    {
        // select('#', ...) counts nil results too, which the length operator could miss. Each
        // result carries its type, so one empty string reads "string:" and differs from "none".
        Run("local function pack(...) return {n = select('#', ...), ...} end\n"
            "local r = pack(" + call + ")\n"
            "local out = {}\n"
            "for i = 1, r.n do out[#out + 1] = type(r[i]) .. ':' .. tostring(r[i]) end\n"
            "gResults = r.n == 0 and 'none' or table.concat(out, '|')");
        return Global("gResults");
    }

    TablePlatform platform;
    TPlatformHost* previous = nullptr;
    TestScene scene;
};

TEST(ExpandNewlinesTest, EveryBackslashNBecomesALineFeed)
{
    // Only a backslash followed by a lower-case n is replaced; other pairs such as \t or \N, and
    // bytes above 0x7F, pass through unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a\\nb", "a\nb"},
        {"\\n\\n", "\n\n"},
        {"\\\\n", "\\\n"},  // the second backslash and n make the pair
        {"a\\", "a\\"},     // a last lone backslash stays
        {"\\t\\N", "\\t\\N"},
        {"caf\xc3\xa9\\n!", "caf\xc3\xa9\n!"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ExpandNewlines(c.in).c_str(), c.out) << c.in;
}

TEST_F(StringLookupTest, LookupsExpandAndFallBack)
{
    EXPECT_STREQ(GetLocalizedText("TWO_LINES").c_str(), "First line\nsecond line\n");
    EXPECT_STREQ(GetExpandedText(&platform.table, "PLAIN").c_str(), "Hello");
    // A null table is allowed and gives the empty string.
    EXPECT_STREQ(GetExpandedText(nullptr, "PLAIN").c_str(), "");
    // The fallback stands in for a label whose text is empty, not for an unknown label.
    EXPECT_STREQ(LookupStringOrDefault("EMPTY", "fallback").c_str(), "fallback");
    EXPECT_STREQ(LookupStringOrDefault("EMPTY", "").c_str(), "");
    EXPECT_STREQ(LookupStringOrDefault("PLAIN", "fallback").c_str(), "Hello");
    EXPECT_STREQ(LookupStringOrDefault("MISSING", "fallback").c_str(), "#####") << "a missing label is not empty";
}

TEST_F(StringLookupTest, GrabFunctionsAnswerAsMethodsAndAsPlainFunctions)
{
    // grabstring returns no result for an empty text or one starting with '#', as both HASHED and
    // the "#####" of a missing label do. grabspeechline returns two strings, the first empty in
    // these rows, and keeps "#note". In grabformattedstring a number is inserted as text, an
    // absent argument or a table leaves its place blank, and a sixth argument makes the call
    // return nothing.
    const struct {
        const char* call;
        const char* results;
    } cases[] = {
        {"grabstring('PLAIN')", "string:Hello"},
        {"grabstring('TWO_LINES')", "string:First line\nsecond line\n"},
        {"grabstring('HASHED')", "none"},
        {"grabstring('MISSING')", "none"},
        {"grabstring('EMPTY')", "none"},
        {"grabspeechline('PLAIN')", "string:|string:Hello"},
        {"grabspeechline('HASHED')", "string:|string:#note"},
        {"grabspeechline('MISSING')", "string:|string:"},
        {"grabformattedstring('FORMAT', {'a', 'b', 'c', 'd', 'e'})", "string:a and b of e\ncd"},
        {"grabformattedstring('FORMAT', {})", "string: and  of \n"},
        {"grabformattedstring('FORMAT', {'x', 7, {}})", "string:x and 7 of \n"},
        {"grabformattedstring('FORMAT', {'1', '2', '3', '4', '5', '6'})", "none"},
        // Arguments are inserted as given, never looked up.
        {"grabformattedstring('FORMAT', {'%OTHER%', 'OTHER'})", "string:%OTHER% and OTHER of \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Results(c.call), c.results) << c.call;
        // The colon puts the scene object in front of the arguments; the natives must find their
        // label and table behind it just the same.
        EXPECT_EQ(Results(std::string("scene:") + c.call), c.results) << "scene:" << c.call;
    }
}

TEST_F(StringLookupTest, ALabelThatIsNoStringDumpsTheStack)
{
    EXPECT_EQ(Results("grabstring({})"), "none");
    EXPECT_TRUE(logCapture.Contains("grabstring"));
    EXPECT_EQ(Results("scene:grabspeechline(nil)"), "none");
    EXPECT_TRUE(logCapture.Contains("grabspeechline"));
}

}  // namespace
