// The animated texture: creation and lookup by name, the image and frame
// textures, drawing of the current frame, and the frame and timeline
// queries.
#include "core/render/animatedtexture.h"

#include <utility>

#include "core/asset/assetmanager.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/file/file.h"
#include "core/render/proxytexture.h"
#include "core/render/surfacetexture.h"

namespace TR50 {

namespace {

// The length is tested first, so the pointer never starts before the text: a 3-byte text tested
// for ".xml" is false without comparing. The comparison is by exact bytes, so Get lowers the name
// before calling this.
bool EndsWith(const str& text, const char* tail) {
    int n = int(std::char_traits<char>::length(tail));
    int length = text.ByteLength();
    return length >= n && std::char_traits<char>::compare(text.c_str() + length - n, tail, size_t(n)) == 0;
}

// Sums and negations of file values wrap instead of overflowing.
int32_t Wrap(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

// Turns origin and size into corners: x 10 with w 20 gives left 10 and right 30. The sum is made
// in 64 bits because signed 32-bit overflow is undefined; x 2147483647 with w 1 wraps to
// -2147483648.
TRect FrameRect(const TAnimationFrame& f) {
    return TRect(f.x, f.y, Wrap(int64_t(f.x) + f.w), Wrap(int64_t(f.y) + f.h));
}

// A function-local static is built on first use, so SetMaker also works when called from static
// initialisation elsewhere.
TAnimatedTexture::TMaker& Maker() {
    static TAnimatedTexture::TMaker maker;
    return maker;
}

TSettingReadOnce sOldScript("animreadoldscript");

}  // namespace

TMat3 TAnimationFrame::TransformMatrix() const {
    TMat3 m;
    // The fixed third column 0, 0, 1 keeps the matrix affine. Callers test HasTransform first,
    // since otherwise transform[0] holds the marker value and would be used as a scale.
    m.Set(transform[0], transform[1], 0, transform[2], transform[3], 0, transform[4], transform[5], 1);
    return m;
}

TR50_CLASS_ID_FUNCTION void TAnimatedTexture::ClassId() {}

// Each constructor goes through this one, so the methods use m_data without a null test.
TAnimatedTexture::TAnimatedTexture() : m_data(std::make_unique<TAnimatedTextureData>()) {}

TAnimatedTexture::TAnimatedTexture(const str& assetName) : TAnimatedTexture() { m_data->assetName = assetName; }

TAnimatedTexture::~TAnimatedTexture() = default;

void TAnimatedTexture::SetMaker(TMaker maker) { Maker() = std::move(maker); }

bool TAnimatedTexture::ReadsOldScript() { return sOldScript.Get(); }

TAnimatedTexturePtr TAnimatedTexture::Create(const str& name, bool now) {
    // An unset std::function tests false; calling it would throw.
    TAnimatedTexturePtr texture = Maker() ? Maker()(name) : nullptr;
    if (!texture) return nullptr;
    if (TAssetManager* manager = TAssetManager::Instance()) manager->RegisterAsset(name, texture, false);
    if (name.FindChar('?') < 0) {
        texture->TAsset::Load(now);
        return texture;
    }
    // The options are stored before Load is called, because loading at once may already need them:
    // LoadImages takes its file from imageName.
    texture->m_data->keepSurface = HasAssetOption(name, "keepsurface");
    texture->m_data->noRotate = HasAssetOption(name, "norotate");
    str image;
    if (GetAssetOptionValue(name, "image=", image)) texture->m_data->imageName = image;
    if (!HasAssetOption(name, "proxyload")) texture->TAsset::Load(now);
    return texture;
}

TAnimatedTexturePtr TAnimatedTexture::Get(const str& name, bool now) {
    // The stripped, lowered name serves only the file tests; the asset lookup and Create below get
    // the name as the caller wrote it. "Anim/Hero.XML?norotate" is tested as "anim/hero.xml".
    str description = StripAssetOptions(name);
    description.MakeLower();
    bool found = false;
    // An ".anm" description is read only with the setting on; it then
    // stands for itself.
    if (ReadsOldScript() && EndsWith(description, ".anm")) found = TFileSystem::FileExists(description);
    if (!found) {
        // "hero" becomes "hero.xml". An ".anm" name that was not accepted above gets the ending
        // too, so "hero.anm" is looked for as "hero.anm.xml".
        if (!EndsWith(description, ".xml")) description += ".xml";
        found = TFileSystem::FileExists(description);
    }
    if (!found) return nullptr;
    // A registered texture is returned in whatever load state it has, even with now set. An asset
    // of another kind casts to empty, and the code goes on to Create.
    if (TAssetManager* manager = TAssetManager::Instance())
        if (TAnimatedTexturePtr known = CastFromAsset(manager->FindAsset(name))) return known;
    str mask;
    // Tested before Create, so a missing mask leaves nothing registered.
    if (GetAssetOptionValue(name, "mask=", mask) && FindImageFile(mask).IsEmpty()) return nullptr;
    TAnimatedTexturePtr texture = Create(name, now);
    // Create skips loading for "proxyload", so with now such a texture is loaded here.
    if (texture && now) texture->LoadIfNeeded();
    return texture;
}

// Lets const queries load on first use. A texture in any state other than kNotLoaded is left
// alone, so calling this repeatedly is cheap.
void TAnimatedTexture::LoadIfNeeded() const {
    if (GetLoadState() == kNotLoaded) const_cast<TAnimatedTexture*>(this)->LoadNow();
}

// --- Image and frame textures ---

bool TAnimatedTexture::LoadImages() {
    TAssetManager* manager = TAssetManager::Instance();
    // When frame 0 is already registered, no source image is needed. The result is then true with
    // m_data->image left as it was, so true does not promise an image.
    if (manager && manager->FindAsset(GetName() + "[0]")) return true;
    str name = m_data->imageName;
    str ownOptions;
    int q = name.FindChar('?');
    if (q >= 0) {
        // The image's own options are joined to the ones added below: "hero.png?x" splits into
        // "hero.png" and ",x", and is requested as "hero.png?noqueue,x" when there is no mask.
        ownOptions = "," + name.Mid(q + 1);
        name = name.Mid(0, q);
    }
    const str& folder = m_data->folder;
    TTexturePtr image;
    if (m_data->maskName.IsNotEmpty()) {
        image = TSurfaceTexture::LoadWithMask(folder + name + "?alpha,noqueue" + ownOptions, folder + m_data->maskName, true);
        // The fallback drops the folder from image and mask together, so the two names are tried
        // as a pair.
        if (!image) image = TSurfaceTexture::LoadWithMask(name + "?alpha,noqueue" + ownOptions, m_data->maskName, true);
    } else {
        image = TSurfaceTexture::Load(folder + name + "?noqueue" + ownOptions, true);
        if (!image) image = TSurfaceTexture::Load(name + "?noqueue" + ownOptions, true);
    }
    if (!image) return false;
    // An image another user already loaded is shared as it is.
    if (image->GetLoadState() != kLoaded) {
        // DoLoad is called directly, so the state is set by hand after it succeeds. On failure
        // m_data->image keeps its earlier value.
        if (!image->DoLoad()) return false;
        image->SetLoadState(kLoaded);
    }
    m_data->image = image;
    // Kept apart from the image because HasAlpha falls back to it once the atlas has dropped the
    // image.
    m_data->hasAlpha = image->HasAlpha();
    return true;
}

// Run this after LoadImages, since each proxy is given m_data->image. The loop stops at the
// shorter of frameCount and frames.
void TAnimatedTexture::BuildFrameTextures() {
    str base = StripAssetOptions(m_data->assetName);
    m_data->frameTextures.clear();
    m_data->frameTextures.reserve(size_t(m_data->frameCount));
    for (int i = 0; i < m_data->frameCount && size_t(i) < m_data->frames.size(); ++i) {
        const TAnimationFrame& f = m_data->frames[size_t(i)];
        m_data->frameTextures.push_back(TProxyTexture::Create(StrFormat("%s[%d]", base, i),
                                                              FrameRect(f), m_data->image, false));
    }
}

// Frames that are not found stay in the list as null entries, so position i still means frame i;
// FrameTexture then answers null and Draw skips them.
void TAnimatedTexture::AttachProxyFrames() {
    str base = StripAssetOptions(m_data->assetName);
    // A second build attaches afresh instead of after the first one's frames.
    m_data->frameTextures.clear();
    m_data->frameTextures.reserve(size_t(m_data->frameCount));
    for (int i = 0; i < m_data->frameCount; ++i)
        m_data->frameTextures.push_back(TProxyTexture::FindTexture(StrFormat("%s[%d]", base, i)));
}

void TAnimatedTexture::EnsureLoaded() {
    LoadIfNeeded();
    if (m_data->proxyImage && m_data->proxyImage->GetLoadState() == kNotLoaded) m_data->proxyImage->LoadNow();
}

// --- Texture operations ---

const TAnimationFrame* TAnimatedTexture::FrameAt(int index) const {
    // The range check the frame queries share. The pointer leads into the vector, so it holds only
    // until frames is changed.
    if (index < 0 || index >= m_data->frameCount || size_t(index) >= m_data->frames.size()) return nullptr;
    return &m_data->frames[size_t(index)];
}

TTexture* TAnimatedTexture::FrameTexture() const {
    int current = m_data->currentFrame;
    if (current < 0 || current >= m_data->frameCount || size_t(current) >= m_data->frameTextures.size()) return nullptr;
    return m_data->frameTextures[size_t(current)].get();
}

void TAnimatedTexture::ReleaseResources() {
    // Does nothing once the atlas has dropped the image through SetImage.
    if (m_data->image) m_data->image->ReleaseResources();
}

void TAnimatedTexture::RestoreResources() {
    if (m_data->image) m_data->image->RestoreResources();
}

void TAnimatedTexture::Draw(const TDrawSpec& spec) {
    // Tested before loading, so drawing a texture set to show nothing does not load it.
    if (m_data->currentFrame == -1) return;
    LoadIfNeeded();
    const TAnimationFrame* frame = FrameAt(m_data->currentFrame);
    TTexture* texture = FrameTexture();
    if (!frame || !texture) return;
    // The caller's spec is const and may be reused, so the frame's offset, transform and alpha go
    // into a copy. A frame alpha of 0.5 under a spec alpha of 0.5 draws at 0.25.
    TDrawSpec copy = spec;
    if (!(copy.flags & kDrawUseOffset)) {
        copy.flags |= kDrawUseOffset;
        copy.offset = TVec2(float(frame->regX), float(frame->regY));
    }
    if (frame->HasTransform()) copy.matrix = TMat3::Multiply(frame->TransformMatrix(), copy.matrix);
    copy.alpha *= frame->alpha;
    texture->Draw(copy);
}

void TAnimatedTexture::CopyPixels(int x, int y, const TRect* source, const TTexturePtr& destination) {
    LoadIfNeeded();
    if (TTexture* texture = FrameTexture()) texture->CopyPixels(x, y, source, destination);
}

// lock-by-hand: hands the lock of the image or frame it shows to its caller, ended by Unlock
bool TAnimatedTexture::Lock(uint32_t*& pixels, int& pitch, int mode) {
    if (m_data->image) return m_data->image->Lock(pixels, pitch, mode);
    if (TTexture* texture = FrameTexture()) return texture->Lock(pixels, pitch, mode);
    return false;
}

void TAnimatedTexture::Unlock() {
    if (m_data->image) m_data->image->Unlock();
}

int TAnimatedTexture::GetWidth() const {
    LoadIfNeeded();
    // The size is that of the current frame, not of the image, so it can change with
    // SetCurrentFrame and is 0 when the current frame is -1.
    const TAnimationFrame* frame = FrameAt(m_data->currentFrame);
    return frame ? frame->w : 0;
}

int TAnimatedTexture::GetHeight() const {
    LoadIfNeeded();
    const TAnimationFrame* frame = FrameAt(m_data->currentFrame);
    return frame ? frame->h : 0;
}

void TAnimatedTexture::Clear() {
    // With an image present the call covers the whole image, and so every frame cut from it, not
    // just the current one.
    if (m_data->image)
        m_data->image->Clear();
    else if (TTexture* texture = FrameTexture())
        texture->Clear();
}

bool TAnimatedTexture::Save(const str& fileName, float quality) {
    if (m_data->image) return m_data->image->Save(fileName, quality);
    if (TTexture* texture = FrameTexture()) return texture->Save(fileName, quality);
    return false;
}

bool TAnimatedTexture::IsRotated() const {
    TTexture* texture = FrameTexture();
    return texture && texture->IsRotated();
}

// --- Frames ---

int TAnimatedTexture::GetFrameCount() const {
    LoadIfNeeded();
    return m_data->frameCount;
}

void TAnimatedTexture::SetCurrentFrame(int index) {
    // frameCount is 0 until the description is read, so without loading first every index but -1
    // would be refused. With 4 frames, -1 to 3 are taken and 4 leaves the current frame unchanged.
    LoadIfNeeded();
    if (index >= -1 && index < m_data->frameCount) m_data->currentFrame = index;
}

int TAnimatedTexture::FindFrameByName(const str& name) const {
    LoadIfNeeded();
    for (int i = 0; FrameAt(i); ++i)
        if (m_data->frames[size_t(i)].name == name) return i;
    return -1;
}

str TAnimatedTexture::GetFrameName(int index) const {
    LoadIfNeeded();
    const TAnimationFrame* f = FrameAt(index);
    return f ? f->name : str();
}

void TAnimatedTexture::GetFrameRegistration(int frame, int32_t& x, int32_t& y) const {
    LoadIfNeeded();
    const TAnimationFrame* f = FrameAt(frame);
    x = f ? f->regX : 0;
    y = f ? f->regY : 0;
}

void TAnimatedTexture::GetRegistration(int32_t& x, int32_t& y) const {
    LoadIfNeeded();
    x = m_data->regX;
    y = m_data->regY;
}

TRect TAnimatedTexture::GetFrameBounds(int frame) const {
    LoadIfNeeded();
    const TAnimationFrame* f = FrameAt(frame);
    if (!f) return TRect(0, 0, 0, 0);
    // The frame's corners seen from its registration point: registration (10, 5) in a 40 by 30
    // frame gives (-10, -5, 30, 25). Negating in 64 bits matters for -2147483648, which has no
    // positive 32-bit counterpart.
    return TRect(Wrap(-int64_t(f->regX)), Wrap(-int64_t(f->regY)), Wrap(int64_t(f->w) - f->regX), Wrap(int64_t(f->h) - f->regY));
}

TRect TAnimatedTexture::GetFrameRect(int index) const {
    LoadIfNeeded();
    const TAnimationFrame* f = FrameAt(index);
    return f ? FrameRect(*f) : TRect(0, 0, 0, 0);
}

void TAnimatedTexture::ApplyFrameTransform(TMat3& matrix, int frame) const {
    // This does not load the texture. When the current frame is itself -1, FrameAt answers null
    // and the matrix stays unchanged.
    const TAnimationFrame* f = FrameAt(frame <= -1 ? m_data->currentFrame : frame);
    if (f && f->HasTransform()) matrix = TMat3::Multiply(f->TransformMatrix(), matrix);
}

TTexturePtr TAnimatedTexture::GetCurrentFrameTexture() const {
    LoadIfNeeded();
    TTexture* texture = FrameTexture();
    // FrameTexture has already checked the range, so the same slot can be read again for the
    // shared pointer, which keeps the texture alive for the caller.
    return texture ? m_data->frameTextures[size_t(m_data->currentFrame)] : nullptr;
}

// --- Timelines ---

int TAnimatedTexture::GetAnimationCount() const {
    LoadIfNeeded();
    return int(m_data->animations.size());
}

str TAnimatedTexture::GetAnimationName(int index) const {
    LoadIfNeeded();
    if (index < 0) return str();
    // Maps have no access by position, so index counts down along the names: index 2 passes two
    // entries and returns the third. An index past the end falls through to the empty name.
    for (const auto& [name, timeline] : m_data->animations)
        if (index-- == 0) return name;
    return str();
}

TKeyFramedAnimationPtr TAnimatedTexture::FindAnimation(const str& name) const {
    LoadIfNeeded();
    // Uses find because operator[] would insert an empty timeline for an unknown name.
    auto it = m_data->animations.find(name);
    return it == m_data->animations.end() ? nullptr : it->second;
}

}  // namespace TR50
