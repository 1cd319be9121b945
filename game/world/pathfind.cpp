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
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

// The visibility search's per-node arrays, padded to whole blocks of four
// nodes. best[n] is the cost of the cheapest route to n through an expanded
// node whose link to n is not known to be missing (+inf when there is none,
// -inf once n is expanded), parent[n] that node; stamp[n] counts the changes
// of best[n], so that heap entries made before a change are passed over.
struct tVisibilityBuffers {
    std::vector<float> g, h, best;
    std::vector<int32_t> parent;
    std::vector<uint32_t> stamp;
    // The start's link to each corner and each corner's link to the target,
    // for this search: 0 untested, 1 linked, 2 not.
    std::vector<uint8_t> startLink, goalLink;
    std::vector<int32_t> expanded;  // in the order they were expanded
    struct Entry {
        float f;
        int32_t node;
        uint32_t stamp;
    };
    std::vector<Entry> heap;
};

// Orders the heap by (f, node).
struct EntryAfter {
    bool operator()(const tVisibilityBuffers::Entry& a, const tVisibilityBuffers::Entry& b) const
    {
        if (a.f != b.f) return a.f > b.f;
        return a.node > b.node;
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

tSearchState& PlainVisibilityBuffers()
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

// Appends the route from the goal back to the first corner after the start
// to gPathPoints, following parent, and sets first to that corner (pointOf
// gives a node's position). Parents form a tree rooted at the start, so the
// walk ends; the count of nodes only guards against a broken table, which
// fails the search.
template <typename PointOf>
bool AppendRoute(const std::vector<int32_t>& parent, size_t count, const PointOf& pointOf, TVec2& first)
{
    int32_t p = kGoalNode;
    for (size_t steps = 0; parent[size_t(p)] != kStartNode; ++steps) {
        if (parent[size_t(p)] < 0 || steps > count) return false;
        gPathPoints.push_back(pointOf(p));
        p = parent[size_t(p)];
    }
    gPathPoints.push_back(pointOf(p));
    first = pointOf(p);
    return true;
}

// The search over a graph with a corner whose position is not finite, where
// a cost can be NaN: A* as written, each link tested when it would change a
// node's cost. Slow, but such a mesh comes only from a script's bad scale.
bool RunPlainVisibilitySearch(const tMesh& ground, const tMeshPathGraph& graph, const TVec2& s, const TVec2& t,
                              TVec2& first)
{
    tSearchState& st = PlainVisibilityBuffers();
    const size_t count = graph.point.size();
    st.Reset(count);
    st.point = graph.point;
    st.point[kStartNode] = s;
    st.point[kGoalNode] = t;
    for (size_t n = 0; n < count; ++n) st.h[n] = st.point[n].Distance(t);
    st.f[kStartNode] = st.g[kStartNode] + st.h[kStartNode];
    st.open.Open(kStartNode, st.f[kStartNode]);
    auto improves = [&](int32_t n, float step, int32_t c) {
        if (st.open.IsClosed(n)) return false;
        return !st.open.IsOpen(n) || st.g[size_t(n)] > st.g[size_t(c)] + step;
    };
    for (;;) {
        if (st.open.Empty()) return false;
        const int32_t c = st.open.TakeBest(st.f);
        if (c < 0) return false;
        if (c == kGoalNode) break;
        const TVec2 pc = st.point[size_t(c)];
        for (int32_t n = 2; size_t(n) < count; ++n) {
            const float step = st.point[size_t(n)].Distance(pc);
            if (n == c || !improves(n, step, c)) continue;
            if (c == kStartNode ? ground.CanWalkStraight(s, st.point[size_t(n)]) : ground.CornersLinked(c, n))
                st.Relax(n, c, step);
        }
        const float toGoal = t.Distance(pc);
        if (c != kStartNode && improves(kGoalNode, toGoal, c) && ground.CanWalkStraight(t, pc))
            st.Relax(kGoalNode, c, toGoal);
    }
    return AppendRoute(st.parent, count, [&](int32_t n) { return st.point[size_t(n)]; }, first);
}

// The visibility-graph search from s to t; on success the route from the
// goal back to the first corner is appended to gPathPoints and first holds
// that corner.
//
// The search makes the choices of A* over the full graph, where the start
// is linked to every corner it can walk straight to, corners are linked
// when they can walk straight to each other (tMesh::CornersLinked), and
// every corner that can walk straight to the target is linked to the goal;
// but it tests a link only when the route over it comes up as the cheapest
// choice. Each node keeps only its cheapest offer: the cost through an
// expanded node whose link to it is not known to be missing, the earlier
// expanded winning ties, as the plain search keeps the first of equal
// costs. When the node comes up, the link of its offer is tested: linked,
// the offer is the plain search's cost for the node (the cheapest of a
// wider choice, and itself a real one) and the node is the plain search's
// choice (no node's plain cost is below its offer); not linked, the offer
// is dropped as the plain search never made it, and the next cheapest is
// found among the expanded nodes. A node's expansion offers itself to every
// other node in one pass over the corners in blocks of four.
bool RunVisibilitySearch(const tMesh& ground, const TVec2& s, const TVec2& t, TVec2& first)
{
    const tMeshPathGraph& graph = ground.PathGraph();
    if (!graph.allFinite) return RunPlainVisibilitySearch(ground, graph, s, t, first);
    tVisibilityBuffers& b = VisibilityBuffers();
    const size_t count = graph.point.size(), padded = graph.px.size();
    const float inf = std::numeric_limits<float>::infinity();
    b.g.assign(count, 0.0f);
    b.h.resize(count);
    b.best.assign(padded, -inf);
    b.parent.assign(count, -1);
    b.stamp.assign(count, 0);
    b.startLink.assign(count, 0);
    b.goalLink.assign(count, 0);
    b.expanded.clear();
    b.heap.clear();
    auto point = [&](int32_t n) { return n == kStartNode ? s : (n == kGoalNode ? t : graph.point[size_t(n)]); };

    b.h[kStartNode] = s.Distance(t);
    b.h[kGoalNode] = 0.0f;
    // The start is the first choice unless its own f is out of range.
    if (!(b.h[kStartNode] < kNoChoice)) return false;
    for (size_t n = 1; n < count; ++n) b.best[n] = inf;
    for (size_t n = 2; n < count; ++n) b.h[n] = graph.point[n].Distance(t);

    // The cost of c's offer to n, as the plain search adds it up.
    auto offerCost = [&](int32_t c, int32_t n) { return b.g[size_t(c)] + point(n).Distance(point(c)); };
    auto knownMissing = [&](int32_t c, int32_t n) {
        if (c == kStartNode) return b.startLink[size_t(n)] == 2;
        if (n == kGoalNode) return b.goalLink[size_t(c)] == 2;
        return ground.KnownLink(c, n) == 2;
    };
    bool heaped = false;
    auto push = [&](int32_t n) {
        const float f = b.best[size_t(n)] + b.h[size_t(n)];
        if (!(f < kNoChoice)) return;
        b.heap.push_back({f, n, b.stamp[size_t(n)]});
        // The start's offers are heaped at once after its expansion.
        if (heaped) std::push_heap(b.heap.begin(), b.heap.end(), EntryAfter());
    };
    auto offer = [&](int32_t c, int32_t n, float cost) {
        if (!(b.best[size_t(n)] > cost) || knownMissing(c, n)) return;
        b.best[size_t(n)] = cost;
        b.parent[size_t(n)] = c;
        ++b.stamp[size_t(n)];
        push(n);
    };
    // Offers from c to every other corner and to the goal; the blocks only
    // pick the corners whose offer is cheaper, the offer itself is made
    // with the plain arithmetic.
    auto expand = [&](int32_t c) {
        const TVec2 pc = point(c);
        const float gc = b.g[size_t(c)];
#if defined(__SSE2__)
        const __m128 cx = _mm_set1_ps(pc.x), cy = _mm_set1_ps(pc.y), base = _mm_set1_ps(gc);
        for (size_t k = 0; k < padded; k += 4) {
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(&graph.px[k]), cx);
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(&graph.py[k]), cy);
            const __m128 cost = _mm_add_ps(base, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy))));
            unsigned mask = unsigned(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(&b.best[k]), cost)));
            while (mask) {
                const int32_t n = int32_t(k) + __builtin_ctz(mask);
                mask &= mask - 1;
                if (n >= 2 && n != c) offer(c, n, offerCost(c, n));
            }
        }
#else
        for (int32_t n = 2; size_t(n) < count; ++n)
            if (n != c) offer(c, n, offerCost(c, n));
#endif
        if (c != kStartNode) offer(c, kGoalNode, gc + t.Distance(pc));
    };
    // After n's offer failed: the cheapest offer left, in expansion order.
    auto reoffer = [&](int32_t n) {
        b.best[size_t(n)] = inf;
        b.parent[size_t(n)] = -1;
        ++b.stamp[size_t(n)];
        for (int32_t c : b.expanded) {
            if (n == kGoalNode && c == kStartNode) continue;
            const float cost = offerCost(c, n);
            if (!(b.best[size_t(n)] > cost) || knownMissing(c, n)) continue;
            b.best[size_t(n)] = cost;
            b.parent[size_t(n)] = c;
        }
        push(n);
    };

    b.expanded.push_back(kStartNode);
    expand(kStartNode);
    std::make_heap(b.heap.begin(), b.heap.end(), EntryAfter());
    heaped = true;
    for (;;) {
        if (b.heap.empty()) return false;
        std::pop_heap(b.heap.begin(), b.heap.end(), EntryAfter());
        const tVisibilityBuffers::Entry e = b.heap.back();
        b.heap.pop_back();
        const int32_t n = e.node;
        if (e.stamp != b.stamp[size_t(n)] || b.best[size_t(n)] == -inf) continue;
        const int32_t c = b.parent[size_t(n)];
        bool linked;
        if (c == kStartNode) {
            uint8_t& known = b.startLink[size_t(n)];
            if (known == 0) known = ground.CanWalkStraight(s, point(n)) ? 1 : 2;
            linked = known == 1;
        } else if (n == kGoalNode) {
            uint8_t& known = b.goalLink[size_t(c)];
            if (known == 0) known = ground.CanWalkStraight(t, point(c)) ? 1 : 2;
            linked = known == 1;
        } else {
            linked = ground.CornersLinked(c, n);
        }
        if (!linked) {
            reoffer(n);
            continue;
        }
        b.g[size_t(n)] = b.best[size_t(n)];
        b.best[size_t(n)] = -inf;
        b.expanded.push_back(n);
        if (n == kGoalNode) break;
        expand(n);
    }

    return AppendRoute(b.parent, count, point, first);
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
    const bool found = RunVisibilitySearch(ground, query.position, query.target, first);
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
