// The path queries of one walker's tPathFinder. See pathfind.h.
//
// The shortest-route query hands its points, in mesh coordinates, to the
// interval search (pathsearch.h) over the mesh's nav mesh (navmesh.h).
// The triangle search chooses the open triangle with the smallest f below
// 2^31, the smaller index winning ties, and takes a new cost only when it
// is strictly smaller: a heap ordered by (f, triangle) with stale entries
// skipped gives exactly the choice of a linear scan over the open set.
// Triangles whose f is not below 2^31 are never chosen; when only such are
// left the search fails instead of expanding nothing forever. Every
// buffer is the finder's and lives on between its calls, so that a search
// allocates nothing once warm.
#include "game/world/pathfind.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/nav/navgeometry.h"
#include "core/nav/navheap.h"
#include "core/nav/navmesh.h"
#include "core/nav/pathsearch.h"
#include "game/framework/devswitches.h"
#include "game/world/mesh.h"

namespace TR50 {

namespace {

constexpr float kNoChoice = 2147483648.0f;

// The open and closed sets of one search.
class tOpenList {
public:
    void Reset(size_t count)
    {
        m_state.assign(count, kUnseen);
        m_heap.Clear();
        m_openCount = 0;
    }
    bool IsOpen(int32_t n) const { return m_state[size_t(n)] == kOpen; }
    bool IsClosed(int32_t n) const { return m_state[size_t(n)] == kClosed; }
    bool Empty() const { return m_openCount == 0; }
    // Puts n into the open set (again) with cost f.
    void Open(int32_t n, float f)
    {
        if (m_state[size_t(n)] != kOpen) {
            m_state[size_t(n)] = kOpen;
            ++m_openCount;
        }
        if (!(f < kNoChoice)) return;
        m_heap.Push({double(f), n});
    }
    // Moves the best open node to the closed set; -1 when no open node has
    // an f below 2^31. f holds the nodes' current costs.
    int32_t TakeBest(const std::vector<float>& f)
    {
        while (!m_heap.Empty()) {
            const auto [cost, n] = m_heap.Pop();
            if (m_state[size_t(n)] != kOpen || double(f[size_t(n)]) != cost) continue;
            m_state[size_t(n)] = kClosed;
            --m_openCount;
            return n;
        }
        return -1;
    }

private:
    enum : uint8_t { kUnseen, kOpen, kClosed };
    std::vector<uint8_t> m_state;
    tNavHeap m_heap;
    size_t m_openCount = 0;
};

// The triangle search's per-triangle arrays.
struct tSearchState {
    std::vector<float> f, g, h;
    std::vector<int32_t> parent;
    tOpenList open;

    void Reset(size_t count)
    {
        f.assign(count, 0.0f);
        g.assign(count, 0.0f);
        h.assign(count, 0.0f);
        parent.assign(count, -1);
        open.Reset(count);
    }
    // Takes the route through current to n when it is new or strictly cheaper.
    void Relax(int32_t n, int32_t current, float step)
    {
        if (open.IsClosed(n)) return;
        const float candidate = g[size_t(current)] + step;
        if (open.IsOpen(n) && !(g[size_t(n)] > candidate)) return;
        g[size_t(n)] = candidate;
        f[size_t(n)] = candidate + h[size_t(n)];
        parent[size_t(n)] = current;
        open.Open(n, f[size_t(n)]);
    }
};

bool IsFinite(const TVec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A query without ground, or with a point that is not finite, changes
// nothing; the second is logged.
bool Refuse(const tPathQuery& query)
{
    if (!query.ground) return true;
    if (IsFinite(query.position) && IsFinite(query.target)) return false;
    DebugOut("FindPath: a position or walk target that is not finite was refused");
    return true;
}

// Finite and small enough that squared distances stay finite.
bool InRange(const TVec2& p) { return std::fabs(p.x) < 1e15f && std::fabs(p.y) < 1e15f; }

}  // namespace

namespace {

// What the click's reachable-point search keeps for one walk mesh: the
// triangles a click looked at, by stamp. The triangles are found through
// the walk mesh's own grid (tMesh::PointGrid), the one its point tests
// use. A mesh is told by its address and generation (no two floors of the
// process share a generation, so another room loaded where the last one
// stood is never taken for it) and its sizes.
struct tReachCache {
    const tMesh* ground = nullptr;
    const tNavMesh* nav = nullptr;
    uint64_t generation = 0;
    size_t triangles = 0;
    std::vector<uint32_t> visited;
    uint32_t visitStamp = 0;
};

tReachCache& ReachCache(tReachCache& cache, const tMesh& ground, const tNavMesh& nav)
{
    const auto& tris = ground.GetTriangles();
    if (cache.ground == &ground && cache.nav == &nav && cache.generation == ground.Generation() &&
        cache.triangles == tris.size())
        return cache;
    cache.ground = &ground;
    cache.nav = &nav;
    cache.generation = ground.Generation();
    cache.triangles = tris.size();
    cache.visited.assign(tris.size(), 0u);
    cache.visitStamp = 0;
    return cache;
}

}  // namespace

// Everything one finder's queries use, kept between them.
struct tPathFinder::tState {
    tPathSearch search;
    // The search's fallback routes before this finder took it.
    uint64_t fallbackBase = 0;
    // The work of the last query: none when it needed no search.
    tPathWork work;
    std::vector<int32_t> corners, located;
    // The floor whose fallback was logged last (its address and
    // generation, its nav mesh's address and sizes).
    std::array<uint64_t, 5> logged{};
    tSearchState triangles;
    tReachCache reach;
    // The thread's live finders' states, linked (PrepareFinders).
    tState* prevLive = nullptr;
    tState* nextLive = nullptr;

    // Taken by a new finder: everything but the buffers as a new state's.
    void Renew()
    {
        search.SetBudget(kSearchBudget);
        fallbackBase = search.FallbackRoutes();
        work = tPathWork();
        logged = {};
    }
};

namespace {

// The buffers of the last finder destroyed on this thread. The slot is
// trivially destructible and closed when the thread's objects are destroyed
// (at exit, before those of static duration), so that a finder destroyed
// after that frees its own.
thread_local tPathFinder::tState* tlsSpare = nullptr;
thread_local bool tlsSpareClosed = false;
// The states of the finders alive on this thread, linked through them.
thread_local tPathFinder::tState* tlsLive = nullptr;
struct tSpareCloser {
    ~tSpareCloser()
    {
        tlsSpareClosed = true;
        delete tlsSpare;
        tlsSpare = nullptr;
    }
};

std::unique_ptr<tPathFinder::tState> TakeSpareState()
{
    std::unique_ptr<tPathFinder::tState> state(tlsSpare);
    tlsSpare = nullptr;
    if (!state) return std::make_unique<tPathFinder::tState>();
    state->Renew();
    return state;
}

// The last finder's buffers are kept: they hold the tables of the last
// floor built (PrepareFinders prepares every live finder) and its queries'
// buffers, which a spare made by PrepareFinders lacks.
void KeepSpareState(std::unique_ptr<tPathFinder::tState> state)
{
    if (!state || tlsSpareClosed) return;
    // Made with the thread's first spare, destroyed with the thread's objects.
    thread_local tSpareCloser closer;
    (void)closer;
    delete tlsSpare;
    tlsSpare = state.release();
}

}  // namespace

tPathFinder::tPathFinder() : m_state(TakeSpareState())
{
    m_state->nextLive = tlsLive;
    if (tlsLive) tlsLive->prevLive = m_state.get();
    tlsLive = m_state.get();
}

tPathFinder::~tPathFinder()
{
    tState& state = *m_state;
    (state.prevLive ? state.prevLive->nextLive : tlsLive) = state.nextLive;
    if (state.nextLive) state.nextLive->prevLive = state.prevLive;
    state.prevLive = state.nextLive = nullptr;
    KeepSpareState(std::move(m_state));
}

void PrepareFinders(const tNavMesh& nav)
{
    for (tPathFinder::tState* state = tlsLive; state; state = state->nextLive) state->search.Prepare(nav);
    if (tlsSpareClosed) return;
    if (!tlsSpare) KeepSpareState(std::make_unique<tPathFinder::tState>());
    if (tlsSpare) tlsSpare->search.Prepare(nav);
}

bool tPathFinder::FindPath(const tPathQuery& query, TVec2& nextWaypoint)
{
    if (GetDeveloperSwitches().pathMethodTriangles) return FindPathOverTriangles(query, nextWaypoint);
    return FindShortestPath(query, nextWaypoint);
}

bool tPathFinder::FindShortestPath(const tPathQuery& query, TVec2& nextWaypoint)
{
    m_state->work = tPathWork();
    m_ahead.clear();
    if (Refuse(query)) return false;
    ++m_queries;
    const tMesh& ground = *query.ground;
    m_route.clear();
    m_goal = query.target;
    nextWaypoint = query.target;
    if (query.ignoreGround || ground.CanWalkStraight(query.position, query.target)) {
        m_route.push_back(query.target);
        m_route.push_back(query.position);
        return true;
    }
    const tNavMesh& nav = ground.NavMesh();
    const TVec2 s = ground.ToMesh(query.position), t = ground.ToMesh(query.target);
    bool found = false;
    if (!InRange(s) || !InRange(t)) {
        DebugOut("FindPath: the walk mesh or a point lies out of range; no route");
    } else {
        std::vector<int32_t>& corners = m_state->corners;
        const tPathSearch::eResult result = m_state->search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners);
        m_state->work = m_state->search.Work();
        // Once per nav mesh: the exact search ran past its budget here. A
        // nav mesh is told by its floor's address and generation and its own
        // address and size (a room loaded where the last one stood is told
        // apart unless it is the same floor).
        std::array<uint64_t, 5>& logged = m_state->logged;
        const std::array<uint64_t, 5> key{uint64_t(reinterpret_cast<uintptr_t>(&ground)), ground.Generation(),
                                          uint64_t(reinterpret_cast<uintptr_t>(&nav)), nav.PolygonCount(),
                                          nav.VertexCount()};
        if (result == tPathSearch::eFallback && logged != key) {
            logged = key;
            DebugOut(StrFormat("FindPath: the search passed its budget of %d nodes; walking a route through the "
                               "channel of polygons instead (logged once for this floor)",
                               int(m_state->search.Budget())));
        }
        found = result != tPathSearch::eNoRoute;
        if (found) {
            m_route.push_back(query.target);
            // The nav mesh's corners: the walk mesh's vertices, then the
            // corners where drawn edges cross, whose float the walker
            // stands on once she reached one. The first corners that round
            // to her position are passed over: the route goes on from there.
            size_t first = 0;
            while (first < corners.size()) {
                const tNavPoint& corner = nav.Point(corners[first]);
                if (!(ground.FromMesh(TVec2(float(corner.x), float(corner.y))) == query.position)) break;
                ++first;
            }
            for (size_t k = corners.size(); k-- > first;) {
                const tNavPoint& corner = nav.Point(corners[k]);
                m_route.push_back(ground.FromMesh(TVec2(float(corner.x), float(corner.y))));
            }
            nextWaypoint = m_route.back();
            m_ahead.assign(m_route.begin(), m_route.end() - 1);
        }
    }
    m_route.push_back(query.position);
    return found;
}

// The point is the exhaustive scan's: 'to' itself when it lies in the
// start's part, else the closest point of every enabled triangle that lies
// in the part (moved inside where it rounds off it: PointOfPart), the
// first (by triangle number) of the closest; where none does, where she
// stands, never the click itself. A point's
// part is the search's answer for it (tPathSearch::PartAt), so the search
// finds a route to the point given. The scan skips a triangle when its
// bounds put it surely farther than the best so far, and asks a point's
// part only when it would be the new best.
TVec2 tPathFinder::ClosestReachablePoint(const tMesh& ground, const TVec2& from, const TVec2& to)
{
    const tNavMesh& nav = ground.NavMesh();
    tReachCache& cache = ReachCache(m_state->reach, ground, nav);
    std::vector<int32_t>& located = m_state->located;
    auto partAt = [&](const TVec2& p) {
        const TVec2 at = ground.ToMesh(p);
        return tPathSearch::PartAt(nav, {at.x, at.y}, located);
    };
    int32_t part = partAt(from);
    if (part < 0 && !ground.GetTriangles().empty()) part = partAt(ground.ClosestPointOnMesh(from));
    if (part < 0) return ground.ClosestReachablePoint(from, to);
    if (partAt(to) == part) return to;
    const auto& tris = ground.GetTriangles();
    // 'to' lies outside the part: the closest point of the part's
    // triangles, the first triangle's (by number) among equally close ones.
    // A triangle's closest point lies in it, so in a cell it is filed in:
    // the walk mesh's point grid proposes them in rings round 'to'.
    float best = INFINITY;
    size_t bestIndex = tris.size();
    TVec2 result = to;
    if (++cache.visitStamp == 0) {
        std::fill(cache.visited.begin(), cache.visited.end(), 0u);
        cache.visitStamp = 1;
    }
    const uint32_t stamp = cache.visitStamp;
    auto consider = [&](size_t i) {
        if (cache.visited[i] == stamp || !tris[i].enabled) return;
        cache.visited[i] = stamp;
        TVec2 c = ground.ClosestPointInPoly(int(i), to);
        if (!(c.DistanceSquared(to) <= best)) return;
        if (!PointOfPart(ground, int(i), c, part, located)) return;
        const float d = c.DistanceSquared(to);
        if (d < best || (d == best && i < bestIndex)) {
            best = d;
            bestIndex = i;
            result = c;
        }
    };
    // Cells farther than the best point so far hold nothing nearer, with a
    // margin for the rounding of the float distances.
    auto reach = [&]() {
        const double away = std::sqrt(double(best));
        return away + 1e-4 * (away + std::fabs(double(to.x)) + std::fabs(double(to.y)));
    };
    ground.PointGrid().VisitNear(to, reach, consider);
    // No triangle's point lies in the part by the point test (a part too
    // thin for a float to land in): she stays where she stands.
    if (bestIndex == tris.size()) return partAt(from) == part ? from : ground.ClosestPointOnMesh(from);
    return result;
}

bool PointOfPart(const tMesh& ground, int triangle, TVec2& point, int32_t part, std::vector<int32_t>& scratch)
{
    const tNavMesh& nav = ground.NavMesh();
    auto partAt = [&](const TVec2& p) {
        const TVec2 at = ground.ToMesh(p);
        return tPathSearch::PartAt(nav, {at.x, at.y}, scratch);
    };
    const int32_t at = partAt(point);
    if (at == part) return true;
    // A point on a side rounds to the float beside it, on either side: one
    // off the floor is moved towards the triangle's inside, by 2^-24 of the
    // way to its centre at first and doubling, up to the centre. One in
    // another part is that part's (parts lie apart by more than a
    // rounding, or the closing rule joins them).
    if (at >= 0) return false;
    const TVec2 centre = (ground.GetTriangleVertex(triangle, 0) + ground.GetTriangleVertex(triangle, 1) +
                          ground.GetTriangleVertex(triangle, 2)) /
                         3.0f;
    TVec2 tried = point;
    for (int k = 24; k >= 0; --k) {
        const TVec2 moved = point + (centre - point) * std::ldexp(1.0f, -k);
        if (moved == tried) continue;
        tried = moved;
        if (partAt(moved) == part) {
            point = moved;
            return true;
        }
    }
    return false;
}

const tPathWork& tPathFinder::Work() const { return m_state->work; }

uint64_t tPathFinder::FallbackRoutes() const { return m_state->search.FallbackRoutes() - m_state->fallbackBase; }

void tPathFinder::SetBudget(uint64_t budget) { m_state->search.SetBudget(budget); }

size_t tPathFinder::Bytes(const tMesh& ground) const { return ground.NavMesh().Bytes() + m_state->search.Bytes(); }

bool tPathFinder::FindPathOverTriangles(const tPathQuery& query, TVec2& nextWaypoint)
{
    m_ahead.clear();
    if (Refuse(query)) return false;
    ++m_queries;
    const tMesh& ground = *query.ground;
    const TVec2& position = query.position;
    const TVec2& target = query.target;
    m_goal = target;
    m_route.assign({target, position});
    nextWaypoint = target;

    const int ts = ground.PolyCollide(position);
    const int tg = ground.PolyCollide(target);
    if (query.ignoreGround) return true;
    if (ts == -1 || tg == -1) return false;
    if (ts == tg || !ground.TouchesBoundary(position, target)) return true;

    const auto& tris = ground.GetTriangles();
    tSearchState& st = m_state->triangles;
    st.Reset(tris.size());
    st.h[size_t(ts)] = tris[size_t(ts)].centroid.Distance(target);
    st.f[size_t(ts)] = st.g[size_t(ts)] + st.h[size_t(ts)];
    st.open.Open(ts, st.f[size_t(ts)]);
    for (;;) {
        if (st.open.Empty()) return true;
        const int32_t current = st.open.TakeBest(st.f);
        if (current < 0) return true;
        if (current == tg) break;
        const TVec2& centre = tris[size_t(current)].centroid;
        for (int32_t n : tris[size_t(current)].neighbours) {
            if (n == -1) break;
            if (!ground.IsTriangleIndex(n) || st.open.IsClosed(n)) continue;
            // h is taken when the triangle first enters the open set.
            if (!st.open.IsOpen(n)) st.h[size_t(n)] = tris[size_t(n)].centroid.Distance(target);
            st.Relax(n, current, tris[size_t(n)].centroid.Distance(centre));
        }
    }

    m_route.clear();
    m_route.push_back(target);
    int32_t k = tg;
    for (size_t steps = 0; st.parent[size_t(k)] != ts; ++steps) {
        if (st.parent[size_t(k)] < 0 || steps > tris.size()) {
            m_route.assign({target, position});
            return true;
        }
        m_route.push_back(tris[size_t(k)].centroid);
        k = st.parent[size_t(k)];
    }
    // Just past the middle of the edge into the route's first triangle.
    TVec2 waypoint = tris[size_t(k)].centroid;
    int32_t a, b;
    if (tris[size_t(ts)].GetSharedEdge(tris[size_t(k)], a, b)) {
        const TVec2 middle = (ground.GetVertexOrZero(a) + ground.GetVertexOrZero(b)) / 2.0f;
        waypoint = middle + (tris[size_t(k)].centroid - middle) * 0.01f;
    }
    nextWaypoint = waypoint;
    m_route.push_back(waypoint);
    m_route.push_back(position);
    return true;
}

}  // namespace TR50
