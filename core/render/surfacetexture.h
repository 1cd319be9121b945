// TSurfaceTexture: the texture that owns pixels, from an image file (PNG,
// JPEG or JPEG-2000, with an optional alpha mask) or made blank at run time
// (render targets, atlas pages, cursor and mask images). Its pixels live in
// a texture-data object. TNullTexture is the empty texture that stands
// where no texture is set.
//
// A texture name is a file name, with or without extension, optionally
// followed by "?" and comma-separated load options ("slow", "simple",
// "norotate", "noalpha", "alpha", "mipmap", "mask=<name>", "noqueue").
// Options are found by a case-sensitive substring test over the whole
// option text, so an option word inside a mask name counts too.
#pragma once

#include <memory>

#include "core/render/texture.h"
#include "core/render/texturedata.h"

namespace TR50 {

class TSurfaceTexture : public TTexture {
public:
    // Use Construct, Load, LoadWithMask or CreateBlank.
    TSurfaceTexture();
    ~TSurfaceTexture() override;

    static void ClassId();
    const char* GetClassName() const override;
    bool IsKindOf(TAssetClassId id) const override;

    void ReleaseResources() override;
    void RestoreResources() override;
    bool DoLoad() override;

    void Draw(const TDrawSpec& spec) override;
    void CopyPixels(int x, int y, const TRect* source, const TTexturePtr& destination) override;
    // Holds the renderer mutex from a successful lock to Unlock (same thread).
    bool Lock(uint32_t*& pixels, int& pitch, int mode) override;
    void Unlock() override;
    bool IsLocked() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    str GetName() const override;
    bool IsSlow() const override;
    bool IsRenderTarget() const override;
    bool HasAlpha() const override;
    void Clear() override;
    bool Save(const str& fileName, float quality) override;
    bool IsRotated() const override { return false; }
    bool IsNoRotate() const override;
    bool GetSourceRect(float rect[4], bool& rotated) const override;
    virtual void GetSurfaceSize(int& width, int& height) const;
    // Run after every load or creation.
    virtual void OnLoaded() {}

    std::shared_ptr<TGpuTexture> GetDeviceTexture() const override;
    void GetDataSize(int& width, int& height) const override { GetSurfaceSize(width, height); }

    TTextureData* GetData() const { return m_data.get(); }

    // The texture of an image name; null when no image file is found or,
    // loading now, when the load fails.
    static TTexturePtr Load(const str& name, bool now);
    static TTexturePtr LoadWithMask(const str& name, const str& mask, bool now);
    // A blank texture, loaded at once; null when the device texture cannot
    // be made. Kinds: 0 plain, 1 render target, 2 dynamic, 3 slow, 4 keeps
    // pixels, 5 keeps pixels and dynamic.
    static TTexturePtr CreateBlank(int width, int height, bool alpha, int kind, bool notRegistered, bool clear);
    // Makes the object; unless told not to, registers it under the name (or
    // "%x:tex:r" with its address when the name is empty).
    static std::shared_ptr<TSurfaceTexture> Construct(const str& name, bool notRegistered);

private:
    // Loads first when the load state is still 0.
    void EnsureLoaded() const;

    std::unique_ptr<TTextureData> m_data;
    bool m_registeredBlank = false;
    str m_blankName;
};

class TNullTexture : public TTexture {
public:
    static void ClassId();
    const char* GetClassName() const override { return "TNullTexture"; }
    bool IsKindOf(TAssetClassId id) const override;
    void Draw(const TDrawSpec&) override {}
    void CopyPixels(int, int, const TRect*, const TTexturePtr&) override {}
    bool Lock(uint32_t*&, int&, int) override { return false; }
    void Unlock() override {}
    int GetWidth() const override { return 0; }
    int GetHeight() const override { return 0; }
    str GetName() const override { return str(); }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return false; }
    void Clear() override {}
    bool Save(const str&, float) override { return false; }
    bool IsRotated() const override { return false; }
    bool IsNoRotate() const override { return true; }
    bool GetSourceRect(float[4], bool&) const override { return false; }
};

// The file to load for an image name (options kept), or empty: the name
// itself when its base exists and holds a known extension, else the first
// of ".pvr", ".jpg", ".png", ".jp2" that exists.
str FindImageFile(const str& name);
// "%x:tex:r" with the address in hexadecimal.
str MakeBlankTextureName(const void* address);
std::shared_ptr<TSurfaceTexture> CastToSurfaceTexture(const TAssetPtr& asset);
// The texture itself when it is a surface texture, else the surface texture
// behind a proxy (through proxies of proxies), else null.
std::shared_ptr<TSurfaceTexture> GetSurfaceTexture(const TTexturePtr& texture);
const std::shared_ptr<TNullTexture>& GetNullTexture();

// Installs the texture factory and the image asset kinds ("png", "jpg",
// "jp2", "pvr"). Safe to call more than once.
void RegisterSurfaceTextureKinds();

}  // namespace TR50
