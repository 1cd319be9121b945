// Several copies of the game on one preferences file: the other copies are
// child processes (or a raw connection in one), ordered through pipes and
// their exits, never through sleeps. What one copy commits is read by the
// next read of another, opening waits for or gives up on another copy's
// save without losing this copy's writes, a fresh folder started by two
// copies is never judged damaged, a file another connection writes is never
// moved aside, and the current player is kept by id (older stores that
// numbered him by position are moved over).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/data/prefsdb.h"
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

class PrefsCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        TSettings::Set("encryptionkey", "TestGameKey");
        SetFileSystemFolders(UserFolder().c_str(), str(), str());
    }
    void TearDown() override {
        TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        TPrefsDB::SetReadHook(nullptr);
        Reset();
    }
    static void Reset() {
        ClearFileIndex();
        SetFileSystemFolders(str(), str(), str());
        TSettings::Clear();
    }
    std::string UserFolder() const { return temp_ / "user"; }
    std::string DbPath() const { return temp_ / "user/prefsdb.dat"; }
    std::unique_ptr<TPrefsDB> Open() { return std::make_unique<TPrefsDB>(true); }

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

    TR50Test::TempFolder temp_{"tr50prefscopies."};
    TR50Test::LogCapture log_;
};

// Another copy's commit is what the next read gets: the current player's
// cached values, the players and the current player all follow it.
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

// The other copy holds the file in the middle of a save: writing (a write
// transaction with its journal; this copy opens and reads, its commits
// wait) or committing (this copy cannot even read: it lives in memory and
// says so). Either way every commit while the file is held reports failure,
// and once it is free the next commit writes everything this copy did,
// beside what the other copy saved.
TEST_F(PrefsCopiesTest, SavesDuringAnotherCopysSaveReportFailureUntilTheFileIsFree) {
    const struct {
        const char* begin;
        bool inMemory;
    } cases[] = {{"BEGIN IMMEDIATE", false}, {"BEGIN EXCLUSIVE", true}};
    const std::string path = DbPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        std::filesystem::remove_all(UserFolder());
        TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        {
            auto db = Open();
            db->SetString("name", "Ann", 0, false);
            db->SetInt("curuser", 0, -1, false);
            db->SetString("scene", "park", -2, true);
        }
        Channel held, go;
        // Without the two pipes no copy can be held: every later row would fail the same way.
        ASSERT_TRUE(held.Ok() && go.Ok());
        const std::string sql = std::string(c.begin) + "; INSERT INTO metaglobals(key, value) VALUES('other', x'01')";
        const pid_t other = Spawn([&] {
            held.KeepWriting();
            go.KeepReading();
            sqlite3* raw = nullptr;
            if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) return 1;
            if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 2;
            held.Send('h');
            go.Receive();  // the test's byte, or its end
            return sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3;
        });
        held.KeepReading();
        go.KeepWriting();
        // The other copy never took its lock and its end is unknown: later rows would share its file.
        ASSERT_EQ(held.Receive(), 'h');
        EXPECT_TRUE(std::filesystem::exists(path + "-journal"));

        TPrefsDB::SetLockWaitMs(50);  // held until the test lets go: the wait only has to end
        auto db = Open();
        EXPECT_EQ(db->IsInUseElsewhere(), c.inMemory);
        EXPECT_EQ(log_.Contains("is in use by another copy of the game"), c.inMemory) << log_.Text();
        const int added = db->AddUser();
        db->SetString("name", "Dan", added, false);
        db->SetInt("curuser", added, -1, false);
        db->SetString("scene", "moon", -2, false);
        EXPECT_FALSE(db->Commit()) << "a save not in the file is no save";
        EXPECT_FALSE(db->Commit());

        go.Send('g');
        EXPECT_EQ(Reap(other), 0);
        EXPECT_TRUE(db->Commit());
        EXPECT_FALSE(db->IsInUseElsewhere());
        EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Dan");
        db->SetString("music", "loud", -2, true);
        db.reset();

        db = Open();
        EXPECT_EQ(Names(*db), (std::vector<std::string>{"Ann", "Dan"}));
        EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Dan");
        EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "moon");
        EXPECT_STREQ(db->GetString("music", "", -2).c_str(), "loud");
        EXPECT_STREQ(db->GetString("scene", "", 0).c_str(), "park");
        db.reset();
        sqlite3* raw = nullptr;
        const auto opened = sqlite3_open(path.c_str(), &raw);
        EXPECT_EQ(opened, SQLITE_OK);
        if (opened != SQLITE_OK)
            continue;
        sqlite3_stmt* s = nullptr;
        const auto prepared =
            sqlite3_prepare_v2(raw, "SELECT count(*) FROM metaglobals WHERE key = 'other'", -1, &s, nullptr);
        EXPECT_EQ(prepared, SQLITE_OK);
        if (prepared != SQLITE_OK)
            continue;
        const auto stepped = sqlite3_step(s);
        EXPECT_EQ(stepped, SQLITE_ROW);
        if (stepped != SQLITE_ROW)
            continue;
        EXPECT_EQ(sqlite3_column_int(s, 0), 1);
        sqlite3_finalize(s);
        sqlite3_close(raw);
    }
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
            otherResult = Reap(Spawn([] {
                TPrefsDB copy(true);
                copy.SetString("name", "Bea", 0, false);
                copy.SetInt("curuser", 0, -1, false);
                return copy.Commit() ? 0 : 1;
            }));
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
    // An older copy removing Ann by its own rows leaves Bea current.
    ASSERT_EQ(sqlite3_exec(raw,
                           "DELETE FROM uservalues WHERE user = (SELECT min(id) FROM users);"
                           "DELETE FROM users WHERE id = (SELECT min(id) FROM users)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    auto db = Open();
    EXPECT_EQ(Names(*db), (std::vector<std::string>{"Bea", "Cid"}));
    EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Bea");
    EXPECT_STREQ(db->GetString("scene", "", -2).c_str(), "bea's game");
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
                    db.SetString(("save" + std::to_string(i)).c_str(), std::to_string(i).c_str(), user, false);
                    db.SetString("last", std::to_string(i).c_str(), user, false);
                    if (db.Commit()) report.Send(char(i + 1));
                }
                return 0;
            }));
            report.KeepReading();
        }
        // Two copies of each round are killed after a few saves.
        for (int k = 0; k < 2; ++k) {
            const int victim = int(random() % kCopies);
            const int after = int(random() % 10);
            for (int n = 0; n < after; ++n) {
                const char c = reports[size_t(victim)]->Receive();
                if (c == 0) break;
                reported[round * kCopies + victim].insert(c - 1);
            }
            kill(copies[size_t(victim)], SIGKILL);
        }
        for (int c = 0; c < kCopies; ++c) {
            for (char got; (got = reports[size_t(c)]->Receive()) != 0;) reported[round * kCopies + c].insert(got - 1);
            if (Reap(copies[size_t(c)]) > 128) ++killed;
        }
    }
    auto db = Open();
    std::map<std::string, int> byName;
    for (int u = 0; u < db->GetNumUsers(); ++u) byName[db->GetString("name", "", u).c_str()] = u;
    size_t found = 0, total = 0;
    for (const auto& [copy, saves] : reported) {
        SCOPED_TRACE(testing::Message() << "copy " << copy);
        const auto it = byName.find("copy" + std::to_string(copy));
        EXPECT_NE(it, byName.end()) << copy;
        if (it == byName.end())
            continue;
        for (int i : saves) {
            ++total;
            if (db->GetString(("save" + std::to_string(i)).c_str(), "", it->second) == str(std::to_string(i).c_str()))
                ++found;
            else
                ADD_FAILURE() << "copy " << copy << " save " << i;
        }
    }
    EXPECT_EQ(found, total);
    EXPECT_FALSE(log_.Contains("damaged")) << log_.Text();
    std::printf("%zu reported saves of %d copies (%d killed) all found\n", total, kRounds * kCopies, killed);
}

}  // namespace
