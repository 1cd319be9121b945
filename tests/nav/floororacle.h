// The shortest route over a floor drawn as triangles, worked out plainly and
// exactly, as an oracle for the nav mesh and its search. It shares nothing
// with core/nav: the floor is the union of the drawn triangles as closed
// sets (sides shared whole or in part, corners on sides, T-junctions and
// single-point contacts all join), and every decision is made in exact
// rational arithmetic (GMP's mpq_class; every double converts exactly).
//
//  - A segment lies on the floor when the pieces of it that the triangles
//    hold (each triangle clips it to one closed interval, by its three
//    half-planes) cover it whole.
//  - The shortest route bends only at corners of the union's outline, and
//    each such corner is a triangle corner or a point where two drawn sides
//    cross; so it is Dijkstra's over the visibility graph of those points
//    and the route's two ends, a leg being allowed when it lies on the
//    floor.
//
// Plain rather than fast: meant for floors of a few dozen triangles.
#pragma once

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace TR50Test {

struct OraclePoint {
    double x = 0.0, y = 0.0;
};

class FloorOracle {
public:
    // Triangles without area are no floor; either winding is. 'filtered'
    // lets doubles decide where they surely can (the oracle's own test
    // compares it with rationals alone).
    explicit FloorOracle(const std::vector<std::array<OraclePoint, 3>>& triangles, bool filtered = true)
        : m_filtered(filtered)
    {
        for (const auto& t : triangles) {
            Tri tri;
            for (int k = 0; k < 3; ++k) tri.c[k] = Exact(t[size_t(k)]);
            const mpq_class area = Orient(tri.c[0], tri.c[1], tri.c[2]);
            if (area == 0) continue;
            tri.corner = t;
            if (area < 0) {
                std::swap(tri.c[1], tri.c[2]);
                std::swap(tri.corner[1], tri.corner[2]);
            }
            tri.lo = tri.hi = t[0];
            for (const OraclePoint& p : t) {
                tri.lo = {std::min(tri.lo.x, p.x), std::min(tri.lo.y, p.y)};
                tri.hi = {std::max(tri.hi.x, p.x), std::max(tri.hi.y, p.y)};
            }
            for (int k = 0; k < 3; ++k) {
                const Q &a = tri.c[k], &b = tri.c[(k + 1) % 3];
                // Orient(a, b, p) = nx * p.x + ny * p.y + d: positive inside.
                tri.nx[k] = a.y - b.y;
                tri.ny[k] = b.x - a.x;
                tri.d[k] = -(tri.nx[k] * a.x + tri.ny[k] * a.y);
                tri.length[k] = std::hypot(tri.ny[k].get_d(), tri.nx[k].get_d());
            }
            m_tris.push_back(tri);
        }
        // The points a shortest route may bend at: the corners, and where
        // two sides of different triangles cross or touch.
        std::map<std::pair<mpq_class, mpq_class>, int> seen;
        auto add = [&](const Q& q) {
            if (seen.emplace(std::pair{q.x, q.y}, 0).second) m_corners.push_back(q);
        };
        for (const Tri& t : m_tris)
            for (const Q& c : t.c) add(c);
        for (size_t i = 0; i < m_tris.size(); ++i)
            for (size_t j = i + 1; j < m_tris.size(); ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        const Q &a = m_tris[i].c[k], &b = m_tris[i].c[(k + 1) % 3];
                        const Q &c = m_tris[j].c[l], &d = m_tris[j].c[(l + 1) % 3];
                        const mpq_class den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
                        if (den == 0) continue;  // parallel: overlaps end at corners
                        const mpq_class u = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
                        const mpq_class v = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
                        if (u >= 0 && u <= 1 && v >= 0 && v <= 1)
                            add({a.x + u * (b.x - a.x), a.y + u * (b.y - a.y)});
                    }
        m_sees.assign(m_corners.size() * m_corners.size(), -1);
    }

    size_t TriangleCount() const { return m_tris.size(); }
    // The corners and crossings a route may bend at.
    size_t CornerCount() const { return m_corners.size(); }

    // Whether p lies on the floor.
    bool Holds(const OraclePoint& p) const { return Covers(p, p); }

    // Whether the whole segment a-b lies on the floor. With widen > 0, on
    // the floor with every triangle widened by that much: each side moved
    // out by widen (by a rational a hair below it), the triangle's box
    // widened alike, so a sharp corner reaches no further than widen.
    bool Covers(const OraclePoint& a, const OraclePoint& b, double widen = 0.0) const
    {
        return CoversExact(Exact(a), Exact(b), widen);
    }

    // The length of the shortest route from s to t over the floor, or
    // infinity when none joins them (or either is off the floor); the
    // route's points, from s to t, in 'route' when given (rounded to
    // doubles).
    double Shortest(const OraclePoint& s, const OraclePoint& t, std::vector<OraclePoint>* route = nullptr) const
    {
        if (route) route->clear();
        std::vector<Q> nodes = {Exact(s), Exact(t)};
        if (!CoversExact(nodes[0], nodes[0], 0.0) || !CoversExact(nodes[1], nodes[1], 0.0))
            return std::numeric_limits<double>::infinity();
        nodes.insert(nodes.end(), m_corners.begin(), m_corners.end());
        const size_t n = nodes.size();
        std::vector<double> cost(n, std::numeric_limits<double>::infinity());
        std::vector<bool> done(n, false);
        std::vector<size_t> parent(n, n);
        cost[0] = 0.0;
        for (;;) {
            size_t best = n;
            for (size_t i = 0; i < n; ++i)
                if (!done[i] && !std::isinf(cost[i]) && (best == n || cost[i] < cost[best])) best = i;
            if (best == n || best == 1) break;
            done[best] = true;
            for (size_t i = 0; i < n; ++i) {
                if (done[i]) continue;
                const double via = cost[best] + Length(nodes[best], nodes[i]);
                if (via < cost[i] && Sees(nodes, best, i)) {
                    cost[i] = via;
                    parent[i] = best;
                }
            }
        }
        if (route && !std::isinf(cost[1])) {
            for (size_t i = 1; i != n; i = parent[i]) route->insert(route->begin(), {nodes[i].x.get_d(), nodes[i].y.get_d()});
        }
        return cost[1];
    }

private:
    struct Q {
        mpq_class x, y;
    };
    struct Tri {
        std::array<OraclePoint, 3> corner;  // counter-clockwise
        Q c[3];                             // the same, exact
        mpq_class nx[3], ny[3], d[3];
        double length[3];
        OraclePoint lo, hi;  // its box
    };

    static Q Exact(const OraclePoint& p) { return {mpq_class(p.x), mpq_class(p.y)}; }
    static mpq_class Orient(const Q& a, const Q& b, const Q& c)
    {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    }
    static double Length(const Q& a, const Q& b)
    {
        const mpq_class dx = b.x - a.x, dy = b.y - a.y;
        return std::sqrt(mpq_class(dx * dx + dy * dy).get_d());
    }

    // Narrows [lo, hi] (along a-b) to where g0 + u (g1 - g0) >= 0; false
    // when nothing is left.
    static bool Clip(const mpq_class& g0, const mpq_class& g1, mpq_class& lo, mpq_class& hi)
    {
        if (g0 >= 0 && g1 >= 0) return true;
        if (g0 < 0 && g1 < 0) return false;
        const mpq_class u = g0 / (g0 - g1);
        if (g0 < 0)
            lo = std::max(lo, u);
        else
            hi = std::min(hi, u);
        return lo <= hi;
    }

    // Whether the leg between nodes i and j of a route search (the route's
    // ends, then the corners) lies on the floor; kept between searches for
    // two corners.
    bool Sees(const std::vector<Q>& nodes, size_t i, size_t j) const
    {
        if (i < 2 || j < 2) return CoversExact(nodes[i], nodes[j], 0.0);
        int8_t& known = m_sees[(i - 2) * m_corners.size() + (j - 2)];
        if (known < 0) known = m_sees[(j - 2) * m_corners.size() + (i - 2)] = CoversExact(nodes[i], nodes[j], 0.0);
        return known != 0;
    }

    // The sign of Orient(a, b, p) for a triangle side a-b (exact doubles)
    // and p a rational rounded to a double (within one unit in the last
    // place; 'exact' when it is p), where doubles decide it: -1, 0 (p is
    // exactly a or b) or +1, else kUnsure. The error bound takes 1e-14 of
    // the products (their rounding is a few units of 2^-53 of them) plus
    // 1e-15 of the side's size times p's (p's rounding, at most 2^-52 of
    // it): far above what the rounding can do.
    static constexpr int kUnsure = 2;
    static int FilteredSign(const OraclePoint& a, const OraclePoint& b, double px, double py, bool exact)
    {
        if (exact && ((px == a.x && py == a.y) || (px == b.x && py == b.y))) return 0;
        const double left = (b.x - a.x) * (py - a.y), right = (b.y - a.y) * (px - a.x), g = left - right;
        const double bound = 1e-14 * (std::fabs(left) + std::fabs(right)) +
                             1e-15 * (std::fabs(b.x - a.x) + std::fabs(b.y - a.y)) * (std::fabs(px) + std::fabs(py));
        return g > bound ? 1 : g < -bound ? -1 : kUnsure;
    }

    bool CoversExact(const Q& a, const Q& b, double widen) const
    {
        // Boxes compared in doubles with a margin far above their rounding:
        // a triangle left out here cannot reach the segment.
        const double ax = a.x.get_d(), ay = a.y.get_d(), bx = b.x.get_d(), by = b.y.get_d();
        const double margin = widen + 1e-9 * (1.0 + std::max({std::fabs(ax), std::fabs(ay), std::fabs(bx), std::fabs(by)}));
        const mpq_class w(widen * (1.0 - 1e-12));
        const bool aExact = a.x == ax && a.y == ay, bExact = b.x == bx && b.y == by;
        std::vector<std::pair<mpq_class, mpq_class>> pieces;
        for (const Tri& t : m_tris) {
            if (std::max(ax, bx) < t.lo.x - margin || std::min(ax, bx) > t.hi.x + margin ||
                std::max(ay, by) < t.lo.y - margin || std::min(ay, by) > t.hi.y + margin)
                continue;
            if (widen == 0.0 && m_filtered) {
                // Decided in doubles where the filter is sure. A triangle
                // with one end outside a side and the other not inside it
                // holds at most that other end of the segment: a single
                // point, which no cover of the segment needs (another
                // piece must reach past it). One with both ends inside or
                // on every side holds all of it.
                bool outside = false, inside = true;
                for (int k = 0; k < 3 && !outside; ++k) {
                    const OraclePoint &p = t.corner[size_t(k)], &q = t.corner[size_t((k + 1) % 3)];
                    const int sa = FilteredSign(p, q, ax, ay, aExact), sb = FilteredSign(p, q, bx, by, bExact);
                    outside = sa != kUnsure && sb != kUnsure && sa <= 0 && sb <= 0 && (sa < 0 || sb < 0);
                    inside = inside && sa >= 0 && sa != kUnsure && sb >= 0 && sb != kUnsure;
                }
                if (outside) continue;
                if (inside) return true;
            }
            mpq_class lo = 0, hi = 1;
            bool left = true;
            for (int k = 0; k < 3 && left; ++k) {
                mpq_class g0 = t.nx[k] * a.x + t.ny[k] * a.y + t.d[k], g1 = t.nx[k] * b.x + t.ny[k] * b.y + t.d[k];
                if (widen > 0.0) {
                    const mpq_class out = w * mpq_class(t.length[k] * (1.0 - 1e-12));
                    g0 += out;
                    g1 += out;
                }
                left = Clip(g0, g1, lo, hi);
            }
            if (left && widen > 0.0) {
                const mpq_class x0 = mpq_class(t.lo.x) - w, x1 = mpq_class(t.hi.x) + w, y0 = mpq_class(t.lo.y) - w,
                                y1 = mpq_class(t.hi.y) + w;
                left = Clip(a.x - x0, b.x - x0, lo, hi) && Clip(x1 - a.x, x1 - b.x, lo, hi) &&
                       Clip(a.y - y0, b.y - y0, lo, hi) && Clip(y1 - a.y, y1 - b.y, lo, hi);
            }
            if (left) {
                if (lo == 0 && hi == 1) return true;
                pieces.emplace_back(lo, hi);
            }
        }
        std::sort(pieces.begin(), pieces.end());
        mpq_class reach = 0;
        for (const auto& [lo, hi] : pieces) {
            if (lo > reach) return false;
            reach = std::max(reach, hi);
        }
        return !pieces.empty() && reach >= 1 && pieces.front().first == 0;
    }

    bool m_filtered;
    std::vector<Tri> m_tris;
    std::vector<Q> m_corners;
    // By pair of corners: whether the segment between them lies on the
    // floor, -1 until asked.
    mutable std::vector<int8_t> m_sees;
};

// A number from the environment (a longer run of a property test), or
// 'otherwise' when it is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

// A point strictly inside one of 'triangles', drawn from rng (random
// weights of the triangle's corners).
template <class Rng>
OraclePoint PointInTriangles(const std::vector<std::array<OraclePoint, 3>>& triangles, Rng& rng)
{
    const auto& t = triangles[rng() % triangles.size()];
    double a = double(rng() % 1000 + 1), b = double(rng() % 1000 + 1), c = double(rng() % 1000 + 1);
    const double sum = a + b + c;
    a /= sum, b /= sum, c /= sum;
    return OraclePoint{a * t[0].x + b * t[1].x + c * t[2].x, a * t[0].y + b * t[1].y + c * t[2].y};
}

}  // namespace TR50Test
