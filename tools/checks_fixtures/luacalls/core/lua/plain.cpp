// Plain uses, none marked.
#include "core/lua/luastub.h"
// A comment that says lua_setglobal(L, "x") is no use; nor is a string:
const char* kText = "lua_concat(L, 2)";
void Plain(lua_State* L) { lua_getfield(L, -1, "x"); }
void Old(LuaStack& stack) { stack.GetField(-1, "x"); }
struct Holder { void Member(lua_State* L) { lua_settable(L, 1); } };
void Other(TLuaTable& table) { table.GetTable("font"); }
