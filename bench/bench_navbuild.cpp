// Building the nav mesh, and the first path query after a room loads.
//
// NavMeshBuild_Engine: tNavMesh from plain floor data of a hall of 110 x 100
// cells of 16 units (22,000 triangles before the pillars, every inner grid
// corner moved by up to 4 units), 24 pillars of 3 x 3 cells: the floor's
// boundary found, its inner vertices dropped, the constrained Delaunay
// flips, the merge, links, corners, parts and point grids (build_ms, the
// largest; triangles; polygons). NavMeshBuild_Reference: the least any
// build from the triangles does, sorting their edges to pair them.
// NavMeshBuild_Fan: a corridor of 30,000 x 20 units (and one twice as
// long), a corner every 30 units on its straight wall, fanned from the two
// corners of the other: 20,001 and 40,001 needle triangles.
// NavMeshBuild_WobblingWall: a strip of 40,000 triangles whose wall corners
// wobble in x by less than the weld distance.
// NavMeshBuild_TJunctionHall: a hall of 110 x 100 cells of 16 units whose
// odd columns are drawn in two rows of their own corners (T-junctions on
// every side they share with the even ones; 33,000 triangles): the union
// triangulated anew, the way a floor not drawn as a tiling takes.
// NavMeshBuild_RoomTiling: 20,000 rooms of random widths, each a rectangle
// of two triangles on its own corners, laid in rows against each other
// (every room meets its neighbours along parts of its sides: 40,000
// triangles, triangulated anew).
// NavMeshBuild_PillaredHallOverlap: a hall of 178 x 178 cells of 16 units,
// a pillar (a missing cell) every three cells, and one stray triangle
// drawn over the floor across a pillar's corner (56,407 triangles,
// triangulated anew).
// NavMeshBuild_CrossingLattice: 83 lattices of three walkways across
// three, each walkway two triangles on its own corners, crossing on no
// shared corner (996 triangles, 36 crossing corners a lattice).
// NavMeshBuild_Soup: 80,000 random triangles of whole-number corners, up to
// 4 units across, over a square of 1,000 units (overlapping, crossing).
// The floors below stand beside those above; each build is timed alike
// (build_ms, the largest; the mean is Google Benchmark's column):
// NavMeshBuild_RoundRoom_Engine: a round room of radius 1,000 fanned from
// its centre, 16,000 triangles round one corner (a tiling, kept as drawn:
// 16,000 outline corners, every one on the floor's hull);
// NavMeshBuild_RoundRoom_Reference: the plain edge sort of the same floor.
// NavMeshBuild_StripLattice: one lattice of 250 strips across 250, each
// strip two triangles on its own corners (500 triangles each way, 62,500
// strips crossing, no shared corner).
// NavMeshBuild_DenseSoup: 20,000 random triangles of whole-number corners
// up to 6 units apart over a square of 128 units (each point under about
// four triangles).
// NavMeshBuild_Wedges: 8,000 wedges of radius 1,000 round one point, each
// on its own corners, turning 2.5 times the step between their starts
// (every point under two or three of them; 16,000 sides through the
// point).
// NavMeshBuild_Slivers: 16,000 slivers stacked a quarter of a unit apart,
// each from its tip on x = 0 to its wide end (a unit) on x = 1,000 up to
// 20 units above or below its tip's height: each crosses about 80 others,
// most of its sides lying inside other slivers.
// PathFindBigRoomFirstQuery: a fresh load of that hall from its file bytes
// (the walk mesh's tables and the nav mesh built at load) and one query
// across it, all timed in thread CPU time (first_query_ms, the largest).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "firstquery.h"
#include "core/nav/navmesh.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "tests/support/gridmesh.h"

using namespace TR50;

namespace {

using TR50Bench::ThreadSeconds;

// The hall's file spec: grid corners that touch no wall moved by up to 4.
const TR50Test::DcomboSpec& BigHall()
{
    static const TR50Test::DcomboSpec spec = [] {
        TR50Test::GridMeshSpec grid = TR50Test::OpenGrid(110, 100, 16);
        for (int py = 10; py + 3 <= 90; py += 20)
            for (int px = 10; px + 3 <= 100; px += 18)
                for (int y = py; y < py + 3; ++y)
                    for (int x = px; x < px + 3; ++x) grid.kept[size_t(y * grid.columns + x)] = 0;
        TR50Test::DcomboSpec out = TR50Test::GridDcombo(grid);
        // A corner is on a wall when a cell round it is missing.
        auto kept = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < grid.columns && y < grid.rows && grid.kept[size_t(y * grid.columns + x)];
        };
        std::mt19937 random(5);
        for (int y = 0; y <= grid.rows; ++y)
            for (int x = 0; x <= grid.columns; ++x) {
                if (!(kept(x - 1, y - 1) && kept(x, y - 1) && kept(x - 1, y) && kept(x, y))) continue;
                auto& v = out.vertices[size_t(y * (grid.columns + 1) + x)];
                v.first = int16_t(v.first + int(random() % 9) - 4);
                v.second = int16_t(v.second + int(random() % 9) - 4);
            }
        return out;
    }();
    return spec;
}

tNavFloor BigHallFloor()
{
    tNavFloor floor;
    for (const auto& [x, y] : BigHall().vertices) floor.vertices.emplace_back(float(x), float(y));
    for (const auto& t : BigHall().triangles) floor.triangles.push_back({int32_t(t.v0), int32_t(t.v1), int32_t(t.v2)});
    return floor;
}

// The build's largest time over the runs, in build_ms.
void TimeBuilds(benchmark::State& state, const tNavFloor& floor)
{
    double most = 0.0;
    size_t polygons = 0;
    for (auto _ : state) {
        const double begin = ThreadSeconds();
        const tNavMesh nav(floor);
        most = std::max(most, ThreadSeconds() - begin);
        polygons = nav.PolygonCount();
        benchmark::DoNotOptimize(polygons);
    }
    state.counters["build_ms"] = most * 1e3;
    state.counters["triangles"] = double(floor.triangles.size());
    state.counters["polygons"] = double(polygons);
}

void BM_NavMeshBuild_Engine(benchmark::State& state) { TimeBuilds(state, BigHallFloor()); }
BENCHMARK(BM_NavMeshBuild_Engine)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_Fan(benchmark::State& state)
{
    const int steps = int(state.range(0));
    tNavFloor floor;
    for (int i = 0; i <= steps; ++i) floor.vertices.emplace_back(float(i * 30), 0.0f);
    const int32_t left = int32_t(floor.vertices.size()), right = left + 1;
    floor.vertices.emplace_back(0.0f, 20.0f);
    floor.vertices.emplace_back(float(steps * 30), 20.0f);
    for (int i = 0; i < steps; ++i) floor.triangles.push_back({i, i + 1, i < steps / 2 ? left : right});
    floor.triangles.push_back({steps / 2, right, left});
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_Fan)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_WobblingWall(benchmark::State& state)
{
    // Two walls 40 units apart, a corner every 2 units on each, x moved
    // by up to 0.03 units: within the weld distance (a millionth of the
    // floor's 40,000 units), so that a weld sweeping along x would compare
    // every corner of a wall with every other.
    const int rows = 20000;
    tNavFloor floor;
    std::mt19937 random(9);
    const float wobble = 0.03f;
    for (int y = 0; y <= rows; ++y)
        for (float x : {0.0f, 40.0f})
            floor.vertices.emplace_back(x + wobble * float(int(random() % 101) - 50) / 50.0f, float(2 * y));
    for (int y = 0; y < rows; ++y) {
        const int32_t a = 2 * y, b = a + 1, c = a + 3, d = a + 2;
        floor.triangles.push_back({a, b, c});
        floor.triangles.push_back({a, c, d});
    }
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_WobblingWall)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_TJunctionHall(benchmark::State& state)
{
    const int columns = 110, rows = 100;
    const float cell = 16.0f;
    tNavFloor floor;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) floor.vertices.emplace_back(float(x) * cell, float(y) * cell);
    auto corner = [&](int x, int y) { return int32_t(y * (columns + 1) + x); };
    auto add = [&](float x, float y) {
        floor.vertices.emplace_back(x, y);
        return int32_t(floor.vertices.size() - 1);
    };
    auto quad = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        floor.triangles.push_back({a, b, c});
        floor.triangles.push_back({a, c, d});
    };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            if (x % 2 == 0) {
                quad(corner(x, y), corner(x + 1, y), corner(x + 1, y + 1), corner(x, y + 1));
                continue;
            }
            const int32_t left = add(float(x) * cell, (float(y) + 0.5f) * cell), right = add(float(x + 1) * cell, (float(y) + 0.5f) * cell);
            quad(corner(x, y), corner(x + 1, y), right, left);
            quad(left, right, corner(x + 1, y + 1), corner(x, y + 1));
        }
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_TJunctionHall)->Unit(benchmark::kMillisecond);

// A rectangle of two triangles on its own four corners.
void AddRoom(tNavFloor& floor, float x0, float y0, float x1, float y1)
{
    const int32_t a = int32_t(floor.vertices.size());
    floor.vertices.emplace_back(x0, y0);
    floor.vertices.emplace_back(x1, y0);
    floor.vertices.emplace_back(x1, y1);
    floor.vertices.emplace_back(x0, y1);
    floor.triangles.push_back({a, a + 1, a + 2});
    floor.triangles.push_back({a, a + 2, a + 3});
}

void BM_NavMeshBuild_RoomTiling(benchmark::State& state)
{
    tNavFloor floor;
    std::mt19937 random(11);
    const int rows = 100, perRow = 200;
    for (int y = 0; y < rows; ++y) {
        // Widths of 8 to 24 units, scaled so that every row is 3,200 wide.
        std::vector<int> widths(perRow);
        int total = 0;
        for (int& w : widths) total += (w = 8 + int(random() % 17));
        float x = 0.0f;
        for (int k = 0; k < perRow; ++k) {
            const float next = k + 1 == perRow ? 3200.0f : x + float(widths[size_t(k)]) * 3200.0f / float(total);
            AddRoom(floor, std::round(x), float(16 * y), std::round(next), float(16 * y + 16));
            x = next;
        }
    }
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_RoomTiling)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_PillaredHallOverlap(benchmark::State& state)
{
    const int side = 178;
    const float cell = 16.0f;
    tNavFloor floor;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) floor.vertices.emplace_back(float(x) * cell, float(y) * cell);
    auto corner = [&](int x, int y) { return int32_t(y * (side + 1) + x); };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (x % 3 == 1 && y % 3 == 1) continue;
            floor.triangles.push_back({corner(x, y), corner(x + 1, y), corner(x + 1, y + 1)});
            floor.triangles.push_back({corner(x, y), corner(x + 1, y + 1), corner(x, y + 1)});
        }
    // The stray triangle: over the pillar at cell (85, 85) and the floor
    // beside it, on its own corners.
    const int32_t a = int32_t(floor.vertices.size());
    floor.vertices.emplace_back(84.5f * cell, 84.3f * cell);
    floor.vertices.emplace_back(86.7f * cell, 85.2f * cell);
    floor.vertices.emplace_back(85.1f * cell, 86.6f * cell);
    floor.triangles.push_back({a, a + 1, a + 2});
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_PillaredHallOverlap)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_CrossingLattice(benchmark::State& state)
{
    tNavFloor floor;
    for (int tile = 0; tile < 83; ++tile) {
        const float ox = float(tile % 10) * 120.0f, oy = float(tile / 10) * 120.0f;
        for (int k = 0; k < 3; ++k) {
            AddRoom(floor, ox + 0.5f, oy + 10.3f + 35.1f * float(k), ox + 107.9f, oy + 17.2f + 35.1f * float(k));
            AddRoom(floor, ox + 10.3f + 35.1f * float(k), oy + 0.5f, ox + 17.2f + 35.1f * float(k), oy + 107.9f);
        }
    }
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_CrossingLattice)->Unit(benchmark::kMillisecond);

// 'count' random triangles of whole-number corners on their own, each
// corner within 'reach' of the first, the first anywhere in 'span' x 'span'.
tNavFloor RandomSoup(uint32_t seed, int count, int span, int reach)
{
    tNavFloor floor;
    std::mt19937 random(seed);
    auto draw = [&random](int below) { return int(random() % unsigned(below)); };
    for (int t = 0; t < count; ++t) {
        const int x = draw(span), y = draw(span);
        const int32_t a = int32_t(floor.vertices.size());
        floor.vertices.emplace_back(float(x), float(y));
        floor.vertices.emplace_back(float(x + 1 + draw(reach)), float(y + draw(reach)));
        floor.vertices.emplace_back(float(x + draw(reach)), float(y + 1 + draw(reach)));
        floor.triangles.push_back({a, a + 1, a + 2});
    }
    return floor;
}

void BM_NavMeshBuild_Soup(benchmark::State& state) { TimeBuilds(state, RandomSoup(13, 80000, 997, 4)); }
BENCHMARK(BM_NavMeshBuild_Soup)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_Reference(benchmark::State& state)
{
    const tNavFloor floor = BigHallFloor();
    for (auto _ : state) {
        std::vector<std::pair<uint64_t, int32_t>> edges;
        edges.reserve(floor.triangles.size() * 3);
        for (size_t t = 0; t < floor.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const uint64_t a = uint32_t(floor.triangles[t][size_t(k)]), b = uint32_t(floor.triangles[t][size_t((k + 1) % 3)]);
                edges.emplace_back(std::min(a, b) << 32 | std::max(a, b), int32_t(t * 4 + size_t(k)));
            }
        std::sort(edges.begin(), edges.end());
        benchmark::DoNotOptimize(edges.data());
    }
    state.counters["triangles"] = double(floor.triangles.size());
}
BENCHMARK(BM_NavMeshBuild_Reference)->Unit(benchmark::kMillisecond);

// The plain edge sort of a floor's triangles: the least any build does.
void SortEdges(benchmark::State& state, const tNavFloor& floor)
{
    for (auto _ : state) {
        std::vector<std::pair<uint64_t, int32_t>> edges;
        edges.reserve(floor.triangles.size() * 3);
        for (size_t t = 0; t < floor.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const uint64_t a = uint32_t(floor.triangles[t][size_t(k)]), b = uint32_t(floor.triangles[t][size_t((k + 1) % 3)]);
                edges.emplace_back(std::min(a, b) << 32 | std::max(a, b), int32_t(t * 4 + size_t(k)));
            }
        std::sort(edges.begin(), edges.end());
        benchmark::DoNotOptimize(edges.data());
    }
    state.counters["triangles"] = double(floor.triangles.size());
}

// The floors beside the ones above, drawn as their comments at the top say.
const double kTurn = 6.283185307179586;

tNavFloor RoundRoom()
{
    const int n = 16000;
    tNavFloor floor;
    floor.vertices.emplace_back(0.0f, 0.0f);
    for (int k = 0; k < n; ++k) {
        const double a = kTurn * double(k) / double(n);
        floor.vertices.emplace_back(float(1000.0 * std::cos(a)), float(1000.0 * std::sin(a)));
    }
    for (int k = 0; k < n; ++k) floor.triangles.push_back({0, 1 + k, 1 + (k + 1) % n});
    return floor;
}

void BM_NavMeshBuild_RoundRoom_Engine(benchmark::State& state) { TimeBuilds(state, RoundRoom()); }
BENCHMARK(BM_NavMeshBuild_RoundRoom_Engine)->Unit(benchmark::kMillisecond);
void BM_NavMeshBuild_RoundRoom_Reference(benchmark::State& state) { SortEdges(state, RoundRoom()); }
BENCHMARK(BM_NavMeshBuild_RoundRoom_Reference)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_StripLattice(benchmark::State& state)
{
    tNavFloor floor;
    const float length = 250.0f * 12.1f + 10.0f;
    for (int k = 0; k < 250; ++k) {
        const float at = 10.3f + 12.1f * float(k);
        AddRoom(floor, 0.5f, at, length, at + 3.9f);
        AddRoom(floor, at, 0.5f, at + 3.9f, length);
    }
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_StripLattice)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_DenseSoup(benchmark::State& state) { TimeBuilds(state, RandomSoup(17, 20000, 128, 6)); }
BENCHMARK(BM_NavMeshBuild_DenseSoup)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_Wedges(benchmark::State& state)
{
    const int n = 8000;
    tNavFloor floor;
    auto rim = [&](double step) {
        const double a = kTurn * step / double(n);
        floor.vertices.emplace_back(float(1000.0 * std::cos(a)), float(1000.0 * std::sin(a)));
    };
    for (int k = 0; k < n; ++k) {
        const int32_t a = int32_t(floor.vertices.size());
        floor.vertices.emplace_back(0.0f, 0.0f);
        rim(double(k));
        rim(double(k) + 2.5);
        floor.triangles.push_back({a, a + 1, a + 2});
    }
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_Wedges)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NavMeshBuild_Slivers(benchmark::State& state)
{
    tNavFloor floor;
    std::mt19937 random(19);
    for (int t = 0; t < 16000; ++t) {
        const float y = float(t) / 4.0f, end = y + float(int(random() % 320)) / 8.0f - 20.0f;
        const int32_t a = int32_t(floor.vertices.size());
        floor.vertices.emplace_back(0.0f, y);
        floor.vertices.emplace_back(1000.0f, end);
        floor.vertices.emplace_back(1000.0f, end + 1.0f);
        floor.triangles.push_back({a, a + 1, a + 2});
    }
    TimeBuilds(state, floor);
}
BENCHMARK(BM_NavMeshBuild_Slivers)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PathFindBigRoomFirstQuery(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = TR50Test::WriteDcombo(BigHall());
    const size_t unfound = TR50Bench::TimeFirstQueries(
        state, bytes, [](size_t) { return std::make_pair(TVec2(5, 5), TVec2(1755, 1595)); });
    state.counters["triangles"] = double(BigHall().triangles.size());
    state.counters["no_route"] = double(unfound);
}
BENCHMARK(BM_PathFindBigRoomFirstQuery)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
