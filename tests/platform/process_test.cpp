// Command-line joining, the single-instance lock and exact-path library loading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "platform/library.h"
#include "platform/process.h"
#include "support/tempfolder.h"

namespace TR50 {
namespace {

TEST(BuildCommandLine, JoinsAndQuotesArguments) {
    struct Case {
        std::vector<const char*> args;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{"--multiple"}, "--multiple"},
        {{"options=a=1&b=2", "-wd=/x"}, "options=a=1&b=2 -wd=/x"},
        {{"-wd=/my folder", "--cheat"}, "-wd=\"/my folder\" --cheat"},
        {{"my file", "x=1"}, "\"my file\" x=1"},
        {{"a b=c"}, "\"a b=c\""},
        {{"a", "", "b"}, "a \"\" b"},
        // A quote inside is doubled, and an argument holding one is quoted.
        {{"options=t=say \"hi\" there"}, "options=\"t=say \"\"hi\"\" there\""},
        {{"x=\"q\""}, "x=\"\"\"q\"\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildCommandLine(int(c.args.size()), c.args.data()), c.line);
}

TEST(GetExecutablePath, NamesThisProgram) {
    std::string path = GetExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path.find("test_platform"), std::string::npos);
}

class InstanceLockTest : public ::testing::Test {
protected:
    TR50Test::TempFolder temp{"tr50_lock_"};
    std::string folder = temp.Path();
};

TEST_F(InstanceLockTest, OnlyOneHolderAtATime) {
    TInstanceLock first, second;
    EXPECT_EQ(first.Acquire(folder, "game_MUTEX"), TInstanceLock::Result::Acquired);
    EXPECT_EQ(second.Acquire(folder, "game_MUTEX"), TInstanceLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.Holds());
    EXPECT_EQ(second.Acquire(folder, "other_MUTEX"), TInstanceLock::Result::Acquired);
    first.Release();
    TInstanceLock third;
    EXPECT_EQ(third.Acquire(folder, "game_MUTEX"), TInstanceLock::Result::Acquired);
}

// The slots of one lock file are held apart: each by one holder at a time,
// whether the other holder is in this process or another one.
TEST_F(InstanceLockTest, SlotsOfOneFileAreHeldApart) {
    TInstanceLock first, second, third;
    ASSERT_EQ(first.Acquire(folder, "instance.lock"), TInstanceLock::Result::Acquired);
    EXPECT_EQ(first.GetSlot(), 0);
    EXPECT_EQ(second.Acquire(folder, "instance.lock", 0), TInstanceLock::Result::HeldElsewhere);
    EXPECT_EQ(second.Acquire(folder, "instance.lock", 1), TInstanceLock::Result::Acquired);
    EXPECT_EQ(second.GetSlot(), 1);
    EXPECT_EQ(third.Acquire(folder, "instance.lock", 1), TInstanceLock::Result::HeldElsewhere);
    EXPECT_EQ(third.Acquire(folder, "instance.lock", -1), TInstanceLock::Result::Unavailable);

    // Another process sees the same slots held, and a released one free.
    auto inChild = [&](int slot) {
        pid_t pid = fork();
        if (pid == 0) {
            TInstanceLock lock;
            _exit(int(lock.Acquire(folder, "instance.lock", slot)));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? TInstanceLock::Result(WEXITSTATUS(status)) : TInstanceLock::Result::Unavailable;
    };
    EXPECT_EQ(inChild(0), TInstanceLock::Result::HeldElsewhere);
    EXPECT_EQ(inChild(1), TInstanceLock::Result::HeldElsewhere);
    EXPECT_EQ(inChild(2), TInstanceLock::Result::Acquired);
    first.Release();
    EXPECT_EQ(inChild(0), TInstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, LongNamesStayDistinctAndUsable) {
    std::string a(400, 'a'), b = a;
    b.back() = 'b';
    TInstanceLock la, lb;
    EXPECT_EQ(la.Acquire(folder, a), TInstanceLock::Result::Acquired);
    EXPECT_EQ(lb.Acquire(folder, b), TInstanceLock::Result::Acquired);
    EXPECT_NE(la.GetPath(), lb.GetPath());
}

TEST_F(InstanceLockTest, PlantedLinkIsNotFollowed) {
    std::string target = folder + "/target";
    ASSERT_EQ(symlink(target.c_str(), (folder + "/game_MUTEX").c_str()), 0);
    TInstanceLock lock;
    EXPECT_EQ(lock.Acquire(folder, "game_MUTEX"), TInstanceLock::Result::Unavailable);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST(Library, LoadsOnlyFromTheGivenPath) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info), 0);
    std::string libm = info.dli_fname;
    ASSERT_EQ(libm[0], '/');

    TLibrary lib;
    ASSERT_TRUE(lib.Open(libm));
    EXPECT_NE(lib.Symbol("cos"), nullptr);
    EXPECT_EQ(lib.Symbol("NoSuchExport"), nullptr);

    // A bare name is not looked up on the library search path.
    std::string bare = libm.substr(libm.rfind('/') + 1);
    TLibrary byName;
    EXPECT_FALSE(byName.Open(bare));
    EXPECT_FALSE(byName.Open("/nonexistent/cvHarness.dll"));
    EXPECT_EQ(byName.Symbol("TestHook"), nullptr);
}

}  // namespace
}  // namespace TR50
