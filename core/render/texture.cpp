// The texture base: class identity, quad geometry, sprite draws and the
// name-based getters.
#include "core/render/texture.h"

#include <atomic>
#include <utility>

#include "core/asset/assetmanager.h"
#include "core/base/settings.h"
#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"

namespace TR50 {

namespace {
// Read by each BuildQuad call, so a change affects later quads of all textures; when on, mirroring
// acts as if kDrawFlipInBox were set.
std::atomic<bool> g_noFlipCenter{false};

// The local static is built on first use, so the factory can be set or queried during static
// initialization.
TTextureFactory& Factory() {
    static TTextureFactory factory;
    return factory;
}
}  // namespace

// The body is empty because only the function's address matters: IsKindOf compares it as the class
// id.
void TTexture::ClassId() {}

const char* TTexture::GetClassName() const { return "TTexture"; }

bool TTexture::IsKindOf(TAssetClassId id) const { return id == &TTexture::ClassId || TAsset::IsKindOf(id); }

void TTexture::SetNoFlipCenter(bool on) { g_noFlipCenter = on; }
bool TTexture::GetNoFlipCenter() { return g_noFlipCenter; }

int TTexture::GetMaxTextureSize() {
    static const int size = 2048;
    return size;
}

// Replaces the whole set, so an entry left unset in the new factory also clears the earlier one.
void TTexture::SetFactory(const TTextureFactory& factory) { Factory() = factory; }
bool TTexture::HasFactory() { return Factory().load || Factory().loadWithMask || Factory().createBlank; }

void TTexture::BuildQuad(const TDrawSpec& spec, TVec2 corners[4], TVec2 uv[2]) const {
    // 1. Source rectangle and quad size.
    float left, top, right, bottom, width, height;
    if (spec.flags & kDrawUseSourceRect) {
        left = float(spec.sourceRect.left);
        top = float(spec.sourceRect.top);
        right = float(spec.sourceRect.right);
        bottom = float(spec.sourceRect.bottom);
        width = right - left;
        height = bottom - top;
        // The rectangle is measured as stored, so a turned 10 x 30 source gives a quad 30 wide and
        // 10 high.
        if (spec.flags & kDrawSourceRotated) std::swap(width, height);
    } else {
        left = top = 0;
        right = width = float(GetWidth());
        bottom = height = float(GetHeight());
    }
    // 2. Origin.
    TVec2 origin = (spec.flags & kDrawUseOffset) ? -spec.offset : TVec2(-width / 2, -height / 2);
    // 3. Corners.
    if (spec.flags & kDrawSourceRotated) {
        // The corners stay in stored order: the stored top-left pixel belongs at the upright
        // image's top right, which undoes the quarter turn without touching the texture
        // coordinates.
        corners[0] = TVec2(width, 0);
        corners[1] = TVec2(width, height);
        corners[2] = TVec2(0, height);
        corners[3] = TVec2(0, 0);
    } else {
        corners[0] = TVec2(0, 0);
        corners[1] = TVec2(width, 0);
        corners[2] = TVec2(width, height);
        corners[3] = TVec2(0, height);
    }
    for (int i = 0; i < 4; ++i) corners[i] = corners[i] + origin;
    // 4. Mirroring.
    if ((spec.flags & kDrawFlipInBox) || g_noFlipCenter) {
        // Corners 0 and 2, like 1 and 3, are diagonal opposites in both layouts, so swapping one
        // coordinate mirrors the image while the box stays put.
        if (spec.flags & kDrawFlipVertical) {
            std::swap(corners[0].y, corners[2].y);
            std::swap(corners[1].y, corners[3].y);
        }
        if (spec.flags & kDrawFlipHorizontal) {
            std::swap(corners[0].x, corners[2].x);
            std::swap(corners[1].x, corners[3].x);
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            // Mirrors about the origin, so an off-centre quad moves: with offset x 10 and width
            // 40, x runs from -10 to 30 and becomes -30 to 10.
            if (spec.flags & kDrawFlipVertical) corners[i].y = -corners[i].y;
            if (spec.flags & kDrawFlipHorizontal) corners[i].x = -corners[i].x;
        }
    }
    // 5. Placement.
    for (int i = 0; i < 4; ++i) corners[i] = spec.matrix.TransformPoint(corners[i]);
    // 6. Texture coordinates.
    if (uv) {
        // Flips never reach these coordinates, since they move corners only; without a source
        // rectangle they run from 0 to 1.
        float w = float(GetWidth()), h = float(GetHeight());
        uv[0] = TVec2(left / w, top / h);
        uv[1] = TVec2(right / w, bottom / h);
    }
}

void TTexture::DrawSprite(float x, float y, float alpha, float scale, float rotation, int32_t flags) {
    TRendererImpl* impl = GetRendererImpl();
    if (!impl || !impl->IsFrontIn2d()) return;
    TDrawSpec spec(TVec2(x, y), alpha, scale, flags);
    if (TSettings::GetBool("fixdrawsprite")) spec.blendMode = 0;
    spec.matrix.Rotate(rotation);
    Draw(spec);
}

TTexturePtr TTexture::Get(const str& name) {
    if (TAssetManager* manager = TAssetManager::Instance()) {
        // An asset of another class under this name fails the cast, and the search goes on to the
        // factory.
        if (auto texture = AssetCast<TTexture>(manager->FindAsset(name))) return texture;
    }
    if (Factory().load) return Factory().load(name, false);
    return nullptr;
}

TTexturePtr TTexture::GetWithMask(const str& name, const str& mask) {
    if (Factory().loadWithMask) return Factory().loadWithMask(name, mask, false);
    return nullptr;
}

TTexturePtr TTexture::Create(int width, int height, bool alpha, int kind) {
    TRenderer::Instance();
    if (Factory().createBlank) return Factory().createBlank(width, height, alpha, kind);
    return nullptr;
}

// lock-acquire: hands the texture's pixel lock to the caller, ended by the texture's Unlock
bool TTexture::LockPixels(const TTexturePtr& texture, uint32_t*& pixels, int& pitch) {
    // On false the caller holds no lock and must not call Unlock.
    if (!texture) return false;
    return texture->Lock(pixels, pitch, kLockReadOnlyMode);
}

}  // namespace TR50
