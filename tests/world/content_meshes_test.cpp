// The walk meshes of the sample content's rooms: each ".dcombo" in
// assets/quest has its text source in tools/meshes, is exactly what
// tools/makemesh writes from it, loads through the mesh reader, and holds
// what the rooms rely on: the yard's floor turns around the flower bed,
// every named point lies on the floor, the point beside each actor's zone
// where the heroine stops is on the yard's floor too, and each zone of
// every room of the catalogue covers the picture of what it is the zone of.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <regex>
#include <utility>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "game/framework/gameenums.h"
#include "game/framework/luastack.h"
#include "game/framework/scenecatalogue.h"
#include "game/world/mesh.h"
#include "support/buildpaths.h"
#include "support/contentfiles.h"
#include "support/pngfixture.h"
#include "tools/meshtext.h"

using namespace TR50;
using namespace TR50Test;
using namespace TR50Tools;

namespace {

const std::string kSource = TR50Test::kSourceDir;

// Loads one of the content's meshes through the engine's file layer, as the
// rooms do.
int LoadContentMesh(tMesh& mesh, const std::string& name)
{
    const std::string bytes = ReadText(kSource + "/assets/quest/" + name + ".dcombo");
    const std::string path = "quest/" + name + ".dcombo";
    RegisterMemoryFile(path.c_str(), bytes.data(), bytes.size());
    const int result = bytes.empty() ? 1 : mesh.Load(path.c_str());
    RegisterMemoryFile(path.c_str(), nullptr, 0);
    return result;
}

TEST(ContentMeshes, EveryMeshIsItsSourceWrittenByTheToolAndLoads)
{
    namespace fs = std::filesystem;
    int meshes = 0;
    for (const auto& entry : fs::directory_iterator(kSource + "/tools/meshes")) {
        if (entry.path().extension() != ".mesh") continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        DcomboSpec spec;
        std::string error;
        const bool parsed = ParseMeshText(ReadText(entry.path().string()), spec, error);
        EXPECT_TRUE(parsed) << error;
        if (!parsed)
            continue;
        const std::vector<uint8_t> expected = WriteDcombo(spec);
        const std::string committed = ReadText(kSource + "/assets/quest/" + name + ".dcombo");
        EXPECT_EQ(std::string(expected.begin(), expected.end()), committed)
            << "run: makemesh assets/quest tools/meshes/" << name << ".mesh";
        tMesh mesh;
        EXPECT_EQ(LoadContentMesh(mesh, name), 0);
        EXPECT_EQ(mesh.GetVertices().size(), spec.vertices.size());
        EXPECT_EQ(mesh.GetTriangles().size(), spec.triangles.size());
        EXPECT_EQ(mesh.GetVertexLabels().size(), spec.vertexLabels.size());
        ++meshes;
    }
    // Every mesh of the content has its source: as many sources as meshes,
    // counted in the content folder (a room's new mesh needs no change here).
    int committed = 0;
    for (const auto& entry : fs::directory_iterator(kSource + "/assets/quest")) {
        if (entry.path().extension() != ".dcombo") continue;
        const std::string name = entry.path().stem().string();
        EXPECT_TRUE(fs::is_regular_file(kSource + "/tools/meshes/" + name + ".mesh"))
            << "assets/quest/" << name << ".dcombo has no source tools/meshes/" << name << ".mesh";
        ++committed;
    }
    EXPECT_GT(meshes, 0);
    EXPECT_EQ(meshes, committed);
}

TEST(ContentMeshes, YardFloorTurnsAroundTheFlowerBed)
{
    tMesh yard;
    ASSERT_EQ(LoadContentMesh(yard, "yard"), 0);
    ASSERT_TRUE(yard.VertExists("start"));
    const TVec2 start = yard.LookupVertByLabel("start");
    EXPECT_NE(yard.PolyCollide(start), -1);
    // A point on the path's far side: reachable, but the straight line to it
    // crosses the bed, which is no floor.
    const TVec2 across(700, 560);
    EXPECT_NE(yard.PolyCollide(across), -1);
    EXPECT_EQ(yard.ClosestReachablePoint(start, across), across);
    int offFloor = 0;
    for (int i = 1; i < 20; ++i)
        if (yard.PolyCollide(start + (across - start) * (float(i) / 20)) == -1) ++offFloor;
    EXPECT_GT(offFloor, 0);
    EXPECT_EQ(yard.PolyCollide(TVec2(600, 460)), -1);  // in the bed
    // The inner corner the walk turns at is a boundary vertex of the floor.
    bool corner = false;
    for (const auto& [index, vertex] : yard.GetBoundaryVerts())
        if (yard.GetVertex(index) == TVec2(320, 520)) corner = true;
    EXPECT_TRUE(corner);

    tMesh shed;
    ASSERT_EQ(LoadContentMesh(shed, "shed"), 0);
    ASSERT_TRUE(shed.VertExists("start"));
    EXPECT_NE(shed.PolyCollide(shed.LookupVertByLabel("start")), -1);
}

// Each zone placed as its actor in quest/yard.lua places it (offset by the
// negated hot spot, moved to the position): the actor's own position is in
// its zone, and its "walkto" point is on the yard's floor.
TEST(ContentMeshes, ZonesSendTheHeroineToAPointOnTheFloor)
{
    tMesh yard;
    ASSERT_EQ(LoadContentMesh(yard, "yard"), 0);
    const std::string script = ReadText(kSource + "/assets/quest/yard.lua");
    const struct {
        const char* zone;
        const char* spawn;  // as the script writes position and hot spot
        TVec2 position, hotSpot;
    } zones[] = {
        {"keeper_zone", "position = { x = 640, y = 585 }", {640, 585}, {32, 140}},
        {"lantern_zone", "position = { x = 1120, y = 575 }", {1120, 575}, {20, 54}},
        {"door_zone", "position = { x = 1430, y = 520 }", {1430, 520}, {0, 0}},
    };
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        EXPECT_NE(script.find(std::string("halo = \"") + z.zone + "\""), std::string::npos);
        EXPECT_NE(script.find(z.spawn), std::string::npos);
        tMesh zone;
        EXPECT_EQ(LoadContentMesh(zone, z.zone), 0);
        zone.SetOffset(TVec2(0, 0) - z.hotSpot);
        TVec2 walkto;
        const bool labelled = zone.GetVertByLabel("walkto", walkto);
        EXPECT_TRUE(labelled);
        if (!labelled)
            continue;
        EXPECT_NE(zone.PolyCollide(TVec2(0, -4)), -1);
        EXPECT_NE(yard.PolyCollide(walkto + z.position), -1) << walkto.x << "," << walkto.y;
    }
}

// One actor's zone against its picture: where it stands, its hot spot, the
// picture and the part of it the actor shows, and where that part's top-left
// stands in the room.
struct ZoneRow {
    std::string name;  // the actor, or the zone's file for a row written out
    std::string zone;  // a zone file's name, or "@left,top,width,height"
    TVec2 position, hotSpot;
    std::string picture;
    TRect part;
    TVec2 partInRoom;
};

// Each zone, placed as the engine places it (measured from the top-left of
// the actor's picture: its position less its hot spot), covers the picture
// the player clicks: nine in ten of the picture's opaque pixels are hits, and
// most of the zone's hits (seven in ten) land on the picture's box.
void ExpectZoneCoversPicture(const ZoneRow& r)
{
    SCOPED_TRACE(r.name + ": " + r.zone);
    {
        tMesh zone;
        if (r.zone.rfind('@', 0) == 0) {
            int left = 0, top = 0, width = 0, height = 0;
            EXPECT_EQ(std::sscanf(r.zone.c_str(), "@%d,%d,%d,%d", &left, &top, &width, &height), 4);
            zone.BuildFromRect(TRect(left, top, left + width, top + height));
        } else {
            EXPECT_EQ(LoadContentMesh(zone, r.zone), 0);
        }
        zone.SetOffset(TVec2(0, 0) - r.hotSpot);
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        const bool read = ReadPng(kSource + "/assets/quest/" + r.picture, width, height, pixels);
        EXPECT_TRUE(read);
        if (!read || r.part.right > width || r.part.bottom > height) return;
        // A room point in the zone, as the actor's hit test asks.
        auto hits = [&](const TVec2& room) { return zone.PolyCollide(room - r.position) != -1; };
        int opaque = 0, opaqueHit = 0;
        for (int y = r.part.top; y < r.part.bottom; ++y)
            for (int x = r.part.left; x < r.part.right; ++x) {
                if ((pixels[size_t(y) * size_t(width) + size_t(x)] >> 24) < 128) continue;
                ++opaque;
                const TVec2 room = r.partInRoom + TVec2(float(x - r.part.left) + 0.5f, float(y - r.part.top) + 0.5f);
                opaqueHit += hits(room);
            }
        EXPECT_GT(opaque, 0);
        EXPECT_GE(opaqueHit * 10, opaque * 9) << opaqueHit << " of " << opaque << " opaque pixels are hits";
        // The zone's hits, sampled over a box around the picture twice its
        // size, lie mostly on the picture's box (a zone may be a little
        // larger than its picture, for a small one).
        const TVec2 size(float(r.part.Width()), float(r.part.Height()));
        int zoneHits = 0, onPicture = 0;
        for (float y = -size.y / 2; y < size.y * 1.5f; y += 1.0f)
            for (float x = -size.x / 2; x < size.x * 1.5f; x += 1.0f) {
                if (!hits(r.partInRoom + TVec2(x + 0.5f, y + 0.5f))) continue;
                ++zoneHits;
                onPicture += x >= 0 && y >= 0 && x < size.x && y < size.y;
            }
        EXPECT_GT(zoneHits, 0);
        EXPECT_GE(onPicture * 10, zoneHits * 7) << onPicture << " of " << zoneHits << " hits on the picture";
    }
}

// The spawn tables of every room of the catalogue, read by running the
// room's script (after the shared one) over stand-ins for the engine's
// objects: each actor with a zone and a picture (a still image, or the
// first frame of its animation, drawn from its registration point) as a
// row. An actor whose zone is all it has (a door drawn in the backdrop) has
// no picture of its own to check against.
std::vector<ZoneRow> CatalogueZoneRows()
{
    std::vector<ZoneRow> rows;
    const std::string catalogue = ReadText(kSource + "/assets/quest/scenelist.lua");
    EXPECT_TRUE(LoadSceneCatalogueFromText(catalogue.data(), catalogue.size(), "quest/scenelist.lua"));
    EXPECT_FALSE(GetSceneCatalogue().empty());
    for (const tSceneDesc& room : GetSceneCatalogue()) {
        const std::string script = std::string(room.folder.c_str()) + room.scene.c_str() + ".lua";
        SCOPED_TRACE(script);
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        LuaStack stack(L);
        ExportGameEnumerations(stack);
        const std::string standIns =
            "local function StandIn() return setmetatable({}, { __index = function() return function() end end }) end\n"
            "game, scene, BAG_INV = StandIn(), StandIn(), StandIn()\n"
            "function BAG_INV:CheckInventory() return false end\n"
            "function gGetGameFlag() return false end\n"
            "function gSetGameFlag() end\n";
        for (const auto& [name, text] : {std::pair<std::string, std::string>{"stand-ins", standIns},
                                         {"quest/shared.lua", ReadText(kSource + "/assets/quest/shared.lua")},
                                         {script, ReadText(kSource + "/assets/" + script)}}) {
            const bool ran = luaL_loadbuffer(L, text.data(), text.size(), name.c_str()) == 0 && lua_pcall(L, 0, 0, 0) == 0;
            EXPECT_TRUE(ran) << name << ": " << (lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
            lua_settop(L, 0);
        }
        auto field = [&](int table, const char* key) {
            lua_getfield(L, table, key);
            std::string value = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return value;
        };
        auto point = [&](int table, const char* key) {
            lua_getfield(L, table, key);
            TVec2 p;
            if (lua_istable(L, -1)) {
                lua_getfield(L, -1, "x");
                lua_getfield(L, -2, "y");
                p = TVec2(float(lua_tonumber(L, -2)), float(lua_tonumber(L, -1)));
                lua_pop(L, 2);
            }
            lua_pop(L, 1);
            return p;
        };
        lua_getglobal(L, "scene_spec");
        lua_getfield(L, -1, "actorlist");
        const int list = lua_gettop(L);
        for (int i = 1; lua_istable(L, list) && (lua_rawgeti(L, list, i), lua_istable(L, -1)); ++i) {
            const int spawn = lua_gettop(L);
            ZoneRow row;
            row.name = std::string(room.scene.c_str()) + "." + field(spawn, "name");
            row.zone = field(spawn, "halo");
            row.hotSpot = point(spawn, "hotspot");
            const std::string image = field(spawn, "image"), anim = field(spawn, "anim");
            if (!image.empty()) {
                row.picture = image + ".png";
                int width = 0, height = 0;
                std::vector<uint32_t> pixels;
                EXPECT_TRUE(ReadPng(kSource + "/assets/quest/" + row.picture, width, height, pixels)) << row.picture;
                row.part = TRect(0, 0, width, height);
                row.partInRoom = TVec2(0, 0) - row.hotSpot;
            } else if (!anim.empty()) {
                // The first frame of the description and its registration
                // point, which stands on the actor's position.
                const std::string xml = ReadText(kSource + "/assets/quest/" + anim);
                std::smatch m;
                const std::regex frame(R"re(<img name="([^"]+)"/>[^]*?<frame [^>]*x="(\d+)" y="(\d+)" w="(\d+)" h="(\d+)" regx="(-?\d+)" regy="(-?\d+)")re");
                EXPECT_TRUE(std::regex_search(xml, m, frame)) << anim;
                if (m.empty()) {
                    lua_settop(L, list);
                    continue;
                }
                row.picture = m[1];
                const int x = std::stoi(m[2]), y = std::stoi(m[3]);
                row.part = TRect(x, y, x + std::stoi(m[4]), y + std::stoi(m[5]));
                row.partInRoom = TVec2(-float(std::stoi(m[6])), -float(std::stoi(m[7])));
            }
            if (!row.zone.empty() && !row.picture.empty()) rows.push_back(row);
            lua_settop(L, list);
        }
        lua_close(L);
    }
    ClearSceneCatalogue();
    return rows;
}

// Every zone of every room of the catalogue covers its actor's picture
// (the yard's keeper and lantern, the heroine of each room).
TEST(ContentMeshes, EachZoneCoversItsActorsPicture)
{
    const std::vector<ZoneRow> rows = CatalogueZoneRows();
    std::string names;
    for (const ZoneRow& row : rows) names += row.name + " ";
    for (const char* name : {"yard.keeper", "yard.lantern", "yard.heroine", "shed.heroine"})
        EXPECT_NE(names.find(std::string(name) + " "), std::string::npos) << name << " among " << names;
    for (const ZoneRow& row : rows) ExpectZoneCoversPicture(row);
}

// The door has no picture of its own: its zone is the door drawn in the
// yard's backdrop.
TEST(ContentMeshes, TheDoorsZoneCoversTheDoorInTheBackdrop)
{
    const std::string script = ReadText(kSource + "/assets/quest/yard.lua");
    EXPECT_NE(script.find("name = \"door\",\n  halo = \"door_zone\",\n  position = { x = 1430, y = 520 }"),
              std::string::npos)
        << "the row no longer matches quest/yard.lua";
    ExpectZoneCoversPicture({"door", "door_zone", {1430, 520}, {0, 0}, "yard_back.png", TRect(1380, 330, 1480, 520),
                             {1380, 330}});
}

// The text form's mistakes stop makemesh with the line that holds them,
// and depth items give a group's triangles their depth tags.
TEST(MeshText, MistakesAreRefusedWithTheirLineAndDepthsTagTheirGroups)
{
    const std::string square = "vertex 0 0 start\nvertex 100 0\nvertex 100 100\nvertex 0 100\n";
    const struct {
        const char* name;
        std::string text;
        const char* error;  // "" when the text is read
    } rows[] = {
        {"a vertex label given twice", square + "vertex 5 5 start\n",
         "line 5: the vertex label \"start\" is given twice (first on line 1)"},
        {"two labels of one spelling but for case", square + "vertex 5 5 Start\n", ""},
        {"a depth of no group", square + "triangle 0 1 2 back\ndepth front 3\n",
         "line 6: a depth must name a polygon label above this line"},
        {"a depth given twice", square + "triangle 0 1 2 back\ndepth back 3\ndepth back 4\n",
         "line 7: the depth of \"back\" is given twice"},
        {"a depth out of range", square + "triangle 0 1 2 back\ndepth back 32768\n",
         "line 6: a depth tag must be a whole number from 0 to 32767"},
        {"a depth of one word", square + "triangle 0 1 2 back\ndepth back\n",
         "line 6: a depth is: depth <polygon label> <tag>"},
        {"an unknown item", square + "vortex 1 1\n", "line 5: unknown item \"vortex\""},
        {"a triangle naming one vertex twice", square + "triangle 0 1 1\n", "line 5: a triangle names one vertex twice"},
        {"its first and last corner one", square + "triangle 0 1 2\ntriangle 3 1 3\n",
         "line 6: a triangle names one vertex twice"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        DcomboSpec spec;
        std::string error;
        EXPECT_EQ(ParseMeshText(r.text, spec, error), *r.error == 0);
        EXPECT_EQ(error, r.error);
    }
    // Depth tags: every triangle of a tagged group, those given after the
    // depth line too; the rest 0; without depth items none are written.
    DcomboSpec spec;
    std::string error;
    ASSERT_TRUE(ParseMeshText(square + "triangle 0 1 2 back\ndepth back 100\ntriangle 0 2 3 front\n"
                                       "triangle 1 2 3 back\ntriangle 0 1 3\ndepth front 400\n",
                              spec, error))
        << error;
    const std::vector<uint8_t> bytes = WriteDcombo(spec);
    const std::string path = "meshtext_depth.dcombo";
    RegisterMemoryFile(path.c_str(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    tMesh mesh;
    EXPECT_EQ(mesh.Load(path.c_str()), 0);
    RegisterMemoryFile(path.c_str(), nullptr, 0);
    std::vector<int32_t> tags;
    for (const auto& tri : mesh.GetTriangles()) tags.push_back(tri.extraTag);
    EXPECT_EQ(tags, (std::vector<int32_t>{100, 400, 100, 0}));
    ASSERT_TRUE(ParseMeshText(square + "triangle 0 1 2 back\n", spec, error)) << error;
    EXPECT_EQ(spec.triVersion, 1);
}

// A triangle with no area is kept (a floor may hold one) with a warning
// naming its line: two corners on one point, or three on one line; a
// triangle with area, however thin, gets none.
TEST(MeshText, ATriangleWithNoAreaIsKeptWithAWarningNamingItsLine)
{
    const std::string square = "vertex 0 0\nvertex 100 0\nvertex 100 100\nvertex 0 100\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> warnings;
    } rows[] = {
        {"two corners on one point", square + "vertex 100 0\ntriangle 0 2 3\ntriangle 0 1 4\n",
         {"line 7: two corners of the triangle stand on one point; it has no area"}},
        {"three corners on one line", square + "vertex 50 0\ntriangle 0 4 1\n",
         {"line 6: the triangle's three corners lie on one line; it has no area"}},
        {"on a slanted line", square + "vertex 50 50\n# the diagonal\ntriangle 0 2 4\ntriangle 1 2 3\n",
         {"line 7: the triangle's three corners lie on one line; it has no area"}},
        {"a thin triangle", square + "vertex 50 1\ntriangle 0 4 1\n", {}},
        {"both in one text", square + "vertex 0 0\nvertex 200 0\ntriangle 0 1 5\ntriangle 0 4 2\n",
         {"line 7: the triangle's three corners lie on one line; it has no area",
          "line 8: two corners of the triangle stand on one point; it has no area"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        DcomboSpec spec;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_TRUE(ParseMeshText(r.text, spec, error, &warnings)) << error;
        EXPECT_EQ(warnings, r.warnings);
    }
}

}  // namespace
