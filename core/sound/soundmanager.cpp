// The sound manager and its thread (see soundmanager.h).
#include "core/sound/soundmanager.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/script/gamestate.h"
#include "core/sound/sound.h"
#include "core/sound/soundinstancedata.h"
#include "core/sound/soundmanagerdata.h"

namespace TR50 {

namespace {

std::atomic<TSoundManager*> gManager{nullptr};

// The game state's "mute": the master volume is kept on muting and given
// back on unmuting.
void ApplyGameMute(bool muted)
{
    if (TSoundManager* manager = gManager.load())
        manager->SetGameMuted(muted);
}

// Stops an instance whose refill threw, with a line naming its sound and
// the failure. Nothing of it may throw on: it runs on the sound thread.
void StopFailedInstance(TSoundInstance& instance, const std::exception_ptr& failure) noexcept
{
    try {
        std::string what = "an exception that is no std::exception";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
        const std::shared_ptr<TSound> owner = instance.GetOwner();
        DebugOut(StrFormat("TSoundManager: refilling [%s] failed (%s); that sound is stopped",
                           owner ? owner->GetName() : str("?"), what.c_str()));
    } catch (...) {
        // The line is lost; the instance is stopped all the same.
    }
    try {
        instance.Stop(0.0f);
    } catch (...) {
    }
}

}  // namespace

TSoundManager* GetSoundManager()
{
    return gManager.load();
}

// --- Callback ---

TSoundCallBack::~TSoundCallBack()
{
    if (TSoundManager* manager = GetSoundManager())
        manager->ForgetCallback(this);
}

void TSoundCallBack::OnSegmentDone(std::shared_ptr<TSoundInstance> instance)
{
    OnSoundEvent(std::move(instance), false);
}

void TSoundCallBack::OnSoundDone(std::shared_ptr<TSoundInstance> instance)
{
    OnSoundEvent(std::move(instance), true);
}

// --- Thread ---

TSoundThread::~TSoundThread()
{
    StopAndWait();
}

void TSoundThread::RequestStop()
{
    TThread::RequestStop();
    // Taken so the wake-up cannot fall between the thread's look at the
    // flag and its wait.
    { std::lock_guard<std::mutex> lock(m_pauseLock); }
    m_pause.notify_all();
}

void TSoundThread::Run(const std::atomic<bool>* stopFlag)
{
    while (!stopFlag->load()) {
        {
            // A tick every 30 ms; a stop request ends the pause at once.
            // The tick after the pause runs in either case, as it always has.
            std::unique_lock<std::mutex> lock(m_pauseLock);
            m_pause.wait_for(lock, std::chrono::milliseconds(30), [stopFlag] { return stopFlag->load(); });
        }
        // Whatever a tick meets, the thread goes on to the next one.
        try {
            if (TSoundManager* manager = GetSoundManager())
                manager->Update();
        } catch (...) {
            try {
                DebugOut("TSoundThread: a tick failed; the next one runs as usual");
            } catch (...) {
            }
        }
    }
}

// --- Manager ---

TSoundManager::TSoundManager(TSoundTicks ticks)
{
    gManager.store(this);
    SetGameMuteSink(&ApplyGameMute);
    m_lock = std::make_unique<TMutex>();
    m_data = std::make_unique<TSoundManagerData>();
    if (ticks == TSoundTicks::Thread) {
        m_threadTicks = true;
        m_thread = std::make_unique<TSoundThread>();
        m_thread->Start(0);
    }
}

TSoundManager::~TSoundManager()
{
    m_thread.reset();
    StopGroup(-1);
    std::deque<std::unique_ptr<TSoundNotification>> queue;
    std::set<std::shared_ptr<TSoundInstance>> instances;
    std::vector<std::shared_ptr<TSoundInstance>> retired;
    {
        TMutexLock lock(*m_lock);
        queue.swap(m_queue);
        instances.swap(m_instances);
        retired.swap(m_retired);
    }
    // Instances and records die outside the lock; their sounds may go with
    // them.
    queue.clear();
    instances.clear();
    retired.clear();
    m_data.reset();
    TSoundManager* self = this;
    if (gManager.compare_exchange_strong(self, nullptr))
        SetGameMuteSink(nullptr);
    m_lock.reset();
}

void TSoundManager::SetGameMuted(bool muted)
{
    if (muted) {
        m_volumeBeforeMute = GetVolume(-1);
        SetMasterVolume(0.0f);
    } else {
        SetMasterVolume(m_volumeBeforeMute);
    }
}

void TSoundManager::AddInstance(const std::shared_ptr<TSoundInstance>& instance)
{
    if (!instance)
        return;
    TMutexLock lock(*m_lock);
    m_instances.insert(instance);
}

void TSoundManager::Update()
{
    std::vector<std::shared_ptr<TSoundInstance>> done;
    {
        TMutexLock lock(*m_lock);
        // On the sound thread, finished instances go to the main thread,
        // which lets go of them; a manual tick lets go of them here.
        std::vector<std::shared_ptr<TSoundInstance>>& out = m_threadTicks ? m_retired : done;
        for (auto it = m_instances.begin(); it != m_instances.end();) {
            const std::shared_ptr<TSoundInstance>& instance = *it;
            if (instance->IsDonePlaying()) {
                out.push_back(instance);
                it = m_instances.erase(it);
                continue;
            }
            // A refill that throws (its data source failed) stops that
            // instance alone, with a line; it is let go of at the next tick
            // as a finished one, and the others play on.
            try {
                instance->SetVolume(GetVolumeLocked(instance->GetGroup()));
                instance->Refill();
            } catch (...) {
                StopFailedInstance(*instance, std::current_exception());
            }
            ++it;
        }
    }
}

void TSoundManager::DispatchTick()
{
    if (m_dispatchCounter == 1) {
        m_dispatchCounter = 0;
        DispatchNotifications();
    } else {
        m_dispatchCounter = 1;
    }
}

void TSoundManager::DispatchNotifications()
{
    std::vector<std::shared_ptr<TSoundInstance>> retired;
    TMutexLock lock(*m_lock);
    retired.swap(m_retired);
    size_t count = m_queue.size();
    for (size_t i = 0; i < count && !m_queue.empty(); ++i) {
        std::unique_ptr<TSoundNotification> record = std::move(m_queue.front());
        m_queue.pop_front();
        // The callbacks run without the lock (they may queue notices or
        // stop sounds); it is taken back however they end, and let go
        // again at the end of the function.
        TMutexRelease release(*m_lock);
        bool waits = false;
        if (record->instance && record->callback && record->instance->GetOwner()) {
            if (record->threshold == 0) {
                record->callback->OnSegmentDone(record->instance);
            } else if (uint32_t(std::max(0, record->instance->GetClockTime())) < record->threshold) {
                waits = true;
            } else {
                record->callback->OnSoundDone(record->instance);
            }
        }
        if (!waits)
            record.reset();
        if (waits) {
            TMutexLock back(*m_lock);
            m_queue.push_back(std::move(record));
        }
    }
}

void TSoundManager::QueueNotification(const TSoundNotification& record)
{
    TMutexLock lock(*m_lock);
    m_queue.push_back(std::make_unique<TSoundNotification>(record));
}

float TSoundManager::GetVolume(int group)
{
    float master = m_masterVolume.load();
    auto it = m_groupVolumes.find(group);
    return it == m_groupVolumes.end() ? master : master * it->second;
}

float TSoundManager::GetVolumeLocked(int group)
{
    TMutexLock lock(*m_lock);
    return GetVolume(group);
}

void TSoundManager::SetMasterVolume(float volume)
{
    m_masterVolume.store(volume);
    ApplyVolumes();
}

void TSoundManager::SetGroupVolume(int group, float volume)
{
    {
        TMutexLock lock(*m_lock);
        m_groupVolumes[group] = volume;
    }
    ApplyVolumes();
}

void TSoundManager::ApplyVolumes()
{
    TMutexLock lock(*m_lock);
    for (const auto& instance : m_instances)
        instance->SetVolume(GetVolumeLocked(instance->GetGroup()));
}

void TSoundManager::StopGroup(int group)
{
    std::vector<std::shared_ptr<TSoundInstance>> stopped;
    TMutexLock lock(*m_lock);
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if (group == -1 || (*it)->GetGroup() == group) {
            (*it)->Stop(0.0f);
            stopped.push_back(*it);
            it = m_instances.erase(it);
        } else {
            ++it;
        }
    }
}

void TSoundManager::StopSound(const std::shared_ptr<TSound>& sound)
{
    if (!sound)
        return;
    std::vector<std::shared_ptr<TSoundInstance>> stopped;
    TMutexLock lock(*m_lock);
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if ((*it)->GetOwner() == sound) {
            (*it)->Stop(0.0f);
            stopped.push_back(*it);
            it = m_instances.erase(it);
        } else {
            ++it;
        }
    }
}

void TSoundManager::SetGroupPaused(bool pause, int group)
{
    TMutexLock lock(*m_lock);
    for (const auto& instance : m_instances) {
        if (group == -1 || instance->GetGroup() == group)
            instance->SetPaused(pause, 0.0f);
    }
}

void TSoundManager::SetPaused(bool pause)
{
    if (m_paused.load() == pause)
        return;
    TMutexLock lock(*m_lock);
    m_paused.store(pause);
    for (const auto& instance : m_instances)
        instance->SetSystemPaused(pause);
}

void TSoundManager::ReplaceOwner(const std::shared_ptr<TSoundInstance>& instance,
                                 const std::shared_ptr<TSound>& sound)
{
    if (instance && sound)
        instance->SetOwner(sound);
}

void TSoundManager::ForgetCallback(TSoundCallBack* callback)
{
    if (!callback)
        return;
    TMutexLock lock(*m_lock);
    for (const auto& instance : m_instances) {
        if (instance->GetCallback() == callback)
            instance->SetCallback(nullptr);
    }
    for (auto& record : m_queue) {
        if (record->callback == callback)
            record->callback = nullptr;
    }
}

size_t TSoundManager::GetInstanceCount()
{
    TMutexLock lock(*m_lock);
    return m_instances.size();
}

size_t TSoundManager::GetQueuedNotificationCount()
{
    TMutexLock lock(*m_lock);
    return m_queue.size();
}

}  // namespace TR50
