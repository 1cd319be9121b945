// The backend-independent half of TGpuDevice: argument checks, recording,
// injected faults, the state every backend shares, textures and surfaces in
// system memory, and the null backend.
#include "platform/gpudevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace TR50 {

// Implements the part of the drawing device that doesn't depend on a backend. Device methods
// typically pass through Enter, which records the call and may answer with an injected fault; they
// then check their arguments and either store state in members or hand the work to a backend hook
// whose name starts with Do. Textures keep their pixels in system memory with a lock and a dirty
// mark per level, and hold a plain pointer to the device that the device clears when it dies.
// Reset has to run before a lost device begins a scene, clears or draws again. The null backend at
// the end fills the hooks with almost nothing, keeping only back buffer pixels.
uint64_t GpuFloatBits(float value) {
    uint32_t bits = 0;
    // memcpy takes the bit pattern without converting the number, so 1.0f gives 0x3F800000 in the
    // low half and zeros above it. Clear records its depth value this way, because recorded
    // arguments are integers.
    std::memcpy(&bits, &value, 4);
    return bits;
}

// The answer 0 doubles as "not a texture format": the creation methods and CheckDeviceFormat
// refuse a format on it, so a new format needs a case here before a texture of it can be made.
uint32_t GpuFormatBytes(uint32_t format) {
    switch (format) {
    case kFmtA8R8G8B8:
    case kFmtX8R8G8B8:
    case kFmtA8B8G8R8:
    case kFmtX8B8G8R8:
        return 4;
    case kFmtR5G6B5:
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5:
    case kFmtA4R4G4B4:
    case kFmtX4R4G4B4:
        return 2;
    default:
        return 0;
    }
}

namespace {
// A plain pointer that owns nothing. The device's destructor takes itself out of it, so it doesn't
// go on naming a destroyed device.
std::atomic<TGpuDevice*> g_currentDevice{nullptr};
}

TGpuDevice* GetCurrentGpuDevice() { return g_currentDevice.load(); }
void SetCurrentGpuDevice(TGpuDevice* device) { g_currentDevice.store(device); }

// Recorded calls hold 1 or 0 for a pointer argument, so a recording tells whether an object was
// given and doesn't vary with addresses.
static uint64_t Ptr(const void* p) { return p ? 1 : 0; }

// --- TGpuTexture ---

TGpuTexture::TGpuTexture(const TGpuSurfaceDesc& desc, uint32_t levels, bool cube)
    : m_desc(desc), m_levels(levels), m_cube(cube) {
    // One entry per level and face: a cube texture with 3 levels gets 3 * 6 = 18, a flat one gets
    // 3.
    m_data.resize(size_t(levels) * (cube ? 6 : 1));
    if (HasSystemCopy()) {
        uint32_t bpp = GpuFormatBytes(desc.format);
        // Each level gets its own tightly packed, zeroed buffer. Its size is fixed from here on,
        // and AdoptLevel relies on that when it compares sizes.
        for (uint32_t face = 0; face < (cube ? 6u : 1u); ++face)
            for (uint32_t level = 0; level < levels; ++level)
                At(face, level).bytes = TZeroedBytes(size_t(LevelWidth(level)) * LevelHeight(level) * bpp);
    }
}

TGpuTexture::~TGpuTexture() {
    // A null owner means there is no backend object to release: the texture lives in memory only,
    // its creation failed, or the device went first.
    if (owner) owner->DoReleaseTexture(*this);
}

// Each level halves the one before, but never below 1: a texture 256 wide and 64 high has at level
// 7 a width of 256 >> 7 = 2 and a height of 64 >> 7 = 0, raised to 1.
uint32_t TGpuTexture::LevelWidth(uint32_t level) const { return std::max(1u, m_desc.width >> level); }
uint32_t TGpuTexture::LevelHeight(uint32_t level) const { return std::max(1u, m_desc.height >> level); }

// Format, usage and pool are the texture's own; only the type and size change. Level 2 of a 256 x
// 64 texture is described as a 64 x 16 surface. On a bad level desc is left untouched.
uint32_t TGpuTexture::GetLevelDesc(uint32_t level, TGpuSurfaceDesc& desc) const {
    if (level >= m_levels) return kD3dErrInvalidCall;
    desc = m_desc;
    desc.type = kResTypeSurface;
    desc.width = LevelWidth(level);
    desc.height = LevelHeight(level);
    return kResultOk;
}

// Hands out a pointer to one level of one face, which stays locked until UnlockRect; a second lock
// of the same level and face is refused meanwhile, while other levels can be locked. The result is
// reset first, so a failed lock leaves no old pointer in it.
uint32_t TGpuTexture::LockRect(uint32_t level, TGpuLockedRect& locked, uint32_t flags, uint32_t face) {
    locked = TGpuLockedRect{};
    // A fault a test injected into "LockRect" fails the lock, nothing taken.
    uint32_t fault = 0;
    // TakeFault is called directly and not through Enter, so a lock can be made to fail but is not
    // recorded as a call. It runs before m_lock is taken, so the two mutexes are not held together
    // here.
    if (owner && owner->TakeFault("LockRect", fault)) return fault;
    std::lock_guard<std::mutex> lock(m_lock);
    if (level >= m_levels || face >= (m_cube ? 6u : 1u) || !HasSystemCopy() || m_lost) return kD3dErrInvalidCall;
    // Default-pool textures can be locked only when dynamic.
    if (m_desc.pool == kPoolDefault && !(m_desc.usage & kUsageDynamic)) return kD3dErrInvalidCall;
    Level& l = At(face, level);
    if (l.locked) return kD3dErrInvalidCall;
    l.locked = true;
    l.readOnly = (flags & kLockReadOnly) != 0;
    // Rows follow each other without padding. Level 2 of a texture 256 wide in a 2-byte format has
    // a pitch of 64 * 2 = 128 bytes.
    locked.pitch = int32_t(LevelWidth(level) * GpuFormatBytes(m_desc.format));
    // A read-only lock hands out a copy: a write through it must not reach
    // the texture (nor be uploaded with the next read-write lock).
    if (l.readOnly) {
        l.readCopy = TZeroedBytes(l.bytes.size());
        if (!l.bytes.empty()) std::memcpy(l.readCopy.data(), l.bytes.data(), l.bytes.size());
    }
    // A writable lock points straight into the level's storage, so what is written is already in
    // place at unlock and nothing is copied back.
    locked.bits = l.readOnly ? l.readCopy.data() : l.bytes.data();
    return kResultOk;
}

// Ends the lock of one level and face; unlocking what is not locked is an error. The pointer
// handed out by a read-only lock dies here with its copy.
uint32_t TGpuTexture::UnlockRect(uint32_t level, uint32_t face) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (level >= m_levels || face >= (m_cube ? 6u : 1u)) return kD3dErrInvalidCall;
    Level& l = At(face, level);
    if (!l.locked) return kD3dErrInvalidCall;
    l.locked = false;
    l.readCopy = TZeroedBytes();
    // Only a writable lock can have changed the pixels, and scratch and system-memory textures
    // have nothing to upload to, so neither case marks the level dirty.
    if (!l.readOnly && m_desc.pool != kPoolScratch && m_desc.pool != kPoolSystemMem) l.dirty = true;
    return kResultOk;
}

bool TGpuTexture::IsLocked() const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Level& l : m_data)
        if (l.locked) return true;
    return false;
}

bool TGpuTexture::IsDirty() const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Level& l : m_data)
        if (l.dirty) return true;
    return false;
}

// Replaces a level's pixels by taking over a ready buffer, which saves a copy through LockRect.
// The buffer must have exactly the level's size, 64 * 64 * 4 = 16384 bytes for a 64 x 64 level in
// a 4-byte format. On false the caller's buffer has not been moved from.
bool TGpuTexture::AdoptLevel(uint32_t level, TZeroedBytes&& bytes, uint32_t face) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (level >= m_levels || face >= (m_cube ? 6u : 1u) || !HasSystemCopy() || m_lost) return false;
    Level& l = At(face, level);
    // Swapping the storage during a lock would leave the pointer that LockRect gave out dangling.
    if (l.locked || bytes.size() != l.bytes.size()) return false;
    l.bytes = std::move(bytes);
    if (m_desc.pool != kPoolScratch && m_desc.pool != kPoolSystemMem) l.dirty = true;
    return true;
}

// Marks the levels of all faces as needing an upload. Reset calls it for managed textures and
// AdoptTexture for new ones; a texture without a system copy has no pixels to send, so nothing is
// marked.
void TGpuTexture::MarkAllDirty() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!HasSystemCopy()) return;
    for (Level& l : m_data) l.dirty = true;
}

// Makes a new surface object at each call, so two surfaces of the same level are different
// pointers to the same pixels. Cube textures are refused, since a surface carries a level but no
// face.
uint32_t TGpuTexture::GetSurfaceLevel(uint32_t level, std::shared_ptr<TGpuSurface>& surface) {
    surface.reset();
    if (level >= m_levels || m_cube) return kD3dErrInvalidCall;
    auto s = std::make_shared<TGpuSurface>();
    s->kind = TGpuSurfaceKind::TextureLevel;
    GetLevelDesc(level, s->desc);
    // The surface shares ownership of the texture and keeps it alive. shared_from_this needs the
    // texture to be held by a shared_ptr already, which is why the device makes textures with
    // make_shared.
    s->texture = shared_from_this();
    s->level = level;
    surface = s;
    return kResultOk;
}

// --- TGpuSurface ---

TGpuSurface::~TGpuSurface() {
    // Depth surfaces are the ones the backend makes an object for through DoCreateDepthStencil. A
    // texture level is released with its texture, and an offscreen surface is just bytes.
    if (owner && kind == TGpuSurfaceKind::DepthStencil) owner->DoReleaseSurface(*this);
}

// lock-by-hand: a surface's lock, passed on to the texture level it stands for; ended by UnlockRect
uint32_t TGpuSurface::LockRect(TGpuLockedRect& locked, uint32_t flags) {
    if (kind == TGpuSurfaceKind::TextureLevel && texture) return texture->LockRect(level, locked, flags);
    // What remains after this check is an offscreen surface. The back buffer and depth surfaces
    // have no system bytes to hand out; the back buffer is read through GetRenderTargetData.
    if (kind != TGpuSurfaceKind::OffscreenPlain) return kD3dErrInvalidCall;
    // Offscreen surfaces keep no lock state: the flags are ignored, the pointer goes straight to
    // the bytes, and UnlockRect has nothing to undo.
    locked.pitch = int32_t(desc.width * GpuFormatBytes(desc.format));
    locked.bits = bytes.data();
    return kResultOk;
}

uint32_t TGpuSurface::UnlockRect() {
    if (kind == TGpuSurfaceKind::TextureLevel && texture) return texture->UnlockRect(level);
    return kind == TGpuSurfaceKind::OffscreenPlain ? kResultOk : kD3dErrInvalidCall;
}

// --- TGpuDevice: shared part ---

TGpuDevice::TGpuDevice(uint32_t backBufferWidth, uint32_t backBufferHeight)
    : m_backWidth(backBufferWidth), m_backHeight(backBufferHeight), m_thread(std::this_thread::get_id()) {
    // These two surfaces stand for the window's colour and depth buffers. They live as long as the
    // device or any holder, and Reset changes their sizes in place instead of making new ones.
    m_backBuffer = std::make_shared<TGpuSurface>();
    m_backBuffer->kind = TGpuSurfaceKind::BackBuffer;
    m_backBuffer->desc = TGpuSurfaceDesc{kFmtX8R8G8B8, kResTypeSurface, kUsageRenderTarget, kPoolDefault,
                                         backBufferWidth, backBufferHeight};
    m_autoDepth = std::make_shared<TGpuSurface>();
    m_autoDepth->kind = TGpuSurfaceKind::DepthStencil;
    m_autoDepth->desc = TGpuSurfaceDesc{kFmtD24S8, kResTypeSurface, kUsageDepthStencil, kPoolDefault,
                                        backBufferWidth, backBufferHeight};
    m_renderTarget = m_backBuffer;
    m_depthStencil = m_autoDepth;
    SetDefaultStates();
}

TGpuDevice::~TGpuDevice() {
    // compare_exchange_strong overwrites its first argument when the values differ, so it gets a
    // local copy. The global is cleared only if it still names this device; a newer device made
    // current in the meantime stays.
    TGpuDevice* self = this;
    g_currentDevice.compare_exchange_strong(self, nullptr);
    // Resources may outlive the device; they must not call back into it.
    {
        // The backend's part of the object is already destroyed when this body runs, so a texture
        // that called DoReleaseTexture through its owner would no longer reach the backend's
        // version.
        std::lock_guard<std::mutex> lock(m_textureListLock);
        for (auto& weak : m_allTextures)
            if (auto t = weak.lock()) t->owner = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_surfaceListLock);
    for (auto& weak : m_allSurfaces)
        if (auto s = weak.lock()) s->owner = nullptr;
}

// Puts the state shared by the backends back to its starting values, for the constructor and for
// Reset. It reads m_backWidth, m_backHeight and both default surfaces, so these must be set
// beforehand.
void TGpuDevice::SetDefaultStates() {
    std::memset(m_renderStates, 0, sizeof(m_renderStates));
    m_vertexShader = m_pixelShader = kGpuProgramNone;
    m_renderStates[kRsZEnable] = 1;
    m_renderStates[kRsFillMode] = kFillSolid;
    m_renderStates[kRsShadeMode] = kShadeGouraud;
    m_renderStates[kRsZWriteEnable] = 1;
    m_renderStates[kRsSrcBlend] = kBlendOne;
    m_renderStates[kRsDestBlend] = kBlendZero;
    m_renderStates[kRsCullMode] = kCullCcw;
    m_renderStates[kRsZFunc] = kCmpLessEqual;
    m_renderStates[kRsAlphaFunc] = kCmpAlways;
    m_renderStates[kRsTextureFactor] = 0xFFFFFFFFu;
    m_renderStates[kRsClipping] = 1;
    m_renderStates[kRsLighting] = 1;
    m_renderStates[kRsSrcBlendAlpha] = kBlendOne;
    m_renderStates[kRsDestBlendAlpha] = kBlendZero;
    for (int s = 0; s < kGpuStageCount; ++s) {
        std::memset(m_stageStates[s], 0, sizeof(m_stageStates[s]));
        // Only stage 0 is active at first: its colour is the texture multiplied by the current
        // colour and its alpha is the texture's alone. The later stages are disabled, though their
        // arguments are filled in as well.
        m_stageStates[s][kTssColorOp] = s == 0 ? kTopModulate : kTopDisable;
        m_stageStates[s][kTssColorArg1] = kTaTexture;
        m_stageStates[s][kTssColorArg2] = kTaCurrent;
        m_stageStates[s][kTssAlphaOp] = s == 0 ? kTopSelectArg1 : kTopDisable;
        m_stageStates[s][kTssAlphaArg1] = kTaTexture;
        m_stageStates[s][kTssAlphaArg2] = kTaCurrent;
        std::memset(m_samplerStates[s], 0, sizeof(m_samplerStates[s]));
        m_samplerStates[s][kSampAddressU] = kTaddressWrap;
        m_samplerStates[s][kSampAddressV] = kTaddressWrap;
        m_samplerStates[s][kSampMagFilter] = kTexfPoint;
        m_samplerStates[s][kSampMinFilter] = kTexfPoint;
        m_samplerStates[s][kSampMipFilter] = kTexfNone;
        // Drops the device's own reference; a texture that nobody else holds is destroyed at this
        // point.
        m_textures[s].reset();
    }
    m_world = m_view = m_projection = TGpuMatrix{};
    m_fvf = 0;
    m_lights.clear();
    m_lightEnabled.clear();
    m_material = TGpuMaterial{};
    // Drawing goes back to the window's buffers, and the viewport and scissor below are sized to
    // match them, not to a texture target that was set before.
    m_renderTarget = m_backBuffer;
    m_depthStencil = m_autoDepth;
    m_viewport = TGpuViewport{0, 0, m_backWidth, m_backHeight, 0.0f, 1.0f};
    m_scissor = TGpuRect{0, 0, int32_t(m_backWidth), int32_t(m_backHeight)};
}

uint32_t TGpuDevice::TargetWidth() const { return m_renderTarget ? m_renderTarget->desc.width : m_backWidth; }
uint32_t TGpuDevice::TargetHeight() const { return m_renderTarget ? m_renderTarget->desc.height : m_backHeight; }

// Common entry of the device calls. It notes the call while recording is on, then returns true if
// a fault is to be reported, with its code in result; the caller returns that code at once and
// changes nothing. When it returns false, result is not written. The call is recorded before its
// arguments are checked, so refused calls show up too.
bool TGpuDevice::Enter(const char* name, std::initializer_list<uint64_t> args, uint32_t& result) {
    {
        // The inner block releases the mutex before TakeFault locks the same one; a std::mutex
        // must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_recordLock);
        if (m_recording) m_calls.push_back(TGpuCall{name, std::vector<uint64_t>(args)});
    }
    return TakeFault(name, result);
}

// Looks for the oldest fault injected for this call name and uses it up by one. Faults for other
// names are passed over and stay in place.
bool TGpuDevice::TakeFault(const char* name, uint32_t& result) {
    std::lock_guard<std::mutex> lock(m_recordLock);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->call != name) continue;
        result = it->result;
        // A positive count runs down and the fault is removed at zero: with times = 2 two calls
        // fail and the third goes through. A count of zero or less is never lowered, so such a
        // fault stays for good.
        if (it->times > 0 && --it->times == 0) m_faults.erase(it);
        return true;
    }
    return false;
}

// Matches the exact name and sees only calls made while recording was on.
int TGpuDevice::CountCalls(const std::string& name) const {
    return int(std::count_if(m_calls.begin(), m_calls.end(), [&](const TGpuCall& c) { return c.name == name; }));
}

// Several faults for one name queue up. Two injected with times = 1 and different results fail the
// first call with the first result and the second call with the second.
void TGpuDevice::InjectFault(const std::string& call, uint32_t result, int times) {
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_faults.push_back(Fault{call, result, times});
}

uint32_t TGpuDevice::TestCooperativeLevel() {
    uint32_t r;
    if (Enter("TestCooperativeLevel", {}, r)) return r;
    // A lost device is reported as ready to be reset, while BeginScene, Present, Clear and the
    // draws answer that it is lost.
    return m_lost ? kD3dErrDeviceNotReset : kResultOk;
}

// Gives the back buffer a new size and brings a lost device back. After the checks the order
// matters: sizes first, then textures, then the default states, and the backend's DoReset last,
// when it can read the new size and states. A zero size is refused before anything changes.
uint32_t TGpuDevice::Reset(uint32_t backBufferWidth, uint32_t backBufferHeight) {
    uint32_t r;
    if (Enter("Reset", {backBufferWidth, backBufferHeight}, r)) return r;
    if (backBufferWidth == 0 || backBufferHeight == 0) return kD3dErrInvalidCall;
    m_backWidth = backBufferWidth;
    m_backHeight = backBufferHeight;
    // The descriptions change in place, so code holding the back buffer or default depth surface
    // sees the new size through its old pointer.
    m_backBuffer->desc.width = m_autoDepth->desc.width = backBufferWidth;
    m_backBuffer->desc.height = m_autoDepth->desc.height = backBufferHeight;
    {
        // Default-pool textures do not survive a reset; managed ones are
        // uploaded again from their system copies.
        std::lock_guard<std::mutex> lock(m_textureListLock);
        // The list is rebuilt from the textures still alive, which also drops entries of textures
        // destroyed since the last reset.
        std::vector<std::weak_ptr<TGpuTexture>> live;
        for (auto& weak : m_allTextures) {
            auto t = weak.lock();
            if (!t) continue;
            live.push_back(weak);
            if (t->Desc().pool == kPoolDefault) {
                DoReleaseTexture(*t);
                // The texture object stays valid for its holders but is marked lost: LockRect,
                // AdoptLevel and SetRenderTarget refuse it from now on, and it has to be created
                // again.
                t->SetLost();
            } else if (t->Desc().pool == kPoolManaged) {
                t->MarkAllDirty();
            }
        }
        m_allTextures.swap(live);
    }
    // A scene open at the time of the reset is over, so the caller starts with BeginScene and not
    // EndScene.
    m_inScene = false;
    m_lost = false;
    SetDefaultStates();
    DoReset();
    return kResultOk;
}

uint32_t TGpuDevice::BeginScene() {
    uint32_t r;
    if (Enter("BeginScene", {}, r)) return r;
    if (m_lost) return kD3dErrDeviceLost;
    // Scenes don't nest; a second BeginScene without an EndScene is an error and leaves the first
    // scene open.
    if (m_inScene) return kD3dErrInvalidCall;
    m_inScene = true;
    DoBeginScene();
    return kResultOk;
}

uint32_t TGpuDevice::EndScene() {
    uint32_t r;
    if (Enter("EndScene", {}, r)) return r;
    // There is no check for a lost device here, so a scene that was open when the device was lost
    // can still be closed.
    if (!m_inScene) return kD3dErrInvalidCall;
    m_inScene = false;
    return kResultOk;
}

// Only records the call and reports the device's state; this shared version moves no pixels.
uint32_t TGpuDevice::Present() {
    uint32_t r;
    if (Enter("Present", {}, r)) return r;
    return m_lost ? kD3dErrDeviceLost : kResultOk;
}

uint32_t TGpuDevice::Clear(uint32_t flags, uint32_t argb, float z, uint32_t stencil) {
    uint32_t r;
    if (Enter("Clear", {flags, argb, GpuFloatBits(z), stencil}, r)) return r;
    if (m_lost) return kD3dErrDeviceLost;
    // At least one of the lowest three bits must be set and no other: 1, 5 and 7 pass, 0 and 8 are
    // refused. No open scene is needed, unlike for the draws.
    if (flags == 0 || (flags & ~7u)) return kD3dErrInvalidCall;
    DoClear(flags, argb, z, stencil);
    return kResultOk;
}

uint32_t TGpuDevice::SetViewport(const TGpuViewport& v) {
    uint32_t r;
    if (Enter("SetViewport", {v.x, v.y, v.width, v.height}, r)) return r;
    // The sums are made in 64 bits so they can't wrap. With x = 0xFFFFFFFF and a width of 2, a
    // 32-bit sum would be 1 and seem to fit any target. The size is checked against the current
    // render target, so the target must be set before its viewport.
    if (uint64_t(v.x) + v.width > TargetWidth() || uint64_t(v.y) + v.height > TargetHeight() || v.minZ < 0.0f ||
        v.maxZ > 1.0f || v.minZ > v.maxZ)
        return kD3dErrInvalidCall;
    m_viewport = v;
    return kResultOk;
}

// Like the other state getters, this doesn't go through Enter: it is not recorded and can't be
// given a fault.
uint32_t TGpuDevice::GetViewport(TGpuViewport& v) {
    v = m_viewport;
    return kResultOk;
}

uint32_t TGpuDevice::SetScissorRect(const TGpuRect& rect) {
    uint32_t r;
    // The cast by way of uint32_t keeps a negative edge to 32 bits in the recording: -1 becomes
    // 4294967295 and is not sign-extended to 64 bits.
    if (Enter("SetScissorRect", {uint64_t(uint32_t(rect.left)), uint64_t(uint32_t(rect.top)),
                                 uint64_t(uint32_t(rect.right)), uint64_t(uint32_t(rect.bottom))},
              r))
        return r;
    m_scissor = rect;
    return kResultOk;
}

// Maps a transform number to one of the three matrices for both SetTransform and GetTransform;
// null means the number is unknown, which both answer as an invalid call.
static TGpuMatrix* PickTransform(uint32_t which, TGpuMatrix& w, TGpuMatrix& v, TGpuMatrix& p) {
    switch (which) {
    case kTsWorld: return &w;
    case kTsView: return &v;
    case kTsProjection: return &p;
    default: return nullptr;
    }
}

uint32_t TGpuDevice::SetTransform(uint32_t which, const TGpuMatrix& matrix) {
    uint32_t r;
    // Only the transform's number is recorded, not the matrix, so a recording shows that it was
    // set but not to what.
    if (Enter("SetTransform", {which}, r)) return r;
    TGpuMatrix* target = PickTransform(which, m_world, m_view, m_projection);
    if (!target) return kD3dErrInvalidCall;
    *target = matrix;
    return kResultOk;
}

uint32_t TGpuDevice::GetTransform(uint32_t which, TGpuMatrix& matrix) {
    TGpuMatrix* source = PickTransform(which, m_world, m_view, m_projection);
    if (!source) return kD3dErrInvalidCall;
    matrix = *source;
    return kResultOk;
}

uint32_t TGpuDevice::SetRenderState(uint32_t state, uint32_t value) {
    uint32_t r;
    if (Enter("SetRenderState", {state, value}, r)) return r;
    // Only the index is checked, because it addresses the array; the value is stored as given.
    if (state >= kRenderStateCount) return kD3dErrInvalidCall;
    m_renderStates[state] = value;
    return kResultOk;
}

uint32_t TGpuDevice::GetRenderState(uint32_t state, uint32_t& value) {
    if (state >= kRenderStateCount) return kD3dErrInvalidCall;
    value = m_renderStates[state];
    return kResultOk;
}

uint32_t TGpuDevice::SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) {
    uint32_t r;
    if (Enter("SetTextureStageState", {stage, state, value}, r)) return r;
    if (stage >= kGpuStageCount || state >= 8) return kD3dErrInvalidCall;
    m_stageStates[stage][state] = value;
    return kResultOk;
}

uint32_t TGpuDevice::SetSamplerState(uint32_t stage, uint32_t state, uint32_t value) {
    uint32_t r;
    if (Enter("SetSamplerState", {stage, state, value}, r)) return r;
    if (stage >= kGpuStageCount || state >= 14) return kD3dErrInvalidCall;
    m_samplerStates[stage][state] = value;
    return kResultOk;
}

uint32_t TGpuDevice::SetTexture(uint32_t stage, const std::shared_ptr<TGpuTexture>& texture) {
    uint32_t r;
    if (Enter("SetTexture", {stage, Ptr(texture.get())}, r)) return r;
    if (stage >= kGpuStageCount) return kD3dErrInvalidCall;
    // Null is allowed and clears the stage. A texture must belong to this device: one from another
    // device, or with its owner cleared, has nothing here to bind, and neither do scratch and
    // system-memory textures.
    if (texture && (texture->owner != this || texture->Desc().pool == kPoolScratch ||
                    texture->Desc().pool == kPoolSystemMem))
        return kD3dErrInvalidCall;
    m_textures[stage] = texture;
    return kResultOk;
}

// Shared by the vertex and pixel shader setters. The caller's name is passed in so that recordings
// and faults keep the two apart, and slot is the member to set; it keeps its old value on failure.
uint32_t TGpuDevice::SetProgram(const char* call, uint32_t program, uint32_t& slot) {
    uint32_t r;
    if (Enter(call, {program}, r)) return r;
    // This takes kGpuProgramToon to be the highest program number; a program numbered above it
    // would be refused until this check is moved.
    if (program > kGpuProgramToon) return kD3dErrInvalidCall;
    slot = program;
    return kResultOk;
}

uint32_t TGpuDevice::SetConstants(const char* call, uint32_t start, const float* data, uint32_t count,
                                  float (*registers)[4], uint32_t size) {
    uint32_t r;
    if (Enter(call, {start, count}, r)) return r;
    // Comparing count with size - start avoids an overflow: with size 10, start 8 and count
    // 0xFFFFFFFF, start + count would wrap to 7 and pass, while size - start is 2 and refuses it.
    // The test start >= size comes first so the subtraction can't go below zero.
    if (!data || start >= size || count > size - start) return kD3dErrInvalidCall;
    // A register is four floats, 16 bytes, so a count of 3 copies 48 bytes, and data must hold
    // four floats per register.
    std::memcpy(registers[start], data, size_t(count) * 16);
    return kResultOk;
}

uint32_t TGpuDevice::SetVertexShader(uint32_t program) {
    return SetProgram("SetVertexShader", program, m_vertexShader);
}

uint32_t TGpuDevice::SetPixelShader(uint32_t program) { return SetProgram("SetPixelShader", program, m_pixelShader); }

uint32_t TGpuDevice::SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) {
    return SetConstants("SetVertexShaderConstantF", start, data, count, m_vsConstants, kGpuVertexConstants);
}

uint32_t TGpuDevice::SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) {
    return SetConstants("SetPixelShaderConstantF", start, data, count, m_psConstants, kGpuPixelConstants);
}

uint32_t TGpuDevice::SetFVF(uint32_t fvf) {
    uint32_t r;
    if (Enter("SetFVF", {fvf}, r)) return r;
    // Only these three vertex layouts are accepted. StrideOf knows the same three, so a new layout
    // has to be added in both places.
    if (fvf != kFvfXyzNormalTex1 && fvf != kFvfXyzDiffuseTex1 && fvf != kFvfXyzRhwDiffuseTex1)
        return kD3dErrInvalidCall;
    m_fvf = fvf;
    return kResultOk;
}

uint32_t TGpuDevice::SetLight(uint32_t index, const TGpuLight& light) {
    uint32_t r;
    if (Enter("SetLight", {index, light.type}, r)) return r;
    if (index >= 8 || light.type < kLightPoint || light.type > kLightDirectional) return kD3dErrInvalidCall;
    // The list grows on demand, and the enabled flags grow with it to keep the same length.
    // Setting light 3 on an empty list makes four entries, all disabled; storing a light doesn't
    // switch it on.
    if (m_lights.size() <= index) {
        m_lights.resize(index + 1);
        m_lightEnabled.resize(index + 1, false);
    }
    m_lights[index] = light;
    return kResultOk;
}

uint32_t TGpuDevice::LightEnable(uint32_t index, bool enable) {
    uint32_t r;
    if (Enter("LightEnable", {index, enable ? 1u : 0u}, r)) return r;
    if (index >= 8) return kD3dErrInvalidCall;
    if (m_lights.size() <= index) {
        // Enabling a light never set gives the default light.
        TGpuLight def;
        // White diffuse light shining along +z. The new entries below index get the same light but
        // stay disabled.
        def.diffuse = TGpuColorValue{1, 1, 1, 0};
        def.direction = TGpuVector{0, 0, 1};
        m_lights.resize(index + 1, def);
        m_lightEnabled.resize(index + 1, false);
    }
    m_lightEnabled[index] = enable;
    return kResultOk;
}

uint32_t TGpuDevice::SetMaterial(const TGpuMaterial& material) {
    uint32_t r;
    if (Enter("SetMaterial", {}, r)) return r;
    m_material = material;
    return kResultOk;
}

// Gives the number of vertices, or indices in an indexed draw, that the primitives use: 4
// triangles take 12 as a list but 6 as a strip or fan, where each one after the first adds a
// single vertex. An unknown primitive type gives 0, which the draws refuse.
static uint32_t VerticesFor(uint32_t primitive, uint32_t count) {
    switch (primitive) {
    case kPrimPointList: return count;
    case kPrimLineList: return count * 2;
    case kPrimLineStrip: return count + 1;
    case kPrimTriangleList: return count * 3;
    case kPrimTriangleStrip:
    case kPrimTriangleFan: return count + 2;
    default: return 0;
    }
}

// Bytes per vertex: position, normal and texture coordinates are 3 + 3 + 2 floats, 32 bytes;
// position, a 4-byte colour and texture coordinates are 12 + 4 + 8 = 24; with the fourth position
// value it is 16 + 4 + 8 = 28. A draw's stride must match the layout given to SetFVF.
static uint32_t StrideOf(uint32_t fvf) {
    switch (fvf) {
    case kFvfXyzNormalTex1: return 32;
    case kFvfXyzDiffuseTex1: return 24;
    case kFvfXyzRhwDiffuseTex1: return 28;
    default: return 0;
    }
}

uint32_t TGpuDevice::DrawPrimitiveUP(uint32_t primitive, uint32_t primitiveCount, const void* vertices,
                                     uint32_t stride) {
    uint32_t r;
    if (Enter("DrawPrimitiveUP", {primitive, primitiveCount, stride}, r)) return r;
    if (m_lost) return kD3dErrDeviceLost;
    uint32_t n = VerticesFor(primitive, primitiveCount);
    if (!m_inScene || !vertices || n == 0 || primitiveCount > m_caps.maxPrimitiveCount || stride != StrideOf(m_fvf))
        return kD3dErrInvalidCall;
    if (m_recording) {
        auto bytes = static_cast<const uint8_t*>(vertices);
        // The vertices belong to the caller and may be gone after the call, so recording keeps its
        // own copy: 2 listed triangles of 24-byte vertices make 6 * 24 = 144 bytes.
        m_lastVertices.assign(bytes, bytes + size_t(n) * stride);
        // Without this the indices of an earlier indexed draw would seem to belong to this one.
        m_lastIndices.clear();
    }
    DoDraw(primitive, n, vertices, stride, nullptr, 0);
    return kResultOk;
}

uint32_t TGpuDevice::DrawIndexedPrimitiveUP(uint32_t primitive, uint32_t minIndex, uint32_t vertexCount,
                                            uint32_t primitiveCount, const uint16_t* indices,
                                            uint32_t indexFormat, const void* vertices, uint32_t stride) {
    uint32_t r;
    if (Enter("DrawIndexedPrimitiveUP", {primitive, minIndex, vertexCount, primitiveCount, indexFormat, stride}, r))
        return r;
    if (m_lost) return kD3dErrDeviceLost;
    uint32_t n = VerticesFor(primitive, primitiveCount);
    if (!m_inScene || !vertices || !indices || n == 0 || indexFormat != kFmtIndex16 ||
        primitiveCount > m_caps.maxPrimitiveCount || stride != StrideOf(m_fvf))
        return kD3dErrInvalidCall;
    // No index may leave the vertices handed in.
    for (uint32_t i = 0; i < n; ++i)
        if (indices[i] < minIndex || indices[i] >= minIndex + vertexCount) return kD3dErrInvalidCall;
    if (m_recording) {
        auto bytes = static_cast<const uint8_t*>(vertices);
        // The vertex pointer refers to vertex 0, not to minIndex, so the copy starts there:
        // minIndex 4 with 4 vertices copies the first 8. The recorded indices then fit the
        // recorded vertices unchanged.
        m_lastVertices.assign(bytes, bytes + size_t(minIndex + vertexCount) * stride);
        m_lastIndices.assign(indices, indices + n);
    }
    // The vertex count passed on also runs from vertex 0, so the backend can use the indices
    // without shifting them.
    DoDraw(primitive, minIndex + vertexCount, vertices, stride, indices, n);
    return kResultOk;
}

// Counts the levels down to 1 x 1. The loop goes on until the larger side is down to 1, so 256 x
// 64 takes 8 halvings and has 9 levels.
static uint32_t FullChain(uint32_t w, uint32_t h) {
    uint32_t levels = 1;
    while ((w | h) > 1) {
        w >>= 1;
        h >>= 1;
        ++levels;
    }
    return levels;
}

uint32_t TGpuDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                   uint32_t format, uint32_t pool, std::shared_ptr<TGpuTexture>& out) {
    // The caller's pointer is emptied before anything else, so a failed call, even one failed by a
    // fault, leaves no earlier texture in it.
    out.reset();
    uint32_t r;
    if (Enter("CreateTexture", {width, height, levels, usage, format, pool}, r)) return r;
    if (width == 0 || height == 0 || width > m_caps.maxTextureWidth || height > m_caps.maxTextureHeight ||
        GpuFormatBytes(format) == 0 || pool > kPoolScratch)
        return kD3dErrInvalidCall;
    // A render target lives in the default pool and has 4 bytes per pixel, the same pixel size
    // GetRenderTargetData asks of its destination.
    if ((usage & kUsageRenderTarget) && (pool != kPoolDefault || GpuFormatBytes(format) != 4))
        return kD3dErrInvalidCall;
    if ((usage & kUsageDynamic) && pool == kPoolManaged) return kD3dErrInvalidCall;
    uint32_t full = FullChain(width, height);
    // With generated mipmaps the texture keeps just its top level in memory. Otherwise 0 asks for
    // the whole chain and too large a number is cut to it: 20 levels for a 256 x 64 texture become
    // 9.
    if (usage & kUsageAutoGenMipMap) levels = 1;
    else if (levels == 0 || levels > full) levels = full;
    TGpuSurfaceDesc desc{format, kResTypeTexture, usage, pool, width, height};
    auto texture = std::make_shared<TGpuTexture>(desc, levels, false);
    return AdoptTexture(texture, pool, out);
}

// A new texture of a device pool gets its GL object (at once on the device
// thread, at first bind otherwise) and joins the device's list; scratch and
// system-memory textures stay in memory only.
uint32_t TGpuDevice::AdoptTexture(const std::shared_ptr<TGpuTexture>& texture, uint32_t pool,
                                  std::shared_ptr<TGpuTexture>& out) {
    if (pool != kPoolScratch && pool != kPoolSystemMem) {
        texture->owner = this;
        if (OnDeviceThread() && !DoCreateTexture(*texture)) {
            // With the owner cleared, the texture's destructor won't ask the backend to release an
            // object that was never made.
            texture->owner = nullptr;
            return kD3dErrOutOfVideoMemory;
        }
        // Nothing has been uploaded yet, so the levels start out dirty, whichever thread created
        // the texture.
        texture->MarkAllDirty();
        std::lock_guard<std::mutex> lock(m_textureListLock);
        // The list holds weak pointers, so it doesn't keep textures alive. Reset and the
        // destructor go through it to reach the textures still in use.
        m_allTextures.push_back(texture);
    }
    out = texture;
    return kResultOk;
}

uint32_t TGpuDevice::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                                       std::shared_ptr<TGpuTexture>& out) {
    out.reset();
    uint32_t r;
    if (Enter("CreateCubeTexture", {edge, levels, usage, format, pool}, r)) return r;
    // A cube face is square, so one edge is checked against the width limit. Cube textures can't
    // be render targets; GetSurfaceLevel gives no surface for them either.
    if (edge == 0 || edge > m_caps.maxTextureWidth || GpuFormatBytes(format) == 0 || (usage & kUsageRenderTarget) ||
        pool > kPoolScratch)
        return kD3dErrInvalidCall;
    uint32_t full = FullChain(edge, edge);
    if (levels == 0 || levels > full) levels = full;
    TGpuSurfaceDesc desc{format, kResTypeCubeTexture, usage, pool, edge, edge};
    auto texture = std::make_shared<TGpuTexture>(desc, levels, true);
    return AdoptTexture(texture, pool, out);
}

uint32_t TGpuDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                               std::shared_ptr<TGpuSurface>& out) {
    out.reset();
    uint32_t r;
    if (Enter("CreateDepthStencilSurface", {width, height, format}, r)) return r;
    if (width == 0 || height == 0 || width > m_caps.maxTextureWidth || height > m_caps.maxTextureHeight ||
        (format != kFmtD16 && format != kFmtD32 && format != kFmtD24S8))
        return kD3dErrInvalidCall;
    auto s = std::make_shared<TGpuSurface>();
    s->kind = TGpuSurfaceKind::DepthStencil;
    s->desc = TGpuSurfaceDesc{format, kResTypeSurface, kUsageDepthStencil, kPoolDefault, width, height};
    s->owner = this;
    if (!DoCreateDepthStencil(*s)) {
        // As for textures, clearing the owner keeps the surface's destructor from releasing a
        // backend object that wasn't made.
        s->owner = nullptr;
        return kD3dErrOutOfVideoMemory;
    }
    {
        std::lock_guard<std::mutex> lock(m_surfaceListLock);
        // Entries of destroyed surfaces are removed at each creation, so the list doesn't grow
        // without end when surfaces are made and dropped repeatedly.
        std::erase_if(m_allSurfaces, [](const std::weak_ptr<TGpuSurface>& w) { return w.expired(); });
        m_allSurfaces.push_back(s);
    }
    out = s;
    return kResultOk;
}

uint32_t TGpuDevice::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                                 std::shared_ptr<TGpuSurface>& out) {
    out.reset();
    uint32_t r;
    if (Enter("CreateOffscreenPlainSurface", {width, height, format, pool}, r)) return r;
    // The size limit is a fixed number and not the device's texture limit, since these surfaces
    // never leave system memory. At 16384 x 16384 with 4 bytes per pixel the buffer comes to 1
    // GiB. The surface gets no owner and isn't listed, so it can outlive the device.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || GpuFormatBytes(format) == 0 ||
        (pool != kPoolSystemMem && pool != kPoolScratch))
        return kD3dErrInvalidCall;
    auto s = std::make_shared<TGpuSurface>();
    s->kind = TGpuSurfaceKind::OffscreenPlain;
    s->desc = TGpuSurfaceDesc{format, kResTypeSurface, 0, pool, width, height};
    s->bytes = TZeroedBytes(size_t(width) * height * GpuFormatBytes(format));
    out = s;
    return kResultOk;
}

uint32_t TGpuDevice::GetRenderTarget(uint32_t index, std::shared_ptr<TGpuSurface>& out) {
    out.reset();
    if (index != 0) return kD3dErrInvalidCall;
    out = m_renderTarget;
    return kResultOk;
}

uint32_t TGpuDevice::SetRenderTarget(uint32_t index, const std::shared_ptr<TGpuSurface>& surface) {
    uint32_t r;
    if (Enter("SetRenderTarget", {index, Ptr(surface.get())}, r)) return r;
    if (index != 0 || !surface) return kD3dErrInvalidCall;
    if (surface->kind == TGpuSurfaceKind::TextureLevel) {
        // A texture can be drawn to only if it was made as a render target on this device and has
        // not been lost in a reset, and only at its top level.
        if (!surface->texture || !(surface->texture->Desc().usage & kUsageRenderTarget) || surface->texture->IsLost() ||
            surface->texture->owner != this || surface->level != 0)
            return kD3dErrInvalidCall;
    } else if (surface->kind != TGpuSurfaceKind::BackBuffer) {
        return kD3dErrInvalidCall;
    }
    // This has to come before the viewport is set, because TargetWidth and TargetHeight read the
    // size from m_renderTarget.
    m_renderTarget = surface;
    // Setting a render target resets the viewport to the whole target.
    m_viewport = TGpuViewport{0, 0, TargetWidth(), TargetHeight(), 0.0f, 1.0f};
    return kResultOk;
}

uint32_t TGpuDevice::GetDepthStencilSurface(std::shared_ptr<TGpuSurface>& out) {
    out = m_depthStencil;
    // No depth surface is a valid state, reached by SetDepthStencilSurface with null; it is
    // reported as not found.
    return out ? kResultOk : kD3dErrNotFound;
}

uint32_t TGpuDevice::SetDepthStencilSurface(const std::shared_ptr<TGpuSurface>& surface) {
    uint32_t r;
    if (Enter("SetDepthStencilSurface", {Ptr(surface.get())}, r)) return r;
    if (surface && surface->kind != TGpuSurfaceKind::DepthStencil) return kD3dErrInvalidCall;
    m_depthStencil = surface;
    return kResultOk;
}

uint32_t TGpuDevice::GetBackBuffer(std::shared_ptr<TGpuSurface>& out) {
    out = m_backBuffer;
    return kResultOk;
}

uint32_t TGpuDevice::GetRenderTargetData(const std::shared_ptr<TGpuSurface>& target,
                                         const std::shared_ptr<TGpuSurface>& destination) {
    uint32_t r;
    if (Enter("GetRenderTargetData", {Ptr(target.get()), Ptr(destination.get())}, r)) return r;
    // DoReadTarget writes width * height * 4 bytes with no size passed to it, so these checks are
    // what keeps it within the destination: 640 x 480 needs exactly 1228800 bytes.
    if (!target || !destination || destination->kind != TGpuSurfaceKind::OffscreenPlain ||
        destination->desc.width != target->desc.width || destination->desc.height != target->desc.height ||
        GpuFormatBytes(destination->desc.format) != 4)
        return kD3dErrInvalidCall;
    if (target->kind == TGpuSurfaceKind::TextureLevel) {
        if (!target->texture || !(target->texture->Desc().usage & kUsageRenderTarget) || target->texture->IsLost())
            return kD3dErrInvalidCall;
    } else if (target->kind != TGpuSurfaceKind::BackBuffer) {
        return kD3dErrInvalidCall;
    }
    if (!DoReadTarget(*target, destination->bytes.data())) return kD3dErrDriverInternalError;
    return kResultOk;
}

uint32_t TGpuDevice::CreateQuery(uint32_t type) {
    uint32_t r;
    if (Enter("CreateQuery", {type}, r)) return r;
    // Queries are not offered at all; only an injected fault changes the answer.
    return kD3dErrNotAvailable;
}

uint32_t TGpuDevice::CheckDeviceFormat(uint32_t usage, uint32_t resourceType, uint32_t format) {
    uint32_t r;
    if (Enter("CheckDeviceFormat", {usage, resourceType, format}, r)) return r;
    // A check put in from outside replaces the built-in rule entirely. The rule below takes any
    // known format as a texture but only 4-byte ones as render targets, so kFmtR5G6B5 passes
    // without the render target flag and fails with it.
    if (m_formatCheck) return m_formatCheck(usage, resourceType, format);
    uint32_t bytes = GpuFormatBytes(format);
    if (bytes == 0) return kD3dErrNotAvailable;
    if ((usage & kUsageRenderTarget) && bytes != 4) return kD3dErrNotAvailable;
    return kResultOk;
}

uint32_t TGpuDevice::SetCursorProperties(int hotX, int hotY, const std::shared_ptr<TGpuSurface>& surface) {
    uint32_t r;
    if (Enter("SetCursorProperties", {uint64_t(uint32_t(hotX)), uint64_t(uint32_t(hotY)), Ptr(surface.get())}, r))
        return r;
    if (!surface || surface->desc.format != kFmtA8R8G8B8) return kD3dErrInvalidCall;
    // The cursor's pixels are gathered into a buffer of this call's own, so a texture level is no
    // longer locked when the backend gets them.
    std::vector<uint32_t> pixels(size_t(surface->desc.width) * surface->desc.height);
    if (surface->kind == TGpuSurfaceKind::OffscreenPlain) {
        std::memcpy(pixels.data(), surface->bytes.data(), pixels.size() * 4);
    } else if (surface->kind == TGpuSurfaceKind::TextureLevel && surface->texture) {
        // Locked read-only so that reading doesn't mark the level dirty; it fails if the level is
        // already locked. LockRect's rows have no padding, so a single copy of width * height * 4
        // bytes takes the whole level.
        TGpuLevelLock level(*surface->texture, surface->level, kLockReadOnly);
        if (!level.Holds()) return kD3dErrInvalidCall;
        std::memcpy(pixels.data(), level.Rect().bits, pixels.size() * 4);
    } else {
        return kD3dErrInvalidCall;
    }
    DoSetCursor(pixels.data(), int(surface->desc.width), int(surface->desc.height), hotX, hotY);
    return kResultOk;
}

void TGpuDevice::SetCursorPosition(int x, int y) {
    uint32_t r;
    // There is no result to report a fault with, so a fault here just means the cursor isn't
    // moved.
    if (Enter("SetCursorPosition", {uint64_t(uint32_t(x)), uint64_t(uint32_t(y))}, r)) return;
    DoSetCursorPosition(x, y);
}

bool TGpuDevice::ShowCursor(bool show) {
    uint32_t r;
    // False means an injected fault stopped the call; it says nothing about whether the cursor was
    // visible before.
    if (Enter("ShowCursor", {show ? 1u : 0u}, r)) return false;
    DoShowCursor(show);
    return true;
}

// --- The null backend ---

namespace {

// A device that draws nothing but still goes through the shared checks, recording and faults. It
// holds one 32-bit value per back buffer pixel, changed only by clears and resets, so a read-back
// shows the last clear colours.
class TNullGpuDevice : public TGpuDevice {
public:
    TNullGpuDevice(uint32_t w, uint32_t h) : TGpuDevice(w, h) { m_back.assign(size_t(w) * h, 0); }

protected:
    void DoReset() override {
        m_back.assign(size_t(m_backWidth) * m_backHeight, 0);
        // The buffer was just zeroed at its new size; a fill noted before the reset would
        // otherwise paint over it at the next read.
        m_pendingFill = false;
    }
    void DoClear(uint32_t flags, uint32_t argb, float, uint32_t) override {
        // Only the back buffer keeps pixels here, and draws leave it alone:
        // a clear of all of it is only noted (a headless game clears every
        // frame, and nothing reads the pixels but a read-back).
        if (!(flags & kClearTarget) || m_renderTarget != m_backBuffer) return;
        // The viewport is cut to the back buffer, with sums in 64 bits so they can't wrap, which
        // keeps the row fills below inside m_back.
        const uint64_t right = std::min<uint64_t>(uint64_t(m_viewport.x) + m_viewport.width, m_backWidth);
        const uint64_t bottom = std::min<uint64_t>(uint64_t(m_viewport.y) + m_viewport.height, m_backHeight);
        if (m_viewport.x >= right || m_viewport.y >= bottom) return;
        if (m_viewport.x == 0 && m_viewport.y == 0 && right == m_backWidth && bottom == m_backHeight) {
            m_pendingFill = true;
            m_fillColor = argb;
            return;
        }
        // The noted fill has to be written before a partial clear. If a whole clear to red were
        // still pending after a partial one to blue, the next read would paint red over the blue
        // part.
        ApplyPendingFill();
        for (uint64_t y = m_viewport.y; y < bottom; ++y)
            std::fill_n(m_back.data() + y * m_backWidth + m_viewport.x, right - m_viewport.x, argb);
    }
    void DoDraw(uint32_t, uint32_t, const void*, uint32_t, const uint16_t*, uint32_t) override {}
    bool DoCreateTexture(TGpuTexture&) override { return true; }
    void DoReleaseTexture(TGpuTexture&) override {}
    bool DoCreateDepthStencil(TGpuSurface&) override { return true; }
    void DoReleaseSurface(TGpuSurface&) override {}
    bool DoReadTarget(const TGpuSurface& target, uint8_t* out) override {
        // A whole clear may so far exist only as a note, so it is written out before the pixels
        // are copied.
        ApplyPendingFill();
        // The copy's length is that of m_back, which matches the destination because
        // GetRenderTargetData has compared the sizes. Texture targets keep no pixels here and read
        // as zeros.
        if (target.kind == TGpuSurfaceKind::BackBuffer) std::memcpy(out, m_back.data(), m_back.size() * 4);
        else std::memset(out, 0, size_t(target.desc.width) * target.desc.height * 4);
        return true;
    }
    void DoSetCursor(const uint32_t*, int, int, int, int) override {}
    void DoSetCursorPosition(int, int) override {}
    void DoShowCursor(bool) override {}

private:
    void ApplyPendingFill() {
        if (!m_pendingFill) return;
        std::fill(m_back.begin(), m_back.end(), m_fillColor);
        m_pendingFill = false;
    }

    std::vector<uint32_t> m_back;
    // While this is set, m_back holds outdated pixels and the true content is m_fillColor
    // everywhere, so code that reads or partly changes m_back must call ApplyPendingFill first.
    bool m_pendingFill = false;
    uint32_t m_fillColor = 0;
};

}  // namespace

// The new device is not made current here; a caller that wants that calls SetCurrentGpuDevice
// itself.
std::unique_ptr<TGpuDevice> CreateNullGpuDevice(uint32_t backBufferWidth, uint32_t backBufferHeight) {
    return std::make_unique<TNullGpuDevice>(backBufferWidth, backBufferHeight);
}

}  // namespace TR50
