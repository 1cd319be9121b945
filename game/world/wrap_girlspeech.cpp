// The Lua methods of actors for animation, facing, emotions, speech and
// images (added to the class "tGirl" by RegisterAnimSpeechMethods).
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

void tGirl::RegisterAnimSpeechMethods(LuaStack& stack)
{
    // Emotions and facing.
    stack.DefMethod(&tGirl::SetEmotion, "SetEmotion");
    stack.DefMethod(&tGirl::LuaGetEmotion, "GetEmotion");
    stack.DefMethod(&tGirl::ClearEmotion, "ClearEmotion");
    stack.DefMethod(&tGirl::QuickEmotion, "QuickEmotion");
    stack.DefMethod(&tGirl::LastingEmotion, "LastingEmotion");
    stack.DefMethod(&tGirl::Face, "Face");
    stack.DefMethod(&tGirl::FaceNow, "FaceNow");
    stack.DefMethod(&tGirl::FaceXY, "FaceXY");
    stack.DefMethod(&tGirl::FaceActor, "FaceActor");
    stack.DefMethod(&tGirl::SetDesiredAngle, "SetDesiredAngle");
    stack.DefMethod(&tGirl::GetCurFacing, "GetCurFacing");
    stack.DefMethod(&tGirl::GetCurFacing4, "GetCurFacing4");
    stack.DefMethod(&tGirl::SetTurnDelay, "SetTurnDelay");
    // Animation.
    stack.DefMethod(&tGirl::SetAppropriateAnim, "SetAppropriateAnim");
    stack.DefMethod(&tGirl::PlayAnim, "PlayAnim");
    stack.DefMethod(&tGirl::PlayAnim_LL, "PlayAnim_LL");
    stack.DefMethod(&tGirl::StopAnim, "StopAnim");
    stack.DefMethod(&tGirl::SetFrameByIndex, "SetFrameByIndex");
    stack.DefMethod(&tGirl::SetFrameByName, "SetFrameByName");
    stack.DefMethod(&tGirl::LoadAnimFile, "LoadAnimFile");
    stack.DefMethod(&tGirl::DumpAnimFile, "DumpAnimFile");
    // Speech.
    stack.DefMethod(&tGirl::Say, "Say");
    stack.DefMethod(&tGirl::SayBG, "SayBG");
    stack.DefMethod(&tGirl::SayRaw, "SayRaw");
    stack.DefMethod(&tGirl::SayRawBG, "SayRawBG");
    stack.DefMethod(&tGirl::SayRawEx, "SayRawEx");
    stack.DefMethod(&tGirl::StopMouth, "StopMouth");
    stack.DefMethod(&tGirl::SetSaySpec, "SetSaySpec");
    stack.DefMethod(&tGirl::LuaModifySaySpec, "ModifySaySpec");
    // Images, party and halo.
    stack.DefMethod(&tGirl::LoadImage, "LoadImage");
    stack.DefMethod(&tGirl::LoadFrame, "LoadFrame");
    stack.DefMethod(&tGirl::HasGraphics, "HasGraphics");
    stack.DefMethod(&tGirl::GetImageSize, "GetImageSize");
    stack.DefMethod(&tGirl::GetImageOffset, "GetImageOffset");
    stack.DefMethod(&tGirl::TextToImage, "TextToImage");
    stack.DefMethod(&tGirl::AltTextToImage, "AltTextToImage");
    stack.DefMethod(&tGirl::AltTextToImageEx, "AltTextToImageEx");
    stack.DefMethod(&tGirl::SetPolygon, "SetPolygon");
    stack.DefMethod(&tGirl::LoadParty, "LoadParty");
    stack.DefMethod(&tGirl::LoadPartyDepth, "LoadPartyDepth");
    stack.DefMethod(&tGirl::LoadPartyContainer, "LoadPartyContainer");
    stack.DefMethod(&tGirl::SetPartyOffset, "SetPartyOffset");
    stack.DefMethod(&tGirl::LuaGetPartyOffset, "GetPartyOffset");
    stack.DefMethod(&tGirl::DumpParty, "DumpParty");
    stack.DefMethod(&tGirl::IsPartyDone, "IsPartyDone");
    stack.DefMethod(&tGirl::GenerateHaloSprite, "GenerateHaloSprite");
    // Plain fields of the drawing.
    stack.DefMethod(&tGirl::SetTint, "SetTint");
    stack.DefMethod(&tGirl::SetAlpha, "SetAlpha");
    stack.DefMethod(&tGirl::GetAlpha, "GetAlpha");
    stack.DefMethod(&tGirl::SetScale, "SetScale");
    stack.DefMethod(&tGirl::SetScaleXY, "SetScaleXY");
    stack.DefMethod(&tGirl::SetScaleX, "SetScaleX");
    stack.DefMethod(&tGirl::GetScaleX, "GetScaleX");
    stack.DefMethod(&tGirl::SetScaleY, "SetScaleY");
    stack.DefMethod(&tGirl::GetScaleY, "GetScaleY");
    stack.DefMethod(&tGirl::SetRadians, "SetRadians");
    stack.DefMethod(&tGirl::GetRadians, "GetRadians");
    stack.DefMethod(&tGirl::SetDegrees, "SetDegrees");
    stack.DefMethod(&tGirl::GetDegrees, "GetDegrees");
    stack.DefMethod(&tGirl::SetRotationPoint, "SetRotationPoint");
    stack.DefMethod(&tGirl::GetRotationPoint, "GetRotationPoint");
    stack.DefMethod(&tGirl::SetHFlip, "SetHFlip");
    stack.DefMethod(&tGirl::GetHFlip, "GetHFlip");
    stack.DefMethod(&tGirl::SetVFlip, "SetVFlip");
    stack.DefMethod(&tGirl::GetVFlip, "GetVFlip");
    stack.DefMethod(&tGirl::SetVisible, "SetVisible");
    stack.DefMethod(&tGirl::DumpHaloSprite, "DumpHaloSprite");
}

}  // namespace TR50
