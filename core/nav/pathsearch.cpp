// tPathSearch: the interval search over the nav mesh, its first stage. See
// pathsearch.h.
//
// Expanding a node with root r and interval [L, R] on the entry edge a..b
// of polygon P (L nearer a) looks at P's far side, the chain of corners
// from b round to a. The part of it between the rays from r through R and
// through L is observable: each edge piece there becomes a node with root
// r. When L is a itself and a is a reflex corner, the chain from the left
// ray's end to a is pushed with a as its root (likewise at b), when a
// corner node standing for it is taken from the heap; when r is a
// corner of P's entry edge (the route turned there), the whole of P is in
// sight and every far edge is pushed with r as its root, which walks the
// route round the corner one polygon at a time. An edge in line with its
// root hides nothing behind it from the root but what the route reaches by
// bending at its nearer end, so it is pushed from there (when that end is
// reflex) instead.
//
// Geometry runs in double precision; which side of a line a point lies on
// is Orientation's exact answer (navgeometry.h), the test that decides which
// corners are reflex, so a corner that blocks a line is one the route may
// bend round. Interval ends that
// land on a vertex are set to the vertex exactly, since a route turns only
// at an interval end that is a corner.
#include "core/nav/pathsearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TR50 {

namespace {

// Node buffers beyond this many nodes are given back at the end of the
// query that needed them, so that one long search does not keep its memory.
constexpr size_t kKeptNodes = size_t(1) << 16;

// Where the line from r through p meets the line p0..p1, as a fraction of
// p0..p1 clamped to [0, 1].
double Meet(const tNavPoint& r, const tNavPoint& p, const tNavPoint& p0, const tNavPoint& p1)
{
    const double dx = p.x - r.x, dy = p.y - r.y;
    const double num = dx * (p0.y - r.y) - dy * (p0.x - r.x);
    const double den = dx * (p0.y - p1.y) - dy * (p0.x - p1.x);
    if (den == 0.0) return 0.0;
    const double s = num / den;
    return s > 0.0 ? (s < 1.0 ? s : 1.0) : 0.0;
}

// Of the polygons the point test takes p to lie in (within its tolerance,
// 2e-6 of a triangle's size), those that hold it by the search's own side
// test where any does: p on or inside every edge's line (within the
// search's tolerance, as the start's edges are passed over). A route
// leaving p straight through a large polygon that p lies just outside
// would run off the floor; from a polygon that holds p, the search crosses
// into that one as into any other.
void KeepHolding(const tNavMesh& nav, const tNavPoint& p, std::vector<int32_t>& polygons)
{
    auto holds = [&](int32_t polygon) {
        const int size = nav.Size(polygon);
        for (int k = 0; k < size; ++k)
            if (Side(nav.Point(nav.Corner(polygon, k)), nav.Point(nav.Corner(polygon, Wrap(k + 1, size))), p) < 0)
                return false;
        return true;
    };
    if (std::any_of(polygons.begin(), polygons.end(), holds))
        polygons.erase(std::remove_if(polygons.begin(), polygons.end(), [&](int32_t q) { return !holds(q); }),
                       polygons.end());
}

}  // namespace

void tPathSearch::Reset(const tNavMesh& nav)
{
    m_nav = &nav;
    m_work = tPathWork();
    m_walls = &nav.Facts().Walls();
    m_ends = &nav.Facts().Ends();
    m_wallReads = 0;
    m_endToTarget.resize(m_ends->size());
    m_goalBound = std::numeric_limits<double>::infinity();
    m_nodes.clear();
    m_heap.Clear();
    m_roots.clear();
    m_successorCount = 0;
    m_seenCount = 0;
    m_reached.clear();
    m_endOrder.clear();
    m_endVia.clear();
    m_relaxedBuilt = false;
    if (++m_stamp == 0) {
        for (Seen& seen : m_seen) seen.stamp = 0;
        for (EdgeReaches& edge : m_edges) edge.stamp = 0;
        for (VertexBest& best : m_best) best.stamp = 0;
        std::fill(m_targetStamp.begin(), m_targetStamp.end(), 0u);
        for (ChannelStep& step : m_channel) step.stamp = 0;
        for (VertexBound& known : m_vertexBound) known.stamp = 0;
        m_stamp = 1;
    }
    Prepare(nav);
}

void tPathSearch::Prepare(const tNavMesh& nav)
{
    // The tables by vertex and polygon are made (and their pages touched)
    // when the mesh changes, the fallback's too: a query on the same mesh
    // takes no fresh page for them, whichever stage it ends in.
    if (m_channel.size() != nav.VertexCount() + 1)
        m_channel.assign(nav.VertexCount() + 1, ChannelStep{});
    if (m_best.size() != nav.VertexCount()) {
        m_best.assign(nav.VertexCount(), VertexBest{0.0, 0u, -1});
        m_vertexBound.assign(nav.VertexCount(), VertexBound{-1.0, kNoEnd, -1, 0u});
    }
    if (m_targetStamp.size() != nav.PolygonCount()) m_targetStamp.assign(nav.PolygonCount(), 0u);
    if (m_edges.size() != nav.PolygonCount() * kMaxPolygonCorners)
        m_edges.assign(nav.PolygonCount() * kMaxPolygonCorners, EdgeReaches{0u, -1});
}

tPathSearch::eResult tPathSearch::Run(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t,
                                      std::vector<int32_t>& corners)
{
    const eResult result = Search(nav, s, t, corners);
    NoteBytes();
    if (m_nodes.capacity() > kKeptNodes) {
        std::vector<Node>().swap(m_nodes);
        m_heap.Release();
        std::vector<Root>().swap(m_roots);
    }
    if (m_reached.capacity() > kKeptNodes) std::vector<Reach>().swap(m_reached);
    if (m_endOrder.capacity() > kKeptNodes) {
        std::vector<uint8_t>().swap(m_endOrder);
        std::vector<double>().swap(m_endVia);
    }
    if (m_seen.size() > 2 * kKeptNodes) std::vector<Seen>().swap(m_seen);
    return result;
}

tPathSearch::eResult tPathSearch::Search(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t,
                                         std::vector<int32_t>& corners)
{
    corners.clear();
    Reset(nav);
    m_target = t;
    // Each point's one part (PartAt): a target in another part of the
    // floor is answered at once, and the search starts and ends only in
    // polygons of that part.
    const int32_t targetPart = PartAt(nav, t, m_located);
    if (targetPart < 0) return eNoRoute;
    m_located.erase(std::remove_if(m_located.begin(), m_located.end(),
                                   [&](int32_t polygon) { return nav.Part(polygon) != targetPart; }),
                    m_located.end());
    KeepHolding(nav, t, m_located);
    for (int32_t polygon : m_located) m_targetStamp[size_t(polygon)] = m_stamp;
    if (PartAt(nav, s, m_startPolygons) != targetPart) return eNoRoute;
    m_startPolygons.erase(std::remove_if(m_startPolygons.begin(), m_startPolygons.end(),
                                         [&](int32_t polygon) { return nav.Part(polygon) != targetPart; }),
                          m_startPolygons.end());
    KeepHolding(nav, s, m_startPolygons);
    int32_t startVertex = -1;
    m_startVertex = -1;
    for (int32_t polygon : m_startPolygons) {
        if (IsTarget(polygon)) return eFound;
        for (int k = 0; k < nav.Size(polygon); ++k)
            if (Same(nav.Point(nav.Corner(polygon, k)), s)) startVertex = nav.Corner(polygon, k);
    }
    m_roots.push_back({s, 0.0, startVertex, -1, -1.0, kNoEnd});
    m_startVertex = startVertex;
    if (startVertex >= 0) {
        m_best[size_t(startVertex)].g = 0.0;
        m_best[size_t(startVertex)].stamp = m_stamp;
        m_best[size_t(startVertex)].root = 0;
    }
    Start(s, startVertex);

    while (!m_heap.Empty()) {
        if (OverBudget()) break;
        const int32_t taken = m_heap.Pop().node;
        Node node = m_nodes[size_t(taken)];
        const Root& root = m_roots[size_t(node.root)];
        // A corner reached more cheaply since this node was made.
        if (root.vertex >= 0 && m_best[size_t(root.vertex)].g < root.g - 1e-9 * (1.0 + root.g)) continue;
        // Every point of the interval reached more cheaply since.
        if (node.edge >= 0) {
            const EdgeKey key = KeyOf(node);
            if (MayBeCovered(key, taken) && Covered(node, taken, key)) continue;
        }
        // The bound through the interval, put off until now: a node it
        // raises goes back on the heap at its full cost.
        if (node.edge >= 0 && node.pending) {
            m_nodes[size_t(taken)].pending = 0;
            tNavPoint left, right;
            Ends(node, left, right);
            const double raised = root.g + IntervalBound(node.root, left, right, node.f - root.g);
            if (raised > node.f) {
                m_nodes[size_t(taken)].f = raised;
                if (raised < m_goalBound) m_heap.Push({raised, taken});
                continue;
            }
        }
        if (node.edge == kGoalNode) {
            for (int32_t k = node.root; k > 0; k = m_roots[size_t(k)].parent) corners.push_back(m_roots[size_t(k)].vertex);
            std::reverse(corners.begin(), corners.end());
            return eFound;
        }
        // A node with a single successor that is an interval is expanded
        // on at once: only the heap's order is skipped, and goal nodes
        // still go through the heap.
        for (;;) {
            ++m_work.expanded;
            m_successorCount = 0;
            if (node.edge == kTurnNode)
                TurnEveryWay(node.root, node.polygon);
            else if (node.edge == kCornerNode)
                TurnRound(node);
            else
                Expand(node);
            if (m_successorCount == 1 && (m_successors[0].edge >= 0 || m_successors[0].edge == kCornerNode) &&
                !OverBudget()) {
                node = m_successors[0];
                if (node.edge == kCornerNode) continue;
                const EdgeKey key = KeyOf(node);
                if (MayBeCovered(key, -1) && Covered(node, -1, key)) break;
                Record(node, -1, key);
                continue;
            }
            for (size_t i = 0; i < m_successorCount; ++i) Push(m_successors[i]);
            break;
        }
    }
    if (!OverBudget()) return eNoRoute;
    // Past the budget: a valid route through a channel of polygons.
    NoteBytes();
    m_work.fallback = true;
    if (!Channel(s, t)) return eNoRoute;
    ChannelPortals(s, t);
    Funnel(corners);
    ++m_fallbackRoutes;
    return eFallback;
}

int32_t tPathSearch::PartAt(const tNavMesh& nav, const tNavPoint& p, std::vector<int32_t>& scratch)
{
    scratch.clear();
    nav.Locate(p, scratch);
    if (scratch.empty()) return -1;
    return nav.Part(*std::min_element(scratch.begin(), scratch.end()));
}

// Every edge of a polygon holding the start, seen from inside. An edge
// whose line holds the start is passed over when the polygon across holds
// the start too; the pinches among the polygons' corners are turned at.
void tPathSearch::Start(const tNavPoint& s, int32_t startVertex)
{
    const tNavMesh& nav = *m_nav;
    for (int32_t polygon : m_startPolygons) {
        const int size = nav.Size(polygon);
        for (int k = 0; k < size; ++k) {
            const int32_t va = nav.Corner(polygon, k), vb = nav.Corner(polygon, (k + 1) % size);
            const int32_t across = nav.Across(polygon, k);
            if (nav.IsPinch(va) && va != startVertex) EmitTurn(0, va);
            if (across < 0) continue;
            if (Side(nav.Point(va), nav.Point(vb), s) == 0 &&
                (va == startVertex || vb == startVertex ||
                 std::find(m_startPolygons.begin(), m_startPolygons.end(), across) != m_startPolygons.end()))
                continue;
            EmitAcross(0, polygon, k, 0.0, 1.0);
        }
    }
    for (size_t i = 0; i < m_successorCount; ++i) Push(m_successors[i]);
    m_successorCount = 0;
}

[[gnu::always_inline]] inline void tPathSearch::Expand(const Node& node)
{
    const tNavMesh& nav = *m_nav;
    const int32_t polygon = node.polygon;
    const int e = node.edge;
    const int size = nav.Size(polygon);
    // The far side of the polygon, from the entry edge's right end b round
    // to its left end a: chain[0] = b ... chain[size - 1] = a. Chain edge i
    // runs from chain[i] to chain[i + 1] and is the polygon's edge
    // chainEdge(i).
    auto chainVertex = [&](int i) { return nav.Corner(polygon, Wrap(e + 1 + i, size)); };
    auto chainEdge = [&](int i) { return Wrap(e + 1 + i, size); };
    const int32_t va = chainVertex(size - 1), vb = chainVertex(0);
    const Root& origin = m_roots[size_t(node.root)];
    const int32_t rootIndex = node.root;
    const tNavPoint r = origin.point;

    // The route turned at a corner of the entry edge: all of the polygon
    // is in sight.
    if (origin.vertex >= 0 && (origin.vertex == va || origin.vertex == vb)) {
        if (IsTarget(polygon)) EmitGoal(rootIndex);
        for (int i = 0; i + 1 < size; ++i) {
            EmitAcross(rootIndex, polygon, chainEdge(i), 0.0, 1.0);
            if (i > 0 && nav.IsPinch(chainVertex(i))) EmitTurn(rootIndex, chainVertex(i));
        }
        return;
    }

    tNavPoint left, right;
    Ends(node, left, right);
    const bool atA = node.lo == 0.0, atB = node.hi == 1.0;
    // The target in this polygon: in the cone, the route ends here; beside
    // it, round the interval's end when that is a reflex corner.
    if (IsTarget(polygon)) {
        const int sr = Side(r, right, m_target), sl = Side(r, left, m_target);
        if (sr >= 0 && sl <= 0) {
            EmitGoal(rootIndex);
        } else {
            const int32_t v = sl > 0 ? (atA ? va : -1) : (atB ? vb : -1);
            if (v >= 0 && nav.IsReflex(v) && !nav.IsPinch(v)) {
                const int32_t turned = MakeRoot(rootIndex, v);
                if (turned >= 0) EmitGoal(turned);
            }
        }
    }

    // Where the rays through right and left leave the polygon, as
    // positions along the chain: i + s on chain edge i, the first edge
    // whose far end is on or left of the ray. The chain turns from a ray's
    // right to its left once, the polygon being convex. Both rays walk the
    // chain together, each corner looked up once; -1 while not found.
    const tRaySide rightRay(r, right), leftRay(r, left);
    double rightLeaves = -1.0, leftLeaves = -1.0;
    const tNavPoint* from = &nav.Point(vb);
    // Whether the ray through p leaves through chain edge i, from..to.
    auto step = [&](const tRaySide& ray, const tNavPoint& p, int i, const tNavPoint& to, double& leaves) {
        if (leaves >= 0.0) return;
        const int side = ray.Of(to);
        if (side == 0) leaves = double(i + 1);
        else if (side > 0) leaves = double(i) + Meet(r, p, *from, to);
    };
    for (int i = 0; i + 1 < size; ++i) {
        const tNavPoint& to = nav.Point(chainVertex(i + 1));
        step(rightRay, right, i, to, rightLeaves);
        step(leftRay, left, i, to, leftLeaves);
        if (rightLeaves >= 0.0 && leftLeaves >= 0.0) break;
        from = &to;
    }
    const double rightAt = rightLeaves >= 0.0 ? rightLeaves : double(size - 1);
    const double leftAt = std::max(rightAt, leftLeaves >= 0.0 ? leftLeaves : double(size - 1));
    // The observable part, and the pinches in it, where the route may pass
    // to another part of the floor.
    if (rightAt > 0.0 && rightAt < double(size - 1) && rightAt == std::floor(rightAt) &&
        nav.IsPinch(chainVertex(int(rightAt))))
        EmitTurn(rootIndex, chainVertex(int(rightAt)));
    for (int i = int(rightAt); i + 1 < size && double(i) < leftAt; ++i) {
        const double lo = std::max(rightAt - double(i), 0.0), hi = std::min(leftAt - double(i), 1.0);
        if (hi > lo) EmitAcross(rootIndex, polygon, chainEdge(i), 1.0 - hi, 1.0 - lo);
        if (i + 1 < size - 1 && double(i + 1) <= leftAt && nav.IsPinch(chainVertex(i + 1)))
            EmitTurn(rootIndex, chainVertex(i + 1));
    }

    // Beyond the left ray, from a reflex corner a at the interval's left
    // end; when a is no corner, only the edges in line with the ray, which
    // the route reaches along the ray and bends round at their nearer ends,
    // and the pinches between them, which it reaches along the wall.
    if (atA) {
        if (nav.IsPinch(va)) {
            EmitTurn(rootIndex, va);
        } else if (nav.IsReflex(va)) {
            const int32_t turned = MakeRoot(rootIndex, va);
            if (turned >= 0 && leftAt < double(size - 1)) EmitCorner(turned, polygon, e, leftAt, false);
        } else {
            const tRaySide ray(r, left);
            for (int i = size - 2; i >= 0 && ray.Of(nav.Point(chainVertex(i))) == 0; --i) {
                EmitAcross(rootIndex, polygon, chainEdge(i), 0.0, 1.0);
                if (i > 0 && nav.IsPinch(chainVertex(i))) EmitTurn(rootIndex, chainVertex(i));
            }
        }
    }
    if (atB) {
        if (nav.IsPinch(vb)) {
            EmitTurn(rootIndex, vb);
        } else if (nav.IsReflex(vb)) {
            const int32_t turned = MakeRoot(rootIndex, vb);
            if (turned >= 0 && rightAt > 0.0) EmitCorner(turned, polygon, e, rightAt, true);
        } else {
            const tRaySide ray(r, right);
            for (int i = 1; i < size && ray.Of(nav.Point(chainVertex(i))) == 0; ++i) {
                EmitAcross(rootIndex, polygon, chainEdge(i - 1), 0.0, 1.0);
                if (i < size - 1 && nav.IsPinch(chainVertex(i))) EmitTurn(rootIndex, chainVertex(i));
            }
        }
    }
}

// The part of the polygon past the corner (the root) is opened when the
// corner node is taken from the heap, at the corner's cost plus its bound
// to the target, which no interval it opens is below: a corner reached
// again more cheaply before then opens nothing from its dearer root.
[[gnu::always_inline]] inline void tPathSearch::EmitCorner(int32_t root, int32_t polygon, int entry, double at, bool right)
{
    ++m_work.made;
    const Root& origin = m_roots[size_t(root)];
    Node node;
    node.f = origin.g + std::max(Distance(origin.point, m_target), RootBound(root));
    node.lo = at;
    node.hi = right ? 1.0 : 0.0;
    node.root = root;
    node.polygon = polygon;
    node.edge = kCornerNode;
    node.entry = int16_t(entry);
    Emit(node);
}

[[gnu::always_inline]] inline void tPathSearch::TurnRound(const Node& node)
{
    const tNavMesh& nav = *m_nav;
    const int32_t polygon = node.polygon;
    const int e = node.entry, size = nav.Size(polygon);
    auto chainVertex = [&](int i) { return nav.Corner(polygon, Wrap(e + 1 + i, size)); };
    auto chainEdge = [&](int i) { return Wrap(e + 1 + i, size); };
    const int32_t turned = node.root;
    if (node.hi == 0.0) {
        const double leftAt = node.lo;
        for (int i = int(leftAt); i + 1 < size; ++i) {
            EmitAcross(turned, polygon, chainEdge(i), 0.0, 1.0 - std::max(leftAt - double(i), 0.0));
            if (double(i) > leftAt && nav.IsPinch(chainVertex(i))) EmitTurn(turned, chainVertex(i));
        }
    } else {
        const double rightAt = node.lo;
        for (int i = 0; i + 1 < size && double(i) < rightAt; ++i) {
            EmitAcross(turned, polygon, chainEdge(i), 1.0 - std::min(rightAt - double(i), 1.0), 1.0);
            if (i > 0 && nav.IsPinch(chainVertex(i))) EmitTurn(turned, chainVertex(i));
        }
    }
}

[[gnu::always_inline]] inline int32_t tPathSearch::MakeRoot(int32_t from, int32_t v)
{
    const Root& origin = m_roots[size_t(from)];
    if (origin.vertex == v) return from;
    const tNavPoint& p = m_nav->Point(v);
    const double g = origin.g + Distance(origin.point, p);
    const size_t vi = size_t(v);
    if (m_best[vi].stamp == m_stamp) {
        const double best = m_best[vi].g;
        if (g > best + 1e-9 * (1.0 + g)) return -1;
        // As cheap as the corner's latest root: that root serves (the
        // routes through either are as long).
        const int32_t known = m_best[vi].root;
        if (known >= 0 && !(m_roots[size_t(known)].g > g + 1e-9 * (1.0 + g))) return known;
        m_best[vi].g = std::min(best, g);
    } else {
        m_best[vi].g = g;
        m_best[vi].stamp = m_stamp;
    }
    m_roots.push_back({p, g, v, from, -1.0, kNoEnd});
    m_best[vi].root = int32_t(m_roots.size() - 1);
    return m_best[vi].root;
}

// A pinch is turned at when reached more cheaply than ever before in the
// query, in every direction: every polygon round it is in sight.
void tPathSearch::TurnEveryWay(int32_t from, int32_t v)
{
    const tNavMesh& nav = *m_nav;
    const Root origin = m_roots[size_t(from)];
    const tNavPoint& p = nav.Point(v);
    const double g = origin.g + Distance(origin.point, p);
    const size_t vi = size_t(v);
    if (m_best[vi].stamp == m_stamp && !(g < m_best[vi].g - 1e-9 * (1.0 + g))) return;
    m_best[vi].g = g;
    m_best[vi].stamp = m_stamp;
    m_roots.push_back({p, g, v, from, -1.0, kNoEnd});
    const int32_t turned = int32_t(m_roots.size() - 1);
    m_best[vi].root = turned;
    for (size_t i = nav.FanBegin(v); i < nav.FanEnd(v); ++i) {
        const int32_t u = nav.FanEntry(i) / kMaxPolygonCorners;
        const int j = nav.FanEntry(i) % kMaxPolygonCorners;
        const int size = nav.Size(u);
        if (IsTarget(u)) EmitGoal(turned);
        // The edges away from the corner; those at it lead to polygons
        // round it, opened here too.
        for (int k = 1; k + 1 < size; ++k) {
            ++m_work.fanSteps;
            EmitAcross(turned, u, Wrap(j + k, size), 0.0, 1.0);
            const int32_t w = nav.Corner(u, Wrap(j + k, size));
            if (nav.IsPinch(w)) EmitTurn(turned, w);
        }
        const int32_t last = nav.Corner(u, Wrap(j + size - 1, size));
        if (nav.IsPinch(last)) EmitTurn(turned, last);
    }
}

// A wall or an empty interval is passed over where the caller's loop
// runs, before the call: many of the edges looked at are walls.
[[gnu::always_inline]] inline void tPathSearch::EmitAcross(int32_t root, int32_t from, int k, double lo, double hi)
{
    const int32_t across = m_nav->Across(from, k);
    if (across < 0) return;
    if (lo < 1e-12) lo = 0.0;
    if (hi > 1.0 - 1e-12) hi = 1.0;
    if (!(hi > lo)) return;
    EmitInto(root, from, k, across, lo, hi);
}

void tPathSearch::EmitInto(int32_t root, int32_t from, int k, int32_t across, double lo, double hi)
{
    ++m_work.made;
    const tNavMesh& nav = *m_nav;
    const int e = nav.AcrossEdge(from, k);
    const int32_t va = nav.Corner(across, e), vb = nav.Corner(across, Wrap(e + 1, nav.Size(across)));
    const Root& origin = m_roots[size_t(root)];
    Node node;
    node.lo = lo;
    node.hi = hi;
    node.root = root;
    node.polygon = across;
    node.edge = e;
    // From a corner of the edge, all of the polygon beyond is in sight.
    if (origin.vertex >= 0 && (origin.vertex == va || origin.vertex == vb)) {
        node.f = origin.g + std::max(Distance(origin.point, m_target), RootBound(root));
        Emit(node);
        return;
    }
    const tNavPoint &a = nav.Point(va), &b = nav.Point(vb);
    // In line with the root: the root on the edge's line, or the edge seen
    // edge-on from the root (its ends on one ray from the root), each
    // within the search's tolerance. An edge far shorter than its distance
    // from the root (a corner a hair off a long wall, seen from the wall's
    // far end) can be the second and not the first: its interval, seen
    // edge-on, is dropped below, and the route along the wall and round the
    // edge's end must be taken here.
    if (Side(a, b, origin.point) == 0 || Side(origin.point, b, a) == 0) {
        // Bend round the nearer end of the edge.
        const int32_t nearer = SquaredDistance(origin.point, a) <= SquaredDistance(origin.point, b) ? va : vb;
        if (!nav.IsReflex(nearer)) return;
        if (nav.IsPinch(nearer)) {
            EmitTurn(root, nearer);
            return;
        }
        int32_t turned = MakeRoot(root, nearer);
        // Reached more cheaply before: the route bends there from that
        // root instead (from a corner of the edge all of the polygon
        // beyond is in sight), which may have opened only its other side.
        if (turned < 0) turned = m_best[size_t(nearer)].root;
        const Root& bent = m_roots[size_t(turned)];
        node.lo = 0.0;
        node.hi = 1.0;
        node.root = turned;
        node.f = bent.g + std::max(Distance(bent.point, m_target), RootBound(turned));
        Emit(node);
        return;
    }
    const tNavPoint left = At(a, b, lo), right = At(a, b, hi);
    if (Side(origin.point, right, left) <= 0) return;
    bool straight = false;
    const double toTarget = WayThrough(origin.point, left, right, m_target, &straight);
    const double known = std::max(toTarget, RootBound(root));
    node.f = origin.g + known;
    // The bound through the interval adds to the root's only where the
    // root's own way past the walls misses the interval (the straight
    // line to the target passes through it where WayThrough's way is that
    // line).
    if (m_relaxedBuilt && origin.boundEnd != kNoEnd)
        node.pending = origin.boundEnd == kToTarget
                           ? !straight
                           : !PassesThrough(origin.point, left, right, (*m_ends)[size_t(origin.boundEnd)].point);
    Emit(node);
}

[[gnu::always_inline]] inline void tPathSearch::EmitTurn(int32_t root, int32_t v)
{
    ++m_work.made;
    const Root& origin = m_roots[size_t(root)];
    if (origin.vertex == v) return;
    const tNavPoint& p = m_nav->Point(v);
    const double g = origin.g + Distance(origin.point, p);
    if (m_best[size_t(v)].stamp == m_stamp && !(g < m_best[size_t(v)].g - 1e-9 * (1.0 + g))) return;
    Node node;
    node.lo = node.hi = 0.0;
    node.f = g + Distance(p, m_target);
    node.root = root;
    node.polygon = v;
    node.edge = kTurnNode;
    Emit(node);
}

[[gnu::always_inline]] inline void tPathSearch::EmitGoal(int32_t root)
{
    ++m_work.made;
    const Root& origin = m_roots[size_t(root)];
    Node node;
    node.lo = node.hi = 0.0;
    node.f = origin.g + Distance(origin.point, m_target);
    node.root = root;
    node.polygon = -1;
    node.edge = kGoalNode;
    Emit(node);
}

// Nothing at or above the cost of a route already found is ever taken, and
// a polygon with no way on is not entered.
[[gnu::always_inline]] inline void tPathSearch::Emit(const Node& node)
{
    if (node.edge == kGoalNode) {
        m_goalBound = std::min(m_goalBound, node.f);
    } else {
        if (!(node.f < m_goalBound)) return;
        if (node.edge >= 0 && IsDeadEnd(node.polygon)) return;
        if (node.edge >= 0 && node.lo == 0.0 && node.hi == 1.0 && !FirstTime(node)) return;
    }
    if (m_successorCount == m_successors.size()) m_successors.resize(std::max<size_t>(1, 2 * m_successors.size()));
    m_successors[m_successorCount++] = node;
}

// Where the routes round a corner tie (corners in a line along a wall
// reach the next corner at the same cost), the corner's one root is
// reached from many others and would open the same intervals each time;
// the table of the query's whole-edge intervals (the copies are of those:
// the polygons opened round a corner) lets each through once. It is open
// addressing with linear probing, its slots stamped by query.
[[gnu::always_inline]] inline bool tPathSearch::FirstTime(const Node& node)
{
    if (m_seenCount * 2 >= m_seen.size()) {
        std::vector<Seen> old(std::max<size_t>(m_seen.size() * 2, 4096));
        old.swap(m_seen);
        m_seenCount = 0;
        for (const Seen& seen : old)
            if (seen.stamp == m_stamp) Insert(seen);
    }
    return Insert({node.root, node.polygon, node.edge, m_stamp});
}

[[gnu::always_inline]] inline bool tPathSearch::Insert(const Seen& key)
{
    uint64_t h = (uint64_t(uint32_t(key.root)) << 32 | uint32_t(key.polygon * kMaxPolygonCorners + key.edge)) *
                 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    const size_t mask = m_seen.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        Seen& slot = m_seen[i];
        if (slot.stamp != m_stamp) {
            slot = key;
            ++m_seenCount;
            return true;
        }
        if (slot.root == key.root && slot.polygon == key.polygon && slot.edge == key.edge) return false;
    }
}

// The interval's edge as the table of reached intervals files it: the
// side of the polygon with the smaller number, the interval's fractions
// along that side's edge.
tPathSearch::EdgeKey tPathSearch::KeyOf(const Node& node) const
{
    const tNavMesh& nav = *m_nav;
    const int32_t across = nav.Across(node.polygon, node.edge);
    if (across < 0 || node.polygon < across)
        return {node.polygon * kMaxPolygonCorners + node.edge, node.lo, node.hi};
    return {across * kMaxPolygonCorners + nav.AcrossEdge(node.polygon, node.edge), 1.0 - node.hi, 1.0 - node.lo};
}

[[gnu::always_inline]] inline void tPathSearch::Record(const Node& node, int32_t id, const EdgeKey& key)
{
    const size_t slot = size_t(key.slot);
    if (m_edges[slot].stamp != m_stamp) {
        m_edges[slot].stamp = m_stamp;
        m_edges[slot].head = -1;
    }
    const Root& root = m_roots[size_t(node.root)];
    m_reached.push_back({key.lo, key.hi, root.point, root.g, m_edges[slot].head, id});
    m_edges[slot].head = int32_t(m_reached.size() - 1);
}

// An interval is covered when every point x of it was reached before at a
// cost (root's g plus the straight line to x) lower than through its own
// root by more than the tolerance. No shortest route passes through a
// covered point from the covered node's root (it could be shortened by
// turning at x, which is no corner), so dropping the node loses none; the
// node of a shortest route is cheapest at its own point and never covered.
// Along the edge each cost is a constant plus the distance from its root,
// convex in the position, so the costs' difference is above the larger of
// the node's two tangents at a piece's ends less the chord of the reach's
// cost: a piece is proven covered from its ends (or by the difference's
// slope being at most twice the edge's length), halved at most a few times
// where that fails; covered pieces are cut from either end of the
// interval, the most recent reaches of the edge tried first.
bool tPathSearch::Covered(const Node& node, int32_t self, const EdgeKey& key)
{
    const size_t slot = size_t(key.slot);
    ++m_work.coverSteps;
    const tNavMesh& nav = *m_nav;
    const int32_t polygon = int32_t(uint32_t(key.slot) / kMaxPolygonCorners);
    const int edge = int(uint32_t(key.slot) % kMaxPolygonCorners);
    const tNavPoint& a = nav.Point(nav.Corner(polygon, edge));
    const tNavPoint& b = nav.Point(nav.Corner(polygon, Wrap(edge + 1, nav.Size(polygon))));
    const double ex = b.x - a.x, ey = b.y - a.y;
    // The edge's length, worked out when a proof first needs it.
    double length = -1.0;
    const Root& root = m_roots[size_t(node.root)];
    auto at = [&](double u) { return tNavPoint{a.x + ex * u, a.y + ey * u}; };
    double lo = key.lo, hi = key.hi;
    int looked = 0;
    for (int pass = 0; pass < 2; ++pass) {
        bool cut = false;
        for (int32_t k = m_edges[slot].head; k >= 0 && looked < 4; k = m_reached[size_t(k)].next) {
            const Reach& reach = m_reached[size_t(k)];
            if (reach.node == self && self >= 0) continue;
            ++looked;
            const double from = std::max(lo, reach.lo), to = std::min(hi, reach.hi);
            if (!(to > from) || (from > lo && to < hi)) continue;
            // A reach whose root is no cheaper than this node's by the
            // distance between the two is nowhere cheaper (the triangle
            // inequality): d is below minus the tolerance everywhere.
            const double dearer = reach.g - root.g;
            if (dearer >= 0.0 && dearer * dearer >= SquaredDistance(root.point, reach.root)) continue;
            // d(u): this node's cost at u less the reach's, less the
            // tolerance: w f1(u) - f2(u) + c, with f1 and f2 the distances
            // from the roots to the point at u (convex in u) and f1's slope.
            const double c = root.g - reach.g - 1e-9 * (1.0 + root.g), w = 1.0 - 1e-9;
            // f1's slope is dot / f1, divided out only where a proof needs
            // it (many overlaps are refused on their ends' values alone).
            struct Sample {
                double u, d, f1, dot, f2;
                double Slope() const { return f1 > 0.0 ? dot / f1 : NAN; }
            };
            auto sample = [&](double u) {
                ++m_work.coverSteps;
                const tNavPoint x = at(u);
                const double f1 = Distance(root.point, x), f2 = Distance(reach.root, x);
                const double dot = (x.x - root.point.x) * ex + (x.y - root.point.y) * ey;
                return Sample{u, w * f1 - f2 + c, f1, dot, f2};
            };
            // Proven d > 0 over [s0, s1] from its ends: d is above the
            // larger of f1's tangents at the ends less f2's chord (f1 convex,
            // f2 too), a line or two meeting once; or, its slope being at most
            // twice the edge's length, d at the ends is above the most it can
            // fall. Else halved, at most 4 times. The tangents are tried
            // first: they prove most pieces, and the length is then not needed.
            auto byTangents = [&](const Sample& s0, const Sample& s1) {
                const double slope0 = s0.Slope(), slope1 = s1.Slope();
                if (!(slope1 >= slope0)) return false;
                if (slope1 == slope0) return true;
                const double meet = (s1.f1 - s0.f1 + slope0 * s0.u - slope1 * s1.u) / (slope0 - slope1);
                if (!(meet > s0.u && meet < s1.u)) return true;
                const double chord = s0.f2 + (s1.f2 - s0.f2) * (meet - s0.u) / (s1.u - s0.u);
                return c + w * (s0.f1 + slope0 * (meet - s0.u)) - chord > 0.0;
            };
            auto provenOn = [&](const Sample& s0, const Sample& s1) {
                if (byTangents(s0, s1)) return true;
                if (length < 0.0) length = Distance(a, b);
                return std::min(s0.d, s1.d) > (s1.u - s0.u) * length;
            };
            // The whole overlap first; its halves only where it is not
            // proven whole.
            const Sample first = sample(from);
            if (!(first.d > 0.0)) continue;
            const Sample last = sample(to);
            if (!(last.d > 0.0)) continue;
            struct Piece {
                Sample s0, s1;
                int depth;
            };
            Piece stack[16];
            int top = 0;
            if (!provenOn(first, last)) {
                const Sample mid = sample(0.5 * (first.u + last.u));
                stack[top++] = {first, mid, 1};
                stack[top++] = {mid, last, 1};
            }
            bool proven = true;
            while (top > 0 && proven) {
                const Piece piece = stack[--top];
                if (!(piece.s0.d > 0.0 && piece.s1.d > 0.0)) {
                    proven = false;
                    break;
                }
                if (provenOn(piece.s0, piece.s1)) continue;
                if (piece.depth == 4 || top + 2 > 16) {
                    proven = false;
                    break;
                }
                const Sample mid = sample(0.5 * (piece.s0.u + piece.s1.u));
                stack[top++] = {piece.s0, mid, piece.depth + 1};
                stack[top++] = {mid, piece.s1, piece.depth + 1};
            }
            if (!proven) continue;
            if (from <= lo && to >= hi) return true;
            if (from <= lo) lo = to;
            else hi = from;
            cut = true;
        }
        if (!cut) break;
    }
    return !(hi > lo);
}

[[gnu::always_inline]] inline void tPathSearch::Push(const Node& node)
{
    if (node.edge != kGoalNode && !(node.f < m_goalBound)) return;
    EdgeKey key{};
    if (node.edge >= 0) {
        key = KeyOf(node);
        if (MayBeCovered(key, -1) && Covered(node, -1, key)) return;
    }
    ++m_work.pushed;
    if (node.edge >= 0) Record(node, int32_t(m_nodes.size()), key);
    m_nodes.push_back(node);
    m_heap.Push({node.f, int32_t(m_nodes.size() - 1)});
}

void tPathSearch::NoteBytes()
{
    const size_t bytes = Bytes();
    if (bytes > m_work.peakBytes) m_work.peakBytes = bytes;
}

size_t tPathSearch::Bytes() const
{
    return sizeof(*this) + m_nodes.capacity() * sizeof(Node) + m_successors.capacity() * sizeof(Node) +
           (m_heap.Capacity() + m_channelHeap.Capacity()) * sizeof(tHeapEntry) + m_roots.capacity() * sizeof(Root) +
           m_best.capacity() * sizeof(VertexBest) + m_targetStamp.capacity() * sizeof(uint32_t) +
           (m_located.capacity() + m_startPolygons.capacity() + m_route.capacity() +
            m_funnel.capacity()) *
               sizeof(int32_t) +
           m_channel.capacity() * sizeof(ChannelStep) + m_seen.capacity() * sizeof(Seen) +
           m_reached.capacity() * sizeof(Reach) + m_edges.capacity() * sizeof(EdgeReaches) +
           m_endOrder.capacity() + m_endVia.capacity() * sizeof(double) +
           m_vertexBound.capacity() * sizeof(VertexBound) + m_portals.capacity() * sizeof(Portal) +
           (m_endToTarget.capacity() + m_targetSide.capacity()) * sizeof(double) + m_blockers.capacity() * sizeof(int16_t);
}

}  // namespace TR50
