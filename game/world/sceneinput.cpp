// Scene input: the actor under the pointer and its label, clicks handed to
// the actors, conversation links, the cursor by mode, keys for the room's
// script, and the actors' hit zones.
#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/script/luawrappers.h"
#include "core/window/markuptext.h"
#include "game/framework/customcursor.h"
#include "game/framework/devswitches.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/storyplayer.h"
#include "game/framework/stringlookup.h"
#include "game/world/actorenums.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

bool s_inactiveCursorShown = false;

TVec2 ToVec(const TPoint& p) { return TVec2(float(p.x), float(p.y)); }

// The colour table of the field, or nothing when it is not a table.
bool ReadColorField(qzLuaTable& table, const char* key, TColor& out)
{
    std::unique_ptr<qzLuaTable> sub(table.GetTable(key));
    if (!sub) return false;
    out = table.GetColor(key);
    return true;
}

// Reads "@left,top,width,height" as the standard scanner would ("%d" each,
// blanks before a number allowed, anything after the fourth ignored).
// False when fewer than four numbers stand there or a value does not fit.
bool ParseZoneRect(const str& spec, TRect& out)
{
    const char* p = spec.c_str() + 1;
    long long v[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != ',') return false;
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        v[i] = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE) return false;
        p = end;
    }
    // Each number fits in 32 bits first, so the sums cannot overflow.
    for (long long x : v)
        if (x < INT_MIN || x > INT_MAX) return false;
    const long long right = v[0] + v[2], bottom = v[1] + v[3];
    for (long long x : {right, bottom})
        if (x < INT_MIN || x > INT_MAX) return false;
    out = TRect(int(v[0]), int(v[1]), int(right), int(bottom));
    return true;
}

}  // namespace

bool tScene::IsInactiveCursorShown() { return s_inactiveCursorShown; }

tGirl* tScene::FindActorObject(const void* object) const
{
    if (!object) return nullptr;
    for (const auto& actor : m_actors)
        if (actor && static_cast<const baseObj*>(actor.get()) == object) return actor.get();
    return nullptr;
}

// --- Hover ---

bool tScene::UpdateHover(const TPoint& point)
{
    m_cursorPosition = ToVec(point);
    if (m_sayText) {
        const tSaySpec& style = m_defaultSaySpec;
        m_sayText->SetPadding(style.linePadding);
        const TVec2 at = ToVec(point) - TVec2(float(style.box.left), float(style.box.top));
        SetHoverLink(*m_sayText, &at);
        m_hoverLabel.reset();
        return true;
    }
    if (TSettings::GetBool("cheatmode") && GetDeveloperSwitches().pathView) {
        m_pathViewPoint = ToVec(point);
        m_pathViewMeshPoint = m_ground.ClosestPointOnMesh(m_pathViewPoint);
    }
    if (IsCoveredBySubScene() || TStoryPlayer::Get().IsActive()) return true;
    PointAt(point);
    SortActors();
    for (size_t i = 0; i < m_actors.size(); ++i)
        if (m_actors[i]) HookActorUpdateConversationHover(m_actors[i].get(), point);
    return true;
}

void tScene::ClearHover()
{
    if (m_hoverActor) HookActorCallPointAtFn(m_hoverActor, false);
    m_hoverActor = nullptr;
    m_hoverLabel.reset();
}

void tScene::SetHoverActor(tGirl* actor)
{
    if (!actor) ClearHover();
    else m_hoverActor = actor;
}

void tScene::PointAt(const TPoint& point)
{
    tGirl* hit = m_mode == MODE_DIALOG ? nullptr : HitTestScreen(point);
    if (!hit) {
        ClearHover();
        return;
    }
    if (hit == m_hoverActor) {
        MoveHoverLabel(ToVec(point));
        return;
    }
    if (m_hoverActor) HookActorCallPointAtFn(m_hoverActor, false);
    m_hoverActor = hit;
    if (qzLuaTable* table = hit->GetLuaTable()) {
        str text = table->GetString("point_at_name");
        // The label is a key of the room's strings; its text is shown as
        // text, never run.
        if (text.IsNotEmpty()) text = GetExpandedText(&m_strings, text);
        TColor color, outline;
        const bool hasColor = ReadColorField(*table, "point_at_color", color);
        const bool hasOutline = ReadColorField(*table, "point_at_color_outline", outline);
        ShowHoverLabel(text, ToVec(point), hasColor ? &color : nullptr, hasOutline ? &outline : nullptr);
    }
    HookActorCallPointAtFn(hit, true);
}

// --- Hit tests ---

void tScene::SortActors()
{
    if (!m_actorsNeedSorting) return;
    m_actorsNeedSorting = false;
    std::stable_sort(m_actors.begin(), m_actors.end(), [](const auto& a, const auto& b) {
        return (a ? a->GetDepthValue() : 0) > (b ? b->GetDepthValue() : 0);
    });
}

namespace {

// The actor a point belongs to: the frontmost (highest depth; of equals,
// the first in the list) whose zone holds the point and whose picture is
// drawn there (an actor with no picture counts as drawn over its zone), so a
// zone reaching past its picture takes no click from what is seen at that
// pixel; failing that, the frontmost whose zone holds the point. The list's
// order does not matter.
template <class ZoneHolds>
tGirl* FrontmostAt(const std::vector<std::unique_ptr<tGirl>>& actors, const TVec2& point, ZoneHolds zoneHolds)
{
    tGirl* drawn = nullptr;
    tGirl* byZone = nullptr;
    for (const auto& actor : actors) {
        if (!actor || !zoneHolds(actor.get())) continue;
        const int depth = actor->GetDepthValue();
        if (!byZone || depth > byZone->GetDepthValue()) byZone = actor.get();
        if ((!drawn || depth > drawn->GetDepthValue()) && actor->IsDrawnAt(point)) drawn = actor.get();
    }
    return drawn ? drawn : byZone;
}

}  // namespace

tGirl* tScene::CheckWorldPoint(const TVec2& point)
{
    return FrontmostAt(m_actors, point, [&](tGirl* actor) { return HookActorHitTestWorld(actor, point); });
}

tGirl* tScene::HitTestScreen(const TPoint& point)
{
    if (tGirl* hit = FrontmostAt(m_actors, ToVec(point),
                                 [&](tGirl* actor) { return HookActorHitTestScreen(actor, point); }))
        return hit;
    return CheckWorldPoint(ScreenToWorld(point));
}

TVec2 tScene::GetNamedPoint(const str& label) { return m_ground.LookupVertByLabel(label); }

TVec2 tScene::UnrotateForActor(const TVec2& vector, const tGirl* actor)
{
    TVec2 out = vector;
    if (actor) out.Rotate(-actor->GetRadians());
    return out;
}

// --- Clicks ---

bool tScene::ClickAt(const TPoint& point)
{
    m_clickedAtScreen = ToVec(point);
    m_clickedAtWorld = ScreenToWorld(point);
    if (m_sayText) {
        const tSaySpec& style = m_defaultSaySpec;
        m_sayText->SetPadding(style.linePadding);
        const str link = m_sayText->GetLinkAt(ToVec(point) - TVec2(float(style.box.left), float(style.box.top)));
        if (link.IsNotEmpty()) {
            HookSetGameString("conv", link);
            m_sayText.reset();
            if (m_conversationActor) HookActorSignal(m_conversationActor);
        }
        return true;
    }
    if (IsCoveredBySubScene()) return true;
    SortActors();
    for (size_t i = 0; i < m_actors.size(); ++i)
        if (m_actors[i]) HookActorHandleClick(m_actors[i].get(), point);
    return true;
}

bool tScene::ReleaseAt(const TPoint& point)
{
    m_clickedAtScreen = ToVec(point);
    m_clickedAtWorld = ScreenToWorld(point);
    if (m_sayText || IsCoveredBySubScene()) return false;
    SortActors();
    for (size_t i = 0; i < m_actors.size(); ++i)
        if (m_actors[i]) HookActorOnRelease(m_actors[i].get(), point);
    return true;
}

bool tScene::OtherButtonAt(const TPoint& point, int button)
{
    if (button != 1) return false;
    m_clickedAtScreen = ToVec(point);
    m_clickedAtWorld = ScreenToWorld(point);
    for (size_t i = 0; i < m_actors.size(); ++i)
        if (m_actors[i]) HookActorOnOtherButton(m_actors[i].get(), point);
    return true;
}

bool tScene::OnMouseDown(const TPoint& point) { return ClickAt(point); }
bool tScene::OnMouseUp(const TPoint& point) { return ReleaseAt(point); }
bool tScene::OnMouseButton(const TPoint& point, int button) { return OtherButtonAt(point, button); }

void tScene::PlayValidClickSound()
{
    if (m_validClickSound.IsNotEmpty()) tSFXManager::GetInstance()->PlaySFX(m_validClickSound, false);
}

void tScene::PlayInvalidClickSound()
{
    if (m_invalidClickSound.IsNotEmpty()) tSFXManager::GetInstance()->PlaySFX(m_invalidClickSound, false);
}

// --- Cursor ---

void tScene::UpdateCursor()
{
    const str item = HookInvUsage();
    auto inactive = [&] {
        s_inactiveCursorShown = true;
        SetNamedCursor(item.IsNotEmpty() ? item : str("cursor_inactive"));
    };
    const bool noCursor = !m_hoverActor || (m_hoverActor->GetFlags() & AFLAG_NO_CURSOR);
    auto active = [&] {
        if (item.IsNotEmpty()) {
            if (!noCursor && m_hoverActor->GetPointAtCursor().IsNotEmpty())
                SetNamedCursor(m_hoverActor->GetPointAtCursor());
            else SetNamedCursor(item);
        } else if (m_overrideCursor.IsNotEmpty()) {
            SetNamedCursor(m_overrideCursor);
        } else if (!noCursor) {
            const str& own = m_hoverActor->GetPointAtCursor();
            SetNamedCursor(own.IsNotEmpty() ? own : str("cursor_object"));
        } else {
            SetNamedCursor("cursor");
        }
        s_inactiveCursorShown = false;
    };
    switch (m_mode) {
        case MODE_CUTSCENE: inactive(); break;
        case MODE_DIALOG:
            SetNamedCursor("cursor_speech");
            HookClearInvUsage();
            break;
        case MODE_NONE:
        case MODE_FOLLOWCLICKS:
        case MODE_STATIC:
            if (HasActorInMode2()) active();
            else inactive();
            break;
        default: break;
    }
}

void tScene::UpdateCursorMode() { UpdateCursor(); }

// --- Keys ---

bool tScene::OnKey(int key)
{
    lua_State* L = m_scriptStack.GetState();
    if (!L) return false;
    const int top = lua_gettop(L);
    // An optional hook: found without running the script's metamethods.
    // script-handler on_key(key) global: a key pressed while the room plays: QZKEY.ARROW_UP to
    // ARROW_RIGHT for the arrow keys, the character code for A to Z and 0 to 9 (Escape opens the
    // pause dialog instead). No answer is read.
    LuaRawLookupGlobal(L, "on_key");
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return false;
    }
    lua_pushinteger(L, key);
    if (lua_pcall(L, 1, 0, 0) != 0) {
        const str message = LuaErrorText(L, -1);
        DebugOut(StrFormat("on_key: script error: %s", message));
        GlobalLuaError("on_key", message);
    }
    lua_settop(L, top);
    return true;
}

// --- Conversation and zones ---

// lua-call-safe: the scene method "ConversationMode", run only by Lua
int tScene::LuaConversationMode(LuaStack& stack)
{
    const int arg = 2;
    if (stack.IsTable(arg)) {
        lua_getfield(stack.GetState(), arg, "this");
        void* object = stack.IsLightUserdata(-1) ? stack.ToUserdata(-1) : nullptr;
        stack.Pop(1);
        // A table whose object is gone, or is no actor of this room,
        // changes nothing.
        if (tGirl* actor = FindActorObject(object)) {
            m_conversationMode = true;
            m_conversationActor = actor;
        }
    } else if (stack.IsLightUserdata(arg)) {
        if (tGirl* actor = FindActorObject(stack.ToUserdata(arg))) {
            m_conversationMode = true;
            m_conversationActor = actor;
        }
    } else if (stack.IsBoolean(arg)) {
        m_conversationMode = stack.ToBoolean(arg);
        m_conversationActor = nullptr;
    } else if (stack.Type(arg) == LUA_TNUMBER) {
        m_conversationMode = stack.ToInt(arg) != 0;
        m_conversationActor = nullptr;
    }
    return 0;
}

void tScene::ZapZone(const str& name)
{
    for (auto it = m_namedZones.begin(); it != m_namedZones.end(); ++it) {
        if (*it && (*it)->GetOwnerName() == name) {
            m_namedZones.erase(it);
            return;
        }
    }
}

void tGirl::LoadZone(const str& spec)
{
    auto zone = std::make_unique<tMesh>();
    zone->SetOwnerName(m_name);
    if (spec.Mid(0, 1) == str("@")) {
        TRect rect;
        if (spec == str("@hit")) {
            SetHitTesting(true);
        } else if (ParseZoneRect(spec, rect)) {
            zone->BuildFromRect(rect);
        } else {
            // No zone means none: the actor keeps no empty mesh that scripts
            // would take for one.
            DebugOut(StrFormat("Actor %s: zone \"%s\" is not @left,top,width,height; no zone", m_name.c_str(), spec.c_str()));
            m_zone.reset();
            return;
        }
    } else {
        const str file = spec + ".dcombo";
        if (zone->Load(m_scene ? m_scene->ResolveScenePath(file) : file) != 0) {
            DebugOut(StrFormat("Actor %s: zone file \"%s\" could not be read; no zone", m_name.c_str(), file.c_str()));
            m_zone.reset();
            return;
        }
        zone->SetOwnerName(m_name);
    }
    m_zone = std::move(zone);
    PlaceZone();
}

// --- Joins with the actors' input handling, and the game state ---

bool tScene::HookActorHitTestWorld(tGirl* actor, const TVec2& point) { return actor->HitTestWorld(point); }
bool tScene::HookActorHitTestScreen(tGirl* actor, const TPoint& point) { return actor->HitTestScreen(point); }
void tScene::HookActorHandleClick(tGirl* actor, const TPoint& point) { actor->HandleClick(point); }
void tScene::HookActorOnRelease(tGirl* actor, const TPoint& point) { actor->OnRelease(point); }
void tScene::HookActorOnOtherButton(tGirl* actor, const TPoint& point) { actor->OnOtherButton(point); }
void tScene::HookActorSignal(tGirl* actor) { actor->Signal(); }
void tScene::HookActorCallPointAtFn(tGirl* actor, bool pointing) { actor->CallPointAtFn(pointing); }
void tScene::HookActorUpdateConversationHover(tGirl* actor, const TPoint& point)
{
    actor->UpdateConversationHover(TVec2(float(point.x), float(point.y)));
}
void tScene::HookSetGameString(const str& name, const str& value) { tGamestate::Instance().SetString(name, value); }
str tScene::HookInvUsage() { return tGamestate::Instance().GetInvUsage(); }
void tScene::HookClearInvUsage() { tGamestate::Instance().ClearInvUsage(); }

}  // namespace TR50
