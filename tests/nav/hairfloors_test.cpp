// Floors the nav mesh must not lose to rounding or to its own rules: walls
// that turn by a hair (a corner that blocks a line is a corner the route
// bends round), long sides facing many corners a hair away (the closing
// rule joins every one, measured from the side as drawn), and floors spread
// far apart (only what the snap cannot hold is left out, by the floor's
// parts).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/nav/navmesh.h"
#include "core/nav/navoutline.h"
#include "core/nav/pathsearch.h"

using namespace TR50;

// Named, so that its helpers stay apart from the other tests of the
// program's unity build.
namespace hairfloors {

// A floor drawn as polygons, each a fan from its first corner; corners at
// one point (as floats) are one vertex.
struct Drawn {
    tNavFloor floor;

    int32_t At(double x, double y)
    {
        const TVec2 p{float(x), float(y)};
        for (size_t v = 0; v < floor.vertices.size(); ++v)
            if (floor.vertices[v].x == p.x && floor.vertices[v].y == p.y) return int32_t(v);
        floor.vertices.push_back(p);
        return int32_t(floor.vertices.size() - 1);
    }
    void Polygon(std::initializer_list<std::pair<double, double>> corners)
    {
        std::vector<int32_t> v;
        for (const auto& [x, y] : corners) v.push_back(At(x, y));
        for (size_t k = 1; k + 1 < v.size(); ++k) floor.triangles.push_back({v[0], v[k], v[k + 1]});
    }
    void Rect(double x0, double y0, double x1, double y1) { Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }
    // The vertex at a point (as a float), -1 when none.
    int32_t Find(double x, double y) const
    {
        for (size_t v = 0; v < floor.vertices.size(); ++v)
            if (floor.vertices[v].x == float(x) && floor.vertices[v].y == float(y)) return int32_t(v);
        return -1;
    }
};

struct Route {
    bool found = false;
    std::vector<tNavPoint> points;
    double Length() const
    {
        double sum = 0.0;
        for (size_t k = 0; k + 1 < points.size(); ++k) sum += Distance(points[k], points[k + 1]);
        return sum;
    }
};

Route Search(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t)
{
    tPathSearch search;
    std::vector<int32_t> corners;
    Route r;
    r.found = search.Run(nav, s, t, corners) != tPathSearch::eNoRoute;
    r.points.push_back(s);
    for (int32_t v : corners) r.points.push_back(nav.Point(v));
    r.points.push_back(t);
    return r;
}

int32_t PartAt(const tNavMesh& nav, const tNavPoint& p)
{
    std::vector<int32_t> at;
    nav.Locate(p, at);
    return at.empty() ? -1 : nav.Part(at.front());
}

// Two towers on a corridor whose top wall bends down by a hair at its
// middle: from one tower to the other the route bends at the towers' inner
// corners and at the bend, however little the wall turns there.
TEST(HairTurns, AWallBentByAHairIsACornerTheRouteBendsRound)
{
    for (const double bend : {1e-3, 1e-5, 1e-6, 1e-8}) {
        SCOPED_TRACE(bend);
        Drawn d;
        d.Rect(0, 0, 200, 200);
        d.Rect(1800, 0, 2000, 200);
        d.Polygon({{0, -500}, {2000, -500}, {2000, 0}, {1800, 0}, {1000, -bend}, {200, 0}, {0, 0}});
        const tNavMesh nav(d.floor);
        const double dip = double(float(bend));
        const int32_t corner = d.Find(1000, -bend);
        ASSERT_GE(corner, 0);
        EXPECT_TRUE(nav.IsReflex(corner));
        const Route r = Search(nav, {100, 180}, {1900, 180});
        ASSERT_TRUE(r.found);
        const double shortest = 2.0 * std::hypot(100.0, 180.0) + 2.0 * std::hypot(800.0, dip);
        EXPECT_NEAR(r.Length(), shortest, 1e-9 * 2000.0);
        if (bend == 1e-5) {
            EXPECT_NEAR(r.Length(), 2011.825, 5e-4);
        }
        ASSERT_EQ(r.points.size(), 5u);
        EXPECT_EQ(r.points[2].x, 1000.0);
        EXPECT_EQ(r.points[2].y, -dip);
        // The legs alone route straight.
        for (size_t k = 0; k + 1 < r.points.size(); ++k) {
            const Route leg = Search(nav, r.points[k], r.points[k + 1]);
            ASSERT_TRUE(leg.found) << "leg " << k;
            EXPECT_NEAR(leg.Length(), Distance(r.points[k], r.points[k + 1]), 1e-9 * 2000.0) << "leg " << k;
        }
    }
}

// A wall through whole-number corners (0, 0), (28657, 17711), (46368,
// 28657) (consecutive Fibonacci numbers: the cross product of its two
// sides is 1, the middle corner 1.8e-5 below the line joining the ends),
// the corridor below it, on the side where the middle corner is reflex:
// from one end of the wall to the other the route bends there.
TEST(HairTurns, AWholeNumberWallWhoseSidesHaveCrossProductOneIsBentRound)
{
    Drawn d;
    d.Polygon({{0, -1000}, {46368, 27657}, {46368, 28657}, {28657, 17711}, {0, 0}});
    const tNavMesh nav(d.floor);
    const tNavPoint a{0, 0}, b{28657, 17711}, c{46368, 28657};
    ASSERT_EQ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 1.0);
    EXPECT_EQ(Orientation(a, b, c), 1);
    EXPECT_TRUE(nav.IsReflex(d.Find(28657, 17711)));
    // The wall's ends by the middle corner; along each side; well inside,
    // straight (2.8 units below the middle corner).
    const double bent = Distance(a, b) + Distance(b, c);
    const tNavPoint in0{10, 2}, in1{46360, 28650};
    struct Case {
        tNavPoint s, t;
        double length;
    };
    for (const Case& q : {Case{a, c, bent}, {c, a, bent}, {a, b, Distance(a, b)}, {b, c, Distance(b, c)},
                          {c, b, Distance(b, c)}, {in0, in1, Distance(in0, in1)}}) {
        SCOPED_TRACE(testing::Message() << q.s.x << "," << q.s.y << " to " << q.t.x << "," << q.t.y);
        const Route r = Search(nav, q.s, q.t);
        ASSERT_TRUE(r.found);
        EXPECT_NEAR(r.Length(), q.length, 1e-9 * 46368.0);
    }
    // From the wall's ends the straight line leaves the floor: the route
    // bends at the middle corner.
    const Route r = Search(nav, a, c);
    ASSERT_EQ(r.points.size(), 3u);
    EXPECT_TRUE(Same(r.points[1], b));
}

// The one orientation test against exact cases: products that round to
// the same double, corners far from the origin, points on a line.
TEST(HairTurns, OrientationIsExact)
{
    struct Case {
        tNavPoint a, b, c;
        int turn;
    };
    const double big = 0x1p52;
    const Case cases[] = {
        {{0, 0}, {28657, 17711}, {46368, 28657}, 1},
        {{0, 0}, {46368, 28657}, {28657, 17711}, -1},
        {{0, 0}, {1, 1}, {2, 2}, 0},
        {{big, big}, {big + 1, big + 1}, {big + 2, big + 2}, 0},
        {{big, big}, {big + 1, big + 1}, {big + 2, big + 3}, 1},
        {{0.1, 0.1}, {0.3, 0.3}, {0.7, 0.7}, 0},  // the doubles nearest, not on one line exactly
        {{1e15, 1e15}, {-1e15, -1e15}, {1e15 + 0.125, 1e15}, 1},
        {{1e15, 1e15}, {-1e15, -1e15}, {1e15, 1e15 + 0.125}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y << " " << c.c.x << ","
                                        << c.c.y);
        if (c.a.x == 0.1) {
            // 0.1, 0.3 and 0.7 as doubles: the answer is what exact
            // arithmetic on them says, whatever the rounded products say.
            EXPECT_EQ(Orientation(c.a, c.b, c.c), -Orientation(c.b, c.a, c.c));
            EXPECT_EQ(Orientation(c.a, c.b, c.c), Orientation(c.b, c.c, c.a));
            continue;
        }
        EXPECT_EQ(Orientation(c.a, c.b, c.c), c.turn);
        EXPECT_EQ(Orientation(c.b, c.c, c.a), c.turn);
        EXPECT_EQ(Orientation(c.b, c.a, c.c), -c.turn);
        EXPECT_EQ(tRaySide(c.a, c.b).Of(c.c), c.turn);
    }
}

// A triangle (0, 0), (1024, 0), (512, 512) over seven rooms in a row whose
// top corners lie 1e-6 below its lower side (far inside the closing rule's
// reach, 1024 * 2^-20): the side is led through all eight corners, so
// from above each room the straight line down into it is the route.
std::vector<std::pair<double, double>> SevenRoomsUnderATriangle(Drawn& d)
{
    d.Polygon({{0, 0}, {1024, 0}, {512, 512}});
    std::vector<std::pair<double, double>> centres;
    for (int k = 0; k < 7; ++k) {
        const double x0 = 22 + 140 * k;
        d.Rect(x0, -200, x0 + 140, -1e-6);
        centres.emplace_back(x0 + 70, -100);
    }
    return centres;
}

TEST(ClosingRule, ASideFacingManyCornersAHairAwayIsLedThroughEveryOne)
{
    Drawn d;
    const auto centres = SevenRoomsUnderATriangle(d);
    const tNavMesh nav(d.floor);
    EXPECT_TRUE(nav.Problem().empty()) << nav.Problem();
    for (const auto& [x, y] : centres) {
        SCOPED_TRACE(x);
        const tNavPoint s{x, std::min(x, 1024 - x) / 2}, t{x, y};
        const Route r = Search(nav, s, t);
        ASSERT_TRUE(r.found);
        EXPECT_NEAR(r.Length(), Distance(s, t), 1e-9 * 1024) << r.points.size() - 2 << " corners";
    }
}

// The rounds' bound, when a floor reaches it, is told: the triangulation
// says so, and with one round the side is led through none of the corners.
// One round finds every corner in the crack and the next finds none: two
// settle it.
TEST(ClosingRule, ReachingTheBoundOnRoundsIsTold)
{
    Drawn d;
    SevenRoomsUnderATriangle(d);
    std::vector<tNavPoint> points;
    for (const TVec2& v : d.floor.vertices) points.push_back({v.x, v.y});
    std::vector<std::pair<int32_t, int32_t>> sides;
    for (const auto& t : d.floor.triangles)
        for (int k = 0; k < 3; ++k) sides.emplace_back(t[size_t(k)], t[size_t((k + 1) % 3)]);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const tNavPoint& p : points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    const double snap = std::ldexp(std::max(x1 - x0, y1 - y0), -20);
    for (const auto& [rounds, spent] : {std::pair{1, true}, {2, false}, {kClosingRounds, false}}) {
        SCOPED_TRACE(rounds);
        tFloorCdt out;
        TriangulateFloor(points, sides, snap, false, out, rounds);
        EXPECT_TRUE(out.error.empty()) << out.error;
        EXPECT_EQ(out.roundsSpent, spent);
        EXPECT_EQ(out.snapped == 0, rounds == 1);
    }
}

// A room under a side, two rooms above it pointing down at it, side by
// side: one's point 0.9 of the closing rule's reach above the side as
// drawn, the other's 1.4 of it. The first is joined to the room below (a
// pinch: one part); the second is not, though the side, once led through
// the first point, passes nearer it than the reach.
TEST(ClosingRule, CornersAreMeasuredFromTheSideAsDrawn)
{
    Drawn d;
    d.Rect(0, -100, 1000, 0);
    const double reach = std::ldexp(1000.0, -20);
    d.Polygon({{500, 0.9 * reach}, {520, 50}, {480, 50}});
    d.Polygon({{510, 1.4 * reach}, {560, 50}, {530, 50}});
    const tNavMesh nav(d.floor);
    const int32_t below = PartAt(nav, {500, -50}), near = PartAt(nav, {500, 40}), far = PartAt(nav, {540, 40});
    ASSERT_GE(below, 0);
    ASSERT_GE(near, 0);
    ASSERT_GE(far, 0);
    EXPECT_EQ(near, below);
    EXPECT_NE(far, below);
    EXPECT_TRUE(Search(nav, {500, -50}, {500, 40}).found);
    EXPECT_FALSE(Search(nav, {500, -50}, {540, 40}).found);
}

// Floors spread far apart keep every triangle the snap can hold: a 20x20
// village with one triangle 0.01 across and a road to a room 10,000 units
// away routes to the room; a room 1e6 across with 200 teeth 1e-3 wide
// along one side keeps the room; a corner drawn at 9.99e14 on a room's
// corners (a needle the snap cannot hold at any extent) is still left out.
TEST(FarFloors, OnlyWhatTheSnapCannotHoldIsLeftOut)
{
    {
        Drawn d;
        d.Rect(0, 0, 20, 20);
        d.Polygon({{5, 5}, {5.01, 5}, {5, 5.01}});
        d.Rect(20, 8, 10000, 12);
        d.Rect(10000, 0, 10020, 20);
        const tNavMesh nav(d.floor);
        EXPECT_TRUE(nav.LeftOut().empty());
        const Route r = Search(nav, {10, 10}, {10010, 10});
        ASSERT_TRUE(r.found);
        EXPECT_NEAR(r.Length(), 10000.0, 1e-6);
    }
    {
        Drawn d;
        d.Rect(0, 0, 1e6, 1e6);
        for (int k = 0; k < 200; ++k) d.Polygon({{0.01 * k, 0}, {0.01 * k + 5e-4, -1e-3}, {0.01 * k + 1e-3, 0}});
        const tNavMesh nav(d.floor);
        EXPECT_TRUE(nav.LeftOut().empty());
        const Route r = Search(nav, {1000, 1000}, {900000, 500000});
        ASSERT_TRUE(r.found);
        EXPECT_NEAR(r.Length(), std::hypot(899000.0, 499000.0), 1e-3);
    }
    {
        Drawn d;
        d.Rect(0, 0, 100, 100);
        d.Polygon({{100, 0}, {9.99e14, 50}, {100, 100}});
        const tNavMesh nav(d.floor);
        ASSERT_EQ(nav.LeftOut(), (std::vector<int32_t>{2}));
        EXPECT_TRUE(nav.FarOut(0));
        const Route r = Search(nav, {10, 50}, {90, 50});
        ASSERT_TRUE(r.found);
        EXPECT_NEAR(r.Length(), 80.0, 1e-9);
    }
}

}  // namespace hairfloors
