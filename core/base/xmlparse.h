// The one way the engine hands XML text to TinyXML. The library reads a few
// bytes past a UTF-8 lead byte without looking for the end of the text, and
// parses nested elements recursively; ParseXmlText copies the text into a
// buffer padded with zero bytes (so no read can leave it) and refuses texts
// beyond the bounds below before the library sees them.
#pragma once

#include <cstddef>

#include <tinyxml.h>

namespace TR50 {

// Largest text ParseXmlText accepts.
inline constexpr size_t kMaxXmlTextBytes = 64u << 20;
// Deepest element nesting ParseXmlText accepts.
inline constexpr int kMaxXmlDepth = 256;

// Parses size bytes of UTF-8 XML into doc (a text stops at its first zero
// byte, as the library reads it). False, with a log line that names
// nameForLog, when the text is too long, nested too deeply or does not parse.
bool ParseXmlText(TiXmlDocument& doc, const char* data, size_t size, const char* nameForLog);

}  // namespace TR50
