// The animation holder's stops and the deferred deletion of retired Lua
// threads and scripts (see animholder.h).
#include "game/framework/animholder.h"

#include <algorithm>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/base/task.h"
#include "core/script/script.h"

namespace TR50 {

namespace {

// Deletes the retired threads and scripts of a holder that is gone, as soon
// as none of them runs; then leaves the list.
class TRetiredLuaReaper : public TTask {
public:
    explicit TRetiredLuaReaper(TRetiredLua retired) : m_retired(std::move(retired)) {}
    // The list is being emptied: nothing runs any more.
    ~TRetiredLuaReaper() override
    {
        for (TRetiredLua::Thread& t : m_retired.threads) delete t.thread;
        for (TScript* script : m_retired.scripts) delete script;
    }
    bool Run() override { return !m_retired.Collect(GetPlatformTaskList(), false); }

private:
    TRetiredLua m_retired;
};

}  // namespace

TTaskList* GetPlatformTaskList()
{
    TAppHost* host = TAppHost::Get();
    return host ? host->GetTaskList() : nullptr;
}

bool TRetiredLua::Collect(TTaskList* list, bool busy)
{
    auto deletable = [list](const Thread& t) {
        if (t.thread->IsCoroutineRunning()) return false;
        return !(t.listed && list && list->Contains(t.thread));
    };
    std::vector<Thread> keep;
    std::vector<TLuaThread*> doomed;
    for (const Thread& t : threads) {
        if (deletable(t)) doomed.push_back(t.thread);
        else keep.push_back(t);
    }
    threads.swap(keep);
    for (TLuaThread* thread : doomed) delete thread;
    if (threads.empty() && !busy) {
        std::vector<TScript*> gone;
        gone.swap(scripts);
        for (TScript* script : gone) delete script;
    }
    return IsEmpty();
}

DAnimHolder::~DAnimHolder()
{
    StopScript();
    StopScript();
    StopInstance();
    texture.reset();
    clock.reset();
    if (m_retired.Collect(GetPlatformTaskList(), m_busy > 0)) return;
    if (TTaskList* list = GetPlatformTaskList()) {
        list->Add(new TRetiredLuaReaper(std::move(m_retired)));
    } else {
        // Only a call under way keeps them, and without a platform nothing
        // can delete them later.
        DebugOut("DAnimHolder: a running animation script outlives its sprite and is not deleted");
    }
}

void DAnimHolder::StopThread()
{
    m_retired.Collect(GetPlatformTaskList(), m_busy > 0);
    if (thread) {
        bool ours = true;
        if (m_threadListed) {
            // A list that no longer holds the thread (or will not give it
            // back) has deleted it or will: it is not ours to retire.
            TTaskList* list = GetPlatformTaskList();
            ours = list && list->Contains(thread) && list->Remove(thread);
        }
        if (ours) {
            thread->Unschedule();
            m_retired.threads.push_back({thread, m_threadListed});
        }
    }
    thread = nullptr;
    m_threadListed = false;
    speed = 1.0f;
}

void DAnimHolder::StopScript()
{
    StopThread();
    if (script) m_retired.scripts.push_back(script);
    script = nullptr;
}

void DAnimHolder::AdoptThread(TLuaThread* newThread)
{
    StopThread();
    thread = newThread;
    TTaskList* list = GetPlatformTaskList();
    m_threadListed = list != nullptr;
    if (list) list->Add(thread);
}

void DAnimHolder::StopInstance()
{
    if (instance) instance->Reset();
    instance.reset();
}

}  // namespace TR50
