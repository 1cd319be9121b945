// Player names cleaned of what draws nothing (see playername.h). The text is
// read once, a character at a time, as strict UTF-8: a byte that does not
// start a well-formed sequence (overlong forms, surrogates and values past
// U+10FFFF included) is dropped on its own and reading goes on after it.
#include "game/framework/playername.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace TR50 {

namespace {

struct Range {
    codepoint first, last;
};

// Whitespace: dropped at the ends of a name, a plain space inside.
constexpr Range kSpaces[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Characters that leave no mark anywhere in a name: among them every format
// character (Unicode's class Cf) but the prepended concatenation marks
// (U+0600..0605, U+06DD, U+070F, U+0890..0891, U+08E2, U+110BD, U+110CD),
// which draw a sign of their own.
constexpr Range kInvisible[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x206F},   {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

template <size_t N>
bool In(const Range (&ranges)[N], codepoint c)
{
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// The code point of the well-formed sequence at text[i] (of n bytes in
// all) and its length in `length`; -1 (length 1) for a byte that starts
// none.
codepoint DecodeAt(const unsigned char* text, size_t n, size_t i, size_t& length)
{
    length = 1;
    const unsigned char lead = text[i];
    if (lead < 0x80) return lead;
    size_t count = 0;
    codepoint c = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) count = 2, c = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) count = 3, c = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) count = 4, c = lead & 0x07, least = 0x10000;
    else return -1;
    if (count > n - i) return -1;
    for (size_t k = 1; k < count; ++k) {
        if ((text[i + k] & 0xC0) != 0x80) return -1;
        c = c << 6 | (text[i + k] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    length = count;
    return c;
}

}  // namespace

str CleanPlayerName(const str& typed)
{
    const auto* text = reinterpret_cast<const unsigned char*>(typed.c_str());
    const size_t n = size_t(typed.ByteLength());
    std::string kept;
    kept.reserve(n);
    bool space = false;  // whitespace since the last kept character
    for (size_t i = 0; i < n;) {
        size_t length = 1;
        const codepoint c = DecodeAt(text, n, i, length);
        const size_t start = i;
        i += length;
        if (c < 0) continue;
        if (In(kSpaces, c)) {
            space = !kept.empty();
            continue;
        }
        if (In(kInvisible, c)) continue;
        if (space) kept += ' ';
        space = false;
        kept.append(reinterpret_cast<const char*>(text + start), length);
    }
    return str(kept.data(), int(kept.size()));
}

}  // namespace TR50
