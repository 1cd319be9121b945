// The thread guard every test program carries (tests/support/threadguard.cpp):
// a test that starts a thread in its own process fails when ThreadSanitizer
// does not run its file (this file is not in TILLORY_THREAD_TESTS), however
// the thread is started and even when it has ended before the test does.
// The tests that start threads are disabled; the program runs them in a
// copy of itself and reads the verdict.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(ThreadGuard, DISABLED_StartsAThreadThatEndsWithinTheTest) {
    std::thread([] {}).join();
}

TEST(ThreadGuard, DISABLED_StartsAThreadThatOutlivesTheTest) {
    // Through the C library's call, detached: it may still run at the end.
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr), 0);
    pthread_detach(thread);
}

TEST(ThreadGuard, DISABLED_StartsNoThread) {
    EXPECT_EQ(1 + 1, 2);
}

struct CopyRun {
    int status;
    std::string output;
};

// This program run on one of the tests above, with the printer's flags.
CopyRun RunCopy(const std::string& test, const std::string& flags = "") {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {-1, "no /proc/self/exe"};
    self[length] = '\0';
    const std::string command = std::string(self) +
        " --gtest_also_run_disabled_tests --gtest_filter=ThreadGuard.DISABLED_" + test + " " + flags + " 2>&1";
    CopyRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    run.status = pclose(pipe);
    return run;
}

// The failure is the test's own in every printer: the brief one (the
// suite's and the test command's) prints a failed test only as it ends.
TEST(ThreadGuard, FailsATestThatStartsAThreadOutsideTheThreadSanitizerList) {
    for (const char* flags : {"", "--gtest_brief=1"}) {
        SCOPED_TRACE(testing::Message() << "printer flags: '" << flags << "'");
        const CopyRun run = RunCopy("StartsAThread*", flags);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.output;
        for (const char* test : {"StartsAThreadThatEndsWithinTheTest", "StartsAThreadThatOutlivesTheTest"})
            EXPECT_NE(run.output.find(std::string("[  FAILED  ] ThreadGuard.DISABLED_") + test), std::string::npos)
                << test << "\n" << run.output;
        EXPECT_NE(run.output.find("started 1 thread(s) in its own process"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("list base/threadguard_test.cpp in TILLORY_THREAD_TESTS"), std::string::npos)
            << run.output;
        const CopyRun quiet = RunCopy("StartsNoThread", flags);
        EXPECT_TRUE(WIFEXITED(quiet.status) && WEXITSTATUS(quiet.status) == 0) << quiet.output;
    }
}

}  // namespace
