// Tests of pack files: mounting order, loose files over packed ones, member
// reads from the mapped view, damaged packs and the pack builder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file/files_fixture.h"
#include "core/base/log.h"

using namespace TR50;
using TR50Test::FileSystemTest;
using TR50Test::PutEntry;
using TR50Test::PutInt32;
using TR50Test::ReadEngineFile;
using TR50Test::WriteBytes;
using TR50Test::WritePack;

namespace {

// Every MountPackFile call in these tests gets its path in this form: "::" followed by the pack's
// path inside the temp folder.
std::string Mount(const std::string& path) {
    return "::" + path;
}

// The base fixture resets the file index and folders around each test; this class adds an optional
// log capture. An empty logFolder_ means CaptureLog was not called, and TearDown then leaves the
// log folder alone.
class PackTest : public FileSystemTest {
protected:
    // Lines written to the log while the test runs.
    void CaptureLog() {
        logFolder_ = temp_ / "log";
        SetLogFolder(logFolder_.c_str());
    }
    // The file is read afresh on each call, so lines added since the last call are included. A log
    // file that does not exist reads as an empty string.
    std::string LogText() { return TR50Test::ReadAll(logFolder_ + "/logfile.txt"); }
    // The log is pointed away from the temp folder while that folder still exists, since temp_ is
    // destroyed with the fixture, after TearDown. The base call must stay: this override replaces
    // the base version, which resets the index.
    void TearDown() override {
        if (!logFolder_.empty())
            SetLogFolder(nullptr);
        FileSystemTest::TearDown();
    }

    std::string logFolder_;
};

}  // namespace

// The same name sits in two packs and later in a loose file, so the bytes that come back tell
// which source won: b.cvp over a.cvp, then the loose file over both.
TEST_F(PackTest, LaterPacksAndLooseFilesWin) {
    std::string assets = temp_ / "assets";
    WritePack(assets + "/a.cvp", {{"images/x.png", "from a"}, {"images/only_a.png", "A"}});
    WritePack(assets + "/b.cvp", {{"images/x.png", "from b"}});
    WritePack(assets + "/data.cvp.old", {{"old.txt", "old"}});
    SetAssetFolder(str(assets.c_str()));

    // No pack is mounted by hand here: indexing the folder with an empty prefix also mounts the
    // packs in it.
    IndexFolder(str(assets.c_str()), str());
    EXPECT_EQ(ReadEngineFile("images/x.png"), "from b");
    EXPECT_EQ(ReadEngineFile("images/only_a.png"), "A");
    EXPECT_EQ(ReadEngineFile("old.txt"), "old") << "a name containing .cvp is mounted too";

    WriteBytes(assets + "/images/x.png", "loose");
    // The index is rebuilt from nothing, so the second result comes from one pass that meets the
    // packs and the loose file together, not from adding to the earlier index.
    ClearFileIndex();
    IndexFolder(str(assets.c_str()), str());
    EXPECT_EQ(ReadEngineFile("images/x.png"), "loose");
    // A name that starts with the asset folder's name reaches the same member as the bare name.
    EXPECT_EQ(ReadEngineFile("assets/images/only_a.png"), "A");
}

// The asset folder is normally given relative to the current folder; packs
// found there, and in the current folder itself, are read from where they lie.
TEST_F(PackTest, PacksInRelativeFolders) {
    WritePack(temp_ / "assets/main.cvp", {{"scripts/main.lua", "main"}});
    WritePack(temp_ / "here.cvp", {{"here.txt", "here"}});
    // The current folder belongs to the whole process, so it is saved here and put back at the
    // end. The reads between use EXPECT, which carries on after a failure; an ASSERT there could
    // return early and leave later tests in the temp folder.
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(temp_.Path().c_str()), 0);
    IndexFolder(str("assets"), str());
    // Indexing "assets" covers here.cvp's neighbour folder but not here.cvp itself, so the current
    // folder, given as an empty name, is mounted separately.
    MountPackFiles(str(""));
    EXPECT_EQ(ReadEngineFile("scripts/main.lua"), "main");
    EXPECT_EQ(ReadEngineFile("here.txt"), "here");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(PackTest, PacksInDataFoldersAreNotMounted) {
    // A pack dropped into the user folder must not replace game files.
    WritePack(temp_ / "assets/game.cvp", {{"scripts/main.lua", "game"}});
    WritePack(temp_ / "user/override.cvp", {{"scripts/main.lua", "user"}});
    IndexFolder(str((temp_ / "assets").c_str()), str());
    // Taken once the asset pack is mounted, so the check at the end needs no absolute count.
    const int mounted = GetMountedPackCount();
    // The "user:" prefix is what differs from the call above: with it, the folder's pack stays
    // unmounted.
    IndexFolder(str((temp_ / "user").c_str()), str("user:"));
    EXPECT_EQ(ReadEngineFile("scripts/main.lua"), "game");
    EXPECT_EQ(GetMountedPackCount(), mounted);
}

TEST_F(PackTest, MemberReadsStopAtTheMemberEnd) {
    std::string member(100, 'm');
    std::string path = temp_ / "read.cvp";
    // The member is stored in capitals and opened in lower case below, so lookup must ignore case.
    // Its neighbours hold other letters, which would show up in a read that strayed.
    WritePack(path, {{"before.bin", "BEFORE"}, {"IMAGES/X.PNG", member}, {"after.bin", "AFTER"}});
    ASSERT_GE(MountPackFile(str(Mount(path).c_str())), 0);

    TFile file;
    ASSERT_TRUE(file.Open(str("images/x.png"), kFileModeRead));
    EXPECT_EQ(file.GetLength(), 100);
    char buffer[64];
    // 100 bytes through a 64-byte buffer: 64, then the remaining 36, then 0. Eof must already be
    // true after the short read of 36, not just after the read that returns nothing.
    const int expected[] = {64, 36, 0};
    for (int n : expected) {
        EXPECT_EQ(file.Read(buffer, 64), n);
        EXPECT_EQ(file.Eof(), n != 64);
    }
    EXPECT_EQ(std::string(buffer, 36), std::string(36, 'm')) << "the next member is not read";
    // A packed member is read-only: a write takes no bytes, and no buffer pointer is handed out.
    EXPECT_EQ(file.Write("x", 1), 0);
    EXPECT_EQ(file.GetBuffer(), nullptr);
}

TEST_F(PackTest, OpenMembersSurviveARemount) {
    std::string path = temp_ / "again.cvp";
    WritePack(path, {{"m.txt", "first"}});
    int number = MountPackFile(str(Mount(path).c_str()));
    ASSERT_GE(number, 0);
    // This handle stays open across the rewrite and remount below, and must go on reading the old
    // five bytes while new opens see the seven bytes of "second!".
    TFile open;
    ASSERT_TRUE(open.Open(str("m.txt"), kFileModeRead));

    WritePack(path, {{"m.txt", "second!"}});
    EXPECT_EQ(MountPackFile(str(Mount(path).c_str())), number) << "the same path keeps its number";
    EXPECT_EQ(ReadEngineFile("m.txt"), "second!");
    // Zero-filled and larger than the five bytes expected, so the text is terminated when it is
    // turned into a string.
    char buffer[8] = {};
    EXPECT_EQ(open.Read(buffer, 8), 5);
    EXPECT_EQ(std::string(buffer), "first");
}

TEST_F(PackTest, MemberLocationsAreChecked) {
    std::string path = temp_ / "loc.cvp";
    WritePack(path, {{"m.txt", "member"}});
    int number = MountPackFile(str(Mount(path).c_str()));
    ASSERT_GE(number, 0);
    CaptureLog();
    // Builds a location of the form "@pack:offset,size"; for pack number 3, ":0,4" gives "@3:0,4".
    auto at = [&](const char* rest) { return "@" + std::to_string(number) + rest; };
    struct Case {
        std::string location;
        bool opens;
    };
    // The first case opens bytes 0 to 3, which are the pack's own magic and no member, so a
    // location is held to the limits of the file and not to the directory's entries.
    const Case cases[] = {
        {at(":0,4"), true},
        {at(":0,100000"), false},   // past the end of the pack
        {at(":-5,4"), false},
        {at(":0,-1"), false},
        {at(""), false},            // no offset and size
        {at(":8"), false},          // no size
        {"@9999:0,4", false},       // no such pack
        {"@-1:0,4", false},
        {"@x:0,4", false},
    };
    for (const Case& c : cases) {
        TFlatFileMap member;
        EXPECT_EQ(member.Open(str(c.location.c_str()), kFileModeRead), c.opens) << c.location;
        char byte;
        if (!c.opens) {
            // After a refused open the object must still be usable, and a read from it yields
            // nothing.
            EXPECT_EQ(member.Read(&byte, 1), 0) << c.location;
        }
    }
    EXPECT_NE(LogText().find("error reading " + at(":0,100000") + " from flat file"),
              std::string::npos);
}

// Damaged packs never crash, never read outside the file and keep what is
// sound in them.
TEST_F(PackTest, DamagedPacks) {
    // One damaged pack and what must come of it. The readable list is complete, as the index size
    // is compared with its length; a null logged means the log is not checked for that case.
    struct Case {
        const char* name;
        std::string bytes;
        bool mounts;
        std::vector<std::pair<std::string, std::string>> readable;
        std::vector<std::string> absent;
        const char* logged;
    };
    std::vector<Case> cases;
    {
        // The entry itself is well formed, so the magic alone is the reason for refusal.
        std::string bytes = "CVPX";
        PutInt32(bytes, 1);
        PutEntry(bytes, "w.txt", 0, 4);
        cases.push_back({"wrong magic", bytes, false, {}, {"w.txt"}, nullptr});
    }
    cases.push_back({"too short for a magic", "CV", false, {}, {}, nullptr});
    {
        std::string bytes = "CVPK";
        PutInt32(bytes, 0);
        cases.push_back({"count 0", bytes, true, {}, {}, nullptr});
    }
    {
        std::string bytes = "CVPK";
        // A negative count acts like a count of zero: the pack mounts with no members.
        PutInt32(bytes, -3);
        cases.push_back({"negative count", bytes, true, {}, {}, nullptr});
    }
    cases.push_back({"magic only", "CVPK", true, {}, {}, nullptr});
    {
        // good.txt, then entries past the end, before the start, with a
        // negative size, and one ending exactly at the end of the file.
        std::string bytes = "CVPK";
        PutInt32(bytes, 5);
        // The data starts after 8 bytes of magic and count, plus 9 bytes per entry (one for the
        // name length, four each for offset and size) and the names. Here that is 8 + 45 + 42 =
        // 95, and six data bytes make the file 101 long.
        int dir = 8 + 5 * 9;
        for (const char* name : {"good.txt", "past.txt", "neg.txt", "negsize.txt", "tail.txt"})
            dir += static_cast<int>(std::strlen(name));
        PutEntry(bytes, "good.txt", dir, 4);
        PutEntry(bytes, "past.txt", dir, 400);
        PutEntry(bytes, "neg.txt", -4, 4);
        PutEntry(bytes, "negsize.txt", dir, -1);
        // Covers bytes 99 and 100, so it ends at 101, the file's length; a bounds check that
        // refused equality would lose this member.
        PutEntry(bytes, "tail.txt", dir + 4, 2);
        bytes += "GOODTL";
        cases.push_back({"entries outside the file", bytes, true,
                         {{"good.txt", "GOOD"}, {"tail.txt", "TL"}},
                         {"past.txt", "neg.txt", "negsize.txt"},
                         "entry past.txt lies outside the file"});
    }
    {
        // The count promises more entries than the directory holds.
        std::string bytes = "CVPK";
        PutInt32(bytes, 1000000);
        // The header takes 8 bytes and this entry 18, so the next length byte is at 26, "sec" at
        // 27 to 29 and "one" at 30 to 32. Three bytes from 28 are therefore "eco". The second
        // entry promises a nine-byte name with six bytes left, which ends the directory.
        PutEntry(bytes, "first.txt", 28, 3);  // the bytes "eco" below
        bytes += "\x09";
        bytes += "sec";
        bytes += "one";
        cases.push_back({"truncated directory", bytes, true, {{"first.txt", "eco"}}, {},
                         "directory ends early"});
    }
    {
        std::string bytes = "CVPK";
        PutInt32(bytes, 2);
        // Offset 0 is inside the file, so the member is sound and reads back the magic.
        PutEntry(bytes, "x.txt", 0, 4);
        bytes += "\xff";  // a name length running past the end
        bytes += "abc";
        cases.push_back({"name past the end", bytes, true, {{"x.txt", "CVPK"}}, {}, nullptr});
    }

    CaptureLog();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first makes the index size at the end of the loop count this case's members
        // alone.
        ClearFileIndex();
        // Each case needs its own path, because mounting a known path again keeps its number and
        // the pack count would not rise by one.
        std::string path = temp_ / ("damaged" + std::to_string(index++) + ".cvp");
        WriteBytes(path, c.bytes);
        int before = GetMountedPackCount();
        int number = MountPackFile(str(Mount(path).c_str()));
        EXPECT_EQ(number >= 0, c.mounts);
        EXPECT_EQ(GetMountedPackCount(), before + (c.mounts ? 1 : 0));
        for (const auto& [name, bytes] : c.readable)
            EXPECT_EQ(ReadEngineFile(name), bytes) << name;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(TFileSystem::FileExists(name.c_str())) << name;
        EXPECT_EQ(GetFileIndexSize(), c.readable.size());
        if (c.logged) {
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        }
    }
}

TEST_F(PackTest, BuilderRoundTripsAFolder) {
    std::string source = temp_ / "source";
    WriteBytes(source + "/readme.txt", "hello");
    // The length is given because the bytes contain a zero, at which a plain literal would be cut
    // short.
    WriteBytes(source + "/Images/Logo.png", std::string("\x89PNG\0\x01", 6));
    WriteBytes(source + "/deep/er/empty.bin", "");
    std::string out = source + "/out.cvp";
    WriteBytes(out, "stale");  // the output inside the folder is left out

    std::string error;
    ASSERT_EQ(BuildPackFromFolder(source, out, &error), 3) << error;
    std::string bytes = TR50Test::ReadAll(out);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), "CVPK");
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x03\0\0\0", 4));
    // Members are in byte order of their names; the first one's data
    // follows the directory of three entries.
    std::string first;
    // The expected first entry is built by hand. In byte order the capital "I" comes before "d"
    // and "r", so the logo leads with its 15-character name. Its data starts at 8 + 27 + 15 + 17 +
    // 10 = 77, the last three being the lengths of the names.
    first.push_back(15);
    first += "Images/Logo.png";
    PutInt32(first, 8 + 3 * 9 + 15 + 17 + 10);
    PutInt32(first, 6);
    EXPECT_EQ(bytes.substr(8, first.size()), first);

    ASSERT_GE(MountPackFile(str(Mount(out).c_str())), 0);
    EXPECT_EQ(ReadEngineFile("readme.txt"), "hello");
    EXPECT_EQ(ReadEngineFile("images/logo.png"), std::string("\x89PNG\0\x01", 6));
    // An empty result proves that the empty member opened, since ReadEngineFile gives "<missing>"
    // when it cannot open.
    EXPECT_EQ(ReadEngineFile("deep/er/empty.bin"), "");
    EXPECT_FALSE(TFileSystem::FileExists("out.cvp"));
}

// The name length is stored in one byte, so 255 characters is the longest name accepted and 256 is
// refused. Refused members leave no trace, hence the count of two, and a backslash in a name is
// stored as a slash.
TEST(PackBuilder, RefusesBadNamesAndMissingInput) {
    TPackBuilder builder;
    EXPECT_FALSE(builder.AddMember("", "x", 1));
    EXPECT_FALSE(builder.AddMember(std::string(256, 'n'), "x", 1));
    EXPECT_TRUE(builder.AddMember(std::string(255, 'n'), "x", 1));
    EXPECT_TRUE(builder.AddMember("dir\\name.txt", "y", 1));
    EXPECT_FALSE(builder.AddFile("f.txt", "/no/such/file"));
    EXPECT_EQ(builder.GetMemberCount(), 2u);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(builder.Build(&bytes, &error));
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("dir/name.txt"), std::string::npos);

    EXPECT_EQ(BuildPackFromFolder("/no/such/folder", "/tmp/never.cvp", &error), -1);
    EXPECT_FALSE(error.empty());
}

TEST_F(PackTest, FolderNamedLikeAPackIsSkipped) {
    // A folder named like a pack: the directory cannot be read, nothing
    // mounts and nothing is logged.
    std::filesystem::create_directories(temp_ / "folder.cvp");
    CaptureLog();
    EXPECT_EQ(MountPackFile(str(Mount(temp_ / "folder.cvp").c_str())), -1);
    // These words are part of the message that a failed member read logs, as
    // MemberLocationsAreChecked expects.
    EXPECT_EQ(LogText().find("flat file"), std::string::npos);
}

// Members are read from several threads while the index changes under them.
TEST_F(PackTest, ConcurrentMemberReadsAndIndexChanges) {
    // Lengths run from 64 to 79 and letters from "a" to "p", so a read that returned another
    // member's bytes or a wrong size would not match.
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 16; ++i)
        members.emplace_back("m" + std::to_string(i) + ".txt", std::string(64 + i, 'a' + i));
    std::string path = temp_ / "threads.cvp";
    WritePack(path, members);
    // This ASSERT comes before any thread starts; returning from the test with threads not yet
    // joined would end the process.
    ASSERT_GE(MountPackFile(str(Mount(path).c_str())), 0);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The threads use members and mismatches by reference, so both must outlive them. They
        // count mismatches in an atomic, and the main thread makes the one check after the joins.
        readers.emplace_back([&] {
            for (int round = 0; round < 100; ++round)
                for (const auto& [name, bytes] : members)
                    if (ReadEngineFile(name) != bytes)
                        ++mismatches;
        });
    }
    // Static, so the bytes outlast the test body; the index is not cleared until TearDown.
    static const char block[] = "block";
    // Seven names are reused in turn. As seven is odd, each name alternates between null and the
    // block: mem0 gets null at 0, the block at 7 and null again at 14.
    for (int i = 0; i < 500; ++i)
        RegisterMemoryFile(str(("mem" + std::to_string(i % 7)).c_str()), i % 2 ? block : nullptr, 5);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}
