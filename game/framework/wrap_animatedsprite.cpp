// The functions an animated sprite binds in its own script's Lua state:
// closures bound to the sprite that do nothing once it is gone, except that
// "WaitLuaNextFrame" always yields (a coroutine whose sprite died must not
// run on without waiting), and "Random", which needs no sprite.
#include <cstring>

#include <lua.hpp>

#include "core/engine/application.h"
#include "core/base/random.h"
#include "core/script/script.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/luabinding.h"

namespace TR50 {

namespace {

struct WaitBlock {
    DAnimatedSprite* sprite;
    TLiveKey owner;
};

// [milliseconds]: with exactly one argument the coroutine runs again every
// that many milliseconds, without it waits until something schedules it;
// then it yields. Outside a coroutine it raises an error.
// lua-call-safe: the native "WaitLuaNextFrame", run only by Lua
int WaitLuaNextFrame(lua_State* L)
{
    if (!lua_isyieldable(L)) return luaL_error(L, "%s", TScript::kCannotWaitMessage);
    WaitBlock block;
    std::memcpy(&block, lua_touserdata(L, lua_upvalueindex(1)), sizeof block);
    const bool hasDelay = lua_gettop(L) == 1;
    // Truncated; a value outside the int range (or NaN) reads as INT_MIN,
    // which makes the coroutine due at every pass, never faster.
    const int ms = hasDelay ? LuaRawToInt(L, 1) : 0;
    if (block.owner.IsAlive()) block.sprite->ScheduleNextFrame(L, hasDelay, ms);
    lua_settop(L, 0);
    return lua_yield(L, 0);
}

}  // namespace

int AnimRandom(int min, int max)
{
    if (max < min) return min;
    uint32_t word;
    if (TPlatform* platform = TPlatform::Get()) {
        word = platform->RandomNext();
    } else {
        static TRandom fallback;
        word = fallback.Next();
    }
    const uint32_t span = uint32_t(max) - uint32_t(min) + 1u;
    // The whole 32-bit range wraps the span to 0: every word is in range.
    return int(uint32_t(min) + (span ? word % span : word));
}

void RegisterAnimatedSpriteGlobals(lua_State* L, DAnimatedSprite* sprite)
{
    const TLiveHandle& live = sprite->GetLiveHandle();
    WaitBlock block{sprite, live.GetKey()};
    std::memcpy(lua_newuserdata(L, sizeof block), &block, sizeof block);
    lua_pushcclosure(L, &WaitLuaNextFrame, 1);
    LuaRawSetGlobal(L, "WaitLuaNextFrame");
    RegisterObjectGlobal(L, "SetCurrentFrame", live, sprite, &DAnimatedSprite::SetFrame);
    RegisterObjectGlobal(L, "Die", live, sprite, &DAnimatedSprite::Die);
    RegisterObjectGlobal(L, "Pause", live, sprite, &DAnimatedSprite::Pause);
    RegisterObjectGlobal(L, "IsPlaying", live, sprite, &DAnimatedSprite::IsPlaying);
    RegisterObjectGlobal(L, "SetAlpha", live, sprite, &DAnimatedSprite::SetAlpha);
    RegisterObjectGlobal(L, "SetLayer", live, sprite, &DAnimatedSprite::SetLayerFromScript);
    RegisterObjectGlobal(L, "RemoveSprite", live, sprite, &DAnimatedSprite::RemoveFromParent);
    PushFunctionClosure(L, &AnimRandom);
    LuaRawSetGlobal(L, "Random");
}

}  // namespace TR50
