// Path finding on a walk mesh of about 1,760 triangles: a room of 40 x 25
// cells of 20 units with 30 square pillars cut out, so that its boundary
// holds about 370 vertices. Start and target sit in opposite corners with
// no straight line between them.
//
// PathFind: one visibility-graph FindPath (graph already built) against a
// plain A* over the triangles' adjacency by centroid distance, the start and
// goal triangles found by the mesh's own point test.
// VisibilityBuild: rebuilding the boundary and its visibility graph.
#include <benchmark/benchmark.h>

#include <cmath>
#include <queue>
#include <utility>
#include <vector>

#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "tests/support/gridmesh.h"

using namespace TR50;

namespace {

const TVec2 kStart(5, 5);
const TVec2 kTarget(795, 495);

tMesh& Room()
{
    static tMesh* mesh = [] {
        auto* m = new tMesh();
        const std::vector<uint8_t> bytes = TR50Test::WriteDcombo(TR50Test::GridDcombo(TR50Test::PillarRoom()));
        m->LoadFromBytes(bytes.data(), bytes.size());
        return m;
    }();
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

}  // namespace
