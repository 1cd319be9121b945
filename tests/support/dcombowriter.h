// Writes walk-mesh files (".dcombo") for tests and fuzz seeds: vertex and
// triangle sections with labels, triangle records of version 1 or 2, and
// fields that can be set wrong on purpose (tags, versions, counts) to make
// broken files. Label texts are raw bytes, written as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TR50Test {

struct DcomboTri {
    uint16_t v0 = 0, v1 = 0, v2 = 0;
    int16_t label = -1;
    uint16_t extra = 0;  // written in version-2 sections only
};

struct DcomboSpec {
    std::vector<std::pair<int16_t, int16_t>> vertices;
    std::vector<std::pair<int32_t, std::string>> vertexLabels;  // vertex index, text
    std::vector<DcomboTri> triangles;
    std::vector<std::pair<int32_t, std::string>> polyLabels;  // triangle index, text
    int32_t triVersion = 1;
    // Deliberate faults.
    std::string vertTag = "VERT";
    std::string meshTag = "MESH";
    std::string kindTag = std::string("DBF\0", 4);
    int32_t vertVersion = 1;
    std::optional<uint32_t> vertexCount, vertexLabelCount, triangleCount, polyLabelCount;
};

namespace DcomboDetail {

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void PutBytes(std::vector<uint8_t>& out, const std::string& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
inline void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    Put16(out, uint16_t(text.size()));
    PutBytes(out, text);
}

}  // namespace DcomboDetail

inline std::vector<uint8_t> WriteDcombo(const DcomboSpec& spec)
{
    using namespace DcomboDetail;
    std::vector<uint8_t> out;
    PutBytes(out, spec.vertTag);
    PutBytes(out, spec.kindTag);
    Put32(out, uint32_t(spec.vertVersion));
    Put32(out, spec.vertexCount.value_or(uint32_t(spec.vertices.size())));
    for (auto [x, y] : spec.vertices) {
        Put16(out, uint16_t(x));
        Put16(out, uint16_t(y));
    }
    Put32(out, spec.vertexLabelCount.value_or(uint32_t(spec.vertexLabels.size())));
    for (const auto& [index, text] : spec.vertexLabels) {
        Put32(out, uint32_t(index));
        PutText(out, text);
    }
    PutBytes(out, spec.meshTag);
    PutBytes(out, spec.kindTag);
    Put32(out, uint32_t(spec.triVersion));
    Put32(out, spec.triangleCount.value_or(uint32_t(spec.triangles.size())));
    for (const DcomboTri& t : spec.triangles) {
        Put16(out, t.v0);
        Put16(out, t.v1);
        Put16(out, t.v2);
        Put16(out, uint16_t(t.label));
        if (spec.triVersion == 2) Put16(out, t.extra);
    }
    Put32(out, spec.polyLabelCount.value_or(uint32_t(spec.polyLabels.size())));
    for (const auto& [index, text] : spec.polyLabels) {
        Put32(out, uint32_t(index));
        PutText(out, text);
    }
    return out;
}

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

}  // namespace TR50Test
