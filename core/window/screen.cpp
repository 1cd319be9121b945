// The root screen.
#include "core/window/screen.h"

#include "core/window/windowrenderer.h"

namespace TR50 {

TScreen::TScreen()
{
    // SetFlagsDirect gets the existing flags or-ed in, so those set by the base constructors
    // survive.
    SetFlagsDirect(GetFlags() | kWindowOpaque | kWindowMarked);
    SetName("_screen_");
}

const void* TScreen::ClassId()
{
    static const char identity = 0;
    return &identity;
}

void TScreen::Draw()
{
    // Without a renderer nothing is drawn.
    if (TWindowRenderer* renderer = GetWindowRenderer()) renderer->FillRect(renderer->GetViewport(), m_fill);
}

}  // namespace TR50
