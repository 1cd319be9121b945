// The window messages the platform layer delivers to the engine's message
// procedure, with our own message numbers, key flags and virtual-key codes.
// The event pump turns SDL events into these; tests and hosting portals post
// them through TFramework::PostMessage. Parameters keep the classic packing
// (positions as two signed 16-bit halves of the second parameter, key state
// in the first) so that the engine's message logic reads them as it expects.
#pragma once

#include <cstdint>

namespace TR50 {

// Identifies a framework window. 0 means no window.
using TWindowHandle = uint64_t;

// One window message.
struct TWinMessage {
    TWindowHandle window = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

// Message numbers. Messages marked "posted only" are never produced by the
// SDL event pump; they exist for the engine's message procedure and for
// callers that post them.
enum : uint32_t {
    kWmNull = 0,
    kWmClose = 1,           // the user asked to close the window
    kWmActivate = 2,        // wParam: kWaInactive, kWaActive or kWaClickActive
    kWmSize = 3,            // lParam: client width | height << 16
    kWmQuit = 4,            // wParam: exit code (as int); ends the main loop
    kWmTimer = 5,           // wParam: timer identifier
    kWmDisplayChange = 6,   // lParam: desktop width | height << 16
    kWmSetCursor = 7,       // lParam low half: hit-test code (kHtClient when the pointer enters)
    kWmEraseBackground = 8, // posted only
    kWmHitTest = 9,         // posted only; wParam: the hit-test code the desktop found,
                            // lParam: screen position
    kWmInitMenuPopup = 10,  // posted only

    kWmKeyDown = 20,        // wParam: virtual key; lParam: key flags below
    kWmKeyUp = 21,
    kWmSysKeyDown = 22,     // a key pressed while Alt is held (or F10)
    kWmSysKeyUp = 23,
    kWmChar = 24,           // wParam: one UTF-16 code unit

    kWmMouseMove = 40,      // wParam: kMk* flags; lParam: client position
    kWmLButtonDown = 41,
    kWmLButtonUp = 42,
    kWmLButtonDblClk = 43,
    kWmRButtonDown = 44,
    kWmRButtonUp = 45,
    kWmRButtonDblClk = 46,
    kWmMButtonDown = 47,
    kWmMButtonUp = 48,
    kWmMButtonDblClk = 49,
    kWmXButtonDown = 50,    // high half of wParam: kXButton1 or kXButton2
    kWmXButtonUp = 51,
    kWmXButtonDblClk = 52,
    kWmMouseWheel = 53,     // high half of wParam: signed turn, kWheelDelta per notch
    kWmMouseHover = 54,     // after TrackMouse with hover; lParam: position
    kWmMouseLeave = 55,     // after TrackMouse with leave
    kWmMouseHWheel = 56,    // sideways wheel; high half of wParam: signed turn, positive to the right

    // First message number free for programs (portal hosts use user + n).
    kWmUser = 0x0400,
};

// Hit-test codes: where on the window a screen position lies.
enum : uint32_t {
    kHtNowhere = 0,
    kHtClient = 1,
    kHtCaption = 2,
    kHtSysMenu = 3,
    kHtGrowBox = 4,
    kHtMinButton = 8,
    kHtMaxButton = 9,
    kHtLeft = 10,
    kHtRight = 11,
    kHtTop = 12,
    kHtTopLeft = 13,
    kHtTopRight = 14,
    kHtBottom = 15,
    kHtBottomLeft = 16,
    kHtBottomRight = 17,
    kHtBorder = 18,
};

// kWmActivate states.
enum : uint32_t { kWaInactive = 0, kWaActive = 1, kWaClickActive = 2 };

// Mouse-message key flags (wParam low half).
enum : uint32_t {
    kMkLButton = 0x0001,
    kMkRButton = 0x0002,
    kMkShift = 0x0004,
    kMkControl = 0x0008,
    kMkMButton = 0x0010,
    kMkXButton1 = 0x0020,
    kMkXButton2 = 0x0040,
};

enum : uint32_t { kXButton1 = 1, kXButton2 = 2 };
constexpr int kWheelDelta = 120;

// Key-message lParam bits: repeat count in bits 0..15, scan code in 16..23.
constexpr int64_t kKeyExtended = int64_t(1) << 24;   // right-hand or cursor-block key
constexpr int64_t kKeyAltDown = int64_t(1) << 29;    // Alt held (system keys)
constexpr int64_t kKeyWasDown = int64_t(1) << 30;    // auto-repeat
constexpr int64_t kKeyReleased = int64_t(1) << 31;   // key-up messages
// Our layer's addition above the classic 32 bits: the Shift and Control
// state at the moment the key event happened. A message without
// kKeyStateKnown (a posted one) leaves the receiver to read the keyboard.
constexpr int64_t kKeyStateKnown = int64_t(1) << 32;
constexpr int64_t kKeyStateShift = int64_t(1) << 33;
constexpr int64_t kKeyStateControl = int64_t(1) << 34;

// Virtual-key codes. Letters and digits are their upper-case ASCII values
// ('A'..'Z', '0'..'9'), space is ' '.
enum : uint32_t {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkClear = 0x0C,        // keypad 5 with Num Lock off
    kVkReturn = 0x0D,
    kVkShift = 0x10,
    kVkControl = 0x11,
    kVkMenu = 0x12,         // Alt
    kVkPause = 0x13,
    kVkCapital = 0x14,
    kVkEscape = 0x1B,
    kVkSpace = 0x20,
    kVkPrior = 0x21,        // PageUp
    kVkNext = 0x22,         // PageDown
    kVkEnd = 0x23,
    kVkHome = 0x24,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkSnapshot = 0x2C,
    kVkInsert = 0x2D,
    kVkDelete = 0x2E,
    kVkNumpad0 = 0x60,      // .. kVkNumpad0 + 9
    kVkMultiply = 0x6A,
    kVkAdd = 0x6B,
    kVkSeparator = 0x6C,
    kVkSubtract = 0x6D,
    kVkDecimal = 0x6E,
    kVkDivide = 0x6F,
    kVkF1 = 0x70,           // .. kVkF1 + 23 is F24
    kVkF12 = 0x7B,
    kVkF13 = 0x7C,
    kVkF24 = 0x87,
    kVkNumLock = 0x90,
    kVkScroll = 0x91,
    kVkOemSemicolon = 0xBA, // ;
    kVkOemPlus = 0xBB,      // =
    kVkOemComma = 0xBC,     // ,
    kVkOemMinus = 0xBD,     // -
    kVkOemPeriod = 0xBE,    // .
    kVkOemSlash = 0xBF,     // /
    kVkOemBackquote = 0xC0, // `
    kVkOemLBracket = 0xDB,  // [
    kVkOemBackslash = 0xDC, // backslash
    kVkOemRBracket = 0xDD,  // ]
    kVkOemQuote = 0xDE,     // '
};

// Packs two signed 16-bit values the way positions and sizes travel.
constexpr int64_t MakeLParam(int low, int high) {
    return int64_t((uint32_t(uint16_t(int16_t(low))) | (uint32_t(uint16_t(int16_t(high))) << 16)));
}
constexpr uint64_t MakeWParam(uint32_t low, uint32_t high) {
    return uint64_t((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr int LowSigned(int64_t value) { return int16_t(uint16_t(uint64_t(value) & 0xFFFFu)); }
constexpr int HighSigned(int64_t value) { return int16_t(uint16_t((uint64_t(value) >> 16) & 0xFFFFu)); }
constexpr uint32_t LowWord(uint64_t value) { return uint32_t(value & 0xFFFFu); }
constexpr uint32_t HighWord(uint64_t value) { return uint32_t((value >> 16) & 0xFFFFu); }

}  // namespace TR50
