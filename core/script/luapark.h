// The hand-over between the script host and the native-call trampoline for
// nested waits: a native that started a waiting helper coroutine asks the
// trampoline to end it with a yield instead of a plain return (see
// TScript::RunNested). Used only by script.cpp and luawrappers.cpp.
#pragma once

#include <lua.hpp>

namespace TR50 {

struct TLuaParkRequest {
    // The Lua thread of the native that asked; null when there is no request.
    lua_State* thread = nullptr;
    // Receives the native's results (the top count values of thread) and
    // pops them.
    void (*save)(void* owner, lua_State* thread, int count) = nullptr;
    // Called instead when the native leaves through an error.
    void (*cancel)(void* owner, lua_State* thread) = nullptr;
    void* owner = nullptr;
};

// Sets the one pending request; the trampoline of the native running on
// request.thread consumes it.
void LuaSetParkRequest(const TLuaParkRequest& request);
// The light userdata a parked coroutine yields to the engine.
const void* LuaParkSentinel();

}  // namespace TR50
