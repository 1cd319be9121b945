// The object model's readers of script data on arbitrary tables: the input
// builds a table whose fields (the rectangle, colour and vector keys and a
// few others) hold numbers of any bit pattern, numeric and other strings,
// booleans and nested tables, then reads it through every accessor and
// asks "Factory" for a name made of input bytes. Oracles: rectangles follow
// the reading order ("x" over "left", "w" measured from the final left, as
// wrapping sums), colours and vectors take 0 for a missing component and
// their defaults for a non-table, numbers and ints follow LuaStack's rules,
// the stack is as before, and "Factory" answers exactly the names of
// registered classes that can be made. Then an object of a class picked by
// the input is made and a method of a class picked by the input is called
// through a copy of the object's "this", once the object is deleted or while
// it lives: the call raises no error and touches no memory the object does
// not own (a bound method reports the missing object and does nothing).
// A first byte makes the script hostile: the outer table and the table "t"
// get a metatable whose "__index" raises an error for a missing key and
// whose "__newindex" refuses new keys, and _G turns strict. Every accessor
// then still returns (a failing lookup reads as nil, as the protected
// reference reading has it) and no error leaves a protected call.
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

#include "game/framework/luaobject.h"
#include "support/fuzzluavalue.h"

using namespace TR50;

namespace {

using Reader = TR50Test::FuzzReader;

void Check(bool ok)
{
    if (!ok) abort();
}

const char* const kKeys[] = {"left", "right", "top", "bottom", "x", "y", "w", "h",
                             "r",    "g",     "b",   "a",      "pos", "n", "s"};
constexpr int kKeyCount = int(sizeof kKeys / sizeof kKeys[0]);

int Wrap(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// The reference reading of a rectangle from the table at the top.
TRect ReferenceRect(LuaStack& s)
{
    TRect r(0, 0, 0, 0);
    if (!s.IsTable(-1)) return r;
    auto read = [&](const char* key, int& into) {
        LuaProtectedGetField(s.GetState(), -1, key);
        bool present = !s.IsNil(-1);
        if (present) into = s.ToInt(-1);
        s.Pop(1);
        return present;
    };
    int v = 0;
    if (read("left", v)) r.left = v;
    if (read("right", v)) r.right = v;
    if (read("x", v)) r.left = v;
    if (read("top", v)) r.top = v;
    if (read("bottom", v)) r.bottom = v;
    if (read("y", v)) r.top = v;
    if (read("w", v)) r.right = Wrap(r.left, v);
    if (read("h", v)) r.bottom = Wrap(r.top, v);
    return r;
}

// Pushes a metatable whose "__index" raises an error for a missing key and
// whose "__newindex" refuses new keys.
void PushRaisingMetatable(lua_State* L)
{
    Check(luaL_dostring(L, "return { __index = function(t, k) error('no field ' .. tostring(k)) end,\n"
                           "  __newindex = function(t, k) error('no new field ' .. tostring(k)) end }") == 0);
}

bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LuaStack* stack = nullptr;
    if (!stack) {
        stack = new LuaStack();
        stack->OpenNewState();
        RegisterLuaClasses(*stack);
    }
    LuaStack& s = *stack;
    lua_State* L = s.GetState();
    int top = s.GetTop();
    Reader in{data, size};
    const uint8_t hostile = in.Byte();
    if (hostile & 4) {
        PushRaisingMetatable(L);
        lua_setmetatable(L, LUA_GLOBALSINDEX);
    }

    // The outer table: "t" holds the value read as a rectangle, colour and
    // vector; the other keys hold values of their own.
    s.NewTable();
    for (int i = in.Byte() % 8; i > 0 && !in.Empty(); --i) {
        s.PushString(kKeys[in.Byte() % kKeyCount]);
        PushFuzzLuaValue(L, in, kKeys, kKeyCount);
        lua_rawset(L, -3);
    }
    s.PushString("t");
    PushFuzzLuaValue(L, in, kKeys, kKeyCount);
    if ((hostile & 2) && lua_istable(L, -1)) {
        PushRaisingMetatable(L);
        lua_setmetatable(L, -2);
    }
    lua_rawset(L, -3);
    if (hostile & 1) {
        PushRaisingMetatable(L);
        lua_setmetatable(L, -2);
    }
    s.PushValue(-1);
    qzLuaTable outer(L, "outer");

    // Rectangle, colour and vector of "t".
    LuaProtectedGetField(L, -1, "t");
    TRect expected = ReferenceRect(s);
    bool isTable = s.IsTable(-1);
    float components[4] = {0, 0, 0, 0};
    if (isTable) {
        const char* const keys[] = {"r", "g", "b", "a"};
        for (int k = 0; k < 4; ++k) {
            LuaProtectedGetField(L, -1, keys[k]);
            components[k] = s.IsNumber(-1) ? static_cast<float>(s.ToNumber(-1)) : 0.0f;
            s.Pop(1);
        }
    }
    s.Pop(1);
    Check(outer.GetRect("t") == expected);
    TColor c = outer.GetColor("t");
    Check(SameFloat(c.r, components[0]) && SameFloat(c.g, components[1]) && SameFloat(c.b, components[2]) &&
          SameFloat(c.a, components[3]));
    TVec2 v = outer.GetVec2("t", TVec2(5, 7));
    if (!isTable) Check(v.x == 5 && v.y == 7);

    // Scalars of every key.
    for (const char* key : kKeys) {
        LuaProtectedGetField(L, -1, key);
        int asInt = s.ToInt(-1);
        bool number = s.IsNumber(-1);
        double asNumber = s.ToNumber(-1);
        bool present = !s.IsNil(-1);
        s.Pop(1);
        Check(outer.GetInt(key) == asInt);
        Check(outer.HasField(key) == present);
        float n = outer.GetNumber(key, -3.0f);
        Check(number ? SameFloat(n, static_cast<float>(asNumber)) : n == -3.0f);
        qzLuaTable* table = outer.GetTable(key);
        delete table;
    }
    // Writes through the accessors: refused ones are logged, none raises.
    outer.SetInt("n", 3);
    outer.ClearField("s");
    outer.ClearField("newkey");
    s.Pop(1);
    Check(s.GetTop() == top);

    // "Factory" of a name made of the remaining bytes.
    std::string name;
    while (!in.Empty() && name.size() < 16) name += static_cast<char>(in.Byte());
    LuaRawLookupGlobal(L, "Factory");
    lua_pushlstring(L, name.data(), name.size());
    Check(s.PCall(1, LUA_MULTRET, 0) == 0);
    int results = s.GetTop() - top;
    bool creatable = false;
    for (const LuaClassRecord* record : GetLuaClassRegistry())
        if (record->create && name == record->name) creatable = true;
    Check(results == (creatable ? 1 : 0));
    if (results == 1) delete static_cast<baseObj*>(LuaToObject(s, -1));
    s.Pop(results);
    Check(s.GetTop() == top);

    // A method through a kept "this", of another class or of a dead object.
    const std::vector<const LuaClassRecord*>& registry = GetLuaClassRegistry();
    const LuaClassRecord* made = registry[in.Byte() % registry.size()];
    const LuaClassRecord* owner = registry[in.Byte() % registry.size()];
    const uint8_t pick = in.Byte();
    const bool kill = (pick & 1) != 0;
    baseObj* object = made->create ? made->create() : nullptr;
    if (object) {
        object->BindToLua(s);
        s.NewTable();
        object->GetLuaTable()->Push(s);
        s.GetFieldInLuaCall(-1, "this");
        s.SetFieldInLuaCall(-3, "this");
        s.Pop(1);
        LuaRawLookupGlobal(L, "vtable");
        s.GetFieldInLuaCall(-1, owner->name);
        s.Remove(-2);
        if (s.IsTable(-1)) s.GetFieldInLuaCall(-1, "__index");
        else s.PushNil();
        s.Remove(-2);
        std::vector<std::string> names;
        if (s.IsTable(-1)) {
            s.PushNil();
            while (lua_next(L, -2) != 0) {
                if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) names.emplace_back(lua_tostring(L, -2));
                s.Pop(1);
            }
        }
        std::sort(names.begin(), names.end());
        const bool callable = !names.empty() && (kill || !object->IsKindOf(*owner));
        if (kill) delete object;
        if (callable) {
            s.GetFieldInLuaCall(-1, names[(pick >> 1) % names.size()].c_str());
            s.PushValue(-3);
            const int status = s.PCall(1, LUA_MULTRET, 0);
            Check(status == 0);
        }
        if (!kill) delete object;
        lua_settop(L, top);
    }
    Check(s.GetTop() == top);
    lua_pushnil(L);
    lua_setmetatable(L, LUA_GLOBALSINDEX);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
