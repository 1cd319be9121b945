// Listing an animation script's functions in a scratch Lua state.
#include "game/world/animscriptnames.h"

#include <lua.hpp>

#include <cstdlib>

#include "core/base/log.h"

namespace TR50 {

namespace {

struct MemoryBudget {
    size_t used = 0;
};

// realloc within the budget; a refused growth is a Lua memory error.
void* BoundedAlloc(void* ud, void* block, size_t oldSize, size_t newSize)
{
    auto* budget = static_cast<MemoryBudget*>(ud);
    if (newSize == 0) {
        std::free(block);
        budget->used -= block ? oldSize : 0;
        return nullptr;
    }
    const size_t before = block ? oldSize : 0;
    if (newSize > before && budget->used - before + newSize > kMaxListingBytes) return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown) budget->used = budget->used - before + newSize;
    return grown;
}

// lua-call-safe: a Lua hook (lua_sethook), run only by Lua inside the script it stops
void StopRunawayScript(lua_State* L, lua_Debug*) { luaL_error(L, "script runs too long"); }

// One call of these string functions can do much work in a single
// instruction: string.rep's result and the subjects of pattern searches are
// kept small, so the instruction bound also bounds the time.
const char kSmallStrings[] =
    "do\n"
    "  local rep, find, match, gmatch, gsub = string.rep, string.find, string.match, string.gmatch, string.gsub\n"
    "  local error, type, tostring = error, type, tostring\n"
    "  local function small(s)\n"
    "    if #tostring(s) > 4096 then error('text too long for a pattern search', 3) end\n"
    "  end\n"
    "  string.rep = function(s, n, ...)\n"
    "    if type(n) == 'number' and n > 0 and n * (#tostring(s) + 1) > 65536 then\n"
    "      error('string.rep result too long', 2)\n"
    "    end\n"
    "    return rep(s, n, ...)\n"
    "  end\n"
    "  string.find = function(s, ...) small(s) return find(s, ...) end\n"
    "  string.match = function(s, ...) small(s) return match(s, ...) end\n"
    "  string.gmatch = function(s, ...) small(s) return gmatch(s, ...) end\n"
    "  string.gsub = function(s, ...) small(s) return gsub(s, ...) end\n"
    "end\n";

}  // namespace

std::vector<str> ListAnimScriptFunctions(const str& script, const str& fileName)
{
    std::vector<str> names;
    MemoryBudget budget;
    lua_State* L = lua_newstate(&BoundedAlloc, &budget);
    if (!L) L = luaL_newstate();
    if (!L) return names;
    // The count hook needs the interpreter.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    const lua_CFunction libraries[] = {luaopen_base, luaopen_string, luaopen_table, luaopen_math};
    for (lua_CFunction open : libraries) {
        lua_pushcfunction(L, open);
        if (lua_pcall(L, 0, 0, 0) != 0) {
            lua_close(L);
            return names;
        }
    }
    if (luaL_loadbuffer(L, kSmallStrings, sizeof kSmallStrings - 1, "=limits") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        lua_close(L);
        return names;
    }
    // The library's own functions are no animations: a copy of the globals
    // before the script runs tells them apart.
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
    const int before = lua_gettop(L);
    lua_sethook(L, &StopRunawayScript, LUA_MASKCOUNT, kMaxListingInstructions);
    const str chunkName = str("=") + fileName;
    if (luaL_loadbuffer(L, script.c_str(), size_t(script.ByteLength()), chunkName.c_str()) != 0 ||
        lua_pcall(L, 0, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        DebugOut(StrFormat("Animation script of %s failed: %s", fileName.c_str(), message ? message : "?"));
        lua_close(L);
        return names;
    }
    lua_sethook(L, nullptr, 0, 0);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
            lua_pushvalue(L, -2);
            lua_rawget(L, before);
            const bool untouched = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 1);
            if (!untouched) {
                size_t length = 0;
                const char* key = lua_tolstring(L, -2, &length);
                names.emplace_back(key, int(length));
            }
        }
        lua_pop(L, 1);
    }
    lua_close(L);
    return names;
}

}  // namespace TR50
