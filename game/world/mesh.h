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
#include <cstdlib>
#include <memory>
#include <map>
#include <unordered_map>
#include <set>
#include <utility>
#include <vector>

#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/render/drawcache.h"
#include "game/framework/luaobject.h"

namespace TR50 {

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
    int32_t node = 0;  // node in the path finder's visibility graph
    int32_t vertexIndex = 0;
};

// Geometry helpers shared with the path finder.
float Cross2(const TVec2& a, const TVec2& b);
// True when p and a lie on the same side of the line through b and c, or
// when p is within the 0.02 cross-product tolerance of that line.
bool SameSide(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c);
bool PointInTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c);
TVec2 ClosestPointOnSegment(const TVec2& p, const TVec2& a, const TVec2& b);
// Ties go to bc over ab and to ca over either.
TVec2 ClosestPointOnTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c);
// Segments p1p2 and q1q2 meet, end points included; parallel segments
// (d exactly 0) never do.
bool SegmentsIntersect(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2);
// Segments cross strictly: never when they share an end point, never when
// nearly parallel (|d| < 0.01), and only inside (0.0001, 0.9999) of both.
bool SegmentsCross(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2);

// The path finder's view of the visibility graph: node n (from 2, in
// boundary-map order) at point[n] (its vertex now; px and py hold the same
// coordinates as flat arrays padded with zeros to whole blocks of four).
// Nodes 0 and 1 (the search's start and goal) have no entries of their own. The links are not listed: whether two
// corners see each other is tested when a search needs it
// (tMesh::CornersLinked) and remembered until the boundary is rebuilt.
// allFinite is false when a corner's position is not finite.
struct tMeshPathGraph {
    std::vector<TVec2> point;
    std::vector<float> px, py;
    bool allFinite = true;
};

// Copies that speed the segment queries up without changing an answer: the
// boundary edges' end points as flat arrays (padded with NaN to whole
// blocks) and filed in a grid, and a grid over the enabled triangles that proposes likely hits
// for a point, with the few triangles it may miss a hit of listed apart.
// Made on the first query after a change.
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
    TVec2 gridOrigin;
    float cellSize = 0.0f;
    int gridWidth = 0, gridHeight = 0;
    std::vector<int32_t> cellStart;      // gridWidth x gridHeight + 1 offsets
    std::vector<int32_t> cellTriangles;  // ascending within a cell
    std::vector<int32_t> looseTriangles;  // enabled, where the grid may miss a hit
    mutable std::vector<float> contacts;  // CanWalkStraight's scratch list
    // The graph's nodes as flat arrays for the path finder, made on its
    // first search after a change (see tMeshPathGraph).
    bool graphValid = false;
    tMeshPathGraph graph;
};

// The visibility graph's links are those of the mesh as it was when the
// boundary was last built: BakeScale and BakeOffset move the vertices but
// not the graph. Its tests therefore run on the vertices, offset and scale
// of that moment (a copy of the vertices is taken only when they move), and
// their answers are kept: two bits a pair of nodes up to kDenseLinkNodes
// nodes, else a map of at most kMaxLinkMemo answers (emptied when full).
struct tMeshLinkMemo {
    TVec2 offset{0.0f, 0.0f}, scale{1.0f, 1.0f};
    bool moved = false;
    std::vector<TVec2> vertices;  // the vertices before they first moved
    tMeshQueryCache cache;        // over those vertices, once moved
    size_t nodes = 0;
    std::vector<int32_t> vertex;  // node n's vertex index (-1 for nodes 0 and 1)
    // The bit where the answer for nodes lo < hi starts.
    uint64_t Bit(uint64_t lo, uint64_t hi) const { return (lo * nodes + hi) * 2; }
    // 2 bits a pair (the smaller node's row): 0 untested, 1 linked, 2 not;
    // zeroed pages from calloc, so that only the pages touched cost anything.
    std::unique_ptr<uint8_t, void (*)(void*)> dense{nullptr, std::free};
    std::unordered_map<uint64_t, bool> sparse;
};
constexpr size_t kDenseLinkNodes = 4096;
constexpr size_t kMaxLinkMemo = size_t(1) << 20;

class tMesh : public baseObj {
public:
    tMesh();
    ~tMesh() override = default;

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

    // Derived tables.
    void BuildAdjacency();
    void ComputeCentroids();
    void BuildBoundary();
    // Numbers the boundary vertices 2, 3, ... in ascending vertex order: the
    // nodes of the path finder's visibility graph, whose links (the pairs
    // that can walk straight to each other) are tested as searches need them.
    void BuildVisibility();
    // The visibility graph as the path finder searches it, following the
    // vertices' present positions.
    const tMeshPathGraph& PathGraph() const;
    // Whether the boundary vertices of nodes a and b are linked: the one of
    // smaller vertex index can walk straight to the other's position (both as
    // they were when the boundary was built). False for a node that is not a
    // boundary vertex's, or a == b. Tested once, then remembered.
    bool CornersLinked(int32_t a, int32_t b) const;
    // CornersLinked's answer when it is known: 1 linked, 2 not (also for
    // nodes that cannot be linked), 0 not tested yet.
    int KnownLink(int32_t a, int32_t b) const
    {
        const size_t count = m_links.nodes;
        if (a == b || a < 2 || b < 2 || size_t(a) >= count || size_t(b) >= count) return 2;
        const uint64_t lo = uint64_t(a < b ? a : b), hi = uint64_t(a < b ? b : a);
        if (count <= kDenseLinkNodes) {
            if (!m_links.dense) return 0;
            const uint64_t bit = m_links.Bit(lo, hi);
            return (m_links.dense.get()[bit / 8] >> (bit % 8)) & 3;
        }
        const auto it = m_links.sparse.find(lo << 32 | hi);
        return it == m_links.sparse.end() ? 0 : (it->second ? 1 : 2);
    }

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

private:
    void ClearTables();
    bool ParseDcombo(const uint8_t* data, size_t size);
    const tMeshQueryCache& QueryCache() const;
    // Keeps the vertices as the visibility graph knows them, before a move.
    void KeepGraphVertices();

    TVec2 m_offset{0.0f, 0.0f};
    TVec2 m_scale{1.0f, 1.0f};
    str m_ownerName;
    std::vector<TVec2> m_vertices;
    std::map<str, int32_t> m_vertexLabels;
    std::vector<tMeshTri> m_triangles;
    std::vector<str> m_polyLabels;
    std::vector<std::pair<int32_t, int32_t>> m_boundaryEdges;
    std::map<int32_t, tMeshBoundaryVert> m_boundaryVerts;
    mutable tMeshQueryCache m_queryCache;
    mutable tMeshLinkMemo m_links;
};

}  // namespace TR50
