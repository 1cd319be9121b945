// Reads the text form of a walk mesh or click zone (docs/meshes.md), from
// which tools/makemesh writes ".dcombo" files, into a DcomboSpec. One item a
// line, '#' starts a comment:
//
//   vertex <x> <y> [<label>]                  vertices are numbered from 0
//   triangle <a> <b> <c> [<polygon label>]    corners are vertex numbers
//   depth <polygon label> <tag>               the depth tag of the group's triangles
//
// Bounds: at most 1 MiB of text and 1,024 bytes a line; at most 65,535
// vertices and 65,535 triangles (the file stores 16-bit corner indices);
// coordinates from -32768 to 32767; labels of 1 to 255 printable ASCII
// characters without blanks, a vertex label given once; corners must name
// existing vertices, three different ones; a depth names a polygon label
// given above it, once, with a tag from 0 to 32767. Everything outside
// these bounds is an error naming its line. A triangle with no area (two
// corners on one point, or three on one line) is kept, as a floor may hold
// one, with a warning naming its line. A text with a depth item is written with depth tags
// (the mesh section's version 2): every triangle of the group gets the
// tag, those below the depth line too; triangles of no depth get 0.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/dcombowriter.h"

namespace TR50Tools {

constexpr size_t kMeshTextMaxBytes = 1 << 20;
constexpr size_t kMeshTextMaxLine = 1024;
constexpr size_t kMeshTextMaxItems = 65535;
constexpr size_t kMeshTextMaxLabel = 255;

namespace MeshTextDetail {

inline bool ReadNumber(const std::string& word, long low, long high, long& out)
{
    if (word.empty() || word.size() > 12) return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

inline bool IsLabel(const std::string& word)
{
    if (word.empty() || word.size() > kMeshTextMaxLabel) return false;
    for (char c : word)
        if (c <= ' ' || c > '~') return false;
    return true;
}

}  // namespace MeshTextDetail

// Fills spec from text; on failure returns false with a message in error.
// Warnings ("line <n>: ...") go to warnings when given.
inline bool ParseMeshText(const std::string& text, DcomboSpec& spec, std::string& error,
                          std::vector<std::string>* warnings = nullptr)
{
    using namespace MeshTextDetail;
    spec = DcomboSpec();
    if (text.size() > kMeshTextMaxBytes) {
        error = "the text is larger than 1 MiB";
        return false;
    }
    std::map<std::string, int16_t> polyIndex;
    std::map<std::string, int> vertexLabelLine;
    std::map<int16_t, uint16_t> depthOf;  // polygon label number -> depth tag
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        std::string content = text.substr(start, stop - start);
        start = stop + 1;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line) + ": " + why;
            return false;
        };
        if (content.size() > kMeshTextMaxLine) return fail("longer than 1024 bytes");
        if (size_t hash = content.find('#'); hash != std::string::npos) content.resize(hash);
        std::istringstream words(content);
        std::string kind, word;
        std::vector<std::string> args;
        words >> kind;
        while (words >> word) args.push_back(word);
        if (kind.empty()) continue;
        if (kind == "vertex") {
            if (args.size() < 2 || args.size() > 3) return fail("a vertex is: vertex <x> <y> [<label>]");
            long x, y;
            if (!ReadNumber(args[0], -32768, 32767, x) || !ReadNumber(args[1], -32768, 32767, y))
                return fail("coordinates must be whole numbers from -32768 to 32767");
            if (spec.vertices.size() >= kMeshTextMaxItems) return fail("more than 65535 vertices");
            if (args.size() == 3) {
                if (!IsLabel(args[2])) return fail("a label is 1 to 255 printable characters");
                const auto [given, fresh] = vertexLabelLine.emplace(args[2], line);
                if (!fresh)
                    return fail("the vertex label \"" + args[2] + "\" is given twice (first on line " +
                                std::to_string(given->second) + ")");
                spec.vertexLabels.push_back({int32_t(spec.vertices.size()), args[2]});
            }
            spec.vertices.push_back({int16_t(x), int16_t(y)});
        } else if (kind == "triangle") {
            if (args.size() < 3 || args.size() > 4) return fail("a triangle is: triangle <a> <b> <c> [<label>]");
            long corner[3];
            for (int i = 0; i < 3; ++i)
                if (!ReadNumber(args[size_t(i)], 0, long(spec.vertices.size()) - 1, corner[i]))
                    return fail("a corner must name a vertex above this line");
            if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2])
                return fail("a triangle names one vertex twice");
            if (spec.triangles.size() >= kMeshTextMaxItems) return fail("more than 65535 triangles");
            if (warnings) {
                using Point = std::pair<int16_t, int16_t>;
                const Point& a = spec.vertices[size_t(corner[0])];
                const Point& b = spec.vertices[size_t(corner[1])];
                const Point& c = spec.vertices[size_t(corner[2])];
                const int64_t area2 = (int64_t(b.first) - a.first) * (int64_t(c.second) - a.second) -
                                      (int64_t(b.second) - a.second) * (int64_t(c.first) - a.first);
                const std::string at = "line " + std::to_string(line) + ": ";
                if (a == b || b == c || a == c)
                    warnings->push_back(at + "two corners of the triangle stand on one point; it has no area");
                else if (area2 == 0)
                    warnings->push_back(at + "the triangle's three corners lie on one line; it has no area");
            }
            DcomboTri tri{uint16_t(corner[0]), uint16_t(corner[1]), uint16_t(corner[2]), -1, 0};
            if (args.size() == 4) {
                if (!IsLabel(args[3])) return fail("a label is 1 to 255 printable characters");
                auto found = polyIndex.find(args[3]);
                if (found == polyIndex.end()) {
                    found = polyIndex.emplace(args[3], int16_t(spec.polyLabels.size())).first;
                    spec.polyLabels.push_back({int32_t(spec.triangles.size()), args[3]});
                }
                tri.label = found->second;
            }
            spec.triangles.push_back(tri);
        } else if (kind == "depth") {
            if (args.size() != 2) return fail("a depth is: depth <polygon label> <tag>");
            const auto group = polyIndex.find(args[0]);
            if (group == polyIndex.end()) return fail("a depth must name a polygon label above this line");
            long tag;
            if (!ReadNumber(args[1], 0, 32767, tag)) return fail("a depth tag must be a whole number from 0 to 32767");
            if (!depthOf.emplace(group->second, uint16_t(tag)).second)
                return fail("the depth of \"" + args[0] + "\" is given twice");
        } else {
            return fail("unknown item \"" + kind + "\"");
        }
    }
    // Every triangle of a group gets its depth, those given below the depth
    // line too.
    if (!depthOf.empty()) {
        spec.triVersion = 2;
        for (DcomboTri& tri : spec.triangles)
            if (const auto depth = depthOf.find(tri.label); depth != depthOf.end()) tri.extra = depth->second;
    }
    return true;
}

}  // namespace TR50Tools
