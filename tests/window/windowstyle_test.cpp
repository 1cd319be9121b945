// Style lookups: the description, then the default style and its "parent"
// chain; the conversions and the logged boolean cases.
#include <gtest/gtest.h>

#include "core/script/luawrappers.h"
#include "core/window/windowstyle.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Checks that a style lookup tries the description table first, then the global
// gCurrentDefaultStyle and the tables linked through its parent key, and last the fallback given
// by the caller. Apart from the null case, a test wraps a table from lua.Table in a TWindowStyle
// and compares what the typed getters return. The conversions depend on whether the key was found:
// a found value of the wrong type gives false, zero, a default colour or null, not the fallback.
class WindowStyleTest : public ::testing::Test {
protected:
    LuaState lua;
    LogCapture log;
};

TEST_F(WindowStyleTest, LookupThroughDefaultChain)
{
    // The key size stands at two levels, and the nearer one, 2, must win over the 3 in its parent;
    // deep is reached only at the third level.
    lua.Run("gCurrentDefaultStyle = {size = 2, parent = {sound = 'a', size = 3, parent = {deep = 'z'}}}");
    auto t = lua.Table("{own = 'mine', parent = {hidden = 'no'}}");
    TWindowStyle style(t.get());
    struct Case {
        const char* key;
        const char* want;
    };
    // The key hidden lies in the description's own parent table. Only the default style's parents
    // are followed, so it gives the fallback.
    for (const Case& c : {Case{"own", "mine"}, Case{"sound", "a"}, Case{"size", "2"}, Case{"deep", "z"},
                          Case{"hidden", "fallback"}, Case{"missing", "fallback"}}) {
        EXPECT_STREQ(style.GetString(c.key, "fallback").c_str(), c.want) << c.key;
    }
    EXPECT_EQ(lua_gettop(lua.L), 0) << "the stack is left as found";
}

TEST_F(WindowStyleTest, FalseHidesDefaultTrue)
{
    lua.Run("gCurrentDefaultStyle = {close = true, on = true}");
    auto t = lua.Table("{close = false}");
    TWindowStyle style(t.get());
    // A stored false counts as found, so neither the default style's true nor the fallback true
    // may replace it.
    EXPECT_FALSE(style.GetBool("close", true));
    EXPECT_TRUE(style.GetBool("on", false));
}

TEST_F(WindowStyleTest, BooleanConversions)
{
    auto t = lua.Table("{t = true, f = false, one = 1, zero = 0, s = 'true', tab = {}}");
    TWindowStyle style(t.get());
    struct Case {
        const char* key;
        bool fallback;
        bool want;
    };
    // For keys that exist, the fallback is the opposite of the wanted value, so a lookup that
    // wrongly fell back would fail here.
    for (const Case& c : {Case{"t", false, true}, Case{"f", true, false}, Case{"one", false, true},
                          Case{"zero", true, false}, Case{"missing", true, true}, Case{"missing", false, false}})
        EXPECT_EQ(style.GetBool(c.key, c.fallback), c.want) << c.key;
    // This has to come before the string lookup below, which writes the first PopBool message.
    // Booleans, numbers and missing keys log nothing.
    EXPECT_FALSE(log.Contains("PopBool"));
    EXPECT_FALSE(style.GetBool("s", true));
    EXPECT_TRUE(log.Contains("PopBool used on lua string true")) << log.Text();
    // Type 5 in the expected message is Lua's type number for a table.
    EXPECT_FALSE(style.GetBool("tab", true));
    EXPECT_TRUE(log.Contains("PopBool used on a type that isn't a number, a boolean, or nil. (type: 5)"));
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST_F(WindowStyleTest, NumbersStringsAndIntegers)
{
    auto t = lua.Table("{n = 2.75, neg = -2.75, s = '12.5', word = 'abc', big = 1e20, nbig = -1e20, num = 7}");
    TWindowStyle style(t.get());
    EXPECT_DOUBLE_EQ(style.GetNumber("n", 0), 2.75);
    EXPECT_DOUBLE_EQ(style.GetNumber("s", 0), 12.5);
    EXPECT_DOUBLE_EQ(style.GetNumber("word", 9), 0.0) << "found but not a number";
    EXPECT_DOUBLE_EQ(style.GetNumber("missing", 9), 9.0);
    struct Case {
        const char* key;
        int want;
    };
    // Fractions are cut towards zero, so -2.75 gives -2 and the string '12.5' gives 12. Values
    // beyond the int range stop at its ends.
    for (const Case& c : {Case{"n", 2}, Case{"neg", -2}, Case{"s", 12}, Case{"big", INT32_MAX},
                          Case{"nbig", INT32_MIN}, Case{"missing", -7}})
        EXPECT_EQ(style.GetInt(c.key, -7), c.want) << c.key;
    EXPECT_STREQ(style.GetString("num", "x").c_str(), "7");
}

TEST_F(WindowStyleTest, ColoursHaveTheirOwnDefaults)
{
    auto t = lua.Table("{three = {0.5, 0.25, 1}, word = 'red', two = {[1] = 1, [3] = 1}}");
    TWindowStyle style(t.get());
    const TColor fallback(0.9f, 0.9f, 0.9f, 0.9f);
    EXPECT_EQ(style.GetColor("three", fallback), TColor(0.5f, 0.25f, 1.0f, 0.0f)) << "missing alpha gives 0";
    // The table has a hole at index 2, so green becomes 0 instead of the fallback's 0.9.
    EXPECT_EQ(style.GetColor("two", fallback), TColor(1.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(style.GetColor("word", fallback), TColor()) << "found but not a table";
    EXPECT_EQ(style.GetColor("missing", fallback), fallback);
}

TEST_F(WindowStyleTest, TablesAndFunctions)
{
    auto t = lua.Table("{graphics = {'a', 'b'}, command = function() end, word = 'x'}");
    TWindowStyle style(t.get());
    // The returned wrapper belongs to the caller, so the tests hold it in a unique_ptr.
    std::unique_ptr<TLuaTable> graphics(style.GetTable("graphics"));
    ASSERT_NE(graphics, nullptr);
    EXPECT_STREQ(graphics->GetStringAt(2, "").c_str(), "b");
    std::unique_ptr<TLuaFunction> command(style.GetFunction("command"));
    EXPECT_NE(command, nullptr);
    EXPECT_EQ(style.GetTable("word"), nullptr);
    EXPECT_EQ(style.GetFunction("graphics"), nullptr);
    EXPECT_EQ(style.GetTable("missing"), nullptr);
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST_F(WindowStyleTest, NonTableDescriptionReadsGlobals)
{
    lua.Run("label = 'from global'");
    // The description is a Lua string here, so the key is looked up among the globals.
    auto t = lua.Table("'not a table'");
    TWindowStyle style(t.get());
    EXPECT_STREQ(style.GetString("label", "").c_str(), "from global");
}

TEST_F(WindowStyleTest, LoopingParentChainEnds)
{
    // The style is its own parent, so the walk never meets a missing parent. It must stop at a
    // limit, log that and still return the fallback with the stack balanced.
    lua.Run("local s = {}; s.parent = s; gCurrentDefaultStyle = s");
    auto t = lua.Table("{}");
    TWindowStyle style(t.get());
    EXPECT_EQ(style.GetInt("x", 4), 4);
    EXPECT_TRUE(log.Contains("default style chain longer than"));
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST_F(WindowStyleTest, NullDescriptionReadsDefaults)
{
    TWindowStyle style(nullptr);
    EXPECT_EQ(style.GetInt("x", 3), 3);
    EXPECT_STREQ(style.GetString("name", "n").c_str(), "n");
}

}  // namespace
