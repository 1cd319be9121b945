// Lua values built from fuzz input for the targets that feed script values
// to native readers: nil, booleans, numbers of any bit pattern (NaNs and
// infinities included) and small halves, strings with any bytes, a numeric
// string, a null light userdata and tables nested up to three deep whose
// fields use the keys the caller names.
#pragma once

#include <cstring>
#include <string>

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

// Pushes one value; tables take up to four fields from keys[0..keyCount).
inline void PushFuzzLuaValue(lua_State* L, FuzzReader& in, const char* const* keys, int keyCount, int depth = 0)
{
    switch (in.Byte() % 8) {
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
        break;
    }
    }
}

}  // namespace TR50Test
