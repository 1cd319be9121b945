#include "core/lua/luastub.h"
// Marked functions pass, whatever they hold; an operator() can be marked.

// lua-call-safe: the fixture's native, called by Lua only
int Marked(lua_State* L)
{
    lua_gettable(L, 1);
    auto inner = [&] { LuaStack s(L); s.SetGlobalInLuaCall("g"); };
    inner();
    return 1;
}
struct Functor {
    // lua-call-safe: runs only as a native's body
    void operator()(lua_State* L) const
    { lua_equal(L, 1, 2); }
};
