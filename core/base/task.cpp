// Task lists with removal and deletion deferred to the end of a pass.
#include "core/base/task.h"

#include <algorithm>

#include "core/base/scopedflag.h"

namespace TR50 {

const void* TTask::ClassId()
{
    static const char identity = 0;
    return &identity;
}

bool TTask::IsReady(int)
{
    return true;
}

namespace {

bool EraseFrom(std::vector<TTask*>& list, const TTask* task)
{
    auto it = std::find(list.begin(), list.end(), task);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

}  // namespace

TTaskList::~TTaskList()
{
    DeleteAll();
}

bool TTaskList::Contains(const TTask* task) const
{
    return std::find(m_active.begin(), m_active.end(), task) != m_active.end();
}

bool TTaskList::IsQueuedForRemoval(const TTask* task) const
{
    return !m_pendingRemoval.empty() &&
           std::find(m_pendingRemoval.begin(), m_pendingRemoval.end(), task) != m_pendingRemoval.end();
}

void TTaskList::Add(TTask* task)
{
    if (task != nullptr)
        m_active.push_back(task);
}

bool TTaskList::Remove(TTask* task)
{
    auto it = std::find(m_active.begin(), m_active.end(), task);
    if (it == m_active.end())
        return false;
    if (m_running) {
        if (IsQueuedForRemoval(task))
            return false;
        m_pendingRemoval.push_back(task);
        return true;
    }
    m_active.erase(it);
    return true;
}

void TTaskList::DeleteAll()
{
    if (m_running) {
        for (TTask* task : m_active) {
            if (IsQueuedForRemoval(task))
                continue;
            m_pendingRemoval.push_back(task);
            m_pendingDeletion.push_back(task);
        }
        return;
    }
    // Take the lists first: a task's destructor may call back into the list.
    std::list<TTask*> active;
    active.swap(m_active);
    std::vector<TTask*> removed;
    removed.swap(m_pendingRemoval);
    std::vector<TTask*> deletions;
    deletions.swap(m_pendingDeletion);
    for (TTask* task : active) {
        if (std::find(removed.begin(), removed.end(), task) == removed.end() &&
            std::find(deletions.begin(), deletions.end(), task) == deletions.end())
            delete task;
    }
    for (TTask* task : deletions)
        delete task;
}

void TTaskList::RunTasks(int query)
{
    if (m_running)
        return;
    {
        // Lowered however a task's run ends, so that a task that throws does
        // not stop every later run of the list.
        TScopedFlag running(m_running);
        // Only the running task's own node is erased during the walk (every other
        // removal is deferred), so stepping after the run is safe and also
        // reaches tasks appended during the pass.
        auto it = m_active.begin();
        while (it != m_active.end()) {
            TTask* task = *it;
            if (IsQueuedForRemoval(task) || !task->IsReady(query) || task->Run()) {
                ++it;
                continue;
            }
            it = m_active.erase(it);
            if (EraseFrom(m_pendingDeletion, task)) {
                EraseFrom(m_pendingRemoval, task);
                delete task;
            } else if (!EraseFrom(m_pendingRemoval, task)) {
                delete task;
            }
            // else: removed during its own run; it belongs to whoever removed it.
        }
    }

    std::vector<TTask*> removed;
    removed.swap(m_pendingRemoval);
    for (TTask* task : removed)
        Remove(task);
    std::vector<TTask*> deletions;
    deletions.swap(m_pendingDeletion);
    for (TTask* task : deletions)
        delete task;
}

}  // namespace TR50
