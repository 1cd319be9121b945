// tNavMesh: the path search's view of a walk mesh. See navmesh.h.
//
// Whatever the floor holds, the build is bounded by the triangle count:
// triangles naming a vertex out of range or twice are left out (they hold
// no area and join nothing), an edge joins two triangles only when exactly
// two share it, in opposite directions, a vertex's fans are found by
// sorting its triangles once, not by comparing them in pairs, and a merge
// copies at most kMaxPolygonCorners corners.
#include "core/nav/navmesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <set>
#include <utility>

#include "core/nav/navgeometry.h"
#include "core/nav/navoutline.h"
#include "core/nav/navtriangulation.h"

namespace TR50 {

namespace {

// The weld's grid: the floor's extent mapped onto kGridSpan integer units
// from its lowest corner, so that which corners weld depends on the
// floor's shape alone, at any scale and offset.
constexpr int64_t kGridSpan = int64_t(1) << 29;
struct tGridPoint {
    int64_t x = 0, y = 0;
};

constexpr int kMaxGridSide = 512;
constexpr int kMaxCellsPerTriangle = 64;
constexpr int kMergePasses = 4;
// A triangle whose shortest side is under this fraction of the floor's
// extent (twice the weld's distance) may be folded by the weld
// (LeaveOutFar).
constexpr double kFold = 0x1p-19;

// How far outside its sides PointInTriangle may still accept a point of
// this triangle (an upper bound); infinity for a non-finite one, 0 for a
// flat one (it holds no point). NavPointInTriangle moves each side out by
// NavSideTolerance, the corners by at most that over the sine of half the
// smallest angle, and never past the triangle's bounds widened by it.
double ToleranceReach(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double area2 = std::fabs(Orient(a, b, c));
    auto squared = [](const tNavPoint& p, const tNavPoint& q) { return (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y); };
    const double longest2 = std::max({squared(a, b), squared(b, c), squared(c, a)});
    if (!std::isfinite(area2) || !std::isfinite(longest2)) return inf;
    if (area2 == 0.0) return 0.0;
    const double tolerance = NavSideTolerance(a, b, c);
    return std::min(tolerance * 2.0 * longest2 / area2, tolerance * std::numbers::sqrt2);
}

// ToleranceReach(a, b, c) <= limit. It is at most sqrt(2) times the side
// tolerance, kSideTolerance times the longest side: where that is within
// the limit by more than its roundings (a part in 1e9), it is so without
// the sides' lengths.
bool ReachWithin(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c, double limit)
{
    const double abx = b.x - a.x, aby = b.y - a.y, bcx = c.x - b.x, bcy = c.y - b.y, cax = a.x - c.x, cay = a.y - c.y;
    const double longest2 = MaxOf(abx * abx + aby * aby, bcx * bcx + bcy * bcy, cax * cax + cay * cay);
    if (2.0 * kSideTolerance * kSideTolerance * longest2 * (1.0 + 1e-9) <= limit * limit && limit >= 0.0) return true;
    return ToleranceReach(a, b, c) <= limit;
}

// A triangle of the floor whose longest side squared is at most 32 times
// twice its area (area2): ReachWithin(a, b, c, limit) holds for it, for a
// limit of half the grids' margin, without measuring. Any triangle's
// tolerance reaches at most sqrt(2) times its side tolerance (never past its
// bounds widened by it): its corners lie within the floor's extent F, so
// that is at most kSideTolerance * 1.5 F * 1.5 (under 5e-6 F), against the
// margin's half, 5e-4 F.
constexpr double kWellShaped = 32.0;
bool WellShaped(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c, double area2)
{
    const double abx = b.x - a.x, aby = b.y - a.y, bcx = c.x - b.x, bcy = c.y - b.y, cax = a.x - c.x, cay = a.y - c.y;
    const double longest2 = MaxOf(abx * abx + aby * aby, bcx * bcx + bcy * bcy, cax * cax + cay * cay);
    const double area = std::fabs(area2);
    return longest2 <= kWellShaped * area && area < std::numeric_limits<double>::infinity();
}

double DistanceToSegment(const tNavPoint& p, const tNavPoint& a, const tNavPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
    const double t = length > 0.0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0.0;
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

// 0 inside the triangle (counter-clockwise), else the distance to its sides.
double DistanceToTriangle(const tNavPoint& p, const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    if (Orient(a, b, p) >= 0.0 && Orient(b, c, p) >= 0.0 && Orient(c, a, p) >= 0.0) return 0.0;
    return std::min({DistanceToSegment(p, a, b), DistanceToSegment(p, b, c), DistanceToSegment(p, c, a)});
}

constexpr double kHalfTurn = std::numbers::pi;

}  // namespace

// The kept triangles' bounds, and the least of their shortest sides
// squared.
struct tNavMesh::tFloorBounds {
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    double least2 = std::numeric_limits<double>::infinity();

    void Add(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
    {
        minX = MinOf(minX, a.x, b.x, c.x);
        minY = MinOf(minY, a.y, b.y, c.y);
        maxX = MaxOf(maxX, a.x, b.x, c.x);
        maxY = MaxOf(maxY, a.y, b.y, c.y);
        least2 = MinOf(least2, SquaredDistance(a, b), SquaredDistance(b, c), SquaredDistance(c, a));
    }
    double Extent() const { return std::max(maxX - minX, maxY - minY); }
};

struct tNavMesh::tBuild {
    // Per triangle edge (triangle times 4 plus edge): the edge across it
    // in the same numbering, -1 where nothing joins.
    std::vector<int32_t> across;
    // Per vertex: on the boundary of the triangulation (an edge with
    // nothing across).
    std::vector<uint8_t> boundary;
    // The polygons being merged, each a ring of triangle edges (triangle
    // times 4 plus edge, the edge from that corner to the next): next and
    // prev lead round it, and a merge splices two rings. Each triangle
    // starts as a polygon of its own; owner leads from a triangle to the
    // polygon that took it in, whose ring starts at its edge first and
    // has cornerCount edges. The tables keep their memory from build to
    // build, as do the joins to try.
    std::vector<int32_t> next, prev, first;
    std::vector<uint8_t> cornerCount;  // at most kMaxPolygonCorners
    // A join: its edge and its order (~OrderKey of its length squared: the
    // longest first), in two halves (12 bytes a join).
    struct Join {
        uint32_t orderLow, orderHigh;
        int32_t edge;
        uint64_t Order() const { return uint64_t(orderHigh) << 32 | orderLow; }
    };
    std::vector<Join> joins, joinScratch;
    std::vector<int32_t> owner;
    // MarkCorners: the places walked (triangle times 4 plus corner, a bit
    // each), and the fan walked.
    std::vector<uint64_t> walked;
    std::vector<int32_t> fanRun;
    // Per triangle: its number in the floor's list (-1 for a triangle of
    // the union's own triangulation), and WellShaped (its tolerance
    // plainly within the grids' reach).
    std::vector<int32_t> source;
    std::vector<uint8_t> shaped;
    // Per triangle of the triangulation: its orientation's sign.
    std::vector<int8_t> sign;
    // The floor's triangles kept for Locate should the re-triangulation
    // change them (Triangulate); all of them once the union is
    // triangulated anew (drawnKept).
    std::vector<Tri> floorTris;
    bool drawnKept = false;
    // The floor's grid: its extent mapped onto kGridSpan units from its
    // lowest corner.
    double gridX = 0.0, gridY = 0.0, gridScale = 1.0;
    // PairEdges: every edge is run by one triangle, or by two in opposite
    // directions (the triangles may tile the floor as drawn); the edges
    // that do not cancel, as (from, to) in the direction they count.
    bool paired = true;
    std::vector<std::pair<int32_t, int32_t>> loose;
    // The weld's ends by cell.
    std::vector<uint64_t> cells, cellScratch;
    // PairEdges' scratch: where each vertex's edges end, and the edges
    // (edgeRoom of them; every one written before it is read, so not
    // cleared).
    std::vector<int32_t> edgeStart;
    std::unique_ptr<uint64_t[]> edges;
    size_t edgeRoom = 0;
    // The floor's triangles as they are collected and turned (corners
    // counter-clockwise on the grid, then the sign of the area in the
    // mesh's coordinates), which the re-triangulation then reduces in
    // place, and its working tables.
    tFloorTriangulation triangulation;

    // A point on the floor's grid, rounded to the nearest unit: from 0 to
    // kGridSpan for every vertex a kept triangle names (those lie within
    // the extent); 0 for any other (never read).
    tGridPoint Grid(const tNavPoint& p) const
    {
        const double x = (p.x - gridX) * gridScale, y = (p.y - gridY) * gridScale;
        return x >= 0.0 && x <= double(kGridSpan) && y >= 0.0 && y <= double(kGridSpan)
                   ? tGridPoint{int64_t(x + 0.5), int64_t(y + 0.5)}
                   : tGridPoint{};
    }

    // Empties every table, keeping its memory for this build.
    void Reset()
    {
        across.clear();
        boundary.clear();
        owner.clear();
        sign.clear();
        floorTris.clear();
        drawnKept = false;
        paired = true;
        loose.clear();
        triangulation.tris.clear();
        triangulation.across.clear();
    }

    int32_t Find(int32_t x)
    {
        while (owner[size_t(x)] != x) x = owner[size_t(x)] = owner[size_t(owner[size_t(x)])];
        return x;
    }
};

namespace {

std::atomic<uint64_t> s_builds{0};

// Vertices closer than this many grid units (a millionth of the floor's
// extent) are one.
constexpr int64_t kWeldUnits = kGridSpan >> 20;

}  // namespace

uint64_t tNavMesh::Builds() { return s_builds.load(std::memory_order_relaxed); }

tNavMesh::tNavMesh(const tNavFloor& floor, int maxCorners)
{
    s_builds.fetch_add(1, std::memory_order_relaxed);
    // The build's tables live on between builds on one thread: a rebuild
    // (a door switched, a bake) reuses their memory rather than taking
    // fresh pages from the system and clearing them, about a sixth of a
    // large floor's build. They hold nothing from one build to the next.
    thread_local tBuild build;
    build.Reset();
    CollectFloor(floor, build);
    PairEdges(build);
    if (Weld(build)) PairEdges(build);
    Unite(build);
    FindBoundary(build);
    Triangulate(build);
    MarkCorners(build);
    MergePolygons(build, std::clamp(maxCorners, 3, kMaxPolygonCorners));
    LinkPolygons(build);
    ListFans();
    LabelParts();
    BuildGrids();
    m_facts.Build(*this);
}

tNavMesh::~tNavMesh() = default;

// The floor's points, and its triangles in the author's order, each turned
// counter-clockwise as it is taken (its Turn; either winding is floor).
// Triangles naming a vertex out of range or twice, or without area, are
// left out; so are those with a corner that is not finite or 1e15 or more
// in size (LeftOut). The kept triangles' extent sets the floor's grid.
void tNavMesh::CollectFloor(const tNavFloor& floor, tBuild& build)
{
    const auto& vertices = floor.vertices;
    m_floatPoints = vertices;
    m_points.reserve(vertices.size());
    for (const TVec2& v : vertices) m_points.push_back({double(v.x), double(v.y)});
    const size_t vertexCount = vertices.size();
    m_leftOut.clear();
    auto& tris = build.triangulation.tris;
    tris.reserve(floor.triangles.size());
    build.source.resize(floor.triangles.size());
    build.shaped.resize(floor.triangles.size());
    size_t kept = 0;
    // The kept triangles' bounds and shortest side squared, for LeaveOutFar
    // and the grid, taken as they pass.
    tFloorBounds bounds;
    for (size_t i = 0; i < floor.triangles.size(); ++i) {
        const auto& tri = floor.triangles[i];
        const int32_t a = tri[0], b = tri[1], c = tri[2];
        // Out of range (the largest as unsigned: negative ones are out
        // too) or naming a vertex twice: one test for all (most triangles
        // pass).
        if ((std::max({uint32_t(a), uint32_t(b), uint32_t(c)}) >= vertexCount) | (a == b) | (b == c) | (a == c)) continue;
        const tNavPoint &pa = m_points[size_t(a)], &pb = m_points[size_t(b)], &pc = m_points[size_t(c)];
        const double coord =
            MaxOf(std::fabs(pa.x), std::fabs(pa.y), std::fabs(pb.x), std::fabs(pb.y), std::fabs(pc.x), std::fabs(pc.y));
        // Not a number when a corner is not finite.
        if (!(coord < 1e15) || std::isnan(Orient(pa, pb, pc))) {
            m_leftOut.push_back(int32_t(i));
            continue;
        }
        // No area (Orientation finds the corners in a line) is no floor.
        const int turn = Turn(a, b, c, build.shaped[kept]);
        if (turn == 0) continue;
        tris.push_back({a, turn > 0 ? b : c, turn > 0 ? c : b, 1});
        build.source[kept++] = int32_t(i);
        bounds.Add(pa, pb, pc);
    }
    build.source.resize(kept);
    build.shaped.resize(kept);
    m_farOut.assign(m_leftOut.size(), 0);
    if (LeaveOutFar(build, bounds)) {
        bounds = tFloorBounds();
        for (const auto& tri : tris) bounds.Add(m_points[size_t(tri[0])], m_points[size_t(tri[1])], m_points[size_t(tri[2])]);
    }
    kept = tris.size();
    const double extent = kept ? bounds.Extent() : 0.0;
    // The grids' cells reach this far past their triangles: a thousandth
    // of the floor's size (the point test's tolerance is relative to the
    // triangle, so the same at any offset).
    m_margin = extent > 0.0 ? 1e-3 * extent : 1.0;
    build.gridX = kept ? bounds.minX : 0.0;
    build.gridY = kept ? bounds.minY : 0.0;
    build.gridScale = extent > 0.0 ? double(kGridSpan) / extent : 1.0;
}

// Where the floor's extent would make the weld fold some triangle (its
// shortest side under kFold of the extent, twice the weld's distance), the
// floor is kept by its parts: triangles sharing a corner are one part, but
// a triangle the snap could not hold even on its own (its shortest side
// under kFold of its own extent: a needle to a corner drawn far away) is a
// part of its own. The part with the most area among those made of
// triangles the snap holds alone is kept, then each other part, nearest
// first, unless the extent it adds would fold a triangle kept so far that
// did not fold before: such parts are left out (FarOut). One corner drawn at 9.99e14 on
// a room's corners is left out; a village with a road to a room far away,
// or a huge room with tiny teeth, keeps all it has.
bool tNavMesh::LeaveOutFar(tBuild& build, const tFloorBounds& bounds)
{
    auto& tris = build.triangulation.tris;
    const size_t n = tris.size();
    // No triangle the extent folds (the common floor): nothing to do.
    if (n < 2 || !(std::sqrt(bounds.least2) < kFold * bounds.Extent())) return false;
    struct Box {
        double x0, y0, x1, y1;
        double Extent() const { return std::max(x1 - x0, y1 - y0); }
        void Add(const Box& b)
        {
            x0 = std::min(x0, b.x0);
            y0 = std::min(y0, b.y0);
            x1 = std::max(x1, b.x1);
            y1 = std::max(y1, b.y1);
        }
        double Gap(const Box& b) const { return std::max({b.x0 - x1, x0 - b.x1, b.y0 - y1, y0 - b.y1, 0.0}); }
    };
    std::vector<Box> box(n);
    std::vector<double> shortest(n);
    for (size_t t = 0; t < n; ++t) {
        const tNavPoint &a = m_points[size_t(tris[t][0])], &b = m_points[size_t(tris[t][1])], &c = m_points[size_t(tris[t][2])];
        box[t] = {MinOf(a.x, b.x, c.x), MinOf(a.y, b.y, c.y), MaxOf(a.x, b.x, c.x), MaxOf(a.y, b.y, c.y)};
        shortest[t] = std::sqrt(MinOf(SquaredDistance(a, b), SquaredDistance(b, c), SquaredDistance(c, a)));
    }
    // The parts: the corners of triangles that hold on their own joined.
    const size_t vertexCount = m_points.size();
    std::vector<int32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<uint8_t> holds(n);
    for (size_t t = 0; t < n; ++t) {
        holds[t] = !(shortest[t] < kFold * box[t].Extent());
        if (!holds[t]) continue;
        const int32_t a = FindRoot(parent, tris[t][0]), b = FindRoot(parent, tris[t][1]), c = FindRoot(parent, tris[t][2]);
        const int32_t low = std::min({a, b, c});
        parent[size_t(a)] = parent[size_t(b)] = parent[size_t(c)] = low;
    }
    std::vector<int32_t> unitOf(n), unitAt(vertexCount, -1);
    // A part: its bounds, its area, whether its triangles hold alone.
    struct Unit {
        Box box;
        double area = 0.0;
        bool holds = true;
    };
    std::vector<Unit> units;
    for (size_t t = 0; t < n; ++t) {
        int32_t u = -1;
        if (holds[t]) u = unitAt[size_t(FindRoot(parent, tris[t][0]))];
        if (u < 0) {
            u = int32_t(units.size());
            units.push_back({box[t], 0.0, holds[t] != 0});
            if (holds[t]) unitAt[size_t(FindRoot(parent, tris[t][0]))] = u;
        }
        Unit& unit = units[size_t(u)];
        unit.box.Add(box[t]);
        unit.area += std::fabs(Orient(m_points[size_t(tris[t][0])], m_points[size_t(tris[t][1])], m_points[size_t(tris[t][2])]));
        unitOf[t] = u;
    }
    size_t bulk = 0;
    for (size_t u = 1; u < units.size(); ++u)
        if (std::pair(units[u].holds, units[u].area) > std::pair(units[bulk].holds, units[bulk].area)) bulk = u;
    // The others nearest the bulk first (in order of number among equals).
    std::vector<int32_t> order;
    for (size_t u = 0; u < units.size(); ++u)
        if (u != bulk) order.push_back(int32_t(u));
    std::stable_sort(order.begin(), order.end(), [&](int32_t p, int32_t q) {
        return units[bulk].box.Gap(units[size_t(p)].box) < units[bulk].box.Gap(units[size_t(q)].box);
    });
    // The kept triangles' shortest sides, by unit and in order.
    std::vector<std::vector<double>> sides(units.size());
    for (size_t t = 0; t < n; ++t) sides[size_t(unitOf[t])].push_back(shortest[t]);
    std::multiset<double> keptSides(sides[bulk].begin(), sides[bulk].end());
    std::vector<uint8_t> keep(units.size(), 0);
    keep[bulk] = 1;
    Box keptBox = units[bulk].box;
    for (const int32_t u : order) {
        Box grown = keptBox;
        grown.Add(units[size_t(u)].box);
        const auto folded = keptSides.lower_bound(kFold * keptBox.Extent());
        if (folded != keptSides.end() && *folded < kFold * grown.Extent()) continue;
        keep[size_t(u)] = 1;
        keptBox = grown;
        keptSides.insert(sides[size_t(u)].begin(), sides[size_t(u)].end());
    }
    std::vector<int32_t> far;
    size_t kept = 0;
    for (size_t t = 0; t < n; ++t) {
        if (!keep[size_t(unitOf[t])]) {
            far.push_back(build.source[t]);
            continue;
        }
        tris[kept] = tris[t];
        build.shaped[kept] = build.shaped[t];
        build.source[kept++] = build.source[t];
    }
    if (far.empty()) return false;
    tris.resize(kept);
    build.source.resize(kept);
    build.shaped.resize(kept);
    // Both lists ascending: merged, each marked with its cause.
    std::vector<int32_t> all;
    std::vector<uint8_t> farOut;
    for (size_t i = 0, j = 0; i < m_leftOut.size() || j < far.size();) {
        const bool takeFar = j < far.size() && (i == m_leftOut.size() || far[j] < m_leftOut[i]);
        all.push_back(takeFar ? far[j++] : m_leftOut[i++]);
        farOut.push_back(takeFar ? 1 : 0);
    }
    m_leftOut.swap(all);
    m_farOut.swap(farOut);
    return true;
}

// Which way triangle a, b, c turns (Orientation decides, exactly: 0 without
// area), and its shape (WellShaped) where it has area.
int tNavMesh::Turn(int32_t a, int32_t b, int32_t c, uint8_t& shaped) const
{
    const tNavPoint &pa = m_points[size_t(a)], &pb = m_points[size_t(b)], &pc = m_points[size_t(c)];
    const int turn = Orientation(pa, pb, pc);
    if (turn != 0) shaped = WellShaped(pa, pb, pc, Orient(pa, pb, pc));
    return turn;
}

// Each triangle turned counter-clockwise (its Turn), those naming a corner
// twice or without area dropped.
void tNavMesh::TurnTriangles(tBuild& build)
{
    auto& tris = build.triangulation.tris;
    build.shaped.resize(tris.size());
    size_t kept = 0;
    for (size_t t = 0; t < tris.size(); ++t) {
        const int32_t a = tris[t][0], b = tris[t][1], c = tris[t][2];
        if (a == b || b == c || a == c) continue;
        const int turn = Turn(a, b, c, build.shaped[kept]);
        if (turn == 0) continue;
        build.source[kept] = build.source[t];
        tris[kept++] = {a, turn > 0 ? b : c, turn > 0 ? c : b, 1};
    }
    tris.resize(kept);
    build.source.resize(kept);
    build.shaped.resize(kept);
}

// The ends of the edges that do not cancel closer than kWeldUnits to each
// other become the lowest numbered of them in every triangle (a crack
// between parts drawn apart closes); found through a grid of cells of
// that size. True when anything changed.
bool tNavMesh::Weld(tBuild& build)
{
    // Each end as its cell (x over y, each at most 2^20 cells: 21 bits)
    // over its number (below 2^22), sorted: a cell's ends are together,
    // and the cells of one column in order of y.
    constexpr int kNumberBits = 22;
    if (m_points.size() >= (size_t(1) << kNumberBits)) return false;
    std::vector<uint64_t>& cells = build.cells;
    cells.clear();
    auto cellOf = [](const tGridPoint& g) { return uint64_t(g.x / kWeldUnits) << 21 | uint64_t(g.y / kWeldUnits); };
    // Every end starts a loose edge (a vertex has as many loose edges out
    // as in).
    for (const auto& edge : build.loose)
        cells.push_back(cellOf(build.Grid(m_points[size_t(edge.first)])) << kNumberBits | uint64_t(edge.first));
    RadixSort(cells, build.cellScratch, [](uint64_t cell) { return cell; });
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    std::vector<int32_t> to;
    auto join = [&](int32_t v, int32_t w) {
        const tGridPoint p = build.Grid(m_points[size_t(v)]), q = build.Grid(m_points[size_t(w)]);
        const double dx = double(q.x - p.x), dy = double(q.y - p.y);
        if (dx * dx + dy * dy > double(kWeldUnits) * double(kWeldUnits)) return;
        if (to.empty()) {
            to.resize(m_points.size());
            std::iota(to.begin(), to.end(), 0);
        }
        const int32_t x = FindRoot(to, v), y = FindRoot(to, w);
        if (x != y) to[size_t(std::max(x, y))] = std::min(x, y);
    };
    // Each end against the later ends of its own cell and the cell above
    // it (next in the order), and against the three cells of the next
    // column beside those (found by a second cursor: the first of them
    // moves on as the end does).
    const size_t n = cells.size();
    for (size_t i = 0, side = 0; i < n; ++i) {
        const uint64_t cell = cells[i] >> kNumberBits;
        const int32_t v = int32_t(cells[i] & ((uint64_t(1) << kNumberBits) - 1));
        for (size_t j = i + 1; j < n && (cells[j] >> kNumberBits) <= cell + 1; ++j)
            join(v, int32_t(cells[j] & ((uint64_t(1) << kNumberBits) - 1)));
        const uint64_t next = cell + (uint64_t(1) << 21), low = (cell & 0x1fffff) ? next - 1 : next;
        while (side < n && (cells[side] >> kNumberBits) < low) ++side;
        for (size_t j = side; j < n && (cells[j] >> kNumberBits) <= next + 1; ++j)
            join(v, int32_t(cells[j] & ((uint64_t(1) << kNumberBits) - 1)));
    }
    if (to.empty()) return false;
    auto& tris = build.triangulation.tris;
    for (auto& tri : tris)
        for (int k = 0; k < 3; ++k) tri[size_t(k)] = FindRoot(to, tri[size_t(k)]);
    TurnTriangles(build);
    return true;
}

// Edges by their vertex pair, filed by the lower vertex (a counting sort);
// a pair run by exactly two triangles in opposite directions joins them.
// What does not cancel (an edge run by one triangle, or by several not
// in pairs) is left in build.loose, as often as it counts, in the
// direction it counts.
void tNavMesh::PairEdges(tBuild& build) const
{
    const auto& tris = build.triangulation.tris;
    const size_t triCount = tris.size(), vertexCount = m_points.size();
    build.across.resize(triCount * 4);
    int32_t* const across = build.across.data();
    build.loose.clear();
    build.paired = true;
    std::vector<int32_t>& start = build.edgeStart;
    start.assign(vertexCount + 1, 0);
    for (const auto& tri : tris) {
        ++start[size_t(std::min(tri[0], tri[1])) + 1];
        ++start[size_t(std::min(tri[1], tri[2])) + 1];
        ++start[size_t(std::min(tri[2], tri[0])) + 1];
    }
    for (size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
    if (build.edgeRoom < triCount * 3) {
        build.edges.reset(new uint64_t[triCount * 3]);
        build.edgeRoom = triCount * 3;
    }
    uint64_t* edges = build.edges.get();
    int32_t* const fill = start.data();
    // Each edge as its upper vertex over its slot (triangle times 4 plus
    // edge) and a bit that tells whether it runs from the lower vertex.
    auto file = [&](int32_t a, int32_t b, uint32_t slot) {
        const bool up = a < b;
        edges[size_t(fill[size_t(up ? a : b)]++)] = uint64_t(uint32_t(up ? b : a)) << 32 | slot << 1 | uint32_t(up);
    };
    for (size_t t = 0; t < triCount; ++t) {
        const int32_t* v = tris[t].data();
        const uint32_t slot = uint32_t(t * 4);
        file(v[0], v[1], slot);
        file(v[1], v[2], slot + 1);
        file(v[2], v[0], slot + 2);
        across[slot + 3] = -1;
    }
    // After the fill, start[v] is where v's file ends and v + 1's begins.
    for (size_t v = 0, begin = 0; v < vertexCount; ++v) {
        const size_t end = size_t(start[v]);
        SortEdgeFile(edges + begin, edges + end);
        for (size_t i = begin; i < end;) {
            const uint64_t upper = edges[i] >> 32;
            size_t j = i + 1;
            while (j != end && edges[j] >> 32 == upper) ++j;
            if (j - i == 2 && ((edges[i] ^ edges[i + 1]) & 1)) {
                const uint32_t p = uint32_t(edges[i]) >> 1, q = uint32_t(edges[i + 1]) >> 1;
                across[p] = int32_t(q);
                across[q] = int32_t(p);
                i = j;
                continue;
            }
            int net = 0;
            for (size_t a = i; a != j; ++a) {
                across[uint32_t(edges[a]) >> 1] = -1;
                net += (edges[a] & 1) ? 1 : -1;
            }
            build.paired = build.paired && j - i == 1;
            for (; net > 0; --net) build.loose.emplace_back(int32_t(v), int32_t(upper));
            for (; net < 0; ++net) build.loose.emplace_back(int32_t(upper), int32_t(v));
            i = j;
        }
        begin = end;
    }
}

// The floor is the union of its triangles: the sides that do not cancel go
// to the triangulation library (navoutline.h), which either proves the
// drawn triangles conforming (they stay) or gives the union's own
// conforming triangulation, with the corners where sides cross as new
// vertices; the drawn triangles are then kept for Locate. A library
// failure is named (Problem) and the drawn triangles route as drawn.
void tNavMesh::Unite(tBuild& build)
{
    if (build.loose.empty()) return;
    tFloorCdt cdt;
    // The weld's distance: a side and a corner outside the floor closer
    // than a corner and a corner that weld join.
    const double snap = double(kWeldUnits) / build.gridScale;
    TriangulateFloor(m_points, build.loose, snap, build.paired, cdt);
    if (!cdt.error.empty()) {
        m_problem = "the floor's triangulation failed (" + cdt.error + "); its triangles route as drawn";
        return;
    }
    if (cdt.roundsSpent)
        m_problem = "the closing rule did not settle in " + std::to_string(kClosingRounds) +
                    " rounds; cracks it had still to close stay walls";
    if (cdt.conforming) return;
    m_points.reserve(m_points.size() + cdt.added.size());
    m_floatPoints.reserve(m_floatPoints.size() + cdt.added.size());
    for (const tNavPoint& p : cdt.added) {
        m_points.push_back(p);
        m_floatPoints.emplace_back(float(p.x), float(p.y));
    }
    auto& tris = build.triangulation.tris;
    build.floorTris.clear();
    build.floorTris.reserve(tris.size());
    for (const auto& tri : tris) build.floorTris.push_back({{tri[0], tri[1], tri[2]}, -1});
    build.drawnKept = true;
    tris.clear();
    tris.reserve(cdt.tris.size());
    for (const auto& tri : cdt.tris) tris.push_back({tri[0], tri[1], tri[2], 1});
    build.source.assign(tris.size(), -1);
    TurnTriangles(build);
    PairEdges(build);
}

// Every vertex of an edge with nothing across is a boundary vertex.
void tNavMesh::FindBoundary(tBuild& build) const
{
    build.boundary.assign(m_points.size(), 0);
    const auto& tris = build.triangulation.tris;
    for (size_t t = 0; t < tris.size(); ++t)
        for (int k = 0; k < 3; ++k)
            if (build.across[t * 4 + size_t(k)] < 0) {
                build.boundary[size_t(tris[t][size_t(k)])] = 1;
                build.boundary[size_t(tris[t][size_t((k + 1) % 3)])] = 1;
            }
}

// The floor reduced to its boundary (navtriangulation.h): inner vertices
// dropped, then the constrained Delaunay triangulation of what is left.
// When anything changed, the floor's own triangles that may hold points
// outside the new ones (within their tolerance) stay for Locate.
void tNavMesh::Triangulate(tBuild& build)
{
    tFloorTriangulation& mesh = build.triangulation;
    // One pass over the triangles before they are replaced: each vertex's
    // place in its last triangle (where the reduction starts its walk
    // round it), and the floor's triangles that can hold points outside
    // the triangulation's, should it change: those at the boundary, or
    // whose tolerance reaches far.
    std::vector<int32_t>& at = mesh.scratch.at;
    at.assign(m_points.size(), -1);
    std::vector<Tri>& outer = build.floorTris;
    if (!build.drawnKept) outer.clear();
    const uint8_t* const boundary = build.boundary.data();
    const uint8_t* const shaped = build.shaped.data();
    for (size_t t = 0; t < mesh.tris.size(); ++t) {
        const std::array<int32_t, 4>& tri = mesh.tris[t];
        const int32_t slot = int32_t(t * 4);
        at[size_t(tri[0])] = slot;
        at[size_t(tri[1])] = slot + 1;
        at[size_t(tri[2])] = slot + 2;
        if (build.drawnKept) continue;
        // At the boundary: the three flags tested at once.
        if ((boundary[size_t(tri[0])] | boundary[size_t(tri[1])] | boundary[size_t(tri[2])]) ||
            !(shaped[t] || ReachWithin(m_points[size_t(tri[0])], m_points[size_t(tri[1])], m_points[size_t(tri[2])],
                                       0.5 * m_margin)))
            outer.push_back({{tri[0], tri[1], tri[2]}, -1});
    }
    mesh.across.swap(build.across);
    const bool same = !ReduceToBoundary(m_points, build.boundary, mesh) && !build.drawnKept;
    build.across.swap(mesh.across);
    build.sign.resize(mesh.tris.size());
    for (size_t t = 0; t < mesh.tris.size(); ++t) build.sign[t] = int8_t(mesh.tris[t][3]);
    m_tris.reserve(mesh.tris.size());
    for (const auto& tri : mesh.tris) m_tris.push_back({{tri[0], tri[1], tri[2]}, -1});
    if (!same) m_floorTris.assign(outer.begin(), outer.end());
}

// Each vertex's fans: the runs of its triangles in which each leads to the
// next across the edge leaving the vertex (edges join only in opposite
// directions, so each triangle has at most one before and one after it
// round the vertex), a run either closed or from a first triangle that
// none leads into. A boundary vertex is a pinch when its triangles fall
// apart into several fans, and reflex when its fan's angles add up to more
// than a half turn (only there can a shortest route bend; corners in a
// line along a wall, and convex ones, never turn it). The fans are walked
// from their firsts, then the closed ones from any triangle not walked
// yet: each place once.
void tNavMesh::MarkCorners(tBuild& build)
{
    const size_t triCount = m_tris.size();
    const size_t vertexCount = m_points.size();
    const int32_t* const across = build.across.data();
    const uint8_t* const meshBoundary = build.boundary.data();
    // A vertex's place in a triangle is triangle times 4 plus its corner
    // there, which is also the edge leaving it: the place after it round
    // the vertex is across that edge (-1 where nothing is), the place
    // before it across the edge arriving.
    auto after = [&](int32_t slot) {
        const int32_t out = across[size_t(slot)];
        return out < 0 ? -1 : (out & ~3) | ((out & 3) == 2 ? 0 : (out & 3) + 1);
    };
    auto first = [&](int32_t slot) { return across[size_t((slot & ~3) | ((slot & 3) == 0 ? 2 : (slot & 3) - 1))] < 0; };
    // The angle of a triangle at its corner k, by angle(y, x).
    auto Angle = [&](const Tri& tri, int k, auto angle) {
        const tNavPoint& o = m_points[size_t(tri.v[k])];
        const tNavPoint& p = m_points[size_t(tri.v[k == 2 ? 0 : k + 1])];
        const tNavPoint& q = m_points[size_t(tri.v[k == 0 ? 2 : k - 1])];
        return angle(std::fabs(Orient(o, p, q)), (p.x - o.x) * (q.x - o.x) + (p.y - o.y) * (q.y - o.y));
    };
    std::vector<uint64_t>& walked = build.walked;
    walked.assign((triCount * 4 + 63) / 64, 0);
    std::vector<int32_t>& run = build.fanRun;
    m_vertexFlags.assign(vertexCount, 0);
    // The fan from start into run, each place marked walked; a vertex's
    // first fan marks it seen, a second makes it a pinch. True for the
    // first.
    auto walk = [&](size_t v, int32_t start) {
        run.clear();
        for (int32_t slot = start; slot >= 0 && !(walked[size_t(slot) >> 6] >> (slot & 63) & 1); slot = after(slot)) {
            walked[size_t(slot) >> 6] |= uint64_t(1) << (slot & 63);
            run.push_back(slot);
        }
        uint8_t& flags = m_vertexFlags[v];
        if (flags & kFanSeen) {
            flags |= kPinch | kReflex;
            return false;
        }
        flags |= kFanSeen;
        return true;
    };
    // The floor turns right at v, from the boundary edge arriving at the
    // fan's first triangle to the one leaving its last (the floor on their
    // left): Orientation decides, the test the search's sides are decided by, so
    // a corner that turns by a hair is reflex as surely as it blocks a line
    // past it. Edges in a line going on are no corner; folded back (the
    // two edges along one ray), the fan's angles tell a slit (a whole turn)
    // from a needle's tip (none), far from a half turn either way.
    auto reflex = [&] {
        const Tri &first = m_tris[size_t(run.front() >> 2)], &last = m_tris[size_t(run.back() >> 2)];
        const int kf = run.front() & 3, kl = run.back() & 3;
        const tNavPoint& o = m_points[size_t(first.v[kf])];
        const tNavPoint& before = m_points[size_t(first.v[kf == 0 ? 2 : kf - 1])];
        const tNavPoint& after = m_points[size_t(last.v[kl == 2 ? 0 : kl + 1])];
        const int turn = Orientation(before, o, after);
        if (turn != 0) return turn < 0;
        if ((o.x - before.x) * (after.x - o.x) + (o.y - before.y) * (after.y - o.y) > 0.0) return false;
        double sum = 0.0;
        for (const int32_t slot : run)
            sum += Angle(m_tris[size_t(slot >> 2)], slot & 3, [](double y, double x) { return std::atan2(y, x); });
        return sum > kHalfTurn;
    };
    // Only the mesh's own boundary vertices (the corners a route is made
    // of) are turned at; they differ from these fans only where an edge is
    // shared by more than two triangles or folded. A vertex's only fan,
    // open, decides whether it is reflex (a second makes it a pinch,
    // reflex too).
    for (size_t t = 0; t < triCount; ++t)
        for (int k = 0; k < 3; ++k) {
            const size_t v = size_t(m_tris[t].v[k]);
            const int32_t slot = int32_t(t * 4 + size_t(k));
            if (meshBoundary[v] && first(slot) && walk(v, slot) && reflex()) m_vertexFlags[v] |= kReflex;
        }
    // What is left of a boundary vertex's triangles are closed fans.
    for (size_t t = 0; t < triCount; ++t)
        for (int k = 0; k < 3; ++k) {
            const size_t v = size_t(m_tris[t].v[k]);
            const int32_t slot = int32_t(t * 4 + size_t(k));
            if (meshBoundary[v] && !(walked[size_t(slot) >> 6] >> (slot & 63) & 1)) walk(v, slot);
        }
    for (uint8_t& flags : m_vertexFlags) flags &= uint8_t(~kFanSeen);
}

// Two polygons join across a shared edge when both ends of the edge stay
// convex (a straight angle allowed) and the union has at most maxCorners
// corners, longest shared edges first. Flat triangles stay alone.
void tNavMesh::MergePolygons(tBuild& build, int maxCorners) const
{
    const size_t triCount = m_tris.size();
    auto corner = [&](size_t t, int k) { return m_tris[t].v[k % 3]; };
    const auto& across = build.across;
    auto &next = build.next, &prev = build.prev;
    // The reduction's working tables are spent (nothing in them is kept
    // from one reduction to the next): their memory, touched already,
    // holds the rings and owners, rather than fresh pages on a first build
    // (the reduction takes what they leave next time).
    auto& spent = build.triangulation.scratch;
    if (spent.across.capacity() > next.capacity()) next.swap(spent.across);
    if (spent.number.capacity() > build.owner.capacity()) build.owner.swap(spent.number);
    if (spent.alive.capacity() > build.first.capacity()) build.first.swap(spent.alive);
    next.resize(triCount * 4);
    prev.resize(triCount * 4);
    build.first.resize(triCount);
    build.cornerCount.assign(triCount, 3);
    build.owner.resize(triCount);
    std::iota(build.owner.begin(), build.owner.end(), 0);
    for (size_t t = 0; t < triCount; ++t) {
        const int32_t e = int32_t(t * 4);
        next[size_t(e)] = e + 1;
        next[size_t(e) + 1] = e + 2;
        next[size_t(e) + 2] = e;
        prev[size_t(e)] = e + 2;
        prev[size_t(e) + 1] = e;
        prev[size_t(e) + 2] = e + 1;
        build.first[t] = e;
    }
    // Flat triangles (no area) stay alone.
    auto flat = [&](size_t t) { return build.sign[t] == 0; };
    // At most one join for every two triangle edges.
    auto& joins = build.joins;
    joins.clear();
    joins.reserve(triCount * 3 / 2);
    for (size_t t = 0; t < triCount; ++t) {
        for (int k = 0; k < 3; ++k) {
            const int32_t other = across[t * 4 + size_t(k)];
            if (other < 0 || size_t(other >> 2) < t || flat(t) || flat(size_t(other >> 2))) continue;
            const tNavPoint &a = m_points[size_t(corner(t, k))], &b = m_points[size_t(corner(t, k + 1))];
            const uint64_t order = ~OrderKey((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
            joins.push_back({uint32_t(order), uint32_t(order >> 32), int32_t(t * 4 + size_t(k))});
        }
    }
    // Longest first, in order of edge among equals (as they were listed).
    RadixSort(joins, build.joinScratch, [](const tBuild::Join& join) { return join.Order(); });
    // Tries the join across edge: true when its two polygons are one
    // (merged now, or before), and the join is done.
    int merges = 1;
    auto join = [&](int32_t edge) {
        const int32_t other = across[size_t(edge)];
        const int32_t pi = build.Find(edge >> 2), qi = build.Find(other >> 2);
        if (pi == qi) return true;
        // Two polygons share the edge: it is on both rings.
        const int np = build.cornerCount[size_t(pi)], nq = build.cornerCount[size_t(qi)];
        // The whole run of edges the two share (in a line, both being
        // convex): p's edges i0 .. i1 against q's edges j1 .. j0.
        int32_t i0 = edge, i1 = edge, j0 = other, j1 = other;
        int shared = 1;
        while (shared < np && shared < nq && across[size_t(next[size_t(i1)])] == prev[size_t(j1)]) {
            i1 = next[size_t(i1)];
            j1 = prev[size_t(j1)];
            ++shared;
        }
        while (shared < np && shared < nq && across[size_t(prev[size_t(i0)])] == next[size_t(j0)]) {
            i0 = prev[size_t(i0)];
            j0 = next[size_t(j0)];
            ++shared;
        }
        if (np + nq - 2 * shared > maxCorners || shared >= np || shared >= nq) return false;
        const int32_t pAfter = next[size_t(i1)], pBefore = prev[size_t(i0)];
        const int32_t qAfter = next[size_t(j0)], qBefore = prev[size_t(j1)];
        const int32_t u = EdgeStart(i0), w = EdgeStart(pAfter);
        if (EdgeStart(j1) != w || EdgeStart(qAfter) != u) return false;
        const int32_t beforeU = EdgeStart(pBefore), afterU = EdgeStart(next[size_t(qAfter)]);
        const int32_t beforeW = EdgeStart(qBefore), afterW = EdgeStart(next[size_t(pAfter)]);
        if (beforeU == afterU || beforeW == afterW) return false;
        if (Orientation(m_points[size_t(beforeU)], m_points[size_t(u)], m_points[size_t(afterU)]) < 0 ||
            Orientation(m_points[size_t(beforeW)], m_points[size_t(w)], m_points[size_t(afterW)]) < 0)
            return false;
        // The union: p from w round to u's corner before, then q from u
        // round to w's corner before.
        next[size_t(pBefore)] = qAfter;
        prev[size_t(qAfter)] = pBefore;
        next[size_t(qBefore)] = pAfter;
        prev[size_t(pAfter)] = qBefore;
        build.first[size_t(pi)] = pAfter;
        build.cornerCount[size_t(pi)] = uint8_t(np + nq - 2 * shared);
        build.owner[size_t(qi)] = pi;
        ++merges;
        return true;
    };
    // A join refused early (the union not convex yet) may fit once its
    // neighbours have merged: a few passes over those still open.
    for (int pass = 0; pass < kMergePasses && merges > 0; ++pass) {
        merges = 0;
        size_t open = 0;
        for (size_t i = 0; i < joins.size(); ++i)
            if (!join(joins[i].edge)) joins[open++] = joins[i];
        joins.resize(open);
    }
}

// The polygons in order, their corners and what lies across each edge;
// the tables sized once, from the polygons' count and corners.
void tNavMesh::LinkPolygons(tBuild& build)
{
    const size_t triCount = m_tris.size();
    const auto& across = build.across;
    size_t polygonCount = 0, cornerCount = 0;
    for (size_t t = 0; t < triCount; ++t)
        if (build.owner[t] == int32_t(t)) {
            ++polygonCount;
            cornerCount += size_t(build.cornerCount[t]);
        }
    // Each triangle edge's place among the polygons' corners, -1 inside a
    // polygon: in the room of the rings' prev, which nothing reads past
    // the merge.
    std::vector<int32_t>& slotOf = build.prev;
    slotOf.assign(triCount * 4, -1);
    m_polyStart.reserve(polygonCount + 1);
    m_polyCorners.reserve(cornerCount);
    m_polyStart.assign(1, 0);
    // The polygons numbered at the triangles that took the others in
    // (the rings' owners), in order; each other triangle then takes its
    // owner's number.
    for (size_t t = 0; t < triCount; ++t) {
        if (build.owner[t] != int32_t(t)) continue;
        m_tris[t].polygon = int32_t(m_polyStart.size() - 1);
        for (int32_t edge = build.first[t], k = 0; k < int32_t(build.cornerCount[t]); ++k, edge = build.next[size_t(edge)]) {
            slotOf[size_t(edge)] = int32_t(m_polyCorners.size());
            m_polyCorners.push_back(EdgeStart(edge));
        }
        m_polyStart.push_back(int32_t(m_polyCorners.size()));
    }
    for (size_t t = 0; t < triCount; ++t) m_tris[t].polygon = m_tris[size_t(build.Find(int32_t(t)))].polygon;
    m_polyAcross.assign(m_polyCorners.size(), -1);
    m_polyAcrossEdge.assign(m_polyCorners.size(), 0);
    for (size_t t = 0; t < triCount; ++t)
        for (int k = 0; k < 3; ++k) {
            const int32_t slot = slotOf[t * 4 + size_t(k)];
            const int32_t other = across[t * 4 + size_t(k)];
            if (slot < 0 || other < 0 || slotOf[size_t(other)] < 0) continue;
            const int32_t polygon = m_tris[size_t(other >> 2)].polygon;
            m_polyAcross[size_t(slot)] = polygon;
            m_polyAcrossEdge[size_t(slot)] = uint8_t(slotOf[size_t(other)] - m_polyStart[size_t(polygon)]);
        }
}

// Each vertex's polygons, in order of polygon and corner: counted into
// m_fanStart[v], summed to each vertex's end, then filed from the last
// back to each vertex's start.
void tNavMesh::ListFans()
{
    const size_t polyCount = PolygonCount(), vertexCount = m_points.size();
    m_fanStart.assign(vertexCount + 1, 0);
    for (int32_t v : m_polyCorners) ++m_fanStart[size_t(v)];
    for (size_t v = 1; v < vertexCount; ++v) m_fanStart[v] += m_fanStart[v - 1];
    m_fanStart[vertexCount] = int32_t(m_polyCorners.size());
    m_fanEntries.resize(m_polyCorners.size());
    for (size_t p = polyCount; p-- > 0;)
        for (int k = Size(int32_t(p)); k-- > 0;)
            m_fanEntries[size_t(--m_fanStart[size_t(Corner(int32_t(p), k))])] = int32_t(p) * kMaxPolygonCorners + k;
}

// The parts: polygons sharing a corner are joined (that covers polygons
// sharing an edge, and parts touching at a pinch), numbered in order of
// their lowest polygon.
void tNavMesh::LabelParts()
{
    const size_t polyCount = PolygonCount();
    std::vector<int32_t> parent(polyCount);
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t v = 0; v + 1 < m_fanStart.size(); ++v) {
        if (FanBegin(int32_t(v)) == FanEnd(int32_t(v))) continue;
        // Each of v's polygons joined to the first: both found at their
        // roots every time (a join may have moved the first's root).
        const int32_t first = FanEntry(FanBegin(int32_t(v))) / kMaxPolygonCorners;
        for (size_t i = FanBegin(int32_t(v)) + 1; i < FanEnd(int32_t(v)); ++i) {
            const int32_t a = FindRoot(parent, first), b = FindRoot(parent, FanEntry(i) / kMaxPolygonCorners);
            if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
        }
    }
    m_polyPart.assign(polyCount, -1);
    m_partCount = 0;
    for (size_t p = 0; p < polyCount; ++p) {
        const int32_t root = FindRoot(parent, int32_t(p));
        if (m_polyPart[size_t(root)] < 0) m_polyPart[size_t(root)] = m_partCount++;
        m_polyPart[p] = m_polyPart[size_t(root)];
    }
}

// The grid over the triangles whose tolerance stays within half the
// margin; the others are tried one by one.
void tNavMesh::TriGrid::Build(const std::vector<tNavPoint>& points, const std::vector<Tri>& tris, double margin)
{
    double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
    std::vector<uint8_t> tight(tris.size(), 0);
    size_t tightCount = 0;
    auto corners = [&](size_t t, tNavPoint& a, tNavPoint& b, tNavPoint& c) {
        a = points[size_t(tris[t].v[0])];
        b = points[size_t(tris[t].v[1])];
        c = points[size_t(tris[t].v[2])];
    };
    for (size_t t = 0; t < tris.size(); ++t) {
        tNavPoint a, b, c;
        corners(t, a, b, c);
        if (!WellShaped(a, b, c, Orient(a, b, c)) && !ReachWithin(a, b, c, 0.5 * margin)) continue;
        tight[t] = 1;
        ++tightCount;
        minX = MinOf(minX, a.x, b.x, c.x);
        minY = MinOf(minY, a.y, b.y, c.y);
        maxX = MaxOf(maxX, a.x, b.x, c.x);
        maxY = MaxOf(maxY, a.y, b.y, c.y);
    }
    if (tightCount > 0) {
        const double w = maxX - minX + 2.0 * margin, h = maxY - minY + 2.0 * margin;
        cell = std::max({std::sqrt(w * h / (2.0 * double(tightCount))), w / kMaxGridSide, h / kMaxGridSide, margin});
        x = minX - margin;
        y = minY - margin;
        width = std::min(kMaxGridSide, int(w / cell) + 1);
        height = std::min(kMaxGridSide, int(h / cell) + 1);
    }
    auto cells = [&](size_t t, int& x0, int& y0, int& x1, int& y1) {
        tNavPoint a, b, c;
        corners(t, a, b, c);
        x0 = std::clamp(int((MinOf(a.x, b.x, c.x) - margin - x) / cell), 0, width - 1);
        x1 = std::clamp(int((MaxOf(a.x, b.x, c.x) + margin - x) / cell), 0, width - 1);
        y0 = std::clamp(int((MinOf(a.y, b.y, c.y) - margin - y) / cell), 0, height - 1);
        y1 = std::clamp(int((MaxOf(a.y, b.y, c.y) + margin - y) / cell), 0, height - 1);
        return (x1 - x0 + 1) * (y1 - y0 + 1) <= kMaxCellsPerTriangle;
    };
    const size_t cellCount = size_t(width) * size_t(height);
    cellStart.assign(cellCount + 1, 0);
    // Each filed triangle's cells (a grid side is at most 512), worked out
    // once for the count and the fill.
    struct Cells {
        int16_t x0, y0, x1, y1;
    };
    thread_local std::vector<Cells> filed;
    filed.resize(tris.size());
    int x0, y0, x1, y1;
    for (size_t t = 0; t < tris.size(); ++t) {
        if (!tight[t] || !cells(t, x0, y0, x1, y1)) {
            tight[t] = 0;
            looseTris.push_back(int32_t(t));
            continue;
        }
        filed[t] = {int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1)};
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx) ++cellStart[size_t(cy) * size_t(width) + size_t(cx) + 1];
    }
    for (size_t i = 0; i < cellCount; ++i) cellStart[i + 1] += cellStart[i];
    cellTris.resize(cellCount ? size_t(cellStart[cellCount]) : 0);
    // Each cell's start moves to its end as it fills (the next cell's
    // start), then all shift back by one.
    for (size_t t = 0; t < tris.size(); ++t) {
        if (!tight[t]) continue;
        const Cells& c = filed[t];
        for (int cy = c.y0; cy <= c.y1; ++cy)
            for (int cx = c.x0; cx <= c.x1; ++cx) cellTris[size_t(cellStart[size_t(cy) * size_t(width) + size_t(cx)]++)] = int32_t(t);
    }
    for (size_t i = cellCount; i > 0; --i) cellStart[i] = cellStart[i - 1];
    if (cellCount) cellStart[0] = 0;
}

template <class Visit>
void tNavMesh::TriGrid::Candidates(const tNavPoint& p, Visit visit) const
{
    if (width > 0) {
        const double fx = (p.x - x) / cell, fy = (p.y - y) / cell;
        if (fx >= 0.0 && fy >= 0.0 && fx < double(width) && fy < double(height)) {
            const size_t c = size_t(fy) * size_t(width) + size_t(fx);
            for (int32_t k = cellStart[c]; k < cellStart[c + 1]; ++k) visit(cellTris[size_t(k)]);
        }
    }
    for (int32_t t : looseTris) visit(t);
}

size_t tNavMesh::TriGrid::Bytes() const
{
    return (cellStart.capacity() + cellTris.capacity() + looseTris.capacity()) * sizeof(int32_t);
}

// The grid over the triangulation, and over the floor's own triangles when
// they differ from it.
void tNavMesh::BuildGrids()
{
    m_grid.Build(m_points, m_tris, m_margin);
    if (!m_floorTris.empty()) m_floorGrid.Build(m_points, m_floorTris, m_margin);
}

bool tNavMesh::Holds(const Tri& tri, const tNavPoint& p) const
{
    return NavPointInTriangle(p, m_points[size_t(tri.v[0])], m_points[size_t(tri.v[1])], m_points[size_t(tri.v[2])]);
}

void tNavMesh::Locate(const tNavPoint& point, std::vector<int32_t>& out) const
{
    const size_t first = out.size();
    const tNavPoint& p = point;
    m_grid.Candidates(point, [&](int32_t t) {
        if (Holds(m_tris[size_t(t)], p)) out.push_back(m_tris[size_t(t)].polygon);
    });
    // A point the floor's own triangles hold, within their tolerance, that
    // the triangulation's miss (its triangles' corners differ, and so do
    // the tolerances' reaches past them): the polygon of the nearest
    // triangle.
    if (out.size() == first && !m_floorTris.empty()) {
        bool onFloor = false;
        m_floorGrid.Candidates(point, [&](int32_t t) { onFloor = onFloor || Holds(m_floorTris[size_t(t)], p); });
        double best = std::numeric_limits<double>::infinity();
        int32_t polygon = -1;
        for (size_t t = 0; onFloor && t < m_tris.size(); ++t) {
            const double d = DistanceToTriangle(point, m_points[size_t(m_tris[t].v[0])], m_points[size_t(m_tris[t].v[1])],
                                                m_points[size_t(m_tris[t].v[2])]);
            if (d < best) {
                best = d;
                polygon = m_tris[t].polygon;
            }
        }
        if (polygon >= 0) out.push_back(polygon);
    }
    std::sort(out.begin() + long(first), out.end());
    out.erase(std::unique(out.begin() + long(first), out.end()), out.end());
}

void tNavMesh::Outline(std::vector<std::pair<int32_t, int32_t>>& out) const
{
    for (int32_t p = 0; size_t(p) < PolygonCount(); ++p)
        for (int k = 0; k < Size(p); ++k)
            if (Across(p, k) < 0) out.emplace_back(Corner(p, k), Corner(p, (k + 1) % Size(p)));
}

size_t tNavMesh::Bytes() const
{
    return sizeof(*this) + m_points.capacity() * sizeof(tNavPoint) + m_floatPoints.capacity() * sizeof(TVec2) +
           (m_tris.capacity() + m_floorTris.capacity()) * sizeof(Tri) + m_grid.Bytes() + m_floorGrid.Bytes() + m_facts.Bytes() + m_vertexFlags.capacity() + m_polyAcrossEdge.capacity() +
           (m_polyStart.capacity() + m_polyCorners.capacity() + m_polyAcross.capacity() + m_fanStart.capacity() +
            m_fanEntries.capacity() + m_polyPart.capacity()) *
               sizeof(int32_t);
}

}  // namespace TR50
