// Lua message objects and the wrapper that brings them back to the engine.
#include "core/script/luamessage.h"

#include <cstring>

namespace TR50 {

// Moves engine messages into Lua and back. PushLuaMessage boxes a pointer in a userdata; reads and
// the finaliser reach it through MessageSlot, which checks the metatable before trusting the
// block's layout. TLuaMessageWrapper copies the fields once, at construction, so later changes to
// the source message do not show in it.
const char* const kMessageMetatableName = "cvMessageMetatable";

namespace {

// The message metatable from the registry, read raw.
void PushMessageMetatable(lua_State* L)
{
    lua_pushstring(L, kMessageMetatableName);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

TMessage** MessageSlot(lua_State* L, int index)
{
    void* block = lua_touserdata(L, index);
    if (!block || !lua_getmetatable(L, index))
        return nullptr;
    PushMessageMetatable(L);
    // Compares identity without running "__eq"; a missing registry entry is nil here and never
    // matches. Both values are then popped, leaving the stack as it was.
    bool matches = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return matches ? static_cast<TMessage**>(block) : nullptr;
}

int MessageGc(lua_State* L)
{
    TMessage** slot = MessageSlot(L, 1);
    // The slot is nulled after the delete, so a repeated finaliser call does nothing and
    // LuaToPointer then gives null.
    if (slot && *slot) {
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

int MessageIndex(lua_State* L)
{
    TMessage* message = LuaToPointer(L, 1);
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    if (!message || !key) {
        lua_pushnil(L);
    } else if (std::strcmp(key, "type") == 0) {
        lua_pushnumber(L, message->GetKind());
    } else if (std::strcmp(key, "name") == 0) {
        LuaPushStr(L, message->GetName());
    } else {
        lua_pushnil(L);
    }
    return 1;
}

}  // namespace

void LuaRegisterMessageMetatable(lua_State* L)
{
    // The table is pushed whether new or already present, so the single pop below balances both
    // cases.
    if (luaL_newmetatable(L, kMessageMetatableName)) {
        lua_pushcfunction(L, MessageGc);
        LuaRawSetField(L, -2, "__gc");
        lua_pushcfunction(L, MessageIndex);
        LuaRawSetField(L, -2, "__index");
    }
    lua_pop(L, 1);
}

void PushLuaMessage(lua_State* L, TMessage* message)
{
    // Without the metatable the object could neither be read back nor free
    // its message.
    LuaRegisterMessageMetatable(L);
    auto** slot = static_cast<TMessage**>(lua_newuserdata(L, sizeof(TMessage*)));
    *slot = message;
    PushMessageMetatable(L);
    lua_setmetatable(L, -2);
}

TMessage* LuaToPointer(lua_State* L, int index)
{
    TMessage** slot = MessageSlot(L, index);
    return slot ? *slot : nullptr;
}

const void* TLuaMessageWrapper::ClassId()
{
    return reinterpret_cast<const void*>(&TLuaMessageWrapper::ClassId);
}

TLuaMessageWrapper::TLuaMessageWrapper(lua_State* L) : TMessage(), m_holder(L)
{
    // The holder popped the object from L, possibly a coroutine; Push puts it on the main thread's
    // stack, so reading and popping happen there.
    lua_State* main = m_holder.GetLuaState();
    m_holder.Push();
    if (TMessage* source = LuaToPointer(main, -1)) {
        SetKind(source->GetKind());
        SetName(source->GetName());
        SetWindow(source->GetWindow());
    }
    lua_pop(main, 1);
}

}  // namespace TR50
