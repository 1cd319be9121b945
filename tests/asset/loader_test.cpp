// Tests of the background loader: queued loads off the main thread in
// order, loads requested now, the finished list, device loss and pauses,
// the renderer lock hook and stopping.
#include <gtest/gtest.h>

#include <thread>

#include "asset/asset_test_support.h"
#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"

namespace TR50 {
namespace {

// The start-up code registers the main thread first; so does this program,
// before any test starts a thread.
const int kMainThreadNumber = RegisterThread();

std::atomic<bool> gNoDevice{false};

using testing::Gate;
using testing::Recorder;
using testing::TRecordingAsset;
using testing::WaitUntil;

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

    // Opens the gate from another thread once something waits on it.
    void OpenWhenWaited(Gate& gate)
    {
        m_helpers.emplace_back([&gate] {
            gate.WaitForWaiter();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.Open();
        });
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
    OpenWhenWaited(gate);
    b->LoadNow();
    EXPECT_EQ(b->GetLoadState(), TAsset::kLoaded);
    ASSERT_TRUE(WaitUntil([&] { return Settled(a) && m_loader->GetQueueLength() == 0; }));
    // Let any stray semaphore count be consumed before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"blocker", "b", "a"}));
}

TEST_F(LoaderTest, LoadNowOfTheAssetInHandOnlyWaitsForIt)
{
    Gate gate;
    auto busy = Make("busy", &gate);
    busy->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    OpenWhenWaited(gate);
    busy->LoadNow();
    EXPECT_EQ(busy->GetLoadState(), TAsset::kLoaded);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_recorder.Count("busy"), 1);
}

// TAsset::Load sets the state back before it asks for the load. When that
// happens just after the loader thread finished the same asset, but before
// the load left its hands, the waiter must not wait for a load nobody will
// make: it loads the asset itself.
std::atomic<TAsset*> gResetOnce{nullptr};

TEST_F(LoaderTest, LoadNowRacingTheEndOfTheSameLoadStillLoads)
{
    Gate gate;
    auto raced = Make("raced", &gate);
    gResetOnce = raced.get();
    TLoader::SetAfterLoadHook([](TAsset& asset) {
        TAsset* expected = &asset;
        if (gResetOnce.compare_exchange_strong(expected, nullptr))
            asset.SetLoadState(TAsset::kNotLoaded);
    });
    raced->Load(false);
    ASSERT_TRUE(gate.WaitForWaiter());
    OpenWhenWaited(gate);
    raced->LoadNow();
    TLoader::SetAfterLoadHook(nullptr);
    EXPECT_EQ(raced->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(gResetOnce.load(), nullptr);
    // Whichever came first, the reset load was made again exactly once.
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count("raced") == 2; }));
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
    OpenWhenWaited(gate);
    second->LoadNow();
    ASSERT_TRUE(WaitUntil([&] { return Settled(first); }));
    EXPECT_EQ(first->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(second->GetLoadState(), TAsset::kLoaded);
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
        ASSERT_TRUE(gate.WaitForWaiter());
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            gate.Open();
        });
        m_loader->BeginDeviceLoss();  // waits for the load in hand
        opener.join();
        EXPECT_EQ(recorder.Count("inflight"), 1);
        m_loader->EndDeviceLoss();
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count("inflight") == c.loadsAfterReset && Settled(inFlight); }));
        ASSERT_TRUE(WaitUntil([&] { return m_loader->GetQueueLength() == 0; }));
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

    // The next request ends the pause; the put-back load runs too.
    paused->m_result = true;
    auto next = Make("next");
    next->Load(false);
    ASSERT_TRUE(WaitUntil([&] { return Settled(paused) && Settled(next); }));
    EXPECT_EQ(paused->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"paused", "paused", "next"}));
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
        if (record.name != "idle") { EXPECT_EQ(record.thread, m_loader->GetLoaderThreadNumber()) << record.name; }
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

}  // namespace
}  // namespace TR50
