// LoadJpeg2000 on arbitrary bytes. The input is registered as a memory file
// and read through the engine file layer, the way packed images are read,
// with the largest side the texture code passes (2,048). Oracles: a decoded
// image has whole rows of 32-bit pixels and lies inside that bound; a
// refused one hands out nothing.
#include <cstddef>
#include <cstdint>

#include "core/file/path.h"
#include "core/render/imagecodecs.h"

namespace {
constexpr size_t kTextureSide = 2048;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (TR50::RegisterJpeg2000Formats(), true);
    (void)registered;
    TR50::RegisterMemoryFile("fuzz.jp2", data, size);
    TR50::TImagePixels pixels;
    if (TR50::LoadJpeg2000Within("fuzz.jp2", pixels, kTextureSide)) {
        if (pixels.Empty() || pixels.stride != pixels.width * 4 || pixels.width == 0 || pixels.height == 0 ||
            pixels.width > kTextureSide || pixels.height > kTextureSide)
            __builtin_trap();
    } else if (!pixels.Empty() || pixels.width != 0 || pixels.height != 0) {
        __builtin_trap();
    }
    TR50::RegisterMemoryFile("fuzz.jp2", nullptr, 0);
    return 0;
}
