// The Lua API as far as the fixture uses it.
#pragma once
struct lua_State;
typedef int (*lua_CFunction)(lua_State*);
extern "C" {
void lua_getfield(lua_State* L, int index, const char* key);
void lua_setfield(lua_State* L, int index, const char* key);
void lua_gettable(lua_State* L, int index);
void lua_settable(lua_State* L, int index);
void lua_concat(lua_State* L, int n);
int lua_equal(lua_State* L, int a, int b);
int lua_lessthan(lua_State* L, int a, int b);
int luaL_callmeta(lua_State* L, int index, const char* event);
void lua_call(lua_State* L, int args, int results);
void lua_pushcclosure(lua_State* L, lua_CFunction f, int n);
int luaopen_base(lua_State* L);
double luaL_checknumber(lua_State* L, int n);
long luaL_optinteger(lua_State* L, int n, long fallback);
const char* luaL_checklstring(lua_State* L, int n, unsigned long* length);
int luaL_argerror(lua_State* L, int n, const char* message);
int luaL_error(lua_State* L, const char* format, ...);
int lua_error(lua_State* L);
int lua_cpcall(lua_State* L, lua_CFunction f, void* ud);
}
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_argcheck(L, cond, n, message) ((void)((cond) || luaL_argerror(L, (n), (message))))
#define lua_getglobal(L, s) lua_getfield(L, -10002, (s))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
// A macro over a metamethod-running call, used in another file.
#define GET_X(L) lua_getfield(L, -1, "x")
struct LuaStack {
    explicit LuaStack(lua_State* L);
    void GetField(int index, const char* key);
    void SetGlobalInLuaCall(const char* name);
};
// Not a stack: a method of the same name is no Lua call.
struct TLuaTable {
    TLuaTable* GetTable(const char* name);
};
