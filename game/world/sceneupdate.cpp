// The scene's per-frame update: the requests scripts made since the last
// frame (game over, popup, sub-scene, chain), the music volume, the actors
// and their removal, and the draw-environment slide; the sub-scene's life
// and the rebuild after a device reset.
#include <lua.hpp>

#include <algorithm>
#include <cmath>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscriptlink.h"
#include "game/framework/storyplayer.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

// The step of the last scene update, for every scene.
float s_lastStep = 0.0f;

// The global through which the popup's table reaches the window script; the
// script that opens the dialog takes it and clears it again.
constexpr const char* kPopupGlobal = "gScenePopupArgs";
constexpr const char* kPopupScript =
    "local args = gScenePopupArgs; gScenePopupArgs = nil; DisplayDialog(args);";

void StepTowards(float& value, float target, float speed)
{
    if (value == target) return;
    if (std::fabs(target - value) < speed) value = target;
    else value += target > value ? speed : -speed;
}

}  // namespace

float tScene::GetElapsedTimeSec() const { return s_lastStep; }
float tScene::GetElapsedTimeJiff() const { return s_lastStep * 60.0f; }

bool tScene::IsCoveredBySubScene() const
{
    tScene* sub = GetSubSceneSlot();
    return sub && sub != this;
}

bool tScene::SubSceneHappening() const { return m_chainToSubSceneTarget.IsNotEmpty() || IsCoveredBySubScene(); }

void tScene::ReturnFromScene()
{
    if (tScene* sub = GetSubSceneSlot()) {
        sub->m_returnRequested = true;
        return;
    }
    ChainTo(tGamestate::Instance().GetReturnFromScene());
}

void tScene::DoPopup(const str& image, const str& title, const str& body)
{
    m_popupImage = image;
    m_popupTitle = title;
    m_popupBody = body;
    m_popupRequested = true;
}

void tScene::RunPopup()
{
    TWindowManager* windows = GetWindowManager();
    TWindowScriptLink* link = windows ? windows->GetWindowScript() : nullptr;
    TScript* host = link ? link->GetScript() : nullptr;
    lua_State* L = host ? host->GetLuaState() : nullptr;
    if (!L) {
        DebugOut("DoPopup without a window script");
        return;
    }
    // The texts travel as Lua strings, never as Lua source.
    lua_createtable(L, 1, 3);
    LuaPushStr(L, str("scripts/popup.lua"));
    lua_rawseti(L, -2, 1);
    LuaPushStr(L, m_popupImage);
    LuaRawSetField(L, -2, "popupgfx");
    LuaPushStr(L, m_popupBody);
    LuaRawSetField(L, -2, "body");
    LuaPushStr(L, m_popupTitle);
    LuaRawSetField(L, -2, "title");
    LuaRawSetGlobal(L, kPopupGlobal);
    windows->RunScriptInWindow(windows->GetTopModal(), str(kPopupScript));
    lua_pushnil(L);
    LuaRawSetGlobal(L, kPopupGlobal);
}

void tScene::LoadChainTarget(const str& target)
{
    tGamestate& game = tGamestate::Instance();
    const str current = game.GetCurrentScene();
    const str last = game.GetLastScene();
    const str left = m_sceneName;
    game.SetScene(target, true);
    game.SaveGame();
    if (LoadSceneSpec(target)) return;
    // The target did not load: the player goes back to the room that was
    // left, and the saved game names it again.
    DebugOut(StrPrintf("ChainTo failed to load %s", target.c_str()));
    game.SetScene(last, false);
    game.SetScene(current, true);
    game.SaveGame();
    if (left.IsNotEmpty() && !LoadSceneSpec(left)) DebugOut(StrPrintf("Reloading %s failed as well", left.c_str()));
}

void tScene::RemoveExpiredActor(size_t slot)
{
    tGirl* actor = m_actors[slot].get();
    if (actor->GetExpireState() == 1) {
        // scene.<name> goes when it still is this actor's table.
        qzLuaTable* sceneTable = GetLuaTable();
        qzLuaTable* actorTable = actor->GetLuaTable();
        const str name = actor->GetName();
        if (sceneTable && actorTable && name.IsNotEmpty()) {
            LuaStack& stack = m_scriptStack;
            sceneTable->Push(stack);
            LuaPushStr(stack.GetState(), name);
            lua_rawget(stack.GetState(), -2);
            actorTable->Push(stack);
            const bool same = lua_rawequal(stack.GetState(), -1, -2) != 0;
            stack.Pop(3);
            if (same) sceneTable->ClearOwnField(name);
        }
    }
    // The pointer's label belongs to the actor under it: it goes with it.
    if (m_hoverActor == actor) {
        m_hoverActor = nullptr;
        m_hoverLabel.reset();
    }
    if (m_followedActor == actor) m_followedActor = nullptr;
    if (m_conversationActor == actor) m_conversationActor = nullptr;
    m_actors[slot].reset();
}

void tScene::Update(float step)
{
    // 1, 2.
    s_lastStep = step;
    if (m_gameOverRequested) {
        m_gameOverRequested = false;
        tGamestate::Instance().ClearSavedScene();
        if (TWindowManager* windows = GetWindowManager()) windows->DoPopModal("gametop");
        return;
    }
    // 3, 4.
    if (m_popupRequested) {
        m_popupRequested = false;
        RunPopup();
    }
    StepTowards(m_musicVolumeCurrent, m_musicVolumeTarget, m_musicVolumeSpeed);
    SetSceneMusicFactor(m_musicVolumeCurrent);
    // 5 to 8: scene changes and actors wait while a story movie is active.
    if (!TStoryPlayer::Get().IsActive()) {
        if (m_chainToSubSceneTarget.IsNotEmpty()) {
            const str target = m_chainToSubSceneTarget;
            m_chainToSubSceneTarget = str();
            tScene*& slot = GetSubSceneSlot();
            if (!slot) {
                slot = new tScene();
                CopyDefaultSaySpecTo(*slot);
            }
            slot->LoadSceneSpec(target);
        }
        if (m_chainToTarget.IsNotEmpty()) {
            const str target = m_chainToTarget;
            m_chainToTarget = str();
            LoadChainTarget(target);
        }
        // By index: scripts may spawn actors (growing the list) meanwhile.
        for (size_t i = 0; i < m_actors.size(); ++i) {
            tGirl* actor = m_actors[i].get();
            if (!actor) continue;
            actor->Update(step);
            if (i < m_actors.size() && m_actors[i].get() == actor && actor->GetExpireState() != 0)
                RemoveExpiredActor(i);
        }
    }
    // 9.
    const float moved = std::clamp(m_slidePosition + m_slideSpeed * step * 60.0f, 0.0f, 1.0f);
    if (moved == m_slidePosition) m_slideSpeed = 0.0f;
    else m_slidePosition = moved;
}

void tScene::RestoreResources() { RebuildAfterReset(); }

void tScene::RebuildAfterReset()
{
    for (tBackgroundLayer& layer : m_backgroundLayers) {
        if (!layer.texture) continue;
        layer.BuildSprites();
        layer.AttachTo(m_worldRoot);
        layer.Cull();
    }
    for (size_t i = 0; i < m_actors.size(); ++i)
        if (tGirl* actor = m_actors[i].get()) actor->RefreshImages();
}

// Joined with the speech layout's default say style.
void tScene::CopyDefaultSaySpecTo(tScene&) const {}

}  // namespace TR50
