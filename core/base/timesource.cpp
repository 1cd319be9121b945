// The settable engine time source.
#include "core/base/timesource.h"

#include <atomic>
#include <chrono>

namespace TR50 {

namespace {

// A function-local static, so that readings taken during static
// initialisation of other files are counted from their first use too.
std::chrono::steady_clock::time_point ProcessStart()
{
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

std::atomic<TTimeSourceFunc> g_source{nullptr};

}  // namespace

int32_t MonotonicEngineTime()
{
    auto elapsed = std::chrono::steady_clock::now() - ProcessStart();
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

int32_t GetEngineTime()
{
    TTimeSourceFunc source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : MonotonicEngineTime();
}

TTimeSourceFunc SetEngineTimeSource(TTimeSourceFunc source)
{
    TTimeSourceFunc previous = g_source.exchange(source, std::memory_order_acq_rel);
    return previous != nullptr ? previous : &MonotonicEngineTime;
}

}  // namespace TR50
