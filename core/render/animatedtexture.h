// TAnimatedTexture: a texture asset made of frames, each a rectangle of one
// source image with a registration point, an optional 2-D transform, an
// alpha factor and named anchors, plus the named key-framed timelines that
// play the frames and an optional Lua script text. Each frame becomes a
// proxy texture of the image registered as "<name>[<frame>]"; as a texture
// it draws its current frame.
//
// This file is what the renderer, the texture atlas and every user see:
// the frames, their drawing and queries, the image loading and lookup by
// name. Reading the description (".xml", or ".anm" when the setting
// "animreadoldscript" is on) and the timelines belong to the animation
// layer, which supplies the object that Create makes (SetMaker, see
// core/anim/animatedtextureimpl.h); without a maker Create and Get answer
// empty.
//
// The texture atlas places the frames of animated sources itself: a texture
// made with "proxyload" builds no frame textures of its own, and the atlas
// hands the placed frames back through AttachProxyFrames.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/base/matrix.h"
#include "core/base/rect.h"
#include "core/render/texture.h"

namespace TR50 {

class TAnimatedTexture;
using TAnimatedTexturePtr = std::shared_ptr<TAnimatedTexture>;
class TKeyFramedAnimation;
using TKeyFramedAnimationPtr = std::shared_ptr<TKeyFramedAnimation>;

// The value of a frame transform's first entry that means "no transform".
inline constexpr float kNoFrameTransform = -10000000.0f;

// Largest description file the readers take (".xml" or ".anm"). XML text
// is further bounded by ParseXmlText (nesting depth); binary counts and
// lengths must fit in the bytes that follow them.
inline constexpr int kMaxAnimationFileBytes = 16 << 20;

struct TFrameAnchor {
    str name;
    int32_t x = 0;
    int32_t y = 0;
};

struct TAnimationFrame {
    str name;
    int32_t x = 0, y = 0, w = 0, h = 0;  // rectangle in the image
    int32_t regX = 0, regY = 0;          // registration point inside the frame
    std::vector<TFrameAnchor> anchors;
    // a b c d e f: the matrix rows (a, b, 0), (c, d, 0), (e, f, 1).
    float transform[6] = {kNoFrameTransform, 0, 0, 0, 0, 0};
    float alpha = 1.0f;

    bool HasTransform() const { return transform[0] != kNoFrameTransform; }
    TMat3 TransformMatrix() const;
};

struct TAnimatedTextureData {
    str name;       // the description's own name
    str source;     // the description's source; kept, not used
    str assetName;  // the name the texture was made with, options included
    str imageName;  // source image, possibly with options
    str maskName;   // image whose channel gives the alpha, or empty
    str folder;     // folder part of assetName, set once the description is read
    str script;     // Lua script text of the description
    int32_t maxFrameWidth = 0;
    int32_t maxFrameHeight = 0;
    int32_t frameCount = 0;  // frames read; frames.size() may be larger after a failed read
    int32_t currentFrame = 0;
    int32_t regX = 0, regY = 0;    // the image's registration point
    int32_t width = 0, height = 0;  // the image size the description states
    std::vector<TAnimationFrame> frames;
    std::vector<TTexturePtr> frameTextures;
    bool hasAlpha = false;
    bool noRotate = false;
    bool keepSurface = false;
    TTexturePtr image;
    // The image when it was loaded for the atlas ("proxyload").
    TTexturePtr proxyImage;
    std::map<str, TKeyFramedAnimationPtr> animations;
};

class TAnimatedTexture : public TTexture {
public:
    ~TAnimatedTexture() override;

    static void ClassId();
    const char* GetClassName() const override { return "TAnimatedTexture"; }
    bool IsKindOf(TAssetClassId id) const override { return id == &TAnimatedTexture::ClassId || TTexture::IsKindOf(id); }
    bool IsA(TAssetClassId id) const override { return TAnimatedTexture::IsKindOf(id); }

    // Makes (through the maker) and registers the texture of the name and,
    // unless the options hold "proxyload", loads it (queued, or at once with
    // now). Options read here: "keepsurface", "proxyload", "norotate",
    // "image=<image name>". Empty without a maker.
    static TAnimatedTexturePtr Create(const str& name, bool now);
    // Makes the unloaded texture object of an asset name.
    using TMaker = std::function<TAnimatedTexturePtr(const str& name)>;
    static void SetMaker(TMaker maker);
    // Like Create, but empty when no description file exists for the name
    // or a "mask=" image cannot be found; answers an animated texture
    // already registered under the name.
    static TAnimatedTexturePtr Get(const str& name, bool now);
    // The asset as an animated texture, or empty.
    static TAnimatedTexturePtr CastFromAsset(const TAssetPtr& asset) { return AssetCast<TAnimatedTexture>(asset); }

    // --- Asset and texture operations ---
    void ReleaseResources() override;
    void RestoreResources() override;
    // Draws the current frame: its registration point as the offset unless
    // the caller set kDrawUseOffset, its transform before the draw spec's matrix,
    // its alpha times the draw spec's alpha. Nothing without a frame texture.
    void Draw(const TDrawSpec& spec) override;
    void CopyPixels(int x, int y, const TRect* source, const TTexturePtr& destination) override;
    bool Lock(uint32_t*& pixels, int& pitch, int mode) override;
    void Unlock() override;
    int GetWidth() const override;
    int GetHeight() const override;
    str GetName() const override { return m_data->assetName; }
    bool IsSlow() const override { return m_data->image && m_data->image->IsSlow(); }
    bool IsRenderTarget() const override { return m_data->image && m_data->image->IsRenderTarget(); }
    bool HasAlpha() const override { return m_data->image ? m_data->image->HasAlpha() : m_data->hasAlpha; }
    void Clear() override;
    bool Save(const str& fileName, float quality) override;
    bool IsRotated() const override;
    bool IsNoRotate() const override { return m_data->noRotate; }
    bool GetSourceRect(float[4], bool&) const override { return false; }

    // --- Frames (each loads the texture first when it is not loaded yet) ---
    virtual int GetFrameCount() const;
    int GetCurrentFrame() const { return m_data->currentFrame; }
    // Ignored unless -1 <= index < frame count; -1 shows nothing.
    virtual void SetCurrentFrame(int index);
    // Position of the first frame of that name, or -1.
    int FindFrameByName(const str& name) const;
    // The frame's name (its image file's name in the description); empty
    // outside the frames.
    virtual str GetFrameName(int index) const;
    // The frame's registration point; (0, 0) outside the frames.
    void GetFrameRegistration(int frame, int32_t& x, int32_t& y) const;
    // The image's registration point.
    void GetRegistration(int32_t& x, int32_t& y) const;
    // (-regX, -regY, w - regX, h - regY); all zero outside the frames.
    TRect GetFrameBounds(int frame) const;
    // The frame's rectangle in the source image; all zero outside the frames.
    virtual TRect GetFrameRect(int index) const;
    // matrix = the frame's transform x matrix; frame -1 or below is the
    // current frame. Nothing past the frames or without a transform.
    void ApplyFrameTransform(TMat3& matrix, int frame) const;
    // The current frame's texture; null when there is none.
    virtual TTexturePtr GetCurrentFrameTexture() const;
    const str& GetScript() const { return m_data->script; }
    const str& GetFolder() const { return m_data->folder; }

    // --- Timelines, in name order ---
    int GetAnimationCount() const;
    str GetAnimationName(int index) const;
    TKeyFramedAnimationPtr FindAnimation(const str& name) const;

    // Loads the texture, and its proxy-loaded image, when either is not
    // loaded yet.
    virtual void EnsureLoaded();
    // Uses the texture registered under "<name without options>[i]" as the
    // texture of frame i (empty when none), for every frame. Run by the
    // atlas once it has placed the frames.
    virtual void AttachProxyFrames();

    // --- What the atlas reads and changes ---
    // The source image, which the atlas may drop once its frames are placed.
    TTexturePtr GetImage() const { return m_data->image; }
    void SetImage(const TTexturePtr& image) { m_data->image = image; }
    TTexturePtr GetProxyImage() const { return m_data->proxyImage; }
    void SetProxyImage(const TTexturePtr& image) { m_data->proxyImage = image; }
    void SetNoRotate(bool on) { m_data->noRotate = on; }
    bool KeepsSurface() const { return m_data->keepSurface; }
    void SetKeepSurface(bool on) { m_data->keepSurface = on; }

    // The setting "animreadoldscript", read once per run (TSettingReadOnce).
    static bool ReadsOldScript();

    // The whole record, for readers and the game's frame queries.
    const TAnimatedTextureData& GetData() const { return *m_data; }

protected:
    // An empty texture (no name, no frames); for kinds that stand in for one.
    TAnimatedTexture();
    explicit TAnimatedTexture(const str& assetName);

    // For the loading kinds.
    TAnimatedTextureData& Data() { return *m_data; }
    // Loads the image (beside the description first, then by its bare
    // name; with the mask when there is one); false when it cannot.
    bool LoadImages();
    // One proxy of the image per frame, registered as "<name>[i]".
    void BuildFrameTextures();

private:
    // Loads through TAsset::LoadNow when the load state is 0.
    void LoadIfNeeded() const;
    const TAnimationFrame* FrameAt(int index) const;
    TTexture* FrameTexture() const;

    std::unique_ptr<TAnimatedTextureData> m_data;
};

}  // namespace TR50
