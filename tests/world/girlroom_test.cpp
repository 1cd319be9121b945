// Speech and emotions from a room's scripts: the actor's methods reach
// scripts through the class table, and the scene's update ends a timed line.
#include <string>

#include "actorroom_fixture.h"
#include "game/world/actorenums.h"
#include "game/world/girl.h"

using namespace TR50;
using namespace TR50Test;

namespace {

class ActorRoomSpeechTest : public ActorRoomFixture {};

TEST_F(ActorRoomSpeechTest, ARoomScriptsLineEndsWithTheSceneUpdate)
{
    AddRooms({{"room", "scene_spec = { actorlist = { { name = 'a', position = { x = 300, y = 500 },\n"
                       "  command = function(self) self:SetEmotion('glad') self:SayRaw('Hello', 30) end } } }\n"}});
    ASSERT_TRUE(Main().LoadSceneSpec("room"));
    tGirl* a = Main().FindActor("a");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->GetSpeechTextSprite(), nullptr);
    EXPECT_EQ(RoomValue("scene.a:GetEmotion()"), "glad");
    EXPECT_NE(a->GetFlags() & AFLAG_TALKING, 0);
    Step(1);  // 0.25 s of the half-second line
    EXPECT_NE(a->GetSpeechTextSprite(), nullptr);
    Step(1);
    EXPECT_EQ(a->GetSpeechTextSprite(), nullptr);
    EXPECT_EQ(a->GetFlags() & AFLAG_TALKING, 0);
    EXPECT_EQ(RoomValue("scene.a:GetEmotion()"), "glad") << "a line's end keeps the emotion";
    RoomRun("scene.a:Say('', 0)");
    EXPECT_EQ(RoomValue("scene.a:GetEmotion()"), "");

    // The say style: some fields changed, or all replaced.
    RoomRun("scene.a:ModifySaySpec({ bubble = BUBBLE.BUBBLE_NONE, clamp = CLAMP.CLAMP_SCREEN })");
    EXPECT_EQ(a->GetSaySpec().bubbleMode, 0);
    EXPECT_EQ(a->GetSaySpec().clamp, 1);
    EXPECT_EQ(a->GetSaySpec().font, "fonts/arial.mvec");
    RoomRun("scene.a:ModifySaySpec(7) scene.a:SetSaySpec({ clamp = CLAMP.CLAMP_SCREEN })");
    EXPECT_EQ(a->GetSaySpec().bubbleMode, tSaySpec().bubbleMode);
    EXPECT_EQ(a->GetSaySpec().font, tSaySpec().font);
}

}  // namespace
