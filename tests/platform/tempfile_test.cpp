// Temporary files beside a file being saved: their names, how they are
// made, and the removal of those whose process has ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Files of ended processes go; those of running processes, other shapes,
// other targets and folders stay. Making a new temporary file removes them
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

    EXPECT_EQ(RemoveStaleTemporaryFiles(target), 2);
    std::vector<std::string> expected = kept;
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
}

}  // namespace
}  // namespace TR50
