// tMesh's segment queries.
//
// Every answer here is the answer of the plain scans: CrossesBoundary tests
// the boundary edges in list order with SegmentsCross, CanWalkStraight then
// looks for an enabled triangle holding the midpoint and, where the
// boundary meets the segment without crossing it, holding the middle of
// every piece between the meeting points. The speed-ups only change how
// fast the answer comes: the edge scan runs over flat arrays in blocks of
// four lanes with the same arithmetic per edge (any crossing answers true,
// whichever edge it is; before it, the edges a grid files near points along
// the segment are tried the same way, so that a blocked segment is mostly
// answered without the scan), and the point test is PolyCollide's, which
// tries the triangles the point grid files in the point's cell and those
// it may miss a hit of (all of them when there is no grid). The point grid
// and PolyCollide live here too.
// The lanes round exactly as the scalar SegmentsCross does as long as the
// compiler fuses no multiply-adds, as on the x86-64 baseline; a build for a
// target with fused multiply-add must compile this file with
// -ffp-contract=off.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "core/base/log.h"
#include "core/nav/navmesh.h"
#include "game/world/mesh.h"

namespace TR50 {

namespace {

// Edges are scanned four at a time in the compiler's vector types; the flat
// arrays are padded with NaN, which never crosses anything.
constexpr size_t kEdgeBlock = 4;
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneMask __attribute__((vector_size(16)));

Lanes Splat(float v) { return Lanes{v, v, v, v}; }
Lanes LoadLanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Where the segment p1 + ua f and each lane's edge a + ub (b - a) meet,
// and where they are too near parallel for that to mean anything.
struct LaneCrossing {
    Lanes ua, ub;
    LaneMask nearlyParallel;
};
inline LaneCrossing CrossLanes(Lanes ax, Lanes ay, Lanes bx, Lanes by, Lanes P1x, Lanes P1y, Lanes Fx, Lanes Fy,
                               Lanes nearLimit)
{
    const Lanes ex = bx - ax, ey = by - ay;
    const Lanes gx = P1x - ax, gy = P1y - ay;
    const Lanes d = ey * Fx - ex * Fy;
    return LaneCrossing{(ex * gy - ey * gx) / d, (Fx * gy - Fy * gx) / d, (d < nearLimit) & (d > -nearLimit)};
}

// Where a boundary edge meets a segment without crossing it (through a
// corner, along the segment, at an end) the segment is cut there, and each
// piece must lie on the mesh: corners in a line (a pillar's side) let a
// segment pass into a hole and out again without any strict crossing. An
// edge end counts as a meeting point within kContactDistance of the
// segment, an edge within kContactSlack of its parameter range; meeting
// points and pieces within kPieceMin of the segment's ends or of each
// other are left out (their middles lie on the boundary itself). All three
// are in the floor's unit (FloorUnit), so that any scale walks alike.
constexpr float kContactDistance = 0.05f;
constexpr float kContactSlack = 0.0001f;
constexpr float kPieceMin = 0.01f;

// The triangle grid: about two cells per triangle, at most this many cells
// along a side; triangles over more than kMaxCellsPerTriangle cells are left
// to the full scan.
constexpr int kMaxGridSide = 256;
constexpr int kMaxCellsPerTriangle = 64;

// The edge grid: about one edge per cell, at most kMaxGridSide cells along a
// side; an edge is filed in the cells its bounds cover (edges over more than
// kMaxCellsPerEdge cells are left out). A segment is looked at in at most
// kMaxEdgeGridSteps points.
constexpr int kMaxCellsPerEdge = 256;
constexpr int kMaxEdgeGridSteps = 4096;

struct TriangleBounds {
    float lx, ly, hx, hy;
};

TriangleBounds BoundsOf(const std::vector<TVec2>& vertices, const tMeshTri& tri)
{
    const TVec2& first = vertices[size_t(tri.vertices[0])];
    TriangleBounds b{first.x, first.y, first.x, first.y};
    for (int32_t v : tri.vertices) {
        const TVec2& p = vertices[size_t(v)];
        b.lx = std::min(b.lx, p.x);
        b.ly = std::min(b.ly, p.y);
        b.hx = std::max(b.hx, p.x);
        b.hy = std::max(b.hy, p.y);
    }
    return b;
}

// True when every point PointInTriangle accepts for this triangle lies
// within half the margin of its bounds, so that the grid's cells (margin
// wider on each side) hold it wherever it answers true. PointInTriangle
// takes the triangle's sides moved out by SideTolerance; the corners of
// that larger triangle move out by at most that much over the sine of half
// the smallest angle, but never past the bounds widened by it. A flat
// triangle holds no point; those not finite, or whose tolerance passes
// half the margin, are not tight, and the grid's misses look at them one
// by one.
bool IsTight(const TVec2& a, const TVec2& b, const TVec2& c, double margin)
{
    const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
    const double area2 = std::fabs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax));
    const double longest2 = std::max({(bx - ax) * (bx - ax) + (by - ay) * (by - ay),
                                      (cx - bx) * (cx - bx) + (cy - by) * (cy - by),
                                      (ax - cx) * (ax - cx) + (ay - cy) * (ay - cy)});
    if (!std::isfinite(area2) || !std::isfinite(longest2)) return false;
    const double coord = std::max({std::fabs(ax), std::fabs(ay), std::fabs(bx), std::fabs(by), std::fabs(cx), std::fabs(cy)});
    {
        // Most triangles are clearly tight: compared in squares first, with
        // a wide margin for their rounding (size, below, is the larger of
        // coord and the longest side).
        const double scaled = kSideTolerance * 2.0 * longest2, bound = 0.5 * margin * area2;
        const double left = scaled * scaled * std::max(coord * coord, longest2), right = bound * bound;
        if (std::isnormal(left) && std::isnormal(right) && left < right * (1.0 - 1e-6)) return true;
    }
    const double size = std::max(coord, std::sqrt(longest2));
    const double tolerance = kSideTolerance * size;
    // Flat (no area): it holds no point. The test stops at the bounds
    // widened by the tolerance.
    if (area2 == 0.0) return true;
    return std::min(tolerance * 2.0 * longest2 / area2, tolerance) <= 0.5 * margin;
}

}  // namespace

bool tMeshTri::GetSharedEdge(const tMeshTri& other, int32_t& a, int32_t& b) const
{
    int found = 0;
    int32_t shared[2] = {-1, -1};
    for (int32_t v : vertices) {
        if (v != other.vertices[0] && v != other.vertices[1] && v != other.vertices[2]) continue;
        shared[found++] = v;
        if (found == 2) break;
    }
    if (found < 2) return false;
    a = shared[0];
    b = shared[1];
    return true;
}

bool SegmentsIntersect(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2)
{
    const TVec2 e = q2 - q1, f = p2 - p1, g = p1 - q1;
    const float d = e.y * f.x - e.x * f.y;
    if (d == 0.0f) return false;
    const float ua = (e.x * g.y - e.y * g.x) / d;
    const float ub = (f.x * g.y - f.y * g.x) / d;
    return ua >= 0.0f && ua <= 1.0f && ub >= 0.0f && ub <= 1.0f;
}

bool SegmentsCross(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2, float unit)
{
    if (p1 == q1 || p1 == q2 || p2 == q1 || p2 == q2) return false;
    const TVec2 e = q2 - q1, f = p2 - p1, g = p1 - q1;
    const float d = e.y * f.x - e.x * f.y;
    if (std::fabs(d) < 0.01f * unit * unit) return false;
    const float ua = (e.x * g.y - e.y * g.x) / d;
    const float ub = (f.x * g.y - f.y * g.x) / d;
    return ua > 0.0001f && ua < 0.9999f && ub > 0.0001f && ub < 0.9999f;
}

TVec2 tMesh::GetVertexOrZero(int index) const
{
    if (!IsVertexIndex(index)) return TVec2(0.0f, 0.0f);
    return m_vertices[size_t(index)];
}

namespace {

// Files items 0 to items - 1 in a width x height grid: cellRange(i, x0, y0,
// x1, y1) gives the cells item i covers (false to leave it out); start gets
// the width x height + 1 offsets of the cells' runs in list, which holds the
// items of each cell in ascending order.
template <typename CellRange>
void FileInCells(int width, int height, size_t items, const CellRange& cellRange, std::vector<int32_t>& start,
                 std::vector<int32_t>& list)
{
    // A counting sort in start itself: each cell's count, then where its
    // run begins, then (as items are filed) where it ends, which is where
    // the next cell's run begins, so one shift puts the offsets in place.
    // The counts are taken along each row as differences (an item adds one
    // where its cells begin in the row and takes it away past their end),
    // summed along the row with the offsets.
    const size_t cells = size_t(width) * size_t(height);
    start.assign(cells + 1, 0);
    int x0, y0, x1, y1;
    for (size_t i = 0; i < items; ++i) {
        if (!cellRange(i, x0, y0, x1, y1)) continue;
        for (int y = y0; y <= y1; ++y) {
            int32_t* row = start.data() + size_t(y) * size_t(width) + 1;
            ++row[x0];
            if (x1 + 1 < width) --row[x1 + 1];
        }
    }
    int32_t total = 0;
    for (size_t y = 0; y < size_t(height); ++y) {
        int32_t count = 0;
        int32_t* row = start.data() + y * size_t(width) + 1;
        for (size_t x = 0; x < size_t(width); ++x) {
            count += row[x];
            total += count;
            row[x] = total;
        }
    }
    list.resize(size_t(start[cells]));
    int32_t* const out = list.data();
    for (size_t i = 0; i < items; ++i) {
        if (!cellRange(i, x0, y0, x1, y1)) continue;
        for (int y = y0; y <= y1; ++y) {
            int32_t* const row = start.data() + size_t(y) * size_t(width);
            for (int x = x0; x <= x1; ++x) {
                const int32_t at = row[x];
                row[x] = at + 1;
                out[at] = int32_t(i);
            }
        }
    }
    for (size_t i = cells; i > 0; --i) start[i] = start[i - 1];
    start[0] = 0;
}

// Files the first count edges of c's flat arrays in the edge grid's cells.
void FillEdgeGrid(tMeshQueryCache& c, size_t count)
{
    if (count == 0) return;
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -minX, maxY = -minX;
    for (size_t i = 0; i < count; ++i) {
        minX = std::min({minX, c.edgeAx[i], c.edgeBx[i]});
        minY = std::min({minY, c.edgeAy[i], c.edgeBy[i]});
        maxX = std::max({maxX, c.edgeAx[i], c.edgeBx[i]});
        maxY = std::max({maxY, c.edgeAy[i], c.edgeBy[i]});
    }
    const float width = maxX - minX + 2.0f, height = maxY - minY + 2.0f;
    if (!std::isfinite(width) || !std::isfinite(height) || width > 1e7f || height > 1e7f) return;
    float cell = std::sqrt(width * height / float(count));
    cell = std::max({cell, width / float(kMaxGridSide), height / float(kMaxGridSide), 1.0f});
    c.edgeCellSize = cell;
    c.edgeGridOrigin = TVec2(minX - 1.0f, minY - 1.0f);
    c.edgeGridWidth = std::min(kMaxGridSide, int(width / cell) + 1);
    c.edgeGridHeight = std::min(kMaxGridSide, int(height / cell) + 1);
    auto cellRange = [&](size_t i, int& x0, int& y0, int& x1, int& y1) {
        const float lx = std::min(c.edgeAx[i], c.edgeBx[i]), hx = std::max(c.edgeAx[i], c.edgeBx[i]);
        const float ly = std::min(c.edgeAy[i], c.edgeBy[i]), hy = std::max(c.edgeAy[i], c.edgeBy[i]);
        if (!std::isfinite(lx) || !std::isfinite(hx) || !std::isfinite(ly) || !std::isfinite(hy)) return false;
        x0 = std::clamp(int((lx - c.edgeGridOrigin.x) / cell), 0, c.edgeGridWidth - 1);
        x1 = std::clamp(int((hx - c.edgeGridOrigin.x) / cell), 0, c.edgeGridWidth - 1);
        y0 = std::clamp(int((ly - c.edgeGridOrigin.y) / cell), 0, c.edgeGridHeight - 1);
        y1 = std::clamp(int((hy - c.edgeGridOrigin.y) / cell), 0, c.edgeGridHeight - 1);
        return (x1 - x0 + 1) * (y1 - y0 + 1) <= kMaxCellsPerEdge;
    };
    FileInCells(c.edgeGridWidth, c.edgeGridHeight, count, cellRange, c.edgeCellStart, c.edgeCellEdges);
}

// The unit the segment tests' distances are measured in: a power of two
// (so that scaling by it is exact), 1 for floors whose corners lie between
// 64 and 65,536 units from the origin (every floor a file can hold at its
// own scale), else the one that brings the floor's size into that range.
float FloorUnit(const std::vector<TVec2>& vertices, const std::vector<std::pair<int32_t, int32_t>>& edges)
{
    float size = 0.0f;
    for (const auto& [a, b] : edges)
        size = std::max({size, std::fabs(vertices[size_t(a)].x), std::fabs(vertices[size_t(a)].y),
                         std::fabs(vertices[size_t(b)].x), std::fabs(vertices[size_t(b)].y)});
    if (!std::isfinite(size) || !(size > 0.0f)) return 1.0f;
    int exponent = 0;
    std::frexp(size, &exponent);  // size < 2^exponent
    if (exponent > 16) return std::ldexp(1.0f, exponent - 16);
    if (exponent < 7) return std::ldexp(1.0f, std::max(exponent - 7, -60));
    return 1.0f;
}

// Fills c's edge tables for the given vertices (the boundary edges'
// corners); the triangle grid is left to FillPointGrid.
void FillQueryCache(tMeshQueryCache& c, const std::vector<TVec2>& vertices,
                    const std::vector<std::pair<int32_t, int32_t>>& edges)
{
    c = tMeshQueryCache();
    c.valid = true;
    c.unit = FloorUnit(vertices, edges);

    const size_t padded = (edges.size() + kEdgeBlock - 1) / kEdgeBlock * kEdgeBlock;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto* list : {&c.edgeAx, &c.edgeAy, &c.edgeBx, &c.edgeBy}) list->assign(padded, nan);
    for (size_t i = 0; i < edges.size(); ++i) {
        const TVec2& a = vertices[size_t(edges[i].first)];
        const TVec2& b = vertices[size_t(edges[i].second)];
        c.edgeAx[i] = a.x;
        c.edgeAy[i] = a.y;
        c.edgeBx[i] = b.x;
        c.edgeBy[i] = b.y;
        c.longestEdge = std::max(c.longestEdge, a.Distance(b));
    }
    FillEdgeGrid(c, edges.size());
}

// Fills c's triangle grid over the enabled triangles.
void FillPointGrid(tMeshPointGrid& c, const std::vector<TVec2>& vertices, const std::vector<tMeshTri>& triangles)
{
    c = tMeshPointGrid();
    c.valid = true;
    // The grid covers the enabled triangles' bounds, a margin wider on each
    // side for the containment tolerance (a thousandth of the floor's size,
    // so that a floor at any scale is filed alike). It only proposes
    // candidates, so a triangle left out costs time, never an answer.
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -minX, maxY = -minX;
    int enabled = 0;
    // Read only where enabled, so left as it comes where not.
    const std::unique_ptr<TriangleBounds[]> bounds = std::make_unique_for_overwrite<TriangleBounds[]>(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) {
        if (!triangles[i].enabled) continue;
        ++enabled;
        const TriangleBounds t = bounds[i] = BoundsOf(vertices, triangles[i]);
        minX = std::min(minX, t.lx);
        minY = std::min(minY, t.ly);
        maxX = std::max(maxX, t.hx);
        maxY = std::max(maxY, t.hy);
    }
    const float size = std::max({std::fabs(minX), std::fabs(minY), std::fabs(maxX), std::fabs(maxY)});
    const float margin = size > 0.0f ? 1e-3f * size : 1.0f;
    const float width = maxX - minX + 2.0f * margin, height = maxY - minY + 2.0f * margin;
    if (enabled == 0 || !std::isfinite(width) || !std::isfinite(height) || !(margin > 0.0f)) {
        // No grid: every enabled triangle is looked at.
        for (size_t i = 0; i < triangles.size(); ++i)
            if (triangles[i].enabled) c.looseTriangles.push_back(int32_t(i));
        return;
    }
    float cell = std::sqrt(width / float(enabled) * height / 2.0f);
    cell = std::max({cell, width / float(kMaxGridSide), height / float(kMaxGridSide), margin});
    c.cellSize = cell;
    c.gridOrigin = TVec2(minX - margin, minY - margin);
    c.gridWidth = std::min(kMaxGridSide, int(width / cell) + 1);
    c.gridHeight = std::min(kMaxGridSide, int(height / cell) + 1);

    // Each enabled triangle's cells, worked out once: x0, y0, x1, y1, or
    // x0 = -1 where it is left out of the grid.
    std::vector<std::array<int32_t, 4>> ranges(triangles.size(), {-1, 0, 0, 0});
    for (size_t i = 0; i < triangles.size(); ++i) {
        const tMeshTri& tri = triangles[i];
        if (!tri.enabled) continue;
        const auto [lx, ly, hx, hy] = bounds[i];
        bool filed = false;
        if (std::isfinite(lx) && std::isfinite(hx) && std::isfinite(ly) && std::isfinite(hy)) {
            const int x0 = std::clamp(int((lx - margin - c.gridOrigin.x) / cell), 0, c.gridWidth - 1);
            const int x1 = std::clamp(int((hx + margin - c.gridOrigin.x) / cell), 0, c.gridWidth - 1);
            const int y0 = std::clamp(int((ly - margin - c.gridOrigin.y) / cell), 0, c.gridHeight - 1);
            const int y1 = std::clamp(int((hy + margin - c.gridOrigin.y) / cell), 0, c.gridHeight - 1);
            filed = (x1 - x0 + 1) * (y1 - y0 + 1) <= kMaxCellsPerTriangle;
            if (filed) ranges[i] = {x0, y0, x1, y1};
        }
        // Triangles the grid may miss a hit of: left out of it, or not tight.
        if (!filed ||
            !IsTight(vertices[size_t(tri.vertices[0])], vertices[size_t(tri.vertices[1])], vertices[size_t(tri.vertices[2])],
                     margin))
            c.looseTriangles.push_back(int32_t(i));
    }
    auto enabledRange = [&](size_t i, int& x0, int& y0, int& x1, int& y1) {
        const std::array<int32_t, 4>& r = ranges[i];
        if (r[0] < 0) return false;
        x0 = r[0];
        y0 = r[1];
        x1 = r[2];
        y1 = r[3];
        return true;
    };
    FileInCells(c.gridWidth, c.gridHeight, triangles.size(), enabledRange, c.cellStart, c.cellTriangles);
}

}  // namespace

tMeshQueryCache& tMesh::QueryCache() const
{
    // The walls are the nav mesh's outline (the union of the enabled
    // triangles), so that a straight walk and a route agree on them.
    if (!m_queryCache.valid) {
        const tNavMesh& nav = NavMesh();
        std::vector<std::pair<int32_t, int32_t>> outline;
        nav.Outline(outline);
        FillQueryCache(m_queryCache, nav.FloatPoints(), outline);
    }
    return m_queryCache;
}

const tMeshPointGrid& tMesh::PointGrid() const
{
    if (!m_pointGrid.valid) FillPointGrid(m_pointGrid, m_vertices, m_triangles);
    return m_pointGrid;
}

namespace {

// The lowest-numbered enabled triangle holding p (mesh coordinates), -1 for
// none: the first loose one holding it, or an earlier one in p's cell.
// tested counts the triangles looked at.
int32_t FirstTriangleHolding(const tMeshPointGrid& grid, const std::vector<TVec2>& vertices,
                             const std::vector<tMeshTri>& triangles, const TVec2& p, uint64_t& tested)
{
    auto holds = [&](int32_t t) {
        ++tested;
        const tMeshTri& tri = triangles[size_t(t)];
        return PointInTriangle(p, vertices[size_t(tri.vertices[0])], vertices[size_t(tri.vertices[1])],
                               vertices[size_t(tri.vertices[2])]);
    };
    int32_t first = -1;
    for (int32_t t : grid.looseTriangles) {
        if (holds(t)) {
            first = t;
            break;
        }
    }
    const int64_t cell = grid.CellOf(p);
    if (cell < 0) return first;
    for (int32_t k = grid.cellStart[size_t(cell)]; k < grid.cellStart[size_t(cell) + 1]; ++k) {
        const int32_t t = grid.cellTriangles[size_t(k)];
        if (first >= 0 && t > first) break;
        if (holds(t)) return t;
    }
    return first;
}

}  // namespace

int tMesh::PolyCollide(TVec2 point) const { return PolyCollideMesh(ToMesh(point)); }

int tMesh::PolyCollideMesh(const TVec2& meshPoint) const
{
    return FirstTriangleHolding(PointGrid(), m_vertices, m_triangles, meshPoint, m_trianglesTested);
}

namespace {

// SegmentsCross(p1, p2, edge a, edge b) over every boundary edge, kEdgeBlock
// edges at once with the same operations in the same order on every lane:
// true at the first block holding a crossing.
// The segment p1p2 as the crossing test takes it, in lanes.
struct SegmentLanes {
    Lanes P1x, P1y, P2x, P2y, Fx, Fy, nearLimit;
    explicit SegmentLanes(const TVec2& p1, const TVec2& p2, float unit)
        : P1x(Splat(p1.x)), P1y(Splat(p1.y)), P2x(Splat(p2.x)), P2y(Splat(p2.y)), Fx(Splat(p2.x - p1.x)),
          Fy(Splat(p2.y - p1.y)), nearLimit(Splat(0.01f * unit * unit))
    {
    }
};

// SegmentsCross(p1, p2, edge a, edge b) on each lane's edge: true when any
// lane crosses.
inline bool CrossesAnyLane(const SegmentLanes& s, Lanes ax, Lanes ay, Lanes bx, Lanes by)
{
    const Lanes nearLimit = s.nearLimit, lowU = Splat(0.0001f), highU = Splat(0.9999f);
    const LaneMask shared = ((s.P1x == ax) & (s.P1y == ay)) | ((s.P1x == bx) & (s.P1y == by)) |
                            ((s.P2x == ax) & (s.P2y == ay)) | ((s.P2x == bx) & (s.P2y == by));
    const LaneCrossing x = CrossLanes(ax, ay, bx, by, s.P1x, s.P1y, s.Fx, s.Fy, nearLimit);
    const Lanes ua = x.ua, ub = x.ub;
    const LaneMask nearlyParallel = x.nearlyParallel;
    const LaneMask hit = ~shared & ~nearlyParallel & (ua > lowU) & (ua < highU) & (ub > lowU) & (ub < highU);
    return hit[0] | hit[1] | hit[2] | hit[3];
}

bool ScanEdges(const tMeshQueryCache& c, const TVec2& p1, const TVec2& p2)
{
    const SegmentLanes s(p1, p2, c.unit);
    for (size_t start = 0; start < c.edgeAx.size(); start += kEdgeBlock) {
        const Lanes ax = LoadLanes(&c.edgeAx[start]), ay = LoadLanes(&c.edgeAy[start]);
        const Lanes bx = LoadLanes(&c.edgeBx[start]), by = LoadLanes(&c.edgeBy[start]);
        if (CrossesAnyLane(s, ax, ay, bx, by)) return true;
    }
    return false;
}

// A quick look for a crossing before the full scan: the edges filed in the
// edge grid's cells that points along the segment fall in, nearest the
// start first, with the full scan's arithmetic. True only for a crossing
// the full scan finds too; false says nothing (a cell between two points
// may be passed over), and the full scan decides.
bool FindsCrossingNearby(const tMeshQueryCache& c, const TVec2& p1, const TVec2& p2)
{
    if (c.edgeGridWidth == 0) return false;
    const float length = p1.Distance(p2);
    if (!(length < 1e7f)) return false;
    const int steps = std::min(kMaxEdgeGridSteps, int(length / (0.5f * c.edgeCellSize)) + 1);
    const SegmentLanes s(p1, p2, c.unit);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float ax[kEdgeBlock], ay[kEdgeBlock], bx[kEdgeBlock], by[kEdgeBlock];
    size_t filled = 0;
    auto flush = [&] {
        for (size_t k = filled; k < kEdgeBlock; ++k) ax[k] = ay[k] = bx[k] = by[k] = nan;
        filled = 0;
        return CrossesAnyLane(s, LoadLanes(ax), LoadLanes(ay), LoadLanes(bx), LoadLanes(by));
    };
    const TVec2 f = p2 - p1;
    int last = -1;
    for (int i = 0; i <= steps; ++i) {
        const TVec2 q = p1 + f * (float(i) / float(steps));
        const float gx = (q.x - c.edgeGridOrigin.x) / c.edgeCellSize, gy = (q.y - c.edgeGridOrigin.y) / c.edgeCellSize;
        if (!(gx >= 0.0f && gy >= 0.0f && gx < float(c.edgeGridWidth) && gy < float(c.edgeGridHeight))) continue;
        const int cell = int(gy) * c.edgeGridWidth + int(gx);
        if (cell == last) continue;
        last = cell;
        for (int32_t k = c.edgeCellStart[size_t(cell)]; k < c.edgeCellStart[size_t(cell) + 1]; ++k) {
            const size_t e = size_t(c.edgeCellEdges[size_t(k)]);
            ax[filled] = c.edgeAx[e];
            ay[filled] = c.edgeAy[e];
            bx[filled] = c.edgeBx[e];
            by[filled] = c.edgeBy[e];
            if (++filled == kEdgeBlock && flush()) return true;
        }
    }
    return filled > 0 && flush();
}

// Appends the parameters along p1p2 (inside (low, high)) of the meeting
// points described at kContactDistance. Edges whose bounds lie well away
// from the segment's, or whose ends both lie well to one side of its line
// (farther than any meeting point can be), are passed over before the
// divisions.
void GatherContacts(const tMeshQueryCache& c, const TVec2& p1, const TVec2& p2, float low, float high,
                    std::vector<float>& contacts)
{
    const float fx = p2.x - p1.x, fy = p2.y - p1.y;
    const Lanes P1x = Splat(p1.x), P1y = Splat(p1.y);
    const Lanes Fx = Splat(fx), Fy = Splat(fy);
    const float unit = c.unit, contactDistance = kContactDistance * unit;
    const Lanes nearLimit = Splat(0.01f * unit * unit);
    const float ff = fx * fx + fy * fy;
    const Lanes nearSquared = Splat(contactDistance * contactDistance * ff);
    const Lanes lowT = Splat(low), highT = Splat(high), lowDot = Splat(low * ff), highDot = Splat(high * ff);
    const Lanes lowS = Splat(-kContactSlack), highS = Splat(1.0f + kContactSlack);
    const float margin = 2.0f * (contactDistance + kContactSlack * (std::sqrt(ff) + c.longestEdge)) + unit;
    const Lanes boxLx = Splat(std::min(p1.x, p2.x) - margin), boxHx = Splat(std::max(p1.x, p2.x) + margin);
    const Lanes boxLy = Splat(std::min(p1.y, p2.y) - margin), boxHy = Splat(std::max(p1.y, p2.y) + margin);
    // The same margin across the segment's line, in cross-product units.
    const Lanes lineMargin = Splat(margin * std::sqrt(ff)), noLineMargin = Splat(-margin * std::sqrt(ff));
    for (size_t start = 0; start < c.edgeAx.size(); start += kEdgeBlock) {
        const Lanes ax = LoadLanes(&c.edgeAx[start]), ay = LoadLanes(&c.edgeAy[start]);
        const Lanes bx = LoadLanes(&c.edgeBx[start]), by = LoadLanes(&c.edgeBy[start]);
        const LaneMask inBox = ((ax <= boxHx) | (bx <= boxHx)) & ((ax >= boxLx) | (bx >= boxLx)) &
                               ((ay <= boxHy) | (by <= boxHy)) & ((ay >= boxLy) | (by >= boxLy));
        if (!(inBox[0] | inBox[1] | inBox[2] | inBox[3])) continue;
        const Lanes wax = ax - P1x, way = ay - P1y, wbx = bx - P1x, wby = by - P1y;
        const Lanes crossA = Fx * way - Fy * wax, crossB = Fx * wby - Fy * wbx;
        const LaneMask oneSide = ((crossA > lineMargin) & (crossB > lineMargin)) |
                                 ((crossA < noLineMargin) & (crossB < noLineMargin));
        const LaneMask possible = inBox & ~oneSide;
        if (!(possible[0] | possible[1] | possible[2] | possible[3])) continue;
        const LaneCrossing x = CrossLanes(ax, ay, bx, by, P1x, P1y, Fx, Fy, nearLimit);
        const Lanes ua = x.ua, ub = x.ub;
        const LaneMask nearlyParallel = x.nearlyParallel;
        // The edge meets the segment (end points and slack included).
        const LaneMask meets = ~nearlyParallel & (ua >= lowS) & (ua <= highS) & (ub >= lowS) & (ub <= highS) &
                               (ua > lowT) & (ua < highT);
        // An edge end close to the segment, at its projection (the
        // parameter times |f|^2, divided only for the ends taken).
        const Lanes dotA = wax * Fx + way * Fy, dotB = wbx * Fx + wby * Fy;
        const LaneMask nearA = (crossA * crossA <= nearSquared) & (dotA > lowDot) & (dotA < highDot);
        const LaneMask nearB = (crossB * crossB <= nearSquared) & (dotB > lowDot) & (dotB < highDot);
        const LaneMask any = meets | nearA | nearB;
        if (!(any[0] | any[1] | any[2] | any[3])) continue;
        for (size_t k = 0; k < kEdgeBlock; ++k) {
            if (meets[k]) contacts.push_back(ua[k]);
            if (nearA[k]) contacts.push_back(dotA[k] / ff);
            if (nearB[k]) contacts.push_back(dotB[k] / ff);
        }
    }
}

// The geometry a straight-walk test runs on.
struct WalkGeometry {
    tMeshQueryCache& cache;
    const tMesh& mesh;  // its point tests (its point grid made at the first)
    TVec2 offset, scale;

    TVec2 ToMesh(const TVec2& p) const { return TVec2(p.x / scale.x - offset.x, p.y / scale.y - offset.y); }
    // PolyCollide(point) != -1 for a point in mesh coordinates.
    bool OnMeshAt(const TVec2& p) const { return mesh.PolyCollideMesh(p) >= 0; }
    // tMesh::CanWalkStraight over this geometry.
    bool WalkStraight(const TVec2& a, const TVec2& b) const
    {
        const tMeshQueryCache& c = cache;
        const TVec2 p1 = ToMesh(a), p2 = ToMesh(b);
        const float length = p1.Distance(p2);
        std::vector<float>& contacts = c.contacts;
        contacts.clear();
        if (FindsCrossingNearby(c, p1, p2) || ScanEdges(c, p1, p2)) return false;
        if (!OnMeshAt(ToMesh((a + b) / 2.0f))) return false;
        // A segment too short to hold a piece has no meeting points to look at.
        const float pieceMin = kPieceMin * c.unit;
        if (length < 2.0f * pieceMin) return true;
        const float low = pieceMin / length;
        // Most segments cross an edge; only the others gather meeting points.
        GatherContacts(c, p1, p2, low, 1.0f - low, contacts);
        if (contacts.empty()) return true;
        std::sort(contacts.begin(), contacts.end());
        contacts.push_back(1.0f);
        const TVec2 f = p2 - p1;
        float from = 0.0f;
        for (float to : contacts) {
            if ((to - from) * length >= pieceMin && !OnMeshAt(p1 + f * ((from + to) * 0.5f))) return false;
            from = to;
        }
        return true;
    }
};

}  // namespace

bool tMesh::CrossesBoundary(const TVec2& a, const TVec2& b) const
{
    return ScanEdges(QueryCache(), ToMesh(a), ToMesh(b));
}

bool tMesh::TouchesBoundary(const TVec2& a, const TVec2& b) const
{
    const TVec2 p1 = ToMesh(a), p2 = ToMesh(b);
    for (const auto& [ia, ib] : m_boundaryEdges) {
        if (SegmentsIntersect(p1, p2, m_vertices[size_t(ia)], m_vertices[size_t(ib)])) return true;
    }
    return false;
}

bool tMesh::CanWalkStraight(const TVec2& a, const TVec2& b) const
{
    return WalkGeometry{QueryCache(), *this, m_offset, m_scale}.WalkStraight(a, b);
}

}  // namespace TR50
