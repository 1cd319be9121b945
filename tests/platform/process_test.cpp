// Command-line joining, the single-instance lock and exact-path library loading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// A lock file this process may read but not write still shows whether
// another process holds a slot; one it may not even read cannot tell. The
// child runs as another user (nobody's id) when the test runs as root, to
// whom permission bits mean nothing; else the bits themselves keep it out.
TEST_F(InstanceLockTest, ALockFileThatCannotBeWrittenStillShowsItsHolder) {
    const bool asRoot = getuid() == 0;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    TInstanceLock holder;
    ASSERT_EQ(holder.Acquire(folder, "instance.lock", 0), TInstanceLock::Result::Acquired);
    const std::string path = holder.GetPath();
    auto inChild = [&](int slot) {
        pid_t pid = fork();
        if (pid == 0) {
            if (asRoot && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
            TInstanceLock lock;
            _exit(int(lock.Acquire(folder, "instance.lock", slot)));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The file's mode as root leaves it to nobody, and as a user to itself.
    struct Case {
        mode_t asRoot, asUser;
        int slot;
        TInstanceLock::Result result;
    } cases[] = {
        {0644, 0444, 0, TInstanceLock::Result::HeldElsewhere},  // read-only to the child: the holder shows
        {0644, 0444, 1, TInstanceLock::Result::Unavailable},    // a free slot cannot be taken
        {0600, 0000, 0, TInstanceLock::Result::Unavailable},    // not even readable: nothing to tell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << ", mode " << std::oct << c.asUser);
        EXPECT_EQ(chmod(path.c_str(), asRoot ? c.asRoot : c.asUser), 0);
        EXPECT_EQ(inChild(c.slot), int(c.result));
    }
}

// Slot 0 of a lock file a copy may only read (left by a start through
// sudo), or of a folder in the lock file's place, is taken on the file as a
// whole: the copy holds it, and a holder that can write the file sees it
// held, as the copy sees the writer's. The child is nobody when the test
// runs as root.
TEST_F(InstanceLockTest, SlotZeroOfALockFileThatCannotBeWrittenIsHeldAsAWhole) {
    const bool asRoot = getuid() == 0;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const struct {
        const char* what;
        bool folderInPlace;
    } cases[] = {{"a read-only file", false}, {"a folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.folderInPlace ? "folder.lock" : "file.lock";
        const std::string path = folder + "/" + name;
        if (c.folderInPlace) {
            EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        } else {
            TInstanceLock made;
            EXPECT_EQ(made.Acquire(folder, name, 1), TInstanceLock::Result::Acquired);
            EXPECT_EQ(chmod(path.c_str(), asRoot ? 0644 : 0444), 0);
        }
        // The child takes slot 0 and holds it until the parent closes the pipe.
        int toParent[2], toChild[2];
        // Without the two pipes no row can run.
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(toParent[0]);
            close(toChild[1]);
            if (asRoot && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
            TInstanceLock lock;
            const char result = char(lock.Acquire(folder, name, 0));
            if (write(toParent[1], &result, 1) != 1) _exit(98);
            char byte;
            (void)!read(toChild[0], &byte, 1);
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        char result = -1;
        EXPECT_EQ(read(toParent[0], &result, 1), 1);
        EXPECT_EQ(result, char(TInstanceLock::Result::Acquired));
        TInstanceLock other;
        EXPECT_EQ(other.Acquire(folder, name, 0), TInstanceLock::Result::HeldElsewhere);
        close(toChild[1]);
        close(toParent[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(other.Acquire(folder, name, 0), TInstanceLock::Result::Acquired);
    }
}

// The data folder itself is a lock place: held by one holder at a time,
// waited for, and unavailable when the folder cannot be opened.
TEST_F(InstanceLockTest, AFolderIsLockedAsAWhole) {
    TInstanceLock first, second;
    EXPECT_EQ(first.AcquireFolder(folder, false), TInstanceLock::Result::Acquired);
    EXPECT_TRUE(first.Holds());
    EXPECT_EQ(second.AcquireFolder(folder, false), TInstanceLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.Holds());
    first.Release();
    EXPECT_EQ(second.AcquireFolder(folder, true), TInstanceLock::Result::Acquired);
    EXPECT_EQ(first.AcquireFolder(folder + "/missing", true), TInstanceLock::Result::Unavailable);
}

// The runtime folder: $XDG_RUNTIME_DIR as it is; without it a folder of this
// user's own in the temporary folder, refused when anyone else could plant
// or change locks there.
TEST(RuntimeFolder, IsTheUsersOwnFolder) {
    TR50Test::TempFolder temp("tr50_runtime_");
    const std::string saved[2] = {getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "",
                                  getenv("TMPDIR") ? getenv("TMPDIR") : ""};
    const bool had[2] = {getenv("XDG_RUNTIME_DIR") != nullptr, getenv("TMPDIR") != nullptr};
    setenv("XDG_RUNTIME_DIR", (temp.Path() + "/xdg/").c_str(), 1);
    EXPECT_EQ(GetRuntimeFolder(), temp.Path() + "/xdg");

    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", temp.Path().c_str(), 1);
    const std::string own = temp.Path() + "/tr50-" + std::to_string(geteuid());
    EXPECT_EQ(GetRuntimeFolder(), own);
    struct stat info {};
    ASSERT_EQ(lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());

    // Planted or opened up: no runtime folder at all.
    ASSERT_EQ(chmod(own.c_str(), 0777), 0);
    EXPECT_EQ(GetRuntimeFolder(), "");
    ASSERT_EQ(rmdir(own.c_str()), 0);
    ASSERT_EQ(mkdir((temp.Path() + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((temp.Path() + "/elsewhere").c_str(), own.c_str()), 0);
    EXPECT_EQ(GetRuntimeFolder(), "");
    ASSERT_EQ(unlink(own.c_str()), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(GetRuntimeFolder(), "");
    }

    const char* names[2] = {"XDG_RUNTIME_DIR", "TMPDIR"};
    for (int i = 0; i < 2; ++i) {
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
        else unsetenv(names[i]);
    }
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

// A runtime lock's name: every path to one place names the same lock (links,
// "." and ".." resolved; a path that does not resolve is taken as given),
// distinct places and kinds of lock name different ones.
TEST(RuntimeLockName, NamesThePlaceAndTheKind) {
    TR50Test::TempFolder temp("tr50_lockname_");
    const std::string folder = temp.Path() + "/data";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(folder.c_str(), (temp.Path() + "/link").c_str()), 0);
    const std::string name = RuntimeLockName("instance", folder);
    EXPECT_EQ(name.rfind("tr50-instance-", 0), 0u);
    EXPECT_EQ(name.size(), std::string("tr50-instance-").size() + 16 + std::string(".lock").size());
    EXPECT_EQ(RuntimeLockName("instance", temp.Path() + "/link"), name);
    EXPECT_EQ(RuntimeLockName("instance", folder + "/../data/."), name);
    EXPECT_NE(RuntimeLockName("hiscore", folder), name);
    EXPECT_EQ(RuntimeLockName("hiscore", folder).rfind("tr50-hiscore-", 0), 0u);
    EXPECT_NE(RuntimeLockName("instance", temp.Path()), name);
    EXPECT_EQ(RuntimeLockName("instance", folder + "/missing"), RuntimeLockName("instance", folder + "/missing"));
    EXPECT_NE(RuntimeLockName("instance", folder + "/missing"), RuntimeLockName("instance", folder + "/other"));
}

}  // namespace
}  // namespace TR50
