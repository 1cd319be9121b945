// Fuzz target: an actor driven by script-like requests on a walk mesh (a
// convex room, an L corridor, and rooms of grid cells with holes, two of
// them pillars whose sides are corners in a line, one with a door in a
// wall, one drawn as authors' exports can be: T-junctions, triangles on
// their own corners overlapping the floor, a corner folded across two
// edges; and floors drawn as authors draw rooms, the nav tests' generator
// (tests/nav/authoredfloors.h) from two input bytes: rooms against rooms
// along part of a side, over one another, at a corner, sloping sides with
// corners on them): walks and jumps to points (any float bits, so NaN and infinities
// too), ground clicks, walk speeds, the ignore-ground flag, the door
// switched and the floor baked (scaled and moved, then back), each
// followed by frames of walking; during a walk the door is switched off and
// on again and the floor baked there and back within one frame, which the
// walker sees as a new floor.
// Bounds: inputs of at most 4 KiB, at most 256 requests, at most 64 frames
// each.
// Oracles: the position, velocity, waypoint and walk target stay finite; a
// refused point changes nothing; no step is longer than the walk speed
// allows; an actor that stands on the ground stays on it (within the
// mesh's edge tolerance) unless it ignores the ground; every leg of a route
// the path finder gives from the ground stays on the walkable cells; a
// click leaves a walk target on the ground; an actor at its target and
// waypoint stays there; in the convex room and the grid rooms (with the
// door as it stands) every walk from well inside the floor to a reachable
// point well inside it arrives, floor changes during it or not,
// exactly, within the frames its route needs (a frame to turn and one to
// round at every corner); on the authored floors, every walk from well
// inside the floor to a point well inside it that the exact oracle over the
// drawn triangles (tests/nav/floororacle.h) reaches arrives within the
// frames of the oracle's route, every leg of a route the path finder gives
// and every step of such a walk lies on the drawn floor (within 0.05
// units).
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzzsupport.h"
#include "game/world/actorenums.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "game/world/scene.h"
#include "nav/authoredfloors.h"
#include "nav/floororacle.h"
#include "support/dcombowriter.h"
#include "support/gridmesh.h"
#include "support/pathfinder.h"

namespace TR50 {

struct tGirlWalkProbe {
    static void SetMode(tGirl& g, int mode) { g.m_mode = static_cast<MODE>(mode); }
    static void SetFlags(tGirl& g, int flags) { g.m_flags = flags; }
    static void FinishTurn(tGirl& g) { g.m_currentFacing = g.m_desiredFacing; }
};

}  // namespace TR50

using namespace TR50;
using namespace TR50Test;

namespace {

constexpr size_t kMaxInput = 4096;
constexpr int kMaxRequests = 256;
constexpr int kMaxFrames = 64;
constexpr float kFrame = 1.0f / 60.0f;

bool Finite(const TVec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    float Float()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A point in or near the rooms most of the time.
    float Coordinate()
    {
        const int whole = Byte(), fraction = Byte();
        return float(whole * 2 - 40) + float(fraction) / 256.0f;
    }
};

constexpr int kKinds = 7;

// The grid rooms (kinds 2 to 4).
GridMeshSpec Grid(int kind)
{
    if (kind == 3) return TwoPillarRoom();
    if (kind == 4) {
        // A wall down column 5 with a door of two cells in it, labelled.
        GridMeshSpec grid = OpenGrid(10, 8, 40);
        grid.labels.assign(grid.kept.size(), -1);
        grid.labelNames = {"door"};
        for (int y = 0; y < grid.rows; ++y) grid.kept[size_t(y * grid.columns + 5)] = y == 3 || y == 4;
        grid.labels[size_t(3 * grid.columns + 5)] = grid.labels[size_t(4 * grid.columns + 5)] = 0;
        grid.kept[12] = grid.kept[67] = 0;
        return grid;
    }
    GridMeshSpec grid;
    grid.columns = 10;
    grid.rows = 8;
    grid.cell = 40;
    grid.kept.assign(size_t(grid.columns * grid.rows), 1);
    for (int i : {23, 24, 45, 56, 57, 62}) grid.kept[size_t(i)] = 0;
    return grid;
}

// The first grid room (kind 2) drawn oddly, covering the same cells:
// every cell of an odd column in two rows of its own corners (T-junctions
// with the cells beside it), every seventh cell overlapped by a triangle
// on corners of its own, and the corner at (8, 2), whose four cells are
// all floor, dragged 30 units right and 6 up, across a cell's diagonal and
// side (its fan still covers the square round it).
DcomboSpec OddFloor()
{
    const GridMeshSpec grid = Grid(2);
    const int c = grid.cell;
    DcomboSpec spec;
    auto add = [&](int x, int y) {
        spec.vertices.emplace_back(int16_t(x), int16_t(y));
        return uint16_t(spec.vertices.size() - 1);
    };
    for (int y = 0; y <= grid.rows; ++y)
        for (int x = 0; x <= grid.columns; ++x) add(x * c + (x == 8 && y == 2 ? 30 : 0), y * c + (x == 8 && y == 2 ? 6 : 0));
    auto corner = [&](int x, int y) { return uint16_t(y * (grid.columns + 1) + x); };
    auto quad = [&](uint16_t a, uint16_t b, uint16_t d, uint16_t e) {
        spec.triangles.push_back({a, b, d, -1});
        spec.triangles.push_back({a, d, e, -1});
    };
    int kept = 0;
    for (int y = 0; y < grid.rows; ++y)
        for (int x = 0; x < grid.columns; ++x) {
            if (!grid.kept[size_t(y * grid.columns + x)]) continue;
            if (x % 2) {
                const uint16_t left = add(x * c, y * c + c / 2), right = add(x * c + c, y * c + c / 2);
                quad(corner(x, y), corner(x + 1, y), right, left);
                quad(left, right, corner(x + 1, y + 1), corner(x, y + 1));
            } else {
                quad(corner(x, y), corner(x + 1, y), corner(x + 1, y + 1), corner(x, y + 1));
            }
            if (++kept % 7 == 0)
                spec.triangles.push_back({add(x * c + 5, y * c + 5), add(x * c + c - 5, y * c + 10), add(x * c + 10, y * c + c - 5), -1});
        }
    return spec;
}

std::vector<uint8_t> MeshBytes(int kind)
{
    if (kind == 5) return WriteDcombo(OddFloor());
    if (kind == 0) {
        DcomboSpec room;
        room.vertices = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
        room.triangles = {{0, 1, 2}, {0, 2, 3}};
        return WriteDcombo(room);
    }
    if (kind == 1) {
        DcomboSpec corridor;
        corridor.vertices = {{0, 0}, {100, 0}, {100, 200}, {300, 200}, {300, 300}, {0, 300}, {100, 300}, {0, 200}};
        corridor.triangles = {{0, 1, 2}, {0, 2, 7}, {7, 2, 6}, {7, 6, 5}, {2, 3, 4}, {2, 4, 6}};
        return WriteDcombo(corridor);
    }
    return WriteDcombo(GridDcombo(Grid(kind)));
}

// An authored floor of whole-number corners (kind 6) as a walk mesh.
std::vector<uint8_t> AuthoredBytes(const AuthoredFloor& f)
{
    DcomboSpec spec;
    for (const FloorXY& p : f.points) spec.vertices.emplace_back(int16_t(p.x), int16_t(p.y));
    for (const auto& t : f.tris) spec.triangles.push_back({uint16_t(t[0]), uint16_t(t[1]), uint16_t(t[2]), -1});
    return WriteDcombo(spec);
}

tMesh& Ground(tScene& scene, int kind, const AuthoredFloor& authored)
{
    if (kind == 6) {
        const std::vector<uint8_t> bytes = AuthoredBytes(authored);
        tMesh& ground = scene.GetGround();
        FUZZ_CHECK(ground.LoadFromBytes(bytes.data(), bytes.size()) == 0);
        return ground;
    }
    static std::vector<uint8_t> bytes[kKinds] = {MeshBytes(0), MeshBytes(1), MeshBytes(2),
                                                 MeshBytes(3), MeshBytes(4), MeshBytes(5)};
    tMesh& ground = scene.GetGround();
    FUZZ_CHECK(ground.LoadFromBytes(bytes[kind].data(), bytes[kind].size()) == 0);
    return ground;
}

bool OnGround(const tMesh& ground, const TVec2& p)
{
    return ground.PolyCollide(p) != -1 || ground.ClosestPointOnMesh(p).Distance(p) < 0.05f;
}

// A route a path finder gave (goal first; a single
// point when it found none) lies on the walkable cells, leg by leg, when
// it starts on them. The holes are 40 units wide or more, so samples half
// a unit apart find any leg through one. A route already checked is not
// checked again; nor is one with a point far outside the rooms (a walk to
// such a point that is refused goes straight and leaves no route).
bool RouteOnFloor(const GridArea& area, const std::vector<TVec2>& route, std::vector<TVec2>& checked)
{
    if (route.size() < 2 || route == checked || !area.OnArea(route.back(), 0.0f)) return true;
    checked = route;
    for (const TVec2& p : route)
        if (!(std::fabs(p.x) < 1e4f && std::fabs(p.y) < 1e4f)) return true;
    for (size_t i = 0; i + 1 < route.size(); ++i)
        if (!area.SegmentOnArea(route[i], route[i + 1], 0.05f, 0.5f)) return false;
    return true;
}

// Half a unit or more inside the walkable cells.
bool WellInside(const GridArea& area, const TVec2& p)
{
    if (!(std::fabs(p.x) < 1e5f && std::fabs(p.y) < 1e5f)) return false;
    for (float dy : {-0.5f, 0.5f})
        for (float dx : {-0.5f, 0.5f})
            if (area.Cell(TVec2(p.x + dx, p.y + dy)) < 0) return false;
    return true;
}

// Half a unit or more inside the drawn floor, by the oracle.
bool WellInside(const FloorOracle& oracle, const TVec2& p)
{
    if (!(std::fabs(p.x) < 1e5f && std::fabs(p.y) < 1e5f)) return false;
    for (double dy : {-0.5, 0.5})
        for (double dx : {-0.5, 0.5})
            if (!oracle.Holds({p.x + dx, p.y + dy})) return false;
    return oracle.Holds({p.x, p.y});
}

// Every leg of a route the path finder gave (goal first) on the drawn floor,
// within 0.05 units, when it ends on the floor; far points are not checked.
bool RouteOnFloor(const FloorOracle& oracle, const std::vector<TVec2>& route, std::vector<TVec2>& checked)
{
    if (route.size() < 2 || route == checked || !oracle.Holds({route.back().x, route.back().y})) return true;
    checked = route;
    for (const TVec2& p : route)
        if (!(std::fabs(p.x) < 1e4f && std::fabs(p.y) < 1e4f)) return true;
    for (size_t i = 0; i + 1 < route.size(); ++i)
        if (!oracle.Covers({route[i].x, route[i].y}, {route[i + 1].x, route[i + 1].y}, 0.05)) return false;
    return true;
}

// Changes the floor and changes it back, as a script might within one
// update: the door switched twice, a scale by a power of two and back, an
// offset and back (all exact, so the floor ends as it was).
void ChangeAndRestore(tMesh& ground, bool doorOpen, uint8_t how)
{
    if (how & 1) {
        ground.SetPolyState("door", !doorOpen);
        ground.SetPolyState("door", doorOpen);
    }
    if (how & 2) {
        ground.BakeScale(TVec2(2.0f, 0.5f));
        ground.BakeScale(TVec2(0.5f, 2.0f));
    }
    if (how & 4) {
        ground.BakeOffset(TVec2(-64.0f, 32.0f));
        ground.BakeOffset(TVec2(64.0f, -32.0f));
    }
}

// The frames a walk along the route needs: each leg's steps, a frame to
// turn and one to take up the next leg, and one for rounding.
int RouteFrames(float speed)
{
    double frames = 3.0;
    for (size_t i = 0; i + 1 < Finder().Route().size(); ++i)
        frames += std::ceil(double(Finder().Route()[i].Distance(Finder().Route()[i + 1])) / speed) + 2.0;
    return frames > 1e6 ? 1000000 : int(frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    TR50Fuzz::SilenceLog();
    Reader in{data, size};
    const int kind = in.Byte() % kKinds;
    AuthoredFloor authored;
    std::unique_ptr<FloorOracle> oracle;
    if (kind == 6) {
        const int seed = in.Byte() | in.Byte() << 8;
        authored = RandomAuthoredFloor(uint64_t(seed), true);
        std::vector<std::array<OraclePoint, 3>> tris;
        for (const auto& t : authored.Corners())
            tris.push_back({OraclePoint{t[0].x, t[0].y}, OraclePoint{t[1].x, t[1].y}, OraclePoint{t[2].x, t[2].y}});
        oracle = std::make_unique<FloorOracle>(tris);
    }
    tScene scene;
    tMesh& ground = Ground(scene, kind, authored);
    // The grid rooms' cells; the door room's with the door open, then shut.
    static const GridArea areas[4] = {GridArea(Grid(2)), GridArea(Grid(3)), GridArea(Grid(4)),
                                      GridArea(Grid(4), "door")};
    bool doorOpen = true;
    auto areaNow = [&]() -> const GridArea* {
        // The odd floor covers the first grid room's cells; the authored
        // floors are no grid (the oracle stands for it).
        if (kind == 6) return nullptr;
        return kind == 5 ? &areas[0] : kind == 4 ? &areas[doorOpen ? 2 : 3] : kind >= 2 ? &areas[kind - 2] : nullptr;
    };
    const GridArea* area = areaNow();
    std::vector<TVec2> checkedRoute;
    Finder().ClearRoute();
    tGirl actor;
    actor.SetScene(&scene);
    tGirlWalkProbe::SetMode(actor, MODE_FOLLOWCLICKS);
    actor.JumpToXY(TVec2(50.0f, 50.0f));
    bool ignoreGround = false;

    for (int request = 0; request < kMaxRequests && in.More(); ++request) {
        const uint8_t op = in.Byte();
        const TVec2 before = actor.GetPosition();
        const TVec2 targetBefore = actor.GetWalkTarget();
        switch (op % 7) {
        case 0: {
            const float x = in.Coordinate(), y = in.Coordinate();
            const TVec2 p(x, y);
            actor.WalkToXY(p);
            FUZZ_CHECK(actor.GetWalkTarget() == p);
            break;
        }
        case 1: {
            const float x = in.Float(), y = in.Float();
            const TVec2 p(x, y);
            actor.WalkToXY(p);
            FUZZ_CHECK(actor.GetWalkTarget() == (Finite(p) ? p : targetBefore));
            if (!Finite(p)) FUZZ_CHECK(actor.GetPosition() == before);
            break;
        }
        case 2: {
            const float x = in.Float(), y = in.Float();
            const TVec2 p(x, y);
            actor.JumpToXY(p);
            FUZZ_CHECK(actor.GetPosition() == (Finite(p) ? p : before));
            break;
        }
        case 3: {
            const int x = int(in.Byte()) * 2 - 40, y = int(in.Byte()) * 2 - 40;
            actor.HandleClick(TPoint(x, y));
            FUZZ_CHECK(OnGround(ground, actor.GetWalkTarget()) || actor.GetWalkTarget() == targetBefore);
            break;
        }
        case 4:
            actor.SetWalkSpeed(float(int(in.Byte()) - 16) / 4.0f);
            FUZZ_CHECK(actor.GetWalkSpeed() >= 0.0f);
            break;
        case 6: {
            // The door switched and the floor baked there and back before
            // the walk goes on.
            const uint8_t how = in.Byte();
            if (kind == 4 && (how & 8)) {
                doorOpen = !doorOpen;
                ground.SetPolyState("door", doorOpen);
                area = areaNow();
                actor.PathFinder().ClearRoute();
                checkedRoute.clear();
            }
            const uint64_t generation = ground.Generation();
            ChangeAndRestore(ground, doorOpen, how);
            // Only the door room has a door to switch.
            const bool changes = (how & 6) != 0 || (kind == 4 && (how & 1) != 0);
            FUZZ_CHECK(ground.Generation() != generation || !changes);
            break;
        }
        default:
            ignoreGround = (in.Byte() & 1) != 0;
            tGirlWalkProbe::SetFlags(actor, ignoreGround ? AFLAG_IGNORE_GROUND_MESH : 0);
            // Routes found while the ground was ignored are not checked.
            actor.PathFinder().ClearRoute();
            break;
        }
        const bool startedOnGround = OnGround(ground, actor.GetPosition());
        const TVec2 target = actor.GetWalkTarget();
        const float speed = actor.GetWalkSpeed();
        // The convex room: a walk between points inside it arrives in time.
        // (From a point on its border the straight line counts as touching
        // the border and the route may go round by a corner.)
        const auto inside = [](const TVec2& p) { return p.x > 0.5f && p.x < 399.5f && p.y > 0.5f && p.y < 299.5f; };
        bool mustArrive = kind == 0 && !ignoreGround && speed > 0.0f && inside(actor.GetPosition()) && inside(target);
        // The frames the length needs, one to turn on the spot (a frame is
        // turned after each change of direction) and one for rounding.
        const double dx = double(target.x) - actor.GetPosition().x, dy = double(target.y) - actor.GetPosition().y;
        int needed = mustArrive ? int(std::ceil(std::sqrt(dx * dx + dy * dy) / speed)) + 3 : 0;
        // The grid rooms: a walk to a reachable point arrives within the
        // frames of the route the path finder gives now.
        if (area && !ignoreGround && speed > 0.0f && WellInside(*area, actor.GetPosition()) && WellInside(*area, target) &&
            area->Reachable(area->Cell(actor.GetPosition()))[size_t(area->Cell(target))]) {
            TVec2 waypoint;
            FUZZ_CHECK(Finder().FindShortestPath({actor.GetPosition(), target, false, &ground}, waypoint));
            FUZZ_CHECK(RouteOnFloor(*area, Finder().Route(), checkedRoute));
            mustArrive = true;
            needed = RouteFrames(speed);
        }
        // The authored floors: a walk to a point the oracle reaches arrives
        // within the frames of the oracle's route.
        if (oracle && !ignoreGround && speed > 0.0f && WellInside(*oracle, actor.GetPosition()) &&
            WellInside(*oracle, target)) {
            std::vector<OraclePoint> route;
            const double length =
                oracle->Shortest({actor.GetPosition().x, actor.GetPosition().y}, {target.x, target.y}, &route);
            if (!std::isinf(length)) {
                TVec2 waypoint;
                FUZZ_CHECK(Finder().FindShortestPath({actor.GetPosition(), target, false, &ground}, waypoint));
                FUZZ_CHECK(RouteOnFloor(*oracle, Finder().Route(), checkedRoute));
                mustArrive = true;
                needed = int(std::ceil(length * 1.0001 / speed)) + 2 * int(route.size()) + 3;
            }
        }
        const int frames = mustArrive ? std::min(needed, 400) : 1 + in.Byte() % kMaxFrames;
        // A frame of the walk where the floor changes and changes back.
        const uint8_t change = in.Byte();
        const int changeFrame = change & 0x38 ? int(change >> 3) % (frames + 1) : -1;
        for (int f = 0; f < frames; ++f) {
            if (f == changeFrame) ChangeAndRestore(ground, doorOpen, change);
            tGirlWalkProbe::FinishTurn(actor);
            const TVec2 from = actor.GetPosition();
            // At the target with no waypoint elsewhere (a slide onto the
            // ground can reach the target while the route still leads on).
            const bool wasThere = actor.AtTarget() && actor.GetWaypoint() == actor.GetWalkTarget();
            actor.WalkStep(kFrame);
            actor.CheckArrival();
            const TVec2 at = actor.GetPosition();
            FUZZ_CHECK(Finite(at) && Finite(actor.GetVelocity()) && Finite(actor.GetWaypoint()));
            FUZZ_CHECK(actor.GetVelocity().Length() <= speed * 1.0001f + 1e-4f);
            if (!ignoreGround && startedOnGround) FUZZ_CHECK(OnGround(ground, at));
            if (area && !ignoreGround) FUZZ_CHECK(RouteOnFloor(*area, actor.PathFinder().Route(), checkedRoute));
            if (oracle && !ignoreGround) {
                FUZZ_CHECK(RouteOnFloor(*oracle, actor.PathFinder().Route(), checkedRoute));
                // A walk along a route: every step on the drawn floor. (A
                // walk to a point no route reaches slides along the walls.)
                if (mustArrive && oracle->Holds({from.x, from.y}))
                    FUZZ_CHECK(oracle->Covers({from.x, from.y}, {at.x, at.y}, 0.05));
            }
            if (wasThere) FUZZ_CHECK(at == from);
        }
        if (mustArrive && needed <= 400) FUZZ_CHECK(actor.GetPosition() == target);
    }
    return 0;
}
