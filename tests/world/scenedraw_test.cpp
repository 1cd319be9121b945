// Scene drawing: the camera's clamp and following, room scales, the fade
// per drawn frame, the slide, background tiles and their culling, the draw
// order of the roots and passes, the hover label's box, the developer state
// view and the masking texture read back from the GL device.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "core/render/renderer.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameclock.h"
#include "game/framework/gamewindow.h"
#include "game/framework/sceneimagering.h"
#include "core/render/surfacetexture.h"
#include "render/render_fixture.h"
#include "game/world/gamestate.h"
#include "game/world/inventory.h"
#include "world/room_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

class SceneDrawTest : public RoomFixture {};

// The clamp works on both axes and keeps the camera between the world's left or top edge and its
// right or bottom edge less the screen size. A world of 2048 by 768 under a screen of 1024 by 768
// leaves x from 0 to 1024 and y fixed at 0, so (5000, 40) becomes (1024, 0). Where the world is
// smaller than the screen the range is empty and the left and top edges win, as in the 800 by 600
// case.
TEST_F(SceneDrawTest, CameraIsClampedToTheWorldLessTheScreenAndMovesTheWorldRoot)
{
    LoadRoom("scene_spec = {}\n");
    const struct {
        TRect bounds;
        TVec2 screen;
        TVec2 asked;
        TVec2 camera;
    } cases[] = {
        {TRect(0, 0, 2048, 768), TVec2(1024, 768), TVec2(5000, 40), TVec2(1024, 0)},
        {TRect(0, 0, 2048, 768), TVec2(1024, 768), TVec2(-30, -30), TVec2(0, 0)},
        {TRect(0, 0, 2048, 768), TVec2(1024, 768), TVec2(300.5f, 0), TVec2(300.5f, 0)},
        {TRect(0, 0, 800, 600), TVec2(1024, 768), TVec2(300, 200), TVec2(0, 0)},
        {TRect(100, 50, 2048, 1536), TVec2(1024, 768), TVec2(0, 0), TVec2(100, 50)},
        {TRect(0, 0, 2048, 1536), TVec2(1024, 768), TVec2(1500, 900), TVec2(1024, 768)},
        // A smaller screen rectangle scrolls further.
        {TRect(0, 0, 1024, 768), TVec2(400, 300), TVec2(900, 600), TVec2(624, 468)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked.x << "," << c.asked.y);
        scene->SetWorldBounds(c.bounds);
        scene->SetScreenSize(c.screen);
        // The camera is asked for last so that it is clamped against this row's bounds and screen,
        // not those left by the row before.
        scene->SetCameraPosition(c.asked);
        EXPECT_EQ(scene->GetCameraPosition().x, c.camera.x);
        EXPECT_EQ(scene->GetCameraPosition().y, c.camera.y);
        // The world root carries the camera negated in its translation row: a camera at x 1024
        // moves world x 1024 to screen x 0. The exact comparison also holds at 0, since -0 equals
        // 0.
        const TMat3& m = scene->GetWorldRoot()->GetDrawSpec().matrix;
        EXPECT_EQ(m.m[2][0], -c.camera.x);
        EXPECT_EQ(m.m[2][1], -c.camera.y);
    }
    // The Lua face reads and writes the same camera.
    RoomRun("scene:SetScreenSize({x = 1024, y = 768}); scene:SetWorldBounds({x = 0, y = 0, w = 2048, h = 768})\n"
            "scene:SetCameraPosition({x = 700, y = 10}); local p = scene:GetCameraPosition(); gCam = p.x .. ',' .. p.y");
    // The asked y of 10 becomes 0 because world and screen are both 768 high, while 700 lies
    // inside the x range of 0 to 1024.
    EXPECT_EQ(RoomValue("gCam"), "700,0");
}

TEST_F(SceneDrawTest, TheFollowedActorStaysAMarginFromTheScreenEdges)
{
    // The background gives the world its size, so the camera can move from 0 to 1024 in x and not
    // at all in y.
    AddImage("wide.png", 2048, 768);
    LoadRoom("scene_spec = { bg_image = 'wide.png', actorlist = {\n"
             "  { name = 'tilly', position = { x = 1000, y = 400 } }, { name = 'bob' } } }\n");
    tGirl* tilly = scene->FindActor("tilly");
    ASSERT_NE(tilly, nullptr);
    // The room names no actor to follow, and tilly is followed from the start.
    ASSERT_EQ(scene->GetFollowedActor(), tilly);
    // With a margin of 140 the actor may stand between screen x 140 and 884 before the camera
    // moves. At 600 under camera 116 he is at 484 and nothing changes; at 200 the camera goes to
    // 200 - 140 = 60. At 100 the wish is -40 and at 2040 it is 1156, which the world clamp turns
    // into 0 and 1024.
    const struct {
        TVec2 actor;
        float cameraBefore;
        float cameraAfter;
    } cases[] = {
        {TVec2(1000, 400), 0, 116},    // past the right margin: 140 + 1000 - 1024
        {TVec2(600, 400), 116, 116},   // inside both margins
        {TVec2(200, 400), 116, 60},    // within the left margin
        {TVec2(100, 400), 0, 0},       // clamped at the world's left
        {TVec2(2040, 400), 500, 1024}, // clamped at the world's right
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actor.x);
        // The starting camera matters, because an actor inside the margins leaves it where it was.
        scene->SetCameraPosition(TVec2(c.cameraBefore, 0));
        tilly->JumpToXY(c.actor);
        // A single call moves the camera the whole way, with no easing over several frames.
        scene->FollowCamera();
        EXPECT_EQ(scene->GetCameraPosition().x, c.cameraAfter);
        EXPECT_EQ(scene->GetCameraPosition().y, 0.0f);
    }
    // A wider margin from Lua; nil stops the following.
    RoomRun("scene:SetCameraMargin({x = 300, y = 140}); scene:SetCameraFollowActor(scene.bob)");
    EXPECT_EQ(scene->GetFollowedActor(), scene->FindActor("bob"));
    // The actor can be given by name as well as by its Lua object.
    RoomRun("scene:SetCameraFollowActor('bob')");
    EXPECT_EQ(scene->GetFollowedActor(), scene->FindActor("bob"));
    RoomRun("scene:SetCameraFollowActor(nil)");
    EXPECT_EQ(scene->GetFollowedActor(), nullptr);
    // Stopping the following leaves the margin as it was set.
    EXPECT_EQ(RoomValue("scene:GetCameraMargin().x"), "300");
}

// The four numbers are two positions and the scales at them. Between the positions the scale is
// linear: at 450 in 300 to 600 it is 0.5 + 0.5 * 150 / 300 = 0.75, and falling from 1.0 to 0.5 it
// is 1 - 0.5 * 75 / 300 = 0.875 at 375. Outside them the nearer end's scale holds. When both
// positions are equal there is no span to divide by, and the mean of the two scales is used
// everywhere.
TEST_F(SceneDrawTest, RoomScalesInterpolateBetweenTheirEndsAndClamp)
{
    LoadRoom("scene_spec = {}\n");
    // Until a range is set both scales are 1 at whatever position is asked.
    EXPECT_EQ(RoomValue("scene:ComputeRoomScale(5000) .. ' ' .. scene:ComputeRoomScaleX(-40)"), "1 1");
    const struct {
        const char* set;
        float at;
        float scale;
    } cases[] = {
        {"300, 600, 0.5, 1.0", 450, 0.75f}, {"300, 600, 0.5, 1.0", 100, 0.5f}, {"300, 600, 0.5, 1.0", 900, 1.0f},
        {"300, 600, 1.0, 0.5", 900, 0.5f},  {"300, 600, 1.0, 0.5", 375, 0.875f},
        {"400, 400, 0.5, 1.0", 0, 0.75f},   {"400, 400, 0.5, 1.0", 9000, 0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " at " << c.at);
        // Both scales get the same numbers, so one expected value serves for the two of them.
        RoomRun(std::string("scene:SetRoomScale(") + c.set + "); scene:SetRoomScaleX(" + c.set + ")");
        EXPECT_FLOAT_EQ(scene->ComputeRoomScale(c.at), c.scale);
        EXPECT_FLOAT_EQ(scene->ComputeRoomScaleX(c.at), c.scale);
    }
}

TEST_F(SceneDrawTest, TheFadeMovesOncePerDrawnFrameNotWhilePausedAndDrawsOneStrip)
{
    RecordingScreen screen;
    LoadRoom("scene_spec = {}\n");
    // Colour and target start equal and clear, so the fade has nothing to move towards and nothing
    // to show.
    RoomRun("scene:SetFadeColor({r = 0, g = 0, b = 0, a = 0}); scene:SetFadeTarget({r = 0, g = 0, b = 0, a = 0})");
    ASSERT_TRUE(TRenderer::Instance()->BeginDraw());
    ASSERT_TRUE(TRenderer::Instance()->Begin2d());
    // Calls made so far are dropped, so that what is counted afterwards comes from the scene's own
    // draw.
    screen.device->ClearCalls();
    scene->Draw();
    EXPECT_EQ(screen.Primitives(), std::vector<int>{}) << "a clear fade draws nothing";

    RoomRun("scene:SetFadeTarget({r = 0.2, g = 0, b = 0, a = 1}); scene:SetFadeSpeed(0.5)");
    // The speed is the most a channel may change in a drawn frame. Alpha goes 0, 0.5, 1, while red
    // needs just 0.2 and stops there in the first frame without overshooting. The paused frame
    // still draws its strip but leaves the colour alone, and the fade is done once the last
    // channel has arrived.
    const struct {
        bool paused;
        float alpha;
        float red;
        bool done;
    } frames[] = {{false, 0.5f, 0.2f, false}, {true, 0.5f, 0.2f, false}, {false, 1.0f, 0.2f, true}};
    for (const auto& f : frames) {
        // The pause covers the draw alone, so the checks and the next frame run unpaused.
        if (f.paused) EnterPause(false);
        screen.device->ClearCalls();
        scene->Draw();
        if (f.paused) ExitPause();
        EXPECT_FLOAT_EQ(scene->GetFadeColor().a, f.alpha);
        EXPECT_FLOAT_EQ(scene->GetFadeColor().r, f.red);
        EXPECT_EQ(RoomValue("scene:IsFadeDone()"), f.done ? "true" : "false");
        EXPECT_EQ(screen.Primitives(), std::vector<int>{kPrimTriangleStrip});
    }
    // Above the HUD the scene's draw leaves the fade to the over-HUD pass.
    RoomRun("scene:SetFadeOverHud(true)");
    screen.device->ClearCalls();
    scene->Draw();
    EXPECT_EQ(screen.Primitives(), std::vector<int>{});
    scene->DrawOverHud();
    EXPECT_EQ(screen.Primitives(), std::vector<int>{kPrimTriangleStrip});
    // A speed of 0 never reaches another target.
    RoomRun("scene:SetFadeSpeed(0); scene:SetFadeTarget({r = 0, g = 0, b = 0, a = 0})");
    for (int i = 0; i < 3; ++i) scene->Draw();
    EXPECT_FLOAT_EQ(scene->GetFadeColor().a, 1.0f);
    TRenderer::Instance()->End2d();
    TRenderer::Instance()->EndDraw();
}

// Position 0 is a small picture of 80 by 60 at the slide location and position 1 is the full
// screen at the origin. Size and corner are linear between them: halfway the width is (80 + 1024)
// / 2 = 552 and x is 737 / 2 = 368.5.
TEST_F(SceneDrawTest, TheSlideScalesTheSceneIntoItsCorner)
{
    LoadRoom("scene_spec = {}\n");
    const struct {
        float t;
        float sx, sy, x, y;
    } cases[] = {
        {0.0f, 80.0f / 1024.0f, 60.0f / 768.0f, 737.0f, 700.0f},
        {0.5f, 552.0f / 1024.0f, 414.0f / 768.0f, 368.5f, 350.0f},
        {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        RoomRun("scene:SetDrawEnvSlidePos(" + std::to_string(c.t) + ")");
        // The matrix is worked out here from the slide position, so this call has to follow the
        // setter before the matrix is read.
        scene->UpdateDrawSpec();
        const TMat3& m = scene->GetSceneDrawSpec().matrix;
        EXPECT_FLOAT_EQ(m.m[0][0], c.sx);
        EXPECT_FLOAT_EQ(m.m[1][1], c.sy);
        EXPECT_FLOAT_EQ(m.m[2][0], c.x);
        EXPECT_FLOAT_EQ(m.m[2][1], c.y);
    }
    // Moving the location to the origin takes the translation away even at position 0, where it
    // counts in full.
    RoomRun("scene:SetDrawEnvSlideLocation({x = 0, y = 0}); scene:SetDrawEnvSlidePos(0)");
    scene->UpdateDrawSpec();
    EXPECT_FLOAT_EQ(scene->GetSceneDrawSpec().matrix.m[2][0], 0.0f);
    EXPECT_EQ(RoomValue("scene:IsDrawEnvSlideDone()"), "false");
    RoomRun("scene:SetDrawEnvSlideSpeed(0)");
    // A slide with no speed counts as done although its position has not changed since the check
    // above.
    EXPECT_EQ(RoomValue("scene:IsDrawEnvSlideDone()"), "true");
}

TEST_F(SceneDrawTest, WideImagesAreCutIntoTilesAndNarrowOnesStayWhole)
{
    AddImage("wide.png", 1500, 700);
    AddImage("narrow.png", 1000, 700);
    // A layer entry may be a plain name or a table holding the name, the sprite layer and named
    // options such as the blend mode.
    LoadRoom("scene_spec = { bg_image = { { 'wide.png', 3, blend = 2 }, 'narrow.png' } }\n");
    const auto& layers = scene->GetBackgroundLayers();
    ASSERT_EQ(layers.size(), 2u);
    // Tiles are 512 on a side and go down a column before moving to the next. The last column and
    // row keep what is left, 1500 - 1024 = 476 wide and 700 - 512 = 188 high. Right and bottom lie
    // just outside the tile.
    const std::vector<TRect> expected = {TRect(0, 0, 512, 512),      TRect(0, 512, 512, 700),
                                         TRect(512, 0, 1024, 512),   TRect(512, 512, 1024, 700),
                                         TRect(1024, 0, 1500, 512),  TRect(1024, 512, 1500, 700)};
    EXPECT_EQ(images["wide.png"]->copies, expected);
    ASSERT_EQ(layers[0].tiles.size(), 6u);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const TSpritePtr& tile = layers[0].tiles[i];
        EXPECT_EQ(tile->GetTexture()->GetWidth(), expected[i].right - expected[i].left);
        EXPECT_EQ(tile->GetTexture()->GetHeight(), expected[i].bottom - expected[i].top);
        EXPECT_EQ(tile->GetLayer(), 3);
        // A tile's place in the picture is held as a negated offset: the one cut at (512, 0) has
        // the offset (-512, 0).
        EXPECT_EQ(tile->GetDrawSpec().offset.x, float(-expected[i].left));
        EXPECT_EQ(tile->GetDrawSpec().offset.y, float(-expected[i].top));
        EXPECT_EQ(tile->GetDrawSpec().flags & kDrawUseOffset, kDrawUseOffset);
        EXPECT_EQ(tile->GetDrawSpec().blendMode, 2);
        EXPECT_EQ(tile->GetParent(), scene->GetWorldRoot().get());
    }
    ASSERT_EQ(layers[1].tiles.size(), 1u);
    // A narrow image needs no cutting, so its one sprite shows the layer's own texture and no copy
    // is taken.
    EXPECT_EQ(layers[1].tiles[0]->GetTexture(), layers[1].texture);
    EXPECT_TRUE(images["narrow.png"]->copies.empty());
    EXPECT_EQ(scene->GetWorldBounds(), TRect(0, 0, 1500, 700));
    // Rebuilding (a device reset) replaces the tiles under the same parent.
    tBackgroundLayer again = layers[0];
    // The copy takes on new sprites while the scene's layer still holds the old ones, which is how
    // the old ones can be asked below whether they have lost their parent.
    ASSERT_TRUE(again.BuildSprites());
    again.AttachTo(scene->GetWorldRoot());
    EXPECT_EQ(again.tiles.size(), 6u);
    for (const TSpritePtr& old : layers[0].tiles) EXPECT_EQ(old->GetParent(), nullptr);
}

TEST_F(SceneDrawTest, TilesOffTheScreenAreHiddenWhileScrollingAndLargeOnesStayDrawn)
{
    AddImage("big.png", 2048, 1536);
    AddImage("tall.png", 1024, 1536);
    LoadRoom("scene_spec = { bg_image = { 'big.png', 'tall.png' } }\n");
    const auto& layers = scene->GetBackgroundLayers();
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_EQ(layers[0].tiles.size(), 12u);
    ASSERT_EQ(layers[1].tiles.size(), 1u);
    // Lists the indices of the first layer's visible tiles in ascending order. An index is column
    // * 3 + row.
    auto visibleTiles = [&] {
        std::vector<int> out;
        for (size_t i = 0; i < layers[0].tiles.size(); ++i)
            if (layers[0].tiles[i]->IsVisible()) out.push_back(int(i));
        return out;
    };
    // Tiles go column by column, three rows each (y 0, 512, 1024).
    EXPECT_EQ(visibleTiles(), (std::vector<int>{0, 1, 3, 4}));
    // The move alone updates the visibility, without a draw. The screen now spans x 600 to 1624
    // and y 0 to 768, which meets columns 1 to 3 and rows 0 and 1.
    scene->SetCameraPosition(TVec2(600, 0));
    EXPECT_EQ(visibleTiles(), (std::vector<int>{3, 4, 6, 7, 9, 10}));
    scene->SetCameraPosition(TVec2(1024, 768));
    // Column 1 ends at x 1024, exactly where the screen begins; touching an edge does not make a
    // tile visible.
    EXPECT_EQ(visibleTiles(), (std::vector<int>{7, 8, 10, 11}));
    EXPECT_FALSE(layers[1].tiles[0]->IsVisible()) << "the tall layer lies left of the screen";
    // The tall layer from -400 to 1136 covers the whole screen height.
    scene->SetCameraPosition(TVec2(0, 400));
    // Its top and bottom are both outside the screen, so visibility has to be a test of overlap
    // and not of corners.
    EXPECT_TRUE(layers[1].tiles[0]->IsVisible());
    // The screen spans y 400 to 1168 and so reaches the third row, which starts at 1024.
    EXPECT_EQ(visibleTiles(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(SceneDrawTest, RootsDrawUnderWorldFixedThenTheFadeAndTheOverHudRootAtTheHudOffset)
{
    RecordingScreen screen;
    AddImage("back.png", 100, 100);
    AddImage("under.png", 10, 10);
    AddImage("fixed.png", 10, 10);
    AddImage("hud.png", 10, 10);
    LoadRoom("scene_spec = { bg_image = 'back.png' }\n");
    scene->GetFixedScreenRoot()->AddChild(TSprite::Create(0, GetSceneTexture("fixed.png", str())));
    scene->GetFixedScreenUnderRoot()->AddChild(TSprite::Create(0, GetSceneTexture("under.png", str())));
    scene->GetOverHudRoot()->AddChild(TSprite::Create(0, GetSceneTexture("hud.png", str())));
    // With colour and target equal the fade stays at half strength, so it is drawn without moving.
    RoomRun("scene:SetFadeColor({r = 0, g = 0, b = 0, a = 0.5}); scene:SetFadeTarget({r = 0, g = 0, b = 0, a = 0.5})");
    ASSERT_TRUE(TRenderer::Instance()->BeginDraw());
    ASSERT_TRUE(TRenderer::Instance()->Begin2d());
    std::vector<std::string> order;
    size_t stripsBefore = 0;
    // The textures share one log, which gives the order across the different roots. It is attached
    // after loading, just before the draw under test.
    for (auto& [name, texture] : images) texture->log = &order;
    scene->Draw();
    stripsBefore = screen.Primitives().size();
    // The over-HUD sprite is missing from this list, because that root waits for DrawOverHud.
    EXPECT_EQ(order, (std::vector<std::string>{"under.png", "back.png", "fixed.png"}));
    EXPECT_EQ(stripsBefore, 1u) << "the fade follows the roots";
    SetHUDOffset(TVec2(5, 7));
    scene->DrawOverHud();
    // The offset is set through a free function and would outlast this scene, so it goes back to
    // zero straight after the draw.
    SetHUDOffset(TVec2(0, 0));
    EXPECT_EQ(order.back(), "hud.png");
    // The sprite sits at its root's origin, so its translation is the HUD offset itself.
    EXPECT_FLOAT_EQ(images["hud.png"]->last.matrix.m[2][0], 5.0f);
    EXPECT_FLOAT_EQ(images["hud.png"]->last.matrix.m[2][1], 7.0f);
    TRenderer::Instance()->End2d();
    TRenderer::Instance()->EndDraw();
}

// The box is centred on the pointer and then pushed inside the text bounds, and the label moves by
// the same amount. At x 1010 it would pass the right bound of 1014, so it shifts left until its
// right side lies there.
TEST_F(SceneDrawTest, TheHoverLabelBoxFitsInsideTheTextBounds)
{
    LoadRoom("scene_spec = {}\n");
    const str text("Mailbox!");
    scene->ShowHoverLabel(text, TVec2(1010, 300), nullptr, nullptr);
    ASSERT_NE(scene->GetHoverLabel(), nullptr);
    TRect laid;
    scene->GetHoverLabel()->GetTextBounds(&laid, 1.0f);
    // The text width plus the characters of the text with its outline tag,
    // plus a margin of 4 each side.
    const int w = (laid.right - laid.left) + scene->GetHoverLabel()->GetText().Length();
    const TRect& box = scene->GetHoverLabelBox();
    EXPECT_EQ(box.right, 1014);
    // Half the width is taken on each side in whole numbers, so an odd width loses one: 61 gives
    // 30 + 30 + 8 = 68.
    EXPECT_EQ(box.right - box.left, w / 2 * 2 + 8);
    // This is how far the bounds pushed the box from its centred place; it is negative here.
    // Without it the label would stand 100 left of the pointer and 40 above it.
    const int dx = box.left - (1010 - w / 2 - 4);
    EXPECT_FLOAT_EQ(scene->GetHoverLabelPosition().x, 910.0f + float(dx));
    EXPECT_FLOAT_EQ(scene->GetHoverLabelPosition().y, 260.0f);
    EXPECT_TRUE(scene->GetHoverLabel()->GetText().Find(str("<outline")) == 0);
    // Near the top the box moves down onto the bounds; an empty text shows
    // no label.
    scene->MoveHoverLabel(TVec2(500, 5));
    EXPECT_EQ(scene->GetHoverLabelBox().top, 10);
    RoomRun("scene:SetTextBoundsXY(50, 50)");
    // The two numbers are insets from the screen's sides: 1024 - 50 = 974 and 768 - 50 = 718.
    EXPECT_EQ(scene->GetTextBounds(), TRect(50, 50, 974, 718));
    scene->MoveHoverLabel(TVec2(0, 300));
    EXPECT_EQ(scene->GetHoverLabelBox().left, 50);
    scene->ShowHoverLabel(str(), TVec2(10, 10), nullptr, nullptr);
    EXPECT_EQ(scene->GetHoverLabel(), nullptr);
}

// The first character of an entry chooses how its state is read: '!' or none is a switch, '+' and
// '-' show a number, '?' is a napkin's progress and '@' is an item in the inventory. The signs
// '!', '?' and '@' are left out of the text while '+' and '-' stay. The string 'stop' ends the
// list, so the entry after it is not shown, and markup in a name passes through unchanged.
TEST_F(SceneDrawTest, TheStateViewListsTheCheatTableUntilItsFirstNonTable)
{
    LoadRoom("scene_spec = {}\n"
             "cheat_table = { { 'Door', '!door_open' }, { 'Coins', '+coins' }, { 'Debt', '-coins' },\n"
             "  { 'Napkin', '?blue' }, { 'Red', '?red' }, { 'Key', '@key' }, { 'Cup', '@cup' }, { 'Plain', 'lamp' },\n"
             "  { 'Odd', '<b>x' }, 'stop', { 'Never', '!x' } }\n");
    const std::string prefix = "<outline color='ffffff' size='1'><font size = '15'>";
    EXPECT_EQ(std::string(scene->BuildStateViewText().c_str()), prefix +
                                               "[Door] = [door_open] = OFF\n"
                                               "[Coins] = [+coins] = 0\n"
                                               "[Debt] = [-coins] = 0\n"
                                               "[Napkin] = [blue] = NOT ADDED\n"
                                               "[Red] = [red] = NOT ADDED\n"
                                               "[Key] = [key] = NOT\n"
                                               "[Cup] = [cup] = NOT\n"
                                               "[Plain] = [lamp] = OFF\n"
                                               "[Odd] = [<b>x] = OFF\n");
    tGamestate& state = tGamestate::Instance();
    // The next text is built afresh from these values. Both coin entries read the same 'coins',
    // the napkins read 'napkin_' plus their colour, and a switch is ON for 3 as well as for 1.
    state.Set("door_open", 1);
    state.Set("coins", -7);
    state.Set("napkin_blue", 2);
    state.Set("napkin_red", 9);
    state.Set("lamp", 3);
    state.GetInventory(0)->AddItem("key", tInventoryItem(), false);
    EXPECT_EQ(std::string(scene->BuildStateViewText().c_str()), prefix +
                                               "[Door] = [door_open] = ON\n"
                                               "[Coins] = [+coins] = -7\n"
                                               "[Debt] = [-coins] = -7\n"
                                               "[Napkin] = [blue] = ADDED\n"
                                               "[Red] = [red] = COMPLETED\n"
                                               "[Key] = [key] = HAVE\n"
                                               "[Cup] = [cup] = NOT\n"
                                               "[Plain] = [lamp] = ON\n"
                                               "[Odd] = [<b>x] = OFF\n");
    // The game state is a single shared instance, so values left here would reach later tests.
    state.Reset();
    // Building the text twice must leave the Lua stack balanced.
    EXPECT_EQ(lua_gettop(scene->GetScriptStack().GetState()), 0);
    RoomRun("cheat_table = 'nothing'");
    // Without a table the result is wholly empty; not even the markup prefix is written.
    EXPECT_EQ(scene->BuildStateViewText(), "");
}

// The masking texture on the GL device: cleared when made, covered by an
// opaque actor drawn into it.
class MaskingTextureTest : public GpuDeviceFixture {
protected:
    void SetUp() override
    {
        GpuDeviceFixture::SetUp();
        // A fatal failure in the base SetUp just returns from that function, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure()) return;
        renderer = StartRendererOn(device.get(), int(kBackWidth), int(kBackHeight));
        // Surface textures on the device: the masking target reads back.
        TTexture::SetFactory({});
        assets = std::make_unique<TAssetManager>();
        RegisterSurfaceTextureKinds();
        // Registered after the surface kinds so that png goes to this maker. It ignores the file's
        // contents and returns a 4 by 4 texture of one opaque colour, so the test needs no real
        // image.
        TAssetManager::RegisterKind("png", [](const str&) -> TAssetPtr {
            TTexturePtr t = TTexture::Create(4, 4, true, 4);
            uint32_t* pixels = nullptr;
            int pitch = 0;
            if (t && t->Lock(pixels, pitch, kLockWriteOnly)) {
                // The pitch counts pixels here, not bytes, as it is added to a pointer to 32-bit
                // values.
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) pixels[y * pitch + x] = 0xFF00FF00u;
                t->Unlock();
            }
            return t;
        });
        ClearSceneImageRing();
        // The single byte is there so that the name can be found; the maker above does not decode
        // it.
        RegisterMemoryFile("opaque.png", "-", 1);
    }
    // The process-wide registrations are undone and the assets and renderer let go while the
    // device still exists; the base TearDown comes last.
    void TearDown() override
    {
        RegisterMemoryFile("opaque.png", nullptr, 0);
        ClearSceneImageRing();
        for (const char* extension : {"png", "jpg", "jp2", "pvr"}) TAssetManager::RegisterKind(extension, nullptr);
        assets.reset();
        TTexture::SetFactory({});
        TRenderer::Destroy();
        SetCurrentGpuDevice(nullptr);
        GpuDeviceFixture::TearDown();
    }
    // Borrowed from the renderer's own instance, which TearDown ends through TRenderer::Destroy.
    TRenderer* renderer = nullptr;
    std::unique_ptr<TAssetManager> assets;
};

TEST_F(MaskingTextureTest, AFreshTextureIsClearAndAnOpaqueActorCoversIt)
{
    tScene scene;
    EXPECT_FALSE(scene.TestMaskingTexture(1)) << "no texture yet";
    tGirl actor;
    actor.LoadImage("opaque.png");
    ASSERT_NE(actor.GetImageSprite(), nullptr);
    scene.RenderIntoMaskingTexture(&actor);  // no texture: nothing happens
    scene.CreateMaskingTexture(TRect(0, 0, 8, 6));
    ASSERT_NE(scene.GetMaskingTexture(), nullptr);
    EXPECT_FALSE(scene.TestMaskingTexture(1));
    // The actor lies at the masking rectangle's origin, half transparent.
    scene.RenderIntoMaskingTexture(&actor);
    // The argument is an alpha threshold. An opaque image drawn at half strength leaves an alpha
    // near 128, so 1 and 120 are reached and 200 is not.
    EXPECT_TRUE(scene.TestMaskingTexture(1));
    EXPECT_TRUE(scene.TestMaskingTexture(120));
    EXPECT_FALSE(scene.TestMaskingTexture(200));
    // A new rectangle that fits keeps the texture and clears it.
    TTexturePtr kept = scene.GetMaskingTexture();
    // This rectangle is 4 by 4 and fits the 8 by 6 one. Holding the old texture in a pointer
    // meanwhile keeps its address from being reused, so equal pointers mean the same texture.
    scene.CreateMaskingTexture(TRect(2, 2, 6, 6));
    EXPECT_EQ(scene.GetMaskingTexture(), kept);
    EXPECT_FALSE(scene.TestMaskingTexture(1));
}

}  // namespace
