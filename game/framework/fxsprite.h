// Effect sprites: sprites that each run a Lua particle system. TFxSprite
// feeds its screen position and up direction to its particle script through
// the nodes "dLocus" and "dUp", draws its particles between its children
// (negative layers before them, the others after), and is advanced by the
// one shared TFxSpriteAnimTask in 12 ms steps, only once it has been drawn,
// until its script says it is done. An effect script starts further effects
// with "CreateFx"{x, y, layer, spec}; they become children of the sprite
// named by "gParent". TFXWindow shows one effect in a window description
// ("fx", "posx", "posy", "locx", "locy"). Main thread only.
//
// "CreateFx" and "gParent" reach their sprites through liveness checks:
// with "lpsonescript" every effect shares one Lua state, whose globals are
// those of the effect made last; a call whose sprite is gone does nothing.
#pragma once

#include <memory>
#include <vector>

#include "core/anim/luaparticlesystem.h"
#include "core/base/animtask.h"
#include "core/base/drawspec.h"
#include "core/render/sprite.h"
#include "core/window/window.h"
#include "game/framework/fxemitters.h"
#include "game/framework/livehandle.h"
#include "game/framework/windowclassregistrar.h"

struct lua_State;

namespace TR50 {

class TFxSprite;
class TFxSpriteAnimTask;
using TFxSpritePtr = std::shared_ptr<TFxSprite>;

// Effect time per step, and the most steps one run of the task takes.
constexpr int32_t kFxStepMs = 12;
constexpr uint32_t kFxMaxStepsPerRun = 4;
// The task's period.
constexpr int kFxTaskPeriodMs = 15;

class TFxSprite : public TSprite {
public:
    static void ClassId();
    ~TFxSprite() override;

    // A sprite on the layer with "CreateFx" and "gParent" set in its script,
    // started with the effect when the name is not empty.
    static TFxSpritePtr Create(int layer, const str& effectName, TFxSpriteAnimTask* task);

    const char* GetClassName() const override { return "TFxSprite"; }
    bool IsA(TSpriteClassId id) const override { return id == &TFxSprite::ClassId || TSprite::IsA(id); }
    bool IsKindOf(TSpriteClassId id) const override { return IsA(id); }
    // Children below layer 0, the texture, the particles, the other children.
    // Drawing takes the position the particles start from: until then the
    // effect does not advance.
    void Draw(const TDrawSpec& parentSpec, int depth) override;

    // Publishes the emitters, runs the effect script and joins the task
    // (the shared one when none is given); false when the script fails.
    bool Start(const str& effectName, TFxSpriteAnimTask* task);
    // Advances the particle system by ms once the sprite has been drawn.
    void Advance(int32_t ms);

    TLuaParticleSystem* GetParticleSystem() { return &m_particles; }
    void SetPosition(const TVec3& position) { m_position = position; }
    const TVec3& GetPosition() const { return m_position; }
    const str& GetEffectName() const { return m_effectName; }
    const str& GetFolder() const { return m_folder; }
    bool IsPositioned() const { return m_positioned; }
    const TEmitterLocus& GetLocus() const { return m_locus; }
    const TEmitterUp& GetUp() const { return m_up; }

    // The live effect sprite at that address (what "gParent" holds), or null.
    static TFxSprite* FromParentHandle(const void* handle);

protected:
    explicit TFxSprite(int layer);

private:
    // "CreateFx"(table).
    int LuaCreateFx(lua_State* L);

    TVec3 m_position;
    TEmitterLocus m_locus;
    TEmitterUp m_up;
    TLuaParticleSystem m_particles;
    str m_effectName;
    str m_folder;
    bool m_positioned = false;
    TLiveHandle m_live;
};

// Advances every started effect in 12 ms steps (at most four a run; the
// rest of the elapsed time is dropped), drops those that are gone or done
// (a done one also leaves its parent sprite) and ends when none is left.
class TFxSpriteAnimTask : public TAnimTask {
public:
    TFxSpriteAnimTask();
    ~TFxSpriteAnimTask() override;

    bool DoTask() override;
    // Adds a weak reference (once).
    void Insert(const TFxSpritePtr& sprite);
    size_t GetCount() const { return m_sprites.size(); }
    int32_t GetLastStepTime() const { return m_lastStep; }

private:
    std::vector<std::weak_ptr<TFxSprite>> m_sprites;
    int32_t m_lastStep = 0;
};

// The shared task, made (and added to the application's task list, on a
// 15 ms period) when there is none; null without an application object.
TFxSpriteAnimTask* GetFxAnimTask();
// The shared task when it exists, without making one.
TFxSpriteAnimTask* FindFxAnimTask();

class TFXWindow : public TGameWindowClass<TFXWindow, TWindow> {
public:
    static constexpr const char* kClassName = "TFXWindow";

    // The window keys, then the effect "fx" with its position "posx",
    // "posy" and the window's draw translation "locx", "locy".
    void PostChildrenInit(TWindowStyle* style) override;
    void Draw() override;

    const TFxSpritePtr& GetSprite() const { return m_sprite; }
    const TDrawSpec& GetDrawSpec() const { return m_spec; }

private:
    TFxSpritePtr m_sprite;
    TDrawSpec m_spec;
};

}  // namespace TR50
