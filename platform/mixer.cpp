// The software mixer behind TSoundDevice (see mixer.h). All buffer state is
// guarded by one mutex of the mixer core, which the buffers share, so a
// buffer may outlive its device and a device may outlive its buffers.
//
// A buffer at the output rate is added sample for sample. Any other rate
// goes through the Speex DSP resampler (a windowed-sinc filter), one
// resampler per buffer holding the filter's history, so the buffer's frames
// flow through it continuously across mixes, wraps and rate changes. The
// resampler starts without delay (its first output is the buffer's first
// frame); the frames it has taken in but not yet given out are flushed with
// silence when a one-shot buffer ends, so none of its sound is cut.
#include "platform/mixer.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/zeroedbytes.h"

namespace TR50 {

// --- Events ---

struct TSoundEvent::State {
    // Guards set; Set and Wait both take it, so a signal cannot slip in between a waiter's test
    // and its sleep.
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
};

TSoundEvent::TSoundEvent() : m_state(std::make_unique<State>()) {}
TSoundEvent::~TSoundEvent() = default;

// Raises a flag and does not count: two calls before a wait release one wait. The mixer calls this
// with its own mutex held, so the order of locks is mixer first, then event.
void TSoundEvent::Set()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->set = true;
    m_state->cv.notify_one();
}

// Returns true when the event was set within the time, false on time-out. An event set before the
// call is seen at once, because the flag is tested before sleeping. A negative time counts as 0,
// which makes the call a poll.
bool TSoundEvent::Wait(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (!m_state->cv.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)),
                              [this] { return m_state->set; }))
        return false;
    // A successful wait uses up the signal, so the next Wait blocks until another Set.
    m_state->set = false;
    return true;
}

// Turns an attenuation into an amplitude factor between 0 and 1. Dividing by 2000 combines 100
// steps per decibel with the 20 of the amplitude formula: -600 (6 dB down) gives 10^-0.3, about
// 0.501. The minimum gives exactly 0, so MixInto can recognise silence, and positive values do not
// amplify.
float AttenuationToGain(int32_t hundredthsOfDb)
{
    if (hundredthsOfDb <= kSoundVolumeMin)
        return 0.0f;
    if (hundredthsOfDb >= 0)
        return 1.0f;
    return std::pow(10.0f, float(hundredthsOfDb) / 2000.0f);
}

namespace {

// Read when a device is created; changing it leaves existing devices as they are.
std::atomic<TSoundBackend> gBackend{TSoundBackend::Sdl};

class SecondaryBuffer;

// What the buffers and the device share.
struct MixerCore {
    std::mutex mutex;
    // Not owned. A SecondaryBuffer enters itself in its constructor and takes itself out in its
    // destructor, both under the mutex, so Mix finds live objects here.
    std::vector<SecondaryBuffer*> buffers;
    // Left and right sums in turn, two per output frame, kept between mixes to avoid allocating
    // each time.
    std::vector<int32_t> accumulator;
};

// The resampler's quality (0 to 10): 5 keeps a resampled tone's error more
// than 60 dB below it at a moderate cost.
constexpr int kResamplerQuality = 5;
// Frames resampled per call (bounds the scratch memory).
constexpr uint32_t kResampleChunk = 1024;

// Fixed point with 16 fraction bits: 1.0 becomes 65536 and 0.5 becomes 32768. Gains stay at or
// below 1.0, which matters for the products in the mixing loops: -32768 * 65536 is exactly the
// lowest int32_t, and a larger gain would overflow.
int32_t ToQ16(float gain)
{
    return int32_t(std::lround(double(gain) * 65536.0));
}

// One playable sound. The caller writes through Lock and Unlock into a staging copy, while the
// mixer reads m_data in MixInto; the methods taking the core's mutex keep the two apart. Methods
// with Locked in their name, and the private helpers that touch playing state, expect the mutex to
// be held already.
class SecondaryBuffer final : public TSoundBuffer, public TSoundNotify {
public:
    // Expects a description that CreateSoundBuffer has checked: desc.format is dereferenced and
    // its blockAlign divides the size. The format is copied, so the description need not outlive
    // the call.
    SecondaryBuffer(std::shared_ptr<MixerCore> core, const TSoundBufferDesc& desc)
        : m_core(std::move(core)), m_flags(desc.flags), m_format(*desc.format), m_data(desc.bufferBytes),
          m_staging(desc.bufferBytes)
    {
        m_frames = desc.bufferBytes / m_format.blockAlign;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        // Registered last, since a mix on another thread can reach the buffer as soon as the mutex
        // is released.
        m_core->buffers.push_back(this);
    }

    ~SecondaryBuffer() override
    {
        {
            // Leaving the list under the mutex waits for a running mix to finish. After that the
            // mixer can no longer reach this buffer, so the resampler is destroyed without the
            // lock.
            std::lock_guard<std::mutex> lock(m_core->mutex);
            auto& list = m_core->buffers;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        if (m_resampler)
            speex_resampler_destroy(m_resampler);
    }

    // Hands out a region of the staging copy, so the caller can fill it at leisure without holding
    // the mutex while the mixer goes on reading m_data. Nothing is heard until Unlock copies it
    // over. One region may be locked at a time, and the output pointers and counts are cleared
    // first so that a failure leaves them empty.
    uint32_t Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2, uint32_t* bytes2,
                  uint32_t flags) override
    {
        if (!ptr1 || !bytes1)
            return kResultInvalidArg;
        *ptr1 = nullptr;
        *bytes1 = 0;
        if (ptr2)
            *ptr2 = nullptr;
        if (bytes2)
            *bytes2 = 0;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        if (m_lost)
            return kDsErrBufferLost;
        if (m_locked)
            return kDsErrInvalidCall;
        uint32_t size = uint32_t(m_data.size());
        // The whole-buffer flag wins over the write-cursor flag. The first replaces both offset
        // and bytes, the second only the offset.
        if (flags & kSoundLockEntireBuffer) {
            offset = 0;
            bytes = size;
        } else if (flags & kSoundLockFromWriteCursor) {
            offset = WriteFrame() * m_format.blockAlign;
        }
        if (offset >= size || bytes == 0 || bytes > size)
            return kResultInvalidArg;
        // A region running past the end continues at the start. With 1000 bytes, offset 800 and
        // 400 asked for, the first part is 200 bytes at 800 and the second 200 bytes at 0.
        uint32_t first = std::min(bytes, size - offset);
        uint32_t second = bytes - first;
        // A wrapping region needs somewhere to report its second part; without it the call fails
        // before anything is marked as locked.
        if (second && (!ptr2 || !bytes2))
            return kResultInvalidArg;
        *ptr1 = m_staging.data() + offset;
        *bytes1 = first;
        if (second) {
            *ptr2 = m_staging.data();
            *bytes2 = second;
        }
        m_locked = true;
        m_lockOffset = offset;
        m_lockFirst = first;
        m_lockSecond = second;
        return kResultOk;
    }

    // Publishes what was written. The counts may be smaller than those Lock gave, and then only
    // that much is copied. Pointers or counts that do not match the locked region are refused and
    // the lock stays in place, so the caller can still unlock correctly.
    uint32_t Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2) override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        if (!m_locked || ptr1 != m_staging.data() + m_lockOffset || bytes1 > m_lockFirst ||
            (bytes2 && (ptr2 != m_staging.data() || bytes2 > m_lockSecond)))
            return kDsErrInvalidCall;
        m_locked = false;
        // The buffer was lost between Lock and Unlock: the lock is released but the written data
        // is dropped.
        if (m_lost)
            return kResultOk;
        std::memcpy(m_data.data() + m_lockOffset, ptr1, bytes1);
        if (bytes2)
            std::memcpy(m_data.data(), ptr2, bytes2);
        return kResultOk;
    }

    // Starts at the current position, which is where Stop left it, or 0 after a one-shot has run
    // out. On a buffer already playing it only changes the looping mode and does not restart the
    // sound.
    uint32_t Play(uint32_t /*reserved*/, uint32_t /*priority*/, uint32_t flags) override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        if (m_lost)
            return kDsErrBufferLost;
        m_looping = (flags & kSoundPlayLooping) != 0;
        if (!m_playing) {
            m_playing = true;
            m_playStart = m_position >> 32;
        }
        return kResultOk;
    }

    uint32_t Stop() override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        StopLocked();
        return kResultOk;
    }

    // The write cursor is the next frame to be mixed and the play cursor the start of the run
    // mixed last, so the bytes between them are those handed to the output most recently. When
    // stopped, both give the same place.
    uint32_t GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        uint32_t align = m_format.blockAlign;
        if (playCursor)
            *playCursor = uint32_t((m_playing ? m_playStart : WriteFrame()) * align);
        if (writeCursor)
            *writeCursor = WriteFrame() * align;
        return kResultOk;
    }

    uint32_t SetCurrentPosition(uint32_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        if (offset >= m_data.size())
            return kResultInvalidArg;
        // Rounds down to a whole frame: with 4-byte frames, offset 10 becomes frame 2. The
        // resampler is reset below because its history belongs to the old place.
        m_position = uint64_t(offset / m_format.blockAlign) << 32;
        m_playStart = m_position >> 32;
        ResetResampler();
        return kResultOk;
    }

    // Playing and lost do not appear together: LoseLocked stops the buffer, and Play refuses while
    // it is lost.
    uint32_t GetStatus(uint32_t* status) override
    {
        if (!status)
            return kResultInvalidArg;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        *status = 0;
        if (m_playing)
            *status |= kSoundStatusPlaying | (m_looping ? uint32_t(kSoundStatusLooping) : 0u);
        if (m_lost)
            *status |= kSoundStatusBufferLost;
        return kResultOk;
    }

    // Makes a lost buffer usable again, but silent and stopped. The caller has to write the sound
    // anew and call Play; position, volume, pan and rate are kept.
    uint32_t Restore() override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        if (!m_lost)
            return kResultOk;
        m_lost = false;
        std::memset(m_data.data(), 0, m_data.size());
        ResetResampler();
        return kResultOk;
    }

    uint32_t SetVolume(int32_t volume) override
    {
        if (!(m_flags & kSoundBufferCtrlVolume))
            return kDsErrControlUnavailable;
        if (volume < kSoundVolumeMin || volume > kSoundVolumeMax)
            return kResultInvalidArg;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_volume = volume;
        // Volume and pan share the two gains, so either change recomputes both; the next mix uses
        // them.
        UpdateGains();
        return kResultOk;
    }

    uint32_t GetVolume(int32_t* volume) override
    {
        if (!volume)
            return kResultInvalidArg;
        if (!(m_flags & kSoundBufferCtrlVolume))
            return kDsErrControlUnavailable;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        *volume = m_volume;
        return kResultOk;
    }

    uint32_t SetPan(int32_t pan) override
    {
        if (!(m_flags & kSoundBufferCtrlPan))
            return kDsErrControlUnavailable;
        if (pan < kSoundPanLeft || pan > kSoundPanRight)
            return kResultInvalidArg;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_pan = pan;
        UpdateGains();
        return kResultOk;
    }

    uint32_t GetPan(int32_t* pan) override
    {
        if (!pan)
            return kResultInvalidArg;
        if (!(m_flags & kSoundBufferCtrlPan))
            return kDsErrControlUnavailable;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        *pan = m_pan;
        return kResultOk;
    }

    // Takes effect at the next mix, which picks the plain or the resampled path from the rate. The
    // position is kept.
    uint32_t SetFrequency(uint32_t hz) override
    {
        if (!(m_flags & kSoundBufferCtrlFrequency))
            return kDsErrControlUnavailable;
        if (hz != kSoundFrequencyOriginal && (hz < kSoundFrequencyMin || hz > kSoundFrequencyMax))
            return kResultInvalidArg;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_frequency = hz;
        return kResultOk;
    }

    uint32_t GetFrequency(uint32_t* hz) override
    {
        if (!hz)
            return kResultInvalidArg;
        if (!(m_flags & kSoundBufferCtrlFrequency))
            return kDsErrControlUnavailable;
        // Reports the rate in effect: a stored 0 stands for the format's own rate.
        std::lock_guard<std::mutex> lock(m_core->mutex);
        *hz = m_frequency ? m_frequency : m_format.samplesPerSec;
        return kResultOk;
    }

    // Refused because the frame count, cursors and resampler all rest on the format given at
    // creation.
    uint32_t SetFormat(const TWaveFormat*) override { return kDsErrInvalidCall; }

    // The interface returned is this same object, so it is valid only as long as the buffer and is
    // not to be deleted separately.
    uint32_t QueryNotify(TSoundNotify** notify) override
    {
        if (!notify)
            return kResultInvalidArg;
        *notify = (m_flags & kSoundBufferCtrlPositionNotify) ? this : nullptr;
        return *notify ? kResultOk : kResultNoInterface;
    }

    // Replaces the whole list; a count of 0 clears it. Each entry is checked before the list is
    // touched, so a bad one leaves the previous list in force. Refused while playing.
    uint32_t SetNotificationPositions(uint32_t count, const TSoundPositionNotify* positions) override
    {
        if (count && !positions)
            return kResultInvalidArg;
        std::lock_guard<std::mutex> lock(m_core->mutex);
        if (m_playing)
            return kDsErrInvalidCall;
        for (uint32_t i = 0; i < count; ++i) {
            if (!positions[i].event)
                return kResultInvalidArg;
            if (positions[i].offset != kSoundNotifyOffsetStop && positions[i].offset >= m_data.size())
                return kResultInvalidArg;
        }
        m_notifies.assign(positions, positions + count);
        return kResultOk;
    }

    // Adds this buffer's next frames to the accumulator; the mixer's mutex
    // is held.
    void MixInto(int32_t* acc, uint32_t frames)
    {
        if (!m_playing)
            return;
        uint64_t startFrame = m_position >> 32;
        m_playStart = startFrame;
        uint32_t rate = m_frequency ? m_frequency : m_format.samplesPerSec;
        const int16_t* src = reinterpret_cast<const int16_t*>(m_data.data());
        bool stereo = m_format.channels == 2;
        // A silent buffer skips only the adding. Its position still moves and its notifications
        // still fire, so turning the volume down does not disturb the timing.
        bool silent = m_gainLeft == 0 && m_gainRight == 0;
        uint64_t travelled = 0;
        uint32_t done = 0;
        bool ended = false;
        if (rate == kMixerRate) {
            // Same rate: the buffer's own samples.
            uint64_t idx = startFrame;
            while (done < frames) {
                // Each pass runs to the end of the request or of the buffer, whichever is nearer.
                // A looping buffer of 1000 frames at 900, asked for 256, adds 100, wraps, then
                // adds 156: it ends at frame 156 with 256 travelled. A short loop may wrap several
                // times in one mix.
                uint32_t n = uint32_t(std::min<uint64_t>(frames - done, m_frames - idx));
                if (!silent)
                    AddRun(acc + 2 * done, src, idx, n, stereo);
                done += n;
                idx += n;
                travelled += n;
                if (idx >= m_frames) {
                    idx = 0;
                    if (!m_looping) {
                        ended = true;
                        break;
                    }
                }
            }
            m_position = idx << 32;
            // Tells PrepareResampler that any history it holds predates this run and must be
            // dropped.
            m_resampling = false;
        } else {
            travelled = MixResampled(acc, frames, rate, silent, ended);
        }
        // Position notifications go out before the stop notification that StopLocked sends below.
        FireNotifications(startFrame, travelled);
        if (ended)
            StopLocked();
    }

    // Called with the mutex held. Stopping signals the stop notifications, so a thread waiting for
    // the sound to end wakes up.
    void LoseLocked()
    {
        m_lost = true;
        StopLocked();
    }

private:
    // Mixes frames of output resampled from the buffer at rate; returns the
    // buffer frames taken in and sets ended when a one-shot buffer has been
    // given out in full (its position is then back at 0).
    uint64_t MixResampled(int32_t* acc, uint32_t frames, uint32_t rate, bool silent, bool& ended)
    {
        const uint32_t channels = m_format.channels;
        // Without a resampler nothing is added and the position does not move.
        if (!PrepareResampler(rate))
            return 0;
        if (m_resampled.size() < size_t(kResampleChunk) * channels) {
            m_resampled.resize(size_t(kResampleChunk) * channels);
            m_silence.assign(size_t(kResampleChunk) * channels, 0);
        }
        const int16_t* src = reinterpret_cast<const int16_t*>(m_data.data());
        uint64_t idx = m_position >> 32;
        uint64_t travelled = 0;
        uint32_t done = 0;
        while (done < frames) {
            spx_uint32_t outLen = std::min(frames - done, kResampleChunk);
            spx_uint32_t inLen;
            const int16_t* in;
            // Two phases: normally the input is the buffer itself, up to its end; once a one-shot
            // has been taken in fully, it is silence that pushes the remaining sound out of the
            // filter.
            if (m_flushLeft) {
                in = m_silence.data();
                inLen = std::min(m_flushLeft, kResampleChunk);
            } else {
                in = src + idx * channels;
                inLen = spx_uint32_t(m_frames - idx);
            }
            // Both lengths are in frames per channel and are changed by the call: inLen becomes
            // the frames consumed and outLen the frames produced. The position therefore advances
            // by what was really taken, not by what was offered.
            speex_resampler_process_interleaved_int(m_resampler, in, &inLen, m_resampled.data(), &outLen);
            if (!silent)
                AddResampled(acc + 2 * done, outLen);
            done += outLen;
            if (m_flushLeft) {
                // The flush can span mixes: with 40 frames left and 30 taken before the output is
                // full, the other 10 wait for the next mix. Meanwhile the position is already 0
                // and nothing counts as travelled, so position notifications do not fire again.
                m_flushLeft -= std::min(m_flushLeft, uint32_t(inLen));
                if (!m_flushLeft) {
                    ended = true;
                    ResetResampler();
                    break;
                }
            } else {
                idx += inLen;
                travelled += inLen;
                if (idx >= m_frames) {
                    idx = 0;
                    if (!m_looping) {
                        // The filter still holds this many input frames. The buffer keeps playing
                        // until they are flushed, which delays the stop notification until the
                        // tail has been mixed. A looping buffer skips this and feeds its first
                        // frames next, so the seam is filtered like any other place.
                        m_flushLeft = speex_resampler_get_input_latency(m_resampler);
                        if (!m_flushLeft) {
                            ended = true;
                            ResetResampler();
                            break;
                        }
                    }
                }
            }
            // No progress on either side would otherwise repeat forever with the mutex held.
            if (inLen == 0 && outLen == 0)
                break;
        }
        m_position = idx << 32;
        return travelled;
    }

    // A resampler from rate to the output rate, made on first use; coming
    // from the plain path, it starts without history.
    bool PrepareResampler(uint32_t rate)
    {
        if (!m_resampler) {
            int error = 0;
            m_resampler = speex_resampler_init(m_format.channels, rate, kMixerRate, kResamplerQuality, &error);
            if (!m_resampler)
                return false;
            m_resamplerRate = rate;
            speex_resampler_skip_zeros(m_resampler);
        } else if (rate != m_resamplerRate) {
            // Changing the rate keeps the filter's history, so a pitch change during play causes
            // no gap.
            speex_resampler_set_rate(m_resampler, rate, kMixerRate);
            m_resamplerRate = rate;
        }
        if (!m_resampling)
            ResetResampler();
        m_resampling = true;
        return true;
    }

    // Forgets the frames taken in (the data they came from is gone or no
    // longer next) and starts again without delay.
    void ResetResampler()
    {
        m_flushLeft = 0;
        if (!m_resampler)
            return;
        // The order matters: clearing the memory also undoes an earlier skip, so the leading zeros
        // must be skipped again afterwards.
        speex_resampler_reset_mem(m_resampler);
        speex_resampler_skip_zeros(m_resampler);
    }

    // Adds n frames from the scratch buffer, sending a mono sample to both sides. Sample 10000 at
    // gain 32768 adds 5000. Sums are not limited here; Mix clamps them once all buffers are in.
    void AddResampled(int32_t* acc, uint32_t n) const
    {
        const int16_t* s = m_resampled.data();
        int32_t gl = m_gainLeft, gr = m_gainRight;
        if (m_format.channels == 2) {
            for (uint32_t k = 0; k < n; ++k) {
                acc[2 * k] += (int32_t(s[2 * k]) * gl) >> 16;
                acc[2 * k + 1] += (int32_t(s[2 * k + 1]) * gr) >> 16;
            }
        } else {
            for (uint32_t k = 0; k < n; ++k) {
                acc[2 * k] += (int32_t(s[k]) * gl) >> 16;
                acc[2 * k + 1] += (int32_t(s[k]) * gr) >> 16;
            }
        }
    }

    void AddRun(int32_t* acc, const int16_t* src, uint64_t idx, uint32_t n, bool stereo) const
    {
        int32_t gl = m_gainLeft, gr = m_gainRight;
        // Gives the same result as the general path, since s * 65536 >> 16 is s, but without the
        // multiplications.
        if (gl == 65536 && gr == 65536) {
            // Full volume, centred: a plain sum.
            if (stereo) {
                const int16_t* s = src + 2 * idx;
                for (uint32_t k = 0; k < 2 * n; ++k)
                    acc[k] += s[k];
            } else {
                const int16_t* s = src + idx;
                for (uint32_t k = 0; k < n; ++k) {
                    acc[2 * k] += s[k];
                    acc[2 * k + 1] += s[k];
                }
            }
            return;
        }
        if (stereo) {
            const int16_t* s = src + 2 * idx;
            for (uint32_t k = 0; k < n; ++k) {
                acc[2 * k] += (int32_t(s[2 * k]) * gl) >> 16;
                acc[2 * k + 1] += (int32_t(s[2 * k + 1]) * gr) >> 16;
            }
        } else {
            const int16_t* s = src + idx;
            for (uint32_t k = 0; k < n; ++k) {
                acc[2 * k] += (int32_t(s[k]) * gl) >> 16;
                acc[2 * k + 1] += (int32_t(s[k]) * gr) >> 16;
            }
        }
    }

    // The whole-frame half of the 32.32 position. Both mixing paths wrap it at the end, so it
    // stays below m_frames.
    uint32_t WriteFrame() const { return uint32_t(m_position >> 32); }

    void StopLocked()
    {
        bool was = m_playing;
        m_playing = false;
        m_playStart = m_position >> 32;
        // Only a change from playing to stopped signals; stopping a buffer that is already stopped
        // wakes nobody.
        if (!was)
            return;
        for (const TSoundPositionNotify& n : m_notifies) {
            if (n.offset == kSoundNotifyOffsetStop)
                n.event->Set();
        }
    }

    // Signals every notification whose offset the play position reached
    // while moving travelled frames on from startFrame.
    void FireNotifications(uint64_t startFrame, uint64_t travelled)
    {
        if (!travelled)
            return;
        for (const TSoundPositionNotify& n : m_notifies) {
            if (n.offset == kSoundNotifyOffsetStop)
                continue;
            uint64_t frame = n.offset / m_format.blockAlign;
            // Frames from the start to the notification, going forward round the buffer. With 1000
            // frames, a start at 900 and a notification at 100, the distance is 200, so a run of
            // 256 reaches it. Adding m_frames first keeps the unsigned subtraction from going
            // below zero.
            uint64_t dist = (frame + m_frames - startFrame) % m_frames;
            // A notification right at the start frame was due when the previous run arrived there,
            // so it now lies a full turn ahead. One at offset 0 thus fires on reaching the end,
            // not when play begins.
            if (dist == 0)
                dist = m_frames;
            if (dist <= travelled)
                n.event->Set();
        }
    }

    void UpdateGains()
    {
        float g = AttenuationToGain(m_volume);
        // Pan only lowers the side it moves away from. Volume -600 with pan 1000 gives left 0.501
        // * 0.316, about 0.158 (10387 in fixed point), and right 0.501 (32846).
        float left = g * (m_pan > 0 ? AttenuationToGain(-m_pan) : 1.0f);
        float right = g * (m_pan < 0 ? AttenuationToGain(m_pan) : 1.0f);
        m_gainLeft = ToQ16(left);
        m_gainRight = ToQ16(right);
    }

    std::shared_ptr<MixerCore> m_core;
    uint32_t m_flags;
    TWaveFormat m_format;
    // Zeroed without a pass over them: a buffer's pages are met only as it
    // is written and played.
    TZeroedBytes m_data;
    // What Lock hands out; the same size as m_data, so offsets apply to both.
    TZeroedBytes m_staging;
    uint32_t m_frames = 0;
    bool m_locked = false;
    // The region handed out by Lock, in bytes, against which Unlock checks its arguments.
    uint32_t m_lockOffset = 0, m_lockFirst = 0, m_lockSecond = 0;
    bool m_playing = false;
    bool m_looping = false;
    bool m_lost = false;
    uint64_t m_position = 0;  // 32.32 frames: the write cursor
    uint64_t m_playStart = 0; // frame where the last mixed run began
    int32_t m_volume = 0;
    int32_t m_pan = 0;
    // 0 means the format's own rate.
    uint32_t m_frequency = 0;
    // Full volume and centred, matching the zero m_volume and m_pan, so the constructor need not
    // call UpdateGains.
    int32_t m_gainLeft = 65536;
    int32_t m_gainRight = 65536;
    std::vector<TSoundPositionNotify> m_notifies;
    // Resampling (buffers at another rate than the output's).
    SpeexResamplerState* m_resampler = nullptr;
    uint32_t m_resamplerRate = 0;
    bool m_resampling = false;     // the last mix went through the resampler
    uint32_t m_flushLeft = 0;      // silent frames still to give a ended one-shot
    // Scratch space for one chunk of output, sized at the first resampled mix and then reused.
    std::vector<int16_t> m_resampled;
    std::vector<int16_t> m_silence;
};

// The primary buffer: it only takes the output format and volume.
class PrimaryBuffer final : public TSoundBuffer {
public:
    uint32_t Lock(uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*, uint32_t) override
    {
        return kDsErrInvalidCall;
    }
    uint32_t Unlock(void*, uint32_t, void*, uint32_t) override { return kDsErrInvalidCall; }
    // Accepted without effect: Mix produces output whether or not the primary buffer was started.
    uint32_t Play(uint32_t, uint32_t, uint32_t) override { return kResultOk; }
    uint32_t Stop() override { return kResultOk; }
    uint32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override
    {
        if (play)
            *play = 0;
        if (write)
            *write = 0;
        return kResultOk;
    }
    uint32_t SetCurrentPosition(uint32_t) override { return kDsErrInvalidCall; }
    // Reports playing and looping regardless of earlier Play or Stop calls, as no such state is
    // kept.
    uint32_t GetStatus(uint32_t* status) override
    {
        if (!status)
            return kResultInvalidArg;
        *status = kSoundStatusPlaying | kSoundStatusLooping;
        return kResultOk;
    }
    uint32_t Restore() override { return kResultOk; }
    uint32_t SetVolume(int32_t) override { return kDsErrControlUnavailable; }
    uint32_t GetVolume(int32_t*) override { return kDsErrControlUnavailable; }
    uint32_t SetPan(int32_t) override { return kDsErrControlUnavailable; }
    uint32_t GetPan(int32_t*) override { return kDsErrControlUnavailable; }
    uint32_t SetFrequency(uint32_t) override { return kDsErrControlUnavailable; }
    uint32_t GetFrequency(uint32_t*) override { return kDsErrControlUnavailable; }
    // The mixer always produces its own format and converts every buffer to
    // it; a sane PCM request is accepted.
    uint32_t SetFormat(const TWaveFormat* format) override
    {
        // The format is checked but not stored, so accepting it changes nothing about the output.
        if (!format || format->formatTag != 1 || format->bitsPerSample != 16 || format->channels < 1 ||
            format->channels > 2 || format->samplesPerSec < kSoundFrequencyMin ||
            format->samplesPerSec > kSoundFrequencyMax)
            return kDsErrBadFormat;
        return kResultOk;
    }
    uint32_t QueryNotify(TSoundNotify** notify) override
    {
        if (notify)
            *notify = nullptr;
        return kResultNoInterface;
    }
};

// Admits just what the mixing loops can read: 16-bit samples, mono or interleaved stereo, tightly
// packed. The blockAlign test also rules out 0, by which SecondaryBuffer divides.
bool IsUsableFormat(const TWaveFormat& f)
{
    return f.formatTag == 1 && f.bitsPerSample == 16 && (f.channels == 1 || f.channels == 2) &&
           f.blockAlign == f.channels * 2 && f.samplesPerSec >= kSoundFrequencyMin &&
           f.samplesPerSec <= kSoundFrequencyMax;
}

// Owns no buffers: it shares the core with those it creates and reaches them through the core's
// list. Mix is the pull side, called by whoever needs output, and it holds the mutex throughout,
// so calls on buffers from other threads wait until the block is finished.
class SoftwareMixer final : public TSoundDevice {
public:
    SoftwareMixer() : m_core(std::make_shared<MixerCore>()) {}

    uint32_t CreateSoundBuffer(const TSoundBufferDesc& desc, std::unique_ptr<TSoundBuffer>& buffer) override
    {
        // Cleared first, so a failed call leaves the caller with null rather than an older buffer.
        buffer.reset();
        if (desc.flags & kSoundBufferPrimary) {
            // The primary buffer has neither a format nor a size of its own; a request giving
            // either is refused.
            if (desc.format || desc.bufferBytes)
                return kResultInvalidArg;
            buffer = std::make_unique<PrimaryBuffer>();
            return kResultOk;
        }
        if (!desc.format)
            return kResultInvalidArg;
        if (!IsUsableFormat(*desc.format))
            return kDsErrBadFormat;
        // At least one frame and only whole frames. MixInto depends on this: with no frames its
        // loop could not advance, and FireNotifications would divide by zero.
        if (desc.bufferBytes < desc.format->blockAlign || desc.bufferBytes > kSoundBufferMaxBytes ||
            desc.bufferBytes % desc.format->blockAlign)
            return kResultInvalidArg;
        buffer = std::make_unique<SecondaryBuffer>(m_core, desc);
        return kResultOk;
    }

    // Only checks the level; neither argument is stored.
    uint32_t SetCooperativeLevel(uint64_t /*window*/, uint32_t level) override
    {
        return level == kSoundCoopNormal || level == kSoundCoopPriority ? kResultOk : kResultInvalidArg;
    }

    // Writes frames interleaved stereo frames, so out must have room for twice that many samples.
    // With nothing playing it writes silence.
    void Mix(int16_t* out, uint32_t frames) override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        std::vector<int32_t>& acc = m_core->accumulator;
        if (acc.size() < size_t(frames) * 2)
            acc.resize(size_t(frames) * 2);
        // The accumulator may be larger than this request from an earlier one; only the part in
        // use is cleared.
        std::fill(acc.begin(), acc.begin() + size_t(frames) * 2, 0);
        for (SecondaryBuffer* b : m_core->buffers)
            b->MixInto(acc.data(), frames);
        // Clamping comes after all buffers are summed, since limiting early would distort: 30000 +
        // 30000 - 40000 should give 20000, but clamped after the second term it would give -7233.
        for (size_t i = 0; i < size_t(frames) * 2; ++i)
            out[i] = int16_t(std::clamp<int32_t>(acc[i], -32768, 32767));
    }

    // Marks the existing secondary buffers lost and stops them. Each stays so until its own
    // Restore; buffers created later are unaffected.
    void LoseBuffers() override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        for (SecondaryBuffer* b : m_core->buffers)
            b->LoseLocked();
    }

    // Counts secondary buffers, playing or not; primary buffers are not registered in the core.
    int GetBufferCount() const override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        return int(m_core->buffers.size());
    }

private:
    std::shared_ptr<MixerCore> m_core;
};

}  // namespace

std::unique_ptr<TSoundDevice> CreateSoftwareMixer()
{
    return std::make_unique<SoftwareMixer>();
}

// Has to come before CreateSoundDevice to have an effect on the device made there.
void SetSoundBackend(TSoundBackend backend)
{
    gBackend.store(backend);
}

TSoundBackend GetSoundBackend()
{
    return gBackend.load();
}

std::unique_ptr<TSoundDevice> CreateSdlSoundDevice();  // sdlaudio.cpp

// On failure device is null and the result is kDsErrNoDriver, whether the backend is None or the
// SDL device could not be made.
uint32_t CreateSoundDevice(std::unique_ptr<TSoundDevice>& device)
{
    device.reset();
    switch (gBackend.load()) {
    case TSoundBackend::Manual:
        // A bare mixer with no output attached: sound advances only when the caller invokes Mix,
        // which lets it control the timing itself.
        device = CreateSoftwareMixer();
        return kResultOk;
    case TSoundBackend::None:
        return kDsErrNoDriver;
    case TSoundBackend::Sdl:
        break;
    }
    device = CreateSdlSoundDevice();
    return device ? kResultOk : kDsErrNoDriver;
}

}  // namespace TR50
