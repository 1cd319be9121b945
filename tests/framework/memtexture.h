// Textures for the framework's tests: pixels held in memory (lockable, or
// refusing the lock on demand), and an image set whose frames have names.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/render/animatedtexture.h"
#include "core/render/texture.h"

namespace TR50Test {

// Pixels in memory, row after row (pitch = width), 0xAARRGGBB.
class MemTexture : public TR50::TTexture {
public:
    // Pixels start at zero, which is fully transparent black in this layout. The sizes are widened
    // to size_t before multiplying, so the product cannot overflow int.
    MemTexture(int w, int h, TR50::str name = "mem", bool alpha = true)
        : pixels(size_t(w) * size_t(h), 0u), width(w), height(h), name(std::move(name)), alpha(alpha)
    {
        SetLoadState(kLoaded);
    }
    // No range check: with width 4, At(1, 2) is index 9, while At(4, 0) lands on index 4, the
    // first pixel of row 1.
    uint32_t& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    void Draw(const TR50::TDrawSpec&) override { ++draws; }
    void CopyPixels(int, int, const TR50::TRect*, const TR50::TTexturePtr&) override {}
    bool Lock(uint32_t*& p, int& pitch, int) override
    {
        // A refused lock leaves p and pitch untouched and is not counted, so locks holds successes
        // only.
        if (lockFails) return false;
        // Callers get the live storage, not a copy, so writes show in At() at once. Resizing
        // pixels would leave the pointer dangling.
        p = pixels.data();
        pitch = width;
        ++locks;
        return true;
    }
    void Unlock() override { ++unlocks; }
    int GetWidth() const override { return width; }
    int GetHeight() const override { return height; }
    TR50::str GetName() const override { return name; }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return alpha; }
    void Clear() override { std::fill(pixels.begin(), pixels.end(), 0u); }
    bool Save(const TR50::str&, float) override { return false; }
    bool GetSourceRect(float[4], bool&) const override { return false; }

    std::vector<uint32_t> pixels;
    int width, height;
    TR50::str name;
    bool alpha;
    bool lockFails = false;
    int locks = 0, unlocks = 0, draws = 0;
};

// An image set whose frames carry the given names; counts EnsureLoaded.
class NamedFrames : public TR50::TAnimatedTexture {
public:
    // The base is initialised before the members, so it reads name before m_name moves from it.
    NamedFrames(TR50::str name, std::vector<std::string> frames)
        : TR50::TAnimatedTexture(name), m_name(std::move(name)), m_frames(std::move(frames))
    {
        SetLoadState(kLoaded);
    }
    int GetWidth() const override { return 1; }
    int GetHeight() const override { return 1; }
    TR50::str GetName() const override { return m_name; }
    int GetFrameCount() const override { return int(m_frames.size()); }
    void SetCurrentFrame(int) override {}
    TR50::TRect GetFrameRect(int) const override { return TR50::TRect(); }
    TR50::str GetFrameName(int index) const override
    {
        // The range is tested while index is still signed; -1 cast to size_t would be a huge
        // index. Out of range gives an empty name.
        return index >= 0 && index < GetFrameCount() ? TR50::str(m_frames[size_t(index)].c_str()) : TR50::str();
    }
    TR50::TTexturePtr GetCurrentFrameTexture() const override { return nullptr; }
    void EnsureLoaded() override { ++ensures; }
    void AttachProxyFrames() override {}
    int ensures = 0;

private:
    TR50::str m_name;
    std::vector<std::string> m_frames;
};

}  // namespace TR50Test
