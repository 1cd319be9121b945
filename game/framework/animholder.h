// DAnimHolder: what an animated sprite plays. It holds the sprite's frame,
// its animated texture, the key-framed animation instance, the clock both
// run on, and the sprite's own Lua script with the coroutine of the
// animation now running, which steps from the platform task list.
//
// A stop usually comes from Lua running inside the coroutine (or inside the
// script) that is being stopped, so a stopped thread or script is retired,
// not deleted: it is deleted at a later stop, or by a task of the platform
// list once the holder is gone, and never while it runs or while the task
// list still holds it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/anim/animationinstance.h"
#include "core/base/clock.h"
#include "core/render/animatedtexture.h"

namespace TR50 {

class TLuaThread;
class TScript;
class TTaskList;

// Threads and scripts waiting to be deleted.
struct TRetiredLua {
    struct Thread {
        TLuaThread* thread = nullptr;
        // Whether it was added to the platform task list.
        bool listed = false;
    };
    std::vector<Thread> threads;
    std::vector<TScript*> scripts;

    // Deletes every thread that neither runs nor is still held by the list,
    // then, when no thread is left and no call into the scripts is under
    // way (busy), the scripts. True when nothing is left.
    bool Collect(TTaskList* list, bool busy);
    bool IsEmpty() const { return threads.empty() && scripts.empty(); }
};

class DAnimHolder {
public:
    DAnimHolder() = default;
    // Stops the thread and the script, resets the instance and deletes what
    // was retired; what still runs goes to a task of the platform list that
    // deletes it once it has stopped.
    ~DAnimHolder();
    DAnimHolder(const DAnimHolder&) = delete;
    DAnimHolder& operator=(const DAnimHolder&) = delete;

    int32_t frame = 0;
    TAnimatedTexturePtr texture;
    T2dAnimationInstancePtr instance;
    // Empty: the instance and the tasks use their default time base.
    std::shared_ptr<TClock> clock;
    // Back to 1 whenever the thread stops.
    float speed = 1.0f;
    TScript* script = nullptr;
    TLuaThread* thread = nullptr;

    // Deletes what was retired and can go; the running thread leaves the
    // task list, is unscheduled and retired.
    void StopThread();
    // StopThread, then the script is retired.
    void StopScript();
    // Makes the thread the running one and adds it to the platform task
    // list (kept by the holder alone when there is no platform).
    void AdoptThread(TLuaThread* newThread);
    // Resets and drops the instance.
    void StopInstance();

    // Marks a call of the sprite into its script's Lua (running the texture
    // script, resuming the thread): nothing retired is deleted meanwhile.
    class BusyScope {
    public:
        explicit BusyScope(DAnimHolder& holder) : m_holder(holder) { ++m_holder.m_busy; }
        ~BusyScope() { --m_holder.m_busy; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        DAnimHolder& m_holder;
    };

    size_t GetRetiredThreadCount() const { return m_retired.threads.size(); }
    size_t GetRetiredScriptCount() const { return m_retired.scripts.size(); }

private:
    bool m_threadListed = false;
    int m_busy = 0;
    TRetiredLua m_retired;
};

// The platform task list, or null without a platform.
TTaskList* GetPlatformTaskList();

}  // namespace TR50
