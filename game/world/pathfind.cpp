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

// The visibility search's per-node arrays. g, f and parent hold the best
// route found through the corners (strictly cheaper ones replace it); the
// straight step from the start is held apart in startG until it is needed.
struct tVisibilityBuffers {
    std::vector<float> g, f, h, startG;
    std::vector<int32_t> parent;
    std::vector<uint8_t> state;
    // A heap entry: a node's f through a corner (fromStart 0) or straight
    // from the start, not yet tested (fromStart 1, popped before the other
    // at the same f and node).
    struct Entry {
        float f;
        int32_t node;
        uint8_t fromStart;
    };
    std::vector<Entry> heap;
};

// Orders the heap by (f, node), the start's step first.
struct EntryAfter {
    bool operator()(const tVisibilityBuffers::Entry& a, const tVisibilityBuffers::Entry& b) const
    {
        if (a.f != b.f) return a.f > b.f;
        if (a.node != b.node) return a.node > b.node;
        return a.fromStart < b.fromStart;
    }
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
//
// The search makes the choices of A* over the full graph, where the start
// is linked to every corner it can walk straight to and every corner that
// can walk straight to the target is linked to the goal, but tests those
// links only where they can matter. The start's step to each corner waits
// in the heap untested: the plain search would open the corner with that
// cost first, and no later route replaces it unless strictly cheaper, so
// the step is tested only when it comes up as the cheapest choice and no
// strictly cheaper route through the corners is known; a refused step is
// dropped as if never offered. A corner's link to the goal is tested when
// the corner is expanded, and only when it would improve the goal's cost.
bool RunVisibilitySearch(const tMesh& ground, const TVec2& s, const TVec2& t, TVec2& first)
{
    const tMeshPathGraph& graph = ground.PathGraph();
    tVisibilityBuffers& b = VisibilityBuffers();
    const size_t count = graph.point.size();
    enum : uint8_t { kUnseen, kOpen, kClosed };
    b.g.assign(count, 0.0f);
    b.f.assign(count, 0.0f);
    b.h.resize(count);
    b.startG.resize(count);
    b.parent.assign(count, -1);
    b.state.assign(count, kUnseen);
    b.heap.clear();
    auto point = [&](int32_t n) { return n == kStartNode ? s : (n == kGoalNode ? t : graph.point[size_t(n)]); };

    b.h[kStartNode] = s.Distance(t);
    b.h[kGoalNode] = 0.0f;
    // The start is the first choice unless its own f is out of range.
    if (!(b.h[kStartNode] < kNoChoice)) return false;
    b.state[kStartNode] = kClosed;
    for (size_t n = 2; n < count; ++n) {
        const TVec2& p = graph.point[n];
        b.h[n] = p.Distance(t);
        b.startG[n] = 0.0f + p.Distance(s);
        const float f = b.startG[n] + b.h[n];
        if (f < kNoChoice) b.heap.push_back({f, int32_t(n), 1});
    }
    std::make_heap(b.heap.begin(), b.heap.end(), EntryAfter());

    auto relax = [&](int32_t n, int32_t current, float step) {
        if (b.state[size_t(n)] == kClosed) return;
        const float candidate = b.g[size_t(current)] + step;
        if (b.state[size_t(n)] == kOpen && !(b.g[size_t(n)] > candidate)) return;
        b.g[size_t(n)] = candidate;
        b.f[size_t(n)] = candidate + b.h[size_t(n)];
        b.parent[size_t(n)] = current;
        b.state[size_t(n)] = kOpen;
        if (!(b.f[size_t(n)] < kNoChoice)) return;
        b.heap.push_back({b.f[size_t(n)], n, 0});
        std::push_heap(b.heap.begin(), b.heap.end(), EntryAfter());
    };
    for (;;) {
        if (b.heap.empty()) return false;
        std::pop_heap(b.heap.begin(), b.heap.end(), EntryAfter());
        const tVisibilityBuffers::Entry e = b.heap.back();
        b.heap.pop_back();
        const int32_t current = e.node;
        const size_t c = size_t(current);
        if (b.state[c] == kClosed) continue;
        if (e.fromStart) {
            // A strictly cheaper route through the corners has the same f
            // (else it would have come first) and is the next entry.
            if (b.state[c] == kOpen && b.g[c] < b.startG[c]) continue;
            if (!ground.CanWalkStraight(s, graph.point[c])) continue;
            b.g[c] = b.startG[c];
            b.f[c] = e.f;
            b.parent[c] = kStartNode;
        } else if (b.state[c] != kOpen || b.f[c] != e.f) {
            continue;
        }
        b.state[c] = kClosed;
        if (current == kGoalNode) break;
        for (int32_t k = graph.start[c]; k < graph.start[c + 1]; ++k) relax(graph.links[size_t(k)], current, graph.steps[size_t(k)]);
        const float toGoal = t.Distance(graph.point[c]);
        const bool better = b.state[kGoalNode] != kOpen || b.g[kGoalNode] > b.g[c] + toGoal;
        if (better && ground.CanWalkStraight(t, graph.point[c])) relax(kGoalNode, current, toGoal);
    }

    // Parents form a tree rooted at the start, so the walk ends; the count
    // only guards against a broken table.
    int32_t p = kGoalNode;
    for (size_t steps = 0; b.parent[size_t(p)] != kStartNode; ++steps) {
        if (b.parent[size_t(p)] < 0 || steps > count) return false;
        gPathPoints.push_back(point(p));
        p = b.parent[size_t(p)];
    }
    gPathPoints.push_back(point(p));
    first = point(p);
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
