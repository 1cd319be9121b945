// A mark that gives no reason passes nothing.
#include "core/lua/luastub.h"
// lua-call-safe:
int NoReason(lua_State* L)
{
    return luaL_error(L, "x");
}
// lua-call-safe: -
int Dash(lua_State* L) { return luaL_error(L, "x"); }
