// The exact floor oracle itself (floororacle.h), on floors whose routes are
// known by hand: joins along part of a side, at a single point and at a
// corner on a sloping side, walls a float step wide, bends at corners where
// sides cross, and the widened test's reach.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "nav/authoredfloors.h"
#include "nav/floororacle.h"

using namespace TR50Test;

namespace floororacle {

using Tris = std::vector<std::array<OraclePoint, 3>>;

void Room(Tris& tris, double x0, double y0, double x1, double y1)
{
    tris.push_back({OraclePoint{x0, y0}, OraclePoint{x1, y0}, OraclePoint{x1, y1}});
    tris.push_back({OraclePoint{x0, y0}, OraclePoint{x1, y1}, OraclePoint{x0, y1}});
}

double D(OraclePoint a, OraclePoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

TEST(FloorOracle, RoutesAsWorkedOutByHand)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Tris tris;
        OraclePoint s, t;
        double length;
    };
    std::vector<Case> cases;
    {
        Tris t;
        Room(t, 0, 0, 100, 100);
        cases.push_back({"one room, straight across", t, {10, 10}, {90, 90}, D({10, 10}, {90, 90})});
    }
    {
        Tris t;  // an L: round its inner corner (80, 20)
        Room(t, 0, 0, 100, 20);
        Room(t, 80, 0, 100, 100);
        cases.push_back({"an L, round its inner corner", t, {10, 10}, {90, 90}, D({10, 10}, {80, 20}) + D({80, 20}, {90, 90})});
    }
    {
        Tris t;  // an alcove on part of the room's side: joined along it
        Room(t, 0, 0, 100, 100);
        Room(t, 40, 100, 60, 120);
        cases.push_back({"an alcove along part of a side", t, {50, 50}, {50, 110}, 60.0});
        cases.push_back({"into the alcove round its corner", t, {0, 100}, {41, 119}, D({0, 100}, {40, 100}) + D({40, 100}, {41, 119})});
    }
    {
        Tris t;
        Room(t, 0, 0, 100, 100);
        Room(t, 100, 100, 200, 200);
        cases.push_back({"rooms touching at a corner", t, {50, 60}, {150, 150}, D({50, 60}, {100, 100}) + D({100, 100}, {150, 150})});
        cases.push_back({"through the corner straight on", t, {50, 50}, {150, 150}, D({50, 50}, {150, 150})});
    }
    {
        Tris t;  // a triangle's corner on the middle of the room's side
        Room(t, 0, 0, 100, 100);
        t.push_back({OraclePoint{100, 50}, OraclePoint{200, 0}, OraclePoint{200, 100}});
        cases.push_back({"a corner touching the middle of a side", t, {50, 10}, {190, 90}, D({50, 10}, {100, 50}) + D({100, 50}, {190, 90})});
    }
    {
        Tris t;  // the same a float step short of the side: apart
        Room(t, 0, 0, 100, 100);
        t.push_back({OraclePoint{double(std::nextafter(100.0f, 200.0f)), 50}, OraclePoint{200, 0}, OraclePoint{200, 100}});
        cases.push_back({"a corner a float step short of a side", t, {50, 10}, {190, 90}, inf});
    }
    {
        // The lower triangle under the diagonal (0,0)-(300,100), the upper
        // half drawn as two triangles meeting at (3, 1) on it: joined along
        // the whole diagonal, so straight across.
        Tris t = {{OraclePoint{0, 0}, OraclePoint{300, 0}, OraclePoint{300, 100}},
                  {OraclePoint{0, 0}, OraclePoint{3, 1}, OraclePoint{0, 100}},
                  {OraclePoint{3, 1}, OraclePoint{300, 100}, OraclePoint{0, 100}}};
        cases.push_back({"a corner exactly on a sloping side", t, {201, 20}, {99, 80}, D({201, 20}, {99, 80})});
        // (3, 1) a hair above the diagonal: the halves meet only at the
        // diagonal's ends.
        t[1][1].y = t[2][0].y = 1.0 + std::ldexp(1.0, -40);
        const double round = std::min(D({201, 20}, {0, 0}) + D({0, 0}, {99, 80}), D({201, 20}, {300, 100}) + D({300, 100}, {99, 80}));
        cases.push_back({"a corner a hair off a sloping side", t, {201, 20}, {99, 80}, round});
    }
    {
        // Two strips crossing with no corner in common: the route bends
        // where their sides cross.
        Tris t;
        Room(t, 0, 0, 100, 10);
        Room(t, 40, -50, 50, 60);
        cases.push_back({"strips crossing, round the crossing", t, {5, 5}, {48, 55}, D({5, 5}, {40, 10}) + D({40, 10}, {48, 55})});
    }
    {
        Tris t;
        Room(t, 0, 0, 100, 100);
        Room(t, 150, 0, 250, 100);
        cases.push_back({"two rooms apart", t, {50, 50}, {200, 50}, inf});
        cases.push_back({"a start off the floor", t, {120, 50}, {200, 50}, inf});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FloorOracle oracle(c.tris);
        const double length = oracle.Shortest(c.s, c.t);
        if (std::isinf(c.length))
            EXPECT_TRUE(std::isinf(length)) << length;
        else
            EXPECT_NEAR(length, c.length, 1e-12 * c.length);
    }
}

TEST(FloorOracle, ASegmentIsOnTheFloorExactlyAndTheWidenedTestReachesNoFurtherThanAsked)
{
    Tris room;
    Room(room, 0, 0, 100, 100);
    const FloorOracle oracle(room);
    EXPECT_TRUE(oracle.Holds({100, 100}));
    EXPECT_TRUE(oracle.Covers({0, 100}, {100, 0}));
    EXPECT_TRUE(oracle.Covers({0, 0}, {100, 0}));  // along a side
    EXPECT_FALSE(oracle.Holds({100, std::nextafter(100.0, 200.0)}));
    EXPECT_FALSE(oracle.Covers({0, -1e-3}, {100, -1e-3}));
    EXPECT_TRUE(oracle.Covers({0, -1e-3}, {100, -1e-3}, 2e-3));
    EXPECT_FALSE(oracle.Covers({0, -1e-3}, {100, -1e-3}, 5e-4));
    // Widening stops at the triangle's box, widened alike: a needle's tip
    // reaches no further than asked.
    const FloorOracle needle({{OraclePoint{0, 0}, OraclePoint{100, 0.01}, OraclePoint{100, -0.01}}});
    EXPECT_TRUE(needle.Covers({-0.05, 0}, {50, 0}, 0.1));
    EXPECT_FALSE(needle.Covers({-0.5, 0}, {50, 0}, 0.1));
    // A segment covered by two triangles' pieces meeting at one point, and
    // one passing a crack between rooms a float step apart.
    Tris two;
    Room(two, 0, 0, 100, 100);
    Room(two, 100, 0, 200, 100);
    EXPECT_TRUE(FloorOracle(two).Covers({0, 0}, {200, 100}));
    two[2][0].x = two[3][0].x = two[3][2].x = std::nextafter(100.0f, 200.0f);
    EXPECT_FALSE(FloorOracle(two).Covers({50, 50}, {150, 50}));
    EXPECT_TRUE(FloorOracle(two).Covers({50, 50}, {150, 50}, 1e-4));
}

TEST(FloorOracle, DecidingInDoublesWhereSureChangesNoAnswer)
{
    // Random authored floors and the table's (but the lattice, long in
    // rationals alone): every query's length and legs between drawn
    // corners, with the filter and in rationals alone.
    std::vector<AuthoredFloor> floors;
    for (const AuthoredFloor& f : NamedAuthoredFloors())
        if (f.tris.size() < 10) floors.push_back(f);
    for (uint64_t seed = 1; seed <= 2; ++seed) floors.push_back(RandomAuthoredFloor(seed));
    for (const AuthoredFloor& f : floors) {
        SCOPED_TRACE(f.name);
        Tris tris;
        for (const auto& t : f.Corners())
            tris.push_back({OraclePoint{t[0].x, t[0].y}, OraclePoint{t[1].x, t[1].y}, OraclePoint{t[2].x, t[2].y}});
        const FloorOracle filtered(tris), exact(tris, false);
        for (const auto& [s, t] : f.queries) {
            const double a = filtered.Shortest({s.x, s.y}, {t.x, t.y}), b = exact.Shortest({s.x, s.y}, {t.x, t.y});
            EXPECT_TRUE(a == b || (std::isinf(a) && std::isinf(b))) << a << " " << b;
        }
        for (size_t i = 0; i < f.points.size(); ++i)
            for (size_t j = i + 1; j < f.points.size(); j += 7) {
                const OraclePoint p{f.points[i].x, f.points[i].y}, q{f.points[j].x, f.points[j].y};
                EXPECT_EQ(filtered.Covers(p, q), exact.Covers(p, q)) << i << " " << j;
            }
    }
}

}  // namespace floororacle
