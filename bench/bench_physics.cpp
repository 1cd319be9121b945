// The physics wrapper's step against Box2D stepped directly: 500 dynamic
// boxes (the default 50-pixel fixture, density 1, friction 0.3) in a grid
// above a static floor, then 60 steps of 1/60 s. The engine's world is built
// through Lua and stepped by 60 scene:Step() calls from one Lua chunk; the
// reference builds the same world in C++ and calls b2World::Step and
// ClearForces 60 times. Building is outside the timing; the ratio of the
// two figures is the wrapper's cost per step.
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <memory>
#include <string>

#include <lua.hpp>

#include "game/framework/gameenums.h"
#include "game/framework/luaobject.h"
#include "game/world/box2dscene.h"

using namespace TR50;

namespace {

// The grid and floor constants feed both the Lua chunk and the C++ reference, so a change here
// keeps the two worlds alike. 25 columns by 20 rows give the 500 boxes.
constexpr int kColumns = 25;
constexpr int kRows = 20;
constexpr float kSpacing = 0.7f;   // metres between box centres
// The lowest row is centred at y = 19 * 0.7 = 13.3 and the floor's top is at 16 - 0.5 = 15.5, so
// the boxes start above it.
constexpr float kFloorY = 16.0f;   // the floor's centre; y points down
constexpr float kFloorHalf[2] = {10.0f, 0.5f};

// Centres run from -12.5 * 0.7 = -8.75 for column 0 to 11.5 * 0.7 = 8.05 for column 24, within the
// floor's -10 to 10. The Lua chunk repeats this formula and must change with it.
float BoxX(int column) { return (float(column) - 0.5f * kColumns) * kSpacing; }
float BoxY(int row) { return float(row) * kSpacing; }

// The scene is stored in a Lua global because a separate chunk steps it later. Positions are in
// metres, while the floor's size is its half extents converted to pixels.
const char kBuild[] = R"(
scene = GenerateBox2d()
local floor = scene:GenerateBody({position = {x = 0, y = %FLOORY%}})
floor:CreateFixture({size = {x = %FLOORW%, y = %FLOORH%}})
for row = 0, %ROWS% - 1 do
  for column = 0, %COLUMNS% - 1 do
    local b = scene:GenerateBody({position = {x = (column - 0.5 * %COLUMNS%) * %SPACING%, y = row * %SPACING%},
                                 dynamic = true})
    b:CreateFixture({})
  end
end
)";

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement is not scanned again. The
    // pattern must not be empty, since it would match at each position and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string BuildChunk()
{
    const float ppm = GetPixelsPerMeter();
    std::string chunk = kBuild;
    chunk = Replace(chunk, "%FLOORY%", std::to_string(kFloorY));
    chunk = Replace(chunk, "%FLOORW%", std::to_string(kFloorHalf[0] * ppm));
    chunk = Replace(chunk, "%FLOORH%", std::to_string(kFloorHalf[1] * ppm));
    chunk = Replace(chunk, "%ROWS%", std::to_string(kRows));
    // This fills both the loop limit and the centring offset, which share one marker.
    chunk = Replace(chunk, "%COLUMNS%", std::to_string(kColumns));
    chunk = Replace(chunk, "%SPACING%", std::to_string(kSpacing));
    return chunk;
}

void BM_PhysicsStep_Engine(benchmark::State& state)
{
    LuaStack stack;
    stack.OpenNewState();
    lua_State* L = stack.GetState();
    luaL_openlibs(L);
    RegisterLuaClasses(stack);
    RegisterPhysicsLua(stack);
    const std::string build = BuildChunk();
    // The right-hand scene is still the global, so the loop then uses a local instead of looking
    // the global up for each step. Compiling this short chunk is part of the timed figure.
    const char steps[] = "local scene = scene for i = 1, 60 do scene:Step() end";
    for (auto _ : state) {
        state.PauseTiming();
        // The world is rebuilt for each iteration, because stepping moves the boxes. On failure
        // Lua leaves its message on top of the stack, and the loop must be left after
        // SkipWithError.
        if (luaL_dostring(L, build.c_str()) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        state.ResumeTiming();
        if (luaL_dostring(L, steps) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        state.PauseTiming();
        DestroyPhysicsScenesOf(L);
        // The timer must be running again here, since the next pass begins by pausing it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 60);
}
// One iteration is 60 steps, so a reported 6 ms would mean 0.1 ms a step.
BENCHMARK(BM_PhysicsStep_Engine)->Unit(benchmark::kMillisecond);

void BM_PhysicsStep_Reference(benchmark::State& state)
{
    const float half = 50.0f * GetMetersPerPixel();
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(0.0f, 9.813f));
        world->SetAllowSleeping(true);
        // A default body definition is static, and with no fixture this body collides with
        // nothing.
        b2BodyDef ground;
        world->CreateBody(&ground);
        b2BodyDef floorDef;
        floorDef.position.Set(0.0f, kFloorY);
        b2Body* floor = world->CreateBody(&floorDef);
        // CreateFixture clones the shape, so this local and the boxes' shapes below need not
        // outlive the call.
        b2PolygonShape floorBox;
        floorBox.SetAsBox(kFloorHalf[0], kFloorHalf[1], b2Vec2(0.0f, 0.0f), 0.0f);
        b2FixtureDef floorFixture;
        floorFixture.shape = &floorBox;
        floorFixture.density = 1.0f;
        floorFixture.friction = 0.3f;
        floor->CreateFixture(&floorFixture);
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                b2BodyDef def;
                def.type = b2_dynamicBody;
                def.position.Set(BoxX(column), BoxY(row));
                b2Body* body = world->CreateBody(&def);
                b2PolygonShape box;
                box.SetAsBox(half, half, b2Vec2(0.0f, 0.0f), 0.0f);
                b2FixtureDef fixture;
                fixture.shape = &box;
                fixture.density = 1.0f;
                fixture.friction = 0.3f;
                body->CreateFixture(&fixture);
            }
        }
        state.ResumeTiming();
        for (int i = 0; i < 60; ++i) {
            // The step is 1/60 s as a float, with 6 velocity and 2 position iterations.
            world->Step(0.016666668f, 6, 2);
            world->ClearForces();
        }
        state.PauseTiming();
        // The world is freed while the timer is paused, so tearing down 500 bodies is not counted.
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_PhysicsStep_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
