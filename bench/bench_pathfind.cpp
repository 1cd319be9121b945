// Path finding on a walk mesh of about 1,760 triangles: a room of 40 x 25
// cells of 20 units with 30 square pillars cut out, so that its boundary
// holds about 370 vertices. Start and target sit in opposite corners with
// no straight line between them.
//
// PathFind: one visibility-graph FindPath (its links tested and remembered
// by earlier runs) against a plain A* over the triangles' adjacency by
// centroid distance, the start and goal triangles found by the mesh's own
// point test.
// VisibilityBuild: rebuilding the boundary and numbering its graph's nodes
// (links are tested by the searches).
//
// PathFindLarge: a room of about 5,100 triangles with 70 holes and a
// boundary of about 700 vertices (LargeHoleRoom), one query per iteration
// over a fixed set of 256 start and target pairs, as a walker asks at every
// waypoint. The engine's visibility-graph FindPath against a plain A* over
// the full graph (its corner links tested once, before the runs): every
// corner tested for a straight walk from the start and to the target, then
// a binary heap over the corners' links. Both report the median, 99th
// percentile and largest thread CPU time of one query (p50_us, p99_us,
// max_us).
//
// PathFindHoles: the same over a room of 5,072 triangles with 280 holes and
// a boundary of 1,336 vertices (ManyHoleRoom). The engine
// also reports boundary_vertices and unarrived: of the 256 walks from start
// to target, each asking again at every waypoint, those that did not arrive
// (every target is reachable, so it must be 0). PathFindHolesFirstQuery:
// the first query after the room loads (timed alone in thread CPU time, the
// load left out), with its median and largest time as first_query_p50_ms
// and first_query_ms.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <set>
#include <utility>
#include <vector>

#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "tests/support/gridmesh.h"

using namespace TR50;

namespace {

const TVec2 kStart(5, 5);
const TVec2 kTarget(795, 495);

// A room made from the grid spec, loaded once and kept for the program's
// life.
tMesh* LoadRoom(const TR50Test::GridMeshSpec& spec)
{
    auto* m = new tMesh();
    const std::vector<uint8_t> bytes = TR50Test::WriteDcombo(TR50Test::GridDcombo(spec));
    m->LoadFromBytes(bytes.data(), bytes.size());
    return m;
}

tMesh& Room()
{
    static tMesh* mesh = LoadRoom(TR50Test::PillarRoom());
    return *mesh;
}

// A* over triangle centroids; returns the number of triangles on the route.
int ReferenceRoute(const tMesh& mesh, TVec2 from, TVec2 to)
{
    const int start = mesh.PolyCollide(from), goal = mesh.PolyCollide(to);
    if (start < 0 || goal < 0) return 0;
    const auto& tris = mesh.GetTriangles();
    std::vector<float> g(tris.size(), INFINITY);
    std::vector<int> parent(tris.size(), -1);
    std::vector<bool> closed(tris.size(), false);
    using Entry = std::pair<float, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    g[size_t(start)] = 0;
    open.emplace(tris[size_t(start)].centroid.Distance(to), start);
    while (!open.empty()) {
        const int c = open.top().second;
        open.pop();
        if (closed[size_t(c)]) continue;
        closed[size_t(c)] = true;
        if (c == goal) break;
        for (int n : tris[size_t(c)].neighbours) {
            if (n < 0) break;
            const float candidate = g[size_t(c)] + tris[size_t(n)].centroid.Distance(tris[size_t(c)].centroid);
            if (closed[size_t(n)] || !(candidate < g[size_t(n)])) continue;
            g[size_t(n)] = candidate;
            parent[size_t(n)] = c;
            open.emplace(candidate + tris[size_t(n)].centroid.Distance(to), n);
        }
    }
    int length = 0;
    for (int k = goal; k >= 0; k = parent[size_t(k)]) ++length;
    return length;
}

void BM_PathFind_Engine(benchmark::State& state)
{
    const tMesh& mesh = Room();
    if (mesh.CanWalkStraight(kStart, kTarget) || mesh.GetBoundaryVerts().size() < 300) {
        state.SkipWithError("the room does not need a detour");
        return;
    }
    TVec2 waypoint;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindPathVisibilityGraph({kStart, kTarget, false, &mesh}, waypoint));
        benchmark::DoNotOptimize(waypoint);
    }
    state.counters["triangles"] = double(mesh.GetTriangles().size());
    state.counters["boundary"] = double(mesh.GetBoundaryVerts().size());
    state.counters["route"] = double(gPathPoints.size());
}
BENCHMARK(BM_PathFind_Engine)->Unit(benchmark::kMicrosecond);

void BM_PathFind_Reference(benchmark::State& state)
{
    const tMesh& mesh = Room();
    int length = 0;
    for (auto _ : state) {
        length = ReferenceRoute(mesh, kStart, kTarget);
        benchmark::DoNotOptimize(length);
    }
    state.counters["route"] = double(length);
}
BENCHMARK(BM_PathFind_Reference)->Unit(benchmark::kMicrosecond);

void BM_VisibilityBuild(benchmark::State& state)
{
    tMesh mesh;
    const std::vector<uint8_t> bytes = TR50Test::WriteDcombo(TR50Test::GridDcombo(TR50Test::PillarRoom()));
    mesh.LoadFromBytes(bytes.data(), bytes.size());
    for (auto _ : state) mesh.BuildBoundary();
}
BENCHMARK(BM_VisibilityBuild)->Unit(benchmark::kMillisecond);

tMesh& LargeRoom()
{
    static tMesh* mesh = LoadRoom(TR50Test::LargeHoleRoom());
    return *mesh;
}

// 256 start and target pairs inside walkable cells of a 1280 x 880 grid
// room, off the grid lines.
std::vector<std::pair<TVec2, TVec2>> MakePairs(const TR50Test::GridMeshSpec& grid)
{
    const TR50Test::GridArea area(grid);
    uint32_t state = 12345u;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(range));
    };
    auto point = [&] {
        for (;;) {
            const TVec2 p(float(next(12800)) / 10.0f + 0.05f, float(next(8800)) / 10.0f + 0.05f);
            if (area.Cell(p) >= 0 && std::fmod(p.x, 20.0f) > 0.5f && std::fmod(p.y, 20.0f) > 0.5f) return p;
        }
    };
    std::vector<std::pair<TVec2, TVec2>> list;
    while (list.size() < 256) {
        const TVec2 s = point(), t = point();
        list.emplace_back(s, t);
    }
    return list;
}

const std::vector<std::pair<TVec2, TVec2>>& LargePairs()
{
    static const std::vector<std::pair<TVec2, TVec2>> pairs = MakePairs(TR50Test::LargeHoleRoom());
    return pairs;
}

double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void ReportQueryTimes(benchmark::State& state, std::vector<double>& seconds)
{
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    auto at = [&](double q) { return seconds[std::min(seconds.size() - 1, size_t(q * double(seconds.size())))] * 1e6; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = seconds.back() * 1e6;
}

// The full visibility graph, for the plain search: every pair of corners
// tested for a straight walk (smaller vertex index first).
struct FullGraph {
    std::vector<TVec2> point;                // by node; 0 and 1 unused
    std::vector<std::vector<int32_t>> links;  // by node, ascending
};

FullGraph BuildFullGraph(const tMesh& mesh)
{
    FullGraph graph;
    std::vector<int32_t> order;
    for (const auto& [index, record] : mesh.GetBoundaryVerts()) order.push_back(index);
    graph.point.assign(order.size() + 2, TVec2(0, 0));
    graph.links.resize(order.size() + 2);
    for (size_t q = 0; q < order.size(); ++q) graph.point[q + 2] = mesh.GetVertexOrZero(order[q]);
    for (size_t q = 0; q < order.size(); ++q)
        for (size_t r = q + 1; r < order.size(); ++r) {
            if (!mesh.CanWalkStraight(graph.point[q + 2], graph.point[r + 2])) continue;
            graph.links[q + 2].push_back(int32_t(r + 2));
            graph.links[r + 2].push_back(int32_t(q + 2));
        }
    return graph;
}

// The plain search over the full visibility graph; true when a route was
// found (straight or through corners).
bool ReferenceVisibilityRoute(const tMesh& mesh, const FullGraph& graph, TVec2 s, TVec2 t)
{
    if (mesh.CanWalkStraight(s, t)) return true;
    const size_t count = graph.point.size();
    std::vector<TVec2> point = graph.point;
    std::vector<int32_t> fromStart;
    std::vector<bool> toGoal(count, false);
    point[0] = s;
    point[1] = t;
    for (size_t n = 2; n < count; ++n) {
        if (mesh.CanWalkStraight(s, point[n])) fromStart.push_back(int32_t(n));
        if (mesh.CanWalkStraight(t, point[n])) toGoal[n] = true;
    }
    std::vector<float> g(count, INFINITY);
    std::vector<bool> closed(count, false);
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    g[0] = 0;
    open.emplace(s.Distance(t), 0);
    auto relax = [&](int32_t c, int32_t n) {
        const float candidate = g[size_t(c)] + point[size_t(c)].Distance(point[size_t(n)]);
        if (closed[size_t(n)] || !(candidate < g[size_t(n)])) return;
        g[size_t(n)] = candidate;
        open.emplace(candidate + point[size_t(n)].Distance(t), n);
    };
    while (!open.empty()) {
        const int32_t c = open.top().second;
        open.pop();
        if (closed[size_t(c)]) continue;
        closed[size_t(c)] = true;
        if (c == 1) return true;
        if (c == 0) {
            for (int32_t n : fromStart) relax(c, n);
            continue;
        }
        for (int32_t n : graph.links[size_t(c)]) relax(c, n);
        if (toGoal[size_t(c)]) relax(c, 1);
    }
    return false;
}

// The engine's FindPath, one query per iteration over the pairs in turn,
// each timed in thread time.
void RunEngineQueries(benchmark::State& state, const tMesh& mesh, const std::vector<std::pair<TVec2, TVec2>>& pairs)
{
    std::vector<double> seconds;
    size_t i = 0, found = 0;
    TVec2 waypoint;
    // The mesh copies its corners on the first search after a load.
    FindPathVisibilityGraph({pairs[0].first, pairs[0].second, false, &mesh}, waypoint);
    for (auto _ : state) {
        const auto& [s, t] = pairs[i++ % pairs.size()];
        const double begin = ThreadSeconds();
        found += FindPathVisibilityGraph({s, t, false, &mesh}, waypoint);
        seconds.push_back(ThreadSeconds() - begin);
        benchmark::DoNotOptimize(waypoint);
    }
    ReportQueryTimes(state, seconds);
    state.counters["found"] = double(found) / double(std::max<size_t>(1, i));
}

void BM_PathFindLarge_Engine(benchmark::State& state)
{
    const tMesh& mesh = LargeRoom();
    const auto& pairs = LargePairs();
    if (mesh.GetTriangles().size() < 5000) {
        state.SkipWithError("the large room is not as planned");
        return;
    }
    RunEngineQueries(state, mesh, pairs);
    state.counters["triangles"] = double(mesh.GetTriangles().size());
    state.counters["boundary"] = double(mesh.GetBoundaryEdges().size());
}
BENCHMARK(BM_PathFindLarge_Engine)->Unit(benchmark::kMicrosecond);

// The plain search over the full graph, one query per iteration over the
// pairs in turn, each timed in thread time.
void RunReferenceQueries(benchmark::State& state, const tMesh& mesh, const FullGraph& graph,
                         const std::vector<std::pair<TVec2, TVec2>>& pairs)
{
    std::vector<double> seconds;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const auto& [s, t] = pairs[i++ % pairs.size()];
        const double begin = ThreadSeconds();
        found += ReferenceVisibilityRoute(mesh, graph, s, t);
        seconds.push_back(ThreadSeconds() - begin);
    }
    ReportQueryTimes(state, seconds);
    state.counters["found"] = double(found) / double(std::max<size_t>(1, i));
}

void BM_PathFindLarge_Reference(benchmark::State& state)
{
    const tMesh& mesh = LargeRoom();
    static const FullGraph graph = BuildFullGraph(mesh);
    RunReferenceQueries(state, mesh, graph, LargePairs());
}
BENCHMARK(BM_PathFindLarge_Reference)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> HolesBytes()
{
    return TR50Test::WriteDcombo(TR50Test::GridDcombo(TR50Test::ManyHoleRoom()));
}

tMesh& HolesRoom()
{
    static tMesh* mesh = LoadRoom(TR50Test::ManyHoleRoom());
    return *mesh;
}

const std::vector<std::pair<TVec2, TVec2>>& HolesPairs()
{
    static const std::vector<std::pair<TVec2, TVec2>> pairs = MakePairs(TR50Test::ManyHoleRoom());
    return pairs;
}

// Walks from s towards t, asking again at every waypoint as a walker does;
// true when it arrives.
bool WalkArrives(const tMesh& mesh, TVec2 s, TVec2 t)
{
    TVec2 at = s;
    for (int legs = 0; at != t && legs < 256; ++legs) {
        TVec2 next;
        if (!FindPathVisibilityGraph({at, t, false, &mesh}, next)) return false;
        at = next;
    }
    return at == t;
}

void BM_PathFindHoles_Engine(benchmark::State& state)
{
    const tMesh& mesh = HolesRoom();
    const auto& pairs = HolesPairs();
    if (mesh.GetTriangles().size() < 4800 || mesh.GetBoundaryVerts().size() < 1300) {
        state.SkipWithError("the room with many holes is not as planned");
        return;
    }
    RunEngineQueries(state, mesh, pairs);
    size_t unarrived = 0;
    for (const auto& [s, t] : pairs) unarrived += !WalkArrives(mesh, s, t);
    state.counters["triangles"] = double(mesh.GetTriangles().size());
    state.counters["boundary_vertices"] = double(mesh.GetBoundaryVerts().size());
    state.counters["unarrived"] = double(unarrived);
}
BENCHMARK(BM_PathFindHoles_Engine)->Unit(benchmark::kMicrosecond);

void BM_PathFindHoles_Reference(benchmark::State& state)
{
    const tMesh& mesh = HolesRoom();
    static const FullGraph graph = BuildFullGraph(mesh);
    RunReferenceQueries(state, mesh, graph, HolesPairs());
}
BENCHMARK(BM_PathFindHoles_Reference)->Unit(benchmark::kMicrosecond);

// A fresh load of the room, then one query (the only part timed, in thread
// CPU time): the first query pays for the mesh's query tables and every
// link it tests.
void BM_PathFindHolesFirstQuery(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = HolesBytes();
    const auto& pairs = HolesPairs();
    std::vector<double> seconds;
    size_t i = 0;
    TVec2 waypoint;
    for (auto _ : state) {
        tMesh mesh;
        mesh.LoadFromBytes(bytes.data(), bytes.size());
        const auto& [s, t] = pairs[i++ % pairs.size()];
        const double begin = ThreadSeconds();
        benchmark::DoNotOptimize(FindPathVisibilityGraph({s, t, false, &mesh}, waypoint));
        const double took = ThreadSeconds() - begin;
        state.SetIterationTime(took);
        seconds.push_back(took);
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) {
        state.counters["first_query_p50_ms"] = seconds[seconds.size() / 2] * 1e3;
        state.counters["first_query_ms"] = seconds.back() * 1e3;
    }
}
BENCHMARK(BM_PathFindHolesFirstQuery)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
