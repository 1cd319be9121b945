// LuaStack: the game layer's handle on a Lua state (a main state or a
// coroutine). Every piece of game code that talks to Lua goes through it:
// the binding dispatchers (luabinding.h) build one on their own stack frame,
// the game's Lua registration receives one, and the world uses it to read
// tables, run coroutines and report script errors.
//
// It is two words and raises no errors of its own: a value of the wrong type
// converts to the default stated for each fetch. Errors that the Lua API
// itself raises (indexing a value that is not a table, a script's metamethod
// run by the members named "InLuaCall") unwind to the nearest protected call
// as ordinary Lua errors. No operation checks for a null
// state except IsValid. Lua runs on the main thread only: no locks.
#pragma once

#include <lua.hpp>

#include "core/base/str.h"
#include "core/script/luawrappers.h"

namespace TR50 {

class LuaStack {
public:
    LuaStack() = default;
    // Borrows the state: the wrapper never closes it.
    explicit LuaStack(lua_State* state) : m_state(state) {}
    ~LuaStack() { Release(); }
    LuaStack(const LuaStack&) = delete;
    LuaStack& operator=(const LuaStack&) = delete;

    // --- Lifecycle ---
    // Releases the current state, then holds the given one.
    void Attach(lua_State* state, bool owns);
    // Closes an owned state; then holds nothing.
    void Release();
    // Forgets the state without closing it.
    void Clear()
    {
        m_owns = 0;
        m_state = nullptr;
    }
    // A new state of its own, no libraries opened.
    void OpenNewState();
    bool IsValid() const { return m_state != nullptr; }
    bool IsOwner() const { return m_owns != 0; }
    lua_State* GetState() const { return m_state; }
    lua_State* GetLuaState() const { return m_state; }

    // --- Stack ---
    int GetTop() const { return lua_gettop(m_state); }
    void Pop(int n) { lua_settop(m_state, -n - 1); }
    void Insert(int i) { lua_insert(m_state, i); }
    void Remove(int i) { lua_remove(m_state, i); }
    void PushValue(int i) { lua_pushvalue(m_state, i); }
    // Moves the top n values to another state of the same Lua universe.
    void XMove(lua_State* to, int n) { lua_xmove(m_state, to, n); }

    // --- Type tests ---
    // lua_type: -1 above the top, then nil, boolean, light userdata, number,
    // string, table, function, userdata, thread.
    int Type(int i) const { return lua_type(m_state, i); }
    // An index above the top is not nil.
    bool IsNil(int i) const { return Type(i) == LUA_TNIL; }
    bool IsBoolean(int i) const { return Type(i) == LUA_TBOOLEAN; }
    bool IsLightUserdata(int i) const { return Type(i) == LUA_TLIGHTUSERDATA; }
    bool IsTable(int i) const { return Type(i) == LUA_TTABLE; }
    bool IsFunction(int i) const { return Type(i) == LUA_TFUNCTION; }
    // A number, or a string that converts to one.
    bool IsNumber(int i) const { return lua_isnumber(m_state, i) != 0; }
    // A string or a number.
    bool IsString(int i) const { return lua_isstring(m_state, i) != 0; }
    // "no value" for -1.
    str TypeName(int type) const { return str(lua_typename(m_state, type)); }

    // --- Fetches (the value stays on the stack) ---
    // Numbers and numeric strings; 0 otherwise.
    double ToNumber(int i) const { return lua_tonumber(m_state, i); }
    // Booleans give 0 or 1; numbers (and numeric strings) the nearest
    // integer, halves to the even neighbour; a value outside the int range
    // (or NaN) gives -2147483648; anything else 0.
    int ToInt(int i) const;
    // False only for nil and false (and an index above the top).
    bool ToBoolean(int i) const { return lua_toboolean(m_state, i) != 0; }
    // The text of a string (all of its bytes), or of a number, which is
    // converted to its string form in its slot; empty for anything else.
    str ToString(int i) const;
    // The block of a full userdata or the pointer of a light userdata.
    void* ToUserdata(int i) const { return lua_touserdata(m_state, i); }
    // ToNumber truncated toward zero through a 64-bit integer, the low 32
    // bits kept (-1 gives 4294967295); 0 for NaN and values beyond 64 bits.
    unsigned ToUnsigned(int i) const;

    // --- Pushes ---
    void PushNil() { lua_pushnil(m_state); }
    void PushNumber(double value) { lua_pushnumber(m_state, value); }
    void PushInteger(int value) { lua_pushinteger(m_state, value); }
    // The same 32 bits as a signed integer: 2^31 and above arrive negative.
    void PushUnsigned(unsigned value) { PushInteger(static_cast<int>(value)); }
    void PushBoolean(int value) { lua_pushboolean(m_state, value != 0); }
    // The text up to its first zero byte.
    void PushString(const str& text) { lua_pushstring(m_state, text.c_str()); }
    void PushLightUserdata(void* pointer) { lua_pushlightuserdata(m_state, pointer); }
    // Pushes the held state itself; true when it is its universe's main
    // thread.
    bool PushThread() { return lua_pushthread(m_state) != 0; }

    // --- Tables and fields ---
    void NewTable() { lua_createtable(m_state, 0, 0); }
    // Raw: t[k] (the key on top, replaced by the value) and t[k] = v (key,
    // then value on top, both popped). No script code runs.
    void RawGet(int i) { lua_rawget(m_state, i); }
    void RawSet(int i) { lua_rawset(m_state, i); }
    // t[key] = the value on top (popped), raw; a non-table only pops it.
    void RawSetField(int i, const char* key) { LuaRawSetField(m_state, i, key); }
    int Next(int i) { return lua_next(m_state, i); }
    size_t ObjLen(int i) const { return lua_objlen(m_state, i); }
    void SetMetatable(int i) { lua_setmetatable(m_state, i); }

    // --- Globals ---
    // Optional hooks and the engine's own data in script tables, found
    // without running script code (LuaRawLookup: the table's own entry, else
    // through table-valued "__index" fields); nil when absent or when the
    // value at i is no table.
    void GetHook(int i, const char* key) { LuaRawLookup(m_state, i, key); }
    void GetGlobalHook(const char* name) { LuaRawLookupGlobal(m_state, name); }
    // The global set raw from the value on top (popped): a strict
    // "__newindex" on the globals is not run.
    void RawSetGlobal(const char* name) { LuaRawSetGlobal(m_state, name); }
    // Set raw; the stack is unchanged afterwards.
    void SetGlobalNumber(const str& name, double value);

    // --- Access that runs the script's metamethods: only inside a Lua call ---
    // As Lua code reads and writes t[key], t[k] and globals: "__index" and
    // "__newindex" run, and an error they raise is an ordinary Lua error.
    // Such an error unwinds to the nearest protected call, so these may run
    // only where one is certain: in a native that Lua called (the binding
    // dispatchers, a lua_CFunction) or inside lua_pcall/lua_cpcall. Anywhere
    // else the error would cross C++ frames and end the game: engine code
    // reads script tables with GetHook or the protected getters of
    // luawrappers.h (LuaProtectedGetField, LuaProtectedSetField) and writes
    // its own entries raw. tools/luacalls.py, run by the test command, finds
    // every call of these outside a marked function.
    void GetFieldInLuaCall(int i, const str& key) { lua_getfield(m_state, i, key.c_str()); }
    void SetFieldInLuaCall(int i, const str& key) { lua_setfield(m_state, i, key.c_str()); }
    // The same for fixed keys, without making a str.
    void GetFieldInLuaCall(int i, const char* key) { lua_getfield(m_state, i, key); }
    void SetFieldInLuaCall(int i, const char* key) { lua_setfield(m_state, i, key); }
    void GetTableInLuaCall(int i) { lua_gettable(m_state, i); }
    void SetTableInLuaCall(int i) { lua_settable(m_state, i); }
    void GetGlobalInLuaCall(const str& name) { lua_getfield(m_state, LUA_GLOBALSINDEX, name.c_str()); }
    void SetGlobalInLuaCall(const str& name) { lua_setfield(m_state, LUA_GLOBALSINDEX, name.c_str()); }
    void GetGlobalInLuaCall(const char* name) { lua_getfield(m_state, LUA_GLOBALSINDEX, name); }
    void SetGlobalInLuaCall(const char* name) { lua_setfield(m_state, LUA_GLOBALSINDEX, name); }

    // --- Registry references ---
    // Pops the top into a new reference of the table at t (nil gives -1).
    int Ref(int t) { return luaL_ref(m_state, t); }
    // A negative reference is ignored.
    void Unref(int t, int reference);

    // --- Userdata and closures ---
    // A new full userdata of size bytes copied from source, left on the
    // stack.
    void* NewUserdataCopy(size_t size, const void* source);
    void PushCClosure(lua_CFunction function, int n) { lua_pushcclosure(m_state, function, n); }
    // The block of upvalue 1 of the running native closure.
    void* GetBoundFunction() const { return lua_touserdata(m_state, lua_upvalueindex(1)); }
    // The text of upvalue 2 when it is a string or a number, else empty.
    str GetCalledName() const;

    // --- Binding (defined in luabinding.h, which callers include) ---
    // Makes a method closure of the member and stores it under the name in
    // the table just below the top (the class's method table).
    template <class F>
    void DefMethod(F member, const char* name, int extra = 0);
    // Pushes a method closure that carries its Lua name for the
    // missing-object report.
    template <class F>
    void PushMethodClosure(F member, int extra, const char* name);
    // Stores a closure of the free function as the global of that name.
    template <class F>
    void RegisterFunction(F function, const char* name);

    // --- Object model (defined in luaobject.cpp) ---
    // Finds or creates the class's metatable (vtable[name]) and method
    // table (its "__index"), chains the method table to the base class's
    // metatable when a base name is given, and leaves the method table on
    // the stack.
    void DefineClass(const str& name, const str& baseName);
    // Pushes a new table with vtable[className] as its metatable and the
    // object as its light userdata "this"; a plain table when the class is
    // not defined.
    void PushNewObject(const str& className, void* object);

    // --- Chunks, calls and coroutines ---
    int PCall(int nargs, int nresults, int handler) { return lua_pcall(m_state, nargs, nresults, handler); }
    // Loads and runs the text with all results; 0 on success (results on
    // the stack), else non-zero with the error message on the stack.
    int DoString(const str& text);
    int LoadBuffer(const char* buffer, size_t size, const str& chunkName)
    {
        return luaL_loadbuffer(m_state, buffer, size, chunkName.c_str());
    }
    // Resumes the held coroutine: 0 finished, 1 yielded, 2 to 5 errors.
    int Resume(int nargs) { return lua_resume(m_state, nargs); }
    // A new coroutine of the held state, also left pushed on it (the caller
    // anchors it before popping it). LuaJIT coroutines share the machine
    // stack, so every coroutine is a plain thread; with the setting "nojit"
    // on, the JIT compiler is switched off on it.
    lua_State* NewThread();

    // --- Errors and diagnostics ---
    // Shows a script error to the player: the text, a line feed, and the
    // location "File <source>\nLine <line>" of the Lua function that called
    // the running native (nothing when there is none), through
    // GlobalLuaError. The stack is unchanged.
    static void ReportScriptError(LuaStack& stack, const str& title, const str& text);
    // Logs every slot from 1 to the top (type name and text) under the
    // label; the stack is unchanged.
    void DumpStack(const str& label);
    // The failure path of the method dispatchers: reports "Missing base
    // object in Lua function call" with "Called Function <name>" and dumps
    // the stack as "no this". Returns 0 (no results). The family label
    // takes no part in the output.
    static int ReportMissingThis(LuaStack& stack, const char* label);

private:
    int m_owns = 0;
    lua_State* m_state = nullptr;
};

}  // namespace TR50
