// The shared point-in-triangle test and the exact turn. See navgeometry.h.
#include "core/nav/navgeometry.h"

#include <algorithm>
#include <cmath>

namespace TR50 {

float Cross2(const TVec2& a, const TVec2& b) { return a.x * b.y - a.y * b.x; }

namespace {

double Length(const TVec2& a, const TVec2& b)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

double SideTolerance(const TVec2& a, const TVec2& b, const TVec2& c)
{
    const double longest = std::max({Length(a, b), Length(b, c), Length(c, a)});
    const double coord = std::max({std::fabs(double(a.x)), std::fabs(double(a.y)), std::fabs(double(b.x)),
                                   std::fabs(double(b.y)), std::fabs(double(c.x)), std::fabs(double(c.y))});
    return std::max(kSideTolerance * longest, std::ldexp(coord, -kFloatRoundingBits));
}

bool SameSide(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c, double tolerance)
{
    const double ex = double(c.x) - b.x, ey = double(c.y) - b.y;
    const double d1 = ex * (double(p.y) - b.y) - ey * (double(p.x) - b.x);
    const double d2 = ex * (double(a.y) - b.y) - ey * (double(a.x) - b.x);
    if (d1 * d2 >= 0.0) return true;
    // |d1| is the distance to the line times the side's length.
    return d1 * d1 <= tolerance * tolerance * (ex * ex + ey * ey);
}

bool PointInTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c)
{
    if (IsFlat(a, b, c)) return false;
    const double tolerance = SideTolerance(a, b, c);
    const double px = p.x, py = p.y;
    if (px < MinOf(a.x, b.x, c.x) - tolerance || px > MaxOf(a.x, b.x, c.x) + tolerance ||
        py < MinOf(a.y, b.y, c.y) - tolerance || py > MaxOf(a.y, b.y, c.y) + tolerance)
        return false;
    return SameSide(p, a, b, c, tolerance) && SameSide(p, b, c, a, tolerance) && SameSide(p, c, a, b, tolerance);
}

double NavSideTolerance(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    auto length = [](const tNavPoint& p, const tNavPoint& q) { return std::hypot(q.x - p.x, q.y - p.y); };
    return kSideTolerance * std::max({length(a, b), length(b, c), length(c, a)});
}

namespace {

// p and a on the same side of the line through b and c, or p within
// tolerance of it.
bool NavSameSide(const tNavPoint& p, const tNavPoint& a, const tNavPoint& b, const tNavPoint& c, double tolerance)
{
    const double ex = c.x - b.x, ey = c.y - b.y;
    const double d1 = ex * (p.y - b.y) - ey * (p.x - b.x);
    const double d2 = ex * (a.y - b.y) - ey * (a.x - b.x);
    if (d1 * d2 >= 0.0) return true;
    return d1 * d1 <= tolerance * tolerance * (ex * ex + ey * ey);
}

}  // namespace

bool NavPointInTriangle(const tNavPoint& p, const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    const double area2 = Orient(a, b, c);
    if (!(area2 != 0.0) || !std::isfinite(area2)) return false;
    const double tolerance = NavSideTolerance(a, b, c);
    if (p.x < MinOf(a.x, b.x, c.x) - tolerance || p.x > MaxOf(a.x, b.x, c.x) + tolerance ||
        p.y < MinOf(a.y, b.y, c.y) - tolerance || p.y > MaxOf(a.y, b.y, c.y) + tolerance)
        return false;
    return NavSameSide(p, a, b, c, tolerance) && NavSameSide(p, b, c, a, tolerance) && NavSameSide(p, c, a, b, tolerance);
}

namespace {

// a + b as x + y exactly, x the rounded sum (round to nearest).
inline void TwoSum(double a, double b, double& x, double& y)
{
    x = a + b;
    const double bv = x - a, av = x - bv;
    y = (a - av) + (b - bv);
}

// Adds b to the expansion e[0 .. n) (terms that do not overlap, smallest
// first, none zero): the sum exactly, in the same form; its new length.
int GrowExpansion(double* e, int n, double b)
{
    double q = b;
    int m = 0;
    for (int i = 0; i < n; ++i) {
        double h;
        TwoSum(q, e[i], q, h);
        if (h != 0.0) e[m++] = h;
    }
    if (q != 0.0) e[m++] = q;
    return m;
}

}  // namespace

// b - a exactly as a float (the difference rounds to nothing and holds at
// most a float's 24 bits), in d.
inline bool FloatDifference(double b, double a, double& d)
{
    d = b - a;
    const double bv = d + a, av = bv - d;
    return (b - bv) + (av - a) == 0.0 && double(float(d)) == d;
}

// Where the four differences are exact and each fits a float (corners in a
// line along a wall of float corners, most of what the filter leaves), the
// two products are exact (48 bits at most) and their difference has the
// exact sign. Otherwise (b.x - a.x)(c.y - a.y) - (b.y - a.y)(c.x - a.x)
// multiplied out (a.x a.y cancels): six products, each exactly its rounding
// plus fma's remainder, summed as an expansion whose largest term has the
// sum's sign.
int OrientationExactly(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    double bx, by, cx, cy;
    if (FloatDifference(b.x, a.x, bx) && FloatDifference(b.y, a.y, by) && FloatDifference(c.x, a.x, cx) &&
        FloatDifference(c.y, a.y, cy)) {
        const double l = bx * cy, r = by * cx;
        return l > r ? 1 : (l < r ? -1 : 0);
    }
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y) ||
        !std::isfinite(c.x) || !std::isfinite(c.y))
        return 0;
    double e[12];
    int n = 0;
    auto add = [&](double p, double q) {
        const double x = p * q;
        n = GrowExpansion(e, n, std::fma(p, q, -x));
        n = GrowExpansion(e, n, x);
    };
    add(b.x, c.y);
    add(-b.x, a.y);
    add(-a.x, c.y);
    add(-b.y, c.x);
    add(b.y, a.x);
    add(a.y, c.x);
    return n == 0 ? 0 : (e[n - 1] > 0.0 ? 1 : -1);
}

void SortLongEdgeFile(uint64_t* begin, uint64_t* end) { std::sort(begin, end); }

}  // namespace TR50
