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

#include <algorithm>
#include <cmath>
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
// blocks) and filed in a grid. Made on the first segment query after a
// change.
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
    mutable std::vector<float> contacts;  // CanWalkStraight's scratch list
    // The unit of the segment tests' distances (a power of two, 1 at the
    // sizes files hold), so that a floor baked to any scale walks alike.
    float unit = 1.0f;
};

// A grid over the enabled triangles (mesh coordinates) that proposes the
// triangles a point may lie in or near, so that the point queries cost the
// same on a floor of any size: each triangle is filed in every cell its
// bounds, a margin wider, cover (ascending within a cell); those the grid
// may miss a hit of are listed apart (looseTriangles, ascending: every
// enabled triangle when the floor has no grid). A triangle holding a point
// (PointInTriangle) is filed in the point's cell or loose; a triangle's
// closest point to anything lies in a cell it is filed in, or it is loose.
struct tMeshPointGrid {
    bool valid = false;
    TVec2 gridOrigin;
    float cellSize = 0.0f;
    int gridWidth = 0, gridHeight = 0;
    std::vector<int32_t> cellStart;       // gridWidth x gridHeight + 1 offsets
    std::vector<int32_t> cellTriangles;   // ascending within a cell
    std::vector<int32_t> looseTriangles;  // enabled, where the grid may miss a hit

    // The cell under p, -1 off the grid.
    int64_t CellOf(const TVec2& p) const
    {
        if (gridWidth == 0) return -1;
        const float fx = (p.x - gridOrigin.x) / cellSize, fy = (p.y - gridOrigin.y) / cellSize;
        if (!(fx >= 0.0f && fy >= 0.0f && fx < float(gridWidth) && fy < float(gridHeight))) return -1;
        return int64_t(int(fy)) * gridWidth + int(fx);
    }
    // Calls consider(i) for every loose triangle, then for the triangles
    // filed in each cell that lies within reach() of p (a distance, read
    // again at each cell, so that it may shrink as better points are
    // found), in rings round p's cell; a triangle filed in several cells
    // is proposed once per cell. The cells at the grid's edges stand for
    // everything beyond them.
    template <typename Reach, typename Consider>
    void VisitNear(const TVec2& p, const Reach& reach, const Consider& consider) const
    {
        for (int32_t i : looseTriangles) consider(size_t(i));
        if (gridWidth == 0) return;
        const double cell = double(cellSize);
        const double gx = (double(p.x) - double(gridOrigin.x)) / cell, gy = (double(p.y) - double(gridOrigin.y)) / cell;
        if (!std::isfinite(gx) || !std::isfinite(gy)) return;
        const int cx = int(std::clamp(std::floor(gx), 0.0, double(gridWidth - 1)));
        const int cy = int(std::clamp(std::floor(gy), 0.0, double(gridHeight - 1)));
        // Within this many cells of the nearest point so far (grid units).
        auto cells = [&]() { return double(reach()) / cell + 1e-3; };
        auto cellAway = [&](int i, int j) {
            const double left = i == 0 ? -INFINITY : double(i), right = i == gridWidth - 1 ? INFINITY : double(i + 1);
            const double low = j == 0 ? -INFINITY : double(j), high = j == gridHeight - 1 ? INFINITY : double(j + 1);
            const double dx = std::max({0.0, left - gx, gx - right}), dy = std::max({0.0, low - gy, gy - high});
            return std::sqrt(dx * dx + dy * dy);
        };
        auto visit = [&](int i, int j) {
            if (i < 0 || j < 0 || i >= gridWidth || j >= gridHeight || cellAway(i, j) > cells()) return;
            const size_t c = size_t(j) * size_t(gridWidth) + size_t(i);
            for (int32_t k = cellStart[c]; k < cellStart[c + 1]; ++k) consider(size_t(cellTriangles[size_t(k)]));
        };
        const int rings = std::max({cx, gridWidth - 1 - cx, cy, gridHeight - 1 - cy});
        // Every cell of ring r is at least r - 1 cells from p.
        for (int r = 0; r <= rings && double(r - 1) <= cells(); ++r) {
            if (r == 0) {
                visit(cx, cy);
                continue;
            }
            for (int i = cx - r; i <= cx + r; ++i) {
                visit(i, cy - r);
                visit(i, cy + r);
            }
            for (int j = cy - r + 1; j <= cy + r - 1; ++j) {
                visit(cx - r, j);
                visit(cx + r, j);
            }
        }
    }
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

    // Points in scene coordinates. PolyCollide: the lowest-numbered enabled
    // triangle holding the point (PointInTriangle), -1 for none, among the
    // triangles the point grid proposes. ClosestPointOnMesh: the point
    // itself where a triangle holds it, else the nearest point of the
    // enabled triangles (the lowest-numbered one's among equally near
    // ones), found in rings of the grid's cells round the point; (0, 0)
    // when no enabled triangle comes within the search radius (the square
    // root of 10^7 units).
    int PolyCollide(TVec2 point) const;
    // PolyCollide for a point in mesh coordinates.
    int PolyCollideMesh(const TVec2& meshPoint) const;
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
    // The grid over the enabled triangles that the point queries use, made
    // at its first use after a change (it needs no nav mesh).
    const tMeshPointGrid& PointGrid() const;
    // The triangles the point queries (PolyCollide, ClosestPointOnMesh and
    // the straight walk's point tests) looked at since the mesh was made:
    // their work, for tests, as a path finder counts its queries.
    uint64_t TrianglesTested() const { return m_trianglesTested; }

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
    mutable tMeshPointGrid m_pointGrid;
    mutable uint64_t m_trianglesTested = 0;
    // Built at the first query after a change, so that changes within one
    // update (doors switched, bakes) cost one build.
    mutable std::unique_ptr<tNavMesh> m_navMesh;
    mutable bool m_leftOutLogged = false;
    str m_sourceName;  // the file loaded, for log lines
    uint64_t m_generation = 0;
};

}  // namespace TR50
