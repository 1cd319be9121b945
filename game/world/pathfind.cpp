// The two path searches and the route's debug drawing. See pathfind.h.
//
// Both searches choose the open node with the smallest f below 2^31, the
// smaller node number winning ties, and take a new cost only when it is
// strictly smaller: a heap ordered by (f, node) with stale entries skipped
// gives exactly the choice of a linear scan over the open set. Nodes whose
// f is not below 2^31 are never chosen; when only such nodes are left the
// search fails instead of expanding nothing forever. The buffers live on
// between calls so that a search allocates nothing once warm.
#include "game/world/pathfind.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "core/base/color.h"
#include "core/base/log.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "game/framework/devswitches.h"
#include "game/world/mesh.h"
#include "platform/gpudevice.h"

namespace TR50 {

std::vector<TVec2> gPathPoints;
TVec2 gPathGoal(0.0f, 0.0f);

namespace {

constexpr float kNoChoice = 2147483648.0f;
constexpr int32_t kStartNode = 0;
constexpr int32_t kGoalNode = 1;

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

// Per-node arrays shared by both searches, indexed by node number (the
// visibility graph) or triangle index (the triangle search).
struct tSearchState {
    std::vector<TVec2> point;
    std::vector<float> f, g, h;
    std::vector<int32_t> parent;
    tOpenList open;

    void Reset(size_t count)
    {
        point.assign(count, TVec2(0.0f, 0.0f));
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

struct tVisibilityBuffers {
    tSearchState state;
    std::vector<const std::set<int32_t>*> visible;  // by node number, from 2
    std::vector<int32_t> startVisible;
    std::vector<uint8_t> goalVisible;
};

tVisibilityBuffers& VisibilityBuffers()
{
    static tVisibilityBuffers buffers;
    return buffers;
}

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

// The visibility-graph search from s to t; on success the route from the
// goal back to the first corner is appended to gPathPoints and first holds
// that corner.
bool RunVisibilitySearch(const tMesh& ground, const TVec2& s, const TVec2& t, TVec2& first)
{
    tVisibilityBuffers& b = VisibilityBuffers();
    const auto& boundary = ground.GetBoundaryVerts();
    const size_t count = 2 + boundary.size();
    tSearchState& st = b.state;
    st.Reset(count);
    b.visible.assign(count, nullptr);
    b.startVisible.clear();
    b.goalVisible.assign(count, 0);

    int32_t node = 2;
    for (const auto& [index, record] : boundary) {
        const TVec2 p = ground.GetVertexOrZero(index);
        if (ground.CanWalkStraight(s, p)) b.startVisible.push_back(node);
        if (ground.CanWalkStraight(t, p)) b.goalVisible[size_t(node)] = 1;
        st.point[size_t(node)] = p;
        st.h[size_t(node)] = p.Distance(t);
        b.visible[size_t(node)] = &record.visibleNodes;
        ++node;
    }
    st.point[kStartNode] = s;
    st.h[kStartNode] = s.Distance(t);
    st.f[kStartNode] = st.g[kStartNode] + st.h[kStartNode];
    st.point[kGoalNode] = t;
    st.open.Open(kStartNode, st.f[kStartNode]);

    auto relaxFrom = [&](int32_t current, int32_t n) {
        if (n < 0 || size_t(n) >= count) return;
        st.Relax(n, current, st.point[size_t(n)].Distance(st.point[size_t(current)]));
    };
    for (;;) {
        if (st.open.Empty()) return false;
        const int32_t current = st.open.TakeBest(st.f);
        if (current < 0) return false;
        if (current == kGoalNode) break;
        if (current == kStartNode) {
            for (int32_t n : b.startVisible) relaxFrom(current, n);
        } else {
            for (int32_t n : *b.visible[size_t(current)]) relaxFrom(current, n);
        }
        if (b.goalVisible[size_t(current)]) relaxFrom(current, kGoalNode);
    }

    // Parents form a tree rooted at the start, so the walk ends; the count
    // only guards against a broken table.
    int32_t p = kGoalNode;
    for (size_t steps = 0; st.parent[size_t(p)] != kStartNode; ++steps) {
        if (st.parent[size_t(p)] < 0 || steps > count) return false;
        gPathPoints.push_back(st.point[size_t(p)]);
        p = st.parent[size_t(p)];
    }
    gPathPoints.push_back(st.point[size_t(p)]);
    first = st.point[size_t(p)];
    return true;
}

}  // namespace

bool FindPath(const tPathQuery& query, TVec2& nextWaypoint)
{
    if (GetDeveloperSwitches().pathMethodTriangles) return FindPathOverTriangles(query, nextWaypoint);
    return FindPathVisibilityGraph(query, nextWaypoint);
}

bool FindPathVisibilityGraph(const tPathQuery& query, TVec2& nextWaypoint)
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
    TVec2 first;
    // A mesh too large for its visibility graph only allows straight walks.
    const bool found = ground.IsVisibilityComplete() && RunVisibilitySearch(ground, query.position, query.target, first);
    if (found) {
        nextWaypoint = first;
    } else {
        gPathPoints.clear();
    }
    gPathPoints.push_back(query.position);
    return found;
}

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
