// The game's Lua globals that the shell registers, in the groups and at the
// init steps where the shell registers them (wrap_gameshell.cpp).
#pragma once

namespace TR50 {

class LuaStack;

// Init step 8, the game's Lua registration: the classes and enumerations,
// the world's globals and "IsMouseGone" and "IsMouseDown", then the
// play-metrics functions.
void RegisterGameLua(LuaStack& stack);
// Init step 10: "PushModal".
void RegisterPushModal(LuaStack& stack);
// Init step 11: "qzSetStatus", "IsGameRunning", "IsVoiceEnabled" and the
// others of that step.
void RegisterShellGlobals(LuaStack& stack);
// Init step 14: "SetWindowVisible" and "SetWindowOpaque".
void RegisterWindowVisibilityGlobals(LuaStack& stack);

}  // namespace TR50
