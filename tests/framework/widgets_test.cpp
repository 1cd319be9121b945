// The small game widgets in dialogs described in Lua: the click catcher's
// mask and its questions to the world, the hover area showing and hiding
// another window (also when it goes away), and the menu sprite's screen,
// flip bits and drawing.
#include <gtest/gtest.h>

#include <memory>

#include "core/asset/assetmanager.h"
#include "core/render/renderer.h"
#include "core/window/textwindow.h"
#include "framework/dialog_fixture.h"
#include "framework/memtexture.h"
#include "game/framework/gamescene.h"
#include "game/framework/gamewindow.h"
#include "game/framework/gameworld.h"
#include "game/framework/gamewidgets.h"
#include "game/framework/sceneimagering.h"
#include "core/window/windowstyle.h"
#include "support/nullrenderer.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Fields not set here keep the defaults of TPlatformEvent.
TPlatformEvent MouseEvent(int kind, int x, int y)
{
    TPlatformEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
}

// A scene whose actors talk on demand; everything else does nothing.
class TalkingScene : public TGameScene {
public:
    void Update(float) override {}
    void Draw() override {}
    void DrawOverHud() override {}
    bool UpdateHover(const TPoint&) override { return false; }
    void UpdateCursorMode() override {}
    bool IsOpaque() override { return false; }
    bool IsReturnRequested() override { return false; }
    bool HasActorInMode2() override { return false; }
    // The one answer a test can change, through the field below.
    bool IsAnyActorTalking() override { return talking; }
    bool OnMouseDown(const TPoint&) override { return false; }
    bool OnMouseUp(const TPoint&) override { return false; }
    bool OnMouseButton(const TPoint&, int) override { return false; }
    bool OnKey(int) override { return false; }
    void RestoreResources() override {}
    void PushNewLuaObject(LuaStack&) override {}

    bool talking = false;
};

// A world with one scene and what the widgets ask.
class TestWorld : public TGameWorld {
public:
    void RegisterLua(LuaStack&) override {}
    bool CreateMainScene() override { return false; }
    void DestroyPhysicsGlobals() override {}
    void DeleteSubScene() override {}
    void UnloadMainScene() override {}
    void DeleteMainScene() override {}
    // The scene is a member, so this pointer is good only while the world lives. A test that sets
    // a world has to keep it alive for as long as its widgets may ask.
    TGameScene* GetMainScene() override { return &scene; }
    // Counted rather than acted on, so a test can tell that the call came even when the click was
    // refused.
    void DropHeldItem() override { ++drops; }
    // Notes the name asked for and hands out the frame set by the test, which is null by default.
    std::shared_ptr<TTexture> GetAtlasFrame(const str& name) override
    {
        frameAsked = name.c_str();
        return frame;
    }

    TalkingScene scene;
    int drops = 0;
    std::string frameAsked;
    std::shared_ptr<TTexture> frame;
};

// Opens the widgets in real dialogs and supplies two masks from memory. Tests that need a world
// set one themselves.
class WidgetsTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        assets = std::make_unique<TAssetManager>();
        // mask.png: 200 x 100; red in the left half and in the far corner,
        // only green and alpha elsewhere. green.png: no red anywhere.
        TAssetManager::RegisterKind("png", [](const str& name) -> TAssetPtr {
            auto t = std::make_shared<MemTexture>(200, 100, name);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 200; ++x) t->At(x, y) = 0xff00ff00u;
            // Only this name gets red pixels, and of the lowest value with alpha 0, so the test is
            // for any red at all and not for visible pixels. Every other png name stays green.
            if (name == "gfx/mask.png") {
                for (int y = 0; y < 100; ++y)
                    for (int x = 0; x < 100; ++x) t->At(x, y) = 0x00010000u;
                // The single red pixel in the last column of the last row catches an off-by-one in
                // the width, the height or the row step.
                t->At(199, 99) = 0xffff0000u;
            }
            return t;
        });
        // "gfx/missing.png" is left out on purpose, for the test that names a file which does not
        // exist.
        for (const char* file : {"gfx/mask.png", "gfx/green.png"}) AddFile(file, "-");
        ClearSceneImageRing();
    }
    void TearDown() override
    {
        // The world is a local of the test body and is gone by now, so the global pointer is
        // cleared before the base fixture takes any windows down.
        SetGameWorld(nullptr);
        ClearSceneImageRing();
        TAssetManager::RegisterKind("png", nullptr);
        assets.reset();
        DialogFixture::TearDown();
    }
    // A null mask leaves the attribute out altogether. The window is 300 x 300 and so larger than
    // the 200 x 100 mask, which lets tests ask about points on the window but beyond the mask.
    tIntercept* OpenIntercept(const char* mask)
    {
        TModalWindow* dialog = Open(std::string("MakeDialog { tIntercept { name = 'catch', w = 300, h = 300") +
                                    (mask ? std::string(", mask = '") + mask + "'" : std::string()) + " } }");
        return Find<tIntercept>(dialog, "catch");
    }

    std::unique_ptr<TAssetManager> assets;
};

// HitTest, OnMouseMove and OnMouseDown must agree at every point. The rows stand on both sides of
// each border: 99 and 100 at the edge of the red half, 199 and 200 at the mask's width, and 100 as
// the first row below it. With no world set, the mask alone decides.
TEST_F(WidgetsTest, InterceptTakesClicksOnTheRedPartOfItsMaskOnly)
{
    tIntercept* w = OpenIntercept("gfx/mask.png");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetMaskWidth(), 200);
    EXPECT_EQ(w->GetMaskHeight(), 100);
    struct Case {
        TPoint p;
        bool hit;
    } cases[] = {
        {{0, 0}, true},     {{99, 99}, true},  {{199, 99}, true},  {{100, 0}, false}, {{198, 99}, false},
        {{200, 0}, false},  {{0, 100}, false}, {{-1, 5}, false},   {{5, -1}, false},  {{250, 250}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w->HitTest(c.p), c.hit) << c.p.x << "," << c.p.y;
        EXPECT_EQ(w->OnMouseMove(&c.p), c.hit) << c.p.x << "," << c.p.y;
        EXPECT_EQ(w->OnMouseDown(&c.p), c.hit) << c.p.x << "," << c.p.y;
        // The release is never taken, not even over red.
        EXPECT_FALSE(w->OnMouseUp(&c.p));
    }
}

// Here a missing mask closes the widget, the opposite of tQZButton, where it leaves the whole
// button open. The three rows are no mask named, a mask without red, and a file that does not
// exist.
TEST_F(WidgetsTest, InterceptWithoutAUsableMaskTakesNothing)
{
    const char* masks[] = {nullptr, "gfx/green.png", "gfx/missing.png"};
    for (const char* mask : masks) {
        SCOPED_TRACE(testing::Message() << "mask " << (mask ? mask : "none"));
        tIntercept* w = OpenIntercept(mask);
        EXPECT_NE(w, nullptr);
        if (!w) {
            manager->PopModal();  // the row's window goes, so the next row starts alone
            Settle();
            continue;
        }
        // All three points are red in mask.png, so a catcher that fell back to any such mask would
        // answer true.
        for (TPoint p : {TPoint(0, 0), TPoint(50, 50), TPoint(199, 99)}) EXPECT_FALSE(w->HitTest(p)) << (mask ? mask : "none");
        // Each row opens its own dialog, so it is closed before the next one opens.
        manager->PopModal();
        Settle();
    }
}

// The order inside OnMouseDown matters: over the mask it first asks the world to drop the held
// item and only then asks the scene whether someone talks. That is why the refused second press
// still raises the count from 1 to 2.
TEST_F(WidgetsTest, InterceptDropsTheHeldItemFirstAndIgnoresClicksWhileSomeoneTalks)
{
    TestWorld world;
    SetGameWorld(&world);
    auto game = std::make_unique<TGame>();
    tIntercept* w = OpenIntercept("gfx/mask.png");
    ASSERT_NE(w, nullptr);
    const TPoint inside(10, 10);
    EXPECT_TRUE(w->OnMouseDown(&inside));
    EXPECT_EQ(world.drops, 1);
    world.scene.talking = true;
    EXPECT_FALSE(w->OnMouseDown(&inside));
    EXPECT_EQ(world.drops, 2) << "the item is dropped even while someone talks";
    EXPECT_TRUE(w->OnMouseMove(&inside)) << "moves are not held back";

    // Through the window manager: the click lands on the catcher.
    world.scene.talking = false;
    // With nobody talking any more, the third press comes as a platform event and must reach the
    // catcher inside its dialog.
    manager->HandleEvent(MouseEvent(kPlatformEventLeftDown, 10, 10));
    EXPECT_EQ(world.drops, 3);
    // The dialog goes while the world and the game still exist, so a widget that asks them on its
    // way out finds them alive.
    manager->PopModal();
    Settle();
    game.reset();
}

// Three hover areas stand one below the other at the left, and their targets start at x 300, so
// the pointer is never over an area and a target at once. They cover a text target, a name that is
// not in the dialog, and a plain window that has no text to set.
const char* const kRolloverDialog = R"(
MakeDialog {
  RolloverWindow { name = "hover", x = 0, y = 0, w = 100, h = 50, activate = "tip", text = "Hello" },
  RolloverWindow { name = "quiet", x = 0, y = 100, w = 100, h = 50, activate = "missing" },
  RolloverWindow { name = "plain", x = 0, y = 200, w = 100, h = 50, activate = "box", text = "Ignored" },
  Text { name = "tip", x = 300, y = 0, w = 200, h = 40, label = "Before" },
  Window { name = "box", x = 300, y = 100, w = 20, h = 20 },
}
)";

class RolloverTest : public WidgetsTest {
protected:
    void Move(int x, int y) { manager->HandleEvent(MouseEvent(kPlatformEventMove, x, y)); }
    // Active and visible are looked at together, the same pair the tests clear to hide a target
    // beforehand.
    bool Shown(TWindow* w) { return w->HasFlags(kWindowActive | kWindowVisible); }
};

TEST_F(RolloverTest, ShowsItsWindowWhileThePointerIsOverItAndSetsItsText)
{
    TModalWindow* dialog = Open(kRolloverDialog);
    auto* hover = Find<TRolloverWindow>(dialog, "hover");
    auto* tip = Find<TText>(dialog, "tip");
    TWindow* box = dialog->FindChild("box", -1);
    ASSERT_TRUE(hover && tip && box);
    // Nothing in the description hides the targets, so they are hidden by hand. Otherwise the
    // first check for a shown window would prove nothing.
    tip->ChangeFlags(kWindowActive | kWindowVisible, false);
    box->ChangeFlags(kWindowActive | kWindowVisible, false);

    Move(10, 10);
    EXPECT_TRUE(hover->IsHovering());
    // The dialog keeps its own record of hovered areas, and it has to agree with the area's own
    // state on entering and on leaving.
    EXPECT_TRUE(dialog->IsHovering(hover));
    EXPECT_TRUE(Shown(tip));
    EXPECT_STREQ(tip->GetText().c_str(), "Hello");
    // The area is 100 x 50, so (99, 49) is its last point and x = 100 is already outside.
    Move(99, 49);
    EXPECT_TRUE(Shown(tip));
    Move(100, 10);
    EXPECT_FALSE(hover->IsHovering());
    EXPECT_FALSE(dialog->IsHovering(hover));
    EXPECT_FALSE(Shown(tip));

    // A name that does not exist only asks for redraws.
    Move(10, 110);
    EXPECT_TRUE(Find<TRolloverWindow>(dialog, "quiet")->IsHovering());
    // At y 400 the pointer is below all three areas, so this ends any hover.
    Move(10, 400);
    EXPECT_FALSE(Shown(tip));

    // A target that is not a text window is shown and nothing else.
    Move(10, 210);
    EXPECT_TRUE(Shown(box));
    // The text "Ignored" of the third area must not end up in some other text window; the tip
    // keeps what the first area gave it.
    EXPECT_STREQ(tip->GetText().c_str(), "Hello");
    Move(10, 400);
    EXPECT_FALSE(Shown(box));
}

TEST_F(RolloverTest, GoingAwayWhileHoveredHidesWhatItShowed)
{
    TModalWindow* dialog = Open(kRolloverDialog);
    auto* hover = Find<TRolloverWindow>(dialog, "hover");
    TWindow* tip = dialog->FindChild("tip", -1);
    ASSERT_TRUE(hover && tip);
    tip->ChangeFlags(kWindowActive | kWindowVisible, false);
    Move(10, 10);
    ASSERT_TRUE(Shown(tip));
    // The area is removed and destroyed while the pointer still rests on it, so no leave event
    // comes to hide the tip. The destruction is carried out by the last call, and the tip is
    // looked at only after that.
    dialog->RemoveChild(hover);
    manager->SafeDestroyWindow(hover);
    manager->DestroyPendingWindows();
    EXPECT_FALSE(Shown(tip));
    // The whole dialog going away while hovered touches nothing dead.
    Move(10, 210);
    // Here the hover area and the box it showed go away together, in whatever order the dialog
    // takes its children down.
    manager->PopModal();
    Settle();
    // With the dialog gone, the base screen is the top window again.
    EXPECT_EQ(manager->GetTopModal(), screen);
}

// A sprite with a file takes the whole 1024 x 768 screen whatever size its description gives.
// Without a file it keeps its described rectangle, here 10 x 10 at (50, 60).
TEST_F(WidgetsTest, MenuSpriteCoversTheScreenAndKeepsItsOtherFlagsWhenFlipped)
{
    TModalWindow* dialog = Open(
        "MakeDialog { tMenuSprite { name = 'cloud', w = 10, h = 10, file = 'anim/cloud' },"
        " tMenuSprite { name = 'bare', x = 50, y = 60, w = 10, h = 10 } }");
    auto* cloud = Find<tMenuSprite>(dialog, "cloud");
    auto* bare = Find<tMenuSprite>(dialog, "bare");
    ASSERT_TRUE(cloud && bare);
    EXPECT_EQ(cloud->GetRectRef(), TRect(0, 0, 1024, 768));
    EXPECT_EQ(bare->GetRectRef(), TRect(50, 60, 60, 70));
    ASSERT_NE(cloud->GetSprite(), nullptr);
    // A reference to the live flags, so the checks below see what SetFlip writes.
    int32_t& flags = cloud->GetSprite()->GetDrawSpec().flags;
    flags = kDrawUseOffset | kDrawUseSourceRect | kDrawFlipHorizontal;
    // The flip bits are replaced, not added: horizontal goes, vertical comes, and the two flags
    // outside the flip mask stay.
    cloud->SetFlip(kDrawFlipVertical);
    EXPECT_EQ(flags, kDrawUseOffset | kDrawUseSourceRect | kDrawFlipVertical);
    // Of the value passed in, only the bits inside kDrawFlipMask get through, so 0x100 leaves no
    // trace.
    cloud->SetFlip(0x7 | 0x100);
    EXPECT_EQ(flags, kDrawUseOffset | kDrawUseSourceRect | kDrawFlipMask);
}

TEST(MenuSpriteDrawTest, DrawsAtTheWindowPositionInAFullScreenViewportKeepingTheFlipBits)
{
    // The renderer is created first because the next line fetches the current instance.
    NullRenderer renderer(1024);
    TRenderer* r = TRenderer::Instance();
    tMenuSprite sprite;
    // Init accepts a null style and still creates the sprite used below.
    sprite.Init(nullptr);
    sprite.SetPosition(30, 40);
    auto texture = std::make_shared<MemTexture>(8, 8);
    sprite.GetSprite()->SetTexture(texture);
    sprite.SetFlip(kDrawFlipHorizontal);
    ASSERT_TRUE(r->BeginDraw());
    // A clip smaller than the screen makes a change visible: Draw works in a full-screen viewport,
    // and both viewport and clip must read the same afterwards as before.
    r->SetClipRect(TRect(0, 0, 500, 400));
    const TRect viewport = r->GetViewport();
    const TRect clip = r->GetClipRect();
    sprite.Draw();
    r->EndDraw();
    EXPECT_EQ(texture->draws, 1);
    const TDrawSpec& spec = sprite.GetSprite()->GetDrawSpec();
    // The comparison is exact, so after drawing the flip bit is the only flag left in the spec.
    EXPECT_EQ(spec.flags, kDrawFlipHorizontal);
    EXPECT_EQ(spec.matrix.TransformPoint(TVec2(0, 0)).x, 30.0f);
    EXPECT_EQ(spec.matrix.TransformPoint(TVec2(0, 0)).y, 40.0f);
    EXPECT_EQ(r->GetViewport(), viewport);
    EXPECT_EQ(r->GetClipRect(), clip);
}

// The sprite's position is relative to its parent, so the drawing has to add up the whole chain: 0
// + 300 across and 570 + 0 down.
TEST(MenuSpriteDrawTest, ASpriteInsideAPlacedWindowDrawsAtItsPlaceOnTheScreen)
{
    NullRenderer renderer(1024);
    TRenderer* r = TRenderer::Instance();
    TWindow road;
    road.SetPosition(0, 570);
    road.SetSize(1024, 120);
    // Handed to the road as a child and not deleted here. The road is declared after the renderer,
    // so it is destroyed while the renderer still exists.
    auto* sprite = new tMenuSprite;
    sprite->Init(nullptr);
    road.AddChild(sprite, false);
    sprite->SetPosition(300, 0);
    auto texture = std::make_shared<MemTexture>(8, 8);
    sprite->GetSprite()->SetTexture(texture);
    ASSERT_TRUE(r->BeginDraw());
    sprite->Draw();
    r->EndDraw();
    EXPECT_EQ(texture->draws, 1);
    const TVec2 at = sprite->GetSprite()->GetDrawSpec().matrix.TransformPoint(TVec2(0, 0));
    EXPECT_EQ(at.x, 300.0f);
    EXPECT_EQ(at.y, 570.0f) << "on the road, not at the top of the screen";
}

TEST(AtlasImageDrawTest, DrawsTheWorldsFrameAtTheHudOffsetAndNothingWithoutAWorld)
{
    NullRenderer renderer(1024);
    TRenderer* r = TRenderer::Instance();
    {
        // Without a world the image still creates its sprite, only with no texture in it.
        tAtlasImage lonely;
        lonely.Init(nullptr);
        ASSERT_NE(lonely.GetSprite(), nullptr);
        EXPECT_EQ(lonely.GetSprite()->GetTexture(), nullptr);
    }
    TestWorld world;
    auto frame = std::make_shared<MemTexture>(8, 8);
    world.frame = frame;
    SetHUDOffset(TVec2(0, -40));
    // The world must be in place before Init, because the frame is fetched there: the name is
    // checked before anything is drawn.
    SetGameWorld(&world);
    LuaState lua;
    lua.Run("style = { frame = 'icons/map', x = 300, y = 200 }");
    // Puts the style table on top of the Lua stack, where the table wrapper on the next line
    // expects it.
    lua_getglobal(lua.L, "style");
    TLuaTable table(lua.L);
    TWindowStyle style(&table);
    tAtlasImage image;
    image.Init(&style);
    EXPECT_EQ(world.frameAsked, "icons/map");
    ASSERT_TRUE(r->BeginDraw());
    image.Draw();
    r->EndDraw();
    SetGameWorld(nullptr);
    // The HUD offset is global state and would shift what later tests draw.
    ResetHUDState();
    EXPECT_EQ(frame->draws, 1);
    // The origin maps to the HUD offset alone, (0, -40). Adding the described position would give
    // (300, 160).
    const TVec2 at = image.GetSprite()->GetDrawSpec().matrix.TransformPoint(TVec2(0, 0));
    EXPECT_EQ(at.x, 0.0f) << "the window's own position is not used";
    EXPECT_EQ(at.y, -40.0f);
}

}  // namespace
