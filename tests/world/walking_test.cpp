// Actors walking and taking clicks: the walk speed with the player's walking
// factor, landing on targets, turning before walking, walks round corners on
// the ground, clicks on the ground, on actors and beside the ground with
// their handlers, sounds and metrics, item use on arrival, and handlers that
// fail or try to yield. Rooms are Lua text and walk meshes are written in
// code; every frame is stepped by hand.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/data/prefsdb.h"
#include "core/file/path.h"
#include "framework/game_fixture.h"
#include "game/framework/gamewindow.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sfxmanager.h"
#include "game/world/actorenums.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "game/world/scene.h"
#include "nav/authoredfloors.h"
#include "nav/floororacle.h"
#include "support/dcombowriter.h"
#include "support/gridmesh.h"

namespace TR50 {

// Reaches the actor's state that only other topics' methods set.
struct tGirlWalkProbe {
    static void SetMode(tGirl& g, int mode) { g.m_mode = static_cast<MODE>(mode); }
    static void SetFlags(tGirl& g, int flags) { g.m_flags = flags; }
    static void SetDepthMode(tGirl& g, int mode) { g.m_depthMode = static_cast<DEPTH>(mode); }
    static void SetRotation(tGirl& g, float radians) { g.m_rotation = radians; }
    static int Motion(const tGirl& g) { return g.m_motion; }
    static int DesiredFacing(const tGirl& g) { return g.m_desiredFacing; }
    static int CurrentFacing(const tGirl& g) { return g.m_currentFacing; }
    // The turning step's outcome: facing where the walk wants.
    static void FinishTurn(tGirl& g) { g.m_currentFacing = g.m_desiredFacing; }
    static void SetFacing(tGirl& g, int dir) { g.m_currentFacing = g.m_desiredFacing = static_cast<DIR>(dir); }
    static bool NewPolygon(const tGirl& g) { return g.m_newPolygon; }
    static TVec2 Polygon(const tGirl& g, int i) { return g.m_polygon[i]; }
};

}  // namespace TR50

using namespace TR50;
using namespace TR50Test;

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// An L: a shaft 0..100 x 0..300 and a foot 100..300 x 200..300; the inner
// corner is (100, 200).
DcomboSpec LCorridor()
{
    DcomboSpec spec;
    spec.vertices = {{0, 0}, {100, 0}, {100, 200}, {300, 200}, {300, 300}, {0, 300}, {100, 300}, {0, 200}};
    spec.triangles = {{0, 1, 2}, {0, 2, 7}, {7, 2, 6}, {7, 6, 5}, {2, 3, 4}, {2, 4, 6}};
    return spec;
}

constexpr const char* kValidSound = "audio/sfx/clicksound_ground_valid.ogg";
constexpr const char* kInvalidSound = "audio/sfx/clicksound_ground_invalid.ogg";

class WalkingTest : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        AddFile("scripts/ok.lua", kRecordingOkDialog);
        AddFile("quest/shared.lua", "");
        AddOgg(kValidSound, 0.05);
        AddOgg(kInvalidSound, 0.05);
        tGamestate::Instance().Reset();
        scene = std::make_unique<tScene>();
    }
    void TearDown() override
    {
        scene.reset();
        tGamestate::Instance().Reset();
        ResetHUDState();
        for (const auto& [name, bytes] : meshes) RegisterMemoryFile(str(name.c_str()), nullptr, 0);
        GameFixture::TearDown();
    }

    void AddMesh(const std::string& name, const DcomboSpec& spec)
    {
        meshes[name] = WriteDcombo(spec);
        RegisterMemoryFile(str(name.c_str()), meshes[name].data(), meshes[name].size());
    }
    // Loads "room.lua" with the ground "room" and the given actor list; the
    // first actor follows clicks. The global L(text) appends to log.
    void LoadRoom(const std::string& actors, const std::string& extra = "")
    {
        roomText = "log = ''\nfunction L(s) log = log .. s .. ';' end\n" + extra +
                   "\nscene_spec = { ground = 'room', actorlist = {" + actors + "} }\n";
        AddFile("room.lua", roomText.c_str());
        ASSERT_TRUE(scene->LoadSceneSpec("room.lua"));
        heroine = scene->GetActors().front().get();
        tGirlWalkProbe::SetMode(*heroine, MODE_FOLLOWCLICKS);
    }
    // The 400 x 300 room with the heroine at (100, 100) and a crate at
    // (300, 150) whose box zone has its "walkto" at (300, 170); the crate's
    // spawn table gets crateFields, the actor list moreActors after it.
    void LoadCrateRoom(const std::string& crateFields = "", const std::string& moreActors = "",
                       const std::string& extra = "")
    {
        AddMesh("room.dcombo", RectangleRoom(400, 300));
        AddMesh("box.dcombo", ClickBox());
        LoadRoom("{ name = 'tilly', position = { x = 100, y = 100 } },"
                 "{ name = 'crate', position = { x = 300, y = 150 }, halo = 'box', " +
                     crateFields + " }" + moreActors,
                 extra);
    }
    // Runs Lua in the room's state.
    void Run(const std::string& chunk)
    {
        lua_State* R = scene->GetScriptStack().GetState();
        ASSERT_EQ(luaL_dostring(R, chunk.c_str()), 0) << lua_tostring(R, -1);
    }
    std::string RoomLog()
    {
        lua_State* R = scene->GetScriptStack().GetState();
        lua_getglobal(R, "log");
        std::string text = lua_isstring(R, -1) ? lua_tostring(R, -1) : "";
        lua_pop(R, 1);
        return text;
    }
    std::string Dialogs() { return Global("gDialogs") == "nil" ? "" : Global("gDialogs"); }
    // "valid", "invalid", both or none since the last call.
    std::string TakeSounds()
    {
        tSFXManager* sfx = tSFXManager::GetInstance();
        std::string played = std::string(sfx->IsCached(kValidSound) ? "valid" : "") +
                             (sfx->IsCached(kInvalidSound) ? "invalid" : "");
        tSFXManager::DestroyInstance();
        return played;
    }
    bool CountedInvalidClick()
    {
        bool counted = false;
        // The game state turns the metrics' "++" counts into the counter.
        for (const auto& [key, value] : TakeWrites()) counted = counted || key == "InvalidClicks";
        return counted;
    }
    // One frame of walking, as the actor's update runs it.
    static void Frame(tGirl& actor, float dt = kFrame)
    {
        actor.WalkStep(dt);
        actor.CheckArrival();
    }
    // Frames until the actor stands at its target (at most limit).
    static int WalkUntilThere(tGirl& actor, int limit, std::vector<TVec2>* trail = nullptr)
    {
        for (int i = 1; i <= limit; ++i) {
            tGirlWalkProbe::FinishTurn(actor);
            Frame(actor);
            if (trail) trail->push_back(actor.GetPosition());
            if (actor.AtTarget()) return i;
        }
        return -1;
    }
    void SetWalkSpeedPreference(int thousandths)
    {
        CreateProfileManager();
        tProfileManager* profiles = tProfileManager::Get();
        profiles->CreateNewUser("tilly");
        profiles->GetPrefs()->SetInt("walkspeed", thousandths, profiles->GetCurrentUserIndex(), true);
        profiles->ResetSpeedCaches();
    }
    void UseItem(const char* key)
    {
        tGamestate& game = tGamestate::Instance();
        game.GetInventory(0)->AddItem(key, tInventoryItem(), false);
        game.UseInventory(0, 0);
        ASSERT_EQ(game.GetInvUsage(), key);
    }

    std::map<std::string, std::vector<uint8_t>> meshes;
    std::string roomText;
    std::unique_ptr<tScene> scene;
    tGirl* heroine = nullptr;
};

TEST_F(WalkingTest, StepLengthFollowsWalkSpeedAndThePlayersFactor)
{
    struct Case {
        int preference;  // -1: no profile manager
        float speed;
        float perFrame;
    };
    const Case cases[] = {{-1, 1.0f, 1.0f}, {0, 1.0f, 1.0f}, {1000, 1.0f, 3.0f},
                          {500, 2.0f, 4.0f}, {0, -2.0f, 0.0f}, {1000, 0.0f, 0.0f}};
    AddMesh("room.dcombo", RectangleRoom(400, 300));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preference " << c.preference << " speed " << c.speed);
        if (c.preference >= 0) SetWalkSpeedPreference(c.preference);
        LoadRoom("{ name = 'tilly', position = { x = 100, y = 100 } }");
        tGirlWalkProbe::SetFacing(*heroine, DIR_E);
        heroine->SetWalkSpeed(c.speed);
        EXPECT_FLOAT_EQ(heroine->GetWalkSpeed(), std::max(c.speed, 0.0f));
        heroine->WalkToXY(TVec2(300.0f, 100.0f));
        EXPECT_EQ(heroine->GetVelocity(), TVec2(c.perFrame, 0.0f));
        heroine->CheckArrival();
        Frame(*heroine);
        EXPECT_FLOAT_EQ(heroine->GetPosition().x, 100.0f + 2.0f * c.perFrame);
        // Half a frame goes half as far.
        Frame(*heroine, kFrame / 2.0f);
        EXPECT_FLOAT_EQ(heroine->GetPosition().x, 100.0f + 2.5f * c.perFrame);
        DestroyProfileManager();
    }
}

TEST_F(WalkingTest, LastStepLandsExactlyOnTheTargetAndStops)
{
    AddMesh("room.dcombo", RectangleRoom(400, 300));
    struct Case {
        TVec2 target;
        float speed;
    };
    // Targets where start + (target - start) rounds beside the target.
    const Case cases[] = {{{117.3f, 50.7f}, 2.9f}, {{117.3f, 61.9f}, 2.9f}, {{99.9f, 49.3f}, 2.9f},
                          {{100.1f, 150.77f}, 2.9f}, {{12.345f, 3.7f}, 200.0f}, {{0.1f, 0.3f}, 200.0f},
                          {{250.77f, 0.01f}, 200.0f}};
    for (const Case& c : cases) {
        const TVec2 target = c.target;
        SCOPED_TRACE(testing::Message() << target.x << ", " << target.y);
        LoadRoom("{ name = 'tilly', position = { x = 100.1, y = 50.7 } }");
        heroine->SetWalkSpeed(c.speed);
        heroine->WalkToXY(target);
        const TVec2 start = heroine->GetPosition();
        const float total = start.Distance(target);
        std::vector<TVec2> trail;
        const int frames = WalkUntilThere(*heroine, 200, &trail);
        EXPECT_EQ(frames, int(std::ceil(total / c.speed)));
        for (const TVec2& p : trail) EXPECT_LE(start.Distance(p), total * 1.0001f);
        EXPECT_EQ(heroine->GetPosition(), target);
        Frame(*heroine);
        EXPECT_EQ(tGirlWalkProbe::Motion(*heroine), MOTION_STAND);
        EXPECT_EQ(heroine->GetVelocity(), TVec2(0.0f, 0.0f));
        EXPECT_EQ(heroine->GetPosition(), target);
    }
}

TEST_F(WalkingTest, TurnsOnTheSpotBeforeWalking)
{
    AddMesh("room.dcombo", RectangleRoom(400, 300));
    LoadRoom("{ name = 'tilly', position = { x = 200, y = 200 } }");
    ASSERT_EQ(tGirlWalkProbe::CurrentFacing(*heroine), DIR_S);
    heroine->WalkToXY(TVec2(200.0f, 100.0f));
    EXPECT_EQ(tGirlWalkProbe::DesiredFacing(*heroine), DIR_N);
    for (int i = 0; i < 3; ++i) {
        Frame(*heroine);
        EXPECT_EQ(heroine->GetVelocity(), TVec2(0.0f, 0.0f));
        EXPECT_EQ(tGirlWalkProbe::Motion(*heroine), MOTION_STAND);
    }
    EXPECT_EQ(heroine->GetPosition(), TVec2(200.0f, 200.0f));
    tGirlWalkProbe::FinishTurn(*heroine);
    Frame(*heroine);
    EXPECT_EQ(tGirlWalkProbe::Motion(*heroine), MOTION_WALK);
    EXPECT_EQ(heroine->GetPosition(), TVec2(200.0f, 199.0f));

    // Eight directions, screen y downwards.
    const std::pair<TVec2, int> headings[] = {{{1, 0}, DIR_E},  {{1, -1}, DIR_NE}, {{0, -1}, DIR_N},
                                              {{-1, -1}, DIR_NW}, {{-1, 0}, DIR_W}, {{-1, 1}, DIR_SW},
                                              {{0, 1}, DIR_S},  {{1, 1}, DIR_SE}};
    for (const auto& [v, dir] : headings) EXPECT_EQ(heroine->FacingOfVectorHook(v), dir) << v.x << "," << v.y;
}

TEST_F(WalkingTest, WalksRoundTheCornerOfAnLCorridorAndArrivesOnce)
{
    AddMesh("room.dcombo", LCorridor());
    AddMesh("box.dcombo", ClickBox());
    LoadRoom("{ name = 'tilly', position = { x = 50, y = 50 } },"
             "{ name = 'chest', position = { x = 250, y = 250 }, halo = 'box',"
             "  on_arrive = function(w, t) L('arrive:' .. w.name .. ':' .. t.name) end }");
    tGirl* chest = scene->FindActor("chest");
    ASSERT_NE(chest, nullptr);
    heroine->SetWalkSpeed(3.0f);
    heroine->HandleClick(TPoint(250, 240));
    EXPECT_EQ(heroine->GetWalkTarget(), TVec2(250.0f, 270.0f));
    EXPECT_EQ(heroine->GetTargetName(), "chest");
    EXPECT_EQ(heroine->GetWaypoint(), TVec2(100.0f, 200.0f));

    std::vector<TVec2> trail;
    ASSERT_GT(WalkUntilThere(*heroine, 400, &trail), 0);
    bool passedCorner = false;
    for (const TVec2& p : trail) {
        EXPECT_NE(scene->GetGround().PolyCollide(p), -1) << p.x << "," << p.y;
        passedCorner = passedCorner || p == TVec2(100.0f, 200.0f);
    }
    EXPECT_TRUE(passedCorner);
    EXPECT_TRUE(tGirlWalkProbe::NewPolygon(*heroine));
    EXPECT_EQ(RoomLog(), "arrive:tilly:chest;");
    EXPECT_EQ(heroine->GetTargetName(), "");
    for (int i = 0; i < 5; ++i) Frame(*heroine);
    EXPECT_EQ(RoomLog(), "arrive:tilly:chest;");

    // A step that would leave the ground slides along the wall.
    heroine->JumpToXY(TVec2(90.0f, 100.0f));
    heroine->WalkToXY(TVec2(150.0f, 100.0f));
    EXPECT_EQ(heroine->GetWaypoint(), TVec2(150.0f, 100.0f));
    tGirlWalkProbe::SetFacing(*heroine, DIR_E);
    for (int i = 0; i < 10; ++i) Frame(*heroine);
    EXPECT_EQ(heroine->GetPosition(), TVec2(100.0f, 100.0f));

    // An actor that ignores the ground walks straight off it.
    tGirlWalkProbe::SetFlags(*heroine, AFLAG_IGNORE_GROUND_MESH);
    heroine->JumpToXY(TVec2(90.0f, 100.0f));
    Frame(*heroine);
    ASSERT_NE(heroine->GetGroundPolygon(), -1);
    heroine->WalkToXY(TVec2(150.0f, 100.0f));
    for (int i = 0; i < 10; ++i) Frame(*heroine);
    EXPECT_EQ(heroine->GetPosition(), TVec2(120.0f, 100.0f));
    EXPECT_EQ(heroine->GetGroundPolygon(), -1);
    EXPECT_EQ(heroine->GetPolyName(), "");
    EXPECT_GT(WalkUntilThere(*heroine, 100), 0);
}

// Two 100 x 100 rooms, 20 units apart, joined by a 20-unit door at y 40..60
// labelled "door"; each room is four large triangles, so that a walk
// across one enters no new triangle for a long way.
DcomboSpec TwoRoomsAndADoor()
{
    DcomboSpec spec;
    spec.vertices = {{0, 0},   {100, 0},  {100, 100}, {0, 100},  {100, 40}, {100, 60},
                     {120, 0}, {220, 0},  {220, 100}, {120, 100}, {120, 40}, {120, 60}};
    spec.triangles = {{0, 1, 4},  {0, 4, 5},  {0, 5, 2},  {0, 2, 3},  {7, 8, 9},       {7, 9, 11},
                      {7, 11, 10}, {7, 10, 6}, {4, 10, 11, 0}, {4, 11, 5, 0}};
    spec.polyLabels = {{8, "door"}};
    return spec;
}

TEST_F(WalkingTest, PlansAgainWhenTheFloorOrTheIgnoreFlagChangesAndStandsWhileNoRouteExists)
{
    // Each walk goes from the left room to the right one. At the switch
    // (once she has walked to switchAtX, or before the walk) the door is
    // shut or the ignore-ground flag cleared; while the door is shut she
    // must stand still on the floor, and once it opens she must arrive.
    struct Case {
        const char* name;
        TVec2 from, to;
        bool ignoreAtStart;
        float switchAtX;  // negative: switch before the walk
        bool shutDoor, clearIgnore;
    };
    const Case cases[] = {
        {"door shut and opened during the walk", {20, 80}, {200, 80}, false, 60.0f, true, false},
        {"door shut at a corner of the route", {20, 80}, {200, 80}, false, 99.0f, true, false},
        {"target unreachable from the start", {20, 80}, {200, 80}, false, -1.0f, true, false},
        {"ignore-ground flag cleared mid-walk", {20, 20}, {200, 20}, true, 70.0f, false, true},
    };
    AddMesh("room.dcombo", TwoRoomsAndADoor());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadRoom("{ name = 'tilly', position = { x = 0, y = 0 } }");
        tMesh& ground = scene->GetGround();
        heroine->SetWalkSpeed(2.0f);
        heroine->JumpToXY(c.from);
        tGirlWalkProbe::SetFlags(*heroine, c.ignoreAtStart ? AFLAG_IGNORE_GROUND_MESH : 0);
        auto doSwitch = [&] {
            if (c.shutDoor) ground.SetPolyState("door", false);
            if (c.clearIgnore) tGirlWalkProbe::SetFlags(*heroine, 0);
        };
        if (c.switchAtX < 0.0f) doSwitch();
        heroine->WalkToXY(c.to);
        if (c.switchAtX >= 0.0f) {
            int frames = 0;
            while (heroine->GetPosition().x < c.switchAtX && frames++ < 500) {
                tGirlWalkProbe::FinishTurn(*heroine);
                Frame(*heroine);
            }
            EXPECT_LT(frames, 500);
            doSwitch();
        }
        if (c.shutDoor) {
            Frame(*heroine);
            const TVec2 stood = heroine->GetPosition();
            EXPECT_NE(ground.PolyCollide(stood), -1);
            for (int i = 0; i < 120; ++i) {
                tGirlWalkProbe::FinishTurn(*heroine);
                Frame(*heroine);
                if (heroine->GetPosition() != stood || heroine->GetVelocity() != TVec2(0.0f, 0.0f) ||
                    tGirlWalkProbe::Motion(*heroine) != MOTION_STAND) {
                    ADD_FAILURE() << "she moves with the door shut, frame " << i << ": at " << heroine->GetPosition().x
                                  << "," << heroine->GetPosition().y << " from " << stood.x << "," << stood.y;
                    break;
                }
            }
            ground.SetPolyState("door", true);
        }
        std::vector<TVec2> trail;
        EXPECT_GT(WalkUntilThere(*heroine, 600, &trail), 0)
            << "she stays at " << heroine->GetPosition().x << "," << heroine->GetPosition().y;
        for (const TVec2& p : trail)
            if (ground.PolyCollide(p) == -1) {
                ADD_FAILURE() << "off the floor at " << p.x << "," << p.y;
                break;
            }
    }
}

TEST_F(WalkingTest, WalksRoundPillarsAndHolesToEveryReachableTarget)
{
    struct Case {
        const char* name;
        GridMeshSpec grid;
        TVec2 from, to;
    };
    const Case cases[] = {
        {"past pillars whose sides are corners in a line", TwoPillarRoom(), {350, 100}, {50, 100}},
        {"back again", TwoPillarRoom(), {50, 100}, {350, 100}},
        {"from a pillar's side through the other", TwoPillarRoom(), {140, 100}, {310, 100}},
        {"across a room with many holes", HoleRoom(1), {10, 10}, {950, 590}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridArea area(c.grid);
        const bool reachable = area.Reachable(area.Cell(c.from))[size_t(area.Cell(c.to))];
        EXPECT_TRUE(reachable);
        if (!reachable)
            continue;
        AddMesh("room.dcombo", GridDcombo(c.grid));
        LoadRoom("{ name = 'tilly' }");
        heroine->JumpToXY(c.from);
        heroine->SetWalkSpeed(4.0f);
        heroine->WalkToXY(c.to);
        std::vector<TVec2> trail{c.from};
        EXPECT_GT(WalkUntilThere(*heroine, 1500, &trail), 0) << "stuck at " << heroine->GetPosition().x << ","
                                                              << heroine->GetPosition().y;
        EXPECT_EQ(heroine->GetPosition(), c.to);
        // Every step on the floor, none through a hole.
        // The first step off the floor is reported; the rest would add nothing.
        for (size_t i = 0; i + 1 < trail.size(); ++i) {
            const bool onFloor = area.SegmentOnArea(trail[i], trail[i + 1], 0.05f);
            EXPECT_TRUE(onFloor) << trail[i].x << "," << trail[i].y << " to " << trail[i + 1].x << ","
                                 << trail[i + 1].y;
            if (!onFloor)
                break;
        }
    }
}

// A lattice of walkways: 'rows' strips across and 'columns' strips down, each
// two triangles on its own four corners, crossing the others without a
// shared corner (the floor gains a corner wherever two strips' sides
// cross). Whole-number corners from the seed; the floor's extent is no
// power of two, so the crossing corners come back from the floor's grid
// rounded off their whole numbers.
DcomboSpec StripLattice(std::mt19937& random, int rows, int columns)
{
    DcomboSpec spec;
    const int width = 400 + int(random() % 300), height = 300 + int(random() % 300);
    auto strip = [&](int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
        const uint16_t first = uint16_t(spec.vertices.size());
        spec.vertices.insert(spec.vertices.end(), {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
        spec.triangles.push_back({first, uint16_t(first + 1), uint16_t(first + 2), -1});
        spec.triangles.push_back({first, uint16_t(first + 2), uint16_t(first + 3), -1});
    };
    for (int r = 0; r < rows; ++r) {
        const int y = (r + 1) * height / (rows + 1) + int(random() % 21) - 10, w = 12 + int(random() % 20);
        strip(int16_t(int(random() % 7)), int16_t(y), int16_t(width - int(random() % 7)), int16_t(y + w));
    }
    for (int c = 0; c < columns; ++c) {
        const int x = (c + 1) * width / (columns + 1) + int(random() % 21) - 10, w = 12 + int(random() % 20);
        strip(int16_t(x), int16_t(int(random() % 7)), int16_t(x + w), int16_t(height - int(random() % 7)));
    }
    return spec;
}

TEST_F(WalkingTest, ArrivesAcrossLatticesOfCrossingStripsWhoseCornersComeBackRounded)
{
    // Random lattices of crossing walkways and random walks between points
    // on them (every strip crosses every other way, so every point reaches
    // every other): the walker arrives every time. Before, she stood for
    // ever on a crossing corner whose float the route named again as the
    // next corner, every frame.
    const uint32_t seed = 20261217u;
    std::mt19937 random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    int walks = 0;
    for (int lattice = 0; lattice < 10; ++lattice) {
        const DcomboSpec floor = StripLattice(random, 3, 3);
        AddMesh("room.dcombo", floor);
        LoadRoom("{ name = 'tilly' }");
        const tMesh& ground = scene->GetGround();
        // A point on a strip, off its sides.
        auto point = [&] {
            const auto& tri = floor.triangles[random() % floor.triangles.size()];
            const float a = float(random() % 1000) / 1250.0f + 0.1f, b = float(random() % 1000) / 1250.0f + 0.1f;
            auto corner = [&](uint16_t v) { return TVec2(floor.vertices[v].first, floor.vertices[v].second); };
            const TVec2 p0 = corner(tri.v0), p1 = corner(tri.v1), p2 = corner(tri.v2);
            const float u = std::min(a, b), v = std::max(a, b) - u;
            const TVec2 p = p0 + (p1 - p0) * u + (p2 - p0) * v;
            return TVec2(std::round(p.x), std::round(p.y));
        };
        for (int walk = 0; walk < 16; ++walk) {
            const TVec2 from = point(), to = point();
            if (ground.PolyCollide(from) == -1 || ground.PolyCollide(to) == -1) continue;
            ++walks;
            SCOPED_TRACE(testing::Message() << "lattice " << lattice << ", " << from.x << "," << from.y << " to " << to.x
                                            << "," << to.y);
            heroine->JumpToXY(from);
            heroine->SetWalkSpeed(7.0f);
            heroine->WalkToXY(to);
            EXPECT_GT(WalkUntilThere(*heroine, 1500), 0)
                << "she stands at " << heroine->GetPosition().x << "," << heroine->GetPosition().y;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(walks, 120);
}

TEST_F(WalkingTest, AClickAsksThePathFinderOnceAPushOnceMoreAndAStepLooksAtAFewTriangles)
{
    // A walk round pillars and holes turns at many corners and crosses
    // many triangles: it is planned once, at the click, and followed to
    // the end. Pushed off her route mid-walk (a script moves her), she
    // plans once more from there and arrives. Sent to a point beyond a
    // wall, she walks at it and slides along the wall until a step brings
    // her too little nearer, plans once more there and stands. Her steps' point tests
    // (the triangle under her, the nearest point of the floor where a step
    // leaves it) look at a few triangles each, however large the floor.
    struct Case {
        const char* name;
        GridMeshSpec grid;
        TVec2 from, to;
        int pushAtFrame;  // negative: no push
        uint64_t queries;
        bool arrives = true;
    };
    const Case cases[] = {
        {"past two pillars", TwoPillarRoom(), {350, 100}, {50, 100}, -1, 1},
        {"across a room with many holes", HoleRoom(1), {10, 10}, {950, 590}, -1, 1},
        {"pushed mid-walk", HoleRoom(1), {10, 10}, {950, 590}, 40, 2},
        {"sliding along a wall", OpenGrid(48, 30, 20), {300, 100}, {-300, 500}, -1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddMesh("room.dcombo", GridDcombo(c.grid));
        LoadRoom("{ name = 'tilly' }");
        heroine->JumpToXY(c.from);
        heroine->SetWalkSpeed(4.0f);
        const uint64_t before = heroine->PathFinder().Queries();
        const tMesh& ground = scene->GetGround();
        heroine->WalkToXY(c.to);
        size_t corners = heroine->PathFinder().Route().size();
        uint64_t mostTested = 0;
        int frames = 0;
        for (; frames < 1500 && !heroine->AtTarget(); ++frames) {
            if (frames == c.pushAtFrame) {
                const TVec2 at = heroine->GetPosition();
                heroine->SetPosition(TVec2(at.x + 3.0f, at.y + 2.0f));
            }
            const uint64_t tested = ground.TrianglesTested(), asked = heroine->PathFinder().Queries();
            tGirlWalkProbe::FinishTurn(*heroine);
            Frame(*heroine);
            // Steps that plan again (after the push, at the wall) apart: the
            // straight walk's test looks along the whole leg.
            if (heroine->PathFinder().Queries() == asked)
                mostTested = std::max(mostTested, ground.TrianglesTested() - tested);
        }
        const TVec2 at = heroine->GetPosition();
        EXPECT_EQ(heroine->AtTarget(), c.arrives) << "she stands at " << at.x << "," << at.y;
        if (c.arrives) {
            EXPECT_GT(corners, 3u) << "a route with corners";
        } else {
            EXPECT_EQ(at.x, 0.0f) << "at the wall";
        }
        EXPECT_EQ(heroine->PathFinder().Queries() - before, c.queries);
        EXPECT_LE(mostTested, 32u) << "of " << ground.GetTriangles().size() << " triangles in one step";
    }
}

TEST_F(WalkingTest, ArrivesInNeedlesFarFromTheOriginAndAcrossATJunction)
{
    // The needle corridor. Before: the needles far from the origin were
    // dropped as flat, and the walker sent into one stood short of it for
    // ever.
    const DcomboSpec needles = NeedleCorridor();
    // Two rooms side by side, the right one drawn in two rows: its corner
    // (100, 50) lies on the left one's side.
    DcomboSpec rooms;
    rooms.vertices = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {200, 0}, {100, 50}, {200, 50}, {200, 100}};
    rooms.triangles = {{0, 1, 2, -1}, {0, 2, 3, -1}, {1, 4, 6, -1}, {1, 6, 5, -1}, {5, 6, 7, -1}, {5, 7, 2, -1}};
    struct Case {
        const char* name;
        DcomboSpec floor;
        TVec2 from, to;
        int frames;  // the straight line's, at the speed below
    };
    const Case cases[] = {
        {"into a needle far out", needles, {12, 3}, {20000.5f, 19.75f}, 401},
        {"into another", needles, {29000, 10}, {7012.25f, 19.5f}, 440},
        {"across the T-junction", rooms, {50, 50}, {150, 50}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddMesh("room.dcombo", c.floor);
        LoadRoom("{ name = 'tilly' }");
        heroine->JumpToXY(c.from);
        heroine->SetWalkSpeed(50.0f);
        heroine->WalkToXY(c.to);
        const int frames = WalkUntilThere(*heroine, 2000);
        EXPECT_GT(frames, 0) << "stuck at " << heroine->GetPosition().x << "," << heroine->GetPosition().y;
        // Straight there: a frame to turn and one for rounding at most.
        EXPECT_LE(frames, c.frames + 2);
        EXPECT_EQ(heroine->GetPosition(), c.to);
    }
}

// A floor of whole-number corners as a walk mesh.
DcomboSpec AuthoredDcombo(const AuthoredFloor& f)
{
    DcomboSpec spec;
    for (const FloorXY& p : f.points) spec.vertices.emplace_back(int16_t(p.x), int16_t(p.y));
    for (const auto& t : f.tris) spec.triangles.push_back({uint16_t(t[0]), uint16_t(t[1]), uint16_t(t[2]), -1});
    return spec;
}

TEST_F(WalkingTest, ArrivesOnFloorsDrawnAsAuthorsDrawRooms)
{
    // The table's floors of whole-number corners and random floors of
    // rooms (authoredfloors.h; TR50_WALK_PROPERTY_SEED, _FLOORS for a
    // longer run), as walk meshes scaled by a power of two and moved by
    // whole scaled units: every walk to a point the exact oracle over the
    // drawn triangles reaches arrives, within the frames of the oracle's
    // length and a few per corner, every step on the floor (widened by the
    // closing rule's reach, or by 8 float steps at the floor's largest
    // coordinate if more: the walker's positions are floats, and a step
    // through a single-point contact passes it a rounding off); a walk to
    // a point it does not reach leaves the walker on the floor. Floors the
    // longer runs found are walked first, as they were found.
    const char* seedText = std::getenv("TR50_WALK_PROPERTY_SEED");
    const char* countText = std::getenv("TR50_WALK_PROPERTY_FLOORS");
    const uint64_t first = seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 1;
    const uint64_t count = countText && *countText ? std::strtoull(countText, nullptr, 10) : 8;
    std::printf("authored walks: seeds %" PRIu64 " to %" PRIu64 "\n", first, first + count - 1);
    struct Walk {
        AuthoredFloor floor;
        int scaleLog2 = 0;
        float unitsX = 0.0f, unitsY = 0.0f;
        bool drawn = true;  // scale and offset drawn from the seed
    };
    std::vector<Walk> floors;
    // Found by the longer run: the walker stood at a room's corner.
    for (const auto& [seed, scaleLog2, unitsX, unitsY] :
         {std::tuple{201122, 1, 117.0f, 3973.0f}, {200901, 2, -1574.0f, 449.0f}, {201224, 1, -3383.0f, 0.0f}})
        floors.push_back({RandomAuthoredFloor(uint64_t(seed), true), scaleLog2, unitsX, unitsY, false});
    for (const AuthoredFloor& f : NamedAuthoredFloors())
        if (f.closes.empty() && f.WholeNumbers()) floors.push_back({f});
    const size_t tabled = floors.size();
    std::mt19937_64 rng(first);
    int walked = 0, walks = 0, reachable = 0, arrived = 0;
    for (size_t i = 0; i < tabled + count; ++i) {
        // The random floors drawn one at a time (a longer run may take
        // millions).
        Walk random;
        if (i >= tabled) random.floor = RandomAuthoredFloor(first + (i - tabled), true);
        Walk& walk = i < tabled ? floors[i] : random;
        const AuthoredFloor& f = walk.floor;
        SCOPED_TRACE(f.name);
        if (walk.drawn) {
            walk.scaleLog2 = int(rng() % 9) - 4;
            walk.unitsX = float(int(rng() % 8193) - 4096);
            walk.unitsY = rng() % 2 ? 0.0f : float(int(rng() % 8193) - 4096);
        }
        const int scaleLog2 = walk.scaleLog2;
        const float scale = std::ldexp(1.0f, scaleLog2), unitsX = walk.unitsX, unitsY = walk.unitsY;
        SCOPED_TRACE(testing::Message() << "scaled by 2^" << scaleLog2 << ", moved " << unitsX * scale << ", " << unitsY * scale);
        AddMesh("room.dcombo", AuthoredDcombo(f));
        LoadRoom("{ name = 'tilly' }");
        tMesh& ground = scene->GetGround();
        ground.BakeScale(TVec2(scale, scale));
        ground.BakeOffset(TVec2(unitsX * scale, unitsY * scale));
        std::vector<std::array<OraclePoint, 3>> tris;
        for (size_t t = 0; t < ground.GetTriangles().size(); ++t) {
            std::array<OraclePoint, 3> corners;
            for (int k = 0; k < 3; ++k) {
                const TVec2 v = ground.GetTriangleVertex(int(t), k);
                corners[size_t(k)] = {v.x, v.y};
            }
            tris.push_back(corners);
        }
        const FloorOracle oracle(tris);
        double largest = 0.0;
        for (const auto& t : tris)
            for (const OraclePoint& p : t) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
        const double widen = std::max(0x1p-20 * f.Extent() * scale, 8.0 * std::ldexp(1.0, std::ilogb(largest) - 23));
        auto moved = [&](const FloorXY& p) { return TVec2((float(p.x) + unitsX) * scale, (float(p.y) + unitsY) * scale); };
        bool failed = false;
        for (const auto& [s0, t0] : f.queries) {
            const TVec2 s = moved(s0), t = moved(t0);
            SCOPED_TRACE(testing::Message() << "from " << s.x << ", " << s.y << " to " << t.x << ", " << t.y);
            if (!oracle.Holds({s.x, s.y}) || !oracle.Holds({t.x, t.y})) continue;
            const double length = oracle.Shortest({s.x, s.y}, {t.x, t.y});
            heroine->JumpToXY(s);
            const float speed = float(f.Extent() * scale / 40.0);
            heroine->SetWalkSpeed(speed);
            heroine->WalkToXY(t);
            std::vector<TVec2> trail{s};
            const int limit = std::isinf(length) ? 60 : int(std::ceil(length * 1.001 / speed)) + 60;
            const int frames = WalkUntilThere(*heroine, limit, &trail);
            ++walks;
            if (!std::isinf(length)) {
                ++reachable;
                arrived += frames > 0;
                EXPECT_GT(frames, 0) << "stands at " << heroine->GetPosition().x << ", " << heroine->GetPosition().y
                                     << "; the oracle's route is " << length;
                EXPECT_EQ(heroine->GetPosition(), t);
                failed = failed || frames <= 0;
            }
            for (size_t i = 0; i + 1 < trail.size(); ++i) {
                const bool on = oracle.Covers({trail[i].x, trail[i].y}, {trail[i + 1].x, trail[i + 1].y}, widen);
                EXPECT_TRUE(on) << "a step off the floor: " << trail[i].x << ", " << trail[i].y << " to "
                                << trail[i + 1].x << ", " << trail[i + 1].y;
                failed = failed || !on;
                if (!on) break;
            }
        }
        if (failed) ADD_FAILURE() << "The floor, to paste into the table:\n" << f.Code();
        if (++walked % 1000 == 0) {
            std::printf("authored walks: %d floors, %d walks, %d of %d to reachable points arrived\n", walked, walks,
                        arrived, reachable);
            std::fflush(stdout);
        }
    }
    std::printf("authored walks: %d walks, %d of %d to reachable points arrived\n", walks, arrived, reachable);
}

TEST_F(WalkingTest, ArrivesAlongWholeNumberWallsThatTurnByAHair)
{
    // Walls through (0, 0), (F(k), F(k - 1)), (F(k + 1), F(k)), whose
    // sides' cross product is 1, the corridor on the reflex side
    // (authoredfloors.h), from (0, 0), (2, 1), (3, 2) to (0, 0), (28657,
    // 17711), (46368, 28657), over a corridor a quarter of the wall's
    // width deep and one 1/256 of it; the table's, 1,000 deep, put back where it runs through (0, 0), as drawn
    // and scaled and moved; the others scaled by 2^-4 to 2^3 and moved by
    // up to 4,096 scaled units. Every walk of the floor's (end to end round
    // the bend, along each side, between points by the ends just below
    // the wall, straight past the bend) whose ends the floats hold arrives
    // within the frames of the exact oracle's length and a few more, and
    // every step stays on the drawn floor (widened by 8 float steps at the
    // floor's largest coordinate: her positions are floats).
    struct Walls {
        AuthoredFloor floor;
        int scaleLog2;
        float unitsX, unitsY;
    };
    std::vector<Walls> floors;
    const std::vector<AuthoredFloor> named = NamedAuthoredFloors();
    const auto table = std::find_if(named.begin(), named.end(), [](const AuthoredFloor& f) {
        return f.name.find("a whole-number wall") == 0;
    });
    ASSERT_NE(table, named.end());
    const FloorXY origin = table->points[4];
    for (const auto& [scaleLog2, unitsX, unitsY] :
         {std::tuple{0, float(-origin.x), float(-origin.y)}, {0, 0.0f, 0.0f}, {-3, -4000.0f, 1500.0f}, {3, 3000.0f, -2048.0f}})
        floors.push_back({*table, scaleLog2, unitsX, unitsY});
    std::mt19937 rng(23);
    for (int k = 3; k <= 23; ++k) {
        // The wall's width, F(k + 1).
        const double width = HairBentWholeNumberWall(k, 1).Extent();
        for (const double depth : {std::floor(width / 4), std::max(1.0, std::floor(width / 256))}) {
            const int scaleLog2 = int(rng() % 8) - 4;
            const float unitsX = float(int(rng() % 8193) - 4096);
            const float unitsY = rng() % 2 ? 0.0f : float(int(rng() % 8193) - 4096);
            floors.push_back({HairBentWholeNumberWall(k, std::max(1.0, depth)), scaleLog2, unitsX, unitsY});
        }
    }
    int walks = 0;
    for (const Walls& at : floors) {
        const AuthoredFloor& f = at.floor;
        ASSERT_TRUE(f.WholeNumbers()) << f.name;
        const float scale = std::ldexp(1.0f, at.scaleLog2);
        SCOPED_TRACE(testing::Message() << f.name << ", scaled by 2^" << at.scaleLog2 << ", moved "
                                        << at.unitsX * scale << ", " << at.unitsY * scale);
        AddMesh("room.dcombo", AuthoredDcombo(f));
        LoadRoom("{ name = 'tilly' }");
        tMesh& ground = scene->GetGround();
        ground.BakeScale(TVec2(scale, scale));
        ground.BakeOffset(TVec2(at.unitsX * scale, at.unitsY * scale));
        std::vector<std::array<OraclePoint, 3>> tris;
        double largest = 0.0;
        for (size_t t = 0; t < ground.GetTriangles().size(); ++t) {
            std::array<OraclePoint, 3> corners;
            for (int k = 0; k < 3; ++k) {
                const TVec2 v = ground.GetTriangleVertex(int(t), k);
                corners[size_t(k)] = {v.x, v.y};
                largest = std::max({largest, std::fabs(double(v.x)), std::fabs(double(v.y))});
            }
            tris.push_back(corners);
        }
        const FloorOracle oracle(tris);
        const double widen = 8.0 * std::ldexp(1.0, std::ilogb(largest) - 23);
        auto moved = [&](const FloorXY& p) {
            return TVec2((float(p.x) + at.unitsX) * scale, (float(p.y) + at.unitsY) * scale);
        };
        for (size_t q = 0; q < f.queries.size(); ++q) {
            const TVec2 s = moved(f.queries[q].first), t = moved(f.queries[q].second);
            SCOPED_TRACE(testing::Message() << "from " << s.x << ", " << s.y << " to " << t.x << ", " << t.y);
            // The first six walk between the wall's corners, which floats hold.
            const bool held = oracle.Holds({s.x, s.y}) && oracle.Holds({t.x, t.y});
            ASSERT_TRUE(held || q >= 6);
            if (!held) continue;
            const double length = oracle.Shortest({s.x, s.y}, {t.x, t.y});
            ASSERT_FALSE(std::isinf(length));
            const float speed = float(f.Extent() * scale / 40.0);
            heroine->JumpToXY(s);
            heroine->SetWalkSpeed(speed);
            heroine->WalkToXY(t);
            std::vector<TVec2> trail{s};
            const int frames = WalkUntilThere(*heroine, int(std::ceil(length * 1.001 / speed)) + 60, &trail);
            ++walks;
            EXPECT_GT(frames, 0) << "stands at " << heroine->GetPosition().x << ", " << heroine->GetPosition().y
                                 << "; the oracle's route is " << length;
            EXPECT_EQ(heroine->GetPosition(), t);
            for (size_t i = 0; i + 1 < trail.size(); ++i) {
                ASSERT_TRUE(oracle.Covers({trail[i].x, trail[i].y}, {trail[i + 1].x, trail[i + 1].y}, widen))
                    << "a step off the floor: " << trail[i].x << ", " << trail[i].y << " to " << trail[i + 1].x << ", "
                    << trail[i + 1].y;
            }
        }
    }
    // Most walks' ends are held by their floats.
    EXPECT_GT(walks, int(floors.size()) * 8);
}

TEST_F(WalkingTest, ClicksWalkCallHandlersPlaySoundsAndCount)
{
    struct Case {
        const char* name;
        const char* setup;  // Lua run before the click
        int flags;
        bool edgeActor;
        bool itemInUse;
        TPoint click;
        TVec2 target;  // the heroine's walk target afterwards
        const char* targetName;
        const char* sounds;
        bool counted;
        const char* log;
    };
    const TVec2 stay(100.0f, 100.0f);
    const TVec2 crateWalkTo(300.0f, 170.0f);
    const Case cases[] = {
        {"ground", "", 0, false, false, {300, 200}, {300, 200}, "", "invalid", false, ""},
        {"walkto", "scene.crate.on_click = function(c, h) L('click:' .. c.name .. ':' .. h.name) end", 0, false,
         false, {300, 140}, crateWalkTo, "crate", "valid", false, "click:tilly:crate;"},
        {"ignore", "scene.crate.on_click = function() L('ignore') return RESPONSE.IGNORE end", 0, false, false,
         {300, 140}, stay, "", "", false, "ignore;"},
        {"no sound", "scene.crate.on_click = function() return RESPONSE.NO_SOUND end", 0, false, false, {300, 140},
         crateWalkTo, "crate", "", false, ""},
        {"no handler", "scene.crate.on_click = nil", 0, false, false, {300, 140}, crateWalkTo, "crate", "valid",
         false, ""},
        {"beside the ground", "", 0, false, false, {500, 120}, {400, 120}, "EDGE", "invalid", false, ""},
        {"edge actor", "", 0, true, false, {500, 120}, {400, 120}, "EDGE", "invalid", false, "edge:tilly;"},
        {"edge ignores", "scene.EDGE.on_click = function() L('edge no') return RESPONSE.IGNORE end", 0, true, false,
         {500, 120}, stay, "", "", false, "edge no;"},
        {"no ground clicks", "", AFLAG_NO_GROUND_CLICKS, false, false, {300, 200}, stay, "", "invalid", true, ""},
        {"no ground clicks on an actor", "", AFLAG_NO_GROUND_CLICKS, false, false, {300, 140}, crateWalkTo, "crate",
         "valid", false, ""},
        {"item on bare ground", "", 0, false, true, {300, 200}, stay, "", "", false, "misuse:lantern:tilly:300,200;"},
        {"item on an actor", "", 0, false, true, {300, 140}, crateWalkTo, "crate", "valid", false, ""},
        {"dialog mode", "DIALOG", 0, false, false, {300, 200}, stay, "", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadCrateRoom("", c.edgeActor ? ", { name = 'EDGE', on_click = function(c) L('edge:' .. c.name) end }" : "",
                      "function on_misuse_inv(key, walker, p) L('misuse:' .. key .. ':' .. walker.name .. ':' "
                      ".. p.x .. ',' .. p.y) return RESPONSE.INV_HANDLED end");
        // "DIALOG" puts the scene into dialog mode instead.
        if (std::string(c.setup) == "DIALOG") scene->SetMode(MODE_DIALOG);
        else Run(c.setup);
        tGirlWalkProbe::SetFlags(*heroine, c.flags);
        if (c.itemInUse) UseItem("lantern");
        TakeSounds();
        TakeWrites();

        heroine->HandleClick(c.click);
        EXPECT_TRUE(heroine->WasClicked());
        EXPECT_EQ(heroine->GetWalkTarget(), c.target);
        EXPECT_EQ(heroine->GetTargetName(), c.targetName);
        EXPECT_EQ(TakeSounds(), c.sounds);
        EXPECT_EQ(CountedInvalidClick(), c.counted);
        EXPECT_EQ(RoomLog(), c.log);
        EXPECT_EQ(Dialogs(), "");
        // The item stays in use whatever the click did.
        EXPECT_EQ(tGamestate::Instance().GetInvUsage(), c.itemInUse ? "lantern" : "");
        tGamestate::Instance().Reset();
    }
}

TEST_F(WalkingTest, ArrivalWithAnItemInUseAsksTheTargetThenTheRoom)
{
    struct Case {
        const char* name;
        const char* targetHandler;  // the crate's on_use_inv, or nil
        bool itemInUse;
        const char* log;
    };
    const Case cases[] = {
        {"handled", "function(k, w, t) L('obj:' .. k .. ':' .. w.name .. ':' .. t.name) return RESPONSE.INV_HANDLED end",
         true, "obj:lantern:tilly:crate;"},
        {"unhandled", "function(k) L('obj') return RESPONSE.INV_UNHANDLED end", true, "obj;room:lantern:crate;"},
        {"no answer", "function(k) L('obj') end", true, "obj;room:lantern:crate;"},
        {"no handler", "nil", true, "room:lantern:crate;"},
        {"no item", "function() L('obj') end", false, "arrive;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadCrateRoom("on_arrive = function() L('arrive') end", "",
                      "function on_use_inv(k, w, t) L('room:' .. k .. ':' .. t.name) return RESPONSE.INV_HANDLED end");
        Run(std::string("scene.crate.on_use_inv = ") + c.targetHandler);
        if (c.itemInUse) UseItem("lantern");
        heroine->SetWalkSpeed(5.0f);
        heroine->HandleClick(TPoint(300, 140));
        EXPECT_GT(WalkUntilThere(*heroine, 200), 0);
        for (int i = 0; i < 3; ++i) Frame(*heroine);
        EXPECT_EQ(RoomLog(), c.log);
        EXPECT_EQ(tGamestate::Instance().GetInvUsage(), c.itemInUse ? "lantern" : "");
        EXPECT_EQ(Dialogs(), "");
        tGamestate::Instance().Reset();
    }
}

TEST_F(WalkingTest, FailingOrYieldingHandlersAreShownAndTheGameGoesOn)
{
    LoadCrateRoom("on_click = function() error('click broke') end,"
                  "on_arrive = function() L('before') coroutine.yield(1) L('after') end,"
                  "on_release = function() error('release broke') end");
    lua_State* R = scene->GetScriptStack().GetState();
    const int top = lua_gettop(R);
    heroine->SetWalkSpeed(5.0f);
    heroine->HandleClick(TPoint(300, 140));
    // The failed handler gave no answer, so the click walks.
    EXPECT_EQ(heroine->GetTargetName(), "crate");
    heroine->OnRelease(TPoint(300, 140));
    ASSERT_GT(WalkUntilThere(*heroine, 200), 0);
    EXPECT_EQ(RoomLog(), "before;");
    EXPECT_EQ(heroine->GetTargetName(), "");
    const std::string dialogs = Dialogs();
    EXPECT_NE(dialogs.find("on_click|"), std::string::npos) << dialogs;
    EXPECT_NE(dialogs.find("click broke"), std::string::npos) << dialogs;
    EXPECT_NE(dialogs.find("on_release|"), std::string::npos) << dialogs;
    EXPECT_NE(dialogs.find("on_arrive|"), std::string::npos) << dialogs;
    EXPECT_EQ(lua_gettop(R), top);

    // An item use whose handlers fail: both are shown, the item stays.
    Run("scene.crate.on_use_inv = function() error('obj broke') end\n"
        "function on_use_inv() error('room broke') end");
    UseItem("lantern");
    heroine->HandleClick(TPoint(300, 140));
    Frame(*heroine);
    const std::string more = Dialogs().substr(dialogs.size());
    EXPECT_NE(more.find("obj on_use_inv|"), std::string::npos) << more;
    EXPECT_NE(more.find("generic on_use_inv|"), std::string::npos) << more;
    EXPECT_EQ(tGamestate::Instance().GetInvUsage(), "lantern");
    EXPECT_EQ(lua_gettop(R), top);
}

TEST_F(WalkingTest, ScriptWalksJumpsAndPositions)
{
    AddMesh("room.dcombo", RectangleRoom(400, 300));
    LoadRoom("{ name = 'tilly', position = { x = 100, y = 100 } },"
             "{ name = 'bob', position = { x = 250, y = 120 } }");
    struct Case {
        const char* call;
        TVec2 target;
    };
    const Case cases[] = {
        {"scene.tilly:WalkTo('door')", {400, 300}},
        {"scene.tilly:WalkTo(scene.bob)", {250, 120}},
        {"scene.tilly:WalkTo({})", {100, 100}},
        {"scene.tilly:WalkTo('nowhere')", {0, 0}},
        {"scene.tilly:WalkToXY({ x = 30, y = 40 })", {30, 40}},
        {"scene.tilly:StopWalking()", {100, 100}},
        {"scene.tilly:WalkToXY({ x = 0/0, y = 40 })", {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        heroine->JumpToXY(TVec2(100.0f, 100.0f));
        Run(c.call);
        EXPECT_EQ(heroine->GetWalkTarget(), c.target);
        EXPECT_EQ(heroine->GetPosition(), TVec2(100.0f, 100.0f));
    }

    Run("scene.tilly:JumpToNamedPoint('door')");
    EXPECT_EQ(heroine->GetPosition(), TVec2(400.0f, 300.0f));
    EXPECT_TRUE(heroine->AtTarget());
    Run("scene.tilly:SetPositionXY(10, 20) gAt = scene.tilly:AtTarget()");
    EXPECT_EQ(heroine->GetPosition(), TVec2(10.0f, 20.0f));
    EXPECT_EQ(heroine->GetWalkTarget(), TVec2(400.0f, 300.0f));
    heroine->SetPosition(TVec2(std::numeric_limits<float>::infinity(), 0.0f));
    EXPECT_EQ(heroine->GetPosition(), TVec2(10.0f, 20.0f));

    // The ground triangle and depth follow the position.
    tGirlWalkProbe::SetDepthMode(*heroine, DEPTH_BY_POLY);
    heroine->JumpToXY(TVec2(300.0f, 50.0f));
    Frame(*heroine);
    EXPECT_EQ(heroine->GetPolyName(), "upper");
    EXPECT_EQ(heroine->GetDepthValue(), 11);
    tGirlWalkProbe::SetDepthMode(*heroine, DEPTH_BY_Y);
    heroine->JumpToXY(TVec2(50.0f, 250.7f));
    Frame(*heroine);
    EXPECT_EQ(heroine->GetPolyName(), "lower");
    EXPECT_EQ(heroine->GetDepthValue(), 250);
    EXPECT_EQ(heroine->GetGroundPolygon(), 1);
}

// An actor in DEPTH.DEPTH_BY_POLY takes the depth tag of the triangle it
// stands on; on a floor written without tags it keeps the depth it has.
TEST_F(WalkingTest, DepthByFloorTakesTheTagsOfAFloorThatHasThem)
{
    const struct {
        int version;
        int depth;
    } cases[] = {{2, 22}, {1, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        DcomboSpec floor = RectangleRoom(400, 300);
        floor.triVersion = c.version;
        AddMesh("room.dcombo", floor);
        LoadRoom("{ name = 'tilly', position = { x = 50, y = 250 }, depth = 250 }");
        heroine->SetDepthMode(DEPTH_BY_POLY);
        Frame(*heroine);
        EXPECT_EQ(heroine->GetPolyName(), "lower");
        EXPECT_EQ(heroine->GetDepthValue(), c.depth);
    }
}

TEST_F(WalkingTest, HitTestsUseTheZoneRelativeRotatedOrFixed)
{
    LoadCrateRoom();
    tGirl* crate = scene->FindActor("crate");
    struct Case {
        const char* name;
        int flags;
        float rotation;
        bool itemInUse;
        TVec2 point;
        bool screen;
        bool hit;
    };
    const float halfTurn = 3.14159265f;
    const Case cases[] = {
        {"inside", 0, 0, false, {300, 140}, false, true},
        {"below", 0, 0, false, {300, 160}, false, false},
        {"screen test of a world actor", 0, 0, false, {300, 140}, true, false},
        {"rotated half a turn", 0, halfTurn, false, {300, 160}, false, true},
        {"fixed halo", AFLAG_FIXED_HALO, 0, false, {10, -10}, false, true},
        {"fixed to the screen", AFLAG_FIXED_SCREEN, 0, false, {300, 140}, true, true},
        {"fixed to the screen, world test", AFLAG_FIXED_SCREEN, 0, false, {300, 140}, false, false},
        {"halo for use only", AFLAG_HALO_FOR_USE_ONLY, 0, false, {300, 140}, false, false},
        {"halo for use only, item in use", AFLAG_HALO_FOR_USE_ONLY, 0, true, {300, 140}, false, true},
    };
    // Over the HUD the screen test is moved by the HUD offset.
    SetHUDOffset(TVec2(0.0f, 100.0f));
    tGirlWalkProbe::SetFlags(*crate, AFLAG_FIXED_SCREEN);
    tGirlWalkProbe::SetDepthMode(*crate, DEPTH_OVER_HUD);
    EXPECT_TRUE(crate->HitTestScreen(TPoint(300, 240)));
    EXPECT_FALSE(crate->HitTestScreen(TPoint(300, 140)));
    SetHUDOffset(TVec2(0.0f, 0.0f));
    tGirlWalkProbe::SetDepthMode(*crate, DEPTH_FIXED);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tGirlWalkProbe::SetFlags(*crate, c.flags);
        tGirlWalkProbe::SetRotation(*crate, c.rotation);
        if (c.itemInUse) UseItem("lantern");
        EXPECT_EQ(crate->HitTest(c.point, c.screen), c.hit);
        tGamestate::Instance().Reset();
    }
    tGirlWalkProbe::SetFlags(*crate, 0);
    tGirlWalkProbe::SetRotation(*crate, 0.0f);
    crate->SetZoneActive(false);
    EXPECT_FALSE(crate->HitTestWorld(TVec2(300.0f, 140.0f)));
    EXPECT_EQ(crate->GetActiveZone(), nullptr);
    crate->SetZoneActive(true);

    // The zone and its points as scripts see them.
    Run("local c = scene.crate\n"
        "L(type(c:GetZone())) L(c:GetZoneWalkToPoint().y) L(tostring(c:WasClicked())) L(c:GetBGScale())\n"
        "c:SetZoneActive(false) L(tostring(c:GetZone())) c:SetZoneActive(true)\n"
        "c:SetWalkSpeed(-3) L(c:GetWalkSpeed())");
    EXPECT_EQ(RoomLog(), "table;170;false;1;nil;0;");

    // Zone points and the polygon from the zone.
    TVec2 walkTo;
    ASSERT_TRUE(crate->GetZoneLabelPoint(walkTo));
    EXPECT_EQ(walkTo, TVec2(300.0f, 170.0f));
    EXPECT_EQ(crate->GetZoneWalkToPoint(), TVec2(300.0f, 170.0f));
    EXPECT_FALSE(heroine->GetZoneLabelPoint(walkTo));
    EXPECT_EQ(heroine->GetZoneWalkToPoint(), heroine->GetPosition());
    crate->GetZone()->SetOffset(TVec2(5.0f, 0.0f));
    crate->SetPolygonFromZone();
    const TVec2 corners[] = {{-25, -30}, {35, -30}, {35, 0}, {-25, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tGirlWalkProbe::Polygon(*crate, i), corners[i]) << i;
    crate->DumpZone();
    EXPECT_FALSE(crate->HitTestWorld(TVec2(300.0f, 140.0f)));
}

TEST_F(WalkingTest, ReleasesOtherButtonsAndActorsThatAlwaysTakeClicks)
{
    LoadCrateRoom("on_click = function(c, h) L('click:' .. c.name .. ':' .. h.name) end,"
                  "on_release = function(c, h) L('release:' .. c.name .. ':' .. h.name) return RESPONSE.IGNORE end",
                  ", { name = 'lamp', position = { x = 50, y = 250 }, halo = 'box',"
                  "    on_release = function(c, h) L('release:' .. c.name .. ':' .. h.name) end }");
    tGirl* crate = scene->FindActor("crate");
    const TPoint onCrate(300, 140), onLamp(50, 240), onGround(200, 200);

    // Releases reach the actor under the point for the player's actor.
    heroine->OnRelease(onCrate);
    heroine->OnRelease(onGround);
    EXPECT_EQ(RoomLog(), "release:tilly:crate;");
    tGirlWalkProbe::SetMode(*heroine, MODE_NONE);
    heroine->OnRelease(onLamp);
    EXPECT_EQ(RoomLog(), "release:tilly:crate;");

    // An actor that always takes clicks answers clicks on itself only, in any
    // mode, and walks to its own "walkto" point.
    tGirlWalkProbe::SetFlags(*crate, AFLAG_ALWAYS_ACCEPT_CLICKS);
    crate->HandleClick(onLamp);
    crate->OnRelease(onLamp);
    EXPECT_EQ(RoomLog(), "release:tilly:crate;");
    EXPECT_EQ(crate->GetWalkTarget(), TVec2(300.0f, 150.0f));
    crate->HandleClick(onCrate);
    crate->OnRelease(onCrate);
    EXPECT_EQ(RoomLog(), "release:tilly:crate;click:crate:crate;release:crate:crate;");
    EXPECT_EQ(crate->GetWalkTarget(), TVec2(300.0f, 170.0f));
    EXPECT_EQ(crate->GetTargetName(), "crate");
    EXPECT_FALSE(heroine->WasClicked());

    // Another button drops the item in use, only for the player's actor.
    UseItem("lantern");
    crate->OnOtherButton(onGround);
    heroine->OnOtherButton(onGround);
    EXPECT_EQ(tGamestate::Instance().GetInvUsage(), "lantern");
    tGirlWalkProbe::SetMode(*heroine, MODE_FOLLOWCLICKS);
    scene->SetMode(MODE_DIALOG);
    heroine->OnOtherButton(onGround);
    EXPECT_EQ(tGamestate::Instance().GetInvUsage(), "lantern");
    scene->SetMode(MODE_NONE);
    heroine->OnOtherButton(onGround);
    EXPECT_EQ(tGamestate::Instance().GetInvUsage(), "");
    EXPECT_EQ(Dialogs(), "");
}

}  // namespace
