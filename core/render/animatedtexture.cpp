// The animated texture's class identity and name lookup.
#include "core/render/animatedtexture.h"

#include <utility>

#include "core/asset/assetmanager.h"

namespace TR50 {

namespace {
TAnimatedTexture::TMaker& Maker() {
    static TAnimatedTexture::TMaker maker;
    return maker;
}
}  // namespace

void TAnimatedTexture::ClassId() {}

void TAnimatedTexture::SetMaker(TMaker maker) { Maker() = std::move(maker); }

TAnimatedTexturePtr TAnimatedTexture::Get(const str& name) {
    if (TAssetManager* manager = TAssetManager::Instance())
        if (auto found = AssetCast<TAnimatedTexture>(manager->FindAsset(name))) return found;
    if (Maker()) return Maker()(name);
    return nullptr;
}

}  // namespace TR50
