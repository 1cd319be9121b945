// Data folders below a temporary XDG root, the desktop folder, directory
// listing, full paths and GUIDs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file/directoryiterator.h"
#include "core/file/folders.h"
#include "core/base/guid.h"
#include "core/engine/platformimpl.h"
#include "core/base/settings.h"
#include "support/tempfolder.h"

using namespace TR50;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value removes the variable for the life of the object. The old value is copied into a
    // string because the pointer from getenv may no longer hold after setenv or unsetenv.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // A variable that was absent is removed again instead of being set to empty, because the code
    // under test may treat the two differently.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

class FoldersTest : public ::testing::Test {
protected:
    // The system root is set to a folder that is not created here. A test that wants it writable
    // makes the folder itself.
    void SetUp() override {
        userRoot_ = root_ + "/user";
        TSettings::Clear();
        SetSystemDataRoot((root_ + "/system").c_str());
    }
    // The system root and the settings belong to the whole process, so they are put back for the
    // tests that follow.
    void TearDown() override {
        SetSystemDataRoot("/var/lib");
        TSettings::Clear();
    }
    // Members are initialised in the order of declaration, so the temporary folder must stand
    // before root_, which takes its path.
    TR50Test::TempFolder temp_{"tr50_folders_"};
    std::string root_ = temp_.Path();
    std::string userRoot_;
};

}  // namespace

// An absent publisher gives the default "Corvane", while an empty one leaves the level out
// altogether. A trailing separator is dropped, and an inner one makes nested folders, so
// "Acme/Games" becomes two levels.
TEST_F(FoldersTest, UserFolderFollowsThePublisherSetting) {
    ScopedEnv xdg("XDG_DATA_HOME", userRoot_.c_str());
    struct Case { const char* publisher; std::string expected; };
    const Case cases[] = {
        {nullptr, userRoot_ + "/Corvane/Tillory Game/"},
        {"", userRoot_ + "/Tillory Game/"},
        {"Acme\\", userRoot_ + "/Acme/Tillory Game/"},
        {"Acme/Games", userRoot_ + "/Acme/Games/Tillory Game/"},
    };
    for (const Case& c : cases) {
        // Clearing per row is what makes the publisher absent in a row with a null one, whatever
        // an earlier row has set.
        TSettings::Clear();
        if (c.publisher) TSettings::Set("publisher", c.publisher);
        str folder = GetDataFolder(false, "Tillory Game");
        EXPECT_EQ(folder.c_str(), c.expected) << (c.publisher ? c.publisher : "(absent)");
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    EXPECT_TRUE(fs::is_directory(userRoot_ + "/Corvane"));
}

TEST_F(FoldersTest, CommonFolderUsesTheSystemRootOnlyWhenWritable) {
    ScopedEnv xdg("XDG_DATA_HOME", userRoot_.c_str());
    // The system root does not exist yet: not writable, so the user root.
    EXPECT_EQ(std::string(GetDataFolder(true, "Game").c_str()), userRoot_ + "/Corvane/Game/");
    // Only the root itself is made. The call must create the publisher and game levels below it.
    fs::create_directories(root_ + "/system");
    EXPECT_EQ(std::string(GetDataFolder(true, "Game").c_str()), root_ + "/system/Corvane/Game/");
    EXPECT_TRUE(fs::is_directory(root_ + "/system/Corvane/Game"));
}

// The result has three forms: 0 when the path was written, a positive size when the buffer is too
// small, and -1 when a pointer is missing.
TEST_F(FoldersTest, TooSmallBufferAnswersTheNeededSizeAndCreatesNothing) {
    ScopedEnv xdg("XDG_DATA_HOME", userRoot_.c_str());
    std::string expected = userRoot_ + "/Corvane/Game/";
    char small[8];
    int needed = GetDataFolderPath(false, "Game", small, sizeof(small));
    // The size answered includes the terminating zero, hence one more than the length of the path.
    EXPECT_EQ(needed, int(expected.size()) + 1);
    EXPECT_FALSE(fs::exists(userRoot_ + "/Corvane"));

    // A buffer of exactly the answered size must do, so a caller can ask once, allocate and call
    // again.
    std::vector<char> exact(static_cast<size_t>(needed));
    EXPECT_EQ(GetDataFolderPath(false, "Game", exact.data(), needed), 0);
    EXPECT_EQ(std::string(exact.data()), expected);

    EXPECT_EQ(GetDataFolderPath(false, nullptr, exact.data(), needed), -1);
    EXPECT_EQ(GetDataFolderPath(false, "Game", nullptr, 100), -1);
}

// A data folder that cannot be made says which folder and why, for the
// message the engine prints when it runs without one.
TEST_F(FoldersTest, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
    std::ofstream(root_ + "/plain") << "a file, not a folder";
    // The first three rows put the plain file at different levels: above the root, as the root and
    // as the publisher folder. The message names the folder that failed, not the full path that
    // was wanted. The row that succeeds comes last, so it also shows that success leaves no old
    // message behind.
    struct Case {
        const char* what;
        std::string xdgRoot, publisher;
        std::string failure;  // empty: the folder is made
    } cases[] = {
        {"root below a file", root_ + "/plain/data", "Corvane",
         "cannot make the folder " + root_ + "/plain/data: Not a directory"},
        {"root is a file", root_ + "/plain", "Corvane", "cannot make the folder " + root_ + "/plain: Not a directory"},
        {"publisher folder is a file", root_, "plain",
         "cannot make the folder " + root_ + "/plain: Not a directory"},
        {"made", userRoot_, "Corvane", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdgRoot.c_str());
        TSettings::Set("publisher", c.publisher.c_str());
        char buffer[4096];
        EXPECT_EQ(GetDataFolderPath(false, "Game", buffer, sizeof buffer), c.failure.empty() ? 0 : -1);
        EXPECT_EQ(std::string(GetDataFolderFailure().c_str()), c.failure);
    }
}

// The XDG base directory rules accept absolute paths only, so a relative value counts as unset and
// the default below HOME is used.
TEST_F(FoldersTest, RelativeXdgRootFallsBackToHome) {
    std::string home = root_ + "/home";
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv xdg("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(std::string(GetDataFolder(false, "Game").c_str()),
              home + "/.local/share/Corvane/Game/");
}

// The sources are tried in this order: the environment variable, the entry in user-dirs.dirs below
// the configuration folder, then "Desktop" below HOME.
TEST_F(FoldersTest, DesktopFolder) {
    std::string home = root_ + "/home";
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv cfg("XDG_CONFIG_HOME", (root_ + "/config").c_str());
    {
        ScopedEnv d("XDG_DESKTOP_DIR", (root_ + "/desk").c_str());
        EXPECT_EQ(std::string(GetDesktopFolder().c_str()), root_ + "/desk/");
        EXPECT_TRUE(fs::is_directory(root_ + "/desk"));
    }
    // Null removes the variable, so a value from the tester's own session cannot hide the two
    // later sources.
    ScopedEnv d("XDG_DESKTOP_DIR", nullptr);
    EXPECT_EQ(std::string(GetDesktopFolder().c_str()), home + "/Desktop/");

    fs::create_directories(root_ + "/config");
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the next lookup. "$HOME" stands literally in the file and has to be expanded by the
    // lookup.
    std::ofstream(root_ + "/config/user-dirs.dirs")
        << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(std::string(GetDesktopFolder().c_str()), home + "/Schreibtisch/");

    char tiny[4];
    // Unlike the data folder call, this one answers -1 for a small buffer and not the size needed.
    EXPECT_EQ(GetDesktopFolderPath(tiny, sizeof(tiny)), -1);
    EXPECT_EQ(GetDesktopFolderPath(nullptr, 100), -1);
}

TEST_F(FoldersTest, DirectoryListing) {
    std::string dir = root_ + "/list";
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/a.txt") << "a";
    std::ofstream(dir + "/b.cvp") << "b";

    // The same iterator serves the whole test, so it is also opened again after it has run to its
    // end. Without the folder flag, Next skips "sub".
    TDirectoryIterator it;
    ASSERT_TRUE(it.Open(dir.c_str()));
    // Directory order is not defined, so the names are compared as a set.
    std::set<std::string> files;
    str name;
    while (it.Next(name)) files.insert(name.c_str());
    EXPECT_EQ(files, (std::set<std::string>{"a.txt", "b.cvp"}));
    // Reaching the end closes the iterator by itself, and a further Next simply answers false.
    EXPECT_FALSE(it.IsOpen());
    EXPECT_FALSE(it.Next(name));

    // With the flag, folders come too; a trailing separator of either kind works.
    for (const std::string& folder : {dir + "/", dir + "\\"}) {
        SCOPED_TRACE(folder);
        std::set<std::string> all, folders;
        const bool opened = it.Open(folder.c_str());
        EXPECT_TRUE(opened) << folder;
        // A failed open skips only this spelling, so the other one is still tried.
        if (!opened)
            continue;
        bool isFolder = false;
        while (it.Next(name, &isFolder)) {
            all.insert(name.c_str());
            if (isFolder) folders.insert(name.c_str());
        }
        EXPECT_EQ(all, (std::set<std::string>{"a.txt", "b.cvp", "sub"}));
        EXPECT_EQ(folders, (std::set<std::string>{"sub"}));
    }

    EXPECT_FALSE(it.Open(""));
    EXPECT_FALSE(it.Next(name));
    EXPECT_FALSE(it.Open((root_ + "/missing").c_str()));
    // Closing is allowed when nothing is open, and more than once.
    it.Close();
    it.Close();
}

// Paths are worked out from their text alone, and the folders named need not exist. In
// "/a/b/../c/./d" the ".." takes "b" away and "." vanishes, giving "/a/c/d". A trailing separator
// is kept, and ".." at the root stays at the root.
TEST(FullPath, NormalisesLexically) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"/a/b/../c/./d", "/a/c/d"},
        {"\\a\\b\\c\\", "/a/b/c/"},
        {"/a//b", "/a/b"},
        {"/..", "/"},
    };
    for (const Case& c : cases) EXPECT_STREQ(GetFullPath(c.in).c_str(), c.out) << c.in;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // A relative path is put below the current folder first; then "x/.." cancels out.
    EXPECT_EQ(std::string(GetFullPath("x/../y").c_str()), std::string(cwd) + "/y");
    EXPECT_EQ(std::string(GetShortPath("/p/q").c_str()), "/p/q");
    // An empty path stays empty and does not become the current folder.
    EXPECT_TRUE(GetFullPath("").IsEmpty());
}

TEST(Guid, TextIs32LowerHexDigitsAndValuesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string text = NewGuidText().c_str();
        EXPECT_EQ(text.size(), 32u) << text;
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // may have.
        for (char c : text) EXPECT_TRUE(std::isdigit((unsigned char)c) || (c >= 'a' && c <= 'f')) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
    // Each of the four words is written as eight digits with leading zeros, so 0x1 becomes
    // "00000001" and the text has 4 * 8 = 32 digits.
    TGuid g{{0x1, 0xabcdef12, 0, 0xffffffff}};
    EXPECT_STREQ(GuidToText(g).c_str(), "00000001abcdef1200000000ffffffff");
}

TEST_F(FoldersTest, GetFolderAnswersByFolderNumber) {
    ScopedEnv xdg("XDG_DATA_HOME", userRoot_.c_str());
    ScopedEnv desk("XDG_DESKTOP_DIR", (root_ + "/desk").c_str());
    // With the system root in place, the common data folder lies there and can be told apart from
    // the user folder.
    fs::create_directories(root_ + "/system");
    struct Case { int folder; std::string expected; };
    // A number that names no folder, such as 5, answers an empty text.
    const Case cases[] = {
        {TPlatformImpl::kFolderUserData, userRoot_ + "/Corvane/Game/"},
        {TPlatformImpl::kFolderCommonData, root_ + "/system/Corvane/Game/"},
        {TPlatformImpl::kFolderDesktop, root_ + "/desk/"},
        {5, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TPlatformImpl::GetFolder(c.folder, "Game").c_str(), c.expected) << c.folder;
        if (!c.expected.empty()) { EXPECT_TRUE(fs::is_directory(c.expected)); }
    }
}
