// Units of per-frame work and the lists that run them once per pass.
#pragma once

#include <cstddef>
#include <list>
#include <vector>

namespace TR50 {

// A unit of per-frame work, owned by the task list it was added to.
class TTask {
public:
    TTask() = default;
    virtual ~TTask() = default;
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;

    // The class identity of TTask.
    static const void* ClassId();
    virtual bool IsA(const void* classId) const { return classId == ClassId(); }

    // Whether the task runs in this pass (the list's pass value: 0 update,
    // 1 draw). The default runs in every pass.
    virtual bool IsReady(int query);
    // The pass's work; false asks the list to take the task out and delete it.
    virtual bool Run() = 0;
};

// An ordered list of tasks that it owns. Tasks may be added, removed or the
// whole list cleared while the list runs: removals and deletions asked for
// during a pass are applied when it ends. Main thread only.
class TTaskList {
public:
    TTaskList() = default;
    ~TTaskList();
    TTaskList(const TTaskList&) = delete;
    TTaskList& operator=(const TTaskList&) = delete;

    // Appends; a task added during a pass still runs in that pass.
    void Add(TTask* task);
    // Takes a task out without deleting it; from then on it belongs to the
    // caller. During a pass the task is skipped and taken out when the pass
    // ends. False when the task is not listed (or already removed).
    bool Remove(TTask* task);
    // Deletes every listed task except those removed during a running pass
    // (they belong to whoever removed them). During a pass the remaining
    // tasks no longer run and are deleted when the pass ends.
    void DeleteAll();
    // One pass: runs each ready task; one whose Run answers false is taken
    // out and deleted (unless it was removed during the pass: then it only
    // leaves the list). A call while the list already runs does nothing.
    void RunTasks(int query);

    bool IsRunning() const { return m_running; }
    bool Contains(const TTask* task) const;
    // Number of listed tasks, counting those whose removal is still pending.
    size_t GetCount() const { return m_active.size(); }
    bool IsEmpty() const { return m_active.empty(); }

private:
    bool IsQueuedForRemoval(const TTask* task) const;

    bool m_running = false;
    std::list<TTask*> m_active;
    std::vector<TTask*> m_pendingRemoval;
    std::vector<TTask*> m_pendingDeletion;
};

}  // namespace TR50
