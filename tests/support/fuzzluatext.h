// Helpers of the fuzz targets that write their input into Lua text: any
// byte as a quoted Lua string, and the byte-for-byte comparison of what came
// back. A failed oracle ends the run (libFuzzer reports it as a crash).
#pragma once

#include <cstdlib>
#include <string>

#include "core/base/str.h"

namespace TR50Test {

inline void FuzzCheck(bool condition)
{
    if (!condition) std::abort();
}

// A Lua string literal of the bytes, each as a decimal escape.
inline std::string LuaEscaped(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) out += "\\" + std::to_string(unsigned(c));
    return out + "\"";
}

inline bool SameBytes(const TR50::str& s, const std::string& bytes)
{
    return size_t(s.ByteLength()) == bytes.size() && std::string(s.c_str(), bytes.size()) == bytes;
}

}  // namespace TR50Test
