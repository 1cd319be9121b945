// Threads and synchronisation: engine threads with a cooperative stop flag
// and a small per-thread number (the main thread is 0), a named recursive
// mutex that knows its owner and lock count, scoped lock and release, a
// counting semaphore and one thread-local slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace TR50 {

class str;

// One thread-local slot holding a pointer-sized value per thread.
class TCvTLS {
public:
    TCvTLS();
    virtual ~TCvTLS();
    TCvTLS(const TCvTLS&) = delete;
    TCvTLS& operator=(const TCvTLS&) = delete;

    // Stores into the calling thread's slot.
    void SetValue(void* value);
    // The calling thread's value; null for a thread that never set one.
    void* GetValue() const;

private:
    unsigned int m_key = 0;
    bool m_valid = false;
};

// Gives the calling thread the next thread number (0 for the first caller,
// which the start-up code makes the main thread) and returns it. Every
// TThread body calls it as it starts.
int RegisterThread();
// The calling thread's number; 0 for a thread that never registered.
int GetThreadToken();
// The slot that holds thread numbers, created on first use.
TCvTLS* GetThreadTLS();

// A thread with a cooperative stop flag. Subclasses supply Run, which loops
// until the flag reads true. A subclass whose Run uses its own members must
// call StopAndWait in its own destructor: by the time the base destructor
// runs, the subclass part is gone.
class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread. priority: -2 idle, -1 below normal, 1 above normal,
    // anything else leaves the priority as created. A priority the system
    // refuses is not an error. Returns false when the thread could not be
    // created.
    bool Start(int priority = 0);
    // Sets the stop flag. Subclasses extend it (e.g. to wake a waiting body).
    virtual void RequestStop();
    // Requests a stop and returns once the body has ended (polling every
    // 20 ms), then clears the flag so that the thread can start again.
    // Returns at once for a thread that was never started.
    void StopAndWait();
    // True when there is no shared state or a stop was requested.
    bool IsStopRequested() const;
    // True while a started body has not returned yet.
    bool IsRunning() const;
    // The OS thread id of the last start (0 before the first start).
    uint32_t GetThreadId() const;

protected:
    // The thread's work; it should return soon after *stopFlag reads true.
    virtual void Run(const std::atomic<bool>* stopFlag) = 0;

private:
    struct State;
    static void ThreadBody(TThread* thread, std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// A named recursive mutex that records the number of the thread whose lock
// last succeeded and the count of locks not yet matched by an unlock.
class TMutex {
public:
    TMutex();
    virtual ~TMutex();
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    // Waits up to milliseconds for the mutex (-1: for ever, 0: try once).
    // On success sets the owner, adds 1 to the count and returns true; a
    // time-out returns false and changes nothing. The owner may lock again.
    bool Lock(int milliseconds = -1);
    // Subtracts 1 from the count and releases the mutex once. Must only be
    // called by a thread that holds it.
    void Unlock();

    int32_t GetLockCount() const;
    // Thread number of the last successful locker (not cleared on unlock).
    int32_t GetOwner() const;
    // How many times the calling thread holds the mutex (0 when it doesn't),
    // judged by the real holder, so threads sharing number 0 are told apart.
    int32_t GetHoldsOfCallingThread() const;
    // "TrellocMutex." followed by eight lower-case hexadecimal digits.
    str GetName() const;
    // Result of the last wait: WaitSignalled, WaitTimeout or WaitFailed.
    int GetLastWaitResult() const;

    static constexpr int WaitSignalled = 0;
    static constexpr int WaitTimeout = 258;
    static constexpr int WaitFailed = -1;

private:
    struct Record;
    std::unique_ptr<Record> m_record;
    std::atomic<int32_t> m_lockCount{0};
    std::atomic<int32_t> m_owner{0};
};

// Takes a mutex for the length of a block; unlocks at the end only when the
// lock succeeded.
class TMutexLock {
public:
    explicit TMutexLock(TMutex* mutex, int milliseconds = -1);
    explicit TMutexLock(TMutex& mutex, int milliseconds = -1);
    ~TMutexLock();
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

    bool Holds() const { return m_holds; }
    // Keeps the mutex held past the guard's end, once the work that could
    // fail has succeeded: the hold is then the caller's, ended by the
    // matching call of its own (a texture's Unlock, a frame's end).
    void Keep() { m_holds = false; }

private:
    TMutex* m_mutex;
    bool m_holds;
};

// The opposite of TMutexLock: gives up every hold the calling thread has on
// a mutex for the length of a block (e.g. around a long wait) and takes the
// mutex back as many times at the end. A thread that does not hold the
// mutex releases and retakes nothing.
class TMutexRelease {
public:
    explicit TMutexRelease(TMutex* mutex);
    explicit TMutexRelease(TMutex& mutex);
    ~TMutexRelease();
    TMutexRelease(const TMutexRelease&) = delete;
    TMutexRelease& operator=(const TMutexRelease&) = delete;

    int32_t GetReleasedHolds() const { return m_holds; }

private:
    TMutex* m_mutex;
    int32_t m_holds;
};

using TMutexReleaser = TMutexRelease;

// A counting semaphore, created with count 0 and maximum 10,000,000.
class TCvSemaphore {
public:
    TCvSemaphore();
    virtual ~TCvSemaphore();
    TCvSemaphore(const TCvSemaphore&) = delete;
    TCvSemaphore& operator=(const TCvSemaphore&) = delete;

    static constexpr int MaximumCount = 10000000;

    // Adds 1 to the count; returns false (count unchanged) at the maximum.
    bool Release();
    // Waits without time-out and takes 1. A failed wait is logged
    // ("Acquire error # %d: %s") and returns.
    void Acquire();
    // Takes 1 when the count is above 0 without waiting.
    bool TryAcquire();
    // Waits up to milliseconds; false on time-out.
    bool AcquireFor(int milliseconds);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace TR50
