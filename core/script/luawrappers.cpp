// Lua object wrappers, str conversions and the native-call trampoline.
#include "core/script/luawrappers.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/base/log.h"
#include "core/script/luapark.h"
#include "core/script/script.h"

namespace TR50 {

namespace {

// Registry key (its address) of the recorded main thread.
const char kMainThreadKey = 0;
// Registry key (its address) of the state's identity number.
const char kStateIdKey = 0;

// The identity number of every open main thread, by address. A state that
// is closed leaves the table; the next state at that address gets a new
// number, so the address alone never vouches for a state.
struct OpenStates {
    std::mutex lock;
    std::unordered_map<lua_State*, TLuaStateId> ids;
    TLuaStateId lastId = 0;
};

OpenStates& States()
{
    static OpenStates* states = new OpenStates();  // outlives every static wrapper
    return *states;
}

// The identity number written in the registry of L's state (0 for none).
// L is the main thread or the running coroutine: the registry is shared.
TLuaStateId ReadStateId(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kStateIdKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Numbers are whole and below 2^53; anything else (a script may have
    // written there) names no state.
    const double value = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    return value >= 1.0 && value <= 9007199254740992.0 ? TLuaStateId(value) : 0;
}

// Gives the state of L (main thread mainThread) a new identity number, in
// the table and in its registry. The registry write may raise a memory
// error, so it comes after the lock is let go.
TLuaStateId NewStateId(lua_State* mainThread, lua_State* L)
{
    TLuaStateId id = 0;
    {
        OpenStates& states = States();
        std::lock_guard<std::mutex> hold(states.lock);
        id = ++states.lastId;
        states.ids[mainThread] = id;
    }
    lua_pushlightuserdata(L, const_cast<char*>(&kStateIdKey));
    lua_pushnumber(L, double(id));
    lua_rawset(L, LUA_REGISTRYINDEX);
    return id;
}

str ToStr(lua_State* L, int index)
{
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return str();
    // A number converts in place with lua_tolstring; convert a copy.
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    str result(text, static_cast<int>(length));
    lua_pop(L, 1);
    return result;
}

double ToNumber(lua_State* L, int index)
{
    return lua_tonumber(L, index);
}

}  // namespace

int ScriptNumberToInt(double value, const char* what, int fallback, int lo, int hi)
{
    const char* name = what ? what : "a script";
    if (std::isnan(value)) {
        DebugOut(StrPrintf("%s: a number that is not a number (NaN) was refused; %d used", name, fallback));
        return fallback;
    }
    double whole = std::trunc(value);
    if (whole < double(lo) || whole > double(hi)) {
        int bound = whole < double(lo) ? lo : hi;
        DebugOut(StrPrintf("%s: %g is out of range; %d used", name, value, bound));
        return bound;
    }
    return int(whole);
}

int LuaArgToInt(lua_State* L, int index, const char* what)
{
    if (!lua_isnumber(L, index))
        return 0;
    return ScriptNumberToInt(lua_tonumber(L, index), what);
}

// ---------------------------------------------------------------------------
// Safe reads and writes of script tables

void LuaRawLookupKey(lua_State* L, int index)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (!lua_istable(L, index)) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    const int key = lua_gettop(L);
    lua_pushvalue(L, index);  // the table searched
    for (int depth = 0; depth <= kMaxRawLookupDepth; ++depth) {
        lua_pushvalue(L, key);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1)) break;
        lua_pop(L, 1);
        // Only a table "__index" is followed; a function would be script
        // code.
        bool next = false;
        if (depth < kMaxRawLookupDepth && lua_getmetatable(L, -1)) {
            lua_pushliteral(L, "__index");
            lua_rawget(L, -2);
            lua_remove(L, -2);
            if (lua_istable(L, -1)) {
                lua_remove(L, -2);
                next = true;
            } else {
                lua_pop(L, 1);
            }
        }
        if (!next) {
            lua_pushnil(L);
            break;
        }
    }
    // The result takes the key's slot; the table searched goes.
    lua_replace(L, key);
    lua_settop(L, key);
}

void LuaRawLookup(lua_State* L, int index, const char* key)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    lua_pushstring(L, key);
    LuaRawLookupKey(L, index);
}

void LuaRawLookupGlobal(lua_State* L, const char* name) { LuaRawLookup(L, LUA_GLOBALSINDEX, name); }

void LuaRawSetField(lua_State* L, int index, const char* key)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (!lua_istable(L, index)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, key);
    lua_insert(L, -2);
    lua_rawset(L, index);
}

void LuaRawSetGlobal(lua_State* L, const char* name) { LuaRawSetField(L, LUA_GLOBALSINDEX, name); }

bool LuaOpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    if (lua_pcall(L, 1, 0, 0) == 0)
        return true;
    DebugOut(StrPrintf("Lua: the library \"%s\" did not open: %s", name, LuaErrorText(L, -1).c_str()));
    lua_pop(L, 1);
    return false;
}

str LuaErrorText(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return StrPrintf("(a %s value)", lua_typename(L, type));
    return ToStr(L, index);
}

namespace {

int ProtectedGetKey(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

int ProtectedSetKey(lua_State* L)
{
    lua_settable(L, 1);
    return 0;
}

// Runs fn(t, ...) on the n values on top under protection; true on success.
bool RunProtected(lua_State* L, lua_CFunction fn, int index, int n, int results, str* error)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (!lua_checkstack(L, 4)) {
        lua_pop(L, n);
        if (error) *error = str("Lua stack overflow");
        return false;
    }
    lua_pushcfunction(L, fn);
    lua_pushvalue(L, index);
    lua_insert(L, -n - 2);
    lua_insert(L, -n - 2);
    if (lua_pcall(L, n + 1, results, 0) == 0) return true;
    if (error) *error = LuaErrorText(L, -1);
    lua_pop(L, 1);
    return false;
}

}  // namespace

bool LuaProtectedGetKey(lua_State* L, int index, str* error, TLuaReadLog log)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (lua_istable(L, index)) {
        // An own entry, or a table without a metatable: as Lua reads it, and
        // no script code runs.
        lua_pushvalue(L, -1);
        lua_rawget(L, index);
        if (!lua_isnil(L, -1) || !lua_getmetatable(L, index)) {
            lua_replace(L, -2);
            return true;
        }
        lua_pop(L, 2);  // the metatable and the nil
    } else if (lua_getmetatable(L, index)) {
        lua_pop(L, 1);  // a userdata (or a value of a type) with a metatable
    } else {
        // Nothing that could be indexed, and nothing of the script's to run.
        const char* type = lua_typename(L, lua_type(L, index));
        lua_pop(L, 1);
        lua_pushnil(L);
        if (error) *error = StrPrintf("attempt to index a %s value", type);
        return false;
    }
    str message;
    if (RunProtected(L, &ProtectedGetKey, index, 1, 1, &message)) return true;
    if (log == TLuaReadLog::Log) DebugOut(StrPrintf("Lua: a script error while a field was read (read as nil): %s",
                                                    message.c_str()));
    if (error) *error = message;
    lua_pushnil(L);
    return false;
}

bool LuaProtectedGetField(lua_State* L, int index, const char* key, str* error, TLuaReadLog log)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    lua_pushstring(L, key);
    return LuaProtectedGetKey(L, index, error, log);
}

bool LuaProtectedSetKey(lua_State* L, int index, str* error)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (lua_istable(L, index)) {
        // Replacing an own entry, or a table without a metatable: as Lua
        // sets it, and no script code runs.
        lua_pushvalue(L, -2);
        lua_rawget(L, index);
        if (!lua_isnil(L, -1) || !lua_getmetatable(L, index)) {
            lua_pop(L, 1);
            lua_rawset(L, index);
            return true;
        }
        lua_pop(L, 2);
    }
    return RunProtected(L, &ProtectedSetKey, index, 2, 0, error);
}

bool LuaProtectedSetField(lua_State* L, int index, const char* key, str* error)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    lua_pushstring(L, key);
    lua_insert(L, -2);
    return LuaProtectedSetKey(L, index, error);
}

// ---------------------------------------------------------------------------
// Main threads and state identities

void LuaRecordMainThread(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
    lua_pushthread(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

lua_State* LuaMainThread(lua_State* L)
{
    if (!L)
        return nullptr;
    if (lua_pushthread(L) == 1) {
        lua_pop(L, 1);
        return L;
    }
    lua_pop(L, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main ? main : L;
}

TLuaStateId LuaMarkStateOpen(lua_State* mainThread)
{
    return mainThread ? NewStateId(mainThread, mainThread) : 0;
}

void LuaMarkStateClosed(lua_State* mainThread)
{
    OpenStates& states = States();
    std::lock_guard<std::mutex> hold(states.lock);
    states.ids.erase(mainThread);
}

TLuaStateId LuaStateId(lua_State* L)
{
    lua_State* mainThread = LuaMainThread(L);
    if (!mainThread)
        return 0;
    // The table names this state only when the state carries the same
    // number: a state made without LuaMarkStateOpen at the address of a
    // closed one (or one whose number a script overwrote) gets a new number.
    const TLuaStateId carried = ReadStateId(L);
    {
        OpenStates& states = States();
        std::lock_guard<std::mutex> hold(states.lock);
        auto it = states.ids.find(mainThread);
        if (carried != 0 && it != states.ids.end() && it->second == carried)
            return carried;
    }
    return NewStateId(mainThread, L);
}

bool LuaIsStateOpen(lua_State* mainThread, TLuaStateId id)
{
    if (!mainThread || id == 0)
        return false;
    OpenStates& states = States();
    std::lock_guard<std::mutex> hold(states.lock);
    auto it = states.ids.find(mainThread);
    return it != states.ids.end() && it->second == id;
}

// ---------------------------------------------------------------------------
// TLuaObjectWrapper

TLuaObjectWrapper::TLuaObjectWrapper(lua_State* L) : m_state(LuaMainThread(L)), m_stateId(LuaStateId(L))
{
    // L holds the value and is running (or is the main thread), so the
    // registry write happens there.
    lua_pushlightuserdata(L, this);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

TLuaObjectWrapper::~TLuaObjectWrapper()
{
    if (!LuaIsStateOpen(m_state, m_stateId))
        return;
    lua_pushlightuserdata(m_state, this);
    lua_pushnil(m_state);
    lua_rawset(m_state, LUA_REGISTRYINDEX);
}

void TLuaObjectWrapper::Push() const
{
    PushTo(m_state);
}

void TLuaObjectWrapper::PushTo(lua_State* L) const
{
    lua_pushlightuserdata(L, const_cast<TLuaObjectWrapper*>(this));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// With the wrapped value and a key on top of the stack, replaces both by the
// value read under that key (protected; a script's error is logged and reads
// as nil); a nil result is popped and answers false.
static bool ReplaceByLookup(lua_State* L)
{
    LuaProtectedGetKey(L, lua_gettop(L) - 1, nullptr, TLuaReadLog::Log);
    lua_remove(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool TLuaObjectWrapper::PushField(const char* key) const
{
    Push();
    lua_pushstring(m_state, key);
    return ReplaceByLookup(m_state);
}

bool TLuaObjectWrapper::PushIndex(double index) const
{
    Push();
    lua_pushnumber(m_state, index);
    return ReplaceByLookup(m_state);
}

// ---------------------------------------------------------------------------
// TLuaTable

TLuaTable* TLuaTable::FromWrapper(const TLuaObjectWrapper& other)
{
    other.Push();
    return new TLuaTable(other.GetLuaState());
}

str TLuaTable::GetString(const char* key, const str& fallback) const
{
    TLuaStackRestore restore(GetLuaState());
    if (!PushField(key))
        return fallback;
    return ToStr(GetLuaState(), -1);
}

str TLuaTable::GetStringAt(double index, const str& fallback) const
{
    TLuaStackRestore restore(GetLuaState());
    if (!PushIndex(index))
        return fallback;
    return ToStr(GetLuaState(), -1);
}

double TLuaTable::GetNumber(const char* key, double fallback) const
{
    TLuaStackRestore restore(GetLuaState());
    if (!PushField(key))
        return fallback;
    return ToNumber(GetLuaState(), -1);
}

double TLuaTable::GetNumberAt(double index, double fallback) const
{
    TLuaStackRestore restore(GetLuaState());
    if (!PushIndex(index))
        return fallback;
    return ToNumber(GetLuaState(), -1);
}

TLuaTable* TLuaTable::GetTable(const char* key) const
{
    TLuaStackRestore restore(GetLuaState());
    if (!PushField(key) || !lua_istable(GetLuaState(), -1))
        return nullptr;
    return new TLuaTable(GetLuaState());
}

TLuaTable* TLuaTable::GetTableAt(double index) const
{
    TLuaStackRestore restore(GetLuaState());
    if (!PushIndex(index) || !lua_istable(GetLuaState(), -1))
        return nullptr;
    return new TLuaTable(GetLuaState());
}

namespace {

TColor ColorFrom(const TLuaTable* table, const TColor& fallback)
{
    if (!table)
        return fallback;
    TColor c;
    c.r = static_cast<float>(table->GetNumberAt(1, fallback.r));
    c.g = static_cast<float>(table->GetNumberAt(2, fallback.g));
    c.b = static_cast<float>(table->GetNumberAt(3, fallback.b));
    c.a = static_cast<float>(table->GetNumberAt(4, fallback.a));
    delete table;
    return c;
}

}  // namespace

TColor TLuaTable::GetColor(const char* key, const TColor& fallback) const
{
    return ColorFrom(GetTable(key), fallback);
}

TColor TLuaTable::GetColorAt(double index, const TColor& fallback) const
{
    return ColorFrom(GetTableAt(index), fallback);
}

void TLuaTable::AttachToScript()
{
    if (TScript* script = TScript::FromState(GetLuaState()))
        script->AttachObject(this);
}

// ---------------------------------------------------------------------------
// Free conversions

TLuaTable* LuaArgToTable(lua_State* L, int index)
{
    lua_pushvalue(L, index);
    TLuaTable* table = new TLuaTable(L);
    TScript* script = TScript::FromState(L);
    if (script)
        script->AttachObject(table);
    return table;
}

void LuaPushStr(lua_State* L, const str& text)
{
    lua_pushlstring(L, text.c_str(), static_cast<size_t>(text.ByteLength()));
}

str LuaToStrState(lua_State* L, int index)
{
    return ToStr(L, index);
}

// ---------------------------------------------------------------------------
// The binding path

namespace {

struct NativeHeader {
    TLuaNative fn;
    size_t size;
};

// Payload offset inside the up-value userdata. Lua aligns userdata to 8
// bytes, which is enough for pointers, doubles and member pointers.
constexpr size_t kPayloadAlign = 8;
constexpr size_t kPayloadOffset = (sizeof(NativeHeader) + kPayloadAlign - 1) / kPayloadAlign * kPayloadAlign;

// Per thread: a Lua state of its own may run natives on another thread.
thread_local lua_State* gCurrentNative = nullptr;
thread_local TLuaParkRequest gParkRequest;

const char kParkSentinel = 0;

// Consumes a park request the native on L had asked for when it leaves
// through an error (it gets no results to save).
void CancelPark(lua_State* L)
{
    if (gParkRequest.thread != L)
        return;
    TLuaParkRequest request = gParkRequest;
    gParkRequest = TLuaParkRequest();
    if (request.cancel)
        request.cancel(request.owner, L);
}

// The message of the last C++ exception that left a native on this thread.
thread_local char gFailure[256];

// The native on L left by an exception (the one being handled); the
// current-native record is already restored. A Lua error raised inside the
// native is a foreign exception on this platform and goes on unwinding; a
// C++ exception leaves its message in gFailure, raised as a Lua error once
// the handler is left. Kept out of the trampoline so that its common path
// stays small.
[[gnu::noinline, gnu::cold]] void NativeFailed(lua_State* L)
{
    CancelPark(L);
    if (!abi::__cxa_current_exception_type())
        throw;
    try {
        throw;
    } catch (const std::exception& e) {
        std::snprintf(gFailure, sizeof gFailure, "C++ exception in a native call: %s", e.what());
    } catch (...) {
        std::snprintf(gFailure, sizeof gFailure, "C++ exception in a native call");
    }
}

// lua-call-safe: raises the failure of the native that NativeTrampoline ran, inside that Lua call
[[gnu::noinline, gnu::cold]] int RaiseFailure(lua_State* L)
{
    lua_pushstring(L, gFailure);
    return lua_error(L);
}

// The native asked to park its coroutine: its results wait for the caller's
// resumption and the coroutine yields the sentinel to the engine's resume.
[[gnu::noinline]] int ParkNative(lua_State* L, int results)
{
    TLuaParkRequest request = gParkRequest;
    gParkRequest = TLuaParkRequest();
    request.save(request.owner, L, results);
    lua_pushlightuserdata(L, const_cast<char*>(&kParkSentinel));
    return lua_yield(L, 1);
}

// Every bound native is called through here: it records the running native's
// thread (restored however the native is left) and turns C++ exceptions into
// Lua errors. The common path is the call and two thread-local writes.
// lua-call-safe: the entry of every bound native, a lua_CFunction only Lua calls
int NativeTrampoline(lua_State* L)
{
    auto* header = static_cast<NativeHeader*>(lua_touserdata(L, lua_upvalueindex(1)));
    void* payload = header->size ? reinterpret_cast<char*>(header) + kPayloadOffset : nullptr;
    lua_State* saved = gCurrentNative;
    gCurrentNative = L;
    int results = 0;
    bool failed = false;
    try {
        results = header->fn(L, payload);
    } catch (...) {
        gCurrentNative = saved;
        NativeFailed(L);
        failed = true;
    }
    if (failed) [[unlikely]]
        return RaiseFailure(L);
    gCurrentNative = saved;
    if (gParkRequest.thread == L) [[unlikely]]
        return ParkNative(L, results);
    return results;
}

}  // namespace

void LuaPushNative(lua_State* L, TLuaNative fn, const void* data, size_t size)
{
    void* block = lua_newuserdata(L, kPayloadOffset + size);
    auto* header = new (block) NativeHeader{fn, size};
    if (size)
        std::memcpy(reinterpret_cast<char*>(header) + kPayloadOffset, data, size);
    lua_pushcclosure(L, NativeTrampoline, 1);
}

void LuaRegisterNative(lua_State* L, const char* name, TLuaNative fn, const void* data, size_t size)
{
    LuaPushNative(L, fn, data, size);
    LuaRawSetGlobal(L, name);
}

lua_State* LuaCurrentNativeThread()
{
    return gCurrentNative;
}

void LuaSetParkRequest(const TLuaParkRequest& request)
{
    gParkRequest = request;
}

const void* LuaParkSentinel()
{
    return &kParkSentinel;
}

}  // namespace TR50
