// Effect sprites, their shared task, "CreateFx" and the effect window (see
// fxsprite.h).
#include "game/framework/fxsprite.h"

#include <lua.hpp>

#include <algorithm>
#include <unordered_set>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/render/renderer.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "core/window/windowstyle.h"
#include "game/framework/luabinding.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_fxspriteRegistrar("TFXWindow", TFXWindow::GetCreator());

// Set by GetFxAnimTask and cleared by the task's destructor, so the next effect after the task
// ends gets a new one.
TFxSpriteAnimTask* s_fxTask = nullptr;

// The effect sprites alive now, by address: "gParent" is only followed to
// a sprite listed here.
std::unordered_set<const void*>& LiveFxSprites()
{
    // A function-local static is built on first use, whatever the order of static initialization.
    static std::unordered_set<const void*> live;
    return live;
}

// The text before the first "/"; empty for a name without one, so that a
// child's spec is used as given.
str FolderOf(const str& effectName)
{
    // "fire/spark" gives "fire" and "a/b/c" gives "a"; a leading slash counts as no folder.
    const int slash = effectName.FindChar('/');
    return slash > 0 ? effectName.Mid(0, slash) : str();
}

// lua-call-safe: only the native LuaCreateFx calls it
double FieldNumber(lua_State* L, int table, const char* key)
{
    // A missing or non-numeric field reads as 0. The one value pushed is popped again, so the
    // caller's stack indexes stay right.
    lua_getfield(L, table, key);
    const double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    return value;
}

}  // namespace

// --- TFxSprite ---

void TFxSprite::ClassId() {}

TFxSprite::TFxSprite(int layer) : TSprite(layer) { LiveFxSprites().insert(this); }

TFxSprite::~TFxSprite() { LiveFxSprites().erase(this); }

TFxSprite* TFxSprite::FromParentHandle(const void* handle)
{
    // The handle is only compared as an address until it is found in the set, so a sprite that is
    // gone is never dereferenced.
    if (!handle || LiveFxSprites().count(handle) == 0) return nullptr;
    return static_cast<TFxSprite*>(const_cast<void*>(handle));
}

TFxSpritePtr TFxSprite::Create(int layer, const str& effectName, TFxSpriteAnimTask* task)
{
    // The constructor is protected, which rules out make_shared. The shared_ptr must exist before
    // Start, which calls shared_from_this.
    TFxSpritePtr sprite(new TFxSprite(layer));
    // The globals go in before Start, because the effect script may already call "CreateFx" while
    // it is being initialized.
    if (TScript* script = sprite->m_particles.GetScript()) {
        lua_State* L = script->GetLuaState();
        RegisterObjectGlobal(L, "CreateFx", sprite->m_live, sprite.get(), &TFxSprite::LuaCreateFx);
        lua_pushlightuserdata(L, sprite.get());
        LuaRawSetGlobal(L, "gParent");
    }
    // Also needed before Start: LuaCreateFx puts this folder in front of the names of child
    // effects.
    sprite->m_folder = FolderOf(effectName);
    // A failed start still returns the sprite, but without an effect name and not in the task.
    if (effectName.IsNotEmpty()) sprite->Start(effectName, task);
    return sprite;
}

bool TFxSprite::Start(const str& effectName, TFxSpriteAnimTask* task)
{
    // Both nodes are registered before Init so that the script can find them by name as it runs.
    // They are members, so the particle system gets pointers into this sprite.
    m_particles.RegisterFunction("dLocus", &m_locus);
    m_particles.RegisterFunction("dUp", &m_up);
    if (!m_particles.Init(effectName)) return false;
    m_effectName = effectName;
    if (!task) task = GetFxAnimTask();
    if (task) task->Insert(std::static_pointer_cast<TFxSprite>(shared_from_this()));
    return true;
}

void TFxSprite::Advance(int32_t ms)
{
    // Before the first Draw the locus still holds its default of (512, 384), and particles would
    // start from there.
    if (m_positioned) m_particles.Update(ms);
}

void TFxSprite::Draw(const TDrawSpec& parentSpec, int depth)
{
    // A sprite hidden from the start is never positioned and so does not advance; one hidden after
    // being drawn keeps advancing.
    if (!IsVisible()) return;
    const TDrawSpec combined = TDrawSpec::Combine(GetDrawSpec(), parentSpec);
    const float* translation = combined.matrix.Row(2);
    const float* up = combined.matrix.Row(1);
    m_locus.value = TVec2(translation[0], translation[1]);
    // The y component changes sign: an unrotated matrix has (0, 1) in this row, which gives (0,
    // -1), the value TEmitterUp starts with.
    m_up.value = TVec2(up[0], -up[1]);
    m_positioned = true;

    // A child may change the list while it draws: walk a copy.
    const std::vector<TSpritePtr> children = depth != 0 ? GetChildren() : std::vector<TSpritePtr>();
    size_t i = 0;
    // Both loops share i, so the children must be in ascending layer order: with layers -2, -1, 0
    // and 5 this one stops at i = 2 and the last loop draws the rest. A depth of -1 never counts
    // down to 0 and so draws the whole tree.
    for (; i < children.size() && children[i]->GetLayer() < 0; ++i) children[i]->Draw(combined, depth - 1);
    if (GetTexture()) DrawSelf(combined);
    // Only m_position is passed here; the combined transform reaches the particles through
    // "dLocus" and "dUp".
    m_particles.Draw(m_position);
    for (; i < children.size(); ++i) children[i]->Draw(combined, depth - 1);
}

// lua-call-safe: the native "CreateFx", run only by Lua
int TFxSprite::LuaCreateFx(lua_State* L)
{
    const int top = lua_gettop(L);
    double x = 0.0, y = 0.0;
    int layer = 0;
    str spec;
    // An argument that is not a table leaves the zeros and the empty spec in place.
    if (lua_istable(L, 1)) {
        x = FieldNumber(L, 1, "x");
        y = FieldNumber(L, 1, "y");
        layer = ScriptNumberToInt(FieldNumber(L, 1, "layer"), "CreateFx layer");
        lua_getfield(L, 1, "spec");
        spec = LuaToStrState(L, -1);
        lua_pop(L, 1);
    }
    // The parent is looked up before Create runs, because with a shared Lua state Create points
    // "gParent" at the new child.
    LuaRawLookupGlobal(L, "gParent");
    TFxSprite* parent = FromParentHandle(lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr);
    lua_settop(L, top);
    if (!parent) {
        DebugOut(StrFormat("CreateFx: the parent effect of \"%s\" is gone", spec));
        return 0;
    }
    // Folder "fire" and spec "spark" give "fire/spark"; the child's own folder is then "fire"
    // again, so deeper effects stay in the same folder.
    const str name = m_folder.IsNotEmpty() ? m_folder + "/" + spec : spec;
    TFxSpritePtr child = Create(layer, name, nullptr);
    // Setting the place after Create is early enough, since the child does not advance until it
    // has been drawn.
    child->GetDrawSpec().matrix.Row(2)[0] = float(x);
    child->GetDrawSpec().matrix.Row(2)[1] = float(y);
    child->GetDrawSpec().matrix.Row(2)[2] = 1.0f;
    // The task holds only a weak reference, so the parent's child list is what keeps the effect
    // alive after this call returns.
    parent->AddChild(child);
    lua_settop(L, top);
    return 0;
}

// --- TFxSpriteAnimTask ---

TFxSpriteAnimTask::TFxSpriteAnimTask() : m_lastStep(GetTime()) {}

TFxSpriteAnimTask::~TFxSpriteAnimTask()
{
    // Destroying some other task must not clear the pointer to the shared one.
    if (s_fxTask == this) s_fxTask = nullptr;
}

void TFxSpriteAnimTask::Insert(const TFxSpritePtr& sprite)
{
    // Neither pointer ordering before the other means both share one owner; this needs no lock and
    // also works on expired entries.
    for (const auto& entry : m_sprites)
        if (!entry.owner_before(sprite) && !sprite.owner_before(entry)) return;
    m_sprites.push_back(sprite);
}

bool TFxSpriteAnimTask::DoTask()
{
    const int32_t now = GetTime();
    // Unsigned subtraction stays right when the clock wraps: from 2147483640 to -2147483646 is 10
    // ms.
    const uint32_t elapsed = uint32_t(now) - uint32_t(m_lastStep);
    // 30 ms gives 2 steps; 100 ms would give 8 but is held to 4, so 48 ms of effect time.
    const uint32_t steps = std::min(elapsed / uint32_t(kFxStepMs), kFxMaxStepsPerRun);
    // Advancing runs scripts that may start effects (appended to the set):
    // walk the entries present at the start. An effect that is gone or done
    // leaves the set; a done one also leaves its parent sprite.
    const std::vector<std::weak_ptr<TFxSprite>> entries = m_sprites;
    std::vector<const TFxSprite*> leaving;
    for (const auto& entry : entries) {
        TFxSpritePtr sprite = entry.lock();
        if (!sprite) continue;
        // Tested before stepping, so an effect that finishes during this run is removed on the
        // next one.
        if (sprite->GetParticleSystem()->IsDone()) {
            leaving.push_back(sprite.get());
            // The local shared_ptr keeps the sprite alive while its parent lets go of it.
            if (TSprite* parent = sprite->GetParent()) parent->RemoveChild(sprite);
            continue;
        }
        for (uint32_t i = 0; i < steps; ++i) sprite->Advance(kFxStepMs);
    }
    // Works on the member list, not the copy, so effects started during the loop stay and keep the
    // task running.
    m_sprites.erase(std::remove_if(m_sprites.begin(), m_sprites.end(),
                                   [&leaving](const std::weak_ptr<TFxSprite>& entry) {
                                       const TFxSpritePtr sprite = entry.lock();
                                       return !sprite || std::find(leaving.begin(), leaving.end(), sprite.get()) !=
                                                             leaving.end();
                                   }),
                    m_sprites.end());
    // Set to now even when no step was taken, which is how the remainder gets dropped.
    m_lastStep = now;
    return !m_sprites.empty();
}

TFxSpriteAnimTask* FindFxAnimTask() { return s_fxTask; }

TFxSpriteAnimTask* GetFxAnimTask()
{
    if (s_fxTask) return s_fxTask;
    TAppHost* host = TAppHost::Get();
    if (!host) {
        // Start accepts the null: the effect is initialized, but nothing advances it.
        DebugOut("GetFxAnimTask: no application object to run effects on");
        return nullptr;
    }
    s_fxTask = new TFxSpriteAnimTask();
    host->AddTask(s_fxTask);
    s_fxTask->SetTimer(kFxTaskPeriodMs, 1);
    return s_fxTask;
}

// --- TFXWindow ---

void TFXWindow::PostChildrenInit(TWindowStyle* style)
{
    TWindow::PostChildrenInit(style);
    // Stands in for a missing style so that the lookups below return their defaults; the base
    // class has already been given the original pointer.
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    m_sprite = TFxSprite::Create(0, style->GetString("fx", str()), nullptr);
    // "posx" and "posy" shift the particle drawing, while "locx" and "locy" below move the point
    // that "dLocus" reports.
    m_sprite->SetPosition(TVec3(float(style->GetNumber("posx", 0.0)), float(style->GetNumber("posy", 0.0)), 1.0f));
    m_spec.matrix.Row(2)[0] = float(style->GetNumber("locx", 0.0));
    m_spec.matrix.Row(2)[1] = float(style->GetNumber("locy", 0.0));
}

void TFXWindow::Draw()
{
    if (!m_sprite) return;
    // Windows draw outside a 2-D pass and open their own, as the engine's
    // widgets do; textures draw only inside one.
    TRenderer* renderer = TRenderer::Instance();
    // Remembers whether this call opened the pass, so that a pass opened by a caller is left open.
    const bool began = renderer->IsDrawing() && !renderer->IsIn2d() && renderer->Begin2d();
    m_sprite->Draw(m_spec, -1);
    if (began) renderer->End2d();
}

}  // namespace TR50
