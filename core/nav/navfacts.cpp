// The nav mesh's facts for the path search. See navfacts.h.
#include "core/nav/navfacts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/nav/navmesh.h"

namespace TR50 {

void tNavFacts::Build(const tNavMesh& nav)
{
    m_deadEnd.assign(nav.PolygonCount(), 0);
    for (size_t p = 0; p < nav.PolygonCount(); ++p) {
        const int32_t polygon = int32_t(p);
        int ways = 0;
        bool pinch = false;
        for (int k = 0; k < nav.Size(polygon); ++k) {
            ways += nav.Across(polygon, k) >= 0;
            pinch = pinch || nav.IsPinch(nav.Corner(polygon, k));
        }
        m_deadEnd[p] = ways <= 1 && !pinch;
    }
    FindWalls(nav);
}

// A run of boundary is the vertices joined by boundary edges (union-find);
// its extent is its bounds' diagonal.
void tNavFacts::FindWalls(const tNavMesh& nav)
{
    m_walls.clear();
    m_ends.clear();
    m_endSide.clear();
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (size_t p = 0; p < nav.PolygonCount(); ++p) {
        const int size = nav.Size(int32_t(p));
        for (int k = 0; k < size; ++k)
            if (nav.Across(int32_t(p), k) < 0)
                edges.emplace_back(nav.Corner(int32_t(p), k), nav.Corner(int32_t(p), (k + 1) % size));
    }
    if (edges.empty()) return;
    std::vector<int32_t> up(nav.VertexCount());
    for (size_t v = 0; v < up.size(); ++v) up[v] = int32_t(v);
    for (const auto& [a, b] : edges) up[size_t(FindRoot(up, a))] = FindRoot(up, b);
    std::vector<double> low(up.size() * 2, INFINITY), high(up.size() * 2, -INFINITY);
    double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
    for (const auto& [a, b] : edges) {
        const int32_t r = FindRoot(up, a);
        for (int32_t v : {a, b}) {
            const tNavPoint& q = nav.Point(v);
            low[2 * size_t(r)] = std::min(low[2 * size_t(r)], q.x);
            low[2 * size_t(r) + 1] = std::min(low[2 * size_t(r) + 1], q.y);
            high[2 * size_t(r)] = std::max(high[2 * size_t(r)], q.x);
            high[2 * size_t(r) + 1] = std::max(high[2 * size_t(r) + 1], q.y);
            lowX = std::min(lowX, q.x);
            lowY = std::min(lowY, q.y);
            highX = std::max(highX, q.x);
            highY = std::max(highY, q.y);
        }
    }
    const double extent = std::hypot(highX - lowX, highY - lowY);
    // Each kept edge's next along its run where the two lie in a line.
    std::vector<int32_t> out(up.size(), -1), in(up.size(), -1), outCount(up.size(), 0), inCount(up.size(), 0);
    std::vector<std::pair<int32_t, int32_t>> kept;
    for (const auto& [a, b] : edges) {
        const size_t r = size_t(FindRoot(up, a));
        if (std::hypot(high[2 * r] - low[2 * r], high[2 * r + 1] - low[2 * r + 1]) < 0.2 * extent) continue;
        kept.emplace_back(a, b);
        out[size_t(a)] = b;
        in[size_t(b)] = a;
        ++outCount[size_t(a)];
        ++inCount[size_t(b)];
    }
    // A vertex joins its two edges when it has one in, one out, in a line.
    auto passes = [&](int32_t v) {
        return inCount[size_t(v)] == 1 && outCount[size_t(v)] == 1 &&
               Orient(nav.Point(in[size_t(v)]), nav.Point(v), nav.Point(out[size_t(v)])) == 0.0;
    };
    for (const auto& [a, b] : kept) {
        if (passes(a)) continue;
        int32_t end = b;
        for (size_t steps = 0; passes(end) && steps < up.size(); ++steps) end = out[size_t(end)];
        m_walls.push_back({nav.Point(a), nav.Point(end), a, end});
    }
    // A wall on the floor's convex hull (every corner of the floor on one
    // side of its line, or on it) parts no two points of the floor: no
    // line between them crosses it, nothing goes round it, so it is left
    // out with its ends (unless another wall's). On a hall's outer walls
    // this leaves the partitions alone. The floor's hull is its outline's:
    // each outline corner starts one of the edges.
    std::vector<tNavPoint> corners;
    corners.reserve(edges.size());
    for (const auto& [a, b] : edges) corners.push_back(nav.Point(a));
    // In order of x, then of y.
    std::vector<tNavPoint> scratch;
    RadixSort(corners, scratch, [](const tNavPoint& p) { return OrderKey(p.y); });
    RadixSort(corners, scratch, [](const tNavPoint& p) { return OrderKey(p.x); });
    std::vector<tNavPoint> hull;
    for (int pass = 0; pass < 2; ++pass) {
        const size_t base = hull.size();
        for (size_t k = 0; k < corners.size(); ++k) {
            const tNavPoint& p = corners[pass == 0 ? k : corners.size() - 1 - k];
            while (hull.size() >= base + 2 && Orient(hull[hull.size() - 2], hull.back(), p) <= 0.0) hull.pop_back();
            hull.push_back(p);
        }
        hull.pop_back();
    }
    auto onHull = [&](const tNavWall& wall) {
        bool left = false, right = false;
        for (const tNavPoint& p : hull) {
            const double side = Orient(wall.a, wall.b, p);
            left = left || side > 0.0;
            right = right || side < 0.0;
            if (left && right) return false;
        }
        return true;
    };
    m_walls.erase(std::remove_if(m_walls.begin(), m_walls.end(), onHull), m_walls.end());
    if (m_walls.size() > 4 * kMaxWallEnds) {
        m_walls.clear();
        return;
    }
    for (const tNavWall& wall : m_walls)
        for (int32_t v : {wall.va, wall.vb}) {
            bool known = false;
            for (const tNavWallEnd& end : m_ends) known = known || end.vertex == v;
            if (!known) m_ends.push_back({nav.Point(v), v});
        }
    if (m_ends.size() > kMaxWallEnds) {
        m_walls.clear();
        m_ends.clear();
    }
    for (const tNavWallEnd& end : m_ends)
        for (const tNavWall& wall : m_walls) m_endSide.push_back(Orient(wall.a, wall.b, end.point));
}

size_t tNavFacts::Bytes() const
{
    return m_deadEnd.capacity() + m_walls.capacity() * sizeof(tNavWall) + m_ends.capacity() * sizeof(tNavWallEnd) +
           m_endSide.capacity() * sizeof(double);
}

}  // namespace TR50
