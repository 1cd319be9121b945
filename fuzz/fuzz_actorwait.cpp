// The values an actor's procedure yields, read as its wait conditions: the
// input picks up to 16 arbitrary Lua values (numbers of any bit pattern,
// strings, tables, nil) that the procedure yields again and again, and
// drives up to 8 updates with arbitrary steps. Oracles: the procedure never
// fails and is never finished by the reading, the thread's stack is empty
// after every update, and every bit of the wait mask is the code of one of
// the values (read as the engine reads integers) within 0 to 31.
#include <cstdint>
#include <cstdlib>

#include <lua.hpp>

#include "game/framework/luastack.h"
#include "game/world/girl.h"
#include "support/fuzzluavalue.h"
#include "support/fuzzreader.h"

using namespace TR50;

namespace {

const char* const kKeys[] = {"name", "x", "1"};
constexpr int kMaxValues = 16;
constexpr int kMaxUpdates = 8;

const char* const kProcedure =
    "return function(self) while true do coroutine.yield(unpack(gValues, 1, gValues.n)) end end";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TR50Test::FuzzReader in{data, size};
    LuaStack stack;
    stack.OpenNewState();
    lua_State* L = stack.GetState();
    luaL_openlibs(L);

    const int count = in.Byte() % (kMaxValues + 1);
    uint32_t allowed = 0;
    lua_newtable(L);
    for (int i = 1; i <= count; ++i) {
        TR50Test::PushFuzzLuaValue(L, in, kKeys, 3);
        // The codes the engine could read from this value.
        LuaStack probe(L);
        const int code = probe.ToInt(-1);
        probe.Clear();
        if (code >= 0 && code <= 31) allowed |= 1u << code;
        lua_rawseti(L, -2, i);
    }
    lua_pushinteger(L, count);
    lua_setfield(L, -2, "n");
    lua_setfield(L, LUA_GLOBALSINDEX, "gValues");

    tGirl* actor = tGirl::CreateWithTable(stack);
    lua_State* T = actor->CreateThread(stack);
    if (luaL_loadstring(T, kProcedure) != 0 || lua_pcall(T, 0, 1, 0) != 0) std::abort();
    actor->StartCommand();

    const int updates = 1 + in.Byte() % kMaxUpdates;
    for (int i = 0; i < updates; ++i) {
        actor->Update(float(in.Byte()) / 60.0f);
        if (lua_gettop(T) != 0) std::abort();
        if (actor->GetExpireState() != 0 || actor->IsThreadDone()) std::abort();
        if (uint32_t(actor->GetWaitMask()) & ~allowed) std::abort();
    }
    delete actor;
    return 0;
}
