// A clock that reads what the test sets, for code that takes its time from
// a TClock.
#pragma once

#include <cstdint>

#include "core/base/clock.h"

namespace TR50Test {

class HandClock : public TR50::TClock {
public:
    int32_t GetTime() override { return now; }
    void SetTime(int32_t ms) override { now = ms; }
    int32_t now = 0;
};

}  // namespace TR50Test
