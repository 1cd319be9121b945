// The window system's link to the renderer in use.
#include "core/window/windowrenderer.h"

namespace TR50 {

namespace {
TWindowRenderer* s_renderer = nullptr;
}

TWindowRenderer* GetWindowRenderer() { return s_renderer; }

TWindowRenderer* SetWindowRenderer(TWindowRenderer* renderer)
{
    TWindowRenderer* previous = s_renderer;
    s_renderer = renderer;
    return previous;
}

}  // namespace TR50
