// The point-in-triangle tests. A point counts as in a triangle when, for
// each side, it lies on the triangle's side of the line or within the side
// tolerance of it, never past the triangle's bounds widened by it (so that
// a needle's sharp corner reaches no further); a flat triangle (no area)
// holds no point.
// - PointInTriangle, the walk mesh's, on float points: the tolerance is
//   kSideTolerance of the triangle's longest side or, where that is less,
//   one float rounding step of its largest coordinate (a float point on a
//   side far from the origin is that far off it). The products are taken
//   in double precision, where those of float coordinates are exact.
// - NavPointInTriangle, the nav mesh's, on double points taken as given:
//   kSideTolerance of the triangle's longest side alone (relative, so that
//   a floor drawn at any scale or offset answers alike, and wide enough for
//   the rounding of points computed on a side).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/vector.h"

namespace TR50 {

// How far outside its sides a triangle still holds a point, as a fraction
// of its size.
constexpr double kSideTolerance = 2e-6;
// The float rounding allowance: 2^-23 of the largest coordinate (a float
// has 24 bits, so this is one to two units in the last place).
constexpr int kFloatRoundingBits = 23;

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

// Twice the signed area of triangle a, b, c, rounded: positive when it
// turns counter-clockwise. A measure (of a distance from a line, times the
// line's length); which way it turns is Orientation's to say.
inline double Orient(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The one orientation test of the nav mesh, its facts and the search: which
// way a, b, c turn, exactly, for any finite doubles: 1 counter-clockwise
// (c left of the line from a through b), -1 clockwise, 0 in a line. Whether
// a corner is reflex, which side of a ray or an edge a point lies on, and
// whether a polygon stays convex are all asked of it, so no corner blocks a
// line without being a corner a route may bend round, however little it
// turns. The products are rounded first and the sign taken where it is
// certain (the rounding's bound, 3.5 units in the last place of the terms'
// sizes); otherwise OrientationExactly sums the terms without rounding.
int OrientationExactly(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c);
// The bound on the rounding of the filter's difference of products, as a
// fraction of the products' sizes: (3 + 16 eps) eps, eps = 2^-53.
constexpr double kOrientationRounding = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
// A product rounds to 0 only when a difference is 0 exactly (the nav
// mesh's coordinates are far from a double's underflow): both 0 is a line.
[[gnu::always_inline]] inline int OrientationOfProducts(double left, double right)
{
    const double det = left - right, bound = kOrientationRounding * (std::fabs(left) + std::fabs(right));
    return det > bound ? 1 : (det < -bound ? -1 : (bound == 0.0 ? 0 : 2));
}
[[gnu::always_inline]] inline int Orientation(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    const int turn = OrientationOfProducts((b.x - a.x) * (c.y - a.y), (b.y - a.y) * (c.x - a.x));
    return turn != 2 ? turn : OrientationExactly(a, b, c);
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

// The nav mesh's point test, on double points: the same rule with the side
// tolerance kSideTolerance of the triangle's longest side alone. The
// query point is taken as given (not rounded to a float), so a point near
// a wall far from the origin stays on its side of it, and the answer at
// any offset is the answer at the origin.
double NavSideTolerance(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c);
bool NavPointInTriangle(const tNavPoint& p, const tNavPoint& a, const tNavPoint& b, const tNavPoint& c);

// Sorts items by key(item), an unsigned 64-bit number, ascending; items
// with equal keys keep their order. A counting pass per byte of the key,
// lowest first, skipping the bytes all keys share: linear in the items
// (std::sort's comparisons cost more on the tens of thousands of edges and
// corners of a large floor). scratch is working room.
template <class T, class Key>
void RadixSort(std::vector<T>& items, std::vector<T>& scratch, Key key)
{
    const size_t n = items.size();
    if (n < 2) return;
    size_t counts[8][256] = {};
    for (const T& item : items) {
        const uint64_t k = key(item);
        for (int b = 0; b < 8; ++b) ++counts[b][(k >> (8 * b)) & 0xff];
    }
    scratch.resize(n);
    for (int b = 0; b < 8; ++b) {
        size_t* count = counts[b];
        if (count[(key(items[0]) >> (8 * b)) & 0xff] == n) continue;
        for (size_t i = 0, sum = 0; i < 256; ++i) {
            const size_t c = count[i];
            count[i] = sum;
            sum += c;
        }
        for (const T& item : items) scratch[count[(key(item) >> (8 * b)) & 0xff]++] = item;
        items.swap(scratch);
    }
}

// A key of a number (not NaN) in the same order, for RadixSort: -0 and
// +0 alike.
inline uint64_t OrderKey(double d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(d + 0.0);
    return bits >> 63 ? ~bits : bits | uint64_t(1) << 63;
}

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

// The path search's geometry on nav points (double precision; every float
// vertex is exact in it).
inline double Distance(const tNavPoint& a, const tNavPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}
inline double SquaredDistance(const tNavPoint& a, const tNavPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}
inline bool Same(const tNavPoint& a, const tNavPoint& b) { return a.x == b.x && a.y == b.y; }

// Corner or edge number k (0 <= k < 2 * size) taken round a polygon of
// size corners: k % size without the division, for the hot loops.
inline int Wrap(int k, int size) { return k < size ? k : k - size; }

// Which side of the ray from o through a a point b lies on: 1 left, -1
// right, 0 on it; Orientation(o, a, b), with the ray's terms worked out once, for
// rays tried against many points.
struct tRaySide {
    tNavPoint o, a;
    double dx, dy;
    tRaySide(const tNavPoint& from, const tNavPoint& through)
        : o(from), a(through), dx(through.x - from.x), dy(through.y - from.y)
    {
    }
    int Of(const tNavPoint& b) const
    {
        const int turn = OrientationOfProducts(dx * (b.y - o.y), dy * (b.x - o.x));
        return turn != 2 ? turn : OrientationExactly(o, a, b);
    }
};
[[gnu::always_inline]] inline int Side(const tNavPoint& o, const tNavPoint& a, const tNavPoint& b)
{
    return Orientation(o, a, b);
}

// Whether the straight line from r to q passes through the segment from
// left to right as seen from r (q beyond the segment's line or on it,
// inside the rays from r through its ends).
[[gnu::always_inline]] inline bool PassesThrough(const tNavPoint& r, const tNavPoint& left, const tNavPoint& right,
                                                 const tNavPoint& q)
{
    const int sr = Orientation(right, left, r), sq = Orientation(right, left, q);
    if (sr * sq > 0) return false;
    return Orientation(r, right, q) >= 0 && Orientation(r, left, q) <= 0;
}

// The length of the shortest way from r through the segment from left to
// right to the target (the target mirrored to the segment's far side when
// it lies on r's side). straight, when given, is set true where that way
// is the straight line from r to the target (PassesThrough holds).
[[gnu::always_inline]] inline double WayThrough(const tNavPoint& r, const tNavPoint& left, const tNavPoint& right,
                                                const tNavPoint& target, bool* straight = nullptr)
{
    tNavPoint t = target;
    const bool mirrored = Orientation(right, left, r) * Orientation(right, left, t) > 0;
    if (mirrored) {
        const double dx = left.x - right.x, dy = left.y - right.y;
        const double length2 = dx * dx + dy * dy;
        const double along = ((t.x - right.x) * dx + (t.y - right.y) * dy) / length2;
        const double px = right.x + dx * along, py = right.y + dy * along;
        t = {2.0 * px - t.x, 2.0 * py - t.y};
    }
    const int byLeft = Orientation(r, left, t);
    if (Orientation(r, right, t) >= 0 && byLeft <= 0) {
        if (straight) *straight = !mirrored;
        return Distance(r, t);
    }
    if (byLeft > 0) return Distance(r, left) + Distance(left, t);
    return Distance(r, right) + Distance(right, t);
}

// The root of x's group in a union-find forest (halving the path on the
// way up).
inline int32_t FindRoot(std::vector<int32_t>& parent, int32_t x)
{
    while (parent[size_t(x)] != x) x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
    return x;
}

}  // namespace TR50
