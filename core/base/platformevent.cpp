// Names of the engine key codes.
#include "core/base/platformevent.h"

#include "core/base/strformat.h"

namespace TR50 {

// Named keys are matched first because Backspace, Tab, Enter and Escape have positive codes and
// would otherwise come out as control characters.
str GetKeyName(int code) {
    switch (code) {
    case kKeyEnter: return "Enter";
    case kKeyEscape: return "Escape";
    case kKeyTab: return "Tab";
    case kKeyBackspace: return "Backspace";
    case kKeyUp: return "Up";
    case kKeyDown: return "Down";
    case kKeyLeft: return "Left";
    case kKeyRight: return "Right";
    case kKeyPaste: return "Paste";
    case kKeyPageUp: return "PageUp";
    case kKeyPageDown: return "PageDown";
    case kKeyShift: return "ShiftKey";
    case kKeyControl: return "ControlKey";
    case kKeyAlt: return "AltKey";
    case kKeyDelete: return "Delete";
    default: break;
    }
    // These codes are negative and count upwards: -98 gives -98 + 100 + 1, or "F3".
    if (code >= kKeyF1 && code <= kKeyF12) return StrFormat("F%d", code - kKeyF1 + 1);
    // Zero-filled, so up to four UTF-8 bytes stay terminated and an unnamed negative code returns
    // an empty name.
    char bytes[5] = {};
    if (code > 0) Utf8Encode(code, bytes);  // nothing for non-characters
    return str(bytes);
}

}  // namespace TR50
