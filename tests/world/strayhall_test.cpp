// A stray triangle on the named staggered hall (bench/data/staggered_hall.dcombo)
// gives its floor more wall ends than the search's bound once kept: the
// hall's queries across its partition still route exactly, within the
// budget (no fallback), as long as on the hall without it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/nav/navfacts.h"
#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "game/world/mesh.h"
#include "support/buildpaths.h"

using namespace TR50;

namespace {

std::vector<uint8_t> ReadHallBytes()
{
    std::vector<uint8_t> bytes;
    const std::string path = std::string(TR50Test::kSourceDir) + "/bench/data/staggered_hall.dcombo";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

double RouteLength(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t, const std::vector<int32_t>& corners)
{
    double length = 0.0;
    tNavPoint at = s;
    for (int32_t v : corners) {
        length += Distance(at, nav.Point(v));
        at = nav.Point(v);
    }
    return length + Distance(at, t);
}

TEST(StrayHall, AStrayTriangleKeepsTheHallsRoutesWithinTheBudget)
{
    tMesh hall;
    const std::vector<uint8_t> bytes = ReadHallBytes();
    ASSERT_EQ(hall.LoadFromBytes(bytes.data(), bytes.size()), 0);
    const tNavFloor floor = hall.NavFloor();
    const tNavMesh plain(floor);
    // Over a pillar's corner and the floor beside it (the walls drawn
    // anew: 58 ends, more than the bound once kept); wholly on the floor
    // between pillars (more ends than it keeps now).
    struct Case {
        const char* name;
        std::array<TVec2, 3> corners;
    };
    const Case cases[] = {
        {"over a pillar's corner", {TVec2(1690.0f, 1686.0f), TVec2(1734.0f, 1704.0f), TVec2(1702.0f, 1732.0f)}},
        {"on the floor", {TVec2(1263.5f, 1262.25f), TVec2(1277.75f, 1265.5f), TVec2(1266.25f, 1278.0f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tNavFloor strayed = floor;
        const int32_t first = int32_t(strayed.vertices.size());
        for (const TVec2& p : c.corners) strayed.vertices.push_back(p);
        strayed.triangles.push_back({first, first + 1, first + 2});
        const tNavMesh stray(strayed);
        EXPECT_GT(stray.Facts().Ends().size(), plain.Facts().Ends().size());
        tPathSearch plainSearch, straySearch;
        std::vector<int32_t> plainCorners, strayCorners, scratch;
        // Pairs across the partition (x = 1,500), in the top quarter, far
        // from its opening at the bottom, as the hall's benchmark asks.
        uint32_t state = 4242u;
        auto next = [&state](int range) {
            state = state * 1664525u + 1013904223u;
            return int((state >> 8) % uint32_t(range));
        };
        auto point = [&](int low, int high) {
            for (;;) {
                const tNavPoint p{double(low + next(high - low)) / 10.0 + 0.05, double(next(7500)) / 10.0 + 0.05};
                if (tPathSearch::PartAt(plain, p, scratch) >= 0) return p;
            }
        };
        for (int q = 0; q < 24; ++q) {
            const tNavPoint s = point(0, 14600), t = point(15400, 30000);
            SCOPED_TRACE(testing::Message() << "from " << s.x << "," << s.y << " to " << t.x << "," << t.y);
            ASSERT_EQ(plainSearch.Run(plain, s, t, plainCorners), tPathSearch::eFound);
            ASSERT_EQ(straySearch.Run(stray, s, t, strayCorners), tPathSearch::eFound);
            EXPECT_NEAR(RouteLength(stray, s, t, strayCorners), RouteLength(plain, s, t, plainCorners), 1e-6);
        }
        EXPECT_EQ(straySearch.FallbackRoutes(), 0u);
    }
}

}  // namespace
