// The enumerations as the game's scripts see them, written out here from the
// game's list and compared whole against what the export leaves in Lua; the
// names of values, the direction angles and the random globals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "framework/script_fixture.h"
#include "game/framework/gameenums.h"
#include "game/framework/gamelua.h"
#include "game/framework/luaobject.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Each table as "NAME=value NAME=value ...", in the game's order.
const std::map<std::string, std::string> kExpected = {
    {"RESUME",
     "NONE=0 ON_WALKTO=1 ON_DELAY=2 NOW=3 ON_CLICK=4 ON_MOUSE_NOT_DOWN=5 ON_SIGNAL=6 ON_NEWPOLY=7 ON_ABORT=8 "
     "ON_ANIM=9 ON_PARTY=10 ON_FADE=11 ON_CHOICE=12 ON_VOXDONE=13 ON_VOXQUITEDONE=14 ON_BGVOXDONE=15 "
     "ON_BGVOXQUITEDONE=16 ON_OTHER_WALKTO=17 ON_OTHER_ANIM=18 ON_MUSICDONE=19 ON_MUSICQUITEDONE=20 "
     "ON_BGABORT=21"},
    {"RESPONSE", "WALKTO=0 IGNORE=1 INV_HANDLED=2 INV_UNHANDLED=3 NO_SOUND=4"},
    {"MOTION", "STAND=0 WALK=1 SPECIAL=2"},
    {"MODE", "NONE=0 CUTSCENE=1 FOLLOWCLICKS=2 STATIC=3 DIALOG=4"},
    {"DIR", "NONE=0 N=1 NE=2 E=3 SE=4 S=5 SW=6 W=7 NW=8"},
    {"QZKEY", "NONE=0 ESCAPE=1 ARROW_UP=2 ARROW_DOWN=3 ARROW_LEFT=4 ARROW_RIGHT=5"},
    {"DEPTH",
     "DEPTH_FRONTMOST=-1 DEPTH_BACKMOST=-2 DEPTH_BY_Y=-3 DEPTH_BY_POLY=-5 DEPTH_FIXED=-4 DEPTH_OVER_HUD=-6"},
    {"BLENDMODE",
     "BLENDMODE_NORMAL=0 BLENDMODE_OPAQUE=1 BLENDMODE_ADD=2 BLENDMODE_SUBTRACT=3 BLENDMODE_MULTIPLY=4"},
    {"HALIGN", "LEFT=0 CENTER=1 RIGHT=2"},
    {"VALIGN", "TOP=0 CENTER=1 BOTTOM=2"},
    {"AFLAG",
     "AFLAG_FIXED_HALO=4 AFLAG_SPECIAL_ANIM=8 AFLAG_TALKING=16 AFLAG_SCALE_BY_Y=32 AFLAG_HALO_FOR_USE_ONLY=128 "
     "AFLAG_IGNORE_GROUND_MESH=256 AFLAG_NO_VOX=512 AFLAG_X_FLIPPABLE=1024 AFLAG_FIXED_SCREEN=2048 "
     "AFLAG_NEW_PARTY=4096 AFLAG_NO_GROUND_CLICKS=8192 AFLAG_TEXT_ON_ACTOR=16384 AFLAG_NON_SPEECH=32768 "
     "AFLAG_HALO_NO_SCALE=65536 AFLAG_ALWAYS_ACCEPT_CLICKS=131072 AFLAG_SCALE_BY_X=262144 "
     "AFLAG_FLIP_Y_ANIM=524288 AFLAG_TURN_GREY=1048576 AFLAG_ANIM_OFFSET=2097152 AFLAG_ANIM_REGISTERED=4194304 "
     "AFLAG_HALO_NO_OFFSET=8388608 AFLAG_WALKING=16777216 AFLAG_FIXED_SCREEN_UNDER=33554432 "
     "AFLAG_NO_CURSOR=67108864"},
    {"BAG", "BAG_INV=0 BAG_NONE=-1"},
    {"CLAMP", "CLAMP_NONE=0 CLAMP_SCREEN=1"},
    {"BUBBLE",
     "BUBBLE_NONE=0 BUBBLE_SHOW=1 BUBBLE_AUTOFLIP=2 BUBBLE_FORCEFLIP=4 BUBBLE_FORCEVFLIP=16 BUBBLE_AUTOVFLIP=8"},
    {"STARTMODE", "NONE=0 NEW=1 LOAD=2 RESUME=3 ACTIVITY=4"},
};

// Writes a table in the form of the expected texts, keeping the order of its entries. That order
// is not always by value: DEPTH starts with -1, -2, -3, -5, -4.
std::string ListText(const TEnumTable& table)
{
    std::string text;
    // The list has no stored length; an entry with a null name ends it.
    for (const TEnumEntry* e = table.entries; e->name; ++e)
        text += (text.empty() ? "" : " ") + std::string(e->name) + "=" + std::to_string(e->value);
    return text;
}

// Supplies the Lua state, Run to execute a script and Global to read a global variable back as
// text.
class EnumTest : public ScriptFixture {};

// Checks each table twice: through Lua, where pairs gives no dependable order and both sides are
// sorted, and directly in the C++ list, where the order itself counts.
TEST_F(EnumTest, TheGameRegistrationExportsEveryTableWhole)
{
    LuaStack s(L());
    RegisterGameLua(s);
    // Registration must leave the Lua stack as empty as it found it.
    EXPECT_EQ(s.GetTop(), 0);
    // Lua's own view, sorted by value and name so that the text does not
    // depend on the table's hash order; the expected texts are sorted the
    // same way in Lua.
    Run("function dump(t) local a = {} for k, v in pairs(t) do a[#a + 1] = {k, v} end\n"
        "  table.sort(a, function(x, y) if x[2] ~= y[2] then return x[2] < y[2] end return x[1] < y[1] end)\n"
        "  local s = {} for i, e in ipairs(a) do s[i] = e[1] .. '=' .. e[2] end return table.concat(s, ' ') end\n"
        "function sorted(text) local t = {} for k, v in text:gmatch('(%S+)=(%S+)') do t[k] = tonumber(v) end\n"
        "  return dump(t) end");
    // A missing, extra or renumbered name changes the dumped text, so comparing one string covers
    // the whole table. DEPTH, for instance, comes out from DEPTH_OVER_HUD=-6 up to
    // DEPTH_FRONTMOST=-1 on both sides.
    for (const auto& [name, expected] : kExpected) {
        if (name == "STARTMODE") continue;  // the profile manager's
        lua_State* state = L();
        // The expected text is parsed into a Lua table and dumped by the same function as the
        // exported one, so number formatting cannot make them differ.
        lua_getfield(state, LUA_GLOBALSINDEX, "sorted");
        lua_pushstring(state, expected.c_str());
        lua_call(state, 1, 1);
        // The text is copied before the pop, since Lua may free a string once nothing on the stack
        // refers to it.
        std::string want = lua_tostring(state, -1);
        lua_pop(state, 1);
        Run("got = dump(" + name + ")");
        EXPECT_EQ(Global("got"), want) << name;
    }
    // Below 1 there is only 0, which makes the random global's result predictable. STARTMODE must
    // still be nil here, because it is exported separately further down.
    Run("noStart = STARTMODE == nil; ra = RandomBelow(1); rb = RandomBelow(1)");
    EXPECT_EQ(Global("noStart"), "true");
    EXPECT_EQ(Global("ra"), "0");
    EXPECT_EQ(Global("rb"), "0");

    // The lists themselves keep the game's order.
    const TEnumTable* tables[] = {&kEnumRESUME, &kEnumRESPONSE, &kEnumMOTION, &kEnumMODE,   &kEnumDIR,
                                  &kEnumQZKEY,  &kEnumDEPTH,    &kEnumBLENDMODE, &kEnumHALIGN, &kEnumVALIGN,
                                  &kEnumAFLAG,  &kEnumBAG,      &kEnumCLAMP,  &kEnumBUBBLE, &kEnumSTARTMODE};
    // Looking up by the table's own name also checks that name: at() throws for one that is not in
    // the expected map.
    for (const TEnumTable* t : tables) EXPECT_EQ(ListText(*t), kExpected.at(t->name)) << t->name;

    // Exporting the single table makes it visible to scripts, and its last entry then reads as 4.
    ExportEnumeration(s, kEnumSTARTMODE);
    Run("got = STARTMODE.ACTIVITY");
    EXPECT_EQ(Global("got"), "4");
}

// The name functions take plain numbers and need no Lua state, so no fixture is used.
TEST(EnumNames, ValuesNameThemselvesOrBad)
{
    struct Case {
        const char* (*name)(int);
        int value;
        const char* text;
    };
    // The cases sit mainly at the ends of the ranges: RESUME runs to 21, so 21 has a name and 22
    // gives "BADRESUME". A negative value must give the bad name as well.
    const Case cases[] = {
        {&ModeName, 1, "CUTSCENE"},        {&ModeName, 7, "BADMODE"},       {&ModeName, -1, "BADMODE"},
        {&DirName, 8, "NW"},               {&DirName, 9, "BADDIR"},         {&ResumeName, 21, "ON_BGABORT"},
        {&ResumeName, 22, "BADRESUME"},    {&ResponseName, 5, "BADRESPONSE"}, {&MotionName, 2, "SPECIAL"},
        {&MotionName, 3, "BADMOTION"},     {&QzKeyName, 6, "BADQZKEY"},     {&BlendModeName, 4, "BLENDMODE_MULTIPLY"},
        {&BlendModeName, 5, "BADBLENDMODE"}, {&HAlignName, 3, "BADHALIGN"}, {&VAlignName, 2, "BOTTOM"},
        {&VAlignName, 3, "BADVALIGN"},     {&StartModeName, 5, "BADSTARTMODE"}, {&StartModeName, 0, "NONE"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.name(c.value), c.text) << c.text << " " << c.value;
    // BAG values do not count up from 0, its entries being 0 and -1, so -1 is a real value here.
    // An unknown value gives null instead of a "BAD" text, and callers have to check for it.
    EXPECT_STREQ(LookupBAGName(-1), "BAG_NONE");
    EXPECT_STREQ(LookupBAGName(0), "BAG_INV");
    EXPECT_EQ(LookupBAGName(5), nullptr);
}

TEST(GameConstants, AnglesScaleAndRandomNumbers)
{
    // Eight directions share a full turn, so one step is pi / 4.
    const float unit = 3.14159265358979323846f / 4.0f;
    EXPECT_EQ(kDirUnitAngle, unit);
    // Directions count from 1 (N), so the angle is (direction - 1) steps: N is 0, E (3) is two
    // steps or pi / 2, and NW (8) is seven steps.
    EXPECT_EQ(DirAngle(1), 0.0f);
    EXPECT_EQ(DirAngle(3), unit * 2.0f);
    EXPECT_EQ(DirAngle(8), unit * 7.0f);
    EXPECT_NEAR(DirAngle(3), 1.5707963f, 1e-6);
    EXPECT_EQ(GetPixelsPerMeter(), 166.66665649f);
    // This is the inverse of the scale above: 1 / 166.66665649 is about 0.006. The tolerance
    // allows for float rounding.
    EXPECT_NEAR(GetMetersPerPixel(), 0.006f, 1e-7);
    EXPECT_EQ(kPhysicsGravity.y, 9.813f);

    for (int i = 0; i < 200; ++i) {
        // The bounds are given high first. The result may equal the first, 5, but not the second,
        // 2, so which end is left out follows the order of the arguments and not their size.
        float r = fRandBetween(5.0f, 2.0f);
        EXPECT_TRUE(r > 2.0f && r <= 5.0f) << r;
        unsigned below = RandomBelow(3);
        EXPECT_LT(below, 3u);
        EXPECT_EQ(RandomBelow(1), 0u);
        // No number lies below 0, yet the call must return, and it answers 0.
        EXPECT_EQ(RandomBelow(0), 0u);
    }
    // The largest word still gives a value below n.
    EXPECT_LT(RandomBelow(0xffffffffu), 0xffffffffu);
}

}  // namespace
