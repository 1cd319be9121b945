// The window system's drawing through the renderer: the window tree's
// TWindowRenderer, the glyph rasteriser's screen (line lists, calibration
// targets) and the markup text's screen (viewport origin, centring, hosted
// scale). TRenderer installs them when it is made and removes them before
// it goes, so windows and text draw through the renderer in the running
// program and draw nothing without one.
#pragma once

#include <memory>

#include "core/render/texture.h"
#include "core/window/glyphraster.h"

namespace TR50 {

class TRenderer;

// Installs the window system's links to the renderer (window renderer,
// glyph screen, text screen); RemoveWindowSystemBinding takes them away
// again, but only those it installed.
void InstallWindowSystemBinding(TRenderer& renderer);
void RemoveWindowSystemBinding(TRenderer& renderer);

// A texture as a target the glyph rasteriser (and so markup text) can draw
// into: it is locked for reading and writing while the rasteriser holds it.
class TTextureGlyphTarget : public TGlyphTarget {
public:
    explicit TTextureGlyphTarget(TTexturePtr texture) : m_texture(std::move(texture)) {}
    bool Lock(TGlyphPixels* out) override;
    void Unlock() override;
    const TTexturePtr& GetTexture() const { return m_texture; }

private:
    TTexturePtr m_texture;
    bool m_locked = false;
};

// A glyph target over the texture; null for no texture.
std::shared_ptr<TGlyphTarget> MakeGlyphTarget(const TTexturePtr& texture);

}  // namespace TR50
