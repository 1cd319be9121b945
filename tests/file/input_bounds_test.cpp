// Outside input that must not reach further than its own data: content named
// like the player's files, XML text that ends inside a character, names
// that grow the path resolver's work, and writes whose failure shows only
// when the file is closed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "file/files_fixture.h"
#include "core/base/commandline.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/xmlparse.h"
#include "support/logcapture.h"

using namespace TR50;
using TR50Test::LogCapture;
using TR50Test::PutEntry;
using TR50Test::PutInt32;
using TR50Test::ReadAll;
using TR50Test::ReadEngineFile;
using TR50Test::WriteBytes;

namespace {

class InputBoundsTest : public TR50Test::FileSystemTest {};

// A pack with the given members, their bytes after the directory.
std::string HandMadePack(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string bytes = "CVPK";
    PutInt32(bytes, static_cast<int32_t>(members.size()));
    int offset = 8;
    for (const auto& member : members) offset += 9 + static_cast<int>(member.first.size());
    for (const auto& [name, content] : members) {
        PutEntry(bytes, name, offset, static_cast<int32_t>(content.size()));
        offset += static_cast<int>(content.size());
    }
    for (const auto& member : members) bytes += member.second;
    return bytes;
}

}  // namespace

TEST_F(InputBoundsTest, ContentNamedLikeAPlayersFileNeverAnswersForIt) {
    LogCapture log;
    const std::string user = temp_ / "user";
    const std::string assets = temp_ / "assets";
    WriteBytes(user + "/prefsdb.dat", "player");
    WriteBytes(assets + "/content.cvp",
               HandMadePack({{"user:prefsdb.dat", "from a pack"},
                             {"::" + user + "/prefsdb.dat", "bypass"},
                             {"fine.txt", "fine"},
                             {"evil\n01/01/2000: forged.txt", "x"}}));
    WriteBytes(assets + "/common:shared.dat", "loose");
    WriteBytes(assets + "/user:prefsdb.dat", "loose");
    SetFileSystemFolders(str(user.c_str()), str((temp_ / "common").c_str()), str());
    SetAssetFolder(str(assets.c_str()));
    IndexFolder(str(assets.c_str()), str());
    IndexFolder(str(user.c_str()), str("user:"));

    EXPECT_EQ(ReadEngineFile("fine.txt"), "fine");
    EXPECT_EQ(ReadEngineFile("user:prefsdb.dat"), "player");
    EXPECT_EQ(ReadEngineFile("common:shared.dat"), "<missing>");
    // A write reaches the player's file.
    {
        TFile file;
        ASSERT_TRUE(file.Open("user:prefsdb.dat", kFileModeWrite));
        EXPECT_EQ(file.WriteString("saved"), 5);
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadAll(user + "/prefsdb.dat"), "saved");

    // Each refused name is logged once, with no line of its own making.
    std::string text = log.Text();
    EXPECT_NE(text.find("entry user:prefsdb.dat has a ':' in its name; skipped"), std::string::npos) << text;
    EXPECT_NE(text.find("user:prefsdb.dat has a ':' in its name; not indexed"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n01/01/2000: forged"), std::string::npos) << text;
}

TEST(LogSafeName, ControlCharactersBecomeQuestionMarks) {
    EXPECT_STREQ(LogSafeName("a\nb\rc\td\x1b[31m\x7f" "\xc3\xa9").c_str(), "a?b?c?d?[31m?\xc3\xa9");
    EXPECT_STREQ(LogSafeName(nullptr).c_str(), "");
}

// A text ending inside a UTF-8 sequence must never be read past its end.
// The text sits at the very end of a page followed by one that cannot be
// read.
TEST(XmlText, ATextEndingInsideACharacterIsReadOnlyToItsEnd) {
    const long page = sysconf(_SC_PAGESIZE);
    char* pages = static_cast<char*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, size_t(page), PROT_NONE), 0);
    const std::string texts[] = {"<a>\xEF", "<a>\xF0", "<a x='\xF4", "\xEF", "<\xE2\x82", "<a>b</a>"};
    for (const std::string& text : texts) {
        char* at = pages + page - text.size();
        std::memcpy(at, text.data(), text.size());
        TXmlDocument doc;
        ParseXmlText(doc, at, text.size(), "edge");
    }
    // The settings reader goes through the same door.
    LogCapture log;
    TSettings::Clear();
    EXPECT_FALSE(LoadSettingsXml(str("<a>\xEF")));
    EXPECT_TRUE(LoadSettingsXml(str("<s><k>v</k></s>")));
    EXPECT_STREQ(TSettings::Get("k").c_str(), "v");
    TSettings::Clear();
    munmap(pages, size_t(page) * 2);
}

TEST(XmlText, BoundsAreRefusedWithALogLine) {
    LogCapture log;
    struct Case {
        std::string text;
        bool parses;
        const char* logged;
    };
    std::string deep;
    for (int i = 0; i < kMaxXmlDepth + 1; ++i) deep += "<a>";
    for (int i = 0; i < kMaxXmlDepth + 1; ++i) deep += "</a>";
    std::string fine;
    for (int i = 0; i < kMaxXmlDepth; ++i) fine += "<a>";
    for (int i = 0; i < kMaxXmlDepth; ++i) fine += "</a>";
    // Markup that looks as if it closed what it opens.
    std::string disguised;
    for (int i = 0; i < kMaxXmlDepth + 1; ++i) disguised += "<a x=\"/>\">/>";
    std::string commented = "<!-- <a x=\" -->";
    for (int i = 0; i < kMaxXmlDepth + 1; ++i) commented += "<b>";
    // Forms that hid their nesting from a scan of the text: a declaration
    // the scan skipped to its "?>" and a "<!" form skipped to its ">". Each
    // ends up either refused or as nothing but the skipped node.
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "<a>";
    std::string declared = "<?x>" + many + "?>";
    std::string bang = "<!x>" + many;
    std::string declaredThenDeep = "<?x>" + many + "?><s>" + many;
    // Just under the limit with text at every level.
    std::string worded;
    for (int i = 0; i < kMaxXmlDepth; ++i) worded += "<a> t ";
    for (int i = 0; i < kMaxXmlDepth; ++i) worded += "</a>";
    const Case cases[] = {
        {deep, false, "nested more than"},
        {deep.substr(0, deep.size() / 2), false, "XML case"},
        {disguised, false, "XML case"},
        {commented, false, "XML case"},
        // Far deeper than the limit: the library stops at its limit and
        // reports whichever error it met there.
        {many, false, "XML case"},
        {bang, false, "XML case"},
        {declaredThenDeep, false, "XML case"},
        {declared, true, nullptr},
        {worded, true, nullptr},
        {fine, true, nullptr},
        {"<a><b/></a>", true, nullptr},
        {"<a>", false, "could not be parsed"},
        {std::string("<a/>\0<b", 7), true, nullptr},  // stops at the zero byte
    };
    for (const Case& c : cases) {
        TXmlDocument doc;
        FlushLog();  // each case's refusal is written, even one that repeats the last
        size_t logged = log.Text().size();
        EXPECT_EQ(ParseXmlText(doc, c.text.data(), c.text.size(), "case"), c.parses) << c.text.substr(0, 20);
        std::string added = log.Text().substr(logged);
        if (c.logged) {
            EXPECT_NE(added.find(c.logged), std::string::npos) << c.text.substr(0, 20) << ": " << added;
        } else {
            EXPECT_EQ(added, "") << c.text.substr(0, 20);
        }
        // The settings reader, which goes through the helper, takes nothing
        // from any of the hostile forms.
        if (c.text.size() > 50000) {
            TSettings::Clear();
            EXPECT_FALSE(LoadSettingsXml(str(c.text.c_str())));
            EXPECT_TRUE(TSettings::Get("a", "<absent>") == "<absent>");
        }
    }
    TSettings::Clear();
}

// What the readers take from a document: whitespace condensed, the five
// entities and numeric references decoded, the first child's text only.
TEST(XmlText, TextIsCondensedAndDecoded) {
    struct Case {
        const char* xml;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"<s><t>  two\n\t words  </t></s>", "t", "two words"},
        {"<s><t>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#xe9;</t></s>", "t", "<>&\"'AB\xC3\xA9"},
        {"<s><t>a&bogus;b</t></s>", "t", "a&bogus;b"},
        {"<s><t><![CDATA[ keep  <this> ]]></t></s>", "t", " keep  <this> "},
        {"<s><t>   </t></s>", "t", ""},
        {"<s><t><u>x</u>y</t></s>", "t", ""},
    };
    for (const Case& c : cases) {
        TSettings::Clear();
        EXPECT_TRUE(LoadSettingsXml(str(c.xml))) << c.xml;
        EXPECT_STREQ(TSettings::Get(c.key, "<absent>").c_str(), c.value) << c.xml;
    }
    TSettings::Clear();
}

TEST_F(InputBoundsTest, RepeatedAssetPrefixesAndOverlongNamesStayCheap) {
    LogCapture log;
    const std::string assets = temp_ / "assets";
    WriteBytes(assets + "/x.txt", "x");
    SetAssetFolder(str(assets.c_str()));
    IndexFolder(str(assets.c_str()), str());
    std::string repeated;
    for (int i = 0; i < 500; ++i) repeated += "assets/";
    EXPECT_EQ(Resolve(repeated + "x.txt", true), assets + "/x.txt");
    // Far beyond the system's path limit: refused at once, with a line.
    std::string huge;
    for (int i = 0; i < 16000; ++i) huge += "Assets/";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Resolve(huge + "x.txt", true), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(log.Contains("Path refused: ")) << log.Text();
}

// A full disk often shows only when buffered data is flushed: the close
// reports it.
TEST_F(InputBoundsTest, AWriteThatFailsAtTheCloseIsReported) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string user = temp_ / "user";
    WriteBytes(user + "/keep.txt", "");
    ASSERT_EQ(symlink("/dev/full", (user + "/full.dat").c_str()), 0);
    SetFileSystemFolders(str(user.c_str()), str(), str());

    TFile file;
    ASSERT_TRUE(file.Open("user:full.dat", kFileModeWrite));
    EXPECT_EQ(file.WriteString("buffered"), 8);
    EXPECT_FALSE(file.Close());
    EXPECT_TRUE(file.Close());  // closed already: nothing to report

    TFile* handle = FileOpen("user:full.dat", kFileModeWrite);
    ASSERT_NE(handle, nullptr);
    FileWrite(handle, "x", 1);
    EXPECT_EQ(FileClose(handle), -1);

    handle = FileOpen("user:keep.txt", kFileModeWrite);
    ASSERT_NE(handle, nullptr);
    FileWrite(handle, "x", 1);
    EXPECT_EQ(FileClose(handle), 0);
    EXPECT_EQ(FileClose(nullptr), 0);
}
