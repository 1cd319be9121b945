// The drawing calls the window tree makes, as an abstract interface: the
// clip and viewport stacks, the frame bracket and a rectangle fill. The
// renderer implements it; tests use a recording implementation. The window
// system reaches the one in use through GetWindowRenderer.
#pragma once

#include "core/base/color.h"
#include "core/base/rect.h"

namespace TR50 {

class TWindowRenderer {
public:
    TWindowRenderer() = default;
    virtual ~TWindowRenderer() = default;
    TWindowRenderer(const TWindowRenderer&) = delete;
    TWindowRenderer& operator=(const TWindowRenderer&) = delete;

    // Opens a frame; false when nothing can be drawn now.
    virtual bool BeginDraw() = 0;
    virtual void EndDraw() = 0;
    // Clears the depth buffer over the whole screen.
    virtual void ClearDepth(float depth) = 0;

    // The top of the clip stack, or all zeros when it is empty.
    virtual TRect GetClipRect() = 0;
    virtual void PushClipRect(const TRect& rect) = 0;
    virtual void PopClipRect() = 0;

    // The current viewport.
    virtual TRect GetViewport() = 0;
    // Pushes a copy of the current viewport, then makes rect current.
    virtual void PushViewport(const TRect& rect) = 0;
    virtual void PopViewport() = 0;

    // Fills a rectangle (screen coordinates) with a colour.
    virtual void FillRect(const TRect& rect, const TColor& color) = 0;
};

// The renderer the window system draws with; null while none exists (the
// window tree then draws nothing). Not owned.
TWindowRenderer* GetWindowRenderer();
// Makes renderer the one in use and returns the previous one.
TWindowRenderer* SetWindowRenderer(TWindowRenderer* renderer);

}  // namespace TR50
