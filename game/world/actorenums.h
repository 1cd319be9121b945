// The actors' enumerations, shared by the actor, the scene and the scripts
// (exported to Lua as tables of these names).
#pragma once

#include <cstdint>

namespace TR50 {

// How an actor reacts to the player.
enum MODE : int32_t { MODE_NONE = 0, MODE_CUTSCENE = 1, MODE_FOLLOWCLICKS = 2, MODE_STATIC = 3, MODE_DIALOG = 4 };

enum MOTION : int32_t { MOTION_STAND = 0, MOTION_WALK = 1, MOTION_SPECIAL = 2 };

enum DIR : int32_t {
    DIR_NONE = 0,
    DIR_N = 1,
    DIR_NE = 2,
    DIR_E = 3,
    DIR_SE = 4,
    DIR_S = 5,
    DIR_SW = 6,
    DIR_W = 7,
    DIR_NW = 8,
};

enum DEPTH : int32_t {
    DEPTH_FRONTMOST = -1,
    DEPTH_BACKMOST = -2,
    DEPTH_BY_Y = -3,
    DEPTH_FIXED = -4,
    DEPTH_BY_POLY = -5,
    DEPTH_OVER_HUD = -6,
};

// The drawing layers (and the click order) at the two ends of the depths.
// The four extremes are kept for the backmost and frontmost modes: a depth a
// number, a y or a floor tag gives is held between kDepthLowest and
// kDepthHighest (ClampDepth), so a backmost actor is behind every other
// actor and a frontmost one in front of every other, whatever their modes.
// A backdrop picture at DEPTH_BACKMOST lies behind a backmost actor, one at
// DEPTH_FRONTMOST behind a frontmost actor and in front of every other.
constexpr int32_t kLayerBackmostPicture = INT32_MIN;
constexpr int32_t kDepthBackmost = INT32_MIN + 1;
constexpr int32_t kDepthLowest = INT32_MIN + 2;
constexpr int32_t kDepthHighest = INT32_MAX - 2;
constexpr int32_t kLayerFrontmostPicture = INT32_MAX - 1;
constexpr int32_t kDepthFrontmost = INT32_MAX;

constexpr int32_t ClampDepth(int64_t depth)
{
    return depth < kDepthLowest ? kDepthLowest : depth > kDepthHighest ? kDepthHighest : int32_t(depth);
}

// What a click or item-use handler answers.
enum RESPONSE : int32_t {
    RESPONSE_WALKTO = 0,
    RESPONSE_IGNORE = 1,
    RESPONSE_INV_HANDLED = 2,
    RESPONSE_INV_UNHANDLED = 3,
    RESPONSE_NO_SOUND = 4,
};

// The conditions an actor's thread can wait for (bit n of the wait mask).
enum RESUME : int32_t {
    RESUME_NONE = 0,
    RESUME_ON_WALKTO = 1,
    RESUME_ON_DELAY = 2,
    RESUME_NOW = 3,
    RESUME_ON_CLICK = 4,
    RESUME_ON_MOUSE_NOT_DOWN = 5,
    RESUME_ON_SIGNAL = 6,
    RESUME_ON_NEWPOLY = 7,
    RESUME_ON_ABORT = 8,
    RESUME_ON_ANIM = 9,
    RESUME_ON_PARTY = 10,
    RESUME_ON_FADE = 11,
    RESUME_ON_CHOICE = 12,
    RESUME_ON_VOXDONE = 13,
    RESUME_ON_VOXQUITEDONE = 14,
    RESUME_ON_BGVOXDONE = 15,
    RESUME_ON_BGVOXQUITEDONE = 16,
    RESUME_ON_OTHER_WALKTO = 17,
    RESUME_ON_OTHER_ANIM = 18,
    RESUME_ON_MUSICDONE = 19,
    RESUME_ON_MUSICQUITEDONE = 20,
    RESUME_ON_BGABORT = 21,
};

// The actor flag bits (0x1, 0x2 and 0x40 have no name).
enum AFLAG : int32_t {
    AFLAG_FIXED_HALO = 0x4,
    AFLAG_SPECIAL_ANIM = 0x8,
    AFLAG_TALKING = 0x10,
    AFLAG_SCALE_BY_Y = 0x20,
    AFLAG_HALO_FOR_USE_ONLY = 0x80,
    AFLAG_IGNORE_GROUND_MESH = 0x100,
    AFLAG_NO_VOX = 0x200,
    AFLAG_X_FLIPPABLE = 0x400,
    AFLAG_FIXED_SCREEN = 0x800,
    AFLAG_NEW_PARTY = 0x1000,
    AFLAG_NO_GROUND_CLICKS = 0x2000,
    AFLAG_TEXT_ON_ACTOR = 0x4000,
    AFLAG_NON_SPEECH = 0x8000,
    AFLAG_HALO_NO_SCALE = 0x10000,
    AFLAG_ALWAYS_ACCEPT_CLICKS = 0x20000,
    AFLAG_SCALE_BY_X = 0x40000,
    AFLAG_FLIP_Y_ANIM = 0x80000,
    AFLAG_TURN_GREY = 0x100000,
    AFLAG_ANIM_OFFSET = 0x200000,
    AFLAG_ANIM_REGISTERED = 0x400000,
    AFLAG_HALO_NO_OFFSET = 0x800000,
    AFLAG_WALKING = 0x1000000,
    AFLAG_FIXED_SCREEN_UNDER = 0x2000000,
    AFLAG_NO_CURSOR = 0x4000000,
};

// One name and value of an enumeration, for the tables scripts see.
struct tEnumName {
    const char* name;
    int32_t value;
};

}  // namespace TR50
