// The renderer's device back end: lazy, deduplicated state commits, the
// blend-mode table, draws, rectangles, render-target passes, the cursor,
// options and device events. Main thread only, under the renderer lock;
// only the device-ready flag is also read by the loader thread.
#include "core/render/rendererimpl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/asset/loader.h"
#include "core/base/apphost.h"
#include "core/base/dxerror.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/render/normalcubemap.h"
#include "core/render/pixellock.h"
#include "core/render/surfacetexture.h"
#include "core/render/texture.h"
#include "core/render/texturedata.h"
#include "platform/framework.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

TRendererImpl* g_impl = nullptr;

// The last value sent to the device per render state, per stage state and
// per sampler state (stage x 64 + state, all 8 stages); 0xCDCDCDCD marks a
// state not yet sent.
constexpr uint32_t kUnsent = 0xCDCDCDCDu;
uint32_t g_renderStateCache[256];
uint32_t g_stageStateCache[8 * 64];
uint32_t g_samplerStateCache[8 * 64];

void FillCaches() {
    std::fill(std::begin(g_renderStateCache), std::end(g_renderStateCache), kUnsent);
    std::fill(std::begin(g_stageStateCache), std::end(g_stageStateCache), kUnsent);
    std::fill(std::begin(g_samplerStateCache), std::end(g_samplerStateCache), kUnsent);
}

TGpuMatrix ToGpu(const TMat4& m) {
    TGpuMatrix g;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g.m[r][c] = m.At(r, c);
    return g;
}

TMat4 FromGpu(const TGpuMatrix& g) {
    TMat4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.At(r, c) = g.m[r][c];
    return m;
}

uint32_t FvfOf(int32_t type) {
    switch (type) {
    case kVertexNormalTex: return kFvfXyzNormalTex1;
    case kVertexScreen: return kFvfXyzRhwDiffuseTex1;
    default: return kFvfXyzDiffuseTex1;
    }
}

uint32_t PrimitiveCount(int primitive, uint32_t n) {
    switch (primitive) {
    case kPrimPointList: return n;
    case kPrimLineList: return n / 2;
    case kPrimLineStrip: return n > 0 ? n - 1 : 0;
    case kPrimTriangleList: return n / 3;
    case kPrimTriangleStrip:
    case kPrimTriangleFan: return n > 1 ? n - 2 : 0;
    default: return 0;
    }
}

uint32_t PackColor(const TColor& c) { return TColor32::FromColor(c).GetValue(); }

TGpuColorValue ToGpu(const TColor& c) { return TGpuColorValue{c.r, c.g, c.b, c.a}; }

bool SameColor(const TColor& a, const TColor& b) { return a == b; }

}  // namespace

#define DX(call) Check((call), __LINE__)

TGpuDevice* GetRendererDevice() { return GetCurrentGpuDevice(); }

TRendererImpl* GetRendererImpl() { return g_impl; }

// --- Plain structures ---

TLight::TLight() : range(std::sqrt(FLT_MAX)) {}

bool TLight::operator==(const TLight& o) const {
    return type == o.type && diffuse == o.diffuse && specular == o.specular && ambient == o.ambient &&
           position.x == o.position.x && position.y == o.position.y && position.z == o.position.z &&
           direction.x == o.direction.x && direction.y == o.direction.y && direction.z == o.direction.z &&
           range == o.range && attenuation0 == o.attenuation0 && attenuation1 == o.attenuation1 &&
           attenuation2 == o.attenuation2 && theta == o.theta && phi == o.phi && enabled == o.enabled;
}

bool TMaterial::operator==(const TMaterial& o) const {
    return diffuse == o.diffuse && ambient == o.ambient && specular == o.specular && emissive == o.emissive &&
           power == o.power;
}

void TRenderStateBlock::Reset() {
    shadeMode = blendMode = filter = cullMode = alphaRef = -1;
    for (auto& stage : addressing) stage = {-1, -1};
    texture.reset();
    deviceTexture.reset();
    secondTexture.reset();
    depthWrite = depthTest = colorWrite = alphaWrite = 2;
    lights.clear();
    ambient.a = -1;
    material.ambient.a = -100;
}

// --- The implementation's own front, used when no front end is set ---

class TRendererImpl::TOwnFront : public TRendererFront {
public:
    explicit TOwnFront(TRendererImpl& impl) : m_impl(impl) {}
    bool FrontBeginDraw() override { return m_drawing = m_impl.BeginDraw(); }
    void FrontEndDraw() override {
        m_impl.EndDraw();
        m_drawing = false;
    }
    bool FrontBegin2d() override {
        if (m_in2d || m_in3d || !FrontIsDrawing()) return false;
        m_impl.SetViewMatrix(TMat4());
        m_impl.SetWorldMatrix(TMat4());
        m_impl.Begin2d();
        m_impl.Set2dProjection(0, 1);
        return m_in2d = true;
    }
    void FrontEnd2d() override { m_in2d = false; }
    bool FrontBegin3d() override {
        if (m_in2d || m_in3d || !FrontIsDrawing()) return false;
        return m_in3d = m_impl.Begin3d();
    }
    void FrontEnd3d() override { m_in3d = false; }
    bool FrontIsIn2d() const override { return m_in2d; }
    bool FrontIsIn3d() const override { return m_in3d; }
    bool FrontIsDrawing() const override { return m_drawing || m_impl.IsRenderTargetOpen(); }
    void FrontPushViewport(const TRect& r) override {
        m_stack.push_back(m_impl.GetViewport());
        FrontSetViewport(r);
    }
    void FrontPopViewport() override {
        if (m_stack.empty()) return;
        FrontSetViewport(m_stack.back());
        m_stack.pop_back();
    }
    void FrontSetViewport(const TRect& r) override { m_impl.SetViewport(r.left, r.top, r.right, r.bottom); }
    void FrontSetMatrix(int which, const TMat4& m) override {
        if (which == 0) m_impl.SetWorldMatrix(m);
        else if (which == 1) m_impl.SetViewMatrix(m);
        else m_impl.SetProjectionMatrix(m);
    }
    TTexturePtr FrontGetCaptureTexture() const override { return nullptr; }
    void FrontClearCapture() override {}
    // Every 2-D block sends its transforms and states again.
    void FrontForgetDeviceStates() override {}

private:
    TRendererImpl& m_impl;
    bool m_drawing = false, m_in2d = false, m_in3d = false;
    std::vector<TRect> m_stack;
};

// --- Construction ---

TRendererImpl::TRendererImpl() : m_ownFront(std::make_unique<TOwnFront>(*this)) {
    g_impl = this;
    RegisterSurfaceTextureKinds();
    FillCaches();
    // The framework's hot keys: Alt+Enter toggles full screen, Escape does
    // not quit, Pause toggles the time pause.
    TFramework::Get().SetHotkeyHandling(true, false, true);
}

TRendererImpl::~TRendererImpl() {
    StopResourceStats();
    if (TLoader* loader = GetLoader()) loader->EndDeviceLoss();
    SetCursor(nullptr, 0, 0);
    m_savedTarget.reset();
    m_savedDepth.reset();
    if (g_impl == this) g_impl = nullptr;
}

TRendererFront& TRendererImpl::Front() { return m_front ? *m_front : *m_ownFront; }

bool TRendererImpl::IsFrontIn2d() const { return m_front ? m_front->FrontIsIn2d() : m_ownFront->FrontIsIn2d(); }

bool TRendererImpl::Check(uint32_t result, int line) {
    if (!(result & 0x80000000u)) return true;
    if (result == kD3dErrOutOfVideoMemory)
        if (TAppHost* platform = TAppHost::Get()) platform->OnOutOfVideoMemory();
    DebugOut(FormatDxError(result, "rendererimpl", line));
    return false;
}

void TRendererImpl::ResetDeviceStateCaches() {
    m_applied.Reset();
    FillCaches();
    Front().FrontForgetDeviceStates();
}

void TRendererImpl::SetAddressing(int stage, int32_t u, int32_t v) {
    if (stage < 0 || stage >= 8) return;
    m_wanted.addressing[size_t(stage)] = {u, v};
}

TLight& TRendererImpl::GetLight(size_t index) {
    if (m_wanted.lights.size() <= index) m_wanted.lights.resize(index + 1);
    return m_wanted.lights[index];
}

// --- Cached device states ---

void TRendererImpl::SetRS(uint32_t state, uint32_t value) {
    if (state >= 256 || g_renderStateCache[state] == value) return;
    g_renderStateCache[state] = value;
    if (TGpuDevice* d = GetRendererDevice()) DX(d->SetRenderState(state, value));
}

void TRendererImpl::SetTSS(uint32_t stage, uint32_t state, uint32_t value) {
    if (stage >= 8 || state >= 64) return;
    uint32_t& cached = g_stageStateCache[stage * 64 + state];
    if (cached == value) return;
    cached = value;
    if (TGpuDevice* d = GetRendererDevice()) DX(d->SetTextureStageState(stage, state, value));
}

void TRendererImpl::SetSS(uint32_t stage, uint32_t state, uint32_t value) {
    if (stage >= 8 || state >= 64) return;
    uint32_t& cached = g_samplerStateCache[stage * 64 + state];
    if (cached == value) return;
    cached = value;
    if (TGpuDevice* d = GetRendererDevice()) DX(d->SetSamplerState(stage, state, value));
}

// --- Commit ---

bool TRendererImpl::IsSpecialAdapter() {
    TGpuDevice* d = GetRendererDevice();
    if (!d) return false;  // no adapter information: no, and not kept
    if (m_isMirage3 == 2) m_isMirage3 = d->GetAdapterDescription().find("Mirage 3") != std::string::npos ? 0 : 1;
    if (m_isRadeon9600 == 2)
        m_isRadeon9600 = d->GetAdapterDescription().find("Radeon 9600 XT") != std::string::npos ? 0 : 1;
    return m_isMirage3 == 0 || m_isRadeon9600 == 0;
}

bool TRendererImpl::ApplyBlend(int32_t mode) {
    bool alphaWrite = m_applied.alphaWrite == 1;
    bool colorWrite = m_applied.colorWrite == 1;
    SetRS(kRsSrcBlendAlpha, alphaWrite ? kBlendOne : kBlendZero);
    SetRS(kRsDestBlendAlpha, alphaWrite ? kBlendZero : kBlendOne);
    if (!colorWrite) {
        SetRS(kRsSeparateAlphaBlendEnable, 1);
        SetRS(kRsSrcBlend, kBlendZero);
        SetRS(kRsDestBlend, kBlendOne);
        SetRS(kRsAlphaBlendEnable, 1);
    }
    switch (mode) {
    case 0:
        SetRS(kRsSeparateAlphaBlendEnable, 0);
        SetRS(kRsSrcBlend, kBlendSrcAlpha);
        SetRS(kRsDestBlend, kBlendInvSrcAlpha);
        SetRS(kRsAlphaBlendEnable, 1);
        break;
    case 1:
        SetRS(kRsSeparateAlphaBlendEnable, 0);
        SetRS(kRsAlphaBlendEnable, 0);
        break;
    case 2:
        SetRS(kRsSeparateAlphaBlendEnable, 0);
        SetRS(kRsSrcBlend, kBlendSrcAlpha);
        SetRS(kRsDestBlend, kBlendOne);
        SetRS(kRsAlphaBlendEnable, 1);
        break;
    case 3:
        SetRS(kRsSeparateAlphaBlendEnable, 0);
        SetRS(kRsSrcBlend, kBlendZero);
        SetRS(kRsDestBlend, kBlendInvSrcColor);
        SetRS(kRsAlphaBlendEnable, 1);
        break;
    case 4:
        SetRS(kRsSeparateAlphaBlendEnable, 0);
        SetRS(kRsSrcBlend, kBlendZero);
        SetRS(kRsDestBlend, kBlendSrcColor);
        SetRS(kRsAlphaBlendEnable, 1);
        break;
    case 5:
        SetRS(kRsSeparateAlphaBlendEnable, 1);
        SetRS(kRsSrcBlend, kBlendOne);
        SetRS(kRsDestBlend, kBlendZero);
        SetRS(kRsAlphaBlendEnable, 1);
        break;
    case 6:
        if (IsSpecialAdapter()) {
            SetRS(kRsSeparateAlphaBlendEnable, 0);
            SetRS(kRsSrcBlend, kBlendOne);
            SetRS(kRsDestBlend, kBlendOne);
            SetRS(kRsAlphaBlendEnable, 1);
            break;
        }
        SetRS(kRsSeparateAlphaBlendEnable, 1);
        SetRS(kRsSrcBlend, colorWrite ? kBlendSrcAlpha : kBlendZero);
        SetRS(kRsDestBlend, colorWrite ? kBlendInvSrcAlpha : kBlendOne);
        SetRS(kRsSrcBlendAlpha, alphaWrite ? kBlendOne : kBlendZero);
        SetRS(kRsDestBlendAlpha, kBlendOne);
        SetRS(kRsAlphaBlendEnable, 1);
        break;
    default:
        DebugOut(StrFormat("Unknown blendMode %x", mode));
        break;
    }
    return true;
}

void TRendererImpl::Commit() {
    TGpuDevice* d = GetRendererDevice();
    if (!d || m_deviceLost) return;
    bool stageSetup = false;
    // 1, 2. Alpha and colour write force the blend to be applied again.
    if (m_wanted.alphaWrite != m_applied.alphaWrite) {
        m_applied.alphaWrite = m_wanted.alphaWrite;
        m_applied.blendMode = -1;
    }
    if (!SameColor(m_wanted.ambient, m_applied.ambient)) {
        m_applied.ambient = m_wanted.ambient;
        SetRS(kRsAmbient, PackColor(m_applied.ambient));
    }
    if (m_wanted.colorWrite != m_applied.colorWrite) {
        m_applied.colorWrite = m_wanted.colorWrite;
        m_applied.blendMode = -1;
    }
    // 3. Texture; a proxy binds its source.
    if (m_wanted.texture != m_applied.texture) {
        m_applied.texture = m_wanted.texture;
        TTexturePtr source = m_applied.texture ? m_applied.texture->GetProxySource() : nullptr;
        if (source) {
            if (source != m_applied.deviceTexture) {
                m_applied.deviceTexture = source;
                DX(d->SetTexture(0, source->GetDeviceTexture()));
            }
        } else {
            m_applied.deviceTexture = m_applied.texture;
            DX(d->SetTexture(0, m_applied.texture ? m_applied.texture->GetDeviceTexture() : nullptr));
        }
        stageSetup = true;
    }
    // 4. Shade mode.
    if (m_wanted.shadeMode != m_applied.shadeMode) {
        if (m_wanted.shadeMode == 1) SetRS(kRsShadeMode, kShadeFlat);
        else if (m_wanted.shadeMode == 2) SetRS(kRsShadeMode, kShadeGouraud);
        m_applied.shadeMode = m_wanted.shadeMode;
        stageSetup = true;
    }
    // 5. Blend mode.
    if (m_wanted.blendMode != m_applied.blendMode) {
        if (ApplyBlend(m_wanted.blendMode)) {
            m_applied.blendMode = m_wanted.blendMode;
            stageSetup = true;
        }
    }
    // 6. Alpha test.
    if (m_wanted.alphaRef != m_applied.alphaRef) {
        if (m_wanted.alphaRef != 0) {
            SetRS(kRsAlphaTestEnable, 1);
            SetRS(kRsAlphaRef, uint32_t(m_wanted.alphaRef));
            SetRS(kRsAlphaFunc, kCmpGreaterEqual);
        } else {
            SetRS(kRsAlphaTestEnable, 0);
        }
        m_applied.alphaRef = m_wanted.alphaRef;
    }
    // 7. Filter.
    if (m_wanted.filter != m_applied.filter) {
        if (m_wanted.filter == 0 || m_wanted.filter == 1) {
            uint32_t f = m_wanted.filter == 0 ? kTexfPoint : kTexfLinear;
            SetSS(0, kSampMinFilter, f);
            SetSS(0, kSampMagFilter, f);
            SetSS(0, kSampMipFilter, f);
        }
        m_applied.filter = m_wanted.filter;
    }
    // 8. Cull mode.
    if (m_wanted.cullMode != m_applied.cullMode) {
        SetRS(kRsCullMode, m_wanted.cullMode == 2 ? kCullCw : m_wanted.cullMode == 3 ? kCullCcw : kCullNone);
        m_applied.cullMode = m_wanted.cullMode;
    }
    // 9. Addressing of every stage.
    if (m_wanted.addressing != m_applied.addressing) {
        auto mode = [](int32_t a) {
            return a == 1 ? kTaddressWrap : a == 2 ? kTaddressMirror : kTaddressClamp;
        };
        for (uint32_t stage = 0; stage < 8; ++stage) {
            auto& want = m_wanted.addressing[stage];
            auto& have = m_applied.addressing[stage];
            if (want[0] != have[0]) {
                SetSS(stage, kSampAddressU, mode(want[0]));
                have[0] = want[0];
            }
            if (want[1] != have[1]) {
                SetSS(stage, kSampAddressV, mode(want[1]));
                have[1] = want[1];
            }
        }
    }
    // 10. Stage 0.
    if (stageSetup) {
        SetRS(kRsTextureFactor, 0xFFFFFFFFu);
        SetTSS(0, kTssColorArg1, kTaTexture);
        SetTSS(0, kTssColorArg2, kTaCurrent);
        SetTSS(0, kTssColorOp, kTopModulate);
        int32_t mode = m_applied.blendMode;
        if (mode == 1 || mode == 3) {
            SetTSS(0, kTssAlphaArg1, kTaTFactor);
            SetTSS(0, kTssAlphaOp, kTopSelectArg1);
        } else if (mode == 5) {
            SetTSS(0, kTssAlphaArg1, kTaTexture);
            SetTSS(0, kTssAlphaOp, kTopSelectArg1);
        } else {
            SetTSS(0, kTssAlphaArg1, kTaTexture);
            SetTSS(0, kTssAlphaOp, kTopModulate);
        }
    }
    // 11. Depth.
    if (m_wanted.depthTest != m_applied.depthTest || m_wanted.depthWrite != m_applied.depthWrite) {
        m_applied.depthTest = m_wanted.depthTest;
        m_applied.depthWrite = m_wanted.depthWrite;
        SetRS(kRsZEnable, (m_applied.depthTest == 1 || m_applied.depthWrite == 1) ? 1 : 0);
        SetRS(kRsZWriteEnable, m_applied.depthWrite == 1 ? 1 : 0);
        SetRS(kRsZFunc, m_applied.depthTest == 1 ? kCmpLessEqual : kCmpAlways);
    }
    // 12. Lights.
    if (m_applied.lights.size() < m_wanted.lights.size()) {
        TLight marker;
        marker.ambient.a = -1;
        m_applied.lights.resize(m_wanted.lights.size(), marker);
    }
    for (size_t i = 0; i < m_wanted.lights.size(); ++i) {
        const TLight& l = m_wanted.lights[i];
        if (l == m_applied.lights[i]) continue;
        m_applied.lights[i] = l;
        if (!l.enabled) {
            DX(d->LightEnable(uint32_t(i), false));
            continue;
        }
        if (!DX(d->LightEnable(uint32_t(i), true))) return;
        TGpuLight g;
        g.type = l.type == 1 ? kLightPoint : l.type == 2 ? kLightSpot : kLightDirectional;
        g.diffuse = ToGpu(l.diffuse);
        g.specular = ToGpu(l.specular);
        g.ambient = ToGpu(l.ambient);
        g.position = TGpuVector{l.position.x, l.position.y, l.position.z};
        g.direction = TGpuVector{l.direction.x, l.direction.y, l.direction.z};
        g.range = l.range;
        g.falloff = 1.0f;
        g.attenuation0 = l.attenuation0;
        g.attenuation1 = l.attenuation1;
        g.attenuation2 = l.attenuation2;
        g.theta = l.theta;
        g.phi = l.phi;
        if (!DX(d->SetLight(uint32_t(i), g))) DX(d->LightEnable(uint32_t(i), false));
    }
    // 13. Material.
    if (m_wanted.material != m_applied.material) {
        m_applied.material = m_wanted.material;
        const TMaterial& m = m_applied.material;
        TGpuMaterial g;
        g.diffuse = ToGpu(m.diffuse);
        g.ambient = ToGpu(m.ambient);
        g.specular = ToGpu(m.specular);
        g.emissive = ToGpu(m.emissive);
        g.power = m.power;
        DX(d->SetMaterial(g));
    }
}

// --- Draws ---

void TRendererImpl::Draw(int primitive, const TVertexSet& set, const uint16_t* indices, int count) {
    TGpuDevice* d = GetRendererDevice();
    if (!d || m_deviceLost) return;
    Commit();
    int32_t type = set.GetType();
    int32_t shade = m_applied.shadeMode;
    if (shade == 3 && type == kVertexNormalTex) BindToonPrograms(*d);
    else if (m_toonBound) UnbindToonPrograms(*d);
    if (type >= 1 && type <= 3) {
        SetRS(kRsLighting, 0);
    } else if (type == kVertexNormalTex) {
        SetRS(kRsLighting, 1);
        // Shade modes -1, 1, 2 and the toon mode 3 draw solid; others
        // draw wireframe.
        if (!(shade >= -1 && shade <= 3)) SetRS(kRsFillMode, kFillWireframe);
    } else {
        return;
    }
    DX(d->SetFVF(FvfOf(type)));
    uint32_t stride = VertexStride(type);
    if (indices) {
        uint32_t primitives = PrimitiveCount(primitive, uint32_t(count));
        DX(d->DrawIndexedPrimitiveUP(uint32_t(primitive), 0, uint32_t(set.GetCount()), primitives, indices,
                                     kFmtIndex16, set.GetVertices(), stride));
    } else {
        uint32_t primitives = PrimitiveCount(primitive, uint32_t(set.GetCount()));
        uint32_t r = d->DrawPrimitiveUP(uint32_t(primitive), primitives, set.GetVertices(), stride);
        if (r == kD3dErrOutOfVideoMemory) DebugOut("DrawVertices out of video memory");
        else DX(r);
    }
    if (shade == 4) {
        SetRS(kRsFillMode, kFillSolid);
        SetRS(kRsAntialiasedLineEnable, 0);
    }
}

// The toon mode: the device's toon programs with their constants, the
// normalisation cube map on stage 0, the ramp on stage 2 and the pass
// texture on stage 3 (an empty stage samples white).
void TRendererImpl::BindToonPrograms(TGpuDevice& d) {
    auto deviceTexture = [](const TTexturePtr& t) -> std::shared_ptr<TGpuTexture> {
        if (!t) return nullptr;
        TTexturePtr source = t->GetProxySource();
        return (source ? source : t)->GetDeviceTexture();
    };
    // Made (once after each reset) before any of the draw's device state.
    const std::shared_ptr<TGpuTexture> cube = GetNormalCubeMap();
    DX(d.SetVertexShader(kGpuProgramToon));
    DX(d.SetPixelShader(kGpuProgramToon));
    TMat4 wvp = (GetWorldMatrix() * GetViewMatrix() * GetProjectionMatrix()).Transpose();
    TMat4 inverseWorld = GetWorldMatrix().Inverse();
    float vs[8][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) vs[r][c] = wvp.At(r, c);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) vs[4 + r][c] = inverseWorld.At(r, c);
    TLight light = m_applied.lights.empty() ? TLight() : m_applied.lights[0];
    const float lightVector[4] = {-light.direction.x, -light.direction.y, -light.direction.z, 1};
    std::memcpy(vs[7], lightVector, sizeof lightVector);
    DX(d.SetVertexShaderConstantF(0, &vs[0][0], 8));
    DX(d.SetVertexShaderConstantF(8, lightVector, 1));
    const TColor& md = m_applied.material.diffuse;
    const float ps[2][4] = {{md.r, md.g, md.b, md.a}, {light.diffuse.r, light.diffuse.g, light.diffuse.b, light.diffuse.a}};
    DX(d.SetPixelShaderConstantF(2, &ps[0][0], 2));
    DX(d.SetTexture(0, cube));
    DX(d.SetTexture(2, deviceTexture(m_wanted.secondTexture)));
    DX(d.SetTexture(3, deviceTexture(m_applied.texture)));
    m_toonBound = true;
}

// Back to the fixed-function pipeline with the pass texture on stage 0.
void TRendererImpl::UnbindToonPrograms(TGpuDevice& d) {
    DX(d.SetVertexShader(kGpuProgramNone));
    DX(d.SetPixelShader(kGpuProgramNone));
    DX(d.SetTexture(2, nullptr));
    DX(d.SetTexture(3, nullptr));
    DX(d.SetTexture(0, m_applied.deviceTexture ? m_applied.deviceTexture->GetDeviceTexture() : nullptr));
    m_toonBound = false;
}

void TRendererImpl::DrawPrimitive(int primitive, const TVertexSet& set) { Draw(primitive, set, nullptr, 0); }

void TRendererImpl::DrawIndexedPrimitive(int primitive, const TVertexSet& set, const uint16_t* indices, int count) {
    if (!indices || count <= 0) return;
    Draw(primitive, set, indices, count);
}

// --- Frame ---

bool TRendererImpl::BeginDraw() {
    TGpuDevice* d = GetRendererDevice();
    if (!d || m_deviceLost) return false;
    uint32_t r = d->BeginScene();
    if (r == kResultOk) {
        m_inScene = true;
        return true;
    }
    if (r == kD3dErrDeviceLost) {
        DebugOut("TRenderer::BeginDraw: D3DERR_DEVICELOST on BeginScene");
        m_deviceLost = true;
        return false;
    }
    DX(r);
    return false;
}

void TRendererImpl::EndDraw() {
    TGpuDevice* d = GetRendererDevice();
    if (!d) return;
    if (m_inScene) {
        m_inScene = false;
        DX(d->EndScene());
    }
    TTexturePtr capture = Front().FrontGetCaptureTexture();
    if (!capture) return;
    std::shared_ptr<TGpuTexture> target = capture->GetDeviceTexture();
    if (!target) {
        DebugOut("Error getting the DX surface for a capture texture!");
        return;
    }
    std::shared_ptr<TGpuSurface> back;
    if (!DX(d->GetBackBuffer(back)) || !back) {
        DebugOut("Failed to get a back buffer surface from DirectX");
        return;
    }
    std::shared_ptr<TGpuSurface> system;
    if (!DX(d->CreateOffscreenPlainSurface(back->desc.width, back->desc.height, kFmtA8R8G8B8, kPoolSystemMem,
                                           system)) ||
        !DX(d->GetRenderTargetData(back, system)))
        return;
    int w = capture->GetWidth(), h = capture->GetHeight();
    std::vector<uint32_t> pixels(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
    const uint32_t* src = reinterpret_cast<const uint32_t*>(system->bytes.data());
    int cw = std::min<int>(w, int(back->desc.width)), ch = std::min<int>(h, int(back->desc.height));
    for (int y = 0; y < ch; ++y) std::memcpy(&pixels[size_t(y) * w], src + size_t(y) * back->desc.width, size_t(cw) * 4);
    if (TPixelLock lock(capture, kLockWriteOnly); lock.Holds())
        for (int y = 0; y < h; ++y)
            std::memcpy(lock.Pixels() + size_t(y) * lock.Pitch(), &pixels[size_t(y) * w], size_t(w) * 4);
    Front().FrontClearCapture();
}

bool TRendererImpl::Begin2d() {
    SetRS(kRsSpecularEnable, 0);
    SetRS(kRsClipping, 0);
    return true;
}

bool TRendererImpl::Begin3d() {
    SetRS(kRsSpecularEnable, 1);
    SetRS(kRsClipping, 1);
    return true;
}

// --- Transforms ---

void TRendererImpl::SetWorldMatrix(const TMat4& m) {
    if (TGpuDevice* d = GetRendererDevice()) DX(d->SetTransform(kTsWorld, ToGpu(m)));
}
void TRendererImpl::SetViewMatrix(const TMat4& m) {
    if (TGpuDevice* d = GetRendererDevice()) DX(d->SetTransform(kTsView, ToGpu(m)));
}
void TRendererImpl::SetProjectionMatrix(const TMat4& m) {
    if (TGpuDevice* d = GetRendererDevice()) DX(d->SetTransform(kTsProjection, ToGpu(m)));
}

static TMat4 ReadTransform(uint32_t which) {
    TGpuMatrix g;
    if (TGpuDevice* d = GetRendererDevice()) d->GetTransform(which, g);
    return FromGpu(g);
}
TMat4 TRendererImpl::GetWorldMatrix() const { return ReadTransform(kTsWorld); }
TMat4 TRendererImpl::GetViewMatrix() const { return ReadTransform(kTsView); }
TMat4 TRendererImpl::GetProjectionMatrix() const { return ReadTransform(kTsProjection); }

void TRendererImpl::Set2dProjection(float nearZ, float farZ) {
    const TRect& v = m_viewport;
    const TRect& s = m_screen;
    float x0 = v.left < s.left ? float(s.left - v.left) : 0.0f;
    float y0 = v.top < s.top ? float(s.top - v.top) : 0.0f;
    float w = float(s.right < v.right ? s.right - v.left : v.right - v.left);
    float h = float(s.bottom < v.bottom ? s.bottom - v.top : v.bottom - v.top);
    SetProjectionMatrix(TMat4::MakeOrthoOffCenter(x0 + 0.5f, w + 0.5f, h + 0.5f, y0 + 0.5f, nearZ, farZ));
}

// --- Rectangles ---

void TRendererImpl::SetScreenSize(int width, int height) {
    m_screen = TRect(0, 0, width, height);
    SetViewport(0, 0, width, height);
}

void TRendererImpl::ApplyViewport(const TRect& r) {
    TGpuDevice* d = GetRendererDevice();
    if (!d) return;
    int sw = m_screen.Width(), sh = m_screen.Height();
    int left = std::clamp(r.left, 0, std::max(0, sw - 1));
    int top = std::clamp(r.top, 0, std::max(0, sh - 1));
    int right = std::min(r.right, sw);
    int bottom = std::min(r.bottom, sh);
    float x = float(left), y = float(top);
    float w = float(std::max(right, left) - left), h = float(std::max(bottom, top) - top);
    TPlatformHost* platform = TPlatformHost::Get();
    if (platform && !IsRenderTargetOpen()) {
        int ox = 0, oy = 0;
        platform->GetViewportOffset(ox, oy);
        x += float(ox);
        y += float(oy);
        float scale = platform->GetViewportScale();
        if (scale != 1.0f) {
            x = float(int(x * scale + 0.5f));
            y = float(int(y * scale + 0.5f));
            w = float(int(w * scale + 0.5f));
            h = float(int(h * scale + 0.5f));
            if (scale != 0.0f) {
                int cw = 0, ch = 0;
                TFramework::Get().Display().GetClientSize(cw, ch);
                if (float(cw) < (x + w) / scale) w = float(int(scale * float(cw) + 0.5f)) - x;
                if (float(ch) < (y + h) / scale) h = float(int(scale * float(ch) + 0.5f)) - y;
            }
        }
    }
    TGpuViewport vp;
    vp.x = uint32_t(std::max(0.0f, x));
    vp.y = uint32_t(std::max(0.0f, y));
    vp.width = uint32_t(std::max(0.0f, w));
    vp.height = uint32_t(std::max(0.0f, h));
    TRect previous = m_viewport;
    m_viewport = r;
    if (!DX(d->SetViewport(vp))) m_viewport = previous;
}

void TRendererImpl::SetViewport(int left, int top, int right, int bottom) {
    if (!GetRendererDevice()) return;
    ApplyViewport(TRect(left, top, right, bottom));
}

void TRendererImpl::SetClipRect(const TRect& r) {
    m_scissor = r;
    TGpuDevice* d = GetRendererDevice();
    if (!d) return;
    TGpuRect g{r.left, r.top, r.right, r.bottom};
    TPlatformHost* platform = TPlatformHost::Get();
    if (platform && !IsRenderTargetOpen()) {
        int ox = 0, oy = 0;
        platform->GetViewportOffset(ox, oy);
        g.left += ox;
        g.right += ox;
        g.top += oy;
        g.bottom += oy;
    }
    DX(d->SetScissorRect(g));
    bool inside = r.left > m_screen.left || r.top > m_screen.top || r.right < m_screen.right ||
                  r.bottom < m_screen.bottom;
    SetRS(kRsScissorTestEnable, inside ? 1 : 0);
}

void TRendererImpl::ClearDepth(float z) {
    TGpuDevice* d = GetRendererDevice();
    if (!d) return;
    TGpuViewport saved;
    d->GetViewport(saved);
    TGpuViewport full{0, 0, uint32_t(m_screen.Width()), uint32_t(m_screen.Height()), saved.minZ, saved.maxZ};
    DX(d->SetViewport(full));
    DX(d->Clear(kClearZBuffer, 0, z, 0));
    DX(d->SetViewport(saved));
}

void TRendererImpl::ClearTarget(uint32_t argb, uint32_t buffers) {
    TGpuDevice* d = GetRendererDevice();
    if (!d || m_deviceLost) return;
    TGpuViewport saved;
    d->GetViewport(saved);
    std::shared_ptr<TGpuSurface> target;
    d->GetRenderTarget(0, target);
    if (!target) return;
    uint32_t scissor = 0;
    d->GetRenderState(kRsScissorTestEnable, scissor);
    DX(d->SetViewport(TGpuViewport{0, 0, target->desc.width, target->desc.height, 0, 1}));
    if (scissor) DX(d->SetRenderState(kRsScissorTestEnable, 0));
    DX(d->Clear(buffers, argb, 1.0f, 0));
    if (scissor) DX(d->SetRenderState(kRsScissorTestEnable, scissor));
    DX(d->SetViewport(saved));
}

// --- FillRect ---

void TRendererImpl::FillRect(int left, int top, int right, int bottom, const TColor& color,
                             const TTexturePtr& texture) {
    if (left >= right || top >= bottom) return;
    TPlatformHost* platform = TPlatformHost::Get();
    if (platform && !texture && !IsRenderTargetOpen()) {
        float scale = platform->GetViewportScale();
        if (scale != 1.0f) {
            left = int(std::lround(left * scale));
            top = int(std::lround(top * scale));
            right = int(std::lround(right * scale));
            bottom = int(std::lround(bottom * scale));
        }
    }
    if (texture) {
        TPixelLock lock(texture, kLockReadWrite);
        if (!lock.Holds()) return;
        uint32_t* pixels = lock.Pixels();
        const int pitch = lock.Pitch();
        uint32_t packed = TColor32::FromColor(color).GetValue();
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) pixels[size_t(y) * pitch + x] = packed;
        return;
    }
    TRendererFront& front = Front();
    TRenderStateBlock saved = m_wanted;
    bool openedFrame = false;
    if (!front.FrontIsDrawing()) {
        if (!front.FrontBeginDraw()) return;
        openedFrame = true;
    }
    bool was3d = front.FrontIsIn3d();
    TMat4 view, world, projection;
    if (was3d) {
        view = GetViewMatrix();
        world = GetWorldMatrix();
        projection = GetProjectionMatrix();
        front.FrontEnd3d();
    }
    bool began2d = false;
    if (!front.FrontIsIn2d()) began2d = front.FrontBegin2d();

    TVec2 corners[4] = {TVec2(float(left), float(top)), TVec2(float(right), float(top)),
                        TVec2(float(right), float(bottom)), TVec2(float(left), float(bottom))};
    TVertexColorTex quad[4];
    BuildQuadVertices(quad, corners, TMat3(), TVec2(float(-m_viewport.left), float(-m_viewport.top)), color, color.a,
                      TVec2(0, 0), TVec2(0, 0));
    m_wanted.texture.reset();
    m_wanted.blendMode = 5;
    m_wanted.alphaRef = 0;
    m_wanted.depthWrite = 0;
    m_wanted.depthTest = 0;
    DrawPrimitive(kPrimTriangleFan, TVertexSet(quad, 4));

    if (began2d) front.FrontEnd2d();
    if (was3d) {
        front.FrontBegin3d();
        front.FrontSetMatrix(1, view);
        front.FrontSetMatrix(0, world);
        front.FrontSetMatrix(2, projection);
    }
    if (openedFrame) front.FrontEndDraw();
    m_wanted = saved;
}

// --- Render targets ---

bool TRendererImpl::BeginRenderTarget(const TTexturePtr& texture) {
    TGpuDevice* d = GetRendererDevice();
    if (!d) {
        DebugOut("BeginRenderTarget called with no D3D device active.");
        return false;
    }
    if (!texture || !texture->IsRenderTarget() || IsRenderTargetOpen()) return false;
    std::shared_ptr<TGpuTexture> data = texture->GetDeviceTexture();
    if (!data || !(data->Desc().usage & kUsageRenderTarget)) return false;
    std::shared_ptr<TGpuSurface> current, surface;
    if (!DX(d->GetRenderTarget(0, current)) || !DX(data->GetSurfaceLevel(0, surface))) return false;
    m_savedTarget = current;
    int w = texture->GetWidth(), h = texture->GetHeight();
    m_savedScreen = m_screen;
    m_screen = TRect(m_screen.left, m_screen.top, w, h);
    Front().FrontPushViewport(TRect(0, 0, w, h));
    int dw = 0, dh = 0;
    texture->GetDataSize(dw, dh);
    bool multisampled = TFramework::Get().GetDeviceSettings().multiSampleType != 0;
    m_depthReplaced = false;
    if (dw > w || dh > h || multisampled) {
        std::shared_ptr<TGpuSurface> depth;
        d->GetDepthStencilSurface(m_savedDepth);
        if (d->CreateDepthStencilSurface(uint32_t(dw), uint32_t(dh), kFmtD16, depth) != kResultOk)
            d->CreateDepthStencilSurface(uint32_t(dw), uint32_t(dh), kFmtD32, depth);
        if (depth) {
            DX(d->SetDepthStencilSurface(depth));
            m_depthReplaced = true;
        } else {
            m_savedDepth.reset();
        }
    }
    DX(d->SetRenderTarget(0, surface));
    Front().FrontSetViewport(TRect(0, 0, w, h));
    return BeginDraw();
}

void TRendererImpl::EndRenderTarget() {
    TGpuDevice* d = GetRendererDevice();
    if (!d) {
        DebugOut("EndRenderTarget called with no D3D device active.");
        return;
    }
    if (!IsRenderTargetOpen()) return;
    EndDraw();
    if (m_depthReplaced) {
        DX(d->SetDepthStencilSurface(m_savedDepth));
        m_savedDepth.reset();
        m_depthReplaced = false;
    }
    DX(d->SetRenderTarget(0, m_savedTarget));
    m_savedTarget.reset();
    m_screen = m_savedScreen;
    Front().FrontPopViewport();
}

// --- Device ---

void TRendererImpl::OnDeviceEvent(int code) {
    TLoader* loader = GetLoader();
    // 1. Reset begins: the device is usable again, already for a load the
    //    loader starts as soon as it is let go.
    if (code == 1) m_deviceLost = false;
    //    After a loss the loader may run again. The loader only gives back
    //    a hold it really took, so a pause that another party made stays
    //    balanced.
    if (code == 1 && m_loaderPaused) {
        m_loaderPaused = false;
        if (loader) loader->EndDeviceLoss();
    }
    // 2. Reset finished: the cube map is to be made again and filled, at
    //    its first use.
    if (code == 0 && m_lastDeviceEvent == 1) m_cubeMapDue = true;
    // 3, 4. Destroyed or lost: the statistics query goes; a loss pauses
    // the loader (once for several losses in a row).
    if (code == 3) StopResourceStats();
    if (code == 4 && m_lastDeviceEvent != 4) {
        StopResourceStats();
        if (!m_loaderPaused) {
            if (loader) loader->BeginDeviceLoss();
            m_loaderPaused = true;
        }
    }
    m_lastDeviceEvent = code;
    if (code == 1) {
        // The game draws again after a loss.
        ApplyViewport(m_screen);
        if (TGpuDevice* d = GetRendererDevice())
            for (size_t i = 0; i < m_wanted.lights.size(); ++i) DX(d->LightEnable(uint32_t(i), false));
        ResetDeviceStateCaches();
        return;
    }
    if (code == 2 || code == 3 || code == 4) m_savedTarget.reset();
    if (code == 3 || code == 4) {
        m_cubeMap.reset();
        m_cubeMapDue = false;
    }
}

const std::shared_ptr<TGpuTexture>& TRendererImpl::GetNormalCubeMap() {
    if (m_cubeMapDue) {
        m_cubeMapDue = false;
        TGpuDevice* d = GetRendererDevice();
        if (!m_cubeMap && d) m_cubeMap = CreateNormalCubeMap(*d, GetAlphaTextureFormat());
        if (m_cubeMap) FillNormalCubeMap(*m_cubeMap);
    }
    return m_cubeMap;
}

uint32_t TRendererImpl::GetMaxPrimitiveCount() const {
    TGpuDevice* d = GetRendererDevice();
    return d ? d->GetDeviceCaps().maxPrimitiveCount : 0;
}

bool TRendererImpl::NeedsSquareTextures() const {
    TGpuDevice* d = GetRendererDevice();
    return d && (d->GetDeviceCaps().textureCaps & kTextureCapsSquareOnly);
}

bool TRendererImpl::NeedsPowerOfTwoTextures() const {
    TGpuDevice* d = GetRendererDevice();
    return d && (d->GetDeviceCaps().textureCaps & kTextureCapsPow2);
}

// --- Options ---

void TRendererImpl::SetOption(const str& key, const str& value) {
    if (key == "failure") DebugOut(StrFormat("DirectX Failure: %s", value.c_str()));
}

str TRendererImpl::GetOption(const str& key) const {
    if (key != "gfxnull") return str();
    return (!GetRendererDevice() || TSettings::Get("shutdown") == "1") ? str("1") : str("0");
}

// --- Cursor ---

void TRendererImpl::SetCursor(const TTexturePtr& texture, int hotX, int hotY) {
    if (!texture) return;
    if (!texture->IsLoaded()) texture->LoadNow();
    TGpuDevice* d = GetRendererDevice();
    std::shared_ptr<TGpuTexture> data = texture->GetDeviceTexture();
    if (!data) {
        DebugOut("ERROR setting cursor: Cursor surface null.");
        return;
    }
    std::shared_ptr<TGpuSurface> surface;
    uint32_t r = data->GetSurfaceLevel(0, surface);
    if (r != kResultOk) {
        DebugOut("ERROR setting cursor: GetSurfaceLevel failed.");
        DX(r);
        return;
    }
    if (d) DX(d->SetCursorProperties(hotX, hotY, surface));
}

TPoint TRendererImpl::SetCursorPosition(int x, int y) {
    if (x != -1)
        if (TGpuDevice* d = GetRendererDevice()) d->SetCursorPosition(x, y);
    TPoint p;
    GetClientMousePosition(p.x, p.y);
    return p;
}

// --- Statistics ---

void TRendererImpl::StartResourceStats() {
    if (m_queryCreated) return;
    TGpuDevice* d = GetRendererDevice();
    if (d && d->CreateQuery(kQueryResourceManager) == kResultOk) {
        m_queryCreated = true;
        return;
    }
    DebugOut("Error creating D3DQUERYTYPE_RESOURCEMANAGER query: This requires that you're running the debug DX libs.");
}

void TRendererImpl::StopResourceStats() { m_queryCreated = false; }

void TRendererImpl::DumpResourceStats() {
    // Statistics come only from a query that could be created; the GL
    // device has none, so there is nothing to print.
    if (!m_queryCreated) return;
}

// --- Pointer ---

void GetClientMousePosition(int& x, int& y) {
    x = y = 0;
    TFramework::Get().Display().GetMousePosition(x, y);
    if (TPlatformHost* p = TPlatformHost::Get()) {
        // Not while a render-target pass is open (the renderer tells, once
        // it exists).
        int ox = 0, oy = 0;
        p->GetViewportOffset(ox, oy);
        x -= ox;
        y -= oy;
    }
}

}  // namespace TR50
