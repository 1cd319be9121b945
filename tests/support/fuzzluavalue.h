// Lua values built from fuzz input for the targets that feed script values
// to native readers: nil, booleans, numbers of any bit pattern (NaNs and
// infinities included) and small halves, strings with any bytes, a numeric
// string, a null light userdata and tables nested up to three deep whose
// fields use the keys the caller names; and, as a script may make them,
// hostile tables: such a table whose metatable has some of "__index",
// "__newindex", "__tostring", "__eq", "__lt", "__len" and "__call" raise an
// error "hostile <event>" whenever they run. No Lua error may reach a C++
// frame whatever they do.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "support/fuzzreader.h"

namespace TR50Test {

// Eight bytes as a double.
inline double FuzzDouble(FuzzReader& in)
{
    double value = 0;
    uint8_t bytes[sizeof value] = {};
    for (uint8_t& b : bytes) b = in.Byte();
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The events a hostile table's metatable may make raise, by mask bit.
inline constexpr const char* kHostileEvents[] = {"__index", "__newindex", "__tostring", "__eq",
                                                 "__lt",    "__len",      "__call"};
inline constexpr unsigned kAllHostileEvents = (1u << 7) - 1;

// The metamethod of a hostile table: raises "hostile <event>" (upvalue 1).
inline int RaiseHostile(lua_State* L)
{
    return luaL_error(L, "hostile %s", lua_tostring(L, lua_upvalueindex(1)));
}

// Pushes a metatable whose events of the mask's bits raise (all of them for
// a mask without any). One metatable per mask and state, kept in the
// registry: Lua runs "__eq" and "__lt" only between values that share them.
inline void PushHostileMetatable(lua_State* L, unsigned mask)
{
    if ((mask & kAllHostileEvents) == 0) mask = kAllHostileEvents;
    const std::string key = "fuzz.hostile." + std::to_string(mask & kAllHostileEvents);
    lua_pushstring(L, key.c_str());
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 7);
    for (int i = 0; i < 7; ++i) {
        if (!(mask & (1u << i))) continue;
        lua_pushstring(L, kHostileEvents[i]);
        lua_pushstring(L, kHostileEvents[i]);
        lua_pushcclosure(L, RaiseHostile, 1);
        lua_rawset(L, -3);
    }
    lua_pushstring(L, key.c_str());
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The same metatable as Lua text, for the targets that write their values
// into a script.
inline std::string HostileMetatableText(unsigned mask)
{
    if ((mask & kAllHostileEvents) == 0) mask = kAllHostileEvents;
    std::string text = "{";
    for (int i = 0; i < 7; ++i) {
        if (!(mask & (1u << i))) continue;
        text += std::string(" ") + kHostileEvents[i] + " = function() error('hostile " + kHostileEvents[i] + "') end,";
    }
    return text + " }";
}

// True when the message is the error of a hostile table's metamethod.
inline bool IsHostileError(const char* message)
{
    return message && std::string_view(message).find("hostile __") != std::string_view::npos;
}

// Pushes one value; tables take up to four fields from keys[0..keyCount),
// and two picks in ten are hostile tables.
inline void PushFuzzLuaValue(lua_State* L, FuzzReader& in, const char* const* keys, int keyCount, int depth = 0)
{
    const int pick = in.Byte() % 10;
    switch (pick) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, in.Byte() & 1); break;
    case 2: lua_pushnumber(L, FuzzDouble(in)); break;
    case 3: lua_pushnumber(L, static_cast<int8_t>(in.Byte()) / 2.0); break;
    case 4: {
        std::string text;
        for (size_t n = in.Byte() % 12; n && !in.Empty(); --n) text += static_cast<char>(in.Byte());
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 5: lua_pushlightuserdata(L, nullptr); break;
    case 6: lua_pushstring(L, "12.5"); break;
    default: {
        lua_newtable(L);
        for (int i = depth < 3 ? in.Byte() % 5 : 0; i > 0 && !in.Empty(); --i) {
            lua_pushstring(L, keys[in.Byte() % keyCount]);
            PushFuzzLuaValue(L, in, keys, keyCount, depth + 1);
            lua_rawset(L, -3);
        }
        if (pick >= 8) {
            PushHostileMetatable(L, in.Byte());
            lua_setmetatable(L, -2);
        }
        break;
    }
    }
}

}  // namespace TR50Test
