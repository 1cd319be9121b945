// SDL key code to virtual-key translation (see sdlkeys.h).
#include "platform/sdlkeys.h"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_keycode.h>

#include "platform/messages.h"

namespace TR50 {

// Turns SDL key codes into virtual-key codes, with a separate flag for keys that share a code with
// another key. Contiguous key ranges are mapped by offset arithmetic, and the rest go through a
// switch. The overload that takes modifiers first handles the keypad with Num Lock off, then hands
// everything else to this one. Neither keeps state, and both return 0 with the flag clear for a
// key they don't know.
uint32_t VirtualKeyFromSdl(int32_t sdlKey, bool* extended) {
    bool ext = false;
    uint32_t vk = 0;
    if (sdlKey >= SDLK_a && sdlKey <= SDLK_z) {
        // SDL letter codes are lowercase ASCII and virtual keys are uppercase: SDLK_c is 'a' + 2,
        // giving 'A' + 2 = 'C'.
        vk = uint32_t('A' + (sdlKey - SDLK_a));
    } else if (sdlKey >= SDLK_0 && sdlKey <= SDLK_9) {
        vk = uint32_t(sdlKey);
    } else if (sdlKey >= SDLK_F1 && sdlKey <= SDLK_F12) {
        vk = kVkF1 + uint32_t(sdlKey - SDLK_F1);
    } else if (sdlKey >= SDLK_F13 && sdlKey <= SDLK_F24) {
        // F13 to F24 need their own range because SDL's codes for them do not follow on from F12.
        vk = kVkF13 + uint32_t(sdlKey - SDLK_F13);
    } else if (sdlKey >= SDLK_KP_1 && sdlKey <= SDLK_KP_9) {
        // SDL places keypad 0 after keypad 9, so this range starts at 1 and the switch handles 0.
        // Keypad 7 gives kVkNumpad0 + 1 + 6.
        vk = kVkNumpad0 + 1 + uint32_t(sdlKey - SDLK_KP_1);
    } else {
        switch (sdlKey) {
        case SDLK_BACKSPACE: vk = kVkBack; break;
        case SDLK_TAB: vk = kVkTab; break;
        case SDLK_RETURN: vk = kVkReturn; break;
        // Same code as the main Return key; only the flag tells them apart.
        case SDLK_KP_ENTER: vk = kVkReturn; ext = true; break;
        case SDLK_ESCAPE: vk = kVkEscape; break;
        case SDLK_SPACE: vk = kVkSpace; break;
        case SDLK_LSHIFT: vk = kVkShift; break;
        // Both Shift keys give an identical result, unlike Ctrl and Alt, whose right-hand keys set
        // the flag.
        case SDLK_RSHIFT: vk = kVkShift; break;
        case SDLK_LCTRL: vk = kVkControl; break;
        case SDLK_RCTRL: vk = kVkControl; ext = true; break;
        case SDLK_LALT: vk = kVkMenu; break;
        case SDLK_RALT: vk = kVkMenu; ext = true; break;
        case SDLK_PAUSE: vk = kVkPause; break;
        case SDLK_CAPSLOCK: vk = kVkCapital; break;
        case SDLK_PAGEUP: vk = kVkPrior; ext = true; break;
        case SDLK_PAGEDOWN: vk = kVkNext; ext = true; break;
        case SDLK_END: vk = kVkEnd; ext = true; break;
        case SDLK_HOME: vk = kVkHome; ext = true; break;
        case SDLK_LEFT: vk = kVkLeft; ext = true; break;
        case SDLK_UP: vk = kVkUp; ext = true; break;
        case SDLK_RIGHT: vk = kVkRight; ext = true; break;
        case SDLK_DOWN: vk = kVkDown; ext = true; break;
        case SDLK_PRINTSCREEN: vk = kVkSnapshot; ext = true; break;
        case SDLK_INSERT: vk = kVkInsert; ext = true; break;
        case SDLK_DELETE: vk = kVkDelete; ext = true; break;
        case SDLK_KP_0: vk = kVkNumpad0; break;
        case SDLK_KP_MULTIPLY: vk = kVkMultiply; break;
        case SDLK_KP_PLUS: vk = kVkAdd; break;
        case SDLK_KP_COMMA: vk = kVkSeparator; break;
        case SDLK_KP_MINUS: vk = kVkSubtract; break;
        case SDLK_KP_PERIOD: vk = kVkDecimal; break;
        case SDLK_KP_DIVIDE: vk = kVkDivide; ext = true; break;
        case SDLK_NUMLOCKCLEAR: vk = kVkNumLock; ext = true; break;
        case SDLK_SCROLLLOCK: vk = kVkScroll; break;
        case SDLK_SEMICOLON: vk = kVkOemSemicolon; break;
        case SDLK_EQUALS: vk = kVkOemPlus; break;
        case SDLK_COMMA: vk = kVkOemComma; break;
        case SDLK_MINUS: vk = kVkOemMinus; break;
        case SDLK_PERIOD: vk = kVkOemPeriod; break;
        case SDLK_SLASH: vk = kVkOemSlash; break;
        case SDLK_BACKQUOTE: vk = kVkOemBackquote; break;
        case SDLK_LEFTBRACKET: vk = kVkOemLBracket; break;
        case SDLK_BACKSLASH: vk = kVkOemBackslash; break;
        case SDLK_RIGHTBRACKET: vk = kVkOemRBracket; break;
        case SDLK_QUOTE: vk = kVkOemQuote; break;
        default: break;
        }
    }
    // Written for unknown keys too, so a caller's variable never keeps an old value.
    if (extended) *extended = ext;
    return vk;
}

uint32_t VirtualKeyFromSdl(int32_t sdlKey, uint16_t modifiers, bool* extended) {
    // Only the Num Lock bit counts; a held Shift does not change the result.
    if (!(modifiers & KMOD_NUM)) {
        uint32_t vk = 0;
        switch (sdlKey) {
        case SDLK_KP_0: vk = kVkInsert; break;
        case SDLK_KP_1: vk = kVkEnd; break;
        case SDLK_KP_2: vk = kVkDown; break;
        case SDLK_KP_3: vk = kVkNext; break;
        case SDLK_KP_4: vk = kVkLeft; break;
        case SDLK_KP_5: vk = kVkClear; break;
        case SDLK_KP_6: vk = kVkRight; break;
        case SDLK_KP_7: vk = kVkHome; break;
        case SDLK_KP_8: vk = kVkUp; break;
        case SDLK_KP_9: vk = kVkPrior; break;
        case SDLK_KP_PERIOD: vk = kVkDelete; break;
        default: break;
        }
        if (vk) {
            // The clear flag separates keypad 7 as Home from the dedicated Home key, which sets
            // it.
            if (extended) *extended = false;
            return vk;
        }
    }
    // Picks the two-parameter overload, so this is not recursion.
    return VirtualKeyFromSdl(sdlKey, extended);
}

}  // namespace TR50
