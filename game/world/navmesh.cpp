// tNavMesh: the path search's view of a walk mesh. See navmesh.h.
//
// Whatever a ".dcombo" file holds, the build is bounded by the triangle
// count: triangles naming one vertex twice are left out (they hold no
// area and join nothing), an edge joins two triangles only when exactly
// two share it, and a vertex's fans are found by sorting its triangles
// once, not by comparing them in pairs.
#include "game/world/navmesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "game/world/mesh.h"

namespace TR50 {

namespace {

constexpr int kMaxGridSide = 512;
constexpr int kMaxCellsPerTriangle = 64;

double Orient(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// How far outside its sides PointInTriangle may still accept a point of
// this triangle (an upper bound); infinity for a flat, far-out or
// non-finite one. PointInTriangle moves each side out by 0.02 over its
// length; the corners move out by at most that over the sine of half the
// smallest angle.
double ToleranceReach(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double area2 = std::fabs(Orient(a, b, c));
    const double l1 = std::hypot(b.x - a.x, b.y - a.y), l2 = std::hypot(c.x - b.x, c.y - b.y),
                 l3 = std::hypot(a.x - c.x, a.y - c.y);
    const double longest = std::max({l1, l2, l3}), shortest = std::min({l1, l2, l3});
    const double reach = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y), std::fabs(c.x),
                                   std::fabs(c.y)});
    if (!std::isfinite(area2) || !std::isfinite(longest) || !std::isfinite(reach) || reach > 1e6) return inf;
    if (shortest <= 0.0 || area2 < 1e-3 * longest * longest) return inf;
    // The float cross products' rounding at this size, as a distance.
    const double rounding = 8.0 * 1.2e-7 * (2.0 * reach + longest + 2.0) * longest;
    const double moved = (0.02 + rounding) / shortest;
    return moved * 2.0 * longest * longest / area2;
}

}  // namespace

tNavMesh::tNavMesh(const tMesh& mesh)
{
    const auto& vertices = mesh.GetVertices();
    const auto& triangles = mesh.GetTriangles();
    m_floatPoints = vertices;
    m_points.resize(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) m_points[i] = {double(vertices[i].x), double(vertices[i].y)};

    for (size_t i = 0; i < triangles.size(); ++i) {
        const tMeshTri& tri = triangles[i];
        if (!tri.enabled) continue;
        int32_t a = tri.vertices[0], b = tri.vertices[1], c = tri.vertices[2];
        if (a == b || b == c || a == c) continue;
        for (int32_t v : {a, b, c})
            m_inRange = m_inRange && std::fabs(m_points[size_t(v)].x) < 1e15 && std::fabs(m_points[size_t(v)].y) < 1e15;
        if (Orient(m_points[size_t(a)], m_points[size_t(b)], m_points[size_t(c)]) < 0.0) std::swap(b, c);
        m_tris.push_back({{a, b, c}, {-1, -1, -1}, int32_t(i)});
    }

    // Edges by their vertex pair; a pair held by exactly two triangles joins them.
    std::vector<std::pair<uint64_t, int32_t>> edges;
    edges.reserve(m_tris.size() * 3);
    for (size_t t = 0; t < m_tris.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const uint64_t a = uint32_t(m_tris[t].v[k]), b = uint32_t(m_tris[t].v[(k + 1) % 3]);
            edges.emplace_back(std::min(a, b) << 32 | std::max(a, b), int32_t(t * 4 + size_t(k)));
        }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].first == edges[i].first) ++j;
        if (j - i == 2) {
            const int32_t p = edges[i].second, q = edges[i + 1].second;
            m_tris[size_t(p >> 2)].across[p & 3] = q;
            m_tris[size_t(q >> 2)].across[q & 3] = p;
        }
        i = j;
    }

    // Each vertex's triangles, ascending by triangle, and their fans.
    const size_t vertexCount = m_points.size();
    m_fanStart.assign(vertexCount + 1, 0);
    for (const Tri& tri : m_tris)
        for (int32_t v : tri.v) ++m_fanStart[size_t(v) + 1];
    for (size_t v = 0; v < vertexCount; ++v) m_fanStart[v + 1] += m_fanStart[v];
    m_fanEntries.assign(size_t(m_fanStart[vertexCount]), 0);
    {
        std::vector<int32_t> fill(m_fanStart.begin(), m_fanStart.end() - 1);
        for (size_t t = 0; t < m_tris.size(); ++t)
            for (int k = 0; k < 3; ++k) m_fanEntries[size_t(fill[size_t(m_tris[t].v[k])]++)] = int32_t(t * 4 + size_t(k));
    }
    m_fanParts.assign(m_fanEntries.size(), 0);
    m_vertexFlags.assign(vertexCount, 0);
    std::vector<int32_t> parent;
    for (size_t v = 0; v < vertexCount; ++v) {
        const size_t begin = size_t(m_fanStart[v]), end = size_t(m_fanStart[v + 1]);
        const size_t count = end - begin;
        if (count == 0) continue;
        parent.resize(count);
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int32_t x) {
            while (parent[size_t(x)] != x) x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
            return x;
        };
        auto indexOf = [&](int32_t triangle) {
            // Entries are ascending by triangle (filled in triangle order).
            const auto it = std::lower_bound(m_fanEntries.begin() + long(begin), m_fanEntries.begin() + long(end),
                                             triangle * 4, [](int32_t e, int32_t key) { return (e & ~3) < key; });
            return int32_t(it - (m_fanEntries.begin() + long(begin)));
        };
        bool corner = false;
        for (size_t i = 0; i < count; ++i) {
            const int32_t e = m_fanEntries[begin + i];
            const Tri& tri = m_tris[size_t(e >> 2)];
            const int k = e & 3;
            for (int edge : {k, (k + 2) % 3}) {
                const int32_t across = tri.across[edge];
                if (across < 0) {
                    corner = true;
                    continue;
                }
                const int32_t j = indexOf(across >> 2);
                if (size_t(j) < count) parent[size_t(find(int32_t(i)))] = find(j);
            }
        }
        int32_t parts = 0;
        for (size_t i = 0; i < count; ++i) {
            m_fanParts[begin + i] = find(int32_t(i));
            if (m_fanParts[begin + i] == int32_t(i)) ++parts;
        }
        // A boundary corner is reflex when its fan's angles add up to more
        // than a half turn: only there can a shortest route bend (corners in
        // a line along a wall, and convex ones, never turn it).
        bool reflex = parts > 1;
        if (corner && !reflex) {
            double angle = 0.0;
            for (size_t i = 0; i < count; ++i) {
                const int32_t e = m_fanEntries[begin + i];
                const Tri& tri = m_tris[size_t(e >> 2)];
                const int k = e & 3;
                const tNavPoint& o = m_points[v];
                const tNavPoint& p = m_points[size_t(tri.v[(k + 1) % 3])];
                const tNavPoint& q = m_points[size_t(tri.v[(k + 2) % 3])];
                angle += std::atan2(std::fabs(Orient(o, p, q)), (p.x - o.x) * (q.x - o.x) + (p.y - o.y) * (q.y - o.y));
            }
            reflex = !(angle <= 3.14159265358979323846 + 1e-7);
        }
        m_vertexFlags[v] = uint8_t((corner ? kCorner : 0) | (parts > 1 ? kPinch | kCorner : 0) | (reflex ? kReflex : 0));
    }

    // The point grid over the triangles whose tolerance stays within half
    // a unit; the others are tried one by one.
    double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
    std::vector<uint8_t> tight(m_tris.size(), 0);
    size_t tightCount = 0;
    for (size_t t = 0; t < m_tris.size(); ++t) {
        const tNavPoint &a = m_points[size_t(m_tris[t].v[0])], &b = m_points[size_t(m_tris[t].v[1])],
                        &c = m_points[size_t(m_tris[t].v[2])];
        if (!(ToleranceReach(a, b, c) <= 0.5)) continue;
        tight[t] = 1;
        ++tightCount;
        minX = std::min({minX, a.x, b.x, c.x});
        minY = std::min({minY, a.y, b.y, c.y});
        maxX = std::max({maxX, a.x, b.x, c.x});
        maxY = std::max({maxY, a.y, b.y, c.y});
    }
    if (tightCount > 0) {
        const double width = maxX - minX + 2.0, height = maxY - minY + 2.0;
        m_cell = std::max({std::sqrt(width * height / (2.0 * double(tightCount))), width / kMaxGridSide,
                           height / kMaxGridSide, 1.0});
        m_gridX = minX - 1.0;
        m_gridY = minY - 1.0;
        m_gridWidth = std::min(kMaxGridSide, int(width / m_cell) + 1);
        m_gridHeight = std::min(kMaxGridSide, int(height / m_cell) + 1);
    }
    auto cells = [&](size_t t, int& x0, int& y0, int& x1, int& y1) {
        const tNavPoint &a = m_points[size_t(m_tris[t].v[0])], &b = m_points[size_t(m_tris[t].v[1])],
                        &c = m_points[size_t(m_tris[t].v[2])];
        x0 = std::clamp(int((std::min({a.x, b.x, c.x}) - 1.0 - m_gridX) / m_cell), 0, m_gridWidth - 1);
        x1 = std::clamp(int((std::max({a.x, b.x, c.x}) + 1.0 - m_gridX) / m_cell), 0, m_gridWidth - 1);
        y0 = std::clamp(int((std::min({a.y, b.y, c.y}) - 1.0 - m_gridY) / m_cell), 0, m_gridHeight - 1);
        y1 = std::clamp(int((std::max({a.y, b.y, c.y}) + 1.0 - m_gridY) / m_cell), 0, m_gridHeight - 1);
        return (x1 - x0 + 1) * (y1 - y0 + 1) <= kMaxCellsPerTriangle;
    };
    const size_t cellCount = size_t(m_gridWidth) * size_t(m_gridHeight);
    m_cellStart.assign(cellCount + 1, 0);
    int x0, y0, x1, y1;
    for (size_t t = 0; t < m_tris.size(); ++t) {
        if (!tight[t] || !cells(t, x0, y0, x1, y1)) {
            tight[t] = 0;
            m_looseTris.push_back(int32_t(t));
            continue;
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) ++m_cellStart[size_t(y) * size_t(m_gridWidth) + size_t(x) + 1];
    }
    for (size_t i = 0; i < cellCount; ++i) m_cellStart[i + 1] += m_cellStart[i];
    m_cellTris.assign(cellCount ? size_t(m_cellStart[cellCount]) : 0, 0);
    std::vector<int32_t> fill(m_cellStart.begin(), m_cellStart.end() - (cellCount ? 1 : 0));
    for (size_t t = 0; t < m_tris.size(); ++t) {
        if (!tight[t]) continue;
        cells(t, x0, y0, x1, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) m_cellTris[size_t(fill[size_t(y) * size_t(m_gridWidth) + size_t(x)]++)] = int32_t(t);
    }
}

bool tNavMesh::Holds(int32_t t, const TVec2& p) const
{
    const Tri& tri = m_tris[size_t(t)];
    return PointInTriangle(p, m_floatPoints[size_t(tri.v[0])], m_floatPoints[size_t(tri.v[1])],
                           m_floatPoints[size_t(tri.v[2])]);
}

void tNavMesh::Locate(const tNavPoint& point, std::vector<int32_t>& out) const
{
    const size_t first = out.size();
    const TVec2 p(float(point.x), float(point.y));
    if (m_gridWidth > 0) {
        const double fx = (point.x - m_gridX) / m_cell, fy = (point.y - m_gridY) / m_cell;
        if (fx >= 0.0 && fy >= 0.0 && fx < double(m_gridWidth) && fy < double(m_gridHeight)) {
            const size_t cell = size_t(fy) * size_t(m_gridWidth) + size_t(fx);
            for (int32_t k = m_cellStart[cell]; k < m_cellStart[cell + 1]; ++k)
                if (Holds(m_cellTris[size_t(k)], p)) out.push_back(m_cellTris[size_t(k)]);
        }
    }
    for (int32_t t : m_looseTris)
        if (Holds(t, p)) out.push_back(t);
    std::sort(out.begin() + long(first), out.end());
}

size_t tNavMesh::Bytes() const
{
    return sizeof(*this) + m_points.capacity() * sizeof(tNavPoint) + m_floatPoints.capacity() * sizeof(TVec2) +
           m_tris.capacity() * sizeof(Tri) + m_vertexFlags.capacity() +
           (m_fanStart.capacity() + m_fanEntries.capacity() + m_fanParts.capacity() + m_cellStart.capacity() +
            m_cellTris.capacity() + m_looseTris.capacity()) *
               sizeof(int32_t);
}

}  // namespace TR50
