// The Lua face of TLuaParticleSystem: the functions a particle script calls,
// member handles, and alerts handed to the script's "_ALERT".
//
// Every function is a closure that finds its system by serial number, so a
// closure that outlives its system (kept by a shared script state) does
// nothing instead of touching freed memory.
#pragma once

#include <cstdint>

#include "core/base/str.h"

struct lua_State;

namespace TR50 {

class TLuaParticleSystem;

// "RandomRange" and "RandomFloat" over the shared generator.
void RegisterParticleRandomFunctions(lua_State* L);
// The system's functions ("SetNumParticles", "Allocate", "CompileParam",
// "CreateParticles", "Done", ...) bound to it.
void RegisterParticleSystemFunctions(lua_State* L, TLuaParticleSystem& system);
// Rebinds only "CreateParticles" and "Done" (a shared state before a
// system's update).
void BindParticleUpdateFunctions(lua_State* L, TLuaParticleSystem& system);
// Pushes a member handle: a 4-byte userdata with the metatable
// "ParticleMemberMT", index in the low 16 bits, width in the high 16.
void PushParticleMemberHandle(lua_State* L, int16_t index, uint16_t width);
// Reads the handle at idx; false when the value is not a member handle.
bool ToParticleMemberHandle(lua_State* L, int idx, int16_t& index, uint16_t& width);
// Calls "_ALERT" with the text as its argument.
void AlertParticleScript(lua_State* L, const str& message);
// A Lua number as an integer toward zero; NaN gives 0, values out of range
// the nearest int.
int LuaNumberToInt(double value);

// The type table: operators and value types, in their order (defined with
// the compiler).
void RegisterParticleTypes(TLuaParticleSystem& system);

}  // namespace TR50
