// What the choice screens share. How they hand a list of names to their dialog script: the
// script's function is called as fn(current, count, names) with names a
// Lua array built through the Lua API, so a name reaches the script byte
// for byte and never runs as code. The call is protected; an error is
// logged the way the script host logs one and otherwise ignored.
#pragma once

#include <vector>

#include "core/base/str.h"

namespace TR50 {

class TScript;
class TWindow;

// False when there is no script, no such function or the call failed.
bool CallScriptListFunction(TScript* script, const char* function, int current, int count,
                            const std::vector<str>& names);

// What FirstToggledButton answers when no button is toggled: a screen with
// no one chosen acts on no one.
inline constexpr int kNoneToggled = -1;

// The first i in 0..count-1 for which a window "button<i>" below root (any
// depth) is a button whose toggle bit is set; kNoneToggled when there is
// none.
int FirstToggledButton(TWindow* root, int count);

}  // namespace TR50
