// TRenderer: the process-wide drawing facade through which windows,
// sprites, text, particles and models draw. It keeps the frame, 2-D, 3-D
// and render-target states, the clip and viewport stacks, the current
// effect and the frame statistics, owns the draw cache and the device back
// end, and holds the renderer lock for every open frame or render-target
// pass. Misuse is reported as a log line and the call refused or finished
// as far as possible; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/color.h"
#include "core/base/matrix.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/thread.h"
#include "core/render/drawcache.h"
#include "core/render/effect.h"
#include "core/render/rendererimpl.h"

namespace TR50 {

class TTexture;
using TTexturePtr = std::shared_ptr<TTexture>;
class TOverlayText;

struct TRendererState {
    TRendererState();
    ~TRendererState();
    uint32_t thrashRing[60] = {};
    uint32_t ringIndex = 0;
    float framesPerSecond = 0;
    float averageThrash = 0;
    uint32_t maximumThrash = 0;
    uint32_t lastFrameTime = 0;
    uint32_t frameTimeRing[60] = {};
    bool overlay = false;
    TTexturePtr requestedTexture;
    TTexturePtr deviceTexture;
    TTexturePtr captureTexture;
    std::vector<TRect> clipStack;
    std::vector<TRect> viewportStack;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool in2d = false, in3d = false, drawing = false, renderTarget = false;
    bool statisticsLogging = true;
    bool viewIs2d = false, worldIs2d = false, projectionIs2d = false, device2d = false;
    TRenderStateBlock renderStateBlock;
    std::unique_ptr<TDrawCache> drawCache;
    TMutex lock;
    TEffectPtr currentEffect;
    std::shared_ptr<T2dEffect> default2dEffect;
    // The debug overlay's text, made on the first overlay frame.
    std::unique_ptr<TOverlayText> overlayText;
};

class TRenderer;

// What a library above the renderer attaches to it: created runs with the
// renderer right after TRenderer::Instance made it, destroying before
// TRenderer::Destroy takes it apart. The window library installs its
// drawing links through them (core/window/windowrendererbinding.h).
using TRendererHook = void (*)(TRenderer& renderer);
void SetRendererHooks(TRendererHook created, TRendererHook destroying);

class TRenderer : private TRendererFront {
public:
    // The facade, made on first call with its state, back end, draw cache
    // and default 2-D effect.
    static TRenderer* Instance();
    // Null before the first Instance and after Destroy.
    static TRenderer* Get();
    static void Destroy();

    bool BeginDraw();
    void EndDraw();
    // Opens a pass into the render-target texture; the depth buffer under
    // it is cleared to 1 unless the pass draws without depth (clearDepth
    // false), which spares the clear.
    bool BeginRenderTarget(const TTexturePtr& texture, bool clearDepth = true);
    void EndRenderTarget();
    bool Begin2d();
    void End2d();
    bool Begin3d();
    void End3d();
    bool IsIn2d() const { return m_state->in2d; }
    bool IsIn3d() const { return m_state->in3d; }
    bool IsDrawing() const { return m_state->drawing || m_state->renderTarget; }
    bool IsOnScreen() const { return !m_state->renderTarget; }

    void SetOption(const str& key, const str& value);
    str GetOption(const str& key) const;

    void DrawVertices(int primitive, const TVertexSet& set);
    void DrawIndexedVertices(int primitive, const TVertexSet& set, const uint16_t* indices, int count);
    void FillRect(const TRect& rect, const TColor& color, const TTexturePtr& texture = nullptr);

    void SetEffect(const TEffectPtr& effect);
    const TEffectPtr& GetEffect() const { return m_state->currentEffect; }
    std::shared_ptr<T2dEffect> Get2dEffect() const { return m_state->default2dEffect; }
    TTexturePtr SetTexture(const TTexturePtr& texture);

    void SetWorldMatrix(const TMat4& m);
    void SetViewMatrix(const TMat4& m);
    void SetProjectionMatrix(const TMat4& m);
    TMat4 GetWorldMatrix() const { return m_impl->GetWorldMatrix(); }
    TMat4 GetViewMatrix() const { return m_impl->GetViewMatrix(); }
    TMat4 GetProjectionMatrix() const { return m_impl->GetProjectionMatrix(); }
    void SetOrthoProjection(float nearZ, float farZ);
    void ClearDepth(float depth);

    void SetClipRect(const TRect& rect);
    void PushClipRect(const TRect& rect);
    void PopClipRect();
    TRect GetClipRect() const;
    void SetViewport(const TRect& rect);
    void PushViewport(const TRect& rect);
    void PopViewport();
    TRect GetViewport() const { return m_impl->GetViewport(); }
    TColor GetAmbientColor() const { return m_state->renderStateBlock.ambient; }
    // The scene lights that 3-D effects take after their own lights.
    std::vector<TLight>& GetSceneLights() { return m_state->renderStateBlock.lights; }

    void SetCaptureTexture(const TTexturePtr& texture);
    TTexturePtr GetCaptureTexture() const { return m_state->captureTexture; }
    // Flips the overlay; true when it is now off.
    bool ToggleDebugOverlay();

    // Pushes (0, 0)-(1024, 768) / pops it.
    void PushFullScreenClip() { PushClipRect(TRect(0, 0, 1024, 768)); }
    void PopClip() { PopClipRect(); }

    TRendererImpl& Impl() { return *m_impl; }
    TDrawCache& Cache() { return *m_state->drawCache; }
    TMutex& GetLock() { return m_state->lock; }
    const TRendererState& State() const { return *m_state; }

private:
    TRenderer();
    ~TRenderer() override;
    void Flush() { m_state->drawCache->Flush(); }
    void FrameStatistics();
    void DrawDebugOverlay();
    void Draw(int primitive, const TVertexSet& set, const uint16_t* indices, int count, const char* name);

    // The back end's view of the facade.
    bool FrontBeginDraw() override { return BeginDraw(); }
    void FrontEndDraw() override { EndDraw(); }
    bool FrontBegin2d() override { return Begin2d(); }
    void FrontEnd2d() override { End2d(); }
    bool FrontBegin3d() override { return Begin3d(); }
    void FrontEnd3d() override { End3d(); }
    bool FrontIsIn2d() const override { return IsIn2d(); }
    bool FrontIsIn3d() const override { return IsIn3d(); }
    bool FrontIsDrawing() const override { return IsDrawing(); }
    void FrontPushViewport(const TRect& r) override { PushViewport(r); }
    void FrontPopViewport() override { PopViewport(); }
    void FrontSetViewport(const TRect& r) override { SetViewport(r); }
    void FrontSetMatrix(int which, const TMat4& m) override;
    TTexturePtr FrontGetCaptureTexture() const override { return m_state->captureTexture; }
    void FrontClearCapture() override { m_state->captureTexture.reset(); }
    void FrontForgetDeviceStates() override;

    std::unique_ptr<TRendererState> m_state;
    std::unique_ptr<TRendererImpl> m_impl;
};

// Begin2d on construction; End2d on End or destruction, only when it began.
class T2dScope {
public:
    T2dScope() : m_began(TRenderer::Instance()->Begin2d()) {}
    ~T2dScope() { End(); }
    T2dScope(const T2dScope&) = delete;
    T2dScope& operator=(const T2dScope&) = delete;
    void End() {
        if (!m_began) return;
        m_began = false;
        TRenderer::Instance()->End2d();
    }
    bool Began() const { return m_began; }

private:
    bool m_began;
};

}  // namespace TR50
