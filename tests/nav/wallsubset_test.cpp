// Where a floor has more wall ends than the search's bound keeps, the bound
// is worked out past the walls it keeps: on random jagged combs (a hall of
// many partitions standing by turns from the top and from the bottom, so
// every route between its ends winds round them all), the facts keep some
// walls, the bound from a point to a target never exceeds the exact
// shortest route's length (the oracle, tests/nav/floororacle.h), and the
// search's route is that long.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/nav/navfacts.h"
#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "nav/floororacle.h"

using namespace TR50;
using namespace TR50Test;

namespace {

struct Comb {
    tNavFloor floor;
    std::vector<std::array<OraclePoint, 3>> triangles;
};

// 'teeth' partitions, one cell wide, two cells apart, standing from the top
// and the bottom by turns, each reaching all rows but one; corners moved by
// up to a quarter of a cell (whole sixty-fourths, exact in a float).
Comb MakeComb(std::mt19937_64& rng)
{
    const int teeth = 14 + int(rng() % 4), rows = 3, columns = 2 * teeth + 1;
    std::uniform_real_distribution<double> jitter(-0.25, 0.25);
    Comb comb;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            const double px = std::round((x + jitter(rng)) * 64.0) / 64.0, py = std::round((y + jitter(rng)) * 64.0) / 64.0;
            comb.floor.vertices.emplace_back(float(px * 10.0), float(py * 10.0));
        }
    auto at = [&](int x, int y) { return int32_t(y * (columns + 1) + x); };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const int tooth = x % 2 == 1 ? x / 2 : -1;
            if (tooth >= 0 && (tooth % 2 == 0 ? y < rows - 1 : y > 0)) continue;
            comb.floor.triangles.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            comb.floor.triangles.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    for (const auto& t : comb.floor.triangles) {
        std::array<OraclePoint, 3> corners;
        for (int k = 0; k < 3; ++k) {
            const TVec2& p = comb.floor.vertices[size_t(t[size_t(k)])];
            corners[size_t(k)] = {p.x, p.y};
        }
        comb.triangles.push_back(corners);
    }
    return comb;
}

// A longer run: TR50_WALLSUBSET_SEED picks the seed, TR50_WALLSUBSET_FLOORS
// the number of combs.
TEST(WallSubset, TheWallsKeptBoundTheRoutesOfCombsWithMoreEndsThanKept)
{
    const uint64_t seed = EnvNumber("TR50_WALLSUBSET_SEED", 1), count = EnvNumber("TR50_WALLSUBSET_FLOORS", 2);
    std::printf("jagged combs: seed %" PRIu64 ", %" PRIu64 " combs (TR50_WALLSUBSET_SEED, TR50_WALLSUBSET_FLOORS)\n",
                seed, count);
    std::mt19937_64 rng(seed);
    tPathSearch search;
    search.SetBudget(uint64_t(1) << 40);
    std::vector<int32_t> corners;
    int checked = 0;
    for (uint64_t floors = 0; floors < count; ++floors) {
        const Comb comb = MakeComb(rng);
        const tNavMesh nav(comb.floor);
        const FloorOracle oracle(comb.triangles);
        // The comb has more ends than kept: the step kept as many as fit.
        EXPECT_GT(nav.Facts().Ends().size(), kMaxWallEnds / 2) << "floor " << floors;
        EXPECT_LE(nav.Facts().Ends().size(), kMaxWallEnds);
        auto point = [&]() { return PointInTriangles(comb.triangles, rng); };
        for (int q = 0; q < 6; ++q) {
            const OraclePoint s = point(), t = point();
            SCOPED_TRACE(testing::Message() << "seed " << seed << " comb " << floors << " from " << s.x << ", " << s.y
                                            << " to " << t.x << ", " << t.y);
            const double shortest = oracle.Shortest(s, t);
            ASSERT_TRUE(std::isfinite(shortest));
            ++checked;
            EXPECT_LE(search.BoundPastWalls(nav, {s.x, s.y}, {t.x, t.y}), shortest * (1.0 + 1e-12));
            ASSERT_EQ(search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners), tPathSearch::eFound);
            double length = 0.0;
            tNavPoint at = {s.x, s.y};
            for (int32_t v : corners) {
                length += Distance(at, nav.Point(v));
                at = nav.Point(v);
            }
            length += Distance(at, {t.x, t.y});
            EXPECT_NEAR(length, shortest, 1e-9 * 500.0);
        }
    }
    std::printf("jagged combs: %d routes checked\n", checked);
}

}  // namespace
