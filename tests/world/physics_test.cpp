// The physics wrapper: scenes, bodies, fixtures (boxes and walk-mesh
// triangles), joints, the pixel query, the fixed step, hostile script calls,
// scene lifetimes (current scene, room unload) and the debug view.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <cstring>
#include <lua.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "core/render/renderer.h"
#include "game/framework/luaobject.h"
#include "game/world/box2dscene.h"
#include "render/render_fixture.h"
#include "support/dcombowriter.h"
#include "support/logcapture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Metres per pixel, the inverse of the pixels-per-metre value that ResetFactor sets. It comes to
// 0.006, so the default half-width of 50 pixels is 0.3 m.
const float kDefaultFactor = 1.0f / 166.66666f;

// Back to the start-up factors.
void ResetFactor() { SetPixelMeterFactor(166.66666f); }

// A Lua state with the classes and the physics globals; every physics
// object is gone after each test.
class PhysicsLua : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factor lives outside the Lua state, so a value left by an earlier test would
        // otherwise change the sizes here.
        ResetFactor();
        stack.OpenNewState();
        luaL_openlibs(stack.GetState());
        RegisterLuaClasses(stack);
        RegisterPhysicsLua(stack);
    }
    void TearDown() override
    {
        // The order matters: scenes go while their Lua state is still open, because destroying
        // them clears the `this` fields of the Lua objects. The globals follow, the count proves
        // that nothing is left, and the state closes after that.
        DestroyPhysicsScenesOf(stack.GetState());
        DestroyPhysicsGlobals();
        EXPECT_EQ(CountLivePhysicsObjects(), 0);
        stack.Release();
        ResetFactor();
        SetPhysicsPathResolver(nullptr);
    }
    void Run(const std::string& code)
    {
        // DoString answers 0 on success and otherwise leaves the error message on top of the
        // stack. A failed ASSERT returns from Run and not from the calling test, which then
        // carries on with whatever the script managed to set.
        ASSERT_EQ(stack.DoString(code.c_str()), 0) << stack.ToString(-1).c_str();
    }
    // Runs "return expression", gives what reading the result answers and
    // leaves the stack as it was.
    template <class Read>
    auto Eval(const std::string& expression, Read read)
    {
        // The old top is kept so that the Pop below removes whatever was pushed, a result or an
        // error message. EXPECT is used because gtest allows ASSERT in void functions only, so
        // `read` still runs after a failed script and then sees the message.
        const int top = stack.GetTop();
        EXPECT_EQ(stack.DoString(("return " + expression).c_str()), 0) << stack.ToString(-1).c_str();
        auto value = read();
        stack.Pop(stack.GetTop() - top);
        return value;
    }
    double Number(const std::string& expression)
    {
        return Eval(expression, [&] { return stack.ToNumber(-1); });
    }
    bool IsNil(const std::string& expression)
    {
        return Eval(expression, [&] { return stack.IsNil(-1); });
    }
    // The native object a Lua expression names.
    template <class T>
    T* Object(const std::string& expression)
    {
        // The address that Lua holds goes through the list of live objects, together with T's
        // class record, before the cast. The pointer is not kept alive by this, so it must not be
        // used after the object's scene is destroyed.
        return Eval(expression, [&] {
            return static_cast<T*>(FindLivePhysicsObject(LuaToObject(stack, -1), T::StaticClassRecord()));
        });
    }

    // Looks up the Lua global `scene` afresh on each call, so a test must have assigned that name
    // first.
    tBox2dScene* scene() { return Object<tBox2dScene>("scene"); }

    LuaStack stack;
};

// The polygon vertices of a body's fixtures, in metres, in fixture order.
std::vector<std::vector<b2Vec2>> Polygons(const tBox2dBody& body)
{
    // The cast has no check of the shape type, so this is for bodies whose fixtures are polygons.
    // Vertices are in the body's own frame: the body's position and angle do not show in them.
    std::vector<std::vector<b2Vec2>> out;
    for (const b2Fixture* f = body.GetBody()->GetFixtureList(); f; f = f->GetNext()) {
        const auto* shape = static_cast<const b2PolygonShape*>(f->GetShape());
        out.emplace_back(shape->m_vertices, shape->m_vertices + shape->m_count);
    }
    return out;
}

// Corners as a set of rounded millimetre pairs, for order-free comparison.
std::set<std::pair<long, long>> Corners(const std::vector<b2Vec2>& polygon)
{
    std::set<std::pair<long, long>> out;
    // Rounding absorbs float noise, so 0.29999 m and 0.3 m both give 300. The set also loses the
    // winding, which the mesh test therefore checks separately.
    for (const b2Vec2& v : polygon) out.insert({std::lround(v.x * 1000.0f), std::lround(v.y * 1000.0f)});
    return out;
}

TEST_F(PhysicsLua, BodiesFallOnlyWhenDynamicAndOnlyWhenStepped)
{
    Run("scene = GenerateBox2d()");
    tBox2dScene* scene = Object<tBox2dScene>("scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(GetCurrentPhysicsScene(), scene);
    EXPECT_EQ(scene->GetGravity(), TVec2(0.0f, 9.813f));
    EXPECT_TRUE(scene->GetWorld()->GetAllowSleeping());
    EXPECT_EQ(scene->GetGround()->GetType(), b2_staticBody);

    // `table` is Lua source for the body definition. A nil in a table constructor leaves the key
    // absent, so the last two rows give the same table, while false and 0 are values that are
    // present.
    struct Case {
        const char* table;
        bool falls;
    } cases[] = {
        {"{position = {x = 1, y = 1}, dynamic = true}", true},
        {"{position = {x = 1, y = 1}, dynamic = false}", true},  // any value but nil
        {"{position = {x = 1, y = 1}, dynamic = 0}", true},
        {"{position = {x = 1, y = 1}}", false},
        {"{position = {x = 1, y = 1}, dynamic = nil}", false},
    };
    // Side by side, 2 m apart, so that they never touch.
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The bodies all sit at (1, 1) and just the boxes are shifted, so the position checks are
        // the same for every case. A default box is about 0.6 m wide, which leaves a wide gap at 2
        // m spacing.
        const std::string b = "b" + std::to_string(i);
        Run(b + " = scene:GenerateBody(" + cases[i].table + ") " + b + ":CreateFixture({position = {x = " +
            std::to_string(2 * i) + ", y = 0}})");
    }
    // Never stepped: nothing moves.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Number("b" + std::to_string(i) + ":GetPosition().y"), 1.0);
    // Sixty steps of 1/60 s make about one second. Gravity points to +y, so falling means that y
    // grows.
    Run("for i = 1, 60 do scene:Step() end");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const double y = Number("b" + std::to_string(i) + ":GetPosition().y");
        // The bodies that stay are compared exactly: even a tiny drift would mean that they took
        // part in the motion.
        if (cases[i].falls) EXPECT_GT(y, 1.0) << cases[i].table;
        else EXPECT_EQ(y, 1.0) << cases[i].table;
        EXPECT_EQ(Number("b" + std::to_string(i) + ":GetPosition().x"), 1.0) << cases[i].table;
    }
    EXPECT_GT(Number("b0:GetVelocity().y"), 0.0);
    EXPECT_EQ(Number("b3:GetVelocity().y"), 0.0);
}

TEST_F(PhysicsLua, StepIsExactlyOneFixedStep)
{
    Run("scene = GenerateBox2d() body = scene:GenerateBody({dynamic = true}) body:CreateFixture({})");
    Run("scene:Step()");
    // From rest, one step adds gravity times the step length: 9.813 / 60 = 0.16355 m/s. A step
    // split in two or a variable step length would show in this value or in the next one.
    EXPECT_FLOAT_EQ(float(Number("body:GetVelocity().y")), 9.813f * 0.016666668f);
    Run("scene:Step() scene:Step()");
    // Three steps so far, counting the one above: 3 * 0.16355 = 0.49065 m/s.
    EXPECT_FLOAT_EQ(float(Number("body:GetVelocity().y")), 3.0f * 9.813f * 0.016666668f);
    // The new gravity has to act from the very next step. Velocity along x was 0 until now, so one
    // step gives -2 / 60 = -0.0333 m/s.
    Run("scene:SetGravity({x = -2, y = 0}) scene:Step()");
    EXPECT_FLOAT_EQ(float(Number("body:GetVelocity().x")), -2.0f * 0.016666668f);
}

TEST_F(PhysicsLua, AStepThatTurnsABodyNonFinitePutsItBackAndStopsIt)
{
    // The second body stands 4 m away, so no contact can carry the bad velocity over to it.
    Run("scene = GenerateBox2d() body = scene:GenerateBody({position = {x = 1, y = 2}, dynamic = true}) "
        "body:CreateFixture({}) other = scene:GenerateBody({position = {x = 5, y = 2}, dynamic = true}) "
        "other:CreateFixture({})");
    // What a blown-up solve leaves (set directly: the solver reaches it only
    // from extreme inputs).
    Object<tBox2dBody>("body")->GetBody()->SetLinearVelocity(b2Vec2(std::nanf(""), 0.0f));
    // Capturing starts before the step, since the message is written while stepping.
    LogCapture log;
    Run("scene:Step()");
    // Exact comparison: the body returns to the position it had before the step, not to the origin
    // or to some nearby point.
    EXPECT_EQ(Number("body:GetPosition().x"), 1.0);
    EXPECT_EQ(Number("body:GetPosition().y"), 2.0);
    EXPECT_EQ(Number("body:GetVelocity().x"), 0.0);
    EXPECT_EQ(Number("body:GetVelocity().y"), 0.0);
    EXPECT_NE(log.Text().find("a body's motion stopped being finite"), std::string::npos);
    // The others step on as usual, and so does it afterwards.
    EXPECT_GT(Number("other:GetVelocity().y"), 0.0);
    // The body was stopped but not taken out of the simulation, so gravity speeds it up again in
    // the next step.
    Run("scene:Step()");
    EXPECT_GT(Number("body:GetVelocity().y"), 0.0);
}

TEST_F(PhysicsLua, DefaultBoxFollowsTheFactor)
{
    // The Lua function takes metres per pixel: 0.01 turns the default 50 pixels into 0.5 m. The
    // C++ function of the same name, called in ResetFactor, takes pixels per metre. The empty
    // setup keeps the start-up factor.
    struct Case {
        const char* setup;
        float half;
    } cases[] = {
        {"", 50.0f * kDefaultFactor},  // about 0.3 m
        {"SetPixelMeterFactor(0.01)", 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        Run(c.setup);
        Run("scene = GenerateBox2d() body = scene:GenerateBody({}) body:CreateFixture({})");
        tBox2dBody* body = Object<tBox2dBody>("body");
        // EXPECT with `continue` instead of ASSERT lets the second case run even when the first
        // one fails.
        EXPECT_NE(body, nullptr);
        if (!body)
            continue;
        const b2Fixture* f = body->GetBody()->GetFixtureList();
        EXPECT_NE(f, nullptr);
        if (!f)
            continue;
        EXPECT_EQ(f->GetNext(), nullptr);
        EXPECT_FLOAT_EQ(f->GetDensity(), 1.0f);
        EXPECT_FLOAT_EQ(f->GetFriction(), 0.3f);
        EXPECT_FLOAT_EQ(f->GetRestitution(), 0.0f);
        const b2AABB box = f->GetAABB(0);
        // Box2D adds the polygon radius to a polygon's bounding box on all sides, so it is taken
        // off again to get the plain half-width. The body is at the origin, which makes the box's
        // edges equal to plus and minus that half-width.
        const float skin = b2_polygonRadius;
        EXPECT_NEAR(box.upperBound.x - skin, c.half, 1e-5f) << c.setup;
        EXPECT_NEAR(box.lowerBound.y + skin, -c.half, 1e-5f) << c.setup;
        // Destroys the scene before the next case makes its own under the same names.
        Run("DumpBox2d(scene)");
    }
    // Ties the computed value to a plain number, since the case above uses the same constant as
    // the code it checks.
    EXPECT_NEAR(50.0f * kDefaultFactor, 0.3f, 1e-4f);
}

TEST_F(PhysicsLua, FixtureTableIsRead)
{
    // Angles are given in degrees in Lua, for the body as well as for the fixture. Box2D itself
    // works in radians, hence the two getters below.
    Run("scene = GenerateBox2d() body = scene:GenerateBody({dynamic = 1, angle = 90, angularDamping = 2, "
        "linearDamping = 3})");
    // The units are mixed here: a box's size is in pixels and counts as half-widths, while its
    // position is in metres.
    Run("body:CreateFixture({size = {x = 100, y = 50}, position = {x = 2, y = 0}, angle = 90, density = 4, "
        "friction = 0.5, restitution = 0.25})");
    tBox2dBody* body = Object<tBox2dBody>("body");
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(Number("body:GetDegrees()"), 90.0, 1e-4);
    EXPECT_NEAR(Number("body:GetRadians()"), 3.1415927 / 2, 1e-6);
    EXPECT_FLOAT_EQ(body->GetBody()->GetAngularDamping(), 2.0f);
    EXPECT_FLOAT_EQ(body->GetBody()->GetLinearDamping(), 3.0f);
    const b2Fixture* f = body->GetBody()->GetFixtureList();
    EXPECT_FLOAT_EQ(f->GetDensity(), 4.0f);
    EXPECT_FLOAT_EQ(f->GetFriction(), 0.5f);
    EXPECT_FLOAT_EQ(f->GetRestitution(), 0.25f);
    // 100 x 50 pixels turned by 90 degrees about (2, 0): 50 px across x.
    const float hx = 50.0f * kDefaultFactor, hy = 100.0f * kDefaultFactor;
    const auto corners = Corners(Polygons(*body)[0]);
    const std::set<std::pair<long, long>> expected = {
        {std::lround((2 - hx) * 1000), std::lround(-hy * 1000)}, {std::lround((2 + hx) * 1000), std::lround(-hy * 1000)},
        {std::lround((2 + hx) * 1000), std::lround(hy * 1000)},  {std::lround((2 - hx) * 1000), std::lround(hy * 1000)}};
    EXPECT_EQ(corners, expected);
    // Mass of a 4 kg/m^2 box of full widths 2hy by 2hx.
    EXPECT_NEAR(body->GetBody()->GetMass(), 4.0f * 4.0f * hx * hy, 1e-4f);
}

TEST_F(PhysicsLua, QueryPixelBoxFindsMovableBodiesOnly)
{
    // Set before the fixtures are made, because the factor decides their size in metres as well as
    // how the query's pixels are read.
    SetPhysicsMetersPerPixel(0.01f);
    // A dynamic box of half-width 0.5 m at (5, 5) m: pixels 450..550.
    Run("scene = GenerateBox2d() mover = scene:GenerateBody({position = {x = 5, y = 5}, dynamic = true}) "
        "mover:CreateFixture({}) wall = scene:GenerateBody({position = {x = 20, y = 20}}) wall:CreateFixture({})");
    // Box2D's broad phase stores boxes with a margin. The mover's edge at 5.5 m grows by the 0.01
    // m polygon radius and the 0.1 m margin to 5.61 m, so a query from pixel 552 (5.52 m) still
    // finds it and one from pixel 700 does not. The wall covers 19.5 to 20.5 m and does overlap
    // its query, so the nil there comes from its being static.
    struct Case {
        const char* a;
        const char* b;
        const char* found;  // "mover" or nil
    } cases[] = {
        {"{x = 500, y = 500}", "{x = 501, y = 501}", "mover"},   // inside
        {"{x = 440, y = 440}", "{x = 452, y = 452}", "mover"},   // touching a corner
        {"{x = 552, y = 500}", "{x = 560, y = 510}", "mover"},   // the fattened box (0.1 m) reaches it
        {"{x = 700, y = 700}", "{x = 800, y = 800}", nullptr},   // beyond the fattened box
        {"{x = 1990, y = 1990}", "{x = 2010, y = 2010}", nullptr},  // a static body only
        {"{x = -10, y = -10}", "{x = 10, y = 10}", nullptr},     // the ground body
    };
    for (const Case& c : cases) {
        const std::string query = std::string("scene:QueryPixelBox(") + c.a + ", " + c.b + ")";
        // The comparison is made inside Lua, which shows that the query answers with the object
        // that the script already holds. `and 1 or 0` turns it into a number that can be read
        // back.
        if (c.found) EXPECT_EQ(Number(query + " == mover and 1 or 0"), 1.0) << c.a;
        else EXPECT_TRUE(IsNil(query)) << c.a;
    }
}

TEST_F(PhysicsLua, MouseJointPullsWithForceFixedAtCreation)
{
    Run("scene = GenerateBox2d() body = scene:GenerateBody({position = {x = 1, y = 1}, dynamic = true}) "
        "body:CreateFixture({}) scene:SetGravity({x = 0, y = 0})");
    tBox2dBody* body = Object<tBox2dBody>("body");
    // A default box is 0.6 m by 0.6 m at density 1, so about 0.36 kg, and the joint's force limit
    // becomes about 360 N.
    const float mass = body->GetBody()->GetMass();
    ASSERT_GT(mass, 0.0f);
    // The joint holds the body at the target's point.
    Run("joint = scene:GenerateMouseJoint(body, {x = 1, y = 1})");
    tBox2dJoint* joint = Object<tBox2dJoint>("joint");
    ASSERT_NE(joint, nullptr);
    auto* mouse = static_cast<b2MouseJoint*>(joint->GetJoint());
    ASSERT_EQ(mouse->GetType(), e_mouseJoint);
    EXPECT_FLOAT_EQ(mouse->GetMaxForce(), 1000.0f * mass);
    float stiffness = 0, damping = 0;
    // The joint is tuned to 5 Hz and a damping ratio of 1. The ground is static and has no mass,
    // so Box2D bases both values on the body's mass alone.
    b2LinearStiffness(stiffness, damping, 5.0f, 1.0f, scene()->GetGround(), body->GetBody());
    EXPECT_FLOAT_EQ(mouse->GetStiffness(), stiffness);
    EXPECT_FLOAT_EQ(mouse->GetDamping(), damping);
    EXPECT_EQ(mouse->GetBodyA(), scene()->GetGround());
    // More mass later leaves the force as it was.
    Run("body:CreateFixture({position = {x = 0, y = 1}})");
    // The second box doubles the mass to about 0.72 kg. A limit worked out anew would now be about
    // 720 N.
    EXPECT_GT(body->GetBody()->GetMass(), mass);
    EXPECT_FLOAT_EQ(mouse->GetMaxForce(), 1000.0f * mass);
    // Gravity is off and the held point already lies on the target, so the spring has nothing to
    // correct and the body must stay put.
    Run("for i = 1, 60 do scene:Step() end");
    EXPECT_NEAR(Number("body:GetPosition().x"), 1.0, 1e-3);
    // The target moves, wakes the body and pulls it along.
    body->GetBody()->SetAwake(false);
    // The body was put to sleep just before, and no step runs until the checks are done, so the
    // wake-up must come from this call.
    Run("joint:SetPosition({x = 3, y = 1})");
    EXPECT_EQ(mouse->GetTarget(), b2Vec2(3, 1));
    EXPECT_TRUE(body->GetBody()->IsAwake());
    Run("for i = 1, 60 do scene:Step() end");
    EXPECT_GT(Number("body:GetPosition().x"), 2.0);
    // After this `joint` and `mouse` point to destroyed objects, so the checks below go through
    // the scene and the Lua table instead.
    Run("scene:DestroyJoint(joint)");
    EXPECT_EQ(scene()->GetJointCount(), 0);
    EXPECT_TRUE(IsNil("joint.this"));
}

TEST_F(PhysicsLua, FrictionJointBrakesSpinAndIgnoresSetPosition)
{
    // `free` is the control: an equal box without a joint, 5 m away so that the two cannot touch.
    Run("scene = GenerateBox2d() scene:SetGravity({x = 0, y = 0}) "
        "free = scene:GenerateBody({dynamic = true}) free:CreateFixture({}) "
        "braked = scene:GenerateBody({position = {x = 5, y = 0}, dynamic = true}) braked:CreateFixture({}) "
        "joint = scene:GenerateFrictionJoint(braked, 2)");
    tBox2dJoint* joint = Object<tBox2dJoint>("joint");
    ASSERT_NE(joint, nullptr);
    auto* friction = static_cast<b2FrictionJoint*>(joint->GetJoint());
    ASSERT_EQ(friction->GetType(), e_frictionJoint);
    tBox2dBody* braked = Object<tBox2dBody>("braked");
    EXPECT_FLOAT_EQ(friction->GetMaxTorque(), braked->GetBody()->GetMass() * 2.0f);
    // With no force allowed the joint resists rotation but leaves the body free to slide.
    EXPECT_FLOAT_EQ(friction->GetMaxForce(), 0.0f);
    EXPECT_EQ(friction->GetLocalAnchorB(), b2Vec2(0, 0));
    // The anchor is read before the call so that it can be compared afterwards. SetPosition moves
    // a mouse joint's target, but a friction joint has none.
    const b2Vec2 anchor = friction->GetAnchorA();
    Run("joint:SetPosition({x = 9, y = 9})");
    EXPECT_EQ(friction->GetAnchorA(), anchor);
    Object<tBox2dBody>("free")->GetBody()->SetAngularVelocity(3.0f);
    braked->GetBody()->SetAngularVelocity(3.0f);
    Run("for i = 1, 30 do scene:Step() end");
    // Without gravity, damping or contacts nothing slows the free box, so its spin stays at 3.
    EXPECT_FLOAT_EQ(Object<tBox2dBody>("free")->GetBody()->GetAngularVelocity(), 3.0f);
    // The limit is 0.36 * 2 = 0.72 N m and the box's inertia about 0.0216 kg m^2, which gives
    // roughly 33 rad/s^2. The spin is used up within about a tenth of a second, well inside the 30
    // steps.
    EXPECT_LT(braked->GetBody()->GetAngularVelocity(), 3.0f);
}

TEST_F(PhysicsLua, MeshFixturesTurnClockwiseTrianglesAndSkipDegenerateOnes)
{
    // A mesh vertex is in pixels, so 100 becomes 1 m.
    SetPhysicsMetersPerPixel(0.01f);
    DcomboSpec spec;
    spec.vertices = {{0, 0}, {100, 0}, {0, 100}, {100, 100}, {200, 0}, {300, 0}};
    // The sign of the cross product of two edges tells the cases apart. Triangle 0, 1, 2 gives 100
    // * 100, which is positive. Triangle 1, 2, 3 has edges (-100, 100) and (0, 100) and gives
    // -10000, so it has to be turned. In 0, 4, 5 all points lie on y = 0, which gives 0 and no
    // area.
    spec.triangles = {{0, 1, 2}, {1, 2, 3}, {0, 4, 5}};  // as drawn, clockwise, collinear
    const std::vector<uint8_t> bytes = WriteDcombo(spec);
    RegisterMemoryFile("physics/shapes/crate.dcombo", bytes.data(), bytes.size());
    // Puts a folder before the shape's name. The large mesh test sets no resolver and finds its
    // file under the bare name.
    SetPhysicsPathResolver([](const str& name) { return "physics/shapes/" + name; });
    LogCapture log;
    // The size is not a number on purpose: a shape's mesh has its own dimensions, so the bad size
    // must not stop it. For a box the same value is refused.
    Run("scene = GenerateBox2d() body = scene:GenerateBody({dynamic = true}) "
        "body:CreateFixture({shape = 'crate', position = {x = 10, y = 0}, size = {x = 0 / 0, y = 1}, density = 2})");
    RegisterMemoryFile("physics/shapes/crate.dcombo", nullptr, 0);
    tBox2dBody* body = Object<tBox2dBody>("body");
    const auto polygons = Polygons(*body);
    // ASSERT, because the checks below index both polygons.
    ASSERT_EQ(polygons.size(), 2u);
    using Set = std::set<std::pair<long, long>>;
    // Fixtures are listed newest first.
    EXPECT_EQ(Corners(polygons[1]), (Set{{100, 0}, {1100, 0}, {100, 1000}}));
    EXPECT_EQ(Corners(polygons[0]), (Set{{1100, 0}, {100, 1000}, {1100, 1000}}));
    for (const auto& polygon : polygons) {
        // Positive means counter-clockwise in Box2D's sense, which the corner sets above cannot
        // show.
        const b2Vec2 e1 = polygon[1] - polygon[0], e2 = polygon[2] - polygon[0];
        EXPECT_GT(b2Cross(e1, e2), 0.0f);
    }
    // Two right triangles with legs of 1 m have 0.5 m^2 each. One square metre at density 2 weighs
    // 2 kg.
    EXPECT_NEAR(body->GetBody()->GetMass(), 2.0f * 1.0f, 1e-4f);
    EXPECT_EQ(scene()->GetFixtureCount(), 2);
    // The count of 1 is the collinear triangle. The one that was turned is used and not reported.
    EXPECT_TRUE(log.Contains("1 degenerate or unusable triangles")) << log.Text();

    // A missing file gives no fixtures.
    Run("body:CreateFixture({shape = 'missing'})");
    // The count is unchanged, and the call raised no Lua error either, or Run would have failed.
    EXPECT_EQ(scene()->GetFixtureCount(), 2);
}

// A mesh of 2,000 triangles on a dynamic body goes in at once, with its
// whole mass; one placed where its inertia would round away goes in not at
// all.
TEST_F(PhysicsLua, LargeMeshGoesInWholeOrNotAtAll)
{
    SetPhysicsMetersPerPixel(0.01f);
    DcomboSpec spec;
    const int columns = 40, rows = 25;
    // Row by row, 41 vertices in a row and 26 rows. That makes 1066 vertices, so the indices fit
    // in 16 bits.
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) spec.vertices.push_back({int16_t(x * 10), int16_t(y * 10)});
    // Index of a grid point in that order: at(0, 1) is 41, the first vertex of the second row.
    auto at = [&](int x, int y) { return uint16_t(y * (columns + 1) + x); };
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            // The two halves of one cell share the diagonal from its top right to its bottom left
            // corner, and both are wound the same way. With 40 * 25 cells that makes 2000
            // triangles.
            spec.triangles.push_back({at(x, y), at(x + 1, y), at(x, y + 1)});
            spec.triangles.push_back({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    }
    const std::vector<uint8_t> bytes = WriteDcombo(spec);
    RegisterMemoryFile("grid.dcombo", bytes.data(), bytes.size());
    // With 0.01 m per pixel the second mesh is placed 900 m from its body's origin.
    Run("scene = GenerateBox2d() body = scene:GenerateBody({dynamic = true}) body:CreateFixture({shape = 'grid'}) "
        "far = scene:GenerateBody({dynamic = true}) far:CreateFixture({shape = 'grid', position = {x = 90000, y = 0}})");
    RegisterMemoryFile("grid.dcombo", nullptr, 0);
    // The 2000 all belong to the first body. A mesh taken in part on the second one would raise
    // the count.
    EXPECT_EQ(scene()->GetFixtureCount(), 2000);
    // 4 m by 2.5 m at density 1, centred in the grid.
    const b2Body* body = Object<tBox2dBody>("body")->GetBody();
    // 4 * 2.5 * 1 = 10 kg. Any lost triangle would lower the mass by 0.005 kg, which the tolerance
    // of 0.001 still catches.
    EXPECT_NEAR(body->GetMass(), 10.0f, 1e-3f);
    EXPECT_NEAR(body->GetLocalCenter().x, 2.0f, 1e-4f);
    EXPECT_NEAR(body->GetLocalCenter().y, 1.25f, 1e-4f);
    EXPECT_EQ(Object<tBox2dBody>("far")->GetBody()->GetFixtureList(), nullptr);
    Run("for i = 1, 5 do scene:Step() end");
    EXPECT_GT(Number("body:GetPosition().y"), 0.0);
}

TEST_F(PhysicsLua, HostileCallsAreRefusedWithoutHarm)
{
    // `stranger` and `theirs` belong to the second scene. The objects made by Factory have a live
    // Lua object but no Box2D body or joint behind them.
    Run("scene = GenerateBox2d() other = GenerateBox2d() "
        "body = scene:GenerateBody({dynamic = true}) body:CreateFixture({}) "
        "stranger = other:GenerateBody({dynamic = true}) stranger:CreateFixture({}) "
        "theirs = other:GenerateMouseJoint(stranger, {x = 0, y = 0}) empty = Factory('tBox2dBody') "
        "emptyJoint = Factory('tBox2dJoint')");
    tBox2dScene* mine = Object<tBox2dScene>("scene");
    struct Case {
        const char* code;
        // The ground body is not part of the count: a scene with just `body` in it reports 1.
        int bodies, joints, fixtures;  // of "scene" afterwards
    } cases[] = {
        {"scene:GenerateBody({position = {x = 0 / 0, y = 0}})", 1, 0, 1},
        {"scene:GenerateBody({position = {x = 1e6, y = 0}})", 1, 0, 1},
        {"scene:GenerateBody({angle = 1 / 0})", 1, 0, 1},
        {"scene:GenerateBody({linearDamping = -1, dynamic = true})", 1, 0, 1},
        {"body:CreateFixture({size = {x = 0 / 0, y = 10}})", 1, 0, 1},
        {"body:CreateFixture({size = {x = 0.1, y = 10}})", 1, 0, 1},
        {"body:CreateFixture({size = {x = 1e6, y = 10}})", 1, 0, 1},
        {"body:CreateFixture({density = -1})", 1, 0, 1},
        {"body:CreateFixture({density = 1e38})", 1, 0, 1},
        {"body:CreateFixture({friction = 0 / 0})", 1, 0, 1},
        // A half-pixel box this far out rounds to a point in float.
        {"body:CreateFixture({position = {x = 70000, y = 70000}, size = {x = 0.5, y = 0.5}})", 1, 0, 1},
        {"SetPixelMeterFactor(0) SetPixelMeterFactor(-1) SetPixelMeterFactor(0 / 0) SetPixelMeterFactor(1e-45)", 1, 0,
         1},
        {"scene:GenerateMouseJoint(stranger, {x = 0, y = 0})", 1, 0, 1},
        {"scene:GenerateMouseJoint(empty, {x = 0, y = 0})", 1, 0, 1},
        {"scene:GenerateMouseJoint(body, {x = 0 / 0, y = 0})", 1, 0, 1},
        {"scene:GenerateMouseJoint(nil, {x = 0, y = 0})", 1, 0, 1},
        {"scene:GenerateFrictionJoint(body, -1)", 1, 0, 1},
        {"scene:GenerateFrictionJoint(body, 1 / 0)", 1, 0, 1},
        {"scene:GenerateFrictionJoint(scene, 1)", 1, 0, 1},
        {"scene:DestroyJoint(theirs)", 1, 0, 1},
        {"scene:DestroyJoint(emptyJoint)", 1, 0, 1},
        {"scene:DestroyJoint(body)", 1, 0, 1},
        {"scene:SetGravity({x = 1 / 0, y = 0}) scene:SetGravity({x = 0, y = 1e9})", 1, 0, 1},
        {"scene:QueryPixelBox({x = 0 / 0, y = 0}, {x = 1, y = 1})", 1, 0, 1},
        {"empty:CreateFixture({}) assert(empty:GetDegrees() == 0 and empty:GetRadians() == 0 and "
         "empty:GetPosition().x == 0 and empty:GetVelocity().y == 0) emptyJoint:SetPosition({x = 1, y = 1})",
         1, 0, 1},
        {"body.GetPosition(scene) body.GetPosition({}) scene.Step(body) scene.Step(nil)", 1, 0, 1},
        // Far from the body's origin a box leaves no rotational inertia in float.
        {"far = scene:GenerateBody({dynamic = true}) far:CreateFixture({position = {x = 90000, y = 0}})", 2, 0, 1},
        // Too light to weigh anything, then too light to hold 1 km away.
        {"light = scene:GenerateBody({dynamic = true}) light:CreateFixture({density = 1e-30})", 3, 0, 1},
        {"light:CreateFixture({density = 1e-8}) scene:GenerateMouseJoint(light, {x = 1000, y = 0})", 3, 0, 2},
        {"for i = 1, 5000 do scene:GenerateBody({}) end", 4096, 0, 2},
    };
    // The cases share one scene and build on each other, so the order of the rows matters. `far`
    // and `light` stay as bodies even though their first boxes are refused, which takes the count
    // from 1 to 3, and the box of density 1e-8 is accepted as the second fixture. The last loop
    // starts at 3 and stops at the limit of 4096. Run also demands that a refusal raises no Lua
    // error.
    for (const Case& c : cases) {
        Run(c.code);
        EXPECT_EQ(mine->GetBodyCount(), c.bodies) << c.code;
        EXPECT_EQ(mine->GetJointCount(), c.joints) << c.code;
        EXPECT_EQ(mine->GetFixtureCount(), c.fixtures) << c.code;
    }
    // The first scene was asked to destroy this joint and had to leave it alone, as it belongs to
    // the other one.
    EXPECT_EQ(Object<tBox2dScene>("other")->GetJointCount(), 1);
    // None of the four factors was taken over, neither zero, negative and not-a-number values nor
    // one so small that its inverse overflows a float.
    EXPECT_FLOAT_EQ(GetMetersPerPixel(), kDefaultFactor);
    EXPECT_EQ(mine->GetGravity(), TVec2(0.0f, 9.813f));
    // The scene must still step with everything the accepted calls have left in it, up to the full
    // number of bodies.
    Run("for i = 1, 10 do scene:Step() end");
    EXPECT_TRUE(std::isfinite(Number("body:GetPosition().y")));
}

TEST_F(PhysicsLua, StaleObjectsAreNeverFollowed)
{
    // The addresses are copied into plain Lua variables before the dump, since destroying the
    // scene clears `this` in the objects but cannot reach such copies.
    Run("scene = GenerateBox2d() body = scene:GenerateBody({dynamic = true}) joint = "
        "scene:GenerateMouseJoint(body, {x = 1, y = 1}) keptScene, keptBody, keptJoint = scene.this, body.this, "
        "joint.this DumpBox2d(scene)");
    // Destroying the scene takes its body and joint along, and their Lua tables are cleared as
    // well.
    EXPECT_TRUE(IsNil("scene.this"));
    EXPECT_TRUE(IsNil("body.this"));
    EXPECT_TRUE(IsNil("joint.this"));
    EXPECT_EQ(CountLivePhysicsObjects(), 0);
    // Copies of the old addresses reach nothing.
    Run("local s = setmetatable({this = keptScene}, vtable.tBox2dScene) "
        "local b = setmetatable({this = keptBody}, vtable.tBox2dBody) "
        "local j = setmetatable({this = keptJoint}, vtable.tBox2dJoint) "
        "assert(s:GenerateBody({}) == nil) s:Step() b:CreateFixture({}) assert(b:GetPosition().x == 0) "
        "j:SetPosition({x = 2, y = 2}) DumpBox2d(s) DumpBox2d(keptScene) DumpBox2d(b)");
    // The tables above carry the classes' metatables, so the calls do reach the native methods
    // with an old address. They answer nil or zero, and GenerateBody on a destroyed scene has
    // created nothing.
    EXPECT_EQ(CountLivePhysicsObjects(), 0);
}

// Scenes made and destroyed in either order: the current reference and
// the drawer stay with the scene that owns them.
TEST_F(PhysicsLua, TwoScenesDestroyedInEitherOrder)
{
    for (bool newerFirst : {false, true}) {
        Run("a = GenerateBox2d() b = GenerateBox2d()");
        tBox2dScene* a = Object<tBox2dScene>("a");
        tBox2dScene* b = Object<tBox2dScene>("b");
        // The scene made last becomes the current one.
        EXPECT_EQ(GetCurrentPhysicsScene(), b);
        Run(newerFirst ? "DumpBox2d(b)" : "DumpBox2d(a)");
        // Destroying the older scene leaves the current one in place. Destroying the current one
        // leaves none: the reference does not fall back to `a`.
        EXPECT_EQ(GetCurrentPhysicsScene(), newerFirst ? nullptr : b);
        tBox2dScene* left = newerFirst ? a : b;
        // Reads the remaining world to show that it outlived the other scene.
        EXPECT_NE(left->GetWorld()->GetGravity().y, 0.0f);
        Run(newerFirst ? "a:Step() DumpBox2d(a)" : "b:Step() DumpBox2d(b)");
        EXPECT_EQ(GetCurrentPhysicsScene(), nullptr);
        EXPECT_EQ(CountLivePhysicsObjects(), 0);
    }
    // Shutting down takes the current scene and anything else left.
    Run("a = GenerateBox2d() b = GenerateBox2d() b:GenerateBody({}) a:GenerateBody({}) e = Factory('tBox2dJoint')");
    // Takes the scene that is not current, the bodies of both, and a joint that was never attached
    // to a scene. TearDown calls it again, so it also has to cope with nothing being left.
    DestroyPhysicsGlobals();
    EXPECT_EQ(CountLivePhysicsObjects(), 0);
    EXPECT_TRUE(IsNil("a.this"));
    EXPECT_TRUE(IsNil("b.this"));
    EXPECT_TRUE(IsNil("e.this"));
}

TEST_F(PhysicsLua, RoomUnloadDestroysItsScenesBeforeTheStateCloses)
{
    // A second state with its own registration stands for a room. It is separate from the
    // fixture's `stack`, so ownership by state can be told apart.
    LuaStack room;
    room.OpenNewState();
    luaL_openlibs(room.GetState());
    RegisterLuaClasses(room);
    RegisterPhysicsLua(room);
    ASSERT_EQ(room.DoString("s = GenerateBox2d() b = s:GenerateBody({dynamic = true}) b:CreateFixture({}) "
                            "j = s:GenerateFrictionJoint(b, 1) e = Factory('tBox2dBody') f = Factory('tBox2dScene') "
                            "co = coroutine.create(function() t = GenerateBox2d() end) coroutine.resume(co)"),
              0)
        << room.ToString(-1).c_str();
    // A scene of the test's own state stays.
    Run("mine = GenerateBox2d()");
    const int before = CountLivePhysicsObjects();
    // Six from the room, namely s, b, j, e, f and t, plus `mine`. `t` is made inside a coroutine,
    // which has a lua_State pointer of its own but shares the globals, so the unload must
    // recognise it as the room's too.
    EXPECT_EQ(before, 7);
    // Has to come before Release: it clears fields in the room's tables, which is possible while
    // that state is open, and the loop below reads them.
    DestroyPhysicsScenesOf(room.GetState());
    EXPECT_EQ(CountLivePhysicsObjects(), 1);
    for (const char* name : {"s", "b", "j", "e", "f", "t"}) {
        // Pushes the global and then its field, so two values are popped at the end of each round.
        room.GetGlobalInLuaCall(name);
        room.GetFieldInLuaCall(-1, "this");
        EXPECT_TRUE(room.IsNil(-1)) << name;
        room.Pop(2);
    }
    room.Release();
    ASSERT_NE(Object<tBox2dScene>("mine"), nullptr);
    Run("mine:Step()");
}

// The debug view through the recording device: a dynamic box draws as a
// fan and an outline in metres, with its body frame, under the world
// matrix scaled by pixels per metre, which is restored afterwards.
class PhysicsDebugDraw : public NullRendererFixture {
protected:
    void SetUp() override { Start(64); }
    void TearDown() override
    {
        // There is no Lua state here, so this is also what removes the scene if an ASSERT ends the
        // test before its own delete. The physics goes before the renderer is stopped.
        DestroyPhysicsGlobals();
        ResetFactor();
        Stop();
    }
};

// Records each draw instead of batching it, with the world matrix in force.
class CapturingEffect : public TEffect {
public:
    struct Draw {
        int primitive;
        std::vector<TVertexColorTex> vertices;
        TMat4 world;
    };
    bool ApplyStates(TRendererImpl& impl) override
    {
        // The base call still applies the effect's states, but its own answer is dropped in favour
        // of false.
        TEffect::ApplyStates(impl);
        return false;
    }
    void Draw(int primitive, const TVertexSet& set, const uint16_t*, int) override
    {
        // The cast relies on the debug view using this vertex type throughout. The vertices are
        // copied and the matrix is read now, because the matrix is put back once the debug view is
        // done.
        const auto* v = static_cast<const TVertexColorTex*>(set.GetVertices());
        draws.push_back({primitive, std::vector<TVertexColorTex>(v, v + set.GetCount()),
                         TRenderer::Instance()->GetWorldMatrix()});
    }
    // `struct` is needed here because the member function Draw hides the type of the same name.
    std::vector<struct Draw> draws;
};

TEST_F(PhysicsDebugDraw, DrawsShapesAndFramesInMetresUnderTheScaledMatrix)
{
    SetPhysicsMetersPerPixel(0.01f);
    // Made without Lua, so the test owns it until the delete near the end. A new scene becomes the
    // current one, which is the one that DrawPhysicsDebug shows.
    auto* scene = new tBox2dScene();
    tPhysicsBodyDef def;
    def.position = TVec2(2, 1);
    def.dynamic = true;
    tBox2dBody* body = scene->GenerateBody(def);
    // CreateFixture answers the number of fixtures added. The default definition gives a box of 50
    // pixels half-width, here 0.5 m.
    ASSERT_EQ(body->CreateFixture(tPhysicsFixtureDef()), 1);

    // Through the recording device with the default effect.
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin2d());
    TMat4 before;
    before.SetIdentity();
    before.At(3, 0) = 5.0f;
    renderer->SetWorldMatrix(before);
    // Drops the calls made while the frame was being set up, so that the list holds those of the
    // debug view.
    device->ClearCalls();
    DrawPhysicsDebug();
    // The cache may still hold back the last draws. They must reach the device before its calls
    // are read.
    renderer->Cache().Flush();
    // The shift of 5 set above makes this matrix differ from the identity, so a mere reset would
    // not pass as restoring it.
    EXPECT_EQ(renderer->GetWorldMatrix(), before);
    // (primitive, primitive count) of each device draw: the cache hands the
    // fan over as a triangle list.
    std::vector<std::pair<uint64_t, uint64_t>> draws;
    for (const TGpuCall& call : device->Calls())
        if (call.name == "DrawPrimitiveUP") draws.push_back({call.args[0], call.args[1]});
    // The box, then the frames of the box's body and of the ground body.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{kPrimTriangleList, 2}, {kPrimLineStrip, 4},
                                                                 {kPrimLineList, 1},     {kPrimLineList, 1},
                                                                 {kPrimLineList, 1},     {kPrimLineList, 1}};
    // A fan of 4 vertices makes 2 triangles, and an outline of 5 points makes 4 segments. The two
    // bodies have two axes of one line each, which gives the four line lists.
    EXPECT_EQ(draws, expected);
    renderer->End2d();
    renderer->EndDraw();

    // The same draw captured by an effect, to see the matrix in force.
    auto capture = std::make_shared<CapturingEffect>();
    // Starts from a mode other than 0, so the 0 found after the frame must have been set by the
    // debug view.
    capture->SetBlendMode(2);
    // One 3-D frame (effects can be set there) drawing the debug view.
    auto captureFrame = [&] {
        // A failed ASSERT leaves just this lambda, and the test itself goes on to the check of the
        // draw count.
        ASSERT_TRUE(renderer->BeginDraw());
        ASSERT_TRUE(renderer->Begin3d());
        renderer->SetEffect(capture);
        DrawPhysicsDebug();
        renderer->End3d();
        renderer->EndDraw();
    };
    captureFrame();
    ASSERT_EQ(capture->draws.size(), 6u);
    EXPECT_EQ(capture->GetBlendMode(), 0);
    for (const auto& d : capture->draws) {
        // 1 / 0.01 = 100 pixels per metre. There is no shift, so the body at 2 m appears at x =
        // 200, and the zero depth scale flattens the z of 1 that the vertices carry.
        EXPECT_FLOAT_EQ(d.world.At(0, 0), 100.0f);
        EXPECT_FLOAT_EQ(d.world.At(1, 1), 100.0f);
        EXPECT_FLOAT_EQ(d.world.At(2, 2), 0.0f);
        EXPECT_FLOAT_EQ(d.world.At(3, 0), 0.0f);
        for (const TVertexColorTex& v : d.vertices) EXPECT_EQ(v.z, 1.0f);
    }
    const auto& fan = capture->draws[0];
    EXPECT_EQ(fan.primitive, kPrimTriangleFan);
    ASSERT_EQ(fan.vertices.size(), 4u);
    // The body's position is already in the vertices: 2 - 0.5 = 1.5 and 1 - 0.5 = 0.5.
    EXPECT_NEAR(fan.vertices[0].x, 1.5f, 1e-5f);  // a 0.5 m half-width box about (2, 1)
    EXPECT_NEAR(fan.vertices[0].y, 0.5f, 1e-5f);
    // Alpha is the top byte of the colour. The fill is half transparent at 127, while the outline
    // below is opaque at 255.
    EXPECT_EQ(fan.vertices[0].color >> 24, 127u);
    const auto& outline = capture->draws[1];
    EXPECT_EQ(outline.primitive, kPrimLineStrip);
    ASSERT_EQ(outline.vertices.size(), 5u);
    // A line strip does not close itself, so the fifth vertex repeats the first.
    EXPECT_EQ(outline.vertices[4].x, outline.vertices[0].x);
    EXPECT_EQ(outline.vertices[0].color >> 24, 255u);
    const auto& xAxis = capture->draws[2];
    EXPECT_EQ(xAxis.primitive, kPrimLineList);
    EXPECT_NEAR(xAxis.vertices[0].x, 2.0f, 1e-5f);
    EXPECT_NEAR(xAxis.vertices[0].y, 1.0f, 1e-5f);
    // Colours are alpha, red, green, blue from the top byte down: the x axis is opaque red and the
    // y axis opaque green. The axes are 0.4 m long, which is 40 pixels at this factor.
    EXPECT_EQ(xAxis.vertices[0].color, 0xFFFF0000u);
    EXPECT_NEAR(xAxis.vertices[1].x - xAxis.vertices[0].x, 0.4f, 1e-5f);
    EXPECT_EQ(capture->draws[3].vertices[0].color, 0xFF00FF00u);
    EXPECT_NEAR(capture->draws[3].vertices[1].y - capture->draws[3].vertices[0].y, 0.4f, 1e-5f);

    // Without a current scene nothing is drawn.
    delete scene;
    // The list still holds the first frame's six draws, so it is emptied before the second frame.
    // `body` went with the scene and must not be used from here on.
    capture->draws.clear();
    captureFrame();
    EXPECT_TRUE(capture->draws.empty());
}

}  // namespace
