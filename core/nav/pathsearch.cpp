// tPathSearch: the interval search over the nav mesh. See pathsearch.h.
//
// Expanding a node with root r and interval [L, R] on the entry edge a..b
// of polygon P (L nearer a) looks at P's far side, the chain of corners
// from b round to a. The part of it between the rays from r through R and
// through L is observable: each edge piece there becomes a node with root
// r. When L is a itself and a is a reflex corner, the chain from the left
// ray's end to a is pushed with a as its root (likewise at b); when r is a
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

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>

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

// Which side of the line from o through a the point b lies on: 1 left,
// -1 right, 0 on it (within the relative tolerance).
int Side(const tNavPoint& o, const tNavPoint& a, const tNavPoint& b)
{
    const double c = Cross(o, a, b);
    const double scale = (std::fabs(a.x - o.x) + std::fabs(a.y - o.y)) * (std::fabs(b.x - o.x) + std::fabs(b.y - o.y));
    const double tolerance = 1e-10 * scale;
    return c > tolerance ? 1 : (c < -tolerance ? -1 : 0);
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

// Whether heap entry a is taken after b: the cheaper first, the older
// among equals.
template <class Entry>
bool Later(const Entry& a, const Entry& b)
{
    return a.f != b.f ? a.f > b.f : a.node > b.node;
}

}  // namespace

void tPathSearch::Reset(const tNavMesh& nav)
{
    m_nav = &nav;
    m_work = tPathWork();
    m_goalBound = std::numeric_limits<double>::infinity();
    m_nodes.clear();
    m_heap.clear();
    m_roots.clear();
    m_successors.clear();
    m_seenCount = 0;
    if (++m_stamp == 0) {
        for (Seen& seen : m_seen) seen.stamp = 0;
        std::fill(m_bestStamp.begin(), m_bestStamp.end(), 0u);
        std::fill(m_targetStamp.begin(), m_targetStamp.end(), 0u);
        for (ChannelStep& step : m_channel) step.stamp = 0;
        m_stamp = 1;
    }
    if (m_bestG.size() != nav.VertexCount()) {
        m_bestG.assign(nav.VertexCount(), 0.0);
        m_bestStamp.assign(nav.VertexCount(), 0u);
        m_vertexRoot.assign(nav.VertexCount(), -1);
    }
    if (m_targetStamp.size() != nav.PolygonCount()) m_targetStamp.assign(nav.PolygonCount(), 0u);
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
    for (int32_t polygon : m_startPolygons) {
        if (IsTarget(polygon)) return eFound;
        for (int k = 0; k < nav.Size(polygon); ++k)
            if (Same(nav.Point(nav.Corner(polygon, k)), s)) startVertex = nav.Corner(polygon, k);
    }
    m_roots.push_back({s, 0.0, startVertex, -1});
    if (startVertex >= 0) {
        m_bestG[size_t(startVertex)] = 0.0;
        m_bestStamp[size_t(startVertex)] = m_stamp;
        m_vertexRoot[size_t(startVertex)] = 0;
    }
    Start(s, startVertex);

    auto overBudget = [this] { return m_work.pushed + m_work.expanded > m_budget; };
    while (!m_heap.empty()) {
        if (overBudget()) break;
        std::pop_heap(m_heap.begin(), m_heap.end(), Later<HeapEntry>);
        Node node = m_nodes[size_t(m_heap.back().node)];
        m_heap.pop_back();
        const Root& root = m_roots[size_t(node.root)];
        // A corner reached more cheaply since this node was made.
        if (root.vertex >= 0 && m_bestG[size_t(root.vertex)] < root.g - 1e-9 * (1.0 + root.g)) continue;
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
            m_successors.clear();
            if (node.edge == kTurnNode)
                TurnEveryWay(node.root, node.polygon);
            else
                Expand(node);
            if (m_successors.size() == 1 && m_successors[0].edge >= 0 && !overBudget()) {
                node = m_successors[0];
                continue;
            }
            for (const Node& next : m_successors) Push(next);
            break;
        }
    }
    if (!overBudget()) return eNoRoute;
    // Past the budget: a valid route through a channel of polygons.
    NoteBytes();
    m_work.fallback = true;
    if (!Channel(s, t, corners)) return eNoRoute;
    ++m_fallbackRoutes;
    return eFallback;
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
    for (const Node& next : m_successors) Push(next);
    m_successors.clear();
}

tNavPoint tPathSearch::Left(const Node& node) const
{
    const tNavMesh& nav = *m_nav;
    const int size = nav.Size(node.polygon);
    return At(nav.Point(nav.Corner(node.polygon, node.edge)), nav.Point(nav.Corner(node.polygon, (node.edge + 1) % size)),
              node.lo);
}

tNavPoint tPathSearch::Right(const Node& node) const
{
    const tNavMesh& nav = *m_nav;
    const int size = nav.Size(node.polygon);
    return At(nav.Point(nav.Corner(node.polygon, node.edge)), nav.Point(nav.Corner(node.polygon, (node.edge + 1) % size)),
              node.hi);
}

void tPathSearch::Expand(const Node& node)
{
    const tNavMesh& nav = *m_nav;
    const int32_t polygon = node.polygon;
    const int e = node.edge;
    const int size = nav.Size(polygon);
    // The far side of the polygon, from the entry edge's right end b round
    // to its left end a: chain[0] = b ... chain[size - 1] = a. Chain edge i
    // runs from chain[i] to chain[i + 1] and is the polygon's edge
    // chainEdge(i).
    auto chainVertex = [&](int i) { return nav.Corner(polygon, (e + 1 + i) % size); };
    auto chainEdge = [&](int i) { return (e + 1 + i) % size; };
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

    const tNavPoint left = Left(node), right = Right(node);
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

    // Where the ray through p leaves the polygon, as a position along the
    // chain: i + s on chain edge i. The chain turns from the ray's right to
    // its left once, the polygon being convex.
    auto leaves = [&](const tNavPoint& p) {
        for (int i = 0; i + 1 < size; ++i) {
            const int side = Side(r, p, nav.Point(chainVertex(i + 1)));
            if (side == 0) return double(i + 1);
            if (side > 0) return double(i) + Meet(r, p, nav.Point(chainVertex(i)), nav.Point(chainVertex(i + 1)));
        }
        return double(size - 1);
    };
    const double rightAt = leaves(right);
    const double leftAt = std::max(rightAt, leaves(left));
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
            if (turned >= 0)
                for (int i = int(leftAt); i + 1 < size; ++i) {
                    EmitAcross(turned, polygon, chainEdge(i), 0.0, 1.0 - std::max(leftAt - double(i), 0.0));
                    if (double(i) > leftAt && nav.IsPinch(chainVertex(i))) EmitTurn(turned, chainVertex(i));
                }
        } else {
            for (int i = size - 2; i >= 0 && Side(r, left, nav.Point(chainVertex(i))) == 0; --i)
                EmitAcross(rootIndex, polygon, chainEdge(i), 0.0, 1.0);
        }
    }
    if (atB) {
        if (nav.IsPinch(vb)) {
            EmitTurn(rootIndex, vb);
        } else if (nav.IsReflex(vb)) {
            const int32_t turned = MakeRoot(rootIndex, vb);
            if (turned >= 0)
                for (int i = 0; i + 1 < size && double(i) < rightAt; ++i) {
                    EmitAcross(turned, polygon, chainEdge(i), 1.0 - std::min(rightAt - double(i), 1.0), 1.0);
                    if (i > 0 && nav.IsPinch(chainVertex(i))) EmitTurn(turned, chainVertex(i));
                }
        } else {
            for (int i = 1; i < size && Side(r, right, nav.Point(chainVertex(i))) == 0; ++i)
                EmitAcross(rootIndex, polygon, chainEdge(i - 1), 0.0, 1.0);
        }
    }
}

int32_t tPathSearch::MakeRoot(int32_t from, int32_t v)
{
    const Root origin = m_roots[size_t(from)];
    const tNavPoint& p = m_nav->Point(v);
    const double g = origin.g + Distance(origin.point, p);
    const size_t vi = size_t(v);
    if (origin.vertex == v) return from;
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
    m_roots.push_back({p, g, v, from});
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
    m_roots.push_back({p, g, v, from});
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
            EmitAcross(turned, u, (j + k) % size, 0.0, 1.0);
            const int32_t w = nav.Corner(u, (j + k) % size);
            if (nav.IsPinch(w)) EmitTurn(turned, w);
        }
        const int32_t last = nav.Corner(u, (j + size - 1) % size);
        if (nav.IsPinch(last)) EmitTurn(turned, last);
    }
}

void tPathSearch::EmitAcross(int32_t root, int32_t from, int k, double lo, double hi)
{
    const tNavMesh& nav = *m_nav;
    const int32_t across = nav.Across(from, k);
    if (across < 0) return;
    if (lo < 1e-12) lo = 0.0;
    if (hi > 1.0 - 1e-12) hi = 1.0;
    if (!(hi > lo)) return;
    const int e = nav.AcrossEdge(from, k);
    const int32_t va = nav.Corner(across, e), vb = nav.Corner(across, (e + 1) % nav.Size(across));
    const Root& origin = m_roots[size_t(root)];
    Node node;
    node.lo = lo;
    node.hi = hi;
    node.root = root;
    node.polygon = across;
    node.edge = e;
    // From a corner of the edge, all of the polygon beyond is in sight.
    if (origin.vertex >= 0 && (origin.vertex == va || origin.vertex == vb)) {
        node.f = origin.g + Distance(origin.point, m_target);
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
        node.f = bent.g + Distance(bent.point, m_target);
        Emit(node);
        return;
    }
    const tNavPoint left = At(a, b, lo), right = At(a, b, hi);
    if (Side(origin.point, right, left) <= 0) return;
    node.f = origin.g + Heuristic(origin.point, left, right);
    Emit(node);
}

void tPathSearch::EmitTurn(int32_t root, int32_t v)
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

void tPathSearch::EmitGoal(int32_t root)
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
void tPathSearch::Emit(const Node& node)
{
    if (node.edge == kGoalNode) {
        m_goalBound = std::min(m_goalBound, node.f);
    } else {
        if (!(node.f < m_goalBound)) return;
        if (node.edge >= 0 && IsDeadEnd(node.polygon)) return;
        if (node.edge >= 0 && node.lo == 0.0 && node.hi == 1.0 && !FirstTime(node)) return;
    }
    m_successors.push_back(node);
}

// Where the routes round a corner tie (corners in a line along a wall
// reach the next corner at the same cost), the corner's one root is
// reached from many others and would open the same intervals each time;
// the table of the query's whole-edge intervals (the copies are of those:
// the polygons opened round a corner) lets each through once. It is open
// addressing with linear probing, its slots stamped by query.
bool tPathSearch::FirstTime(const Node& node)
{
    if (m_seenCount * 2 >= m_seen.size()) {
        std::vector<Seen> old(std::max<size_t>(m_seen.size() * 2, 4096));
        old.swap(m_seen);
        m_seenCount = 0;
        for (const Seen& seen : old)
            if (seen.stamp == m_stamp) Insert(seen);
    }
    return Insert({node.lo, node.hi, node.root, node.polygon, node.edge, m_stamp});
}

bool tPathSearch::Insert(const Seen& key)
{
    uint64_t bits[2];
    std::memcpy(&bits[0], &key.lo, sizeof(double));
    std::memcpy(&bits[1], &key.hi, sizeof(double));
    uint64_t h = (uint64_t(uint32_t(key.root)) << 32 | uint32_t(key.polygon)) * 0x9E3779B97F4A7C15ull;
    h ^= (bits[0] + uint64_t(key.edge)) * 0xC2B2AE3D27D4EB4Full;
    h ^= bits[1] * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    const size_t mask = m_seen.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        Seen& slot = m_seen[i];
        if (slot.stamp != m_stamp) {
            slot = key;
            ++m_seenCount;
            return true;
        }
        if (slot.root == key.root && slot.polygon == key.polygon && slot.edge == key.edge && slot.lo == key.lo &&
            slot.hi == key.hi)
            return false;
    }
}

void tPathSearch::Push(const Node& node)
{
    if (node.edge != kGoalNode && !(node.f < m_goalBound)) return;
    ++m_work.pushed;
    m_nodes.push_back(node);
    m_heap.push_back({node.f, int32_t(m_nodes.size() - 1)});
    std::push_heap(m_heap.begin(), m_heap.end(), Later<HeapEntry>);
}

bool tPathSearch::IsDeadEnd(int32_t polygon) const
{
    if (IsTarget(polygon)) return false;
    const tNavMesh& nav = *m_nav;
    int ways = 0;
    for (int k = 0; k < nav.Size(polygon); ++k) {
        if (nav.Across(polygon, k) >= 0 && ++ways > 1) return false;
        if (nav.IsPinch(nav.Corner(polygon, k))) return false;
    }
    return true;
}

// The length of the shortest way from r through the interval to the target
// (mirrored to the interval's far side when it lies on the root's side): no
// route through the node is shorter.
double tPathSearch::Heuristic(const tNavPoint& r, const tNavPoint& left, const tNavPoint& right) const
{
    tNavPoint t = m_target;
    const double sr = Cross(right, left, r), st = Cross(right, left, t);
    if ((sr > 0.0 && st > 0.0) || (sr < 0.0 && st < 0.0)) {
        const double dx = left.x - right.x, dy = left.y - right.y;
        const double length2 = dx * dx + dy * dy;
        const double along = ((t.x - right.x) * dx + (t.y - right.y) * dy) / length2;
        const double px = right.x + dx * along, py = right.y + dy * along;
        t = {2.0 * px - t.x, 2.0 * py - t.y};
    }
    if (Cross(r, right, t) >= 0.0 && Cross(r, left, t) <= 0.0) return Distance(r, t);
    if (Cross(r, left, t) > 0.0) return Distance(r, left) + Distance(left, t);
    return Distance(r, right) + Distance(right, t);
}

// The fallback route. An A* over the polygons, each entered at the middle
// of the edge it is entered by (or at the pinch it is entered through),
// finds a channel from a polygon holding the start to one holding the
// target; the funnel over the channel's portals, each seen as (left,
// right) going forward, pulls the route tight round the portals' ends. The
// route stays in the channel's polygons, so on the floor.
bool tPathSearch::Channel(const tNavPoint& s, const tNavPoint& t, std::vector<int32_t>& corners)
{
    const tNavMesh& nav = *m_nav;
    corners.clear();
    if (m_channel.size() != nav.PolygonCount()) m_channel.assign(nav.PolygonCount(), ChannelStep{0.0, -1, -1, -1, 0u});
    m_channelHeap.clear();
    auto entry = [&](int32_t polygon) {
        const ChannelStep& step = m_channel[size_t(polygon)];
        if (step.left < 0) return s;
        const tNavPoint &l = nav.Point(step.left), &r = nav.Point(step.right);
        return tNavPoint{(l.x + r.x) * 0.5, (l.y + r.y) * 0.5};
    };
    auto open = [&](int32_t polygon, int32_t parent, int32_t left, int32_t right, double g) {
        ChannelStep& step = m_channel[size_t(polygon)];
        if (step.stamp == m_stamp && !(g < step.g)) return;
        step = {g, parent, left, right, m_stamp};
        m_channelHeap.push_back({g + Distance(entry(polygon), t), polygon});
        std::push_heap(m_channelHeap.begin(), m_channelHeap.end(), Later<HeapEntry>);
    };
    for (int32_t polygon : m_startPolygons) open(polygon, -1, -1, -1, 0.0);
    int32_t goal = -1;
    while (!m_channelHeap.empty()) {
        std::pop_heap(m_channelHeap.begin(), m_channelHeap.end(), Later<HeapEntry>);
        const HeapEntry top = m_channelHeap.back();
        m_channelHeap.pop_back();
        const int32_t u = top.node;
        const ChannelStep& step = m_channel[size_t(u)];
        if (top.f > step.g + Distance(entry(u), t) + 1e-9 * (1.0 + top.f)) continue;
        if (IsTarget(u)) {
            goal = u;
            break;
        }
        const tNavPoint from = entry(u);
        const double g = step.g;
        const int size = nav.Size(u);
        for (int k = 0; k < size; ++k) {
            const int32_t v0 = nav.Corner(u, k), v1 = nav.Corner(u, (k + 1) % size);
            const int32_t w = nav.Across(u, k);
            if (w >= 0) {
                const tNavPoint &p0 = nav.Point(v0), &p1 = nav.Point(v1);
                open(w, u, v1, v0, g + Distance(from, {(p0.x + p1.x) * 0.5, (p0.y + p1.y) * 0.5}));
            }
            if (!nav.IsPinch(v0)) continue;
            for (size_t i = nav.FanBegin(v0); i < nav.FanEnd(v0); ++i) {
                const int32_t x = nav.FanEntry(i) / kMaxPolygonCorners;
                if (x != u) open(x, u, v0, v0, g + Distance(from, nav.Point(v0)));
            }
        }
    }
    if (goal < 0) return false;
    // The portals from the start to the target, as (left, right) vertices;
    // -1 stands for the start or the target point.
    m_portals.clear();
    m_portals.push_back(-1);
    m_portals.push_back(-1);
    const size_t first = m_portals.size();
    for (int32_t u = goal; m_channel[size_t(u)].parent >= 0; u = m_channel[size_t(u)].parent) {
        m_portals.push_back(m_channel[size_t(u)].right);
        m_portals.push_back(m_channel[size_t(u)].left);
    }
    std::reverse(m_portals.begin() + std::ptrdiff_t(first), m_portals.end());
    m_portals.push_back(-1);
    m_portals.push_back(-1);
    const size_t count = m_portals.size() / 2;
    auto point = [&](size_t i, int side) {
        const int32_t v = m_portals[2 * i + size_t(side)];
        return v >= 0 ? nav.Point(v) : (i == 0 ? s : t);
    };
    // The funnel: side 0 is the left, 1 the right.
    size_t apex = 0, leftAt = 0, rightAt = 0;
    tNavPoint apexPoint = s, leftPoint = s, rightPoint = s;
    for (size_t i = 1; i < count; ++i) {
        const tNavPoint pl = point(i, 0), pr = point(i, 1);
        if (Cross(apexPoint, rightPoint, pr) >= 0.0) {
            if (Same(apexPoint, rightPoint) || Cross(apexPoint, leftPoint, pr) < 0.0) {
                rightPoint = pr;
                rightAt = i;
            } else {
                // Reaching the target's point ends the route.
                if (m_portals[2 * leftAt] < 0) break;
                corners.push_back(m_portals[2 * leftAt]);
                apex = leftAt;
                apexPoint = leftPoint;
                rightPoint = leftPoint;
                rightAt = leftAt;
                i = apex;
                continue;
            }
        }
        if (Cross(apexPoint, leftPoint, pl) <= 0.0) {
            if (Same(apexPoint, leftPoint) || Cross(apexPoint, rightPoint, pl) > 0.0) {
                leftPoint = pl;
                leftAt = i;
            } else {
                if (m_portals[2 * rightAt + 1] < 0) break;
                corners.push_back(m_portals[2 * rightAt + 1]);
                apex = rightAt;
                apexPoint = rightPoint;
                leftPoint = rightPoint;
                leftAt = rightAt;
                i = apex;
                continue;
            }
        }
    }
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    return true;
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
           (m_vertexRoot.capacity() + m_located.capacity() + m_startPolygons.capacity() + m_portals.capacity()) *
               sizeof(int32_t) +
           m_channel.capacity() * sizeof(ChannelStep) + m_seen.capacity() * sizeof(Seen);
}

}  // namespace TR50
