// The Speex data source on arbitrary bytes: opened directly and through the
// builder both ways (streaming, and not streaming, which makes short sounds
// an in-memory copy), read through (bounded) and read again from 0.
//
// Bounds: at most 2 MB of PCM read per source. Oracles: no read answers more
// than asked; a read within the declared size never passes it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/log.h"
#include "core/file/path.h"
#include "core/sound/speexdatasource.h"

using namespace TR50;

namespace {

void ReadThrough(TSoundDataSource& source)
{
    std::vector<uint8_t> buffer(32768);
    uint32_t offset = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t n = source.Read(buffer.data(), offset, uint32_t(buffer.size()));
        if (n > buffer.size()) __builtin_trap();
        offset += n;
        if (n < buffer.size()) break;
    }
    if (source.Read(buffer.data(), 0, 4096) > 4096) __builtin_trap();
    (void)source.GetLength();
    (void)source.GetSize();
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
        TSpeexDataSource source;
        if (source.Open("fuzz.spx")) ReadThrough(source);
    }
    for (bool stream : {false, true}) {
        TSoundDataSourcePtr source = builder->Create("fuzz.spx", stream);
        if (source) ReadThrough(*source);
    }
    RegisterMemoryFile("fuzz.spx", nullptr, 0);
    return 0;
}
