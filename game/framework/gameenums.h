// The enumerations the game's scripts name through global Lua tables (the
// field CUTSCENE of MODE, NE of DIR, ...), with their names and values, the
// exports that write them into a state, and the game-wide constants set up
// before the game starts: direction angles, default colours, the physics
// scale and gravity, and the game's random generator behind "fRandBetween"
// and "RandomBelow". Values cross into and out of Lua as plain integers.
#pragma once

#include "core/base/color.h"
#include "core/base/random.h"
#include "core/base/str.h"
#include "core/base/vector.h"

namespace TR50 {

class LuaStack;

// One (name, value) entry of an enumeration; lists end with a null name.
struct TEnumEntry {
    const char* name;
    int value;
};

// One exported enumeration: the global table's name and its entries in
// export order, ended by a null name.
struct TEnumTable {
    const char* name;
    const TEnumEntry* entries;
};

enum BAG { BAG_INV = 0, BAG_NONE = -1 };
enum CLAMP { CLAMP_NONE = 0, CLAMP_SCREEN = 1 };
enum BUBBLE {
    BUBBLE_NONE = 0,
    BUBBLE_SHOW = 1,
    BUBBLE_AUTOFLIP = 2,
    BUBBLE_FORCEFLIP = 4,
    BUBBLE_AUTOVFLIP = 8,
    BUBBLE_FORCEVFLIP = 16,
};

extern const TEnumTable kEnumBAG, kEnumCLAMP, kEnumBUBBLE, kEnumRESUME, kEnumRESPONSE, kEnumMOTION, kEnumMODE,
    kEnumDIR, kEnumQZKEY, kEnumDEPTH, kEnumBLENDMODE, kEnumHALIGN, kEnumVALIGN, kEnumAFLAG, kEnumSTARTMODE;

// The name of a BAG value, or null when no entry has it.
const char* LookupBAGName(int value);

// The names of the enumerations whose values run 0 to count - 1: the name of
// a value, or "BAD" and the table's name ("BADMODE") outside that range.
const char* ResumeName(int value);
const char* ResponseName(int value);
const char* MotionName(int value);
const char* ModeName(int value);
const char* DirName(int value);
const char* QzKeyName(int value);
const char* BlendModeName(int value);
const char* HAlignName(int value);
const char* VAlignName(int value);
const char* StartModeName(int value);

// Creates the table, stores it as the global of its name and sets one field
// per entry in list order; the stack is unchanged.
void ExportEnumeration(LuaStack& stack, const TEnumTable& table);
// The game's Lua registration's exports, in its order: RESUME, DIR, DEPTH,
// MODE, MOTION, AFLAG, BAG, RESPONSE, QZKEY, CLAMP, VALIGN, HALIGN,
// BLENDMODE, BUBBLE. (STARTMODE is the profile manager's.)
void ExportGameEnumerations(LuaStack& stack);

// --- Game constants ---
// pi / 4 in single precision.
extern const float kDirUnitAngle;
// The angle of a DIR value 1 (N) to 8 (NW): (d - 1) x the unit angle; 0 for
// any other value.
float DirAngle(int dir);
extern const TColor kInventoryCaptionInner, kInventoryCaptionEdge;
extern const TColor kTooltipFill, kTooltipEdge;
// (0, 9.813), positive y downwards.
extern const TVec2 kPhysicsGravity;
// Pixels per metre (166.66666 as a float) and its reciprocal; the physics
// wrapper's "SetPixelMeterFactor" replaces both.
float GetPixelsPerMeter();
float GetMetersPerPixel();
void SetPixelMeterFactor(float pixelsPerMeter);

// The game's generator (MT19937, default seed).
TRandom& GetGameRandom();
// a + r x (b - a), r the generator's next float in [0, 1).
float fRandBetween(float a, float b);
// A uniform integer in [0, n - 1]; 0 for n 0 or 1.
unsigned RandomBelow(unsigned n);
// Registers "fRandBetween" and "RandomBelow".
void RegisterRandomGlobals(LuaStack& stack);

}  // namespace TR50
