// Meshes: the two vertex formats, normal generation, drawing and the Mesh
// message in both directions.
#include "core/model/mesh.h"

#include <cmath>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/model/modelconvert.h"
#include "core/model/modelproblems.h"
#include "core/render/renderer.h"
#include "platform/gpudevice.h"

namespace TR50 {

TMesh::TMesh(const str& name) : m_name(name) {}

void TMesh::ClassId() {}

bool TMesh::IsKindOf(TAssetClassId id) const
{
    if (id == &TMesh::ClassId || id == &TAsset::ClassId) return true;
    // The plain mesh has no linked asset, so other identities get false here. An implementation
    // that overrides GetLinkedAsset also answers to the identities of its linked asset.
    TAssetPtr linked = GetLinkedAsset();
    return linked && linked->IsKindOf(id);
}

bool TMesh::IsA(TAssetClassId id) const
{
    // The linked asset is left out on purpose of the test: a mesh can be IsKindOf a class through
    // its link and still not be IsA of it.
    return id == &TMesh::ClassId || id == &TAsset::ClassId;
}

TAssetPtr TMesh::GetLinkedAsset() const
{
    return nullptr;
}

void TMesh::ToProtoBuf(DoRurodEri::Mesh&) const {}

// ---------------------------------------------------------------------------

TMeshImpl::TMeshImpl(const str& name, std::vector<TColorVertex> vertices, const std::vector<uint16_t>& indices,
                     int primitive)
    : TMesh(name),
      m_primitive(primitive),
      m_normalFormat(false),
      m_colorVertices(std::move(vertices)),
      m_indices(indices),
      m_vertexCount(int(m_colorVertices.size()))
{
    // The data is complete once the constructor has run, so the asset is marked loaded at once and
    // DoLoad has nothing to read.
    SetLoadState(kLoaded);
}

// The count is read from the member, because the parameter is empty after the move. This relies on
// m_vertexCount being declared after the vertex arrays, since members are initialised in the order
// of their declaration.
TMeshImpl::TMeshImpl(const str& name, std::vector<TMeshVertex> vertices, const std::vector<uint16_t>& indices,
                     int primitive)
    : TMesh(name),
      m_primitive(primitive),
      m_normalFormat(true),
      m_normalVertices(std::move(vertices)),
      m_indices(indices),
      m_vertexCount(int(m_normalVertices.size()))
{
    SetLoadState(kLoaded);
    GenerateNormals(m_normalVertices.data(), m_vertexCount, GetIndices(), GetIndexCount(), m_primitive);
}

const uint16_t* TMeshImpl::GetIndices() const
{
    return m_indices.empty() ? nullptr : m_indices.data();
}

const TMeshVertex* TMeshImpl::GetVertices() const
{
    // Null can mean two things: the mesh has the colour format, or it has no vertices.
    // GetVertexData2 mirrors this, so at most one of the two returns an array.
    return m_normalFormat && !m_normalVertices.empty() ? m_normalVertices.data() : nullptr;
}

const TColorVertex* TMeshImpl::GetVertexData2() const
{
    return !m_normalFormat && !m_colorVertices.empty() ? m_colorVertices.data() : nullptr;
}

void TMeshImpl::Draw()
{
    if (m_indices.empty() || m_vertexCount == 0) return;
    TVertexSet set = m_normalFormat ? TVertexSet(m_normalVertices.data(), m_vertexCount)
                                    : TVertexSet(m_colorVertices.data(), m_vertexCount, false);
    TRenderer::Instance()->DrawIndexedVertices(m_primitive, set, m_indices.data(), GetIndexCount());
}

void TMeshImpl::ToProtoBuf(DoRurodEri::Mesh& message) const
{
    message.set_name(GetName().c_str(), size_t(GetName().ByteLength()));
    message.set_primitive(DoRurodEri::PrimitiveType(MeshPrimitiveToMessage(m_primitive)));
    for (uint16_t index : m_indices) message.add_indices(index);
    if (m_normalFormat) {
        // Normals filled in by the constructor are written like given ones, so a mesh read back
        // keeps them and GenerateNormals has less to do.
        for (const TMeshVertex& v : m_normalVertices) VertexToMessage(v, message.add_vertices());
        message.set_vertex_type(DoRurodEri::POSITION_NORMAL_UV);
    } else {
        for (const TColorVertex& v : m_colorVertices) ColorVertexToMessage(v, message.add_vertices());
        message.set_vertex_type(DoRurodEri::POSITION_COLOR_UV);
    }
}

// ---------------------------------------------------------------------------

void GenerateNormals(TMeshVertex* vertices, int count, const uint16_t* indices, int indexCount, int primitive)
{
    if (primitive != kPrimTriangleList && primitive != kPrimTriangleStrip && primitive != kPrimTriangleFan) return;
    if (!vertices || count <= 0) return;
    // The zero normals are marked before the summing starts. Once a face has been added, a normal
    // is no longer zero, and testing it again would drop the faces that follow.
    std::vector<bool> flagged(size_t(count), false);
    bool any = false;
    for (int v = 0; v < count; ++v) {
        const TMeshVertex& mv = vertices[v];
        if (mv.nx == 0 && mv.ny == 0 && mv.nz == 0) flagged[size_t(v)] = any = true;
    }
    if (!any || !indices) return;

    auto position = [&](int v) { return TVec3(vertices[v].x, vertices[v].y, vertices[v].z); };
    auto addFace = [&](int p1, int p2, int p3) {
        int corner[3] = {indices[p1], indices[p2], indices[p3]};
        // The three corners are checked before anything is written, so a triangle with one bad
        // index adds nothing to its other two corners either.
        for (int c : corner)
            if (c >= count) return;
        TVec3 a = position(corner[0]);
        // The cross product is left unnormalised; its length is twice the triangle's area. Corners
        // (0,0,0), (2,0,0), (0,2,0) give (0,0,4), while the same shape with sides of 1 gives
        // (0,0,1) and so pulls a shared normal a quarter as much.
        TVec3 n = (position(corner[1]) - a).Cross(position(corner[2]) - a);
        for (int c : corner) {
            // A corner with a given normal is skipped, but the face still counts for the flagged
            // corners beside it.
            if (!flagged[size_t(c)]) continue;
            vertices[c].nx += n.x;
            vertices[c].ny += n.y;
            vertices[c].nz += n.z;
        }
    };
    // i + 2 < indexCount: the last triangle's third corner is in the array.
    for (int i = 0; i + 2 < indexCount;) {
        // Left-over indices make no triangle: a list of 7 indices uses 0 to 5 and stops at i = 6.
        if (primitive == kPrimTriangleList) {
            addFace(i, i + 1, i + 2);
            i += 3;
        } else if (primitive == kPrimTriangleStrip) {
            // The winding of a strip alternates. Odd triangles swap their first two corners, so i
            // = 1 takes positions 2, 1, 3 and its normal faces the same side as that of triangle
            // 0. Without the swap neighbouring faces would cancel out.
            if (i % 2 == 0) addFace(i, i + 1, i + 2);
            else addFace(i + 1, i, i + 2);
            ++i;
        } else {
            // Triangles of a fan share the first index: 5 indices give (0,1,2), (0,2,3) and
            // (0,3,4).
            addFace(0, i + 1, i + 2);
            ++i;
        }
    }
    for (int v = 0; v < count; ++v) {
        if (!flagged[size_t(v)]) continue;
        // In double: faces of very small (denormal) extent sum to a normal
        // whose squares vanish in float, and a float normalisation then
        // leaves it short of unit length.
        const double x = vertices[v].nx, y = vertices[v].ny, z = vertices[v].nz;
        const double length = std::sqrt(x * x + y * y + z * z);
        // Squares of finite floats neither overflow nor vanish in double, so this fails only for a
        // sum of exactly zero or one with an infinite or NaN part. A sum of (3, 0, 4) has length 5
        // and becomes (0.6, 0, 0.8).
        if (length > 0.0 && std::isfinite(length)) {
            vertices[v].nx = float(x / length);
            vertices[v].ny = float(y / length);
            vertices[v].nz = float(z / length);
            continue;
        }
        TVec3 n(vertices[v].nx, vertices[v].ny, vertices[v].nz);
        n.Normalize();
        vertices[v].nx = n.x;
        vertices[v].ny = n.y;
        vertices[v].nz = n.z;
    }
}

int MeshPrimitiveFromMessage(int code)
{
    switch (code) {
    case 1: return kPrimTriangleList;
    case 2: return kPrimTriangleFan;
    case 3: return kPrimTriangleStrip;
    case 4: return kPrimLineList;
    case 5: return kPrimLineStrip;
    case 6: return kPrimPointList;
    // An unknown code is not kept: 9 reads as the fan and is written back as 2.
    default: return kPrimTriangleFan;
    }
}

int MeshPrimitiveToMessage(int primitive)
{
    switch (primitive) {
    case kPrimTriangleList: return 1;
    case kPrimTriangleStrip: return 3;
    case kPrimLineList: return 4;
    case kPrimLineStrip: return 5;
    case kPrimPointList: return 6;
    // The fan has no case of its own and gets its code 2 here, together with unknown types.
    default: return 2;
    }
}

TMeshVertex VertexFromMessage(const DoRurodEri::Vertex& message)
{
    TVec3 p = Vec3FromMessage(message.position());
    TVec3 n = Vec3FromMessage(message.normal());
    TVec2 uv = Vec2FromMessage(message.uv());
    // The values are matched to the members by position, so this order must follow the layout of
    // the vertex struct.
    return TMeshVertex{p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y};
}

TColorVertex ColorVertexFromMessage(const DoRurodEri::Vertex& message)
{
    TVec3 p = Vec3FromMessage(message.position());
    TVec2 uv = Vec2FromMessage(message.uv());
    return TColorVertex{p.x, p.y, p.z, ColorWordFromMessage(message.color()), uv.x, uv.y};
}

void VertexToMessage(const TMeshVertex& vertex, DoRurodEri::Vertex* message)
{
    Vec3ToMessage(TVec3(vertex.x, vertex.y, vertex.z), message->mutable_position());
    Vec3ToMessage(TVec3(vertex.nx, vertex.ny, vertex.nz), message->mutable_normal());
    Vec2ToMessage(TVec2(vertex.u, vertex.v), message->mutable_uv());
}

void ColorVertexToMessage(const TColorVertex& vertex, DoRurodEri::Vertex* message)
{
    Vec3ToMessage(TVec3(vertex.x, vertex.y, vertex.z), message->mutable_position());
    ColorWordToMessage(vertex.color, message->mutable_color());
    Vec2ToMessage(TVec2(vertex.u, vertex.v), message->mutable_uv());
}

TMeshPtr CreateMesh(const str& prefix, const DoRurodEri::Mesh& message)
{
    str name(message.name().data(), int(message.name().size()));
    int primitive = MeshPrimitiveFromMessage(message.primitive());
    std::vector<uint16_t> indices(size_t(message.indices_size()));
    // The cut to 16 bits happens before the range check below, which therefore sees the cut value:
    // 65537 becomes 1 and passes in a mesh of two or more vertices.
    for (int i = 0; i < message.indices_size(); ++i) indices[size_t(i)] = uint16_t(message.indices(i));
    const int count = message.vertices_size();
    if (count == 0) {
        ReportModelProblem(StrPrintf("TMeshImpl : Mesh %s has no vertices", LogSafeName(name.c_str()).c_str()), false);
        return nullptr;
    }

    const int format = message.vertex_type();
    if (format != 1 && format != 2) {
        ReportModelProblem(StrPrintf("TMeshImpl : Attempt to create a mesh with unknown vertex type %d", format));
        return nullptr;
    }
    // One bad index refuses the whole mesh, before any vertex is converted. Draw hands the indices
    // on without a check of its own, so it depends on this loop for meshes from messages.
    for (uint16_t index : indices) {
        if (index >= count) {
            ReportModelProblem(StrPrintf("TMeshImpl : Mesh %s has an index beyond its %d vertices",
                                         LogSafeName(name.c_str()).c_str(), count));
            return nullptr;
        }
    }

    TMeshPtr mesh;
    if (format == 1) {
        std::vector<TMeshVertex> vertices(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) vertices[size_t(i)] = VertexFromMessage(message.vertices(i));
        // This constructor also generates normals. A vertex message without a normal reads as (0,
        // 0, 0), which marks it for filling in.
        mesh = std::make_shared<TMeshImpl>(name, std::move(vertices), indices, primitive);
    } else {
        std::vector<TColorVertex> vertices(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) vertices[size_t(i)] = ColorVertexFromMessage(message.vertices(i));
        mesh = std::make_shared<TMeshImpl>(name, std::move(vertices), indices, primitive);
    }
    // Refused meshes have returned by now, so they are not registered. With prefix "car" and name
    // "wheel" the asset is called "car<wheel>". Without a manager the mesh is still returned, just
    // not registered.
    if (TAssetManager* manager = TAssetManager::Instance())
        manager->RegisterAsset(prefix + "<" + name + ">", mesh, false);
    return mesh;
}

}  // namespace TR50
