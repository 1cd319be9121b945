// A texture of a given size whose operations do nothing: the base of the
// framework tests' textures, which override what their test watches.
#pragma once

#include <string>

#include "core/render/texture.h"

namespace TR50Test {

class StubTexture : public TR50::TTexture {
public:
    StubTexture(int w, int h, std::string name = "stub") : width(w), height(h), name(std::move(name))
    {
        SetLoadState(kLoaded);
    }
    void Draw(const TR50::TDrawSpec&) override {}
    void CopyPixels(int, int, const TR50::TRect*, const TR50::TTexturePtr&) override {}
    bool Lock(uint32_t*&, int&, int) override { return false; }
    void Unlock() override {}
    int GetWidth() const override { return width; }
    int GetHeight() const override { return height; }
    TR50::str GetName() const override { return name.c_str(); }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return true; }
    void Clear() override {}
    bool Save(const TR50::str&, float) override { return false; }
    bool GetSourceRect(float[4], bool&) const override { return false; }

    int width, height;
    std::string name;
};

}  // namespace TR50Test
