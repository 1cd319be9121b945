// How the window-description fuzz targets run their input: as a Lua chunk in
// a window script's state, in the environment table "fuzzEnv" (the targets
// fill it with the builders they allow), under an instruction budget (a
// count hook raises an error past it, so loops end), with the strings'
// methods taken away first (no string.rep of a huge size).
#pragma once

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

namespace TR50Test {

inline constexpr int kFuzzInstructionBudget = 200000;
inline constexpr int kFuzzHookStep = 1000;

inline int& FuzzInstructionsSpent()
{
    static int spent = 0;
    return spent;
}

inline void FuzzBudgetHook(lua_State* L, lua_Debug*)
{
    FuzzInstructionsSpent() += kFuzzHookStep;
    if (FuzzInstructionsSpent() > kFuzzInstructionBudget) luaL_error(L, "instruction budget spent");
}

// Strings lose their methods.
inline void StripStringMethods(lua_State* L)
{
    lua_pushstring(L, "");
    if (lua_getmetatable(L, -1)) {
        lua_pushnil(L);
        lua_setfield(L, -2, "__index");
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// A fresh budget; everything run until StopFuzzBudget counts against it.
inline void StartFuzzBudget(lua_State* L)
{
    FuzzInstructionsSpent() = 0;
    lua_sethook(L, FuzzBudgetHook, LUA_MASKCOUNT, kFuzzHookStep);
}
inline void StopFuzzBudget(lua_State* L) { lua_sethook(L, nullptr, 0, 0); }

// Loads the input as a chunk and runs it in "fuzzEnv"; errors are dropped
// and the stack is left empty.
inline void RunFuzzChunk(lua_State* L, const uint8_t* data, size_t size)
{
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "description") == 0) {
        lua_getfield(L, LUA_GLOBALSINDEX, "fuzzEnv");
        lua_setfenv(L, -2);
        lua_pcall(L, 0, 0, 0);
    }
    lua_settop(L, 0);
}

}  // namespace TR50Test
