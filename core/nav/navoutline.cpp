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
        : m_firstAdded(int32_t(points.size())), m_snap(snap), m_paired(paired), m_out(out)
    {
        m_exact.reserve(points.size());
        for (const tNavPoint& p : points) m_exact.emplace_back(p.x, p.y);
    }

    void Run(std::vector<std::pair<int32_t, int32_t>> sides)
    {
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
                m_handle.push_back(v);
                clean = false;
            }
        // Each side's pieces, the face on the left of each.
        m_pieces.clear();
        m_pieceStart.assign(1, 0);
        for (const auto& [from, to] : sides) {
            const VertexHandle a = m_handle[size_t(from)], b = m_handle[size_t(to)];
            if (a != b) clean = Follow(cdt, a, b, m_exact[size_t(from)], m_exact[size_t(to)]) && clean;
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

    // Follows the side from a to b (exact ends pa, pb) along the
    // constrained edges on it; true when it is one edge that no other side
    // runs along.
    bool Follow(const Cdt& cdt, VertexHandle a, VertexHandle b, const Point& pa, const Point& pb)
    {
        bool whole = true;
        VertexHandle x = a;
        for (size_t steps = 0; x != b && steps <= m_exact.size(); ++steps) {
            FaceHandle f;
            int i = 0;
            VertexHandle z;
            if (cdt.is_edge(x, b, f, i)) {
                z = b;
            } else {
                whole = false;
                // The constrained edge from x on along the side, towards b.
                Cdt::Edge_circulator e = cdt.incident_edges(x), end = e;
                do {
                    if (!cdt.is_infinite(e) && cdt.is_constrained(*e)) {
                        const FaceHandle ef = e->first;
                        const int ei = e->second;
                        VertexHandle w = ef->vertex(Cdt::ccw(ei));
                        if (w == x) w = ef->vertex(Cdt::cw(ei));
                        if (CGAL::orientation(pa, pb, w->point()) == CGAL::COLLINEAR &&
                            CGAL::collinear_are_strictly_ordered_along_line(x->point(), w->point(), b->point())) {
                            z = w;
                            break;
                        }
                    }
                } while (++e != end);
                if (z == VertexHandle()) break;  // not reached: the library splits constraints only on them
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
        return whole && x == b;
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
                const Point &p = f->vertex(Cdt::ccw(i))->point(), &q = f->vertex(Cdt::cw(i))->point(), &c = w->point();
                const double d = DistanceToSegment(CGAL::to_double(c.x()), CGAL::to_double(c.y()), CGAL::to_double(p.x()),
                                                   CGAL::to_double(p.y()), CGAL::to_double(q.x()), CGAL::to_double(q.y()));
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
                const Point &a = m_exact[size_t(from)], &b = m_exact[size_t(to)], &c = m_exact[size_t(snaps[k].second)];
                const double dx = CGAL::to_double(b.x() - a.x()), dy = CGAL::to_double(b.y() - a.y());
                along.emplace_back(CGAL::to_double(c.x() - a.x()) * dx + CGAL::to_double(c.y() - a.y()) * dy, snaps[k].second);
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
        for (size_t v = size_t(m_firstAdded); v < m_exact.size(); ++v)
            m_out.added.push_back({CGAL::to_double(CGAL::exact(m_exact[v].x())), CGAL::to_double(CGAL::exact(m_exact[v].y()))});
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
            if (f->info().winding > 0)
                m_out.tris.push_back({f->vertex(0)->info().number, f->vertex(1)->info().number, f->vertex(2)->info().number});
    }

    std::vector<Point> m_exact;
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
