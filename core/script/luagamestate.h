// The game state's five Lua functions. Each answers through the board of the
// moment (TGameState::Get), so a script that calls one before the board can
// exist, or after it was deleted at shutdown, gets an empty text or false
// instead of reaching a board that is gone.
#pragma once

#include <lua.hpp>

namespace TR50 {

// Sets the globals of L's state:
//   GetState(name)          -> the reported value (a string)
//   _SetState(name, value)  -> nothing; stores value (nil: the empty text)
//   QueryMuteGame()         -> boolean
//   QueryRestartMode()      -> boolean
//   QueryJumpToMenu()       -> boolean
// Names and values are strings or numbers (a number as its Lua text); any
// other type raises a bad-argument error naming the function.
void RegisterGameStateFunctions(lua_State* L);

}  // namespace TR50
