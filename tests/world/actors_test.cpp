// Actors: what their procedures wait for and when they wake, errors and
// yields where none may happen, replacing a running procedure, expiry,
// the flag word with its zero-mask reports, and the layers and depth of
// their sprites. Rooms are Lua text; the update step is driven by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actorroom_fixture.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameclock.h"
#include "game/framework/sfxmanager.h"
#include "game/world/actorenums.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Each test drives one procedure under controlled updates. The spawn command runs during loading
// up to its first yield, so a test can read the log before the first Step. Loading "room" again
// within a test starts over with an empty log and fresh actors.
class ActorsTest : public ActorRoomFixture {
protected:
    // A room with an actor "b" that stands still and an actor "a" that runs
    // the body as its procedure (self is the actor).
    void LoadActorRoom(const std::string& body)
    {
        // The body is pasted between the function header and its "end", so it may finish with a
        // return statement but must not close the function itself.
        AddRooms({{"room", "scene_spec = { actorlist = { { name = 'b' },\n"
                           "  { name = 'a', command = function(self)\n" +
                               body + "\n  end } } }\n"}});
        ASSERT_TRUE(Main().LoadSceneSpec("room"));
    }
    // Looks the actor up afresh on each call and dereferences the result, so it must not be used
    // once "a" has been removed; those checks call FindActor and compare with nullptr.
    tGirl& A() { return *Main().FindActor("a"); }
};

// Each case loads a new room, lets the procedure reach its yield and counts the updates until the
// log grows. Delays are in frames at 60 to the second: with steps of 0.25 s, 60 frames pass in
// update 4 and 30 frames in update 2. The order of the tests is fixed and does not follow the
// order of the yield's arguments, so a click made before update 2 loses to a 30-frame delay that
// ends there, although ON_CLICK is listed first.
TEST_F(ActorsTest, ProceduresWakeOnTheFirstConditionThatHolds)
{
    struct Case {
        const char* name;
        const char* yield;
        // Before update n (1-based): what the test does.
        int actAt;
        // A plain function pointer; the lambdas below capture nothing, so they convert to it.
        void (*act)(tScene&, tGirl&);
        // The update after which the procedure woke (0: never in 8), and
        // what the yield returned.
        int wokeAfter;
        const char* value;
    };
    auto click = [](tScene&, tGirl& a) { a.SetClickedFlag(true); };
    auto signal = [](tScene&, tGirl& a) { a.Signal(); };
    auto abort = [](tScene& s, tGirl&) { s.SetBgConversationAborted(true); };
    auto none = [](tScene&, tGirl&) {};
    const Case cases[] = {
        {"delay of 60 frames", "RESUME.ON_DELAY, 60", 0, none, 4, "2"},
        {"click before the delay", "RESUME.ON_DELAY, 30, RESUME.ON_CLICK", 1, click, 1, "4"},
        {"delay tested before click", "RESUME.ON_CLICK, RESUME.ON_DELAY, 30", 2, click, 2, "2"},
        {"background abort answers ON_ABORT", "RESUME.ON_BGABORT", 3, abort, 3, "8"},
        {"signal while waiting for it", "RESUME.ON_SIGNAL", 2, signal, 2, "6"},
        {"signal tested before the next update", "RESUME.NOW, RESUME.ON_SIGNAL", 1, signal, 1, "6"},
        {"signal while waiting for something else", "RESUME.ON_CLICK", 2, signal, 0, ""},
        {"waiting for nothing", "", 1, signal, 0, ""},
        {"codes outside 0 to 31 are ignored", "40, -3, RESUME.NOW", 0, none, 1, "3"},
        {"other actor by table", "RESUME.ON_OTHER_WALKTO, scene.b", 0, none, 1, "17"},
        {"other actor by name", "RESUME.ON_OTHER_WALKTO, 'b'", 0, none, 1, "17"},
        {"other actor missing", "RESUME.ON_OTHER_WALKTO, 'nobody'", 0, none, 0, ""},
        {"mouse not down", "RESUME.ON_MOUSE_NOT_DOWN", 0, none, 1, "5"},
        {"no say text on show", "RESUME.ON_CHOICE", 0, none, 1, "12"},
        {"walk target reached", "RESUME.ON_WALKTO", 0, none, 1, "1"},
    };
    // A signal counts only for a procedure that waits for it. Combined with RESUME.NOW it wins,
    // giving 6 and not 3, while a wait for a click alone or for nothing sleeps through all 8
    // updates.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadActorRoom(std::string("note('start'); note(tostring(coroutine.yield(") + c.yield + "))); note('end')");
        EXPECT_EQ(Log(), "start;");
        int woke = 0;
        for (int update = 1; update <= 8 && woke == 0; ++update) {
            // The act comes before the update of the same number, so a click with actAt 1 can wake
            // the procedure in update 1.
            if (update == c.actAt) c.act(Main(), A());
            Step();
            if (Log() != "start;") woke = update;
        }
        EXPECT_EQ(woke, c.wokeAfter);
        // The trailing "end;" shows that the procedure ran on past its yield after waking, and did
        // so once.
        if (c.wokeAfter) { EXPECT_EQ(Log(), std::string("start;") + c.value + ";end;"); }
    }
}

// The looping procedure waits for two codes of one sound record: one that answers when the
// record's deadline has passed, one when the record was marked done before that. For music these
// are 19 and 20.
TEST_F(ActorsTest, SoundRecordsWakeByTheirTimeOrTheirEarlyCompletion)
{
    struct Case {
        const char* yield;
        tVoxCompletion* record;
        const char* byTime;
        const char* early;
    };
    const Case cases[] = {
        {"RESUME.ON_MUSICQUITEDONE, RESUME.ON_MUSICDONE", &gMusicCompletion, "19", "20"},
        {"RESUME.ON_VOXQUITEDONE, RESUME.ON_VOXDONE", &gVoxCompletion, "13", "14"},
        {"RESUME.ON_BGVOXQUITEDONE, RESUME.ON_BGVOXDONE", &gBGVoxCompletion, "15", "16"},
    };
    // The records' deadlines are on the game clock, which runs on the
    // fixture's hand-driven engine time.
    ResumeGameClock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yield);
        // The records are global and may carry a state from earlier, so each case starts from a
        // reset one; otherwise the two idle updates below could already wake the procedure.
        c.record->Reset();
        LoadActorRoom(std::string("while true do note(tostring(coroutine.yield(") + c.yield + "))) end");
        Step(2);
        EXPECT_EQ(Log(), "");
        c.record->SetDone();
        Step();
        EXPECT_EQ(Log(), std::string(c.early) + ";");
        // Both hold: the time is tested first.
        c.record->SetDeadline(0.1f);
        // Step only hands seconds to the scene's update. The deadline of 0.1 is measured on the
        // game clock, so engine time has to be moved past it separately.
        FakeGameTime() += 200;
        Step();
        EXPECT_EQ(Log(), std::string(c.early) + ";" + c.byTime + ";");
        c.record->Reset();
        c.record->SetDone();
    }
}

// The procedure yields again within the same update that woke it. If that yield left the click
// standing, the next update would answer the old click a second time.
TEST_F(ActorsTest, WaitingForClickOrNewPolygonClearsTheFlagFirst)
{
    LoadActorRoom("while true do note(tostring(coroutine.yield(RESUME.ON_CLICK, RESUME.ON_NEWPOLY))) end");
    A().SetClickedFlag(true);
    Step();
    EXPECT_EQ(Log(), "4;");
    // The flags were cleared by the yield, so nothing wakes it again.
    Step(3);
    EXPECT_EQ(Log(), "4;");
    A().SetNewPolygonFlag(true);
    Step(2);
    EXPECT_EQ(Log(), "4;7;");
    // The wait mask holds one bit for each awaited code. With click as 4 and new polygon as 7, the
    // values seen in the log, it is 16 + 128 = 144.
    EXPECT_EQ(A().GetWaitMask(), (1 << RESUME_ON_CLICK) | (1 << RESUME_ON_NEWPOLY));
}

// A 30-frame delay puts the error in the second update, so the first one shows that nothing is
// reported or removed early. The error then opens a dialog, and by the end of that same update the
// actor is gone from the scene's list and from the Lua scene table.
TEST_F(ActorsTest, AFailingProcedureIsShownAndItsActorRemovedAfterThatUpdate)
{
    LoadActorRoom("coroutine.yield(RESUME.ON_DELAY, 30); note('failing'); error('broken lamp')");
    Step();
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(LiveActors(Main()), 2);
    Step();
    EXPECT_EQ(Log(), "failing;");
    EXPECT_NE(Dialogs().find("ResumeHelper|"), std::string::npos) << Dialogs();
    EXPECT_NE(Dialogs().find("broken lamp"), std::string::npos) << Dialogs();
    EXPECT_EQ(Main().FindActor("a"), nullptr);
    EXPECT_EQ(RoomValue("scene.a"), "nil");
    EXPECT_EQ(LiveActors(Main()), 1);
    // The slot stays empty until the room unloads.
    EXPECT_EQ(Main().GetActors().size(), 2u);

    // An error in the spawn command: the actor goes after its first update.
    LoadActorRoom("error('at once')");
    EXPECT_NE(Dialogs().find("at once"), std::string::npos);
    // The load itself survives the failing command: the dialog is already there, but the actor
    // stays findable until an update has run.
    ASSERT_NE(Main().FindActor("a"), nullptr);
    Step();
    EXPECT_EQ(Main().FindActor("a"), nullptr);
}

// Only a yield sets up a wait. The returned RESUME.NOW is the same value that would wake a
// yielding procedure in the next update, yet here it has no effect, and the actor lives on without
// a procedure.
TEST_F(ActorsTest, AFinishedProcedureIsNeverResumedWhateverItReturned)
{
    LoadActorRoom("note('ran'); return RESUME.NOW");
    EXPECT_TRUE(A().IsThreadDone());
    Step(3);
    EXPECT_EQ(Log(), "ran;");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_NE(Main().FindActor("a"), nullptr);
}

// A handler is called directly from C++ and not as part of the actor's coroutine, so it has
// nothing to yield to. The yield becomes an error, caught and shown under the handler's name,
// while whatever ran before it, here the note, stands.
TEST_F(ActorsTest, HandlersRunProtectedOnTheRoomStateAndCannotYield)
{
    AddRooms({{"room",
               "scene_spec = { actorlist = { { name = 'a',\n"
               "  point_at_fn = function(self, on)\n"
               "    note(self.name .. ':' .. tostring(on))\n"
               "    if on then coroutine.yield(RESUME.NOW) end\n"
               "  end,\n"
               "  command = function(self) coroutine.yield(RESUME.ON_DELAY, 15); note('woke') end } } }\n"}});
    ASSERT_TRUE(Main().LoadSceneSpec("room"));
    A().CallPointAtFn(false);
    EXPECT_EQ(Log(), "a:false;");
    EXPECT_EQ(Dialogs(), "");
    A().CallPointAtFn(true);
    EXPECT_EQ(Log(), "a:false;a:true;");
    // rfind with position 0 can match only at the start, so this checks that the handler's report
    // is the first dialog.
    EXPECT_EQ(Dialogs().rfind("point_at_fn|", 0), 0u) << Dialogs();
    // The actor's own procedure is untouched by the handler.
    Step();
    EXPECT_EQ(Log(), "a:false;a:true;woke;");
    EXPECT_NE(Main().FindActor("a"), nullptr);
    // A field that holds something other than a function is passed over: no note is added and the
    // actor remains.
    RoomRun("scene.a.point_at_fn = 'not a function'");
    A().CallPointAtFn(true);
    EXPECT_EQ(Log(), "a:false;a:true;woke;");
}

// ExpireNow clears scene.a at once, yet the running procedure goes on to its next yield, since its
// own actor cannot go away under it. Removal follows within the same update, so the final yield is
// never answered. The scene's followed actor is cleared as well and does not keep pointing at the
// removed one.
TEST_F(ActorsTest, ExpireNowFromTheOwnProcedureLeavesAfterTheUpdate)
{
    LoadActorRoom("coroutine.yield(RESUME.ON_DELAY, 1)\n"
                  "self:ExpireNow(); note('gone:' .. tostring(scene.a)); self:Expire()\n"
                  "coroutine.yield(RESUME.NOW); note('never')");
    Main().SetFollowedActor(&A());
    Step();
    EXPECT_EQ(Log(), "gone:nil;");
    EXPECT_EQ(Main().FindActor("a"), nullptr);
    EXPECT_EQ(Main().GetFollowedActor(), nullptr);
    Step(2);
    EXPECT_EQ(Log(), "gone:nil;");
}

// The first request stands: ExpireNow after Expire does not hurry the removal, so the state stays
// 1 and scene.a remains set until the update.
TEST_F(ActorsTest, ExpireKeepsTheActorUntilTheNextUpdateAndClearsItsSceneField)
{
    LoadActorRoom("coroutine.yield(RESUME.ON_SIGNAL)");
    RoomRun("scene.a:Expire(); scene.a:ExpireNow()");
    EXPECT_EQ(A().GetExpireState(), 1);
    EXPECT_EQ(RoomValue("scene.a ~= nil"), "true");
    Step();
    EXPECT_EQ(RoomValue("scene.a"), "nil");
    EXPECT_EQ(RoomValue("scene.b ~= nil"), "true");
    EXPECT_EQ(LiveActors(Main()), 1);
}

// For a moment two actors share the name "a". Removing the old one must clear scene.a only if the
// field still refers to it; here it already holds the new actor, which stays. The two live actors
// at the end are "b" and the new "a".
TEST_F(ActorsTest, AnExpiredActorLeavesANewActorOfItsNameInPlace)
{
    LoadActorRoom("coroutine.yield(RESUME.ON_SIGNAL)");
    RoomRun("scene.a:Expire(); fresh = scene:Spawn({ name = 'a' })");
    Step();
    EXPECT_EQ(RoomValue("scene.a == fresh"), "true");
    ASSERT_NE(Main().FindActor("a"), nullptr);
    EXPECT_EQ(Main().FindActor("a")->GetExpireState(), 0);
    EXPECT_EQ(LiveActors(Main()), 2);
}

// The new procedure runs to its first yield inside StartProc, before the old one continues, hence
// the order of the log. The old one's later yield must not overwrite the new wait, so the mask
// still holds the delay alone. The collections check that neither the old coroutine, still running
// but no longer in self.thread, nor the waiting new one is lost.
TEST_F(ActorsTest, StartProcReplacesARunningProcedureWhichRunsOnlyToItsNextYield)
{
    LoadActorRoom("coroutine.yield(RESUME.ON_DELAY, 1)\n"
                  "local before = self.thread\n"
                  "self:StartProc(function(me)\n"
                  "  note('new:' .. tostring(me == scene.a)); coroutine.yield(RESUME.ON_DELAY, 30); note('new woke')\n"
                  "end)\n"
                  "note('old goes on:' .. tostring(self.thread ~= before))\n"
                  "collectgarbage('collect')\n"
                  "coroutine.yield(RESUME.NOW); note('old resumed')");
    Step();
    EXPECT_EQ(Log(), "new:true;old goes on:true;");
    EXPECT_EQ(A().GetWaitMask(), 1 << RESUME_ON_DELAY);
    RoomRun("collectgarbage('collect')");
    // The new delay of 30 frames is 0.5 s, which is two more steps.
    Step(2);
    EXPECT_EQ(Log(), "new:true;old goes on:true;new woke;");
    EXPECT_EQ(Dialogs(), "");
}

// Called from outside, StartProc also runs the new procedure to its first yield before it returns,
// and the old one is not resumed. If the new procedure fails, the actor is marked as by Expire and
// leaves with the next update.
TEST_F(ActorsTest, StartProcFromOutsideTheProcedureAndAFailingNewProcedure)
{
    LoadActorRoom("coroutine.yield(RESUME.NOW); note('old resumed')");
    RoomRun("scene.a:StartProc(function(me) note('first'); coroutine.yield(RESUME.NOW); note('second') end)");
    EXPECT_EQ(Log(), "first;");
    Step();
    EXPECT_EQ(Log(), "first;second;");
    RoomRun("scene.a:StartProc(function(me) error('bad procedure') end)");
    EXPECT_NE(Dialogs().find("bad procedure"), std::string::npos);
    EXPECT_EQ(A().GetExpireState(), 1);
    Step();
    EXPECT_EQ(Main().FindActor("a"), nullptr);
}

// TestFlag answers true when any bit of the mask is set: "both" is true though only the talking
// flag was added. ClearFlag likewise accepts bits that are not set.
TEST_F(ActorsTest, ZeroMasksAreReportedAndChangeNothing)
{
    LoadActorRoom("");
    RoomRun("scene.a:AddFlag(AFLAG.AFLAG_TALKING)\n"
            "scene.a:AddFlag(0); scene.a:ClearFlag(0); probe = scene.a:TestFlag(0)\n"
            "both = scene.a:TestFlag(AFLAG.AFLAG_TALKING + AFLAG.AFLAG_NO_VOX)");
    EXPECT_EQ(RoomValue("probe"), "false");
    EXPECT_EQ(RoomValue("both"), "true");
    EXPECT_EQ(A().GetFlags(), AFLAG_TALKING);
    const std::string dialogs = Dialogs();
    // Each search starts where the last title was found, so the reports must also come in the
    // order of the calls.
    size_t at = 0;
    for (const char* title : {"AddFlag(0)|a", "ClearFlag(0)|a", "TestFlag(0)|a"}) {
        at = dialogs.find(title, at);
        EXPECT_NE(at, std::string::npos) << title << " in " << dialogs;
    }
    EXPECT_TRUE(Main().AnyActorTalking());
    RoomRun("scene.a:ClearFlag(AFLAG.AFLAG_TALKING + AFLAG.AFLAG_NO_VOX)");
    EXPECT_FALSE(Main().AnyActorTalking());
}

// No Step stands between a change and its check in the first half, so the sprite must change
// parent within the call. The over-HUD depth mode goes before the fixed-screen-under flag, and the
// fixed-screen flag goes before that one too; clearing the stronger one uncovers the weaker.
TEST_F(ActorsTest, FlagsAndDepthModesMoveTheSpritesBetweenRootsAtOnce)
{
    AddAtlas("quest/room_pieces.xml", {"lamp.png"});
    AddRooms({{"room", "scene_spec = { atlas = 'quest/room_pieces.xml', actorlist = { { name = 'a', image = 'lamp',\n"
                       "  position = { x = 40, y = 123.75 } } } }\n"}});
    ASSERT_TRUE(Main().LoadSceneSpec("room"));
    tGirl& a = A();
    // The atlas image shows through the animated sprite, which starts in
    // the world root.
    ASSERT_NE(a.GetAnimatedSprite(), nullptr);
    EXPECT_EQ(a.GetAnimatedSprite()->GetParent(), Main().GetWorldRoot().get());
    auto parent = [&] { return a.GetAnimatedSprite()->GetParent(); };

    RoomRun("scene.a:AddFlag(AFLAG.AFLAG_FIXED_SCREEN)");
    EXPECT_EQ(parent(), Main().GetFixedScreenRoot().get());
    RoomRun("scene.a:AddFlag(AFLAG.AFLAG_FIXED_SCREEN_UNDER)");
    EXPECT_EQ(parent(), Main().GetFixedScreenRoot().get());
    RoomRun("scene.a:ClearFlag(AFLAG.AFLAG_FIXED_SCREEN)");
    EXPECT_EQ(parent(), Main().GetFixedScreenUnderRoot().get());
    RoomRun("scene.a:SetDepthMode(DEPTH.DEPTH_OVER_HUD)");
    EXPECT_EQ(parent(), Main().GetOverHudRoot().get());
    RoomRun("scene.a:ClearFlag(AFLAG.AFLAG_FIXED_SCREEN_UNDER)");
    EXPECT_EQ(parent(), Main().GetOverHudRoot().get());
    // Exactly one child: setting the root again did not add the sprite a second time.
    EXPECT_EQ(Main().GetOverHudRoot()->GetChildren().size(), 1u);

    struct Case {
        int mode;
        int depth;
    };
    // The order matters. Depth by y cuts 123.75 down to 123, and the fixed mode after it keeps the
    // value it finds, so it expects 123 too.
    const Case cases[] = {{DEPTH_FRONTMOST, kDepthFrontmost}, {DEPTH_BACKMOST, kDepthBackmost}, {DEPTH_BY_Y, 123}, {DEPTH_FIXED, 123}};
    for (const Case& c : cases) {
        a.SetDepthMode(c.mode);
        Step();
        EXPECT_EQ(a.GetDepthValue(), c.depth) << c.mode;
        EXPECT_EQ(a.GetAnimatedSprite()->GetLayer(), c.depth) << c.mode;
        EXPECT_EQ(parent(), Main().GetWorldRoot().get()) << c.mode;
    }
}

TEST_F(ActorsTest, ABareActorFromFactoryIgnoresWhatNeedsAScene)
{
    LoadActorRoom("");
    RoomRun("g = Factory('tGirl')\n"
            "g:StartProc(function() note('never') end); g:Signal(); g:ExpireNow(); g:Expire()\n"
            "g:AddFlag(AFLAG.AFLAG_FIXED_SCREEN); g:SetDepthMode(DEPTH.DEPTH_OVER_HUD)\n"
            "bare = g:TestFlag(AFLAG.AFLAG_FIXED_SCREEN) and g:GetDepthValue()");
    EXPECT_EQ(RoomValue("bare"), "600");
    EXPECT_EQ(Log(), "");
    // Objects from Factory belong to whoever made them.
    lua_State* R = Main().GetScriptStack().GetState();
    lua_getfield(R, LUA_GLOBALSINDEX, "g");
    lua_getfield(R, -1, "this");
    delete static_cast<baseObj*>(lua_touserdata(R, -1));
    // Takes the pointer and the table of "g" off again, leaving the room's stack as it was.
    lua_pop(R, 2);
}

TEST_F(ActorsTest, SettingFollowClicksRaisesTheHoverRequestOnlyOnAChange)
{
    LoadActorRoom("");
    GetDeveloperSwitches().modeChanged = false;
    RoomRun("scene.a:SetMode(MODE.FOLLOWCLICKS)");
    EXPECT_TRUE(GetDeveloperSwitches().modeChanged);
    // Lowered again so that the second, equal SetMode would be seen if it raised the request.
    GetDeveloperSwitches().modeChanged = false;
    RoomRun("scene.a:SetMode(MODE.FOLLOWCLICKS)");
    EXPECT_FALSE(GetDeveloperSwitches().modeChanged);
    EXPECT_EQ(RoomValue("scene.a:GetMode()"), "2");
    // The switches outlive the test, so the request is not left raised for the next one.
    GetDeveloperSwitches().modeChanged = false;
}

// What a room cannot load reaches the log with the script's place: a
// picture named in the actor list (the room's script) or spawned from a
// line of script (that line). The script's own DebugOut lines reach the
// log too, one line each, whatever they hold.
TEST_F(ActorsTest, AMissingPictureAndDebugOutReachTheLogWithTheirPlace)
{
    AddRooms({{"room", "scene_spec = { actorlist = { { name = 'ghost', image = 'nowhere' } } }\n"}});
    ASSERT_TRUE(Main().LoadSceneSpec("room"));
    EXPECT_TRUE(logCapture.Contains(
        "Script error: quest/room.lua: Actor ghost: its picture \"nowhere\" could not be loaded; it is not drawn"))
        << logCapture.Text();
    RoomRun("\nscene:Spawn({ name = 'imp', image = 'gone' })");
    EXPECT_TRUE(logCapture.Contains(":2: Actor imp: its picture \"gone\" could not be loaded")) << logCapture.Text();
    // A line break inside the text becomes a space, which keeps each call to one log line. RoomRun
    // also requires the call to succeed, so an error thrown by __tostring must not escape from
    // DebugOut.
    const struct {
        const char* call;
        const char* line;
    } rows[] = {
        {"DebugOut('from the room')", "Lua: from the room\n"},
        {"DebugOut('two\\nlines')", "Lua: two lines\n"},
        {"DebugOut(42)", "Lua: 42\n"},
        {"DebugOut({})", "Lua: (a table value)\n"},
        {"DebugOut(setmetatable({}, { __tostring = function() error('no') end }))", "Lua: (a table value)\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.call);
        RoomRun(r.call);
        EXPECT_TRUE(logCapture.Contains(r.line)) << logCapture.Text();
    }
}

// An actor whose lines are drawn on it lifts its picture one layer; a
// frontmost one stays on the top layer.
TEST_F(ActorsTest, AFrontmostActorWithTextOnItStaysOnTheTopLayer)
{
    // The procedure ends without a yield, but the depth mode and flag it set stay on the actor.
    LoadActorRoom("self:SetDepthMode(DEPTH.DEPTH_FRONTMOST); self:AddFlag(AFLAG.AFLAG_TEXT_ON_ACTOR)");
    Step();
    A().UpdateSprites();
    ASSERT_NE(A().GetImageSprite(), nullptr);  // the picture the rest is about
    EXPECT_EQ(A().GetImageSprite()->GetLayer(), kDepthFrontmost);
    RoomRun("scene.a:SetDepthValue(40)");
    A().UpdateSprites();
    // A depth of 40 is lifted by one layer to 41, whereas the frontmost depth above has no layer
    // left to rise to.
    EXPECT_EQ(A().GetImageSprite()->GetLayer(), 41);
}

}  // namespace
