// The framework's record reader over files of the engine's file layer:
// byte orders of the typed readers, strings, readers that run out of file,
// checked seeks and skips, and a handle that only reads.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <vector>
#include <string>

#include "core/file/path.h"
#include "game/framework/dfile.h"

using namespace TR50;

namespace {

class DFileTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Registering a name again with null data and no size clears its entry. This runs before
        // the members are destroyed, so no entry is left pointing into contents.
        for (const std::string& name : names) RegisterMemoryFile(str(name.c_str()), nullptr, 0);
    }
    // A file in memory holding the bytes (kept by the fixture).
    str Put(const std::string& name, const std::string& bytes)
    {
        // The string is stored before it is registered because the file layer is given a pointer
        // to the stored copy, not to the argument.
        contents.push_back(bytes);
        RegisterMemoryFile(str(name.c_str()), contents.back().data(), contents.back().size());
        names.push_back(name);
        return str(name.c_str());
    }
    // A list never moves its elements when it grows, so pointers from data() stay valid. A vector
    // could reallocate and move short strings along with their bytes.
    std::list<std::string> contents;
    std::vector<std::string> names;
};

TEST_F(DFileTest, TypedReadersFollowTheirByteOrders)
{
    DFileTFile file;
    // The 17 bytes are a tag (4), the same four letters again (4), two 16-bit values (2 + 2), one
    // byte and a 32-bit value (4).
    ASSERT_TRUE(file.Open(Put("m.bin", std::string("MESH" "MESH" "\x34\x12" "\xfe\xff" "\x9c" "\xff\xff\xff\xff", 17)), 7));
    EXPECT_EQ(file.GetMode(), 7);
    EXPECT_STREQ(file.GetName().c_str(), "m.bin");
    // The tag is read with its first byte highest: 4D 45 53 48 gives 0x4D455348. ReadInt32 takes
    // the same letters lowest byte first and gives 0x4853454D.
    EXPECT_EQ(file.ReadTag(), 0x4D455348u);
    EXPECT_EQ(file.ReadInt32(), 0x4853454D);
    EXPECT_EQ(file.ReadInt16(), 0x1234);
    EXPECT_EQ(file.ReadInt16(), 0xFFFE) << "unsigned";
    // The byte is unsigned as well: 0x9C is 156, not a negative number.
    EXPECT_EQ(file.ReadByte(), 0x9C);
    EXPECT_EQ(file.ReadInt32(), -1);
    EXPECT_EQ(file.Tell(), 17);
    EXPECT_TRUE(file.AtEnd());
}

TEST_F(DFileTest, StringsAndReadsCutShortAnswerEmpty)
{
    DFileTFile file;
    // The explicit length 11 keeps the zero bytes, at which a plain C string would end. The
    // literals are split because "\x00abc" would be read as one long hex escape.
    ASSERT_TRUE(file.Open(Put("s.bin", std::string("\x00\x00" "\x03\x00" "abc" "\x05\x00" "ab", 11)), 0));
    EXPECT_STREQ(file.ReadString().c_str(), "");
    EXPECT_EQ(file.Tell(), 2) << "an empty string takes its two length bytes";
    EXPECT_STREQ(file.ReadString().c_str(), "abc");
    EXPECT_STREQ(file.ReadString().c_str(), "") << "five bytes promised, two there";
    // The failed string read has still used up its length bytes and the two characters that were
    // there.
    EXPECT_EQ(file.Tell(), 11);

    // Every reader past the end answers 0, never stale bytes.
    ASSERT_TRUE(file.Open(Put("t.bin", std::string("\x7f\x7f\x7f", 3)), 0));
    // Two bytes remain, too few for the tag. That first short read must move to the end, or
    // ReadInt16 would find both bytes and answer 0x7F7F. The braces guarantee that the readers run
    // in the order written.
    ASSERT_TRUE(file.Skip(1));
    const struct {
        const char* reader;
        int64_t value;
    } cases[] = {
        {"tag", file.ReadTag()}, {"int32", file.ReadInt32()}, {"int16", file.ReadInt16()}, {"byte", file.ReadByte()},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, 0) << c.reader;
    EXPECT_EQ(file.Tell(), 3);
    uint8_t buffer[4] = {};
    ASSERT_TRUE(file.Seek(0));
    EXPECT_FALSE(file.Read(buffer, 4));
    // Asking for no bytes succeeds even after a read that came up short.
    EXPECT_TRUE(file.Read(buffer, 0));
}

TEST_F(DFileTest, SeeksAndSkipsReportWhetherTheyArrived)
{
    DFileTFile file;
    // The steps share this one handle, so each starts where the one before it stopped and their
    // order matters. From 2, for example, a skip of 9 aims at 11, stops at the end, 10, and
    // reports false.
    ASSERT_TRUE(file.Open(Put("k.bin", std::string(10, 'x')), 0));
    const struct {
        const char* step;
        bool (DFileTFile::*op)(int64_t);
        int64_t argument;
        bool answer;
        int64_t position;
    } steps[] = {
        {"seek inside", &DFileTFile::SeekChecked, 4, true, 4},
        {"skip inside", &DFileTFile::Skip, 3, true, 7},
        {"skip back", &DFileTFile::Skip, -7, true, 0},
        {"seek to the end", &DFileTFile::SeekChecked, 10, true, 10},
        {"seek past the end", &DFileTFile::SeekChecked, 11, false, 10},
        {"seek back", &DFileTFile::SeekChecked, 2, true, 2},
        {"skip past the end", &DFileTFile::Skip, 9, false, 10},
        {"skip before the start", &DFileTFile::Skip, -11, false, 10},
        {"plain seek outside", &DFileTFile::Seek, -3, true, 10},
        {"plain seek", &DFileTFile::Seek, 5, true, 5},
        {"low bits only", &DFileTFile::SeekChecked, (int64_t(1) << 32) + 3, false, 3},
    };
    for (const auto& s : steps) {
        // The last step asks for 2^32 + 3. Only the low 32 bits take effect, so the position is 3,
        // and the checked seek reports false because that is not the place asked for.
        EXPECT_EQ((file.*s.op)(s.argument), s.answer) << s.step;
        EXPECT_EQ(file.Tell(), s.position) << s.step;
    }
}

TEST_F(DFileTest, TheHandleOnlyReadsAndAnswersNeutrallyWhenClosed)
{
    // A handle that was never opened answers like an empty file. AtEnd is true, so a loop reading
    // until the end stops at once.
    DFileTFile file;
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_TRUE(file.AtEnd());
    EXPECT_EQ(file.ReadInt32(), 0);
    EXPECT_FALSE(file.Open("missing.bin", 0));
    EXPECT_FALSE(file.IsOpen());

    ASSERT_TRUE(file.Open(Put("w.bin", "abcd"), 1));
    EXPECT_FALSE(file.Write("zz", 2)) << "opened for reading whatever the mode";
    EXPECT_FALSE(file.WriteString("zz"));
    // The refused writes have not moved the position, so the first byte is still the next one
    // read.
    EXPECT_EQ(file.ReadByte(), 'a');
    // Opening again closes first and starts from the beginning.
    ASSERT_TRUE(file.Open(Put("v.bin", "xy"), 0));
    // Length 2 belongs to the new file; the previous one had four bytes.
    EXPECT_EQ(file.GetLength(), 2);
    EXPECT_EQ(file.ReadByte(), 'x');
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Tell(), -1);
}

}  // namespace
