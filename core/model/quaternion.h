// Rotation maths of the 3-D objects: quaternions (a TVec4 x, y, z, w with w
// the scalar part; (0, 0, 0, 1) is no rotation) to and from 4x4 matrices,
// spherical interpolation and scaling. The matrices here are in the
// column-vector convention of bones and skeletons (translation in the last
// column, bottom row 0 0 0 1), not the renderer's row-vector one.
#pragma once

#include "core/base/matrix.h"
#include "core/base/vector.h"

namespace TR50 {

// The rotation matrix of q without normalising q first:
//   row 0: 1 - 2y² - 2z²,  2xy + 2wz,      2xz - 2wy,      0
//   row 1: 2xy - 2wz,      1 - 2x² - 2z²,  2yz + 2wx,      0
//   row 2: 2xz + 2wy,      2yz - 2wx,      1 - 2x² - 2y²,  0
//   row 3: 0,              0,              0,              1
TMat4 QuatToMatrix(const TVec4& q);

// The inverse of QuatToMatrix for rotation matrices. The translation column
// is ignored; a matrix whose determinant is off 1 by more than 0.01 has its
// upper 3x3 re-orthonormalised first (scale and shear removed). For a unit
// quaternion q the result is q or -q (q itself when q's w is positive).
TVec4 QuatFromMatrix(const TMat4& m);

// Interpolates from a (t = 0) to b (t = 1) along the shorter arc: b is
// flipped when a · b < 0. Spherical while |a · b| < 0.99 (result not
// normalised), else a normalised linear blend.
TVec4 QuatSlerp(const TVec4& a, const TVec4& b, float t);

// Every component times s.
TVec4 QuatScale(const TVec4& q, float s);

}  // namespace TR50
