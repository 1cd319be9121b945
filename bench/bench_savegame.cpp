// Saving a game: 200 integer variables, 50 text variables and 20 items of
// the inventory written to a store file, one commit a save.
//
// SaveGame: tGamestate::SaveGame into a TPrefsDB on disk (enciphering, the
// user rules, one transaction) against the same number of key and value
// rows as the full saved game of that state (the variable lists with their
// ends, 13 rows an item and the list's end, the five single rows) written
// by bare SQLite statements in one transaction. Both files live in the same
// temporary folder with full synchronous writes, and each save changes 200
// values, so the ratio is the game state's and the store's own cost over
// the file system's commit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/strformat.h"
#include "game/framework/gameenums.h"
#include "game/world/gamestate.h"
#include "tests/support/savestore.h"

namespace {

constexpr int kIntVars = 200;
constexpr int kTextVars = 50;
constexpr int kItems = 20;
constexpr int kItemFields = 13;
constexpr int kRows = (2 * kIntVars + 1) + (2 * kTextVars + 1) + (kItemFields * kItems + 1) + 5;

void FillState(TR50::tGamestate& game)
{
    for (int i = 0; i < kIntVars; ++i) game.Set(TR50::StrFormat("flag_%03d", i), i);
    for (int i = 0; i < kTextVars; ++i) game.SetString(TR50::StrFormat("text_%02d", i), "a text variable value");
    TR50::tInventory* bag = game.GetInventory(TR50::BAG_INV);
    for (int i = 0; i < kItems; ++i) {
        TR50::tInventoryItem item;
        item.text = "An item";
        item.cursor = "cursor_item";
        bag->AddItem(TR50::StrFormat("item_%02d", i), item, false);
    }
    game.SetScene("kitchen", false);
    game.SetScene("garden", true);
}

void BM_SaveGame_Engine(benchmark::State& state)
{
    TR50Test::ScratchPrefs prefs("tr50benchsave.");
    auto store = prefs.Open();
    TR50::tGamestate game;
    FillState(game);
    int round = 0;
    for (auto _ : state) {
        // New values each time: SQLite skips rewriting rows that stay the
        // same, and a save that changes nothing costs no file write.
        ++round;
        for (int i = 0; i < kIntVars; ++i) game.Set(TR50::StrFormat("flag_%03d", i), round);
        if (!game.SaveGame(*store, 0, 0)) state.SkipWithError("the save failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SaveGame_Reference(benchmark::State& state)
{
    TR50Test::TempFolder folder("tr50benchsaveref.");
    const std::string path = folder / "reference.dat";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA synchronous = FULL;"
                 "CREATE TABLE uservalues(user INTEGER, key TEXT, value BLOB, PRIMARY KEY(user, key));",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO uservalues(user, key, value) VALUES(1, ?1, ?2) "
                       "ON CONFLICT(user, key) DO UPDATE SET value = excluded.value",
                       -1, &upsert, nullptr);
    std::vector<std::string> keys;
    for (int i = 0; i < kRows; ++i) keys.push_back("V:S0:I" + std::to_string(i) + ":value");
    int round = 0;
    for (auto _ : state) {
        ++round;
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRows; ++i) {
            // As many changed values as the engine's save has.
            char value[16];
            const int n = std::snprintf(value, sizeof value, "%d", i < kIntVars ? round : i);
            sqlite3_bind_text(upsert, 1, keys[size_t(i)].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_blob(upsert, 2, value, n, SQLITE_TRANSIENT);
            if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("write");
            sqlite3_reset(upsert);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit");
    }
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SaveGame_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveGame_Reference)->Unit(benchmark::kMillisecond);
