// Float vectors of two, three and four components (TVec4 also holds
// quaternions as x, y, z, w), their double forms, the shared vector constants
// and the small float helpers used by geometry code. Plain values: copied
// member by member, compared exactly.
#pragma once

#include <cmath>

namespace TR50 {

class TVec2 {
public:
    float x = 0.0f;
    float y = 0.0f;

    constexpr TVec2() = default;
    constexpr TVec2(float x_, float y_) : x(x_), y(y_) {}

    TVec2& operator+=(const TVec2& o) { x += o.x; y += o.y; return *this; }
    TVec2& operator-=(const TVec2& o) { x -= o.x; y -= o.y; return *this; }
    TVec2& operator*=(float s) { x *= s; y *= s; return *this; }
    TVec2& operator/=(float s) { x /= s; y /= s; return *this; }
    // Component-wise product and division in place.
    TVec2& operator*=(const TVec2& o) { x *= o.x; y *= o.y; return *this; }
    TVec2& operator/=(const TVec2& o) { x /= o.x; y /= o.y; return *this; }

    TVec2 MulComponents(const TVec2& o) const { return TVec2(x * o.x, y * o.y); }

    TVec2 operator-() const { return TVec2(-x, -y); }
    TVec2 operator+(const TVec2& o) const { return TVec2(x + o.x, y + o.y); }
    TVec2 operator-(const TVec2& o) const { return TVec2(x - o.x, y - o.y); }
    TVec2 operator*(float s) const { return TVec2(x * s, y * s); }
    TVec2 operator/(float s) const { return TVec2(x / s, y / s); }
    bool operator==(const TVec2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const TVec2& o) const { return !(*this == o); }

    float Length() const { return std::sqrt(x * x + y * y); }
    float DistanceSquared(const TVec2& o) const {
        float dx = x - o.x, dy = y - o.y;
        return dx * dx + dy * dy;
    }
    float Distance(const TVec2& o) const { return std::sqrt(DistanceSquared(o)); }

    // Scales to length 1; a zero vector stays zero.
    TVec2& Normalize() {
        float len = Length();
        if (len != 0.0f) { x /= len; y /= len; }
        return *this;
    }
    // Shortens the vector to length max when it is longer; a zero vector and
    // one at or below max are left alone.
    TVec2& ClampLength(float max) {
        float len = Length();
        if (len == 0.0f || len <= max) return *this;
        Normalize();
        *this *= max;
        return *this;
    }
    // Turns the vector by angle radians (counter-clockwise in a y-up frame).
    TVec2& Rotate(float angle) {
        float c = std::cos(angle), s = std::sin(angle);
        float nx = x * c - y * s;
        float ny = y * c + x * s;
        x = nx;
        y = ny;
        return *this;
    }
    static TVec2 Lerp(const TVec2& a, const TVec2& b, float t) { return a + (b - a) * t; }
};

inline TVec2 operator*(float s, const TVec2& v) { return v * s; }

class TVec4;

class TVec3 {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr TVec3() = default;
    constexpr TVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr TVec3(const TVec2& v, float z_) : x(v.x), y(v.y), z(z_) {}

    // Takes x, y and z of a four-component vector.
    inline TVec3& operator=(const TVec4& v);
    TVec3& operator=(const TVec3&) = default;
    TVec3(const TVec3&) = default;

    TVec3& operator+=(const TVec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    TVec3& operator-=(const TVec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    TVec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    TVec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    TVec3 operator-() const { return TVec3(-x, -y, -z); }
    TVec3 operator+(const TVec3& o) const { return TVec3(x + o.x, y + o.y, z + o.z); }
    TVec3 operator-(const TVec3& o) const { return TVec3(x - o.x, y - o.y, z - o.z); }
    TVec3 operator*(float s) const { return TVec3(x * s, y * s, z * s); }
    TVec3 operator/(float s) const { return TVec3(x / s, y / s, z / s); }
    bool operator==(const TVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const TVec3& o) const { return !(*this == o); }

    float Dot(const TVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    TVec3 Cross(const TVec3& o) const {
        return TVec3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    float LengthSquared() const { return Dot(*this); }
    float Length() const { return std::sqrt(LengthSquared()); }
    // Scales to length 1; a zero vector stays zero.
    TVec3& Normalize() {
        float len = Length();
        if (len != 0.0f) { x /= len; y /= len; z /= len; }
        return *this;
    }
};

inline TVec3 operator*(float s, const TVec3& v) { return v * s; }
inline float Dot(const TVec3& a, const TVec3& b) { return a.Dot(b); }

class TVec4 {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr TVec4() = default;
    constexpr TVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr TVec4(const TVec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    TVec4& operator+=(const TVec4& o) { x += o.x; y += o.y; z += o.z; w += o.w; return *this; }
    TVec4& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    TVec4& operator/=(float s) { x /= s; y /= s; z /= s; w /= s; return *this; }

    TVec4 operator-() const { return TVec4(-x, -y, -z, -w); }
    TVec4 operator+(const TVec4& o) const { return TVec4(x + o.x, y + o.y, z + o.z, w + o.w); }
    TVec4 operator*(float s) const { return TVec4(x * s, y * s, z * s, w * s); }
    TVec4 operator/(float s) const { return TVec4(x / s, y / s, z / s, w / s); }
    bool operator==(const TVec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const TVec4& o) const { return !(*this == o); }

    float Dot(const TVec4& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    float LengthSquared() const { return Dot(*this); }
    float Length() const { return std::sqrt(LengthSquared()); }
    // Scales to length 1, only when the length is not 0.
    TVec4& Normalize() {
        float len = Length();
        if (len != 0.0f) *this /= len;
        return *this;
    }

    // The four-dimensional cross product: a vector orthogonal to a, b and c.
    // Component j is (-1)^j times the 3x3 determinant of a, b, c with column
    // j left out, so Dot(d, Cross(a, b, c)) is the determinant of the rows
    // d, a, b, c.
    static TVec4 Cross(const TVec4& a, const TVec4& b, const TVec4& c) {
        auto det3 = [](float a0, float a1, float a2, float b0, float b1, float b2, float c0,
                       float c1, float c2) {
            return a0 * (b1 * c2 - b2 * c1) - a1 * (b0 * c2 - b2 * c0) + a2 * (b0 * c1 - b1 * c0);
        };
        return TVec4(det3(a.y, a.z, a.w, b.y, b.z, b.w, c.y, c.z, c.w),
                     -det3(a.x, a.z, a.w, b.x, b.z, b.w, c.x, c.z, c.w),
                     det3(a.x, a.y, a.w, b.x, b.y, b.w, c.x, c.y, c.w),
                     -det3(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z));
    }
};

inline TVec4 operator*(float s, const TVec4& v) { return v * s; }
inline float Dot(const TVec4& a, const TVec4& b) { return a.Dot(b); }

inline TVec3& TVec3::operator=(const TVec4& v) {
    x = v.x;
    y = v.y;
    z = v.z;
    return *this;
}

// Double forms of the vectors; the engine uses them only for their zero and
// one constants.
struct TVec2d { double x, y; };
struct TVec3d { double x, y, z; };
struct TVec4d { double x, y, z, w; };

// Zero and one constants of all six vector forms.
inline constexpr TVec2 kVec2Zero(0.0f, 0.0f);
inline constexpr TVec2 kVec2One(1.0f, 1.0f);
inline constexpr TVec3 kVec3Zero(0.0f, 0.0f, 0.0f);
inline constexpr TVec3 kVec3One(1.0f, 1.0f, 1.0f);
inline constexpr TVec4 kVec4Zero(0.0f, 0.0f, 0.0f, 0.0f);
inline constexpr TVec4 kVec4One(1.0f, 1.0f, 1.0f, 1.0f);
inline constexpr TVec2d kVec2dZero{0.0, 0.0};
inline constexpr TVec2d kVec2dOne{1.0, 1.0};
inline constexpr TVec3d kVec3dZero{0.0, 0.0, 0.0};
inline constexpr TVec3d kVec3dOne{1.0, 1.0, 1.0};
inline constexpr TVec4d kVec4dZero{0.0, 0.0, 0.0, 0.0};
inline constexpr TVec4d kVec4dOne{1.0, 1.0, 1.0, 1.0};

// The identity quaternion (0, 0, 0, 1).
inline constexpr TVec4 kQuatIdentity(0.0f, 0.0f, 0.0f, 1.0f);
// Stands for "not set" in the 3-D code: every component is the lowest float.
inline constexpr TVec4 kVec4Unset(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f,
                                  -3.4028235e38f);

inline constexpr float kPi = 3.1415927f;

inline float RadToDeg(float x) { return x / 3.1415927f * 180.0f; }
inline float DegToRad(float x) { return x * 3.1415927f / 180.0f; }
inline float Atan2f(float y, float x) { return std::atan2(y, x); }
// Where c lies between a and b as a fraction; 0.5 when a equals b.
inline float InverseLerp(float a, float b, float c) {
    if (a == b) return 0.5f;
    return (c - a) / (b - a);
}
inline bool FloatInClosedRange(float lo, float x, float hi) { return lo <= x && x <= hi; }
inline bool FloatInOpenRange(float lo, float x, float hi) { return lo < x && x < hi; }

}  // namespace TR50
