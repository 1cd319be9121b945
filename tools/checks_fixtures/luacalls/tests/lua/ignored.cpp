// Tests are not engine code: not read.
#include "core/lua/luastub.h"
void Test(lua_State* L) { lua_getfield(L, 1, "x"); }
