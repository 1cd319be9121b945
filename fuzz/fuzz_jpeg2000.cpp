// LoadJpeg2000 on arbitrary bytes. The input is registered as a memory file
// and read through the engine file layer, the way packed images are read.
#include <cstddef>
#include <cstdint>

#include "core/file/path.h"
#include "core/render/imagecodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (TR50::RegisterJpeg2000Formats(), true);
    (void)registered;
    TR50::RegisterMemoryFile("fuzz.jp2", data, size);
    TR50::TImagePixels pixels;
    if (TR50::LoadJpeg2000("fuzz.jp2", pixels) && pixels.ByteSize() != pixels.width * pixels.height * 4)
        __builtin_trap();
    TR50::RegisterMemoryFile("fuzz.jp2", nullptr, 0);
    return 0;
}
