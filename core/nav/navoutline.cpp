// The union of the floor's triangles through Clipper and GEOS. See
// navoutline.h.
#include "core/nav/navoutline.h"

#include <geos_c.h>
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace TR50 {

namespace {

uint64_t Key(int64_t x, int64_t y) { return uint64_t(x) << 32 | uint64_t(y); }

// A GEOS context for one triangulation, finished on the way out.
class tGeos {
public:
    tGeos() : m_handle(GEOS_init_r()) {}
    ~tGeos()
    {
        if (m_handle) GEOS_finish_r(m_handle);
    }
    tGeos(const tGeos&) = delete;
    tGeos& operator=(const tGeos&) = delete;
    GEOSContextHandle_t Get() const { return m_handle; }

private:
    GEOSContextHandle_t m_handle;
};

// A closed GEOS ring of the contour's points.
GEOSGeometry* MakeRing(GEOSContextHandle_t h, const ClipperLib::Path& path)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(path.size() + 1), 2);
    if (!seq) return nullptr;
    for (size_t i = 0; i <= path.size(); ++i) {
        const ClipperLib::IntPoint& p = path[i % path.size()];
        GEOSCoordSeq_setXY_r(h, seq, unsigned(i), double(p.X), double(p.Y));
    }
    return GEOSGeom_createLinearRing_r(h, seq);
}

}  // namespace

bool UniteRings(std::vector<tGridPoint>& grid, const std::vector<std::vector<int32_t>>& rings, double area2,
                size_t edges, tFloorUnion& out)
{
    out = tFloorUnion();
    ClipperLib::Paths paths(rings.size());
    for (size_t r = 0; r < rings.size(); ++r) {
        paths[r].reserve(rings[r].size());
        for (int32_t v : rings[r]) paths[r].emplace_back(grid[size_t(v)].x, grid[size_t(v)].y);
    }
    // Corners in a line stay (they are vertices a route names); strictly
    // simple (parts touching at a corner come apart there, as GEOS wants
    // its polygons) only for a triangulation, where it is worth its cost.
    ClipperLib::PolyTree tree;
    auto unite = [&](bool strictlySimple) {
        try {
            ClipperLib::Clipper clipper;
            clipper.PreserveCollinear(true);
            clipper.StrictlySimple(strictlySimple);
            clipper.AddPaths(paths, ClipperLib::ptSubject, true);
            return clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
        } catch (...) {
            return false;
        }
    };
    if (!unite(false)) return false;
    double area = 0.0;
    for (const ClipperLib::PolyNode* n = tree.GetFirst(); n; n = n->GetNext()) {
        out.corners += n->Contour.size();
        area += 2.0 * ClipperLib::Area(n->Contour);
    }
    out.area2 = area;
    // The triangles' areas add up to the union's: no two overlap, so no
    // two sides cross (where sides cross, the triangles overlap beside the
    // crossing) and every corner of the outline is a ring vertex; with as
    // many corners as the rings have edges, no ring edge lies inside the
    // union (a T-junction).
    if (std::fabs(area - area2) <= 1e-9 * area2 && out.corners == edges) return true;
    // Each ring vertex by its grid point (welded vertices share none), for
    // the outline's corners to be told by.
    std::vector<std::pair<uint64_t, int32_t>> known;
    for (const auto& ring : rings)
        for (int32_t v : ring) known.emplace_back(Key(grid[size_t(v)].x, grid[size_t(v)].y), v);
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                known.end());
    auto numberOf = [&](int64_t x, int64_t y) {
        const uint64_t key = Key(x, y);
        const auto it = std::lower_bound(known.begin(), known.end(), std::make_pair(key, int32_t(-1)));
        return it != known.end() && it->first == key ? it->second : -1;
    };

    // The outline is not the rings': each outer ring with its holes
    // triangulated (constrained Delaunay), corners told by their points.
    out.triangulated = true;
    if (!unite(true)) return false;
    std::unordered_map<uint64_t, int32_t> added;
    auto number = [&](int64_t x, int64_t y) {
        const int32_t v = numberOf(x, y);
        if (v >= 0) return v;
        const auto [it, inserted] = added.emplace(Key(x, y), int32_t(grid.size()));
        if (inserted) grid.push_back({x, y});
        return it->second;
    };
    const tGeos geos;
    GEOSContextHandle_t h = geos.Get();
    if (!h) return false;
    for (const ClipperLib::PolyNode* n = tree.GetFirst(); n; n = n->GetNext()) {
        if (n->IsHole() || n->Contour.size() < 3) continue;
        GEOSGeometry* shell = MakeRing(h, n->Contour);
        if (!shell) return false;
        std::vector<GEOSGeometry*> holes;
        for (const ClipperLib::PolyNode* child : n->Childs)
            if (child->Contour.size() >= 3)
                if (GEOSGeometry* hole = MakeRing(h, child->Contour)) holes.push_back(hole);
        GEOSGeometry* polygon = GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size()));
        if (!polygon) return false;
        GEOSGeometry* tris = GEOSConstrainedDelaunayTriangulation_r(h, polygon);
        GEOSGeom_destroy_r(h, polygon);
        if (!tris) return false;
        const int count = GEOSGetNumGeometries_r(h, tris);
        for (int i = 0; i < count; ++i) {
            const GEOSGeometry* ring = GEOSGetExteriorRing_r(h, GEOSGetGeometryN_r(h, tris, i));
            const GEOSCoordSequence* seq = ring ? GEOSGeom_getCoordSeq_r(h, ring) : nullptr;
            unsigned size = 0;
            if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size < 3) continue;
            std::array<int32_t, 3> tri{};
            int64_t x[3], y[3];
            for (unsigned k = 0; k < 3; ++k) {
                double px = 0.0, py = 0.0;
                GEOSCoordSeq_getXY_r(h, seq, k, &px, &py);
                x[k] = std::llround(px);
                y[k] = std::llround(py);
                tri[k] = number(x[k], y[k]);
            }
            // Grid coordinates are below 2^30: the products are exact.
            const int64_t orient = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
            if (orient == 0) continue;
            if (orient < 0) std::swap(tri[1], tri[2]);
            out.tris.push_back(tri);
        }
        GEOSGeom_destroy_r(h, tris);
    }
    return true;
}

}  // namespace TR50
