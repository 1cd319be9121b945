// The settings store, the cheat gate, the platform reactions, the settings
// file and the command-line switches that store settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/base/commandline.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "base/settings_fixture.h"
#include "support/tempfolder.h"

using namespace TR50;
using TR50Test::FakeTarget;
using TR50Test::SettingsTest;
using TR50Test::TempFolder;
namespace fs = std::filesystem;

namespace {


// A stand-in cipher: the code is key + ":" + text reversed.
str FakeCipher(const str& text, const str& key) {
    // The text "abc" with the key "K" gives "K:cba", the code used in the gate tests.
    std::string t = text.c_str();
    return str((std::string(key.c_str()) + ":" + std::string(t.rbegin(), t.rend())).c_str());
}

// Lets the gate test pair an empty answer with an empty stored code, which are equal as strings.
str ReturnsEmpty(const str&, const str&) { return str(); }

}  // namespace

TEST_F(SettingsTest, GetReturnsStoredValueOrDefault) {
    // The fixture's Get passes "<absent>" as the default, so a key that was never stored differs
    // from one stored empty.
    EXPECT_EQ(Get("missing"), "<absent>");
    TSettings::Set("empty", "");
    EXPECT_EQ(Get("empty"), "");
    TSettings::Set("k", "one");
    TSettings::Set("k", "two");
    EXPECT_EQ(Get("k"), "two");
    // Keys are compared exactly: letter case makes another key.
    TSettings::Set("Width", "1");
    EXPECT_EQ(Get("width"), "<absent>");
    TSettings::Clear();
    EXPECT_EQ(Get("k"), "<absent>");
}

TEST_F(SettingsTest, GetBoolReadsTheLeadingInteger) {
    struct Case { const char* value; bool expected; };
    // The value is read up to the first character that does not fit a decimal integer: "1.5" reads
    // 1, "0.9" and "0x10" read 0, and text without a number reads 0. A leading blank or sign is
    // allowed, and any result but 0 counts as true.
    const Case cases[] = {
        {"1", true},   {"12abc", true}, {"-1", true},   {" 5", true},   {"1.5", true},
        {"0", false},  {"abc", false},  {"", false},    {"0.9", false}, {"0x10", false},
        {"00", false}, {"+3", true},
    };
    for (const Case& c : cases) {
        TSettings::Set("flag", c.value);
        EXPECT_EQ(TSettings::GetBool("flag"), c.expected) << '"' << c.value << '"';
    }
    EXPECT_FALSE(TSettings::GetBool("never-stored"));
}

TEST_F(SettingsTest, CheatGateCreatesItsKeysAndStaysClosedWithoutCipher) {
    EXPECT_EQ(Get("cheatcode"), "<absent>");
    // With nothing stored and no cipher the gate still runs through and writes "0" as its result.
    EvaluateCheatGate();
    // The gate creates its keys, so a default no longer applies.
    EXPECT_EQ(Get("cheatcode"), "");
    EXPECT_EQ(Get("encryptionkey"), "");
    EXPECT_EQ(Get("cheatmode"), "0");

    TSettings::Set("cheatcode", "anything");
    // Without a cipher there is nothing to compare with, so no code can match.
    EXPECT_EQ(Get("cheatmode"), "0");

    // A cipher that answers nothing never matches an empty code either.
    TSettings::SetCheatGateCipher(ReturnsEmpty);
    TSettings::Set("cheatcode", "");
    // Here the stored code and the cipher's answer are both empty and so equal, yet the gate must
    // stay closed.
    EXPECT_EQ(Get("cheatmode"), "0");
}

TEST_F(SettingsTest, CheatGateOpensOnTheEncipheredComputerId) {
    TSettings::SetCheatGateCipher(FakeCipher);
    TSettings::Set("encryptionkey", "K");
    TSettings::Set("computerid", "abc");
    // Storing the code runs the gate, so key and computer id are stored first and "cheatmode" can
    // be read straight afterwards.
    TSettings::Set("cheatcode", "wrong");
    EXPECT_EQ(Get("cheatmode"), "0");
    // The gate enciphers "abc" with "K" and gets "K:cba", the same as this code.
    TSettings::Set("cheatcode", "K:cba");
    EXPECT_EQ(Get("cheatmode"), "1");
    // Each of the three keys re-runs the gate.
    TSettings::Set("computerid", "xyz");
    // The cipher now gives "K:zyx", so the unchanged code no longer fits. An open gate closes
    // again as soon as one of its inputs changes.
    EXPECT_EQ(Get("cheatmode"), "0");
    TSettings::Set("computerid", "abc");
    EXPECT_EQ(Get("cheatmode"), "1");
    // The prefix changes to "L:", and the stored code still starts with "K:".
    TSettings::Set("encryptionkey", "L");
    EXPECT_EQ(Get("cheatmode"), "0");
    // Storing "cheatmode" itself runs nothing.
    TSettings::Set("cheatmode", "1");
    // A run of the gate would write "0" here, because the code does not fit the key "L"; the
    // stored "1" therefore shows that none took place.
    EXPECT_EQ(Get("cheatmode"), "1");
}

TEST_F(SettingsTest, ReactionsActOnlyOnceATargetIsAttached) {
    FakeTarget target;
    // The memory limit belongs to the log and is not reset by the fixture, so it is saved here and
    // put back at the end of the test.
    const int32_t before = GetLogMemoryLimit();
    TSettings::Set("memorymax", "12345");
    TSettings::Set("viewportscale", "2.5");
    TSettings::Set("getspecs", "1");
    // Without a target the values are stored but nothing acts on them, not even the memory limit,
    // which needs no call on the target.
    EXPECT_EQ(GetLogMemoryLimit(), before);
    EXPECT_EQ(target.viewportScale, -1.0f);
    EXPECT_EQ(Get("specs"), "<absent>");

    TSettings::AttachReactionTarget(&target);
    // The reaction hands the number on to the log, where GetLogMemoryLimit reads it.
    TSettings::Set("memorymax", "536870912");
    EXPECT_EQ(GetLogMemoryLimit(), 536870912);
    TSettings::Set("viewportscale", "1.25");
    EXPECT_FLOAT_EQ(target.viewportScale, 1.25f);
    TSettings::Set("getspecs", "/some/folder");
    // A count of one also shows that attaching does not replay the "getspecs" stored earlier. The
    // path as value makes no difference: the answer goes into the "specs" setting.
    EXPECT_EQ(target.specCalls, 1);
    EXPECT_EQ(Get("specs"), "<specs><A>1</A></specs>");
    TSettings::Set("collectdxspecs", "1");
    TSettings::Set("dumpdxspecs", "1");
    TSettings::Set("stopdxspecs", "1");
    TSettings::Set("unrelated", "1");
    // The calls arrive in the order in which the settings were stored, and the unrelated key adds
    // none.
    EXPECT_EQ(target.calls, "start;dump;stop;");

    // The target is a local that ends before TearDown runs, so it is detached while it still
    // exists.
    TSettings::AttachReactionTarget(nullptr);
    TSettings::Set("viewportscale", "3");
    EXPECT_FLOAT_EQ(target.viewportScale, 1.25f);
    // Puts the saved limit back through the log's memory form, which leaves folder and file alone.
    SetLogFolder(StrFormat("__MEMORYMAX__=%d", before).c_str());
}

TEST_F(SettingsTest, ReadersAndWriterRunTogether) {
    // Both values are atomic because the readers and the main thread use them at the same time.
    // The threads capture them by reference, so they must be joined before this function returns.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                str v = TSettings::Get("counter", "0");
                // The default "0" covers reads before "counter" is first stored, so the number is
                // never negative.
                EXPECT_GE(v.ToInt(), 0);
                reads.fetch_add(1);
                std::this_thread::yield();
            }
        });
    // Let the readers get going first (bounded wait).
    for (int spins = 0; reads.load() == 0 && spins < 2000; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // i % 50 gives 50 different keys: the first 50 stores add entries while the readers look up,
    // and the remaining 1950 replace values.
    for (int i = 0; i < 2000; ++i) TSettings::Set(StrFormat("key%d", i % 50), StrFormat("%d", i));
    for (int i = 0; i < 200; ++i) TSettings::Set("counter", StrFormat("%d", i));
    // Must be set before the joins, or the readers would loop without end.
    stop = true;
    for (auto& t : readers) t.join();
    // The main thread is the only writer, so the last value of its loop, 199, must be left.
    EXPECT_EQ(Get("counter"), "199");
    EXPECT_GT(reads.load(), 0);
}

TEST_F(SettingsTest, SettingsFileCases) {
    struct Case {
        const char* name;
        const char* xml;
        bool loads;
        std::map<std::string, std::string> expected;  // "<absent>" for keys that must not exist
    };
    // An element's value is its first child if that is text. In "<a><b>x</b>y</a>" the first child
    // is an element and in "<c>" a comment, so both are stored empty although text follows.
    // Attributes, the root's name and nested elements store nothing.
    const Case cases[] = {
        {"text value", "<settings><windowtitle>My Game</windowtitle></settings>", true,
         {{"windowtitle", "My Game"}}},
        {"attributes without text", "<s><glintmark on=\"1\"/><site a=\"b\"></site></s>", true,
         {{"glintmark", ""}, {"site", ""}, {"on", "<absent>"}, {"a", "<absent>"}}},
        {"root attributes and name", "<config nojit=\"1\"><x>1</x></config>", true,
         {{"nojit", "<absent>"}, {"config", "<absent>"}, {"x", "1"}}},
        {"duplicates keep the later", "<s><width>640</width><width>800</width></s>", true,
         {{"width", "800"}}},
        {"first child not text", "<s><a><b>x</b>y</a><c><!-- c -->z</c></s>", true,
         {{"a", ""}, {"c", ""}, {"b", "<absent>"}}},
        {"cdata and entities", "<s><a><![CDATA[1<2]]></a><b>x &amp; y</b></s>", true,
         {{"a", "1<2"}, {"b", "x & y"}}},
        {"utf-8 and declaration",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><s><t>caf\xC3\xA9</t></s>", true,
         {{"t", "caf\xC3\xA9"}}},
        {"malformed", "<s><a>1</a><b>2</s>", false, {{"a", "<absent>"}, {"cheatmode", "<absent>"}}},
        {"empty text", "", false, {{"cheatmode", "<absent>"}}},
        {"no root", "<?xml version=\"1.0\"?>", false, {{"cheatmode", "<absent>"}}},
    };
    for (const Case& c : cases) {
        // The store is shared by the whole process, so keys from the row before could satisfy or
        // spoil this one.
        TSettings::Clear();
        EXPECT_EQ(LoadSettingsXml(c.xml), c.loads) << c.name;
        // For the malformed row "a" must be absent although its element is complete, so a file
        // that fails to parse stores nothing.
        for (const auto& [key, value] : c.expected) EXPECT_EQ(Get(key.c_str()), value) << c.name << ": " << key;
        // The gate runs exactly when the file loads.
        EXPECT_EQ(Get("cheatmode"), c.loads ? "0" : "<absent>") << c.name;
    }
}

TEST_F(SettingsTest, SettingsFileIsReadRelativeToTheCurrentFolder) {
    TempFolder folder{"tr50_settings_"};
    fs::create_directories(folder.Path() + "/assets");
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // loaded.
    std::ofstream(folder.Path() + "/assets/settings.xml") << "<s><gamename>Tilly</gamename></s>";
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    // The current folder belongs to the whole process. The results are therefore kept in variables
    // and checked after the way back, so a failed check cannot leave later tests in the wrong
    // folder.
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    bool loaded = LoadSettingsFile();
    // The name may start with "::" and use backslashes; it reaches the same file as the default
    // name.
    bool loadedBackslash = LoadSettingsFile("::assets\\settings.xml");
    bool missing = LoadSettingsFile("::assets/absent.xml");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(loadedBackslash);
    EXPECT_FALSE(missing);
    // The load of the absent file came last and must not have removed what the earlier ones
    // stored.
    EXPECT_EQ(Get("gamename"), "Tilly");

    // Opening the file again empties it first, so just the broken text is left.
    std::ofstream(folder.Path() + "/assets/settings.xml") << "<s><gamename>Broken";
    TSettings::Clear();
    // An absolute path may follow the "::" as well.
    EXPECT_FALSE(LoadSettingsFile(("::" + folder.Path() + "/assets/settings.xml").c_str()));
    EXPECT_EQ(Get("gamename"), "<absent>");
}

TEST_F(SettingsTest, OptionsPairs) {
    struct Case {
        const char* line;
        int stored;
        std::map<std::string, std::string> expected;
    };
    // In the first row the value 600 ends at the blank and "-wd" is stored as a third pair. A word
    // without "=" stores nothing, whereas "==x" stores "x" under an empty key. A blank right after
    // "options=" ends the list before it starts, and a blank right after "b=" leaves that value
    // empty.
    const Case cases[] = {
        {"game options=width=800&height=600 -wd=X:\\data", 3,
         {{"width", "800"}, {"height", "600"}, {"-wd", "X:\\data"}}},
        {"options==x", 1, {{"", "x"}}},
        {"options=word", 0, {{"word", "<absent>"}}},
        {"options=a=1", 1, {{"a", "1"}}},
        {"options= a=1", 0, {{"a", "<absent>"}}},
        {"options=a=1&b= c", 2, {{"a", "1"}, {"b", ""}, {"c", "<absent>"}}},
        {"options=a=&b=2", 2, {{"a", ""}, {"b", "2"}}},
        // A value runs to the next "&" even across a space.
        {"options=portalname=Big Games&site=host", 2,
         {{"portalname", "Big Games"}, {"site", "host"}}},
        {"-wd=X no options here", 0, {{"-wd", "<absent>"}}},
    };
    for (const Case& c : cases) {
        TSettings::Clear();
        // The return value counts the pairs stored, including those with an empty key or value.
        EXPECT_EQ(ApplyOptionsSwitch(c.line), c.stored) << c.line;
        for (const auto& [key, value] : c.expected) EXPECT_EQ(Get(key.c_str()), value) << c.line << ": " << key;
    }
}

TEST_F(SettingsTest, LaterStoresWin) {
    // File, direct store and command line all write to one store without ranks, so the order of
    // the calls decides: 640, then 700, then 800.
    ASSERT_TRUE(LoadSettingsXml("<s><width>640</width><site>file</site></s>"));
    TSettings::Set("width", "700");  // the game's settings function
    ApplyOptionsSwitch("tillory.exe options=width=800");
    EXPECT_EQ(Get("width"), "800");
    // A key that the later sources do not name keeps its value from the file.
    EXPECT_EQ(Get("site"), "file");
}

TEST_F(SettingsTest, CheatSwitch) {
    struct Case { const char* line; const char* code; };
    // One character after the switch, a blank or "=", is skipped and the code runs to the next
    // blank. With two blanks the second one ends the code at once, so it is empty.
    const Case cases[] = {
        {"game --cheat abc def", "abc"},
        {"game --cheat=xyz", "xyz"},
        {"game --cheat", ""},
        {"game --cheat ", ""},
        {"--cheat  two-spaces", ""},
        {"game -x", "<absent>"},
    };
    for (const Case& c : cases) {
        TSettings::Clear();
        // The result tells whether the switch is on the line, not whether a code came with it: a
        // bare "--cheat" returns true and stores an empty code.
        EXPECT_EQ(ApplyCheatSwitch(c.line), std::string(c.code) != "<absent>") << c.line;
        EXPECT_EQ(Get("cheatcode"), c.code) << c.line;
        // Storing the code runs the gate.
        if (std::string(c.code) != "<absent>") {
            // No cipher is attached in this test, so the gate runs and stays closed whatever the
            // code is.
            EXPECT_EQ(Get("cheatmode"), "0") << c.line;
        }
    }
}

TEST_F(SettingsTest, UrlAndStringTestSwitches) {
    struct Case { const char* line; const char* url; const char* stringtest; };
    // The URL keeps its own "?" and "=" and ends at the first blank or at the end of the line. The
    // two switches may stand in either order.
    const Case cases[] = {
        {"game -url=http://example.test/a?b=1 --stringtest", "http://example.test/a?b=1", "1"},
        {"game --stringtest -url=http://x.test/rest of line", "http://x.test/rest", "1"},
        {"game -url=http://end.test/x", "http://end.test/x", "<absent>"},
        {"game -url=", "", "<absent>"},
        {"game", "<absent>", "<absent>"},
    };
    for (const Case& c : cases) {
        TSettings::Clear();
        ApplyUrlSwitch(c.line);
        ApplyStringTestSwitch(c.line);
        EXPECT_EQ(Get("downloadurl"), c.url) << c.line;
        EXPECT_EQ(Get("stringtest"), c.stringtest) << c.line;
    }
}

TEST_F(SettingsTest, WorkingDirSwitch) {
    struct Case { const char* line; bool present; const char* folder; };
    // Quotes allow blanks in the folder and are not part of the result; if the closing one is
    // missing, the rest of the line is taken. An empty folder after "-wd=" still counts as
    // present, which the separate flag tells apart from no switch.
    const Case cases[] = {
        {"game -wd=X:\\data -y", true, "X:\\data"},
        {"game -wd=\"C:\\My Games\\x\" -y", true, "C:\\My Games\\x"},
        {"game -wd=\"unterminated folder", true, "unterminated folder"},
        {"game -wd=", true, ""},
        {"game", false, ""},
    };
    for (const Case& c : cases) {
        str folder;
        EXPECT_EQ(GetWorkingDirSwitch(c.line, folder), c.present) << c.line;
        EXPECT_STREQ(folder.c_str(), c.folder) << c.line;
    }

    TempFolder temp{"tr50_settings_"};
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    // The folder is quoted, so a temporary path with blanks in it would work too.
    bool moved = ApplyWorkingDirSwitch(("game -wd=\"" + temp.Path() + "\"").c_str());
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof(now)), nullptr);
    // The folder is read again after this call, to show that a refused switch leaves the process
    // where it was.
    bool refused = ApplyWorkingDirSwitch("game -wd=/no/such/folder/at/all");
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    // Goes back before the results are checked, so the process does not stay in the temporary
    // folder.
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(moved);
    // Compares canonical paths, because the temporary folder may be reached through a symbolic
    // link that getcwd reports resolved.
    EXPECT_EQ(fs::canonical(now), fs::canonical(temp.Path()));
    EXPECT_FALSE(refused);
    EXPECT_STREQ(after, now);
    EXPECT_FALSE(ApplyWorkingDirSwitch("game"));
}

TEST_F(SettingsTest, WorkingDirSwitchLogsTheFolderBeforeEnteringIt) {
    TempFolder logs{"tr50_settings_log_"}, target{"tr50_settings_wd_"};
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    // The log lies in a folder of its own, apart from the one being entered, so the two cannot be
    // mixed up.
    SetLogFolder(logs.Path().c_str());
    bool moved = ApplyWorkingDirSwitch(("game -wd=" + target.Path() + " -x").c_str());
    // The settings fixture does not turn the log off, so the test has to do it before its folder
    // goes.
    SetLogFolder(nullptr);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(moved);
    std::ifstream in(logs.Path() + "/logfile.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The newline right after the path shows that the blank before "-x" ended the folder name.
    EXPECT_NE(text.find(": Switching current directory to: " + target.Path() + "\n"), std::string::npos)
        << text;
}
