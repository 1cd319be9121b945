// No lock left held: a lock its guard adopts at once, guards moved between
// locals or returned, a guard passed by reference.
#include "core/lk/lockstub.h"
#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>
void AdoptAtOnce(std::mutex& m)
{
    m.lock();
    // adopt_lock makes the guard take over the lock already held; without it the constructor would
    // lock m a second time on the same thread.
    std::lock_guard<std::mutex> guard(m, std::adopt_lock);
    Work();
}
void Both(std::mutex& a, std::mutex& b)
{
    // std::lock avoids deadlock whatever the order, so Both(a, b) can run against Both(b, a).
    std::lock(a, b);
    std::lock_guard<std::mutex> first(a, std::adopt_lock);
    std::lock_guard<std::mutex> second(b, std::adopt_lock);
    Work();
}
void Tried(std::mutex& m)
{
    if (m.try_lock()) {
        // Made only in this branch, since a failed try_lock leaves nothing to unlock.
        std::lock_guard<std::mutex> guard(m, std::adopt_lock);
        Work();
    }
}
std::unique_lock<std::mutex> Handed(std::mutex& m)
{
    std::unique_lock<std::mutex> lock(m);
    return lock;
}
std::unique_lock<std::mutex> HandedOn(std::mutex& m)
{
    std::unique_lock<std::mutex> lock(m);
    return std::move(lock);
}
void Locals(std::mutex& m)
{
    std::unique_lock<std::mutex> first(m);
    std::unique_lock<std::mutex> second = std::move(first);
    std::unique_lock<std::mutex> third;
    // Each move leaves its source owning nothing, so only third unlocks m, once, at the closing
    // brace.
    third = std::move(second);
}
// The lock must be held on entry; wait gives it up while blocked and holds it again on return.
void Waits(std::condition_variable& c, std::unique_lock<std::mutex>& lock) { c.wait(lock); }
void Relocks(std::mutex& m)
{
    std::unique_lock<std::mutex> lock(m, std::defer_lock);
    lock.lock();
    Work();
}
void Maybe(std::mutex& m, bool take)
{
    std::optional<std::lock_guard<std::mutex>> guard;
    if (take) guard.emplace(m);
    std::unique_ptr<std::lock_guard<std::mutex>> held;
    if (take) held = std::make_unique<std::lock_guard<std::mutex>>(m);
    Work();
}
