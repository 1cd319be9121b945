// Nav-mesh builds on one thread share their working tables (kept between
// builds so that a rebuild reuses their memory): a floor's nav mesh must
// depend on that floor alone, never on what was built before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/nav/navmesh.h"
#include "support/gridmesh.h"
#include "support/navfloor.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Everything a nav mesh answers, in one list: its polygons (corners and
// what lies across each side), parts, corner flags and fans, folds, and
// the polygons holding each triangle's corners and side middles.
std::vector<double> Tables(const tNavFloor& floor)
{
    const tNavMesh nav(floor);
    std::vector<double> out = {double(nav.PolygonCount()), double(nav.PartCount()), double(nav.VertexCount())};
    for (int32_t p = 0; size_t(p) < nav.PolygonCount(); ++p) {
        out.insert(out.end(), {double(nav.Size(p)), double(nav.Part(p))});
        for (int k = 0; k < nav.Size(p); ++k)
            out.insert(out.end(), {double(nav.Corner(p, k)), double(nav.Across(p, k)), double(nav.AcrossEdge(p, k))});
    }
    for (int32_t v = 0; size_t(v) < nav.VertexCount(); ++v) {
        out.insert(out.end(), {double(nav.IsReflex(v)), double(nav.IsPinch(v))});
        for (size_t i = nav.FanBegin(v); i < nav.FanEnd(v); ++i) out.push_back(nav.FanEntry(i));
    }
    out.insert(out.end(), nav.LeftOut().begin(), nav.LeftOut().end());
    std::vector<int32_t> located;
    for (const auto& tri : floor.triangles)
        for (int k = 0; k < 3; ++k) {
            const TVec2 &a = floor.vertices[size_t(tri[size_t(k)])], &b = floor.vertices[size_t(tri[size_t((k + 1) % 3)])];
            for (const TVec2& p : {a, (a + b) / 2.0f}) {
                located.clear();
                nav.Locate({p.x, p.y}, located);
                out.push_back(-1.0);
                out.insert(out.end(), located.begin(), located.end());
            }
        }
    return out;
}

// Floors that take every path through the build: repeats to drop, a seam
// to weld (with a boundary list, whose welded vertices are worked out
// again), folds to orient, flat triangles, sizes large and small.
std::vector<std::pair<std::string, tNavFloor>> Floors()
{
    // 20 x 14 cells with three holes, inner vertices moved.
    GridMeshSpec holes = OpenGrid(20, 14, 20);
    for (const auto& [x0, y0, w, h] : {std::array<int, 4>{2, 2, 3, 4}, {9, 6, 4, 2}, {15, 3, 2, 8}})
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) holes.kept[size_t(y * holes.columns + x)] = 0;
    holes.jitter = 4;
    const tNavFloor room = NavFloorOf(GridDcombo(holes));
    const tNavFloor small = NavFloorOf(GridDcombo(OpenGrid(6, 5, 20)));
    const int side = holes.columns + 1;
    auto vertex = [&](int x, int y) { return int32_t(y * side + x); };

    tNavFloor repeated = room;
    for (size_t t = 0; t < 60; t += 3) {
        const auto tri = repeated.triangles[t];
        repeated.triangles.push_back({tri[2], tri[1], tri[0]});
        repeated.triangles.push_back(tri);
    }
    // The cells right of column 5 drawn with copies of the seam's vertices,
    // and a boundary list naming the seam.
    tNavFloor seam = room;
    std::vector<int32_t> copy(seam.vertices.size(), -1);
    for (int y = 0; y <= holes.rows; ++y) {
        copy[size_t(vertex(5, y))] = int32_t(seam.vertices.size());
        seam.vertices.push_back(seam.vertices[size_t(vertex(5, y))]);
    }
    for (auto& tri : seam.triangles) {
        float x = 0.0f;
        for (int32_t v : tri) x += seam.vertices[size_t(v)].x / 3.0f;
        if (x > 5 * holes.cell)
            for (int32_t& v : tri)
                if (copy[size_t(v)] >= 0) v = copy[size_t(v)];
    }
    tNavFloor folded = room;
    folded.vertices[size_t(vertex(8, 1))] += TVec2(30, 2);
    tNavFloor turned = small;
    for (auto& tri : turned.triangles) std::swap(tri[1], tri[2]);
    tNavFloor flat = small;
    flat.triangles.push_back({vertex(0, 0), vertex(1, 0), vertex(2, 0)});
    // Rooms of two triangles each on their own corners, in rows against
    // each other (corners in the middle of other rooms' sides: the floor is
    // triangulated anew, in doubles), and the same crossed by a long thin
    // triangle (sides crossing: exactly); sizes that round to one another.
    tNavFloor rows;
    for (int y = 0; y < 12; ++y)
        for (int x = 0, k = 0; x < 400; ++k) {
            const int w = 7 + (k * 5 + y * 3) % 11, right = std::min(x + w, 400);
            const int32_t a = int32_t(rows.vertices.size());
            for (const auto& [px, py] : {std::pair{x, y}, {right, y}, {right, y + 1}, {x, y + 1}})
                rows.vertices.emplace_back(float(px), float(py * 16));
            rows.triangles.push_back({a, a + 1, a + 2});
            rows.triangles.push_back({a, a + 2, a + 3});
            x = right;
        }
    tNavFloor crossed = rows;
    const int32_t c = int32_t(crossed.vertices.size());
    crossed.vertices.insert(crossed.vertices.end(), {TVec2(3.5f, 5.0f), TVec2(391.0f, 180.0f), TVec2(389.0f, 185.0f)});
    crossed.triangles.push_back({c, c + 1, c + 2});
    return {{"a room with holes", room}, {"repeated triangles", repeated}, {"a seam", seam},
            {"a fold", folded},             {"a small floor turned clockwise", turned},
            {"a flat triangle", flat},   {"rooms in rows", rows},
            {"rooms in rows crossed", crossed}, {"nothing", tNavFloor{}}};
}

TEST(NavMeshBuild, EachFloorBuildsAsOnAFreshThreadWhateverWasBuiltBefore)
{
    const auto floors = Floors();
    // Each floor built first on a thread of its own: tables that nothing
    // built before can have touched.
    std::vector<std::vector<double>> fresh(floors.size());
    for (size_t i = 0; i < floors.size(); ++i) std::thread([&, i] { fresh[i] = Tables(floors[i].second); }).join();
    for (size_t before = 0; before < floors.size(); ++before)
        for (size_t i = 0; i < floors.size(); ++i) {
            SCOPED_TRACE(floors[i].first + " after " + floors[before].first);
            { const tNavMesh earlier(floors[before].second); }
            EXPECT_EQ(Tables(floors[i].second), fresh[i]);
        }
}

}  // namespace
