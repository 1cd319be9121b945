// The scene's quit, pause and movie requests, and the actor's Lua face: the
// methods of the class "tGirl".
#include "core/base/apphost.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/luabinding.h"
#include "game/framework/storyplayer.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/scene.h"

namespace TR50 {

void tScene::QuitGame()
{
    if (TAppHost* app = TAppHost::Get()) app->PostQuit(0);
}

void tScene::QuitToLastMenu()
{
    if (TGame* game = GetGameInstance()) game->SendGameMessage("quit_last");
}

void tScene::PauseGame()
{
    if (TGame* game = GetGameInstance()) game->ShowPauseDialog();
}

void tScene::DisplayFlash(const str& movie) { GlobalFlash(movie); }

int tGirl::LuaSpawn(LuaStack& stack)
{
    if (!m_scene) {
        stack.PushNil();
        return 1;
    }
    if (stack.GetTop() >= 2) stack.PushValue(2);
    else stack.PushNil();
    LuaPushObject(stack, m_scene->SpawnActor(stack, m_position));
    return 1;
}

// Every method of the class "tGirl", in the order rooms have always seen
// them registered.
void tGirl::RegisterMethods(LuaStack& stack)
{
    stack.DefMethod(&tGirl::SetEmotion, "SetEmotion");
    stack.DefMethod(&tGirl::LuaGetEmotion, "GetEmotion");
    stack.DefMethod(&tGirl::ClearEmotion, "ClearEmotion");
    stack.DefMethod(&tGirl::LastingEmotion, "LastingEmotion");
    stack.DefMethod(&tGirl::QuickEmotion, "QuickEmotion");
    stack.DefMethod(&tGirl::SetAppropriateAnim, "SetAppropriateAnim");
    stack.DefMethod(&tGirl::LoadParty, "LoadParty");
    stack.DefMethod(&tGirl::LoadPartyDepth, "LoadPartyDepth");
    stack.DefMethod(&tGirl::SetPartyOffset, "SetPartyOffset");
    stack.DefMethod(&tGirl::LuaGetPartyOffset, "GetPartyOffset");
    stack.DefMethod(&tGirl::DumpParty, "DumpParty");
    stack.DefMethod(&tGirl::IsPartyDone, "IsPartyDone");
    stack.DefMethod(&tGirl::LoadPartyContainer, "LoadPartyContainer");
    stack.DefMethod(&tGirl::SetVisible, "SetVisible");
    stack.DefMethod(&tGirl::SetTint, "SetTint");
    stack.DefMethod(&tGirl::SetAlpha, "SetAlpha");
    stack.DefMethod(&tGirl::GetAlpha, "GetAlpha");
    stack.DefMethod(&tGirl::SetRadians, "SetRadians");
    stack.DefMethod(&tGirl::GetRadians, "GetRadians");
    stack.DefMethod(&tGirl::SetDegrees, "SetDegrees");
    stack.DefMethod(&tGirl::GetDegrees, "GetDegrees");
    stack.DefMethod(&tGirl::SetRotationPoint, "SetRotationPoint");
    stack.DefMethod(&tGirl::GetRotationPoint, "GetRotationPoint");
    stack.DefMethod(&tGirl::SetScale, "SetScale");
    stack.DefMethod(&tGirl::SetScaleXY, "SetScaleXY");
    stack.DefMethod(&tGirl::SetScaleX, "SetScaleX");
    stack.DefMethod(&tGirl::GetScaleX, "GetScaleX");
    stack.DefMethod(&tGirl::SetScaleY, "SetScaleY");
    stack.DefMethod(&tGirl::GetScaleY, "GetScaleY");
    stack.DefMethod(&tGirl::SetHFlip, "SetHFlip");
    stack.DefMethod(&tGirl::SetVFlip, "SetVFlip");
    stack.DefMethod(&tGirl::GetHFlip, "GetHFlip");
    stack.DefMethod(&tGirl::GetVFlip, "GetVFlip");
    stack.DefMethod(&tGirl::LoadImage, "LoadImage");
    stack.DefMethod(&tGirl::LoadFrame, "LoadFrame");
    stack.DefMethod(&tGirl::HasGraphics, "HasGraphics");
    stack.DefMethod(&tGirl::GetImageSize, "GetImageSize");
    stack.DefMethod(&tGirl::GetImageOffset, "GetImageOffset");
    stack.DefMethod(&tGirl::LoadAnimFile, "LoadAnimFile");
    stack.DefMethod(&tGirl::DumpAnimFile, "DumpAnimFile");
    stack.DefMethod(&tGirl::PlayAnim, "PlayAnim");
    stack.DefMethod(&tGirl::StopAnim, "StopAnim");
    stack.DefMethod(&tGirl::PlayAnim_LL, "PlayAnim_LL");
    stack.DefMethod(&tGirl::SetFrameByIndex, "SetFrameByIndex");
    stack.DefMethod(&tGirl::SetFrameByName, "SetFrameByName");
    stack.DefMethod(&tGirl::SetDepthMode, "SetDepthMode");
    stack.DefMethod(&tGirl::SetDepthValue, "SetDepthValue");
    stack.DefMethod(&tGirl::GetDepthValue, "GetDepthValue");
    stack.DefMethod(&tGirl::Face, "Face");
    stack.DefMethod(&tGirl::FaceNow, "FaceNow");
    stack.DefMethod(&tGirl::FaceActor, "FaceActor");
    stack.DefMethod(&tGirl::FaceXY, "FaceXY");
    stack.DefMethod(&tGirl::GetCurFacing, "GetCurFacing");
    stack.DefMethod(&tGirl::GetCurFacing4, "GetCurFacing4");
    stack.DefMethod(&tGirl::SetTurnDelay, "SetTurnDelay");
    stack.DefMethod(&tGirl::LoadZone, "LoadZone");
    stack.DefMethod(&tGirl::GetActiveZone, "GetZone");
    stack.DefMethod(&tGirl::DumpZone, "DumpZone");
    stack.DefMethod(&tGirl::SetZoneActive, "SetZoneActive");
    stack.DefMethod(&tGirl::CreateZoneFromFrame, "CreateZoneFromFrame");
    stack.DefMethod(&tGirl::ApplyZoneScale, "ApplyZoneScale");
    stack.DefMethod(&tGirl::GetZoneWalkToPoint, "GetZoneWalkToPoint");
    stack.DefMethod(&tGirl::SetHitTesting, "SetHitTesting");
    stack.DefMethod(&tGirl::LuaSpawn, "Spawn");
    stack.DefMethod(&tGirl::StartProc, "StartProc");
    stack.DefMethod(&tGirl::Signal, "Signal");
    stack.DefMethod(&tGirl::Expire, "Expire");
    stack.DefMethod(&tGirl::ExpireNow, "ExpireNow");
    stack.DefMethod(&tGirl::SetSaySpec, "SetSaySpec");
    stack.DefMethod(&tGirl::LuaModifySaySpec, "ModifySaySpec");
    stack.DefMethod(&tGirl::Say, "Say");
    stack.DefMethod(&tGirl::SayBG, "SayBG");
    stack.DefMethod(&tGirl::SayRaw, "SayRaw");
    stack.DefMethod(&tGirl::StopMouth, "StopMouth");
    stack.DefMethod(&tGirl::SayRawEx, "SayRawEx");
    stack.DefMethod(&tGirl::SayRawBG, "SayRawBG");
    stack.DefMethod(&tGirl::TextToImage, "TextToImage");
    stack.DefMethod(&tGirl::AltTextToImage, "AltTextToImage");
    stack.DefMethod(&tGirl::AltTextToImageEx, "AltTextToImageEx");
    stack.DefMethod(&tGirl::SetPolygon, "SetPolygon");
    stack.DefMethod(&tGirl::SetPolygonFromZone, "SetPolygonFromZone");
    stack.DefMethod(&tGirl::SetWalkSpeed, "SetWalkSpeed");
    stack.DefMethod(&tGirl::GetWalkSpeed, "GetWalkSpeed");
    stack.DefMethod(&tGirl::AtTarget, "AtTarget");
    stack.DefMethod(&tGirl::LuaWalkTo, "WalkTo");
    stack.DefMethod(&tGirl::WalkToXY, "WalkToXY");
    stack.DefMethod(&tGirl::StopWalking, "StopWalking");
    stack.DefMethod(&tGirl::SetPositionXY, "SetPositionXY");
    stack.DefMethod(&tGirl::SetPosition, "SetPosition");
    stack.DefMethod(&tGirl::GetPosition, "GetPosition");
    stack.DefMethod(&tGirl::GetScreenPosition, "GetScreenPosition");
    stack.DefMethod(&tGirl::JumpToXY, "JumpToXY");
    stack.DefMethod(&tGirl::JumpToNamedPoint, "JumpToNamedPoint");
    stack.DefMethod(&tGirl::SetHotSpot, "SetHotSpot");
    stack.DefMethod(&tGirl::GetHotSpot, "GetHotSpot");
    stack.DefMethod(&tGirl::SetMode, "SetMode");
    stack.DefMethod(&tGirl::GetMode, "GetMode");
    stack.DefMethod(&tGirl::AddFlag, "AddFlag");
    stack.DefMethod(&tGirl::ClearFlag, "ClearFlag");
    stack.DefMethod(&tGirl::TestFlag, "TestFlag");
    stack.DefMethod(&tGirl::SetPointAtCursor, "SetPointAtCursor");
    stack.DefMethod(&tGirl::SetDesiredAngle, "SetDesiredAngle");
    stack.DefMethod(&tGirl::GetPolyName, "GetPolyName");
    stack.DefMethod(&tGirl::WasClicked, "WasClicked");
    stack.DefMethod(&tGirl::GetBGScale, "GetBGScale");
    stack.DefMethod(&tGirl::GenerateHaloSprite, "GenerateHaloSprite");
    stack.DefMethod(&tGirl::DumpHaloSprite, "DumpHaloSprite");
}

}  // namespace TR50
