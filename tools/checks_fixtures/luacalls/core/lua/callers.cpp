// Who reaches a marked function: Lua (a native pushed, a table entry, a
// protected call), marked code, or unmarked C++.
#include "core/lua/luastub.h"
#include <functional>
// lua-call-safe: called only by the natives below
int Helper(lua_State* L)
{
    lua_getfield(L, 1, "x");
    return 1;
}
// lua-call-safe: a native, registered below
int Native(lua_State* L) { return Helper(L); }
struct Reg { const char* name; lua_CFunction function; };
const Reg kTable[] = {{"Native", Native}};
void Register(lua_State* L)
{
    lua_pushcfunction(L, Native);
    lua_cpcall(L, &Helper, nullptr);
}
int Direct(lua_State* L) { return Helper(L); }
std::function<int(lua_State*)> g_kept;
void Keeps() { g_kept = Helper; }
lua_CFunction g_pointer = &Native;
// lua-call-safe: a native whose lambda C++ runs later
int Stores(lua_State* L)
{
    g_kept = [](lua_State* S) { lua_getfield(S, 1, "x"); return 0; };
    auto now = [L] { lua_setfield(L, 1, "x"); };
    now();
    return 0;
}
// lua-call-safe: a native marked above an attribute line
[[nodiscard]]
int WithAttribute(lua_State* L)
{
    return luaL_error(L, "failed");
}
