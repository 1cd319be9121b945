// The output of one playing sound instance: a looping 524,288-byte buffer of
// the sound device that the sound thread refills one half at a time from a
// spooler (the queue of PCM segments the instance plays back to back), with
// volume fades, pause, stop and completion notifications.
//
// The refill keeps the half that playback has left filled one half ahead;
// a sound's end is heard in full, because output stops only once playback
// has moved into a half that received no data at all. Without a device
// buffer the output still moves through its data at the speed of the
// instance's clock, so a sound that does not loop finishes after its length
// and its completion arrives as usual.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/base/thread.h"
#include "core/sound/sounddatasource.h"
#include "platform/mixer.h"

namespace TR50 {

class TClock;
class TSound;
class TSoundCallBack;
class TSoundInstance;

// Buffer geometry.
constexpr uint32_t kSoundBufferBytes = 524288;
constexpr uint32_t kSoundHalfBytes = 262144;

// The device attenuation (hundredths of a decibel) of a volume 0..1:
// -10000 for 0, else -(1 - v) x 5000 computed in float and truncated toward
// zero, kept inside the device's range.
int32_t VolumeToAttenuation(float volume);

struct TSoundSegment {
    // Not owning: an instance must not keep its sound alive through its
    // queue (the instance decides that, see TSoundInstance).
    std::weak_ptr<TSound> owner;
    TSoundDataSourcePtr source;
};

// A volume fade on its own clock.
struct TSoundFade {
    TSoundFade(float duration, float start, float end, bool stopAtEnd, bool pauseAtEnd);
    // The factor now; false (with the end factor) once the time is up.
    bool Evaluate(float& factor);

    std::shared_ptr<TClock> clock;
    float duration;
    float startFactor;
    float endFactor;
    bool stopAtEnd;
    bool pauseAtEnd;
};

class TSoundSpooler {
public:
    TSoundSpooler(const std::shared_ptr<TSound>& owner, TSoundDataSourcePtr source);
    virtual ~TSoundSpooler();

    void SetOwnerInstance(const std::weak_ptr<TSoundInstance>& instance) { m_instance = instance; }

    // Zeroes count bytes of buffer and copies the next PCM into it; written
    // gets the bytes copied. Returns whether data remains. A segment that
    // ends queues the completion of a set callback (not when looping).
    bool Fill(uint32_t count, uint8_t* buffer, uint32_t* written, bool loop);
    // The length in seconds of the last segment that ended (its source's,
    // or less when its data ran out early); negative before any ended.
    double GetEndedLength() const { return m_endedLength; }

protected:
    // Back to the start of the queue's front segment.
    void RewindSpool();
    // Sum of the segments' lengths in seconds.
    double TotalLength() const;
    TSoundDataSourcePtr FrontSource() const;

    std::deque<std::unique_ptr<TSoundSegment>> m_segments;
    uint32_t m_position = 0;
    double m_endedLength = -1.0;
    TSoundCallBack* m_callback = nullptr;
    std::weak_ptr<TSoundInstance> m_instance;
};

class TSoundInstanceData : public TSoundSpooler {
public:
    // Builds the spooler and, when a device exists, the buffer with its two
    // position notifications (offset 0 and the half).
    TSoundInstanceData(std::shared_ptr<TClock> clock, TSoundDataSourcePtr source,
                       const std::shared_ptr<TSound>& owner, bool loop);
    ~TSoundInstanceData() override;

    // Every operation below takes the output's lock.
    void Play(bool restart, float fadeIn);
    void Stop(float fadeOut);
    void Pause(bool pause, float fadeOut);
    // Stores the base volume, runs the fade, restores a lost buffer and sets
    // the attenuation.
    void SetVolume(float volume);
    // The sound thread's refill, under the manager's lock.
    void Refill();
    // Stores the callback; the caller holds the manager's lock and this lock.
    void SetCallback(TSoundCallBack* callback) { m_callback = callback; }
    TSoundCallBack* GetCallback() const { return m_callback; }

    bool IsFinished() const { return m_finished; }
    bool IsExhausted() const { return m_exhausted; }
    float GetBaseVolume() const { return m_baseVolume; }
    TMutex& GetLock() { return m_lock; }
    // The device buffer (null without a device); for diagnostics and tests.
    TSoundBuffer* GetBuffer() const { return m_buffer.get(); }

private:
    void RefillWithoutBuffer();

    float m_baseVolume = 1.0f;
    std::unique_ptr<TSoundFade> m_fade;
    int m_lastFilledHalf = 2;
    int m_endedHalf = 0;
    std::unique_ptr<TSoundBuffer> m_buffer;
    TSoundNotify* m_notify = nullptr;
    std::unique_ptr<TSoundEvent> m_events[3];
    TSoundPositionNotify m_positions[3];
    uint32_t m_bufferBytes = kSoundBufferBytes;
    bool m_startPending = false;
    bool m_playing = false;
    std::atomic<bool> m_finished{false};
    bool m_loop = false;
    std::atomic<bool> m_exhausted{false};
    // Without a buffer: whether the output runs, and the PCM bytes it has
    // gone through.
    bool m_runningWithoutBuffer = false;
    uint64_t m_consumed = 0;
    TMutex m_lock;
    std::shared_ptr<TClock> m_clock;
};

}  // namespace TR50
