// TProxyTexture: a texture that is a rectangle of another texture, its
// source (in practice an atlas page, where the rectangle may be stored
// turned a quarter turn counter-clockwise). It has no pixels of its own:
// drawing it draws the source with the rectangle as source rectangle, and
// its size is that of the image it stands for. Proxies are registered with
// the asset manager under the image's name, so later requests by name find
// them.
#pragma once

#include "core/render/texture.h"

namespace TR50 {

class TProxyTexture;
using TProxyTexturePtr = std::shared_ptr<TProxyTexture>;

class TProxyTexture : public TTexture {
public:
    static void ClassId();

    // A proxy of the rectangle (left, top, right, bottom; pixels of the
    // source), registered under the name; null without a source.
    static TProxyTexturePtr Create(const str& name, const TRect& rect, const TTexturePtr& source, bool rotated);
    // The texture registered under the name, else null.
    static TTexturePtr FindTexture(const str& name);

    const char* GetClassName() const override { return "TProxyTexture"; }
    bool IsKindOf(TAssetClassId id) const override { return id == &TProxyTexture::ClassId || TTexture::IsKindOf(id); }

    bool DoLoad() override { return false; }
    void Draw(const TDrawSpec& spec) override;
    void CopyPixels(int, int, const TRect*, const TTexturePtr&) override {}
    bool Lock(uint32_t*&, int&, int) override { return false; }
    void Unlock() override {}
    bool IsLocked() const override { return false; }
    int GetWidth() const override;
    int GetHeight() const override;
    str GetName() const override { return m_name; }
    bool IsSlow() const override { return m_source->IsSlow(); }
    bool IsRenderTarget() const override { return m_source->IsRenderTarget(); }
    bool HasAlpha() const override { return m_source->HasAlpha(); }
    void Clear() override {}
    bool Save(const str&, float) override { return false; }
    void BuildQuad(const TDrawSpec& spec, TVec2 corners[4], TVec2 uv[2]) const override;
    bool IsRotated() const override { return m_rotated; }
    bool IsNoRotate() const override { return m_noRotate; }
    bool GetSourceRect(float rect[4], bool& rotated) const override;
    TTexturePtr GetProxySource() const override { return m_source; }

    TTexturePtr GetSource() const { return m_source; }
    const TRect& GetRect() const { return m_rect; }

private:
    TProxyTexture() = default;

    TTexturePtr m_source;
    float m_used[4] = {};
    TRect m_rect;
    bool m_rotated = false;
    bool m_noRotate = false;
    str m_name;
};

}  // namespace TR50
