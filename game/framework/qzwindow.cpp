// qzWindow's registration and the hover functions (see qzwindow.h).
#include "game/framework/qzwindow.h"

#include "core/window/modalwindow.h"
#include "core/window/windowmanager.h"

namespace TR50 {

namespace {

// Registers the window class during static initialisation and passes hover changes to whichever
// modal window is on top at each call.
const WindowClassRegistrar s_qzwindowRegistrar("qzWindow", qzWindow::GetCreator());

TModalWindow* TopModal()
{
    TWindowManager* windows = GetWindowManager();
    return windows ? windows->GetTopModalWindow() : nullptr;
}

}  // namespace

void AddHoverWindowToTop(TWindow* window)
{
    if (TModalWindow* top = TopModal()) top->AddHoverWindow(window);
}

void RemoveHoverWindowFromTop(TWindow* window)
{
    // Looked up anew: a modal window opened since the add receives this call instead.
    if (TModalWindow* top = TopModal()) top->RemoveHoverWindow(window);
}

}  // namespace TR50
