// The Speex data source on arbitrary bytes: opened, read through (bounded:
// at most 2 MB of PCM per input), then read again in other ways that must
// give the same bytes: from 0 after the end, from a later offset, and
// through a second source made for another playing instance. The builder's
// sources (streaming, and not streaming, which makes short sounds an
// in-memory copy) are read through the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/log.h"
#include "core/file/path.h"
#include "core/sound/speexdatasource.h"

using namespace TR50;

namespace {

constexpr uint32_t kChunk = 32768;
constexpr int kMaxChunks = 64;

std::vector<uint8_t> ReadThrough(TSoundDataSource& source, uint32_t from)
{
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(kChunk);
    uint32_t offset = from;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint32_t n = source.Read(buffer.data(), offset, kChunk);
        if (n > kChunk)
            __builtin_trap();
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n);
        offset += n;
        if (n < kChunk)
            break;
    }
    return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TSpeexDataSourceBuilder* builder = [] {
        SetLogFolder(nullptr);
        return new TSpeexDataSourceBuilder();
    }();
    RegisterMemoryFile("fuzz.spx", data, size);
    {
        auto source = std::make_shared<TSpeexDataSource>();
        if (source->Open("fuzz.spx")) {
            int channels = source->GetChannels();
            int rate = source->GetSampleRate();
            if (channels < 1 || channels > 2 || rate < 1 || rate > kSpeexMaxSampleRate ||
                source->GetSize() > kSpeexUndeclaredSize || source->GetLength() < 0.0)
                __builtin_trap();
            std::vector<uint8_t> first = ReadThrough(*source, 0);
            // Reading from 0 starts the decoder over: the same bytes.
            std::vector<uint8_t> again = ReadThrough(*source, 0);
            if (again != first)
                __builtin_trap();
            // A later offset gives the bytes from there on.
            uint32_t skip = uint32_t(first.size() / 3);
            std::vector<uint8_t> tail = ReadThrough(*source, skip);
            if (first.size() < kChunk * kMaxChunks &&
                !std::equal(tail.begin(), tail.end(), first.begin() + skip, first.end()))
                __builtin_trap();
            // Another instance's source has the same format and data.
            TSoundDataSourcePtr other = source->OpenForInstance(source);
            if (!other || other == source || other->GetChannels() != channels ||
                other->GetSampleRate() != rate || other->GetSize() != source->GetSize() ||
                ReadThrough(*other, 0) != first)
                __builtin_trap();
        }
    }
    for (bool stream : {false, true}) {
        TSoundDataSourcePtr source = builder->Create("fuzz.spx", stream);
        if (source)
            ReadThrough(*source, 0);
    }
    RegisterMemoryFile("fuzz.spx", nullptr, 0);
    return 0;
}
