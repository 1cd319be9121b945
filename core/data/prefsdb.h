// TPrefsDB: the player's preferences, profiles and saved games in one
// database file, "user:prefsdb.dat" (an SQLite file). Data is kept per
// installation (the key worked out from "install.txt") and inside it either
// as the installation's globals or per user. Every user has a stable id in
// the file; the accessors number users from 0 by position (in the order
// they were added), as the file holds them at the call.
//
// The current user is this copy's own player, kept by id: the one stored
// as current when the store opened, then whoever this copy makes current.
// Another copy choosing, adding or removing players never changes him. The
// global "curuserid" only holds whom the next start greets (written when
// this copy makes a user current); the global "curuser" of older stores
// held a position and is read once and turned into an id. Reading or
// writing "curuser" through the accessors gives or takes the current
// user's position. A current user another copy removed stays current but
// gone: his values read as their defaults, writes for him are refused and
// the next commit reports failure (GetSaveStatus says why); no other
// user's values are touched.
// Keys are stored as they are, values enciphered with TStringCipher (raw
// form) so the file cannot be edited by hand.
//
// User numbers in every accessor: -2 the current user (the globals when
// there is none), -1 the installation's globals, 0 and up a user.
//
// Writes collect in one open transaction; a commit writes them at once, so
// whenever the program stops the file holds the values of the last commit.
// Each commit also records a mark of its own in the file, so a commit whose
// result is unknown (an I/O error) is looked up before anything is written
// again. The writes since the last commit are also kept in order: when
// SQLite rolls the transaction back (a commit or a write failing on a full
// disk), a new transaction is opened and they are written again, so they
// stay pending and the next commit that succeeds saves them. Made again,
// a user added by this copy whose name another user of the file has now is
// taken as that user (his values written over hers), not added twice.
// A file that is not a readable store of ours is moved aside (to
// "prefsdb.dat.damaged", numbered when that exists) and the store starts
// empty with a log line; only when the file at the path under the lock is
// the very file judged damaged (device and inode), and no other connection
// holds it. Before each transaction the store checks that its path still
// names the file it has open, and opens the path again when it does not.
// Every statement binds its values as parameters.
//
// Several copies of the game may use one file at once. Before a value is
// served (also from the current user's cache) the store checks whether
// another copy committed since it last looked, and then reads the users
// again; a ReadTransaction reads many values as of one moment. Opening a
// sound store only reads it (another copy's open write transaction does
// not stop it) and waits for another copy's commit as long as a commit may
// take. A store that cannot write its file (held by another copy beyond
// the wait, a read-only file or mount, something else at the path, an
// error opening it) lives in memory, with the file's users and values when
// it could read them; it keeps every write pending, reports every commit
// as failed and tries the file again, read-write, at each commit (waiting
// as long as a commit may take) and at each RetryFileIfDue the game calls
// while it runs: once it opens, the pending writes are made there and
// committed. A commit another copy's reads hold off beyond the wait gives
// its transaction up (holding it would stop every other copy's reads) and
// keeps its writes pending; they read back as written meanwhile.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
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

    // The current user's position, -1 for none (also when the stored number
    // names no user, with a log line, and when another copy removed him).
    int GetCurrentUser();
    // The current user's id, 0 for none. Still his id when another copy
    // removed him (IsCurrentUserGone).
    int64_t GetCurrentUserId() {
        m_aliases.erase(m_ownUserId);
        return m_ownUserId;
    }
    // True when this copy's current user was removed by another copy.
    bool IsCurrentUserGone();
    // The id of the user at a position (0 when there is none), and the
    // position of a user id (-1 when the file holds no such user). An id
    // given out keeps naming its user in every call that takes one, also
    // when a save that added him failed and he was added again under
    // another id.
    int64_t GetUserId(int user);
    int GetUserPosition(int64_t id);
    // Makes the user with this id current (0: none) and stores him as the
    // one the next start greets. False (nothing changed) when no user has
    // the id.
    bool SetCurrentUserId(int64_t id, bool commit);
    // The number of users of this installation.
    int GetNumUsers();
    // Adds a user at the end and gives his position (-1 when he cannot be
    // added). The change stays open until the next commit, so positions
    // hold until then whatever other copies do.
    int AddUser();
    // Removes user n (later users move down by one); nothing when out of
    // range. The current user stays the same player at his new number, or
    // becomes none when he is the one removed.
    void DeleteUser(int user);
    // Removes the user with this id (committed at once); false when the
    // file holds no such user (another copy removed him).
    bool DeleteUserId(int64_t id);
    // Writes the pending changes to the file (when commits are enabled).
    // False when changes are still pending afterwards (the file is busy or
    // full, or a write could not start, or the store lives in memory only);
    // they stay pending for the next commit. True when everything is in the
    // file, or commits are off.
    bool Commit();

    // Reads inside it see the file as of one moment: no other copy's commit
    // lands between them. Writes wait until it ends (a write inside one is
    // kept pending and made by the next write or commit). Nests.
    class ReadTransaction {
    public:
        explicit ReadTransaction(TPrefsDB& db);
        ~ReadTransaction();
        ReadTransaction(const ReadTransaction&) = delete;
        ReadTransaction& operator=(const ReadTransaction&) = delete;

    private:
        TPrefsDB& m_db;
        bool m_began = false;
    };

    // The installation key in use (Base64 text, or "unknown").
    const str& GetInstallKey() const { return m_installKey; }
    // The file in use (empty when the store lives in memory only).
    const str& GetFilePath() const { return m_path; }
    // True while the file, held by another copy of the game at opening (in
    // the middle of a commit for longer than the wait), could not be read:
    // this store then lives in memory only, its commits
    // report failure, and each commit tries the file again (logged at
    // opening; the game tells the player in a dialog).
    bool IsInUseElsewhere() const { return m_inUseElsewhere; }

    // Why saves are not kept, for the player to be told.
    enum class SaveTrouble {
        kNone,        // saves are kept
        kBusy,        // another copy held the file beyond the wait
        kReadOnly,    // the file or its folder's mount cannot be written
        kNotAFile,    // something else (a folder) stands at the file's path
        kDiskFull,    // a commit found the disk full
        kPlayerGone,  // the current player was removed by another copy
        kCannotOpen,  // the file cannot be opened or written for another cause (or
                      // there is no user folder)
    };
    struct SaveStatus {
        SaveTrouble trouble = SaveTrouble::kNone;
        str file;         // the store's file (empty when there is no user folder)
        str movedAside;   // where a damaged store was kept during this run, "" when none
        uint32_t sequence = 0;  // grows whenever trouble or movedAside changes
    };
    // Set by opening and by every commit: kNone after a commit that kept
    // everything; the last failure's cause otherwise.
    const SaveStatus& GetSaveStatus() const { return m_status; }
    // True while this store cannot write its file and keeps its writes
    // pending in memory (see the top of this file).
    bool IsDetached() const { return m_detached; }
    // Tries the file again, read-write, when the store is detached, waiting
    // for another copy's lock no longer than kRetryWaitMs; once it opens the
    // pending writes are made there and committed. True when the store is
    // on its file (also when it was already).
    bool RetryFile();
    // RetryFile when the store is detached and kRetryIntervalMs have passed
    // since the last try (nowMs: any millisecond clock; the game calls it
    // every frame with the engine time).
    void RetryFileIfDue(int32_t nowMs);
    static constexpr int kRetryIntervalMs = 1000;
    static constexpr int kRetryWaitMs = 50;
    // How long opening and every statement wait for another copy's lock:
    // longer than any save takes. Tests shorten it (0 or more).
    static constexpr int kLockWaitMs = 5000;
    static void SetLockWaitMs(int ms);
    // Called at the start of every GetString and GetBytes (null: none). Tests
    // let another copy save in the middle of a load with it.
    static void SetReadHook(std::function<void()> hook);
    // Called each time a statement finds the file locked by another copy,
    // before it waits (null: none). Tests let the other copy go on with it.
    static void SetBusyHook(std::function<void()> hook);

private:
    enum class Scope { kGlobals, kUser };
    struct Target {
        Scope scope = Scope::kGlobals;
        int64_t user = 0;  // the user's id, for kUser
    };

    // kReadOnly: the file could only be opened for reading; the connection
    // is left open for TakeIntoMemory.
    enum class OpenResult { kOpened, kCannotOpen, kBusy, kDamaged, kReadOnly };
    OpenResult OpenFile(const str& path, int waitMs);
    // Opens the file, moving a damaged one aside when no other connection
    // holds it (kBusy when one does).
    OpenResult OpenOrRecover(const str& path, int waitMs);
    // Detached: tries the file again and, when it opens read-write, moves
    // there with every pending write.
    bool TryFileAgain(int waitMs);
    // Commit without the refused-write rule.
    bool CommitPending();
    // The id of a user in the file (not one this replay added) named as the
    // pending writes name the user added under the id added, 0 for none.
    int64_t SameNamedUser(int64_t added, const std::map<int64_t, int64_t>& ids);
    // After opening failed (m_db null, or the read-only connection): the
    // store goes to memory, with the read-only file's contents, and is
    // detached for the trouble the result and the path say.
    void Detach(OpenResult result);
    // Copies the open (read-only) file into a new memory database that
    // replaces it; false (nothing open) when it cannot.
    bool TakeIntoMemory();
    // Closes and opens the path again when it no longer names the file
    // open (moved aside or replaced by another copy); before a transaction.
    void CheckFileStillNamed();
    // After a commit failed with an I/O error: whether the file holds this
    // commit's mark all the same.
    bool CommitLanded();
    void WriteCommitMark();
    void SetTrouble(SaveTrouble trouble);
    // The trouble an SQLite result code stands for.
    void NoteTrouble(int rc);
    void SetMovedAside(const str& path);
    void CloseDatabase();
    OpenResult CheckOpenedFile();
    // The store's application id (-1 when it cannot be read); rc gets the
    // step's result (SQLITE_ROW on success).
    int ReadApplicationId(int& rc);
    static OpenResult Classify(int sqliteResult);
    // False (nothing moved) when another connection holds the file or the
    // path names another file than the one judged damaged (m_judged).
    bool MoveDamagedFileAside(const str& path);
    OpenResult CreateSchema();
    // Prepares every statement not prepared yet; false at the first that
    // does not prepare against the file's tables.
    bool PrepareAll(bool logFailure);
    str WorkOutInstallKey();
    void OpenInstallation();
    void LoadUsers();
    void ForgetLostUsers();
    // Reads the users again when another connection committed since the
    // last look (the current user and the cache are dropped then).
    void Refresh();
    // The same, also inside a transaction (once it holds its lock).
    void CheckVersion();
    str ReadGlobalText(const str& key, const str& def);
    // The users read again, the current user and the cache dropped.
    void Reload();
    int64_t DataVersion();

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
    bool RemoveUser(int64_t id);
    // Inserts a user row; 0 when it cannot be inserted.
    int64_t InsertUser();
    // The id of the user at a position, 0 when there is none.
    int64_t IdAt(int user) const { return IsUser(user) ? m_userIds[size_t(user)] : 0; }
    int PositionOf(int64_t id) const;
    // The stored current user's id: 0 for none; the old "curuser" position
    // when no id is stored (legacy set when so).
    int64_t StoredCurrentUserId(bool* legacy);
    void StoreCurrentUser(int64_t id);
    // "curuser" as a position text stored as the current user's id.
    void SetCurrentUserText(const str& text);
    void SetValue(const str& key, const void* data, int size, int user, bool commit, const str* text);

    // Raw value rows.
    bool ReadValue(const Target& target, const str& key, std::vector<uint8_t>& value);
    void WriteValue(const Target& target, const str& key, const void* data, int size);
    void StoreValue(const Target& target, const str& key, const std::vector<uint8_t>& enciphered);
    bool ReadMetaGlobal(const char* key, std::vector<uint8_t>& value);
    void WriteMetaGlobal(const char* key, const void* data, int size);

    std::vector<uint8_t> Encipher(const void* data, int size);
    std::vector<uint8_t> Decipher(const std::vector<uint8_t>& data);
    // A position as the caller means it: the one AddUser gave stays his.
    int Added(int user);
    // Appends users until user n exists.
    void EnsureUser(int user);
    // The users' ids changed (ids: old to new): this copy's player, the
    // pending writes' ids and the ids handed out follow.
    void FollowIds(const std::map<int64_t, int64_t>& ids);
    // An id handed out before its user's id changed, as it is now.
    int64_t Resolve(int64_t id) const;
    // The id a pending write names, after users were added again.
    static int64_t Mapped(const std::map<int64_t, int64_t>& ids, int64_t id);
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
    bool m_detached = false;         // writes cannot reach m_wantedPath
    int32_t m_lastRetryMs = 0;
    bool m_retriedOnce = false;
    SaveStatus m_status;
    // A file's identity (device and inode); all 0 for none.
    struct Identity {
        uint64_t device = 0, inode = 0;
        bool operator==(const Identity&) const = default;
        bool IsFile() const { return device != 0 || inode != 0; }
    };
    static Identity IdentityOf(const str& path);
    Identity m_fileIdentity;         // the file the connection has open
    Identity m_judged;               // the file judged damaged by the last OpenFile
    int m_busyWaitMs = 0;            // the busy handler's wait
    // This copy's player (0: none), and whether a write for him was refused
    // since the last commit (he was removed by another copy).
    int64_t m_ownUserId = 0;
    bool m_ownWriteRefused = false;
    // Ids handed out (GetUserId, GetCurrentUserId) whose users have other
    // ids now: their add was lost and made again, or the file was replaced.
    // An id handed out again names its new holder from then on.
    std::map<int64_t, int64_t> m_aliases;
    // While a replay runs: the ids it gave the users it added again.
    std::map<int64_t, int64_t> m_replayIds;
    // The position the last AddUser gave and the user's id, until a commit.
    int m_addedPosition = -1;
    int64_t m_addedId = 0;
    // This copy's commit marks: a random token and a count.
    std::string m_commitToken;
    uint64_t m_commitCount = 0;
    // A write since the last commit, kept to be made again after a rollback.
    struct PendingWrite {
        enum class Kind { kValue, kMeta, kDeleteUser, kAddUser, kCurrentUser } kind;
        Target target;
        std::string key;
        std::vector<uint8_t> data;  // enciphered for values
    };
    std::vector<PendingWrite> m_pending;
    bool m_lostTransaction = false;  // rolled back with writes to make again
    bool m_replaying = false;
    str m_path;
    str m_wantedPath;               // the file, also while in memory
    int64_t m_provisionalId = 0;    // ids (below 0) of users not yet in the file
    str m_installKey;
    int64_t m_installId = 0;
    std::vector<int64_t> m_userIds;  // by position
    int64_t m_dataVersion = -1;
    int m_readDepth = 0;
    str m_curUserKey{"curuser"};
    bool m_badCurUserReported = false;  // a stored current user naming nobody was logged
    int64_t m_reportedBadCurUser = 0;       // ... and its value
    std::map<std::string, str> m_userCache;  // the current user's values by key
};

}  // namespace TR50
