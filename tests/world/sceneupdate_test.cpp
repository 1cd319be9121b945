// The scene's update: chains between rooms and what they save, a target
// room that fails, game over ahead of a pending chain, popups whose texts
// reach the dialog byte for byte, the music volume, the elapsed time, the
// story movie holding scene changes back, sub-scenes opened, reused and
// returned from, and the rebuild after a device reset.
#include <gtest/gtest.h>

#include <string>

#include "actorroom_fixture.h"
#include "game/framework/gamewindow.h"
#include "game/framework/qzmodalwindow.h"
#include "game/framework/windowclassregistrar.h"
#include "game/world/subgame.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Runs small Lua rooms through a scene's update and checks the outcome in the scene, the live game
// state and the saved game. Every test begins in room "start" with "menu" as the scene before it,
// so an untouched state reads "start/menu". Scripts only leave requests on the scene; a later
// Step() or Update() carries them out, which is why many tests look both before and after it. The
// live state is a singleton that the tests change, while the saved one is read back from the
// store, so comparing the two shows whether a save took place.
class SceneUpdateTest : public ActorRoomFixture {
protected:
    void SetUp() override
    {
        ActorRoomFixture::SetUp();
        // A room that runs says so with a dialog, so a room that was skipped
        // shows nothing.
        AddRooms({{"start", "scene_spec = { actorlist = { { name = 'tilly' } } }\n"},
                  {"a", "GlobalLuaError('ran', 'a')\nscene_spec = {}\n"},
                  {"b", "scene_spec = { actorlist = { { name = 'cat' } } }\n"},
                  {"mini", "scene_spec = {}\n"},
                  {"mini2", "scene_spec = { actorlist = { { name = 'ball' } } }\n"}});
        ASSERT_TRUE(Main().LoadSceneSpec("start"));
        // Two calls, so that "menu" becomes the last scene and "start" the current one. Neither
        // writes a save: a test that causes none still reads "/" from the store.
        tGamestate::Instance().SetScene("menu", false);
        tGamestate::Instance().SetScene("start", true);
    }
    // The scene names of the saved game, as "current/last".
    std::string SavedScenes()
    {
        // A separate object is filled from slot 0 of the current user, so the live singleton can
        // neither hide a missing save nor be changed by the check. With nothing saved both names
        // are empty and the result is "/".
        tGamestate saved;
        saved.LoadGame(*store, 0, store->GetCurrentUser(), true);
        return std::string(saved.GetCurrentScene().c_str()) + "/" + saved.GetLastScene().c_str();
    }
    std::string StateScenes()
    {
        tGamestate& game = tGamestate::Instance();
        return std::string(game.GetCurrentScene().c_str()) + "/" + game.GetLastScene().c_str();
    }
};

TEST_F(SceneUpdateTest, TheLastChainOfAFrameWinsAndTheSaveNamesItAndTheRoomLeft)
{
    RoomRun("scene:ChainTo('a'); scene:ChainTo('b')");
    // Nothing happens inside the script call.
    EXPECT_EQ(Main().GetSceneName(), "start");
    Step();
    EXPECT_EQ(Main().GetSceneName(), "b");
    EXPECT_NE(Main().FindActor("cat"), nullptr);
    // The request is used up by the update; left in place, it would chain again on the next one.
    EXPECT_EQ(Main().GetChainToTarget(), "");
    EXPECT_EQ(StateScenes(), "b/start");
    EXPECT_EQ(SavedScenes(), "b/start");
    EXPECT_EQ(Dialogs(), "");
}

// A room with no script is refused at the call, told with the calling
// script's line: the player stays, nothing is saved, the room runs on.
TEST_F(SceneUpdateTest, AChainToARoomWithNoScriptIsToldAndThePlayerStays)
{
    // The leading newline puts the call on the script's second line, the one the dialog has to
    // name below.
    RoomRun("\nscene:ChainTo('nowhere')");
    const std::string dialogs = Dialogs();
    // rfind with position 0 matches only at the start of the text, so this is a prefix test; what
    // follows "File " is left open.
    EXPECT_EQ(dialogs.rfind("ChainTo|Room \"nowhere\": its script nowhere is not there; the player stays here\nFile ", 0),
              0u)
        << dialogs;
    EXPECT_NE(dialogs.find("\nLine 2\n"), std::string::npos) << dialogs;
    EXPECT_TRUE(logCapture.Contains("Script error: ChainTo: Room \"nowhere\""));
    EXPECT_EQ(Main().GetChainToTarget(), "");
    Step();
    EXPECT_EQ(Main().GetSceneName(), "start");
    EXPECT_EQ(StateScenes(), "start/menu");
    EXPECT_EQ(SavedScenes(), "/");
    RoomRun("scene:ChainTo('b')");
    Step();
    EXPECT_EQ(Main().GetSceneName(), "b");
}

TEST_F(SceneUpdateTest, ATargetThatFailsToLoadBringsThePlayerBackToTheRoomLeft)
{
    // The script exists, so the check made at the call lets it through, and the error appears only
    // when the update runs the room.
    AddText("rooms/broken.lua", "error('broken room')\n");
    RoomRun("scene:ChainTo('rooms/broken.lua')");
    Step();
    EXPECT_TRUE(logCapture.Contains("ChainTo failed to load rooms/broken.lua"));
    EXPECT_EQ(Main().GetSceneName(), "start");
    EXPECT_NE(Main().FindActor("tilly"), nullptr);
    // Coming back restores the last scene too: "start/menu", not "start/start". Unlike a chain
    // refused at the call, this one leaves a save behind, and it names the same pair.
    EXPECT_EQ(StateScenes(), "start/menu");
    EXPECT_EQ(SavedScenes(), "start/menu");
    // The room runs again as before.
    RoomRun("scene:ChainTo('b')");
    Step();
    EXPECT_EQ(Main().GetSceneName(), "b");
}

TEST_F(SceneUpdateTest, GameOverComesFirstAndLeavesAPendingChainForLater)
{
    // Pushed in this order, "pause" ends on top and "menu" at the bottom, so closing down through
    // "gametop" uncovers "menu".
    for (const char* name : {"menu", "gametop", "pause"}) {
        auto* modal = new qzModalWindow();
        modal->SetName(name);
        manager->PushModal(modal);
    }
    RoomRun("scene:ChainTo('b'); scene:GameOver()");
    Step();
    // The dialogs close down to and including the game's own.
    EXPECT_EQ(manager->GetTopModal()->GetName(), str("menu"));
    EXPECT_FALSE(Main().IsGameOverRequested());
    EXPECT_EQ(Main().GetSceneName(), "start");
    EXPECT_EQ(Main().GetChainToTarget(), "b");
    // The save made by game over has no current scene but keeps "menu" as the last one; with no
    // save at all this would read "/".
    EXPECT_EQ(SavedScenes(), "/menu");
    Step();
    EXPECT_EQ(Main().GetSceneName(), "b");
}

TEST_F(SceneUpdateTest, PopupTextsReachTheDialogByteForByte)
{
    AddText("scripts/popup.lua", "gPopups = (gPopups or '') .. gDialogTable[1] .. '|' .. gDialogTable.popupgfx .. '|'\n"
                                 "  .. gDialogTable.title .. '|' .. gDialogTable.body .. '\\n'\n");
    // The second row has an empty picture name and text that would break out of Lua source if
    // pasted into it: quotes, closing long brackets of several levels, a backslash followed by n,
    // and a call after a closing quote.
    const char* const texts[][3] = {
        {"gfx/star.png", "Well done", "You found the key."},
        {"", "Tilly's \"lamp\"", "[[ ]] ]=] ]=====] \\n '); os.exit() --"},
    };
    std::string expected;
    for (const auto& text : texts) {
        Main().DoPopup(text[0], text[1], text[2]);
        Step();
        expected += std::string("scripts/popup.lua|") + text[0] + "|" + text[1] + "|" + text[2] + "\n";
        EXPECT_EQ(Global("gPopups"), expected);
    }
    // Taken once.
    Step();
    EXPECT_EQ(Global("gPopups"), expected);
    EXPECT_EQ(Global("gScenePopupArgs"), "nil");
}

TEST_F(SceneUpdateTest, MusicVolumeMovesOncePerUpdateAndTheStepIsKept)
{
    RoomRun("scene:SetMusicVolumeSpeed(0.5); scene:SetMusicVolumeTarget(0)");
    const float expected[] = {0.5f, 0.0f, 0.0f};
    for (float volume : expected) {
        // The speed is a step per update and is not scaled by the frame time: from 1 the volume
        // goes to 0.5 and then 0, although each update lasts only 0.05 s. The third update shows
        // that it stays at the target.
        Step(1, 0.05f);
        EXPECT_FLOAT_EQ(Main().GetMusicVolumeCurrent(), volume);
        EXPECT_EQ(RoomValue("scene:IsMusicVolumeFadeDone()"), volume == 0.0f ? "true" : "false");
    }
    // Elapsed time is that of the latest update, not the 0.15 s sum of the three; in sixtieths of
    // a second it is 0.05 * 60 = 3.
    EXPECT_FLOAT_EQ(Main().GetElapsedTimeSec(), 0.05f);
    EXPECT_FLOAT_EQ(Main().GetElapsedTimeJiff(), 3.0f);
    // A full step would overshoot, 0.2 + 0.25 = 0.45, so the volume has to stop at the target of
    // 0.3.
    RoomRun("scene:SetMusicVolumeCurrent(0.2); scene:SetMusicVolumeTarget(0.3); scene:SetMusicVolumeSpeed(0.25)");
    Step();
    EXPECT_FLOAT_EQ(Main().GetMusicVolumeCurrent(), 0.3f);
}

TEST_F(SceneUpdateTest, AStoryMovieHoldsChainsAndActorsButNotTheMusic)
{
    // The command sets "steps" only after its first yield returns, so the value stays nil as long
    // as the actor is not run on.
    AddRooms({{"start", "scene_spec = { actorlist = { { name = 'tilly', command = function(self)\n"
                        "  while true do coroutine.yield(RESUME.NOW); steps = (steps or 0) + 1 end end } } }\n"},
              {"b", "scene_spec = {}\n"}});
    ASSERT_TRUE(Main().LoadSceneSpec("start"));
    TStoryPlayer::Get().Queue("intro");
    RoomRun("scene:ChainTo('b'); scene:SetMusicVolumeSpeed(0.5); scene:SetMusicVolumeTarget(0)");
    // Two updates of 0.5 are just enough to take the music from 1 to 0 while the chain stays
    // pending.
    Step(2);
    EXPECT_EQ(Main().GetSceneName(), "start");
    EXPECT_EQ(RoomValue("steps"), "nil");
    EXPECT_FLOAT_EQ(Main().GetMusicVolumeCurrent(), 0.0f);
    // With the movie gone, the chain asked for earlier is carried out without being requested
    // again.
    TStoryPlayer::Get().Reset();
    Step();
    EXPECT_EQ(Main().GetSceneName(), "b");
}

TEST_F(SceneUpdateTest, ASubSceneIsOpenedReusedAndReturnedFrom)
{
    RoomRun("scene:ChainToSubScene('mini')");
    // The script already sees a sub-scene as happening once it is requested, though the slot stays
    // empty until the update.
    EXPECT_EQ(RoomValue("scene:SubSceneHappening()"), "true");
    EXPECT_EQ(GetSubSceneSlot(), nullptr);
    Step();
    tScene* sub = GetSubSceneSlot();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetSceneName(), "mini");
    EXPECT_EQ(Main().GetSceneName(), "start");
    EXPECT_TRUE(Main().IsCoveredBySubScene());
    EXPECT_FALSE(sub->IsCoveredBySubScene());
    EXPECT_EQ(RoomValue("scene:SubSceneHappening()", sub), "false");
    EXPECT_EQ(GetActiveSceneSlot(), sub);

    // The sub-scene chains on inside itself.
    RoomRun("scene:ChainToSubScene('mini2')", sub);
    // Only the sub-scene is updated here. It loads the new room into the same object, so the
    // pointer taken earlier stays valid.
    sub->Update(kStep);
    EXPECT_EQ(GetSubSceneSlot(), sub);
    EXPECT_EQ(sub->GetSceneName(), "mini2");
    EXPECT_NE(sub->FindActor("ball"), nullptr);

    // Asked on the main scene, the return is the sub-scene's.
    RoomRun("scene:ReturnFromScene()");
    EXPECT_TRUE(sub->IsReturnRequested());
    EXPECT_FALSE(Main().IsReturnRequested());
    EXPECT_EQ(Main().GetChainToTarget(), "");
    // A temporary TWorld is enough to clear the sub-scene. The pointer "sub" must not be used from
    // here on.
    TWorld().DeleteSubScene();
    EXPECT_FALSE(Main().IsCoveredBySubScene());

    // Without a sub-scene it chains to the game state's return scene.
    tGamestate::Instance().SetReturnFromScene("b");
    RoomRun("scene:ReturnFromScene()");
    EXPECT_EQ(Main().GetChainToTarget(), "b");
}

TEST_F(SceneUpdateTest, TheSubGameWindowFollowsTheSubSceneAndIsMadeByItsName)
{
    bool registered = false;
    for (const WindowClassRegistrar* registrar : GetWindowClassRegistrars())
        registered |= std::string(registrar->GetTypeName()) == "tSubGame";
    EXPECT_TRUE(registered);
    tSubGame window;
    EXPECT_STREQ(window.GetClassName(), "tSubGame");
    const TPoint point(5, 5);
    // An odd size shows whether Draw touches the window: without a sub-scene it stays 10 wide, and
    // with one it becomes 1024 x 768 at the origin.
    window.SetSize(10, 10);
    window.Draw();
    EXPECT_EQ(window.GetWidth(), 10);
    EXPECT_FALSE(window.OnMouseDown(&point));
    EXPECT_FALSE(window.OnMouseMove(&point));
    Main().ChainToSubScene("mini");
    Step();
    ASSERT_NE(GetSubSceneSlot(), nullptr);
    window.Draw();
    EXPECT_EQ(window.GetWidth(), 1024);
    EXPECT_EQ(window.GetHeight(), 768);
    EXPECT_EQ(window.GetPosition(), TPoint(0, 0));
}

TEST_F(SceneUpdateTest, ADeviceResetRebuildsTheBackgroundsOfBothScenes)
{
    InstallGameWorld();
    AddImage("quest/sky.png");
    AddRooms({{"start", "scene_spec = { bg_image = 'sky.png' }\n"}, {"mini", "scene_spec = { bg_image = 'sky.png' }\n"}});
    ASSERT_TRUE(Main().LoadSceneSpec("start"));
    Main().ChainToSubScene("mini");
    Step();
    tScene* sub = GetSubSceneSlot();
    ASSERT_NE(sub, nullptr);
    // Holds the old tiles past the rebuild, in the order main scene, sub-scene; the second loop
    // goes through the scenes in the same order to match them by index.
    std::vector<TSpritePtr> before;
    for (tScene* scene : {&Main(), sub}) {
        SCOPED_TRACE(scene == sub ? "sub scene" : "main scene");
        // Both scenes' tiles are compared after the task runs: without them
        // there is nothing to compare.
        ASSERT_EQ(scene->GetBackgroundLayers().size(), 1u);
        ASSERT_EQ(scene->GetBackgroundLayers()[0].tiles.size(), 1u);
        before.push_back(scene->GetBackgroundLayers()[0].tiles[0]);
    }
    tTRLTask task;
    EXPECT_TRUE(task.Run());
    size_t i = 0;
    for (tScene* scene : {&Main(), sub}) {
        SCOPED_TRACE(scene == sub ? "sub scene" : "main scene");
        const tBackgroundLayer& layer = scene->GetBackgroundLayers()[0];
        EXPECT_EQ(layer.tiles.size(), 1u);
        // Skips the scene instead of ending the test, so the other one is still checked; the index
        // has to advance here as well to stay in step.
        if (layer.tiles.size() != 1u) {
            ++i;
            continue;
        }
        EXPECT_NE(layer.tiles[0], before[i]);
        EXPECT_EQ(layer.tiles[0]->GetParent(), scene->GetWorldRoot().get());
        // The old tile must have left the tree; still attached, it would remain there beside its
        // replacement.
        EXPECT_EQ(before[i]->GetParent(), nullptr);
        EXPECT_EQ(layer.tiles[0]->GetTexture(), layer.texture);
        ++i;
    }
    // Takes back the world installed at the top of this test, so that it does not stay set for
    // later ones.
    SetGameWorld(nullptr);
}

}  // namespace
