// The preferences store over SQLite: opening (with the damaged-file rule),
// the installation key, the per-user rules of the accessors and their
// current-user cache, and the transactions.
#include "core/data/prefsdb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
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
std::function<void()> s_busyHook;

// The metaglobal holding the marks of the last commits, one line each.
const char* const kCommitMarksKey = "commits";
constexpr size_t kKeptCommitMarks = 32;

// The busy handler: waits up to *waitMs in all, in growing steps, while
// another connection holds the file.
int WaitWhileBusy(void* waitMs, int count) {
    if (s_busyHook) s_busyHook();
    static const int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kStepCount = int(sizeof(kSteps) / sizeof(kSteps[0]));
    const int limit = *static_cast<const int*>(waitMs);
    int waited = 0;
    for (int i = 0; i < count && waited < limit; ++i) waited += kSteps[std::min(i, kStepCount - 1)];
    if (waited >= limit) return 0;
    sqlite3_sleep(std::min(kSteps[std::min(count, kStepCount - 1)], limit - waited));
    return 1;
}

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

void TPrefsDB::SetBusyHook(std::function<void()> hook) { s_busyHook = std::move(hook); }

TPrefsDB::Identity TPrefsDB::IdentityOf(const str& path) {
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return {uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

void TPrefsDB::SetTrouble(SaveTrouble trouble) {
    if (m_status.trouble == trouble) return;
    m_status.trouble = trouble;
    ++m_status.sequence;
}

void TPrefsDB::SetMovedAside(const str& path) {
    m_status.movedAside = path;
    ++m_status.sequence;
}


TPrefsDB::TPrefsDB(bool commitEnabled)
    : m_cipher(TSettings::Get("encryptionkey")), m_keyText(TSettings::Get("encryptionkey")),
      m_commitEnabled(commitEnabled) {
    if (m_keyText.IsEmpty()) DebugOut("ERROR: No encryption key set before TPrefsDB construction!");
    m_statements.assign(kStatementCount, nullptr);
    std::random_device device;
    m_commitToken = StrFormat("%08x%08x", unsigned(device()), unsigned(device())).c_str();

    str location = ResolvePath("user:prefsdb.dat", false);
    const char* loc = location.c_str();
    if (location.IsEmpty() || loc[0] == '@' || loc[0] == '&') {
        DebugOut("Preferences: no user data folder for prefsdb.dat; preferences are kept in memory only");
        if (commitEnabled) SetTrouble(SaveTrouble::kCannotOpen);
    } else {
        m_wantedPath = location;
        m_status.file = location;
        const OpenResult result = OpenOrRecover(location, s_lockWaitMs);
        if (result != OpenResult::kOpened) Detach(result);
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
}

void TPrefsDB::Detach(OpenResult result) {
    const char* loc = m_wantedPath.c_str();
    SaveTrouble trouble = SaveTrouble::kCannotOpen;
    if (result == OpenResult::kBusy) {
        trouble = SaveTrouble::kBusy;
    } else if (result == OpenResult::kReadOnly) {
        trouble = SaveTrouble::kReadOnly;
    } else {
        std::error_code error;
        if (std::filesystem::exists(loc, error) && !std::filesystem::is_regular_file(loc, error))
            trouble = SaveTrouble::kNotAFile;
    }
    const bool read = result == OpenResult::kReadOnly && TakeIntoMemory();
    if (!read) CloseDatabase();
    m_path = str();
    m_detached = true;
    m_inUseElsewhere = trouble == SaveTrouble::kBusy;
    SetTrouble(trouble);
    const char* why = trouble == SaveTrouble::kBusy       ? "is in use by another copy of the game"
                      : trouble == SaveTrouble::kReadOnly ? "can only be read"
                      : trouble == SaveTrouble::kNotAFile ? "is not a file"
                                                          : "cannot be opened";
    DebugOut(StrFormat("Preferences: %s %s; this copy keeps its preferences in memory only%s and tries the "
                       "file again at each save and while it runs",
                       loc, why, read ? " (as read from the file)" : ""));
}

bool TPrefsDB::TakeIntoMemory() {
    sqlite3* memory = nullptr;
    bool ok = sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(memory, "main", m_db, "main");
        ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (backup) ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
    }
    CloseDatabase();
    if (!ok) {
        if (memory) sqlite3_close(memory);
        return false;
    }
    m_db = memory;
    if (CreateSchema() != OpenResult::kOpened) {
        CloseDatabase();
        return false;
    }
    return true;
}

TPrefsDB::~TPrefsDB() {
    if (m_db) {
        if (m_commitEnabled && !Commit() && m_detached && !m_pending.empty())
            DebugOut(StrFormat("Preferences: %s still cannot be written; this copy's changes are lost",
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
    m_fileIdentity = {};
}

TPrefsDB::OpenResult TPrefsDB::OpenOrRecover(const str& path, int waitMs) {
    OpenResult result = OpenFile(path, waitMs);
    if (result != OpenResult::kDamaged) return result;
    if (MoveDamagedFileAside(path)) return OpenFile(path, waitMs);
    // Another copy holds the file, or the path names another file now: it
    // may have replaced a damaged one with a sound one already; if not, the
    // file is that copy's, not ours to move.
    result = OpenFile(path, waitMs);
    return result == OpenResult::kDamaged ? OpenResult::kBusy : result;
}

TPrefsDB::OpenResult TPrefsDB::OpenFile(const str& path, int waitMs) {
    std::error_code error;
    std::filesystem::path file(path.c_str());
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    m_judged = {};
    // The file the connection looks at is the one the path names before
    // and after (when it named none before, the one the connection made).
    const Identity before = IdentityOf(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        if (db) sqlite3_close(db);
        return OpenResult::kCannotOpen;
    }
    m_db = db;
    m_busyWaitMs = waitMs;
    sqlite3_busy_handler(m_db, &WaitWhileBusy, &m_busyWaitMs);
    OpenResult result = CheckOpenedFile();
    const bool readOnly = sqlite3_db_readonly(m_db, "main") == 1;
    if (result == OpenResult::kOpened && !readOnly) result = CreateSchema();
    m_busyWaitMs = s_lockWaitMs;
    const Identity after = IdentityOf(path);
    const bool same = after.IsFile() && (before == after || !before.IsFile());
    if (result == OpenResult::kDamaged && same) m_judged = after;
    if (result == OpenResult::kOpened && readOnly) return OpenResult::kReadOnly;
    if (result == OpenResult::kOpened && !same) result = OpenResult::kBusy;  // replaced meanwhile
    if (result != OpenResult::kOpened) {
        CloseDatabase();
        return result;
    }
    m_path = path;
    m_fileIdentity = after;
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
    // Another copy may have moved the judged file aside and made a new
    // store at the path since: that one was never judged.
    if (!m_judged.IsFile() || !lock.Holds(m_judged.device, m_judged.inode)) {
        DebugOut(StrFormat("Preferences: %s was replaced since it was found damaged; the new file is left where it is",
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
    if (error) {
        DebugOut(StrFormat("Preferences: %s is damaged or not a preferences file and cannot be moved aside (%s); "
                           "it is left where it is",
                           from.c_str(), error.message().c_str()));
        return false;
    }
    DebugOut(StrFormat("Preferences: %s is damaged or not a preferences file; kept as %s, starting empty",
                       from.c_str(), to.c_str()));
    SetMovedAside(str(to.c_str()));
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
    // This copy plays whom the file greets.
    const int64_t greeted = StoredCurrentUserId(&legacy);
    m_ownUserId = greeted != 0 && PositionOf(greeted) >= 0 ? greeted : 0;
    if (greeted != 0 && m_ownUserId == 0 && !legacy)
        DebugOut(StrFormat("Preferences: the current user (id %lld) is no longer stored; none is current",
                           static_cast<long long>(greeted)));
    // What opening wrote is committed at once, so the file never waits in a
    // half-written state for the first commit of the game.
    if (wrote && m_commitEnabled) Commit();
}

void TPrefsDB::LoadUsers() {
    // Users whose rows were lost with a transaction keep their positions
    // until the pending writes add them again: a position AddUser gave
    // names him until the commit, whatever users other copies add before.
    // (A replay that failed again gave them ids the file does not hold.)
    std::map<int64_t, int64_t> replayed;
    for (const auto& [from, to] : m_replayIds) replayed[to] = from;
    std::map<int64_t, size_t> lostAt;
    for (size_t i = 0; i < m_userIds.size(); ++i) {
        if (m_userIds[i] < 0) lostAt[m_userIds[i]] = i;
        else if (const auto it = replayed.find(m_userIds[i]); it != replayed.end()) lostAt[it->second] = i;
    }
    m_userIds.clear();
    sqlite3_stmt* s = Statement(kSelectUserIds);
    if (!s) return;
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, m_installId);
    while (sqlite3_step(s) == SQLITE_ROW) m_userIds.push_back(sqlite3_column_int64(s, 0));
    std::vector<int64_t> lost;
    for (const PendingWrite& w : m_pending) {
        if (w.target.user >= 0) continue;
        if (w.kind == PendingWrite::Kind::kAddUser) lost.push_back(w.target.user);
        if (w.kind == PendingWrite::Kind::kDeleteUser)
            lost.erase(std::remove(lost.begin(), lost.end(), w.target.user), lost.end());
    }
    std::vector<std::pair<size_t, int64_t>> placed;
    for (const int64_t id : lost) {
        const auto at = lostAt.find(id);
        placed.push_back({at == lostAt.end() ? SIZE_MAX : at->second, id});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, id] : placed)
        m_userIds.insert(m_userIds.begin() + std::ptrdiff_t(std::min(at, m_userIds.size())), id);
}

// The ids of users added by writes that never reached the file may be
// given to another copy's users: they become ids below 0 until added again.
void TPrefsDB::ForgetLostUsers() {
    std::map<int64_t, int64_t> ids;
    for (const PendingWrite& w : m_pending)
        if (w.kind == PendingWrite::Kind::kAddUser && w.target.user > 0) ids[w.target.user] = --m_provisionalId;
    if (ids.empty()) return;
    FollowIds(ids);
    for (PendingWrite& w : m_pending)
        if (w.kind != PendingWrite::Kind::kMeta && w.target.scope == Scope::kUser)
            w.target.user = Mapped(ids, w.target.user);
}

// Ids handed out before keep naming the same users through m_aliases.
void TPrefsDB::FollowIds(const std::map<int64_t, int64_t>& ids) {
    m_ownUserId = Mapped(ids, m_ownUserId);
    for (int64_t& id : m_userIds) id = Mapped(ids, id);
    for (auto& [from, to] : m_aliases) to = Mapped(ids, to);
    for (const auto& [from, to] : ids)
        if (from != 0) m_aliases.emplace(from, to);
}

int64_t TPrefsDB::Resolve(int64_t id) const { return Mapped(m_aliases, id); }

void TPrefsDB::Reload() {
    LoadUsers();
    m_userCache.clear();
    if (m_ownUserId != 0 && PositionOf(m_ownUserId) < 0 && m_reportedBadCurUser != m_ownUserId) {
        DebugOut(StrFormat("Preferences: this copy's player (id %lld) was removed by another copy; her saves "
                           "are refused",
                           static_cast<long long>(m_ownUserId)));
        m_reportedBadCurUser = m_ownUserId;
    }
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
    if (m_db && !m_inTransaction) {
        CheckFileStillNamed();
        CheckVersion();
    }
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
    CheckFileStillNamed();
    if (m_inTransaction) return true;
    if (!Exec("BEGIN IMMEDIATE")) {
        LogError("start a change");
        NoteTrouble(sqlite3_extended_errcode(m_db));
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
void TPrefsDB::NoteTrouble(int rc) {
    const int primary = rc & 0xFF;
    SetTrouble(primary == SQLITE_FULL       ? SaveTrouble::kDiskFull
               : primary == SQLITE_READONLY ? SaveTrouble::kReadOnly
               : primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? SaveTrouble::kBusy
                                                                    : SaveTrouble::kCannotOpen);
}

void TPrefsDB::NoteFailure() {
    if (!m_inTransaction || !m_db) return;
    NoteTrouble(sqlite3_extended_errcode(m_db));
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
    std::map<int64_t, int64_t>& ids = m_replayIds;
    ids.clear();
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
            // The name this copy gave him is another user's now (added by a
            // copy that saw the file while this one could not): he is her.
            if (const int64_t same = SameNamedUser(w.target.user, ids)) {
                ids[w.target.user] = same;
                const int at = PositionOf(w.target.user);
                if (at >= 0) m_userIds.erase(m_userIds.begin() + at);
            } else if (const int64_t id = InsertUser()) {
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
    if (!m_inTransaction) {
        ids.clear();
        return;
    }
    // Made: the pending writes name the users' new ids from here on.
    for (PendingWrite& w : m_pending) w.target.user = Mapped(ids, w.target.user);
    const std::map<int64_t, int64_t> made = std::move(ids);
    ids.clear();
    FollowIds(made);
    m_userCache.clear();
}

int64_t TPrefsDB::SameNamedUser(int64_t added, const std::map<int64_t, int64_t>& ids) {
    const PendingWrite* named = nullptr;
    for (const PendingWrite& w : m_pending)
        if (w.kind == PendingWrite::Kind::kValue && w.target.scope == Scope::kUser && w.target.user == added &&
            w.key == "name")
            named = &w;
    if (!named) return 0;
    const std::vector<uint8_t> plain = Decipher(named->data);
    if (plain.empty()) return 0;
    std::set<int64_t> made;
    for (const auto& [from, to] : ids) made.insert(to);
    for (const int64_t id : m_userIds) {
        if (id <= 0 || made.count(id)) continue;
        std::vector<uint8_t> raw;
        if (ReadValue({Scope::kUser, id}, "name", raw) && Decipher(raw) == plain) return id;
    }
    return 0;
}

bool TPrefsDB::Commit() {
    if (!m_commitEnabled) return true;
    // A write for this copy's player refused since the last commit (another
    // copy removed him) makes this commit a failure, whatever else it saves.
    const bool refused = std::exchange(m_ownWriteRefused, false);
    const bool kept = CommitPending();
    if (kept) m_addedPosition = -1;
    if (kept && refused) SetTrouble(SaveTrouble::kPlayerGone);
    else if (kept) SetTrouble(SaveTrouble::kNone);
    return kept && !refused;
}

bool TPrefsDB::CommitPending() {
    if (m_detached) {
        // In memory: held for the file, which is tried again here.
        if (TryFileAgain(s_lockWaitMs)) return CommitPending();
        if (m_inTransaction && Exec("COMMIT")) m_inTransaction = false;
        return false;
    }
    if (m_path.IsEmpty()) {
        // No user folder: the values are kept for this run only.
        if (m_inTransaction && Exec("COMMIT")) m_inTransaction = false;
        m_pending.clear();
        return false;
    }
    // Writes a rollback undid are made again first.
    if (!m_inTransaction && m_lostTransaction) BeginWrite();
    if (!m_inTransaction) return m_pending.empty();
    ++m_commitCount;
    WriteCommitMark();
    if (Exec("COMMIT")) {
        m_inTransaction = false;
        m_pending.clear();
        return true;
    }
    const int rc = sqlite3_extended_errcode(m_db);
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
        SetTrouble(SaveTrouble::kBusy);
        return false;
    }
    m_inTransaction = false;
    // An I/O error leaves the result unknown: the commit may have reached
    // the file. Its mark says; made again, its users would be added twice.
    if ((rc & 0xFF) == SQLITE_IOERR && CommitLanded()) {
        DebugOut("Preferences: the commit reached the file all the same");
        m_pending.clear();
        m_lostTransaction = false;
        Reload();
        return true;
    }
    // Rolled back (a full disk): written again into a new transaction.
    NoteTrouble(rc);
    m_lostTransaction = true;
    ForgetLostUsers();
    Reload();
    BeginWrite();
    return false;
}

// The mark names this copy and counts its commits; the last few commits'
// marks are kept, so an unknown result is looked up right after it.
void TPrefsDB::WriteCommitMark() {
    std::vector<uint8_t> old;
    ReadMetaGlobal(kCommitMarksKey, old);
    std::vector<std::string> lines;
    std::string text(old.begin(), old.end());
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    lines.push_back(m_commitToken + ":" + std::to_string(m_commitCount));
    if (lines.size() > kKeptCommitMarks) lines.erase(lines.begin(), lines.end() - kKeptCommitMarks);
    std::string marks;
    for (const std::string& line : lines) marks += line + "\n";
    sqlite3_stmt* s = Statement(kUpsertMeta);
    if (!s) return;
    StatementScope scope(s);
    sqlite3_bind_text(s, 1, kCommitMarksKey, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, marks.data(), int(marks.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) LogError("mark the commit");
}

bool TPrefsDB::CommitLanded() {
    if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    std::vector<uint8_t> marks;
    if (!ReadMetaGlobal(kCommitMarksKey, marks)) return false;
    const std::string text = "\n" + std::string(marks.begin(), marks.end());
    return text.find("\n" + m_commitToken + ":" + std::to_string(m_commitCount) + "\n") != std::string::npos;
}

// The file is tried again; when it opens read-write, the memory store is
// dropped and every write of this run is made in the file.
bool TPrefsDB::TryFileAgain(int waitMs) {
    if (m_readDepth > 0 || m_wantedPath.IsEmpty()) return false;
    sqlite3* memory = m_db;
    std::vector<sqlite3_stmt*> memoryStatements = m_statements;
    const bool memoryTransaction = m_inTransaction;
    const int64_t memoryVersion = m_dataVersion;
    m_db = nullptr;
    m_statements.assign(kStatementCount, nullptr);
    const OpenResult result = OpenOrRecover(m_wantedPath, waitMs);
    if (result != OpenResult::kOpened) {
        CloseDatabase();
        m_db = memory;
        m_statements = memoryStatements;
        m_inTransaction = memoryTransaction;
        m_dataVersion = memoryVersion;
        m_path = str();
        const bool busy = result == OpenResult::kBusy;
        SetTrouble(busy ? SaveTrouble::kBusy
                   : result == OpenResult::kReadOnly ? SaveTrouble::kReadOnly
                   : IdentityOf(m_wantedPath).IsFile() || !std::filesystem::exists(m_wantedPath.c_str())
                       ? SaveTrouble::kCannotOpen
                       : SaveTrouble::kNotAFile);
        m_inUseElsewhere = busy;
        return false;
    }
    for (sqlite3_stmt* s : memoryStatements) sqlite3_finalize(s);
    sqlite3_close(memory);
    m_detached = false;
    m_inUseElsewhere = false;
    m_inTransaction = false;
    m_dataVersion = -1;
    m_lostTransaction = true;
    ForgetLostUsers();
    DebugOut(StrFormat("Preferences: %s can be written again; this copy's preferences are saved there from now on",
                       m_path.c_str()));
    BeginWrite();
    return true;
}

bool TPrefsDB::RetryFile() {
    if (!m_detached) return true;
    if (!m_commitEnabled || !TryFileAgain(kRetryWaitMs)) return false;
    Commit();
    return true;
}

void TPrefsDB::RetryFileIfDue(int32_t nowMs) {
    if (!m_detached) return;
    if (m_retriedOnce && nowMs - m_lastRetryMs < kRetryIntervalMs) return;
    m_retriedOnce = true;
    m_lastRetryMs = nowMs;
    RetryFile();
}

// Another copy may have moved the file aside (judged damaged) or put
// another in its place: a connection to the old file would read another
// store's journal as its own. The path is opened again, and the writes
// still pending are made in the file found there, naming only the users
// this copy added (the others' ids mean other players there).
void TPrefsDB::CheckFileStillNamed() {
    if (m_path.IsEmpty() || !m_db || m_inTransaction || m_readDepth > 0) return;
    if (IdentityOf(m_path) == m_fileIdentity) return;
    DebugOut(StrFormat("Preferences: %s is another file now; it is opened again", m_path.c_str()));
    std::map<int64_t, int64_t> foreign;
    std::set<int64_t> added;
    for (const PendingWrite& w : m_pending)
        if (w.kind == PendingWrite::Kind::kAddUser) added.insert(w.target.user);
    for (PendingWrite& w : m_pending) {
        if (w.kind == PendingWrite::Kind::kMeta || w.target.scope != Scope::kUser || w.target.user <= 0 ||
            added.count(w.target.user))
            continue;
        if (!foreign.count(w.target.user)) foreign[w.target.user] = --m_provisionalId;
        w.target.user = foreign[w.target.user];
    }
    if (m_ownUserId > 0 && !added.count(m_ownUserId) && !foreign.count(m_ownUserId))
        foreign[m_ownUserId] = --m_provisionalId;
    FollowIds(foreign);
    const str path = m_path;
    CloseDatabase();
    m_path = str();
    const OpenResult result = OpenOrRecover(path, s_lockWaitMs);
    if (result != OpenResult::kOpened) {
        Detach(result);
        if (!m_db && sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                         SQLITE_OK)
            CreateSchema();
    }
    m_lostTransaction = !m_pending.empty();
    ForgetLostUsers();
    FindOrAddInstallation();
    if (m_inTransaction && m_commitEnabled) CommitPending();
    Reload();
}

void TPrefsDB::LogError(const char* what) {
    DebugOut(StrFormat("Preferences: cannot %s: %s", what, m_db ? sqlite3_errmsg(m_db) : "no database"));
}

TPrefsDB::ReadTransaction::ReadTransaction(TPrefsDB& db) : m_db(db) {
    if (db.m_db && !db.m_inTransaction && db.m_readDepth == 0) {
        db.CheckFileStillNamed();
        m_began = db.m_db && !db.m_inTransaction && db.Exec("BEGIN");
    }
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
        // Not in the file: the next write that can start makes it.
        if (id < 0 && !m_replaying) m_lostTransaction = true;
        m_userIds.push_back(id);
    }
}

int TPrefsDB::AddUser() {
    BeginWrite();
    const int added = GetNumUsers();
    EnsureUser(added);
    if (!IsUser(added)) return -1;
    m_addedPosition = added;
    m_addedId = IdAt(added);
    return added;
}

// The position AddUser gave names the user it added until the commit, even
// when his add was lost and other copies removed users before him since.
int TPrefsDB::Added(int user) {
    if (user < 0 || user != m_addedPosition) return user;
    const int now = PositionOf(Resolve(m_addedId));
    return now >= 0 ? now : user;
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
}

void TPrefsDB::SetCurrentUserText(const str& text) {
    const int user = Added(text.ToInt());
    if (user < -2 || user >= GetNumUsers())
        DebugOut(StrFormat("Preferences: the current user %d names no user (there are %d); none is current", user,
                           GetNumUsers()));
    m_ownUserId = IdAt(user);
    m_userCache.clear();
    StoreCurrentUser(m_ownUserId);
}

// --- Accessors ---

int TPrefsDB::GetNumUsers() {
    Refresh();
    return int(m_userIds.size());
}

int TPrefsDB::GetCurrentUser() {
    Refresh();
    return m_ownUserId == 0 ? -1 : PositionOf(m_ownUserId);
}

bool TPrefsDB::IsCurrentUserGone() { return m_ownUserId != 0 && GetCurrentUser() < 0; }

int64_t TPrefsDB::GetUserId(int user) {
    Refresh();
    // The caller means this user by the id from now on.
    const int64_t id = IdAt(user);
    m_aliases.erase(id);
    return id;
}

int TPrefsDB::GetUserPosition(int64_t id) {
    Refresh();
    id = Resolve(id);
    return id == 0 ? -1 : PositionOf(id);
}

bool TPrefsDB::SetCurrentUserId(int64_t id, bool commit) {
    BeginWrite();
    Refresh();
    id = Resolve(id);
    if (id != 0 && PositionOf(id) < 0) {
        DebugOut(StrFormat("Preferences: no user has the id %lld; the current user stays", static_cast<long long>(id)));
        return false;
    }
    m_ownUserId = id;
    m_userCache.clear();
    StoreCurrentUser(id);
    if (commit) Commit();
    return true;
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
    // A player another copy removed has no values left: never the globals'.
    if (current < 0) return m_ownUserId != 0 ? def : ReadGlobalText(key, def);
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
    user = Added(user);
    const int current = user == -1 ? -1 : GetCurrentUser();
    const bool own = user == -2 || (user >= 0 && user == current);
    if (own && current < 0 && m_ownUserId != 0 && !(text && key == m_curUserKey)) {
        // This copy's player was removed by another copy: nothing goes to
        // anyone else's values or the globals, and the commit says so.
        DebugOut(StrFormat("Preferences: %s is not stored: this copy's player was removed by another copy",
                           key.c_str()));
        m_ownWriteRefused = true;
    } else if (user == -1 || (own && current < 0)) {
        if (text && key == m_curUserKey) SetCurrentUserText(*text);
        else WriteValue({Scope::kGlobals, 0}, key, data, size);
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
            else if (m_ownUserId != 0) return -1;  // removed by another copy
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
    if (IsUser(user)) DeleteUserId(IdAt(user));
    else Commit();
}

bool TPrefsDB::DeleteUserId(int64_t id) {
    BeginWrite();
    Refresh();
    id = Resolve(id);
    if (id == 0 || PositionOf(id) < 0) {
        DebugOut(StrFormat("Preferences: no user has the id %lld; nobody is removed", static_cast<long long>(id)));
        Commit();
        return false;
    }
    m_pending.push_back({PendingWrite::Kind::kDeleteUser, {Scope::kUser, id}, {}, {}});
    RemoveUser(id);
    if (m_ownUserId == id) m_ownUserId = 0;
    m_userCache.clear();
    Commit();
    return true;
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
    m_userCache.clear();
    return true;
}

}  // namespace TR50
