// The preferences store and the string table on their hot paths.
//
// PrefsCommit: 1,000 preference writes, each committed, through TPrefsDB
// (enciphering, the user rules, the cache) against the same writes as bare
// SQLite statements with bound values, one transaction each. Both files live
// in the same temporary folder, so the ratio is the store's own overhead
// over the file system's commit cost.
//
// StringLookup: 100,000 string-table lookups with two arguments against
// StrFormat filling the same numbered pattern.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "core/data/prefsdb.h"
#include "core/base/settings.h"
#include "core/data/stringtable.h"

namespace {

constexpr int kWrites = 1000;
constexpr int kLookups = 100000;

// Owns a temporary directory for one benchmark run. Declared first in each benchmark, it is
// destroyed last, after whatever was using files inside it.
struct Folder {
    std::string root;
    Folder() {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/tr50benchprefs.XXXXXX";
        root = mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code error;
        // The error_code overload reports a failed removal instead of throwing it out of the
        // destructor.
        std::filesystem::remove_all(root, error);
    }
};

// Gives 1,000 entries but only 50 distinct keys: writes 0, 50 and 100 all go to setting0. After
// the first 50 writes, the rest replace existing values.
std::vector<TR50::str> Keys() {
    std::vector<TR50::str> keys;
    for (int i = 0; i < kWrites; ++i) keys.push_back(TR50::StrPrintf("setting%d", i % 50));
    return keys;
}

void BM_PrefsCommit_Engine(benchmark::State& state) {
    Folder folder;
    TR50::TSettings::Set("encryptionkey", "BenchGameKey");
    TR50::SetFileSystemFolders(folder.root.c_str(), TR50::str(), TR50::str());
    std::vector<TR50::str> keys = Keys();
    {
        // The inner block destroys the store before the file index is cleared and the folders are
        // reset.
        TR50::TPrefsDB db(true);
        for (auto _ : state) {
            // Since 50 is even, a key gets the same third argument each time: setting7 is written
            // with -1 at i = 7, 57 and 107, and setting8 with 0.
            for (int i = 0; i < kWrites; ++i) db.SetInt(keys[size_t(i)], i, i % 2 ? -1 : 0, true);
        }
    }
    TR50::ClearFileIndex();
    TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
    state.SetItemsProcessed(state.iterations() * kWrites);
}

void BM_PrefsCommit_Reference(benchmark::State& state) {
    Folder folder;
    std::string path = folder.root + "/reference.dat";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // FULL makes SQLite sync to disk at commits. The primary key is also what the upsert's ON
    // CONFLICT clause needs in order to prepare.
    sqlite3_exec(db,
                 "PRAGMA synchronous = FULL;"
                 "CREATE TABLE globals(install INTEGER, key TEXT, value BLOB, PRIMARY KEY(install, key));",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO globals(install, key, value) VALUES(1, ?1, ?2) "
                       "ON CONFLICT(install, key) DO UPDATE SET value = excluded.value",
                       -1, &upsert, nullptr);
    std::vector<TR50::str> keys = Keys();
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) {
            char value[16];
            // n leaves out the terminator, so 999 is stored as a three-byte blob.
            int n = std::snprintf(value, sizeof value, "%d", i);
            // The explicit transaction takes the write lock at once and holds a single write.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            // SQLITE_STATIC makes no copy, which works because keys outlives the statement. The
            // value buffer ends with each pass, so it is bound as SQLITE_TRANSIENT and copied.
            sqlite3_bind_text(upsert, 1, keys[size_t(i)].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_blob(upsert, 2, value, n, SQLITE_TRANSIENT);
            sqlite3_step(upsert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(upsert);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kWrites);
}

TR50::TStringTable LookupTable() {
    TR50::TStringTable table;
    // All 500 labels hold the same text, so the formatting work does not depend on which label is
    // looked up.
    for (int i = 0; i < 500; ++i)
        table.SetString(TR50::StrPrintf("LABEL_%d", i), "Player %1% scored %2% points in this round");
    return table;
}

void BM_StringLookup_Engine(benchmark::State& state) {
    TR50::TStringTable table = LookupTable();
    TR50::str name = "Tilly", score = "12500";
    std::vector<TR50::str> labels;
    // Labels are built before the timing starts. Each is then looked up 100,000 / 500 = 200 times
    // per iteration.
    for (int i = 0; i < 500; ++i) labels.push_back(TR50::StrPrintf("LABEL_%d", i));
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(table.GetString(labels[size_t(i % 500)], name, score));
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_StringLookup_Reference(benchmark::State& state) {
    // This must stay equal to the text in LookupTable, so that the two figures differ by the
    // table's own work and not by the pattern.
    TR50::str pattern = "Player %1% scored %2% points in this round";
    TR50::str name = "Tilly", score = "12500";
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(TR50::StrFormat(pattern, name, score));
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

}  // namespace

// A fixed count replaces the library's own choice, limiting a run to 2 * 1,000 committed writes.
BENCHMARK(BM_PrefsCommit_Engine)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PrefsCommit_Reference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StringLookup_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringLookup_Reference)->Unit(benchmark::kMillisecond);
