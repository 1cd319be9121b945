// The string table: reading rows from the spreadsheet form and the "ZXML"
// form (damaged ones included), the lookup with its escapes, the movie
// player's labels, the start-up loading order and the collation library.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/application_fixture.h"
#include "file/files_fixture.h"
#include "core/base/settings.h"
#include "core/data/stringtable.h"
#include "support/buildpaths.h"
#include "support/logcapture.h"

using namespace TR50;
using TR50Test::LogCapture;

namespace {

// One spreadsheet row per pair, the way a spreadsheet program saves it.
std::string Sheet(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        "<Worksheet ss:Name=\"Sheet1\"><Table>\n";
    for (const auto& [label, text] : rows) {
        xml += " <Row><Cell><Data ss:Type=\"String\">" + label + "</Data></Cell><Cell><Data ss:Type=\"String\">" +
               text + "</Data></Cell></Row>\n";
    }
    return xml + "</Table></Worksheet></Workbook>\n";
}

// The compressed form of a text, with header sizes that can be overridden.
std::string Zxml(const std::string& plain, int64_t packedOverride = -1, int64_t plainOverride = -1) {
    uLongf packedSize = compressBound(plain.size());
    std::string packed(packedSize, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
              Z_OK);
    packed.resize(packedSize);
    std::string out = "ZXML";
    TR50Test::PutInt32(out, int32_t(packedOverride >= 0 ? packedOverride : int64_t(packed.size())));
    TR50Test::PutInt32(out, int32_t(plainOverride >= 0 ? plainOverride : int64_t(plain.size())));
    return out + packed;
}

TStringTable TableOf(const std::string& bytes) {
    TStringTable table;
    EXPECT_TRUE(table.LoadFromMemory(bytes.data(), bytes.size(), "test"));
    return table;
}

class StringTableTest : public ::testing::Test {
protected:
    void SetUp() override { TSettings::Clear(); }
    void TearDown() override { TSettings::Clear(); }
};

TEST_F(StringTableTest, LookupEscapes) {
    TStringTable table = TableOf(Sheet({
        {"GREETING", "Hello %1%!"},
        {"TITLE", "The Game"},
        {"PCT", "100%%"},
        {"TRAIL", "100%"},
        {"LONE", "50% off"},
        {"LONEDEAL", "50% deal"},
        {" deal", "!"},
        {"LONEARG", "x%1"},
        {"REF", "See %TITLE% now"},
        {"ARG0", "%0%"},
        {"ARG3", "[%3%]"},
        {"BADREF", "%NOPE%"},
        {"NESTED", "%INNER%"},
        {"INNER", "%1% and %TITLE%"},
    }));
    struct Case {
        const char* label;
        std::vector<const char*> args;
        bool argEscapes;
        const char* expected;
    } cases[] = {
        {"GREETING", {"250"}, false, "Hello 250!"},
        {"GREETING", {}, false, "#####"},           // argument 1 of none
        {"PCT", {}, false, "100%"},
        {"TRAIL", {}, false, "100%"},               // a lone "%" at the end stays
        {"LONE", {}, false, "#####"},               // " off" is no label
        {"LONEDEAL", {}, false, "50! deal"},        // " deal" is one
        {"LONEARG", {"A"}, false, "xA1"},
        {"REF", {}, false, "See The Game now"},
        {"ARG0", {"a"}, false, "#####"},
        {"ARG3", {"a", "b"}, false, "#####"},
        {"BADREF", {}, false, "#####"},
        {"NESTED", {"a"}, false, "%1% and %TITLE%"},  // substituted text is not expanded again
        {"MISSING", {}, false, "#####"},
        // Arguments from outside are inserted as given...
        {"GREETING", {"%50"}, false, "Hello %50!"},
        {"GREETING", {"%TITLE%"}, false, "Hello %TITLE%!"},
        {"GREETING", {"%%"}, false, "Hello %%!"},
        // ...and read as escapes only when the engine asks.
        {"GREETING", {"%TITLE%"}, true, "Hello The Game!"},
        {"GREETING", {"%%"}, true, "Hello %!"},
        {"GREETING", {"%NOPE%"}, true, "#####"},
        {"GREETING", {"%50"}, true, "#####"},
        {"GREETING", {"plain"}, true, "Hello plain!"},
    };
    for (const Case& c : cases) {
        std::vector<str> args(c.args.begin(), c.args.end());
        EXPECT_STREQ(table.Lookup(c.label, int(args.size()), args.data(), c.argEscapes).c_str(), c.expected)
            << c.label << " " << (c.args.empty() ? "" : c.args[0]);
    }
    // GetString passes five arguments: a missing one is empty.
    EXPECT_STREQ(table.GetString("ARG3", "a", "b").c_str(), "[]");
    EXPECT_STREQ(table.GetString("GREETING", "250").c_str(), "Hello 250!");
}

TEST_F(StringTableTest, FailuresAreLoggedUnlessQuiet) {
    TStringTable table = TableOf(Sheet({{"LONE", "50% off"}}));
    {
        LogCapture log;
        EXPECT_STREQ(table.GetString("LONE").c_str(), "#####");
        EXPECT_TRUE(log.Contains("Non-matched percent (%) escape found in string 50% off, 'LONE'")) << log.Text();
        EXPECT_TRUE(log.Contains(" ##### : Missing string for label 'LONE'")) << log.Text();
    }
    table.SetQuiet(true);
    LogCapture log;
    EXPECT_STREQ(table.GetString("ABSENT").c_str(), "#####");
    EXPECT_FALSE(log.Contains("Missing string")) << log.Text();
}

TEST_F(StringTableTest, StringTestMasksEverythingButSpaces) {
    TStringTable table = TableOf(Sheet({{"T", "ab c\xC3\xA9" "def"}}));
    TSettings::Set("stringtest", "1");
    EXPECT_STREQ(table.GetString("T").c_str(), "xx xxxxx");
    // Read once per process: switching it off later changes nothing until
    // the store starts over.
    TSettings::Set("stringtest", "0");
    EXPECT_STREQ(table.GetString("T").c_str(), "xx xxxxx");
    TSettings::Clear();
    EXPECT_STREQ(table.GetString("T").c_str(), "ab c\xC3\xA9" "def");
}

TEST_F(StringTableTest, RowsCellsAndEntities) {
    std::string xml =
        "<Table>"
        // Empty cells are skipped: label and text are the first two cells with data.
        "<Row><Cell/><Cell><Data>A</Data></Cell><Cell/><Cell><Data>alpha</Data></Cell></Row>"
        // No text cell: an empty text.
        "<Row><Cell><Data>B</Data></Cell></Row>"
        // No data at all: skipped.
        "<Row><Cell/></Row>"
        // Entities decoded as the XML reader does; unknown ones kept.
        "<Row><Cell><Data>C&amp;D</Data></Cell><Cell><Data>Tom &amp; Jerry &lt;3 &gt; &quot;&apos; &#65;&#x42;"
        "&#xE9; &bogus; AT&T</Data></Cell></Row>"
        // Later rows replace earlier texts.
        "<Row><Cell><Data>A</Data></Cell><Cell><Data>again</Data></Cell></Row>"
        // A start tag that never closes before the row ends.
        "<Row><Cell><Data ss:Type=\"String\""
        // The last row runs to the end of the text.
        "<Row><Cell><Data>Z</Data></Cell><Cell><Data>last";
    TStringTable table = TableOf(xml);
    EXPECT_EQ(table.GetCount(), 4u);
    EXPECT_STREQ(table.GetString("A").c_str(), "again");
    EXPECT_TRUE(table.HasLabel("B"));
    EXPECT_STREQ(table.GetString("B").c_str(), "");
    EXPECT_STREQ(table.GetString("C&D").c_str(), "Tom & Jerry <3 > \"' AB\xC3\xA9 &bogus; AT&T");
    EXPECT_STREQ(table.GetString("Z").c_str(), "last");
}

// References and arguments can multiply a small table; a lookup that would
// outgrow its bound fails like a missing string, with a line of its own.
TEST_F(StringTableTest, ExpansionIsBounded) {
    const size_t cap = TStringTable::kMaxExpandedBytes;
    auto repeat = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    TStringTable table;
    table.SetString("BIG", repeat("x", 32000).c_str());
    table.SetString("MANY", repeat("%BIG%", 10800).c_str());
    table.SetString("K", repeat("y", 1000).c_str());
    table.SetString("FITS", repeat("%K%", cap / 1000).c_str());
    table.SetString("ONEMORE", (repeat("%K%", cap / 1000) + repeat("z", cap % 1000 + 1)).c_str());
    table.SetString("ARGS", repeat("%3%", 20000).c_str());
    table.SetString("SELF", "%3%%3%");
    struct Case {
        const char* label;
        bool argEscapes;
        size_t length;  // 0: the lookup fails
    } cases[] = {
        {"MANY", false, 0},
        {"FITS", false, cap / 1000 * 1000},
        {"ONEMORE", false, 0},
        {"ARGS", false, 20000 * 6},   // the argument as it stands
        {"ARGS", true, 0},            // the argument names ARGS itself
        {"SELF", true, 2 * 20000 * 3},
    };
    const str args[3] = {"a", "b", "%ARGS%"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        str result = table.Lookup(c.label, 3, args, c.argEscapes);
        if (c.length) {
            EXPECT_EQ(size_t(result.ByteLength()), c.length);
            EXPECT_EQ(log.Text(), "");
        } else {
            EXPECT_STREQ(result.c_str(), TStringTable::kFailureText);
            EXPECT_TRUE(log.Contains(std::string("String '") + c.label + "' expands to more than")) << log.Text();
        }
    }
}

// Lookups go through a hash beside the ordered entries: copies, assignments,
// replaced texts, clearing and labels cut at a zero byte must all find what
// the ordered entries hold.
TEST_F(StringTableTest, LookupsFollowTheEntriesThroughCopiesAndChanges) {
    auto original = std::make_unique<TStringTable>(TableOf(Sheet({{"ONE", "first %TWO%"}, {"TWO", "second"}})));
    TStringTable copy(*original);
    TStringTable assigned;
    assigned.SetString("OLD", "gone");
    assigned = *original;
    original->SetString("TWO", "changed");
    original.reset();
    for (TStringTable* table : {&copy, &assigned}) {
        table->SetQuiet(true);
        EXPECT_EQ(table->GetString("ONE"), str("first second"));
        EXPECT_FALSE(table->HasLabel("OLD"));
        table->SetString("TWO", "replaced");
        table->SetString("THREE", "third %1%");
        EXPECT_EQ(table->GetString("ONE"), str("first replaced"));
        EXPECT_EQ(table->GetString("THREE", "x"), str("third x"));
        EXPECT_EQ(table->GetCount(), 3u);
    }
    // A label is compared up to its first zero byte, as the order has it.
    copy.SetString(str("TW\0Z", 4), "short");
    EXPECT_EQ(copy.GetString("TW"), str("short"));
    EXPECT_EQ(copy.GetString(str("TW\0Y", 4)), str("short"));
    TStringTable moved(std::move(copy));
    EXPECT_EQ(moved.GetString("ONE"), str("first replaced"));
    moved.Clear();
    EXPECT_EQ(moved.GetString("ONE"), str(TStringTable::kFailureText));
    moved.SetString("ONE", "again");
    EXPECT_EQ(moved.GetString("ONE"), str("again"));
}

TEST_F(StringTableTest, CompressedAndPlainGiveTheSameEntries) {
    std::string plain = Sheet({{"ONE", "first %1%"}, {"TWO", "second"}, {"AMP", "a &amp; b"}});
    TStringTable a = TableOf(plain);
    TStringTable b = TableOf(Zxml(plain));
    ASSERT_EQ(a.GetCount(), 3u);
    EXPECT_EQ(a.GetEntries(), b.GetEntries());
    EXPECT_STREQ(b.GetString("ONE", "x").c_str(), "first x");
}

TEST_F(StringTableTest, DamagedCompressedTables) {
    std::string plain = Sheet({{"ONE", "first"}, {"TWO", "second"}});
    std::string good = Zxml(plain);
    std::string truncatedStream = good.substr(0, good.size() - 8);
    // The header's compressed size now fits the file again, but the stream
    // is cut short: whatever inflated is kept.
    std::string cut = Zxml(plain);
    cut = cut.substr(0, 12 + (cut.size() - 12) / 2);
    cut.replace(4, 4, std::string("\0\0\0\0", 4));
    uint32_t half = uint32_t(cut.size() - 12);
    for (int i = 0; i < 4; ++i) cut[size_t(4 + i)] = char(half >> (8 * i));

    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"shorter than the header", "ZXML\x10\x00", false},
        {"compressed size beyond the file", truncatedStream, false},
        {"text size beyond the limit", Zxml(plain, -1, int64_t(TStringTable::kMaxTableBytes) + 1), false},
        {"text size beyond what the data can hold", Zxml(plain, -1, 0x7FFFFFF), false},
        {"stream cut short", cut, true},
        {"text size smaller than the stream", Zxml(plain, -1, 10), true},
        {"not zlib at all", std::string("ZXML\x04\0\0\0\x40\0\0\0junk", 16), true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TStringTable table;
        table.SetString("KEPT", "yes");
        EXPECT_EQ(table.LoadFromMemory(c.bytes.data(), c.bytes.size(), "damaged.xml"), c.loads) << c.name;
        EXPECT_STREQ(table.GetString("KEPT").c_str(), "yes") << c.name;
        EXPECT_TRUE(log.Contains("damaged.xml")) << c.name << ": " << log.Text();
        if (c.loads) {
            EXPECT_FALSE(table.HasLabel("TWO")) << c.name;
        }
    }
}

TEST_F(StringTableTest, FlashLabels) {
    struct Case {
        std::vector<const char*> labels;
        std::vector<const char*> expected;
    } cases[] = {
        {{"FLASH_b", "other", "FLASH_a", "flash1_2"}, {"FLASH_a", "FLASH_b"}},
        // Without "FLASH_" labels: those that scan as "flash" and a number,
        // and those that end before the first number.
        {{"flash1_2", "flash", "fla", "", "flashX", "abc", "flash07"}, {"", "fla", "flash", "flash07", "flash1_2"}},
        {{"abc"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.labels));
        TStringTable table;
        for (const char* label : c.labels) table.SetString(label, "t");
        std::vector<str> out{"kept"};
        table.GetFlashLabels(out);
        EXPECT_EQ(out.size(), c.expected.size() + 1);
        if (out.size() != c.expected.size() + 1)
            continue;
        EXPECT_STREQ(out[0].c_str(), "kept");
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_STREQ(out[i + 1].c_str(), c.expected[i]);
    }
}

class StringTableFilesTest : public TR50Test::FileSystemTest {};

TEST_F(StringTableFilesTest, StartupOrderLetsUserTablesOverride) {
    std::string assets = temp_ / "assets", user = temp_ / "user", common = temp_ / "common";
    TR50Test::WriteBytes(assets + "/strings.xml", Sheet({{"L", "base"}, {"BASEONLY", "b"}, {"C", "base"}}));
    TR50Test::WriteBytes(user + "/strings_extra.xml", Zxml(Sheet({{"L", "user"}})));
    TR50Test::WriteBytes(user + "/notstrings.xml", Sheet({{"L", "ignored"}}));
    TR50Test::WriteBytes(user + "/sub/strings_deep.xml", Sheet({{"L", "ignored"}}));
    TR50Test::WriteBytes(common + "/strings2.xml", Sheet({{"C", "common"}, {"L", "common"}}));
    SetFileSystemFolders(user.c_str(), common.c_str(), str());
    SetAssetFolder(assets.c_str());
    MountFileSystem();

    TStringTable table;
    table.SetString("STALE", "gone");
    ASSERT_TRUE(LoadStartupStringTables(table));
    EXPECT_FALSE(table.HasLabel("STALE"));  // "strings.xml" reloads
    EXPECT_STREQ(table.GetString("BASEONLY").c_str(), "b");
    // The common folder comes after the user folder.
    EXPECT_STREQ(table.GetString("L").c_str(), "common");
    EXPECT_STREQ(table.GetString("C").c_str(), "common");

    // Without "strings.xml" the other tables still load.
    std::filesystem::remove(assets + "/strings.xml");
    ClearFileIndex();
    MountFileSystem();
    EXPECT_FALSE(LoadStartupStringTables(table));
    EXPECT_STREQ(table.GetString("L").c_str(), "common");
    EXPECT_FALSE(table.HasLabel("BASEONLY"));
    EXPECT_FALSE(table.Load("missing.xml"));
}

TEST_F(StringTableFilesTest, UserTableOverridesStringsXml) {
    std::string assets = temp_ / "assets", user = temp_ / "user";
    TR50Test::WriteBytes(assets + "/strings.xml", Sheet({{"L", "base"}}));
    TR50Test::WriteBytes(user + "/strings_fr.xml", Sheet({{"L", "user"}}));
    SetFileSystemFolders(user.c_str(), str(), str());
    SetAssetFolder(assets.c_str());
    MountFileSystem();
    TStringTable table;
    ASSERT_TRUE(LoadStartupStringTables(table));
    EXPECT_STREQ(table.GetString("L").c_str(), "user");
}

TEST_F(StringTableFilesTest, CollationLibraryIsOptional) {
    // No library: no handler.
    EXPECT_EQ(TDllCollateHandler::Create((temp_.Path() + "/").c_str()), nullptr);
    // A library without "cvCollate": no handler either (and it is freed).
    std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", temp_ / "cvlocale.dll");
    EXPECT_EQ(TDllCollateHandler::Create((temp_.Path() + "/").c_str()), nullptr);
}

TEST_F(StringTableFilesTest, CollationLibraryFromTheAssetsFolder) {
    // Only in "assets/" below the program folder: found there.
    std::filesystem::create_directories(temp_ / "assets");
    std::filesystem::copy_file(std::string(TR50Test::kBuildDir) + "/cvlocale_stub.so", temp_ / "assets/cvlocale.dll");
    std::unique_ptr<TDllCollateHandler> handler = TDllCollateHandler::Create((temp_.Path() + "/").c_str());
    ASSERT_NE(handler, nullptr);
    // The library's order (reversed bytes), not the bytes' own.
    EXPECT_LT(handler->Compare("ba", "ab"), 0);
    EXPECT_EQ(handler->Compare("same", "same"), 0);
    // Moving hands the library over and leaves the source empty.
    TDllCollateHandler moved(std::move(*handler));
    EXPECT_GT(moved.Compare("ab", "ba"), 0);
    EXPECT_EQ(handler->GetFunction(), nullptr);
    EXPECT_EQ(handler->Compare("ab", "ba"), 0);
}

class StringTableStartupTest : public TR50Test::ApplicationFixture {};

TEST_F(StringTableStartupTest, TheApplicationObjectLoadsTheTables) {
    WriteFile(root + "/prog/assets/strings.xml", Sheet({{"windowtitle", "Tillory"}, {"L", "base"}}));
    WriteFile(UserFolder() + "/strings_patch.xml", Sheet({{"L", "patched"}}));
    Build();
    TStringTable* table = app->GetStringTable();
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->GetString("windowtitle").c_str(), "Tillory");
    EXPECT_STREQ(table->GetString("L").c_str(), "patched");
}

}  // namespace
