// Facts of a nav mesh that the path search reads and that depend on the
// mesh alone, found once when the mesh is built (tNavMesh::Facts):
//
// - Dead ends: polygons with one way on (one neighbour across an edge) and
//   no pinch among their corners. A route enters one only to end there.
// - Long walls: the floor's boundary followed as loops (floor on the
//   left; at a pinch a loop goes on round the same obstacle), each loop
//   spanning at least a fifth of the floor's extent (outer walls,
//   partitions; pillars and small holes are left out) drawn as straight
//   walls between some of its corners (below), and those on or near the
//   floor's convex hull (which part no two points of the floor, or none by
//   more than kWallFine of its extent) left out. In the plane with only
//   these walls, the shortest way between two points is no longer than on
//   the floor: the search's lower bound past them (pathbound.cpp). At
//   most kMaxWallEnds ends are kept, the bound's cost growing with them:
//   where the walls have more, the longest walls whose ends fit are kept
//   (any of them bound the routes from below).
// - A wall from corner a to a later corner b of a loop (at most
//   kMaxWallSpan corners on) stands for the corners between where each
//   lies on the floor's side of it or on it, no farther than kWallFine of
//   the extent or kWallSlope of its way along from the nearer end (a
//   jagged run drawn straight, but no corner near an end cut off), never
//   farther than kWallBehind of the extent, and the wall's inside lies off
//   the open floor (it leaves each end outside the floor's angle there and
//   meets the boundary only where the floor lies on its side). No route
//   on the floor crosses it, so the bound stays a lower bound. Else the
//   corners split at the one most behind (or farthest in front) and each
//   part is drawn alike.
// - A way past the walls leaves or passes an end only into its open side
//   (tNavSector): the angle from the wall leaving the end round to the
//   wall arriving, the floor's angle there and the pockets behind a jagged
//   run together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/nav/navgeometry.h"

namespace TR50 {

class tNavMesh;

struct tNavWall {
    tNavPoint a, b;
    int32_t va, vb;
};

// The open side at a wall's end: the directions counter-clockwise from
// the end towards 'from' (the far end of the wall leaving it) round to
// the end towards 'to' (the start of the wall arriving), both included.
struct tNavSector {
    tNavPoint from, to;
};

// A wall's end: a corner of the floor, with its open sides
// (Sectors()[sectorBegin, sectorEnd), one per loop of walls through it).
struct tNavWallEnd {
    tNavPoint point;
    int32_t vertex;
    uint32_t sectorBegin = 0, sectorEnd = 0;
};

// Where the floor's convex hull lies against a wall's line: on both sides
// (kInside: the wall may part points of the floor), on one side or on the
// line (kOnHull), or on both but within 'near' of one of them (kNearHull).
enum class eHullSide : uint8_t { kInside, kOnHull, kNearHull };

// Each wall's eHullSide against the convex polygon 'hull' (its corners
// counter-clockwise, none in a line with its neighbours), 'near' being
// 'fine' (a distance) from the wall's line: the answer of trying every
// corner, decided by the two corners farthest from the line on either
// side. The walls are taken in order of direction, so that each farthest
// corner moves on round the hull as the next wall turns: O(w log w + h)
// where trying every corner is O(w h) (a round room has every outline
// edge a wall on its hull).
void HullSides(const std::vector<tNavPoint>& hull, const std::vector<tNavWall>& walls, double fine,
               std::vector<eHullSide>& sides);

constexpr size_t kMaxWallEnds = 64;
// A wall stands for at most this many corners of its loop; the corners
// between lie at most these fractions of the floor's extent (fine, or up
// to slope times their way from the nearer end, never beyond behind) in
// front of it.
constexpr size_t kMaxWallSpan = 256;
constexpr double kWallFine = 1.0 / 512.0;
constexpr double kWallBehind = 1.0 / 32.0;
constexpr double kWallSlope = 1.0 / 3.0;

class tNavFacts {
public:
    // Finds the facts of a built mesh from its public data.
    void Build(const tNavMesh& nav);

    bool IsDeadEnd(int32_t polygon) const { return m_deadEnd[size_t(polygon)] != 0; }
    const std::vector<tNavWall>& Walls() const { return m_walls; }
    const std::vector<tNavWallEnd>& Ends() const { return m_ends; }
    const std::vector<tNavSector>& Sectors() const { return m_sectors; }
    // Each end's side of each wall's line (Orient of the wall's ends and
    // the end's point): Walls().size() values for end i from EndSides(i).
    const double* EndSides(size_t end) const { return m_endSide.data() + end * m_walls.size(); }
    size_t Bytes() const;

private:
    void FindWalls(const tNavMesh& nav);

    std::vector<uint8_t> m_deadEnd;  // by polygon
    std::vector<tNavWall> m_walls;
    std::vector<tNavWallEnd> m_ends;
    std::vector<tNavSector> m_sectors;
    std::vector<double> m_endSide;
};

}  // namespace TR50
