// The physics wrapper for mini-games: a physics scene owns one Box2D world
// with a static ground body, the body and joint wrappers it made and one
// debug drawer. Scripts create scenes, give them bodies with box or
// mesh-shaped fixtures, pull bodies with mouse joints, brake their spin with
// friction joints and call Step once per frame; nothing steps by itself.
//
// Units: the world works in metres, seconds and radians; a process-wide
// factor converts pixels (metres per pixel, 1 / 166.66666 at start).
//
// Safety: nothing a script passes can make Box2D assert or reach freed
// memory. Every number must be finite; a size is 0.5 to 100,000 pixels, a
// position at most 100,000 m from the origin, dampings, densities,
// frictions, restitutions and friction factors at least 0, a gravity
// component at most 10,000 m/s^2. A polygon is added only when Box2D can
// take it as it is: no edge shorter than kMinPolygonEdge, a doubled area of
// at least 1e-6 m^2 that float rounding cannot turn over, and, on a dynamic
// body, mass and rotational inertia that stay finite, within bounds and
// positive, with every joint on the body within kMaxPhysicsJointLoad. Bounds
// per scene: kMaxPhysicsBodies, kMaxPhysicsJoints, kMaxPhysicsFixtures. A
// refused call adds nothing and writes one log line. Bodies and joints
// handed to a scene must be in that scene's owned set; objects are looked up
// by address in the owned set (or the set of live physics objects) before
// anything reads them. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <box2d/b2_polygon_shape.h>

#include "core/base/str.h"
#include "core/base/vector.h"
#include "game/framework/gameenums.h"
#include "game/framework/luaobject.h"

class b2World;
class b2Body;
class b2Joint;
struct b2JointDef;

namespace TR50 {

constexpr int kMaxPhysicsBodies = 4096;
constexpr int kMaxPhysicsJoints = 1024;
constexpr int kMaxPhysicsFixtures = 16384;
constexpr float kMaxPhysicsDistance = 100000.0f;     // metres from the origin
constexpr float kMinFixturePixels = 0.5f;            // a size component
constexpr float kMaxFixturePixels = 100000.0f;
constexpr float kMaxPhysicsGravity = 10000.0f;       // per component, m/s^2
constexpr double kMinPolygonDoubledArea = 1e-6;      // m^2
// Twice Box2D's vertex weld distance (half its linear slop), in metres.
constexpr double kMinPolygonEdge = 0.005;
// Largest mass (kg) or rotational inertia a dynamic body may reach, and
// the smallest mass and central inertia of a dynamic body that has weight.
constexpr double kMaxPhysicsMass = 1e30;
constexpr double kMinPhysicsMass = 1e-9;
constexpr double kMinPhysicsInertia = 1e-18;
// Largest 2 / mass + lever^2 / inertia, and smallest 2 / mass, of a body
// held by a joint, so that the joint solver's 2 x 2 effective-mass products
// neither overflow nor vanish in float.
constexpr double kMaxPhysicsJointLoad = 1e15;
constexpr double kMinPhysicsJointLoad = 1e-15;
// The fixed step of Step.
constexpr float kPhysicsStep = 0.016666668f;

// The script's SetPixelMeterFactor: metres per pixel = m, pixels per metre
// = 1 / m, into the framework's process-wide factors (gameenums.h). Takes
// only a finite m above 0 whose reciprocal is finite; false (and one log
// line) otherwise.
bool SetPhysicsMetersPerPixel(float metersPerPixel);

// How a mesh fixture's shape name becomes a file path (the main scene's
// rule for its asset names); the world installs it. Without one the name is
// used as it stands. The ".dcombo" extension is added before the call.
using TPhysicsPathResolver = str (*)(const str& name);
void SetPhysicsPathResolver(TPhysicsPathResolver resolver);

// What GenerateBody reads from its table.
struct tPhysicsBodyDef {
    TVec2 position{0.0f, 0.0f};  // metres
    float angleDegrees = 0.0f;
    float angularDamping = 0.0f;
    float linearDamping = 0.0f;
    bool dynamic = false;
};

// What CreateFixture reads from its table.
struct tPhysicsFixtureDef {
    TVec2 sizePixels{50.0f, 50.0f};  // half-widths, converted by the factor
    TVec2 position{0.0f, 0.0f};      // metres for a box, pixels for a shape
    float density = 1.0f;
    float angleDegrees = 0.0f;
    float friction = 0.3f;
    float restitution = 0.0f;
    str shape;                       // a ".dcombo" name without extension
};

class tBox2dScene;
class tPhysicsDebugDraw;

class tBox2dBody : public baseObj {
public:
    tBox2dBody();
    ~tBox2dBody() override;
    static baseObj* Create() { return new tBox2dBody(); }
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);

    // Adds fixtures through the owning scene; an empty wrapper ignores it.
    // The number of fixtures added.
    int CreateFixture(const tPhysicsFixtureDef& def);
    // (0, 0) or 0 for an empty wrapper.
    TVec2 GetPosition() const;
    TVec2 GetVelocity() const;
    float GetRadians() const;
    double GetDegrees() const;

    b2Body* GetBody() const { return m_body; }
    tBox2dScene* GetScene() const { return m_scene; }

private:
    friend class tBox2dScene;
    b2Body* m_body = nullptr;
    tBox2dScene* m_scene = nullptr;
};

class tBox2dJoint : public baseObj {
public:
    tBox2dJoint();
    ~tBox2dJoint() override;
    static baseObj* Create() { return new tBox2dJoint(); }
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);

    // Moves a mouse joint's target (metres; finite, within the position
    // bound), waking its body; any other joint or an empty wrapper ignores it.
    void SetPosition(TVec2 target);
    b2Joint* GetJoint() const { return m_joint; }
    tBox2dScene* GetScene() const { return m_scene; }

private:
    friend class tBox2dScene;
    b2Joint* m_joint = nullptr;
    tBox2dScene* m_scene = nullptr;
};

class tBox2dScene : public baseObj {
public:
    // Becomes the current scene; builds the world (gravity (0, 9.813),
    // sleeping allowed), its debug drawer and the ground body.
    tBox2dScene();
    // Clears the current-scene reference when it is this scene, then
    // deletes the drawer, the world and every owned wrapper (releasing
    // their Lua bindings).
    ~tBox2dScene() override;
    static baseObj* Create() { return new tBox2dScene(); }
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);

    // Null (with a log line) when refused. New wrappers are bound to Lua on
    // the given stack when one is given.
    tBox2dBody* GenerateBody(const tPhysicsBodyDef& def, LuaStack* stack = nullptr);
    tBox2dJoint* GenerateMouseJoint(tBox2dBody* body, TVec2 target, LuaStack* stack = nullptr);
    tBox2dJoint* GenerateFrictionJoint(tBox2dBody* body, float factor, LuaStack* stack = nullptr);
    // The first non-static body whose fixtures' boxes touch the box from
    // corner a to corner b (pixels); null when none.
    tBox2dBody* QueryPixelBox(TVec2 a, TVec2 b);
    // True when the joint was this scene's and is gone.
    bool DestroyJoint(tBox2dJoint* joint);
    void Step();
    bool SetGravity(TVec2 gravity);
    TVec2 GetGravity() const;

    // Owned-set lookups by address; nothing is read through the pointer.
    tBox2dBody* FindBody(const void* object) const;
    tBox2dJoint* FindJoint(const void* object) const;
    int GetBodyCount() const { return int(m_bodies.size()); }
    int GetJointCount() const { return int(m_joints.size()); }
    int GetFixtureCount() const { return m_fixtureCount; }
    b2World* GetWorld() const { return m_world.get(); }
    b2Body* GetGround() const { return m_ground; }

    // Called by the body wrapper.
    int AddFixtures(tBox2dBody& body, const tPhysicsFixtureDef& def);
    // Unbinds the scene and every owned wrapper from Lua.
    void ReleaseAllLuaTables();
    // Draws the world's shapes and centres of mass through the renderer.
    void DrawDebug();

private:
    // Adds the polygons as fixtures, all or none; the number added.
    int AddPolygons(b2Body& body, const std::vector<b2PolygonShape>& shapes, const tPhysicsFixtureDef& def);
    void BindNew(baseObj& object, LuaStack* stack);
    // The body is this scene's and a joint may be added; else a log line.
    bool CanJoin(const char* call, tBox2dBody* wrapper) const;
    // Wakes the second body, creates the joint and its wrapper.
    tBox2dJoint* AddJoint(b2JointDef& def, LuaStack* stack);

    std::unique_ptr<tPhysicsDebugDraw> m_drawer;
    std::unique_ptr<b2World> m_world;
    // Each body's place before the running step (kept to reuse its memory).
    struct tBodyPlace {
        b2Body* body;
        b2Vec2 position;
        float angle;
    };
    std::vector<tBodyPlace> m_stepStart;
    b2Body* m_ground = nullptr;
    std::set<const baseObj*> m_bodies;
    std::set<const baseObj*> m_joints;
    int m_fixtureCount = 0;
};

// The current scene (the one made last that still lives), or null.
tBox2dScene* GetCurrentPhysicsScene();
// Draws the current scene's debug view: no texture, the world matrix scaled
// by pixels per metre for the duration, restored afterwards.
void DrawPhysicsDebug();
// Destroys every physics object (scenes with their bodies and joints, and
// empty wrappers) bound to a table of the given Lua state's universe,
// releasing their bindings; call it before the state closes.
void DestroyPhysicsScenesOf(lua_State* state);
// Destroys the current scene and every other physics object still alive,
// releasing their Lua bindings (their states must still be open).
void DestroyPhysicsGlobals();
// The live physics object of that address and class, or null; nothing is
// read through the pointer unless it is live.
baseObj* FindLivePhysicsObject(const void* object, const LuaClassRecord& record);
int CountLivePhysicsObjects();

// Lua: the classes' methods come with the class registry; this registers
// the globals GenerateBox2d, DumpBox2d and SetPixelMeterFactor.
void RegisterPhysicsLua(LuaStack& stack);

}  // namespace TR50
