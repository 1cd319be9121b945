// The float point-in-triangle test the walk mesh and the nav mesh share, so
// that both agree on which points lie on the floor. A point counts as in a
// triangle when, for each side, it lies on the triangle's side of the line
// or within kSideTolerance of the triangle's size (its largest corner
// coordinate or longest side, whichever is larger) of it: relative, so that
// a floor drawn at any scale answers alike, and wide enough for the
// rounding of points computed on a side. A flat triangle (no wider than
// that tolerance: no area, or corners in a line up to the rounding of a
// bake) holds no point. The products are taken in double precision, where
// those of float coordinates are exact.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/base/vector.h"

namespace TR50 {

// How far outside its sides a triangle still holds a point, as a fraction
// of its size.
constexpr double kSideTolerance = 2e-6;

// The largest (smallest) of the values, compared left to right as
// std::max({...}) (std::min({...})) compares them, without the list.
template <class... Rest>
inline double MaxOf(double first, Rest... rest)
{
    double m = first;
    ((m = m < double(rest) ? double(rest) : m), ...);
    return m;
}
template <class... Rest>
inline double MinOf(double first, Rest... rest)
{
    double m = first;
    ((m = double(rest) < m ? double(rest) : m), ...);
    return m;
}

// A point of the nav mesh, in double precision (every float vertex is
// exact in it).
struct tNavPoint {
    double x = 0.0, y = 0.0;
};

// Twice the signed area of triangle a, b, c: positive when it turns
// counter-clockwise. Exact for float inputs (the nav mesh's and the
// re-triangulation's orientation test).
inline double Orient(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

float Cross2(const TVec2& a, const TVec2& b);
// The distance PointInTriangle allows outside each side of triangle a, b, c.
double SideTolerance(const TVec2& a, const TVec2& b, const TVec2& c);
// True when p and a lie on the same side of the line through b and c, or
// when p is within tolerance (a distance) of that line.
bool SameSide(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c, double tolerance);
// No point of the triangle lies farther than SideTolerance from its
// longest side (or a coordinate is not finite). Most triangles are far
// from the bound: compared in squares (no square roots) with a wide margin
// for their rounding, here, inline; only the close ones are measured
// (IsFlatMeasured).
bool IsFlatMeasured(const TVec2& a, const TVec2& b, const TVec2& c);
// IsFlat given what it works out first: twice the triangle's signed area
// (Orient of its corners in order), its longest side squared and its
// largest corner coordinate (the nav mesh's build has them anyway).
inline bool IsFlatGiven(double area2, double longest2, double coord, const TVec2& a, const TVec2& b, const TVec2& c)
{
    const double size2 = std::max(coord * coord, longest2);
    const double left = area2 * area2, right = kSideTolerance * kSideTolerance * size2 * longest2;
    if (std::isnormal(left) && std::isnormal(right)) {
        if (left > right * (1.0 + 1e-6)) return false;
        if (left < right * (1.0 - 1e-6)) return true;
    }
    return IsFlatMeasured(a, b, c);
}
inline bool IsFlat(const TVec2& a, const TVec2& b, const TVec2& c)
{
    const double abx = double(b.x) - a.x, aby = double(b.y) - a.y, acx = double(c.x) - a.x, acy = double(c.y) - a.y;
    const double bcx = double(c.x) - b.x, bcy = double(c.y) - b.y;
    const double area2 = abx * acy - aby * acx;
    const double longest2 = MaxOf(abx * abx + aby * aby, acx * acx + acy * acy, bcx * bcx + bcy * bcy);
    const double coord = MaxOf(std::fabs(double(a.x)), std::fabs(double(a.y)), std::fabs(double(b.x)), std::fabs(double(b.y)),
                               std::fabs(double(c.x)), std::fabs(double(c.y)));
    return IsFlatGiven(area2, longest2, coord, a, b, c);
}
bool PointInTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c);

// Sorts one vertex's file of packed edge keys (the nav mesh's and the walk
// mesh's edge pairing): by insertion for the few edges nearly every vertex
// has, here, inline; std::sort past 16 (SortLongEdgeFile).
void SortLongEdgeFile(uint64_t* begin, uint64_t* end);
inline void SortEdgeFile(uint64_t* begin, uint64_t* end)
{
    if (end - begin < 2)
        return;  // nothing to order (and an empty file may be a null pointer)
    if (end - begin > 16) {
        SortLongEdgeFile(begin, end);
        return;
    }
    for (uint64_t* i = begin + 1; i < end; ++i) {
        const uint64_t item = *i;
        uint64_t* j = i;
        for (; j > begin && j[-1] > item; --j) *j = j[-1];
        *j = item;
    }
}

}  // namespace TR50
