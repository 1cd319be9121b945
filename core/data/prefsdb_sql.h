// The preferences store's statements, the per-call lock wait and the small
// SQLite helpers its files share (prefsdb_open.cpp, prefsdb_change.cpp,
// prefsdb_accessors.cpp). Private to them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/str.h"
#include "core/data/prefsdb.h"

namespace TR50::PrefsSql {

// Marks a file as a preferences store of ours ("TR5P"). The installation
// is found by its rowid, as its insert gives it, whatever its id column is.
inline constexpr int kApplicationId = 0x54523550;
// The metaglobal holding the store id, made with the file.
inline constexpr const char* kStoreIdKey = "storeid";
// The current user's id (0: none); older stores kept "curuser", a position.
inline constexpr const char* kCurUserIdKey = "curuserid";

// Set by TPrefsDB's static setters (tests).
inline int s_lockWaitMs = TPrefsDB::kLockWaitMs;
inline std::function<void()> s_readHook;
inline std::function<void()> s_busyHook;

enum StatementId {
    kSelectMeta,
    kUpsertMeta,
    kSelectInstall,
    kInsertInstall,
    kSelectGlobal,
    kUpsertGlobal,
    kSelectUserIds,
    kInsertUser,
    kSelectUserValue,
    kUpsertUserValue,
    kDeleteUserValues,
    kDeleteUser,
    kDataVersion,
    kSelectUserValues,
    kSelectGlobals,
    kSelectAllUserValues,
    kStatementCount,
};

inline const char* const kStatementSql[kStatementCount] = {
    "SELECT value FROM metaglobals WHERE key = ?1",
    "INSERT INTO metaglobals(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "SELECT rowid FROM install WHERE key = ?1",
    "INSERT INTO install(key) VALUES(?1)",
    "SELECT value FROM globals WHERE install = ?1 AND key = ?2",
    "INSERT INTO globals(install, key, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(install, key) DO UPDATE SET value = excluded.value",
    "SELECT id FROM users WHERE install = ?1 ORDER BY coalesce(added, id), id",
    "INSERT INTO users(id, install, added) VALUES(?1, ?2, (SELECT coalesce(max(coalesce(added, id)), 0) + 1 "
    "FROM users)) RETURNING id",
    "SELECT value FROM uservalues WHERE user = ?1 AND key = ?2",
    "INSERT INTO uservalues(user, key, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(user, key) DO UPDATE SET value = excluded.value",
    "DELETE FROM uservalues WHERE user = ?1",
    "DELETE FROM users WHERE id = ?1",
    "PRAGMA data_version",
    "SELECT key, value FROM uservalues WHERE user = ?1",
    "SELECT key, value FROM globals WHERE install = ?1",
    "SELECT v.user, v.key, v.value FROM uservalues v JOIN users u ON u.id = v.user WHERE u.install = ?1",
};

}  // namespace TR50::PrefsSql

namespace TR50 {

// One public call: the lock wait is taken afresh by the outermost call and
// waited at most once through all of it.
struct PrefsCall {
    explicit PrefsCall(TPrefsDB& db, int limitMs = PrefsSql::s_lockWaitMs) : m_db(db) {
        if (m_db.m_wait.depth++ == 0) m_db.m_wait = {limitMs, false, 1};
    }
    ~PrefsCall() {
        if (--m_db.m_wait.depth == 0) m_db.m_wait.spent = false;
    }
    PrefsCall(const PrefsCall&) = delete;
    PrefsCall& operator=(const PrefsCall&) = delete;

private:
    TPrefsDB& m_db;
};

}  // namespace TR50

namespace TR50::PrefsSql {

// Resets a statement when the scope ends, so no statement keeps a lock.
class StatementScope {
public:
    explicit StatementScope(sqlite3_stmt* s) : m_s(s) {}
    ~StatementScope() {
        if (m_s) {
            sqlite3_reset(m_s);
            sqlite3_clear_bindings(m_s);
        }
    }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    sqlite3_stmt* m_s;
};

inline void BindText(sqlite3_stmt* s, int index, const str& text) {
    sqlite3_bind_text(s, index, text.c_str(), text.ByteLength(), SQLITE_TRANSIENT);
}

inline void BindBlob(sqlite3_stmt* s, int index, const void* data, int size) {
    // A zero-length blob still binds as a blob, not as NULL.
    if (size <= 0) sqlite3_bind_zeroblob(s, index, 0);
    else sqlite3_bind_blob(s, index, data, size, SQLITE_TRANSIENT);
}

inline void ColumnBlob(sqlite3_stmt* s, int column, std::vector<uint8_t>& out) {
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, column));
    const int n = sqlite3_column_bytes(s, column);
    out.assign(p, p + (p && n > 0 ? n : 0));
}

}  // namespace TR50::PrefsSql
