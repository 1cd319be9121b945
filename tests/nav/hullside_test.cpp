// Which side of a wall's line the floor's convex hull lies on, found by
// the sweep round the hull (HullSides), is the plain test's answer: every
// corner of the hull tried against every wall, written here apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "core/nav/navfacts.h"

using namespace TR50;

namespace {

// Every corner against the wall's line, in the same measure (twice the
// signed area) as the mesh's.
eHullSide PlainHullSide(const std::vector<tNavPoint>& hull, const tNavWall& wall, double fine)
{
    const double near = fine * std::hypot(wall.b.x - wall.a.x, wall.b.y - wall.a.y);
    bool left = false, right = false, allAboveLess = true, allBelowMore = true;
    for (const tNavPoint& p : hull) {
        const double side = (wall.b.x - wall.a.x) * (p.y - wall.a.y) - (wall.b.y - wall.a.y) * (p.x - wall.a.x);
        left = left || side > 0.0;
        right = right || side < 0.0;
        allAboveLess = allAboveLess && side >= -near;
        allBelowMore = allBelowMore && side <= near;
    }
    if (!(left && right)) return eHullSide::kOnHull;
    return allAboveLess || allBelowMore ? eHullSide::kNearHull : eHullSide::kInside;
}

// The convex hull of the points, counter-clockwise, no corner in a line
// with its neighbours (Andrew's monotone chain).
std::vector<tNavPoint> ConvexHull(std::vector<tNavPoint> points)
{
    std::sort(points.begin(), points.end(), [](const tNavPoint& a, const tNavPoint& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    auto turn = [](const tNavPoint& a, const tNavPoint& b, const tNavPoint& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    std::vector<tNavPoint> hull;
    for (int pass = 0; pass < 2; ++pass) {
        const size_t base = hull.size();
        for (size_t k = 0; k < points.size(); ++k) {
            const tNavPoint& p = points[pass == 0 ? k : points.size() - 1 - k];
            while (hull.size() >= base + 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 0.0) hull.pop_back();
            hull.push_back(p);
        }
        hull.pop_back();
    }
    return hull;
}

const char* Name(eHullSide side)
{
    return side == eHullSide::kInside ? "inside" : side == eHullSide::kOnHull ? "on the hull" : "near the hull";
}

// Seeded floors' hulls: whole-number corners in a square, float corners
// round a circle (a round room's outline, every corner on the hull), a
// few corners, one or two; and walls of every kind against them: the
// hull's edges either way, chords between its corners, the edges moved in
// by a little (near the hull), across it, parallel to an edge, from a
// corner outwards, and walls of no length.
TEST(HullSides, EveryWallHasThePlainTestsAnswerOnSeededHulls)
{
    size_t counts[3] = {0, 0, 0};
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        std::vector<tNavPoint> points;
        const int kind = int(seed % 4), count = kind == 3 ? 1 + int(rng() % 3) : 3 + int(rng() % 400);
        const double size = std::ldexp(1.0, int(rng() % 21) - 10);
        for (int k = 0; k < count; ++k) {
            if (kind == 0) {
                points.push_back({double(int(rng() % 64)) * size, double(int(rng() % 64)) * size});
            } else if (kind == 1) {
                const double a = 6.283185307179586 * double(k) / double(count);
                points.push_back({double(float(1000.0 * size * std::cos(a))), double(float(1000.0 * size * std::sin(a)))});
            } else {
                points.push_back({double(float(uniform(-1.0, 1.0) * size)), double(float(uniform(-1.0, 1.0) * size))});
            }
        }
        const std::vector<tNavPoint> hull = ConvexHull(points);
        const double fine = std::ldexp(1.0, -int(rng() % 12)) * size;
        const size_t n = hull.size();
        if (n == 0) {
            // One corner makes no hull: no wall parts anything.
            std::vector<eHullSide> sides;
            HullSides(hull, {{{0.0, 0.0}, {1.0, 1.0}, 0, 0}}, fine, sides);
            ASSERT_EQ(sides, std::vector<eHullSide>{eHullSide::kOnHull});
            continue;
        }
        std::vector<tNavWall> walls;
        auto corner = [&] { return hull[rng() % n]; };
        for (int k = 0; k < 200; ++k) {
            tNavPoint a = corner(), b = corner();
            switch (rng() % 7) {
            case 0: {  // an edge of the hull, either way
                const size_t i = rng() % n;
                a = hull[i];
                b = hull[(i + 1) % n];
                if (rng() % 2) std::swap(a, b);
                break;
            }
            case 1:  // a chord between two corners
                break;
            case 2: {  // an edge moved in by a little
                const size_t i = rng() % n;
                a = hull[i];
                b = hull[(i + 1) % n];
                const double dx = b.x - a.x, dy = b.y - a.y, in = uniform(0.0, 2.0) * fine / std::max(std::hypot(dx, dy), 1e-300);
                a.x -= dy * in;
                a.y += dx * in;
                b.x -= dy * in;
                b.y += dx * in;
                break;
            }
            case 3:  // anywhere
                a = {uniform(-1.5, 1.5) * size * 1000.0, uniform(-1.5, 1.5) * size * 1000.0};
                b = {uniform(-1.5, 1.5) * size * 1000.0, uniform(-1.5, 1.5) * size * 1000.0};
                break;
            case 4: {  // parallel to an edge, through a corner
                const size_t i = rng() % n;
                const tNavPoint& p = hull[i];
                const tNavPoint& q = hull[(i + 1) % n];
                a = corner();
                b = {a.x + (q.x - p.x) * uniform(0.1, 3.0), a.y + (q.y - p.y) * uniform(0.1, 3.0)};
                break;
            }
            case 5:  // from a corner outwards
                b = {a.x + uniform(-1.0, 1.0) * size, a.y + uniform(-1.0, 1.0) * size};
                break;
            default:  // no length
                b = a;
                break;
            }
            walls.push_back({a, b, 0, 0});
        }
        std::vector<eHullSide> sides;
        HullSides(hull, walls, fine, sides);
        ASSERT_EQ(sides.size(), walls.size());
        for (size_t k = 0; k < walls.size(); ++k) {
            const eHullSide plain = PlainHullSide(hull, walls[k], fine);
            ++counts[int(plain)];
            ASSERT_EQ(sides[k], plain) << "seed " << seed << ", wall " << k << " (" << walls[k].a.x << ", " << walls[k].a.y
                                       << ") to (" << walls[k].b.x << ", " << walls[k].b.y << "): " << Name(sides[k])
                                       << ", the plain test " << Name(plain) << " over " << n << " corners";
        }
    }
    // Every answer was asked for.
    EXPECT_GT(counts[0], 1000u);
    EXPECT_GT(counts[1], 1000u);
    EXPECT_GT(counts[2], 1000u);
}

}  // namespace
