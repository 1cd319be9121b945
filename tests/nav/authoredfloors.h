// Floors drawn the way authors draw rooms, for the nav tests, the walker's
// tests and the walking fuzz target: each room its own rectangle of two
// triangles on its own four corners, placed against another room at any
// point along a side, over it, or touching it at a corner; sloping sides
// with corners lying exactly on them; whole-number and float corners, at
// scales from 1e-3 to 1e3 and far from the origin. Named floors for the
// table, and a generator of random ones from a seed.
//
// Every corner is a float (what a walk mesh holds), kept as a double. A
// random floor is drawn on a lattice and then scaled and moved so that
// what touches stays touching: a floor with sloping sides only by powers
// of two and by whole lattice steps (every corner exact in a float), a
// floor of rooms alone by any factor (rounding keeps equal coordinates
// equal and order as it was). Gaps are whole lattice steps or none, far
// wider than any closing rule.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace TR50Test {

struct FloorXY {
    double x = 0.0, y = 0.0;
};

struct AuthoredFloor {
    std::string name;
    std::vector<FloorXY> points;  // every one a float
    std::vector<std::array<int32_t, 3>> tris;
    // Start and target pairs, on the floor.
    std::vector<std::pair<FloorXY, FloorXY>> queries;
    // What the closing rule adds to the drawn floor, as the author meant it
    // (the oracle routes over the drawn triangles and these): a side
    // passing a corner closer than the rule's reach goes through it, so a
    // sliver joins them.
    std::vector<std::array<FloorXY, 3>> closes;

    int32_t Add(double x, double y)
    {
        points.push_back({double(float(x)), double(float(y))});
        return int32_t(points.size() - 1);
    }
    void Tri(int32_t a, int32_t b, int32_t c) { tris.push_back({a, b, c}); }
    // A triangle on three corners of its own, added in order.
    void Triangle(FloorXY a, FloorXY b, FloorXY c)
    {
        const int32_t i = Add(a.x, a.y), j = Add(b.x, b.y), k = Add(c.x, c.y);
        Tri(i, j, k);
    }
    // A rectangle of its own four corners, in two triangles (split along
    // either diagonal).
    void Room(double x0, double y0, double x1, double y1, bool otherDiagonal = false)
    {
        const int32_t a = Add(x0, y0), b = Add(x1, y0), c = Add(x1, y1), d = Add(x0, y1);
        if (otherDiagonal) {
            Tri(a, b, d);
            Tri(b, c, d);
        } else {
            Tri(a, b, c);
            Tri(a, c, d);
        }
    }
    void Query(double sx, double sy, double tx, double ty) { queries.push_back({{sx, sy}, {tx, ty}}); }
    // The triangles' corners (and what the closing rule adds, when asked).
    std::vector<std::array<FloorXY, 3>> Corners(bool asMeant = false) const
    {
        std::vector<std::array<FloorXY, 3>> out;
        for (const auto& t : tris) out.push_back({points[size_t(t[0])], points[size_t(t[1])], points[size_t(t[2])]});
        if (asMeant) out.insert(out.end(), closes.begin(), closes.end());
        return out;
    }
    // Every corner a whole number a walk mesh file holds (16 bits).
    bool WholeNumbers() const
    {
        for (const FloorXY& p : points)
            if (p.x != std::floor(p.x) || p.y != std::floor(p.y) || std::fabs(p.x) > 32767 || std::fabs(p.y) > 32767)
                return false;
        return true;
    }
    // The larger side of the corners' box.
    double Extent() const
    {
        if (points.empty()) return 0.0;
        double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
        for (const FloorXY& p : points) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        return std::max(x1 - x0, y1 - y0);
    }
    // The floor as code to paste into a table of floors (every value
    // printed so that it reads back exactly).
    std::string Code() const
    {
        std::string out = "AuthoredFloor f;  // " + name + "\n";
        char line[160];
        for (const FloorXY& p : points) {
            std::snprintf(line, sizeof line, "f.Add(%.9g, %.9g);\n", p.x, p.y);
            out += line;
        }
        for (const auto& t : tris) {
            std::snprintf(line, sizeof line, "f.Tri(%d, %d, %d);\n", int(t[0]), int(t[1]), int(t[2]));
            out += line;
        }
        for (const auto& [s, t] : queries) {
            std::snprintf(line, sizeof line, "f.Query(%.17g, %.17g, %.17g, %.17g);\n", s.x, s.y, t.x, t.y);
            out += line;
        }
        return out;
    }
};

// A wall through whole-number corners a = (0, 0), b = (F(k), F(k - 1)),
// c = (F(k + 1), F(k)) (Fibonacci numbers, F(1) = F(2) = 1: the cross
// product of its sides is 1, so b lies 1 / |ac| below the line from a to
// c), the corridor depth units deep below it, on the side where b is
// reflex; drawn moved by (-F(k + 1), -F(k)) halved and rounded down, so
// that every corner fits a walk mesh file (k up to 23). Walks from one end
// of the wall to the other both ways, along each side, and between points
// a hundredth of each side from the ends, 2^-16 of the wall's width and
// 2^-8 of the depth below it, both ways.
inline AuthoredFloor HairBentWholeNumberWall(int k, double depth)
{
    double f0 = 1, f1 = 1;  // F(n - 1), F(n)
    for (int n = 2; n < k; ++n) {
        const double next = f0 + f1;
        f0 = f1;
        f1 = next;
    }
    const double bx = f1, by = f0, cx = f0 + f1, cy = f1;
    AuthoredFloor f;
    f.name = "a whole-number wall through (0, 0), (" + std::to_string(int64_t(bx)) + ", " + std::to_string(int64_t(by)) +
             "), (" + std::to_string(int64_t(cx)) + ", " + std::to_string(int64_t(cy)) + ") over a corridor " +
             std::to_string(int64_t(depth)) + " deep";
    const double ox = std::floor(cx / 2), oy = std::floor(cy / 2);
    auto add = [&](double x, double y) { return f.Add(x - ox, y - oy); };
    const int32_t low0 = add(0, -depth), low1 = add(cx, cy - depth), c = add(cx, cy), b = add(bx, by), a = add(0, 0);
    f.Tri(low0, low1, c);
    f.Tri(low0, c, b);
    f.Tri(low0, b, a);
    auto query = [&](double sx, double sy, double tx, double ty) {
        f.Query(sx - ox, sy - oy, tx - ox, ty - oy);
        f.Query(tx - ox, ty - oy, sx - ox, sy - oy);
    };
    query(0, 0, cx, cy);
    query(0, 0, bx, by);
    query(bx, by, cx, cy);
    // A point of the wall x along it, d below it.
    auto onWall = [&](double x, double d) {
        const double y = x <= bx ? x * by / bx : by + (x - bx) * (cy - by) / (cx - bx);
        return FloorXY{x, y - d};
    };
    for (const double d : {std::ldexp(cx, -16), std::ldexp(depth, -8)}) {
        const FloorXY s = onWall(0.01 * bx, d), t = onWall(cx - 0.01 * (cx - bx), d);
        query(s.x, s.y, t.x, t.y);
    }
    return f;
}

struct AuthoredFloorDraw;
inline AuthoredFloor RandomAuthoredFloor(uint64_t seed, bool wholeNumbers = false, AuthoredFloorDraw* how = nullptr);
inline AuthoredFloor RandomCrossingFloor(uint64_t seed);

// The floors the table names.
inline std::vector<AuthoredFloor> NamedAuthoredFloors()
{
    std::vector<AuthoredFloor> floors;
    {
        AuthoredFloor f;
        f.name = "an alcove in the middle of a room's side";
        f.Room(0, 0, 100, 100);
        f.Room(40, 100, 60, 120);
        f.Query(50, 50, 50, 110);
        f.Query(10, 90, 55, 118);
        f.Query(95, 5, 42, 119);
        floors.push_back(f);
    }
    {
        AuthoredFloor f;
        f.name = "staggered rooms";
        f.Room(0, 0, 100, 100);
        f.Room(50, 100, 150, 200);
        f.Query(25, 25, 125, 175);
        f.Query(10, 90, 140, 110);
        f.Query(99, 1, 51, 199);
        floors.push_back(f);
    }
    {
        AuthoredFloor f;
        f.name = "room, corridor, room";
        f.Room(0, 0, 100, 100);
        f.Room(100, 40, 200, 60);
        f.Room(200, 0, 300, 100, true);
        f.Query(10, 10, 290, 90);
        f.Query(50, 99, 250, 1);
        f.Query(150, 50, 290, 5);
        floors.push_back(f);
    }
    {
        AuthoredFloor f;
        f.name = "a T-junction on a sloping side at (3, 1)";
        const int32_t o = f.Add(0, 0), r = f.Add(300, 0), c = f.Add(300, 100);
        f.Tri(o, r, c);
        const int32_t o2 = f.Add(0, 0), t = f.Add(3, 1), l = f.Add(0, 100);
        f.Tri(o2, t, l);
        const int32_t t2 = f.Add(3, 1), c2 = f.Add(300, 100), l2 = f.Add(0, 100);
        f.Tri(t2, c2, l2);
        f.Query(201, 20, 99, 80);
        f.Query(299, 1, 1, 99);
        f.Query(2, 0.5, 150, 90);
        floors.push_back(f);
    }
    {
        // The diamond's left corner two float steps right of the room's
        // side, far under 2^-20 of the floor: meant to touch it there.
        AuthoredFloor f;
        f.name = "a corner facing the middle of a side across a crack";
        f.Room(0, 0, 100, 100);
        const double gap = std::nextafter(std::nextafter(100.0f, 200.0f), 200.0f) - 100.0;
        const int32_t a = f.Add(100 + gap, 50), b = f.Add(150, 0), c = f.Add(200, 50), d = f.Add(150, 100);
        f.Tri(a, b, c);
        f.Tri(a, c, d);
        f.closes.push_back({FloorXY{100, 0}, f.points[size_t(a)], FloorXY{100, 100}});
        f.Query(50, 50, 150, 50);
        f.Query(10, 90, 190, 50);
        floors.push_back(f);
    }
    {
        AuthoredFloor f;
        f.name = "rooms touching at a corner";
        f.Room(0, 0, 100, 100);
        f.Room(100, 100, 200, 200);
        f.Query(50, 50, 150, 150);
        f.Query(10, 90, 190, 110);
        floors.push_back(f);
    }
    {
        AuthoredFloor f;
        f.name = "a triangle's corner touching the middle of a room's side";
        f.Room(0, 0, 100, 100);
        f.Triangle({100, 50}, {200, 0}, {200, 100});
        f.Query(50, 50, 190, 50);
        f.Query(5, 95, 195, 5);
        floors.push_back(f);
    }
    {
        // A pinwheel of four triangles round the square hole (10..20)^2,
        // each with a side along one of the hole's sides, and a fifth over
        // one outer corner.
        AuthoredFloor f;
        f.name = "five triangles of whole-number corners round a square hole";
        f.Triangle({0, 10}, {30, 10}, {30, 0});
        f.Triangle({20, 0}, {20, 30}, {30, 30});
        f.Triangle({30, 20}, {0, 20}, {0, 30});
        f.Triangle({10, 30}, {10, 0}, {0, 0});
        f.Triangle({0, 0}, {12, 0}, {0, 12});
        f.Query(5, 15, 25, 15);
        f.Query(15, 8, 15, 22);
        f.Query(2, 2, 28, 28);
        floors.push_back(f);
    }
    {
        // Three strips each way, each two triangles on its own corners,
        // crossing where no strip has a corner; 317 x 311 units.
        AuthoredFloor f;
        f.name = "a lattice of crossing strips";
        for (double y : {23.0, 151.0, 270.0}) f.Room(0, y, 317, y + 9);
        for (double x : {41.0, 150.0, 289.0}) f.Room(x, 0, x + 9, 311, true);
        f.Query(2, 27, 293, 305);
        f.Query(45, 1, 316, 274);
        f.Query(300, 155, 44, 300);
        f.Query(153, 160, 153, 160.5);
        floors.push_back(f);
    }
    {
        // A small room over the top side of another, a third room standing
        // on that side, 5 units wide and 20,191 from the origin (corners a
        // float step of 0.002 apart). Found by the random floors (seed
        // 107534): the route from the third room's corner ran straight to
        // the small room, over the gap above the side.
        AuthoredFloor f;
        f.name = "rooms on a side far from the origin";
        f.Room(0, 20191.332, 2.00802684, 20193.8418, true);
        f.Room(1.90762556, 20193.8418, 3.51404715, 20196.1504);
        f.Room(1.10441482, 20193.541, 1.70682287, 20194.6445, true);
        f.Query(4.0260940074920653 - 1.5, 20196.904296875 - 1.0, 1.3234722939404575, 20193.84197443182);
        f.Query(3.4, 20196.1, 1.3234722939404575, 20193.84197443182);
        floors.push_back(f);
    }
    {
        // Found by the random floors (seed 207246, its corners as gcc added
        // them): rooms with sloping fans 0.6 units across, 5,000 from the
        // origin; routes refused.
        AuthoredFloor f;
        f.name = "rooms with sloping fans far from the origin";
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{
                 {2446.41406, -4431.53906}, {2446.6875, -4431.53906}, {2446.6875, -4431.45312},
                 {2446.41406, -4431.45312}, {2446.86719, -4431.53906}, {2446.86719, -4431.92969},
                 {2446.59375, -4431.92969}, {2446.59375, -4431.53906}, {2446.64844, -4431.85156},
                 {2446.59375, -4431.92969}, {2446.59375, -4431.53906}, {2446.70312, -4431.77344},
                 {2446.64844, -4431.85156}, {2446.59375, -4431.53906}, {2446.8125, -4431.61719},
                 {2446.75781, -4431.69531}, {2446.86719, -4431.96094}, {2447.05469, -4431.96094},
                 {2447.05469, -4431.89844}, {2446.86719, -4431.89844}, {2446.41406, -4431.50781},
                 {2446.41406, -4431.53906}, {2446.32031, -4431.53906}, {2446.32031, -4431.50781},
                 {2446.36719, -4431.52344}, {2446.32031, -4431.53906}, {2446.32031, -4431.50781},
                 {2446.41406, -4431.50781}, {2446.36719, -4431.52344}})
            f.Add(x, y);
        for (const auto& [a, b, c] : std::vector<std::array<int32_t, 3>>{
                 {0, 1, 3}, {1, 2, 3}, {6, 5, 4}, {9, 8, 7}, {12, 11, 10}, {15, 14, 13}, {16, 17, 18}, {16, 18, 19},
                 {22, 21, 20}, {25, 24, 23}, {28, 27, 26}})
            f.Tri(a, b, c);
        f.Query(2446.71484375, -4431.5892857142853, 2446.5963541666665, -4431.4626736111113);
        f.Query(2446.5148026315787, -4431.5074013157891, 2446.7532552083335, -4431.799479166667);
        floors.push_back(f);
    }
    // Found by the random floors, drawn again from their seeds (each
    // Code() prints them whole): rooms 9,000 units across 245,632 from the
    // origin, a route 22% long (1,422 where the oracle has 1,163); seven
    // rooms 0.02 across 70 from the origin, routes refused; six rooms of
    // whole 512-unit steps 969,728 from the origin, a route refused; five
    // rooms with sloping fans 718,104 from the origin, a leg off the floor.
    for (const uint64_t seed : {301562, 305476, 401894, 418200}) floors.push_back(RandomAuthoredFloor(seed));
    // Floors of crossing sides the random ones found: drawn again from
    // their seeds, twelve triangles 1/64 of a unit a step, 14,000 from the
    // origin (seed 24: a route of 0.24 units refused), and a long sloping
    // side with corners a hair off it, 1/8192 of a unit a step (seed 2460:
    // a start in a small triangle taken to lie in the large polygon beside
    // it, 3.4e-4 away, went straight through that and off the floor); two
    // with a long side and hair corners, five triangles each, as an earlier
    // generator drew them.
    for (const uint64_t seed : {24, 2460}) floors.push_back(RandomCrossingFloor(seed));
    {
        // The wall of the largest such corners that fit (1.8e-5 from a line)
        // over a corridor 1,000 deep: walks too from well inside it past
        // the bend (the straight line 2.8 units below it), and to the bend.
        AuthoredFloor f = HairBentWholeNumberWall(23, 1000);
        const FloorXY a = f.points[4];  // (0, 0), as drawn
        f.Query(a.x + 10, a.y + 2, a.x + 46360, a.y + 28650);
        f.Query(a.x + 46360, a.y + 28650, a.x + 10, a.y + 2);
        f.Query(a.x + 28000, a.y + 17200, a.x + 28657, a.y + 17711);
        floors.push_back(f);
    }
    {
        // The start's and the target's polygons joined edge to edge, the
        // route along the long side and round the hair's corner refused:
        // the short edge past that corner, seen edge-on from the side's
        // far end, was dropped.
        AuthoredFloor f;
        f.name = "a long side with corners a hair off it, 5 million units long";
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{
                 {-874152, 0}, {4285468, 3158708}, {-874152, 3158708}, {4004696, 2986820}, {4005120, 2985356},
                 {4003232, 2986396}, {4004696, 2986820}, {4006160, 2987032}, {4004836, 2985356}, {-593380, 171888},
                 {-592808, 170952}, {-594316, 171316}, {-593380, 171888}, {-592444, 172172}, {-593192, 170952}})
            f.Add(x, y);
        for (int32_t t = 0; t < 5; ++t) f.Tri(3 * t, 3 * t + 1, 3 * t + 2);
        f.Query(4004723.2941176472, 2986081.1764705884, -593107.63636363635, 171880.36363636365);
        f.Query(-593542.5, 171628, 4005230.6666666665, 2986402.6666666665);
        f.Query(1877645.3333333333, 2316385.8666666667, 4005451.3333333335, 2986682);
        f.closes.push_back({f.points[0], f.points[3], f.points[1]});
        f.closes.push_back({f.points[0], f.points[9], f.points[1]});
        floors.push_back(f);
    }
    {
        // A long sloping side with corners a hair off it, 1/64 of a unit a
        // step: beside one hair corner, a
        // corner the crossings put 1.6e-7 from it. A route from the small
        // triangles there that bends at that corner was refused: the corner
        // the side is then in line with had been reached more cheaply, from
        // the start, and opened only on its other side.
        AuthoredFloor f;
        f.name = "a long side with corners a hair off it, a crossing beside one";
        f.Add(0, -167735.25);
        f.Add(18964.125, -151732.422);
        f.Add(0, -151732.422);
        f.Add(8454.67188, -160600.797);
        f.Add(8456.35938, -160602.578);
        f.Add(8452.89062, -160602.484);
        f.Add(8454.67188, -160600.797);
        f.Add(8456.45312, -160599.953);
        f.Add(8455.23438, -160602.578);
        f.Add(10509.4531, -158866.875);
        f.Add(10512.8281, -158871.047);
        f.Add(10505.2812, -158870.25);
        f.Add(10509.4531, -158866.875);
        f.Add(10513.625, -158865.188);
        f.Add(10510.5781, -158871.047);
        f.Tri(0, 1, 2);
        f.Tri(3, 4, 5);
        f.Tri(6, 7, 8);
        f.Tri(9, 10, 11);
        f.Tri(12, 13, 14);
        f.Query(10511.22697368421, -158867.13157894736, 10511.20955882353, -158868.3419117647);
        f.Query(8455.443181818182, -160601.17613636365, 6896.045454545455, -156096.82954545456);
        f.Query(3160.6875, -157066.69791666666, 8454.6443014705874, -160601.81709558822);
        f.Query(8455.370738636364, -160600.65198863635, 6772.9017857142853, -157447.71763392858);
        f.Query(8454.8058035714294, -160601.95758928571, 7585.6499999999996, -158133.55312500001);
        f.closes.push_back({f.points[0], f.points[3], f.points[1]});
        f.closes.push_back({f.points[0], f.points[9], f.points[1]});
        floors.push_back(f);
    }
    return floors;
}

// The floor scaled by a power of two and moved by whole scaled units
// (every corner stays exact where it fits a float); a floor with a near
// miss the closing rule closes is left as it is.
inline AuthoredFloor Moved(const AuthoredFloor& f, int scaleLog2, double unitsX, double unitsY)
{
    if (!f.closes.empty()) return f;
    const double scale = std::ldexp(1.0, scaleLog2);
    AuthoredFloor m;
    char name[200];
    std::snprintf(name, sizeof name, "%s, scaled by 2^%d, moved %.17g, %.17g", f.name.c_str(), scaleLog2, unitsX * scale,
                  unitsY * scale);
    m.name = name;
    auto move = [&](const FloorXY& p) { return FloorXY{(p.x + unitsX) * scale, (p.y + unitsY) * scale}; };
    for (const FloorXY& p : f.points) {
        const FloorXY q = move(p);
        m.Add(q.x, q.y);
    }
    m.tris = f.tris;
    for (const auto& [s, t] : f.queries) m.queries.push_back({move(s), move(t)});
    return m;
}

// How a random floor is drawn, printed with a failure.
struct AuthoredFloorDraw {
    uint64_t seed = 0;
    bool slopes = false;
    double unit = 1.0, scale = 1.0, offsetX = 0.0, offsetY = 0.0;
};

// Six queries between points well inside the floor's triangles (each a
// weighted mean of a triangle's corners, weights 1 to 8), rounded to
// floats where the floor holds floats; below(n) draws 0 to n - 1. Only
// triangles with area: a triangle drawn flat (on two equal corners, or on
// three in a line) has no inside, and a point on it may lie a rounding
// off the edge of the floor it runs along (off the floor exactly, on it
// for any tolerance).
template <class Below>
void AddQueriesInsideTriangles(AuthoredFloor& f, Below& below, bool toFloats)
{
    std::vector<size_t> solid;
    for (size_t k = 0; k < f.tris.size(); ++k) {
        const FloorXY &a = f.points[size_t(f.tris[k][0])], &b = f.points[size_t(f.tris[k][1])],
                      &c = f.points[size_t(f.tris[k][2])];
        if ((b.x - a.x) * (c.y - a.y) != (b.y - a.y) * (c.x - a.x)) solid.push_back(k);
    }
    if (solid.empty()) return;
    for (int q = 0; q < 6; ++q) {
        FloorXY ends[2];
        for (FloorXY& e : ends) {
            const auto& t = f.tris[solid[size_t(below(int(solid.size())))]];
            const double wa = 1 + below(8), wb = 1 + below(8), wc = 1 + below(8), sum = wa + wb + wc;
            const FloorXY &a = f.points[size_t(t[0])], &b = f.points[size_t(t[1])], &c = f.points[size_t(t[2])];
            e = {(wa * a.x + wb * b.x + wc * c.x) / sum, (wa * a.y + wb * b.y + wc * c.y) / sum};
            if (toFloats) e = {double(float(e.x)), double(float(e.y))};
        }
        f.queries.push_back({ends[0], ends[1]});
    }
}

// A random authored floor from its seed: 2 to 7 rooms on a lattice, each
// against a room already drawn (flush along part of a side, over it,
// corner to corner, or now and then a few steps apart); some drawn with a sloping diagonal split into a fan
// whose corners lie exactly on the other half's sloping side, some of the
// fan left out (a sloping wall with corners on it); then scaled and moved.
// 'wholeNumbers' keeps the lattice at one unit and the floor unmoved and
// unscaled (for walk meshes, which hold whole numbers; the caller may bake
// a scale and an offset). Six queries between points inside triangles.
inline AuthoredFloor RandomAuthoredFloor(uint64_t seed, bool wholeNumbers, AuthoredFloorDraw* how)
{
    std::mt19937_64 rng(seed);
    auto below = [&](int n) { return int(rng() % uint64_t(n)); };
    struct Rect {
        int x0, y0, x1, y1;
        bool sloped;
        int steps;  // a sloped room's fan
    };
    std::vector<Rect> rooms;
    const int count = 2 + below(6);
    for (int i = 0; i < count; ++i) {
        const bool sloped = below(4) == 0;
        // A sloped room's sides are whole multiples of its fan's steps.
        const int steps = 2 + below(4), dx = 1 + below(12), dy = 1 + below(12);
        const int w = sloped ? steps * dx : 2 + below(38), h = sloped ? steps * dy : 2 + below(38);
        if (rooms.empty()) {
            rooms.push_back({0, 0, w, h, sloped, steps});
            continue;
        }
        const Rect& p = rooms[size_t(below(int(rooms.size())))];
        const int side = below(4), kind = below(11);
        // Along the side: any start from which the new room meets the side
        // over at least one unit.
        const bool vertical = side < 2;  // against the left or right side
        const int along = vertical ? h : w, lo = vertical ? p.y0 : p.x0, hi = vertical ? p.y1 : p.x1;
        int start = lo - along + 1 + below(hi - lo + along - 1);
        const int depth = vertical ? w : h;
        // Flush, pushed into the room (an overlap), at a corner only, or
        // now and then a few lattice steps apart (no way across).
        int into = kind >= 7 && kind <= 8 ? 1 + below(std::max(1, depth - 1)) : kind == 10 ? -1 - below(3) : 0;
        if (kind == 9) start = below(2) ? lo - along : hi;
        Rect r{};
        if (side == 0) r = {p.x0 - w + into, start, p.x0 + into, start + h, sloped, steps};
        if (side == 1) r = {p.x1 - into, start, p.x1 - into + w, start + h, sloped, steps};
        if (side == 2) r = {start, p.y0 - h + into, start + w, p.y0 + into, sloped, steps};
        if (side == 3) r = {start, p.y1 - into, start + w, p.y1 - into + h, sloped, steps};
        rooms.push_back(r);
    }
    AuthoredFloorDraw draw;
    draw.seed = seed;
    for (const Rect& r : rooms) draw.slopes = draw.slopes || r.sloped;
    int x0 = rooms[0].x0, y0 = rooms[0].y0, x1 = rooms[0].x1, y1 = rooms[0].y1;
    for (const Rect& r : rooms) {
        x0 = std::min(x0, r.x0);
        y0 = std::min(y0, r.y0);
        x1 = std::max(x1, r.x1);
        y1 = std::max(y1, r.y1);
    }
    const int spanUnits = std::max(x1 - x0, y1 - y0);
    if (!wholeNumbers) {
        draw.unit = std::ldexp(1.0, -below(7));
        if (draw.slopes)
            draw.scale = std::ldexp(1.0, below(21) - 10);
        else
            draw.scale = std::exp(std::log(1e-3) + (std::log(1e3) - std::log(1e-3)) * double(rng() >> 11) * 0x1p-53);
        const double step = draw.unit * draw.scale, span = spanUnits * step;
        const double reach = std::min(1e6, 8192.0 * span);
        for (double* offset : {&draw.offsetX, &draw.offsetY}) {
            if (below(3) == 0) continue;
            const double at = reach * double(rng() >> 11) * 0x1p-53 * (below(2) ? 1.0 : -1.0);
            // Whole lattice steps where the slopes need corners exact.
            *offset = draw.slopes ? std::round(at / step) * step : at;
        }
    }
    if (how) *how = draw;
    AuthoredFloor f;
    char name[160];
    std::snprintf(name, sizeof name, "random floor %llu: %d rooms, unit %g, scale %.17g, offset %.17g, %.17g",
                  static_cast<unsigned long long>(seed), count, draw.unit, draw.scale, draw.offsetX, draw.offsetY);
    f.name = name;
    auto at = [&](int x, int y) {
        return f.Add(draw.offsetX + double(x) * draw.unit * draw.scale, draw.offsetY + double(y) * draw.unit * draw.scale);
    };
    for (const Rect& r : rooms) {
        if (!r.sloped) {
            const int32_t a = at(r.x0, r.y0), b = at(r.x1, r.y0), c = at(r.x1, r.y1), d = at(r.x0, r.y1);
            if (below(2)) {
                f.Tri(a, b, c);
                f.Tri(a, c, d);
            } else {
                f.Tri(a, b, d);
                f.Tri(b, c, d);
            }
            continue;
        }
        // The lower half one triangle; the upper half a fan from the top
        // left corner over corners along the diagonal, every triangle on
        // corners of its own; now and then a fan triangle left out.
        const int steps = r.steps, sx = (r.x1 - r.x0) / steps, sy = (r.y1 - r.y0) / steps;
        {
            const int32_t a = at(r.x0, r.y0), b = at(r.x1, r.y0), c = at(r.x1, r.y1);
            f.Tri(a, b, c);
        }
        for (int i = 0; i < steps; ++i) {
            if (below(6) == 0) continue;
            const int32_t a = at(r.x0 + i * sx, r.y0 + i * sy), b = at(r.x0 + (i + 1) * sx, r.y0 + (i + 1) * sy),
                          c = at(r.x0, r.y1);
            f.Tri(a, b, c);
        }
    }
    AddQueriesInsideTriangles(f, below, wholeNumbers);
    return f;
}

// A random floor of crossing sides from its seed: strips at lattice
// slopes, triangles, sides crossing at one point (three or more through a
// point a third of a lattice step off the lattice, so no double holds it),
// sides crossing at a small angle, and, one floor in six, a long sloping
// side with corners a hair off it (a millionth of a lattice step and less)
// whose sides cross it right beside them (the closing rule leads the side
// through them: the floor as meant has those slivers; no other corner lies
// within 4 steps of a side, about three times the rule's reach there).
// Corners on a lattice of whole numbers or of steps of a power of two from
// 2^-16 to 2^10, every one exact in a float, moved by whole steps up to
// 1e6 units (at most 65,536 times the floor's size). Six queries between
// points inside triangles.
inline AuthoredFloor RandomCrossingFloor(uint64_t seed)
{
    std::mt19937_64 rng(seed ^ 0x5eedc0551e5ull);
    auto below = [&](int n) { return int(rng() % uint64_t(n)); };
    auto between = [&](int lo, int hi) { return lo + below(hi - lo + 1); };
    struct Lattice {
        int64_t x, y;
    };
    std::vector<std::array<Lattice, 3>> tris;
    const bool hair = below(6) == 0;
    // The corners a hair off the long side, which the closing rule leads
    // the side through.
    std::vector<Lattice> hairs;
    std::array<Lattice, 2> longSide{};
    if (hair) {
        // The long side from (0, 0) to (a, b), a and b coprime, about 2^20;
        // the lattice points next to its line lie 1 / |(a, b)| off it.
        int64_t a = 0, b = 0;
        auto gcd = [](int64_t u, int64_t v) {
            while (v) {
                const int64_t w = u % v;
                u = v;
                v = w;
            }
            return u;
        };
        do {
            a = (int64_t(1) << 20) + int64_t(rng() % (uint64_t(1) << 19));
            b = (int64_t(1) << 19) + int64_t(rng() % (uint64_t(1) << 19));
        } while (gcd(a, b) != 1);
        // x, y with a y - b x = 1 (Euclid's extended), x in [0, a).
        int64_t r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
        while (r1) {
            const int64_t q = r0 / r1;
            std::tie(r0, r1) = std::make_pair(r1, r0 - q * r1);
            std::tie(s0, s1) = std::make_pair(s1, s0 - q * s1);
            std::tie(t0, t1) = std::make_pair(t1, t0 - q * t1);
        }
        // a s0 + b t0 = 1: y = s0, x = -t0.
        int64_t x = -t0, y = s0;
        const int64_t k = x >= 0 ? -(x / a) : (-x + a - 1) / a;
        x += k * a;
        y += k * b;
        longSide = {Lattice{0, 0}, Lattice{a, b}};
        // Above the line (a y - b x = 1, inside the big triangle) and below
        // it (the point mirrored through the side's middle): small
        // triangles whose sides from the corner cross the side beside it.
        hairs = {Lattice{x, y}, Lattice{a - x, b - y}};
        // The closing rule's reach is about a lattice step here (the floor
        // spans about 2^20 of them): the small triangles are drawn again
        // while a corner of theirs but the hairs lies closer than 4 steps
        // to a side it is not on (or to another corner), a near miss the
        // rule would close that the floor as meant does not list.
        auto same = [](const Lattice& p, const Lattice& q) { return p.x == q.x && p.y == q.y; };
        auto nearMiss = [&] {
            for (const auto& t : tris)
                for (int k = 0; k < 3; ++k) {
                    const Lattice &u = t[size_t(k)], &v = t[size_t((k + 1) % 3)];
                    const double dx = double(v.x - u.x), dy = double(v.y - u.y), length2 = dx * dx + dy * dy;
                    for (const auto& w : tris)
                        for (const Lattice& p : w) {
                            if (same(p, u) || same(p, v) || same(p, hairs[0]) || same(p, hairs[1])) continue;
                            const double px = double(p.x - u.x), py = double(p.y - u.y);
                            const double along = (px * dx + py * dy) / length2;
                            const bool on = (v.x - u.x) * (p.y - u.y) == (v.y - u.y) * (p.x - u.x);
                            const double apart = along <= 0.0   ? std::hypot(px, py)
                                                 : along >= 1.0 ? std::hypot(px - dx, py - dy)
                                                                : std::fabs(dx * py - dy * px) / std::sqrt(length2);
                            if (apart < 4.0 && !(on && along > 0.0 && along < 1.0)) return true;
                        }
                }
            return false;
        };
        do {
            tris.assign(1, {longSide[0], longSide[1], Lattice{0, b}});
            for (const Lattice& c : hairs) {
                const int64_t d = 40 + below(400), e = 40 + below(400);
                tris.push_back({c, Lattice{c.x + d, c.y - e}, Lattice{c.x - e, c.y - d}});
                tris.push_back({c, Lattice{c.x + e, c.y + d / 2}, Lattice{c.x + d / 3, c.y - e}});
            }
        } while (nearMiss());
    } else {
        const int span = between(8, 400);
        auto point = [&] { return Lattice{below(span + 1), below(span + 1)}; };
        const int count = between(3, 8);
        for (int i = 0; i < count; ++i) {
            const int kind = below(5);
            if (kind == 0) {
                // A strip at a lattice slope, two triangles on its own corners.
                const Lattice o = point();
                const int64_t dx = between(-4, 4), dy = between(-4, 4), length = between(2, std::max(2, span / 4)),
                              width = between(1, 3);
                if (dx == 0 && dy == 0) continue;
                const Lattice p{o.x + length * dx, o.y + length * dy}, q{p.x - width * dy, p.y + width * dx},
                    r{o.x - width * dy, o.y + width * dx};
                tris.push_back({o, p, q});
                tris.push_back({o, q, r});
            } else if (kind == 1) {
                tris.push_back({point(), point(), point()});
            } else if (kind == 2) {
                // Three or four sides through P = (px / 3, py / 3): from A to
                // 3P - 2A, a triangle on each.
                const int64_t px = 3 * between(span / 4, 3 * span / 4) + 1 + below(2),
                              py = 3 * between(span / 4, 3 * span / 4) + 1 + below(2);
                const int n = 3 + below(2);
                for (int k = 0; k < n; ++k) {
                    const Lattice a{px / 3 + between(-span / 4, span / 4), py / 3 + between(-span / 4, span / 4)};
                    const Lattice b{px - 2 * a.x, py - 2 * a.y};
                    tris.push_back({a, b, Lattice{a.x + between(-9, 9), b.y + between(-9, 9)}});
                }
            } else if (kind == 3) {
                // Two long sides crossing at a small angle.
                const Lattice o = point();
                const int64_t w = between(span, 2 * span), h = between(1, 3);
                tris.push_back({o, Lattice{o.x + w, o.y + 1}, Lattice{o.x + w / 2, o.y + h + 2}});
                tris.push_back({Lattice{o.x, o.y + 1}, Lattice{o.x + w, o.y}, Lattice{o.x + w / 3, o.y - h - 1}});
            } else {
                // A triangle across the others, corners far apart.
                tris.push_back({Lattice{0, below(span + 1)}, Lattice{span, below(span + 1)}, point()});
            }
        }
    }
    // Scale and offset.
    int64_t lo = tris[0][0].x, hi = lo;
    for (const auto& t : tris)
        for (const Lattice& c : t) {
            lo = std::min({lo, c.x, c.y});
            hi = std::max({hi, c.x, c.y});
        }
    // Steps of a power of two (whole numbers one floor in three) and
    // offsets of whole steps: every corner exact in a float, so what lies
    // on a side stays on it and nothing comes nearer than the lattice lets.
    const bool whole = below(3) == 0;
    const double step = whole ? 1.0 : std::ldexp(1.0, below(21) - 10 - below(7));
    const double spanUnits = double(hi - lo), largest = double(std::max(std::abs(lo), std::abs(hi)));
    const double reach = std::max(0.0, std::min({1e6 / step, 65536.0 * spanUnits, 0x1p24 - 2.0 * largest}));
    auto offset = [&] { return std::round(reach * double(rng() >> 11) * 0x1p-53) * (below(2) ? 1.0 : -1.0) * step; };
    const double offsetX = below(3) ? offset() : 0.0, offsetY = below(3) ? offset() : 0.0;
    AuthoredFloor f;
    char name[200];
    std::snprintf(name, sizeof name, "random crossing floor %llu: %zu triangles%s, step %.17g, offset %.17g, %.17g",
                  static_cast<unsigned long long>(seed), tris.size(), hair ? " (corners a hair off a side)" : "", step,
                  offsetX, offsetY);
    f.name = name;
    for (const auto& t : tris) {
        std::array<int32_t, 3> v{};
        for (int k = 0; k < 3; ++k)
            v[size_t(k)] = f.Add(offsetX + double(t[size_t(k)].x) * step, offsetY + double(t[size_t(k)].y) * step);
        f.Tri(v[0], v[1], v[2]);
    }
    auto place = [&](const Lattice& c) { return FloorXY{offsetX + double(c.x) * step, offsetY + double(c.y) * step}; };
    for (const Lattice& c : hairs) f.closes.push_back({place(longSide[0]), place(c), place(longSide[1])});
    AddQueriesInsideTriangles(f, below, false);
    return f;
}

}  // namespace TR50Test
