// The walk mesh as the path search reads it: the enabled triangles turned
// counter-clockwise, each edge's neighbour across it (with the neighbour's
// own number for that edge), each vertex's triangles and whether the
// vertex touches the boundary (a corner, where a route may turn), and a
// grid that finds the triangles holding a point. Points are in mesh
// coordinates, in double precision (every float vertex is exact in it).
//
// It is built in one pass when a search first needs it after the mesh
// changed (load, SetPolyState, BakeScale, BakeOffset): sorting the
// triangles' edges, O(T log T), no visibility tests. tMesh owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/vector.h"

namespace TR50 {

class tMesh;

struct tNavPoint {
    double x = 0.0, y = 0.0;
};

class tNavMesh {
public:
    explicit tNavMesh(const tMesh& mesh);

    size_t TriangleCount() const { return m_tris.size(); }
    size_t VertexCount() const { return m_points.size(); }
    // Corner k (0..2) of triangle t, counter-clockwise (a flat triangle
    // keeps its file order).
    int32_t Corner(int32_t t, int k) const { return m_tris[size_t(t)].v[k]; }
    // The triangle across edge k (from corner k to corner k + 1) times four
    // plus that edge's number in it, or -1 at the boundary.
    int32_t Across(int32_t t, int k) const { return m_tris[size_t(t)].across[k]; }
    const tNavPoint& Point(int32_t v) const { return m_points[size_t(v)]; }
    bool IsCorner(int32_t v) const { return (m_vertexFlags[size_t(v)] & kCorner) != 0; }
    // A corner where a shortest route may bend: its triangles' angles add
    // up to more than a half turn, or it is a pinch (or its angles are not
    // numbers).
    bool IsReflex(int32_t v) const { return (m_vertexFlags[size_t(v)] & kReflex) != 0; }
    // The triangles round the vertex fall apart into more than one fan
    // (two parts of the floor meet only at this point).
    bool IsPinch(int32_t v) const { return (m_vertexFlags[size_t(v)] & kPinch) != 0; }
    // The vertex's triangles (times four plus the vertex's corner number in
    // each) and each one's fan, [FanBegin(v), FanEnd(v)).
    size_t FanBegin(int32_t v) const { return size_t(m_fanStart[size_t(v)]); }
    size_t FanEnd(int32_t v) const { return size_t(m_fanStart[size_t(v) + 1]); }
    int32_t FanEntry(size_t i) const { return m_fanEntries[i]; }
    int32_t FanPart(size_t i) const { return m_fanParts[i]; }
    // Every vertex of an enabled triangle is finite and below 1e15 in size,
    // so that the search's squares and products stay finite.
    bool InRange() const { return m_inRange; }
    // The mesh's original index of triangle t.
    int32_t MeshTriangle(int32_t t) const { return m_tris[size_t(t)].meshIndex; }

    // Appends the triangles holding p (as PointInTriangle decides, with its
    // tolerance), in ascending order.
    void Locate(const tNavPoint& p, std::vector<int32_t>& out) const;
    // The bytes this structure holds.
    size_t Bytes() const;

private:
    enum : uint8_t { kCorner = 1, kPinch = 2, kReflex = 4 };
    struct Tri {
        int32_t v[3];
        int32_t across[3];
        int32_t meshIndex;
    };
    bool Holds(int32_t t, const TVec2& p) const;

    std::vector<tNavPoint> m_points;
    std::vector<TVec2> m_floatPoints;  // the mesh's own vertices, for PointInTriangle
    std::vector<Tri> m_tris;
    std::vector<uint8_t> m_vertexFlags;
    std::vector<int32_t> m_fanStart, m_fanEntries, m_fanParts;
    // The point grid: triangles filed in the cells their bounds (one unit
    // wider) cover; those over too many cells, or whose tolerance reaches
    // further, are tried one by one.
    bool m_inRange = true;
    double m_gridX = 0.0, m_gridY = 0.0, m_cell = 1.0;
    int m_gridWidth = 0, m_gridHeight = 0;
    std::vector<int32_t> m_cellStart, m_cellTris, m_looseTris;
};

}  // namespace TR50
