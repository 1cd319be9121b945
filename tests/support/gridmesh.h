// Walk meshes on a grid, for the path-finding tests and benchmark: columns x
// rows square cells of one size, each kept cell split into two triangles
// along one of its diagonals, left-out cells making holes (pillars) in the
// walkable area. Every grid corner is a vertex, row by row. A cell may carry
// a polygon label so that parts can be switched off.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/vector.h"
#include "dcombowriter.h"

namespace TR50Test {

struct GridMeshSpec {
    int columns = 1, rows = 1, cell = 20;
    std::vector<uint8_t> kept;     // per cell, row by row; empty keeps all
    std::vector<uint8_t> flipped;  // per cell: the other diagonal
    std::vector<int16_t> labels;   // per cell: index into labelNames or -1
    std::vector<std::string> labelNames;
    // Vertices moved by a whole number of units, at most jitter away (so
    // that no triangle of a 20-unit cell turns over), drawn from the seed:
    // only inner vertices (the four cells round them kept), or every vertex
    // with jitterWalls (the walls become jagged).
    int jitter = 0;
    bool jitterWalls = false;
    uint32_t jitterSeed = 1;
};

// A grid of columns x rows cells of the given size, every cell kept.
inline GridMeshSpec OpenGrid(int columns, int rows, int cell)
{
    GridMeshSpec grid;
    grid.columns = columns;
    grid.rows = rows;
    grid.cell = cell;
    grid.kept.assign(size_t(columns * rows), 1);
    return grid;
}

inline DcomboSpec GridDcombo(const GridMeshSpec& grid)
{
    DcomboSpec spec;
    auto kept = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < grid.columns && y < grid.rows &&
               (grid.kept.empty() || grid.kept[size_t(y * grid.columns + x)] != 0);
    };
    uint32_t state = grid.jitterSeed * 2654435761u + 7u;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(range));
    };
    for (int y = 0; y <= grid.rows; ++y)
        for (int x = 0; x <= grid.columns; ++x) {
            int dx = 0, dy = 0;
            const bool inner = kept(x - 1, y - 1) && kept(x, y - 1) && kept(x - 1, y) && kept(x, y);
            if (grid.jitter > 0 && (inner || grid.jitterWalls)) {
                do {
                    dx = next(2 * grid.jitter + 1) - grid.jitter;
                    dy = next(2 * grid.jitter + 1) - grid.jitter;
                } while (dx * dx + dy * dy > grid.jitter * grid.jitter);
            }
            spec.vertices.emplace_back(int16_t(x * grid.cell + dx), int16_t(y * grid.cell + dy));
        }
    auto corner = [&](int x, int y) { return uint16_t(y * (grid.columns + 1) + x); };
    std::vector<int> firstTriangle(grid.labelNames.size(), -1);
    for (int y = 0; y < grid.rows; ++y) {
        for (int x = 0; x < grid.columns; ++x) {
            const size_t c = size_t(y * grid.columns + x);
            if (!grid.kept.empty() && !grid.kept[c]) continue;
            const int16_t label = grid.labels.empty() ? int16_t(-1) : grid.labels[c];
            if (label >= 0 && firstTriangle[size_t(label)] < 0) firstTriangle[size_t(label)] = int(spec.triangles.size());
            const uint16_t tl = corner(x, y), tr = corner(x + 1, y), br = corner(x + 1, y + 1), bl = corner(x, y + 1);
            if (!grid.flipped.empty() && grid.flipped[c]) {
                spec.triangles.push_back({tl, tr, bl, label});
                spec.triangles.push_back({tr, br, bl, label});
            } else {
                spec.triangles.push_back({tl, tr, br, label});
                spec.triangles.push_back({tl, br, bl, label});
            }
        }
    }
    for (size_t i = 0; i < grid.labelNames.size(); ++i)
        spec.polyLabels.emplace_back(firstTriangle[i] < 0 ? 0 : firstTriangle[i], grid.labelNames[i]);
    return spec;
}

// The benchmark's room: 40 x 25 cells of 20 units (800 x 500) with 30
// pillars of 2 x 2 cells on a regular lattice, about 1,760 triangles and a
// boundary of about 370 vertices.
inline GridMeshSpec PillarRoom()
{
    GridMeshSpec grid = OpenGrid(40, 25, 20);
    for (int py = 2; py + 2 <= grid.rows - 1; py += 5) {
        for (int px = 3; px + 2 <= grid.columns - 1; px += 6) {
            for (int y = py; y < py + 2; ++y)
                for (int x = px; x < px + 2; ++x) grid.kept[size_t(y * grid.columns + x)] = 0;
        }
    }
    return grid;
}

// The large benchmark and test room: 64 x 44 cells of 20 units (1280 x 880)
// with 70 holes on a staggered lattice, every other row of them moved by
// three cells, each hole 2 x 2 cells or, by turns, 3 x 1 or 1 x 3: about
// 5,100 triangles and a boundary of about 700 vertices and edges.
inline GridMeshSpec LargeHoleRoom()
{
    GridMeshSpec grid = OpenGrid(64, 44, 20);
    int hole = 0;
    for (int py = 2, row = 0; py + 3 <= grid.rows - 1; py += 6, ++row) {
        for (int px = 2 + (row % 2) * 3; px + 3 <= grid.columns - 1; px += 6, ++hole) {
            const int w = hole % 3 == 0 ? 2 : (hole % 3 == 1 ? 3 : 1), h = hole % 3 == 0 ? 2 : (hole % 3 == 1 ? 1 : 3);
            for (int y = py; y < py + h; ++y)
                for (int x = px; x < px + w; ++x) grid.kept[size_t(y * grid.columns + x)] = 0;
        }
    }
    grid.flipped.resize(grid.kept.size());
    for (size_t c = 0; c < grid.flipped.size(); ++c) grid.flipped[c] = uint8_t((c * 7 / 3) % 2);
    return grid;
}

// A room with many holes: 64 x 44 cells of 20 units (1280 x 880) with
// single-cell holes three cells apart, every other row of them moved by one
// cell, none touching another or the wall: 280 holes, 5,072 triangles and a
// boundary of 1,336 vertices and edges.
inline GridMeshSpec ManyHoleRoom()
{
    GridMeshSpec grid = OpenGrid(64, 44, 20);
    for (int py = 2, row = 0; py <= grid.rows - 3; py += 3, ++row)
        for (int px = 2 + row % 2; px <= grid.columns - 3; px += 3) grid.kept[size_t(py * grid.columns + px)] = 0;
    grid.flipped.resize(grid.kept.size());
    for (size_t c = 0; c < grid.flipped.size(); ++c) grid.flipped[c] = uint8_t((c * 5 / 3) % 2);
    return grid;
}

// A 400 x 200 room of 20-unit cells with two 40 x 80 pillars, over
// x 100..140 and 260..300 and y 60..140: their sides are rows of corners
// in a line.
inline GridMeshSpec TwoPillarRoom()
{
    GridMeshSpec grid = OpenGrid(20, 10, 20);
    for (int y = 3; y < 7; ++y)
        for (int x : {5, 6, 13, 14}) grid.kept[size_t(y * grid.columns + x)] = 0;
    return grid;
}

// A 960 x 600 room of 20-unit cells with holes of 3 to 7 cells a side
// placed by a small generator from the seed (holes may overlap, and some
// may shut off a part of the room): about 2,100 triangles.
inline GridMeshSpec HoleRoom(uint32_t seed, int holes = 14)
{
    GridMeshSpec grid = OpenGrid(48, 30, 20);
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(range));
    };
    for (int h = 0; h < holes; ++h) {
        const int w = 3 + next(5), t = 3 + next(5);
        const int x0 = 1 + next(grid.columns - w - 1), y0 = 1 + next(grid.rows - t - 1);
        for (int y = y0; y < y0 + t; ++y)
            for (int x = x0; x < x0 + w; ++x) grid.kept[size_t(y * grid.columns + x)] = 0;
    }
    grid.flipped.resize(grid.kept.size());
    for (uint8_t& f : grid.flipped) f = uint8_t(next(2));
    return grid;
}

// A corridor folding back on itself: lanes of the given width (in cells)
// between walls one cell thick, each wall open for two cells at the top or,
// by turns, at the bottom. The walls' sides are rows of corners in a line.
inline GridMeshSpec CorridorRoom(int walls, int rows, int lane, int cell)
{
    GridMeshSpec grid = OpenGrid((walls + 1) * lane + walls, rows, cell);
    for (int w = 0; w < walls; ++w) {
        const int x = (w + 1) * lane + w;
        for (int y = 0; y < rows; ++y) {
            const bool gap = w % 2 == 0 ? y < 2 : y >= rows - 2;
            if (!gap) grid.kept[size_t(y * grid.columns + x)] = 0;
        }
    }
    grid.flipped.resize(grid.kept.size());
    for (size_t c = 0; c < grid.flipped.size(); ++c) grid.flipped[c] = uint8_t((c * 5 / 3) % 2);
    return grid;
}

// A maze of side x side cells (side odd): a one-cell hole at every cell of
// odd column and row, and jagged outer walls (every fourth cell along them
// cut out), so that nearly every corner is reflex; the cut cells meet holes
// at single points.
inline GridMeshSpec MazeRoom(int side, int cell)
{
    GridMeshSpec grid = OpenGrid(side, side, cell);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool hole = x % 2 == 1 && y % 2 == 1;
            const bool jag = ((y == 0 || y == side - 1) && x > 0 && x % 4 == 0) ||
                             ((x == 0 || x == side - 1) && y > 0 && y % 4 == 0);
            if (hole || jag) grid.kept[size_t(y * side + x)] = 0;
        }
    grid.flipped.resize(grid.kept.size());
    for (size_t c = 0; c < grid.flipped.size(); ++c) grid.flipped[c] = uint8_t((c * 7 / 3) % 2);
    return grid;
}

// A hall of side x side cells of 20 units with a partition one cell thick
// down its middle column, open for two cells at the far (bottom) end; its
// inner vertices moved by up to four units, so that the fine triangulation
// cannot be merged into large polygons. 80 cells: 1,600 units square,
// 12,800 triangles, about 480 boundary corners.
inline GridMeshSpec PartitionHall(int side = 80)
{
    GridMeshSpec grid = OpenGrid(side, side, 20);
    for (int y = 0; y < side - 2; ++y) grid.kept[size_t(y * side + side / 2)] = 0;
    grid.jitter = 4;
    grid.jitterSeed = 3;
    return grid;
}

// A pillared hall of side x side cells of the given size: the partition of
// PartitionHall (the middle column, open for two cells at the bottom) and
// one-cell pillars every three cells from cell (2, 2), none beside the
// partition or the walls nor in the bottom three rows. 99 cells: 992
// pillars, 4,558 corners; 112 cells: 1,296 pillars, 5,852 corners. 'low'
// more pillars (at most ten) stand in the second row from the bottom, six
// cells apart from the side walls inwards, by turns left and right, each
// four corners more (ten: 4,598 and 5,892 corners). Staggered, every
// other row of pillars stands a cell to the left (from cell (1, 5)), so
// that no line runs between the pillars along a row or a column: the same
// count of pillars on 112 cells (5,892 corners).
inline GridMeshSpec PillarHall(int side, int cell = 20, int low = 0, bool staggered = false)
{
    GridMeshSpec grid = OpenGrid(side, side, cell);
    const int middle = side / 2;
    for (int y = 0; y < side - 2; ++y) grid.kept[size_t(y * side + middle)] = 0;
    for (int y = 2; y < side - 3; y += 3)
        for (int x = staggered && y % 2 == 1 ? 1 : 2; x < side - 1; x += 3)
            if (std::abs(x - middle) > 1) grid.kept[size_t(y * side + x)] = 0;
    for (int k = 0; k < low && k < 10; ++k) {
        const int x = k % 2 == 0 ? 3 + 6 * (k / 2) : side - 4 - 6 * (k / 2);
        grid.kept[size_t((side - 2) * side + x)] = 0;
    }
    return grid;
}

// A room whose every vertex, walls included, is moved by up to four units
// (the cells must be 20 units or more).
inline GridMeshSpec Jagged(GridMeshSpec grid, uint32_t seed = 5)
{
    grid.jitter = 4;
    grid.jitterWalls = true;
    grid.jitterSeed = seed;
    return grid;
}

// Walkable cells of a grid mesh, as an oracle apart from the triangles: a
// point is on the walkable area when it lies in an enabled cell or within
// the tolerance of one.
struct GridArea {
    GridMeshSpec grid;
    std::vector<bool> walkable;  // per cell
    TR50::TVec2 scale{1.0f, 1.0f};  // what BakeScale did to the vertices

    explicit GridArea(const GridMeshSpec& g, const std::string& disabledLabel = "") : grid(g)
    {
        const size_t cells = size_t(grid.columns * grid.rows);
        walkable.assign(cells, true);
        for (size_t c = 0; c < cells; ++c) {
            if (!grid.kept.empty() && !grid.kept[c]) walkable[c] = false;
            if (!grid.labels.empty() && grid.labels[c] >= 0 && grid.labelNames[size_t(grid.labels[c])] == disabledLabel)
                walkable[c] = false;
        }
    }
    bool Walkable(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < grid.columns && y < grid.rows && walkable[size_t(y * grid.columns + x)];
    }
    bool OnArea(TR50::TVec2 p, float tolerance) const
    {
        const float x = p.x / scale.x / float(grid.cell), y = p.y / scale.y / float(grid.cell);
        const float r = tolerance / float(grid.cell);
        if (!(std::fabs(x) < 1e6f && std::fabs(y) < 1e6f)) return false;
        for (int cy = int(std::floor(y - r)); cy <= int(std::floor(y + r)); ++cy)
            for (int cx = int(std::floor(x - r)); cx <= int(std::floor(x + r)); ++cx)
                if (Walkable(cx, cy)) return true;
        return false;
    }
    // Every point of the segment, sampled at most spacing units apart.
    bool SegmentOnArea(TR50::TVec2 a, TR50::TVec2 b, float tolerance, float spacing = 0.1f) const
    {
        const int steps = std::max(1, int(std::ceil(a.Distance(b) / spacing)));
        for (int i = 0; i <= steps; ++i)
            if (!OnArea(a + (b - a) * (float(i) / float(steps)), tolerance)) return false;
        return true;
    }
    // The cell holding p, or -1.
    int Cell(TR50::TVec2 p) const
    {
        const int x = int(std::floor(p.x / float(grid.cell))), y = int(std::floor(p.y / float(grid.cell)));
        return Walkable(x, y) ? y * grid.columns + x : -1;
    }
    // Cells joined to the start cell through shared sides or corners (a
    // walk may pass between two holes that meet at a corner).
    std::vector<bool> Reachable(int start) const
    {
        std::vector<bool> seen(walkable.size(), false);
        std::vector<int> stack{start};
        while (!stack.empty()) {
            const int c = stack.back();
            stack.pop_back();
            if (c < 0 || seen[size_t(c)]) continue;
            seen[size_t(c)] = true;
            const int x = c % grid.columns, y = c / grid.columns;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (Walkable(x + dx, y + dy)) stack.push_back((y + dy) * grid.columns + x + dx);
        }
        return seen;
    }
};

}  // namespace TR50Test
