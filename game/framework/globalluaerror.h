// The game's script-error dialog: every script error report of the game
// layer (LuaStack::ReportScriptError) ends here, and so do the window
// library's reports of a menu screen's errors (the game sets it as the
// screen error reporter at start-up).
#pragma once

#include "core/base/str.h"

namespace TR50 {

// The dialog script every error report opens.
constexpr const char* kScriptErrorDialog = "scripts/ok.lua";

// Logs the error and opens the message dialog "scripts/ok.lua" through the
// window manager, with the title and the text (the dialog table's "title"
// and "body") as literal texts: "#" in front, so the string table does not
// translate them, and markup escaped, so they show as written. Without a
// window manager only the log line is written.
void GlobalLuaError(const str& title, const str& text);

}  // namespace TR50
