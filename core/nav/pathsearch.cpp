// tPathSearch: the interval search over the nav mesh. See pathsearch.h.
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

}  // namespace

void tPathSearch::Reset(const tNavMesh& nav)
{
    m_nav = &nav;
    m_work = tPathWork();
    m_goalBound = std::numeric_limits<double>::infinity();
    m_nodes.clear();
    m_heap.clear();
    m_roots.clear();
    if (++m_stamp == 0) {
        std::fill(m_bestStamp.begin(), m_bestStamp.end(), 0u);
        std::fill(m_targetStamp.begin(), m_targetStamp.end(), 0u);
        m_stamp = 1;
    }
    if (m_bestG.size() != nav.VertexCount()) {
        m_bestG.assign(nav.VertexCount(), 0.0);
        m_bestStamp.assign(nav.VertexCount(), 0u);
        m_turn.assign(nav.VertexCount(), TurnMade());
    }
    if (m_targetStamp.size() != nav.PolygonCount()) m_targetStamp.assign(nav.PolygonCount(), 0u);
}

tPathSearch::eResult tPathSearch::Run(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t,
                                      std::vector<int32_t>& corners)
{
    const eResult result = Search(nav, s, t, corners);
    if (m_nodes.capacity() > kKeptNodes) {
        std::vector<Node>().swap(m_nodes);
        std::vector<HeapEntry>().swap(m_heap);
        std::vector<Root>().swap(m_roots);
    }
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
    m_located.clear();
    nav.Locate(s, m_located);
    if (m_located.empty()) return eNoRoute;
    int32_t startVertex = -1;
    for (int32_t polygon : m_located) {
        if (IsTarget(polygon)) return eFound;
        for (int k = 0; k < nav.Size(polygon); ++k)
            if (Same(nav.Point(nav.Corner(polygon, k)), s)) startVertex = nav.Corner(polygon, k);
    }
    m_roots.push_back({s, 0.0, startVertex, -1});
    if (startVertex >= 0) {
        m_bestG[size_t(startVertex)] = 0.0;
        m_bestStamp[size_t(startVertex)] = m_stamp;
    }
    // Every edge of a polygon holding the start, seen from inside; an edge
    // whose line holds the start is passed over (the polygon across it
    // holds the start too). Its reflex corners are in sight too: those
    // between edges that open nothing are reached by turn nodes.
    for (int32_t polygon : m_located) {
        const int size = nav.Size(polygon);
        auto opens = [&](int k) {
            const tNavPoint& a = nav.Point(nav.Corner(polygon, k % size));
            const tNavPoint& b = nav.Point(nav.Corner(polygon, (k + 1) % size));
            return nav.Across(polygon, k % size) >= 0 && Side(a, b, s) > 0;
        };
        for (int k = 0; k < size; ++k) {
            if (opens(k)) PushAcross(0, polygon, k, nav.Point(nav.Corner(polygon, (k + 1) % size)), nav.Point(nav.Corner(polygon, k)));
            if (nav.IsReflex(nav.Corner(polygon, k)) && !opens(k) && !opens(k + size - 1)) PushTurn(0, nav.Corner(polygon, k));
        }
    }

    auto after = [](const HeapEntry& a, const HeapEntry& b) { return a.f != b.f ? a.f > b.f : a.node > b.node; };
    while (!m_heap.empty()) {
        if (m_work.pushed > kMaxSearchNodes) return eTooMuchWork;
        std::pop_heap(m_heap.begin(), m_heap.end(), after);
        const Node node = m_nodes[size_t(m_heap.back().node)];
        m_heap.pop_back();
        const Root& root = m_roots[size_t(node.root)];
        // A corner reached more cheaply since this node was made.
        if (root.vertex >= 0 && m_bestG[size_t(root.vertex)] < root.g - 1e-9 * (1.0 + root.g)) continue;
        if (node.edge == kGoalNode) {
            for (int32_t k = node.root; k > 0; k = m_roots[size_t(k)].parent) corners.push_back(m_roots[size_t(k)].vertex);
            std::reverse(corners.begin(), corners.end());
            return eFound;
        }
        ++m_work.expanded;
        if (node.edge == kTurnNode) {
            Turn(node.root, node.polygon, kTurnedEveryWay);
            continue;
        }
        Expand(node);
    }
    return eNoRoute;
}

void tPathSearch::Expand(const Node& node)
{
    const tNavMesh& nav = *m_nav;
    const int32_t polygon = node.polygon;
    const int e = node.edge;
    const int size = nav.Size(polygon);
    // The far side of the polygon, from the entry edge's right end b round
    // to its left end a: chain[0] = b ... chain[size - 1] = a.
    auto chainVertex = [&](int i) { return nav.Corner(polygon, (e + 1 + i) % size); };
    const int32_t va = chainVertex(size - 1), vb = chainVertex(0);
    const tNavPoint r = m_roots[size_t(node.root)].point;
    const tNavPoint& left = node.left;
    const tNavPoint& right = node.right;

    // The target in this polygon and in the cone: the route ends here.
    // (Outside the cone it is reached by turning at a corner, below.)
    if (IsTarget(polygon) && Side(r, right, m_target) >= 0 && Side(r, left, m_target) <= 0) PushGoal(node.root);

    // Where the ray through p leaves the polygon, as a position along the
    // chain: i + s on its edge i (from chain[i] to chain[i + 1]). The chain
    // turns from the ray's right to its left once, the polygon being convex.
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
    for (int i = int(rightAt); i + 1 < size && double(i) < leftAt; ++i) {
        const tNavPoint& p0 = nav.Point(chainVertex(i));
        const tNavPoint& p1 = nav.Point(chainVertex(i + 1));
        const double lo = std::max(rightAt - double(i), 0.0), hi = std::min(leftAt - double(i), 1.0);
        if (hi > lo) PushAcross(node.root, polygon, (e + 1 + i) % size, At(p0, p1, hi), At(p0, p1, lo));
        // A pinch on the far side, in the cone, is where the route may pass
        // to another part of the floor.
        if (i + 1 < size - 1 && double(i + 1) <= leftAt && nav.IsPinch(chainVertex(i + 1)))
            PushTurn(node.root, chainVertex(i + 1));
    }

    // An interval that ends at a corner of the entry edge may bend round it.
    // The ray from the root through that corner can run on along the far
    // side, through corners in a line with it (the side is then one edge
    // of the polygon, many corners long): the route passes along that edge
    // and may bend at any reflex corner on it, so each is turned at too
    // (the corner at the entry edge need not be reflex itself). At a pinch
    // the floor beyond lies between two walls that meet there, and the
    // route may bend round either of them: it turns every way.
    auto turnAt = [&](int i, int side) {
        const int32_t v = chainVertex(i);
        if (nav.IsReflex(v)) Turn(node.root, v, nav.IsPinch(v) ? kTurnedEveryWay : side);
    };
    if (Same(left, nav.Point(va)))
        for (int i = size - 1; i > 0 && double(i) >= rightAt; --i) {
            if (i < size - 1 && Side(r, left, nav.Point(chainVertex(i))) != 0) break;
            turnAt(i, 1);
        }
    if (Same(right, nav.Point(vb)))
        for (int i = 0; i < size - 1 && double(i) <= leftAt; ++i) {
            if (i > 0 && Side(r, right, nav.Point(chainVertex(i))) != 0) break;
            turnAt(i, -1);
        }
}

// A corner is turned at when reached more cheaply than ever before in this
// query: the route bends round it to the given side (1 left, -1 right, as
// seen coming from the root), so only the edges on that side of the line
// through the root and the corner are opened (0 opens every direction).
// When it is reached again as cheaply, from another root or to the other
// side, it is turned at once more in every direction; after that, never
// again at that cost.
void tPathSearch::Turn(int32_t from, int32_t v, int side)
{
    const tNavMesh& nav = *m_nav;
    const Root origin = m_roots[size_t(from)];
    const tNavPoint& p = nav.Point(v);
    const double g = origin.g + Distance(origin.point, p);
    const size_t vi = size_t(v);
    if (m_bestStamp[vi] == m_stamp) {
        const double best = m_bestG[vi], tolerance = 1e-9 * (1.0 + g);
        if (g > best + tolerance) return;
        if (!(g < best - tolerance)) {
            if (m_turn[vi].side == kTurnedEveryWay || (m_turn[vi].from == from && m_turn[vi].side == side)) return;
            side = kTurnedEveryWay;
        }
    }
    m_bestG[vi] = m_bestStamp[vi] == m_stamp ? std::min(m_bestG[vi], g) : g;
    m_bestStamp[vi] = m_stamp;
    m_turn[vi] = {from, side};
    m_roots.push_back({p, g, v, from});
    const int32_t turned = int32_t(m_roots.size() - 1);
    const double ux = p.x - origin.point.x, uy = p.y - origin.point.y;
    // How far point q lies to the turning side of the line through the
    // root and the corner (positive inside), and the tolerance of that.
    auto inside = [&](const tNavPoint& q) { return double(side) * (ux * (q.y - p.y) - uy * (q.x - p.x)); };
    auto slack = [&](const tNavPoint& q) {
        return 1e-10 * (std::fabs(ux) + std::fabs(uy)) * (std::fabs(q.x - p.x) + std::fabs(q.y - p.y));
    };
    for (size_t i = nav.FanBegin(v); i < nav.FanEnd(v); ++i) {
        const int32_t u = nav.FanEntry(i) / kMaxPolygonCorners;
        const int j = nav.FanEntry(i) % kMaxPolygonCorners;
        const int size = nav.Size(u);
        if (IsTarget(u)) PushGoal(turned);
        // Every edge away from the corner (edge k counted from it) that has
        // a polygon across and does not lie on a line through the corner,
        // kept to the turning side; the polygon's other reflex corners are
        // in sight too, reached by the intervals that end at them or, where
        // none leads (between boundary edges), by a turn node.
        auto opens = [&](int k) {
            return k > 0 && k + 1 < size && nav.Across(u, (j + k) % size) >= 0 &&
                   Side(nav.Point(nav.Corner(u, (j + k) % size)), nav.Point(nav.Corner(u, (j + k + 1) % size)), p) > 0;
        };
        for (int k = 1; k < size; ++k) {
            ++m_work.fanSteps;
            const int32_t w1 = nav.Corner(u, (j + k) % size), w2 = nav.Corner(u, (j + k + 1) % size);
            const tNavPoint &q1 = nav.Point(w1), &q2 = nav.Point(w2);
            const double c1 = side == 0 ? 1.0 : inside(q1), c2 = side == 0 ? 1.0 : inside(q2);
            const bool in1 = c1 >= -slack(q1), in2 = c2 >= -slack(q2);
            if (opens(k) && (in1 || in2)) {
                tNavPoint lo = q1, hi = q2;
                if (!in1 && c2 > 0.0) lo = At(q1, q2, c1 / (c1 - c2));
                if (!in2 && c1 > 0.0) hi = At(q1, q2, c1 / (c1 - c2));
                PushAcross(turned, u, (j + k) % size, hi, lo);
            }
            if (in1 && nav.IsReflex(w1) && !opens(k) && !opens(k - 1)) PushTurn(turned, w1);
        }
    }
}

void tPathSearch::PushAcross(int32_t root, int32_t from, int k, const tNavPoint& left, const tNavPoint& right)
{
    const int32_t across = m_nav->Across(from, k);
    if (across < 0 || Same(left, right)) return;
    const Root& origin = m_roots[size_t(root)];
    if (Side(origin.point, right, left) <= 0) return;
    Node node;
    node.left = left;
    node.right = right;
    node.f = origin.g + Heuristic(origin.point, left, right);
    node.root = root;
    node.polygon = across;
    node.edge = m_nav->AcrossEdge(from, k);
    Push(node);
}

void tPathSearch::PushTurn(int32_t root, int32_t v)
{
    const Root& origin = m_roots[size_t(root)];
    if (origin.vertex == v) return;
    const tNavPoint& p = m_nav->Point(v);
    const double g = origin.g + Distance(origin.point, p);
    if (m_bestStamp[size_t(v)] == m_stamp && !(g < m_bestG[size_t(v)] - 1e-9 * (1.0 + g))) return;
    Node node;
    node.left = node.right = p;
    node.f = g + Distance(p, m_target);
    node.root = root;
    node.polygon = v;
    node.edge = kTurnNode;
    Push(node);
}

void tPathSearch::PushGoal(int32_t root)
{
    const Root& origin = m_roots[size_t(root)];
    Node node;
    node.left = node.right = m_target;
    node.f = origin.g + Distance(origin.point, m_target);
    node.root = root;
    node.polygon = -1;
    node.edge = kGoalNode;
    Push(node);
}

void tPathSearch::Push(const Node& node)
{
    // Nothing at or above the cost of a route already found is ever taken.
    if (node.edge != kGoalNode && !(node.f < m_goalBound)) return;
    if (node.edge == kGoalNode) m_goalBound = std::min(m_goalBound, node.f);
    ++m_work.pushed;
    m_nodes.push_back(node);
    m_heap.push_back({node.f, int32_t(m_nodes.size() - 1)});
    std::push_heap(m_heap.begin(), m_heap.end(),
                   [](const HeapEntry& a, const HeapEntry& b) { return a.f != b.f ? a.f > b.f : a.node > b.node; });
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

size_t tPathSearch::Bytes() const
{
    return sizeof(*this) + m_nodes.capacity() * sizeof(Node) + m_heap.capacity() * sizeof(HeapEntry) +
           m_roots.capacity() * sizeof(Root) + m_bestG.capacity() * sizeof(double) +
           (m_bestStamp.capacity() + m_targetStamp.capacity()) * sizeof(uint32_t) + m_located.capacity() * sizeof(int32_t);
}

}  // namespace TR50
