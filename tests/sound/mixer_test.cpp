// The software mixer on its own: exact samples, looping, one-shot end,
// cursors, volume, pan and frequency, notifications, loss and saturation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/mixer.h"

using namespace TR50;

namespace {

// Drives the software mixer by hand, with no sound hardware and no waiting. A test makes buffers
// on the device, fills them through Lock and Unlock, starts them with Play, and then pulls an
// exact number of frames, which is what moves playback on. That makes it possible to say to the
// frame which sample comes out, where the cursors stand and when an event fires. The output is
// interleaved 16-bit stereo at 44100 Hz, while positions and sizes of buffers are in bytes.
struct Mixer {
    std::unique_ptr<TSoundDevice> device = CreateSoftwareMixer();

    // Builds a 16-bit buffer just large enough for pcm and fills it. For stereo at 44100 Hz a
    // frame is 4 bytes and a second 176400. The default flags allow the volume, pan, frequency and
    // notification calls made in the tests; a buffer made with flags 0 refuses SetVolume and
    // QueryNotify.
    std::unique_ptr<TSoundBuffer> Make(const std::vector<int16_t>& pcm, int channels, uint32_t rate = 44100,
                                       uint32_t flags = 0x181E0)
    {
        TWaveFormat format;
        format.channels = uint16_t(channels);
        format.samplesPerSec = rate;
        format.blockAlign = uint16_t(channels * 2);
        format.avgBytesPerSec = rate * format.blockAlign;
        TSoundBufferDesc desc;
        desc.flags = flags;
        desc.bufferBytes = uint32_t(pcm.size() * 2);
        desc.format = &format;
        std::unique_ptr<TSoundBuffer> buffer;
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. On failure the caller gets null.
        EXPECT_EQ(device->CreateSoundBuffer(desc, buffer), kResultOk);
        if (buffer)
            Write(*buffer, 0, pcm);
        return buffer;
    }

    // Copies pcm into the buffer from a byte offset. A lock that runs past the end comes back as
    // two pieces, so the rest of the data goes to the second one, at the start of the buffer. It
    // returns void so that ASSERT can be used.
    static void Write(TSoundBuffer& buffer, uint32_t offset, const std::vector<int16_t>& pcm)
    {
        void *p1, *p2;
        uint32_t n1, n2;
        ASSERT_EQ(buffer.Lock(offset, uint32_t(pcm.size() * 2), &p1, &n1, &p2, &n2, 0), kResultOk);
        std::memcpy(p1, pcm.data(), n1);
        if (n2)
            std::memcpy(p2, reinterpret_cast<const uint8_t*>(pcm.data()) + n1, n2);
        ASSERT_EQ(buffer.Unlock(p1, n1, p2, n2), kResultOk);
    }

    // Two samples for each frame whatever the buffers hold, so frame i has its left sample at 2*i
    // and its right at 2*i+1.
    std::vector<int16_t> Pull(uint32_t frames)
    {
        std::vector<int16_t> out(frames * 2);
        device->Mix(out.data(), frames);
        return out;
    }
};

// Starts at 1 by default, so that the first sample can be told from silence. Values stay exact up
// to 32767.
std::vector<int16_t> Ramp(size_t n, int start = 1)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int16_t(start + int(i));
    return v;
}

TEST(MixerTest, OneShotPlaysItsSamplesOnceThenStops)
{
    Mixer m;
    auto buffer = m.Make(Ramp(100), 1);
    ASSERT_EQ(buffer->Play(0, 0, 0), kResultOk);
    std::vector<int16_t> out = m.Pull(150);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(out[2 * i], 1 + i) << i;
        ASSERT_EQ(out[2 * i + 1], 1 + i) << i;
    }
    for (int i = 100; i < 150; ++i)
        ASSERT_EQ(out[2 * i], 0) << i;
    // The starting values differ from the expected zeros, so a call that writes nothing would be
    // noticed. A one-shot that has run out goes back to position 0.
    uint32_t status = 99, play = 1, write = 1;
    buffer->GetStatus(&status);
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
}

TEST(MixerTest, LoopingWrapsWithoutAGapAndCursorsFollow)
{
    Mixer m;
    std::vector<int16_t> stereo;
    for (int i = 0; i < 64; ++i) {
        stereo.push_back(int16_t(i));
        stereo.push_back(int16_t(-i));
    }
    auto buffer = m.Make(stereo, 2);
    // The position is in bytes: frame 40 of 4 bytes each.
    buffer->SetCurrentPosition(40 * 4);
    buffer->Play(0, 0, kSoundPlayLooping);
    std::vector<int16_t> out = m.Pull(200);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(out[2 * i], (40 + i) % 64) << i;
        ASSERT_EQ(out[2 * i + 1], -((40 + i) % 64)) << i;
    }
    uint32_t play = 0, write = 0, status = 0;
    buffer->GetCurrentPosition(&play, &write);
    buffer->GetStatus(&status);
    // From frame 40, 200 frames lead to 240, which is 48 after wrapping at 64, so the write cursor
    // stands at byte 192.
    EXPECT_EQ(write, uint32_t((40 + 200) % 64) * 4);
    EXPECT_EQ(play, 40u * 4);  // where the last mixed run began
    EXPECT_EQ(status, kSoundStatusPlaying | kSoundStatusLooping);
    buffer->Stop();
    buffer->GetCurrentPosition(&play, &write);
    // While playing, the play cursor trails at the start of the last mixed run; stopping brings
    // the two together.
    EXPECT_EQ(play, write);
}

TEST(MixerTest, VolumeAndPanAreHundredthsOfADecibel)
{
    // A setting of v gives a factor of 10^(v/2000): -600 is about 0.501 and -2000 is 0.1. Pan only
    // lowers the side it moves away from and leaves the other at full level.
    struct Case {
        int32_t volume, pan;
        double left, right;
    } cases[] = {
        {0, 0, 1.0, 1.0},
        {-600, 0, 0.501, 0.501},
        {-2000, 0, 0.1, 0.1},
        {-10000, 0, 0.0, 0.0},
        {0, 2000, 0.1, 1.0},    // to the right: the left is attenuated
        {0, -600, 1.0, 0.501},
        {0, 10000, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << "/" << c.pan);
        Mixer m;
        auto buffer = m.Make(std::vector<int16_t>(64, 10000), 1);
        EXPECT_EQ(buffer->SetVolume(c.volume), kResultOk);
        EXPECT_EQ(buffer->SetPan(c.pan), kResultOk);
        buffer->Play(0, 0, kSoundPlayLooping);
        std::vector<int16_t> out = m.Pull(10);
        EXPECT_NEAR(out[0], 10000 * c.left, 5) << c.volume << "/" << c.pan;
        EXPECT_NEAR(out[1], 10000 * c.right, 5) << c.volume << "/" << c.pan;
    }
    Mixer m;
    auto buffer = m.Make(std::vector<int16_t>(64, 1), 1);
    // Volume can only attenuate, so 1 is already out of range; the lower limit is -10000. Pan runs
    // from -10000 to 10000.
    EXPECT_EQ(buffer->SetVolume(1), kResultInvalidArg);
    EXPECT_EQ(buffer->SetVolume(-10001), kResultInvalidArg);
    EXPECT_EQ(buffer->SetPan(10001), kResultInvalidArg);
    auto plain = m.Make(std::vector<int16_t>(64, 1), 1, 44100, 0);
    EXPECT_EQ(plain->SetVolume(-100), kDsErrControlUnavailable);
    TSoundNotify* notify = nullptr;
    EXPECT_EQ(plain->QueryNotify(&notify), kResultNoInterface);
}

// How far below a pure tone of hz the rest of the output lies (dB): the
// tone (any amplitude and phase) is fitted by least squares to the left
// channel from frame first to last; the rest is the error.
double ToneToErrorDb(const std::vector<int16_t>& out, double hz, size_t first, size_t last)
{
    // Phase step of the tone per output frame, in radians. The sums below are those of the normal
    // equations for a*sin + b*cos, which covers any amplitude and phase without searching for
    // them.
    const double w = 2.0 * M_PI * hz / 44100.0;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = first; n < last; ++n) {
        double sn = std::sin(w * double(n)), cn = std::cos(w * double(n)), y = out[2 * n];
        ss += sn * sn;
        sc += sn * cn;
        cc += cn * cn;
        ys += y * sn;
        yc += y * cn;
    }
    // Solves the two equations by Cramer's rule. Over many periods the sine and cosine sums are
    // far from proportional, so the determinant is not near zero.
    double det = ss * cc - sc * sc;
    double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double tone = 0, error = 0;
    for (size_t n = first; n < last; ++n) {
        double fit = a * std::sin(w * double(n)) + b * std::cos(w * double(n));
        tone += fit * fit;
        error += (out[2 * n] - fit) * (out[2 * n] - fit);
    }
    // The floor keeps a perfect fit from dividing by zero. A result of 60 dB means the error has a
    // millionth of the tone's power, or a thousandth of its amplitude.
    return 10.0 * std::log10(tone / std::max(error, 1e-9));
}

TEST(MixerTest, OtherRatesAreResampledWithTheirErrorFarBelowTheTone)
{
    // Each tone lies below half of both its own rate and the output rate, so it can be carried by
    // either. A tone above that could not come out as itself.
    struct Case {
        uint32_t rate;
        double hz;
        int channels;
    } cases[] = {
        {8000, 3000, 1}, {11025, 1000, 1}, {16000, 6000, 2}, {22050, 5000, 1},
        {32000, 12000, 2}, {48000, 15000, 2}, {96000, 440, 1},
    };
    for (const Case& c : cases) {
        Mixer m;
        std::vector<int16_t> pcm(size_t(c.rate) * size_t(c.channels));
        // The integer division i / c.channels gives both samples of a stereo frame the same time,
        // so the two channels are equal.
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * c.hz * double(i / c.channels) / c.rate)));
        auto buffer = m.Make(pcm, c.channels, c.rate);
        buffer->Play(0, 0, 0);
        std::vector<int16_t> out = m.Pull(46000);
        // A second of sound: away from where it starts and stops.
        EXPECT_GE(ToneToErrorDb(out, c.hz, 4410, 44100 - 4410), 60.0) << c.rate << " Hz, " << c.hz << " Hz tone";
        // The one-shot lasts its length at the output rate, and its end is
        // heard before it stops.
        EXPECT_GT(std::abs(out[2 * 44090]) + std::abs(out[2 * 44095]), 1000) << c.rate;
        // A second of sound ends near frame 44100 whatever its own rate. The 100 frames after that
        // are left for the tail of the resampling filter, and from 44200 on there has to be
        // silence.
        EXPECT_TRUE(std::all_of(out.begin() + 2 * 44200, out.end(), [](int16_t v) { return v == 0; })) << c.rate;
        uint32_t status = 1, play = 1, write = 1;
        buffer->GetStatus(&status);
        buffer->GetCurrentPosition(&play, &write);
        EXPECT_EQ(status, 0u) << c.rate;
        EXPECT_EQ(write, 0u) << c.rate;
    }
}

TEST(MixerTest, SetFrequencyChangesTheSpeedAndZeroRestoresTheFormatsRate)
{
    Mixer m;
    // A ramp played at twice its rate comes out at every second sample.
    auto buffer = m.Make(Ramp(1000), 1, 44100);
    // Twice the output rate, so output frame i takes source frame 2*i: frame 100 gives 201 and
    // frame 200 gives 401.
    ASSERT_EQ(buffer->SetFrequency(88200), kResultOk);
    buffer->Play(0, 0, kSoundPlayLooping);
    std::vector<int16_t> out = m.Pull(300);
    EXPECT_NEAR(out[2 * 100], 1 + 200, 2);
    EXPECT_NEAR(out[2 * 200], 1 + 400, 2);
    uint32_t play = 0, write = 0;
    // 300 output frames use 600 source frames, and a mono frame is 2 bytes, hence the division
    // below. The ramp has 1000 frames, so playback has not wrapped yet.
    buffer->GetCurrentPosition(&play, &write);
    // The filter has read a little ahead of what it gave out.
    EXPECT_GE(write / 2, 600u);
    EXPECT_LE(write / 2, 700u);
    // Back at the format's rate: the buffer's own samples again.
    uint32_t hz = 0;
    buffer->SetFrequency(0);
    buffer->GetFrequency(&hz);
    EXPECT_EQ(hz, 44100u);
    buffer->SetCurrentPosition(0);
    // The buffer is still playing. Exact equality here shows that at the output rate samples pass
    // unfiltered and nothing from the earlier resampling is mixed in.
    out = m.Pull(10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[2 * i], 1 + i);
    EXPECT_EQ(buffer->SetFrequency(50), kResultInvalidArg);
}

TEST(MixerTest, AStepLongerThanTheBufferWrapsInsideIt)
{
    Mixer m;
    // Two frames played at 200000 Hz: every output frame moves on more than
    // twice the buffer's length, so each step wraps more than once.
    auto buffer = m.Make({100, 200}, 1, 200000);
    buffer->Play(0, 0, kSoundPlayLooping);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<int16_t> out = m.Pull(64);
        // Once the filter is past the silence before the start, what is
        // heard is the buffer's mean (its other half is far above hearing).
        for (int16_t sample : out) {
            if (round > 0) {
                ASSERT_NEAR(sample, 150, 2);
            }
        }
        uint32_t play = 0, write = 0;
        ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), kResultOk);
        // Two mono frames are 4 bytes, so a cursor of 4 or more would point past the buffer.
        ASSERT_LT(write, 4u);
        ASSERT_LT(play, 4u);
    }
}

TEST(MixerTest, PositionNotificationsFireWhenPlaybackReachesThem)
{
    Mixer m;
    auto buffer = m.Make(std::vector<int16_t>(1000, 1), 1);
    TSoundEvent start, middle, stop;
    // Offsets are in bytes: 1000 is frame 500 of this 2000-byte buffer. The stop entry is no
    // position at all and is signalled when playback stops.
    TSoundPositionNotify positions[] = {{0, &start}, {1000, &middle}, {kSoundNotifyOffsetStop, &stop}};
    TSoundNotify* notify = nullptr;
    ASSERT_EQ(buffer->QueryNotify(&notify), kResultOk);
    ASSERT_EQ(notify->SetNotificationPositions(3, positions), kResultOk);
    buffer->Play(0, 0, kSoundPlayLooping);
    EXPECT_EQ(notify->SetNotificationPositions(3, positions), kDsErrInvalidCall);  // only while stopped
    // 499 frames reach byte 998, just short of the middle event; the single frame pulled next
    // reaches 1000 and sets it.
    m.Pull(499);
    EXPECT_FALSE(middle.Wait(0));
    m.Pull(1);
    EXPECT_TRUE(middle.Wait(0));
    // Starting to play at offset 0 does not count as reaching it. The event is set only when the
    // loop comes round after another 500 frames.
    EXPECT_FALSE(start.Wait(0));
    m.Pull(500);
    EXPECT_TRUE(start.Wait(0));
    EXPECT_FALSE(start.Wait(0));  // auto-reset
    EXPECT_FALSE(stop.Wait(0));
    buffer->Stop();
    EXPECT_TRUE(stop.Wait(0));
    // Offset 2000 equals the buffer size and is the first one outside. The buffer is stopped by
    // now, so the refusal is about the offset and not about playing.
    TSoundPositionNotify outside[] = {{2000, &start}};
    EXPECT_EQ(notify->SetNotificationPositions(1, outside), kResultInvalidArg);
}

TEST(MixerTest, LostBuffersRefuseLockAndPlayUntilRestored)
{
    Mixer m;
    auto buffer = m.Make(std::vector<int16_t>(100, 500), 1);
    buffer->Play(0, 0, kSoundPlayLooping);
    m.device->LoseBuffers();
    uint32_t status = 0;
    buffer->GetStatus(&status);
    // Losing the memory also ends playback: the status is the lost flag alone, without playing or
    // looping.
    EXPECT_EQ(status, kSoundStatusBufferLost);
    void *p1, *p2;
    uint32_t n1, n2;
    EXPECT_EQ(buffer->Lock(0, 10, &p1, &n1, &p2, &n2, 0), kDsErrBufferLost);
    EXPECT_EQ(buffer->Play(0, 0, 0), kDsErrBufferLost);
    EXPECT_EQ(m.Pull(10)[0], 0);
    ASSERT_EQ(buffer->Restore(), kResultOk);
    buffer->GetStatus(&status);
    // Restoring gives back usable memory but does not resume the sound. The caller has to write
    // the samples again and call Play.
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(buffer->Play(0, 0, kSoundPlayLooping), kResultOk);
    EXPECT_EQ(m.Pull(10)[0], 0);  // restored memory is silent
}

TEST(MixerTest, SumsSaturateAndLocksWrapAtTheEnd)
{
    Mixer m;
    auto a = m.Make(std::vector<int16_t>(50, 30000), 1);
    auto b = m.Make(std::vector<int16_t>(50, 30000), 1);
    auto c = m.Make(std::vector<int16_t>(50, -30000), 2);
    a->Play(0, 0, kSoundPlayLooping);
    b->Play(0, 0, kSoundPlayLooping);
    // The sum would be 60000, which has to be held at 32767 and not wrap round to a negative
    // sample.
    EXPECT_EQ(m.Pull(4)[0], 32767);
    a->Stop();
    b->Stop();
    c->SetVolume(0);
    c->Play(0, 0, kSoundPlayLooping);
    c->SetVolume(0);
    std::vector<int16_t> neg = m.Pull(1);
    EXPECT_EQ(neg[0], -30000);
    c->Stop();

    // A lock across the end comes back in two pieces.
    void *p1, *p2;
    uint32_t n1, n2;
    // Buffer a has 100 bytes, so 40 bytes from 80 split into 20 up to the end and 20 from the
    // start.
    ASSERT_EQ(a->Lock(80, 40, &p1, &n1, &p2, &n2, 0), kResultOk);
    EXPECT_EQ(n1, 20u);
    EXPECT_EQ(n2, 20u);
    void *q1, *q2;
    uint32_t m1, m2;
    EXPECT_EQ(a->Lock(0, 2, &q1, &m1, &q2, &m2, 0), kDsErrInvalidCall);  // one lock at a time
    EXPECT_EQ(a->Unlock(p1, n1, p2, n2), kResultOk);
    // The size itself is not a valid offset, even though a lock may run across the end.
    EXPECT_EQ(a->Lock(100, 2, &p1, &n1, &p2, &n2, 0), kResultInvalidArg);
    EXPECT_EQ(m.device->GetBufferCount(), 3);
    // Destroying a buffer takes it off the device's count at once.
    a.reset();
    EXPECT_EQ(m.device->GetBufferCount(), 2);
    // Buffers may outlive their device.
    m.device.reset();
    // Only b and c are left, and both still exist after the device is gone, so a buffer must not
    // reach back into its device here.
    EXPECT_EQ(b->Play(0, 0, 0), kResultOk);
}

TEST(MixerTest, BadFormatsAndSizesAreRefused)
{
    Mixer m;
    // The last two rows have a valid format but a size that is not a whole number of 4-byte stereo
    // frames: 2 is half a frame and 4098 is 2 bytes over 4096.
    struct Case {
        int channels, bits;
        uint32_t rate, bytes;
        uint32_t result;
    } cases[] = {
        {2, 16, 44100, 4096, kResultOk},
        {3, 16, 44100, 4096, kDsErrBadFormat},
        {0, 16, 44100, 4096, kDsErrBadFormat},
        {1, 8, 44100, 4096, kDsErrBadFormat},
        {1, 16, 0, 4096, kDsErrBadFormat},
        {2, 16, 44100, 2, kResultInvalidArg},
        {2, 16, 44100, 4098, kResultInvalidArg},
    };
    for (const Case& c : cases) {
        TWaveFormat format;
        format.channels = uint16_t(c.channels);
        format.bitsPerSample = uint16_t(c.bits);
        format.samplesPerSec = c.rate;
        format.blockAlign = uint16_t(c.channels * c.bits / 8);
        TSoundBufferDesc desc;
        desc.flags = 0x181E0;
        desc.bufferBytes = c.bytes;
        desc.format = &format;
        std::unique_ptr<TSoundBuffer> buffer;
        EXPECT_EQ(m.device->CreateSoundBuffer(desc, buffer), c.result) << c.channels << " " << c.bytes;
        // A refused request has to leave the pointer empty, so callers may test either the result
        // or the pointer.
        EXPECT_EQ(bool(buffer), c.result == kResultOk);
    }
}

TEST(MixerTest, TheNoneBackendHasNoDevice)
{
    SetSoundBackend(TSoundBackend::None);
    std::unique_ptr<TSoundDevice> device;
    EXPECT_EQ(CreateSoundDevice(device), kDsErrNoDriver);
    EXPECT_FALSE(device);
    // The backend choice is global, so it is set back from None here, for the check that follows
    // and for later tests.
    SetSoundBackend(TSoundBackend::Sdl);
    // With SDL_AUDIODRIVER=dummy SDL opens a device that eats frames in
    // real time.
    if (CreateSoundDevice(device) == kResultOk) {
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetBufferCount(), 0);
    }
}

}  // namespace
