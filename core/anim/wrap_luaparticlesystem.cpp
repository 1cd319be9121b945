// The Lua functions of a particle script and its member handles.
#include "core/anim/wrap_luaparticlesystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <lua.hpp>

#include "core/anim/luaparticlesystem.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/script/luawrappers.h"

namespace TR50 {

namespace {

// The closure's system, or null once it is gone.
TLuaParticleSystem* SystemOf(lua_State* L)
{
    // SetBound stores the serial as the first upvalue. It travels as a Lua number, which as a
    // double is exact up to 2^53.
    return TLuaParticleSystem::FromSerial(uint64_t(lua_tonumber(L, lua_upvalueindex(1))));
}

str StringArg(lua_State* L, int index)
{
    // Lua counts numbers as strings here, so a numeric argument arrives as its text. Other types
    // and missing arguments give an empty string, and text is cut at 1,048,576 bytes.
    size_t length = 0;
    const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &length) : nullptr;
    return text != nullptr ? str(text, int(std::min<size_t>(length, 1u << 20))) : str();
}

// A missing or non-numeric argument reads as 0, because lua_tonumber returns 0 for it.
int IntArg(lua_State* L, int index) { return LuaNumberToInt(lua_tonumber(L, index)); }

int RandomRangeNative(lua_State* L)
{
    TRandom* random = TLuaParticleSystem::GetSharedRandom();
    // The bounds are held as doubles so that hi - lo + 1 cannot overflow an int. Both ends are
    // included: for 1 to 6, a draw of 0.5 gives 1 + trunc(0.5 * 6) = 4. Without a generator the
    // result is lo.
    const double lo = IntArg(L, 1);
    const double hi = IntArg(L, 2);
    const double draw = random != nullptr ? random->Real53() : 0.0;
    lua_pushnumber(L, LuaNumberToInt(lo + std::trunc(draw * (hi - lo + 1.0))));
    return 1;
}

int RandomFloatNative(lua_State* L)
{
    TRandom* random = TLuaParticleSystem::GetSharedRandom();
    lua_pushnumber(L, random != nullptr ? TRandom::WordToFloat(random->Next()) : 0.0f);
    return 1;
}

int SetRendererOptionNative(lua_State* L)
{
    TLuaParticleSystem* system = SystemOf(L);
    if (system == nullptr)
        return 0;
    // The second upvalue tells how many values follow the name, which is how one native serves
    // four Lua functions. SetRendererOption2 called with a name, 3 and 1 passes {3, 1, 0, 0}.
    const int count = int(lua_tonumber(L, lua_upvalueindex(2)));
    float values[4] = {0, 0, 0, 0};
    for (int i = 0; i < count && i < 4; ++i)
        values[i] = float(lua_tonumber(L, 2 + i));
    system->SetRendererOption(StringArg(L, 1), values);
    return 0;
}

int SetNumParticlesNative(lua_State* L)
{
    if (TLuaParticleSystem* system = SystemOf(L))
        system->SetNumParticles(IntArg(L, 1));
    return 0;
}

int SetTextureNative(lua_State* L)
{
    if (TLuaParticleSystem* system = SystemOf(L))
        system->SetTexture(StringArg(L, 1));
    return 0;
}

int CreateParticlesNative(lua_State* L)
{
    if (TLuaParticleSystem* system = SystemOf(L))
        system->CreateParticles(float(lua_tonumber(L, 1)));
    return 0;
}

int AllocateNative(lua_State* L)
{
    TLuaParticleSystem* system = SystemOf(L);
    int16_t index = 0;
    uint8_t width = 0;
    // The script gets nil both when the system is gone and when Allocate refuses the request, so
    // it never receives a handle with unset parts.
    if (system == nullptr || !system->Allocate(IntArg(L, 1), index, width)) {
        lua_pushnil(L);
        return 1;
    }
    PushParticleMemberHandle(L, index, width);
    return 1;
}

// lua-call-safe: the native "CompileParam", run only by Lua
int CompileParamNative(lua_State* L)
{
    TLuaParticleSystem* system = SystemOf(L);
    // The value CompileParam returns is passed on to Lua as the number of results it left on the
    // stack.
    return system != nullptr ? system->CompileParam(L) : 0;
}

int GetParticleMemberPartsNative(lua_State* L)
{
    int16_t index = 0;
    uint16_t width = 0;
    // Returns no values for something that is not a handle, so a script can tell that apart from
    // index 0. The system itself is not consulted.
    if (!ToParticleMemberHandle(L, 1, index, width))
        return 0;
    lua_pushnumber(L, index);
    lua_pushnumber(L, width);
    return 2;
}

int GetParticleCountNative(lua_State* L)
{
    TLuaParticleSystem* system = SystemOf(L);
    // A system that is gone reports 0 particles, so the script still gets a number.
    lua_pushnumber(L, system != nullptr ? system->GetParticleCount() : 0);
    return 1;
}

int AccumulateInitStreamNative(lua_State* L)
{
    if (TLuaParticleSystem* system = SystemOf(L))
        system->AccumulateInitStream();
    return 0;
}

int AccumulateAnimStreamNative(lua_State* L)
{
    if (TLuaParticleSystem* system = SystemOf(L))
        system->AccumulateAnimStream();
    return 0;
}

int DoneNative(lua_State* L)
{
    if (TLuaParticleSystem* system = SystemOf(L))
        system->SetDone();
    return 0;
}

// Publishes fn as a global closure. The push order fixes the upvalue numbers: serial first, then
// the optional extra, which a negative value leaves out.
void SetBound(lua_State* L, TLuaParticleSystem& system, const char* name, lua_CFunction fn, int extra = -1)
{
    lua_pushnumber(L, double(system.GetSerial()));
    int upvalues = 1;
    if (extra >= 0) {
        lua_pushnumber(L, extra);
        ++upvalues;
    }
    lua_pushcclosure(L, fn, upvalues);
    LuaRawSetGlobal(L, name);
}

}  // namespace

int LuaNumberToInt(double value)
{
    // NaN has to be caught first, since it would fail both range tests and reach the cast, which
    // is undefined for it. Otherwise 3e9 gives 2147483647 and -2.7 gives -2.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return int(value);
}

void RegisterParticleRandomFunctions(lua_State* L)
{
    // These carry no upvalue: they draw from the shared generator and keep working whichever
    // systems exist.
    lua_pushcfunction(L, RandomRangeNative);
    LuaRawSetGlobal(L, "RandomRange");
    lua_pushcfunction(L, RandomFloatNative);
    LuaRawSetGlobal(L, "RandomFloat");
}

void RegisterParticleSystemFunctions(lua_State* L, TLuaParticleSystem& system)
{
    SetBound(L, system, "SetRendererOption1", SetRendererOptionNative, 1);
    SetBound(L, system, "SetRendererOption2", SetRendererOptionNative, 2);
    SetBound(L, system, "SetRendererOption3", SetRendererOptionNative, 3);
    SetBound(L, system, "SetRendererOption4", SetRendererOptionNative, 4);
    SetBound(L, system, "SetNumParticles", SetNumParticlesNative);
    SetBound(L, system, "_SetTexture", SetTextureNative);
    SetBound(L, system, "CreateParticles", CreateParticlesNative);
    SetBound(L, system, "Allocate", AllocateNative);
    SetBound(L, system, "CompileParam", CompileParamNative);
    SetBound(L, system, "GetParticleMemberParts", GetParticleMemberPartsNative);
    SetBound(L, system, "GetParticleCount", GetParticleCountNative);
    SetBound(L, system, "AccumulateInitStream", AccumulateInitStreamNative);
    SetBound(L, system, "AccumulateAnimStream", AccumulateAnimStreamNative);
    SetBound(L, system, "Done", DoneNative);
}

void BindParticleUpdateFunctions(lua_State* L, TLuaParticleSystem& system)
{
    // Globals in a shared state point at whichever system bound them last. Without this step,
    // particles created during an update could go to another system; the remaining functions keep
    // their earlier binding.
    SetBound(L, system, "CreateParticles", CreateParticlesNative);
    SetBound(L, system, "Done", DoneNative);
}

void PushParticleMemberHandle(lua_State* L, int16_t index, uint16_t width)
{
    // Going through uint16_t stops a negative index from spreading its sign into the width bits:
    // index -1 with width 3 packs to 0x0003FFFF.
    const uint32_t bits = uint32_t(uint16_t(index)) | (uint32_t(width) << 16);
    void* data = lua_newuserdata(L, sizeof(bits));
    std::memcpy(data, &bits, sizeof(bits));
    LuaRawLookupGlobal(L, "ParticleMemberMT");
    // Either branch leaves the userdata on top of the stack; without the metatable table it is
    // pushed as a plain userdata.
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
}

bool ToParticleMemberHandle(lua_State* L, int idx, int16_t& index, uint16_t& width)
{
    // The size test must precede the copy, which reads exactly four bytes. Light userdata has a
    // different Lua type and is refused. On false, index and width are left unchanged.
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) != sizeof(uint32_t))
        return false;
    uint32_t bits = 0;
    std::memcpy(&bits, lua_touserdata(L, idx), sizeof(bits));
    // Narrowing to 16 bits restores the sign, so 0xFFFF comes back as -1, which marks a registered
    // function and not a particle member.
    index = int16_t(uint16_t(bits & 0xFFFFu));
    width = uint16_t(bits >> 16);
    return true;
}

void AlertParticleScript(lua_State* L, const str& message)
{
    LuaRawLookupGlobal(L, "_ALERT");
    // When the script has no "_ALERT" function, the message goes to the debug log so it is not
    // lost.
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        DebugOut(message);
        return;
    }
    lua_pushlstring(L, message.c_str(), size_t(message.ByteLength()));
    // The protected call keeps an error inside "_ALERT" from reaching the caller. The error value
    // is popped to leave the stack as it was.
    if (lua_pcall(L, 1, 0, 0) != 0)
        lua_pop(L, 1);
}

}  // namespace TR50
