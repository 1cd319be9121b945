// The floor as one conforming triangulation of the union of the triangles
// drawn: the triangulation library's view.
//
// The nav mesh hands over the triangles' sides that do not cancel (every
// triangle turned counter-clockwise; a side run one way by one triangle and
// the other way by another cancels), as directed segments between vertex
// numbers. The region where their winding number is positive is exactly
// the union of the triangles, whatever the author did: T-junctions,
// overlaps, repeated triangles, three triangles on a side, folds, sides
// crossing. Where sides cross, snap rounding with a tolerance far below
// the closing rule's makes them crossing-free on doubles first: each
// crossing a corner (a double within that tolerance of its exact place),
// each side led through the corners within it. CGAL's constrained Delaunay
// triangulation (exact predicates, on doubles) takes every segment as a
// constraint, splitting it where a corner lies on it (decided exactly, on
// the corners as given, so at any scale and offset), and the faces whose
// winding number is positive are the floor; exact constructions, the
// library splitting crossing constraints itself, are the last resort where
// snap rounding leaves a crossing. Two triangles of the result that touch
// along a segment share it as one edge with the same two corners, by
// construction.
//
// Near misses close by one rule (snap rounding's): a side passing within
// the snap distance of a corner outside the floor is led through that
// corner, and the triangulation is made again, until no side passes such a
// corner. The distance is measured from the side as drawn, never from the
// pieces it was led along in an earlier round.
//
// The drawn triangles are kept as drawn only when proven conforming, side
// by side: their sides cancel in pairs (the caller's count), no segment left
// crosses another or has a corner in it, no two run along one edge, and
// every face's winding number is 0 or 1 (no two triangles overlap, so no
// corner lies inside a paired side either). Where the segments are few per
// cell of a grid over them, that is proven without a triangulation (each
// pair of segments sharing a cell meets only at a shared corner, no near
// miss, and each ring's winding just outside its lowest corner is 0 for a
// counter-clockwise ring, 1 for a clockwise one); otherwise the
// triangulation's pass proves it or gives the union's own triangles.
//
// Kept in one translation unit (navoutline.cpp), out of the unity build:
// CGAL's headers cost every unit that includes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/nav/navgeometry.h"

namespace TR50 {

struct tFloorCdt {
    // The drawn triangles tile their union as drawn (and nothing was
    // snapped): the caller keeps them.
    bool conforming = false;
    // That proven by the grid over the sides alone, without a
    // triangulation (see above): the cheap proof, which a tiling whose
    // sides meet only at their shared corners, one side in and one out at
    // each, takes whatever holes and islands it has.
    bool provenByGrid = false;
    // Otherwise the union's triangles, corners counter-clockwise, numbered
    // as the points, and the corners the floor gained where sides cross,
    // numbered after the points: each within snap rounding's reach (2^-36
    // of the floor's extent) of the sides crossing there (on exact
    // constructions, the nearest double of the crossing).
    std::vector<std::array<int32_t, 3>> tris;
    std::vector<tNavPoint> added;
    // Sides led through a corner within the snap distance.
    size_t snapped = 0;
    // The closing rule found corners still to join after its last round
    // (kClosingRounds, or the caller's bound): the floor keeps those cracks
    // as walls, and the caller names it.
    bool roundsSpent = false;
    // Built on exact constructions: the last resort, where sides still
    // cross after snap rounding's passes (the nav mesh does not read it).
    bool exact = false;
    // The library's failure, empty when there was none (the caller then
    // keeps the drawn triangles and names it).
    std::string error;
};

// The closing rule's rounds at most: each round joins every corner it finds
// in the cracks along the floor's sides, so a floor settles in a few; the
// bound only keeps a floor that never settles from running on (roundsSpent).
constexpr int kClosingRounds = 64;

// sides: the directed segments that do not cancel, as often as they count
// (vertex numbers into points, which are exact as given). snap: the
// distance within which a side and a corner outside the floor join.
// paired: every side of a drawn triangle is a side of no other or of
// exactly one other, run the other way (so the drawn triangles may be
// kept). mostRounds: the closing rule's rounds at most.
void TriangulateFloor(const std::vector<tNavPoint>& points, const std::vector<std::pair<int32_t, int32_t>>& sides,
                      double snap, bool paired, tFloorCdt& out, int mostRounds = kClosingRounds);

}  // namespace TR50
