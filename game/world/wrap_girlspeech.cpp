// The Lua methods of actors for emotions and speech that read or push
// their own values.
#include "game/framework/luabinding.h"
#include "game/framework/luaobject.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"

namespace TR50 {

int tGirl::LuaGetEmotion(LuaStack& stack)
{
    stack.PushString(m_emotion);
    return 1;
}

int tGirl::LuaModifySaySpec(LuaStack& stack)
{
    if (!stack.IsTable(2)) return 0;
    stack.PushValue(2);
    qzLuaTable table(stack.GetState(), "sayspec");
    m_saySpec.ApplySayTable(table);
    return 0;
}

}  // namespace TR50
