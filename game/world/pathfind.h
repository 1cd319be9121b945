// Path finding on the ground mesh. FindPath reads where the walker stands
// and wants to go, and writes the next point to walk to; the shortest
// route's later corners are left in Ahead(), so that the walker follows
// the route it has and asks again only when the floor changes under it or
// it is pushed off the route (the triangle search's walker asks again at
// every waypoint).
// The standard search finds the shortest route over the enabled triangles,
// turning only at boundary corners (pathsearch.h); the developer
// alternative (the developer switch pathMethodTriangles) runs over the
// triangles and walks through their centres.
//
// A tPathFinder is one walker's query object: it owns every buffer its
// queries use (the search's scratch, the triangle search's, the click's
// marks on the walk mesh's triangles) and keeps the last route, goal first,
// for the debug drawing (pathdebug.h). Each walker holds its own (tGirl),
// so no query shares state with another walker's. A finder destroyed
// leaves its buffers to the next finder made on the same thread (only its
// buffers: counts, budget and routes start afresh), so that a walker made
// for a new room does not grow the search's buffers again in the frame of
// its first click (megabytes on a large floor, every page of them new to
// the process); and when a floor's nav mesh is built, every finder alive
// on the thread and the spare buffers make the tables its queries read by
// vertex and polygon (PrepareFinders), so that no first click pays for
// them. The queries take plain values; points that are not finite
// are refused (nothing changes, one log line), and so is a query without a
// ground mesh. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/vector.h"
#include "core/nav/pathsearch.h"

namespace TR50 {

class tMesh;

struct tPathQuery {
    TVec2 position;               // where the walker stands (scene)
    TVec2 target;                 // its walk target (scene)
    bool ignoreGround = false;    // the walker goes straight, whatever the mesh
    const tMesh* ground = nullptr;
};

// Whether 'point' (scene coordinates, the closest point of walk-mesh
// triangle 'triangle' to a click) lies in nav-mesh part 'part' by the
// search's one answer for a point (tPathSearch::PartAt), or, when it lies
// in no part (a point on a side rounds to a float beside it, maybe off the
// floor), does once moved towards the triangle's centre: by 2^-24 of the
// way at first, doubling up to the whole way, the first point in the part
// taken. False when none is; 'scratch' is the caller's buffer.
bool PointOfPart(const tMesh& ground, int triangle, TVec2& point, int32_t part, std::vector<int32_t>& scratch);

// Called when a walk mesh's nav mesh is built (tMesh::NavMesh): makes the
// tables its queries read by vertex and polygon for every finder alive on
// this thread and for the spare buffers the next finder made here takes
// (made now if there are none), so that no finder's first query on the
// floor pays for them.
void PrepareFinders(const tNavMesh& nav);

class tPathFinder {
public:
    tPathFinder();
    ~tPathFinder();
    tPathFinder(const tPathFinder&) = delete;
    tPathFinder& operator=(const tPathFinder&) = delete;

    // The triangle search when the developer switch is on, else the
    // shortest route. Callers use only the effect on nextWaypoint.
    bool FindPath(const tPathQuery& query, TVec2& nextWaypoint);
    // nextWaypoint becomes the target, or the first corner of the shortest
    // route when the target cannot be reached in a straight line (as
    // CanWalkStraight decides); never a corner at the walker's own
    // position (a corner where drawn sides cross, rounded to the float the
    // walker stands on, is passed over). When the exact search passes its budget the
    // route is a valid one through a channel of polygons, not always the
    // shortest (logged once per floor, counted by FallbackRoutes). False
    // when no route exists: the start or the target lies on no enabled
    // triangle or nothing joins them; nextWaypoint then stays the target.
    bool FindShortestPath(const tPathQuery& query, TVec2& nextWaypoint);
    // nextWaypoint becomes the target, or a point just past the first
    // shared edge of the triangle route. False only when the position or
    // the target lies outside every enabled triangle.
    bool FindPathOverTriangles(const tPathQuery& query, TVec2& nextWaypoint);
    // The point of the floor nearest to 'to' that a walker at 'from' can
    // reach (both in scene coordinates): over the enabled triangles in the
    // same part of the nav mesh as the one under 'from' (or nearest to it),
    // so that parts joined at a pinch count as one, as the path search
    // takes them. Always a point of that part: a triangle's closest point
    // that rounds off it is moved inside (PointOfPart); where no point is
    // found, where she stands.
    TVec2 ClosestReachablePoint(const tMesh& ground, const TVec2& from, const TVec2& to);

    // The last route, from the goal back to the start, and the last goal.
    const std::vector<TVec2>& Route() const { return m_route; }
    // The last shortest route's points after nextWaypoint, goal first (the
    // next to walk to last); empty after the triangle search or a refusal.
    const std::vector<TVec2>& Ahead() const { return m_ahead; }
    // The queries this finder answered (FindShortestPath and
    // FindPathOverTriangles calls that were not refused).
    uint64_t Queries() const { return m_queries; }
    const TVec2& Goal() const { return m_goal; }
    void ClearRoute() { m_route.clear(); }
    // The work of the last FindShortestPath: all 0 when it needed no search
    // (refused, or a straight walk).
    const tPathWork& Work() const;
    // The routes this finder answered past the budget.
    uint64_t FallbackRoutes() const;
    // The exact search's work budget (kSearchBudget unless set; tests set
    // small ones to see the fallback).
    void SetBudget(uint64_t budget);
    // The bytes of the path finder's data for this ground: its nav mesh and
    // this finder's buffers.
    size_t Bytes(const tMesh& ground) const;

    // The buffers, opaque outside the finder.
    struct tState;

private:
    std::unique_ptr<tState> m_state;
    std::vector<TVec2> m_route;
    std::vector<TVec2> m_ahead;
    TVec2 m_goal{0.0f, 0.0f};
    uint64_t m_queries = 0;
};

}  // namespace TR50
