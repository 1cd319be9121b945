// TTextureData: the pixel store behind a surface texture. TDxTextureData
// keeps the pixels in a device texture with the bookkeeping around it: the
// logical (image) size and the surface size the device needs, the flags,
// locking with conversion between the device layout and 32-bit BGRA words,
// clearing, copying into another texture, upload of decoded images and
// restore after a device loss. The file loading (LoadImage) lives here too,
// so every data object loads the same way.
//
// Pixels handed in and out are 32 bits each (bytes blue, green, red,
// alpha); pitches count pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/base/rect.h"
#include "core/base/str.h"
#include "platform/zeroedbytes.h"

namespace TR50 {

class TGpuDevice;
class TGpuTexture;
class TGpuSurface;
class TTexture;
struct TGpuLockedRect;
using TTexturePtr = std::shared_ptr<TTexture>;

// Data flags.
enum : uint8_t {
    kTexScaled = 0x01,         // logical size differs from the surface size
    kTexRenderTarget = 0x02,
    kTexAlpha = 0x04,
    kTexAlphaFromFile = 0x08,  // the image file decides kTexAlpha
    kTexMipmap = 0x10,
    kTexSlow = 0x20,           // system memory, exact size, never drawn
    kTexDynamic = 0x40,
    kTexKeepPixels = 0x80,     // decoded (or, for a blank texture, written) pixels stay for re-upload after a loss
};
// State bits.
enum : uint8_t { kTexStateLocked = 0x02, kTexStateNoRotate = 0x04 };

// Channel masks of a device format and its bits per pixel (0 for formats
// without masks).
struct TFormatMasks {
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    int bits = 0;
};
TFormatMasks GetFormatMasks(uint32_t format);

// Chooses the process-wide alpha, render-target and opaque texture formats
// for the device from the lists of accepted formats; true only when all
// three were found. Until then (and with no device) all three are the
// 32-bit ones.
bool SelectTextureFormats(TGpuDevice* device);
// The same over any format answer (usage, resource type, format -> result).
bool SelectTextureFormats(const std::function<uint32_t(uint32_t, uint32_t, uint32_t)>& checkFormat);
uint32_t GetAlphaTextureFormat();
uint32_t GetRenderTargetTextureFormat();
uint32_t GetOpaqueTextureFormat();

// Device layout to 32-bit pixels (width x height, pitch width). False, with
// the line "ExtractSurface Encountered unknown format: %d", for a format
// without masks.
bool ExtractSurface(uint32_t format, int width, int height, bool alpha, uint32_t* out, const TGpuLockedRect& locked);
// 32-bit pixels (width x height, pitch in pixels) to the device layout of a
// surface of surfaceWidth x surfaceHeight. A surface wider than the image
// gets each row's last pixel once more; a taller one the last row once more.
// Without alpha the alpha bits are set. Formats without masks write nothing.
void ConvertPixels(uint32_t format, int surfaceWidth, int surfaceHeight, const uint32_t* pixels, int width,
                   int height, int pitch, bool alpha, const TGpuLockedRect& locked);
// The same for a surface of the pixels' own size, in place, for the formats
// that keep each 8-bit channel where the pixels have it (A8R8G8B8,
// X8R8G8B8): the pixels become the texels ConvertPixels would write. False,
// with nothing changed, for any other format.
bool ConvertPixelsInPlace(uint32_t format, bool alpha, uint32_t* pixels, size_t count);

class TTextureData {
public:
    TTextureData() = default;
    virtual ~TTextureData();
    TTextureData(const TTextureData&) = delete;
    TTextureData& operator=(const TTextureData&) = delete;

    // Drops the device objects; the level count goes back to 0.
    virtual void ReleaseDeviceObjects() = 0;
    // Brings the device texture back after a loss and reset. While a load
    // of this object runs on another thread nothing is done (true): that
    // load makes the device texture itself, and waiting for it could wait
    // for the renderer lock the caller holds.
    virtual bool Restore() = 0;
    // Converts and writes pixels (pitch = width) into level 0.
    virtual bool Upload(int width, int height, const uint32_t* pixels) = 0;
    // Sets the logical and surface sizes and makes the device texture.
    virtual bool Create(int width, int height, bool clear) = 0;
    // Copies the rectangle (all of the image when null) to (x, y) of the
    // destination; the caller keeps it inside both textures.
    virtual void CopyTo(int x, int y, const TRect* rect, const TTexturePtr& destination) = 0;
    virtual void Clear() = 0;
    // Modes: 0 read and write, 1 read only, 2 write only.
    virtual bool Lock(uint32_t*& pixels, int& pitch, int mode) = 0;
    virtual void Unlock() = 0;
    virtual void PreLoad() {}
    // ".pvr" images are refused: logs both names and answers false.
    virtual bool LoadPvr(const str& imageName, const str& maskName);
    virtual std::shared_ptr<TGpuTexture> GetDeviceTexture() const { return nullptr; }

    // Loads the image file (with its load options) and the optional mask
    // into this object. True when the load counts as done: never when the
    // pixels could not be uploaded into a device texture it has (a refused
    // upload would leave it black). Holds the load lock throughout.
    bool LoadImage(const str& name, const str& maskName);
    // Sets or clears kTexScaled and the used area from the sizes.
    void ComputeUsedArea();
    void GetSurfaceSize(int& width, int& height) const { Unpack(m_surfaceSize.load(), width, height); }
    void FreeDecodedPixels() { m_keptPixels.reset(); }

    // The sizes, names, state bits and used area are read on any thread
    // (the main thread asks a texture that is loading its size) while a
    // load on the loader thread sets them: each size is one atomic value,
    // so a width never comes with the height of another size, and the
    // names and the used area are kept under a lock of their own.
    str GetName() const;
    void SetName(const str& name);
    str GetMaskName() const;
    void SetMaskName(const str& name);
    int GetWidth() const { return int(uint32_t(m_size.load())); }
    int GetHeight() const { return int(uint32_t(m_size.load() >> 32)); }
    // Width and height of one size.
    void GetSize(int& width, int& height) const { Unpack(m_size.load(), width, height); }
    uint8_t GetFlags() const { return m_flags; }
    void SetFlags(uint8_t flags) { m_flags = flags; }
    void AddFlags(uint8_t flags) { m_flags |= flags; }
    void RemoveFlags(uint8_t flags) { m_flags &= uint8_t(~flags); }
    bool HasFlag(uint8_t flag) const { return (m_flags & flag) != 0; }
    uint8_t GetState() const { return m_state.load(); }
    void SetStateBits(uint8_t bits, bool on)
    {
        if (on)
            m_state.fetch_or(bits);
        else
            m_state.fetch_and(uint8_t(~bits));
    }
    // The used part of the surface (u, v, width, height, in surface units);
    // true when it is not the whole surface (kTexScaled), read together.
    bool GetUsedArea(float area[4]) const;
    const uint32_t* GetKeptPixels() const { return m_keptPixels.get(); }

protected:
    // A large PNG without a mask into an object without a device texture:
    // its rows decode on a thread of their own while this thread makes the
    // device texture from the header's size and alpha, with the same result
    // as decoding first. 1 loaded, 0 failed as LoadImage fails, -1 not done
    // this way (everything as it was; the caller loads it the usual way).
    int LoadLargePngBesideCreate(const str& name, const str& file);
    // Upload of pixels (width x height, rows packed) that hands their memory
    // to the device texture instead of copying it, where level 0 has their
    // size and a format that keeps their channels in place.
    bool UploadTaking(int width, int height, TZeroedBytes&& pixels);

    static uint64_t Pack(uint32_t width, uint32_t height) { return uint64_t(height) << 32 | width; }
    static void Unpack(uint64_t size, int& width, int& height)
    {
        width = int(uint32_t(size));
        height = int(uint32_t(size >> 32));
    }
    void SetSize(uint32_t width, uint32_t height) { m_size.store(Pack(width, height)); }
    void SetSurfaceSize(uint32_t width, uint32_t height) { m_surfaceSize.store(Pack(width, height)); }

    // Guards the names and the used area.
    mutable std::mutex m_fieldLock;
    str m_name;
    str m_maskName;
    // Logical (image) and surface size, width in the low half.
    std::atomic<uint64_t> m_size{0};
    std::atomic<uint64_t> m_surfaceSize{0};
    std::unique_ptr<uint32_t[]> m_keptPixels;
    float m_usedArea[4] = {0, 0, 1, 1};
    // Read on any thread (drawing, restoring) while a load on the loader
    // thread sets them.
    std::atomic<uint8_t> m_flags{0};
    std::atomic<uint8_t> m_state{0};
    // Held by a load for its whole length; a restore that finds it taken
    // leaves the texture to that load.
    std::mutex m_loadLock;
};

class TDxTextureData : public TTextureData {
public:
    TDxTextureData() = default;
    ~TDxTextureData() override;

    void ReleaseDeviceObjects() override;
    bool Restore() override;
    bool Upload(int width, int height, const uint32_t* pixels) override;
    bool Create(int width, int height, bool clear) override;
    void CopyTo(int x, int y, const TRect* rect, const TTexturePtr& destination) override;
    void Clear() override;
    bool Lock(uint32_t*& pixels, int& pitch, int mode) override;
    void Unlock() override;
    void PreLoad() override {}
    std::shared_ptr<TGpuTexture> GetDeviceTexture() const override;
    int GetLevelCount() const { return m_levels; }

    // Converts and writes pixels into level 0 of the texture (discarding
    // for dynamic textures), under the renderer mutex; false on the paused
    // loader thread.
    bool UploadPixels(const std::shared_ptr<TGpuTexture>& texture, int width, int height, bool alpha, bool dynamic,
                      const uint32_t* pixels);

private:
    bool CreateDeviceTexture(uint32_t format);
    void SetDeviceTexture(std::shared_ptr<TGpuTexture> texture);
    // Copies the image part of locked pixels into the kept pixels.
    void KeepPixels(const uint32_t* pixels, int pitch);

    // Drawing on the main thread asks for the device texture while a load
    // on the loader thread makes it: the reference is handed over under a
    // lock of its own.
    mutable std::mutex m_textureLock;
    std::shared_ptr<TGpuTexture> m_texture;
    int m_levels = 0;
    std::unique_ptr<uint32_t[]> m_conversion;
    bool m_readOnlyLock = false;
    // The pixels and pitch handed out by the lock in progress (not for a
    // render target's read-back).
    uint32_t* m_lockedPixels = nullptr;
    int m_lockedPitch = 0;
    std::shared_ptr<TGpuSurface> m_readBack;
    bool m_readBackLocked = false;
};

// True on the background loader's own thread while the loader is held
// away from the device (device loss or reset in progress). The device work
// that asks is refused, and the load in hand is loaded again once the pause
// ends (TLoader::RefusesDeviceWork), whatever it answered.
bool IsPausedLoaderThread();

// The texture data a new surface texture gets (the platform's factory).
std::unique_ptr<TTextureData> CreateTextureData();

}  // namespace TR50
