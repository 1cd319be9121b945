// The metrics handler on a hand-driven clock in a temporary data folder: the
// row format, the command language and the keys it consumes, timers,
// elapsed blocks against the saved play time, session blocks at shutdown,
// where rows go, "time.dat" and the machine-description rows.
#include "core/services/metricshandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "support/tempfolder.h"

using namespace TR50;

namespace {

std::tm MarchSecond2010() {
    std::tm t{};
    t.tm_mday = 2;
    // Months count from 0 and years from 1900, so 2 is March and 110 is 2010; rows show this
    // moment as 02.03.2010,14:05:09.
    t.tm_mon = 2;
    t.tm_year = 110;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

// Binary mode keeps the \r\n row ends as they are on disk. A file that does not exist reads as an
// empty string, which the tests use to show that no row has been written yet.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening the stream this way truncates, so the file ends up holding exactly these bytes whatever
// was there before.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Builds the four bytes of "time.dat", lowest byte first. 60000 is 0xEA60 and gives 60 EA 00 00.
// The shifts bind tighter than the masks, so no brackets are needed.
std::string TimeDat(uint32_t ms) {
    return std::string{char(ms & 0xFF), char(ms >> 8 & 0xFF), char(ms >> 16 & 0xFF), char(ms >> 24 & 0xFF)};
}

// Gives each test its own data folder and a clock that moves only when the test adds to ticks. The
// wall time is fixed, so whole rows can be compared as text.
class MetricsHandlerTest : public ::testing::Test {
protected:
    MetricsHandlerTest() : folder("metrics_test_") {}
    // Settings are shared by the whole process; without this, "specs" from the machine-description
    // test would still be set when a later test makes its handler.
    void TearDown() override { TSettings::Clear(); }

    // A handler on the test's clock; ticks start near the 32-bit wrap so
    // that a timer crossing it shows.
    std::unique_ptr<TGlintmarkHandler> Make() {
        TMetricsClock clock;
        // The lambda reads the fixture's member through this, so later additions to ticks reach a
        // handler already made. The handler must not outlive the fixture; the tests keep it in a
        // local variable.
        clock.ticks = [this] { return ticks; };
        clock.localTime = [] { return MarchSecond2010(); };
        return std::make_unique<TGlintmarkHandler>(clock);
    }
    std::unique_ptr<TGlintmarkHandler> MakeInFolder() {
        auto h = Make();
        // Rows have nowhere to go until this key has arrived, so tests that expect rows start from
        // here and not from Make().
        h->OnSetState("userdatadir", folder.Path().c_str());
        return h;
    }
    std::string Metrics() const { return ReadAll(folder / "metrics.txt"); }
    // Rows without the fixed timestamp part (name, then the play seconds
    // and the values).
    std::vector<std::string> Rows() const {
        // Splits the file at \r\n and shortens the fixed stamp to "|", so
        // "Scene,02.03.2010,14:05:09,150,75" becomes "Scene|150,75". A line break inside a quoted
        // value would split its row too, so use this only with values that have none.
        std::vector<std::string> rows;
        std::string text = Metrics();
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            std::string row = text.substr(at, end - at);
            size_t stamp = row.find(",02.03.2010,14:05:09,");
            // 21 is the length of the searched text: a 10-character date, an 8-character time and
            // three commas.
            if (stamp != std::string::npos) row.replace(stamp, 21, "|");
            rows.push_back(row);
            at = end + 2;
        }
        return rows;
    }

    TR50Test::TempFolder folder;
    // This is 4096 ms before the wrap, so a test crosses it once its steps add up to 4096.
    uint32_t ticks = 0xFFFFF000u;
};

TEST(MetricsRowTest, FormatAndQuoting) {
    struct Case {
        std::vector<std::string> values;
        const char* fields;
    };
    // Values made only of digits stay bare. The others are quoted, with inner quotes doubled and
    // line breaks kept inside the quotes; an empty value becomes a pair of quotes, while an empty
    // list adds not even a comma.
    const Case cases[] = {
        {{"Lobby", "75"}, ",\"Lobby\",75"},
        {{"12,5", "125"}, ",\"12,5\",125"},
        {{"a\"b", ""}, ",\"a\"\"b\",\"\""},
        {{"7\"x", "8\r\n9", "0"}, ",\"7\"\"x\",\"8\r\n9\",0"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::string row = FormatMetricsRow("Scene", MarchSecond2010(), 3600, c.values);
        EXPECT_EQ(row, std::string("Scene,02.03.2010,14:05:09,3600") + c.fields + "\r\n");
    }
    // A name cannot break the row either.
    EXPECT_EQ(FormatMetricsRow("a,b\r\n\"c", MarchSecond2010(), 0, {}), "a b   c,02.03.2010,14:05:09,0\r\n");
}

TEST_F(MetricsHandlerTest, StatusBlockIsOneRowAndItsKeysAreConsumed) {
    auto h = MakeInFolder();
    h->OnSetState("Clicks", "4");
    ticks += 75400;  // the ScreenTime timer runs from here
    h->OnSetState("ScreenTime", "on");
    ticks += 75400;
    const char* keys[][2] = {{"begin-status", "Scene"}, {"add-value", "Lobby"}, {"add-timer", "ScreenTime"},
                             {"add-state", "Clicks"}, {"end-status", ""}};
    for (auto& kv : keys) EXPECT_TRUE(h->OnSetState(kv[0], kv[1])) << kv[0];
    // The handler has run for 2 x 75400 = 150800 ms, shown as 150 seconds, and the timer for 75400
    // ms, shown as 75. Both drop the fraction, and the first step already crosses the tick wrap.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Scene|150,\"Lobby\",75,4"}));
    EXPECT_EQ(h->Context().GetStatus("begin-status"), "");
    EXPECT_EQ(h->Context().GetStatus("add-value"), "");
    EXPECT_EQ(h->Context().StateCount(), 2u);  // Clicks, ScreenTime
    // Inside a block every key is swallowed; outside, ordinary keys pass on.
    EXPECT_TRUE(h->OnSetState("begin-status", "B"));
    EXPECT_TRUE(h->OnSetState("level", "3"));
    // The bare "end-" closes the open block, whatever its kind. Block B writes its row here, which
    // is the second one counted below.
    EXPECT_TRUE(h->OnSetState("end-", ""));
    EXPECT_FALSE(h->OnSetState("level", "4"));
    EXPECT_FALSE(h->OnSetState("userdatadir", folder.Path().c_str()));
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(MetricsHandlerTest, TimersStopStartRestartAndAnswerElapsedTime) {
    auto h = MakeInFolder();
    TMetricsContext& c = h->Context();
    h->OnSetState("t", "go");      // start
    ticks += 1000;
    h->OnSetState("t", "0");       // stop at 1000
    ticks += 5000;
    h->OnSetState("t", "0");       // already stopped: unchanged
    // Only the first 1000 ms count. The 5000 ms that pass while the timer is stopped, during which
    // the ticks wrap, add nothing.
    EXPECT_EQ(c.TimerMs("t", false), 1000);
    h->OnSetState("t", "again");   // resume
    ticks += 500;
    EXPECT_EQ(c.TimerMs("t", false), 1500);
    h->OnSetState("t", "go");      // running: unchanged
    // Unlike "go", this value sets a running timer back to zero: 1500 ms are dropped and only the
    // next 250 count.
    h->OnSetState("t", "restart-now");
    ticks += 250;
    EXPECT_EQ(c.TimerMs("t", false), 250);
    // Setting this key gives the timer named after the colon a value in milliseconds, even if that
    // timer did not exist before.
    h->OnSetState("elapsed-time:u", "123456");
    EXPECT_EQ(c.TimerMs("u", false), 123456);
    // The answer is the milliseconds, padded on the left with spaces. An unknown timer answers 0
    // and not the caller's default; the default comes back only for a key without the prefix.
    EXPECT_STREQ(h->OnGetState("elapsed-time:t", "x"), "         250");
    EXPECT_STREQ(h->OnGetState("elapsed-time:new", "x"), "           0");
    EXPECT_STREQ(h->OnGetState("other", "x"), "x");
}

TEST_F(MetricsHandlerTest, BadElapsedMinutesWriteAnErrorRowAndSwallowTheBlock) {
    auto h = MakeInFolder();
    // Zero and non-numeric minutes are both refused. The keys up to "end-elapsed" must still be
    // consumed, or "add-value" and "mute" would act as ordinary keys; "mute" after the block shows
    // that normal handling is back.
    for (const char* key : {"begin-elapsed:0", "begin-elapsed:x"}) {
        EXPECT_TRUE(h->OnSetState(key, "Never"));
        EXPECT_TRUE(h->OnSetState("add-value", "v"));
        EXPECT_TRUE(h->OnSetState("mute", "1"));
        EXPECT_TRUE(h->OnSetState("end-elapsed", ""));
    }
    EXPECT_FALSE(h->OnSetState("mute", "1"));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"TGlintmarkHandlerError|0,\"Incorrect time value in: begin-elapsed:0\"",
                                                "TGlintmarkHandlerError|0,\"Incorrect time value in: begin-elapsed:x\""}));
    EXPECT_EQ(h->ElapsedBlockCount(), 0u);
    EXPECT_EQ(h->Context().GetStatus("add-value"), "");
}

TEST_F(MetricsHandlerTest, ElapsedBlocksAgainstTheSavedPlayTime) {
    struct Case {
        const char* name;
        uint32_t savedMs;
        bool held;
        uint32_t dueAfterMs;  // run time after which the block is written
    };
    const Case cases[] = {
        {"40 minutes saved: skipped", 40 * 60000, false, 0},
        {"20 minutes saved: held, due after 10 more", 20 * 60000, true, 10 * 60000},
        {"899,999 ms saved: held, due after 1 ms", 899999, true, 1},
        {"900,000 ms saved: skipped", 900000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row counts below are per case, so rows from the previous case have to go first.
        std::filesystem::remove(folder / "metrics.txt");
        WriteAll(folder / "time.dat", TimeDat(c.savedMs));
        // The two cases at the limit use a 15-minute mark, which is exactly 900000 ms: 899999
        // saved leaves 1 ms to wait, 900000 means the mark is already reached. The others use 30
        // minutes.
        int minutes = c.savedMs == 899999 || c.savedMs == 900000 ? 15 : 30;
        auto h = MakeInFolder();
        std::string key = "begin-elapsed:" + std::to_string(minutes);
        EXPECT_TRUE(h->OnSetState(key.c_str(), "Mark"));
        EXPECT_TRUE(h->OnSetState("add-value", "v"));
        EXPECT_TRUE(h->OnSetState("stray", "swallowed"));
        EXPECT_TRUE(h->OnSetState("end-elapsed", ""));
        EXPECT_EQ(h->ElapsedBlockCount(), c.held ? 1u : 0u);
        if (c.held) {
            // Stops one millisecond short of the mark, where a query must write nothing. One more
            // millisecond and a second query bring the row, so the due check happens inside
            // QueryMuteGame and not when the clock moves.
            ticks += c.dueAfterMs - 1;
            h->QueryMuteGame();
            EXPECT_EQ(Metrics(), "");
            ticks += 1;
            h->QueryMuteGame();
            EXPECT_EQ(Rows().size(), 1u);
            // The play seconds differ between the cases, so only the name and the value at the
            // row's end are compared.
            EXPECT_EQ(Rows()[0].substr(0, 5), "Mark|");
            EXPECT_EQ(Rows()[0].substr(Rows()[0].size() - 4), ",\"v\"");
        }
        h->OnShutdown();
        h.reset();
        // Shutdown must neither repeat a block already written nor bring back a skipped one.
        EXPECT_EQ(Rows().size(), c.held ? 1u : 0u);
        std::filesystem::remove(folder / "time.dat");
    }
}

TEST_F(MetricsHandlerTest, SessionBlocksAreWrittenAtShutdownInNameOrder) {
    auto h = MakeInFolder();
    // The two Alpha blocks share a name and end up in one row, their values in the order they were
    // added. Zeta comes first here but last in the file.
    const char* keys[][2] = {{"begin-session", "Zeta"},  {"add-value", "z"},        {"end-session", ""},
                             {"begin-session", "Alpha"}, {"add-value", "a1"},       {"end-session", ""},
                             {"begin-session", "Alpha"}, {"add-state", "level"},    {"end-session", ""}};
    for (auto& kv : keys) EXPECT_TRUE(h->OnSetState(kv[0], kv[1]));
    // The state is set after its block was closed, yet the row shows 7: "add-state" in a session
    // block is looked up at shutdown.
    h->OnSetState("level", "7");
    EXPECT_EQ(Metrics(), "");
    ticks += 2500;
    h->OnShutdown();
    EXPECT_TRUE(h->IsFinished());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha|2,\"a1\",7", "Zeta|2,\"z\""}));
}

TEST_F(MetricsHandlerTest, RowsGoToTheDataFolderOnly) {
    // Before the folder is known nothing is written, not even the named file
    // at the root.
    auto h = Make();
    h->OnSetState("outputfile", "early.txt");
    h->OnSetState("begin-status", "Lost");
    h->OnSetState("end-status", "");
    EXPECT_EQ(h->Context().GetOutputPath(), "");
    // A file of that name may already be on the machine for other reasons, so the check fails only
    // if it holds this test's row.
    EXPECT_FALSE(std::filesystem::exists("/early.txt") && ReadAll("/early.txt").find("Lost") != std::string::npos);
    h->OnSetState("userdatadir", folder.Path().c_str());
    // The file name given before the folder was known has been remembered and now takes effect.
    EXPECT_EQ(h->Context().GetOutputPath(), folder / "early.txt");
    EXPECT_EQ(GetMetricsOutputPath().c_str(), folder / "early.txt");
    h->OnSetState("begin-status", "Kept");
    h->OnSetState("end-status", "");
    EXPECT_NE(ReadAll(folder / "early.txt").find("Kept,"), std::string::npos);
    // A name that leaves the folder is refused; a later plain one is taken.
    h->OnSetState("outputfile", "../escape.txt");
    // The parent step is refused even in the middle of a name and before a backslash. A refused
    // name leaves the previous one in force.
    h->OnSetState("outputfile", "sub/..\\x.txt");
    EXPECT_EQ(h->Context().GetOutputPath(), folder / "early.txt");
    // A leading slash does not mean the root of the disk; the file lands inside the data folder.
    h->OnSetState("outputfile", "/later.txt");
    h->OnSetState("begin-status", "Later");
    h->OnSetState("end-status", "");
    EXPECT_NE(ReadAll(folder / "later.txt").find("Later,"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.Path()).parent_path() / "escape.txt"));
}

TEST_F(MetricsHandlerTest, TimeFileHoldsTheTotalPlayTimeAfterTheRun) {
    struct Case {
        const char* name;
        std::string earlier;  // "time.dat" before the run (empty: none)
        uint32_t expected;    // after 1234 ms of play
    };
    // Only a file of exactly four bytes counts as a saved time, and then the run is added to it:
    // 60000 + 1234 = 61234. The explicit length 3 is needed because the text contains a NUL.
    const Case cases[] = {
        {"no file", "", 1234},
        {"a saved time", TimeDat(60000), 61234},
        {"three bytes count as missing", std::string("\x10\x27\x00", 3), 1234},
        {"five bytes count as missing", TimeDat(60000) + "x", 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "time.dat");
        if (!c.earlier.empty()) WriteAll(folder / "time.dat", c.earlier);
        auto h = MakeInFolder();
        // The ticks carry on from case to case, so the fourth run passes the wrap (4 x 1234 =
        // 4936, above 4096) and must still measure 1234 ms.
        ticks += 1234;
        h->OnShutdown();
        h.reset();
        EXPECT_EQ(ReadAll(folder / "time.dat"), TimeDat(c.expected));
    }
}

TEST_F(MetricsHandlerTest, MachineSpecificationRowsFromTheSpecsSetting) {
    TSettings::Set("specs", "<specs><CPU>Fast one</CPU><RAM>2048</RAM><Empty/></specs>");
    auto h = MakeInFolder();
    h->OnShutdown();
    h.reset();
    // One row lists the element names and the other their texts in the same order, so columns
    // match. An empty element keeps its place as an empty value.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"ComputerSpecFields|0,\"CPU\",\"RAM\",\"Empty\"",
                                                "ComputerSpecs|0,\"Fast one\",2048,\"\""}));
    EXPECT_EQ(TSettings::Get("getspecs"), str(folder.Path().c_str()));
    EXPECT_EQ(TSettings::Get("collectspecs"), str(folder.Path().c_str()));
}

// A value longer than the bound is cut between UTF-8 characters: the file
// gets the characters that fit whole.
TEST_F(MetricsHandlerTest, LongValuesAreCutBetweenCharacters) {
    // The bound counts bytes, not characters: é takes 2, € takes 3 and the emoji 4. With n - 2
    // letters before it, é ends exactly at the bound and stays; with n - 1 it would pass it by one
    // byte and is dropped whole.
    const size_t n = kMaxMetricsValueBytes;
    struct Case {
        std::string value;
        std::string kept;
    } cases[] = {
        {std::string(n + 1, 'x'), std::string(n, 'x')},
        {std::string(n - 2, 'x') + "é", std::string(n - 2, 'x') + "é"},
        {std::string(n - 1, 'x') + "é", std::string(n - 1, 'x')},
        {std::string(n - 2, 'x') + "€", std::string(n - 2, 'x')},
        {std::string(n - 3, 'x') + "😀", std::string(n - 3, 'x')},
        {std::string(n - 4, 'x') + "😀z", std::string(n - 4, 'x') + "😀"},
    };
    auto h = MakeInFolder();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        h->OnSetState("begin-status", "Long");
        h->OnSetState("add-value", c.value.c_str());
        h->OnSetState("end-", "");
        expected.push_back("Long|0,\"" + c.kept + "\"");
    }
    EXPECT_EQ(Rows(), expected);
}

TEST_F(MetricsHandlerTest, WhatScriptsCanMakeItKeepIsBounded) {
    auto h = MakeInFolder();
    for (int i = 0; i < 3000; ++i) h->OnSetState(("k" + std::to_string(i)).c_str(), "1");
    EXPECT_EQ(h->Context().StateCount(), kMaxMetricsStates);
    EXPECT_LE(h->Context().TimerCount(), kMaxMetricsTimers);
    // Different minutes and names keep the blocks from merging, so 199 of each kind press against
    // the limits. Marks beyond 1000 minutes cannot fall due during the test.
    for (int i = 1; i < 200; ++i) {
        h->OnSetState(("begin-elapsed:" + std::to_string(1000 + i)).c_str(), "E");
        h->OnSetState("end-", "");
        h->OnSetState("begin-session", ("S" + std::to_string(i)).c_str());
        for (int v = 0; v < 100; ++v) h->OnSetState("add-value", "v");
        h->OnSetState("end-", "");
    }
    EXPECT_EQ(h->ElapsedBlockCount(), kMaxMetricsElapsedBlocks);
    EXPECT_EQ(h->SessionBlockCount(), kMaxMetricsSessionBlocks);
    std::string big(5000, 'x');
    for (int i = 0; i < 2000; ++i) {
        h->OnSetState("begin-status", "Big");
        h->OnSetState("add-value", big.c_str());
        h->OnSetState("end-", "");
    }
    auto size = std::filesystem::file_size(folder / "metrics.txt");
    EXPECT_LE(size, uintmax_t(kMaxMetricsFileBytes));
    // The lower bound shows that rows were kept until the file was nearly full, with less than
    // 2000 bytes left over, and not cut off early.
    EXPECT_GT(size, uintmax_t(kMaxMetricsFileBytes - 2000));
}

}  // namespace
