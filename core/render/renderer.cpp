// The renderer front end: frames under the renderer lock, the 2-D and 3-D
// states with their lazily applied set-up, effect passes, the clip and
// viewport stacks, fills, capture requests and the frame statistics.
#include "core/render/renderer.h"

#include "core/render/animatedtexture.h"
#include "core/asset/loader.h"
#include "core/base/timesource.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/render/proxytexture.h"
#include "core/render/texture.h"
#include "core/render/texturetracker.h"

namespace TR50 {

namespace {
// Runs drawing as nested blocks: a frame or render target takes the renderer lock, a 2-D or 3-D
// block inside it sets up the device, and Draw sends vertices through the passes of the current
// effect. Vertices of batching passes gather in the draw cache, so whatever changes device state
// calls Flush first, or they would be drawn under the new state. The marks viewIs2d, worldIs2d,
// projectionIs2d and device2d record what the device already has, which lets Begin2d skip set-up
// that still holds.
TRenderer* g_renderer = nullptr;
TRendererHook g_createdHook = nullptr;
TRendererHook g_destroyingHook = nullptr;
uint32_t g_lastStatisticsLog = 0;

}  // namespace

// The created hook runs only when Instance makes a renderer, so it must be set before that;
// setting it later does not call it for an existing one.
void SetRendererHooks(TRendererHook created, TRendererHook destroying) {
    g_createdHook = created;
    g_destroyingHook = destroying;
}

TRenderer* TRenderer::Instance() {
    if (!g_renderer) {
        g_renderer = new TRenderer();
        // A thread that waits for a background load gives up the renderer
        // lock meanwhile: the loader thread takes it to create the texture.
        TLoader::SetRendererHooks(&g_renderer->GetLock(), nullptr);
        // g_renderer is already set, so a hook that calls Instance gets this renderer and does not
        // make a second one.
        if (g_createdHook) g_createdHook(*g_renderer);
    }
    return g_renderer;
}

// Never creates one: null before the first Instance and after Destroy.
TRenderer* TRenderer::Get() { return g_renderer; }

void TRenderer::Destroy() {
    TTextureTracker::Instance().Clear();
    // The hook runs while the renderer is still whole and reachable through Get.
    if (g_renderer && g_destroyingHook) g_destroyingHook(*g_renderer);
    // Textures the renderer's state still holds go with it; they must not
    // find a renderer half taken apart.
    TRenderer* renderer = g_renderer;
    g_renderer = nullptr;
    // The loader was given the address of this renderer's lock, so it is taken back before the
    // delete.
    TLoader::SetRendererHooks(nullptr, nullptr);
    delete renderer;
}

TRenderer::TRenderer() : m_state(std::make_unique<TRendererState>()), m_impl(std::make_unique<TRendererImpl>()) {
    m_impl->SetFront(this);
    m_state->drawCache = std::make_unique<TDrawCache>(m_impl.get());
    m_state->default2dEffect = std::make_shared<T2dEffect>();
}

TRenderer::~TRenderer() {
    // A frame left open by a failed shutdown is closed without drawing.
    while (m_state->lock.GetHoldsOfCallingThread() > 0) m_state->lock.Unlock();
    m_impl->SetFront(nullptr);
    m_impl.reset();
    m_state.reset();
}

// --- Frames ---

bool TRenderer::BeginDraw() {
    // A frame inside a frame would leave the lock held once more than any
    // EndDraw gives back; it is refused and the open frame goes on.
    if (m_state->drawing || m_state->renderTarget) {
        DebugOut("BeginDraw called while a frame is already open");
        return false;
    }
    TTextureTracker::Instance().BeginFrame();
    // Held by the frame until EndDraw once the frame has begun; let go here
    // however the beginning fails.
    TMutexLock frame(m_state->lock);
    m_state->drawing = m_impl->BeginDraw();
    // Keep leaves the lock held past the guard's end; EndDraw gives that hold back. Without it the
    // frame would go on unlocked.
    if (m_state->drawing) frame.Keep();
    return m_state->drawing;
}

void TRenderer::EndDraw() {
    Flush();
    // Without an open frame there is nothing to end and no lock to give back.
    if (!m_state->drawing || m_state->lock.GetHoldsOfCallingThread() == 0) return;
    FrameStatistics();
    if (m_state->overlay) DrawDebugOverlay();
    m_impl->EndDraw();
    // Cleared while the lock is still held, so the next thread to take it finds the frame closed.
    m_state->drawing = false;
    m_state->lock.Unlock();
}

bool TRenderer::BeginRenderTarget(const TTexturePtr& texture, bool clearDepth) {
    Flush();
    // Targets do not nest and cannot be opened inside a frame: a texture has to be rendered before
    // BeginDraw or after EndDraw.
    if (m_state->drawing || m_state->renderTarget) return false;
    // Held until EndRenderTarget once the target is set, as a frame's.
    TMutexLock frame(m_state->lock);
    // Set ahead of the device call, so a frame or target begun during that call is refused; the
    // call's answer then replaces it.
    m_state->renderTarget = true;
    try {
        m_state->renderTarget = m_impl->BeginRenderTarget(texture);
    } catch (...) {
        // No target was set: the mark goes with the lock.
        m_state->renderTarget = false;
        throw;
    }
    // A render target counts as an open frame as well, and EndRenderTarget clears both marks.
    m_state->drawing = m_state->renderTarget;
    if (m_state->renderTarget) frame.Keep();
    if (clearDepth) ClearDepth(1.0f);
    return m_state->renderTarget;
}

void TRenderer::EndRenderTarget() {
    Flush();
    if (!m_state->renderTarget || m_state->lock.GetHoldsOfCallingThread() == 0) return;
    m_impl->EndRenderTarget();
    m_state->renderTarget = false;
    m_state->drawing = false;
    m_state->lock.Unlock();
}

bool TRenderer::Begin2d() {
    if (m_state->in2d) {
        DebugOut("Begin2d called when already in Begin2d state");
        return false;
    }
    if (m_state->in3d) {
        DebugOut("Begin2d called when already in Begin3d state");
        return false;
    }
    if (!m_state->drawing && !m_state->renderTarget) {
        DebugOut("ERROR: Calling Begin2d outside of a BeginDraw or BeginRenderTarget block!");
        return false;
    }
    // Must come before in2d is set, because SetEffect ignores calls inside a 2-D block. For the
    // same reason the effect stays the same until End2d.
    SetEffect(Get2dEffect());
    T2dEffect& e = *m_state->default2dEffect;
    // The default effect's states are set again for each block, so changes made to them in an
    // earlier block do not carry over.
    e.SetColorWrite(true);
    e.SetAlphaWrite(true);
    e.SetAddressU(0);
    e.SetAddressV(0);
    e.SetBlendMode(0);
    e.SetFilter(1);
    e.SetDepthTest(false);
    e.SetDepthWrite(false);
    e.SetCullMode(1);
    if (!m_state->viewIs2d) {
        SetViewMatrix(TMat4());
        // Marked after the call, since SetViewMatrix itself clears the mark. The world matrix and
        // the projection below follow the same order.
        m_state->viewIs2d = true;
    }
    if (!m_state->worldIs2d) {
        SetWorldMatrix(TMat4());
        m_state->worldIs2d = true;
    }
    // device2d outlives End2d, so consecutive 2-D blocks set the device up once. Begin3d and
    // FrontForgetDeviceStates clear it, and after a failure it stays false and the next block
    // tries again.
    if (!m_state->device2d) m_state->device2d = m_impl->Begin2d();
    m_state->in2d = m_state->device2d;
    if (!m_state->projectionIs2d) {
        SetOrthoProjection(0, 1);
        m_state->projectionIs2d = true;
    }
    return m_state->in2d;
}

void TRenderer::End2d() {
    if (!m_state->in2d) {
        DebugOut("End2d called when not in Begin2d state");
        return;
    }
    if (!m_state->drawing && !m_state->renderTarget)
        DebugOut("ERROR: Calling End2d after EndDraw or EndRenderTarget!");
    m_impl->End2d();
    // True only if the block set a view of its own. The identity goes back, but the mark stays
    // false, so the next Begin2d sends the matrix once more.
    if (!m_state->viewIs2d) SetViewMatrix(TMat4());
    if (!m_state->worldIs2d) SetWorldMatrix(TMat4());
    m_state->in2d = false;
}

bool TRenderer::Begin3d() {
    if (m_state->in2d) {
        DebugOut("Begin3d called when already in Begin2d state");
        return false;
    }
    if (m_state->in3d) {
        DebugOut("Begin3d called when already in Begin3d state");
        return false;
    }
    if (!m_state->drawing && !m_state->renderTarget) {
        DebugOut("ERROR: Calling Begin3d outside of a BeginDraw or BeginRenderTarget block!");
        return false;
    }
    // Makes the next Begin2d set the device up again.
    m_state->device2d = false;
    // All three matrices start at the identity, so a caller's own matrices must be set after
    // Begin3d; any set earlier are lost. The calls also clear the 2-D marks.
    SetViewMatrix(TMat4());
    SetWorldMatrix(TMat4());
    SetProjectionMatrix(TMat4());
    m_state->in3d = m_impl->Begin3d();
    return m_state->in3d;
}

void TRenderer::End3d() {
    if (!m_state->in3d) {
        DebugOut("End3d called when not in Begin3d state");
        return;
    }
    if (!m_state->drawing && !m_state->renderTarget) DebugOut("Calling End3d after EndDraw or EndRenderTarget!");
    m_impl->End3d();
    // The projection is left as the block set it; its 2-D mark is already false, so Begin2d
    // replaces it.
    SetWorldMatrix(TMat4());
    SetViewMatrix(TMat4());
    m_state->in3d = false;
}

// --- Options ---

void TRenderer::SetOption(const str& key, const str& value) {
    if (key == "fps") {
        m_state->statisticsLogging = value.ToInt() != 0;
    } else if (key == "initcache") {
        // The one key that is not passed on to the implementation.
        m_state->drawCache->Init();
        return;
    } else if (key == "width") {
        // Width and height are kept here too: FillRect clips to them and SetCaptureTexture
        // compares against them.
        m_state->screenWidth = value.ToInt();
    } else if (key == "height") {
        m_state->screenHeight = value.ToInt();
    }
    m_impl->SetOption(key, value);
}

str TRenderer::GetOption(const str& key) const { return m_impl->GetOption(key); }

// --- Drawing ---

void TRenderer::Draw(int primitive, const TVertexSet& set, const uint16_t* indices, int count, const char* name) {
    if (!m_state->in2d && !m_state->in3d) {
        DebugOut(StrFormat("%s called when not in Begin2d or Begin3d state", name));
        return;
    }
    TEffectPtr effect = m_state->currentEffect;
    if (!effect) return;
    // Vertices already cached were queued under the effect's earlier states and must go out before
    // the new ones are applied.
    if (effect->ConsumeDirty()) Flush();
    for (TEffectPtr pass = effect; pass; pass = pass->GetNext()) {
        // SetTexture may answer another texture than the pass asked for, or null, and it is that
        // answer the implementation is told to use.
        m_impl->SetWantedTexture(SetTexture(pass->GetTexture()));
        // The answer chooses the path: true gathers the vertices in the draw cache, false lets the
        // pass draw them itself.
        bool batch = pass->ApplyStates(*m_impl);
        if (batch) {
            if (indices) m_state->drawCache->AddIndexedVertices(primitive, set, indices, count);
            else m_state->drawCache->AddVertices(primitive, set);
        } else {
            pass->Draw(primitive, set, indices, count);
        }
        // Passes must reach the device in order, so the cache is emptied between them. The last
        // pass is not flushed, which lets later draws with the same states join its batch; three
        // passes flush twice here.
        if (pass->GetNext()) Flush();
    }
}

void TRenderer::DrawVertices(int primitive, const TVertexSet& set) {
    Draw(primitive, set, nullptr, 0, "DrawVertices");
}

void TRenderer::DrawIndexedVertices(int primitive, const TVertexSet& set, const uint16_t* indices, int count) {
    Draw(primitive, set, indices, count, "DrawIndexedVertices");
}

TTexturePtr TRenderer::SetTexture(const TTexturePtr& requested) {
    TTexturePtr texture = requested;
    if (texture && !texture->IsLoaded()) texture->LoadNow();
    // A texture that reports itself slow is dropped, and the draw goes on with none.
    if (texture && texture->IsSlow()) texture.reset();
    // An animated texture shows its current frame when that frame is a
    // proxy, and nothing otherwise. It is resolved on every call, since its
    // frame may have moved to another page since the last draw.
    if (texture && texture->IsKindOf(&TAnimatedTexture::ClassId)) {
        TTexturePtr frame = static_cast<const TAnimatedTexture&>(*texture).GetCurrentFrameTexture();
        texture = frame && frame->IsKindOf(&TProxyTexture::ClassId) ? frame : nullptr;
    }
    // The same texture as last time changes nothing and breaks no batch. The comparison uses the
    // resolved texture, so an animation that has moved to another frame is noticed.
    if (texture == m_state->requestedTexture) return texture;
    // A proxy binds its source.
    TTexturePtr source = texture ? texture->GetProxySource() : nullptr;
    if (source) {
        // Two proxies of one atlas page share a source, so switching between them keeps the batch;
        // only a change of page flushes.
        if (source != m_state->deviceTexture) {
            Flush();
            m_state->deviceTexture = source;
        }
    } else {
        Flush();
        m_state->deviceTexture = texture;
    }
    m_state->requestedTexture = texture;
    return texture;
}

void TRenderer::SetEffect(const TEffectPtr& effect) {
    // Inside a 2-D block the call has no effect and logs nothing.
    if (m_state->in2d) return;
    if (effect != m_state->currentEffect) Flush();
    m_state->currentEffect = effect;
}

void TRenderer::FillRect(const TRect& rect, const TColor& color, const TTexturePtr& texture) {
    Flush();
    if (texture && texture->IsRenderTarget()) {
        TRect whole(0, 0, texture->GetWidth(), texture->GetHeight());
        // The recursive fill below takes its origin and limits from the viewport, so the viewport
        // must cover the whole target first. Both pops run whether or not the target could be
        // opened.
        PushViewport(whole);
        PushClipRect(whole);
        if (BeginRenderTarget(texture)) {
            FillRect(rect, color);
            EndRenderTarget();
        } else {
            DebugOut("Attempt to draw to a render target texture with FillRect, and BeginRenderTarget() failed");
        }
        PopClipRect();
        PopViewport();
        return;
    }
    TRect r = rect;
    if (texture) {
        int w = texture->GetWidth(), h = texture->GetHeight();
        if (r.left > w || r.top > h || r.right < 0 || r.bottom < 0) return;
        // In a 256 x 256 texture, (-10, 20, 300, 40) becomes (0, 20, 256, 40).
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, w);
        r.bottom = std::min(r.bottom, h);
        m_impl->FillRect(r.left, r.top, r.right, r.bottom, color, texture);
        // The projection is treated as changed by the fill, so the next Begin2d sets it again.
        m_state->projectionIs2d = false;
        return;
    }
    TRect vp = m_impl->GetViewport();
    // The rectangle counts from the viewport's corner. With a viewport of (100, 50, 500, 350),
    // (-20, 10, 600, 40) moves to (80, 60, 700, 90), and the next step cuts it to (100, 60, 500,
    // 90).
    r = TRect(r.left + vp.left, r.top + vp.top, r.right + vp.left, r.bottom + vp.top);
    r = TRect(std::max(r.left, vp.left), std::max(r.top, vp.top), std::min(r.right, vp.right),
              std::min(r.bottom, vp.bottom));
    int sw = m_state->screenWidth, sh = m_state->screenHeight;
    if (r.left > sw || r.top > sh || r.right < 0 || r.bottom < 0) return;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, sw);
    r.bottom = std::min(r.bottom, sh);
    m_impl->FillRect(r.left, r.top, r.right, r.bottom, color, nullptr);
    m_state->projectionIs2d = false;
}

// --- Matrices ---

void TRenderer::SetWorldMatrix(const TMat4& m) {
    Flush();
    // Any matrix set from outside counts as not 2-D, even an identity; Begin2d restores the mark
    // after its own call.
    m_state->worldIs2d = false;
    m_impl->SetWorldMatrix(m);
}

void TRenderer::SetViewMatrix(const TMat4& m) {
    Flush();
    m_state->viewIs2d = false;
    m_impl->SetViewMatrix(m);
}

void TRenderer::SetProjectionMatrix(const TMat4& m) {
    Flush();
    m_state->projectionIs2d = false;
    m_impl->SetProjectionMatrix(m);
}

void TRenderer::FrontForgetDeviceStates() {
    // A reset left the device's transforms at the identity and its 2-D
    // states at their defaults: the next 2-D block sets them again.
    m_state->viewIs2d = m_state->worldIs2d = m_state->projectionIs2d = m_state->device2d = false;
}

void TRenderer::FrontSetMatrix(int which, const TMat4& m) {
    // Goes through the setters, so the flush and the 2-D marks are kept up here as well.
    if (which == 0) SetWorldMatrix(m);
    else if (which == 1) SetViewMatrix(m);
    else SetProjectionMatrix(m);
}

void TRenderer::SetOrthoProjection(float nearZ, float farZ) {
    Flush();
    m_state->projectionIs2d = false;
    m_impl->Set2dProjection(nearZ, farZ);
}

void TRenderer::ClearDepth(float depth) {
    // Cached vertices must still be tested against the old depth values.
    Flush();
    m_impl->ClearDepth(depth);
}

// --- Clip rectangles and viewports ---

void TRenderer::SetClipRect(const TRect& rect) {
    m_state->projectionIs2d = false;
    std::vector<TRect>& stack = m_state->clipStack;
    if (stack.empty()) {
        Flush();
        stack.push_back(rect);
    } else if (stack.back() != rect) {
        // An equal rectangle needs no flush, though the device call below is made either way.
        Flush();
        stack.back() = rect;
    }
    m_impl->SetClipRect(stack.back());
}

void TRenderer::PushClipRect(const TRect& rect) {
    Flush();
    m_state->clipStack.push_back(rect);
    m_impl->SetClipRect(rect);
}

void TRenderer::PopClipRect() {
    std::vector<TRect>& stack = m_state->clipStack;
    // The bottom entry stays, so extra pops are harmless, and a rectangle pushed on an empty stack
    // remains in force until it is replaced.
    if (stack.size() < 2) return;
    Flush();
    stack.pop_back();
    m_impl->SetClipRect(stack.back());
}

TRect TRenderer::GetClipRect() const {
    return m_state->clipStack.empty() ? TRect() : m_state->clipStack.back();
}

void TRenderer::SetViewport(const TRect& rect) {
    std::vector<TRect>& stack = m_state->viewportStack;
    if (stack.empty()) {
        m_state->projectionIs2d = false;
        Flush();
        stack.push_back(rect);
    } else if (stack.back() != rect) {
        m_state->projectionIs2d = false;
        Flush();
        stack.back() = rect;
    }
    m_impl->SetViewport(rect.left, rect.top, rect.right, rect.bottom);
}

// On an empty stack the current viewport goes in twice: once as the entry
// a later pop returns to, once as the top that SetViewport replaces.
void TRenderer::PushViewport(const TRect& rect) {
    std::vector<TRect>& stack = m_state->viewportStack;
    const TRect current = m_impl->GetViewport();
    if (stack.empty()) stack.push_back(current);
    // A placeholder that SetViewport overwrites. From an empty stack with V current, pushing A
    // gives V, V and then V, A; pushing B after that gives V, A, B.
    stack.push_back(current);
    SetViewport(rect);
}

void TRenderer::PopViewport() {
    std::vector<TRect>& stack = m_state->viewportStack;
    if (stack.size() < 2) return;
    TRect below = stack[stack.size() - 2];
    SetViewport(below);
    // Removed only after SetViewport. Were it popped first, the top would already equal below, and
    // the flush and the projection mark would be skipped.
    stack.pop_back();
}

// --- Capture and statistics ---

void TRenderer::SetCaptureTexture(const TTexturePtr& texture) {
    if (!texture) {
        m_state->captureTexture.reset();
        return;
    }
    // Only a texture of the drawing area's size with device pixels.
    if (texture->GetWidth() != m_state->screenWidth || texture->GetHeight() != m_state->screenHeight ||
        !texture->GetDeviceTexture())
        return;
    // A texture that fails the test above leaves the earlier one in place; only null clears it.
    m_state->captureTexture = texture;
}

bool TRenderer::ToggleDebugOverlay() {
    m_state->overlay = !m_state->overlay;
    // Answers the state before the switch: turning the overlay on answers false.
    return !m_state->overlay;
}

void TRenderer::FrameStatistics() {
    TRendererState& s = *m_state;
    uint32_t now = uint32_t(GetEngineTime());
    // Adding 59 modulo 60 steps back one slot, so index 0 reads slot 59. The unsigned difference
    // stays right when the clock wraps.
    s.lastFrameTime = now - s.frameTimeRing[(s.ringIndex + 59) % 60];
    s.frameTimeRing[s.ringIndex] = now;
    s.thrashRing[s.ringIndex] = uint32_t(TTextureTracker::Instance().GetThrash());
    s.ringIndex = (s.ringIndex + 1) % 60;
    // The rest runs once every 60 frames, when the ring is full again.
    if (s.ringIndex != 0) return;
    uint32_t span = now - s.frameTimeRing[0];
    // The span runs from slot 0 to now, in milliseconds: 1200 gives 50. A span of zero gives 0
    // instead of a division by zero.
    s.framesPerSecond = span ? 60000.0f / float(span) : 0.0f;
    // The frame rate is renewed on every full ring, the thrash figures only when more than a
    // second has passed since the last time.
    if (now - g_lastStatisticsLog <= 1000) return;
    // 64 bits wide, because sixty 32-bit values can overflow 32 bits.
    uint64_t sum = 0;
    s.maximumThrash = 0;
    for (uint32_t t : s.thrashRing) {
        sum += t;
        s.maximumThrash = std::max(s.maximumThrash, t);
    }
    s.averageThrash = float(sum) / 60.0f;
    int capacity = TSettings::Get("virtualvram", "0").ToInt();
    if (s.statisticsLogging)
        DebugOut(StrFormat("fps: %5.2f | avg thrash: %9.1fkB  max thrash: %dkB @ virtual VRAM capacity %dMb",
                           double(s.framesPerSecond), double(s.averageThrash * (1.0f / 1024.0f)),
                           int(s.maximumThrash >> 10), capacity / 1048576));
    // Set even with logging off, so it also paces the thrash figures.
    g_lastStatisticsLog = now;
}

}  // namespace TR50
