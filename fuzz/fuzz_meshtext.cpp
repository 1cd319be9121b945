// Fuzz target: the text form of walk meshes that tools/makemesh reads
// (tools/meshtext.h). Bounds: inputs of at most 64 KiB (the
// reader refuses text above 1 MiB and lines above 1,024 bytes).
// Oracles: a refused text has a message naming a line (or the size); an
// accepted one has every corner below the vertex count, at most 65,535
// vertices and triangles, labels of printable characters, polygon-label
// indices and their first triangles in range; the file written from it
// loads through the walk-mesh reader with the same counts; and writing the
// parsed mesh back as text and reading that again gives the same file. A
// vertex label names one vertex; depth tags are the same over a polygon
// label's triangles and written only when the text gives one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "game/world/mesh.h"
#include "tools/meshtext.h"

using namespace TR50;
using namespace TR50Tools;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

bool Printable(const std::string& label)
{
    if (label.empty() || label.size() > kMeshTextMaxLabel) return false;
    for (char c : label)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// The text form of a parsed mesh: vertices with their labels, then the
// triangles with theirs, then (for a mesh with depth tags) each polygon
// label's depth, that of its first triangle.
std::string Format(const DcomboSpec& spec)
{
    std::string text;
    for (size_t i = 0; i < spec.vertices.size(); ++i) {
        text += "vertex " + std::to_string(spec.vertices[i].first) + " " + std::to_string(spec.vertices[i].second);
        for (const auto& [index, label] : spec.vertexLabels)
            if (size_t(index) == i) text += " " + label;
        text += "\n";
    }
    for (const DcomboTri& t : spec.triangles) {
        text += "triangle " + std::to_string(t.v0) + " " + std::to_string(t.v1) + " " + std::to_string(t.v2);
        if (t.label >= 0) text += " " + spec.polyLabels[size_t(t.label)].second;
        text += "\n";
    }
    if (spec.triVersion == 2)
        for (const auto& [first, label] : spec.polyLabels)
            text += "depth " + label + " " + std::to_string(spec.triangles[size_t(first)].extra) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    DcomboSpec spec;
    std::string error;
    if (!ParseMeshText(text, spec, error)) {
        Check(error.rfind("line ", 0) == 0 || error.rfind("the text", 0) == 0);
        return 0;
    }
    Check(spec.vertices.size() <= kMeshTextMaxItems && spec.triangles.size() <= kMeshTextMaxItems);
    std::set<int32_t> labelled;
    for (const auto& [index, label] : spec.vertexLabels) {
        Check(index >= 0 && size_t(index) < spec.vertices.size() && Printable(label));
        Check(labelled.insert(index).second);  // one label a vertex
    }
    std::set<std::string> polyLabels;
    for (const auto& [first, label] : spec.polyLabels) {
        Check(first >= 0 && size_t(first) < spec.triangles.size() && Printable(label));
        Check(polyLabels.insert(label).second);
    }
    for (const DcomboTri& t : spec.triangles) {
        for (uint16_t corner : {t.v0, t.v1, t.v2}) Check(corner < spec.vertices.size());
        Check(t.label >= -1 && t.label < int(spec.polyLabels.size()));
        // Depth tags only in a mesh with a depth item, one a polygon label.
        Check(spec.triVersion == 2 || t.extra == 0);
        Check(t.extra <= 32767 && (t.label >= 0 || t.extra == 0));
        if (t.label >= 0) Check(t.extra == spec.triangles[size_t(spec.polyLabels[size_t(t.label)].first)].extra);
    }
    Check(spec.triVersion == 1 || spec.triVersion == 2);

    const std::vector<uint8_t> bytes = WriteDcombo(spec);
    tMesh mesh;
    Check(mesh.LoadFromBytes(bytes.data(), bytes.size()) == 0);
    Check(mesh.GetVertices().size() == spec.vertices.size());
    Check(mesh.GetTriangles().size() == spec.triangles.size());
    Check(mesh.GetPolyLabels().size() == spec.polyLabels.size());
    std::set<std::string> vertexLabels;
    for (const auto& entry : spec.vertexLabels) vertexLabels.insert(entry.second);
    Check(mesh.GetVertexLabels().size() == vertexLabels.size());
    Check(vertexLabels.size() == spec.vertexLabels.size());  // a label names one vertex

    DcomboSpec again;
    Check(ParseMeshText(Format(spec), again, error));
    Check(WriteDcombo(again) == bytes);
    return 0;
}
