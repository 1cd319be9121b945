// Code only the play build (NDEBUG) compiles.
#include "core/lua/luastub.h"
void Checked(lua_State* L)
{
#ifndef NDEBUG
    (void)L;
#else
    lua_getfield(L, 1, "x");
#endif
}
