// Runs one Lua chunk per benchmark iteration on a state and counts its
// calls as items: the loop the Lua binding benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include <lua.hpp>

// The chunk returns a number, which is kept from being optimised away.
inline void RunLuaLoop(benchmark::State& state, lua_State* L, const char* chunk, int64_t callsPerRun)
{
    for (auto _ : state) {
        if (luaL_loadstring(L, chunk) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * callsPerRun);
}
