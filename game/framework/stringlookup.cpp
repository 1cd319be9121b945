// String lookups through the localised string table (see stringlookup.h).
#include "game/framework/stringlookup.h"

#include <string>

#include "core/base/apphost.h"
#include "core/data/stringtable.h"

namespace TR50 {

str ExpandNewlines(const str& text)
{
    const char* in = text.c_str();
    std::string out;
    // Each replacement turns two bytes into one, so the result never outgrows this reservation.
    out.reserve(size_t(text.ByteLength()));
    for (size_t i = 0; in[i] != '\0'; ++i) {
        // Looking one byte ahead is within bounds because the terminator ends the text; a lone
        // backslash at the end is copied as it is. Two backslashes and an "n" give one backslash
        // and a line feed, since only the second backslash has the "n" behind it.
        if (in[i] == '\\' && in[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(in[i]);
        }
    }
    return str(out.data(), int(out.size()));
}

str GetExpandedText(const TStringTable* table, const str& label)
{
    return table ? ExpandNewlines(table->GetString(label)) : str();
}

str GetLocalizedText(const str& label)
{
    TPlatformHost* platform = TPlatformHost::Get();
    return GetExpandedText(platform ? platform->GetStringTable() : nullptr, label);
}

str LookupStringOrDefault(const str& label, const str& fallback)
{
    const str text = GetLocalizedText(label);
    return text.IsEmpty() && fallback.IsNotEmpty() ? fallback : text;
}

}  // namespace TR50
