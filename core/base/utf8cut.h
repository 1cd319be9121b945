// Cutting UTF-8 text to a byte limit between characters, for texts handed
// to a host, a log or a file with a bound on their size.
#pragma once

#include <cstddef>

namespace TR50 {

// Where to cut length bytes of text so that at most limit are kept and no
// UTF-8 sequence is split: a character the limit would split is left out
// whole. Text that is not UTF-8 there (more than three continuation bytes
// in a row) is cut at the limit. length when it is not above limit.
inline size_t Utf8CutBytes(const char* text, size_t length, size_t limit)
{
    if (!text || length <= limit)
        return length;
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    size_t cut = limit;
    // The byte after the kept part continues a character: drop back to its
    // first byte, at most three bytes back.
    while (cut > 0 && limit - cut < 3 && continuation(cut))
        --cut;
    return continuation(cut) ? limit : cut;
}

}  // namespace TR50
