// The path queries and the route's debug drawing. See pathfind.h.
//
// The shortest-route query hands its points, in mesh coordinates, to the
// interval search (pathsearch.h) over the mesh's nav mesh (navmesh.h).
// The triangle search chooses the open triangle with the smallest f below
// 2^31, the smaller index winning ties, and takes a new cost only when it
// is strictly smaller: a heap ordered by (f, triangle) with stale entries
// skipped gives exactly the choice of a linear scan over the open set.
// Triangles whose f is not below 2^31 are never chosen; when only such are
// left the search fails instead of expanding nothing forever. Its buffers
// live on between calls so that a search allocates nothing once warm.
#include "game/world/pathfind.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/base/color.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "game/framework/devswitches.h"
#include "game/world/mesh.h"
#include "core/nav/navgeometry.h"
#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "platform/gpudevice.h"

namespace TR50 {

std::vector<TVec2> gPathPoints;
TVec2 gPathGoal(0.0f, 0.0f);

namespace {

constexpr float kNoChoice = 2147483648.0f;

// The open and closed sets of one search.
class tOpenList {
public:
    void Reset(size_t count)
    {
        m_state.assign(count, kUnseen);
        m_heap.clear();
        m_openCount = 0;
    }
    bool IsOpen(int32_t n) const { return m_state[size_t(n)] == kOpen; }
    bool IsClosed(int32_t n) const { return m_state[size_t(n)] == kClosed; }
    bool Empty() const { return m_openCount == 0; }
    // Puts n into the open set (again) with cost f.
    void Open(int32_t n, float f)
    {
        if (m_state[size_t(n)] != kOpen) {
            m_state[size_t(n)] = kOpen;
            ++m_openCount;
        }
        if (!(f < kNoChoice)) return;
        m_heap.emplace_back(f, n);
        std::push_heap(m_heap.begin(), m_heap.end(), std::greater<>());
    }
    // Moves the best open node to the closed set; -1 when no open node has
    // an f below 2^31. f holds the nodes' current costs.
    int32_t TakeBest(const std::vector<float>& f)
    {
        while (!m_heap.empty()) {
            std::pop_heap(m_heap.begin(), m_heap.end(), std::greater<>());
            const auto [cost, n] = m_heap.back();
            m_heap.pop_back();
            if (m_state[size_t(n)] != kOpen || f[size_t(n)] != cost) continue;
            m_state[size_t(n)] = kClosed;
            --m_openCount;
            return n;
        }
        return -1;
    }

private:
    enum : uint8_t { kUnseen, kOpen, kClosed };
    std::vector<uint8_t> m_state;
    std::vector<std::pair<float, int32_t>> m_heap;
    size_t m_openCount = 0;
};

// The triangle search's per-triangle arrays.
struct tSearchState {
    std::vector<float> f, g, h;
    std::vector<int32_t> parent;
    tOpenList open;

    void Reset(size_t count)
    {
        f.assign(count, 0.0f);
        g.assign(count, 0.0f);
        h.assign(count, 0.0f);
        parent.assign(count, -1);
        open.Reset(count);
    }
    // Takes the route through current to n when it is new or strictly cheaper.
    void Relax(int32_t n, int32_t current, float step)
    {
        if (open.IsClosed(n)) return;
        const float candidate = g[size_t(current)] + step;
        if (open.IsOpen(n) && !(g[size_t(n)] > candidate)) return;
        g[size_t(n)] = candidate;
        f[size_t(n)] = candidate + h[size_t(n)];
        parent[size_t(n)] = current;
        open.Open(n, f[size_t(n)]);
    }
};

tSearchState& TriangleBuffers()
{
    static tSearchState state;
    return state;
}

bool IsFinite(const TVec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A query without ground, or with a point that is not finite, changes
// nothing; the second is logged.
bool Refuse(const tPathQuery& query)
{
    if (!query.ground) return true;
    if (IsFinite(query.position) && IsFinite(query.target)) return false;
    DebugOut("FindPath: a position or walk target that is not finite was refused");
    return true;
}

tPathSearch& Search()
{
    static tPathSearch search;
    return search;
}

// Finite and small enough that squared distances stay finite.
bool InRange(const TVec2& p) { return std::fabs(p.x) < 1e15f && std::fabs(p.y) < 1e15f; }

}  // namespace

bool FindPath(const tPathQuery& query, TVec2& nextWaypoint)
{
    if (GetDeveloperSwitches().pathMethodTriangles) return FindPathOverTriangles(query, nextWaypoint);
    return FindShortestPath(query, nextWaypoint);
}

bool FindShortestPath(const tPathQuery& query, TVec2& nextWaypoint)
{
    if (Refuse(query)) return false;
    const tMesh& ground = *query.ground;
    gPathPoints.clear();
    gPathGoal = query.target;
    nextWaypoint = query.target;
    if (query.ignoreGround || ground.CanWalkStraight(query.position, query.target)) {
        gPathPoints.push_back(query.target);
        gPathPoints.push_back(query.position);
        return true;
    }
    const tNavMesh& nav = ground.NavMesh();
    const TVec2 s = ground.ToMesh(query.position), t = ground.ToMesh(query.target);
    bool found = false;
    if (!InRange(s) || !InRange(t)) {
        DebugOut("FindPath: the walk mesh or a point lies out of range; no route");
    } else {
        static std::vector<int32_t> corners;
        const tPathSearch::eResult result = Search().Run(nav, {s.x, s.y}, {t.x, t.y}, corners);
        // Once per nav mesh: the exact search ran past its budget here. A
        // nav mesh is told by its floor's address and generation and its own
        // address and size (a room loaded where the last one stood is told
        // apart unless it is the same floor).
        static std::array<uint64_t, 5> logged{};
        const std::array<uint64_t, 5> key{uint64_t(reinterpret_cast<uintptr_t>(&ground)), ground.Generation(),
                                          uint64_t(reinterpret_cast<uintptr_t>(&nav)), nav.PolygonCount(),
                                          nav.VertexCount()};
        if (result == tPathSearch::eFallback && logged != key) {
            logged = key;
            DebugOut(StrFormat("FindPath: the search passed its budget of %d nodes; walking a route through the "
                               "channel of polygons instead (logged once for this floor)",
                               int(Search().Budget())));
        }
        found = result != tPathSearch::eNoRoute;
        if (found) {
            gPathPoints.push_back(query.target);
            // The nav mesh's corners: the walk mesh's vertices, then the
            // corners where drawn edges cross.
            for (size_t k = corners.size(); k-- > 0;) {
                const tNavPoint& corner = nav.Point(corners[k]);
                gPathPoints.push_back(ground.FromMesh(TVec2(float(corner.x), float(corner.y))));
            }
            if (!corners.empty()) nextWaypoint = gPathPoints.back();
        }
    }
    gPathPoints.push_back(query.position);
    return found;
}

namespace {

// What the click's reachable-point search keeps for one walk mesh: each
// triangle's part of the nav mesh, found the first time a click needs it
// (-2 until then); and a grid of the triangles, each filed in the cells
// that the points the shared point-in-triangle test accepts can fall in
// (its bounds widened by the test's tolerance, past which the test accepts
// nothing), the flat ones and those smaller than that reach tried every
// time. A mesh is told by its address and generation (no two floors
// of the process share a generation, so another room loaded where the last
// one stood is never taken for it) and its sizes.
struct tReachCache {
    const tMesh* ground = nullptr;
    const tNavMesh* nav = nullptr;
    uint64_t generation = 0;
    size_t triangles = 0;
    std::vector<int32_t> partLabel;
    double x = 0.0, y = 0.0, cell = 1.0;
    int width = 0, height = 0;
    // Triangles tried every time: flat ones, and those
    // with a corner that is no vertex (filed nowhere).
    std::vector<int32_t> cellStart, cellTris, looseTris, unfiledTris;
    // A click's: the triangles it looked at, by stamp.
    std::vector<uint32_t> visited;
    uint32_t visitStamp = 0;

    // Calls visit(i) for every triangle that may hold p (mesh
    // coordinates), in no set order.
    template <class Visit>
    void Candidates(const TVec2& p, Visit visit) const
    {
        for (int32_t i : looseTris) visit(size_t(i));
        const double cx = std::floor((double(p.x) - x) / cell), cy = std::floor((double(p.y) - y) / cell);
        if (!(cx >= 0.0 && cy >= 0.0 && cx < double(width) && cy < double(height))) return;
        const size_t c = size_t(cy) * size_t(width) + size_t(cx);
        for (int32_t k = cellStart[c]; k < cellStart[c + 1]; ++k) visit(size_t(cellTris[size_t(k)]));
    }
};

// How far past a triangle's bounds the shared test may accept a point:
// SideTolerance (it stops at the bounds widened by that). Infinite for a
// flat triangle.
double TestReach(const TVec2& a, const TVec2& b, const TVec2& c)
{
    if (IsFlat(a, b, c)) return INFINITY;
    return SideTolerance(a, b, c);
}

tReachCache& ReachCache(const tMesh& ground, const tNavMesh& nav)
{
    static tReachCache cache;
    const auto& tris = ground.GetTriangles();
    if (cache.ground == &ground && cache.nav == &nav && cache.generation == ground.Generation() &&
        cache.triangles == tris.size())
        return cache;
    cache.ground = &ground;
    cache.nav = &nav;
    cache.generation = ground.Generation();
    cache.triangles = tris.size();
    cache.partLabel.assign(tris.size(), -2);
    cache.visited.assign(tris.size(), 0u);
    cache.visitStamp = 0;
    cache.looseTris.clear();
    cache.unfiledTris.clear();
    cache.cellTris.clear();
    const auto& vertices = ground.GetVertices();
    // Each triangle's widened bounds, or none (tried every time).
    std::vector<std::array<double, 4>> bounds(tris.size(), {0.0, 0.0, -1.0, -1.0});
    double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY, sizes = 0.0;
    size_t filed = 0;
    for (size_t i = 0; i < tris.size(); ++i) {
        const tMeshTri& tri = tris[i];
        bool known = true;
        for (int32_t v : tri.vertices) known = known && size_t(v) < vertices.size();
        if (!known) {
            if (tri.enabled) cache.unfiledTris.push_back(int32_t(i));
            continue;
        }
        const TVec2 &a = vertices[size_t(tri.vertices[0])], &b = vertices[size_t(tri.vertices[1])],
                    &c = vertices[size_t(tri.vertices[2])];
        const TVec2 low(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}));
        const TVec2 high(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}));
        if (!tri.enabled) continue;
        // Rounding in the test's float products: a margin of a ten
        // thousandth of the coordinates' size.
        const double size = std::max({std::fabs(double(low.x)), std::fabs(double(low.y)), std::fabs(double(high.x)),
                                      std::fabs(double(high.y)), 1.0});
        const double reach = TestReach(a, b, c) + 1e-4 * size;
        const double span = std::max(double(high.x) - low.x, double(high.y) - low.y);
        if (!(reach <= std::max(span, 1e-3 * size))) {
            cache.looseTris.push_back(int32_t(i));
            continue;
        }
        bounds[i] = {double(low.x) - reach, double(low.y) - reach, double(high.x) + reach, double(high.y) + reach};
        lowX = std::min(lowX, bounds[i][0]);
        lowY = std::min(lowY, bounds[i][1]);
        highX = std::max(highX, bounds[i][2]);
        highY = std::max(highY, bounds[i][3]);
        sizes += std::max(bounds[i][2] - bounds[i][0], bounds[i][3] - bounds[i][1]);
        ++filed;
    }
    cache.width = cache.height = 0;
    cache.cellStart.assign(1, 0);
    if (filed == 0 || !std::isfinite(highX - lowX) || !std::isfinite(highY - lowY)) return cache;
    // Cells about twice a triangle's mean size, at most 512 a side.
    cache.cell = std::max({2.0 * sizes / double(filed), (highX - lowX) / 512.0, (highY - lowY) / 512.0, 1e-30});
    cache.x = lowX;
    cache.y = lowY;
    cache.width = int(std::min(512.0, std::floor((highX - lowX) / cache.cell) + 1.0));
    cache.height = int(std::min(512.0, std::floor((highY - lowY) / cache.cell) + 1.0));
    const size_t cells = size_t(cache.width) * size_t(cache.height);
    auto span = [&](const std::array<double, 4>& box, auto each) {
        const int x0 = std::clamp(int((box[0] - cache.x) / cache.cell), 0, cache.width - 1);
        const int y0 = std::clamp(int((box[1] - cache.y) / cache.cell), 0, cache.height - 1);
        const int x1 = std::clamp(int((box[2] - cache.x) / cache.cell), 0, cache.width - 1);
        const int y1 = std::clamp(int((box[3] - cache.y) / cache.cell), 0, cache.height - 1);
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx) each(size_t(cy) * size_t(cache.width) + size_t(cx));
    };
    std::vector<int32_t> counts(cells + 1, 0);
    for (size_t i = 0; i < tris.size(); ++i)
        if (bounds[i][2] >= bounds[i][0]) span(bounds[i], [&](size_t c) { ++counts[c + 1]; });
    for (size_t c = 0; c < cells; ++c) counts[c + 1] += counts[c];
    cache.cellStart = counts;
    cache.cellTris.assign(size_t(counts[cells]), 0);
    for (size_t i = 0; i < tris.size(); ++i)
        if (bounds[i][2] >= bounds[i][0]) span(bounds[i], [&](size_t c) { cache.cellTris[size_t(counts[c]++)] = int32_t(i); });
    return cache;
}

// The first enabled triangle (by number) that holds p (scene
// coordinates), as tMesh::PolyCollide answers, from the cache's grid.
int FirstHolding(const tMesh& ground, const tReachCache& cache, const TVec2& p)
{
    const auto& tris = ground.GetTriangles();
    const auto& vertices = ground.GetVertices();
    const TVec2 at = ground.ToMesh(p);
    size_t first = tris.size();
    cache.Candidates(at, [&](size_t i) {
        const tMeshTri& tri = tris[i];
        if (i < first && tri.enabled &&
            PointInTriangle(at, vertices[size_t(tri.vertices[0])], vertices[size_t(tri.vertices[1])],
                            vertices[size_t(tri.vertices[2])]))
            first = i;
    });
    return first < tris.size() ? int(first) : -1;
}

}  // namespace

// The point is the exhaustive scan's: the closest point of every enabled
// triangle in the part, the first (by triangle number) of the closest.
// When a triangle of the part holds 'to', that is 'to' itself. Otherwise
// the scan keeps the triangles' order and skips a triangle when its bounds
// put it surely farther than the best so far, and asks a triangle's part
// only when the triangle would be the new best.
TVec2 ClosestReachablePoint(const tMesh& ground, const TVec2& from, const TVec2& to)
{
    const tNavMesh& nav = ground.NavMesh();
    tReachCache& cache = ReachCache(ground, nav);
    int start = FirstHolding(ground, cache, from);
    if (start == -1) start = ground.PolyCollide(ground.ClosestPointOnMesh(from));
    if (start == -1) return ground.ClosestReachablePoint(from, to);
    const auto& tris = ground.GetTriangles();
    const auto& vertices = ground.GetVertices();
    // A triangle's part: that of a nav-mesh polygon holding its centroid
    // (mesh coordinates), -1 where none does.
    static std::vector<int32_t> located;
    std::vector<int32_t>& parts = cache.partLabel;
    auto partOf = [&](size_t i) {
        if (parts[i] == -2) {
            located.clear();
            nav.Locate({tris[i].centroid.x, tris[i].centroid.y}, located);
            parts[i] = located.empty() ? int32_t(-1) : nav.Part(located.front());
        }
        return parts[i];
    };
    const int32_t part = partOf(size_t(start));
    if (part < 0) return ground.ClosestReachablePoint(from, to);
    auto inPart = [&](size_t i) { return int(i) == start || partOf(i) == part; };
    const TVec2 held = ground.ToMesh(to);
    bool holds = false;
    cache.Candidates(held, [&](size_t i) {
        const tMeshTri& tri = tris[i];
        holds = holds || (tri.enabled &&
                          PointInTriangle(held, vertices[size_t(tri.vertices[0])], vertices[size_t(tri.vertices[1])],
                                          vertices[size_t(tri.vertices[2])]) &&
                          inPart(i));
    });
    if (holds) return to;
    // No triangle of the part holds 'to': the closest point of the part's
    // triangles, the first triangle's (by number) among equally close ones.
    // A triangle's closest point lies in it, so in a cell it is filed in:
    // the cells are visited in rings round the one under 'to', and the
    // rings stop once they lie farther than the best point so far (with a
    // margin for the rounding of the float distances). The cells at the
    // grid's edges stand for everything beyond them.
    float best = INFINITY;
    size_t bestIndex = tris.size();
    TVec2 result = to;
    if (++cache.visitStamp == 0) {
        std::fill(cache.visited.begin(), cache.visited.end(), 0u);
        cache.visitStamp = 1;
    }
    const uint32_t stamp = cache.visitStamp;
    auto consider = [&](size_t i) {
        if (cache.visited[i] == stamp || !tris[i].enabled) return;
        cache.visited[i] = stamp;
        const TVec2 c = ground.ClosestPointInPoly(int(i), to);
        const float d = c.DistanceSquared(to);
        if ((d < best || (d == best && i < bestIndex)) && inPart(i)) {
            best = d;
            bestIndex = i;
            result = c;
        }
    };
    for (int32_t i : cache.looseTris) consider(size_t(i));
    for (int32_t i : cache.unfiledTris) consider(size_t(i));
    if (cache.width == 0) {
        for (size_t i = 0; i < tris.size(); ++i) consider(i);
        return result;
    }
    const double gx = (double(to.x) - cache.x) / cache.cell, gy = (double(to.y) - cache.y) / cache.cell;
    const int cx = int(std::clamp(std::floor(gx), 0.0, double(cache.width - 1)));
    const int cy = int(std::clamp(std::floor(gy), 0.0, double(cache.height - 1)));
    // Within this many cells of the best point so far (grid units).
    auto reach = [&]() {
        const double away = std::sqrt(double(best));
        return (away + 1e-4 * (away + std::fabs(double(to.x)) + std::fabs(double(to.y)))) / cache.cell + 1e-3;
    };
    auto cellAway = [&](int i, int j) {
        const double left = i == 0 ? -INFINITY : double(i), right = i == cache.width - 1 ? INFINITY : double(i + 1);
        const double low = j == 0 ? -INFINITY : double(j), high = j == cache.height - 1 ? INFINITY : double(j + 1);
        const double dx = std::max({0.0, left - gx, gx - right}), dy = std::max({0.0, low - gy, gy - high});
        return std::sqrt(dx * dx + dy * dy);
    };
    auto visit = [&](int i, int j) {
        if (i < 0 || j < 0 || i >= cache.width || j >= cache.height || cellAway(i, j) > reach()) return;
        const size_t c = size_t(j) * size_t(cache.width) + size_t(i);
        for (int32_t k = cache.cellStart[c]; k < cache.cellStart[c + 1]; ++k) consider(size_t(cache.cellTris[size_t(k)]));
    };
    const int rings = std::max({cx, cache.width - 1 - cx, cy, cache.height - 1 - cy});
    // Every cell of ring r is at least r - 1 cells from 'to'.
    for (int r = 0; r <= rings && double(r - 1) <= reach(); ++r) {
        if (r == 0) {
            visit(cx, cy);
            continue;
        }
        for (int i = cx - r; i <= cx + r; ++i) {
            visit(i, cy - r);
            visit(i, cy + r);
        }
        for (int j = cy - r + 1; j <= cy + r - 1; ++j) {
            visit(cx - r, j);
            visit(cx + r, j);
        }
    }
    return result;
}

const tPathWork& GetLastPathWork() { return Search().Work(); }

uint64_t GetFallbackRoutes() { return Search().FallbackRoutes(); }

void SetPathSearchBudget(uint64_t budget) { Search().SetBudget(budget); }

void SetPathSearchTimeLimit(double seconds) { Search().SetTimeLimit(seconds); }

void SetPathSearchClock(tSearchClock clock) { Search().SetClock(std::move(clock)); }

size_t PathFinderBytes(const tMesh& ground) { return ground.NavMesh().Bytes() + Search().Bytes(); }

bool FindPathOverTriangles(const tPathQuery& query, TVec2& nextWaypoint)
{
    if (Refuse(query)) return false;
    const tMesh& ground = *query.ground;
    const TVec2& position = query.position;
    const TVec2& target = query.target;
    gPathGoal = target;
    gPathPoints.assign({target, position});
    nextWaypoint = target;

    const int ts = ground.PolyCollide(position);
    const int tg = ground.PolyCollide(target);
    if (query.ignoreGround) return true;
    if (ts == -1 || tg == -1) return false;
    if (ts == tg || !ground.TouchesBoundary(position, target)) return true;

    const auto& tris = ground.GetTriangles();
    tSearchState& st = TriangleBuffers();
    st.Reset(tris.size());
    st.h[size_t(ts)] = tris[size_t(ts)].centroid.Distance(target);
    st.f[size_t(ts)] = st.g[size_t(ts)] + st.h[size_t(ts)];
    st.open.Open(ts, st.f[size_t(ts)]);
    for (;;) {
        if (st.open.Empty()) return true;
        const int32_t current = st.open.TakeBest(st.f);
        if (current < 0) return true;
        if (current == tg) break;
        const TVec2& centre = tris[size_t(current)].centroid;
        for (int32_t n : tris[size_t(current)].neighbours) {
            if (n == -1) break;
            if (!ground.IsTriangleIndex(n) || st.open.IsClosed(n)) continue;
            // h is taken when the triangle first enters the open set.
            if (!st.open.IsOpen(n)) st.h[size_t(n)] = tris[size_t(n)].centroid.Distance(target);
            st.Relax(n, current, tris[size_t(n)].centroid.Distance(centre));
        }
    }

    gPathPoints.clear();
    gPathPoints.push_back(target);
    int32_t k = tg;
    for (size_t steps = 0; st.parent[size_t(k)] != ts; ++steps) {
        if (st.parent[size_t(k)] < 0 || steps > tris.size()) {
            gPathPoints.assign({target, position});
            return true;
        }
        gPathPoints.push_back(tris[size_t(k)].centroid);
        k = st.parent[size_t(k)];
    }
    // Just past the middle of the edge into the route's first triangle.
    TVec2 waypoint = tris[size_t(k)].centroid;
    int32_t a, b;
    if (tris[size_t(ts)].GetSharedEdge(tris[size_t(k)], a, b)) {
        const TVec2 middle = (ground.GetVertexOrZero(a) + ground.GetVertexOrZero(b)) / 2.0f;
        waypoint = middle + (tris[size_t(k)].centroid - middle) * 0.01f;
    }
    nextWaypoint = waypoint;
    gPathPoints.push_back(waypoint);
    gPathPoints.push_back(position);
    return true;
}

tPathDebugShapes BuildPathDebug(float cx, float cy, const TVec2& hoverPoint, const TVec2& hoverMeshPoint)
{
    const uint32_t red = TColor32::FromComponents(255, 0, 0, 255).GetValue();
    auto vertex = [red](float x, float y) {
        TVertexColorTex v;
        v.x = x;
        v.y = y;
        v.color = red;
        return v;
    };
    tPathDebugShapes shapes;
    for (const TVec2& p : gPathPoints) shapes.route.push_back(vertex(p.x - cx, p.y - cy));
    if (gPathPoints.size() >= 2) shapes.hover = {vertex(hoverPoint.x, hoverPoint.y), vertex(hoverMeshPoint.x, hoverMeshPoint.y)};
    if (std::fabs(gPathGoal.x) < 1e6f && std::fabs(gPathGoal.y) < 1e6f) {
        const int x = int(gPathGoal.x), y = int(gPathGoal.y);
        const TRect r = TRect::Intersect(TRect(x - 1, y - 1, x + 1, y + 1), TRect(0, 0, 1024, 768));
        shapes.hasGoal = r.right > r.left && r.bottom > r.top;
        if (shapes.hasGoal) shapes.goal = r;
    }
    return shapes;
}

void DrawPathDebug(float cx, float cy, const TVec2& hoverPoint, const TVec2& hoverMeshPoint)
{
    tPathDebugShapes shapes = BuildPathDebug(cx, cy, hoverPoint, hoverMeshPoint);
    TRenderer& renderer = *TRenderer::Instance();
    for (std::vector<TVertexColorTex>* strip : {&shapes.route, &shapes.hover}) {
        if (strip->size() < 2) continue;
        if (auto effect = renderer.Get2dEffect()) effect->SetTexture(nullptr);
        renderer.DrawVertices(kPrimLineStrip, TVertexSet(strip->data(), int32_t(strip->size()), true));
    }
    if (shapes.hasGoal) renderer.FillRect(shapes.goal, TColor(0, 1, 0, 1));
}

}  // namespace TR50
