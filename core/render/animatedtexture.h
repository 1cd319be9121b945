// TAnimatedTexture: the animated texture asset as the texture atlas and the
// renderer see it. An animated texture has frames, each a rectangle of one
// source image; the atlas places every frame and hands the frames back as
// proxies registered under "<name>[<frame>]". This header fixes the
// contract; the animation kinds fill it in and install their maker with
// SetMaker.
#pragma once

#include <functional>
#include <memory>

#include "core/base/rect.h"
#include "core/render/texture.h"

namespace TR50 {

class TAnimatedTexture;
using TAnimatedTexturePtr = std::shared_ptr<TAnimatedTexture>;

class TAnimatedTexture : public TTexture {
public:
    static void ClassId();
    const char* GetClassName() const override { return "TAnimatedTexture"; }
    bool IsKindOf(TAssetClassId id) const override { return id == &TAnimatedTexture::ClassId || TTexture::IsKindOf(id); }

    // The animated texture of the name (options included): the registered
    // one, else the maker's answer (null when no animation description
    // exists for the name).
    static TAnimatedTexturePtr Get(const str& name);
    using TMaker = std::function<TAnimatedTexturePtr(const str& name)>;
    static void SetMaker(TMaker maker);

    virtual int GetFrameCount() const = 0;
    virtual void SetCurrentFrame(int index) = 0;
    // The frame's rectangle in the source image.
    virtual TRect GetFrameRect(int index) const = 0;
    // The frame's name (its image file's name in the description); empty
    // for a frame without one or out of range.
    virtual str GetFrameName(int /*index*/) const { return str(); }
    // The current frame's texture; null when the current frame is out of
    // range.
    virtual TTexturePtr GetCurrentFrameTexture() const = 0;
    // Loads the animated texture and its proxy-loaded image when either is
    // still unloaded.
    virtual void EnsureLoaded() = 0;
    // Uses the texture registered under "<name without options>[i]" as the
    // texture of frame i, for every frame.
    virtual void AttachFrames() = 0;

    // The source image, which the atlas may drop once its frames are placed.
    TTexturePtr GetImage() const { return m_image; }
    void SetImage(const TTexturePtr& image) { m_image = image; }
    // Set when the image was loaded through a proxy ("proxyload").
    TTexturePtr GetProxyImage() const { return m_proxyImage; }
    void SetProxyImage(const TTexturePtr& image) { m_proxyImage = image; }
    // Options "norotate" and "keepsurface".
    bool IsNoRotate() const override { return m_noRotate; }
    void SetNoRotate(bool on) { m_noRotate = on; }
    bool KeepsSurface() const { return m_keepSurface; }
    void SetKeepSurface(bool on) { m_keepSurface = on; }

    // Texture operations an animation answers through its current frame.
    void Draw(const TDrawSpec& spec) override {
        if (TTexturePtr frame = GetCurrentFrameTexture()) frame->Draw(spec);
    }
    void CopyPixels(int, int, const TRect*, const TTexturePtr&) override {}
    bool Lock(uint32_t*&, int&, int) override { return false; }
    void Unlock() override {}
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return true; }
    void Clear() override {}
    bool Save(const str&, float) override { return false; }
    bool GetSourceRect(float[4], bool&) const override { return false; }

private:
    TTexturePtr m_image;
    TTexturePtr m_proxyImage;
    bool m_noRotate = false;
    bool m_keepSurface = false;
};

}  // namespace TR50
