// Walk meshes on a grid, for the path-finding tests and benchmark: columns x
// rows square cells of one size, each kept cell split into two triangles
// along one of its diagonals, left-out cells making holes (pillars) in the
// walkable area. Every grid corner is a vertex, row by row. A cell may carry
// a polygon label so that parts can be switched off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcombowriter.h"

namespace TR50Test {

struct GridMeshSpec {
    int columns = 1, rows = 1, cell = 20;
    std::vector<uint8_t> kept;     // per cell, row by row; empty keeps all
    std::vector<uint8_t> flipped;  // per cell: the other diagonal
    std::vector<int16_t> labels;   // per cell: index into labelNames or -1
    std::vector<std::string> labelNames;
};

inline DcomboSpec GridDcombo(const GridMeshSpec& grid)
{
    DcomboSpec spec;
    for (int y = 0; y <= grid.rows; ++y)
        for (int x = 0; x <= grid.columns; ++x) spec.vertices.emplace_back(int16_t(x * grid.cell), int16_t(y * grid.cell));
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
    GridMeshSpec grid;
    grid.columns = 40;
    grid.rows = 25;
    grid.cell = 20;
    grid.kept.assign(size_t(grid.columns * grid.rows), 1);
    for (int py = 2; py + 2 <= grid.rows - 1; py += 5) {
        for (int px = 3; px + 2 <= grid.columns - 1; px += 6) {
            for (int y = py; y < py + 2; ++y)
                for (int x = px; x < px + 2; ++x) grid.kept[size_t(y * grid.columns + x)] = 0;
        }
    }
    return grid;
}

}  // namespace TR50Test
