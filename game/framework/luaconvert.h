// The conversions between Lua values and the parameter and result types of
// bound functions (luabinding.h). Two rule sets:
//  - LuaArg / LuaResult, the rules of methods and globals, through a
//    LuaStack: ints round to the nearest (halves to even) and take true as
//    1, unsigned results are pushed as the signed integer of the same bits.
//  - LuaRawArg / LuaRawResult, the rules of object-bound and free-function
//    closures, on the raw state: ints truncate toward zero and take true as
//    0, unsigned results are pushed zero-extended.
// Both are class templates that later parts of the game specialise for
// their own types (object pointers, say styles). Enumerations
// convert as ints. Missing arguments convert as nil does.
//
// Bounds: any Lua value converts without failing. Numbers outside a
// target's range (and NaN) give that rule's sentinel (-2147483648 for ints,
// 0 for unsigned beyond 64 bits), never undefined behaviour; strings are
// taken whole (Lua bounds their length), and a table is read only through
// the fields named here, without recursion.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <lua.hpp>

#include "core/base/color.h"
#include "core/script/luawrappers.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "game/framework/luastack.h"

namespace TR50 {

// A member's 32-bit result code: pushed as true when it is 0.
enum class LuaStatus : int32_t {};

// The three readers of table arguments read the fields as Lua does, the
// script's "__index" included: for arguments inside a Lua call only.
// (x, y) from the fields "x" and "y" of a table (a missing field is 0);
// (0, 0) for any other value.
TVec2 LuaToVec2(LuaStack& stack, int index);
// Opaque white, each of "r", "g", "b", "a" that is a number replacing its
// component; opaque white for anything that is not a table.
TColor LuaToColor(LuaStack& stack, int index);
// left = "x", top = "y", right = left + "w", bottom = top + "h" (ints by
// the method rule, missing fields 0); the zero rectangle for a non-table.
TRect LuaToRect(LuaStack& stack, int index);
// A new table {x = , y = }.
void LuaPushVec2(LuaStack& stack, const TVec2& value);
// A new table whose fields are set in the order a, r, g, b.
void LuaPushColor(LuaStack& stack, const TColor& value);

// lua_tonumber truncated toward zero; -2147483648 outside the int range.
int LuaRawToInt(lua_State* L, int index);
// lua_tonumber truncated toward zero through 64 bits, the low 32 kept.
unsigned LuaRawToUnsigned(lua_State* L, int index);

// --- Method and global rules ---

template <class T, class Enable = void>
struct LuaArg;

template <>
struct LuaArg<int> {
    static int Get(LuaStack& s, int i) { return s.ToInt(i); }
};
template <>
struct LuaArg<unsigned> {
    static unsigned Get(LuaStack& s, int i) { return s.ToUnsigned(i); }
};
template <>
struct LuaArg<float> {
    static float Get(LuaStack& s, int i) { return static_cast<float>(s.ToNumber(i)); }
};
template <>
struct LuaArg<double> {
    static double Get(LuaStack& s, int i) { return s.ToNumber(i); }
};
template <>
struct LuaArg<bool> {
    static bool Get(LuaStack& s, int i) { return s.ToBoolean(i); }
};
template <>
struct LuaArg<str> {
    static str Get(LuaStack& s, int i) { return s.ToString(i); }
};
template <>
struct LuaArg<TVec2> {
    // lua-call-safe: reads a bound native's argument, inside its Lua call
    static TVec2 Get(LuaStack& s, int i) { return LuaToVec2(s, i); }
};
template <>
struct LuaArg<TColor> {
    // lua-call-safe: reads a bound native's argument, inside its Lua call
    static TColor Get(LuaStack& s, int i) { return LuaToColor(s, i); }
};
template <>
struct LuaArg<TRect> {
    // lua-call-safe: reads a bound native's argument, inside its Lua call
    static TRect Get(LuaStack& s, int i) { return LuaToRect(s, i); }
};
template <class E>
struct LuaArg<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E Get(LuaStack& s, int i) { return static_cast<E>(s.ToInt(i)); }
};

// The kind of Lua value a method or global parameter needs, checked by the
// dispatchers before any argument is converted: a value of another kind
// raises a Lua error naming the function and the argument. Nil and a
// missing argument always pass (they convert as today, to the default).
// kWhat is null for parameters that take any value.
template <class T, class Enable = void>
struct LuaArgNeed {
    static constexpr const char* kWhat = nullptr;
    static bool Accepts(int) { return true; }
};
struct LuaArgNeedTable {
    static constexpr const char* kWhat = "a table";
    static bool Accepts(int type) { return type == LUA_TTABLE; }
};
template <>
struct LuaArgNeed<TVec2> : LuaArgNeedTable {};
template <>
struct LuaArgNeed<TColor> : LuaArgNeedTable {};
template <>
struct LuaArgNeed<TRect> : LuaArgNeedTable {};

template <class T, class Enable = void>
struct LuaResult;

template <>
struct LuaResult<int> {
    static void Push(LuaStack& s, int v) { s.PushInteger(v); }
};
template <>
struct LuaResult<unsigned> {
    static void Push(LuaStack& s, unsigned v) { s.PushUnsigned(v); }
};
template <>
struct LuaResult<float> {
    static void Push(LuaStack& s, float v) { s.PushNumber(v); }
};
template <>
struct LuaResult<double> {
    static void Push(LuaStack& s, double v) { s.PushNumber(v); }
};
template <>
struct LuaResult<bool> {
    static void Push(LuaStack& s, bool v) { s.PushBoolean(v); }
};
template <>
struct LuaResult<LuaStatus> {
    static void Push(LuaStack& s, LuaStatus v) { s.PushBoolean(static_cast<int32_t>(v) == 0); }
};
template <>
struct LuaResult<str> {
    static void Push(LuaStack& s, const str& v) { s.PushString(v); }
};
template <>
struct LuaResult<TVec2> {
    static void Push(LuaStack& s, const TVec2& v) { LuaPushVec2(s, v); }
};
template <>
struct LuaResult<TColor> {
    static void Push(LuaStack& s, const TColor& v) { LuaPushColor(s, v); }
};
template <class E>
struct LuaResult<E, std::enable_if_t<std::is_enum_v<E> && !std::is_same_v<E, LuaStatus>>> {
    static void Push(LuaStack& s, E v) { s.PushInteger(static_cast<int>(v)); }
};

// --- Object-bound and free-function closure rules ---

template <class T, class Enable = void>
struct LuaRawArg;

template <>
struct LuaRawArg<int> {
    static int Get(lua_State* L, int i) { return LuaRawToInt(L, i); }
};
template <>
struct LuaRawArg<unsigned> {
    static unsigned Get(lua_State* L, int i) { return LuaRawToUnsigned(L, i); }
};
template <>
struct LuaRawArg<float> {
    static float Get(lua_State* L, int i) { return static_cast<float>(lua_tonumber(L, i)); }
};
template <>
struct LuaRawArg<bool> {
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
};
template <>
struct LuaRawArg<str> {
    static str Get(lua_State* L, int i) { return LuaToStrState(L, i); }
};
// The text Lua holds (a number is converted in its slot); null for other
// values. Valid while the argument stays on the stack.
template <>
struct LuaRawArg<const char*> {
    static const char* Get(lua_State* L, int i) { return lua_tolstring(L, i, nullptr); }
};

template <class T, class Enable = void>
struct LuaRawResult;

template <>
struct LuaRawResult<int> {
    static void Push(lua_State* L, int v) { lua_pushnumber(L, v); }
};
template <>
struct LuaRawResult<unsigned> {
    static void Push(lua_State* L, unsigned v) { lua_pushnumber(L, static_cast<double>(v)); }
};
template <>
struct LuaRawResult<bool> {
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
};
template <>
struct LuaRawResult<str> {
    static void Push(lua_State* L, const str& v) { LuaPushStr(L, v); }
};

}  // namespace TR50
