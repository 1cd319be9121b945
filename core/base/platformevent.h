// The input events the platform object hands to the game and the window
// tree: event kinds, mouse codes, modifier bits and engine key codes.
#pragma once

#include <memory>

#include "core/base/str.h"

namespace TR50 {

// One input event handed to the game's event callback.
struct TPlatformEvent {
    int kind = 0;       // kPlatformEvent* below
    int code = 0;       // button code, engine key code, code point or state
    int x = 0, y = 0;   // mouse position in client pixels
    int modifiers = 0;  // bit 0 Shift, 1 Control, 2 Alt, 3 extended key
    std::shared_ptr<void> payload;  // empty for every event the platform makes
};

enum : int {
    kPlatformEventClose = 0,
    kPlatformEventLeftDown = 1,
    kPlatformEventOtherButton = 2,
    kPlatformEventLeftUp = 3,
    kPlatformEventMove = 4,
    kPlatformEventLeave = 5,
    kPlatformEventHover = 6,
    kPlatformEventKeyDown = 7,
    kPlatformEventKeyUp = 8,
    kPlatformEventChar = 9,
    kPlatformEventActivate = 12,
    kPlatformEventFullScreen = 13,
};

// Codes of kPlatformEventOtherButton.
enum : int {
    kMouseCodeRightUp = 0,
    kMouseCodeRightDown = 1,
    kMouseCodeMiddleUp = 2,
    kMouseCodeMiddleDown = 3,
    kMouseCodeExtra1Down = 4,
    kMouseCodeExtra2Down = 5,
    kMouseCodeWheelAway = 6,     // turned away from the user
    kMouseCodeWheelToward = 7,   // turned towards the user (also a zero turn)
};

// TPlatformEvent modifier bits.
enum : int {
    kModifierShift = 1,
    kModifierControl = 2,
    kModifierAlt = 4,
    kModifierExtended = 8,
};

// Engine key codes of the named keys. Letters, digits, space and the other
// character keys keep their virtual-key value ('A' is 65).
enum : int {
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyEnter = 13,
    kKeyEscape = 27,
    kKeyUp = -128,
    kKeyDown = -127,
    kKeyLeft = -126,
    kKeyRight = -125,
    kKeyPaste = -124,   // the Insert key
    kKeyPageUp = -123,
    kKeyPageDown = -122,
    kKeyShift = -121,
    kKeyControl = -120,
    kKeyAlt = -119,
    kKeyDelete = -1,
    kKeyF1 = -100,      // F1 to F12 are -100 to -89
    kKeyF12 = -89,
};

// An event position that stands for "wherever the mouse is now"; replaced by
// GetClientMousePosition before the event is stored or dispatched.
constexpr int kCurrentMousePosition = -10000;

// The name of an engine key code: "Enter", "Escape", "Tab", "Backspace",
// "Up", "Down", "Left", "Right", "Paste", "PageUp", "PageDown", "ShiftKey",
// "ControlKey", "AltKey", "Delete", "F1" to "F12"; any other code is the
// character with that code point (empty for 0 and for codes that are no
// character).
str GetKeyName(int code);

}  // namespace TR50
