// Directions of actors: the eight compass facings (DIR, clockwise from N),
// the heading angle (atan2(y, -x): west 0, south pi/2, east pi, north
// -pi/2) and the conversions between them that animation choice, facing
// and speech use. Pure functions.
#pragma once

#include "core/base/vector.h"
#include "game/world/actorenums.h"

namespace TR50 {

// atan2(v.y, -v.x).
float VectorToHeading(const TVec2& v);
// The nearest of the eight facings to the heading.
int HeadingToFacing8(float heading);
// The nearest of N, E, S and W to the heading.
int HeadingToFacing4(float heading);
int VectorToFacing(const TVec2& v);
// NE, E, SE give E; S gives S; SW, W, NW give W; N and NONE give N.
int DirToFourWay(int dir);
// Left-right mirror (NE and NW swap, E and W, SE and SW).
int MirrorDirHorizontal(int dir);
// Top-bottom mirror (N and S swap, NE and SE, NW and SW).
int MirrorDirVertical(int dir);
// (dir - 1) x pi/4: N 0, E pi/2, S pi, W 3pi/2 (0 for NONE).
float CompassAngle(int dir);
// The names "N", "NE", ... "NW" are DirName (game/framework/gameenums.h).

}  // namespace TR50
