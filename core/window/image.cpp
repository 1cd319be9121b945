/*
 * Shows one texture as a window whose size follows the scaled texture. Init gathers the style's
 * values and passes the texture to SetImage, which sizes the window before the base class reads
 * its own keys. The setters store a value and invalidate the window manager, and Draw works from
 * the stored values later. The screen size used for automatic scaling comes through a replaceable
 * function pointer.
 */
#include "core/window/image.h"

#include <algorithm>
#include <numbers>

#include "core/base/apphost.h"
#include "core/base/drawspec.h"
#include "core/script/luawrappers.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// Largest side a scaled bitmap window takes.
constexpr int kMaxImageSide = 1 << 16;

void ApplicationScreenSize(int* width, int* height)
{
    *width = 800;
    *height = 600;
    if (TAppHost* app = TAppHost::Get()) app->GetScreenMode(width, height, nullptr, nullptr, nullptr);
}

TScreenSizeFunc g_screenSize = &ApplicationScreenSize;

}  // namespace

TScreenSizeFunc SetImageScreenSizeFunc(TScreenSizeFunc func)
{
    // Handing back the old function lets a caller restore it. A null argument selects the default,
    // so g_screenSize can be called without a check.
    TScreenSizeFunc previous = g_screenSize;
    g_screenSize = func ? func : &ApplicationScreenSize;
    return previous;
}

TImage::TImage(bool marked)
{
    SetFlagsDirect(GetFlags() | kWindowOpaque | (marked ? kWindowMarked : 0u));
}

void TImage::SizeToTexture()
{
    if (!m_texture) return;
    // The scale comes from a script: any size it gives is bounded.
    int width = ScriptNumberToInt(double(m_texture->GetWidth()) * m_scale + 0.5, "Bitmap width", 0, 0, kMaxImageSide);
    int height = ScriptNumberToInt(double(m_texture->GetHeight()) * m_scale + 0.5, "Bitmap height", 0, 0, kMaxImageSide);
    // The sides are swapped after scaling, so a 200 x 100 texture at scale 0.5 gives a rotated
    // window 50 wide and 100 high.
    if (m_rotated) std::swap(width, height);
    SetSize(width, height);
}

void TImage::SetImage(std::shared_ptr<TTexture> texture, float scale)
{
    m_texture = std::move(texture);
    m_scale = scale;
    SizeToTexture();
    InvalidateWindowManager();
}

void TImage::SetAlpha(float alpha)
{
    m_alpha = alpha;
    const bool opaque = alpha == 1.0f && m_texture && !m_texture->HasAlpha();
    ChangeFlags(kWindowOpaque, opaque);
    InvalidateWindowManager();
}

void TImage::SetDrawFlags(int flags)
{
    m_drawFlags = flags;
    InvalidateWindowManager();
}

void TImage::SetRotated(bool rotated)
{
    if (rotated != m_rotated) {
        m_rotated = rotated;
        SizeToTexture();
    }
    InvalidateWindowManager();
}

void TImage::Init(TWindowStyle* style)
{
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    str name = style->GetString("image", str());
    const str mask = style->GetString("mask", str());
    float scale = float(style->GetNumber("scale", 1.0));
    const bool alpha = style->GetBool("alpha", false);
    const bool mipmap = style->GetBool("mipmap", false);
    const bool hflip = style->GetBool("hflip", false);
    const bool vflip = style->GetBool("vflip", false);
    m_drawFlags = hflip ? kImageFlipHorizontal : 0;
    if (vflip) m_drawFlags |= kImageFlipVertical;
    m_rotated = style->GetBool("rotate", false);

    // The options are appended to the texture name: both together add "?alpha,mipmap,", while
    // mipmap alone has to supply its own question mark.
    if (alpha) {
        name += str("?alpha,");
        ChangeFlags(kWindowOpaque, false);
    }
    if (mipmap) {
        if (!alpha) name += str("?");
        name += str("mipmap,");
    }

    std::shared_ptr<TTexture> texture;
    // The style is asked again because name may by now hold option text even when no image was
    // given.
    if (style->GetString("image", str()).IsNotEmpty()) {
        if (mask.IsNotEmpty()) {
            texture = TTexture::GetWithMask(name, mask);
        } else {
            texture = TTexture::Get(name);
            if (texture && texture->HasAlpha()) ChangeFlags(kWindowOpaque, false);
        }
    }

    // Automatic scaling applies only at scale 1. On an 800 x 600 screen a 1000 x 500 texture has
    // sy 1.2, which is taken; a 1600 x 1200 one has sy 0.5, so sx, also 0.5, is used. A zero side
    // counts as ratio 1, which avoids a division by zero.
    if (texture && scale == 1.0f && style->GetBool("autoscale", false)) {
        int screenWidth = 0, screenHeight = 0;
        g_screenSize(&screenWidth, &screenHeight);
        const float sx = texture->GetWidth() ? float(screenWidth) / float(texture->GetWidth()) : 1.0f;
        const float sy = texture->GetHeight() ? float(screenHeight) / float(texture->GetHeight()) : 1.0f;
        scale = sy > 1.0f ? sy : sx;
    }

    SetImage(texture, scale);
    TWindow::Init(style);
}

void TImage::Draw()
{
    if (!m_texture) return;
    TRenderer* renderer = TRenderer::Instance();
    const bool began = renderer->Begin2d();
    TDrawSpec spec(TVec2(0.0f, 0.0f), m_alpha, m_scale, m_drawFlags | 0x8);
    if (m_rotated) {
        // Turn a quarter turn about the origin, then move the turned image
        // back so that its box starts at the window's origin.
        spec.matrix.Rotate(std::numbers::pi_v<float> / 2.0f);
        const float w = float(m_texture->GetWidth()), h = float(m_texture->GetHeight());
        const TVec2 corners[4] = {TVec2(0, 0), TVec2(w, 0), TVec2(0, h), TVec2(w, h)};
        // The minima start at 0 because the corner (0, 0) stays put under the turn. If the turn
        // sends (0, h) to (-h, 0), minX becomes -h and the image is moved by h.
        float minX = 0.0f, minY = 0.0f;
        for (const TVec2& c : corners) {
            const TVec2 t = spec.matrix.TransformPoint(c);
            minX = std::min(minX, t.x);
            minY = std::min(minY, t.y);
        }
        spec.matrix.SetTranslation(TVec2(-minX, -minY));
    }
    m_texture->Draw(spec);
    if (began) renderer->End2d();
}

}  // namespace TR50
