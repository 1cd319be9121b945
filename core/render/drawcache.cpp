// The draw cache: copies into one preallocated buffer, no allocation per
// draw, one device draw per run of equal states. Quads drawn as fans become
// triangle lists so that consecutive quads batch.
#include "core/render/drawcache.h"

#include <algorithm>
#include <cstring>

#include "core/render/rendererimpl.h"
#include "core/render/texture.h"
#include "core/render/texturetracker.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {
constexpr uint32_t kMaxBufferBytes = 2097152;
// The limit keeps rebased indices inside uint16_t. In a full buffer it also decides the capacity:
// 2097152 bytes would hold 87381 vertices of 24 bytes or 65536 of 32, both above 65535.
constexpr uint32_t kMaxVertices = 65535;
constexpr uint32_t kIndexCapacity = 65535;

// Scaling truncates, so 0.5 becomes 127. Alpha is clamped (1.5 packs as 255), while red, green and
// blue keep just their low eight bits and so have to arrive within 0..1.
uint32_t PackColor(float r, float g, float b, float alpha) {
    uint32_t a = uint32_t(std::clamp(int(alpha * 255.0f), 0, 255));
    return a << 24 | (uint32_t(int(r * 255.0f)) & 0xFF) << 16 | (uint32_t(int(g * 255.0f)) & 0xFF) << 8 |
           (uint32_t(int(b * 255.0f)) & 0xFF);
}
}  // namespace

uint32_t VertexStride(int32_t type) {
    switch (type) {
    case kVertexNormalTex: return 32;
    case kVertexColorTex:
    case kVertex2d: return 24;
    case kVertexScreen: return 28;
    default: return 0;
    }
}

void BuildQuadVertices(TVertexColorTex out[4], const TVec2 corners[4], float red, float green, float blue,
                       float alpha, const TVec2& uv0, const TVec2& uv1) {
    uint32_t color = PackColor(red, green, blue, alpha);
    const TVec2 uv[4] = {uv0, TVec2(uv1.x, uv0.y), uv1, TVec2(uv0.x, uv1.y)};
    for (int i = 0; i < 4; ++i) {
        out[i] = TVertexColorTex{};
        out[i].x = corners[i].x;
        out[i].y = corners[i].y;
        out[i].z = 0.1f;
        out[i].color = color;
        out[i].u = uv[i].x;
        out[i].v = uv[i].y;
    }
}

void BuildQuadVertices(TVertexColorTex out[4], TVec2 corners[4], const TMat3& matrix, const TVec2& offset,
                       const TColor& color, float alpha, const TVec2& uv0, const TVec2& uv1) {
    for (int i = 0; i < 4; ++i) corners[i] = matrix.TransformPoint(corners[i]) + offset;
    BuildQuadVertices(out, corners, color.r, color.g, color.b, alpha, uv0, uv1);
}

TDrawCache::TDrawCache(TRendererImpl* impl) : m_impl(impl) {}

TDrawCache::~TDrawCache() = default;

void TDrawCache::Init() {
    // Widened to 64 bits before multiplying, so a large device count cannot wrap ahead of the
    // clamp below. Without a renderer the size is 0 and the buffer stays as it is.
    uint64_t size = uint64_t(m_impl ? m_impl->GetMaxPrimitiveCount() : 0) * 28;
    size = std::min<uint64_t>(size, kMaxBufferBytes);
    if (m_buffer.size() < size) {
        // Pending vertices live in the old buffer, so they are drawn before it is replaced.
        Flush();
        m_buffer = TZeroedBytes(size_t(size));
        // The stride is 0 until the first known vertex type is set; SetVertexType works out the
        // capacity then.
        if (m_stride) m_vertexCapacity = std::min<uint32_t>(uint32_t(m_buffer.size()) / m_stride, kMaxVertices);
    }
    m_batch.SetVertices(m_buffer.data());
    if (m_indices.empty()) m_indices.assign(kIndexCapacity, 0);
    m_indexCapacity = kIndexCapacity;
    m_pendingIndices = 0;
}

void TDrawCache::SetVertexType(int32_t type) {
    if (type == m_batch.GetType()) return;
    // Must come before SetType: Flush draws through m_batch, and the pending vertices still have
    // the old type's layout.
    Flush();
    m_batch.SetType(type);
    uint32_t stride = VertexStride(type);
    if (stride) {
        m_stride = stride;
        m_vertexCapacity = std::min<uint32_t>(uint32_t(m_buffer.size()) / stride, kMaxVertices);
    }
}

void TDrawCache::Remap(uint8_t* data, uint32_t count) const {
    TTexturePtr texture = m_impl ? m_impl->GetWantedTexture() : nullptr;
    if (!texture || !m_stride) return;
    float rect[4];
    bool rotated = false;
    if (!texture->GetSourceRect(rect, rotated)) return;
    for (uint32_t i = 0; i < count; ++i) {
        // Each vertex layout ends with its two texture floats, so stride - 8 finds them: byte 24
        // of 32, 16 of 24 or 20 of 28. A new layout has to keep them last.
        float* uv = reinterpret_cast<float*>(data + size_t(i) * m_stride + m_stride - 8);
        // The rectangle acts as origin and extent: with rect[0] 0.5 and rect[2] 0.25, u 0 maps to
        // 0.5 and u 1 to 0.75.
        uv[0] = rect[0] + uv[0] * rect[2];
        uv[1] = rect[1] + uv[1] * rect[3];
    }
}

// Called just before vertices are handed to the renderer, so a batch counts as one texture use
// however many sets were added to it.
void TDrawCache::NoteTexture() const {
    if (m_impl) TTextureTracker::Instance().NoteTextureUse(m_impl->GetWantedTexture());
}

// Callers have already made room. m_bytesUsed stays equal to m_pendingVertices times the stride,
// because a change of type flushes first. Remapping works on the copy, leaving the caller's
// vertices untouched.
void TDrawCache::AppendVertices(const TVertexSet& set) {
    uint32_t bytes = uint32_t(set.GetCount()) * m_stride;
    uint8_t* dest = m_buffer.data() + m_bytesUsed;
    std::memcpy(dest, set.GetVertices(), bytes);
    Remap(dest, uint32_t(set.GetCount()));
    m_bytesUsed += bytes;
    m_pendingVertices += uint32_t(set.GetCount());
    m_pending = true;
}

void TDrawCache::AddVertices(int primitive, const TVertexSet& set) {
    // Comes before the checks because m_vertexCapacity depends on the type's stride.
    SetVertexType(set.GetType());
    if (set.GetCount() <= 0 || uint32_t(set.GetCount()) > m_vertexCapacity || !set.GetVertices()) return;
    if (primitive == kPrimTriangleList) {
        // Flush picks one kind of draw call for the whole batch from m_indexed, so indexed and
        // plain vertices never share one.
        if (m_indexed) {
            Flush();
            m_indexed = false;
        }
        if (m_pendingVertices + uint32_t(set.GetCount()) > m_vertexCapacity) Flush();
        AppendVertices(set);
        return;
    }
    if (primitive == kPrimTriangleFan && set.GetCount() == 4 && set.GetType() == kVertex2d) {
        static TVertexColorTex scratch[6];
        const TVertexColorTex* q = static_cast<const TVertexColorTex*>(set.GetVertices());
        scratch[0] = q[0];
        scratch[1] = q[1];
        scratch[2] = q[2];
        scratch[3] = q[0];
        scratch[4] = q[2];
        scratch[5] = q[3];
        // Corners 0, 1, 2, 3 have become triangles 0-1-2 and 0-2-3. The six-vertex set is again of
        // the 2-D type, so this call causes no type flush, and the scratch array is copied before
        // it returns.
        AddVertices(kPrimTriangleList, TVertexSet(scratch, 6));
        return;
    }
    // Anything else is drawn at once; the buffer serves only as scratch.
    Flush();
    // The batch is empty after the flush, so the copy can start at offset 0. The pending counts
    // stay 0, which lets the next batch overwrite it.
    std::memcpy(m_buffer.data(), set.GetVertices(), size_t(set.GetCount()) * m_stride);
    Remap(m_buffer.data(), uint32_t(set.GetCount()));
    NoteTexture();
    if (m_impl) m_impl->DrawPrimitive(primitive, TVertexSet(set, m_buffer.data()));
}

void TDrawCache::AddIndexedVertices(int primitive, const TVertexSet& set, const uint16_t* indices, int count) {
    SetVertexType(set.GetType());
    if (set.GetCount() <= 0 || uint32_t(set.GetCount()) > m_vertexCapacity || !set.GetVertices() || !indices ||
        count <= 0)
        return;
    // A list with more indices than m_indices holds is also drawn at once, straight from the
    // caller's index array.
    if (primitive != kPrimTriangleList || uint32_t(count) > m_indexCapacity) {
        Flush();
        std::memcpy(m_buffer.data(), set.GetVertices(), size_t(set.GetCount()) * m_stride);
        Remap(m_buffer.data(), uint32_t(set.GetCount()));
        NoteTexture();
        if (m_impl) m_impl->DrawIndexedPrimitive(primitive, TVertexSet(set, m_buffer.data()), indices, count);
        return;
    }
    if (!m_indexed) {
        Flush();
        m_indexed = true;
    }
    if (m_pendingVertices + uint32_t(set.GetCount()) > m_vertexCapacity ||
        m_pendingIndices + uint32_t(count) > m_indexCapacity)
        Flush();
    // Read after the possible flush above, which sets it back to 0. With 4 vertices pending, the
    // caller's index 2 is stored as 6.
    uint16_t base = uint16_t(m_pendingVertices);
    uint16_t* dest = m_indices.data() + m_pendingIndices;
    for (int i = 0; i < count; ++i) dest[i] = uint16_t(indices[i] + base);
    m_pendingIndices += uint32_t(count);
    AppendVertices(set);
}

void TDrawCache::Flush() {
    if (!m_pending) return;
    // Cleared ahead of the draw, so a Flush reached from inside it returns at once.
    m_pending = false;
    m_batch.SetVertices(m_buffer.data());
    m_batch.SetCount(int32_t(m_pendingVertices));
    NoteTexture();
    // m_indexed itself survives the flush, so further sets of the same kind start the next batch
    // without another mode switch.
    if (m_indexed) {
        if (m_impl) m_impl->DrawIndexedPrimitive(kPrimTriangleList, m_batch, m_indices.data(), int(m_pendingIndices));
        m_pendingIndices = 0;
    } else if (m_impl) {
        m_impl->DrawPrimitive(kPrimTriangleList, m_batch);
    }
    m_bytesUsed = 0;
    m_pendingVertices = 0;
}

}  // namespace TR50
