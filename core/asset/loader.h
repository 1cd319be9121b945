// TLoader: the engine's one background loading thread. Queued loads run on
// it one at a time in arrival order; a load requested now jumps the queue:
// the requesting thread loads it itself when the loader thread is idle, and
// otherwise waits for the thread to load it next. An asset is only ever
// loaded by one thread at a time: a load on any thread is recorded as in
// hand, and whoever asks for that asset meanwhile waits for it. Finished
// assets stay referenced in the finished list until the main thread clears
// it, so an asset whose other owners dropped it while it loaded dies on the
// clearing thread, never on the loader thread.
//
// A load that throws (std::bad_alloc, say) leaves the asset failed, with a
// log line naming it, and wakes its waiters; on the loader thread the
// thread goes on with the next request, on a caller's thread the exception
// goes on to the caller once the loader's locks and records are let go.
//
// Locks: the work mutex is held by the loader thread while it processes one
// request (or by a thread that loads an asset requested now while the
// loader thread is idle, or by any thread loading an asset once the thread
// has stopped or when it never started: loads never run side by side, so
// two loads that ask for each other cannot wait for each other), and by the
// main thread for as long as the graphics device is lost
// (BeginDeviceLoss/EndDeviceLoss), which stops all processing. The queue
// mutex guards the queue, the lists and the two flags, and is only held for
// short field updates. Lock order: work mutex, then queue mutex; the queue
// mutex is never held while an asset loads or while a thread waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/asset/asset.h"
#include "core/base/thread.h"

namespace TR50 {

class TLoader : public TThread {
public:
    // Builds the mutexes, semaphore and lists, becomes the process-wide
    // loader (GetLoader) and starts the thread at below-normal priority.
    TLoader();
    // Stops the thread and waits for it (also while the device is lost),
    // closes the loader (Close), clears the process-wide pointer and drops
    // every reference the loader still holds.
    ~TLoader() override;

    // Refuses every later load (a refused asset stays not loaded, with a
    // log line) except those asked for by a thread already inside a load
    // call, and waits until every load call in progress on any thread (a
    // load in hand, a wait for one) has returned, with the renderer lock
    // let go meanwhile. A device loss the calling thread holds ends first:
    // the loads it waits for need the work mutex. Call it once the thread
    // has stopped (StopAndWait), before freeing anything such a load may
    // use.
    void Close();

    // Queues the asset (now false) or loads it before anything queued (now
    // true): on the calling thread when the loader thread is idle, else as
    // the thread's next request, waiting until it has loaded (a wait that
    // lasts 5 s of engine time is logged, and after 30 s the caller goes on
    // without the load, which stays requested). A load requested now on a
    // thread that holds the work mutex (the loader thread inside a load, or
    // the main thread while the device is lost) loads on the calling thread
    // instead of waiting for itself; an asset that is being loaded by that
    // very thread is not loaded again, and one in hand on another thread is
    // waited for. Once the thread has stopped (or when it never started) a
    // caller loads under the work mutex, waiting for it. A load that leaves
    // the asset not loaded (KeepNotLoaded) is not repeated for the same
    // request.
    void Load(const TAssetPtr& asset, bool now);
    // Appends the asset to the finished list, which keeps it referenced
    // until the next Clear.
    void Hold(const TAssetPtr& asset);
    // Empties the finished list (the references are dropped on the calling
    // thread). Ignored on the loader thread.
    void Clear();
    // Sets the stop flag and wakes a waiting loader thread.
    void Stop();
    void RequestStop() override;

    // The two locks, for the renderer and platform device handling.
    TMutex& GetWorkMutex() { return m_workMutex; }
    TMutex& GetQueueMutex() { return m_queueMutex; }

    // Active is 1 while the device is usable; paused is set by a display-mode
    // change or device reset and cleared by the one who set it (SetPaused
    // false) or by a load requested now, whose caller may be the very
    // thread that paused, waiting for it. A queued request does not end a
    // pause (a reset's restore queues its loads inside it): while the
    // loader is not running it waits, uncounted, for the pause's end. Every
    // pause that begins (paused set, active cleared, a device loss) counts
    // a pause generation. A load on the loader thread that met a pause (it
    // began or ended in one, or one began while it ran) and did not
    // succeed, or that had device work refused (RefusesDeviceWork) however
    // it ended, goes back to the queue with its state 0, and loads again
    // once the pause is over. Callers hold the queue mutex or let these
    // take it. When the pause ends (active 1 and paused 0 again) every
    // request put back or queued meanwhile is counted again, so it loads
    // without waiting for an unrelated request.
    void SetActive(bool active);
    void SetPaused(bool paused);
    bool IsActive() const;
    bool IsPaused() const;
    // True on the loader thread while the device is held away from it (a
    // loss held, not active, or paused): device work there is to be refused
    // and the load in hand is then marked as one that met the pause, to be
    // loaded again (a load the thread runs inside another load marks that
    // one too). False on every other thread.
    bool RefusesDeviceWork();
    // How many times device work was refused on the loader thread so far: a
    // step of a load that compares it before and after knows whether the
    // pause met it.
    uint64_t GetRefusalCount() const;

    // The device-loss protocol of the renderer: when the device is lost and
    // the loader is active, clears active and takes the work mutex, keeping
    // it; when the device is usable again (or released) and the mutex is
    // held, sets active and releases it. Each is safe to call twice.
    void BeginDeviceLoss();
    void EndDeviceLoss();
    bool HoldsDeviceLoss() const { return m_deviceLossHeld.load(); }

    // The thread number of the loader thread; -1 until Run starts.
    int GetLoaderThreadNumber() const { return m_threadNumber.load(); }
    // True on the loader thread itself.
    bool IsLoaderThread() const;

    // Counts for tests and the debug overlay.
    size_t GetQueueLength();
    size_t GetFinishedCount();
    // Threads waiting for a load requested now, each counted from the
    // moment it found the load pending and went to sleep on it (or, with
    // the thread stopped, went to wait for the work mutex) until it
    // returns.
    size_t GetWaitingCount();

    // The renderer's lock and its "no graphics device" query. A thread that
    // waits for a load requested now releases the renderer lock completely
    // while it waits, and stops waiting when the query answers true. Both
    // are unset (no lock, device always present) until the renderer sets
    // them; null clears them.
    using TNoDeviceQuery = bool (*)();
    static void SetRendererHooks(TMutex* rendererLock, TNoDeviceQuery noDevice);
    // Called on the loader thread after each load, before the load leaves
    // its hands (tests use it to reach that moment); null clears it.
    using TLoadHook = void (*)(TAsset& asset);
    static void SetAfterLoadHook(TLoadHook hook);
    // Called on the loader thread just before each load begins, with the
    // load in hand (tests use it to reach that moment); null clears it.
    static void SetBeforeLoadHook(TLoadHook hook);
    // Called on the loader thread each time device work asks whether it is
    // refused (RefusesDeviceWork), before the answer is made, with the
    // load in hand (tests use it to begin a pause between two steps of a
    // load); null clears it.
    static void SetDeviceWorkHook(TLoadHook hook);

protected:
    void Run(const std::atomic<bool>* stopFlag) override;

private:
    // A load in hand on a thread that loads it itself, and that thread.
    struct TInHand {
        TAssetPtr asset;
        std::thread::id thread;
    };

    void ProcessOne();
    // The log line of a caller that has waited long for a load requested
    // now, naming the load the thread has in hand.
    void ReportLongWait(const TAsset& asset, int32_t waitedMs, bool givingUp);
    // Makes the asset the thread's next request (the queue part of a load
    // requested now).
    void RequestNext(const TAssetPtr& asset);
    // Wait part of a load requested now; runsBefore is the asset's load run
    // count when the request was made. The wait ends when the asset is
    // loaded or failed, or when a load of it that began after the request
    // has ended (a load that leaves it not loaded is not repeated).
    void WaitForLoad(const TAssetPtr& asset, uint32_t runsBefore);
    // Loads on the calling thread under the work mutex (the thread stopped
    // or never started), waiting for the mutex with the renderer lock let
    // go, counted as a waiter when countAsWaiting is set. False, without
    // loading, when there is no graphics device any more or another thread
    // has the asset in hand.
    bool LoadHereUnderWorkLock(const TAssetPtr& asset, bool countAsWaiting);
    // Counts the calling thread among the waiters (Count) until it goes,
    // however the wait ends (a load in it may throw).
    struct TWaiter {
        TLoader& loader;
        bool counted = false;
        void Count();
        ~TWaiter();
    };
    // Counts a load call in progress on the calling thread; false (nothing
    // counted) once the loader is closed, unless the thread is already
    // inside a load call.
    bool EnterCall();
    void LeaveCall();
    // Loads on the calling thread, taking the asset out of the queue and
    // recording it as in hand meanwhile. False when another thread has it
    // in hand right now (the caller waits for it instead); true (without
    // loading) when the caller is that thread.
    bool LoadHere(const TAssetPtr& asset);
    // A load requested now while the thread is idle (the work mutex free,
    // no load in hand, no other load requested now waiting) runs on the
    // calling thread under the work mutex, in the place the thread would
    // have given it. False (nothing loaded) otherwise.
    bool LoadHereWhileIdle(const TAssetPtr& asset);
    // True while the asset waits in the queue, is the next request or is
    // in hand on any thread.
    bool IsPending(const TAssetPtr& asset);
    // Under the queue mutex: the record of the asset's load in hand outside
    // the loader thread's own request, or null.
    const TInHand* FindInHandLocked(const TAssetPtr& asset) const;
    // Counts a finished load and wakes every waiter.
    void NotifyDone();
    // Under the queue mutex: true when active and not paused.
    bool IsRunningLocked() const { return m_active && !m_paused; }
    // Under the queue mutex: gives the put-back requests their counts.
    void RecountLocked();
    // Under the queue mutex: the asset back at the end of the queue with
    // its state 0, counted once the loader runs (now, when it runs).
    void PutBackLocked(const TAssetPtr& asset);

    TMutex m_workMutex;
    mutable TMutex m_queueMutex;
    TCvSemaphore m_requests;
    std::atomic<int> m_threadNumber{-1};
    // The OS identity of the loader thread: unlike thread numbers it cannot
    // collide with a thread that never registered.
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_deviceLossHeld{false};
    // The work mutex held from BeginDeviceLoss to EndDeviceLoss (or Close),
    // by the thread that began the loss.
    // lock-by-hand: a device loss holds the work mutex from BeginDeviceLoss to EndDeviceLoss (or
    // Close), which end it
    std::unique_ptr<TMutexLock> m_deviceLossHold;
    bool m_startFailed = false;

    // Guarded by the queue mutex.
    bool m_active = true;
    bool m_paused = false;
    // The load in hand on the loader thread.
    TAssetPtr m_current;
    // Loads in hand on other threads (a caller loading a request itself).
    std::vector<TInHand> m_inHand;
    TAssetPtr m_priority;
    std::deque<TAssetPtr> m_queue;
    std::vector<TAssetPtr> m_finished;
    // Requests put back into the queue without a semaphore count.
    size_t m_uncounted = 0;
    // Counts every pause that begins.
    uint64_t m_pauseGeneration = 0;
    // Device work refused on the loader thread so far (RefusesDeviceWork):
    // a load compares the count before and after it.
    uint64_t m_refusals = 0;

    // Counts the loads the thread has finished, so a caller waiting for one
    // wakes as soon as it is done rather than at its next poll.
    std::mutex m_doneLock;
    std::condition_variable m_done;
    uint64_t m_doneCount = 0;
    size_t m_waiting = 0;
    // Load calls in progress on any thread, and whether Close has refused
    // new ones; also guarded by the done lock.
    size_t m_calls = 0;
    bool m_closed = false;
};

// The process-wide loader, or null when there is none.
TLoader* GetLoader();

}  // namespace TR50
