// The shared point-in-triangle test. See navgeometry.h.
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
    const double size = std::max({std::fabs(double(a.x)), std::fabs(double(a.y)), std::fabs(double(b.x)),
                                  std::fabs(double(b.y)), std::fabs(double(c.x)), std::fabs(double(c.y)), Length(a, b),
                                  Length(b, c), Length(c, a)});
    return kSideTolerance * size;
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

bool IsFlat(const TVec2& a, const TVec2& b, const TVec2& c)
{
    // Most triangles are far from the bound: compared in squares (no square
    // roots) with a wide margin for their rounding; only the close ones are
    // measured as below.
    {
        const double abx = double(b.x) - a.x, aby = double(b.y) - a.y, acx = double(c.x) - a.x, acy = double(c.y) - a.y;
        const double bcx = double(c.x) - b.x, bcy = double(c.y) - b.y;
        const double area2 = abx * acy - aby * acx;
        const double longest2 = std::max({abx * abx + aby * aby, acx * acx + acy * acy, bcx * bcx + bcy * bcy});
        const double coord = std::max({std::fabs(double(a.x)), std::fabs(double(a.y)), std::fabs(double(b.x)),
                                       std::fabs(double(b.y)), std::fabs(double(c.x)), std::fabs(double(c.y))});
        const double size2 = std::max(coord * coord, longest2);
        const double left = area2 * area2, right = kSideTolerance * kSideTolerance * size2 * longest2;
        if (std::isnormal(left) && std::isnormal(right)) {
            if (left > right * (1.0 + 1e-6)) return false;
            if (left < right * (1.0 - 1e-6)) return true;
        }
    }
    const double area2 = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    const double longest = std::max({Length(a, b), Length(b, c), Length(c, a)});
    const double size = std::max({std::fabs(double(a.x)), std::fabs(double(a.y)), std::fabs(double(b.x)),
                                  std::fabs(double(b.y)), std::fabs(double(c.x)), std::fabs(double(c.y)), longest});
    // The height over the longest side is area2 / longest.
    return !(std::fabs(area2) > kSideTolerance * size * longest) || !std::isfinite(area2) || !std::isfinite(longest);
}

bool PointInTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c)
{
    if (IsFlat(a, b, c)) return false;
    const double tolerance = SideTolerance(a, b, c);
    return SameSide(p, a, b, c, tolerance) && SameSide(p, b, c, a, tolerance) && SameSide(p, c, a, b, tolerance);
}

void SortEdgeFile(uint64_t* begin, uint64_t* end)
{
    if (end - begin < 2)
        return;  // nothing to order (and an empty file may be a null pointer)
    if (end - begin > 16) {
        std::sort(begin, end);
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
