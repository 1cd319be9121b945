// TPrefsDB: the player's preferences, profiles and saved games in one
// database file, "user:prefsdb.dat" (an SQLite file). Data is kept per
// installation (the key worked out from "install.txt") and inside it either
// as the installation's globals or per user; users are numbered from 0 by
// position and one of them may be the current user (the global "curuser").
// Keys are stored as they are, values enciphered with TStringCipher (raw
// form) so the file cannot be edited by hand.
//
// User numbers in every accessor: -2 the current user (the globals when
// there is none), -1 the installation's globals, 0 and up a user.
//
// Writes collect in one open transaction; a commit writes them at once, so
// whenever the program stops the file holds the values of the last commit.
// The writes since the last commit are also kept in order: when SQLite rolls
// the transaction back (a commit or a write failing on a full disk), a new
// transaction is opened and they are written again, so they stay pending
// and the next commit that succeeds saves them.
// A file that is not a readable store of ours is moved aside (to
// "prefsdb.dat.damaged", numbered when that exists) and the store starts
// empty with a log line. Every statement binds its values as parameters.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/data/stringcipher.h"
#include "core/base/str.h"

struct sqlite3;
struct sqlite3_stmt;

namespace TR50 {

class TPrefsDB {
public:
    // Largest "install.txt" read for the installation key.
    static constexpr int kMaxInstallFileBytes = 64 * 1024;

    // Opens (or creates) the store; with commitEnabled false no value is
    // ever written to the file (only the empty tables of a new one).
    explicit TPrefsDB(bool commitEnabled);
    // Commits (when enabled) and closes.
    ~TPrefsDB();
    TPrefsDB(const TPrefsDB&) = delete;
    TPrefsDB& operator=(const TPrefsDB&) = delete;

    str GetString(const str& key, const str& def, int user);
    int GetInt(const str& key, int def, int user);
    void SetString(const str& key, const str& value, int user, bool commit);
    void SetInt(const str& key, int value, int user, bool commit);
    // -1 when the key or the user is absent; 0 when copied; otherwise the
    // size needed (also for a null buffer).
    int GetBytes(const str& key, void* buffer, int capacity, int user);
    void SetBytes(const str& key, const void* data, int size, int user, bool commit);

    // The current user, -1 for none (also when the stored number names no
    // user, with a log line).
    int GetCurrentUser();
    // The number of users of this installation.
    int GetNumUsers() const { return int(m_userIds.size()); }
    // Removes user n (later users move down by one); nothing when out of
    // range. The current user stays the same player at his new number, or
    // becomes none when he is the one removed.
    void DeleteUser(int user);
    // Writes the pending changes to the file (when commits are enabled).
    // False when changes are still pending afterwards (the file is busy or
    // full, or a write could not start); they stay pending for the next
    // commit. True when everything is in the file, or commits are off.
    bool Commit();

    // The installation key in use (Base64 text, or "unknown").
    const str& GetInstallKey() const { return m_installKey; }
    // The file in use (empty when the store lives in memory only).
    const str& GetFilePath() const { return m_path; }
    // True when the file was held by another copy of the game at opening:
    // this store then lives in memory only and its values are lost at exit
    // (logged at opening; the game's first dialog tells the player).
    bool IsInUseElsewhere() const { return m_inUseElsewhere; }

private:
    enum class Scope { kGlobals, kUser };
    struct Target {
        Scope scope = Scope::kGlobals;
        int user = -1;  // position, for kUser
    };

    enum class OpenResult { kOpened, kCannotOpen, kBusy, kDamaged };
    OpenResult OpenFile(const str& path);
    OpenResult CheckOpenedFile();
    // The store's application id (-1 when it cannot be read); rc gets the
    // step's result (SQLITE_ROW on success).
    int ReadApplicationId(int& rc);
    static OpenResult Classify(int sqliteResult);
    void MoveDamagedFileAside(const str& path);
    OpenResult CreateSchema();
    str WorkOutInstallKey();
    void OpenInstallation();
    void LoadUsers();

    sqlite3_stmt* Statement(int id);
    bool Exec(const char* sql);
    bool BeginWrite();
    void LogError(const char* what);
    // After a failed statement or commit: notes whether SQLite rolled the
    // open transaction back.
    void NoteFailure();
    // In a fresh transaction after a rollback: the state read again from the
    // file and the pending writes made again, in order.
    void Replay();
    bool FindOrAddInstallation();
    bool RemoveUser(int user);

    // Raw value rows.
    bool ReadValue(const Target& target, const str& key, std::vector<uint8_t>& value);
    void WriteValue(const Target& target, const str& key, const void* data, int size);
    void StoreValue(const Target& target, const str& key, const std::vector<uint8_t>& enciphered);
    bool ReadMetaGlobal(const char* key, std::vector<uint8_t>& value);
    void WriteMetaGlobal(const char* key, const void* data, int size);

    std::vector<uint8_t> Encipher(const void* data, int size);
    std::vector<uint8_t> Decipher(const std::vector<uint8_t>& data);
    // Appends users until user n exists.
    void EnsureUser(int user);
    bool IsUser(int user) const { return user >= 0 && user < int(m_userIds.size()); }
    str ReadText(const Target& target, const str& key, const str& def, bool* found);

    TStringCipher m_cipher;
    str m_keyText;
    bool m_commitEnabled;
    uint32_t m_creationTime = 0;
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
    bool m_inTransaction = false;
    bool m_inUseElsewhere = false;
    // A write since the last commit, kept to be made again after a rollback.
    struct PendingWrite {
        enum class Kind { kValue, kMeta, kDeleteUser } kind;
        Target target;
        std::string key;
        std::vector<uint8_t> data;  // enciphered for values
    };
    std::vector<PendingWrite> m_pending;
    bool m_lostTransaction = false;  // rolled back with writes to make again
    bool m_replaying = false;
    str m_path;
    str m_installKey;
    int64_t m_installId = 0;
    std::vector<int64_t> m_userIds;  // by position
    str m_curUserKey{"curuser"};
    int m_curUser = -2;              // -2: not read yet
    bool m_badCurUserReported = false;  // a stored current user naming nobody was logged
    int m_reportedBadCurUser = 0;       // ... and its value
    std::map<std::string, str> m_userCache;  // the current user's values by key
};

}  // namespace TR50
