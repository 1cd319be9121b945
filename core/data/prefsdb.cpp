// The preferences store over SQLite: opening (with the damaged-file rule),
// the installation key, the per-user rules of the accessors and their
// current-user cache, and the transactions.
#include "core/data/prefsdb.h"

#include <sqlite3.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/scopedflag.h"
#include "core/file/file.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/settings.h"
#include "core/base/timesource.h"
#include "platform/filerangelock.h"

namespace TR50 {

namespace {

// Marks a file as a preferences store of ours ("TR5P").
constexpr int kApplicationId = 0x54523550;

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
    kStatementCount,
};

const char* const kStatementSql[kStatementCount] = {
    "SELECT value FROM metaglobals WHERE key = ?1",
    "INSERT INTO metaglobals(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "SELECT id FROM install WHERE key = ?1",
    "INSERT INTO install(key) VALUES(?1)",
    "SELECT value FROM globals WHERE install = ?1 AND key = ?2",
    "INSERT INTO globals(install, key, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(install, key) DO UPDATE SET value = excluded.value",
    "SELECT id FROM users WHERE install = ?1 ORDER BY id",
    "INSERT INTO users(install) VALUES(?1)",
    "SELECT value FROM uservalues WHERE user = ?1 AND key = ?2",
    "INSERT INTO uservalues(user, key, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(user, key) DO UPDATE SET value = excluded.value",
    "DELETE FROM uservalues WHERE user = ?1",
    "DELETE FROM users WHERE id = ?1",
    "PRAGMA data_version",
};

// The current user's id (0: none); older stores kept "curuser", a position.
const char* const kCurUserIdKey = "curuserid";

int s_lockWaitMs = TPrefsDB::kLockWaitMs;
std::function<void()> s_readHook;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS metaglobals(key TEXT PRIMARY KEY NOT NULL, value BLOB);"
    "CREATE TABLE IF NOT EXISTS install(id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL);"
    "CREATE TABLE IF NOT EXISTS globals(install INTEGER NOT NULL, key TEXT NOT NULL, value BLOB,"
    " PRIMARY KEY(install, key));"
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT, install INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS uservalues(user INTEGER NOT NULL, key TEXT NOT NULL, value BLOB,"
    " PRIMARY KEY(user, key));";

// Resets a statement when the scope ends, so no statement keeps a read lock.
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

void BindText(sqlite3_stmt* s, int index, const str& text) {
    sqlite3_bind_text(s, index, text.c_str(), text.ByteLength(), SQLITE_TRANSIENT);
}

void BindBlob(sqlite3_stmt* s, int index, const std::vector<uint8_t>& bytes) {
    // A zero-length blob still binds as a blob, not as NULL.
    if (bytes.empty())
        sqlite3_bind_zeroblob(s, index, 0);
    else
        sqlite3_bind_blob(s, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
}

void ColumnBlob(sqlite3_stmt* s, int column, std::vector<uint8_t>& out) {
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, column));
    int n = sqlite3_column_bytes(s, column);
    out.assign(p, p + (p && n > 0 ? n : 0));
}

str LowerAscii(const str& text) {
    str lower = text;
    lower.MakeLower();
    return lower;
}

}  // namespace

// --- Opening and closing ---

void TPrefsDB::SetLockWaitMs(int ms) { s_lockWaitMs = ms < 0 ? 0 : ms; }

void TPrefsDB::SetReadHook(std::function<void()> hook) { s_readHook = std::move(hook); }


TPrefsDB::TPrefsDB(bool commitEnabled)
    : m_cipher(TSettings::Get("encryptionkey")), m_keyText(TSettings::Get("encryptionkey")),
      m_commitEnabled(commitEnabled) {
    if (m_keyText.IsEmpty()) DebugOut("ERROR: No encryption key set before TPrefsDB construction!");
    m_statements.assign(kStatementCount, nullptr);

    str location = ResolvePath("user:prefsdb.dat", false);
    const char* loc = location.c_str();
    if (location.IsEmpty() || loc[0] == '@' || loc[0] == '&') {
        DebugOut("Preferences: no user data folder for prefsdb.dat; preferences are kept in memory only");
    } else {
        m_wantedPath = location;
        OpenResult result = OpenOrRecover(location, s_lockWaitMs);
        if (result == OpenResult::kBusy) {
            m_inUseElsewhere = true;
            DebugOut(StrFormat("Preferences: %s is in use by another copy of the game; this copy keeps its "
                               "preferences in memory only and tries the file again at each save",
                               loc));
        } else if (result != OpenResult::kOpened) {
            DebugOut(StrFormat("Preferences: cannot open %s; preferences are kept in memory only", loc));
        }
    }
    if (!m_db) {
        m_path = str();
        if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
            CreateSchema() != OpenResult::kOpened) {
            LogError("open in memory");
        }
    }

    m_installKey = WorkOutInstallKey();
    OpenInstallation();
    m_creationTime = uint32_t(GetEngineTime());
    m_curUser = -2;
}

TPrefsDB::~TPrefsDB() {
    if (m_db) {
        if (m_commitEnabled && !Commit() && m_inUseElsewhere && !m_pending.empty())
            DebugOut(StrFormat("Preferences: %s is still in use by another copy of the game; this copy's changes "
                               "are lost",
                               m_wantedPath.c_str()));
        if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    }
    CloseDatabase();
}

void TPrefsDB::CloseDatabase() {
    for (sqlite3_stmt*& s : m_statements) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    m_inTransaction = false;
    m_dataVersion = -1;
}

TPrefsDB::OpenResult TPrefsDB::OpenOrRecover(const str& path, int waitMs) {
    OpenResult result = OpenFile(path, waitMs);
    if (result != OpenResult::kDamaged) return result;
    if (MoveDamagedFileAside(path)) return OpenFile(path, waitMs);
    // Another copy holds the file: it may have replaced a damaged one with a
    // sound one already; if not, the file is that copy's, not ours to move.
    result = OpenFile(path, waitMs);
    return result == OpenResult::kDamaged ? OpenResult::kBusy : result;
}

TPrefsDB::OpenResult TPrefsDB::OpenFile(const str& path, int waitMs) {
    std::error_code error;
    std::filesystem::path file(path.c_str());
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        if (db) sqlite3_close(db);
        return OpenResult::kCannotOpen;
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, waitMs);
    OpenResult result = CheckOpenedFile();
    if (result == OpenResult::kOpened) result = CreateSchema();
    sqlite3_busy_timeout(m_db, s_lockWaitMs);
    if (result != OpenResult::kOpened) {
        CloseDatabase();
        return result;
    }
    m_path = path;
    return OpenResult::kOpened;
}

// What an SQLite result code says about the file: damaged (not a database,
// corrupt, or a layout that is not ours) or merely unusable right now.
TPrefsDB::OpenResult TPrefsDB::Classify(int rc) {
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return OpenResult::kBusy;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR ||
        primary == SQLITE_SCHEMA)
        return OpenResult::kDamaged;
    return OpenResult::kCannotOpen;
}

// Whether the open file is a sound store of ours, or a new empty one.
int TPrefsDB::ReadApplicationId(int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(m_db, "PRAGMA application_id", -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        rc = sqlite3_errcode(m_db);
        return -1;
    }
    rc = sqlite3_step(s);
    int id = rc == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return id;
}

// All of it is read in one read transaction: a schema another copy commits
// meanwhile is seen whole or not at all (its mark and its tables commit
// together), never as tables without the mark.
TPrefsDB::OpenResult TPrefsDB::CheckOpenedFile() {
    if (!Exec("BEGIN")) return Classify(sqlite3_errcode(m_db));
    OpenResult result = OpenResult::kOpened;
    int rc = SQLITE_OK;
    sqlite3_stmt* s = nullptr;
    const int id = ReadApplicationId(rc);
    if (rc != SQLITE_ROW) {
        result = Classify(rc);
    } else if (id == 0) {
        // Unmarked: only a new, empty file is ours to take.
        rc = sqlite3_prepare_v2(m_db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr);
        if (rc != SQLITE_OK) {
            result = Classify(sqlite3_errcode(m_db));
        } else {
            rc = sqlite3_step(s);
            int tables = rc == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
            sqlite3_finalize(s);
            if (rc != SQLITE_ROW) result = Classify(rc);
            else if (tables != 0) result = OpenResult::kDamaged;
        }
    } else if (id != kApplicationId) {
        result = OpenResult::kDamaged;
    } else {
        rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &s, nullptr);
        if (rc != SQLITE_OK) {
            result = Classify(sqlite3_errcode(m_db));
        } else {
            rc = sqlite3_step(s);
            bool ok = rc == SQLITE_ROW &&
                      std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok") == 0;
            sqlite3_finalize(s);
            if (rc != SQLITE_ROW) result = Classify(rc);
            else if (!ok) result = OpenResult::kDamaged;
        }
    }
    if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    return result;
}

TPrefsDB::OpenResult TPrefsDB::CreateSchema() {
    if (!Exec("PRAGMA synchronous = FULL")) return Classify(sqlite3_errcode(m_db));
    // A store marked as ours already is not marked again: the mark is a
    // write, and its commit would sync the file at every start. Tables it
    // lacks are still made.
    int idResult = SQLITE_OK;
    const bool marked = ReadApplicationId(idResult) == kApplicationId;
    // A marked store with every table needs no write at all: even an empty
    // write transaction waits for other copies' reads to end at its commit.
    if (marked && PrepareAll(false)) return OpenResult::kOpened;
    if (!Exec("BEGIN IMMEDIATE")) return Classify(sqlite3_errcode(m_db));
    bool ok = Exec(kSchema) && (marked || Exec(StrPrintf("PRAGMA application_id = %d", kApplicationId).c_str()));
    int rc = ok ? SQLITE_OK : sqlite3_errcode(m_db);
    ok = Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
    if (!ok) return Classify(rc != SQLITE_OK ? rc : sqlite3_errcode(m_db));
    // Every statement must prepare against the tables found: a store whose
    // tables have another layout is not ours.
    return PrepareAll(true) ? OpenResult::kOpened : OpenResult::kDamaged;
}

bool TPrefsDB::PrepareAll(bool logFailure) {
    for (int i = 0; i < kStatementCount; ++i) {
        if (m_statements[size_t(i)]) continue;
        if (sqlite3_prepare_v3(m_db, kStatementSql[i], -1, SQLITE_PREPARE_PERSISTENT, &m_statements[size_t(i)],
                               nullptr) != SQLITE_OK) {
            if (logFailure) LogError("prepare a statement");
            m_statements[size_t(i)] = nullptr;
            return false;
        }
    }
    return true;
}

// The file is moved only while no connection uses it: a write lock over the
// range SQLite locks in (pending, reserved and shared bytes) is taken first,
// so no other copy reads or writes it meanwhile and a journal beside it is
// no other copy's live one. The journal goes first: once the file has moved,
// a new store made at the path by another copy has a journal of its own.
bool TPrefsDB::MoveDamagedFileAside(const str& path) {
    constexpr int64_t kSqliteLockStart = 0x40000000;  // SQLite's pending byte
    constexpr int64_t kSqliteLockLength = 512;        // pending, reserved, shared range
    std::string from = path.c_str();
    TFileRangeLock lock;
    if (!lock.TryLock(from, kSqliteLockStart, kSqliteLockLength) || !lock.StillNamedBy(from)) {
        DebugOut(StrFormat("Preferences: %s cannot be read as a preferences file but another copy of the game "
                           "holds it; it is left where it is",
                           from.c_str()));
        return false;
    }
    std::string to = from + ".damaged";
    std::error_code error;
    for (int n = 2; std::filesystem::exists(to, error) && n < 100; ++n) to = from + ".damaged" + std::to_string(n);
    // A journal left beside it belongs to the damaged file, not to the new one.
    if (std::filesystem::exists(from + "-journal", error))
        std::filesystem::rename(from + "-journal", to + "-journal", error);
    std::filesystem::rename(from, to, error);
    DebugOut(StrFormat("Preferences: %s is damaged or not a preferences file; kept as %s, starting empty",
                       from.c_str(), to.c_str()));
    return true;
}

str TPrefsDB::WorkOutInstallKey() {
    TFile file;
    if (file.Open("install.txt", kFileModeRead)) {
        int length = file.GetLength();
        if (length > kMaxInstallFileBytes) {
            DebugOut(StrFormat("install.txt is larger than %d bytes; its first %d bytes are used",
                               kMaxInstallFileBytes, kMaxInstallFileBytes));
            length = kMaxInstallFileBytes;
        }
        std::vector<char> bytes(size_t(length > 0 ? length : 0));
        int got = length > 0 ? file.Read(bytes.data(), length) : 0;
        if (got > 0) return m_cipher.EncryptString(LowerAscii(str(bytes.data(), got)));
        std::vector<uint8_t> last;
        if (ReadMetaGlobal("lastkey", last) && !last.empty()) {
            size_t end = 0;
            while (end < last.size() && last[end] != 0) ++end;
            return str(reinterpret_cast<const char*>(last.data()), int(end));
        }
        return "unknown";
    }
    str key = LowerAscii(TSettings::Get("installkey"));
    if (key.IsEmpty()) key = "unknown";
    return m_cipher.EncryptString(key);
}

// The installation's row, added when missing; true when it was added.
bool TPrefsDB::FindOrAddInstallation() {
    m_installId = 0;
    if (sqlite3_stmt* s = Statement(kSelectInstall)) {
        StatementScope scope(s);
        BindText(s, 1, m_installKey);
        if (sqlite3_step(s) == SQLITE_ROW) m_installId = sqlite3_column_int64(s, 0);
    }
    if (m_installId != 0 || !BeginWrite()) return false;
    if (sqlite3_stmt* s = Statement(kInsertInstall)) {
        StatementScope scope(s);
        BindText(s, 1, m_installKey);
        if (sqlite3_step(s) == SQLITE_DONE) {
            m_installId = sqlite3_last_insert_rowid(m_db);
        } else {
            LogError("add the installation");
            NoteFailure();
        }
    }
    return true;
}

void TPrefsDB::OpenInstallation() {
    bool wrote = false;
    std::vector<uint8_t> last;
    std::vector<uint8_t> wanted(m_installKey.c_str(), m_installKey.c_str() + m_installKey.ByteLength() + 1);
    if (!ReadMetaGlobal("lastkey", last) || last != wanted) {
        WriteMetaGlobal("lastkey", wanted.data(), int(wanted.size()));
        wrote = true;
    }
    if (FindOrAddInstallation()) wrote = true;
    Reload();
    // A store that numbered its current user by position gets his id, under
    // the write lock so that no other copy's players move meanwhile.
    bool legacy = false;
    StoredCurrentUserId(&legacy);
    if (legacy && BeginWrite()) {
        const int64_t id = StoredCurrentUserId(&legacy);
        if (legacy) StoreCurrentUser(id);
        wrote = true;
    }
    // What opening wrote is committed at once, so the file never waits in a
    // half-written state for the first commit of the game.
    if (wrote && m_commitEnabled) Commit();
}

void TPrefsDB::LoadUsers() {
    m_userIds.clear();
    sqlite3_stmt* s = Statement(kSelectUserIds);
    if (!s) return;
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, m_installId);
    while (sqlite3_step(s) == SQLITE_ROW) m_userIds.push_back(sqlite3_column_int64(s, 0));
    // Users whose rows were lost with a transaction keep their positions
    // until the pending writes add them again.
    for (const PendingWrite& w : m_pending) {
        if (w.target.user >= 0) continue;
        if (w.kind == PendingWrite::Kind::kAddUser) m_userIds.push_back(w.target.user);
        if (w.kind == PendingWrite::Kind::kDeleteUser)
            m_userIds.erase(std::remove(m_userIds.begin(), m_userIds.end(), w.target.user), m_userIds.end());
    }
}

// The ids of users added by writes that never reached the file may be
// given to another copy's users: they become ids below 0 until added again.
void TPrefsDB::ForgetLostUsers() {
    std::map<int64_t, int64_t> ids;
    for (const PendingWrite& w : m_pending)
        if (w.kind == PendingWrite::Kind::kAddUser && w.target.user > 0) ids[w.target.user] = --m_provisionalId;
    if (ids.empty()) return;
    for (PendingWrite& w : m_pending)
        if (w.kind != PendingWrite::Kind::kMeta && w.target.scope == Scope::kUser)
            w.target.user = Mapped(ids, w.target.user);
}

void TPrefsDB::Reload() {
    LoadUsers();
    m_curUser = -2;
    m_userCache.clear();
}

// Changes only when another connection commits (this one's commits leave it).
int64_t TPrefsDB::DataVersion() {
    sqlite3_stmt* s = Statement(kDataVersion);
    if (!s) return -1;
    StatementScope scope(s);
    return sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
}

void TPrefsDB::CheckVersion() {
    const int64_t version = DataVersion();
    if (version >= 0 && version == m_dataVersion) return;
    m_dataVersion = version;
    Reload();
}

// Inside this store's own write transaction no other copy can commit.
void TPrefsDB::Refresh() {
    if (m_db && !m_inTransaction) CheckVersion();
}

// --- Statements and transactions ---

sqlite3_stmt* TPrefsDB::Statement(int id) {
    if (!m_db || id < 0 || id >= kStatementCount) return nullptr;
    if (!m_statements[size_t(id)]) {
        if (sqlite3_prepare_v3(m_db, kStatementSql[id], -1, SQLITE_PREPARE_PERSISTENT, &m_statements[size_t(id)],
                               nullptr) != SQLITE_OK) {
            LogError("prepare a statement");
            m_statements[size_t(id)] = nullptr;
        }
    }
    return m_statements[size_t(id)];
}

bool TPrefsDB::Exec(const char* sql) {
    if (!m_db) return false;
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (message) sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool TPrefsDB::BeginWrite() {
    if (m_inTransaction) return true;
    if (m_readDepth > 0) {
        // A read transaction cannot become a write without risking a
        // deadlock with another copy's write: the change waits for its end.
        DebugOut("Preferences: a change made while values are read is made with the next change");
        if (!m_pending.empty() && !m_replaying) m_lostTransaction = true;
        return false;
    }
    if (!Exec("BEGIN IMMEDIATE")) {
        LogError("start a change");
        // The writes kept so far are made again once a change can start.
        if (!m_pending.empty() && !m_replaying) m_lostTransaction = true;
        return false;
    }
    m_inTransaction = true;
    // Another copy may have committed since the last look: positions are
    // read again before this change uses them.
    CheckVersion();
    if (m_lostTransaction && !m_replaying) Replay();
    return m_inTransaction;
}

// A failed write (a full disk) may have rolled the transaction back or left
// it open without its change; either way the transaction is given up and
// the next write or commit makes every pending write again from the file.
void TPrefsDB::NoteFailure() {
    if (!m_inTransaction || !m_db) return;
    if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    m_inTransaction = false;
    m_lostTransaction = true;
    ForgetLostUsers();
    Reload();
}

int64_t TPrefsDB::Mapped(const std::map<int64_t, int64_t>& ids, int64_t id) {
    auto it = ids.find(id);
    return it == ids.end() ? id : it->second;
}

// Users added by the lost writes are added again (they may get other ids:
// the pending writes naming them follow).
void TPrefsDB::Replay() {
    m_lostTransaction = false;
    TScopedFlag replaying(m_replaying);
    FindOrAddInstallation();
    Reload();
    std::map<int64_t, int64_t> ids;
    for (const PendingWrite& w : m_pending) {
        // Failed again: the next write or commit starts over from the file.
        if (!m_inTransaction) break;
        const int64_t user = Mapped(ids, w.target.user);
        switch (w.kind) {
        case PendingWrite::Kind::kValue:
            StoreValue({w.target.scope, user}, str(w.key.c_str()), w.data);
            break;
        case PendingWrite::Kind::kMeta:
            WriteMetaGlobal(w.key.c_str(), w.data.data(), int(w.data.size()));
            break;
        case PendingWrite::Kind::kDeleteUser:
            RemoveUser(user);
            break;
        case PendingWrite::Kind::kAddUser:
            if (const int64_t id = InsertUser()) {
                ids[w.target.user] = id;
                const int at = PositionOf(w.target.user);
                if (at >= 0) m_userIds[size_t(at)] = id;
                else m_userIds.push_back(id);
            }
            break;
        case PendingWrite::Kind::kCurrentUser:
            StoreCurrentUser(user);
            break;
        }
    }
    if (!m_inTransaction) return;
    // Made: the pending writes name the users' new ids from here on.
    for (PendingWrite& w : m_pending) w.target.user = Mapped(ids, w.target.user);
}

bool TPrefsDB::Commit() {
    if (!m_commitEnabled) return true;
    if (m_path.IsEmpty()) {
        // In memory: the values are kept for this run only. Held for the
        // file when another copy kept it at opening (tried again here).
        if (m_inUseElsewhere && TryFileAgain()) return Commit();
        if (m_inTransaction && Exec("COMMIT")) m_inTransaction = false;
        if (!m_inUseElsewhere) m_pending.clear();
        return false;
    }
    // Writes a rollback undid are made again first.
    if (!m_inTransaction && m_lostTransaction) BeginWrite();
    if (!m_inTransaction) return m_pending.empty();
    if (Exec("COMMIT")) {
        m_inTransaction = false;
        m_pending.clear();
        return true;
    }
    LogError("commit");
    if (!sqlite3_get_autocommit(m_db)) {
        // Busy: other copies read for longer than the wait. The transaction
        // is given up rather than kept: it would hold the lock that keeps
        // every other copy from reading until the next commit. Its writes
        // stay pending and are made again by the next write or commit.
        Exec("ROLLBACK");
        m_inTransaction = false;
        m_lostTransaction = true;
        ForgetLostUsers();
        Reload();
        return false;
    }
    // Rolled back (a full disk): written again into a new transaction.
    m_inTransaction = false;
    m_lostTransaction = true;
    ForgetLostUsers();
    Reload();
    BeginWrite();
    return false;
}

// The file is tried without waiting; when it opens, the memory store is
// dropped and every write of this run is made in the file.
bool TPrefsDB::TryFileAgain() {
    if (m_readDepth > 0 || m_wantedPath.IsEmpty()) return false;
    sqlite3* memory = m_db;
    std::vector<sqlite3_stmt*> memoryStatements = m_statements;
    const bool memoryTransaction = m_inTransaction;
    const int64_t memoryVersion = m_dataVersion;
    m_db = nullptr;
    m_statements.assign(kStatementCount, nullptr);
    if (OpenOrRecover(m_wantedPath, 0) != OpenResult::kOpened) {
        m_db = memory;
        m_statements = memoryStatements;
        m_inTransaction = memoryTransaction;
        m_dataVersion = memoryVersion;
        return false;
    }
    for (sqlite3_stmt* s : memoryStatements) sqlite3_finalize(s);
    sqlite3_close(memory);
    m_inUseElsewhere = false;
    m_inTransaction = false;
    m_dataVersion = -1;
    m_lostTransaction = true;
    ForgetLostUsers();
    DebugOut(StrFormat("Preferences: %s is free again; this copy's preferences are saved there from now on",
                       m_path.c_str()));
    BeginWrite();
    return true;
}

void TPrefsDB::LogError(const char* what) {
    DebugOut(StrFormat("Preferences: cannot %s: %s", what, m_db ? sqlite3_errmsg(m_db) : "no database"));
}

TPrefsDB::ReadTransaction::ReadTransaction(TPrefsDB& db) : m_db(db) {
    if (db.m_db && !db.m_inTransaction && db.m_readDepth == 0) m_began = db.Exec("BEGIN");
    ++db.m_readDepth;
    // Takes the read lock: every read up to the end sees this moment.
    if (m_began) db.CheckVersion();
}

TPrefsDB::ReadTransaction::~ReadTransaction() {
    --m_db.m_readDepth;
    if (m_began && m_db.m_db && !sqlite3_get_autocommit(m_db.m_db)) m_db.Exec("COMMIT");
}

// --- Rows ---

bool TPrefsDB::ReadMetaGlobal(const char* key, std::vector<uint8_t>& value) {
    sqlite3_stmt* s = Statement(kSelectMeta);
    if (!s) return false;
    StatementScope scope(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_ROW) return false;
    ColumnBlob(s, 0, value);
    return true;
}

void TPrefsDB::WriteMetaGlobal(const char* key, const void* data, int size) {
    if (!m_replaying) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        m_pending.push_back({PendingWrite::Kind::kMeta, {}, key, std::vector<uint8_t>(bytes, bytes + size)});
    }
    sqlite3_stmt* s = Statement(kUpsertMeta);
    if (!s || !BeginWrite()) return;
    StatementScope scope(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, data, size, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) {
        LogError("store lastkey");
        NoteFailure();
    }
}

bool TPrefsDB::ReadValue(const Target& target, const str& key, std::vector<uint8_t>& value) {
    // Writes not in the file yet (their transaction was lost and none could
    // start since) are read as written.
    if (m_lostTransaction) {
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
            if (it->kind == PendingWrite::Kind::kValue && it->target.scope == target.scope &&
                (target.scope == Scope::kGlobals || it->target.user == target.user) && key == it->key.c_str()) {
                value = it->data;
                return true;
            }
        }
    }
    sqlite3_stmt* s = nullptr;
    if (target.scope == Scope::kGlobals) {
        s = Statement(kSelectGlobal);
        if (!s) return false;
        sqlite3_bind_int64(s, 1, m_installId);
    } else {
        if (target.user <= 0) return false;
        s = Statement(kSelectUserValue);
        if (!s) return false;
        sqlite3_bind_int64(s, 1, target.user);
    }
    StatementScope scope(s);
    BindText(s, 2, key);
    if (sqlite3_step(s) != SQLITE_ROW) return false;
    ColumnBlob(s, 0, value);
    return true;
}

void TPrefsDB::WriteValue(const Target& target, const str& key, const void* data, int size) {
    std::vector<uint8_t> enciphered = Encipher(data, size);
    if (!m_replaying)
        m_pending.push_back({PendingWrite::Kind::kValue, target, key.c_str(), enciphered});
    StoreValue(target, key, enciphered);
}

void TPrefsDB::StoreValue(const Target& target, const str& key, const std::vector<uint8_t>& enciphered) {
    if (!BeginWrite()) return;
    sqlite3_stmt* s = nullptr;
    if (target.scope == Scope::kGlobals) {
        s = Statement(kUpsertGlobal);
        if (!s) return;
        sqlite3_bind_int64(s, 1, m_installId);
    } else {
        // A user another copy removed meanwhile gets no values; one not yet
        // in the file gets them when he is added.
        if (target.user <= 0 || PositionOf(target.user) < 0) return;
        s = Statement(kUpsertUserValue);
        if (!s) return;
        sqlite3_bind_int64(s, 1, target.user);
    }
    StatementScope scope(s);
    BindText(s, 2, key);
    BindBlob(s, 3, enciphered);
    if (sqlite3_step(s) != SQLITE_DONE) {
        LogError("store a value");
        NoteFailure();
    }
}

int64_t TPrefsDB::InsertUser() {
    sqlite3_stmt* s = Statement(kInsertUser);
    if (!s) return 0;
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, m_installId);
    if (sqlite3_step(s) != SQLITE_DONE) {
        LogError("add a user");
        NoteFailure();
        return 0;
    }
    return sqlite3_last_insert_rowid(m_db);
}

void TPrefsDB::EnsureUser(int user) {
    while (user >= 0 && int(m_userIds.size()) <= user) {
        // Without a change open, the user waits under an id below 0 until
        // the pending writes are made.
        int64_t id = BeginWrite() ? InsertUser() : 0;
        if (id == 0) id = --m_provisionalId;
        m_pending.push_back({PendingWrite::Kind::kAddUser, {Scope::kUser, id}, {}, {}});
        m_userIds.push_back(id);
    }
}

int TPrefsDB::AddUser() {
    BeginWrite();
    const int added = GetNumUsers();
    EnsureUser(added);
    return IsUser(added) ? added : -1;
}

int TPrefsDB::PositionOf(int64_t id) const {
    auto it = std::find(m_userIds.begin(), m_userIds.end(), id);
    return it == m_userIds.end() ? -1 : int(it - m_userIds.begin());
}

std::vector<uint8_t> TPrefsDB::Encipher(const void* data, int size) {
    int need = m_cipher.Encrypt(data, size, nullptr, 0, false);
    std::vector<uint8_t> out(size_t(need > 0 ? need : 0));
    if (need > 0) m_cipher.Encrypt(data, size, out.data(), need, false);
    return out;
}

std::vector<uint8_t> TPrefsDB::Decipher(const std::vector<uint8_t>& data) {
    int need = m_cipher.Decrypt(data.data(), int(data.size()), nullptr, 0, false);
    std::vector<uint8_t> out(size_t(need > 0 ? need : 0));
    if (need > 0) m_cipher.Decrypt(data.data(), int(data.size()), out.data(), need, false);
    return out;
}

str TPrefsDB::ReadText(const Target& target, const str& key, const str& def, bool* found) {
    std::vector<uint8_t> raw;
    *found = ReadValue(target, key, raw);
    if (!*found) return def;
    std::vector<uint8_t> plain = Decipher(raw);
    return str(reinterpret_cast<const char*>(plain.data()), int(plain.size()));
}

// --- The current user ---

int64_t TPrefsDB::StoredCurrentUserId(bool* legacy) {
    *legacy = false;
    if (m_lostTransaction) {
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it)
            if (it->kind == PendingWrite::Kind::kCurrentUser) return it->target.user;
    }
    bool found = false;
    const str idText = ReadText({Scope::kGlobals, 0}, kCurUserIdKey, str(), &found);
    *legacy = false;
    if (found) return std::strtoll(idText.c_str(), nullptr, 10);
    const str text = ReadText({Scope::kGlobals, 0}, m_curUserKey, str(), &found);
    if (!found) return 0;
    *legacy = true;
    const int user = text.ToInt();
    if (user < -2 || user >= GetNumUsers()) {
        // Read again after every global write: the same stored value is
        // reported once per opening.
        if (!m_badCurUserReported || m_reportedBadCurUser != user)
            DebugOut(StrFormat("Preferences: the current user %d names no user (there are %d); none is current",
                               user, GetNumUsers()));
        m_badCurUserReported = true;
        m_reportedBadCurUser = user;
    }
    return IdAt(user);
}

void TPrefsDB::StoreCurrentUser(int64_t id) {
    if (!m_replaying) m_pending.push_back({PendingWrite::Kind::kCurrentUser, {Scope::kUser, id}, {}, {}});
    const str text = StrFormat("%lld", static_cast<long long>(id));
    StoreValue({Scope::kGlobals, 0}, kCurUserIdKey, Encipher(text.c_str(), text.ByteLength()));
    m_curUser = -2;
}

void TPrefsDB::SetCurrentUserText(const str& text) {
    const int user = text.ToInt();
    if (user < -2 || user >= GetNumUsers())
        DebugOut(StrFormat("Preferences: the current user %d names no user (there are %d); none is current", user,
                           GetNumUsers()));
    StoreCurrentUser(IdAt(user));
}

// --- Accessors ---

int TPrefsDB::GetNumUsers() {
    Refresh();
    return int(m_userIds.size());
}

int TPrefsDB::GetCurrentUser() {
    Refresh();
    if (m_curUser == -2) {
        bool legacy = false;
        const int64_t id = StoredCurrentUserId(&legacy);
        int user = id == 0 ? -1 : PositionOf(id);
        if (user < 0 && id != 0 && !legacy) {
            if (!m_badCurUserReported || m_reportedBadCurUser != id)
                DebugOut(StrFormat("Preferences: the current user (id %lld) is no longer stored; none is current",
                                   static_cast<long long>(id)));
            m_badCurUserReported = true;
            m_reportedBadCurUser = id;
        }
        m_curUser = user < 0 ? -1 : user;
        m_userCache.clear();
    }
    return m_curUser;
}

// "curuser" reads as the current user's position once an id is stored.
str TPrefsDB::ReadGlobalText(const str& key, const str& def) {
    bool found = false;
    if (key == m_curUserKey) {
        ReadText({Scope::kGlobals, 0}, kCurUserIdKey, str(), &found);
        if (found) return StrFormat("%d", GetCurrentUser());
    }
    return ReadText({Scope::kGlobals, 0}, key, def, &found);
}

str TPrefsDB::GetString(const str& key, const str& def, int user) {
    if (s_readHook) s_readHook();
    bool found = false;
    Refresh();
    if (user == -1) return ReadGlobalText(key, def);
    int current = GetCurrentUser();
    if (user != -2 && user != current)
        return IsUser(user) ? ReadText({Scope::kUser, IdAt(user)}, key, def, &found) : def;
    bool cacheable = key != m_curUserKey;
    if (cacheable) {
        auto it = m_userCache.find(key.c_str());
        if (it != m_userCache.end() && it->second.IsNotEmpty()) return it->second;
    }
    if (current < 0) return ReadGlobalText(key, def);
    str value = ReadText({Scope::kUser, IdAt(current)}, key, def, &found);
    // Only stored values are cached: a default belongs to one caller.
    if (cacheable && found) m_userCache[key.c_str()] = value;
    return value;
}

int TPrefsDB::GetInt(const str& key, int def, int user) {
    return GetString(key, StrFormat("%d", def), user).ToInt();
}

// The change is opened before positions are used: they then name the users
// as the file holds them while this write lands.
void TPrefsDB::SetValue(const str& key, const void* data, int size, int user, bool commit, const str* text) {
    BeginWrite();
    Refresh();
    const int current = user == -1 ? -1 : GetCurrentUser();
    if (user == -1 || ((user == -2 || user == current) && current < 0)) {
        if (text && key == m_curUserKey) SetCurrentUserText(*text);
        else WriteValue({Scope::kGlobals, 0}, key, data, size);
        m_curUser = -2;
    } else if (user == -2 || user == current) {
        WriteValue({Scope::kUser, IdAt(current)}, key, data, size);
        // Bytes written over a cached text replace it.
        if (text) m_userCache[key.c_str()] = *text;
        else m_userCache.erase(key.c_str());
    } else if (user >= 0) {
        EnsureUser(user);
        WriteValue({Scope::kUser, IdAt(user)}, key, data, size);
    } else {
        DebugOut(StrFormat("Preferences: no user %d to store %s for", user, key.c_str()));
    }
    if (commit) Commit();
}

void TPrefsDB::SetString(const str& key, const str& value, int user, bool commit) {
    SetValue(key, value.c_str(), value.ByteLength(), user, commit, &value);
}

void TPrefsDB::SetInt(const str& key, int value, int user, bool commit) {
    SetString(key, StrFormat("%d", value), user, commit);
}

int TPrefsDB::GetBytes(const str& key, void* buffer, int capacity, int user) {
    if (s_readHook) s_readHook();
    Refresh();
    Target target{Scope::kGlobals, 0};
    if (user != -1) {
        int current = GetCurrentUser();
        if (user == -2 || user == current) {
            if (current >= 0) target = {Scope::kUser, IdAt(current)};
        } else {
            if (!IsUser(user)) return -1;
            target = {Scope::kUser, IdAt(user)};
        }
    }
    std::vector<uint8_t> raw;
    if (!ReadValue(target, key, raw)) return -1;
    std::vector<uint8_t> plain = Decipher(raw);
    int size = int(plain.size());
    if (!buffer || capacity < size) return size;
    if (size > 0) std::memcpy(buffer, plain.data(), plain.size());
    return 0;
}

void TPrefsDB::SetBytes(const str& key, const void* data, int size, int user, bool commit) {
    if (size < 0 || (!data && size > 0)) size = 0;
    SetValue(key, data, size, user, commit, nullptr);
}

void TPrefsDB::DeleteUser(int user) {
    if (!IsUser(user)) return;
    BeginWrite();
    Refresh();
    if (IsUser(user)) {
        const int64_t id = IdAt(user);
        m_pending.push_back({PendingWrite::Kind::kDeleteUser, {Scope::kUser, id}, {}, {}});
        RemoveUser(id);
    }
    m_curUser = -2;
    m_userCache.clear();
    Commit();
}

// Removes the user with his values. The current user stays the same player
// (at his new position); when he is the one removed, nobody is current.
bool TPrefsDB::RemoveUser(int64_t id) {
    if (!BeginWrite()) return false;
    const int position = PositionOf(id);
    if (position < 0) return false;
    bool legacy = false;
    const int64_t current = StoredCurrentUserId(&legacy);
    for (int which : {kDeleteUserValues, kDeleteUser}) {
        sqlite3_stmt* s = Statement(which);
        if (!s) return false;
        StatementScope scope(s);
        sqlite3_bind_int64(s, 1, id);
        if (sqlite3_step(s) != SQLITE_DONE) {
            LogError("remove a user");
            NoteFailure();
            return false;
        }
    }
    m_userIds.erase(m_userIds.begin() + position);
    // Stored without a pending write of its own: a replay of this removal
    // works it out again.
    if (current == id || legacy) {
        const bool replaying = m_replaying;
        m_replaying = true;
        StoreCurrentUser(current == id ? 0 : current);
        m_replaying = replaying;
    }
    m_curUser = -2;
    m_userCache.clear();
    return true;
}

}  // namespace TR50
