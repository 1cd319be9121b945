// The world's service adapters that do more than forward a call: the
// string lookup with the key as its fallback, the file tests and paths, the
// XML reader through the file layer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "core/base/apphost.h"
#include "core/data/stringtable.h"
#include "core/file/folders.h"
#include "core/file/path.h"
#include "game/world/worldadapters.h"
#include "support/tableplatform.h"
#include "support/tempfolder.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// The table holds a backslash followed by "n", and the lookup turns the pair into a real line
// break. The second lookup answers with its own key.
TEST(WorldAdaptersTest, StringLookupFallsBackToTheKey)
{
    TablePlatform platform;
    platform.table.SetQuiet(true);
    platform.table.SetString("HELLO", "Hello\\nthere");
    platform.table.SetString("EMPTY", "");
    TPlatformHost* previous = TPlatformHost::Get();
    TPlatformHost::Set(&platform);
    EXPECT_EQ(LookupStringOrDefault(str("HELLO")), "Hello\nthere");
    EXPECT_EQ(LookupStringOrDefault(str("EMPTY")), "EMPTY");
    // The platform is a local object, so the global host pointer must be put back before it goes
    // out of scope.
    TPlatformHost::Set(previous);
}

// The modes are those of access(): 0 asks only whether the file exists, 4 whether it can be read,
// 2 whether it can be written. A file without any permission bits therefore still passes mode 0.
TEST(WorldAdaptersTest, FileAccessAndFullPaths)
{
    TempFolder temp("world_adapters");
    const std::string readable = temp / "readable.txt";
    const std::string locked = temp / "locked.txt";
    std::ofstream(readable) << "x";
    // The temporary stream closes at the end of this statement, so the text is written before the
    // bits are taken away.
    std::ofstream(locked) << "x";
    chmod(locked.c_str(), 0);
    const bool root = geteuid() == 0;  // root reads and writes whatever the bits say
    struct Case {
        std::string path;
        int mode;
        bool expected;
    };
    const Case cases[] = {
        {readable, 0, true}, {readable, 4, true}, {readable, 2, true}, {locked, 0, true},
        {locked, 4, root},   {temp / "missing.txt", 0, false}, {temp / "missing.txt", 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileAccessible(str(c.path.c_str()), c.mode), c.expected) << c.path << " " << c.mode;
    chmod(locked.c_str(), 0600);

    // The path need not exist; it is made absolute with the given part kept.
    const str full = GetFullPath("some/where.txt");
    EXPECT_EQ(full.c_str()[0], '/');
    EXPECT_NE(std::string(full.c_str()).find("some/where.txt"), std::string::npos);
}

// Covers a well-formed text, one whose item element is never closed, and a name that was not
// registered; the last two must both fail.
TEST(WorldAdaptersTest, XmlDocumentsComeThroughTheFileLayer)
{
    static const char kGood[] = "<?xml version=\"1.0\"?><root><item name=\"a\"/></root>";
    static const char kBroken[] = "<root><item></root>";
    // The size leaves out the literal's terminating zero, which is not part of the XML.
    RegisterMemoryFile("xml/good.xml", kGood, sizeof kGood - 1);
    RegisterMemoryFile("xml/broken.xml", kBroken, sizeof kBroken - 1);
    const std::pair<const char*, bool> cases[] = {{"xml/good.xml", true}, {"xml/broken.xml", false}, {"xml/none.xml", false}};
    for (const auto& [path, expected] : cases) {
        // A new document for each case, so no tree from an earlier load can be mistaken for this
        // one's result.
        TXmlDocument doc;
        EXPECT_EQ(LoadXmlDocument(doc, path), expected) << path;
        if (expected) { EXPECT_STREQ(doc.RootElement()->FirstChildElement("item")->Attribute("name"), "a"); }
    }
    RegisterMemoryFile("xml/good.xml", nullptr, 0);
    RegisterMemoryFile("xml/broken.xml", nullptr, 0);
}

}  // namespace
