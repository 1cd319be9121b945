// TGpuDevice: the drawing device the renderer talks to. Its calls, states
// and numbers follow Direct3D 9 (row-vector matrices, left-handed, depth 0
// to 1, top-left origin, pixel centres on integer coordinates, BGRA vertex
// colours and texels) so the renderer's state tables index it directly; the
// OpenGL backend (gldevice.cpp) converts inside. A null backend keeps the
// same bookkeeping without drawing.
//
// Every device records the calls it receives when asked and can be told to
// fail a call with a chosen result, or to lose itself, so tests can check
// what the renderer sends and make device loss or an out-of-memory failure
// happen on purpose.
//
// Threads: the device is used on the thread that created it, except that
// textures can be created, locked and unlocked from any thread (the loader's):
// their pixels live in system memory and reach the GPU on the device's
// thread the next time the texture is bound or the frame begins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dxerr.h"
#include "platform/zeroedbytes.h"

namespace TR50 {

class TDisplay;

// --- Numbers (Direct3D 9 values) ---

enum : uint32_t {
    kRsZEnable = 7,
    kRsFillMode = 8,
    kRsShadeMode = 9,
    kRsZWriteEnable = 14,
    kRsAlphaTestEnable = 15,
    kRsSrcBlend = 19,
    kRsDestBlend = 20,
    kRsCullMode = 22,
    kRsZFunc = 23,
    kRsAlphaRef = 24,
    kRsAlphaFunc = 25,
    kRsAlphaBlendEnable = 27,
    kRsSpecularEnable = 29,
    kRsTextureFactor = 60,
    kRsClipping = 136,
    kRsLighting = 137,
    kRsAmbient = 139,
    kRsScissorTestEnable = 174,
    kRsAntialiasedLineEnable = 176,
    kRsSeparateAlphaBlendEnable = 206,
    kRsSrcBlendAlpha = 207,
    kRsDestBlendAlpha = 208,
    kRenderStateCount = 256,
};

enum : uint32_t {
    kBlendZero = 1, kBlendOne = 2, kBlendSrcColor = 3, kBlendInvSrcColor = 4,
    kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendDestAlpha = 7, kBlendInvDestAlpha = 8,
    kBlendDestColor = 9, kBlendInvDestColor = 10,
};
enum : uint32_t {
    kCmpNever = 1, kCmpLess = 2, kCmpEqual = 3, kCmpLessEqual = 4,
    kCmpGreater = 5, kCmpNotEqual = 6, kCmpGreaterEqual = 7, kCmpAlways = 8,
};
enum : uint32_t { kCullNone = 1, kCullCw = 2, kCullCcw = 3 };
enum : uint32_t { kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3 };
enum : uint32_t { kShadeFlat = 1, kShadeGouraud = 2 };

// Texture stage states, operations and arguments.
enum : uint32_t {
    kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3,
    kTssAlphaOp = 4, kTssAlphaArg1 = 5, kTssAlphaArg2 = 6,
};
enum : uint32_t {
    kTopDisable = 1, kTopSelectArg1 = 2, kTopSelectArg2 = 3, kTopModulate = 4,
    kTopModulate2x = 5, kTopModulate4x = 6, kTopAdd = 7,
};
enum : uint32_t { kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3 };

// Sampler states and values.
enum : uint32_t { kSampAddressU = 1, kSampAddressV = 2, kSampMagFilter = 5, kSampMinFilter = 6, kSampMipFilter = 7 };
enum : uint32_t { kTexfNone = 0, kTexfPoint = 1, kTexfLinear = 2 };
enum : uint32_t { kTaddressWrap = 1, kTaddressMirror = 2, kTaddressClamp = 3 };

// Stages the device keeps states for.
constexpr int kGpuStageCount = 8;
// Built-in programs and the constant registers they read.
enum : uint32_t { kGpuProgramNone = 0, kGpuProgramToon = 1 };
constexpr uint32_t kGpuVertexConstants = 16, kGpuPixelConstants = 8;

enum : uint32_t { kTsView = 2, kTsProjection = 3, kTsWorld = 256 };

enum : uint32_t {
    kPrimPointList = 1, kPrimLineList = 2, kPrimLineStrip = 3,
    kPrimTriangleList = 4, kPrimTriangleStrip = 5, kPrimTriangleFan = 6,
};

// Vertex formats: position, normal, one texture coordinate (32 bytes);
// position, BGRA colour, texture coordinate (24 bytes); screen position
// with rhw, colour, texture coordinate (28 bytes).
enum : uint32_t { kFvfXyzNormalTex1 = 0x112, kFvfXyzDiffuseTex1 = 0x142, kFvfXyzRhwDiffuseTex1 = 0x144 };

enum : uint32_t {
    kFmtUnknown = 0,
    kFmtR8G8B8 = 20, kFmtA8R8G8B8 = 21, kFmtX8R8G8B8 = 22, kFmtR5G6B5 = 23,
    kFmtX1R5G5B5 = 24, kFmtA1R5G5B5 = 25, kFmtA4R4G4B4 = 26, kFmtA8R3G3B2 = 29,
    kFmtX4R4G4B4 = 30, kFmtA2B10G10R10 = 31, kFmtA8B8G8R8 = 32, kFmtX8B8G8R8 = 33,
    kFmtA2R10G10B10 = 35, kFmtD32 = 71, kFmtD24S8 = 75, kFmtD16 = 80, kFmtIndex16 = 101,
};

enum : uint32_t {
    kUsageRenderTarget = 0x1, kUsageDepthStencil = 0x2, kUsageDynamic = 0x200, kUsageAutoGenMipMap = 0x400,
    kUsageQueryPostPixelShaderBlending = 0x80000, kUsageQueryWrapAndMip = 0x200000,
};
enum : uint32_t { kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2, kPoolScratch = 3 };
enum : uint32_t { kLockReadOnly = 0x10, kLockDiscard = 0x2000 };
enum : uint32_t { kClearTarget = 1, kClearZBuffer = 2, kClearStencil = 4 };
enum : uint32_t { kResTypeSurface = 1, kResTypeTexture = 3, kResTypeCubeTexture = 5 };
enum : uint32_t { kTextureCapsPow2 = 0x2, kTextureCapsSquareOnly = 0x20 };
enum : uint32_t { kQueryResourceManager = 5 };
enum : uint32_t { kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3 };

// Cube faces in the order +X, -X, +Y, -Y, +Z, -Z.
constexpr int kCubeFaceCount = 6;

// --- Plain structures ---

struct TGpuViewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0.0f, maxZ = 1.0f;
    bool operator==(const TGpuViewport& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height && minZ == o.minZ && maxZ == o.maxZ;
    }
};

struct TGpuRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Row-vector matrix, m[row][column]; translation in row 3.
struct TGpuMatrix {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

struct TGpuColorValue {
    float r = 0, g = 0, b = 0, a = 0;
};

struct TGpuVector {
    float x = 0, y = 0, z = 0;
};

struct TGpuLight {
    uint32_t type = kLightDirectional;
    TGpuColorValue diffuse, specular, ambient;
    TGpuVector position, direction;
    float range = 0, falloff = 0, attenuation0 = 0, attenuation1 = 0, attenuation2 = 0, theta = 0, phi = 0;
};

// Diffuse, ambient, specular and emissive colours and the specular power:
// 68 bytes.
struct TGpuMaterial {
    TGpuColorValue diffuse, ambient, specular, emissive;
    float power = 0;
};
static_assert(sizeof(TGpuMaterial) == 68, "material layout");

struct TGpuCaps {
    uint32_t maxPrimitiveCount = 0xFFFFF;
    uint32_t textureCaps = 0;
    uint32_t maxTextureWidth = 4096;
    uint32_t maxTextureHeight = 4096;
    uint32_t maxSimultaneousTextures = 8;
    uint32_t alphaCmpCaps = 0xFF;
    uint32_t pixelShaderVersion = 0;
    uint32_t vertexShaderVersion = 0;
    uint32_t stretchRectFilterCaps = 0x03030000;
    uint32_t textureAddressCaps = 0x1F;
    uint32_t primitiveMiscCaps = 0x0003FFF2;
    uint32_t rasterCaps = 0x07310000;
    uint32_t devCaps = 0x001BBEF0;
    uint32_t fvfCaps = 0x00080008;
    uint32_t caps2 = 0x20000000;  // dynamic textures
};

struct TGpuSurfaceDesc {
    uint32_t format = kFmtUnknown;
    uint32_t type = kResTypeSurface;
    uint32_t usage = 0;
    uint32_t pool = kPoolDefault;
    uint32_t width = 0, height = 0;
};

struct TGpuLockedRect {
    int32_t pitch = 0;  // bytes per row
    void* bits = nullptr;
};

// Bytes per pixel of a texture format the device offers; 0 for others.
uint32_t GpuFormatBytes(uint32_t format);

// --- Resources ---

class TGpuDevice;
class TGpuSurface;

// A 2-D or cube texture. Its pixels (rows top first, the format's byte
// order) are kept in system memory for the managed, system-memory and
// scratch pools and for dynamic textures; render targets live on the GPU
// only and are read with TGpuDevice::GetRenderTargetData.
class TGpuTexture : public std::enable_shared_from_this<TGpuTexture> {
public:
    TGpuTexture(const TGpuSurfaceDesc& desc, uint32_t levels, bool cube);
    ~TGpuTexture();

    uint32_t GetLevelCount() const { return m_levels; }
    bool IsCube() const { return m_cube; }
    const TGpuSurfaceDesc& Desc() const { return m_desc; }
    uint32_t GetLevelDesc(uint32_t level, TGpuSurfaceDesc& desc) const;
    // Locks a level (face 0..5 of a cube, 0 otherwise). Flags kLockReadOnly
    // (the pixels handed out are a copy: writes to them are dropped at
    // unlock) and kLockDiscard.
    uint32_t LockRect(uint32_t level, TGpuLockedRect& locked, uint32_t flags, uint32_t face = 0);
    uint32_t UnlockRect(uint32_t level, uint32_t face = 0);
    bool IsLocked() const;
    uint32_t GetSurfaceLevel(uint32_t level, std::shared_ptr<TGpuSurface>& surface);
    // Marks the texture as unusable (a default-pool texture after a reset).
    bool IsLost() const { return m_lost; }

    // --- Backend side ---
    uint32_t LevelWidth(uint32_t level) const;
    uint32_t LevelHeight(uint32_t level) const;
    bool HasSystemCopy() const { return !(m_desc.usage & kUsageRenderTarget); }
    // Calls f(face, level, bytes) for every level changed since the last
    // call and not locked now, under the texture's lock, and marks them
    // clean.
    template <class F>
    void TakeDirtyLevels(F&& f);
    bool IsDirty() const;
    void MarkAllDirty();
    // Takes bytes as a level's pixels (its size in the texture's format,
    // rows packed) instead of copying them in, marked for upload as after a
    // write lock. False, with nothing taken, for a level that is locked or
    // of another size, or a texture without pixels in system memory.
    bool AdoptLevel(uint32_t level, TZeroedBytes&& bytes, uint32_t face = 0);
    void SetLost() { m_lost = true; }

    uint32_t backendName = 0;  // GL texture name
    uint32_t backendFbo = 0;   // GL framebuffer for render targets
    TGpuDevice* owner = nullptr;

private:
    struct Level {
        TZeroedBytes bytes;
        TZeroedBytes readCopy;  // what a read-only lock hands out
        bool dirty = false;
        bool locked = false;
        bool readOnly = false;
    };
    Level& At(uint32_t face, uint32_t level) { return m_data[face * m_levels + level]; }

    TGpuSurfaceDesc m_desc;
    uint32_t m_levels = 1;
    bool m_cube = false;
    bool m_lost = false;
    mutable std::mutex m_lock;
    std::vector<Level> m_data;
};

enum class TGpuSurfaceKind { BackBuffer, TextureLevel, DepthStencil, OffscreenPlain };

class TGpuSurface {
public:
    TGpuSurfaceKind kind = TGpuSurfaceKind::OffscreenPlain;
    TGpuSurfaceDesc desc;
    std::shared_ptr<TGpuTexture> texture;  // TextureLevel
    uint32_t level = 0;
    TZeroedBytes bytes;                    // OffscreenPlain
    uint32_t backendName = 0;              // DepthStencil: GL renderbuffer
    TGpuDevice* owner = nullptr;

    uint32_t GetDesc(TGpuSurfaceDesc& out) const {
        out = desc;
        return kResultOk;
    }
    // Offscreen plain surfaces and texture levels with a system copy.
    uint32_t LockRect(TGpuLockedRect& locked, uint32_t flags);
    uint32_t UnlockRect();
    ~TGpuSurface();
};

// A level of a device texture locked for the length of a block and unlocked
// at its end, however the block ends: a copy that throws in between must not
// leave the level locked (every later lock of it would be refused). End
// unlocks it early and answers the unlock's result.
class TGpuLevelLock {
public:
    // lock-by-hand: the device-texture level guard class itself
    TGpuLevelLock(TGpuTexture& texture, uint32_t level, uint32_t flags, uint32_t face = 0)
        : m_texture(&texture), m_level(level), m_face(face),
          m_result(texture.LockRect(level, m_locked, flags, face)) {}
    ~TGpuLevelLock() { End(); }
    TGpuLevelLock(const TGpuLevelLock&) = delete;
    TGpuLevelLock& operator=(const TGpuLevelLock&) = delete;

    bool Holds() const { return m_result == kResultOk && !m_done; }
    // The lock's own result (kResultOk when it succeeded).
    uint32_t GetResult() const { return m_result; }
    const TGpuLockedRect& Rect() const { return m_locked; }
    uint32_t End()
    {
        if (!Holds()) return m_result;
        m_done = true;
        return m_texture->UnlockRect(m_level, m_face);
    }

private:
    TGpuTexture* m_texture;
    uint32_t m_level;
    uint32_t m_face;
    TGpuLockedRect m_locked;
    uint32_t m_result;
    bool m_done = false;
};

// One call the device received: its name and its arguments as numbers
// (pointers and floats as their bit patterns, resources as 0 or 1).
struct TGpuCall {
    std::string name;
    std::vector<uint64_t> args;
};

// --- The device ---

class TGpuDevice {
public:
    virtual ~TGpuDevice();

    // --- Frame and device state ---
    // kResultOk, or kD3dErrDeviceLost / kD3dErrDeviceNotReset while lost.
    uint32_t TestCooperativeLevel();
    // Brings a lost device back: default-pool resources are lost, managed
    // ones are uploaded again, every state returns to its default.
    uint32_t Reset(uint32_t backBufferWidth, uint32_t backBufferHeight);
    uint32_t BeginScene();
    uint32_t EndScene();
    // Only reports loss; the framework shows the frame.
    uint32_t Present();
    // Brings what was drawn on the back buffer to the window's, for a
    // present or a read of the window (a device drawing straight into the
    // window has nothing to do).
    virtual void ResolveBackBuffer() {}
    // D3D clears are limited to the viewport (and the scissor when on).
    uint32_t Clear(uint32_t flags, uint32_t argb, float z, uint32_t stencil);

    // --- Rectangles and transforms ---
    // A viewport reaching outside the current target is refused.
    uint32_t SetViewport(const TGpuViewport& viewport);
    uint32_t GetViewport(TGpuViewport& viewport);
    uint32_t SetScissorRect(const TGpuRect& rect);
    uint32_t SetTransform(uint32_t which, const TGpuMatrix& matrix);
    uint32_t GetTransform(uint32_t which, TGpuMatrix& matrix);

    // --- States ---
    uint32_t SetRenderState(uint32_t state, uint32_t value);
    uint32_t GetRenderState(uint32_t state, uint32_t& value);
    uint32_t SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value);
    uint32_t SetSamplerState(uint32_t stage, uint32_t state, uint32_t value);
    uint32_t SetTexture(uint32_t stage, const std::shared_ptr<TGpuTexture>& texture);
    uint32_t SetFVF(uint32_t fvf);
    uint32_t SetLight(uint32_t index, const TGpuLight& light);
    uint32_t LightEnable(uint32_t index, bool enable);
    uint32_t SetMaterial(const TGpuMaterial& material);

    // --- Programs ---
    // The device's built-in programs stand for the vertex and pixel shaders
    // of the toon shading; 0 returns to the fixed-function pipeline. The
    // toon programs read the position, normal and texture coordinates of
    // XYZ|NORMAL|TEX1 vertices, vertex constants c0-c3 (world x view x
    // projection, transposed), c4-c6 (the first three rows of the inverse
    // world matrix), c7 (the light vector), pixel constants c2 (material
    // diffuse) and c3 (light diffuse), the normalisation cube map on stage
    // 0, the ramp on stage 2 and the surface texture on stage 3.
    uint32_t SetVertexShader(uint32_t program);
    uint32_t SetPixelShader(uint32_t program);
    // count registers of four floats from register start.
    uint32_t SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count);
    uint32_t SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count);
    uint32_t GetVertexShader() const { return m_vertexShader; }
    uint32_t GetPixelShader() const { return m_pixelShader; }
    const float* GetVertexShaderConstant(uint32_t index) const { return m_vsConstants[index % kGpuVertexConstants]; }
    const float* GetPixelShaderConstant(uint32_t index) const { return m_psConstants[index % kGpuPixelConstants]; }

    // --- Draws from client memory ---
    uint32_t DrawPrimitiveUP(uint32_t primitive, uint32_t primitiveCount, const void* vertices, uint32_t stride);
    uint32_t DrawIndexedPrimitiveUP(uint32_t primitive, uint32_t minIndex, uint32_t vertexCount,
                                    uint32_t primitiveCount, const uint16_t* indices, uint32_t indexFormat,
                                    const void* vertices, uint32_t stride);

    // --- Resources ---
    // levels 0 makes the full chain.
    uint32_t CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                           uint32_t pool, std::shared_ptr<TGpuTexture>& out);
    uint32_t CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                               std::shared_ptr<TGpuTexture>& out);
    uint32_t CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                       std::shared_ptr<TGpuSurface>& out);
    uint32_t CreateOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                         std::shared_ptr<TGpuSurface>& out);
    uint32_t GetRenderTarget(uint32_t index, std::shared_ptr<TGpuSurface>& out);
    uint32_t SetRenderTarget(uint32_t index, const std::shared_ptr<TGpuSurface>& surface);
    uint32_t GetDepthStencilSurface(std::shared_ptr<TGpuSurface>& out);
    uint32_t SetDepthStencilSurface(const std::shared_ptr<TGpuSurface>& surface);
    uint32_t GetBackBuffer(std::shared_ptr<TGpuSurface>& out);
    // Copies a render target (or the back buffer) into a system-memory
    // surface of the same size, rows top first.
    uint32_t GetRenderTargetData(const std::shared_ptr<TGpuSurface>& target,
                                 const std::shared_ptr<TGpuSurface>& destination);
    // Resource-manager statistics need a debug runtime: kD3dErrNotAvailable.
    uint32_t CreateQuery(uint32_t type);
    uint32_t CheckDeviceFormat(uint32_t usage, uint32_t resourceType, uint32_t format);

    // --- Cursor ---
    uint32_t SetCursorProperties(int hotX, int hotY, const std::shared_ptr<TGpuSurface>& surface);
    void SetCursorPosition(int x, int y);
    bool ShowCursor(bool show);

    // --- Capabilities and adapter ---
    // Replaces the device's own format answers (tests): the check gets the
    // usage, resource type and format and returns the result to report.
    using TFormatCheck = std::function<uint32_t(uint32_t usage, uint32_t resourceType, uint32_t format)>;
    void SetFormatCheck(TFormatCheck check) { m_formatCheck = std::move(check); }
    const TGpuCaps& GetDeviceCaps() const { return m_caps; }
    void SetDeviceCaps(const TGpuCaps& caps) { m_caps = caps; }
    const std::string& GetAdapterDescription() const { return m_adapterDescription; }
    void SetAdapterDescription(const std::string& text) { m_adapterDescription = text; }
    uint32_t GetBackBufferWidth() const { return m_backWidth; }
    uint32_t GetBackBufferHeight() const { return m_backHeight; }

    // --- Recording and faults (tests) ---
    void SetRecording(bool on) { m_recording = on; }
    const std::vector<TGpuCall>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    // How many recorded calls carry this name.
    int CountCalls(const std::string& name) const;
    // The next `times` calls named `call` (-1: every one) fail with result
    // without reaching the backend.
    void InjectFault(const std::string& call, uint32_t result, int times = 1);
    void ClearFaults() { m_faults.clear(); }
    // While recording: the vertex bytes and indices of the last draw.
    const std::vector<uint8_t>& LastDrawVertices() const { return m_lastVertices; }
    const std::vector<uint16_t>& LastDrawIndices() const { return m_lastIndices; }
    // The device is lost: BeginScene and Present report it until Reset.
    void SimulateDeviceLost() { m_lost = true; }
    bool IsLost() const { return m_lost; }

    // Whether the calling thread is the device's own.
    bool OnDeviceThread() const { return std::this_thread::get_id() == m_thread; }
    uint32_t AdoptTexture(const std::shared_ptr<TGpuTexture>& texture, uint32_t pool,
                          std::shared_ptr<TGpuTexture>& out);

protected:
    TGpuDevice(uint32_t backBufferWidth, uint32_t backBufferHeight);

    // Backend operations. The public calls check and record first, keep the
    // state every backend shares (below), then call these.
    virtual void DoReset() {}
    virtual void DoBeginScene() {}
    virtual void DoClear(uint32_t flags, uint32_t argb, float z, uint32_t stencil) = 0;
    virtual void DoDraw(uint32_t primitive, uint32_t vertexCount, const void* vertices, uint32_t stride,
                        const uint16_t* indices, uint32_t indexCount) = 0;
    virtual bool DoCreateTexture(TGpuTexture& texture) = 0;
    virtual void DoReleaseTexture(TGpuTexture& texture) = 0;
    virtual bool DoCreateDepthStencil(TGpuSurface& surface) = 0;
    virtual void DoReleaseSurface(TGpuSurface& surface) = 0;
    virtual bool DoReadTarget(const TGpuSurface& target, uint8_t* out) = 0;
    virtual void DoSetCursor(const uint32_t* argb, int width, int height, int hotX, int hotY) = 0;
    virtual void DoSetCursorPosition(int x, int y) = 0;
    virtual void DoShowCursor(bool show) = 0;

    friend class TGpuTexture;
    friend class TGpuSurface;

    // Shared state the backends read.
    TGpuCaps m_caps;
    std::string m_adapterDescription = "Mesa llvmpipe";
    uint32_t m_backWidth = 0, m_backHeight = 0;
    bool m_inScene = false;
    bool m_lost = false;
    uint32_t m_renderStates[kRenderStateCount] = {};
    uint32_t m_stageStates[kGpuStageCount][8] = {};
    uint32_t m_samplerStates[kGpuStageCount][14] = {};
    std::shared_ptr<TGpuTexture> m_textures[kGpuStageCount];
    TGpuViewport m_viewport;
    TGpuRect m_scissor;
    TGpuMatrix m_world, m_view, m_projection;
    uint32_t m_fvf = 0;
    std::vector<TGpuLight> m_lights;
    std::vector<bool> m_lightEnabled;
    TGpuMaterial m_material;
    uint32_t m_vertexShader = 0, m_pixelShader = 0;
    float m_vsConstants[kGpuVertexConstants][4] = {};
    float m_psConstants[kGpuPixelConstants][4] = {};
    std::shared_ptr<TGpuSurface> m_backBuffer;
    std::shared_ptr<TGpuSurface> m_autoDepth;
    std::shared_ptr<TGpuSurface> m_renderTarget;
    std::shared_ptr<TGpuSurface> m_depthStencil;
    // Every live texture (weak), for the reset rules.
    std::vector<std::weak_ptr<TGpuTexture>> m_allTextures;
    std::mutex m_textureListLock;
    // Every depth surface made by CreateDepthStencilSurface (weak), so the
    // device can cut their link to it when it goes first.
    std::vector<std::weak_ptr<TGpuSurface>> m_allSurfaces;
    std::mutex m_surfaceListLock;

    void SetDefaultStates();
    uint32_t TargetWidth() const;
    uint32_t TargetHeight() const;

private:
    // True when the call is to fail; result then holds the code.
    bool Enter(const char* name, std::initializer_list<uint64_t> args, uint32_t& result);
    // Takes an injected fault for the call named (InjectFault) without
    // recording the call: true, with its result, when there was one.
    bool TakeFault(const char* name, uint32_t& result);
    // The program and constant setters: record, check, store.
    uint32_t SetProgram(const char* call, uint32_t program, uint32_t& slot);
    uint32_t SetConstants(const char* call, uint32_t start, const float* data, uint32_t count,
                          float (*registers)[4], uint32_t size);

    std::thread::id m_thread;
    bool m_recording = false;
    std::vector<TGpuCall> m_calls;
    struct Fault {
        std::string call;
        uint32_t result;
        int times;
    };
    std::vector<Fault> m_faults;
    std::mutex m_recordLock;
    std::vector<uint8_t> m_lastVertices;
    std::vector<uint16_t> m_lastIndices;
    TFormatCheck m_formatCheck;
};

template <class F>
void TGpuTexture::TakeDirtyLevels(F&& f) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (uint32_t face = 0; face < (m_cube ? 6u : 1u); ++face)
        for (uint32_t level = 0; level < m_levels; ++level) {
            Level& l = At(face, level);
            // A level being written is taken at its unlock.
            if (!l.dirty || l.locked) continue;
            l.dirty = false;
            f(face, level, l.bytes.data());
        }
}

// A device that draws nothing: it keeps states, textures and surfaces in
// memory (cleared targets read back their clear colour) so the renderer
// runs without a GPU.
std::unique_ptr<TGpuDevice> CreateNullGpuDevice(uint32_t backBufferWidth, uint32_t backBufferHeight);

// The OpenGL device over the context current on this thread, drawing into
// the default framebuffer of that size; null when no GL context is current.
// The display (may be null) receives the cursor.
std::unique_ptr<TGpuDevice> CreateGlDevice(TDisplay* display, uint32_t backBufferWidth, uint32_t backBufferHeight);

// The bit pattern of a float, for recorded arguments.
uint64_t GpuFloatBits(float value);

// The device the engine draws with: the framework installs the one it
// creates, tests install their own. Null when there is none.
TGpuDevice* GetCurrentGpuDevice();
void SetCurrentGpuDevice(TGpuDevice* device);

}  // namespace TR50
