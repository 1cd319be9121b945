// Temporary files beside a file being saved: their names, how they are
// made, and the removal of those whose process has ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tempfile.h"
#include "support/tempfolder.h"

namespace TR50 {
namespace {

// The id of a process that has ended (a child, waited for).
int EndedProcessId() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return int(pid);
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TemporaryFile, IsANewOwnerOnlyFileNamedAfterItsTargetAndProcess) {
    TR50Test::TempFolder temp("tr50_tempfile_");
    const std::string target = temp / "scores.dat";
    std::string first, second;
    const int a = CreateTemporaryFile(target, &first);
    const int b = CreateTemporaryFile(target, &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    const std::string prefix = target + ".part-" + std::to_string(getpid()) + "-";
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(path.rfind(prefix, 0), 0u);
        EXPECT_EQ(path.size(), prefix.size() + 6);
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 0);
    }
    EXPECT_NE(fcntl(a, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(a, F_GETFL) & O_ACCMODE, O_RDWR);
    close(a);
    close(b);
    // No folder to put it in: no file, and the error told.
    std::string none = "unchanged";
    EXPECT_EQ(CreateTemporaryFile(temp / "missing/scores.dat", &none), -1);
    EXPECT_EQ(none, "unchanged");
}

TEST(TemporaryFile, NamesOfTheShapeAreToldApart) {
    struct Case {
        const char* name;
        bool is;
        int pid;
    } cases[] = {
        {"a.dat.part-123-abcDEF", true, 123},
        {"a.dat.part-2147483647-zzzzzz", true, 2147483647},
        {"a.dat.part-XXXXXX", false, 0},           // an older shape: no process id
        {"a.dat.part-123-1", false, 0},            // the older counted shape
        {"a.dat.part-123-abcdefg", false, 0},
        {"a.dat.part--abcdef", false, 0},
        {"a.dat.part-0-abcdef", false, 0},
        {"a.dat.part-99999999999-abcdef", false, 0},
        {"b.dat.part-123-abcdef", false, 0},
        {"a.dat", false, 0},
        {"xa.dat.part-123-abcdef", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pid = 0;
        EXPECT_EQ(IsTemporaryFileName(c.name, "a.dat", &pid), c.is);
        if (c.is) {
            EXPECT_EQ(pid, c.pid);
        }
    }
}

// The saver of the test below, in a PID namespace of its own: the test
// program started again through unshare, with TILLORY_TEMPFILE_SAVER set to
// "<descriptor>:<process id>:<target>", does this before any test and
// ends. Its children are numbered from 2 in that namespace, so it makes
// them until one has the process id asked for; that one makes a temporary
// file of the target, writes its path and a newline to the descriptor, and
// holds it until its standard input closes.
bool RunSaverWhenAsked() {
    const char* spec = std::getenv("TILLORY_TEMPFILE_SAVER");
    if (!spec) return false;
    char* rest = nullptr;
    const int out = int(std::strtol(spec, &rest, 10));
    const pid_t wanted = pid_t(std::strtol(rest + 1, &rest, 10));
    const std::string target = rest + 1;
    for (int made = 0; made < 100000; ++made) {
        const pid_t child = fork();
        if (child < 0) _exit(2);
        if (child == 0) {
            if (getpid() != wanted) _exit(0);
            std::string path;
            const int fd = CreateTemporaryFile(target, &path);
            path += "\n";
            if (fd < 0 || write(out, path.data(), path.size()) != ssize_t(path.size())) _exit(1);
            char c;
            while (read(0, &c, 1) > 0) {
            }
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (child >= wanted) _exit(child == wanted && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3);
    }
    _exit(4);
}
const bool kRanAsSaver = RunSaverWhenAsked();

// A save in a sandbox or container (another PID namespace) on the same
// folder: its temporary file is named after a process id that runs no
// process here, yet while the save goes on no cleaning removes it; once
// that saver has ended, the file goes. Skipped where a PID namespace cannot
// be made (unshare --pid --fork needs root or user namespaces).
TEST(TemporaryFile, ASaveInAnotherPidNamespaceKeepsItsFile) {
    if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare --pid --fork does not work here: no PID namespace for the other saver";
    // A process id that runs nothing here, for the saver there.
    pid_t wanted = 3;
    while (wanted < 30000 && !(kill(wanted, 0) != 0 && errno == ESRCH)) ++wanted;
    ASSERT_LT(wanted, 30000);
    TR50Test::TempFolder temp("tr50_tempfile_");
    const std::string target = temp / "scores.dat";
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    int toSaver[2], fromSaver[2];
    ASSERT_EQ(pipe2(toSaver, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromSaver, O_CLOEXEC), 0);
    // Everything the child needs is made before the fork.
    const std::string spec = "3:" + std::to_string(wanted) + ":" + target;
    const pid_t unshare = fork();
    ASSERT_GE(unshare, 0);
    if (unshare == 0) {
        dup2(toSaver[0], 0);
        dup2(fromSaver[1], 3);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("TILLORY_TEMPFILE_SAVER", spec.c_str(), 1);
        execlp("unshare", "unshare", "--pid", "--fork", self, (char*)nullptr);
        _exit(99);
    }
    close(toSaver[0]);
    close(fromSaver[1]);
    std::string path;
    char c;
    while (read(fromSaver[0], &c, 1) == 1 && c != '\n') path += c;
    close(fromSaver[0]);
    const std::string prefix = target + ".part-" + std::to_string(wanted) + "-";
    EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
    if (!path.empty()) {
        EXPECT_EQ(RemoveStaleTemporaryFiles(target), 0);
        std::string ours;
        const int fd = CreateTemporaryFile(target, &ours);
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
        EndTemporaryFile(ours);
        std::filesystem::remove(ours);
        EXPECT_TRUE(std::filesystem::exists(path)) << "a live save's file was removed";
    }
    close(toSaver[1]);
    int status = 0;
    ASSERT_EQ(waitpid(unshare, &status, 0), unshare);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Its saver gone, the file is stale (unless a process here has taken
    // that id meanwhile, which keeps it by its name).
    if (!path.empty() && kill(wanted, 0) != 0 && errno == ESRCH) {
        EXPECT_EQ(RemoveStaleTemporaryFiles(target), 1);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// Files of ended processes go; those of running processes, locked ones,
// other shapes, other targets and folders stay. Making a new temporary file removes them
// as well.
TEST(TemporaryFile, StaleFilesOfEndedProcessesAreRemoved) {
    TR50Test::TempFolder temp("tr50_tempfile_");
    const std::string target = temp / "scores.dat";
    const std::string ended = std::to_string(EndedProcessId());
    const std::string running = std::to_string(getpid());
    const std::vector<std::string> stale = {"scores.dat.part-" + ended + "-aaaaaa",
                                            "scores.dat.part-" + ended + "-bbbbbb"};
    const std::vector<std::string> kept = {
        "scores.dat.part-" + running + "-cccccc",  // a running process's
        "scores.dat.part-" + running + "-dddddd",
        "scores.dat.part-XXXXXX",                  // no process in the name
        "other.dat.part-" + ended + "-eeeeee",     // another target's
        "scores.dat",
    };
    for (const std::string& name : stale) std::ofstream(temp / name) << "left";
    for (const std::string& name : kept) std::ofstream(temp / name) << "kept";
    std::filesystem::create_directory(temp / ("scores.dat.part-" + ended + "-ffffff"));
    // A save's file that its saver holds locked (a saver whose process id
    // means nothing here, in another PID namespace) is kept.
    const std::string locked = "scores.dat.part-" + ended + "-gggggg";
    std::ofstream(temp / locked) << "live";
    const int holder = open((temp / locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    EXPECT_EQ(RemoveStaleTemporaryFiles(target), 2);
    std::vector<std::string> expected = kept;
    expected.push_back(locked);
    expected.push_back("scores.dat.part-" + ended + "-ffffff");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(temp.Path()), expected);

    for (const std::string& name : stale) std::ofstream(temp / name) << "left";
    std::string made;
    const int fd = CreateTemporaryFile(target, &made);
    ASSERT_GE(fd, 0);
    close(fd);
    expected.push_back(std::filesystem::path(made).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(temp.Path()), expected);
    EndTemporaryFile(made);
    close(holder);
}

}  // namespace
}  // namespace TR50
