// The platform object's window procedure: window messages from the platform
// layer become TPlatformEvent records. Mouse, key and character events go to
// the game's event callback at once, from inside the procedure; close,
// activation and the Alt+Enter full-screen toggle are queued for the start
// of the next main-loop pass. Also the virtual-key translation.
#include <cstdint>

#include "core/engine/application.h"
#include "core/script/gamestate.h"
#include "core/base/log.h"
#include "core/engine/platformimpl.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/render/renderer.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscript.h"
#include "platform/framework.h"

namespace TR50 {

namespace {

// The hover time of the desktop's default, in milliseconds.
constexpr int kDefaultHoverMs = 400;

// While a movie that takes the input plays, the window manager blocks mouse
// button and wheel events.
bool MouseBlocked() {
    TWindowManager* windows = GetWindowManager();
    return windows && windows->IsMouseBlocked();
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Shift and Control from a mouse message's key flags.
int MouseModifiers(uint64_t wParam) {
    uint32_t flags = LowWord(wParam);
    return ((flags & kMkShift) ? kModifierShift : 0) | ((flags & kMkControl) ? kModifierControl : 0);
}

// A mouse message's position in the game's area: client pixels less the
// viewport offset (the game's area may sit centred in the back buffer).
void GamePoint(const TPlatformImpl& platform, int64_t lParam, int& x, int& y) {
    int ox = 0, oy = 0;
    platform.GetViewportOffset(ox, oy);
    x = LowSigned(lParam) - ox;
    y = HighSigned(lParam) - oy;
}

// "-kx=" on the command line: the game is hosted but owns its window.
bool HasOwnWindowSwitch() { return TPlatformImpl::GetCommandLine().Find("-kx=") >= 0; }

}  // namespace

// --- Key codes and names ---

int TPlatformImpl::KeyCodeFromVirtualKey(uint32_t virtualKey) {
    switch (virtualKey) {
    case kVkShift: return kKeyShift;
    case kVkControl: return kKeyControl;
    case kVkMenu: return kKeyAlt;
    case kVkPrior: return kKeyPageUp;
    case kVkNext: return kKeyPageDown;
    case kVkUp: return kKeyUp;
    case kVkDown: return kKeyDown;
    case kVkLeft: return kKeyLeft;
    case kVkRight: return kKeyRight;
    case kVkInsert: return kKeyPaste;
    case kVkDelete: return kKeyDelete;
    case kVkMultiply: return '*';
    case kVkAdd: return '+';
    case kVkSeparator: return '\n';
    case kVkSubtract: return '-';
    case kVkDecimal: return '.';
    case kVkDivide: return '/';
    case kVkOemPlus: return '+';
    case kVkOemComma: return ',';
    case kVkOemMinus: return '-';
    case kVkOemPeriod: return '.';
    case kVkOemSlash: return '/';
    case kVkOemSemicolon: return ';';
    case kVkOemBackquote: return '`';
    case kVkOemLBracket: return '[';
    case kVkOemBackslash: return '\\';
    case kVkOemRBracket: return ']';
    case kVkOemQuote: return '\'';
    default: break;
    }
    if (virtualKey >= kVkF1 && virtualKey <= kVkF12) return kKeyF1 + int(virtualKey - kVkF1);
    if (virtualKey >= kVkF13 && virtualKey <= kVkF24) return 0;
    if (virtualKey >= kVkNumpad0 && virtualKey <= kVkNumpad0 + 9) return '0' + int(virtualKey - kVkNumpad0);
    return int(virtualKey);
}

// --- Building and passing events ---

void TPlatformImpl::PostMouseEvent(int kind, int code, int modifiers, int x, int y, bool queue) {
    TPlatformEvent event;
    event.kind = kind;
    event.code = code;
    event.x = x;
    event.y = y;
    event.modifiers = modifiers;
    Dispatch(event, queue);
}

void TPlatformImpl::PostKeyEvent(uint32_t virtualKey, bool pressed, int modifiers, bool queue) {
    PostMouseEvent(pressed ? kPlatformEventKeyDown : kPlatformEventKeyUp, KeyCodeFromVirtualKey(virtualKey),
                   modifiers, kCurrentMousePosition, kCurrentMousePosition, queue);
}

void TPlatformImpl::Dispatch(TPlatformEvent& event, bool queue) {
    if (event.x == kCurrentMousePosition && event.y == kCurrentMousePosition) GetClientMousePosition(event.x, event.y);
    if (event.modifiers == -1) {
        TDisplay& display = TFramework::Get().Display();
        event.modifiers = (display.IsKeyDown(kVkControl) ? kModifierControl : 0) |
                          (display.IsKeyDown(kVkShift) ? kModifierShift : 0);
    }
    if (queue) {
        QueueEvent(event);
        return;
    }
    if (!DispatchPlatformEvent(m_eventCallback, &event)) TFramework::Get().PostQuit(0);
}

// Shift and Control as held for a key message (its own record of them when
// the platform layer gave one, else the keyboard now), plus the extended-key
// bit of its flags.
int TPlatformImpl::HeldModifiers(int64_t keyFlags) const {
    int modifiers = 0;
    if (keyFlags & kKeyStateKnown) {
        if (keyFlags & kKeyStateShift) modifiers |= kModifierShift;
        if (keyFlags & kKeyStateControl) modifiers |= kModifierControl;
    } else {
        TDisplay& display = TFramework::Get().Display();
        if (display.IsKeyDown(kVkShift)) modifiers |= kModifierShift;
        if (display.IsKeyDown(kVkControl)) modifiers |= kModifierControl;
    }
    if (keyFlags & kKeyExtended) modifiers |= kModifierExtended;
    return modifiers;
}

// --- The procedure ---

intptr_t TPlatformImpl::WindowProc(const TWinMessage& message, bool* handled) {
    // Until the application object exists the framework handles everything.
    if (!TPlatform::Get()) return 0;
    bool dummy = false;
    if (!handled) handled = &dummy;

    switch (message.message) {
    case kWmActivate:
        SetActive(message.wParam == kWaActive || message.wParam == kWaClickActive);
        return 0;

    case kWmClose:
        // A playing movie stops first. The game decides what a close request
        // does; the window stays.
        if (TWindowManager* windows = GetWindowManager())
            if (auto* script = dynamic_cast<TWindowScript*>(windows->GetWindowScript())) script->ShutdownMovie();
        PostMouseEvent(kPlatformEventClose, 0, -1, kCurrentMousePosition, kCurrentMousePosition, true);
        *handled = true;
        return 0;

    case kWmSetCursor:
        if (LowWord(uint64_t(message.lParam)) != kHtClient) return 0;
        TFramework::Get().Display().ShowCursor(m_cursorVisible);
        *handled = true;
        return 1;

    case kWmEraseBackground:
        *handled = true;
        return 1;

    case kWmDisplayChange:
        if (!IsFullScreenImpl() && !TSettings::GetBool("alwaysallowwindowed") &&
            !FitsDesktop(m_requestedWidth, m_requestedHeight))
            TPlatform::Get()->SetFullScreen(true);
        return 0;

    case kWmHitTest: {
        // The desktop's answer comes with the message. Growing, maximising
        // and the sizing borders are nowhere: the window keeps its size.
        uint32_t code = uint32_t(message.wParam);
        if (code == kHtGrowBox || (code >= kHtMaxButton && code <= kHtBorder)) {
            *handled = true;
            return kHtNowhere;
        }
        return 0;
    }

    case kWmChar:
        HandleCharacter(uint32_t(message.wParam), message.lParam);
        return 0;

    case kWmSysKeyDown:
    case kWmSysKeyUp:
    case kWmKeyDown:
    case kWmKeyUp:
        HandleKey(message);
        // Alt+Enter is ours alone: the framework must not toggle again.
        if (message.message == kWmSysKeyDown && message.wParam == kVkReturn && (message.lParam & kKeyAltDown))
            *handled = true;
        return 0;

    case kWmInitMenuPopup:
        // The window has no system menu whose Size and Maximize items could
        // be disabled: the window cannot be resized anyway.
        return 0;

    case kWmMouseMove: {
        int x = 0, y = 0;
        GamePoint(*this, message.lParam, x, y);
        PostMouseEvent(kPlatformEventMove, 0, MouseModifiers(message.wParam), x, y, false);
        TFramework& fw = TFramework::Get();
        if (!m_hoverTracking) {
            fw.TrackMouse(true, false, kDefaultHoverMs);
            m_hoverTracking = true;
        }
        if (!m_leaveTracking) {
            fw.TrackMouse(false, true, kDefaultHoverMs);
            m_leaveTracking = true;
        }
        return 0;
    }

    case kWmLButtonDown:
    case kWmLButtonDblClk:
    case kWmRButtonDown:
    case kWmRButtonDblClk:
    case kWmMButtonDown:
    case kWmXButtonDown:
    case kWmLButtonUp:
    case kWmRButtonUp:
    case kWmMButtonUp:
        HandleMouseButton(message);
        return 0;

    case kWmMouseWheel: {
        if (MouseBlocked()) return 0;
        int turn = int16_t(HighWord(message.wParam));
        int x = 0, y = 0;
        GamePoint(*this, message.lParam, x, y);
        PostMouseEvent(kPlatformEventOtherButton, turn > 0 ? kMouseCodeWheelAway : kMouseCodeWheelToward,
                       MouseModifiers(message.wParam), x, y, false);
        return 0;
    }

    case kWmMouseHover: {
        TFramework::Get().TrackMouse(true, false, kDefaultHoverMs);
        int x = 0, y = 0;
        GamePoint(*this, message.lParam, x, y);
        PostMouseEvent(kPlatformEventHover, 0, MouseModifiers(message.wParam), x, y, false);
        return 0;
    }

    case kWmMouseLeave:
        PostMouseEvent(kPlatformEventLeave, 0, -1, kCurrentMousePosition, kCurrentMousePosition, false);
        m_hoverTracking = m_leaveTracking = false;
        return 0;

    case kWmUser:
        // The first parameter goes to the game state as a decimal number.
        if (TGameState* board = TGameState::Get())
            board->SetStateInt("windowmessage", static_cast<int>(message.wParam));
        *handled = true;
        return 0;

    case kWmUser + 2:
    case kWmUser + 100:
        *handled = true;
        return 0;

    default:
        return 0;
    }
}

void TPlatformImpl::HandleMouseButton(const TWinMessage& message) {
    TDisplay& display = TFramework::Get().Display();
    int kind = kPlatformEventOtherButton;
    int code = 0;
    bool down = true;
    switch (message.message) {
    case kWmLButtonDown:
    case kWmLButtonDblClk: kind = kPlatformEventLeftDown; break;
    case kWmRButtonDown:
    case kWmRButtonDblClk: code = kMouseCodeRightDown; break;
    case kWmMButtonDown: code = kMouseCodeMiddleDown; break;
    case kWmXButtonDown:
        code = HighWord(message.wParam) == kXButton2 ? kMouseCodeExtra2Down : kMouseCodeExtra1Down;
        break;
    case kWmLButtonUp: kind = kPlatformEventLeftUp; down = false; break;
    case kWmRButtonUp: code = kMouseCodeRightUp; down = false; break;
    case kWmMButtonUp: code = kMouseCodeMiddleUp; down = false; break;
    default: return;
    }
    if (down) {
        // Hosted in another program's window, a click takes the keyboard too.
        if (m_hostWindow) display.TakeFocus();
        display.CaptureMouse(true);
    } else {
        display.CaptureMouse(false);
    }
    if (MouseBlocked()) return;
    int x = 0, y = 0;
    GamePoint(*this, message.lParam, x, y);
    PostMouseEvent(kind, code, MouseModifiers(message.wParam), x, y, false);
}

void TPlatformImpl::HandleCharacter(uint32_t unit, int64_t keyFlags) {
    if (IsHighSurrogate(unit)) {
        m_highSurrogate = unit;
        return;
    }
    uint32_t code = unit;
    if (IsLowSurrogate(unit)) {
        if (!m_highSurrogate) return;  // a low half without its high half
        code = (m_highSurrogate - 0xD800) * 1024 + (unit - 0xDC00) + 0x10000;
    }
    m_highSurrogate = 0;
    PostMouseEvent(kPlatformEventChar, int(code), HeldModifiers(keyFlags), kCurrentMousePosition,
                   kCurrentMousePosition, false);
}

void TPlatformImpl::HandleKey(const TWinMessage& message) {
    uint32_t vk = uint32_t(message.wParam);
    bool pressed = message.message == kWmKeyDown || message.message == kWmSysKeyDown;
    bool system = message.message == kWmSysKeyDown || message.message == kWmSysKeyUp;
    bool alt = system && (message.lParam & kKeyAltDown);
    int modifiers = HeldModifiers(message.lParam);

    if (alt) {
        if (vk == kVkReturn) {
            // Held down, the key repeats: only the first press toggles.
            if (pressed && !(message.lParam & kKeyWasDown)) ToggleFullScreenFromKeyboard();
            return;
        }
        if (vk == kVkF1) {
            if (pressed) TRenderer::Instance()->ToggleDebugOverlay();
            return;
        }
        PostKeyEvent(vk, pressed, modifiers | kModifierAlt, false);
        return;
    }
    if (vk == kVkInsert) {
        // Insert is passed on only as Shift+Insert (Paste), and its release
        // only after such a press.
        if (pressed) {
            m_pastePressed = (modifiers & (kModifierShift | kModifierControl)) == kModifierShift;
            if (!m_pastePressed) return;
        } else {
            if (!m_pastePressed) return;
            m_pastePressed = false;
        }
    }
    PostKeyEvent(vk, pressed, modifiers, false);
}

void TPlatformImpl::ToggleFullScreenFromKeyboard() {
    // Hosted in a portal's window the portal decides, unless "-kx=" gave us
    // our own window.
    if (m_hosted && !HasOwnWindowSwitch()) return;
    TPlatform* app = TPlatform::Get();
    if (!app) return;
    // The device's real state is toggled and reported: with "-kx=" the
    // platform tells the game it is windowed, yet the player must still be
    // able to come back from full screen.
    app->SetFullScreen(!IsDeviceFullScreen());
    PostMouseEvent(kPlatformEventFullScreen, IsDeviceFullScreen() ? 1 : 0, -1, kCurrentMousePosition,
                   kCurrentMousePosition, true);
}

}  // namespace TR50
