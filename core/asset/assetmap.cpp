// TAssetMap: strong references to assets by normalised name.
#include "core/asset/assetmap.h"

#include <string>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"

namespace TR50 {

str TAssetMap::NormaliseName(const str& name)
{
    // The text is copied by its byte length and changed byte by byte, option text included:
    // "gfx\a.png" becomes "gfx/a.png".
    std::string text(name.c_str(), static_cast<size_t>(name.ByteLength()));
    if (text.find('\\') == std::string::npos)
        return name;
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return str(text.data(), static_cast<int>(text.size()));
}

void TAssetMap::AddAsset(const str& name, const TAssetPtr& asset, bool quiet)
{
    str key = NormaliseName(name);
    if (asset) {
        // Replacing an entry drops the map's reference to the earlier asset, which destroys it if
        // that was the last one.
        m_assets[key] = asset;
        return;
    }
    TAssetManager* manager = TAssetManager::Instance();
    // No manager counts as a failed load. An asset kept here may still be unloaded, since loadNow
    // is false.
    TAssetPtr loaded = manager ? manager->LoadAsset(key, false, false) : nullptr;
    if (loaded) {
        // The key keeps its options, so an asset added as "a.png?x" is not found here under
        // "a.png", although the manager registers both.
        m_assets[key] = loaded;
        return;
    }
    if (!quiet)
        DebugOut(StrPrintf("TAssetMap::AddAsset: Error loading %s", key.c_str()));
}

void TAssetMap::AddAssets(const char* const* names)
{
    if (!names)
        return;
    // A name that fails is logged and the loop goes on with the next.
    for (; *names; ++names)
        AddAsset(str(*names), nullptr, false);
}

TAssetPtr TAssetMap::GetAsset(const str& name) const
{
    auto it = m_assets.find(NormaliseName(name));
    return it == m_assets.end() ? nullptr : it->second;
}

bool TAssetMap::HasAsset(const str& name) const
{
    // AddAsset stores no null reference, so null here means the name has no entry.
    return GetAsset(name) != nullptr;
}

TAssetPtr TAssetMap::Lookup(const str& name, LookupKind kind) const
{
    str key = NormaliseName(name);
    if (TAssetPtr asset = GetAsset(key))
        return asset;
    const char* autoLoad = m_autoLoad ? "true" : "false";
    switch (kind) {
    case kTextureLookup:
        DebugOut(StrPrintf("Texture asset not found: %s (auto load set to %s)", key.c_str(), autoLoad));
        break;
    case kAnimatedTextureLookup:
        DebugOut(StrPrintf("Animated texture asset not found: %s (auto load set to %s)", key.c_str(),
                           autoLoad));
        break;
    case kSoundLookup:
        DebugOut(StrPrintf("Sound asset not found: %s", key.c_str()));
        break;
    }
    return nullptr;
}

}  // namespace TR50
