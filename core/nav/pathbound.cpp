// tPathSearch's lower bound past the floor's long walls: its second stage,
// which the search asks for a root's and an interval's bound. See
// pathsearch.h.
#include <algorithm>
#include <cmath>

#include "core/nav/pathsearch.h"

namespace TR50 {

// The walls a route cannot cross, kept for a lower bound on the length
// left from a root: the floor's long boundary loops drawn as straight
// walls whose inside lies off the floor (navfacts.h). In the plane with
// only those walls, the shortest way from a point to the target is no
// longer than on the floor (a route on the floor crosses none of them); a
// point that sees the target past them is |r t| from it, any other needs
// a way through an end of a wall, so min(|r c| + D(c)) over the walls'
// ends c, D(c) the ends' own shortest ways to the target in that plane,
// bounds it from below; the first end c of such a way is in sight of r
// past the walls. A way leaves a wall's end only into its open side (the
// angle from the wall leaving it round to the wall arriving: behind it is
// wall, or outside the floor's hull), and passes through one only inside
// that angle, so the walls' thickness counts. The walls are the nav
// mesh's facts, found with it; the ends' ways to the target once per
// query: from its start where the walls have at most kEarlyEnds ends,
// else once the query has worked past kRelaxAfter (the nodes already on
// the heap then get the bound too).
namespace {
constexpr uint64_t kRelaxAfter = 200;
// Walls with this many ends at most count from the query's start.
constexpr size_t kEarlyEnds = 16;
}  // namespace


void tPathSearch::BuildRelaxed(uint64_t& steps)
{
    m_relaxedBuilt = true;
    // The ends' ways to the target: Dijkstra over the ends that see each
    // other past the walls.
    const std::vector<tNavWallEnd>& ends = *m_ends;
    const size_t count = ends.size();
    bool done[kMaxWallEnds] = {};
    double* const toTarget = m_endToTarget.data();
    m_targetSide.clear();
    m_blockers.assign(count + 1, int16_t(-1));
    for (const tNavWall& wall : *m_walls) m_targetSide.push_back(Orient(wall.a, wall.b, m_target));
    m_wallReads += m_walls->size();
    for (size_t i = 0; i < count; ++i) steps += WallTest();
    for (size_t i = 0; i < count; ++i)
        toTarget[i] = Opens(ends[i], m_target) && Clear(ends[i].point, m_target) ? Distance(ends[i].point, m_target)
                                                                                 : INFINITY;
    for (size_t round = 0; round < count; ++round) {
        size_t best = count;
        for (size_t i = 0; i < count; ++i)
            if (!done[i] && (best == count || toTarget[i] < toTarget[best])) best = i;
        if (best == count || !std::isfinite(toTarget[best])) break;
        done[best] = true;
        for (size_t i = 0; i < count; ++i) {
            if (done[i]) continue;
            const double via = toTarget[best] + Distance(ends[i].point, ends[best].point);
            if (!(via < toTarget[i])) continue;
            steps += WallTest();
            if (Opens(ends[i], ends[best].point) && Opens(ends[best], ends[i].point) &&
                Clear(ends[i].point, ends[best].point))
                toTarget[i] = via;
        }
    }
}

// Whether the segment p..q crosses no kept wall in its inside (touching a
// wall's end, or running along a wall, does not count: a bound only grows
// looser).
[[gnu::always_inline]] inline bool tPathSearch::Clear(const tNavPoint& p, const tNavPoint& q, const double* sideP, const double* sideQ,
                                                     int16_t* blocker)
{
    const std::vector<tNavWall>& walls = *m_walls;
    auto crosses = [&](size_t w) __attribute__((always_inline)) {
        const tNavWall& wall = walls[w];
        const double d3 = sideP ? sideP[w] : Orient(wall.a, wall.b, p), d4 = sideQ ? sideQ[w] : Orient(wall.a, wall.b, q);
        if (!((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0))) return false;
        const double d1 = Orient(p, q, wall.a), d2 = Orient(p, q, wall.b);
        return (d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0);
    };
    // The wall that blocked the last such line, asked first.
    if (blocker && *blocker >= 0 && crosses(size_t(*blocker))) {
        ++m_wallReads;
        return false;
    }
    for (size_t w = 0; w < walls.size(); ++w)
        if (crosses(w)) {
            m_wallReads += w + 1;
            if (blocker) *blocker = int16_t(w);
            return false;
        }
    // Through a wall's end the way passes only inside the floor's angle
    // there, both ways: along the outer wall it does not pass over the top
    // of a partition standing on it.
    m_wallReads += walls.size() + m_ends->size();
    for (const tNavWallEnd& end : *m_ends) {
        // Off the line first: most ends are, and an end at p or q is on it.
        if (Orient(p, q, end.point) != 0.0 || Same(end.point, p) || Same(end.point, q)) continue;
        const double along = (end.point.x - p.x) * (q.x - p.x) + (end.point.y - p.y) * (q.y - p.y);
        if (along <= 0.0 || along >= SquaredDistance(p, q)) continue;
        if (!Opens(end, p) || !Opens(end, q)) return false;
    }
    return true;
}

// Whether a line from the end towards q leaves it into its open side (in
// every sector of the end's: a sector of less than a half turn holds q
// when q lies left of its first side and right of its last, a larger one
// when either holds). A wall's end is a corner of the floor; what lies
// outside is behind the walls, or outside the floor's hull.
[[gnu::always_inline]] inline bool tPathSearch::Opens(const tNavWallEnd& end, const tNavPoint& q) const
{
    if (Same(end.point, q)) return true;
    const std::vector<tNavSector>& sectors = m_nav->Facts().Sectors();
    for (uint32_t i = end.sectorBegin; i < end.sectorEnd; ++i) {
        const tNavSector& sector = sectors[i];
        const bool afterFrom = Orient(end.point, sector.from, q) >= 0.0, beforeTo = Orient(end.point, q, sector.to) >= 0.0;
        if (!(Orient(end.point, sector.from, sector.to) > 0.0 ? afterFrom && beforeTo : afterFrom || beforeTo)) return false;
    }
    return true;
}

// The root's lower bound on its way to the target past the kept walls
// (0 until they are built), found once per root, less a relative margin.
double tPathSearch::Bound(int32_t root)
{
    Root& r = m_roots[size_t(root)];
    if (r.bound >= 0.0) return r.bound;
    if (!m_relaxedBuilt) {
        if (m_work.pushed + m_work.expanded < kRelaxAfter && m_ends->size() > kEarlyEnds) return 0.0;
        BuildRelaxed(m_work.boundSteps);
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
    m_work.boundSteps += WallTest();
    r.boundEnd = kNoEnd;
    // The root's side of each wall's line (the ends' and target's are kept).
    const std::vector<tNavWall>& walls = *m_walls;
    double side[4 * kMaxWallEnds + 1];
    for (size_t w = 0; w < walls.size(); ++w) side[w] = Orient(walls[w].a, walls[w].b, r.point);
    m_wallReads += walls.size();
    if (m_ends->empty()) {
    } else if (Clear(r.point, m_target, side, m_targetSide.data())) {
        r.boundEnd = kToTarget;
    } else {
        // The first end in the root's ranking that it sees past the walls
        // gives the least of them.
        bound = INFINITY;
        const uint8_t* order = EndOrder(root);
        const double* ways = EndVia(root);
        Root& ranked = m_roots[size_t(root)];
        for (size_t k = 0; k < m_ends->size(); ++k) {
            const size_t i = order[k];
            const tNavWallEnd& end = (*m_ends)[i];
            const double via = ways[k];
            if (!(via < bound)) break;
            m_work.boundSteps += WallTest();
            if (Opens(end, ranked.point) && Clear(ranked.point, end.point, side, m_nav->Facts().EndSides(i))) {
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

// A point's bound as Bound finds a root's: straight to the target where
// no kept wall is in the way, else the least |p c| + D(c) over the ends c
// it sees past the walls; never below the straight line. An end is tried
// only when its |p c| + D(c) is less than the least found so far, and the
// end the caller names (a neighbour's, most often p's own) is tried first:
// then most ends are passed over untried, their ways no shorter. 'end'
// gets where the bound runs: the end, kToTarget, or kNoEnd.
double tPathSearch::PointBound(const tNavPoint& p, int32_t& end)
{
    const double straight = Distance(p, m_target);
    const int32_t first = end;
    end = kToTarget;
    if (m_ends->empty() || !m_relaxedBuilt) return straight;
    const std::vector<tNavWall>& walls = *m_walls;
    double side[4 * kMaxWallEnds + 1];
    for (size_t w = 0; w < walls.size(); ++w) side[w] = Orient(walls[w].a, walls[w].b, p);
    m_wallReads += walls.size();
    if (Clear(p, m_target, side, m_targetSide.data(), &m_blockers[m_ends->size()])) return straight;
    const std::vector<tNavWallEnd>& ends = *m_ends;
    end = kNoEnd;
    double best = INFINITY;
    const double* const toTarget = m_endToTarget.data();
    // Whether p sees end i past the walls: then its way is the least so far.
    auto tryEnd = [&](size_t i, double via) {
        m_work.fallbackSteps += WallTest();
        if (Opens(ends[i], p) && Clear(p, ends[i].point, side, m_nav->Facts().EndSides(i), &m_blockers[i])) {
            best = via;
            end = int32_t(i);
        }
    };
    if (first >= 0 && size_t(first) < ends.size()) {
        const double via = Distance(p, ends[size_t(first)].point) + toTarget[size_t(first)];
        if (via < best) tryEnd(size_t(first), via);
    }
    m_wallReads += ends.size();
    for (size_t i = 0; i < ends.size(); ++i) {
        // An end whose way is surely no shorter than the least so far is
        // passed over on its squared distance, no root taken (the margin,
        // a billionth of the least, far exceeds the roundings: only ends
        // the way's own comparison passes over are).
        const double reach = best - toTarget[i] + 1e-9 * best;
        if (!(reach > 0.0)) continue;
        const double squared = SquaredDistance(p, ends[i].point);
        if (squared > reach * reach) continue;
        const double via = std::sqrt(squared) + toTarget[i];
        if (via < best && int32_t(i) != first) tryEnd(i, via);
    }
    return std::isfinite(best) ? std::max(straight, best * (1.0 - 1e-9)) : straight;
}

double tPathSearch::BoundPastWalls(const tNavMesh& nav, const tNavPoint& p, const tNavPoint& t)
{
    Reset(nav);
    m_target = t;
    if (!m_ends->empty()) BuildRelaxed(m_work.boundSteps);
    int32_t end = kNoEnd;
    return PointBound(p, end);
}

[[gnu::always_inline]] inline const uint8_t* tPathSearch::EndOrder(int32_t root)
{
    const size_t count = m_ends->size();
    const int32_t vertex = m_roots[size_t(root)].vertex;
    VertexBound* known = vertex >= 0 ? &m_vertexBound[size_t(vertex)] : nullptr;
    if (known && known->stamp != m_stamp) *known = {-1.0, kNoEnd, -1, m_stamp};
    if (m_roots[size_t(root)].order < 0 && known && known->order >= 0) m_roots[size_t(root)].order = known->order;
    if (m_roots[size_t(root)].order < 0) {
        const tNavPoint r = m_roots[size_t(root)].point;
        // At most kMaxWallEnds ends are kept.
        double via[kMaxWallEnds];
        uint8_t order[kMaxWallEnds];
        for (size_t i = 0; i < count; ++i) {
            via[i] = Distance(r, (*m_ends)[i].point) + m_endToTarget[i];
            // Insertion after every end ranked no later: the lower number
            // stays first among equals (a way of no length ranks last).
            size_t k = i;
            for (; k > 0 && !(via[order[k - 1]] <= via[i]); --k) order[k] = order[k - 1];
            order[k] = uint8_t(i);
            m_wallReads += 1 + i - k;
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
    for (tHeapEntry& entry : m_heap) {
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
    m_heap.Make();
}

// A lower bound on the way from r through the interval [left, right] to
// the target past the kept walls: straight on to the target (unless one
// wall crosses both lines from the interval's ends to the target, and so
// every line from the interval), or on to a wall's end c and its way D(c)
// from there; each through the interval no shorter than WayThrough's
// mirrored line (WayThrough). Less a relative margin.
double tPathSearch::IntervalBound(int32_t root, const tNavPoint& left, const tNavPoint& right, double known)
{
    if (m_ends->empty()) return 0.0;
    m_work.boundSteps += WallTest();
    const tNavPoint r = m_roots[size_t(root)].point;
    const tNavFacts& facts = m_nav->Facts();
    // The interval's ends' sides of each wall's line (the ends' and the
    // target's are kept): a wall crosses the line from p to q only when p
    // and q lie on either side of it.
    const std::vector<tNavWall>& wallList = *m_walls;
    const size_t walls = wallList.size();
    double sideLeft[4 * kMaxWallEnds], sideRight[4 * kMaxWallEnds];
    for (size_t w = 0; w < walls; ++w) {
        sideLeft[w] = Orient(wallList[w].a, wallList[w].b, left);
        sideRight[w] = Orient(wallList[w].a, wallList[w].b, right);
    }
    m_wallReads += 2 * walls;
    auto apart = [](double a, double b) { return (a > 0.0 && b < 0.0) || (a < 0.0 && b > 0.0); };
    auto meets = [&](const tNavPoint& p, const tNavPoint& q, const tNavWall& wall) {
        return apart(Orient(p, q, wall.a), Orient(p, q, wall.b));
    };
    // Whether one wall crosses the lines from both ends of the interval to
    // q, and so every line from the interval to q.
    auto blocked = [&](const tNavPoint& q, const double* sideQ) {
        for (size_t w = 0; w < walls; ++w)
            if (apart(sideLeft[w], sideQ[w]) && apart(sideRight[w], sideQ[w]) && meets(left, q, wallList[w]) &&
                meets(right, q, wallList[w])) {
                m_wallReads += w + 1;
                return true;
            }
        m_wallReads += walls;
        return false;
    };
    // Unblocked, the straight way is as good as WayThrough's: nothing to add.
    if (!blocked(m_target, m_targetSide.data())) return 0.0;
    // The ends in the root's ranking: past the first whose |r c| + D(c)
    // is no less than the best so far, none is less either.
    double best = INFINITY;
    const uint8_t* order = EndOrder(root);
    const double* ways = EndVia(root);
    for (size_t k = 0; k < m_ends->size(); ++k) {
        const size_t i = order[k];
        const tNavWallEnd& end = (*m_ends)[i];
        // The way through the interval to c is no shorter than |r c|; the
        // first end a way turns at past the walls is in sight of its point
        // of the interval.
        if (!(ways[k] < best)) break;
        m_work.boundSteps += WallTest();
        if (blocked(end.point, facts.EndSides(i))) continue;
        best = std::min(best, WayThrough(r, left, right, end.point) + m_endToTarget[i]);
        // No better than the bound known already: nothing to add.
        if (best * (1.0 - 1e-9) <= known) return 0.0;
    }
    if (!std::isfinite(best)) return 0.0;
    return best * (1.0 - 1e-9);
}

}  // namespace TR50
