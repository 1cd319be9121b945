// Writes walk-mesh files (".dcombo", laid out in docs/meshes.md) for the
// content tool, tests and fuzz seeds: vertex and triangle sections with
// labels, triangle records of version 1 or 2, and fields that a test can
// set wrong on purpose (tags, versions, counts) to make broken files. Label
// texts are raw bytes, written as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TR50Tools {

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

}  // namespace TR50Tools
