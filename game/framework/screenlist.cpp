// Calls a dialog script's list function with the names as a Lua array.
#include "game/framework/screenlist.h"

#include <lua.hpp>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "core/window/button.h"

namespace TR50 {

// Passes names to a dialog's script function and finds which numbered button is toggled. The call
// works on the script's own Lua stack and puts its height back on each path that pushed anything.
bool CallScriptListFunction(TScript* script, const char* function, int current, int count,
                            const std::vector<str>& names)
{
    lua_State* L = script ? script->GetLuaState() : nullptr;
    if (!L) return false;
    int top = lua_gettop(L);
    LuaRawLookupGlobal(L, function);
    if (!lua_isfunction(L, -1)) {
        DebugOut(StrFormat("%s is not a Lua function; the list is not shown", function));
        lua_settop(L, top);
        return false;
    }
    lua_pushinteger(L, current);
    lua_pushinteger(L, count);
    lua_createtable(L, int(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        LuaPushStr(L, names[i]);
        // The table lies under the pushed name, hence -2; names[0] goes to Lua index 1, and the
        // name is popped.
        lua_rawseti(L, -2, int(i + 1));
    }
    int status = script->RunFunction(3, 0);
    if (status != 0) {
        const char* error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)";
        DebugOut(StrPrintf("%s: Lua Error: %s\n\twhen running", function, error));
    }
    // Also drops the error value a failed call leaves.
    lua_settop(L, top);
    return status == 0;
}

int FirstToggledButton(TWindow* root, int count)
{
    if (!root) return kNoneToggled;
    for (int i = 0; i < count; ++i) {
        // A missing window, or one that is no button, is passed over, so a gap does not end the
        // search.
        auto* button = WindowCast<TButton>(root->FindChild(StrFormat("button%d", i), -1));
        if (button && button->GetToggleState()) return i;
    }
    return kNoneToggled;
}

}  // namespace TR50
