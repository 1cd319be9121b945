// The one way the engine hands XML text to the XML library (tinyxml2).
// ParseXmlText refuses texts beyond the bounds below with a log line; the
// library reads a buffer of known length, parses in linear time and stops
// itself at its own nesting limit, so no text can exhaust the stack. Every
// reader of XML (settings, the system report, post-settings answers, and
// the readers to come) parses through here so they share the same bounds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tinyxml2.h>

namespace TR50 {

// Largest text ParseXmlText accepts.
inline constexpr size_t kMaxXmlTextBytes = 64u << 20;
// Deepest element nesting ParseXmlText accepts: the library's own limit
// (its parser counts the document and the innermost element's content as
// levels of their own).
inline constexpr int kMaxXmlDepth = TINYXML2_MAX_ELEMENT_DEPTH - 2;

// A document that condenses whitespace in text (leading and trailing
// whitespace dropped, runs of it made one space), as every reader expects.
class TXmlDocument : public tinyxml2::XMLDocument {
public:
    TXmlDocument() : tinyxml2::XMLDocument(true, tinyxml2::COLLAPSE_WHITESPACE) {}
};

// Parses size bytes of UTF-8 XML into doc (a text stops at its first zero
// byte). False, with a log line that names nameForLog, when the text is too
// long, nested too deeply or does not parse.
bool ParseXmlText(TXmlDocument& doc, const char* data, size_t size, const char* nameForLog);

// The text with the five predefined entities ("&amp;", "&lt;", "&gt;",
// "&quot;", "&apos;") and numeric character references decoded, as the
// parser decodes element text. An unknown or malformed reference keeps its
// "&" as plain text; a reference to character 0 or beyond U+10FFFF is left
// as it stands too, so a decoded text never holds a zero byte.
std::string DecodeXmlEntities(std::string_view text);

// The text of an element's first child when that child is text (CDATA
// included), else null.
const char* FirstChildText(const tinyxml2::XMLElement* e);

}  // namespace TR50
