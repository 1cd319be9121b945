// The preferences store's accessors (see prefsdb.h): whom a user number
// means, the values served from the one snapshot (with what this copy set
// and the file does not hold yet), the users, the current user and the
// rows written. Changes and the snapshot are in prefsdb_change.cpp,
// opening and recovery in prefsdb_open.cpp.
#include "core/data/prefsdb.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/base/log.h"
#include "core/data/prefsdb_sql.h"

namespace TR50 {

using namespace PrefsSql;

namespace {

// A public write's change: it joins the open one, or is one of its own.
class WriteScope {
public:
    WriteScope(TPrefsDB& db, bool changeOpen) : m_joined(changeOpen) {
        if (!m_joined) m_own.emplace(db);
    }
    // The write's result as its caller sees it: committed (its own change)
    // or nothing refused so far (joined).
    bool End(bool ok, bool stillOpen) {
        if (m_own) return m_own->Commit() && ok;
        return ok && stillOpen;
    }

private:
    bool m_joined;
    std::optional<TPrefsDB::Change> m_own;
};

}  // namespace

// --- Whom a user number means ---

// -1 the installation's values; -2 this copy's player (the installation's
// when there is none); 0 and up the user at that position as the snapshot
// (or the open change) holds it, the position just past the last one to be
// added by a write. This copy's player, and the installation's values
// standing for her, are held when set.
TPrefsDB::Whose TPrefsDB::Resolve(int user) const {
    Whose whose;
    if (user == -2 && m_greetPending) {
        whose.unknown = true;
    } else if (user == -1 || (user == -2 && m_own.id == 0)) {
        whose.kind = Whose::kGlobals;
        whose.own = true;
    } else if (user == -2) {
        whose.kind = Whose::kUser;
        whose.id = m_own.id;
        whose.own = true;
    } else if (IsUser(user)) {
        whose.kind = Whose::kUser;
        whose.id = IdAt(user);
        whose.own = whose.id == m_own.id && m_own.store == m_storeId;
    } else if (user >= 0 && user == int(View().ids.size())) {
        whose.added = true;
    }
    return whose;
}

// Held first (what this copy set is shown as set), then the snapshot.
TPrefsDB::Value TPrefsDB::ValueOf(const Whose& whose, const str& key) const {
    Value value;
    if (whose.unknown) value.state = ReadState::kUnreadable;
    if (whose.kind == Whose::kNobody) return value;
    const int64_t id = whose.kind == Whose::kGlobals ? 0 : whose.id;
    if (const auto held = m_held.find({id, key.c_str()}); held != m_held.end()) {
        value.state = ReadState::kValue;
        value.bytes = held->second.bytes;
        return value;
    }
    if (!m_rowsRead && !m_inTransaction) {
        value.state = ReadState::kUnreadable;
        return value;
    }
    const Rows& rows = View();
    const Values* values = nullptr;
    if (id == 0) values = &rows.globals;
    else if (const auto user = rows.users.find(id); user != rows.users.end()) values = &user->second;
    if (!values) return value;  // not in the file: absent
    if (const auto found = values->find(key.c_str()); found != values->end()) {
        value.state = ReadState::kValue;
        value.bytes = found->second;
    }
    return value;
}

bool TPrefsDB::IsOwnPresent() const {
    return m_own.id != 0 && m_own.store == m_storeId && PositionOf(m_own.id) >= 0;
}

int TPrefsDB::PositionOf(int64_t id) const {
    const std::vector<int64_t>& ids = View().ids;
    const auto it = std::find(ids.begin(), ids.end(), id);
    return id == 0 || it == ids.end() ? -1 : int(it - ids.begin());
}

// --- The users ---

// A player's id is random, made with her: no copy of the file (a backup
// put back included) can hand out an id a running copy still plays, as a
// counter kept in the file could. Inside the open change.
int64_t TPrefsDB::InsertUser() {
    if (!BeginWrite()) return 0;
    sqlite3_stmt* s = Statement(kInsertUser);
    if (!s) return Refuse(SaveTrouble::kCannotOpen), 0;
    static std::random_device device;
    for (int attempt = 0; attempt < 8; ++attempt) {
        StatementScope scope(s);
        int64_t id = 0;
        while (id <= 0) id = int64_t(((uint64_t(device()) << 32) ^ device()) >> 1);
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, m_installId);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW && sqlite3_column_int64(s, 0) == id && sqlite3_step(s) == SQLITE_DONE) {
            m_work.ids.push_back(id);
            m_work.users[id];
            return id;
        }
        if ((sqlite3_extended_errcode(m_db) & 0xFF) != SQLITE_CONSTRAINT) break;
    }
    StepFailed("add a user");
    return 0;
}

int TPrefsDB::AddUser() {
    PrefsCall call(*this);
    WriteScope scope(*this, m_owner != nullptr);
    const int64_t id = ChangeOpen() ? InsertUser() : 0;
    const int position = id != 0 ? PositionOf(id) : -1;
    return scope.End(id != 0, ChangeOpen()) ? position : -1;
}

// Inside the open change; the greeted id goes with the user it names.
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
        if (sqlite3_step(s) != SQLITE_DONE) return StepFailed("remove a user");
    }
    m_work.ids.erase(m_work.ids.begin() + PositionOf(id));
    m_work.users.erase(id);
    return current != id && !legacy ? true : StoreCurrentUser(current == id ? 0 : current);
}

int TPrefsDB::GetNumUsers() {
    PrefsCall call(*this);
    Refresh();
    return int(View().ids.size());
}

int TPrefsDB::GetCurrentUser() {
    PrefsCall call(*this);
    Refresh();
    return IsOwnPresent() ? PositionOf(m_own.id) : -1;
}

bool TPrefsDB::IsCurrentUserGone() {
    PrefsCall call(*this);
    Refresh();
    // A store that read nothing cannot tell.
    return m_own.id != 0 && m_rowsRead && (m_storeId != 0 || !m_detached) && !IsOwnPresent();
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

// Choosing a player changes whom the accessors mean, and whom the next
// start greets; the values held for the one chosen before are written first
// (the change's begin writes them).
bool TPrefsDB::SetCurrentUserId(const UserRef& user, bool /*commit*/) {
    PrefsCall call(*this);
    WriteScope scope(*this, m_owner != nullptr);
    if (ChangeOpen() && user.id != 0 && (user.store != m_storeId || PositionOf(user.id) < 0)) {
        DebugOut(StrFormat("Preferences: no user has the id %lld in this file; the current user stays",
                           static_cast<long long>(user.id)));
        return false;  // the change rolls back: nothing was written
    }
    const UserRef before = m_own;
    const bool pending = m_greetPending;
    m_own = {user.id, m_storeId};
    m_greetPending = false;
    bool ok = ChangeOpen() && StoreCurrentUser(user.id);
    ok = scope.End(ok, ChangeOpen());
    if (!ok) {
        m_own = before;
        m_greetPending = pending;
    }
    return ok;
}

bool TPrefsDB::DeleteUser(int user) {
    PrefsCall call(*this);
    WriteScope scope(*this, m_owner != nullptr);
    const bool removed = ChangeOpen() && IsUser(user) && DeleteUserId({IdAt(user), m_storeId});
    return scope.End(removed, ChangeOpen());
}

bool TPrefsDB::DeleteUserId(const UserRef& user) {
    PrefsCall call(*this);
    WriteScope scope(*this, m_owner != nullptr);
    if (ChangeOpen() && (user.store != m_storeId || PositionOf(user.id) < 0)) {
        DebugOut(StrFormat("Preferences: no user has the id %lld in this file; nobody is removed",
                           static_cast<long long>(user.id)));
        return false;  // the change rolls back: nothing was written
    }
    const bool removed = ChangeOpen() && RemoveUser(user.id);
    if (!scope.End(removed, ChangeOpen())) return false;
    if (m_own == user) m_own = {};
    return true;
}

// --- The current user ---

int64_t TPrefsDB::StoredCurrentUserId(bool* legacy, bool* known) const {
    *legacy = false;
    if (known) *known = m_rowsRead || m_inTransaction;
    if (!m_rowsRead && !m_inTransaction) return 0;
    const Values& globals = View().globals;
    if (const auto found = globals.find(kCurUserIdKey); found != globals.end())
        return std::strtoll(std::string(found->second.begin(), found->second.end()).c_str(), nullptr, 10);
    const auto found = globals.find(m_curUserKey.c_str());
    if (found == globals.end()) return 0;
    *legacy = true;
    const int user = std::atoi(std::string(found->second.begin(), found->second.end()).c_str());
    if (user < -2 || user >= int(View().ids.size()))
        DebugOut(StrFormat("Preferences: the current user %d names no user (there are %d); none is current", user,
                           int(View().ids.size())));
    return IdAt(user);
}

bool TPrefsDB::StoreCurrentUser(int64_t id) {
    const str text = StrFormat("%lld", static_cast<long long>(id));
    return WriteValue(0, kCurUserIdKey, text.c_str(), text.ByteLength());
}

// "curuser" set as a position: that user becomes current.
bool TPrefsDB::SetCurrentUserText(const str& text) {
    const int user = text.ToInt();
    if (user < -2 || user >= int(View().ids.size()))
        DebugOut(StrFormat("Preferences: the current user %d names no user (there are %d); none is current", user,
                           int(View().ids.size())));
    m_own = {IdAt(user), m_storeId};
    m_greetPending = false;
    return StoreCurrentUser(m_own.id);
}

// "curuser" reads as the current user's position once one is stored (-1
// for none); unknown (the default) while the greeted player is not read.
str TPrefsDB::ReadGlobalText(const str& key, const str& def) {
    if (m_greetPending || (!m_rowsRead && !m_inTransaction)) return def;
    const Values& globals = View().globals;
    if (m_own.id != 0 || globals.count(kCurUserIdKey))
        return StrFormat("%d", IsOwnPresent() ? PositionOf(m_own.id) : -1);
    return ValueOf(Resolve(-1), key).Text(def);
}

// --- Accessors ---

TPrefsDB::Value TPrefsDB::GetValue(const str& key, int user) {
    PrefsCall call(*this);
    if (s_readHook) s_readHook();
    Refresh();
    const Whose whose = Resolve(user);
    if (key == m_curUserKey && whose.kind == Whose::kGlobals) {
        const str text = ReadGlobalText(key, str());
        Value value;
        if (m_greetPending || (!m_rowsRead && !m_inTransaction)) value.state = ReadState::kUnreadable;
        if (text.IsNotEmpty()) {
            value.state = ReadState::kValue;
            value.bytes.assign(text.c_str(), text.c_str() + text.ByteLength());
        }
        return value;
    }
    return ValueOf(whose, key);
}

str TPrefsDB::GetString(const str& key, const str& def, int user) {
    PrefsCall call(*this);
    if (key == m_curUserKey && Resolve(user).kind == Whose::kGlobals) {
        if (s_readHook) s_readHook();
        Refresh();
        return ReadGlobalText(key, def);
    }
    return GetValue(key, user).Text(def);
}

// Read as of one moment under a read lock, waiting for another copy once:
// the snapshot when no other copy committed since, else the file read again.
TPrefsDB::ValueSet TPrefsDB::LoadValues(int user) {
    PrefsCall call(*this);
    ValueSet set;
    if (s_readHook) s_readHook();
    bool read = m_inTransaction || m_readDepth > 0;
    if (!read && m_db) {
        CheckFileStillNamed();
        const bool began = sqlite3_get_autocommit(m_db) && Exec("BEGIN");
        read = CheckVersion(true);
        if (began && !sqlite3_get_autocommit(m_db)) Exec("COMMIT");
    }
    if (!read || (!m_rowsRead && !m_inTransaction)) {
        set.state = ReadState::kUnreadable;
        return set;
    }
    const Whose whose = Resolve(user);
    if (whose.unknown) set.state = ReadState::kUnreadable;
    if (whose.kind == Whose::kNobody) return set;
    const int64_t id = whose.kind == Whose::kGlobals ? 0 : whose.id;
    const Rows& rows = View();
    if (id != 0) {
        const auto found = rows.users.find(id);
        if (found == rows.users.end()) return set;  // not in the file
        set.values = found->second;
    } else {
        set.values = rows.globals;
    }
    set.state = ReadState::kValue;
    // What this copy set and the file does not hold yet is what the player
    // played, read as every single read gives it.
    for (auto it = m_held.lower_bound({id, std::string()}); it != m_held.end() && it->first.first == id; ++it)
        set.values[it->first.second] = it->second.bytes;
    return set;
}

int TPrefsDB::GetInt(const str& key, int def, int user) {
    return GetString(key, StrFormat("%d", def), user).ToInt();
}

bool TPrefsDB::SetString(const str& key, const str& value, int user, bool /*commit*/) {
    return SetValue(key, value.c_str(), value.ByteLength(), user, &value);
}

bool TPrefsDB::SetInt(const str& key, int value, int user, bool commit) {
    return SetString(key, StrFormat("%d", value), user, commit);
}

bool TPrefsDB::SetBytes(const str& key, const void* data, int size, int user, bool /*commit*/) {
    if (size < 0 || (!data && size > 0)) size = 0;
    return SetValue(key, data, size, user, nullptr);
}

// The change is opened before the user number is resolved: positions then
// name the users as the file holds them while this write lands.
bool TPrefsDB::SetValue(const str& key, const void* data, int size, int user, const str* text) {
    PrefsCall call(*this);
    WriteScope scope(*this, m_owner != nullptr);
    const Whose whose = Resolve(user);
    bool ok = false;
    if (text && key == m_curUserKey && whose.kind == Whose::kGlobals) {
        ok = ChangeOpen() && SetCurrentUserText(*text);
    } else if (whose.kind != Whose::kNobody) {
        // This copy's player's values and the installation's are shown as
        // set while the game runs, whatever the file takes.
        if (whose.own) Hold(whose, key, data, size);
        ok = WriteValue(whose.kind == Whose::kGlobals ? 0 : whose.id, key, data, size);
    } else if (whose.added) {
        // The position just past the last adds one user (older stores
        // made users so); any further one names nobody.
        const int64_t id = ChangeOpen() ? InsertUser() : 0;
        ok = id != 0 && WriteValue(id, key, data, size);
    } else if (whose.unknown) {
        DebugOut(StrFormat("Preferences: %s is not stored: this copy's player could not be read yet", key.c_str()));
        Refuse(SaveTrouble::kBusy);
    } else {
        DebugOut(StrFormat("Preferences: no user %d to store %s for; refused", user, key.c_str()));
    }
    return scope.End(ok, ChangeOpen());
}

int TPrefsDB::GetBytes(const str& key, void* buffer, int capacity, int user) {
    const Value value = GetValue(key, user);
    if (!value.IsValue()) return -1;
    const std::vector<uint8_t>& plain = value.bytes;
    const int size = int(plain.size());
    if (!buffer || capacity < size) return size;
    if (size > 0) std::memcpy(buffer, plain.data(), plain.size());
    return 0;
}

// --- Rows ---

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

// Inside the open change.
bool TPrefsDB::WriteMetaGlobal(const char* key, const void* data, int size) {
    if (!BeginWrite()) return false;
    sqlite3_stmt* s = Statement(kUpsertMeta);
    if (!s) return Refuse(SaveTrouble::kCannotOpen);
    StatementScope scope(s);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
    BindBlob(s, 2, data, size);
    return sqlite3_step(s) == SQLITE_DONE || StepFailed("store lastkey");
}

// Inside the open change: the row, and the change's view of the snapshot.
// User id 0: the installation's values.
bool TPrefsDB::WriteValue(int64_t user, const str& key, const void* data, int size) {
    if (!BeginWrite()) return false;
    if (user != 0 && PositionOf(user) < 0) {
        DebugOut(StrFormat("Preferences: %s is not stored: the player is not in the file", key.c_str()));
        return Refuse(SaveTrouble::kPlayerGone);
    }
    sqlite3_stmt* s = Statement(user == 0 ? kUpsertGlobal : kUpsertUserValue);
    if (!s) return Refuse(SaveTrouble::kCannotOpen);
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, user == 0 ? m_installId : user);
    BindText(s, 2, key);
    const std::vector<uint8_t> enciphered = Encipher(data, size);
    BindBlob(s, 3, enciphered.data(), int(enciphered.size()));
    if (sqlite3_step(s) != SQLITE_DONE) return StepFailed("store a value");
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    (user == 0 ? m_work.globals : m_work.users[user])[key.c_str()].assign(bytes, bytes + (size > 0 ? size : 0));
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

// --- Read transactions ---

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
