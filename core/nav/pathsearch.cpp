// tPathSearch: the interval search over the nav mesh. See pathsearch.h.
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
// Geometry runs in double precision on float vertices, so the orientation
// of three vertices is exact; a point is taken as on a line within a
// relative tolerance of 1e-10, the same everywhere. Interval ends that
// land on a vertex are set to the vertex exactly, since a route turns only
// at an interval end that is a corner.
#include "core/nav/pathsearch.h"

#include <alloca.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdlib>

namespace TR50 {

namespace {

// Node buffers beyond this many nodes are given back at the end of the
// query that needed them, so that one long search does not keep its memory.
constexpr size_t kKeptNodes = size_t(1) << 16;

double Cross(const tNavPoint& o, const tNavPoint& a, const tNavPoint& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

double Distance(const tNavPoint& a, const tNavPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

double SquaredDistance(const tNavPoint& a, const tNavPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

bool Same(const tNavPoint& a, const tNavPoint& b) { return a.x == b.x && a.y == b.y; }

// Corner or edge number k (0 <= k < 2 * size) taken round a polygon of
// size corners: k % size without the division, for the hot loops.
int Wrap(int k, int size) { return k < size ? k : k - size; }

// Which side of the ray from o through a a point b lies on: 1 left, -1
// right, 0 on it (within a tolerance relative to both distances from o).
// The ray's terms are worked out once, for rays tried against many points.
struct tRaySide {
    double ox, oy, dx, dy, reach;
    tRaySide(const tNavPoint& o, const tNavPoint& a)
        : ox(o.x), oy(o.y), dx(a.x - o.x), dy(a.y - o.y), reach(std::fabs(a.x - o.x) + std::fabs(a.y - o.y))
    {
    }
    int Of(const tNavPoint& b) const
    {
        const double bx = b.x - ox, by = b.y - oy;
        const double c = dx * by - dy * bx;
        const double tolerance = 1e-10 * (reach * (std::fabs(bx) + std::fabs(by)));
        return c > tolerance ? 1 : (c < -tolerance ? -1 : 0);
    }
};

[[gnu::always_inline]] inline int Side(const tNavPoint& o, const tNavPoint& a, const tNavPoint& b)
{
    return tRaySide(o, a).Of(b);
}

// The point at s along p..q, exactly p or q at the ends.
tNavPoint At(const tNavPoint& p, const tNavPoint& q, double s)
{
    if (!(s > 1e-12)) return p;
    if (s >= 1.0 - 1e-12) return q;
    return {p.x + (q.x - p.x) * s, p.y + (q.y - p.y) * s};
}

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

// The heaps of the search and of the fallback: four children to an entry
// (half the depth of a binary heap), the cheapest entry on top and the
// older (the smaller node number) first among equal costs. The order is
// total, so entries leave in the same order whatever the heap's shape.
// Which child is cheapest is as good as random, so the children are
// compared without jumps: a mispredicted jump costs more than the
// comparisons. Costs are never negative (sums of lengths, none -0.0) and
// a node number never is either; the bits of a non-negative double, read
// as an unsigned integer, rank as its value does, so (f, node) ranks as
// the one integer of f's bits over the node's, compared in one go.
template <class Entry>
bool Before(const Entry& a, const Entry& b)
{
    using Key = unsigned __int128;
    const Key ka = Key(std::bit_cast<uint64_t>(a.f)) << 64 | uint32_t(a.node);
    const Key kb = Key(std::bit_cast<uint64_t>(b.f)) << 64 | uint32_t(b.node);
    return ka < kb;
}

// Which of four children is the cheapest (0 to 3), chosen without jumps.
template <class Entry>
[[gnu::always_inline]] inline size_t CheapestOfFour(const Entry* const children)
{
    const size_t low = size_t(Before(children[1], children[0]));
    const size_t high = 2 + size_t(Before(children[3], children[2]));
    return low + (high - low) * size_t(Before(children[high], children[low]));
}

// The cheapest of the children from c (c < n) of a heap of n entries.
template <class Entry>
[[gnu::always_inline]] inline size_t CheapestChild(const Entry* const h, const size_t c, const size_t n)
{
    if (c + 3 < n) return c + CheapestOfFour(h + c);
    size_t best = c;
    for (size_t k = c + 1; k < n; ++k) best = Before(h[k], h[best]) ? k : best;
    return best;
}

// Puts entry at place i or below it, the entries under i being a heap.
template <class Entry>
void SiftDown(std::vector<Entry>& heap, size_t i, const Entry entry)
{
    Entry* const h = heap.data();
    const size_t n = heap.size();
    for (;;) {
        const size_t c = 4 * i + 1;
        if (c >= n) break;
        const size_t best = CheapestChild(h, c, n);
        if (!Before(h[best], entry)) break;
        h[i] = h[best];
        i = best;
    }
    h[i] = entry;
}

// Puts entry at place i or above it, the hole being at i.
template <class Entry>
[[gnu::always_inline]] inline void Rise(Entry* const h, size_t i, const Entry entry)
{
    while (i > 0) {
        const size_t parent = (i - 1) / 4;
        if (!Before(entry, h[parent])) break;
        h[i] = h[parent];
        i = parent;
    }
    h[i] = entry;
}

// Inline: a push mostly rises a step or none, less than a call's cost.
template <class Entry>
[[gnu::always_inline]] inline void HeapPush(std::vector<Entry>& heap, const Entry entry)
{
    heap.push_back(entry);
    Rise(heap.data(), heap.size() - 1, entry);
}

// Takes the top entry off a heap that is not empty. The last entry, which
// goes in its place, is among the dearest and would sink nearly to the
// bottom: the hole at the top is moved down along the cheapest children
// to a leaf first, without comparing it there, and the last entry rises
// from that leaf (a step or two at most, mostly none).
template <class Entry>
[[gnu::always_inline]] inline Entry HeapPop(std::vector<Entry>& heap)
{
    const Entry top = heap.front();
    const Entry last = heap.back();
    heap.pop_back();
    Entry* const h = heap.data();
    const size_t n = heap.size();
    if (n == 0) return top;
    size_t i = 0;
    // Down through the levels with four children, each child addressed
    // from the first (fewer steps than from the heap's start), then the
    // last one's few.
    for (size_t c = 1; c + 3 < n; c = 4 * i + 1) {
        const size_t best = c + CheapestOfFour(h + c);
        h[i] = h[best];
        i = best;
    }
    if (const size_t c = 4 * i + 1; c < n) {
        const size_t best = CheapestChild(h, c, n);
        h[i] = h[best];
        i = best;
    }
    Rise(h, i, last);
    return top;
}

// Orders any list of entries as a heap.
template <class Entry>
void HeapMake(std::vector<Entry>& heap)
{
    for (size_t i = heap.size() / 4 + 1; i-- > 0;)
        if (i < heap.size()) SiftDown(heap, i, heap[i]);
}

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void tPathSearch::SetClock(tSearchClock clock) { m_clock = clock ? std::move(clock) : tSearchClock(SteadySeconds); }

void tPathSearch::Reset(const tNavMesh& nav)
{
    m_nav = &nav;
    m_work = tPathWork();
    if (!m_clock) m_clock = SteadySeconds;
    m_began = m_clock();
    m_taken = 0;
    m_overBudget = false;
    m_goalBound = std::numeric_limits<double>::infinity();
    m_nodes.clear();
    m_heap.clear();
    m_roots.clear();
    m_successorCount = 0;
    m_seenCount = 0;
    m_reached.clear();
    m_endOrder.clear();
    m_endVia.clear();
    m_relaxedBuilt = false;
    if (++m_stamp == 0) {
        for (Seen& seen : m_seen) seen.stamp = 0;
        std::fill(m_edgeStamp.begin(), m_edgeStamp.end(), 0u);
        std::fill(m_bestStamp.begin(), m_bestStamp.end(), 0u);
        std::fill(m_targetStamp.begin(), m_targetStamp.end(), 0u);
        for (ChannelStep& step : m_channel) step.stamp = 0;
        for (VertexBound& known : m_vertexBound) known.stamp = 0;
        m_stamp = 1;
    }
    if (m_bestG.size() != nav.VertexCount()) {
        m_bestG.assign(nav.VertexCount(), 0.0);
        m_bestStamp.assign(nav.VertexCount(), 0u);
        m_vertexRoot.assign(nav.VertexCount(), -1);
        m_vertexBound.assign(nav.VertexCount(), VertexBound{-1.0, kNoEnd, -1, 0u});
    }
    if (m_targetStamp.size() != nav.PolygonCount()) m_targetStamp.assign(nav.PolygonCount(), 0u);
    if (m_edgeStamp.size() != nav.PolygonCount() * kMaxPolygonCorners) {
        m_edgeStamp.assign(nav.PolygonCount() * kMaxPolygonCorners, 0u);
        m_edgeHead.assign(m_edgeStamp.size(), -1);
    }
    if (m_deadEndNav != &nav || m_deadEndBuilds != tNavMesh::Builds() || m_deadEnd.size() != nav.PolygonCount()) {
        m_deadEndNav = &nav;
        m_deadEndBuilds = tNavMesh::Builds();
        m_deadEnd.assign(nav.PolygonCount(), 0);
    }
}

tPathSearch::eResult tPathSearch::Run(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t,
                                      std::vector<int32_t>& corners)
{
    const eResult result = Search(nav, s, t, corners);
    NoteBytes();
    if (m_nodes.capacity() > kKeptNodes) {
        std::vector<Node>().swap(m_nodes);
        std::vector<HeapEntry>().swap(m_heap);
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
    m_located.clear();
    nav.Locate(t, m_located);
    if (m_located.empty()) return eNoRoute;
    for (int32_t polygon : m_located) m_targetStamp[size_t(polygon)] = m_stamp;
    m_startPolygons.clear();
    nav.Locate(s, m_startPolygons);
    if (m_startPolygons.empty()) return eNoRoute;
    // A target in another part of the floor is answered at once.
    bool samePart = false;
    for (int32_t from : m_startPolygons)
        for (int32_t to : m_located) samePart = samePart || nav.Part(from) == nav.Part(to);
    if (!samePart) return eNoRoute;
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
        m_bestG[size_t(startVertex)] = 0.0;
        m_bestStamp[size_t(startVertex)] = m_stamp;
        m_vertexRoot[size_t(startVertex)] = 0;
    }
    Start(s, startVertex);

    auto overBudget = [this] { return m_overBudget || m_work.pushed + m_work.expanded > m_budget; };
    while (!m_heap.empty()) {
        if (OverBudget()) break;
        const int32_t taken = HeapPop(m_heap).node;
        Node node = m_nodes[size_t(taken)];
        const Root& root = m_roots[size_t(node.root)];
        // A corner reached more cheaply since this node was made.
        if (root.vertex >= 0 && m_bestG[size_t(root.vertex)] < root.g - 1e-9 * (1.0 + root.g)) continue;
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
                if (raised < m_goalBound) {
                    HeapPush(m_heap, HeapEntry{raised, taken});
                }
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
                !overBudget()) {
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
    if (!overBudget()) return eNoRoute;
    // Past the budget: a valid route through a channel of polygons.
    NoteBytes();
    m_work.fallback = true;
    if (!Channel(s, t, corners)) return eNoRoute;
    Straighten(s, t, corners);
    ++m_fallbackRoutes;
    return eFallback;
}

// The work bound, and every kClockEvery nodes taken the time bound.
bool tPathSearch::OverBudget()
{
    if (m_overBudget || m_work.pushed + m_work.expanded > m_budget) return m_overBudget = true;
    if (++m_taken % kClockEvery == 0 && m_clock() - m_began > m_timeLimit) m_overBudget = true;
    return m_overBudget;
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

[[gnu::always_inline]] inline void tPathSearch::Ends(const Node& node, tNavPoint& left, tNavPoint& right) const
{
    const tNavMesh& nav = *m_nav;
    const int size = nav.Size(node.polygon);
    const tNavPoint &a = nav.Point(nav.Corner(node.polygon, node.edge)),
                    &b = nav.Point(nav.Corner(node.polygon, Wrap(node.edge + 1, size)));
    left = At(a, b, node.lo);
    right = At(a, b, node.hi);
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
    // the route reaches along the ray and bends round at their nearer ends.
    if (atA) {
        if (nav.IsPinch(va)) {
            EmitTurn(rootIndex, va);
        } else if (nav.IsReflex(va)) {
            const int32_t turned = MakeRoot(rootIndex, va);
            if (turned >= 0 && leftAt < double(size - 1)) EmitCorner(turned, polygon, e, leftAt, false);
        } else {
            const tRaySide ray(r, left);
            for (int i = size - 2; i >= 0 && ray.Of(nav.Point(chainVertex(i))) == 0; --i)
                EmitAcross(rootIndex, polygon, chainEdge(i), 0.0, 1.0);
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
            for (int i = 1; i < size && ray.Of(nav.Point(chainVertex(i))) == 0; ++i)
                EmitAcross(rootIndex, polygon, chainEdge(i - 1), 0.0, 1.0);
        }
    }
}

// The part of the polygon past the corner (the root) is opened when the
// corner node is taken from the heap, at the corner's cost plus its bound
// to the target, which no interval it opens is below: a corner reached
// again more cheaply before then opens nothing from its dearer root.
[[gnu::always_inline]] inline void tPathSearch::EmitCorner(int32_t root, int32_t polygon, int entry, double at, bool right)
{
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
    if (m_bestStamp[vi] == m_stamp) {
        const double best = m_bestG[vi];
        if (g > best + 1e-9 * (1.0 + g)) return -1;
        // As cheap as the corner's latest root: that root serves (the
        // routes through either are as long).
        const int32_t known = m_vertexRoot[vi];
        if (known >= 0 && !(m_roots[size_t(known)].g > g + 1e-9 * (1.0 + g))) return known;
        m_bestG[vi] = std::min(best, g);
    } else {
        m_bestG[vi] = g;
        m_bestStamp[vi] = m_stamp;
    }
    m_roots.push_back({p, g, v, from, -1.0, kNoEnd});
    m_vertexRoot[vi] = int32_t(m_roots.size() - 1);
    return m_vertexRoot[vi];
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
    if (m_bestStamp[vi] == m_stamp && !(g < m_bestG[vi] - 1e-9 * (1.0 + g))) return;
    m_bestG[vi] = g;
    m_bestStamp[vi] = m_stamp;
    m_roots.push_back({p, g, v, from, -1.0, kNoEnd});
    const int32_t turned = int32_t(m_roots.size() - 1);
    m_vertexRoot[vi] = turned;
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
    if (Side(a, b, origin.point) == 0) {
        // In line with the root: bend round the nearer end of the edge.
        const int32_t nearer = SquaredDistance(origin.point, a) <= SquaredDistance(origin.point, b) ? va : vb;
        if (!nav.IsReflex(nearer)) return;
        if (nav.IsPinch(nearer)) {
            EmitTurn(root, nearer);
            return;
        }
        const int32_t turned = MakeRoot(root, nearer);
        if (turned < 0) return;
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
    const double toTarget = Heuristic(origin.point, left, right, m_target, &straight);
    const double known = std::max(toTarget, RootBound(root));
    node.f = origin.g + known;
    // The bound through the interval adds to the root's only where the
    // root's own way past the walls misses the interval (the straight
    // line to the target passes through it where Heuristic's way is that
    // line).
    if (m_relaxedBuilt && origin.boundEnd != kNoEnd)
        node.pending = origin.boundEnd == kToTarget
                           ? !straight
                           : !Passes(origin.point, left, right, m_ends[size_t(origin.boundEnd)].point);
    Emit(node);
}

[[gnu::always_inline]] inline void tPathSearch::EmitTurn(int32_t root, int32_t v)
{
    const Root& origin = m_roots[size_t(root)];
    if (origin.vertex == v) return;
    const tNavPoint& p = m_nav->Point(v);
    const double g = origin.g + Distance(origin.point, p);
    if (m_bestStamp[size_t(v)] == m_stamp && !(g < m_bestG[size_t(v)] - 1e-9 * (1.0 + g))) return;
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
    if (m_edgeStamp[slot] != m_stamp) {
        m_edgeStamp[slot] = m_stamp;
        m_edgeHead[slot] = -1;
    }
    const Root& root = m_roots[size_t(node.root)];
    m_reached.push_back({key.lo, key.hi, root.point, root.g, m_edgeHead[slot], id});
    m_edgeHead[slot] = int32_t(m_reached.size() - 1);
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
        for (int32_t k = m_edgeHead[slot]; k >= 0 && looked < 4; k = m_reached[size_t(k)].next) {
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
    HeapPush(m_heap, HeapEntry{node.f, int32_t(m_nodes.size() - 1)});
}

[[gnu::always_inline]] inline bool tPathSearch::IsDeadEnd(int32_t polygon)
{
    if (IsTarget(polygon)) return false;
    uint8_t& known = m_deadEnd[size_t(polygon)];
    if (known == 0) {
        const tNavMesh& nav = *m_nav;
        int ways = 0;
        known = 1;
        for (int k = 0; k < nav.Size(polygon) && known == 1; ++k)
            if ((nav.Across(polygon, k) >= 0 && ++ways > 1) || nav.IsPinch(nav.Corner(polygon, k))) known = 2;
    }
    return known == 1;
}

// The walls a route cannot cross, kept for a lower bound on the length
// left from a root: the floor's boundary edges whose connected run of
// boundary spans at least a fifth of the floor's extent (outer walls,
// partitions; pillars and small holes are left out), runs of edges in a
// line joined. In the plane with only those walls, the shortest way from a
// point to the target is no longer than on the floor (a route on the
// floor crosses none of them); a point that sees the target past them is
// |r t| from it, any other needs a way through an end of a wall, so
// min(|r c| + D(c)) over the walls' ends c, D(c) the ends' own shortest
// ways to the target in that plane, bounds it from below; the first end c
// of such a way is in sight of r past the walls. A way leaves a wall's
// end only into the floor's angle there (behind it is wall), and passes
// through one only inside that angle, so the walls' thickness counts. The
// walls are found once per nav mesh, and only kept where they have at most
// kRelaxEnds ends; the ends' ways to the target once per query: from its
// start where the mesh's walls are known and have at most kEarlyEnds ends,
// else once the query has worked past kRelaxAfter (the nodes already on the
// heap then get the bound too).
namespace {
constexpr uint64_t kRelaxAfter = 200;
constexpr size_t kRelaxEnds = 48;
// Walls with this many ends at most (already found for the mesh) count
// from the query's start.
constexpr size_t kEarlyEnds = 16;
}  // namespace

void tPathSearch::BuildWalls()
{
    const tNavMesh& nav = *m_nav;
    m_wallsNav = m_nav;
    m_wallsBuilds = tNavMesh::Builds();
    m_walls.clear();
    m_ends.clear();
    // The boundary edges, and their vertices' runs (union-find).
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (size_t p = 0; p < nav.PolygonCount(); ++p) {
        const int size = nav.Size(int32_t(p));
        for (int k = 0; k < size; ++k)
            if (nav.Across(int32_t(p), k) < 0)
                edges.emplace_back(nav.Corner(int32_t(p), k), nav.Corner(int32_t(p), (k + 1) % size));
    }
    if (edges.empty()) return;
    std::vector<int32_t> up(nav.VertexCount());
    for (size_t v = 0; v < up.size(); ++v) up[v] = int32_t(v);
    auto find = [&](int32_t v) {
        while (up[size_t(v)] != v) v = up[size_t(v)] = up[size_t(up[size_t(v)])];
        return v;
    };
    for (const auto& [a, b] : edges) up[size_t(find(a))] = find(b);
    std::vector<double> low(up.size() * 2, INFINITY), high(up.size() * 2, -INFINITY);
    double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
    for (const auto& [a, b] : edges) {
        const int32_t r = find(a);
        for (int32_t v : {a, b}) {
            const tNavPoint& q = nav.Point(v);
            low[2 * size_t(r)] = std::min(low[2 * size_t(r)], q.x);
            low[2 * size_t(r) + 1] = std::min(low[2 * size_t(r) + 1], q.y);
            high[2 * size_t(r)] = std::max(high[2 * size_t(r)], q.x);
            high[2 * size_t(r) + 1] = std::max(high[2 * size_t(r) + 1], q.y);
            lowX = std::min(lowX, q.x);
            lowY = std::min(lowY, q.y);
            highX = std::max(highX, q.x);
            highY = std::max(highY, q.y);
        }
    }
    const double extent = std::hypot(highX - lowX, highY - lowY);
    // Each kept edge's next along its run where the two lie in a line.
    std::vector<int32_t> out(up.size(), -1), in(up.size(), -1), outCount(up.size(), 0), inCount(up.size(), 0);
    std::vector<std::pair<int32_t, int32_t>> kept;
    for (const auto& [a, b] : edges) {
        const size_t r = size_t(find(a));
        if (std::hypot(high[2 * r] - low[2 * r], high[2 * r + 1] - low[2 * r + 1]) < 0.2 * extent) continue;
        kept.emplace_back(a, b);
        out[size_t(a)] = b;
        in[size_t(b)] = a;
        ++outCount[size_t(a)];
        ++inCount[size_t(b)];
    }
    // A vertex joins its two edges when it has one in, one out, in a line.
    auto passes = [&](int32_t v) {
        return inCount[size_t(v)] == 1 && outCount[size_t(v)] == 1 &&
               Cross(nav.Point(in[size_t(v)]), nav.Point(v), nav.Point(out[size_t(v)])) == 0.0;
    };
    for (const auto& [a, b] : kept) {
        if (passes(a)) continue;
        int32_t end = b;
        for (size_t steps = 0; passes(end) && steps < up.size(); ++steps) end = out[size_t(end)];
        m_walls.push_back({nav.Point(a), nav.Point(end), a, end});
    }
    // A wall on the floor's convex hull (every corner of the floor on one
    // side of its line, or on it) parts no two points of the floor: no
    // line between them crosses it, nothing goes round it, so it is left
    // out with its ends (unless another wall's). On a hall's outer walls
    // this leaves the partitions alone.
    std::vector<int32_t> order(nav.VertexCount());
    for (size_t v = 0; v < order.size(); ++v) order[v] = int32_t(v);
    std::sort(order.begin(), order.end(), [&](int32_t i, int32_t j) {
        const tNavPoint &p = nav.Point(i), &q = nav.Point(j);
        return p.x != q.x ? p.x < q.x : p.y < q.y;
    });
    std::vector<tNavPoint> hull;
    for (int pass = 0; pass < 2; ++pass) {
        const size_t base = hull.size();
        for (size_t k = 0; k < order.size(); ++k) {
            const tNavPoint& p = nav.Point(order[pass == 0 ? k : order.size() - 1 - k]);
            while (hull.size() >= base + 2 && Cross(hull[hull.size() - 2], hull.back(), p) <= 0.0) hull.pop_back();
            hull.push_back(p);
        }
        hull.pop_back();
    }
    auto onHull = [&](const Wall& wall) {
        bool left = false, right = false;
        for (const tNavPoint& p : hull) {
            const double side = Cross(wall.a, wall.b, p);
            left = left || side > 0.0;
            right = right || side < 0.0;
        }
        return !(left && right);
    };
    m_walls.erase(std::remove_if(m_walls.begin(), m_walls.end(), onHull), m_walls.end());
    if (m_walls.size() > 4 * kRelaxEnds) {
        m_walls.clear();
        return;
    }
    for (const Wall& wall : m_walls)
        for (int32_t v : {wall.va, wall.vb}) {
            bool known = false;
            for (const End& end : m_ends) known = known || end.vertex == v;
            if (!known) m_ends.push_back({nav.Point(v), INFINITY, v});
        }
    if (m_ends.size() > kRelaxEnds) {
        m_walls.clear();
        m_ends.clear();
    }
    m_endSide.clear();
    for (const End& end : m_ends)
        for (const Wall& wall : m_walls) m_endSide.push_back(Cross(wall.a, wall.b, end.point));
}

void tPathSearch::BuildRelaxed()
{
    m_relaxedBuilt = true;
    // The walls are the nav mesh's own: found again only for another mesh
    // (or this one built again).
    if (m_wallsNav != m_nav || m_wallsBuilds != tNavMesh::Builds()) BuildWalls();
    // The ends' ways to the target: Dijkstra over the ends that see each
    // other past the walls.
    std::vector<bool> done(m_ends.size(), false);
    for (End& end : m_ends) end.toTarget = INFINITY;
    m_targetSide.clear();
    for (const Wall& wall : m_walls) m_targetSide.push_back(Cross(wall.a, wall.b, m_target));
    for (End& end : m_ends)
        if (Opens(end, m_target) && Clear(end.point, m_target)) end.toTarget = Distance(end.point, m_target);
    for (size_t round = 0; round < m_ends.size(); ++round) {
        size_t best = m_ends.size();
        for (size_t i = 0; i < m_ends.size(); ++i)
            if (!done[i] && (best == m_ends.size() || m_ends[i].toTarget < m_ends[best].toTarget)) best = i;
        if (best == m_ends.size() || !std::isfinite(m_ends[best].toTarget)) break;
        done[best] = true;
        for (size_t i = 0; i < m_ends.size(); ++i) {
            if (done[i]) continue;
            const double via = m_ends[best].toTarget + Distance(m_ends[i].point, m_ends[best].point);
            if (via < m_ends[i].toTarget && Opens(m_ends[i], m_ends[best].point) &&
                Opens(m_ends[best], m_ends[i].point) && Clear(m_ends[i].point, m_ends[best].point))
                m_ends[i].toTarget = via;
        }
    }
}

// Whether the segment p..q crosses no kept wall in its inside (touching a
// wall's end, or running along a wall, does not count: a bound only grows
// looser).
[[gnu::always_inline]] inline bool tPathSearch::Clear(const tNavPoint& p, const tNavPoint& q, const double* sideP, const double* sideQ) const
{
    for (size_t w = 0; w < m_walls.size(); ++w) {
        const Wall& wall = m_walls[w];
        const double d3 = sideP ? sideP[w] : Cross(wall.a, wall.b, p), d4 = sideQ ? sideQ[w] : Cross(wall.a, wall.b, q);
        if (!((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0))) continue;
        const double d1 = Cross(p, q, wall.a), d2 = Cross(p, q, wall.b);
        if ((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) return false;
    }
    // Through a wall's end the way passes only inside the floor's angle
    // there, both ways: along the outer wall it does not pass over the top
    // of a partition standing on it.
    for (const End& end : m_ends) {
        // Off the line first: most ends are, and an end at p or q is on it.
        if (Cross(p, q, end.point) != 0.0 || Same(end.point, p) || Same(end.point, q)) continue;
        const double along = (end.point.x - p.x) * (q.x - p.x) + (end.point.y - p.y) * (q.y - p.y);
        if (along <= 0.0 || along >= SquaredDistance(p, q)) continue;
        if (!Opens(end, p) || !Opens(end, q)) return false;
    }
    return true;
}

// Whether a line from the end towards q leaves it into the floor: q lies
// within the angle of one of the end's polygons there (a wall's end is a
// floor corner; what lies outside its angles is behind the walls).
[[gnu::always_inline]] inline bool tPathSearch::Opens(const End& end, const tNavPoint& q) const
{
    const tNavMesh& nav = *m_nav;
    if (Same(end.point, q)) return true;
    for (size_t i = nav.FanBegin(end.vertex); i < nav.FanEnd(end.vertex); ++i) {
        const uint32_t entry = uint32_t(nav.FanEntry(i));
        const int32_t u = int32_t(entry / kMaxPolygonCorners);
        const int j = int(entry % kMaxPolygonCorners), size = nav.Size(u);
        const tNavPoint &next = nav.Point(nav.Corner(u, Wrap(j + 1, size))),
                        &prev = nav.Point(nav.Corner(u, Wrap(j + size - 1, size)));
        if (Cross(end.point, next, q) >= 0.0 && Cross(end.point, q, prev) >= 0.0) return true;
    }
    return false;
}

// The root's lower bound on its way to the target past the kept walls
// (0 until they are built), found once per root, less a relative margin.
double tPathSearch::Bound(int32_t root)
{
    Root& r = m_roots[size_t(root)];
    if (r.bound >= 0.0) return r.bound;
    if (!m_relaxedBuilt) {
        if (m_work.pushed + m_work.expanded < kRelaxAfter &&
            (m_wallsNav != m_nav || m_wallsBuilds != tNavMesh::Builds() || m_ends.size() > kEarlyEnds))
            return 0.0;
        BuildRelaxed();
        Rekey();
    }
    // Another root at the same corner found it already.
    VertexBound* known = r.vertex >= 0 ? &m_vertexBound[size_t(r.vertex)] : nullptr;
    if (known && known->stamp != m_stamp) *known = {-1.0, kNoEnd, -1, m_stamp};
    if (known && known->bound >= 0.0) {
        r.boundEnd = known->boundEnd;
        return r.bound = known->bound;
    }
    double bound = 0.0;
    r.boundEnd = kNoEnd;
    // The root's side of each wall's line (the ends' and target's are kept).
    const size_t walls = m_walls.size();
    double* side = static_cast<double*>(alloca((walls + 1) * sizeof(double)));
    for (size_t w = 0; w < walls; ++w) side[w] = Cross(m_walls[w].a, m_walls[w].b, r.point);
    if (m_ends.empty()) {
    } else if (Clear(r.point, m_target, side, m_targetSide.data())) {
        r.boundEnd = kToTarget;
    } else {
        // The first end in the root's ranking that it sees past the walls
        // gives the least of them.
        bound = INFINITY;
        const uint8_t* order = EndOrder(root);
        const double* ways = EndVia(root);
        Root& ranked = m_roots[size_t(root)];
        for (size_t k = 0; k < m_ends.size(); ++k) {
            const size_t i = order[k];
            const End& end = m_ends[i];
            const double via = ways[k];
            if (!(via < bound)) break;
            if (Opens(end, ranked.point) && Clear(ranked.point, end.point, side, &m_endSide[i * walls])) {
                bound = via;
                ranked.boundEnd = int32_t(i);
                break;
            }
        }
        if (!std::isfinite(bound)) bound = 0.0;
        bound *= 1.0 - 1e-9;
    }
    Root& found = m_roots[size_t(root)];
    found.bound = bound;
    if (found.vertex >= 0) {
        m_vertexBound[size_t(found.vertex)].bound = bound;
        m_vertexBound[size_t(found.vertex)].boundEnd = found.boundEnd;
    }
    return bound;
}

[[gnu::always_inline]] inline const uint8_t* tPathSearch::EndOrder(int32_t root)
{
    const size_t count = m_ends.size();
    const int32_t vertex = m_roots[size_t(root)].vertex;
    VertexBound* known = vertex >= 0 ? &m_vertexBound[size_t(vertex)] : nullptr;
    if (known && known->stamp != m_stamp) *known = {-1.0, kNoEnd, -1, m_stamp};
    if (m_roots[size_t(root)].order < 0 && known && known->order >= 0) m_roots[size_t(root)].order = known->order;
    if (m_roots[size_t(root)].order < 0) {
        const tNavPoint r = m_roots[size_t(root)].point;
        // At most kRelaxEnds ends are kept.
        double via[kRelaxEnds];
        uint8_t order[kRelaxEnds];
        for (size_t i = 0; i < count; ++i) {
            via[i] = Distance(r, m_ends[i].point) + m_ends[i].toTarget;
            // Insertion after every end ranked no later: the lower number
            // stays first among equals (a way of no length ranks last).
            size_t k = i;
            for (; k > 0 && !(via[order[k - 1]] <= via[i]); --k) order[k] = order[k - 1];
            order[k] = uint8_t(i);
        }
        const size_t at = m_endOrder.size();
        m_roots[size_t(root)].order = int32_t(at);
        m_endOrder.resize(at + count);
        m_endVia.resize(at + count);
        for (size_t k = 0; k < count; ++k) {
            m_endOrder[at + k] = order[k];
            m_endVia[at + k] = via[order[k]];
        }
        if (known) known->order = m_roots[size_t(root)].order;
    }
    return m_endOrder.data() + m_roots[size_t(root)].order;
}

// The nodes already on the heap, pushed before the walls counted: their
// costs raised by the bounds past the walls, the heap ordered again.
void tPathSearch::Rekey()
{
    const tNavMesh& nav = *m_nav;
    for (HeapEntry& entry : m_heap) {
        Node& node = m_nodes[size_t(entry.node)];
        if (node.edge == kCornerNode) node.f = entry.f = std::max(node.f, m_roots[size_t(node.root)].g + RootBound(node.root));
        if (node.edge < 0) continue;
        const int32_t root = node.root;
        const double g = m_roots[size_t(root)].g;
        double f = std::max(node.f, g + RootBound(root));
        const Root& origin = m_roots[size_t(root)];
        const int32_t va = nav.Corner(node.polygon, node.edge);
        const int32_t vb = nav.Corner(node.polygon, Wrap(node.edge + 1, nav.Size(node.polygon)));
        if (origin.vertex < 0 || (origin.vertex != va && origin.vertex != vb)) {
            tNavPoint left, right;
            Ends(node, left, right);
            f = std::max(f, g + IntervalBound(root, left, right, f - g));
        }
        node.f = entry.f = f;
    }
    HeapMake(m_heap);
}

// A lower bound on the way from r through the interval [left, right] to
// the target past the kept walls: straight on to the target (unless one
// wall crosses both lines from the interval's ends to the target, and so
// every line from the interval), or on to a wall's end c and its way D(c)
// from there; each through the interval no shorter than Heuristic's
// mirrored line. Less a relative margin.
double tPathSearch::IntervalBound(int32_t root, const tNavPoint& left, const tNavPoint& right, double known)
{
    if (m_ends.empty()) return 0.0;
    const tNavPoint r = m_roots[size_t(root)].point;
    // The interval's ends' sides of each wall's line (the ends' and the
    // target's are kept): a wall crosses the line from p to q only when p
    // and q lie on either side of it.
    const size_t walls = m_walls.size();
    double* sideLeft = static_cast<double*>(alloca(2 * walls * sizeof(double)));
    double* sideRight = sideLeft + walls;
    for (size_t w = 0; w < walls; ++w) {
        sideLeft[w] = Cross(m_walls[w].a, m_walls[w].b, left);
        sideRight[w] = Cross(m_walls[w].a, m_walls[w].b, right);
    }
    auto apart = [](double a, double b) { return (a > 0.0 && b < 0.0) || (a < 0.0 && b > 0.0); };
    auto meets = [&](const tNavPoint& p, const tNavPoint& q, const Wall& wall) {
        return apart(Cross(p, q, wall.a), Cross(p, q, wall.b));
    };
    // Whether one wall crosses the lines from both ends of the interval to
    // q, and so every line from the interval to q.
    auto blocked = [&](const tNavPoint& q, const double* sideQ) {
        for (size_t w = 0; w < walls; ++w)
            if (apart(sideLeft[w], sideQ[w]) && apart(sideRight[w], sideQ[w]) && meets(left, q, m_walls[w]) &&
                meets(right, q, m_walls[w]))
                return true;
        return false;
    };
    // Unblocked, the straight way is as good as Heuristic's: nothing to add.
    if (!blocked(m_target, m_targetSide.data())) return 0.0;
    // The ends in the root's ranking: past the first whose |r c| + D(c)
    // is no less than the best so far, none is less either.
    double best = INFINITY;
    const uint8_t* order = EndOrder(root);
    const double* ways = EndVia(root);
    for (size_t k = 0; k < m_ends.size(); ++k) {
        const size_t i = order[k];
        const End& end = m_ends[i];
        // The way through the interval to c is no shorter than |r c|; the
        // first end a way turns at past the walls is in sight of its point
        // of the interval.
        if (!(ways[k] < best)) break;
        if (blocked(end.point, &m_endSide[i * walls])) continue;
        best = std::min(best, Heuristic(r, left, right, end.point) + end.toTarget);
        // No better than the bound known already: nothing to add.
        if (best * (1.0 - 1e-9) <= known) return 0.0;
    }
    if (!std::isfinite(best)) return 0.0;
    return best * (1.0 - 1e-9);
}

// Whether the straight line from r to q passes through the interval (q
// beyond its line or on it, inside the rays from r through its ends):
// where it does, Heuristic's way is that line.
[[gnu::always_inline]] inline bool tPathSearch::Passes(const tNavPoint& r, const tNavPoint& left, const tNavPoint& right, const tNavPoint& q)
{
    const double sr = Cross(right, left, r), sq = Cross(right, left, q);
    if ((sr > 0.0 && sq > 0.0) || (sr < 0.0 && sq < 0.0)) return false;
    return Cross(r, right, q) >= 0.0 && Cross(r, left, q) <= 0.0;
}

// The length of the shortest way from r through the interval to the target
// (mirrored to the interval's far side when it lies on the root's side): no
// route through the node is shorter.
[[gnu::always_inline]] inline double tPathSearch::Heuristic(const tNavPoint& r, const tNavPoint& left, const tNavPoint& right,
                              const tNavPoint& target, bool* straight)
{
    tNavPoint t = target;
    const double sr = Cross(right, left, r), st = Cross(right, left, t);
    const bool mirrored = (sr > 0.0 && st > 0.0) || (sr < 0.0 && st < 0.0);
    if (mirrored) {
        const double dx = left.x - right.x, dy = left.y - right.y;
        const double length2 = dx * dx + dy * dy;
        const double along = ((t.x - right.x) * dx + (t.y - right.y) * dy) / length2;
        const double px = right.x + dx * along, py = right.y + dy * along;
        t = {2.0 * px - t.x, 2.0 * py - t.y};
    }
    if (Cross(r, right, t) >= 0.0 && Cross(r, left, t) <= 0.0) {
        if (straight) *straight = !mirrored;
        return Distance(r, t);
    }
    if (Cross(r, left, t) > 0.0) return Distance(r, left) + Distance(left, t);
    return Distance(r, right) + Distance(right, t);
}

// The fallback route: an A* over the corners, each linked to every other
// corner of each polygon it belongs to (a convex polygon's corners see one
// another), the start to the corners of its polygons and the corners of
// the target's polygons to the target. Its routes run through the
// polygons, so on the floor; through the pillars' and walls' corners they
// stay near the shortest, and straightening takes the rest.
bool tPathSearch::Channel(const tNavPoint& s, const tNavPoint& t, std::vector<int32_t>& corners)
{
    const tNavMesh& nav = *m_nav;
    corners.clear();
    const size_t goal = nav.VertexCount();
    if (m_channel.size() != goal + 1) m_channel.assign(goal + 1, ChannelStep{0.0, -1, 0u, false});
    m_channelHeap.clear();
    auto open = [&](size_t v, int32_t parent, double g, const tNavPoint& p) {
        ChannelStep& step = m_channel[v];
        if (step.stamp == m_stamp && (step.closed || !(g < step.g))) return;
        step = {g, parent, m_stamp, false};
        HeapPush(m_channelHeap, HeapEntry{g + (v == goal ? 0.0 : Distance(p, t)), int32_t(v)});
    };
    // The corners of a polygon from a point in it (or the target).
    auto reach = [&](int32_t polygon, int32_t from, double g, const tNavPoint& p) {
        if (IsTarget(polygon)) open(goal, from, g + Distance(p, t), t);
        for (int k = 0; k < nav.Size(polygon); ++k) {
            const int32_t w = nav.Corner(polygon, k);
            if (w != from) open(size_t(w), from, g + Distance(p, nav.Point(w)), nav.Point(w));
        }
    };
    for (int32_t polygon : m_startPolygons) reach(polygon, -1, 0.0, s);
    bool found = false;
    while (!m_channelHeap.empty()) {
        const size_t v = size_t(HeapPop(m_channelHeap).node);
        ChannelStep& step = m_channel[v];
        if (step.closed) continue;
        step.closed = true;
        if (v == goal) {
            found = true;
            break;
        }
        const double g = step.g;
        const tNavPoint p = nav.Point(int32_t(v));
        for (size_t i = nav.FanBegin(int32_t(v)); i < nav.FanEnd(int32_t(v)); ++i)
            reach(nav.FanEntry(i) / kMaxPolygonCorners, int32_t(v), g, p);
    }
    if (!found) return false;
    for (int32_t v = m_channel[goal].parent; v >= 0; v = m_channel[size_t(v)].parent) corners.push_back(v);
    std::reverse(corners.begin(), corners.end());
    return true;
}

// The walk along a straight line: in each polygon, the edge the line
// leaves by (the far side of the entry edge, seen from a: the edge whose
// ends lie on either side of the line); the line stays on the floor when a
// polygon it reaches holds b. A line through a corner may leave by either
// edge at it; the one with a polygon beyond is taken.
bool tPathSearch::SeesFrom(const tNavMesh& nav, int32_t polygon, const tNavPoint& a, const tNavPoint& b)
{
    int entry = -1;
    for (size_t steps = 0; steps <= nav.PolygonCount(); ++steps) {
        const int size = nav.Size(polygon);
        bool holds = true;
        for (int k = 0; k < size && holds; ++k)
            holds = Side(nav.Point(nav.Corner(polygon, k)), nav.Point(nav.Corner(polygon, (k + 1) % size)), b) >= 0;
        if (holds) return true;
        int leave = -1;
        for (int k = 0; k < size; ++k) {
            if (k == entry) continue;
            const tNavPoint &p = nav.Point(nav.Corner(polygon, k)), &q = nav.Point(nav.Corner(polygon, (k + 1) % size));
            if (Same(p, a) || Same(q, a)) continue;
            if (Cross(a, p, b) < 0.0 || Cross(a, b, q) < 0.0) continue;
            // Only an edge b lies beyond is left by.
            if (Side(p, q, b) >= 0) continue;
            if (leave < 0 || nav.Across(polygon, leave) < 0) leave = k;
        }
        if (leave < 0 || nav.Across(polygon, leave) < 0) return false;
        entry = nav.AcrossEdge(polygon, leave);
        polygon = nav.Across(polygon, leave);
    }
    return false;
}

bool tPathSearch::Sees(const tNavMesh& nav, const tNavPoint& a, int32_t vertex, const tNavPoint& b)
{
    bool sees = false;
    if (vertex >= 0) {
        // The polygon round the corner whose angle there holds the line.
        for (size_t i = nav.FanBegin(vertex); i < nav.FanEnd(vertex) && !sees; ++i) {
            const int32_t u = nav.FanEntry(i) / kMaxPolygonCorners;
            const int j = nav.FanEntry(i) % kMaxPolygonCorners, size = nav.Size(u);
            const tNavPoint &next = nav.Point(nav.Corner(u, (j + 1) % size)),
                            &prev = nav.Point(nav.Corner(u, (j + size - 1) % size));
            if (Cross(a, next, b) >= 0.0 && Cross(a, b, prev) >= 0.0) sees = SeesFrom(nav, u, a, b);
        }
    } else {
        std::vector<int32_t> holding;
        nav.Locate(a, holding);
        for (size_t i = 0; i < holding.size() && !sees; ++i) sees = SeesFrom(nav, holding[i], a, b);
    }
    return sees;
}

// From each point of the route, the farthest later point it sees is the
// next: no corner is left that the point before it sees past.
void tPathSearch::Straighten(const tNavPoint& s, const tNavPoint& t, std::vector<int32_t>& corners)
{
    const tNavMesh& nav = *m_nav;
    if (corners.empty()) return;
    const size_t last = corners.size() + 1;
    auto point = [&](size_t i) { return i == 0 ? s : (i == last ? t : nav.Point(corners[i - 1])); };
    auto sees = [&](size_t i, size_t j) {
        const tNavPoint a = point(i), b = point(j);
        if (i > 0 || m_startVertex >= 0) return Sees(nav, a, i > 0 ? corners[i - 1] : m_startVertex, b);
        for (int32_t polygon : m_startPolygons)
            if (SeesFrom(nav, polygon, a, b)) return true;
        return false;
    };
    std::vector<int32_t> kept;
    for (size_t i = 0; i < last;) {
        size_t j = last;
        while (j > i + 1 && !sees(i, j)) --j;
        if (j < last) kept.push_back(corners[j - 1]);
        i = j;
    }
    corners.swap(kept);
}

void tPathSearch::NoteBytes()
{
    const size_t bytes = Bytes();
    if (bytes > m_work.peakBytes) m_work.peakBytes = bytes;
}

size_t tPathSearch::Bytes() const
{
    return sizeof(*this) + m_nodes.capacity() * sizeof(Node) + m_successors.capacity() * sizeof(Node) +
           (m_heap.capacity() + m_channelHeap.capacity()) * sizeof(HeapEntry) + m_roots.capacity() * sizeof(Root) +
           m_bestG.capacity() * sizeof(double) +
           (m_bestStamp.capacity() + m_targetStamp.capacity()) * sizeof(uint32_t) +
           (m_vertexRoot.capacity() + m_located.capacity() + m_startPolygons.capacity()) *
               sizeof(int32_t) +
           m_channel.capacity() * sizeof(ChannelStep) + m_seen.capacity() * sizeof(Seen) +
           m_reached.capacity() * sizeof(Reach) + m_edgeStamp.capacity() * sizeof(uint32_t) +
           m_edgeHead.capacity() * sizeof(int32_t) + m_endOrder.capacity() + m_endVia.capacity() * sizeof(double) +
           m_vertexBound.capacity() * sizeof(VertexBound) + m_deadEnd.capacity();
}

}  // namespace TR50
