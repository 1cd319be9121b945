// Spiders: small visitors that a window runs over its direct children
// (TWindow::RunSpider). The window system uses them to tell the windows of a
// popped modal window, to delete children, to send leave notifications to
// hidden windows, to measure children and to find a dialog's default and
// cancel buttons. A spider that wants the whole subtree runs itself over the
// visited window's children inside Visit.
#pragma once

#include <cstdint>

namespace TR50 {

class TModalWindow;
class TWindow;
class TWindowManager;

class TWindowSpider {
public:
    TWindowSpider() = default;
    virtual ~TWindowSpider() = default;
    // True to go on with the next child, false to stop the walk.
    virtual bool Visit(TWindow* window) = 0;
};

// Tells every window below a popped modal window, deepest first
// (OnModalPopped); the popped window itself is not told.
class TModalPoppedSpider : public TWindowSpider {
public:
    bool Visit(TWindow* window) override;
};

// Removes each direct child from the parent and hands it to safe
// destruction (deleted at once when there is no window manager).
class ChildrenDelete : public TWindowSpider {
public:
    ChildrenDelete(TWindow* parent, TWindowManager* manager) : m_parent(parent), m_manager(manager) {}
    bool Visit(TWindow* window) override;

private:
    TWindow* m_parent;
    TWindowManager* m_manager;
};

// Sends OnMouseLeave to every window of the subtree that the modal window's
// hover list holds.
class TLeaveSpider : public TWindowSpider {
public:
    explicit TLeaveSpider(TModalWindow* modal) : m_modal(modal) {}
    bool Visit(TWindow* window) override;

private:
    TModalWindow* m_modal;
};

// The largest right and bottom edges of the direct children, starting from
// the given width and height.
class GetLargest : public TWindowSpider {
public:
    GetLargest(int32_t width, int32_t height) : width(width), height(height) {}
    bool Visit(TWindow* window) override;

    int32_t width;
    int32_t height;
};

// Finds the shown default button (kWindowDefaultButton) and the shown cancel
// button (kWindowCancelButton) of a dialog, depth first. A later match
// replaces an earlier one; once both are known the walk of the current level
// stops at the next button while the levels above go on.
class FindDefault : public TWindowSpider {
public:
    bool Visit(TWindow* window) override;

    TWindow* defaultButton = nullptr;
    TWindow* cancelButton = nullptr;
};

}  // namespace TR50
