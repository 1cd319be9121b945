// Reads a Lua global as text (through tostring), straight from the state:
// Lua text run while a dialog coroutine waits would be handed to it.
#pragma once

#include <string>

#include <lua.hpp>

inline std::string LuaGlobalText(lua_State* L, const char* name) {
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    lua_call(L, 1, 1);
    const char* text = lua_tostring(L, -1);
    std::string value = text ? text : "";
    lua_pop(L, 1);
    return value;
}
