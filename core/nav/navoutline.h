// The floor as the union of the triangles drawn: the polygon library's view.
//
// The nav mesh hands over the triangles' edges that do not cancel (every
// triangle turned counter-clockwise, an edge run one way by one triangle
// and the other way by another cancels), chained into closed rings of
// vertex numbers. The region of positive winding of those rings is exactly
// the union of the triangles, whatever the author did: T-junctions,
// overlaps, repeated triangles, three triangles on an edge, folds. Clipper
// (libpolyclipping, Vatti's sweep on integer coordinates, exact) computes
// that region's outline; where it differs from the rings (the triangles do
// not tile the floor on their own), GEOS triangulates it (constrained
// Delaunay, outer rings with their holes).
//
// Clipper's integer coordinates are the floor's own grid: the nav mesh
// maps its extent onto kGridSpan units, so a floor routes alike at any
// scale and any offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TR50 {

// The floor's extent in grid units: below Clipper's limit for 64-bit
// arithmetic (2^30), so that its products stay in one machine word.
constexpr int64_t kGridSpan = int64_t(1) << 29;

struct tGridPoint {
    int64_t x = 0, y = 0;
};

struct tFloorUnion {
    // Twice the union's area, in grid units squared.
    double area2 = 0.0;
    // The corners of the union's outline (outer rings and holes).
    size_t corners = 0;
    // Filled only when triangulated: the union's triangles, corners
    // counter-clockwise, numbered as the grid points (corners that are no
    // vertex of the rings, where edges cross, are appended to the points).
    std::vector<std::array<int32_t, 3>> tris;
    bool triangulated = false;
};

// Unites the rings (vertex numbers into grid). When the union's outline is
// not the rings' own (its area differs from area2, the triangles' areas
// added up, or its corner count from edges), it is triangulated into
// out.tris, new corners appended to grid. False when a library failed (the
// union is then unknown).
bool UniteRings(std::vector<tGridPoint>& grid, const std::vector<std::vector<int32_t>>& rings, double area2,
                size_t edges, tFloorUnion& out);

}  // namespace TR50
