// The COLLADA reader's geometry and skin controllers: every primitive
// element becomes a mesh of its own (its primitive kind kept, its vertices
// de-duplicated), every skin one skinned mesh per mesh of its geometry.
// Every index is checked against the source or list it reads; a primitive
// with an index outside its data, too short a "p" or more than 65,536
// distinct vertices makes no mesh and fails; one whose "p" holds more than
// its count calls for (or that has a second "p") is built from what the
// count covers, and the document says the rest was left out.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/model/daedocument.h"
#include "core/model/daexml.h"
#include "core/model/skinmesh.h"

namespace TR50 {

using namespace Dae;

namespace {

// Direct3D primitive types, in the order the primitives are read.
struct TPrimitiveKind {
    const char* element;
    // Selects the formula for the number of indices in ReadPrimitive and is passed on unchanged to
    // the mesh.
    int kind;
};
// ReadMesh walks this table, so the meshes of one geometry come in this order and not in the order
// of the document: its triangles before its lines, wherever they stand.
constexpr TPrimitiveKind kPrimitiveKinds[] = {
    {"triangles", 4}, {"trifans", 6}, {"tristrips", 5}, {"lines", 2}, {"linestrip", 3},
};

// Texture-coordinate sets beyond this are not used.
constexpr int kMaxTexcoordSets = 256;
// Indices are 16-bit.
constexpr int kMaxPrimitiveVertices = 65536;

// Identifies a vertex by the indices it was made from, with -1 for an absent input. The normal
// field holds the colour index when the primitive uses colours. Corners with equal values but
// different indices stay separate vertices.
struct TVertexKey {
    int32_t position, normal, texcoord;
    bool operator==(const TVertexKey& o) const
    {
        return position == o.position && normal == o.normal && texcoord == o.texcoord;
    }
};

// Hash for the vertex table in BuildPrimitiveMesh. Each index passes through uint32_t first, so
// the -1 of an absent input becomes 0xFFFFFFFF instead of being sign-extended to 64 bits. Keys
// that collide are told apart by operator==.
struct TVertexKeyHash {
    size_t operator()(const TVertexKey& key) const
    {
        uint64_t h = uint64_t(uint32_t(key.position)) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(uint32_t(key.normal)) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
        h ^= (uint64_t(uint32_t(key.texcoord)) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2));
        return size_t(h);
    }
};

// The index of one input in group g, or -1 for an absent input; false when
// the index lies outside the input's source.
bool InputIndex(const std::vector<int32_t>& values, size_t base, int offset, const TDaeSource* source,
                int32_t& index)
{
    index = -1;
    // A negative offset marks an input the primitive does not have; the caller gets -1, which is
    // then the same in each key.
    if (offset < 0) return true;
    index = values[base + size_t(offset)];
    // Without a source there is no range to check, so the index is accepted as it stands. It still
    // takes part in the vertex key, while the values read for it are 0.
    return !source || (index >= 0 && index < source->count);
}

}  // namespace

bool TDaeDocument::ReadGeometries()
{
    const TDaeElement* library = Child(m_root, "library_geometries");
    bool result = true;
    ForEach(library, "geometry", [&](const TDaeElement* geometry) {
        const str id = ToStr(Attr(geometry, "id"));
        // The call comes first so that one bad mesh does not stop the reading of the others.
        ForEach(geometry, "mesh", [&](const TDaeElement* mesh) { result = ReadMesh(id, mesh) && result; });
        // Only meshes are read: a geometry of another kind says so rather
        // than give nothing silently.
        for (const char* unread : {"convex_mesh", "spline", "brep"})
            ForEach(geometry, unread, [&](const TDaeElement*) {
                // Only notes the reason and leaves the result alone, so a document with such a
                // geometry still counts as loaded, in part.
                NoteProblem(StrPrintf("geometry %s: a %s is not read; left out",
                                      LogSafeName(id.c_str()).c_str(), unread));
            });
    });
    return result;
}

bool TDaeDocument::ReadMesh(const str& geometryId, const TDaeElement* mesh)
{
    bool result = true;
    // Sources have to be stored before the inputs below are resolved, because GetFloatSource only
    // looks up what has already been read.
    ForEach(mesh, "source", [&](const TDaeElement* source) { result = ReadSource(source) && result; });
    const TDaeSource* positions = nullptr;
    ForEach(mesh, "vertices", [&](const TDaeElement* vertices) {
        ForEach(vertices, "input", [&](const TDaeElement* input) {
            // The last POSITION input wins. If none names a float source, positions stays null and
            // ReadPrimitive refuses each primitive of this mesh.
            if (Attr(input, "semantic") == "POSITION") positions = GetFloatSource(input);
        });
    });
    for (const TPrimitiveKind& kind : kPrimitiveKinds)
        ForEach(mesh, kind.element, [&](const TDaeElement* primitive) {
            bool surplus = false;
            // A primitive that fails turns the result false, but the loop goes on and the others
            // still become meshes.
            if (!ReadPrimitive(geometryId, positions, primitive, kind.kind, surplus)) {
                result = false;
                NoteProblem(StrPrintf("geometry %s: its %s do not match their inputs, count or indices",
                                      LogSafeName(geometryId.c_str()).c_str(), kind.element));
            } else if (surplus) {
                NoteProblem(StrPrintf("geometry %s: its %s hold more indices than their count calls for; the rest "
                                      "left out",
                                      LogSafeName(geometryId.c_str()).c_str(), kind.element));
            }
        });
    // Polygons with any number of sides are not read: say so rather than
    // load a model without them.
    for (const char* unread : {"polylist", "polygons"})
        ForEach(mesh, unread, [&](const TDaeElement*) {
            NoteProblem(StrPrintf("geometry %s: %s primitives are not read; left out",
                                  LogSafeName(geometryId.c_str()).c_str(), unread));
        });
    return result;
}

// Collects the inputs, checks that their offsets fit into one group of k indices, works out how
// many indices the count calls for and reads exactly that many for BuildPrimitiveMesh. All checks
// on offsets and lengths happen here, as the builder indexes the list without repeating them.
bool TDaeDocument::ReadPrimitive(const str& geometryId, const TDaeSource* positions, const TDaeElement* element,
                                 int kind, bool& surplus)
{
    const str material = ToStr(Attr(element, "material"));
    TPrimitive primitive;
    primitive.kind = kind;
    bool inputsRead = true;
    ForEach(element, "input", [&](const TDaeElement* input) {
        ++primitive.k;
        int offset = -1, set = 0;
        if (input->QueryIntAttribute("offset", &offset) != tinyxml2::XML_SUCCESS || offset < 0) {
            // The return below only leaves the lambda for this one input, so the failure is
            // carried out of the loop by this flag.
            inputsRead = false;
            return;
        }
        input->QueryIntAttribute("set", &set);
        const std::string_view semantic = Attr(input, "semantic");
        const TPrimitiveInput read{GetFloatSource(input), offset};
        if (semantic == "VERTEX") {
            // Only the offset is kept. The source of a VERTEX input names the "vertices" element,
            // whose positions ReadMesh has already resolved.
            primitive.vertexOffset = offset;
        } else if (semantic == "TEXCOORD") {
            if (set < 0 || set >= kMaxTexcoordSets) return;
            // Sets may come in any order or with gaps: if set 2 comes first, the list grows to
            // three entries and sets 0 and 1 stay empty, with offset -1 and no source.
            if (primitive.texcoords.size() <= size_t(set)) primitive.texcoords.resize(size_t(set) + 1);
            primitive.texcoords[size_t(set)] = read;
        } else if (semantic == "NORMAL" && set == 0) {
            primitive.normal = read;
        } else if (semantic == "COLOR" && set == 0) {
            primitive.color = read;
        }
    });
    const int k = primitive.k;
    // Every input must have an offset inside its group, and the vertices a
    // position source.
    if (!inputsRead || k == 0 || !positions || primitive.vertexOffset < 0) return false;
    // An offset of k or more would read from the next group and, in the last group, past the end
    // of the list.
    for (const TPrimitiveInput* input : {&primitive.normal, &primitive.color})
        if (input->offset >= k) return false;
    if (primitive.vertexOffset >= k) return false;
    for (const TPrimitiveInput& input : primitive.texcoords)
        if (input.offset >= k) return false;

    int64_t n = 0;
    element->QueryInt64Attribute("count", &n);
    if (n < 0 || n > kMaxDaeCount) return false;
    int64_t needed = 0;
    switch (kind) {
    // With three inputs and two triangles this is 3 * 3 * 2 = 18 indices.
    case 4: needed = 3 * k * n; break;
    case 2: needed = 2 * k * n; break;
    case 5:
    // The count is taken as the number of triangles in one strip or fan, and n triangles share n +
    // 2 corners: k = 2 and n = 4 need 2 * 6 = 12 indices.
    case 6: needed = k * (n + 2); break;
    // A line strip of n segments has n + 1 points.
    default: needed = k * (n + 1); break;
    }
    // Triangles or lines with a count of 0 need no indices and are refused here, so the builder
    // always has at least one group.
    if (needed <= 0 || needed > kMaxDaeCount) return false;
    // One value past those needed shows a "p" longer than the count says;
    // a second "p" is never read either.
    const TDaeElement* p = Child(element, "p");
    // The cap keeps the request within what ParseInts accepts. When needed is already at the limit
    // no extra value is read, and only a second "p" can then show a surplus.
    if (!ParseInts(Text(p), std::min<int64_t>(needed + 1, kMaxDaeCount), primitive.values)) return false;
    if (int64_t(primitive.values.size()) < needed) return false;
    surplus = int64_t(primitive.values.size()) > needed || (p && p->NextSiblingElement("p"));
    // Cuts off the extra value, which leaves a whole number of groups of k indices;
    // BuildPrimitiveMesh relies on that when it divides by k.
    primitive.values.resize(size_t(needed));
    return BuildPrimitiveMesh(geometryId, *positions, primitive, material);
}

// Turns each group of k indices into one 16-bit index and makes a new vertex only for a
// combination not seen before. The mesh is registered and stored after the last group, so a
// failure on the way leaves no partial mesh behind.
bool TDaeDocument::BuildPrimitiveMesh(const str& geometryId, const TDaeSource& positions,
                                      const TPrimitive& primitive, const str& material)
{
    // A normal input wins over a colour input; the lowest texture set with
    // a source gives the texture coordinates.
    const TPrimitiveInput color = primitive.normal.offset >= 0 ? TPrimitiveInput{} : primitive.color;
    // The one input besides position and texture that is used. If the primitive has neither
    // normals nor colours, it is an empty normal input and the normals come out as 0.
    const TPrimitiveInput& second = color.offset >= 0 ? color : primitive.normal;
    TPrimitiveInput texcoord;
    for (const TPrimitiveInput& input : primitive.texcoords)
        if (input.source) {
            texcoord = input;
            break;
        }
    const bool colorFormat = color.offset >= 0;
    const size_t k = size_t(primitive.k);
    const size_t groups = primitive.values.size() / k;
    // The indices are paid for before anything is allocated. The vertices follow after the loop,
    // when their number is known.
    if (!Spend(int64_t(groups) * int64_t(sizeof(uint16_t)), "a primitive")) return false;

    std::unordered_map<TVertexKey, uint16_t, TVertexKeyHash> keys;
    keys.reserve(std::min<size_t>(groups, kMaxPrimitiveVertices));
    // Maps a position index to the vertices made from it. Skin weights are given per position, and
    // one position can be split into several vertices by differing normals or texture coordinates.
    std::unordered_map<int32_t, std::vector<uint16_t>> origins;
    std::vector<TMeshVertex> normalVertices;
    std::vector<TColorVertex> colorVertices;
    std::vector<uint16_t> indices;
    indices.reserve(groups);
    // A texture source with a single component leaves v at 0; without this test the flip below
    // would turn the missing value into 1.
    const bool hasV = texcoord.source && texcoord.source->components.size() >= 2;

    for (size_t g = 0; g < groups; ++g) {
        const size_t base = g * k;
        TVertexKey key;
        if (!InputIndex(primitive.values, base, primitive.vertexOffset, &positions, key.position) ||
            !InputIndex(primitive.values, base, second.offset, second.source, key.normal) ||
            !InputIndex(primitive.values, base, texcoord.offset, texcoord.source, key.texcoord))
            return false;
        auto found = keys.find(key);
        if (found != keys.end()) {
            indices.push_back(found->second);
            continue;
        }
        // Checked only for a new combination, so a primitive with exactly 65,536 vertices can go
        // on reusing them. The last of these gets index 65535, the highest a uint16_t holds.
        if (keys.size() >= size_t(kMaxPrimitiveVertices)) {
            DebugOut(StrPrintf("TDaeDocument : Geometry %s needs more than %d vertices in one primitive; not built",
                               LogSafeName(geometryId.c_str()).c_str(), kMaxPrimitiveVertices));
            return false;
        }
        // The table size before the insertion is the number of the new vertex, and it matches the
        // place the vertex takes in the vertex list below.
        const uint16_t index = uint16_t(keys.size());
        keys.emplace(key, index);
        origins[key.position].push_back(index);
        indices.push_back(index);

        const float x = positions.Get(key.position, 0) * m_unitScale;
        const float y = positions.Get(key.position, 1) * m_unitScale;
        const float z = positions.Get(key.position, 2) * m_unitScale;
        float u = 0, v = 0;
        if (texcoord.source) {
            u = texcoord.source->Get(key.texcoord, 0);
            // Flips the vertical texture axis: 0.25 in the document becomes 0.75 in the mesh.
            if (hasV) v = 1.0f - texcoord.source->Get(key.texcoord, 1);
        }
        auto component = [&](int c) { return second.source ? second.source->Get(key.normal, c) : 0.0f; };
        if (colorFormat) {
            TColorVertex vertex;
            vertex.x = x, vertex.y = y, vertex.z = z;
            // The colour is built from the first three components, with alpha set to 0 whatever
            // the source holds.
            vertex.color = TColor32::FromColor(TColor(component(0), component(1), component(2), 0.0f)).GetValue();
            vertex.u = u, vertex.v = v;
            colorVertices.push_back(vertex);
        } else {
            TMeshVertex vertex;
            vertex.x = x, vertex.y = y, vertex.z = z;
            vertex.nx = component(0), vertex.ny = component(1), vertex.nz = component(2);
            vertex.u = u, vertex.v = v;
            normalVertices.push_back(vertex);
        }
    }
    const size_t vertexCount = keys.size();
    // Colour vertices are charged at the size of TMeshVertex as well. When the budget refuses, the
    // finished lists are simply dropped.
    if (!Spend(int64_t(vertexCount) * int64_t(sizeof(TMeshVertex)), "a primitive")) return false;

    std::shared_ptr<TMeshImpl> mesh =
        colorFormat ? std::make_shared<TMeshImpl>(geometryId, std::move(colorVertices), indices, primitive.kind)
                    : std::make_shared<TMeshImpl>(geometryId, std::move(normalVertices), indices, primitive.kind);
    RegisterUnique(geometryId, mesh);
    // Keyed by the address of the mesh, which BuildSkinMesh looks up through the entry stored on
    // the next line.
    m_vertexOrigins[mesh.get()] = std::move(origins);
    m_geometryEntries[std::string(View(geometryId))].push_back({mesh, material, str(), str()});
    m_meshes.PushBack(mesh);
    return true;
}

bool TDaeDocument::CopyGeometryEntries(const str& geometryId, TEntryList& entries)
{
    auto it = m_geometryEntries.find(View(geometryId));
    // A geometry that was never read or gave no mesh makes the caller fail. One of which only some
    // primitives could be built still hands over those.
    if (it == m_geometryEntries.end() || it->second.empty()) return false;
    if (!SpendEntries(it->second.size())) return false;
    entries.insert(entries.end(), it->second.begin(), it->second.end());
    return true;
}

// Reads the controller on its first use and keeps the resulting skins under its id, so further
// instances get copies of the entries that refer to the same meshes.
bool TDaeDocument::InstanceController(const str& controllerId, const str& skeletonRoot, TEntryList& entries)
{
    const std::string_view id = View(controllerId);
    auto it = m_controllerEntries.find(id);
    if (it == m_controllerEntries.end()) {
        // A controller is read once; one that made nothing stays without
        // entries.
        if (m_controllersRead.count(id)) return false;
        const TDaeElement* found = nullptr;
        ForEach(m_root, "library_controllers", [&](const TDaeElement* library) {
            ForEach(library, "controller", [&](const TDaeElement* controller) {
                if (!found && Attr(controller, "id") == id) found = controller;
            });
        });
        if (!found) return false;
        // Marked before the reading starts, so a controller that fails is not read again for the
        // next instance.
        m_controllersRead.emplace(id);
        const bool result = ReadController(found);
        it = m_controllerEntries.find(id);
        if (it == m_controllerEntries.end()) return result;
    }
    if (!SpendEntries(it->second.size())) return false;
    for (const TDaeMeshEntry& entry : it->second) {
        entries.push_back(entry);
        // The root is set on the copy only. The stored entry keeps an empty skeleton, which lets
        // other instances use the same controller with another root.
        entries.back().skeleton = skeletonRoot;
    }
    return true;
}

bool TDaeDocument::ReadController(const TDaeElement* controller)
{
    const TDaeElement* skin = Child(controller, "skin");
    // A controller without a skin, such as a morph, is not read and counts as failed.
    if (!skin) return false;
    TEntryList geometry;
    // Finds only geometry that is already built, which is why ReadGeometries has to run before any
    // controller is instanced.
    if (!CopyGeometryEntries(ToStr(DropFirst(Attr(skin, "source"))), geometry)) return false;
    const str id = ToStr(Attr(controller, "id"));
    bool result = true;
    for (const TDaeMeshEntry& entry : geometry) result = ReadSkin(id, skin, entry) && result;
    return result;
}

bool TDaeDocument::ReadSkin(const str& controllerId, const TDaeElement* skin, const TDaeMeshEntry& entry)
{
    bool result = true;
    ForEach(skin, "source", [&](const TDaeElement* source) { result = ReadSource(source) && result; });
    TMat4 bindShape;
    // The translation is brought to the same unit as the mesh vertices, which were scaled when
    // they were built.
    if (const TDaeElement* matrix = Child(skin, "bind_shape_matrix"))
        if (!ParseMatrix(Text(matrix), m_unitScale, bindShape)) return false;
    const TDaeElement* vertexWeights = Child(skin, "vertex_weights");
    const TDaeElement* joints = Child(skin, "joints");
    if (!vertexWeights || !joints) return false;

    int k = 0, jointPosition = -1, weightPosition = -1;
    const TDaeSource* weights = nullptr;
    ForEach(vertexWeights, "input", [&](const TDaeElement* input) {
        const std::string_view semantic = Attr(input, "semantic");
        if (semantic == "JOINT") {
            // The place of an index within its group follows from the order of the inputs: JOINT
            // followed by WEIGHT gives places 0 and 1 and k = 2.
            jointPosition = k;
        } else if (semantic == "WEIGHT") {
            weightPosition = k;
            weights = GetFloatSource(input);
        }
        ++k;
    });
    const TDaeElement* vcountElement = Child(vertexWeights, "vcount");
    const TDaeElement* vElement = Child(vertexWeights, "v");
    // Without these lists there is nothing to bind, so no skin is made; the result then depends
    // only on how the sources were read.
    if (!vcountElement || !vElement) return result;

    std::vector<int32_t> v, vcount;
    int64_t count = 0;
    vertexWeights->QueryInt64Attribute("count", &count);
    // The length of "v" is not stated in the document, so all of it is read and checked against
    // vcount later. A negative count is refused first, as -1 would make ParseInts read every word.
    if (!ParseInts(Text(vElement), -1, v) || count < 0 || !ParseInts(Text(vcountElement), count, vcount))
        return false;
    const TDaeSource* jointNames = nullptr;
    const TDaeSource* inverseBind = nullptr;
    ForEach(joints, "input", [&](const TDaeElement* input) {
        const std::string_view semantic = Attr(input, "semantic");
        if (semantic == "JOINT") jointNames = GetNameSource(input);
        if (semantic == "INV_BIND_MATRIX") inverseBind = GetFloatSource(input);
    });
    if (!inverseBind || !weights || jointPosition < 0) return result;
    // Built even when a source failed, as long as the ones needed here were found; the failure
    // still shows in the returned result.
    return BuildSkinMesh(controllerId, entry, bindShape, *inverseBind, *weights, jointNames, k, jointPosition,
                         weightPosition, vcount, v) &&
           result;
}

// Prepares one matrix per joint and one weight record per mesh vertex, then makes the skinned mesh
// from them. Weights arrive per position of the geometry and reach the vertices through the
// origins saved by BuildPrimitiveMesh.
bool TDaeDocument::BuildSkinMesh(const str& controllerId, const TDaeMeshEntry& entry, const TMat4& bindShape,
                                 const TDaeSource& inverseBind, const TDaeSource& weights,
                                 const TDaeSource* jointNames, int k, int jointPosition, int weightPosition,
                                 const std::vector<int32_t>& vcount, const std::vector<int32_t>& v)
{
    // Slots are 16-bit: more bind matrices could never be reached.
    if (inverseBind.count > kMaxSkeletonBones) {
        DebugOut(StrPrintf("TDaeDocument : Controller %s has more than %d bind matrices; not built",
                           LogSafeName(controllerId.c_str()).c_str(), kMaxSkeletonBones));
        return false;
    }
    const int vertexCount = entry.mesh ? entry.mesh->GetVertexCount() : 0;
    const int64_t names = jointNames ? jointNames->count : 0;
    // Matrices, vertices, weight records and names are paid for together before any of them is
    // allocated.
    if (!Spend(inverseBind.count * int64_t(sizeof(TMat4) + sizeof(TSkinBone)) +
                   int64_t(vertexCount) * int64_t(2 * sizeof(TMeshVertex) + sizeof(TSkinWeights)) +
                   names * int64_t(sizeof(str) + kMaxDaeNameChars),
               "a skin"))
        return false;

    std::vector<TMat4> binds;
    binds.reserve(size_t(inverseBind.count));
    for (int64_t i = 0; i < inverseBind.count; ++i) {
        TMat4 m = ReadMatrix(inverseBind, i, 1.0f);
        // The stored matrix is an inverse, so it is inverted, its translation scaled and the
        // result inverted back. At scale 0.01 a pure shift of -200 becomes 200, then 2, then -2.
        // At scale 1 both inversions, and their rounding, are skipped.
        if (m_unitScale != 1.0f) {
            m = m.Inverse();
            for (int row = 0; row < 3; ++row) m.At(row, 3) *= m_unitScale;
            m = m.Inverse();
        }
        // The bind shape is folded into each joint's matrix, so the skin does not have to carry it
        // separately.
        binds.push_back(TMat4::Multiply(m, bindShape));
    }

    std::vector<TSkinWeights> records(static_cast<size_t>(vertexCount));
    // Stands in for a mesh without saved origins. It is static because the reference below has to
    // outlive this statement; with it, no vertex receives weights.
    static const std::unordered_map<int32_t, std::vector<uint16_t>> kNoOrigins;
    auto originsIt = m_vertexOrigins.find(entry.mesh.get());
    const auto& origins = originsIt == m_vertexOrigins.end() ? kNoOrigins : originsIt->second;
    struct TInfluence {
        uint16_t joint;
        float weight;
    };
    std::vector<TInfluence> influences;
    int64_t r = 0;
    for (size_t j = 0; j < vcount.size(); ++j) {
        const int64_t c = vcount[j];
        // The whole run of this position is checked against the list before any of it is read, so
        // the reads in the inner loop need no check of their own.
        if (c < 0 || r + int64_t(k) * c > int64_t(v.size())) return false;
        // The controller covers all positions of the geometry, but this mesh holds only one
        // primitive of it. Positions it does not use are skipped, while r still moves past their
        // values.
        auto meshVertices = origins.find(int32_t(j));
        if (meshVertices != origins.end() && !meshVertices->second.empty()) {
            if (c > TSkinWeights::kSlots) m_manyInfluences = true;
            influences.clear();
            for (int64_t l = 0; l < c; ++l) {
                // With k = 2 and r = 10, the second influence starts at 10 + 1 * 2 = 12: the joint
                // is v[12] and the weight index v[13] when JOINT comes first.
                const size_t at = size_t(r + l * k);
                const int32_t weightIndex = weightPosition >= 0 ? v[at + size_t(weightPosition)] : -1;
                if (weightIndex < 0 || weightIndex >= weights.count) return false;
                const float weight = weights.Get(weightIndex, 0);
                // A weight that is not a number would break the ordering std::sort depends on, so
                // it counts as 0.
                influences.push_back({uint16_t(v[at + size_t(jointPosition)]), std::isnan(weight) ? 0.0f : weight});
            }
            // Heaviest first, so that cutting the list to the available slots drops the smallest
            // weights. Equal weights are ordered by joint number, which keeps the choice the same
            // on each run.
            std::sort(influences.begin(), influences.end(), [](const TInfluence& a, const TInfluence& b) {
                return a.weight > b.weight || (a.weight == b.weight && a.joint > b.joint);
            });
            const size_t kept = std::min<size_t>(influences.size(), TSkinWeights::kSlots);
            float sum = 0;
            for (size_t i = 0; i < kept; ++i) sum += influences[i].weight;
            TSkinWeights record;
            // If the weights add up to 0 or to infinity they cannot be normalised, and the
            // vertices get the default record.
            if (sum > 0 && std::isfinite(sum)) {
                for (size_t i = 0; i < kept; ++i) {
                    record.bones[i] = influences[i].joint;
                    // Dividing by the sum of the kept weights makes them add up to 1 again: 0.5,
                    // 0.25 and 0.05 sum to 0.8 and become 0.625, 0.3125 and 0.0625.
                    record.weights[i] = influences[i].weight / sum;
                }
                for (size_t i = kept; i < size_t(TSkinWeights::kSlots); ++i) record.weights[i] = 0;
            }
            // Each vertex split off from this position gets the same record, so the copies move
            // together and no seam opens.
            for (uint16_t index : meshVertices->second)
                if (index < records.size()) records[index] = record;
        }
        // Has to run for skipped positions too, otherwise the following ones would read the wrong
        // influences.
        r += int64_t(k) * c;
    }

    std::vector<str> boneNames;
    boneNames.reserve(size_t(names));
    // Names are optional: without a name source the count is 0, the loop does not run and the list
    // stays empty.
    for (int64_t i = 0; i < names; ++i) boneNames.push_back(jointNames->GetName(i, 0));

    auto skin = std::make_shared<TSkinMesh>(controllerId, entry.mesh, records, binds, boneNames);
    RegisterUnique(controllerId, skin);
    // The material symbol carries over from the plain mesh. Skeleton and node stay empty here;
    // InstanceController sets the skeleton on its copies.
    m_controllerEntries[std::string(View(controllerId))].push_back({skin, entry.material, str(), str()});
    m_meshes.PushBack(skin);
    return true;
}

}  // namespace TR50
