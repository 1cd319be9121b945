// Path finding on walk meshes made from grids (tests/support/gridmesh.h).
//
// PathFind: one FindShortestPath on a room of about 1,760 triangles (40 x 25
// cells of 20 units with 30 square pillars, about 370 boundary vertices),
// start and target in opposite corners, against a plain A* over the
// triangles' adjacency by centroid distance.
// VisibilityBuild: rebuilding the boundary (and with it the nav mesh).
//
// The rooms below are asked one query per iteration over a fixed set of 256
// start and target pairs, as a walker asks at every waypoint; each query is
// timed alone in thread CPU time (p50_us, p99_us, max_us). The engine's
// FindShortestPath runs against the reference: the plain A* over the full
// visibility graph of the boundary corners (the start linked to every
// corner it can walk straight to, every corner that can walk straight to
// the target linked to the goal), whose corner links are tested with the
// mesh's straight-walk test once, the first time the reference needs them,
// and remembered. The engine also reports corners (boundary vertices),
// unarrived (of the walks over the pairs, each asking again at every
// waypoint, those that did not arrive; every target is reachable, so 0),
// length_mismatch (pairs whose route length differs from the reference's by
// more than 0.01, checked on the first 64) and path_bytes (the path
// finder's data after the runs).
// PathFindLarge: about 5,100 triangles with 70 holes, 700 corners.
// PathFindHoles: 5,072 triangles with 280 holes, 1,336 corners.
// PathFindCorridor: a corridor folding back on itself between ten walls one
// cell thick with gaps at alternate ends (the walls' sides drawn as rows of
// corners in a line): about 2,270 corners; half the pairs run end to end.
// PathFindMaze: 79 x 79 cells of 8 units with one-cell holes at odd rows and
// columns and jagged outer walls: about 6,200 corners, nearly all reflex.
// PathFindMazeMemory: the path finder's bytes before and after 100,000
// random queries on the maze.
// PathFindHall: a hall of 80 x 80 cells of 20 units (1,600 square) with a
// partition down the middle open at the far end, its inner vertices moved
// by up to four units (12,644 small triangles, 476 corners); every query
// runs from one side of the partition to the other.
// PathFindJaggedCorridor, PathFindJaggedMaze: the corridor (20-unit cells,
// about 2,250 corners) and a maze of 79 x 79 cells of 20 units (about 6,200
// corners) with every vertex, wall corners too, moved by up to four units.
// PathFindUnreachable: the maze of 8-unit cells with its last three columns
// sealed off by a cut column; every target lies in the sealed part.
// PathFindPillarHall, PathFindBigPillarHall: halls of 99 x 99 and 112 x 112
// cells of 20 units with the hall's partition, a one-cell pillar every
// three cells and ten more near the bottom wall (gridmesh.h PillarHall):
// 4,598 and 5,892 corners, one part; every query runs from one side of the
// partition to the other.
// PathFindStaggeredHall: the 112 x 112 hall with every other row of pillars
// a cell to the left (5,892 corners), every pair in the top quarter, far
// from the partition's opening at the bottom: the most work per query of
// these rooms.
// PathFindNamedStaggeredHall: the staggered hall as a room author drew it
// (bench/data/staggered_hall.dcombo, loaded as it is: 150 x 150 cells of 20
// units, jittered, 14,172 triangles, 5,892 corners, a partition down the
// middle open at the bottom), every pair from the left half of its top
// quarter to the right half, far from the opening.
// PathFindHugePillarHall: a pillared hall of 236 x 236 cells (99,000
// triangles, the staggered pillars, the partition), pairs as on the named
// hall: the worst query (max_us) is the one a click may cost.
// PathFindHugePillarHallWalks: ten walks of the real walker across that
// hall (as the benchmark's pairs), frame by frame, each by a walker made
// for it, the floor's tables (nav mesh, point grid) built before:
// frames_over_budget counts the frames whose path work passed the query
// budget, worst_frame_us the most a frame's walking took (thread time),
// queries the path queries the ten walks asked (one per walk when the
// walker follows its route).
// PathFindJitteredHugeHall: the 99,000-triangle hall with every corner,
// the walls' and the pillars' too, moved by up to four units (jagged
// walls, pillars of four random corners), pairs as on the named hall; no
// reference.
// PathFindFlatTriangles: the 70-hole room with a flat triangle (three wall
// corners in a line) on every fourth cell of its top wall.
// PathFindSmallScale: the 70-hole room baked to a hundredth of its size.
// The walks behind unarrived are the real walker's (tGirl over a scene
// whose ground is the room, frame by frame as the game steps it, planning
// again wherever it does) over the first 64 pairs.
// ClickReach: the click's reachable point (ClosestReachablePoint) on an
// open hall of 100 x 100 cells (20,000 triangles), from its middle to
// clicks inside it and up to 200 units outside it; the reference is the
// scan that locates every triangle's centroid.
// Every engine run also counts polygons (the nav mesh's), no_route (timed
// queries answered with no route), fallback_routes (timed queries answered
// past the exact search's budget), peak_query_bytes (the most one query's
// buffers held), the work of the timed queries (work_p50, work_p99,
// work_max: tPathWork::Total, what the budget counts), the page faults each
// took (faults_p50, faults_p99, faults_max: its buffers' fresh pages) and
// its time per unit of that work (unit_p50_ns, unit_p99_ns, unit_max_ns;
// on queries of little work, the query's fixed costs show). The fallback
// forced on every pair (a budget of one unit): forced_p50_us, forced_p99_us,
// forced_max_us, its steps (forced_steps_p99: corners taken, portals and
// funnel steps) and, on the checked pairs, forced_excess, its worst route's
// excess over the shortest.
// ...FirstQuery: a fresh load of the room (which builds its nav mesh) and
// one query, timed together in thread CPU time, the query paying for the
// mesh's query tables: first_query_p50_ms and first_query_ms (the largest).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <map>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "firstquery.h"
#include "core/nav/navmesh.h"
#include "game/world/actorenums.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "game/world/scene.h"
#include "tests/support/exhaustivereach.h"
#include "tests/support/gridmesh.h"
#include "tests/support/pathfinder.h"

namespace TR50 {

// Sets the walker's state that only other actor topics set.
struct tGirlWalkProbe {
    static void SetMode(tGirl& g, int mode) { g.m_mode = static_cast<MODE>(mode); }
    static void FinishTurn(tGirl& g) { g.m_currentFacing = g.m_desiredFacing; }
};

}  // namespace TR50

using namespace TR50;
using TR50Test::Finder;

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
        benchmark::DoNotOptimize(Finder().FindShortestPath({kStart, kTarget, false, &mesh}, waypoint));
        benchmark::DoNotOptimize(waypoint);
    }
    state.counters["triangles"] = double(mesh.GetTriangles().size());
    state.counters["boundary"] = double(mesh.GetBoundaryVerts().size());
    state.counters["route"] = double(Finder().Route().size());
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

// Where the pairs of a room run: anywhere; every other pair from the first
// cell column to the last; from the left half to the right; the same in the
// top quarter (far from a partition's opening at the bottom); from the
// first columns into the last three (sealed) ones.
enum class Pairs { kAny, kEnds, kAcross, kAcrossTop, kSealed };

// 256 start and target pairs inside walkable cells of a grid room, off the
// grid lines and on the mesh's floor (its vertices may be moved).
std::vector<std::pair<TVec2, TVec2>> MakePairs(const TR50Test::GridMeshSpec& grid, const tMesh& mesh,
                                               Pairs kind = Pairs::kAny)
{
    const bool ends = kind == Pairs::kEnds;
    const TR50Test::GridArea area(grid);
    const int width = grid.columns * grid.cell * 10, height = grid.rows * grid.cell * 10;
    const float margin = std::min(0.5f, float(grid.cell) / 8.0f);
    uint32_t state = 12345u;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(range));
    };
    const float cell = float(grid.cell);
    const int highY = kind == Pairs::kAcrossTop ? height / 4 : height;
    auto point = [&](int lowX, int highX) {
        for (;;) {
            const TVec2 p(float(lowX + next(highX - lowX)) / 10.0f + 0.05f, float(next(highY)) / 10.0f + 0.05f);
            if (area.Cell(p) >= 0 && std::fmod(p.x, cell) > margin && std::fmod(p.y, cell) > margin &&
                mesh.PolyCollide(p) >= 0)
                return p;
        }
    };
    const int column = grid.cell * 10;
    std::vector<std::pair<TVec2, TVec2>> list;
    while (list.size() < 256) {
        if (kind == Pairs::kAcross || kind == Pairs::kAcrossTop || kind == Pairs::kSealed) {
            const int split = kind == Pairs::kSealed ? width - 3 * column : width / 2;
            const TVec2 s = point(0, split - column), t = point(split + column, width);
            list.emplace_back(s, t);
            continue;
        }
        if (ends && list.size() % 2 == 1) {
            const TVec2 s = point(0, column), t = point(width - column, width);
            list.emplace_back(list.size() % 4 == 1 ? s : t, list.size() % 4 == 1 ? t : s);
            continue;
        }
        const TVec2 s = point(0, width), t = point(0, width);
        list.emplace_back(s, t);
    }
    return list;
}

using TR50Bench::ThreadSeconds;

// The page faults the calling thread has taken so far (minor and major).
uint64_t ThreadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return uint64_t(usage.ru_minflt) + uint64_t(usage.ru_majflt);
}

// The p50, p99 and largest of the values, as counters named from 'name'
// (p50_us, p99_us and max_us for times in seconds).
void ReportQuantiles(benchmark::State& state, std::vector<double>& values, const std::string& name = "",
                     double unit = 1e6, const std::string& suffix = "_us")
{
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size())))] * unit; };
    state.counters[name + "p50" + suffix] = at(0.5);
    state.counters[name + "p99" + suffix] = at(0.99);
    state.counters[name + "max" + suffix] = values.back() * unit;
}
void ReportQueryTimes(benchmark::State& state, std::vector<double>& seconds) { ReportQuantiles(state, seconds); }

// The full visibility graph, for the plain search: the corners (node n from
// 2 at point[n]) and whether two of them can walk straight to each other,
// tested the first time the search asks (smaller vertex index first) and
// remembered, 0 untested, 1 linked, 2 not.
struct FullGraph {
    std::vector<TVec2> point;  // by node; 0 and 1 unused
    std::vector<uint8_t> link;  // by node pair
    bool Linked(const tMesh& mesh, size_t a, size_t b)
    {
        const size_t count = point.size();
        uint8_t& known = link[std::min(a, b) * count + std::max(a, b)];
        if (known == 0) known = mesh.CanWalkStraight(point[std::min(a, b)], point[std::max(a, b)]) ? 1 : 2;
        return known == 1;
    }
};

FullGraph BuildFullGraph(const tMesh& mesh)
{
    FullGraph graph;
    graph.point.assign(2, TVec2(0, 0));
    for (const auto& [index, record] : mesh.GetBoundaryVerts()) graph.point.push_back(mesh.GetVertexOrZero(index));
    graph.link.assign(graph.point.size() * graph.point.size(), 0);
    return graph;
}

// The plain A* over the full visibility graph from s to t: the length of
// the route, or -1 when there is none. Each expanded corner offers itself
// to every corner whose cost it would lower, and the link is tested then.
float ReferenceVisibilityRoute(const tMesh& mesh, FullGraph& graph, TVec2 s, TVec2 t)
{
    if (mesh.CanWalkStraight(s, t)) return s.Distance(t);
    const size_t count = graph.point.size();
    std::vector<TVec2>& point = graph.point;
    point[0] = s;
    point[1] = t;
    std::vector<float> g(count, INFINITY);
    std::vector<bool> closed(count, false);
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    g[0] = 0;
    open.emplace(s.Distance(t), 0);
    while (!open.empty()) {
        const int32_t c = open.top().second;
        open.pop();
        if (closed[size_t(c)]) continue;
        closed[size_t(c)] = true;
        if (c == 1) return g[1];
        for (size_t n = 1; n < count; ++n) {
            if (closed[n] || n == size_t(c) || (c == 0 && n == 1)) continue;
            const float candidate = g[size_t(c)] + point[size_t(c)].Distance(point[n]);
            if (!(candidate < g[n])) continue;
            const bool linked = c == 0 ? mesh.CanWalkStraight(s, point[n])
                                : n == 1 ? mesh.CanWalkStraight(t, point[size_t(c)])
                                         : graph.Linked(mesh, size_t(c), n);
            if (!linked) continue;
            g[n] = candidate;
            open.emplace(candidate + point[n].Distance(t), int32_t(n));
        }
    }
    return -1.0f;
}

float RouteLength()
{
    float sum = 0.0f;
    for (size_t k = 0; k + 1 < Finder().Route().size(); ++k) sum += Finder().Route()[k].Distance(Finder().Route()[k + 1]);
    return sum;
}

// A room of the benchmark: the mesh, its file bytes, its pairs and its
// reference graph, made once; a scene whose ground is the same room for
// the walker; the scale its vertices were baked to.
struct BenchRoom {
    std::vector<uint8_t> bytes;
    tMesh* mesh = nullptr;
    std::vector<std::pair<TVec2, TVec2>> pairs;
    FullGraph graph;
    bool graphMade = false;
    float scale = 1.0f;
    tScene* scene = nullptr;

    // A room read from a file as it is, with pairs made by 'pairsOf'.
    template <class MakeFilePairs>
    BenchRoom(std::vector<uint8_t> file, MakeFilePairs pairsOf) : bytes(std::move(file)), mesh(new tMesh())
    {
        if (mesh->LoadFromBytes(bytes.data(), bytes.size()) == 0) pairs = pairsOf(*mesh);
    }
    BenchRoom(const TR50Test::GridMeshSpec& spec, Pairs kind)
        : BenchRoom(spec, TR50Test::GridDcombo(spec), kind)
    {
    }
    // The room drawn by 'drawn' (the grid's cells, maybe with more
    // triangles), its pairs in the grid's cells, its vertices baked to
    // 'baked' times their size.
    BenchRoom(const TR50Test::GridMeshSpec& spec, const TR50Test::DcomboSpec& drawn, Pairs kind, float baked = 1.0f)
        : bytes(TR50Test::WriteDcombo(drawn)), mesh(new tMesh()), scale(baked)
    {
        mesh->LoadFromBytes(bytes.data(), bytes.size());
        pairs = MakePairs(spec, *mesh, kind);
        if (baked != 1.0f) {
            mesh->BakeScale(TVec2(baked, baked));
            for (auto& [s, t] : pairs) {
                s *= baked;
                t *= baked;
            }
        }
    }
    FullGraph& Graph()
    {
        if (!graphMade) graph = BuildFullGraph(*mesh);
        graphMade = true;
        return graph;
    }
    tScene& Scene()
    {
        if (!scene) {
            scene = new tScene();
            scene->GetGround().LoadFromBytes(bytes.data(), bytes.size());
            if (scale != 1.0f) scene->GetGround().BakeScale(TVec2(scale, scale));
        }
        return *scene;
    }
};

// The real walker from s to t over the room's scene, frame by frame (each
// frame the turn it asks for is taken at once), for as many frames as
// three times the route's length needs and 600 more: true when it stands
// at t.
bool WalkerArrives(BenchRoom& room, TVec2 s, TVec2 t)
{
    constexpr float kFrame = 1.0f / 60.0f;
    tGirl actor;
    actor.SetScene(&room.Scene());
    tGirlWalkProbe::SetMode(actor, MODE_FOLLOWCLICKS);
    const float speed = 6.0f * room.scale;
    actor.SetWalkSpeed(speed);
    // The frames: three times what the route's length needs, and 600 more.
    TVec2 waypoint;
    Finder().FindShortestPath({s, t, false, room.mesh}, waypoint);
    const int frames = int(3.0f * std::max(RouteLength(), s.Distance(t)) / speed) + 600;
    actor.JumpToXY(s);
    actor.WalkToXY(t);
    for (int f = 0; f < frames && actor.GetPosition() != t; ++f) {
        tGirlWalkProbe::FinishTurn(actor);
        actor.WalkStep(kFrame);
        actor.CheckArrival();
    }
    return actor.GetPosition() == t;
}

BenchRoom& Large()
{
    static BenchRoom room(TR50Test::LargeHoleRoom(), Pairs::kAny);
    return room;
}
BenchRoom& Holes()
{
    static BenchRoom room(TR50Test::ManyHoleRoom(), Pairs::kAny);
    return room;
}
BenchRoom& Corridor()
{
    static BenchRoom room(TR50Test::CorridorRoom(10, 100, 3, 10), Pairs::kEnds);
    return room;
}
BenchRoom& Maze()
{
    static BenchRoom room(TR50Test::MazeRoom(79, 8), Pairs::kAny);
    return room;
}
BenchRoom& Hall()
{
    static BenchRoom room(TR50Test::PartitionHall(), Pairs::kAcross);
    return room;
}
BenchRoom& JaggedCorridor()
{
    static BenchRoom room(TR50Test::Jagged(TR50Test::CorridorRoom(10, 100, 3, 20)), Pairs::kEnds);
    return room;
}
BenchRoom& JaggedMaze()
{
    static BenchRoom room(TR50Test::Jagged(TR50Test::MazeRoom(79, 20)), Pairs::kAny);
    return room;
}
// The maze with a cut column three cells from its right side: the last
// three columns are a part of their own.
TR50Test::GridMeshSpec SealedMaze()
{
    TR50Test::GridMeshSpec grid = TR50Test::MazeRoom(79, 8);
    for (int y = 0; y < grid.rows; ++y) grid.kept[size_t(y * grid.columns + grid.columns - 4)] = 0;
    return grid;
}
BenchRoom& Sealed()
{
    static BenchRoom room(SealedMaze(), Pairs::kSealed);
    return room;
}
BenchRoom& PillarHall()
{
    static BenchRoom room(TR50Test::PillarHall(99, 20, 10), Pairs::kAcross);
    return room;
}
BenchRoom& BigPillarHall()
{
    static BenchRoom room(TR50Test::PillarHall(112, 20, 10), Pairs::kAcross);
    return room;
}
BenchRoom& StaggeredHall()
{
    static BenchRoom room(TR50Test::PillarHall(112, 20, 10, true), Pairs::kAcrossTop);
    return room;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// 256 pairs from the left half of the floor's top quarter to its right
// half (a partition down the middle, open at the bottom: the pairs lie far
// from the opening), each point on the floor and at least 'clear' units
// from any wall corner's cell line (off the cells' edges).
std::vector<std::pair<TVec2, TVec2>> TopQuarterPairs(const tMesh& mesh, float side, float cell)
{
    uint32_t state = 4242u;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(range));
    };
    const int width = int(side * 10.0f), top = width / 4, column = int(cell * 10.0f);
    auto point = [&](int lowX, int highX) {
        for (;;) {
            const TVec2 p(float(lowX + next(highX - lowX)) / 10.0f + 0.05f, float(next(top)) / 10.0f + 0.05f);
            if (mesh.PolyCollide(p) >= 0 && mesh.PolyCollide(p + TVec2(1.0f, 1.0f)) >= 0 &&
                mesh.PolyCollide(p - TVec2(1.0f, 1.0f)) >= 0)
                return p;
        }
    };
    std::vector<std::pair<TVec2, TVec2>> list;
    while (list.size() < 256) {
        const TVec2 s = point(0, width / 2 - 2 * column), t = point(width / 2 + 2 * column, width);
        list.emplace_back(s, t);
    }
    return list;
}

BenchRoom& NamedStaggeredHall()
{
    static BenchRoom room(ReadFile(std::string(TILLORY_SOURCE_DIR) + "/bench/data/staggered_hall.dcombo"),
                          [](const tMesh& mesh) { return TopQuarterPairs(mesh, 3000.0f, 20.0f); });
    return room;
}

constexpr int kHugeHallSide = 236;
BenchRoom& HugePillarHall()
{
    static BenchRoom room(TR50Test::WriteDcombo(TR50Test::GridDcombo(TR50Test::PillarHall(kHugeHallSide, 20, 10, true))),
                          [](const tMesh& mesh) { return TopQuarterPairs(mesh, float(kHugeHallSide * 20), 20.0f); });
    return room;
}
BenchRoom& JitteredHugeHall()
{
    static BenchRoom room = [] {
        TR50Test::GridMeshSpec grid = TR50Test::PillarHall(kHugeHallSide, 20, 10, true);
        grid.jitter = 4;
        grid.jitterWalls = true;
        grid.jitterSeed = 20;
        return BenchRoom(TR50Test::WriteDcombo(TR50Test::GridDcombo(grid)),
                         [](const tMesh& mesh) { return TopQuarterPairs(mesh, float(kHugeHallSide * 20), 20.0f); });
    }();
    return room;
}
// The 70-hole room with a flat triangle on every fourth cell of its top
// wall: three wall corners in a line.
BenchRoom& FlatTriangles()
{
    static BenchRoom room = [] {
        const TR50Test::GridMeshSpec grid = TR50Test::LargeHoleRoom();
        TR50Test::DcomboSpec drawn = TR50Test::GridDcombo(grid);
        for (int x = 0; x + 2 <= grid.columns; x += 4)
            drawn.triangles.push_back({uint16_t(x), uint16_t(x + 1), uint16_t(x + 2), -1});
        return BenchRoom(grid, drawn, Pairs::kAny);
    }();
    return room;
}
BenchRoom& SmallScale()
{
    static BenchRoom room(TR50Test::LargeHoleRoom(), TR50Test::GridDcombo(TR50Test::LargeHoleRoom()), Pairs::kAny,
                          0.01f);
    return room;
}

// The engine's FindShortestPath, one query per iteration over the pairs in
// turn, each timed in thread time; then the counters named at the top.
void RunEngineQueries(benchmark::State& state, BenchRoom& room, size_t minCorners, bool reachable = true,
                      size_t checked = 64, size_t walks = 64)
{
    const tMesh& mesh = *room.mesh;
    const auto& pairs = room.pairs;
    if (mesh.GetBoundaryVerts().size() < minCorners) {
        state.SkipWithError("the room is not as planned");
        return;
    }
    std::vector<double> seconds, work, faults, unitTimes;
    size_t i = 0, found = 0, peakBytes = 0;
    TVec2 waypoint;
    // The nav mesh is built on the first search after a load.
    Finder().FindShortestPath({pairs[0].first, pairs[0].second, false, &mesh}, waypoint);
    const uint64_t fallbacksBefore = Finder().FallbackRoutes();
    for (auto _ : state) {
        const auto& [s, t] = pairs[i++ % pairs.size()];
        const uint64_t faultsBefore = ThreadFaults();
        const double begin = ThreadSeconds();
        found += Finder().FindShortestPath({s, t, false, &mesh}, waypoint);
        seconds.push_back(ThreadSeconds() - begin);
        faults.push_back(double(ThreadFaults() - faultsBefore));
        benchmark::DoNotOptimize(waypoint);
        peakBytes = std::max(peakBytes, Finder().Work().peakBytes);
        work.push_back(double(Finder().Work().Total()));
        unitTimes.push_back(seconds.back() / double(std::max<uint64_t>(1, Finder().Work().Total())));
    }
    ReportQueryTimes(state, seconds);
    ReportQuantiles(state, work, "work_", 1.0, "");
    ReportQuantiles(state, faults, "faults_", 1.0, "");
    ReportQuantiles(state, unitTimes, "unit_", 1e9, "_ns");
    state.counters["polygons"] = double(mesh.NavMesh().PolygonCount());
    state.counters["no_route"] = double(i - found);
    state.counters["fallback_routes"] = double(Finder().FallbackRoutes() - fallbacksBefore);
    state.counters["peak_query_bytes"] = double(peakBytes);
    if (!reachable) {
        state.counters["corners"] = double(mesh.GetBoundaryVerts().size());
        return;
    }
    size_t unarrived = 0, mismatch = 0;
    double worstFallback = 0.0, worstForced = 0.0;
    for (size_t k = 0; k < walks && k < pairs.size(); ++k) unarrived += !WalkerArrives(room, pairs[k].first, pairs[k].second);
    for (size_t k = 0; k < checked && k < pairs.size(); ++k) {
        const auto& [s, t] = pairs[k];
        const uint64_t before = Finder().FallbackRoutes();
        const bool ok = Finder().FindShortestPath({s, t, false, &mesh}, waypoint);
        const float length = ok ? RouteLength() : -1.0f;
        const bool fellBack = Finder().FallbackRoutes() != before;
        const float reference = ReferenceVisibilityRoute(mesh, room.Graph(), s, t);
        // The fallback forced (a budget of one unit) on the same pair.
        Finder().SetBudget(1);
        const bool forcedFound = Finder().FindShortestPath({s, t, false, &mesh}, waypoint);
        const float forced = forcedFound ? RouteLength() : INFINITY;
        Finder().SetBudget(kSearchBudget);
        worstForced = std::max(worstForced, double(forced) / double(reference) - 1.0);
        if (fellBack) {
            worstFallback = std::max(worstFallback, double(length) / double(reference) - 1.0);
            continue;
        }
        mismatch += !(std::fabs(length - reference) <= 0.01f * room.scale + 1e-5f * reference);
    }
    // Every pair's forced fallback, timed alone.
    std::vector<double> forcedSeconds, forcedWork;
    Finder().SetBudget(1);
    for (const auto& [s, t] : pairs) {
        const double begin = ThreadSeconds();
        Finder().FindShortestPath({s, t, false, &mesh}, waypoint);
        forcedSeconds.push_back(ThreadSeconds() - begin);
        forcedWork.push_back(double(Finder().Work().fallbackSteps));
    }
    Finder().SetBudget(kSearchBudget);
    ReportQuantiles(state, forcedSeconds, "forced_");
    ReportQuantiles(state, forcedWork, "forced_steps_", 1.0, "");
    state.counters["fallback_excess"] = worstFallback;
    state.counters["forced_excess"] = worstForced;
    state.counters["found"] = double(found) / double(std::max<size_t>(1, i));
    state.counters["triangles"] = double(mesh.GetTriangles().size());
    state.counters["corners"] = double(mesh.GetBoundaryVerts().size());
    state.counters["unarrived"] = double(unarrived);
    state.counters["length_mismatch"] = double(mismatch);
    state.counters["checked"] = double(std::min(checked, pairs.size()));
    state.counters["path_bytes"] = double(Finder().Bytes(mesh));
}

// The plain search over the full graph, one query per iteration over the
// pairs in turn, each timed in thread time.
void RunReferenceQueries(benchmark::State& state, BenchRoom& room)
{
    std::vector<double> seconds;
    size_t i = 0, found = 0;
    FullGraph& graph = room.Graph();
    for (auto _ : state) {
        const auto& [s, t] = room.pairs[i++ % room.pairs.size()];
        const double begin = ThreadSeconds();
        found += ReferenceVisibilityRoute(*room.mesh, graph, s, t) >= 0.0f;
        seconds.push_back(ThreadSeconds() - begin);
    }
    ReportQueryTimes(state, seconds);
    state.counters["found"] = double(found) / double(std::max<size_t>(1, i));
    state.counters["corners"] = double(room.mesh->GetBoundaryVerts().size());
}

// A fresh load of the room, then one query, timed alone.
void RunFirstQueries(benchmark::State& state, BenchRoom& room)
{
    TR50Bench::TimeFirstQueries(state, room.bytes, [&](size_t i) { return room.pairs[i % room.pairs.size()]; });
    state.counters["corners"] = double(room.mesh->GetBoundaryVerts().size());
}

void BM_PathFindLarge_Engine(benchmark::State& state) { RunEngineQueries(state, Large(), 600); }
BENCHMARK(BM_PathFindLarge_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindLarge_Reference(benchmark::State& state) { RunReferenceQueries(state, Large()); }
BENCHMARK(BM_PathFindLarge_Reference)->Unit(benchmark::kMicrosecond);

void BM_PathFindHoles_Engine(benchmark::State& state) { RunEngineQueries(state, Holes(), 1300); }
BENCHMARK(BM_PathFindHoles_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindHoles_Reference(benchmark::State& state) { RunReferenceQueries(state, Holes()); }
BENCHMARK(BM_PathFindHoles_Reference)->Unit(benchmark::kMicrosecond);
void BM_PathFindHolesFirstQuery(benchmark::State& state) { RunFirstQueries(state, Holes()); }
BENCHMARK(BM_PathFindHolesFirstQuery)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PathFindCorridor_Engine(benchmark::State& state) { RunEngineQueries(state, Corridor(), 2000); }
BENCHMARK(BM_PathFindCorridor_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindCorridor_Reference(benchmark::State& state) { RunReferenceQueries(state, Corridor()); }
BENCHMARK(BM_PathFindCorridor_Reference)->Unit(benchmark::kMicrosecond);
void BM_PathFindCorridorFirstQuery(benchmark::State& state) { RunFirstQueries(state, Corridor()); }
BENCHMARK(BM_PathFindCorridorFirstQuery)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PathFindMaze_Engine(benchmark::State& state) { RunEngineQueries(state, Maze(), 6000); }
BENCHMARK(BM_PathFindMaze_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindMaze_Reference(benchmark::State& state) { RunReferenceQueries(state, Maze()); }
BENCHMARK(BM_PathFindMaze_Reference)->Unit(benchmark::kMicrosecond);
void BM_PathFindMazeFirstQuery(benchmark::State& state) { RunFirstQueries(state, Maze()); }
BENCHMARK(BM_PathFindMazeFirstQuery)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PathFindHall_Engine(benchmark::State& state) { RunEngineQueries(state, Hall(), 450); }
BENCHMARK(BM_PathFindHall_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindHall_Reference(benchmark::State& state) { RunReferenceQueries(state, Hall()); }
BENCHMARK(BM_PathFindHall_Reference)->Unit(benchmark::kMicrosecond);

void BM_PathFindJaggedCorridor_Engine(benchmark::State& state) { RunEngineQueries(state, JaggedCorridor(), 2000); }
BENCHMARK(BM_PathFindJaggedCorridor_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindJaggedCorridor_Reference(benchmark::State& state) { RunReferenceQueries(state, JaggedCorridor()); }
BENCHMARK(BM_PathFindJaggedCorridor_Reference)->Unit(benchmark::kMicrosecond);

void BM_PathFindJaggedMaze_Engine(benchmark::State& state) { RunEngineQueries(state, JaggedMaze(), 6000); }
BENCHMARK(BM_PathFindJaggedMaze_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindJaggedMaze_Reference(benchmark::State& state) { RunReferenceQueries(state, JaggedMaze()); }
BENCHMARK(BM_PathFindJaggedMaze_Reference)->Unit(benchmark::kMicrosecond);

// Every target sealed off: no_route counts every query.
void BM_PathFindUnreachable_Engine(benchmark::State& state) { RunEngineQueries(state, Sealed(), 6000, false); }
BENCHMARK(BM_PathFindUnreachable_Engine)->Unit(benchmark::kMicrosecond);

void BM_PathFindPillarHall_Engine(benchmark::State& state) { RunEngineQueries(state, PillarHall(), 4598, true, 16); }
BENCHMARK(BM_PathFindPillarHall_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindPillarHall_Reference(benchmark::State& state) { RunReferenceQueries(state, PillarHall()); }
BENCHMARK(BM_PathFindPillarHall_Reference)->Iterations(16)->Unit(benchmark::kMicrosecond);

void BM_PathFindBigPillarHall_Engine(benchmark::State& state)
{
    RunEngineQueries(state, BigPillarHall(), 5892, true, 16);
}
BENCHMARK(BM_PathFindBigPillarHall_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindBigPillarHall_Reference(benchmark::State& state) { RunReferenceQueries(state, BigPillarHall()); }
BENCHMARK(BM_PathFindBigPillarHall_Reference)->Iterations(16)->Unit(benchmark::kMicrosecond);

// The staggered hall, every pair in the top quarter (far from the
// partition's opening): the reference is the plain search, as on the
// other halls.
void BM_PathFindStaggeredHall_Engine(benchmark::State& state)
{
    RunEngineQueries(state, StaggeredHall(), 5892, true, 16);
}
BENCHMARK(BM_PathFindStaggeredHall_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindStaggeredHall_Reference(benchmark::State& state) { RunReferenceQueries(state, StaggeredHall()); }
BENCHMARK(BM_PathFindStaggeredHall_Reference)->Iterations(16)->Unit(benchmark::kMicrosecond);

// The named hall as drawn: the reference is the plain search, as on the
// other halls.
void BM_PathFindNamedStaggeredHall_Engine(benchmark::State& state)
{
    RunEngineQueries(state, NamedStaggeredHall(), 5800, true, 16);
}
BENCHMARK(BM_PathFindNamedStaggeredHall_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindNamedStaggeredHall_Reference(benchmark::State& state)
{
    RunReferenceQueries(state, NamedStaggeredHall());
}
BENCHMARK(BM_PathFindNamedStaggeredHall_Reference)->Iterations(16)->Unit(benchmark::kMicrosecond);

// The 99,000-triangle hall: no reference (the plain search's corner table
// would not fit), sixteen walks of the real walker.
void BM_PathFindHugePillarHall_Engine(benchmark::State& state)
{
    RunEngineQueries(state, HugePillarHall(), 20000, true, 0, 16);
}
BENCHMARK(BM_PathFindHugePillarHall_Engine)->Iterations(256)->Unit(benchmark::kMicrosecond);

void BM_PathFindJitteredHugeHall_Engine(benchmark::State& state)
{
    RunEngineQueries(state, JitteredHugeHall(), 20000, true, 0, 16);
}
BENCHMARK(BM_PathFindJitteredHugeHall_Engine)->Iterations(256)->Unit(benchmark::kMicrosecond);

// Ten walks across the 99,000-triangle hall, frame by frame as the game
// steps the walker (the click's walk started in the first frame): the
// frames whose path work passed the budget, the slowest frame.
void BM_PathFindHugePillarHallWalks(benchmark::State& state)
{
    BenchRoom& room = HugePillarHall();
    constexpr float kFrame = 1.0f / 60.0f;
    size_t overBudget = 0, over16ms = 0, unarrived = 0, frames = 0;
    uint64_t queries = 0, mostWork = 0;
    double worst = 0.0;
    for (auto _ : state) {
        for (size_t k = 0; k < 10; ++k) {
            const auto& [s, t] = room.pairs[k];
            tGirl actor;
            actor.SetScene(&room.Scene());
            tGirlWalkProbe::SetMode(actor, MODE_FOLLOWCLICKS);
            actor.SetWalkSpeed(6.0f);
            actor.JumpToXY(s);
            // The floor's tables (the nav mesh, the point grid) are built
            // before the walk, as once after a load or a door: the walk's
            // frames count the queries and steps alone.
            (void)room.Scene().GetGround().NavMesh();
            (void)room.Scene().GetGround().PointGrid();
            const uint64_t before = actor.PathFinder().Queries();
            const int limit = int(3.0f * float(kHugeHallSide * 20) / 6.0f) * 3;
            for (int f = 0; f < limit && actor.GetPosition() != t; ++f) {
                const uint64_t asked = actor.PathFinder().Queries();
                const double begin = ThreadSeconds();
                if (f == 0) actor.WalkToXY(t);
                tGirlWalkProbe::FinishTurn(actor);
                actor.WalkStep(kFrame);
                actor.CheckArrival();
                const double spent = ThreadSeconds() - begin;
                ++frames;
                worst = std::max(worst, spent);
                over16ms += spent > 0.016;
                if (actor.PathFinder().Queries() != asked) {
                    const uint64_t work = actor.PathFinder().Work().Total();
                    mostWork = std::max(mostWork, work);
                    overBudget += work > kSearchBudget;
                }
            }
            unarrived += actor.GetPosition() != t;
            queries += actor.PathFinder().Queries() - before;
        }
    }
    state.counters["frames"] = double(frames);
    state.counters["frames_over_budget"] = double(overBudget);
    state.counters["frames_over_16ms"] = double(over16ms);
    state.counters["worst_frame_us"] = worst * 1e6;
    state.counters["most_work"] = double(mostWork);
    state.counters["queries"] = double(queries);
    state.counters["unarrived"] = double(unarrived);
    state.counters["triangles"] = double(room.mesh->GetTriangles().size());
}
BENCHMARK(BM_PathFindHugePillarHallWalks)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PathFindFlatTriangles_Engine(benchmark::State& state) { RunEngineQueries(state, FlatTriangles(), 600); }
BENCHMARK(BM_PathFindFlatTriangles_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindFlatTriangles_Reference(benchmark::State& state) { RunReferenceQueries(state, FlatTriangles()); }
BENCHMARK(BM_PathFindFlatTriangles_Reference)->Unit(benchmark::kMicrosecond);

void BM_PathFindSmallScale_Engine(benchmark::State& state) { RunEngineQueries(state, SmallScale(), 600); }
BENCHMARK(BM_PathFindSmallScale_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindSmallScale_Reference(benchmark::State& state) { RunReferenceQueries(state, SmallScale()); }
BENCHMARK(BM_PathFindSmallScale_Reference)->Unit(benchmark::kMicrosecond);

// The click's reachable point on an open hall of 20,000 triangles: from
// the middle to 256 clicks, a third of them inside the hall and the rest
// up to 200 units outside it, each timed alone in thread time.
struct ClickRoom {
    tMesh* mesh = nullptr;
    TVec2 from{1000.0f, 1000.0f};
    std::vector<TVec2> clicks;
    ClickRoom() : mesh(LoadRoom(TR50Test::OpenGrid(100, 100, 20)))
    {
        uint32_t seed = 99u;
        auto next = [&seed](int range) {
            seed = seed * 1664525u + 1013904223u;
            return float(int((seed >> 8) % uint32_t(range)));
        };
        while (clicks.size() < 256) {
            const TVec2 p(next(24000) / 10.0f - 200.0f, next(24000) / 10.0f - 200.0f);
            const bool inside = p.x > 0.0f && p.y > 0.0f && p.x < 2000.0f && p.y < 2000.0f;
            if (inside == (clicks.size() % 3 == 0)) clicks.push_back(p);
        }
    }
};

ClickRoom& Clicks()
{
    static ClickRoom room;
    return room;
}


template <class Reach>
void RunClicks(benchmark::State& state, Reach reach)
{
    ClickRoom& room = Clicks();
    std::vector<double> seconds;
    size_t i = 0, differ = 0;
    for (auto _ : state) {
        const TVec2 to = room.clicks[i++ % room.clicks.size()];
        const double begin = ThreadSeconds();
        const TVec2 point = reach(*room.mesh, room.from, to);
        seconds.push_back(ThreadSeconds() - begin);
        benchmark::DoNotOptimize(point);
    }
    ReportQueryTimes(state, seconds);
    for (size_t k = 0; k < 16; ++k)
        differ += Finder().ClosestReachablePoint(*room.mesh, room.from, room.clicks[k]) !=
                  ExhaustiveReach(*room.mesh, room.from, room.clicks[k]);
    state.counters["triangles"] = double(room.mesh->GetTriangles().size());
    state.counters["differ"] = double(differ);
}

void BM_ClickReach_Engine(benchmark::State& state)
{
    RunClicks(state, [](const tMesh& mesh, const TVec2& from, const TVec2& to) {
        return Finder().ClosestReachablePoint(mesh, from, to);
    });
}
BENCHMARK(BM_ClickReach_Engine)->Unit(benchmark::kMicrosecond);
void BM_ClickReach_Reference(benchmark::State& state) { RunClicks(state, ExhaustiveReach); }
BENCHMARK(BM_ClickReach_Reference)->Iterations(32)->Unit(benchmark::kMicrosecond);

// Floors with more wall ends than the search's bound keeps (the walls
// that fit are kept), and the first query of a fresh finder.
//
// The named staggered hall with one stray triangle over a pillar's corner
// and the floor beside it (its walls drawn anew: 58 ends), pairs as on the
// named hall.
std::vector<uint8_t> StrayHallBytes()
{
    tMesh hall;
    const std::vector<uint8_t> file = ReadFile(std::string(TILLORY_SOURCE_DIR) + "/bench/data/staggered_hall.dcombo");
    hall.LoadFromBytes(file.data(), file.size());
    TR50Test::DcomboSpec spec;
    for (const TVec2& v : hall.GetVertices()) spec.vertices.emplace_back(int16_t(v.x), int16_t(v.y));
    for (const auto& t : hall.GetTriangles())
        spec.triangles.push_back({uint16_t(t.vertices[0]), uint16_t(t.vertices[1]), uint16_t(t.vertices[2]), -1});
    const uint16_t first = uint16_t(spec.vertices.size());
    spec.vertices.insert(spec.vertices.end(), {{1690, 1686}, {1734, 1704}, {1702, 1732}});
    spec.triangles.push_back({first, uint16_t(first + 1), uint16_t(first + 2), -1});
    return TR50Test::WriteDcombo(spec);
}
BenchRoom& StrayStaggeredHall()
{
    static BenchRoom room(StrayHallBytes(), [](const tMesh& mesh) { return TopQuarterPairs(mesh, 3000.0f, 20.0f); });
    return room;
}
void BM_PathFindStrayStaggeredHall_Engine(benchmark::State& state)
{
    RunEngineQueries(state, StrayStaggeredHall(), 5800, true, 16);
}
BENCHMARK(BM_PathFindStrayStaggeredHall_Engine)->Unit(benchmark::kMicrosecond);
void BM_PathFindStrayStaggeredHall_Reference(benchmark::State& state)
{
    RunReferenceQueries(state, StrayStaggeredHall());
}
BENCHMARK(BM_PathFindStrayStaggeredHall_Reference)->Iterations(16)->Unit(benchmark::kMicrosecond);

// The 99,000-triangle hall with every vertex moved by up to four units
// (walls too) and two stray triangles standing out of its side walls (its
// outer walls then part of no hull: 69 wall ends), pairs as on the huge
// hall; no reference (as the huge hall).
BenchRoom& JaggedHugePillarHall()
{
    static BenchRoom room = [] {
        TR50Test::DcomboSpec spec = TR50Test::GridDcombo(
            TR50Test::Jagged(TR50Test::PillarHall(kHugeHallSide, 20, 10, true), 3));
        for (const auto& stray : {std::array<std::pair<int16_t, int16_t>, 3>{{{-40, 1500}, {10, 1480}, {10, 1530}}},
                                  std::array<std::pair<int16_t, int16_t>, 3>{{{4760, 3500}, {4700, 3480}, {4700, 3530}}}}) {
            const uint16_t first = uint16_t(spec.vertices.size());
            spec.vertices.insert(spec.vertices.end(), stray.begin(), stray.end());
            spec.triangles.push_back({first, uint16_t(first + 1), uint16_t(first + 2), -1});
        }
        return BenchRoom(TR50Test::WriteDcombo(spec),
                         [](const tMesh& mesh) { return TopQuarterPairs(mesh, float(kHugeHallSide * 20), 20.0f); });
    }();
    return room;
}
void BM_PathFindJaggedHugePillarHall_Engine(benchmark::State& state)
{
    RunEngineQueries(state, JaggedHugePillarHall(), 20000, true, 0, 16);
}
BENCHMARK(BM_PathFindJaggedHugePillarHall_Engine)->Iterations(256)->Unit(benchmark::kMicrosecond);

// The first query of a walker's finder made for a room just loaded, as
// the game makes one: the huge hall and its jagged twin (6 vertices more)
// loaded by turns, each built (its nav mesh and query tables), then a
// finder made and asked; the same query asked again by the same finder.
// first_* and
// later_* in thread time, first_extra_* the first's time less the
// later's, over 16 rooms; each room's tables differ in size
// from the last's, so a finder that sized them at its first query would
// pay for them there. Not a reference pair: the later query is the figure
// the first one should meet.
void BM_PathFindHugePillarHallFreshFinder(benchmark::State& state)
{
    BenchRoom* rooms[] = {&HugePillarHall(), &JaggedHugePillarHall()};
    std::vector<double> first, later, extra, firstFaults, laterFaults;
    size_t i = 0;
    TVec2 waypoint;
    for (auto _ : state) {
        BenchRoom& room = *rooms[i % 2];
        tMesh mesh;
        mesh.LoadFromBytes(room.bytes.data(), room.bytes.size());
        const auto& [s, t] = room.pairs[(i++ / 2) % room.pairs.size()];
        // The floor's own tables (the nav mesh, the straight walk's walls,
        // the point grid), as a room's load leaves them.
        benchmark::DoNotOptimize(&mesh.NavMesh());
        benchmark::DoNotOptimize(mesh.CanWalkStraight(s, t));
        benchmark::DoNotOptimize(mesh.PolyCollide(s));
        tPathFinder walker;
        uint64_t faults = ThreadFaults();
        double begin = ThreadSeconds();
        walker.FindShortestPath({s, t, false, &mesh}, waypoint);
        first.push_back(ThreadSeconds() - begin);
        firstFaults.push_back(double(ThreadFaults() - faults));
        faults = ThreadFaults();
        begin = ThreadSeconds();
        walker.FindShortestPath({s, t, false, &mesh}, waypoint);
        later.push_back(ThreadSeconds() - begin);
        laterFaults.push_back(double(ThreadFaults() - faults));
        extra.push_back(first.back() - later.back());
        state.SetIterationTime(first.back());
    }
    ReportQuantiles(state, first, "first_");
    ReportQuantiles(state, extra, "first_extra_");
    ReportQuantiles(state, later, "later_");
    ReportQuantiles(state, firstFaults, "first_faults_", 1.0, "");
    ReportQuantiles(state, laterFaults, "later_faults_", 1.0, "");
}
BENCHMARK(BM_PathFindHugePillarHallFreshFinder)->Iterations(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// The path finder's bytes on the maze before and after 100,000 queries
// between random points of it.
void BM_PathFindMazeMemory(benchmark::State& state)
{
    const tMesh& mesh = *Maze().mesh;
    const TR50Test::GridArea area(TR50Test::MazeRoom(79, 8));
    uint32_t seed = 777u;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range));
    };
    auto point = [&] {
        for (;;) {
            const TVec2 p(float(next(6320)) / 10.0f + 0.05f, float(next(6320)) / 10.0f + 0.05f);
            if (area.Cell(p) >= 0) return p;
        }
    };
    TVec2 waypoint;
    Finder().FindShortestPath({point(), point(), false, &mesh}, waypoint);
    const size_t before = Finder().Bytes(mesh);
    size_t most = before;
    for (auto _ : state)
        for (int i = 0; i < 100000; ++i) {
            Finder().FindShortestPath({point(), point(), false, &mesh}, waypoint);
            most = std::max(most, Finder().Bytes(mesh));
        }
    state.counters["bytes_before"] = double(before);
    state.counters["bytes_after"] = double(Finder().Bytes(mesh));
    state.counters["bytes_most"] = double(most);
}
BENCHMARK(BM_PathFindMazeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
