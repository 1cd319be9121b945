// Code only gcc builds: the checks read every configuration through clang,
// so a compiler test is refused, with the calls under it.
#include "core/lua/luastub.h"
void NotClang(lua_State* L)
{
#if !defined(__clang__)
    luaL_error(L, "gcc");
#endif
}
void UnderThreadSanitizer(lua_State* L)
{
#ifdef __SANITIZE_THREAD__
    luaL_error(L, "tsan");
#endif
}
#if __has_feature(thread_sanitizer)
void Asked(lua_State* L) { luaL_error(L, "asked"); }
#endif
