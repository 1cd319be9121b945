// Background layers: one sprite or a grid of tiles per image, and the
// culling of tiles against the screen.
#include "game/world/backgroundlayer.h"

#include <algorithm>

#include "core/base/log.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

// A fresh placement at the image's origin that shows a whole texture,
// anchored by its offset, in the layer's blend mode.
TDrawSpec TileSpec(int x, int y, int blend)
{
    TDrawSpec spec(TVec2(0.0f, 0.0f), 1.0f, 1.0f, 0);
    spec.offset = TVec2(float(-x), float(-y));
    spec.flags |= kDrawUseOffset;
    spec.blendMode = blend;
    return spec;
}

}  // namespace

bool tBackgroundLayer::Load(const str& path, int layerDepth, int layerBlend)
{
    texture = FindAtlasImage(path);
    if (!texture) return false;
    imageName = path;
    bounds = TRect(0, 0, texture->GetWidth(), texture->GetHeight());
    depth = layerDepth;
    blend = layerBlend;
    split = texture->IsSlow();
    return BuildSprites();
}

bool tBackgroundLayer::BuildSprites()
{
    Detach();
    tiles.clear();
    if (!texture) return false;
    const int w = texture->GetWidth();
    const int h = texture->GetHeight();
    if (!split && w <= kBackgroundMaxSingleWidth) {
        TSpritePtr sprite = TSprite::Create(depth, texture);
        sprite->GetDrawSpec() = TileSpec(0, 0, blend);
        tiles.push_back(std::move(sprite));
        return true;
    }
    for (int x = 0; x < w; x += kBackgroundTileSize) {
        for (int y = 0; y < h; y += kBackgroundTileSize) {
            const int tw = std::min(kBackgroundTileSize, w - x);
            const int th = std::min(kBackgroundTileSize, h - y);
            TTexturePtr tile = TTexture::Create(tw, th, texture->HasAlpha(), 0);
            if (!tile) {
                DebugOut(StrFormat("Background %s: no %dx%d tile texture at %d,%d", imageName.c_str(), tw, th, x, y));
                return false;
            }
            const TRect source(x, y, x + tw, y + th);
            texture->CopyPixels(0, 0, &source, tile);
            TSpritePtr sprite = TSprite::Create(depth, tile);
            if (!sprite) return false;
            sprite->GetDrawSpec() = TileSpec(x, y, blend);
            tiles.push_back(std::move(sprite));
        }
    }
    return true;
}

void tBackgroundLayer::AttachTo(const TSpritePtr& parent)
{
    if (!parent) return;
    for (const TSpritePtr& tile : tiles) parent->AddChild(tile);
}

void tBackgroundLayer::Detach()
{
    for (const TSpritePtr& tile : tiles)
        if (TSprite* parent = tile->GetParent()) parent->RemoveChild(tile);
}

void tBackgroundLayer::Cull()
{
    for (const TSpritePtr& tile : tiles) {
        const TSprite* parent = tile->GetParent();
        const TDrawSpec spec =
            parent ? TDrawSpec::Combine(tile->GetDrawSpec(), parent->GetDrawSpec()) : tile->GetDrawSpec();
        const TTexturePtr& image = tile->GetTexture();
        const float x1 = spec.matrix.m[2][0] - spec.offset.x;
        const float y1 = spec.matrix.m[2][1] - spec.offset.y;
        const float x2 = x1 + float(image ? image->GetWidth() : 0);
        const float y2 = y1 + float(image ? image->GetHeight() : 0);
        // Overlap with the screen: a tile larger than the screen whose edges
        // both lie outside it still shows its middle.
        tile->SetVisible(x1 < float(kCullScreenWidth) && x2 > 0.0f && y1 < float(kCullScreenHeight) && y2 > 0.0f);
    }
}

}  // namespace TR50
