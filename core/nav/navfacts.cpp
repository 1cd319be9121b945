// The nav mesh's facts for the path search. See navfacts.h.
#include "core/nav/navfacts.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "core/nav/navmesh.h"

namespace TR50 {

namespace {

// The floor's boundary edges by their least x and, apart, by their least
// y, with the widest edge's width and the tallest one's height, found when
// a wall behind a run is first tried.
struct Boundary {
    struct Edge {
        tNavPoint p, q;
        int32_t vp, vq;
        double low;  // the least x (byX) or y (byY)
    };
    std::vector<Edge> byX, byY;
    double width = 0.0, height = 0.0;
};

// How the closed segment p..q meets the open segment a..b: not at all;
// only at p or q, the rest of it on a..b's left (kTouchesAt...); along it
// the same way (kAlong); or otherwise.
enum eMeet { kApart, kTouchesAtP, kTouchesAtQ, kAlong, kMeets };
eMeet MeetInside(const tNavPoint& a, const tNavPoint& b, const tNavPoint& p, const tNavPoint& q)
{
    const int o1 = Orientation(a, b, p), o2 = Orientation(a, b, q);
    if (o1 * o2 > 0) return kApart;
    const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
    auto inside = [&](const tNavPoint& r) {
        const double along = (r.x - a.x) * dx + (r.y - a.y) * dy;
        return along > 0.0 && along < length;
    };
    if (o1 == 0 && o2 == 0) {
        // In line: whether p..q overlaps the open segment, and if so
        // whether it runs the same way (a boundary edge: the floor on the
        // left of both, touching it from there).
        const double tp = (p.x - a.x) * dx + (p.y - a.y) * dy, tq = (q.x - a.x) * dx + (q.y - a.y) * dy;
        if (!(std::max(tp, tq) > 0.0 && std::min(tp, tq) < length)) return kApart;
        return tq > tp ? kAlong : kMeets;
    }
    // An end of p..q on the line, the rest of it off it: only that end
    // can meet the segment.
    if (o1 == 0) return !inside(p) ? kApart : o2 > 0 ? kTouchesAtP : kMeets;
    if (o2 == 0) return !inside(q) ? kApart : o1 > 0 ? kTouchesAtQ : kMeets;
    // p..q crosses the line once; a or b on the line p..q is that point.
    return Orientation(p, q, a) * Orientation(p, q, b) < 0 ? kMeets : kApart;
}

// Whether every polygon at corner v lies on the closed left of a..b.
bool LeftOf(const tNavMesh& nav, int32_t v, const tNavPoint& a, const tNavPoint& b)
{
    for (size_t i = nav.FanBegin(v); i < nav.FanEnd(v); ++i) {
        const uint32_t entry = uint32_t(nav.FanEntry(i));
        const int32_t u = int32_t(entry / kMaxPolygonCorners);
        const int j = int(entry % kMaxPolygonCorners), size = nav.Size(u);
        if (Orientation(a, b, nav.Point(nav.Corner(u, Wrap(j + 1, size)))) < 0 ||
            Orientation(a, b, nav.Point(nav.Corner(u, Wrap(j + size - 1, size)))) < 0)
            return false;
    }
    return true;
}

// Whether the inside of the segment from corner va to corner vb lies off
// the open floor: it leaves each end outside the floor's angle there (no
// polygon's angle at the end holds it, but along a boundary edge running
// its way), and meets the floor's boundary
// only at corners whose polygons all lie on its left (the floor's side)
// and along boundary edges running its way (the floor on their left).
// Then no route on the floor crosses it.
bool OffFloor(const tNavMesh& nav, int32_t va, int32_t vb, Boundary& boundary)
{
    const tNavPoint &a = nav.Point(va), &b = nav.Point(vb);
    for (const bool atA : {true, false}) {
        const int32_t v = atA ? va : vb;
        const tNavPoint &p = atA ? a : b, &q = atA ? b : a;
        for (size_t i = nav.FanBegin(v); i < nav.FanEnd(v); ++i) {
            const uint32_t entry = uint32_t(nav.FanEntry(i));
            const int32_t u = int32_t(entry / kMaxPolygonCorners);
            const int j = int(entry % kMaxPolygonCorners), size = nav.Size(u);
            const tNavPoint &next = nav.Point(nav.Corner(u, Wrap(j + 1, size))),
                            &prev = nav.Point(nav.Corner(u, Wrap(j + size - 1, size)));
            const int o1 = Orientation(p, next, q), o2 = Orientation(p, q, prev);
            if (o1 > 0 && o2 > 0) return false;
            // Along a side of the polygon: only along a boundary edge
            // running the segment's way (the floor on its left).
            auto along = [&](const tNavPoint& r) { return (r.x - p.x) * (q.x - p.x) + (r.y - p.y) * (q.y - p.y) > 0.0; };
            if (o1 == 0 && along(next) && !(atA && nav.Across(u, j) < 0)) return false;
            if (o2 == 0 && along(prev) && !(!atA && nav.Across(u, Wrap(j + size - 1, size)) < 0)) return false;
        }
    }
    // The boundary edges by their least x, and the widest edge's width:
    // those that may meet the segment start within that width before it;
    // the same in y. The shorter of the two runs of edges is asked (a wall
    // along x or y would otherwise ask every edge of its line).
    if (boundary.byX.empty()) {
        size_t count = 0;
        for (size_t p = 0; p < nav.PolygonCount(); ++p)
            for (int k = 0; k < nav.Size(int32_t(p)); ++k) count += nav.Across(int32_t(p), k) < 0;
        boundary.byX.reserve(count);
        boundary.byY.reserve(count);
        for (size_t p = 0; p < nav.PolygonCount(); ++p) {
            const int size = nav.Size(int32_t(p));
            for (int k = 0; k < size; ++k)
                if (nav.Across(int32_t(p), k) < 0) {
                    const int32_t v0 = nav.Corner(int32_t(p), k), v1 = nav.Corner(int32_t(p), (k + 1) % size);
                    const tNavPoint &e0 = nav.Point(v0), &e1 = nav.Point(v1);
                    boundary.byX.push_back({e0, e1, v0, v1, std::min(e0.x, e1.x)});
                    boundary.byY.push_back({e0, e1, v0, v1, std::min(e0.y, e1.y)});
                    boundary.width = std::max(boundary.width, std::fabs(e1.x - e0.x));
                    boundary.height = std::max(boundary.height, std::fabs(e1.y - e0.y));
                }
        }
        std::vector<Boundary::Edge> scratch;
        RadixSort(boundary.byX, scratch, [](const Boundary::Edge& e) { return OrderKey(e.low); });
        RadixSort(boundary.byY, scratch, [](const Boundary::Edge& e) { return OrderKey(e.low); });
    }
    using Run = std::pair<std::vector<Boundary::Edge>::const_iterator, std::vector<Boundary::Edge>::const_iterator>;
    auto run = [](const std::vector<Boundary::Edge>& edges, double low, double high, double reach) -> Run {
        auto before = [](const Boundary::Edge& e, double x) { return e.low < x; };
        auto first = std::lower_bound(edges.begin(), edges.end(), low - reach, before);
        return {first, std::upper_bound(first, edges.end(), high, [](double x, const Boundary::Edge& e) { return x < e.low; })};
    };
    const Run inX = run(boundary.byX, std::min(a.x, b.x), std::max(a.x, b.x), boundary.width);
    const Run inY = run(boundary.byY, std::min(a.y, b.y), std::max(a.y, b.y), boundary.height);
    const Run& asked = inY.second - inY.first < inX.second - inX.first ? inY : inX;
    for (auto it = asked.first; it != asked.second; ++it) {
        const eMeet meet = MeetInside(a, b, it->p, it->q);
        if (meet == kMeets || (meet == kTouchesAtP && !LeftOf(nav, it->vp, a, b)) ||
            (meet == kTouchesAtQ && !LeftOf(nav, it->vq, a, b)))
            return false;
    }
    return true;
}

// The walls of corners c[lo..hi] of a chain (floor on the left of each
// step), at most kMaxWallSpan steps: one straight wall from c[lo] to
// c[hi] where every corner between lies on the floor's side of it or on
// it, no more
// than 'behind' from it, and its inside is off the floor (OffFloor); else
// the corners split at the one deepest behind that wall (the most on its
// far side, or else the farthest on the floor's side), each part drawn
// alike. An edge is its own wall.
void DrawPiece(const tNavMesh& nav, const std::vector<int32_t>& c, size_t lo, size_t hi, double fine,
               double behind, Boundary& boundary, std::vector<tNavWall>& drawn)
{
    const tNavPoint &from = nav.Point(c[lo]), &to = nav.Point(c[hi]);
    if (hi - lo >= 2) {
        const double dx = to.x - from.x, dy = to.y - from.y, length = std::hypot(dx, dy);
        // The corner most behind the wall, and the one farthest past what
        // the wall may stand in front of it: 'fine', or up to kWallSlope of
        // its way along the wall from the nearer end (a wall does not cut
        // off a corner near its end, where routes turn), never more than
        // 'behind'.
        size_t least = lo + 1, worst = lo + 1;
        double leastSide = INFINITY, worstExcess = -INFINITY;
        for (size_t k = lo + 1; k < hi; ++k) {
            const tNavPoint& q = nav.Point(c[k]);
            const double side = Orient(from, to, q);
            const double along = (q.x - from.x) * dx + (q.y - from.y) * dy;
            const double excess =
                side - std::min(behind * length, std::max(fine * length, kWallSlope * std::min(along, length * length - along)));
            if (side < leastSide) leastSide = side, least = k;
            if (excess > worstExcess) worstExcess = excess, worst = k;
        }
        size_t split = 0;
        if (leastSide < 0.0 || c[lo] == c[hi])
            split = least;
        else if (worstExcess > 0.0 || !OffFloor(nav, c[lo], c[hi], boundary))
            split = worst;
        if (split != 0) {
            DrawPiece(nav, c, lo, split, fine, behind, boundary, drawn);
            DrawPiece(nav, c, split, hi, fine, behind, boundary, drawn);
            return;
        }
    }
    drawn.push_back({from, to, c[lo], c[hi]});
}

// The walls of a chain of corners c[0..n]: its corners in pieces of at
// most kMaxWallSpan steps (a loop, whose last corner is its first, in two
// at least), each drawn by DrawPiece.
void DrawChain(const tNavMesh& nav, const std::vector<int32_t>& c, double fine, double behind, Boundary& boundary,
               std::vector<tNavWall>& drawn)
{
    const size_t n = c.size() - 1;
    size_t pieces = (n + kMaxWallSpan - 1) / kMaxWallSpan;
    if (c[0] == c[n]) pieces = std::max<size_t>(pieces, 2);
    pieces = std::min(pieces, n);
    for (size_t p = 0; p < pieces; ++p) DrawPiece(nav, c, p * n / pieces, (p + 1) * n / pieces, fine, behind, boundary, drawn);
}

}  // namespace

void tNavFacts::Build(const tNavMesh& nav)
{
    m_deadEnd.assign(nav.PolygonCount(), 0);
    for (size_t p = 0; p < nav.PolygonCount(); ++p) {
        const int32_t polygon = int32_t(p);
        int ways = 0;
        bool pinch = false;
        for (int k = 0; k < nav.Size(polygon); ++k) {
            ways += nav.Across(polygon, k) >= 0;
            pinch = pinch || nav.IsPinch(nav.Corner(polygon, k));
        }
        m_deadEnd[p] = ways <= 1 && !pinch;
    }
    FindWalls(nav);
}

// The floor's boundary as loops: each boundary edge (floor on its left)
// goes on to the edge leaving its end; where several leave (a pinch), to
// the first one counter-clockwise from the way back, so that a loop runs
// round one obstacle and passes a point where another touches it. A loop
// spanning at least a fifth of the floor's extent (its bounds' diagonal)
// is drawn as walls (DrawChain); at each corner where two of its walls
// meet, the open side is the angle from the wall leaving it round to the
// wall arriving (counter-clockwise: the floor's side).
void tNavFacts::FindWalls(const tNavMesh& nav)
{
    m_walls.clear();
    m_ends.clear();
    m_endSide.clear();
    m_sectors.clear();
    // The boundary edges in order of polygon, their starts' bounds, and
    // how many leave each vertex.
    size_t count = 0;
    for (size_t p = 0; p < nav.PolygonCount(); ++p)
        for (int k = 0; k < nav.Size(int32_t(p)); ++k) count += nav.Across(int32_t(p), k) < 0;
    if (count == 0) return;
    std::vector<std::pair<int32_t, int32_t>> edges;
    edges.reserve(count);
    std::vector<int32_t> leaving(nav.VertexCount() + 1, 0);
    double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
    for (size_t p = 0; p < nav.PolygonCount(); ++p) {
        const int size = nav.Size(int32_t(p));
        for (int k = 0; k < size; ++k)
            if (nav.Across(int32_t(p), k) < 0) {
                const int32_t a = nav.Corner(int32_t(p), k);
                edges.emplace_back(a, nav.Corner(int32_t(p), k + 1 < size ? k + 1 : 0));
                ++leaving[size_t(a)];
                const tNavPoint& q = nav.Point(a);
                lowX = std::min(lowX, q.x);
                lowY = std::min(lowY, q.y);
                highX = std::max(highX, q.x);
                highY = std::max(highY, q.y);
            }
    }
    const double extent = std::hypot(highX - lowX, highY - lowY);
    // The edges leaving each vertex, in order (a counting sort by their
    // start): leaving[v] counts up to v's end, then back down to its
    // start as its edges are filed from the last.
    std::vector<int32_t> leavingEdges(edges.size());
    for (size_t v = 1; v < nav.VertexCount(); ++v) leaving[v] += leaving[v - 1];
    leaving[nav.VertexCount()] = int32_t(edges.size());
    for (size_t e = edges.size(); e-- > 0;) leavingEdges[size_t(--leaving[size_t(edges[e].first)])] = int32_t(e);
    auto nextEdge = [&](size_t e) {
        const int32_t a = edges[e].first, b = edges[e].second;
        const int32_t begin = leaving[size_t(b)], end = leaving[size_t(b) + 1];
        if (end - begin == 1) return leavingEdges[size_t(begin)];
        // Counter-clockwise from the way back to a.
        const tNavPoint &pb = nav.Point(b), &pa = nav.Point(a);
        const double back = std::atan2(pa.y - pb.y, pa.x - pb.x);
        int32_t best = -1;
        double bestTurn = INFINITY;
        for (int32_t i = begin; i < end; ++i) {
            const tNavPoint& n = nav.Point(edges[size_t(leavingEdges[size_t(i)])].second);
            double turn = std::atan2(n.y - pb.y, n.x - pb.x) - back;
            while (turn <= 0.0) turn += 2.0 * M_PI;
            if (turn < bestTurn) bestTurn = turn, best = leavingEdges[size_t(i)];
        }
        return best;
    };
    std::vector<uint8_t> looped(edges.size(), 0);
    std::vector<int32_t> loop, corners;
    std::vector<tNavWall> drawn;
    std::vector<size_t> loopStart;
    Boundary boundary;
    for (size_t first = 0; first < edges.size(); ++first) {
        if (looped[first]) continue;
        loop.clear();
        double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
        for (size_t e = first; !looped[e] && loop.size() <= edges.size(); e = size_t(nextEdge(e))) {
            looped[e] = 1;
            loop.push_back(edges[e].first);
            const tNavPoint& q = nav.Point(edges[e].first);
            lx = std::min(lx, q.x);
            ly = std::min(ly, q.y);
            hx = std::max(hx, q.x);
            hy = std::max(hy, q.y);
        }
        if (std::hypot(hx - lx, hy - ly) < 0.2 * extent) continue;
        // Its corners, those between two edges in a line (going on the
        // same way) left out; the first again at the end.
        corners.clear();
        const size_t n = loop.size();
        for (size_t i = 0; i < n; ++i) {
            const tNavPoint &prev = nav.Point(loop[(i + n - 1) % n]), &v = nav.Point(loop[i]),
                            &next = nav.Point(loop[(i + 1) % n]);
            const bool inLine = Orientation(prev, v, next) == 0 &&
                                (v.x - prev.x) * (next.x - v.x) + (v.y - prev.y) * (next.y - v.y) > 0.0;
            if (!inLine) corners.push_back(loop[i]);
        }
        if (corners.size() < 3) continue;
        corners.push_back(corners[0]);
        loopStart.push_back(drawn.size());
        DrawChain(nav, corners, kWallFine * extent, kWallBehind * extent, boundary, drawn);
    }
    if (drawn.empty()) return;
    // A wall on the floor's convex hull (every corner of the floor on one
    // side of its line, or on it) parts no two points of the floor: no
    // line between them crosses it, nothing goes round it, so it is left
    // out with its ends (unless another wall's). On a hall's outer walls
    // this leaves the partitions alone. The floor's hull is its outline's:
    // each outline corner starts one of the edges.
    std::vector<tNavPoint> points;
    points.reserve(edges.size());
    for (const auto& [a, b] : edges) points.push_back(nav.Point(a));
    // In order of x, then of y.
    std::vector<tNavPoint> scratch;
    RadixSort(points, scratch, [](const tNavPoint& p) { return OrderKey(p.y); });
    RadixSort(points, scratch, [](const tNavPoint& p) { return OrderKey(p.x); });
    std::vector<tNavPoint> hull;
    for (int pass = 0; pass < 2; ++pass) {
        const size_t base = hull.size();
        for (size_t k = 0; k < points.size(); ++k) {
            const tNavPoint& p = points[pass == 0 ? k : points.size() - 1 - k];
            while (hull.size() >= base + 2 && Orient(hull[hull.size() - 2], hull.back(), p) <= 0.0) hull.pop_back();
            hull.push_back(p);
        }
        hull.pop_back();
    }
    // A wall whose line has the whole floor on one side (every corner on
    // it or on that side) lies on the floor's hull and closes the open side
    // of its ends no less; one that has it within kWallFine of the floor's
    // extent of that, a jagged outer wall, parts no two points of the floor
    // more than that either, but leaves its ends open.
    std::vector<eHullSide> side;
    HullSides(hull, drawn, kWallFine * extent, side);
    for (size_t k = 0; k < drawn.size(); ++k)
        if (side[k] == eHullSide::kInside) m_walls.push_back(drawn[k]);
    // The open side at each corner where two walls of a loop meet: from
    // the wall leaving round to the wall arriving, where neither is a
    // jagged outer wall.
    std::vector<std::pair<int32_t, tNavSector>> sectors;
    loopStart.push_back(drawn.size());
    for (size_t l = 0; l + 1 < loopStart.size(); ++l)
        for (size_t k = loopStart[l]; k < loopStart[l + 1]; ++k) {
            const size_t out = k + 1 < loopStart[l + 1] ? k + 1 : loopStart[l];
            if (side[k] != eHullSide::kNearHull && side[out] != eHullSide::kNearHull)
                sectors.push_back({drawn[k].vb, {drawn[out].b, drawn[k].a}});
        }
    auto findEnds = [&]() {
        m_ends.clear();
        for (const tNavWall& wall : m_walls)
            for (int32_t v : {wall.va, wall.vb}) {
                bool known = false;
                for (const tNavWallEnd& end : m_ends) known = known || end.vertex == v;
                if (!known) m_ends.push_back({nav.Point(v), v});
            }
    };
    if (m_walls.size() <= 4 * kMaxWallEnds) findEnds();
    if (m_walls.size() > 4 * kMaxWallEnds || m_ends.size() > kMaxWallEnds) {
        // The bound reads every wall and end for each of its tests, so it
        // keeps at most kMaxWallEnds ends and four walls an end. Where the
        // floor has more, the walls are kept by chains (walls following
        // each other round a loop): the longest chains whole, as many as
        // fit, then the longest walls of the others that still fit. No
        // route crosses any wall, so fewer walls make a looser bound, never
        // one past a route; a partition kept whole keeps its tip, round
        // which the routes it parts turn.
        std::vector<std::pair<size_t, size_t>> chains;  // [first, last) in m_walls
        for (size_t k = 0; k < m_walls.size(); ++k)
            if (chains.empty() || m_walls[k - 1].vb != m_walls[k].va) chains.push_back({k, k + 1});
            else chains.back().second = k + 1;
        auto length = [&](size_t k) { return Distance(m_walls[k].a, m_walls[k].b); };
        std::vector<double> chainLength;
        for (const auto& [first, last] : chains) {
            double sum = 0.0;
            for (size_t k = first; k < last; ++k) sum += length(k);
            chainLength.push_back(sum);
        }
        std::vector<size_t> byLength(chains.size());
        for (size_t c = 0; c < byLength.size(); ++c) byLength[c] = c;
        std::stable_sort(byLength.begin(), byLength.end(),
                         [&](size_t i, size_t j) { return chainLength[i] > chainLength[j]; });
        std::vector<int32_t> endVertices;
        std::vector<uint8_t> keep(m_walls.size(), 0);
        size_t kept = 0;
        // The ends the walls [first, last) would add to those kept.
        auto added = [&](size_t first, size_t last, std::vector<int32_t>& more) {
            more.clear();
            for (size_t k = first; k < last; ++k)
                for (int32_t v : {m_walls[k].va, m_walls[k].vb})
                    if (std::find(endVertices.begin(), endVertices.end(), v) == endVertices.end() &&
                        std::find(more.begin(), more.end(), v) == more.end())
                        more.push_back(v);
        };
        auto take = [&](size_t first, size_t last, std::vector<int32_t>& more) {
            if (kept + (last - first) > 4 * kMaxWallEnds) return false;
            added(first, last, more);
            if (endVertices.size() + more.size() > kMaxWallEnds) return false;
            endVertices.insert(endVertices.end(), more.begin(), more.end());
            for (size_t k = first; k < last; ++k) keep[k] = 1;
            kept += last - first;
            return true;
        };
        std::vector<int32_t> more;
        std::vector<size_t> rest;
        for (size_t c : byLength)
            if (!take(chains[c].first, chains[c].second, more))
                for (size_t k = chains[c].first; k < chains[c].second; ++k) rest.push_back(k);
        std::stable_sort(rest.begin(), rest.end(), [&](size_t i, size_t j) { return length(i) > length(j); });
        for (size_t k : rest) take(k, k + 1, more);
        // A wall left out bounds no open side either: the ways past the
        // walls kept may cross it, and so turn round the end of a wall
        // kept beside it on either side.
        using Key = std::tuple<int32_t, double, double>;
        std::vector<Key> arriving, leaving;  // by the walls left out: their ends and far points
        for (size_t k = 0; k < m_walls.size(); ++k)
            if (!keep[k]) {
                arriving.emplace_back(m_walls[k].vb, m_walls[k].a.x, m_walls[k].a.y);
                leaving.emplace_back(m_walls[k].va, m_walls[k].b.x, m_walls[k].b.y);
            }
        std::sort(arriving.begin(), arriving.end());
        std::sort(leaving.begin(), leaving.end());
        sectors.erase(std::remove_if(sectors.begin(), sectors.end(),
                                     [&](const std::pair<int32_t, tNavSector>& at) {
                                         const auto& [v, sector] = at;
                                         return std::binary_search(arriving.begin(), arriving.end(),
                                                                   Key{v, sector.to.x, sector.to.y}) ||
                                                std::binary_search(leaving.begin(), leaving.end(),
                                                                   Key{v, sector.from.x, sector.from.y});
                                     }),
                      sectors.end());
        size_t out = 0;
        for (size_t k = 0; k < m_walls.size(); ++k)
            if (keep[k]) m_walls[out++] = m_walls[k];
        m_walls.resize(out);
        findEnds();
    }
    // Each end's open sides, from every loop's walls there, kept or on the
    // hull (a wall on the hull bounds the open side no less than the hull).
    for (tNavWallEnd& end : m_ends) {
        end.sectorBegin = uint32_t(m_sectors.size());
        for (const auto& [v, sector] : sectors)
            if (v == end.vertex) m_sectors.push_back(sector);
        end.sectorEnd = uint32_t(m_sectors.size());
    }
    for (const tNavWallEnd& end : m_ends)
        for (const tNavWall& wall : m_walls) m_endSide.push_back(Orient(wall.a, wall.b, end.point));
}

void HullSides(const std::vector<tNavPoint>& hull, const std::vector<tNavWall>& walls, double fine,
               std::vector<eHullSide>& sides)
{
    sides.assign(walls.size(), eHullSide::kOnHull);
    const size_t n = hull.size();
    if (n == 0) return;
    std::vector<std::pair<double, size_t>> order;
    order.reserve(walls.size());
    for (size_t k = 0; k < walls.size(); ++k)
        order.emplace_back(std::atan2(walls[k].b.y - walls[k].a.y, walls[k].b.x - walls[k].a.x), k);
    std::sort(order.begin(), order.end());
    // From corner i round the hull either way while the value grows: the
    // value's largest over the hull (a linear function has one peak round
    // a convex polygon), and the corner it is at, the next wall's start.
    auto peak = [&](size_t& i, auto value) {
        double v = value(hull[i]);
        for (;;) {
            const size_t next = i + 1 == n ? 0 : i + 1, prev = i == 0 ? n - 1 : i - 1;
            const double vn = value(hull[next]), vp = value(hull[prev]);
            if (vn > v) {
                i = next;
                v = vn;
            } else if (vp > v) {
                i = prev;
                v = vp;
            } else {
                return v;
            }
        }
    };
    size_t left = 0, right = 0;
    for (const auto& [direction, k] : order) {
        const tNavWall& wall = walls[k];
        const double most = peak(left, [&](const tNavPoint& p) { return Orient(wall.a, wall.b, p); });
        const double least = -peak(right, [&](const tNavPoint& p) { return -Orient(wall.a, wall.b, p); });
        const double near = fine * Distance(wall.a, wall.b);
        if (!(most > 0.0 && least < 0.0)) continue;
        sides[k] = least >= -near || most <= near ? eHullSide::kNearHull : eHullSide::kInside;
    }
}

size_t tNavFacts::Bytes() const
{
    return m_deadEnd.capacity() + m_walls.capacity() * sizeof(tNavWall) + m_ends.capacity() * sizeof(tNavWallEnd) +
           m_sectors.capacity() * sizeof(tNavSector) +
           m_endSide.capacity() * sizeof(double);
}

}  // namespace TR50
