// The player profiles on a real preferences store in a temporary user
// folder: a first start, players made, chosen and deleted (through the Lua
// globals, as the screens call them), the audio values a new player
// inherits, the walking speed, the Flash volume file byte for byte, mute,
// the remembered volume scales, the game mode and medal rows through a
// recording high-score object, the dialogs closed on the way to the game or
// the menu, and the globals after the manager is gone.
#include <gtest/gtest.h>

#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "core/data/prefsdb.h"
#include "framework/game_fixture.h"
#include "game/framework/awards.h"
#include "game/framework/cvhiscoresadapter.h"
#include "game/framework/gameclock.h"
#include "game/framework/gamehiscores.h"
#include "game/framework/profilemanager.h"
#include "game/framework/qzmodalwindow.h"
#include "support/recordinghiscores.h"

using namespace TR50;
using namespace TR50Test;

namespace {

class ProfilesTest : public GameFixture {
protected:
    tProfileManager& Create()
    {
        CreateProfileManager();
        return *tProfileManager::Get();
    }
    TPrefsDB& Prefs() { return *tProfileManager::Get()->GetPrefs(); }
    void SetLevels(int user, int sound, int music, int vox, int off)
    {
        Prefs().SetInt("soundlevel", sound, user, true);
        Prefs().SetInt("musiclevel", music, user, true);
        Prefs().SetInt("voxlevel", vox, user, true);
        Prefs().SetInt("soundoff", off, user, true);
    }
    std::string Levels(int user)
    {
        return std::to_string(Prefs().GetInt("soundlevel", -1, user)) + " " +
               std::to_string(Prefs().GetInt("musiclevel", -1, user)) + " " +
               std::to_string(Prefs().GetInt("voxlevel", -1, user)) + " " +
               std::to_string(Prefs().GetInt("soundoff", -1, user));
    }
};

TEST_F(ProfilesTest, FirstStartHasNoPlayerAndPlaysTheIntroOnceAlsoAfterReopening)
{
    Create();
    Run("n, cur, name = GetNumUsers(), -1, GetCVGameModeName(0)");
    EXPECT_EQ(Global("n"), "0");
    EXPECT_EQ(tProfileManager::Get()->GetCurrentUserIndex(), -1);
    EXPECT_EQ(tProfileManager::Get()->GetCurrentUserName(), str(""));
    // Nothing applied: no group has a volume of its own, no Flash file.
    EXPECT_FLOAT_EQ(sound->GetVolume(0), 1.0f);
    EXPECT_TRUE(ReadUserFile("flashvolume.xml").empty());
    Run("a = ShouldPlayIntro(); b = ShouldPlayIntro()");
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "false");
    DestroyProfileManager();
    Create();
    Run("c = ShouldPlayIntro()");
    EXPECT_EQ(Global("c"), "false");
}

// A player made during this run is new (her first greeting has no
// "back"), also after a rename and whoever else is chosen or deleted; one
// found in the store at the next run is not.
TEST_F(ProfilesTest, PlayersMadeThisRunAreNewUntilTheNextRun)
{
    tProfileManager& profiles = Create();
    EXPECT_FALSE(profiles.IsCurrentUserNew()) << "no player";
    profiles.CreateNewUser("Ann");
    EXPECT_TRUE(profiles.IsCurrentUserNew());
    DestroyProfileManager();
    tProfileManager& next = Create();
    EXPECT_EQ(next.GetCurrentUserName(), str("Ann"));
    EXPECT_FALSE(next.IsCurrentUserNew()) << "Ann came back";
    struct Step {
        const char* lua;
        bool isNew;
    } steps[] = {
        {"CreateNewUser('Bo')", true},
        {"SetCurrentUser(0)", false},
        {"SetCurrentUser(1); ChangeCurrentUserName('Bob')", true},
        {"DeleteUser(0)", true},  // Bob, now player 0, stays new
        {"CreateNewUser('Ann')", true},
        {"SetCurrentUser(0)", true},
    };
    for (const Step& s : steps) {
        Run(s.lua);
        EXPECT_EQ(next.IsCurrentUserNew(), s.isNew) << s.lua;
    }
}

TEST_F(ProfilesTest, NewPlayersCopyThePreviousPlayersAudioAndBecomeCurrent)
{
    tProfileManager& profiles = Create();
    Run("CreateNewUser('Ann')");
    EXPECT_EQ(profiles.GetCurrentUserIndex(), 0);
    EXPECT_EQ(Levels(0), "750 750 750 0") << "from the absent installation values";
    Run("CreateNewUser('Bo'); CreateNewUser('Cy')");
    SetLevels(2, 100, 200, 300, 1);
    Run("SetCurrentUser(2); CreateNewUser('Dee')");
    EXPECT_EQ(profiles.GetNumUsers(), 4);
    EXPECT_EQ(profiles.GetCurrentUserIndex(), 3);
    EXPECT_EQ(Levels(3), "100 200 300 1");
    EXPECT_EQ(TGameState::Get()->GetState("mute"), str("1"));
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.0f) << "the muted player's master volume";
    Run("name = GetNumUsers() .. ' ' .. tostring(IsNameInUse('Bo')) .. ' ' .. tostring(IsNameInUse('bo'))");
    EXPECT_EQ(Global("name"), "4 true false");
    Run("ChangeCurrentUserName('Dora')");
    EXPECT_EQ(profiles.GetUserName(3), str("Dora"));
    EXPECT_EQ(profiles.GetUserName(4), str(""));
    EXPECT_EQ(profiles.GetUserName(-1), str(""));
}

// Rename renames this copy's player only: with none current nobody is
// renamed and the rename says so. A new player whose name is in use as the
// file holds it at the add is refused: nobody is added.
TEST_F(ProfilesTest, RenameNeedsACurrentPlayerAndANameInUseAddsNobody)
{
    tProfileManager& profiles = Create();
    ASSERT_TRUE(profiles.CreateNewUser("Ann"));
    profiles.SetCurrentUser(-1);
    ASSERT_EQ(profiles.GetCurrentUserIndex(), -1);
    EXPECT_FALSE(profiles.ChangeCurrentUserName("Bo"));
    EXPECT_EQ(profiles.GetUserName(0), str("Ann"));
    EXPECT_FALSE(profiles.CreateNewUser("Ann"));
    EXPECT_EQ(profiles.GetNumUsers(), 1);
    profiles.SetCurrentUser(0);
    EXPECT_TRUE(profiles.ChangeCurrentUserName("Bo"));
    EXPECT_EQ(profiles.GetUserName(0), str("Bo"));
}

// A rename is what every screen reads afterwards, whoever is chosen next:
// the renamed player is listed by her new name, her old name is free and a
// second player of the new name is refused, in this run and the next.
TEST_F(ProfilesTest, ARenamedPlayerIsListedByHerNewNameAfterAnotherIsChosen)
{
    tProfileManager& profiles = Create();
    ASSERT_TRUE(profiles.CreateNewUser("Ann"));
    ASSERT_TRUE(profiles.CreateNewUser("Bo"));
    // The players listed while Ann plays (as Change Player lists them).
    profiles.SetCurrentUser(0);
    EXPECT_EQ(profiles.GetUserName(1), str("Bo"));
    EXPECT_TRUE(profiles.IsNameInUse("Bo"));
    profiles.SetCurrentUser(1);
    ASSERT_TRUE(profiles.ChangeCurrentUserName("Bob"));
    profiles.SetCurrentUser(0);
    EXPECT_EQ(profiles.GetUserName(1), str("Bob"));
    EXPECT_EQ(Prefs().GetString("name", "", 1), str("Bob"));
    EXPECT_TRUE(profiles.IsNameInUse("Bob"));
    EXPECT_FALSE(profiles.IsNameInUse("Bo"));
    EXPECT_FALSE(profiles.CreateNewUser("Bob"));
    EXPECT_EQ(profiles.GetNumUsers(), 2);
    EXPECT_EQ(profiles.GetCurrentUserName(), str("Ann"));
    DestroyProfileManager();
    tProfileManager& next = Create();
    std::string names;
    for (int i = 0; i < next.GetNumUsers(); ++i) names += std::string(next.GetUserName(i).c_str()) + " ";
    EXPECT_EQ(names, "Ann Bob ");
    EXPECT_EQ(next.GetCurrentUserName(), str("Ann"));
}

// A start while another copy holds the players' file past the wait reads
// nothing: the player the file greets is unknown, never "nobody", and
// nothing is stored for her. Once the file can be read (the next beat) she
// is greeted, and the next start greets her too.
TEST_F(ProfilesTest, AStartWhileAnotherCopyHoldsTheFileGreetsThePlayerOnceItCanBeRead)
{
    {
        tProfileManager& first = Create();
        ASSERT_TRUE(first.CreateNewUser("Ann"));
        ASSERT_TRUE(first.CreateNewUser("Bob"));
        DestroyProfileManager();
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((temp.Path() + "/prefsdb.dat").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    TPrefsDB::SetLockWaitMs(20);
    tProfileManager& profiles = Create();
    EXPECT_FALSE(Prefs().IsCurrentUserKnown());
    EXPECT_EQ(profiles.GetCurrentUserName(), str(""));
    RetryPreferencesFileIfDue();  // still held
    EXPECT_FALSE(Prefs().IsCurrentUserKnown());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    TPrefsDB::SetLockWaitMs(TPrefsDB::kLockWaitMs);
    for (int beat = 1; beat <= 3 && !Prefs().IsCurrentUserKnown(); ++beat) {
        FakeGameTime() += TPrefsDB::kRetryIntervalMs;
        RetryPreferencesFileIfDue();
    }
    EXPECT_TRUE(Prefs().IsCurrentUserKnown());
    EXPECT_EQ(profiles.GetCurrentUserName(), str("Bob"));
    DestroyProfileManager();
    tProfileManager& next = Create();
    EXPECT_EQ(next.GetCurrentUserName(), str("Bob"));
}

// The name panel's changes (the Lua CreateNewUser and ChangeCurrentUserName)
// never freeze it on another copy's lock: each waits a few frames at most,
// then is refused and told; made again once the lock is gone, it is kept.
// The waits are counted, not timed: the store's wait sleeps by a fixed
// schedule (1, 2, 5, 10, 15, 20 ms, ...), so 50 ms is spent by its sixth
// step, where the full wait of 5 s takes more than fifty.
TEST_F(ProfilesTest, TheNamePanelsChangesWaitAFewFramesAtMostForAnotherCopy)
{
    tProfileManager& profiles = Create();
    ASSERT_TRUE(profiles.CreateNewUser("Ann"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((temp.Path() + "/prefsdb.dat").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    int waits = 0;
    TPrefsDB::SetBusyHook([&] { ++waits; });
    EXPECT_FALSE(profiles.CreateNewUserOnScreen("Bea"));
    const int afterAdd = waits;
    EXPECT_FALSE(profiles.ChangeCurrentUserNameOnScreen("Anna"));
    TPrefsDB::SetBusyHook(nullptr);
    EXPECT_GT(afterAdd, 0);
    EXPECT_LE(afterAdd, 6);
    EXPECT_LE(waits - afterAdd, 6);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(profiles.CreateNewUserOnScreen("Bea"));
    EXPECT_TRUE(profiles.ChangeCurrentUserNameOnScreen("Bee"));
    std::string names;
    for (int i = 0; i < profiles.GetNumUsers(); ++i) names += std::string(profiles.GetUserName(i).c_str()) + " ";
    EXPECT_EQ(names, "Ann Bee ");
}

// Another copy of the game on the same folder adds a player and makes her
// current while this copy runs: the player this copy adds next is stored
// as current by who she is, so the next start greets her, and nobody's
// player is written over.
TEST_F(ProfilesTest, APlayerAddedWhileAnotherCopyAddsOneIsTheOneGreetedNextTime)
{
    tProfileManager& profiles = Create();
    Run("CreateNewUser('Ann')");
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The other copy's own store, as its profile manager adds a player.
        TPrefsDB copy(true);
        const int added = copy.GetNumUsers();
        copy.SetString("name", "Bea", added, false);
        copy.SetInt("curuser", added, -1, true);
        _exit(copy.GetCurrentUser() == added ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    profiles.CreateNewUser("Cid");
    EXPECT_EQ(profiles.GetCurrentUserName(), str("Cid"));
    DestroyProfileManager();
    tProfileManager& next = Create();
    EXPECT_EQ(next.GetCurrentUserName(), str("Cid"));
    std::string names;
    for (int i = 0; i < next.GetNumUsers(); ++i) names += std::string(next.GetUserName(i).c_str()) + " ";
    EXPECT_EQ(names, "Ann Bea Cid ");
}

// Another copy chooses Cat and removes Ann while this copy plays Bob: this
// copy's mute, custom cursors and walking speed are read from and stored
// for Bob, never for whoever the file now greets or holds at Bob's place.
TEST_F(ProfilesTest, OptionsStayWithThisCopysPlayerWhileAnotherCopyChoosesAndRemovesPlayers)
{
    tProfileManager& profiles = Create();
    for (const char* name : {"Ann", "Bob", "Cat"}) profiles.CreateNewUser(name);
    profiles.SetCurrentUser(1);
    Prefs().SetInt("walkspeed", 500, 1, true);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        TPrefsDB copy(true);
        copy.SetInt("curuser", 2, -1, true);
        copy.DeleteUser(0);
        _exit(copy.GetNumUsers() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(profiles.GetCurrentUserName(), str("Bob"));
    EXPECT_EQ(profiles.GetCurrentUserIndex(), 0);
    profiles.ResetSpeedCaches();
    EXPECT_FLOAT_EQ(profiles.GetWalkSpeed(), 0.5f);
    profiles.ToggleSoundMute();
    profiles.ToggleCustomCursors();
    EXPECT_EQ(Prefs().GetInt("soundoff", -1, 0), 1);
    EXPECT_EQ(Prefs().GetInt("customcursors", -1, 0), 0);
    EXPECT_EQ(Prefs().GetInt("soundoff", -1, 1), 0);
    EXPECT_EQ(Prefs().GetInt("customcursors", -1, 1), -1);
    profiles.ChangeCurrentUserName("Bo");
    EXPECT_EQ(Prefs().GetString("name", "", 0), str("Bo"));
    EXPECT_EQ(Prefs().GetString("name", "", 1), str("Cat"));
}

// A copy that can only read the players' file (its folder mounted
// read-only) plays Ann: Mute is refused (held while the game runs), adding
// a player is refused. Once the file can be written, the retry the game
// makes every frame gets back to it and her options are saved once, into
// her values and nobody else's.
TEST_F(ProfilesTest, OptionsChangedWhileTheFileCannotBeWrittenAreSavedOnceItCan)
{
    constexpr int kNotAllowed = 77;
    tProfileManager& profiles = Create();
    for (const char* name : {"Ann", "Bob"}) profiles.CreateNewUser(name);
    profiles.SetCurrentUser(0);
    const std::string path = Prefs().GetFilePath().c_str();
    const std::string folder = path.substr(0, path.rfind('/'));
    DestroyProfileManager();
    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        const char* f = folder.c_str();
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(f, f, nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, f, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(kNotAllowed);
        tProfileManager& held = Create();
        if (!Prefs().IsDetached() || held.GetCurrentUserName() != str("Ann")) _exit(1);
        held.ToggleSoundMute();
        if (Prefs().GetInt("soundoff", 0, -2) != 1) _exit(2);
        if (held.CreateNewUser("Cat") || held.GetNumUsers() != 2) _exit(3);
        if (umount(f) != 0) _exit(4);
        RetryPreferencesFileIfDue();
        _exit(Prefs().IsDetached() ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNotAllowed) GTEST_SKIP() << "this machine does not allow a read-only mount";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Create();
    EXPECT_EQ(Prefs().GetNumUsers(), 2);
    EXPECT_EQ(Prefs().GetInt("soundoff", -1, 0), 1);
    EXPECT_EQ(Prefs().GetInt("soundoff", -1, 1), 0);
}

// Names that look alike are one name: what draws nothing is dropped
// anywhere, whitespace at the ends and one plain space for each run of it
// inside; case counts as before. Each row: the text the prompt hands over,
// what is kept, and
// whether it is taken when "Ann" and "Bo Lee" (stored with invisible
// characters of their own, as an older prompt kept them) are players.
TEST_F(ProfilesTest, NamesAreCleanedOfWhatDrawsNothingBeforeTheyAreComparedAndKept)
{
    tProfileManager& profiles = Create();
    profiles.CreateNewUser("Ann");
    profiles.CreateNewUser("\xe2\x80\x8b" "Bo\xc2\xa0Lee\xc2\xad");
    struct Case {
        const char* typed;
        const char* kept;
        bool inUse;
    } cases[] = {
        {"Ann", "Ann", true},
        {"ann", "ann", false},
        {"Ann\xc2\xad", "Ann", true},                                     // soft hyphen
        {"A\xe2\x80\x8bn\xe2\x80\x8c" "n\xe2\x80\x8d", "Ann", true},      // zero-width space, non-joiner, joiner
        {"\xef\xbb\xbf" "Ann\xe2\x81\xa0", "Ann", true},                  // byte order mark, word joiner
        {"\xe2\x80\x8e" "Ann\xe2\x80\xae", "Ann", true},                  // direction mark and override
        {"An\xef\xb8\x8fn\xf3\xa0\x80\x81", "Ann", true},                 // variation selector, tag
        {"\x01" "An\x7f" "n\xc2\x9b", "Ann", true},                       // C0, DEL, C1 controls
        {" \t\xc2\xa0\xe3\x80\x80" "Ann\xe2\x80\x83\xe2\x80\xa8\n", "Ann", true},  // spaces at the ends
        {"Bo Lee", "Bo Lee", true},
        {"Bo\xe2\x80\x82Lee", "Bo Lee", true},                            // an en space inside
        {"Bo\xc2\xad Lee", "Bo Lee", true},
        {"Bo  Lee", "Bo Lee", true},                                      // a run of spaces is one
        {"Bo\xc2\xa0\xc2\xa0Lee", "Bo Lee", true},                        // two no-break spaces
        {"Bo \xe2\x80\x8b\t Lee", "Bo Lee", true},                         // a run with an invisible in it
        {"Ann\xf0\x93\x90\xb0", "Ann", true},                               // hieroglyph format control
        {"\xd8\x80" "Ann", "\xd8\x80" "Ann", false},                         // a format character that draws
        {"\xc2\xad\xc2\xad\xe2\x80\x8b", "", false},                      // nothing but invisibles
        {"\xe3\x85\xa4\xe2\xa0\x80", "", false},                          // Hangul filler, blank Braille
        {"A\xc0\xafn\xed\xa0\x80n\xf4\x90\x80\x80\xff", "Ann", true},     // bytes that are not UTF-8
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},                // letters beyond ASCII stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        script->SetGlobalString("typed", c.typed);
        Run("kept = CleanPlayerName(typed); inuse = tostring(IsNameInUse(typed))");
        EXPECT_EQ(Global("kept"), c.kept);
        EXPECT_EQ(Global("inuse"), c.inUse ? "true" : "false");
    }
}

TEST_F(ProfilesTest, DeletingAndChoosingOutOfRangeKeepACurrentPlayerThatExists)
{
    tProfileManager& profiles = Create();
    Run("CreateNewUser('A'); CreateNewUser('B'); CreateNewUser('C')");
    // Out of range: nothing changes, not even the cached speeds.
    Prefs().SetInt("walkspeed", 1000, 2, true);
    profiles.ResetSpeedCaches();
    EXPECT_FLOAT_EQ(profiles.GetWalkSpeed(), 1.0f);
    Prefs().SetInt("walkspeed", 0, 2, true);
    Run("SetCurrentUser(5)");
    EXPECT_EQ(profiles.GetCurrentUserIndex(), 2);
    EXPECT_FLOAT_EQ(profiles.GetWalkSpeed(), 1.0f);

    struct Step {
        int remove;
        int current;
        int count;
    } steps[] = {{0, 1, 2}, {1, 0, 1}, {7, 0, 1}, {0, -1, 0}};
    for (const Step& s : steps) {
        profiles.SetCurrentUser(profiles.GetNumUsers() - 1);
        Run("DeleteUser(" + std::to_string(s.remove) + ")");
        EXPECT_EQ(profiles.GetNumUsers(), s.count) << s.remove;
        EXPECT_EQ(profiles.GetCurrentUserIndex(), s.current) << s.remove;
    }
    // Deleting the only player left "curuser" at -1.
    EXPECT_EQ(Prefs().GetInt("curuser", 99, -1), -1);
}

TEST_F(ProfilesTest, WalkSpeedOfTheChosenPlayerSetsTheWalkingClock)
{
    tProfileManager& profiles = Create();
    profiles.CreateNewUser("fast");
    profiles.CreateNewUser("half");
    Prefs().SetInt("walkspeed", 1000, 0, true);
    Prefs().SetInt("walkspeed", 500, 1, true);
    Prefs().SetInt("talkspeed", 250, 1, true);
    profiles.SetCurrentUser(0);
    EXPECT_FLOAT_EQ(GetScaledGameClock()->GetFactor(), 3.0f);
    profiles.SetCurrentUser(1);
    EXPECT_FLOAT_EQ(profiles.GetWalkSpeed(), 0.5f);
    EXPECT_FLOAT_EQ(profiles.GetWalkSpeedFactor(), 2.0f);
    EXPECT_FLOAT_EQ(GetScaledGameClock()->GetFactor(), 2.0f);
    EXPECT_FLOAT_EQ(profiles.GetTalkSpeed(), 0.25f);
}

std::string FlashRow(const char* label, int value)
{
    return std::string("<Row>\n<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">") + label +
           "</Data></Cell>\n<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">" + std::to_string(value) +
           "</Data></Cell>\n</Row>\n";
}

TEST_F(ProfilesTest, FlashVolumeFileHoldsTheCubedLevelsAndReachesTheStringTable)
{
    tProfileManager& profiles = Create();
    profiles.CreateNewUser("p");
    struct Case {
        int music, sound, vox, off;
        int flashMusic, flashSound, flashVox;
    } cases[] = {
        {750, 750, 750, 0, 42, 42, 42},
        {0, 1000, 500, 0, 0, 100, 12},
        {1000, 1000, 1000, 1, 0, 0, 0},
        // Levels no screen writes (a damaged store) stay within int.
        {2000000000, -2000000000, 1000, 0, INT_MAX, INT_MIN, 100},
    };
    for (const Case& c : cases) {
        SetLevels(0, c.sound, c.music, c.vox, c.off);
        profiles.ApplyUserSettings();
        EXPECT_EQ(ReadUserFile("flashvolume.xml"), FlashRow("FLASH_musicvolume", c.flashMusic) +
                                                       FlashRow("FLASH_sfxvolume", c.flashSound) +
                                                       FlashRow("FLASH_voxvolume", c.flashVox));
        EXPECT_EQ(host.strings.GetString("FLASH_musicvolume"), str(std::to_string(c.flashMusic).c_str()));
        EXPECT_EQ(host.strings.GetString("FLASH_voxvolume"), str(std::to_string(c.flashVox).c_str()));
        // The group volumes follow the levels (voice also for the
        // background voice at scale 1).
        sound->SetMasterVolume(1.0f);
        EXPECT_FLOAT_EQ(sound->GetVolume(1), c.music / 1000.0f);
        EXPECT_FLOAT_EQ(sound->GetVolume(0), c.sound / 1000.0f);
        EXPECT_FLOAT_EQ(sound->GetVolume(3), c.vox / 1000.0f);
    }
}

// A handler that asks for the game to be muted, as a hosting portal does.
class MuteAsker : public TGameStateHandler {
public:
    bool OnSetState(const char*, const char*) override { return false; }
    bool QueryMuteGame() override { return true; }
};

TEST_F(ProfilesTest, MuteToggleKeepsItsValueAndTheMasterVolumeSurvivesRepeatedWrites)
{
    tProfileManager& profiles = Create();
    profiles.CreateNewUser("p");
    // The game state's "mute": repeated writes never lose the kept volume.
    sound->SetMasterVolume(0.6f);
    for (int value : {1, 1, 2}) TGameState::Get()->SetStateInt("mute", value);
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.0f);
    TGameState::Get()->SetStateInt("mute", 0);
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.6f);
    sound->SetMasterVolume(0.3f);
    TGameState::Get()->SetStateInt("mute", 0);
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.3f);

    // The player's switch, twice, and the volume each time.
    for (int round = 0; round < 2; ++round) {
        Run("ToggleSoundMute()");
        EXPECT_EQ(Prefs().GetInt("soundoff", -1, 0), 1);
        EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.0f);
        EXPECT_EQ(host.strings.GetString("FLASH_sfxvolume"), str("0"));
        profiles.ApplyUserSettings();  // writes "mute" again
        Run("ToggleSoundMute()");
        EXPECT_EQ(Prefs().GetInt("soundoff", -1, 0), 0);
        EXPECT_FLOAT_EQ(sound->GetVolume(-1), 1.0f);
        EXPECT_EQ(host.strings.GetString("FLASH_sfxvolume"), str("42"));
    }

    // Muted by another party: the master volume stays 0 and Flash gets 0.
    AddGameStateHandler(new MuteAsker());
    Run("ToggleSoundMute(); ToggleSoundMute()");
    EXPECT_EQ(Prefs().GetInt("soundoff", -1, 0), 0);
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.0f);
    EXPECT_EQ(host.strings.GetString("FLASH_musicvolume"), str("0"));
}

TEST_F(ProfilesTest, VolumeScalesAreRememberedAndReapplied)
{
    SetBackgroundVoxScale(0.5f);  // no manager: nothing at all
    EXPECT_FLOAT_EQ(sound->GetVolume(3), 1.0f);
    tProfileManager& profiles = Create();
    profiles.CreateNewUser("p");
    SetLevels(0, 750, 600, 800, 0);
    profiles.ApplyUserSettings();
    EXPECT_FLOAT_EQ(sound->GetVolume(3), 0.8f) << "-1 before any scale uses 1.0";
    SetBackgroundVoxScale(0.5f);
    EXPECT_FLOAT_EQ(sound->GetVolume(3), 0.4f);
    sound->SetGroupVolume(3, 1.0f);
    SetBackgroundVoxScale(0.5f);
    EXPECT_FLOAT_EQ(sound->GetVolume(3), 1.0f) << "the same scale again does nothing";
    SetBackgroundVoxScale(-1.0f);
    EXPECT_FLOAT_EQ(sound->GetVolume(3), 0.4f) << "re-applied with the remembered scale";
    SetMusicScale(0.25f);
    EXPECT_FLOAT_EQ(sound->GetVolume(1), 0.15f);
}

TEST_F(ProfilesTest, GameModesAndMedalRowsGoThroughTheHighScoreObject)
{
    SetGameHiscoresFactory(&RecordingHiscores::Make);
    tProfileManager& profiles = Create();
    RecordingHiscores* scores = RecordingHiscores::Last();
    ASSERT_NE(scores, nullptr);
    EXPECT_EQ(GetGameHiscores(), scores);
    Run("SetCurrentGameMode(3); SetCurrentGameMode(7); SetCurrentGameMode(-1); CreateNewUser('Ann')");
    EXPECT_EQ(scores->calls, (std::vector<std::string>{"SetUserField 2 tillory_adventure",
                                                       "SetUserField 2 tillory_cookiedecorate",
                                                       "SetUserField 1 Ann"}));
    EXPECT_EQ(profiles.GetCurrentGameMode(), 3);
    scores->unsubmittedMedals = 2;
    scores->scoreRows = {{"tillory_recycle", 3, 0, "tillory_adventure", "d1"}, {"tillory_finish", 1, 7, "", ""}};
    Run("r = NumMedalsToSubmit() .. NumEarnedMedals() .. GetMedalName(0) .. GetMedalType(0) .. "
        "GetMedalGameMode(0) .. GetMedalGameData(0) .. GetMedalGameMode(1) .. '|' .. GetMedalName(2) .. '|' .. "
        "GetCVGameModeName(6) .. GetCVGameModeName(7) .. GetCVGameModeName(-1) .. '|' .. GetCVMedalName(0) .. "
        "GetCVMedalName(-1) .. tostring(IsLoadError())");
    EXPECT_EQ(Global("r"), "22tillory_recycle3tillory_adventured17||tillory_wordscramble|false");
    // The medal names are the award catalogue's, not the settings'.
    TSettings::Set("cvgamemedalname2", "tillory_not_an_award");
    Run("awardlist = { { 'tillory_b1_minidesserts', 5 } }");
    LoadAwardCatalogue(L());
    Run("m = GetCVMedalName(0) .. '|' .. GetCVMedalName(1)");
    EXPECT_EQ(Global("m"), "tillory_b1_minidesserts|");
    ClearAwardCatalogue();
}

TEST_F(ProfilesTest, ByDefaultTheManagerOwnsTheGamesHighScoreClient)
{
    SetGameHiscoresFactory(nullptr);
    Create();
    EXPECT_NE(dynamic_cast<TCvHiscoresAdapter*>(GetGameHiscores()), nullptr);
    DestroyProfileManager();
    EXPECT_EQ(GetGameHiscores(), nullptr);
}

TEST_F(ProfilesTest, DialogsCloseDownToTheGameOrToTheMenu)
{
    Create();
    auto open = [&](const char* name) {
        auto* modal = new qzModalWindow();
        modal->SetName(name);
        manager->PushModal(modal);
    };
    open("menu");
    open("gametop");
    open("pause");
    open("confirm");
    tProfileManager::Get()->PopToGameTop();
    EXPECT_EQ(manager->GetTopModal()->GetName(), str("menu"));
    open("options");
    Run("QuitToMainMenu()");
    EXPECT_EQ(manager->GetTopModal(), screen);
    // Nothing left to close.
    tProfileManager::Get()->PopToGameTop();
    EXPECT_EQ(manager->GetTopModal(), screen);
}

TEST_F(ProfilesTest, GlobalsGoWithTheManagerAndKeptClosuresDoNothing)
{
    Create();
    Run("kept = CreateNewUser; t = type(GetNumUsers) .. STARTMODE.ACTIVITY .. tostring(SetStartMode(1)) .. "
        "tostring(IsSavedGamePresent())");
    EXPECT_EQ(Global("t"), "function4falsefalse");
    DestroyProfileManager();
    Run("t = type(GetNumUsers) .. type(ToggleSoundMute) .. type(SetStartMode); kept('ghost')");
    EXPECT_EQ(Global("t"), "nilnilnil");
    EXPECT_TRUE(logCapture.Contains("called after the object was destroyed"));
    Create();
    EXPECT_EQ(tProfileManager::Get()->GetNumUsers(), 0);
}

}  // namespace
