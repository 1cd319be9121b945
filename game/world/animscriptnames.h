// The names of the global functions an animation file's script defines:
// each is an animation the file offers besides its timelines.
//
// The script is outside input. It runs in a scratch Lua state with only the
// base, string, table and math libraries (no JIT), for at most
// kMaxListingInstructions instructions and kMaxListingBytes of Lua memory,
// with string.rep results up to 64 KB and pattern searches in texts up to
// 4 KB (so that no single call runs long);
// the state is closed right after. A script that fails or passes a bound
// gives no names and one log line.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/str.h"

namespace TR50 {

inline constexpr int kMaxListingInstructions = 1'000'000;
inline constexpr size_t kMaxListingBytes = 32u << 20;

// Globals whose key is a string and whose value is a function the script
// defined or replaced (library functions it left alone are not listed),
// each once. fileName names the chunk in messages.
std::vector<str> ListAnimScriptFunctions(const str& script, const str& fileName);

}  // namespace TR50
