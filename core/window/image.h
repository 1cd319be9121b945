// TImage: a window that draws one texture, scaled, optionally mirrored,
// turned a quarter turn or made translucent. Buttons and sliders use it for
// their graphics and thumbs; Lua makes it through the "Bitmap" class.
#pragma once

#include <memory>

#include "core/window/window.h"

namespace TR50 {

class TTexture;

// Draw flags of an image (passed on to the texture draw).
enum : int {
    kImageFlipHorizontal = 0x11,
    kImageFlipVertical = 0x12,
    kImageFlipBoth = 0x13,
};

// Where "autoscale" reads the screen size; the default asks the application
// object (800 x 600 without one). Tests put their own in.
using TScreenSizeFunc = void (*)(int* width, int* height);
TScreenSizeFunc SetImageScreenSizeFunc(TScreenSizeFunc func);

class TImage : public TWindow {
public:
    // marked: sets kWindowMarked (the "Bitmap" class and the slider thumb).
    explicit TImage(bool marked = false);
    ~TImage() override = default;

    static TWindow* Create() { return new TImage(true); }
    static TWindowCreator GetCreator() { return &TImage::Create; }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TImage::Create); }
    const char* GetClassName() const override { return "TImage"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    // Keys: "image", "mask", "scale", "alpha", "mipmap", "hflip", "vflip",
    // "rotate", "autoscale"; the window keys are read last so that placement
    // sees the image's size.
    void Init(TWindowStyle* style) override;
    void Draw() override;

    // Stores both and sizes the window to the scaled texture (sides swapped
    // when rotated).
    void SetImage(std::shared_ptr<TTexture> texture, float scale);
    // Opaque only at alpha 1 with a texture that has no transparency.
    void SetAlpha(float alpha);
    void SetDrawFlags(int flags);
    void SetRotated(bool rotated);

    const std::shared_ptr<TTexture>& GetTexture() const { return m_texture; }
    float GetScale() const { return m_scale; }
    float GetAlpha() const { return m_alpha; }
    int GetDrawFlags() const { return m_drawFlags; }
    bool IsRotated() const { return m_rotated; }

private:
    void SizeToTexture();

    std::shared_ptr<TTexture> m_texture;
    float m_scale = 1.0f;
    float m_alpha = 1.0f;
    int m_drawFlags = 0;
    bool m_rotated = false;
};

}  // namespace TR50
