// TSoundManager: the one owner of everything that plays: the set of playing
// instances, the master and group volumes, the global pause (the platform's
// mute while the game is inactive or the device is lost), the queue of
// completion notifications, the sound device (TSoundManagerData) and the
// sound thread, which wakes every 30 ms and refills the playing instances.
// A manager made with TSoundTicks::Manual starts no thread: its owner calls
// Update itself, as a test that pulls the mixer's frames by hand does, so
// nothing refills the buffers between the frames it pulls.
//
// Locks: the manager's lock is always taken before an instance output's
// lock. Completion callbacks run on the main thread, from DispatchTick on
// every second frame, with no sound lock held, so they may start or stop
// sounds.
//
// Volume groups: 0 effects, 1 music, 2 voice-over, 3 background voice; -1
// means all groups. A group without a volume of its own plays at the master
// volume.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/base/thread.h"

namespace TR50 {

class TSound;
class TSoundInstance;
class TSoundManagerData;

// A receiver of completion events; implemented by the game. Destroying one
// removes it from the manager, so it is never called afterwards.
class TSoundCallBack {
public:
    virtual ~TSoundCallBack();
    virtual void OnSoundEvent(std::shared_ptr<TSoundInstance> instance, bool final) = 0;
    // A segment ended and another follows.
    virtual void OnSegmentDone(std::shared_ptr<TSoundInstance> instance);
    // The sound has played to its end.
    virtual void OnSoundDone(std::shared_ptr<TSoundInstance> instance);
};

struct TSoundNotification {
    std::shared_ptr<TSoundInstance> instance;
    TSoundCallBack* callback = nullptr;
    // Milliseconds of the instance's clock to wait for; 0: at once.
    uint32_t threshold = 0;
};

// Sleeps 30 ms and runs the manager's update, until asked to stop.
class TSoundThread : public TThread {
public:
    ~TSoundThread() override;
    // Sets the stop flag and wakes the thread from its pause between ticks.
    void RequestStop() override;

protected:
    void Run(const std::atomic<bool>* stopFlag) override;

private:
    std::mutex m_pauseLock;
    std::condition_variable m_pause;
};

// Who calls TSoundManager::Update: the manager's own sound thread, or the
// manager's owner.
enum class TSoundTicks { Thread, Manual };

class TSoundManager {
public:
    // Becomes the global manager, creates the device and, unless the ticks
    // are manual, starts the sound thread.
    explicit TSoundManager(TSoundTicks ticks = TSoundTicks::Thread);
    // Joins the thread, stops every instance, drops the notifications, and
    // then releases the device.
    virtual ~TSoundManager();
    TSoundManager(const TSoundManager&) = delete;
    TSoundManager& operator=(const TSoundManager&) = delete;

    void AddInstance(const std::shared_ptr<TSoundInstance>& instance);
    // The sound thread's tick: drops finished instances and refills the
    // others at their group's volume.
    void Update();
    // The main thread's frame hook: delivers notifications every second call.
    void DispatchTick();
    void DispatchNotifications();
    void QueueNotification(const TSoundNotification& record);

    // Master for -1 or a group without a volume, else master x group.
    float GetVolume(int group);
    float GetVolumeLocked(int group);
    void SetMasterVolume(float volume);
    void SetGroupVolume(int group, float volume);
    void ApplyVolumes();
    // The game state's mute (see SetGameMuteSink): muting keeps the master
    // volume and sets it to 0; unmuting gives the kept volume back.
    void SetGameMuted(bool muted);

    void StopGroup(int group);
    void StopSound(const std::shared_ptr<TSound>& sound);
    void SetGroupPaused(bool pause, int group);
    // The global pause (the platform's mute): every instance is told.
    void SetPaused(bool pause);
    bool IsPaused() const { return m_paused.load(); }

    // Makes the sound the instance's owner (for a spool moving on to the
    // next segment).
    void ReplaceOwner(const std::shared_ptr<TSoundInstance>& instance, const std::shared_ptr<TSound>& sound);
    void ForgetCallback(TSoundCallBack* callback);

    TMutex& GetLock() { return *m_lock; }
    size_t GetInstanceCount();
    size_t GetQueuedNotificationCount();

private:
    std::deque<std::unique_ptr<TSoundNotification>> m_queue;
    std::unique_ptr<TSoundManagerData> m_data;
    std::atomic<bool> m_paused{false};
    std::unique_ptr<TSoundThread> m_thread;
    std::atomic<float> m_masterVolume{1.0f};
    float m_volumeBeforeMute = 1.0f;
    std::map<int, float> m_groupVolumes;
    std::set<std::shared_ptr<TSoundInstance>> m_instances;
    // Instances the sound thread took out of play: the main thread lets go
    // of them (DispatchNotifications), so an instance whose notification
    // the main thread has just delivered is never destroyed on the sound
    // thread.
    std::vector<std::shared_ptr<TSoundInstance>> m_retired;
    bool m_threadTicks = false;  // set before the sound thread starts, never changed
    std::unique_ptr<TMutex> m_lock;
    int m_dispatchCounter = 0;
};

// The global manager; null before it is made and after it is gone.
TSoundManager* GetSoundManager();

}  // namespace TR50
