// Locks that some path out of the function leaves held.
#include "core/lk/lockstub.h"
#include <memory>
#include <utility>
#include <vector>
void Forgotten(TMutex& m)
{
    m.Lock();
    Work();
}
void OnePath(std::mutex& m, bool early)
{
    m.lock();
    if (early) return;
    m.unlock();
}
void Released(std::mutex& m)
{
    std::unique_lock<std::mutex> lock(m);
    // release() gives up ownership without unlocking, so the destructor leaves m locked.
    lock.release();
}
std::vector<std::unique_lock<std::mutex>> g_held;
void Moved(std::mutex& m)
{
    std::unique_lock<std::mutex> lock(m);
    // m now stays locked past the return, until the element in g_held is unlocked or destroyed.
    g_held.push_back(std::move(lock));
}
struct TKeeper {
    std::unique_lock<std::mutex> m_lock;
};
void LateAdopt(std::mutex& m)
{
    m.lock();
    Work();
    std::lock_guard<std::mutex> guard(m, std::adopt_lock);
}
void Emplaced(std::mutex& m)
{
    std::vector<std::unique_lock<std::mutex>> locks;
    // Builds the unique_lock in place from m, which locks it; the vector's destruction unlocks it.
    locks.emplace_back(m);
    Work();
}
struct THeldByPointer {
    std::unique_ptr<TMutexLock> m_hold;
};
std::unique_ptr<TMutexLock> g_taken;
void MovedPointer(TMutex& m)
{
    auto hold = std::make_unique<TMutexLock>(m);
    // The guard outlives this function; one already in g_taken is destroyed by the assignment.
    g_taken = std::move(hold);
}
