// The floor is the union of the triangles drawn: floors an author can export
// (T-junctions, overlaps, three triangles on an edge, folds, needles,
// floors far from the origin or tiny) route as a plain shortest path over
// that union, every leg on the drawn floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/nav/navmesh.h"
#include "core/nav/navoutline.h"
#include "core/nav/pathsearch.h"
#include "support/gridmesh.h"

using namespace TR50;

// Named, so that its helpers stay apart from the other tests of the
// program's unity build.
namespace floorunion {

struct P {
    double x, y;
};

double Cross(const P& a, const P& b, const P& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
double Dist(const P& a, const P& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The plain answer over the drawn triangles: a point is on the floor when
// some triangle holds it (within tol); a segment when every piece between
// the points where it meets triangle sides is; the shortest route is
// Dijkstra's over the visibility graph of the triangles' corners and the
// points where their sides cross.
struct Oracle {
    std::vector<std::array<P, 3>> tris;
    double tol;

    bool Holds(const P& p) const
    {
        for (const auto& t : tris) {
            const double area = Cross(t[0], t[1], t[2]);
            if (area == 0.0) continue;
            const double s = area > 0 ? 1.0 : -1.0;
            bool in = true;
            for (int k = 0; k < 3 && in; ++k) {
                const P &a = t[size_t(k)], &b = t[size_t((k + 1) % 3)];
                in = s * Cross(a, b, p) >= -tol * Dist(a, b);
            }
            if (in) return true;
        }
        return false;
    }
    bool Covers(const P& a, const P& b) const
    {
        std::vector<double> cuts = {0.0, 1.0};
        for (const auto& t : tris)
            for (int k = 0; k < 3; ++k) {
                const P &c = t[size_t(k)], &d = t[size_t((k + 1) % 3)];
                const double den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
                if (den == 0.0) continue;
                const double u = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
                const double v = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
                if (u > 0.0 && u < 1.0 && v >= 0.0 && v <= 1.0) cuts.push_back(u);
            }
        std::sort(cuts.begin(), cuts.end());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            const double m = (cuts[i] + cuts[i + 1]) / 2.0;
            if (!Holds({a.x + m * (b.x - a.x), a.y + m * (b.y - a.y)})) return false;
        }
        return Holds(a) && Holds(b);
    }
    // The shortest route's length, or infinity.
    double Shortest(const P& s, const P& t) const
    {
        std::vector<P> nodes = {s, t};
        for (const auto& tri : tris) nodes.insert(nodes.end(), tri.begin(), tri.end());
        for (size_t i = 0; i < tris.size(); ++i)
            for (size_t j = i + 1; j < tris.size(); ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        const P &a = tris[i][size_t(k)], &b = tris[i][size_t((k + 1) % 3)];
                        const P &c = tris[j][size_t(l)], &d = tris[j][size_t((l + 1) % 3)];
                        const double den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
                        if (den == 0.0) continue;
                        const double u = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
                        const double v = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
                        if (u > 0.0 && u < 1.0 && v > 0.0 && v < 1.0) nodes.push_back({a.x + u * (b.x - a.x), a.y + u * (b.y - a.y)});
                    }
        std::vector<double> cost(nodes.size(), std::numeric_limits<double>::infinity());
        std::vector<bool> done(nodes.size(), false);
        cost[0] = 0.0;
        for (;;) {
            size_t best = nodes.size();
            for (size_t i = 0; i < nodes.size(); ++i)
                if (!done[i] && (best == nodes.size() || cost[i] < cost[best])) best = i;
            if (best == nodes.size() || std::isinf(cost[best])) return cost[1];
            if (best == 1) return cost[1];
            done[best] = true;
            for (size_t i = 0; i < nodes.size(); ++i)
                if (!done[i] && cost[best] + Dist(nodes[best], nodes[i]) < cost[i] && Covers(nodes[best], nodes[i]))
                    cost[i] = cost[best] + Dist(nodes[best], nodes[i]);
        }
    }
};

// A floor drawn as triangles over their own corners.
struct Floor {
    std::vector<P> points;
    std::vector<std::array<int32_t, 3>> tris;

    int32_t Add(double x, double y)
    {
        points.push_back({x, y});
        return int32_t(points.size() - 1);
    }
    void Quad(int32_t a, int32_t b, int32_t c, int32_t d)
    {
        tris.push_back({a, b, c});
        tris.push_back({a, c, d});
    }
    // A rectangle of its own corners, in two triangles.
    void Rect(double x0, double y0, double x1, double y1) { Quad(Add(x0, y0), Add(x1, y0), Add(x1, y1), Add(x0, y1)); }
    // Moved and scaled: every corner to offset + corner * scale.
    tNavFloor Nav(double scale = 1.0, double offset = 0.0) const
    {
        tNavFloor floor;
        for (const P& p : points) floor.vertices.emplace_back(float(offset + p.x * scale), float(offset + p.y * scale));
        floor.triangles = tris;
        return floor;
    }
    Oracle Plain(double scale = 1.0, double offset = 0.0) const
    {
        Oracle o;
        const tNavFloor nav = Nav(scale, offset);
        for (const auto& t : tris) {
            std::array<P, 3> corners;
            for (int k = 0; k < 3; ++k) {
                const TVec2& v = nav.vertices[size_t(t[size_t(k)])];
                corners[size_t(k)] = {v.x, v.y};
            }
            o.tris.push_back(corners);
        }
        o.tol = 1e-6 * scale * 200.0;
        return o;
    }
};

// Two rooms side by side; the right one drawn in two rows, so that its
// corner (100, 50) lies on the left one's side (100, 0)-(100, 100).
Floor TJunction()
{
    Floor f;
    f.Rect(0, 0, 100, 100);
    const int32_t a = f.Add(100, 0), b = f.Add(200, 0), c = f.Add(100, 50), d = f.Add(200, 50), e = f.Add(100, 100),
                  g = f.Add(200, 100);
    f.Quad(a, b, d, c);
    f.Quad(c, d, g, e);
    return f;
}

// A room with a pillar: cells of 20 round (40..60, 40..60), every cell
// two triangles; the cells right of x = 60 drawn in rows of half height
// (a T-junction on every side they share with the cells left of them).
Floor PillarRoom()
{
    Floor f;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            if (x == 2 && y == 2) continue;
            if (x < 3)
                f.Rect(x * 20.0, y * 20.0, x * 20.0 + 20, y * 20.0 + 20);
            else
                for (int h = 0; h < 2; ++h) f.Rect(x * 20.0, y * 20.0 + h * 10, x * 20.0 + 20, y * 20.0 + h * 10 + 10);
        }
    return f;
}

// A 3 x 3 grid of 20-unit cells sharing corners, two triangles a cell.
Floor Grid3(int dragX, int dragY, double dx, double dy)
{
    Floor f;
    for (int y = 0; y <= 3; ++y)
        for (int x = 0; x <= 3; ++x) f.Add(x * 20.0 + (x == dragX && y == dragY ? dx : 0.0), y * 20.0 + (x == dragX && y == dragY ? dy : 0.0));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) f.Quad(y * 4 + x, y * 4 + x + 1, (y + 1) * 4 + x + 1, (y + 1) * 4 + x);
    return f;
}

struct Route {
    bool found = false;
    std::vector<P> points;
    double Length() const
    {
        double sum = 0.0;
        for (size_t i = 0; i + 1 < points.size(); ++i) sum += Dist(points[i], points[i + 1]);
        return sum;
    }
};

Route Search(const tNavMesh& nav, const P& s, const P& t)
{
    tPathSearch search;
    std::vector<int32_t> corners;
    Route r;
    r.found = search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners) != tPathSearch::eNoRoute;
    r.points.push_back(s);
    for (int32_t v : corners) r.points.push_back({nav.Point(v).x, nav.Point(v).y});
    r.points.push_back(t);
    return r;
}

TEST(FloorUnion, EachFloorRoutesAsThePlainShortestPathOverTheUnionOfItsTriangles)
{
    Floor overlap;  // a room and a corridor on its own corners reaching into it
    overlap.Rect(0, 0, 100, 100);
    {
        const int32_t a = overlap.Add(80, 40), b = overlap.Add(180, 45), c = overlap.Add(180, 55), d = overlap.Add(80, 60);
        overlap.Quad(a, b, c, d);
    }
    Floor three;  // a third triangle on the square's diagonal, reaching out left
    three.Rect(0, 0, 100, 100);
    three.tris.push_back({0, 2, three.Add(-60, 40)});
    Floor bridge;  // two rooms joined only by a triangle laid across the gap
    bridge.Rect(0, 0, 100, 100);
    bridge.Rect(120, 0, 220, 100);
    bridge.tris.push_back({bridge.Add(90, 30), bridge.Add(130, 50), bridge.Add(90, 70)});
    struct Case {
        const char* name;
        Floor floor;
        std::vector<std::pair<P, P>> queries;
    };
    const Case cases[] = {
        {"a T-junction between two rooms", TJunction(), {{{50, 50}, {150, 50}}, {{10, 90}, {190, 10}}, {{99, 2}, {101, 98}}}},
        {"a pillar room, half its cells in rows", PillarRoom(), {{{10, 50}, {90, 50}}, {{50, 10}, {50, 90}}, {{30, 30}, {70, 70}}}},
        {"a corridor on its own corners overlapping a room", overlap, {{{10, 10}, {170, 50}}, {{50, 90}, {175, 48}}}},
        {"three triangles on an edge", three, {{{-40, 40}, {90, 10}}, {{-50, 40}, {50, 99}}}},
        {"a triangle across a gap", bridge, {{{10, 10}, {210, 90}}, {{50, 50}, {170, 50}}}},
        {"a corner folded across two edges", Grid3(1, 1, 25, 3), {{{5, 5}, {55, 55}}, {{5, 30}, {58, 30}}, {{30, 5}, {30, 58}}}},
        {"a corner folded out of the floor", Grid3(3, 1, 30, 5), {{{5, 5}, {55, 30}}, {{5, 50}, {75, 22}}}},
        {"a corner folded over the opposite wall", Grid3(1, 0, 10, 45), {{{5, 5}, {55, 55}}, {{2, 30}, {58, 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same floor far from the origin, tiny and huge: the same routes.
        for (const auto& [scale, offset] : {std::pair{1.0, 0.0}, {1.0, 1e6}, {0.001, 0.0}, {0.001, 1.0}, {1000.0, -5e5}}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", offset " << offset);
            const tNavMesh nav(c.floor.Nav(scale, offset));
            const Oracle plain = c.floor.Plain(scale, offset);
            for (const auto& [s0, t0] : c.queries) {
                const P s{offset + s0.x * scale, offset + s0.y * scale}, t{offset + t0.x * scale, offset + t0.y * scale};
                SCOPED_TRACE(testing::Message() << s0.x << "," << s0.y << " to " << t0.x << "," << t0.y);
                const double shortest = plain.Shortest(s, t);
                ASSERT_FALSE(std::isinf(shortest));
                const Route r = Search(nav, s, t);
                ASSERT_TRUE(r.found);
                // Float corners far out are rounded to their grid.
                const double slack = 1e-5 * scale * 200.0 + (offset != 0.0 ? 0.2 * scale : 0.0) + 1e-9 * std::fabs(offset);
                EXPECT_NEAR(r.Length(), shortest, slack + 1e-6 * shortest);
                for (size_t k = 0; k + 1 < r.points.size(); ++k)
                    EXPECT_TRUE(plain.Covers(r.points[k], r.points[k + 1])) << "leg " << k;
            }
        }
    }
}

// Rooms as authors draw them (each room its own rectangle on its own
// corners, placed against another anywhere along a side), sloping sides
// with corners on them, overlaps, and near misses: each query's route has
// the length worked out by hand, at any scale and offset (every corner and
// point a float there), and every leg lies on the drawn floor.
TEST(FloorUnion, RoomsDrawnAgainstEachOtherJoinWhereverTheyTouchAndRouteTheirKnownLengths)
{
    Floor alcove;  // an alcove on the middle of a room's top side
    alcove.Rect(0, 0, 100, 100);
    alcove.Rect(40, 100, 60, 120);
    Floor staggered;  // rooms sharing half a side
    staggered.Rect(0, 0, 100, 100);
    staggered.Rect(50, 100, 150, 200);
    Floor corridor;  // room, corridor, room, the corridor's ends in mid-side
    corridor.Rect(0, 0, 100, 100);
    corridor.Rect(100, 40, 200, 60);
    corridor.Rect(200, 0, 300, 100);
    Floor diagonal;  // a corner exactly on the other triangle's sloping side
    {
        const int32_t a = diagonal.Add(0, 0), b = diagonal.Add(300, 0), c = diagonal.Add(300, 100), d = diagonal.Add(3, 1),
                      e = diagonal.Add(0, 100), a2 = diagonal.Add(0, 0), c2 = diagonal.Add(300, 100);
        diagonal.tris.push_back({a, b, c});
        diagonal.tris.push_back({a2, d, e});
        diagonal.tris.push_back({d, c2, e});
    }
    Floor touching;  // a triangle's corner touching the middle of a room's side
    touching.Rect(0, 0, 100, 100);
    touching.tris.push_back({touching.Add(100, 50), touching.Add(150, 0), touching.Add(150, 100)});
    Floor pinwheel;  // four rooms round a square hole, each against the next in mid-side
    pinwheel.Rect(0, 0, 20, 10);
    pinwheel.Rect(20, 0, 30, 20);
    pinwheel.Rect(10, 20, 30, 30);
    pinwheel.Rect(0, 10, 10, 30);
    Floor overlap;  // two rooms overlapping along a strip, a corridor across the overlap
    overlap.Rect(0, 0, 100, 70);
    overlap.Rect(40, 60, 140, 140);
    overlap.Rect(90, 20, 200, 65);
    Floor lattice;  // a 3 x 3 lattice of walkways crossing on no shared corner
    for (int k = 0; k < 3; ++k) {
        lattice.Rect(0.5, 10.3 + 35.1 * k, 107.9, 17.2 + 35.1 * k);
        lattice.Rect(10.3 + 35.1 * k, 0.5, 17.2 + 35.1 * k, 107.9);
    }
    Floor floatT;  // a T-junction on float corners
    {
        floatT.Rect(0.1, 0.3, 100.7, 100.9);
        const int32_t a = floatT.Add(100.7, 0.3), b = floatT.Add(200.3, 0.3), c = floatT.Add(100.7, 37.3), d = floatT.Add(200.3, 37.3),
                      e = floatT.Add(100.7, 100.9), g = floatT.Add(200.3, 100.9);
        floatT.Quad(a, b, d, c);
        floatT.Quad(c, d, g, e);
    }
    auto hypot = [](double x, double y) { return std::sqrt(x * x + y * y); };
    struct Query {
        P s, t;
        double length;  // < 0: no route
    };
    struct Case {
        const char* name;
        Floor floor;
        std::vector<Query> queries;
    };
    const Case cases[] = {
        {"an alcove in mid-wall", alcove, {{{50, 50}, {50, 115}, 65.0}, {{10, 10}, {55, 118}, hypot(45, 108)}, {{10, 10}, {45, 118}, hypot(30, 90) + hypot(5, 18)}}},
        {"staggered rooms", staggered, {{{10, 50}, {140, 190}, hypot(130, 140)}, {{10, 90}, {60, 190}, hypot(40, 10) + hypot(10, 90)}}},
        {"room, corridor, room", corridor, {{{50, 50}, {250, 50}, 200.0}, {{50, 90}, {250, 10}, hypot(50, 30) + hypot(100, 20) + hypot(50, 30)}}},
        {"a corner on a sloping side", diagonal, {{{201, 20}, {99, 80}, hypot(102, 60)}, {{290, 5}, {5, 95}, hypot(285, 90)}}},
        {"a corner touching mid-side", touching, {{{50, 50}, {140, 50}, 90.0}, {{50, 10}, {140, 90}, hypot(50, 40) + hypot(40, 40)}}},
        {"rooms round a square hole", pinwheel, {{{5, 5}, {25, 25}, hypot(15, 5) + hypot(5, 15)}, {{15, 5}, {15, 25}, hypot(5, 5) * 2 + 10}}},
        {"overlapping rooms", overlap, {{{10, 10}, {130, 130}, hypot(120, 120)}, {{10, 10}, {190, 25}, hypot(90, 10) + hypot(90, 5)}}},
        {"a crossing lattice", lattice,
         {{{1, 13}, {107, 83.5}, hypot(44.4, 4.2) + 3 * hypot(6.9, 28.2) + hypot(19.6, 3)},  // a staircase through the crossings
          {{13, 1}, {105, 14}, hypot(4.2, 9.3) + hypot(87.8, 3.7)}}},
        {"a T-junction on float corners", floatT, {{{50.1, 50.3}, {150.3, 50.3}, 100.2}, {{10.1, 90.3}, {190.3, 10.3}, hypot(180.2, 80)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [scale, offset] : {std::pair{1.0, 0.0}, {1.0, 1e6}, {1.0, 1e7}, {0.001, 0.0}, {0.001, 1.0}, {1000.0, -5e5}}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", offset " << offset);
            const tNavMesh nav(c.floor.Nav(scale, offset));
            const Oracle plain = c.floor.Plain(scale, offset);
            for (const Query& q : c.queries) {
                SCOPED_TRACE(testing::Message() << q.s.x << "," << q.s.y << " to " << q.t.x << "," << q.t.y);
                const P s{offset + q.s.x * scale, offset + q.s.y * scale}, t{offset + q.t.x * scale, offset + q.t.y * scale};
                const Route r = Search(nav, s, t);
                EXPECT_TRUE(r.found);
                if (!r.found) continue;
                // Corners far from the origin are floats a step or two off
                // the hand-worked ones; the plain shortest route over the
                // float corners is exact but for rounding.
                const double corners = std::ldexp(std::fabs(offset), -23) * 8.0;
                EXPECT_NEAR(r.Length(), q.length * scale, 2e-5 * q.length * scale + corners);
                EXPECT_NEAR(r.Length(), plain.Shortest(s, t), 1e-6 * q.length * scale + 1e-9 * std::fabs(offset));
                for (size_t k = 0; k + 1 < r.points.size(); ++k)
                    EXPECT_TRUE(plain.Covers(r.points[k], r.points[k + 1])) << "leg " << k;
            }
        }
    }
}

// A corridor of 30,000 x 20 with a corner every 30 units on its straight
// wall, fanned from the two corners of the other wall: needle triangles,
// with whole-number corners a room file can hold.
tNavFloor Needles(double offset)
{
    tNavFloor floor;
    const int steps = 1000;
    for (int i = 0; i <= steps; ++i) floor.vertices.emplace_back(float(offset + i * 30.0), float(offset));
    const int32_t left = int32_t(floor.vertices.size()), right = left + 1;
    floor.vertices.emplace_back(float(offset), float(offset + 20.0));
    floor.vertices.emplace_back(float(offset + 30000.0), float(offset + 20.0));
    for (int i = 0; i < steps; ++i) floor.triangles.push_back({i, i + 1, i < steps / 2 ? left : right});
    floor.triangles.push_back({steps / 2, right, left});
    return floor;
}

TEST(FloorUnion, NeedleTrianglesFarFromTheOriginAreFloorAndRoutesAlongThemAreStraight)
{
    for (double offset : {0.0, 4096.0}) {
        SCOPED_TRACE(offset);
        const tNavMesh nav(Needles(offset));
        EXPECT_EQ(nav.PartCount(), 1);
        for (int i = 0; i < 40; ++i) {
            const P s{offset + 7.0 + i * 701.0, offset + 1.0 + (i % 7) * 3.0};
            const P t{offset + 29990.0 - i * 503.0, offset + 19.0 - (i % 5) * 4.0};
            const Route r = Search(nav, s, t);
            ASSERT_TRUE(r.found) << i;
            EXPECT_NEAR(r.Length(), Dist(s, t), 1e-6 * Dist(s, t)) << i;
        }
    }
}

TEST(FloorUnion, CracksNarrowerThanAMillionthOfTheFloorCloseAndWiderGapsAreWalls)
{
    // Two rooms drawn apart, a crack of the given width between them, the
    // floor 200 units wide (2^-20 of it: 0.00019), at several offsets.
    for (double offset : {0.0, 1e4, -3e5}) {
        for (const auto& [gap, joined] : {std::pair{0.0, true}, {0.00005, true}, {0.00015, true}, {0.01, false}, {1.0, false}}) {
            SCOPED_TRACE(testing::Message() << "gap " << gap << ", offset " << offset);
            tNavFloor floor;
            auto add = [&](double x, double y) {
                floor.vertices.emplace_back(float(offset + x), float(offset + y));
                return int32_t(floor.vertices.size() - 1);
            };
            for (double x0 : {0.0, 100.0 + gap}) {
                const int32_t a = add(x0, 0), b = add(x0 + 100, 0), c = add(x0 + 100, 100), d = add(x0, 100);
                floor.triangles.push_back({a, b, c});
                floor.triangles.push_back({a, c, d});
            }
            // Float corners far out may close the crack themselves.
            if (float(offset + 100.0) == float(offset + 100.0 + gap) && !joined) continue;
            const tNavMesh nav(floor);
            const Route r = Search(nav, {offset + 50, offset + 50}, {offset + 150, offset + 50});
            EXPECT_EQ(r.found, joined);
            if (r.found) {
                EXPECT_NEAR(r.Length(), 100.0, 1e-3 + 1e-9 * std::fabs(offset));
            }
        }
    }
}

TEST(FloorUnion, ACornerFacingMidSideJoinsUnderTheWeldDistanceAsACornerFacingACornerDoes)
{
    // A room and a triangle whose corner faces the middle of the room's
    // right side across a gap, the floor 150 units wide (2^-20 of it:
    // 0.000143), at several offsets; the gap as the floats have it.
    for (double offset : {0.0, 1e4, -3e5}) {
        for (double gap : {0.0, 0.00004, 0.0001, 0.0003, 0.01, 1.0}) {
            tNavFloor floor;
            auto add = [&](double x, double y) {
                floor.vertices.emplace_back(float(offset + x), float(offset + y));
                return int32_t(floor.vertices.size() - 1);
            };
            const int32_t a = add(0, 0), b = add(100, 0), c = add(100, 100), d = add(0, 100);
            floor.triangles.push_back({a, b, c});
            floor.triangles.push_back({a, c, d});
            floor.triangles.push_back({add(100 + gap, 50), add(150, 0), add(150, 100)});
            const double drawn = double(floor.vertices[4].x) - double(floor.vertices[1].x);
            const double snap = std::ldexp(150.0, -20);
            if (drawn > 0.7 * snap && drawn < 1.3 * snap) continue;
            SCOPED_TRACE(testing::Message() << "gap " << drawn << ", offset " << offset);
            const tNavMesh nav(floor);
            const Route r = Search(nav, {offset + 50, offset + 50}, {offset + 140, offset + 50});
            EXPECT_EQ(r.found, drawn < snap);
            if (r.found) {
                EXPECT_NEAR(r.Length(), 90.0, 1e-3 + 1e-9 * std::fabs(offset));
            }
            // The corner exactly on the side joins at any offset.
            if (drawn == 0.0) {
                EXPECT_EQ(nav.PartCount(), 1);
            }
        }
    }
}

TEST(FloorUnion, CornersWhereSidesCrossAreStoodOnAndLeftAndLocatedOnce)
{
    // Walkways crossing on no shared corner, the floor's extent no power of
    // two: every crossing corner the floor gains is a point the walker can
    // stand on (its float), whose route on does not name the point itself,
    // and which the mesh locates.
    Floor lattice;
    for (int k = 0; k < 3; ++k) {
        lattice.Rect(0.5, 10.3 + 35.1 * k, 107.9, 17.2 + 35.1 * k);
        lattice.Rect(10.3 + 35.1 * k, 0.5, 17.2 + 35.1 * k, 107.9);
    }
    for (double offset : {0.0, 1e6}) {
        SCOPED_TRACE(offset);
        const tNavFloor floor = lattice.Nav(1.0, offset);
        const tNavMesh nav(floor);
        EXPECT_EQ(nav.PartCount(), 1);
        ASSERT_GE(nav.VertexCount(), floor.vertices.size() + 36);
        std::vector<int32_t> at;
        for (size_t v = floor.vertices.size(); v < nav.VertexCount(); ++v) {
            SCOPED_TRACE(v);
            const TVec2 f = nav.FloatPoints()[v];
            const P s{f.x, f.y};
            at.clear();
            nav.Locate({s.x, s.y}, at);
            EXPECT_FALSE(at.empty());
            for (const P& t0 : {P{1, 13.7}, P{107, 84}, P{13.7, 107}}) {
                const P t{offset + t0.x, offset + t0.y};
                const Route r = Search(nav, s, t);
                ASSERT_TRUE(r.found);
                if (r.points.size() > 2) {
                    EXPECT_GT(Dist(r.points[1], s), 1e-3);
                }
            }
        }
    }
}

TEST(FloorUnion, ACornerSoFarOutThatItsExtentWouldWeldTheFloorAwayIsLeftOutAndTheRestRoutes)
{
    Floor f = TJunction();
    tNavFloor floor = f.Nav();
    const int32_t far = int32_t(floor.vertices.size());
    floor.vertices.emplace_back(9.99e14f, 50.0f);
    floor.triangles.push_back({1, 2, far});
    const tNavMesh nav(floor);
    ASSERT_EQ(nav.LeftOut(), (std::vector<int32_t>{int32_t(f.tris.size())}));
    EXPECT_TRUE(nav.FarOut(0));
    const Route r = Search(nav, {50, 50}, {150, 50});
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(r.Length(), 100.0, 1e-9);
}

TEST(FloorUnion, LocateAnswersAlikeAtAnyOffset)
{
    // Points just inside and just outside a room's walls (a hundredth of a
    // unit), the room 100 units wide, at offsets 0, 1e6 and 1e7 (whole and
    // half units are floats there).
    Floor room = TJunction();
    for (double offset : {0.0, 1e6, 1e7}) {
        SCOPED_TRACE(offset);
        const tNavMesh nav(room.Nav(1.0, offset));
        std::vector<int32_t> at;
        for (const auto& [x, y, inside] : {std::tuple{0.5, 50.0, true}, {-2.0, 50.0, false}, {50.0, -2.0, false},
                                           {199.5, 99.5, true}, {202.0, 50.0, false}, {100.0, 102.0, false}}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            at.clear();
            nav.Locate({offset + x, offset + y}, at);
            EXPECT_EQ(!at.empty(), inside);
        }
    }
}

TEST(FloorUnion, PolygonsMeetingAtOneCornerAreOnePartWhateverOrderTheyJoinIn)
{
    // Rooms with sloping fans 0.6 units across, 5,000 from the origin: at
    // one corner three polygons meet, two of them already joined to others
    // through other corners; all are one part, and routes between them are
    // found.
    tNavFloor floor;
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {2446.41406, -4431.53906}, {2446.6875, -4431.53906}, {2446.6875, -4431.45312}, {2446.41406, -4431.45312},
             {2446.86719, -4431.53906}, {2446.86719, -4431.92969}, {2446.59375, -4431.92969}, {2446.59375, -4431.53906},
             {2446.64844, -4431.85156}, {2446.59375, -4431.92969}, {2446.59375, -4431.53906}, {2446.70312, -4431.77344},
             {2446.64844, -4431.85156}, {2446.59375, -4431.53906}, {2446.8125, -4431.61719}, {2446.75781, -4431.69531},
             {2446.86719, -4431.96094}, {2447.05469, -4431.96094}, {2447.05469, -4431.89844}, {2446.86719, -4431.89844},
             {2446.41406, -4431.50781}, {2446.41406, -4431.53906}, {2446.32031, -4431.53906}, {2446.32031, -4431.50781},
             {2446.36719, -4431.52344}, {2446.32031, -4431.53906}, {2446.32031, -4431.50781}, {2446.41406, -4431.50781},
             {2446.36719, -4431.52344}})
        floor.vertices.emplace_back(float(x), float(y));
    floor.triangles = {{0, 1, 3},    {1, 2, 3},    {6, 5, 4},    {9, 8, 7},    {12, 11, 10}, {15, 14, 13},
                       {16, 17, 18}, {16, 18, 19}, {22, 21, 20}, {25, 24, 23}, {28, 27, 26}};
    const tNavMesh nav(floor);
    EXPECT_EQ(nav.PartCount(), 1);
    for (const auto& [s, t] : {std::pair{P{2446.71484375, -4431.5892857142853}, P{2446.5963541666665, -4431.4626736111113}},
                               {P{2446.5148026315787, -4431.5074013157891}, P{2446.7532552083335, -4431.799479166667}}})
        EXPECT_TRUE(Search(nav, s, t).found) << s.x << "," << s.y << " to " << t.x << "," << t.y;
}

TEST(FloorUnion, ATriangleWithACornerNotFiniteIsLeftOutAndTheRestRoutes)
{
    Floor f = TJunction();
    tNavFloor floor = f.Nav();
    const int32_t bad = int32_t(floor.vertices.size());
    floor.vertices.emplace_back(std::numeric_limits<float>::quiet_NaN(), 5.0f);
    floor.vertices.emplace_back(3e15f, 5.0f);
    floor.triangles.push_back({0, 1, bad});
    floor.triangles.push_back({1, 2, bad + 1});
    const tNavMesh nav(floor);
    EXPECT_EQ(nav.LeftOut(), (std::vector<int32_t>{int32_t(f.tris.size()), int32_t(f.tris.size() + 1)}));
    const Route r = Search(nav, {50, 50}, {150, 50});
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(r.Length(), 100.0, 1e-9);
}

// A tiling drawn on a grid of cells, with holes (cells left out) and
// islands in them, is proven conforming by the grid over its outline alone
// (no triangulation) wherever its outline is simple: every corner of the
// outline has one side in and one out, which fails only at a pinch (two
// cells kept that touch at one corner alone, the two beside them left
// out). Seeded masks, diagonals, jitter, scales and offsets; the oracle
// reads the mask: conforming always, proven by the grid where no pinch is.
TEST(FloorUnion, TilingsWithHolesAndIslandsAreProvenConformingByTheGridWhereTheirOutlineIsSimple)
{
    int holed = 0, proven = 0;
    for (uint32_t seed = 0; seed < 240; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        TR50Test::GridMeshSpec grid = TR50Test::OpenGrid(4 + int(random() % 13), 4 + int(random() % 13), 20);
        // Rectangles cut out (overlapping, or reaching the floor's side),
        // some with an island left in them, and a few cells cut alone.
        auto fill = [&](int x0, int y0, int x1, int y1, uint8_t keep) {
            for (int y = std::max(y0, 0); y < std::min(y1, grid.rows); ++y)
                for (int x = std::max(x0, 0); x < std::min(x1, grid.columns); ++x) grid.kept[size_t(y * grid.columns + x)] = keep;
        };
        for (int cuts = 1 + int(random() % 4); cuts > 0; --cuts) {
            const int w = 1 + int(random() % 6), h = 1 + int(random() % 6);
            const int x = int(random() % uint32_t(grid.columns)) - 1, y = int(random() % uint32_t(grid.rows)) - 1;
            fill(x, y, x + w, y + h, 0);
            if (w >= 3 && h >= 3 && random() % 2) fill(x + 1, y + 1, x + w - 1 - int(random() % uint32_t(w - 2)), y + h - 1, 1);
        }
        for (int alone = int(random() % 3); alone > 0; --alone) grid.kept[random() % grid.kept.size()] = 0;
        grid.flipped.resize(grid.kept.size());
        for (auto& f : grid.flipped) f = random() & 1;
        grid.jitter = int(random() % 3) * 2;
        grid.jitterWalls = random() % 3 == 0;
        grid.jitterSeed = seed;
        auto kept = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < grid.columns && y < grid.rows && grid.kept[size_t(y * grid.columns + x)] != 0;
        };
        bool pinch = false, any = false;
        for (int y = 0; y <= grid.rows; ++y)
            for (int x = 0; x <= grid.columns; ++x) {
                const bool a = kept(x - 1, y - 1), b = kept(x, y - 1), c = kept(x - 1, y), d = kept(x, y);
                pinch = pinch || (a && d && !b && !c) || (b && c && !a && !d);
                any = any || d;
            }
        if (!any) continue;
        // A hole: a cell left out that the outside does not reach.
        std::vector<uint8_t> reached(size_t((grid.columns + 2) * (grid.rows + 2)), 0);
        std::vector<std::pair<int, int>> stack{{-1, -1}};
        reached[0] = 1;
        while (!stack.empty()) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int nx = x + dx, ny = y + dy;
                if (nx < -1 || ny < -1 || nx > grid.columns || ny > grid.rows || kept(nx, ny)) continue;
                uint8_t& seen = reached[size_t((ny + 1) * (grid.columns + 2) + nx + 1)];
                if (!seen) {
                    seen = 1;
                    stack.emplace_back(nx, ny);
                }
            }
        }
        bool hole = false;
        for (int y = 0; y < grid.rows; ++y)
            for (int x = 0; x < grid.columns; ++x)
                hole = hole || (!kept(x, y) && !reached[size_t((y + 1) * (grid.columns + 2) + x + 1)]);
        holed += hole && !pinch;
        // The floor at a scale and offset exact in floats; its sides that
        // do not cancel, each triangle turned counter-clockwise.
        const double scale = std::ldexp(1.0, int(seed % 7) - 3), offset = double(int(seed % 5) - 2) * 4096.0;
        std::vector<tNavPoint> points;
        for (const auto& [x, y] : TR50Test::GridDcombo(grid).vertices) points.push_back({x * scale + offset, y * scale - offset});
        std::map<std::pair<int32_t, int32_t>, int> runs;
        for (const auto& t : TR50Test::GridDcombo(grid).triangles) {
            int32_t a = t.v0, b = t.v1, c = t.v2;
            if (Cross({points[size_t(a)].x, points[size_t(a)].y}, {points[size_t(b)].x, points[size_t(b)].y},
                      {points[size_t(c)].x, points[size_t(c)].y}) < 0.0)
                std::swap(b, c);
            for (const auto& [from, to] : {std::pair{a, b}, {b, c}, {c, a}}) runs[{std::min(from, to), std::max(from, to)}] += from < to ? 1 : -1;
        }
        std::vector<std::pair<int32_t, int32_t>> sides;
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const auto& [edge, net] : runs) {
            if (net != 0) sides.push_back(net > 0 ? edge : std::pair{edge.second, edge.first});
            for (int32_t v : {edge.first, edge.second}) {
                x0 = std::min(x0, points[size_t(v)].x);
                y0 = std::min(y0, points[size_t(v)].y);
                x1 = std::max(x1, points[size_t(v)].x);
                y1 = std::max(y1, points[size_t(v)].y);
            }
        }
        tFloorCdt out;
        TriangulateFloor(points, sides, std::ldexp(std::max(x1 - x0, y1 - y0), -20), true, out);
        EXPECT_TRUE(out.error.empty()) << out.error;
        EXPECT_TRUE(out.conforming);
        EXPECT_EQ(out.provenByGrid, !pinch) << (hole ? "holed" : "");
        proven += out.provenByGrid;
    }
    // The class is covered: floors with holes (islands in some) and without.
    EXPECT_GT(holed, 60);
    EXPECT_GT(proven - holed, 60);
}

}  // namespace floorunion
