// The preferences store's changes: a game save under a read error and a
// full disk at every step lands whole or not at all and is refused for the
// cause that happened; values refused are written with the next kept
// write, a choice of player or the store's close; held values are saved
// without a wait; a change belongs to the Change that began it; a detached
// copy comes back while another copy commits back to back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "data/faultvfs.h"
#include "data/prefsfixture.h"
#include "file/files_fixture.h"
#include "support/logcapture.h"

using namespace TR50;
using TR50Test::StoreFaultVfs;

namespace {

// Another connection holding the file: "BEGIN EXCLUSIVE" (no reads) or
// "BEGIN IMMEDIATE" (reads go on, writes wait), until Release.
class LockedFile {
public:
    LockedFile(const std::string& path, const char* begin) {
        m_ok = sqlite3_open(path.c_str(), &m_raw) == SQLITE_OK &&
               sqlite3_exec(m_raw, begin, nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_exec(m_raw, "SELECT count(*) FROM metaglobals", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~LockedFile() { Release(); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    bool Ok() const { return m_ok; }
    void Release() {
        if (m_raw) sqlite3_exec(m_raw, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_raw);
        m_raw = nullptr;
    }

private:
    sqlite3* m_raw = nullptr;
    bool m_ok = false;
};

class PrefsChangeTest : public TR50Test::PrefsFileFixture {
protected:
    PrefsChangeTest() : PrefsFileFixture("tr50prefschange.") {}

    // Ann and Bob; Ann current.
    void MakeTwoPlayers() {
        auto db = Open();
        for (const char* name : {"Ann", "Bob"}) ASSERT_TRUE(db->SetString("name", name, db->AddUser(), true));
        ASSERT_TRUE(db->SetInt("curuser", 0, -1, true));
    }

};

constexpr int kSlotKeys = 24;

// A game save: every key of the slot written in one change, with a tag.
bool SaveSlots(TPrefsDB& db, const std::string& tag) {
    TPrefsDB::Change change(db);
    for (int i = 0; i < kSlotKeys; ++i)
        change.SetString(("slot" + std::to_string(i)).c_str(), (tag + std::to_string(i) + std::string(200, 'x')).c_str(),
                         -2);
    return change.Commit();
}

// "old", "new", or "mixed" (or "none") as the values read hold them.
std::string WhichSlots(const TPrefsDB::ValueSet& set) {
    std::string found;
    for (int i = 0; i < kSlotKeys; ++i) {
        const std::string value = set.GetString(("slot" + std::to_string(i)).c_str(), "none").c_str();
        const std::string tag = value.substr(0, 3);
        if (i == 0) found = tag;
        else if (found != tag) return "mixed";
    }
    return found;
}

// A game save with a read error at the n-th read and a full disk from the
// m-th write on, drawn from a seeded generator: the next open loads the old
// save or the new one, whole, and a refused save says the cause that
// happened first (a read error: cannot be opened, or unknown at the commit;
// a full disk: full). Before each save another connection commits, so the
// store reads the file again under the change's lock.
TEST_F(PrefsChangeTest, ASaveUnderReadErrorsAndAFullDiskLandsWholeOrNotAtAllWithItsCause) {
    StoreFaultVfs vfs;
    MakeTwoPlayers();
    std::mt19937 rng(20261218);
    int refusedByRead = 0, refusedByFull = 0, kept = 0;
    for (int round = 0; round < 60; ++round) {
        const int failRead = int(rng() % 14) - 2;   // -2, -1: none
        const int fullFrom = int(rng() % 40) - 4;  // below 0: never
        SCOPED_TRACE("round " + std::to_string(round) + ": read " + std::to_string(failRead) + ", full from " +
                     std::to_string(fullFrom));
        {
            auto db = Open();
            ASSERT_TRUE(SaveSlots(*db, "old"));
            {
                // Another copy commits: the store's cache of the file is stale.
                auto other = Open();
                ASSERT_TRUE(other->SetInt("tick", round, 1, true));
            }
            vfs.Arm(failRead, fullFrom);
            const bool saved = SaveSlots(*db, "new");
            const StoreFaultVfs::Fault first = vfs.First();
            vfs.Disarm();
            const TPrefsDB::SaveTrouble trouble = db->GetSaveStatus().trouble;
            if (saved) {
                ++kept;
                EXPECT_EQ(first, StoreFaultVfs::Fault::kNone);
                EXPECT_EQ(trouble, TPrefsDB::SaveTrouble::kNone);
            } else if (first == StoreFaultVfs::Fault::kRead) {
                ++refusedByRead;
                EXPECT_TRUE(trouble == TPrefsDB::SaveTrouble::kCannotOpen ||
                            trouble == TPrefsDB::SaveTrouble::kWriteFailed)
                    << int(trouble);
            } else {
                ++refusedByFull;
                EXPECT_EQ(first, StoreFaultVfs::Fault::kFull);
                EXPECT_EQ(trouble, TPrefsDB::SaveTrouble::kDiskFull) << int(trouble);
            }
            // The file as the next start finds it, before this copy's close
            // saves what it holds.
            auto next = Open();
            const TPrefsDB::ValueSet set = next->LoadValues(-2);
            ASSERT_TRUE(set.IsRead());
            const std::string which = WhichSlots(set);
            EXPECT_TRUE(which == "old" || which == "new") << which;
            if (saved) {
                EXPECT_EQ(which, "new");
            }
            // What this copy shows is the new save whole either way.
            EXPECT_EQ(WhichSlots(db->LoadValues(-2)), "new");
        }
        // The close wrote the held save: the new one, whole.
        EXPECT_EQ(WhichSlots(Open()->LoadValues(-2)), "new");
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(refusedByRead, 0);
    EXPECT_GT(refusedByFull, 0);
}

// Mute refused while another copy holds the file; then, before the beat's
// try, a kept write (the menu's Quit saves), a choice of another player, or
// only the store's close: Mute is in the file at the next open, for Ann.
TEST_F(PrefsChangeTest, ValuesRefusedAreWrittenWithTheNextKeptWriteAChoiceOfPlayerOrTheClose) {
    for (const char* then : {"a kept write", "a choice of player", "the close"}) {
        SCOPED_TRACE(then);
        std::filesystem::remove_all(UserFolder());
        MakeTwoPlayers();
        auto db = Open();
        {
            LockedFile held(DbPath(), "BEGIN EXCLUSIVE");
            ASSERT_TRUE(held.Ok());
            TPrefsDB::SetLockWaitMs(20);
            EXPECT_FALSE(db->SetInt("soundoff", 1, -2, true));
            EXPECT_EQ(db->GetSaveStatus().trouble, TPrefsDB::SaveTrouble::kBusy);
            TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
        }
        EXPECT_EQ(db->GetInt("soundoff", 0, -2), 1);  // shown as set
        if (std::string(then) == "a kept write") {
            EXPECT_TRUE(db->SetInt("fullscreen", 0, -1, true));
        }
        if (std::string(then) == "a choice of player") {
            EXPECT_TRUE(db->SetCurrentUserId(db->GetUserRef(1), true));
            EXPECT_EQ(db->GetInt("soundoff", 0, -2), 0);  // Bob's
        }
        db.reset();
        auto next = Open();
        EXPECT_EQ(next->GetInt("soundoff", 0, 0), 1);
        EXPECT_EQ(next->GetInt("soundoff", 0, 1), 0);
    }
}

// Values a screen holds (no wait at all) are shown at once and saved by the
// next beat's try once the file is free, together; only this copy's
// player's values and the installation's can be held.
TEST_F(PrefsChangeTest, HeldValuesAreShownAtOnceAndSavedByTheBeatWithoutWaitingHere) {
    MakeTwoPlayers();
    auto db = Open();
    auto held = std::make_unique<LockedFile>(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held->Ok());
    int waits = 0;
    TPrefsDB::SetBusyHook([&] { ++waits; });
    EXPECT_TRUE(db->HoldInt("soundoff", 1, -2));
    EXPECT_TRUE(db->HoldInt("musiclevel", 300, -2));
    EXPECT_TRUE(db->HoldInt("fullscreen", 0, -1));
    EXPECT_FALSE(db->HoldInt("musiclevel", 999, 1));  // Bob's: not this copy's
    EXPECT_EQ(waits, 0);
    EXPECT_TRUE(db->HasHeldValues());
    EXPECT_EQ(db->GetInt("soundoff", 0, -2), 1);
    EXPECT_EQ(db->GetInt("musiclevel", 0, 0), 300);
    EXPECT_EQ(db->GetInt("fullscreen", 1, -1), 0);
    db->RetryFileIfDue(0);  // still held: the try gives up after a short wait
    EXPECT_TRUE(db->HasHeldValues());
    held->Release();
    db->RetryFileIfDue(1000);
    EXPECT_FALSE(db->HasHeldValues());
    TPrefsDB::SetBusyHook(nullptr);
    auto other = Open();
    EXPECT_EQ(other->GetInt("soundoff", 0, 0), 1);
    EXPECT_EQ(other->GetInt("musiclevel", 0, 0), 300);
    EXPECT_EQ(other->GetInt("fullscreen", 1, -1), 0);
    EXPECT_EQ(other->GetInt("musiclevel", 0, 1), 0);
}

// A change is the first Change's: a Change made inside it joins and says
// "not yet"; the owner's commit while a joined one is still open is refused
// and writes nothing; a joined one left without its end gives the change up.
TEST_F(PrefsChangeTest, AChangeIsCommittedOnlyByTheChangeThatBeganIt) {
    MakeTwoPlayers();
    auto db = Open();
    {
        TPrefsDB::Change outer(*db);
        TPrefsDB::Change inner(*db);
        EXPECT_TRUE(inner.SetString("a", "1", -1));
        EXPECT_EQ(inner.Finish(), TPrefsDB::Change::Outcome::kNotYet);
        EXPECT_TRUE(outer.Commit());
    }
    {
        TPrefsDB::Change outer(*db);
        TPrefsDB::Change inner(*db);
        EXPECT_TRUE(inner.SetString("b", "1", -1));
        EXPECT_FALSE(outer.Commit());
        EXPECT_EQ(inner.Finish(), TPrefsDB::Change::Outcome::kRefused);
    }
    {
        TPrefsDB::Change outer(*db);
        {
            TPrefsDB::Change inner(*db);
            EXPECT_TRUE(inner.SetString("c", "1", -1));
        }
        EXPECT_FALSE(outer.Commit());
    }
    // A write with no Change of its own joins the open one and says
    // nothing was refused so far; the owner's commit keeps it.
    {
        TPrefsDB::Change outer(*db);
        EXPECT_TRUE(db->SetString("d", "1", -1, true));
        EXPECT_TRUE(db->Commit());  // not yet: only the owner commits
        EXPECT_TRUE(outer.Commit());
    }
    auto next = Open();
    EXPECT_STREQ(next->GetString("a", "", -1).c_str(), "1");
    EXPECT_STREQ(next->GetString("b", "", -1).c_str(), "");
    EXPECT_STREQ(next->GetString("c", "", -1).c_str(), "");
    EXPECT_STREQ(next->GetString("d", "", -1).c_str(), "1");
}

// A change opened while the store is detached is refused; the file coming
// back meanwhile (the frame's retry) never turns it into a kept commit with
// nothing written, and a change left open at a frame is given up.
TEST_F(PrefsChangeTest, AChangeOpenWhenTheFileComesBackIsNeverKeptWithNothingWritten) {
    MakeTwoPlayers();
    auto held = std::make_unique<LockedFile>(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held->Ok());
    TPrefsDB::SetLockWaitMs(20);
    auto db = Open();
    ASSERT_TRUE(db->IsDetached());
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    {
        TPrefsDB::Change change(*db);
        EXPECT_FALSE(change.SetString("scene", "moon", -1));
        held->Release();
        db->RetryFileIfDue(0);
        EXPECT_FALSE(change.Commit());
    }
    db->RetryFileIfDue(1000);
    EXPECT_FALSE(db->IsDetached());
    {
        auto change = std::make_unique<TPrefsDB::Change>(*db);
        EXPECT_TRUE(change->SetString("hat", "red", -1));
        db->RetryFileIfDue(2000);  // a frame: the change is given up
        EXPECT_FALSE(change->Commit());
    }
    EXPECT_STREQ(Open()->GetString("hat", "", -1).c_str(), "");
}

// The frame's try at a file that came back without this installation's
// row, while another copy is writing it: the row waits for the lock only
// briefly, never the whole wait of a save.
TEST_F(PrefsChangeTest, AFramesRetryWaitsBrieflyWhenTheFileLacksThisInstallationsRow) {
    TSettings::Set("installkey", "another installation");
    MakeTwoPlayers();
    TSettings::Set("installkey", "this installation");
    auto held = std::make_unique<LockedFile>(DbPath(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(held->Ok());
    TPrefsDB::SetLockWaitMs(20);
    auto db = Open();
    ASSERT_TRUE(db->IsDetached());
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    held.reset();
    held = std::make_unique<LockedFile>(DbPath(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(held->Ok());
    int steps = 0;
    TPrefsDB::SetBusyHook([&] { ++steps; });
    db->RetryFileIfDue(0);
    EXPECT_TRUE(db->IsDetached());
    // 50 ms in the busy handler's growing steps is 7; the full wait is ~60.
    EXPECT_LE(steps, 10);
    TPrefsDB::SetBusyHook(nullptr);
    held->Release();
    db->RetryFileIfDue(1000);
    EXPECT_FALSE(db->IsDetached());
    EXPECT_EQ(db->GetNumUsers(), 0);
    EXPECT_GE(db->AddUser(), 0);
}

// Another copy saves back to back: at every beat of this copy it is in the
// middle of a save, which it commits only while this copy waits (each step
// of the store's busy wait lets it go on). A copy detached at start comes
// back at the first beat: its try waits for the lock as a save does (for a
// short bound), so it is taken between the other copy's commits; a try
// that never waits finds the file held every time.
TEST_F(PrefsChangeTest, ADetachedCopyComesBackWhileAnotherCopyCommitsBackToBack) {
    MakeTwoPlayers();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
    bool saving = false;
    int commits = 0;
    auto beginSave = [&] {
        saving = sqlite3_exec(other,
                              "BEGIN EXCLUSIVE; INSERT INTO metaglobals(key, value) VALUES('beat', 1) "
                              "ON CONFLICT(key) DO UPDATE SET value = value + 1",
                              nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    beginSave();
    ASSERT_TRUE(saving);
    TPrefsDB::SetLockWaitMs(20);
    auto db = Open();
    ASSERT_TRUE(db->IsDetached());
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    TPrefsDB::SetBusyHook([&] {
        if (saving && sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) ++commits;
        saving = false;
    });
    int beats = 0;
    for (int32_t now = 0; beats < 5 && db->IsDetached(); now += TPrefsDB::kRetryIntervalMs, ++beats) {
        if (!saving) beginSave();
        db->RetryFileIfDue(now);
    }
    TPrefsDB::SetBusyHook(nullptr);
    if (saving) sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(db->IsDetached()) << "after " << beats << " beats";
    EXPECT_EQ(beats, 1);
    EXPECT_GE(commits, 1);
    EXPECT_EQ(db->GetNumUsers(), 2);
    EXPECT_TRUE(db->IsCurrentUserKnown());
}

// A copy killed inside a commit while the file was read-only leaves a hot
// journal that SQLite made read-only too, and every connection must roll it
// back before reading. A start as the journal's owner, in a folder it can
// write, makes it writable and finds the players (the commit rolled back);
// a start as another user names the journal as what stops the store. The
// starts run as nobody in a child: file modes do not stop root.
TEST_F(PrefsChangeTest, AReadOnlyHotJournalIsMadeWritableOrNamedNeverNoPlayersUntold) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a copy as nobody";
    constexpr uid_t kNobody = 65534;
    const std::string journal = DbPath() + "-journal";
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "nobody's journal" : "root's journal");
        std::filesystem::remove_all(UserFolder());
        MakeTwoPlayers();
        const std::string path = DbPath();
        const pid_t killed = fork();
        ASSERT_GE(killed, 0);
        if (killed == 0) {
            sqlite3* raw = nullptr;
            if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) _exit(1);
            sqlite3_exec(raw, "PRAGMA cache_size = 1; BEGIN", nullptr, nullptr, nullptr);
            for (int i = 0; i < 300; ++i)
                sqlite3_exec(raw,
                             ("INSERT INTO metaglobals(key, value) VALUES('k" + std::to_string(i) +
                              "', zeroblob(1000))")
                                 .c_str(),
                             nullptr, nullptr, nullptr);
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(killed, &status, 0), killed);
        ASSERT_TRUE(std::filesystem::exists(journal));
        chmod(temp_.Path().c_str(), 0755);
        chown(UserFolder().c_str(), kNobody, kNobody);
        chown(path.c_str(), kNobody, kNobody);
        chown(journal.c_str(), ours ? kNobody : 0, ours ? kNobody : 0);
        chmod(journal.c_str(), 0444);
        const pid_t start = fork();
        ASSERT_GE(start, 0);
        if (start == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
            TPrefsDB db(true);
            if (ours) _exit(db.GetNumUsers() == 2 && !db.IsDetached() ? 0 : 11);
            _exit(std::string(db.GetSaveStatus().blockedBy.c_str()) == journal ? 0 : 12);
        }
        ASSERT_EQ(waitpid(start, &status, 0), start);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Root rolls it back whatever its mode: the players are all there.
    EXPECT_EQ(Open()->GetNumUsers(), 2);
}

// A store id that is not a number is unknown, never 0 (no store) nor taken
// for another store's: the file is used as it is, its players kept.
TEST_F(PrefsChangeTest, AStoreIdThatIsNotANumberIsUnknown) {
    for (const char* damaged : {"abc", "12ab", "", "99999999999999999999999"}) {
        SCOPED_TRACE(damaged);
        std::filesystem::remove_all(UserFolder());
        MakeTwoPlayers();
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(DbPath().c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE metaglobals SET value = ?1 WHERE key = 'storeid'", -1, &s, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(s, 1, damaged, int(std::strlen(damaged)), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
        sqlite3_close(raw);
        auto db = Open();
        EXPECT_EQ(db->GetStoreId(), TPrefsDB::kUnknownStore);
        EXPECT_FALSE(db->IsStoreIdKnown());
        EXPECT_FALSE(db->IsDetached());
        EXPECT_EQ(db->GetNumUsers(), 2);
        EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Ann");
        EXPECT_TRUE(db->SetString("scene", "moon", -2, true));
        EXPECT_TRUE(db->SetCurrentUserId(db->GetUserRef(1), true));
        EXPECT_STREQ(db->GetString("name", "", -2).c_str(), "Bob");
        // A reference made with the store id 0 names nobody here.
        EXPECT_EQ(db->GetUserPosition({db->GetUserId(0), 0}), -1);
    }
}

// A start whose user folder cannot be made (a file stands where a folder
// above it goes), or that has no user folder at all: every write is
// refused; once the folder can be made (and, for the second, the engine
// sets it), the beat's try makes the folders and the file, and a player
// added then is in the file at the next open.
TEST_F(PrefsChangeTest, AUserFolderThatCouldNotBeMadeAtStartIsMadeOnceItCanBe) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "a folder that cannot be made" : "no user folder");
        const std::string blocker = temp_ / (named ? "blocker" : "later");
        const std::string folder = blocker + "/deep/user";
        std::filesystem::remove_all(blocker);
        if (named) {
            std::FILE* f = std::fopen(blocker.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        SetFileSystemFolders(named ? folder.c_str() : str(), str(), str());
        auto db = Open();
        EXPECT_TRUE(db->IsDetached());
        EXPECT_EQ(db->AddUser(), -1);
        db->RetryFileIfDue(0);
        EXPECT_TRUE(db->IsDetached());
        std::filesystem::remove_all(blocker);
        if (!named) SetFileSystemFolders(folder.c_str(), str(), str());
        db->RetryFileIfDue(TPrefsDB::kRetryIntervalMs);
        EXPECT_FALSE(db->IsDetached());
        EXPECT_TRUE(std::filesystem::exists(folder + "/prefsdb.dat"));
        const int added = db->AddUser();
        EXPECT_EQ(added, 0);
        EXPECT_TRUE(db->SetString("name", "Ann", added, true));
        db.reset();
        EXPECT_STREQ(Open()->GetString("name", "", 0).c_str(), "Ann");
    }
}

}  // namespace
