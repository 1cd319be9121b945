// Wedges drawn round one point, each on its own corners and over its
// neighbours: every wedge's two sides from the point meet there (a corner
// dozens of sides meet at, walked from their other ends), and the route
// between points of the floor is the exact oracle's (tests/nav/floororacle.h).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "nav/floororacle.h"

using namespace TR50;
using namespace TR50Test;

namespace {

struct WedgeFloor {
    tNavFloor floor;
    std::vector<std::array<OraclePoint, 3>> triangles;
};

// 'count' wedges of radius 100 round (0, 0), wedge k from the angle k
// steps on to k + 2.5 steps, 'turn' of a full turn parted in 'steps'.
WedgeFloor Wedges(int count, int steps)
{
    WedgeFloor w;
    auto corner = [&](double step) {
        const double a = 6.283185307179586 * step / double(steps);
        const TVec2 p(float(100.0 * std::cos(a)), float(100.0 * std::sin(a)));
        w.floor.vertices.push_back(p);
        return OraclePoint{p.x, p.y};
    };
    for (int k = 0; k < count; ++k) {
        const int32_t a = int32_t(w.floor.vertices.size());
        w.floor.vertices.emplace_back(0.0f, 0.0f);
        const OraclePoint b = corner(double(k)), c = corner(double(k) + 2.5);
        w.floor.triangles.push_back({a, a + 1, a + 2});
        w.triangles.push_back({OraclePoint{0.0, 0.0}, b, c});
    }
    return w;
}

TEST(WedgeFloors, OverlappingWedgesRoundOnePointRouteAsTheOracle)
{
    // A fan with a notch (routes across it turn at the point), one closed
    // all round, and one of many narrow wedges with a notch.
    const std::array<std::pair<int, int>, 3> fans = {{{9, 12}, {16, 16}, {20, 24}}};
    std::mt19937_64 rng(7);
    tPathSearch search;
    std::vector<int32_t> corners;
    int checked = 0, turned = 0;
    for (const auto& [count, steps] : fans) {
        const WedgeFloor w = Wedges(count, steps);
        const tNavMesh nav(w.floor);
        const FloorOracle oracle(w.triangles);
        // The closing rule's reach: the floor's extent (200) over 2^20.
        const double reach = 200.0 / 1048576.0;
        auto point = [&]() { return PointInTriangles(w.triangles, rng); };
        for (int q = 0; q < 6; ++q) {
            const OraclePoint s = point(), t = point();
            SCOPED_TRACE(testing::Message() << count << " wedges in " << steps << " steps, from " << s.x << ", " << s.y
                                            << " to " << t.x << ", " << t.y);
            const double shortest = oracle.Shortest(s, t);
            ASSERT_FALSE(std::isinf(shortest));
            ++checked;
            ASSERT_NE(search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners), tPathSearch::eNoRoute);
            turned += !corners.empty();
            double length = 0.0;
            OraclePoint at = s;
            for (int32_t v : corners) {
                const OraclePoint next{nav.Point(v).x, nav.Point(v).y};
                EXPECT_TRUE(oracle.Covers(at, next, reach));
                length += std::hypot(next.x - at.x, next.y - at.y);
                at = next;
            }
            EXPECT_TRUE(oracle.Covers(at, t, reach));
            length += std::hypot(t.x - at.x, t.y - at.y);
            EXPECT_NEAR(length, shortest, 1e-9 * 200.0);
        }
    }
    EXPECT_EQ(checked, 18);
    // Some routes turn at the point (across a notch).
    EXPECT_GT(turned, 0);
}

}  // namespace
