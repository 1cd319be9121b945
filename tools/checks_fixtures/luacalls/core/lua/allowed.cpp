/*
 * Compares stack slots 1 and 2, drops the answer and returns no results.
 */
#include "core/lua/luastub.h"
int Listed(lua_State* L)
{ lua_lessthan(L, 1, 2); return 0; }
