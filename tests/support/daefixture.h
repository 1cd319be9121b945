// COLLADA documents made in code: sources, geometries and the document
// frame as text, for the model tests and as fuzz seeds.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace TR50Test {

// A float source over its own array: count elements of the given params
// (name, type; an empty name is an unnamed param).
inline std::string DaeSource(const std::string& id, const std::string& values, int valueCount, int count,
                             int stride, const std::vector<std::pair<std::string, std::string>>& params,
                             const char* arrayKind = "float_array")
{
    std::string s = "<source id=\"" + id + "\"><" + arrayKind + " id=\"" + id + "-array\" count=\"" +
                    std::to_string(valueCount) + "\">" + values + "</" + arrayKind +
                    "><technique_common><accessor source=\"#" + id + "-array\" count=\"" + std::to_string(count) +
                    "\" stride=\"" + std::to_string(stride) + "\">";
    for (const auto& [name, type] : params)
        s += name.empty() ? "<param type=\"" + type + "\"/>" : "<param name=\"" + name + "\" type=\"" + type + "\"/>";
    return s + "</accessor></technique_common></source>";
}

// Positions X Y Z.
inline std::string DaeXyz(const std::string& id, const std::string& values, int count)
{
    return DaeSource(id, values, count * 3, count, 3, {{"X", "float"}, {"Y", "float"}, {"Z", "float"}});
}

// A geometry whose mesh holds the sources, "<id>-pos" as its positions and
// the primitives.
inline std::string DaeGeometry(const std::string& id, const std::string& positions, int positionCount,
                               const std::string& otherSources, const std::string& primitives)
{
    return "<geometry id=\"" + id + "\"><mesh>" + DaeXyz(id + "-pos", positions, positionCount) + otherSources +
           "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/></vertices>" +
           primitives + "</mesh></geometry>";
}

// One triangle list over the vertices only.
inline std::string DaeTriangles(const std::string& p, int count, const std::string& material = "")
{
    return "<triangles count=\"" + std::to_string(count) + "\"" +
           (material.empty() ? std::string() : " material=\"" + material + "\"") +
           "><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" + p + "</p></triangles>";
}

inline std::string DaeDocumentText(const std::string& body, const std::string& asset = "")
{
    return "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><asset>" + asset + "</asset>" + body + "</COLLADA>";
}

}  // namespace TR50Test
