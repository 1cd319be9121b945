// The developer overlay's drawing of a walker's last route (pathfind.h).
#pragma once

#include <vector>

#include "core/base/rect.h"
#include "core/base/vector.h"
#include "core/render/drawcache.h"

namespace TR50 {

// What DrawPathDebug draws, apart from the device: the route (goal first)
// as a red line strip moved by (-cx, -cy); with a route of two points or
// more the red line between the scene's two hover points; the green square
// at the goal, clipped to the 1024 x 768 screen (empty when off it).
struct tPathDebugShapes {
    std::vector<TVertexColorTex> route;
    std::vector<TVertexColorTex> hover;
    TRect goal;
    bool hasGoal = false;
};
tPathDebugShapes BuildPathDebug(const std::vector<TVec2>& route, const TVec2& goal, float cx, float cy,
                                const TVec2& hoverPoint, const TVec2& hoverMeshPoint);
// The scene's debug overlay calls it for a walker's route with its camera
// position and its hover points (the cursor and its nearest point on the
// ground).
void DrawPathDebug(const std::vector<TVec2>& route, const TVec2& goal, float cx, float cy, const TVec2& hoverPoint,
                   const TVec2& hoverMeshPoint);

}  // namespace TR50
