// Holding Lua values from engine objects, and moving values across the Lua
// boundary.
//
// A TLuaObjectWrapper keeps one Lua value alive in the registry under the
// wrapper's own address for exactly as long as the wrapper lives; TLuaTable
// adds typed getters, TLuaFunction names a held function. Wrappers always
// work on the main thread of the state they were made on, never on a
// coroutine, so a wrapper made inside a native called from a coroutine stays
// usable after that coroutine has yielded or died.
//
// This file also holds the engine's binding path: LuaPushNative makes a Lua
// closure that calls a C++ function through one shared trampoline, which
// turns C++ exceptions into Lua errors and carries out nested waits (see
// script.h).
#pragma once

#include <climits>

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

#include "core/base/color.h"
#include "core/base/str.h"

namespace TR50 {

// Base of engine objects that a script may own for a while (its attached
// objects, see TScript::AttachObject). Deleted through this base.
class TAttachable {
public:
    TAttachable() = default;
    virtual ~TAttachable() = default;
    TAttachable(const TAttachable&) = delete;
    TAttachable& operator=(const TAttachable&) = delete;
};

// The main thread of L's state: L itself when L is a main thread, else the
// main thread recorded by the script host, else L.
lua_State* LuaMainThread(lua_State* L);
// Records L (a main thread) so that LuaMainThread finds it from coroutines.
void LuaRecordMainThread(lua_State* L);

// Every open state has an identity number that is never given out again,
// kept in its registry and in a process-wide table by main-thread address.
// A holder of Lua values keeps the number of its state with the address;
// once that state is closed the pair never names an open state again, even
// when a new state gets the same address. Zero names no state.
using TLuaStateId = uint64_t;
// Gives a new state (a main thread) its number; the engine calls it for
// every state it opens.
TLuaStateId LuaMarkStateOpen(lua_State* mainThread);
// Forgets the state's number; called just before the state is closed.
void LuaMarkStateClosed(lua_State* mainThread);
// The number of the open state of L (any of its threads); a state that has
// none yet, or whose registry disagrees with the table, gets a new one.
TLuaStateId LuaStateId(lua_State* L);
// True while the state with that main thread and number is open.
bool LuaIsStateOpen(lua_State* mainThread, TLuaStateId id);

// Remembers the stack height of a state and sets it back when the block is
// left, however it is left.
class TLuaStackRestore {
public:
    explicit TLuaStackRestore(lua_State* L) : m_state(L), m_top(L ? lua_gettop(L) : 0) {}
    ~TLuaStackRestore()
    {
        if (m_state)
            lua_settop(m_state, m_top);
    }
    TLuaStackRestore(const TLuaStackRestore&) = delete;
    TLuaStackRestore& operator=(const TLuaStackRestore&) = delete;

    int GetTop() const { return m_top; }

private:
    lua_State* m_state;
    int m_top;
};

// Keeps one Lua value in the registry, keyed by a light userdata of the
// wrapper's address.
class TLuaObjectWrapper : public TAttachable {
public:
    // Takes the value on top of L's stack into the registry and pops it. L
    // may be a running coroutine; the wrapper keeps the state's main thread.
    explicit TLuaObjectWrapper(lua_State* L);
    // Sets the registry entry to nil, so that Lua may collect the value.
    ~TLuaObjectWrapper() override;

    // Pushes the held value onto the main thread.
    void Push() const;
    // Pushes the held value onto L, which must be the main thread or the
    // coroutine that is running now.
    void PushTo(lua_State* L) const;
    // Pushes held[key]. True when that is not nil; otherwise it is popped
    // again and the result is false. Metamethods run as in Lua (protected:
    // a failing __index reads as nil, with a log line); a value that cannot
    // be indexed reads as nil.
    bool PushField(const char* key) const;
    bool PushIndex(double index) const;

    // The main thread of the state that holds the value.
    lua_State* GetLuaState() const { return m_state; }

private:
    lua_State* m_state;
    TLuaStateId m_stateId;
};

class TLuaTable : public TLuaObjectWrapper {
public:
    // A table wrapper on the value on top of the stack (popped). The value
    // is not tested to be a table; getters on a non-table read nothing.
    explicit TLuaTable(lua_State* L) : TLuaObjectWrapper(L) {}
    ~TLuaTable() override = default;

    // A second wrapper on the value another wrapper holds; the stack is
    // unchanged. The caller owns the result.
    static TLuaTable* FromWrapper(const TLuaObjectWrapper& other);

    // The field as text (a number as its text form); the default when the
    // field is nil; empty for other kinds of value.
    str GetString(const char* key, const str& fallback) const;
    str GetStringAt(double index, const str& fallback) const;
    // The field as a number (a numeric string converts, anything else is 0);
    // the default when the field is nil.
    double GetNumber(const char* key, double fallback) const;
    double GetNumberAt(double index, double fallback) const;
    // A new wrapper on the field when it is a table, else null. The caller
    // owns the result.
    TLuaTable* GetTable(const char* key) const;
    TLuaTable* GetTableAt(double index) const;
    // Entries 1 to 4 of the field's table as red, green, blue and alpha,
    // each taking the default's component when absent; the default when the
    // field is not a table.
    TColor GetColor(const char* key, const TColor& fallback) const;
    TColor GetColorAt(double index, const TColor& fallback) const;

    // Hands this table to the script of its state (global "_SCRIPT"), which
    // deletes it at its next call into Lua. Without a script the caller
    // keeps it.
    void AttachToScript();
};

class TLuaFunction : public TLuaObjectWrapper {
public:
    // A function wrapper on the value on top of the stack (popped).
    explicit TLuaFunction(lua_State* L) : TLuaObjectWrapper(L) {}
    ~TLuaFunction() override = default;
};

// A new TLuaTable on a copy of the value at the index, attached to the
// script (so it lives until the script's next call into Lua). In a state
// without a script the caller owns it.
TLuaTable* LuaArgToTable(lua_State* L, int index);
// Pushes the str's bytes as a Lua string.
void LuaPushStr(lua_State* L, const str& text);
// A number a script handed over, as an int: truncated toward zero; NaN
// gives fallback and a value beyond [lo, hi] the nearest bound, each with a
// log line naming what. Every number a script gives where an int is wanted
// goes through here (a plain cast of such a number is undefined).
int ScriptNumberToInt(double value, const char* what, int fallback = 0, int lo = INT_MIN, int hi = INT_MAX);
// The same for the value at the index (not a number: 0, with no line).
int LuaArgToInt(lua_State* L, int index, const char* what);
// The value at the index as a str: a string, or a number's text form (the
// stack slot itself is not converted); empty for anything else.
str LuaToStrState(lua_State* L, int index);

// Reading and writing script tables from engine code, outside any Lua call:
// none of these lets a Lua error out, whatever the script's metatables do.
//
// The depth to which LuaRawLookup follows "__index" tables; a longer or
// circular chain reads as absent.
constexpr int kMaxRawLookupDepth = 100;
// Pushes t[key] found without running any script code: the table's own
// entry, else the entry of each table-valued "__index" up the metatable
// chain (how the class method tables inherit), every read raw. A function
// "__index" is not called. nil when nothing is found or the value at index
// is not a table. For optional hooks and the engine's own data: an absent
// entry is no error.
void LuaRawLookup(lua_State* L, int index, const char* key);
// The same with the key on top of the stack, which the result replaces.
void LuaRawLookupKey(lua_State* L, int index);
// The global of that name, looked up as LuaRawLookup does.
void LuaRawLookupGlobal(lua_State* L, const char* name);
// t[key] = the value on top (popped), raw; when t is not a table the value
// is only popped.
void LuaRawSetField(lua_State* L, int index, const char* key);
// The global set raw (a strict "__newindex" on the globals is not run).
void LuaRawSetGlobal(lua_State* L, const char* name);
// Whether a protected read also writes a script's error to the log.
enum class TLuaReadLog { Quiet, Log };
// t[key] read as Lua code would, metamethods included, under protection.
// The key is on top of the stack and the result replaces it. True on
// success; false when a metamethod raised an error or t cannot be indexed:
// nil is left, and the message goes to error when given (and to the log,
// for a metamethod's error, when asked). A table's own entry, a table
// without a metatable and a value without one are read without a protected
// call.
bool LuaProtectedGetKey(lua_State* L, int index, str* error = nullptr, TLuaReadLog log = TLuaReadLog::Quiet);
bool LuaProtectedGetField(lua_State* L, int index, const char* key, str* error = nullptr,
                          TLuaReadLog log = TLuaReadLog::Quiet);
// t[key] = v under protection, metamethods included: the key and then the
// value are on top of the stack and both are popped. False (with the
// message) when a metamethod raised an error or t cannot be indexed.
bool LuaProtectedSetKey(lua_State* L, int index, str* error = nullptr);
bool LuaProtectedSetField(lua_State* L, int index, const char* key, str* error = nullptr);
// Opens one of Lua's standard libraries (luaopen_math, ...) under the name
// given, in a protected call: a library that fails to open (out of memory)
// is logged and answers false instead of raising across the caller's
// frames. The stack is left as it was.
bool LuaOpenLibrary(lua_State* L, lua_CFunction open, const char* name);

// The text of an error value for the log and the player: its string (or
// number) text; any other value as "(a <type> value)". Runs no script code
// ("__tostring" included).
str LuaErrorText(lua_State* L, int index);

// The engine's binding path. A native gets the calling Lua thread and the
// bytes given to LuaPushNative (a copy kept in the closure, aligned to 8
// bytes). It returns its number of results like a lua_CFunction.
using TLuaNative = int (*)(lua_State* L, void* data);

// Pushes a closure that calls fn through the shared trampoline; size bytes
// from data are copied into the closure's up-value.
void LuaPushNative(lua_State* L, TLuaNative fn, const void* data = nullptr, size_t size = 0);
// Sets the global name to such a closure.
void LuaRegisterNative(lua_State* L, const char* name, TLuaNative fn, const void* data = nullptr,
                       size_t size = 0);
// The Lua thread of the innermost native running through the trampoline,
// or null outside of one.
lua_State* LuaCurrentNativeThread();

}  // namespace TR50
