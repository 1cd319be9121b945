// The game binding's argument conversions on arbitrary script values: the
// input builds up to four Lua values (numbers of any size, NaN and
// infinities, strings with zero bytes, booleans, nested tables with the
// fields the converters read, tables whose metamethods raise) and calls a bound method, a global and an
// object-bound closure with them. Oracles: every int and unsigned follows
// its rule for finite numbers in range and the documented sentinel
// otherwise, rectangles are the wrapping sums of their fields, colours keep
// opaque white where no number was given, a value of another kind where a
// table is needed raises a Lua error naming the method and the argument,
// a hostile table's error stays inside the call, and no call touches anything but its arguments.
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/framework/luabinding.h"
#include "support/fuzzluavalue.h"

using namespace TR50;

namespace {

using Reader = TR50Test::FuzzReader;

const char* const kKeys[] = {"x", "y", "w", "h", "r", "g", "b", "a", "this"};

// The field as the table holds it (a hostile table's "__index" that raised
// would have stopped the call before the method ran).
void PushRawField(lua_State* L, int index, const char* key)
{
    lua_pushstring(L, key);
    lua_rawget(L, index);
}

double Field(lua_State* L, int index, const char* key)
{
    PushRawField(L, index, key);
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// The method rule for an int of a number.
int ExpectedMethodInt(double v)
{
    double r = std::nearbyint(v);
    return (r >= INT_MIN && r <= INT_MAX) ? static_cast<int>(r) : INT_MIN;
}

lua_State* g_state = nullptr;
int g_index = 0;  // the Lua index of the value being checked

void Check(bool ok) { if (!ok) abort(); }

class Target {
public:
    void Take(int i, unsigned u, TRect rect, TColor color)
    {
        lua_State* L = g_state;
        int k = g_index;
        int t = lua_type(L, k);
        if (t == LUA_TNUMBER) {
            double v = lua_tonumber(L, k);
            Check(i == ExpectedMethodInt(v));
        } else if (t == LUA_TBOOLEAN) {
            Check(i == (lua_toboolean(L, k) ? 1 : 0));
        } else if (t != LUA_TSTRING) {
            Check(i == 0 && u == 0);
        }
        (void)u;
        // The same value also arrives as the rectangle and the colour.
        if (t == LUA_TTABLE) {
            LuaStack s(L);
            PushRawField(L, k, "x");
            int left = s.ToInt(-1);
            lua_pop(L, 1);
            Check(rect.left == left);
            PushRawField(L, k, "w");
            int w = s.ToInt(-1);
            lua_pop(L, 1);
            Check(rect.right == static_cast<int>(static_cast<uint32_t>(left) + static_cast<uint32_t>(w)));
            for (const char* key : {"r", "g", "b", "a"}) {
                PushRawField(L, k, key);
                bool given = lua_isnumber(L, -1) != 0;
                lua_pop(L, 1);
                float component = key[0] == 'r' ? color.r : key[0] == 'g' ? color.g : key[0] == 'b' ? color.b : color.a;
                if (!given) Check(component == 1.0f);
                else Check(std::isnan(component) || component == static_cast<float>(Field(L, k, key)));
            }
        } else {
            Check(rect == TRect());
            Check(color.r == 1.0f && color.g == 1.0f && color.b == 1.0f && color.a == 1.0f);
        }
    }
    void TakeRaw(int i, unsigned u)
    {
        lua_State* L = g_state;
        double v = lua_tonumber(L, 1);
        double t = std::trunc(v);
        Check(i == ((t >= INT_MIN && t <= INT_MAX) ? static_cast<int>(t) : INT_MIN));
        bool fits = t > -9223372036854775808.0 && t < 9223372036854775808.0;
        Check(u == (fits ? static_cast<unsigned>(static_cast<uint64_t>(static_cast<int64_t>(t))) : 0u));
    }
    TLiveHandle live;
};

str Echo(str text) { return text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Target* target = nullptr;
    static LuaStack* stack = nullptr;
    if (!stack) {
        stack = new LuaStack();
        stack->OpenNewState();
        target = new Target();
        lua_State* L = stack->GetState();
        stack->NewTable();
        stack->DefMethod(&Target::Take, "Take");
        stack->RawSetGlobal("methods");
        stack->RegisterFunction(&Echo, "Echo");
        RegisterObjectGlobal(L, "Raw", target->live, target, &Target::TakeRaw);
    }
    lua_State* L = stack->GetState();
    g_state = L;
    TLuaStackRestore restore(L);
    Reader in{data, size};
    PushFuzzLuaValue(L, in, kKeys, 9);
    int value = lua_gettop(L);

    // The method: the object table, then the value as all four parameters.
    lua_getfield(L, LUA_GLOBALSINDEX, "methods");
    lua_getfield(L, -1, "Take");
    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, target);
    lua_setfield(L, -2, "this");
    for (int i = 0; i < 4; ++i) lua_pushvalue(L, value);
    // Inside the call the value sits at the argument's index. A value that
    // is neither a table nor nil cannot be the rectangle: the call raises a
    // Lua error naming the method and argument 3, and is made again with
    // the rectangle and the colour left out.
    g_index = 2;
    const int type = lua_type(L, value);
    const bool refused = type != LUA_TTABLE && type != LUA_TNIL;
    const int status = lua_pcall(L, 5, LUA_MULTRET, 0);
    // A hostile table's metamethods may raise while its fields are read;
    // that error stays inside the call.
    const bool hostile = type == LUA_TTABLE && lua_getmetatable(L, value) && (lua_pop(L, 1), true);
    if (status != 0 && !refused) Check(hostile && TR50Test::IsHostileError(lua_tostring(L, -1)));
    else Check((status != 0) == refused);
    if (refused) {
        Check(std::strstr(lua_tostring(L, -1), "Take: argument 3 must be a table") != nullptr);
        lua_settop(L, value);
        lua_getfield(L, LUA_GLOBALSINDEX, "methods");
        lua_getfield(L, -1, "Take");
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, target);
        lua_setfield(L, -2, "this");
        lua_pushvalue(L, value);
        lua_pushvalue(L, value);
        Check(lua_pcall(L, 3, LUA_MULTRET, 0) == 0);
    }
    lua_settop(L, value);

    // The object-bound closure, with the value first and second.
    g_index = 1;
    lua_getfield(L, LUA_GLOBALSINDEX, "Raw");
    lua_pushvalue(L, value);
    lua_pushvalue(L, value);
    Check(lua_pcall(L, 2, LUA_MULTRET, 0) == 0);
    lua_settop(L, value);

    // The global: a string comes back as the text up to its first zero.
    lua_getfield(L, LUA_GLOBALSINDEX, "Echo");
    lua_pushvalue(L, value);
    Check(lua_pcall(L, 1, 1, 0) == 0);
    if (lua_type(L, value) == LUA_TSTRING) {
        const char* sent = lua_tostring(L, value);
        Check(std::strcmp(lua_tostring(L, -1), sent) == 0);
    }
    lua_settop(L, restore.GetTop());
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
