// std::lock over guards made with std::defer_lock: the guards hold the
// locks. Over a mutex, it takes a lock by hand.
#include "core/lk/lockstub.h"
void BothDeferred(std::mutex& a, std::mutex& b)
{
    std::unique_lock<std::mutex> first(a, std::defer_lock);
    std::unique_lock<std::mutex> second(b, std::defer_lock);
    std::lock(first, second);
    Work();
}
void OneBare(std::mutex& a, std::mutex& b)
{
    std::unique_lock<std::mutex> first(a, std::defer_lock);
    std::lock(first, b);
    Work();
}
