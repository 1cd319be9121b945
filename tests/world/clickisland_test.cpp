// The click's reachable point is a point of the floor she can reach from
// where she stands, always: on floors of a room and one-triangle islands
// (whole-number corners baked to a scale and moved far from the origin, so
// a point on a sloping side rounds to a float beside it), from a point on
// each part, clicks all round. Checked against the exact oracle
// (tests/nav/floororacle.h), written apart: the answer lies on the triangles
// of the start's part (islands stand apart by whole units), and the route
// to it is found.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "nav/floororacle.h"
#include "support/dcombowriter.h"
#include "support/exhaustivereach.h"
#include "support/pathfinder.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A room of 40 x 30 units at the origin and 'islands' triangles, each in a
// slot of 10 x 10 units of its own off the room (a unit from the slot's
// sides at least), so no two parts lie nearer than two units; then baked
// to 'scale' and moved by 'offset'. parts[k] lists the triangles of part k
// (the room is part 0).
struct IslandFloor {
    DcomboSpec spec;
    std::vector<std::vector<int>> parts;
};

IslandFloor MakeIslands(std::mt19937& random, int islands)
{
    IslandFloor floor;
    DcomboSpec& spec = floor.spec;
    spec.vertices = {{0, 0}, {40, 0}, {40, 30}, {0, 30}};
    spec.triangles = {{0, 1, 2, -1}, {0, 2, 3, -1}};
    floor.parts.push_back({0, 1});
    // Slots of the lattice from (-40, -40) to (80, 70), off the room
    // widened by two units.
    std::vector<std::pair<int, int>> slots;
    for (int y = -40; y < 70; y += 10)
        for (int x = -40; x < 80; x += 10)
            if (x + 10 <= -2 || x >= 42 || y + 10 <= -2 || y >= 32) slots.emplace_back(x, y);
    std::shuffle(slots.begin(), slots.end(), random);
    for (int k = 0; k < islands; ++k) {
        const auto [sx, sy] = slots[size_t(k)];
        std::array<std::pair<int16_t, int16_t>, 3> c;
        do {
            for (auto& p : c) p = {int16_t(sx + 1 + int(random() % 9)), int16_t(sy + 1 + int(random() % 9))};
        } while ((c[1].first - c[0].first) * (c[2].second - c[0].second) -
                     (c[1].second - c[0].second) * (c[2].first - c[0].first) ==
                 0);
        const uint16_t first = uint16_t(spec.vertices.size());
        for (const auto& p : c) spec.vertices.push_back(p);
        floor.parts.push_back({int(spec.triangles.size())});
        spec.triangles.push_back({first, uint16_t(first + 1), uint16_t(first + 2), -1});
    }
    return floor;
}

void CheckClicks(uint32_t seed, int& clicks, int& moved)
{
    std::mt19937 random(seed);
    const IslandFloor floor = MakeIslands(random, 3 + int(random() % 6));
    const std::vector<uint8_t> bytes = WriteDcombo(floor.spec);
    tMesh room;
    ASSERT_EQ(room.LoadFromBytes(bytes.data(), bytes.size()), 0);
    const float scale = 0.25f + float(random() % 1000) / 300.0f;
    const TVec2 offset(float(int(random() % 8000)) - 4000.0f + 0.37f, float(int(random() % 8000)) - 4000.0f + 0.61f);
    room.BakeScale(TVec2(scale, scale));
    room.BakeOffset(offset);
    // Each part as the oracle's floor, from the walk mesh's own corners.
    std::vector<FloorOracle> oracles;
    for (const std::vector<int>& part : floor.parts) {
        std::vector<std::array<OraclePoint, 3>> triangles;
        for (int t : part) {
            std::array<OraclePoint, 3> corners;
            for (int k = 0; k < 3; ++k) {
                const TVec2 p = room.GetTriangleVertex(t, k);
                corners[size_t(k)] = {p.x, p.y};
            }
            triangles.push_back(corners);
        }
        oracles.emplace_back(triangles);
    }
    // On the floor within a hair: far under the two units between parts.
    const double hair = 1e-3 * scale;
    for (size_t part = 0; part < floor.parts.size(); ++part) {
        const int start = floor.parts[part][0];
        const TVec2 from = (room.GetTriangleVertex(start, 0) + room.GetTriangleVertex(start, 1) +
                            room.GetTriangleVertex(start, 2)) /
                           3.0f;
        for (int k = 0; k < 12; ++k) {
            const TVec2 click = offset + TVec2(float(int(random() % 1400) - 500) / 10.0f,
                                               float(int(random() % 1300) - 500) / 10.0f) * scale;
            SCOPED_TRACE(testing::Message() << "seed " << seed << " part " << part << " from " << from.x << ","
                                            << from.y << " click " << click.x << "," << click.y);
            const TVec2 reach = Finder().ClosestReachablePoint(room, from, click);
            ++clicks;
            moved += !(reach == click);
            EXPECT_TRUE(oracles[part].Covers({reach.x, reach.y}, {reach.x, reach.y}, hair))
                << "answered " << reach.x << "," << reach.y << ", off the part she stands on";
            EXPECT_EQ(reach, ExhaustiveReach(room, from, click));
            TVec2 waypoint;
            EXPECT_TRUE(Finder().FindShortestPath({from, reach, false, &room}, waypoint))
                << "no route to " << reach.x << "," << reach.y;
            if (testing::Test::HasFailure()) return;
        }
    }
}

// A longer run: TR50_CLICKISLAND_SEED picks the first seed,
// TR50_CLICKISLAND_FLOORS the number of floors.
TEST(ClickIslands, TheClickAnswersAPointOfThePartSheStandsOn)
{
    const char* first = std::getenv("TR50_CLICKISLAND_SEED");
    const char* count = std::getenv("TR50_CLICKISLAND_FLOORS");
    const uint32_t seed = first && *first ? uint32_t(std::strtoul(first, nullptr, 10)) : 1u;
    const uint32_t floors = count && *count ? uint32_t(std::strtoul(count, nullptr, 10)) : 40u;
    int clicks = 0, moved = 0;
    for (uint32_t s = seed; s < seed + floors; ++s) {
        CheckClicks(s, clicks, moved);
        if (HasFailure()) return;
    }
    EXPECT_GT(moved, clicks / 2);
}

}  // namespace
