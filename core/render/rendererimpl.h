// TRendererImpl: the device back end behind the renderer front end. Effects
// and the front end store the render states they want in the wanted block;
// each draw commits only what differs from the applied block, and every
// render, stage and sampler state goes through a cache of the last value
// sent, so no device state is set twice with the same value. Every failed
// device call is logged as "DX Error: %s (0x%x), File %s, Line %d". It also
// keeps the screen, viewport and scissor rectangles, render-target passes,
// the cursor, options, capabilities and device events.
//
// The front end (frames, 2-D and 3-D states, viewport stack, capture
// request) is reached through TRendererFront; without one a minimal front
// of the implementation's own serves, so the back end runs on its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/color.h"
#include "core/base/matrix.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/render/drawcache.h"
#include "platform/gpudevice.h"

namespace TR50 {

class TTexture;
class TGpuDevice;
class TGpuSurface;
class TGpuTexture;
using TTexturePtr = std::shared_ptr<TTexture>;

struct TLight {
    int32_t type = 0;  // 0 directional, 1 point, 2 spot
    TColor diffuse{1, 1, 1, 0};
    TColor specular;
    TColor ambient;
    TVec3 position;
    TVec3 direction{0, 0, 1};
    float range;
    float attenuation0 = 0, attenuation1 = 0, attenuation2 = 0;
    float theta = 0, phi = 0;
    bool enabled = true;
    TLight();
    bool operator==(const TLight& o) const;
    bool operator!=(const TLight& o) const { return !(*this == o); }
};

// The device material: diffuse, ambient, specular, emissive, power.
struct TMaterial {
    TColor diffuse, ambient, specular, emissive;
    float power = 0;
    bool operator==(const TMaterial& o) const;
    bool operator!=(const TMaterial& o) const { return !(*this == o); }
};
static_assert(sizeof(TMaterial) == 68, "material layout");

// Render states as effects ask for them. After Reset every state reads as
// not yet sent.
struct TRenderStateBlock {
    int32_t shadeMode = -1;   // 1 flat, 2 smooth, 3 toon, 4 wireframe
    int32_t blendMode = -1;
    int32_t filter = -1;      // 0 point, 1 linear
    std::array<std::array<int32_t, 2>, 8> addressing;  // per stage: 1 wrap, 2 mirror, other clamp
    int32_t cullMode = -1;    // 2 clockwise, 3 counter-clockwise, other none
    TTexturePtr texture;
    TTexturePtr deviceTexture;
    int32_t depthWrite = 2;
    int32_t depthTest = 2;
    int32_t colorWrite = 2;
    int32_t alphaWrite = 2;
    int32_t alphaRef = -1;    // 0 alpha test off
    TTexturePtr secondTexture;
    std::vector<TLight> lights;
    TColor ambient{0, 0, 0, -1};
    TMaterial material;

    TRenderStateBlock() { Reset(); }
    void Reset();
};

// What the implementation needs of the renderer front end.
class TRendererFront {
public:
    virtual ~TRendererFront() = default;
    virtual bool FrontBeginDraw() = 0;
    virtual void FrontEndDraw() = 0;
    virtual bool FrontBegin2d() = 0;
    virtual void FrontEnd2d() = 0;
    virtual bool FrontBegin3d() = 0;
    virtual void FrontEnd3d() = 0;
    virtual bool FrontIsIn2d() const = 0;
    virtual bool FrontIsIn3d() const = 0;
    // A frame or a render-target pass is open.
    virtual bool FrontIsDrawing() const = 0;
    virtual void FrontPushViewport(const TRect& r) = 0;
    virtual void FrontPopViewport() = 0;
    virtual void FrontSetViewport(const TRect& r) = 0;
    // Sets a transform through the front end (which flushes and forgets its
    // 2-D set-up): 0 world, 1 view, 2 projection.
    virtual void FrontSetMatrix(int which, const TMat4& m) = 0;
    virtual TTexturePtr FrontGetCaptureTexture() const = 0;
    virtual void FrontClearCapture() = 0;
    // The device was reset and holds its default states again: the front
    // end forgets the states it keeps on the device across frames, so that
    // its next frame sends them again.
    virtual void FrontForgetDeviceStates() = 0;
};

// The device the renderer uses: the framework's, or one a test installs.
TGpuDevice* GetRendererDevice();

class TRendererImpl {
public:
    TRendererImpl();
    ~TRendererImpl();
    TRendererImpl(const TRendererImpl&) = delete;
    TRendererImpl& operator=(const TRendererImpl&) = delete;

    void SetFront(TRendererFront* front) { m_front = front; }
    bool IsFrontIn2d() const;

    // --- Wanted states ---
    void SetShadeMode(int32_t mode) { m_wanted.shadeMode = mode; }
    void SetBlendMode(int32_t mode) { m_wanted.blendMode = mode; }
    void SetFilter(int32_t filter) { m_wanted.filter = filter; }
    void SetAddressing(int stage, int32_t u, int32_t v);
    void SetCullMode(int32_t mode) { m_wanted.cullMode = mode; }
    void SetDepthTest(int32_t on) { m_wanted.depthTest = on; }
    void SetDepthWrite(int32_t on) { m_wanted.depthWrite = on; }
    void SetColorWrite(int32_t on) { m_wanted.colorWrite = on; }
    void SetAlphaWrite(int32_t on) { m_wanted.alphaWrite = on; }
    void SetAlphaRef(int32_t ref) { m_wanted.alphaRef = ref; }
    void SetWantedTexture(const TTexturePtr& texture) { m_wanted.texture = texture; }
    const TTexturePtr& GetWantedTexture() const { return m_wanted.texture; }
    void SetSecondTexture(const TTexturePtr& texture) { m_wanted.secondTexture = texture; }
    void SetAmbientColor(const TColor& color) { m_wanted.ambient = color; }
    void SetMaterial(const TMaterial& material) { m_wanted.material = material; }
    // The light of that index, growing the list with default lights.
    TLight& GetLight(size_t index);
    TRenderStateBlock& GetWantedBlock() { return m_wanted; }
    const TRenderStateBlock& GetAppliedBlock() const { return m_applied; }

    // --- Frame ---
    bool BeginDraw();
    void EndDraw();
    bool Begin2d();
    void End2d() {}
    bool Begin3d();
    void End3d() {}

    // --- Transforms ---
    void SetWorldMatrix(const TMat4& m);
    void SetViewMatrix(const TMat4& m);
    void SetProjectionMatrix(const TMat4& m);
    TMat4 GetWorldMatrix() const;
    TMat4 GetViewMatrix() const;
    TMat4 GetProjectionMatrix() const;
    void Set2dProjection(float nearZ, float farZ);

    // --- Rectangles ---
    void SetScreenSize(int width, int height);
    const TRect& GetScreenRect() const { return m_screen; }
    void SetViewport(int left, int top, int right, int bottom);
    TRect GetViewport() const { return m_viewport; }
    void SetClipRect(const TRect& r);
    const TRect& GetClipRect() const { return m_scissor; }
    void ClearDepth(float z);
    // Clears the current target to a colour (and depth 1, stencil 0) over
    // the whole target; the main loop's clear at the start of a frame.
    // `buffers` (kClearTarget, kClearZBuffer, kClearStencil) limits it.
    void ClearTarget(uint32_t argb, uint32_t buffers = kClearTarget | kClearZBuffer | kClearStencil);

    // --- Drawing ---
    void DrawPrimitive(int primitive, const TVertexSet& set);
    void DrawIndexedPrimitive(int primitive, const TVertexSet& set, const uint16_t* indices, int count);
    void FillRect(int left, int top, int right, int bottom, const TColor& color, const TTexturePtr& texture);

    // --- Render targets ---
    bool BeginRenderTarget(const TTexturePtr& texture);
    void EndRenderTarget();
    bool IsRenderTargetOpen() const { return m_savedTarget != nullptr; }

    // --- Device ---
    // 0 reset finished, 1 reset begins, 2 created, 3 destroyed, 4 lost.
    void OnDeviceEvent(int code);
    bool IsDeviceReady() const { return !m_deviceLost; }
    // The normalisation cube map of the toon shading; null outside the span
    // from a reset to the next loss or destruction. A reset only marks it
    // due: it is made and filled at its first use after the reset (the
    // first toon draw), so a game that draws no toon shading never pays
    // for its six faces.
    const std::shared_ptr<TGpuTexture>& GetNormalCubeMap();
    bool IsLoaderPaused() const { return m_loaderPaused; }
    uint32_t GetMaxPrimitiveCount() const;
    bool NeedsSquareTextures() const;
    bool NeedsPowerOfTwoTextures() const;

    // --- Options ---
    void SetOption(const str& key, const str& value);
    str GetOption(const str& key) const;

    // --- Cursor ---
    void SetCursor(const TTexturePtr& texture, int hotX, int hotY);
    TPoint SetCursorPosition(int x, int y);

    // --- Statistics ---
    void StartResourceStats();
    void StopResourceStats();
    void DumpResourceStats();

    // Forgets every device state sent (the caches and the applied block).
    void ResetDeviceStateCaches();

    // Logs a failed result: "DX Error: ..." with the source line; an
    // out-of-video-memory result first tells the platform. True on success.
    static bool Check(uint32_t result, int line);

private:
    class TOwnFront;
    TRendererFront& Front();
    void Commit();
    bool ApplyBlend(int32_t mode);
    bool IsSpecialAdapter();
    void SetRS(uint32_t state, uint32_t value);
    void SetTSS(uint32_t stage, uint32_t state, uint32_t value);
    void SetSS(uint32_t stage, uint32_t state, uint32_t value);
    void Draw(int primitive, const TVertexSet& set, const uint16_t* indices, int count);
    void BindToonPrograms(TGpuDevice& d);
    void UnbindToonPrograms(TGpuDevice& d);
    void ApplyViewport(const TRect& r);

    int32_t m_isMirage3 = 2;
    int32_t m_isRadeon9600 = 2;
    // Read by the loader thread (IsDeviceReady, when it makes textures).
    std::atomic<bool> m_deviceLost{false};
    TRenderStateBlock m_wanted;
    TRenderStateBlock m_applied;
    TRect m_screen;
    TRect m_savedScreen;
    TRect m_viewport;
    TRect m_scissor;
    int32_t m_lastDeviceEvent = 0;
    bool m_loaderPaused = false;
    std::shared_ptr<TGpuTexture> m_cubeMap;
    bool m_cubeMapDue = false;  // a reset finished and the cube map is not filled since
    std::shared_ptr<TGpuSurface> m_savedTarget;
    std::shared_ptr<TGpuSurface> m_savedDepth;
    bool m_depthReplaced = false;
    bool m_queryCreated = false;
    bool m_inScene = false;
    // The device's toon programs are bound (until the next other draw).
    bool m_toonBound = false;
    TRendererFront* m_front = nullptr;
    std::unique_ptr<TOwnFront> m_ownFront;
};

// The process's implementation; null before construction and after
// destruction.
TRendererImpl* GetRendererImpl();

// The pointer relative to the game window's client area, less the viewport
// offset (where the game area sits in the back buffer). Without a platform
// object there is no offset: the plain client position.
void GetClientMousePosition(int& x, int& y);

}  // namespace TR50
