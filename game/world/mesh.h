// The walk mesh: a labelled 2-D triangle mesh read from a ".dcombo" file or
// built from a rectangle. Scenes use one as their ground (where actors may
// walk), actors as their clickable zone, the physics wrapper as a source of
// polygon fixtures. Besides the vertices and triangles the mesh keeps derived
// tables (neighbours, centroids, boundary edges and vertices) that match the
// triangles' enabled flags after every load, build and SetPolyState.
//
// The file reader trusts nothing: files are at most kMaxDcomboBytes, every
// count is checked against the bytes left before anything is reserved, a
// short record or an index out of range fails the load, and a failed load
// leaves the mesh empty. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <map>
#include <utility>
#include <vector>

#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/nav/navgeometry.h"
#include "core/render/drawcache.h"
#include "game/framework/luaobject.h"

namespace TR50 {

class tNavMesh;
struct tNavFloor;

// Largest ".dcombo" file the reader accepts.
constexpr int kMaxDcomboBytes = 16 * 1024 * 1024;

struct tMeshTri {
    int32_t vertices[3] = {-1, -1, -1};
    // Enabled triangles sharing an edge with this one, ascending; -1 fills
    // the empty slots at the back.
    int32_t neighbours[3] = {-1, -1, -1};
    int32_t labelIndex = -1;  // into the polygon labels; negative for none
    int32_t extraTag = 0;     // second value of a version-2 record, else -1
    TVec2 centroid;
    bool enabled = true;

    // The first two of this triangle's vertex indices, in its vertex order,
    // that other also uses; false when they share fewer than two.
    bool GetSharedEdge(const tMeshTri& other, int32_t& a, int32_t& b) const;
};

struct tMeshBoundaryVert {
    int32_t node = 0;  // its number among the boundary vertices, from 2, in ascending vertex order
    int32_t vertexIndex = 0;
};

// Geometry helpers shared with the path finder (Cross2, SameSide and
// PointInTriangle come from core/nav/navgeometry.h).
TVec2 ClosestPointOnSegment(const TVec2& p, const TVec2& a, const TVec2& b);
// Ties go to bc over ab and to ca over either.
TVec2 ClosestPointOnTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c);
// Segments p1p2 and q1q2 meet, end points included; parallel segments
// (d exactly 0) never do.
bool SegmentsIntersect(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2);
// Segments cross strictly: never when they share an end point, never when
// nearly parallel (|d| < 0.01 unit^2), and only inside (0.0001, 0.9999) of
// both.
bool SegmentsCross(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2, float unit = 1.0f);

// Copies that speed the segment queries up without changing an answer: the
// boundary edges' end points as flat arrays (padded with NaN to whole
// blocks) and filed in a grid, and a grid over the enabled triangles that proposes likely hits
// for a point, with the few triangles it may miss a hit of listed apart.
// Made on the first query after a change; the triangle grid apart, at the
// first point test (a segment that crosses the boundary needs none).
struct tMeshQueryCache {
    bool valid = false;
    std::vector<float> edgeAx, edgeAy, edgeBx, edgeBy;
    float longestEdge = 0.0f;
    // A grid over the boundary edges, where a segment's test looks for a
    // crossing near it before it scans every edge.
    TVec2 edgeGridOrigin;
    float edgeCellSize = 0.0f;
    int edgeGridWidth = 0, edgeGridHeight = 0;
    std::vector<int32_t> edgeCellStart;  // edgeGridWidth x edgeGridHeight + 1 offsets
    std::vector<int32_t> edgeCellEdges;
    bool pointGridValid = false;  // gridOrigin to looseTriangles made
    TVec2 gridOrigin;
    float cellSize = 0.0f;
    int gridWidth = 0, gridHeight = 0;
    std::vector<int32_t> cellStart;      // gridWidth x gridHeight + 1 offsets
    std::vector<int32_t> cellTriangles;  // ascending within a cell
    std::vector<int32_t> looseTriangles;  // enabled, where the grid may miss a hit
    mutable std::vector<float> contacts;  // CanWalkStraight's scratch list
    // The unit of the segment tests' distances (a power of two, 1 at the
    // sizes files hold), so that a floor baked to any scale walks alike.
    float unit = 1.0f;
};

class tMesh : public baseObj {
public:
    tMesh();
    ~tMesh() override;

    static baseObj* Create() { return new tMesh(); }
    static LuaClassRecord& StaticClassRecord();
    // The eight script methods, in their registration order.
    static void RegisterMethods(LuaStack& stack);

    // 0 on success, 1 on any failure (the mesh is then empty). The file is
    // read through the engine's file layer.
    int Load(const str& path);
    // The same over bytes already in memory (at most kMaxDcomboBytes).
    int LoadFromBytes(const uint8_t* data, size_t size);
    void BuildFromRect(const TRect& rect);
    void Clear();
    void SetOffset(const TVec2& offset) { m_offset = offset; }
    void SetScale(const TVec2& scale) { m_scale = scale; }
    const TVec2& GetOffset() const { return m_offset; }
    const TVec2& GetScale() const { return m_scale; }
    void SetOwnerName(const str& name) { m_ownerName = name; }
    const str& GetOwnerName() const { return m_ownerName; }

    TVec2 ToMesh(const TVec2& scenePoint) const;
    TVec2 FromMesh(const TVec2& meshPoint) const;
    TVec2 GetVertex(int index) const;
    TVec2 GetTriangleVertex(int triangle, int corner) const;
    bool IsVertexIndex(int index) const { return uint32_t(index) < m_vertices.size(); }
    bool IsTriangleIndex(int index) const { return uint32_t(index) < m_triangles.size(); }
    void BakeScale(TVec2 factor);
    void BakeOffset(TVec2 delta);

    // Points in scene coordinates.
    int PolyCollide(TVec2 point) const;
    int PolyCollideAt(int index, const TVec2& point) const;
    TVec2 ClosestPointInPoly(int index, const TVec2& point) const;
    TVec2 ClosestPointOnMesh(const TVec2& point) const;
    TVec2 ClosestReachablePoint(const TVec2& from, const TVec2& to) const;

    bool VertExists(str label) const;
    bool GetVertByLabel(const str& label, TVec2& out) const;
    TVec2 LookupVertByLabel(str label) const;
    str FindVertLabel(str prefix) const;
    str LookupPolyLabelByIndex(int index) const;
    void SetPolyState(str label, bool enabled);

    // Debug overlays: the triangles as one untextured list (enabled ones
    // magenta, disabled ones blue, alpha 128), rotated by angle radians and
    // moved to position; with showLabels a green square at every vertex
    // label. DrawGlow draws the list eight times, displaced by 2 units in
    // each direction, at alpha 8.
    void DrawOverlay(TVec2 position, float angle, bool showLabels) const;
    void DrawGlow(TVec2 position, float angle, bool showLabels) const;
    // The corners one overlay pass draws, three per triangle in triangle
    // order: ((vertex + offset + displacement) x scale) rotated, plus position.
    std::vector<TVertexColorTex> BuildOverlayVertices(const TVec2& position, float angle, const TVec2& displacement,
                                                      uint32_t enabledColor, uint32_t disabledColor) const;
    // The label squares' rectangles, clipped to the 1024 x 768 screen;
    // squares wholly off it are left out.
    std::vector<TRect> BuildLabelSquares(const TVec2& position) const;

    // Derived tables. Flat triangles (no area) hold no point: they are
    // nobody's neighbours and give the floor no boundary edge. BuildAdjacency
    // notes which triangles are walkable (enabled, not flat) and which of
    // their edges have no neighbour across in m_triangleNotes, which
    // BuildBoundary, always called after it, reads.
    void BuildAdjacency();
    void ComputeCentroids();
    void BuildBoundary();
    // The walk mesh as the path search reads it (see core/nav/navmesh.h),
    // built at the first call after the vertices, triangles or enabled
    // flags change (load, BuildFromRect, SetPolyState, BakeScale,
    // BakeOffset): any number of changes in one update cost one build.
    // Triangles left out of it (a corner not finite or out of range) are
    // logged once per load, with the file and the triangles' numbers.
    const tNavMesh& NavMesh() const;
    // The nav mesh's input: the vertices, the enabled triangles and the
    // boundary vertices.
    tNavFloor NavFloor() const;
    // Changes with each of those changes, to a number no floor of the
    // process had before: a walker that planned on one generation plans
    // again once it differs, and caches tell floors by it.
    uint64_t Generation() const { return m_generation; }

    // Segment queries (points in scene coordinates, converted with ToMesh
    // and tested against the stored boundary edges in list order).
    bool CrossesBoundary(const TVec2& a, const TVec2& b) const;
    bool TouchesBoundary(const TVec2& a, const TVec2& b) const;
    // No boundary crossed, the midpoint lies in an enabled triangle, and so
    // does the middle of every piece between the points where the boundary
    // meets the segment (corners it passes through, edges it runs along):
    // the whole segment stays on the walkable area.
    bool CanWalkStraight(const TVec2& a, const TVec2& b) const;
    // The stored vertex position; (0, 0) for an index out of range.
    TVec2 GetVertexOrZero(int index) const;
    // The enabled triangles connected to start through neighbours, in
    // depth-first order; empty for an index that is not an enabled triangle.
    std::vector<int> CollectConnected(int start) const;

    const std::vector<TVec2>& GetVertices() const { return m_vertices; }
    const std::map<str, int32_t>& GetVertexLabels() const { return m_vertexLabels; }
    const std::vector<tMeshTri>& GetTriangles() const { return m_triangles; }
    const std::vector<str>& GetPolyLabels() const { return m_polyLabels; }
    const std::vector<std::pair<int32_t, int32_t>>& GetBoundaryEdges() const { return m_boundaryEdges; }
    const std::map<int32_t, tMeshBoundaryVert>& GetBoundaryVerts() const { return m_boundaryVerts; }
    // The grid over the enabled triangles (mesh coordinates) that the point
    // tests use, made at its first use after a change: each triangle filed
    // in every cell its bounds (a margin wider) cover, those it may miss a
    // hit of listed apart (looseTriangles).
    const tMeshQueryCache& PointGrid() const;

private:
    void ClearTables();
    // The floor changed: a new generation, the query cache dropped and the
    // nav mesh rebuilt.
    void FloorChanged();
    bool ParseDcombo(const uint8_t* data, size_t size);
    tMeshQueryCache& QueryCache() const;

    TVec2 m_offset{0.0f, 0.0f};
    TVec2 m_scale{1.0f, 1.0f};
    str m_ownerName;
    std::vector<TVec2> m_vertices;
    std::map<str, int32_t> m_vertexLabels;
    std::vector<tMeshTri> m_triangles;
    std::vector<str> m_polyLabels;
    std::vector<std::pair<int32_t, int32_t>> m_boundaryEdges;
    std::map<int32_t, tMeshBoundaryVert> m_boundaryVerts;
    std::vector<uint8_t> m_triangleNotes;
    mutable tMeshQueryCache m_queryCache;
    // Built at the first query after a change, so that changes within one
    // update (doors switched, bakes) cost one build.
    mutable std::unique_ptr<tNavMesh> m_navMesh;
    mutable bool m_leftOutLogged = false;
    str m_sourceName;  // the file loaded, for log lines
    uint64_t m_generation = 0;
};

}  // namespace TR50
