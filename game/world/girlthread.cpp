// The actor's script thread and its wait conditions, the per-frame update,
// the flag word, the depth and layer rules and the actor's expiry.
//
// LuaJIT has no C stack per coroutine, so an actor's procedure yields only
// from Lua frames started by lua_resume here. A thread is resumed only while
// it is suspended (or not started yet); a thread that failed or finished is
// never touched again, and neither is one that is running.
#include <lua.hpp>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/script/luawrappers.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameshell.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/sfxmanager.h"
#include "game/world/actorenums.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/scene.h"
#include "game/world/world.h"

namespace TR50 {

namespace {

constexpr int Bit(int code) { return 1 << code; }

int s_reentryDepth = 0;

// A string names the actor; a table gives its field "name"; else empty.
// The value was yielded: the thread holding it is suspended and runs no
// code, so a table's "name" is read on the scene's main thread, as Lua
// reads it but under protection. An error the table raises there is shown
// and names no actor.
str OtherActorName(LuaStack& thread, int index, lua_State* main, int code)
{
    if (thread.Type(index) == LUA_TSTRING) return thread.ToString(index);
    if (!thread.IsTable(index) || !main) return str();
    TLuaStackRestore restore(main);
    lua_pushvalue(thread.GetState(), index);
    lua_xmove(thread.GetState(), main, 1);
    str error;
    if (!LuaProtectedGetField(main, -1, "name", &error)) {
        const char* wait = code == RESUME_ON_OTHER_WALKTO ? "RESUME.ON_OTHER_WALKTO" : "RESUME.ON_OTHER_ANIM";
        GlobalLuaError(wait, "the other actor's name could not be read: " + error);
        return str();
    }
    return LuaToStrState(main, -1);
}

bool ReachedWalkTarget(const tGirl& actor) { return actor.GetPosition() == actor.GetWalkTarget(); }

bool AnimationStopped(const tGirl& actor)
{
    const auto& sprite = actor.GetAnimatedSprite();
    return sprite && !sprite->IsPlaying(0);
}

}  // namespace

bool tGirl::IsThreadDone() const
{
    lua_State* T = m_threadStack.GetState();
    if (!T) return true;
    const int status = lua_status(T);
    if (status == LUA_YIELD) return false;
    // Status 0: not started yet while a function waits on the stack,
    // finished otherwise.
    return status != 0 || lua_gettop(T) == 0;
}

void tGirl::ReleaseRetiredThreads(lua_State* L)
{
    for (int ref : m_retiredThreadRefs) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    m_retiredThreadRefs.clear();
}

void tGirl::ResumeHelper(int n)
{
    lua_State* T = m_threadStack.GetState();
    if (!T || T == m_runningThread) return;
    const int status = lua_status(T);
    const bool startable = status == 0 && lua_gettop(T) > n && lua_isfunction(T, -n - 1);
    if (status != LUA_YIELD && !startable) {
        lua_settop(T, 0);
        return;
    }
    lua_State* outer = m_runningThread;
    m_runningThread = T;
    const int result = lua_resume(T, n);
    m_runningThread = outer;
    // A thread that StartProc replaced while it ran: its yield is ignored
    // and it is never resumed again.
    const bool replaced = m_threadStack.GetState() != T;
    if (!outer) {
        ReleaseRetiredThreads(T);
    }
    if (result != 0 && result != LUA_YIELD) {
        LuaStack failed(T);
        str message = LuaErrorText(T, -1);
        LuaStack::ReportScriptError(failed, "ResumeHelper", message);
        lua_settop(T, 0);
        failed.Clear();
        Expire();
        return;
    }
    if (replaced) {
        lua_settop(T, 0);
        return;
    }
    m_waitMask = 0;
    LuaStack& ts = m_threadStack;
    const int top = ts.GetTop();
    for (int i = 1; i <= top; ++i) {
        const int code = ts.ToInt(i);
        if (code < 0 || code > 31) continue;
        switch (code) {
        case RESUME_ON_DELAY:
            m_wakeTime = m_actorClock + float(ts.ToNumber(i + 1)) / 60.0f;
            ++i;
            break;
        case RESUME_ON_CLICK: m_clicked = false; break;
        case RESUME_ON_NEWPOLY: m_newPolygon = false; break;
        case RESUME_ON_SIGNAL: m_signalled = false; break;
        case RESUME_ON_OTHER_WALKTO:
        case RESUME_ON_OTHER_ANIM:
            m_otherActorName = OtherActorName(ts, i + 1, m_scene ? m_scene->GetScriptStack().GetState() : nullptr,
                                              code);
            ++i;
            break;
        default: break;
        }
        m_waitMask |= Bit(code);
    }
    lua_settop(T, 0);
}

void tGirl::Resume(int code)
{
    lua_State* T = m_threadStack.GetState();
    if (!T || T == m_runningThread || lua_status(T) != LUA_YIELD) return;
    lua_settop(T, 0);
    if (code != 0) {
        lua_pushinteger(T, code);
        ResumeHelper(1);
    } else {
        ResumeHelper(0);
    }
}

int tGirl::CheckResume()
{
    const int mask = m_waitMask;
    if (mask == 0) return 0;
    auto waits = [mask](int code) { return (mask & Bit(code)) != 0; };
    if (waits(RESUME_ON_WALKTO) && ReachedWalkTarget(*this)) return RESUME_ON_WALKTO;
    if (waits(RESUME_ON_ANIM) && AnimationStopped(*this)) return RESUME_ON_ANIM;
    if (waits(RESUME_ON_MUSICDONE) && tSFXManager::IsMusicTimeUp()) return RESUME_ON_MUSICDONE;
    if (waits(RESUME_ON_MUSICQUITEDONE) && tSFXManager::IsMusicDone()) return RESUME_ON_MUSICQUITEDONE;
    if (waits(RESUME_ON_VOXDONE) && tSFXManager::IsVoxTimeUp()) return RESUME_ON_VOXDONE;
    if (waits(RESUME_ON_VOXQUITEDONE) && tSFXManager::IsVoxDone()) return RESUME_ON_VOXQUITEDONE;
    if (waits(RESUME_ON_BGABORT) && m_scene && m_scene->IsBgConversationAborted()) return RESUME_ON_ABORT;
    if (waits(RESUME_ON_BGVOXDONE) && tSFXManager::IsBGVoxTimeUp()) return RESUME_ON_BGVOXDONE;
    if (waits(RESUME_ON_BGVOXQUITEDONE) && tSFXManager::IsBGVoxDone()) return RESUME_ON_BGVOXQUITEDONE;
    if (waits(RESUME_ON_PARTY) && IsPartyFinished()) return RESUME_ON_PARTY;
    if (waits(RESUME_ON_DELAY) && m_wakeTime <= m_actorClock) return RESUME_ON_DELAY;
    if (waits(RESUME_ON_SIGNAL) && m_signalled) return RESUME_ON_SIGNAL;
    if (waits(RESUME_NOW)) return RESUME_NOW;
    if (waits(RESUME_ON_CLICK) && m_clicked) return RESUME_ON_CLICK;
    if (waits(RESUME_ON_MOUSE_NOT_DOWN) && !IsMouseDown()) return RESUME_ON_MOUSE_NOT_DOWN;
    if (waits(RESUME_ON_NEWPOLY) && m_newPolygon) return RESUME_ON_NEWPOLY;
    if (waits(RESUME_ON_FADE) && m_scene && m_scene->IsFadeDone()) return RESUME_ON_FADE;
    if (waits(RESUME_ON_CHOICE)) {
        tScene* active = GetActiveSceneSlot();
        if (!active || !active->HasSayText()) return RESUME_ON_CHOICE;
    }
    if (waits(RESUME_ON_OTHER_WALKTO) && m_scene) {
        tGirl* other = m_scene->FindActor(m_otherActorName);
        if (other && ReachedWalkTarget(*other)) return RESUME_ON_OTHER_WALKTO;
    }
    if (waits(RESUME_ON_OTHER_ANIM) && m_scene) {
        tGirl* other = m_scene->FindActor(m_otherActorName);
        if (other && AnimationStopped(*other)) return RESUME_ON_OTHER_ANIM;
    }
    return 0;
}

void tGirl::Signal()
{
    if (m_waitMask & Bit(RESUME_ON_SIGNAL)) m_signalled = true;
}

void tGirl::CallPointAtFn(bool on)
{
    qzLuaTable* table = GetLuaTable();
    if (!table || !m_scene || !m_scene->GetScriptStack().IsValid()) return;
    LuaStack& stack = m_scene->GetScriptStack();
    const int base = stack.GetTop();
    table->Push(stack);
    // script-handler point_at_fn(actor, pointing): the pointer came onto the actor (`pointing`
    // true) or left it (false). No answer is read.
    stack.GetHook(-1, "point_at_fn");
    if (stack.IsFunction(-1)) {
        stack.PushValue(-2);
        stack.PushBoolean(on);
        if (stack.PCall(2, 0, 0) != 0) {
            const str message = LuaErrorText(stack.GetState(), -1);
            DebugOut(StrFormat("point_at_fn: script error: %s", message));
            GlobalLuaError("point_at_fn", message);
        }
    }
    lua_settop(stack.GetState(), base);
}

int tGirl::StartProc(LuaStack& stack)
{
    qzLuaTable* table = GetLuaTable();
    // The procedure is the last argument; without one nothing changes.
    const int procedure = stack.GetTop();
    if (!table || !m_scene || procedure < 2 || !stack.IsFunction(procedure)) return 0;
    tScriptReentry level(stack, "StartProc");
    if (!level.Entered()) return 0;
    LuaStack& main = m_scene->GetScriptStack();
    // The previous thread stays referenced ("oldthread") for the whole call;
    // the field is the engine's own, read raw.
    table->Push(stack);
    stack.PushString("thread");
    stack.RawGet(-2);
    lua_State* old = lua_tothread(stack.GetState(), -1);
    const int oldThread = stack.Ref(LUA_REGISTRYINDEX);
    stack.Pop(1);
    lua_State* T = CreateThread(main);
    lua_settop(T, 0);
    stack.PushValue(procedure);
    stack.XMove(T, 1);
    table->Push(m_threadStack);
    if (old && old == m_runningThread) {
        // Running now: kept until the outermost resume returns.
        m_retiredThreadRefs.push_back(oldThread);
    } else {
        stack.Unref(LUA_REGISTRYINDEX, oldThread);
    }
    ResumeHelper(1);
    return 0;
}

tScriptReentry::tScriptReentry(LuaStack& caller, const char* native)
{
    if (s_reentryDepth >= kMaxScriptReentry) {
        const str text = StrFormat("refused: scripts started by the engine nest more than %d levels deep",
                                   kMaxScriptReentry);
        LuaStack::ReportScriptError(caller, native, text);
        return;
    }
    ++s_reentryDepth;
    m_entered = true;
}

tScriptReentry::~tScriptReentry()
{
    if (m_entered) --s_reentryDepth;
}

int tScriptReentry::Depth() { return s_reentryDepth; }

void tGirl::Expire()
{
    if (m_expireState == 0) m_expireState = 1;
}

void tGirl::ExpireNow()
{
    if (m_expireState != 0) return;
    m_expireState = 2;
    if (!m_scene) return;
    qzLuaTable* sceneTable = m_scene->GetLuaTable();
    if (!sceneTable) return;
    str name = GetName();
    // The scene table's entry is the engine's own: read and cleared raw.
    if (name.IsNotEmpty() && sceneTable->HasOwnField(name)) sceneTable->ClearOwnField(name);
}

void tGirl::SetMode(int mode)
{
    if (mode == MODE_FOLLOWCLICKS && m_mode != MODE_FOLLOWCLICKS) GetDeveloperSwitches().modeChanged = true;
    m_mode = static_cast<MODE>(mode);
}

void tGirl::Update(float dt)
{
    m_actorClock += dt;
    if (int code = CheckResume()) Resume(code);
    EndSpeechIfDue();
    if (m_mode == MODE_STATIC) m_velocity = TVec2(0.0f, 0.0f);
    else UpdateWalkStep(dt);
    UpdateAnimation();
    UpdateTurning();
    UpdateMotionAndArrival(dt);
    UpdateParty(dt);
}

// --- Flags, layers and depth ---

namespace {

void MoveSprites(const TSpritePtr& from, const TSpritePtr& to, const TSpritePtr& image,
                 const std::shared_ptr<DAnimatedSprite>& anim)
{
    if (from == to) return;
    for (const TSpritePtr& sprite : {image, std::static_pointer_cast<TSprite>(anim)}) {
        // Only sprites that hang in the old root move.
        if (!sprite || !from || sprite->GetParent() != from.get()) continue;
        from->RemoveChild(sprite);
        if (to) to->AddChild(sprite);
    }
}

}  // namespace

void tGirl::ReportZeroMask(const char* title)
{
    if (m_threadStack.IsValid()) LuaStack::ReportScriptError(m_threadStack, title, GetName());
    else GlobalLuaError(title, GetName());
}

void tGirl::AddFlag(int mask)
{
    if (mask == 0) {
        ReportZeroMask("AddFlag(0)");
        return;
    }
    TSpritePtr before = GetLayerRoot();
    m_flags |= mask;
    if (mask & (AFLAG_FIXED_SCREEN | AFLAG_FIXED_SCREEN_UNDER))
        MoveSprites(before, GetLayerRoot(), m_imageSprite, m_animatedSprite);
    if (mask & (AFLAG_HALO_NO_OFFSET | AFLAG_FIXED_HALO | AFLAG_HALO_NO_SCALE)) PlaceZone();
}

void tGirl::ClearFlag(int mask)
{
    if (mask == 0) {
        ReportZeroMask("ClearFlag(0)");
        return;
    }
    TSpritePtr before = GetLayerRoot();
    m_flags &= ~mask;
    if (mask & (AFLAG_FIXED_SCREEN | AFLAG_FIXED_SCREEN_UNDER))
        MoveSprites(before, GetLayerRoot(), m_imageSprite, m_animatedSprite);
    if (mask & (AFLAG_HALO_NO_OFFSET | AFLAG_FIXED_HALO | AFLAG_HALO_NO_SCALE)) PlaceZone();
}

bool tGirl::TestFlag(int mask)
{
    if (mask == 0) {
        ReportZeroMask("TestFlag(0)");
        return false;
    }
    return (m_flags & mask) != 0;
}

TSpritePtr tGirl::GetLayerRoot() const
{
    if (!m_scene) return nullptr;
    if (m_depthMode == DEPTH_OVER_HUD) return m_scene->GetOverHudRoot();
    if (m_flags & AFLAG_FIXED_SCREEN) return m_scene->GetFixedScreenRoot();
    if (m_flags & AFLAG_FIXED_SCREEN_UNDER) return m_scene->GetFixedScreenUnderRoot();
    return m_scene->GetWorldRoot();
}

TVec2 tGirl::GetScreenPosition() const
{
    if ((m_flags & (AFLAG_FIXED_SCREEN | AFLAG_FIXED_SCREEN_UNDER)) || !m_scene) return m_position;
    return m_position - m_scene->GetCameraPosition();
}

void tGirl::SetDepthMode(int mode)
{
    TSpritePtr before = GetLayerRoot();
    m_depthMode = static_cast<DEPTH>(mode);
    if (mode == DEPTH_BACKMOST) PlaceAtDepth(kDepthBackmost);
    else if (mode == DEPTH_FRONTMOST) PlaceAtDepth(kDepthFrontmost);
    else RefreshDepth();
    MoveSprites(before, GetLayerRoot(), m_imageSprite, m_animatedSprite);
}

void tGirl::SetZone(tMesh* zone)
{
    if (zone == m_zone.get()) return;
    m_zone.reset(zone);
    PlaceZone();
}

void tGirl::SetHotSpot(const TVec2& hotSpot)
{
    m_hotSpot = hotSpot;
    PlaceZone();
}

void tGirl::PlaceZone() const
{
    if (!m_zone) return;
    const bool onPicture = !(m_flags & (AFLAG_HALO_NO_OFFSET | AFLAG_FIXED_HALO));
    m_zone->SetOffset(onPicture ? -m_hotSpot : TVec2(0.0f, 0.0f));
    if (m_zoneScale > 0.0f) m_zone->SetScale(TVec2(m_zoneScale, m_zoneScale));
    else if (m_flags & AFLAG_HALO_NO_SCALE) m_zone->SetScale(TVec2(1.0f, 1.0f));
    else m_zone->SetScale(GetDrawingScale());
}

void tGirl::ApplyZoneScale(float scale)
{
    // NaN, 0 and below give the zone back to the drawing scale.
    m_zoneScale = scale > 0.0f && std::isfinite(scale) ? scale : 0.0f;
    PlaceZone();
}

void tGirl::DrawOverlay()
{
    if (!m_zone) return;
    PlaceZone();
    if (TSettings::GetBool("cheatmode") && GetDeveloperSwitches().actorOverlay)
        m_zone->DrawOverlay(GetScreenPosition(), m_rotation, true);
}

// --- Steps that the walking, animation, speech and image code fill in ---

void tGirl::EndSpeechIfDue() { UpdateSpeechTimer(); }
void tGirl::UpdateWalkStep(float dt) { WalkStep(dt); }
void tGirl::UpdateAnimation() { RefreshTalkAnimation(); }
void tGirl::UpdateMotionAndArrival(float) { CheckArrival(); }
bool tGirl::IsPartyFinished() const { return IsPartyDone(); }
void tGirl::DumpPartyEffects() { DumpParty(); }
TVec2 tGirl::GetDrawingScale() const { return GetScale(); }

}  // namespace TR50
