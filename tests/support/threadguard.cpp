// Linked into every test program of the builds the suite runs in (not into
// the ThreadSanitizer build, whose programs hold only the threaded tests):
// a test that starts a thread in its own process fails unless its file is
// one the ThreadSanitizer stage runs (TILLORY_THREAD_TESTS in CMakeLists.txt,
// passed here as TILLORY_THREAD_TEST_FILES). So a new test that starts the
// loader, the sound or audio thread, an HTTP request or a thread of its own
// cannot stay out of that stage unseen.
//
// Thread starts are counted where they happen, by taking the place of
// pthread_create for the whole process (the program exports it, so the
// shared libraries' calls come here too), not by sampling the process's
// threads: a thread that starts and ends within a test is counted as well.
// Threads the GL driver starts for itself (its shader cache) are not the
// engine's and are not counted.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "guardlistener.h"

namespace {

std::atomic<unsigned> threadsStarted{0};
std::mutex startersMutex;
std::set<std::string> starters;  // the libraries that called, since the last check

// The GL driver's own libraries (Mesa's driver, its shared GL dispatch and
// the compiler it loads).
bool IsGlDriver(const char* library) {
    for (const char* part : {"/dri/", "libgallium", "libLLVM", "libglapi", "libGLX_mesa", "libEGL_mesa"})
        if (std::strstr(library, part)) return true;
    return false;
}

void CountStart(const void* caller) {
    Dl_info info{};
    const char* library = dladdr(caller, &info) && info.dli_fname ? info.dli_fname : "?";
    if (IsGlDriver(library)) return;
    threadsStarted.fetch_add(1);
    std::lock_guard<std::mutex> hold(startersMutex);
    starters.insert(library);
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" {

// clang's AddressSanitizer runtime is linked into the program and starts
// threads through its own pthread_create (which the definition below takes
// the place of): the real start goes through it when it is there.
int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static const CreateFunction next = __interceptor_pthread_create
        ? __interceptor_pthread_create
        : reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    CountStart(__builtin_return_address(0));
    return next(thread, attr, start, arg);
}

}  // extern "C"

namespace {

// The test's file under tests/, as the ThreadSanitizer list names files.
std::string_view TestsRelative(std::string_view file) {
    const size_t at = file.rfind("tests/");
    return at == std::string_view::npos ? file : file.substr(at + 6);
}

// A file is run under ThreadSanitizer when an entry of the list (a file or
// a folder ending in '/') begins its path, as CMakeLists.txt picks them.
bool UnderThreadSanitizer(std::string_view file) {
    std::istringstream entries(TILLORY_THREAD_TEST_FILES);
    std::string entry;
    const std::string_view relative = TestsRelative(file);
    while (entries >> entry)
        if (relative.substr(0, entry.size()) == entry) return true;
    return false;
}

class ThreadGuard : public testing::EmptyTestEventListener {
    unsigned mark_ = 0;

    // The threads started since the last check, and the libraries that
    // started them.
    unsigned TakeStarts(std::string& from) {
        const unsigned now = threadsStarted.load();
        const unsigned started = now - mark_;
        mark_ = now;
        std::lock_guard<std::mutex> hold(startersMutex);
        for (const std::string& library : starters) from += (from.empty() ? "" : ", ") + library;
        starters.clear();
        return started;
    }

    void OnTestSuiteStart(const testing::TestSuite&) override {
        std::string from;
        TakeStarts(from);
    }

    // The suite's set-up before its first test counts as part of that test.
    void OnTestEnd(const testing::TestInfo& test) override {
        std::string from;
        const unsigned started = TakeStarts(from);
        if (started && !UnderThreadSanitizer(test.file()))
            ADD_FAILURE_AT(test.file(), test.line())
                << "the test started " << started << " thread(s) in its own process (from " << from
                << "), but ThreadSanitizer does not run it: list " << TestsRelative(test.file())
                << " in TILLORY_THREAD_TESTS (CMakeLists.txt)";
    }

    // A suite's tear-down, after its last test.
    void OnTestSuiteEnd(const testing::TestSuite& suite) override {
        std::string from;
        const unsigned started = TakeStarts(from);
        if (!started) return;
        for (int i = 0; i < suite.total_test_count(); ++i) {
            const testing::TestInfo& test = *suite.GetTestInfo(i);
            if (!UnderThreadSanitizer(test.file())) {
                ADD_FAILURE_AT(test.file(), test.line())
                    << "the tear-down of " << suite.name() << " started " << started << " thread(s) (from "
                    << from << "), but ThreadSanitizer does not run it: list " << TestsRelative(test.file())
                    << " in TILLORY_THREAD_TESTS (CMakeLists.txt)";
                return;
            }
        }
    }
};

// Registered before the test framework's main runs; it joins the listeners
// after the result printers (support/guardlistener.h).
struct Registration {
    Registration() { TR50Test::AddGuard(new ThreadGuard); }
} registration;

}  // namespace
