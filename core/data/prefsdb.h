// TPrefsDB: the player's preferences, profiles and saved games in one
// database file, "user:prefsdb.dat" (an SQLite file). Data is kept per
// installation (the key worked out from "install.txt") and inside it either
// as the installation's globals or per user. Every user has a stable id in
// the file (a random 64-bit number made with him, so that no copy of the
// file, a backup put back included, hands one out twice; older files'
// users keep the ids they were counted), and every file a store id made
// with it (a file copied over itself keeps it; a new file has another): a
// user is named by both (UserRef), and a reference from another store
// names nobody. The
// accessors number users from 0 by position (in the order they were
// added), as the file holds them at the call.
//
// One rule: a write reaches the file now, or it is refused now and says
// why (GetSaveStatus). A write is made inside a change, which belongs to
// the Change object that began it: that one takes the file's write lock,
// and only it commits (Change::Commit) or rolls back (its destructor), on
// every path out of the code that made it, so no return or exception
// leaves the file held. A Change made while one is open joins it and its
// end says "not yet" (Change::Finish); a write made with no change open is
// a change of its own (the `commit` arguments are kept for older callers
// and mean nothing). A refused write or any failed step inside a change
// (read or write; SQLite may have ended the transaction itself) gives the
// whole change up with that step's cause: nothing more is written under
// it, and the commit reports failure.
//
// What the store serves is one snapshot of the file's rows for this
// installation (every user's values, the installation's, the list), read
// whole at one moment, read again whole when another copy commits, and
// updated by every kept commit of this copy (a change works on a copy of
// it that replaces it only when kept). Choosing a user changes whom the
// accessors mean, never what is stored. Resolve is the one place that
// decides whom a user number means.
//
// The current user is this copy's own player, kept by reference: the one
// stored as current when the store opened (read again at the beat when the
// file could not be read then: unknown meanwhile, never "nobody"), then
// whoever this copy makes current. Another copy choosing, adding or
// removing players never changes him. The global "curuserid" only holds
// whom the next start greets; the global "curuser" of older stores held a
// position and is turned into an id once. Reading or writing "curuser"
// through the accessors gives or takes the current user's position. A
// current user not in the file (another copy removed him, or the file is
// another store) stays current but gone: his values read as their
// defaults and writes for him are refused (kPlayerGone). A value this copy
// sets for him or the installation is held until the file holds it: shown
// as set at once, and written first in the next kept change, at the beat
// and as the store closes.
// Keys are stored as they are, values enciphered with TStringCipher (raw
// form) so the file cannot be edited by hand.
//
// User numbers in every accessor: -2 the current user (the globals when
// there is none), -1 the installation's globals, 0 and up a user.
//
// Several copies of the game may use one file at once. Before a value is
// served the store checks, without waiting, whether another copy committed
// or the path names another file, and then reads the snapshot again, in
// one read without waiting (a read that fails leaves it as it was). A write change or a load waits for another copy's
// lock at most once; single reads never wait. A store that cannot write
// its file (held by another copy at opening beyond the wait, a read-only
// file or mount, something else at the path, no such file after it was
// replaced, no user folder) is detached: it reads what it last read (a
// read-only file's contents, or nothing: unreadable when the file is there)
// and refuses every write at once. Opening and recovery (a damaged file
// moved aside) are in prefsdb_open.cpp, changes, the snapshot and held
// values in prefsdb_change.cpp, the accessors in prefsdb_accessors.cpp.
//
// How the game uses the store:
//  - Saving several values as one: `TPrefsDB::Change change(db);` then the
//    writes (change.SetString(...) or db.SetString(...)), then
//    `if (!change.Commit()) <tell the player GetSaveStatus()>`. Leaving the
//    scope without Commit rolls back.
//  - Reading one value: GetValue says whether it is a value, absent, or
//    could not be read now (another copy holds the file, an I/O error);
//    GetString/GetInt/GetBytes give the default for both of the latter.
//    Reads never wait for another copy's lock: they are served from the
//    snapshot.
//  - Loading a saved game: LoadValues(user) reads all the player's values
//    under one read lock with one wait: whole (kValue; kAbsent when the
//    user is not in the file) or nothing (kUnreadable). "Could not be read"
//    is never "no saved game": the game must not save over it.
//  - Re-saving after a refusal: while any write is refused the store tries
//    the file about once a second (RetryFileIfDue, every frame, with the
//    engine clock). Each time writes can be made again after a refusal,
//    GetWritableAgainCount grows by one and the file-back handler runs:
//    the game then saves what it holds once (the game in progress; the
//    options it set are held by the store and saved by it).
//  - A screen that must not wait holds a WaitLimit (the Options screen
//    while it is open, none; the players' screens, a few frames): its
//    writes are kept or refused by then, and what was refused is held like
//    any refused value. HoldString/HoldInt
//    hold values without trying the file at all, saved together with the
//    next kept write or at the next beat.
//  - A store id that could not be read is kUnknownStore, and a player or
//    name that could not be read is unknown (GetValue kUnreadable), never
//    0 or "free".
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base/str.h"
#include "core/data/stringcipher.h"

struct sqlite3;
struct sqlite3_stmt;

namespace TR50 {

class TPrefsDB {
public:
    // Largest "install.txt" read for the installation key.
    static constexpr int kMaxInstallFileBytes = 64 * 1024;

    // A user as a file knows him: his id and the file's store id.
    struct UserRef {
        int64_t id = 0;
        uint64_t store = 0;
        bool operator==(const UserRef&) const = default;
    };

    // A store id that could not be read (the file is there but another
    // copy held it, an I/O error): never taken for another store's.
    static constexpr uint64_t kUnknownStore = UINT64_MAX;

    // What a read found.
    enum class ReadState {
        kValue,       // the value is stored
        kAbsent,      // the file holds no such value (or no such user)
        kUnreadable,  // the file could not be read now: unknown
    };
    struct Value {
        ReadState state = ReadState::kAbsent;
        std::vector<uint8_t> bytes;  // the plain value, for kValue
        bool IsValue() const { return state == ReadState::kValue; }
        bool IsAbsent() const { return state == ReadState::kAbsent; }
        bool IsUnreadable() const { return state == ReadState::kUnreadable; }
        // The value as text (def unless kValue).
        str Text(const str& def = str()) const;
        int Int(int def) const;
    };
    // A whole set of one user's values read as of one moment.
    class ValueSet {
    public:
        // kValue: read whole; kAbsent: no such user in the file (nothing
        // stored); kUnreadable: nothing could be read (no value is known).
        ReadState state = ReadState::kAbsent;
        std::map<std::string, std::vector<uint8_t>> values;  // key -> plain value
        bool IsRead() const { return state != ReadState::kUnreadable; }
        // kAbsent also when the set was not read: check IsRead first.
        Value Get(const str& key) const;
        str GetString(const str& key, const str& def) const;
        int GetInt(const str& key, int def) const;
        // As TPrefsDB::GetBytes.
        int GetBytes(const str& key, void* buffer, int capacity) const;
    };

    // A write change (see the top). The first Change begins it and owns it:
    // it takes the write lock (waiting at most once) and only it commits or
    // rolls back. A Change made while one is open joins it. A change never
    // stays open across a frame (RetryFileIfDue gives one up).
    class Change {
    public:
        explicit Change(TPrefsDB& db);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        enum class Outcome {
            kKept,     // the owner's commit: the change is in the file
            kNotYet,   // a joined change: nothing refused so far, the owner decides
            kRefused,  // nothing of the change is in the file (GetSaveStatus says why)
        };
        // Ends this object's part. The owner writes the change to the file
        // (refused when a joined Change is still alive: its writes are not
        // all made); a joined one says kNotYet or kRefused. Once only.
        Outcome Finish();
        // True only when Finish says kKept.
        bool Commit() { return Finish() == Outcome::kKept; }
        // The change holds the file and nothing of it was refused so far.
        bool IsOpen() const;
        // After a refusal: nothing of this change is held for a later write
        // or served as set. A change of the players (a new player, a name)
        // is refused whole, never written later, where it could meet a name
        // another copy took meanwhile.
        void ForgetRefused() { m_db.DropHeldOf(m_serial); }
        // Writes joining this change (false: refused).
        bool SetString(const str& key, const str& value, int user) { return m_db.SetString(key, value, user, false); }
        bool SetInt(const str& key, int value, int user) { return m_db.SetInt(key, value, user, false); }
        bool SetBytes(const str& key, const void* data, int size, int user) {
            return m_db.SetBytes(key, data, size, user, false);
        }

    private:
        TPrefsDB& m_db;
        bool m_owner = false;
        bool m_done = false;
        uint64_t m_serial = 0;  // the change this object began or joined
    };

    // Opens (or creates) the store; with commitEnabled false no value is
    // ever written to the file (only the empty tables of a new one).
    explicit TPrefsDB(bool commitEnabled);
    // Closes: the values still held are written once more (waiting for
    // another copy's lock at most once).
    ~TPrefsDB();
    TPrefsDB(const TPrefsDB&) = delete;
    TPrefsDB& operator=(const TPrefsDB&) = delete;

    // The value, absent, or unreadable now; never waits (see the top).
    Value GetValue(const str& key, int user);
    // Every value of the user (-2 the current user, -1 the installation's
    // globals) as of one moment: the snapshot when no other copy committed
    // since, else the file read again under one read lock, waiting for
    // another copy at most once; values held here (set and not yet in the
    // file) included.
    ValueSet LoadValues(int user);
    // The default when the value is absent or cannot be read (GetValue
    // tells them apart).
    str GetString(const str& key, const str& def, int user);
    int GetInt(const str& key, int def, int user);
    // False when the write is refused (inside a Change: the change is given
    // up); GetSaveStatus says why. `commit` is kept for older callers and
    // no longer matters (see the top).
    bool SetString(const str& key, const str& value, int user, bool commit);
    bool SetInt(const str& key, int value, int user, bool commit);
    // -1 when the key or the user is absent; 0 when copied; otherwise the
    // size needed (also for a null buffer).
    int GetBytes(const str& key, void* buffer, int capacity, int user);
    bool SetBytes(const str& key, const void* data, int size, int user, bool commit);
    // Values a screen sets without waiting (Options' Back, a panel that
    // must not freeze): shown as set at once, and saved with the next kept
    // write (in its change, before it), by the next beat's try
    // (RetryFileIfDue) or as the store closes, whichever comes first; never
    // written here. Only this copy's player's values (-2, or her position)
    // and the installation's (-1); false (nothing held) for another user.
    // Several held in one frame are saved in one change.
    bool HoldString(const str& key, const str& value, int user);
    bool HoldInt(const str& key, int value, int user);
    // True while values set here are not in the file yet.
    bool HasHeldValues() const { return !m_held.empty(); }

    // The current user's position, -1 for none (also when he is gone).
    int GetCurrentUser();
    // The current user (id 0 for none); still him when he is gone.
    int64_t GetCurrentUserId() const { return m_own.id; }
    UserRef GetCurrentUserRef() const { return m_own; }
    // False while the player the file greets could not be read (another
    // copy held the file at start): read again at each beat; until then
    // -2 names nobody known (reads unreadable, writes refused).
    bool IsCurrentUserKnown() const { return !m_greetPending; }
    // True when the current user is not in the file this store reads.
    bool IsCurrentUserGone();
    // The user at a position (id 0 when there is none), and the position of
    // a user (-1 when the file holds no such user, or is another store).
    int64_t GetUserId(int user);
    UserRef GetUserRef(int user);
    int GetUserPosition(const UserRef& user);
    // Makes the user current (id 0: none) and stores him as the one the
    // next start greets, in a change that first writes the values held for
    // the player current before. False (nothing changed) when the file
    // holds no such user, or the write is refused.
    bool SetCurrentUserId(const UserRef& user, bool commit);
    // The number of users of this installation.
    int GetNumUsers();
    // Adds a user (a new random id) and gives his position (-1 when
    // refused): inside a change it joins it (the position holds until the
    // commit, the change holds the file), else it is committed at once.
    // Another copy's players added or removed meanwhile are never taken
    // for him.
    int AddUser();
    // Removes user n (later users move down by one); nothing when out of
    // range. Joins an open change, else committed at once; false when refused.
    bool DeleteUser(int user);
    // Removes the user (committed at once); false when the file holds no
    // such user (removed, or another store) or the write is refused.
    bool DeleteUserId(const UserRef& user);
    // Inside a change: commits nothing (only the Change that began it
    // does); true while nothing of it was refused. Outside: false when a
    // write since the last Commit was refused (each was its own change).
    bool Commit();

    // Reads inside it see the file as of one moment: no other copy's commit
    // lands between them. Writes inside one are refused. Nests.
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
    // The file in use (empty while detached or without a user folder).
    const str& GetFilePath() const { return m_path; }
    // The id of the store read (0: none read; kUnknownStore: the file is
    // there but its id could not be read, or is not a number).
    uint64_t GetStoreId() const { return m_storeId; }
    bool IsStoreIdKnown() const { return m_storeId != kUnknownStore; }
    // True while detached because another copy held the file.
    bool IsInUseElsewhere() const { return m_detached && m_status.trouble == SaveTrouble::kBusy; }

    // Why writes are refused, for the player to be told.
    enum class SaveTrouble {
        kNone,        // writes are kept
        kBusy,        // another copy held the file beyond the wait
        kReadOnly,    // the file or its folder's mount cannot be written
        kNotAFile,    // something else (a folder) stands at the file's path
        kDiskFull,    // the disk is full
        kPlayerGone,  // the current player is not in the file
        kWriteFailed, // a commit ended in an I/O error (whether it landed is unknown)
        kCannotOpen,  // the file cannot be opened or written for another cause (or
                      // there is no user folder)
    };
    struct SaveStatus {
        SaveTrouble trouble = SaveTrouble::kNone;
        str file;         // the store's file (empty when there is no user folder)
        str movedAside;   // where a damaged store was kept during this run, "" when none
        // A file the player can fix that stops the store, "" when none: a
        // journal SQLite must roll back but cannot write (left read-only by
        // a copy killed inside a commit while the file was read-only, and
        // not this user's or in a folder this user cannot write).
        str blockedBy;
        uint32_t sequence = 0;  // grows whenever trouble or movedAside changes
    };
    // Set by opening, by every refused write and by every commit.
    const SaveStatus& GetSaveStatus() const { return m_status; }
    // True while this store cannot write its file (see the top).
    bool IsDetached() const { return m_detached; }
    // True from a refused write (attached or detached) until a write is
    // kept again.
    bool IsRefusingWrites() const { return m_detached || m_refusing; }
    // Grows by one each time writes can be made again after a refusal
    // (the store reattached, or a try found the file writable again). The
    // game polls it each frame and saves what it holds once when it moved.
    uint32_t GetWritableAgainCount() const { return m_writableAgain; }
    // Tries the file again when the store is detached, waiting for another
    // copy's lock briefly (kRetryWaitMs, once); once it opens it is read
    // whole, the held values are written and the file-back handler runs.
    // Without a user folder at start, the folder is looked for again (and
    // made, with the file, once "user:" resolves). True when the store is
    // on its file; false (nothing tried) while a change is open.
    bool RetryFile();
    // Every frame, with the engine time (nowMs: any millisecond clock, also
    // one that wraps): gives up a change still open (no change lasts
    // across a frame); while any write is refused, values are held or the
    // file could not be read, tries the file once kRetryIntervalMs have
    // passed since the last try (RetryFile when detached; otherwise a
    // change with the held values, or a small write), waiting briefly;
    // on a full disk the tries space out.
    void RetryFileIfDue(int32_t nowMs);
    static constexpr int kRetryIntervalMs = 1000;
    // The longest a beat's try waits for another copy's lock.
    static constexpr int kRetryWaitMs = 50;
    // Runs once each time writes can be made again after a refusal (see
    // GetWritableAgainCount; null: none).
    void SetFileBackHandler(std::function<void()> handler) { m_onFileBack = std::move(handler); }
    // How long opening and one accessor wait for another copy's lock:
    // longer than any save takes. Tests shorten it (0 or more).
    static constexpr int kLockWaitMs = 5000;
    static void SetLockWaitMs(int ms);
    // For its life no accessor waits longer than limitMs for another copy's
    // lock (never longer than the wait it found): a write the file cannot
    // take by then is refused, told and held, as any refused write is, and
    // the once-a-second retry saves it. A screen whose writes must not
    // freeze it holds one: the Options screen while it is open (no wait),
    // the players' screens around each change (kRetryWaitMs, a few frames).
    // Scopes nest: each puts back the wait it found.
    class WaitLimit {
    public:
        explicit WaitLimit(int limitMs);
        ~WaitLimit();
        WaitLimit(const WaitLimit&) = delete;
        WaitLimit& operator=(const WaitLimit&) = delete;

    private:
        int m_previousMs;
    };
    // Called at the start of every GetString and GetBytes (null: none).
    static void SetReadHook(std::function<void()> hook);
    // Called each time a statement finds the file locked by another copy,
    // before it waits (null: none). Tests let the other copy go on with it.
    static void SetBusyHook(std::function<void()> hook);

private:
    friend struct PrefsCall;
    using Values = std::map<std::string, std::vector<uint8_t>>;  // key -> plain value
    // The file's rows for this installation as of one moment.
    struct Rows {
        std::vector<int64_t> ids;             // the users, by position
        std::map<int64_t, Values> users;      // every user's values, by id
        Values globals;                       // the installation's values
    };
    // A value this copy set for its player or the installation and the file
    // does not hold yet (a refused write): shown as set, and written with
    // the next kept write. base: what the file held when it was set (when
    // known), so a save another copy made since is told from this one's;
    // group: the change that set it (a refused change is dropped whole).
    struct HeldValue {
        std::vector<uint8_t> bytes;
        bool baseKnown = false;
        bool baseAbsent = true;
        std::vector<uint8_t> base;
        uint64_t group = 0;
    };
    // (user id, key); id 0: the installation's.
    using HeldKey = std::pair<int64_t, std::string>;
    // Whom an accessor's user number means (the one place that decides).
    struct Whose {
        enum Kind { kNobody, kGlobals, kUser } kind = kNobody;
        int64_t id = 0;       // the user's id, for kUser
        bool own = false;     // this copy's player (or the globals standing for her): values are held
        bool added = false;   // the position just past the last: a write adds her
        bool unknown = false; // this copy's player could not be read yet: unreadable, never written
    };
    enum class OpenResult { kOpened, kCannotOpen, kBusy, kDamaged, kReadOnly };
    // A file's identity (device and inode); all 0 for none.
    struct Identity {
        uint64_t device = 0, inode = 0;
        bool operator==(const Identity&) const = default;
        bool IsFile() const { return device != 0 || inode != 0; }
    };
    // The lock wait of the accessor running: spent once it ran out.
    struct Wait {
        int limitMs = 0;
        bool spent = false;
        int depth = 0;
    };

    // The busy handler (its argument the store's Wait): waits in growing
    // steps while another connection holds the file, up to the limit once
    // per accessor; once it ran out, every later statement of the accessor
    // gives up at once.
    static int WaitWhileBusy(void* wait, int count);

    // --- Opening and recovery (prefsdb_open.cpp) ---
    // Opens the path read-write (kReadOnly: a read-only connection is left
    // open); fullCheck: the whole file is checked (only at start).
    OpenResult OpenFile(const str& path, int waitMs, bool fullCheck);
    OpenResult OpenFileOnce(const str& path, int waitMs, bool fullCheck);
    OpenResult OpenOrRecover(const str& path, int waitMs);
    OpenResult CheckOpenedFile(bool fullCheck);
    OpenResult CreateSchema();
    int ReadApplicationId(int& rc);
    static OpenResult Classify(int sqliteResult);
    static Identity IdentityOf(const str& path);
    bool MoveDamagedFileAside(const str& path);
    // A journal beside the file that this user cannot write: made writable
    // (true: open again) when it is this user's and its folder writable;
    // else named in the status as what stops the store.
    bool FreeReadOnlyJournal(const str& path);
    bool PrepareAll(bool logFailure);
    bool HasColumn(const char* table, const char* column);
    // Opening failed: the store detaches, reading a read-only file's
    // contents (else nothing) from memory.
    void Detach(OpenResult result);
    bool TakeIntoMemory();
    void OpenMemory();
    SaveTrouble TroubleOf(OpenResult result) const;
    // The file is opened and read whole: installation, store id, users.
    bool ReadWholeFile();
    // The path names another file than the one open: it is opened again
    // (or the store detaches); before any statement.
    void CheckFileStillNamed();
    uint64_t ReadStoreId(bool* readFailed = nullptr);
    str WorkOutInstallKey();
    void OpenInstallation();
    bool FindInstallation();
    bool FindOrAddInstallation();
    void CloseDatabase();
    void SetTrouble(SaveTrouble trouble);
    void SetMovedAside(const str& path);
    // This copy plays whom the file greets, once the stored id can be read.
    void TakeGreetedPlayer();

    // --- Changes, the snapshot and held values (prefsdb_change.cpp) ---
    sqlite3_stmt* Statement(int id);
    bool Exec(const char* sql);
    void LogError(const char* what);
    static SaveTrouble TroubleOfResult(int rc);
    // A write cannot be made: the open change is given up (rolled back
    // when SQLite still holds it) and its commit fails for this trouble.
    bool Refuse(SaveTrouble trouble);
    // A step of the open change failed (read or write): the whole change is
    // given up with the cause that ended it; nothing more is written under
    // it. Outside a change: false, nothing else.
    bool StepFailed(const char* what);
    // Takes the write lock for the open change (waiting once), reads the
    // file again under it and writes the held values first.
    bool BeginWrite();
    bool ChangeOpen() const { return m_inTransaction && m_refused == SaveTrouble::kNone; }
    // The outermost change: written to the file, or rolled back.
    bool CommitChange();
    void EndChange();
    void NoteWritableAgain();
    // One try at the file while writes are refused: a change with the held
    // values, or a small write when none is held.
    void ResaveHeld();
    // Reads the snapshot again when another connection committed (no wait).
    void Refresh();
    // False when the file could not be read (the snapshot stays as it was).
    bool CheckVersion(bool wait);
    // Held values there is a file row for (the installation's, or a user the file holds).
    bool HasHeldToWrite() const;
    int64_t DataVersion();
    // The whole snapshot read again, as of one moment: true when read (it
    // replaces the last one), false when the read failed (the last stays).
    bool Reload(bool wait = false);
    bool ReadRows(Rows& rows);
    // Held values the file now holds, or another copy saved over since
    // (their whole group), are held no more.
    void SettleHeld();
    void Hold(const Whose& whose, const str& key, const void* data, int size);
    // A change its code gave up (not the file) leaves nothing held.
    void DropHeldOf(uint64_t group);
    bool WriteHeld();
    const Rows& View() const { return m_inTransaction ? m_work : m_rows; }
    Rows& Writable() { return m_inTransaction ? m_work : m_rows; }

    // --- Accessors (prefsdb_accessors.cpp) ---
    Whose Resolve(int user) const;
    Value ValueOf(const Whose& whose, const str& key) const;
    bool IsOwnPresent() const;
    int64_t InsertUser();
    bool RemoveUser(int64_t id);
    int64_t IdAt(int user) const { return IsUser(user) ? View().ids[size_t(user)] : 0; }
    int PositionOf(int64_t id) const;
    bool IsUser(int user) const { return user >= 0 && user < int(View().ids.size()); }
    // The greeted user as the snapshot holds it (0: none); legacy: stored
    // by position (older files); known: false when it could not be read.
    int64_t StoredCurrentUserId(bool* legacy, bool* known = nullptr) const;
    bool StoreCurrentUser(int64_t id);
    bool SetCurrentUserText(const str& text);
    bool SetValue(const str& key, const void* data, int size, int user, const str* text);
    bool WriteValue(int64_t user, const str& key, const void* data, int size);
    int ReadMetaGlobal(const char* key, std::vector<uint8_t>& value);
    bool WriteMetaGlobal(const char* key, const void* data, int size);
    std::vector<uint8_t> Encipher(const void* data, int size);
    std::vector<uint8_t> Decipher(const std::vector<uint8_t>& data);
    // "curuser" as the globals hold it.
    str ReadGlobalText(const str& key, const str& def);

    TStringCipher m_cipher;
    str m_keyText;
    bool m_commitEnabled;
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
    bool m_inTransaction = false;                // the open change holds SQLite's write transaction
    const Change* m_owner = nullptr;             // the Change that began the open change
    int m_joinedOpen = 0;                        // joined Changes of the open change not finished
    uint64_t m_changeSerial = 0;                 // grows with every change begun
    bool m_unkeptOutside = false;                // a change refused since the last Commit() outside one
    bool m_refusing = false;                     // a write was refused since the last kept one
    uint32_t m_writableAgain = 0;
    uint32_t m_writableAgainHandled = 0;
    SaveTrouble m_refused = SaveTrouble::kNone;  // the open change was given up for this
    bool m_detached = false;                     // writes cannot reach m_wantedPath
    bool m_readNothing = false;                  // detached from a file that is there but was not read
    uint32_t m_lastRetryMs = 0;
    bool m_retriedOnce = false;
    int m_retryBackoff = 1;                      // beats between tries of held values on a full disk
    int m_beatsToSkip = 0;
    std::function<void()> m_onFileBack;
    SaveStatus m_status;
    Identity m_fileIdentity;  // the file the connection has open
    Identity m_judged;        // the file judged damaged by the last OpenFile
    Identity m_readIdentity;  // the file read while detached (read-only)
    Wait m_wait;
    UserRef m_own;            // this copy's player
    bool m_greetPending = false;  // the greeted player could not be read at start: taken once it can
    uint64_t m_storeId = 0;
    str m_path;
    str m_wantedPath;  // the file, also while detached
    str m_installKey;
    int64_t m_installId = 0;
    int64_t m_dataVersion = -1;
    int m_readDepth = 0;
    str m_curUserKey{"curuser"};
    int64_t m_reportedGone = 0;  // the player whose absence was logged
    // The one snapshot served (see the top), and the open change's view of
    // it (the snapshot with the change's writes: the snapshot on a kept
    // commit, dropped on any other end).
    Rows m_rows;
    bool m_rowsRead = false;      // m_rows holds what the file held (false: it could not be read)
    Rows m_work;
    std::map<HeldKey, HeldValue> m_held;
    bool m_readsBlocked = false;  // a read failed: none is tried until another copy commits or the beat
};

}  // namespace TR50
