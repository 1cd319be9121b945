// Scene input: the cursor chosen by the scene mode, the room's key hook,
// clicks recorded in world and screen points and held back while a
// sub-scene covers the room, conversation links in the say text, the
// conversation mode's argument forms, the actors' order for hit tests and
// their zones.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "core/window/markuptext.h"
#include "game/framework/customcursor.h"
#include "game/world/actorenums.h"
#include "support/synthfont.h"
#include "game/world/gamestate.h"
#include "game/world/inventory.h"
#include "world/room_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {


class SceneInputTest : public RoomFixture {
protected:
    void SetUp() override
    {
        RoomFixture::SetUp();
        AddText("scripts/ok.lua", kRecordingOkDialog);
        // The say text's font, with exact metrics.
        static bool installed = false;
        if (!installed) InstallFont("fonts/arial.mvec", SynthFontBytes());
        installed = true;
        TAppHost::Set(&fontHost);
        // An item another test left in use would change what a click does.
        tGamestate::Instance().Reset();
    }
    void TearDown() override
    {
        GetSubSceneSlot() = nullptr;
        TAppHost::Set(&host);
        // The cursors these tests choose are the process's: a later game
        // starts with none of them.
        tCursorRegistry::Instance().SetCurrent("");
        tCursorRegistry::Instance().Clear();
        tGamestate::Instance().Reset();
        RoomFixture::TearDown();
    }
    std::string Dialogs() { return Global("gDialogs") == "nil" ? "" : Global("gDialogs"); }
    FontHost fontHost;
};

TEST_F(SceneInputTest, TheCursorFollowsTheSceneModeWithoutAnActorFollowingClicks)
{
    LoadRoom("scene_spec = {}\n");
    const struct {
        int mode;
        const char* cursor;
        bool inactiveShown;
    } cases[] = {
        {MODE_CUTSCENE, "cursor_inactive", true}, {MODE_DIALOG, "cursor_speech", false},
        {MODE_NONE, "cursor_inactive", true},     {MODE_STATIC, "cursor_inactive", true},
        {MODE_FOLLOWCLICKS, "cursor_inactive", true}, {7, "before", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        tCursorRegistry::Instance().SetCurrent("before");
        RoomRun("scene:SetMode(" + std::to_string(c.mode) + ")");
        scene->UpdateCursorMode();
        EXPECT_EQ(tCursorRegistry::Instance().GetCurrent(), c.cursor);
        if (c.inactiveShown) { EXPECT_TRUE(tScene::IsInactiveCursorShown()); }
    }
    EXPECT_EQ(RoomValue("scene:GetMode()"), "7");

    // An item in use is the inactive cursor; the speech cursor drops it.
    tGamestate& state = tGamestate::Instance();
    state.GetInventory(0)->AddItem("shovel", tInventoryItem(), false);
    state.UseInventory(0, 0);
    ASSERT_EQ(state.GetInvUsage(), "shovel");
    RoomRun("scene:SetMode(MODE.CUTSCENE)");
    scene->UpdateCursorMode();
    EXPECT_EQ(tCursorRegistry::Instance().GetCurrent(), "shovel");
    RoomRun("scene:SetMode(MODE.DIALOG)");
    scene->UpdateCursorMode();
    EXPECT_EQ(tCursorRegistry::Instance().GetCurrent(), "cursor_speech");
    EXPECT_EQ(state.GetInvUsage(), "");
    state.Reset();
}

TEST_F(SceneInputTest, KeysGoToTheRoomsOnKeyAsNumbersAndItsErrorsAreShown)
{
    LoadRoom("scene_spec = {}\n");
    EXPECT_FALSE(scene->OnKey('A')) << "no on_key";
    RoomRun("function on_key(k) gKeys = (gKeys or '') .. type(k) .. k .. ' ' end");
    EXPECT_TRUE(scene->OnKey('A'));
    EXPECT_TRUE(scene->OnKey(3));
    EXPECT_EQ(RoomValue("gKeys"), "number65 number3 ");
    RoomRun("function on_key(k) error('bad key ' .. k) end");
    EXPECT_TRUE(scene->OnKey(5)) << "an error still takes the key";
    EXPECT_NE(Dialogs().find("on_key|"), std::string::npos) << Dialogs();
    EXPECT_NE(Dialogs().find("bad key 5"), std::string::npos) << Dialogs();
    EXPECT_EQ(lua_gettop(scene->GetScriptStack().GetState()), 0);
    RoomRun("on_key = 'not a function'");
    EXPECT_FALSE(scene->OnKey('B'));
}

TEST_F(SceneInputTest, ClicksRecordWorldAndScreenPointsAndACoveredRoomHoldsThemBack)
{
    AddImage("wide.png", 2048, 768);
    LoadRoom("scene_spec = { bg_image = 'wide.png' }\n");
    scene->SetCameraPosition(TVec2(200, 0));
    EXPECT_TRUE(scene->ClickAt(TPoint(100, 50)));
    EXPECT_EQ(RoomValue("scene:GetClickedAtWorld().x .. ',' .. scene:GetClickedAtWorld().y"), "300,50");
    EXPECT_EQ(RoomValue("scene:GetClickedAtScreen().x"), "100");
    EXPECT_FALSE(scene->OtherButtonAt(TPoint(7, 7), 2));
    EXPECT_EQ(RoomValue("scene:GetClickedAtScreen().x"), "100") << "other buttons change nothing";
    EXPECT_TRUE(scene->OtherButtonAt(TPoint(7, 8), 1));
    EXPECT_EQ(RoomValue("scene:GetClickedAtWorld().x"), "207");
    EXPECT_TRUE(scene->ReleaseAt(TPoint(1, 2)));
    scene->UpdateHover(TPoint(40, 60));
    EXPECT_EQ(RoomValue("scene:GetCursorPos().y"), "60");

    tScene sub;
    GetSubSceneSlot() = &sub;
    EXPECT_TRUE(scene->ClickAt(TPoint(10, 10)));
    EXPECT_FALSE(scene->ReleaseAt(TPoint(10, 10)));
    EXPECT_TRUE(sub.ReleaseAt(TPoint(10, 10))) << "the sub-scene itself is not covered";
}

TEST_F(SceneInputTest, ALinkOfTheSayTextAnswersTheConversationAndOtherClicksStopThere)
{
    LoadRoom("scene_spec = {}\n");
    scene->SetSayText("<a id=\"yes\">ab</a> cd");
    ASSERT_NE(scene->GetSayText(), nullptr);
    ASSERT_EQ(scene->GetSayText()->GetLineCount(), 1);
    const TTextLine& line = *scene->GetSayText()->GetLines()[0];
    const int x = int(float(line.anchor) + line.offset);
    // The default box centres the text on the screen.
    const int y = int(float(scene->GetSayText()->GetVerticalAnchor()) + scene->GetSayText()->GetVerticalOffset()) + 5;
    // Beside the link: the text stays, the click goes no further.
    EXPECT_TRUE(scene->ClickAt(TPoint(x + 35, y)));
    ASSERT_NE(scene->GetSayText(), nullptr);
    EXPECT_EQ(tGamestate::Instance().GetString("conv"), "");
    // While the text is shown a release is refused and the hover label goes.
    EXPECT_FALSE(scene->ReleaseAt(TPoint(x + 5, y)));
    scene->ShowHoverLabel("Bob", TVec2(300, 300), nullptr, nullptr);
    EXPECT_TRUE(scene->UpdateHover(TPoint(x + 5, y)));
    EXPECT_EQ(scene->GetHoverLabel(), nullptr);
    EXPECT_EQ(scene->GetSayText()->GetHoveredLink(), "yes");
    // On the link: the text goes.
    EXPECT_TRUE(scene->ClickAt(TPoint(x + 5, y)));
    EXPECT_TRUE(scene->HasNoSayText());
    EXPECT_EQ(tGamestate::Instance().GetString("conv"), "yes");
    tGamestate::Instance().Reset();
}

TEST_F(SceneInputTest, PointingAtActorsShowsTheirLocalisedLabelAndDialogModeHitsNothing)
{
    AddText("quest/strings_shared.xml",
            "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table><Row><Cell><Data>BOB</Data></Cell>"
            "<Cell><Data>Bob the baker</Data></Cell></Row></Table></Worksheet></Workbook>\n");
    AddImage("wide.png", 2048, 768);
    LoadRoom("scene_spec = { bg_image = 'wide.png', actorlist = {\n"
             "  { name = 'bob', position = { x = 700, y = 400 }, halo = '@-50,-100,100,100', point_at_name = 'BOB',\n"
             "    point_at_color = { r = 1, g = 0, b = 0, a = 1 }, point_at_color_outline = 'not a table' },\n"
             "  { name = 'tom', position = { x = 900, y = 400 }, halo = '@-50,-100,100,100' } } }\n");
    tGirl* bob = scene->FindActor("bob");
    tGirl* tom = scene->FindActor("tom");
    ASSERT_TRUE(bob && tom);
    scene->SetCameraPosition(TVec2(300, 0));
    // Screen (400, 350) is room (700, 350), inside bob's zone.
    EXPECT_TRUE(scene->UpdateHover(TPoint(400, 350)));
    EXPECT_EQ(scene->GetHoverActor(), bob);
    ASSERT_NE(scene->GetHoverLabel(), nullptr);
    const std::string label = scene->GetHoverLabel()->GetText().c_str();
    EXPECT_NE(label.find("Bob the baker"), std::string::npos) << label;
    EXPECT_EQ(label.find("<outline"), 0u) << "the say spec's outline, the given one not being a table";
    const TRect firstBox = scene->GetHoverLabelBox();
    scene->UpdateHover(TPoint(410, 350));
    EXPECT_EQ(scene->GetHoverActor(), bob);
    EXPECT_EQ(scene->GetHoverLabelBox().left, firstBox.left + 10) << "the same actor moves its label";
    // Over tom, who has no name: he is the hover actor without a label.
    scene->UpdateHover(TPoint(600, 350));
    EXPECT_EQ(scene->GetHoverActor(), tom);
    EXPECT_EQ(scene->GetHoverLabel(), nullptr);
    scene->UpdateHover(TPoint(5, 5));
    EXPECT_EQ(scene->GetHoverActor(), nullptr);
    // A click on bob's point reaches him through the world hit test.
    EXPECT_EQ(RoomValue("scene:CheckWorldPoint({x = 700, y = 350}) == scene.bob"), "true");
    RoomRun("scene:SetMode(MODE.DIALOG)");
    scene->UpdateHover(TPoint(400, 350));
    EXPECT_EQ(scene->GetHoverActor(), nullptr);
    EXPECT_EQ(scene->GetHoverLabel(), nullptr);
}

// The pointer stays where it was while the actor under it leaves the room
// (taken into the bag): its label leaves with it.
TEST_F(SceneInputTest, AnActorLeavingFromUnderThePointerTakesItsLabelAlong)
{
    LoadRoom("scene_spec = { actorlist = {\n"
             "  { name = 'cup', position = { x = 300, y = 400 }, halo = '@-50,-100,100,100', point_at_name = 'CUP' },\n"
             "  { name = 'pot', position = { x = 600, y = 400 }, halo = '@-50,-100,100,100', point_at_name = 'POT' } } }\n");
    scene->UpdateHover(TPoint(300, 350));
    ASSERT_EQ(scene->GetHoverActor(), scene->FindActor("cup"));
    ASSERT_NE(scene->GetHoverLabel(), nullptr);
    RoomRun("scene.cup:Expire()");
    scene->Update(1.0f / 60.0f);
    EXPECT_EQ(scene->FindActor("cup"), nullptr);
    EXPECT_EQ(scene->GetHoverActor(), nullptr);
    EXPECT_EQ(scene->GetHoverLabel(), nullptr);
    // The pointer over the empty place shows nothing; over the other actor,
    // its label.
    scene->UpdateHover(TPoint(300, 350));
    EXPECT_EQ(scene->GetHoverLabel(), nullptr);
    scene->UpdateHover(TPoint(600, 350));
    EXPECT_NE(scene->GetHoverLabel(), nullptr);
}

TEST_F(SceneInputTest, ConversationModeTakesActorsBooleansAndNumbers)
{
    LoadRoom("scene_spec = { actorlist = { { name = 'tilly' }, { name = 'bob' } } }\n");
    tGirl* bob = scene->FindActor("bob");
    ASSERT_NE(bob, nullptr);
    const struct {
        const char* argument;
        bool mode;
        tGirl* actor;
    } cases[] = {
        {"1", true, nullptr},      {"0.5", false, nullptr},     {"scene.bob", true, bob},
        {"'bob'", true, bob},      {"true", true, nullptr},     {"scene.bob.this", true, bob},
        {"false", false, nullptr}, {"{}", false, nullptr},      {"-2", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        RoomRun(std::string("scene:ConversationMode(") + c.argument + ")");
        EXPECT_EQ(scene->IsConversationMode(), c.mode);
        EXPECT_EQ(scene->GetConversationActor(), c.actor);
    }
    // A light object that is no actor of the room changes nothing.
    RoomRun("scene:ConversationMode(scene.mesh.this)");
    EXPECT_TRUE(scene->IsConversationMode());
    EXPECT_EQ(scene->GetConversationActor(), nullptr);
    RoomRun("scene:AbortBGConversation(true)");
    EXPECT_EQ(RoomValue("scene:IsBGConversationAborted()"), "true");
}

TEST_F(SceneInputTest, ActorsSortStablyFromTheDeepestForHitTests)
{
    LoadRoom("scene_spec = { actorlist = { { name = 'a', depth = 10 }, { name = 'b' }, { name = 'c', depth = 10 },\n"
             "  { name = 'd', depth = 300 }, { name = 'e', depth = DEPTH.DEPTH_BACKMOST } } }\n");
    scene->SortActors();
    std::string order;
    for (const auto& actor : scene->GetActors()) order += actor ? actor->GetName().c_str() : "-";
    // b, given no depth, is drawn by its y (0).
    EXPECT_EQ(order, "dacbe");
    EXPECT_FALSE(scene->IsActorListUnsorted());
    EXPECT_EQ(RoomValue("scene:CheckWorldPoint({x = 1, y = 1})"), "nil");
}

TEST_F(SceneInputTest, ZoneSpecsBuildARectangleTurnOnImageHitsOrLeaveNoZone)
{
    LoadRoom("scene_spec = { actorlist = { { name = 'lamp' } } }\n");
    tGirl* lamp = scene->FindActor("lamp");
    ASSERT_NE(lamp, nullptr);
    const struct {
        const char* spec;
        bool rect;
        TRect bounds;
    } cases[] = {
        {"@10,20,30,40", true, TRect(10, 20, 40, 60)},
        {"@-5, 6,7,8 and more", true, TRect(-5, 6, 2, 14)},
        {"@1,2,3", false, TRect()},
        {"@1,2,3,x", false, TRect()},
        {"@2147483647,0,1,1", false, TRect()},
        {"@5518760804957330750,0,-5518760804957330750,1", false, TRect()},
        {"@", false, TRect()},
        {"@hits", false, TRect()},
        {"missing_zone", false, TRect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        lamp->LoadZone(c.spec);
        const tMesh* zone = lamp->GetZone();
        EXPECT_FALSE(lamp->IsHitTesting());
        // A spec that names no zone leaves none, not an empty one.
        if (!c.rect) {
            EXPECT_EQ(zone, nullptr);
            continue;
        }
        EXPECT_NE(zone, nullptr);
        if (!zone)
            continue;
        EXPECT_EQ(zone->GetOwnerName(), "lamp");
        TRect seen(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
        for (int i = 0; zone->IsVertexIndex(i); ++i) {
            const TVec2 v = zone->GetVertex(i);
            seen = TRect(std::min(seen.left, int(v.x)), std::min(seen.top, int(v.y)), std::max(seen.right, int(v.x)),
                         std::max(seen.bottom, int(v.y)));
        }
        EXPECT_EQ(seen, c.bounds);
    }
    lamp->LoadZone("@hit");
    EXPECT_TRUE(lamp->IsHitTesting());
    ASSERT_NE(lamp->GetZone(), nullptr);
    EXPECT_FALSE(lamp->GetZone()->IsVertexIndex(0));
}

}  // namespace
