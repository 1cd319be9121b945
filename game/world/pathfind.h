// Path finding on the ground mesh. A walker keeps only its walk target and
// one next waypoint and asks again at every waypoint: FindPath reads where
// the walker stands and wants to go, and writes the next point to walk to.
// The standard search finds the shortest route over the enabled triangles,
// turning only at boundary corners (pathsearch.h); the developer
// alternative (the developer switch pathMethodTriangles) runs over the
// triangles and walks through their centres. Each search also leaves the
// route, goal first, in gPathPoints for the debug drawing.
//
// The queries take plain values, so any walker can call them. Points that
// are not finite are refused (nothing changes, one log line), and so is a
// query without a ground mesh. Main thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/rect.h"
#include "core/base/vector.h"
#include "core/render/drawcache.h"
#include "core/nav/pathsearch.h"

namespace TR50 {

class tMesh;

// The last route, from the goal back to the start, and the last goal.
extern std::vector<TVec2> gPathPoints;
extern TVec2 gPathGoal;

struct tPathQuery {
    TVec2 position;               // where the walker stands (scene)
    TVec2 target;                 // its walk target (scene)
    bool ignoreGround = false;    // the walker goes straight, whatever the mesh
    const tMesh* ground = nullptr;
};

// The triangle search when the developer switch is on, else the shortest
// route. Callers use only the effect on nextWaypoint.
bool FindPath(const tPathQuery& query, TVec2& nextWaypoint);
// nextWaypoint becomes the target, or the first corner of the shortest
// route when the target cannot be reached in a straight line (as
// CanWalkStraight decides). When the exact search passes its budget the
// route is a valid one through a channel of polygons, not always the
// shortest (logged once per nav mesh, counted by GetFallbackRoutes). False
// when no route exists: the start or the target lies on no enabled
// triangle or nothing joins them; nextWaypoint then stays the target.
bool FindShortestPath(const tPathQuery& query, TVec2& nextWaypoint);
// The point of the floor nearest to 'to' that a walker at 'from' can reach
// (both in scene coordinates): over the enabled triangles in the same part
// of the nav mesh as the one under 'from' (or nearest to it), so that parts
// joined at a pinch count as one, as the path search takes them.
TVec2 ClosestReachablePoint(const tMesh& ground, const TVec2& from, const TVec2& to);
// The work of the last FindShortestPath: all 0 when it needed no search
// (refused, or a straight walk).
const tPathWork& GetLastPathWork();
// The routes answered past the budget since the program started.
uint64_t GetFallbackRoutes();
// The exact search's work budget (kSearchBudget unless set; tests set
// small ones to see the fallback).
void SetPathSearchBudget(uint64_t budget);
// The exact search's time limit per query (kSearchSeconds unless set) and
// the clock it reads (the steady clock unless set; an empty one puts that
// back).
void SetPathSearchTimeLimit(double seconds);
void SetPathSearchClock(tSearchClock clock);
// The bytes of the path finder's data for this ground: its nav mesh and
// the search's buffers.
size_t PathFinderBytes(const tMesh& ground);
// nextWaypoint becomes the target, or a point just past the first shared
// edge of the triangle route. False only when the position or the target
// lies outside every enabled triangle.
bool FindPathOverTriangles(const tPathQuery& query, TVec2& nextWaypoint);

// What DrawPathDebug draws, apart from the device: the route as a red line
// strip moved by (-cx, -cy); with a route of two points or more the red
// line between the scene's two hover points; the green square at the goal,
// clipped to the 1024 x 768 screen (empty when off it).
struct tPathDebugShapes {
    std::vector<TVertexColorTex> route;
    std::vector<TVertexColorTex> hover;
    TRect goal;
    bool hasGoal = false;
};
tPathDebugShapes BuildPathDebug(float cx, float cy, const TVec2& hoverPoint, const TVec2& hoverMeshPoint);
// The scene's debug overlay calls it with its camera position and its hover
// points (the cursor and its nearest point on the ground).
void DrawPathDebug(float cx, float cy, const TVec2& hoverPoint, const TVec2& hoverMeshPoint);

}  // namespace TR50
