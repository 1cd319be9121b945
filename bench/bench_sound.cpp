// Sound hot paths, each against a reference in the same process:
// decoding a 60-second Ogg Vorbis file through the engine's data source
// against a bare ov_read loop over the same bytes, and mixing 16 looping
// voices for 10 seconds of output through the mixer against a plain loop
// that sums the same 16 buffers with saturation; and the same 16 voices at
// 22050 Hz, resampled by the mixer against the bare Speex DSP resampler
// calls and the sum. The "audio_s" counter of the decode pair is seconds of
// sound per second: the multiple of real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <speex/speex_resampler.h>

#include "core/sound/oggdatasource.h"
#include "platform/mixer.h"
#include "tests/sound/sound_fixtures.h"

using namespace TR50;

namespace {

// It sets both the length of the tone and the seconds counted per pass, so the two decode figures
// stay true if it changes.
constexpr double kDecodeSeconds = 60.0;

const std::string& SixtySeconds()
{
    // Built on the first call and kept for the process. Both decode benchmarks call this before
    // their timed loops, so the encoding is not measured and both decode the same bytes.
    static const std::string bytes = [] {
        // A tone with a slow sweep and a little noise, so the encoder has
        // work in every block.
        std::vector<int16_t> pcm = TR50Test::Tone(kDecodeSeconds, 44100, 2, 330.0, 9000);
        // The fixed seed gives the same noise, and so the same input, on each run.
        std::mt19937 random(5);
        for (int16_t& s : pcm)
            s = int16_t(s + int(random() % 801) - 400);
        return TR50Test::EncodeVorbis(pcm, 2, 44100);
    }();
    return bytes;
}

void BM_OggDecode_Engine(benchmark::State& state)
{
    const std::string& bytes = SixtySeconds();
    RegisterMemoryFile("bench60.ogg", bytes.data(), bytes.size());
    std::vector<uint8_t> buffer(262144);
    uint64_t total = 0;
    for (auto _ : state) {
        TOggDataSource source;
        if (!source.Open("bench60.ogg", true)) {
            state.SkipWithError("open failed");
            break;
        }
        // The offset moves on by the bytes read, and a read shorter than the buffer marks the end.
        // Sixty seconds of 16-bit stereo at 44100 Hz are 10,584,000 bytes: 40 full reads of
        // 262,144, then one of 98,240. A length that is an exact multiple would take one more
        // read, returning 0.
        for (uint32_t offset = 0;;) {
            uint32_t n = source.Read(buffer.data(), offset, uint32_t(buffer.size()));
            offset += n;
            total += n;
            if (n < buffer.size())
                break;
        }
    }
    benchmark::DoNotOptimize(total);
    // As a rate, the total is divided by the elapsed time: 10 passes in 2 seconds give 60 * 10 / 2
    // = 300.
    state.counters["audio_s"] = benchmark::Counter(kDecodeSeconds * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    // A null pointer takes the name out again. The open failure above leaves the loop with break,
    // so it passes here too.
    RegisterMemoryFile("bench60.ogg", nullptr, 0);
}
BENCHMARK(BM_OggDecode_Engine)->Unit(benchmark::kMillisecond);

void BM_OggDecode_Reference(benchmark::State& state)
{
    const std::string& bytes = SixtySeconds();
    // The order is read, seek, close, tell. Close is null because the reader is a local of the
    // loop and there is nothing to close.
    ov_callbacks callbacks{
        [](void* ptr, size_t size, size_t count, void* source) -> size_t {
            auto* r = static_cast<TR50Test::MemoryReader*>(source);
            // Cut to what is left, so at the end the read returns 0, which the library takes as
            // end of file. The subtraction cannot wrap as long as the position stays within the
            // size, which the clamp in the seek callback ensures.
            size_t n = std::min(size * count, r->bytes->size() - r->position);
            std::memcpy(ptr, r->bytes->data() + r->position, n);
            r->position += n;
            return n / size;
        },
        [](void* source, ogg_int64_t offset, int whence) -> int {
            auto* r = static_cast<TR50Test::MemoryReader*>(source);
            // The library finds the length of the stream by seeking to the end and asking for the
            // position, so SEEK_END must count from the size.
            ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ogg_int64_t(r->position)
                                                                           : ogg_int64_t(r->bytes->size());
            r->position = size_t(std::clamp<ogg_int64_t>(base + offset, 0, ogg_int64_t(r->bytes->size())));
            return 0;
        },
        nullptr,
        [](void* source) -> long { return long(static_cast<TR50Test::MemoryReader*>(source)->position); }};
    std::vector<char> buffer(262144);
    uint64_t total = 0;
    for (auto _ : state) {
        TR50Test::MemoryReader reader{&bytes};
        OggVorbis_File vf;
        // A failed open leaves nothing to clear, so the break may skip ov_clear.
        if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        int bitstream = 0;
        for (;;) {
            // Asks for little-endian, 2-byte, signed samples. One call gives at most one decoded
            // packet however large the buffer is, so a short read does not mean the end here,
            // unlike in the engine's loop.
            long n = ov_read(&vf, buffer.data(), int(buffer.size()), 0, 2, 1, &bitstream);
            // OV_HOLE reports a gap in the data and is negative, so it must be tested before the
            // check that ends the loop.
            if (n == OV_HOLE)
                continue;
            if (n <= 0)
                break;
            total += uint64_t(n);
        }
        // Frees the decoder state that each pass opens anew.
        ov_clear(&vf);
    }
    benchmark::DoNotOptimize(total);
    state.counters["audio_s"] = benchmark::Counter(kDecodeSeconds * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OggDecode_Reference)->Unit(benchmark::kMillisecond);

constexpr int kVoices = 16;
// At 44100 Hz this is about 2.97 seconds, so 10 seconds of output wrap each voice three times.
constexpr uint32_t kVoiceFrames = 131072;  // 524288 bytes of stereo
constexpr uint32_t kOutputFrames = 441000; // 10 seconds
// 441,000 frames make 430 full chunks and a last one of 680, which is why the loops take the
// smaller of the chunk and the rest.
constexpr uint32_t kChunk = 1024;

const std::vector<std::vector<int16_t>>& Voices()
{
    static const std::vector<std::vector<int16_t>> voices = [] {
        std::vector<std::vector<int16_t>> v(kVoices);
        std::mt19937 random(9);
        for (auto& voice : v) {
            voice.resize(size_t(kVoiceFrames) * 2);
            for (int16_t& s : voice)
                s = int16_t(int(random() % 20001) - 10000);
        }
        return v;
    }();
    return voices;
}

// The 16 voices as looping buffers of a new mixer, at the rate.
std::vector<std::unique_ptr<TSoundBuffer>> MakeVoices(TSoundDevice& device, uint32_t rate)
{
    std::vector<std::unique_ptr<TSoundBuffer>> buffers;
    TWaveFormat format;  // stereo, 16 bits
    format.samplesPerSec = rate;
    // Two channels of two bytes make 4 bytes a frame: 176,400 a second at 44100 Hz.
    format.avgBytesPerSec = rate * 4;
    TSoundBufferDesc desc;
    desc.flags = 0x181E0;
    desc.bufferBytes = kVoiceFrames * 4;
    // Only a pointer to the local format, which must outlive the CreateSoundBuffer calls below.
    desc.format = &format;
    for (const auto& voice : Voices()) {
        std::unique_ptr<TSoundBuffer> buffer;
        device.CreateSoundBuffer(desc, buffer);
        void *p1, *p2;
        uint32_t n1, n2;
        // A lock can come back in two parts when it wraps round the buffer's end. This one starts
        // at 0 and spans the whole length, so the first part is the one filled.
        buffer->Lock(0, desc.bufferBytes, &p1, &n1, &p2, &n2, 0);
        std::memcpy(p1, voice.data(), n1);
        buffer->Unlock(p1, n1, p2, n2);
        buffer->Play(0, 0, kSoundPlayLooping);
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// 10 seconds of the 16 voices at the rate through the mixer.
void MixVoices(benchmark::State& state, uint32_t rate)
{
    auto device = CreateSoftwareMixer();
    // Declared after the device, so the buffers are destroyed before the mixer that made them.
    // Both are set up outside the timed loop, and nothing rewinds the voices between passes.
    auto buffers = MakeVoices(*device, rate);
    std::vector<int16_t> out(kChunk * 2);
    int64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < kOutputFrames; done += kChunk) {
            device->Mix(out.data(), std::min(kChunk, kOutputFrames - done));
            // One sample of each chunk goes into a sum handed to DoNotOptimize, so the output
            // counts as used.
            sum += out[0];
        }
    }
    benchmark::DoNotOptimize(sum);
}

void BM_Mix16_Engine(benchmark::State& state)
{
    MixVoices(state, 44100);
}
BENCHMARK(BM_Mix16_Engine)->Unit(benchmark::kMillisecond);

void BM_Mix16_Reference(benchmark::State& state)
{
    const auto& voices = Voices();
    // Sums are kept in 32 bits and clamped only once all voices are in. Clamping after each voice
    // would change the result: 30000 + 10000 - 10000 would end at 22767 instead of 30000.
    std::vector<int32_t> acc(kChunk * 2);
    std::vector<int16_t> out(kChunk * 2);
    int64_t sum = 0;
    for (auto _ : state) {
        uint32_t position = 0;
        for (uint32_t done = 0; done < kOutputFrames; done += kChunk) {
            uint32_t n = std::min(kChunk, kOutputFrames - done);
            std::fill(acc.begin(), acc.end(), 0);
            for (const auto& voice : voices) {
                // Each voice reads from the same start, so it walks a copy; the shared position
                // moves once, after the last voice.
                uint32_t p = position;
                for (uint32_t i = 0; i < n; ++i) {
                    acc[2 * i] += voice[2 * p];
                    acc[2 * i + 1] += voice[2 * p + 1];
                    if (++p == kVoiceFrames)
                        p = 0;
                }
            }
            for (uint32_t i = 0; i < 2 * n; ++i)
                out[i] = int16_t(std::clamp<int32_t>(acc[i], -32768, 32767));
            // For example, 130,048 + 1024 = 131,072 wraps to 0.
            position = (position + n) % kVoiceFrames;
            sum += out[0];
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Mix16_Reference)->Unit(benchmark::kMillisecond);

void BM_Mix16Resampled_Engine(benchmark::State& state)
{
    // Half the output rate, so 10 seconds of output use about 220,500 frames of each voice.
    MixVoices(state, 22050);
}
BENCHMARK(BM_Mix16Resampled_Engine)->Unit(benchmark::kMillisecond);

// The same work on the library directly: one resampler per voice at the
// mixer's quality, its output summed with saturation.
void BM_Mix16Resampled_Reference(benchmark::State& state)
{
    const auto& voices = Voices();
    std::vector<SpeexResamplerState*> resamplers;
    for (int v = 0; v < kVoices; ++v) {
        int error = 0;
        // A resampler keeps the recent input of its stream as filter history, so voices cannot
        // share one. The states and the positions below carry on across chunks and passes.
        resamplers.push_back(speex_resampler_init(2, 22050, 44100, 5, &error));
        // Drops the filter's start-up delay, so the output does not open with zeros.
        speex_resampler_skip_zeros(resamplers.back());
    }
    std::vector<uint32_t> positions(kVoices, 0);
    std::vector<int32_t> acc(kChunk * 2);
    std::vector<int16_t> resampled(kChunk * 2);
    std::vector<int16_t> out(kChunk * 2);
    int64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < kOutputFrames; done += kChunk) {
            uint32_t n = std::min(kChunk, kOutputFrames - done);
            std::fill(acc.begin(), acc.end(), 0);
            for (int v = 0; v < kVoices; ++v) {
                // A call stops when either the input or the room for output runs out. With the
                // position at 131,000 only 72 frames remain, giving about 144 of the 1024 wanted,
                // so the loop goes round again from the voice's start.
                for (uint32_t made = 0; made < n;) {
                    spx_uint32_t inLen = kVoiceFrames - positions[v];
                    spx_uint32_t outLen = n - made;
                    // Both lengths are frames per channel, hence the factor 2 on the pointer. On
                    // return they hold the frames consumed and written.
                    speex_resampler_process_interleaved_int(resamplers[v], voices[v].data() + 2 * positions[v],
                                                            &inLen, resampled.data(), &outLen);
                    for (uint32_t i = 0; i < 2 * outLen; ++i)
                        acc[2 * made + i] += resampled[i];
                    made += outLen;
                    positions[v] = (positions[v] + inLen) % kVoiceFrames;
                }
            }
            for (uint32_t i = 0; i < 2 * n; ++i)
                out[i] = int16_t(std::clamp<int32_t>(acc[i], -32768, 32767));
            sum += out[0];
        }
    }
    for (SpeexResamplerState* r : resamplers)
        speex_resampler_destroy(r);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Mix16Resampled_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
