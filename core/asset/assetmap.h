// TAssetMap: keeps a set of assets alive under their names. The asset
// manager holds only weak references; a map holds strong ones, loads a name
// through the manager when asked to add it, and offers typed lookups that
// log when a name is missing. Names are normalised ("\" becomes "/") before
// every use. Used on the main thread only; it has no lock.
#pragma once

#include <map>
#include <memory>

#include "core/asset/asset.h"

namespace TR50 {

class TTexture;
class TAnimatedTexture;
class TSound;

class TAssetMap {
public:
    TAssetMap() = default;
    virtual ~TAssetMap() = default;

    // With an asset, the name's entry becomes it. With null, the name is
    // loaded through the asset manager (queued, not now); a failure leaves
    // the map unchanged and, unless quiet, logs
    // "TAssetMap::AddAsset: Error loading <name>".
    void AddAsset(const str& name, const TAssetPtr& asset = nullptr, bool quiet = false);
    // AddAsset for every text of a list ended by a null pointer.
    void AddAssets(const char* const* names);
    // True when a non-null asset is held under the name.
    bool HasAsset(const str& name) const;
    // The asset held under the name (null when none), without a message.
    TAssetPtr GetAsset(const str& name) const;

    // Typed lookups: the asset under the name cast to the kind (null for
    // another kind, without a message); a missing name is logged. They are
    // templates only so that this header needs no kind headers: include
    // the kind's header where you call them, and call them plainly
    // (map.GetTexture("gfx/a.png")).
    template <class T = TTexture>
    std::shared_ptr<T> GetTexture(const str& name) const
    {
        return AssetCast<T>(Lookup(name, kTextureLookup));
    }
    template <class T = TAnimatedTexture>
    std::shared_ptr<T> GetAnimatedTexture(const str& name) const
    {
        return AssetCast<T>(Lookup(name, kAnimatedTextureLookup));
    }
    template <class T = TSound>
    std::shared_ptr<T> GetSound(const str& name) const
    {
        return AssetCast<T>(Lookup(name, kSoundLookup));
    }

    bool GetAutoLoad() const { return m_autoLoad; }
    size_t GetCount() const { return m_assets.size(); }
    void Clear() { m_assets.clear(); }

    // "\" replaced by "/".
    static str NormaliseName(const str& name);

private:
    enum LookupKind { kTextureLookup, kAnimatedTextureLookup, kSoundLookup };
    // The non-null asset under the normalised name; when there is none the
    // kind's "not found" line is logged and null returned.
    TAssetPtr Lookup(const str& name, LookupKind kind) const;

    std::map<str, TAssetPtr> m_assets;
    bool m_autoLoad = false;
};

}  // namespace TR50
