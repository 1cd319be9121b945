// The enumeration tables and their exports, the game constants and the
// game's random globals (see gameenums.h).
#include "game/framework/gameenums.h"

#include "game/framework/luabinding.h"
#include "game/framework/luaobject.h"

namespace TR50 {

namespace {

// script-table BAG: the inventory bags: the global of a bag's name is its table (BAG_INV, the strip
// along the bottom of the screen).
const TEnumEntry kBAG[] = {
    // The strip along the bottom of the screen.
    {"BAG_INV", 0},
    // No bag.
    {"BAG_NONE", -1},
    {nullptr, 0}};
// script-table CLAMP: clamping values (no method of a room reads them).
const TEnumEntry kCLAMP[] = {{"CLAMP_NONE", 0}, {"CLAMP_SCREEN", 1}, {nullptr, 0}};
// script-table BUBBLE: speech-bubble bits of a say style.
const TEnumEntry kBUBBLE[] = {{"BUBBLE_NONE", 0},       {"BUBBLE_SHOW", 1},       {"BUBBLE_AUTOFLIP", 2},
                              {"BUBBLE_FORCEFLIP", 4},  {"BUBBLE_FORCEVFLIP", 16}, {"BUBBLE_AUTOVFLIP", 8},
                              {nullptr, 0}};
// script-table RESUME: what an actor's command waits for: `coroutine.yield(RESUME.ON_DELAY, 60)`.
// The thread goes on when one of the conditions yielded is met, with that condition's value.
const TEnumEntry kRESUME[] = {
    // Nothing: the thread is not resumed.
    {"NONE", 0},
    // The actor reached the end of its walk.
    {"ON_WALKTO", 1},
    // A time passed: the next value yielded, in frames of 60 a second.
    {"ON_DELAY", 2},
    // The next update.
    {"NOW", 3},
    // The player clicked (any mouse-down the actor sees after the yield).
    {"ON_CLICK", 4},
    // The mouse button is up.
    {"ON_MOUSE_NOT_DOWN", 5},
    // Another script called `actor:Signal()` on this actor. A signal is an event, not a state: one sent
    // while the actor is not waiting for ON_SIGNAL is dropped, so a script that signals must do so after
    // the other thread has started its wait (its own wait for ON_DELAY 1 after starting it will do).
    {"ON_SIGNAL", 6},
    // The actor entered another triangle of the floor.
    {"ON_NEWPOLY", 7},
    // Resumed with this value when a background conversation waited for by ON_BGABORT ended early.
    {"ON_ABORT", 8},
    // The actor's animation stopped.
    {"ON_ANIM", 9},
    // The actor's particle effect ended.
    {"ON_PARTY", 10},
    // The room's fade ended. The scene of the room the game starts in (and a sub-scene) starts black and
    // fades in over 40 drawn frames (0.025 of the way a frame, `scene:SetFadeSpeed`); a room reached by
    // `scene:ChainTo` keeps the fade where the room left had it.
    {"ON_FADE", 11},
    // No speech text is left on screen in the active room.
    {"ON_CHOICE", 12},
    // The voice line's time is up.
    {"ON_VOXDONE", 13},
    // The voice line has finished playing.
    {"ON_VOXQUITEDONE", 14},
    // The background voice line's time is up.
    {"ON_BGVOXDONE", 15},
    // The background voice line has finished playing.
    {"ON_BGVOXQUITEDONE", 16},
    // Another actor (the next value yielded: its name or table) reached the end of its walk.
    {"ON_OTHER_WALKTO", 17},
    // Another actor's (the next value yielded) animation stopped.
    {"ON_OTHER_ANIM", 18},
    // The music's time is up.
    {"ON_MUSICDONE", 19},
    // The music has finished playing.
    {"ON_MUSICQUITEDONE", 20},
    // The background conversation was broken off (resumes with ON_ABORT).
    {"ON_BGABORT", 21},
    {nullptr, 0}};
// script-table RESPONSE: what on_click and an actor's on_use_inv answer.
const TEnumEntry kRESPONSE[] = {
    // The click goes on: the click sound and the walk.
    {"WALKTO", 0},
    // Nothing more happens: no sound, no walk.
    {"IGNORE", 1},
    // The actor used the item.
    {"INV_HANDLED", 2},
    // The actor did not: the global on_use_inv gets the use.
    {"INV_UNHANDLED", 3},
    // The walk without the click sound.
    {"NO_SOUND", 4},
    {nullptr, 0}};
// script-table MOTION: what an actor's animation shows (standing, walking or a special animation).
const TEnumEntry kMOTION[] = {{"STAND", 0}, {"WALK", 1}, {"SPECIAL", 2}, {nullptr, 0}};
// script-table MODE: how an actor (`actor:SetMode`) or the room (`scene:SetMode`) takes the player's
// input.
const TEnumEntry kMODE[] = {
    // No part in the input.
    {"NONE", 0},
    // A cut scene: the room shows the inactive cursor.
    {"CUTSCENE", 1},
    // The actor the player steers: it walks where the player clicks and calls the clicked actor's
    // handlers (in a room not in DIALOG mode).
    {"FOLLOWCLICKS", 2},
    // The actor stands still (its speed is zero).
    {"STATIC", 3},
    // A conversation: the speech cursor, no hover label, an item in use goes back to its bag, and
    // the actor the player steers does not walk.
    {"DIALOG", 4},
    {nullptr, 0}};
// script-table DIR: the eight directions an actor faces, clockwise from north (up the screen).
const TEnumEntry kDIR[] = {{"NONE", 0}, {"N", 1},  {"NE", 2}, {"E", 3},  {"SE", 4},
                           {"S", 5},    {"SW", 6}, {"W", 7},  {"NW", 8}, {nullptr, 0}};
// script-table QZKEY: the keys on_key gets besides letters and digits (Escape opens the pause dialog).
const TEnumEntry kQZKEY[] = {{"NONE", 0},       {"ESCAPE", 1},      {"ARROW_UP", 2},
                             {"ARROW_DOWN", 3}, {"ARROW_LEFT", 4}, {"ARROW_RIGHT", 5}, {nullptr, 0}};
// script-table DEPTH: the depth modes of an actor (its spawn field `depth`, `actor:SetDepthMode`); a
// depth of 0 or more is a number, higher in front.
const TEnumEntry kDEPTH[] = {
    // In front of every actor of another mode, whatever its depth, y or floor (its depth is then
    // 2147483647); a backdrop picture at DEPTH_FRONTMOST is drawn behind it and in front of the rest.
    {"DEPTH_FRONTMOST", -1},
    // Behind every actor of another mode (its depth is then -2147483647); a backdrop picture at
    // DEPTH_BACKMOST is drawn behind it.
    {"DEPTH_BACKMOST", -2},
    // By its feet: its depth is its y, so one lower on the screen is in front. An actor given no
    // `depth` in its spawn table starts in this mode.
    {"DEPTH_BY_Y", -3},
    // By the floor: the depth tag of the floor triangle it stands on.
    {"DEPTH_BY_POLY", -5},
    // The depth it has, kept (`actor:SetDepthValue`; a number as the spawn field `depth`).
    {"DEPTH_FIXED", -4},
    // Over the strip and the HUD, moved with the HUD.
    {"DEPTH_OVER_HUD", -6},
    {nullptr, 0}};
// script-table BLENDMODE: how an actor's picture is blended onto the room.
const TEnumEntry kBLENDMODE[] = {{"BLENDMODE_NORMAL", 0}, {"BLENDMODE_OPAQUE", 1},   {"BLENDMODE_ADD", 2},
                                 {"BLENDMODE_SUBTRACT", 3}, {"BLENDMODE_MULTIPLY", 4}, {nullptr, 0}};
// script-table HALIGN: the horizontal alignment of a text.
const TEnumEntry kHALIGN[] = {{"LEFT", 0}, {"CENTER", 1}, {"RIGHT", 2}, {nullptr, 0}};
// script-table VALIGN: the vertical alignment of a text.
const TEnumEntry kVALIGN[] = {{"TOP", 0}, {"CENTER", 1}, {"BOTTOM", 2}, {nullptr, 0}};
// script-table AFLAG: the bits of an actor's flag word (`actor:AddFlag`, `ClearFlag`, `TestFlag`).
const TEnumEntry kAFLAG[] = {
    // The zone is in room pixels, not the picture's: it stays where it is as the actor moves and turns
    // (it still scales with the actor, unless AFLAG_HALO_NO_SCALE).
    {"AFLAG_FIXED_HALO", 4},
    // The script plays the actor's animations itself: walking, standing and talking choose none.
    {"AFLAG_SPECIAL_ANIM", 8},
    // Set while the actor says a line (cleared when it ends): it plays its DoTalk animation outside a
    // conversation.
    {"AFLAG_TALKING", 16},
    // Drawn (and its zone and walk speed scaled) by the room's scale at its y (`scene:SetRoomScale`); a change
    // of that scale reaches the zone at once.
    {"AFLAG_SCALE_BY_Y", 32},
    // Its zone takes clicks only while an item is in use.
    {"AFLAG_HALO_FOR_USE_ONLY", 128},
    // Walks straight to its target, on or off the floor.
    {"AFLAG_IGNORE_GROUND_MESH", 256},
    // Its lines are shown without their voice files.
    {"AFLAG_NO_VOX", 512},
    // A direction with no animation of its own plays the mirrored one's, flipped left to right.
    {"AFLAG_X_FLIPPABLE", 1024},
    // Drawn and clicked in screen pixels, over the room, not moved by the camera.
    {"AFLAG_FIXED_SCREEN", 2048},
    // Its particle script is drawn at the screen's origin rather than at the actor.
    {"AFLAG_NEW_PARTY", 4096},
    // While it follows clicks, a click on the bare ground does not walk it (the click is counted as invalid).
    {"AFLAG_NO_GROUND_CLICKS", 8192},
    // Its lines are drawn as its picture's text instead of in a bubble.
    {"AFLAG_TEXT_ON_ACTOR", 16384},
    // Kept for scripts; nothing reads it.
    {"AFLAG_NON_SPEECH", 32768},
    // Its zone keeps scale 1 whatever the actor's scale.
    {"AFLAG_HALO_NO_SCALE", 65536},
    // It gets clicks on itself (on_click, on_release) whatever its mode and the room's.
    {"AFLAG_ALWAYS_ACCEPT_CLICKS", 131072},
    // Drawn (and its zone and walk speed scaled) by the room's scale at its x (`scene:SetRoomScaleX`).
    {"AFLAG_SCALE_BY_X", 262144},
    // Plays the animation of the direction mirrored top to bottom (north for south).
    {"AFLAG_FLIP_Y_ANIM", 524288},
    // Its still picture is drawn in greys.
    {"AFLAG_TURN_GREY", 1048576},
    // Its animation is drawn moved by its hot spot (mirrored with the picture).
    {"AFLAG_ANIM_OFFSET", 2097152},
    // Its animation is drawn where the animation's own frames place it, not at the actor's position.
    {"AFLAG_ANIM_REGISTERED", 4194304},
    // Its zone is measured from the actor's position, not from its picture's top-left.
    {"AFLAG_HALO_NO_OFFSET", 8388608},
    // Plays its DoWalk animation whether it walks or stands.
    {"AFLAG_WALKING", 16777216},
    // As AFLAG_FIXED_SCREEN, drawn under the room's screen-fixed layer.
    {"AFLAG_FIXED_SCREEN_UNDER", 33554432},
    // The pointer keeps its plain look over the actor.
    {"AFLAG_NO_CURSOR", 67108864},
    {nullptr, 0}};
const TEnumEntry kSTARTMODE[] = {
    {"NONE", 0}, {"NEW", 1}, {"LOAD", 2}, {"RESUME", 3}, {"ACTIVITY", 4}, {nullptr, 0}};

// For the tables whose values run 0 to count - 1 in list order.
const char* NameByIndex(const TEnumEntry* entries, int value, const char* bad)
{
    if (value < 0) return bad;
    for (int i = 0; entries[i].name; ++i) {
        if (i == value) return entries[i].name;
    }
    return bad;
}

float s_pixelsPerMeter = 166.66666f;
float s_metersPerPixel = 1.0f / 166.66666f;

}  // namespace

const TEnumTable kEnumBAG{"BAG", kBAG};
const TEnumTable kEnumCLAMP{"CLAMP", kCLAMP};
const TEnumTable kEnumBUBBLE{"BUBBLE", kBUBBLE};
const TEnumTable kEnumRESUME{"RESUME", kRESUME};
const TEnumTable kEnumRESPONSE{"RESPONSE", kRESPONSE};
const TEnumTable kEnumMOTION{"MOTION", kMOTION};
const TEnumTable kEnumMODE{"MODE", kMODE};
const TEnumTable kEnumDIR{"DIR", kDIR};
const TEnumTable kEnumQZKEY{"QZKEY", kQZKEY};
const TEnumTable kEnumDEPTH{"DEPTH", kDEPTH};
const TEnumTable kEnumBLENDMODE{"BLENDMODE", kBLENDMODE};
const TEnumTable kEnumHALIGN{"HALIGN", kHALIGN};
const TEnumTable kEnumVALIGN{"VALIGN", kVALIGN};
const TEnumTable kEnumAFLAG{"AFLAG", kAFLAG};
const TEnumTable kEnumSTARTMODE{"STARTMODE", kSTARTMODE};

const char* LookupBAGName(int value)
{
    for (const TEnumEntry* e = kBAG; e->name; ++e) {
        if (e->value == value) return e->name;
    }
    return nullptr;
}

const char* ResumeName(int value) { return NameByIndex(kRESUME, value, "BADRESUME"); }
const char* ResponseName(int value) { return NameByIndex(kRESPONSE, value, "BADRESPONSE"); }
const char* MotionName(int value) { return NameByIndex(kMOTION, value, "BADMOTION"); }
const char* ModeName(int value) { return NameByIndex(kMODE, value, "BADMODE"); }
const char* DirName(int value) { return NameByIndex(kDIR, value, "BADDIR"); }
const char* QzKeyName(int value) { return NameByIndex(kQZKEY, value, "BADQZKEY"); }
const char* BlendModeName(int value) { return NameByIndex(kBLENDMODE, value, "BADBLENDMODE"); }
const char* HAlignName(int value) { return NameByIndex(kHALIGN, value, "BADHALIGN"); }
const char* VAlignName(int value) { return NameByIndex(kVALIGN, value, "BADVALIGN"); }
const char* StartModeName(int value) { return NameByIndex(kSTARTMODE, value, "BADSTARTMODE"); }

void ExportEnumeration(LuaStack& stack, const TEnumTable& table)
{
    stack.NewTable();
    stack.PushValue(-1);
    stack.RawSetGlobal(table.name);
    qzLuaTable holder(stack.GetState(), str(table.name));
    for (const TEnumEntry* e = table.entries; e->name; ++e) holder.SetInt(str(e->name), e->value);
}

void ExportGameEnumerations(LuaStack& stack)
{
    static const TEnumTable* const kOrder[] = {&kEnumRESUME, &kEnumDIR,    &kEnumDEPTH,  &kEnumMODE,
                                               &kEnumMOTION, &kEnumAFLAG,  &kEnumBAG,    &kEnumRESPONSE,
                                               &kEnumQZKEY,  &kEnumCLAMP,  &kEnumVALIGN, &kEnumHALIGN,
                                               &kEnumBLENDMODE, &kEnumBUBBLE};
    for (const TEnumTable* table : kOrder) ExportEnumeration(stack, *table);
}

const float kDirUnitAngle = 3.14159265358979323846f / 4.0f;

float DirAngle(int dir)
{
    if (dir < 1 || dir > 8) return 0.0f;
    return kDirUnitAngle * float(dir - 1);
}

const TColor kInventoryCaptionInner(0.0f, 1.0f, 0.0f, 1.0f);
const TColor kInventoryCaptionEdge(1.0f, 0.0f, 0.0f, 1.0f);
const TColor kTooltipFill(0.7f, 0.7f, 0.7f, 1.0f);
const TColor kTooltipEdge(0.0f, 0.0f, 0.0f, 1.0f);
const TVec2 kPhysicsGravity(0.0f, 9.813f);

float GetPixelsPerMeter() { return s_pixelsPerMeter; }
float GetMetersPerPixel() { return s_metersPerPixel; }

void SetPixelMeterFactor(float pixelsPerMeter)
{
    s_pixelsPerMeter = pixelsPerMeter;
    s_metersPerPixel = 1.0f / pixelsPerMeter;
}

TRandom& GetGameRandom()
{
    static TRandom random;
    return random;
}

float fRandBetween(float a, float b) { return a + GetGameRandom().NextFloat() * (b - a); }

unsigned RandomBelow(unsigned n)
{
    if (n <= 1) return 0;
    // Real53 is below 1, so the product stays below n.
    return static_cast<unsigned>(GetGameRandom().Real53() * double(n));
}

void RegisterRandomGlobals(LuaStack& stack)
{
    // A random number from a up to b, from the game's random series.
    stack.RegisterFunction(&fRandBetween, "fRandBetween");
    // A random whole number from 0 to n - 1 (0 when n is 1 or less).
    stack.RegisterFunction(&RandomBelow, "RandomBelow");
}

}  // namespace TR50
