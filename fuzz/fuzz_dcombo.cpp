// Fuzz target: the walk-mesh reader (".dcombo") through the engine's file
// layer, then the queries on what it loaded. Bounds: inputs of at most
// 64 KiB (the reader itself refuses files above 16 MiB).
// Oracles: a failed load leaves every table empty; a loaded mesh has every
// triangle vertex index below the vertex count and every label index below
// the polygon-label count; neighbour lists hold enabled triangles sharing an
// edge, ascending, filled from the front; boundary edges are ordered pairs of
// vertices in range, each vertex in the boundary map; PolyCollide answers -1
// or a triangle that contains the point; nearest points lie inside the
// vertices' bounding box, are the "nothing near" (0, 0), or are the point
// itself when a triangle holds it; rebuilding the
// boundary, and switching a label off and on again, give the same tables.
// Paths: the straight-walk test answers as the plain scans over the edges
// and triangles do (no strict crossing, the midpoint on the mesh, and the
// middle of every piece between the points where the boundary meets the
// segment on the mesh too), so it never allows what the crossing and
// midpoint checks alone refuse; on a mesh of well-shaped triangles every
// point along a leg it allows lies on the mesh or within 0.1 of a triangle;
// both searches leave a finite waypoint (the target, or
// for the shortest route a boundary vertex) and a route of finite points
// that ends at the start and, when it holds more, begins at the target.
// Nav mesh: every polygon has 3 to kMaxPolygonCorners corners in range and
// a part in range, turns left or straight at each (triangles aside, checked
// when the coordinates are in range), and each edge's neighbour, in the same
// part, points back across the same edge.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/file/path.h"
#include "fuzzsupport.h"
#include "game/world/mesh.h"
#include "core/nav/navmesh.h"
#include "game/world/pathfind.h"
#include "support/exhaustivereach.h"
#include "support/pathfinder.h"
#include "support/plainwalk.h"

using namespace TR50;
using TR50Test::Finder;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

struct Box {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool Holds(const TVec2& p) const
    {
        if (p == TVec2(0, 0)) return true;
        const float e = 0.05f;
        return p.x >= minX - e && p.x <= maxX + e && p.y >= minY - e && p.y <= maxY + e;
    }
};

bool SharesEdge(const tMeshTri& a, const tMeshTri& b)
{
    int count = 0;
    for (int32_t v : a.vertices) count += (v == b.vertices[0] || v == b.vertices[1] || v == b.vertices[2]);
    return count == 2;
}

void CheckTables(const tMesh& mesh)
{
    const auto& vertices = mesh.GetVertices();
    const auto& tris = mesh.GetTriangles();
    for (const auto& [label, index] : mesh.GetVertexLabels()) Check(mesh.IsVertexIndex(index));
    for (size_t i = 0; i < tris.size(); ++i) {
        const tMeshTri& t = tris[i];
        for (int32_t v : t.vertices) Check(uint32_t(v) < vertices.size());
        Check(t.labelIndex < 0 || size_t(t.labelIndex) < mesh.GetPolyLabels().size());
        bool gap = false;
        int32_t last = -1;
        for (int32_t n : t.neighbours) {
            if (n == -1) {
                gap = true;
                continue;
            }
            Check(!gap && n > last && mesh.IsTriangleIndex(n) && size_t(n) != i);
            Check(t.enabled && tris[size_t(n)].enabled);
            Check(SharesEdge(tris[std::min(size_t(n), i)], tris[std::max(size_t(n), i)]));
            last = n;
        }
    }
    for (auto [a, b] : mesh.GetBoundaryEdges()) {
        Check(a <= b && mesh.IsVertexIndex(a) && mesh.IsVertexIndex(b));
        Check(mesh.GetBoundaryVerts().count(a) == 1 && mesh.GetBoundaryVerts().count(b) == 1);
    }
    for (const auto& [key, vert] : mesh.GetBoundaryVerts()) Check(key == vert.vertexIndex);
}

// No boundary edge crossed strictly and the midpoint on the mesh: the walk
// rule from before obstacles were checked along the leg, which every leg
// allowed today still passes.
bool NoCrossingAndMidpoint(const tMesh& mesh, const TVec2& a, const TVec2& b)
{
    return !TR50Test::PlainCrosses(mesh, a, b) && mesh.PolyCollide((a + b) / 2.0f) != -1;
}

// Every enabled triangle has sides of at least one unit, angles that are
// not too sharp, and corners within 10,000 of the origin; the mesh has no
// offset or scale.
bool WellShaped(const tMesh& mesh)
{
    if (mesh.GetOffset() != TVec2(0, 0) || mesh.GetScale() != TVec2(1, 1)) return false;
    for (const tMeshTri& t : mesh.GetTriangles()) {
        if (!t.enabled) continue;
        const TVec2 a = mesh.GetVertexOrZero(t.vertices[0]), b = mesh.GetVertexOrZero(t.vertices[1]),
                    c = mesh.GetVertexOrZero(t.vertices[2]);
        for (const TVec2& p : {a, b, c})
            if (!(std::fabs(p.x) <= 1e4f && std::fabs(p.y) <= 1e4f)) return false;
        const float l1 = a.Distance(b), l2 = b.Distance(c), l3 = c.Distance(a);
        const float longest = std::max({l1, l2, l3});
        if (std::min({l1, l2, l3}) < 1.0f || std::fabs(Cross2(b - a, c - a)) < 0.05f * longest * longest) return false;
    }
    return true;
}

// Distance from p to the nearest enabled triangle (0 inside one).
float DistanceToMesh(const tMesh& mesh, const TVec2& p)
{
    float best = INFINITY;
    for (const tMeshTri& t : mesh.GetTriangles()) {
        if (!t.enabled) continue;
        const TVec2 a = mesh.GetVertexOrZero(t.vertices[0]), b = mesh.GetVertexOrZero(t.vertices[1]),
                    c = mesh.GetVertexOrZero(t.vertices[2]);
        if (PointInTriangle(p, a, b, c)) return 0.0f;
        best = std::min(best, ClosestPointOnTriangle(p, a, b, c).Distance(p));
    }
    return best;
}

void CheckStraightWalk(const tMesh& mesh, const TVec2& from, const TVec2& to)
{
    const bool walk = mesh.CanWalkStraight(from, to);
    Check(walk == TR50Test::PlainWalk(mesh, from, to));
    if (!walk) return;
    Check(NoCrossingAndMidpoint(mesh, from, to));
    if (!WellShaped(mesh) || !(from.Distance(to) < 1e5f)) return;
    constexpr int kSamples = 256;
    for (int i = 0; i <= kSamples; ++i) {
        const TVec2 p = from + (to - from) * (float(i) / float(kSamples));
        Check(mesh.PolyCollide(p) != -1 || DistanceToMesh(mesh, p) <= 0.1f);
    }
}

void CheckNavMesh(const tMesh& mesh)
{
    const tNavMesh& nav = mesh.NavMesh();
    for (int32_t p = 0; size_t(p) < nav.PolygonCount(); ++p) {
        const int size = nav.Size(p);
        Check(size >= 3 && size <= kMaxPolygonCorners);
        Check(nav.Part(p) >= 0 && nav.Part(p) < nav.PartCount());
        for (int k = 0; k < size; ++k) {
            Check(size_t(nav.Corner(p, k)) < nav.VertexCount());
            const int32_t q = nav.Across(p, k);
            if (q >= 0) {
                const int e = nav.AcrossEdge(p, k);
                Check(size_t(q) < nav.PolygonCount() && e < nav.Size(q) && nav.Across(q, e) == p && nav.AcrossEdge(q, e) == k);
                Check(nav.Corner(q, e) == nav.Corner(p, (k + 1) % size) && nav.Corner(q, (e + 1) % nav.Size(q)) == nav.Corner(p, k));
                Check(nav.Part(q) == nav.Part(p));
            }
            if (size > 3) {
                const tNavPoint& a = nav.Point(nav.Corner(p, k));
                const tNavPoint& b = nav.Point(nav.Corner(p, (k + 1) % size));
                const tNavPoint& c = nav.Point(nav.Corner(p, (k + 2) % size));
                Check((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) >= 0.0);
            }
        }
    }
}

bool Finite(const TVec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void CheckPaths(const tMesh& mesh, const TVec2& from, const TVec2& to)
{
    CheckStraightWalk(mesh, from, to);
    for (bool triangles : {false, true}) {
        TVec2 waypoint(-7, -7);
        const tPathQuery query{from, to, false, &mesh};
        const bool found = triangles ? Finder().FindPathOverTriangles(query, waypoint) : Finder().FindShortestPath(query, waypoint);
        Check(Finite(waypoint) && Finder().Goal() == to && !Finder().Route().empty() && Finder().Route().back() == from);
        for (const TVec2& p : Finder().Route()) Check(Finite(p));
        if (Finder().Route().size() > 1) Check(Finder().Route().front() == to);
        if (!found) Check(waypoint == to);
        if (!triangles && waypoint != to) {
            // A corner of the floor's outline (a vertex, or where drawn
            // edges cross).
            std::vector<std::pair<int32_t, int32_t>> outline;
            const tNavMesh& nav = mesh.NavMesh();
            nav.Outline(outline);
            bool corner = false;
            for (const auto& [a, b] : outline) corner |= mesh.FromMesh(nav.FloatPoints()[size_t(a)]) == waypoint;
            Check(corner && Finder().Route().size() >= 3);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TR50Fuzz::SilenceLog();
    if (size > 64 * 1024) return 0;
    tMesh mesh;
    RegisterMemoryFile("fuzz.dcombo", data, size);
    const int result = mesh.Load("fuzz.dcombo");
    RegisterMemoryFile("fuzz.dcombo", nullptr, 0);
    Check(result == 0 || result == 1);
    if (result == 1) {
        Check(mesh.GetVertices().empty() && mesh.GetVertexLabels().empty() && mesh.GetTriangles().empty());
        Check(mesh.GetPolyLabels().empty() && mesh.GetBoundaryEdges().empty() && mesh.GetBoundaryVerts().empty());
        Check(mesh.PolyCollide(TVec2(1, 1)) == -1);
        return 0;
    }
    CheckTables(mesh);
    CheckNavMesh(mesh);

    Box box;
    const auto& vertices = mesh.GetVertices();
    if (!vertices.empty()) box = {vertices[0].x, vertices[0].y, vertices[0].x, vertices[0].y};
    for (const TVec2& v : vertices) {
        box.minX = std::min(box.minX, v.x);
        box.minY = std::min(box.minY, v.y);
        box.maxX = std::max(box.maxX, v.x);
        box.maxY = std::max(box.maxY, v.y);
    }
    // Probe points: the first centroids and a few points from the input.
    std::vector<TVec2> probes;
    for (size_t i = 0; i < mesh.GetTriangles().size() && i < 8; ++i) probes.push_back(mesh.GetTriangles()[i].centroid);
    for (size_t i = 0; i + 4 <= size && probes.size() < 12; i += 4)
        probes.emplace_back(float(int16_t(data[i] | data[i + 1] << 8)), float(int16_t(data[i + 2] | data[i + 3] << 8)));
    for (const TVec2& p : probes) {
        const int hit = mesh.PolyCollide(p);
        Check(hit == -1 || mesh.PolyCollideAt(hit, p) == hit);
        // A point inside a triangle answers itself; degenerate triangles
        // (a line or one point) hold every point on their line.
        const bool inside = hit != -1;
        const TVec2 nearest = mesh.ClosestPointOnMesh(p);
        Check(box.Holds(nearest) || (inside && nearest == p));
        const TVec2 reachable = mesh.ClosestReachablePoint(probes[0], p);
        Check(box.Holds(reachable) || (inside && reachable == p));
        // The click's grid search answers as the exhaustive scan, to the bit.
        const TVec2 clicked = Finder().ClosestReachablePoint(mesh, probes[0], p), scanned = ExhaustiveReach(mesh, probes[0], p);
        Check(std::memcmp(&clicked, &scanned, sizeof(TVec2)) == 0);
    }
    for (size_t i = 0; i + 1 < probes.size() && i < 6; ++i) CheckPaths(mesh, probes[i], probes[i + 1]);
    // Across the whole mesh, where detours are likely.
    if (!mesh.GetTriangles().empty()) CheckPaths(mesh, mesh.GetTriangles().front().centroid, mesh.GetTriangles().back().centroid);

    const auto edges = mesh.GetBoundaryEdges();
    mesh.BuildBoundary();
    Check(mesh.GetBoundaryEdges() == edges);
    if (!mesh.GetPolyLabels().empty()) {
        const str label = mesh.GetPolyLabels()[0];
        mesh.SetPolyState(label, false);
        CheckTables(mesh);
        mesh.SetPolyState(label, true);
        Check(mesh.GetBoundaryEdges() == edges);
    }
    return 0;
}
