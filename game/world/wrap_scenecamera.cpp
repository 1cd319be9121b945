// The scene's Lua methods of its camera and input that read their own
// arguments, and the hover label's style globals.
#include <lua.hpp>

#include "core/base/strformat.h"
#include "core/file/file.h"
#include "game/framework/luabinding.h"
#include "game/world/girl.h"
#include "game/world/scene.h"

namespace TR50 {

namespace {

void SetToolTipFillColor(TColor color) { tScene::ToolTipStyle().fill = color; }
void SetToolTipEdgeColor(TColor color) { tScene::ToolTipStyle().edge = color; }
void SetToolTipMargins(int x, int y)
{
    tScene::ToolTipStyle().marginX = x;
    tScene::ToolTipStyle().marginY = y;
}

}  // namespace

// lua-call-safe: the scene method "SetCameraFollowActor", run only by Lua
int tScene::LuaSetCameraFollowActor(LuaStack& stack)
{
    const int arg = 2;
    void* object = nullptr;
    if (stack.IsTable(arg)) {
        lua_getfield(stack.GetState(), arg, "this");
        if (stack.IsNil(-1)) {
            stack.Pop(1);
            m_followedActor = nullptr;
            return 0;
        }
        object = stack.IsLightUserdata(-1) ? stack.ToUserdata(-1) : nullptr;
        stack.Pop(1);
    } else if (stack.IsLightUserdata(arg)) {
        object = stack.ToUserdata(arg);
    } else {
        if (stack.IsNil(arg)) m_followedActor = nullptr;
        return 0;
    }
    // Only an actor of this room can be followed.
    if (tGirl* actor = FindActorObject(object)) m_followedActor = actor;
    return 0;
}

// lua-call-safe: the scene method "CheckWorldPoint", run only by Lua
int tScene::LuaCheckWorldPoint(LuaStack& stack)
{
    LuaPushObject(stack, CheckWorldPoint(LuaArg<TVec2>::Get(stack, 2)));
    return 1;
}

// lua-call-safe: the scene method "ChainTo", run only by Lua
int tScene::LuaChainTo(LuaStack& stack)
{
    const str target = LuaArg<str>::Get(stack, 2);
    if (target.IsNotEmpty() && !TFileSystem::FileExists(RoomScriptPath(target))) {
        LuaStack::ReportScriptError(
            stack, "ChainTo",
            StrFormat("Room \"%s\": its script %s is not there; the player stays here", target, RoomScriptPath(target)));
        return 0;
    }
    ChainTo(target);
    return 0;
}

void tScene::RegisterDrawingGlobals(LuaStack& stack)
{
    // The fill colour of the label that names the thing under the pointer.
    stack.RegisterFunction(&SetToolTipFillColor, "SetToolTipFillColor");
    // The edge colour of the label that names the thing under the pointer.
    stack.RegisterFunction(&SetToolTipEdgeColor, "SetToolTipEdgeColor");
    // The room between that label's text and its edge, across and down.
    stack.RegisterFunction(&SetToolTipMargins, "SetToolTipMargins");
}

}  // namespace TR50
