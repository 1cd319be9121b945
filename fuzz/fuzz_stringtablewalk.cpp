// The start-up walk over the string files and their merge: the input is cut
// into files at each "\n|||\n"; each file's first byte picks its name from
// a fixed list (files the walk takes, and names it must pass over: another
// folder, a sub-folder, no ".xml", not beginning with "string"), the rest is
// its content. The files are memory files, so nothing touches the disk.
//
// Bounds: at most 8 files of the input (a later file of the same name
// replaces an earlier one); each is read within the table's own bounds.
// Oracle: the merged table holds exactly what loading "strings.xml" and
// then each walked file on its own, in the walk's order (the user folder's
// files and then the common folder's, each by name), and laying the later
// entries over the earlier gives; lookups of the merge stay within their
// bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/stringtable.h"
#include "core/file/path.h"
#include "fuzzsupport.h"

using namespace TR50;

namespace {

// Index keys (lower case, as the file index stores them).
constexpr const char* kNames[] = {
    "strings.xml",         "user:strings.xml",       "user:string2.xml",     "user:strings_fr.xml.bak",
    "common:strings.xml",  "common:string_b.xml",    "user:stringsxml",      "user:sub/string3.xml",
    "user:xstring.xml",    "common:strings.txt",     "string9.xml",          "user:string.xml",
};
constexpr size_t kMaxFiles = 8;

// Whether the walk takes the key, and in which pass (0 user, 1 common).
int WalkPass(const std::string& key) {
    for (int pass = 0; pass < 2; ++pass) {
        const std::string prefix = pass == 0 ? "user:" : "common:";
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = key.substr(prefix.size());
        if (rest.find('/') != std::string::npos) return -1;
        if (rest.compare(0, 6, "string") != 0 || rest.find(".xml") == std::string::npos) return -1;
        return pass;
    }
    return -1;
}

TStringTable::Entries LoadAlone(const std::string& content, bool* ok = nullptr) {
    TStringTable table;
    table.SetQuiet(true);
    const bool loaded = table.LoadFromMemory(content.data(), content.size(), "fuzz");
    if (ok) *ok = loaded;
    return table.GetEntries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TR50Fuzz::SilenceLog();
    static const std::string_view kCut = "\n|||\n";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> files;
    for (size_t at = 0, n = 0; at < input.size() && n < kMaxFiles; ++n) {
        size_t end = input.find(kCut, at);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view piece = input.substr(at, end - at);
        at = end + kCut.size();
        if (piece.empty()) continue;
        const size_t pick = uint8_t(piece[0]) % (sizeof kNames / sizeof kNames[0]);
        files[kNames[pick]] = std::string(piece.substr(1));
    }
    ClearFileIndex();
    for (const auto& [name, content] : files) RegisterMemoryFile(name.c_str(), content.data(), content.size());

    TStringTable merged;
    merged.SetQuiet(true);
    const bool loaded = LoadStartupStringTables(merged);

    // The same by hand.
    TStringTable::Entries expected;
    bool first = false;
    if (auto found = files.find("strings.xml"); found != files.end()) expected = LoadAlone(found->second, &first);
    FUZZ_CHECK(loaded == first);
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [name, content] : files)  // in key order, as the index walks
            if (WalkPass(name) == pass)
                for (const auto& [label, text] : LoadAlone(content)) expected[label] = text;

    const TStringTable::Entries& got = merged.GetEntries();
    FUZZ_CHECK(got.size() == expected.size());
    for (auto a = got.begin(), b = expected.cbegin(); a != got.end(); ++a, ++b) {
        FUZZ_CHECK(std::strcmp(a->first.c_str(), b->first.c_str()) == 0);
        FUZZ_CHECK(std::strcmp(a->second.c_str(), b->second.c_str()) == 0);
    }
    int budget = 32;
    for (const auto& [label, text] : got) {
        const str args[2] = {"%1%", str("%") + label + "%"};
        FUZZ_CHECK(size_t(merged.Lookup(label, 2, args, true).ByteLength()) <= TStringTable::kMaxExpandedBytes);
        if (--budget == 0) break;
    }
    ClearFileIndex();
    return 0;
}
