// The Ogg Vorbis data source on arbitrary bytes: opened streaming and from
// memory, read through (bounded), read again from 0 and at jumps. The first
// byte picks the mode of the first pass; the rest is the file.
//
// Oracle: the streamed source and the in-memory copy (the whole stream
// decoded once from its start) open alike, and every read of the streamed
// source, at any byte offset (inside a sample frame too) and of any count,
// hands out exactly the bytes the copy holds there: it may end early (a
// seek that failed), never give other bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/settings.h"
#include "core/file/path.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/sounddatasource.h"

using namespace TR50;

// The system's Vorbis libraries are built without frame pointers, so the
// fast unwinder stops in them and a leak they make inside ov_open_callbacks
// (on some damaged files) would show no frame of libvorbisfile for
// tools/lsan.supp to name. Allocations are traced with the full unwinder.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

void ReadThrough(TSoundDataSource& source)
{
    std::vector<uint8_t> buffer(65536);
    // At most 4 MB of PCM per input.
    uint32_t offset = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t n = source.Read(buffer.data(), offset, uint32_t(buffer.size()));
        if (n > buffer.size())
            __builtin_trap();
        offset += n;
        if (n < buffer.size())
            break;
    }
    source.Read(buffer.data(), 0, 4096);
    source.Read(buffer.data(), 40000, 4096);
    (void)source.GetLength();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    bool stream = data[0] & 1;
    if (data[0] & 2)
        TSettings::Set("keepogguncompressed", "1");
    RegisterMemoryFile("fuzz.ogg", data + 1, size - 1);
    {
        TOggDataSourceBuilder builder;
        if (TSoundDataSourcePtr source = builder.Create("fuzz.ogg", stream))
            ReadThrough(*source);

        // The oracle: a streamed source against the in-memory copy.
        TSettings::Set("keepogguncompressed", "1");
        TSoundDataSourcePtr streamed = builder.Create("fuzz.ogg", true);
        TSoundDataSourcePtr memory = builder.Create("fuzz.ogg", false);
        if (bool(streamed) != bool(memory))
            __builtin_trap();
        if (streamed && dynamic_cast<TMemDataSource*>(memory.get()) && memory->GetSize() <= 4u << 20 &&
            streamed->GetChannels() > 0) {
            const uint32_t total = uint32_t(memory->GetSize());
            // Reads at offsets and of counts that are no whole sample
            // frames: from 0, on from where the last read ended (inside a
            // frame), a step back, a jump ahead, a restart, the last bytes,
            // the end and beyond it.
            struct Read {
                uint32_t offset, count;
            };
            const Read reads[] = {{0, 4096}, {1, 3},     {4, 1501},      {1505, 4095},      {1467, 2},
                                  {40001, 7}, {40008, 4096}, {3, 9},    {total / 2 + 1, 333}, {total - 3, 4096},
                                  {total, 4}, {total + 5, 4}};
            std::vector<uint8_t> a(4096), b(4096);
            for (const Read& r : reads) {
                const uint32_t fromStream = streamed->Read(a.data(), r.offset, r.count);
                const uint32_t fromMemory = memory->Read(b.data(), r.offset, r.count);
                if (fromStream > fromMemory || std::memcmp(a.data(), b.data(), fromStream) != 0)
                    __builtin_trap();
            }
        }
    }
    RegisterMemoryFile("fuzz.ogg", nullptr, 0);
    TSettings::Clear();
    return 0;
}
