// The animated sprite: frames, drawing, key-framed and scripted playback
// (see animatedsprite.h).
#include "game/framework/animatedsprite.h"

#include <vector>

#include <lua.hpp>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/script/script.h"

namespace TR50 {

// Shows one frame of an animated texture and moves it on from either of two sources: a key-framed
// instance advanced inside Draw, or a Lua coroutine resumed by its timer. Play picks the source.
// The holder keeps the state the methods share, and its frame number is written into the texture
// before each draw, measurement or hit test. The Lua state is made on first need, by Play or
// GetAnimTask, and outlives the threads that run on it.
extern const char kLuaChunk_danimationscript[];
extern const unsigned kLuaChunkSize_danimationscript;

// Empty because only the function's address is used: IsA compares it as the class's identity.
void DAnimatedSprite::ClassId() {}

DAnimatedSprite::DAnimatedSprite(int layer) : TSprite(layer), m_holder(std::make_unique<DAnimHolder>()) {}

DAnimatedSprite::~DAnimatedSprite() = default;

// The sprite must be owned by a shared pointer from the start, since Play, CreateAnimScript and
// RemoveFromParent lock weak_from_this().
TSpritePtr DAnimatedSprite::Create(int layer) { return TSpritePtr(new DAnimatedSprite(layer)); }

void DAnimatedSprite::SetTexture(const TTexturePtr& texture)
{
    TSprite::SetTexture(texture);
    if (!texture) {
        m_holder->texture.reset();
        return;
    }
    m_holder->texture = TAnimatedTexture::CastFromAsset(texture);
    // For a texture of another kind the holder's is now empty, so this only records the number 0.
    SetFrame(0);
}

void DAnimatedSprite::SetFrame(int frame)
{
    if (frame < -1) return;
    // Stored before the range check: with 4 frames, SetFrame(6) makes GetFrame() return 6 while
    // the texture and instance are not told.
    m_holder->frame = frame;
    const TAnimatedTexturePtr& texture = m_holder->texture;
    if (!texture || frame >= texture->GetFrameCount()) return;
    texture->SetCurrentFrame(frame);
    if (m_holder->instance && m_holder->instance->IsRunning()) m_holder->instance->SetFrame(frame);
}

int DAnimatedSprite::GetFrameCount() const
{
    return m_holder->texture ? m_holder->texture->GetFrameCount() : 1;
}

void DAnimatedSprite::Draw(const TDrawSpec& parentSpec, int depth)
{
    // The local pointer keeps the instance alive through this block, even if something run by
    // Update replaces or drops the holder's.
    if (T2dAnimationInstancePtr instance = m_holder->instance) {
        instance->Update();
        // Taking over a switched-to texture shows its frame 0 first; the
        // instance's frame is read before that.
        int frame = instance->GetFrame();
        if (TAnimatedTexturePtr held = instance->TakeHeldTexture()) SetTexture(held);
        SetFrame(frame);
    }
    if (m_holder->texture) m_holder->texture->SetCurrentFrame(m_holder->frame);
    TSprite::Draw(parentSpec, depth);
}

void DAnimatedSprite::GetRect(TRect& out, const TDrawSpec& parentSpec, int depth)
{
    const TAnimatedTexturePtr& texture = m_holder->texture;
    if (!texture) {
        TSprite::GetRect(out, parentSpec, depth);
        return;
    }
    // A texture shared by several sprites shows whichever frame was set
    // last: this sprite's own frame is measured.
    texture->SetCurrentFrame(m_holder->frame);
    TDrawSpec& spec = GetDrawSpec();
    // The base class measures with the sprite's own spec, so the frame's transform is applied in
    // place and must be undone before the children are measured.
    const TDrawSpec saved = spec;
    texture->ApplyFrameTransform(spec.matrix, -1);
    // An offset already set on the sprite wins over the frame's registration point.
    if (!(spec.flags & kDrawUseOffset)) {
        int32_t x = 0, y = 0;
        texture->GetFrameRegistration(texture->GetCurrentFrame(), x, y);
        spec.flags |= kDrawUseOffset;
        spec.offset = TVec2(float(x), float(y));
    }
    TSprite::GetRect(out, parentSpec, 0);
    spec = saved;
    if (depth == 0) return;
    // Children are placed by the sprite's spec, without the frame's
    // transform, as they are drawn.
    const TDrawSpec combined = TDrawSpec::Combine(spec, parentSpec);
    // The depth drops by one per level and stops at 0, so a negative depth covers the whole
    // subtree.
    for (const TSpritePtr& child : GetChildren()) {
        TRect r;
        child->GetRect(r, combined, depth - 1);
        out = TRect::Union(out, r);
    }
}

bool DAnimatedSprite::HitTest(const TPoint& point, const TDrawSpec& parentSpec, int threshold, int depth)
{
    if (m_holder->texture) m_holder->texture->SetCurrentFrame(m_holder->frame);
    return TSprite::HitTest(point, parentSpec, threshold, depth);
}

void DAnimatedSprite::Play(const str& name)
{
    // The script may take the sprite out of its parent, which may hold the
    // last reference.
    TSpritePtr keep = weak_from_this().lock();
    DAnimHolder& holder = *m_holder;
    if (!holder.texture) return;
    // A key-framed animation takes precedence over a script function of the same name, and needs
    // no Lua state.
    if (TKeyFramedAnimationPtr animation = holder.texture->FindAnimation(name)) {
        holder.instance = T2dAnimationInstance::Create(animation, holder.clock);
        return;
    }
    if (holder.texture->GetScript().IsEmpty()) return;
    if (!holder.script) CreateAnimScript();
    if (!holder.script) return;
    StartAnimThread();
    TLuaThread* thread = holder.thread;
    // An empty name ends here, with the old thread stopped and a new one adopted but not started.
    if (name.IsEmpty() || !thread) return;
    lua_State* L = holder.script->GetLuaState();
    LuaRawLookupGlobal(L, name.c_str());
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        DebugOut(StrFormat("DAnimatedSprite[%p]::Play(%s) no such anim", static_cast<const void*>(this), name));
        return;
    }
    thread->Start(0);
    int result;
    {
        // The coroutine may call back into this sprite and stop its own thread; the scope marks
        // the holder busy while that code is on the call stack.
        DAnimHolder::BusyScope busy(holder);
        result = thread->Resume(0);
    }
    // The thread stays valid: a stop during the resume only retired it.
    if (result > LUA_YIELD)
        DebugOut(StrFormat("DAnimatedSprite[%p]::Play(%s): lua_resume [%d] error: %s", static_cast<const void*>(this),
                           name, result, thread->GetLastError()));
}

// Needs holder.script to be set. The old thread goes first, so if CreateThread fails the holder
// has none, which Play checks for.
void DAnimatedSprite::StartAnimThread()
{
    DAnimHolder& holder = *m_holder;
    holder.StopThread();
    TLuaThread* thread = holder.script->CreateThread();
    if (!thread) return;
    if (holder.clock) thread->SetClock(holder.clock);
    holder.AdoptThread(thread);
}

void DAnimatedSprite::StopAnimation()
{
    m_holder->StopInstance();
    m_holder->StopThread();
}

void DAnimatedSprite::Die()
{
    // Unlike StopAnimation this gives up the Lua state too, so globals set by the texture's script
    // are lost.
    m_holder->StopScript();
    m_holder->StopInstance();
}

void DAnimatedSprite::Pause(bool pause, int depth)
{
    DAnimHolder& holder = *m_holder;
    if (holder.instance) holder.instance->Pause(pause);
    if (holder.thread && holder.script) {
        // Resuming does not restore the remaining wait: a coroutine paused 300 ms before its next
        // step is due 1 ms after resuming.
        if (pause) holder.thread->Unschedule();
        else holder.thread->SetTimer(1, 1);
    }
    if (depth == 0) return;
    // A resumed instance may run key frames: walk a copy of the children.
    const std::vector<TSpritePtr> children = GetChildren();
    for (const TSpritePtr& child : children) {
        if (child->IsA(&DAnimatedSprite::ClassId)) static_cast<DAnimatedSprite*>(child.get())->Pause(pause, depth - 1);
    }
}

bool DAnimatedSprite::IsPlaying(int depth) const
{
    const DAnimHolder& holder = *m_holder;
    if (holder.instance && holder.instance->IsRunning() && !holder.instance->IsPaused()) return true;
    // Judged by the yield and not by a timer, so a coroutine parked without a delay still counts
    // as playing.
    if (holder.thread && holder.thread->IsYielded()) return true;
    if (depth == 0) return false;
    for (const TSpritePtr& child : GetChildren()) {
        if (child->IsA(&DAnimatedSprite::ClassId) &&
            static_cast<const DAnimatedSprite*>(child.get())->IsPlaying(depth - 1))
            return true;
    }
    return false;
}

void DAnimatedSprite::SetClock(const std::shared_ptr<TClock>& clock)
{
    // Kept for instances, threads and scripts made later; the running instance and thread are
    // switched at once.
    m_holder->clock = clock;
    if (m_holder->instance) m_holder->instance->SetClock(clock);
    if (m_holder->thread) m_holder->thread->SetClock(clock);
}

TAnimTask* DAnimatedSprite::GetAnimTask()
{
    if (m_holder->thread) return m_holder->thread;
    if (!m_holder->script) CreateAnimScript();
    // Still null when CreateAnimScript could not get a Lua state.
    return m_holder->script;
}

void DAnimatedSprite::CreateAnimScript()
{
    // Stopping the old script or running the new one may drop the last outside reference to the
    // sprite.
    TSpritePtr keep = weak_from_this().lock();
    Die();
    DAnimHolder& holder = *m_holder;
    auto* script = new TScript();
    lua_State* L = script->GetLuaState();
    if (!L) {
        // Not yet handed to the holder, so it is deleted directly.
        delete script;
        DebugOut(StrFormat("DAnimatedSprite[%p]: no Lua state for its script", static_cast<const void*>(this)));
        return;
    }
    holder.script = script;
    if (holder.clock) script->SetClock(holder.clock);
    DAnimHolder::BusyScope busy(holder);
    // The order matters: vocabulary, then bound functions, then the texture's script, which can
    // use both as it loads. Loading and running each leave one message on failure, so one pop is
    // enough.
    if (luaL_loadbuffer(L, kLuaChunk_danimationscript, kLuaChunkSize_danimationscript, "gdanimationscript") != 0 ||
        lua_pcall(L, 0, 0, 0) != 0) {
        DebugOut(StrFormat("DAnimatedSprite: the animation vocabulary failed: %s", lua_tostring(L, -1)));
        lua_pop(L, 1);
    }
    RegisterAnimatedSpriteGlobals(L, this);
    if (const TAnimatedTexturePtr& texture = holder.texture) {
        const str& folder = texture->GetFolder();
        // Set before the script runs so that its require calls find their modules. The folder is
        // joined as is: "anim/" adds "anim/?" and "anim/?.lua".
        script->SetPackagePath(StrFormat("?;?.lua;scripts/?;scripts/?.lua;%s?;%s?.lua", folder, folder));
        // Errors are logged by the script host, which leaves the error
        // value on the stack.
        if (script->DoLuaString(texture->GetScript()) != 0) lua_pop(L, 1);
    }
}

void DAnimatedSprite::ScheduleNextFrame(lua_State* L, bool hasDelay, int ms)
{
    TLuaThread* thread = m_holder->thread;
    // Only the sprite's own running coroutine is scheduled: a retired one
    // stays parked until it is deleted.
    if (!thread || thread->GetCoroutine() != L) return;
    // The timer fires once, so every wait has to schedule the next step itself.
    if (hasDelay) thread->SetTimer(ms, 1);
    else thread->Unschedule();
}

void DAnimatedSprite::RemoveFromParent()
{
    TSprite* parent = GetParent();
    if (!parent) return;
    // Besides naming the child to remove, this reference keeps the sprite alive until RemoveChild
    // has returned.
    TSpritePtr self = weak_from_this().lock();
    if (self) parent->RemoveChild(self);
}

}  // namespace TR50
