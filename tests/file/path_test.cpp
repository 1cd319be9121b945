// Tests of path resolution: prefixes, the "::" bypass, "assets/", the file
// index built from folders, the exclusion list, enumeration and the mount.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file/files_fixture.h"
#include "support/logcapture.h"
#include "core/base/settings.h"

using namespace TR50;
using TR50Test::FileSystemTest;
using TR50Test::WriteBytes;

namespace {

// SetUp only lays out a small tree under temp_ and points the engine at its folders. A test that
// looks up plain names or enumerates has to call IndexFolder or MountFileSystem itself.
class PathTest : public FileSystemTest {
protected:
    void SetUp() override {
        FileSystemTest::SetUp();
        user_ = temp_ / "User Data";
        common_ = temp_ / "common";
        assets_ = temp_ / "assets";
        WriteBytes(user_ + "/exists.txt", "u");
        WriteBytes(user_ + "/Mixed.TXT", "m");
        WriteBytes(common_ + "/shared.txt", "c");
        // Capitals in the disk names make the tests tell a lookup key, which is lower case, from
        // the real path.
        WriteBytes(assets_ + "/Images/Logo.PNG", "logo");
        WriteBytes(assets_ + "/scripts/a.lua", "a");
        WriteBytes(assets_ + "/scripts/sub/b.lua", "b");
        // Shares its first letters with the folder "scripts", so an enumeration of that folder
        // that compared letters without looking for the separator would wrongly list it.
        WriteBytes(assets_ + "/scriptsx.lua", "x");
        WriteBytes(assets_ + "/debug/tool.lua", "d");
        WriteBytes(assets_ + "/.svn/entries", "s");
        // The third folder, the one behind "desktop:", stays empty here; a test that needs that
        // prefix sets the folders again.
        SetFileSystemFolders(str(user_.c_str()), str(common_.c_str()), str());
        SetAssetFolder(str(assets_.c_str()));
    }

    // Collects the indexed names below a prefix; sub also takes in the folders further down.
    std::vector<std::string> Enumerate(const char* prefix, bool sub) {
        std::vector<std::string> names;
        str name;
        // The name is cursor and result at once: it starts empty, and each call gets the previous
        // name back to find the next. The limit of 50 ends the loop should the enumeration fail to
        // finish, so a tree used with this helper must stay smaller than that.
        while (FileIndexNext(str(prefix), name, sub) && names.size() < 50)
            names.emplace_back(name.c_str());
        return names;
    }

    std::string user_, common_, assets_;
};

}  // namespace

TEST_F(PathTest, ResolvesPrefixesBypassAndIndexedNames) {
    // The empty second argument gives the asset files keys without a prefix, which is what the
    // plain names in the table need.
    IndexFolder(str(assets_.c_str()), str());
    const std::string logo = assets_ + "/Images/Logo.PNG";
    // Lies beside the user, common and asset folders rather than in one of them, so the "::" form
    // is what reaches it.
    const std::string outside = temp_ / "outside.txt";
    WriteBytes(outside, "o");
    struct Case {
        std::string name;
        // With true a name without a file resolves to nothing; with false the path is built
        // although no file is there, as the two "user:missing.txt" rows show.
        bool check;
        std::string expected;  // empty: does not resolve
    };
    // Parent steps are judged by where they end. "a/../b.txt" goes one level down and one up and
    // stays inside, while "a/../../escape.txt" ends one level above the folder and is refused.
    // "assetsX/" shows that "assets" is dropped only as a whole folder name.
    const Case cases[] = {
        {"user:exists.txt", true, user_ + "/exists.txt"},
        {"USER:Exists.TXT", true, user_ + "/exists.txt"},
        {"user:missing.txt", true, ""},
        {"user:missing.txt", false, user_ + "/missing.txt"},
        {"user:Mixed.TXT", true, user_ + "/Mixed.TXT"},  // capitals made outside the engine
        {"common:shared.txt", true, common_ + "/shared.txt"},
        {"desktop:anything.txt", false, ""},  // empty folder disables the prefix
        {"user:a/../b.txt", false, user_ + "/b.txt"},
        {"user:../escape.txt", false, ""},
        {"user:a/../../escape.txt", false, ""},
        {"user:..\\escape.txt", false, ""},
        {"user:", false, ""},
        {"images/logo.png", true, logo},
        {"Images/Logo.PNG", true, logo},
        {"images\\logo.png", true, logo},
        {"assets/images/logo.png", true, logo},
        {"assets\\images\\logo.png", true, logo},
        {"assetsX/logo.png", true, ""},
        {"images/none.png", true, ""},
        {"::" + outside, true, outside},
        {"::" + temp_ / "missing.txt", true, ""},
        {"exists.txt", true, ""},  // plain names resolve only through the index
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(c.name, c.check), c.expected) << c.name << " check " << c.check;

    // Opening a file has to take the same route as resolving it, so differently spelled names must
    // yield the bytes written in SetUp.
    EXPECT_EQ(TR50Test::ReadEngineFile("IMAGES/LOGO.PNG"), "logo");
    EXPECT_EQ(TR50Test::ReadEngineFile("user:exists.txt"), "u");
}

TEST_F(PathTest, BypassKeepsCaseAndIsNeverCached) {
    // The capitals matter on a case-sensitive disk, where a lowered path would miss the file.
    std::string file = temp_ / "Case/Data.BIN";
    WriteBytes(file, "bytes");
    // Taken before the read, so that an entry added by the bypass would show as a larger index.
    size_t before = GetFileIndexSize();
    EXPECT_EQ(TR50Test::ReadEngineFile("::" + file), "bytes");
    EXPECT_EQ(GetFileIndexSize(), before);
    // A disk file named like a pack location is still a disk file.
    std::string cwd = std::filesystem::current_path().string();
    // The name after "::" must begin with "@" to look like a pack location, which an absolute path
    // can't do. The test therefore uses a relative name and makes temp_ the working directory.
    ASSERT_EQ(chdir(temp_.Path().c_str()), 0);
    WriteBytes(temp_ / "@0:0,4", "disk");
    EXPECT_EQ(TR50Test::ReadEngineFile("::@0:0,4"), "disk");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(PathTest, PrefixedNamesAreCachedOnceResolved) {
    // This miss must not be remembered, or the file created next would stay invisible.
    EXPECT_FALSE(TFileSystem::FileExists("user:new.txt"));
    TFile file;
    ASSERT_TRUE(file.Open(str("user:new.txt"), kFileModeWrite));
    file.Close();
    // Removed directly on disk, so the engine is not told and its cached name stays.
    std::filesystem::remove(user_ + "/new.txt");
    // The cache answers even though the file is gone again.
    EXPECT_TRUE(TFileSystem::FileExists("user:new.txt"));
    // Opening does go to the disk: a cached name says where a file was found, not that it can
    // still be read.
    EXPECT_FALSE(file.Open(str("user:new.txt"), kFileModeRead));
}

TEST_F(PathTest, ChangingAFolderDropsTheNamesResolvedIntoTheOldOne) {
    // Names resolved (and cached) under each prefix, then every folder moves:
    // the names resolve into the new folders, and only under the prefixes
    // whose folder changed.
    const std::string desktop = temp_ / "desktop";
    // SetUp leaves the desktop folder empty, which would disable its prefix, so all three folders
    // are set here.
    SetFileSystemFolders(str(user_.c_str()), str(common_.c_str()), str(desktop.c_str()));
    const char* names[] = {"user:a/answer.xml", "common:answer.xml", "desktop:answer.xml"};
    // None of these files exists, hence the unchecked form; a non-empty path is enough to show
    // that the name resolved.
    for (const char* name : names) EXPECT_NE(ResolvePath(str(name), false).c_str()[0], 0) << name;

    const std::string user2 = temp_ / "user2", desktop2 = temp_ / "desktop2";
    // User and desktop move while common keeps its folder, so one call shows both the dropped and
    // the kept names.
    SetFileSystemFolders(str(user2.c_str()), str(common_.c_str()), str(desktop2.c_str()));
    EXPECT_EQ(std::string(ResolvePath(str("user:a/answer.xml"), false).c_str()), user2 + "/a/answer.xml");
    EXPECT_EQ(std::string(ResolvePath(str("common:answer.xml"), false).c_str()), common_ + "/answer.xml");
    EXPECT_EQ(std::string(ResolvePath(str("desktop:answer.xml"), false).c_str()), desktop2 + "/answer.xml");

    // A folder that goes away takes its names with it.
    SetFileSystemFolders(str(user2.c_str()), str(), str(desktop2.c_str()));
    EXPECT_STREQ(ResolvePath(str("common:answer.xml"), false).c_str(), "");
}

TEST_F(PathTest, ExclusionListTokens) {
    struct Case {
        const char* text;
        // The expected return value: true when the text holds the token "-*", wherever it stands.
        bool clears;
        std::vector<std::string> excluded;
        std::vector<std::string> allowed;
    };
    // Space, tab and line ends all separate tokens, case is ignored and a backslash counts as a
    // slash. "-*" drops what was listed before it, so "a.png -* b.png" leaves just b.png excluded.
    const Case cases[] = {
        {"a.png\tB.PNG\r\nc.png", false, {"a.png", "b.png", "c.png"}, {"d.png"}},
        {"a.png -* b.png", true, {"b.png"}, {"a.png"}},
        {"-*", true, {}, {"a.png"}},
        {"images\\x.png", false, {"images/x.png"}, {}},
        {"", false, {}, {"a.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The list outlives the call that filled it, so each row first empties what the row before
        // left.
        ParseExclusionList("-*", true);
        EXPECT_EQ(ParseExclusionList(c.text, true), c.clears);
        for (const std::string& name : c.excluded)
            EXPECT_FALSE(IsFileAllowed(str(name.c_str()))) << name;
        for (const std::string& name : c.allowed)
            EXPECT_TRUE(IsFileAllowed(str(name.c_str()))) << name;
    }
    ParseExclusionList("-*", true);
    ParseExclusionList("a.png b.png", true);
    // With false the listed names are taken off the list again: a.png is allowed, b.png stays
    // excluded, and the result is false because no "-*" was met.
    EXPECT_FALSE(ParseExclusionList("A.PNG", false));
    EXPECT_TRUE(IsFileAllowed(str("a.png")));
    EXPECT_FALSE(IsFileAllowed(str("b.png")));
}

TEST_F(PathTest, ExcludedNamesStayOutOfTheIndexButUserFilesStayWritable) {
    // Parsed before the folders are indexed, so that the walk can already leave out the listed
    // names.
    ParseExclusionList("debug images/logo.png user:exists.txt", true);
    IndexFolder(str(assets_.c_str()), str());
    IndexFolder(str(user_.c_str()), str("user:"));
    EXPECT_FALSE(TFileSystem::FileExists("images/logo.png"));
    EXPECT_FALSE(TFileSystem::FileExists("debug/tool.lua")) << "a listed folder is skipped whole";
    EXPECT_TRUE(TFileSystem::FileExists("scripts/a.lua"));
    EXPECT_FALSE(TFileSystem::FileExists("user:exists.txt"));
    EXPECT_FALSE(TFileSystem::FileExists(".svn/entries"));

    TFile file;
    // Exclusion hides a name from lookups but must not stop the game from writing its own user
    // file.
    ASSERT_TRUE(file.Open(str("user:exists.txt"), kFileModeWrite));
    EXPECT_EQ(file.WriteString(str("new")), 3);
    file.Close();
    // Checked under the disk path, since the engine name is excluded.
    EXPECT_EQ(TR50Test::ReadAll(user_ + "/exists.txt"), "new");
}

TEST_F(PathTest, FileIndexNextEnumeratesAFolder) {
    IndexFolder(str(assets_.c_str()), str());
    IndexFolder(str(user_.c_str()), str("user:"));
    IndexFolder(str(common_.c_str()), str("common:"));
    WriteBytes(user_ + "/saves/slot.dat", "s");
    // The user folder is indexed a second time to pick up slot.dat; the names known from the first
    // pass must not appear twice below.
    IndexFolder(str(user_.c_str()), str("user:"));

    EXPECT_EQ(Enumerate("scripts", false), (std::vector<std::string>{"scripts/a.lua"}));
    EXPECT_EQ(Enumerate("Scripts/", true),
              (std::vector<std::string>{"scripts/a.lua", "scripts/sub/b.lua"}));
    EXPECT_EQ(Enumerate("scripts/sub", false), (std::vector<std::string>{"scripts/sub/b.lua"}));
    // Keys are lower case, so Mixed.TXT is listed as mixed.txt, and saves/slot.dat is left out
    // because it lies one level further down.
    EXPECT_EQ(Enumerate("user:", false),
              (std::vector<std::string>{"user:exists.txt", "user:mixed.txt"}));
    EXPECT_EQ(Enumerate("nothing", true), std::vector<std::string>{});
    // The top level holds the loose files of the asset folder's root.
    std::vector<std::string> top = Enumerate("", false);
    EXPECT_NE(std::find(top.begin(), top.end(), "scriptsx.lua"), top.end());
    EXPECT_EQ(std::find(top.begin(), top.end(), "scripts/a.lua"), top.end());
}

// Links to a folder itself or to one walked already neither loop nor
// multiply the walk: each folder is walked once, under the first name met.
TEST_F(PathTest, LinkedFoldersAreWalkedOnce) {
    TR50Test::LogCapture log;
    const std::string loop = user_ + "/loop";
    WriteBytes(loop + "/file.txt", "f");
    // A relative link target counts from the link's own folder, so "." leads back to loop itself.
    ASSERT_EQ(symlink(".", (loop + "/again").c_str()), 0);
    ASSERT_EQ(symlink(loop.c_str(), (loop + "/twice").c_str()), 0);
    // A chain where each folder links twice to the next: 2^40 paths.
    std::string chain = user_ + "/chain";
    for (int i = 0; i < 40; ++i) {
        std::string next = chain + "/n";
        std::filesystem::create_directories(next);
        // Both links and the real folder n lead to the same place, so a walk that didn't remember
        // visited folders would multiply at every level.
        ASSERT_EQ(symlink("n", (chain + "/l1").c_str()), 0);
        ASSERT_EQ(symlink("n", (chain + "/l2").c_str()), 0);
        chain = next;
    }
    WriteBytes(chain + "/deep.txt", "d");
    IndexFolder(str(user_.c_str()), str("user:"));
    std::vector<std::string> all = Enumerate("user:", true);
    EXPECT_EQ(std::count(all.begin(), all.end(), "user:loop/file.txt"), 1);
    for (const std::string& name : all) {
        EXPECT_EQ(name.find("again"), std::string::npos) << name;
        EXPECT_EQ(name.find("twice"), std::string::npos) << name;
    }
    // The walk may enter a chain folder through n, l1 or l2, whichever it meets first, so only the
    // file's own name is checked, not the path to it.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& n) { return n.find("deep.txt") != std::string::npos; }),
              1);
    EXPECT_TRUE(log.Contains("was indexed already; skipped")) << log.Text();
}

TEST_F(PathTest, LocationsKeepTheRealCaseOfDiskFiles) {
    IndexFolder(str(assets_.c_str()), str());
    EXPECT_EQ(std::string(GetFileIndexEntry(str("images/logo.png")).c_str()),
              assets_ + "/Images/Logo.PNG");
    // A folder below the asset folder gets keys relative to the asset folder.
    ClearFileIndex();
    IndexFolder(str((assets_ + "/scripts").c_str()), str());
    EXPECT_TRUE(TFileSystem::FileExists("scripts/sub/b.lua"));
}

TEST_F(PathTest, MountReadsTheTokenFileAndIndexesTheFolders) {
    // The two files hide different scripts, so what is missing after the mount tells which of them
    // was read.
    WriteBytes(temp_ / "final.txt", "scripts/a.lua");
    WriteBytes(temp_ / "glintmark.txt", "scripts/sub/b.lua");
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(temp_.Path().c_str()), 0);

    struct Case {
        bool glintmark;
        const char* activex;
        const char* hidden;
        const char* shown;
        // With "activex" at "1" the user and common folders are not enumerated, though their
        // prefixes still work.
        bool userEnumerated;
    };
    const Case cases[] = {
        {false, "0", "scripts/a.lua", "scripts/sub/b.lua", true},
        {true, "0", "scripts/sub/b.lua", "scripts/a.lua", true},
        {false, "1", "scripts/a.lua", "scripts/sub/b.lua", false},
    };
    // Settings outlast this test, so the old value is kept and put back after the loop.
    str savedActivex = TSettings::Get(str("activex"), str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden);
        // Starts each row without the previous row's mount; the folders are set again afterwards
        // and before the new mount.
        Reset();
        SetFileSystemFolders(str(user_.c_str()), str(common_.c_str()), str());
        SetAssetFolder(str(assets_.c_str()));
        SetGlintmarkTokenFile(c.glintmark);
        TSettings::Set(str("activex"), str(c.activex));
        MountFileSystem();
        EXPECT_FALSE(TFileSystem::FileExists(c.hidden));
        EXPECT_TRUE(TFileSystem::FileExists(c.shown));
        // The two user files are exists.txt and Mixed.TXT; the common folder holds just
        // shared.txt.
        EXPECT_EQ(Enumerate("user:", false).size(), c.userEnumerated ? 2u : 0u);
        EXPECT_EQ(Enumerate("common:", false).size(), c.userEnumerated ? 1u : 0u);
        // "user:" names resolve either way.
        EXPECT_TRUE(TFileSystem::FileExists("user:exists.txt"));
    }
    TSettings::Set(str("activex"), savedActivex);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(PathTest, OversizedTokenFileIsIgnored) {
    // A valid token comes first and only blanks follow, 100014 bytes in all. Reading just the
    // beginning of the file would still exclude the script, so the check passes only if the whole
    // file is ignored.
    WriteBytes(temp_ / "final.txt", "scripts/a.lua " + std::string(100000, ' '));
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(temp_.Path().c_str()), 0);
    MountFileSystem();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_TRUE(IsFileAllowed(str("scripts/a.lua")));
}

TEST_F(PathTest, MountHookRunsFirst) {
    // Static so that the hook can count without capturing anything; the separate reset keeps the
    // count right when the test is repeated in one process.
    static int calls = 0;
    calls = 0;
    SetFileSystemMountHook([] {
        // Static because the bytes are read after the hook has returned; the length 3 leaves out
        // the terminating zero.
        static const char image[] = "png";
        ++calls;
        RegisterMemoryFile(str("__systemcursor__.png"), image, 3);
    });
    MountFileSystem();
    // Removed again so that mounts in later tests don't run this hook.
    SetFileSystemMountHook(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(TR50Test::ReadEngineFile("__systemcursor__.png"), "png");
}
