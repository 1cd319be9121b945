// The cross-sell panel's Lua functions. Each closure holds its panel's id,
// not its address, and looks the panel up when called: once the panel is
// destroyed the functions do nothing.
#include <lua.hpp>

#include <cmath>
#include <cstdint>

#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscriptlink.h"
#include "core/window/xsellwindow.h"

namespace TR50 {

namespace {

TXSellWindow* Panel(void* data) { return TXSellWindow::FindLive(*static_cast<uint64_t*>(data)); }

int SetupXSellNative(lua_State*, void* data)
{
    if (TXSellWindow* panel = Panel(data)) panel->Setup();
    return 0;
}

// "LaunchGameLink"(n): n truncated toward zero; numbers outside 0 to 7 (and
// anything that is not a number) do nothing.
int LaunchGameLinkNative(lua_State* L, void* data)
{
    TXSellWindow* panel = Panel(data);
    if (!panel || !lua_isnumber(L, 1)) return 0;
    double n = std::trunc(lua_tonumber(L, 1));
    if (n >= 0 && n <= TXSellWindow::kMaxLinks) panel->LaunchGameLink(int(n));
    return 0;
}

}  // namespace

void RegisterXSellFunctions(uint64_t panelId)
{
    TWindowManager* manager = GetWindowManager();
    TWindowScriptLink* link = manager ? manager->GetWindowScript() : nullptr;
    TScript* script = link ? link->GetScript() : nullptr;
    lua_State* L = script ? script->GetLuaState() : nullptr;
    if (!L) return;
    LuaRegisterNative(L, "SetupXSell", SetupXSellNative, &panelId, sizeof panelId);
    LuaRegisterNative(L, "LaunchGameLink", LaunchGameLinkNative, &panelId, sizeof panelId);
}

}  // namespace TR50
