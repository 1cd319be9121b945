// The adapters between the window system's small drawing interfaces and the
// renderer. They hold a reference to the renderer that made them and are
// removed with it, so nothing reaches a renderer that is gone.
#include "core/window/windowrendererbinding.h"

#include <algorithm>
#include <cstring>

#include "core/base/log.h"
#include "core/base/apphost.h"
#include "core/base/strformat.h"
#include "core/render/debugoverlay.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/window/markuptext.h"
#include "core/window/windowmanager.h"
#include "core/window/windowrenderer.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

TColor ColorFromArgb(uint32_t argb) {
    return TColor(float(argb >> 16 & 0xFF) / 255.0f, float(argb >> 8 & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                  float(argb >> 24) / 255.0f);
}

class TRendererWindowAdapter : public TWindowRenderer {
public:
    explicit TRendererWindowAdapter(TRenderer& renderer) : m_renderer(renderer) {}
    bool BeginDraw() override { return m_renderer.BeginDraw(); }
    void EndDraw() override { m_renderer.EndDraw(); }
    void ClearDepth(float depth) override { m_renderer.ClearDepth(depth); }
    TRect GetClipRect() override { return m_renderer.GetClipRect(); }
    void PushClipRect(const TRect& rect) override { m_renderer.PushClipRect(rect); }
    void PopClipRect() override { m_renderer.PopClipRect(); }
    TRect GetViewport() override { return m_renderer.GetViewport(); }
    void PushViewport(const TRect& rect) override { m_renderer.PushViewport(rect); }
    void PopViewport() override { m_renderer.PopViewport(); }
    void FillRect(const TRect& rect, const TColor& color) override { m_renderer.FillRect(rect, color); }

private:
    TRenderer& m_renderer;
};

class TRendererGlyphScreen : public TGlyphScreen {
public:
    explicit TRendererGlyphScreen(TRenderer& renderer) : m_renderer(renderer) {}

    void ClearDefaultTexture() override {
        if (auto effect = m_renderer.Get2dEffect()) effect->SetTexture(nullptr);
    }

    void DrawLineList(const TGlyphVertex* vertices, int vertexCount) override {
        static_assert(sizeof(TGlyphVertex) == sizeof(TVertexScreen), "glyph vertices are screen vertices");
        if (!vertices || vertexCount < 2) return;
        // The renderer copies the vertices before it draws; it only reads them.
        m_renderer.DrawVertices(kPrimLineList,
                                TVertexSet(kVertexScreen, const_cast<TGlyphVertex*>(vertices), vertexCount & ~1));
    }

    void Invalidate() override {
        if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
    }

    bool BeginCalibration(int width, int height) override {
        EndCalibrationTarget();
        if (m_renderer.IsDrawing()) return false;
        m_target = TTexture::Create(width, height, true, 1);
        if (!m_target) return false;
        // The render-target pass sets its own viewport; the clip covers the
        // whole target while it is open. Its 2-D draws neither test nor
        // write depth, so the depth buffer is left uncleared (on the
        // software GL driver a depth clear of a part of the shared depth
        // buffer costs a shader build of its own).
        if (!m_renderer.BeginRenderTarget(m_target, false)) {
            EndCalibrationTarget();
            return false;
        }
        m_open = true;
        if (!m_renderer.State().clipStack.empty()) {
            m_renderer.PushClipRect(TRect(0, 0, width, height));
            m_pushed = true;
        }
        if (!m_renderer.Begin2d()) {
            EndCalibrationTarget();
            return false;
        }
        m_in2d = true;
        return true;
    }

    void FillCalibrationRect(int left, int top, int right, int bottom, uint32_t argb) override {
        if (!m_in2d) return;
        // All of the target: a colour clear gives the same pixels as the
        // opaque fill, and the software GL driver clears a whole target
        // without building a shader for it.
        if (left <= 0 && top <= 0 && right >= m_target->GetWidth() && bottom >= m_target->GetHeight() &&
            (argb >> 24) == 0xFF) {
            m_renderer.Impl().ClearTarget(argb, kClearTarget);
            return;
        }
        // Straight to the target: the front end's fill would clip to the
        // screen size.
        m_renderer.Impl().FillRect(left, top, right, bottom, ColorFromArgb(argb), nullptr);
    }

    bool EndCalibration(std::vector<uint32_t>& pixels, int rows) override {
        TTexturePtr target = m_target;
        bool drawn = m_in2d;
        EndCalibrationTarget();
        if (!target || !drawn) return false;
        TPixelLock lock(target, kLockReadOnlyMode);
        if (!lock.Holds()) return false;
        const uint32_t* bits = lock.Pixels();
        const int pitch = lock.Pitch();
        const int w = target->GetWidth(), h = std::min(rows, target->GetHeight());
        bool ok = bits && pitch >= w && w > 0 && h > 0;
        if (ok) {
            pixels.resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y)
                std::memcpy(pixels.data() + size_t(y) * size_t(w), bits + size_t(y) * size_t(pitch), size_t(w) * 4);
        }
        return ok;
    }

private:
    void EndCalibrationTarget() {
        if (m_in2d) m_renderer.End2d();
        if (m_pushed) m_renderer.PopClipRect();
        if (m_open) m_renderer.EndRenderTarget();
        m_in2d = m_open = m_pushed = false;
        m_target.reset();
    }

    TRenderer& m_renderer;
    TTexturePtr m_target;
    bool m_pushed = false, m_open = false, m_in2d = false;
};

class TRendererTextScreen : public TTextScreen {
public:
    explicit TRendererTextScreen(TRenderer& renderer) : m_renderer(renderer) {}

    TVec2 GetDrawOffset() override {
        TRect viewport = m_renderer.GetViewport();
        TVec2 offset(float(viewport.left), float(viewport.top));
        TPlatformHost* platform = TPlatformHost::Get();
        if (platform && m_renderer.IsOnScreen()) {
            int x = 0, y = 0;
            platform->GetViewportOffset(x, y);
            offset += TVec2(float(x), float(y));
        }
        return offset;
    }

    float GetViewportScale() override {
        TPlatformHost* platform = TPlatformHost::Get();
        return platform && platform->IsHosted() ? platform->GetViewportScale() : 1.0f;
    }

private:
    TRenderer& m_renderer;
};

struct TBinding {
    TRenderer* renderer = nullptr;
    std::unique_ptr<TRendererWindowAdapter> window;
    std::unique_ptr<TRendererGlyphScreen> glyphs;
    std::unique_ptr<TRendererTextScreen> text;
};
TBinding s_binding;

// The debug overlay's text block as markup text.
class TMarkupOverlayText : public TOverlayText {
public:
    explicit TMarkupOverlayText(std::unique_ptr<TTextGraphic> text) : m_text(std::move(text)) {}
    const str& GetText() const override { return m_text->GetText(); }
    void SetText(const str& text) override { m_text->SetText(text); }
    void Draw(const TVec2& at) override { m_text->Draw(at, 512, 1.0f, 1.0f, nullptr); }

private:
    std::unique_ptr<TTextGraphic> m_text;
};

std::unique_ptr<TOverlayText> MakeOverlayText() {
    std::unique_ptr<TTextGraphic> text = TTextGraphic::Create("", 512, 512, 0, "", 16, TColor(1, 0, 0, 1));
    if (!text) return nullptr;
    return std::make_unique<TMarkupOverlayText>(std::move(text));
}

// Every program that links the window library draws windows and text
// through the renderer it makes: the renderer's hooks and the overlay's
// text maker are set before main (the library's link options keep this
// file in every such program, see TR50_WindowSystemBindingAnchor).
const bool s_registered = [] {
    SetRendererHooks(&InstallWindowSystemBinding, &RemoveWindowSystemBinding);
    SetOverlayTextMaker(&MakeOverlayText);
    return true;
}();

}  // namespace

extern "C" const bool* TR50_WindowSystemBindingAnchor() { return &s_registered; }

void InstallWindowSystemBinding(TRenderer& renderer) {
    if (s_binding.renderer) RemoveWindowSystemBinding(*s_binding.renderer);
    s_binding.renderer = &renderer;
    s_binding.window = std::make_unique<TRendererWindowAdapter>(renderer);
    s_binding.glyphs = std::make_unique<TRendererGlyphScreen>(renderer);
    s_binding.text = std::make_unique<TRendererTextScreen>(renderer);
    SetWindowRenderer(s_binding.window.get());
    TCvMiniVecDraw::SetDefaultScreen(s_binding.glyphs.get());
    SetTextScreen(s_binding.text.get());
}

void RemoveWindowSystemBinding(TRenderer& renderer) {
    if (s_binding.renderer != &renderer) return;
    // Only links that are still ours are taken away: a test may have put
    // its own in place since.
    if (GetWindowRenderer() == s_binding.window.get()) SetWindowRenderer(nullptr);
    if (TCvMiniVecDraw* raster = TCvMiniVecDraw::GetExisting()) raster->End();
    TCvMiniVecDraw::SetDefaultScreen(nullptr);
    SetTextScreen(nullptr);
    s_binding = TBinding{};
}

bool TTextureGlyphTarget::Lock(TGlyphPixels* out) {
    if (!m_texture || m_locked) return false;
    TPixelLock lock(m_texture, kLockReadWrite);
    if (!lock.Holds()) {
        DebugOut(StrFormat("Text could not lock the texture %s to draw into it", m_texture->GetName().c_str()));
        return false;
    }
    uint32_t* pixels = lock.Pixels();
    const int pitch = lock.Pitch();
    const int w = m_texture->GetWidth(), h = m_texture->GetHeight();
    if (!pixels || w <= 0 || h <= 0 || pitch < w) return false;
    out->pixels = pixels;
    out->width = w;
    out->height = h;
    out->pitch = pitch;
    // Locked until this target's Unlock.
    lock.Keep();
    m_locked = true;
    return true;
}

void TTextureGlyphTarget::Unlock() {
    if (!m_locked) return;
    m_locked = false;
    m_texture->Unlock();
}

std::shared_ptr<TGlyphTarget> MakeGlyphTarget(const TTexturePtr& texture) {
    if (!texture) return nullptr;
    return std::make_shared<TTextureGlyphTarget>(texture);
}

}  // namespace TR50
