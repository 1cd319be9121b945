// LoadPng, ReadPngHeader and LoadPngToMemory on arbitrary bytes. The input is registered as a
// memory file and read through the engine file layer, the way packed images
// are read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/file/path.h"
#include "core/render/imagecodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TR50::RegisterMemoryFile("fuzz.png", data, size);
    TR50::TImagePixels pixels;
    const bool decoded = TR50::LoadPng("fuzz.png", pixels);
    if (decoded && pixels.ByteSize() != pixels.width * pixels.height * 4)
        __builtin_trap();
    // The header reader promises what a decode gives, and refuses what the
    // decoder refuses from the header.
    TR50::TImageHeader header;
    const bool read = TR50::ReadPngHeader("fuzz.png", header);
    if (decoded && (!read || header.width != pixels.width || header.height != pixels.height ||
                    header.hasAlpha != pixels.hasAlpha))
        __builtin_trap();
    // Decoding into memory of the header's size gives the same pixels and
    // alpha answer as LoadPng, and writes nothing outside that memory.
    if (read && header.width * header.height <= (size_t(1) << 20)) {
        std::vector<uint8_t> memory(header.width * header.height * 4);
        bool alpha = false;
        const bool into = TR50::LoadPngToMemory("fuzz.png", memory.data(), header.width, header.height, alpha);
        if (into != decoded)
            __builtin_trap();
        if (into && (alpha != pixels.hasAlpha || std::memcmp(memory.data(), pixels.data.get(), memory.size()) != 0))
            __builtin_trap();
    }
    TR50::RegisterMemoryFile("fuzz.png", nullptr, 0);
    return 0;
}
