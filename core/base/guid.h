// GUIDs: 16 random bytes from the system's random source, and their text
// form.
#pragma once

#include <cstdint>

#include "core/base/str.h"

namespace TR50 {

// 16 bytes, four 32-bit words in memory order.
struct TGuid {
    uint32_t words[4];
};

// A new GUID from the system's random source.
TGuid NewGuid();

// A new GUID as 32 lower-case hexadecimal digits: "%08x%08x%08x%08x" of its
// four words in memory order.
str NewGuidText();

// The text form of a given GUID.
str GuidToText(const TGuid& guid);

}  // namespace TR50
