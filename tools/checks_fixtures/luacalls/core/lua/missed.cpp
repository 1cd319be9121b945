#include "core/lua/luastub.h"
#include <type_traits>
// luaL_callmeta, a pointer to lua_getfield, a macro from a header,
// lua_call of a library opener.
void CallMeta(lua_State* L)
{ luaL_callmeta(L, 1, "__tostring"); }
void Pointer(lua_State* L)
{
    // The pointer is taken here; the call through it below is the same use.
    auto get =
        &lua_getfield;
    get(L, -1, "x");
}
void FromMacro(lua_State* L)
{
    // GET_X is defined in the header.
    GET_X(L);
}
void OpenLibrary(lua_State* L)
{
    lua_pushcfunction(L, luaopen_base);
    // The opener raises on failure; lua_call does not catch it.
    lua_call(L, 0, 0);
}
// A defaulted template parameter before the name.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
void Templated(lua_State* L, T)
{
    lua_getfield(L, -1, "x");
}
// A namespace-scope initialiser: runs at start-up, outside every function.
int FixtureValue(int);
int g_value = FixtureValue((lua_concat(nullptr, 2), 0));
