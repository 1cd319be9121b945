// Sounds, instances, the output and the manager, run on the manual mixer:
// the test pulls every output frame itself and is the only caller of the
// manager's tick (the manager runs no sound thread), so what is heard is
// exact and repeatable. Only the tests of the real output and of shutdown
// run the sound thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/asset/assetmanager.h"
#include "core/base/settings.h"
#include "core/base/thread.h"
#include "core/base/timesource.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/sound.h"
#include "core/sound/soundinstancedata.h"
#include "core/sound/soundmanager.h"
#include "core/sound/soundmanagerdata.h"
#include "core/sound/speexdatasource.h"
#include "sound/sound_fixtures.h"
#include "support/logcapture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

std::atomic<int32_t> gFakeTime{0};
int32_t FakeTime()
{
    return gFakeTime.load();
}

// Records every completion it receives.
class RecordingCallback : public TSoundCallBack {
public:
    void OnSoundEvent(std::shared_ptr<TSoundInstance> instance, bool final) override
    {
        events.push_back({instance.get(), final});
    }
    std::vector<std::pair<TSoundInstance*, bool>> events;
};

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TSettings::Clear();
        ClearSoundDataSourceBuilders();
        RegisterOggDataSource();
        RegisterSpeexDataSource();
        SetSoundBackend(TSoundBackend::Manual);
        gFakeTime = 1000;
        SetEngineTimeSource(&FakeTime);
        assets = std::make_unique<TAssetManager>();
    }
    void TearDown() override
    {
        manager.reset();
        assets.reset();
        files.Clear();
        SetEngineTimeSource(nullptr);
        SetSoundBackend(TSoundBackend::Sdl);
        ClearSoundDataSourceBuilders();
        TSettings::Clear();
    }

    void StartManager(TSoundTicks ticks = TSoundTicks::Manual)
    {
        manager = std::make_unique<TSoundManager>(ticks);
        device = GetDirectSound();
    }

    // Ticks the manager and pulls 1024 frames at a time.
    std::vector<int16_t> Pump(uint32_t frames, bool tick = true)
    {
        std::vector<int16_t> out;
        std::vector<int16_t> chunk(2048);
        while (frames > 0) {
            uint32_t n = std::min<uint32_t>(frames, 1024);
            if (tick)
                manager->Update();
            device->Mix(chunk.data(), n);
            out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * n);
            frames -= n;
        }
        return out;
    }

    // A sound file of a tone; returns its decoded PCM as stereo output
    // frames would carry it (mono doubled).
    std::vector<int16_t> AddOgg(const std::string& name, double seconds, int channels, int rate = 44100)
    {
        std::string bytes = EncodeVorbis(Tone(seconds, rate, channels), channels, rate);
        std::vector<int16_t> pcm = DecodeVorbis(bytes);
        files.Add(name, bytes);
        if (channels == 2)
            return pcm;
        std::vector<int16_t> stereo;
        for (int16_t s : pcm) {
            stereo.push_back(s);
            stereo.push_back(s);
        }
        return stereo;
    }

    std::shared_ptr<TSound> Get(const char* name)
    {
        auto sound = TSound::GetSound(name, true);
        EXPECT_TRUE(sound) << name;
        return sound;
    }

    LogCapture log;
    MemoryFiles files;
    std::unique_ptr<TAssetManager> assets;
    std::unique_ptr<TSoundManager> manager;
    TSoundDevice* device = nullptr;
};

TEST_F(SoundTest, OutputIsTheDecodedDataThenSilenceUntilTheEnd)
{
    struct Case {
        int channels;
        double seconds;
        uint32_t halfFrames;  // frames in half the device buffer
    } cases[] = {{1, 0.5, 131072}, {2, 0.5, 65536}, {2, 4.0, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.seconds << " s");
        StartManager();
        std::vector<int16_t> expected = AddOgg("tone.ogg", c.seconds, c.channels);
        auto sound = Get("tone.ogg");
        auto instance = sound->Play(false);
        EXPECT_TRUE(instance);
        if (!instance) {
            manager.reset();
            files.Clear();
            continue;
        }
        size_t frames = expected.size() / 2;
        // Whole halves of the buffer after the data, then a little more.
        uint32_t total = uint32_t((frames / c.halfFrames + 2) * c.halfFrames + 4096);
        std::vector<int16_t> out = Pump(total);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << c.channels << " " << c.seconds;
        EXPECT_TRUE(std::all_of(out.begin() + expected.size(), out.end(), [](int16_t s) { return s == 0; }));
        EXPECT_TRUE(instance->IsDonePlaying());
        EXPECT_EQ(manager->GetInstanceCount(), 0u);
        manager.reset();
        files.Clear();
    }
}

TEST_F(SoundTest, ASoundEndsOnlyOncePlaybackHasEnteredTheSilentHalf)
{
    StartManager();
    AddOgg("short.ogg", 0.5, 1);
    auto instance = Get("short.ogg")->Play(false);
    Pump(131072 - 2048);
    EXPECT_FALSE(instance->IsDonePlaying());
    Pump(4096);
    manager->Update();
    EXPECT_TRUE(instance->IsDonePlaying());
}

TEST_F(SoundTest, ALoopingClipRepeatsWithoutAGapAndNeverEnds)
{
    StartManager();
    std::vector<int16_t> clip = AddOgg("loop.ogg", 0.3, 2);
    auto instance = Get("loop.ogg")->Play(true);
    RecordingCallback callback;
    instance->SetCallback(&callback);
    std::vector<int16_t> out = Pump(44100 * 4);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], clip[i % clip.size()]) << "sample " << i;
    EXPECT_FALSE(instance->IsDonePlaying());
    EXPECT_EQ(manager->GetQueuedNotificationCount(), 0u);
}

TEST_F(SoundTest, VolumesBecomeTheirAttenuation)
{
    struct Case {
        float volume;
        int32_t attenuation;
    } cases[] = {{0.0f, -10000}, {0.25f, -3750}, {0.5f, -2500}, {0.1f, -4500}, {1.0f, 0}, {0.4f, -3000},
                 {0.8f, -999}};  // float: 1 - 0.8f is a little below 0.2
    for (const Case& c : cases)
        EXPECT_EQ(VolumeToAttenuation(c.volume), c.attenuation) << c.volume;

    StartManager();
    AddOgg("a.ogg", 0.5, 1);
    auto voice = Get("a.ogg?group=2")->Play(true);
    auto effect = Get("a.ogg")->Play(true);
    manager->SetMasterVolume(0.8f);
    manager->SetGroupVolume(2, 0.5f);
    EXPECT_FLOAT_EQ(manager->GetVolume(2), 0.4f);
    EXPECT_FLOAT_EQ(manager->GetVolume(0), 0.8f);
    EXPECT_FLOAT_EQ(manager->GetVolume(-1), 0.8f);
    Pump(1024);
    int32_t att = 1;
    voice->GetOutput()->GetBuffer()->GetVolume(&att);
    EXPECT_EQ(att, VolumeToAttenuation(0.4f));
    effect->GetOutput()->GetBuffer()->GetVolume(&att);
    EXPECT_EQ(att, VolumeToAttenuation(0.8f));
    // A new instance starts at its group's volume at once.
    auto second = Get("a.ogg?group=2")->Play(false);
    second->GetOutput()->GetBuffer()->GetVolume(&att);
    EXPECT_EQ(att, VolumeToAttenuation(0.4f));
    manager->SetMasterVolume(0.0f);
    effect->GetOutput()->GetBuffer()->GetVolume(&att);
    EXPECT_EQ(att, -10000);
}

TEST_F(SoundTest, GroupsStopAndPauseTogether)
{
    StartManager();
    AddOgg("g.ogg", 0.5, 1);
    std::vector<std::shared_ptr<TSoundInstance>> byGroup;
    for (const char* name : {"g.ogg?group=0", "g.ogg?group=1", "g.ogg?group=2", "g.ogg?group=3"})
        byGroup.push_back(Get(name)->Play(true));
    Pump(1024);
    manager->StopGroup(3);
    EXPECT_EQ(manager->GetInstanceCount(), 3u);
    EXPECT_TRUE(byGroup[3]->IsKilled());

    manager->SetGroupPaused(true, 2);
    manager->SetPaused(true);
    manager->SetPaused(true);
    for (int g = 0; g < 3; ++g)
        EXPECT_TRUE(byGroup[g]->IsSystemPaused());
    int32_t before = byGroup[2]->GetClockTime();
    manager->SetPaused(false);
    EXPECT_FALSE(byGroup[0]->IsSystemPaused());
    EXPECT_TRUE(byGroup[2]->IsPaused());
    // The group-paused instance stays silent but its clock runs again.
    gFakeTime += 250;
    EXPECT_EQ(byGroup[2]->GetClockTime(), before + 250);
    uint32_t status = 0;
    byGroup[2]->GetOutput()->GetBuffer()->GetStatus(&status);
    EXPECT_EQ(status & kSoundStatusPlaying, 0u);
    byGroup[0]->GetOutput()->GetBuffer()->GetStatus(&status);
    EXPECT_NE(status & kSoundStatusPlaying, 0u);

    manager->StopGroup(-1);
    EXPECT_EQ(manager->GetInstanceCount(), 0u);
    // Killed is final: pausing a killed instance only stops it.
    byGroup[0]->SetPaused(false, 0.0f);
    EXPECT_TRUE(byGroup[0]->IsDonePlaying());
}

TEST_F(SoundTest, StopInstancesStopsOnlyThatSound)
{
    StartManager();
    AddOgg("one.ogg", 0.5, 1);
    AddOgg("two.ogg", 0.5, 1);
    auto one = Get("one.ogg");
    auto two = Get("two.ogg");
    auto a = one->Play(true);
    auto b = one->Play(false);
    auto c = two->Play(true);
    one->StopInstances();
    EXPECT_EQ(manager->GetInstanceCount(), 1u);
    EXPECT_TRUE(a->IsKilled() && b->IsKilled());
    EXPECT_FALSE(c->IsKilled());
    manager->StopSound(nullptr);
    EXPECT_EQ(manager->GetInstanceCount(), 1u);
}

TEST_F(SoundTest, FadesAdvanceWithTheTickAndEndByStoppingOrPausing)
{
    StartManager();
    AddOgg("f.ogg", 3.0, 1);
    auto stopping = Get("f.ogg")->Play(true);
    auto pausing = Get("f.ogg?group=1")->Play(true);
    Pump(1024);
    stopping->Stop(0.5f);
    pausing->SetPaused(true, 0.5f);
    auto attenuation = [](const std::shared_ptr<TSoundInstance>& instance) {
        int32_t value = 1;
        instance->GetOutput()->GetBuffer()->GetVolume(&value);
        return value;
    };
    auto playing = [](const std::shared_ptr<TSoundInstance>& instance) {
        uint32_t status = 0;
        instance->GetOutput()->GetBuffer()->GetStatus(&status);
        return (status & kSoundStatusPlaying) != 0;
    };
    gFakeTime += 250;
    manager->Update();
    EXPECT_EQ(attenuation(stopping), -2500);
    EXPECT_EQ(attenuation(pausing), -2500);
    EXPECT_FALSE(stopping->IsDonePlaying());
    gFakeTime += 300;
    manager->Update();
    EXPECT_TRUE(stopping->IsDonePlaying());
    EXPECT_FALSE(playing(pausing));
    EXPECT_FALSE(pausing->IsDonePlaying());
    pausing->SetPaused(false, 0.0f);
    manager->Update();
    EXPECT_TRUE(playing(pausing));
    EXPECT_EQ(attenuation(pausing), 0);
    EXPECT_EQ(manager->GetInstanceCount(), 1u);
}

TEST_F(SoundTest, PauseAndResumeContinueFromTheCursor)
{
    StartManager();
    std::vector<int16_t> expected = AddOgg("p.ogg", 3.0, 2);
    auto instance = Get("p.ogg")->Play(false);
    std::vector<int16_t> out = Pump(10240);
    manager->SetGroupPaused(true, 0);
    std::vector<int16_t> paused = Pump(5120);
    manager->SetGroupPaused(false, 0);
    std::vector<int16_t> resumed = Pump(90000);
    EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](int16_t s) { return s == 0; }));
    out.insert(out.end(), resumed.begin(), resumed.end());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
}

TEST_F(SoundTest, CompletionsArriveOnTheDispatchThatReachesTheirTime)
{
    StartManager();
    AddOgg("c.ogg", 0.5, 1);
    auto instance = Get("c.ogg")->Play(false);
    RecordingCallback callback;
    instance->SetCallback(&callback);
    Pump(2048);  // the first refill takes all the data
    EXPECT_EQ(manager->GetQueuedNotificationCount(), 1u);
    struct Step {
        int32_t clock;  // instance time in ms
        size_t events;  // completions received after two frames
    } steps[] = {{0, 0}, {499, 0}, {500, 1}, {900, 1}};
    size_t before = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "clock " << s.clock);
        gFakeTime = 1000 + s.clock;
        manager->DispatchTick();  // every second frame only
        EXPECT_EQ(callback.events.size(), before) << s.clock;
        manager->DispatchTick();
        EXPECT_EQ(callback.events.size(), s.events) << s.clock;
        before = s.events;
    }
    EXPECT_EQ(callback.events[0].first, instance.get());
    EXPECT_TRUE(callback.events[0].second);
    EXPECT_EQ(manager->GetQueuedNotificationCount(), 0u);
}

// A completion callback that throws (the game's handler out of memory)
// leaves the manager's lock free: another thread (the sound thread's tick)
// still takes it, and the next completion still arrives. Many rounds.
class ThrowingCallback : public TSoundCallBack {
public:
    void OnSoundEvent(std::shared_ptr<TSoundInstance>, bool) override { throw std::runtime_error("handler failed"); }
};

TEST_F(SoundTest, ACallbackThatThrowsLeavesTheManagerLockFree)
{
    StartManager();
    AddOgg("t.ogg", 0.1, 1);
    ThrowingCallback throwing;
    RecordingCallback recording;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        auto thrown = Get("t.ogg")->Play(false);
        auto next = Get("t.ogg")->Play(false);
        thrown->SetCallback(&throwing);
        next->SetCallback(&recording);
        Pump(2048);
        // Each round builds on the last (the recorded events add up, and a
        // lock left held would hang the next dispatch): a failed round leaves
        // the later ones meaningless.
        ASSERT_EQ(manager->GetQueuedNotificationCount(), 2u);
        gFakeTime += 1000;
        EXPECT_THROW(manager->DispatchNotifications(), std::runtime_error);
        bool free = false;
        std::thread probe([&] {
            // Bounded: a lock left held by this thread would never come.
            TMutexLock lock(manager->GetLock(), 5000);
            free = lock.Holds();
        });
        probe.join();
        ASSERT_TRUE(free);
        manager->DispatchNotifications();
        ASSERT_EQ(recording.events.size(), size_t(round + 1));
        EXPECT_EQ(recording.events.back().first, next.get());
        EXPECT_EQ(manager->GetQueuedNotificationCount(), 0u);
    }
}

// Three seconds of 16-bit stereo at 44100 Hz in a steady pattern (long
// enough to be streamed, not copied into memory at once). A source
// made to fail throws from every read after its first, as a decoder that
// meets damaged data or runs out of memory would.
class PatternSource : public TSoundDataSource {
public:
    explicit PatternSource(bool fails) : m_fails(fails) {}
    uint32_t Read(void* buffer, uint32_t offset, uint32_t count) override
    {
        if (m_fails && reads++ > 0)
            throw std::runtime_error("decoder failed");
        const uint32_t n = offset >= kBytes ? 0 : std::min(count, kBytes - offset);
        auto* out = static_cast<int16_t*>(buffer);
        for (uint32_t i = 0; i < n / 2; ++i)
            out[i] = int16_t(1000 + (offset / 2 + i) % 2000);
        handedOut += n;
        return n;
    }
    uint64_t GetSize() override { return kBytes; }
    int GetSampleRate() override { return 44100; }
    int GetChannels() override { return 2; }
    double GetLength() override { return 3.0; }

    static constexpr uint32_t kBytes = 3 * 44100 * 4;
    const bool m_fails;
    int reads = 0;
    uint64_t handedOut = 0;
};

// Makes a failing source for names that begin with "bad", else a good one,
// and keeps the last of each.
class PatternBuilder : public TSoundDataSourceBuilder {
public:
    TSoundDataSourcePtr Create(const str& name, bool) override
    {
        auto source = std::make_shared<PatternSource>(std::string(name.c_str()).rfind("bad", 0) == 0);
        (source->m_fails ? failing : good) = source;
        return source;
    }
    std::shared_ptr<PatternSource> good, failing;
};

// A data source that throws while the manager refills its instance stops
// that instance alone, with a line: the tick goes on to the other instance,
// which is refilled to the end of its data and completes.
TEST_F(SoundTest, ARefillThatThrowsStopsOnlyItsOwnInstance)
{
    static PatternBuilder builder;
    RegisterSoundDataSourceBuilder("pcm", &builder);
    files.Add("good.pcm", "-");
    files.Add("bad.pcm", "-");
    StartManager();
    auto good = Get("good.pcm")->Play(false);
    auto bad = Get("bad.pcm")->Play(false);
    ASSERT_TRUE(good && bad && builder.good && builder.failing);
    // Far more than the sound's three seconds and the half buffer of
    // silence after it; the loop ends as soon as the good one is done.
    for (int frames = 0; frames < 20 * 44100 && !good->IsDonePlaying(); frames += 1024)
        ASSERT_NO_THROW(Pump(1024));
    EXPECT_TRUE(bad->IsKilled());
    EXPECT_TRUE(good->IsDonePlaying());
    EXPECT_FALSE(good->IsKilled());
    EXPECT_EQ(builder.good->handedOut, uint64_t(PatternSource::kBytes));
    const std::string line = "TSoundManager: refilling [bad.pcm] failed (decoder failed); that sound is stopped";
    std::string text = log.Text();
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
    // Both are let go of by the ticks that follow.
    Pump(1024);
    EXPECT_EQ(manager->GetInstanceCount(), 0u);
}

TEST_F(SoundTest, SpeexVoicesWithoutAStatedSizeCompleteAtTheirRealEnd)
{
    // One second of voice; none of the files has a "WAVESIZE:" header.
    struct Case {
        const char* name;
        int64_t lastGranule;  // -1: the fixture's own (every packet's frames)
    } cases[] = {
        {"granule.spx", -1},
        {"nogranule.spx", 0},   // the last page states no length
        {"lying.spx", 80000},   // the last page claims ten seconds
    };
    StartManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeexOptions options;
        options.waveSize = false;
        options.lastGranule = c.lastGranule;
        files.Add(c.name, EncodeSpeex(Tone(1.0, 8000, 1), options));
        gFakeTime = 1000;
        auto sound = Get((std::string(c.name) + "?group=2").c_str());
        auto before = sound->Play(false);  // callback set before the data ends
        auto after = sound->Play(false);   // and once all of it is written
        RecordingCallback callback;
        before->SetCallback(&callback);
        Pump(2048);
        after->SetCallback(&callback);
        EXPECT_EQ(manager->GetQueuedNotificationCount(), 2u) << c.name;
        for (int32_t ms : {0, 999}) {
            gFakeTime = 1000 + ms;
            manager->DispatchNotifications();
            EXPECT_TRUE(callback.events.empty()) << c.name << " " << ms;
        }
        gFakeTime = 2000;
        manager->DispatchNotifications();
        EXPECT_EQ(callback.events.size(), 2u) << c.name;
        manager->StopGroup(-1);
    }
}

TEST_F(SoundTest, TwoInstancesOfAStreamedSpeexSoundEachPlayTheWholeSound)
{
    // Twelve seconds: each instance refills its buffer several times, in
    // turn. The header states 44100 Hz, so the mixer adds the two instances'
    // samples unchanged and the sum shows what each one read.
    SpeexOptions options;
    options.rate = 44100;
    files.Add("voice.spx", EncodeSpeex(Tone(12.0, 44100, 1, 300.0, 9000), options));
    TSpeexDataSource reference;
    ASSERT_TRUE(reference.Open("voice.spx"));
    std::vector<int16_t> pcm(reference.GetSize() / 2);
    ASSERT_EQ(reference.Read(pcm.data(), 0, uint32_t(pcm.size() * 2)), pcm.size() * 2);

    StartManager();
    auto sound = Get("voice.spx");
    ASSERT_TRUE(std::dynamic_pointer_cast<TSpeexDataSource>(sound->GetDataSource())) << "streamed";
    const size_t apart = 40960;
    auto first = sound->Play(false);
    std::vector<int16_t> out = Pump(uint32_t(apart));
    auto second = sound->Play(false);
    std::vector<int16_t> rest = Pump(uint32_t(pcm.size()));
    out.insert(out.end(), rest.begin(), rest.end());
    size_t wrong = 0;
    for (size_t i = 0; i < pcm.size() + apart; ++i) {
        int expected = (i < pcm.size() ? pcm[i] : 0) + (i >= apart ? pcm[i - apart] : 0);
        if (out[2 * i] != expected || out[2 * i + 1] != expected)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

// Meant for ThreadSanitizer: a second instance's first refill, run on a
// thread of its own as the sound thread would, and a Play of the same
// streamed Speex sound on this thread right after it, with nothing between
// them that orders memory (the wait is on a relaxed flag), so any data the
// two share without a lock is reported.
TEST_F(SoundTest, ARefillOnTheSoundThreadWritesNothingAPlayReads)
{
    SpeexOptions options;
    options.rate = 44100;
    files.Add("voice.spx", EncodeSpeex(Tone(3.0, 44100, 1, 300.0, 9000), options));
    StartManager();
    auto sound = Get("voice.spx");
    auto first = sound->Play(false);
    Pump(4096);
    auto second = sound->Play(false);
    std::atomic<bool> refilled{false};
    std::thread soundThread([&] {
        second->Refill();  // its first data: from the start of the file
        refilled.store(true, std::memory_order_relaxed);
    });
    while (!refilled.load(std::memory_order_relaxed))
        std::this_thread::yield();
    auto third = sound->Play(false);
    soundThread.join();
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->GetOutput()->GetBuffer());
}

TEST_F(SoundTest, AFadeInAskedForWhileMutedRunsOnceTheMuteEnds)
{
    StartManager();
    AddOgg("fade.ogg", 3.0, 1);
    auto attenuation = [](const std::shared_ptr<TSoundInstance>& instance) {
        int32_t value = 1;
        instance->GetOutput()->GetBuffer()->GetVolume(&value);
        return value;
    };
    manager->SetPaused(true);
    auto muted = Get("fade.ogg")->Play(true, 1.0f);
    Pump(4096);
    gFakeTime += 5000;  // time passes while muted
    manager->SetPaused(false);
    auto heard = Pump(1024);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(attenuation(muted), -10000);
    EXPECT_EQ(muted->GetClockTime(), 0);
    gFakeTime += 250;
    manager->Update();
    EXPECT_EQ(attenuation(muted), -3750);

    // A fade-in that a mute interrupts goes on from where it stood.
    manager->SetPaused(true);
    gFakeTime += 5000;
    manager->SetPaused(false);
    manager->Update();
    EXPECT_EQ(attenuation(muted), -3750);
    gFakeTime += 250;
    manager->Update();
    EXPECT_EQ(attenuation(muted), -2500);
    gFakeTime += 600;
    manager->Update();
    EXPECT_EQ(attenuation(muted), 0);
    EXPECT_EQ(muted->GetClockTime(), 1100);
}

TEST_F(SoundTest, ADestroyedCallbackIsNeverCalled)
{
    StartManager();
    AddOgg("d.ogg", 0.5, 1);
    auto queued = Get("d.ogg")->Play(false);
    auto later = Get("d.ogg")->Play(false);
    auto first = std::make_unique<RecordingCallback>();
    auto second = std::make_unique<RecordingCallback>();
    queued->SetCallback(first.get());
    Pump(2048);
    later->SetCallback(second.get());  // exhausted already: queued at once
    EXPECT_EQ(manager->GetQueuedNotificationCount(), 2u);
    first.reset();
    EXPECT_EQ(queued->GetCallback(), nullptr);
    gFakeTime += 5000;
    for (int i = 0; i < 4; ++i)
        manager->DispatchTick();
    EXPECT_EQ(second->events.size(), 1u);
    EXPECT_EQ(manager->GetQueuedNotificationCount(), 0u);
}

TEST_F(SoundTest, WithoutADeviceSoundsEndAfterTheirLength)
{
    SetSoundBackend(TSoundBackend::None);
    StartManager();
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(log.Contains("DX Error: DSERR_NODRIVER"));
    AddOgg("n.ogg", 0.5, 1);
    auto once = Get("n.ogg")->Play(false);
    auto loop = Get("n.ogg")->Play(true);
    EXPECT_TRUE(log.Contains("Warning: No DirectSound handle found. No sound device on system?"));
    RecordingCallback callback;
    once->SetCallback(&callback);
    for (int32_t ms : {0, 250, 499}) {
        gFakeTime = 1000 + ms;
        manager->Update();
        EXPECT_FALSE(once->IsDonePlaying()) << ms;
    }
    gFakeTime = 1500;
    manager->Update();
    EXPECT_TRUE(once->IsDonePlaying());
    manager->DispatchTick();
    manager->DispatchTick();
    EXPECT_EQ(callback.events.size(), 1u);
    gFakeTime = 100000;
    manager->Update();
    EXPECT_FALSE(loop->IsDonePlaying());
    EXPECT_EQ(manager->GetInstanceCount(), 1u);
    loop->Stop(0.0f);
    EXPECT_TRUE(loop->IsDonePlaying());
}

TEST_F(SoundTest, WarnOnDeadSoundKillsOrphanedGroupedOrLoopingInstances)
{
    TSettings::Set("warnondeadsound", "1");
    StartManager();
    AddOgg("w.ogg", 3.0, 1);
    auto looping = TSound::GetSound("w.ogg", true)->Play(true);
    auto effect = TSound::GetSound("w.ogg?x", true)->Play(false);
    // The test held no sound: both owners are gone now.
    EXPECT_FALSE(looping->GetOwner());
    Pump(1024);
    EXPECT_TRUE(log.Contains("]::IsDonePlaying() notices no owner - calls Kill."));
    EXPECT_TRUE(log.Contains(":w.ogg]"));
    EXPECT_TRUE(looping->IsKilled());
    EXPECT_FALSE(effect->IsDonePlaying());
    EXPECT_EQ(manager->GetInstanceCount(), 1u);
}

TEST_F(SoundTest, GetSoundReadsOptionsAndSharesAssetsByWholeName)
{
    AddOgg("s.ogg", 0.5, 1);
    struct Case {
        const char* name;
        int group;
        bool inMemory;
    } cases[] = {
        {"s.ogg?group=2,inmemory", 2, true},
        {"s.ogg?inmemory,group=2", 2, true},
        {"s.ogg", 0, false},
        {"s?group=", 0, false},
        {"s?group=3x", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sound = TSound::GetSound(c.name, false);
        EXPECT_TRUE(sound) << c.name;
        if (!sound)
            continue;
        EXPECT_EQ(sound->GetGroup(), c.group) << c.name;
        EXPECT_EQ(sound->IsInMemory(), c.inMemory) << c.name;
        EXPECT_STREQ(sound->GetName().c_str(), "s.ogg");
        EXPECT_EQ(TSound::GetSound(c.name, false), sound) << "same whole name, same asset";
    }
    EXPECT_NE(TSound::GetSound("s.ogg?group=2,inmemory", false), TSound::GetSound("s.ogg", false));
    EXPECT_FALSE(TSound::GetSound("", true));
    EXPECT_FALSE(TSound::GetSound("nothing.ogg", true));

    // Another kind registered under the name is passed over.
    auto other = std::make_shared<TAsset>();
    assets->RegisterAsset("s.ogg?other", other, false);
    auto sound = TSound::GetSound("s.ogg?other", true);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->GetLoadState(), TAsset::kLoaded);
    // The asset manager hands "ogg" files to the same function.
    EXPECT_TRUE(AssetCast<TSound>(assets->LoadAsset("s", true, false)));
}

TEST_F(SoundTest, AFileNoSourceAcceptsFailsOnceAndPlaysNothing)
{
    StartManager();
    files.Add("bad.ogg", RandomBytes(2000, 11));
    auto sound = TSound::GetSound("bad.ogg", false);
    ASSERT_TRUE(sound);
    EXPECT_FALSE(sound->Play(false));
    EXPECT_FALSE(sound->Play(true));
    EXPECT_EQ(sound->GetLength(), 0.0f);
    std::string text = log.Text();
    const std::string line = "TSound Loader: No valid sound file found: bad.ogg";
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(SoundTest, ALostBufferIsRestoredAndAFailedRefillLosesNoData)
{
    StartManager();
    std::vector<int16_t> expected = AddOgg("lost.ogg", 8.0, 1);
    auto instance = Get("lost.ogg")->Play(false);
    // Both halves filled (frames 0 .. 262143 of the data); playback then
    // moves into the second half, where the first half is due.
    std::vector<int16_t> out = Pump(131072 - 1024);
    std::vector<int16_t> more = Pump(4096, false);
    {
        TMutexLock lock(manager->GetLock());
        device->LoseBuffers();
        instance->Refill();  // its lock fails
    }
    EXPECT_TRUE(log.Contains("DX Error: DSERR_BUFFERLOST"));
    EXPECT_TRUE(log.Contains("Line 389"));
    std::vector<int16_t> after = Pump(8192);
    // Playback starts over with the data the failed refill did not take.
    const size_t next = 262144 * 2;
    EXPECT_TRUE(std::equal(after.begin(), after.end(), expected.begin() + next));
    EXPECT_FALSE(instance->IsDonePlaying());
}

TEST_F(SoundTest, OnSdlAudioTheSoundThreadPlaysASoundToItsEnd)
{
    SetSoundBackend(TSoundBackend::Sdl);
    StartManager(TSoundTicks::Thread);
    if (!device)
        GTEST_SKIP() << "SDL opened no audio device";
    AddOgg("real.ogg", 0.2, 2);
    auto instance = Get("real.ogg")->Play(false);
    // The end is detected once playback has entered the silent half, about
    // 1.5 seconds in at 44100 Hz stereo.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!instance->IsDonePlaying() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(instance->IsDonePlaying());
    auto removed = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (manager->GetInstanceCount() && std::chrono::steady_clock::now() < removed)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->GetInstanceCount(), 0u);
}

// An instance the sound thread takes out of play is let go of by the main
// thread (when it delivers notifications), never destroyed on the sound
// thread.
TEST_F(SoundTest, FinishedInstancesAreReleasedOnTheMainThread)
{
    SetSoundBackend(TSoundBackend::Sdl);
    StartManager(TSoundTicks::Thread);
    if (!device)
        GTEST_SKIP() << "SDL opened no audio device";
    AddOgg("short.ogg", 0.1, 2);
    std::weak_ptr<TSoundInstance> watch = Get("short.ogg")->Play(false);
    ASSERT_FALSE(watch.expired());
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager->GetInstanceCount() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(manager->GetInstanceCount(), 0u);
    EXPECT_FALSE(watch.expired()) << "released on the sound thread";
    manager->DispatchNotifications();
    EXPECT_TRUE(watch.expired());
}

TEST_F(SoundTest, TheManagerShutsDownWithSoundsPlaying)
{
    for (TSoundBackend backend : {TSoundBackend::Manual, TSoundBackend::Sdl}) {
        SetSoundBackend(backend);
        StartManager(TSoundTicks::Thread);
        AddOgg("x.ogg", 1.0, 2);
        SpeexOptions options;
        files.Add("v.spx", EncodeSpeex(Tone(1.0, 8000, 1), options));
        auto sound = Get("x.ogg");
        auto held = sound->Play(true);
        sound->Play(false);
        auto voice = Get("v.spx?group=2");
        voice->Play(false);
        RecordingCallback callback;
        held->SetCallback(&callback);
        if (device && backend == TSoundBackend::Manual)
            Pump(4096);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        manager.reset();
        EXPECT_EQ(GetSoundManager(), nullptr);
        EXPECT_EQ(GetDirectSound(), nullptr);
        // A handle kept past the manager still works.
        held->SetVolume(0.5f);
        held->Stop(0.0f);
        EXPECT_TRUE(held->IsDonePlaying());
        held.reset();
        files.Clear();
    }
}

}  // namespace
