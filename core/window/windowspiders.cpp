// The window system's spiders.
#include "core/window/windowspiders.h"

#include <algorithm>

#include "core/window/buttonlink.h"
#include "core/window/modalwindow.h"
#include "core/window/window.h"
#include "core/window/windowmanager.h"

namespace TR50 {

// Each Visit gets one direct child from TWindow::RunSpider and returns true to move on to its next
// sibling. Spiders that cover a subtree start a nested walk inside Visit: with themselves when the
// results or the modal window are shared across levels, or with a fresh spider when there is
// nothing to carry.
bool TModalPoppedSpider::Visit(TWindow* window)
{
    TModalPoppedSpider below;
    window->RunSpider(&below, false);
    window->OnModalPopped();
    return true;
}

bool ChildrenDelete::Visit(TWindow* window)
{
    // Unlink before destroying: without a manager the window is gone after the delete, and the
    // parent must not still list it.
    m_parent->RemoveChild(window);
    if (m_manager) m_manager->SafeDestroyWindow(window);
    else delete window;
    return true;
}

bool TLeaveSpider::Visit(TWindow* window)
{
    if (m_modal->IsHovering(window)) window->OnMouseLeave();
    window->RunSpider(this, false);
    return true;
}

bool GetLargest::Visit(TWindow* window)
{
    width = std::max(width, window->GetRectRef().right);
    height = std::max(height, window->GetRectRef().bottom);
    return true;
}

bool FindDefault::Visit(TWindow* window)
{
    if (IsButton(window)) {
        if (window->HasFlags(kWindowDefaultButton) && window->IsShown()) defaultButton = window;
        if (window->HasFlags(kWindowCancelButton) && window->IsShown()) cancelButton = window;
        if (defaultButton && cancelButton) return false;
    }
    window->RunSpider(this, false);
    return true;
}

}  // namespace TR50
