// Lua object wrappers: typed getters and their conversions, value lifetime
// in the registry, str conversions, and the native-call trampoline.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "support/fixedluaarena.h"
#include "support/logcapture.h"

using namespace TR50;

namespace {

// A script with the table t = {...} pushed as a TLuaTable.
class LuaTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The entries without a key take the indices 1 and 2, so 'first' is t[1] and 3 is t[2],
        // wherever they stand among the named fields.
        ASSERT_EQ(m_script.DoLuaString("t = { s = 'abc', n = 12.5, ns = ' 7 ', b = true, f = false, sub = {1, 2}, "
                                       "rgb = {0.5, 0.25}, 'first', 3 }"),
                  0);
        // The caller owns the returned wrapper.
        m_table.reset(m_script.GetGlobalTable("t"));
        ASSERT_NE(m_table, nullptr);
    }

    lua_State* L() { return m_script.GetLuaState(); }

    // True when the value still lives (held in a weak table).
    bool Alive(const char* key)
    {
        // Until a collection runs, a value nobody holds would still show up in the weak table, so
        // the collection has to come before the look.
        lua_gc(L(), LUA_GCCOLLECT, 0);
        lua_gc(L(), LUA_GCCOLLECT, 0);
        lua_getfield(L(), LUA_GLOBALSINDEX, "weak");
        lua_getfield(L(), -1, key);
        bool alive = !lua_isnil(L(), -1);
        // Takes away the table and the value itself, which would otherwise stay referenced from
        // the stack and could never be collected.
        lua_pop(L(), 2);
        return alive;
    }

    // Declared before m_table and so destroyed after it: the wrapper lets go of its value while
    // the state is still open.
    TScript m_script;
    std::unique_ptr<TLuaTable> m_table;
};

}  // namespace

// The default stands in for nil alone. A value that is present but is neither string nor number
// gives an empty string, so a field set to false reads as "" and not as "default".
TEST_F(LuaTableTest, StringGetterConvertsNumbersAndFallsBackOnNilOnly)
{
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"s", "abc"}, {"n", "12.5"}, {"ns", " 7 "}, {"b", ""}, {"f", ""}, {"sub", ""}, {"missing", "default"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(m_table->GetString(c.key, "default").c_str(), c.expected) << c.key;
    EXPECT_STREQ(m_table->GetStringAt(1, "d").c_str(), "first");
    EXPECT_STREQ(m_table->GetStringAt(2, "d").c_str(), "3");
    EXPECT_STREQ(m_table->GetStringAt(9, "d").c_str(), "d");
    // The number field itself was not turned into a string.
    lua_getfield(L(), LUA_GLOBALSINDEX, "t");
    lua_getfield(L(), -1, "n");
    EXPECT_EQ(lua_type(L(), -1), LUA_TNUMBER);
    lua_pop(L(), 2);
}

// Strings are read by Lua's own rules, which allow spaces around the digits, so " 7 " gives 7.
// Text that is no number gives 0, and only a missing field gives the default, here -1 to tell the
// two apart.
TEST_F(LuaTableTest, NumberGetterReadsNumericStringsAndGivesZeroForOtherValues)
{
    struct Case {
        const char* key;
        double expected;
    };
    const Case cases[] = {
        {"n", 12.5}, {"ns", 7}, {"s", 0}, {"b", 0}, {"f", 0}, {"sub", 0}, {"missing", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_table->GetNumber(c.key, -1), c.expected) << c.key;
    EXPECT_EQ(m_table->GetNumberAt(2, -1), 3);
    EXPECT_EQ(m_table->GetNumberAt(1, -1), 0);
    EXPECT_EQ(m_table->GetNumberAt(7, -1), -1);
}

// PushField leaves exactly one value when it returns true and nothing when it returns false, so
// the caller pops only after a true. A stored false counts as present. The typed getters clean up
// after themselves.
TEST_F(LuaTableTest, FalseFieldIsPresentAndGettersKeepTheStack)
{
    int top = lua_gettop(L());
    EXPECT_TRUE(m_table->PushField("f"));
    EXPECT_TRUE(lua_isboolean(L(), -1));
    lua_pop(L(), 1);
    EXPECT_FALSE(m_table->PushField("missing"));
    EXPECT_FALSE(m_table->PushIndex(5));
    EXPECT_EQ(lua_gettop(L()), top);
    m_table->GetString("s", "");
    m_table->GetNumber("n", 0);
    // The wrapper belongs to the caller, so even an unused result has to be deleted.
    delete m_table->GetTable("sub");
    m_table->GetColor("rgb", TColor());
    EXPECT_EQ(lua_gettop(L()), top);
}

TEST_F(LuaTableTest, TablesAndColours)
{
    EXPECT_EQ(m_table->GetTable("s"), nullptr);
    EXPECT_EQ(m_table->GetTable("missing"), nullptr);
    std::unique_ptr<TLuaTable> sub(m_table->GetTable("sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetNumberAt(2, 0), 2);

    const TColor fallback(0.1f, 0.2f, 0.3f, 0.4f);
    // Only entries 1 and 2: blue and alpha come from the default.
    EXPECT_EQ(m_table->GetColor("rgb", fallback), TColor(0.5f, 0.25f, 0.3f, 0.4f));
    EXPECT_EQ(m_table->GetColor("s", fallback), fallback);
    EXPECT_EQ(m_table->GetColor("missing", fallback), fallback);
    // The colour sits one level down, so index 1 of c is a whole colour table, while index 2 does
    // not exist and gives the default.
    ASSERT_EQ(m_script.DoLuaString("c = { {1, 0, 1, 0.5} }"), 0);
    std::unique_ptr<TLuaTable> c(m_script.GetGlobalTable("c"));
    EXPECT_EQ(c->GetColorAt(1, fallback), TColor(1, 0, 1, 0.5f));
    EXPECT_EQ(c->GetColorAt(2, fallback), fallback);
}

// Inherited fields count like own ones, so reads have to go through __index, which may run script
// code that fails. The read is protected and turns that error into the default, here 3;
// unprotected, it would reach Lua's panic function.
TEST_F(LuaTableTest, GettersGoThroughMetatablesButSurviveFailingOnes)
{
    ASSERT_EQ(m_script.DoLuaString("inherit = setmetatable({}, { __index = { size = 16 } }); "
                                   "broken = setmetatable({}, { __index = function() error('bad index') end })"),
              0);
    std::unique_ptr<TLuaTable> inherit(m_script.GetGlobalTable("inherit"));
    std::unique_ptr<TLuaTable> broken(m_script.GetGlobalTable("broken"));
    EXPECT_EQ(inherit->GetNumber("size", 0), 16);
    EXPECT_EQ(broken->GetNumber("size", 3), 3);
}

TEST_F(LuaTableTest, AValueIsCollectedOnceEveryWrapperOnItIsGone)
{
    ASSERT_EQ(m_script.DoLuaString("weak = setmetatable({}, { __mode = 'v' }); weak.v = {}; "), 0);
    lua_getfield(L(), LUA_GLOBALSINDEX, "weak");
    lua_getfield(L(), -1, "v");
    // The wrapper takes the value on top of the stack without popping it. After the pop below, the
    // wrapper is all that keeps the value alive.
    auto first = std::make_unique<TLuaTable>(L());
    lua_pop(L(), 1);
    // The second wrapper holds the value in its own right, so deleting the first must not release
    // it.
    std::unique_ptr<TLuaTable> second(TLuaTable::FromWrapper(*first));
    EXPECT_TRUE(Alive("v"));
    first.reset();
    EXPECT_TRUE(Alive("v"));
    second.reset();
    EXPECT_FALSE(Alive("v"));
}

TEST_F(LuaTableTest, LuaArgToTableAttachesACopyToTheScript)
{
    ASSERT_EQ(m_script.DoLuaString("weak = setmetatable({}, { __mode = 'v' }); weak.arg = {x = 5}"), 0);
    lua_getfield(L(), LUA_GLOBALSINDEX, "weak");
    lua_getfield(L(), -1, "arg");
    int top = lua_gettop(L());
    TLuaTable* table = LuaArgToTable(L(), -1);
    EXPECT_EQ(lua_gettop(L()), top);
    // Drops the stack's references, so that only the script's wrapper still holds the table.
    lua_pop(L(), 2);
    EXPECT_EQ(table->GetNumber("x", 0), 5);
    EXPECT_TRUE(Alive("arg"));
    // The script deletes it at its next call.
    ASSERT_EQ(m_script.DoLuaString("y = 1"), 0);
    // The wrapper was deleted by that call, so the pointer in table must not be used from here on.
    EXPECT_FALSE(Alive("arg"));
}

TEST_F(LuaTableTest, AWrapperMadeOnACoroutineWorksAfterTheCoroutineEnds)
{
    struct Keep {
        static int Native(lua_State* L, void* data)
        {
            // The payload is a copy of the address of the test's variable.
            TLuaTable** target = *static_cast<TLuaTable***>(data);
            // The constructor wraps whatever is on top, so the argument is pushed there first.
            lua_pushvalue(L, 1);
            *target = new TLuaTable(L);
            return 0;
        }
    };
    TLuaTable* kept = nullptr;
    TLuaTable** where = &kept;
    LuaRegisterNative(L(), "Keep", &Keep::Native, &where, sizeof where);
    // The returned function runs as a coroutine, so Keep is called with the coroutine's state and
    // not the main one. The yield keeps the coroutine alive until Step resumes it and lets it
    // finish.
    ASSERT_EQ(m_script.DoLuaString("return function() Keep({ name = 'from coroutine' }); coroutine.yield() end"), 0);
    ASSERT_NE(kept, nullptr);
    // The wrapper must remember the main state. The coroutine's own state may be collected once it
    // has ended, and later reads through it would use freed memory.
    EXPECT_EQ(kept->GetLuaState(), L());
    m_script.Step();
    EXPECT_EQ(m_script.GetChild(), nullptr);
    EXPECT_STREQ(kept->GetString("name", "").c_str(), "from coroutine");
    delete kept;
}

TEST(LuaWrappers, AWrapperOutlivingItsStateIsHarmless)
{
    // Declared outside the block so that it outlives the script. Deleting it afterwards must not
    // touch the closed state.
    std::unique_ptr<TLuaFunction> function;
    {
        TScript script;
        ASSERT_EQ(script.DoLuaString("function f() end"), 0);
        lua_getfield(script.GetLuaState(), LUA_GLOBALSINDEX, "f");
        function = std::make_unique<TLuaFunction>(script.GetLuaState());
    }
    function.reset();
}

// A state opened where a closed one was is another state: a wrapper of the
// closed one leaves the new one alone. The states come from one fixed
// block, so the address repeats for certain; the second state is owned by
// a script (as a room's is) or made and closed without the engine's
// marking, and then known from its first wrapper.
TEST(LuaWrappers, AWrapperOfAClosedStateLeavesTheNextStateAtItsAddressAlone)
{
    TR50Test::FixedLuaArena arena;
    for (bool scriptOwned : {true, false}) {
        SCOPED_TRACE(scriptOwned ? "states of scripts" : "states made bare");
        // Starts the block over, so the next state is placed at the same address. That is only
        // allowed once the state before it has been closed.
        arena.Reset();
        lua_State* first = arena.NewState();
        EXPECT_NE(first, nullptr);
        if (!first)
            continue;
        std::unique_ptr<TScript> script;
        if (scriptOwned) script = std::make_unique<TScript>(first);
        lua_newtable(first);
        auto stale = std::make_unique<TLuaTable>(first);
        // A script closes the state it was given, so lua_close is called only for a bare one;
        // doing both would close it twice.
        if (scriptOwned) script.reset();
        else lua_close(first);

        arena.Reset();
        lua_State* second = arena.NewState();
        // The rest means nothing unless the address really repeats, so a different one skips this
        // round.
        EXPECT_EQ(second, first);
        if (second != first)
            continue;
        if (scriptOwned) script = std::make_unique<TScript>(second);
        const auto ran = luaL_dostring(second, "t = { name = 'second' }");
        EXPECT_EQ(ran, 0);
        if (ran != 0)
            continue;
        lua_getfield(second, LUA_GLOBALSINDEX, "t");
        auto fresh = std::make_unique<TLuaTable>(second);
        // The new state happens to hold a value under the stale wrapper's
        // key: deleting the stale wrapper must not clear it.
        void* staleKey = stale.get();
        lua_pushlightuserdata(second, staleKey);
        lua_pushstring(second, "kept");
        lua_rawset(second, LUA_REGISTRYINDEX);
        stale.reset();
        lua_pushlightuserdata(second, staleKey);
        lua_rawget(second, LUA_REGISTRYINDEX);
        EXPECT_STREQ(lua_tostring(second, -1), "kept");
        lua_pop(second, 1);
        EXPECT_STREQ(fresh->GetString("name", "").c_str(), "second");
        fresh.reset();
        if (scriptOwned) script.reset();
        else lua_close(second);
    }
}

TEST(LuaWrappers, StackRestoreSetsTheTopBackHoweverTheBlockIsLeft)
{
    TScript script;
    lua_State* L = script.GetLuaState();
    int top = lua_gettop(L);
    try {
        TLuaStackRestore restore(L);
        lua_pushnumber(L, 1);
        lua_pushnumber(L, 2);
        // The throw leaves the block without a pop, so only the destructor run during unwinding
        // can take the two numbers off.
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lua_gettop(L), top);
}

TEST(LuaWrappers, StrConversions)
{
    TScript script;
    lua_State* L = script.GetLuaState();
    const char bytes[] = {'a', '\0', 'b'};
    // The length is given explicitly, so the zero byte in the middle does not cut the string
    // short.
    LuaPushStr(L, str(bytes, 3));
    size_t length = 0;
    lua_tolstring(L, -1, &length);
    EXPECT_EQ(length, 3u);
    lua_pop(L, 1);

    struct Case {
        const char* lua;
        const char* expected;
    };
    const Case cases[] = {{"return 'text'", "text"}, {"return 42", "42"}, {"return true", ""}, {"return {}", ""},
                          {"return nil", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lua);
        // This form leaves the chunk's result on the stack, where the checks below read it and
        // then pop it.
        const auto ran = script.DoLuaString(c.lua, -1, 1);
        EXPECT_EQ(ran, 0);
        if (ran != 0)
            continue;
        // Lua's own lua_tolstring turns a number into a string in its stack slot. The type is
        // noted first to show that 42 is still a number after the conversion.
        int type = lua_type(L, -1);
        EXPECT_STREQ(LuaToStrState(L, -1).c_str(), c.expected) << c.lua;
        EXPECT_EQ(lua_type(L, -1), type) << "the slot keeps its type";
        lua_pop(L, 1);
    }
}

// A C++ exception must not pass through Lua's frames, so the trampoline catches it and raises a
// Lua error, which pcall can take. Text from a std::exception is appended; a thrown int has none.
// An error raised by Lua itself, as by Add with 'x', keeps its own message.
TEST(LuaWrappers, NativesGetTheirDataAndCppExceptionsBecomeLuaErrors)
{
    struct Natives {
        static int Add(lua_State* L, void* data)
        {
            lua_pushnumber(L, luaL_checknumber(L, 1) + *static_cast<double*>(data));
            return 1;
        }
        static int Throw(lua_State*, void*) { throw std::runtime_error("boom"); }
        static int ThrowInt(lua_State*, void*) { throw 7; }
    };
    TScript script;
    lua_State* L = script.GetLuaState();
    double offset = 0.5;
    LuaRegisterNative(L, "Add", &Natives::Add, &offset, sizeof offset);
    offset = 100;  // the closure keeps its own copy
    LuaRegisterNative(L, "Throw", &Natives::Throw);
    LuaRegisterNative(L, "ThrowInt", &Natives::ThrowInt);
    ASSERT_EQ(script.DoLuaString("sum = Add(2); ok1, e1 = pcall(Throw); ok2, e2 = pcall(ThrowInt); "
                                 "ok3, e3 = pcall(Add, 'x')"),
              0);
    lua_getfield(L, LUA_GLOBALSINDEX, "sum");
    // 2 plus the 0.5 that was registered. Had the closure kept a pointer to offset, the sum would
    // be 102.
    EXPECT_EQ(lua_tonumber(L, -1), 2.5);
    lua_getfield(L, LUA_GLOBALSINDEX, "e1");
    EXPECT_STREQ(lua_tostring(L, -1), "C++ exception in a native call: boom");
    lua_getfield(L, LUA_GLOBALSINDEX, "e2");
    EXPECT_STREQ(lua_tostring(L, -1), "C++ exception in a native call");
    lua_getfield(L, LUA_GLOBALSINDEX, "e3");
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("number expected"), std::string::npos);
    lua_pop(L, 4);
    // The note of the running native's thread has to be cleared even when the native was left by
    // an exception.
    EXPECT_EQ(LuaCurrentNativeThread(), nullptr);
}

// One protected reader serves the wrappers and engine code: the wrappers'
// getters have a script's error logged, a caller of LuaProtectedGetField
// gets the message and chooses; a value that cannot be indexed is no script
// error and is never logged.
TEST(LuaWrappers, TheProtectedReaderLogsAScriptsErrorOnlyWhenAsked)
{
    TR50Test::LogCapture log;
    TScript script;
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(script.DoLuaString("loud = setmetatable({}, { __index = function() error('loud index') end }); "
                                 "quiet = setmetatable({}, { __index = function() error('quiet index') end })"),
              0);
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "loud");
    // The wrapper keeps its own hold on the table, so resetting the stack in the loop does no harm
    // to it.
    TLuaTable loud(L);
    EXPECT_EQ(loud.GetNumber("size", 3), 3);
    struct Case {
        const char* global;
        TLuaReadLog log;
        const char* error;
    };
    const Case cases[] = {{"quiet", TLuaReadLog::Quiet, "quiet index"},
                          {"loud", TLuaReadLog::Log, "loud index"},
                          {"top", TLuaReadLog::Log, "attempt to index a number value"}};
    lua_pushnumber(L, 4);
    lua_setfield(L, LUA_GLOBALSINDEX, "top");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.global);
        lua_getfield(L, LUA_GLOBALSINDEX, c.global);
        str error;
        // A failed read still pushes one value, a nil, so the stack has the same shape either way.
        // The settop below removes it together with the global.
        EXPECT_FALSE(LuaProtectedGetField(L, -1, "size", &error, c.log));
        EXPECT_NE(std::string(error.c_str()).find(c.error), std::string::npos) << error.c_str();
        EXPECT_TRUE(lua_isnil(L, -1));
        lua_settop(L, top);
    }
    // Lines may still be waiting to be written, so they are flushed before the text is read.
    FlushLog();
    // The wrapper's read and the one that asked are logged; the others not.
    const std::string text = log.Text();
    EXPECT_NE(text.find("loud index"), std::string::npos);
    EXPECT_EQ(text.find("quiet index"), std::string::npos);
    EXPECT_EQ(text.find("attempt to index"), std::string::npos);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST(LuaWrappers, FieldsOfValuesThatAreNotTablesReadLikeLuaDoes)
{
    TScript script;
    lua_State* L = script.GetLuaState();
    // A userdata whose metatable answers fields, a string (its metatable is
    // the string library) and a number, which cannot be indexed.
    ASSERT_EQ(script.DoLuaString("u = newproxy(true); getmetatable(u).__index = function(_, k) "
                                 "if k == 'size' then return 9 end end"),
              0);
    lua_getfield(L, LUA_GLOBALSINDEX, "u");
    // A wrapper accepts any value, not only tables. The three values stay on the stack, so top is
    // taken after them.
    TLuaTable proxy(L);
    lua_pushstring(L, "text");
    TLuaTable text(L);
    lua_pushnumber(L, 4);
    TLuaTable number(L);
    int top = lua_gettop(L);
    EXPECT_EQ(proxy.GetNumber("size", -1), 9);
    // The function returns nothing for this key, which Lua reads as nil, so the default applies.
    EXPECT_EQ(proxy.GetNumber("other", -1), -1);
    EXPECT_TRUE(text.PushField("len"));
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 1);
    // Indexing a number is an error in Lua; here it counts as a missing field, and nothing is left
    // on the stack.
    EXPECT_FALSE(number.PushField("x"));
    EXPECT_EQ(number.GetString("x", "none"), str("none"));
    EXPECT_EQ(lua_gettop(L), top);
}
