// Translation of SDL key codes into the virtual-key codes of messages.h.
#pragma once

#include <cstdint>

namespace TR50 {

// The virtual key for an SDL key code (SDL_Keycode), 0 for keys the engine
// has no code for. *extended is set for right-hand modifiers, the cursor
// block and the keypad's Enter and divide keys.
uint32_t VirtualKeyFromSdl(int32_t sdlKey, bool* extended);

// The same for a key event with its modifier state (SDL_Keymod): with Num
// Lock off, the keypad's digit and decimal keys are the cursor-block keys
// printed on them (not extended), as a desktop keyboard driver reports them.
uint32_t VirtualKeyFromSdl(int32_t sdlKey, uint16_t modifiers, bool* extended);

}  // namespace TR50
