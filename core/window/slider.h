// TSlider: a rail drawn from three images and a draggable thumb (a child
// TImage) whose place along the rail is the value, 0 to 1. Dragging changes
// the value; a click on the rail beside the thumb asks the parent to page.
// The slider tells its parent at once, up the window chain (SendMessage).
#pragma once

#include <memory>

#include "core/window/window.h"

namespace TR50 {

class TImage;
class TTexture;

class TSlider : public TWindow {
public:
    TSlider();
    ~TSlider() override;

    static TWindow* Create() { return new TSlider(); }
    static TWindowCreator GetCreator() { return &TSlider::Create; }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TSlider::Create); }
    const char* GetClassName() const override { return "TSlider"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    // Keys: "w", "h", "hslider", "railtop", "railmid", "railbot",
    // "sliderimage", "sliderrollimage", "name", "scale", "yoffset", "value".
    void Init(TWindowStyle* style) override;
    void Draw() override;
    bool OnMouseDown(const TPoint* position) override;
    bool OnMouseUp(const TPoint* position) override;
    bool OnMouseMove(const TPoint* position) override;
    bool OnMouseLeave() override;

    float GetValue() const { return m_value; }
    // Held to 0..1; tells the parent unless silent.
    void SetValue(float value, bool silent);
    void SetRails(std::shared_ptr<TTexture> top, std::shared_ptr<TTexture> middle, std::shared_ptr<TTexture> bottom);
    void SetThumbImages(std::shared_ptr<TTexture> normal, std::shared_ptr<TTexture> rollover);
    void SetHorizontal(bool on) { m_horizontal = on; }
    // Lays the slider along the other axis when it is not along this one:
    // its length becomes length pixels, its thickness comes from its images.
    void SetOrientation(bool horizontal, int length);
    bool IsHorizontal() const { return m_horizontal; }
    bool IsDragging() const { return m_dragging != 0; }
    int GetThickness() const { return m_thickness; }
    TImage* GetThumb() const { return m_thumb; }

private:
    void PositionThumb();
    void ComputeThickness();
    void ShowThumbImage(bool rollover);
    bool IsOnThumb(const TPoint& p) const;
    // The slider's and the thumb's extent along the rail.
    int Length() const { return m_horizontal ? GetWidth() : GetHeight(); }
    int ThumbLength() const;
    void Tell(int kind);

    int m_dragging = 0;
    bool m_initialised = false;
    TImage* m_thumb = nullptr;
    std::shared_ptr<TTexture> m_thumbNormal, m_thumbRollover;
    std::shared_ptr<TTexture> m_railTop, m_railMid, m_railBottom;
    float m_value = 0.0f;
    float m_scale = 1.0f;
    float m_alpha = 1.0f;
    int m_crossOffset = 0;
    int m_thickness = 0;
    TPoint m_grab;
    bool m_horizontal = false;
};

}  // namespace TR50
