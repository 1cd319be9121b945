// The scene image ring: where game code finds images, image sets (animated
// textures loaded from an ".xml" description) and the frames inside them by
// name. Three asset maps keep the images of the current scene and of the two
// before it alive: an image the next scene uses again is found in an older
// map and shared, not reloaded, and the images only the oldest map held are
// released when it becomes current again (at every third scene load).
// Main thread only.
#pragma once

#include <memory>

#include "core/base/str.h"

namespace TR50 {

class TAssetMap;
class TTexture;
class TAnimatedTexture;

// The texture of that name from the ring, loading it into the current map
// when no map has it; null (quietly) for the empty name, null with the asset
// manager's and the map's messages when no file has the name. The options
// text is not applied: hit masks asked for with "?simple" load under their
// plain names.
std::shared_ptr<TTexture> GetSceneTexture(const str& name, const str& options);
// The image set of that name from the ring; the first ".xml" in the name is
// removed, so "rooms/hall.xml" and "rooms/hall" are one entry.
std::shared_ptr<TAnimatedTexture> GetSceneImageSet(const str& name);
// The index of the frame named name + ".png", else + ".jpg", else + ".jp2",
// else name itself (case-sensitive); -1 when none or for a null set. Loads
// the set first when it is not loaded.
int FindImageFrame(const std::shared_ptr<TAnimatedTexture>& imageSet, const str& name);
TAssetMap& GetCurrentSceneImages();
// The next map becomes current and is emptied (the scene loader calls it
// before it loads a new scene).
void AdvanceSceneImageRing();
// Empties all three maps (at shutdown).
void ClearSceneImageRing();

}  // namespace TR50
