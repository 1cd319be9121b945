// Tests of TFile over its four back ends, the in-memory text's growth, the
// memory-block locations, write-mode folder creation and FileGetLine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "file/files_fixture.h"

using namespace TR50;
using TR50Test::FileSystemTest;
using TR50Test::WriteBytes;

namespace {

// Runs file handles over a disk file, a registered memory block, a growing in-memory text and a
// pack file, and checks where they behave alike and where they differ. The fixture puts the same
// bytes on whichever back end is asked for, so one test body can loop over all four, with the
// differences held in a table. Other tests take one back end at a time for its growth, its
// location syntax, its open modes and the folders it creates. The line and character helpers are
// tested on top of such handles.
std::string Hundred() {
    std::string bytes;
    // The byte at offset i is the last digit of i, so a read shows where it happened: offset 10
    // holds '0' and offset 15 holds '5'.
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<char>('0' + i % 10));
    return bytes;
}

enum class Backend { Disk, Memory, Buffer, Pack };

const char* Name(Backend backend) {
    switch (backend) {
    case Backend::Disk: return "disk";
    case Backend::Memory: return "memory";
    case Backend::Buffer: return "buffer";
    case Backend::Pack: return "pack";
    }
    // Reached only for a value outside the enumeration; it gives every path a result.
    return "?";
}

class FileBackendTest : public FileSystemTest {
protected:
    // Opens a handle holding the given bytes on the requested back end,
    // positioned at 0.
    void OpenOn(Backend backend, const std::string& bytes, TFile& file) {
        // The caller may pass a temporary, and the memory back end is given an address, so the
        // bytes are kept in the fixture. The next call overwrites them, so a handle from an
        // earlier call should be gone by then.
        content_ = bytes;
        switch (backend) {
        case Backend::Disk: {
            std::string path = temp_ / "disk.bin";
            WriteBytes(path, bytes);
            ASSERT_TRUE(file.Open(str(("::" + path).c_str()), kFileModeRead));
            // Checks that the name really led to the disk back end; otherwise the row could pass
            // on another one. The memory and pack cases do the same.
            ASSERT_NE(dynamic_cast<TDiskFileData*>(file.GetData()), nullptr);
            break;
        }
        case Backend::Memory:
            RegisterMemoryFile(str("mem/block.bin"), content_.data(), content_.size());
            ASSERT_TRUE(file.Open(str("mem/block.bin"), kFileModeRead));
            ASSERT_NE(dynamic_cast<TMemoryFile*>(file.GetData()), nullptr);
            break;
        // This back end starts empty, so the bytes are written through the handle itself. That
        // needs the read-and-write mode and a seek back to 0 afterwards.
        case Backend::Buffer:
            ASSERT_TRUE(file.Open(str("buffer:"), kFileModeReadWrite));
            ASSERT_EQ(file.Write(bytes.data(), static_cast<int>(bytes.size())),
                      static_cast<int>(bytes.size()));
            ASSERT_TRUE(file.Seek(0, kSeekStart));
            break;
        case Backend::Pack: {
            // The counter lasts for the whole process, so each pack gets a new file name (p0.cvp,
            // p1.cvp and so on) and never overwrites one that may still be mounted.
            static int packCounter = 0;
            std::string path = temp_ / ("p" + std::to_string(packCounter++) + ".cvp");
            // The entry in front moves the tested bytes away from the start of the pack's data, so
            // a forgotten offset would show. The name is stored in mixed case and opened in lower
            // case.
            TR50Test::WritePack(path, {{"lead.bin", "xyz"}, {"Packed/Block.bin", bytes}});
            ASSERT_GE(MountPackFile(str(("::" + path).c_str())), 0);
            ASSERT_TRUE(file.Open(str("packed/block.bin"), kFileModeRead));
            ASSERT_NE(dynamic_cast<TFlatFileMap*>(file.GetData()), nullptr);
            break;
        }
        }
    }

    std::string content_;
};

}  // namespace

// One row per back end: the end-of-file rule after reading exactly the
// whole data and after a short read, and where out-of-range seeks land.
TEST_F(FileBackendTest, SeekAndEndOfFilePerBackend) {
    struct Case {
        Backend backend;
        bool eofAfterExactRead;  // disk and pack only turn true after a short read
        // Where Tell stands after a seek to 50 past the end of 100 bytes.
        int tellAfterSeekPastEnd;
        int tellAfterSeekBeforeStart;
    };
    const Case cases[] = {
        {Backend::Disk, false, 150, 10},  // the disk refuses and stays put
        {Backend::Memory, true, 100, 100},
        {Backend::Buffer, false, 100, 100},
        {Backend::Pack, false, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.backend));
        TFile file;
        // A failed ASSERT in OpenOn leaves only that helper, so the checks below would still run,
        // on a handle that is closed or half set up.
        OpenOn(c.backend, Hundred(), file);
        EXPECT_EQ(file.GetLength(), 100);
        EXPECT_EQ(file.Tell(), 0);
        EXPECT_FALSE(file.Eof());

        // Origin 1 is from the start, 0 from the current position, 2 from
        // the end.
        char byte = 0;
        EXPECT_TRUE(file.Seek(10, kSeekStart));
        EXPECT_EQ(file.Read(&byte, 1), 1);
        EXPECT_EQ(byte, '0');
        // The read moved the position from 10 to 11, so 4 further on is 15.
        EXPECT_TRUE(file.Seek(4, kSeekCurrent));
        EXPECT_EQ(file.Tell(), 15);
        EXPECT_EQ(file.Read(&byte, 1), 1);
        EXPECT_EQ(byte, '5');
        EXPECT_TRUE(file.Seek(-3, kSeekEnd));
        EXPECT_EQ(file.Tell(), 97);
        // An unknown origin is refused and the position stays at 97.
        EXPECT_FALSE(file.Seek(0, 7)) << "unknown origin";
        EXPECT_EQ(file.Tell(), 97);

        // Reading exactly to the end.
        char buffer[128];
        file.Seek(0, kSeekStart);
        EXPECT_EQ(file.Read(buffer, 100), 100);
        EXPECT_EQ(std::string(buffer, 100), Hundred());
        EXPECT_EQ(file.Eof(), c.eofAfterExactRead);

        // 10 bytes at 95 of 100 give 5 and the end of the file.
        file.Seek(95, kSeekStart);
        // A short read returns the bytes that were there, and it sets the end flag on every back
        // end, unlike the exact read above.
        EXPECT_EQ(file.Read(buffer, 10), 5);
        EXPECT_TRUE(file.Eof());
        EXPECT_EQ(file.Read(buffer, 10), 0);

        // A seek inside the data clears the end again.
        file.Seek(50, kSeekStart);
        EXPECT_FALSE(file.Eof());

        file.Seek(50, kSeekEnd);
        EXPECT_EQ(file.Tell(), c.tellAfterSeekPastEnd);
        file.Seek(10, kSeekStart);
        // 10 - 20 = -10 lies before the start. The disk stays at 10, while the other three land at
        // 100, which is the end and not the start.
        file.Seek(-20, kSeekCurrent);
        EXPECT_EQ(file.Tell(), c.tellAfterSeekBeforeStart);
    }
}

// Unget steps back over the last byte read on every back end.
TEST_F(FileBackendTest, UngetStepsBackOverTheLastByte) {
    // Two bytes are read so that the step back lands inside the data: 'b' comes again, then 'c',
    // then -1 for the end.
    for (Backend backend : {Backend::Disk, Backend::Memory, Backend::Buffer, Backend::Pack}) {
        SCOPED_TRACE(Name(backend));
        TFile file;
        OpenOn(backend, "abc", file);
        char byte = 0;
        EXPECT_EQ(file.Read(&byte, 1), 1);
        EXPECT_EQ(file.Read(&byte, 1), 1);
        EXPECT_EQ(byte, 'b');
        file.Unget();
        EXPECT_EQ(FileGetChar(&file), 'b');
        EXPECT_EQ(FileGetChar(&file), 'c');
        EXPECT_EQ(FileGetChar(&file), -1);
        EXPECT_TRUE(file.Eof());
    }
}

// The disk can give back a byte only straight after a read; a seek in between makes Unget do
// nothing. The in-memory text differs, since there Unget also steps back after a seek.
TEST_F(FileSystemTest, DiskPushBackOnlyRightAfterARead) {
    std::string path = temp_ / "abc.txt";
    WriteBytes(path, "abc");
    TFile file;
    ASSERT_TRUE(file.Open(str(("::" + path).c_str()), kFileModeRead));
    char byte;
    file.Read(&byte, 1);
    file.Seek(2, kSeekStart);
    file.Unget();  // nothing to give back after a seek
    EXPECT_EQ(file.Tell(), 2);
    EXPECT_EQ(FileGetChar(&file), 'c');
}

// Methods on a closed handle and helpers given null must answer without failing. The answers are
// not uniform: the length is 0 but the position is -1, and both report the end of the file so that
// read loops stop.
TEST(FileHandle, ClosedHandleAnswersNeutralValues) {
    TFile file;
    char buffer[4];
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Seek(0, kSeekStart));
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Read(buffer, 4), 0);
    EXPECT_EQ(file.Write(buffer, 4), 0);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.GetBuffer(), nullptr);
    EXPECT_EQ(file.WriteString(str("x")), 0);
    // There is no result to check; the call only has to return.
    file.Unget();

    EXPECT_EQ(FileClose(nullptr), 0);
    EXPECT_TRUE(FileIsClosed(nullptr));
    EXPECT_TRUE(FileIsClosed(&file));
    EXPECT_EQ(FileGetChar(nullptr), -1);
    EXPECT_EQ(FileEof(nullptr), 1);
    EXPECT_EQ(FileTell(nullptr), -1);
    EXPECT_EQ(FileSeek(nullptr, 0, kSeekStart), -1);
    // A failed FileOpen gives null, not a closed handle.
    EXPECT_EQ(FileOpen(str("no/such/file.txt"), kFileModeRead), nullptr);
}

// The mode makes no difference to "buffer:", so even a handle opened for reading can be written
// to. The name must be spelled in lower case, unlike the names of registered blocks and pack
// entries.
TEST(FileHandle, BufferOpensInEveryModeAndIsCaseSensitive) {
    for (int mode : {kFileModeRead, kFileModeWrite, kFileModeAppend, kFileModeReadWrite}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        TFile file;
        const bool opened = file.Open(str("buffer:"), mode);
        EXPECT_TRUE(opened) << mode;
        if (!opened)
            continue;
        EXPECT_EQ(file.GetLength(), 0);
        EXPECT_FALSE(file.Eof());
        // There is no storage until the first write, so the address is null and must not be used
        // before then.
        EXPECT_EQ(file.GetBuffer(), nullptr);
        EXPECT_EQ(file.WriteString(str("hello")), 5);
        // Compares by length, so the test does not depend on a terminating zero after the text.
        EXPECT_EQ(std::memcmp(file.GetBuffer(), "hello", 5), 0);
    }
    TFile other;
    EXPECT_FALSE(other.Open(str("Buffer:"), kFileModeWrite));
}

// The capacity is read directly because the contents would be right under another growth rule too.
// Doubling is tried first, and only if it falls short of the position plus the new bytes is twice
// the size of the write added.
TEST(FileHandle, InMemoryTextGrowsByDoubling) {
    TFile file;
    ASSERT_TRUE(file.Open(str("buffer:"), kFileModeWrite));
    auto* data = dynamic_cast<TStringFileData*>(file.GetData());
    ASSERT_NE(data, nullptr);
    struct Step {
        const char* bytes;
        int capacityAfter;
    };
    // 1 byte: 2 x 0 is too small, so 0 + 2 x 1. 3 more: 2 x 2 = 4 is enough.
    // 5 more at 4: 2 x 4 = 8 < 9, so 8 + 2 x 5.
    const Step steps[] = {{"a", 2}, {"bcd", 4}, {"efghi", 18}};
    for (const Step& step : steps) {
        // The length leaves out the terminating zero, so the three writes store 1 + 3 + 5 = 9
        // bytes.
        int n = static_cast<int>(std::strlen(step.bytes));
        EXPECT_EQ(file.Write(step.bytes, n), n);
        EXPECT_EQ(data->GetCapacity(), step.capacityAfter) << step.bytes;
    }
    EXPECT_EQ(file.GetLength(), 9);
    EXPECT_EQ(std::memcmp(file.GetBuffer(), "abcdefghi", 9), 0);

    // Overwriting in the middle keeps the length.
    file.Seek(2, kSeekStart);
    file.Write("XY", 2);
    EXPECT_EQ(file.GetLength(), 9);
    EXPECT_EQ(std::memcmp(file.GetBuffer(), "abXYefghi", 9), 0);

    // A clamped seek leaves the end flag alone; Unget clears it.
    char buffer[16];
    file.Seek(0, kSeekStart);
    EXPECT_EQ(file.Read(buffer, 16), 9);
    EXPECT_TRUE(file.Eof());
    // 9 + 5 is past the end, so the position is held at 9; the Unget below then steps back to 8.
    file.Seek(5, kSeekEnd);
    EXPECT_TRUE(file.Eof());
    file.Unget();
    EXPECT_FALSE(file.Eof());
    EXPECT_EQ(file.Tell(), 8);
}

TEST(FileHandle, MemoryBlockLocations) {
    static const char block[] = "0123456789";
    char good[64];
    // A location is "&", the address in decimal, a comma and the size.
    std::snprintf(good, sizeof good, "&%lu,%lu",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)), 10ul);
    char noSize[64];
    std::snprintf(noSize, sizeof noSize, "&%lu",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
    struct Case {
        std::string location;
        int mode;
        bool opens;
    };
    // A block opens only for reading, and only when both an address other than zero and a size are
    // given. Reading and writing together is refused as well.
    const Case cases[] = {
        {good, kFileModeRead, true},
        {good, kFileModeWrite, false},
        {good, kFileModeReadWrite, false},
        {"&0,10", kFileModeRead, false},
        {noSize, kFileModeRead, false},
        {"&,10", kFileModeRead, false},
    };
    for (const Case& c : cases) {
        TMemoryFile data;
        EXPECT_EQ(data.Open(str(c.location.c_str()), c.mode), c.opens) << c.location;
        if (!c.opens) {
            char byte;
            EXPECT_EQ(data.Read(&byte, 1), 0) << "a failed open reads as empty";
        }
    }
    TMemoryFile data;
    ASSERT_TRUE(data.Open(str(good), kFileModeRead));
    // A write to an open block stores nothing and returns 0. The block's address is not handed out
    // through GetBuffer either.
    EXPECT_EQ(data.Write("x", 1), 0);
    EXPECT_EQ(data.GetBuffer(), nullptr);
}

// The three spellings of the name reach the same entry, so letter case does not matter when blocks
// are registered, opened or looked up.
TEST_F(FileSystemTest, RegisteredMemoryFileOpensByName) {
    static const char block[] = "memory bytes";
    RegisterMemoryFile(str("Sys/Block.TXT"), block, 12);
    EXPECT_EQ(TR50Test::ReadEngineFile("sys/block.txt"), "memory bytes");
    EXPECT_TRUE(TFileSystem::FileExists("SYS/BLOCK.txt"));
    // Writing to a memory block fails and the handle keeps a back end that
    // reads as empty until closed; FileOpen cleans such a handle up.
    TFile file;
    EXPECT_FALSE(file.Open(str("sys/block.txt"), kFileModeWrite));
    EXPECT_EQ(FileOpen(str("sys/block.txt"), kFileModeWrite), nullptr);
    // A null address removes the entry.
    RegisterMemoryFile(str("sys/block.txt"), nullptr, 0);
    EXPECT_FALSE(TFileSystem::FileExists("sys/block.txt"));
}

TEST_F(FileSystemTest, WriteModesCreateFoldersOnlyBelowTheDataFolders) {
    std::string user = temp_ / "user";
    std::string common = temp_ / "common";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(common);
    SetFileSystemFolders(str(user.c_str()), str(common.c_str()), str());

    // Neither the subfolders nor the files exist yet, so each open has to create two levels of
    // folders first.
    for (const char* name : {"user:saves/profile/game.dat", "common:Scores/All/table.dat"}) {
        SCOPED_TRACE(name);
        TFile file;
        const bool opened = file.Open(str(name), kFileModeWrite);
        EXPECT_TRUE(opened) << name;
        if (!opened)
            continue;
        EXPECT_EQ(file.WriteString(str("data")), 4);
    }
    EXPECT_EQ(TR50Test::ReadAll(user + "/saves/profile/game.dat"), "data");
    // "Scores/All" is found as "scores/all": the name is put in lower case on its way to the disk,
    // which matters where the file system tells the cases apart.
    EXPECT_EQ(TR50Test::ReadAll(common + "/scores/all/table.dat"), "data");

    // Outside the data folders nothing is created.
    std::string outside = "::" + (temp_ / "elsewhere/deeper/file.dat");
    TFile file;
    EXPECT_FALSE(file.Open(str(outside.c_str()), kFileModeWrite));
    // The first missing level is checked, so a partly created path would be noticed too.
    EXPECT_FALSE(std::filesystem::exists(temp_ / "elsewhere"));
}

TEST_F(FileSystemTest, DiskModesWriteAppendAndUpdate) {
    std::string user = temp_ / "user";
    std::filesystem::create_directories(user);
    SetFileSystemFolders(str(user.c_str()), str(), str());
    // The handle closes when the lambda returns, so the text is on disk before the next open or
    // ReadAll looks at it.
    auto write = [](int mode, const char* text) {
        TFile file;
        ASSERT_TRUE(file.Open(str("user:log.txt"), mode)) << mode;
        file.WriteString(str(text));
    };
    write(kFileModeWrite, "hello");
    write(kFileModeAppend, " world");
    write(kFileModeReadWrite, "J");
    // Append added to the end, while read-and-write began at 0 without emptying the file, so "J"
    // replaced only the "h" of "hello world".
    EXPECT_EQ(TR50Test::ReadAll(user + "/log.txt"), "Jello world");
    write(kFileModeWrite, "x");
    EXPECT_EQ(TR50Test::ReadAll(user + "/log.txt"), "x");
    // Read-and-write needs an existing file.
    TFile file;
    EXPECT_FALSE(file.Open(str("user:absent.txt"), kFileModeReadWrite));
}

// FileGetLine over disk and memory data: line ends, a last line without a
// line feed, lines longer than the buffer.
TEST_F(FileSystemTest, GetLineCases) {
    struct Case {
        const char* name;
        std::string bytes;
        // The size of the buffer, including the terminating zero: 5 leaves room for 4 characters.
        int size;
        std::vector<std::string> lines;
    };
    // A carriage return is dropped only when a line feed follows it directly, and then it takes no
    // room: "abc\r\n" fits a size of 5 as "abc\n". With the same size "abcdefghij\n" comes in
    // pieces of 4, 4 and then "ij\n", so only a piece that ends in a line feed closes the line.
    const Case cases[] = {
        {"crlf", "ab\r\ncd", 10, {"ab\n", "cd"}},
        {"lone cr stays", "a\rb\n", 10, {"a\rb\n"}},
        {"lf", "x\ny\n", 10, {"x\n", "y\n"}},
        {"empty lines", "\n\n", 10, {"\n", "\n"}},
        {"empty file", "", 10, {}},
        {"longer than buffer", "abcdefghij\n", 5, {"abcd", "efgh", "ij\n"}},
        {"crlf across the limit", "abc\r\nd", 5, {"abc\n", "d"}},
        {"cr at the end", "ab\r", 10, {"ab\r"}},
        {"cr then more", "a\r\rb", 10, {"a\r\rb"}},
    };
    for (const Case& c : cases) {
        for (bool onDisk : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? " (disk)" : " (memory)"));
            TFile file;
            if (onDisk) {
                std::string path = temp_ / "lines.txt";
                WriteBytes(path, c.bytes);
                const bool opened = file.Open(str(("::" + path).c_str()), kFileModeRead);
                EXPECT_TRUE(opened);
                if (!opened)
                    continue;
            } else {
                const bool opened = file.Open(str("buffer:"), kFileModeReadWrite);
                EXPECT_TRUE(opened);
                if (!opened)
                    continue;
                // For the empty row this writes 0 bytes, so the handle is open but holds nothing.
                file.Write(c.bytes.data(), static_cast<int>(c.bytes.size()));
                file.Seek(0, kSeekStart);
            }
            std::vector<std::string> got;
            char buffer[64];
            // The result points at the terminating zero of the line just read, and null means
            // nothing was left. The end can thus be found without measuring the line, even when it
            // is cut short.
            while (char* end = FileGetLine(&file, buffer, c.size)) {
                EXPECT_EQ(*end, 0);
                EXPECT_EQ(end, buffer + std::strlen(buffer));
                got.emplace_back(buffer);
                EXPECT_LT(got.size(), 10u);
                // No row expects more than three lines, so ten means the reader is not moving on;
                // the break keeps such an error from looping for ever.
                if (got.size() >= 10u)
                    break;
            }
            EXPECT_EQ(got, c.lines);
        }
    }
}

// A size of 1 has room for the terminating zero alone, so no progress would be possible. The
// buffer is still made an empty string, and the refusal must leave the position at 0 so that a
// later call with a proper buffer gets the whole line.
TEST(FileHandle, GetLineRefusesUselessBuffers) {
    TFile file;
    ASSERT_TRUE(file.Open(str("buffer:"), kFileModeReadWrite));
    file.WriteString(str("abc\n"));
    file.Seek(0, kSeekStart);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(FileGetLine(&file, buffer, 1), nullptr);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(FileGetLine(&file, nullptr, 10), nullptr);
    EXPECT_EQ(FileGetLine(nullptr, buffer, 4), nullptr);
    EXPECT_EQ(file.Tell(), 0) << "nothing consumed";
}
