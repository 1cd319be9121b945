// The Ogg Vorbis data source on arbitrary bytes: opened streaming and from
// memory, read through (bounded), read again from 0 and at a jump. The
// first byte picks the mode; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/file/path.h"
#include "core/base/settings.h"
#include "core/sound/oggdatasource.h"

using namespace TR50;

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
        TSoundDataSourcePtr source = builder.Create("fuzz.ogg", stream);
        if (source) {
            std::vector<uint8_t> buffer(65536);
            // At most 4 MB of PCM per input.
            uint32_t offset = 0;
            for (int i = 0; i < 64; ++i) {
                uint32_t n = source->Read(buffer.data(), offset, uint32_t(buffer.size()));
                if (n > buffer.size())
                    __builtin_trap();
                offset += n;
                if (n < buffer.size())
                    break;
            }
            source->Read(buffer.data(), 0, 4096);
            source->Read(buffer.data(), 40000, 4096);
            (void)source->GetLength();
        }
    }
    RegisterMemoryFile("fuzz.ogg", nullptr, 0);
    TSettings::Clear();
    return 0;
}
