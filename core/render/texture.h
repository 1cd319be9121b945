// TTexture: the abstract drawable image. Every texture is an asset (found by
// name, shared, loaded through the asset manager); the concrete kinds are
// the surface textures, the atlas proxies and the animated textures. This
// file fixes the interface they all answer, the quad geometry every 2-D
// draw shares (BuildQuad), the sprite-style draw and the process-wide
// texture constants.
#pragma once

#include <functional>
#include <memory>

#include "core/asset/asset.h"
#include "core/base/drawspec.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"

namespace TR50 {

class TGpuTexture;
class TTexture;
using TTexturePtr = std::shared_ptr<TTexture>;

// Flag bits a texture draw reads from TDrawSpec::flags beyond the ones
// drawspec.h names.
constexpr int32_t kDrawFlipInBox = 0x10;      // mirror inside the quad's own box
constexpr int32_t kDrawSourceRotated = 0x20;  // the source is stored turned a quarter turn

// Lock modes.
enum : int { kLockReadWrite = 0, kLockReadOnlyMode = 1, kLockWriteOnly = 2 };

// How the texture kinds that load images and make blank textures reach
// this file; filled in by the surface-texture code. Unset entries answer
// null.
struct TTextureFactory {
    std::function<TTexturePtr(const str& name, bool now)> load;
    std::function<TTexturePtr(const str& name, const str& mask, bool now)> loadWithMask;
    std::function<TTexturePtr(int width, int height, bool alpha, int kind)> createBlank;
};

class TTexture : public TAsset {
public:
    static void ClassId();
    const char* GetClassName() const override;
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    virtual void Draw(const TDrawSpec& spec) = 0;
    // Draws at (x, y) scaled and rotated (radians), only inside 2-D drawing.
    virtual void DrawSprite(float x, float y, float alpha, float scale, float rotation, int32_t flags);
    // Copies a rectangle of this texture (all of it when source is null)
    // into the destination at (x, y).
    virtual void CopyPixels(int x, int y, const TRect* source, const TTexturePtr& destination) = 0;
    // Pixels are BGRA words; pitch counts pixels.
    virtual bool Lock(uint32_t*& pixels, int& pitch, int mode) = 0;
    virtual void Unlock() = 0;
    virtual bool IsLocked() const { return false; }
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual str GetName() const = 0;
    virtual bool IsSlow() const = 0;
    virtual bool IsRenderTarget() const = 0;
    virtual bool HasAlpha() const = 0;
    virtual void Clear() = 0;
    virtual bool Save(const str& fileName, float quality) = 0;
    // The four corners of the quad the draw spec places, and optionally the
    // texture coordinates of its top-left and bottom-right corners.
    virtual void BuildQuad(const TDrawSpec& spec, TVec2 corners[4], TVec2 uv[2]) const;
    virtual bool IsRotated() const { return false; }
    virtual bool IsNoRotate() const { return false; }
    // The used part of the surface (u, v, width, height in texture
    // coordinates) and whether it is stored rotated; false when the whole
    // surface is used.
    virtual bool GetSourceRect(float rect[4], bool& rotated) const = 0;

    // --- Device side (the texture data and proxies fill these in) ---
    // The device texture that holds this texture's pixels; null for kinds
    // that have none of their own.
    virtual std::shared_ptr<TGpuTexture> GetDeviceTexture() const { return nullptr; }
    // A proxy's source: the texture whose device texture is bound for it.
    virtual TTexturePtr GetProxySource() const { return nullptr; }
    // The size of the device texture, which may be padded beyond the image.
    virtual void GetDataSize(int& width, int& height) const {
        width = GetWidth();
        height = GetHeight();
    }

    // --- Name-based getters ---
    // The texture registered under the name, else one loaded lazily from an
    // image file; null when there is none.
    static TTexturePtr Get(const str& name);
    static TTexturePtr GetWithMask(const str& name, const str& mask);
    // A blank texture made at once (kinds: 0 plain, 1 render target, 2
    // dynamic, 3 slow, 4 keeps its pixels, 5 keeps its pixels and dynamic).
    static TTexturePtr Create(int width, int height, bool alpha, int kind);
    // Lock for reading.
    static bool LockPixels(const TTexturePtr& texture, uint32_t*& pixels, int& pitch);

    static void SetNoFlipCenter(bool on);
    static bool GetNoFlipCenter();
    static int GetMaxTextureSize();

    static void SetFactory(const TTextureFactory& factory);
    // Whether any entry of the factory is set.
    static bool HasFactory();
};

}  // namespace TR50
