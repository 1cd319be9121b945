// The Speex data source on arbitrary bytes: opened, read through (bounded)
// and read again from 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/file/path.h"
#include "core/sound/speexdatasource.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegisterMemoryFile("fuzz.spx", data, size);
    {
        TSpeexDataSource source;
        if (source.Open("fuzz.spx")) {
            std::vector<uint8_t> buffer(32768);
            uint32_t offset = 0;
            // At most 2 MB of PCM per input.
            for (int i = 0; i < 64; ++i) {
                uint32_t n = source.Read(buffer.data(), offset, uint32_t(buffer.size()));
                if (n > buffer.size())
                    __builtin_trap();
                offset += n;
                if (n < buffer.size())
                    break;
            }
            source.Read(buffer.data(), 0, 4096);
            (void)source.GetLength();
        }
    }
    RegisterMemoryFile("fuzz.spx", nullptr, 0);
    return 0;
}
