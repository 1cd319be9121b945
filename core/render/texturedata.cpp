// Texture data over a device texture: sizes, formats, locking with
// conversion, upload, clearing, copying, restore, and image loading.
#include "core/render/texturedata.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <exception>
#include <thread>

#include "core/asset/loader.h"
#include "core/base/apphost.h"
#include "core/base/dxerror.h"
#include "core/file/file.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/base/thread.h"
#include "core/render/imagecodecs.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"
#include "core/render/texture.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// The starting values hold until SelectTextureFormats finds something better. They are atomic
// because a loader thread may read them while creating a texture as another thread selects
// formats.
std::atomic<uint32_t> g_alphaFormat{kFmtA8R8G8B8};
std::atomic<uint32_t> g_targetFormat{kFmtA8R8G8B8};
std::atomic<uint32_t> g_opaqueFormat{kFmtX8R8G8B8};

// Logs a failed device result with the DirectX error line; true on success.
bool Checked(uint32_t result, int line) {
    // Only the top bit marks a failure, so a success code other than zero also passes.
    if (!(result & 0x80000000u)) return true;
    // The host is told of exhausted video memory first, but the call still counts as failed and is
    // logged below like the rest.
    if (result == kD3dErrOutOfVideoMemory)
        if (TAppHost* platform = TAppHost::Get()) platform->OnOutOfVideoMemory();
    DebugOut(FormatDxError(result, "texturedata", line));
    return false;
}
// A macro rather than a function, so that __LINE__ is the line of the failing call and the log
// tells the calls apart.
#define DXT(call) Checked((call), __LINE__)

// The largest side of an image that can become a texture here: the
// engine's texture limit, or for a slow texture (asked for, or made so by
// "autoslow") the decoder's; never more than the device takes.
size_t LargestTextureSide(bool slow) {
    size_t side = slow ? kMaxImageSide : size_t(TTexture::GetMaxTextureSize());
    // The device's limits are applied to slow textures as well; without a device only the limit
    // chosen above counts.
    if (TGpuDevice* device = GetRendererDevice()) {
        const TGpuCaps& caps = device->GetDeviceCaps();
        side = std::min({side, size_t(caps.maxTextureWidth), size_t(caps.maxTextureHeight)});
    }
    return side;
}

// The renderer mutex, held for device work; none without a renderer.
TMutex* RendererLockOrNull() {
    TRenderer* renderer = TRenderer::Get();
    return renderer ? &renderer->GetLock() : nullptr;
}

// Lock on a render target and Unlock with a conversion take this guard too, while Clear and CopyTo
// already hold it around their pixel locks. The mutex therefore has to let the same thread in
// again.
class TRendererMutexLock {
public:
    TRendererMutexLock() : m_lock(RendererLockOrNull()) {}

private:
    // lock-by-hand: the renderer-lock guard class itself, made only as a local
    TMutexLock m_lock;
};

int LowestBit(uint32_t mask) {
    // A zero mask must leave here, because the loop below would never find a set bit.
    if (!mask) return 0;
    int i = 0;
    while (!(mask & (1u << i))) ++i;
    return i;
}

int BitCount(uint32_t mask) { return __builtin_popcount(mask); }

// From a masked channel to 8 bits: the shift right (negative: left).
uint32_t ChannelTo8(uint32_t value, uint32_t mask) {
    if (!mask) return 0;
    // Moves the channel's top bit to bit 7. Green of R5G6B5 (0x7E0) gives 5 + 6 - 8 = 3, so a full
    // channel reads 0xFC; blue (0x1F) gives 0 + 5 - 8 = -3, a left shift, and reads 0xF8. The
    // missing low bits stay zero.
    int shift = LowestBit(mask) + BitCount(mask) - 8;
    uint32_t v = value & mask;
    return (shift >= 0 ? (v >> shift) : (v << -shift)) & 0xFF;
}

// From 8 bits into a masked channel, with the mask's shifts worked out
// once (conversions run per texel).
struct TChannelFrom8 {
    explicit TChannelFrom8(uint32_t channelMask) : mask(channelMask) {
        // With no mask the shifts stay 0 and the final masking turns any value into 0, so an
        // absent channel needs no test per texel.
        if (!mask) return;
        int bits = BitCount(mask);
        // Wider channels shift up and narrower ones shift down: for 10 bits 0xFF becomes 0x3FC,
        // for 5 bits 0x1F. At least one of the two shifts is zero.
        up = bits >= 8 ? bits - 8 : 0;
        down = bits >= 8 ? 0 : 8 - bits;
        low = LowestBit(mask);
    }
    uint32_t operator()(uint32_t value8) const { return ((value8 << up >> down) << low) & mask; }

    uint32_t mask;
    int up = 0, down = 0, low = 0;
};

// The texel is put together byte by byte, low byte first, so the address needs no alignment and
// the result does not depend on the machine's byte order.
uint32_t ReadTexel(const uint8_t* p, int bytes) {
    switch (bytes) {
    case 2: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    case 3: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    default: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}

// Mirrors ReadTexel: the low byte goes first, and bits above the texel's size are dropped.
void WriteTexel(uint8_t* p, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

// --- Formats ---

TFormatMasks GetFormatMasks(uint32_t format) {
    // Each row gives the red, green, blue and alpha masks and then the bits per texel. The X
    // formats have an alpha mask of 0, which readers take as opaque. A format without a row comes
    // back with 0 bits, and that is what callers test for.
    switch (format) {
    case kFmtR8G8B8: return {0xFF0000, 0xFF00, 0xFF, 0, 24};
    case kFmtA8R8G8B8: return {0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 32};
    case kFmtX8R8G8B8: return {0xFF0000, 0xFF00, 0xFF, 0, 32};
    case kFmtR5G6B5: return {0xF800, 0x7E0, 0x1F, 0, 16};
    case kFmtX1R5G5B5: return {0x7C00, 0x3E0, 0x1F, 0, 16};
    case kFmtA1R5G5B5: return {0x7C00, 0x3E0, 0x1F, 0x8000, 16};
    case kFmtA4R4G4B4: return {0xF00, 0xF0, 0xF, 0xF000, 16};
    case kFmtX4R4G4B4: return {0xF00, 0xF0, 0xF, 0, 16};
    case kFmtA2B10G10R10: return {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 32};
    case kFmtA8B8G8R8: return {0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 32};
    case kFmtX8B8G8R8: return {0xFF, 0xFF00, 0xFF0000, 0, 32};
    case kFmtA2R10G10B10: return {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 32};
    default: return {};
    }
}

bool SelectTextureFormats(TGpuDevice* device) {
    if (!device) return false;
    // Wraps the device's check so the other overload can choose formats from any answering
    // function, without a device.
    return SelectTextureFormats([device](uint32_t usage, uint32_t type, uint32_t format) {
        return device->CheckDeviceFormat(usage, type, format);
    });
}

// Each list is in order of preference and the first format accepted wins. Render targets are
// chosen from the alpha list, but asked for with the render target usage, so they can end up with
// another format than plain alpha textures.
bool SelectTextureFormats(const std::function<uint32_t(uint32_t, uint32_t, uint32_t)>& checkFormat) {
    if (!checkFormat) return false;
    static const uint32_t alphaList[] = {kFmtA8R8G8B8, kFmtA8B8G8R8, kFmtA1R5G5B5, kFmtA4R4G4B4,
                                         kFmtA8R3G3B2, kFmtA2B10G10R10, kFmtA2R10G10B10};
    static const uint32_t opaqueList[] = {kFmtX8R8G8B8, kFmtX8B8G8R8, kFmtR8G8B8,
                                          kFmtR5G6B5,   kFmtX1R5G5B5, kFmtX4R4G4B4};
    auto first = [&](const uint32_t* list, size_t count, uint32_t usage, uint32_t& out) {
        for (size_t i = 0; i < count; ++i)
            if (checkFormat(usage, kResTypeTexture, list[i]) == kResultOk) {
                out = list[i];
                return true;
            }
        // The output is left alone when nothing is accepted; the flags below keep it from being
        // stored in that case.
        return false;
    };
    uint32_t alpha = 0, target = 0, opaque = 0;
    bool a = first(alphaList, std::size(alphaList), 0, alpha);
    bool t = first(alphaList, std::size(alphaList), kUsageRenderTarget, target);
    bool o = first(opaqueList, std::size(opaqueList), 0, opaque);
    // Each result is stored by itself, so one list without an accepted format keeps its former
    // value while the other two are still updated. The return value is true only when all three
    // were found.
    if (a) g_alphaFormat = alpha;
    if (t) g_targetFormat = target;
    if (o) g_opaqueFormat = opaque;
    return a && t && o;
}

uint32_t GetAlphaTextureFormat() { return g_alphaFormat; }
uint32_t GetRenderTargetTextureFormat() { return g_targetFormat; }
uint32_t GetOpaqueTextureFormat() { return g_opaqueFormat; }

bool ExtractSurface(uint32_t format, int width, int height, bool alpha, uint32_t* out, const TGpuLockedRect& locked) {
    TFormatMasks m = GetFormatMasks(format);
    // Nothing has been written to the output at this point, so a caller must not use the buffer
    // after a false.
    if (m.bits == 0) {
        DebugOut(StrFormat("ExtractSurface Encountered unknown format: %d", int(format)));
        return false;
    }
    int bytes = m.bits / 8;
    for (int y = 0; y < height; ++y) {
        // The locked pitch is in bytes and may include padding, while the output rows are packed
        // at exactly width pixels.
        const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch);
        uint32_t* dst = out + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            uint32_t v = ReadTexel(row + size_t(x) * bytes, bytes);
            // Alpha is read only when the caller wants it and the format stores it; otherwise the
            // pixel is opaque.
            uint32_t a = (bytes != 3 && alpha && m.alpha) ? ChannelTo8(v, m.alpha) : 255u;
            // The output has blue in the low byte and alpha in the high one. An R5G6B5 texel of
            // 0xF800 becomes 0xFFF80000.
            dst[x] = ChannelTo8(v, m.blue) | ChannelTo8(v, m.green) << 8 | ChannelTo8(v, m.red) << 16 | a << 24;
        }
    }
    return true;
}

namespace {

// For the formats that keep each 8-bit channel of a pixel where it is
// (A8R8G8B8, X8R8G8B8 and the like, little-endian): a texel is
// (pixel & keep) | set, with alpha kept, dropped or made opaque. False for
// other formats.
bool SameChannelRule(const TFormatMasks& m, bool alpha, uint32_t& keep, uint32_t& set) {
    // The byte order matters because the fast paths copy whole 32-bit pixels, which match the
    // texel layout only on a little-endian machine.
    if (std::endian::native != std::endian::little || m.bits != 32 || m.red != 0xFF0000u || m.green != 0xFF00u ||
        m.blue != 0xFFu || (m.alpha != 0 && m.alpha != 0xFF000000u))
        return false;
    // The pair must give the same texel as the general conversion in ConvertPixels. A8R8G8B8 with
    // alpha keeps everything; without alpha it keeps 0x00FFFFFF and sets 0xFF000000. X8R8G8B8
    // clears the top byte either way.
    keep = alpha ? (0x00FFFFFFu | m.alpha) : 0x00FFFFFFu;
    set = alpha ? 0u : m.alpha;
    return true;
}

}  // namespace

bool ConvertPixelsInPlace(uint32_t format, bool alpha, uint32_t* pixels, size_t count) {
    uint32_t keep = 0, set = 0;
    // A false leaves the pixels untouched, so the caller can still convert them another way.
    if (!SameChannelRule(GetFormatMasks(format), alpha, keep, set)) return false;
    if (keep != 0xFFFFFFFFu || set != 0)
        for (size_t i = 0; i < count; ++i) pixels[i] = (pixels[i] & keep) | set;
    return true;
}

void ConvertPixels(uint32_t format, int surfaceWidth, int surfaceHeight, const uint32_t* pixels, int width,
                   int height, int pitch, bool alpha, const TGpuLockedRect& locked) {
    TFormatMasks m = GetFormatMasks(format);
    // Besides unknown formats this turns away empty images, for which the edge code below would
    // read column -1 or row -1.
    if (m.bits == 0 || width <= 0 || height <= 0) return;
    int bytes = m.bits / 8;
    // The channels' shifts are worked out once, not per texel.
    const TChannelFrom8 blue(m.blue), green(m.green), red(m.red), alphaChannel(m.alpha);
    auto convert = [&](uint32_t p) {
        uint32_t v = blue(p & 0xFF) | green((p >> 8) & 0xFF) | red((p >> 16) & 0xFF);
        // Without alpha all the format's alpha bits are set, so the texel is opaque whatever the
        // source pixel holds.
        v |= alpha ? alphaChannel(p >> 24) : m.alpha;
        return v;
    };
    // The image is cut to the surface when it is larger. The source pitch counts pixels, the
    // locked pitch counts bytes.
    int rows = std::min(height, surfaceHeight);
    int cols = std::min(width, surfaceWidth);
    uint8_t* base = static_cast<uint8_t*>(locked.bits);
    // The 8-bit-channel formats with red, green and blue where the pixels
    // have them (the usual texture formats) keep each pixel's bits, with
    // alpha kept, dropped or set to opaque: whole rows at a time.
    uint32_t keep = 0, set = 0;
    const bool sameChannels = SameChannelRule(m, alpha, keep, set);
    const bool copyRows = sameChannels && keep == 0xFFFFFFFFu;
    for (int y = 0; y < rows; ++y) {
        const uint32_t* src = pixels + size_t(y) * size_t(pitch);
        uint8_t* row = base + size_t(y) * size_t(locked.pitch);
        if (copyRows) {
            std::memcpy(row, src, size_t(cols) * 4);
        } else if (sameChannels) {
            for (int x = 0; x < cols; ++x) {
                const uint32_t v = (src[x] & keep) | set;
                // Copied through memcpy because the locked row is only known as bytes.
                std::memcpy(row + size_t(x) * 4, &v, 4);
            }
        } else {
            for (int x = 0; x < cols; ++x) WriteTexel(row + size_t(x) * bytes, bytes, convert(src[x]));
        }
        // The edge is repeated once so filtering at the border does not
        // pull in the padding.
        if (surfaceWidth > cols) WriteTexel(row + size_t(cols) * bytes, bytes, convert(src[cols - 1]));
    }
    // The last row is repeated once below the image, as the last column is beside it. A 100 x 60
    // image on a 128 x 64 surface fills column 100 from column 99 and row 60 from row 59; the rest
    // of the padding is not written.
    if (surfaceHeight > rows) {
        const uint32_t* src = pixels + size_t(rows - 1) * size_t(pitch);
        uint8_t* row = base + size_t(rows) * size_t(locked.pitch);
        for (int x = 0; x < cols; ++x) WriteTexel(row + size_t(x) * bytes, bytes, convert(src[x]));
    }
}

// Without a loader nothing is refused. Creation, upload, clearing and copying ask this before they
// take the renderer mutex, so a refused thread does not wait for it.
bool IsPausedLoaderThread() {
    TLoader* loader = GetLoader();
    return loader && loader->RefusesDeviceWork();
}

std::unique_ptr<TTextureData> CreateTextureData() { return std::make_unique<TDxTextureData>(); }

// --- TTextureData ---

TTextureData::~TTextureData() = default;

// The qualified name reaches the free function; unqualified, the member would call itself without
// end.
bool TTextureData::LoadPvr(const str& imageName, const str& maskName) { return TR50::LoadPvr(imageName, maskName); }

str TTextureData::GetName() const {
    // The name is copied out under the lock, so a SetName on another thread cannot change the text
    // during the copy.
    std::lock_guard<std::mutex> lock(m_fieldLock);
    return m_name;
}

void TTextureData::SetName(const str& name) {
    std::lock_guard<std::mutex> lock(m_fieldLock);
    m_name = name;
}

str TTextureData::GetMaskName() const {
    std::lock_guard<std::mutex> lock(m_fieldLock);
    return m_maskName;
}

void TTextureData::SetMaskName(const str& name) {
    std::lock_guard<std::mutex> lock(m_fieldLock);
    m_maskName = name;
}

// The four values are left, top, right and bottom as fractions of the surface. They are filled in
// either way; the result tells whether the image covers less than, or differs from, the whole
// surface.
bool TTextureData::GetUsedArea(float area[4]) const {
    std::lock_guard<std::mutex> lock(m_fieldLock);
    for (int i = 0; i < 4; ++i) area[i] = m_usedArea[i];
    return (m_flags & kTexScaled) != 0;
}

void TTextureData::ComputeUsedArea() {
    int width = 0, height = 0, surfaceWidth = 0, surfaceHeight = 0;
    GetSize(width, height);
    GetSurfaceSize(surfaceWidth, surfaceHeight);
    std::lock_guard<std::mutex> lock(m_fieldLock);
    // A surface side of 0 counts as unscaled, which also keeps the divisions below from dividing
    // by zero. A 100 x 60 image on a 128 x 64 surface gets 0.78125 and 0.9375. The result is
    // stored, so it has to be computed again when either size changes.
    if (surfaceWidth && surfaceHeight && (width != surfaceWidth || height != surfaceHeight)) {
        m_flags |= kTexScaled;
        m_usedArea[0] = 0;
        m_usedArea[1] = 0;
        m_usedArea[2] = float(width) / float(surfaceWidth);
        m_usedArea[3] = float(height) / float(surfaceHeight);
    } else {
        m_flags &= uint8_t(~kTexScaled);
        m_usedArea[0] = m_usedArea[1] = 0;
        m_usedArea[2] = m_usedArea[3] = 1;
    }
}

str FindImageFile(const str& name);  // surfacetexture.cpp

bool TTextureData::LoadImage(const str& nameIn, const str& maskIn) {
    // Held to the end of the load, so two loads of the same texture cannot mix, and Restore, which
    // only tries this lock, leaves a texture alone while it is being loaded.
    std::lock_guard<std::mutex> loading(m_loadLock);
    std::string name = nameIn.c_str();
    std::string mask = maskIn.c_str();
    bool hasMask = !mask.empty();
    bool noAlpha = false;
    // Options: a case-sensitive substring test over the whole option text.
    size_t q = name.find('?');
    if (q != std::string::npos) {
        std::string options = name.substr(q);
        if (Contains(options, "slow")) m_flags |= kTexSlow;
        if (Contains(options, "simple")) m_flags |= kTexSlow;
        if (Contains(options, "norotate")) m_state.fetch_or(kTexStateNoRotate);
        // Tested before "alpha", since "noalpha" contains that word and would otherwise turn alpha
        // on.
        if (Contains(options, "noalpha")) {
            noAlpha = true;
            // The from-file flag goes as well, or an image with an alpha channel would switch
            // alpha back on after decoding.
            m_flags &= uint8_t(~(kTexAlpha | kTexAlphaFromFile));
        } else if (Contains(options, "alpha")) {
            m_flags = uint8_t((m_flags | kTexAlpha) & ~kTexAlphaFromFile);
        }
        if (Contains(options, "mipmap")) m_flags |= kTexMipmap;
        size_t at = options.find("mask=");
        if (at != std::string::npos) {
            // Skips the five characters of "mask=" and reads up to the next comma or question
            // mark: "?mask=leaf,mipmap" gives "leaf". A mask named here replaces the one passed as
            // argument.
            size_t start = at + 5;
            size_t end = options.find_first_of(",?", start);
            mask = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
            hasMask = true;
            m_flags = uint8_t((m_flags | kTexAlpha) & ~kTexAlphaFromFile);
        }
        // Cut only after the options were read; the file is looked up under the bare name, while
        // the stored name keeps its options.
        name.resize(q);
    }
    std::string colourFile = FindImageFile(str(name.c_str())).c_str();
    if (colourFile.empty()) return false;
    std::string maskFile;
    if (hasMask) {
        maskFile = FindImageFile(str(mask.c_str())).c_str();
        // A mask that was asked for but not found fails the load instead of giving an image
        // without it.
        if (maskFile.empty()) return false;
    }
    if (Contains(colourFile, ".pvr")) {
        SetName(nameIn);
        SetMaskName(maskIn);
        return LoadPvr(str(colourFile.c_str()), str(maskFile.c_str()));
    }
    if (!hasMask && Contains(colourFile, ".png")) {
        // Masked images stay on the usual path because the mask has to be merged between decoding
        // and upload. A negative answer means the shortcut did not apply and the file is decoded
        // below.
        const int done = LoadLargePngBesideCreate(nameIn, str(colourFile.c_str()));
        if (done >= 0) return done == 1;
    }
    TImagePixels colour;
    bool decoded = false;
    if (Contains(colourFile, ".png")) {
        decoded = LoadPng(str(colourFile.c_str()), colour);
        // The file decides about alpha only while the from-file flag is still set; the alpha,
        // noalpha and mask options have cleared it.
        if (decoded && (m_flags & kTexAlphaFromFile))
            m_flags = uint8_t(colour.hasAlpha ? (m_flags | kTexAlpha) : (m_flags & ~kTexAlpha));
    } else if (Contains(colourFile, ".jpg")) {
        if (!hasMask) {
            // A JPEG has no alpha of its own, so a mask is looked for beside it: "rose.jpg" takes
            // "rose.mask.png" when that exists.
            std::string candidate = colourFile.substr(0, colourFile.rfind(".jpg")) + ".mask.png";
            if (TFileSystem::FileExists(str(candidate.c_str()))) {
                maskFile = candidate;
                hasMask = true;
                // With noalpha the mask is still merged into the pixels, but the flag stays off
                // and the upload makes every texel opaque.
                if (!noAlpha) m_flags |= kTexAlpha;
            }
        }
        decoded = LoadJpeg(str(colourFile.c_str()), colour);
    } else if (Contains(colourFile, ".jp2")) {
        decoded = LoadJpeg2000Within(str(colourFile.c_str()), colour,
                               LargestTextureSide((m_flags & kTexSlow) || TSettings::GetBool("autoslow")));
        if (decoded && (m_flags & kTexAlphaFromFile))
            m_flags = uint8_t(colour.hasAlpha ? (m_flags | kTexAlpha) : (m_flags & ~kTexAlpha));
        // Makes the end of this function hold on to the decoded pixels, so that Restore can upload
        // them without decoding the file again.
        m_flags |= kTexKeepPixels;
    } else {
        return false;
    }
    if (!decoded) return false;
    if (hasMask) {
        TImagePixels maskPixels;
        bool maskDecoded = false;
        if (Contains(maskFile, ".png")) maskDecoded = LoadPng(str(maskFile.c_str()), maskPixels);
        else if (Contains(maskFile, ".jpg")) maskDecoded = LoadJpeg(str(maskFile.c_str()), maskPixels);
        if (!maskDecoded) return false;
        // The mask's red channel becomes the alpha.
        size_t w = std::min(colour.width, maskPixels.width);
        // Only the area both images cover is merged. With a colour image 128 wide and a mask 64
        // wide, columns 64 and up keep the alpha they were decoded with.
        size_t h = std::min(colour.height, maskPixels.height);
        if (w != colour.width || h != colour.height || w != maskPixels.width || h != maskPixels.height)
            DebugOut(StrFormat(
                "ERROR: Attempting to merge two textures that don't have identical dimensions! [%s][%s]",
                nameIn.c_str(), maskIn.c_str()));
        for (size_t y = 0; y < h; ++y) {
            uint8_t* c = colour.data.get() + y * colour.stride;
            const uint8_t* mk = maskPixels.Row(y);
            // Pixels are stored as blue, green, red, alpha, so byte 3 is the alpha written and
            // byte 2 the mask's red.
            for (size_t x = 0; x < w; ++x) c[x * 4 + 3] = mk[x * 4 + 2];
        }
    }
    int maxSide = TTexture::GetMaxTextureSize();
    if ((colour.width > size_t(maxSide) || colour.height > size_t(maxSide)) && !(m_flags & kTexSlow)) {
        // An image over the limit loads only as a slow texture. The flag has to be set before
        // Create, which picks the surface size and the memory pool by it.
        if (!TSettings::GetBool("autoslow")) return false;
        m_flags |= kTexSlow;
    }
    // The names change only once the image is decoded and its size accepted, so a load that fails
    // earlier keeps the former ones. The mask name is the file found, including one discovered
    // beside a JPEG.
    SetName(nameIn);
    SetMaskName(str(maskFile.c_str()));
    int width = int(colour.width), height = int(colour.height);
    // No clearing is asked for, since the upload overwrites the image area. Create also succeeds
    // without a texture while the device is not ready; the returns below then count the load as
    // done without an upload.
    if (!Create(width, height, false)) return false;
    SetSize(uint32_t(width), uint32_t(height));
    // Packed decoded rows that are not kept go to the texture as they are;
    // a copy is made only of pixels kept for a later restore.
    const uint8_t* rows = colour.data.get();
    // An upload refused (the paused loader thread) or failed is no load:
    // the texture would be drawn black.
    if (!(m_flags & kTexKeepPixels) && colour.stride == colour.width * 4 &&
        reinterpret_cast<uintptr_t>(rows) % alignof(uint32_t) == 0)
        return !GetDeviceTexture() || Upload(width, height, reinterpret_cast<const uint32_t*>(rows));
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!pixels) return false;
    for (size_t y = 0; y < colour.height; ++y)
        std::memcpy(pixels.get() + y * colour.width, colour.Row(y), colour.width * 4);
    // The decoded rows are released before the upload, so the image is not held twice in system
    // memory meanwhile.
    colour.Reset();
    const bool uploaded = !GetDeviceTexture() || Upload(width, height, pixels.get());
    // Moved only after the upload has read the buffer. The pixels are kept even when the upload
    // failed, so a later Restore can try them again.
    if (m_flags & kTexKeepPixels) m_keptPixels = std::move(pixels);
    return uploaded;
}

// Decodes on a second thread while this one creates the device texture. Returns 1 when loaded, 0
// when creation or upload failed, and -1 when the usual path should be taken, with name, sizes and
// flags as they were.
int TTextureData::LoadLargePngBesideCreate(const str& name, const str& file) {
    // Below this many pixels a thread costs more than the overlap saves.
    constexpr size_t kMinPixels = 256 * 256;
    // A texture that already exists could not be brought back if the attempt had to be undone, and
    // pixels to be kept cannot be given away to the texture.
    if (GetDeviceTexture() || (m_flags & kTexKeepPixels)) return -1;
    TImageHeader header;
    // A 256 x 256 image, 65,536 pixels, is just large enough to go on.
    if (!ReadPngHeader(file, header) || header.width * header.height < kMinPixels) return -1;
    const size_t maxSide = size_t(TTexture::GetMaxTextureSize());
    // Oversized images are left to the usual path, which knows about slow textures.
    if (header.width > maxSide || header.height > maxSide) return -1;

    // The pixels are decoded straight into memory the texture can take as
    // its own, made on this thread.
    TZeroedBytes pixels;
    try {
        pixels = TZeroedBytes(header.width * header.height * 4);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Both are written by the decoder thread and must not be read here before the join, which also
    // makes its writes visible. They are declared ahead of the joining guard, so they outlive the
    // thread on every way out.
    bool decoded = false, hasAlpha = false;
    std::thread decoder;
    try {
        decoder = std::thread([&] {
            // Nothing may leave the thread's function: that ends the program.
            try {
                decoded = LoadPngToMemory(file, pixels.data(), header.width, header.height, hasAlpha);
            } catch (...) {
                decoded = false;
            }
        });
    } catch (const std::exception&) {
        return -1;  // no thread to spare (or no memory for it): the usual way
    }
    // The decoder is joined on every way out, also by an exception: a
    // joinable thread destroyed ends the program.
    struct TJoin {
        std::thread& thread;
        ~TJoin() {
            // After the explicit join below the thread is no longer joinable, and joining it twice
            // would throw.
            if (thread.joinable()) thread.join();
        }
    } joinOnExit{decoder};
    const str savedName = GetName(), savedMask = GetMaskName();
    const uint64_t savedSize = m_size.load(), savedSurfaceSize = m_surfaceSize.load();
    const uint8_t savedFlags = m_flags;
    // The header's word on alpha is needed now, because Create chooses the texture format by this
    // flag before the pixels are decoded.
    if (m_flags & kTexAlphaFromFile)
        m_flags = uint8_t(header.hasAlpha ? (m_flags | kTexAlpha) : (m_flags & ~kTexAlpha));
    SetName(name);
    SetMaskName(str());
    const int width = int(header.width), height = int(header.height);
    bool created = false;
    try {
        created = Create(width, height, false);
    } catch (const std::bad_alloc&) {
        created = false;  // as a device that refuses the texture
    }
    // Joined before either outcome is examined, so a failed decode is answered with -1 even when
    // the creation failed too.
    decoder.join();
    // A different alpha answer means the texture may have been created in the wrong format, so it
    // is discarded as well.
    if (!decoded || hasAlpha != header.hasAlpha) {
        // Not the pixels the header promised (or none): all as it was.
        ReleaseDeviceObjects();
        SetName(savedName);
        SetMaskName(savedMask);
        m_size.store(savedSize);
        m_surfaceSize.store(savedSurfaceSize);
        m_flags = savedFlags;
        return -1;
    }
    if (!created) return 0;
    SetSize(uint32_t(width), uint32_t(height));
    // With no device texture yet, because the device is not ready, the pixels are dropped and the
    // load still counts as done, as on the usual path.
    if (GetDeviceTexture() && !UploadTaking(width, height, std::move(pixels))) return 0;
    return 1;
}

// Tries to hand the memory itself to the texture, which saves a copy, and falls back to an
// ordinary upload when size, format or texture do not allow it.
bool TTextureData::UploadTaking(int width, int height, TZeroedBytes&& pixels) {
    const std::shared_ptr<TGpuTexture> texture = GetDeviceTexture();
    const size_t count = size_t(width) * size_t(height);
    // The buffer must hold four bytes for each pixel, or the conversion would run past its end.
    if (!texture || pixels.size() < count * 4) return false;
    TGpuSurfaceDesc desc;
    // Only a surface of exactly the image's size can take the memory over; a padded one has longer
    // rows and needs the copying path.
    if (texture->GetLevelDesc(0, desc) == kResultOk && desc.width == uint32_t(width) &&
        desc.height == uint32_t(height) && !IsPausedLoaderThread()) {
        TRendererMutexLock lock;
        // Converting again is harmless if the texture then refuses them.
        if (ConvertPixelsInPlace(desc.format, (m_flags & kTexAlpha) != 0, reinterpret_cast<uint32_t*>(pixels.data()),
                                 count) &&
            texture->AdoptLevel(0, std::move(pixels)))
            return true;
    }
    // The buffer is read again here, so AdoptLevel must leave it in place when it answers false.
    return Upload(width, height, reinterpret_cast<const uint32_t*>(pixels.data()));
}

// --- TDxTextureData ---

TDxTextureData::~TDxTextureData() {
    // Dropping the references needs no device lock.
    m_readBack.reset();
    m_texture.reset();
}

void TDxTextureData::ReleaseDeviceObjects() {
    TRendererMutexLock lock;
    // A read-back surface still locked by Lock is unlocked before its reference goes. Kept pixels
    // are not dropped in this function, so Restore can still use them.
    if (m_readBack && m_readBackLocked) m_readBack->UnlockRect();
    m_readBackLocked = false;
    m_readBack.reset();
    SetDeviceTexture(nullptr);
    m_levels = 0;
    m_conversion.reset();
}

// The caller gets a reference of its own, so the texture stays alive during its work even if
// another thread replaces the member.
std::shared_ptr<TGpuTexture> TDxTextureData::GetDeviceTexture() const {
    std::lock_guard<std::mutex> lock(m_textureLock);
    return m_texture;
}

void TDxTextureData::SetDeviceTexture(std::shared_ptr<TGpuTexture> texture) {
    // The old reference is dropped outside the lock.
    {
        std::lock_guard<std::mutex> lock(m_textureLock);
        m_texture.swap(texture);
    }
}

bool TDxTextureData::Create(int width, int height, bool clear) {
    if (width <= 0 || height <= 0) return false;
    // The sizes are recorded before any device work, so that Restore can create the texture from
    // them later if the device is not ready now.
    SetSize(uint32_t(width), uint32_t(height));
    uint32_t sw = uint32_t(width), sh = uint32_t(height);
    TRendererImpl* impl = GetRendererImpl();
    // Slow textures keep the exact image size and skip both adjustments.
    if (!(m_flags & kTexSlow)) {
        if (impl && impl->NeedsPowerOfTwoTextures()) {
            auto pow2 = [](uint32_t v) {
                // Starts at 2, so a side of 1 becomes 2; 100 becomes 128 and 128 stays.
                uint32_t p = 2;
                while (p < v) p <<= 1;
                return p;
            };
            sw = pow2(sw);
            sh = pow2(sh);
        }
        // Applied after the rounding: 100 x 60 becomes 128 x 64 and then 128 x 128.
        if (impl && impl->NeedsSquareTextures() && sw != sh) sw = sh = std::max(sw, sh);
    }
    SetSurfaceSize(sw, sh);
    // True here means that the sizes are set, not that a texture exists; callers check
    // GetDeviceTexture before they upload.
    if (impl && !impl->IsDeviceReady()) return true;
    // The render target flag wins over alpha, since a target needs a format the device accepted
    // for that usage.
    uint32_t format = (m_flags & kTexRenderTarget) ? GetRenderTargetTextureFormat()
                      : (m_flags & kTexAlpha)      ? GetAlphaTextureFormat()
                                                   : GetOpaqueTextureFormat();
    if (!CreateDeviceTexture(format)) return false;
    if (clear && !(m_flags & kTexRenderTarget)) Clear();
    return true;
}

bool TDxTextureData::CreateDeviceTexture(uint32_t format) {
    TGpuDevice* device = GetRendererDevice();
    if (!device) return false;
    if (IsPausedLoaderThread()) return false;
    TRendererMutexLock lock;
    uint32_t usage = (m_flags & kTexMipmap) ? uint32_t(kUsageAutoGenMipMap) : 0u;
    if (m_flags & kTexRenderTarget) usage |= kUsageRenderTarget;
    else if (m_flags & kTexDynamic) usage |= kUsageDynamic;
    // Slow wins over the other flags. Direct3D 9 does not allow dynamic textures or render targets
    // in the managed pool, so those go to the default one.
    uint32_t pool = (m_flags & kTexSlow)                             ? kPoolScratch
                    : (m_flags & (kTexDynamic | kTexRenderTarget)) ? kPoolDefault
                                                                     : kPoolManaged;
    // A level count of 0 asks Direct3D for the whole mipmap chain, so the real count is read back
    // from the texture afterwards.
    uint32_t levels = (m_flags & kTexMipmap) ? 0 : 1;
    std::shared_ptr<TGpuTexture> texture;
    int surfaceWidth = 0, surfaceHeight = 0;
    GetSurfaceSize(surfaceWidth, surfaceHeight);
    if (!DXT(device->CreateTexture(uint32_t(surfaceWidth), uint32_t(surfaceHeight), levels, usage, format, pool,
                                   texture)) ||
        !texture)
        return false;
    // Replaced only after a successful creation; on a failure the member keeps what it had.
    SetDeviceTexture(texture);
    m_levels = int(texture->GetLevelCount());
    return true;
}

bool TDxTextureData::UploadPixels(const std::shared_ptr<TGpuTexture>& texture, int width, int height, bool alpha,
                                  bool dynamic, const uint32_t* pixels) {
    if (!texture || !pixels) return false;
    if (IsPausedLoaderThread()) return false;
    TRendererMutexLock lock;
    TGpuSurfaceDesc desc;
    if (!DXT(texture->GetLevelDesc(0, desc))) return false;
    // Discarding tells the driver that the old contents are not needed, so it need not wait for
    // drawing that still uses them. Direct3D allows it only on dynamic textures.
    TGpuLevelLock level(*texture, 0, dynamic ? uint32_t(kLockDiscard) : 0u);
    if (!DXT(level.GetResult())) return false;
    // The second width is the source pitch: the pixels must be packed without gaps between rows.
    ConvertPixels(desc.format, int(desc.width), int(desc.height), pixels, width, height, width, alpha, level.Rect());
    // The unlock counts too: if it fails, the upload is reported as failed.
    return DXT(level.End());
}

bool TDxTextureData::Upload(int width, int height, const uint32_t* pixels) {
    return UploadPixels(m_texture, width, height, (m_flags & kTexAlpha) != 0, (m_flags & kTexDynamic) != 0, pixels);
}

// Hands out 32-bit pixels with a pitch counted in pixels. Mode 0 reads and writes, 1 only reads,
// and 2 writes without fetching the old contents. The lock's state lives in members, so one lock
// is held at a time and each success needs its Unlock.
bool TDxTextureData::Lock(uint32_t*& pixels, int& pitch, int mode) {
    if (!m_texture) return false;
    TGpuSurfaceDesc desc;
    if (!DXT(m_texture->GetLevelDesc(0, desc))) return false;
    m_readOnlyLock = false;
    bool alpha = (m_flags & kTexAlpha) != 0;
    if (m_flags & kTexRenderTarget) {
        TGpuDevice* device = GetRendererDevice();
        if (!device) return false;
        // The system memory surface is made at the first lock and reused until
        // ReleaseDeviceObjects drops it.
        if (!m_readBack) {
            if (!DXT(device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, kPoolSystemMem,
                                                         m_readBack)))
                return false;
            // A new surface's bytes read as zero already.
        }
        std::shared_ptr<TGpuSurface> level;
        if (!DXT(m_texture->GetSurfaceLevel(0, level))) return false;
        // A render target in the default pool cannot be locked directly, so its contents are first
        // copied to system memory.
        if (!DXT(device->GetRenderTargetData(level, m_readBack))) return false;
        TRendererMutexLock lock;
        if (IsPausedLoaderThread()) return false;
        TGpuLockedRect locked;
        if (!DXT(m_readBack->LockRect(locked, kLockReadOnly))) return false;
        if (desc.format == kFmtA8R8G8B8) {
            // Tells Unlock that the surface itself is still locked; the converted case below
            // unlocks it at once and leaves this false.
            m_readBackLocked = true;
            pixels = static_cast<uint32_t*>(locked.bits);
            pitch = locked.pitch / 4;
            return true;
        }
        m_conversion.reset(new (std::nothrow) uint32_t[size_t(desc.width) * desc.height]);
        bool ok = m_conversion && ExtractSurface(desc.format, int(desc.width), int(desc.height), alpha,
                                                 m_conversion.get(), locked);
        // The copy is complete or has failed by now, so the surface is unlocked before the result
        // is looked at.
        m_readBack->UnlockRect();
        if (!ok) {
            m_conversion.reset();
            return false;
        }
        // The read-back copy is never written back to a render target.
        m_readOnlyLock = true;
        pixels = m_conversion.get();
        pitch = int(desc.width);
        return true;
    }
    uint32_t flags;
    switch (mode) {
    case 0: flags = 0; break;
    case 1: flags = kLockReadOnly; break;
    case 2: flags = (m_flags & kTexDynamic) ? uint32_t(kLockDiscard) : 0u; break;
    default: return false;
    }
    TGpuLockedRect locked;
    if (!DXT(m_texture->LockRect(0, locked, flags))) return false;
    // Keeps Unlock from storing the pixels or writing a converted copy back.
    if (mode == 1) m_readOnlyLock = true;
    if (desc.format == kFmtA8R8G8B8) {
        pixels = static_cast<uint32_t*>(locked.bits);
        pitch = locked.pitch / 4;
        // Remembered for Unlock, which copies from here when the texture keeps its pixels.
        m_lockedPixels = pixels;
        m_lockedPitch = pitch;
        return true;
    }
    // Other layouts are handed out as a 32-bit copy of the whole surface,
    // written back at Unlock.
    m_conversion.reset(new (std::nothrow) uint32_t[size_t(desc.width) * desc.height]());
    // A failed allocation is only noted here, because the texture is locked and must be unlocked
    // before returning. In mode 2 the extraction is skipped, and texels the caller does not write
    // stay at the zeros the buffer was made with.
    bool ok = m_conversion != nullptr;
    if (ok && mode != 2)
        ok = ExtractSurface(desc.format, int(desc.width), int(desc.height), alpha, m_conversion.get(), locked);
    // From here on the caller works on the copy; Unlock writes it back through Upload, which locks
    // the texture again.
    DXT(m_texture->UnlockRect(0));
    if (!ok) {
        m_conversion.reset();
        return false;
    }
    pixels = m_conversion.get();
    pitch = int(desc.width);
    m_lockedPixels = pixels;
    m_lockedPitch = pitch;
    return true;
}

void TDxTextureData::KeepPixels(const uint32_t* pixels, int pitch) {
    int width = 0, height = 0;
    GetSize(width, height);
    // A pitch below the width would make rows overlap and the last one run past the source.
    if (!pixels || width <= 0 || height <= 0 || pitch < width) return;
    // An existing buffer is reused, so the image size must not have changed since it was made. The
    // copy is packed at the image's width, the layout Restore uploads.
    if (!m_keptPixels) m_keptPixels.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!m_keptPixels) return;
    for (int y = 0; y < height; ++y)
        std::memcpy(m_keptPixels.get() + size_t(y) * size_t(width), pixels + size_t(y) * size_t(pitch),
                    size_t(width) * 4);
}

void TDxTextureData::Unlock() {
    // A texture that keeps its pixels (a blank one filled at run time, as
    // an actor's grey copy is) keeps what a lock wrote: the device texture
    // goes with a device loss, and Restore uploads this copy again.
    if (m_lockedPixels && !m_readOnlyLock && (m_flags & kTexKeepPixels)) KeepPixels(m_lockedPixels, m_lockedPitch);
    // Cleared only after the kept copy was taken. The pointer may lead into the conversion buffer,
    // which is freed just below.
    m_lockedPixels = nullptr;
    m_lockedPitch = 0;
    if (m_conversion) {
        int surfaceWidth = 0, surfaceHeight = 0;
        GetSurfaceSize(surfaceWidth, surfaceHeight);
        // The buffer covers the whole surface, padding included, so the surface size is passed and
        // not the image size.
        if (!m_readOnlyLock) Upload(surfaceWidth, surfaceHeight, m_conversion.get());
        m_conversion.reset();
    } else if (m_readBack && m_readBackLocked) {
        m_readBackLocked = false;
        DXT(m_readBack->UnlockRect());
    } else if (m_texture) {
        // Reached when the caller wrote directly into the texture's memory, so there is nothing to
        // upload.
        DXT(m_texture->UnlockRect(0));
    }
    // Reset last, because the steps above still read it.
    m_readOnlyLock = false;
}

void TDxTextureData::Clear() {
    if ((m_flags & kTexRenderTarget) || !m_texture) return;
    if (IsPausedLoaderThread()) return;
    TRendererMutexLock lock;
    // Made after the mutex guard and therefore released before it, so the unlocking also happens
    // under the mutex. Mode 2 fits because the old contents are of no interest.
    TPixelLock<TDxTextureData> pixels(this, 2);
    if (!pixels.Holds()) {
        DebugOut("TDxTextureData::Clear failed to lock");
        return;
    }
    int width = 0, height = 0;
    GetSize(width, height);
    // Rows are stepped by the pitch in pixels, and only the image's width is zeroed; the padding
    // is not touched in this loop.
    for (int y = 0; y < height; ++y) std::memset(pixels.Pixels() + size_t(y) * size_t(pixels.Pitch()), 0, size_t(width) * 4);
}

// Nothing is clipped: the rectangle must lie inside this texture and its copy inside the
// destination, or memory outside the locks is touched.
void TDxTextureData::CopyTo(int x, int y, const TRect* rect, const TTexturePtr& destination) {
    if (!destination || IsPausedLoaderThread()) return;
    TRendererMutexLock lock;
    TPixelLock<TDxTextureData> source(this, 1);
    if (!source.Holds()) return;
    // Locked for reading and writing, so the destination keeps its pixels around the copied
    // rectangle.
    TPixelLock target(destination, 0);
    if (!target.Holds()) return;
    const uint32_t* src = source.Pixels();
    const int srcPitch = source.Pitch();
    uint32_t* dst = target.Pixels();
    const int dstPitch = target.Pitch();
    int width = 0, height = 0;
    GetSize(width, height);
    // A null rectangle means the whole image, without the surface's padding.
    TRect r = rect ? *rect : TRect(0, 0, width, height);
    // With the rectangle (10, 20, 30, 40) and a target of (5, 7), row 20 goes to row 7, and 20
    // pixels from column 10 land at column 5. A rectangle with right below left copies nothing.
    for (int j = r.top; j < r.bottom; ++j)
        std::memcpy(dst + size_t(y + j - r.top) * size_t(dstPitch) + size_t(x), src + size_t(j) * size_t(srcPitch) + r.left,
                    size_t(std::max(0, r.right - r.left)) * 4);
}

bool TDxTextureData::Restore() {
    std::unique_lock<std::mutex> loading(m_loadLock, std::try_to_lock);
    // A load in progress on another thread creates and fills the texture itself, so this neither
    // waits for it nor reports a failure.
    if (!loading.owns_lock()) return true;
    // A named texture without kept pixels has nothing here to upload again, so it is left as it
    // is. Unnamed ones go on and are made anew, blank unless their pixels were kept.
    if (!GetName().IsEmpty() && !(m_flags & kTexKeepPixels)) return true;
    int width = 0, height = 0;
    GetSize(width, height);
    const bool kept = (m_flags & kTexKeepPixels) && m_keptPixels;
    if (!m_texture) {
        // Kept pixels are uploaded below; a clear first would also clear
        // the kept copy.
        if (!Create(width, height, !kept)) {
            int surfaceWidth = 0, surfaceHeight = 0;
            GetSurfaceSize(surfaceWidth, surfaceHeight);
            // The surface size goes in the last pair.
            DebugOut(StrFormat("TDxTextureData::Restore: Failed to restore %dx%d texture (%d,%d)", width, height,
                               surfaceWidth, surfaceHeight));
            if (TRendererImpl* impl = GetRendererImpl()) impl->SetOption("texture:create", "failure");
            return false;
        }
    }
    // Also done when the texture still exists, so its contents are written again from the kept
    // copy.
    if (kept) Upload(width, height, m_keptPixels.get());
    return true;
}

}  // namespace TR50
