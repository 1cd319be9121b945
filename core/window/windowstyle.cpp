// Style lookups through the description and the default-style chain.
#include "core/window/windowstyle.h"

#include <cmath>
#include <limits>

#include <lua.hpp>

#include "core/base/log.h"
#include "core/script/luawrappers.h"
#include "core/base/strformat.h"

namespace TR50 {

// Reads typed values from a window description, falling back to the default styles. Each getter
// works on the description's own Lua state, lets Find push the value there and converts it, while
// TLuaStackRestore resets the stack on the way out. The caller's fallback applies just when there
// is no state or Find fails; a value of the wrong type converts to zero, false, empty or null
// instead.
bool PopStyleBool(lua_State* L)
{
    bool value = false;
    const int type = lua_type(L, -1);
    switch (type) {
    case LUA_TNIL: break;
    case LUA_TBOOLEAN: value = lua_toboolean(L, -1) != 0; break;
    case LUA_TNUMBER: value = lua_tonumber(L, -1) != 0; break;
    case LUA_TSTRING:
        DebugOut(StrFormat("PopBool used on lua string %s", LuaToStrState(L, -1)));
        break;
    default:
        DebugOut(StrFormat("PopBool used on a type that isn't a number, a boolean, or nil. (type: %d)", type));
        break;
    }
    lua_pop(L, 1);
    return value;
}

bool TWindowStyle::Find(lua_State* L, const char* key) const
{
    if (!m_table || !L || !key) return false;
    // 1. The description itself; when it is no table, the global of that name.
    m_table->PushTo(L);
    const bool isTable = lua_istable(L, -1);
    lua_pop(L, 1);
    if (isTable) {
        if (m_table->PushField(key)) {
            // The value was pushed on the table's own state, but callers read the top of L, so it
            // moves over when L is another thread of the same Lua instance.
            if (L != m_table->GetLuaState()) lua_xmove(m_table->GetLuaState(), L, 1);
            return true;
        }
    } else {
        LuaRawLookupGlobal(L, key);
        if (!lua_isnil(L, -1)) return true;
        lua_pop(L, 1);
    }
    // 2. The default style and its "parent" chain.
    LuaRawLookupGlobal(L, "gCurrentDefaultStyle");
    // At each test the top of the stack holds the current style or whatever its "parent" field
    // held. Any non-table ends the walk, and the single pop after the loop also covers the break.
    for (int depth = 0; lua_istable(L, -1); ++depth) {
        // Depth 0 is gCurrentDefaultStyle itself, so 64 tables are searched and a 65th is refused.
        // Without the limit, a style that is its own ancestor would loop forever.
        if (depth >= kMaxStyleChain) {
            DebugOut(StrFormat("TWindowStyle: default style chain longer than %d while looking up %s",
                               kMaxStyleChain, key));
            break;
        }
        lua_pushstring(L, key);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1)) {
            lua_remove(L, -2);
            return true;
        }
        lua_pop(L, 1);
        lua_pushstring(L, "parent");
        lua_rawget(L, -2);
        // Drops the child style from under its parent, so the stack stays level however long the
        // chain is.
        lua_remove(L, -2);
    }
    lua_pop(L, 1);
    return false;
}

namespace {

// The Lua state the description lives in (its main thread), or null.
lua_State* StateOf(TLuaTable* table) { return table ? table->GetLuaState() : nullptr; }

}  // namespace

double TWindowStyle::GetNumber(const char* key, double fallback) const
{
    lua_State* L = StateOf(m_table);
    if (!L) return fallback;
    TLuaStackRestore restore(L);
    if (!Find(L, key)) return fallback;
    return lua_tonumber(L, -1);
}

int TWindowStyle::GetInt(const char* key, int fallback) const
{
    lua_State* L = StateOf(m_table);
    if (!L) return fallback;
    TLuaStackRestore restore(L);
    if (!Find(L, key)) return fallback;
    return ScriptNumberToInt(lua_tonumber(L, -1), key);
}

str TWindowStyle::GetString(const char* key, const str& fallback) const
{
    lua_State* L = StateOf(m_table);
    if (!L) return fallback;
    TLuaStackRestore restore(L);
    if (!Find(L, key)) return fallback;
    return LuaToStrState(L, -1);
}

TColor TWindowStyle::GetColor(const char* key, const TColor& fallback) const
{
    lua_State* L = StateOf(m_table);
    if (!L) return fallback;
    TLuaStackRestore restore(L);
    if (!Find(L, key)) return fallback;
    TColor color;
    if (lua_istable(L, -1)) {
        float* parts[4] = {&color.r, &color.g, &color.b, &color.a};
        for (int i = 0; i < 4; ++i) {
            // Lua entries count from 1. A table {1, 0.5} gives r 1 and g 0.5, while b and a become
            // 0 because lua_tonumber reads nil as 0.
            lua_rawgeti(L, -1, i + 1);
            *parts[i] = float(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    }
    return color;
}

bool TWindowStyle::GetBool(const char* key, bool fallback) const
{
    lua_State* L = StateOf(m_table);
    if (!L) return fallback;
    TLuaStackRestore restore(L);
    if (!Find(L, key)) return fallback;
    return PopStyleBool(L);
}

TLuaTable* TWindowStyle::GetTable(const char* key) const
{
    lua_State* L = StateOf(m_table);
    if (!L) return nullptr;
    TLuaStackRestore restore(L);
    // A found value of another type ends the lookup with null; styles further up the chain are not
    // tried.
    if (!Find(L, key) || !lua_istable(L, -1)) return nullptr;
    return new TLuaTable(L);
}

TLuaFunction* TWindowStyle::GetFunction(const char* key) const
{
    lua_State* L = StateOf(m_table);
    if (!L) return nullptr;
    TLuaStackRestore restore(L);
    if (!Find(L, key) || !lua_isfunction(L, -1)) return nullptr;
    // The wrapper is built from the stack top before the restore object's destructor runs.
    return new TLuaFunction(L);
}

}  // namespace TR50
