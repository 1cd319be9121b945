// The floor's conforming triangulation through CGAL. See navoutline.h.
//
// One round: every corner a side names is inserted (in spatial order),
// then every side as a constraint; the library splits constraints where
// they cross (the crossing an exact point) and where a corner lies on
// them. Each side is then followed along its pieces, from its first corner
// to its last, and each piece counts one for the face on its left. The
// winding number is 0 on the infinite faces and changes across an edge by
// what runs along it: a face is floor when it is positive. A side that
// bounds the floor and passes within the snap distance of the corner
// opposite it outside the floor is led through that corner in the next
// round (at most kRounds).
#include "core/nav/navoutline.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace TR50 {

namespace {

using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Point = Kernel::Point_2;

struct VertexData {
    int32_t number = -1;
};
// The winding number, and per edge the sides running along it with this
// face on their left.
struct FaceData {
    int32_t winding = 0;
    int32_t along[3] = {0, 0, 0};
    bool seen = false;
};
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexData, Kernel>;
using FaceInfoBase = CGAL::Triangulation_face_base_with_info_2<FaceData, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<Kernel, FaceInfoBase>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_intersections_tag>;
using VertexHandle = Cdt::Vertex_handle;
using FaceHandle = Cdt::Face_handle;

// Rounds of snapping at most: each leads sides through corners the round
// before found beside them.
constexpr int kRounds = 4;

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
    const double t = length > 0.0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length, 0.0, 1.0) : 0.0;
    return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

class tFloorCdtBuilder {
public:
    tFloorCdtBuilder(const std::vector<tNavPoint>& points, double snap, bool paired, tFloorCdt& out)
        : m_points(points), m_firstAdded(int32_t(points.size())), m_snap(snap), m_paired(paired), m_out(out)
    {
    }

    void Run(std::vector<std::pair<int32_t, int32_t>> sides)
    {
        // The corners the sides name, numbered locally (m_number leads
        // back), each an exact point.
        std::vector<int32_t> local(m_points.size(), -1);
        for (auto& side : sides)
            for (int32_t* v : {&side.first, &side.second}) {
                int32_t& l = local[size_t(*v)];
                if (l < 0) {
                    l = int32_t(m_exact.size());
                    m_exact.emplace_back(m_points[size_t(*v)].x, m_points[size_t(*v)].y);
                    m_approx.push_back(m_points[size_t(*v)]);
                    m_number.push_back(*v);
                }
                *v = l;
            }
        for (int round = 0;; ++round) {
            Cdt cdt;
            const bool clean = Build(cdt, sides);
            if (cdt.dimension() < 2) {
                m_out.error = "the sides' corners lie in a line";
                return;
            }
            std::vector<std::pair<int32_t, int32_t>> snaps;
            if (round + 1 < kRounds) FindSnaps(cdt, sides, snaps);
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
        CGAL::spatial_sort(corners.begin(), corners.end(), CGAL::Spatial_sort_traits_adapter_2<Kernel, Map>());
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
        for (const auto& [from, to] : sides)
            if (m_handle[size_t(from)] != m_handle[size_t(to)])
                cdt.insert_constraint(m_handle[size_t(from)], m_handle[size_t(to)]);
        // Corners gained where sides cross are numbered after the others.
        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
            if (v->info().number < 0) {
                v->info().number = int32_t(m_exact.size());
                m_exact.push_back(v->point());
                m_approx.push_back({CGAL::to_double(v->point().x()), CGAL::to_double(v->point().y())});
                m_number.push_back(m_firstAdded + int32_t(m_added.size()));
                m_added.push_back(int32_t(m_exact.size() - 1));
                m_handle.push_back(v);
                clean = false;
            }
        // Each side's pieces, the face on the left of each.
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

    // Follows the side from a to b along the constrained edges it was
    // split into (at corners on it and where it crosses another side, all
    // exactly on it): from each corner on along the constrained edge whose
    // far end lies on the side, between the corner and b. True when it is
    // one edge that no other side runs along.
    bool Follow(const Cdt& cdt, VertexHandle a, VertexHandle b)
    {
        bool whole = true;
        VertexHandle x = a;
        const Point &pa = a->point(), &pb = b->point();
        for (size_t steps = 0; x != b && steps <= m_exact.size(); ++steps) {
            FaceHandle f;
            int i = 0;
            VertexHandle z;
            if (cdt.is_edge(x, b, f, i)) {
                z = b;
            } else {
                whole = false;
                Cdt::Edge_circulator e = cdt.incident_edges(x), end = e;
                do {
                    if (cdt.is_infinite(e) || !cdt.is_constrained(*e)) continue;
                    VertexHandle w = e->first->vertex(Cdt::ccw(e->second));
                    if (w == x) w = e->first->vertex(Cdt::cw(e->second));
                    if (CGAL::orientation(pa, pb, w->point()) == CGAL::COLLINEAR &&
                        CGAL::collinear_are_strictly_ordered_along_line(x->point(), w->point(), pb)) {
                        z = w;
                        break;
                    }
                } while (++e != end);
                if (z == VertexHandle()) break;
                cdt.is_edge(x, z, f, i);
            }
            if (f->vertex(Cdt::ccw(i)) != x) {
                const FaceHandle g = f->neighbor(i);
                i = cdt.mirror_index(f, i);
                f = g;
            }
            const FaceHandle g = f->neighbor(i);
            if (f->info().along[i] != 0 || g->info().along[cdt.mirror_index(f, i)] != 0) whole = false;
            ++f->info().along[i];
            m_pieces.emplace_back(f, i);
            x = z;
        }
        // Not reached: the library splits a constraint only at points on it.
        if (x != b) throw std::runtime_error("a side's pieces do not lead to its end");
        return whole;
    }

    // Sides bounding the floor that pass within the snap distance of the
    // corner across them outside the floor: (side, corner), once each.
    void FindSnaps(const Cdt& cdt, const std::vector<std::pair<int32_t, int32_t>>& sides,
                   std::vector<std::pair<int32_t, int32_t>>& snaps) const
    {
        for (size_t s = 0; s < sides.size(); ++s)
            for (size_t k = m_pieceStart[s]; k < m_pieceStart[s + 1]; ++k) {
                const auto& [f, i] = m_pieces[k];
                const FaceHandle g = f->neighbor(i);
                const bool inF = f->info().winding > 0, inG = g->info().winding > 0;
                if (inF == inG) continue;
                const FaceHandle o = inF ? g : f;
                const int oi = inF ? cdt.mirror_index(f, i) : i;
                if (cdt.is_infinite(o)) continue;
                const VertexHandle w = o->vertex(oi);
                const tNavPoint &p = m_approx[size_t(f->vertex(Cdt::ccw(i))->info().number)],
                                &q = m_approx[size_t(f->vertex(Cdt::cw(i))->info().number)], &c = m_approx[size_t(w->info().number)];
                const double d = DistanceToSegment(c.x, c.y, p.x, p.y, q.x, q.y);
                if (d <= m_snap) snaps.emplace_back(int32_t(s), w->info().number);
            }
        std::sort(snaps.begin(), snaps.end());
        snaps.erase(std::unique(snaps.begin(), snaps.end()), snaps.end());
    }

    // Each snapped side becomes a chain through its corners, in their order
    // along it.
    void Reroute(std::vector<std::pair<int32_t, int32_t>>& sides, const std::vector<std::pair<int32_t, int32_t>>& snaps) const
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        out.reserve(sides.size() + snaps.size());
        std::vector<std::pair<double, int32_t>> along;
        for (size_t s = 0, k = 0; s < sides.size(); ++s) {
            const auto [from, to] = sides[s];
            along.clear();
            for (; k < snaps.size() && snaps[k].first == int32_t(s); ++k) {
                const tNavPoint &a = m_approx[size_t(from)], &b = m_approx[size_t(to)], &c = m_approx[size_t(snaps[k].second)];
                along.emplace_back((c.x - a.x) * (b.x - a.x) + (c.y - a.y) * (b.y - a.y), snaps[k].second);
            }
            std::sort(along.begin(), along.end());
            int32_t at = from;
            for (const auto& [t, corner] : along) {
                (void)t;
                if (corner == at || corner == to) continue;
                out.emplace_back(at, corner);
                at = corner;
            }
            out.emplace_back(at, to);
        }
        sides.swap(out);
    }

    void Output(const Cdt& cdt)
    {
        for (int32_t v : m_added)
            m_out.added.push_back({CGAL::to_double(CGAL::exact(m_exact[size_t(v)].x())), CGAL::to_double(CGAL::exact(m_exact[size_t(v)].y()))});
        auto number = [&](const VertexHandle& v) { return m_number[size_t(v->info().number)]; };
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
            if (f->info().winding > 0) m_out.tris.push_back({number(f->vertex(0)), number(f->vertex(1)), number(f->vertex(2))});
    }

    const std::vector<tNavPoint>& m_points;
    // By local number: each corner's exact point and its number in the
    // floor (corners gained numbered after the floor's points, in order).
    std::vector<Point> m_exact;
    std::vector<tNavPoint> m_approx;
    std::vector<int32_t> m_number, m_added;
    std::vector<VertexHandle> m_handle;
    std::vector<std::pair<FaceHandle, int>> m_pieces;
    std::vector<size_t> m_pieceStart;
    const int32_t m_firstAdded;
    const double m_snap;
    const bool m_paired;
    tFloorCdt& m_out;
};

}  // namespace

void TriangulateFloor(const std::vector<tNavPoint>& points, const std::vector<std::pair<int32_t, int32_t>>& sides,
                      double snap, bool paired, tFloorCdt& out)
{
    out = tFloorCdt();
    if (sides.empty()) {
        out.conforming = paired;
        return;
    }
    try {
        tFloorCdtBuilder builder(points, snap, paired, out);
        builder.Run(sides);
    } catch (const std::exception& e) {
        out = tFloorCdt();
        out.error = e.what();
    } catch (...) {
        out = tFloorCdt();
        out.error = "an unknown exception";
    }
}

}  // namespace TR50
