// tBackgroundLayer: one background image of a room that is not an atlas
// frame. A narrow image is shown by one sprite; a wide one (or one loaded
// with the "slow" option) is cut into tiles of at most kBackgroundTileSize
// square, each its own texture, because the device refuses very large
// textures. Tiles that do not overlap the screen are hidden whenever the
// camera moves (Cull). Main thread only.
#pragma once

#include <vector>

#include "core/base/drawspec.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/render/sprite.h"
#include "core/render/texture.h"

namespace TR50 {

// Largest side of one tile.
constexpr int kBackgroundTileSize = 512;
// Widest image that is shown by a single sprite when it is not split.
constexpr int kBackgroundMaxSingleWidth = 1024;
// The screen that tiles are culled against, whatever the scene's screen
// rectangle is.
constexpr int kCullScreenWidth = 1024;
constexpr int kCullScreenHeight = 768;

class tBackgroundLayer {
public:
    // Finds the texture through the scene image ring (an atlas frame or a
    // texture of that name) and builds the sprites; false when there is no
    // such texture, or when cutting the tiles failed part way (the tiles
    // made so far stay).
    bool Load(const str& path, int depth, int blend = 0);
    // Builds the sprites again from the source texture (after a device
    // reset too); the old ones leave their parent.
    bool BuildSprites();
    void AttachTo(const TSpritePtr& parent);
    void Detach();
    // Shows exactly the tiles that overlap the screen under their parent's
    // draw spec.
    void Cull();
    // The image's rectangle in room pixels.
    TRect GetRect() const { return bounds; }

    str imageName;
    TRect bounds;
    int depth = 0;
    int blend = 0;
    bool split = false;
    std::vector<TSpritePtr> tiles;
    TTexturePtr texture;  // the whole image
};

}  // namespace TR50
