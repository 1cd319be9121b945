// The click's reachable point as an exhaustive scan finds it, the answer the
// walker's grid search must give: shared by the path tests and the click
// benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"

namespace TR50 {

// 'to' when the nav mesh puts it in the start's part (the search's one
// answer for a point, tPathSearch::PartAt), else the first enabled
// triangle whose closest point to 'to' (moved inside where it rounds off
// the part, PointOfPart) is nearest among those whose point lies in that
// part; where none does, 'from' (or the floor's point nearest it).
inline TVec2 ExhaustiveReach(const tMesh& ground, const TVec2& from, const TVec2& to)
{
    const tNavMesh& nav = ground.NavMesh();
    std::vector<int32_t> located;
    auto partAt = [&](const TVec2& p) {
        const TVec2 at = ground.ToMesh(p);
        return tPathSearch::PartAt(nav, {at.x, at.y}, located);
    };
    int32_t part = partAt(from);
    if (part < 0 && !ground.GetTriangles().empty()) part = partAt(ground.ClosestPointOnMesh(from));
    if (part < 0) return ground.ClosestReachablePoint(from, to);
    if (partAt(to) == part) return to;
    const auto& tris = ground.GetTriangles();
    float best = INFINITY;
    TVec2 result = to;
    bool found = false;
    for (size_t i = 0; i < tris.size(); ++i) {
        if (!tris[i].enabled) continue;
        TVec2 c = ground.ClosestPointInPoly(int(i), to);
        if (!(c.DistanceSquared(to) < best) || !PointOfPart(ground, int(i), c, part, located)) continue;
        const float d = c.DistanceSquared(to);
        if (d < best) {
            best = d;
            result = c;
            found = true;
        }
    }
    if (!found) return partAt(from) == part ? from : ground.ClosestPointOnMesh(from);
    return result;
}

}  // namespace TR50
