#include "core/lua/luastub.h"
void Wait(int milliseconds);
void Before() { Wait(1'000); }
void AfterSeparator(lua_State* L)
{
    lua_getfield(L, -1, "x");
}
#if defined(FIXTURE_WIDE)
void TwoHeaders(lua_State* L, int wide)
{
#else
void TwoHeaders(lua_State* L)
{
#endif
    Wait(1'0'0);
    lua_setfield(L, -2, "x");
}
void AfterTwoHeaders(lua_State* L)
{ lua_gettable(L, 1); }
