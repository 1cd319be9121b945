// The floor's conforming triangulation through CGAL. See navoutline.h.
//
// Sides that cross are made crossing-free first, on doubles, by one rule
// (snap rounding with a tolerance, the reach: 2^-36 of the floor's extent,
// kHotReach): every crossing of two sides is a hot point (a double within
// a quarter of the reach of both sides), hot points closer than half the
// reach are one (a corner before any crossing), and every side is led in
// order through every hot point within the reach of it. Every piece then
// lies within the reach of its side, so every point farther than that from
// the drawn sides keeps its winding number. The triangulation's insertion
// checks the pieces (it throws where two cross) and another pass runs, a
// few at most (kSnapPasses). Where pieces still cross, the floor is built
// on exact constructions (the library splits constraints where they cross,
// each crossing an exact point), the last resort.
//
// One round: every corner a side names is inserted (in spatial order),
// then every side as a constraint; the library splits constraints where a
// corner lies on them. Each side is then followed along its pieces, from
// its first corner to its last, and each piece counts one for the face on
// its left. The winding number is 0 on the infinite faces and changes
// across an edge by what runs along it: a face is floor when it is
// positive. A side that bounds the floor and passes within the snap
// distance of corners outside the floor (the crack between it and them,
// walked from the face across it) is led through them in the next round,
// every distance measured from the side as drawn; rounds run until none is
// found (at most kClosingRounds: reaching that is told, roundsSpent).
#include "core/nav/navoutline.h"

#include <CGAL/Box_intersection_d/Box_with_info_d.h>
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TR50 {

namespace {

struct VertexData {
    int32_t number = -1;
};
// The winding number, and per edge the sides running along it with this
// face on their left; the last walk of a crack that met the face.
struct FaceData {
    int32_t winding = 0;
    int32_t along[3] = {0, 0, 0};
    bool seen = false;
    uint32_t walked = 0;
};

// The library's triangulation, with its marking of an edge already there as
// a constraint open (a side that is an edge costs no predicate then).
template <class Base>
class tMarkingCdt : public Base {
public:
    using Base::mark_constraint;
};

// The triangulation on kernel K. Two builds, the second the first's
// fallback: doubles with exact predicates, where two sides crossing throw
// (no floor's sides cross once snap rounding has led them through their
// crossings, and doubles cost far less than exact numbers); exact
// constructions with the library's crossing handling.
template <class K, class Itag>
struct tCdtTypes {
    using Kernel = K;
    using Point = typename K::Point_2;
    using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexData, K>;
    using FaceInfoBase = CGAL::Triangulation_face_base_with_info_2<FaceData, K>;
    using FaceBase = CGAL::Constrained_triangulation_face_base_2<K, FaceInfoBase>;
    using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
    using Cdt = tMarkingCdt<CGAL::Constrained_Delaunay_triangulation_2<K, Tds, Itag>>;
};
using FastTypes =
    tCdtTypes<CGAL::Exact_predicates_inexact_constructions_kernel, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using ExactTypes = tCdtTypes<CGAL::Exact_predicates_exact_constructions_kernel, CGAL::Exact_intersections_tag>;

// A floor's corners by number: its points, then the corners gained after
// them where sides cross.
struct tCorners {
    const std::vector<tNavPoint>& points;
    const std::vector<tNavPoint>& gained;

    size_t Count() const { return points.size() + gained.size(); }
    const tNavPoint& operator[](size_t v) const { return v < points.size() ? points[v] : gained[v - points.size()]; }
};

// No corner gained.
const std::vector<tNavPoint> kNoneGained;

// Sorts pairs of numbers, none negative (sides, corners), in order of the
// first, then the second: by their bits, one counting pass per byte.
void SortPairs(std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    std::vector<std::pair<int32_t, int32_t>> scratch;
    RadixSort(pairs, scratch, [](const std::pair<int32_t, int32_t>& p) {
        return uint64_t(uint32_t(p.first)) << 32 | uint32_t(p.second);
    });
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
    const double t = length > 0.0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length, 0.0, 1.0) : 0.0;
    return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

// The drawn triangles proven conforming without a triangulation, where the
// sides that do not cancel are few per cell of a grid over them: every
// corner starts one side and ends one (no pinch), no two sides meet but at
// a shared corner (no crossing, no corner inside a side, no two along one
// line from a shared corner), and every ring of sides has the winding
// number just outside its lowest corner (along a ray to the left, from the
// other rings' sides) 0 when it turns counter-clockwise and 1 when it turns
// clockwise: then every face has winding 0 or 1. Exact predicates on the
// corners as given. False when it cannot tell (the caller triangulates).
class tQuickProof {
public:
    using Fast = CGAL::Exact_predicates_inexact_constructions_kernel;
    using P = Fast::Point_2;

    tQuickProof(const std::vector<tNavPoint>& points, const std::vector<std::pair<int32_t, int32_t>>& sides, double snap)
        : m_points(points), m_sides(sides), m_snap(snap)
    {
    }

    bool Run()
    {
        const size_t n = m_sides.size();
        if (n < 3) return false;
        // Each corner's one side out and one side in.
        m_out.assign(m_points.size(), -1);
        std::vector<int32_t> in(m_points.size(), -1);
        for (size_t s = 0; s < n; ++s) {
            const auto [a, b] = m_sides[s];
            if (m_out[size_t(a)] >= 0 || in[size_t(b)] >= 0) return false;
            m_out[size_t(a)] = int32_t(s);
            in[size_t(b)] = int32_t(s);
        }
        double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
        for (const auto& [a, b] : m_sides) {
            const tNavPoint& p = m_points[size_t(a)];
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        // The grid: about one side a cell along the walls.
        const double w = maxX - minX, h = maxY - minY;
        if (!(w > 0.0) || !(h > 0.0)) return false;
        m_cell = std::max(std::sqrt(w * h / double(n)), std::max(w, h) / (2.0 * double(n)));
        m_x = minX;
        m_y = minY;
        m_width = int(w / m_cell) + 1;
        m_height = int(h / m_cell) + 1;
        if (double(m_width) * double(m_height) > 64.0 * double(n) + 4096.0) return false;
        // Each side filed in the cells of its bounds, row by row narrowed
        // to the part of the side within the row, widened by the snap
        // distance: counted, then filed.
        m_cellStart.assign(size_t(m_width) * size_t(m_height) + 2, 0);
        size_t filed = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t s = 0; s < n; ++s)
                VisitCells(int32_t(s), [&](size_t c) {
                    if (pass == 0) ++m_cellStart[c + 2];
                    else m_cellSides[size_t(m_cellStart[c + 1]++)] = int32_t(s);
                });
            if (pass == 0) {
                for (size_t c = 2; c < m_cellStart.size(); ++c) m_cellStart[c] += m_cellStart[c - 1];
                filed = size_t(m_cellStart.back());
                if (filed > 32 * n + 4096) return false;
                m_cellSides.resize(filed);
            }
        }
        m_cellStart.pop_back();
        // Every pair of sides in a cell meets only at a shared corner.
        for (size_t c = 0; c + 1 < m_cellStart.size(); ++c) {
            const int32_t begin = m_cellStart[c], end = m_cellStart[c + 1];
            if (end - begin > 48) return false;
            for (int32_t i = begin; i < end; ++i)
                for (int32_t j = i + 1; j < end; ++j)
                    if (Meet(m_cellSides[size_t(i)], m_cellSides[size_t(j)])) return false;
        }
        // The rings: each one's lowest corner (least x, then y), its turn
        // there, and the winding just outside it.
        std::vector<int32_t> ring(n, -1);
        m_stamp.assign(n, 0);
        int32_t rings = 0;
        for (size_t s = 0; s < n; ++s) {
            if (ring[s] >= 0) continue;
            int32_t lowest = int32_t(s);
            for (int32_t t = int32_t(s); ring[size_t(t)] < 0; t = m_out[size_t(m_sides[size_t(t)].second)]) {
                ring[size_t(t)] = rings;
                const tNavPoint &p = m_points[size_t(m_sides[size_t(t)].first)], &q = m_points[size_t(m_sides[size_t(lowest)].first)];
                if (p.x < q.x || (p.x == q.x && p.y < q.y)) lowest = t;
            }
            const int32_t v = m_sides[size_t(lowest)].first;
            const int32_t before = m_sides[size_t(in[size_t(v)])].first, after = m_sides[size_t(lowest)].second;
            const CGAL::Orientation turn = CGAL::orientation(At(before), At(v), At(after));
            if (turn == CGAL::COLLINEAR) return false;
            const int expected = turn == CGAL::LEFT_TURN ? 0 : 1;
            if (WindingLeftOf(v, rings, ring) != expected) return false;
            ++rings;
        }
        return true;
    }

private:
    P At(int32_t v) const { return P(m_points[size_t(v)].x, m_points[size_t(v)].y); }
    int Row(double y) const { return std::clamp(int((y - m_y) / m_cell), 0, m_height - 1); }
    int Column(double x) const { return std::clamp(int((x - m_x) / m_cell), 0, m_width - 1); }

    template <class Visit>
    void VisitCells(int32_t s, Visit visit) const
    {
        const tNavPoint &a = m_points[size_t(m_sides[size_t(s)].first)], &b = m_points[size_t(m_sides[size_t(s)].second)];
        const int y0 = Row(std::min(a.y, b.y) - m_snap), y1 = Row(std::max(a.y, b.y) + m_snap);
        for (int y = y0; y <= y1; ++y) {
            double lo = std::min(a.x, b.x) - m_snap, hi = std::max(a.x, b.x) + m_snap;
            if (a.y != b.y) {
                const double top = m_y + double(y) * m_cell, bottom = top + m_cell;
                const double t0 = std::clamp((top - a.y) / (b.y - a.y), 0.0, 1.0), t1 = std::clamp((bottom - a.y) / (b.y - a.y), 0.0, 1.0);
                const double xa = a.x + t0 * (b.x - a.x), xb = a.x + t1 * (b.x - a.x);
                // Widened past the rounding of the row's ends and by the
                // snap distance.
                const double widen = m_snap + 1e-6 * m_cell;
                lo = std::max(lo, std::min(xa, xb) - widen);
                hi = std::min(hi, std::max(xa, xb) + widen);
            }
            for (int x = Column(lo), x1 = Column(hi); x <= x1; ++x) visit(size_t(y) * size_t(m_width) + size_t(x));
        }
    }

    // The sides meet other than at one shared corner each ends at.
    bool Meet(int32_t s, int32_t t) const
    {
        const auto [a, b] = m_sides[size_t(s)];
        const auto [c, d] = m_sides[size_t(t)];
        {
            // Bounds farther apart than the snap distance: neither.
            const tNavPoint &qa = m_points[size_t(a)], &qb = m_points[size_t(b)], &qc = m_points[size_t(c)], &qd = m_points[size_t(d)];
            if (std::min(qa.x, qb.x) > std::max(qc.x, qd.x) + m_snap || std::min(qc.x, qd.x) > std::max(qa.x, qb.x) + m_snap ||
                std::min(qa.y, qb.y) > std::max(qc.y, qd.y) + m_snap || std::min(qc.y, qd.y) > std::max(qa.y, qb.y) + m_snap)
                return false;
        }
        const P pa = At(a), pb = At(b), pc = At(c), pd = At(d);
        const int shared = (a == c) + (a == d) + (b == c) + (b == d);
        if (shared > 1) return true;  // two sides on one pair of corners
        if (shared == 1) {
            // From the shared corner: the other ends not along one ray.
            const int32_t o = (a == c || a == d) ? a : b;
            const P& p = (o == a) ? pb : pa;
            const P& q = (o == c) ? pd : pc;
            const P& po = (o == a) ? pa : pb;
            return CGAL::orientation(po, p, q) == CGAL::COLLINEAR && CGAL::angle(p, po, q) == CGAL::ACUTE;
        }
        if (CGAL::do_intersect(Fast::Segment_2(pa, pb), Fast::Segment_2(pc, pd))) return true;
        // A near miss the closing rule joins: the triangulation decides.
        const tNavPoint &qa = m_points[size_t(a)], &qb = m_points[size_t(b)], &qc = m_points[size_t(c)], &qd = m_points[size_t(d)];
        return DistanceToSegment(qa.x, qa.y, qc.x, qc.y, qd.x, qd.y) <= m_snap ||
               DistanceToSegment(qb.x, qb.y, qc.x, qc.y, qd.x, qd.y) <= m_snap ||
               DistanceToSegment(qc.x, qc.y, qa.x, qa.y, qb.x, qb.y) <= m_snap ||
               DistanceToSegment(qd.x, qd.y, qa.x, qa.y, qb.x, qb.y) <= m_snap;
    }

    // The winding number of the other rings' sides at corner v (on ring
    // r), counted along the ray from v to the left (-x): a side crossing it
    // downwards (v on the side's left) counts +1, upwards (v on its right)
    // -1, each side once, half-open in y. A counter-clockwise ring round v
    // crosses that ray downwards: +1.
    int WindingLeftOf(int32_t v, int32_t r, const std::vector<int32_t>& ring)
    {
        const tNavPoint& p = m_points[size_t(v)];
        const P pv = At(v);
        const int row = Row(p.y);
        ++m_round;
        int winding = 0;
        for (int x = Column(p.x); x >= 0; --x) {
            const size_t c = size_t(row) * size_t(m_width) + size_t(x);
            for (int32_t k = m_cellStart[c]; k < m_cellStart[c + 1]; ++k) {
                const int32_t s = m_cellSides[size_t(k)];
                if (ring[size_t(s)] == r || m_stamp[size_t(s)] == m_round) continue;
                m_stamp[size_t(s)] = m_round;
                const tNavPoint &a = m_points[size_t(m_sides[size_t(s)].first)], &b = m_points[size_t(m_sides[size_t(s)].second)];
                if (a.y <= p.y && b.y > p.y && CGAL::orientation(At(m_sides[size_t(s)].first), At(m_sides[size_t(s)].second), pv) == CGAL::RIGHT_TURN)
                    --winding;
                else if (b.y <= p.y && a.y > p.y && CGAL::orientation(At(m_sides[size_t(s)].first), At(m_sides[size_t(s)].second), pv) == CGAL::LEFT_TURN)
                    ++winding;
            }
        }
        return winding;
    }

    const std::vector<tNavPoint>& m_points;
    const std::vector<std::pair<int32_t, int32_t>>& m_sides;
    const double m_snap;
    std::vector<int32_t> m_out, m_cellStart, m_cellSides;
    std::vector<uint32_t> m_stamp;
    uint32_t m_round = 0;
    double m_x = 0.0, m_y = 0.0, m_cell = 1.0;
    int m_width = 0, m_height = 0;
};

// True when the segments (a, b) and (c, d) cross at a point inside both
// (exact predicates on the points as given).
bool ProperlyCross(const CGAL::Epick::Point_2& a, const CGAL::Epick::Point_2& b, const CGAL::Epick::Point_2& c,
                   const CGAL::Epick::Point_2& d)
{
    const CGAL::Orientation oc = CGAL::orientation(a, b, c);
    if (oc == CGAL::COLLINEAR || CGAL::orientation(a, b, d) != -oc) return false;
    const CGAL::Orientation oa = CGAL::orientation(c, d, a);
    return oa != CGAL::COLLINEAR && CGAL::orientation(c, d, b) == -oa;
}

// Each side (from, to) becomes a chain through its stops (side, corner;
// sorted by side), in their order along it; a stop at the side's own
// ends, or at the corner the chain is at, is passed over. origin, when
// given, is set to each piece's side.
template <class Sides, class Stops, class At>
void LeadThrough(Sides& sides, const Stops& stops, At at, std::vector<int32_t>* origin = nullptr)
{
    Sides out;
    if (origin) origin->clear();
    out.reserve(sides.size() + stops.size());
    std::vector<std::pair<double, int32_t>> along;
    for (size_t s = 0, k = 0; s < sides.size(); ++s) {
        const auto [from, to] = sides[s];
        const tNavPoint &a = at(from), &b = at(to);
        along.clear();
        for (; k < stops.size() && stops[k].first == int32_t(s); ++k) {
            const tNavPoint& c = at(stops[k].second);
            along.emplace_back((c.x - a.x) * (b.x - a.x) + (c.y - a.y) * (b.y - a.y), stops[k].second);
        }
        std::sort(along.begin(), along.end());
        int32_t here = from;
        for (const auto& [t, corner] : along) {
            (void)t;
            if (corner == here || corner == to || corner == from) continue;
            out.emplace_back(here, corner);
            if (origin) origin->push_back(int32_t(s));
            here = corner;
        }
        out.emplace_back(here, to);
        if (origin) origin->push_back(int32_t(s));
    }
    sides.swap(out);
}

// Below this many boxes the library's box intersection scans them in order
// of their lower x rather than splitting them further (its cutoff; 10 by
// default): on the 223,000 sides of a soup of 80,000 small triangles a
// third less time, on floors of long sides (rooms in rows, fans of
// needles) the same.
constexpr std::ptrdiff_t kBoxScanBelow = 1000;

// Every pair of sides whose bounds, each widened by `widen`, meet: visit(s,
// t) once per pair, by the library's box intersection. It is handed
// pointers to the boxes, which it reorders faster than the boxes.
template <class At, class Visit>
void VisitSidesWhoseBoundsMeet(const std::vector<std::pair<int32_t, int32_t>>& sides, At at, double widen, Visit visit)
{
    using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 2, int32_t, CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;
    std::vector<Box> boxes;
    boxes.reserve(sides.size());
    for (size_t s = 0; s < sides.size(); ++s) {
        const tNavPoint &a = at(sides[s].first), &b = at(sides[s].second);
        boxes.emplace_back(CGAL::Bbox_2(std::min(a.x, b.x) - widen, std::min(a.y, b.y) - widen, std::max(a.x, b.x) + widen,
                                        std::max(a.y, b.y) + widen),
                           int32_t(s));
    }
    std::vector<const Box*> handles(boxes.size());
    for (size_t k = 0; k < boxes.size(); ++k) handles[k] = &boxes[k];
    CGAL::box_self_intersection_d(
        handles.begin(), handles.end(), [&](const Box* p, const Box* q) { visit(p->info(), q->info()); }, kBoxScanBelow);
}

// True when two sides cross at a point inside both (exact predicates on
// the corners as given), found by the sides' bounds: asked only of a floor
// too far from the origin for snap rounding, which is then built on exact
// constructions where sides cross (elsewhere snap rounding's first pass
// tells).
bool SidesCross(const std::vector<tNavPoint>& points, const std::vector<std::pair<int32_t, int32_t>>& sides)
{
    using P = CGAL::Exact_predicates_inexact_constructions_kernel::Point_2;
    struct tCrossing {};
    auto at = [&](int32_t v) { return P(points[size_t(v)].x, points[size_t(v)].y); };
    try {
        VisitSidesWhoseBoundsMeet(
            sides, [&](int32_t v) -> const tNavPoint& { return points[size_t(v)]; }, 0.0, [&](int32_t s, int32_t t) {
                const auto [a, b] = sides[size_t(s)];
                const auto [c, d] = sides[size_t(t)];
                if (ProperlyCross(at(a), at(b), at(c), at(d))) throw tCrossing();
            });
    } catch (const tCrossing&) {
        return true;
    }
    return false;
}

// Snap rounding (see the top of the file): the reach within which a side
// is led through a hot point (a corner, or where sides cross), as a
// fraction of the closing rule's distance: 2^-16 of it, 2^-36 of the
// floor's extent (about 1.5e-11 of it), far under anything the closing rule
// or a route's length can tell, far over a double's rounding of a crossing
// on the floor. Far from the origin a double's step grows: the reach is at
// least 2^-46 of the largest coordinate (64 steps of a double there), and
// where that passes a sixteenth of the closing rule's distance the floor is
// built on exact constructions instead.
constexpr double kHotReach = 0x1p-16;
constexpr double kHotReachOfCoordinates = 0x1p-46;
constexpr double kHotReachMost = 0x1p-4;
// Passes of snap rounding at most: each finds the crossings left among the
// pieces and leads them through their hot points; where the pieces of the
// last still cross, the floor is built on exact constructions.
constexpr int kSnapPasses = 3;

// The sides made free of crossings on doubles: every crossing a hot point
// (its double, or its exact place rounded once where the double is not
// within a quarter of the reach of both sides), hot points closer than half
// the reach one (the first found; a corner first of all: corners are never
// moved), and every side led in order through every hot point within the
// reach of it (between its ends: its crossings and the corners near it).
// A pass applies the rule to the pieces of the one before. The corners
// gained are numbered after the floor's points. Exact predicates on the
// corners as given decide what crosses.
class tSnapRounding {
public:
    using Fast = CGAL::Exact_predicates_inexact_constructions_kernel;
    using P = Fast::Point_2;

    tSnapRounding(const std::vector<tNavPoint>& points, double reach)
        : m_first(int32_t(points.size())), m_reach(reach), m_corners{points, m_gained}
    {
    }
    // (m_corners refers to the object's own gained corners.)
    tSnapRounding(const tSnapRounding&) = delete;
    tSnapRounding& operator=(const tSnapRounding&) = delete;

    // One pass: the sides become their pieces, led through the hot points
    // of the crossings found. False when the pass finds no crossing (or
    // one cannot be placed within the reach): nothing more to do.
    bool Lead(std::vector<std::pair<int32_t, int32_t>>& sides)
    {
        Find(sides);
        if (m_crossings.empty() || !Place(sides)) return false;
        Reroute(sides);
        return true;
    }

    // The corners gained, numbered after the floor's points.
    const std::vector<tNavPoint>& Gained() const { return m_gained; }

    // The last pass found sides crossing.
    bool Crossed() const { return !m_crossings.empty(); }

private:
    const tNavPoint& At(int32_t v) const { return m_corners[size_t(v)]; }
    P Exact(int32_t v) const { return P(At(v).x, At(v).y); }
    static double Distance(const tNavPoint& p, const tNavPoint& q) { return std::hypot(p.x - q.x, p.y - q.y); }

    // Hot point c lies within the reach of side (a, b), away from its ends.
    bool Near(int32_t c, int32_t a, int32_t b) const
    {
        const tNavPoint &p = At(c), &pa = At(a), &pb = At(b);
        const double r = m_reach;
        if (p.x < std::min(pa.x, pb.x) - r || p.x > std::max(pa.x, pb.x) + r || p.y < std::min(pa.y, pb.y) - r ||
            p.y > std::max(pa.y, pb.y) + r)
            return false;
        const double dx = pb.x - pa.x, dy = pb.y - pa.y;
        const double ax = p.x - pa.x, ay = p.y - pa.y, bx = p.x - pb.x, by = p.y - pb.y;
        if (ax * ax + ay * ay <= r * r || bx * bx + by * by <= r * r) return false;
        const double length = dx * dx + dy * dy;
        const double t = length > 0.0 ? std::clamp((ax * dx + ay * dy) / length, 0.0, 1.0) : 0.0;
        const double ox = ax - t * dx, oy = ay - t * dy;
        return ox * ox + oy * oy <= r * r;
    }

    // Every pair of sides that cross at a point inside both, and every
    // corner of a side within the reach of another, by the sides' bounds
    // widened by the reach.
    void Find(const std::vector<std::pair<int32_t, int32_t>>& sides)
    {
        m_crossings.clear();
        m_near.clear();
        auto at = [this](int32_t v) -> const tNavPoint& { return At(v); };
        VisitSidesWhoseBoundsMeet(sides, at, m_reach, [&](int32_t s, int32_t t) {
            const auto [a, b] = sides[size_t(s)];
            const auto [c, d] = sides[size_t(t)];
            if (a != c && a != d && b != c && b != d) {
                if (ProperlyCross(Exact(a), Exact(b), Exact(c), Exact(d))) {
                    m_crossings.emplace_back(std::min(s, t), std::max(s, t));
                    return;
                }
            }
            for (int32_t v : {c, d})
                if (v != a && v != b && Near(v, a, b)) m_near.emplace_back(s, v);
            for (int32_t v : {a, b})
                if (v != c && v != d && Near(v, c, d)) m_near.emplace_back(t, v);
        });
        // In order, whatever order the bounds were met in.
        SortPairs(m_crossings);
        SortPairs(m_near);
        m_near.erase(std::unique(m_near.begin(), m_near.end()), m_near.end());
    }

    // Where sides s and t cross, within a quarter of the reach of both;
    // false when it cannot be.
    bool Crossing(const std::vector<std::pair<int32_t, int32_t>>& sides, int32_t s, int32_t t, tNavPoint& x) const
    {
        const tNavPoint &a = At(sides[size_t(s)].first), &b = At(sides[size_t(s)].second);
        const tNavPoint &c = At(sides[size_t(t)].first), &d = At(sides[size_t(t)].second);
        auto within = [&](const tNavPoint& p) {
            return DistanceToSegment(p.x, p.y, a.x, a.y, b.x, b.y) <= 0.25 * m_reach &&
                   DistanceToSegment(p.x, p.y, c.x, c.y, d.x, d.y) <= 0.25 * m_reach;
        };
        const double ux = b.x - a.x, uy = b.y - a.y, vx = d.x - c.x, vy = d.y - c.y;
        const double along = ((c.x - a.x) * vy - (c.y - a.y) * vx) / (ux * vy - uy * vx);
        x = {a.x + along * ux, a.y + along * uy};
        if (within(x)) return true;
        // Nearly parallel sides: the exact place, rounded once.
        using Exact = CGAL::Exact_predicates_exact_constructions_kernel;
        const auto meet = CGAL::intersection(Exact::Segment_2(Exact::Point_2(a.x, a.y), Exact::Point_2(b.x, b.y)),
                                             Exact::Segment_2(Exact::Point_2(c.x, c.y), Exact::Point_2(d.x, d.y)));
        const Exact::Point_2* p = meet ? boost::get<Exact::Point_2>(&*meet) : nullptr;
        if (!p) return false;
        x = {CGAL::to_double(CGAL::exact(p->x())), CGAL::to_double(CGAL::exact(p->y()))};
        return within(x);
    }

    // Each crossing's hot point: a corner of either side, a corner near
    // either or a hot point gained before within half the reach (the
    // nearest), else a new one. Filed per side with the corners near it.
    bool Place(const std::vector<std::pair<int32_t, int32_t>>& sides)
    {
        // The corners near each side, by side.
        m_nearStart.assign(sides.size() + 1, 0);
        for (const auto& [s, v] : m_near) ++m_nearStart[size_t(s) + 1];
        for (size_t s = 0; s < sides.size(); ++s) m_nearStart[s + 1] += m_nearStart[s];
        m_hot.clear();
        m_grid.reserve(m_grid.size() + m_crossings.size());
        const double merge = 0.5 * m_reach;
        for (const auto& [s, t] : m_crossings) {
            tNavPoint x;
            if (!Crossing(sides, s, t, x)) return false;
            int32_t hot = -1;
            double best = merge;
            auto consider = [&](int32_t v) {
                const double d = Distance(At(v), x);
                if (d <= best) {
                    best = d;
                    hot = v;
                }
            };
            for (int32_t side : {s, t}) {
                consider(sides[size_t(side)].first);
                consider(sides[size_t(side)].second);
                for (int32_t k = m_nearStart[size_t(side)]; k < m_nearStart[size_t(side) + 1]; ++k)
                    consider(m_near[size_t(k)].second);
            }
            if (hot < 0) {
                const int64_t cx = Cell(x.x), cy = Cell(x.y);
                for (int64_t gy = cy - 1; gy <= cy + 1; ++gy)
                    for (int64_t gx = cx - 1; gx <= cx + 1; ++gx) {
                        const auto found = m_grid.find({gx, gy});
                        if (found == m_grid.end()) continue;
                        for (int32_t g = found->second; g >= 0; g = m_gridNext[size_t(g)]) consider(m_first + g);
                    }
            }
            if (hot < 0) {
                const int32_t g = int32_t(m_gained.size());
                m_gained.push_back(x);
                auto [cell, fresh] = m_grid.try_emplace({Cell(x.x), Cell(x.y)}, g);
                m_gridNext.push_back(fresh ? -1 : cell->second);
                cell->second = g;
                hot = m_first + g;
            }
            m_hot.emplace_back(s, hot);
            m_hot.emplace_back(t, hot);
        }
        m_hot.insert(m_hot.end(), m_near.begin(), m_near.end());
        SortPairs(m_hot);
        return true;
    }

    // Each side led through its hot points in their order along it.
    void Reroute(std::vector<std::pair<int32_t, int32_t>>& sides) const
    {
        LeadThrough(sides, m_hot, [this](int32_t v) -> const tNavPoint& { return At(v); });
    }

    // The merging grid's cell of a coordinate, cells half the reach wide
    // (the reach is at least 2^-46 of every coordinate: within 2^47 cells).
    int64_t Cell(double v) const { return int64_t(std::floor(v / (0.5 * m_reach))); }

    struct tCellHash {
        size_t operator()(const std::pair<int64_t, int64_t>& c) const
        {
            return size_t(uint64_t(c.first) * 0x9E3779B97F4A7C15ull ^ uint64_t(c.second));
        }
    };

    const int32_t m_first;
    const double m_reach;
    std::vector<tNavPoint> m_gained;
    // The pass's crossings (pairs of sides) and corners near sides (side,
    // corner); the hot points each side is led through.
    std::vector<std::pair<int32_t, int32_t>> m_crossings, m_near, m_hot;
    std::vector<int32_t> m_nearStart;
    // The hot points gained, by cell: the first in the cell, then on.
    std::unordered_map<std::pair<int64_t, int64_t>, int32_t, tCellHash> m_grid;
    std::vector<int32_t> m_gridNext;
    // The floor's points and the corners gained, by number.
    const tCorners m_corners;
};

template <class Types>
class tFloorCdtBuilder {
    using Kernel = typename Types::Kernel;
    using Point = typename Types::Point;
    using Cdt = typename Types::Cdt;
    using VertexHandle = typename Cdt::Vertex_handle;
    using FaceHandle = typename Cdt::Face_handle;

public:
    tFloorCdtBuilder(const tCorners& corners, double snap, bool paired, tFloorCdt& out, int mostRounds)
        : m_corners(corners), m_firstAdded(int32_t(corners.Count())), m_snap(snap), m_paired(paired),
          m_mostRounds(std::max(1, mostRounds)), m_out(out)
    {
    }

    void Run(const std::vector<std::pair<int32_t, int32_t>>& given)
    {
        std::vector<std::pair<int32_t, int32_t>> sides(given.begin(), given.end());
        // The corners the sides name, numbered locally (m_number leads
        // back), each an exact point.
        std::vector<int32_t> local(m_corners.Count(), -1);
        m_exact.reserve(m_corners.Count());
        m_approx.reserve(m_corners.Count());
        m_number.reserve(m_corners.Count());
        for (auto& side : sides)
            for (int32_t* v : {&side.first, &side.second}) {
                int32_t& l = local[size_t(*v)];
                if (l < 0) {
                    l = int32_t(m_exact.size());
                    const tNavPoint& p = m_corners[size_t(*v)];
                    m_exact.emplace_back(p.x, p.y);
                    m_approx.push_back(p);
                    m_number.push_back(*v);
                }
                *v = l;
            }
        // Each side's drawn side (the closing rule measures from it).
        m_drawn = sides;
        m_drawnOf.resize(sides.size());
        std::iota(m_drawnOf.begin(), m_drawnOf.end(), 0);
        for (int round = 0;; ++round) {
            Cdt cdt;
            const bool clean = Build(cdt, sides);
            if (cdt.dimension() < 2) {
                m_out.error = "the sides' corners lie in a line";
                return;
            }
            std::vector<std::pair<int32_t, int32_t>> snaps;
            FindSnaps(cdt, sides, snaps);
            if (!snaps.empty() && round + 1 >= m_mostRounds) {
                m_out.roundsSpent = true;
                snaps.clear();
            }
            if (!snaps.empty()) {
                m_out.snapped += snaps.size();
                Reroute(sides, snaps);
                continue;
            }
            m_out.conforming = m_paired && clean && m_out.snapped == 0;
            if (!m_out.conforming) Output(cdt);
            return;
        }
    }

private:
    // The round's triangulation and windings; true when it proves the
    // sides conforming (no corner gained, no side split or sharing an edge
    // with another, no face covered twice).
    bool Build(Cdt& cdt, const std::vector<std::pair<int32_t, int32_t>>& sides)
    {
        bool clean = true;
        std::vector<std::pair<Point, int32_t>> corners;
        corners.reserve(m_exact.size());
        m_handle.assign(m_exact.size(), VertexHandle());
        std::vector<uint8_t> named(m_exact.size(), 0);
        for (const auto& [from, to] : sides)
            for (int32_t v : {from, to})
                if (!named[size_t(v)]) {
                    named[size_t(v)] = 1;
                    corners.emplace_back(m_exact[size_t(v)], v);
                }
        using Map = CGAL::First_of_pair_property_map<std::pair<Point, int32_t>>;
        CGAL::spatial_sort(corners.begin(), corners.end(), CGAL::Spatial_sort_traits_adapter_2<Kernel, Map>(),
                           CGAL::Hilbert_sort_middle_policy());
        // Three corners not in a line first, so that the triangulation
        // has two dimensions from the start (inserting into a line walks
        // the whole line: a wall of thousands of corners in a line would
        // cost their square).
        if (corners.size() >= 3) {
            auto farthest = [&](auto measure) {
                size_t best = 0;
                double most = -1.0;
                for (size_t i = 0; i < corners.size(); ++i) {
                    const tNavPoint& p = m_approx[size_t(corners[i].second)];
                    const double m = measure(p.x, p.y);
                    if (m > most) {
                        most = m;
                        best = i;
                    }
                }
                return best;
            };
            const double ax = m_approx[size_t(corners[0].second)].x, ay = m_approx[size_t(corners[0].second)].y;
            std::swap(corners[1], corners[farthest([&](double x, double y) { return std::fabs(x - ax) + std::fabs(y - ay); })]);
            const double bx = m_approx[size_t(corners[1].second)].x, by = m_approx[size_t(corners[1].second)].y;
            std::swap(corners[2], corners[farthest([&](double x, double y) {
                          return std::fabs((bx - ax) * (y - ay) - (by - ay) * (x - ax));
                      })]);
        }
        FaceHandle hint;
        for (const auto& [point, number] : corners) {
            const VertexHandle v = cdt.insert(point, hint);
            if (v->info().number < 0) v->info().number = number;
            else clean = false;  // two numbers at one point
            m_handle[size_t(number)] = v;
            hint = v->face();
        }
        m_sidesAt.assign(m_exact.size(), 0);
        for (const auto& [from, to] : sides) {
            ++m_sidesAt[size_t(from)];
            ++m_sidesAt[size_t(to)];
        }
        // Each side from the end fewer sides meet at: the library looks
        // round the end it starts from.
        for (const auto& [from, to] : sides)
            if (m_handle[size_t(from)] != m_handle[size_t(to)]) {
                const bool back = m_sidesAt[size_t(from)] > m_sidesAt[size_t(to)];
                Constrain(cdt, m_handle[size_t(back ? to : from)], m_handle[size_t(back ? from : to)]);
            }
        // Corners gained where sides cross are numbered after the others.
        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
            if (v->info().number < 0) {
                v->info().number = int32_t(m_exact.size());
                m_exact.push_back(v->point());
                m_approx.push_back({CGAL::to_double(v->point().x()), CGAL::to_double(v->point().y())});
                m_number.push_back(m_firstAdded + int32_t(m_added.size()));
                m_added.push_back(int32_t(m_exact.size() - 1));
                m_handle.push_back(v);
                m_sidesAt.push_back(0);
                clean = false;
            }
        // Each side's pieces, the face on the left of each (on a line of
        // corners there are no faces: the caller names the failure).
        if (cdt.dimension() < 2) return false;
        m_pieces.clear();
        m_pieceStart.assign(1, 0);
        for (const auto& [from, to] : sides) {
            const VertexHandle a = m_handle[size_t(from)], b = m_handle[size_t(to)];
            if (a != b) clean = Follow(cdt, a, b) && clean;
            m_pieceStart.push_back(m_pieces.size());
        }
        // The windings, from the infinite faces (0) across every edge.
        std::vector<FaceHandle> stack{cdt.infinite_face()};
        cdt.infinite_face()->info().seen = true;
        while (!stack.empty()) {
            const FaceHandle f = stack.back();
            stack.pop_back();
            for (int i = 0; i < 3; ++i) {
                const FaceHandle g = f->neighbor(i);
                if (g->info().seen) continue;
                const int j = cdt.mirror_index(f, i);
                g->info().winding = f->info().winding - f->info().along[i] + g->info().along[j];
                g->info().seen = true;
                if (g->info().winding < 0 || g->info().winding > 1) clean = false;
                stack.push_back(g);
            }
        }
        return clean;
    }

    // The side from a to b a constraint: an edge already there marked (no
    // predicate asked), otherwise inserted.
    static void Constrain(Cdt& cdt, VertexHandle a, VertexHandle b)
    {
        FaceHandle f;
        int i = 0;
        if (cdt.is_edge(a, b, f, i)) {
            if (!f->is_constrained(i)) cdt.mark_constraint(f, i);
        } else {
            cdt.insert_constraint(a, b);
        }
    }

    // Follows the side from a to b along the constrained edges it was
    // split into, each piece counting one for the face on its left. It is
    // walked from the end fewer sides meet at (round a corner many sides
    // meet at, a fan's centre, each step looks at every edge out of it, so
    // leaving it by each of its sides would cost their square), the pieces
    // then taken from a to b. True when it is one edge that no other side
    // runs along.
    bool Follow(const Cdt& cdt, VertexHandle a, VertexHandle b)
    {
        const bool back = m_sidesAt[size_t(a->info().number)] > m_sidesAt[size_t(b->info().number)];
        m_walk.clear();
        Walk(cdt, back ? b : a, back ? a : b);
        bool whole = m_walk.size() == 1;
        for (size_t k = 0; k < m_walk.size(); ++k) {
            auto [f, i] = m_walk[back ? m_walk.size() - 1 - k : k];
            if (back) {
                const FaceHandle n = f->neighbor(i);
                i = cdt.mirror_index(f, i);
                f = n;
            }
            const FaceHandle n = f->neighbor(i);
            if (f->info().along[i] != 0 || n->info().along[cdt.mirror_index(f, i)] != 0) whole = false;
            ++f->info().along[i];
            m_pieces.emplace_back(f, i);
        }
        return whole;
    }

    // The side from a to b along its pieces (at corners on it and where it
    // crosses another side, all exactly on it), the face on the left of
    // each appended to m_walk: from each corner on along the constrained
    // edge whose far end lies on the side, between the corner and b. One
    // turn round each corner looks at every edge out of it once, as the
    // face on its left.
    void Walk(const Cdt& cdt, VertexHandle a, VertexHandle b)
    {
        VertexHandle x = a;
        const Point &pa = a->point(), &pb = b->point();
        const VertexHandle infinite = cdt.infinite_vertex();
        const tNavPoint& pt = m_approx[size_t(b->info().number)];
        for (size_t steps = 0; x != b && steps <= m_exact.size(); ++steps) {
            // The edge from x to b, or else the constrained edges out of x
            // by how nearly they lead towards b (in doubles): one clearly
            // ahead of the others is the way on (asking exactly whether a
            // constructed corner lies on the side costs exact arithmetic);
            // otherwise each is asked.
            const tNavPoint& px = m_approx[size_t(x->info().number)];
            const double dx = pt.x - px.x, dy = pt.y - px.y, length = std::sqrt(dx * dx + dy * dy);
            double best = -2.0, second = -2.0;
            FaceHandle f, ahead;
            int i = 0, aheadIndex = 0;
            const FaceHandle start = x->face();
            FaceHandle g = start;
            do {
                // The edge from x to w, g on its left.
                const int k = g->index(x), j = Cdt::cw(k);
                const VertexHandle w = g->vertex(Cdt::ccw(k));
                if (w == b) {
                    f = g;
                    i = j;
                    break;
                }
                if (w != infinite && g->is_constrained(j)) {
                    const tNavPoint& pw = m_approx[size_t(w->info().number)];
                    const double wx = pw.x - px.x, wy = pw.y - px.y;
                    const double along = (wx * dx + wy * dy) / (std::sqrt(wx * wx + wy * wy) * length);
                    if (along > best) {
                        second = best;
                        best = along;
                        ahead = g;
                        aheadIndex = j;
                    } else {
                        second = std::max(second, along);
                    }
                }
                g = g->neighbor(j);
            } while (g != start);
            if (f == FaceHandle()) {
                if (best > 1.0 - 1e-9 && second < 1.0 - 1e-6 && length > 0.0) {
                    f = ahead;
                    i = aheadIndex;
                } else {
                    g = start;
                    do {
                        const int k = g->index(x), j = Cdt::cw(k);
                        const VertexHandle w = g->vertex(Cdt::ccw(k));
                        if (w != infinite && g->is_constrained(j) && CGAL::orientation(pa, pb, w->point()) == CGAL::COLLINEAR &&
                            CGAL::collinear_are_strictly_ordered_along_line(x->point(), w->point(), pb)) {
                            f = g;
                            i = j;
                            break;
                        }
                        g = g->neighbor(j);
                    } while (g != start);
                }
                if (f == FaceHandle()) break;
            }
            m_walk.emplace_back(f, i);
            x = f->vertex(Cdt::cw(i));
        }
        // Not reached: the library splits a constraint only at points on it.
        if (x != b) throw std::runtime_error("a side's pieces do not lead to its end");
    }

    // Sides bounding the floor that pass within the snap distance of
    // corners outside the floor: (side, corner), once each, sorted. From
    // each piece of a side bounding the floor, the crack beyond it is
    // walked: the face across it outside the floor, then each face outside
    // the floor across an edge of one walked whose far corner lies within
    // the snap distance of the drawn side. Every corner met within the snap
    // distance of both the drawn side and the piece, and not on the drawn
    // side's chain of pieces already, is a stop of the piece.
    void FindSnaps(const Cdt& cdt, const std::vector<std::pair<int32_t, int32_t>>& sides,
                   std::vector<std::pair<int32_t, int32_t>>& snaps)
    {
        std::vector<FaceHandle> stack;
        for (size_t s = 0; s < sides.size(); ++s) {
            const int32_t drawn = m_drawnOf[s];
            const tNavPoint &a = m_approx[size_t(m_drawn[size_t(drawn)].first)], &b = m_approx[size_t(m_drawn[size_t(drawn)].second)];
            const tNavPoint &p = m_approx[size_t(sides[s].first)], &q = m_approx[size_t(sides[s].second)];
            // The pieces of one drawn side are listed in a row, in order.
            auto onChain = [&](int32_t v) {
                for (size_t k = s + 1; k-- > 0 && m_drawnOf[k] == drawn;)
                    if (sides[k].first == v) return true;
                for (size_t k = s; k < sides.size() && m_drawnOf[k] == drawn; ++k)
                    if (sides[k].second == v) return true;
                return false;
            };
            // A corner within the snap distance of the drawn side (the
            // walk goes on past it); a stop where it is within that of the
            // piece too.
            auto near = [&](VertexHandle w) {
                if (cdt.is_infinite(w)) return false;
                const tNavPoint& c = m_approx[size_t(w->info().number)];
                if (!(DistanceToSegment(c.x, c.y, a.x, a.y, b.x, b.y) <= m_snap)) return false;
                if (DistanceToSegment(c.x, c.y, p.x, p.y, q.x, q.y) <= m_snap && !onChain(w->info().number))
                    snaps.emplace_back(int32_t(s), w->info().number);
                return true;
            };
            for (size_t k = m_pieceStart[s]; k < m_pieceStart[s + 1]; ++k) {
                const auto& [f, i] = m_pieces[k];
                const FaceHandle g = f->neighbor(i);
                const bool inF = f->info().winding > 0, inG = g->info().winding > 0;
                if (inF == inG) continue;
                const FaceHandle o = inF ? g : f;
                const int oi = inF ? cdt.mirror_index(f, i) : i;
                if (cdt.is_infinite(o) || !near(o->vertex(oi))) continue;
                ++m_crackWalks;
                o->info().walked = m_crackWalks;
                stack.assign(1, o);
                while (!stack.empty()) {
                    const FaceHandle h = stack.back();
                    stack.pop_back();
                    for (int j = 0; j < 3; ++j) {
                        const FaceHandle n = h->neighbor(j);
                        if (n->info().walked == m_crackWalks || cdt.is_infinite(n) || n->info().winding > 0) continue;
                        n->info().walked = m_crackWalks;
                        if (near(n->vertex(cdt.mirror_index(h, j)))) stack.push_back(n);
                    }
                }
            }
        }
        SortPairs(snaps);
        snaps.erase(std::unique(snaps.begin(), snaps.end()), snaps.end());
    }

    // Each snapped side becomes a chain through its corners, in their order
    // along it; each piece keeps its drawn side.
    void Reroute(std::vector<std::pair<int32_t, int32_t>>& sides, const std::vector<std::pair<int32_t, int32_t>>& snaps)
    {
        std::vector<int32_t> origin;
        LeadThrough(sides, snaps, [this](int32_t v) -> const tNavPoint& { return m_approx[size_t(v)]; }, &origin);
        for (int32_t& o : origin) o = m_drawnOf[size_t(o)];
        m_drawnOf.swap(origin);
    }

    // The nearest double (an exact number's interval may be wider).
    template <class N>
    static double ToDouble(const N& n)
    {
        if constexpr (std::is_same_v<N, double>) return n;
        else return CGAL::to_double(CGAL::exact(n));
    }

    void Output(const Cdt& cdt)
    {
        for (int32_t v : m_added)
            m_out.added.push_back({ToDouble(m_exact[size_t(v)].x()), ToDouble(m_exact[size_t(v)].y())});
        auto number = [&](const VertexHandle& v) { return m_number[size_t(v->info().number)]; };
        m_out.tris.reserve(cdt.number_of_faces());
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
            if (f->info().winding > 0) m_out.tris.push_back({number(f->vertex(0)), number(f->vertex(1)), number(f->vertex(2))});
    }

    const tCorners m_corners;
    // By local number: each corner's exact point and its number in the
    // floor (corners gained numbered after the floor's points, in order).
    std::vector<Point> m_exact;
    std::vector<tNavPoint> m_approx;
    std::vector<int32_t> m_number, m_added;
    std::vector<VertexHandle> m_handle;
    std::vector<std::pair<FaceHandle, int>> m_pieces, m_walk;
    std::vector<size_t> m_pieceStart;
    // By local number: how many sides start or end at the corner (0 for a
    // corner gained).
    std::vector<uint32_t> m_sidesAt;
    const int32_t m_firstAdded;
    const double m_snap;
    const bool m_paired;
    const int m_mostRounds;
    // The sides as the builder was given them, and each current side's
    // number among them; the crack walks' count.
    std::vector<std::pair<int32_t, int32_t>> m_drawn;
    std::vector<int32_t> m_drawnOf;
    uint32_t m_crackWalks = 0;
    tFloorCdt& m_out;
};

// The sides in the order of their first corners along a Z curve over a
// grid of 2^16 x 2^16 cells on their bounds: the triangulation then
// inserts and follows each near the last, in memory it just touched
// (drawn sides come in the author's order, pieces in theirs). Sides
// starting in one cell keep their order.
void InSpatialOrder(const tCorners& corners, std::vector<std::pair<int32_t, int32_t>>& sides)
{
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (const auto& side : sides) {
        const tNavPoint& p = corners[size_t(side.first)];
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    const double scale = 65535.0 / std::max({maxX - minX, maxY - minY, std::numeric_limits<double>::min()});
    auto spread = [](uint64_t v) {
        v = (v | v << 8) & 0x00FF00FFull;
        v = (v | v << 4) & 0x0F0F0F0Full;
        v = (v | v << 2) & 0x33333333ull;
        return (v | v << 1) & 0x55555555ull;
    };
    std::vector<std::pair<uint64_t, std::pair<int32_t, int32_t>>> keyed;
    keyed.reserve(sides.size());
    for (const auto& side : sides) {
        const tNavPoint& p = corners[size_t(side.first)];
        const uint64_t x = uint64_t(std::clamp((p.x - minX) * scale, 0.0, 65535.0));
        const uint64_t y = uint64_t(std::clamp((p.y - minY) * scale, 0.0, 65535.0));
        keyed.emplace_back(spread(x) | spread(y) << 1, side);
    }
    std::vector<std::pair<uint64_t, std::pair<int32_t, int32_t>>> scratch;
    RadixSort(keyed, scratch, [](const auto& k) { return k.first; });
    for (size_t k = 0; k < sides.size(); ++k) sides[k] = keyed[k].second;
}

// How snap rounding ended (SnapRound).
enum class tSnapped {
    kNoCrossing,  // no two sides cross
    kBuilt,       // the floor is built on doubles
    kLeft,        // the floor is left to exact constructions
};

// The floor built on doubles from the sides made crossing-free by snap
// rounding: each pass leads the sides through the crossings it finds, and
// the triangulation on doubles, which throws where pieces still cross,
// checks the result. kNoCrossing when no two sides cross (the first pass
// finds none; far from the origin, SidesCross tells): the caller builds
// the floor from the sides as they are. kLeft when crossings are left after
// kSnapPasses passes, a pass finds none where the library still found one
// (a side led through a near corner by the closing rule), or the floor
// lies so far from the origin that a double's step passes the reach's
// bound: the caller builds it on exact constructions.
tSnapped SnapRound(const std::vector<tNavPoint>& points, const std::vector<std::pair<int32_t, int32_t>>& sides,
                   double snap, tFloorCdt& out, int mostRounds)
{
    double largest = 0.0;
    for (const auto& side : sides)
        for (int32_t v : {side.first, side.second})
            largest = std::max({largest, std::fabs(points[size_t(v)].x), std::fabs(points[size_t(v)].y)});
    const double reach = std::max(kHotReach * snap, kHotReachOfCoordinates * largest);
    if (!(reach > 0.0 && reach <= kHotReachMost * snap))
        return SidesCross(points, sides) ? tSnapped::kLeft : tSnapped::kNoCrossing;
    tSnapRounding rounding(points, reach);
    std::vector<std::pair<int32_t, int32_t>> pieces = sides;
    for (int pass = 0; pass < kSnapPasses; ++pass) {
        if (!rounding.Lead(pieces)) return pass == 0 && !rounding.Crossed() ? tSnapped::kNoCrossing : tSnapped::kLeft;
        const tCorners corners{points, rounding.Gained()};
        InSpatialOrder(corners, pieces);
        try {
            // Never kept as drawn: the drawn sides are split.
            tFloorCdtBuilder<FastTypes>(corners, snap, false, out, mostRounds).Run(pieces);
            out.added.insert(out.added.begin(), rounding.Gained().begin(), rounding.Gained().end());
            return tSnapped::kBuilt;
        } catch (const FastTypes::Cdt::Intersection_of_constraints_exception&) {
            out = tFloorCdt();
        }
    }
    return tSnapped::kLeft;
}

}  // namespace

void TriangulateFloor(const std::vector<tNavPoint>& points, const std::vector<std::pair<int32_t, int32_t>>& sides,
                      double snap, bool paired, tFloorCdt& out, int mostRounds)
{
    out = tFloorCdt();
    if (sides.empty()) {
        out.conforming = paired;
        return;
    }
    try {
        if (paired && tQuickProof(points, sides, snap).Run()) {
            out.conforming = out.provenByGrid = true;
            return;
        }
        // Doubles where no two sides cross, or once snap rounding has made
        // the sides' pieces cross nowhere; a side led through a near corner
        // that then crosses another throws, and the floor is built again on
        // exact constructions (see tCdtTypes), as where crossings are left.
        const tSnapped snapped = SnapRound(points, sides, snap, out, mostRounds);
        if (snapped == tSnapped::kBuilt) return;
        if (snapped == tSnapped::kNoCrossing) {
            try {
                tFloorCdtBuilder<FastTypes>(tCorners{points, kNoneGained}, snap, paired, out, mostRounds).Run(sides);
                return;
            } catch (const FastTypes::Cdt::Intersection_of_constraints_exception&) {
                // A side led through a near corner crosses another.
                out = tFloorCdt();
            }
        }
        tFloorCdtBuilder<ExactTypes>(tCorners{points, kNoneGained}, snap, paired, out, mostRounds).Run(sides);
        out.exact = true;
    } catch (const std::exception& e) {
        out = tFloorCdt();
        out.error = e.what();
    } catch (...) {
        out = tFloorCdt();
        out.error = "an unknown exception";
    }
}

}  // namespace TR50
