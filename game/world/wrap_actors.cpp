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

int tGirl::LuaModifySaySpec(LuaStack& stack)
{
    if (!stack.IsTable(2)) return 0;
    stack.PushValue(2);
    qzLuaTable table(stack.GetState(), "sayspec");
    m_saySpec.ApplySayTable(table);
    return 0;
}

// Every method of the class "tGirl", in the order rooms have always seen
// them registered.
void tGirl::RegisterMethods(LuaStack& stack)
{
    stack.DefMethod(&tGirl::LoadImage, "LoadImage");
    stack.DefMethod(&tGirl::LoadAnimFile, "LoadAnimFile");
    stack.DefMethod(&tGirl::SetDepthMode, "SetDepthMode");
    stack.DefMethod(&tGirl::SetDepthValue, "SetDepthValue");
    stack.DefMethod(&tGirl::GetDepthValue, "GetDepthValue");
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
    stack.DefMethod(&tGirl::GetPolyName, "GetPolyName");
    stack.DefMethod(&tGirl::WasClicked, "WasClicked");
    stack.DefMethod(&tGirl::GetBGScale, "GetBGScale");
}

}  // namespace TR50
