// The shared point-in-triangle test. See navgeometry.h.
#include "core/nav/navgeometry.h"

#include <cmath>

namespace TR50 {

float Cross2(const TVec2& a, const TVec2& b) { return a.x * b.y - a.y * b.x; }

bool SameSide(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c)
{
    const float d1 = Cross2(c - b, p - b);
    if (std::fabs(d1) < 0.02f) return true;
    const float d2 = Cross2(c - b, a - b);
    return d1 * d2 >= 0.0f;
}

bool PointInTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c)
{
    return SameSide(p, a, b, c) && SameSide(p, b, c, a) && SameSide(p, c, a, b);
}

}  // namespace TR50
