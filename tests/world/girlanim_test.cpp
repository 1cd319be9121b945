// Actor animation: the direction tables, turning on the scaled game clock,
// the choice of the animation name with its fallbacks and mirroring, the
// registry of animation files (timelines and script functions), the clocks
// animations run on, and emotions.
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/script/script.h"
#include "game/world/actorenums.h"
#include "game/world/animscriptnames.h"
#include "game/world/facing.h"
#include "support/logcapture.h"
#include "world/actorfixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

constexpr float kPi = 3.14159265358979f;

// A heading is an angle in radians with west at 0, south at pi/2, north at -pi/2 and east at both
// pi and -pi. The values just inside and just outside each boundary pin where one sector ends and
// the next begins.
TEST(FacingTables, HeadingsAndVectorsMapToTheNearestFacing)
{
    // The eight-way and four-way results are rounded separately. The heading -pi/4 - 0.05 lies in
    // the middle of the north-west sector, yet it is just past the four-way boundary and so counts
    // as north. The two far values tell one wrap from a full reduction: 100 taken modulo 2 pi
    // would leave about -0.53, which is north-west, while a single wrap leaves about 93.7, which
    // clamps to pi and so to east.
    struct Case {
        float heading;
        int facing8, facing4;
    } cases[] = {
        {kPi, DIR_E, DIR_E},           {-kPi / 2, DIR_N, DIR_N},       {0.0f, DIR_W, DIR_W},
        {kPi / 2, DIR_S, DIR_S},       {-kPi, DIR_E, DIR_E},
        // Diagonals, a little to one side of the four-way boundary.
        {-kPi / 4 - 0.05f, DIR_NW, DIR_N}, {-3 * kPi / 4 + 0.05f, DIR_NE, DIR_N},
        {3 * kPi / 4 - 0.05f, DIR_SE, DIR_S}, {kPi / 4 - 0.05f, DIR_SW, DIR_W},
        // Sector edges: pi/8 past west is still west, just past is south-west.
        {kPi / 8 - 0.01f, DIR_W, DIR_W}, {kPi / 8 + 0.01f, DIR_SW, DIR_W},
        // Far outside the range: wrapped once, then clamped.
        {100.0f, DIR_E, DIR_E},        {-100.0f, DIR_E, DIR_E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeadingToFacing8(c.heading), c.facing8) << c.heading;
        EXPECT_EQ(HeadingToFacing4(c.heading), c.facing4) << c.heading;
    }
    // In these vectors y grows downwards, so (0, 1) is south. The expected headings equal atan2(y,
    // -x): (1, 1) gives atan2(1, -1) = 3 pi/4, south-east. East must come out as +pi, since the
    // comparison does not treat -pi as the same angle.
    struct VectorCase {
        TVec2 v;
        float heading;
        int facing;
    } vectors[] = {
        {TVec2(1, 0), kPi, DIR_E},      {TVec2(-1, 0), 0.0f, DIR_W},   {TVec2(0, -1), -kPi / 2, DIR_N},
        {TVec2(0, 1), kPi / 2, DIR_S},  {TVec2(1, 1), 3 * kPi / 4, DIR_SE}, {TVec2(-1, -1), -kPi / 4, DIR_NW},
    };
    for (const VectorCase& c : vectors) {
        EXPECT_NEAR(VectorToHeading(c.v), c.heading, 1e-5f) << c.v.x << "," << c.v.y;
        EXPECT_EQ(VectorToFacing(c.v), c.facing) << c.v.x << "," << c.v.y;
    }
}

// Unlike the four-way rounding of a heading, DirToFourWay sends every diagonal to its east or west
// side, and DIR_NONE becomes north, so its result is always a usable direction.
TEST(FacingTables, FourWayMirrorsAndCompassAngles)
{
    //                      NONE   N      NE     E      SE     S      SW     W      NW
    const int fourWay[9] = {DIR_N, DIR_N, DIR_E, DIR_E, DIR_E, DIR_S, DIR_W, DIR_W, DIR_W};
    // The horizontal mirror swaps east and west and keeps north and south, so NE becomes NW. The
    // vertical mirror below swaps north and south instead. Both leave DIR_NONE alone.
    const int mirrorH[9] = {DIR_NONE, DIR_N, DIR_NW, DIR_W, DIR_SW, DIR_S, DIR_SE, DIR_E, DIR_NE};
    const int mirrorV[9] = {DIR_NONE, DIR_S, DIR_SE, DIR_E, DIR_NE, DIR_N, DIR_NW, DIR_W, DIR_SW};
    // The loop uses the direction values as array indices, so the tables depend on DIR_NONE being
    // 0 and the eight directions running clockwise from DIR_N at 1.
    for (int d = 0; d <= 8; ++d) {
        EXPECT_EQ(DirToFourWay(d), fourWay[d]) << d;
        EXPECT_EQ(MirrorDirHorizontal(d), mirrorH[d]) << d;
        EXPECT_EQ(MirrorDirVertical(d), mirrorV[d]) << d;
        // Compass angles start at 0 in the north and grow clockwise, an eighth of a turn per
        // direction: east is 3, giving 2 * pi/4 = pi/2. This is not the heading convention, where
        // east is pi. DIR_NONE is skipped because the formula would give it a negative angle.
        if (d > 0) { EXPECT_NEAR(CompassAngle(d), float(d - 1) * kPi / 4, 1e-6f) << d; }
    }
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ActorAnimTest : public ActorFixture {};

TEST_F(ActorAnimTest, TurningStepsOncePerDelayTheShortWayAndHalfTurnsClockwise)
{
    // The path lists each facing passed through, without the starting one. Turns between NW and NE
    // cross the end of the numbering through north. Of the half turns, N to S and E to W run
    // clockwise, while S to N goes back through east, counter-clockwise.
    struct Case {
        int from, to;
        std::vector<int> path;
    } cases[] = {
        {DIR_N, DIR_S, {DIR_NE, DIR_E, DIR_SE, DIR_S}},
        {DIR_S, DIR_N, {DIR_SE, DIR_E, DIR_NE, DIR_N}},
        {DIR_E, DIR_W, {DIR_SE, DIR_S, DIR_SW, DIR_W}},
        {DIR_NW, DIR_NE, {DIR_N, DIR_NE}},
        {DIR_NE, DIR_NW, {DIR_N, DIR_NW}},
        {DIR_W, DIR_SW, {DIR_SW}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        tGirl* actor = MakeActor();
        // FaceNow sets the current facing at once, whereas Face only sets the goal that
        // UpdateTurning then approaches.
        actor->FaceNow(c.from);
        actor->Face(c.to);
        std::vector<int> path;
        // Steps at 0, 100, 200, ... ms; the calls between change nothing.
        for (int ms = 0; ms <= 500; ms += 50) {
            // Sampling every 50 ms, twice as often as the turn delay, catches a step taken too
            // early. The longest path needs four steps, at 0, 100, 200 and 300 ms, so the
            // remaining calls up to 500 ms would also show a turn that runs past its goal.
            const int before = actor->GetCurFacing();
            actor->UpdateTurning();
            if (actor->GetCurFacing() != before) {
                EXPECT_EQ(ms % 100, 0) << "turned at " << ms;
                path.push_back(actor->GetCurFacing());
            }
            AdvanceMs(50);
        }
        EXPECT_EQ(path, c.path);
    }
    // No delay, or no facing yet: the desired facing at once.
    tGirl* quick = MakeActor();
    quick->SetTurnDelay(0);
    quick->Face(DIR_N);
    quick->UpdateTurning();
    EXPECT_EQ(quick->GetCurFacing(), DIR_N);
    tGirl* none = MakeActor();
    none->FaceNow(DIR_NONE);
    none->Face(DIR_W);
    none->UpdateTurning();
    EXPECT_EQ(none->GetCurFacing(), DIR_W);
    // Facings a script forced outside the eight: no overflow, and a turn
    // from an unknown facing goes straight to the desired one.
    tGirl* far = MakeActor();
    // With this value a plain subtraction of the two facings would overflow a signed int, which is
    // undefined behaviour in C++.
    far->FaceNow(INT32_MIN);
    far->Face(DIR_E);
    far->UpdateTurning();
    EXPECT_EQ(far->GetCurFacing(), DIR_E);
    far->Face(INT32_MIN);
    // The update above has just turned the actor, so a full delay must pass before the next one
    // can act on the new goal.
    AdvanceMs(100);
    far->UpdateTurning();
    // Only the range is checked here, because the goal is not one of the eight directions:
    // whatever the actor does, it must end on a real facing.
    EXPECT_GE(far->GetCurFacing(), DIR_N);
    EXPECT_LE(far->GetCurFacing(), DIR_NW);
}

// Each case gives an actor a sheet holding only the listed names and checks which one is chosen.
// The order of preference shows in the rows: with emotion "sad" and facing SE, DoStand_sad beats
// DoStandSE, so the whole emotion chain is tried before names without it. Talking to the SE with
// "happy" and flipping allowed, the mirrored DoTalkSW_happy beats the four-way DoTalkE_happy.
TEST_F(ActorAnimTest, TheChoiceFallsBackThroughMirroredFourWayAndPlainNames)
{
    // An empty played name means that nothing starts. The heading matters where the facing alone
    // does not decide: facing NE with heading pi, the four-way direction is east, its mirror is
    // west, and DoStandW plays with flip 1. The vertical flip differs in that it only changes the
    // name, NE to SE, and leaves the flip bits at 0.
    struct Case {
        const char* label;
        int flags;
        int facing;
        float heading;
        int motion;
        const char* emotion;
        std::vector<std::string> names;
        std::string played;
        int flip;
    } cases[] = {
        {"flippable west plays east mirrored", AFLAG_X_FLIPPABLE, DIR_W, 0.0f, MOTION_STAND, "", {"DoStandE"}, "DoStandE", 1},
        {"not flippable finds nothing", 0, DIR_W, 0.0f, MOTION_STAND, "", {"DoStandE"}, "", 0},
        {"own direction before its mirror", AFLAG_X_FLIPPABLE, DIR_W, 0.0f, MOTION_STAND, "", {"DoStandE", "DoStandW"}, "DoStandW", 0},
        {"vertical flip names", AFLAG_FLIP_Y_ANIM, DIR_NE, 0.0f, MOTION_STAND, "", {"DoStandNE", "DoStandSE"}, "DoStandSE", 0},
        {"four-way of the facing", 0, DIR_SE, 0.0f, MOTION_STAND, "", {"DoStandE", "DoStand"}, "DoStandE", 0},
        {"mirrored four-way from the heading", AFLAG_X_FLIPPABLE, DIR_NE, kPi, MOTION_STAND, "", {"DoStandW"}, "DoStandW", 1},
        {"plain name last", 0, DIR_SE, 0.0f, MOTION_STAND, "", {"DoStand", "DoWalkSE"}, "DoStand", 0},
        {"emotion chain before plain names", 0, DIR_SE, 0.0f, MOTION_STAND, "sad", {"DoStandSE", "DoStand_sad"}, "DoStand_sad", 0},
        {"emotion missing everywhere", 0, DIR_SE, 0.0f, MOTION_STAND, "sad", {"DoStandSE"}, "DoStandSE", 0},
        {"walking flag wins over standing", AFLAG_WALKING, DIR_S, 0.0f, MOTION_STAND, "", {"DoStandS", "DoWalkS"}, "DoWalkS", 0},
        {"walk motion", 0, DIR_S, 0.0f, MOTION_WALK, "", {"DoStandS", "DoWalkS"}, "DoWalkS", 0},
        {"special motion plays nothing", 0, DIR_S, 0.0f, MOTION_SPECIAL, "", {"DoStandS", "DoWalkS", "DoStand"}, "", 0},
        {"special flag plays nothing", AFLAG_SPECIAL_ANIM, DIR_S, 0.0f, MOTION_STAND, "", {"DoStandS"}, "", 0},
        {"talking facing SE", AFLAG_TALKING, DIR_SE, 0.0f, MOTION_STAND, "happy", {"DoTalkE_happy", "DoTalkSE", "DoTalk"}, "DoTalkE_happy", 0},
        {"talking mirrored emotion", AFLAG_TALKING | AFLAG_X_FLIPPABLE, DIR_SE, 0.0f, MOTION_STAND, "happy", {"DoTalkSW_happy", "DoTalkE_happy"}, "DoTalkSW_happy", 1},
        // Last resort for N, E, S, W: a neighbouring name by the heading
        // (compass angle in, heading convention out).
        {"north turning one way", 0, DIR_N, kPi / 2, MOTION_STAND, "", {"DoStandNW", "DoStandSW"}, "DoStandSW", 0},
        {"north turning the other", 0, DIR_N, -kPi / 2, MOTION_STAND, "", {"DoStandNW", "DoStandSW"}, "DoStandNW", 0},
        {"diagonals have no last resort", 0, DIR_NE, -kPi / 2, MOTION_STAND, "", {"DoStandSW", "DoStandNW", "DoStandSE"}, "", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A separate file and a new actor for each case keep the names of one sheet from being
        // found in the next.
        const std::string file = "anims/chain" + std::to_string(n++) + ".xml";
        AddSheet(file, c.names);
        tGirl* actor = MakeActor();
        actor->LoadAnimFile(file.c_str());
        // Loading only registers the names; this call makes the file the actor's current one.
        actor->SetAnimFile(file.c_str());
        actor->FaceNow(c.facing);
        actor->SetDesiredAngle(c.heading);
        actor->SetEmotion(c.emotion);
        actor->HookSetFlags(c.flags);
        // No case expects 7, so a matching result proves that the choice wrote the flip bits
        // itself, including when it wrote 0.
        actor->SetFlipBits(7);
        actor->SetMotion(c.motion);
        actor->SetAppropriateAnim();
        EXPECT_EQ(Playing(actor), c.played);
        // When nothing plays, the flip column carries no meaning and is not compared.
        if (!c.played.empty()) { EXPECT_EQ(actor->GetFlipBits(), c.flip); }
        EXPECT_EQ(actor->IsTalkAnimationRunning(), (c.flags & AFLAG_TALKING) != 0 && !(c.flags & AFLAG_SPECIAL_ANIM));
    }
}

// PlayAnim takes only an animation name; the registry built by LoadAnimFile tells it which file to
// switch to.
TEST_F(ActorAnimTest, PlayAnimSwitchesFilesThroughTheRegistryAndClearsTheFlip)
{
    AddSheet("anims/stand.xml", {"DoStandS"});
    AddSheet("anims/walk.xml", {"DoWalkS", "DoWalkN"});
    tGirl* actor = MakeActor();
    actor->LoadAnimFile("anims/stand.xml");
    actor->LoadAnimFile("anims/walk.xml");
    // Loading neither selects a file nor creates a sprite; the sprite appears with the first
    // animation that plays.
    EXPECT_TRUE(actor->GetAnimFile().IsEmpty());
    EXPECT_EQ(actor->GetAnimatedSprite(), nullptr);

    EXPECT_TRUE(actor->PlayAnim("DoWalkN"));
    EXPECT_EQ(actor->GetAnimFile(), "anims/walk.xml");
    EXPECT_EQ(Playing(actor), "DoWalkN");
    // Walk animations run on the scaled game clock, others on the game clock.
    EXPECT_EQ(actor->GetAnimatedSprite()->GetClock(), std::shared_ptr<TClock>(GetScaledGameClock()));
    EXPECT_TRUE(actor->PlayAnim("DoStandS"));
    EXPECT_EQ(actor->GetAnimFile(), "anims/stand.xml");
    EXPECT_EQ(actor->GetAnimatedSprite()->GetClock(), GetGameClock());

    actor->SetFlipBits(1);
    // A failed request still clears the flip bits but leaves the current file as it was.
    EXPECT_FALSE(actor->PlayAnim("DoDance"));
    EXPECT_EQ(actor->GetFlipBits(), 0);
    EXPECT_EQ(actor->GetAnimFile(), "anims/stand.xml");

    // Dumping the current file forgets it and its names; the sprite stays.
    actor->DumpAnimFile("anims/stand.xml");
    EXPECT_TRUE(actor->GetAnimFile().IsEmpty());
    EXPECT_NE(actor->GetAnimatedSprite(), nullptr);
    // DoWalkN comes first although the sheet was given DoWalkS first, so the registry does not
    // follow the order passed to AddSheet.
    const std::vector<std::pair<str, str>> left = {{"DoWalkN", "anims/walk.xml"}, {"DoWalkS", "anims/walk.xml"}};
    EXPECT_EQ(actor->GetAnimRegistry(), left);
    // The sprite still shows the dumped file, so its names still play.
    EXPECT_TRUE(actor->PlayAnim("DoStandS"));
    EXPECT_TRUE(actor->PlayAnim("DoWalkS"));
    EXPECT_EQ(actor->GetAnimFile(), "anims/walk.xml");
}

TEST_F(ActorAnimTest, LoadAnimFileRegistersTheScriptsOwnFunctionsAndSurvivesBadScripts)
{
    // Of this script only DoWalkN and print are registered. The value helper is a number rather
    // than a function, and hidden is local, so neither counts as a global function.
    AddSheet("anims/hero.xml", {"DoStandS"},
             "function DoWalkN() frames({1}) end\n"
             "helper = 5\n"
             "local function hidden() end\n"
             "print = function() end\n");
    // DoTalkN is defined before the error, yet it is not expected in the registry: a script that
    // fails contributes no functions, while the timeline name DoTalkS from the same file stays.
    // The endless script below is treated the same way once it is stopped.
    AddSheet("anims/broken.xml", {"DoTalkS"}, "function DoTalkN() end\nerror('bad script')\n");
    AddSheet("anims/endless.xml", {"DoWaveS"}, "function DoWaveN() end\nwhile true do end\n");
    AddSheet("anims/later.xml", {"DoStandS"});
    // The capture has to exist before the files are loaded, since the messages checked further
    // down are logged during loading.
    LogCapture log;
    tGirl* actor = MakeActor();
    actor->LoadAnimFile("anims/hero.xml");
    actor->LoadAnimFile("anims/broken.xml");
    actor->LoadAnimFile("anims/endless.xml");
    actor->LoadAnimFile("anims/missing.xml");
    // A redefined library function counts; untouched ones do not.
    std::vector<std::pair<str, str>> expected = {{"DoStandS", "anims/hero.xml"},
                                                 {"DoWalkN", "anims/hero.xml"},
                                                 {"print", "anims/hero.xml"},
                                                 {"DoTalkS", "anims/broken.xml"},
                                                 {"DoWaveS", "anims/endless.xml"}};
    // This is a copy, so sorting it below leaves the actor's own registry untouched.
    auto registry = actor->GetAnimRegistry();
    // The order among script functions is the state's own.
    ASSERT_EQ(registry.size(), expected.size());
    // Entries 1 and 2 are the two script functions of hero.xml. Only they are sorted, so the order
    // of the files and of timeline names before script names is still checked. The size assertion
    // above keeps this range valid.
    std::sort(registry.begin() + 1, registry.begin() + 3);
    EXPECT_EQ(registry, expected);
    EXPECT_NE(log.Text().find("bad script"), std::string::npos);
    EXPECT_NE(log.Text().find("runs too long"), std::string::npos);

    // A later file takes over a name already registered, in place.
    actor->LoadAnimFile("anims/later.xml");
    EXPECT_EQ(actor->GetAnimRegistry().front(), (std::pair<str, str>("DoStandS", "anims/later.xml")));

    // The script function plays through the sprite's own script, which
    // learns the walk-speed factor.
    EXPECT_TRUE(actor->PlayAnim("DoWalkN"));
    EXPECT_EQ(actor->GetAnimFile(), "anims/hero.xml");
    TScript* script = actor->GetAnimatedSprite()->GetHolder().script;
    ASSERT_NE(script, nullptr);
    // Lua 5.1 reads globals through this pseudo-index. Only the presence of a number is checked,
    // not its value, and the pop afterwards restores the stack of a state that the sprite goes on
    // using.
    lua_getfield(script->GetLuaState(), LUA_GLOBALSINDEX, "walkspeed");
    EXPECT_TRUE(lua_isnumber(script->GetLuaState(), -1));
    lua_pop(script->GetLuaState(), 1);
}

TEST(AnimScriptNames, ScriptsPastTheirBoundsListNothing)
{
    // 30 KB texts: 200 of them fit the memory bound, 1200 do not.
    const std::string fill = "s = string.rep('x', 30000) t = {} for i = 1, %d do t[i] = s .. i end\n";
    // DoA is defined before the costly part in each script, so an empty list shows that even
    // finished definitions are dropped when a bound is hit. The loop index appended in the fill
    // text makes each string distinct; Lua would otherwise share equal strings and use hardly any
    // memory. With 200 entries that is about 6 MB, with 1200 about 36 MB. The pattern without a
    // match backtracks inside a single string.find call, where counting Lua instructions does not
    // help; on four letters the same kind of search is harmless.
    struct Case {
        std::string script;
        bool listed;
    } cases[] = {
        {"function DoA() end\n" + fill.substr(0, fill.find("%d")) + "200" + fill.substr(fill.find("%d") + 2), true},
        {"function DoA() end\n" + fill.substr(0, fill.find("%d")) + "1200" + fill.substr(fill.find("%d") + 2), false},
        {"function DoA() end\nbig = string.rep('x', 70000)\n", false},
        {"function DoA() end\nfound = string.find(string.rep('a', 5000), '.-.-.-b')\n", false},
        {"function DoA() end\nfound = ('aaaa'):find('.-.-b')\n", true},
        {"function DoA() end\nfor i = 1, 1e7 do end\n", false},
    };
    for (const Case& c : cases) {
        // A new capture for each script keeps the messages of an earlier failure out of the check
        // below.
        LogCapture log;
        const std::vector<str> names = ListAnimScriptFunctions(str(c.script.c_str()), "bounds.xml");
        EXPECT_EQ(names, c.listed ? std::vector<str>{str("DoA")} : std::vector<str>{}) << c.script;
        // The name passed in must be logged exactly when the script is rejected; an accepted
        // script stays silent about it.
        EXPECT_EQ(log.Contains("bounds.xml"), !c.listed) << c.script;
    }
}

TEST_F(ActorAnimTest, FacingChangesReChooseAndTalkAnimationsRestart)
{
    AddSheet("anims/all.xml", {"DoStandN", "DoStandS", "DoTalkS", "DoTalkS_happy"});
    tGirl* actor = MakeActor();
    actor->LoadAnimFile("anims/all.xml");
    actor->SetAnimFile("anims/all.xml");
    actor->FaceNow(DIR_N);
    actor->SetMotion(MOTION_STAND);
    EXPECT_EQ(Playing(actor), "DoStandN");
    // No explicit choice follows, so the change of facing itself must switch the animation.
    actor->FaceNow(DIR_S);
    EXPECT_EQ(Playing(actor), "DoStandS");

    // A new emotion waits for the next choice.
    actor->HookSetFlags(AFLAG_TALKING);
    actor->SetAppropriateAnim();
    EXPECT_EQ(Playing(actor), "DoTalkS");
    actor->SetEmotion("happy");
    EXPECT_EQ(Playing(actor), "DoTalkS");
    // Refreshing acts only once the talk animation has ended, so a change of emotion does not cut
    // off one that is playing. After the stop below, the same call chooses again and picks up the
    // new emotion.
    actor->RefreshTalkAnimation();
    EXPECT_EQ(Playing(actor), "DoTalkS") << "still playing: no restart";
    actor->GetAnimatedSprite()->StopAnimation();
    actor->RefreshTalkAnimation();
    EXPECT_EQ(Playing(actor), "DoTalkS_happy");
}

TEST_F(ActorAnimTest, EmotionsQuickAndLasting)
{
    // A new actor starts with quick emotions, so ClearEmotion works without any setup.
    // LastingEmotion makes ClearEmotion leave the emotion in place until QuickEmotion allows
    // clearing again.
    tGirl* actor = MakeActor();
    actor->SetEmotion("happy");
    actor->ClearEmotion();
    EXPECT_TRUE(actor->GetEmotion().IsEmpty());
    actor->SetEmotion("sad");
    actor->LastingEmotion();
    actor->ClearEmotion();
    EXPECT_EQ(actor->GetEmotion(), "sad");
    actor->QuickEmotion();
    actor->ClearEmotion();
    EXPECT_TRUE(actor->GetEmotion().IsEmpty());
}

TEST_F(ActorAnimTest, FramesByIndexAndNameNeedASprite)
{
    tGirl* actor = MakeActor();
    // Without a sprite these three calls must do nothing, and in particular must not create one.
    actor->SetFrameByIndex(1);
    actor->SetFrameByName("x");
    actor->StopAnim();
    EXPECT_EQ(actor->GetAnimatedSprite(), nullptr);
    AddSheet("anims/f.xml", {"DoStandS"});
    actor->LoadAnimFile("anims/f.xml");
    // An assertion rather than an expectation, because the lines below dereference the sprite that
    // this call creates.
    ASSERT_TRUE(actor->PlayAnim("DoStandS"));
    actor->SetFrameByIndex(1);
    EXPECT_EQ(actor->GetAnimatedSprite()->GetFrame(), 1);
    EXPECT_EQ(Playing(actor), "") << "showing a frame stops the animation";
}

}  // namespace
