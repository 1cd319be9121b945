/*
 * Escapes text byte by byte against a fixed reserved list, so the bytes of a multi-byte UTF-8
 * character pass through unchanged.
 */
#include "core/base/urlencode.h"

#include <cstring>
#include <string>

namespace TR50 {

str UrlEncode(const str& text)
{
    static const char kReserved[] = " \"#$%&+,/:;<=>?@[\\]^`{|}";
    static const char kHex[] = "0123456789ABCDEF";
    const char* bytes = text.c_str();
    const int count = text.ByteLength();
    std::string out;
    out.reserve(static_cast<size_t>(count) + 16);
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // strchr also matches the list's terminating zero, so without the first test a zero byte
        // would come out as "%00".
        if (c != 0 && std::strchr(kReserved, c) != nullptr) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return str(out.data(), static_cast<int>(out.size()));
}

}  // namespace TR50
