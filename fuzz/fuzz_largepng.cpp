// TTextureData::LoadImage on arbitrary bytes read as a PNG file, into a
// texture on the null device: a file whose header promises 256 x 256 pixels
// or more is decoded on a thread of its own while the texture is made from
// the header (LoadLargePngBesideCreate); a smaller one, or one whose rows
// break, goes the plain way. Either way the texture must hold what the plain
// decoder (LoadPng) gives: loaded exactly when that decodes and fits a
// texture, with its size, its alpha answer and its pixels, one level; a
// failed load leaves no device texture and no level, and releasing the
// device objects leaves no level.
//
// Bounds: inputs up to 64 KiB (the runs' -max_len); a readable header of
// more than 320 x 320 pixels is skipped (each side is at most the texture
// limit of 2048 anyway, and bigger decodes only make the runs slower).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/file/path.h"
#include "core/render/imagecodecs.h"
#include "core/render/texture.h"
#include "core/render/texturedata.h"
#include "fuzzsupport.h"
#include "platform/gpudevice.h"

namespace {

constexpr size_t kMaxPixels = 320 * 320;

void UseNullDevice() {
    static bool once = [] {
        TR50Fuzz::SilenceLog();
        static std::unique_ptr<TR50::TGpuDevice> device = TR50::CreateNullGpuDevice(16, 16);
        TR50::SetCurrentGpuDevice(device.get());
        TR50::SelectTextureFormats(device.get());
        return true;
    }();
    (void)once;
}

uint32_t Word(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UseNullDevice();
    TR50::RegisterMemoryFile("fuzz.png", data, size);
    TR50::TImageHeader header;
    if (TR50::ReadPngHeader("fuzz.png", header) && header.width * header.height > kMaxPixels) {
        TR50::RegisterMemoryFile("fuzz.png", nullptr, 0);
        return 0;
    }
    TR50::TImagePixels plain;
    const bool decoded = TR50::LoadPng("fuzz.png", plain);
    const size_t maxSide = size_t(TR50::TTexture::GetMaxTextureSize());
    const bool fits = decoded && plain.width <= maxSide && plain.height <= maxSide;

    // As a surface texture loads its file.
    std::unique_ptr<TR50::TTextureData> texture = TR50::CreateTextureData();
    auto* dx = static_cast<TR50::TDxTextureData*>(texture.get());
    texture->SetName("fuzz.png");
    texture->AddFlags(TR50::kTexAlphaFromFile);
    const bool loaded = texture->LoadImage(texture->GetName(), texture->GetMaskName());
    FUZZ_CHECK(loaded == fits);
    if (loaded) {
        FUZZ_CHECK(texture->GetDeviceTexture() && dx->GetLevelCount() == 1);
        FUZZ_CHECK(size_t(texture->GetWidth()) == plain.width && size_t(texture->GetHeight()) == plain.height);
        FUZZ_CHECK(texture->HasFlag(TR50::kTexAlpha) == plain.hasAlpha);
        uint32_t* pixels = nullptr;
        int pitch = 0;
        FUZZ_CHECK(texture->Lock(pixels, pitch, 1));
        // An image without alpha is an opaque texture: its alpha bytes are
        // not kept.
        const uint32_t compared = plain.hasAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
        for (size_t y = 0; y < plain.height; ++y) {
            const uint8_t* row = plain.Row(y);
            for (size_t x = 0; x < plain.width; ++x)
                FUZZ_CHECK(((pixels[y * size_t(pitch) + x] ^ Word(row + x * 4)) & compared) == 0);
        }
        texture->Unlock();
    } else {
        FUZZ_CHECK(!texture->GetDeviceTexture() && dx->GetLevelCount() == 0);
    }
    texture->ReleaseDeviceObjects();
    FUZZ_CHECK(!texture->GetDeviceTexture() && dx->GetLevelCount() == 0);
    TR50::RegisterMemoryFile("fuzz.png", nullptr, 0);
    return 0;
}
