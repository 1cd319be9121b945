// The Ogg Vorbis data source on arbitrary bytes: opened streaming and from
// memory, read through (bounded), read again from 0 and at jumps. The first
// byte picks the mode of the first pass; the rest is the file.
//
// Oracle: the streamed source and the in-memory copy (the whole stream
// decoded once from its start) open alike, and every read of the streamed
// source hands out exactly the bytes the copy holds at that offset: it may
// end early (a seek that failed), never give other bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/settings.h"
#include "core/file/path.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/sounddatasource.h"

using namespace TR50;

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
            const uint32_t frame = 2u * uint32_t(streamed->GetChannels());
            // Sequential reads from 0, a step back, a jump ahead, a restart,
            // the end and beyond it.
            const uint32_t offsets[] = {0, 1500, 3000, 1468, 40000, 0, total / 2, total - 2, total, total + 4};
            std::vector<uint8_t> a(4096), b(4096);
            for (uint32_t offset : offsets) {
                offset -= offset % frame;
                const uint32_t fromStream = streamed->Read(a.data(), offset, 4096);
                const uint32_t fromMemory = memory->Read(b.data(), offset, 4096);
                if (fromStream > fromMemory || std::memcmp(a.data(), b.data(), fromStream) != 0)
                    __builtin_trap();
            }
        }
    }
    RegisterMemoryFile("fuzz.ogg", nullptr, 0);
    TSettings::Clear();
    return 0;
}
