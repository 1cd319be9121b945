// Path finding on walk meshes: the segment tests, straight walks, routes
// through the visibility graph and over the triangles, refused queries, the
// debug drawing, and a randomised comparison of the engine's searches with
// plain scans over the same meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/framework/devswitches.h"
#include "game/world/mesh.h"
#include "core/nav/navmesh.h"
#include "game/world/pathdebug.h"
#include "game/world/pathfind.h"
#include "core/nav/pathsearch.h"
#include "support/dcombowriter.h"
#include "support/exhaustivereach.h"
#include "support/gridmesh.h"
#include "support/pathfinder.h"
#include "support/logcapture.h"
#include "support/plainwalk.h"

using namespace TR50;
using namespace TR50Test;

namespace {

using Points = std::vector<TVec2>;

void Load(tMesh& mesh, const DcomboSpec& spec)
{
    const std::vector<uint8_t> bytes = WriteDcombo(spec);
    ASSERT_EQ(mesh.LoadFromBytes(bytes.data(), bytes.size()), 0);
}

// Vertices and triangles given by corner positions; indices follow the
// order of the vertex list.
DcomboSpec ByPositions(const std::vector<std::pair<int16_t, int16_t>>& vertices,
                       const std::vector<std::array<std::pair<int16_t, int16_t>, 3>>& triangles,
                       const std::vector<int16_t>& labels = {}, const std::vector<std::string>& names = {})
{
    DcomboSpec spec;
    spec.vertices = vertices;
    auto index = [&](std::pair<int16_t, int16_t> p) {
        for (size_t i = 0; i < vertices.size(); ++i)
            if (vertices[i] == p) return uint16_t(i);
        ADD_FAILURE() << "no vertex at " << p.first << ", " << p.second;
        return uint16_t(0);
    };
    for (size_t t = 0; t < triangles.size(); ++t) {
        const int16_t label = labels.empty() ? int16_t(-1) : labels[t];
        spec.triangles.push_back({index(triangles[t][0]), index(triangles[t][1]), index(triangles[t][2]), label});
    }
    for (size_t i = 0; i < names.size(); ++i) {
        size_t first = 0;
        while (first < labels.size() && labels[first] != int16_t(i)) ++first;
        spec.polyLabels.emplace_back(int32_t(first), names[i]);
    }
    return spec;
}

// An L-shaped corridor: a bar down the left (0..100 x 0..200), a corner
// square, and a bar to the right (100..300 x 200..300). The inner corner is
// (100, 200).
DcomboSpec LCorridor()
{
    return ByPositions({{0, 0}, {100, 0}, {100, 200}, {300, 200}, {300, 300}, {0, 300}, {100, 300}, {0, 200}},
                       {{{{0, 0}, {100, 0}, {100, 200}}},
                        {{{0, 0}, {100, 200}, {0, 200}}},
                        {{{0, 200}, {100, 200}, {100, 300}}},
                        {{{0, 200}, {100, 300}, {0, 300}}},
                        {{{100, 200}, {300, 200}, {300, 300}}},
                        {{{100, 200}, {300, 300}, {100, 300}}}});
}

// Two rooms, 0..200 x 0..200 and 240..440 x 20..220, joined by a door
// polygon "door" over 200..240 x 80..120. No wall of one room lies on a line
// of the other's, so no straight line slips along them past the doorway.
DcomboSpec TwoRoomsWithDoor()
{
    return ByPositions(
        {{0, 0}, {200, 0}, {200, 80}, {200, 120}, {200, 200}, {0, 200},
         {240, 20}, {440, 20}, {440, 220}, {240, 220}, {240, 120}, {240, 80}},
        {{{{0, 0}, {200, 0}, {200, 80}}},
         {{{0, 0}, {200, 80}, {200, 120}}},
         {{{0, 0}, {200, 120}, {200, 200}}},
         {{{0, 0}, {200, 200}, {0, 200}}},
         {{{440, 20}, {440, 220}, {240, 220}}},
         {{{440, 20}, {240, 220}, {240, 120}}},
         {{{440, 20}, {240, 120}, {240, 80}}},
         {{{440, 20}, {240, 80}, {240, 20}}},
         {{{200, 80}, {240, 80}, {240, 120}}},
         {{{200, 80}, {240, 120}, {200, 120}}}},
        {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0}, {"door"});
}

// A 300 x 300 room around a square pillar over 100..200 x 100..200. The
// pillar's corners come in the given order after the room's corners, so
// that the test decides which of two equal routes has the smaller nodes.
DcomboSpec RoomWithPillar(const std::vector<std::pair<int16_t, int16_t>>& pillarOrder)
{
    std::vector<std::pair<int16_t, int16_t>> vertices = {{0, 0}, {300, 0}, {300, 300}, {0, 300}};
    vertices.insert(vertices.end(), pillarOrder.begin(), pillarOrder.end());
    return ByPositions(vertices, {{{{0, 0}, {300, 0}, {200, 100}}},
                                  {{{0, 0}, {200, 100}, {100, 100}}},
                                  {{{300, 0}, {300, 300}, {200, 200}}},
                                  {{{300, 0}, {200, 200}, {200, 100}}},
                                  {{{300, 300}, {0, 300}, {100, 200}}},
                                  {{{300, 300}, {100, 200}, {200, 200}}},
                                  {{{0, 300}, {0, 0}, {100, 100}}},
                                  {{{0, 300}, {100, 100}, {100, 200}}}});
}

// Two triangles making a dart: (0,0), (100,50), (0,100) with the reflex
// corner (40, 50); they share the edge (100,50)-(40,50).
DcomboSpec Dart()
{
    return ByPositions({{0, 0}, {100, 50}, {0, 100}, {40, 50}},
                       {{{{0, 0}, {100, 50}, {40, 50}}}, {{{40, 50}, {100, 50}, {0, 100}}}});
}

struct Route {
    bool found = false;
    TVec2 waypoint;
    Points points;
};

Route Visibility(const tMesh& mesh, TVec2 from, TVec2 to, bool ignore = false)
{
    Route r;
    r.waypoint = TVec2(-1, -1);
    r.found = Finder().FindShortestPath({from, to, ignore, &mesh}, r.waypoint);
    r.points = Finder().Route();
    return r;
}

Route Triangles(const tMesh& mesh, TVec2 from, TVec2 to, bool ignore = false)
{
    Route r;
    r.waypoint = TVec2(-1, -1);
    r.found = Finder().FindPathOverTriangles({from, to, ignore, &mesh}, r.waypoint);
    r.points = Finder().Route();
    return r;
}

// --- The plain scans, as the oracle ---

// The visibility graph: for each node (from 2, in ascending vertex order)
// the nodes whose corners it can walk straight to, the smaller vertex index
// first, tested with walk (the plain scans unless given).
using PlainGraph = std::vector<std::set<int32_t>>;
PlainGraph PlainVisibility(const tMesh& mesh, bool (*walk)(const tMesh&, TVec2, TVec2) = nullptr)
{
    if (!walk) walk = [](const tMesh& m, TVec2 a, TVec2 b) { return PlainWalk(m, a, b); };
    std::vector<int32_t> order;
    for (const auto& [index, record] : mesh.GetBoundaryVerts()) order.push_back(index);
    PlainGraph visible(order.size() + 2);
    for (size_t q = 0; q < order.size(); ++q) {
        for (size_t r = q + 1; r < order.size(); ++r) {
            if (!walk(mesh, mesh.GetVertexOrZero(order[q]), mesh.GetVertexOrZero(order[r]))) continue;
            visible[q + 2].insert(int32_t(r + 2));
            visible[r + 2].insert(int32_t(q + 2));
        }
    }
    return visible;
}

bool EngineWalk(const tMesh& mesh, TVec2 a, TVec2 b) { return mesh.CanWalkStraight(a, b); }

// Smallest f from 2^31, strictly smaller wins, in ascending order.
int PlainChoose(const std::set<int>& open, const std::vector<float>& f)
{
    float best = 2147483648.0f;
    int chosen = -1;
    for (int n : open) {
        if (f[size_t(n)] < best) {
            best = f[size_t(n)];
            chosen = n;
        }
    }
    return chosen;
}

// The A* of the plain searches over point (0 the start s, 1 the goal t,
// the rest corners): the open node of smallest f is taken next, ties to the
// smallest node number (a heap of (f, node) entries, those left behind by a
// cheaper g passed over); expand(c, relax) offers each node n that c may
// link to as relax(n, linked), where linked() says whether the link exists
// and is asked only when n would improve (so that links can be tested
// lazily). The route goes from t back to s, as the engine gives it.
template <class Expand>
Route PlainAStar(const std::vector<TVec2>& point, TVec2 s, TVec2 t, Expand expand)
{
    Route r;
    r.waypoint = t;
    const size_t count = point.size();
    std::vector<float> f(count, 0), g(count, 0), h(count, 0);
    std::vector<int> parent(count, -1);
    for (size_t k = 2; k < count; ++k) h[k] = point[k].Distance(t);
    h[0] = s.Distance(t);
    f[0] = g[0] + h[0];
    enum : uint8_t { kNew, kOpen, kClosed };
    std::vector<uint8_t> state(count, kNew);
    using Entry = std::pair<float, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    state[0] = kOpen;
    open.push({f[0], 0});
    for (;;) {
        while (!open.empty() && (state[size_t(open.top().second)] != kOpen || open.top().first != f[size_t(open.top().second)]))
            open.pop();
        if (open.empty()) {
            r.points = {s};
            return r;
        }
        const int c = open.top().second;
        open.pop();
        state[size_t(c)] = kClosed;
        if (c == 1) break;
        expand(c, [&](int n, auto&& linked) {
            if (state[size_t(n)] == kClosed) return;
            const float candidate = g[size_t(c)] + point[size_t(n)].Distance(point[size_t(c)]);
            if (state[size_t(n)] == kOpen && !(g[size_t(n)] > candidate)) return;
            if (!linked()) return;
            state[size_t(n)] = kOpen;
            g[size_t(n)] = candidate;
            f[size_t(n)] = g[size_t(n)] + h[size_t(n)];
            parent[size_t(n)] = c;
            open.push({f[size_t(n)], n});
        });
    }
    int p = 1;
    while (parent[size_t(p)] != 0) {
        r.points.push_back(point[size_t(p)]);
        p = parent[size_t(p)];
    }
    r.points.push_back(point[size_t(p)]);
    r.points.push_back(s);
    r.waypoint = point[size_t(p)];
    r.found = true;
    return r;
}

// A* over the full graph: the corners linked as in graph, the start linked
// to every corner it can walk straight to, every corner that can walk
// straight to the target linked to the goal, each tested with walk (the
// plain scans unless given).
Route PlainVisibilityRoute(const tMesh& mesh, const PlainGraph& graph, TVec2 s, TVec2 t,
                           bool (*walk)(const tMesh&, TVec2, TVec2) = nullptr)
{
    if (!walk) walk = [](const tMesh& m, TVec2 a, TVec2 b) { return PlainWalk(m, a, b); };
    Route r;
    r.waypoint = t;
    if (walk(mesh, s, t)) {
        r.found = true;
        r.points = {t, s};
        return r;
    }
    std::vector<TVec2> point = {s, t};
    std::vector<std::set<int32_t>> neighbours(2);
    std::set<int32_t> goalVisible;
    int32_t node = 2;
    for (const auto& [index, record] : mesh.GetBoundaryVerts()) {
        const TVec2 p = mesh.GetVertexOrZero(index);
        if (walk(mesh, s, p)) neighbours[0].insert(node);
        if (walk(mesh, t, p)) goalVisible.insert(node);
        point.push_back(p);
        neighbours.push_back(graph.at(size_t(record.node)));
        ++node;
    }
    return PlainAStar(point, s, t, [&](int c, auto&& relax) {
        for (int n : neighbours[size_t(c)]) relax(n, [] { return true; });
        if (goalVisible.count(c)) relax(1, [] { return true; });
    });
}

// PlainVisibilityRoute for rooms too large to list every link first: the
// same A*, each link tested with walk when the search would take it (and
// remembered in links, 0 untested, 1 linked, 2 not, by node pair), and the
// corners that cannot be chosen before a goal of cost below bound left out
// (those whose straight-line cost d(s, n) + d(n, t) is not below it: a
// route's cost adds up to at least that, so their f never is either).
Route PlainVisibilityRouteWithin(const tMesh& mesh, TVec2 s, TVec2 t, float bound, std::vector<int8_t>& links,
                                 bool (*walk)(const tMesh&, TVec2, TVec2))
{
    Route r;
    r.waypoint = t;
    if (walk(mesh, s, t)) {
        r.found = true;
        r.points = {t, s};
        return r;
    }
    std::vector<TVec2> point = {s, t};
    std::vector<int32_t> node = {0, 1};  // the graph's node of each point here
    for (const auto& [index, record] : mesh.GetBoundaryVerts()) {
        const TVec2 p = mesh.GetVertexOrZero(index);
        if (!(s.Distance(p) + p.Distance(t) < bound)) continue;
        point.push_back(p);
        node.push_back(record.node);
    }
    const size_t nodes = mesh.GetBoundaryVerts().size() + 2;
    links.resize(nodes * nodes, 0);
    auto linked = [&](size_t c, size_t n) {
        if (c == 0) return walk(mesh, s, point[n]);
        if (n == 1) return walk(mesh, t, point[c]);
        // The corner of the smaller node (and vertex index) first.
        if (node[n] < node[c]) std::swap(c, n);
        int8_t& known = links[size_t(node[c]) * nodes + size_t(node[n])];
        if (known == 0) known = walk(mesh, point[c], point[n]) ? 1 : 2;
        return known == 1;
    };
    return PlainAStar(point, s, t, [&](int c, auto&& relax) {
        auto link = [&](int n) { return [&, n] { return linked(size_t(c), size_t(n)); }; };
        for (int n = 2; size_t(n) < point.size(); ++n)
            if (n != c) relax(n, link(n));
        if (c != 0) relax(1, link(1));
    });
}

Route PlainTriangleRoute(const tMesh& mesh, TVec2 s, TVec2 t)
{
    Route r;
    r.waypoint = t;
    r.points = {t, s};
    const int ts = mesh.PolyCollide(s), tg = mesh.PolyCollide(t);
    if (ts == -1 || tg == -1) return r;
    r.found = true;
    if (ts == tg || !mesh.TouchesBoundary(s, t)) return r;
    const auto& tris = mesh.GetTriangles();
    std::vector<float> f(tris.size(), 0), g(tris.size(), 0), h(tris.size(), 0);
    std::vector<int> parent(tris.size(), -1);
    h[size_t(ts)] = tris[size_t(ts)].centroid.Distance(t);
    f[size_t(ts)] = h[size_t(ts)];
    std::set<int> open = {ts}, closed;
    for (;;) {
        const int c = PlainChoose(open, f);
        if (c < 0) return r;
        open.erase(c);
        closed.insert(c);
        if (c == tg) break;
        for (int n : tris[size_t(c)].neighbours) {
            if (n == -1) break;
            if (closed.count(n)) continue;
            const float candidate = g[size_t(c)] + tris[size_t(n)].centroid.Distance(tris[size_t(c)].centroid);
            if (!open.count(n)) {
                open.insert(n);
                h[size_t(n)] = tris[size_t(n)].centroid.Distance(t);
            } else if (!(g[size_t(n)] > candidate)) {
                continue;
            }
            g[size_t(n)] = candidate;
            f[size_t(n)] = g[size_t(n)] + h[size_t(n)];
            parent[size_t(n)] = c;
        }
    }
    r.points = {t};
    int k = tg;
    while (parent[size_t(k)] != ts) {
        r.points.push_back(tris[size_t(k)].centroid);
        k = parent[size_t(k)];
    }
    int32_t a = -1, b = -1;
    EXPECT_TRUE(tris[size_t(ts)].GetSharedEdge(tris[size_t(k)], a, b));
    const TVec2 middle = (mesh.GetVertexOrZero(a) + mesh.GetVertexOrZero(b)) / 2.0f;
    r.waypoint = middle + (tris[size_t(k)].centroid - middle) * 0.01f;
    r.points.push_back(r.waypoint);
    r.points.push_back(s);
    return r;
}

void ExpectSameRoute(const Route& engine, const Route& plain, const char* what, TVec2 s, TVec2 t)
{
    EXPECT_EQ(engine.found, plain.found) << what << " from " << s.x << "," << s.y << " to " << t.x << "," << t.y;
    EXPECT_EQ(engine.waypoint, plain.waypoint) << what << " from " << s.x << "," << s.y << " to " << t.x << "," << t.y;
    EXPECT_EQ(engine.points, plain.points) << what << " from " << s.x << "," << s.y << " to " << t.x << "," << t.y;
}

float RouteLength(const Points& route)
{
    float sum = 0.0f;
    for (size_t k = 0; k + 1 < route.size(); ++k) sum += route[k].Distance(route[k + 1]);
    return sum;
}

// The engine's shortest route against the plain search's: found alike, as
// long (ties may take another way), from the target back to the start, its
// waypoint the first point after the start.
void ExpectAsShortRoute(const Route& engine, const Route& plain, const char* what, TVec2 s, TVec2 t)
{
    const auto where = [&] {
        return std::string(what) + " from " + std::to_string(s.x) + "," + std::to_string(s.y) + " to " +
               std::to_string(t.x) + "," + std::to_string(t.y);
    };
    ASSERT_EQ(engine.found, plain.found) << where();
    if (!engine.found) {
        EXPECT_EQ(engine.waypoint, t) << where();
        EXPECT_EQ(engine.points, Points{s}) << where();
        return;
    }
    ASSERT_GE(engine.points.size(), 2u) << where();
    EXPECT_EQ(engine.points.front(), t) << where();
    EXPECT_EQ(engine.points.back(), s) << where();
    EXPECT_EQ(engine.waypoint, engine.points[engine.points.size() - 2]) << where();
    const float length = RouteLength(engine.points), plainLength = RouteLength(plain.points);
    EXPECT_NEAR(length, plainLength, 0.01f + 1e-5f * plainLength) << where();
}

// --- Segment tests ---

TEST(PathSegments, CrossingIsStrictAndIntersectingInclusive)
{
    struct Case {
        const char* name;
        TVec2 p1, p2, q1, q2;
        bool cross, intersect;
    };
    const Case cases[] = {
        {"an X", {0, 0}, {10, 10}, {0, 10}, {10, 0}, true, true},
        {"a shared end point", {0, 0}, {10, 10}, {10, 10}, {20, 0}, false, true},
        {"an end point on the other segment", {0, 0}, {10, 0}, {5, 0}, {5, 10}, false, true},
        {"through a vertex, first edge", {0, 5}, {10, 5}, {5, 0}, {5, 5}, false, true},
        {"through a vertex, second edge", {0, 5}, {10, 5}, {5, 5}, {10, 10}, false, true},
        {"parallel and overlapping", {0, 0}, {10, 0}, {5, 0}, {15, 0}, false, false},
        {"parallel apart", {0, 0}, {10, 0}, {0, 1}, {10, 1}, false, false},
        {"nearly parallel but meeting", {0, 0}, {10, 0}, {0, -0.0004f}, {10, 0.0005f}, false, true},
        {"within the last ten-thousandth", {0, 0}, {10, 0}, {9.9995f, -5}, {9.9995f, 5}, false, true},
        {"apart", {0, 0}, {1, 1}, {5, 0}, {6, -2}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SegmentsCross(c.p1, c.p2, c.q1, c.q2), c.cross) << c.name;
        EXPECT_EQ(SegmentsCross(c.q1, c.q2, c.p1, c.p2), c.cross) << c.name << " (swapped)";
        EXPECT_EQ(SegmentsIntersect(c.p1, c.p2, c.q1, c.q2), c.intersect) << c.name;
    }
}

TEST(PathSegments, StraightWalksNeedNoCrossingAndAMidpointOnTheMesh)
{
    tMesh room;
    Load(room, RoomWithPillar({{100, 100}, {200, 100}, {200, 200}, {100, 200}}));
    // Corner to opposite corner of the pillar: every pillar edge shares an
    // end point with it, yet its midpoint is in the hole.
    EXPECT_FALSE(room.CrossesBoundary({100, 100}, {200, 200}));
    EXPECT_FALSE(room.CanWalkStraight({100, 100}, {200, 200}));
    // Along a pillar side, through nothing but the side itself.
    EXPECT_TRUE(room.CanWalkStraight({100, 100}, {200, 100}));
    // Touching counts end points: the pillar's left side starts where this
    // segment starts (the top side itself, parallel, does not count).
    EXPECT_TRUE(room.TouchesBoundary({100, 100}, {200, 100}));
    EXPECT_FALSE(room.TouchesBoundary({110, 100}, {190, 100}));
    EXPECT_TRUE(room.TouchesBoundary({50, 150}, {100, 150}));
    EXPECT_FALSE(room.CrossesBoundary({50, 150}, {100, 150}));
    EXPECT_TRUE(room.CrossesBoundary({50, 150}, {250, 150}));
    EXPECT_EQ(room.GetVertexOrZero(5), TVec2(200, 100));
    EXPECT_EQ(room.GetVertexOrZero(8), TVec2(0, 0));
    EXPECT_EQ(room.GetVertexOrZero(-1), TVec2(0, 0));

    // Each pillar corner walks straight to its two neighbours on the
    // pillar, never to the opposite corner.
    const auto& verts = room.GetBoundaryVerts();
    ASSERT_EQ(verts.size(), 8u);
    EXPECT_EQ(verts.at(4).node, 6);
    EXPECT_TRUE(room.CanWalkStraight({100, 100}, {200, 100}));
    EXPECT_TRUE(room.CanWalkStraight({100, 200}, {100, 100}));
    EXPECT_FALSE(room.CanWalkStraight({200, 200}, {100, 100}));

    // Moving the vertices moves the answers at once.
    room.BakeOffset(TVec2(1000, 0));
    EXPECT_FALSE(room.CanWalkStraight({100, 100}, {200, 100}));
    EXPECT_TRUE(room.CanWalkStraight({1100, 100}, {1200, 100}));
}

TEST(PathSegments, StraightWalksStayOnTheWalkableArea)
{
    // Pillars over x 100..140 and 260..300, y 60..140, their sides rows of
    // corners 20 units apart.
    tMesh room;
    Load(room, GridDcombo(TwoPillarRoom()));
    struct Case {
        const char* name;
        TVec2 from, to;
        bool walk;
    };
    const Case cases[] = {
        {"through both pillars by corners in a line", {350, 100}, {50, 100}, false},
        {"into one pillar and out between them", {100, 100}, {300, 100}, false},
        {"into the second pillar only", {140, 100}, {300, 100}, false},
        {"from a corner into a pillar", {140, 100}, {120, 100}, false},
        {"through a pillar by a corner and a side", {90, 50}, {150, 110}, false},
        {"through a pillar's corners on a diagonal", {80, 40}, {160, 160}, false},
        {"between the pillars, side to side", {140, 100}, {260, 100}, true},
        {"along a pillar side", {100, 40}, {100, 160}, true},
        {"along both pillars' tops", {300, 60}, {100, 60}, true},
        {"along the room's wall", {0, 0}, {0, 200}, true},
        {"touching a pillar at a corner", {80, 80}, {120, 40}, true},
        {"touching two pillar corners", {140, 140}, {260, 140}, true},
        {"from a pillar corner away from it", {140, 60}, {200, 0}, true},
        {"from a corner along its side", {140, 60}, {140, 140}, true},
        {"a point on a corner", {100, 60}, {100, 60}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(room.CanWalkStraight(c.from, c.to), c.walk) << c.name;
        EXPECT_EQ(room.CanWalkStraight(c.to, c.from), c.walk) << c.name << " (reversed)";
    }
    // No corner walks straight to another through a pillar.
    GridArea area(TwoPillarRoom());
    for (const auto& [index, record] : room.GetBoundaryVerts())
        for (const auto& [otherIndex, otherRecord] : room.GetBoundaryVerts()) {
            if (!room.CanWalkStraight(room.GetVertexOrZero(index), room.GetVertexOrZero(otherIndex))) continue;
            const TVec2 a = room.GetVertexOrZero(index);
            EXPECT_TRUE(area.SegmentOnArea(a, room.GetVertexOrZero(otherIndex), 0.05f))
                << a.x << "," << a.y << " sees " << room.GetVertexOrZero(otherIndex).x << ","
                << room.GetVertexOrZero(otherIndex).y;
        }

    // The route round the pillars: every leg on the floor.
    const Route r = Visibility(room, {350, 100}, {50, 100});
    ASSERT_TRUE(r.found);
    EXPECT_GT(r.points.size(), 2u);
    for (size_t i = 0; i + 1 < r.points.size(); ++i)
        EXPECT_TRUE(area.SegmentOnArea(r.points[i], r.points[i + 1], 0.05f)) << "leg " << i;
}

// --- Routes ---

TEST(PathVisibility, RoutesInARoomAnLCorridorAndThroughADoor)
{
    tMesh room, corridor, rooms;
    room.BuildFromRect(TRect(0, 0, 400, 300));
    Load(corridor, LCorridor());
    Load(rooms, TwoRoomsWithDoor());

    Route r = Visibility(room, {20, 30}, {380, 250});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.waypoint, TVec2(380, 250));
    EXPECT_EQ(r.points, (Points{{380, 250}, {20, 30}}));
    EXPECT_EQ(Finder().Goal(), TVec2(380, 250));

    r = Visibility(corridor, {50, 50}, {250, 250});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.waypoint, TVec2(100, 200));
    EXPECT_EQ(r.points, (Points{{250, 250}, {100, 200}, {50, 50}}));
    // Arrived at the corner, the rest is straight.
    r = Visibility(corridor, {100, 200}, {250, 250});
    EXPECT_EQ(r.waypoint, TVec2(250, 250));
    EXPECT_EQ(r.points, (Points{{250, 250}, {100, 200}}));

    r = Visibility(rooms, {100, 190}, {340, 190});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.waypoint, TVec2(200, 120));
    EXPECT_EQ(r.points, (Points{{340, 190}, {240, 120}, {200, 120}, {100, 190}}));

    // With the door shut, neither the far room nor the doorway itself can be
    // reached: the waypoint stays the target and the route is the start.
    rooms.SetPolyState("door", false);
    for (TVec2 target : {TVec2(340, 190), TVec2(220, 100)}) {
        r = Visibility(rooms, {100, 190}, target);
        EXPECT_FALSE(r.found);
        EXPECT_EQ(r.waypoint, target);
        EXPECT_EQ(r.points, (Points{{100, 190}}));
    }
    // Ignoring the ground walks straight through the wall.
    r = Visibility(rooms, {100, 190}, {340, 190}, true);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.waypoint, TVec2(340, 190));
    EXPECT_EQ(r.points, (Points{{340, 190}, {100, 190}}));
}

TEST(PathVisibility, RoutesInARoomWithManyHolesStayOnTheFloorAndReachEveryReachableTarget)
{
    std::mt19937 random(65);
    int found = 0, detours = 0, shutOff = 0;
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const GridMeshSpec grid = HoleRoom(seed);
        GridArea area(grid);
        tMesh room;
        Load(room, GridDcombo(grid));
        EXPECT_GT(room.GetTriangles().size(), 1800u);
        if (room.GetTriangles().size() <= 1800u)
            continue;
        // Points inside cells (never on a grid line), so that the cell
        // decides whether the point is on the floor.
        auto point = [&] {
            for (;;) {
                const TVec2 p(float(random() % 9600) / 10.0f + 0.05f, float(random() % 6000) / 10.0f + 0.05f);
                if (area.Cell(p) >= 0 && std::fmod(p.x, 20.0f) > 0.01f && std::fmod(p.y, 20.0f) > 0.01f) return p;
            }
        };
        for (int i = 0; i < 80; ++i) {
            SCOPED_TRACE(testing::Message() << "query " << i);
            const TVec2 s = point(), t = point();
            const bool reachable = area.Reachable(area.Cell(s))[size_t(area.Cell(t))];
            const Route r = Visibility(room, s, t);
            EXPECT_EQ(r.found, reachable) << "seed " << seed << " from " << s.x << "," << s.y << " to " << t.x << "," << t.y;
            if (!r.found) {
                ++shutOff;
                continue;
            }
            ++found;
            detours += r.points.size() > 2;
            EXPECT_EQ(r.points.front(), t);
            EXPECT_EQ(r.points.back(), s);
            for (size_t k = 0; k + 1 < r.points.size(); ++k)
                EXPECT_TRUE(area.SegmentOnArea(r.points[k], r.points[k + 1], 0.05f))
                    << "seed " << seed << " leg " << r.points[k].x << "," << r.points[k].y << " to " << r.points[k + 1].x
                    << "," << r.points[k + 1].y;
        }
    }
    EXPECT_GT(found, 100);
    EXPECT_GT(detours, 40);
}

TEST(PathVisibility, EqualCostsTakeEitherRouteInFull)
{
    // Around the pillar the routes above and below are equally long; either
    // may be taken, whatever the corners' order, but whole: both corners on
    // the same side, the first one nearer the start.
    const Points above = {{250, 150}, {200, 100}, {100, 100}, {50, 150}};
    const Points below = {{250, 150}, {200, 200}, {100, 200}, {50, 150}};
    for (const auto& pillar : {std::vector<std::pair<int16_t, int16_t>>{{100, 100}, {200, 100}, {200, 200}, {100, 200}},
                               std::vector<std::pair<int16_t, int16_t>>{{100, 200}, {200, 200}, {200, 100}, {100, 100}}}) {
        tMesh room;
        Load(room, RoomWithPillar(pillar));
        const Route r = Visibility(room, {50, 150}, {250, 150});
        EXPECT_TRUE(r.found);
        EXPECT_TRUE(r.points == above || r.points == below);
        EXPECT_EQ(r.waypoint, r.points[2]);
    }
}

TEST(PathVisibility, CornersMovedOutOfRangeGiveNoRouteAndOneLogLine)
{
    // A script's scale can move corners to infinity, where lengths mean
    // nothing: every triangle is left out of the floor, named in one log
    // line for the floor, and no query finds a route or walks straight. A
    // mirrored scale keeps the plain search's route lengths.
    for (TVec2 factor : {TVec2(1e37f, 1), TVec2(1, std::numeric_limits<float>::infinity()), TVec2(-2, 0.5f)}) {
        tMesh room;
        Load(room, RoomWithPillar({{100, 100}, {200, 100}, {200, 200}, {100, 200}}));
        room.BakeScale(factor);
        const bool inRange = factor.x == -2;
        LogCapture log;
        const PlainGraph plain = PlainVisibility(room);
        for (auto [s, t] : {std::pair<TVec2, TVec2>{{-100, 75}, {-500, 75}}, {{-300, 25}, {-300, 125}},
                            {{20, 20}, {-400, -20}}}) {
            if (inRange) {
                ExpectAsShortRoute(Visibility(room, s, t), PlainVisibilityRoute(room, plain, s, t), "mirrored", s, t);
                continue;
            }
            const Route r = Visibility(room, s, t);
            EXPECT_FALSE(r.found);
            EXPECT_FALSE(room.CanWalkStraight(s, t));
            EXPECT_EQ(r.waypoint, t);
        }
        FlushLog();
        EXPECT_EQ(log.Contains("left out of the floor"), !inRange) << log.Text();
    }
}

TEST(PathTriangles, RoutesThroughTheSharedEdge)
{
    tMesh dart;
    Load(dart, Dart());
    // Straight down crosses the notch: the route goes just past the middle
    // of the shared edge (100,50)-(40,50) into the target's triangle.
    Route r = Triangles(dart, {20, 12}, {20, 88});
    EXPECT_TRUE(r.found);
    const TVec2 centroid = dart.GetTriangles()[1].centroid;
    const TVec2 edgePoint = TVec2(70, 50) + (centroid - TVec2(70, 50)) * 0.01f;
    EXPECT_NEAR(edgePoint.x, 69.7667f, 1e-3f);
    EXPECT_NEAR(edgePoint.y, 50.1667f, 1e-3f);
    EXPECT_EQ(r.waypoint, edgePoint);
    EXPECT_EQ(r.points, (Points{{20, 88}, edgePoint, {20, 12}}));

    struct Case {
        const char* name;
        TVec2 from, to;
        bool ignore, found;
    };
    const Case straight[] = {
        {"one triangle", {20, 12}, {60, 40}, false, true},
        {"no boundary touched", {60, 40}, {60, 60}, false, true},
        {"target off the mesh", {20, 12}, {-50, 50}, false, false},
        {"start off the mesh", {-50, 50}, {20, 88}, false, false},
        {"ignoring the ground", {-50, 50}, {20, 88}, true, true},
    };
    for (const Case& c : straight) {
        r = Triangles(dart, c.from, c.to, c.ignore);
        EXPECT_EQ(r.found, c.found) << c.name;
        EXPECT_EQ(r.waypoint, c.to) << c.name;
        EXPECT_EQ(r.points, (Points{c.to, c.from})) << c.name;
    }

    // Two rooms with the door shut: both points are on the mesh, but no
    // chain of triangles joins them; the answer is still true, straight.
    tMesh rooms;
    Load(rooms, TwoRoomsWithDoor());
    rooms.SetPolyState("door", false);
    r = Triangles(rooms, {100, 190}, {340, 190});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.waypoint, TVec2(340, 190));
    EXPECT_EQ(r.points, (Points{{340, 190}, {100, 190}}));

    // The developer switch sends FindPath to this search.
    TVec2 waypoint;
    GetDeveloperSwitches().pathMethodTriangles = true;
    EXPECT_TRUE(Finder().FindPath({{20, 12}, {20, 88}, false, &dart}, waypoint));
    EXPECT_EQ(waypoint, edgePoint);
    GetDeveloperSwitches().pathMethodTriangles = false;
    Finder().FindPath({{20, 12}, {20, 88}, false, &dart}, waypoint);
    EXPECT_EQ(waypoint, TVec2(40, 50));  // the notch's corner
}

TEST(PathQueries, QueriesWithoutGroundOrWithPointsNotFiniteChangeNothing)
{
    tMesh room;
    room.BuildFromRect(TRect(0, 0, 100, 100));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        tPathQuery query;
        int logLines;
    };
    const Case cases[] = {
        {"no ground", {{10, 10}, {50, 50}, false, nullptr}, 0},
        {"target not a number", {{10, 10}, {nan, 50}, false, &room}, 1},
        {"infinite position", {{inf, 10}, {50, 50}, true, &room}, 1},
    };
    for (const Case& c : cases) {
        for (bool triangles : {false, true}) {
            LogCapture log;
            // The route and goal of a query before.
            TVec2 waypoint(7, 8);
            ASSERT_TRUE(Finder().FindShortestPath({{1, 2}, {3, 4}, false, &room}, waypoint));
            ASSERT_EQ(Finder().Route(), (Points{{3, 4}, {1, 2}}));
            waypoint = TVec2(7, 8);
            GetDeveloperSwitches().pathMethodTriangles = triangles;
            EXPECT_FALSE(Finder().FindPath(c.query, waypoint)) << c.name;
            GetDeveloperSwitches().pathMethodTriangles = false;
            FlushLog();
            EXPECT_EQ(waypoint, TVec2(7, 8)) << c.name;
            EXPECT_EQ(Finder().Route(), (Points{{3, 4}, {1, 2}})) << c.name;
            EXPECT_EQ(Finder().Goal(), TVec2(3, 4)) << c.name;
            EXPECT_EQ(log.LineCount(), c.logLines) << c.name;
        }
    }
}

TEST(PathQueries, ANewFinderTakesTheLastFindersBuffersAndNothingElse)
{
    // A walker made for a new room takes the buffers the last finder
    // destroyed on the thread left, so that its first click grows none;
    // its counts, budget and routes start afresh: it answers as a finder
    // never used does.
    tMesh room;
    Load(room, GridDcombo(HoleRoom(1)));
    const tPathQuery query{{10, 10}, {950, 590}, false, &room};
    size_t bytes = 0;
    {
        tPathFinder first;
        first.SetBudget(1);
        TVec2 next;
        ASSERT_TRUE(first.FindShortestPath(query, next));
        ASSERT_EQ(first.FallbackRoutes(), 1u);
        bytes = first.Bytes(room);
    }
    tPathFinder second;
    EXPECT_EQ(second.Bytes(room), bytes) << "the buffers kept";
    EXPECT_EQ(second.Queries(), 0u);
    EXPECT_EQ(second.FallbackRoutes(), 0u);
    EXPECT_TRUE(second.Route().empty());
    EXPECT_TRUE(second.Ahead().empty());
    // Made while the second lives: buffers of its own.
    tPathFinder unused;
    EXPECT_LT(unused.Bytes(room), bytes);
    TVec2 next, unusedNext;
    ASSERT_TRUE(second.FindShortestPath(query, next));
    ASSERT_TRUE(unused.FindShortestPath(query, unusedNext));
    EXPECT_FALSE(second.Work().fallback) << "within the default budget";
    EXPECT_EQ(second.FallbackRoutes(), 0u);
    EXPECT_EQ(next, unusedNext);
    EXPECT_EQ(second.Route(), unused.Route());
    EXPECT_EQ(second.Work().Total(), unused.Work().Total());
    EXPECT_EQ(second.Queries(), 1u);
}

TEST(PathQueries, AStripWithAThousandCornersRoutesRoundItsNotch)
{
    // A strip of 2 x 500 cells with a notch in its lower row: about 1,000
    // boundary vertices and edges. No size leaves a mesh without its graph.
    GridMeshSpec grid;
    grid.columns = 500;
    grid.rows = 2;
    grid.cell = 10;
    grid.kept.assign(1000, 1);
    grid.kept[250] = 0;
    LogCapture log;
    tMesh strip;
    Load(strip, GridDcombo(grid));
    FlushLog();
    EXPECT_EQ(log.LineCount(), 0);
    EXPECT_GT(strip.GetBoundaryVerts().size(), 1000u);

    Route r = Visibility(strip, {5, 15}, {4995, 15});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.points, (Points{{4995, 15}, {5, 15}}));
    // Along the lower row the notch is in the way: over its two upper
    // corners.
    r = Visibility(strip, {5, 5}, {4995, 5});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.waypoint, TVec2(2500, 10));
    EXPECT_EQ(r.points, (Points{{4995, 5}, {2510, 10}, {2500, 10}, {5, 5}}));
}

TEST(PathDebug, RouteHoverLineAndGoalSquare)
{
    tPathDebugShapes shapes =
        BuildPathDebug({TVec2(300, 200), TVec2(100, 50)}, TVec2(0.5f, 700.7f), 100, 40, TVec2(10, 20), TVec2(30, 40));
    ASSERT_EQ(shapes.route.size(), 2u);
    EXPECT_EQ(shapes.route[0].x, 200.0f);
    EXPECT_EQ(shapes.route[1].y, 10.0f);
    EXPECT_EQ(shapes.route[0].color, 0xFFFF0000u);
    ASSERT_EQ(shapes.hover.size(), 2u);  // not moved by the camera
    EXPECT_EQ(shapes.hover[1].x, 30.0f);
    EXPECT_TRUE(shapes.hasGoal);
    EXPECT_EQ(shapes.goal, TRect(0, 699, 1, 701));

    shapes = BuildPathDebug({TVec2(300, 200)}, TVec2(2000, 10), 0, 0, TVec2(10, 20), TVec2(30, 40));
    EXPECT_TRUE(shapes.hover.empty());
    EXPECT_FALSE(shapes.hasGoal);
}

// --- The engine against the plain scans ---

TEST(PathOracle, RandomMeshesGiveThePlainScansAnswers)
{
    std::mt19937 random(53);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    int routes = 0, corners = 0, straightWalks = 0, cutWalks = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        GridMeshSpec grid;
        grid.columns = 3 + int(random() % 8);
        grid.rows = 3 + int(random() % 6);
        grid.cell = 10 + int(random() % 30);
        const size_t cells = size_t(grid.columns * grid.rows);
        grid.labelNames = {"a", "b"};
        for (size_t c = 0; c < cells; ++c) {
            grid.kept.push_back(chance(0.8));
            grid.flipped.push_back(chance(0.5));
            grid.labels.push_back(chance(0.15) ? int16_t(random() % 2) : int16_t(-1));
        }
        tMesh mesh;
        Load(mesh, GridDcombo(grid));
        const bool shut = chance(0.5);
        if (shut) mesh.SetPolyState("a", false);
        GridArea area(grid, shut ? "a" : "");

        // Moved vertices move the routes with them.
        if (round % 4 == 3) {
            mesh.BakeScale(TVec2(1.25f, 0.8f));
            area.scale = TVec2(1.25f, 0.8f);
        }
        // The visibility graph as the plain scans build it.
        const PlainGraph plain = PlainVisibility(mesh);

        const float w = float(grid.columns * grid.cell), h = float(grid.rows * grid.cell);
        std::vector<TVec2> probes;
        for (int i = 0; i < 30; ++i) probes.emplace_back(uniform(-10, w + 10), uniform(-10, h + 10));
        // Grid corners too: end points shared with the edges.
        for (int i = 0; i < 10; ++i) probes.push_back(mesh.GetVertexOrZero(int(random() % mesh.GetVertices().size())));
        for (size_t i = 0; i + 1 < probes.size(); i += 2) {
            const TVec2 s = probes[i], t = probes[i + 1];
            const bool straight = mesh.CanWalkStraight(s, t);
            EXPECT_EQ(straight, PlainWalk(mesh, s, t));
            // A straight walk stays on the walkable cells; a refused one
            // between points on them leaves them somewhere.
            if (straight) {
                EXPECT_TRUE(area.SegmentOnArea(s, t, 0.05f)) << s.x << "," << s.y << " " << t.x << "," << t.y;
            }
            if (!straight && !PlainCrosses(mesh, s, t)) {
                EXPECT_FALSE(area.SegmentOnArea(s, t, 0.001f)) << s.x << "," << s.y << " " << t.x << "," << t.y;
            }
            straightWalks += straight;
            cutWalks += straight && s.Distance(t) > 0.02f &&
                        !PlainContacts(mesh, s, t, 0.01f / s.Distance(t), 1.0f - 0.01f / s.Distance(t)).empty();
            EXPECT_EQ(mesh.CrossesBoundary(s, t), PlainCrosses(mesh, s, t));
            const Route engine = Visibility(mesh, s, t), expected = PlainVisibilityRoute(mesh, plain, s, t);
            ExpectAsShortRoute(engine, expected, "shortest", s, t);
            for (size_t k = 0; engine.found && k + 1 < engine.points.size(); ++k)
                EXPECT_TRUE(area.SegmentOnArea(engine.points[k], engine.points[k + 1], 0.05f))
                    << "round " << round << " leg " << engine.points[k].x << "," << engine.points[k].y << " to "
                    << engine.points[k + 1].x << "," << engine.points[k + 1].y;
            ExpectSameRoute(Triangles(mesh, s, t), PlainTriangleRoute(mesh, s, t), "triangles", s, t);
            routes += expected.found;
            corners += expected.points.size() > 2;
        }
        if (HasFailure()) return;
    }
    // The meshes made real detours, not only straight walks.
    EXPECT_GT(routes, 100);
    EXPECT_GT(corners, 40);
    // Straight walks were tried, many of them touching the boundary.
    EXPECT_GT(straightWalks, 100);
    EXPECT_GT(cutWalks, 20);
}

TEST(PathOracle, LargeRoomsCorridorsAndMazesGiveThePlainSearchsLengthsAndEveryWalkArrives)
{
    // Rooms of about 5,100 triangles: 70 holes and 700 boundary corners, and
    // 280 holes and 1,336 corners; a corridor folding back on itself whose
    // walls are rows of corners in a line; a maze of one-cell holes with
    // jagged walls that meet holes at single points. The engine's routes are
    // as short as the plain search's over the full visibility graph, whose
    // links here are the mesh's straight-walk test (compared with the plain
    // scans above); that search leaves out only the corners that cannot be
    // chosen before the goal: bounded by the engine's route, which a route
    // of real links can only match. Every point is reachable (through
    // single points too): each walk, asking again at every waypoint as a
    // walker does, arrives with every leg on the floor.
    struct Case {
        const char* name;
        GridMeshSpec grid;
        size_t triangles, corners;
        int queries, detours;
    };
    const Case cases[] = {
        {"70 holes", LargeHoleRoom(), 5000, 600, 40, 10},
        {"280 holes", ManyHoleRoom(), 5000, 1300, 40, 12},
        {"corridor", CorridorRoom(5, 50, 2, 10), 1200, 600, 40, 20},
        {"maze", MazeRoom(31, 10), 1400, 900, 40, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridArea area(c.grid);
        tMesh room;
        Load(room, GridDcombo(c.grid));
        EXPECT_GT(room.GetTriangles().size(), c.triangles) << c.name;
        EXPECT_GT(room.GetBoundaryVerts().size(), c.corners) << c.name;
        if (room.GetBoundaryVerts().size() <= c.corners)
            continue;
        std::vector<int8_t> links;
        std::mt19937 random(71);
        const int width = c.grid.columns * c.grid.cell * 10, height = c.grid.rows * c.grid.cell * 10;
        auto point = [&] {
            for (;;) {
                const TVec2 p(float(random() % uint32_t(width)) / 10.0f + 0.05f,
                              float(random() % uint32_t(height)) / 10.0f + 0.05f);
                if (area.Cell(p) >= 0) return p;
            }
        };
        auto onFloor = [&](TVec2 a, TVec2 b) {
            const bool on = area.SegmentOnArea(a, b, 0.05f);
            EXPECT_TRUE(on) << c.name << " leg " << a.x << "," << a.y << " to " << b.x << "," << b.y;
            return on;
        };
        int detours = 0;
        for (int i = 0; i < c.queries; ++i) {
            // Some queries start on a corner, as a walker does that arrived
            // at its waypoint.
            const size_t edge = random() % room.GetBoundaryEdges().size();
            const TVec2 s = i % 4 == 3 ? room.GetVertexOrZero(room.GetBoundaryEdges()[edge].first) : point();
            const TVec2 t = point();
            const Route engine = Visibility(room, s, t);
            const float bound = engine.found ? RouteLength(engine.points) * 1.0001f + 1.0f : INFINITY;
            const Route plain = PlainVisibilityRouteWithin(room, s, t, bound, links, EngineWalk);
            ExpectAsShortRoute(engine, plain, c.name, s, t);
            EXPECT_TRUE(plain.found) << c.name << " " << s.x << "," << s.y << " " << t.x << "," << t.y;
            for (size_t k = 0; k + 1 < engine.points.size(); ++k)
                if (!onFloor(engine.points[k], engine.points[k + 1])) return;
            detours += engine.points.size() > 3;

            TVec2 at = s;
            for (int legs = 0; at != t && legs < 256; ++legs) {
                TVec2 next;
                if (!Finder().FindShortestPath({at, t, false, &room}, next)) break;
                if (!onFloor(at, next)) return;
                at = next;
            }
            EXPECT_EQ(at, t) << c.name << " walk from " << s.x << "," << s.y << " to " << t.x << "," << t.y;
            if (HasFailure()) return;
        }
        EXPECT_GT(detours, c.detours) << c.name;
    }
}

TEST(PathOracle, EveryPolygonSizeGivesThePlainSearchsLengths)
{
    // How the triangles are merged into polygons must not change any
    // answer. Smaller polygons split the rows of corners along walls: left
    // of the pillars, polygons of at most 16 corners end at the pillar's
    // corner (100,60), where the entry edge runs on in a line into the
    // pillars' tops, and the route from (50,100) along them must still
    // bend at the far pillar's corner (300,60). With triangles alone, a
    // maze's pinch where an interval ends is passed bending either way.
    // Each room is searched over nav meshes of several polygon sizes, at
    // fixed and random points and from corners, against the plain search
    // over the full visibility graph.
    struct Case {
        const char* name;
        GridMeshSpec grid;
        std::vector<std::pair<TVec2, TVec2>> fixed;
    };
    const Case cases[] = {
        {"two pillars",
         TwoPillarRoom(),
         {{{50, 100}, {350, 100}}, {{350, 100}, {50, 100}}, {{140, 100}, {310, 100}}, {{50, 140}, {350, 60}}}},
        {"corridor", CorridorRoom(3, 12, 2, 20), {{{10, 10}, {190, 10}}}},
        {"maze", MazeRoom(9, 20), {}},
    };
    // Small rooms with a fifth of the cells cut out at random: walls of
    // every shape, and cut cells meeting at single points.
    std::vector<Case> rooms(std::begin(cases), std::end(cases));
    std::mt19937 cells(17);
    for (int round = 0; round < 4; ++round) {
        GridMeshSpec grid = OpenGrid(9, 7, 20);
        for (size_t c = 0; c < grid.kept.size(); ++c) grid.kept[c] = cells() % 5 != 0;
        grid.flipped.resize(grid.kept.size());
        for (uint8_t& f : grid.flipped) f = uint8_t(cells() % 2);
        rooms.push_back({"cut cells", grid, {}});
    }
    for (const Case& c : rooms) {
        SCOPED_TRACE(c.name);
        tMesh room;
        Load(room, GridDcombo(c.grid));
        const GridArea area(c.grid);
        const PlainGraph plain = PlainVisibility(room);
        std::mt19937 random(29);
        const int width = c.grid.columns * c.grid.cell * 10, height = c.grid.rows * c.grid.cell * 10;
        auto point = [&] {
            for (;;) {
                const TVec2 p(float(random() % uint32_t(width)) / 10.0f, float(random() % uint32_t(height)) / 10.0f);
                if (area.Cell(p) >= 0) return p;
            }
        };
        std::vector<std::pair<TVec2, TVec2>> queries = c.fixed;
        for (int i = 0; i < 40; ++i) {
            const size_t edge = random() % room.GetBoundaryEdges().size();
            queries.emplace_back(i % 3 == 2 ? room.GetVertexOrZero(room.GetBoundaryEdges()[edge].first) : point(),
                                 point());
        }
        std::vector<Route> expected;
        for (const auto& [s, t] : queries) expected.push_back(PlainVisibilityRoute(room, plain, s, t));
        for (int cap : {3, 4, 6, 8, 12, 16, 32}) {
            const tNavMesh nav(room.NavFloor(), cap);
            tPathSearch search;
            std::vector<int32_t> corners;
            for (size_t q = 0; q < queries.size(); ++q) {
                const auto& [s, t] = queries[q];
                const std::string where = std::string(c.name) + ", polygons of " + std::to_string(cap) +
                                          " corners, from " + std::to_string(s.x) + "," + std::to_string(s.y) +
                                          " to " + std::to_string(t.x) + "," + std::to_string(t.y);
                const tPathSearch::eResult result = search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners);
                EXPECT_EQ(result == tPathSearch::eFound, expected[q].found) << where;
                if (result != tPathSearch::eFound) continue;
                Points route{s};
                for (int32_t v : corners) route.emplace_back(float(nav.Point(v).x), float(nav.Point(v).y));
                route.push_back(t);
                const float length = RouteLength(route), plainLength = RouteLength(expected[q].points);
                EXPECT_NEAR(length, plainLength, 0.01f + 1e-5f * plainLength) << where;
                for (size_t k = 0; k + 1 < route.size(); ++k)
                    EXPECT_TRUE(area.SegmentOnArea(route[k], route[k + 1], 0.05f)) << where << ", leg " << k;
            }
            if (HasFailure()) return;
        }
    }
}

TEST(PathWork, ACorridorQueryWorksInProportionToTheRoomNotItsSquare)
{
    // End to end through a corridor of ten walls (about 2,000 corners, most
    // of them in lines along the walls) and back, and across a maze: the
    // search's work (nodes expanded and pushed, triangles looked at round
    // corners) stays within a few times the triangle count, whatever
    // corners the plain search would have had to test links between.
    struct Case {
        const char* name;
        GridMeshSpec grid;
        TVec2 from, to;
    };
    const Case cases[] = {
        {"corridor", CorridorRoom(10, 90, 3, 10), {5, 895}, {425, 895}},
        {"corridor back", CorridorRoom(10, 90, 3, 10), {425, 5}, {5, 5}},
        {"maze", MazeRoom(61, 10), {5, 5}, {595, 605}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tMesh room;
        Load(room, GridDcombo(c.grid));
        const Route r = Visibility(room, c.from, c.to);
        EXPECT_TRUE(r.found) << c.name;
        EXPECT_GT(r.points.size(), 3u) << c.name;
        const tPathWork work = Finder().Work();
        const size_t triangles = room.GetTriangles().size();
        EXPECT_LT(work.Total(), 4 * triangles) << c.name << ": " << work.expanded << " expanded, " << work.pushed
                                                << " pushed, " << work.fanSteps << " fan steps, " << triangles
                                                << " triangles, " << room.GetBoundaryVerts().size() << " corners";
    }
}

}  // namespace


namespace {

// A random point (in tenths) inside the grid's floor cells and on the
// room's mesh.
TVec2 RandomFloorPoint(const tMesh& room, const GridArea& area, const GridMeshSpec& floor, std::mt19937& random)
{
    const int width = floor.columns * floor.cell * 10, height = floor.rows * floor.cell * 10;
    for (;;) {
        const TVec2 p(float(random() % uint32_t(width)) / 10.0f + 0.05f,
                      float(random() % uint32_t(height)) / 10.0f + 0.05f);
        if (area.Cell(p) >= 0 && room.PolyCollide(p) >= 0) return p;
    }
}

// A random pair of floor points across the grid's middle column: the first
// at least 40 units left of it, the second at least 60 right of it.
std::pair<TVec2, TVec2> RandomPairAcrossTheMiddle(const tMesh& room, const GridArea& area, const GridMeshSpec& floor,
                                                  std::mt19937& random)
{
    const float middle = float(floor.columns / 2 * floor.cell);
    TVec2 s = RandomFloorPoint(room, area, floor, random), t = RandomFloorPoint(room, area, floor, random);
    while (s.x > middle - 40.0f) s = RandomFloorPoint(room, area, floor, random);
    while (t.x < middle + 60.0f) t = RandomFloorPoint(room, area, floor, random);
    return {s, t};
}

// The room's enabled triangles filed in a grid of cells by their bounds
// widened by more than kNear, so that a point is tried only against the
// triangles that could hold it or lie within kNear of it: the answer of
// PolyCollide and ClosestPointOnMesh over every triangle, at a fraction of
// their cost. For rooms as loaded (no bake moved them).
class TriangleGrid {
public:
    static constexpr float kNear = 0.05f;
    explicit TriangleGrid(const tMesh& room) : m_room(room)
    {
        const auto& vertices = room.GetVertices();
        const auto& triangles = room.GetTriangles();
        for (const tMeshTri& tri : triangles)
            for (int32_t v : tri.vertices) {
                m_low.x = std::min(m_low.x, vertices[size_t(v)].x);
                m_low.y = std::min(m_low.y, vertices[size_t(v)].y);
                m_high.x = std::max(m_high.x, vertices[size_t(v)].x);
                m_high.y = std::max(m_high.y, vertices[size_t(v)].y);
            }
        const float margin = 2.0f * kNear + 1e-4f * std::max(m_high.x - m_low.x, m_high.y - m_low.y);
        m_low = m_low - TVec2(margin, margin);
        m_high = m_high + TVec2(margin, margin);
        m_side = std::max((m_high.x - m_low.x) / 128.0f, (m_high.y - m_low.y) / 128.0f);
        m_cells.resize(128 * 128);
        for (size_t i = 0; i < triangles.size(); ++i) {
            if (!triangles[i].enabled) continue;
            TVec2 low = vertices[size_t(triangles[i].vertices[0])], high = low;
            for (int32_t v : triangles[i].vertices) {
                low.x = std::min(low.x, vertices[size_t(v)].x);
                low.y = std::min(low.y, vertices[size_t(v)].y);
                high.x = std::max(high.x, vertices[size_t(v)].x);
                high.y = std::max(high.y, vertices[size_t(v)].y);
            }
            for (int y = Cell(low.y - margin, m_low.y); y <= Cell(high.y + margin, m_low.y); ++y)
                for (int x = Cell(low.x - margin, m_low.x); x <= Cell(high.x + margin, m_low.x); ++x)
                    m_cells[size_t(y * 128 + x)].push_back(int(i));
        }
    }
    // Whether p lies in a triangle or within kNear of one.
    bool OnMesh(TVec2 p) const
    {
        if (!(p.x >= m_low.x && p.y >= m_low.y && p.x <= m_high.x && p.y <= m_high.y)) return false;
        const std::vector<int>& cell = m_cells[size_t(Cell(p.y, m_low.y) * 128 + Cell(p.x, m_low.x))];
        for (int i : cell)
            if (m_room.PolyCollideAt(i, p) == i) return true;
        for (int i : cell)
            if (m_room.ClosestPointInPoly(i, p).Distance(p) <= kNear) return true;
        return false;
    }

private:
    int Cell(float at, float low) const { return std::clamp(int((at - low) / m_side), 0, 127); }
    const tMesh& m_room;
    TVec2 m_low{INFINITY, INFINITY}, m_high{-INFINITY, -INFINITY};
    float m_side = 1.0f;
    std::vector<std::vector<int>> m_cells;
};

// Whether a segment stays on the room's own triangles (jagged walls leave
// the grid's cells): sampled every quarter unit, each sample inside a
// triangle or within 0.05 of one.
bool SegmentOnMesh(const TriangleGrid& room, TVec2 a, TVec2 b)
{
    const int steps = std::max(1, int(std::ceil(a.Distance(b) / 0.25f)));
    for (int i = 0; i <= steps; ++i)
        if (!room.OnMesh(a + (b - a) * (float(i) / float(steps)))) return false;
    return true;
}

TEST(PathWork, AFineHallAndAJaggedCorridorTakeAFewThousandNodes)
{
    // One query's work, nodes pushed and expanded, on floors whose cost
    // should not come from how they were triangulated: a hall of 12,644
    // small jittered triangles crossed round its partition (the search runs
    // over the floor's boundary, a few dozen polygons: about 40 nodes), and
    // a corridor folding back on itself with every wall corner moved (about
    // 2,500). A search over the author's triangles that opens every polygon
    // round each corner it turns at does 124,000 to 140,000 in the hall and
    // about a million in the corridor; within the exact search's budget.
    struct Case {
        const char* name;
        GridMeshSpec grid;
        TVec2 from, to;
        uint64_t most;
    };
    const Case cases[] = {
        {"hall", PartitionHall(), {110, 110}, {1490, 110}, 1000},
        {"hall, far corners", PartitionHall(), {30, 30}, {1570, 30}, 1000},
        {"jagged corridor", Jagged(CorridorRoom(10, 100, 3, 20)), {30, 1970}, {850, 1970}, 10000},
        {"jagged corridor back", Jagged(CorridorRoom(10, 100, 3, 20)), {850, 30}, {30, 30}, 10000},
    };
    for (const Case& c : cases) {
        tMesh room;
        Load(room, GridDcombo(c.grid));
        const Route r = Visibility(room, c.from, c.to);
        EXPECT_TRUE(r.found) << c.name;
        EXPECT_GT(r.points.size(), 3u) << c.name;
        const tPathWork work = Finder().Work();
        EXPECT_FALSE(work.fallback) << c.name;
        EXPECT_LT(work.pushed + work.expanded, c.most)
            << c.name << ": " << work.expanded << " expanded, " << work.pushed << " pushed, "
            << room.GetTriangles().size() << " triangles, " << room.GetBoundaryVerts().size() << " corners";
    }
}

TEST(PathWork, AMazeOfSmallCellsIsSearchedExactlyWithinTheBudget)
{
    // A maze of 79 x 79 cells of 8 units: its pillars' corners stand in
    // long lines, and routes along a line reach each corner on it at the
    // same cost from every corner before it, so a corner's root is reached
    // many times over and would open the same intervals each time (about
    // 97% of the nodes pushed on these queries, which then ran past the
    // budget onto the longer fallback). Each is answered by the exact
    // search in under 15,000 units (about 7,000 now), as short as the plain
    // search's.
    struct Case {
        TVec2 from, to;
    };
    const Case cases[] = {
        {{103.35f, 59.85f}, {597.15f, 245.55f}},
        {{128.0f, 512.0f}, {471.45f, 18.85f}},
        {{597.65f, 549.95f}, {235.65f, 53.05f}},
        {{159.85f, 214.95f}, {585.55f, 498.05f}},
        {{176.0f, 136.0f}, {401.45f, 567.45f}},
    };
    tMesh room;
    Load(room, GridDcombo(MazeRoom(79, 8)));
    std::vector<int8_t> links;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y);
        const Route engine = Visibility(room, c.from, c.to);
        const tPathWork work = Finder().Work();
        EXPECT_TRUE(engine.found);
        EXPECT_FALSE(work.fallback);
        EXPECT_LT(work.Total(), 15000u) << work.expanded << " expanded, " << work.pushed << " pushed";
        if (!engine.found) continue;
        const float bound = RouteLength(engine.points) * 1.0001f + 1.0f;
        ExpectAsShortRoute(engine, PlainVisibilityRouteWithin(room, c.from, c.to, bound, links, EngineWalk), "maze",
                           c.from, c.to);
    }
}

TEST(PathBudget, PastTheBudgetTheRouteRunsThroughAChannelOnTheFloorAndArrives)
{
    // With no budget for the exact search, every query that has a route
    // still gets one: on the floor, ending at the target, no
    // shorter than the shortest, counted once per query and logged once
    // for the floor; a walk asking again at each waypoint arrives. Rooms
    // with holes, a folding corridor and a maze whose cut cells meet holes
    // at single points (the channel passes pinches).
    struct Case {
        const char* name;
        GridMeshSpec grid;
    };
    const Case cases[] = {
        {"holes", HoleRoom(4)},
        {"corridor", CorridorRoom(4, 20, 2, 20)},
        {"maze", MazeRoom(21, 20)},
        {"jagged corridor", Jagged(CorridorRoom(4, 20, 2, 20))},
    };
    struct BudgetReset {
        ~BudgetReset() { Finder().SetBudget(kSearchBudget); }
    } reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tMesh room;
        Load(room, GridDcombo(c.grid));
        const GridArea area(c.grid);
        std::mt19937 random(13);
        auto point = [&] { return RandomFloorPoint(room, area, c.grid, random); };
        const TriangleGrid triangles(room);
        auto onFloor = [&](TVec2 a, TVec2 b) { return SegmentOnMesh(triangles, a, b); };
        int fallbacks = 0;
        LogCapture log;
        for (int i = 0; i < 30; ++i) {
            const TVec2 s = point(), t = point();
            Finder().SetBudget(1u << 30);
            const Route exact = Visibility(room, s, t);
            Finder().SetBudget(0);
            const uint64_t before = Finder().FallbackRoutes();
            const Route r = Visibility(room, s, t);
            const std::string where = std::string(c.name) + " from " + std::to_string(s.x) + "," + std::to_string(s.y) +
                                      " to " + std::to_string(t.x) + "," + std::to_string(t.y);
            EXPECT_EQ(r.found, exact.found) << where;
            if (!r.found) continue;
            // Straight walks need no search; every search fell back.
            const uint64_t counted = Finder().FallbackRoutes() - before;
            const bool searched = !room.CanWalkStraight(s, t);
            EXPECT_EQ(counted, searched ? 1u : 0u) << where;
            if (searched) {
                EXPECT_TRUE(Finder().Work().fallback) << where;
            }
            fallbacks += int(counted);
            EXPECT_GE(r.points.size(), 2u) << where;
            if (r.points.size() < 2u)
                continue;
            EXPECT_EQ(r.points.front(), t) << where;
            EXPECT_EQ(r.points.back(), s) << where;
            EXPECT_GE(RouteLength(r.points), RouteLength(exact.points) - 0.01f) << where;
            for (size_t k = 0; k + 1 < r.points.size(); ++k)
                EXPECT_TRUE(onFloor(r.points[k], r.points[k + 1])) << where << ", leg " << k;
            TVec2 at = s;
            for (int legs = 0; at != t && legs < 256; ++legs) {
                TVec2 next;
                if (!Finder().FindShortestPath({at, t, false, &room}, next)) break;
                EXPECT_TRUE(onFloor(at, next)) << where << ", walked leg from " << at.x << "," << at.y;
                at = next;
            }
            EXPECT_EQ(at, t) << where << ": the walk did not arrive";
        }
        FlushLog();
        EXPECT_GT(fallbacks, 10) << c.name;
        // One line for the floor, however many queries fell back on it.
        EXPECT_EQ(log.LineCount(), 1) << c.name << ": " << log.Text();
    }
}

TEST(PathParts, ATargetInASealedPartIsAnsweredWithoutSearchingAndClicksReachAcrossPinches)
{
    // A room whose last column of cells is cut off by a cut column, and a
    // corner where two cells meet only at a point: the sealed target gets
    // no route with no node expanded; across the pinch the route and the
    // click's reachable point both pass (the mesh's own triangle
    // neighbours stop at the pinch).
    GridMeshSpec grid = OpenGrid(12, 8, 20);
    for (int y = 0; y < 8; ++y) grid.kept[size_t(y * 12 + 9)] = 0;
    // Cells (6,6) and (7,7) kept, (7,6) and (6,7) cut: they meet at (140,140).
    for (int x = 0; x < 9; ++x) grid.kept[size_t(7 * 12 + x)] = 0;
    grid.kept[size_t(7 * 12 + 7)] = 1;
    grid.kept[size_t(6 * 12 + 7)] = 0;
    grid.kept[size_t(6 * 12 + 8)] = 0;
    tMesh room;
    Load(room, GridDcombo(grid));
    const Route sealed = Visibility(room, {30, 30}, {215, 70});
    EXPECT_FALSE(sealed.found);
    EXPECT_EQ(Finder().Work().expanded, 0u);
    EXPECT_EQ(Finder().Work().pushed, 0u);
    const TVec2 s(30, 30), beyond(150, 150);
    const Route across = Visibility(room, s, beyond);
    EXPECT_TRUE(across.found);
    EXPECT_EQ(Finder().ClosestReachablePoint(room, s, beyond), beyond);
    const TVec2 reach = Finder().ClosestReachablePoint(room, s, TVec2(215, 70));
    EXPECT_LE(reach.x, 180.0f);
}

TEST(PathOracle, FineJitteredCoarseAndJaggedFloorsGiveThePlainSearchsLengths)
{
    // One floor drawn three ways: coarse cells of 40 units, the same cells
    // split in four, and those with their inner corners moved (the walls
    // stay): every version gives the plain search's length for the same
    // queries. Jagged rooms (every corner moved, walls too) likewise, their
    // legs checked against the mesh's own triangles. Every leg lies on the
    // floor and every walk, asking again at each waypoint, arrives.
    auto refine = [](const GridMeshSpec& coarse) {
        GridMeshSpec fine = OpenGrid(coarse.columns * 2, coarse.rows * 2, coarse.cell / 2);
        for (int y = 0; y < fine.rows; ++y)
            for (int x = 0; x < fine.columns; ++x)
                fine.kept[size_t(y * fine.columns + x)] = coarse.kept[size_t((y / 2) * coarse.columns + x / 2)];
        return fine;
    };
    auto jitterInside = [](GridMeshSpec grid) {
        grid.jitter = 4;
        grid.jitterSeed = 9;
        return grid;
    };
    GridMeshSpec holes = HoleRoom(7, 8);
    holes.cell = 40;
    holes.flipped.clear();
    const GridMeshSpec corridor = CorridorRoom(4, 12, 2, 40);
    struct Case {
        std::string name;
        GridMeshSpec grid;
        GridMeshSpec floor;  // the coarse cells, for the points and the floor check
        bool jagged;
    };
    const Case cases[] = {
        {"holes, coarse", holes, holes, false},
        {"holes, fine", refine(holes), holes, false},
        {"holes, fine and jittered", jitterInside(refine(holes)), holes, false},
        {"corridor, coarse", corridor, corridor, false},
        {"corridor, fine and jittered", jitterInside(refine(corridor)), corridor, false},
        {"jagged corridor", Jagged(CorridorRoom(4, 20, 2, 20)), CorridorRoom(4, 20, 2, 20), true},
        {"jagged maze", Jagged(MazeRoom(15, 20)), MazeRoom(15, 20), true},
    };
    for (const Case& c : cases) {
        tMesh room;
        Load(room, GridDcombo(c.grid));
        const GridArea area(c.floor);
        std::mt19937 random(41);
        auto point = [&] { return RandomFloorPoint(room, area, c.floor, random); };
        const TriangleGrid triangles(room);
        auto onFloor = [&](TVec2 a, TVec2 b) {
            return c.jagged ? SegmentOnMesh(triangles, a, b) : area.SegmentOnArea(a, b, 0.05f);
        };
        std::vector<int8_t> links;
        int detours = 0;
        for (int i = 0; i < 30; ++i) {
            const TVec2 s = point(), t = point();
            const Route engine = Visibility(room, s, t);
            const float bound = engine.found ? RouteLength(engine.points) * 1.0001f + 1.0f : INFINITY;
            const Route plain = PlainVisibilityRouteWithin(room, s, t, bound, links, EngineWalk);
            ExpectAsShortRoute(engine, plain, c.name.c_str(), s, t);
            EXPECT_FALSE(Finder().Work().fallback) << c.name;
            detours += engine.points.size() > 3;
            for (size_t k = 0; k + 1 < engine.points.size(); ++k)
                EXPECT_TRUE(onFloor(engine.points[k], engine.points[k + 1])) << c.name << ", leg " << k;
            TVec2 at = s;
            for (int legs = 0; at != t && legs < 256; ++legs) {
                TVec2 next;
                if (!Finder().FindShortestPath({at, t, false, &room}, next)) break;
                EXPECT_TRUE(onFloor(at, next)) << c.name << ", walked from " << at.x << "," << at.y;
                at = next;
            }
            EXPECT_EQ(at, t) << c.name << ": the walk from " << s.x << "," << s.y << " did not arrive";
            if (HasFailure()) return;
        }
        EXPECT_GT(detours, 5) << c.name;
    }
}

}  // namespace

namespace {

// The floor of a grid as an author may draw it badly: with flat triangles,
// with one corner dragged over an edge, or in two halves whose seam
// vertices are not shared.
DcomboSpec WithFlatTriangles(DcomboSpec spec, int every)
{
    // Along every every-th triangle's first side, a triangle with no area
    // through a new vertex at its middle.
    const size_t count = spec.triangles.size();
    for (size_t t = 0; t < count; t += size_t(every)) {
        const DcomboTri tri = spec.triangles[t];
        const auto a = spec.vertices[tri.v0], b = spec.vertices[tri.v1];
        if ((a.first + b.first) % 2 || (a.second + b.second) % 2) continue;
        spec.vertices.emplace_back(int16_t((a.first + b.first) / 2), int16_t((a.second + b.second) / 2));
        spec.triangles.push_back({tri.v0, uint16_t(spec.vertices.size() - 1), tri.v1, -1});
    }
    return spec;
}

// The grid corner (x, y) moved by (dx, dy).
DcomboSpec Dragged(DcomboSpec spec, const GridMeshSpec& grid, int x, int y, int dx, int dy)
{
    auto& v = spec.vertices[size_t(y * (grid.columns + 1) + x)];
    v.first = int16_t(v.first + dx);
    v.second = int16_t(v.second + dy);
    return spec;
}

// The cells from column 'column' on use copies of the seam's vertices.
DcomboSpec Unwelded(DcomboSpec spec, const GridMeshSpec& grid, int column)
{
    std::map<uint16_t, uint16_t> copy;
    for (int y = 0; y <= grid.rows; ++y) {
        const uint16_t v = uint16_t(y * (grid.columns + 1) + column);
        copy[v] = uint16_t(spec.vertices.size());
        spec.vertices.push_back(spec.vertices[v]);
    }
    for (DcomboTri& tri : spec.triangles) {
        const auto& a = spec.vertices[tri.v0];
        const auto& b = spec.vertices[tri.v1];
        const auto& c = spec.vertices[tri.v2];
        if (a.first + b.first + c.first <= 3 * column * grid.cell) continue;
        for (uint16_t* v : {&tri.v0, &tri.v1, &tri.v2})
            if (copy.count(*v)) *v = copy[*v];
    }
    return spec;
}

TEST(PathOracle, FloorsDrawnBadlyOrAtOtherScalesGiveThePlainSearchsLengths)
{
    // Each row: what the author drew (drawn), the same floor drawn well
    // (clean, the plain search's floor), and a scale baked into the walk
    // mesh. Every query's length is the plain search's on the clean floor
    // at scale 1, times the scale; every leg lies on the floor; every walk
    // asking again at each waypoint arrives. Before: one flat triangle made
    // every route a straight line through walls, a fold or a crack gave
    // false walls and "no route", and small scales cut through holes.
    GridMeshSpec pillar = OpenGrid(3, 3, 20);
    pillar.kept[4] = 0;
    DcomboSpec pillarFlat = GridDcombo(pillar);
    pillarFlat.vertices.emplace_back(int16_t(10), int16_t(0));
    pillarFlat.triangles.push_back({0, uint16_t(pillarFlat.vertices.size() - 1), 1, -1});
    GridMeshSpec holes = HoleRoom(3, 10);
    GridMeshSpec hall = OpenGrid(24, 16, 20);
    for (int y = 0; y < 12; ++y) hall.kept[size_t(y * 24 + 12)] = 0;
    hall.jitter = 3;
    const DcomboSpec hallSpec = GridDcombo(hall);
    struct Case {
        std::string name;
        DcomboSpec drawn;
        GridMeshSpec clean;
        float scale;
    };
    const Case cases[] = {
        {"pillar room, a flat triangle on the wall", pillarFlat, pillar, 1.0f},
        {"holes, flat triangles inside", WithFlatTriangles(GridDcombo(holes), 7), holes, 1.0f},
        {"holes at 0.001", GridDcombo(holes), holes, 0.001f},
        {"holes at 0.02, flat triangles inside", WithFlatTriangles(GridDcombo(holes), 5), holes, 0.02f},
        {"holes at 1e5", GridDcombo(holes), holes, 1e5f},
        {"holes at 0.02", GridDcombo(holes), holes, 0.02f},
        // Corner (5, 4) pulled 26 units right: over the cell's right side.
        {"hall, a corner dragged over an edge", Dragged(hallSpec, hall, 5, 4, 26, 2), hall, 1.0f},
        {"hall, two corners dragged, at 0.001", Dragged(Dragged(hallSpec, hall, 5, 4, 26, 2), hall, 18, 10, -3, 25),
         hall, 0.001f},
        {"hall in two halves, the seam unwelded", Unwelded(hallSpec, hall, 6), hall, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        tMesh room, clean;
        Load(room, c.drawn);
        Load(clean, GridDcombo(c.clean));
        room.SetOwnerName("yard");
        if (c.scale != 1.0f) room.BakeScale(TVec2(c.scale, c.scale));
        GridArea area(c.clean);
        area.scale = TVec2(c.scale, c.scale);
        std::mt19937 random(23);
        std::vector<int8_t> links;
        const float tolerance = 0.05f;  // in the grid's units
        for (int i = 0; i < 20; ++i) {
            TVec2 s = RandomFloorPoint(clean, GridArea(c.clean), c.clean, random),
                  t = RandomFloorPoint(clean, GridArea(c.clean), c.clean, random);
            if (i == 0 && c.clean.columns == 3) {
                s = TVec2(10, 30);
                t = TVec2(50, 30);
            }
            const Route engine = Visibility(room, s * c.scale, t * c.scale);
            // The plain search looks only at corners that can lie on a
            // route as short as the engine's (or shorter).
            const float bound = engine.found ? RouteLength(engine.points) / c.scale * 1.001f + 1.0f : INFINITY;
            const Route plain = PlainVisibilityRouteWithin(clean, s, t, bound, links, EngineWalk);
            const std::string where = std::to_string(s.x) + "," + std::to_string(s.y) + " to " + std::to_string(t.x) +
                                      "," + std::to_string(t.y);
            ASSERT_EQ(engine.found, plain.found) << where;
            if (!plain.found) continue;
            EXPECT_NEAR(RouteLength(engine.points) / c.scale, RouteLength(plain.points),
                        0.01f + 1e-4f * RouteLength(plain.points))
                << where;
            for (size_t k = 0; k + 1 < engine.points.size(); ++k)
                EXPECT_TRUE(area.SegmentOnArea(engine.points[k], engine.points[k + 1], tolerance, 0.1f * c.scale))
                    << where << ", leg " << k;
            TVec2 at = s * c.scale;
            for (int legs = 0; at != t * c.scale && legs < 256; ++legs) {
                TVec2 next;
                if (!Finder().FindShortestPath({at, t * c.scale, false, &room}, next)) break;
                EXPECT_TRUE(area.SegmentOnArea(at, next, tolerance, 0.1f * c.scale)) << where << ", walked leg";
                at = next;
            }
            EXPECT_EQ(at, t * c.scale) << where << ": the walk did not arrive";
            if (HasFailure()) break;
        }
        FlushLog();
        // Nothing is left out of these floors.
        EXPECT_FALSE(log.Contains("Walk mesh yard: ")) << log.Text();
    }
}

}  // namespace

namespace {

TEST(PathRebuilds, FloorChangesInOneUpdateBuildTheNavMeshOnceAtTheNextQuery)
{
    // Doors switched, bakes of scale and of offset (each row ends with the
    // floor as it began, so that the queries need the search): each changes
    // the floor's generation at once, and the nav mesh is built once, by the
    // next query, whatever the number of changes (before: once per change).
    struct Case {
        const char* name;
        int doors, scales, offsets;
    };
    const Case cases[] = {{"one door", 1, 0, 0}, {"ten doors", 10, 0, 0}, {"doors and bakes", 6, 2, 2}, {"bakes", 0, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tMesh room;
        Load(room, TwoRoomsWithDoor());
        TVec2 waypoint;
        ASSERT_TRUE(Finder().FindShortestPath({{20, 20}, {400, 200}, false, &room}, waypoint));
        const uint64_t builds = tNavMesh::Builds(), generation = room.Generation();
        for (int i = 0; i < c.doors; ++i) room.SetPolyState("door", i % 2 == 1);
        for (int i = 0; i < c.scales; ++i) room.BakeScale(TVec2(i % 2 ? 0.5f : 2.0f, i % 2 ? 0.5f : 2.0f));
        for (int i = 0; i < c.offsets; ++i) room.BakeOffset(TVec2(i % 2 ? -8.0f : 8.0f, 0.0f));
        EXPECT_GT(room.Generation(), generation);
        EXPECT_EQ(tNavMesh::Builds(), builds);
        Finder().FindShortestPath({{20, 20}, {400, 200}, false, &room}, waypoint);
        Finder().FindShortestPath({{30, 20}, {400, 180}, false, &room}, waypoint);
        EXPECT_EQ(tNavMesh::Builds(), builds + 1);
    }
}

}  // namespace

namespace {

// Puts the search's budget back as this program keeps it.
struct SearchLimitsReset {
    ~SearchLimitsReset() { Finder().SetBudget(kSearchBudget); }
};

TEST(PathWork, APillaredHallIsSearchedExactlyWithinTheBudget)
{
    // A hall of 52 x 52 cells with one-cell pillars every three cells and a
    // partition open at the far end, every query from one side of the
    // partition to the other, under a budget of 2,500 units: an interval
    // whose every point was reached more cheaply over its edge before is
    // not searched on, and roots behind the partition count the way round
    // its end, so these take 400 to 1,900 units where the search without
    // either took 1,100 to 7,600 (8 of 12 past this budget). Each answer is
    // exact: as short as the plain search's over the corners.
    SearchLimitsReset reset;
    Finder().SetBudget(2500);
    const GridMeshSpec grid = PillarHall(52);
    tMesh room;
    Load(room, GridDcombo(grid));
    const GridArea area(grid);
    std::mt19937 random(61);
    std::vector<int8_t> links;
    for (int i = 0; i < 5; ++i) {
        const auto [s, t] = RandomPairAcrossTheMiddle(room, area, grid, random);
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y << " to " << t.x << "," << t.y);
        const Route engine = Visibility(room, s, t);
        const tPathWork work = Finder().Work();
        EXPECT_FALSE(work.fallback) << work.expanded << " expanded, " << work.pushed << " pushed";
        const float bound = engine.found ? RouteLength(engine.points) * 1.0001f + 1.0f : INFINITY;
        ExpectAsShortRoute(engine, PlainVisibilityRouteWithin(room, s, t, bound, links, EngineWalk), "hall", s, t);
        if (HasFailure()) return;
    }
}

TEST(PathWork, TheBenchmarksPillaredHallsAreSearchedWellWithinTheDefaultBudget)
{
    // The benchmark's halls of 99 x 99 and 112 x 112 cells (4,598 and 5,892
    // corners, a one-cell pillar every three cells, one partition), each
    // query from the top of one side to the top of the other: the longest
    // way, round the partition's far end. With the default budget (and no
    // clock read), none falls back and each takes under 24,000 units, every
    // node made, every step of a proof that an interval is covered and
    // every bound past the walls counted (at most 20,300 over the
    // benchmark's 256 pairs; the nodes alone at most 6,100, where in nodes
    // pushed rather than made these took 11,000 to 23,000 when a root's
    // bound past the walls counted wall ends out of its sight and slid
    // along the outer wall over the partition's top). The
    // lengths against the plain search are checked on the smaller hall
    // above (the plain search takes minutes on these) and by the benchmark.
    SearchLimitsReset reset;
    for (const int side : {99, 112}) {
        SCOPED_TRACE(testing::Message() << side << " cells");
        const GridMeshSpec grid = PillarHall(side, 20, 10);
        tMesh room;
        Load(room, GridDcombo(grid));
        EXPECT_EQ(room.GetBoundaryVerts().size(), side == 99 ? 4598u : 5892u);
        const GridArea area(grid);
        std::mt19937 random(71);
        const float middle = float(grid.columns / 2 * grid.cell), top = float(grid.rows * grid.cell) / 4.0f;
        auto point = [&](bool left) {
            for (;;) {
                const TVec2 p = RandomFloorPoint(room, area, grid, random);
                if ((left ? p.x < middle - 40.0f : p.x > middle + 60.0f) && p.y < top) return p;
            }
        };
        for (int i = 0; i < 6; ++i) {
            const TVec2 s = point(true), t = point(false);
            SCOPED_TRACE(testing::Message() << s.x << "," << s.y << " to " << t.x << "," << t.y);
            const Route engine = Visibility(room, s, t);
            const tPathWork work = Finder().Work();
            EXPECT_TRUE(engine.found);
            EXPECT_FALSE(work.fallback);
            EXPECT_LT(work.Total(), 24000u) << work.expanded << " expanded, " << work.made << " made, "
                                             << work.coverSteps << " cover steps, " << work.boundSteps << " bound steps";
        }
    }
}

TEST(PathBudget, ASmallBudgetGivesTheSameRouteEveryRunOnTheFloorWithinTheBound)
{
    // The budget counts work, never time: under budgets from one unit up,
    // a query asked again (after other queries have used the search's
    // buffers) gives the same points and the same work every time. The
    // exact search stops within the budget and one node's successors; the
    // fallback's route lies on the floor and is no shorter than the
    // shortest, and its work is linear in the floor (each corner taken
    // from its heap once, each portal of its channel passed once).
    struct Case {
        const char* name;
        GridMeshSpec grid;
        uint64_t budget;
    };
    const Case cases[] = {
        {"pillared hall, budget 1", PillarHall(31), 1},
        {"pillared hall, budget 40", PillarHall(31), 40},
        {"jagged maze, budget 1", Jagged(MazeRoom(21, 20)), 1},
        {"jagged maze, budget 30", Jagged(MazeRoom(21, 20)), 30},
    };
    SearchLimitsReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tMesh room;
        Load(room, GridDcombo(c.grid));
        const GridArea area(c.grid);
        std::mt19937 random(29);
        std::vector<std::pair<TVec2, TVec2>> pairs;
        for (int i = 0; i < 6; ++i)
            pairs.emplace_back(RandomFloorPoint(room, area, c.grid, random), RandomFloorPoint(room, area, c.grid, random));
        const size_t corners = room.NavMesh().VertexCount();
        const TriangleGrid triangles(room);
        int fallbacks = 0;
        for (const auto& [s, t] : pairs) {
            SCOPED_TRACE(testing::Message() << s.x << "," << s.y << " to " << t.x << "," << t.y);
            Finder().SetBudget(1u << 30);
            const Route exact = Visibility(room, s, t);
            Finder().SetBudget(c.budget);
            const Route first = Visibility(room, s, t);
            const tPathWork work = Finder().Work();
            ASSERT_EQ(first.found, exact.found);
            for (int again = 0; again < 3; ++again) {
                // Other queries in between, each leaving its scratch.
                for (const auto& [a, b] : pairs) Visibility(room, b, a);
                const Route r = Visibility(room, s, t);
                EXPECT_EQ(r.points, first.points) << "run " << again;
                EXPECT_EQ(Finder().Work().Total(), work.Total()) << "run " << again;
                EXPECT_EQ(Finder().Work().fallbackSteps, work.fallbackSteps) << "run " << again;
            }
            // The search stops at its share of the budget (all but the
            // fallback's fifth) and one node's successors; the fallback's
            // steps are in the same count.
            EXPECT_LE(work.SearchTotal(), c.budget - c.budget / 5 + 64);
            EXPECT_EQ(work.Total(), work.SearchTotal() + work.fallbackSteps);
            if (!work.fallback) continue;
            ++fallbacks;
            EXPECT_GE(RouteLength(first.points), RouteLength(exact.points) - 0.01f);
            for (size_t k = 0; k + 1 < first.points.size(); ++k)
                EXPECT_TRUE(SegmentOnMesh(triangles, first.points[k], first.points[k + 1])) << "leg " << k;
            EXPECT_LE(work.fallbackSteps, 8 * (corners + 1));
        }
        EXPECT_GT(fallbacks, 0);
    }
}

TEST(PathBudget, TheFallbacksWorkIsCountedInTheQuerysBudget)
{
    // The query's work is one count, search and fallback: a query whose
    // search ran out of its share (all but the budget's fifth) counts every
    // corner its fallback reached and took, every portal and funnel step,
    // beside the search's nodes, as many as the fallback takes alone. With
    // a budget whose share covers the search, the answer is exact and its
    // work the search's.
    SearchLimitsReset reset;
    const GridMeshSpec grid = PillarHall(43);
    tMesh room;
    Load(room, GridDcombo(grid));
    const GridArea area(grid);
    std::mt19937 random(83);
    for (int i = 0; i < 8; ++i) {
        const auto [s, t] = RandomPairAcrossTheMiddle(room, area, grid, random);
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y << " to " << t.x << "," << t.y);
        // The fallback alone (no budget): its steps are the query's work.
        Finder().SetBudget(0);
        ASSERT_TRUE(Visibility(room, s, t).found);
        const tPathWork forced = Finder().Work();
        ASSERT_TRUE(forced.fallback);
        EXPECT_GT(forced.fallbackSteps, 0u);
        EXPECT_EQ(forced.Total(), forced.SearchTotal() + forced.fallbackSteps);
        // The exact search's own need: its nodes, the proofs that intervals
        // are covered and the walls' ends tried for bounds (the partition's)
        // all count.
        Finder().SetBudget(1u << 30);
        ASSERT_TRUE(Visibility(room, s, t).found);
        const tPathWork exact = Finder().Work();
        const uint64_t need = exact.Total();
        EXPECT_EQ(exact.fallbackSteps, 0u);
        EXPECT_GT(exact.coverSteps, 0u);
        EXPECT_GT(exact.boundSteps, 0u);
        EXPECT_EQ(need, exact.expanded + exact.made + exact.fanSteps + exact.coverSteps + exact.boundSteps);
        // A budget whose search share falls short of the need.
        Finder().SetBudget(need);
        ASSERT_TRUE(Visibility(room, s, t).found);
        const tPathWork work = Finder().Work();
        EXPECT_TRUE(work.fallback);
        EXPECT_LE(work.SearchTotal(), need - need / 5 + 64);
        EXPECT_EQ(work.fallbackSteps, forced.fallbackSteps);
        EXPECT_EQ(work.Total(), work.SearchTotal() + forced.fallbackSteps);
        // One whose share covers it.
        Finder().SetBudget(need + need / 4 + 1);
        ASSERT_TRUE(Visibility(room, s, t).found);
        EXPECT_FALSE(Finder().Work().fallback);
        EXPECT_EQ(Finder().Work().Total(), need);
    }
}

TEST(PathParts, TheClickAndTheRouteAgreeOnOverlappingSoups)
{
    // Soups of 2,000 overlapping triangles of whole-number corners, where
    // one point may lie in polygons of two parts: a click's reachable point,
    // from any point on the floor, is a point the search finds a route to
    // (both ask the point's one part), and it is the exhaustive scan's.
    const uint32_t seed = 1217u;
    std::mt19937 random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    int clicks = 0;
    for (int soup = 0; soup < 4; ++soup) {
        DcomboSpec spec;
        for (int k = 0; k < 2000; ++k) {
            const int cx = int(random() % 1000), cy = int(random() % 1000);
            const uint16_t first = uint16_t(spec.vertices.size());
            for (int corner = 0; corner < 3; ++corner)
                spec.vertices.emplace_back(int16_t(cx + int(random() % 41) - 20), int16_t(cy + int(random() % 41) - 20));
            spec.triangles.push_back({first, uint16_t(first + 1), uint16_t(first + 2), -1});
        }
        tMesh room;
        Load(room, spec);
        for (int i = 0; i < 100; ++i) {
            const TVec2 from(float(random() % 10000) / 10.0f, float(random() % 10000) / 10.0f);
            if (room.PolyCollide(from) == -1) continue;
            const TVec2 click(float(random() % 10400) / 10.0f - 20.0f, float(random() % 10400) / 10.0f - 20.0f);
            SCOPED_TRACE(testing::Message() << "soup " << soup << ", from " << from.x << "," << from.y << " click "
                                            << click.x << "," << click.y);
            const TVec2 reach = Finder().ClosestReachablePoint(room, from, click);
            EXPECT_EQ(reach, ExhaustiveReach(room, from, click));
            TVec2 waypoint;
            EXPECT_TRUE(Finder().FindShortestPath({from, reach, false, &room}, waypoint))
                << "no route to " << reach.x << "," << reach.y;
            ++clicks;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(clicks, 60);
}

TEST(PathBudget, AFallbackRouteIsPulledTautOnTheFloorAndStaysNearTheShortest)
{
    // With no budget the route comes from the channel of polygons, pulled
    // taut by the funnel: it turns only at the floor's corners, every leg
    // lies on the floor, and it is at most 2% longer than the shortest, and
    // half a cell (a pillar's corner passed on the other side). Where the
    // floor leaves one way round (a folding corridor, its walls' sides rows
    // of corners in a line), it is the shortest.
    struct Case {
        const char* name;
        GridMeshSpec grid;
        float slack;  // the excess allowed, as a fraction and in units
    };
    const Case cases[] = {
        {"pillared hall", PillarHall(31), 0.02f},
        {"pillared hall, larger", PillarHall(43), 0.02f},
        {"folding corridor", CorridorRoom(4, 20, 2, 20), 0.0f},
    };
    SearchLimitsReset reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tMesh room;
        Load(room, GridDcombo(c.grid));
        const GridArea area(c.grid);
        std::mt19937 random(23);
        for (int i = 0; i < 8; ++i) {
            const TVec2 s = RandomFloorPoint(room, area, c.grid, random), t = RandomFloorPoint(room, area, c.grid, random);
            Finder().SetBudget(1u << 30);
            const Route exact = Visibility(room, s, t);
            Finder().SetBudget(0);
            const Route r = Visibility(room, s, t);
            ASSERT_EQ(r.found, exact.found);
            if (!r.found) continue;
            const std::string where = std::string(c.name) + " from " + std::to_string(s.x) + "," +
                                      std::to_string(s.y) + " to " + std::to_string(t.x) + "," + std::to_string(t.y);
            for (size_t k = 1; k + 1 < r.points.size(); ++k) {
                bool corner = false;
                for (const auto& [index, record] : room.GetBoundaryVerts())
                    corner = corner || room.GetVertexOrZero(index) == r.points[k];
                EXPECT_TRUE(corner) << where << ", corner " << k;
            }
            for (size_t k = 0; k + 1 < r.points.size(); ++k)
                EXPECT_TRUE(area.SegmentOnArea(r.points[k], r.points[k + 1], 0.05f, 0.5f)) << where << ", leg " << k;
            const float slack = c.slack > 0.0f ? RouteLength(exact.points) * c.slack + 10.0f : 0.01f;
            EXPECT_LE(RouteLength(r.points), RouteLength(exact.points) + slack) << where;
        }
    }
}

TEST(PathParts, TheClicksReachablePointIsTheExhaustiveScans)
{
    // Rooms with a sealed part, pinches, jagged walls, thin triangles and
    // a baked scale and offset; the same room asked again after a door is
    // shut and after another room is loaded into the same mesh. Clicks on
    // a lattice over the room and around it, from points on the floor and
    // off it: every answer is the exhaustive scan's, to the bit.
    GridMeshSpec sealed = OpenGrid(12, 8, 20);
    for (int y = 0; y < 8; ++y) sealed.kept[size_t(y * 12 + 9)] = 0;
    sealed.labelNames = {"door"};
    sealed.labels.assign(sealed.kept.size(), -1);
    for (int y = 0; y < 8; ++y) sealed.labels[size_t(y * 12 + 4)] = 0;
    DcomboSpec thin = ByPositions({{0, 0}, {300, 0}, {300, 1}, {0, 40}, {150, 20}},
                                  {{{{0, 0}, {300, 0}, {300, 1}}}, {{{0, 0}, {300, 1}, {150, 20}}},
                                   {{{0, 0}, {150, 20}, {0, 40}}}});
    struct Case {
        const char* name;
        DcomboSpec spec;
        TVec2 scale, offset;
        const char* shut;
    };
    const Case cases[] = {
        {"sealed part", GridDcombo(sealed), {1, 1}, {0, 0}, nullptr},
        {"sealed part, door shut", GridDcombo(sealed), {1, 1}, {0, 0}, "door"},
        {"maze with pinches", GridDcombo(MazeRoom(9, 20)), {1, 1}, {0, 0}, nullptr},
        {"jagged corridor", GridDcombo(Jagged(CorridorRoom(3, 12, 2, 20))), {1, 1}, {0, 0}, nullptr},
        {"thin triangles", thin, {1, 1}, {0, 0}, nullptr},
        {"baked", GridDcombo(HoleRoom(5)), {0.5f, 1.25f}, {7, -3}, nullptr},
    };
    tMesh room;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(room, c.spec);
        if (c.scale.x != 1.0f || c.scale.y != 1.0f) room.BakeScale(c.scale);
        if (c.offset.x != 0.0f || c.offset.y != 0.0f) room.BakeOffset(c.offset);
        if (c.shut) room.SetPolyState(c.shut, false);
        float lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
        for (const TVec2& v : room.GetVertices()) {
            lowX = std::min(lowX, v.x);
            lowY = std::min(lowY, v.y);
            highX = std::max(highX, v.x);
            highY = std::max(highY, v.y);
        }
        const TVec2 froms[] = {room.GetVertexOrZero(0) + TVec2(3, 3), TVec2(lowX - 30, lowY)};
        int differ = 0, clicks = 0;
        for (const TVec2& from : froms)
            for (float y = lowY - 50; y <= highY + 50; y += (highY - lowY + 100) / 9.0f)
                for (float x = lowX - 50; x <= highX + 50; x += (highX - lowX + 100) / 11.0f) {
                    const TVec2 reach = Finder().ClosestReachablePoint(room, from, TVec2(x, y));
                    const TVec2 expected = ExhaustiveReach(room, from, TVec2(x, y));
                    differ += reach != expected;
                    ++clicks;
                    EXPECT_EQ(reach, expected) << "from " << from.x << "," << from.y << " to " << x << "," << y;
                    if (differ > 3) return;
                }
        EXPECT_GT(clicks, 150);
    }
}

}  // namespace

namespace {

// Walks from s to t asking again at every waypoint, as the walker does;
// where it stands at the end.
TVec2 WalkWaypoints(const tMesh& room, TVec2 s, TVec2 t)
{
    TVec2 at = s;
    for (int legs = 0; at != t && legs < 256; ++legs) {
        TVec2 next;
        if (!Finder().FindShortestPath({at, t, false, &room}, next)) break;
        at = next;
    }
    return at;
}

TEST(PathUnion, ATJunctionBetweenTwoRoomsIsNoWallForTheRouteTheStraightWalkOrTheClick)
{
    // The right room drawn in two rows: its corner (100, 50) lies on the
    // left room's side (100, 0)-(100, 100), which no triangle of the right
    // room shares. Before: a wall there, the route bent round (100, 0).
    const DcomboSpec rooms = ByPositions({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {200, 0}, {100, 50}, {200, 50}, {200, 100}},
                                         {{{{0, 0}, {100, 0}, {100, 100}}},
                                          {{{0, 0}, {100, 100}, {0, 100}}},
                                          {{{100, 0}, {200, 0}, {200, 50}}},
                                          {{{100, 0}, {200, 50}, {100, 50}}},
                                          {{{100, 50}, {200, 50}, {200, 100}}},
                                          {{{100, 50}, {200, 100}, {100, 100}}}});
    tMesh room;
    Load(room, rooms);
    for (auto [s, t] : {std::pair<TVec2, TVec2>{{50, 50}, {150, 50}}, {{10, 90}, {190, 10}}, {{99, 2}, {101, 98}}}) {
        EXPECT_TRUE(room.CanWalkStraight(s, t));
        const Route r = Visibility(room, s, t);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.points, (Points{t, s}));
        EXPECT_EQ(Finder().ClosestReachablePoint(room, s, t), t);
        EXPECT_EQ(WalkWaypoints(room, s, t), t);
    }
}

TEST(PathUnion, TheWalkerArrivesEverywhereInACorridorFannedIntoNeedles)
{
    // Before: the needles far from the origin were dropped as flat, and a
    // walker sent into one stood short.
    tMesh room;
    Load(room, NeedleCorridor());
    for (const TVec2& t : {TVec2(20000.5f, 19.75f), TVec2(7012.25f, 19.5f), TVec2(29000, 0.25f), TVec2(15000, 10)}) {
        const TVec2 s(12, 3);
        EXPECT_GE(room.PolyCollide(room.FromMesh(t)), 0) << t.x;
        EXPECT_EQ(Finder().ClosestReachablePoint(room, s, t), t) << t.x;
        const Route r = Visibility(room, s, t);
        ASSERT_TRUE(r.found) << t.x;
        EXPECT_NEAR(RouteLength(r.points), s.Distance(t), 1e-3f * s.Distance(t)) << t.x;
        EXPECT_EQ(WalkWaypoints(room, s, t), t) << t.x;
    }
}

TEST(PathUnion, ATriangleOutOfRangeIsLeftOutAndLoggedAndTheRestOfTheFloorRoutes)
{
    // The pillar room and an island far to the right: scaled by 1e11 the
    // island's corners pass 1e15, the room's stay below. Before: one such
    // triangle turned routing off for the whole floor.
    DcomboSpec spec = RoomWithPillar({{100, 100}, {200, 100}, {200, 200}, {100, 200}});
    const uint16_t first = uint16_t(spec.vertices.size());
    for (auto [x, y] : {std::pair<int16_t, int16_t>{30000, 0}, {30100, 0}, {30000, 100}}) spec.vertices.emplace_back(x, y);
    spec.triangles.push_back({first, uint16_t(first + 1), uint16_t(first + 2), -1});
    tMesh room;
    Load(room, spec);
    room.SetOwnerName("yard");
    const float scale = 1e11f;
    room.BakeScale(TVec2(scale, scale));
    LogCapture log;
    const Route r = Visibility(room, TVec2(50, 150) * scale, TVec2(250, 150) * scale);
    FlushLog();
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(RouteLength(r.points) / scale, 100.0f + 2.0f * std::sqrt(5000.0f), 1e-2f);
    EXPECT_TRUE(log.Contains("Walk mesh yard: 1 triangle(s) with a corner that is not finite or out of range left out"))
        << log.Text();
    EXPECT_EQ(room.NavMesh().LeftOut(), std::vector<int32_t>{8});
}

}  // namespace
