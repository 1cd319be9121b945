// Calling a bound C++ function from Lua through the engine's binding path
// (LuaPushNative's trampoline) against a bare lua_CFunction doing the same
// work. Each iteration is one Lua loop of 1,000,000 calls; the ratio of the
// two figures (printed after the runs) is the cost of the binding path.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "luabench.h"

using namespace TR50;

namespace {

const char kLoop[] = "local f = f; local s = 0; for i = 1, 1000000 do s = s + f(i) end; return s";

int BareAdd(lua_State* L)
{
    lua_pushnumber(L, lua_tonumber(L, 1) + 1);
    return 1;
}

int BoundAdd(lua_State* L, void*)
{
    lua_pushnumber(L, lua_tonumber(L, 1) + 1);
    return 1;
}

void RunLoop(benchmark::State& state, TScript& script) { RunLuaLoop(state, script.GetLuaState(), kLoop, 1000000); }

void BM_LuaBinding_Reference(benchmark::State& state)
{
    TScript script;
    lua_register(script.GetLuaState(), "f", BareAdd);
    RunLoop(state, script);
}
BENCHMARK(BM_LuaBinding_Reference)->Unit(benchmark::kMillisecond);

void BM_LuaBinding_Engine(benchmark::State& state)
{
    TScript script;
    LuaRegisterNative(script.GetLuaState(), "f", BoundAdd);
    RunLoop(state, script);
}
BENCHMARK(BM_LuaBinding_Engine)->Unit(benchmark::kMillisecond);

}  // namespace
