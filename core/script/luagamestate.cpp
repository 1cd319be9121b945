// The game state's Lua functions (see luagamestate.h).
#include "core/script/luagamestate.h"

#include "core/script/gamestate.h"
#include "core/script/luawrappers.h"

namespace TR50 {

namespace {

// A string or number argument as text. Anything else (nil too, unless
// nilIsEmpty) raises the bad-argument error, named after the function even
// in a tail call, where Lua itself would not know the name.
// lua-call-safe: called only by the game-state natives, inside their Lua call
str TextArgument(lua_State* L, int index, bool nilIsEmpty, const char* function) {
    if (nilIsEmpty && lua_isnoneornil(L, index)) return str();
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        luaL_error(L, "bad argument #%d to '%s' (string expected, got %s)", index, function,
                   lua_typename(L, type));
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return str(text, static_cast<int>(length));
}

// lua-call-safe: the native "GetState", run only by Lua
int LuaGetState(lua_State* L, void*) {
    str name = TextArgument(L, 1, false, "GetState");
    TGameState* board = TGameState::Get();
    LuaPushStr(L, board ? board->GetState(name) : str());
    return 1;
}

// lua-call-safe: the native "_SetState", run only by Lua
int LuaSetState(lua_State* L, void*) {
    str name = TextArgument(L, 1, false, "_SetState");
    str value = TextArgument(L, 2, true, "_SetState");
    if (TGameState* board = TGameState::Get()) board->SetState(name, value);
    return 0;
}

int LuaQueryMuteGame(lua_State* L, void*) {
    TGameState* board = TGameState::Get();
    lua_pushboolean(L, board && board->QueryMuteGame());
    return 1;
}

int LuaQueryRestartMode(lua_State* L, void*) {
    TGameState* board = TGameState::Get();
    lua_pushboolean(L, board && board->QueryRestartMode());
    return 1;
}

int LuaQueryJumpToMenu(lua_State* L, void*) {
    TGameState* board = TGameState::Get();
    lua_pushboolean(L, board && board->QueryJumpToMenu());
    return 1;
}

}  // namespace

void RegisterGameStateFunctions(lua_State* L) {
    if (!L) return;
    LuaRegisterNative(L, "GetState", LuaGetState);
    LuaRegisterNative(L, "_SetState", LuaSetState);
    LuaRegisterNative(L, "QueryMuteGame", LuaQueryMuteGame);
    LuaRegisterNative(L, "QueryRestartMode", LuaQueryRestartMode);
    LuaRegisterNative(L, "QueryJumpToMenu", LuaQueryJumpToMenu);
}

}  // namespace TR50
