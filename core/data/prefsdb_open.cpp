// The preferences store's opening and recovery: the file opened (a damaged
// one moved aside), its store id, the installation, detaching to what was
// read when the file cannot be written, and getting back to the file (see
// prefsdb.h). The accessors are in prefsdb_accessors.cpp.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/data/prefsdb_sql.h"
#include "core/file/file.h"
#include "core/file/path.h"
#include "platform/filerangelock.h"

namespace TR50 {

using namespace PrefsSql;

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS metaglobals(key TEXT PRIMARY KEY NOT NULL, value BLOB);"
    "CREATE TABLE IF NOT EXISTS install(id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL);"
    "CREATE TABLE IF NOT EXISTS globals(install INTEGER NOT NULL, key TEXT NOT NULL, value BLOB,"
    " PRIMARY KEY(install, key));"
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT, install INTEGER NOT NULL, added INTEGER);"
    "CREATE TABLE IF NOT EXISTS uservalues(user INTEGER NOT NULL, key TEXT NOT NULL, value BLOB,"
    " PRIMARY KEY(user, key));";

str LowerAscii(const str& text) {
    str lower = text;
    lower.MakeLower();
    return lower;
}

}  // namespace

void TPrefsDB::SetLockWaitMs(int ms) { s_lockWaitMs = ms < 0 ? 0 : ms; }

TPrefsDB::WaitLimit::WaitLimit(int limitMs) : m_previousMs(s_lockWaitMs)
{
    s_lockWaitMs = std::clamp(limitMs, 0, m_previousMs);
}

TPrefsDB::WaitLimit::~WaitLimit() { s_lockWaitMs = m_previousMs; }

void TPrefsDB::SetReadHook(std::function<void()> hook) { s_readHook = std::move(hook); }

void TPrefsDB::SetBusyHook(std::function<void()> hook) { s_busyHook = std::move(hook); }

int TPrefsDB::WaitWhileBusy(void* arg, int count) {
    Wait& wait = *static_cast<Wait*>(arg);
    if (wait.spent) return 0;
    static const int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kStepCount = int(sizeof(kSteps) / sizeof(kSteps[0]));
    int waited = 0;
    for (int i = 0; i < count && waited < wait.limitMs; ++i) waited += kSteps[std::min(i, kStepCount - 1)];
    if (waited >= wait.limitMs) {
        wait.spent = true;
        return 0;
    }
    if (s_busyHook) s_busyHook();
    sqlite3_sleep(std::min(kSteps[std::min(count, kStepCount - 1)], wait.limitMs - waited));
    return 1;
}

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
    m_wait.limitMs = s_lockWaitMs;
    const str location = ResolvePath("user:prefsdb.dat", false);
    const char* loc = location.c_str();
    if (location.IsEmpty() || loc[0] == '@' || loc[0] == '&') {
        DebugOut("Preferences: no user data folder for prefsdb.dat; nothing can be saved until there is one");
        OpenMemory();
        // Refuses every write (nothing is kept in memory as if saved) and
        // looks for the folder again while it runs.
        if (commitEnabled) {
            m_detached = true;
            SetTrouble(SaveTrouble::kCannotOpen);
        }
    } else {
        m_wantedPath = location;
        m_status.file = location;
        const OpenResult result = OpenOrRecover(location, s_lockWaitMs);
        if (result != OpenResult::kOpened) {
            Detach(result);
        } else if (!commitEnabled) {
            // Nothing is ever written to the file: the store reads a copy
            // of it in memory and writes there (the file stays named).
            if (!TakeIntoMemory()) OpenMemory();
            m_fileIdentity = IdentityOf(location);
        }
    }
    m_wait.spent = false;
    m_installKey = WorkOutInstallKey();
    OpenInstallation();
}

TPrefsDB::~TPrefsDB() {
    // Every change ended with the code that began it; what is still held
    // is written once more (waiting for another copy at most once).
    if (!m_owner && !m_detached && m_commitEnabled && HasHeldToWrite()) {
        PrefsCall call(*this);
        Change change(*this);
        if (!change.Commit())
            DebugOut("Preferences: values set in this run could not be saved as the game closes");
    }
    if (m_db && !sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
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

TPrefsDB::SaveTrouble TPrefsDB::TroubleOf(OpenResult result) const {
    if (result == OpenResult::kBusy) return SaveTrouble::kBusy;
    if (result == OpenResult::kReadOnly) return SaveTrouble::kReadOnly;
    std::error_code error;
    const char* loc = m_wantedPath.c_str();
    if (std::filesystem::exists(loc, error) && !std::filesystem::is_regular_file(loc, error))
        return SaveTrouble::kNotAFile;
    return SaveTrouble::kCannotOpen;
}

// The store reads what it can (a read-only file's contents) from memory and
// refuses every write until RetryFile gets the file back.
void TPrefsDB::Detach(OpenResult result) {
    const SaveTrouble trouble = TroubleOf(result);
    const Identity file = IdentityOf(m_wantedPath);
    const bool read = result == OpenResult::kReadOnly && TakeIntoMemory();
    m_readIdentity = read ? file : Identity{};
    if (!read) {
        CloseDatabase();
        OpenMemory();
    }
    m_path = str();
    m_detached = true;
    // A file that is there but could not be read holds values this copy
    // does not know: they read as unreadable, never as absent.
    m_readNothing = !read && IdentityOf(m_wantedPath).IsFile();
    SetTrouble(trouble);
    const char* why = trouble == SaveTrouble::kBusy       ? "is in use by another copy of the game"
                      : trouble == SaveTrouble::kReadOnly ? "can only be read"
                      : trouble == SaveTrouble::kNotAFile ? "is not a file"
                                                          : "cannot be opened";
    DebugOut(StrFormat("Preferences: %s %s; this copy reads %s, refuses every save and tries the file again "
                       "while it runs",
                       m_wantedPath.c_str(), why, read ? "what the file holds" : "no players"));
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
    bool idReadFailed = false;
    m_storeId = ReadStoreId(&idReadFailed);
    return !idReadFailed;
}

void TPrefsDB::OpenMemory() {
    m_storeId = 0;
    if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        CreateSchema() != OpenResult::kOpened)
        LogError("open in memory");
}

TPrefsDB::OpenResult TPrefsDB::OpenOrRecover(const str& path, int waitMs) {
    OpenResult result = OpenFile(path, waitMs, true);
    if (result != OpenResult::kDamaged) return result;
    if (MoveDamagedFileAside(path)) return OpenFile(path, waitMs, true);
    // Another copy holds the file, or the path names another file now: it
    // may have replaced a damaged one with a sound one already; if not, the
    // file is that copy's, not ours to move.
    result = OpenFile(path, waitMs, true);
    return result == OpenResult::kDamaged ? OpenResult::kBusy : result;
}

TPrefsDB::OpenResult TPrefsDB::OpenFile(const str& path, int waitMs, bool fullCheck) {
    OpenResult result = OpenFileOnce(path, waitMs, fullCheck);
    // SQLite must roll a hot journal back before anything is read; one it
    // cannot write stops every connection (SQLITE_CANTOPEN).
    if (result == OpenResult::kCannotOpen && FreeReadOnlyJournal(path)) result = OpenFileOnce(path, waitMs, fullCheck);
    if (result == OpenResult::kOpened || result == OpenResult::kReadOnly) m_status.blockedBy = str();
    return result;
}

TPrefsDB::OpenResult TPrefsDB::OpenFileOnce(const str& path, int waitMs, bool fullCheck) {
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
    const Wait kept = m_wait;
    m_wait = {waitMs, false, 0};
    sqlite3_busy_handler(m_db, &WaitWhileBusy, &m_wait);
    OpenResult result = CheckOpenedFile(fullCheck);
    const bool readOnly = sqlite3_db_readonly(m_db, "main") == 1;
    if (result == OpenResult::kOpened && !readOnly) result = CreateSchema();
    bool idReadFailed = false;
    if (result == OpenResult::kOpened && !readOnly) m_storeId = ReadStoreId(&idReadFailed);
    // A store whose id cannot be read now is not taken for any store.
    if (result == OpenResult::kOpened && !readOnly && idReadFailed) result = OpenResult::kBusy;
    m_wait = kept;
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
    const int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return OpenResult::kBusy;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR ||
        primary == SQLITE_SCHEMA)
        return OpenResult::kDamaged;
    return OpenResult::kCannotOpen;
}

// The store's application id (-1 when it cannot be read); rc gets the
// step's result (SQLITE_ROW on success).
int TPrefsDB::ReadApplicationId(int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(m_db, "PRAGMA application_id", -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        rc = sqlite3_errcode(m_db);
        return -1;
    }
    rc = sqlite3_step(s);
    const int id = rc == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return id;
}

// Whether the open file is a sound store of ours, or a new empty one; the
// whole file is checked only at start (fullCheck). All of it is read in one
// read transaction: a schema another copy commits meanwhile is seen whole
// or not at all.
TPrefsDB::OpenResult TPrefsDB::CheckOpenedFile(bool fullCheck) {
    if (!Exec("BEGIN")) return Classify(sqlite3_errcode(m_db));
    OpenResult result = OpenResult::kOpened;
    int rc = SQLITE_OK;
    const int id = ReadApplicationId(rc);
    const char* sql = id == 0 ? "SELECT count(*) = 0 FROM sqlite_master"  // unmarked: only a new, empty file is ours
                      : fullCheck ? "SELECT quick_check = 'ok' FROM pragma_quick_check"
                                  : "SELECT 1";
    sqlite3_stmt* s = nullptr;
    if (rc != SQLITE_ROW) {
        result = Classify(rc);
    } else if (id != 0 && id != kApplicationId) {
        result = OpenResult::kDamaged;
    } else if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
        result = Classify(sqlite3_errcode(m_db));
    } else {
        rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) result = Classify(rc);
        else if (sqlite3_column_int(s, 0) != 1) result = OpenResult::kDamaged;
    }
    sqlite3_finalize(s);
    if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    return result;
}

// Tables, the mark and the store id, made in one write when any is missing
// (a file made by a copy is whole or absent for every other copy).
TPrefsDB::OpenResult TPrefsDB::CreateSchema() {
    if (!Exec("PRAGMA synchronous = FULL")) return Classify(sqlite3_errcode(m_db));
    int idResult = SQLITE_OK;
    const bool marked = ReadApplicationId(idResult) == kApplicationId;
    const bool memory = m_db && sqlite3_db_filename(m_db, "main") && !*sqlite3_db_filename(m_db, "main");
    // A marked store with every table and its id needs no write at all:
    // even an empty write transaction waits for other copies' reads.
    if (marked && PrepareAll(false) && (memory || ReadStoreId() != 0)) return OpenResult::kOpened;
    if (!Exec("BEGIN IMMEDIATE")) return Classify(sqlite3_errcode(m_db));
    bool ok = Exec(kSchema) && (marked || Exec(StrPrintf("PRAGMA application_id = %d", kApplicationId).c_str()));
    // Older stores numbered players by an id the file counted; players
    // made since have a random id and their order in "added".
    if (ok && !HasColumn("users", "added")) ok = Exec("ALTER TABLE users ADD COLUMN added INTEGER");
    if (ok && !memory) {
        std::random_device device;
        uint64_t id = 0;
        while (id == 0) id = (uint64_t(device()) << 32) ^ device();
        const std::string text = std::to_string(id);
        sqlite3_stmt* s = nullptr;
        ok = sqlite3_prepare_v2(m_db, "INSERT OR IGNORE INTO metaglobals(key, value) VALUES(?1, ?2)", -1, &s,
                                nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_text(s, 1, kStoreIdKey, -1, SQLITE_STATIC);
            sqlite3_bind_blob(s, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(s) == SQLITE_DONE;
        }
        sqlite3_finalize(s);
    }
    const int rc = ok ? SQLITE_OK : sqlite3_errcode(m_db);
    ok = Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
    if (!ok) return Classify(rc != SQLITE_OK ? rc : sqlite3_errcode(m_db));
    // Every statement must prepare against the tables found: a store whose
    // tables have another layout is not ours.
    return PrepareAll(true) ? OpenResult::kOpened : OpenResult::kDamaged;
}

bool TPrefsDB::HasColumn(const char* table, const char* column) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT ") + column + " FROM " + table + " LIMIT 0";
    const bool has = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK;
    sqlite3_finalize(s);
    return has;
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

// 0 when the file has none; kUnknownStore when it cannot be read now
// (*readFailed) or is not a number (damaged: unknown for good, never 0).
uint64_t TPrefsDB::ReadStoreId(bool* readFailed) {
    if (readFailed) *readFailed = false;
    std::vector<uint8_t> value;
    const int got = ReadMetaGlobal(kStoreIdKey, value);
    if (got < 0) {
        if (readFailed) *readFailed = true;
        return kUnknownStore;
    }
    if (got == 0) return 0;
    const std::string text(value.begin(), value.end());
    char* end = nullptr;
    errno = 0;
    const uint64_t id = std::strtoull(text.c_str(), &end, 10);
    const bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && errno == 0 &&
                        end && *end == 0;
    if (!number || id == 0) {
        DebugOut(StrFormat("Preferences: the store id of the players' file is damaged (%s); it is unknown",
                           text.substr(0, 32).c_str()));
        return kUnknownStore;
    }
    return id;
}

namespace {

enum class JournalAction { kLeave, kMakeWritable, kTell };

// What to do with a journal beside the store: one this user can write is
// SQLite's to roll back; one it cannot is made writable when it is this
// user's and the folder can be written (so the rollback can run), and is
// otherwise told to the player as what stops the store.
JournalAction DecideJournal(bool writable, bool ours, bool folderWritable) {
    if (writable) return JournalAction::kLeave;
    return ours && folderWritable ? JournalAction::kMakeWritable : JournalAction::kTell;
}

}  // namespace

bool TPrefsDB::FreeReadOnlyJournal(const str& path) {
    const std::string journal = std::string(path.c_str()) + "-journal";
    struct stat info = {};
    if (lstat(journal.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const std::string folder = std::filesystem::path(journal).parent_path().string();
    const bool writable = faccessat(AT_FDCWD, journal.c_str(), W_OK, AT_EACCESS) == 0;
    const bool folderWritable = faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) == 0;
    switch (DecideJournal(writable, info.st_uid == geteuid(), folderWritable)) {
    case JournalAction::kLeave: return false;
    case JournalAction::kMakeWritable:
        if (chmod(journal.c_str(), (info.st_mode | S_IWUSR) & 07777) != 0) break;
        DebugOut(StrFormat("Preferences: %s could only be read; it is made writable so that the last commit "
                           "of a copy that ended inside it can be rolled back",
                           journal.c_str()));
        return true;
    case JournalAction::kTell: break;
    }
    DebugOut(StrFormat("Preferences: %s holds the last commit of a copy that ended inside it and cannot be "
                       "written; the players' file cannot be read until it can (all the data is still there)",
                       journal.c_str()));
    if (m_status.blockedBy != str(journal.c_str())) {
        m_status.blockedBy = journal.c_str();
        ++m_status.sequence;
    }
    return false;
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
        const int got = length > 0 ? file.Read(bytes.data(), length) : 0;
        if (got > 0) return m_cipher.EncryptString(LowerAscii(str(bytes.data(), got)));
        std::vector<uint8_t> last;
        if (ReadMetaGlobal("lastkey", last) == 1 && !last.empty()) {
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

// False when the file could not be read.
bool TPrefsDB::FindInstallation() {
    sqlite3_stmt* s = Statement(kSelectInstall);
    if (!s) return false;
    StatementScope scope(s);
    BindText(s, 1, m_installKey);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) m_installId = sqlite3_column_int64(s, 0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The installation's row, added (in a change of its own, or joining the
// open one) when missing and the store can write; true when it is there.
bool TPrefsDB::FindOrAddInstallation() {
    if (m_installId == 0) FindInstallation();
    if (m_installId != 0) return true;
    if (m_detached) return false;
    std::optional<Change> own;
    if (!m_owner) own.emplace(*this);
    // Taking the write lock finds (or adds) a row another copy added.
    if (m_inTransaction && m_installId == 0 && FindInstallation() && m_installId == 0) {
        sqlite3_stmt* s = Statement(kInsertInstall);
        if (!s) return false;
        StatementScope scope(s);
        BindText(s, 1, m_installKey);
        if (sqlite3_step(s) != SQLITE_DONE) return StepFailed("add the installation");
        m_installId = sqlite3_last_insert_rowid(m_db);
    }
    const bool kept = own ? own->Commit() : m_inTransaction && m_refused == SaveTrouble::kNone;
    if (!kept) m_installId = 0;
    return kept && m_installId != 0;
}

void TPrefsDB::OpenInstallation() {
    std::vector<uint8_t> last;
    std::vector<uint8_t> wanted(m_installKey.c_str(), m_installKey.c_str() + m_installKey.ByteLength() + 1);
    if (!m_detached && ReadMetaGlobal("lastkey", last) != 1) last.clear();
    FindInstallation();
    Reload(true);
    bool legacy = false;
    StoredCurrentUserId(&legacy);
    // What opening writes is one change committed at once, so the file
    // never waits in a half-written state (and nothing is written when
    // the file holds it all). A store that numbered its current user by
    // position gets his id, under the write lock so that no other copy's
    // players move meanwhile.
    if (!m_detached && m_rowsRead && (last != wanted || m_installId == 0 || legacy)) {
        Change change(*this);
        WriteMetaGlobal("lastkey", wanted.data(), int(wanted.size()));
        const int64_t id = StoredCurrentUserId(&legacy);
        if (legacy && change.IsOpen()) StoreCurrentUser(id);
        change.Commit();
    }
    // This copy plays whom the file greets; when that cannot be read now,
    // it is read again at the next beat (never taken for nobody).
    TakeGreetedPlayer();
    if (!m_detached && m_path.IsNotEmpty()) SetTrouble(SaveTrouble::kNone);
}

void TPrefsDB::TakeGreetedPlayer() {
    bool legacy = false, known = false;
    const int64_t greeted = StoredCurrentUserId(&legacy, &known);
    if (!known) {
        if (!m_greetPending) DebugOut("Preferences: the current user cannot be read now; read again later");
        m_greetPending = true;
        return;
    }
    m_greetPending = false;
    m_own = {greeted != 0 && PositionOf(greeted) >= 0 ? greeted : 0, m_storeId};
    if (greeted != 0 && m_own.id == 0 && !legacy)
        DebugOut(StrFormat("Preferences: the current user (id %lld) is no longer stored; none is current",
                           static_cast<long long>(greeted)));
}

// After the file was opened again (without waiting): the installation and
// users as it holds them, and whether this copy's player is there. False,
// with nothing of it taken, when the file could not be read now.
bool TPrefsDB::ReadWholeFile() {
    const int64_t before = m_installId;
    const bool spent = m_wait.spent;
    m_wait.spent = true;
    m_installId = 0;
    m_dataVersion = -1;
    const bool ok = FindInstallation() && FindOrAddInstallation() && Reload(false);
    m_wait.spent = spent;
    if (!ok) {
        m_installId = before;
        return false;
    }
    SetTrouble(m_own.id != 0 && !IsOwnPresent() ? SaveTrouble::kPlayerGone : SaveTrouble::kNone);
    return true;
}

// Another copy may have moved the file aside (judged damaged), a sync tool
// put a copy in its place, or it was removed: a connection to the old file
// would read another store's journal as its own. The path is opened again
// without waiting; whatever cannot be opened detaches the store.
void TPrefsDB::CheckFileStillNamed() {
    if (!m_commitEnabled || m_path.IsEmpty() || !m_db || m_inTransaction || m_readDepth > 0) return;
    if (IdentityOf(m_path) == m_fileIdentity) return;
    DebugOut(StrFormat("Preferences: %s is another file now; it is opened again", m_path.c_str()));
    const str path = m_path;
    CloseDatabase();
    m_path = str();
    OpenResult result = OpenFile(path, 0, false);
    if (result == OpenResult::kOpened) {
        if (ReadWholeFile()) return;
        // Another copy holds it now: tried again at the next beat.
        CloseDatabase();
        m_path = str();
        result = OpenResult::kBusy;
    }
    Detach(result);
    m_installId = 0;
    FindInstallation();
    Reload();
}

// Waits for another copy's lock briefly (kRetryWaitMs, once), so a copy
// that saves back to back is caught between its commits.
bool TPrefsDB::RetryFile() {
    if (!m_detached) return true;
    if (m_readDepth > 0 || m_owner) return false;
    PrefsCall call(*this, std::min(s_lockWaitMs, kRetryWaitMs));
    if (m_wantedPath.IsEmpty()) {
        // No user folder at start: there may be one now (the folder is
        // made with the file).
        const str location = ResolvePath("user:prefsdb.dat", false);
        const char* loc = location.c_str();
        if (location.IsEmpty() || loc[0] == '@' || loc[0] == '&') return false;
        m_wantedPath = location;
        m_status.file = location;
        ++m_status.sequence;
    }
    sqlite3* memory = m_db;
    std::vector<sqlite3_stmt*> memoryStatements = m_statements;
    const uint64_t memoryStore = m_storeId;
    const Rows memoryRows = m_rows;
    const bool memoryRead = m_rowsRead;
    const int64_t memoryInstall = m_installId;
    m_db = nullptr;
    m_statements.assign(kStatementCount, nullptr);
    const OpenResult result = OpenFile(m_wantedPath, std::min(s_lockWaitMs, kRetryWaitMs), false);
    auto backToMemory = [&](SaveTrouble trouble) {
        CloseDatabase();
        m_path = str();
        m_detached = true;
        m_db = memory;
        m_statements = memoryStatements;
        m_storeId = memoryStore;
        m_rows = memoryRows;
        m_rowsRead = memoryRead;
        m_installId = memoryInstall;
        SetTrouble(trouble);
        return false;
    };
    if (result != OpenResult::kOpened) return backToMemory(TroubleOf(result));
    // A file read while it could not be written, and that had no store id
    // then, is the same store once it has one: this copy's player is
    // still hers.
    if (m_own.id != 0 && m_own.store == 0 && memoryStore == 0 && m_readIdentity.IsFile() &&
        m_readIdentity == m_fileIdentity)
        m_own.store = m_storeId;
    m_detached = false;
    const bool readNothing = m_readNothing;
    m_readNothing = false;
    if (!ReadWholeFile()) {
        // Another copy took it meanwhile: tried again at the next beat.
        m_readNothing = readNothing;
        return backToMemory(SaveTrouble::kBusy);
    }
    for (sqlite3_stmt* s : memoryStatements) sqlite3_finalize(s);
    sqlite3_close(memory);
    m_readIdentity = {};
    DebugOut(StrFormat("Preferences: %s can be written again%s", m_path.c_str(),
                       m_status.trouble == SaveTrouble::kPlayerGone ? "; this copy's player is not in it" : ""));
    m_refusing = true;  // detached: every write was refused
    ResaveHeld();
    if (m_onFileBack && m_writableAgainHandled != m_writableAgain) {
        m_writableAgainHandled = m_writableAgain;
        m_onFileBack();
    }
    return true;
}

void TPrefsDB::RetryFileIfDue(int32_t nowMs) {
    // No change stays open across a frame: one still open here was left
    // by code that returned without ending it, and holds the file.
    if (m_owner) {
        DebugOut("Preferences: a change is still open at the frame; it is given up");
        DropHeldOf(m_changeSerial);
        Refuse(SaveTrouble::kCannotOpen);
        m_owner = nullptr;
        m_joinedOpen = 0;
    }
    // A kept commit after a refusal (any screen's) is told here, at the
    // frame, never inside the write that made it.
    if (m_onFileBack && m_writableAgainHandled != m_writableAgain) {
        m_writableAgainHandled = m_writableAgain;
        m_onFileBack();
    }
    const bool held = !m_held.empty() && HasHeldToWrite();
    if (!m_detached && !m_refusing && !m_readsBlocked && !m_greetPending && !held) return;
    // Unsigned: the difference is right across the clock's wrap.
    if (m_retriedOnce && uint32_t(nowMs) - m_lastRetryMs < uint32_t(kRetryIntervalMs)) return;
    m_retriedOnce = true;
    m_lastRetryMs = uint32_t(nowMs);
    if (m_beatsToSkip > 0) {
        --m_beatsToSkip;
        return;
    }
    if (m_detached) {
        RetryFile();
        return;
    }
    if ((m_readsBlocked || m_greetPending) && m_readDepth == 0 && !m_inTransaction) {
        PrefsCall call(*this);
        Reload(false);
    }
    // Also when a later write was kept: what was refused before it is
    // still to be saved.
    if (m_refusing || HasHeldToWrite()) ResaveHeld();
}

}  // namespace TR50
