// The scene image ring (see sceneimagering.h).
#include "game/framework/sceneimagering.h"

#include <string>

#include "core/asset/assetmap.h"
#include "core/render/animatedtexture.h"
#include "core/render/texture.h"

namespace TR50 {

namespace {

// Serves images by name from three maps used in turn. Both getters share one lookup, and advancing
// moves the shared index and empties the map it reaches, so it must come before the new scene's
// first lookup: images fetched earlier would land in the previous scene's map.
struct TSceneImageRing {
    TAssetMap maps[3];
    int current = 0;
};

TSceneImageRing& Ring()
{
    static TSceneImageRing ring;
    return ring;
}

// The ring lookup for one kind: the current map, then the two older maps
// (next and next but one) whose entry is of the kind, shared into the
// current map; else a load into the current map.
template <class T, class Lookup>
std::shared_ptr<T> RingLookup(const str& name, Lookup lookup)
{
    TSceneImageRing& ring = Ring();
    TAssetMap& current = ring.maps[ring.current];
    std::shared_ptr<T> found;
    if (current.HasAsset(name)) found = lookup(current, name);
    if (found) return found;
    for (int step = 1; step <= 2; ++step) {
        // With map 1 current, step 1 tries map 2, the oldest and next to be emptied, and step 2
        // tries map 0, the previous scene's.
        TAssetMap& older = ring.maps[(ring.current + step) % 3];
        if (!older.HasAsset(name)) continue;
        found = lookup(older, name);
        if (found) {
            // Keeps the image in the ring after the older map is emptied.
            current.AddAsset(name, found, false);
            return found;
        }
    }
    // Reached also when a map has the name but its lookup gave null.
    current.AddAsset(name, nullptr, true);
    return lookup(current, name);
}

}  // namespace

std::shared_ptr<TTexture> GetSceneTexture(const str& name, const str& /*options*/)
{
    if (name.IsEmpty()) return nullptr;
    return RingLookup<TTexture>(name, [](TAssetMap& map, const str& n) { return map.GetTexture(n); });
}

std::shared_ptr<TAnimatedTexture> GetSceneImageSet(const str& name)
{
    std::string text(name.c_str(), static_cast<size_t>(name.ByteLength()));
    size_t at = text.find(".xml");
    if (at != std::string::npos) text.erase(at, 4);
    str bare(text.data(), static_cast<int>(text.size()));
    return RingLookup<TAnimatedTexture>(bare,
                                        [](TAssetMap& map, const str& n) { return map.GetAnimatedTexture(n); });
}

int FindImageFrame(const std::shared_ptr<TAnimatedTexture>& imageSet, const str& name)
{
    if (!imageSet) return -1;
    imageSet->EnsureLoaded();
    const str candidates[] = {name + ".png", name + ".jpg", name + ".jp2", name};
    int count = imageSet->GetFrameCount();
    // Suffix outranks position: for "door" and the frames "door.jpg", "door.png" in that order,
    // the answer is 1.
    for (const str& candidate : candidates) {
        for (int i = 0; i < count; ++i) {
            if (imageSet->GetFrameName(i) == candidate) return i;
        }
    }
    return -1;
}

TAssetMap& GetCurrentSceneImages()
{
    TSceneImageRing& ring = Ring();
    return ring.maps[ring.current];
}

void AdvanceSceneImageRing()
{
    TSceneImageRing& ring = Ring();
    ring.current = (ring.current + 1) % 3;
    ring.maps[ring.current].Clear();
}

void ClearSceneImageRing()
{
    // The index stays where it was; the next load goes into that same map.
    for (TAssetMap& map : Ring().maps) map.Clear();
}

}  // namespace TR50
