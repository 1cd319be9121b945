// The click's reachable point as an exhaustive scan finds it, the answer the
// walker's grid search must give: shared by the path tests and the click
// benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/nav/navmesh.h"
#include "game/world/mesh.h"

namespace TR50 {

// Every enabled triangle whose centroid the nav mesh puts in the start's
// part, the first of those whose closest point is nearest.
inline TVec2 ExhaustiveReach(const tMesh& ground, const TVec2& from, const TVec2& to)
{
    int start = ground.PolyCollide(from);
    if (start == -1) start = ground.PolyCollide(ground.ClosestPointOnMesh(from));
    if (start == -1) return ground.ClosestReachablePoint(from, to);
    const tNavMesh& nav = ground.NavMesh();
    const auto& tris = ground.GetTriangles();
    std::vector<int32_t> located;
    auto partOf = [&](size_t i) {
        located.clear();
        nav.Locate({tris[i].centroid.x, tris[i].centroid.y}, located);
        return located.empty() ? int32_t(-1) : nav.Part(located.front());
    };
    const int32_t part = partOf(size_t(start));
    if (part < 0) return ground.ClosestReachablePoint(from, to);
    float best = INFINITY;
    TVec2 result = to;
    for (size_t i = 0; i < tris.size(); ++i) {
        if (!tris[i].enabled || (int(i) != start && partOf(i) != part)) continue;
        const TVec2 c = ground.ClosestPointInPoly(int(i), to);
        const float d = c.DistanceSquared(to);
        if (d < best) {
            best = d;
            result = c;
        }
    }
    return result;
}

}  // namespace TR50
