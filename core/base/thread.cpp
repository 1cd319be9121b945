// Threads, thread numbers, mutexes, semaphores and the thread-local slot,
// over std::thread and POSIX.
#include "core/base/thread.h"

#include "core/base/log.h"
#include "core/base/str.h"
#include "core/base/strformat.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TR50 {

// ---------------------------------------------------------------------------
// Thread-local slot and thread numbers

TCvTLS::TCvTLS()
{
    pthread_key_t key;
    m_valid = pthread_key_create(&key, nullptr) == 0;
    m_key = m_valid ? static_cast<unsigned int>(key) : 0;
}

TCvTLS::~TCvTLS()
{
    if (m_valid)
        pthread_key_delete(static_cast<pthread_key_t>(m_key));
}

void TCvTLS::SetValue(void* value)
{
    if (m_valid)
        pthread_setspecific(static_cast<pthread_key_t>(m_key), value);
}

void* TCvTLS::GetValue() const
{
    return m_valid ? pthread_getspecific(static_cast<pthread_key_t>(m_key)) : nullptr;
}

namespace {
std::atomic<int> g_nextThreadNumber{0};
}

TCvTLS* GetThreadTLS()
{
    static TCvTLS slot;  // destroyed at process exit
    return &slot;
}

int RegisterThread()
{
    int number = g_nextThreadNumber.fetch_add(1);
    GetThreadTLS()->SetValue(reinterpret_cast<void*>(static_cast<intptr_t>(number)));
    return number;
}

int GetThreadToken()
{
    return static_cast<int>(reinterpret_cast<intptr_t>(GetThreadTLS()->GetValue()));
}

// ---------------------------------------------------------------------------
// TThread

struct TThread::State {
    std::atomic<uint32_t> threadId{0};
    std::thread handle;
    std::shared_ptr<std::atomic<bool>> stopFlag = std::make_shared<std::atomic<bool>>(false);
    // Bodies started and not yet returned. A count rather than a flag: an
    // earlier run that is still ending must not mark a later one finished,
    // and StopAndWait waits for every body that uses this object.
    std::atomic<int> bodies{0};
};

TThread::TThread() : m_state(std::make_shared<State>()) {}

TThread::~TThread()
{
    StopAndWait();
}

namespace {

// Maps the engine's priority value onto the calling thread. Raising the
// priority usually needs privileges; a refusal leaves it as it was.
void ApplyPriority(int priority)
{
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    switch (priority) {
    case -2: {
        sched_param param{};
        param.sched_priority = 0;
        if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
        break;
    }
    case -1:
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) + 5);
        break;
    case 1:
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) - 5);
        break;
    default:
        break;
    }
}

}  // namespace

void TThread::ThreadBody(TThread* thread, std::shared_ptr<State> state)
{
    RegisterThread();
    state->threadId = static_cast<uint32_t>(syscall(SYS_gettid));
    std::shared_ptr<std::atomic<bool>> stopFlag = state->stopFlag;
    // Nothing may leave a thread's function (that ends the program): what
    // the work throws ends this run of the thread, with a log line.
    try {
        thread->Run(stopFlag.get());
    } catch (const std::exception& error) {
        DebugOut(StrFormat("Thread %u ended by an exception: %s", state->threadId.load(), error.what()));
    } catch (...) {
        DebugOut(StrFormat("Thread %u ended by an exception", state->threadId.load()));
    }
    stopFlag.reset();
    state->bodies.fetch_sub(1);
}

bool TThread::Start(int priority)
{
    State& state = *m_state;
    if (state.handle.joinable()) {
        // An earlier run: join it when it has ended, else let it finish on
        // its own (it holds its own reference to the shared state).
        if (state.bodies.load() > 0)
            state.handle.detach();
        else
            state.handle.join();
    }
    state.bodies.fetch_add(1);
    std::shared_ptr<State> shared = m_state;
    try {
        state.handle = std::thread([this, shared, priority]() {
            ApplyPriority(priority);
            ThreadBody(this, shared);
        });
    } catch (const std::system_error& error) {
        state.bodies.fetch_sub(1);
        DebugOut(StrFormat("Thread start failed: %s", error.what()));
        return false;
    }
    return true;
}

void TThread::RequestStop()
{
    if (m_state)
        m_state->stopFlag->store(true);
}

void TThread::StopAndWait()
{
    if (!m_state)
        return;
    State& state = *m_state;
    if (!state.handle.joinable())
        return;  // never started, or already waited for
    if (state.handle.get_id() == std::this_thread::get_id()) {
        // Called from the body itself: waiting would never end.
        RequestStop();
        return;
    }
    RequestStop();
    bool active;
    do {
        active = state.bodies.load() > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (active);
    state.handle.join();
    state.stopFlag->store(false);
}

bool TThread::IsStopRequested() const
{
    return !m_state || m_state->stopFlag->load();
}

bool TThread::IsRunning() const
{
    return m_state && m_state->bodies.load() > 0;
}

uint32_t TThread::GetThreadId() const
{
    return m_state ? m_state->threadId.load() : 0;
}

// ---------------------------------------------------------------------------
// TMutex

// The recursion is kept here rather than in a recursive OS mutex so that a
// timed wait and an unlock by a thread that does not hold the mutex are both
// well defined (the latter is refused).
struct TMutex::Record {
    std::mutex guard;
    std::condition_variable released;
    std::thread::id holder;
    int depth = 0;
    std::atomic<int> lastWaitResult{TMutex::WaitSignalled};
};

TMutex::TMutex() : m_record(std::make_unique<Record>()) {}

TMutex::~TMutex() = default;

bool TMutex::Lock(int milliseconds)
{
    Record& record = *m_record;
    const std::thread::id me = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> lock(record.guard);
        if (record.depth > 0 && record.holder != me) {
            auto isFree = [&record] { return record.depth == 0; };
            bool taken;
            if (milliseconds < 0) {
                record.released.wait(lock, isFree);
                taken = true;
            } else {
                taken = record.released.wait_for(lock, std::chrono::milliseconds(milliseconds), isFree);
            }
            if (!taken) {
                record.lastWaitResult = WaitTimeout;
                return false;
            }
        }
        record.holder = me;
        record.depth++;
        record.lastWaitResult = WaitSignalled;
    }
    m_owner.exchange(GetThreadToken());
    m_lockCount.fetch_add(1);
    return true;
}

void TMutex::Unlock()
{
    Record& record = *m_record;
    std::unique_lock<std::mutex> lock(record.guard);
    if (record.depth == 0 || record.holder != std::this_thread::get_id()) {
        lock.unlock();
        DebugOut("TMutex::Unlock by a thread that does not hold the mutex");
        return;
    }
    m_lockCount.fetch_sub(1);
    if (--record.depth == 0) {
        record.holder = std::thread::id();
        lock.unlock();
        record.released.notify_one();
    }
}

int32_t TMutex::GetLockCount() const { return m_lockCount.load(); }

int32_t TMutex::GetOwner() const { return m_owner.load(); }

int32_t TMutex::GetHoldsOfCallingThread() const
{
    // Asked of the real holder rather than of the owner's thread number:
    // threads that never registered all read number 0.
    Record& record = *m_record;
    std::lock_guard<std::mutex> lock(record.guard);
    return record.holder == std::this_thread::get_id() ? record.depth : 0;
}

str TMutex::GetName() const
{
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_record.get()));
    return StrFormat("TrellocMutex.%08x", address);
}

int TMutex::GetLastWaitResult() const { return m_record->lastWaitResult.load(); }

// ---------------------------------------------------------------------------
// TMutexLock and TMutexRelease

// lock-by-hand: the guard class itself
TMutexLock::TMutexLock(TMutex* mutex, int milliseconds)
    : m_mutex(mutex), m_holds(mutex != nullptr && mutex->Lock(milliseconds))
{
}

TMutexLock::TMutexLock(TMutex& mutex, int milliseconds) : TMutexLock(&mutex, milliseconds) {}

TMutexLock::~TMutexLock()
{
    if (m_holds)
        m_mutex->Unlock();
}

TMutexRelease::TMutexRelease(TMutex* mutex)
    : m_mutex(mutex), m_holds(mutex != nullptr ? mutex->GetHoldsOfCallingThread() : 0)
{
    for (int32_t i = 0; i < m_holds; ++i)
        m_mutex->Unlock();
}

TMutexRelease::TMutexRelease(TMutex& mutex) : TMutexRelease(&mutex) {}

// lock-by-hand: the releasing guard class itself: takes the holds back that its start gave up
TMutexRelease::~TMutexRelease()
{
    for (int32_t i = 0; i < m_holds; ++i)
        m_mutex->Lock(-1);
    m_holds = 0;
}

// ---------------------------------------------------------------------------
// TCvSemaphore

struct TCvSemaphore::Handle {
    sem_t semaphore;
    bool valid = false;
    std::mutex releaseLock;  // keeps the maximum exact under concurrent releases
};

TCvSemaphore::TCvSemaphore() : m_handle(std::make_unique<Handle>())
{
    m_handle->valid = sem_init(&m_handle->semaphore, 0, 0) == 0;
}

TCvSemaphore::~TCvSemaphore()
{
    if (m_handle->valid)
        sem_destroy(&m_handle->semaphore);
}

bool TCvSemaphore::Release()
{
    if (!m_handle->valid)
        return false;
    std::lock_guard<std::mutex> guard(m_handle->releaseLock);
    int value = 0;
    if (sem_getvalue(&m_handle->semaphore, &value) == 0 && value >= MaximumCount)
        return false;
    return sem_post(&m_handle->semaphore) == 0;
}

namespace {

void LogAcquireError(int code)
{
    char message[128];
    const char* text = strerror_r(code, message, sizeof(message));
    DebugOut(StrFormat("Acquire error # %d: %s", code, text));
}

}  // namespace

void TCvSemaphore::Acquire()
{
    if (!m_handle->valid) {
        LogAcquireError(EINVAL);
        return;
    }
    while (sem_wait(&m_handle->semaphore) != 0) {
        if (errno != EINTR) {
            LogAcquireError(errno);
            return;
        }
    }
}

bool TCvSemaphore::TryAcquire()
{
    return m_handle->valid && sem_trywait(&m_handle->semaphore) == 0;
}

bool TCvSemaphore::AcquireFor(int milliseconds)
{
    if (!m_handle->valid)
        return false;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    long long nanos = deadline.tv_nsec + static_cast<long long>(milliseconds < 0 ? 0 : milliseconds) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(nanos / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    while (sem_timedwait(&m_handle->semaphore, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace TR50
