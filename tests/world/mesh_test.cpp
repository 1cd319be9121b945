// The walk mesh: loading ".dcombo" files (valid, damaged and hostile), the
// derived neighbour and boundary tables, hit tests, nearest points, labels,
// switching triangles by polygon label, and the script methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <lua.hpp>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/file/path.h"
#include "game/framework/luaobject.h"
#include "core/nav/navmesh.h"
#include "game/world/mesh.h"
#include "support/dcombowriter.h"
#include "support/logcapture.h"
#include "support/luaglobal.h"
#include "support/plainwalk.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Loads bytes through the engine's file layer, as a registered memory file.
int LoadBytes(tMesh& mesh, const std::vector<uint8_t>& bytes)
{
    RegisterMemoryFile("meshes/test.dcombo", bytes.data(), bytes.size());
    const int result = mesh.Load("meshes/test.dcombo");
    RegisterMemoryFile("meshes/test.dcombo", nullptr, 0);
    return result;
}

void ExpectEmpty(const tMesh& mesh)
{
    EXPECT_TRUE(mesh.GetVertices().empty());
    EXPECT_TRUE(mesh.GetVertexLabels().empty());
    EXPECT_TRUE(mesh.GetTriangles().empty());
    EXPECT_TRUE(mesh.GetPolyLabels().empty());
    EXPECT_TRUE(mesh.GetBoundaryEdges().empty());
    EXPECT_TRUE(mesh.GetBoundaryVerts().empty());
    EXPECT_EQ(mesh.PolyCollide(TVec2(50, 50)), -1);
}

// A mesh of the given vertices and triangles (no labels), tables built.
DcomboSpec Plain(std::vector<std::pair<int16_t, int16_t>> vertices, std::vector<DcomboTri> triangles)
{
    DcomboSpec spec;
    spec.vertices = std::move(vertices);
    spec.triangles = std::move(triangles);
    return spec;
}

std::vector<int> Neighbours(const tMesh& mesh, int t)
{
    const int32_t* n = mesh.GetTriangles()[size_t(t)].neighbours;
    return {n[0], n[1], n[2]};
}

TEST(MeshFile, LoadsTheSmallMeshInBothTriangleVersions)
{
    tMesh v1, v2;
    ASSERT_EQ(LoadBytes(v1, WriteDcombo(SmallDcombo(1))), 0);
    ASSERT_EQ(LoadBytes(v2, WriteDcombo(SmallDcombo(2))), 0);
    for (const tMesh* mesh : {&v1, &v2}) {
        SCOPED_TRACE(mesh == &v1 ? "version 1" : "version 2");
        EXPECT_EQ(mesh->GetVertices().size(), 6u);
        if (mesh->GetVertices().size() != 6u)
            continue;
        EXPECT_EQ(mesh->GetVertices()[4], TVec2(100, 100));
        EXPECT_EQ(mesh->GetTriangles().size(), 4u);
        if (mesh->GetTriangles().size() != 4u)
            continue;
        EXPECT_EQ(mesh->GetTriangles()[2].vertices[1], 5);
        EXPECT_EQ(mesh->LookupPolyLabelByIndex(1), str("left"));
        EXPECT_EQ(mesh->LookupPolyLabelByIndex(2), str("right"));
        EXPECT_EQ(mesh->LookupPolyLabelByIndex(3), str());
        EXPECT_EQ(mesh->LookupPolyLabelByIndex(-1), str());
        EXPECT_EQ(mesh->LookupVertByLabel("door"), TVec2(200, 0));
        // 0xE9 is the Latin-1 e acute; the zero byte is dropped.
        EXPECT_TRUE(mesh->VertExists(str("caf\xC3\xA9")));
        EXPECT_EQ(mesh->GetTriangles()[0].centroid, TVec2(200.0f / 3, 100.0f / 3));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v1.GetTriangles()[size_t(i)].extraTag, -1);
        EXPECT_EQ(v2.GetTriangles()[size_t(i)].extraTag, 7 + i);
    }
}

TEST(MeshFile, IgnoresBytesAfterThePolygonLabelsAndFailsOnAMissingFile)
{
    std::vector<uint8_t> bytes = WriteDcombo(SmallDcombo());
    bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
    tMesh mesh;
    EXPECT_EQ(LoadBytes(mesh, bytes), 0);
    EXPECT_EQ(mesh.GetTriangles().size(), 4u);
    // Any negative label index means none.
    DcomboSpec spec = SmallDcombo();
    spec.triangles[0].label = -7;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 0);
    EXPECT_EQ(mesh.LookupPolyLabelByIndex(0), str());
    EXPECT_EQ(mesh.Load("meshes/missing.dcombo"), 1);
    ExpectEmpty(mesh);
}

TEST(MeshFile, RefusesBrokenFilesAndLeavesTheMeshEmpty)
{
    struct Case {
        const char* name;
        void (*breakIt)(DcomboSpec&);
    };
    const Case cases[] = {
        {"vertex section version 2", [](DcomboSpec& s) { s.vertVersion = 2; }},
        {"triangle section version 3", [](DcomboSpec& s) { s.triVersion = 3; }},
        {"triangle section version 0", [](DcomboSpec& s) { s.triVersion = 0; }},
        {"bad vertex tag", [](DcomboSpec& s) { s.vertTag = "VERX"; }},
        {"bad triangle tag", [](DcomboSpec& s) { s.meshTag = "HSEM"; }},
        {"bad kind tag", [](DcomboSpec& s) { s.kindTag = "DBF1"; }},
        {"label naming vertex V", [](DcomboSpec& s) { s.vertexLabels.push_back({6, "past"}); }},
        {"label naming vertex -1", [](DcomboSpec& s) { s.vertexLabels.push_back({-1, "none"}); }},
        {"triangle naming vertex V", [](DcomboSpec& s) { s.triangles.push_back({0, 1, 6, -1, 0}); }},
        {"triangle naming label P", [](DcomboSpec& s) { s.triangles[3].label = 2; }},
        {"polygon label naming triangle T", [](DcomboSpec& s) { s.polyLabels.push_back({4, "past"}); }},
        {"vertex count past the end", [](DcomboSpec& s) { s.vertexCount = 0x7fffffff; }},
        {"vertex label count past the end", [](DcomboSpec& s) { s.vertexLabelCount = 0xffffffff; }},
        {"triangle count past the end", [](DcomboSpec& s) { s.triangleCount = 0x7fffffff; }},
        {"triangle count one too many", [](DcomboSpec& s) { s.triangleCount = 5; }},
        {"polygon label count past the end", [](DcomboSpec& s) { s.polyLabelCount = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcomboSpec spec = SmallDcombo(2);
        c.breakIt(spec);
        tMesh mesh;
        mesh.BuildFromRect(TRect(0, 0, 10, 10));  // something to lose
        EXPECT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 1);
        ExpectEmpty(mesh);
    }
}

TEST(MeshFile, AHugeCountInASixtyByteFileFailsWithoutReserving)
{
    DcomboSpec spec;
    spec.vertexCount = 0x7fffffff;
    std::vector<uint8_t> bytes = WriteDcombo(spec);
    bytes.resize(60, 0);
    tMesh mesh;
    EXPECT_EQ(LoadBytes(mesh, bytes), 1);
    ExpectEmpty(mesh);
}

TEST(MeshFile, EveryCutOfAFileFails)
{
    const std::vector<uint8_t> whole = WriteDcombo(SmallDcombo(2));
    tMesh mesh;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        EXPECT_EQ(mesh.LoadFromBytes(part.data(), part.size()), 1);
        ExpectEmpty(mesh);
    }
    EXPECT_EQ(mesh.LoadFromBytes(whole.data(), whole.size()), 0);
}

// A walk mesh file that cannot be read says so in one line naming it; a
// missing one stays silent (a room may have none).
TEST(MeshFile, ADamagedFileIsLoggedByName)
{
    LogCapture log;
    std::vector<uint8_t> cut = WriteDcombo(SmallDcombo(2));
    cut.resize(cut.size() / 2);
    tMesh mesh;
    EXPECT_EQ(LoadBytes(mesh, cut), 1);
    EXPECT_EQ(mesh.Load("meshes/missing.dcombo"), 1);
    FlushLog();
    EXPECT_TRUE(log.Contains("Walk mesh meshes/test.dcombo is damaged or cut short")) << log.Text();
    EXPECT_EQ(log.LineCount(), 1) << log.Text();
}

TEST(MeshTables, NeighboursAreAscendingCappedAtThreeAndNeedACommonEdge)
{
    // Triangle 0 = (0,1,2); triangles 1-4 each share one of its edges
    // (edge 0-1 twice); triangle 5 touches it at vertex 2 only.
    DcomboSpec spec = Plain({{0, 0}, {10, 0}, {0, 10}, {10, 10}, {-10, 0}, {0, -10}, {5, -10}, {-10, 20}},
                            {{0, 1, 2}, {1, 2, 3}, {0, 2, 4}, {0, 1, 5}, {1, 0, 6}, {2, 7, 4}});
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 0);
    EXPECT_EQ(Neighbours(mesh, 0), (std::vector<int>{1, 2, 3}));  // 4 dropped
    EXPECT_EQ(Neighbours(mesh, 4), (std::vector<int>{0, 3, -1}));
    EXPECT_EQ(Neighbours(mesh, 1), (std::vector<int>{0, -1, -1}));
    EXPECT_EQ(Neighbours(mesh, 5), (std::vector<int>{2, -1, -1}));  // edge 2-4, not vertex 2 alone
}

TEST(MeshTables, TablesOfTriangleSoupsMatchAPairByPairReading)
{
    // Triangles over a few points in any order: edges shared by one to
    // several triangles, repeats, flat ones (corners in a line or named
    // twice) and disabled ones. The neighbours are read pair by pair (the
    // walkable triangles sharing exactly two corners, lowest three,
    // ascending) and the boundary vertices are the boundary edges' ends,
    // numbered from 2 in ascending order.
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DcomboSpec spec;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) spec.vertices.emplace_back(int16_t(x * 10), int16_t(y * 10));
        spec.polyLabels.emplace_back(0, "door");
        const int count = 2 + int(random() % 14);
        for (int i = 0; i < count; ++i)
            spec.triangles.push_back({uint16_t(random() % 9), uint16_t(random() % 9), uint16_t(random() % 9),
                                      int16_t(random() % 4 == 0 ? 0 : -1)});
        tMesh mesh;
        ASSERT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 0);
        if (round % 2 == 0) mesh.SetPolyState(str("door"), false);
        const auto& tris = mesh.GetTriangles();
        const auto& vertices = mesh.GetVertices();
        auto walkable = [&](size_t t) {
            const int32_t* v = tris[t].vertices;
            return tris[t].enabled && !IsFlat(vertices[size_t(v[0])], vertices[size_t(v[1])], vertices[size_t(v[2])]);
        };
        std::vector<int32_t> ends;
        for (size_t t = 0; t < tris.size(); ++t) {
            std::vector<int> expected;
            for (size_t k = 0; k < tris.size() && walkable(t); ++k) {
                int common = 0;
                for (int32_t v : tris[t].vertices)
                    common += v == tris[k].vertices[0] || v == tris[k].vertices[1] || v == tris[k].vertices[2];
                if (k != t && walkable(k) && common == 2) expected.push_back(int(k));
            }
            expected.resize(3, -1);
            EXPECT_EQ(Neighbours(mesh, int(t)), expected) << "triangle " << t;
        }
        for (const auto& [a, b] : mesh.GetBoundaryEdges()) {
            ends.push_back(a);
            ends.push_back(b);
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        std::vector<std::pair<int32_t, int32_t>> expected, found;
        for (size_t i = 0; i < ends.size(); ++i) expected.emplace_back(ends[i], int32_t(i) + 2);
        for (const auto& [index, record] : mesh.GetBoundaryVerts()) {
            EXPECT_EQ(index, record.vertexIndex);
            found.emplace_back(index, record.node);
        }
        EXPECT_EQ(found, expected);
    }
}

TEST(MeshTables, BoundaryEdgesFollowTheTriangleEdgeOrder)
{
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(Plain({{0, 0}, {10, 0}, {0, 10}}, {{2, 0, 1}}))), 0);
    using Edge = std::pair<int32_t, int32_t>;
    // (v0,v2), (v1,v0), (v2,v1) of (2,0,1), each smaller index first.
    EXPECT_EQ(mesh.GetBoundaryEdges(), (std::vector<Edge>{{1, 2}, {0, 2}, {0, 1}}));
    EXPECT_EQ(mesh.GetBoundaryVerts().size(), 3u);

    mesh.BuildFromRect(TRect(10, 20, 110, 70));
    EXPECT_EQ(mesh.GetVertices(), (std::vector<TVec2>{{10, 20}, {110, 20}, {110, 70}, {10, 70}}));
    EXPECT_EQ(Neighbours(mesh, 0), (std::vector<int>{1, -1, -1}));
    EXPECT_EQ(mesh.GetTriangles()[1].extraTag, -1);
    // The diagonal 0-2 is shared, so only the four sides remain.
    EXPECT_EQ(mesh.GetBoundaryEdges(), (std::vector<Edge>{{0, 1}, {1, 2}, {0, 3}, {2, 3}}));
    for (const auto& [key, vert] : mesh.GetBoundaryVerts()) EXPECT_EQ(key, vert.vertexIndex);
}

TEST(MeshQueries, APointOnASharedEdgeHitsTheLowerTriangle)
{
    // Triangles 3 and 7 share the edge (0,0)-(10,10); the others lie far off.
    std::vector<DcomboTri> tris(8, DcomboTri{4, 5, 6});
    tris[3] = {0, 1, 2};
    tris[7] = {0, 3, 2};
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(Plain({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {500, 500}, {510, 500}, {500, 510}},
                                                 tris))),
              0);
    EXPECT_EQ(mesh.PolyCollide(TVec2(5, 5)), 3);
    EXPECT_EQ(mesh.PolyCollide(TVec2(2, 8)), 7);
    EXPECT_EQ(mesh.PolyCollide(TVec2(-1, 5)), -1);
    EXPECT_EQ(mesh.PolyCollideAt(7, TVec2(5, 5)), 7);
    EXPECT_EQ(mesh.PolyCollideAt(7, TVec2(8, 2)), -1);
}

TEST(MeshQueries, SetPolyStateSwitchesLabelledTrianglesAndRebuildsTheTables)
{
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(SmallDcombo())), 0);
    const auto edgesBefore = mesh.GetBoundaryEdges();
    EXPECT_EQ(mesh.PolyCollide(TVec2(150, 20)), 2);

    mesh.SetPolyState("right", false);
    EXPECT_EQ(mesh.PolyCollide(TVec2(150, 20)), -1);
    EXPECT_EQ(mesh.LookupPolyLabelByIndex(2), str("right"));
    EXPECT_EQ(Neighbours(mesh, 3), (std::vector<int>{0, -1, -1}));
    // The edge 1-5 that triangle 3 shared with triangle 2 is now boundary.
    const auto& edges = mesh.GetBoundaryEdges();
    EXPECT_NE(std::find(edges.begin(), edges.end(), std::make_pair(1, 5)), edges.end());
    EXPECT_EQ(mesh.GetBoundaryVerts().count(2), 0u);  // only triangle 2 used vertex 2

    mesh.SetPolyState("nothing", false);
    mesh.SetPolyState("Right", true);  // letter case matters
    EXPECT_EQ(mesh.PolyCollide(TVec2(150, 20)), -1);
    mesh.SetPolyState("right", true);
    EXPECT_EQ(mesh.PolyCollide(TVec2(150, 20)), 2);
    EXPECT_EQ(mesh.GetBoundaryEdges(), edgesBefore);
}

TEST(MeshQueries, EveryChangeOfTheFloorMakesANewGenerationWithItsNavMesh)
{
    // Each step either changes the floor (a new generation, and a nav mesh
    // that shows the change at once) or leaves it as it was.
    struct Step {
        const char* name;
        std::function<void(tMesh&)> apply;
        bool changes;
    };
    const std::vector<uint8_t> bytes = WriteDcombo(SmallDcombo());
    const Step steps[] = {
        {"load", [&](tMesh& m) { m.LoadFromBytes(bytes.data(), bytes.size()); }, true},
        {"switch a label off", [](tMesh& m) { m.SetPolyState("right", false); }, true},
        {"switch it off again", [](tMesh& m) { m.SetPolyState("right", false); }, false},
        {"switch an unknown label", [](tMesh& m) { m.SetPolyState("nothing", true); }, false},
        {"switch the label on", [](tMesh& m) { m.SetPolyState("right", true); }, true},
        {"bake a scale", [](tMesh& m) { m.BakeScale(TVec2(2.0f, 2.0f)); }, true},
        {"bake an offset", [](tMesh& m) { m.BakeOffset(TVec2(5.0f, 0.0f)); }, true},
        {"build from a rectangle", [](tMesh& m) { m.BuildFromRect(TRect(0, 0, 10, 10)); }, true},
        {"clear", [](tMesh& m) { m.Clear(); }, true},
    };
    tMesh mesh;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const uint64_t before = mesh.Generation();
        step.apply(mesh);
        EXPECT_EQ(mesh.Generation() != before, step.changes);
        // The nav mesh has the floor's area now, with no query in between.
        double area = 0.0, navArea = 0.0;
        for (const tMeshTri& tri : mesh.GetTriangles()) {
            if (!tri.enabled) continue;
            const TVec2 &a = mesh.GetVertices()[size_t(tri.vertices[0])], &b = mesh.GetVertices()[size_t(tri.vertices[1])],
                        &c = mesh.GetVertices()[size_t(tri.vertices[2])];
            area += std::fabs(double(Cross2(b - a, c - a))) / 2.0;
        }
        const tNavMesh& nav = mesh.NavMesh();
        for (int32_t p = 0; size_t(p) < nav.PolygonCount(); ++p)
            for (int k = 1; k + 1 < nav.Size(p); ++k) {
                const tNavPoint &a = nav.Point(nav.Corner(p, 0)), &b = nav.Point(nav.Corner(p, k)),
                                &c = nav.Point(nav.Corner(p, k + 1));
                navArea += ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2.0;
            }
        EXPECT_NEAR(navArea, area, 1e-6 * (area + 1.0));
    }
}

TEST(MeshQueries, NearestPointsStayInReachablePartsOfTheMesh)
{
    // Two squares 100 apart, each of two triangles; a third square with the
    // label "bridge" joins them.
    DcomboSpec spec;
    spec.vertices = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {20, 0}, {20, 10}, {30, 0}, {30, 10}};
    spec.triangles = {{0, 1, 2}, {0, 2, 3}, {4, 6, 7}, {4, 7, 5}, {1, 4, 5, 0}, {1, 5, 2, 0}};
    spec.polyLabels = {{4, "bridge"}};
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 0);
    EXPECT_EQ(mesh.ClosestReachablePoint(TVec2(5, 5), TVec2(25, 5)), TVec2(25, 5));
    mesh.SetPolyState("bridge", false);
    EXPECT_EQ(mesh.ClosestReachablePoint(TVec2(5, 5), TVec2(25, 5)), TVec2(10, 5));
    // From outside the mesh: the nearest point on it picks the island.
    EXPECT_EQ(mesh.ClosestReachablePoint(TVec2(40, 5), TVec2(5, 5)), TVec2(20, 5));
    EXPECT_EQ(mesh.ClosestPointOnMesh(TVec2(15, -3)), TVec2(10, 0));
    EXPECT_EQ(mesh.ClosestPointOnMesh(TVec2(5000, 5000)), TVec2(0, 0));  // beyond the search radius

    tMesh empty;
    EXPECT_EQ(empty.ClosestPointOnMesh(TVec2(1, 1)), TVec2(0, 0));
    EXPECT_EQ(empty.ClosestReachablePoint(TVec2(1, 1), TVec2(2, 2)), TVec2(0, 0));
    EXPECT_TRUE(empty.CollectConnected(-1).empty());
}

// The nearest point of the enabled triangles to p (a mesh with no offset or
// scale): p itself where one holds it, else the first triangle's (by
// number) of the nearest, within the search radius (squared distance below
// 10^7), else (0, 0). Every triangle tried in turn.
TVec2 PlainClosestPoint(const tMesh& mesh, TVec2 p)
{
    if (PlainTriangleAt(mesh, p) != -1) return p;
    const auto& triangles = mesh.GetTriangles();
    const auto& vertices = mesh.GetVertices();
    float best = 10000000.0f;
    TVec2 result;
    for (const tMeshTri& tri : triangles) {
        if (!tri.enabled) continue;
        const TVec2 c = ClosestPointOnTriangle(p, vertices[size_t(tri.vertices[0])], vertices[size_t(tri.vertices[1])],
                                               vertices[size_t(tri.vertices[2])]);
        if (c.DistanceSquared(p) < best) {
            best = c.DistanceSquared(p);
            result = c;
        }
    }
    return result;
}

uint64_t EnvNumber(const char* name, uint64_t otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

// A random floor of whole-number corners: rooms' worth of small triangles,
// needles, flat ones, a few spanning the whole floor (more cells than the
// point grid files), corners shared or not, in three labelled groups.
DcomboSpec RandomPointFloor(std::mt19937& rng)
{
    auto below = [&](int n) { return int(rng() % uint32_t(n)); };
    DcomboSpec spec;
    const int size = 50 + below(3000), cx = below(40000) - 20000, cy = below(40000) - 20000;
    auto point = [&]() { return std::pair<int16_t, int16_t>(int16_t(cx + below(size)), int16_t(cy + below(size))); };
    auto add = [&](std::pair<int16_t, int16_t> v) {
        if (!spec.vertices.empty() && below(3) == 0) return uint16_t(below(int(spec.vertices.size())));
        spec.vertices.push_back(v);
        return uint16_t(spec.vertices.size() - 1);
    };
    const int count = 1 + below(80);
    for (int t = 0; t < count; ++t) {
        const auto a = point();
        const int reach = below(10) == 0 ? size : 1 + below(std::max(2, size / 8));
        auto near = [&]() {
            return std::pair<int16_t, int16_t>(int16_t(a.first + below(2 * reach + 1) - reach),
                                               int16_t(a.second + below(2 * reach + 1) - reach));
        };
        auto b = near(), c = near();
        if (below(12) == 0) c = {int16_t((a.first + b.first) / 2), int16_t((a.second + b.second) / 2)};  // flat or nearly
        spec.triangles.push_back({add(a), add(b), add(c), int16_t(t % 3)});
    }
    for (int g = 0; g < 3 && g < count; ++g) spec.polyLabels.emplace_back(g, std::string(1, char('a' + g)));
    return spec;
}

TEST(MeshQueries, PointTestsAndNearestPointsGiveThePlainScansAnswersOnRandomFloors)
{
    // The point queries look only at the triangles the point grid proposes;
    // their answers are the plain scans' over every triangle: random floors
    // baked to scales 1e-3 to 1e3 and moved up to 1e6, points on corners,
    // on sides, just off them, inside and far outside, again after a group
    // of triangles is switched off and after the mesh is drawn moved and
    // scaled (PolyCollide only: the nearest point is taken in the mesh's
    // own coordinates).
    const uint64_t first = EnvNumber("TR50_MESH_POINT_SEED", 1);
    const uint64_t floors = EnvNumber("TR50_MESH_POINT_FLOORS", 64);
    std::printf("point queries: seeds %" PRIu64 " to %" PRIu64 " (TR50_MESH_POINT_SEED, TR50_MESH_POINT_FLOORS)\n", first,
                first + floors - 1);
    int compared = 0;
    for (uint64_t seed = first; seed < first + floors; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(uint32_t(seed * 2654435761u));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        tMesh mesh;
        ASSERT_EQ(LoadBytes(mesh, WriteDcombo(RandomPointFloor(rng))), 0);
        if (rng() % 2) mesh.BakeScale(TVec2(float(std::pow(10.0, 6.0 * unit(rng) - 3.0)), float(std::pow(10.0, 6.0 * unit(rng) - 3.0))));
        if (rng() % 2) mesh.BakeOffset(TVec2(float((unit(rng) - 0.5) * 2e6), float((unit(rng) - 0.5) * 2e6)));
        const auto& vertices = mesh.GetVertices();
        auto somePoint = [&]() {
            const auto& tri = mesh.GetTriangles()[rng() % mesh.GetTriangles().size()];
            const TVec2 a = vertices[size_t(tri.vertices[rng() % 3])], b = vertices[size_t(tri.vertices[rng() % 3])];
            const float along = float(unit(rng));
            TVec2 p = a + (b - a) * along;
            switch (rng() % 4) {
            case 0: return a;  // a corner
            case 1: return p;  // on a side or at a corner
            case 2: {          // just off it
                const float nudge = (std::fabs(p.x) + std::fabs(p.y) + 1.0f) * float(unit(rng) - 0.5) * 1e-5f;
                return TVec2(p.x + nudge, p.y - nudge);
            }
            default: {  // anywhere round the floor, up to twice its size away
                const TVec2 c = vertices[size_t(tri.vertices[0])];
                const float span = std::max(1.0f, a.Distance(b)) * 40.0f;
                return TVec2(c.x + float(unit(rng) - 0.5) * span, c.y + float(unit(rng) - 0.5) * span);
            }
            }
        };
        for (int stage = 0; stage < 3; ++stage) {
            SCOPED_TRACE("stage " + std::to_string(stage));
            if (stage == 1) mesh.SetPolyState(str(std::string(1, char('a' + rng() % 3)).c_str()), false);
            if (stage == 2) {
                mesh.SetOffset(TVec2(float(unit(rng) * 100.0), float(unit(rng) * -100.0)));
                mesh.SetScale(TVec2(float(0.5 + unit(rng)), float(0.5 + unit(rng))));
            }
            for (int i = 0; i < 60; ++i) {
                const TVec2 p = somePoint();
                const TVec2 scene = stage == 2 ? mesh.FromMesh(p) : p;
                ASSERT_EQ(mesh.PolyCollide(scene), PlainTriangleAt(mesh, mesh.ToMesh(scene)))
                    << "at " << scene.x << ", " << scene.y;
                if (stage < 2) {
                    const TVec2 nearest = mesh.ClosestPointOnMesh(p), plain = PlainClosestPoint(mesh, p);
                    ASSERT_TRUE(nearest == plain) << "from " << p.x << ", " << p.y << ": " << nearest.x << ", "
                                                  << nearest.y << " for " << plain.x << ", " << plain.y;
                }
                ++compared;
            }
        }
    }
    std::printf("point queries: %d points compared\n", compared);
}

TEST(MeshQueries, ConnectedSetsOfLongStripsNeedNoDeepStack)
{
    // The longest strip a file can hold: 65536 vertices, 65534 triangles,
    // each sharing an edge with the next.
    DcomboSpec spec;
    for (int i = 0; i < 65536; ++i) spec.vertices.push_back({int16_t(i / 2), int16_t(i % 2 * 10)});
    for (int i = 0; i + 2 < 65536; ++i) spec.triangles.push_back({uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 0);
    const std::vector<int> connected = mesh.CollectConnected(0);
    ASSERT_EQ(connected.size(), spec.triangles.size());
    for (size_t i = 0; i < connected.size(); ++i) EXPECT_EQ(connected[i], int(i));
    EXPECT_EQ(mesh.ClosestReachablePoint(TVec2(0.2f, 1), TVec2(33000, 5)), TVec2(32767, 5));
}

TEST(MeshCoordinates, OffsetAndScaleMapBetweenMeshAndScene)
{
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(SmallDcombo())), 0);
    mesh.SetOffset(TVec2(10, 20));
    mesh.SetScale(TVec2(2, 0.5f));
    EXPECT_EQ(mesh.FromMesh(TVec2(1, 2)), TVec2(22, 11));
    EXPECT_EQ(mesh.ToMesh(TVec2(22, 11)), TVec2(1, 2));
    EXPECT_EQ(mesh.GetTriangleVertex(2, 2), TVec2(420, 10));
    EXPECT_EQ(mesh.LookupVertByLabel("door"), TVec2(420, 10));
    // Scene (170, 30) is mesh (75, 40): inside triangle 0.
    EXPECT_EQ(mesh.PolyCollide(TVec2(170, 30)), 0);

    const TVec2 centroid = mesh.GetTriangles()[0].centroid;
    mesh.BakeScale(TVec2(2, 2));
    EXPECT_EQ(mesh.LookupVertByLabel("door"), TVec2(820, 10));
    EXPECT_EQ(mesh.GetTriangles()[0].centroid, centroid);
    mesh.BakeOffset(TVec2(-400, 0));
    EXPECT_EQ(mesh.GetVertices()[2], TVec2(0, 0));

    mesh.Clear();
    ExpectEmpty(mesh);
    EXPECT_EQ(mesh.GetOffset(), TVec2(0, 0));
    EXPECT_EQ(mesh.GetScale(), TVec2(1, 1));
    EXPECT_FALSE(mesh.IsVertexIndex(0));
    EXPECT_FALSE(mesh.IsTriangleIndex(-1));
}

TEST(MeshLabels, FindVertLabelTakesTheFirstInOrderByCharacters)
{
    DcomboSpec spec = SmallDcombo();
    spec.vertexLabels.push_back({0, "doorway"});
    spec.vertexLabels.push_back({1, "door"});  // replaces vertex 2
    tMesh mesh;
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 0);
    EXPECT_EQ(mesh.LookupVertByLabel("door"), TVec2(100, 0));
    const struct {
        const char* prefix;
        const char* found;
    } cases[] = {
        {"", ""}, {"do", "dock"}, {"door", "door"}, {"doorw", "doorway"}, {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xC3\xA9x", ""}, {"Do", ""}, {"x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mesh.FindVertLabel(c.prefix), str(c.found)) << c.prefix;
    TVec2 out(7, 7);
    EXPECT_FALSE(mesh.GetVertByLabel("window", out));
    EXPECT_EQ(out, TVec2(7, 7));
    EXPECT_EQ(mesh.LookupVertByLabel("window"), TVec2(0, 0));
}

TEST(MeshGeometry, SameSideToleranceAndTriangleTieRules)
{
    // The triangle (5,5), (0,0), (10,0) at several scales: the tolerance
    // outside a side is 2e-6 of the triangle's size (10 here, so 2e-5), at
    // every scale alike. A flat triangle holds no point, not even its own
    // corners (before, every point of the plane).
    struct Row {
        TVec2 p;
        bool in;
    };
    const Row rows[] = {{{5, 1}, true}, {{5, -1}, false}, {{5, -1e-5f}, true}, {{5, -4e-5f}, false},
                        {{0, 0}, true}, {{10.0001f, 0}, false}, {{2.5f, 2.5f}, true}, {{2.49f, 2.51f}, false}};
    for (float scale : {1.0f, 1e-3f, 1e5f}) {
        const TVec2 a = TVec2(5, 5) * scale, b = TVec2(0, 0), c = TVec2(10, 0) * scale;
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", point " << row.p.x << "," << row.p.y);
            EXPECT_EQ(PointInTriangle(row.p * scale, a, b, c), row.in);
            EXPECT_EQ(PointInTriangle(row.p * scale, c, b, a), row.in);
        }
        EXPECT_EQ(SameSide(TVec2(5, -1e-5f) * scale, a, b, c, SideTolerance(a, b, c)), true);
        EXPECT_EQ(SameSide(TVec2(5, -1e-5f) * scale, a, b, c, 0.0), false);
    }
    for (const TVec2& p : {TVec2(5, 0), TVec2(0, 0), TVec2(50, 50), TVec2(-3, 7)}) {
        EXPECT_FALSE(PointInTriangle(p, TVec2(0, 0), TVec2(10, 0), TVec2(20, 0))) << p.x << "," << p.y;
        EXPECT_FALSE(PointInTriangle(p, TVec2(0, 0), TVec2(0, 0), TVec2(20, 5))) << p.x << "," << p.y;
    }

    EXPECT_EQ(ClosestPointOnSegment(TVec2(3, 3), TVec2(1, 1), TVec2(1, 1)), TVec2(1, 1));
    EXPECT_EQ(ClosestPointOnSegment(TVec2(-5, 3), TVec2(0, 0), TVec2(10, 0)), TVec2(0, 0));
    // Right triangle (0,0), (10,0), (0,10): from (-1,-1) the ab and ca
    // points are at the same distance: ca wins. From (20,-20)... ab and bc
    // meet at (10,0): bc wins over ab.
    const TVec2 p0(0, 0), p1(10, 0), p2(0, 10);
    EXPECT_EQ(ClosestPointOnTriangle(TVec2(-1, -1), p0, p1, p2), TVec2(0, 0));
    EXPECT_EQ(ClosestPointOnTriangle(TVec2(20, -1), p0, p1, p2), TVec2(10, 0));
    EXPECT_EQ(ClosestPointOnTriangle(TVec2(5, -3), p0, p1, p2), TVec2(5, 0));
    EXPECT_EQ(ClosestPointOnTriangle(TVec2(-3, 5), p0, p1, p2), TVec2(0, 5));
}

TEST(MeshOverlay, CornersAreScaledRotatedAndColouredByState)
{
    tMesh mesh;
    mesh.BuildFromRect(TRect(0, 0, 10, 20));
    mesh.SetOffset(TVec2(1, 0));
    mesh.SetScale(TVec2(2, 1));
    const float quarter = 1.5707963f;
    const auto v = mesh.BuildOverlayVertices(TVec2(100, 50), quarter, TVec2(0, 2), 0xAAu, 0xBBu);
    ASSERT_EQ(v.size(), 6u);
    // Vertex 2 of triangle 0 is (10, 20): ((10 + 1 + 0) * 2, (20 + 0 + 2) * 1)
    // = (22, 22), turned a quarter: (-22, 22), moved: (78, 72).
    EXPECT_NEAR(v[2].x, 78.0f, 1e-3f);
    EXPECT_NEAR(v[2].y, 72.0f, 1e-3f);
    EXPECT_EQ(v[0].color, 0xAAu);

    DcomboSpec spec = SmallDcombo();
    spec.vertexLabels = {{0, "corner"}, {4, "middle"}, {5, "off"}};
    // Loading keeps the offset and scale: back to the identity.
    ASSERT_EQ(LoadBytes(mesh, WriteDcombo(spec)), 0);
    EXPECT_EQ(mesh.GetScale(), TVec2(2, 1));
    mesh.SetOffset(TVec2(0, 0));
    mesh.SetScale(TVec2(1, 1));
    mesh.SetPolyState("right", false);
    const auto w = mesh.BuildOverlayVertices(TVec2(0, 0), 0, TVec2(0, 0), 0xAAu, 0xBBu);
    EXPECT_EQ(w[5].color, 0xAAu);
    EXPECT_EQ(w[6].color, 0xBBu);  // triangle 2 is "right"
    // Label squares in map order: "corner" clipped at the screen's corner,
    // "middle", and "off" pushed past the right edge.
    const auto squares = mesh.BuildLabelSquares(TVec2(830, 0));
    EXPECT_EQ(squares, (std::vector<TRect>{{829, 0, 832, 2}, {929, 99, 932, 102}}));
}

TEST(MeshScript, MethodsWorkOnAMeshTable)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaStack stack(L);
    RegisterLuaClasses(stack);
    auto* mesh = new tMesh();
    ASSERT_EQ(LoadBytes(*mesh, WriteDcombo(SmallDcombo())), 0);
    LuaPushObject(stack, mesh);
    lua_setglobal(L, "m");
    const char* script =
        "m:SetPolyState('left', false)\n"
        "hit = m:PolyCollide({x = 20, y = 50})\n"
        "label = m:LookupPolyLabelByIndex(2)\n"
        "v = m:LookupVertByLabel('door'); door = v.x .. ',' .. v.y\n"
        "exists = tostring(m:VertExists('dock'))\n"
        "found = m:FindVertLabel('doc')\n"
        "m:BakeOffset({x = 1, y = 2}); m:BakeScale({x = 2, y = 3})\n"
        "w = m:LookupVertByLabel('door'); moved = w.x .. ',' .. w.y\n"
        "made = Factory('tMesh')\n";
    ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    EXPECT_EQ(LuaGlobalText(L, "hit"), "-1");
    EXPECT_EQ(LuaGlobalText(L, "label"), "right");
    EXPECT_EQ(LuaGlobalText(L, "door"), "200,0");
    EXPECT_EQ(LuaGlobalText(L, "exists"), "true");
    EXPECT_EQ(LuaGlobalText(L, "found"), "dock");
    EXPECT_EQ(LuaGlobalText(L, "moved"), "402,6");
    lua_getglobal(L, "made");
    baseObj* made = static_cast<baseObj*>(LuaToObject(stack, -1));
    lua_pop(L, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(tMesh::StaticClassRecord()));
    delete made;
    EXPECT_EQ(FindLuaClass("tMesh"), &tMesh::StaticClassRecord());
    delete mesh;
    lua_close(L);
}

// Writes the fuzz target's seed files into the folder named by
// TILLORY_FUZZ_SEEDS (run with --gtest_also_run_disabled_tests).
TEST(MeshFile, DISABLED_WriteFuzzSeeds)
{
    const char* folder = std::getenv("TILLORY_FUZZ_SEEDS");
    ASSERT_NE(folder, nullptr);
    DcomboSpec bridge;
    bridge.vertices = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {20, 0}, {20, 10}};
    bridge.vertexLabels = {{0, "start"}, {5, "end"}};
    bridge.triangles = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5, 0}, {1, 5, 2, 0}};
    bridge.polyLabels = {{2, "bridge"}};
    DcomboSpec fan = Plain({{0, 0}, {10, 0}, {0, 10}, {10, 10}, {-10, 0}, {0, -10}, {5, -10}},
                           {{0, 1, 2}, {1, 2, 3}, {0, 2, 4}, {0, 1, 5}, {1, 0, 6}});
    const std::pair<const char*, DcomboSpec> seeds[] = {
        {"small_v1", SmallDcombo(1)}, {"small_v2", SmallDcombo(2)}, {"bridge", bridge}, {"fan", fan}};
    for (const auto& [name, spec] : seeds) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = WriteDcombo(spec);
        std::FILE* out = std::fopen((std::string(folder) + "/fuzz_dcombo/" + name + ".dcombo").c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (!out)
            continue;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
}

}  // namespace
