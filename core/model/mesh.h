// TMesh, the mesh asset: one vertex array in one of the renderer's two mesh
// vertex layouts, 16-bit indices and a primitive type; it draws itself
// through the renderer's indexed draw under whatever effect, texture and
// matrices its caller has set. TMeshImpl owns its arrays; the skinned mesh
// is a second implementation.
//
// Meshes come from Mesh messages of model files (CreateMesh, which checks
// them) and from the COLLADA reader (the TMeshImpl constructors). A mesh
// never reads outside its arrays: CreateMesh refuses a mesh whose indices
// reach beyond its vertices, and normal generation skips such triangles.
// A mesh made from a message holds at most about twice the message's bytes
// (a 32-byte vertex takes at least 19 message bytes, a 2-byte index at
// least 1).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/asset/asset.h"
#include "core/base/str.h"
#include "core/proto/mesh.pb.h"
#include "core/render/drawcache.h"

namespace TR50 {

// Renderer vertex type 0 (32 bytes): position, normal, texture coordinate.
// Mesh vertex format code 1.
using TMeshVertex = TVertexNormalTex;
// Renderer vertex type 1 (24 bytes): position, packed ARGB colour, texture
// coordinate. Mesh vertex format code 2.
using TColorVertex = TVertexColorTex;

class TMesh : public TAsset {
public:
    // The short name of the Mesh message, not the registered asset name.
    explicit TMesh(const str& name);

    static void ClassId();
    // "TMesh" for every mesh implementation.
    const char* GetClassName() const override { return "TMesh"; }
    // The TMesh and TAsset identities, else the linked asset's answer.
    bool IsKindOf(TAssetClassId id) const override;
    // The TMesh and TAsset identities only.
    bool IsA(TAssetClassId id) const override;

    // The asset this mesh stands for (a skinned mesh's); empty here.
    virtual TAssetPtr GetLinkedAsset() const;
    // Draws every index once per pass of the current effect chain.
    virtual void Draw() = 0;
    // The first index; null when the mesh has none.
    virtual const uint16_t* GetIndices() const = 0;
    virtual int GetIndexCount() const = 0;
    // The normal-format vertices, or null.
    virtual const TMeshVertex* GetVertices() const = 0;
    // The colour-format vertices, or null.
    virtual const TColorVertex* GetVertexData2() const = 0;
    virtual int GetVertexCount() const = 0;
    // Writes the mesh into a Mesh message; nothing here.
    virtual void ToProtoBuf(DoRurodEri::Mesh& message) const;

    const str& GetName() const { return m_name; }

private:
    str m_name;
};

using TMeshPtr = std::shared_ptr<TMesh>;

class TMeshImpl : public TMesh {
public:
    // Colour format: takes the vertices, copies the indices; loaded.
    TMeshImpl(const str& name, std::vector<TColorVertex> vertices, const std::vector<uint16_t>& indices,
              int primitive);
    // Normal format: the same, then GenerateNormals over the vertices.
    TMeshImpl(const str& name, std::vector<TMeshVertex> vertices, const std::vector<uint16_t>& indices,
              int primitive);

    bool DoLoad() override { return true; }
    // Hands the vertices unconverted to TRenderer::DrawIndexedVertices; sets
    // no effect or matrix. A mesh without indices or vertices draws nothing.
    void Draw() override;
    const uint16_t* GetIndices() const override;
    int GetIndexCount() const override { return int(m_indices.size()); }
    const TMeshVertex* GetVertices() const override;
    const TColorVertex* GetVertexData2() const override;
    int GetVertexCount() const override { return m_vertexCount; }
    // Fields 1 name, 2 vertices, 3 vertex format (1 normal, 2 colour),
    // 4 indices, 5 primitive.
    void ToProtoBuf(DoRurodEri::Mesh& message) const override;

    // The Direct3D primitive type (1 to 6).
    int GetPrimitive() const { return m_primitive; }

private:
    int m_primitive;
    bool m_normalFormat;
    std::vector<TMeshVertex> m_normalVertices;
    std::vector<TColorVertex> m_colorVertices;
    std::vector<uint16_t> m_indices;
    int m_vertexCount;
};

// Fills in the normals that are exactly (0, 0, 0) for triangle lists,
// strips and fans: each such vertex gets the sum of the unnormalised face
// normals (p2 - p1) x (p3 - p1) of the triangles it is a corner of, so
// larger triangles weigh more, then normalised; one that no triangle
// touches stays zero. Given normals are never changed. Triangles with a
// corner index at or beyond count are skipped; fewer than three indices
// make no triangle. Other primitive types change nothing.
void GenerateNormals(TMeshVertex* vertices, int count, const uint16_t* indices, int indexCount, int primitive);

// Mesh message primitive codes 1 to 6 <-> Direct3D primitive types 4, 6, 5,
// 2, 3, 1. An unknown code reads as the triangle fan; an unknown type is
// written as code 2.
int MeshPrimitiveFromMessage(int code);
int MeshPrimitiveToMessage(int primitive);

// Vertex message fields 1 position, 2 normal, 3 texture coordinate (4 is
// ignored), and for the colour format 1, 4 the packed colour word, 3 (2 is
// ignored). An absent sub-message reads as zeros.
TMeshVertex VertexFromMessage(const DoRurodEri::Vertex& message);
TColorVertex ColorVertexFromMessage(const DoRurodEri::Vertex& message);
void VertexToMessage(const TMeshVertex& vertex, DoRurodEri::Vertex* message);
void ColorVertexToMessage(const TColorVertex& vertex, DoRurodEri::Vertex* message);

// The mesh a Mesh message describes, registered with the asset manager (if
// one exists) under prefix + "<" + name + ">", where prefix is the asset
// name prefix of the container being loaded. Empty without a line when the
// message has no vertices; empty with a log line for a vertex format other
// than 1 or 2 and for an index (cut to 16 bits) at or beyond the vertex
// count.
TMeshPtr CreateMesh(const str& prefix, const DoRurodEri::Mesh& message);

}  // namespace TR50
