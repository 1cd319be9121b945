// Translation of SDL key codes into the virtual-key codes of messages.h.
#pragma once

#include <cstdint>

namespace TR50 {

// The virtual key for an SDL key code (SDL_Keycode), 0 for keys the engine
// has no code for. *extended is set for right-hand modifiers, the cursor
// block and the keypad's Enter and divide keys.
uint32_t VirtualKeyFromSdl(int32_t sdlKey, bool* extended);

}  // namespace TR50
