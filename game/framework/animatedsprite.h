// DAnimatedSprite: the sprite that shows a frame of an animated texture and
// animates it, either with one of the texture's key-framed animations
// (through an animation instance advanced at each draw) or with the
// texture's Lua script: each named animation is a Lua function run as a
// coroutine in a Lua state of the sprite's own, one frame step per wait.
// The script's state holds the built-in vocabulary ("danimationscript.lua")
// and functions bound to this sprite (wrap_animatedsprite.cpp); they do
// nothing once the sprite is gone.
//
// Frames count from 0 here and from 1 in the scripts. Main thread only.
#pragma once

#include <memory>

#include "core/render/sprite.h"
#include "game/framework/animholder.h"
#include "game/framework/livehandle.h"

struct lua_State;

namespace TR50 {

class TAnimTask;

class DAnimatedSprite : public TSprite {
public:
    static void ClassId();

    // A sprite on that layer with an empty holder.
    static TSpritePtr Create(int layer);
    ~DAnimatedSprite() override;

    const char* GetClassName() const override { return "DAnimatedSprite"; }
    bool IsA(TSpriteClassId id) const override { return id == &DAnimatedSprite::ClassId || TSprite::IsA(id); }
    bool IsKindOf(TSpriteClassId id) const override { return IsA(id); }

    // Advances a playing instance (taking over a texture it switched to and
    // its frame), shows the holder's frame, then draws as a sprite.
    void Draw(const TDrawSpec& parentSpec, int depth) override;
    // The rectangle of the holder's frame, with the frame's transform and
    // registration point as it is drawn; children as a sprite's.
    void GetRect(TRect& out, const TDrawSpec& parentSpec, int depth) override;
    bool HitTest(const TPoint& point, const TDrawSpec& parentSpec, int threshold, int depth) override;
    // Keeps an animated texture (any other kind leaves the holder's empty)
    // and shows frame 0.
    void SetTexture(const TTexturePtr& texture) override;

    // Below -1 ignored; -1 shows nothing. A frame inside the texture is shown
    // and told to a running instance.
    virtual void SetFrame(int frame);
    virtual int GetFrame() const { return m_holder->frame; }
    // The texture's frame count, 1 without a texture.
    virtual int GetFrameCount() const;

    // Plays the texture's key-framed animation of that name; else the
    // script function of that name as a new coroutine (the script made
    // first when needed). A name that is neither is logged.
    void Play(const str& name);
    // Drops the instance and stops the script's thread.
    void StopAnimation();
    // Stops the instance, the thread and the script.
    void Die();
    // Pauses or resumes the instance and the thread; a depth other than 0
    // passes the call on to animated children with depth - 1 (-1: all).
    void Pause(bool pause, int depth);
    // A playing instance or a thread waiting in a yield; else, with a depth
    // other than 0, an animated child that answers true with depth - 1.
    bool IsPlaying(int depth) const;

    TAnimatedTexturePtr GetAnimatedTexture() const { return m_holder->texture; }
    std::shared_ptr<TClock> GetClock() const { return m_holder->clock; }
    void SetClock(const std::shared_ptr<TClock>& clock);
    bool HasScript() const { return m_holder->thread || m_holder->script; }
    // The thread when one runs, else the script (made first when missing).
    TAnimTask* GetAnimTask();
    // Stops and retires everything, then makes the sprite's script: a Lua
    // state of its own with the vocabulary, the bound functions and, with a
    // texture, its package path and script text.
    void CreateAnimScript();

    DAnimHolder& GetHolder() { return *m_holder; }
    const TLiveHandle& GetLiveHandle() const { return m_live; }

    // --- What the bound Lua functions call ---
    // Schedules the running coroutine L every ms milliseconds, or parks it
    // until something schedules it (hasDelay false).
    void ScheduleNextFrame(lua_State* L, bool hasDelay, int ms);
    void SetAlpha(float alpha) { GetDrawSpec().alpha = alpha; }
    void SetLayerFromScript(int layer) { SetLayer(layer); }
    // Leaves the parent, which may end the sprite.
    void RemoveFromParent();

protected:
    explicit DAnimatedSprite(int layer);

private:
    // Stops the thread and starts a new coroutine on the script.
    void StartAnimThread();

    std::unique_ptr<DAnimHolder> m_holder;
    TLiveHandle m_live;
};

// Binds the sprite's functions as globals of its script's state.
void RegisterAnimatedSpriteGlobals(lua_State* L, DAnimatedSprite* sprite);
// min + (a platform random word mod (max - min + 1)), in unsigned
// arithmetic; min when max is below min.
int AnimRandom(int min, int max);

}  // namespace TR50
