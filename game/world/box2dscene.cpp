// The physics scene and its body and joint wrappers over Box2D 2.4.1 (see
// box2dscene.h). Box2D asserts on bad input even in Debian's build, so every
// value reaches it checked: the polygon and mass checks below repeat, in
// double precision and with margins, the tests Box2D makes in float when it
// takes a polygon or recomputes a body's mass.
#include "game/world/box2dscene.h"

#include <box2d/box2d.h>

#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "game/world/box2ddebugdraw.h"
#include "game/world/mesh.h"

namespace TR50 {

namespace {

TPhysicsPathResolver s_pathResolver = nullptr;
tBox2dScene* s_currentScene = nullptr;

// Every physics object alive, by its baseObj address.
std::set<const baseObj*>& LiveObjects()
{
    static std::set<const baseObj*> live;
    return live;
}

const float kDegreesToRadians = 3.1415927f / 180.0f;

void Refuse(const char* call, const char* why) { DebugOut(StrFormat("%s refused: %s", str(call), str(why))); }

bool Finite(float v) { return std::isfinite(v); }
bool Finite(TVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool FiniteNonNegative(float v) { return std::isfinite(v) && v >= 0.0f; }
bool WithinDistance(TVec2 v)
{
    return Finite(v) && std::hypot(double(v.x), double(v.y)) <= double(kMaxPhysicsDistance);
}

// Twice the signed area of the corner b turns between a and c, in double.
double Turn(const b2Vec2& a, const b2Vec2& b, const b2Vec2& c)
{
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Whether Box2D can take the polygon (at most 8 vertices, counter-clockwise)
// as it is: every coordinate finite and within twice the position bound, no
// two vertices closer than kMinPolygonEdge (Box2D would weld them and
// assert), every corner turning left by more than the rounding of Box2D's
// float arithmetic (which grows with the square of the longest edge), so
// the float polygon is convex and keeps its orientation, and a doubled area
// of at least kMinPolygonDoubledArea.
bool IsSafePolygon(const b2Vec2* v, int count)
{
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    double longest = 0.0;
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y)) return false;
        if (std::fabs(double(v[i].x)) > 2.0 * kMaxPhysicsDistance || std::fabs(double(v[i].y)) > 2.0 * kMaxPhysicsDistance)
            return false;
        for (int j = i + 1; j < count; ++j) {
            const double dx = double(v[j].x) - v[i].x, dy = double(v[j].y) - v[i].y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < kMinPolygonEdge * kMinPolygonEdge) return false;
            longest = std::max(longest, d2);
        }
    }
    const double rounding = 64.0 * FLT_EPSILON * longest;
    double doubled = 0.0;
    for (int i = 0; i < count; ++i) {
        if (!(Turn(v[i], v[(i + 1) % count], v[(i + 2) % count]) > rounding)) return false;
        if (i >= 1 && i + 1 < count) doubled += Turn(v[0], v[i], v[i + 1]);
    }
    return doubled >= kMinPolygonDoubledArea;
}

// A dynamic body's mass data summed in double from its fixtures: mass,
// centre of mass (body coordinates), inertia about the origin and about
// the centre.
struct tMassSums {
    double mass = 0.0, cx = 0.0, cy = 0.0, inertia = 0.0, central = 0.0;
    int weighted = 0;
    bool finite = true;
};

tMassSums SumMass(const b2Body& body)
{
    tMassSums sums;
    double momentX = 0.0, momentY = 0.0;
    for (const b2Fixture* f = body.GetFixtureList(); f; f = f->GetNext()) {
        if (f->GetDensity() == 0.0f) continue;
        b2MassData data;
        f->GetMassData(&data);
        sums.finite = sums.finite && std::isfinite(data.mass) && std::isfinite(data.I);
        ++sums.weighted;
        sums.mass += data.mass;
        momentX += double(data.mass) * data.center.x;
        momentY += double(data.mass) * data.center.y;
        sums.inertia += data.I;
    }
    if (sums.mass > 0.0) {
        sums.cx = momentX / sums.mass;
        sums.cy = momentY / sums.mass;
        sums.central = sums.inertia - sums.mass * (sums.cx * sums.cx + sums.cy * sums.cy);
    }
    return sums;
}

// Whether a joint holding the body at the anchor (body coordinates) keeps
// the joint solver's effective-mass terms (inverse mass, and inverse inertia
// times the squared lever) small enough that their products stay finite in
// float, neither overflowing nor vanishing. A weightless body has none.
bool IsSafeJointLoad(const tMassSums& sums, const b2Vec2& anchor)
{
    if (sums.weighted == 0 || !(sums.mass > 0.0)) return true;
    const double rx = anchor.x - sums.cx, ry = anchor.y - sums.cy;
    const double load = 2.0 / sums.mass + (rx * rx + ry * ry) / sums.central;
    return std::isfinite(load) && load <= kMaxPhysicsJointLoad && 2.0 / sums.mass >= kMinPhysicsJointLoad;
}

// Whether Box2D's recomputation of a dynamic body's mass from its fixtures
// as they stand keeps the mass and rotational inertia finite, within
// bounds and positive: the inertia about the centre of mass is the inertia
// about the body's origin less mass x |centre|^2, and it must stay well
// above the rounding of that difference. Checked in double, then with
// Box2D's own float sums in its order, so that its check of the result
// cannot fail; the body's joints must stay within their load.
bool IsSafeMass(const b2Body& body)
{
    if (body.GetType() != b2_dynamicBody) return true;
    const tMassSums sums = SumMass(body);
    if (sums.weighted == 0) return true;
    if (!sums.finite || !(sums.mass >= kMinPhysicsMass) || sums.mass > kMaxPhysicsMass || !(sums.inertia > 0.0) ||
        sums.inertia > kMaxPhysicsMass)
        return false;
    if (!(sums.central > sums.inertia * 64.0 * FLT_EPSILON) || !(sums.central >= kMinPhysicsInertia)) return false;

    float floatMass = 0.0f, floatInertia = 0.0f;
    b2Vec2 center(0.0f, 0.0f);
    for (const b2Fixture* f = body.GetFixtureList(); f; f = f->GetNext()) {
        if (f->GetDensity() == 0.0f) continue;
        b2MassData data;
        f->GetMassData(&data);
        floatMass += data.mass;
        center += data.mass * data.center;
        floatInertia += data.I;
    }
    if (!(floatMass > 0.0f) || !(floatInertia > 0.0f)) return false;
    center *= 1.0f / floatMass;
    const float floatCentral = floatInertia - floatMass * b2Dot(center, center);
    if (!(std::isfinite(floatCentral) && floatCentral > floatInertia * 64.0f * FLT_EPSILON)) return false;

    for (const b2JointEdge* edge = body.GetJointList(); edge; edge = edge->next)
        if (!IsSafeJointLoad(sums, body.GetLocalPoint(edge->joint->GetAnchorB()))) return false;
    return true;
}

// Box2D keeps the wrappers' addresses as user data; they are only ever
// compared with the owned sets, never followed.
uintptr_t UserData(const baseObj* object) { return reinterpret_cast<uintptr_t>(object); }

// Box2D reports fixtures whose fattened boxes overlap the query box.
class tPixelBoxQuery : public b2QueryCallback {
public:
    explicit tPixelBoxQuery(const tBox2dScene& scene) : m_scene(scene) {}
    bool ReportFixture(b2Fixture* fixture) override
    {
        b2Body* body = fixture->GetBody();
        if (body->GetType() == b2_staticBody) return true;
        found = m_scene.FindBody(reinterpret_cast<const void*>(body->GetUserData().pointer));
        return found == nullptr;
    }
    tBox2dBody* found = nullptr;

private:
    const tBox2dScene& m_scene;
};

}  // namespace

// --- Units and settings ---

bool SetPhysicsMetersPerPixel(float metersPerPixel)
{
    const float inverse = 1.0f / metersPerPixel;
    if (!(std::isfinite(metersPerPixel) && metersPerPixel > 0.0f && std::isfinite(inverse))) {
        Refuse("SetPixelMeterFactor", "the factor must be finite and above 0, with a finite inverse");
        return false;
    }
    // The framework's setter takes pixels per metre.
    SetPixelMeterFactor(inverse);
    return true;
}

void SetPhysicsPathResolver(TPhysicsPathResolver resolver) { s_pathResolver = resolver; }

// --- Class records ---

LuaClassRecord& tBox2dScene::StaticClassRecord()
{
    static LuaClassRecord record{"tBox2dScene", &tBox2dScene::Create, &tBox2dScene::RegisterMethods, nullptr};
    return record;
}

LuaClassRecord& tBox2dBody::StaticClassRecord()
{
    static LuaClassRecord record{"tBox2dBody", &tBox2dBody::Create, &tBox2dBody::RegisterMethods, nullptr};
    return record;
}

LuaClassRecord& tBox2dJoint::StaticClassRecord()
{
    static LuaClassRecord record{"tBox2dJoint", &tBox2dJoint::Create, &tBox2dJoint::RegisterMethods, nullptr};
    return record;
}

namespace {

const LuaClassRegistrar s_sceneRegistrar(tBox2dScene::StaticClassRecord(), &baseObj::StaticClassRecord());
const LuaClassRegistrar s_bodyRegistrar(tBox2dBody::StaticClassRecord(), &baseObj::StaticClassRecord());
const LuaClassRegistrar s_jointRegistrar(tBox2dJoint::StaticClassRecord(), &baseObj::StaticClassRecord());

}  // namespace

baseObj* FindLivePhysicsObject(const void* object, const LuaClassRecord& record)
{
    auto& live = LiveObjects();
    auto it = live.find(static_cast<const baseObj*>(object));
    if (it == live.end() || !(*it)->IsKindOf(record)) return nullptr;
    return const_cast<baseObj*>(*it);
}

int CountLivePhysicsObjects() { return int(LiveObjects().size()); }

// --- Body wrapper ---

tBox2dBody::tBox2dBody()
{
    SetClassRecord(&StaticClassRecord());
    LiveObjects().insert(this);
}

tBox2dBody::~tBox2dBody() { LiveObjects().erase(this); }

int tBox2dBody::CreateFixture(const tPhysicsFixtureDef& def)
{
    if (!m_body || !m_scene) return 0;
    return m_scene->AddFixtures(*this, def);
}

TVec2 tBox2dBody::GetPosition() const
{
    if (!m_body) return TVec2(0.0f, 0.0f);
    const b2Vec2& p = m_body->GetPosition();
    return TVec2(p.x, p.y);
}

TVec2 tBox2dBody::GetVelocity() const
{
    if (!m_body) return TVec2(0.0f, 0.0f);
    const b2Vec2& v = m_body->GetLinearVelocity();
    return TVec2(v.x, v.y);
}

float tBox2dBody::GetRadians() const { return m_body ? m_body->GetAngle() : 0.0f; }

// In double, so that no finite angle turns into an infinity.
double tBox2dBody::GetDegrees() const { return double(GetRadians()) * 180.0 / double(3.1415927f); }

// --- Joint wrapper ---

tBox2dJoint::tBox2dJoint()
{
    SetClassRecord(&StaticClassRecord());
    LiveObjects().insert(this);
}

tBox2dJoint::~tBox2dJoint() { LiveObjects().erase(this); }

void tBox2dJoint::SetPosition(TVec2 target)
{
    if (!m_joint || m_joint->GetType() != e_mouseJoint) return;
    if (!WithinDistance(target)) {
        Refuse("tBox2dJoint:SetPosition", "the target must be finite and within 100000 m of the origin");
        return;
    }
    static_cast<b2MouseJoint*>(m_joint)->SetTarget(b2Vec2(target.x, target.y));
}

// --- Scene ---

tBox2dScene::tBox2dScene()
{
    SetClassRecord(&StaticClassRecord());
    LiveObjects().insert(this);
    s_currentScene = this;
    m_world = std::make_unique<b2World>(b2Vec2(kPhysicsGravity.x, kPhysicsGravity.y));
    m_world->SetAllowSleeping(true);
    m_drawer = std::make_unique<tPhysicsDebugDraw>();
    m_drawer->SetFlags(0x11);
    m_world->SetDebugDraw(m_drawer.get());
    b2BodyDef ground;
    m_ground = m_world->CreateBody(&ground);
}

tBox2dScene::~tBox2dScene()
{
    if (s_currentScene == this) s_currentScene = nullptr;
    m_world->SetDebugDraw(nullptr);
    m_drawer.reset();
    m_world.reset();
    std::set<const baseObj*> owned;
    owned.swap(m_bodies);
    owned.insert(m_joints.begin(), m_joints.end());
    m_joints.clear();
    for (const baseObj* object : owned) delete object;
    LiveObjects().erase(this);
}

void tBox2dScene::BindNew(baseObj& object, LuaStack* stack)
{
    if (stack) object.BindToLua(*stack);
}

tBox2dBody* tBox2dScene::FindBody(const void* object) const
{
    auto it = m_bodies.find(static_cast<const baseObj*>(object));
    return it == m_bodies.end() ? nullptr : static_cast<tBox2dBody*>(const_cast<baseObj*>(*it));
}

tBox2dJoint* tBox2dScene::FindJoint(const void* object) const
{
    auto it = m_joints.find(static_cast<const baseObj*>(object));
    return it == m_joints.end() ? nullptr : static_cast<tBox2dJoint*>(const_cast<baseObj*>(*it));
}

tBox2dBody* tBox2dScene::GenerateBody(const tPhysicsBodyDef& def, LuaStack* stack)
{
    const char* call = "tBox2dScene:GenerateBody";
    if (int(m_bodies.size()) >= kMaxPhysicsBodies) {
        Refuse(call, "the scene has 4096 bodies");
        return nullptr;
    }
    if (!WithinDistance(def.position)) {
        Refuse(call, "\"position\" must be finite and within 100000 m of the origin");
        return nullptr;
    }
    const float angle = def.angleDegrees * kDegreesToRadians;
    if (!Finite(angle) || !FiniteNonNegative(def.angularDamping) || !FiniteNonNegative(def.linearDamping)) {
        Refuse(call, "\"angle\" must be finite and the dampings finite and not below 0");
        return nullptr;
    }
    b2BodyDef bd;
    bd.position.Set(def.position.x, def.position.y);
    bd.angle = angle;
    bd.angularDamping = def.angularDamping;
    bd.linearDamping = def.linearDamping;
    if (def.dynamic) bd.type = b2_dynamicBody;
    auto* wrapper = new tBox2dBody();
    bd.userData.pointer = UserData(wrapper);
    wrapper->m_body = m_world->CreateBody(&bd);
    wrapper->m_scene = this;
    m_bodies.insert(wrapper);
    BindNew(*wrapper, stack);
    return wrapper;
}

int tBox2dScene::AddPolygons(b2Body& body, const std::vector<b2PolygonShape>& shapes, const tPhysicsFixtureDef& def)
{
    // The fixtures go in without density, so that Box2D does not recompute
    // the mass once per fixture; the mass is checked and reset once.
    const bool weighs = body.GetType() == b2_dynamicBody && def.density > 0.0f;
    std::vector<b2Fixture*> made;
    made.reserve(shapes.size());
    for (const b2PolygonShape& shape : shapes) {
        b2FixtureDef fd;
        fd.shape = &shape;
        fd.density = weighs ? 0.0f : def.density;
        fd.friction = def.friction;
        fd.restitution = def.restitution;
        made.push_back(body.CreateFixture(&fd));
    }
    if (weighs && !made.empty()) {
        for (b2Fixture* f : made) f->SetDensity(def.density);
        if (!IsSafeMass(body)) {
            // Weightless again before each removal recomputes the mass.
            for (b2Fixture* f : made) f->SetDensity(0.0f);
            for (b2Fixture* f : made) body.DestroyFixture(f);
            return 0;
        }
        body.ResetMassData();
    }
    m_fixtureCount += int(made.size());
    return int(made.size());
}

int tBox2dScene::AddFixtures(tBox2dBody& wrapper, const tPhysicsFixtureDef& def)
{
    const char* call = "tBox2dBody:CreateFixture";
    if (!FindBody(&wrapper) || !wrapper.m_body) return 0;
    b2Body& body = *wrapper.m_body;
    if (!FiniteNonNegative(def.density) || !FiniteNonNegative(def.friction) || !FiniteNonNegative(def.restitution)) {
        Refuse(call, "\"density\", \"friction\" and \"restitution\" must be finite and not below 0");
        return 0;
    }
    if (!WithinDistance(def.position)) {
        Refuse(call, "\"position\" must be finite and within 100000 of the origin");
        return 0;
    }
    if (m_fixtureCount >= kMaxPhysicsFixtures) {
        Refuse(call, "the scene has 16384 fixtures");
        return 0;
    }

    if (def.shape.IsEmpty()) {
        const TVec2 size = def.sizePixels;
        if (!(size.x >= kMinFixturePixels && size.x <= kMaxFixturePixels && size.y >= kMinFixturePixels &&
              size.y <= kMaxFixturePixels)) {
            Refuse(call, "\"size\" must be 0.5 to 100000 pixels");
            return 0;
        }
        const float angle = def.angleDegrees * kDegreesToRadians;
        if (!Finite(angle)) {
            Refuse(call, "\"angle\" must be finite");
            return 0;
        }
        b2PolygonShape box;
        box.SetAsBox(size.x * GetMetersPerPixel(), size.y * GetMetersPerPixel(), b2Vec2(def.position.x, def.position.y),
                     angle);
        if (!IsSafePolygon(box.m_vertices, box.m_count)) {
            Refuse(call, "the box is too small, too large or too thin in metres");
            return 0;
        }
        if (AddPolygons(body, {box}, def) == 0) {
            Refuse(call, "the box would leave the body without a finite, positive mass and inertia");
            return 0;
        }
        return 1;
    }

    // A mesh: every triangle of shape + ".dcombo" as one polygon.
    str path = def.shape + ".dcombo";
    if (s_pathResolver) path = s_pathResolver(path);
    tMesh mesh;
    if (mesh.Load(path) != 0) DebugOut(StrFormat("%s: no triangles from \"%s\"", str(call), path));
    mesh.SetScale(TVec2(GetMetersPerPixel(), GetMetersPerPixel()));
    mesh.SetOffset(def.position);
    int skipped = 0;
    bool full = false;
    std::vector<b2PolygonShape> polygons;
    const int triangles = int(mesh.GetTriangles().size());
    for (int t = 0; t < triangles; ++t) {
        if (m_fixtureCount + int(polygons.size()) >= kMaxPhysicsFixtures) {
            full = true;
            break;
        }
        const TVec2 a = mesh.GetTriangleVertex(t, 0);
        const TVec2 b = mesh.GetTriangleVertex(t, 1);
        const TVec2 c = mesh.GetTriangleVertex(t, 2);
        b2Vec2 corners[3] = {b2Vec2(a.x, a.y), b2Vec2(b.x, b.y), b2Vec2(c.x, c.y)};
        if (Turn(corners[0], corners[1], corners[2]) < 0.0) std::swap(corners[1], corners[2]);
        if (!IsSafePolygon(corners, 3)) {
            ++skipped;
            continue;
        }
        polygons.emplace_back();
        polygons.back().Set(corners, 3);
    }
    if (skipped > 0)
        DebugOut(StrFormat("%s: %d degenerate or unusable triangles of \"%s\" skipped", str(call), skipped, path));
    if (full) Refuse(call, "the scene has 16384 fixtures");
    const int added = AddPolygons(body, polygons, def);
    if (added == 0 && !polygons.empty())
        Refuse(call, "the shape would leave the body without a finite, positive mass and inertia");
    return added;
}

tBox2dJoint* tBox2dScene::GenerateMouseJoint(tBox2dBody* wrapper, TVec2 target, LuaStack* stack)
{
    const char* call = "tBox2dScene:GenerateMouseJoint";
    if (!CanJoin(call, wrapper)) return nullptr;
    if (!WithinDistance(target)) {
        Refuse(call, "the target must be finite and within 100000 m of the origin");
        return nullptr;
    }
    b2Body* body = wrapper->m_body;
    if (!IsSafeJointLoad(SumMass(*body), body->GetLocalPoint(b2Vec2(target.x, target.y)))) {
        Refuse(call, "the body is too light to be held that far from its centre");
        return nullptr;
    }
    b2MouseJointDef md;
    md.bodyA = m_ground;
    md.bodyB = body;
    md.target.Set(target.x, target.y);
    md.maxForce = 1000.0f * body->GetMass();
    b2LinearStiffness(md.stiffness, md.damping, 5.0f, 1.0f, m_ground, body);
    return AddJoint(md, stack);
}

bool tBox2dScene::CanJoin(const char* call, tBox2dBody* wrapper) const
{
    if (!wrapper || !FindBody(wrapper) || !wrapper->m_body) {
        Refuse(call, "the body is not one of this scene's");
        return false;
    }
    if (int(m_joints.size()) >= kMaxPhysicsJoints) {
        Refuse(call, "the scene has 1024 joints");
        return false;
    }
    return true;
}

tBox2dJoint* tBox2dScene::AddJoint(b2JointDef& def, LuaStack* stack)
{
    def.bodyB->SetAwake(true);
    auto* joint = new tBox2dJoint();
    def.userData.pointer = UserData(joint);
    joint->m_joint = m_world->CreateJoint(&def);
    joint->m_scene = this;
    m_joints.insert(joint);
    BindNew(*joint, stack);
    return joint;
}

tBox2dJoint* tBox2dScene::GenerateFrictionJoint(tBox2dBody* wrapper, float factor, LuaStack* stack)
{
    const char* call = "tBox2dScene:GenerateFrictionJoint";
    if (!CanJoin(call, wrapper)) return nullptr;
    b2Body* body = wrapper->m_body;
    const float torque = body->GetMass() * factor;
    if (!FiniteNonNegative(factor) || !std::isfinite(torque)) {
        Refuse(call, "the factor must be finite and not below 0");
        return nullptr;
    }
    if (!IsSafeJointLoad(SumMass(*body), b2Vec2(0.0f, 0.0f))) {
        Refuse(call, "the body is too light to be held that far from its centre");
        return nullptr;
    }
    b2FrictionJointDef fd;
    fd.bodyA = m_ground;
    fd.bodyB = body;
    fd.localAnchorA.SetZero();
    fd.localAnchorB.SetZero();
    fd.maxForce = 0.0f;
    fd.maxTorque = torque;
    return AddJoint(fd, stack);
}

tBox2dBody* tBox2dScene::QueryPixelBox(TVec2 a, TVec2 b)
{
    const TVec2 lower = a * GetMetersPerPixel(), upper = b * GetMetersPerPixel();
    if (!Finite(lower) || !Finite(upper)) {
        Refuse("tBox2dScene:QueryPixelBox", "the corners must be finite");
        return nullptr;
    }
    b2AABB box;
    box.lowerBound.Set(lower.x, lower.y);
    box.upperBound.Set(upper.x, upper.y);
    tPixelBoxQuery query(*this);
    m_world->QueryAABB(&query, box);
    return query.found;
}

bool tBox2dScene::DestroyJoint(tBox2dJoint* joint)
{
    if (!joint || !FindJoint(joint)) {
        Refuse("tBox2dScene:DestroyJoint", "the joint is not one of this scene's");
        return false;
    }
    m_joints.erase(joint);
    m_world->DestroyJoint(joint->m_joint);
    joint->m_joint = nullptr;
    delete joint;
    return true;
}

void tBox2dScene::Step()
{
    // Where each body was, for one whose motion the step makes non-finite
    // (bodies and masses far apart in scale can drive the solver there):
    // such a body is put back and stopped instead of carrying NaN into the
    // positions the game draws from.
    m_stepStart.clear();
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
        m_stepStart.push_back({b, b->GetPosition(), b->GetAngle()});
    m_world->Step(kPhysicsStep, 6, 2);
    m_world->ClearForces();
    for (const tBodyPlace& place : m_stepStart) {
        b2Body& b = *place.body;
        const b2Vec2 p = b.GetPosition(), v = b.GetLinearVelocity();
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(b.GetAngle()) && std::isfinite(v.x) &&
            std::isfinite(v.y) && std::isfinite(b.GetAngularVelocity()))
            continue;
        b.SetTransform(place.position, place.angle);
        b.SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        b.SetAngularVelocity(0.0f);
        for (b2ContactEdge* edge = b.GetContactList(); edge; edge = edge->next) {
            // Their cached impulses would bring the NaN back next step.
            b2Manifold* manifold = edge->contact->GetManifold();
            for (int i = 0; i < manifold->pointCount; ++i) {
                manifold->points[i].normalImpulse = 0.0f;
                manifold->points[i].tangentImpulse = 0.0f;
            }
        }
        DebugOut("tBox2dScene:Step: a body's motion stopped being finite; it was put back and stopped");
    }
}

bool tBox2dScene::SetGravity(TVec2 gravity)
{
    if (!Finite(gravity) || std::fabs(gravity.x) > kMaxPhysicsGravity || std::fabs(gravity.y) > kMaxPhysicsGravity) {
        Refuse("tBox2dScene:SetGravity", "each component must be finite and at most 10000 m/s^2");
        return false;
    }
    m_world->SetGravity(b2Vec2(gravity.x, gravity.y));
    return true;
}

TVec2 tBox2dScene::GetGravity() const
{
    const b2Vec2 g = m_world->GetGravity();
    return TVec2(g.x, g.y);
}

void tBox2dScene::ReleaseAllLuaTables()
{
    for (const baseObj* object : m_bodies) const_cast<baseObj*>(object)->ReleaseLuaTable();
    for (const baseObj* object : m_joints) const_cast<baseObj*>(object)->ReleaseLuaTable();
    ReleaseLuaTable();
}

void tBox2dScene::DrawDebug() { m_world->DebugDraw(); }

// --- Process-wide operations ---

tBox2dScene* GetCurrentPhysicsScene() { return s_currentScene; }

namespace {

// The identity of a Lua state's universe: its registry, which every
// coroutine of the state shares.
const void* UniverseOf(lua_State* state) { return state ? lua_topointer(state, LUA_REGISTRYINDEX) : nullptr; }

const void* UniverseOf(const baseObj* object)
{
    qzLuaTable* table = object->GetLuaTable();
    if (!table || !table->GetStack().IsValid()) return nullptr;
    return UniverseOf(table->GetStack().GetState());
}

// A body or joint that a live scene owns goes only with its scene.
bool IsOwnedWrapper(const baseObj* object)
{
    if (object->IsKindOf(tBox2dBody::StaticClassRecord()))
        return static_cast<const tBox2dBody*>(object)->GetScene() != nullptr;
    if (object->IsKindOf(tBox2dJoint::StaticClassRecord()))
        return static_cast<const tBox2dJoint*>(object)->GetScene() != nullptr;
    return false;
}

// Deletes the live objects the filter picks: scenes first (they take their
// bodies and joints with them), then what is left.
template <class Pick>
void DestroyLive(Pick pick)
{
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<const baseObj*> doomed;
        for (const baseObj* object : LiveObjects()) {
            const bool scene = object->IsKindOf(tBox2dScene::StaticClassRecord());
            if ((pass == 0) != scene || IsOwnedWrapper(object) || !pick(object)) continue;
            doomed.push_back(object);
        }
        for (const baseObj* object : doomed) {
            // An earlier deletion of this pass may have taken it already.
            if (LiveObjects().count(object)) delete object;
        }
    }
}

}  // namespace

void DestroyPhysicsScenesOf(lua_State* state)
{
    const void* universe = UniverseOf(state);
    if (!universe) return;
    DestroyLive([universe](const baseObj* object) { return UniverseOf(object) == universe; });
}

void DestroyPhysicsGlobals()
{
    if (tBox2dScene* scene = s_currentScene) {
        scene->ReleaseAllLuaTables();
        delete scene;
    }
    DestroyLive([](const baseObj*) { return true; });
}

void DrawPhysicsDebug()
{
    if (s_currentScene) DrawPhysicsWorld(*s_currentScene, GetPixelsPerMeter());
}

}  // namespace TR50
