// qzModalWindow: the framework's modal dialog, an engine TModalWindow under
// the framework's class name (type "qzModalWindow"). Lua's PushModal makes
// one for every dialog the scripts open.
#pragma once

#include "core/window/modalwindow.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class qzModalWindow : public TGameWindowClass<qzModalWindow, TModalWindow> {
public:
    static constexpr const char* kClassName = "qzModalWindow";
    // The "startclose" and "quickclose" messages join here with the
    // transition window.
};

}  // namespace TR50
