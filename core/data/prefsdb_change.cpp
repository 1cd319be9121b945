// The preferences store's changes, its one snapshot of the file and the
// values held until the file takes them (see prefsdb.h). A change is one
// Change object's: it takes the write lock, reads the file again under it,
// writes the held values first and then the change's writes into the
// snapshot's working copy, which becomes the snapshot when the commit is
// kept and is dropped otherwise. Opening is in prefsdb_open.cpp, the
// accessors in prefsdb_accessors.cpp.
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/base/log.h"
#include "core/data/prefsdb.h"
#include "core/data/prefsdb_sql.h"

namespace TR50 {

using namespace PrefsSql;

// --- Statements ---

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

TPrefsDB::SaveTrouble TPrefsDB::TroubleOfResult(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_FULL                                ? SaveTrouble::kDiskFull
           : primary == SQLITE_READONLY                          ? SaveTrouble::kReadOnly
           : primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? SaveTrouble::kBusy
                                                                 : SaveTrouble::kCannotOpen;
}

// --- Changes ---

bool TPrefsDB::Refuse(SaveTrouble trouble) {
    SetTrouble(trouble);
    if (trouble != SaveTrouble::kPlayerGone) m_refusing = true;
    m_unkeptOutside = true;
    if (m_inTransaction) {
        if (m_db && !sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
        m_inTransaction = false;
        m_work = {};
    }
    if (m_owner && m_refused == SaveTrouble::kNone) m_refused = trouble;
    return false;
}

// SQLite may have ended the transaction itself (an I/O error, a full disk,
// no memory roll it back whole); whether it did or not, nothing more is
// written under this change and its cause is the step's.
bool TPrefsDB::StepFailed(const char* what) {
    LogError(what);
    const int rc = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
    if (!m_owner) return false;
    if (m_inTransaction && m_db && sqlite3_get_autocommit(m_db))
        DebugOut("Preferences: SQLite ended the change; the whole of it is given up");
    return Refuse(TroubleOfResult(rc));
}

// Under the write lock the file is read again when another copy committed,
// so positions and values are the file's until the commit; the values held
// from earlier refused writes go first, so the change lands after them.
bool TPrefsDB::BeginWrite() {
    if (m_inTransaction) return true;
    if (m_refused != SaveTrouble::kNone) return false;
    if (!m_owner) {
        DebugOut("Preferences: a write outside a change is refused");
        return false;
    }
    if (m_readDepth > 0) {
        // A read transaction cannot become a write without risking a
        // deadlock with another copy's write.
        DebugOut("Preferences: a change made while values are read is refused");
        return Refuse(SaveTrouble::kBusy);
    }
    CheckFileStillNamed();
    if (m_detached || !m_db)
        return Refuse(m_status.trouble != SaveTrouble::kNone ? m_status.trouble : SaveTrouble::kCannotOpen);
    if (!Exec("BEGIN IMMEDIATE")) {
        LogError("start a change");
        return Refuse(TroubleOfResult(sqlite3_extended_errcode(m_db)));
    }
    m_inTransaction = true;
    // An installation another copy was adding when this one opened is
    // found (or added) before any row names it.
    if (m_installId == 0) {
        if (!FindOrAddInstallation()) return ChangeOpen() ? Refuse(SaveTrouble::kCannotOpen) : false;
        m_dataVersion = -1;
    }
    m_work = m_rows;
    if (!CheckVersion(true) || !m_inTransaction) return false;
    if (!m_rowsRead) return Refuse(SaveTrouble::kBusy);
    return WriteHeld() && ChangeOpen();
}

bool TPrefsDB::Commit() {
    // Inside a change its owner commits: this only says whether nothing
    // was refused so far.
    if (m_owner) return m_refused == SaveTrouble::kNone;
    return !std::exchange(m_unkeptOutside, false);
}

bool TPrefsDB::CommitChange() {
    PrefsCall call(*this);
    bool kept = false;
    if (m_refused != SaveTrouble::kNone) {
        SetTrouble(m_refused);
    } else if (!m_inTransaction) {
        // Nothing of it could be written (never true for an open change).
        Refuse(m_status.trouble != SaveTrouble::kNone ? m_status.trouble : SaveTrouble::kCannotOpen);
    } else if (!m_commitEnabled) {
        // A store without commits lives in memory: its writes stay there.
        kept = Exec("COMMIT");
    } else if (Exec("COMMIT")) {
        kept = true;
        SetTrouble(m_path.IsEmpty() ? SaveTrouble::kCannotOpen : SaveTrouble::kNone);
    } else {
        const int rc = sqlite3_extended_errcode(m_db);
        LogError("commit");
        // Busy (other copies read beyond the wait) or rolled back (a full
        // disk): the change is given up, never held open, as its lock
        // would stop every other copy's reads. An I/O error at the commit
        // leaves unknown whether it landed: told as such, and the file is
        // read again before anything is served from it.
        if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
        const bool unknown = (rc & 0xFF) == SQLITE_IOERR;
        SetTrouble(unknown ? SaveTrouble::kWriteFailed : TroubleOfResult(rc));
        m_refusing = true;
        if (unknown) m_dataVersion = -1;
    }
    m_inTransaction = false;
    if (kept) {
        m_rows = std::move(m_work);
        m_rowsRead = true;
        SettleHeld();
        if (m_commitEnabled) NoteWritableAgain();
    } else {
        m_unkeptOutside = true;
    }
    m_work = {};
    return kept;
}

// A kept commit after a refusal: the game is told to save what it holds.
void TPrefsDB::NoteWritableAgain() {
    if (!m_refusing) return;
    m_refusing = false;
    ++m_writableAgain;
}

// The open change ends without a commit: nothing of it is in the file and
// the snapshot is as it was before it.
void TPrefsDB::EndChange() {
    if (m_inTransaction && m_db && !sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    m_inTransaction = false;
    m_work = {};
    m_refused = SaveTrouble::kNone;
    m_owner = nullptr;
    m_joinedOpen = 0;
}

TPrefsDB::Change::Change(TPrefsDB& db) : m_db(db) {
    if (m_db.m_owner) {
        m_serial = m_db.m_changeSerial;
        ++m_db.m_joinedOpen;
        return;
    }
    m_owner = true;
    m_serial = ++m_db.m_changeSerial;
    m_db.m_owner = this;
    m_db.m_joinedOpen = 0;
    m_db.m_refused = SaveTrouble::kNone;
    PrefsCall call(m_db);
    m_db.BeginWrite();
}

TPrefsDB::Change::~Change() {
    if (m_done) return;
    m_done = true;
    if (m_owner) {
        // Given up by the code that began it, not by the file: nothing of
        // it is held for a later write.
        if (m_db.m_owner == this && m_db.m_refused == SaveTrouble::kNone) m_db.DropHeldOf(m_serial);
        if (m_db.m_owner == this) m_db.EndChange();
        return;
    }
    if (m_db.m_owner && m_serial == m_db.m_changeSerial) {
        --m_db.m_joinedOpen;
        // A joined change left without its end gives the whole one up.
        if (m_db.m_refused == SaveTrouble::kNone) {
            DebugOut("Preferences: a part of a change ended without finishing; the change is given up");
            m_db.DropHeldOf(m_serial);
            m_db.Refuse(SaveTrouble::kCannotOpen);
        }
    }
}

TPrefsDB::Change::Outcome TPrefsDB::Change::Finish() {
    if (m_done) return Outcome::kRefused;
    m_done = true;
    const bool current = m_db.m_owner && m_serial == m_db.m_changeSerial;
    if (!m_owner) {
        if (!current) return Outcome::kRefused;
        --m_db.m_joinedOpen;
        return m_db.m_refused == SaveTrouble::kNone ? Outcome::kNotYet : Outcome::kRefused;
    }
    if (m_db.m_owner != this) return Outcome::kRefused;  // given up at a frame
    if (m_db.m_joinedOpen > 0 && m_db.m_refused == SaveTrouble::kNone) {
        DebugOut("Preferences: a change is committed while a part of it is still open; it is given up");
        m_db.DropHeldOf(m_serial);
        m_db.Refuse(SaveTrouble::kCannotOpen);
    }
    const bool kept = m_db.CommitChange();
    m_db.EndChange();
    return kept ? Outcome::kKept : Outcome::kRefused;
}

bool TPrefsDB::Change::IsOpen() const {
    return !m_done && m_db.m_owner && m_serial == m_db.m_changeSerial && m_db.ChangeOpen();
}

// --- The snapshot ---

// Inside this store's own write transaction no other copy can commit.
void TPrefsDB::Refresh() {
    if (!m_db || m_inTransaction) return;
    CheckFileStillNamed();
    if (m_readDepth == 0) CheckVersion(false);
}

// The version changes only when another connection commits (this one's
// commits leave it). A read that fails is remembered: without a wait it is
// tried again at the beat or after another copy's commit, not at each read.
bool TPrefsDB::CheckVersion(bool wait) {
    const bool spent = m_wait.spent;
    if (!wait) m_wait.spent = true;
    const int64_t version = DataVersion();
    if (!wait) m_wait.spent = spent;
    if (version < 0) {
        if (m_inTransaction) StepFailed("read the file's version");
        m_readsBlocked = true;
        return false;
    }
    if (version == m_dataVersion && m_rowsRead && !m_readsBlocked) return true;
    // A read that failed since the last commit seen is tried again only by
    // a read that may wait (a change, a load) or at the beat.
    if (version == m_dataVersion && !wait) return false;
    m_dataVersion = version;
    return Reload(wait);
}

int64_t TPrefsDB::DataVersion() {
    sqlite3_stmt* s = Statement(kDataVersion);
    if (!s) return -1;
    StatementScope scope(s);
    return sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
}

// Every row of this installation: the users in order, all their values and
// the installation's. False when any step failed.
bool TPrefsDB::ReadRows(Rows& rows) {
    if (m_installId == 0 && !FindInstallation()) return false;
    std::vector<uint8_t> raw;
    sqlite3_stmt* s = Statement(kSelectUserIds);
    if (!s) return false;
    {
        StatementScope scope(s);
        sqlite3_bind_int64(s, 1, m_installId);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(s, 0);
            rows.ids.push_back(id);
            rows.users[id];
        }
        if (rc != SQLITE_DONE) return false;
    }
    for (const int which : {kSelectAllUserValues, kSelectGlobals}) {
        s = Statement(which);
        if (!s) return false;
        StatementScope scope(s);
        sqlite3_bind_int64(s, 1, m_installId);
        const int first = which == kSelectAllUserValues ? 1 : 0;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char* key = reinterpret_cast<const char*>(sqlite3_column_text(s, first));
            ColumnBlob(s, first + 1, raw);
            Values& values = which == kSelectGlobals ? rows.globals : rows.users[sqlite3_column_int64(s, 0)];
            values[key ? key : ""] = Decipher(raw);
        }
        if (rc != SQLITE_DONE) return false;
    }
    return true;
}

// One read, as of one moment, of every row this installation has: whole or
// not at all (a failed read keeps the last snapshot, and inside a change
// gives the change up).
bool TPrefsDB::Reload(bool wait) {
    if (!m_db) return false;
    if (m_readNothing) {
        // Detached from a file that is there but was not read: its values
        // are unknown, never the empty memory's.
        m_rowsRead = false;
        return false;
    }
    const bool spent = m_wait.spent;
    if (!wait) m_wait.spent = true;
    const bool ownTransaction = !m_inTransaction && m_readDepth == 0 && sqlite3_get_autocommit(m_db);
    bool ok = !ownTransaction || Exec("BEGIN");
    Rows rows;
    ok = ok && ReadRows(rows);
    if (!ok) {
        if (m_inTransaction) StepFailed("read the players under the change");
        else LogError("read the players (the last ones read stay)");
    }
    if (ownTransaction && !sqlite3_get_autocommit(m_db)) Exec("COMMIT");
    if (!wait) m_wait.spent = spent;
    if (!ok) {
        m_readsBlocked = true;
        return false;
    }
    m_rows = std::move(rows);
    if (m_inTransaction) m_work = m_rows;
    m_rowsRead = true;
    m_readsBlocked = false;
    SettleHeld();
    if (m_greetPending) TakeGreetedPlayer();
    if (m_own.id != 0 && !IsOwnPresent() && m_reportedGone != m_own.id && (m_storeId != 0 || !m_detached)) {
        DebugOut(StrFormat("Preferences: this copy's player (id %lld) is not in the file (removed by another copy, "
                           "or another file); her saves are refused",
                           static_cast<long long>(m_own.id)));
        m_reportedGone = m_own.id;
    }
    return true;
}

// --- Held values ---

void TPrefsDB::SettleHeld() {
    std::set<uint64_t> superseded;
    for (auto it = m_held.begin(); it != m_held.end();) {
        const HeldValue& held = it->second;
        const Values* values = nullptr;
        if (it->first.first == 0) {
            values = &m_rows.globals;
        } else if (const auto user = m_rows.users.find(it->first.first); user != m_rows.users.end()) {
            values = &user->second;
        }
        if (!values) {
            ++it;  // not in the file: kept while this copy runs
            continue;
        }
        const auto found = values->find(it->first.second);
        const bool there = found != values->end();
        if (there && found->second == held.bytes) {
            it = m_held.erase(it);
            continue;
        }
        // Another copy saved it since it was set: the newer save wins, and
        // the rest of the change that set it is not saved over it.
        if (held.baseKnown && (there ? held.baseAbsent || found->second != held.base : !held.baseAbsent))
            superseded.insert(held.group);
        ++it;
    }
    if (!superseded.empty())
        std::erase_if(m_held, [&](const auto& entry) { return superseded.count(entry.second.group) > 0; });
}

// Held from now on (until the file holds it); what the file held before is
// kept with it when known.
void TPrefsDB::Hold(const Whose& whose, const str& key, const void* data, int size) {
    const int64_t id = whose.kind == Whose::kGlobals ? 0 : whose.id;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const auto [it, added] = m_held.try_emplace({id, key.c_str()});
    HeldValue& held = it->second;
    if (added) {
        const Values* values = nullptr;
        if (id == 0) values = &m_rows.globals;
        else if (const auto user = m_rows.users.find(id); user != m_rows.users.end()) values = &user->second;
        held.baseKnown = m_rowsRead && values;
        const auto found = values ? values->find(key.c_str()) : Values::const_iterator();
        held.baseAbsent = !values || found == values->end();
        if (!held.baseAbsent) held.base = found->second;
    }
    held.bytes.assign(bytes, bytes + (size > 0 ? size : 0));
    held.group = m_changeSerial;
}

void TPrefsDB::DropHeldOf(uint64_t group) {
    std::erase_if(m_held, [group](const auto& entry) { return entry.second.group == group; });
}

bool TPrefsDB::HasHeldToWrite() const {
    for (const auto& [key, held] : m_held)
        if (key.first == 0 || m_rows.users.count(key.first)) return true;
    return false;
}

// Inside the change, before its own writes: every held value whose row the
// file has (a player not in the file keeps hers held).
bool TPrefsDB::WriteHeld() {
    for (const auto& [key, held] : m_held) {
        if (key.first != 0 && !m_work.users.count(key.first)) continue;
        if (!WriteValue(key.first, str(key.second.c_str()), held.bytes.data(), int(held.bytes.size()))) return false;
    }
    return true;
}

bool TPrefsDB::HoldString(const str& key, const str& value, int user) {
    PrefsCall call(*this);
    Refresh();
    const Whose whose = Resolve(user);
    if (!whose.own || whose.kind == Whose::kNobody) {
        DebugOut(StrFormat("Preferences: %s is not held: only this copy's player's values and the installation's are",
                           key.c_str()));
        return false;
    }
    Hold(whose, key, value.c_str(), value.ByteLength());
    m_held[{whose.kind == Whose::kGlobals ? 0 : whose.id, key.c_str()}].group = 0;  // the screens' group
    // Joined to an open change, it is written with it.
    if (m_owner && m_inTransaction && ChangeOpen())
        WriteValue(whose.kind == Whose::kGlobals ? 0 : whose.id, key, value.c_str(), value.ByteLength());
    return true;
}

bool TPrefsDB::HoldInt(const str& key, int value, int user) { return HoldString(key, StrFormat("%d", value), user); }

// One try: a change with the held values (or the installation's key when
// none is held), waiting for another copy only briefly.
void TPrefsDB::ResaveHeld() {
    if (m_detached || m_readDepth > 0 || m_owner) return;
    PrefsCall call(*this, std::min(s_lockWaitMs, kRetryWaitMs));
    const bool any = HasHeldToWrite();
    Change change(*this);
    if (change.IsOpen() && !any) WriteMetaGlobal("lastkey", m_installKey.c_str(), m_installKey.ByteLength() + 1);
    if (change.Commit()) {
        m_retryBackoff = 1;
        DebugOut("Preferences: the file can be written again");
    } else if (m_status.trouble == SaveTrouble::kDiskFull) {
        // Still full: each try writes and gives back the journal, so the
        // tries space out (up to one in 32 beats).
        m_retryBackoff = std::min(m_retryBackoff * 2, 32);
        m_beatsToSkip = m_retryBackoff - 1;
    }
}

}  // namespace TR50
