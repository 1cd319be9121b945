// The animated texture's loading and timelines, and its installation as the
// kind that Create makes.
#include "core/anim/animatedtextureimpl.h"

#include "core/asset/assetmanager.h"

namespace TR50 {

namespace {
TAssetPtr MakeFromManager(const str& name) { return TAnimatedTexture::Get(name, false); }
}  // namespace

void InstallAnimatedTextures() {
    TAnimatedTexture::SetMaker([](const str& name) { return std::make_shared<TAnimatedTextureImpl>(name); });
    TAssetManager::RegisterKind("xml", &MakeFromManager);
    TAssetManager::RegisterKind("anm", &MakeFromManager);
}

// The description is read first because it fills the fields the image step starts from. A false
// from either step ends the load at once, and fields already read stay set.
bool TAnimatedTextureImpl::DoLoad() {
    TAnimatedTextureData& d = Data();
    // Copies: the reader overwrites the fields the overrides come from.
    str imageOverride = d.imageName, maskOverride = d.maskName;
    if (!LoadDescription(imageOverride, maskOverride)) return false;
    if (!LoadImages()) return false;
    if (HasAssetOption(d.assetName, "proxyload"))
        d.proxyImage = d.image;
    else
        BuildFrameTextures();
    return true;
}

// With 3 frames this gives key frames 0, 1 and 2 at 50 ms each, so a length of 0.15 s.
void TAnimatedTextureImpl::MakeDefaultTimeline() {
    auto timeline = std::make_shared<TKeyFramedAnimation>("main", 50);
    for (int i = 0; i < Data().frameCount; ++i) {
        T2dKeyFrame keyFrame;
        keyFrame.type = kKeyFrameShow;
        keyFrame.frame = i;
        keyFrame.time = kKeyFrameDefaultTime;
        timeline->GetKeyFrames().PushBack(keyFrame);
    }
    // No jumps exist here; the call is needed for the length, which would otherwise stay 0.
    timeline->ResolveJumpTargets();
    AdoptTimeline(timeline);
}

void TAnimatedTextureImpl::AdoptTimeline(const TKeyFramedAnimationPtr& timeline) {
    // The lock gives an empty owner if no shared_ptr holds the texture yet.
    timeline->SetOwner(std::static_pointer_cast<TAnimatedTexture>(weak_from_this().lock()));
    Data().animations[timeline->GetName()] = timeline;
}

}  // namespace TR50
