// TWindowStyle: a window's read-only view of its Lua description. A key the
// description does not set is looked up in the current default style (the
// global "gCurrentDefaultStyle") and then along that table's "parent" chain;
// false counts as a set value. The description's own "parent" is not
// followed.
#pragma once

#include "core/base/color.h"
#include "core/base/str.h"

struct lua_State;

namespace TR50 {

class TLuaFunction;
class TLuaTable;

// How long a "parent" chain of default styles may be; a longer (or looping)
// chain is cut there with a log line.
constexpr int kMaxStyleChain = 64;

class TWindowStyle {
public:
    // Wraps the description (not owned; may be null: every key is absent).
    explicit TWindowStyle(TLuaTable* description) : m_table(description) {}
    virtual ~TWindowStyle() = default;

    TLuaTable* GetTable() const { return m_table; }

    // Each getter answers the default when the key is found nowhere.
    // A number (a numeric string converts; other values read 0).
    double GetNumber(const char* key, double fallback) const;
    // The number truncated toward zero, held to the 32-bit range.
    int GetInt(const char* key, int fallback) const;
    // Text; a number gives its text, other values the empty string.
    str GetString(const char* key, const str& fallback) const;
    // Entries 1-4 of the table as r, g, b, a; a missing entry gives 0 (not
    // the default's component), a value that is no table gives all zeros.
    TColor GetColor(const char* key, const TColor& fallback) const;
    // nil false, booleans as they are, numbers true when not 0; a string
    // logs "PopBool used on lua string %s" and reads false, any other type
    // logs its type number and reads false.
    bool GetBool(const char* key, bool fallback) const;
    // New wrappers owned by the caller; null when the value is not a table
    // (a function) or not found.
    TLuaTable* GetTable(const char* key) const;
    TLuaFunction* GetFunction(const char* key) const;

    // Pushes the value of key (description, then the default-style chain)
    // onto L; true when found. Nothing is pushed when not found.
    bool Find(lua_State* L, const char* key) const;

private:
    TLuaTable* m_table;
};

// The boolean reading of the value on top of L (popped), as GetBool.
bool PopStyleBool(lua_State* L);

}  // namespace TR50
