// GlobalLuaError (see globalluaerror.h).
#include "game/framework/globalluaerror.h"

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/window/markuptext.h"
#include "core/window/windowmanager.h"
#include "game/framework/helpers.h"

namespace TR50 {

namespace {

// The longest title or text the log line carries (the dialog gets it all).
constexpr int kLoggedLimit = 500;

}  // namespace

void GlobalLuaError(const str& title, const str& text)
{
    DebugOut(StrFormat("Script error: %s: %s", LogExcerpt(title, kLoggedLimit), LogExcerpt(text, kLoggedLimit)));
    // Both come from scripts (a room calls GlobalLuaError too) and name
    // script text: shown as they stand, never read as markup.
    if (TWindowManager* windows = GetWindowManager())
        windows->DisplayDialog(kScriptErrorDialog, "#" + EscapeMarkup(text), "#" + EscapeMarkup(title), str());
}

}  // namespace TR50
