// The sound device: a software mixer with secondary buffers in the manner the
// sound subsystem expects (lock and unlock, looping and one-shot play, play
// and write cursors, status and loss, volume in hundredths of a decibel, pan,
// frequency and position notifications). Every playing buffer is resampled
// to the output format (44100 Hz, stereo, 16 bits), scaled and summed with
// saturation.
//
// Where the mixed frames go is the backend's business: SDL2 audio
// (sdlaudio.cpp) pulls them on its own thread; the manual backend has no
// output at all and lets a test pull frames with TSoundDevice::Mix, so the
// test decides when time passes and sees every sample; the "none" backend
// stands for a machine without audio: no device can be created.
//
// Cursors: the write cursor is where the mixer will read next; the bytes
// between the play cursor and the write cursor have been mixed already and
// may be overwritten. A buffer's memory is only written through Lock and
// Unlock, and Unlock copies the locked bytes in under the mixer's lock, so
// the mixing thread never reads bytes that the caller is writing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dxerr.h"

namespace TR50 {

// Buffer description flags.
enum : uint32_t {
    kSoundBufferPrimary = 0x00000001u,
    kSoundBufferCtrlFrequency = 0x00000020u,
    kSoundBufferCtrlPan = 0x00000040u,
    kSoundBufferCtrlVolume = 0x00000080u,
    kSoundBufferCtrlPositionNotify = 0x00000100u,
    kSoundBufferGetCurrentPosition2 = 0x00010000u,
    kSoundBufferGlobalFocus = 0x00008000u,
};

// Status bits of TSoundBuffer::GetStatus.
enum : uint32_t {
    kSoundStatusPlaying = 0x1u,
    kSoundStatusBufferLost = 0x2u,
    kSoundStatusLooping = 0x4u,
};

// Play flags.
enum : uint32_t { kSoundPlayLooping = 0x1u };

// Lock flags.
enum : uint32_t {
    kSoundLockFromWriteCursor = 0x1u,
    kSoundLockEntireBuffer = 0x2u,
};

// Volume limits in hundredths of a decibel; pan limits; frequency limits.
constexpr int32_t kSoundVolumeMax = 0;
constexpr int32_t kSoundVolumeMin = -10000;
constexpr int32_t kSoundPanLeft = -10000;
constexpr int32_t kSoundPanRight = 10000;
constexpr uint32_t kSoundFrequencyOriginal = 0;
constexpr uint32_t kSoundFrequencyMin = 100;
constexpr uint32_t kSoundFrequencyMax = 200000;

// The notification offset that fires when the buffer stops.
constexpr uint32_t kSoundNotifyOffsetStop = 0xFFFFFFFFu;

// Cooperative levels (accepted and remembered; the mixer needs no window).
constexpr uint32_t kSoundCoopNormal = 1;
constexpr uint32_t kSoundCoopPriority = 2;

// The mixer's output format.
constexpr uint32_t kMixerRate = 44100;
constexpr uint32_t kMixerChannels = 2;

// The largest secondary buffer the mixer makes (bytes).
constexpr uint32_t kSoundBufferMaxBytes = 0x0FFFFFFFu;

// PCM format: tag 1, 16 bits, 1 or 2 channels, 100 to 200000 frames a second.
struct TWaveFormat {
    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t samplesPerSec = 44100;
    uint32_t avgBytesPerSec = 176400;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
};

struct TSoundBufferDesc {
    uint32_t size = 36;
    uint32_t flags = 0;
    uint32_t bufferBytes = 0;
    // Null for the primary buffer.
    const TWaveFormat* format = nullptr;
};

// An auto-reset event, initially clear: Set wakes one waiter or stays set
// until a wait takes it.
class TSoundEvent {
public:
    TSoundEvent();
    ~TSoundEvent();
    TSoundEvent(const TSoundEvent&) = delete;
    TSoundEvent& operator=(const TSoundEvent&) = delete;

    void Set();
    // Takes the event when it is set within the time (0: only look).
    bool Wait(int milliseconds);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

struct TSoundPositionNotify {
    uint32_t offset = 0;  // byte offset, or kSoundNotifyOffsetStop
    TSoundEvent* event = nullptr;
};

// The position-notification side of a secondary buffer.
class TSoundNotify {
public:
    virtual ~TSoundNotify() = default;
    // Replaces the notification list; only while the buffer is stopped.
    // Offsets must lie inside the buffer (or be the stop offset) and every
    // entry needs an event.
    virtual uint32_t SetNotificationPositions(uint32_t count, const TSoundPositionNotify* positions) = 0;
};

// A primary or secondary buffer. Destroying it releases it; that is safe in
// any order with the device.
class TSoundBuffer {
public:
    virtual ~TSoundBuffer() = default;

    // Locks bytes (wrapping at the buffer's end into a second region) for
    // writing. The caller writes only through the returned pointers, until
    // Unlock with the same pointers and the counts it wrote.
    virtual uint32_t Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
                          uint32_t* bytes2, uint32_t flags) = 0;
    virtual uint32_t Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2) = 0;
    // Starts playing from the current position; looping or one-shot (a
    // one-shot buffer stops at its end with its position back at 0).
    virtual uint32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
    // Stops; the position stays where playing stopped.
    virtual uint32_t Stop() = 0;
    virtual uint32_t GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) = 0;
    virtual uint32_t SetCurrentPosition(uint32_t offset) = 0;
    virtual uint32_t GetStatus(uint32_t* status) = 0;
    // Gives a lost buffer its memory back (zeroed); it stays stopped.
    virtual uint32_t Restore() = 0;
    virtual uint32_t SetVolume(int32_t hundredthsOfDb) = 0;
    virtual uint32_t GetVolume(int32_t* hundredthsOfDb) = 0;
    virtual uint32_t SetPan(int32_t pan) = 0;
    virtual uint32_t GetPan(int32_t* pan) = 0;
    // 0 restores the format's own rate.
    virtual uint32_t SetFrequency(uint32_t hz) = 0;
    virtual uint32_t GetFrequency(uint32_t* hz) = 0;
    // The primary buffer only: the format asked of the output.
    virtual uint32_t SetFormat(const TWaveFormat* format) = 0;
    // The notification side (null with E_NOINTERFACE when the buffer was
    // made without position-notify control). Owned by the buffer.
    virtual uint32_t QueryNotify(TSoundNotify** notify) = 0;
};

// Bytes of a buffer locked for writing for the length of a block and
// unlocked at its end with the regions the lock gave, however the block
// ends: a source that throws while it fills them must not leave the buffer
// locked (every later lock would be refused and the sound fall silent).
// End unlocks it early and answers the unlock's result.
class TSoundBufferLock {
public:
    // lock-by-hand: the sound-buffer guard class itself
    TSoundBufferLock(TSoundBuffer& buffer, uint32_t offset, uint32_t bytes, uint32_t flags)
        : m_buffer(&buffer), m_result(buffer.Lock(offset, bytes, &m_ptr1, &m_bytes1, &m_ptr2, &m_bytes2, flags)),
          m_held((m_result & 0x80000000u) == 0) {}
    ~TSoundBufferLock() { End(); }
    TSoundBufferLock(const TSoundBufferLock&) = delete;
    TSoundBufferLock& operator=(const TSoundBufferLock&) = delete;

    // The lock's own result (a failure has its top bit set).
    uint32_t GetResult() const { return m_result; }
    void* First() const { return m_ptr1; }
    uint32_t FirstBytes() const { return m_bytes1; }
    void* Second() const { return m_ptr2; }
    uint32_t SecondBytes() const { return m_bytes2; }
    uint32_t End()
    {
        if (!m_held) return m_result;
        m_held = false;
        return m_buffer->Unlock(m_ptr1, m_bytes1, m_ptr2, m_bytes2);
    }

private:
    TSoundBuffer* m_buffer;
    void* m_ptr1 = nullptr;
    void* m_ptr2 = nullptr;
    uint32_t m_bytes1 = 0;
    uint32_t m_bytes2 = 0;
    uint32_t m_result;
    bool m_held;
};

// The sound device: makes buffers and mixes them.
class TSoundDevice {
public:
    virtual ~TSoundDevice() = default;

    virtual uint32_t CreateSoundBuffer(const TSoundBufferDesc& desc, std::unique_ptr<TSoundBuffer>& buffer) = 0;
    virtual uint32_t SetCooperativeLevel(uint64_t window, uint32_t level) = 0;

    // Mixes the next frames (stereo, 16 bits, interleaved) into out and moves
    // every playing buffer on. The SDL backend calls it from its audio
    // thread; with the manual backend the caller is the only clock.
    virtual void Mix(int16_t* out, uint32_t frames) = 0;
    // Makes every buffer lost (as when another program takes the device):
    // they stop, and Lock and Play fail until Restore.
    virtual void LoseBuffers() = 0;
    // Number of live secondary buffers.
    virtual int GetBufferCount() const = 0;
};

enum class TSoundBackend {
    Sdl,     // SDL2 audio output (default)
    Manual,  // no output: frames are pulled with TSoundDevice::Mix
    None,    // no sound device on the machine
};

// The backend the next CreateSoundDevice uses (process-wide).
void SetSoundBackend(TSoundBackend backend);
TSoundBackend GetSoundBackend();

// Makes the device on the chosen backend. Fails with DSERR_NODRIVER for the
// "none" backend and when SDL cannot open an audio device.
uint32_t CreateSoundDevice(std::unique_ptr<TSoundDevice>& device);

// The name of the audio output open right now ("" when none), for the
// system report.
std::string GetSoundOutputName();

// The mixer without any output (the manual backend's device).
std::unique_ptr<TSoundDevice> CreateSoftwareMixer();

// Attenuation in hundredths of a decibel as a linear gain (0 at or below
// kSoundVolumeMin, 1 at 0).
float AttenuationToGain(int32_t hundredthsOfDb);

}  // namespace TR50
