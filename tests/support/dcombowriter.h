// Walk meshes for tests and fuzz seeds, written with the content tool's
// writer (tools/dcombowriter.h, whose names this namespace also offers).
#pragma once

#include <cstdint>
#include <string>

#include "tools/dcombowriter.h"

namespace TR50Test {

using namespace TR50Tools;

// A small labelled mesh: a 2 x 1 strip of four triangles over six vertices,
//   0---1---2
//   | / | / |
//   3---4---5
// triangles (0,4,1) "left", (0,3,4) "left", (1,5,2) "right", (1,4,5)
// unlabelled; vertex labels "door" (2), "dock" (3), "caf\xE9\0" (5).
inline DcomboSpec SmallDcombo(int32_t triVersion = 1)
{
    DcomboSpec spec;
    spec.vertices = {{0, 0}, {100, 0}, {200, 0}, {0, 100}, {100, 100}, {200, 100}};
    spec.vertexLabels = {{2, "door"}, {3, "dock"}, {5, std::string("caf\xE9\0", 5)}};
    spec.triangles = {{0, 4, 1, 0, 7}, {0, 3, 4, 0, 8}, {1, 5, 2, 1, 9}, {1, 4, 5, -1, 10}};
    spec.polyLabels = {{0, "left"}, {2, "right"}};
    spec.triVersion = triVersion;
    return spec;
}

// A w x h rectangle of two triangles, labelled "upper" and "lower", with the
// vertex labels "door" (the far corner) and "corner" (the origin).
inline DcomboSpec RectangleRoom(int16_t w, int16_t h)
{
    DcomboSpec spec;
    spec.vertices = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    spec.vertexLabels = {{2, "door"}, {0, "corner"}};
    spec.triangles = {{0, 1, 2, 0, 11}, {0, 2, 3, 1, 22}};
    spec.polyLabels = {{0, "upper"}, {1, "lower"}};
    spec.triVersion = 2;
    return spec;
}

// An actor's click zone, 60 x 30 above its foot point, with its "walkto"
// point 20 below the foot point.
inline DcomboSpec ClickBox()
{
    DcomboSpec spec;
    spec.vertices = {{-30, -30}, {30, -30}, {30, 0}, {-30, 0}, {0, 20}};
    spec.vertexLabels = {{4, "walkto"}};
    spec.triangles = {{0, 1, 2}, {0, 2, 3}};
    return spec;
}

// A corridor of 30,000 x 20 units with a corner every 30 units on its
// bottom wall, fanned from the two top corners: a thousand needle
// triangles, most of them far from the origin.
inline DcomboSpec NeedleCorridor()
{
    DcomboSpec spec;
    const int steps = 1000;
    for (int i = 0; i <= steps; ++i) spec.vertices.emplace_back(int16_t(i * 30), int16_t(0));
    const uint16_t left = uint16_t(spec.vertices.size()), right = uint16_t(left + 1);
    spec.vertices.emplace_back(int16_t(0), int16_t(20));
    spec.vertices.emplace_back(int16_t(30000), int16_t(20));
    for (int i = 0; i < steps; ++i)
        spec.triangles.push_back({uint16_t(i), uint16_t(i + 1), i < steps / 2 ? left : right, -1});
    spec.triangles.push_back({uint16_t(steps / 2), right, left, -1});
    return spec;
}

}  // namespace TR50Test
