// Nav-mesh input made from a test walk mesh: the ".dcombo" spec's vertices
// and triangles as they stand (every triangle enabled), boundary vertices
// left for the nav mesh to find.
#pragma once

#include "core/nav/navmesh.h"
#include "dcombowriter.h"

namespace TR50Test {

inline TR50::tNavFloor NavFloorOf(const DcomboSpec& spec)
{
    TR50::tNavFloor floor;
    for (const auto& [x, y] : spec.vertices) floor.vertices.emplace_back(float(x), float(y));
    for (const DcomboTri& t : spec.triangles) floor.triangles.push_back({int32_t(t.v0), int32_t(t.v1), int32_t(t.v2)});
    return floor;
}

}  // namespace TR50Test
