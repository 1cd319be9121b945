// The walk mesh as the path search reads it: the floor is the union of the
// enabled triangles (either winding; navoutline.h), reduced to its
// boundary (inner vertices dropped, then the constrained Delaunay
// triangulation of the boundary edges, navtriangulation.h), so that how
// finely the floor was triangulated does not matter; its triangles merged
// into convex polygons (two polygons sharing an edge are merged while the
// union stays convex and has at most kMaxPolygonCorners corners, longest
// shared edges first); each polygon edge's neighbour across it (with the
// neighbour's own number for that edge), each vertex's polygons, whether
// the vertex is reflex (where a shortest route may bend) or a pinch, the
// connected part of the floor each polygon belongs to, and a grid that
// finds the polygons holding a point. Points are in mesh coordinates, in
// double precision (every float vertex is exact in it).
//
// It is built from plain data (tNavFloor) whenever the floor changes (the
// walk mesh rebuilds it on load, SetPolyState, BakeScale, BakeOffset), in
// time near-linear in the triangles: counting sorts, the conforming
// triangulation of the sides that do not cancel (navoutline.h; the outline
// only, on a floor drawn as a tiling, and none where a grid over them proves
// the drawn triangles conforming), local re-triangulation and flips, and
// merging; no visibility tests.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/base/vector.h"
#include "core/nav/navfacts.h"
#include "core/nav/navgeometry.h"

namespace TR50 {

// What the nav mesh is built from: the walk mesh's vertices (numbers into
// this list are the vertex numbers the search answers with; corners of the
// union that are no vertex, where drawn sides cross or a side was led
// through a corner, are numbered after them) and its enabled triangles in any orientation. Anything goes:
// triangles naming a vertex out of range or twice, or without area, are
// left out, and so are those with a corner that is not finite (LeftOut).
struct tNavFloor {
    std::vector<TVec2> vertices;
    std::vector<std::array<int32_t, 3>> triangles;
};

constexpr int kMaxPolygonCorners = 16;

class tNavMesh {
public:
    // maxCorners caps the merged polygons' corners (clamped to 3 ..
    // kMaxPolygonCorners); tests build meshes with smaller caps.
    explicit tNavMesh(const tNavFloor& floor, int maxCorners = kMaxPolygonCorners);
    ~tNavMesh();

    size_t PolygonCount() const { return m_polyStart.empty() ? 0 : m_polyStart.size() - 1; }
    size_t VertexCount() const { return m_points.size(); }
    int Size(int32_t p) const { return m_polyStart[size_t(p) + 1] - m_polyStart[size_t(p)]; }
    // Corner k (0 .. Size - 1) of polygon p, counter-clockwise (a flat
    // triangle keeps its file order).
    int32_t Corner(int32_t p, int k) const { return m_polyCorners[size_t(m_polyStart[size_t(p)] + k)]; }
    // The polygon across edge k (from corner k to corner k + 1), -1 at the
    // boundary, and that edge's number in it.
    int32_t Across(int32_t p, int k) const { return m_polyAcross[size_t(m_polyStart[size_t(p)] + k)]; }
    int AcrossEdge(int32_t p, int k) const { return m_polyAcrossEdge[size_t(m_polyStart[size_t(p)] + k)]; }
    const tNavPoint& Point(int32_t v) const { return m_points[size_t(v)]; }
    // Every vertex as a float (the floor's own, then the corners where its
    // edges cross, rounded).
    const std::vector<TVec2>& FloatPoints() const { return m_floatPoints; }
    // The floor's outline: every polygon edge with nothing across, from
    // corner to corner (the floor on its left), appended to out. The walk
    // mesh's segment tests read it, so that a walk and a route see the
    // same walls.
    void Outline(std::vector<std::pair<int32_t, int32_t>>& out) const;
    // A boundary corner where a shortest route may bend: its triangles'
    // angles add up to more than a half turn, or it is a pinch.
    bool IsReflex(int32_t v) const { return (m_vertexFlags[size_t(v)] & kReflex) != 0; }
    // The triangles round the vertex fall apart into more than one fan:
    // two parts of the floor meet only at this point.
    bool IsPinch(int32_t v) const { return (m_vertexFlags[size_t(v)] & kPinch) != 0; }
    // The vertex's polygons, each as polygon times kMaxPolygonCorners plus
    // the vertex's corner number in it: FanEntry(i) for i in
    // [FanBegin(v), FanEnd(v)).
    size_t FanBegin(int32_t v) const { return size_t(m_fanStart[size_t(v)]); }
    size_t FanEnd(int32_t v) const { return size_t(m_fanStart[size_t(v) + 1]); }
    int32_t FanEntry(size_t i) const { return m_fanEntries[i]; }
    // The connected part of the floor polygon p belongs to, 0 ..
    // PartCount() - 1. Polygons that share an edge or only a corner (two
    // parts of the floor touching at a pinch, where a route may pass) are
    // in the same part: no route joins polygons of different parts.
    int32_t Part(int32_t p) const { return m_polyPart[size_t(p)]; }
    int32_t PartCount() const { return m_partCount; }

    // Appends the polygons holding p (a triangle of theirs holds it, as
    // NavPointInTriangle decides on p as given, with its tolerance relative
    // to the triangle: the same answer at any offset), ascending, once each;
    // a point only the floor's own triangles hold (within their tolerance,
    // just outside the floor) gets the polygon of the nearest triangle.
    void Locate(const tNavPoint& p, std::vector<int32_t>& out) const;
    // The bytes this structure holds.
    size_t Bytes() const;
    // Triangles left out of the floor, by their number in the floor's
    // list, ascending: a corner is not finite or is 1e15 or more in size
    // (the search's squares and products stay finite), or lies so far from
    // the rest of the floor that the extent it sets would weld the rest
    // away (FarOut).
    const std::vector<int32_t>& LeftOut() const { return m_leftOut; }
    // Whether LeftOut()[i] was left out for lying far from the rest.
    bool FarOut(size_t i) const { return m_farOut[i] != 0; }
    // What went wrong building the floor, for the log (empty when nothing
    // did): the triangulation library's failure, the drawn triangles then
    // routing as drawn; or the closing rule's rounds spent with cracks
    // still to close (they stay walls).
    const std::string& Problem() const { return m_problem; }
    // Nav meshes built so far in this process (all threads).
    static uint64_t Builds();
    // What the path search reads of the mesh beyond its polygons (dead
    // ends, long walls), found with it.
    const tNavFacts& Facts() const { return m_facts; }

private:
    // kFanSeen: a vertex's fan found while the corners are marked.
    enum : uint8_t { kPinch = 1, kReflex = 2, kFanSeen = 4 };
    struct Tri {
        int32_t v[3];
        int32_t polygon;
    };
    // A grid over triangles: each filed in the cells its bounds (margin
    // wider) cover; those over too many cells, or whose tolerance reaches
    // further than half the margin, are tried one by one.
    struct TriGrid {
        double x = 0.0, y = 0.0, cell = 1.0;
        int width = 0, height = 0;
        std::vector<int32_t> cellStart, cellTris, looseTris;

        void Build(const std::vector<tNavPoint>& points, const std::vector<Tri>& tris, double margin);
        // Calls visit(t) for every triangle that may hold p.
        template <class Visit>
        void Candidates(const tNavPoint& p, Visit visit) const;
        size_t Bytes() const;
    };
    struct tBuild;
    struct tFloorBounds;
    // The build's steps, in order (navmesh.cpp).
    void CollectFloor(const tNavFloor& floor, tBuild& build);
    bool LeaveOutFar(tBuild& build, const tFloorBounds& bounds);
    int Turn(int32_t a, int32_t b, int32_t c, uint8_t& shaped) const;
    void TurnTriangles(tBuild& build);
    void PairEdges(tBuild& build) const;
    bool Weld(tBuild& build);
    void Unite(tBuild& build);
    void FindBoundary(tBuild& build) const;
    void Triangulate(tBuild& build);
    void MarkCorners(tBuild& build);
    void MergePolygons(tBuild& build, int maxCorners) const;
    void LinkPolygons(tBuild& build);
    void ListFans();
    void LabelParts();
    void BuildGrids();
    bool Holds(const Tri& tri, const tNavPoint& p) const;
    // The corner a triangle edge (triangle times 4 plus edge) starts at.
    int32_t EdgeStart(int32_t edge) const { return m_tris[size_t(edge >> 2)].v[edge & 3]; }

    std::vector<tNavPoint> m_points;
    std::vector<TVec2> m_floatPoints;  // the mesh's own vertices rounded to floats, for the walk mesh
    std::vector<Tri> m_tris;       // the triangulation the polygons are made of
    std::vector<Tri> m_floorTris;  // the floor's own triangles, when they differ
    std::vector<int32_t> m_polyStart, m_polyCorners, m_polyAcross;
    std::vector<uint8_t> m_polyAcrossEdge;
    std::vector<uint8_t> m_vertexFlags;
    std::vector<int32_t> m_fanStart, m_fanEntries;
    std::vector<int32_t> m_polyPart;
    int32_t m_partCount = 0;
    // The grids reach this far past their triangles (relative to the
    // floor's extent).
    double m_margin = 1.0;
    std::vector<int32_t> m_leftOut;
    std::vector<uint8_t> m_farOut;
    std::string m_problem;
    TriGrid m_grid, m_floorGrid;
    tNavFacts m_facts;
};

}  // namespace TR50
