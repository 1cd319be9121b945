// Several copies of the game on one preferences file: the other copies are
// child processes (or a raw connection in one), ordered through pipes and
// their exits, never through sleeps. What one copy commits is read by the
// next read of another, opening waits for or gives up on another copy's
// save without losing this copy's writes, a fresh folder started by two
// copies is never judged damaged, a file another connection writes is never
// moved aside, and the current player is kept by id (older stores that
// numbered him by position are moved over). Each copy keeps its own player
// whatever another does; a store that cannot write its file (read-only,
// a folder in its place, busy) saves there once it can, merging by player;
// a damaged file replaced before the move, a file replaced under an open
// store and a commit whose result is unknown store no player twice.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "data/faultvfs.h"
#include "data/prefsfixture.h"
#include "file/files_fixture.h"
#include "support/logcapture.h"

using namespace TR50;

namespace {

// A pipe between the test and one child, one byte a message.
class Channel {
public:
    Channel() { m_ok = pipe(m_fd) == 0; }
    ~Channel() {
        for (int fd : m_fd)
            if (fd >= 0) close(fd);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    bool Ok() const { return m_ok; }
    void Send(char c) { (void)!write(m_fd[1], &c, 1); }
    // 0 at the end of the pipe (every writer gone).
    char Receive() {
        char c = 0;
        return read(m_fd[0], &c, 1) == 1 ? c : 0;
    }
    // The end this side does not use is closed, so a reader sees the end
    // of the pipe when the other side is gone.
    void KeepWriting() { CloseEnd(0); }
    void KeepReading() { CloseEnd(1); }

private:
    void CloseEnd(int i) {
        if (m_fd[i] >= 0) close(m_fd[i]);
        m_fd[i] = -1;
    }
    int m_fd[2] = {-1, -1};
    bool m_ok = false;
};

// Runs body in a child process, which ends with its result (no destructor
// of the test runs there).
pid_t Spawn(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The child's exit status; 128 + the signal when it was killed.
int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Another copy's work in a child: a store of its own whose first and
// current player is Bea, committed; 0 when the commit kept it.
int CommitBeaAsTheOnlyPlayer() {
    TPrefsDB copy(true);
    copy.SetString("name", "Bea", 0, false);
    copy.SetInt("curuser", 0, -1, false);
    return copy.Commit() ? 0 : 1;
}


class PrefsCopiesTest : public TR50Test::PrefsFileFixture {
protected:
    PrefsCopiesTest() : PrefsFileFixture("tr50prefscopies.") {}

    // The names of the users, in order.
    static std::vector<std::string> Names(TPrefsDB& db) {
        std::vector<std::string> names;
        for (int i = 0; i < db.GetNumUsers(); ++i) names.push_back(db.GetString("name", "", i).c_str());
        return names;
    }
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(UserFolder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

};

// Another copy's commit is what the next read gets: the current player's
// cached values and the players follow it.
TEST_F(PrefsCopiesTest, AnotherCopysCommitIsSeenByTheNextRead) {
    auto db = Open();
    db->SetString("name", "Ann", 0, false);
    db->SetInt("curuser", 0, -1, false);
    db->SetString("scene", "park", -2, true);
    ASSERT_STREQ(db->GetString("scene", "", -2).c_str(), "park");  // cached now
    ASSERT_EQ(db->GetNumUsers(), 1);

    const pid_t other = Spawn([] {
        TPrefsDB copy(true);
        copy.SetString("scene", "mall", -2, false);
        copy.SetString("name", "Bea", copy.GetNumUsers(), false);
        copy.SetString("name", "Cid", copy.GetNumUsers(), false);
        return copy.Commit() ? 0 : 1;
    });
    ASSERT_EQ(Reap(other), 0);

    EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "mall");
    uint8_t bytes[8] = {};
    EXPECT_EQ(db->GetBytes("scene", bytes, sizeof(bytes), -2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "mall");
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Bea", "Cid"}));

    // The other copy removes Ann, the current player: nobody is current
    // here either, and a write for the current player goes nowhere near
    // Bea's or Cid's values.
    const pid_t remover = Spawn([] {
        TPrefsDB copy(true);
        copy.DeleteUser(0);
        return copy.GetNumUsers() == 2 ? 0 : 1;
    });
    ASSERT_EQ(Reap(remover), 0);
    EXPECT_EQ(db->GetCurrentUser(), -1);
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea", "Cid"}));
    db->SetString("scene", "zoo", 1, true);
    db.reset();
    db = Open();
    EXPECT_STREQ(db->GetString("scene", "", 0).c_str(), "");
    EXPECT_STREQ(db->GetString("scene", "", 1).c_str(), "zoo");
}

// Two copies each add a player and make him current: each copy's player
// lands where that copy stored him, and the current player is the last
// one stored, by who he is, not by a position another copy filled.
TEST_F(PrefsCopiesTest, PlayersAddedInTwoCopiesKeepTheirPlaces) {
    auto db = Open();
    db->SetString("name", "Ann", 0, true);
    ASSERT_EQ(db->GetNumUsers(), 1);
    const pid_t other = Spawn([] {
        TPrefsDB copy(true);
        const int added = copy.GetNumUsers();
        copy.SetString("name", "Bea", added, false);
        copy.SetInt("curuser", added, -1, true);
        return copy.GetCurrentUser() == added ? 0 : 1;
    });
    ASSERT_EQ(Reap(other), 0);

    // This copy started with one player; the file now has two.
    const int added = db->AddUser();
    EXPECT_EQ(added, 2);
    db->SetString("name", "Cid", added, false);
    db->SetInt("curuser", added, -1, true);
    EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Cid");
    db.reset();
    db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Bea", "Cid"}));
    EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Cid");
}

// A file that is not a store of ours but that another connection is
// writing (its journal live beside it) is left where it is, journal and
// all: this copy keeps its values in memory, and the other connection's
// commit lands in its own file.
TEST_F(PrefsCopiesTest, AFileAnotherConnectionWritesIsNeverMovedAside) {
    std::filesystem::create_directories(UserFolder());
    const std::string path = DbPath();
    Channel held, go;
    ASSERT_TRUE(held.Ok() && go.Ok());
    const pid_t other = Spawn([&] {
        held.KeepWriting();
        go.KeepReading();
        sqlite3* raw = nullptr;
        if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) return 1;
        if (sqlite3_exec(raw, "CREATE TABLE theirs(x); BEGIN IMMEDIATE; INSERT INTO theirs VALUES(42)", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
            return 2;
        held.Send('h');
        go.Receive();
        return sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3;
    });
    held.KeepReading();
    go.KeepWriting();
    ASSERT_EQ(held.Receive(), 'h');

    TPrefsDB::SetLockWaitMs(50);
    {
        auto db = Open();
        EXPECT_STREQ(db->GetFilePath().c_str(), "");
        EXPECT_TRUE(log_.Contains("another copy of the game holds it; it is left where it is")) << log_.Text();
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"prefsdb.dat", "prefsdb.dat-journal"}));
    }
    go.Send('g');
    ASSERT_EQ(Reap(other), 0);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT x FROM theirs", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 42);
    sqlite3_finalize(s);
    sqlite3_close(raw);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"prefsdb.dat"}));
}

// --- Another copy's commit at a chosen moment of opening ---

// A VFS over the default one that calls a hook once, the first time the
// store file goes back to holding no lock after a given number of such
// moments: between two statements that run outside a transaction.
class UnlockHookVfs {
public:
    UnlockHookVfs() {
        s_real = sqlite3_vfs_find(nullptr);
        m_vfs = *s_real;
        m_vfs.zName = "tr50-unlock-hook";
        m_vfs.szOsFile = int(sizeof(File)) + s_real->szOsFile;
        m_vfs.xOpen = &Open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~UnlockHookVfs() {
        sqlite3_vfs_unregister(&m_vfs);
        s_hook = nullptr;
    }
    UnlockHookVfs(const UnlockHookVfs&) = delete;
    UnlockHookVfs& operator=(const UnlockHookVfs&) = delete;
    // Runs hook when a store file is unlocked the (skip + 1)-th time.
    void At(int skip, std::function<void()> hook) {
        s_skip = skip;
        s_hook = std::move(hook);
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool mainDb;
    };
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        file->base.pMethods = nullptr;
        const int rc = s_real->xOpen(s_real, name, file->real, flags, outFlags);
        if (rc == SQLITE_OK && file->real->pMethods) {
            s_methods = *file->real->pMethods;
            s_methods.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
            s_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return Real(f)->pMethods->xRead(Real(f), b, n, o);
            };
            s_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                return Real(f)->pMethods->xWrite(Real(f), b, n, o);
            };
            s_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
                return Real(f)->pMethods->xTruncate(Real(f), n);
            };
            s_methods.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
            s_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
                return Real(f)->pMethods->xFileSize(Real(f), n);
            };
            s_methods.xLock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); };
            s_methods.xUnlock = &Unlock;
            s_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
            };
            s_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return Real(f)->pMethods->xFileControl(Real(f), op, arg);
            };
            s_methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
            s_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
                return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
            };
            // No shared memory or memory mapping: rollback journal only.
            s_methods.iVersion = 1;
            file->base.pMethods = &s_methods;
        }
        return rc;
    }
    static int Unlock(sqlite3_file* f, int level) {
        const int rc = Real(f)->pMethods->xUnlock(Real(f), level);
        if (level == SQLITE_LOCK_NONE && reinterpret_cast<File*>(f)->mainDb && s_hook && s_skip-- == 0) {
            std::function<void()> hook = std::move(s_hook);
            s_hook = nullptr;
            hook();
        }
        return rc;
    }

    sqlite3_vfs m_vfs{};
    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_io_methods s_methods{};
    static inline std::function<void()> s_hook;
    static inline int s_skip = 0;
};

// Two copies start on a fresh folder: the second makes the store while the
// first is checking the empty file it just opened. The first must take the
// sound store as it is (whatever moment the schema lands), never move it
// aside as damaged, and see the other copy's player.
TEST_F(PrefsCopiesTest, CopiesStartingTogetherOnAFreshFolderNeverJudgeTheStoreDamaged) {
    for (int moment = 0; moment < 3; ++moment) {
        SCOPED_TRACE(moment);
        std::filesystem::remove_all(UserFolder());
        UnlockHookVfs vfs;
        int otherResult = -1;
        vfs.At(moment, [&] {
            otherResult = Reap(Spawn(CommitBeaAsTheOnlyPlayer));
        });
        auto db = Open();
        EXPECT_EQ(otherResult, 0);
        EXPECT_STREQ(db->GetFilePath().c_str(), DbPath().c_str());
        EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea"}));
        db->SetString("name", "Ann", 1, true);
        db.reset();
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"prefsdb.dat"}));
    }
    EXPECT_FALSE(log_.Contains("damaged")) << log_.Text();
}

// A store of an older version numbered the current player by position: it
// is read as such and stored by id at opening, so a player another copy
// removes before him no longer shifts him to someone else.
TEST_F(PrefsCopiesTest, AnOlderStoresCurrentPlayerByPositionIsKeptById) {
    const std::string path = DbPath();
    {
        auto db = Open();
        for (const char* name : {"Ann", "Bea", "Cid"}) db->SetString("name", name, db->GetNumUsers(), false);
        db->SetString("scene", "bea's game", 1, false);
        db->SetBytes("curuser", "1", 1, -1, true);  // the older form, as text
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    auto count = [raw](const char* key) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT count(*) FROM globals WHERE key = ?1", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
        const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    };
    ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM globals WHERE key = 'curuserid'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(count("curuserid"), 0);

    {
        auto db = Open();
        EXPECT_EQ(db->GetCurrentUser(), 1);
        EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "bea's game");
    }
    EXPECT_EQ(count("curuserid"), 1);
    // Another copy removing Ann (the first added) by her rows leaves Bea
    // current.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TEMP TABLE ann AS SELECT id FROM users ORDER BY coalesce(added, id), id LIMIT 1;"
                           "DELETE FROM uservalues WHERE user = (SELECT id FROM ann);"
                           "DELETE FROM users WHERE id = (SELECT id FROM ann)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    auto db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea", "Cid"}));
    EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Bea");
    EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "bea's game");
}

// --- Each copy's own player ---

// A store with players Ann, Bob and Cat, each with a scene of her own, Bob
// current; the ids by name.
std::map<std::string, int64_t> MakeThreePlayers() {
    TPrefsDB db(true);
    std::map<std::string, int64_t> ids;
    for (const char* name : {"Ann", "Bob", "Cat"}) {
        const int user = db.AddUser();
        db.SetString("name", name, user, false);
        db.SetString("scene", (std::string(name) + "'s").c_str(), user, false);
        ids[name] = db.GetUserId(user);
    }
    db.SetInt("curuser", 1, -1, true);
    return ids;
}

// This copy plays Bob. Another copy chooses, adds, renames or removes
// players: Bob's save and option still go to Bob, loads read Bob's, and
// nobody else's values change. When the other copy removed Bob, the save
// fails and says why, and no one is stored in his place.
TEST_F(PrefsCopiesTest, ACopysSavesAndOptionsStayWithItsPlayerWhateverAnotherCopyDoes) {
    const struct {
        const char* what;
        std::function<void(TPrefsDB&)> act;
        bool gone;
        std::vector<std::string> names;
    } cases[] = {
        {"chooses Ann", [](TPrefsDB& c) { c.SetInt("curuser", 0, -1, true); }, false, {"Ann", "Bob", "Cat"}},
        {"adds Dan and makes him current",
         [](TPrefsDB& c) {
             const int added = c.AddUser();
             c.SetString("name", "Dan", added, false);
             c.SetInt("curuser", added, -1, true);
         },
         false,
         {"Ann", "Bob", "Cat", "Dan"}},
        {"renames Bob", [](TPrefsDB& c) { c.SetString("name", "Bo", 1, true); }, false, {"Ann", "Bo", "Cat"}},
        {"removes Ann", [](TPrefsDB& c) { c.DeleteUser(0); }, false, {"Bob", "Cat"}},
        {"removes Bob", [](TPrefsDB& c) { c.DeleteUser(1); }, true, {"Ann", "Cat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(UserFolder());
        const std::map<std::string, int64_t> ids = MakeThreePlayers();
        auto db = Open();
        EXPECT_EQ(db->GetCurrentUser(), 1);
        EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "Bob's");  // cached now
        ASSERT_EQ(Reap(Spawn([&c] {
                      TPrefsDB copy(true);
                      c.act(copy);
                      return 0;
                  })),
                  0);
        db->SetString("scene", "moon", -2, false);
        db->SetInt("musiclevel", 300, -2, false);
        EXPECT_EQ(db->Commit(), !c.gone);
        EXPECT_EQ(db->GetSaveStatus().trouble,
                  c.gone ? TPrefsDB::SaveTrouble::kPlayerGone : TPrefsDB::SaveTrouble::kNone);
        EXPECT_EQ(db->IsCurrentUserGone(), c.gone);
        // Held while the game runs, in the file only when kept.
        EXPECT_STREQ(db->GetString("scene", "none", -2).c_str(), "moon");
        EXPECT_EQ(db->GetCurrentUserId(), ids.at("Bob"));
        db.reset();

        db = Open();
        EXPECT_EQ(Names(*db), c.names);
        for (int u = 0; u < db->GetNumUsers(); ++u) {
            const int64_t id = db->GetUserId(u);
            std::string scene, music = "-1";
            for (const auto& [name, had] : ids)
                if (had == id) scene = name + "'s";
            if (id == ids.at("Bob")) scene = "moon", music = "300";
            EXPECT_STREQ(db->GetString("scene", "", u).c_str(), scene.c_str()) << u;
            EXPECT_STREQ(db->GetString("musiclevel", "-1", u).c_str(), music.c_str()) << u;
        }
    }
}

// --- Stores that cannot write their file ---

// Bind-mounts the folder read-only onto itself in a mount namespace of this
// process's own (false when the machine does not allow it).
bool MountReadOnly(const std::string& folder) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// --- One rule: a write reaches the file now, or it is refused now ---

// Holds the file for another copy through a raw connection: BEGIN
// IMMEDIATE (a write in progress: others read, nobody writes) or BEGIN
// EXCLUSIVE (a commit in progress: nobody reads either).
class HeldFile {
public:
    HeldFile(const std::string& path, const char* begin) {
        m_ok = sqlite3_open(path.c_str(), &m_raw) == SQLITE_OK &&
               sqlite3_exec(m_raw, begin, nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_exec(m_raw, "INSERT INTO metaglobals(key, value) VALUES('held', x'01') "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Ok() const { return m_ok; }
    void Release() { End("COMMIT"); }
    // The other copy gives its change up: the file is as it was.
    void RollBack() { End("ROLLBACK"); }

private:
    void End(const char* how) {
        if (m_raw) sqlite3_exec(m_raw, how, nullptr, nullptr, nullptr);
        sqlite3_close(m_raw);
        m_raw = nullptr;
    }

public:

private:
    sqlite3* m_raw = nullptr;
    bool m_ok = false;
};

// This copy adds a player while another copy holds the file; during the
// wait that copy adds Eve and removes Ann (or only adds, or only removes).
// The added player is the row this copy's insert made: Dan gets his name,
// nobody else is renamed, and no nameless player is left.
TEST_F(PrefsCopiesTest, AddUserWhileAnotherCopyAddsAndDeletesGivesThisCopysOwnPlayer) {
    const struct {
        const char* what;
        bool add, remove;
        std::vector<std::string> names;
    } cases[] = {
        {"adds and removes", true, true, {"Bob", "Cat", "Eve", "Dan"}},
        {"adds", true, false, {"Ann", "Bob", "Cat", "Eve", "Dan"}},
        {"removes", false, true, {"Bob", "Cat", "Dan"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(UserFolder());
        MakeThreePlayers();
        auto db = Open();
        ASSERT_EQ(db->GetNumUsers(), 3);
        auto held = std::make_unique<HeldFile>(DbPath(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(held->Ok());
        bool done = false;
        TPrefsDB::SetBusyHook([&] {
            if (std::exchange(done, true)) return;
            held.reset();
            ASSERT_EQ(Reap(Spawn([&c] {
                          TPrefsDB copy(true);
                          if (c.add) copy.SetString("name", "Eve", copy.AddUser(), false);
                          if (c.remove) copy.DeleteUser(0);
                          return copy.Commit() ? 0 : 1;
                      })),
                      0);
        });
        const int added = db->AddUser();
        TPrefsDB::SetBusyHook(nullptr);
        EXPECT_TRUE(done);
        ASSERT_GE(added, 0);
        EXPECT_TRUE(db->SetString("name", "Dan", added, false));
        EXPECT_TRUE(db->SetInt("curuser", added, -1, true));
        EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Dan");
        db.reset();
        db = Open();
        EXPECT_EQ(Names(*db), c.names);
        EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Dan");
    }
}

// A copy that could not read the file at start (another copy was in the
// middle of a commit) reads no players: it cannot add one, every save is
// refused at once without waiting for a lock, and once the file is back
// (the retry's clock wrapping on the way) it greets the player the file
// greets, and nobody's saved game was written over.
TEST_F(PrefsCopiesTest, ACopyThatCouldNotReadAtStartAddsNobodyAndOverwritesNoSave) {
    const auto players = MakeThreePlayers();
    HeldFile held(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held.Ok());
    TPrefsDB::SetLockWaitMs(50);
    auto db = Open();
    ASSERT_TRUE(db->IsDetached());
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kBusy);
    EXPECT_EQ(db->GetNumUsers(), 0);
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    int waits = 0;
    TPrefsDB::SetBusyHook([&] { ++waits; });
    EXPECT_EQ(db->AddUser(), -1);
    EXPECT_FALSE(db->SetString("name", "Ann", 0, false));
    EXPECT_FALSE(db->SetString("scene", "moon", -2, true));
    EXPECT_FALSE(db->Commit());
    EXPECT_EQ(waits, 0) << "a detached store's save waits for no lock";
    TPrefsDB::SetBusyHook(nullptr);
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kBusy);

    int back = 0;
    db->SetFileBackHandler([&] { ++back; });
    db->RetryFileIfDue(INT32_MAX - 500);
    EXPECT_TRUE(db->IsDetached());
    held.Release();
    db->RetryFileIfDue(INT32_MAX);  // not due yet
    EXPECT_TRUE(db->IsDetached());
    db->RetryFileIfDue(INT32_MIN + 600);  // 1,101 ms later, across the wrap
    EXPECT_FALSE(db->IsDetached());
    EXPECT_EQ(back, 1);
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
    // The player the file greets, read once the file could be read.
    EXPECT_EQ(db->GetCurrentUserId(), players.at("Bob"));
    EXPECT_TRUE(db->SetString("music", "loud", -2, true));
    db.reset();
    db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
    for (int u = 0; u < 3; ++u)
        EXPECT_STREQ(db->GetString("scene", "", u).c_str(), (Names(*db)[size_t(u)] + "'s").c_str());
}

// Another copy holds the file in the middle of a commit after it changed
// it: reading the players fails. The list and this copy's player stay as
// they were, and the save is refused as busy, not as a player gone.
TEST_F(PrefsCopiesTest, ABusyReadLeavesThePlayersAsTheyWereAndRefusesTheSaveAsBusy) {
    MakeThreePlayers();
    auto db = Open();
    ASSERT_STREQ(db->GetString("scene", "", -2).c_str(), "Bob's");
    ASSERT_EQ(Reap(Spawn([] {
                  TPrefsDB copy(true);
                  return copy.SetString("hat", "red", 0, true) ? 0 : 1;
              })),
              0);
    HeldFile held(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held.Ok());
    // One call waits once: the handler's steps are counted, not timed (one
    // wait of 50 ms is 7 steps; every later statement of the call gives up
    // at its first).
    TPrefsDB::SetLockWaitMs(50);
    int steps = 0;
    TPrefsDB::SetBusyHook([&] { ++steps; });
    EXPECT_STREQ(db->GetString("hat", "none", -2).c_str(), "none");
    EXPECT_LE(steps, 9);
    steps = 0;
    EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "Bob's");  // from memory
    EXPECT_LE(steps, 1);
    TPrefsDB::SetBusyHook(nullptr);
    // The list stands (other players' names cannot be read meanwhile).
    EXPECT_EQ(db->GetNumUsers(), 3);
    EXPECT_EQ(db->GetCurrentUser(), 1);
    EXPECT_FALSE(db->IsCurrentUserGone());
    EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "Bob's");
    EXPECT_FALSE(db->SetString("scene", "moon", -2, true));
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kBusy);
    EXPECT_FALSE(log_.Contains("is not in the file")) << log_.Text();
    held.Release();
    EXPECT_TRUE(db->SetString("scene", "moon", -2, true));
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kNone);
}

// The players this copy listed, then the file replaced: by another store
// (moved in) or by a copy of itself (as sync tools do, copied and moved
// over). Another store's players are chosen and deleted by nobody listed
// before, and this copy's player is gone from it; a copy of itself is the
// same store: its players and this copy's saves go on.
TEST_F(PrefsCopiesTest, AReplacedFileIsTheSameStoreOnlyWhenItIsACopyOfItself) {
    for (const bool itself : {false, true}) {
        SCOPED_TRACE(itself ? "a copy of itself" : "another store");
        std::filesystem::remove_all(UserFolder());
        const std::string path = DbPath();
        MakeThreePlayers();
        auto db = Open();
        std::vector<TPrefsDB::UserRef> listed;
        for (int u = 0; u < db->GetNumUsers(); ++u) listed.push_back(db->GetUserRef(u));
        ASSERT_EQ(Reap(Spawn([&] {
                      if (itself) {
                          std::filesystem::copy_file(path, path + ".copy");
                      } else {
                          std::filesystem::rename(path, path + ".old");
                          MakeThreePlayers();
                          std::filesystem::rename(path, path + ".copy");
                      }
                      std::filesystem::rename(path + ".copy", path);
                      return 0;
                  })),
                  0);
        EXPECT_EQ(db->SetCurrentUserId(listed[0], true), itself);
        EXPECT_EQ(db->IsCurrentUserGone(), !itself);
        ASSERT_TRUE(db->SetCurrentUserId(db->GetUserRef(1), true));
        if (!itself) {
            // Bob of the old file, listed: not the new file's Bob.
            EXPECT_FALSE(db->DeleteUserId(listed[1]));
            EXPECT_FALSE(db->SetCurrentUserId(listed[2], true));
        }
        EXPECT_TRUE(db->SetString("scene", "moon", -2, true));
        EXPECT_EQ(db->DeleteUserId(listed[2]), itself);
        db.reset();
        db = Open();
        const std::vector<std::string> names =
            itself ? std::vector<std::string>{"Ann", "Bob"} : std::vector<std::string>{"Ann", "Bob", "Cat"};
        EXPECT_EQ(Names(*db), names);
        EXPECT_STREQ(db->GetString("scene", "", 1).c_str(), "moon");
        EXPECT_STREQ(db->GetString("scene", "", 0).c_str(), "Ann's");
    }
}


// A copy plays Ann from a file it can only read (a read-only mount; a
// folder in the file's place reads nothing). Each save is refused at once
// and says why. Then the file is writable again as: the same store
// (remounted), another store made where the file was removed, or another
// store moved in. Back on it, the held game is saved once by the
// file-back handler into Ann's slot when the file is the same store, and
// nothing is written for her into another store, whose players keep
// their saves.
TEST_F(PrefsCopiesTest, AStoreThatCannotWriteItsFileWritesOnlyIntoTheSameStore) {
    constexpr int kNotAllowed = 77;
    const std::string folder = UserFolder();
    const std::string path = DbPath();
    enum class Then { kSameStore, kRemovedAndMadeAgain, kAnotherMovedIn };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"the same store", Then::kSameStore},
        {"removed and made again by another copy", Then::kRemovedAndMadeAgain},
        {"another store moved in", Then::kAnotherMovedIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        MakeThreePlayers();
        {
            auto db = Open();
            db->SetInt("curuser", 0, -1, true);
        }
        Channel ready, go;
        ASSERT_TRUE(ready.Ok() && go.Ok());
        const pid_t copy = Spawn([&] {
            ready.KeepWriting();
            go.KeepReading();
            if (!MountReadOnly(folder)) return kNotAllowed;
            TPrefsDB db(true);
            int back = 0;
            db.SetFileBackHandler([&] {
                ++back;
                if (!db.IsCurrentUserGone()) db.SetString("scene", db.GetString("scene", "", -2), -2, true);
            });
            if (!db.IsDetached() || db.GetSaveStatus().trouble != TPrefsDB::SaveTrouble::kReadOnly) return 1;
            if (Names(db) != std::vector<std::string>{"Ann", "Bob", "Cat"}) return 2;
            if (db.SetString("scene", "moon", -2, true) || db.Commit()) return 3;
            if (db.GetString("scene", "", -2) != str("moon")) return 4;  // held while the game runs
            if (c.then != Then::kSameStore && umount(folder.c_str()) != 0) return 5;
            ready.Send('r');
            if (go.Receive() != 'g') return 6;
            if (c.then == Then::kSameStore &&
                mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0)
                return 7;
            if (!db.RetryFile() || back != 1) return 8;
            const bool same = c.then == Then::kSameStore;
            if (db.IsCurrentUserGone() == same) return 9;
            if (db.SetString("hat", "red", -2, true) != same) return 10;
            if (!same && db.GetSaveStatus().trouble != TPrefsDB::SaveTrouble::kPlayerGone) return 11;
            return 0;
        });
        ready.KeepReading();
        go.KeepWriting();
        const char got = ready.Receive();
        if (got == 0 && Reap(copy) == kNotAllowed) {
            std::printf("[  SKIPPED ] %s: this machine does not allow it\n", c.what);
            continue;
        }
        ASSERT_EQ(got, 'r');
        if (c.then == Then::kRemovedAndMadeAgain) {
            std::filesystem::remove(path);
            ASSERT_EQ(Reap(Spawn(CommitBeaAsTheOnlyPlayer)), 0);
            auto bea = Open();
            bea->SetString("scene", "Bea's", -2, true);
        } else if (c.then == Then::kAnotherMovedIn) {
            std::filesystem::rename(path, path + ".old");
            MakeThreePlayers();
        }
        go.Send('g');
        ASSERT_EQ(Reap(copy), 0);
        auto db = Open();
        if (c.then == Then::kRemovedAndMadeAgain) {
            EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea"}));
            EXPECT_STREQ(db->GetString("scene", "", 0).c_str(), "Bea's");
            EXPECT_STREQ(db->GetString("hat", "", 0).c_str(), "");
        } else {
            EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
            const bool same = c.then == Then::kSameStore;
            EXPECT_STREQ(db->GetString("scene", "", 0).c_str(), same ? "moon" : "Ann's");
            EXPECT_STREQ(db->GetString("hat", "", 0).c_str(), same ? "red" : "");
        }
    }
}

// --- Damaged and replaced files ---

// Two copies start on a file of junk. While this copy judges it damaged,
// the other moves it aside itself and makes a sound store with its player
// in its place. This copy must leave that store where it is (it is not the
// file judged), open it and store its own player there once.
TEST_F(PrefsCopiesTest, ADamagedFileReplacedBeforeTheMoveIsLeftAlone) {
    const std::string path = DbPath();
    const std::string junk = "this is no store of ours, only junk";
    std::filesystem::create_directories(UserFolder());
    std::ofstream(path, std::ios::binary) << junk;
    UnlockHookVfs vfs;
    int otherResult = -1;
    vfs.At(0, [&] {
        otherResult = Reap(Spawn([&] {
            std::ifstream in(path, std::ios::binary);
            std::string head(junk.size(), '\0');
            in.read(head.data(), std::streamsize(head.size()));
            if (head != junk) return 5;  // the junk is gone already
            std::filesystem::rename(path, path + ".kept");
            return CommitBeaAsTheOnlyPlayer();
        }));
    });
    auto db = Open();
    EXPECT_EQ(otherResult, 0);
    EXPECT_STREQ(db->GetFilePath().c_str(), path.c_str());
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea"}));
    EXPECT_EQ(db->GetSaveStatus().movedAside, str());
    const int added = db->AddUser();
    db->SetString("name", "Ann", added, false);
    db->SetInt("curuser", added, -1, true);
    db.reset();
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"prefsdb.dat", "prefsdb.dat.kept"}));
    db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea", "Ann"}));
    EXPECT_TRUE(log_.Contains("was replaced since it was found damaged")) << log_.Text();
}

// A damaged file this copy moves aside: the store says where it is kept.
// Another copy that had the path open before notices that its file was
// replaced before its next transaction and opens the new one: its reads
// and saves never reach the file moved aside, and its player, who is not in
// the new store, is not made again there.
TEST_F(PrefsCopiesTest, ACopyWhoseFileWasReplacedOpensThePathAgain) {
    const std::string path = DbPath();
    {
        auto db = Open();
        db->SetString("name", "Ann", db->AddUser(), false);
        db->SetInt("curuser", 0, -1, true);
    }
    auto db = Open();
    ASSERT_STREQ(db->GetString("name", "", -2).c_str(), "Ann");
    ASSERT_EQ(Reap(Spawn([&] {
                  std::filesystem::rename(path, path + ".old");
                  std::ofstream(path, std::ios::binary) << "junk that is no store";
                  TPrefsDB copy(true);
                  if (copy.GetSaveStatus().movedAside != str((path + ".damaged").c_str())) return 1;
                  copy.SetString("name", "Bea", 0, false);
                  copy.SetInt("curuser", 0, -1, false);
                  return copy.Commit() ? 0 : 2;
              })),
              0);
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea"}));
    EXPECT_TRUE(db->IsCurrentUserGone());
    db->SetString("scene", "moon", -2, false);
    EXPECT_FALSE(db->Commit());
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kPlayerGone);
    db->SetString("hat", "red", 0, true);
    db.reset();
    db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea"}));
    EXPECT_STREQ(db->GetString("hat", "", 0).c_str(), "red");
    EXPECT_STREQ(db->GetString("scene", "", 0).c_str(), "");
    // The old file still holds Ann alone, untouched since.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((path + ".old").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM users", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

// A VFS over the default one whose next removal of a journal removes it and
// then reports an I/O error: the commit reached the file, but SQLite says
// it failed.
class JournalRemovalFailsVfs {
public:
    JournalRemovalFailsVfs() {
        s_real = sqlite3_vfs_find(nullptr);
        m_vfs = *s_real;
        m_vfs.zName = "tr50-journal-removal-fails";
        m_vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
            const int rc = s_real->xDelete(s_real, name, sync);
            const std::string file = name;
            if (s_armed && rc == SQLITE_OK && file.size() > 8 && file.substr(file.size() - 8) == "-journal") {
                s_armed = false;
                return SQLITE_IOERR_DELETE;
            }
            return rc;
        };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~JournalRemovalFailsVfs() {
        sqlite3_vfs_unregister(&m_vfs);
        s_armed = false;
    }
    JournalRemovalFailsVfs(const JournalRemovalFailsVfs&) = delete;
    JournalRemovalFailsVfs& operator=(const JournalRemovalFailsVfs&) = delete;
    void FailNextRemoval() { s_armed = true; }
    bool Armed() const { return s_armed; }

private:
    sqlite3_vfs m_vfs{};
    static inline sqlite3_vfs* s_real = nullptr;
    static inline bool s_armed = false;
};

// A commit that adds a player reports an I/O error though it reached the
// file. The save is reported as failed (its result is unknown) and nothing
// is made again: the player is stored once.
TEST_F(PrefsCopiesTest, ACommitWhoseResultIsUnknownIsNeverMadeAgain) {
    JournalRemovalFailsVfs vfs;
    auto db = Open();
    db->SetString("name", "Bea", db->AddUser(), true);
    vfs.FailNextRemoval();
    {
        TPrefsDB::Change change(*db);
        const int added = db->AddUser();
        change.SetString("name", "Ann", added);
        change.SetInt("curuser", added, -1);
        change.SetString("scene", "moon", -2);
        EXPECT_FALSE(change.Commit());
    }
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kWriteFailed);
    EXPECT_FALSE(vfs.Armed());
    db->SetString("hat", "red", -2, true);
    db.reset();
    db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea", "Ann"}));
    EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "moon");
    EXPECT_STREQ(db->GetString("hat", "", -2).c_str(), "red");
}

// --- No change outlives the code that began it ---

// True when another connection can take the whole file at once (BEGIN
// EXCLUSIVE without waiting): this copy holds no lock on it, not even a
// read's.
bool NobodyHoldsTheFile(const std::string& path) {
    sqlite3* raw = nullptr;
    bool free = sqlite3_open(path.c_str(), &raw) == SQLITE_OK &&
                sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (raw) sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return free;
}

// Every accessor and change, on every path out (kept, refused, nothing to
// do, given up): afterwards this copy holds no lock on the file.
TEST_F(PrefsCopiesTest, NoAccessorLeavesTheFileHeld) {
    using Ids = std::map<std::string, int64_t>;
    const auto removeInAnotherCopy = [](int position) {
        return Reap(Spawn([position] {
                   TPrefsDB copy(true);
                   return copy.DeleteUser(position) ? 0 : 1;
               })) == 0;
    };
    const struct {
        const char* what;
        std::function<void(TPrefsDB&, const Ids&, const std::string&)> act;
    } cases[] = {
        {"chooses a player another copy removed",
         [&](TPrefsDB& db, const Ids& ids, const std::string&) {
             ASSERT_TRUE(removeInAnotherCopy(0));
             EXPECT_FALSE(db.SetCurrentUserId({ids.at("Ann"), db.GetStoreId()}, true));
         }},
        {"chooses a player",
         [](TPrefsDB& db, const Ids& ids, const std::string&) {
             EXPECT_TRUE(db.SetCurrentUserId({ids.at("Ann"), db.GetStoreId()}, false));
         }},
        {"adds a player", [](TPrefsDB& db, const Ids&, const std::string&) { EXPECT_GE(db.AddUser(), 0); }},
        {"adds a player in a change left without its commit",
         [](TPrefsDB& db, const Ids&, const std::string&) {
             TPrefsDB::Change change(db);
             change.SetString("name", "Dan", db.AddUser());
         }},
        {"an inner change left without its commit",
         [](TPrefsDB& db, const Ids&, const std::string&) {
             TPrefsDB::Change outer(db);
             {
                 TPrefsDB::Change inner(db);
                 inner.SetString("scene", "moon", -2);
             }
             EXPECT_FALSE(outer.Commit());
         }},
        {"a change committed, then a write", [](TPrefsDB& db, const Ids&, const std::string&) {
             TPrefsDB::Change change(db);
             change.SetString("scene", "moon", -2);
             EXPECT_TRUE(change.Commit());
             EXPECT_TRUE(db.SetString("hat", "red", -2, false));
         }},
        {"writes an option and a global", [](TPrefsDB& db, const Ids&, const std::string&) {
             EXPECT_TRUE(db.SetInt("musiclevel", 300, -2, false));
             EXPECT_TRUE(db.SetInt("fullscreen", 0, -1, false));
         }},
        {"writes for a player another copy removed",
         [&](TPrefsDB& db, const Ids&, const std::string&) {
             ASSERT_TRUE(removeInAnotherCopy(1));
             EXPECT_FALSE(db.SetString("scene", "moon", -2, false));
             EXPECT_FALSE(db.Commit());
         }},
        {"removes a player", [](TPrefsDB& db, const Ids&, const std::string&) { EXPECT_TRUE(db.DeleteUser(0)); }},
        {"removes nobody", [](TPrefsDB& db, const Ids&, const std::string&) { EXPECT_FALSE(db.DeleteUser(9)); }},
        {"removes a player another copy removed",
         [&](TPrefsDB& db, const Ids& ids, const std::string&) {
             ASSERT_TRUE(removeInAnotherCopy(0));
             EXPECT_FALSE(db.DeleteUserId({ids.at("Ann"), db.GetStoreId()}));
         }},
        {"reads", [](TPrefsDB& db, const Ids&, const std::string&) {
             EXPECT_TRUE(db.GetValue("scene", 0).IsValue());
             EXPECT_TRUE(db.LoadValues(-2).IsRead());
             EXPECT_TRUE(db.LoadValues(-1).IsRead());
             TPrefsDB::ReadTransaction read(db);
             EXPECT_STREQ(db.GetString("scene", "", 2).c_str(), "Cat's");
         }},
        {"reopens a file removed and made again (empty)",
         [](TPrefsDB& db, const Ids&, const std::string& path) {
             std::filesystem::remove(path);
             TR50Test::WriteBytes(path, "");
             EXPECT_EQ(db.GetNumUsers(), 0);
             EXPECT_STREQ(db.GetFilePath().c_str(), path.c_str());
         }},
        {"opens an older store that kept its current player by position",
         [](TPrefsDB& db, const Ids&, const std::string& path) {
             db.SetBytes("curuser", "1", 1, -1, true);
             sqlite3* raw = nullptr;
             ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(raw, "DELETE FROM globals WHERE key = 'curuserid'", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(raw);
             TPrefsDB older(true);
             EXPECT_EQ(older.GetCurrentUser(), 1);
             EXPECT_TRUE(NobodyHoldsTheFile(path));
         }},
        {"tries the file again after a refusal",
         [](TPrefsDB& db, const Ids&, const std::string& path) {
             {
                 HeldFile held(path, "BEGIN IMMEDIATE");
                 ASSERT_TRUE(held.Ok());
                 TPrefsDB::SetLockWaitMs(0);
                 EXPECT_FALSE(db.SetInt("musiclevel", 300, -2, true));
                 db.RetryFileIfDue(0);  // still held
                 EXPECT_TRUE(db.IsRefusingWrites());
             }
             db.RetryFileIfDue(1000);
             EXPECT_FALSE(db.IsRefusingWrites());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(UserFolder());
        TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        const Ids ids = MakeThreePlayers();
        auto db = Open();
        c.act(*db, ids, DbPath());
        EXPECT_TRUE(NobodyHoldsTheFile(DbPath()));
    }
}

// --- Reads: a value, absent, or unreadable; loads whole or not at all ---

// Another copy saved, then holds the file in the middle of a commit. What
// the screens read (this copy's player's options, the installation's
// values, the players and their names, every player's values) comes at
// once from the last snapshot read, with no wait; once the file is free the
// other copy's save is read whole.
TEST_F(PrefsCopiesTest, WhatTheScreensReadNeverWaitsAndKeepsTheLastValues) {
    MakeThreePlayers();
    auto db = Open();
    ASSERT_TRUE(db->SetInt("musiclevel", 300, -2, true));
    ASSERT_TRUE(db->SetInt("fullscreen", 0, -1, true));
    const std::vector<std::string> three{"Ann", "Bob", "Cat"};
    ASSERT_EQ(Names(*db), three);
    ASSERT_EQ(Reap(Spawn([] {
                  TPrefsDB copy(true);
                  TPrefsDB::Change change(copy);
                  change.SetInt("musiclevel", 900, -2);
                  change.SetInt("fullscreen", 1, -1);
                  change.SetString("name", "Dan", copy.AddUser());
                  return change.Commit() ? 0 : 1;
              })),
              0);
    auto held = std::make_unique<HeldFile>(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held->Ok());
    int waits = 0;
    TPrefsDB::SetBusyHook([&] { ++waits; });
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(db->GetInt("musiclevel", 0, -2), 300);
        EXPECT_EQ(db->GetInt("fullscreen", 1, -1), 0);
        EXPECT_EQ(Names(*db), three);
        // As the last snapshot holds it.
        EXPECT_TRUE(db->GetValue("hat", 0).IsAbsent());
        EXPECT_STREQ(db->GetString("scene", "", 0).c_str(), "Ann's");
    }
    EXPECT_EQ(waits, 0) << "a read waited for the other copy";
    // The file is free: the other copy's save is read.
    held->RollBack();
    EXPECT_EQ(db->GetInt("musiclevel", 0, -2), 900);
    EXPECT_EQ(db->GetInt("fullscreen", 1, -1), 1);
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Bob", "Cat", "Dan"}));
    EXPECT_TRUE(db->GetValue("hat", 0).IsAbsent());
    // Held again, and given up without a change: the snapshot stands.
    held = std::make_unique<HeldFile>(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held->Ok());
    EXPECT_STREQ(db->GetString("name", "", 3).c_str(), "Dan");
    held->RollBack();
    db->RetryFileIfDue(0);
    EXPECT_STREQ(db->GetString("name", "", 3).c_str(), "Dan");
    EXPECT_EQ(waits, 0);
}

// A load while another copy holds the file past the wait: one wait, then
// nothing is read (never an empty save); a single value says unreadable.
// Once the file is free the load reads every value, this copy's unsaved
// ones over the file's.
TEST_F(PrefsCopiesTest, ALoadReadsWholeOrNothingWithOneWait) {
    MakeThreePlayers();
    auto db = Open();
    TPrefsDB::SetLockWaitMs(0);
    {
        HeldFile held(DbPath(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(held.Ok());
        EXPECT_FALSE(db->SetString("hat", "red", -2, true));  // refused: held in memory
    }
    ASSERT_EQ(Reap(Spawn([] {
                  TPrefsDB copy(true);
                  return copy.SetString("scene", "Ann's new", 0, true) ? 0 : 1;
              })),
              0);
    HeldFile held(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held.Ok());
    TPrefsDB::SetLockWaitMs(50);
    int steps = 0;
    TPrefsDB::SetBusyHook([&] { ++steps; });
    for (const int user : {-2, 0, -1}) {
        SCOPED_TRACE(user);
        steps = 0;
        const TPrefsDB::ValueSet set = db->LoadValues(user);
        EXPECT_EQ(set.state, TPrefsDB::ReadState::kUnreadable);
        EXPECT_FALSE(set.IsRead());
        EXPECT_TRUE(set.values.empty());
        EXPECT_TRUE(set.Get("scene").IsUnreadable());
        // One wait of 50 ms is 7 steps; every later statement gives up.
        EXPECT_GT(steps, 0);
        EXPECT_LE(steps, 8);
    }
    TPrefsDB::SetBusyHook(nullptr);
    held.Release();
    const TPrefsDB::ValueSet mine = db->LoadValues(-2);
    ASSERT_EQ(mine.state, TPrefsDB::ReadState::kValue);
    EXPECT_STREQ(mine.GetString("scene", "").c_str(), "Bob's");
    EXPECT_STREQ(mine.GetString("hat", "").c_str(), "red");
    EXPECT_STREQ(db->LoadValues(0).GetString("scene", "").c_str(), "Ann's new");
    EXPECT_EQ(db->LoadValues(7).state, TPrefsDB::ReadState::kAbsent);
    EXPECT_TRUE(db->GetValue("nothing", -2).IsAbsent());
}

// --- What was refused is saved once the file can be written ---

// An option refused while another copy held the file past the wait (the
// store stays on its file) is saved by the store's next try once the file
// is free, told once to the game, and read at the next start. One refused
// while another copy of the same player then saved a newer value is left
// as that copy saved it.
TEST_F(PrefsCopiesTest, WhatWasRefusedIsSavedOnceTheFileIsFreeUnlessAnotherCopySavedItSince) {
    MakeThreePlayers();
    auto db = Open();
    ASSERT_EQ(db->GetInt("voxlevel", -1, -2), -1);
    int back = 0;
    db->SetFileBackHandler([&] { ++back; });
    TPrefsDB::SetLockWaitMs(0);
    {
        HeldFile held(DbPath(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(held.Ok());
        EXPECT_FALSE(db->SetInt("musiclevel", 300, -2, true));
        EXPECT_FALSE(db->SetInt("voxlevel", 200, -2, true));
        EXPECT_FALSE(db->SetInt("fullscreen", 0, -1, true));
        EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kBusy);
        EXPECT_TRUE(db->IsRefusingWrites());
        db->RetryFileIfDue(5000);
        EXPECT_TRUE(db->IsRefusingWrites());
        EXPECT_EQ(db->GetInt("musiclevel", 0, -2), 300);  // shown as set
    }
    // Bob in another copy saves his music level meanwhile.
    ASSERT_EQ(Reap(Spawn([] {
                  TPrefsDB copy(true);
                  return copy.SetInt("musiclevel", 900, -2, true) ? 0 : 1;
              })),
              0);
    db->RetryFileIfDue(5999);  // not due yet
    EXPECT_EQ(db->GetWritableAgainCount(), 0u);
    db->RetryFileIfDue(6000);
    EXPECT_FALSE(db->IsRefusingWrites());
    EXPECT_EQ(db->GetWritableAgainCount(), 1u);
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kNone);
    EXPECT_EQ(back, 0);  // told at the next frame
    db->RetryFileIfDue(6001);
    EXPECT_EQ(back, 1);
    db->RetryFileIfDue(9000);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(db->GetInt("musiclevel", 0, -2), 900);
    db.reset();
    db = Open();
    EXPECT_EQ(db->GetInt("musiclevel", 0, -2), 900);
    EXPECT_EQ(db->GetInt("voxlevel", 0, -2), 200);
    EXPECT_EQ(db->GetInt("fullscreen", 1, -1), 0);
}

// --- Players' identity ---

// Two copies run; the file is put back from a backup made before copy A
// added Dan. Copy B then adds Eve: she never gets Dan's id (ids are not
// counted in the file), so A's save for Dan is refused (he is not in the
// file) and nothing lands in Eve's values.
TEST_F(PrefsCopiesTest, AFilePutBackFromABackupHandsOutNoIdTwice) {
    MakeThreePlayers();
    const std::string path = DbPath();
    std::filesystem::copy_file(path, path + ".backup");
    auto a = Open();
    {
        TPrefsDB::Change change(*a);
        const int added = a->AddUser();
        change.SetString("name", "Dan", added);
        ASSERT_TRUE(a->SetCurrentUserId(a->GetUserRef(added), true));
        ASSERT_TRUE(change.Commit());
    }
    const int64_t dan = a->GetCurrentUserId();
    auto b = Open();
    ASSERT_EQ(b->GetNumUsers(), 4);
    // As backup tools do: copied beside it and moved over.
    std::filesystem::copy_file(path + ".backup", path + ".restore");
    std::filesystem::rename(path + ".restore", path);
    {
        TPrefsDB::Change change(*b);
        const int added = b->AddUser();
        ASSERT_GE(added, 0);
        EXPECT_NE(b->GetUserId(added), dan);
        change.SetString("name", "Eve", added);
        ASSERT_TRUE(change.Commit());
    }
    EXPECT_FALSE(a->SetString("scene", "Dan's game", -2, true));
    EXPECT_EQ(a->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kPlayerGone);
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"Ann", "Bob", "Cat", "Eve"}));
    a.reset();
    b.reset();
    auto db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Bob", "Cat", "Eve"}));
    EXPECT_STREQ(db->GetString("scene", "none", 3).c_str(), "none");
}

// The file replaced by a copy of itself is opened again without waiting;
// another copy takes the file at each moment of that opening in turn. The
// store id it could not read is never taken for another store's: this
// copy's player is never "gone", and once the file is free her save is
// kept.
TEST_F(PrefsCopiesTest, AReopenThatCannotReadTheStoreIdNeverLosesThePlayer) {
    for (int moment = 0; moment < 8; ++moment) {
        SCOPED_TRACE(moment);
        std::filesystem::remove_all(UserFolder());
        MakeThreePlayers();
        auto db = Open();
        ASSERT_EQ(db->GetCurrentUser(), 1);
        const std::string path = DbPath();
        std::filesystem::copy_file(path, path + ".copy");
        std::filesystem::rename(path + ".copy", path);
        std::unique_ptr<HeldFile> held;
        {
            UnlockHookVfs vfs;
            vfs.At(moment, [&] { held = std::make_unique<HeldFile>(path, "BEGIN EXCLUSIVE"); });
            db->GetNumUsers();  // opens the file again
        }
        EXPECT_FALSE(db->IsCurrentUserGone());
        EXPECT_NE(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kPlayerGone);
        held.reset();
        int waits = 0;
        TPrefsDB::SetBusyHook([&] { ++waits; });
        db->RetryFileIfDue(0);
        TPrefsDB::SetBusyHook(nullptr);
        EXPECT_EQ(waits, 0);
        EXPECT_FALSE(db->IsDetached());
        EXPECT_EQ(db->GetCurrentUser(), 1);
        EXPECT_TRUE(db->SetString("scene", "moon", -2, true));
        EXPECT_FALSE(log_.Contains("is not in the file")) << log_.Text();
    }
}

// An older file without a store id, read-only at start (a read-only mount),
// made writable while the copy runs: the copy's player is the same player
// (not "gone"), and the option she set meanwhile is saved and read at the
// next start.
TEST_F(PrefsCopiesTest, AnOldFileWithoutAStoreIdReadOnlyAtStartKeepsThePlayer) {
    {
        auto db = Open();
        const int added = db->AddUser();
        ASSERT_TRUE(db->SetString("name", "Ann", added, true));
        ASSERT_TRUE(db->SetInt("curuser", added, -1, true));
        ASSERT_TRUE(db->SetInt("soundoff", 0, -2, true));
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM metaglobals WHERE key = 'storeid'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    const std::string folder = UserFolder();
    const int result = Reap(Spawn([folder] {
        if (!MountReadOnly(folder)) return 100;  // skipped below
        TPrefsDB db(true);
        if (!db.IsDetached() || db.GetSaveStatus().trouble != TPrefsDB::SaveTrouble::kReadOnly) return 1;
        if (db.GetCurrentUser() != 0 || db.IsCurrentUserGone()) return 2;
        if (db.SetInt("soundoff", 1, -2, true)) return 3;
        if (umount(folder.c_str()) != 0) return 4;
        db.RetryFileIfDue(0);
        if (db.IsDetached() || db.IsRefusingWrites()) return 5;
        if (db.IsCurrentUserGone() || db.GetSaveStatus().trouble != TPrefsDB::SaveTrouble::kNone) return 6;
        if (db.GetCurrentUser() != 0 || db.GetInt("soundoff", 0, -2) != 1) return 7;
        return db.SetString("scene", "yard", -2, true) ? 0 : 8;
    }));
    if (result == 100) GTEST_SKIP() << "cannot mount the folder read-only here";
    ASSERT_EQ(result, 0);
    auto db = Open();
    EXPECT_EQ(db->GetCurrentUser(), 0);
    EXPECT_EQ(db->GetInt("soundoff", 0, -2), 1);
    EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "yard");
}

// A stress round's end: two of its copies (at random) are killed after at
// most `saves` more reports, then every copy's reports are read to the end
// into `reported` (by copy number, from `first`) and every copy reaped.
// Returns how many were killed.
int KillTwoAndCollect(const std::vector<pid_t>& copies, const std::vector<std::unique_ptr<Channel>>& reports, int first,
                      int saves, std::mt19937& random, std::map<int, std::set<int>>& reported) {
    const int count = int(copies.size());
    for (int k = 0; k < 2; ++k) {
        const int victim = int(random() % unsigned(count));
        const int after = int(random() % unsigned(saves));
        for (int n = 0; n < after; ++n) {
            const char c = reports[size_t(victim)]->Receive();
            if (c == 0) break;
            reported[first + victim].insert(c - 1);
        }
        kill(copies[size_t(victim)], SIGKILL);
    }
    int killed = 0;
    for (int c = 0; c < count; ++c) {
        for (char got; (got = reports[size_t(c)]->Receive()) != 0;) reported[first + c].insert(got - 1);
        if (Reap(copies[size_t(c)]) > 128) ++killed;
    }
    return killed;
}

// Every save a stress copy reported ("save<i>" = "<i>") is in the values of
// its player ("copy<n>"); a failure names the copy and the save. Returns
// the number of reported saves.
size_t ExpectEveryReportedSave(TPrefsDB& db, const std::map<std::string, int>& byName,
                               const std::map<int, std::set<int>>& reported) {
    size_t total = 0;
    for (const auto& [copy, saves] : reported) {
        const auto it = byName.find("copy" + std::to_string(copy));
        EXPECT_NE(it, byName.end()) << copy;
        if (it == byName.end()) continue;
        for (int i : saves) {
            ++total;
            EXPECT_EQ(db.GetString(("save" + std::to_string(i)).c_str(), "", it->second), str(std::to_string(i).c_str()))
                << "copy " << copy << " save " << i;
        }
    }
    return total;
}

// Stress (long; run it with --gtest_also_run_disabled_tests
// --gtest_filter='*Stress*'): copies start, save and are killed at random
// moments on one folder, some while others save. Every save a copy
// reported as made is in the final file, under its player.
TEST_F(PrefsCopiesTest, DISABLED_StressEverySaveACopyReportedIsInTheFile) {
    constexpr int kRounds = 6;
    constexpr int kCopies = 6;
    constexpr int kSaves = 40;
    std::mt19937 random(12345);
    // copy -> the saves it reported.
    std::map<int, std::set<int>> reported;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> copies;
        std::vector<std::unique_ptr<Channel>> reports;
        for (int c = 0; c < kCopies; ++c) {
            const int copy = round * kCopies + c;
            reports.push_back(std::make_unique<Channel>());
            Channel& report = *reports.back();
            copies.push_back(Spawn([&report, copy] {
                report.KeepWriting();
                TPrefsDB db(true);
                // Each copy its own player, found by name.
                const std::string name = "copy" + std::to_string(copy);
                int user = db.AddUser();
                db.SetString("name", name.c_str(), user, true);
                for (int i = 0; i < kSaves; ++i) {
                    for (int u = 0; u < db.GetNumUsers(); ++u)
                        if (db.GetString("name", "", u) == str(name.c_str())) user = u;
                    TPrefsDB::Change change(db);
                    change.SetString(("save" + std::to_string(i)).c_str(), std::to_string(i).c_str(), user);
                    change.SetString("last", std::to_string(i).c_str(), user);
                    if (change.Commit()) report.Send(char(i + 1));
                }
                return 0;
            }));
            report.KeepReading();
        }
        // Two copies of each round are killed after a few saves.
        killed += KillTwoAndCollect(copies, reports, round * kCopies, 10, random, reported);
    }
    auto db = Open();
    std::map<std::string, int> byName;
    for (int u = 0; u < db->GetNumUsers(); ++u) byName[db->GetString("name", "", u).c_str()] = u;
    const size_t total = ExpectEveryReportedSave(*db, byName, reported);
    EXPECT_FALSE(log_.Contains("damaged")) << log_.Text();
    std::printf("%zu reported saves of %d copies (%d killed) all found\n", total, kRounds * kCopies, killed);
}

// Puts a backup of the store back in its place while copies run, as a
// restore through SQLite does: its pages written over the live file under
// the file's locks (a file moved over a live one can meet a copy's journal
// of the old file; the unit tests move files over idle stores).
void PutBackup(const std::string& backup, const std::string& path) {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    if (sqlite3_open(backup.c_str(), &from) == SQLITE_OK && sqlite3_open(path.c_str(), &to) == SQLITE_OK) {
        sqlite3_busy_timeout(to, 2000);
        if (sqlite3_backup* copy = sqlite3_backup_init(to, "main", from, "main")) {
            sqlite3_backup_step(copy, -1);
            sqlite3_backup_finish(copy);
        }
    }
    sqlite3_close(from);
    sqlite3_close(to);
}

// Stress (long; run it with --gtest_also_run_disabled_tests
// --gtest_filter='*StressPlayers*'; TR50_STRESS_SECONDS bounds it, 60 by
// default): rounds of seven copies on one file, each with a lock wait of
// 0 to 40 ms, a quarter of them starting on a read-only mount of the
// folder that goes away a third of the way in. Each adds its own player,
// adds, renames, chooses and deletes other players of its own, chooses
// players listed earlier that their copies may have removed (choosing its
// own back), holds the file past the others' waits for a few of its turns,
// loads its own saves, renames its own player (and reads the new name
// back from the list), and saves, a read error failing some step inside a
// sixth of its saves; two copies a round are killed at random, in every
// fourth round while the file is read-only (a journal left then is
// read-only too). Every third round one copy puts back, halfway, a backup of
// the file made when the round began. Every save a copy reported kept
// (outside those rounds) is in its own player's values; every save refused
// said why; every load that read anything held every save its copy had
// reported kept; no player's values hold another copy's save; no player is
// nameless and no name is held twice; a rename is read back at once.
TEST_F(PrefsCopiesTest, DISABLED_StressPlayersEverySaveIsInItsOwnPlayersSlot) {
    const char* secondsText = std::getenv("TR50_STRESS_SECONDS");
    const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 60;
    constexpr int kCopies = 7;
    constexpr int kSaves = 60;
    const std::string folder = UserFolder();
    std::filesystem::create_directories(folder);
    std::mt19937 random(4242);
    std::map<int, std::set<int>> kept;  // copy -> the saves it reported kept
    int killed = 0, copiesRun = 0, refused = 0, untold = 0;
    const auto start = std::chrono::steady_clock::now();
    int badLoads = 0, backupRounds = 0, staleNames = 0, readOnlyRounds = 0;
    for (int round = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds); ++round) {
        std::vector<pid_t> copies;
        std::vector<std::unique_ptr<Channel>> reports;
        if (round % 3 == 2) {
            std::error_code error;
            std::filesystem::remove(folder + "/backup", error);
            std::filesystem::copy_file(folder + "/prefsdb.dat", folder + "/backup", error);
            ++backupRounds;
        }
        for (int c = 0; c < kCopies; ++c) {
            const int copy = round * kCopies + c;
            const unsigned seed = unsigned(random());
            reports.push_back(std::make_unique<Channel>());
            Channel& report = *reports.back();
            const bool backupRound = round % 3 == 2;
            const bool putsBackup = backupRound && c == 0;
            copies.push_back(Spawn([&report, copy, seed, folder, putsBackup, backupRound] {
                report.KeepWriting();
                std::mt19937 own(seed);
                TR50Test::StoreFaultVfs faults;
                TPrefsDB::SetLockWaitMs(int(own() % 41));
                bool readOnly = own() % 4 == 0 && MountReadOnly(folder);
                TPrefsDB db(true);
                const std::string name = "copy" + std::to_string(copy);
                const std::string path = folder + "/prefsdb.dat";
                TPrefsDB::UserRef mine, extra;
                std::vector<TPrefsDB::UserRef> listed;
                std::map<int, std::string> keptSoFar;
                std::unique_ptr<HeldFile> holding;
                int holdTurns = 0;
                for (int i = 0; i < kSaves; ++i) {
                    if (readOnly && i == kSaves / 3) readOnly = umount(folder.c_str()) != 0;
                    if (holding && --holdTurns <= 0) holding.reset();
                    if (putsBackup && i == kSaves / 2) PutBackup(folder + "/backup", path);
                    db.RetryFileIfDue(i * TPrefsDB::kRetryIntervalMs);
                    if (mine.id == 0) {
                        // The player and her name in one change: never a nameless player.
                        TPrefsDB::Change change(db);
                        const int added = db.AddUser();
                        const TPrefsDB::UserRef ref = added >= 0 ? db.GetUserRef(added) : TPrefsDB::UserRef{};
                        const bool named = added >= 0 && change.SetString("name", name.c_str(), added);
                        // Added once kept, also when choosing her waits for the next turn.
                        if (change.Commit() && named) mine = ref;
                    }
                    if (mine.id != 0 && !(db.GetCurrentUserRef() == mine)) db.SetCurrentUserId(mine, true);
                    if (db.GetNumUsers() > 0) listed.push_back(db.GetUserRef(int(own() % unsigned(db.GetNumUsers()))));
                    switch (own() % 8) {
                    case 0:  // another player of this copy's, added, chosen, saved, renamed
                        if (extra.id == 0) {
                            TPrefsDB::Change change(db);
                            const int added = db.AddUser();
                            const TPrefsDB::UserRef ref = added >= 0 ? db.GetUserRef(added) : TPrefsDB::UserRef{};
                            const std::string other = name + "x" + std::to_string(i);
                            const bool named = added >= 0 && change.SetString("name", other.c_str(), added);
                            if (change.Commit() && named) extra = ref;
                        }
                        if (extra.id != 0 && db.SetCurrentUserId(extra, true)) {
                            db.SetString("extra", "1", -2, true);
                            db.SetString("name", (name + "y" + std::to_string(i)).c_str(), -2, true);
                            db.SetCurrentUserId(mine, true);
                        }
                        break;
                    case 1:
                        if (extra.id != 0 && db.DeleteUserId(extra)) extra = {};
                        break;
                    case 2:  // a player listed earlier (another copy may have removed her), then mine again
                        if (!listed.empty() && db.SetCurrentUserId(listed[own() % listed.size()], true) &&
                            mine.id != 0)
                            db.SetCurrentUserId(mine, true);
                        break;
                    case 3:  // the file held past the others' waits for a few turns
                        if (!holding) {
                            holding = std::make_unique<HeldFile>(path, "BEGIN EXCLUSIVE");
                            holdTurns = 1 + int(own() % 3);
                        }
                        break;
                    case 4: {  // a load: nothing, or every save reported kept
                        const TPrefsDB::ValueSet set = db.LoadValues(-2);
                        if (set.IsRead() && db.GetCurrentUserRef() == mine && !db.IsCurrentUserGone() && !backupRound)
                            for (const auto& [n, v] : keptSoFar)
                                if (set.GetString(("save" + std::to_string(n)).c_str(), "") != str(v.c_str()))
                                    report.Send(char(122));
                        break;
                    }
                    case 5: {  // her own name, renamed and read back from the list
                        if (!(db.GetCurrentUserRef() == mine) || db.IsCurrentUserGone()) break;
                        const std::string renamed = name + (i % 2 ? "r" : "");
                        db.SetString("name", renamed.c_str(), -2, true);
                        // As listed (while the list can be read at all).
                        const int at = db.GetCurrentUser();
                        if (at >= 0 && db.GetString("name", "", at) != str(renamed.c_str())) report.Send(char(123));
                        break;
                    }
                    default: break;
                    }
                    if (mine.id == 0 || !(db.GetCurrentUserRef() == mine)) continue;
                    const std::string value = std::to_string(copy) + ":" + std::to_string(i);
                    // A sixth of the saves meet a read error at some step.
                    if (own() % 6 == 0) faults.Arm(int(own() % 12), -1);
                    TPrefsDB::Change change(db);
                    change.SetString(("save" + std::to_string(i)).c_str(), value.c_str(), -2);
                    const bool saved = change.Commit();
                    faults.Disarm();
                    if (saved) {
                        keptSoFar[i] = value;
                        report.Send(char(1 + i));
                    } else if (db.GetSaveStatus().trouble != TPrefsDB::SaveTrouble::kNone) {
                        report.Send(char(61 + i));
                    } else {
                        report.Send(char(121));  // refused without a cause
                    }
                }
                return 0;
            }));
            report.KeepReading();
        }
        copiesRun += kCopies;
        // Every fourth round the file is read-only while its copies run
        // (root writes it all the same; a journal made now is read-only).
        const bool readOnlyRound = round % 4 == 1;
        if (readOnlyRound) {
            chmod((folder + "/prefsdb.dat").c_str(), 0444);
            ++readOnlyRounds;
        }
        // Two copies are killed after a few reports; every report is read.
        std::map<int, std::vector<int>> events;
        for (int k = 0; k < 2; ++k) {
            const int victim = int(random() % kCopies);
            for (int n = int(random() % 10); n > 0; --n) {
                const char got = reports[size_t(victim)]->Receive();
                if (got == 0) break;
                events[round * kCopies + victim].push_back(got);
            }
            kill(copies[size_t(victim)], SIGKILL);
        }
        for (int c = 0; c < kCopies; ++c) {
            for (char got; (got = reports[size_t(c)]->Receive()) != 0;) events[round * kCopies + c].push_back(got);
            if (Reap(copies[size_t(c)]) > 128) ++killed;
        }
        if (readOnlyRound) chmod((folder + "/prefsdb.dat").c_str(), 0644);
        for (const auto& [copy, list] : events) {
            for (const int e : list) {
                // Saves of a round whose file was put back from a backup
                // may be gone with it: only their slots are checked.
                if (e <= 60) {
                    if (round % 3 != 2) kept[copy].insert(e - 1);
                } else if (e <= 120) {
                    ++refused;
                } else if (e == 122) {
                    ++badLoads;
                } else if (e == 123) {
                    ++staleNames;
                } else {
                    ++untold;
                }
            }
        }
    }
    auto db = Open();
    size_t total = 0;
    std::set<std::string> seen;
    for (int u = 0; u < db->GetNumUsers(); ++u) {
        std::string name = db->GetString("name", "", u).c_str();
        EXPECT_FALSE(name.empty()) << "player " << u << " is nameless";
        EXPECT_TRUE(seen.insert(name).second) << name << " is stored twice";
        if (!name.empty() && name.back() == 'r') name.pop_back();  // renamed
        EXPECT_TRUE(name.empty() || seen.insert("renamed " + name).second) << name << " is stored twice";
        const size_t mark = name.find_first_of("xy", 4);  // after "copy"
        const bool extra = mark != std::string::npos;
        const std::string copy =
            name.substr(std::min<size_t>(4, name.size()), mark == std::string::npos ? mark : mark - 4);
        for (int i = 0; i < kSaves; ++i) {
            const std::string value = db->GetString(("save" + std::to_string(i)).c_str(), "", u).c_str();
            if (extra) {
                EXPECT_EQ(value, "") << name << " holds a save";
            } else if (!value.empty()) {
                EXPECT_EQ(value, copy + ":" + std::to_string(i)) << name << " holds another's save";
            }
        }
        if (extra || name.empty()) continue;
        for (const int i : kept[std::atoi(copy.c_str())]) {
            ++total;
            EXPECT_STREQ(db->GetString(("save" + std::to_string(i)).c_str(), "", u).c_str(),
                         (copy + ":" + std::to_string(i)).c_str())
                << name << " save " << i;
        }
    }
    size_t reported = 0;
    for (const auto& [copy, saves] : kept) {
        reported += saves.size();
        if (!seen.count("renamed copy" + std::to_string(copy)))
            ADD_FAILURE() << "copy" << copy << " reported " << saves.size() << " saves but is not stored";
    }
    EXPECT_EQ(total, reported) << "saves reported kept by copies whose player is not in the file";
    EXPECT_EQ(untold, 0) << "saves refused without a cause";
    EXPECT_EQ(badLoads, 0) << "loads that read a save without every save reported kept";
    EXPECT_EQ(staleNames, 0) << "renames not read back from the list";
    EXPECT_FALSE(log_.Contains("damaged")) << log_.Text();
    std::printf("%d copies (%d killed), %d rounds with a backup put back, %d read-only: %zu saves reported kept, all "
                "in their own players' values; %d refused and told, %d untold; %d loads short of a kept save; %d "
                "renames not read back; %d players stored, no name twice\n",
                copiesRun, killed, backupRounds, readOnlyRounds, total, refused, untold, badLoads, staleNames,
                db->GetNumUsers());
}

}  // namespace
