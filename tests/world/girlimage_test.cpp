// Actor images: the grey copy, still images beside the animated sprite,
// image queries, sprite placement, text images and their size bounds, the
// party's millisecond steps and the halo.
#include <lua.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/anim/luaparticlesystem.h"
#include "core/script/script.h"
#include "game/world/actorenums.h"
#include "support/logcapture.h"
#include "world/actorfixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Keeps the draw specs it is drawn with.
class SpecTexture : public MemTexture {
public:
    // The halo test reads only the recorded specs, so the 4 by 4 size has no bearing on its
    // results.
    SpecTexture() : MemTexture(4, 4, "frame") {}
    // Keeps a copy of the spec, since the reference may be to a temporary that is gone by the time
    // the test looks at it.
    void Draw(const TDrawSpec& spec) override { specs.push_back(spec); }
    std::vector<TDrawSpec> specs;
};

class ActorImageTest : public ActorFixture {};

TEST_F(ActorImageTest, GreyImagesAverageTheColoursAndKeepAlpha)
{
    auto image = AddImage("img/flag.png", 3, 1);
    image->At(0, 0) = 0xFFFF0000u;  // red
    image->At(1, 0) = 0x80102030u;  // half transparent
    image->At(2, 0) = 0x00FFFFFEu;  // (255 + 255 + 254) / 3 = 254
    tGirl* actor = MakeActor();
    // The flag goes on before the load, because the grey copy is already expected right after
    // LoadImage.
    actor->HookSetFlags(AFLAG_TURN_GREY);
    actor->LoadImage("img/flag");
    ASSERT_NE(actor->GetImageSprite(), nullptr);
    EXPECT_EQ(actor->GetGreySource(), image);
    auto grey = std::dynamic_pointer_cast<MemTexture>(actor->GetImageSprite()->GetTexture());
    ASSERT_NE(grey, nullptr);
    // The sprite must hold a texture of its own: if it shared the loaded one, turning it grey
    // would change the picture for other users of the same image.
    ASSERT_NE(grey, image);
    // Each level is the sum of the three channels divided by 3: red gives 255 / 3 = 85 = 0x55, and
    // (16 + 32 + 48) / 3 = 32 = 0x20. The alpha bytes pass through, and the fully transparent
    // pixel still has its colour converted.
    EXPECT_EQ(grey->pixels, (std::vector<uint32_t>{0xFF555555u, 0x80202020u, 0x00FEFEFEu}));
    EXPECT_EQ(image->At(0, 0), 0xFFFF0000u) << "the source stays";
    // Reading the pixels needs a lock, and each one must be paired with an unlock.
    EXPECT_EQ(image->locks, image->unlocks);

    // Remade on request; a source that cannot be locked gives no texture.
    actor->RefreshImages();
    EXPECT_NE(actor->GetImageSprite()->GetTexture(), grey);
    // The image still exists here and only its pixels are out of reach. The refresh must then drop
    // the earlier grey copy instead of showing a stale one.
    image->lockFails = true;
    actor->RefreshImages();
    EXPECT_EQ(actor->GetImageSprite()->GetTexture(), nullptr);

    // Without the flag the texture itself shows.
    tGirl* plain = MakeActor();
    image->lockFails = false;
    plain->LoadImage("img/flag");
    EXPECT_EQ(plain->GetImageSprite()->GetTexture(), image);
    EXPECT_EQ(plain->GetGreySource(), nullptr);
}

TEST_F(ActorImageTest, StillImagesLiveBesideTheAnimatedSpriteAndAnswerTheQueries)
{
    AddSheet("anims/hero.xml", {"DoStandS"});
    AddImage("img/box.png", 30, 40);
    tGirl* actor = MakeActor();
    EXPECT_FALSE(actor->HasGraphics());
    EXPECT_EQ(actor->GetImageSize(), TVec2(0, 0));
    actor->LoadAnimFile("anims/hero.xml");
    ASSERT_TRUE(actor->PlayAnim("DoStandS"));
    EXPECT_TRUE(actor->HasGraphics());
    // The size and offset come from the frame being played, so they are only checked after
    // PlayAnim.
    EXPECT_EQ(actor->GetImageSize(), TVec2(10, 20));
    EXPECT_EQ(actor->GetImageOffset(), TVec2(3, 4));

    actor->LoadImage("img/box");
    // With both sprites present the still image's size wins over the animation's 10 by 20.
    EXPECT_EQ(actor->GetImageSize(), TVec2(30, 40));
    // An empty name removes the still image alone; the animation stays loaded.
    actor->LoadImage("");
    EXPECT_EQ(actor->GetImageSprite(), nullptr);
    EXPECT_NE(actor->GetAnimatedSprite(), nullptr);
    // An image that is found nowhere: a sprite without texture, so the
    // size falls through to the animation while HasGraphics says no.
    actor->LoadImage("img/none");
    // The sprite is made even though the lookup failed, so callers must check its texture and not
    // just the pointer.
    ASSERT_NE(actor->GetImageSprite(), nullptr);
    EXPECT_FALSE(actor->HasGraphics());
    EXPECT_EQ(actor->GetImageSize(), TVec2(10, 20));
}

TEST_F(ActorImageTest, SpritesArePlacedFromPositionScaleFlipAndRotation)
{
    AddSheet("anims/hero.xml", {"DoStandS"});
    constexpr float kQuarter = 1.5707963f;
    // Flip 1 mirrors horizontally, which negates the x offset: the hot spot (5, 6) gives (-5, -6)
    // unflipped and (5, -6) flipped. Without AFLAG_ANIM_OFFSET the offset stays zero, and
    // AFLAG_ANIM_REGISTERED leaves the position out of the matrix altogether.
    struct Case {
        int flags;
        int flip;
        float rotation;
        TVec2 offset, translation;
        int specFlags;
    } cases[] = {
        {0, 0, 0.0f, {0, 0}, {100, 200}, 0},
        {0, 1, 0.0f, {0, 0}, {100, 200}, 1},
        {AFLAG_ANIM_OFFSET, 0, 0.0f, {-5, -6}, {100, 200}, kDrawUseOffset},
        {AFLAG_ANIM_OFFSET, 1, 0.0f, {5, -6}, {100, 200}, kDrawUseOffset | 1},
        {AFLAG_ANIM_REGISTERED, 0, 0.0f, {0, 0}, {0, 0}, 0},
        // A quarter turn about (10, 0): the origin goes to (10, -10).
        {0, 0, kQuarter, {0, 0}, {110, 190}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " flip " + std::to_string(c.flip));
        // Each case gets a new actor, so flags, flips and rotation cannot leak from one row into
        // the next.
        tGirl* actor = MakeActor();
        actor->LoadAnimFile("anims/hero.xml");
        const bool playing = actor->PlayAnim("DoStandS");
        EXPECT_TRUE(playing);
        // An ASSERT would leave the whole test; continuing lets the remaining rows run while
        // skipping sprite reads that need a playing animation.
        if (!playing)
            continue;
        actor->JumpToXY(TVec2(100, 200));
        actor->SetHotSpot(TVec2(5, 6));
        actor->SetRotationPoint(TVec2(10, 0));
        actor->SetRotation(c.rotation);
        actor->HookSetFlags(c.flags);
        actor->SetFlipBits(c.flip);
        actor->SetAlpha(0.5f);
        actor->SetTint(TColor(1, 0, 0, 1));
        // The setters above are only checked through the draw spec after this call, which carries
        // them over to the sprite.
        actor->UpdateSprites();
        const TDrawSpec& spec = actor->GetAnimatedSprite()->GetDrawSpec();
        EXPECT_EQ(spec.offset, c.offset);
        // The rotated row goes through sine and cosine of a rounded quarter turn, so the
        // translation is compared with a tolerance.
        EXPECT_NEAR(spec.matrix.GetTranslation().x, c.translation.x, 1e-3f);
        EXPECT_NEAR(spec.matrix.GetTranslation().y, c.translation.y, 1e-3f);
        EXPECT_EQ(spec.flags, c.specFlags);
        EXPECT_EQ(spec.color.r, 1.0f);
        EXPECT_EQ(spec.color.g, 0.0f);
        EXPECT_EQ(spec.color.a, 0.5f);
    }
    // A still image is placed at position - hot spot, scaled.
    AddImage("img/box.png", 30, 40);
    tGirl* actor = MakeActor();
    actor->JumpToXY(TVec2(100, 200));
    actor->SetHotSpot(TVec2(5, 6));
    actor->SetScaleXY(TVec2(2, 3));
    actor->LoadImage("img/box");
    actor->SetVisible(false);
    actor->UpdateSprites();
    const TDrawSpec& spec = actor->GetImageSprite()->GetDrawSpec();
    // The hot spot is subtracted unscaled: 100 - 5 = 95 and 200 - 6 = 194. Scaling it by (2, 3)
    // first would give (90, 182).
    EXPECT_EQ(spec.matrix.GetTranslation(), TVec2(95, 194));
    EXPECT_EQ(spec.matrix.m[0][0], 2.0f);
    EXPECT_EQ(spec.matrix.m[1][1], 3.0f);
    EXPECT_EQ(spec.flags & kDrawUseOffset, kDrawUseOffset);
    // Hiding the actor does not stop the placement; the matrix above is current although the
    // sprite is invisible.
    EXPECT_FALSE(actor->GetImageSprite()->IsVisible());
}

TEST_F(ActorImageTest, TextImagesAddTheMarginsAndRefuseSizesTheDeviceCannotHold)
{
    tGirl* actor = MakeActor();
    actor->TextToImage(20, 10);
    EXPECT_TRUE(made.empty()) << "nothing without speech";
    actor->SayRaw("Hello there", 0);
    ASSERT_NE(actor->GetSpeechTextSprite(), nullptr);
    TRect bounds;
    actor->GetSpeechTextSprite()->GetTextBounds(bounds, TDrawSpec());
    AddSheet("anims/hero.xml", {"DoStandS"});
    actor->LoadAnimFile("anims/hero.xml");
    ASSERT_TRUE(actor->PlayAnim("DoStandS"));

    // Forgets textures made so far, so that index 0 below is the text image.
    made.clear();
    actor->TextToImage(20, 10);
    ASSERT_EQ(made.size(), 1u);
    // The arguments are margins added to the measured text, not the size of the finished texture.
    EXPECT_EQ(made[0], std::make_pair(20 + bounds.Width(), 10 + bounds.Height()));
    EXPECT_EQ(madeKinds[0], 1) << "a render target";
    ASSERT_NE(actor->GetImageSprite(), nullptr);
    EXPECT_STREQ(actor->GetImageSprite()->GetClassName(), "TPolySprite");
    // The picture takes the animation's place, unlike LoadImage, which leaves the animated sprite
    // alone.
    EXPECT_EQ(actor->GetAnimatedSprite(), nullptr);

    const int big = 1000000000;
    // The arguments are again margins, so the limits apply to the sums. A margin of
    // -bounds.Width() makes a width of 0, -bounds.Height() - 5 makes a height of -5, and the
    // largest int overflows as soon as a positive text size is added to it.
    const std::pair<int, int> refused[] = {
        {big, big}, {big, 0}, {0, big}, {-bounds.Width(), 10}, {20, -bounds.Height() - 5},
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}};
    for (const auto& [w, h] : refused) {
        LogCapture log;
        made.clear();
        const TSpritePtr before = actor->GetImageSprite();
        actor->TextToImage(w, h);
        // A refusal has to come before any texture is requested, and it leaves the present image
        // sprite in place.
        EXPECT_TRUE(made.empty()) << w << " " << h;
        EXPECT_EQ(actor->GetImageSprite(), before);
        EXPECT_TRUE(log.Contains("refused")) << w << " " << h;
        made.clear();
        actor->AltTextToImageEx(w, h);
        EXPECT_TRUE(made.empty()) << w << " " << h;
    }

    // The picture's sprite may outlive its actor in a tree: it then draws
    // nothing.
    const TSpritePtr picture = actor->GetImageSprite();
    actor->SetPolygon(TVec2(0, 0), TVec2(10, 0), TVec2(0, 10), TVec2(10, 10));
    picture->Draw(TDrawSpec(), -1);

    // The alternative form keeps one texture while its size stays.
    made.clear();
    actor->AltTextToImageEx(4, 4);
    actor->AltTextToImageEx(4, 4);
    // The second call has the same size and reuses the texture; going from 4 to 6 in width below
    // makes a second one.
    EXPECT_EQ(made.size(), 1u);
    ASSERT_NE(actor->GetTextImageSprite(), nullptr);
    actor->AltTextToImageEx(6, 4);
    EXPECT_EQ(made.size(), 2u);

    // Destroys the actor while picture still owns its sprite. The actor pointer must not be used
    // after this, and the draw below must not reach back into the actor.
    actors.clear();
    picture->Draw(TDrawSpec(), -1);
}

TEST_F(ActorImageTest, PartyStepsAreWholeMillisecondsWithTheRestKept)
{
    tGirl* actor = MakeActor();
    // No party loaded counts as done, so a script waiting for the end does not hang on an actor
    // that never had one.
    EXPECT_TRUE(actor->IsPartyDone());
    actor->LoadParty("steps = 0 function Update(s) steps = steps + 1 end");
    ASSERT_NE(actor->GetPartySystem(), nullptr);
    EXPECT_EQ(actor->GetPartySprite(), nullptr) << "depth 0: drawn by the scene only";
    // The count lives in the state that runs the party's own script, so it is read from there.
    lua_State* L = actor->GetPartySystem()->GetScript()->GetLuaState();
    auto steps = [L] {
        lua_getfield(L, LUA_GLOBALSINDEX, "steps");
        const int n = int(lua_tonumber(L, -1));
        // Pops the value again, so repeated calls do not grow the Lua stack.
        lua_pop(L, 1);
        return n;
    };
    // The rows build on each other and cannot be reordered. 0.0025 s runs 2 steps and keeps 0.0005
    // s; the next 0.0005 s completes a third step. NaN, infinity and negative times change neither
    // the total nor the rest, and a full second adds only 50 steps: 3 + 50 = 53.
    struct Step {
        float dt;
        int total;
        float kept;
    } sequence[] = {
        {0.0025f, 2, 0.0005f},
        {0.0005f, 3, 0.0f},
        {0.0004f, 3, 0.0004f},
        {std::numeric_limits<float>::quiet_NaN(), 3, 0.0004f},
        {std::numeric_limits<float>::infinity(), 3, 0.0004f},
        {-1.0f, 3, 0.0004f},
        {1.0f, 53, 0.0004f},  // at most one clamped scene step: 50
    };
    for (const Step& s : sequence) {
        actor->UpdateParty(s.dt);
        EXPECT_EQ(steps(), s.total) << s.dt;
        EXPECT_NEAR(actor->GetPartyStepAccumulator(), s.kept, 1e-6f) << s.dt;
    }
    EXPECT_FALSE(actor->IsPartyDone());
    actor->DumpParty();
    EXPECT_EQ(actor->GetPartySystem(), nullptr);
    EXPECT_TRUE(actor->IsPartyDone());

    // A party with a depth hangs its sprite under the animated sprite.
    AddSheet("anims/hero.xml", {"DoStandS"});
    actor->LoadAnimFile("anims/hero.xml");
    ASSERT_TRUE(actor->PlayAnim("DoStandS"));
    actor->LoadPartyDepth("function Update(s) end", 5);
    ASSERT_NE(actor->GetPartySprite(), nullptr);
    EXPECT_EQ(actor->GetPartySprite()->GetParent(), actor->GetAnimatedSprite().get());
    EXPECT_EQ(actor->GetPartySprite()->GetLayer(), 5);
    actor->SetPartyOffset(TVec2(10, -20));
    actor->JumpToXY(TVec2(100, 200));
    actor->SetScaleXY(TVec2(2, 2));
    // The offset is scaled with the actor: 100 + 2 * 10 = 120 and 200 + 2 * -20 = 160.
    EXPECT_EQ(actor->GetPartyLocus(), TVec2(120, 160));
    actor->DumpParty();
    // Dropping the party must also unhook its sprite, or the animated sprite would go on drawing
    // it.
    EXPECT_TRUE(actor->GetAnimatedSprite()->GetChildren().empty());
}

TEST_F(ActorImageTest, TheHaloDrawsTheCurrentFrameDimmedUnderTheAnimatedSprite)
{
    auto sheet = AddSheet("anims/hero.xml", {"DoStandS"});
    auto frame = std::make_shared<SpecTexture>();
    // The recording texture stands in for the sheet's frame, so the spec that arrives at the
    // texture can be examined.
    sheet->frameTexture = frame;
    tGirl* actor = MakeActor();
    actor->GenerateHaloSprite();
    EXPECT_EQ(actor->GetHaloSprite(), nullptr) << "nothing without an animated sprite";
    actor->LoadAnimFile("anims/hero.xml");
    ASSERT_TRUE(actor->PlayAnim("DoStandS"));
    actor->GenerateHaloSprite();
    ASSERT_NE(actor->GetHaloSprite(), nullptr);
    EXPECT_EQ(actor->GetHaloSprite()->GetParent(), actor->GetAnimatedSprite().get());
    EXPECT_EQ(actor->GetHaloSprite()->GetLayer(), 2);

    // The spec is written by hand and UpdateSprites is not called afterwards, so the draw starts
    // from exactly these values.
    actor->GetAnimatedSprite()->GetDrawSpec() = TDrawSpec(TVec2(40, 50), 0.5f, 1.0f, 0);
    actor->GetAnimatedSprite()->Draw(TDrawSpec(), -1);
    ASSERT_EQ(frame->specs.size(), 1u);
    const TDrawSpec& drawn = frame->specs[0];
    // The halo's own 0.4 is multiplied by the parent's alpha 0.5, giving 0.2. The dimming is
    // separate: it halves the colour channels and leaves the colour's alpha at 1.
    EXPECT_FLOAT_EQ(drawn.alpha, 0.4f * 0.5f);
    EXPECT_EQ(drawn.color.r, 0.5f);
    EXPECT_EQ(drawn.color.g, 0.5f);
    EXPECT_EQ(drawn.color.b, 0.5f);
    EXPECT_EQ(drawn.color.a, 1.0f);
    EXPECT_EQ(drawn.matrix.GetTranslation(), TVec2(40, 50));

    actor->DumpHaloSprite();
    EXPECT_EQ(actor->GetHaloSprite(), nullptr);
    EXPECT_TRUE(actor->GetAnimatedSprite()->GetChildren().empty());
}

}  // namespace

namespace {

TEST_F(ActorImageTest, TextOnTheActorHangsTheSpeechUnderItsSprite)
{
    AddImage("quest/shared/bubble_a_small.png", 340, 200);
    AddImage("quest/shared/bubble_a.png", 340, 200);
    tGirl* actor = MakeActor();
    actor->HookSetFlags(AFLAG_TEXT_ON_ACTOR);
    actor->JumpToXY(TVec2(500, 600));
    actor->SayRaw("Hi", 0);
    ASSERT_NE(actor->GetBubbleSprite(), nullptr);
    // Set after the line has begun, so it is UpdateSprites that has to pass the hidden state on to
    // the text.
    actor->SetVisible(false);
    actor->UpdateSprites();
    // Neither image nor animation: an empty image sprite carries the speech.
    const TSpritePtr& holder = actor->GetImageSprite();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->GetTexture(), nullptr);
    // One more than the actor's y of 600. The bubble and text below have the small layers 1 and 2,
    // which order them within this holder, text over bubble.
    EXPECT_EQ(holder->GetLayer(), 601);
    EXPECT_EQ(actor->GetBubbleSprite()->GetParent(), holder.get());
    EXPECT_EQ(actor->GetBubbleSprite()->GetLayer(), 1);
    const TSpritePtr text = actor->GetSpeechTextSprite();
    EXPECT_EQ(text->GetParent(), holder.get());
    EXPECT_EQ(text->GetLayer(), 2);
    EXPECT_FALSE(text->IsVisible());
    EXPECT_EQ(text->GetDrawSpec().matrix.GetTranslation(),
              actor->GetSpeechTextSprite()->GetOrigin() + actor->GetTextPosition());
    // A new line takes the old sprites out of the tree.
    actor->SayRaw("", 0);
    // The holder itself remains; only the speech sprites leave it.
    EXPECT_TRUE(holder->GetChildren().empty());
}

}  // namespace

namespace {

TEST_F(ActorImageTest, SpeechDrawsTheBubbleAndThePictureOfTheTextInItsPlace)
{
    auto bubble = AddImage("quest/shared/bubble_a_small.png", 340, 200);
    AddImage("quest/shared/bubble_a.png", 340, 200);
    tGirl* actor = MakeActor();
    actor->JumpToXY(TVec2(500, 600));
    actor->SayRaw("Hi", 0);
    made.clear();
    // Once this picture exists, DrawSpeech uses it for the text, so it has to be made first.
    actor->AltTextToImageEx(4, 4);
    ASSERT_EQ(made.size(), 1u);
    auto picture = std::dynamic_pointer_cast<MemTexture>(actor->GetTextImageSprite()->GetTexture());
    ASSERT_NE(picture, nullptr);
    actor->DrawSpeech();
    EXPECT_EQ(bubble->draws, 1);
    EXPECT_EQ(picture->draws, 1);
    const TDrawSpec& spec = actor->GetTextImageSprite()->GetDrawSpec();
    // The picture lands exactly where the text sprite would: the text's own origin plus the
    // position worked out for the line.
    EXPECT_EQ(spec.matrix.GetTranslation(), actor->GetSpeechTextSprite()->GetOrigin() + actor->GetTextPosition());
    EXPECT_EQ(spec.flags & kDrawUseOffset, kDrawUseOffset);
    // An invisible actor draws no speech.
    actor->SetVisible(false);
    actor->DrawSpeech();
    // The count stays at the 1 from the visible draw.
    EXPECT_EQ(picture->draws, 1);
}

}  // namespace
