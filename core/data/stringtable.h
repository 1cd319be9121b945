// TStringTable: every text the player sees, by label. Filled from
// spreadsheet documents saved as XML (one row per string: label in the first
// non-empty cell, text in the second), plain or in the compressed "ZXML"
// form; later rows and later files replace the texts of labels already
// present. Lookup expands "%N%" (argument N), "%name%" (the text of another
// label) and "%%" (a percent sign); anything it cannot expand gives "#####".
//
// TDllCollateHandler: the optional collation library "cvlocale.dll" shipped
// beside the program; when present, its "cvCollate" orders every text
// comparison of str.
//
// Bounds on file input: a table file is read up to kMaxTableBytes; the
// compressed form's stored sizes must fit the file and kMaxTableBytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/str.h"

namespace TR50 {

class TLibrary;

class TStringTable {
public:
    // Largest table file read, and largest text a compressed table may
    // inflate to.
    static constexpr int kMaxTableBytes = 32 * 1024 * 1024;
    // Longest text a lookup builds: references to other entries and
    // arguments can multiply a small table; a lookup that would grow beyond
    // this fails like a missing string, with a log line.
    static constexpr size_t kMaxExpandedBytes = 1u << 20;
    // The text of every failed lookup.
    static constexpr const char* kFailureText = "#####";

    // Labels are ordered byte by byte (case-sensitive), whatever collation
    // str's own comparison uses.
    struct LabelLess {
        bool operator()(const str& a, const str& b) const { return std::strcmp(a.c_str(), b.c_str()) < 0; }
    };
    using Entries = std::map<str, str, LabelLess>;

    // Adds the file's rows (engine path, opened through the file layer).
    // False, with nothing changed, when the file cannot be opened or a
    // compressed file's header does not fit the file.
    bool Load(const str& path);
    // Empties the table, then Load.
    bool Reload(const str& path);
    // Adds the rows of a table file already in memory (plain or "ZXML");
    // nameForLog names it in log lines. False as for Load.
    bool LoadFromMemory(const void* data, size_t size, const char* nameForLog);

    // The label's text with its escapes expanded, or "#####" (logged unless
    // quiet). Arguments are inserted as given: one that begins with "%" is
    // read as an escape ("%%" a percent sign, "%name%" the text of label
    // name) only when argEscapes is set, which only the engine's own callers
    // do; text from players and scripts is never read that way.
    str Lookup(const str& label, int count, const str* args, bool argEscapes = false) const;
    // Lookup with five arguments (missing ones empty).
    str GetString(const str& label, const str& a1 = str(), const str& a2 = str(), const str& a3 = str(),
                  const str& a4 = str(), const str& a5 = str()) const;

    // Appends the labels meant for the movie player: those that begin with
    // "FLASH_", in label order; when there is none, those that scan with the
    // pattern "flash%2d_%2d" to anything but zero conversions.
    void GetFlashLabels(std::vector<str>& out) const;

    // Sets one label's text (replacing it).
    void SetString(const str& label, const str& text);
    bool HasLabel(const str& label) const { return FindText(label.c_str()) != nullptr; }
    // The entries in label order (the table's labels can be walked).
    const Entries& GetEntries() const { return m_entries; }
    void Clear();
    size_t GetCount() const { return m_entries.size(); }

    TStringTable() = default;
    TStringTable(const TStringTable& other);
    TStringTable& operator=(const TStringTable& other);
    // Moving keeps the entries' nodes, and so the index into them.
    TStringTable(TStringTable&&) noexcept = default;
    TStringTable& operator=(TStringTable&&) noexcept = default;

    // Quiet: missing labels are not logged.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    bool IsQuiet() const { return m_quiet; }

private:
    // Lookup over argument pointers (count of them).
    str Expand(const str& label, int count, const str* const* args, bool argEscapes) const;
    // Adds the rows of the plain form.
    void ParseRows(const char* text, size_t size);
    // The text of the label, which ends at its first zero byte as the
    // entries' order has it; null when absent.
    const str* FindText(std::string_view label) const;
    void RebuildIndex();

    Entries m_entries;
    // Lookups go through a hash of the labels: views of the entries' keys
    // (up to their first zero byte, the part the order compares) to their
    // texts. Map nodes never move, so the views stay valid until the entry
    // is erased, which only Clear does.
    std::unordered_map<std::string_view, const str*> m_index;
    bool m_quiet = false;
};

// The start-up loading: "strings.xml" (emptying the table first), then every
// file directly in the user data folder and then in the common data folder
// whose name begins with "string" and contains ".xml", in index order.
// Returns whether "strings.xml" loaded.
bool LoadStartupStringTables(TStringTable& table);

class TDllCollateHandler {
public:
    // The comparison function of the library: two zero-terminated UTF-8
    // texts, negative, zero or positive.
    using CollateFunc = int (*)(const char* a, const char* b);

    // Loads "cvlocale.dll" from the program's folder, else
    // "assets/cvlocale.dll" below it, and looks up "cvCollate". Null when
    // either is missing.
    static std::unique_ptr<TDllCollateHandler> Create();
    // The same with the program's folder given (ending with "/").
    static std::unique_ptr<TDllCollateHandler> Create(const str& programFolder);

    // Takes the library and function over; the source is left empty.
    TDllCollateHandler(TDllCollateHandler&& other) noexcept;
    virtual ~TDllCollateHandler();
    TDllCollateHandler(const TDllCollateHandler&) = delete;
    TDllCollateHandler& operator=(const TDllCollateHandler&) = delete;

    // The library's answer; 0 for a handler that was moved from.
    int Compare(const char* a, const char* b) const;
    CollateFunc GetFunction() const { return m_collate; }

private:
    TDllCollateHandler(std::unique_ptr<TLibrary> library, CollateFunc collate);

    std::unique_ptr<TLibrary> m_library;
    CollateFunc m_collate = nullptr;
};

// Makes str's comparisons look up the collation library at their first use
// (SetStrCollateProvider). The handler found is kept until the process
// ends. Call before the first text comparison; false when too late.
bool InstallDllCollation();

}  // namespace TR50
