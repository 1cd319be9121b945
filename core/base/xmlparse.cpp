// The engine's bounded entry to TinyXML (see xmlparse.h).
#include "core/base/xmlparse.h"

#include <cstring>
#include <vector>

#include "core/base/log.h"
#include "core/base/strformat.h"

namespace TR50 {

namespace {

// Zero bytes after the text: more than the longest step the library takes
// from a lead byte (four), so a truncated sequence ends on a zero.
constexpr size_t kPadding = 8;

// An upper bound of the element nesting: every "<name" opens, every "</"
// and "/>" closes. Markup inside comments or CDATA can only make it larger,
// which errs on the side of refusing.
int NestingBound(const char* text, size_t size)
{
    int depth = 0;
    int deepest = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
        char c = text[i];
        char next = text[i + 1];
        if (c == '<' && next == '/') {
            --depth;
        } else if (c == '/' && next == '>') {
            --depth;
        } else if (c == '<' && next != '?' && next != '!') {
            if (++depth > deepest)
                deepest = depth;
        }
    }
    return deepest;
}

}  // namespace

bool ParseXmlText(TiXmlDocument& doc, const char* data, size_t size, const char* nameForLog)
{
    const char* name = nameForLog ? nameForLog : "(unnamed)";
    if (!data)
        size = 0;
    // The library reads up to the first zero byte.
    const void* zero = size ? std::memchr(data, 0, size) : nullptr;
    if (zero)
        size = static_cast<size_t>(static_cast<const char*>(zero) - data);
    if (size > kMaxXmlTextBytes) {
        DebugOut(StrFormat("XML %s refused: %d bytes is more than %d", name, static_cast<long long>(size),
                           static_cast<long long>(kMaxXmlTextBytes)));
        return false;
    }
    if (NestingBound(data, size) > kMaxXmlDepth) {
        DebugOut(StrFormat("XML %s refused: elements nested more than %d deep", name, kMaxXmlDepth));
        return false;
    }
    std::vector<char> buffer(size + kPadding, '\0');
    if (size)
        std::memcpy(buffer.data(), data, size);
    doc.Parse(buffer.data(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        DebugOut(StrFormat("XML %s could not be parsed: %s (line %d, column %d)", name, doc.ErrorDesc(),
                           doc.ErrorRow(), doc.ErrorCol()));
        return false;
    }
    return true;
}

}  // namespace TR50
