// The floor's triangulation reduced to its boundary: every inner vertex (one
// that lies on no boundary and whose triangles close round it) is removed
// and the hole it leaves triangulated again, then edges are flipped until
// the triangulation is the constrained Delaunay triangulation of the
// boundary edges (Lawson's flip algorithm; the boundary edges are the
// constraints and are never flipped). The region covered stays the same,
// so two triangulations of one floor, fine or coarse, end as the same
// triangles (up to ties between points on one circle).
//
// Bounds: a vertex with more than kMaxFanTriangles triangles is kept, and
// the flips stop after a fixed multiple of the triangle count, so the work
// is linear in the triangles whatever the input. A vertex whose triangles
// do not close round it once, counter-clockwise and with area, is kept.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace TR50 {

struct tNavPoint;

// Triangles (corners counter-clockwise, then 1, or 0 where Orient finds
// no area for its corners in order; the caller gives it, the nav mesh
// from its own pass over the triangles, and the reduction keeps it for the
// triangles it makes)
// and, for each triangle edge (triangle times 4 plus k, from corner k to
// corner k + 1), the edge across it in the same numbering, or -1 at the
// boundary.
struct tFloorTriangulation {
    std::vector<std::array<int32_t, 4>> tris;
    std::vector<int32_t> across;
    // The reduction's working tables, nothing in them kept from one call
    // to the next: a caller that reduces floor after floor with one
    // tFloorTriangulation reuses their memory.
    // at is the caller's to fill: for each vertex, triangle times 4 plus
    // the vertex's corner number in one of its triangles, or -1.
    struct Scratch {
        std::vector<int32_t> at, stack, alive, number, across;
        std::vector<uint32_t> vertexStamp;
        std::vector<std::array<int32_t, 4>> tris;
    } scratch;
};

constexpr int kMaxFanTriangles = 64;

// keep marks the vertices that must stay (the boundary's); the others are
// removed where they can be. Triangles left with no area are not flipped.
// True when the triangles changed (corners or order).
bool ReduceToBoundary(const std::vector<tNavPoint>& points, const std::vector<uint8_t>& keep,
                      tFloorTriangulation& mesh);

}  // namespace TR50
