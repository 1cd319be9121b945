// Floors drawn as authors draw rooms (authoredfloors.h) route as the exact
// oracle over the union of the drawn triangles does (floororacle.h):
// reachability the same, the length within 1e-9 of the floor's size, and
// every leg on the drawn floor, widened by the closing rule's reach (2^-20
// of the floor's extent: the nav mesh joins near misses that narrow). The
// named floors of the table, and random floors from a printed seed.
//
// A longer run: TR50_NAV_PROPERTY_SEED picks the first seed, and
// TR50_NAV_PROPERTY_FLOORS the number of random floors (docs/pathfinding.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "nav/authoredfloors.h"
#include "nav/floororacle.h"

using namespace TR50;
using namespace TR50Test;

namespace authoredfloors {

// The closing rule's reach, as a fraction of the floor's extent.
constexpr double kClosing = 0x1p-20;

std::vector<std::array<OraclePoint, 3>> OracleTriangles(const AuthoredFloor& f, bool asMeant)
{
    std::vector<std::array<OraclePoint, 3>> out;
    for (const auto& t : f.Corners(asMeant))
        out.push_back({OraclePoint{t[0].x, t[0].y}, OraclePoint{t[1].x, t[1].y}, OraclePoint{t[2].x, t[2].y}});
    return out;
}

struct Tally {
    int floors = 0, queries = 0, reachable = 0, failedFloors = 0;
    int refused = 0, extra = 0, longer = 0, offFloor = 0;
};

// Checks every query of the floor; on a failure, prints the floor as code
// for the table. Returns whether every check held.
bool CheckFloor(const AuthoredFloor& f, Tally& tally)
{
    ++tally.floors;
    tNavFloor floor;
    for (const FloorXY& p : f.points) floor.vertices.emplace_back(float(p.x), float(p.y));
    floor.triangles = f.tris;
    const tNavMesh nav(floor);
    const FloorOracle meant(OracleTriangles(f, true)), drawn(OracleTriangles(f, false));
    const double extent = f.Extent(), widen = kClosing * extent;
    tPathSearch search;
    std::vector<int32_t> corners;
    bool ok = true;
    for (const auto& [s, t] : f.queries) {
        ++tally.queries;
        SCOPED_TRACE(testing::Message() << "from " << s.x << ", " << s.y << " to " << t.x << ", " << t.y);
        const double shortest = meant.Shortest({s.x, s.y}, {t.x, t.y});
        tally.reachable += !std::isinf(shortest);
        const bool found = search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners) != tPathSearch::eNoRoute;
        if (found != !std::isinf(shortest)) {
            ok = false;
            ++(found ? tally.extra : tally.refused);
            ADD_FAILURE() << (found ? "a route where the oracle has none" : "no route; the oracle's is ") << shortest;
            continue;
        }
        if (!found) continue;
        std::vector<OraclePoint> route = {{s.x, s.y}};
        for (int32_t v : corners) route.push_back({nav.Point(v).x, nav.Point(v).y});
        route.push_back({t.x, t.y});
        double length = 0.0;
        for (size_t k = 0; k + 1 < route.size(); ++k) {
            length += std::hypot(route[k + 1].x - route[k].x, route[k + 1].y - route[k].y);
            if (!drawn.Covers(route[k], route[k + 1], widen)) {
                ok = false;
                ++tally.offFloor;
                ADD_FAILURE() << "leg " << k << " (" << route[k].x << ", " << route[k].y << ") to (" << route[k + 1].x
                              << ", " << route[k + 1].y << ") leaves the floor";
            }
        }
        if (!(std::fabs(length - shortest) <= 1e-9 * extent)) {
            ok = false;
            ++tally.longer;
            ADD_FAILURE() << "length " << length << ", the oracle's " << shortest << " (" << corners.size() << " corners)";
        }
    }
    if (!ok) {
        ++tally.failedFloors;
        ADD_FAILURE() << "The floor, to paste into the table:\n" << f.Code();
    }
    return ok;
}

uint64_t EnvNumber(const char* name, uint64_t otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

TEST(AuthoredFloors, EachNamedFloorRoutesAsTheOracle)
{
    Tally tally;
    for (const AuthoredFloor& f : NamedAuthoredFloors()) {
        SCOPED_TRACE(f.name);
        CheckFloor(f, tally);
    }
}

TEST(AuthoredFloors, RandomFloorsOfRoomsRouteAsTheOracle)
{
    const uint64_t first = EnvNumber("TR50_NAV_PROPERTY_SEED", 1);
    const uint64_t count = EnvNumber("TR50_NAV_PROPERTY_FLOORS", 16);
    std::printf("authored floors: seeds %" PRIu64 " to %" PRIu64
                " (TR50_NAV_PROPERTY_SEED, TR50_NAV_PROPERTY_FLOORS)\n",
                first, first + count - 1);
    Tally tally;
    const std::vector<AuthoredFloor> named = NamedAuthoredFloors();
    for (uint64_t seed = first; seed < first + count; ++seed) {
        {
            const AuthoredFloor f = RandomAuthoredFloor(seed);
            SCOPED_TRACE(f.name);
            CheckFloor(f, tally);
        }
        // A named floor too, scaled by 2^-10 to 2^10 and moved up to 4,096
        // times its size (every corner still exact).
        std::mt19937_64 rng(seed);
        const AuthoredFloor& n = named[size_t(seed % named.size())];
        const int scaleLog2 = int(rng() % 21) - 10;
        const double reach = std::floor(std::min({4096.0 * n.Extent(), std::ldexp(1e6, -scaleLog2), 0x1p23}));
        const double ux = double(int64_t(rng() % uint64_t(2 * reach + 1)) - int64_t(reach));
        const double uy = rng() % 3 == 0 ? 0.0 : double(int64_t(rng() % uint64_t(2 * reach + 1)) - int64_t(reach));
        const AuthoredFloor m = Moved(n, scaleLog2, ux, uy);
        SCOPED_TRACE(m.name);
        CheckFloor(m, tally);
        if ((seed - first + 1) % 1000 == 0)
            std::printf("authored floors: to seed %" PRIu64 ", %d floors, %d queries, failed floors %d\n", seed,
                        tally.floors, tally.queries, tally.failedFloors);
        std::fflush(stdout);
    }
    std::printf("authored floors: %d floors, %d queries (%d reachable); failed floors %d: %d refused, %d routes "
                "the oracle has not, %d lengths off, %d legs off the floor\n",
                tally.floors, tally.queries, tally.reachable, tally.failedFloors, tally.refused, tally.extra, tally.longer,
                tally.offFloor);
}

}  // namespace authoredfloors
