// The engine's millisecond time source: the platform timer that clocks and
// tasks without a clock read. It defaults to a monotonic clock counted from
// process start; the platform object and tests may replace it.
#pragma once

#include <cstdint>

namespace TR50 {

using TTimeSourceFunc = int32_t (*)();

// Current engine time in milliseconds (32-bit; wraps after about 24.8 days
// of signed range, so compare readings by signed difference).
int32_t GetEngineTime();

// Replaces the time source; null restores the default monotonic clock.
// Returns the source that was in place.
TTimeSourceFunc SetEngineTimeSource(TTimeSourceFunc source);

// The default source: milliseconds of the monotonic clock since first use.
int32_t MonotonicEngineTime();

}  // namespace TR50
