// The shortest-route search over a tNavMesh: exact Euclidean shortest
// routes through the walk mesh's polygons, found online with no
// preprocessing beyond the nav mesh itself. It searches intervals of
// polygon edges, each seen from a root (the start or a corner the route
// turns at): a node stands for every route that goes straight from its
// root through its interval into the polygon beyond. Expanding a node
// projects the interval through that polygon onto its far edges (the part
// the root sees keeps the root). Where an interval ends at a reflex corner
// the route may bend there, and at every reflex corner that the ray
// through the interval's end passes along the polygon's side (either way
// at a pinch): the corner becomes the root of every edge of every polygon
// round it, and of the reflex corners it sees along those
// polygons' sides (turn nodes, also made for a pinch, where two parts of
// the floor meet at one point, seen in a cone). A node's cost is its
// root's route length plus a lower bound through the interval to the
// target (the target mirrored to the far side of the interval's line when
// it lies on the root's side), so the first goal node taken from the heap
// ends a shortest route. A corner is made a root only when reached more
// cheaply than before in the query, and nodes of a root reached more
// cheaply since are dropped.
//
// Bound: a query pushes at most kMaxSearchNodes nodes; past that it stops
// with eTooMuchWork (the caller logs it and gives no route). Rooms a game
// author draws stay far below it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/nav/navmesh.h"

namespace TR50 {

// The work of one query, for tests and benchmarks.
struct tPathWork {
    uint64_t expanded = 0;   // nodes taken from the heap and expanded
    uint64_t pushed = 0;     // nodes put on the heap
    uint64_t fanSteps = 0;   // polygon edges looked at round turning corners
    uint64_t Total() const { return expanded + pushed + fanSteps; }
};

constexpr uint64_t kMaxSearchNodes = 1u << 20;

class tPathSearch {
public:
    enum eResult { eFound, eNoRoute, eTooMuchWork };

    // The shortest route from s to t over nav (both in mesh coordinates):
    // on eFound, corners holds the vertices it turns at, from the start's
    // side (empty for a straight line). eNoRoute when s or t lies on no
    // polygon or no route joins them.
    eResult Run(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t, std::vector<int32_t>& corners);
    const tPathWork& Work() const { return m_work; }
    // The bytes the search's buffers hold between queries.
    size_t Bytes() const;

private:
    struct Node {
        tNavPoint left, right;  // the interval, left nearer the entry edge's first corner
        double f;
        int32_t root;      // into m_roots
        int32_t polygon;   // the polygon beyond the interval (the vertex of a turn node)
        int32_t edge;      // the entry edge's number in it; kGoalNode, kTurnNode
    };
    // A goal node ends the route at the target; a turn node turns at a
    // corner the root sees along a boundary edge or through a pinch.
    enum : int32_t { kGoalNode = -1, kTurnNode = -2 };
    struct Root {
        tNavPoint point;
        double g;
        int32_t vertex;  // -1 for the start when it is no vertex
        int32_t parent;
    };
    struct HeapEntry {
        double f;
        int32_t node;
    };

    void Reset(const tNavMesh& nav);
    eResult Search(const tNavMesh& nav, const tNavPoint& s, const tNavPoint& t, std::vector<int32_t>& corners);
    void Expand(const Node& node);
    // Makes corner v a root reached from root 'from', with the nodes it
    // sees on the given side, unless v was reached as cheaply before.
    void Turn(int32_t from, int32_t v, int side);
    // How the cheapest arrival at a corner turned there: from which root,
    // to which side (kTurnedEveryWay for all).
    static constexpr int kTurnedEveryWay = 0;
    struct TurnMade {
        int32_t from = -1;
        int side = kTurnedEveryWay;
    };
    // Pushes the node beyond the interval [right, left] of edge k of
    // polygon 'from' (as the root sees it), if it has any width.
    void PushAcross(int32_t root, int32_t from, int k, const tNavPoint& left, const tNavPoint& right);
    void PushGoal(int32_t root);
    void PushTurn(int32_t root, int32_t v);
    void Push(const Node& node);
    double Heuristic(const tNavPoint& r, const tNavPoint& left, const tNavPoint& right) const;
    bool IsTarget(int32_t polygon) const { return m_targetStamp[size_t(polygon)] == m_stamp; }

    const tNavMesh* m_nav = nullptr;
    tNavPoint m_target;
    double m_goalBound = 0.0;  // the cheapest goal node pushed so far
    std::vector<Node> m_nodes;
    std::vector<HeapEntry> m_heap;
    std::vector<Root> m_roots;
    std::vector<double> m_bestG;         // by vertex, valid where m_bestStamp is m_stamp
    std::vector<uint32_t> m_bestStamp;   // by vertex
    std::vector<TurnMade> m_turn;        // by vertex, with m_bestG
    std::vector<uint32_t> m_targetStamp;  // by polygon: holds the target
    std::vector<int32_t> m_located;
    uint32_t m_stamp = 0;
    tPathWork m_work;
};

}  // namespace TR50
