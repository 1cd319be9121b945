// The float point-in-triangle test the walk mesh and the nav mesh share, so
// that both agree on which points lie on the floor. A point counts as in a
// triangle when, for each side, it lies on the triangle's side of the line
// or within kSideTolerance of the triangle's size (its largest corner
// coordinate or longest side, whichever is larger) of it: relative, so that
// a floor drawn at any scale answers alike, and wide enough for the
// rounding of points computed on a side, but never past the triangle's
// bounds widened by it (so that a needle's sharp corner reaches no
// further). A flat triangle (no area) holds no point. The products are taken in double precision, where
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
// The triangle has no area (its corners in a line, exactly: the products
// of float coordinates are exact in double precision) or a corner that is
// not finite. Only no area is flat: a needle, however thin or far from
// the origin, is floor.
inline bool IsFlat(const TVec2& a, const TVec2& b, const TVec2& c)
{
    const double area2 = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    return !(area2 != 0.0) || !std::isfinite(area2);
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
