// The local score-server library as the high-score client uses it: loaded
// only from the program folder, set up from the settings, every request and
// poll routed to it instead of the network, freed and unloaded at the end;
// and the network kept when it is absent or lacks an export. The test
// library (tests/modules/hiscoreservlet.cpp) records the calls it gets.
#include <gtest/gtest.h>

#include <string>

#include "core/base/settings.h"
#include "core/services/cvhiscores.h"
#include "core/services/scoreserverlibrary.h"
#include "platform/library.h"
#include "support/buildpaths.h"
#include "support/hiscoreserverfixture.h"

using namespace TR50;
using TR50Test::HiscoreServerFixture;
using TR50Test::PollToEnd;

namespace {

// Both folders end in a slash because the library name is appended to them as it stands.
const std::string kWholeFolder = std::string(TR50Test::kBuildDir) + "/servlet_whole/";
const std::string kPartialFolder = std::string(TR50Test::kBuildDir) + "/servlet_partial/";

// Holds the test library loaded (so its record outlives the client's use)
// and reaches its test functions.
class ServletProbe {
public:
    // If the library can't be opened, all four pointers stay null and Ready answers false. The
    // reset empties the record, which m_taken, starting at 0, relies on.
    explicit ServletProbe(const std::string& folder) {
        if (!m_library.Open(folder + kScoreServerLibraryName)) return;
        m_calls = reinterpret_cast<const char* (*)()>(m_library.Symbol("ServletTest_Calls"));
        m_reset = reinterpret_cast<void (*)()>(m_library.Symbol("ServletTest_Reset"));
        m_setAnswer = reinterpret_cast<void (*)(int, const char*)>(m_library.Symbol("ServletTest_SetAnswer"));
        m_setCreate = reinterpret_cast<void (*)(int)>(m_library.Symbol("ServletTest_SetCreateResult"));
        if (m_reset) m_reset();
    }
    // The calls below go through the pointers unchecked, so a test must see Ready answer true
    // before using them.
    bool Ready() const { return m_calls && m_reset && m_setAnswer && m_setCreate; }
    std::string Calls() const { return m_calls(); }
    // The calls since the last Take.
    std::string Take() {
        // The record only grows between resets, so its earlier length marks where the new part
        // starts: after "Create\n" was taken, the next Take starts at offset 7. A reset in between
        // would leave m_taken past the end and make substr throw.
        std::string all = Calls();
        std::string fresh = all.substr(m_taken);
        m_taken = all.size();
        return fresh;
    }
    void SetAnswer(int status, const char* text) { m_setAnswer(status, text); }
    void SetCreateResult(int handle) { m_setCreate(handle); }

private:
    // The pointers below lead into this library and are valid only while it stays loaded.
    TLibrary m_library;
    const char* (*m_calls)() = nullptr;
    void (*m_reset)() = nullptr;
    void (*m_setAnswer)(int, const char*) = nullptr;
    void (*m_setCreate)(int) = nullptr;
    size_t m_taken = 0;
};

class ScoreServerLibraryTest : public HiscoreServerFixture {
protected:
    void SetUp() override {
        HiscoreServerFixture::SetUp();
        TSettings::Set("programdir", kWholeFolder.c_str());
    }
};

// Each row sets its settings, builds a client and compares the calls made during construction,
// then those made by destruction.
TEST_F(ScoreServerLibraryTest, SetUpFollowsTheGameHandleAndTheNumberedSettings) {
    struct Case {
        const char* name;
        const char* handle;
        std::vector<std::pair<const char*, const char*>> settings;
        const char* calls;
    };
    // Mode names are read from number 1 up to the first gap: with 1, 2 and 4 set, only "easy" and
    // "hard" are passed. An empty first name therefore means no SetServerInfo at all, even with a
    // second one set. Without a game handle the definition file is loaded instead, whatever the
    // modes.
    const Case cases[] = {
        {"modes and medals", "tillory",
         {{"cvgamemodename1", "easy"}, {"cvgamemodename2", "hard"}, {"cvgamemedalname1", "gold"},
          {"cvgamemodename4", "skipped"}},
         "Create\nSetServerInfo 7 [tillory] [HiscoreClientKey] modes [easy] [hard] medals [gold] 1\n"},
        {"modes without medals", "tillory",
         {{"cvgamemodename1", "easy"}},
         "Create\nSetServerInfo 7 [tillory] [HiscoreClientKey] modes [easy] medals null 0\n"},
        {"empty first mode", "tillory", {{"cvgamemodename1", ""}, {"cvgamemodename2", "hard"}}, "Create\n"},
        {"no game handle", "", {{"cvgamemodename1", "easy"}}, "Create\nLoadServerDefFile 7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the client, so that the reset can't wipe out "Create", and outliving it, so
        // that "Free" can still be read.
        ServletProbe probe(kWholeFolder);
        // Without the probe library loaded no row can run.
        ASSERT_TRUE(probe.Ready());
        TSettings::Set("cvgamehandle", c.handle);
        for (const auto& [key, value] : c.settings) TSettings::Set(key, value);
        {
            TCvHiscores client(false);
            EXPECT_TRUE(client.IsLocalServerLoaded());
            EXPECT_EQ(probe.Take(), c.calls);
        }
        EXPECT_EQ(probe.Take(), "Free 7\n");
        // Settings outlast the row; a "cvgamemodename2" left from the first one would add [hard]
        // to the second one's call.
        for (const auto& [key, value] : c.settings) TSettings::Set(key, "");
    }
}

TEST_F(ScoreServerLibraryTest, RequestsAndPollsGoToTheLibraryInsteadOfTheNetwork) {
    ServletProbe probe(kWholeFolder);
    ASSERT_TRUE(probe.Ready());
    TSettings::Set("cvgamemodename1", "easy");
    TCvHiscores client(false);
    // Drops the set-up calls, so that the comparisons below start at the first request.
    probe.Take();
    client.SetUserField(1, "ann");
    client.SetUserField(2, "easy");
    client.SubmitLocalScore(70, true, "d");
    // The quotes and angle brackets must arrive escaped in the medal XML. The second argument
    // chooses between per="game" (false) and per="type" (true).
    client.AddMedal("gold \"<1>\"", false, "");
    client.AddMedal("quick", true, "");
    // The guid isn't known in advance, so it is taken from the stored row to build the expected
    // SubmitScore call.
    const THiscoreRow row = client.Store().Data().tables.at("easy").rows[0];

    client.RequestTables();
    str message;
    // A running poll asks for the status alone; the contents are fetched once the status is 1.
    // Hence two GetStatus lines but one GetContents below.
    EXPECT_EQ(client.Poll(message, nullptr), TCvHiscores::kPollRunning);
    probe.SetAnswer(1, "<hiscore><tables><table table=\"t1\" name=\"Today\"/></tables></hiscore>");
    EXPECT_EQ(client.Poll(message, nullptr), TCvHiscores::kPollDone);
    EXPECT_EQ(client.GetCategoryCount(), 1);
    EXPECT_EQ(probe.Take(), "RequestCategoryInformation 7 [tillory]\nGetStatus 7\nGetStatus 7\nGetContents 7\n");

    probe.SetAnswer(1, "<hiscore><scores><score rank=\"1\" score=\"5\" name=\"x\"/></scores></hiscore>");
    // Category 0 is sent as "t1", the table id from the answer just read, while -1 is sent as
    // null. The last argument stays null until a Submit has given an account name.
    client.RequestScores(0);
    EXPECT_EQ(client.Poll(message, nullptr), TCvHiscores::kPollDone);
    EXPECT_EQ(client.GetTableRowCount(false), 1);
    client.RequestScores(-1);
    EXPECT_EQ(probe.Take(),
              "RequestScores 7 [tillory] [easy] [t1] null\nGetStatus 7\nGetContents 7\n"
              "RequestScores 7 [tillory] [easy] null null\n");

    probe.SetAnswer(1, "<hiscore><score/></hiscore>");
    // The 3 sends score and medals in one SubmitScore call; the 2 further down sends the medals
    // alone through SubmitMedals, where the per-type medal also names its mode. Medals already
    // submitted are sent again there.
    ASSERT_TRUE(client.Submit("AnnOnline", "pw", false, 3));
    bool qualified = false;
    EXPECT_EQ(client.Poll(message, &qualified), TCvHiscores::kPollDone);
    EXPECT_TRUE(qualified);
    EXPECT_EQ(client.GetUnsubmittedMedalCount(), 0);
    EXPECT_EQ(probe.Take(), "SubmitScore 7 [tillory] [easy] [AnnOnline] [pw] [" + std::string(row.guid.c_str()) +
                                "] [1.5] [d] 70 [HiscoreClientKey] "
                                "[<medal name=\"gold &quot;&lt;1&gt;&quot;\" per=\"game\"/><medal name=\"quick\" "
                                "per=\"type\"/>]\nGetStatus 7\nGetContents 7\n");

    client.RequestScores(-1);  // now under the account name
    ASSERT_TRUE(client.Submit("AnnOnline", "pw", false, 2));
    // Status 5 ends the request as failed without fetching the contents, so the record stops at
    // GetStatus.
    probe.SetAnswer(5, "");
    EXPECT_EQ(client.Poll(message, nullptr), TCvHiscores::kPollFailed);
    EXPECT_EQ(message, str("Unable to connect to server. Please try again later."));
    EXPECT_EQ(probe.Take(),
              "RequestScores 7 [tillory] [easy] null [AnnOnline]\n"
              "SubmitMedals 7 [tillory] [easy] [AnnOnline] [pw] "
              "[<medal name=\"gold &quot;&lt;1&gt;&quot;\" per=\"game\"/><medal name=\"quick\" per=\"type\" "
              "type=\"easy\"/>] [HiscoreClientKey]\nGetStatus 7\n");
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ScoreServerLibraryTest, HandleZeroIsUsedButNeverFreed) {
    ServletProbe probe(kWholeFolder);
    ASSERT_TRUE(probe.Ready());
    // Must come before the client is built, since its constructor calls Create.
    probe.SetCreateResult(0);
    {
        TCvHiscores client(false);
        client.RequestTables();
    }
    EXPECT_EQ(probe.Take(), "Create\nRequestCategoryInformation 0 [tillory]\n");
}

TEST_F(ScoreServerLibraryTest, TheNetworkIsUsedWithoutAUsableLibrary) {
    struct Case {
        const char* name;
        std::string folder;
        const char* logLine;
    };
    // The relative row names a folder that does hold the whole library, so it shows that a
    // relative program folder is refused, not that the file is missing.
    const Case cases[] = {
        {"lacks an export", kPartialFolder,
         "HiScores: cvservlet_stub.so does not export HiscoreServer_SubmitMedals; using the network."},
        {"absent", user_.Path() + "/", nullptr},
        {"relative folder", "servlet_whole/", nullptr},
    };
    size_t expectedRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServletProbe probe(kPartialFolder);
        TSettings::Set("programdir", c.folder.c_str());
        // Makes "servlet_whole/" resolve to the real folder; otherwise that row would pass merely
        // because nothing was found.
        TR50Test::CurrentFolder enter(TR50Test::kBuildDir);
        const int linesBefore = log_.LineCount();
        TCvHiscores client(false);
        EXPECT_FALSE(client.IsLocalServerLoaded());
        // A null logLine means that the client must fall back silently, without adding a line to
        // the log.
        if (c.logLine) EXPECT_TRUE(log_.Contains(c.logLine));
        else EXPECT_EQ(log_.LineCount(), linesBefore);
        client.RequestTables();
        str message;
        EXPECT_EQ(PollToEnd(client, message), TCvHiscores::kPollFailed);  // "<hiscore/>" has no tables
        // The server keeps its requests across the rows, so the expected total rises by one per
        // row: 1, 2, 3.
        EXPECT_EQ(server_.Requests().size(), ++expectedRequests);
        if (probe.Ready()) { EXPECT_EQ(probe.Calls(), ""); }
    }
}

}  // namespace
