// The quoting of player-typed values (name, account, password) into the
// Lua text the score-submission dialog runs. The whole input, zero bytes
// included, is the value.
//
// Bounds: values of at most 4096 bytes.
// Oracles: the quoted text is one single-quoted literal without raw control
// bytes; Lua parses "v = <literal>" as one assignment that sets v to exactly
// the value's bytes and nothing else (no other global is touched).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "game/framework/submitwindow.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string quoted = QuoteLuaString(str(value.data(), int(value.size()))).c_str();
    if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') std::abort();
    for (unsigned char c : quoted)
        if (c < 0x20 || c == 0x7f) std::abort();

    static lua_State* L = luaL_newstate();
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "v");
    lua_pushboolean(L, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "w");
    const std::string chunk = "v = " + quoted + "; w = v";
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) std::abort();
    lua_getfield(L, LUA_GLOBALSINDEX, "v");
    size_t length = 0;
    const char* got = lua_tolstring(L, -1, &length);
    if (!got || std::string(got, length) != value) std::abort();
    lua_getfield(L, LUA_GLOBALSINDEX, "w");
    if (!lua_rawequal(L, -1, -2)) std::abort();
    lua_settop(L, 0);
    return 0;
}
