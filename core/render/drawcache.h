// TVertexSet, the descriptor through which vertex data travels from drawing
// code to the device, the quad builders of 2-D drawing, and TDrawCache,
// which collects consecutive triangle lists with the same states and
// texture into one buffer and hands them to the renderer as one draw when
// something changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/color.h"
#include "core/base/matrix.h"
#include "core/base/vector.h"
#include "platform/zeroedbytes.h"

namespace TR50 {

class TRendererImpl;

// Vertex type 0: position, normal, texture coordinate (32 bytes); all zero
// when made without values.
struct TVertexNormalTex {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    float u = 0, v = 0;
};
// Vertex types 1 and 2 (2 is the 2-D type): position, A8R8G8B8 colour,
// texture coordinate (24 bytes).
struct TVertexColorTex {
    float x = 0, y = 0, z = 0;
    uint32_t color = 0;
    float u = 0, v = 0;
};
// Vertex type 3: screen position with rhw, colour, texture coordinate
// (28 bytes).
struct TVertexScreen {
    float x = 0, y = 0, z = 0, rhw = 0;
    uint32_t color = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(TVertexNormalTex) == 32 && sizeof(TVertexColorTex) == 24 && sizeof(TVertexScreen) == 28,
              "vertex layouts");

enum : int32_t { kVertexNormalTex = 0, kVertexColorTex = 1, kVertex2d = 2, kVertexScreen = 3, kVertexUnknown = 4 };

// Bytes per vertex of a type (0 for unknown types).
uint32_t VertexStride(int32_t type);

class TVertexSet {
public:
    TVertexSet() = default;
    TVertexSet(TVertexNormalTex* vertices, int32_t count) : m_type(kVertexNormalTex), m_vertices(vertices), m_count(count) {}
    // Type 1, or 2 with twoD.
    TVertexSet(TVertexColorTex* vertices, int32_t count, bool twoD = true)
        : m_type(twoD ? kVertex2d : kVertexColorTex), m_vertices(vertices), m_count(count) {}
    TVertexSet(TVertexScreen* vertices, int32_t count) : m_type(kVertexScreen), m_vertices(vertices), m_count(count) {}
    // Another set's type and count over new vertices.
    TVertexSet(const TVertexSet& like, void* vertices) : m_type(like.m_type), m_vertices(vertices), m_count(like.m_count) {}
    TVertexSet(int32_t type, void* vertices, int32_t count) : m_type(type), m_vertices(vertices), m_count(count) {}

    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    void* GetVertices() const { return m_vertices; }
    void SetVertices(void* vertices) { m_vertices = vertices; }
    int32_t GetCount() const { return m_count; }
    void SetCount(int32_t count) { m_count = count; }

private:
    int32_t m_type = kVertexUnknown;
    void* m_vertices = nullptr;
    int32_t m_count = 0;
};

// Fills the four type-2 vertices of a quad (cleared first): position =
// corner with z 0.1, colour packed from the colour and alpha, texture
// coordinates from the first and second points (corner 0 takes u and v of
// the first, 1 u of the second and v of the first, 2 both of the second, 3
// u of the first and v of the second). This one first transforms each
// corner by the matrix (in place) and adds the offset.
void BuildQuadVertices(TVertexColorTex out[4], TVec2 corners[4], const TMat3& matrix, const TVec2& offset,
                       const TColor& color, float alpha, const TVec2& uv0, const TVec2& uv1);
// The same with the corners as they come and the colour as three floats.
void BuildQuadVertices(TVertexColorTex out[4], const TVec2 corners[4], float red, float green, float blue,
                       float alpha, const TVec2& uv0, const TVec2& uv1);

class TDrawCache {
public:
    explicit TDrawCache(TRendererImpl* impl);
    virtual ~TDrawCache();
    TDrawCache(const TDrawCache&) = delete;
    TDrawCache& operator=(const TDrawCache&) = delete;

    // Sizes the buffers from the device's maximum primitive count; only ever
    // grows them.
    void Init();
    void AddVertices(int primitive, const TVertexSet& set);
    void AddIndexedVertices(int primitive, const TVertexSet& set, const uint16_t* indices, int count);
    void Flush();
    void SetVertexType(int32_t type);

    // For tests and statistics.
    uint32_t GetBufferSize() const { return uint32_t(m_buffer.size()); }
    uint32_t GetVertexCapacity() const { return m_vertexCapacity; }
    uint32_t GetIndexCapacity() const { return m_indexCapacity; }
    uint32_t GetPendingVertices() const { return m_pendingVertices; }
    uint32_t GetPendingIndices() const { return m_pendingIndices; }
    bool IsPending() const { return m_pending; }
    bool IsIndexed() const { return m_indexed; }

private:
    void AppendVertices(const TVertexSet& set);
    // Remaps the texture coordinates of count vertices at data through the
    // wanted texture's source rectangle.
    void Remap(uint8_t* data, uint32_t count) const;
    void NoteTexture() const;

    TRendererImpl* m_impl;
    TZeroedBytes m_buffer;  // of up to 2 MB: on huge pages, met as it fills
    uint32_t m_stride = 0;
    uint32_t m_vertexCapacity = 0;
    uint32_t m_bytesUsed = 0;
    bool m_pending = false;
    uint32_t m_pendingVertices = 0;
    std::vector<uint16_t> m_indices;
    uint32_t m_indexCapacity = 0;
    uint32_t m_pendingIndices = 0;
    bool m_indexed = false;
    TVertexSet m_batch;
};

}  // namespace TR50
