// Tests of the background loader: queued loads off the main thread in
// order, loads requested now, the finished list, device loss and pauses,
// the renderer lock hook and stopping.
#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "asset/asset_test_support.h"
#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/base/timesource.h"

namespace TR50 {
namespace {

// The start-up code registers the main thread first; so does this program,
// before any test starts a thread.
const int kMainThreadNumber = RegisterThread();

std::atomic<bool> gNoDevice{false};

using assettest::Gate;
using assettest::LogCapture;
using assettest::Recorder;
using assettest::TRecordingAsset;
using assettest::WaitUntil;

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TAssetManager::Instance(), nullptr);
        gNoDevice = false;
        // Every wait for a load requested now ends through the no-device
        // query, which the watchdog raises should a test get stuck.
        TLoader::SetRendererHooks(nullptr, [] { return gNoDevice.load(); });
        m_watchdog = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_watchdogMutex);
            if (!m_watchdogCv.wait_for(lock, std::chrono::seconds(4), [this] { return m_testDone; })) {
                ADD_FAILURE() << "watchdog: the test ran too long; releasing every wait for a load requested now";
                gNoDevice = true;
            }
        });
        m_manager = std::make_unique<TAssetManager>();
        m_manager->ResetLoader();
        m_loader = GetLoader();
        ASSERT_NE(m_loader, nullptr);
        ASSERT_EQ(m_loader, m_manager->GetOwnedLoader());
        ASSERT_TRUE(WaitUntil([this] { return m_loader->GetLoaderThreadNumber() >= 0; }));
    }
    void TearDown() override
    {
        for (auto& helper : m_helpers)
            helper.join();
        {
            std::lock_guard<std::mutex> lock(m_watchdogMutex);
            m_testDone = true;
        }
        m_watchdogCv.notify_all();
        m_watchdog.join();
        if (m_manager)
            m_loader->EndDeviceLoss();
        TLoader::SetRendererHooks(nullptr, nullptr);
        m_manager.reset();
        EXPECT_EQ(GetLoader(), nullptr);
    }

    std::shared_ptr<TRecordingAsset> Make(const std::string& name, Gate* gate = nullptr)
    {
        auto asset = std::make_shared<TRecordingAsset>(name, &m_recorder);
        asset->m_gate = gate;
        return asset;
    }

    static bool Settled(const TAssetPtr& asset) { return asset->GetLoadState() != TAsset::kNotLoaded; }

    // Opens the gate from another thread once a load waits on it and the
    // given number of callers wait for loads requested now (each has made
    // its request by then).
    void OpenWhenWaiting(Gate& gate, size_t callers)
    {
        m_helpers.emplace_back([this, &gate, callers] {
            gate.WaitForWaiter();
            WaitUntil([&] { return m_loader->GetWaitingCount() >= callers; });
            gate.Open();
        });
    }

    // Returns once every request made so far has been served: the queue is
    // served in order, so a request queued now settles after all of them.
    void Drain()
    {
        auto last = std::make_shared<TRecordingAsset>("last", nullptr);
        last->Load(false);
        ASSERT_TRUE(WaitUntil([&] { return Settled(last); }));
    }

    std::unique_ptr<TAssetManager> m_manager;
    TLoader* m_loader = nullptr;
    Recorder m_recorder;
    std::vector<std::thread> m_helpers;
    std::thread m_watchdog;
    std::mutex m_watchdogMutex;
    std::condition_variable m_watchdogCv;
    bool m_testDone = false;
};

TEST_F(LoaderTest, QueuedLoadsRunOnTheLoaderThreadInOrder)
{
    std::vector<std::shared_ptr<TRecordingAsset>> assets;
    for (const char* name : {"a", "b", "c", "d"}) {
        assets.push_back(Make(name));
        assets.back()->Load(false);
    }
    ASSERT_TRUE(WaitUntil([&] { return Settled(assets.back()); }));
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
    for (const auto& record : m_recorder.Records()) {
        EXPECT_EQ(record.thread, m_loader->GetLoaderThreadNumber());
        EXPECT_NE(record.thread, kMainThreadNumber);
    }
    for (const auto& asset : assets)
        EXPECT_EQ(asset->GetLoadState(), TAsset::kLoaded);
}

TEST_F(LoaderTest, LoadNowOvertakesTheQueueAndRunsOnce)
{
    Gate gate;
    auto blocker = Make("blocker", &gate);
    auto a = Make("a");
    auto b = Make("b");
    blocker->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    a->Load(false);
    b->Load(false);
    OpenWhenWaiting(gate, 1);
    b->LoadNow();
    EXPECT_EQ(b->GetLoadState(), TAsset::kLoaded);
    Drain();
    EXPECT_TRUE(Settled(a));
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"blocker", "b", "a"}));
}

TEST_F(LoaderTest, LoadNowOfTheAssetInHandOnlyWaitsForIt)
{
    Gate gate;
    auto busy = Make("busy", &gate);
    busy->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    OpenWhenWaiting(gate, 1);
    busy->LoadNow();
    EXPECT_EQ(busy->GetLoadState(), TAsset::kLoaded);
    Drain();
    EXPECT_EQ(m_recorder.Count("busy"), 1);
}

// TAsset::Load sets the state back before it asks for the load. When that
// happens just after the loader thread finished the same asset, but before
// the load left its hands, the waiter must not wait for a load nobody will
// make: the asset is loaded again. The loader thread is held at that very
// moment (its after-load hook) until the caller waits for the load.
std::atomic<TAsset*> gHoldOnce{nullptr};
std::atomic<bool> gHeld{false};

TEST_F(LoaderTest, LoadNowRacingTheEndOfTheSameLoadStillLoads)
{
    auto raced = Make("raced");
    gHoldOnce = raced.get();
    gHeld = false;
    TLoader::SetAfterLoadHook([](TAsset& asset) {
        TAsset* expected = &asset;
        if (!gHoldOnce.compare_exchange_strong(expected, nullptr))
            return;
        gHeld = true;
        WaitUntil([] { return GetLoader()->GetWaitingCount() >= 1; });
    });
    raced->Load(false);
    ASSERT_TRUE(WaitUntil([] { return gHeld.load(); }));
    EXPECT_EQ(raced->GetLoadState(), TAsset::kLoaded);
    raced->LoadNow();
    TLoader::SetAfterLoadHook(nullptr);
    EXPECT_EQ(raced->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(m_recorder.Count("raced"), 2);
    // The load was made again exactly once.
    Drain();
    EXPECT_EQ(m_recorder.Count("raced"), 2);
}

// Several threads ask for one asset now: while the loader thread is idle
// (the first caller loads it itself), while the thread has it in hand, and
// after the thread stopped (every caller would load it itself). The load is
// made once, by one thread at a time, and every caller returns with it
// loaded. The load is held until every other caller waits for it.
TEST_F(LoaderTest, CallersAskingNowForOneAssetShareOneLoad)
{
    constexpr size_t kCallers = 4;
    enum Start { kIdle, kInHandOnTheThread, kThreadStopped };
    for (Start start : {kIdle, kInHandOnTheThread, kThreadStopped}) {
        SCOPED_TRACE(start);
        Recorder recorder;
        Gate gate;
        auto shared = std::make_shared<TRecordingAsset>("shared", &recorder);
        shared->m_gate = &gate;
        if (start == kInHandOnTheThread) {
            shared->Load(false);
            // The loader thread may still reach this row's gate: no later row
            // can run beside it.
            ASSERT_TRUE(gate.WaitForWaiter());
        }
        if (start == kThreadStopped)
            m_loader->StopAndWait();
        std::atomic<size_t> gotItLoaded{0};
        std::vector<std::thread> callers;
        for (size_t i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                shared->LoadNow();
                if (shared->GetLoadState() == TAsset::kLoaded)
                    gotItLoaded.fetch_add(1);
            });
        }
        // The callers inside the load (one at most when all is well) and
        // those waiting for it make up all of them.
        const int loaderThread = m_loader->GetLoaderThreadNumber();
        auto callersInside = [&] {
            size_t inside = 0;
            for (const auto& record : recorder.Records())
                inside += record.thread != loaderThread ? 1 : 0;
            return inside;
        };
        bool allThere = gate.WaitForWaiter() &&
                        WaitUntil([&] { return m_loader->GetWaitingCount() + callersInside() >= kCallers; });
        gate.Open();
        for (auto& caller : callers)
            caller.join();
        EXPECT_TRUE(allThere);
        EXPECT_EQ(shared->m_inside.Most(), 1);
        EXPECT_EQ(gotItLoaded.load(), kCallers);
        if (start != kThreadStopped)
            Drain();
        EXPECT_EQ(recorder.Count("shared"), 1);
        m_manager->ResetLoader();
    }
}

TEST_F(LoaderTest, TwoWaitersForDifferentAssetsBothGetTheirLoads)
{
    Gate gate;
    auto blocker = Make("blocker", &gate);
    blocker->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    auto first = Make("first");
    auto second = Make("second");
    m_helpers.emplace_back([first] { first->LoadNow(); });
    ASSERT_TRUE(WaitUntil([&] { return m_loader->GetQueueLength() == 1; }));
    OpenWhenWaiting(gate, 2);
    second->LoadNow();
    ASSERT_TRUE(WaitUntil([&] { return Settled(first); }));
    EXPECT_EQ(first->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(second->GetLoadState(), TAsset::kLoaded);
}

// A caller waiting for a load requested now while the thread is held in
// another load (a decoder or driver call that does not return) says so in
// the log after 5 s and goes on without the load after 30 s, by a clock the
// test drives; the load stays requested and runs once the thread is free.
std::atomic<int32_t> gHandTime{0};

TEST_F(LoaderTest, AWaitForALoadRequestedNowIsLoggedAndHasAnEnd)
{
    struct THandClock {
        TTimeSourceFunc saved = SetEngineTimeSource([] { return gHandTime.load(); });
        ~THandClock() { SetEngineTimeSource(saved); }
    } handClock;
    gHandTime = 1000;
    LogCapture log;
    Gate gate;
    auto stuck = Make("stuck", &gate);
    stuck->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    auto wanted = Make("wanted");
    auto returned = std::make_shared<std::atomic<bool>>(false);
    m_helpers.emplace_back([wanted, returned] {
        wanted->LoadNow();
        *returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return m_loader->GetWaitingCount() == 1; }));
    gHandTime = 1000 + 5000;
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("TLoader: waiting 5 s for the load of "); })) << log.Text();
    EXPECT_TRUE(log.Contains("(the loader thread has ")) << log.Text();
    EXPECT_FALSE(returned->load());
    gHandTime = 1000 + 30000;
    EXPECT_TRUE(WaitUntil([&] { return returned->load(); }));
    EXPECT_TRUE(log.Contains("TLoader: gave up after waiting 30 s for the load of ")) << log.Text();
    EXPECT_EQ(wanted->GetLoadState(), TAsset::kNotLoaded);
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return Settled(wanted); }));
    EXPECT_EQ(wanted->GetLoadState(), TAsset::kLoaded);
}

TEST_F(LoaderTest, FinishedAssetsLiveUntilClearedOnTheClearingThread)
{
    std::atomic<int> destroyedOn{-1};
    std::weak_ptr<TAsset> watch;
    {
        auto orphan = Make("orphan");
        orphan->m_destroyedOn = &destroyedOn;
        watch = orphan;
        orphan->Load(false);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count("orphan") == 1 && m_loader->GetFinishedCount() == 1; }));
    EXPECT_FALSE(watch.expired());
    m_manager->ResetLoader();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(destroyedOn.load(), GetThreadToken());

    // Hold keeps a reference the same way.
    auto held = Make("held");
    watch = held;
    m_manager->Hold(held);
    held.reset();
    EXPECT_FALSE(watch.expired());
    m_loader->Clear();
    EXPECT_TRUE(watch.expired());
}

TEST_F(LoaderTest, ClearOnTheLoaderThreadIsIgnored)
{
    m_manager->Hold(Make("held"));
    auto clearer = Make("clearer");
    clearer->m_action = [this] { m_loader->Clear(); };
    clearer->Load(false);
    ASSERT_TRUE(WaitUntil([&] { return Settled(clearer) && m_loader->GetFinishedCount() == 2; }));
    EXPECT_EQ(m_loader->GetFinishedCount(), 2u);
}

TEST_F(LoaderTest, DeviceLossHoldsTheQueueAndTheResetReleasesIt)
{
    m_loader->BeginDeviceLoss();
    EXPECT_FALSE(m_loader->IsActive());
    auto a = Make("a");
    auto b = Make("b");
    a->Load(false);
    b->Load(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_recorder.Names().empty());

    // A load requested now on the thread holding the work mutex loads here.
    auto urgent = Make("urgent");
    urgent->LoadNow();
    EXPECT_EQ(urgent->GetLoadState(), TAsset::kLoaded);
    ASSERT_EQ(m_recorder.Records().size(), 1u);
    EXPECT_EQ(m_recorder.Records()[0].thread, GetThreadToken());

    m_loader->EndDeviceLoss();
    EXPECT_TRUE(m_loader->IsActive());
    ASSERT_TRUE(WaitUntil([&] { return Settled(a) && Settled(b); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"urgent", "a", "b"}));
}

TEST_F(LoaderTest, LoadsFinishingDuringADeviceLoss)
{
    struct Case {
        bool succeeds;
        int loadsAfterReset;
        int finalState;
    } cases[] = {
        {true, 1, TAsset::kLoaded},   // kept, never loaded twice
        {false, 2, TAsset::kFailed},  // retried once the device is back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.succeeds);
        Recorder recorder;
        Gate gate;
        auto inFlight = std::make_shared<TRecordingAsset>("inflight", &recorder);
        inFlight->m_gate = &gate;
        inFlight->m_result = c.succeeds;
        inFlight->Load(false);
        // The loader thread may still reach this row's gate: no later row
        // can run beside it.
        ASSERT_TRUE(gate.WaitForWaiter());
        // The load ends once the loss has begun (the loader is no longer
        // active), while the main thread waits for it.
        std::thread opener([&] {
            WaitUntil([&] { return !m_loader->IsActive(); });
            gate.Open();
        });
        m_loader->BeginDeviceLoss();  // waits for the load in hand
        opener.join();
        EXPECT_EQ(recorder.Count("inflight"), 1);
        m_loader->EndDeviceLoss();
        EXPECT_TRUE(WaitUntil([&] { return recorder.Count("inflight") == c.loadsAfterReset && Settled(inFlight); }));
        EXPECT_TRUE(WaitUntil([&] { return m_loader->GetQueueLength() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(recorder.Count("inflight"), c.loadsAfterReset);
        EXPECT_EQ(inFlight->GetLoadState(), c.finalState);
        m_manager->ResetLoader();
    }
}

TEST_F(LoaderTest, APausedLoadIsRetriedWhenThePauseEnds)
{
    Gate gate;
    auto paused = Make("paused", &gate);
    paused->m_result = false;
    paused->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    m_loader->SetPaused(true);  // as a display-mode change does
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return m_loader->GetQueueLength() == 1; }));
    EXPECT_EQ(paused->GetLoadState(), TAsset::kNotLoaded);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(m_recorder.Count("paused"), 1);

    // A queued request does not end the pause (a reset's restore queues
    // its loads inside it): it waits behind the put-back load. A queued
    // request never waits for a load requested now, so a load requested
    // now of a third asset shows that nothing queued ran meanwhile.
    paused->m_result = true;
    auto next = Make("next");
    next->Load(false);
    EXPECT_TRUE(m_loader->IsPaused());
    auto now = Make("now");
    now->LoadNow();  // a load requested now ends the pause
    EXPECT_EQ(now->GetLoadState(), TAsset::kLoaded);
    ASSERT_TRUE(WaitUntil([&] { return Settled(paused) && Settled(next); }));
    EXPECT_FALSE(m_loader->IsPaused());
    EXPECT_EQ(paused->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"paused", "now", "paused", "next"}));

    // The pause's own end lets the queued requests run.
    m_loader->SetPaused(true);
    auto later = Make("later");
    later->Load(false);
    EXPECT_EQ(later->GetLoadState(), TAsset::kNotLoaded);
    m_loader->SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return Settled(later); }));
    EXPECT_EQ(m_recorder.Count("later"), 1);
}

// The states each load of one asset ended with, as the loader thread's
// after-load hook saw them.
std::atomic<TAsset*> gEndsOf{nullptr};
std::mutex gEndsLock;
std::vector<int> gEnds;

void NoteLoadEnd(TAsset& asset)
{
    if (&asset != gEndsOf.load())
        return;
    std::lock_guard<std::mutex> lock(gEndsLock);
    gEnds.push_back(asset.GetLoadState());
}

// A load on the loader thread that meets a pause is loaded again once the
// pause is over, however the pause and the load overlap: a pause that
// begins and ends while the load is in hand, one still on at its end (a
// queued request made meanwhile does not end it), and device work refused
// in the pause (a load that answers success all the same is not done).
// A queued request made while the load is in hand (a reset's restore) is
// not served by that load either. Each case holds the load on its gate
// while the main thread plays its part of the switch. A load that goes
// back to the queue ends with the asset not loaded: no waiter may take its
// end (failed, or loaded without its device work) for the asset's.
TEST_F(LoaderTest, ALoadThatMetAPauseLoadsAgainOnceThePauseIsOver)
{
    TLoader::SetAfterLoadHook(&NoteLoadEnd);
    struct Case {
        const char* what;
        bool endsInHand;       // the pause ends before the load does
        bool firstSucceeds;    // what the first load answers
        bool refuses;          // the first load asks for device work in the pause
        bool requestInHand;    // a queued request is made while the load is in hand
        int loads;             // loads made in all
    } cases[] = {
        {"a pause begun and ended in hand, the load failing", true, false, false, false, 2},
        {"a pause begun and ended in hand, device work refused", true, true, true, false, 2},
        {"a pause still on at the end, a restore queued in hand", false, false, false, true, 2},
        {"a pause still on, device work refused, a restore in hand", false, true, true, true, 2},
        {"a restore queued in hand, no pause", true, true, false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        Gate gate;
        auto asset = std::make_shared<TRecordingAsset>("met", &recorder);
        asset->m_gate = &gate;
        gEndsOf = asset.get();
        {
            std::lock_guard<std::mutex> lock(gEndsLock);
            gEnds.clear();
        }
        std::atomic<int> runs{0};
        std::atomic<bool> refused{false}, asked{false};
        TRecordingAsset* raw = asset.get();
        TLoader* loader = m_loader;
        const bool pause = c.refuses || !c.firstSucceeds || !c.endsInHand;
        asset->m_action = [&, raw, loader] {
            const bool first = runs.fetch_add(1) == 0;
            if (first && c.refuses) {
                refused = loader->RefusesDeviceWork();
                asked = true;
            }
            raw->m_result = first ? c.firstSucceeds : true;
        };
        // Every wait below ends as soon as its answer is known either way:
        // the asset settled (loaded or failed) answers each of them. A case
        // that fails is named and the next one runs, after the loader let
        // go of this one (its action uses this round's locals).
        const auto endRound = [&] {
            gate.Open();
            m_loader->SetPaused(false);
            Drain();
        };
        asset->Load(false);
        if (!gate.WaitForWaiter()) {
            ADD_FAILURE() << "the load never reached its gate";
            endRound();
            continue;
        }
        if (pause)
            m_loader->SetPaused(true);
        if (c.requestInHand)
            asset->Load(false);  // as a reset's restore does
        if (c.endsInHand && !c.refuses)
            m_loader->SetPaused(false);
        if (c.refuses && c.endsInHand) {
            // The pause ends once the refusal is made.
            std::thread ender([&] {
                WaitUntil([&] { return asked.load() || Settled(asset); });
                m_loader->SetPaused(false);
            });
            gate.Open();
            ender.join();
        } else {
            gate.Open();
        }
        if (!c.endsInHand) {
            // Put back (or queued) while the pause goes on.
            EXPECT_TRUE(WaitUntil(
                [&] { return runs.load() >= 1 && (m_loader->GetQueueLength() >= 1 || Settled(asset)); }));
            EXPECT_EQ(asset->GetLoadState(), TAsset::kNotLoaded);
            EXPECT_EQ(runs.load(), 1);
            m_loader->SetPaused(false);
        }
        EXPECT_TRUE(WaitUntil([&] { return Settled(asset); }));
        // A request queued while the load was in hand is served by a load of
        // its own after it, which the asset's state does not wait for: the
        // queue is drained before the loads are counted.
        Drain();
        EXPECT_EQ(runs.load(), c.loads);
        EXPECT_EQ(refused.load(), c.refuses);
        EXPECT_EQ(recorder.Count("met"), c.loads);
        EXPECT_EQ(asset->GetLoadState(), TAsset::kLoaded);
        gEndsOf = nullptr;
        std::lock_guard<std::mutex> lock(gEndsLock);
        if (gEnds.empty()) {
            ADD_FAILURE() << "no load ended";
            continue;
        }
        EXPECT_EQ(gEnds.front(), pause ? TAsset::kNotLoaded : TAsset::kLoaded) << "the state the first load ended with";
        EXPECT_EQ(gEnds.back(), TAsset::kLoaded) << "the state the last load ended with";
    }
    TLoader::SetAfterLoadHook(nullptr);
}

// A load's action that takes the renderer lock once, as a load that draws
// does, and records that it got it.
std::function<void()> TakeTheLockOnce(TMutex& lock, std::atomic<bool>& got)
{
    return [&lock, &got] {
        if (lock.Lock(2000)) {
            got = true;
            lock.Unlock();
        }
    };
}

// Calls of the no-device query: a waiter asks it on every round of its
// wait, so a second call shows the caller has gone over to waiting.
std::atomic<int> gDeviceQueries{0};

TEST_F(LoaderTest, LoadNowRunsOnTheCallerOnlyWhileTheThreadIsIdle)
{
    // Idle thread: the caller loads the asset itself, once.
    auto idle = Make("idle");
    idle->LoadNow();
    EXPECT_EQ(idle->GetLoadState(), TAsset::kLoaded);
    ASSERT_EQ(m_recorder.Records().size(), 1u);
    EXPECT_EQ(m_recorder.Records()[0].thread, kMainThreadNumber);

    // Busy thread: the asset overtakes the queue and loads on the thread,
    // while the caller waits with the renderer lock let go.
    TMutex rendererLock;
    gDeviceQueries = 0;
    TLoader::SetRendererHooks(&rendererLock, [] {
        gDeviceQueries.fetch_add(1);
        return gNoDevice.load();
    });
    rendererLock.Lock();
    Gate gate;
    auto blocker = Make("blocker", &gate);
    blocker->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    auto queued = Make("queued");
    queued->Load(false);
    auto drawn = Make("drawn");
    std::atomic<bool> gotLock{false};
    drawn->m_action = TakeTheLockOnce(rendererLock, gotLock);
    m_helpers.emplace_back([&gate] {
        WaitUntil([] { return gDeviceQueries.load() >= 2; });
        gate.Open();
    });
    drawn->LoadNow();
    EXPECT_EQ(drawn->GetLoadState(), TAsset::kLoaded);
    EXPECT_TRUE(gotLock.load());
    EXPECT_EQ(rendererLock.GetHoldsOfCallingThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Settled(queued); }));
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"idle", "blocker", "drawn", "queued"}));
    for (const auto& record : m_recorder.Records()) {
        if (record.name != "idle") {
            EXPECT_EQ(record.thread, m_loader->GetLoaderThreadNumber()) << record.name;
        }
    }
    rendererLock.Unlock();
}

TEST_F(LoaderTest, LoadNowInsideALoadRunsOnTheLoaderThreadWithoutRecursion)
{
    auto inner = Make("inner");
    auto outer = Make("outer");
    std::weak_ptr<TRecordingAsset> self = outer;
    outer->m_action = [inner, self] {
        inner->LoadNow();
        if (auto me = self.lock())
            me->LoadNow();  // its own load in hand: nothing happens
    };
    outer->Load(false);
    ASSERT_TRUE(WaitUntil([&] { return Settled(outer); }));
    EXPECT_EQ(inner->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"outer", "inner"}));
    for (const auto& record : m_recorder.Records())
        EXPECT_EQ(record.thread, m_loader->GetLoaderThreadNumber());
}

TEST_F(LoaderTest, WaitingReleasesTheRendererLockAndStopsWithoutADevice)
{
    TMutex rendererLock;
    gNoDevice = false;
    TLoader::SetRendererHooks(&rendererLock, [] { return gNoDevice.load(); });
    rendererLock.Lock();
    rendererLock.Lock();

    // The loader thread needs the renderer lock inside the load.
    auto drawn = Make("drawn");
    std::atomic<bool> gotLock{false};
    drawn->m_action = TakeTheLockOnce(rendererLock, gotLock);
    drawn->LoadNow();
    EXPECT_TRUE(gotLock.load());
    EXPECT_EQ(rendererLock.GetHoldsOfCallingThread(), 2);

    // With no device the wait ends at once, leaving the load queued.
    Gate gate;
    auto blocker = Make("blocker", &gate);
    blocker->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    gNoDevice = true;
    auto late = Make("late");
    late->LoadNow();
    EXPECT_EQ(late->GetLoadState(), TAsset::kNotLoaded);
    EXPECT_EQ(rendererLock.GetHoldsOfCallingThread(), 2);
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return Settled(late); }));
    rendererLock.Unlock();
    rendererLock.Unlock();
}

TEST_F(LoaderTest, StoppingWhileTheDeviceIsLostDoesNotHang)
{
    m_loader->BeginDeviceLoss();
    auto pending = Make("pending");
    pending->Load(false);  // the thread takes its count and waits for the work mutex
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    // Shutdown stops the loader before the renderer lets the device go.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        m_loader->StopAndWait();
        stopped = true;
    });
    bool ended = WaitUntil([&] { return stopped.load(); }, std::chrono::milliseconds(2000));
    m_loader->EndDeviceLoss();  // frees a stuck thread so the test itself ends
    stopper.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(m_recorder.Count("pending"), 0);
    EXPECT_EQ(pending->GetLoadState(), TAsset::kNotLoaded);
}

// The manager's destruction lets a load in hand on the loader thread end
// before it releases any asset's resources. The load is held until the
// destructor has asked the thread to stop (or, wrongly, released first).
TEST_F(LoaderTest, DestroyingTheManagerWaitsForTheLoadInHand)
{
    Gate gate;
    auto slow = Make("slow", &gate);
    m_manager->RegisterAsset("slow", slow, false);
    slow->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    TLoader* loader = m_loader;  // lives until the load has ended
    std::thread destroyer([this] { m_manager.reset(); });
    bool stopAsked = WaitUntil([&] { return loader->IsStopRequested() || slow->m_releases.load() > 0; });
    gate.Open();
    destroyer.join();
    EXPECT_TRUE(stopAsked);
    EXPECT_EQ(slow->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(slow->m_releases.load(), 1);
    EXPECT_EQ(slow->m_releasesWhileLoading.load(), 0);
}

TEST_F(LoaderTest, AfterStopLoadsRunOnTheCallerAndShutdownDoesNotHang)
{
    auto pending = Make("pending");
    m_loader->StopAndWait();
    m_loader->Stop();
    pending->Load(false);  // queued; nobody will run it
    auto now = Make("now");
    now->LoadNow();
    EXPECT_EQ(now->GetLoadState(), TAsset::kLoaded);
    m_loader->Clear();
    EXPECT_EQ(pending->GetLoadState(), TAsset::kNotLoaded);
}

// A load that throws on a caller's thread (here one that found the loader
// thread idle and loads under the work mutex) fails the asset, wakes the
// other thread waiting for it and lets the loader go on; the exception
// reaches its caller.
TEST_F(LoaderTest, ALoadThatThrowsOnACallerFailsTheAssetAndLeavesTheLoaderWorking)
{
    LogCapture log;
    Gate gate;
    auto throwing = Make("throwing", &gate);
    m_manager->RegisterAsset("throwing", throwing, false);
    std::atomic<int> runs{0};
    throwing->m_action = [&runs] {
        if (runs.fetch_add(1) == 0)
            throw std::runtime_error("the first load fails");
    };
    std::atomic<bool> threw{false};
    std::thread first([&] {
        try {
            throwing->LoadNow();
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    ASSERT_TRUE(gate.WaitForWaiter());
    OpenWhenWaiting(gate, 1);
    throwing->LoadNow();  // waits for the load in hand on the first thread
    first.join();
    EXPECT_TRUE(threw.load());
    EXPECT_EQ(throwing->GetLoadState(), TAsset::kFailed);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(log.Contains("throwing")) << log.Text();

    auto queued = Make("queued");
    queued->Load(false);
    ASSERT_TRUE(WaitUntil([&] { return Settled(queued); }));
    EXPECT_EQ(queued->GetLoadState(), TAsset::kLoaded);
    auto now = Make("now");
    now->LoadNow();
    EXPECT_EQ(now->GetLoadState(), TAsset::kLoaded);
}

// A load that throws on the loader thread (out of memory) fails the asset
// with a log line naming it, wakes its waiter, and the thread goes on with
// the next request.
TEST_F(LoaderTest, ALoadThatThrowsOnTheLoaderThreadFailsTheAssetAndTheThreadGoesOn)
{
    LogCapture log;
    Gate gate;
    auto hungry = Make("hungry", &gate);
    m_manager->RegisterAsset("models/hungry.dae", hungry, false);
    hungry->m_action = [] { throw std::bad_alloc(); };
    hungry->Load(false);
    auto next = Make("next");
    next->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    OpenWhenWaiting(gate, 1);
    hungry->LoadNow();  // in hand on the loader thread: waited for
    EXPECT_EQ(hungry->GetLoadState(), TAsset::kFailed);
    ASSERT_TRUE(WaitUntil([&] { return Settled(next); }));
    EXPECT_EQ(next->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"hungry", "next"}));
    for (const auto& record : m_recorder.Records())
        EXPECT_EQ(record.thread, m_loader->GetLoaderThreadNumber()) << record.name;
    EXPECT_TRUE(log.Contains("models/hungry.dae")) << log.Text();
}

// What a hook around a load on the loader thread throws (an allocation
// failure, an error, a value that is no exception) ends that request, not
// the thread: the work mutex is let go, so later loads, queued or asked for
// now, still load, on the loader thread. Thrown before the load, the asset
// ends failed; after it, it stays loaded. Many rounds, so that the thread
// keeps going however often it happens.
std::atomic<TAsset*> gThrowAt{nullptr};
std::atomic<int> gThrowKind{0};

void ThrowOnceAt(TAsset& asset)
{
    TAsset* expected = &asset;
    if (!gThrowAt.compare_exchange_strong(expected, nullptr))
        return;
    switch (gThrowKind.load()) {
    case 0:
        throw std::bad_alloc();
    case 1:
        throw std::runtime_error("hook failed");
    default:
        throw 7;
    }
}

TEST_F(LoaderTest, AHookThatThrowsOnTheLoaderThreadLeavesLaterLoadsWorking)
{
    struct Case {
        const char* name;
        bool before;
        int kind;
    };
    const Case cases[] = {
        {"out of memory before the load", true, 0},  {"an error before the load", true, 1},
        {"a plain value before the load", true, 2},  {"out of memory after the load", false, 0},
        {"an error after the load", false, 1},        {"a plain value after the load", false, 2},
    };
    constexpr int kRounds = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gThrowKind = c.kind;
        if (c.before)
            TLoader::SetBeforeLoadHook(&ThrowOnceAt);
        else
            TLoader::SetAfterLoadHook(&ThrowOnceAt);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(::testing::Message() << "round " << round);
            auto thrown = Make("thrown");
            auto queued = Make("queued");
            auto now = Make("now");
            gThrowAt = thrown.get();
            thrown->Load(false);
            queued->Load(false);
            // Bounded: with the work mutex left held, these never load, and
            // every later round and row would fail the same way.
            ASSERT_TRUE(WaitUntil([&] { return Settled(thrown) && Settled(queued); })) << "round " << round;
            EXPECT_EQ(thrown->GetLoadState(), c.before ? TAsset::kFailed : TAsset::kLoaded);
            EXPECT_EQ(queued->GetLoadState(), TAsset::kLoaded);
            now->LoadNow();
            EXPECT_EQ(now->GetLoadState(), TAsset::kLoaded) << "round " << round;
            EXPECT_TRUE(m_loader->IsRunning());
        }
        TLoader::SetBeforeLoadHook(nullptr);
        TLoader::SetAfterLoadHook(nullptr);
    }
    for (const auto& record : m_recorder.Records()) {
        if (record.name == "queued") {
            EXPECT_EQ(record.thread, m_loader->GetLoaderThreadNumber());
        }
    }
}

// Once the thread has stopped, callers load on their own threads; two
// loads that each ask for the other's asset now must not wait for each
// other. The first load goes on once the second caller has either begun
// its load or waits to.
TEST_F(LoaderTest, AfterStopLoadsThatAskForEachOtherDoNotWaitForEachOther)
{
    m_loader->StopAndWait();
    m_loader->Stop();
    auto x = Make("x");
    auto y = Make("y");
    TRecordingAsset* xp = x.get();
    TRecordingAsset* yp = y.get();
    TLoader* loader = m_loader;
    x->m_action = [yp, loader] {
        WaitUntil([&] { return yp->m_inside.Now() > 0 || loader->GetWaitingCount() > 0; });
        yp->LoadNow();
    };
    y->m_action = [xp] { xp->LoadNow(); };
    std::thread a([&] { x->LoadNow(); });
    ASSERT_TRUE(WaitUntil([&] { return x->m_inside.Now() > 0; }));
    std::thread b([&] { y->LoadNow(); });
    a.join();
    b.join();
    EXPECT_EQ(x->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(y->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(m_recorder.Count("x"), 1);
    EXPECT_EQ(m_recorder.Count("y"), 1);
}

// The manager's destruction waits for a load a caller has in hand on its
// own thread, and for another thread waiting for that load, before it
// releases anything or frees the loader. The destroying thread holds the
// renderer lock, which it lets go while it waits: that is when the load
// is let go on (or, wrongly, when the manager has released the asset).
TEST_F(LoaderTest, DestroyingTheManagerWaitsForLoadsAndWaitsOnOtherThreads)
{
    TMutex rendererLock;
    TLoader::SetRendererHooks(&rendererLock, [] { return gNoDevice.load(); });
    Gate gate;
    auto slow = Make("slow", &gate);
    m_manager->RegisterAsset("slow", slow, false);
    std::thread caller([&] { slow->LoadNow(); });  // the loader thread is idle: loads here
    ASSERT_TRUE(gate.WaitForWaiter());
    std::thread waiter([&] { slow->LoadNow(); });
    ASSERT_TRUE(WaitUntil([&] { return m_loader->GetWaitingCount() >= 1; }));
    std::atomic<bool> holding{false};
    std::thread destroyer([&] {
        rendererLock.Lock();
        holding = true;
        m_manager.reset();
        rendererLock.Unlock();
    });
    bool reached = WaitUntil([&] {
        if (slow->m_releases.load() > 0)
            return true;
        if (!holding.load() || !rendererLock.Lock(0))
            return false;
        rendererLock.Unlock();
        return true;
    });
    EXPECT_EQ(slow->m_releases.load(), 0) << "released while its load was in hand";
    gate.Open();
    caller.join();
    waiter.join();
    destroyer.join();
    EXPECT_TRUE(reached);
    EXPECT_EQ(slow->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(slow->m_releases.load(), 1);
    EXPECT_EQ(slow->m_releasesWhileLoading.load(), 0);
    EXPECT_EQ(m_recorder.Count("slow"), 1);
}

// A load that leaves its asset not loaded (KeepNotLoaded, as a model file
// not yet complete may) serves the request that asked for it now: it is
// not loaded again after every queued load while the queue is long.
TEST_F(LoaderTest, ALoadLeavingItsAssetNotLoadedRunsOncePerRequest)
{
    Gate gate;
    auto blocker = Make("blocker", &gate);
    blocker->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    std::vector<std::shared_ptr<TRecordingAsset>> queued;
    for (int i = 0; i < 8; ++i) {
        queued.push_back(Make("queued"));
        queued.back()->Load(false);
    }
    auto model = Make("model");
    model->m_keepNotLoaded = true;
    OpenWhenWaiting(gate, 1);
    model->LoadNow();
    EXPECT_EQ(model->GetLoadState(), TAsset::kNotLoaded);
    Drain();
    EXPECT_EQ(m_recorder.Count("model"), 1);
    EXPECT_EQ(m_recorder.Count("queued"), 8);
    EXPECT_EQ(m_recorder.Names().at(1), "model");

    // A new request loads it again, once.
    model->LoadNow();
    EXPECT_EQ(m_recorder.Count("model"), 2);
}

}  // namespace
}  // namespace TR50
