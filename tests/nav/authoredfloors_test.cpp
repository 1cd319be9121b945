// Floors drawn as authors draw rooms (authoredfloors.h) route as the exact
// oracle over the union of the drawn triangles does (floororacle.h):
// reachability the same, the length within 1e-9 of the floor's size, and
// every leg on the drawn floor, widened by the closing rule's reach (2^-20
// of the floor's extent: the nav mesh joins near misses that narrow). The
// named floors of the table, and random floors from a printed seed.
//
// A longer run: TR50_NAV_PROPERTY_SEED picks the first seed, and
// TR50_NAV_PROPERTY_FLOORS the number of random floors (docs/pathfinding.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "core/nav/navmesh.h"
#include "core/nav/navoutline.h"
#include "core/nav/pathsearch.h"
#include "nav/authoredfloors.h"
#include "nav/floororacle.h"

using namespace TR50;
using namespace TR50Test;

namespace authoredfloors {

// The closing rule's reach, as a fraction of the floor's extent.
constexpr double kClosing = 0x1p-20;

std::vector<std::array<OraclePoint, 3>> OracleTriangles(const AuthoredFloor& f, bool asMeant)
{
    std::vector<std::array<OraclePoint, 3>> out;
    for (const auto& t : f.Corners(asMeant))
        out.push_back({OraclePoint{t[0].x, t[0].y}, OraclePoint{t[1].x, t[1].y}, OraclePoint{t[2].x, t[2].y}});
    return out;
}

struct Tally {
    int floors = 0, queries = 0, reachable = 0, failedFloors = 0;
    int refused = 0, extra = 0, longer = 0, offFloor = 0;
};

// Checks every query of the floor; on a failure, prints the floor as code
// for the table. Returns whether every check held. slack: how much longer
// or shorter than the oracle's a route may be beyond the roundings (where
// the closing rule leads sides through corners the oracle is given as
// slivers).
bool CheckFloor(const AuthoredFloor& f, Tally& tally, double slack = 0.0)
{
    ++tally.floors;
    tNavFloor floor;
    for (const FloorXY& p : f.points) floor.vertices.emplace_back(float(p.x), float(p.y));
    floor.triangles = f.tris;
    const tNavMesh nav(floor);
    const FloorOracle meant(OracleTriangles(f, true)), drawn(OracleTriangles(f, false));
    const double extent = f.Extent(), widen = kClosing * extent;
    tPathSearch search;
    std::vector<int32_t> corners;
    bool ok = true;
    for (const auto& [s, t] : f.queries) {
        ++tally.queries;
        SCOPED_TRACE(testing::Message() << "from " << s.x << ", " << s.y << " to " << t.x << ", " << t.y);
        const double shortest = meant.Shortest({s.x, s.y}, {t.x, t.y});
        tally.reachable += !std::isinf(shortest);
        const bool found = search.Run(nav, {s.x, s.y}, {t.x, t.y}, corners) != tPathSearch::eNoRoute;
        if (found != !std::isinf(shortest)) {
            ok = false;
            ++(found ? tally.extra : tally.refused);
            ADD_FAILURE() << (found ? "a route where the oracle has none" : "no route; the oracle's is ") << shortest;
            continue;
        }
        if (!found) continue;
        std::vector<OraclePoint> route = {{s.x, s.y}};
        for (int32_t v : corners) route.push_back({nav.Point(v).x, nav.Point(v).y});
        route.push_back({t.x, t.y});
        double length = 0.0;
        for (size_t k = 0; k + 1 < route.size(); ++k) {
            length += std::hypot(route[k + 1].x - route[k].x, route[k + 1].y - route[k].y);
            if (!drawn.Covers(route[k], route[k + 1], widen)) {
                ok = false;
                ++tally.offFloor;
                ADD_FAILURE() << "leg " << k << " (" << route[k].x << ", " << route[k].y << ") to (" << route[k + 1].x
                              << ", " << route[k + 1].y << ") leaves the floor";
            }
        }
        if (!(std::fabs(length - shortest) <= 1e-9 * extent + slack)) {
            ok = false;
            ++tally.longer;
            ADD_FAILURE() << "length " << length << ", the oracle's " << shortest << " (" << corners.size() << " corners)";
        }
    }
    if (!ok) {
        ++tally.failedFloors;
        ADD_FAILURE() << "The floor, to paste into the table:\n" << f.Code();
    }
    return ok;
}

// The seeds a property test runs (perSeed floors for each of
// TR50_NAV_PROPERTY_FLOORS seeds from TR50_NAV_PROPERTY_SEED), printed.
struct SeedRange {
    uint64_t first, count;
};
SeedRange PropertySeeds(const char* what, uint64_t perSeed)
{
    const uint64_t first = EnvNumber("TR50_NAV_PROPERTY_SEED", 1);
    const uint64_t count = EnvNumber("TR50_NAV_PROPERTY_FLOORS", 16) * perSeed;
    std::printf("%s: seeds %" PRIu64 " to %" PRIu64 " (TR50_NAV_PROPERTY_SEED, TR50_NAV_PROPERTY_FLOORS)\n", what, first,
                first + count - 1);
    return {first, count};
}

TEST(AuthoredFloors, EachNamedFloorRoutesAsTheOracle)
{
    Tally tally;
    for (const AuthoredFloor& f : NamedAuthoredFloors()) {
        SCOPED_TRACE(f.name);
        CheckFloor(f, tally);
    }
}

TEST(AuthoredFloors, RandomFloorsOfRoomsRouteAsTheOracle)
{
    const auto [first, count] = PropertySeeds("authored floors", 1);
    Tally tally;
    const std::vector<AuthoredFloor> named = NamedAuthoredFloors();
    for (uint64_t seed = first; seed < first + count; ++seed) {
        {
            const AuthoredFloor f = RandomAuthoredFloor(seed);
            SCOPED_TRACE(f.name);
            CheckFloor(f, tally);
        }
        // A named floor too, scaled by 2^-10 to 2^10 and moved up to 4,096
        // times its size (every corner still exact).
        std::mt19937_64 rng(seed);
        const AuthoredFloor& n = named[size_t(seed % named.size())];
        const int scaleLog2 = int(rng() % 21) - 10;
        const double reach = std::floor(std::min({4096.0 * n.Extent(), std::ldexp(1e6, -scaleLog2), 0x1p23}));
        const double ux = double(int64_t(rng() % uint64_t(2 * reach + 1)) - int64_t(reach));
        const double uy = rng() % 3 == 0 ? 0.0 : double(int64_t(rng() % uint64_t(2 * reach + 1)) - int64_t(reach));
        const AuthoredFloor m = Moved(n, scaleLog2, ux, uy);
        SCOPED_TRACE(m.name);
        CheckFloor(m, tally);
        if ((seed - first + 1) % 1000 == 0)
            std::printf("authored floors: to seed %" PRIu64 ", %d floors, %d queries, failed floors %d\n", seed,
                        tally.floors, tally.queries, tally.failedFloors);
        std::fflush(stdout);
    }
    std::printf("authored floors: %d floors, %d queries (%d reachable); failed floors %d: %d refused, %d routes "
                "the oracle has not, %d lengths off, %d legs off the floor\n",
                tally.floors, tally.queries, tally.reachable, tally.failedFloors, tally.refused, tally.extra, tally.longer,
                tally.offFloor);
}

// The floor's rooms turned by an angle and their corners rounded to a grid
// (a power of two, 2^-10 to 2^-24 of the floor's size: from coarse steps to
// a float's), then moved by whole steps: walls that ran in a line bend by
// anything from a hair to a clear angle where rooms meet along them, and
// corners that lay on another room's side land beside it. Where corners
// land within half the closing rule's reach of a side, the floor as meant
// has the sliver the rule adds (the side led through them); where one
// lands between that and four times the reach, or two corners land that
// near each other, or a crossing of two sides lands within four reaches of
// a third side, the floor is ambiguous to the rule's rounding and
// none is returned (the caller draws another). Six queries inside the
// triangles and four between corners. (The sliver is the oracle's model of the rule, which also
// leads the sides through crossings near the corner: routes past it may
// differ by a few reaches, never by a wall.)
bool RotatedAndRounded(uint64_t seed, AuthoredFloor& out)
{
    const AuthoredFloor base = RandomAuthoredFloor(seed, true);
    std::mt19937_64 rng(seed ^ 0x707a7ed5ca1eull);
    auto below = [&](int n) { return int(rng() % uint64_t(n)); };
    const double angle = 2.0 * M_PI * double(rng() >> 11) * 0x1p-53;
    const double c = std::cos(angle), s = std::sin(angle);
    const double span = base.Extent() * std::sqrt(2.0);
    const int fine = 10 + below(15);
    const double step = std::ldexp(1.0, std::ilogb(span) - fine);
    const double moveX = step * double(below(1 << 12)), moveY = step * double(below(1 << 12));
    AuthoredFloor f;
    char name[200];
    std::snprintf(name, sizeof name, "%s, turned %.17g rad, rounded to 2^%d, moved %.17g, %.17g", base.name.c_str(),
                  angle, std::ilogb(step), moveX, moveY);
    f.name = name;
    for (const FloorXY& p : base.points)
        f.Add(moveX + step * std::round((c * p.x - s * p.y) / step), moveY + step * std::round((s * p.x + c * p.y) / step));
    f.tris = base.tris;
    // The closing rule's reach, from the triangles' bounds.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& t : f.Corners()) {
        for (const FloorXY& p : t) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    }
    const double reach = kClosing * std::max(x1 - x0, y1 - y0);
    auto exactlyOn = [](const FloorXY& p, const FloorXY& a, const FloorXY& b) {
        const mpq_class cross =
            (mpq_class(b.x) - a.x) * (mpq_class(p.y) - a.y) - (mpq_class(b.y) - a.y) * (mpq_class(p.x) - a.x);
        return cross == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
               p.y <= std::max(a.y, b.y);
    };
    // Each side with the corners near it, in order along it, is a thin
    // polygon the rule adds (a fan from the side's start).
    const auto corners = f.Corners();
    for (const auto& u : corners)
        for (int k = 0; k < 3; ++k) {
            const FloorXY &a = u[size_t(k)], &b = u[size_t((k + 1) % 3)];
            const double dx = b.x - a.x, dy = b.y - a.y;
            std::vector<std::pair<double, FloorXY>> near;
            for (const auto& t : corners)
                for (const FloorXY& p : t) {
                    const bool atA = p.x == a.x && p.y == a.y, atB = p.x == b.x && p.y == b.y;
                    if (!atA && std::hypot(p.x - a.x, p.y - a.y) < 4.0 * reach) return false;
                    if (atA || atB || exactlyOn(p, a, b)) continue;
                    const double along = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                    const double d = std::hypot(a.x + along * dx - p.x, a.y + along * dy - p.y);
                    if (d <= 0.5 * reach) near.emplace_back(along, p);
                    else if (d < 4.0 * reach) return false;
                }
            std::sort(near.begin(), near.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
            for (size_t i = 0; i < near.size(); ++i)
                f.closes.push_back({a, near[i].second, i + 1 < near.size() ? near[i + 1].second : b});
        }
    // Where two sides cross, the floor gains a corner: one that lands
    // within four reaches of a third side is as ambiguous.
    std::vector<std::array<FloorXY, 2>> sides;
    for (const auto& t : corners)
        for (int k = 0; k < 3; ++k) sides.push_back({t[size_t(k)], t[size_t((k + 1) % 3)]});
    auto cross = [](const FloorXY& o, const FloorXY& a, const FloorXY& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    for (size_t i = 0; i < sides.size(); ++i)
        for (size_t j = i + 1; j < sides.size(); ++j) {
            const auto &[a, b] = sides[i];
            const auto &[c, d] = sides[j];
            const double ca = cross(c, d, a), cb = cross(c, d, b), ac = cross(a, b, c), ad = cross(a, b, d);
            if (!((ca > 0.0 && cb < 0.0) || (ca < 0.0 && cb > 0.0)) || !((ac > 0.0 && ad < 0.0) || (ac < 0.0 && ad > 0.0)))
                continue;
            const double u = ca / (ca - cb);
            const FloorXY x{a.x + u * (b.x - a.x), a.y + u * (b.y - a.y)};
            for (size_t k = 0; k < sides.size(); ++k) {
                if (k == i || k == j) continue;
                const auto& [e, g] = sides[k];
                const double dx = g.x - e.x, dy = g.y - e.y;
                const double along = std::clamp(((x.x - e.x) * dx + (x.y - e.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                const double dist = std::hypot(e.x + along * dx - x.x, e.y + along * dy - x.y);
                const bool sameSide = (e.x == a.x && e.y == a.y && g.x == b.x && g.y == b.y) ||
                                      (e.x == b.x && e.y == b.y && g.x == a.x && g.y == a.y) ||
                                      (e.x == c.x && e.y == c.y && g.x == d.x && g.y == d.y) ||
                                      (e.x == d.x && e.y == d.y && g.x == c.x && g.y == c.y);
                if (!sameSide && dist < 4.0 * reach) return false;
            }
        }
    AddQueriesInsideTriangles(f, below, true);
    // And between corners of the floor, along its walls, past their bends.
    for (int q = 0; q < 4; ++q) {
        const FloorXY &s = f.points[size_t(below(int(f.points.size())))], &t = f.points[size_t(below(int(f.points.size())))];
        f.queries.push_back({s, t});
    }
    out = f;
    return true;
}

TEST(AuthoredFloors, RandomFloorsTurnedAndRoundedRouteAsTheOracle)
{
    // As many floors as the seeds say, drawn from as many seeds as it takes
    // (most are ambiguous to the closing rule and not drawn).
    const auto [first, count] = PropertySeeds("turned and rounded floors", 1);
    Tally tally;
    int ambiguous = 0;
    uint64_t seed = first;
    for (; uint64_t(tally.floors) < count && seed < first + 32 * count; ++seed) {
        AuthoredFloor f;
        if (!RotatedAndRounded(seed, f)) {
            ++ambiguous;
            continue;
        }
        SCOPED_TRACE(f.name);
        // A route through a sliver the closing rule adds may differ from
        // the oracle's by a few of its reaches; one past the corners where
        // turned sides cross (rounded to doubles, where the oracle's are
        // exact: corners a hair apart there turn a route that grazes them)
        // by a hundred millionth of the floor.
        CheckFloor(f, tally, std::max(f.closes.empty() ? 0.0 : 8.0 * kClosing * f.Extent(), 1e-8 * f.Extent()));
        if (tally.floors % 1000 == 0)
            std::printf("turned and rounded floors: to seed %" PRIu64 ", %d floors, failed floors %d\n", seed,
                        tally.floors, tally.failedFloors);
        std::fflush(stdout);
    }
    std::printf("turned and rounded floors: to seed %" PRIu64 ", %d floors (%d ambiguous to the closing rule, not "
                "drawn), %d queries (%d reachable); failed floors %d: %d refused, %d routes the oracle has not, %d "
                "lengths off, %d legs off the floor\n",
                seed - 1, tally.floors, ambiguous, tally.queries, tally.reachable, tally.failedFloors, tally.refused,
                tally.extra, tally.longer, tally.offFloor);
    EXPECT_EQ(uint64_t(tally.floors), count);
}

// Floors whose drawn sides cross (RandomCrossingFloor: strips, triangles,
// sides through one point, small-angle crossings, corners a hair off a
// long side) route as the oracle over the floor as meant does: two per
// property seed (the oracle's rationals are slow on these), the first of
// those their triangulation's test draws.
TEST(AuthoredFloors, RandomCrossingFloorsRouteAsTheOracle)
{
    const auto [first, count] = PropertySeeds("crossing floors' routes", 2);
    Tally tally;
    for (uint64_t seed = first; seed < first + count; ++seed) {
        const AuthoredFloor f = RandomCrossingFloor(seed);
        SCOPED_TRACE(f.name);
        CheckFloor(f, tally);
        if ((seed - first + 1) % 1000 == 0)
            std::printf("crossing floors' routes: to seed %" PRIu64 ", %d floors, failed floors %d\n", seed,
                        tally.floors, tally.failedFloors);
        std::fflush(stdout);
    }
    std::printf("crossing floors' routes: %d floors, %d queries (%d reachable); failed floors %d: %d refused, %d "
                "routes the oracle has not, %d lengths off, %d legs off the floor\n",
                tally.floors, tally.queries, tally.reachable, tally.failedFloors, tally.refused, tally.extra, tally.longer,
                tally.offFloor);
}

// The floor's triangulation as the nav mesh asks for it, from every drawn
// triangle's sides turned counter-clockwise (corners at one point welded,
// sides run both ways left in: they cancel in the winding), the closing
// rule's distance 2^-20 of the floor's extent. points: the corners, then
// those gained.
tFloorCdt TriangulateDrawn(const AuthoredFloor& f, std::vector<tNavPoint>& points)
{
    points.clear();
    std::map<std::pair<double, double>, int32_t> at;
    std::vector<int32_t> number;
    for (const FloorXY& p : f.points) {
        const double x = double(float(p.x)), y = double(float(p.y));
        const auto [it, fresh] = at.try_emplace({x, y}, int32_t(points.size()));
        if (fresh) points.push_back({x, y});
        number.push_back(it->second);
    }
    std::vector<std::pair<int32_t, int32_t>> sides;
    for (const auto& t : f.tris) {
        int32_t a = number[size_t(t[0])], b = number[size_t(t[1])], c = number[size_t(t[2])];
        const tNavPoint &pa = points[size_t(a)], &pb = points[size_t(b)], &pc = points[size_t(c)];
        const double turn = (pb.x - pa.x) * (pc.y - pa.y) - (pb.y - pa.y) * (pc.x - pa.x);
        if (turn == 0.0) continue;
        if (turn < 0.0) std::swap(b, c);
        sides.insert(sides.end(), {{a, b}, {b, c}, {c, a}});
    }
    tFloorCdt out;
    TriangulateFloor(points, sides, kClosing * f.Extent(), false, out);
    points.insert(points.end(), out.added.begin(), out.added.end());
    return out;
}

// Orientation of (a, b, c) exactly (doubles where an error bound proves
// the sign, rationals otherwise).
int Turn(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c)
{
    const double l = (b.x - a.x) * (c.y - a.y), r = (b.y - a.y) * (c.x - a.x), d = l - r;
    if (std::fabs(d) > 1e-14 * (std::fabs(l) + std::fabs(r)) + 1e-300) return d > 0.0 ? 1 : -1;
    const mpq_class e =
        (mpq_class(b.x) - a.x) * (mpq_class(c.y) - a.y) - (mpq_class(b.y) - a.y) * (mpq_class(c.x) - a.x);
    return sgn(e);
}

double SegmentDistance(const tNavPoint& p, const tNavPoint& a, const tNavPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
    const double t = length > 0.0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0.0;
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

// The triangulation built (its triangles over points, the drawn corners
// then those gained) is one conforming triangulation of the union of the
// drawn triangles: no corner of a triangle built strictly inside a side of
// another (a corner of a triangle without area, named by no side, may lie
// anywhere), and every probe point farther than 2^-19 of the floor's
// extent from every drawn side (past the closing rule's slivers and the
// snapping's reach) lies in a triangle built exactly when it lies in a
// drawn one. Probes: each drawn and each built triangle's centroid and a
// point by its first side's middle, and 200 random points over the
// floor's box. Counts the probes checked.
bool BuiltIsTheUnion(const std::vector<std::array<tNavPoint, 3>>& drawn, const std::vector<tNavPoint>& points,
                     const tFloorCdt& cdt, uint64_t seed, int& checked)
{
    bool ok = true;
    std::vector<tNavPoint> used;
    {
        std::vector<char> seen(points.size(), 0);
        for (const auto& t : cdt.tris)
            for (int32_t v : t)
                if (!seen[size_t(v)]) {
                    seen[size_t(v)] = 1;
                    used.push_back(points[size_t(v)]);
                }
    }
    for (const auto& t : cdt.tris)
        for (int k = 0; k < 3; ++k) {
            const tNavPoint &a = points[size_t(t[size_t(k)])], &b = points[size_t(t[size_t((k + 1) % 3)])];
            for (const tNavPoint& v : used) {
                if (v.x < std::min(a.x, b.x) || v.x > std::max(a.x, b.x) || v.y < std::min(a.y, b.y) ||
                    v.y > std::max(a.y, b.y) || (v.x == a.x && v.y == a.y) || (v.x == b.x && v.y == b.y) ||
                    Turn(a, b, v) != 0)
                    continue;
                ok = false;
                ADD_FAILURE() << "corner (" << v.x << ", " << v.y << ") inside the side (" << a.x << ", " << a.y
                              << ") to (" << b.x << ", " << b.y << ")";
            }
        }
    double x0 = drawn[0][0].x, x1 = x0, y0 = drawn[0][0].y, y1 = y0;
    for (const auto& t : drawn)
        for (const tNavPoint& p : t) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    const double margin = 0x1p-19 * std::max(x1 - x0, y1 - y0);
    auto inDrawn = [&](const tNavPoint& p) {
        for (const auto& [a, b, c] : drawn) {
            const int turn = Turn(a, b, c);
            if (turn != 0 && Turn(a, b, p) == turn && Turn(b, c, p) == turn && Turn(c, a, p) == turn) return true;
        }
        return false;
    };
    // Closed triangles: a point away from the drawn sides may lie on an
    // edge between two triangles built, never on the union's boundary.
    auto inBuilt = [&](const tNavPoint& p) {
        for (const auto& t : cdt.tris)
            if (Turn(points[size_t(t[0])], points[size_t(t[1])], p) >= 0 &&
                Turn(points[size_t(t[1])], points[size_t(t[2])], p) >= 0 &&
                Turn(points[size_t(t[2])], points[size_t(t[0])], p) >= 0)
                return true;
        return false;
    };
    auto clear = [&](const tNavPoint& p) {
        for (const auto& t : drawn)
            for (int k = 0; k < 3; ++k)
                if (SegmentDistance(p, t[size_t(k)], t[size_t((k + 1) % 3)]) <= margin) return false;
        return true;
    };
    std::vector<tNavPoint> probes;
    auto addTriangle = [&](const tNavPoint& a, const tNavPoint& b, const tNavPoint& c) {
        probes.push_back({(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0});
        probes.push_back({(a.x + b.x) / 2.0 * 0.9 + c.x * 0.1, (a.y + b.y) / 2.0 * 0.9 + c.y * 0.1});
    };
    for (const auto& [a, b, c] : drawn) addTriangle(a, b, c);
    for (const auto& t : cdt.tris) addTriangle(points[size_t(t[0])], points[size_t(t[1])], points[size_t(t[2])]);
    std::mt19937_64 rng(seed);
    for (int k = 0; k < 200; ++k)
        probes.push_back(
            {x0 + (x1 - x0) * double(rng() >> 11) * 0x1p-53, y0 + (y1 - y0) * double(rng() >> 11) * 0x1p-53});
    for (const tNavPoint& p : probes) {
        if (!clear(p)) continue;
        ++checked;
        const bool want = inDrawn(p), got = inBuilt(p);
        if (want == got) continue;
        ok = false;
        ADD_FAILURE() << "(" << p.x << ", " << p.y << ") " << (want ? "drawn but not built" : "built but not drawn");
    }
    return ok;
}

// Floors whose drawn sides cross every way (random crossing floors: strips
// at lattice slopes, three or four sides through one point no double
// holds, sides crossing at small angles, corners a hair off a long side,
// whole-number and float corners, 2^-16 to 2^10 units a step, up to 1e6
// from the origin) are triangulated on doubles by snap rounding, never
// left to exact constructions, as one conforming triangulation of their
// union (BuiltIsTheUnion).
TEST(AuthoredFloors, RandomCrossingFloorsAreTriangulatedOnDoublesAsTheirUnion)
{
    const auto [first, count] = PropertySeeds("crossing floors", 4);
    int floors = 0, crossed = 0, exact = 0, failed = 0, checked = 0;
    for (uint64_t seed = first; seed < first + count; ++seed) {
        const AuthoredFloor f = RandomCrossingFloor(seed);
        SCOPED_TRACE(f.name);
        ++floors;
        std::vector<tNavPoint> points;
        const tFloorCdt cdt = TriangulateDrawn(f, points);
        EXPECT_EQ(cdt.error, "");
        EXPECT_FALSE(cdt.exact) << "left to exact constructions";
        EXPECT_FALSE(cdt.conforming);
        crossed += !cdt.added.empty();
        exact += cdt.exact;
        std::vector<std::array<tNavPoint, 3>> drawn;
        for (const auto& t : f.Corners())
            drawn.push_back({tNavPoint{t[0].x, t[0].y}, {t[1].x, t[1].y}, {t[2].x, t[2].y}});
        const bool ok = BuiltIsTheUnion(drawn, points, cdt, seed, checked);
        if (!ok || !cdt.error.empty() || cdt.exact || cdt.conforming) {
            ++failed;
            ADD_FAILURE() << "The floor:\n" << f.Code();
        }
        if ((seed - first + 1) % 1000 == 0)
            std::printf("crossing floors: to seed %" PRIu64 ", failed floors %d, exact %d\n", seed, failed, exact);
        std::fflush(stdout);
    }
    std::printf("crossing floors: %d floors (%d with corners gained where sides cross), %d points checked; failed "
                "floors %d; %d built on exact constructions\n",
                floors, crossed, checked, failed, exact);
    // The generator draws crossings on most floors.
    EXPECT_GE(crossed * 4, floors * 3);
}

// Two sides through the origin so nearly parallel (a turn of 2^-103 over
// their length) that the crossing worked out in doubles divides by a
// product rounded to nothing: the crossing is placed from its exact place,
// rounded once (here the origin itself), still on doubles. Corners given
// as doubles (no float holds them), at scales and offsets that keep them
// exact.
TEST(AuthoredFloors, SidesTooNearlyParallelForDoublesCrossAtTheirExactCrossingRounded)
{
    const double e = 0x1p-52;
    for (const double scale : {1.0, 0x1p-10, 0x1p10})
        for (const double offset : {0.0, 1.0, 0.5}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", offset " << offset);
            auto at = [&](double x, double y) { return tNavPoint{(x + offset) * scale, (y + offset) * scale}; };
            const std::vector<tNavPoint> corners = {at(-1 - 2 * e, -1), at(1 + 2 * e, 1),    at(-0.5, 0.5),
                                                    at(-1, -1 + 2 * e), at(1, 1 - 2 * e),    at(0.5, -0.5)};
            std::vector<tNavPoint> points = corners;
            const std::vector<std::pair<int32_t, int32_t>> sides = {{0, 1}, {1, 2}, {2, 0}, {3, 5}, {5, 4}, {4, 3}};
            tFloorCdt cdt;
            TriangulateFloor(points, sides, 0x1p-20 * 2 * scale, false, cdt);
            EXPECT_EQ(cdt.error, "");
            EXPECT_FALSE(cdt.exact);
            points.insert(points.end(), cdt.added.begin(), cdt.added.end());
            const tNavPoint origin = at(0, 0);
            bool found = false;
            for (const tNavPoint& p : cdt.added) found = found || (p.x == origin.x && p.y == origin.y);
            EXPECT_TRUE(found) << "no corner at the crossing";
            int checked = 0;
            const std::vector<std::array<tNavPoint, 3>> drawn = {{corners[0], corners[1], corners[2]},
                                                                 {corners[3], corners[5], corners[4]}};
            EXPECT_TRUE(BuiltIsTheUnion(drawn, points, cdt, 1, checked));
            EXPECT_GT(checked, 100);
        }
}

}  // namespace authoredfloors
