// Quaternion to matrix and back, slerp and scaling.
#include "core/model/quaternion.h"

#include <algorithm>
#include <cmath>

namespace TR50 {

// Converts rotations between quaternions and 4x4 matrices, and blends and scales quaternions, with
// no state kept between calls. The two conversions are a pair: QuatToMatrix writes differences
// such as m01 - m10 = 4wz, and QuatFromMatrix divides them back out, so a sign changed in one must
// change in the other. QuatToMatrix yields a pure rotation for a unit quaternion and does not
// check the length.
TMat4 QuatToMatrix(const TVec4& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    TMat4 m;
    m.Set(1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y, 0,
          2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x, 0,
          2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y, 0,
          0, 0, 0, 1);
    return m;
}

TVec4 QuatFromMatrix(const TMat4& source)
{
    TMat4 m = source;
    m.r[0].w = 0;
    m.r[1].w = 0;
    m.r[2].w = 0;
    // Row 0 keeps its direction, and the two cross products rebuild rows 2 and 1 around it with
    // determinant 1. A uniform scale of 2 has determinant 8 and comes out as the bare rotation.
    if (std::fabs(m.Determinant() - 1.0f) > 0.01f) {
        TVec3 r0(m.r[0].x, m.r[0].y, m.r[0].z);
        TVec3 r1(m.r[1].x, m.r[1].y, m.r[1].z);
        r0.Normalize();
        TVec3 r2 = r0.Cross(r1);
        r2.Normalize();
        r1 = r2.Cross(r0);
        m.r[0] = TVec4(r0, 0);
        m.r[1] = TVec4(r1, 0);
        m.r[2] = TVec4(r2, 0);
    }
    const float m00 = m.At(0, 0), m01 = m.At(0, 1), m02 = m.At(0, 2);
    const float m10 = m.At(1, 0), m11 = m.At(1, 1), m12 = m.At(1, 2);
    const float m20 = m.At(2, 0), m21 = m.At(2, 1), m22 = m.At(2, 2);
    // For a unit quaternion the trace is 4w² - 1, which makes s = 4|w| in the first branch. When w
    // is small the largest diagonal element supplies the divisor instead, keeping s away from 0: a
    // half turn about x, diag(1, -1, -1), has trace -1 and gives s = 4, x = 1.
    const float trace = m00 + m11 + m22;
    TVec4 q;
    // Strict comparisons: ties fall to the later branches.
    if (trace > 0) {
        float s = 2 * std::sqrt(trace + 1);
        q.w = s / 4;
        q.x = (m12 - m21) / s;
        q.y = (m20 - m02) / s;
        q.z = (m01 - m10) / s;
    } else if (m00 > m11 && m00 > m22) {
        float s = 2 * std::sqrt(1 + m00 - m11 - m22);
        q.x = s / 4;
        q.w = (m12 - m21) / s;
        q.y = (m10 + m01) / s;
        q.z = (m20 + m02) / s;
    } else if (m11 > m22) {
        float s = 2 * std::sqrt(1 + m11 - m00 - m22);
        q.y = s / 4;
        q.w = (m20 - m02) / s;
        q.x = (m10 + m01) / s;
        q.z = (m21 + m12) / s;
    } else {
        float s = 2 * std::sqrt(1 + m22 - m00 - m11);
        q.z = s / 4;
        q.w = (m01 - m10) / s;
        q.x = (m20 + m02) / s;
        q.y = (m21 + m12) / s;
    }
    return q;
}

TVec4 QuatSlerp(const TVec4& a, const TVec4& b, float t)
{
    float d = std::clamp(a.Dot(b), -1.0f, 1.0f);
    float sign = d < 0 ? -1.0f : 1.0f;
    float m = std::fabs(d);
    // Below 0.99 theta exceeds 0.14 radians, so sinTheta is well clear of 0. With d = 0 and t =
    // 0.5 both weights are 0.707.
    if (double(m) < double(0.99f)) {
        double theta = std::acos(double(m));
        double sinTheta = std::sin(theta);
        float wa = float(std::sin((1.0 - t) * theta) / sinTheta);
        float wb = float(sign * std::sin(t * theta) / sinTheta);
        return a * wa + b * wb;
    }
    // A straight blend cuts inside the unit sphere, so its length has to be restored.
    TVec4 result = a * (1 - t) + b * (sign * t);
    result.Normalize();
    return result;
}

TVec4 QuatScale(const TVec4& q, float s)
{
    return q * s;
}

}  // namespace TR50
