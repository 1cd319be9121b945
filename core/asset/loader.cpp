// The background loader thread: its queue, the load requested now and its
// wait, the finished list, and the pause while the device is lost or the
// display mode changes.
#include "core/asset/loader.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <thread>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/base/timesource.h"

namespace TR50 {

namespace {

std::atomic<TLoader*> gLoader{nullptr};
std::atomic<TMutex*> gRendererLock{nullptr};
std::atomic<TLoader::TNoDeviceQuery> gNoDevice{nullptr};
std::atomic<TLoader::TLoadHook> gAfterLoad{nullptr};
std::atomic<TLoader::TLoadHook> gBeforeLoad{nullptr};
std::atomic<TLoader::TLoadHook> gDeviceWork{nullptr};

// How often a loader thread that waits for the work mutex looks at its stop
// flag.
constexpr int kWorkLockPollMs = 20;
// A caller waiting for a load requested now says so in the log once it has
// waited this long (engine time), with the load the thread has in hand...
constexpr int32_t kWaitReportMs = 5000;
// ...and goes on without it after this long: the asset stays requested and
// loads once the thread gets to it, but a load that never ends (a stuck
// decoder or driver call on the thread) cannot hold the caller - the main
// thread at start, say, with nothing on the screen - for ever.
constexpr int32_t kWaitLimitMs = 30000;

bool NoGraphicsDevice()
{
    TLoader::TNoDeviceQuery query = gNoDevice.load();
    return query && query();
}

// Load calls in progress on this thread (any loader): a thread already
// inside one may still load while a loader closes.
thread_local int tCallDepth = 0;

// The log line of a load that threw, naming the asset by a name it is
// registered under (else its class and address). Logging itself may run out
// of memory: then there is no line.
void LogThrowingLoad(const TAsset& asset, const std::exception_ptr& error) noexcept
{
    try {
        str name;
        if (TAssetManager* manager = TAssetManager::Instance())
            name = manager->FindNameOf(&asset);
        if (name.IsEmpty())
            name = StrPrintf("%s[%p]", asset.GetClassName(), static_cast<const void*>(&asset));
        str what = "an unknown exception";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        DebugOut(StrPrintf("TLoader: the load of %s threw (%s); the asset is marked failed",
                           LogSafeName(name.c_str()).c_str(), what.c_str()));
    } catch (...) {
    }
}

// Runs the asset's load (stands as RunAssetLoad takes it, or null). An
// exception leaving it marks the asset failed (unless it had loaded, or the
// load does not stand), is logged and goes on to the caller.
void RunGuardedLoad(TAsset& asset, const std::function<bool(bool loaded)>& stands)
{
    try {
        RunAssetLoad(asset, stands);
    } catch (...) {
        if (asset.GetLoadState() != TAsset::kLoaded && (!stands || stands(false)))
            asset.SetLoadState(TAsset::kFailed);
        LogThrowingLoad(asset, std::current_exception());
        throw;
    }
}

}  // namespace

TLoader* GetLoader()
{
    return gLoader.load();
}

void TLoader::SetAfterLoadHook(TLoadHook hook)
{
    gAfterLoad.store(hook);
}

void TLoader::SetBeforeLoadHook(TLoadHook hook)
{
    gBeforeLoad.store(hook);
}

void TLoader::SetDeviceWorkHook(TLoadHook hook)
{
    gDeviceWork.store(hook);
}

void TLoader::SetRendererHooks(TMutex* rendererLock, TNoDeviceQuery noDevice)
{
    gRendererLock.store(rendererLock);
    gNoDevice.store(noDevice);
}

TLoader::TLoader()
{
    gLoader.store(this);
    if (!Start(-1)) {
        m_startFailed = true;
        DebugOut("TLoader: the loader thread could not be started; loads run on the calling thread");
    }
}

TLoader::~TLoader()
{
    // The base destructor cannot wake the thread (the semaphore is ours), so
    // stop it while this part still exists.
    Stop();
    StopAndWait();
    // No load on another thread may touch this object once it is gone.
    Close();
    TLoader* expected = this;
    gLoader.compare_exchange_strong(expected, nullptr);
    // Drop the references outside the queue mutex: asset destructors may
    // reach the asset manager.
    std::deque<TAssetPtr> queue;
    std::vector<TAssetPtr> finished;
    TAssetPtr priority;
    {
        TMutexLock lock(m_queueMutex);
        queue.swap(m_queue);
        finished.swap(m_finished);
        priority = std::move(m_priority);
        m_current.reset();
        m_inHand.clear();
    }
}

void TLoader::Close()
{
    // A device loss still held by this thread ends here: nobody could
    // release the mutex once the loader is gone, and the loads waited for
    // below may need it.
    if (m_deviceLossHeld.load() && m_workMutex.GetHoldsOfCallingThread() > 0) {
        m_deviceLossHeld.store(false);
        m_deviceLossHold.reset();
    }
    // A load in hand elsewhere may need the renderer lock this caller holds.
    TMutexRelease release(gRendererLock.load());
    std::unique_lock<std::mutex> done(m_doneLock);
    m_closed = true;
    // The calling thread's own calls (Close from inside a load) are not
    // waited for.
    const size_t own = static_cast<size_t>(tCallDepth);
    m_done.wait(done, [&] { return m_calls <= own; });
}

bool TLoader::EnterCall()
{
    std::lock_guard<std::mutex> done(m_doneLock);
    if (m_closed && tCallDepth == 0)
        return false;
    ++m_calls;
    ++tCallDepth;
    return true;
}

void TLoader::LeaveCall()
{
    --tCallDepth;
    // Notified under the lock: a closing thread may free this loader as
    // soon as it sees no call left, so nothing here touches it after the
    // lock is let go.
    std::lock_guard<std::mutex> done(m_doneLock);
    --m_calls;
    m_done.notify_all();
}

bool TLoader::IsLoaderThread() const
{
    return m_threadId.load() == std::this_thread::get_id();
}

void TLoader::RequestStop()
{
    TThread::RequestStop();
    m_requests.Release();
}

void TLoader::Stop()
{
    RequestStop();
}

void TLoader::Run(const std::atomic<bool>* stopFlag)
{
    m_threadId.store(std::this_thread::get_id());
    m_threadNumber.store(GetThreadToken());
    while (!stopFlag->load()) {
        m_requests.Acquire();
        if (stopFlag->load())
            break;
        // While the graphics device is lost the main thread keeps the work
        // mutex for as long as the loss lasts; a stop request (shutdown with
        // the device still lost) must end the thread all the same.
        std::optional<TMutexLock> work(std::in_place, m_workMutex, kWorkLockPollMs);
        while (!work->Holds() && !stopFlag->load())
            work.emplace(m_workMutex, kWorkLockPollMs);
        if (!work->Holds())
            break;
        // Whatever a request throws (a hook, an allocation) ends that
        // request, not the thread: the work mutex is let go by its guard and
        // the next request is served.
        try {
            ProcessOne();
        } catch (const std::exception& error) {
            DebugOut(StrPrintf("TLoader: a request ended by an exception: %s", error.what()));
        } catch (...) {
            DebugOut("TLoader: a request ended by an exception");
        }
    }
}

void TLoader::ProcessOne()
{
    TAssetPtr asset;
    // What the load is to be compared with at its end: whether it began in
    // a pause, the pause generation and the refusals so far.
    bool runningAtStart = true;
    uint64_t generation = 0, refusals = 0;
    {
        TMutexLock lock(m_queueMutex);
        if (m_priority) {
            m_current = std::move(m_priority);
            m_priority.reset();
        } else if (!m_queue.empty()) {
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
        }
        asset = m_current;
        if (asset && FindInHandLocked(asset)) {
            // Another thread is loading it right now (a caller while the
            // thread starts or stops): the request waits, uncounted, until
            // that load has left its hands.
            m_queue.push_front(std::move(m_current));
            m_current.reset();
            ++m_uncounted;
            return;
        }
        runningAtStart = IsRunningLocked();
        generation = m_pauseGeneration;
        refusals = m_refusals;
    }
    if (!asset)
        return;

    // Whether the load goes back to the queue, decided once, as the load
    // ends and before its state is set: a load that goes back keeps state
    // 0 throughout, so that no thread waiting for it takes the end of a
    // refused load (failed, or loaded without its device work) for its
    // answer. The decision is taken from what the load met, not from its
    // result alone: a pause may have begun and ended meanwhile (a reset's
    // restore inside a display change), and a load whose device work was
    // refused did not do what it was for, whatever it answered.
    std::optional<bool> putBack;
    const auto decide = [&](bool loaded) {
        if (!putBack) {
            TMutexLock lock(m_queueMutex);
            const bool refused = m_refusals != refusals;
            const bool metPause = !runningAtStart || generation != m_pauseGeneration || !IsRunningLocked();
            putBack = refused || (metPause && !loaded);
        }
        return !*putBack;
    };

    // The asset stays the load in hand until the block below lets it go:
    // nothing between may throw past it.
    try {
        if (TLoadHook hook = gBeforeLoad.load())
            hook(*asset);
        RunGuardedLoad(*asset, decide);
        if (TLoadHook hook = gAfterLoad.load())
            hook(*asset);
    } catch (...) {
        // Marked failed and logged (a hook that threw before the load ends
        // it failed too, unless it goes back to the queue); nobody above
        // this thread could take the exception (it would end the program),
        // so the thread goes on with the next request.
        if (asset->GetLoadState() == TAsset::kNotLoaded && decide(false)) {
            asset->SetLoadState(TAsset::kFailed);
            LogThrowingLoad(*asset, std::current_exception());
        }
    }

    {
        TMutexLock lock(m_queueMutex);
        // A load that did not run (the asset was loaded or failed already
        // when it began) is judged by its state.
        if (!putBack) {
            const bool metPause = !runningAtStart || generation != m_pauseGeneration || !IsRunningLocked();
            putBack = m_refusals != refusals || (metPause && asset->GetLoadState() != TAsset::kLoaded);
        }
        if (*putBack) {
            // Tried again once the pause ends (at once, when it has ended).
            PutBackLocked(asset);
        } else {
            try {
                m_finished.push_back(asset);
            } catch (const std::bad_alloc&) {
                // Not kept: the asset's other owners still hold it.
            }
        }
        // This thread lets go of its references while the lock is held: once
        // the main thread has cleared the finished list, the asset is
        // destroyed there, never here.
        asset.reset();
        m_current.reset();
    }
    NotifyDone();
}

void TLoader::NotifyDone()
{
    {
        std::lock_guard<std::mutex> done(m_doneLock);
        ++m_doneCount;
    }
    m_done.notify_all();
}

void TLoader::PutBackLocked(const TAssetPtr& asset)
{
    try {
        m_queue.push_back(asset);
    } catch (const std::bad_alloc&) {
        // Not kept: an asset that could not be put back ends failed.
        if (asset->GetLoadState() != TAsset::kLoaded)
            asset->SetLoadState(TAsset::kFailed);
        return;
    }
    asset->SetLoadState(TAsset::kNotLoaded);
    ++m_uncounted;
    RecountLocked();
}

bool TLoader::RefusesDeviceWork()
{
    if (!IsLoaderThread())
        return false;
    if (TLoadHook hook = gDeviceWork.load()) {
        TAssetPtr current;
        {
            TMutexLock lock(m_queueMutex);
            current = m_current;
        }
        if (current)
            hook(*current);
    }
    TMutexLock lock(m_queueMutex);
    if (!m_deviceLossHeld.load() && IsRunningLocked())
        return false;
    ++m_refusals;
    return true;
}

uint64_t TLoader::GetRefusalCount() const
{
    TMutexLock lock(m_queueMutex);
    return m_refusals;
}

void TLoader::RecountLocked()
{
    if (!IsRunningLocked())
        return;
    for (; m_uncounted > 0; --m_uncounted)
        m_requests.Release();
}

void TLoader::Load(const TAssetPtr& asset, bool now)
{
    if (!asset)
        return;
    if (!EnterCall()) {
        DebugOut(StrPrintf("TLoader: a load of %s[%p] was refused: the loader is closing", asset->GetClassName(),
                           static_cast<void*>(asset.get())));
        return;
    }
    struct TLeaveCall {
        TLoader& loader;
        ~TLeaveCall() { loader.LeaveCall(); }
    } leaveCall{*this};
    const uint32_t runsBefore = asset->GetLoadRunCount();
    if (m_startFailed) {
        // No thread: every load runs on its caller, one at a time; one
        // asked for now that cannot load here waits for that load.
        if (!LoadHereUnderWorkLock(asset, now) && now)
            WaitForLoad(asset, runsBefore);
        return;
    }
    if (!now) {
        // A pause goes on (a reset's restore queues its loads inside it):
        // the request waits for its end uncounted.
        TMutexLock lock(m_queueMutex);
        m_queue.push_back(asset);
        ++m_uncounted;
        RecountLocked();
        return;
    }

    // A thread that holds the work mutex would wait for itself; so would any
    // caller once the thread has stopped, which loads under the work mutex
    // as the thread would have.
    if (m_workMutex.GetHoldsOfCallingThread() > 0) {
        if (LoadHere(asset))
            return;
    } else if (IsStopRequested() || !IsRunning()) {
        if (LoadHereUnderWorkLock(asset, true))
            return;
    }

    // With the thread idle the caller loads the asset itself: handing it
    // over would only add a wake-up and leave the caller waiting on a thread
    // that runs at a lower priority.
    if (LoadHereWhileIdle(asset))
        return;

    RequestNext(asset);
    WaitForLoad(asset, runsBefore);
}

void TLoader::RequestNext(const TAssetPtr& asset)
{
    TMutexLock lock(m_queueMutex);
    m_paused = false;
    if (asset != m_current) {
        if (m_priority && m_priority != asset) {
            // An earlier load requested now keeps its place at the head of
            // the queue (and its semaphore count) rather than being dropped
            // while its caller waits for it.
            m_queue.push_front(m_priority);
        }
        m_priority = asset;
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), asset), m_queue.end());
    }
    m_requests.Release();
    RecountLocked();
}

void TLoader::TWaiter::Count()
{
    std::lock_guard<std::mutex> done(loader.m_doneLock);
    ++loader.m_waiting;
    counted = true;
}

TLoader::TWaiter::~TWaiter()
{
    if (counted) {
        std::lock_guard<std::mutex> done(loader.m_doneLock);
        --loader.m_waiting;
    }
}

void TLoader::WaitForLoad(const TAssetPtr& asset, uint32_t runsBefore)
{
    TMutexRelease release(gRendererLock.load());
    TWaiter waiter{*this};
    bool& counted = waiter.counted;
    const int32_t began = GetEngineTime();
    bool reported = false;
    while (asset->GetLoadState() == TAsset::kNotLoaded) {
        const int32_t waited = GetEngineTime() - began;
        if (!reported && waited >= kWaitReportMs) {
            reported = true;
            ReportLongWait(*asset, waited, false);
        }
        if (waited >= kWaitLimitMs) {
            ReportLongWait(*asset, waited, true);
            break;
        }
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> done(m_doneLock);
            seen = m_doneCount;
        }
        if (NoGraphicsDevice())
            break;
        if ((IsStopRequested() || !IsRunning()) && LoadHereUnderWorkLock(asset, !counted)) {
            // The thread is stopping or ended while we waited (shutdown):
            // nobody else would load the asset.
            break;
        }
        Clear();
        if (asset->GetLoadState() != TAsset::kNotLoaded)
            break;
        // Asked once: a load that ends between two questions must not be
        // taken for one that never ran.
        if (!IsPending(asset)) {
            // A load of it that began after this request has run and ended
            // (counted before it left its hands), leaving it not loaded (a
            // file not yet what it should be): the request is served;
            // loading it again would only repeat that.
            if (asset->GetLoadRunCount() != runsBefore)
                break;
            // A load of this asset that was already in hand when the caller
            // set its state back (TAsset::Load) may have ended since: nobody
            // would load it again, so it loads here while the thread is idle
            // (or held off by this caller's work mutex), and is otherwise
            // asked for again as the thread's next request.
            if (m_workMutex.GetHoldsOfCallingThread() > 0 ? LoadHere(asset) : LoadHereWhileIdle(asset))
                break;
            RequestNext(asset);
        }
        // Woken when a load finishes; the time limit keeps the checks above
        // (device gone, thread stopping) running.
        std::unique_lock<std::mutex> done(m_doneLock);
        if (!counted) {
            counted = true;
            ++m_waiting;
        }
        m_done.wait_for(done, std::chrono::milliseconds(5), [&] { return m_doneCount != seen; });
    }
}

void TLoader::ReportLongWait(const TAsset& asset, int32_t waitedMs, bool givingUp)
{
    TAssetPtr current;
    {
        TMutexLock lock(m_queueMutex);
        current = m_current;
    }
    const str inHand = current ? StrPrintf("%s[%p]", current->GetClassName(), static_cast<void*>(current.get()))
                               : str("nothing");
    DebugOut(StrPrintf("TLoader: %s %d s for the load of %s[%p] requested now (the loader thread has %s in hand)%s",
                       givingUp ? "gave up after waiting" : "waiting", int(waitedMs / 1000), asset.GetClassName(),
                       static_cast<const void*>(&asset), inHand.c_str(),
                       givingUp ? "; it is loaded once the thread gets to it" : ""));
}

bool TLoader::LoadHereWhileIdle(const TAssetPtr& asset)
{
    if (NoGraphicsDevice())
        return false;
    // Only tried, never waited for: a thread inside a load may be waiting
    // for the renderer lock this caller holds. Let go however the load ends:
    // a load that throws must not leave the thread waiting for the mutex for
    // ever.
    TMutexLock work(m_workMutex, 0);
    if (!work.Holds())
        return false;
    bool idle;
    {
        TMutexLock lock(m_queueMutex);
        idle = IsRunningLocked() && !m_current && (!m_priority || m_priority == asset);
    }
    return idle && LoadHere(asset);
}

bool TLoader::LoadHereUnderWorkLock(const TAssetPtr& asset, bool countAsWaiting)
{
    if (m_workMutex.GetHoldsOfCallingThread() > 0)
        return LoadHere(asset);
    // Released however the load ends (one that throws included).
    std::optional<TMutexLock> work(std::in_place, m_workMutex, 0);
    if (!work->Holds()) {
        // Another thread loads (or holds the device loss). The renderer lock
        // is let go meanwhile, as in any wait for a load: that load may need
        // it. It is taken back with the work mutex held, the order of the
        // loader thread's own loads.
        TMutexRelease release(gRendererLock.load());
        TWaiter waiter{*this};
        if (countAsWaiting)
            waiter.Count();
        while (!work->Holds() && !NoGraphicsDevice())
            work.emplace(m_workMutex, kWorkLockPollMs);
        if (!work->Holds())
            return false;
    }
    return LoadHere(asset);
}

bool TLoader::IsPending(const TAssetPtr& asset)
{
    TMutexLock lock(m_queueMutex);
    return asset == m_current || asset == m_priority || FindInHandLocked(asset) ||
           std::find(m_queue.begin(), m_queue.end(), asset) != m_queue.end();
}

const TLoader::TInHand* TLoader::FindInHandLocked(const TAssetPtr& asset) const
{
    for (const TInHand& held : m_inHand)
        if (held.asset == asset)
            return &held;
    return nullptr;
}

bool TLoader::LoadHere(const TAssetPtr& asset)
{
    const std::thread::id self = std::this_thread::get_id();
    // On the loader thread (a load inside its own load) device work may be
    // refused: such a load goes back to the queue as the thread's own do.
    const bool onLoaderThread = IsLoaderThread();
    uint64_t refusals = 0;
    {
        TMutexLock lock(m_queueMutex);
        if (asset == m_current) {
            // On the loader thread this is the load in hand: nothing to do.
            // Elsewhere the loader thread is loading it right now.
            return IsLoaderThread();
        }
        if (const TInHand* held = FindInHandLocked(asset)) {
            // The same answer for a load in hand on another thread.
            return held->thread == self;
        }
        if (m_priority == asset)
            m_priority.reset();
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), asset), m_queue.end());
        m_inHand.push_back({asset, self});
        refusals = m_refusals;
    }
    // Whether the load goes back to the queue (device work refused on the
    // loader thread), decided once as it ends, before its state is set: a
    // load that goes back keeps state 0 throughout.
    std::optional<bool> putBack;
    const auto decide = [&](bool) {
        if (!putBack) {
            TMutexLock lock(m_queueMutex);
            putBack = onLoaderThread && m_refusals != refusals;
        }
        return !*putBack;
    };
    // The record goes, and the waiters hear of it, however the load ends.
    struct TLeaveHands {
        TLoader& loader;
        const TAssetPtr& asset;
        const std::function<bool(bool)>& decide;
        ~TLeaveHands()
        {
            const bool putBack = !decide(false);
            {
                TMutexLock lock(loader.m_queueMutex);
                auto& held = loader.m_inHand;
                held.erase(std::find_if(held.begin(), held.end(), [&](const TInHand& h) { return h.asset == asset; }));
                if (putBack) {
                    loader.PutBackLocked(asset);
                } else {
                    try {
                        loader.m_finished.push_back(asset);
                    } catch (const std::bad_alloc&) {
                        // Not kept: the caller's own reference still holds it.
                    }
                }
                // A request put back while this load was in hand loads now.
                loader.RecountLocked();
            }
            loader.NotifyDone();
        }
    };
    const std::function<bool(bool)> stands = decide;
    TLeaveHands leave{*this, asset, stands};
    RunGuardedLoad(*asset, stands);
    return true;
}

void TLoader::Hold(const TAssetPtr& asset)
{
    if (!asset)
        return;
    TMutexLock lock(m_queueMutex);
    m_finished.push_back(asset);
}

void TLoader::Clear()
{
    if (IsLoaderThread())
        return;
    std::vector<TAssetPtr> dropped;
    {
        TMutexLock lock(m_queueMutex);
        dropped.swap(m_finished);
    }
}

void TLoader::SetActive(bool active)
{
    TMutexLock lock(m_queueMutex);
    m_active = active;
    if (!active)
        ++m_pauseGeneration;
    RecountLocked();
}

void TLoader::SetPaused(bool paused)
{
    TMutexLock lock(m_queueMutex);
    m_paused = paused;
    if (paused)
        ++m_pauseGeneration;
    RecountLocked();
}

bool TLoader::IsActive() const
{
    TMutexLock lock(m_queueMutex);
    return m_active;
}

bool TLoader::IsPaused() const
{
    TMutexLock lock(m_queueMutex);
    return m_paused;
}

void TLoader::BeginDeviceLoss()
{
    if (m_deviceLossHeld.load())
        return;
    {
        TMutexLock lock(m_queueMutex);
        if (!m_active)
            return;
        m_active = false;
        ++m_pauseGeneration;
    }
    // The queue mutex is released before the work mutex is taken (lock
    // order); this waits for a load in hand to finish.
    m_deviceLossHold = std::make_unique<TMutexLock>(m_workMutex);
    m_deviceLossHeld.store(true);
}

void TLoader::EndDeviceLoss()
{
    if (!m_deviceLossHeld.load())
        return;
    {
        TMutexLock lock(m_queueMutex);
        m_active = true;
        RecountLocked();
    }
    m_deviceLossHeld.store(false);
    m_deviceLossHold.reset();
}

size_t TLoader::GetQueueLength()
{
    TMutexLock lock(m_queueMutex);
    return m_queue.size() + (m_priority ? 1 : 0);
}

size_t TLoader::GetFinishedCount()
{
    TMutexLock lock(m_queueMutex);
    return m_finished.size();
}

size_t TLoader::GetWaitingCount()
{
    std::lock_guard<std::mutex> done(m_doneLock);
    return m_waiting;
}

}  // namespace TR50
