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

bool StartsWithAt(const char* text, size_t size, size_t at, const char* head)
{
    size_t length = std::strlen(head);
    return at + length <= size && std::memcmp(text + at, head, length) == 0;
}

// Where the first end marker at or after from ends; size when there is none.
size_t SkipPast(const char* text, size_t size, size_t from, const char* end)
{
    size_t length = std::strlen(end);
    for (size_t i = from; i + length <= size; ++i) {
        if (std::memcmp(text + i, end, length) == 0)
            return i + length;
    }
    return size;
}

// An upper bound of the element nesting, read the way the parser reads the
// markup: comments, CDATA, declarations and processing instructions are
// skipped whole; inside a tag, quoted attribute values are skipped; "<name"
// opens, "</" and a tag ending in "/>" close (never below zero, so extra
// closing tags cannot hide openings that follow).
int NestingBound(const char* text, size_t size)
{
    int depth = 0;
    int deepest = 0;
    size_t i = 0;
    while (i < size) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (StartsWithAt(text, size, i, "<!--")) {
            i = SkipPast(text, size, i + 4, "-->");
            continue;
        }
        if (StartsWithAt(text, size, i, "<![CDATA[")) {
            i = SkipPast(text, size, i + 9, "]]>");
            continue;
        }
        if (StartsWithAt(text, size, i, "<?")) {
            i = SkipPast(text, size, i + 2, "?>");
            continue;
        }
        if (StartsWithAt(text, size, i, "<!")) {
            i = SkipPast(text, size, i + 2, ">");
            continue;
        }
        bool closing = StartsWithAt(text, size, i, "</");
        if (closing) {
            if (depth > 0)
                --depth;
        } else if (++depth > deepest) {
            deepest = depth;
        }
        // The rest of the tag, up to its unquoted ">".
        char quote = 0;
        for (++i; i < size; ++i) {
            char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                if (!closing && text[i - 1] == '/' && depth > 0)
                    --depth;
                ++i;
                break;
            }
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
