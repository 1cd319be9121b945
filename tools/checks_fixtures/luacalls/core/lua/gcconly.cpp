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
// A name pasted in a condition: the check cannot see the name it makes.
#define LUA_FIXTURE_PASTE(a, b) a##b
#if LUA_FIXTURE_PASTE(__GNU, C__) >= 12
void Pasted(lua_State* L) { luaL_error(L, "pasted"); }
#endif
// A name split by a line splice is read whole.
#if __GN\
UC__ >= 12
void Spliced(lua_State* L) { luaL_error(L, "spliced"); }
#endif
// Digit separators open no character literal that hides what follows.
#if 1'000 && __GNUC__ >= 12 && 0'1
void Separated(lua_State* L) { luaL_error(L, "separated"); }
#endif
// Each compiler looks for a header in its own folders first.
#if __has_include(<quadmath.h>)
void Quad(lua_State* L) { luaL_error(L, "quad"); }
#endif
// A library's macro that each compiler is given its own way.
#include <cstdlib>
#if __HAVE_FLOAT128
void Float128(lua_State* L) { luaL_error(L, "float128"); }
#endif
// A raw string's quote ends no literal early.
const unsigned long rawAround = sizeof(R"(")") + __GNUC__ + sizeof(R"(")");
