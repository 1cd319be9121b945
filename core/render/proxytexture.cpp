// Proxy textures: size, used area and the draw through the source.
#include "core/render/proxytexture.h"

#include <cstring>
#include <utility>

#include "core/asset/assetmanager.h"

namespace TR50 {

// Stands a rectangle of a source texture in for a whole image. Create fixes the rectangle and its
// share of the source once, and drawing then shifts the caller's coordinates into the source and
// passes the call on. The address of this empty function is the class identity that IsKindOf
// compares.
void TProxyTexture::ClassId() {}

TProxyTexturePtr TProxyTexture::Create(const str& name, const TRect& rect, const TTexturePtr& source, bool rotated) {
    if (!source) return nullptr;
    TProxyTexturePtr proxy(new TProxyTexture());
    const char* text = name.c_str();
    // The option counts only after the question mark, not inside the file name.
    if (const char* question = std::strchr(text, '?')) proxy->m_noRotate = std::strstr(question, "norotate") != nullptr;
    proxy->m_source = source;
    // The source's surface: the device texture's size, which may be padded
    // beyond the image.
    int w = 0, h = 0;
    source->GetDataSize(w, h);
    proxy->m_rect = rect;
    // Stored as left, top, width and height fractions: in a source 1024 wide, left 256 and right
    // 512 give 0.25 and 0.25. A source without a size leaves them zero.
    if (w > 0 && h > 0) {
        proxy->m_used[0] = float(rect.left) / float(w);
        proxy->m_used[1] = float(rect.top) / float(h);
        proxy->m_used[2] = float(rect.right - rect.left) / float(w);
        proxy->m_used[3] = float(rect.bottom - rect.top) / float(h);
    }
    proxy->m_rotated = rotated;
    if (TAssetManager* manager = TAssetManager::Instance()) manager->RegisterAsset(name, proxy, true);
    proxy->m_name = name;
    // DoLoad answers false here, so the proxy is marked loaded at once.
    proxy->SetLoadState(kLoaded);
    return proxy;
}

TTexturePtr TProxyTexture::FindTexture(const str& name) {
    TAssetManager* manager = TAssetManager::Instance();
    if (!manager) return nullptr;
    return AssetCast<TTexture>(manager->FindAsset(name));
}

// A rotated rectangle 30 wide and 50 high stands for an image 50 wide and 30 high.
int TProxyTexture::GetWidth() const { return m_rotated ? m_rect.bottom - m_rect.top : m_rect.right - m_rect.left; }

int TProxyTexture::GetHeight() const { return m_rotated ? m_rect.right - m_rect.left : m_rect.bottom - m_rect.top; }

void TProxyTexture::Draw(const TDrawSpec& spec) {
    TDrawSpec copy = spec;
    if (copy.flags & kDrawUseSourceRect) {
        TRect& r = copy.sourceRect;
        if (m_rotated) {
            std::swap(r.left, r.top);
            std::swap(r.right, r.bottom);
        }
        // From image to source coordinates: with m_rect starting at (100, 200), an unrotated (10,
        // 20, 30, 60) becomes (110, 220, 130, 260).
        r.left += m_rect.left;
        r.right += m_rect.left;
        r.top += m_rect.top;
        r.bottom += m_rect.top;
    } else {
        copy.sourceRect = m_rect;
    }
    copy.flags |= kDrawUseSourceRect;
    if (m_rotated) copy.flags |= kDrawSourceRotated;
    m_source->Draw(copy);
}

void TProxyTexture::BuildQuad(const TDrawSpec& spec, TVec2 corners[4], TVec2 uv[2]) const {
    if (!m_rotated) {
        TTexture::BuildQuad(spec, corners, uv);
        return;
    }
    TDrawSpec copy = spec;
    copy.flags |= kDrawSourceRotated;
    TTexture::BuildQuad(copy, corners, uv);
}

bool TProxyTexture::GetSourceRect(float rect[4], bool& rotated) const {
    for (int i = 0; i < 4; ++i) rect[i] = m_used[i];
    rotated = m_rotated;
    return true;
}

}  // namespace TR50
