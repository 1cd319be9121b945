// The output and spooler of a sound instance (see soundinstancedata.h).
#include "core/sound/soundinstancedata.h"

#include <algorithm>
#include <cstring>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/sound/sound.h"
#include "core/sound/soundmanager.h"
#include "core/sound/soundmanagerdata.h"

namespace TR50 {

namespace {

constexpr const char* kInstanceSource = ".\\soundinstancedata";

// The block every refill passes through; only the sound thread uses it.
uint8_t gSoundScratchBuffer[kSoundBufferBytes];

// As in a COM HRESULT, the top bit marks failure, so a success code other than zero is not taken
// for an error.
bool Failed(uint32_t result)
{
    return (result & 0x80000000u) != 0;
}

}  // namespace

// Maps volume linearly onto the attenuation scale: 1 gives 0, 0.75 gives -1250 and 0.5 gives
// -2500. Zero is handled apart, since the line itself would reach only -5000 there. Volumes above
// 1 are held at 0, because a buffer can be attenuated but not amplified.
int32_t VolumeToAttenuation(float volume)
{
    if (volume == 0.0f)
        return kSoundVolumeMin;
    float one = 1.0f;
    float scale = 5000.0f;
    float db = -(one - volume) * scale;
    if (db <= float(kSoundVolumeMin))
        return kSoundVolumeMin;
    if (db >= 0.0f)
        return 0;
    return int32_t(db);
}

// --- Fade ---

TSoundFade::TSoundFade(float d, float s, float e, bool stop, bool pause)
    : clock(TClock::Create()), duration(d), startFactor(s), endFactor(e), stopAtEnd(stop), pauseAtEnd(pause)
{
    clock->Start();
}

// Interpolates linearly and returns false once the duration has passed. A 2 s fade from 0 to 1
// gives u = 0.25 and a factor of 0.25 after 500 ms. The duration must be above zero because it is
// the divisor; Play, Stop and Pause make fades only under that condition.
bool TSoundFade::Evaluate(float& factor)
{
    float t = float(clock->GetTime()) / 1000.0f;
    if (t > duration) {
        factor = endFactor;
        return false;
    }
    float u = t / duration;
    factor = startFactor * (1.0f - u) + u * endFactor;
    return true;
}

// --- Spooler ---

TSoundSpooler::TSoundSpooler(const std::shared_ptr<TSound>& owner, TSoundDataSourcePtr source)
{
    auto segment = std::make_unique<TSoundSegment>();
    segment->owner = owner;
    segment->source = std::move(source);
    m_segments.push_back(std::move(segment));
}

TSoundSpooler::~TSoundSpooler() = default;

// Goes back to the start of the front segment only; segments that Fill has already dropped do not
// return.
void TSoundSpooler::RewindSpool()
{
    m_position = 0;
}

double TSoundSpooler::TotalLength() const
{
    double total = 0.0;
    for (const auto& segment : m_segments) {
        if (segment->source)
            total += segment->source->GetLength();
    }
    return total;
}

TSoundDataSourcePtr TSoundSpooler::FrontSource() const
{
    return m_segments.empty() ? nullptr : m_segments.front()->source;
}

// Reads the segments in order into the buffer and returns whether data remains. The buffer is
// cleared first, so whatever the sources do not cover is silence, and *written counts only the
// bytes that came from a source.
bool TSoundSpooler::Fill(uint32_t count, uint8_t* buffer, uint32_t* written, bool loop)
{
    std::memset(buffer, 0, count);
    *written = 0;
    if (m_segments.empty())
        return false;
    bool remains = true;
    bool emptyLoop = false;
    while (count > 0 && remains) {
        TSoundSegment& segment = *m_segments.front();
        TSoundDataSource* source = segment.source.get();
        uint32_t request = count;
        bool ended = false;
        uint64_t size = source ? source->GetSize() : 0;
        // The end is noticed in the same call that reads the last byte. With size 10000, position
        // 8000 and count 4096, 2000 bytes are requested and ended is set; the other 2096 come from
        // the loop's start or the next segment, or stay silent. For a size of 4 GiB or more, the
        // end shows only as a short read.
        if (size < (uint64_t(1) << 32) && uint64_t(m_position) + count >= size) {
            request = uint64_t(m_position) < size ? uint32_t(size - m_position) : 0;
            ended = true;
        }
        uint32_t got = request && source ? source->Read(buffer + *written, m_position, request) : 0;
        bool shortRead = got < request;
        if (shortRead) {
            ended = true;
            request = got;
        }
        m_position += request;
        *written += request;
        count -= request;
        if (!ended)
            continue;
        // A looping spool goes back to the start of its front segment, so it never moves on to the
        // next one and queues no completion.
        if (loop) {
            // A looping source that gives nothing from its start would spin
            // here for ever: it counts as no data.
            if (request == 0 && (m_position == 0 || emptyLoop))
                return false;
            // One empty read past the start is allowed. If a source states 10000 bytes but stops
            // at 5000, and the last fill ended exactly there, this read gives nothing and the next
            // one starts again from 0.
            emptyLoop = request == 0;
            m_position = 0;
            continue;
        }
        double length = source ? source->GetLength() : 0.0;
        // Data that ends before the size its source stated (a file without
        // a usable length, or a damaged one) has played for what it held.
        int channels = source ? source->GetChannels() : 0;
        int rate = source ? source->GetSampleRate() : 0;
        // Sixteen-bit samples take 2 bytes per channel. Stereo at 44100 Hz uses 176400 bytes a
        // second, so data that stops at 352800 has played for 2 s.
        if (shortRead && channels > 0 && rate > 0)
            length = std::min(length, double(m_position) / (2.0 * channels * rate));
        m_endedLength = length;
        // This destroys the segment and may free its source, so length, channels and rate have to
        // be read before it.
        m_segments.pop_front();
        m_position = 0;
        std::shared_ptr<TSoundInstance> instance = m_instance.lock();
        TSoundManager* manager = GetSoundManager();
        if (!m_segments.empty() && instance && manager)
            manager->ReplaceOwner(instance, m_segments.front()->owner.lock());
        if (m_callback && instance && manager) {
            TSoundNotification record;
            record.instance = instance;
            record.callback = m_callback;
            // The record is queued when the data has been read, which is before it is heard; the
            // threshold carries the last segment's length in milliseconds, or 0 when another
            // segment follows. Going through float rounds it as TSound::GetLength does for
            // SetCallback.
            record.threshold = m_segments.empty() ? uint32_t(double(float(length)) * 1000.0) : 0;
            manager->QueueNotification(record);
        }
        // With a segment left, the loop goes on filling the same buffer, so the next sound follows
        // without a gap.
        remains = !m_segments.empty();
    }
    return remains;
}

// --- Output ---

TSoundInstanceData::TSoundInstanceData(std::shared_ptr<TClock> clock, TSoundDataSourcePtr source,
                                       const std::shared_ptr<TSound>& owner, bool loop)
    : TSoundSpooler(owner, source), m_loop(loop), m_clock(std::move(clock))
{
    // The base class received a copy of the pointer, so source can still be read here. A null
    // source gives a format with no channels and a rate of 0.
    int channels = source ? source->GetChannels() : 0;
    int rate = source ? source->GetSampleRate() : 0;
    TWaveFormat format;
    format.formatTag = 1;
    format.channels = uint16_t(channels > 0 && channels < 65536 ? channels : 0);
    format.samplesPerSec = uint32_t(rate > 0 ? rate : 0);
    format.bitsPerSample = 16;
    // One frame is a 16-bit sample for each channel: stereo at 44100 Hz gives a block of 4 bytes
    // and 176400 bytes a second.
    format.blockAlign = uint16_t(format.channels * 2);
    format.avgBytesPerSec = format.blockAlign * format.samplesPerSec;
    TSoundBufferDesc desc;
    desc.flags = kSoundBufferCtrlFrequency | kSoundBufferCtrlPan | kSoundBufferCtrlVolume |
                 kSoundBufferCtrlPositionNotify | kSoundBufferGlobalFocus | kSoundBufferGetCurrentPosition2;
    desc.bufferBytes = m_bufferBytes;
    desc.format = &format;

    for (auto& event : m_events)
        event = std::make_unique<TSoundEvent>();
    // The first two positions are the starts of the halves. Reaching one means that the play
    // cursor has just left the other half, which can then be refilled.
    m_positions[0] = {0, m_events[0].get()};
    m_positions[1] = {kSoundHalfBytes, m_events[1].get()};
    m_positions[2] = {kSoundNotifyOffsetStop, m_events[2].get()};

    TSoundDevice* device = GetDirectSound();
    // Without a device m_buffer stays null, and the sound is then consumed by the clock in
    // RefillWithoutBuffer, so it still finishes and reports completion.
    if (!device) {
        DebugOut("Warning: No DirectSound handle found. No sound device on system?");
        return;
    }
    uint32_t result = device->CreateSoundBuffer(desc, m_buffer);
    if (Failed(result) || !m_buffer) {
        LogSoundError(result, kInstanceSource, 128);
        m_buffer.reset();
        return;
    }
    result = m_buffer->QueryNotify(&m_notify);
    if (Failed(result)) {
        LogSoundError(result, kInstanceSource, 140);
        return;
    }
    result = m_notify->SetNotificationPositions(2, m_positions);
    if (Failed(result)) {
        LogSoundError(result, kInstanceSource, 141);
        return;
    }
    m_startPending = true;
}

TSoundInstanceData::~TSoundInstanceData()
{
    // Stop takes m_lock again, so the lock must allow the same thread to enter twice; Play,
    // SetVolume and Pause nest in the same way. The notify pointer was obtained from the buffer
    // and is dropped before it.
    TMutexLock lock(m_lock);
    Stop(0.0f);
    m_notify = nullptr;
    m_buffer.reset();
}

void TSoundInstanceData::Play(bool restart, float fadeIn)
{
    TMutexLock lock(m_lock);
    m_fade.reset();
    if (fadeIn > 0.0f)
        m_fade = std::make_unique<TSoundFade>(fadeIn, 0.0f, 1.0f, false, false);
    // Called after the fade is made, so that a fade-in already applies its low starting factor
    // before the buffer is started.
    SetVolume(m_baseVolume);
    if (restart) {
        if (m_buffer) {
            uint32_t result = m_buffer->Stop();
            if (Failed(result))
                LogSoundError(result, kInstanceSource, 252);
        }
        RewindSpool();
        // Bytes consumed are measured against the instance's clock, which TSoundInstance::Start
        // restarts as well, so the count goes back with the spool.
        m_consumed = 0;
        m_exhausted = TotalLength() <= 0.0;
    }
    if (m_buffer && !m_playing) {
        // The buffer is not started here: the next Refill fills the first half and then starts it.
        m_startPending = true;
        m_playing = true;
    }
    if (!m_buffer && !m_finished)
        m_runningWithoutBuffer = true;
}

void TSoundInstanceData::Stop(float fadeOut)
{
    TMutexLock lock(m_lock);
    m_fade.reset();
    // A paused or missing buffer makes no sound, so a fade-out would have nothing to fade and the
    // output finishes at once.
    if (!m_buffer || !m_playing) {
        m_finished = true;
        m_runningWithoutBuffer = false;
        return;
    }
    if (fadeOut > 0.0f) {
        // Only the fade is recorded here. The buffer plays on until a later SetVolume finds the
        // fade over and calls Stop(0), so SetVolume must keep being called for the stop to happen.
        m_fade = std::make_unique<TSoundFade>(fadeOut, 1.0f, 0.0f, true, false);
        return;
    }
    uint32_t result = m_buffer->Stop();
    if (Failed(result))
        LogSoundError(result, kInstanceSource, 434);
    m_playing = false;
    m_finished = true;
}

void TSoundInstanceData::Pause(bool pause, float fadeOut)
{
    TMutexLock lock(m_lock);
    // A fade-in, or a fade that ends in a stop, outlives a pause without a
    // fade of its own (the mute): its clock stands still meanwhile, so it
    // runs on from where it was when playback resumes. A fade that ends in
    // a pause is replaced by what is asked now.
    if (m_fade && (m_fade->pauseAtEnd || (pause && fadeOut > 0.0f)))
        m_fade.reset();
    if (m_fade) {
        if (pause)
            m_fade->clock->Pause();
        else
            m_fade->clock->Start();
    }
    if (!pause) {
        // A finished output stays finished: resuming must not replay what
        // is left in its buffer.
        if (m_finished)
            return;
        if (!m_buffer) {
            m_runningWithoutBuffer = true;
            return;
        }
        // With a start pending the refill fills the first half and starts
        // the buffer itself; starting now would play stale bytes.
        if (!m_startPending) {
            // A stopped DirectSound buffer keeps its position, so playback goes on from where the
            // pause left it.
            uint32_t result = m_buffer->Play(0, 0, kSoundPlayLooping);
            if (Failed(result))
                LogSoundError(result, kInstanceSource, 552);
        }
        m_playing = true;
        return;
    }
    if (fadeOut > 0.0f) {
        // m_playing stays true so that Refill keeps supplying data during the fade; SetVolume
        // makes the real pause when the fade ends.
        m_fade = std::make_unique<TSoundFade>(fadeOut, 1.0f, 0.0f, false, true);
        return;
    }
    m_runningWithoutBuffer = false;
    if (m_buffer && m_playing) {
        uint32_t result = m_buffer->Stop();
        if (Failed(result))
            LogSoundError(result, kInstanceSource, 545);
    }
    m_playing = false;
}

void TSoundInstanceData::SetVolume(float volume)
{
    TMutexLock lock(m_lock);
    // Kept without the fade's factor, so a later call with no fade returns to the full group
    // volume.
    m_baseVolume = volume;
    float factor = 1.0f;
    if (m_fade && !m_fade->Evaluate(factor)) {
        factor = m_fade->endFactor;
        // The flags are copied because the reset destroys the fade that holds them. All this comes
        // before the buffer check, so a fade can stop or pause an output that has no buffer too.
        bool stop = m_fade->stopAtEnd;
        bool pause = m_fade->pauseAtEnd;
        m_fade.reset();
        if (stop)
            Stop(0.0f);
        else if (pause)
            Pause(true, 0.0f);
    }
    float v = m_baseVolume * factor;
    if (!m_buffer)
        return;
    uint32_t status = 0;
    uint32_t result = m_buffer->GetStatus(&status);
    if (Failed(result)) {
        LogSoundError(result, kInstanceSource, 482);
    } else if (status == kSoundStatusBufferLost) {
        result = m_buffer->Restore();
        if (Failed(result)) {
            LogSoundError(result, kInstanceSource, 485);
        } else {
            // The restored memory is silent: start over from the first
            // half with the data that comes next.
            m_buffer->SetCurrentPosition(0);
            // Marking the second half as the last one filled makes Refill treat the first as due,
            // so it is filled before the pending start.
            m_lastFilledHalf = 2;
            m_startPending = true;
        }
    }
    result = m_buffer->SetVolume(VolumeToAttenuation(v));
    if (Failed(result))
        LogSoundError(result, kInstanceSource, 487);
}

// Reads and discards the data that would have been heard by now, so a sound without a buffer ends,
// and reports it, on time. A looping sound has no end to reach and is skipped. Refill calls this
// with m_lock held.
void TSoundInstanceData::RefillWithoutBuffer()
{
    if (!m_runningWithoutBuffer || m_loop || m_finished)
        return;
    TSoundDataSourcePtr source = FrontSource();
    int rate = source ? source->GetSampleRate() : 0;
    int channels = source ? source->GetChannels() : 0;
    if (rate <= 0 || channels <= 0) {
        m_exhausted = true;
        m_finished = true;
        m_runningWithoutBuffer = false;
        return;
    }
    int32_t ms = m_clock ? m_clock->GetTime() : 0;
    uint64_t frameBytes = uint64_t(channels) * 2;
    // Whole frames are worked out first, so a frame is never split: 500 ms of stereo at 44100 Hz
    // is 22050 frames, or 88200 bytes. The 64-bit product cannot overflow at such rates.
    uint64_t due = (ms > 0 ? uint64_t(ms) : 0) * uint64_t(rate) / 1000 * frameBytes;
    while (m_consumed < due) {
        // After a long gap between calls the data due can exceed the scratch buffer, so it is
        // taken in pieces of at most one half.
        uint32_t n = uint32_t(std::min<uint64_t>(due - m_consumed, kSoundHalfBytes));
        uint32_t written = 0;
        bool remains = Fill(n, gSoundScratchBuffer, &written, false);
        m_consumed += n;
        if (!remains) {
            m_exhausted = true;
            m_finished = true;
            m_runningWithoutBuffer = false;
            return;
        }
    }
}

void TSoundInstanceData::Refill()
{
    TMutexLock lock(m_lock);
    if (!m_buffer) {
        RefillWithoutBuffer();
        return;
    }
    if (!m_playing)
        return;
    uint32_t play = 0xFFFFFFFFu, write = 0xFFFFFFFFu;
    uint32_t result = m_buffer->GetCurrentPosition(&play, &write);
    if (Failed(result)) {
        LogSoundError(result, kInstanceSource, 307);
        play = write = 0xFFFFFFFFu;
    }
    // Picks the half that neither cursor is using. A write cursor in the first half frees the
    // second. A write cursor in the second half while the play cursor is still in the first leaves
    // neither free, so the call returns; once both are in the second, the first is free.
    int half;
    uint32_t offset;
    if (m_startPending) {
        half = 1;
        offset = 0;
    } else if (write < kSoundHalfBytes) {
        half = 2;
        offset = kSoundHalfBytes;
    } else if (play <= kSoundHalfBytes) {
        return;
    } else {
        half = 1;
        offset = 0;
    }

    // Ticks come more often than the cursors change halves, so a half that has been filled is left
    // alone until the other has had its turn. A pending start needs no new data in that case.
    if (half == m_lastFilledHalf) {
        if (m_startPending) {
            m_startPending = false;
            result = m_buffer->Play(0, 0, kSoundPlayLooping);
            if (Failed(result))
                LogSoundError(result, kInstanceSource, 348);
        }
        return;
    }
    // The end is taken only after the last data has been heard. If the data runs out within half
    // 1, half 2 is then filled with silence and m_endedHalf becomes 2. When half 1 is due again,
    // the cursors have passed the last data and the buffer can stop.
    if (m_exhausted && m_endedHalf != 0 && m_endedHalf != half) {
        m_finished = true;
        result = m_buffer->Stop();
        if (Failed(result))
            LogSoundError(result, kInstanceSource, 360);
        m_playing = false;
        return;
    }

    // The half is locked before the source is read: a failed lock leaves
    // the spool where it is and the next tick tries again.
    // The lock ends however the source's fill ends.
    TSoundBufferLock region(*m_buffer, offset, kSoundHalfBytes, 0);
    if (Failed(region.GetResult())) {
        LogSoundError(region.GetResult(), kInstanceSource, 389);
        return;
    }
    m_lastFilledHalf = half;
    uint32_t written = 0;
    // Fill goes to the scratch block because the locked region may come in two pieces. It supplies
    // a full half, padded with silence, so no old sound is left behind in the buffer.
    m_exhausted = !Fill(kSoundHalfBytes, gSoundScratchBuffer, &written, m_loop);
    if (written == 0)
        m_endedHalf = half;
    const uint32_t n1 = region.FirstBytes(), n2 = region.SecondBytes();
    std::memcpy(region.First(), gSoundScratchBuffer, n1);
    if (region.Second() && n2)
        std::memcpy(region.Second(), gSoundScratchBuffer + n1, std::min<uint32_t>(n2, kSoundHalfBytes - n1));
    // Ended explicitly so that a failure is logged and the region is released before the buffer is
    // started below.
    result = region.End();
    if (Failed(result))
        LogSoundError(result, kInstanceSource, 402);
    // The start waits for this point because the first half now holds its data.
    if (m_startPending) {
        m_startPending = false;
        result = m_buffer->Play(0, 0, kSoundPlayLooping);
        if (Failed(result))
            LogSoundError(result, kInstanceSource, 410);
    }
}

}  // namespace TR50
