// The engine's bounded entry to the XML library (see xmlparse.h).
#include "core/base/xmlparse.h"

#include <cstring>

#include "core/base/log.h"
#include "core/base/strformat.h"

namespace TR50 {

bool ParseXmlText(TXmlDocument& doc, const char* data, size_t size, const char* nameForLog)
{
    const char* name = nameForLog ? nameForLog : "(unnamed)";
    if (!data)
        size = 0;
    // A text ends at its first zero byte.
    const void* zero = size ? std::memchr(data, 0, size) : nullptr;
    if (zero)
        size = static_cast<size_t>(static_cast<const char*>(zero) - data);
    // Measured after the cut, so a larger buffer with an early zero byte still passes.
    if (size > kMaxXmlTextBytes) {
        DebugOut(StrFormat("XML %s refused: %d bytes is more than %d", name, static_cast<long long>(size),
                           static_cast<long long>(kMaxXmlTextBytes)));
        // The parser does not run on this path, so a reused doc would otherwise keep its earlier
        // contents.
        doc.Clear();
        return false;
    }
    // Null or empty input goes in as an empty text, which the library reports as an error, so the
    // result is false.
    tinyxml2::XMLError result = doc.Parse(size ? data : "", size);
    if (result == tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED) {
        DebugOut(StrFormat("XML %s refused: elements nested more than %d deep", name, kMaxXmlDepth));
        return false;
    }
    if (result != tinyxml2::XML_SUCCESS) {
        DebugOut(StrFormat("XML %s could not be parsed: %s (line %d)", name, doc.ErrorName(), doc.ErrorLineNum()));
        return false;
    }
    return true;
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that IsHexDigit accepts. Setting bit 0x20 folds 'A' to 'a', so both give 10.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Decodes the reference starting at text[at] ('&') into out; the length of
// the reference, or 0 when it is not one the parser knows.
size_t DecodeReference(std::string_view text, size_t at, std::string& out)
{
    static const struct {
        std::string_view name;
        char value;
    } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string_view rest = text.substr(at);
    for (const auto& entity : kNamed) {
        if (rest.substr(0, entity.name.size()) == entity.name) {
            out += entity.value;
            return entity.name.size();
        }
    }
    if (rest.size() < 4 || rest[1] != '#')
        return 0;
    // Only a lower-case x marks hexadecimal: in "&#X41;" the X fails the decimal digit test below
    // and the reference is rejected.
    bool hex = rest[2] == 'x';
    size_t i = hex ? 3 : 2;
    size_t digits = i;
    unsigned long code = 0;
    // For "&#x41;" code goes 4, then 4 * 16 + 1 = 65 ('A'); the loop stops at the semicolon, index
    // 5, and 6 is returned.
    for (; i < rest.size() && rest[i] != ';'; ++i) {
        char c = rest[i];
        if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9'))
            return 0;
        code = code * (hex ? 16 : 10) + unsigned(hex ? HexValue(c) : c - '0');
        // Tested after each digit, so the next multiplication cannot overflow however many digits
        // follow.
        if (code > 0x10FFFF)
            return 0;
    }
    // Rejects a reference without digits ("&#x;") or without its closing semicolon.
    if (i == digits || i == rest.size())
        return 0;
    if (code == 0)
        return i + 1;  // dropped: a zero byte would cut the text short
    char bytes[4];
    int length = 0;
    // Writes no terminating zero, so the append relies on length; "&#8364;" gives three bytes.
    tinyxml2::XMLUtil::ConvertUTF32ToUTF8(code, bytes, &length);
    out.append(bytes, size_t(length));
    return i + 1;
}

}  // namespace

// Copies the run before each '&', then DecodeReference appends the character and tells how much
// input it used. Decoded output is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
std::string DecodeXmlEntities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        size_t used = DecodeReference(text, amp, out);
        // Using up just the '&' keeps the loop moving and lets a reference right after it still
        // decode: "&&lt;" gives "&<".
        if (used == 0) {
            out += '&';
            used = 1;
        }
        i = amp + used;
    }
    return out;
}

// Later children are not searched, so "<a><b/>text</a>" gives null, as do a null or empty element.
// The pointer belongs to the document and must not outlive it.
const char* FirstChildText(const tinyxml2::XMLElement* e)
{
    const tinyxml2::XMLNode* first = e ? e->FirstChild() : nullptr;
    const tinyxml2::XMLText* text = first ? first->ToText() : nullptr;
    return text ? text->Value() : nullptr;
}

}  // namespace TR50
