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
    if (!nav.InRange() || !InRange(s) || !InRange(t)) {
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
            for (size_t k = corners.size(); k-- > 0;) gPathPoints.push_back(ground.FromMesh(ground.GetVertexOrZero(corners[k])));
            if (!corners.empty()) nextWaypoint = gPathPoints.back();
        }
    }
    gPathPoints.push_back(query.position);
    return found;
}

TVec2 ClosestReachablePoint(const tMesh& ground, const TVec2& from, const TVec2& to)
{
    int start = ground.PolyCollide(from);
    if (start == -1) start = ground.PolyCollide(ground.ClosestPointOnMesh(from));
    if (start == -1) return ground.ClosestReachablePoint(from, to);
    const tNavMesh& nav = ground.NavMesh();
    const auto& tris = ground.GetTriangles();
    // A triangle's part: that of a nav-mesh polygon holding its centroid
    // (mesh coordinates), -1 where none does.
    static std::vector<int32_t> located;
    auto partOf = [&](size_t i) {
        located.clear();
        nav.Locate({tris[i].centroid.x, tris[i].centroid.y}, located);
        return located.empty() ? int32_t(-1) : nav.Part(located.front());
    };
    const int32_t part = partOf(size_t(start));
    if (part < 0) return ground.ClosestReachablePoint(from, to);
    float best = INFINITY;
    TVec2 result = to;
    for (size_t i = 0; i < tris.size(); ++i) {
        if (!tris[i].enabled || (int(i) != start && partOf(i) != part)) continue;
        const TVec2 c = ground.ClosestPointInPoly(int(i), to);
        const float d = c.DistanceSquared(to);
        if (d < best) {
            best = d;
            result = c;
        }
    }
    return result;
}

const tPathWork& GetLastPathWork() { return Search().Work(); }

uint64_t GetFallbackRoutes() { return Search().FallbackRoutes(); }

void SetPathSearchBudget(uint64_t budget) { Search().SetBudget(budget); }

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
