// The game's audio manager on the manual mixer: the music rules, effects
// replaying in one frame, voice files chosen and missing, the deadlines on
// the game clock, the reading-time rule, the cache release, the Lua face
// and the missing-voice report (appended, with rooms from a test world).
#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/data/stringtable.h"
#include "framework/game_fixture.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameworld.h"
#include "game/framework/luaobject.h"
#include "game/framework/sfxmanager.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Drives the audio manager with time and mixer moved by hand: a test adds sound files, asks for
// music, an effect or a voice line, pushes the fake time on and reads the completion objects. Two
// signals are kept apart. Done means that the sound has ended or that none could be played, while
// the deadline is a moment on the game clock after which the time is up. SetUp prepares the base
// fixture first, then lets the clock run, since deadlines come no nearer while it is paused.
class SFXManagerTest : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        ResumeGameClock();
        sfx = tSFXManager::GetInstance();
    }
    // Deadlines are set on the game clock, which stands still in a pause while the fake time goes
    // on, so expected values are built from this one.
    int32_t Now() { return GetGameClock()->GetTime(); }

    tSFXManager* sfx = nullptr;
};

// A second SetMusic with the playing name keeps the instance but clears its deadline to -1.
// PlayMusic kills the old instance and counts the 1000 ms of the one-second file from the clock as
// it stands 300 ms later.
TEST_F(SFXManagerTest, MusicSetTwiceKeepsPlayingAndPlayMusicRestarts)
{
    AddOgg("audio/music/theme.ogg", 1.0);
    sfx->SetMusic("audio/music/theme.ogg", true);
    auto first = sfx->GetMusicInstance();
    ASSERT_TRUE(first);
    EXPECT_EQ(gMusicCompletion.GetDeadline(), Now() + 1000);
    EXPECT_FALSE(gMusicCompletion.IsDone());

    FakeGameTime() += 300;
    sfx->SetMusic("audio/music/theme.ogg", true);
    EXPECT_EQ(sfx->GetMusicInstance(), first);
    EXPECT_FALSE(first->IsKilled());
    EXPECT_FALSE(gMusicCompletion.IsDone());
    EXPECT_EQ(gMusicCompletion.GetDeadline(), -1) << "only the completion is reset";

    sfx->PlayMusic("audio/music/theme.ogg", true);
    auto restarted = sfx->GetMusicInstance();
    EXPECT_NE(restarted, first);
    EXPECT_TRUE(first->IsKilled());
    EXPECT_EQ(gMusicCompletion.GetDeadline(), Now() + 1000);

    sfx->KillMusic();
    EXPECT_TRUE(sfx->GetMusicName().IsEmpty());
    EXPECT_TRUE(restarted->IsKilled());
    // KillMusic emptied the stored name, so the same name counts as new music here and starts an
    // instance.
    sfx->SetMusic("audio/music/theme.ogg", true);
    std::shared_ptr<TSoundInstance> again = sfx->GetMusicInstance();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->IsKilled());
    EXPECT_EQ(sound->GetInstanceCount(), 1u);
}

// The second round asks for the same name and must get a fresh deadline, not the reset to -1 that
// a repeated name gets while its music plays. Time is up only once the clock is past the deadline,
// hence 2001 for 2000.
TEST_F(SFXManagerTest, MissingMusicIsDoneWithATwoSecondDeadlineEvenWhenAskedAgain)
{
    for (int round = 0; round < 2; ++round) {
        sfx->SetMusic("audio/music/none.ogg", false);
        EXPECT_TRUE(gMusicCompletion.IsDone()) << round;
        EXPECT_EQ(gMusicCompletion.GetDeadline(), Now() + 2000) << round;
        EXPECT_FALSE(tSFXManager::IsMusicTimeUp());
        FakeGameTime() += 2001;
        EXPECT_TRUE(tSFXManager::IsMusicTimeUp());
    }
    EXPECT_EQ(sfx->GetCacheSize(), 0u);
}

// The shared pointers keep both instances readable after the first was killed, while the mixer
// counts just one. Stopping a name that was never played leaves everything as it is.
TEST_F(SFXManagerTest, SameEffectTwiceInOneFrameStopsTheFirst)
{
    AddOgg("audio/sfx/bell.ogg", 0.5);
    auto first = sfx->PlaySound("audio/sfx/bell.ogg", false, 0, nullptr);
    auto second = sfx->PlaySound("audio/sfx/bell.ogg", false, 0, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->IsKilled());
    EXPECT_FALSE(second->IsKilled());
    EXPECT_EQ(sound->GetInstanceCount(), 1u);
    sfx->StopSFX("audio/sfx/bell.ogg");
    EXPECT_TRUE(second->IsKilled());
    sfx->StopSFX("audio/sfx/unknown.ogg");
    EXPECT_EQ(second->GetGroup(), 0);
}

// When a file plays, the deadline is its length: 1.0 s gives 1000 ms. Without sound it is the
// reading time of the text: "Hello, world." takes 3.0 + 2 * 0.2 for the words + 2 * 0.4 for the
// punctuation = 4.2 s.
TEST_F(SFXManagerTest, VoiceLinesPreferOggAndWithoutAFileAreDoneAtOnce)
{
    AddOgg("audio/vox/both.ogg", 1.0);
    AddSpeex("audio/vox/both.spx", 0.5);
    AddSpeex("audio/vox/onlyspx.spx", 0.5);
    sounds.Add("audio/vox/broken.ogg", RandomBytes(300, 7));

    sfx->PlayVox("both", "Hi.");
    EXPECT_TRUE(sfx->IsCached("audio/vox/both.ogg"));
    EXPECT_FALSE(sfx->IsCached("audio/vox/both.spx"));
    EXPECT_FALSE(tSFXManager::IsVoxDone());
    EXPECT_EQ(gVoxCompletion.GetDeadline(), Now() + 1000);

    sfx->PlayBGVox("onlyspx", "Hi.");
    EXPECT_TRUE(sfx->IsCached("audio/vox/onlyspx.spx"));
    EXPECT_FALSE(tSFXManager::IsBGVoxDone());
    EXPECT_EQ(gBGVoxCompletion.GetDeadline(), Now() + 500);

    struct Case {
        const char* voiceSetting;
        const char* id;
        const char* text;
        int32_t deadline;
    } cases[] = {
        {"0", "both", "Hello, world.", 4200},    // voice switched off
        {"1", "nofile", "Hello, world.", 4200},  // no voice file
        {"1", "broken", "Hi", 3200},             // a file that gives no sound
    };
    for (const Case& c : cases) {
        // Settings last until they are written again, so each row sets its own. Otherwise the rows
        // after the first would still run with the voice switched off.
        TSettings::Set("voiceoveractive", c.voiceSetting);
        size_t playing = sound->GetInstanceCount();
        sfx->PlayVox(c.id, c.text);
        EXPECT_TRUE(tSFXManager::IsVoxDone()) << c.id;
        EXPECT_EQ(gVoxCompletion.GetDeadline(), Now() + c.deadline) << c.id;
        // At most, not equal, because a sound counted before the call may have stopped by now.
        EXPECT_LE(sound->GetInstanceCount(), playing) << "nothing new plays";
    }
    // The clock stands still in the pause, and so do the deadlines.
    EnterPause(false);
    FakeGameTime() += 10000;
    // The last row left a deadline of 3200 ms. The 10000 ms passed in the pause do not count
    // towards it, so it takes 3201 ms after the pause to run out.
    EXPECT_FALSE(tSFXManager::IsVoxTimeUp());
    ExitPause();
    FakeGameTime() += 3201;
    EXPECT_TRUE(tSFXManager::IsVoxTimeUp());
}

// 0x7FFFF000 lies 4096 ms below 2^31, so adding 4200 ends 104 ms beyond it and reads as
// -2147483544. A plain signed comparison would call the time up at once.
TEST_F(SFXManagerTest, DeadlinesPastTheSignedRangeOfTheClockStillRunOut)
{
    GetGameClock()->SetTime(0x7FFFF000);
    TSettings::Set("voiceoveractive", "0");
    sfx->PlayVox("any", "Hello, world.");
    EXPECT_LT(gVoxCompletion.GetDeadline(), 0) << "the deadline lies beyond 2^31 ms";
    FakeGameTime() += 4200;
    EXPECT_FALSE(tSFXManager::IsVoxTimeUp());
    FakeGameTime() += 1;
    EXPECT_TRUE(tSFXManager::IsVoxTimeUp());
}

// Here done comes from the end of the sound, after the mixer was pumped and the ticks were
// dispatched, and not from PlayVox itself as for a missing file.
TEST_F(SFXManagerTest, VoiceLineIsDoneWhenItsSoundEnds)
{
    AddOgg("audio/vox/short.ogg", 0.2);
    sfx->PlayVox("short", "Short.");
    EXPECT_FALSE(tSFXManager::IsVoxDone());
    Pump(4096);
    FakeGameTime() += 250;
    sound->DispatchTick();
    sound->DispatchTick();
    EXPECT_TRUE(tSFXManager::IsVoxDone());
}

// The rule is 3.0 s plus 0.2 per word and 0.4 per punctuation mark. Marks also part words:
// "Wait...what?!" has 2 words and 5 marks, so 3.0 + 0.4 + 2.0 = 5.4.
TEST_F(SFXManagerTest, TalkTimeCountsWordsAndPunctuationAndFollowsTheTalkSpeed)
{
    // The UTF-8 bytes of the umlaut word neither split it nor count as marks. Its literal is
    // written in two pieces because the "e" would otherwise be read as a further hex digit of
    // \x9f.
    struct Case {
        const char* text;
        float seconds;
    } cases[] = {
        {"", 3.0f},
        {"Hello", 3.2f},
        {"Hello, world.", 4.2f},
        {"  a  b  ", 3.4f},
        {"Wait...what?!", 5.4f},
        {"Gr\xc3\xbc\xc3\x9f" "e dich", 3.4f},
        {"no,space", 3.8f},
    };
    for (const Case& c : cases) EXPECT_NEAR(ComputeTalkTime(c.text), c.seconds, 1e-5f) << c.text;

    CreateProfileManager();
    tProfileManager::Get()->CreateNewUser("p");
    // The talk speed scales the whole 4.2 s: 1000 leaves 0.3 of it, 1.26, and 500 leaves 0.65,
    // 2.73.
    for (auto [speed, seconds] : {std::pair{1000, 1.26f}, std::pair{500, 2.73f}}) {
        tProfileManager::Get()->GetPrefs()->SetInt("talkspeed", speed, 0, true);
        tProfileManager::Get()->ResetSpeedCaches();
        EXPECT_NEAR(ComputeTalkTime("Hello, world."), seconds, 1e-5f) << speed;
    }
}

// The choice goes by format and not by folder: a.ogg is a voice line too and stays in the cache.
TEST_F(SFXManagerTest, ReleaseDropsOnlyTheSpeexLines)
{
    AddOgg("audio/sfx/bell.ogg", 0.3);
    AddOgg("audio/vox/a.ogg", 0.3);
    AddSpeex("audio/vox/b.spx", 0.3);
    sfx->PlaySFX("audio/sfx/bell.ogg", false);
    sfx->PlayVox("a", "");
    sfx->PlayVox("b", "");
    ASSERT_EQ(sfx->GetCacheSize(), 3u);
    sfx->ReleaseSounds();
    EXPECT_TRUE(sfx->IsCached("audio/sfx/bell.ogg"));
    EXPECT_TRUE(sfx->IsCached("audio/vox/a.ogg"));
    EXPECT_FALSE(sfx->IsCached("audio/vox/b.spx"));
}

// The manager was bound in a Lua state that is closed before the second registration, so binding
// again must not lean on the old state. Both globals are the same table by rawequal, and Factory
// gives nil instead of a second manager.
TEST_F(SFXManagerTest, ScriptsReachTheOneInstanceUnderBothNames)
{
    AddOgg("audio/sfx/bell.ogg", 0.3);
    AddOgg("audio/music/theme.ogg", 0.3);
    // First bound in a state that has gone since (an earlier engine run).
    lua_State* gone = luaL_newstate();
    {
        LuaStack earlier(gone);
        RegisterLuaClasses(earlier);
        RegisterSFXManagerGlobals(earlier);
    }
    lua_close(gone);
    LuaStack stack(L());
    RegisterLuaClasses(stack);
    RegisterSFXManagerGlobals(stack);
    Run("same = tostring(rawequal(tSFXManager, sfx)); made = Factory('tSFXManager'); made = tostring(made)");
    EXPECT_EQ(Global("same"), "true");
    EXPECT_EQ(Global("made"), "nil");
    // playSound takes the name without its folder, and the cache then holds it under "audio/sfx/".
    // "One two." gives 3.0 + 0.4 + 0.4 = 3.8 s.
    Run("playSound('bell.ogg', false); sfx:SetMusic('audio/music/theme.ogg', true); "
        "tSFXManager:PlayVox('missing', 'One two.')");
    EXPECT_TRUE(sfx->IsCached("audio/sfx/bell.ogg"));
    EXPECT_EQ(sfx->GetMusicName(), str("audio/music/theme.ogg"));
    EXPECT_EQ(gVoxCompletion.GetDeadline(), Now() + 3800);
    Run("sfx:KillAll()");
    EXPECT_TRUE(sfx->GetMusicName().IsEmpty());
    EXPECT_EQ(sound->GetInstanceCount(), 0u);
}

// A world with a shared string table and an active scene of its own.
class RoomWorld : public QuietWorld {
public:
    // The test changes room and refills roomStrings to play a change of scene. The tables are
    // handed out as pointers into this object, so it must outlive its time as the game world.
    str GetActiveSceneName() override { return room; }
    const TStringTable* GetActiveSceneStrings() override { return &roomStrings; }
    const TStringTable* GetSharedStrings() override { return &shared; }

    str room;
    TStringTable shared;
    TStringTable roomStrings;
};

// Plain joining lets the test work out the matching cheat code itself: "PC1" with a key "k" gives
// "PC1/k".
str CheatCipher(const str& text, const str& key) { return text + "/" + key; }

// s_b and k_2 have a voice file, one in each format, so they are left out. s_a is also in the
// room's table but is reported only under the shared lines.
TEST_F(SFXManagerTest, MissingVoiceReportListsSharedLinesOnceAndEachRoomOnce)
{
    RoomWorld world;
    SetGameWorld(&world);
    for (const char* label : {"s_a", "s_b", "s_c"}) world.shared.SetString(label, "text");
    for (const char* label : {"s_a", "k_1", "k_2"}) world.roomStrings.SetString(label, "text");
    AddOgg("audio/vox/s_b.ogg", 0.1);
    AddSpeex("audio/vox/k_2.spx", 0.1);
    world.room = "kitchen";

    ScanMissingVox();
    EXPECT_TRUE(ReadUserFile("missingvox.txt").empty()) << "only in cheat mode";

    TSettings::SetCheatGateCipher(&CheatCipher);
    TSettings::Set("computerid", "PC1");
    TSettings::Set("cheatcode", CheatCipher("PC1", TSettings::Get("encryptionkey")));
    ASSERT_TRUE(TSettings::GetBool("cheatmode"));
    {
        // The temporary stream closes at the end of the statement, so this line is on disk before
        // the scan appends to the file.
        std::ofstream(temp / "missingvox.txt") << "earlier run\n";
    }
    // Of the three scans the first writes the shared lines and the kitchen, the second adds
    // nothing, and the third adds only the attic.
    ScanMissingVox();
    ScanMissingVox();
    world.room = "attic";
    world.roomStrings.Clear();
    world.roomStrings.SetString("t_1", "text");
    ScanMissingVox();
    EXPECT_EQ(ReadUserFile("missingvox.txt"),
              "earlier run\n"
              "--------[SCAN SHARED]----------\nID s_a\nID s_c\n--------[END SHARED]----------\n"
              "--------[SCAN ROOM kitchen]----------\nID k_1\n--------[END ROOM kitchen]----------\n"
              "--------[SCAN ROOM attic]----------\nID t_1\n--------[END ROOM attic]----------\n");
    // Both are process-wide, and world is a local object, so its pointer must be taken back before
    // the test returns.
    TSettings::SetCheatGateCipher(nullptr);
    SetGameWorld(nullptr);
}

}  // namespace
