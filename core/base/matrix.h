// The 3x3 matrix that places windows and sprites in 2-D and the 4x4 matrix of
// the 3-D renderer. Both use the row-vector convention: a point is a row
// vector multiplied from the left (v x M), the translation sits in the last
// row, and A x B applies A first, then B.
#pragma once

#include "core/base/vector.h"

namespace TR50 {

class TMat3 {
public:
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    constexpr TMat3() = default;

    // Nine values, row by row.
    void Set(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
             float m21, float m22);
    float* Row(int i) { return m[i]; }
    const float* Row(int i) const { return m[i]; }

    void SetIdentity();
    // Assigns the identity.
    void Reset() { SetIdentity(); }

    bool operator==(const TMat3& o) const;
    bool operator!=(const TMat3& o) const { return !(*this == o); }

    // A x B: A's transform first, then B's.
    static TMat3 Multiply(const TMat3& a, const TMat3& b);
    // this = this x b.
    TMat3& operator*=(const TMat3& b) { *this = Multiply(*this, b); return *this; }
    TMat3 operator*(const TMat3& b) const { return Multiply(*this, b); }

    // (x, y, 1) x M, giving x' = m00 x + m10 y + m20, y' = m01 x + m11 y + m21.
    TVec2 TransformPoint(const TVec2& p) const;

    // Rows (cos, sin, 0), (-sin, cos, 0), (0, 0, 1).
    static TMat3 MakeRotation(float angle);

    // These change only the linear part (linear = linear x R, or x diag):
    // the object turns or scales about its own origin and its translation
    // (row 2) stays where it was.
    TMat3& Rotate(float angle);
    TMat3& Scale(float sx, float sy);
    TMat3& Scale(float s) { return Scale(s, s); }

    TVec2 GetTranslation() const { return TVec2(m[2][0], m[2][1]); }
    void SetTranslation(const TVec2& t) { m[2][0] = t.x; m[2][1] = t.y; }
};

// A row vector times the full matrix.
TVec3 operator*(const TVec3& v, const TMat3& m);

class TMat4 {
public:
    TVec4 r[4] = {TVec4(1, 0, 0, 0), TVec4(0, 1, 0, 0), TVec4(0, 0, 1, 0), TVec4(0, 0, 0, 1)};

    constexpr TMat4() = default;
    constexpr TMat4(const TVec4& r0, const TVec4& r1, const TVec4& r2, const TVec4& r3)
        : r{r0, r1, r2, r3} {}

    void SetIdentity();
    // Sixteen values, row by row.
    void Set(float m00, float m01, float m02, float m03, float m10, float m11, float m12,
             float m13, float m20, float m21, float m22, float m23, float m30, float m31,
             float m32, float m33);

    float& At(int row, int col) { return r[row][col]; }
    float At(int row, int col) const { return r[row][col]; }

    bool operator==(const TMat4& o) const;
    bool operator!=(const TMat4& o) const { return !(*this == o); }

    // A x B: A's transform first, then B's.
    static TMat4 Multiply(const TMat4& a, const TMat4& b);
    TMat4 operator*(const TMat4& b) const { return Multiply(*this, b); }
    TMat4& operator*=(const TMat4& b) { *this = Multiply(*this, b); return *this; }

    TMat4 Transpose() const;
    // Element (i, j) is (-1)^(i+j) times the minor of (i, j).
    TMat4 Cofactors() const;
    float Determinant() const;
    // The inverse; a singular matrix (determinant exactly 0) yields the
    // identity.
    TMat4 Inverse() const;

    // Divides every row by s.
    TMat4& operator/=(float s);

    // The point (p, 1) times the matrix.
    TVec4 TransformPoint(const TVec3& p) const;
    // this = this x diag(sx, sy, sz, 1).
    TMat4& PostScale(float sx, float sy, float sz);

    // The left-handed off-centre orthographic projection, depth 0 to 1.
    static TMat4 MakeOrthoOffCenter(float l, float r, float b, float t, float n, float f);
};

// A row vector times the matrix.
TVec4 operator*(const TVec4& v, const TMat4& m);

// A point times a 3-row matrix whose fourth column holds the translation:
// x' = m00 x + m01 y + m02 z + m03, and likewise for y' and z'.
TVec3 TransformPoint3x4(const TVec3& p, const float m[3][4]);

inline constexpr TMat3 kMat3Identity{};
inline constexpr TMat4 kMat4Identity{};

}  // namespace TR50
