// A bound game method (int and string in, int out) called from Lua through
// the method dispatcher, against a bare lua_CFunction that does the same
// work by hand: finds the object in the table's "this", converts the int
// (nearest, halves to even) and the string (a str), calls the same member
// and pushes its result. Each iteration is one Lua loop of 1,000,000
// calls; the ratio of the two figures (printed after the runs) is the
// dispatcher's cost.
#include <benchmark/benchmark.h>

#include <cmath>

#include <lua.hpp>

#include "game/framework/luabinding.h"
#include "luabench.h"

using namespace TR50;

namespace {

const char kLoop[] =
    "local obj = obj; local s = 0; for i = 1, 1000000 do s = s + obj:Score(i, 'name') end; return s";

class Scorer {
public:
    int Score(int value, str name) { return value + name.ByteLength(); }
};

int BareScore(lua_State* L)
{
    lua_getfield(L, 1, "this");
    auto* scorer = static_cast<Scorer*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!scorer) return 0;
    double number = lua_tonumber(L, 2);
    double down = std::floor(number);
    double rest = number - down;
    int value = static_cast<int>(rest > 0.5 || (rest == 0.5 && std::fmod(down, 2.0) != 0.0) ? down + 1 : down);
    size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    lua_pushinteger(L, scorer->Score(value, str(text, static_cast<int>(length))));
    return 1;
}

// A state whose global obj is a table with "this" and the method Score,
// made by bind (which pushes the closure).
template <class Bind>
void RunLoop(benchmark::State& state, Bind bind)
{
    Scorer scorer;
    LuaStack s;
    s.OpenNewState();
    luaL_openlibs(s.GetState());
    s.NewTable();
    bind(s);
    s.PushLightUserdata(&scorer);
    s.SetFieldInLuaCall(-2, "this");
    s.RawSetGlobal("obj");
    RunLuaLoop(state, s.GetState(), kLoop, 1000000);
}

void BM_BoundMethod_Engine(benchmark::State& state)
{
    RunLoop(state, [](LuaStack& s) { s.DefMethod(&Scorer::Score, "Score"); });
}
BENCHMARK(BM_BoundMethod_Engine)->Unit(benchmark::kMillisecond);

void BM_BoundMethod_Reference(benchmark::State& state)
{
    RunLoop(state, [](LuaStack& s) {
        lua_pushcfunction(s.GetState(), BareScore);
        s.SetFieldInLuaCall(-2, "Score");
    });
}
BENCHMARK(BM_BoundMethod_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
