// The straight-walk rule of a walk mesh written as plain scans over every
// wall (the nav mesh's outline of the union of the enabled triangles), as an oracle for the engine's faster answers (the path
// tests and the .dcombo fuzz target): no boundary edge crossed strictly, the
// midpoint on the mesh, and the middle of every piece between the points
// where the boundary meets the leg on the mesh too, each point tried against
// every triangle. Same arithmetic as the engine's scan, so the answers agree
// exactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/vector.h"
#include "core/nav/navmesh.h"
#include "game/world/mesh.h"

namespace TR50Test {

// The walls: the outline's edges, end to end (mesh coordinates).
inline std::vector<std::pair<TR50::TVec2, TR50::TVec2>> PlainWalls(const TR50::tMesh& mesh)
{
    const TR50::tNavMesh& nav = mesh.NavMesh();
    std::vector<std::pair<int32_t, int32_t>> outline;
    nav.Outline(outline);
    std::vector<std::pair<TR50::TVec2, TR50::TVec2>> walls;
    for (auto [a, b] : outline) walls.emplace_back(nav.FloatPoints()[size_t(a)], nav.FloatPoints()[size_t(b)]);
    return walls;
}

// Whether the leg a-b (scene points) crosses a boundary edge strictly.
inline bool PlainCrosses(const TR50::tMesh& mesh, TR50::TVec2 a, TR50::TVec2 b)
{
    const TR50::TVec2 p1 = mesh.ToMesh(a), p2 = mesh.ToMesh(b);
    for (auto [ea, eb] : PlainWalls(mesh))
        if (TR50::SegmentsCross(p1, p2, ea, eb)) return true;
    return false;
}

// Where the boundary meets the segment p1p2 (mesh coordinates) without
// crossing it, as parameters along it inside (low, high): edges that meet it
// (with a slack of 0.0001 of either length) and edge ends within 0.05 units
// of it.
inline std::vector<float> PlainContacts(const TR50::tMesh& mesh, TR50::TVec2 p1, TR50::TVec2 p2, float low,
                                        float high)
{
    std::vector<float> found;
    const float fx = p2.x - p1.x, fy = p2.y - p1.y, ff = fx * fx + fy * fy;
    const float nearSquared = 0.05f * 0.05f * ff;
    for (auto [a, b] : PlainWalls(mesh)) {
        const float ex = b.x - a.x, ey = b.y - a.y, gx = p1.x - a.x, gy = p1.y - a.y;
        const float d = ey * fx - ex * fy;
        const float ua = (ex * gy - ey * gx) / d, ub = (fx * gy - fy * gx) / d;
        const bool parallel = d < 0.01f && d > -0.01f;
        const float lowS = -0.0001f, highS = 1.0f + 0.0001f;
        if (!parallel && ua >= lowS && ua <= highS && ub >= lowS && ub <= highS && ua > low && ua < high)
            found.push_back(ua);
        for (TR50::TVec2 end : {a, b}) {
            const float wx = end.x - p1.x, wy = end.y - p1.y;
            const float cross = fx * wy - fy * wx, dot = wx * fx + wy * fy;
            if (cross * cross <= nearSquared && dot > low * ff && dot < high * ff) found.push_back(dot / ff);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The lowest-numbered enabled triangle holding p (mesh coordinates), -1 for
// none: every triangle tried in turn.
inline int PlainTriangleAt(const TR50::tMesh& mesh, TR50::TVec2 p)
{
    const auto& triangles = mesh.GetTriangles();
    const auto& vertices = mesh.GetVertices();
    for (size_t i = 0; i < triangles.size(); ++i) {
        const TR50::tMeshTri& tri = triangles[i];
        if (tri.enabled && TR50::PointInTriangle(p, vertices[size_t(tri.vertices[0])], vertices[size_t(tri.vertices[1])],
                                                 vertices[size_t(tri.vertices[2])]))
            return int(i);
    }
    return -1;
}

// The whole rule for the leg a-b (scene points): no crossing, the midpoint
// on the mesh, and the middle of every piece (0.01 units long or more)
// between the meeting points on the mesh too.
inline bool PlainWalk(const TR50::tMesh& mesh, TR50::TVec2 a, TR50::TVec2 b)
{
    if (PlainCrosses(mesh, a, b) || PlainTriangleAt(mesh, mesh.ToMesh((a + b) / 2.0f)) == -1) return false;
    const TR50::TVec2 p1 = mesh.ToMesh(a), p2 = mesh.ToMesh(b);
    const float length = p1.Distance(p2);
    if (length < 0.02f) return true;
    const float low = 0.01f / length;
    std::vector<float> cuts = PlainContacts(mesh, p1, p2, low, 1.0f - low);
    cuts.push_back(1.0f);
    float from = 0.0f;
    for (float to : cuts) {
        if ((to - from) * length >= 0.01f && PlainTriangleAt(mesh, mesh.ToMesh(a + (b - a) * ((from + to) * 0.5f))) == -1)
            return false;
        from = to;
    }
    return true;
}

}  // namespace TR50Test
