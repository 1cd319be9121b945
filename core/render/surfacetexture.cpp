// Surface textures: names to files and options, loading, blank textures,
// drawing, locking, pixel copies and saving; and the null texture.
#include "core/render/surfacetexture.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/file/file.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/render/drawcache.h"
#include "core/render/imagecodecs.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// Textures backed by a TTextureData object are found by name or made blank, and register with the
// asset manager unless told otherwise. Loading is lazy: most accessors go through EnsureLoaded,
// which ends in DoLoad, so name and flags must be set on the data before first use. Pixel access
// runs under the renderer's mutex, which a successful Lock keeps until Unlock.
// RegisterSurfaceTextureKinds connects all this to TTexture's factory and to the asset manager's
// file kinds.
const char* const kImageExtensions[] = {".pvr", ".jpg", ".png", ".jp2"};

bool OnLoaderThread() {
    TLoader* loader = GetLoader();
    return loader && loader->IsLoaderThread();
}

// Null while no renderer exists, a case Unlock tests for.
TMutex* RendererMutex() {
    TRenderer* renderer = TRenderer::Get();
    return renderer ? &renderer->GetLock() : nullptr;
}

}  // namespace

// --- Names ---

str FindImageFile(const str& nameIn) {
    // Everything from the first '?' on is options: it takes no part in the file lookup but is kept
    // in the answer. "cat?x" with only cat.png on disk gives "cat.png?x".
    std::string name = nameIn.c_str();
    size_t q = name.find('?');
    std::string base = name.substr(0, q);
    std::string options = q == std::string::npos ? std::string() : name.substr(q);
    if (base.empty()) return str();
    if (TFileSystem::FileExists(str(base.c_str()))) {
        // An existing file counts as an image only if its name contains one of the extensions.
        // Otherwise the answer is empty, and the extensions are not tried on top of it.
        for (const char* ext : kImageExtensions)
            if (base.find(ext) != std::string::npos) return nameIn;
        return str();
    }
    // The order of the table decides between candidates: with both cat.jpg and cat.png present,
    // "cat" finds the .jpg.
    for (const char* ext : kImageExtensions) {
        std::string candidate = base + ext;
        if (TFileSystem::FileExists(str(candidate.c_str()))) return str((candidate + options).c_str());
    }
    return str();
}

// The address makes the name unique among living textures only, since a later texture may get the
// same address. Address 0x1a40 gives "1a40:tex:r".
str MakeBlankTextureName(const void* address) {
    char text[64];
    std::snprintf(text, sizeof text, "%llx:tex:r", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return str(text);
}

std::shared_ptr<TSurfaceTexture> CastToSurfaceTexture(const TAssetPtr& asset) {
    return AssetCast<TSurfaceTexture>(asset);
}

std::shared_ptr<TSurfaceTexture> GetSurfaceTexture(const TTexturePtr& texture) {
    TTexturePtr t = texture;
    // A proxy may stand for another proxy, so the chain is followed, for at most 16 steps so that
    // a ring of proxies cannot loop forever.
    for (int depth = 0; t && depth < 16; ++depth) {
        if (auto surface = AssetCast<TSurfaceTexture>(t)) return surface;
        t = t->GetProxySource();
    }
    return nullptr;
}

const std::shared_ptr<TNullTexture>& GetNullTexture() {
    // Built on the first call and shared by all callers from then on.
    static const std::shared_ptr<TNullTexture> null = std::make_shared<TNullTexture>();
    return null;
}

// --- TNullTexture ---

void TNullTexture::ClassId() {}

bool TNullTexture::IsKindOf(TAssetClassId id) const { return id == &TNullTexture::ClassId || TTexture::IsKindOf(id); }

// --- TSurfaceTexture ---

void TSurfaceTexture::ClassId() {}

TSurfaceTexture::TSurfaceTexture() : m_data(CreateTextureData()) {}

TSurfaceTexture::~TSurfaceTexture() {
    if (!m_data) return;
    m_data->FreeDecodedPixels();
    if (IsLocked()) Unlock();
    // Only blank textures registered under their address name clean up here. The entry is removed
    // only when the lookup finds nothing, because a newer texture at the same address may already
    // own that name.
    if (m_registeredBlank && m_data->GetName().IsEmpty())
        if (TAssetManager* manager = TAssetManager::Instance())
            if (!manager->FindAsset(m_blankName)) manager->RemoveAsset(m_blankName);
    m_data.reset();
}

const char* TSurfaceTexture::GetClassName() const { return "TSurfaceTexture"; }

bool TSurfaceTexture::IsKindOf(TAssetClassId id) const {
    return id == &TSurfaceTexture::ClassId || TTexture::IsKindOf(id);
}

// Registration comes before the caller has set a name, flags or size on the data, so those must
// follow at once. The shared reference made here is also what lets Draw and Clear use
// shared_from_this.
std::shared_ptr<TSurfaceTexture> TSurfaceTexture::Construct(const str& name, bool notRegistered) {
    auto texture = std::make_shared<TSurfaceTexture>();
    if (!notRegistered)
        if (TAssetManager* manager = TAssetManager::Instance()) {
            if (name.IsEmpty()) {
                texture->m_blankName = MakeBlankTextureName(texture.get());
                texture->m_registeredBlank = true;
                manager->RegisterAsset(texture->m_blankName, texture, false);
            } else {
                manager->RegisterAsset(name, texture, false);
            }
        }
    return texture;
}

// Const because plain getters trigger the load too. Only kNotLoaded starts one, so a failed load
// is not tried again on each access.
void TSurfaceTexture::EnsureLoaded() const {
    if (GetLoadState() == kNotLoaded) const_cast<TSurfaceTexture*>(this)->LoadNow();
}

void TSurfaceTexture::ReleaseResources() {
    if (m_data) m_data->ReleaseDeviceObjects();
}

void TSurfaceTexture::RestoreResources() {
    if (!m_data) return;
    m_data->Restore();
    // Only a texture with a name can be read again from its file, and one that keeps its pixels
    // does not need to be.
    if (!m_data->HasFlag(kTexKeepPixels) && !m_data->GetName().IsEmpty()) TAsset::Load(false);
}

bool TSurfaceTexture::DoLoad() {
    if (!m_data) return false;
    bool ok = m_data->LoadImage(m_data->GetName(), m_data->GetMaskName());
    if (ok) {
        // The used area is worked out before OnLoaded, so that whatever reacts to the load finds
        // it set.
        m_data->ComputeUsedArea();
        OnLoaded();
    }
    return ok;
}

std::shared_ptr<TGpuTexture> TSurfaceTexture::GetDeviceTexture() const {
    return m_data ? m_data->GetDeviceTexture() : nullptr;
}

void TSurfaceTexture::Draw(const TDrawSpec& spec) {
    EnsureLoaded();
    TRenderer* renderer = TRenderer::Get();
    // Nothing is drawn outside a 2-D pass, and slow textures are not drawn here at all.
    if (!m_data || !renderer || !renderer->IsIn2d() || m_data->HasFlag(kTexSlow)) return;
    TVec2 corners[4];
    TVec2 uv[2];
    BuildQuad(spec, corners, uv);
    TVertexColorTex vertices[4];
    BuildQuadVertices(vertices, corners, spec.color.r, spec.color.g, spec.color.b, spec.alpha, uv[0], uv[1]);
    static TSettingReadOnce culling("softwaretextureculling");
    if (culling.Get()) {
        TRect clip = renderer->GetClipRect();
        // An empty clip rectangle turns culling off instead of culling everything.
        if (clip.right > clip.left) {
            TRect viewport = renderer->GetViewport();
            // The clip edges are moved by the viewport's origin to compare with the vertices: a
            // clip left of 110 in a viewport starting at 100 becomes 10.
            float left = float(clip.left - viewport.left), right = float(clip.right - viewport.left);
            float top = float(clip.top - viewport.top), bottom = float(clip.bottom - viewport.top);
            float minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;
            for (const auto& v : vertices) {
                minX = std::min(minX, v.x);
                maxX = std::max(maxX, v.x);
                minY = std::min(minY, v.y);
                maxY = std::max(maxY, v.y);
            }
            // The test uses the quad's bounding box, so a rotated quad may pass although it misses
            // the clip. A box that just touches an edge is drawn too.
            if (maxX < left || minX > right || maxY < top || minY > bottom) return;
        }
    }
    std::shared_ptr<T2dEffect> effect = renderer->Get2dEffect();
    if (!effect) return;
    effect->SetTexture(std::static_pointer_cast<TTexture>(shared_from_this()));
    // The effect is shared by all 2-D drawing, so a blend mode set for this quad is put back
    // afterwards; -1 means the current mode stays.
    int saved = effect->GetBlendMode();
    if (spec.blendMode != -1) effect->SetBlendMode(spec.blendMode);
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(vertices, 4));
    if (spec.blendMode != -1) effect->SetBlendMode(saved);
}

void TSurfaceTexture::CopyPixels(int x, int y, const TRect* source, const TTexturePtr& destination) {
    EnsureLoaded();
    if (!m_data) return;
    TMutexLock lock(RendererMutex());
    std::shared_ptr<TSurfaceTexture> target = GetSurfaceTexture(destination);
    if (!target) return;
    TRenderer* renderer = TRenderer::Get();
    // Away from the loader thread, a copy asked for while the renderer is drawing is dropped
    // without notice.
    if (!OnLoaderThread() && renderer && renderer->IsDrawing()) return;
    // The cuts run in 64 bits: coordinates anywhere in the int range (a
    // script's INT_MIN or INT_MAX) must not wrap round into the textures.
    int64_t left = 0, top = 0, right = GetWidth(), bottom = GetHeight();
    if (source) {
        left = std::max<int64_t>(source->left, 0);
        top = std::max<int64_t>(source->top, 0);
        right = std::min<int64_t>(source->right, right);
        bottom = std::min<int64_t>(source->bottom, bottom);
    }
    int64_t dx = x, dy = y;
    // A negative target position cuts the source instead: x = -3 on a source 10 wide gives left =
    // 3 and dx = 0, so 7 columns land at 0.
    if (dx < 0) {
        left -= dx;
        dx = 0;
    }
    if (dy < 0) {
        top -= dy;
        dy = 0;
    }
    // This must follow the shifts above, since the room left in the target is counted from the
    // final left and dx.
    right = std::min(right, left + (int64_t(target->GetWidth()) - dx));
    bottom = std::min(bottom, top + (int64_t(target->GetHeight()) - dy));
    // Nothing left to copy (also a rectangle turned inside out by the cuts).
    if (right <= left || bottom <= top) return;
    // Every value now lies inside one of the two textures.
    const TRect r(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom));
    x = int(dx);
    y = int(dy);
    m_data->CopyTo(x, y, &r, target);
}

bool TSurfaceTexture::Lock(uint32_t*& pixels, int& pitch, int mode) {
    if (!m_data || IsLocked()) return false;
    // The loader thread locks the texture as it stands, without starting a load from here.
    if (!OnLoaderThread()) EnsureLoaded();
    // Render targets can be locked for reading only.
    if (m_data->HasFlag(kTexRenderTarget) && mode != kLockReadOnlyMode) return false;
    // The renderer mutex is held from a lock that succeeded to Unlock; a
    // lock that fails, or throws, lets it go here.
    TMutexLock hold(RendererMutex());
    bool ok = m_data->Lock(pixels, pitch, mode);
    m_data->SetStateBits(kTexStateLocked, ok);
    // Keep leaves the mutex held after this scope ends, so each successful Lock needs its Unlock.
    if (ok) hold.Keep();
    return ok;
}

void TSurfaceTexture::Unlock() {
    if (!IsLocked()) return;
    m_data->SetStateBits(kTexStateLocked, false);
    m_data->Unlock();
    // The calling thread may not hold the mutex, for instance when another thread took the lock,
    // and must not release it then.
    if (TMutex* mutex = RendererMutex())
        if (mutex->GetHoldsOfCallingThread() > 0) mutex->Unlock();
}

bool TSurfaceTexture::IsLocked() const { return m_data && (m_data->GetState() & kTexStateLocked); }

int TSurfaceTexture::GetWidth() const {
    // A size that is already known answers without a load; only a width of 0 on an unloaded
    // texture forces one.
    if (m_data && m_data->GetWidth() == 0 && GetLoadState() == kNotLoaded) EnsureLoaded();
    return m_data ? m_data->GetWidth() : 0;
}

int TSurfaceTexture::GetHeight() const {
    if (m_data && m_data->GetHeight() == 0 && GetLoadState() == kNotLoaded) EnsureLoaded();
    return m_data ? m_data->GetHeight() : 0;
}

str TSurfaceTexture::GetName() const { return m_data ? m_data->GetName() : str(); }

bool TSurfaceTexture::IsSlow() const {
    EnsureLoaded();
    return m_data && m_data->HasFlag(kTexSlow);
}

bool TSurfaceTexture::IsRenderTarget() const { return m_data && m_data->HasFlag(kTexRenderTarget); }

bool TSurfaceTexture::HasAlpha() const {
    EnsureLoaded();
    return m_data && m_data->HasFlag(kTexAlpha);
}

bool TSurfaceTexture::IsNoRotate() const { return m_data && (m_data->GetState() & kTexStateNoRotate); }

void TSurfaceTexture::Clear() {
    EnsureLoaded();
    if (!m_data) return;
    // A render target cannot be locked for writing, so it is cleared by a transparent fill over
    // the whole surface, which may differ from the image's size.
    if (m_data->HasFlag(kTexRenderTarget)) {
        int w = 0, h = 0;
        m_data->GetSurfaceSize(w, h);
        if (TRenderer* renderer = TRenderer::Get())
            renderer->FillRect(TRect(0, 0, w, h), TColor(0, 0, 0, 0),
                               std::static_pointer_cast<TTexture>(shared_from_this()));
        return;
    }
    m_data->Clear();
}

bool TSurfaceTexture::Save(const str& fileName, float quality) {
    // Lock takes the same mutex again further down, so this relies on one thread being able to
    // hold it more than once.
    TMutexLock lock(RendererMutex());
    EnsureLoaded();
    std::string name = fileName.c_str();
    bool jpeg = name.find(".jpg") != std::string::npos;
    if (!jpeg && name.find(".png") == std::string::npos) {
        DebugOut("TSurfaceTexture::Save only supports .jpg and .png files");
        return false;
    }
    // Unlocked however the encoder ends (one that throws included).
    TPixelLock pixels(this, kLockReadOnlyMode);
    if (!pixels.Holds()) return false;
    // The pitch counts 32-bit pixels while the encoders take bytes per row, hence the factor 4. A
    // name containing both extensions is saved as JPEG.
    return jpeg ? SaveJpeg(fileName, quality, GetWidth(), GetHeight(), pixels.Pitch() * 4, pixels.Pixels())
                : SavePng(fileName, quality, GetWidth(), GetHeight(), pixels.Pitch() * 4, pixels.Pixels());
}

bool TSurfaceTexture::GetSourceRect(float rect[4], bool& rotated) const {
    // The usual texture, the whole surface, answers from the flag alone (a
    // draw asks for every batch); a scaled one reads the flag and the area
    // together, as a load may be setting both.
    if (!m_data || !m_data->HasFlag(kTexScaled)) return false;
    // Read into a local first, so that rect and rotated stay untouched when the answer is false.
    float area[4];
    if (!m_data->GetUsedArea(area)) return false;
    for (int i = 0; i < 4; ++i) rect[i] = area[i];
    rotated = false;
    return true;
}

void TSurfaceTexture::GetSurfaceSize(int& width, int& height) const {
    EnsureLoaded();
    width = height = 0;
    if (m_data) m_data->GetSurfaceSize(width, height);
}

// --- Factories ---

TTexturePtr TSurfaceTexture::Load(const str& name, bool now) {
    if (FindImageFile(name).IsEmpty()) return nullptr;
    if (TAssetManager* manager = TAssetManager::Instance())
        if (TAssetPtr existing = manager->FindAsset(name)) return AssetCast<TSurfaceTexture>(existing);
    std::string text = name.c_str();
    size_t q = text.find('?');
    // "noqueue" counts only after the '?'. Such a texture is neither registered nor loaded here,
    // even with now set; its first use loads it through EnsureLoaded.
    bool noQueue = q != std::string::npos && text.find("noqueue", q) != std::string::npos;
    auto texture = Construct(name, noQueue);
    texture->m_data->SetName(name);
    texture->m_data->AddFlags(kTexAlphaFromFile);
    if (!noQueue) texture->TAsset::Load(now);
    if (now && texture->GetLoadState() == kFailed) return nullptr;
    return texture;
}

TTexturePtr TSurfaceTexture::LoadWithMask(const str& name, const str& mask, bool now) {
    if (FindImageFile(name).IsEmpty() || FindImageFile(mask).IsEmpty()) return nullptr;
    // The key joins both names, so one image with two different masks makes two assets. The data
    // still gets the plain names, which DoLoad reads.
    str key = str((std::string(name.c_str()) + "?mask=" + mask.c_str()).c_str());
    if (TAssetManager* manager = TAssetManager::Instance())
        if (TAssetPtr existing = manager->FindAsset(key))
            if (auto surface = AssetCast<TSurfaceTexture>(existing)) return surface;
    auto texture = Construct(key, false);
    texture->m_data->AddFlags(kTexAlpha);
    texture->m_data->SetName(name);
    texture->m_data->SetMaskName(mask);
    if (now) {
        if (texture->GetLoadState() == kNotLoaded) texture->LoadNow();
        if (texture->GetLoadState() == kFailed) return nullptr;
    }
    return texture;
}

TTexturePtr TSurfaceTexture::CreateBlank(int width, int height, bool alpha, int kind, bool notRegistered,
                                         bool clear) {
    // Indexed by kind: 1 is a render target, as the sprite hit test asks for, and 5 keeps its
    // pixels and is dynamic. A kind outside the table adds no flag.
    static const uint8_t kindFlags[] = {0, kTexRenderTarget, kTexDynamic, kTexSlow, kTexKeepPixels,
                                        kTexKeepPixels | kTexDynamic};
    auto texture = Construct(str(), notRegistered);
    if (alpha) texture->m_data->AddFlags(kTexAlpha);
    if (kind >= 0 && kind < int(std::size(kindFlags))) texture->m_data->AddFlags(kindFlags[kind]);
    if (!texture->m_data->Create(width, height, clear)) return nullptr;
    texture->m_data->ComputeUsedArea();
    texture->OnLoaded();
    // Without this state EnsureLoaded would try to load a texture that has no file.
    texture->SetLoadState(kLoaded);
    return texture;
}

void RegisterSurfaceTextureKinds() {
    auto surfaces = [] {
        TTextureFactory factory;
        factory.load = [](const str& name, bool now) { return TSurfaceTexture::Load(name, now); };
        factory.loadWithMask = [](const str& name, const str& mask, bool now) {
            return TSurfaceTexture::LoadWithMask(name, mask, now);
        };
        // Blank textures made through the factory are registered and start out cleared.
        factory.createBlank = [](int width, int height, bool alpha, int kind) {
            return TSurfaceTexture::CreateBlank(width, height, alpha, kind, false, true);
        };
        return factory;
    };
    static std::once_flag once;
    std::call_once(once, [&] { TTexture::SetFactory(surfaces()); });
    // A factory emptied since (another engine run in this process) is put
    // back; one set by someone else stays.
    if (!TTexture::HasFactory()) TTexture::SetFactory(surfaces());
    // Image files load as surface textures through the asset manager, which
    // registers and loads what the factory makes. Each start puts back a
    // kind that was taken away since (another engine run in this process).
    auto image = [](const str& name) -> TAssetPtr {
        auto texture = TSurfaceTexture::Construct(name, true);
        // Name and flag are set before the texture is handed over, as the load that follows reads
        // them.
        texture->GetData()->SetName(name);
        texture->GetData()->AddFlags(kTexAlphaFromFile);
        return texture;
    };
    for (const char* extension : {"png", "jpg", "jp2", "pvr"})
        if (!TAssetManager::IsKindRegistered(extension)) TAssetManager::RegisterKind(extension, image);
}

}  // namespace TR50
