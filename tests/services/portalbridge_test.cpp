// The portal bridge with a fake host (it records the posted words and the
// cursor hand-overs), hand-driven ticks and engine time, the game-state board
// and a sound manager without a thread: the message pieces, the event texts
// and their conditions, host codes, breaks, the mute and the queries.
#include "core/services/portalbridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/script/gamestate.h"
#include "core/sound/soundmanager.h"
#include "support/portaltexts.h"
#include "support/taskhost.h"

using namespace TR50;

namespace {

uint32_t g_ticks = 0;
uint32_t FakeTicks() { return g_ticks; }

class FakeHost : public TPortalHost {
public:
    void Post(uint32_t w, uint32_t l) override { words.push_back({w, l}); }
    void HandCursorToHost() override { ++handed; }
    void TakeCursorBack() override { ++taken; }
    void ReleaseMouseCapture() override { ++released; }

    // The texts the host would join from the pieces, each up to its NUL.
    std::vector<std::string> Texts() const {
        TR50Test::PortalTextJoiner joiner;
        for (auto& [w, l] : words) joiner.Add(w, l);
        return joiner.Texts();
    }

    std::vector<std::pair<uint32_t, uint32_t>> words;
    int handed = 0, taken = 0, released = 0;
};

class PortalBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAppHost::Set(&app);
        ResetPortalState();
        SetPortalHost(&host);
        g_ticks = 100000;
        engineMs = 0;
        SetPortalTickSource(FakeTicks);
        engineTime = std::make_unique<TR50Test::ManualEngineTime>();
        sound = std::make_unique<TSoundManager>(TSoundTicks::Manual);
        sound->SetMasterVolume(0.8f);
        board = TGameState::Get();
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        DeleteGameState();
        sound.reset();
        engineTime.reset();
        SetPortalTickSource(nullptr);
        SetPortalHost(nullptr);
        ResetPortalState();
        TAppHost::Set(nullptr);
    }
    void Set(const char* key, const char* value = "") { board->SetState(key, value); }
    std::vector<std::string> Texts() const { return host.Texts(); }

    TR50Test::TaskHost app;  // the board needs an application object
    std::unique_ptr<TR50Test::ManualEngineTime> engineTime;
    int32_t& engineMs = TR50Test::ManualEngineTime::Now();
    FakeHost host;
    std::unique_ptr<TSoundManager> sound;
    TGameState* board = nullptr;
};

TEST_F(PortalBridgeTest, TextsGoOutInEightBytePiecesWithTheirNul) {
    PortalEnterOmbrelMode();
    struct Case {
        std::string text;
        size_t messages;
    };
    const Case cases[] = {
        {"Restart", 1},
        {"SessionReady(\"<data></data>\")", 4},        // 29 characters
        {"GameEnd(\"<gamedata></gamedata>\")", 5},     // 32: the fifth holds only the NUL
        {"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        host.words.clear();
        PortalPostHostEvent(c.text.c_str(), false);
        EXPECT_EQ(host.words.size(), c.messages) << c.text;
        EXPECT_EQ(Texts(), std::vector<std::string>{c.text});
    }
    // "Rest" in the first word, "art\0" in the second, little-endian.
    host.words.clear();
    PortalPostHostEvent("Restart", false);
    EXPECT_EQ(host.words[0].first, 0x74736552u);
    EXPECT_EQ(host.words[0].second, 0x00747261u);
    host.words.clear();
    PortalPostHostEvent("GameEnd(\"<gamedata></gamedata>\")", false);
    EXPECT_EQ(host.words[4].first & 0xFF, 0u);
}

TEST_F(PortalBridgeTest, ScoreBroadcastsAtMostEveryFiveSeconds) {
    PortalEnterWexaMode(false);
    Set("windowmessage", "7");
    const struct {
        uint32_t advance;
        bool posted;
    } steps[] = {{0, true}, {4999, false}, {1, true}, {1000, false}, {4000, true}};
    size_t expected = 0;
    for (auto& s : steps) {
        g_ticks += s.advance;
        Set("score", "10");
        if (s.posted) ++expected;
        EXPECT_EQ(Texts().size(), expected);
    }
    EXPECT_EQ(Texts()[0], "ScoreBroadcast(\"<game><score>10</score><time>0</time></game>\")");
    // Without a running game nothing is broadcast.
    Set("gameover");
    size_t after = Texts().size();
    g_ticks += 10000;
    Set("score", "11");
    EXPECT_EQ(Texts().size(), after);
}

TEST_F(PortalBridgeTest, LoadProgressAndReadinessAreSentOnceBeforeTheGame) {
    PortalEnterWexaMode(false);
    Set("loadbroadcast");
    Set("sessionready");
    Set("sessionready");
    Set("loadbroadcast");
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")",
                           "SessionReady(\"<data></data>\")"}));
    // Both hand control to the host: one break, cursor handed over once.
    EXPECT_TRUE(GetPortalState().inHostBreak);
    EXPECT_EQ(host.handed, 1);
    EXPECT_TRUE(board->QueryMuteGame());
    g_ticks += 1500;
    Set("windowmessage", "5");
    EXPECT_FALSE(GetPortalState().inHostBreak);
    EXPECT_EQ(host.taken, 1);
    EXPECT_EQ(PortalGetBreakTotal(), 1500u);
}

TEST_F(PortalBridgeTest, NewGameCodeRequestsARestartOnlyAfterAGameWithoutAMenuJump) {
    PortalEnterWexaMode(false);
    Set("windowmessage", "7");
    EXPECT_FALSE(board->QueryRestartMode());
    Set("windowmessage", "7");
    EXPECT_TRUE(board->QueryRestartMode());
    EXPECT_FALSE(board->QueryRestartMode());  // read and cleared
    Set("windowmessage", "1");
    EXPECT_TRUE(board->QueryJumpToMenu());
    EXPECT_FALSE(GetPortalState().gameRunning);
    Set("windowmessage", "7");
    EXPECT_FALSE(board->QueryRestartMode());
    Set("windowmessage", "8");
    EXPECT_TRUE(board->QueryRestartMode());
}

TEST_F(PortalBridgeTest, GameOverSubmitsTheScoreAndEndsTheGame) {
    struct Case {
        bool ombrel;
        const char* submit;
    };
    const Case cases[] = {
        {false, "ScoreSubmit(\"<game><score>1234</score><time>75</time></game>\")"},
        {true, "ScoreSubmit(\"<game><score>1234</score><time>75</time><level>4</level><sublevel>2</sublevel>"
               "</game>\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ombrel ? "ombrel" : "wexa");
        DeleteGameState();
        ResetPortalState();
        board = TGameState::Get();
        host.words.clear();
        if (c.ombrel) PortalEnterOmbrelMode();
        else PortalEnterWexaMode(false);
        Set("windowmessage", "7");
        Set("sublevel", "2");
        Set("level", "4");
        Set("score", "1234");  // a broadcast may go out; only the last two texts count
        engineMs += 75900;
        Set("gameover");
        std::vector<std::string> texts = Texts();
        EXPECT_GE(texts.size(), 2u);
        if (texts.size() < 2u)
            continue;
        EXPECT_EQ(texts[texts.size() - 2], c.submit);
        EXPECT_EQ(texts.back(), "GameEnd(\"<gamedata></gamedata>\")");
        EXPECT_FALSE(GetPortalState().gameRunning);
        // Wexa: control is with the host and the game is silent until the
        // next new game; Ombrel never hands over.
        EXPECT_EQ(GetPortalState().inHostBreak, !c.ombrel);
        EXPECT_EQ(board->QueryMuteGame(), !c.ombrel);
        EXPECT_EQ(GetPortalState().scoreSubmitted, c.ombrel);
    }
}

TEST_F(PortalBridgeTest, MuteHoldsTheMasterVolumeAtZeroAndRestoresIt) {
    PortalEnterWexaMode(false);
    // No game running yet: silent.
    PortalUpdateMute();
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.0f);
    Set("windowmessage", "7");
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.8f);
    const struct {
        const char* key;
        const char* value;
        float volume;
    } steps[] = {{"mute", "1", 0.0f},  {"mute", "0", 0.8f},          {"pause", "1", 0.0f},
                 {"pause", "0", 0.8f}, {"windowmessage", "2", 0.0f}, {"windowmessage", "3", 0.8f},
                 {"windowmessage", "4", 0.0f}, {"windowmessage", "9", 0.8f}};
    for (auto& s : steps) {
        Set(s.key, s.value);
        EXPECT_FLOAT_EQ(sound->GetVolume(-1), s.volume) << s.key << "=" << s.value;
    }
    // The board's "mute" and the bridge's reasons for silence overlap in
    // any order; the volume comes back only when none is left.
    sound->SetMasterVolume(0.5f);
    const struct {
        const char* key;
        const char* value;
        float volume;
    } overlaps[] = {{"mute", "1", 0.0f},  {"pause", "1", 0.0f}, {"mute", "0", 0.0f},  {"pause", "0", 0.5f},
                    {"pause", "1", 0.0f}, {"mute", "1", 0.0f},  {"pause", "0", 0.0f}, {"mute", "0", 0.5f}};
    for (auto& s : overlaps) {
        Set(s.key, s.value);
        EXPECT_FLOAT_EQ(sound->GetVolume(-1), s.volume) << s.key << "=" << s.value;
    }
}

TEST_F(PortalBridgeTest, HostedVariantPostsNothing) {
    PortalEnterWexaMode(true);
    Set("loadbroadcast");
    Set("sessionready");
    Set("gamemode", "easy");
    Set("breaknow");
    Set("gameover");
    EXPECT_TRUE(host.words.empty());
    EXPECT_TRUE(GetPortalState().gameRunning);
    EXPECT_FALSE(GetPortalState().inHostBreak);
    // Its break code lets go of the mouse first.
    Set("windowmessage", "4");
    EXPECT_EQ(host.released, 1);
    EXPECT_TRUE(GetPortalState().inHostBreak);
}

TEST_F(PortalBridgeTest, SystemModeAnswers) {
    struct Case {
        const char* name;
        int mode;  // 0 none, 1 wexa, 2 ombrel, 3 taviq
        const char* answer;
    };
    const Case cases[] = {
        {"none", 0, "asked"}, {"wexa", 1, "wexa"}, {"ombrel", 2, "ombrel"}, {"taviq", 3, "taviq"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteGameState();
        ResetPortalState();
        board = TGameState::Get();
        if (c.mode == 1) PortalEnterWexaMode(false);
        if (c.mode == 2) PortalEnterOmbrelMode();
        if (c.mode == 3) AddGameStateHandler(new TWexaOmbrelHandler);
        Set("cmdline", c.mode == 3 ? "game.exe -taviq" : "game.exe");
        Set("systemmode", "asked");
        EXPECT_STREQ(board->GetState("systemmode").c_str(), c.answer);
    }
}

TEST_F(PortalBridgeTest, OmbrelGameReadyBreaksAndRestartButton) {
    PortalEnterOmbrelMode();
    Set("cmdline", "game.exe -ombrel -com_interval 30");
    EXPECT_EQ(GetPortalState().commercialInterval, 30);
    Set("windowmessage", "7");
    Set("gamemode", std::string(300, 'm').c_str());
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].size(), 255u);
    EXPECT_EQ(Texts()[0].substr(Texts()[0].size() - 16), "</mode></data>\")");
    // Its own events never hand over; the host's codes still break.
    EXPECT_FALSE(GetPortalState().inHostBreak);
    Set("pause", "1");
    Set("pause", "0");
    EXPECT_EQ(Texts().back(), "GamePause(\"<data>false</data>\")");
    Set("windowmessage", "4");
    EXPECT_TRUE(board->QueryMuteGame());
    g_ticks += 700;
    Set("windowmessage", "5");
    EXPECT_EQ(PortalGetBreakTotal(), 700u);
    // "Restart" needs the interval passed and a score sent.
    engineMs += 31000;
    EXPECT_STREQ(board->GetState("restartbutton").c_str(), "1");
    size_t before = Texts().size();
    Set("restartbutton");
    EXPECT_EQ(Texts().size(), before);
    Set("score", "5");
    Set("gameover");
    Set("restartbutton");
    EXPECT_EQ(Texts().back(), "Restart");
}

// The game mode goes into the host's text as element content: what the text
// format gives a meaning to is escaped, ordinary values pass byte for byte,
// and a long value is cut between characters, never inside an escape.
TEST_F(PortalBridgeTest, GameModeIsEscapedForTheHostText) {
    PortalEnterOmbrelMode();
    const std::string cutAtEscape = std::string(210, 'm') + "<<";
    struct Case {
        std::string mode;
        std::string inside;  // between <mode> and </mode>
    } cases[] = {
        {"easy", "easy"},
        {"Timed Mode 2 (kid's) #1/3 é", "Timed Mode 2 (kid's) #1/3 é"},
        {"easy</mode></data>\")Restart(\"", "easy&lt;/mode&gt;&lt;/data&gt;&quot;)Restart(&quot;"},
        {"a&b\\c", "a&amp;b&#92;c"},
        {"", ""},
        // 216 bytes of room: 210 letters, one "&lt;" (4) and not half the next.
        {cutAtEscape, std::string(210, 'm') + "&lt;"},
        // Characters of 1 to 4 bytes that end at the limit are kept; one that
        // straddles it is left out whole.
        {std::string(217, 'm'), std::string(216, 'm')},
        {std::string(214, 'm') + "é", std::string(214, 'm') + "é"},
        {std::string(215, 'm') + "é", std::string(215, 'm')},
        {std::string(213, 'm') + "€", std::string(213, 'm') + "€"},
        {std::string(214, 'm') + "€x", std::string(214, 'm')},
        {std::string(215, 'm') + "€", std::string(215, 'm')},
        {std::string(212, 'm') + "😀", std::string(212, 'm') + "😀"},
        {std::string(213, 'm') + "😀", std::string(213, 'm')},
        {std::string(214, 'm') + "😀", std::string(214, 'm')},
        {std::string(215, 'm') + "😀", std::string(215, 'm')},
        // A character cut away before a reference that would not fit either.
        {std::string(211, 'm') + "é&", std::string(211, 'm') + "é"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        size_t before = Texts().size();
        Set("gamemode", c.mode.c_str());
        EXPECT_EQ(Texts().size(), before + 1);
        if (Texts().size() != before + 1)
            continue;
        EXPECT_EQ(Texts().back(), "GameReady(\"<data><mode>" + c.inside + "</mode></data>\")");
    }
}

TEST_F(PortalBridgeTest, OutsideTheModesNothingHappens) {
    AddGameStateHandler(new TWexaOmbrelHandler);
    Set("cmdline", "game.exe");
    for (const char* key : {"loadbroadcast", "sessionready", "gamemode", "breaknow", "gameover"}) Set(key, "1");
    Set("windowmessage", "4");
    Set("windowmessage", "1");
    EXPECT_TRUE(host.words.empty());
    EXPECT_FALSE(board->QueryJumpToMenu());
    EXPECT_FALSE(board->QueryMuteGame());
    EXPECT_EQ(PortalGetBreakTotal(), 0u);
    EXPECT_FLOAT_EQ(sound->GetVolume(-1), 0.8f);
}

}  // namespace
