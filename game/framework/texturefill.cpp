// Texture fill and render-to-texture helpers (see texturefill.h).
#include "game/framework/texturefill.h"

#include <algorithm>

#include "core/render/drawcache.h"
#include "core/render/effect.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "platform/gpudevice.h"

namespace TR50 {

// Draws and fills through the renderer's shared 2-D effect and through locked texture memory.
// RenderTextureMask joins the two paths: it fills a small texture on the CPU, then stretches it
// over the target with DrawTextureQuad. The blend mode and texture are set on the shared effect,
// not on one draw call, so they are set before the drawing that depends on them.
void SetDrawBlendMode(int mode)
{
    if (auto effect = TRenderer::Instance()->Get2dEffect()) TDrawState::SetBlendMode(*effect, mode);
}

void SetDrawTexture(const std::shared_ptr<TTexture>& texture)
{
    if (auto effect = TRenderer::Instance()->Get2dEffect()) effect->SetTexture(texture);
}

void FillTextureRect(const TRect& rect, const TColor& color, const std::shared_ptr<TTexture>& texture)
{
    if (!texture) {
        TRenderer::Instance()->FillRect(rect, color);
        return;
    }
    const int width = texture->GetWidth();
    const int height = texture->GetHeight();
    // Clipping keeps the write loop inside the buffer: (-5, 10)-(20, 40) on a 16 by 32 texture
    // becomes (0, 10)-(16, 32). A rectangle wholly outside ends with left >= right or top >=
    // bottom, and the loops write nothing.
    const TRect r(std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width),
                  std::min(rect.bottom, height));
    const bool whole = r.left == 0 && r.top == 0 && r.right == width && r.bottom == height;
    // Write-only is allowed just when every pixel is overwritten; a partial fill must keep the
    // pixels around the rectangle.
    TPixelLock lock(texture, whole ? kLockWriteOnly : kLockReadWrite);
    if (!lock.Holds()) return;
    uint32_t* pixels = lock.Pixels();
    const int pitch = lock.Pitch();
    const uint32_t value = TColor32::FromColor(color).GetValue();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) pixels[size_t(y) * size_t(pitch) + size_t(x)] = value;
}

void DrawTextureQuad(const std::shared_ptr<TTexture>& size, const std::shared_ptr<TTexture>& drawn)
{
    TRenderer* renderer = TRenderer::Instance();
    auto effect = renderer->Get2dEffect();
    if (!size || !effect) return;
    effect->SetTexture(drawn);
    const float w = float(size->GetWidth());
    const float h = float(size->GetHeight());
    const uint32_t white = 0xFFFFFFFFu;
    TVertexColorTex quad[4];
    quad[0] = {0.0f, 0.0f, 0.0f, white, 0.0f, 0.0f};
    // Texture coordinates run from 0 to 1 whatever the drawn texture's size, so a 4 by 4 texture
    // stretches over the whole quad.
    quad[1] = {w, 0.0f, 0.0f, white, 1.0f, 0.0f};
    quad[2] = {w, h, 0.0f, white, 1.0f, 1.0f};
    quad[3] = {0.0f, h, 0.0f, white, 0.0f, 1.0f};
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(quad, 4));
}

void RenderTextureMask(const std::shared_ptr<TTexture>& target, const TColor& color)
{
    if (!target) return;
    const std::shared_ptr<TTexture> solid = TTexture::Create(4, 4, true, 0);
    if (!solid) return;
    FillTextureRect(TRect(0, 0, 4, 4), color, solid);

    TRenderer* renderer = TRenderer::Instance();
    if (!renderer->BeginRenderTarget(target)) return;
    const bool began2d = renderer->Begin2d();
    if (auto effect = renderer->Get2dEffect()) {
        // Read before SetBlendMode, because mode 5 itself turns alpha writes off.
        const bool alphaWrite = effect->GetAlphaWrite();
        TDrawState::SetDepthWrite(*effect, true);
        TDrawState::SetDepthTest(*effect, true);
        TDrawState::SetBlendMode(*effect, 5);
        // The target's alpha stays whatever the mode's own rule says.
        effect->SetAlphaWrite(false);
        DrawTextureQuad(target, solid);
        // Draws the queued quad while alpha writes are still off and the target is still bound.
        renderer->Cache().Flush();
        effect->SetAlphaWrite(alphaWrite);
    }
    if (began2d) renderer->End2d();
    renderer->EndRenderTarget();
}

}  // namespace TR50
