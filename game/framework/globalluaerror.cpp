// GlobalLuaError (see globalluaerror.h).
#include "game/framework/globalluaerror.h"

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/window/windowmanager.h"

namespace TR50 {

void GlobalLuaError(const str& title, const str& text)
{
    DebugOut(StrFormat("Script error: %s: %s", LogSafeName(title.c_str()), LogSafeName(text.c_str())));
    if (TWindowManager* windows = GetWindowManager())
        windows->DisplayDialog(kScriptErrorDialog, "#" + text, "#" + title, str());
}

}  // namespace TR50
