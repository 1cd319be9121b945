// A thread_local guard outlives its block: the thread keeps the lock.
#include "core/lk/lockstub.h"
#include <optional>
#include <utility>
void PerThread(std::mutex& m)
{
    thread_local std::unique_lock<std::mutex> held(m);
    Work();
}
void MovedToThread(std::mutex& m)
{
    std::unique_lock<std::mutex> lock(m);
    thread_local std::unique_lock<std::mutex> kept;
    kept = std::move(lock);
}
thread_local std::optional<std::lock_guard<std::mutex>> maybe;
