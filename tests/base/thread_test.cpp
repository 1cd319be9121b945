// Tests of thread numbers, engine threads, mutex counts and owners, the
// scoped release and the semaphore. Every wait is bounded.
#include "core/base/thread.h"

#include "core/base/log.h"
#include "core/base/str.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TR50 {
namespace {

using namespace std::chrono_literals;

// The program's start-up registers the main thread first; this test program
// does the same before any test runs.
const int g_mainThreadNumber = RegisterThread();

// Runs fn on a plain (unregistered) thread and returns its result, failing
// the test instead of hanging when it does not finish in time.
template <typename Fn>
auto OnOtherThread(Fn fn, std::chrono::milliseconds limit = 5000ms)
{
    using Result = decltype(fn());
    std::packaged_task<Result()> task(fn);
    std::future<Result> future = task.get_future();
    std::thread thread(std::move(task));
    bool finished = future.wait_for(limit) == std::future_status::ready;
    if (!finished) {
        ADD_FAILURE() << "other thread did not finish in time";
        thread.detach();
        std::abort();
    }
    thread.join();
    return future.get();
}

TEST(ThreadNumbers, UnregisteredReadsZeroAndRegisteringHandsOutNewNumbers)
{
    EXPECT_EQ(g_mainThreadNumber, 0);
    EXPECT_EQ(GetThreadToken(), 0);
    EXPECT_EQ(OnOtherThread([] { return GetThreadToken(); }), 0);

    std::set<int> seen;
    for (int i = 0; i < 3; ++i) {
        auto numbers = OnOtherThread([] {
            int given = RegisterThread();
            return std::make_pair(given, GetThreadToken());
        });
        EXPECT_EQ(numbers.first, numbers.second);
        EXPECT_TRUE(seen.insert(numbers.first).second) << "number handed out twice";
    }
    // Later registrations get later numbers.
    EXPECT_LT(*seen.begin(), *seen.rbegin());
    EXPECT_NE(GetThreadTLS(), nullptr);
    EXPECT_EQ(GetThreadTLS(), GetThreadTLS());
}

TEST(ThreadNumbers, TlsSlotIsPerThread)
{
    TCvTLS slot;
    int here = 0;
    slot.SetValue(&here);
    EXPECT_EQ(OnOtherThread([&] { return slot.GetValue(); }), nullptr);
    EXPECT_EQ(slot.GetValue(), &here);
}

// A body that loops until asked to stop, recording what it saw.
class LoopThread : public TThread {
public:
    ~LoopThread() override { StopAndWait(); }
    std::atomic<int> token{-1};
    std::atomic<int> passes{0};
    std::atomic<int> runs{0};
    std::atomic<int> policy{-1};
    std::atomic<int> nice{-100};
    std::atomic<bool> endAtOnce{false};
    std::atomic<int> live{0};  // bodies inside Run
    std::atomic<int> firstRunLingersMs{0};  // the first body ends this late after its stop

protected:
    void Run(const std::atomic<bool>* stopFlag) override
    {
        token = GetThreadToken();
        int currentPolicy = 0;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &currentPolicy, &param);
        policy = currentPolicy;
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        live++;
        const int run = ++runs;
        while (!endAtOnce && !stopFlag->load()) {
            passes++;
            std::this_thread::sleep_for(1ms);
        }
        if (run == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(firstRunLingersMs.load()));
        live--;
    }
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Thread, StartsRegisteredStopsAndRestarts)
{
    LoopThread thread;
    EXPECT_FALSE(thread.IsRunning());
    thread.StopAndWait();  // never started: returns at once
    EXPECT_EQ(thread.GetThreadId(), 0u);

    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitFor([&] { return thread.passes > 2; }));
    EXPECT_GT(thread.token.load(), 0) << "a started thread registers a number of its own";
    EXPECT_NE(thread.GetThreadId(), 0u);
    EXPECT_FALSE(thread.IsStopRequested());
    int firstToken = thread.token;

    thread.StopAndWait();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsStopRequested()) << "the flag is cleared so that the thread can start again";
    int passesAfterStop = thread.passes;
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(thread.passes.load(), passesAfterStop);

    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitFor([&] { return thread.runs == 2; }));
    EXPECT_GT(thread.token.load(), firstToken);
    thread.StopAndWait();
    EXPECT_EQ(thread.runs.load(), 2);
}

// Starting again while the earlier body still runs: the earlier body's end
// must not count as the later one's, and a stop waits for both.
TEST(Thread, StopAndWaitCoversARunStartedOverARunningOne)
{
    LoopThread thread;
    thread.firstRunLingersMs = 150;
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitFor([&] { return thread.runs == 1; }));
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitFor([&] { return thread.runs == 2; }));
    EXPECT_EQ(thread.live.load(), 2);
    EXPECT_TRUE(thread.IsRunning());
    thread.StopAndWait();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.live.load(), 0) << "StopAndWait returned while a body still ran";
}

TEST(Thread, StopAndWaitOnAnEndedBodyReturnsAfterOnePoll)
{
    LoopThread thread;
    thread.endAtOnce = true;
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    auto start = std::chrono::steady_clock::now();
    thread.StopAndWait();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 19ms);
    EXPECT_LT(took, 500ms);
}

// Work that throws ends its run of the thread with a log line, never the
// program; the thread can be waited for and started again.
TEST(Thread, AnExceptionFromTheWorkEndsTheRunWithALogLine)
{
    struct ThrowingThread : TThread {
        std::atomic<int> runs{0};
        void Run(const std::atomic<bool>*) override {
            ++runs;
            throw std::runtime_error("out of luck");
        }
    };
    TR50Test::TempFolder folder{"tr50-threadtest-"};
    SetLogFolder(folder.Path().c_str());
    ThrowingThread thread;
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitFor([&] { return thread.runs == 1 && !thread.IsRunning(); }));
    thread.StopAndWait();
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitFor([&] { return thread.runs == 2 && !thread.IsRunning(); }));
    thread.StopAndWait();
    FlushLog();
    std::ifstream in(folder.Path() + "/logfile.txt");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SetLogFolder(nullptr);
    EXPECT_NE(log.find("ended by an exception: out of luck"), std::string::npos) << log;
}

TEST(Thread, PriorityValuesWhereTheSystemAllowsThem)
{
    const int parentNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    struct Case {
        int priority;
        bool idle;       // runs under the idle policy (or at the weakest nice)
        int niceChange;  // expected change of the nice value otherwise (0: unchanged)
    };
    const Case cases[] = {{-2, true, 0}, {-1, false, 5}, {0, false, 0}, {7, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "priority " << c.priority);
        LoopThread thread;
        const bool started = thread.Start(c.priority);
        EXPECT_TRUE(started);
        if (!started)
            continue;
        const bool ran = WaitFor([&] { return thread.runs == 1; });
        EXPECT_TRUE(ran);
        if (!ran)
            continue;
        if (c.idle) {
            EXPECT_TRUE(thread.policy == SCHED_IDLE || thread.nice == 19) << c.priority;
        } else {
            EXPECT_EQ(thread.policy.load(), SCHED_OTHER) << c.priority;
            EXPECT_EQ(thread.nice.load(), std::min(19, parentNice + c.niceChange)) << c.priority;
        }
    }
    // Above normal may be refused without privileges; the thread runs either way.
    LoopThread raised;
    ASSERT_TRUE(raised.Start(1));
    ASSERT_TRUE(WaitFor([&] { return raised.runs == 1; }));
    EXPECT_LE(raised.nice.load(), parentNice);
}

TEST(Mutex, RecursiveLockCountsAndOwner)
{
    TMutex mutex;
    const int me = GetThreadToken();
    EXPECT_EQ(mutex.GetLockCount(), 0);
    ASSERT_TRUE(mutex.Lock(-1));
    ASSERT_TRUE(mutex.Lock(0));
    EXPECT_EQ(mutex.GetLockCount(), 2);
    EXPECT_EQ(mutex.GetOwner(), me);
    EXPECT_EQ(mutex.GetHoldsOfCallingThread(), 2);
    mutex.Unlock();
    EXPECT_EQ(mutex.GetLockCount(), 1);
    EXPECT_EQ(mutex.GetOwner(), me);
    mutex.Unlock();
    EXPECT_EQ(mutex.GetLockCount(), 0);
    EXPECT_EQ(mutex.GetOwner(), me) << "the owner is not cleared on unlock";
    EXPECT_EQ(mutex.GetHoldsOfCallingThread(), 0);
}

TEST(Mutex, NamesAreDistinctAndWellFormed)
{
    TMutex first;
    TMutex second;
    const std::string a = first.GetName().c_str();
    const std::string b = second.GetName().c_str();
    for (const std::string& name : {a, b}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.size(), 21u) << name;
        EXPECT_EQ(name.substr(0, 13), "TrellocMutex.");
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos) << name;
    }
    EXPECT_NE(a, b);
    EXPECT_EQ(first.GetName().c_str(), a) << "a mutex keeps its name";
}

TEST(Mutex, HeldElsewhereTimesOutWithoutChangingAnything)
{
    TMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    struct Case {
        int milliseconds;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    };
    // The clock is what is tested: a timed lock waits out its time (the
    // lower bound), and a try (0) does not wait for the holder. The upper
    // bounds are wide, so that a loaded machine never breaks them: they
    // catch a time taken in the wrong unit or a try that waits, not a slow
    // wake-up.
    const Case cases[] = {{0, 0ms, 10s}, {60, 55ms, 30s}};
    for (const Case& c : cases) {
        auto result = OnOtherThread([&] {
            RegisterThread();
            auto start = std::chrono::steady_clock::now();
            bool got = mutex.Lock(c.milliseconds);
            return std::make_pair(got, std::chrono::steady_clock::now() - start);
        });
        EXPECT_FALSE(result.first) << c.milliseconds;
        EXPECT_GE(result.second, c.atLeast) << c.milliseconds;
        EXPECT_LT(result.second, c.below) << c.milliseconds;
        EXPECT_EQ(mutex.GetLockCount(), 1);
        EXPECT_EQ(mutex.GetOwner(), GetThreadToken());
        EXPECT_EQ(mutex.GetLastWaitResult(), TMutex::WaitTimeout);
    }
    // An unlock from a thread that does not hold the mutex is refused.
    OnOtherThread([&] {
        mutex.Unlock();
        return 0;
    });
    EXPECT_EQ(mutex.GetLockCount(), 1);
    mutex.Unlock();
    EXPECT_TRUE(OnOtherThread([&] {
        bool got = mutex.Lock(0);
        if (got)
            mutex.Unlock();
        return got;
    }));
}

TEST(Mutex, ScopedLockUnlocksOnlyWhatItHolds)
{
    TMutex mutex;
    {
        TMutexLock lock(mutex, -1);
        EXPECT_TRUE(lock.Holds());
        EXPECT_EQ(mutex.GetLockCount(), 1);
    }
    EXPECT_EQ(mutex.GetLockCount(), 0);

    ASSERT_TRUE(mutex.Lock(-1));
    OnOtherThread([&] {
        TMutexLock lock(&mutex, 0);
        EXPECT_FALSE(lock.Holds());
        return 0;
    });
    EXPECT_EQ(mutex.GetLockCount(), 1) << "a lock that failed must not unlock";
    mutex.Unlock();
}

TEST(Mutex, CountsStayExactUnderContention)
{
    TMutex mutex;
    long long shared = 0;
    constexpr int Threads = 4;
    constexpr int Rounds = 20000;
    std::vector<std::thread> workers;
    std::atomic<bool> badCount{false};
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&] {
            RegisterThread();
            for (int i = 0; i < Rounds; ++i) {
                TMutexLock outer(mutex, -1);
                TMutexLock inner(mutex, -1);
                if (mutex.GetLockCount() != 2 || mutex.GetOwner() != GetThreadToken())
                    badCount = true;
                ++shared;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(shared, static_cast<long long>(Threads) * Rounds);
    EXPECT_EQ(mutex.GetLockCount(), 0);
    EXPECT_FALSE(badCount.load()) << "a holder saw another thread's owner or count";
}

TEST(Mutex, ReleaseGivesTheMutexAwayAndTakesItBack)
{
    TMutex mutex;
    const int me = GetThreadToken();
    ASSERT_TRUE(mutex.Lock(-1));
    ASSERT_TRUE(mutex.Lock(-1));
    {
        TMutexRelease release(mutex);
        EXPECT_EQ(release.GetReleasedHolds(), 2);
        EXPECT_EQ(mutex.GetLockCount(), 0);
        bool otherGotIt = OnOtherThread([&] {
            RegisterThread();
            bool got = mutex.Lock(0);
            if (got)
                mutex.Unlock();
            return got;
        });
        EXPECT_TRUE(otherGotIt);
    }
    EXPECT_EQ(mutex.GetLockCount(), 2);
    EXPECT_EQ(mutex.GetOwner(), me);
    EXPECT_EQ(mutex.GetHoldsOfCallingThread(), 2);
    mutex.Unlock();
    mutex.Unlock();
}

TEST(Mutex, ReleaseOnAThreadThatDoesNotHoldChangesNothing)
{
    TMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    // The other thread does not register: it shares number 0 with the
    // holder here, and still must not count the holder's locks as its own.
    int holdsSeen = OnOtherThread([&] {
        TMutexRelease release(&mutex);
        return release.GetReleasedHolds();
    });
    EXPECT_EQ(holdsSeen, 0);
    EXPECT_EQ(mutex.GetLockCount(), 1);
    EXPECT_EQ(mutex.GetHoldsOfCallingThread(), 1);
    mutex.Unlock();

    // Nobody holds it: the stale owner alone does not count as a hold.
    TMutexRelease idle(mutex);
    EXPECT_EQ(idle.GetReleasedHolds(), 0);
}

// A thread that waits for a queue's semaphore inside a TMutexRelease, as a
// loader does: the main thread can take the mutex meanwhile.
TEST(Mutex, ReleaseAroundAWaitLetsOthersIn)
{
    TMutex mutex;
    TCvSemaphore wake;
    std::atomic<bool> waiting{false};
    std::atomic<int> holdsAfter{-1};
    std::thread worker([&] {
        RegisterThread();
        TMutexLock lock(mutex, -1);
        {
            TMutexRelease release(mutex);
            waiting = true;
            wake.Acquire();
        }
        holdsAfter = mutex.GetHoldsOfCallingThread();
    });
    ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
    EXPECT_TRUE(mutex.Lock(2000));
    mutex.Unlock();
    wake.Release();
    worker.join();
    EXPECT_EQ(holdsAfter.load(), 1);
    EXPECT_EQ(mutex.GetLockCount(), 0);
}

TEST(Semaphore, CountsReleasesAndWakesWaiters)
{
    TCvSemaphore semaphore;
    EXPECT_FALSE(semaphore.TryAcquire()) << "created with count 0";
    EXPECT_FALSE(semaphore.AcquireFor(20));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(semaphore.Release());
    OnOtherThread([&] {
        for (int i = 0; i < 3; ++i)
            semaphore.Acquire();
        return 0;
    });
    EXPECT_FALSE(semaphore.TryAcquire());

    // A waiter blocked in Acquire passes once another thread releases.
    std::atomic<int> passed{0};
    std::thread waiter([&] {
        semaphore.Acquire();
        passed = 1;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passed.load(), 0);
    semaphore.Release();
    EXPECT_TRUE(WaitFor([&] { return passed == 1; }));
    waiter.join();
}

}  // namespace
}  // namespace TR50
