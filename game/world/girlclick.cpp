// Actor clicks: what a mouse click, release or other button does for an
// actor (the player's actor walks to what was clicked, clicked actors get
// their "on_click" and "on_release" handlers, an item in use goes to
// "on_misuse_inv" on bare ground), the actor's hit test and the points of its
// zone. Handlers run under lua_pcall on the room's main Lua state: a handler
// that fails or tries to yield is shown to the player and the game goes on.
#include <algorithm>
#include <cmath>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/render/sprite.h"
#include "core/script/luawrappers.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/gamewindow.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/playmetrics.h"
#include "game/framework/sfxmanager.h"
#include "game/world/actorenums.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "game/world/scene.h"

namespace TR50 {

namespace {

// Alpha a pixel must reach for the pixel hit test.
constexpr int kHitAlphaThreshold = 128;

bool IsItemInUse() { return !tGamestate::Instance().GetInvUsage().IsEmpty(); }

TPoint ToPoint(const TVec2& v) { return TPoint(int(std::floor(v.x)), int(std::floor(v.y))); }

// A finite coordinate held within a zone's bounds (a billion pixels).
int ZoneEdge(float v) { return int(std::clamp(v, -1.0e9f, 1.0e9f)); }

}  // namespace

// --- Hooks joined with the scene's camera, point test and sounds ---

TVec2 tGirl::ScreenToWorldHook(const TPoint& screenPoint) const
{
    return m_scene ? m_scene->ScreenToWorld(screenPoint) : TVec2(float(screenPoint.x), float(screenPoint.y));
}

tGirl* tGirl::ActorAtScreenPointHook(const TPoint& screenPoint) const
{
    return m_scene ? m_scene->HitTestScreen(screenPoint) : nullptr;
}

TVec2 tGirl::UnrotateHook(const TVec2& v) const { return tScene::UnrotateForActor(v, this); }

void tGirl::PlayValidClickSoundHook()
{
    if (m_scene) m_scene->PlayValidClickSound();
}

void tGirl::PlayInvalidClickSoundHook()
{
    if (m_scene) m_scene->PlayInvalidClickSound();
}

// --- Handlers ---

bool tGirl::CallHandler(LuaStack& stack, int nargs, const char* title, bool wantResult, int* result)
{
    if (stack.PCall(nargs, wantResult ? 1 : 0, 0) != 0) {
        const str message = LuaErrorText(stack.GetState(), -1);
        DebugOut(StrFormat("%s: script error: %s", title, message));
        GlobalLuaError(title, message);
        stack.Pop(1);
        return false;
    }
    if (!wantResult) return false;
    const bool has = !stack.IsNil(-1);
    if (has && result) *result = stack.ToInt(-1);
    stack.Pop(1);
    return has;
}

int tGirl::CallClickHandler(tGirl* hit, const char* field)
{
    LuaStack& stack = m_scene->GetScriptStack();
    if (!stack.IsValid() || !hit->GetLuaTable() || !GetLuaTable()) return RESPONSE_WALKTO;
    const int base = stack.GetTop();
    int response = RESPONSE_WALKTO;
    hit->GetLuaTable()->Push(stack);
    stack.GetHook(-1, field);
    if (stack.IsFunction(-1)) {
        GetLuaTable()->Push(stack);
        hit->GetLuaTable()->Push(stack);
        CallHandler(stack, 2, field, true, &response);
    }
    stack.Pop(stack.GetTop() - base);
    return response;
}

// --- Mouse input ---

void tGirl::HandleClick(const TPoint& screenPoint)
{
    if (!m_scene) return;
    TVec2 w = ScreenToWorldHook(screenPoint);
    m_clicked = true;
    const bool alwaysAccept = (m_flags & AFLAG_ALWAYS_ACCEPT_CLICKS) != 0;
    if (!((m_mode == MODE_FOLLOWCLICKS && m_scene->GetMode() != MODE_DIALOG) || alwaysAccept)) return;
    tGirl* hit = ActorAtScreenPointHook(screenPoint);
    if (alwaysAccept && hit != this) return;
    // The walk's target name changes only when the click starts a walk.
    str targetName;
    bool resolved = false;
    if (hit) {
        resolved = true;
        if (!hit->GetZoneLabelPoint(w)) w = m_position;
        targetName = hit->GetName();
        // script-handler on_click(player, actor) -> RESPONSE: the player clicked the actor (`player` is
        // the table of the actor that follows clicks). IGNORE: nothing more happens; NO_SOUND: the
        // walk starts without the click sound; anything else (or no answer): the click sound, then
        // the walk to the actor's `walkto` point, where its on_arrive (or on_use_inv) runs.
        const int response = CallClickHandler(hit, "on_click");
        if (response == RESPONSE_IGNORE) return;
        if (response != RESPONSE_NO_SOUND) PlayValidClickSoundHook();
    } else if (IsItemInUse()) {
        // An item is never used on the bare ground: no walk.
        LuaStack& stack = m_scene->GetScriptStack();
        if (!stack.IsValid() || !GetLuaTable()) return;
        const int base = stack.GetTop();
        // script-handler on_misuse_inv(item, player, point) global: a click on no actor while the item
        // `item` (its key) is in use; `point` is the clicked room point {x, y}. No walk follows; the
        // answer is not read.
        stack.GetGlobalHook("on_misuse_inv");
        if (stack.IsFunction(-1)) {
            stack.PushString(tGamestate::Instance().GetInvUsage());
            GetLuaTable()->Push(stack);
            stack.NewTable();
            stack.PushNumber(w.x);
            stack.RawSetField(-2, "x");
            stack.PushNumber(w.y);
            stack.RawSetField(-2, "y");
            CallHandler(stack, 3, "generic on_misuse_inv", true, nullptr);
        }
        stack.Pop(stack.GetTop() - base);
        return;
    }
    for (const auto& zone : m_scene->GetNamedZones()) {
        if (!zone || zone->PolyCollide(w) == -1) continue;
        w = zone->LookupVertByLabel("walkto");
        targetName = zone->GetOwnerName();
        resolved = true;
    }
    const TVec2 reach = m_pathFinder->ClosestReachablePoint(m_scene->GetGround(), m_position, w);
    if (reach == w) resolved = true;
    if (!resolved) {
        if (tGirl* edge = m_scene->FindActor("EDGE")) {
            // script-handler EDGE.on_click(player, edge) -> RESPONSE: a click on no actor, no zone and no
            // point the player's actor can reach goes to the actor named EDGE, when the room has one.
            // IGNORE: no walk; anything else: the walk to the nearest reachable point, with EDGE's
            // on_arrive there.
            if (CallClickHandler(edge, "on_click") == RESPONSE_IGNORE) return;
        }
        targetName = "EDGE";
    }
    if (!hit) {
        PlayInvalidClickSoundHook();
        if (m_flags & AFLAG_NO_GROUND_CLICKS) {
            MET_Count("InvalidClicks");
            return;
        }
    }
    StartWalk(reach, targetName);
}

void tGirl::OnRelease(const TPoint& screenPoint)
{
    if (!m_scene) return;
    const bool alwaysAccept = (m_flags & AFLAG_ALWAYS_ACCEPT_CLICKS) != 0;
    if (m_mode != MODE_FOLLOWCLICKS && !alwaysAccept) return;
    tGirl* hit = ActorAtScreenPointHook(screenPoint);
    if (!hit || (alwaysAccept && hit != this)) return;
    // script-handler on_release(player, actor): the mouse button went up over the actor while the
    // player's actor follows clicks. The answer is not read.
    CallClickHandler(hit, "on_release");
}

void tGirl::OnOtherButton(const TPoint&)
{
    if (!m_scene) return;
    const bool accepts = (m_mode == MODE_FOLLOWCLICKS && m_scene->GetMode() != MODE_DIALOG) ||
                         (m_flags & AFLAG_ALWAYS_ACCEPT_CLICKS) != 0;
    if (accepts && m_mode == MODE_FOLLOWCLICKS) tGamestate::Instance().ClearInvUsage();
}

// --- Hit test and zone ---

bool tGirl::HitTest(const TVec2& point, bool screen) const
{
    const bool fixedToScreen = (m_flags & (AFLAG_FIXED_SCREEN | AFLAG_FIXED_SCREEN_UNDER)) != 0;
    if (screen != fixedToScreen) return false;
    if ((m_flags & AFLAG_HALO_FOR_USE_ONLY) && !IsItemInUse()) return false;
    if (m_pixelHitTesting && m_zoneActive) {
        if (m_animatedSprite) return m_animatedSprite->HitTest(ToPoint(point), TDrawSpec(), kHitAlphaThreshold, -1);
        if (m_imageSprite) return m_imageSprite->HitTest(ToPoint(point), TDrawSpec(), kHitAlphaThreshold, -1);
    }
    const tMesh* zone = GetActiveZone();
    if (!zone) return false;
    PlaceZone();
    const bool fixedHalo = (m_flags & AFLAG_FIXED_HALO) != 0;
    TVec2 q = point;
    if (!fixedHalo) q -= m_position;
    if (screen && m_depthMode == DEPTH_OVER_HUD) q -= GetHUDOffset();
    if (!fixedHalo) q = UnrotateHook(q);
    return zone->PolyCollide(q) != -1;
}

bool tGirl::IsDrawnAt(const TVec2& point) const
{
    if (m_animatedSprite) return m_animatedSprite->HitTest(ToPoint(point), TDrawSpec(), kHitAlphaThreshold, 0);
    if (m_imageSprite) return m_imageSprite->HitTest(ToPoint(point), TDrawSpec(), kHitAlphaThreshold, 0);
    return true;
}

bool tGirl::GetZoneLabelPoint(TVec2& out) const
{
    PlaceZone();
    TVec2 point;
    if (!m_zone || !m_zone->GetVertByLabel("walkto", point)) return false;
    out = (m_flags & AFLAG_FIXED_HALO) ? point : point + m_position;
    return true;
}

bool tGirl::GetZoneLabel(const str& label, TVec2& out) const
{
    PlaceZone();
    return m_zone && m_zone->GetVertByLabel(label, out);
}

TVec2 tGirl::GetZoneWalkToPoint() const
{
    if (!m_zone) return m_position;
    PlaceZone();
    const TVec2 point = m_zone->LookupVertByLabel("walkto");
    return (m_flags & AFLAG_FIXED_HALO) ? point : point + m_position;
}

void tGirl::DumpZone() { m_zone.reset(); }

void tGirl::CreateZoneFromFrame()
{
    if (!m_animatedSprite) return;
    // The rectangle the frame covers in the room now, taken back through the
    // zone's placement: the zone lies on the picture as the frame is drawn.
    const TRect rect = GetFrameRectInRoom();
    auto zone = std::make_unique<tMesh>();
    zone->SetOwnerName(GetName());
    m_zone = std::move(zone);
    PlaceZone();
    const TVec2 origin = (m_flags & AFLAG_FIXED_HALO) ? TVec2(0.0f, 0.0f) : m_position;
    const TVec2 a = m_zone->ToMesh(TVec2(float(rect.left), float(rect.top)) - origin);
    const TVec2 b = m_zone->ToMesh(TVec2(float(rect.right), float(rect.bottom)) - origin);
    // A zone scale of 0 maps the frame nowhere.
    for (float v : {a.x, a.y, b.x, b.y}) {
        if (!std::isfinite(v)) {
            DebugOut(StrFormat("Actor %s: CreateZoneFromFrame at a zone scale of 0; no zone", GetName().c_str()));
            m_zone.reset();
            return;
        }
    }
    m_zone->BuildFromRect(TRect(ZoneEdge(std::floor(std::min(a.x, b.x))), ZoneEdge(std::floor(std::min(a.y, b.y))),
                                ZoneEdge(std::ceil(std::max(a.x, b.x))), ZoneEdge(std::ceil(std::max(a.y, b.y)))));
}

void tGirl::SetPolygonFromZone()
{
    if (!m_zone) return;
    for (int i = 0; i < 4; ++i) m_polygon[i] = m_zone->IsVertexIndex(i) ? m_zone->GetVertex(i) : TVec2(0.0f, 0.0f);
}

}  // namespace TR50
