// Fuzzes the string-table reader (plain spreadsheet rows and the "ZXML"
// compressed form) and the lookup over what it read. The first byte picks
// how the rest is used: even as the file itself, odd wrapped into a "ZXML"
// header whose stored sizes come from the next bytes (so damaged headers
// are reached without a valid stream).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/data/stringtable.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        SetLogFolder(nullptr);
        return true;
    }();
    (void)once;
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
    // Every label looked up with arguments that look like escapes, both ways.
    const str args[3] = {"%1%", "%%", "%L%"};
    int budget = 64;
    for (const auto& [label, text] : table.GetEntries()) {
        table.Lookup(label, 3, args, false);
        table.Lookup(label, 3, args, true);
        if (--budget == 0) break;
    }
    std::vector<str> flash;
    table.GetFlashLabels(flash);
    return 0;
}
