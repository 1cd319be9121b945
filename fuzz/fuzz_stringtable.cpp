// Fuzzes the string-table reader (plain spreadsheet rows and the "ZXML"
// compressed form) and the lookup over what it read. The first byte picks
// how the rest is used: even as the file itself, odd wrapped into a "ZXML"
// header whose stored sizes come from the next bytes (so damaged headers
// are reached without a valid stream).
//
// Bounds: tables up to kMaxTableBytes (compressed sizes checked against the
// file), lookups up to kMaxExpandedBytes. Oracles: no lookup answers more
// than its bound; a lookup answers the failure text or text, the same for
// the same arguments; "%label%" arguments name the table's own entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/data/stringtable.h"
#include "fuzzsupport.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TR50Fuzz::SilenceLog();
    if (size == 0) return 0;
    TStringTable table;
    table.SetQuiet(true);
    if ((data[0] & 1) == 0 || size < 9) {
        table.LoadFromMemory(data + 1, size - 1, "fuzz");
    } else {
        std::string file = "ZXML";
        file.append(reinterpret_cast<const char*>(data + 1), 8);  // the two stored sizes
        file.append(reinterpret_cast<const char*>(data + 9), size - 9);
        table.LoadFromMemory(file.data(), file.size(), "fuzz");
    }
    // Every label looked up with arguments that look like escapes, both ways,
    // among them references to the table's first and last entries.
    const auto& entries = table.GetEntries();
    str first = entries.empty() ? str("L") : entries.begin()->first;
    str last = entries.empty() ? str("L") : entries.rbegin()->first;
    const str args[5] = {"%1%", "%%", str("%") + first + "%", str("%") + last + "%", "%L%"};
    int budget = 64;
    for (const auto& [label, text] : entries) {
        for (bool escapes : {false, true}) {
            str a = table.Lookup(label, 5, args, escapes);
            if (size_t(a.ByteLength()) > TStringTable::kMaxExpandedBytes) std::abort();
            str b = table.Lookup(label, 5, args, escapes);
            if (std::strcmp(a.c_str(), b.c_str()) != 0) std::abort();
        }
        if (--budget == 0) break;
    }
    std::vector<str> flash;
    table.GetFlashLabels(flash);
    return 0;
}
