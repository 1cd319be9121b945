// Tests of the log file: line format, folder handling, the wrap-around and
// lines written by several threads at once.
#include "core/base/log.h"

#include "core/base/str.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace TR50 {
namespace {

namespace fs = std::filesystem;

// Capture group 3 holds the message, which is why the tests read match[3]; groups 1 and 2 are the
// weekday and month. The pattern wants one line without its newline. The static is built on the
// first call and lives until the program ends, so the returned reference stays valid.
const std::regex& LinePattern()
{
    // ctime's layout: "Wed Jun 30 21:49:08 1993".
    static const std::regex pattern(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: (.*)$)");
    return pattern;
}

// Binary mode keeps the bytes as they are on disk, so sizes and positions can be compared with the
// log's write offset. A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream's destructor flushes and closes it on return, so a later
// ReadAll or DebugOut finds all the bytes.
void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The newline that ends the last line adds no empty element, while an empty line inside the text
// does: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Bytes that differ from position to position, so that a shifted or
// overwritten range shows.
std::string PatternBytes(size_t count)
{
    std::string bytes(count, '\0');
    // Seven and 26 share no factor, so each run of 26 bytes uses every letter once, and i / 26
    // moves the next run on by one letter: index 0 gives 'a', index 1 'h' and index 26 'b'. The
    // sequence repeats after 676 bytes. It holds no newline, which the wrap test relies on to find
    // the end of a written line.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// The log is set through free functions and so is shared by all tests in the process, while
// GoogleTest builds a new fixture, and with it a new m_folder, for each test.
class LogTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the log has let go of the folder by the time
    // m_folder ends.
    void TearDown() override { SetLogFolder(nullptr); }
    TR50Test::TempFolder m_folder{"tr50-logtest-"};
    // Must stay declared after m_folder: members are initialised in declaration order, and this
    // one calls m_folder.Path().
    fs::path m_root = m_folder.Path();
};

TEST_F(LogTest, CreatesMissingFolderAndWritesOneFormattedLine)
{
    // Two missing levels, so that creating just the last one would not be enough.
    fs::path folder = m_root / "a" / "b";
    SetLogFolder(folder.c_str());
    EXPECT_TRUE(fs::is_directory(folder));
    // Setting the folder creates the directory but no file; the first line does that.
    EXPECT_FALSE(fs::exists(folder / "logfile.txt"));

    // The percent sign shows that the text is written as it stands and not read as a printf
    // format.
    DebugOut("hello 100% world");
    std::string text = ReadAll(folder / "logfile.txt");
    // Stops the test here on an empty file, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    // The match keeps iterators into lines[0], so the vector must stay unchanged while match is in
    // use.
    ASSERT_TRUE(std::regex_match(lines[0], match, LinePattern())) << lines[0];
    EXPECT_EQ(match[3].str(), "hello 100% world");
    // After the first line into a new file the write offset equals the file size, newline
    // included.
    EXPECT_EQ(GetLogWriteOffset(), static_cast<int32_t>(text.size()));

    EXPECT_EQ(std::string(GetLogPath().c_str()), (folder / "logfile.txt").string());
}

TEST_F(LogTest, LinesAppendAndANewRunDeletesTheOldLog)
{
    SetLogFolder(m_root.c_str());
    DebugOut("first");
    DebugOut("second");
    std::vector<std::string> lines = SplitLines(ReadAll(m_root / "logfile.txt"));
    ASSERT_EQ(lines.size(), 2u);
    // The colon and space before the word tie it to the end of the time stamp, so the message has
    // to start with it.
    EXPECT_NE(lines[0].find(": first"), std::string::npos);
    EXPECT_NE(lines[1].find(": second"), std::string::npos);

    // Naming the same folder again counts as a new run: the old file goes at once, before any line
    // is written, and the offset returns to 0.
    SetLogFolder(m_root.c_str());
    EXPECT_FALSE(fs::exists(m_root / "logfile.txt"));
    EXPECT_EQ(GetLogWriteOffset(), 0);
    DebugOut("third");
    lines = SplitLines(ReadAll(m_root / "logfile.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": third"), std::string::npos);
}

// A log file of another name (a copy running beside another) replaces only
// its own file: "logfile.txt" in the same folder keeps its lines. A name
// that is no plain file name falls back to "logfile.txt".
TEST_F(LogTest, ANamedLogLeavesTheMainLogAlone)
{
    // Both files get content beforehand, so the test can tell the replaced file from the one left
    // alone.
    WriteAll(m_root / "logfile.txt", "the other copy's line\n");
    WriteAll(m_root / "logfile2.txt", "an old run's line\n");
    SetLogFile(m_root.c_str(), "logfile2.txt");
    EXPECT_EQ(std::string(GetLogPath().c_str()), (m_root / "logfile2.txt").string());
    DebugOut("own line");
    std::vector<std::string> lines = SplitLines(ReadAll(m_root / "logfile2.txt"));
    // One line means that the old run's text in logfile2.txt is gone.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": own line"), std::string::npos);
    EXPECT_EQ(ReadAll(m_root / "logfile.txt"), "the other copy's line\n");

    // An empty name, the parent folder and a name with a separator. These calls come after the
    // content check above, because they make logfile.txt the log's own file.
    for (const char* name : {"", "..", "a/b.txt"}) {
        SetLogFile(m_root.c_str(), name);
        EXPECT_EQ(std::string(GetLogPath().c_str()), (m_root / "logfile.txt").string()) << name;
    }
    SetLogFile(m_root.c_str(), nullptr);
    EXPECT_EQ(std::string(GetLogPath().c_str()), (m_root / "logfile.txt").string());
}

// A copy of the program that cannot run adds its line to the running copy's
// log; the running copy's next lines go behind it instead of over it, and
// a folder that does not exist gets nothing.
TEST_F(LogTest, ALineAddedByAnotherCopyStaysInTheLog)
{
    SetLogFolder(m_root.c_str());
    DebugOut("first");
    // Takes the folder as an argument, so this call can play the other process while this
    // process's own log is open at its remembered offset.
    AppendLogLine(m_root.c_str(), "from another copy");
    DebugOut("second");
    std::vector<std::string> lines = SplitLines(ReadAll(m_root / "logfile.txt"));
    // Had "second" been written at the offset that "first" left behind, it would have covered the
    // added line and fewer than three lines would remain.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(": first"), std::string::npos);
    std::smatch match;
    // The added line carries the same time stamp layout as one from DebugOut.
    ASSERT_TRUE(std::regex_match(lines[1], match, LinePattern())) << lines[1];
    EXPECT_EQ(match[3].str(), "from another copy");
    EXPECT_NE(lines[2].find(": second"), std::string::npos);

    AppendLogLine((m_root / "missing").c_str(), "nowhere");
    EXPECT_FALSE(fs::exists(m_root / "missing"));
}

// A fault that logs the same line every frame must not wrap the log: the
// copies become one count line, written before the next different line, at
// FlushLog, or when the folder changes.
TEST_F(LogTest, RepeatedLinesAreWrittenOnceWithACount)
{
    // Strips the time stamps, which differ from run to run, so whole files can be compared as
    // lists. A line that does not fit the pattern is kept with a marker, which makes the
    // comparison fail and shows the bad text.
    auto messages = [](const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : SplitLines(text)) {
            std::smatch match;
            out.push_back(std::regex_match(line, match, LinePattern()) ? match[3].str() : "<malformed> " + line);
        }
        return out;
    };
    SetLogFolder(m_root.c_str());
    DebugOut("start");
    // The first of the 1000 calls is written and the other 999 are counted, hence the 999 in the
    // expected text.
    for (int i = 0; i < 1000; ++i)
        DebugOut("DX Error: failed (0x8876017c), File texturedata.cpp, Line 400");
    // A different line makes the log write the pending count first, then the line itself.
    DebugOut("next");
    DebugOut("next");
    DebugOut("end");
    DebugOut("");
    DebugOut("");
    // An empty message is a line like the others: the first is written, and the second is still
    // pending here, so the list ends with "" and not with a count.
    EXPECT_EQ(messages(ReadAll(m_root / "logfile.txt")),
              (std::vector<std::string>{"start", "DX Error: failed (0x8876017c), File texturedata.cpp, Line 400",
                                        "The line above was repeated 999 more times", "next",
                                        "The line above was repeated 1 more time", "end", ""}));
    FlushLog();
    // The second flush has nothing pending and must add nothing: seven lines before plus one count
    // make the eight checked below.
    FlushLog();
    std::vector<std::string> lines = messages(ReadAll(m_root / "logfile.txt"));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.back(), "The line above was repeated 1 more time");

    // Pending copies go to the old file before the folder changes, and the
    // new file starts afresh with the same line.
    DebugOut("again");
    // This copy is counted but not yet written; it stays pending until the folder changes.
    DebugOut("again");
    fs::path other = m_root / "other";
    SetLogFolder(other.c_str());
    EXPECT_EQ(messages(ReadAll(m_root / "logfile.txt")).back(), "The line above was repeated 1 more time");
    // The memory of the last line must end with the old file. Otherwise this call would count as a
    // repeat and the new file would get no line.
    DebugOut("again");
    EXPECT_EQ(messages(ReadAll(other / "logfile.txt")), (std::vector<std::string>{"again"}));
}

TEST_F(LogTest, MemoryFormRecordsTheLimitOnly)
{
    SetLogFolder(m_root.c_str());
    DebugOut("x");
    // The offset after one real line, which the calls below must leave as it is.
    int32_t offset = GetLogWriteOffset();

    struct Case {
        const char* text;
        int32_t limit;
    };
    // The number may be negative, and a missing number counts as 0.
    const Case cases[] = {
        {"__MEMORYMAX__=512", 512},
        {"__MEMORYMAX__=-3", -3},
        {"__MEMORYMAX__=", 0},
        {"__MEMORYMAX__", 0},  // no number: nothing is read past the text
    };
    for (const Case& c : cases) {
        // With this prefix the argument sets the memory limit and is not taken as a folder, so
        // path and offset stay as they were.
        SetLogFolder(c.text);
        EXPECT_EQ(GetLogMemoryLimit(), c.limit) << c.text;
        EXPECT_EQ(GetLogWriteOffset(), offset) << c.text;
        EXPECT_EQ(std::string(GetLogPath().c_str()), (m_root / "logfile.txt").string()) << c.text;
    }
    // Used as a relative path, the text would have made a folder of this name in the current
    // directory.
    EXPECT_FALSE(fs::exists("__MEMORYMAX__=512"));
}

TEST_F(LogTest, LoggingOffWritesNothing)
{
    SetLogFolder(m_root.c_str());
    DebugOut("before");
    std::string before = ReadAll(m_root / "logfile.txt");

    // The cast is needed because the element type of a braced list cannot be deduced from a bare
    // nullptr next to a string literal.
    for (const char* off : {static_cast<const char*>(nullptr), ""}) {
        SetLogFolder(off);
        DebugOut("while off");
        // A null message must be accepted too while the log is off.
        DebugOut(static_cast<const char*>(nullptr));
        EXPECT_TRUE(GetLogPath().IsEmpty());
    }
    EXPECT_EQ(ReadAll(m_root / "logfile.txt"), before);
    // An empty folder joined with the file name would point at the root. A file that already lies
    // there for another reason does not fail the test, as the text is searched as well.
    EXPECT_FALSE(fs::exists("/logfile.txt") && ReadAll("/logfile.txt").find("while off") != std::string::npos);
}

TEST_F(LogTest, UnwritableFolderIsANoOp)
{
    // A folder path that runs through a regular file can never be created.
    WriteAll(m_root / "plainfile", "x");
    // Creating this folder fails, and both this call and the DebugOut after it must return
    // quietly.
    SetLogFolder((m_root / "plainfile" / "sub").c_str());
    DebugOut("nowhere");
    EXPECT_FALSE(fs::exists(m_root / "plainfile" / "sub"));
    EXPECT_EQ(ReadAll(m_root / "plainfile"), "x");
}

// The offset test happens before the line is written: at the limit the line
// still goes there, one byte past it the line goes behind the banner at
// 51,200 and nothing past the new end is touched.
TEST_F(LogTest, WrapDecisionAtTheLimit)
{
    struct Case {
        int32_t offset;
        bool wraps;
    };
    // The last offset lies 900 bytes past the limit but still inside the prepared file, which is
    // 1000 bytes longer than the limit, so old bytes follow the write position in each case.
    const Case cases[] = {{LogWrapLimit - 1, false}, {LogWrapLimit, false}, {LogWrapLimit + 1, true}, {LogWrapLimit + 900, true}};
    const std::string banner = LogWrapBanner;
    ASSERT_EQ(banner, "\n\n\n\n ****************** LOG WRAP AROUND ******************\n\n\n\n");

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset);
        // The order of the next steps matters: this call deletes the previous case's log and
        // resets the offset, so the prepared file and the offset must be set after it.
        SetLogFolder(m_root.c_str());
        const std::string original = PatternBytes(LogWrapLimit + 1000);
        WriteAll(m_root / "logfile.txt", original);
        SetLogWriteOffset(c.offset);

        DebugOut("marker line");
        std::string text = ReadAll(m_root / "logfile.txt");
        size_t at = c.wraps ? static_cast<size_t>(LogWrapTarget) : static_cast<size_t>(c.offset);
        EXPECT_GE(text.size(), original.size()) << c.offset;
        // Skips to the next case instead of ending the test. It also guards the calls below, since
        // compare and substr throw when the start lies past the end.
        if (text.size() < original.size())
            continue;
        EXPECT_EQ(text.compare(0, at, original, 0, at), 0) << "bytes before the write changed, offset " << c.offset;
        if (c.wraps) {
            EXPECT_EQ(text.substr(at, banner.size()), banner) << c.offset;
            // Steps over the banner, whose own newlines would otherwise be found as the end of the
            // line.
            at += banner.size();
        }
        size_t lineEnd = text.find('\n', at);
        EXPECT_NE(lineEnd, std::string::npos);
        if (lineEnd == std::string::npos)
            continue;
        std::string line = text.substr(at, lineEnd - at);
        std::smatch match;
        const bool matched = std::regex_match(line, match, LinePattern());
        EXPECT_TRUE(matched) << line;
        if (!matched)
            continue;
        EXPECT_EQ(match[3].str(), "marker line");
        // The next line starts right behind the newline just written, also after a wrap.
        EXPECT_EQ(GetLogWriteOffset(), static_cast<int32_t>(lineEnd + 1)) << c.offset;
        EXPECT_EQ(text.substr(lineEnd + 1), original.substr(lineEnd + 1)) << "bytes past the new end changed, offset " << c.offset;
    }
}

// A real run across the wrap: the first 51,200 bytes are the run's start,
// then the banner, the newest lines, and the older text left beyond them.
TEST_F(LogTest, RunningPastTheLimitKeepsTheStartAndRollsTheRest)
{
    SetLogFolder(m_root.c_str());
    const std::string padding(80, '.');
    int written = 0;
    // The comparison mirrors the wrap decision, so the loop stops as soon as the next line would
    // wrap. The number in each text keeps the lines different; equal ones would be folded into a
    // count and the offset would stand still.
    while (GetLogWriteOffset() <= LogWrapLimit)
        DebugOut(("line " + std::to_string(written++) + " " + padding).c_str());
    const std::string beforeWrap = ReadAll(m_root / "logfile.txt");
    ASSERT_GT(beforeWrap.size(), static_cast<size_t>(LogWrapLimit));

    DebugOut("after wrap 1");
    DebugOut("after wrap 2");
    const std::string text = ReadAll(m_root / "logfile.txt");
    const std::string banner = LogWrapBanner;

    EXPECT_EQ(text.size(), beforeWrap.size()) << "the file is never truncated";
    EXPECT_EQ(text.compare(0, LogWrapTarget, beforeWrap, 0, LogWrapTarget), 0);
    EXPECT_EQ(text.substr(LogWrapTarget, banner.size()), banner);
    // Cuts off the start and the banner, so element 0 is the first line after the wrap. Elements
    // after the second are what is left of older lines, and the first of those may be cut in the
    // middle.
    std::vector<std::string> newest = SplitLines(text.substr(LogWrapTarget + banner.size()));
    ASSERT_GE(newest.size(), 2u);
    EXPECT_NE(newest[0].find(": after wrap 1"), std::string::npos) << newest[0];
    EXPECT_NE(newest[1].find(": after wrap 2"), std::string::npos) << newest[1];
    const size_t end = static_cast<size_t>(GetLogWriteOffset());
    EXPECT_EQ(text.substr(end), beforeWrap.substr(end));
    // Two short lines behind the banner leave the offset well below the limit, so no second wrap
    // has happened.
    EXPECT_LT(end, static_cast<size_t>(LogWrapLimit));
}

TEST_F(LogTest, ConcurrentWritersNeverMixLines)
{
    SetLogFolder(m_root.c_str());
    constexpr int Threads = 4;
    // Four times 150 gives 600 lines. A line takes at most 26 bytes of time stamp, 48 of message
    // and a newline, so 75 bytes and 45,000 in all, below the wrap.
    constexpr int LinesPerThread = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads run. Thread and line number make each text unique, so no line is folded into a
        // count.
        writers.emplace_back([t]() {
            const std::string body(40, static_cast<char>('A' + t));
            for (int i = 0; i < LinesPerThread; ++i)
                DebugOut(("t" + std::to_string(t) + " n" + std::to_string(i) + " " + body).c_str());
        });
    }
    // All writers must have ended before the file is read, or the line count would vary.
    for (std::thread& writer : writers)
        writer.join();

    std::string text = ReadAll(m_root / "logfile.txt");
    ASSERT_LT(text.size(), static_cast<size_t>(LogWrapTarget)) << "the test must stay below the wrap";
    std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * LinesPerThread));
    // Threads may interleave in any order, but the lines of one thread must keep theirs, so each
    // thread has its own expected index.
    std::vector<int> nextIndex(Threads, 0);
    const std::regex message(R"(t([0-9]) n([0-9]+) ([A-Z]{40}))");
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::smatch match;
        const bool matched = std::regex_match(line, match, LinePattern());
        EXPECT_TRUE(matched) << line;
        if (!matched)
            continue;
        std::string body = match[3].str();
        std::smatch parts;
        const bool bodyMatched = std::regex_match(body, parts, message);
        EXPECT_TRUE(bodyMatched) << line;
        if (!bodyMatched)
            continue;
        int t = std::stoi(parts[1].str());
        EXPECT_LT(t, Threads);
        // Guards the index into nextIndex, since the pattern accepts any digit from 0 to 9.
        if (t >= Threads)
            continue;
        EXPECT_EQ(std::stoi(parts[2].str()), nextIndex[t]++) << "lines of one thread out of order";
        EXPECT_EQ(parts[3].str(), std::string(40, static_cast<char>('A' + t)));
    }
}

}  // namespace
}  // namespace TR50
