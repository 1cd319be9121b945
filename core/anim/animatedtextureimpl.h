// TAnimatedTextureImpl: the animated texture as the animation layer makes
// it: it reads its description (animationfile.cpp) with its timelines, then
// loads the image and frame textures. InstallAnimatedTextures makes it the
// object that TAnimatedTexture::Create makes and registers the asset kinds
// "xml" and "anm".
#pragma once

#include "core/anim/animation.h"
#include "core/render/animatedtexture.h"

namespace TR50 {

class TAnimatedTextureImpl : public TAnimatedTexture {
public:
    explicit TAnimatedTextureImpl(const str& assetName) : TAnimatedTexture(assetName) {}

    // Reads the description, loads the image and (unless "proxyload") makes
    // the frame textures.
    bool DoLoad() override;

    // Finds and reads the description of the asset name, then sets the
    // folder, applies the non-empty overrides and appends the name's option
    // text to the image name.
    bool LoadDescription(const str& imageOverride, const str& maskOverride);
    bool ReadXml(const str& path);
    bool ReadAnm(const str& path);
    // The readers over bytes in memory (what ReadXml and ReadAnm run on the
    // file's content); nameForLog stands in the parser's log lines.
    bool ReadXmlText(const char* data, size_t size, const str& nameForLog);
    bool ReadAnmBytes(const uint8_t* data, size_t size);

private:
    // The timeline "main": one show key frame per frame at the default time.
    void MakeDefaultTimeline();
    void AdoptTimeline(const TKeyFramedAnimationPtr& timeline);
};

// Makes TAnimatedTextureImpl the animated texture that Create makes, and
// "xml" and "anm" the asset manager's kinds for animation descriptions (both
// make the texture without loading it). Runs at start-up; again whenever
// the kinds were replaced.
void InstallAnimatedTextures();

}  // namespace TR50
