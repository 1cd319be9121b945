// Lets GoogleTest print engine strings as their text in failure messages.
#pragma once

#include <ostream>

#include "core/base/str.h"

namespace TR50 {
inline void PrintTo(const str& s, std::ostream* os) { *os << '"' << s.c_str() << '"'; }
}  // namespace TR50
