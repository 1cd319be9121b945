// The nav mesh built from plain floor data: the parts of the floor, and
// which polygons hold which points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/nav/navmesh.h"
#include "support/gridmesh.h"
#include "support/navfloor.h"

using namespace TR50;
using namespace TR50Test;

namespace {

int32_t PartAt(const tNavMesh& nav, double x, double y)
{
    std::vector<int32_t> located;
    nav.Locate({x, y}, located);
    if (located.empty()) return -1;
    const int32_t part = nav.Part(located.front());
    for (int32_t p : located)
        if (nav.Part(p) != part) return -2;
    return part;
}

TEST(NavParts, PolygonsAreLabelledWithTheirPartOfTheFloorAndPinchesJoinParts)
{
    // Grids of 20-unit cells; 'x' keeps a cell. Points are cell centres
    // (column, row); each case names which of them share a part.
    struct Case {
        const char* name;
        std::vector<std::string> cells;
        int parts;
        std::vector<std::pair<int, int>> a, b;  // cells in one part each
    };
    const Case cases[] = {
        {"one room", {"xxx", "xxx"}, 1, {{0, 0}, {2, 1}}, {}},
        {"two rooms apart", {"xx.xx", "xx.xx"}, 2, {{0, 0}, {1, 1}}, {{3, 0}, {4, 1}}},
        {"rooms touching at a pinch", {"xx..", "xx..", "..xx", "..xx"}, 1, {{0, 0}, {3, 3}}, {}},
        {"a ring round a hole", {"xxx", "x.x", "xxx"}, 1, {{0, 0}, {2, 2}, {1, 2}}, {}},
        {"an island in a ring", {"xxxxx", "x...x", "x.x.x", "x...x", "xxxxx"}, 2, {{0, 0}, {4, 4}}, {{2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridMeshSpec grid = OpenGrid(int(c.cells[0].size()), int(c.cells.size()), 20);
        for (size_t y = 0; y < c.cells.size(); ++y)
            for (size_t x = 0; x < c.cells[y].size(); ++x) grid.kept[y * c.cells[0].size() + x] = c.cells[y][x] == 'x';
        const tNavMesh nav(NavFloorOf(GridDcombo(grid)));
        EXPECT_EQ(nav.PartCount(), c.parts);
        for (size_t p = 0; p < nav.PolygonCount(); ++p) {
            EXPECT_GE(nav.Part(int32_t(p)), 0);
            EXPECT_LT(nav.Part(int32_t(p)), nav.PartCount());
            for (int k = 0; k < nav.Size(int32_t(p)); ++k)
                if (nav.Across(int32_t(p), k) >= 0) EXPECT_EQ(nav.Part(nav.Across(int32_t(p), k)), nav.Part(int32_t(p)));
        }
        auto part = [&](std::pair<int, int> cell) { return PartAt(nav, cell.first * 20 + 10, cell.second * 20 + 10); };
        for (const auto* group : {&c.a, &c.b})
            for (const auto& cell : *group) {
                EXPECT_GE(part(cell), 0) << cell.first << "," << cell.second;
                EXPECT_EQ(part(cell), part(group->front())) << cell.first << "," << cell.second;
            }
        if (!c.b.empty()) EXPECT_NE(part(c.a.front()), part(c.b.front()));
    }
}

}  // namespace
