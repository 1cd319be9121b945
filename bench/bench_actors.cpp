// One scene update of a room with 200 actors, each waiting one frame at a
// time in coroutine.yield(RESUME.ON_DELAY, 1).
//
// ActorUpdate: tScene::Update(1/60) of that room (wait conditions checked,
// each thread resumed with its code, the yielded values read back, the
// per-frame steps and the expiry check of every actor) against a bare C loop
// resuming 200 LuaJIT coroutines that make the same yield. The counter
// "allocs" is the heap allocations of the engine's update, per update.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "alloccount.h"
#include "core/file/path.h"
#include "game/framework/scenecatalogue.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"

namespace {

constexpr int kActors = 200;
constexpr float kStep = 1.0f / 60.0f;

const char* const kShared = "";
const char* const kRoom =
    "local list = {}\n"
    "for i = 1, 200 do\n"
    "  list[i] = { name = 'actor' .. i, command = function(self)\n"
    "    while true do coroutine.yield(RESUME.ON_DELAY, 1) end end }\n"
    "end\n"
    "scene_spec = { actorlist = list }\n";

void BM_ActorUpdate_Engine(benchmark::State& state)
{
    TR50::RegisterMemoryFile("quest/shared.lua", kShared, 0);
    TR50::RegisterMemoryFile("bench_room.lua", kRoom, std::char_traits<char>::length(kRoom));
    auto* scene = new TR50::tScene();
    TR50::GetMainSceneSlot() = scene;
    if (!scene->LoadSceneSpec("bench_room.lua") || scene->GetActors().size() != size_t(kActors)) {
        state.SkipWithError("the room did not load");
    } else {
        scene->Update(kStep);
        const uint64_t before = TR50Bench::ThreadAllocations();
        for (auto _ : state) scene->Update(kStep);
        state.counters["allocs"] =
            benchmark::Counter(double(TR50Bench::ThreadAllocations() - before), benchmark::Counter::kAvgIterations);
        if (scene->GetActors()[0]->GetWaitMask() != (1 << 2)) state.SkipWithError("the actors do not wait");
    }
    delete scene;
    TR50::GetMainSceneSlot() = nullptr;
    TR50::ResetSharedQuestStrings();
    TR50::RegisterMemoryFile("bench_room.lua", nullptr, 0);
    TR50::RegisterMemoryFile("quest/shared.lua", nullptr, 0);
}
BENCHMARK(BM_ActorUpdate_Engine);

void BM_ActorUpdate_Reference(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L,
                  "RESUME = { ON_DELAY = 2 }\n"
                  "function proc() while true do coroutine.yield(RESUME.ON_DELAY, 1) end end\n");
    std::vector<lua_State*> threads;
    std::vector<float> wake(kActors, 0.0f);
    lua_newtable(L);
    for (int i = 0; i < kActors; ++i) {
        lua_State* T = lua_newthread(L);
        lua_rawseti(L, -2, i + 1);
        lua_getglobal(T, "proc");
        lua_resume(T, 0);
        lua_settop(T, 0);
        threads.push_back(T);
    }
    float clock = 0.0f;
    for (auto _ : state) {
        clock += kStep;
        for (int i = 0; i < kActors; ++i) {
            if (wake[size_t(i)] > clock) continue;
            lua_State* T = threads[size_t(i)];
            lua_pushinteger(T, 2);
            if (lua_resume(T, 1) != LUA_YIELD) state.SkipWithError("a coroutine failed");
            wake[size_t(i)] = clock + float(lua_tonumber(T, 2)) / 60.0f;
            lua_settop(T, 0);
        }
    }
    lua_close(L);
}
BENCHMARK(BM_ActorUpdate_Reference);

}  // namespace
