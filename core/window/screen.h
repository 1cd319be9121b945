// TScreen: the root window "_screen_", bottom of the modal stack. It covers
// the whole drawing area; every dialog and game window opens above it.
#pragma once

#include "core/base/color.h"
#include "core/window/modalwindow.h"

namespace TR50 {

class TScreen : public TModalWindow {
public:
    // Opaque and marked from the start, named "_screen_".
    TScreen();
    ~TScreen() override = default;

    static const void* ClassId();

    const char* GetClassName() const override { return "TScreen"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TModalWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    // Fills the renderer's whole current viewport with the fill colour.
    void Draw() override;

    const TColor& GetFillColor() const { return m_fill; }
    void SetFillColor(const TColor& color) { m_fill = color; }

private:
    TColor m_fill;
};

}  // namespace TR50
