// The Lua methods of the actors' threads, flags, depth and expiry, and of
// the scene's update, scene changes and sub-scenes.
#include "core/base/apphost.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/luabinding.h"
#include "game/framework/storyplayer.h"
#include "game/world/girl.h"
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

void tGirl::RegisterThreadMethods(LuaStack& stack)
{
    stack.DefMethod(&tGirl::StartProc, "StartProc");
    stack.DefMethod(&tGirl::Signal, "Signal");
    stack.DefMethod(&tGirl::Expire, "Expire");
    stack.DefMethod(&tGirl::ExpireNow, "ExpireNow");
    stack.DefMethod(&tGirl::AddFlag, "AddFlag");
    stack.DefMethod(&tGirl::ClearFlag, "ClearFlag");
    stack.DefMethod(&tGirl::TestFlag, "TestFlag");
    stack.DefMethod(&tGirl::SetDepthMode, "SetDepthMode");
    stack.DefMethod(&tGirl::SetDepthValue, "SetDepthValue");
    stack.DefMethod(&tGirl::GetDepthValue, "GetDepthValue");
    stack.DefMethod(&tGirl::SetMode, "SetMode");
    stack.DefMethod(&tGirl::GetMode, "GetMode");
}

void tScene::RegisterUpdateMethods(LuaStack& stack)
{
    stack.DefMethod(&tScene::ChainTo, "ChainTo");
    stack.DefMethod(&tScene::ChainToSubScene, "ChainToSubScene");
    stack.DefMethod(&tScene::ReturnFromScene, "ReturnFromScene");
    stack.DefMethod(&tScene::SubSceneHappening, "SubSceneHappening");
    stack.DefMethod(&tScene::GameOver, "GameOver");
    stack.DefMethod(&tScene::DoPopup, "DoPopup");
    stack.DefMethod(&tScene::QuitGame, "QuitGame");
    stack.DefMethod(&tScene::QuitToLastMenu, "QuitToLastMenu");
    stack.DefMethod(&tScene::PauseGame, "PauseGame");
    stack.DefMethod(&tScene::DisplayFlash, "DisplayFlash");
    stack.DefMethod(&tScene::SetOpaque, "SetOpaque");
    stack.DefMethod(&tScene::SetMusicVolumeCurrent, "SetMusicVolumeCurrent");
    stack.DefMethod(&tScene::SetMusicVolumeTarget, "SetMusicVolumeTarget");
    stack.DefMethod(&tScene::SetMusicVolumeSpeed, "SetMusicVolumeSpeed");
    stack.DefMethod(&tScene::IsMusicVolumeFadeDone, "IsMusicVolumeFadeDone");
    stack.DefMethod(&tScene::GetElapsedTimeSec, "GetElapsedTimeSec");
    stack.DefMethod(&tScene::GetElapsedTimeJiff, "GetElapsedTimeJiff");
}

}  // namespace TR50
