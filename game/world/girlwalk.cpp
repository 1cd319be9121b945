// Actor walking: positions, walk targets, the per-frame walking step over the
// scene's ground, and what happens on arrival at a named target (its
// "on_arrive" handler, or the item-use handlers while an item is in use).
// A walk is the walk target and the route to it: the next waypoint and the
// ones after it. The path finder plans it once for a new target, and again
// only when the ground changed under her (a door switched, a bake, a
// load), the ignore-ground flag changed, something moved her off the walk
// (a script, a push), or a slide along the border brings her no nearer;
// at each waypoint she walks on to the next. (The developer's triangle
// search gives one waypoint at a time and is asked again at each waypoint
// and on entering another triangle.) Where no route exists she stands.
#include <cmath>
#include <limits>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "game/framework/devswitches.h"
#include "game/framework/profilemanager.h"
#include "game/world/actorenums.h"
#include "game/world/facing.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "game/world/scene.h"

namespace TR50 {

namespace {

constexpr float kFrameSeconds = 1.0f / 60.0f;

bool IsFinite(const TVec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

double Distance(const TVec2& a, const TVec2& b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); }

bool RefuseNonFinite(const TVec2& v, const char* what)
{
    if (IsFinite(v)) return false;
    DebugOut(StrPrintf("%s: a point that is not finite was refused", what));
    return true;
}

float WalkSpeedFactor()
{
    tProfileManager* profiles = tProfileManager::Get();
    return profiles ? profiles->GetWalkSpeedFactor() : 1.0f;
}

// y truncated toward zero, held between the ordinary depths' bounds.
int32_t DepthOfY(float y)
{
    if (!(y > float(kDepthLowest))) return kDepthLowest;
    if (!(y < float(kDepthHighest))) return kDepthHighest;
    return ClampDepth(int64_t(y));
}

}  // namespace

// --- Hooks joined with the other actor topics ---

float tGirl::GetRoomScaleYHook(float y) const { return m_scene ? m_scene->ComputeRoomScale(y) : 1.0f; }
float tGirl::GetRoomScaleXHook(float x) const { return m_scene ? m_scene->ComputeRoomScaleX(x) : 1.0f; }

int tGirl::FacingOfVectorHook(const TVec2& v) const { return VectorToFacing(v); }

float tGirl::HeadingOfVectorHook(const TVec2& v) const { return VectorToHeading(v); }

// A change of motion chooses the animation anew.
void tGirl::SetMotionHook(int motion) { SetMotion(motion); }

// --- Positions ---

float tGirl::GetBGScale() const
{
    float scale = 1.0f;
    if (!m_scene) return scale;
    if (m_flags & AFLAG_SCALE_BY_Y) scale *= GetRoomScaleYHook(m_position.y);
    if (m_flags & AFLAG_SCALE_BY_X) scale *= GetRoomScaleXHook(m_position.x);
    return scale;
}

void tGirl::SetPosition(const TVec2& position)
{
    if (RefuseNonFinite(position, "SetPosition")) return;
    m_position = position;
    RefreshDepth();
}

void tGirl::RefreshDepth()
{
    if (m_depthMode == DEPTH_BY_Y) {
        SetDepthValue(DepthOfY(m_position.y));
        return;
    }
    if (m_depthMode != DEPTH_BY_POLY || !m_scene) return;
    // A floor written without depth tags (-1) leaves the depth as it is.
    const tMesh& ground = m_scene->GetGround();
    if (!ground.IsTriangleIndex(m_groundPolygon)) return;
    const int32_t tag = ground.GetTriangles()[size_t(m_groundPolygon)].extraTag;
    if (tag >= 0) SetDepthValue(tag);
}

void tGirl::JumpToXY(const TVec2& position)
{
    if (RefuseNonFinite(position, "JumpToXY")) return;
    m_walkTarget = position;
    m_targetName = str();
    m_edgeWalk = false;
    m_waypoint = position;
    m_ahead.clear();
    m_position = position;
    m_walkedTo = position;
    m_noRoute = false;
    m_stalledOnce = false;
    RefreshDepth();
}

void tGirl::JumpToNamedPoint(const str& label)
{
    JumpToXY(m_scene ? m_scene->GetGround().LookupVertByLabel(label) : TVec2(0.0f, 0.0f));
}

float tGirl::GetWalkSpeed() const { return m_walkSpeed * GetBGScale(); }

str tGirl::GetPolyName() const
{
    if (!m_scene || m_groundPolygon < 0) return str();
    return m_scene->GetGround().LookupPolyLabelByIndex(m_groundPolygon);
}

// --- Walks ---

bool tGirl::FindPath()
{
    if (!m_scene) return false;
    const tMesh& ground = m_scene->GetGround();
    tPathQuery query;
    query.position = m_position;
    query.target = m_walkTarget;
    query.ignoreGround = (m_flags & AFLAG_IGNORE_GROUND_MESH) != 0;
    query.ground = &ground;
    m_planGeneration = ground.Generation();
    m_planIgnoreGround = query.ignoreGround;
    m_planByTriangles = GetDeveloperSwitches().pathMethodTriangles;
    const bool found = m_pathFinder->FindPath(query, m_waypoint);
    m_ahead = m_pathFinder->Ahead();
    m_walkedTo = m_position;
    // No route between two points on the ground: she stands where she is
    // instead of pressing against the border towards the target, until
    // the ground changes. From off the ground, or to a target off it, she
    // still walks straight at it.
    m_noRoute = !found && !query.ignoreGround && ground.PolyCollide(m_position) != -1 &&
                ground.PolyCollide(m_walkTarget) != -1;
    if (m_noRoute) {
        m_waypoint = m_position;
        m_ahead.clear();
    }
    return found;
}

void tGirl::ReplanIfGroundChanged()
{
    if (!m_scene || AtTarget()) return;
    const bool ignoreGround = (m_flags & AFLAG_IGNORE_GROUND_MESH) != 0;
    if (m_scene->GetGround().Generation() == m_planGeneration && ignoreGround == m_planIgnoreGround) return;
    m_stalledOnce = false;
    FindPath();
}

void tGirl::SlideStalled()
{
    // The first time a plan made afresh where she stands; if that leads
    // into the border too, she stands until the ground changes.
    if (!m_stalledOnce) {
        m_stalledOnce = true;
        FindPath();
        return;
    }
    m_noRoute = true;
    m_waypoint = m_position;
    m_ahead.clear();
    m_velocity = TVec2(0.0f, 0.0f);
    SetMotionHook(MOTION_STAND);
}

bool tGirl::StartWalk(const TVec2& target, const str& targetName)
{
    if (RefuseNonFinite(target, "walk target")) return false;
    m_walkTarget = target;
    m_targetName = targetName;
    m_edgeWalk = false;
    m_stalledOnce = false;
    FindPath();
    return true;
}

int tGirl::LuaWalkTo(LuaStack& stack)
{
    TVec2 target = m_position;
    if (stack.IsTable(2)) {
        auto* object = static_cast<baseObj*>(LuaToObject(stack, 2));
        if (object && object->IsKindOf(StaticClassRecord())) target = static_cast<tGirl*>(object)->GetPosition();
    } else {
        target = m_scene ? m_scene->GetGround().LookupVertByLabel(stack.ToString(2)) : TVec2(0.0f, 0.0f);
    }
    if (StartWalk(target, str())) WalkStep(kFrameSeconds);
    return 0;
}

void tGirl::WalkToXY(const TVec2& target)
{
    if (StartWalk(target, str())) WalkStep(kFrameSeconds);
}

void tGirl::WalkStep(float dt)
{
    ReplanIfGroundChanged();
    // Moved off the walk since the last step: a plan from where she is.
    if (!m_noRoute && !AtTarget() && m_position != m_walkedTo) FindPath();
    if (m_noRoute) {
        m_velocity = TVec2(0.0f, 0.0f);
        SetMotionHook(MOTION_STAND);
        return;
    }
    const float frames = dt / kFrameSeconds;
    // At a waypoint: on to the next one of the route.
    while (m_waypoint == m_position && m_waypoint != m_walkTarget && !m_ahead.empty()) {
        m_waypoint = m_ahead.back();
        m_ahead.pop_back();
    }
    TVec2 v = m_waypoint - m_position;
    // Length and scaling in double, so that points far apart (whose
    // difference overflows a float) still give a finite step.
    const double dx = double(m_waypoint.x) - double(m_position.x);
    const double dy = double(m_waypoint.y) - double(m_position.y);
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length != 0.0) {
        const double step = double(GetWalkSpeed()) * WalkSpeedFactor() * frames;
        if (step <= length) v = TVec2(float(dx * (step / length)), float(dy * (step / length)));
    }
    if (v == TVec2(0.0f, 0.0f)) {
        m_velocity = TVec2(0.0f, 0.0f);
        if (m_waypoint != m_walkTarget) {
            FindPath();
            return;
        }
        SetMotionHook(MOTION_STAND);
        return;
    }
    m_desiredFacing = static_cast<DIR>(FacingOfVectorHook(v));
    m_heading = HeadingOfVectorHook(v);
    if (m_currentFacing == m_desiredFacing) {
        m_velocity = v;
        SetMotionHook(MOTION_WALK);
    } else {
        // Turn on the spot first.
        m_velocity = TVec2(0.0f, 0.0f);
        SetMotionHook(MOTION_STAND);
    }
}

void tGirl::CheckArrival()
{
    if (!m_scene) return;
    const tMesh& ground = m_scene->GetGround();
    // A step that covers the rest of the way lands on the waypoint itself,
    // whatever the rounding of position + velocity.
    TVec2 next = m_position + m_velocity;
    if (m_velocity != TVec2(0.0f, 0.0f) && m_velocity == m_waypoint - m_position) next = m_waypoint;
    if (!IsFinite(next)) next = m_position;
    const int t = ground.PolyCollide(next);
    if (t != -1) {
        if (Distance(m_position, m_waypoint) - Distance(next, m_waypoint) > 0.25 * double(m_velocity.Length()))
            m_stalledOnce = false;
        m_position = next;
        m_walkedTo = next;
        if (t != m_groundPolygon) {
            m_newPolygon = true;
            m_groundPolygon = t;
            if (m_planByTriangles) FindPath();
        }
    } else {
        const bool offGroundTriangles =
            GetDeveloperSwitches().pathMethodTriangles && ground.PolyCollide(m_position) == -1;
        if (offGroundTriangles || (m_flags & AFLAG_IGNORE_GROUND_MESH)) {
            m_position = next;
            m_walkedTo = next;
            if (m_groundPolygon != -1) {
                m_newPolygon = true;
                m_groundPolygon = -1;
            }
        } else if (m_motion == MOTION_WALK && !ground.GetTriangles().empty()) {
            // Slide along the border. A ground without triangles has no
            // closest point, so the actor stays.
            // A slide that brings her less than a quarter step nearer the
            // waypoint presses against the border: plan again.
            const TVec2 slid = ground.ClosestPointOnMesh(next);
            if (IsFinite(slid)) {
                const double before = Distance(m_position, m_waypoint), after = Distance(slid, m_waypoint);
                m_position = slid;
                m_walkedTo = slid;
                if (!(before - after > 0.25 * double(m_velocity.Length()))) SlideStalled();
            }
        }
    }
    RefreshDepth();
    if (m_targetName.IsEmpty() || m_position != m_walkTarget) return;
    if (tGirl* target = m_scene->FindActor(m_targetName)) RunArrival(target);
    // Arrival runs once.
    m_targetName = str();
}

void tGirl::RunArrival(tGirl* target)
{
    LuaStack& stack = m_scene->GetScriptStack();
    if (!stack.IsValid() || !target->GetLuaTable() || !GetLuaTable()) return;
    const int base = stack.GetTop();
    const str key = tGamestate::Instance().GetInvUsage();
    if (key.IsEmpty()) {
        target->GetLuaTable()->Push(stack);
        // script-handler on_arrive(player, actor): the player's actor reached the actor (or zone) a
        // click sent it to, with no item in use. An actor whose zone has no `walkto` point sends her
        // nowhere: she stays where she stands and on_arrive runs at once. The answer is not read.
        stack.GetHook(-1, "on_arrive");
        if (stack.IsFunction(-1)) {
            GetLuaTable()->Push(stack);
            target->GetLuaTable()->Push(stack);
            CallHandler(stack, 2, "on_arrive", false, nullptr);
        }
        stack.Pop(stack.GetTop() - base);
        return;
    }
    // The item stays in use: scripts end the use themselves.
    int response = RESPONSE_INV_UNHANDLED;
    target->GetLuaTable()->Push(stack);
    // script-handler on_use_inv(item, player, actor) -> RESPONSE: the player's actor reached the
    // actor with the item `item` (its key) in use. INV_UNHANDLED, no answer or no handler: the global
    // on_use_inv gets the use. The item stays in use either way: a script ends the use
    // (`game:ClearInvUsage()`).
    stack.GetHook(-1, "on_use_inv");
    if (stack.IsFunction(-1)) {
        stack.PushString(key);
        GetLuaTable()->Push(stack);
        target->GetLuaTable()->Push(stack);
        int value = 0;
        if (CallHandler(stack, 3, "obj on_use_inv", true, &value)) response = value;
    }
    stack.Pop(stack.GetTop() - base);
    if (response != RESPONSE_INV_UNHANDLED) return;
    // script-handler on_use_inv(item, player, actor) global: an item use that the actor's own
    // on_use_inv did not handle. The answer is not read.
    stack.GetGlobalHook("on_use_inv");
    if (stack.IsFunction(-1)) {
        stack.PushString(key);
        GetLuaTable()->Push(stack);
        target->GetLuaTable()->Push(stack);
        CallHandler(stack, 3, "generic on_use_inv", true, nullptr);
    }
    stack.Pop(stack.GetTop() - base);
}

}  // namespace TR50
