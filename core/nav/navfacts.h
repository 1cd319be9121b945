// Facts of a nav mesh that the path search reads and that depend on the
// mesh alone, found once when the mesh is built (tNavMesh::Facts):
//
// - Dead ends: polygons with one way on (one neighbour across an edge) and
//   no pinch among their corners. A route enters one only to end there.
// - Long walls: the floor's boundary edges whose connected run of boundary
//   spans at least a fifth of the floor's extent (outer walls, partitions;
//   pillars and small holes are left out), runs of edges in a line joined,
//   and those on the floor's convex hull (which part no two points of the
//   floor) left out. In the plane with only these walls, the shortest way
//   between two points is no longer than on the floor: the search's lower
//   bound past them (pathbound.cpp). Kept only where they have at most
//   kMaxWallEnds ends (else none are kept): the bound's cost grows with
//   them.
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

// A wall's end: a corner of the floor.
struct tNavWallEnd {
    tNavPoint point;
    int32_t vertex;
};

constexpr size_t kMaxWallEnds = 48;

class tNavFacts {
public:
    // Finds the facts of a built mesh from its public data.
    void Build(const tNavMesh& nav);

    bool IsDeadEnd(int32_t polygon) const { return m_deadEnd[size_t(polygon)] != 0; }
    const std::vector<tNavWall>& Walls() const { return m_walls; }
    const std::vector<tNavWallEnd>& Ends() const { return m_ends; }
    // Each end's side of each wall's line (Orient of the wall's ends and
    // the end's point): Walls().size() values for end i from EndSides(i).
    const double* EndSides(size_t end) const { return m_endSide.data() + end * m_walls.size(); }
    size_t Bytes() const;

private:
    void FindWalls(const tNavMesh& nav);

    std::vector<uint8_t> m_deadEnd;  // by polygon
    std::vector<tNavWall> m_walls;
    std::vector<tNavWallEnd> m_ends;
    std::vector<double> m_endSide;
};

}  // namespace TR50
