// Products, inverse and projection of the 2-D and 3-D matrices. The products
// are written out element by element.
#include "core/base/matrix.h"

namespace TR50 {

void TMat3::Set(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                float m21, float m22) {
    m[0][0] = m00; m[0][1] = m01; m[0][2] = m02;
    m[1][0] = m10; m[1][1] = m11; m[1][2] = m12;
    m[2][0] = m20; m[2][1] = m21; m[2][2] = m22;
}

void TMat3::SetIdentity() { Set(1, 0, 0, 0, 1, 0, 0, 0, 1); }

// Compares exactly, with no tolerance, so two matrices that differ only by rounding are unequal
// and a matrix holding a NaN is not even equal to itself.
bool TMat3::operator==(const TMat3& o) const {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (m[i][j] != o.m[i][j]) return false;
    return true;
}

// Element (i, j) is row i of a times column j of b. The sums go into a separate c, so a and b may
// be the same matrix.
TMat3 TMat3::Multiply(const TMat3& a, const TMat3& b) {
    TMat3 c;
    const auto& A = a.m;
    const auto& B = b.m;
    c.m[0][0] = A[0][0] * B[0][0] + A[0][1] * B[1][0] + A[0][2] * B[2][0];
    c.m[0][1] = A[0][0] * B[0][1] + A[0][1] * B[1][1] + A[0][2] * B[2][1];
    c.m[0][2] = A[0][0] * B[0][2] + A[0][1] * B[1][2] + A[0][2] * B[2][2];
    c.m[1][0] = A[1][0] * B[0][0] + A[1][1] * B[1][0] + A[1][2] * B[2][0];
    c.m[1][1] = A[1][0] * B[0][1] + A[1][1] * B[1][1] + A[1][2] * B[2][1];
    c.m[1][2] = A[1][0] * B[0][2] + A[1][1] * B[1][2] + A[1][2] * B[2][2];
    c.m[2][0] = A[2][0] * B[0][0] + A[2][1] * B[1][0] + A[2][2] * B[2][0];
    c.m[2][1] = A[2][0] * B[0][1] + A[2][1] * B[1][1] + A[2][2] * B[2][1];
    c.m[2][2] = A[2][0] * B[0][2] + A[2][1] * B[1][2] + A[2][2] * B[2][2];
    return c;
}

// Reads only the first two columns and never divides by a third component, so the result is right
// only while the third column is (0, 0, 1).
TVec2 TMat3::TransformPoint(const TVec2& p) const {
    return TVec2(m[0][0] * p.x + m[1][0] * p.y + m[2][0], m[0][1] * p.x + m[1][1] * p.y + m[2][1]);
}

// The angle is in radians. A quarter turn gives rows (0, 1) and (-1, 0), which takes the point (1,
// 0) to (0, 1).
TMat3 TMat3::MakeRotation(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    TMat3 r;
    r.Set(c, s, 0, -s, c, 0, 0, 0, 1);
    return r;
}

TMat3& TMat3::Rotate(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 2; ++i) {
        // Both old values are copied first because the second assignment still needs the element
        // that the first one overwrites.
        float a = m[i][0], b = m[i][1];
        m[i][0] = a * c - b * s;
        m[i][1] = a * s + b * c;
    }
    return *this;
}

// Scales columns, so the stretch follows the axes of the space the matrix maps into. After a
// quarter turn, Scale(2, 1) leaves row 0 at (0, 1) and turns row 1 from (-1, 0) into (-2, 0).
TMat3& TMat3::Scale(float sx, float sy) {
    for (int i = 0; i < 2; ++i) {
        m[i][0] *= sx;
        m[i][1] *= sy;
    }
    return *this;
}

// Unlike TransformPoint, v.z weights the translation row: 1 adds it once, 0 leaves it out, as a
// direction needs.
TVec3 operator*(const TVec3& v, const TMat3& mat) {
    const auto& m = mat.m;
    return TVec3(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
                 v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                 v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]);
}

void TMat4::SetIdentity() { *this = TMat4(); }

void TMat4::Set(float m00, float m01, float m02, float m03, float m10, float m11, float m12,
                float m13, float m20, float m21, float m22, float m23, float m30, float m31,
                float m32, float m33) {
    r[0] = TVec4(m00, m01, m02, m03);
    r[1] = TVec4(m10, m11, m12, m13);
    r[2] = TVec4(m20, m21, m22, m23);
    r[3] = TVec4(m30, m31, m32, m33);
}

bool TMat4::operator==(const TMat4& o) const {
    return r[0] == o.r[0] && r[1] == o.r[1] && r[2] == o.r[2] && r[3] == o.r[3];
}

TVec4 operator*(const TVec4& v, const TMat4& m) {
    const TVec4* r = m.r;
    return TVec4(v.x * r[0].x + v.y * r[1].x + v.z * r[2].x + v.w * r[3].x,
                 v.x * r[0].y + v.y * r[1].y + v.z * r[2].y + v.w * r[3].y,
                 v.x * r[0].z + v.y * r[1].z + v.z * r[2].z + v.w * r[3].z,
                 v.x * r[0].w + v.y * r[1].w + v.z * r[2].w + v.w * r[3].w);
}

TMat4 TMat4::Multiply(const TMat4& a, const TMat4& b) {
    // Row i of the product is row i of a times b.
    return TMat4(a.r[0] * b, a.r[1] * b, a.r[2] * b, a.r[3] * b);
}

TMat4 TMat4::Transpose() const {
    return TMat4(TVec4(r[0].x, r[1].x, r[2].x, r[3].x), TVec4(r[0].y, r[1].y, r[2].y, r[3].y),
                 TVec4(r[0].z, r[1].z, r[2].z, r[3].z), TVec4(r[0].w, r[1].w, r[2].w, r[3].w));
}

TMat4 TMat4::Cofactors() const {
    // Cofactor row i is (-1)^i times the cross product of the other rows in
    // their order.
    return TMat4(TVec4::Cross(r[1], r[2], r[3]), -TVec4::Cross(r[0], r[2], r[3]),
                 TVec4::Cross(r[0], r[1], r[3]), -TVec4::Cross(r[0], r[1], r[2]));
}

float TMat4::Determinant() const { return r[0].Dot(TVec4::Cross(r[1], r[2], r[3])); }

// Divides the transposed cofactors by the determinant, which comes from row 0 of the cofactors
// already computed. For diag(2, 4, 5, 1) the determinant is 40 and the first cofactor 20, giving
// 0.5. A nearly singular matrix passes the exact zero test and yields very large elements.
TMat4 TMat4::Inverse() const {
    TMat4 cof = Cofactors();
    float det = r[0].Dot(cof.r[0]);
    if (det == 0.0f) return TMat4();
    TMat4 inv = cof.Transpose();
    inv /= det;
    return inv;
}

// Does not check s for zero; Inverse rules that out before it divides.
TMat4& TMat4::operator/=(float s) {
    for (auto& row : r) row /= s;
    return *this;
}

// The w of 1 adds in the translation row. The result keeps its own w, and no perspective divide is
// done here.
TVec4 TMat4::TransformPoint(const TVec3& p) const { return TVec4(p, 1.0f) * *this; }

// Unlike TMat3::Scale this includes the translation row: with sx = 2, a translation of 10 in x
// becomes 20.
TMat4& TMat4::PostScale(float sx, float sy, float sz) {
    for (auto& row : r) {
        row.x *= sx;
        row.y *= sy;
        row.z *= sz;
    }
    return *this;
}

// With l = 0 and r = 800 the x scale is 0.0025 and the offset -1, so 0 maps to -1 and 800 to 1.
// Depth n maps to 0 and f to 1. Each pair of bounds must differ, or its terms divide by zero.
TMat4 TMat4::MakeOrthoOffCenter(float l, float r, float b, float t, float n, float f) {
    TMat4 m;
    m.Set(2.0f / (r - l), 0, 0, 0,
          0, 2.0f / (t - b), 0, 0,
          0, 0, 1.0f / (f - n), 0,
          (l + r) / (l - r), (t + b) / (b - t), n / (n - f), 1.0f);
    return m;
}

// Here the point acts as a column vector, the reverse of the other products, so rows of a TMat4
// must be transposed before they are passed in.
TVec3 TransformPoint3x4(const TVec3& p, const float m[3][4]) {
    return TVec3(m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                 m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                 m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]);
}

}  // namespace TR50
