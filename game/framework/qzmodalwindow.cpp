// qzModalWindow's registration (see qzmodalwindow.h).
#include "game/framework/qzmodalwindow.h"

#include "core/base/message.h"
#include "core/window/windowmanager.h"
#include "game/framework/motionwindows.h"
#include "game/framework/sfxmanager.h"

namespace TR50 {

namespace {

// Registers the modal window class and handles two closing messages by name, handing the rest to
// TModalWindow. Both look up the dialog's transition panel and start it in a closing mode; the
// panel then carries the close on.
const WindowClassRegistrar s_qzmodalwindowRegistrar("qzModalWindow", qzModalWindow::GetCreator());

tTransitionWindow* FindTransition(TWindow* dialog)
{
    return WindowCast<tTransitionWindow>(dialog->FindChild(tTransitionWindow::kTransitionName, -1));
}

}  // namespace

bool qzModalWindow::OnMessage(TMessage* message)
{
    if (!message) return false;
    const str& text = message->GetName();
    if (text == "quickclose") {
        // Without a panel, "quickclose" isn't consumed here: it falls through to
        // TModalWindow::OnMessage at the end.
        if (tTransitionWindow* transition = FindTransition(this)) {
            transition->Start(tTransitionWindow::kQuickClose);
            return true;
        }
    } else if (text == "startclose") {
        if (tTransitionWindow* transition = FindTransition(this)) {
            // Played only when a panel will slide; the queued close below is silent.
            tSFXManager::GetInstance()->PlaySFX("audio/sfx/dialog_slide", false);
            transition->Start(tTransitionWindow::kSlidingOut);
        } else if (TWindowManager* windows = GetWindowManager()) {
            // No panel to slide out: the dialog closes through the message
            // queue, as a close button closes it.
            windows->PostMessage(new TMessage(kCloseWindow, GetIdText(), this));
        }
        // "startclose" counts as handled in every case, even with neither panel nor window
        // manager, so the base class doesn't see it.
        return true;
    }
    return TModalWindow::OnMessage(message);
}

}  // namespace TR50
