// Integer rectangles (left, top, right, bottom) and points for screen areas.
// Right and bottom are exclusive edges for hit tests.
#pragma once

#include <algorithm>
#include <cstdint>

namespace TR50 {

class TPoint {
public:
    int32_t x = 0;
    int32_t y = 0;

    constexpr TPoint() = default;
    constexpr TPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}

    bool operator==(const TPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const TPoint& o) const { return !(*this == o); }
    TPoint operator-(const TPoint& o) const { return TPoint(x - o.x, y - o.y); }
};

class TRect {
public:
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr TRect() = default;
    constexpr TRect(int32_t l, int32_t t, int32_t r, int32_t b)
        : left(l), top(t), right(r), bottom(b) {}

    // The rectangle (x, y, x + width, y + height).
    static constexpr TRect FromXYWH(int32_t x, int32_t y, int32_t width, int32_t height) {
        return TRect(x, y, x + width, y + height);
    }

    void Set(int32_t l, int32_t t, int32_t r, int32_t b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    // Zero-fills every edge.
    void Clear() { Set(0, 0, 0, 0); }

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }

    bool operator==(const TRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const TRect& o) const { return !(*this == o); }

    // Hit test: left and top inclusive, right and bottom exclusive.
    bool Contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    bool Contains(const TPoint& p) const { return Contains(p.x, p.y); }

    // True when the rectangles overlap or touch: edges compare inclusively,
    // so two rectangles that share only an edge intersect.
    bool Intersects(const TRect& o) const {
        return !(o.right < left || o.left > right || o.bottom < top || o.top > bottom);
    }

    // The bounding box of both rectangles.
    static TRect Union(const TRect& a, const TRect& b) {
        return TRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom));
    }

    // The common part; (0, 0, 0, 0) when the rectangles have none.
    static TRect Intersect(const TRect& a, const TRect& b) {
        TRect c(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
        if (c.right < c.left || c.bottom < c.top) return TRect();
        return c;
    }
};

}  // namespace TR50
