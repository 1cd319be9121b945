// The preferences store's accessors (see prefsdb.h): the per-user rules,
// the current user's values held in memory, the changes and their commits,
// and the rows. Opening and recovery are in prefsdb_open.cpp.
#include "core/data/prefsdb.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "core/base/log.h"
#include "core/data/prefsdb_sql.h"

namespace TR50 {

using namespace PrefsSql;

// One public call: the lock wait is taken afresh by the outermost call and
// waited at most once through all of it.
struct PrefsCall {
    explicit PrefsCall(TPrefsDB& db) : m_db(db) {
        if (m_db.m_wait.depth++ == 0) m_db.m_wait = {s_lockWaitMs, false, 1};
    }
    ~PrefsCall() {
        if (--m_db.m_wait.depth == 0) m_db.m_wait.spent = false;
    }
    PrefsCall(const PrefsCall&) = delete;
    PrefsCall& operator=(const PrefsCall&) = delete;

private:
    TPrefsDB& m_db;
};

// --- Statements, changes and commits ---

sqlite3_stmt* TPrefsDB::Statement(int id) {
    if (!m_db || id < 0 || id >= kStatementCount) return nullptr;
    if (!m_statements[size_t(id)] && sqlite3_prepare_v3(m_db, kStatementSql[id], -1, SQLITE_PREPARE_PERSISTENT,
                                                        &m_statements[size_t(id)], nullptr) != SQLITE_OK) {
        LogError("prepare a statement");
        m_statements[size_t(id)] = nullptr;
    }
    return m_statements[size_t(id)];
}

bool TPrefsDB::Exec(const char* sql) {
    if (!m_db) return false;
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (message) sqlite3_free(message);
    return rc == SQLITE_OK;
}

void TPrefsDB::LogError(const char* what) {
    DebugOut(StrFormat("Preferences: cannot %s: %s", what, m_db ? sqlite3_errmsg(m_db) : "no database"));
}

void TPrefsDB::NoteTrouble(int rc) {
    const int primary = rc & 0xFF;
    SetTrouble(primary == SQLITE_FULL       ? SaveTrouble::kDiskFull
               : primary == SQLITE_READONLY ? SaveTrouble::kReadOnly
               : primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? SaveTrouble::kBusy
                                                                    : SaveTrouble::kCannotOpen);
}

bool TPrefsDB::Refuse(SaveTrouble trouble) {
    SetTrouble(trouble);
    if (trouble != SaveTrouble::kPlayerGone) m_refusing = m_heldUnsaved = true;
    m_unkeptOutside = true;
    if (m_inTransaction) {
        if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
        m_inTransaction = false;
        Reload();
    }
    if (m_refused == SaveTrouble::kNone) m_refused = trouble;
    return false;
}

bool TPrefsDB::WriteFailed(const char* what) {
    LogError(what);
    NoteTrouble(sqlite3_extended_errcode(m_db));
    return Refuse(m_status.trouble);
}

// The change takes the file's write lock (waiting once); the users are read
// again under it, so positions hold until the commit.
bool TPrefsDB::BeginWrite() {
    if (m_inTransaction) return true;
    if (m_refused != SaveTrouble::kNone) return false;
    if (m_changeDepth == 0) {
        DebugOut("Preferences: a write outside a change is refused");
        return Refuse(SaveTrouble::kCannotOpen);
    }
    if (m_readDepth > 0) {
        // A read transaction cannot become a write without risking a
        // deadlock with another copy's write.
        DebugOut("Preferences: a change made while values are read is refused");
        return Refuse(SaveTrouble::kBusy);
    }
    CheckFileStillNamed();
    if (m_detached || !m_db) return Refuse(m_status.trouble != SaveTrouble::kNone ? m_status.trouble
                                                                                  : SaveTrouble::kCannotOpen);
    if (!Exec("BEGIN IMMEDIATE")) {
        LogError("start a change");
        NoteTrouble(sqlite3_extended_errcode(m_db));
        return Refuse(m_status.trouble);
    }
    m_inTransaction = true;
    // An installation another copy was adding when this one opened is
    // found (or added) before any row names it.
    if (m_installId == 0) {
        FindOrAddInstallation();
        m_dataVersion = -1;
    }
    CheckVersion(true);
    return m_inTransaction;
}

bool TPrefsDB::Commit() {
    if (m_changeDepth > 0) return CommitChange();
    return !std::exchange(m_unkeptOutside, false);
}

bool TPrefsDB::CommitChange() {
    PrefsCall call(*this);
    const SaveTrouble refused = std::exchange(m_refused, SaveTrouble::kNone);
    bool kept = false;
    if (refused != SaveTrouble::kNone) {
        SetTrouble(refused);
    } else if (!m_commitEnabled) {
        // A store without commits lives in memory: its writes stay there.
        if (m_inTransaction) Exec("COMMIT");
        m_inTransaction = false;
        kept = true;
    } else if (m_detached) {
        // Nothing written, nothing saved: the store cannot write its file.
    } else if (m_path.IsEmpty()) {
        // No user folder: the values are kept for this run only.
        if (m_inTransaction && Exec("COMMIT")) m_inTransaction = false;
        SetTrouble(SaveTrouble::kCannotOpen);
    } else if (!m_inTransaction || Exec("COMMIT")) {
        m_inTransaction = false;
        kept = true;
        SetTrouble(SaveTrouble::kNone);
    } else {
        const int rc = sqlite3_extended_errcode(m_db);
        LogError("commit");
        // Busy (other copies read beyond the wait) or rolled back (a full
        // disk, an I/O error): the change is given up, never held, as its
        // lock would stop every other copy's reads. An I/O error at the
        // commit leaves unknown whether it landed: told as such.
        if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
        m_inTransaction = false;
        const int primary = rc & 0xFF;
        if (primary == SQLITE_IOERR) SetTrouble(SaveTrouble::kWriteFailed);
        else NoteTrouble(rc);
        if (m_status.trouble != SaveTrouble::kPlayerGone) m_refusing = m_heldUnsaved = true;
        Reload();
    }
    for (Mirror* mirror : {&m_ownValues, &m_globalValues}) {
        for (auto& [key, value] : *mirror) {
            if (kept && value.inChange) value.held = false;
            value.inChange = false;
        }
    }
    if (kept && m_commitEnabled) NoteWritableAgain();
    if (!kept) m_unkeptOutside = true;
    return kept;
}

// A kept commit after a refusal: the game is told to save what it holds.
void TPrefsDB::NoteWritableAgain() {
    if (!m_refusing) return;
    m_refusing = false;
    ++m_writableAgain;
}

void TPrefsDB::RollBackChange() {
    m_refused = SaveTrouble::kNone;
    if (!m_inTransaction) return;
    if (m_db && !sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    m_inTransaction = false;
    for (Mirror* mirror : {&m_ownValues, &m_globalValues})
        for (auto& [key, value] : *mirror) value.inChange = false;
    Reload();
}

TPrefsDB::Change::Change(TPrefsDB& db) : m_db(db) {
    if (m_db.m_changeDepth++ > 0) return;
    PrefsCall call(m_db);
    m_db.m_refused = SaveTrouble::kNone;
    m_db.BeginWrite();
}

TPrefsDB::Change::~Change() {
    if (m_done) return;
    if (m_db.m_changeDepth == 1) {
        m_db.RollBackChange();
    } else if (m_db.m_inTransaction) {
        // An inner change left without its commit gives the whole one up.
        m_db.Refuse(m_db.m_status.trouble != SaveTrouble::kNone ? m_db.m_status.trouble : SaveTrouble::kCannotOpen);
    }
    --m_db.m_changeDepth;
}

bool TPrefsDB::Change::Commit() {
    if (m_done) return false;
    m_done = true;
    const bool outermost = m_db.m_changeDepth == 1;
    const bool kept = outermost ? m_db.CommitChange() : m_db.m_refused == SaveTrouble::kNone;
    // Once committed the change is over: later writes are changes of their own.
    --m_db.m_changeDepth;
    return kept;
}

bool TPrefsDB::Change::IsOpen() const {
    return !m_done && m_db.m_inTransaction && m_db.m_refused == SaveTrouble::kNone;
}

// One try without waiting: the held values of this copy's player (those
// another copy of her saved since they were refused are left as that copy
// saved them), or the installation's key again when none is held.
void TPrefsDB::ResaveHeld() {
    if (m_detached || m_readDepth > 0 || m_inTransaction) return;
    PrefsCall call(*this);
    m_wait.spent = true;  // no wait: the next try comes in a second
    Change change(*this);
    bool ok = change.IsOpen();
    bool wroteAny = false;
    for (Mirror* mirror : {&m_ownValues, &m_globalValues}) {
        const bool mine = mirror == &m_ownValues;
        if (!ok || (mine && !IsOwnPresent())) continue;
        for (auto& [key, value] : *mirror) {
            if (!value.held || value.inChange) continue;
            value.inChange = true;
            const Target target = mine ? Target{Scope::kUser, m_own.id} : Target{Scope::kGlobals, 0};
            ok = WriteValue(target, str(key.c_str()), value.bytes.data(), int(value.bytes.size()));
            wroteAny = true;
            if (!ok) break;
        }
    }
    if (ok && !wroteAny) WriteMetaGlobal("lastkey", m_installKey.c_str(), m_installKey.ByteLength() + 1);
    if (change.Commit()) {
        m_heldUnsaved = false;
        DebugOut("Preferences: the file can be written again");
    }
}

TPrefsDB::ReadTransaction::ReadTransaction(TPrefsDB& db) : m_db(db) {
    PrefsCall call(db);
    if (db.m_db && !db.m_inTransaction && db.m_readDepth == 0) {
        db.CheckFileStillNamed();
        m_began = db.m_db && !db.m_inTransaction && db.Exec("BEGIN");
    }
    ++db.m_readDepth;
    // Takes the read lock: every read up to the end sees this moment.
    if (m_began) db.CheckVersion(true);
}

TPrefsDB::ReadTransaction::~ReadTransaction() {
    --m_db.m_readDepth;
    if (m_began && m_db.m_db && !sqlite3_get_autocommit(m_db.m_db)) m_db.Exec("COMMIT");
}

// --- The users ---

// Inside this store's own write transaction no other copy can commit.
void TPrefsDB::Refresh() {
    if (!m_db || m_inTransaction) return;
    CheckFileStillNamed();
    if (m_readDepth == 0) CheckVersion(false);
}

// Changes only when another connection commits (this one's commits leave
// it). Without wait, a file another copy holds is read again next time.
void TPrefsDB::CheckVersion(bool wait) {
    const bool spent = m_wait.spent;
    if (!wait) m_wait.spent = true;
    const int64_t version = DataVersion();
    if (!wait) m_wait.spent = spent;
    if (version < 0 || version == m_dataVersion) return;
    if (Reload(wait)) m_dataVersion = version;
}

int64_t TPrefsDB::DataVersion() {
    sqlite3_stmt* s = Statement(kDataVersion);
    if (!s) return -1;
    StatementScope scope(s);
    return sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
}

// A read that fails (busy, an I/O error) leaves the users as they were.
bool TPrefsDB::LoadUsers(std::vector<int64_t>& ids) {
    if (m_installId == 0) FindInstallation();
    sqlite3_stmt* s = Statement(kSelectUserIds);
    if (!s) return false;
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, m_installId);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) {
        LogError("read the players (the list stays as it was)");
        return false;
    }
    return true;
}

// All of one target's values, deciphered; false when the read failed.
bool TPrefsDB::ReadSet(const Target& target, std::map<std::string, std::vector<uint8_t>>& out) {
    sqlite3_stmt* s = Statement(target.scope == Scope::kGlobals ? kSelectGlobals : kSelectUserValues);
    if (!s) return false;
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, target.scope == Scope::kGlobals ? m_installId : target.user);
    int rc = SQLITE_ROW;
    std::vector<uint8_t> raw;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const char* key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        ColumnBlob(s, 1, raw);
        out[key ? key : ""] = Decipher(raw);
    }
    if (rc == SQLITE_DONE) return true;
    LogError("read a set of values (none is taken)");
    out.clear();
    return false;
}

// The file's values into what this copy keeps: what it set and the file
// does not hold yet stays, unless another copy saved that value since it
// was last read (the newer save wins).
void TPrefsDB::MergeInto(Mirror& mirror, const std::map<std::string, std::vector<uint8_t>>& file) {
    for (auto it = mirror.begin(); it != mirror.end();) {
        OwnValue& value = it->second;
        const auto found = file.find(it->first);
        if (value.held && !value.inChange && value.baseKnown) {
            const bool same = found == file.end() ? value.baseAbsent : !value.baseAbsent && found->second == value.base;
            if (!same) value.held = false;  // another copy saved it since
        }
        if (value.held || value.inChange) {
            ++it;
        } else if (found == file.end()) {
            it = mirror.erase(it);
        } else {
            value.bytes = found->second;
            value.absent = false;
            ++it;
        }
    }
    for (const auto& [key, bytes] : file)
        if (mirror.find(key) == mirror.end()) mirror[key].bytes = bytes;
}

// One read, as of one moment, of all this copy keeps: the users, this
// copy's player's values, the installation's values and the other values
// read. Whole or not at all: a failed read keeps the last values and no
// read is tried again until another copy commits or the next beat.
bool TPrefsDB::Reload(bool wait) {
    if (!m_db) return false;
    const bool spent = m_wait.spent;
    if (!wait) m_wait.spent = true;
    const bool ownTransaction = !m_inTransaction && m_readDepth == 0 && sqlite3_get_autocommit(m_db);
    bool ok = !ownTransaction || Exec("BEGIN");
    std::vector<int64_t> ids;
    ok = ok && LoadUsers(ids);
    const bool ownThere =
        ok && m_own.id != 0 && m_own.store == m_storeId && std::find(ids.begin(), ids.end(), m_own.id) != ids.end();
    std::map<std::string, std::vector<uint8_t>> ownSet, globalSet;
    if (ok && ownThere) ok = ReadSet({Scope::kUser, m_own.id}, ownSet);
    if (ok) ok = ReadSet({Scope::kGlobals, 0}, globalSet);
    std::map<std::pair<int64_t, std::string>, Value> others;
    for (auto it = m_others.begin(); ok && it != m_others.end(); ++it) {
        if (std::find(ids.begin(), ids.end(), it->first.first) == ids.end()) continue;
        std::vector<uint8_t> raw;
        const int got = ReadValue({Scope::kUser, it->first.first}, str(it->first.second.c_str()), raw);
        ok = got >= 0;
        Value& value = others[it->first];
        value.state = got == 1 ? ReadState::kValue : ReadState::kAbsent;
        if (got == 1) value.bytes = Decipher(raw);
    }
    if (ownTransaction && !sqlite3_get_autocommit(m_db)) Exec("COMMIT");
    if (!wait) m_wait.spent = spent;
    if (!ok) {
        m_readsBlocked = true;
        return false;
    }
    m_userIds = std::move(ids);
    m_readsBlocked = false;
    if (ownThere) {
        MergeInto(m_ownValues, ownSet);
        m_ownLoaded = true;
    } else {
        // Not in the file: only what this copy set is kept.
        std::erase_if(m_ownValues, [](const auto& entry) { return !entry.second.held && !entry.second.inChange; });
        m_ownLoaded = false;
    }
    MergeInto(m_globalValues, globalSet);
    m_globalsLoaded = true;
    m_others = std::move(others);
    if (m_own.id != 0 && !IsOwnPresent() && m_reportedGone != m_own.id && (m_storeId != 0 || !m_detached)) {
        DebugOut(StrFormat("Preferences: this copy's player (id %lld) is not in the file (removed by another copy, "
                           "or another file); her saves are refused",
                           static_cast<long long>(m_own.id)));
        m_reportedGone = m_own.id;
    }
    return true;
}

// This copy's player changed: her values are read (under the change's lock
// when one is open).
void TPrefsDB::NewOwnPlayer() {
    m_ownValues.clear();
    m_ownLoaded = false;
    if (!IsOwnPresent()) return;
    std::map<std::string, std::vector<uint8_t>> set;
    if (ReadSet({Scope::kUser, m_own.id}, set)) {
        MergeInto(m_ownValues, set);
        m_ownLoaded = true;
    }
}

bool TPrefsDB::IsOwnPresent() const {
    return m_own.id != 0 && m_own.store == m_storeId && PositionOf(m_own.id) >= 0;
}

int TPrefsDB::PositionOf(int64_t id) const {
    const auto it = std::find(m_userIds.begin(), m_userIds.end(), id);
    return id == 0 || it == m_userIds.end() ? -1 : int(it - m_userIds.begin());
}

// A player's id is random, made with her: no copy of the file (a backup
// put back included) can hand out an id a running copy still plays, as a
// counter kept in the file could.
int64_t TPrefsDB::InsertUser() {
    sqlite3_stmt* s = Statement(kInsertUser);
    if (!s) return 0;
    static std::random_device device;
    for (int attempt = 0; attempt < 8; ++attempt) {
        StatementScope scope(s);
        int64_t id = 0;
        while (id <= 0) id = int64_t(((uint64_t(device()) << 32) ^ device()) >> 1);
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, m_installId);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW && sqlite3_column_int64(s, 0) == id && sqlite3_step(s) == SQLITE_DONE) {
            m_userIds.push_back(id);
            return id;
        }
        if ((sqlite3_extended_errcode(m_db) & 0xFF) != SQLITE_CONSTRAINT) break;
    }
    WriteFailed("add a user");
    return 0;
}

// Writing user n adds users up to n, as the file holds them under the lock.
void TPrefsDB::EnsureUser(int user) {
    while (user >= 0 && int(m_userIds.size()) <= user && InsertUser() != 0) {
    }
}

int TPrefsDB::AddUser() {
    PrefsCall call(*this);
    Change change(*this);
    const int64_t id = change.IsOpen() ? InsertUser() : 0;
    if (id == 0) return -1;
    const int position = PositionOf(id);
    return change.Commit() ? position : -1;
}

bool TPrefsDB::RemoveUser(int64_t id) {
    const int position = PositionOf(id);
    if (position < 0 || !BeginWrite()) return false;
    bool legacy = false;
    const int64_t current = StoredCurrentUserId(&legacy);
    for (int which : {kDeleteUserValues, kDeleteUser}) {
        sqlite3_stmt* s = Statement(which);
        if (!s) return Refuse(SaveTrouble::kCannotOpen);
        StatementScope scope(s);
        sqlite3_bind_int64(s, 1, id);
        if (sqlite3_step(s) != SQLITE_DONE) return WriteFailed("remove a user");
    }
    m_userIds.erase(m_userIds.begin() + position);
    return current != id && !legacy ? true : StoreCurrentUser(current == id ? 0 : current);
}

int TPrefsDB::GetNumUsers() {
    PrefsCall call(*this);
    Refresh();
    return int(m_userIds.size());
}

int TPrefsDB::GetCurrentUser() {
    PrefsCall call(*this);
    Refresh();
    return IsOwnPresent() ? PositionOf(m_own.id) : -1;
}

bool TPrefsDB::IsCurrentUserGone() {
    PrefsCall call(*this);
    Refresh();
    // A detached store that read nothing cannot tell.
    return m_own.id != 0 && (m_storeId != 0 || !m_detached) && !IsOwnPresent();
}

int64_t TPrefsDB::GetUserId(int user) { return GetUserRef(user).id; }

TPrefsDB::UserRef TPrefsDB::GetUserRef(int user) {
    PrefsCall call(*this);
    Refresh();
    return {IdAt(user), m_storeId};
}

int TPrefsDB::GetUserPosition(const UserRef& user) {
    PrefsCall call(*this);
    Refresh();
    return user.store == m_storeId ? PositionOf(user.id) : -1;
}

bool TPrefsDB::SetCurrentUserId(const UserRef& user, bool /*commit*/) {
    PrefsCall call(*this);
    Change change(*this);
    const bool open = change.IsOpen();
    if (open && user.id != 0 && (user.store != m_storeId || PositionOf(user.id) < 0)) {
        DebugOut(StrFormat("Preferences: no user has the id %lld in this file; the current user stays",
                           static_cast<long long>(user.id)));
        return false;  // the change rolls back: nothing was written
    }
    const UserRef before = m_own;
    auto values = std::move(m_ownValues);
    const bool loaded = m_ownLoaded;
    m_own = {user.id, m_storeId};
    NewOwnPlayer();
    bool ok = open && StoreCurrentUser(user.id);
    ok = change.Commit() && ok;
    if (!ok) {
        m_own = before;
        m_ownValues = std::move(values);
        m_ownLoaded = loaded;
    }
    return ok;
}

bool TPrefsDB::DeleteUser(int user) {
    PrefsCall call(*this);
    Change change(*this);
    const bool removed = change.IsOpen() && IsUser(user) && DeleteUserId({IdAt(user), m_storeId});
    return change.Commit() && removed;
}

bool TPrefsDB::DeleteUserId(const UserRef& user) {
    PrefsCall call(*this);
    Change change(*this);
    const bool open = change.IsOpen();
    if (open && (user.store != m_storeId || PositionOf(user.id) < 0)) {
        DebugOut(StrFormat("Preferences: no user has the id %lld in this file; nobody is removed",
                           static_cast<long long>(user.id)));
        return false;  // the change rolls back: nothing was written
    }
    const bool removed = open && RemoveUser(user.id);
    if (!(change.Commit() && removed)) return false;
    if (m_own == user) {
        m_own = {};
        NewOwnPlayer();
    }
    return true;
}

// --- The current user ---

int64_t TPrefsDB::StoredCurrentUserId(bool* legacy) {
    *legacy = false;
    bool found = false;
    const str idText = ReadText({Scope::kGlobals, 0}, kCurUserIdKey, str(), &found);
    m_ownStored = m_ownStored || found;
    if (found) return std::strtoll(idText.c_str(), nullptr, 10);
    const str text = ReadText({Scope::kGlobals, 0}, m_curUserKey, str(), &found);
    if (!found) return 0;
    *legacy = true;
    const int user = text.ToInt();
    if (user < -2 || user >= int(m_userIds.size()))
        DebugOut(StrFormat("Preferences: the current user %d names no user (there are %d); none is current", user,
                           int(m_userIds.size())));
    return IdAt(user);
}

bool TPrefsDB::StoreCurrentUser(int64_t id) {
    const str text = StrFormat("%lld", static_cast<long long>(id));
    const bool ok = WriteValue({Scope::kGlobals, 0}, kCurUserIdKey, text.c_str(), text.ByteLength());
    m_ownStored = m_ownStored || ok;
    return ok;
}

// "curuser" set as a position: that user becomes current.
bool TPrefsDB::SetCurrentUserText(const str& text) {
    const int user = text.ToInt();
    if (user < -2 || user >= int(m_userIds.size()))
        DebugOut(StrFormat("Preferences: the current user %d names no user (there are %d); none is current", user,
                           int(m_userIds.size())));
    m_own = {IdAt(user), m_storeId};
    NewOwnPlayer();
    return StoreCurrentUser(m_own.id);
}

// "curuser" reads as the current user's position once one is stored.
str TPrefsDB::ReadGlobalText(const str& key, const str& def) {
    if (m_ownStored || m_own.id != 0) return StrFormat("%d", IsOwnPresent() ? PositionOf(m_own.id) : -1);
    bool found = false;
    return ReadText({Scope::kGlobals, 0}, key, def, &found);
}

// --- Accessors ---

// The value as the caller means it. This copy's player's values and the
// installation's come from memory (read whole, then kept as the file and
// this copy change them); another user's are read once without waiting and
// kept until another copy commits. A read that fails is unreadable, and no
// read is tried again until another copy commits or the next beat.
TPrefsDB::Value TPrefsDB::ReadPlain(const str& key, int user) {
    if (s_readHook) s_readHook();
    Refresh();
    Value value;
    if (user < -2) return value;
    const int current = IsOwnPresent() ? PositionOf(m_own.id) : -1;
    const bool own = user == -2 || (user >= 0 && user == current);
    if ((own && m_own.id != 0) || user == -1 || own) {
        const bool mine = own && m_own.id != 0;
        Mirror& mirror = mine ? m_ownValues : m_globalValues;
        const auto it = mirror.find(key.c_str());
        const bool loaded = mine ? m_ownLoaded : m_globalsLoaded;
        if (it != mirror.end() && (loaded || it->second.held || it->second.inChange)) {
            value.state = it->second.absent ? ReadState::kAbsent : ReadState::kValue;
            value.bytes = it->second.bytes;
            return value;
        }
        if (mine && !IsOwnPresent() && !m_readNothing) return value;  // not in the file read
        if (!loaded && !m_readsBlocked && !m_readNothing) {
            Reload(false);
            return ReadLoaded(mine ? m_ownValues : m_globalValues, mine ? m_ownLoaded : m_globalsLoaded, key);
        }
        if (!loaded) value.state = ReadState::kUnreadable;
        return value;
    }
    if (user >= 0 && !IsUser(user)) return value;
    const std::pair<int64_t, std::string> at{IdAt(user), key.c_str()};
    const auto it = m_others.find(at);
    if (it != m_others.end()) return it->second;
    if (m_readsBlocked || m_readNothing) {
        value.state = ReadState::kUnreadable;
        return value;
    }
    std::vector<uint8_t> raw;
    const bool spent = m_wait.spent;
    m_wait.spent = true;
    const int got = ReadValue({Scope::kUser, at.first}, key, raw);
    m_wait.spent = spent;
    if (got < 0) {
        m_readsBlocked = true;
        value.state = ReadState::kUnreadable;
        return value;
    }
    value.state = got == 1 ? ReadState::kValue : ReadState::kAbsent;
    if (got == 1) value.bytes = Decipher(raw);
    if (m_others.size() >= kMaxOtherValues) m_others.clear();
    m_others[at] = value;
    return value;
}

TPrefsDB::Value TPrefsDB::ReadLoaded(const Mirror& mirror, bool loaded, const str& key) const {
    Value value;
    const auto it = mirror.find(key.c_str());
    if (it != mirror.end() && (loaded || it->second.held || it->second.inChange)) {
        value.state = it->second.absent ? ReadState::kAbsent : ReadState::kValue;
        value.bytes = it->second.bytes;
    } else if (!loaded) {
        value.state = ReadState::kUnreadable;
    }
    return value;
}

TPrefsDB::Value TPrefsDB::GetValue(const str& key, int user) {
    PrefsCall call(*this);
    if (key == m_curUserKey && (user == -1 || (user == -2 && m_own.id == 0))) {
        const str text = GetString(key, str(), user);
        Value value;
        if (text.IsNotEmpty()) {
            value.state = ReadState::kValue;
            value.bytes.assign(text.c_str(), text.c_str() + text.ByteLength());
        }
        return value;
    }
    return ReadPlain(key, user);
}

str TPrefsDB::GetString(const str& key, const str& def, int user) {
    PrefsCall call(*this);
    if (key == m_curUserKey && (user == -1 || (user == -2 && m_own.id == 0))) {
        if (s_readHook) s_readHook();
        Refresh();
        return ReadGlobalText(key, def);
    }
    return ReadPlain(key, user).Text(def);
}

TPrefsDB::ValueSet TPrefsDB::LoadValues(int user) {
    PrefsCall call(*this);
    ValueSet set;
    if (s_readHook) s_readHook();
    ReadTransaction read(*this);
    if (user < -2 || m_readNothing) {
        set.state = user < -2 ? ReadState::kAbsent : ReadState::kUnreadable;
        return set;
    }
    const int current = IsOwnPresent() ? PositionOf(m_own.id) : -1;
    const bool own = (user == -2 || (user >= 0 && user == current)) && m_own.id != 0;
    Target target{Scope::kGlobals, 0};
    if (own) {
        if (!IsOwnPresent()) return set;
        target = {Scope::kUser, m_own.id};
    } else if (user >= 0) {
        if (!IsUser(user)) return set;
        target = {Scope::kUser, IdAt(user)};
    }
    if (!ReadSet(target, set.values)) {
        set.state = ReadState::kUnreadable;
        return set;
    }
    set.state = ReadState::kValue;
    if (own) {
        // The file's values are what this copy keeps from now on; what it
        // set and the file does not hold yet is what the player played, and
        // is read as every single read gives it.
        MergeInto(m_ownValues, set.values);
        m_ownLoaded = true;
        for (const auto& [key, value] : m_ownValues)
            if (value.held || value.inChange) set.values[key] = value.bytes;
    }
    return set;
}

int TPrefsDB::GetInt(const str& key, int def, int user) {
    return GetString(key, StrFormat("%d", def), user).ToInt();
}

bool TPrefsDB::SetString(const str& key, const str& value, int user, bool commit) {
    return SetValue(key, value.c_str(), value.ByteLength(), user, commit, &value);
}

bool TPrefsDB::SetInt(const str& key, int value, int user, bool commit) {
    return SetString(key, StrFormat("%d", value), user, commit);
}

bool TPrefsDB::SetBytes(const str& key, const void* data, int size, int user, bool commit) {
    if (size < 0 || (!data && size > 0)) size = 0;
    return SetValue(key, data, size, user, commit, nullptr);
}

// The change is opened before positions are used: they then name the users
// as the file holds them while this write lands.
bool TPrefsDB::SetValue(const str& key, const void* data, int size, int user, bool /*commit*/, const str* text) {
    PrefsCall call(*this);
    Change change(*this);
    const bool open = change.IsOpen();
    const int current = IsOwnPresent() ? PositionOf(m_own.id) : -1;
    const bool own = user == -2 || (user >= 0 && user == current);
    bool ok = false;
    if (text && key == m_curUserKey && (user == -1 || (own && m_own.id == 0))) {
        ok = open && SetCurrentUserText(*text);
    } else if (own && m_own.id != 0) {
        // Shown as set while the game runs, whatever the file takes.
        Hold(m_ownValues, m_ownLoaded, key, data, size);
        if (open && !IsOwnPresent()) {
            DebugOut(StrFormat("Preferences: %s is not stored: this copy's player is not in the file", key.c_str()));
            Refuse(SaveTrouble::kPlayerGone);
        } else {
            ok = open && WriteValue({Scope::kUser, m_own.id}, key, data, size);
        }
    } else if (user == -1 || own) {
        Hold(m_globalValues, m_globalsLoaded, key, data, size);
        ok = open && WriteValue({Scope::kGlobals, 0}, key, data, size);
    } else if (user >= 0) {
        if (open) EnsureUser(user);
        ok = open && IsUser(user) && WriteValue({Scope::kUser, IdAt(user)}, key, data, size);
    } else {
        DebugOut(StrFormat("Preferences: no user %d to store %s for", user, key.c_str()));
    }
    return change.Commit() && ok;
}

// A value set here: shown as set from now on, and kept in memory until the
// file holds it. What the file held before (when known) is kept with it,
// so that a save another copy makes meanwhile is told from this one's.
void TPrefsDB::Hold(Mirror& mirror, bool loaded, const str& key, const void* data, int size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const auto found = mirror.find(key.c_str());
    const bool existed = found != mirror.end();
    OwnValue& value = mirror[key.c_str()];
    if (!value.held) {
        value.baseKnown = (existed && !value.inChange) || (!existed && loaded);
        value.baseAbsent = existed ? value.absent : true;
        value.base = existed ? value.bytes : std::vector<uint8_t>();
    }
    value.bytes.assign(bytes, bytes + (size > 0 ? size : 0));
    value.absent = false;
    value.held = true;
    value.inChange = true;
}

int TPrefsDB::GetBytes(const str& key, void* buffer, int capacity, int user) {
    PrefsCall call(*this);
    const Value value = ReadPlain(key, user);
    if (!value.IsValue()) return -1;
    const std::vector<uint8_t>& plain = value.bytes;
    const int size = int(plain.size());
    if (!buffer || capacity < size) return size;
    if (size > 0) std::memcpy(buffer, plain.data(), plain.size());
    return 0;
}

// --- Rows ---

str TPrefsDB::ReadText(const Target& target, const str& key, const str& def, bool* found) {
    std::vector<uint8_t> raw;
    *found = ReadValue(target, key, raw) == 1;
    if (!*found) return def;
    const std::vector<uint8_t> plain = Decipher(raw);
    return str(reinterpret_cast<const char*>(plain.data()), int(plain.size()));
}

// 1 found, 0 absent, -1 the read failed.
int TPrefsDB::ReadMetaGlobal(const char* key, std::vector<uint8_t>& value) {
    sqlite3_stmt* s = Statement(kSelectMeta);
    if (!s) return -1;
    StatementScope scope(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    ColumnBlob(s, 0, value);
    return 1;
}

// Inside a change.
bool TPrefsDB::WriteMetaGlobal(const char* key, const void* data, int size) {
    sqlite3_stmt* s = Statement(kUpsertMeta);
    if (!s || !BeginWrite()) return false;
    StatementScope scope(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
    BindBlob(s, 2, data, size);
    return sqlite3_step(s) == SQLITE_DONE || WriteFailed("store lastkey");
}

// 1 found, 0 absent, -1 the read failed (busy, an I/O error).
int TPrefsDB::ReadValue(const Target& target, const str& key, std::vector<uint8_t>& value) {
    sqlite3_stmt* s = Statement(target.scope == Scope::kGlobals ? kSelectGlobal : kSelectUserValue);
    if (!s || (target.scope == Scope::kUser && target.user <= 0)) return 0;
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, target.scope == Scope::kGlobals ? m_installId : target.user);
    BindText(s, 2, key);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        ColumnBlob(s, 0, value);
        return 1;
    }
    if (rc == SQLITE_DONE) return 0;
    LogError("read a value");
    return -1;
}

bool TPrefsDB::WriteValue(const Target& target, const str& key, const void* data, int size) {
    if (!BeginWrite()) return false;
    if (target.scope == Scope::kUser && PositionOf(target.user) < 0) return Refuse(SaveTrouble::kPlayerGone);
    sqlite3_stmt* s = Statement(target.scope == Scope::kGlobals ? kUpsertGlobal : kUpsertUserValue);
    if (!s) return Refuse(SaveTrouble::kCannotOpen);
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, target.scope == Scope::kGlobals ? m_installId : target.user);
    BindText(s, 2, key);
    const std::vector<uint8_t> enciphered = Encipher(data, size);
    BindBlob(s, 3, enciphered.data(), int(enciphered.size()));
    if (sqlite3_step(s) != SQLITE_DONE) return WriteFailed("store a value");
    // What this copy keeps follows its own writes (a rollback reads the
    // file again).
    const bool own = target.scope == Scope::kUser && target.user == m_own.id;
    if (target.scope == Scope::kUser && !own) {
        m_others.erase({target.user, key.c_str()});
    } else {
        OwnValue& kept = (own ? m_ownValues : m_globalValues)[key.c_str()];
        if (!kept.inChange) {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            kept.bytes.assign(bytes, bytes + (size > 0 ? size : 0));
            kept.absent = false;
        }
    }
    return true;
}

std::vector<uint8_t> TPrefsDB::Encipher(const void* data, int size) {
    const int need = m_cipher.Encrypt(data, size, nullptr, 0, false);
    std::vector<uint8_t> out(size_t(need > 0 ? need : 0));
    if (need > 0) m_cipher.Encrypt(data, size, out.data(), need, false);
    return out;
}

std::vector<uint8_t> TPrefsDB::Decipher(const std::vector<uint8_t>& data) {
    const int need = m_cipher.Decrypt(data.data(), int(data.size()), nullptr, 0, false);
    std::vector<uint8_t> out(size_t(need > 0 ? need : 0));
    if (need > 0) m_cipher.Decrypt(data.data(), int(data.size()), out.data(), need, false);
    return out;
}

// --- Values as read ---

str TPrefsDB::Value::Text(const str& def) const {
    if (state != ReadState::kValue) return def;
    return str(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

int TPrefsDB::Value::Int(int def) const { return state == ReadState::kValue ? Text().ToInt() : def; }

TPrefsDB::Value TPrefsDB::ValueSet::Get(const str& key) const {
    Value value;
    const auto it = values.find(key.c_str());
    if (it != values.end()) {
        value.state = ReadState::kValue;
        value.bytes = it->second;
    } else if (state == ReadState::kUnreadable) {
        value.state = ReadState::kUnreadable;
    }
    return value;
}

str TPrefsDB::ValueSet::GetString(const str& key, const str& def) const { return Get(key).Text(def); }

int TPrefsDB::ValueSet::GetInt(const str& key, int def) const { return Get(key).Int(def); }

int TPrefsDB::ValueSet::GetBytes(const str& key, void* buffer, int capacity) const {
    const auto it = values.find(key.c_str());
    if (it == values.end()) return -1;
    const int size = int(it->second.size());
    if (!buffer || capacity < size) return size;
    if (size > 0) std::memcpy(buffer, it->second.data(), it->second.size());
    return 0;
}

}  // namespace TR50
