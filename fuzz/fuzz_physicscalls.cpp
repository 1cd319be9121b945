// Scripts driving the physics wrapper with hostile values: the input is a
// sequence of Lua calls (bodies, box and mesh fixtures, joints, queries,
// steps, gravity, the pixel factor, scene destruction, objects of another
// scene, empty wrappers and stale tables) whose numbers are NaN, infinities,
// huge, tiny, negative or raw float bit patterns, and whose mesh files have
// vertices of any value. At most 96 calls, 48 bodies and 24 steps an input.
// Oracles: Box2D never asserts and nothing reaches freed memory (the
// sanitizers), every Lua call returns without error, each scene stays within
// its bounds and holds exactly the fixtures it counted, every body's
// position and angle stay finite, and unloading the state leaves no physics
// object alive.
#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "fuzzsupport.h"
#include "game/framework/gameenums.h"
#include "game/framework/luaobject.h"
#include "game/world/box2dscene.h"
#include "support/dcombowriter.h"
#include "support/fuzzreader.h"

using namespace TR50;

namespace {

using Reader = TR50Test::FuzzReader;

void Check(bool ok, int line = __builtin_LINE())
{
    if (ok) return;
    fprintf(stderr, "fuzz_physicscalls: check on line %d failed\n", line);
    abort();
}

double Hostile(Reader& in)
{
    switch (in.Byte() % 10) {
    case 0: return std::nan("");
    case 1: return HUGE_VAL;
    case 2: return -HUGE_VAL;
    case 3: return in.Byte() % 2 ? 1e300 : 1e-300;
    case 4: return in.Byte() % 2 ? 1.4e-45 : -3.4e38;
    case 5: {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | in.Byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 6: return double(int(in.Byte()) - 128) * 1000.0;
    default: return double(int(in.Byte()) - 64) / 16.0;
    }
}

void PushNumber(lua_State* L, Reader& in) { lua_pushnumber(L, Hostile(in)); }

void PushVec(lua_State* L, Reader& in)
{
    if (in.Byte() % 8 == 0) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    PushNumber(L, in);
    lua_setfield(L, -2, "x");
    PushNumber(L, in);
    lua_setfield(L, -2, "y");
}

// A table with some of the given keys; vector keys get vectors.
void PushTable(lua_State* L, Reader& in, const char* const* numbers, int numberCount, const char* const* vectors,
               int vectorCount)
{
    lua_newtable(L);
    const int fields = in.Byte() % 6;
    for (int i = 0; i < fields; ++i) {
        const uint8_t pick = in.Byte();
        if (pick % 2 && vectorCount > 0) {
            PushVec(L, in);
            lua_setfield(L, -2, vectors[(pick / 2) % vectorCount]);
        } else {
            PushNumber(L, in);
            lua_setfield(L, -2, numbers[(pick / 2) % numberCount]);
        }
    }
}

// Calls global table name's method with the arguments already pushed after
// the receiver (pushed first); the call must not raise.
void CallMethod(lua_State* L, int receiverIndex, const char* method, int args)
{
    lua_getfield(L, receiverIndex, method);
    lua_insert(L, -(args + 1));
    lua_pushvalue(L, receiverIndex);
    lua_insert(L, -(args + 1));
    Check(lua_pcall(L, args + 1, 0, 0) == 0);
}

// Pushes element i % n of the global array name (nil when empty).
void PushPick(lua_State* L, const char* name, uint8_t i)
{
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    const int n = int(lua_objlen(L, -1));
    if (n == 0) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, -1, 1 + i % n);
    lua_remove(L, -2);
}

void Append(lua_State* L, const char* name)
{
    // The value is on the top.
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    lua_insert(L, -2);
    lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
}

void CheckScene(tBox2dScene& scene)
{
    Check(scene.GetBodyCount() <= kMaxPhysicsBodies && scene.GetJointCount() <= kMaxPhysicsJoints &&
          scene.GetFixtureCount() <= kMaxPhysicsFixtures);
    int fixtures = 0;
    for (const b2Body* b = scene.GetWorld()->GetBodyList(); b; b = b->GetNext()) {
        Check(std::isfinite(b->GetPosition().x) && std::isfinite(b->GetPosition().y) && std::isfinite(b->GetAngle()));
        for (const b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) ++fixtures;
    }
    Check(fixtures == scene.GetFixtureCount());
    Check(scene.GetWorld()->GetJointCount() == scene.GetJointCount());
}

std::vector<uint8_t> s_mesh;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TR50Fuzz::SilenceLog();
    SetPixelMeterFactor(166.66666f);
    LuaStack stack;
    stack.OpenNewState();
    lua_State* L = stack.GetState();
    luaL_openlibs(L);
    RegisterLuaClasses(stack);
    RegisterPhysicsLua(stack);
    Check(stack.DoString("scenes = {GenerateBox2d()} bodies = {} joints = {Factory('tBox2dJoint')} "
                         "table.insert(bodies, Factory('tBox2dBody')) stale = {}") == 0);
    const int top = lua_gettop(L);
    Reader in{data, size};

    static const char* const kBodyNumbers[] = {"angle", "angularDamping", "linearDamping", "dynamic"};
    static const char* const kBodyVectors[] = {"position"};
    static const char* const kFixtureNumbers[] = {"density", "angle", "friction", "restitution"};
    static const char* const kFixtureVectors[] = {"size", "position"};
    int bodies = 0, steps = 0;
    for (int call = 0; call < 96 && !in.Empty(); ++call) {
        const uint8_t op = in.Byte();
        PushPick(L, "scenes", in.Byte());
        const int scene = lua_gettop(L);
        if (lua_isnil(L, scene)) {
            lua_settop(L, top);
            Check(stack.DoString("table.insert(scenes, GenerateBox2d())") == 0);
            continue;
        }
        switch (op % 14) {
        case 0:
            if (bodies++ >= 48) break;
            lua_getfield(L, scene, "GenerateBody");
            lua_pushvalue(L, scene);
            PushTable(L, in, kBodyNumbers, 4, kBodyVectors, 1);
            Check(lua_pcall(L, 2, 1, 0) == 0);
            if (!lua_isnil(L, -1)) Append(L, "bodies");
            break;
        case 1:
        case 2: {
            PushPick(L, "bodies", in.Byte());
            const int body = lua_gettop(L);
            if (lua_isnil(L, body)) break;
            PushTable(L, in, kFixtureNumbers, 4, kFixtureVectors, 2);
            if (op % 14 == 2) {
                // A mesh of up to four triangles over input vertices.
                TR50Test::DcomboSpec spec;
                for (int v = 0; v < 4; ++v) {
                    const int xHigh = in.Byte(), xLow = in.Byte(), yHigh = in.Byte(), yLow = in.Byte();
                    spec.vertices.push_back({int16_t(xHigh << 8 | xLow), int16_t(yHigh << 8 | yLow)});
                }
                for (int t = in.Byte() % 5; t > 0; --t)
                    spec.triangles.push_back({uint16_t(in.Byte() % 4), uint16_t(in.Byte() % 4), uint16_t(in.Byte() % 4)});
                s_mesh = TR50Test::WriteDcombo(spec);
                RegisterMemoryFile("fuzzshape.dcombo", s_mesh.data(), s_mesh.size());
                lua_pushstring(L, "fuzzshape");
                lua_setfield(L, -2, "shape");
            }
            CallMethod(L, body, "CreateFixture", 1);
            break;
        }
        case 3:
            lua_getfield(L, scene, "GenerateMouseJoint");
            lua_pushvalue(L, scene);
            PushPick(L, "bodies", in.Byte());
            PushVec(L, in);
            Check(lua_pcall(L, 3, 1, 0) == 0);
            if (!lua_isnil(L, -1)) Append(L, "joints");
            break;
        case 4:
            lua_getfield(L, scene, "GenerateFrictionJoint");
            lua_pushvalue(L, scene);
            PushPick(L, "bodies", in.Byte());
            PushNumber(L, in);
            Check(lua_pcall(L, 3, 1, 0) == 0);
            if (!lua_isnil(L, -1)) Append(L, "joints");
            break;
        case 5:
            lua_getfield(L, scene, "QueryPixelBox");
            lua_pushvalue(L, scene);
            PushVec(L, in);
            PushVec(L, in);
            Check(lua_pcall(L, 3, 1, 0) == 0);
            break;
        case 6:
            PushPick(L, "joints", in.Byte());
            CallMethod(L, scene, "DestroyJoint", 1);
            break;
        case 7:
            for (int n = in.Byte() % 4 + 1; n > 0 && steps < 24; --n, ++steps) CallMethod(L, scene, "Step", 0);
            break;
        case 8:
            PushVec(L, in);
            CallMethod(L, scene, "SetGravity", 1);
            break;
        case 9:
            lua_getfield(L, LUA_GLOBALSINDEX, "SetPixelMeterFactor");
            PushNumber(L, in);
            Check(lua_pcall(L, 1, 0, 0) == 0);
            break;
        case 10: {
            PushPick(L, "joints", in.Byte());
            const int joint = lua_gettop(L);
            if (lua_isnil(L, joint)) break;
            PushVec(L, in);
            CallMethod(L, joint, "SetPosition", 1);
            break;
        }
        case 11: {
            PushPick(L, "bodies", in.Byte());
            const int body = lua_gettop(L);
            if (lua_isnil(L, body)) break;
            for (const char* getter : {"GetPosition", "GetVelocity", "GetRadians", "GetDegrees"}) {
                lua_getfield(L, body, getter);
                lua_pushvalue(L, body);
                Check(lua_pcall(L, 1, 1, 0) == 0);
                if (lua_isnumber(L, -1)) Check(std::isfinite(lua_tonumber(L, -1)));
                lua_pop(L, 1);
            }
            break;
        }
        case 12:
            // Keeps the scene's address as a stale table, then destroys it.
            Check(stack.DoString("local s = scenes[1] table.insert(stale, setmetatable({this = s.this}, "
                                 "vtable.tBox2dScene)) DumpBox2d(s) table.remove(scenes, 1)") == 0);
            break;
        default:
            // Methods called on the wrong receivers and stale tables.
            Check(stack.DoString("local s = stale[1] or scenes[1] local b = bodies[#bodies] "
                                 "if s then s:Step() s:GenerateBody({}) DumpBox2d(b) end "
                                 "if b then b.CreateFixture(s, {}) b:GetPosition() end "
                                 "if scenes[2] and b then scenes[2]:GenerateFrictionJoint(b, 1) end") == 0);
            break;
        }
        lua_settop(L, top);
        // Every scene stays within its bounds, consistent and finite.
        lua_getfield(L, LUA_GLOBALSINDEX, "scenes");
        for (int i = 1, n = int(lua_objlen(L, -1)); i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            auto* s = static_cast<tBox2dScene*>(
                FindLivePhysicsObject(LuaToObject(stack, -1), tBox2dScene::StaticClassRecord()));
            Check(s != nullptr);
            CheckScene(*s);
            lua_pop(L, 1);
        }
        lua_settop(L, top);
    }
    RegisterMemoryFile("fuzzshape.dcombo", nullptr, 0);
    DestroyPhysicsScenesOf(L);
    Check(CountLivePhysicsObjects() == 0);
    stack.Release();
    return 0;
}
