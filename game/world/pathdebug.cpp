// The route's debug drawing. See pathdebug.h.
#include "game/world/pathdebug.h"

#include <cmath>

#include "core/base/color.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "platform/gpudevice.h"

namespace TR50 {

// Works out the debug shapes as plain data first, with no renderer involved, then draws them: the
// two line strips, followed by the goal square on top.
tPathDebugShapes BuildPathDebug(const std::vector<TVec2>& route, const TVec2& goal, float cx, float cy,
                                const TVec2& hoverPoint, const TVec2& hoverMeshPoint)
{
    const uint32_t red = TColor32::FromComponents(255, 0, 0, 255).GetValue();
    auto vertex = [red](float x, float y) {
        TVertexColorTex v;
        v.x = x;
        v.y = y;
        v.color = red;
        return v;
    };
    tPathDebugShapes shapes;
    for (const TVec2& p : route) shapes.route.push_back(vertex(p.x - cx, p.y - cy));
    // Unlike the route, the hover points and the goal are not shifted by (cx, cy), so callers must
    // pass them already in screen coordinates.
    if (route.size() >= 2) shapes.hover = {vertex(hoverPoint.x, hoverPoint.y), vertex(hoverMeshPoint.x, hoverMeshPoint.y)};
    // Converting a NaN or a float beyond int's range is undefined; both fail this test and leave
    // hasGoal false.
    if (std::fabs(goal.x) < 1e6f && std::fabs(goal.y) < 1e6f) {
        const int x = int(goal.x), y = int(goal.y);
        // A goal at (0, 300) spans x -1 to 1 and is clipped to 0 to 1, so half the square remains.
        const TRect r = TRect::Intersect(TRect(x - 1, y - 1, x + 1, y + 1), TRect(0, 0, 1024, 768));
        shapes.hasGoal = r.right > r.left && r.bottom > r.top;
        if (shapes.hasGoal) shapes.goal = r;
    }
    return shapes;
}

void DrawPathDebug(const std::vector<TVec2>& route, const TVec2& goal, float cx, float cy, const TVec2& hoverPoint,
                   const TVec2& hoverMeshPoint)
{
    tPathDebugShapes shapes = BuildPathDebug(route, goal, cx, cy, hoverPoint, hoverMeshPoint);
    TRenderer& renderer = *TRenderer::Instance();
    for (std::vector<TVertexColorTex>* strip : {&shapes.route, &shapes.hover}) {
        // The hover strip is empty when the route has fewer than two points.
        if (strip->size() < 2) continue;
        if (auto effect = renderer.Get2dEffect()) effect->SetTexture(nullptr);
        renderer.DrawVertices(kPrimLineStrip, TVertexSet(strip->data(), int32_t(strip->size()), true));
    }
    if (shapes.hasGoal) renderer.FillRect(shapes.goal, TColor(0, 1, 0, 1));
}

}  // namespace TR50
