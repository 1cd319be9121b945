// What the window system needs of the button class: its class identity and
// its two ways of being pressed. The button class registers them once
// (SetButtonLink) when it is registered as a window class; until then no
// window counts as a button.
#pragma once

namespace TR50 {

class TWindow;

struct TButtonLink {
    // TButton's class identity.
    const void* classId = nullptr;
    // TButton::Fire: the default or cancel key pressed the button; true when
    // it took the press.
    bool (*fire)(TWindow* button) = nullptr;
    // TButton::Press: a hot key pressed the button.
    void (*press)(TWindow* button) = nullptr;
};

void SetButtonLink(const TButtonLink& link);
const TButtonLink& GetButtonLink();
// True when the window's class test accepts the button identity.
bool IsButton(const TWindow* window);

}  // namespace TR50
