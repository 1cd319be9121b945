// The calls that raise a script's error themselves, unmarked.
#include "core/lua/luastub.h"
void Raises(lua_State* L)
{
    luaL_checknumber(L, 1);
    luaL_optinteger(L, 2, 0);
    luaL_checkstring(L, 3);
    luaL_argcheck(L, false, 4, "a table");
    luaL_error(L, "failed");
    lua_error(L);
}
