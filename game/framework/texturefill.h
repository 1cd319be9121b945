// Texture fill and render-to-texture helpers the game uses to colour
// rendered text and to draw its overlays, all through the renderer's
// default 2-D effect. Main thread only.
#pragma once

#include <memory>

#include "core/base/color.h"
#include "core/base/rect.h"

namespace TR50 {

class TTexture;

// The blend mode of the default 2-D effect (modes 1 and 5 also stop alpha
// writes).
void SetDrawBlendMode(int mode);
// The texture of the default 2-D effect; null draws untextured.
void SetDrawTexture(const std::shared_ptr<TTexture>& texture);
// Without a texture, fills the rectangle on the screen. With one, sets
// every pixel of the rectangle clipped to the texture to the colour: the
// lock asks for write-only (2) when that is the whole texture, read-write
// (0) otherwise; a failed lock or an empty clipped rectangle changes
// nothing.
void FillTextureRect(const TRect& rect, const TColor& color, const std::shared_ptr<TTexture>& texture);
// Inside a 2-D pass: one white fan over (0, 0)-(size's width, height)
// showing the whole drawn texture.
void DrawTextureQuad(const std::shared_ptr<TTexture>& size, const std::shared_ptr<TTexture>& drawn);
// Recolours the target with the colour while keeping its alpha: a solid
// quad drawn into it with alpha writes off (restored afterwards). Nothing
// without a target or when the renderer cannot draw into it.
void RenderTextureMask(const std::shared_ptr<TTexture>& target, const TColor& color);

}  // namespace TR50
