// The registered link to the button class.
#include "core/window/buttonlink.h"

#include "core/window/window.h"

namespace TR50 {

namespace {
TButtonLink s_link;
}

void SetButtonLink(const TButtonLink& link) { s_link = link; }

const TButtonLink& GetButtonLink() { return s_link; }

bool IsButton(const TWindow* window) { return window && s_link.classId && window->IsA(s_link.classId); }

}  // namespace TR50
