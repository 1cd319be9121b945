// The normalisation cube map's face images and their upload.
#include "core/render/normalcubemap.h"

#include <png.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "core/asset/asset.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/dxerror.h"
#include "core/render/pixellock.h"
#include "core/render/surfacetexture.h"
#include "core/render/texturedata.h"
#include "platform/gpudevice.h"

namespace TR50 {

// Computes six cube faces whose texels hold unit directions as colours, encodes them as PNG bytes
// once, and copies them into a device cube texture. FillNormalCubeMap first registers the bytes as
// memory files, then loads each face back by name like any other texture. The order of these names
// must therefore match the face numbers in FaceDirection and the face index given to the level
// lock.
const char* const kNormalCubeFaceNames[6] = {"normalize_posx.png", "normalize_negx.png", "normalize_posy.png",
                                             "normalize_negy.png", "normalize_posz.png", "normalize_negz.png"};

namespace {

// The direction of face coordinates (u, v) in [-1, 1], v downwards.
void FaceDirection(int face, double u, double v, double d[3]) {
    // The fixed component of 1 or -1 puts the point on one side of a cube; the vector is not unit
    // length until EncodeFace divides it.
    switch (face) {
    case 0: d[0] = 1, d[1] = -v, d[2] = -u; break;
    case 1: d[0] = -1, d[1] = -v, d[2] = u; break;
    case 2: d[0] = u, d[1] = 1, d[2] = v; break;
    case 3: d[0] = u, d[1] = -1, d[2] = -v; break;
    case 4: d[0] = u, d[1] = -v, d[2] = 1; break;
    default: d[0] = -u, d[1] = -v, d[2] = -1; break;
    }
}

std::string EncodeFace(int face) {
    const int edge = int(kNormalCubeEdge);
    std::vector<uint8_t> rgb(size_t(edge) * edge * 3);
    for (int y = 0; y < edge; ++y)
        for (int x = 0; x < edge; ++x) {
            double d[3];
            // Samples texel centres: with edge 128, x = 0 gives 0.5 / 64 - 1 = -0.992 and x = 127
            // gives 0.992.
            FaceDirection(face, (x + 0.5) / (edge / 2.0) - 1.0, (y + 0.5) / (edge / 2.0) - 1.0, d);
            double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Maps -1..1 to 0..254 and cuts the fraction: a component of 0 gives 127, 0.5 gives
            // 190.
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * edge + x) * 3 + c] = uint8_t(127.0 + 127.0 * d[c] / length);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(edge);
    image.height = uint32_t(edge);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Without a buffer libpng only reports the size needed. The second call writes, and size then
    // holds the length the string is cut to.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) return std::string();
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return std::string();
    out.resize(size);
    return out;
}

}  // namespace

const std::string& GetNormalCubeFacePng(int face) {
    static std::string faces[6];
    static std::once_flag once;
    // Concurrent first callers wait here until all six faces exist. The strings do not change
    // afterwards, so the references handed out stay valid.
    std::call_once(once, [] {
        for (int i = 0; i < 6; ++i) faces[i] = EncodeFace(i);
    });
    return faces[face < 0 || face > 5 ? 0 : face];
}

void RegisterNormalCubeFaces() {
    for (int i = 0; i < 6; ++i) {
        const std::string& bytes = GetNormalCubeFacePng(i);
        RegisterMemoryFile(str(kNormalCubeFaceNames[i]), bytes.data(), bytes.size());
    }
}

std::shared_ptr<TGpuTexture> CreateNormalCubeMap(TGpuDevice& device, uint32_t format) {
    std::shared_ptr<TGpuTexture> cube;
    uint32_t r = device.CreateCubeTexture(kNormalCubeEdge, 1, 0, format, kPoolManaged, cube);
    // The high bit marks a failed device result.
    if (r & 0x80000000u) {
        DebugOut(FormatDxError(r, "rendererimpl", __LINE__));
        return nullptr;
    }
    return cube;
}

void FillNormalCubeMap(TGpuTexture& cube) {
    RegisterNormalCubeFaces();
    TGpuSurfaceDesc desc;
    if (cube.GetLevelDesc(0, desc) != kResultOk) return;
    for (uint32_t face = 0; face < 6; ++face) {
        // Loaded here rather than through the loader, which is held while
        // the device resets.
        TTexturePtr image = TSurfaceTexture::Load(str(kNormalCubeFaceNames[face]) + "?noqueue", false);
        if (!image) continue;
        RunAssetLoad(*image);
        TPixelLock pixels(image, 1);
        if (!pixels.Holds()) continue;
        TGpuLevelLock level(cube, 0, 0, face);
        // Only the area common to image and level is read, so an image of another size cannot be
        // read past its end.
        if (!(level.GetResult() & 0x80000000u))
            ConvertPixels(desc.format, int(desc.width), int(desc.height), pixels.Pixels(),
                          std::min(image->GetWidth(), int(desc.width)), std::min(image->GetHeight(), int(desc.height)),
                          pixels.Pitch(), true, level.Rect());
    }
}

}  // namespace TR50
