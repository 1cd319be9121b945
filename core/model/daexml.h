// The few element lookups the COLLADA reader makes, shared by its source
// files: attribute and element texts that read as empty when absent, the
// reference form "#id" with its first character dropped, and the walk over
// the children of one name.
#pragma once

#include <string>
#include <string_view>

#include <tinyxml2.h>

#include "core/base/str.h"

namespace TR50::Dae {

using Element = tinyxml2::XMLElement;

inline std::string_view Attr(const Element* e, const char* name)
{
    const char* value = e ? e->Attribute(name) : nullptr;
    return value ? std::string_view(value) : std::string_view();
}

inline const char* Text(const Element* e)
{
    const char* text = e ? e->GetText() : nullptr;
    return text ? text : "";
}

inline const Element* Child(const Element* e, const char* name)
{
    return e ? e->FirstChildElement(name) : nullptr;
}

// A reference ("#id", "#ref" and the like): the text without its first
// character, whatever that character is.
inline std::string_view DropFirst(std::string_view text)
{
    return text.empty() ? text : text.substr(1);
}

inline str ToStr(std::string_view text)
{
    return str(text.data(), int(text.size()));
}

inline std::string_view View(const str& s)
{
    return std::string_view(s.c_str(), size_t(s.ByteLength()));
}

// Calls f on every child element of that name, in document order.
template <class F>
void ForEach(const Element* parent, const char* name, F f)
{
    if (!parent) return;
    for (const Element* e = parent->FirstChildElement(name); e; e = e->NextSiblingElement(name)) f(e);
}

}  // namespace TR50::Dae
