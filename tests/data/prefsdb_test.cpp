// The preferences store: values across reopening, the user numbering and
// the current user, bytes, installations, commits (a process killed in the
// middle of one included) and damaged or foreign files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "file/files_fixture.h"
#include "core/data/prefsdb.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "support/logcapture.h"

using namespace TR50;

namespace {

class PrefsDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        TSettings::Set("encryptionkey", "TestGameKey");
        SetFileSystemFolders(UserFolder().c_str(), str(), str());
    }
    void TearDown() override {
        SetInstallFile(nullptr);
        Reset();
    }
    static void Reset() {
        ClearFileIndex();
        SetFileSystemFolders(str(), str(), str());
        TSettings::Clear();
    }

    std::string UserFolder() const { return temp_ / "user"; }
    std::string DbPath() const { return temp_ / "user/prefsdb.dat"; }

    // "install.txt" as a memory file (null: none).
    void SetInstallFile(const char* text) {
        m_install = text ? text : "";
        RegisterMemoryFile("install.txt", text ? m_install.data() : nullptr, m_install.size());
    }

    std::unique_ptr<TPrefsDB> Open(bool commit = true) { return std::make_unique<TPrefsDB>(commit); }

    TR50Test::TempFolder temp_{"tr50prefs."};
    TR50Test::LogCapture log_;
    std::string m_install;
};

TEST_F(PrefsDBTest, ValuesSurviveReopeningAndAreEnciphered) {
    {
        auto db = Open();
        db->SetString("volume", "secretvalue-global", -1, false);
        db->SetInt("level", -42, -1, false);
        db->AddUser();
        db->SetString("name", "secretvalue-user", 1, false);
        const uint8_t bytes[] = {0, 1, 2, 255, 0};
        db->SetBytes("save", bytes, 5, 0, true);
    }
    auto db = Open();
    EXPECT_STREQ(db->GetString("volume", "", -1).c_str(), "secretvalue-global");
    EXPECT_EQ(db->GetInt("level", 0, -1), -42);
    EXPECT_EQ(db->GetNumUsers(), 2);
    EXPECT_STREQ(db->GetString("name", "", 1).c_str(), "secretvalue-user");
    EXPECT_STREQ(db->GetString("name", "dflt", 0).c_str(), "dflt");
    EXPECT_EQ(db->GetInt("absent", 7, -1), 7);

    uint8_t out[8] = {};
    EXPECT_EQ(db->GetBytes("save", nullptr, 0, 0), 5);
    EXPECT_EQ(db->GetBytes("save", out, 4, 0), 5);
    EXPECT_EQ(db->GetBytes("save", out, sizeof(out), 0), 0);
    EXPECT_EQ(std::memcmp(out, "\0\1\2\xFF\0", 5), 0);
    EXPECT_EQ(db->GetBytes("absent", out, sizeof(out), 0), -1);
    EXPECT_EQ(db->GetBytes("save", out, sizeof(out), 9), -1);  // no such user

    // The keys are readable in the file, the values are not.
    std::string file = TR50Test::ReadAll(DbPath());
    EXPECT_NE(file.find("volume"), std::string::npos);
    EXPECT_EQ(file.find("secretvalue"), std::string::npos);
}

// Opening a store of ours that holds everything already writes nothing: no
// byte of the file changes and no journal is left, so a start costs no
// commit (and no sync of the disk).
TEST_F(PrefsDBTest, ReopeningAStoreOfOursWritesNothing) {
    {
        auto db = Open();
        db->SetString("name", "Tilly", 0, true);
    }
    const std::string before = TR50Test::ReadAll(DbPath());
    ASSERT_FALSE(before.empty());
    for (int i = 0; i < 2; ++i) {
        auto db = Open();
        EXPECT_STREQ(db->GetString("name", "", 0).c_str(), "Tilly");
    }
    EXPECT_EQ(TR50Test::ReadAll(DbPath()), before);
    EXPECT_FALSE(std::filesystem::exists(DbPath() + "-journal"));
}

TEST_F(PrefsDBTest, UsersAreCreatedByWritesOnly) {
    auto db = Open();
    db->SetString("name", "A", 0, true);
    db->SetString("name", "B", 1, true);
    ASSERT_EQ(db->GetNumUsers(), 2);
    // Reading user 5 creates nothing; writing it is refused: a position
    // past the next one would make nameless users.
    EXPECT_STREQ(db->GetString("name", "none", 5).c_str(), "none");
    EXPECT_EQ(db->GetNumUsers(), 2);
    EXPECT_FALSE(db->SetString("name", "F", 5, true));
    EXPECT_EQ(db->GetNumUsers(), 2);
    EXPECT_STREQ(db->GetString("name", "none", 5).c_str(), "none");
    // The next position adds one user.
    EXPECT_TRUE(db->SetString("name", "C", 2, true));
    EXPECT_EQ(db->GetNumUsers(), 3);
    EXPECT_STREQ(db->GetString("name", "none", 2).c_str(), "C");
    // Numbers below -2 name nobody.
    EXPECT_FALSE(db->SetString("name", "X", -3, true));
    EXPECT_STREQ(db->GetString("name", "none", -3).c_str(), "none");
    EXPECT_EQ(db->GetNumUsers(), 3);
}

TEST_F(PrefsDBTest, CurrentUser) {
    auto db = Open();
    EXPECT_EQ(db->GetCurrentUser(), -1);
    // Without a current user, -2 means the globals.
    db->SetString("music", "global", -2, true);
    EXPECT_STREQ(db->GetString("music", "", -1).c_str(), "global");

    db->SetString("music", "zero", 0, false);
    db->AddUser();
    db->SetString("music", "two", 2, false);
    db->SetInt("curuser", 2, -1, true);
    EXPECT_EQ(db->GetCurrentUser(), 2);
    EXPECT_STREQ(db->GetString("music", "", -2).c_str(), "two");
    // Writes for -2 go to the current user and are read back (cached).
    db->SetString("music", "two-b", -2, true);
    EXPECT_STREQ(db->GetString("music", "", 2).c_str(), "two-b");
    EXPECT_STREQ(db->GetString("music", "", -2).c_str(), "two-b");
    EXPECT_STREQ(db->GetString("music", "", -1).c_str(), "global");
    // A default is not cached: another caller's default still applies.
    EXPECT_STREQ(db->GetString("absent", "first", -2).c_str(), "first");
    EXPECT_STREQ(db->GetString("absent", "second", -2).c_str(), "second");
    // Bytes written over a cached text replace it.
    db->SetBytes("music", "raw", 3, -2, true);
    EXPECT_STREQ(db->GetString("music", "", -2).c_str(), "raw");

    // A stored -2 reads as no current user.
    db->SetInt("curuser", -2, -1, true);
    EXPECT_EQ(db->GetCurrentUser(), -1);
}

TEST_F(PrefsDBTest, DeletingUsersMovesLaterOnesDown) {
    auto db = Open();
    for (int i = 0; i < 3; ++i) db->SetString("name", std::string(1, char('A' + i)).c_str(), i, true);
    db->SetInt("curuser", 1, -1, true);
    EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "B");  // now cached

    db->DeleteUser(7);  // out of range: nothing
    db->DeleteUser(-1);
    EXPECT_EQ(db->GetNumUsers(), 3);
    db->DeleteUser(0);
    EXPECT_EQ(db->GetNumUsers(), 2);
    EXPECT_STREQ(db->GetString("name", "", 0).c_str(), "B");
    EXPECT_STREQ(db->GetString("name", "", 1).c_str(), "C");
    // The current player stays current at his new number: -2 never lands in
    // another player's profile.
    EXPECT_EQ(db->GetCurrentUser(), 0);
    EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "B");
    // A later player's removal leaves him where he is.
    db->SetString("name", "D", 2, true);
    db->DeleteUser(2);
    EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "B");
    db.reset();
    db = Open();
    EXPECT_EQ(db->GetNumUsers(), 2);
    EXPECT_EQ(db->GetCurrentUser(), 0);
    EXPECT_STREQ(db->GetString("name", "", 1).c_str(), "C");
    EXPECT_STREQ(db->GetString("name", "none", 2).c_str(), "none");
    // Removing the current player leaves nobody current.
    db->DeleteUser(0);
    EXPECT_EQ(db->GetCurrentUser(), -1);
    EXPECT_STREQ(db->GetString("name", "globals", -2).c_str(), "globals");
    db.reset();
    db = Open();
    EXPECT_EQ(db->GetInt("curuser", 99, -1), -1);
    EXPECT_STREQ(db->GetString("name", "", 0).c_str(), "C");
}

// A stored current user must name an existing user: anything else reads as
// none, and writes for -2 then go to the globals instead of creating users.
TEST_F(PrefsDBTest, AStoredCurrentUserThatNamesNobodyReadsAsNone) {
    struct Case {
        const char* stored;
        int current;
    } cases[] = {{"1", 1}, {"2", -1}, {"100000", -1}, {"2147483647", -1}, {"-2", -1}, {"-7", -1}, {"x", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::filesystem::remove(DbPath());
        auto db = Open();
        db->SetString("name", "A", 0, false);
        db->SetString("name", "B", 1, false);
        db->SetString("curuser", c.stored, -1, true);
        db.reset();
        db = Open();
        EXPECT_EQ(db->GetCurrentUser(), c.current);
        db->SetString("level", "5", -2, true);
        EXPECT_EQ(db->GetNumUsers(), 2);
        EXPECT_STREQ(db->GetString("level", "", c.current).c_str(), "5");
    }
    EXPECT_TRUE(log_.Contains("Preferences: the current user 100000 names no user")) << log_.Text();
    // Once per opening, however often the value is read again.
    FlushLog();
    const std::string text = log_.Text();
    size_t count = 0;
    for (size_t at = text.find("names no user"); at != std::string::npos; at = text.find("names no user", at + 1))
        ++count;
    EXPECT_EQ(count, 4u) << text;  // "2", "100000", "2147483647" and "-7"
    EXPECT_EQ(text.find("repeated"), std::string::npos) << text;
}

TEST_F(PrefsDBTest, InstallationsKeepSeparateData) {
    struct Install {
        const char* file;        // install.txt content, null for none
        const char* installKey;  // setting "installkey"
        const char* plainKey;    // what gets enciphered
    } installs[] = {
        {"Alpha-Install", "", "alpha-install"},
        {"beta", "", "beta"},
        {nullptr, "", "unknown"},
        {nullptr, "KeyFromSettings", "keyfromsettings"},
    };
    for (const Install& in : installs) {
        SetInstallFile(in.file);
        TSettings::Set("installkey", in.installKey);
        auto db = Open();
        EXPECT_STREQ(db->GetInstallKey().c_str(), TStringCipher("TestGameKey").EncryptString(in.plainKey).c_str());
        db->SetString("who", in.plainKey, -1, true);
        db->SetString("who", in.plainKey, 0, true);
    }
    for (const Install& in : installs) {
        SetInstallFile(in.file);
        TSettings::Set("installkey", in.installKey);
        auto db = Open();
        EXPECT_STREQ(db->GetString("who", "", -1).c_str(), in.plainKey);
        EXPECT_STREQ(db->GetString("who", "", 0).c_str(), in.plainKey);
        EXPECT_EQ(db->GetNumUsers(), 1);
    }
    // An empty install.txt takes the last run's key.
    SetInstallFile("");
    auto db = Open();
    EXPECT_STREQ(db->GetString("who", "", -1).c_str(), "keyfromsettings");
}

TEST_F(PrefsDBTest, WithoutCommitsNothingReachesTheFile) {
    {
        auto db = Open(true);
        db->SetString("kept", "1", -1, true);
    }
    {
        auto db = Open(false);
        db->SetString("kept", "2", -1, true);
        db->SetString("new", "x", 0, true);
        db->Commit();
        EXPECT_STREQ(db->GetString("kept", "", -1).c_str(), "2");  // seen while open
    }
    {
        // Pending writes of a store with commits go out with the destructor.
        auto db = Open(true);
        EXPECT_STREQ(db->GetString("kept", "", -1).c_str(), "1");
        EXPECT_EQ(db->GetNumUsers(), 0);
        db->SetString("pending", "p", -1, false);
    }
    auto db = Open(true);
    EXPECT_STREQ(db->GetString("pending", "", -1).c_str(), "p");
}

TEST_F(PrefsDBTest, MissingKeyIsLoggedAndTheStoreStillWorks) {
    TSettings::Set("encryptionkey", "");
    auto db = Open();
    EXPECT_TRUE(log_.Contains("ERROR: No encryption key set before TPrefsDB construction!"));
    db->SetString("a", "b", -1, true);
    EXPECT_STREQ(db->GetString("a", "", -1).c_str(), "b");
}

// The child writes "a" and "b" with the same number in one commit, over and
// over, until it is killed. After its first commit it tells the parent
// through the pipe, so every kill lands while commits are going on.
[[noreturn]] void WriteUntilKilled(int readyFd) {
    TPrefsDB db(true);
    for (int i = 0;; ++i) {
        std::string v = std::to_string(i);
        TPrefsDB::Change change(db);
        change.SetString("a", v.c_str(), -1);
        change.SetString("b", v.c_str(), 0);
        change.SetString("c", v.c_str(), i % 3);
        change.Commit();
        if (i == 0) {
            (void)!write(readyFd, "r", 1);
            close(readyFd);
        }
    }
}

TEST_F(PrefsDBTest, KilledInTheMiddleOfCommitsLeavesTheLastCommit) {
    {
        auto db = Open();
        db->SetString("a", "start", -1, true);
        db->SetString("b", "start", 0, true);
    }
    int lastSeen = -1;
    for (int delayMs : {0, 1, 3, 7, 15, 30}) {
        SCOPED_TRACE(testing::Message() << "killed after " << delayMs << " ms");
        int ready[2];
        // Without a pipe or a child process no row can run.
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            WriteUntilKilled(ready[1]);
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));

        auto db = Open();
        std::string a = db->GetString("a", "", -1).c_str();
        std::string b = db->GetString("b", "", 0).c_str();
        EXPECT_EQ(a, b) << "after " << delayMs << " ms";
        EXPECT_NE(a, "start");  // the first commit was made before the kill
        if (a == "start")
            continue;
        lastSeen = std::max(lastSeen, std::stoi(a));
        EXPECT_FALSE(log_.Contains("damaged")) << log_.Text();
    }
    EXPECT_GE(lastSeen, 0);

    // A process that ends without committing leaves the committed values.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TPrefsDB* db = new TPrefsDB(true);
        {
            TPrefsDB::Change change(*db);
            change.SetString("a", "goes-with-b", -1);
            change.SetString("b", "committed", 0);
            change.Commit();
        }
        auto* open = new TPrefsDB::Change(*db);
        open->SetString("b", "uncommitted", 0);
        _exit(0);  // no destructor, no commit
    }
    int status = 0;
    waitpid(child, &status, 0);
    auto db = Open();
    EXPECT_STREQ(db->GetString("a", "", -1).c_str(), "goes-with-b");  // committed along with b
    EXPECT_STREQ(db->GetString("b", "", 0).c_str(), "committed");
}

// A small file system of its own, filled and freed by the test (needs the
// right to mount: root).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk() {
        if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    // Writes a filler file until the disk is full.
    void Fill() {
        FILE* f = std::fopen((m_folder + "/filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        char block[512] = {};
        while (std::fwrite(block, 1, sizeof(block), f) == sizeof(block)) {}
        std::fclose(f);
    }
    void Free() { std::filesystem::remove(m_folder + "/filler"); }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// On a full disk a save is refused at once and says so: nothing of it
// reaches the file, the file keeps the last commit, and the first save
// after the disk is freed is kept, with the refused value before it.
TEST_F(PrefsDBTest, SavesOnAFullDiskAreRefusedAndTheFileKeepsTheLastCommit) {
    const std::string folder = temp_ / "small";
    SmallDisk disk(folder);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (not root)";
    SetFileSystemFolders(folder.c_str(), str(), str());
    auto db = Open();
    db->SetString("name", "A", 0, true);
    db->SetInt("curuser", 0, -1, true);

    disk.Fill();
    EXPECT_FALSE(db->SetString("score", "100", -2, true));
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kDiskFull);
    EXPECT_TRUE(log_.Contains("Preferences: cannot")) << log_.Text();
    // Held for this run, not in the file.
    EXPECT_STREQ(db->GetString("score", "", -2).c_str(), "100");

    disk.Free();
    EXPECT_TRUE(db->SetString("late", "x", -1, true));
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kNone);
    db.reset();
    EXPECT_FALSE(log_.Contains("no transaction is active")) << log_.Text();

    db = Open();
    EXPECT_EQ(db->GetNumUsers(), 1);
    EXPECT_STREQ(db->GetString("score", "", 0).c_str(), "100");
    EXPECT_STREQ(db->GetString("name", "", 0).c_str(), "A");
    EXPECT_EQ(db->GetCurrentUser(), 0);
    EXPECT_STREQ(db->GetString("late", "", -1).c_str(), "x");
    EXPECT_FALSE(log_.Contains("damaged")) << log_.Text();
    db.reset();
    SetFileSystemFolders(str(), str(), str());
}

// Options refused on a full disk (the store stays on its file) are saved by
// the store's own try about once a second once space is back, also when
// another write was kept first; the game is told once, and the next start
// reads them.
TEST_F(PrefsDBTest, OptionsRefusedOnAFullDiskAreSavedOnceSpaceIsBack) {
    const std::string folder = temp_ / "small";
    SmallDisk disk(folder);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (not root)";
    SetFileSystemFolders(folder.c_str(), str(), str());
    auto db = Open();
    db->SetString("name", "A", 0, true);
    db->SetInt("curuser", 0, -1, true);
    int back = 0;
    db->SetFileBackHandler([&] { ++back; });

    disk.Fill();
    EXPECT_FALSE(db->SetInt("soundoff", 1, -2, true));
    EXPECT_FALSE(db->SetInt("fullscreen", 0, -1, true));
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kDiskFull);
    EXPECT_TRUE(db->IsRefusingWrites());
    EXPECT_EQ(db->GetInt("soundoff", 0, -2), 1);  // shown as set
    EXPECT_EQ(db->GetInt("fullscreen", 1, -1), 0);
    db->RetryFileIfDue(100);  // still full
    EXPECT_TRUE(db->IsRefusingWrites());
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kDiskFull);

    // Space is back and another option is kept at once: the game is told
    // at the next frame, and what was refused before is saved at the
    // store's next try.
    disk.Free();
    EXPECT_TRUE(db->SetInt("musiclevel", 400, -2, true));
    EXPECT_FALSE(db->IsRefusingWrites());
    EXPECT_EQ(db->GetWritableAgainCount(), 1u);
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kNone);
    db->RetryFileIfDue(1100);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(db->GetWritableAgainCount(), 1u);
    db->RetryFileIfDue(2200);
    EXPECT_EQ(back, 1);
    db.reset();

    db = Open();
    EXPECT_EQ(db->GetInt("soundoff", 0, -2), 1);
    EXPECT_EQ(db->GetInt("fullscreen", 1, -1), 0);
    EXPECT_EQ(db->GetInt("musiclevel", 0, -2), 400);
    db.reset();
    SetFileSystemFolders(str(), str(), str());
}

// On a disk that stays full the beat's tries of what is held space out
// (one, then one in 2, 4, 8, ... beats, at most 32), so a try that fails is
// rarely a frame's; once space is back the held value is saved within 32
// beats.
TEST_F(PrefsDBTest, OnADiskThatStaysFullTheBeatsTriesSpaceOut) {
    const std::string folder = temp_ / "small";
    SmallDisk disk(folder);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (not root)";
    SetFileSystemFolders(folder.c_str(), str(), str());
    auto db = Open();
    db->SetString("name", "A", 0, true);
    db->SetInt("curuser", 0, -1, true);
    disk.Fill();
    EXPECT_FALSE(db->SetString("score", std::string(4000, 's').c_str(), -2, true));
    auto failures = [&] {
        const std::string text = log_.Text();
        size_t count = 0;
        for (size_t at = text.find("Preferences: cannot"); at != std::string::npos;
             at = text.find("Preferences: cannot", at + 1))
            ++count;
        return count;
    };
    int tries = 0;
    for (int beat = 1; beat <= 40; ++beat) {
        const size_t before = failures();
        db->RetryFileIfDue(beat * TPrefsDB::kRetryIntervalMs);
        if (failures() > before) ++tries;
    }
    EXPECT_GE(tries, 3);
    EXPECT_LE(tries, 6);
    EXPECT_TRUE(db->HasHeldValues());
    disk.Free();
    for (int beat = 41; beat <= 80 && db->HasHeldValues(); ++beat) db->RetryFileIfDue(beat * TPrefsDB::kRetryIntervalMs);
    EXPECT_FALSE(db->HasHeldValues());
    db.reset();
    EXPECT_EQ(Open()->GetString("score", "", 0).ByteLength(), 4000);
    SetFileSystemFolders(str(), str(), str());
}

// Without a user folder nothing can be saved: a player added is refused
// and leaves nobody behind, and once there is a folder the store finds its
// file there and the player is added.
TEST_F(PrefsDBTest, WithoutAUserFolderNobodyIsAddedUntilThereIsOne) {
    SetFileSystemFolders(str(), str(), str());
    auto db = Open();
    EXPECT_TRUE(db->IsRefusingWrites());
    EXPECT_EQ(db->AddUser(), -1);
    {
        TPrefsDB::Change change(*db);
        EXPECT_FALSE(change.IsOpen());
        change.SetString("name", "Ann", db->AddUser());
        EXPECT_FALSE(change.Commit());
    }
    EXPECT_FALSE(db->SetString("name", "Ann", 0, true));
    EXPECT_EQ(db->GetNumUsers(), 0);
    EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kCannotOpen);
    db->RetryFileIfDue(0);
    EXPECT_TRUE(db->IsDetached());

    SetFileSystemFolders(UserFolder().c_str(), str(), str());
    db->RetryFileIfDue(1000);
    EXPECT_FALSE(db->IsDetached());
    EXPECT_STREQ(db->GetFilePath().c_str(), DbPath().c_str());
    const int added = db->AddUser();
    ASSERT_EQ(added, 0);
    EXPECT_TRUE(db->SetString("name", "Ann", added, true));
    db.reset();
    db = Open();
    EXPECT_EQ(db->GetNumUsers(), 1);
    EXPECT_STREQ(db->GetString("name", "", 0).c_str(), "Ann");
}

// A file another copy of the game keeps locked (in the middle of a commit,
// for longer than the wait): this copy says at once that it cannot save,
// refuses every save, and the other copy's file is intact.
TEST_F(PrefsDBTest, AFileHeldByAnotherCopyIsReportedAndLeftAlone) {
    Open()->SetString("name", "first", 0, true);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    TPrefsDB::SetLockWaitMs(50);  // held until the test lets go: the wait only has to end
    {
        auto second = Open();
        EXPECT_TRUE(second->IsInUseElsewhere());
        EXPECT_STREQ(second->GetFilePath().c_str(), "");
        EXPECT_FALSE(second->SetString("name", "second", 0, true)) << "refused: not saved";
        EXPECT_EQ(second->GetNumUsers(), 0);
        EXPECT_FALSE(second->Commit());
    }
    EXPECT_TRUE(log_.Contains("is in use by another copy of the game; this copy reads no players, refuses every "
                              "save")) << log_.Text();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    auto db = Open();
    EXPECT_FALSE(db->IsInUseElsewhere());
    EXPECT_STREQ(db->GetString("name", "", 0).c_str(), "first");
}

TEST_F(PrefsDBTest, DamagedOrForeignFilesAreSetAside) {
    std::string sqliteHeader("SQLite format 3\0", 16);
    struct Case {
        const char* name;
        std::string bytes;  // empty: a foreign SQLite database is made
    } cases[] = {
        {"text", "this is not a database at all, just some text\n"},
        {"damaged header", sqliteHeader + std::string(4096, '\x5A')},
        {"foreign database", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(UserFolder());
        std::filesystem::create_directories(UserFolder());
        if (c.bytes.empty()) {
            sqlite3* other = nullptr;
            const auto opened = sqlite3_open(DbPath().c_str(), &other);
            EXPECT_EQ(opened, SQLITE_OK);
            if (opened != SQLITE_OK)
                continue;
            EXPECT_EQ(sqlite3_exec(other, "CREATE TABLE scores(x); INSERT INTO scores VALUES(1);", nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK);
            sqlite3_close(other);
        } else {
            TR50Test::WriteBytes(DbPath(), c.bytes);
        }
        std::string original = TR50Test::ReadAll(DbPath());
        {
            auto db = Open();
            EXPECT_TRUE(log_.Contains("is damaged or not a preferences file")) << log_.Text();
            EXPECT_EQ(db->GetNumUsers(), 0);
            EXPECT_STREQ(db->GetFilePath().c_str(), DbPath().c_str());
            db->SetString("fresh", "yes", -1, true);
        }
        EXPECT_EQ(TR50Test::ReadAll(DbPath() + ".damaged"), original);
        auto db = Open();
        EXPECT_STREQ(db->GetString("fresh", "", -1).c_str(), "yes");
    }
}

TEST_F(PrefsDBTest, KeysAndValuesAreBoundNotSpliced) {
    auto db = Open();
    const char* key = "x'); DROP TABLE globals; --";
    db->SetString(key, "it's \"quoted\"", -1, true);
    db->SetString("other", "v", -1, true);
    db.reset();
    db = Open();
    EXPECT_STREQ(db->GetString(key, "", -1).c_str(), "it's \"quoted\"");
    EXPECT_STREQ(db->GetString("other", "", -1).c_str(), "v");
}

}  // namespace
