// LuaStack's fetches, pushes and lifecycle, coroutine creation with and
// without "nojit", the stack dump and the script-error report made where no
// Lua function called the native.
#include <gtest/gtest.h>

#include <string>

#include "core/base/settings.h"
#include "framework/script_fixture.h"
#include "game/framework/luastack.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A state of its own with the standard libraries.
class OwnState {
public:
    OwnState() { stack.OpenNewState(); luaL_openlibs(stack.GetState()); }
    LuaStack stack;
};

TEST(LuaStackTest, FetchesConvertOrFallBackToTheirDefaults)
{
    OwnState own;
    LuaStack& s = own.stack;
    ASSERT_EQ(s.DoString("return 12, {}, nil, '7', -1, 'a\\0b'"), 0);
    ASSERT_EQ(s.GetTop(), 6);
    // Above the top: type -1, not nil, defaults everywhere.
    EXPECT_EQ(s.Type(7), -1);
    EXPECT_FALSE(s.IsNil(7));
    EXPECT_TRUE(s.IsNil(3));
    EXPECT_EQ(s.TypeName(-1), str("no value"));
    EXPECT_EQ(s.ToInt(7), 0);
    EXPECT_EQ(s.ToString(7), str());
    EXPECT_FALSE(s.ToBoolean(7));
    // Strings of nil and tables are empty; a number is converted in its slot.
    EXPECT_EQ(s.ToString(2), str());
    EXPECT_EQ(s.ToString(3), str());
    EXPECT_EQ(s.Type(1), LUA_TNUMBER);
    EXPECT_EQ(s.ToString(1), str("12"));
    EXPECT_EQ(s.Type(1), LUA_TSTRING);
    EXPECT_EQ(s.ToInt(4), 7);
    EXPECT_EQ(s.ToInt(2), 0);
    EXPECT_EQ(s.ToUnsigned(5), 4294967295u);
    // The whole string, zero byte included.
    EXPECT_EQ(s.ToString(6).ByteLength(), 3);
    EXPECT_TRUE(s.IsString(1));
    EXPECT_TRUE(s.IsNumber(4));
    EXPECT_FALSE(s.IsNumber(6));
}

TEST(LuaStackTest, PushesKeepTheirDocumentedForms)
{
    OwnState own;
    LuaStack& s = own.stack;
    s.PushUnsigned(4294967295u);
    EXPECT_EQ(lua_tonumber(s.GetState(), -1), -1.0);
    s.PushString(str("a\0b", 3));
    EXPECT_EQ(lua_objlen(s.GetState(), -1), 1u);
    s.SetGlobalNumber("n", 2.5);
    EXPECT_EQ(s.GetTop(), 2);
    s.GetGlobalInLuaCall("n");
    EXPECT_EQ(s.ToNumber(-1), 2.5);
    EXPECT_TRUE(s.PushThread());
    s.Pop(4);
    EXPECT_EQ(s.GetTop(), 0);
    // A nil reference is -1 and stores nothing; a negative unref is ignored.
    s.PushNil();
    int ref = s.Ref(LUA_REGISTRYINDEX);
    EXPECT_EQ(ref, -1);
    s.Unref(LUA_REGISTRYINDEX, ref);
    EXPECT_EQ(s.GetTop(), 0);
}

TEST(LuaStackTest, BorrowedStatesStayOpenAndOwnedOnesCloseOnce)
{
    OwnState own;
    lua_State* state = own.stack.GetState();
    {
        LuaStack borrowed(state);
        EXPECT_FALSE(borrowed.IsOwner());
        borrowed.Release();
        EXPECT_FALSE(borrowed.IsValid());
        borrowed.Release();
    }
    // Still open: usable.
    EXPECT_EQ(own.stack.DoString("return 1"), 0);
    LuaStack other;
    other.Attach(luaL_newstate(), true);
    // Attaching another state closes the owned one (AddressSanitizer would
    // report a leak otherwise); Clear forgets without closing.
    other.Attach(state, false);
    EXPECT_EQ(other.GetState(), state);
    other.Clear();
    EXPECT_FALSE(other.IsValid());
}

TEST(LuaStackTest, NewThreadsStayPushedAndHonourNojit)
{
    for (bool nojit : {false, true}) {
        SCOPED_TRACE(nojit);
        TSettings::Set("nojit", nojit ? "1" : "0");
        OwnState own;
        LuaStack& s = own.stack;
        lua_State* thread = s.NewThread();
        EXPECT_NE(thread, nullptr);
        if (!thread)
            continue;
        EXPECT_EQ(lua_tothread(s.GetState(), -1), thread);
        EXPECT_EQ(s.DoString("return (jit.status())"), 0);
        EXPECT_EQ(s.ToBoolean(-1), !nojit);
        // The coroutine runs.
        LuaStack co(thread);
        const auto loaded = co.LoadBuffer("coroutine.yield(3)", 18, "co");
        EXPECT_EQ(loaded, 0);
        if (loaded != 0)
            continue;
        EXPECT_EQ(co.Resume(0), LUA_YIELD);
        EXPECT_EQ(co.ToInt(-1), 3);
    }
    TSettings::Set("nojit", "");
}

class LuaStackReportTest : public ScriptFixture {};

TEST_F(LuaStackReportTest, ReportWithoutACallingLuaFunctionHasNoLocation)
{
    LuaStack s(L());
    s.PushInteger(1);
    LuaStack::ReportScriptError(s, "Title", "Text");
    EXPECT_EQ(Global("gOkTitle"), "#Title");
    EXPECT_EQ(Global("gOkBody"), "#Text\n");
    EXPECT_EQ(s.GetTop(), 1);
    s.Pop(1);
}

TEST_F(LuaStackReportTest, DumpStackLogsEverySlotAndChangesNothing)
{
    LuaStack s(L());
    s.PushInteger(42);
    s.PushString("line\nbreak");
    s.NewTable();
    s.DumpStack("probe");
    ASSERT_EQ(s.GetTop(), 3);
    EXPECT_EQ(s.Type(1), LUA_TNUMBER);
    EXPECT_TRUE(logCapture.Contains("DumpStack probe: 3 values"));
    EXPECT_TRUE(logCapture.Contains("1: number 42"));
    // Control characters of a slot's text cannot forge log lines.
    EXPECT_TRUE(logCapture.Contains("2: string line?break"));
    EXPECT_TRUE(logCapture.Contains("3: table \n"));
    s.Pop(3);
    // A long text is cut.
    s.PushString(str(std::string(300, 'a').c_str()));
    s.DumpStack("long");
    EXPECT_TRUE(logCapture.Contains("1: string " + std::string(200, 'a') + "...\n"));
    s.Pop(1);
}

}  // namespace
