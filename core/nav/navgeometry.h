// The float point-in-triangle test the walk mesh and the nav mesh share, so
// that both agree on which points lie on the floor: a point counts as in a
// triangle when, for each side, it lies on the triangle's side of the line
// or within 0.02 of it as a cross product.
#pragma once

#include "core/base/vector.h"

namespace TR50 {

float Cross2(const TVec2& a, const TVec2& b);
// True when p and a lie on the same side of the line through b and c, or
// when p is within the 0.02 cross-product tolerance of that line.
bool SameSide(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c);
bool PointInTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c);

}  // namespace TR50
