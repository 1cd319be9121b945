// The non-template parts of the binding (see luabinding.h) and the
// converters of luaconvert.h.
#include "game/framework/luabinding.h"

#include <cmath>

namespace TR50 {

namespace LuaBindingDetail {

void ReportDeadOwner()
{
    DebugOut("A Lua function bound to an object was called after the object was destroyed; nothing was done");
}

}  // namespace LuaBindingDetail

void SetGlobalNil(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

TVec2 LuaToVec2(LuaStack& stack, int index)
{
    if (!stack.IsTable(index)) return TVec2();
    TVec2 v;
    stack.GetField(index, "x");
    v.x = static_cast<float>(stack.ToNumber(-1));
    stack.Pop(1);
    stack.GetField(index, "y");
    v.y = static_cast<float>(stack.ToNumber(-1));
    stack.Pop(1);
    return v;
}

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
        stack.GetField(index, f.key);
        if (stack.IsNumber(-1)) c.*f.component = static_cast<float>(stack.ToNumber(-1));
        stack.Pop(1);
    }
    return c;
}

TRect LuaToRect(LuaStack& stack, int index)
{
    if (!stack.IsTable(index)) return TRect();
    int values[4];
    const char* const keys[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        stack.GetField(index, keys[i]);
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
    stack.SetField(-2, "x");
    stack.PushNumber(value.y);
    stack.SetField(-2, "y");
}

void LuaPushColor(LuaStack& stack, const TColor& value)
{
    stack.NewTable();
    stack.PushNumber(value.a);
    stack.SetField(-2, "a");
    stack.PushNumber(value.r);
    stack.SetField(-2, "r");
    stack.PushNumber(value.g);
    stack.SetField(-2, "g");
    stack.PushNumber(value.b);
    stack.SetField(-2, "b");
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
