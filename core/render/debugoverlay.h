// The debug overlay's inputs beyond the renderer state: the process-wide
// memory counters the overlay shows. Nothing in the engine feeds them, so
// they read 0.
#pragma once

#include <cstdint>

namespace TR50 {

int32_t GetDebugMemoryCurrent();
int32_t GetDebugMemoryPeak();

}  // namespace TR50
