// qzModalWindow: the framework's modal dialog, an engine TModalWindow under
// the framework's class name (type "qzModalWindow"). Lua's PushModal makes
// one for every dialog the scripts open. It closes itself through its
// sliding child (tTransitionWindow, named "transition") on the messages
// "startclose" (slide out, then close) and "quickclose" (close at the next
// tick).
#pragma once

#include "core/window/modalwindow.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class qzModalWindow : public TGameWindowClass<qzModalWindow, TModalWindow> {
public:
    static constexpr const char* kClassName = "qzModalWindow";
    // "quickclose" and "startclose" (matched on the text, whatever the
    // kind) drive the transition child; everything else, and "quickclose"
    // without a transition, is TModalWindow's. "startclose" without a
    // transition closes the dialog through the message queue (a
    // kCloseWindow named after the dialog, as a close button posts).
    bool OnMessage(TMessage* message) override;
};

}  // namespace TR50
