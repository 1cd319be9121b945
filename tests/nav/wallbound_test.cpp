// The search's lower bound past the long walls stays a lower bound where
// jagged runs of boundary are drawn as straight walls behind them: on
// random jagged halls with a partition (and pillars touching it at a
// corner), the bound from a point to a target never exceeds the exact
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

#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "nav/floororacle.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A hall of columns x rows unit cells, each two triangles on the lattice's
// corners, every corner moved by up to a quarter of a cell (so each
// triangle keeps its turn); a partition of cells left out down from the
// top, open at the bottom, and a few cells more left out (some touching
// the partition at a corner only).
struct JaggedHall {
    tNavFloor floor;
    std::vector<std::array<OraclePoint, 3>> triangles;
};

JaggedHall MakeJaggedHall(std::mt19937_64& rng)
{
    const int columns = 7 + int(rng() % 3), rows = 4 + int(rng() % 2);
    const int wall = 2 + int(rng() % uint64_t(columns - 4)), depth = rows - 1 - int(rng() % 2);
    std::uniform_real_distribution<double> jitter(-0.25, 0.25);
    JaggedHall hall;
    std::vector<TVec2>& points = hall.floor.vertices;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            // Whole sixty-fourths, so every corner is exact in a float.
            const double px = std::round((x + jitter(rng)) * 64.0) / 64.0, py = std::round((y + jitter(rng)) * 64.0) / 64.0;
            points.emplace_back(float(px * 10.0), float(py * 10.0));
        }
    std::vector<uint8_t> left(size_t(columns * rows), 1);
    for (int y = 0; y < depth; ++y) left[size_t(y * columns + wall)] = 0;
    for (int k = int(rng() % 3); k > 0; --k) left[rng() % left.size()] = 0;
    auto at = [&](int x, int y) { return int32_t(y * (columns + 1) + x); };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            if (!left[size_t(y * columns + x)]) continue;
            hall.floor.triangles.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            hall.floor.triangles.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    for (const auto& t : hall.floor.triangles) {
        std::array<OraclePoint, 3> corners;
        for (int k = 0; k < 3; ++k) corners[size_t(k)] = {points[size_t(t[size_t(k)])].x, points[size_t(t[size_t(k)])].y};
        hall.triangles.push_back(corners);
    }
    return hall;
}

// Whether the wall is more than one boundary edge of the mesh.
bool DrawnBehind(const tNavMesh& nav, const tNavWall& wall)
{
    for (size_t p = 0; p < nav.PolygonCount(); ++p)
        for (int k = 0; k < nav.Size(int32_t(p)); ++k)
            if (nav.Corner(int32_t(p), k) == wall.va && nav.Corner(int32_t(p), (k + 1) % nav.Size(int32_t(p))) == wall.vb)
                return false;
    return true;
}

// A longer run: TR50_WALLBOUND_SEED picks the seed, TR50_WALLBOUND_FLOORS
// the number of halls.
TEST(WallBound, StaysALowerBoundOnJaggedHalls)
{
    const uint64_t seed = EnvNumber("TR50_WALLBOUND_SEED", 1), count = EnvNumber("TR50_WALLBOUND_FLOORS", 12);
    std::printf("jagged halls: seed %" PRIu64 ", %" PRIu64 " halls (TR50_WALLBOUND_SEED, TR50_WALLBOUND_FLOORS)\n",
                seed, count);
    std::mt19937_64 rng(seed);
    int behind = 0, checked = 0;
    tPathSearch search;
    std::vector<int32_t> corners;
    for (uint64_t floors = 0; floors < count; ++floors) {
        const JaggedHall hall = MakeJaggedHall(rng);
        const tNavMesh nav(hall.floor);
        const FloorOracle oracle(hall.triangles);
        for (const tNavWall& wall : nav.Facts().Walls()) behind += DrawnBehind(nav, wall);
        // Points inside random triangles.
        auto point = [&]() { return PointInTriangles(hall.triangles, rng); };
        for (int q = 0; q < 12; ++q) {
            const OraclePoint s = point(), t = point();
            SCOPED_TRACE(testing::Message() << "seed " << seed << " floor " << floors << " from " << s.x << ", " << s.y
                                            << " to " << t.x << ", " << t.y);
            const double shortest = oracle.Shortest(s, t);
            if (std::isinf(shortest)) continue;
            ++checked;
            EXPECT_LE(search.BoundPastWalls(nav, {s.x, s.y}, {t.x, t.y}), shortest * (1.0 + 1e-12));
            ASSERT_NE(search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners), tPathSearch::eNoRoute);
            double length = 0.0;
            tNavPoint at = {s.x, s.y};
            for (int32_t v : corners) {
                length += Distance(at, nav.Point(v));
                at = nav.Point(v);
            }
            length += Distance(at, {t.x, t.y});
            EXPECT_NEAR(length, shortest, 1e-9 * 100.0);
        }
    }
    std::printf("jagged halls: %d routes checked, %d walls drawn behind their runs\n", checked, behind);
    EXPECT_GT(behind, 0);
}

}  // namespace
