// qzWindow: the framework's plain window, the engine's TWindow under the
// framework's class name. Lua window descriptions create it as a container
// (type "qzWindow"); the game's own window classes derive from it. Also the
// two functions that let any window join the top modal window's hover
// tracking.
#pragma once

#include "core/window/window.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class qzWindow : public TGameWindowClass<qzWindow, TWindow> {
public:
    static constexpr const char* kClassName = "qzWindow";

    // Both answer as TWindow does; derived classes call them as the base.
    bool OnMouseMove(const TPoint* position) override { return TWindow::OnMouseMove(position); }
    bool OnMouseLeave() override { return TWindow::OnMouseLeave(); }
};

// Adds the window to (or removes it from) the hover list of the window
// manager's top modal window; nothing when no modal window is open.
void AddHoverWindowToTop(TWindow* window);
void RemoveHoverWindowFromTop(TWindow* window);

}  // namespace TR50
