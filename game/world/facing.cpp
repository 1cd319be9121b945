// The direction tables of actors.
#include "game/world/facing.h"

#include <cmath>

namespace TR50 {

namespace {

constexpr float kHalfTurn = 3.14159265358979f;
constexpr float kFullTurn = 2.0f * kHalfTurn;

// b = heading + pi + half a sector, wrapped once and clamped into [0, 2pi].
float SectorAngle(float heading, float halfSector)
{
    // With atan2's range of -pi to pi, the sum stays below two full turns, so one subtraction is
    // enough to wrap it.
    float b = heading + kHalfTurn + halfSector;
    if (!(b < kFullTurn)) b -= kFullTurn;
    // NaN becomes 0 here because converting it to int in the callers would be undefined.
    if (b < 0.0f || std::isnan(b)) b = 0.0f;
    if (b > kFullTurn) b = kFullTurn;
    return b;
}

}  // namespace

float VectorToHeading(const TVec2& v) { return std::atan2(v.y, -v.x); }

int HeadingToFacing8(float heading)
{
    static const int table[9] = {DIR_E, DIR_NE, DIR_N, DIR_NW, DIR_W, DIR_SW, DIR_S, DIR_SE, DIR_E};
    // West, heading 0: (pi + pi/8) * 8 / 2pi = 4.5, truncated to 4, DIR_W. A clamped angle of
    // exactly 2pi gives 8, hence the repeated DIR_E.
    int i = int(SectorAngle(heading, kHalfTurn / 8.0f) * 8.0f / kFullTurn);
    return table[i < 0 ? 0 : (i > 8 ? 8 : i)];
}

int HeadingToFacing4(float heading)
{
    static const int table[5] = {DIR_E, DIR_N, DIR_W, DIR_S, DIR_E};
    int i = int(SectorAngle(heading, kHalfTurn / 4.0f) * 4.0f / kFullTurn);
    return table[i < 0 ? 0 : (i > 4 ? 4 : i)];
}

int VectorToFacing(const TVec2& v) { return HeadingToFacing8(VectorToHeading(v)); }

int DirToFourWay(int dir)
{
    // Diagonals always turn sideways, unlike in HeadingToFacing4: 30 degrees east of north is NE
    // and so E here, but N there.
    switch (dir) {
    case DIR_NE:
    case DIR_E:
    case DIR_SE:
        return DIR_E;
    case DIR_S:
        return DIR_S;
    case DIR_SW:
    case DIR_W:
    case DIR_NW:
        return DIR_W;
    default:
        return DIR_N;
    }
}

int MirrorDirHorizontal(int dir)
{
    switch (dir) {
    case DIR_NE: return DIR_NW;
    case DIR_NW: return DIR_NE;
    case DIR_E: return DIR_W;
    case DIR_W: return DIR_E;
    case DIR_SE: return DIR_SW;
    case DIR_SW: return DIR_SE;
    // N, S and unknown values have no left-right counterpart and pass through.
    default: return dir;
    }
}

int MirrorDirVertical(int dir)
{
    switch (dir) {
    case DIR_N: return DIR_S;
    case DIR_S: return DIR_N;
    case DIR_NE: return DIR_SE;
    case DIR_SE: return DIR_NE;
    case DIR_NW: return DIR_SW;
    case DIR_SW: return DIR_NW;
    default: return dir;
    }
}

float CompassAngle(int dir)
{
    if (dir < DIR_N || dir > DIR_NW) return 0.0f;
    // Relies on the DIR values running clockwise from DIR_N = 1.
    return float(dir - 1) * kHalfTurn / 4.0f;
}

}  // namespace TR50
