// The non-template parts of the binding (see luabinding.h) and the
// converters of luaconvert.h.
#include "game/framework/luabinding.h"

#include <cmath>
#include <cstdlib>

namespace TR50 {

namespace LuaBindingDetail {

void ReportDeadOwner()
{
    DebugOut("A Lua function bound to an object was called after the object was destroyed; nothing was done");
}

namespace {

// The name under which the object's class tables (the metatable chain of
// the table at index 1) hold the function on top; null when none does.
// Leaves one value on the stack (the name, or nil).
const char* FindMethodName(lua_State* L)
{
    const int function = lua_gettop(L);
    if (!lua_istable(L, 1) || !lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return nullptr;
    }
    // The class chain is short; the bound keeps a looping one finite.
    for (int depth = 0; depth < 64; ++depth) {
        lua_pushstring(L, "__index");
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (!lua_istable(L, -1)) break;
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, function)) {
                lua_pop(L, 1);
                lua_replace(L, function + 1);
                lua_settop(L, function + 1);
                return lua_tostring(L, -1);
            }
            lua_pop(L, 1);
        }
        if (!lua_getmetatable(L, -1)) break;
        lua_remove(L, -2);
    }
    lua_settop(L, function);
    lua_pushnil(L);
    return nullptr;
}

}  // namespace

// lua-call-safe: called only by the readers of a native's arguments, inside its Lua call
void RaiseArgumentError(lua_State* L, int index, int number, const char* need)
{
    const char* got = luaL_typename(L, index);
    // The method's own name when its closure carries one (as upvalue 2 or
    // 3), else the name its class tables give the running function, else
    // the caller's.
    const char* name = nullptr;
    for (int upvalue : {2, 3}) {
        if (!name && lua_type(L, lua_upvalueindex(upvalue)) == LUA_TSTRING) name = lua_tostring(L, lua_upvalueindex(upvalue));
    }
    lua_Debug record{};
    const bool haveRecord = lua_getstack(L, 0, &record) == 1;
    if (!name && haveRecord && lua_getinfo(L, "f", &record) != 0) name = FindMethodName(L);
    if (!name && haveRecord && lua_getinfo(L, "n", &record) != 0) name = record.name;
    luaL_error(L, "%s: argument %d must be %s (nil to leave it out), not %s", name ? name : "?", number, need, got);
    std::abort();  // luaL_error does not return
}

}  // namespace LuaBindingDetail

void SetGlobalNil(lua_State* L, const char* name)
{
    lua_pushnil(L);
    LuaRawSetGlobal(L, name);
}

// lua-call-safe: reads a native's argument; its callers are the binding
// dispatchers (LuaArg) and natives
TVec2 LuaToVec2(LuaStack& stack, int index)
{
    if (!stack.IsTable(index)) return TVec2();
    TVec2 v;
    stack.GetFieldInLuaCall(index, "x");
    v.x = static_cast<float>(stack.ToNumber(-1));
    stack.Pop(1);
    stack.GetFieldInLuaCall(index, "y");
    v.y = static_cast<float>(stack.ToNumber(-1));
    stack.Pop(1);
    return v;
}

// lua-call-safe: reads a native's argument; its callers are the binding
// dispatchers (LuaArg) and natives
TColor LuaToColor(LuaStack& stack, int index)
{
    TColor c(1.0f, 1.0f, 1.0f, 1.0f);
    if (!stack.IsTable(index)) return c;
    struct Field {
        const char* key;
        float TColor::*component;
    };
    static const Field kFields[] = {{"r", &TColor::r}, {"g", &TColor::g}, {"b", &TColor::b}, {"a", &TColor::a}};
    for (const Field& f : kFields) {
        stack.GetFieldInLuaCall(index, f.key);
        if (stack.IsNumber(-1)) c.*f.component = static_cast<float>(stack.ToNumber(-1));
        stack.Pop(1);
    }
    return c;
}

// lua-call-safe: reads a native's argument; its callers are the binding
// dispatchers (LuaArg) and natives
TRect LuaToRect(LuaStack& stack, int index)
{
    if (!stack.IsTable(index)) return TRect();
    int values[4];
    const char* const keys[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        stack.GetFieldInLuaCall(index, keys[i]);
        values[i] = stack.ToInt(-1);
        stack.Pop(1);
    }
    // Wrapping sums, as 32-bit arithmetic does, without undefined overflow.
    auto add = [](int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
    return TRect(values[0], values[1], add(values[0], values[2]), add(values[1], values[3]));
}

void LuaPushVec2(LuaStack& stack, const TVec2& value)
{
    stack.NewTable();
    stack.PushNumber(value.x);
    stack.RawSetField(-2, "x");
    stack.PushNumber(value.y);
    stack.RawSetField(-2, "y");
}

void LuaPushColor(LuaStack& stack, const TColor& value)
{
    stack.NewTable();
    stack.PushNumber(value.a);
    stack.RawSetField(-2, "a");
    stack.PushNumber(value.r);
    stack.RawSetField(-2, "r");
    stack.PushNumber(value.g);
    stack.RawSetField(-2, "g");
    stack.PushNumber(value.b);
    stack.RawSetField(-2, "b");
}

int LuaRawToInt(lua_State* L, int index)
{
    double truncated = std::trunc(lua_tonumber(L, index));
    if (!(truncated >= double(INT_MIN) && truncated <= double(INT_MAX))) return INT_MIN;
    return static_cast<int>(truncated);
}

unsigned LuaRawToUnsigned(lua_State* L, int index)
{
    LuaStack stack(L);
    return stack.ToUnsigned(index);
}

}  // namespace TR50
