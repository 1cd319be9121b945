// The shortest-route search over a tNavMesh: exact Euclidean shortest
// routes through the walk mesh's polygons, found online with no
// preprocessing beyond the nav mesh itself. It searches intervals of
// polygon edges, each seen from a root (the start or a corner the route
// turns at): a node stands for every route that goes straight from its
// root through its interval into the polygon beyond. Expanding a node
// projects the interval through that polygon onto its far edges (the part
// the root sees keeps the root). Where an interval ends at a reflex corner
// of its edge, the part of the same polygon's far side that the root
// cannot see is opened with that corner as its root, once a corner node
// (the corner's cost plus its bound to the target) is taken from the heap
// and the corner has not been reached more cheaply since; the polygons further
// round the corner are reached one at a time, as the nodes across its
// edges are expanded. A pinch, where two parts of the floor meet at one
// point, is passed by a turn node that opens every polygon round it. A
// node's cost is its root's route length plus a lower bound through the
// interval to the target (the target mirrored to the far side of the
// interval's line when it lies on the root's side), so the first goal node
// taken from the heap ends a shortest route. A corner becomes a root only
// when reached at no more than its cheapest cost so far in the query, and
// nodes of a root reached more cheaply since are dropped. A node with one
// successor is expanded on at once, off the heap, and a polygon with no
// way on (one neighbour, no target, no pinch) is not pushed. An interval
// every point of which was reached more cheaply by the query's earlier
// intervals of the same edge is dropped (no shortest route passes there
// from its root). A node's cost also counts a lower bound on its way to
// the target past the floor's long walls alone (outer walls, partitions),
// from its root and through its interval, so that a target behind a
// partition does not draw the search along the near side of it (from the
// query's start on floors with few such walls, found once per mesh; on
// others once the query has worked a while).
//
// Budget: a query does at most Budget() units of work, the search and the
// fallback together (kSearchBudget by default), every unit counted the
// same way: each node the search makes (pushed or not) and expands, each
// polygon edge looked at round a pinch, each interval tried against the
// reaches of its edge and each point of the edge its proof works out, each
// lower bound past the long walls worked out and each wall end tried for
// one (the ends' own ways to the target too); and each corner the fallback
// reaches, takes from its heap, each wall end tried for its guide, each
// portal and funnel step. Every unit is a bounded amount of work (a wall
// end's test reads every wall and end, at most kMaxWallEnds of them), so a
// query's time follows its count. Nothing reads a clock, so a query's
// answer depends only on the floor, the query and the budget. The exact search stops once it has used the budget less the
// fallback's share (a fifth); the fallback then gives up the exact route
// and answers with a valid one: an A* over the polygons' corners, each
// linked to the other corners of its polygons (pinches join polygons
// there), guided by the same lower bound past the long walls as the
// search, finds a route through the floor; the polygons it runs through,
// joined round each corner it turns at, make a channel, and the funnel
// pulls the route taut in it (the shortest route through those polygons,
// in time linear in them): eFallback. The fallback always finishes (a
// reachable target never gets "no route"), its work counted past the
// budget where its share does not cover it. A target in another part of
// the floor than the start is answered at once as eNoRoute.
//
// A point's part of the floor is one answer (PartAt): the part of the
// lowest-numbered polygon holding it. The search starts and ends only in
// polygons of those parts, and the click's reachable point asks the same.
//
// The stages' files: pathsearch.cpp (the search), pathbound.cpp (the
// bound past the long walls), pathfallback.cpp (the fallback). The mesh's
// own facts (dead ends, long walls) are found with it (navfacts.h); a
// tPathSearch holds only one query's scratch, kept between its queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/nav/navheap.h"
#include "core/nav/navmesh.h"

namespace TR50 {

// The work of one query, for tests and benchmarks.
struct tPathWork {
    uint64_t expanded = 0;   // nodes expanded (from the heap or as a lone successor)
    uint64_t pushed = 0;     // nodes put on the heap (some of those made)
    uint64_t made = 0;       // nodes made: every successor, pushed or not
    uint64_t fanSteps = 0;   // polygon edges looked at round pinches
    // Intervals tried against the reaches of their edge, and each point of
    // the edge the proof worked out (two distances each).
    uint64_t coverSteps = 0;
    // Lower bounds past the long walls worked out (each reads every wall)
    // and walls' ends tried for them (each against every wall and end).
    uint64_t boundSteps = 0;
    size_t peakBytes = 0;    // the most the query's buffers held
    bool fallback = false;   // the route came from the channel, past the budget
    // The fallback's work: corners reached (each relaxation) and taken
    // from its heap, walls' ends tried for their guide, portals of its
    // channel and the funnel's steps.
    uint64_t fallbackSteps = 0;
    // The search's work, and the query's: what the budget counts.
    uint64_t SearchTotal() const { return expanded + made + fanSteps + coverSteps + boundSteps; }
    uint64_t Total() const { return SearchTotal() + fallbackSteps; }
};

// The work a query may do, search and fallback together. A unit costs
// about 40 ns at the median and up to 76 ns at the queries' p99 on the
// project's machine (one core, Release); at 75 ns, 80,000 units are 6 ms,
// a query on a pillared hall of 99,000 triangles within a frame's share.
constexpr uint64_t kSearchBudget = 80000;

class tPathSearch {
public:
    enum eResult { eFound, eNoRoute, eFallback };

    // The shortest route from s to t over nav (both in mesh coordinates):
    // on eFound, corners holds the vertices it turns at, from the start's
    // side (empty for a straight line); on eFallback, those of a valid
    // route through the floor that need not be the shortest. eNoRoute when
    // s or t lies on no polygon or no route joins them.
    eResult Run(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t, std::vector<int32_t>& corners);
    const tPathWork& Work() const { return m_work; }
    // The routes answered by the fallback since this search was made.
    uint64_t FallbackRoutes() const { return m_fallbackRoutes; }
    // The work a query may do before it falls back (tests set small ones).
    void SetBudget(uint64_t budget) { m_budget = budget; }
    uint64_t Budget() const { return m_budget; }
    // The part of the floor p lies in: that of the lowest-numbered polygon
    // holding it (Locate), -1 where none does. One answer per point, which
    // the search and the click's reachable point both use. 'scratch' is
    // the caller's buffer.
    static int32_t PartAt(const tNavMesh& nav, const tNavPoint& p, std::vector<int32_t>& scratch);
    // Makes the tables the queries on nav read by vertex and polygon (the
    // first query on a mesh does it otherwise), so that a search prepared
    // when the mesh is built answers its first query as fast as the next.
    void Prepare(const tNavMesh& nav);
    // The bytes the search's buffers hold between queries.
    size_t Bytes() const;
    // The lower bound past the floor's long walls on a route from p to t
    // (the fallback's guide: at least the straight line), for tests.
    double BoundPastWalls(const tNavMesh& nav, const tNavPoint& p, const tNavPoint& t);

private:
    // A node: the interval [lo, hi] of the entry edge of 'polygon', as
    // fractions along it from its corner 'edge' (the interval's left end,
    // as the root sees it) to corner edge + 1.
    struct Node {
        double f;
        double lo, hi;
        int32_t root;     // into m_roots
        int32_t polygon;  // the polygon beyond the interval (the vertex of a turn node)
        int32_t edge;     // the entry edge's number in it; kGoalNode, kTurnNode, kCornerNode
        // Its bound through the interval past the walls is still to add
        // (when it is taken from the heap: most nodes never are).
        int16_t pending = 0;
        // A corner node's entry edge in its polygon.
        int16_t entry = 0;
    };
    // A goal node ends the route at the target; a turn node turns every
    // way at a pinch; a corner node opens the part of a polygon hidden
    // behind a reflex corner of its entry edge (its root), lo being where
    // the ray past the corner leaves the polygon's far side and hi 0 for
    // the entry edge's left end, 1 for its right.
    enum : int32_t { kGoalNode = -1, kTurnNode = -2, kCornerNode = -3 };
    enum : int32_t { kNoEnd = -1, kToTarget = -2 };
    struct Root {
        tNavPoint point;
        double g;
        int32_t vertex;  // -1 for the start when it is no vertex
        int32_t parent;
        double bound;  // its lower bound past the kept walls, -1 until found
        // Where that bound runs straight from the root: the end of m_ends
        // it passes, kToTarget straight to the target, or kNoEnd.
        int32_t boundEnd;
        // Where in m_endOrder its ends are ranked, -1 until they are.
        int32_t order = -1;
    };

    void Reset(const tNavMesh& nav);
    eResult Search(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t, std::vector<int32_t>& corners);
    void Start(const tNavPoint& s, int32_t startVertex);
    void Expand(const Node& node);
    // Opens every polygon round the pinch v from root 'from'.
    void TurnEveryWay(int32_t from, int32_t v);
    // Corner v as a root reached from root 'from': its index, or -1 when v
    // was reached more cheaply before in this query.
    int32_t MakeRoot(int32_t from, int32_t v);
    // Emits the node beyond [lo, hi] of edge k of polygon 'from', as
    // fractions from its corner k + 1 (lo) to corner k (hi), seen from
    // root; an edge in line with the root is passed by turning at its
    // nearer end.
    void EmitAcross(int32_t root, int32_t from, int k, double lo, double hi);
    // EmitAcross past its checks: the edge leads to polygon across, lo < hi.
    void EmitInto(int32_t root, int32_t from, int k, int32_t across, double lo, double hi);
    void EmitGoal(int32_t root);
    void EmitTurn(int32_t root, int32_t v);
    void EmitCorner(int32_t root, int32_t polygon, int entry, double at, bool right);
    // Expands a corner node: the intervals of its polygon past the corner.
    void TurnRound(const Node& node);
    void Emit(const Node& node);
    void Push(const Node& node);
    // A whole-edge node's key, in the table of those emitted in the query.
    struct Seen {
        int32_t root, polygon, edge;
        uint32_t stamp;
    };
    // The intervals reached in the query, by edge: each with its root's
    // point and cost, the next reach of the same edge, and the node it was
    // pushed as (-1 when expanded at once).
    struct Reach {
        double lo, hi;
        tNavPoint root;
        double g;
        int32_t next, node;
    };
    struct EdgeKey {
        int32_t slot;
        double lo, hi;
    };
    EdgeKey KeyOf(const Node& node) const;
    void Record(const Node& node, int32_t id, const EdgeKey& key);
    // Whether every point of the node's interval (its edge's key) was
    // reached more cheaply by other nodes (self, its own record, left out).
    bool Covered(const Node& node, int32_t self, const EdgeKey& key);
    // False when Covered is: no reach of the edge in the query, or (taken
    // from the heap) none since the node's own record, so that the reaches
    // it would be tried against are those it was tried against when
    // pushed, and it was not covered then.
    bool MayBeCovered(const EdgeKey& key, int32_t self) const
    {
        const size_t slot = size_t(key.slot);
        return m_edges[slot].stamp == m_stamp && !(self >= 0 && m_reached[size_t(m_edges[slot].head)].node == self);
    }
    // False when the same whole-edge node was emitted before in this query.
    bool FirstTime(const Node& node);
    bool Insert(const Seen& key);
    // The interval's ends: its points at lo and hi along the entry edge.
    [[gnu::always_inline]] void Ends(const Node& node, tNavPoint& left, tNavPoint& right) const
    {
        const tNavMesh& nav = *m_nav;
        const int size = nav.Size(node.polygon);
        const tNavPoint &a = nav.Point(nav.Corner(node.polygon, node.edge)),
                        &b = nav.Point(nav.Corner(node.polygon, Wrap(node.edge + 1, size)));
        left = At(a, b, node.lo);
        right = At(a, b, node.hi);
    }
    // The point at s along p..q, exactly p or q at the ends.
    static tNavPoint At(const tNavPoint& p, const tNavPoint& q, double s)
    {
        if (!(s > 1e-12)) return p;
        if (s >= 1.0 - 1e-12) return q;
        return {p.x + (q.x - p.x) * s, p.y + (q.y - p.y) * s};
    }
    double IntervalBound(int32_t root, const tNavPoint& left, const tNavPoint& right, double known);
    // The walls' ends ranked for the root: by the root's distance to each
    // plus the end's way on to the target, the lower number first among
    // equals (m_ends.size() of them).
    const uint8_t* EndOrder(int32_t root);
    // The same ends' |r c| + D(c), in that order (once EndOrder ranked them).
    const double* EndVia(int32_t root) const { return m_endVia.data() + m_roots[size_t(root)].order; }
    // The lower bound past the long walls (pathbound.cpp).
    bool Opens(const tNavWallEnd& end, const tNavPoint& q) const;
    // The ends' ways to the target; its tests count (WallTest) to 'steps',
    // the search's or the fallback's, whichever needs the ways first.
    void BuildRelaxed(uint64_t& steps);
    void Rekey();
    // sideP, sideQ: the points' sides of the walls' lines, when known;
    // blocker: a wall to ask first, and where the wall found crossing goes.
    bool Clear(const tNavPoint& p, const tNavPoint& q, const double* sideP = nullptr, const double* sideQ = nullptr,
               int16_t* blocker = nullptr);
    double Bound(int32_t root);
    // Bound, its value kept with the root once found.
    double RootBound(int32_t root)
    {
        const double bound = m_roots[size_t(root)].bound;
        return bound >= 0.0 ? bound : Bound(root);
    }
    // The units one bound or wall end's test counts: one, and one for
    // every 128 walls and ends read (and ends ranked) since the last test,
    // the rest carried to the next.
    uint64_t WallTest()
    {
        const uint64_t units = 1 + m_wallReads / 128;
        m_wallReads %= 128;
        return units;
    }
    bool IsTarget(int32_t polygon) const { return m_targetStamp[size_t(polygon)] == m_stamp; }
    bool IsDeadEnd(int32_t polygon) const { return !IsTarget(polygon) && m_nav->Facts().IsDeadEnd(polygon); }
    void NoteBytes();
    // The fallback (pathfallback.cpp): an A* over the polygons' corners,
    // each linked to the other corners of its polygons; false when none
    // joins the start's and target's polygons. Then the polygons it ran
    // through, joined round its corners, as a channel of portals, and the
    // funnel's route through them.
    bool Channel(const tNavPoint& s, const tNavPoint& t);
    void ChannelPortals(const tNavPoint& s, const tNavPoint& t);
    void Funnel(std::vector<int32_t>& corners);
    // The search's share of the budget: all but the fallback's fifth.
    bool OverBudget() const { return m_work.SearchTotal() > m_budget - m_budget / 5; }
    // The fallback's guide: a lower bound on the way from p to the target
    // past the long walls (at least the straight line). 'end' names the
    // wall end to try first (a neighbour's) and gets the one the bound
    // runs by (kToTarget, kNoEnd where none).
    double PointBound(const tNavPoint& p, int32_t& end);

    const tNavMesh* m_nav = nullptr;
    tNavPoint m_target;
    double m_goalBound = 0.0;  // the cheapest goal node pushed so far
    uint64_t m_budget = kSearchBudget;
    int32_t m_startVertex = -1;
    uint64_t m_fallbackRoutes = 0;
    std::vector<Node> m_nodes;
    // The successors of the node being expanded: the first m_successorCount
    // of m_successors (kept at its size, so that adding one is a store).
    std::vector<Node> m_successors;
    size_t m_successorCount = 0;
    tNavHeap m_heap;
    std::vector<Root> m_roots;
    // By vertex, valid where stamp is m_stamp: the least cost it was
    // reached at in the query and its latest root (one entry, read and
    // written together).
    struct VertexBest {
        double g;
        uint32_t stamp;
        int32_t root;
    };
    std::vector<VertexBest> m_best;
    std::vector<uint32_t> m_targetStamp;  // by polygon: holds the target
    std::vector<Seen> m_seen;  // a power of two slots, or none
    std::vector<Reach> m_reached;
    bool m_relaxedBuilt = false;
    // The mesh's long walls and their ends (its facts), and by end its
    // shortest way to the query's target past them.
    const std::vector<tNavWall>* m_walls = nullptr;
    const std::vector<tNavWallEnd>* m_ends = nullptr;
    // The walls and ends read in the query not yet counted as a unit
    // (WallTest).
    uint64_t m_wallReads = 0;
    std::vector<double> m_endToTarget;
    std::vector<uint8_t> m_endOrder;  // the query's roots' rankings of m_ends
    std::vector<double> m_endVia;     // and their ways, beside them
    // By vertex, in the query (where stamp is m_stamp): its bound past the
    // walls, where that runs and its ranking of the ends, as a root there
    // found them (-1 where not yet), for the vertex's later roots.
    struct VertexBound {
        double bound;
        int32_t boundEnd, order;
        uint32_t stamp;
    };
    std::vector<VertexBound> m_vertexBound;
    // The target's side of each wall's line, as Orient gives it.
    std::vector<double> m_targetSide;
    // By end, and one more for the target: the wall that last blocked the
    // guide's line to it (-1 none yet), which the next line asks first.
    std::vector<int16_t> m_blockers;
    // By polygon edge slot: the latest reach of the edge in m_reached,
    // valid where stamp is m_stamp.
    struct EdgeReaches {
        uint32_t stamp;
        int32_t head;
    };
    std::vector<EdgeReaches> m_edges;
    size_t m_seenCount = 0;
    std::vector<int32_t> m_located, m_startPolygons;
    uint32_t m_stamp = 0;
    tPathWork m_work;
    // The fallback's buffers: by corner (and one more for the target),
    // its cost, its guide, the corner before it (-1 the start), the polygon
    // the leg from there runs in and the wall end its guide runs by, and
    // its heap; the route's corners, the channel's portals (vertex numbers,
    // kStartPoint and kTargetPoint for the query's points, left and right
    // as the route runs) and the funnel's deque.
    struct ChannelStep {
        double g = 0.0, h = 0.0;
        int32_t parent = -1, polygon = -1;
        uint32_t stamp = 0;
        int8_t end = kNoEnd;
        bool closed = false;
    };
    enum : int32_t { kStartPoint = -1, kTargetPoint = -2 };
    struct Portal {
        int32_t left, right;
    };
    std::vector<ChannelStep> m_channel;
    tNavHeap m_channelHeap;
    std::vector<int32_t> m_route;
    std::vector<Portal> m_portals;
    std::vector<int32_t> m_funnel;
    tNavPoint m_start;
};

}  // namespace TR50
