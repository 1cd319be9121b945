// Actor speech: how long lines last on the actor clock, the talking flag and
// the ellipsis, ending a line with an empty id and the emotions that
// survive it, voices (and actors without them), the bubble's mirroring and
// placement, and the clamped speech box.
#include <string>
#include <vector>

#include <lua.hpp>

#include "game/framework/luaobject.h"
#include "game/framework/sfxmanager.h"
#include "game/world/actorenums.h"
#include "world/actorfixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Fixture for the speech tests. It supplies the bubble pictures that a default say style asks for,
// so that a plain SayRaw can make a bubble; tests of other styles change the actor's say spec
// before they speak.
class ActorSpeechTest : public ActorFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since adding images relies on what the fixture prepares.
        ActorFixture::SetUp();
        // The two default bubble images as plain textures.
        AddImage("quest/shared/bubble_a_small.png", 340, 200);
        AddImage("quest/shared/bubble_a.png", 340, 200);
    }
};

TEST_F(ActorSpeechTest, LinesLastTheirFramesOnTheActorClockAndEllipsesDoNotTalk)
{
    // Frames count at 60 per second, so 120 frames end at 2.0 s. The line goes as soon as the
    // clock reaches that time, which is the fourth half-second check. Zero and negative counts
    // never time out, and empty text shows nothing although its end time is still set.
    struct Case {
        const char* text;
        int frames;
        bool talking;
        float endTime;
        // Whether the bubble is still there after each further 0.5 s.
        std::vector<bool> shown;
    } cases[] = {
        {"Hi", 120, true, 2.0f, {true, true, true, false, false}},
        {"Hi", 0, true, 0.0f, {true, true, true, true, true}},
        {"Hi", -1, true, -1.0f, {true, true, true, true, true}},
        {"...", 60, false, 1.0f, {true, false, false, false, false}},
        {"\xE2\x80\xA6", 60, false, 1.0f, {true, false, false, false, false}},
        {"", 60, false, 1.0f, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.frames));
        tGirl* actor = MakeActor();
        actor->SayRaw(c.text, c.frames);
        EXPECT_EQ((actor->GetFlags() & AFLAG_TALKING) != 0, c.talking);
        EXPECT_FLOAT_EQ(actor->GetTalkEndTime(), c.endTime);
        EXPECT_EQ(actor->GetBubbleSprite() != nullptr, *c.text != 0);
        std::vector<bool> shown;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            // Moving the clock ends nothing by itself; UpdateSpeechTimer compares it with the end
            // time and removes the line.
            actor->HookAdvanceActorClock(0.5f);
            actor->UpdateSpeechTimer();
            shown.push_back(actor->GetSpeechTextSprite() != nullptr);
        }
        EXPECT_EQ(shown, c.shown);
        // Only rows whose line has ended are checked for leftovers; the untimed ones rightly keep
        // their bubble and flag.
        if (!c.shown.back()) {
            EXPECT_EQ(actor->GetBubbleSprite(), nullptr);
            EXPECT_EQ(actor->GetFlags() & AFLAG_TALKING, 0);
        }
    }
}

TEST_F(ActorSpeechTest, AnEmptyIdEndsTheLineAndClearsOnlyAQuickEmotion)
{
    for (bool lasting : {false, true}) {
        SCOPED_TRACE(lasting ? "lasting" : "quick");
        tGirl* actor = MakeActor();
        actor->SetEmotion("happy");
        // Marks the emotion already set, so it has to follow SetEmotion.
        if (lasting) actor->LastingEmotion();
        actor->SayRaw("Hello there", 0);
        EXPECT_NE(actor->GetSpeechTextSprite(), nullptr);
        if (!actor->GetSpeechTextSprite())
            continue;
        actor->Say("", 0);
        EXPECT_EQ(actor->GetSpeechTextSprite(), nullptr);
        EXPECT_EQ(actor->GetBubbleSprite(), nullptr);
        EXPECT_EQ(actor->GetFlags() & AFLAG_TALKING, 0);
        // The end of a line clears an emotion unless it was marked as lasting.
        EXPECT_EQ(actor->GetEmotion(), lasting ? "happy" : "");
    }
    // StopMouth ends the talking and keeps the text.
    tGirl* actor = MakeActor();
    actor->SayRaw("Hello", 0);
    actor->StopMouth();
    EXPECT_EQ(actor->GetFlags() & AFLAG_TALKING, 0);
    EXPECT_NE(actor->GetSpeechTextSprite(), nullptr);
}

TEST_F(ActorSpeechTest, VoicesPlayUnlessTheActorHasNone)
{
    host.strings.SetString("LINE_1", "Look at that.");
    // The voice file is found through the string's id: LINE_1 leads to audio/vox/LINE_1.ogg.
    AddOgg("audio/vox/LINE_1.ogg", 0.5);
    tSFXManager* sfx = tSFXManager::GetInstance();
    // The completion record is shared by all actors. Starting it as done shows whether a line
    // touched it: the silent actor leaves it done, the speaker resets it.
    gVoxCompletion.SetDone();
    tGirl* silent = MakeActor();
    silent->HookSetFlags(AFLAG_NO_VOX);
    silent->Say("LINE_1", 0);
    // The flag stops the voice before its file is even loaded, while the text still appears.
    EXPECT_FALSE(sfx->IsCached("audio/vox/LINE_1.ogg"));
    EXPECT_TRUE(tSFXManager::IsVoxDone()) << "scripts see only an earlier line's completion";
    ASSERT_NE(silent->GetSpeechTextSprite(), nullptr);

    tGirl* speaker = MakeActor();
    speaker->Say("LINE_1", 0);
    EXPECT_TRUE(sfx->IsCached("audio/vox/LINE_1.ogg"));
    EXPECT_FALSE(tSFXManager::IsVoxDone());
    EXPECT_NE(speaker->GetSpeechTextSprite(), nullptr);

    // A background line uses the background voice's record.
    gBGVoxCompletion.SetDone();
    tGirl* background = MakeActor();
    background->SayBG("LINE_1", 0);
    // The background voice has its own record, so waiting for one kind of voice does not wait for
    // the other.
    EXPECT_FALSE(tSFXManager::IsBGVoxDone());
    EXPECT_NE(background->GetSpeechTextSprite(), nullptr);
}

TEST_F(ActorSpeechTest, BubblesMirrorByModeAndFacingWithTheTailOnTheMouth)
{
    // Slot 0 ("Hi" fits it): text box (80, 47)-(275, 119), tail (170, 168).
    // Mouth = position + (0, -120).
    struct Case {
        const char* label;
        int mode;
        int facing;
        float y;
        int flips;
        TVec2 placed, text;
    } cases[] = {
        {"plain", 1, DIR_S, 600, 0, {330, 312}, {410, 359}},
        {"auto flip facing west", 1 | 2, DIR_W, 600, 1, {670, 312}, {395, 359}},
        {"auto flip facing east", 1 | 2, DIR_E, 600, 0, {330, 312}, {410, 359}},
        {"auto and forced cancel", 1 | 2 | 4, DIR_W, 600, 0, {330, 312}, {410, 359}},
        {"forced flip", 1 | 4, DIR_S, 600, 1, {670, 312}, {395, 359}},
        {"auto vflip near the top", 1 | 8, DIR_S, 100, 2, {330, 148}, {410, 29}},
        {"auto vflip far from the top", 1 | 8, DIR_S, 600, 0, {330, 312}, {410, 359}},
        {"forced vflip", 1 | 16, DIR_S, 600, 2, {330, 648}, {410, 529}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tGirl* actor = MakeActor();
        actor->JumpToXY(TVec2(500, c.y));
        actor->FaceNow(c.facing);
        actor->GetSaySpec().bubbleMode = c.mode;
        // SayRaw picks, flips and places the bubble at once, so position, facing and mode must be
        // set before it.
        actor->SayRaw("Hi", 0);
        // The numbers in the table hold only for this slot's text box and tail.
        EXPECT_EQ(actor->GetBubbleSlot(), 0);
        EXPECT_NE(actor->GetBubbleSprite(), nullptr);
        if (!actor->GetBubbleSprite())
            continue;
        const TDrawSpec& spec = actor->GetBubbleSprite()->GetDrawSpec();
        EXPECT_EQ(spec.flags & kDrawFlipMask, c.flips);
        EXPECT_EQ(spec.flags & kDrawUseOffset, kDrawUseOffset) << "a plain texture is placed by its corner";
        EXPECT_EQ(spec.matrix.GetTranslation(), c.placed);
        EXPECT_EQ(actor->GetTextPosition(), c.text);
        EXPECT_EQ(actor->GetMouthPoint(), TVec2(500, c.y - 120));
        EXPECT_TRUE(actor->GetBubbleSprite()->IsVisible());
        // The layer is the same for y = 100 and y = 600, so a free bubble is not sorted by the
        // actor's depth.
        EXPECT_EQ(actor->GetBubbleSprite()->GetLayer(), 1999);
    }
}

TEST_F(ActorSpeechTest, TheBoxFollowsTheActorAndIsClampedToTheTextBounds)
{
    // Box (-200, -200)-(200, -40): 400 by 160, centred on the actor and
    // raised by half its height (vertical alignment 1).
    struct Case {
        float x;
        int clamp;
        TVec2 text;
    } cases[] = {
        {500, 0, {300, 320}},
        {100, 0, {-100, 320}},
        {100, 1, {10, 320}},    // pushed right by the overhang
        {900, 1, {614, 320}},   // pushed left: right edge on 1014
        {500, 1, {300, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " clamp " + std::to_string(c.clamp));
        tGirl* actor = MakeActor();
        actor->JumpToXY(TVec2(c.x, 600));
        // Mode 0 makes no bubble, which leaves the box to be placed from the actor alone.
        actor->GetSaySpec().bubbleMode = 0;
        actor->GetSaySpec().clamp = c.clamp;
        actor->SayRaw("Hello", 0);
        EXPECT_NE(actor->GetSpeechTextSprite(), nullptr);
        if (!actor->GetSpeechTextSprite())
            continue;
        EXPECT_EQ(actor->GetBubbleSprite(), nullptr);
        EXPECT_EQ(actor->GetSpeechTextSprite()->GetWidth(), 400);
        // Without a bubble the box is placed by the scene's draw pass.
        actor->PlaceSpeechBox();
        EXPECT_EQ(actor->GetTextPosition(), c.text);
    }
}

TEST_F(ActorSpeechTest, TextAlignmentsAreWrittenIntoTheTextFlags)
{
    // The horizontal alignment fills the low two bits and the vertical one the next two: 1 and 2
    // give 1 | 2 * 4 = 9, and the unrelated bits 0x30 survive as 0x39. Alignments of 0 clear old
    // bits. The last row, with 3 and 7, ends on the 0xF it started with.
    struct Case {
        int start, hAlign, vAlign, flags;
    } cases[] = {
        {0, 1, 1, 5}, {0xF, 0, 0, 0}, {0, 2, 2, 10}, {0x30, 1, 2, 0x39}, {0xF, 3, 7, 0xF},
    };
    for (const Case& c : cases) {
        tGirl* actor = MakeActor();
        actor->GetSaySpec().textFlags = c.start;
        actor->GetSaySpec().textHAlign = c.hAlign;
        actor->GetSaySpec().textVAlign = c.vAlign;
        actor->SayRaw("x", 0);
        // The result is written back into the actor's own say spec, not into a temporary copy.
        EXPECT_EQ(actor->GetSaySpec().textFlags, c.flags) << c.start << " " << c.hAlign << " " << c.vAlign;
    }
}

TEST_F(ActorSpeechTest, TheSpeechAnchorIsTheMouthUnlessThatLiesAboveTheScreen)
{
    tGirl* actor = MakeActor();
    actor->JumpToXY(TVec2(300, 400));
    EXPECT_EQ(actor->GetSpeechAnchor(), TVec2(300, 280));
    actor->SetScaleXY(TVec2(2, 2));
    // The mouth's height scales with the actor: 400 - 2 * 120 = 160.
    EXPECT_EQ(actor->GetSpeechAnchor(), TVec2(300, 160));
    // Above the top and without zone or pixel tests: still the mouth.
    actor->JumpToXY(TVec2(300, 100));
    EXPECT_EQ(actor->GetSpeechAnchor(), TVec2(300, -140));
    // Facing a point uses the anchor.
    actor->JumpToXY(TVec2(300, 400));
    // The target is level with the anchor at (300, 160), which gives due east. Measured from the
    // actor's position (300, 400) it would lie up and to the right.
    actor->FaceXY(TVec2(400, 160));
    EXPECT_EQ(actor->GetDesiredFacing(), DIR_E);
}

}  // namespace

namespace {

TEST_F(ActorSpeechTest, ScriptsReachTheMethodsThroughTheActorsTable)
{
    LuaStack stack;
    stack.Attach(L(), false);
    // The class table the scene's registration would make.
    lua_newtable(L());
    tGirl::RegisterMethods(stack);
    lua_pushvalue(L(), -1);
    // The table becomes its own __index, so an object that has it as metatable finds the methods
    // in it. The call pops the copy pushed above.
    lua_setfield(L(), -2, "__index");
    lua_setfield(L(), LUA_GLOBALSINDEX, "girl_methods");
    // The class table has to be in vtable before the actors are created, so that their own tables
    // can be tied to it.
    Run("vtable = vtable or {} vtable.tGirl = girl_methods");
    tGirl* actor = tGirl::CreateWithTable(stack);
    // The fixture's list takes ownership of the new actor.
    actors.emplace_back(actor);
    tGirl* other = tGirl::CreateWithTable(stack);
    actors.emplace_back(other);
    other->JumpToXY(TVec2(900, 400));
    actor->JumpToXY(TVec2(100, 400));
    // Pushes the actor's table, which the next call pops into a global, so the script can use the
    // actor by name.
    actor->GetLuaTable()->Push(stack);
    lua_setfield(L(), LUA_GLOBALSINDEX, "a");
    other->GetLuaTable()->Push(stack);
    lua_setfield(L(), LUA_GLOBALSINDEX, "b");
    // ClearEmotion must spare the lasting emotion, and FaceActor(nil) must neither raise an error
    // nor undo the turn towards b.
    Run("a:SetEmotion('sad') a:LastingEmotion() a:ClearEmotion() emotion = a:GetEmotion()\n"
        "a:SayRaw('Hi there', 0) a:FaceNow(5) a:FaceActor(b) a:FaceActor(nil)\n"
        "facing = a:GetCurFacing() .. ',' .. a:GetCurFacing4() party = tostring(a:IsPartyDone())\n"
        "a:SetPartyOffset({ x = 3, y = 4 }) offset = a:GetPartyOffset().x + a:GetPartyOffset().y\n"
        "a:SetDegrees(90) a:SetHFlip(true) a:SetVFlip(true) a:SetHFlip(false)\n"
        "drawing = string.format('%.4f %s %s', a:GetRadians(), tostring(a:GetHFlip()), tostring(a:GetVFlip()))\n");
    EXPECT_EQ(Global("emotion"), "sad");
    // FaceActor only sets the desired facing, here east, since b stands to the right at the same
    // height. The current facing keeps the 5 from FaceNow.
    EXPECT_EQ(Global("facing"), "5,5");
    EXPECT_EQ(actor->GetDesiredFacing(), DIR_E);
    EXPECT_EQ(Global("party"), "true");
    EXPECT_EQ(Global("offset"), "7");
    EXPECT_EQ(Global("drawing"), "1.5708 false true");
    // Clearing the horizontal flip removes bit 1 only, so the vertical bit 2 is left.
    EXPECT_EQ(actor->GetFlipBits(), 2);
    EXPECT_NE(actor->GetSpeechTextSprite(), nullptr);
    stack.Release();
}

}  // namespace
