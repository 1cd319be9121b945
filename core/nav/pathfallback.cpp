// tPathSearch's fallback, its last stage: a valid route once the exact
// search has used its budget. See pathsearch.h.
//
// An A* over the polygons' corners finds a route through the floor, guided
// by the search's lower bound past the long walls (so that a target behind
// a partition does not draw it along the near side of the partition): its
// legs run from corner to corner of one polygon (a convex polygon's
// corners see one another), so on the floor. The polygons the legs run in,
// joined round each corner the route turns at by the polygons between
// them there, make a channel: a sequence of polygons, each sharing an edge
// (a portal) with the next, or only the corner at a pinch. The funnel then
// pulls the route taut through the channel's portals, in one pass over
// them with a deque: the shortest route through those polygons, never
// longer than the A*'s.
#include <algorithm>
#include <cmath>

#include "core/nav/pathsearch.h"

namespace TR50 {

namespace {
// The guide counts a little more than the bound: on a hall of pillars most
// ways to the target tie, and an A* guided by the bound alone takes every
// corner of them (143,000 steps against 5,700 on a 99,000-triangle hall);
// the routes are at most a few percent longer before the funnel, which
// pulls them taut.
constexpr double kGuideWeight = 1.1;
}  // namespace

// The A* over the corners, each linked to every other corner of each
// polygon it belongs to, the start to the corners of its polygons and the
// corners of the target's polygons to the target. Each step keeps the
// polygon its leg runs in. Every corner reached counts as a step of work,
// as does every corner taken from the heap.
bool tPathSearch::Channel(const tNavPoint& s, const tNavPoint& t)
{
    const tNavMesh& nav = *m_nav;
    m_route.clear();
    const size_t goal = nav.VertexCount();
    if (m_channel.size() != goal + 1) m_channel.assign(goal + 1, ChannelStep{});
    m_channelHeap.Clear();
    // The fallback's count starts afresh: its steps do not depend on the
    // walls the search read before it.
    m_wallReads = 0;
    if (!m_relaxedBuilt && !m_ends->empty()) BuildRelaxed(m_work.fallbackSteps);
    // A corner's guide is found the first time the query reaches it, the
    // wall end the guide of the corner it is reached from runs by tried
    // first (most often this one's too).
    auto guide = [&](ChannelStep& step, size_t v, int32_t parent, const tNavPoint& p) {
        if (v == goal) {
            step.h = 0.0;
            step.end = kNoEnd;
            return;
        }
        int32_t end = parent >= 0 ? int32_t(m_channel[size_t(parent)].end) : int32_t(kNoEnd);
        step.h = PointBound(p, end);
        step.end = int8_t(end);
    };
    auto open = [&](size_t v, int32_t parent, int32_t polygon, double g, const tNavPoint& p) {
        ++m_work.fallbackSteps;
        ChannelStep& step = m_channel[v];
        if (step.stamp == m_stamp && (step.closed || !(g < step.g))) return;
        if (step.stamp != m_stamp) guide(step, v, parent, p);
        step.g = g;
        step.parent = parent;
        step.polygon = polygon;
        step.stamp = m_stamp;
        step.closed = false;
        m_channelHeap.Push({g + kGuideWeight * step.h, int32_t(v)});
    };
    // The corners of a polygon from a point in it (or the target).
    auto reach = [&](int32_t polygon, int32_t from, double g, const tNavPoint& p) {
        if (IsTarget(polygon)) open(goal, from, polygon, g + Distance(p, t), t);
        for (int k = 0; k < nav.Size(polygon); ++k) {
            const int32_t w = nav.Corner(polygon, k);
            if (w == from) continue;
            // A corner taken already is passed over before its leg is
            // measured (its step still counts).
            const ChannelStep& known = m_channel[size_t(w)];
            if (known.stamp == m_stamp && known.closed) {
                ++m_work.fallbackSteps;
                continue;
            }
            open(size_t(w), from, polygon, g + Distance(p, nav.Point(w)), nav.Point(w));
        }
    };
    for (int32_t polygon : m_startPolygons) reach(polygon, -1, 0.0, s);
    bool found = false;
    while (!m_channelHeap.Empty()) {
        const size_t v = size_t(m_channelHeap.Pop().node);
        ChannelStep& step = m_channel[v];
        if (step.closed) continue;
        step.closed = true;
        ++m_work.fallbackSteps;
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
    for (int32_t v = m_channel[goal].parent; v >= 0; v = m_channel[size_t(v)].parent) m_route.push_back(v);
    std::reverse(m_route.begin(), m_route.end());
    return true;
}

// The portals of the route's channel, left and right as the route runs: a
// polygon's edge k is left (counter-clockwise polygons) through its corner
// k on the right and k + 1 on the left. Round a corner c the route turns at,
// the polygons from the one its leg came in to the one its next leg runs
// in are those round c one way or the other (a corner of the floor's
// boundary has one chain of them); where neither way joins them (two
// parts of the floor meeting at a pinch), the portal is c alone.
void tPathSearch::ChannelPortals(const tNavPoint& s, const tNavPoint& t)
{
    const tNavMesh& nav = *m_nav;
    m_start = s;
    m_target = t;
    m_portals.clear();
    const size_t goal = nav.VertexCount();
    auto legPolygon = [&](size_t leg) {
        return leg < m_route.size() ? m_channel[size_t(m_route[leg])].polygon : m_channel[goal].polygon;
    };
    for (size_t i = 0; i < m_route.size(); ++i) {
        const int32_t c = m_route[i], from = legPolygon(i), to = legPolygon(i + 1);
        if (from == to) continue;
        const size_t mark = m_portals.size();
        const size_t fan = nav.FanEnd(c) - nav.FanBegin(c);
        bool joined = false;
        for (int way = 0; way < 2 && !joined; ++way) {
            m_portals.resize(mark);
            int32_t u = from;
            for (size_t steps = 0; steps < fan && !joined; ++steps) {
                ++m_work.fallbackSteps;
                const int size = nav.Size(u);
                int j = 0;
                while (j < size && nav.Corner(u, j) != c) ++j;
                if (j == size) break;
                // Way 0 leaves by the edge from c (c on the right), way 1
                // by the edge to c (c on the left).
                const int k = way == 0 ? j : Wrap(j + size - 1, size);
                const int32_t across = nav.Across(u, k);
                if (across < 0) break;
                m_portals.push_back({nav.Corner(u, Wrap(k + 1, size)), nav.Corner(u, k)});
                u = across;
                joined = u == to;
            }
        }
        if (!joined) {
            m_portals.resize(mark);
            m_portals.push_back({c, c});
        }
    }
    m_portals.push_back({kTargetPoint, kTargetPoint});
}

// The funnel over the portals: a deque of points, the apex (the route's
// last corner so far) inside it, the left chain from the apex towards the
// front (turning left) and the right chain towards the back (turning
// right). A portal's left end joins the left chain, dropping the points it
// makes needless; where it crosses the right chain the route turns at the
// right chain's points, which become the apex in turn (and likewise on the
// right). A portal that is one point (a pinch, the target) ends the funnel
// there: the route passes through it.
void tPathSearch::Funnel(std::vector<int32_t>& corners)
{
    const tNavMesh& nav = *m_nav;
    corners.clear();
    auto point = [&](int32_t id) -> const tNavPoint& {
        return id == kStartPoint ? m_start : (id == kTargetPoint ? m_target : nav.Point(id));
    };
    const size_t middle = m_portals.size() + 2;
    m_funnel.assign(2 * middle + 1, kStartPoint);
    int32_t* const d = m_funnel.data();
    size_t front = middle, apex = middle, back = middle;
    auto restart = [&](int32_t id) {
        front = apex = back = middle;
        d[middle] = id;
    };
    // A portal's end joins its chain: side +1 the left chain (the front,
    // which grows towards the deque's start), -1 the right one (the back,
    // which grows towards its end). The right chain is the left one seen
    // in a mirror: every index step and every turn's sign flips. Each
    // chain stays on its side of the apex, so a chain's end is the apex
    // exactly when the chain is empty.
    auto add = [&](int32_t id, int side) {
        size_t& own = side > 0 ? front : back;
        const size_t& other = side > 0 ? back : front;
        auto inward = [side](size_t i) { return side > 0 ? i + 1 : i - 1; };
        auto outward = [side](size_t i) { return side > 0 ? i - 1 : i + 1; };
        const tNavPoint& p = point(id);
        if (Same(p, point(d[own]))) return;
        // A portal from the apex: the route leaves the apex through it,
        // whatever the chain held before.
        if (Same(p, point(d[apex]))) {
            own = apex;
            return;
        }
        while (own != apex && side * Orientation(point(d[inward(own)]), point(d[own]), p) <= 0)
            own = inward(own);
        if (own == apex) {
            // The end crosses the other chain: the route turns at its points.
            while (other != apex && side * Orientation(point(d[apex]), point(d[inward(apex)]), p) < 0) {
                apex = inward(apex);
                corners.push_back(d[apex]);
                own = apex;
            }
        }
        own = outward(own);
        d[own] = id;
    };
    for (const Portal& portal : m_portals) {
        ++m_work.fallbackSteps;
        add(portal.left, +1);
        add(portal.right, -1);
        if (portal.left != portal.right) continue;
        // The route passes through the point: the right chain's inner
        // points first (none, as the funnel keeps it), then the point.
        for (size_t k = apex + 1; k < back; ++k) corners.push_back(d[k]);
        if (portal.left == kTargetPoint) break;
        if (corners.empty() || corners.back() != portal.left) corners.push_back(portal.left);
        restart(portal.left);
    }
}

}  // namespace TR50
