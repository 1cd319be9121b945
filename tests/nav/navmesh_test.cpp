// The nav mesh built from plain floor data: the parts of the floor, the
// triangulation reduced to the floor's boundary (fine and coarse floors
// alike, odd input), and which polygons hold which points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "core/nav/navgeometry.h"
#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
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

// Two rooms 4,096 across, one unit apart (far wider than the closing
// rule's reach): a point a hair past a room's wall, in the gap, is on no
// floor, one within the side tolerance of it (2e-6 of the room's size) is
// on the room, at the origin and a million and ten million units from it,
// where one float step of a coordinate is wider than the gap.
TEST(NavLocate, PointsNearAWallAnswerAlikeAtAnyOffset)
{
    struct Row {
        double x, y;
        int room;  // 0 the lower, 1 the upper, -1 none
    };
    const Row rows[] = {
        {2048, 4096 - 0.1, 0}, {2048, 4096 + 0.004, 0}, {2048, 4096 + 0.1, -1}, {2048, 4096.5, -1},
        {2048, 4097 - 0.1, -1}, {2048, 4097 - 0.004, 1}, {2048, 4097 + 0.1, 1}, {4096 + 0.1, 100, -1},
    };
    for (const double offset : {0.0, 1e6, 1e7}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        tNavFloor floor;
        for (const auto& [x0, y0, x1, y1] :
             std::initializer_list<std::array<double, 4>>{{0, 0, 4096, 4096}, {0, 4097, 4096, 8193}}) {
            const int32_t v = int32_t(floor.vertices.size());
            for (const auto& [x, y] : std::initializer_list<std::array<double, 2>>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
                floor.vertices.emplace_back(float(x + offset), float(y + offset));
            floor.triangles.push_back({v, v + 1, v + 2});
            floor.triangles.push_back({v, v + 2, v + 3});
        }
        const tNavMesh nav(floor);
        const int32_t rooms[2] = {PartAt(nav, offset + 2048, offset + 2048), PartAt(nav, offset + 2048, offset + 6144)};
        ASSERT_GE(rooms[0], 0);
        ASSERT_GE(rooms[1], 0);
        ASSERT_NE(rooms[0], rooms[1]);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "at " << row.x << ", " << row.y);
            EXPECT_EQ(PartAt(nav, offset + row.x, offset + row.y), row.room < 0 ? -1 : rooms[row.room]);
        }
    }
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
                if (nav.Across(int32_t(p), k) >= 0) {
                    EXPECT_EQ(nav.Part(nav.Across(int32_t(p), k)), nav.Part(int32_t(p)));
                }
        }
        auto part = [&](std::pair<int, int> cell) { return PartAt(nav, cell.first * 20 + 10, cell.second * 20 + 10); };
        for (const auto* group : {&c.a, &c.b})
            for (const auto& cell : *group) {
                EXPECT_GE(part(cell), 0) << cell.first << "," << cell.second;
                EXPECT_EQ(part(cell), part(group->front())) << cell.first << "," << cell.second;
            }
        if (!c.b.empty()) {
            EXPECT_NE(part(c.a.front()), part(c.b.front()));
        }
    }
}

}  // namespace

namespace {

double Area(const tNavMesh& nav)
{
    double area = 0.0;
    for (int32_t p = 0; size_t(p) < nav.PolygonCount(); ++p)
        for (int k = 1; k + 1 < nav.Size(p); ++k) {
            const tNavPoint &a = nav.Point(nav.Corner(p, 0)), &b = nav.Point(nav.Corner(p, k)),
                            &c = nav.Point(nav.Corner(p, k + 1));
            area += ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2.0;
        }
    return area;
}

// Cuts a convex polygon (counter-clockwise, corners in a line allowed) into
// triangles by clipping ears that turn left.
void ClipEars(const std::vector<TVec2>& points, std::vector<int32_t> ring, tNavFloor& floor)
{
    auto orient = [&](int32_t a, int32_t b, int32_t c) {
        const TVec2 &p = points[size_t(a)], &q = points[size_t(b)], &r = points[size_t(c)];
        return double(q.x - p.x) * double(r.y - p.y) - double(q.y - p.y) * double(r.x - p.x);
    };
    while (ring.size() >= 3) {
        const size_t n = ring.size();
        size_t i = 0;
        while (i < n && !(orient(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]) > 0.0)) ++i;
        if (i == n) return;
        floor.triangles.push_back({ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]});
        ring.erase(ring.begin() + long(i));
    }
}

// A hall of cells x cells squares of 20 units with a partition one cell
// wide up the middle, open over the last four rows. Fine: every cell two
// triangles, inner grid corners moved by up to 4 units. Coarse: the three
// rectangles of floor (left of the partition, right of it, and the open
// end) each cut into triangles over their boundary points only.
struct Hall {
    tNavFloor fine, coarse;
    int cells = 0;
    bool OnFloor(double x, double y) const
    {
        const double size = cells * 20.0, wall = cells / 2 * 20.0, open = (cells - 4) * 20.0;
        return x >= 0 && y >= 0 && x <= size && y <= size && !(x > wall && x < wall + 20.0 && y < open);
    }
};

Hall MakeHall(int cells, uint32_t seed)
{
    Hall hall;
    hall.cells = cells;
    const int wall = cells / 2, open = cells - 4;
    std::mt19937 random(seed);
    auto index = [&](int x, int y) { return int32_t(y * (cells + 1) + x); };
    auto onWall = [&](int x, int y) {
        return x == 0 || y == 0 || x == cells || y == cells || ((x == wall || x == wall + 1) && y <= open);
    };
    std::vector<TVec2> exact;
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x) {
            exact.emplace_back(float(x * 20), float(y * 20));
            TVec2 p = exact.back();
            if (!onWall(x, y)) p += TVec2(float(int(random() % 9) - 4), float(int(random() % 9) - 4));
            hall.fine.vertices.push_back(p);
        }
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            if (x == wall && y < open) continue;
            const int32_t a = index(x, y), b = index(x + 1, y), c = index(x + 1, y + 1), d = index(x, y + 1);
            if ((x + y) % 2) {
                hall.fine.triangles.push_back({a, b, c});
                hall.fine.triangles.push_back({a, c, d});
            } else {
                hall.fine.triangles.push_back({a, b, d});
                hall.fine.triangles.push_back({b, c, d});
            }
        }
    hall.coarse.vertices = exact;
    // Each rectangle's ring, counter-clockwise in y-down screen terms as
    // the floor's triangles are: along its sides, only the points on walls.
    auto ring = [&](int x0, int y0, int x1, int y1) {
        std::vector<int32_t> points;
        auto side = [&](int fx, int fy, int tx, int ty) {
            const int steps = std::max(std::abs(tx - fx), std::abs(ty - fy));
            for (int s = 0; s < steps; ++s) {
                const int x = fx + (tx - fx) / steps * s, y = fy + (ty - fy) / steps * s;
                if (s == 0 || onWall(x, y)) points.push_back(index(x, y));
            }
        };
        side(x0, y0, x0, y1);
        side(x0, y1, x1, y1);
        side(x1, y1, x1, y0);
        side(x1, y0, x0, y0);
        return points;
    };
    for (const auto& r : {std::array<int, 4>{0, 0, wall, open}, std::array<int, 4>{wall + 1, 0, cells, open},
                          std::array<int, 4>{0, open, cells, cells}}) {
        std::vector<int32_t> points = ring(r[0], r[1], r[2], r[3]);
        // Counter-clockwise as the nav mesh measures it.
        double area = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            const TVec2 &p = exact[size_t(points[i])], &q = exact[size_t(points[(i + 1) % points.size()])];
            area += double(p.x) * q.y - double(q.x) * p.y;
        }
        if (area < 0.0) std::reverse(points.begin(), points.end());
        ClipEars(exact, points, hall.coarse);
    }
    return hall;
}

double RouteLength(const tNavMesh& nav, tPathSearch& search, const tNavPoint& s, const tNavPoint& t, bool& found)
{
    std::vector<int32_t> corners;
    found = search.Run(nav, s, t, corners) == tPathSearch::eFound;
    double length = 0.0;
    tNavPoint at = s;
    for (int32_t v : corners) {
        length += std::hypot(nav.Point(v).x - at.x, nav.Point(v).y - at.y);
        at = nav.Point(v);
    }
    return length + std::hypot(t.x - at.x, t.y - at.y);
}

TEST(NavTriangulation, AFineJitteredAndABoundaryOnlyHallGiveAlikePolygonsAndTheSameRoutes)
{
    const Hall hall = MakeHall(40, 7);
    const tNavMesh fine(hall.fine), coarse(hall.coarse);
    const double size = hall.cells * 20.0;
    EXPECT_NEAR(Area(fine), Area(coarse), 1e-6 * size * size);
    EXPECT_LE(fine.PolygonCount(), 2 * coarse.PolygonCount() + 2)
        << fine.PolygonCount() << " polygons from " << hall.fine.triangles.size() << " triangles, against "
        << coarse.PolygonCount();
    EXPECT_LE(coarse.PolygonCount(), 2 * fine.PolygonCount() + 2);
    // Every point of the fine floor is found: its corners (the inner ones
    // moved and then dropped), its triangles' centres and points on their
    // sides.
    std::vector<int32_t> located;
    for (const auto& tri : hall.fine.triangles) {
        const TVec2 &a = hall.fine.vertices[size_t(tri[0])], &b = hall.fine.vertices[size_t(tri[1])],
                    &c = hall.fine.vertices[size_t(tri[2])];
        for (const TVec2& p : {a, (a + b + c) / 3.0f, (a + b) / 2.0f, a + (c - a) * 0.3f}) {
            located.clear();
            fine.Locate({p.x, p.y}, located);
            if (located.empty()) {
                ADD_FAILURE() << "not located: " << p.x << "," << p.y;
                return;
            }
        }
    }
    // Routes across the partition and about the hall: the same lengths.
    std::mt19937 random(11);
    tPathSearch search;
    auto point = [&] {
        for (;;) {
            const tNavPoint p{double(random() % uint32_t(size * 10)) / 10.0, double(random() % uint32_t(size * 10)) / 10.0};
            if (hall.OnFloor(p.x, p.y)) return p;
        }
    };
    for (int q = 0; q < 200; ++q) {
        const tNavPoint s = point(), t = point();
        bool fineFound = false, coarseFound = false;
        const double a = RouteLength(fine, search, s, t, fineFound), b = RouteLength(coarse, search, s, t, coarseFound);
        EXPECT_TRUE(fineFound && coarseFound) << s.x << "," << s.y << " to " << t.x << "," << t.y;
        EXPECT_NEAR(a, b, 1e-6 * b + 1e-6) << s.x << "," << s.y << " to " << t.x << "," << t.y;
    }
}

}  // namespace

namespace {

TEST(NavTriangulation, OddFloorsKeepTheirAreaPartsAndEveryPointTheirTrianglesHold)
{
    // Small floors as they come from files: vertices (x, y) and triangles.
    struct Case {
        const char* name;
        std::vector<TVec2> vertices;
        std::vector<std::array<int32_t, 3>> triangles;
        double area;
        int parts;
    };
    const std::vector<TVec2> square3 = {{0, 0},  {10, 0},  {20, 0},  {30, 0},  {0, 10},  {10, 10}, {20, 10}, {30, 10},
                                        {0, 20}, {10, 20}, {20, 20}, {30, 20}, {0, 30},  {10, 30}, {20, 30}, {30, 30}};
    // Cells of the 3 x 3 grid above, two triangles each.
    auto cells = [](std::initializer_list<int> list) {
        std::vector<std::array<int32_t, 3>> out;
        for (int c : list) {
            const int32_t a = (c / 3) * 4 + c % 3, b = a + 1, d = a + 4, e = a + 5;
            out.push_back({a, b, e});
            out.push_back({a, e, d});
        }
        return out;
    };
    auto with = [](std::vector<std::array<int32_t, 3>> base, std::vector<std::array<int32_t, 3>> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const Case cases[] = {
        {"a grid with an inner vertex", square3, cells({0, 1, 2, 3, 4, 5, 6, 7, 8}), 900, 1},
        {"a ring round a hole", square3, cells({0, 1, 2, 3, 5, 6, 7, 8}), 800, 1},
        {"two cells meeting at a pinch", square3, cells({0, 4}), 200, 1},
        {"a pinch between two blocks", square3, cells({0, 1, 3, 4, 8}), 500, 1},
        {"two parts apart", square3, cells({0, 2, 6, 8}), 400, 4},
        {"repeated triangles, either way round", square3, with(cells({0, 1, 3, 4}), {{0, 1, 5}, {5, 1, 0}, {4, 5, 0}}),
         400, 1},
        {"flat triangles and one naming a vertex twice", square3,
         with(cells({0, 1, 3, 4}), {{0, 1, 2}, {4, 8, 12}, {5, 5, 6}, {0, 99, 1}}), 400, 1},
        {"a fan round a vertex with corners in a line",
         {{0, 0}, {10, 0}, {20, 0}, {20, 10}, {20, 20}, {10, 20}, {0, 20}, {0, 10}, {10, 10}},
         {{8, 0, 1}, {8, 1, 2}, {8, 2, 3}, {8, 3, 4}, {8, 4, 5}, {8, 5, 6}, {8, 6, 7}, {8, 7, 0}},
         400, 1},
        {"a fan turning clockwise", {{0, 0}, {20, 0}, {20, 20}, {0, 20}, {10, 10}},
         {{4, 1, 0}, {4, 2, 1}, {4, 3, 2}, {4, 0, 3}}, 400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tNavFloor floor;
        floor.vertices = c.vertices;
        floor.triangles = c.triangles;
        const tNavMesh nav(floor);
        EXPECT_NEAR(Area(nav), c.area, 1e-9);
        EXPECT_EQ(nav.PartCount(), c.parts);
        for (int32_t p = 0; size_t(p) < nav.PolygonCount(); ++p)
            for (int k = 0; k < nav.Size(p); ++k) {
                const tNavPoint &a = nav.Point(nav.Corner(p, k)), &b = nav.Point(nav.Corner(p, (k + 1) % nav.Size(p))),
                                &d = nav.Point(nav.Corner(p, (k + 2) % nav.Size(p)));
                EXPECT_GE((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x), 0.0) << "polygon " << p;
            }
        // Every corner, centre and side middle of a triangle with area.
        std::vector<int32_t> located;
        for (const auto& tri : c.triangles) {
            if (uint32_t(tri[0]) >= c.vertices.size() || uint32_t(tri[1]) >= c.vertices.size() ||
                uint32_t(tri[2]) >= c.vertices.size())
                continue;
            const TVec2 &a = c.vertices[size_t(tri[0])], &b = c.vertices[size_t(tri[1])], &d = c.vertices[size_t(tri[2])];
            if (Cross2(b - a, d - a) == 0.0f) continue;
            for (const TVec2& p : {a, b, d, (a + b + d) / 3.0f, (a + b) / 2.0f, (b + d) / 2.0f}) {
                located.clear();
                nav.Locate({p.x, p.y}, located);
                EXPECT_FALSE(located.empty()) << p.x << "," << p.y;
            }
        }
    }
}

}  // namespace

namespace {

TEST(NavTriangulation, AnyVertexAndTriangleOrderGivesAConsistentMeshOfTheFloorsArea)
{
    // The re-triangulation removes inner vertices in the order they are
    // numbered, each removal's ring made of what the earlier ones left:
    // numbered at random, the rings grow and the flips multiply. Whatever
    // the order, the polygons cover the floor's area once, each joined
    // edge is joined both ways along the same corners, and every triangle
    // of the floor is found.
    struct Room {
        const char* name;
        GridMeshSpec grid;
    };
    auto jittered = [](GridMeshSpec grid, uint32_t seed) {
        grid.jitter = 4;
        grid.jitterSeed = seed;
        return grid;
    };
    const Room rooms[] = {{"pillars", jittered(PillarRoom(), 1)},
                          {"holes", jittered(HoleRoom(3), 2)},
                          {"many holes, straight", ManyHoleRoom()}};
    enum Order { kDrawn, kShuffled, kShuffledAgain, kTrianglesReversed };
    for (const Room& room : rooms)
        for (Order order : {kDrawn, kShuffled, kShuffledAgain, kTrianglesReversed}) {
            SCOPED_TRACE(testing::Message() << room.name << ", order " << int(order));
            const tNavFloor drawn = NavFloorOf(GridDcombo(room.grid));
            tNavFloor floor = drawn;
            if (order == kShuffled || order == kShuffledAgain) {
                std::vector<int32_t> to(drawn.vertices.size());
                for (size_t i = 0; i < to.size(); ++i) to[i] = int32_t(i);
                std::mt19937 random(order == kShuffled ? 7u : 8u);
                std::shuffle(to.begin(), to.end(), random);
                for (size_t i = 0; i < to.size(); ++i) floor.vertices[size_t(to[i])] = drawn.vertices[i];
                for (auto& tri : floor.triangles)
                    for (int32_t& v : tri) v = to[size_t(v)];
            }
            if (order == kTrianglesReversed) std::reverse(floor.triangles.begin(), floor.triangles.end());
            double area = 0.0;
            for (const auto& tri : floor.triangles) {
                const TVec2 &a = floor.vertices[size_t(tri[0])], &b = floor.vertices[size_t(tri[1])],
                            &c = floor.vertices[size_t(tri[2])];
                area += std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x)) / 2.0;
            }
            const tNavMesh nav(floor);
            EXPECT_NEAR(Area(nav), area, 1e-9 * area);
            EXPECT_EQ(nav.PartCount(), 1);
            for (int32_t p = 0; size_t(p) < nav.PolygonCount(); ++p)
                for (int k = 0; k < nav.Size(p); ++k) {
                    const int32_t q = nav.Across(p, k);
                    if (q < 0) continue;
                    const int e = nav.AcrossEdge(p, k);
                    EXPECT_EQ(nav.Across(q, e), p) << "polygon " << p << " edge " << k;
                    EXPECT_EQ(nav.Corner(q, e), nav.Corner(p, (k + 1) % nav.Size(p))) << "polygon " << p << " edge " << k;
                    EXPECT_EQ(nav.Corner(q, (e + 1) % nav.Size(q)), nav.Corner(p, k)) << "polygon " << p << " edge " << k;
                }
            std::vector<int32_t> located;
            size_t lost = 0;
            for (const auto& tri : floor.triangles) {
                const TVec2 centre =
                    (floor.vertices[size_t(tri[0])] + floor.vertices[size_t(tri[1])] + floor.vertices[size_t(tri[2])]) / 3.0f;
                located.clear();
                nav.Locate({centre.x, centre.y}, located);
                lost += located.empty();
            }
            EXPECT_EQ(lost, 0u);
        }
}

TEST(NavTriangulation, RandomTriangleSoupsBuildConsistentMeshes)
{
    // Triangles over a few points in any order, overlapping, repeated,
    // flat or folded, with boundary lists or without: the build ends, and
    // its polygons, links and parts agree with each other.
    std::mt19937 random(3);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        tNavFloor floor;
        const int points = 3 + int(random() % 12);
        for (int i = 0; i < points; ++i) floor.vertices.emplace_back(float(random() % 5) * 10.0f, float(random() % 5) * 10.0f);
        for (int t = int(random() % 30); t > 0; --t)
            floor.triangles.push_back({int32_t(random() % uint32_t(points + 1)), int32_t(random() % uint32_t(points)),
                                       int32_t(random() % uint32_t(points))});
        const tNavMesh nav(floor, 3 + round % 14);
        std::vector<int32_t> located;
        for (int32_t p = 0; size_t(p) < nav.PolygonCount(); ++p) {
            SCOPED_TRACE(testing::Message() << "polygon " << p);
            EXPECT_GE(nav.Size(p), 3);
            if (nav.Size(p) < 3)
                continue;
            EXPECT_LE(nav.Size(p), kMaxPolygonCorners);
            if (nav.Size(p) > kMaxPolygonCorners)
                continue;
            EXPECT_GE(nav.Part(p), 0);
            EXPECT_LT(nav.Part(p), nav.PartCount());
            for (int k = 0; k < nav.Size(p); ++k) {
                SCOPED_TRACE(testing::Message() << "corner " << k);
                EXPECT_LT(size_t(nav.Corner(p, k)), nav.VertexCount());
                if (size_t(nav.Corner(p, k)) >= nav.VertexCount())
                    continue;
                const int32_t q = nav.Across(p, k);
                if (q < 0) continue;
                const int e = nav.AcrossEdge(p, k);
                EXPECT_LT(size_t(q), nav.PolygonCount());
                if (size_t(q) >= nav.PolygonCount())
                    continue;
                EXPECT_LT(e, nav.Size(q));
                if (e >= nav.Size(q))
                    continue;
                EXPECT_EQ(nav.Across(q, e), p);
                EXPECT_EQ(nav.Corner(q, e), nav.Corner(p, (k + 1) % nav.Size(p)));
                EXPECT_EQ(nav.Part(q), nav.Part(p));
            }
        }
        for (const TVec2& v : floor.vertices) nav.Locate({v.x, v.y}, located);
        for (int32_t p : located) EXPECT_LT(size_t(p), nav.PolygonCount());
    }
}

}  // namespace

namespace {

TEST(NavFloorRepair, FlatFoldedUnweldedAndScaledFloorsRouteAsTheCleanFloor)
{
    // The hall of the triangulation test drawn badly, built from plain
    // floor data: the same area, parts and route lengths as the clean
    // hall (whose routes the path tests hold against a plain A*), every
    // point of the clean floor located, folds listed. Before: a flat
    // triangle was located everywhere (straight routes through the
    // partition), a fold or an unwelded seam left false walls (wrong
    // lengths or no route), and the absolute tolerances grew with small
    // scales.
    const Hall hall = MakeHall(20, 5);
    const int side = hall.cells + 1;
    auto vertex = [&](int x, int y) { return int32_t(y * side + x); };
    tNavFloor flat = hall.fine;
    flat.vertices.emplace_back(10.0f, 0.0f);
    flat.triangles.push_back({vertex(0, 0), int32_t(flat.vertices.size() - 1), vertex(1, 0)});
    // And one inside, through the middle of a side.
    flat.vertices.push_back((flat.vertices[size_t(vertex(3, 3))] + flat.vertices[size_t(vertex(4, 3))]) / 2.0f);
    flat.triangles.push_back({vertex(3, 3), int32_t(flat.vertices.size() - 1), vertex(4, 3)});
    tNavFloor folded = hall.fine;
    // Inner corner (4, 5) dragged 36 units right, over its cell's side.
    folded.vertices[size_t(vertex(4, 5))] += TVec2(36, 2);
    tNavFloor unwelded = hall.fine;
    {
        // The cells right of column 3 use copies of the seam's vertices.
        std::vector<int32_t> copy(unwelded.vertices.size(), -1);
        for (int y = 0; y <= hall.cells; ++y) {
            copy[size_t(vertex(3, y))] = int32_t(unwelded.vertices.size());
            unwelded.vertices.push_back(unwelded.vertices[size_t(vertex(3, y))]);
        }
        for (auto& tri : unwelded.triangles) {
            const float cx = (unwelded.vertices[size_t(tri[0])].x + unwelded.vertices[size_t(tri[1])].x +
                              unwelded.vertices[size_t(tri[2])].x) / 3.0f;
            if (cx > 60.0f)
                for (int32_t& v : tri)
                    if (copy[size_t(v)] >= 0) v = copy[size_t(v)];
        }
    }
    auto scaled = [](tNavFloor floor, float scale) {
        for (TVec2& v : floor.vertices) v *= scale;
        return floor;
    };
    struct Case {
        const char* name;
        tNavFloor floor;
        float scale;
        size_t folds;
    };
    const Case cases[] = {
        {"flat triangles", flat, 1.0f, 0},
        {"a folded corner", folded, 1.0f, 1},
        {"a folded corner at 0.001", scaled(folded, 0.001f), 0.001f, 1},
        {"an unwelded seam", unwelded, 1.0f, 0},
        {"at 0.001", scaled(hall.fine, 0.001f), 0.001f, 0},
        {"at 1e5", scaled(hall.fine, 1e5f), 1e5f, 0},
        {"flat triangles at 0.02", scaled(flat, 0.02f), 0.02f, 0},
    };
    const tNavMesh clean(hall.fine);
    const double size = hall.cells * 20.0;
    tPathSearch search;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tNavMesh nav(c.floor);
        EXPECT_NEAR(Area(nav), Area(clean) * c.scale * c.scale, 1e-5 * size * size * c.scale * c.scale);
        EXPECT_EQ(nav.PartCount(), clean.PartCount());
        std::mt19937 random(17);
        auto point = [&] {
            for (;;) {
                const tNavPoint p{double(random() % uint32_t(size * 10)) / 10.0, double(random() % uint32_t(size * 10)) / 10.0};
                if (hall.OnFloor(p.x, p.y)) return p;
            }
        };
        for (int q = 0; q < 60; ++q) {
            const tNavPoint s = point(), t = point();
            const tNavPoint ss{s.x * c.scale, s.y * c.scale}, ts{t.x * c.scale, t.y * c.scale};
            bool found = false, cleanFound = false;
            const double length = RouteLength(nav, search, ss, ts, found) / c.scale;
            const double cleanLength = RouteLength(clean, search, s, t, cleanFound);
            ASSERT_TRUE(cleanFound);
            EXPECT_TRUE(found) << s.x << "," << s.y << " to " << t.x << "," << t.y;
            EXPECT_NEAR(length, cleanLength, 1e-3 + 1e-5 * cleanLength) << s.x << "," << s.y << " to " << t.x << "," << t.y;
            if (HasFailure()) return;
        }
    }
}

TEST(NavSort, RadixSortOrdersByKeyAndKeepsTheOrderOfEqualKeys)
{
    // Numbers of every sign and size, repeated, -0 beside +0; each with its
    // place in the list, so that equal keys show their order.
    std::mt19937 random(3);
    const double pool[] = {0.0, -0.0, 1.0, -1.0, 1e-300, -1e-300, 3.5, -3.5, 1e15, -1e15, 0.25, 7e7};
    std::vector<std::pair<double, int>> items;
    for (int i = 0; i < 3000; ++i) {
        const double base = pool[random() % std::size(pool)];
        items.emplace_back(random() % 2 ? base : base * double(random() % 1000), i);
    }
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<double, int>> scratch;
    RadixSort(items, scratch, [](const auto& item) { return OrderKey(item.first); });
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].second, expected[i].second) << i;
        if (items[i].second != expected[i].second) break;
    }
}

TEST(NavFacts, WallsOnTheFloorsHullAreLeftOutWhateverVerticesNoTriangleNames)
{
    // A hall of 20 x 10 cells with a partition standing on its lower wall:
    // the partition is a long wall; the outer walls lie on the floor's hull.
    // Vertices no triangle names (a door's far side, switched off) lie
    // outside it, and change nothing.
    GridMeshSpec grid = OpenGrid(20, 10, 16);
    for (int y = 0; y < 7; ++y) grid.kept[size_t(y * 20 + 10)] = 0;
    tNavFloor floor = NavFloorOf(GridDcombo(grid));
    const tNavMesh nav(floor);
    auto walls = [](const tNavMesh& mesh) {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const tNavWall& wall : mesh.Facts().Walls()) out.emplace_back(wall.va, wall.vb);
        return out;
    };
    ASSERT_EQ(walls(nav).size(), 3u);
    // The partition's sides and top: every wall's middle inside the hall.
    for (const tNavWall& wall : nav.Facts().Walls()) {
        const double x = (wall.a.x + wall.b.x) / 2.0, y = (wall.a.y + wall.b.y) / 2.0;
        EXPECT_TRUE(x > 0.0 && x < 320.0 && y > 0.0 && y < 160.0) << x << ", " << y;
    }
    floor.vertices.emplace_back(80.0f, -300.0f);
    floor.vertices.emplace_back(900.0f, 400.0f);
    floor.vertices.emplace_back(-50.0f, 80.0f);
    EXPECT_EQ(walls(tNavMesh(floor)), walls(nav));
}

}  // namespace
