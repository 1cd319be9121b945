// Messages in Lua. A TMessage handed to Lua becomes a full userdata holding
// the message's address, with the registry's "cvMessageMetatable" as its
// metatable; the Lua object owns the message from then on and its finaliser
// deletes it. TLuaMessageWrapper turns such a Lua object back into an engine
// message that can travel through the message queue, keeping the Lua object
// (and so the message it points to) alive while the wrapper lives.
#pragma once

#include <lua.hpp>

#include "core/script/luawrappers.h"
#include "core/base/message.h"

namespace TR50 {

// The registry name of the metatable of Lua message objects.
extern const char* const kMessageMetatableName;

// Creates the metatable of message objects in the registry when it does not
// exist yet: "__gc" deletes the held message, "__index" answers "type" (the
// kind) and "name" and nil for anything else. The window script calls it.
void LuaRegisterMessageMetatable(lua_State* L);

// Pushes a new message object holding the pointer (ownership passes to the
// Lua object), with the metatable from the registry (created as above when
// the state has none yet).
void PushLuaMessage(lua_State* L, TMessage* message);

// The message held by the value at the index when it is a message object
// (a userdata with the message metatable); null for anything else.
TMessage* LuaToPointer(lua_State* L, int index);

// The registry holder inside a TLuaMessageWrapper.
class TLuaMessage : public TLuaObjectWrapper {
public:
    explicit TLuaMessage(lua_State* L) : TLuaObjectWrapper(L) {}
    ~TLuaMessage() override = default;
};

class TLuaMessageWrapper : public TMessage {
public:
    // Takes the message object on top of L's stack (popped) and copies its
    // message's kind, name and window. A value that is not a message object
    // is still held, and the wrapper stays an empty message.
    explicit TLuaMessageWrapper(lua_State* L);
    // Clears the registry entry, after which Lua may collect the object.
    ~TLuaMessageWrapper() override = default;

    static const void* ClassId();
    const char* GetClassName() const override { return "TLuaMessageWrapper"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TMessage::IsA(classId); }

    // Pushes the Lua message object onto L (the main thread or the running
    // coroutine).
    void PushLuaObject(lua_State* L) const { m_holder.PushTo(L); }

private:
    TLuaMessage m_holder;
};

}  // namespace TR50
