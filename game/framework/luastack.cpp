// LuaStack (see luastack.h): the composite operations: the integer
// fetches, the string fetch, coroutine creation, the script-error report
// and the stack dump.
#include "game/framework/luastack.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/base/log.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/helpers.h"

namespace TR50 {

namespace {

// The longest text of one slot that DumpStack writes.
constexpr int kDumpTextLimit = 200;

// The nearest integer, halves to the even neighbour, for any rounding mode
// the process may have set.
double RoundHalfEven(double value)
{
    double down = std::floor(value);
    double rest = value - down;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(down, 2.0) != 0.0)) return down + 1.0;
    return down;
}

}  // namespace

void LuaStack::Attach(lua_State* state, bool owns)
{
    Release();
    m_state = state;
    m_owns = owns ? 1 : 0;
}

void LuaStack::Release()
{
    if (m_owns && m_state) {
        // Wrappers that outlive the state then leave it alone.
        LuaMarkStateClosed(m_state);
        lua_close(m_state);
    }
    Clear();
}

void LuaStack::OpenNewState()
{
    lua_State* state = luaL_newstate();
    if (state) LuaMarkStateOpen(state);
    Attach(state, true);
}

int LuaStack::ToInt(int i) const
{
    int type = Type(i);
    if (type == LUA_TBOOLEAN) return ToBoolean(i) ? 1 : 0;
    if (type != LUA_TNUMBER && (type != LUA_TSTRING || !IsNumber(i))) return 0;
    double rounded = RoundHalfEven(ToNumber(i));
    // NaN fails both comparisons and lands here too.
    if (!(rounded >= double(INT_MIN) && rounded <= double(INT_MAX))) return INT_MIN;
    return static_cast<int>(rounded);
}

unsigned LuaStack::ToUnsigned(int i) const
{
    double truncated = std::trunc(ToNumber(i));
    // 2^63 and beyond (and NaN) have no 64-bit form.
    if (!(truncated > -9223372036854775808.0 && truncated < 9223372036854775808.0)) return 0;
    return static_cast<unsigned>(static_cast<uint64_t>(static_cast<int64_t>(truncated)));
}

str LuaStack::ToString(int i) const
{
    size_t length = 0;
    const char* text = lua_tolstring(m_state, i, &length);
    if (!text) return str();
    if (length > size_t(INT_MAX)) length = size_t(INT_MAX);
    return str(text, static_cast<int>(length));
}

void LuaStack::SetGlobalNumber(const str& name, double value)
{
    PushString(name);
    PushNumber(value);
    RawSet(LUA_GLOBALSINDEX);
}

void LuaStack::Unref(int t, int reference)
{
    if (reference >= 0) luaL_unref(m_state, t, reference);
}

void* LuaStack::NewUserdataCopy(size_t size, const void* source)
{
    void* block = lua_newuserdata(m_state, size);
    if (size) std::memcpy(block, source, size);
    return block;
}

str LuaStack::GetCalledName() const
{
    if (!IsString(lua_upvalueindex(2))) return str();
    return ToString(lua_upvalueindex(2));
}

int LuaStack::DoString(const str& text)
{
    int status = luaL_loadstring(m_state, text.c_str());
    if (status != 0) return status;
    return lua_pcall(m_state, 0, LUA_MULTRET, 0);
}

lua_State* LuaStack::NewThread()
{
    lua_State* thread = lua_newthread(m_state);
    if (TSettings::GetBool("nojit")) DisableLuaJit(thread);
    return thread;
}

void LuaStack::ReportScriptError(LuaStack& stack, const str& title, const str& text)
{
    str location;
    lua_Debug record;
    std::memset(&record, 0, sizeof record);
    lua_State* L = stack.GetState();
    if (L && lua_getstack(L, 1, &record) == 1 && lua_getinfo(L, "nSl", &record) != 0)
        location = StrFormat("File %s\nLine %d", str(record.source), record.currentline);
    GlobalLuaError(title, text + "\n" + location);
}

void LuaStack::DumpStack(const str& label)
{
    int top = GetTop();
    DebugOut(StrFormat("DumpStack %s: %d values", LogSafeName(label.c_str()), top));
    for (int i = 1; i <= top; ++i) {
        str type = TypeName(Type(i));
        // The copy is converted, never the slot itself.
        PushValue(i);
        str text = ToString(-1);
        Pop(1);
        DebugOut(StrFormat("  %d: %s %s", i, type, LogExcerpt(text, kDumpTextLimit)));
    }
}

int LuaStack::ReportMissingThis(LuaStack& stack, const char* /*label*/)
{
    str name = stack.GetCalledName();
    ReportScriptError(stack, "Missing base object in Lua function call", StrFormat("Called Function %s", name));
    stack.DumpStack("no this");
    return 0;
}

}  // namespace TR50
