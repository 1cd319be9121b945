// The scene's Lua methods of its camera, room scales, fade, slide, drawing
// and input, and the hover label's style globals.
#include <lua.hpp>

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

int tScene::LuaCheckWorldPoint(LuaStack& stack)
{
    LuaPushObject(stack, CheckWorldPoint(LuaArg<TVec2>::Get(stack, 2)));
    return 1;
}

void tScene::RegisterDrawingMethods(LuaStack& stack)
{
    // Camera, room scales, fade and slide.
    stack.DefMethod(&tScene::SetCameraPosition, "SetCameraPosition");
    stack.DefMethod(&tScene::GetCameraPosition, "GetCameraPosition");
    stack.DefMethod(&tScene::SetCameraMargin, "SetCameraMargin");
    stack.DefMethod(&tScene::GetCameraMargin, "GetCameraMargin");
    stack.DefMethod(&tScene::LuaSetCameraFollowActor, "SetCameraFollowActor");
    stack.DefMethod(&tScene::SetWorldBounds, "SetWorldBounds");
    stack.DefMethod(&tScene::SetScreenSize, "SetScreenSize");
    stack.DefMethod(&tScene::SetScreenPosition, "SetScreenPosition");
    stack.DefMethod(&tScene::SetRoomScale, "SetRoomScale");
    stack.DefMethod(&tScene::SetRoomScaleX, "SetRoomScaleX");
    stack.DefMethod(&tScene::ComputeRoomScale, "ComputeRoomScale");
    stack.DefMethod(&tScene::ComputeRoomScaleX, "ComputeRoomScaleX");
    stack.DefMethod(&tScene::SetFadeColor, "SetFadeColor");
    stack.DefMethod(&tScene::SetFadeTarget, "SetFadeTarget");
    stack.DefMethod(&tScene::SetFadeSpeed, "SetFadeSpeed");
    stack.DefMethod(&tScene::SetFadeOverHud, "SetFadeOverHud");
    stack.DefMethod(&tScene::IsFadeDone, "IsFadeDone");
    stack.DefMethod(&tScene::SetDrawEnvSlidePos, "SetDrawEnvSlidePos");
    stack.DefMethod(&tScene::SetDrawEnvSlideSpeed, "SetDrawEnvSlideSpeed");
    stack.DefMethod(&tScene::SetDrawEnvSlideLocation, "SetDrawEnvSlideLocation");
    stack.DefMethod(&tScene::IsDrawEnvSlideDone, "IsDrawEnvSlideDone");
    // Drawing.
    stack.DefMethod(&tScene::CreateMaskingTexture, "CreateMaskingTexture");
    stack.DefMethod(&tScene::RenderIntoMaskingTexture, "RenderIntoMaskingTexture");
    stack.DefMethod(&tScene::TestMaskingTexture, "TestMaskingTexture");
    stack.DefMethod(&tScene::SetTextBounds, "SetTextBounds");
    stack.DefMethod(&tScene::SetTextBoundsLTRB, "SetTextBoundsLTRB");
    stack.DefMethod(&tScene::SetTextBoundsXY, "SetTextBoundsXY");
    // Input.
    stack.DefMethod(&tScene::SetMode, "SetMode");
    stack.DefMethod(&tScene::GetMode, "GetMode");
    stack.DefMethod(&tScene::GetClickedAtWorld, "GetClickedAtWorld");
    stack.DefMethod(&tScene::GetClickedAtScreen, "GetClickedAtScreen");
    stack.DefMethod(&tScene::GetCursorPos, "GetCursorPos");
    stack.DefMethod(&tScene::LuaCheckWorldPoint, "CheckWorldPoint");
    stack.DefMethod(&tScene::GetNamedPoint, "GetNamedPoint");
    stack.DefMethod(&tScene::SetOverrideCursor, "SetOverrideCursor");
    stack.DefMethod(&tScene::SetValidClickSound, "SetValidClickSound");
    stack.DefMethod(&tScene::SetInvalidClickSound, "SetInvalidClickSound");
    stack.DefMethod(&tScene::LuaConversationMode, "ConversationMode");
    stack.DefMethod(&tScene::AbortBGConversation, "AbortBGConversation");
    stack.DefMethod(&tScene::IsBGConversationAborted, "IsBGConversationAborted");
    stack.DefMethod(&tScene::ZapZone, "ZapZone");
}

void tScene::RegisterDrawingGlobals(LuaStack& stack)
{
    stack.RegisterFunction(&SetToolTipFillColor, "SetToolTipFillColor");
    stack.RegisterFunction(&SetToolTipEdgeColor, "SetToolTipEdgeColor");
    stack.RegisterFunction(&SetToolTipMargins, "SetToolTipMargins");
}

}  // namespace TR50
