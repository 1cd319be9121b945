// The Lua face of the physics wrapper: the methods of "tBox2dScene",
// "tBox2dBody" and "tBox2dJoint" and the globals GenerateBox2d, DumpBox2d
// and SetPixelMeterFactor.
//
// Scripts can keep an object's "this" after the object is gone (a copy of
// the light userdata outlives the cleared field), so these methods do not go
// through the member dispatchers, which would call the member on whatever
// the pointer names: each one looks "this" up in the set of live physics
// objects first, and object arguments in the scene's owned set, before
// anything is read through them. A table argument is read like the object
// model's readers: a missing or mistyped number takes its default, a vector
// that is not a table its default, a missing component 0.
#include <cstring>

#include <lua.hpp>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/script/luawrappers.h"
#include "game/framework/luabinding.h"
#include "game/framework/luaobject.h"
#include "game/world/box2dscene.h"

namespace TR50 {

namespace {

// The Field readers read a physics method's table argument as Lua does.
// The number in field key of the table at index, or the fallback.
// lua-call-safe: only the physics natives below call the Field readers
float FieldNumber(LuaStack& s, int index, const char* key, float fallback)
{
    if (!s.IsTable(index)) return fallback;
    s.GetFieldInLuaCall(index, key);
    const float value = s.IsNumber(-1) ? static_cast<float>(s.ToNumber(-1)) : fallback;
    s.Pop(1);
    return value;
}

// The vector in field key ("x", "y", each 0 when no number), or the fallback
// when the field is not a table.
// lua-call-safe: only the physics natives below call it
TVec2 FieldVec2(LuaStack& s, int index, const char* key, TVec2 fallback)
{
    if (!s.IsTable(index)) return fallback;
    s.GetFieldInLuaCall(index, key);
    TVec2 value = fallback;
    if (s.IsTable(-1)) value = TVec2(FieldNumber(s, s.GetTop(), "x", 0.0f), FieldNumber(s, s.GetTop(), "y", 0.0f));
    s.Pop(1);
    return value;
}

// lua-call-safe: only the physics natives below call it
bool FieldPresent(LuaStack& s, int index, const char* key)
{
    if (!s.IsTable(index)) return false;
    s.GetFieldInLuaCall(index, key);
    const bool present = !s.IsNil(-1);
    s.Pop(1);
    return present;
}

// lua-call-safe: only the physics natives below call it
str TableFieldString(LuaStack& s, int index, const char* key)
{
    if (!s.IsTable(index)) return str();
    s.GetFieldInLuaCall(index, key);
    str value = s.IsString(-1) ? s.ToString(-1) : str();
    s.Pop(1);
    return value;
}

// The live object of class T that argument 1 ("this") names, or null after
// a report: a missing "this" is reported as the dispatchers report it, a
// stale or foreign one with a log line.
template <class T>
T* Self(LuaStack& s)
{
    void* object = LuaToObject(s, 1);
    if (!object) {
        LuaStack::ReportMissingThis(s, "dispatch_method");
        return nullptr;
    }
    baseObj* live = FindLivePhysicsObject(object, T::StaticClassRecord());
    if (!live) {
        DebugOut(StrFormat("%s method called on an object that is not a live %s", str(T::StaticClassRecord().name),
                           str(T::StaticClassRecord().name)));
        return nullptr;
    }
    return static_cast<T*>(live);
}

// A method closure: upvalue 2 holds the Lua name for the missing-object
// report, as the member dispatchers keep it.
void DefPhysicsMethod(LuaStack& stack, int (*method)(LuaStack&), const char* name)
{
    stack.NewUserdataCopy(sizeof method, &method);
    stack.PushString(name);
    stack.PushCClosure(
        [](lua_State* L) -> int {
            LuaStack s(L);
            int (*call)(LuaStack&) = nullptr;
            std::memcpy(&call, s.GetBoundFunction(), sizeof call);
            return call(s);
        },
        2);
    // Stored as DefMethod stores every other class's methods: under
    // protection, through the method table's "__newindex" (a script may
    // watch its class tables); an error there only leaves the method out.
    str error;
    if (!LuaProtectedSetField(stack.GetState(), -2, name, &error))
        DebugOut(StrPrintf("DefPhysicsMethod %s: the method table refused it: %s", name, error.c_str()));
}

// --- tBox2dScene ---

// lua-call-safe: a physics native, run only by Lua
int SceneGenerateBody(LuaStack& s)
{
    tBox2dScene* scene = Self<tBox2dScene>(s);
    if (!scene) return 0;
    tPhysicsBodyDef def;
    def.position = FieldVec2(s, 2, "position", TVec2(0.0f, 0.0f));
    def.angleDegrees = FieldNumber(s, 2, "angle", 0.0f);
    def.angularDamping = FieldNumber(s, 2, "angularDamping", 0.0f);
    def.linearDamping = FieldNumber(s, 2, "linearDamping", 0.0f);
    def.dynamic = FieldPresent(s, 2, "dynamic");
    LuaPushObject(s, scene->GenerateBody(def, &s));
    return 1;
}

// lua-call-safe: a physics native, run only by Lua
int SceneGenerateMouseJoint(LuaStack& s)
{
    tBox2dScene* scene = Self<tBox2dScene>(s);
    if (!scene) return 0;
    tBox2dBody* body = scene->FindBody(LuaToObject(s, 2));
    LuaPushObject(s, scene->GenerateMouseJoint(body, LuaToVec2(s, 3), &s));
    return 1;
}

int SceneGenerateFrictionJoint(LuaStack& s)
{
    tBox2dScene* scene = Self<tBox2dScene>(s);
    if (!scene) return 0;
    tBox2dBody* body = scene->FindBody(LuaToObject(s, 2));
    LuaPushObject(s, scene->GenerateFrictionJoint(body, static_cast<float>(s.ToNumber(3)), &s));
    return 1;
}

// lua-call-safe: a physics native, run only by Lua
int SceneQueryPixelBox(LuaStack& s)
{
    tBox2dScene* scene = Self<tBox2dScene>(s);
    if (!scene) return 0;
    LuaPushObject(s, scene->QueryPixelBox(LuaToVec2(s, 2), LuaToVec2(s, 3)));
    return 1;
}

int SceneDestroyJoint(LuaStack& s)
{
    tBox2dScene* scene = Self<tBox2dScene>(s);
    if (!scene || s.IsNil(2)) return 0;
    scene->DestroyJoint(scene->FindJoint(LuaToObject(s, 2)));
    return 0;
}

int SceneStep(LuaStack& s)
{
    if (tBox2dScene* scene = Self<tBox2dScene>(s)) scene->Step();
    return 0;
}

// lua-call-safe: a physics native, run only by Lua
int SceneSetGravity(LuaStack& s)
{
    if (tBox2dScene* scene = Self<tBox2dScene>(s)) scene->SetGravity(LuaToVec2(s, 2));
    return 0;
}

// --- tBox2dBody ---

// lua-call-safe: a physics native, run only by Lua
int BodyCreateFixture(LuaStack& s)
{
    tBox2dBody* body = Self<tBox2dBody>(s);
    if (!body) return 0;
    tPhysicsFixtureDef def;
    def.sizePixels = FieldVec2(s, 2, "size", TVec2(50.0f, 50.0f));
    def.position = FieldVec2(s, 2, "position", TVec2(0.0f, 0.0f));
    def.density = FieldNumber(s, 2, "density", 1.0f);
    def.angleDegrees = FieldNumber(s, 2, "angle", 0.0f);
    def.friction = FieldNumber(s, 2, "friction", 0.3f);
    def.restitution = FieldNumber(s, 2, "restitution", 0.0f);
    def.shape = TableFieldString(s, 2, "shape");
    body->CreateFixture(def);
    return 0;
}

int BodyGetPosition(LuaStack& s)
{
    tBox2dBody* body = Self<tBox2dBody>(s);
    LuaPushVec2(s, body ? body->GetPosition() : TVec2(0.0f, 0.0f));
    return 1;
}

int BodyGetVelocity(LuaStack& s)
{
    tBox2dBody* body = Self<tBox2dBody>(s);
    LuaPushVec2(s, body ? body->GetVelocity() : TVec2(0.0f, 0.0f));
    return 1;
}

int BodyGetRadians(LuaStack& s)
{
    tBox2dBody* body = Self<tBox2dBody>(s);
    s.PushNumber(body ? body->GetRadians() : 0.0f);
    return 1;
}

int BodyGetDegrees(LuaStack& s)
{
    tBox2dBody* body = Self<tBox2dBody>(s);
    s.PushNumber(body ? body->GetDegrees() : 0.0);
    return 1;
}

// --- tBox2dJoint ---

// lua-call-safe: a physics native, run only by Lua
int JointSetPosition(LuaStack& s)
{
    if (tBox2dJoint* joint = Self<tBox2dJoint>(s)) joint->SetPosition(LuaToVec2(s, 2));
    return 0;
}

// --- Globals ---

int GenerateBox2d(LuaStack& s)
{
    auto* scene = new tBox2dScene();
    scene->BindToLua(s);
    LuaPushObject(s, scene);
    return 1;
}

int DumpBox2d(LuaStack& s)
{
    if (s.IsNil(1)) return 0;
    void* object = LuaToObject(s, 1);
    baseObj* scene = object ? FindLivePhysicsObject(object, tBox2dScene::StaticClassRecord()) : nullptr;
    if (!scene) {
        DebugOut("DumpBox2d refused: the argument is not a live tBox2dScene");
        return 0;
    }
    delete scene;
    return 0;
}

int LuaSetPixelMeterFactor(LuaStack& s)
{
    SetPhysicsMetersPerPixel(static_cast<float>(s.ToNumber(1)));
    return 0;
}

}  // namespace

void tBox2dScene::RegisterMethods(LuaStack& stack)
{
    // ({position = point, angle = degrees, angularDamping = n, linearDamping = n, dynamic = true}) -> body or nil: a
    //   new body at that place in metres (static unless `dynamic` is there); nil, with a log line, for a bad value or
    //   at 4,096 bodies
    DefPhysicsMethod(stack, &SceneGenerateBody, "GenerateBody");
    // (body, target: point) -> joint or nil: a joint that pulls the body's point at the target (metres) toward where
    //   the joint's SetPosition puts it; nil, with a log line, for a body of another world or a bad target
    DefPhysicsMethod(stack, &SceneGenerateMouseJoint, "GenerateMouseJoint");
    // (body, factor: number) -> joint or nil: a joint that brakes the body's motion and turning, with a force of its
    //   mass times the factor
    DefPhysicsMethod(stack, &SceneGenerateFrictionJoint, "GenerateFrictionJoint");
    // (corner: point, corner: point) -> body or nil: a moving body with a fixture in that box (in pixels)
    DefPhysicsMethod(stack, &SceneQueryPixelBox, "QueryPixelBox");
    // (joint) -> nothing: removes one of the world's joints
    DefPhysicsMethod(stack, &SceneDestroyJoint, "DestroyJoint");
    // () -> nothing: moves the world on by one fixed step
    DefPhysicsMethod(stack, &SceneStep, "Step");
    // (gravity: point) -> nothing: the world's gravity in m/s^2 (each part at most 10,000)
    DefPhysicsMethod(stack, &SceneSetGravity, "SetGravity");
}

void tBox2dBody::RegisterMethods(LuaStack& stack)
{
    // ({size = point, position = point, density = n, angle = degrees, friction = n, restitution = n, shape = name})
    //   -> nothing: gives the body a box of that size in pixels (50 by 50 when missing), or with `shape` the
    //   triangles of the mesh "<shape>.dcombo"
    DefPhysicsMethod(stack, &BodyCreateFixture, "CreateFixture");
    // () -> point: the body's position in metres
    DefPhysicsMethod(stack, &BodyGetPosition, "GetPosition");
    // () -> point: the body's speed in metres a second
    DefPhysicsMethod(stack, &BodyGetVelocity, "GetVelocity");
    // () -> number: the body's angle in radians
    DefPhysicsMethod(stack, &BodyGetRadians, "GetRadians");
    // () -> number: the body's angle in degrees
    DefPhysicsMethod(stack, &BodyGetDegrees, "GetDegrees");
}

void tBox2dJoint::RegisterMethods(LuaStack& stack)
{
    // (target: point) -> nothing: where a mouse joint pulls its body's point to, in metres (other joints ignore
    // it)
    DefPhysicsMethod(stack, &JointSetPosition, "SetPosition");
}

void RegisterPhysicsLua(LuaStack& stack)
{
    // () -> physics: a new, empty physics world
    stack.RegisterFunction(&GenerateBox2d, "GenerateBox2d");
    // (physics) -> nothing: ends a physics world with its bodies and joints
    stack.RegisterFunction(&DumpBox2d, "DumpBox2d");
    // (pixels: number) -> nothing: how many pixels make a metre in every physics world
    stack.RegisterFunction(&LuaSetPixelMeterFactor, "SetPixelMeterFactor");
}

}  // namespace TR50
