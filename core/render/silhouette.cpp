// Silhouette bands: facing values per vertex, crossing points per triangle
// and a pixel-wide band per crossing segment. No emitted vertex is NaN or
// infinite: degenerate bands and bands behind the eye are left out.
#include "core/render/silhouette.h"

#include <cmath>
#include <vector>

#include "core/render/renderer.h"

namespace TR50 {

namespace {
// Build makes two passes over a mesh. It first scores each vertex by how far its normal turns
// toward the eye, then interpolates the points where that score changes sign along a triangle's
// edges. EmitBand projects two such points, widens the segment in pixel space and appends six
// vertices to g_output. Both buffers belong to the whole file and grow until they are freed, so a
// new build overwrites the result of the one before.
std::vector<float> g_facing;
std::vector<TVertexColorTex> g_output;

// Growing keeps the vertices already written but may move them, so no pointer into the buffer may
// be held across a call. With 50 slots, a need of 50 already grows it to 75.
void EnsureOutput(size_t needed) {
    if (g_output.empty()) g_output.resize(50);
    if (needed >= g_output.size()) g_output.resize(size_t(double(needed) * 1.5));
}
}  // namespace

int TSilhouette::GetFacingCapacity() { return int(g_facing.size()); }
int TSilhouette::GetOutputCapacity() { return int(g_output.size()); }

void TSilhouette::FreeSharedBuffers() {
    // Swapping with an empty vector gives the memory back, which clear() would not; a pointer
    // returned by Build dangles afterwards.
    std::vector<float>().swap(g_facing);
    std::vector<TVertexColorTex>().swap(g_output);
}

TSilhouette::TSilhouette(float width, const TColor& color) : m_width(width), m_color(TColor32::FromColor(color)) {
    TRenderer* r = TRenderer::Instance();
    m_worldView = r->GetWorldMatrix() * r->GetViewMatrix();
    m_transform = m_worldView * r->GetProjectionMatrix();
    TRect vp = r->GetViewport();
    m_viewportWidth = float(vp.right - vp.left);
    m_viewportHeight = float(vp.bottom - vp.top);
}

void TSilhouette::EmitBand(const TVec3& a, const TVec3& b, int& written) {
    TVec4 pa = m_transform.TransformPoint(a);
    TVec4 pb = m_transform.TransformPoint(b);
    // The negated tests drop NaN as well as points at or behind the eye, before the divisions by
    // w.
    if (!(pa.w > 0) || !(pb.w > 0)) return;
    TVec3 sa((pa.x / pa.w + 1) * 0.5f * m_viewportWidth, (1 - pa.y / pa.w) * 0.5f * m_viewportHeight, pa.z / pa.w);
    TVec3 sb((pb.x / pb.w + 1) * 0.5f * m_viewportWidth, (1 - pb.y / pb.w) * 0.5f * m_viewportHeight, pb.z / pb.w);
    float dx = sb.x - sa.x, dy = sb.y - sa.y;
    float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0) || !std::isfinite(length) || !std::isfinite(sa.z) || !std::isfinite(sb.z)) return;
    float half = m_width * 0.5f;
    // This is the segment's unit normal times half the width: from (0, 0) to (10, 0) with width 4
    // it is (0, 2).
    float ox = -dy / length * half, oy = dx / length * half;
    EnsureOutput(size_t(written) + 6);
    auto put = [&](const TVec3& p, float sign) {
        TVertexColorTex& v = g_output[size_t(written++)];
        v.x = p.x + sign * ox;
        v.y = p.y + sign * oy;
        v.z = p.z;
        v.color = m_color.value;
        v.u = 0;
        v.v = 0;
    };
    put(sa, -1);
    put(sa, 1);
    put(sb, 1);
    put(sb, 1);
    put(sb, -1);
    put(sa, -1);
}

const TVertexColorTex* TSilhouette::Build(const TSilhouetteVertex* vertices, int vertexCount, const uint16_t* indices,
                                          int indexCount, int& count) {
    if (vertexCount <= 0 || !vertices) return nullptr;
    if (size_t(vertexCount) > g_facing.size()) g_facing.resize(size_t(double(vertexCount) * 1.5));
    EnsureOutput(0);

    // Taking the eye into the vertices' own space spares transforming each position and normal.
    TVec4 eye4 = TVec4(0, 0, 0, 1) * m_worldView.Inverse();
    TVec3 eye(eye4.x, eye4.y, eye4.z);
    for (int i = 0; i < vertexCount; ++i) {
        TVec3 d = eye - vertices[i].position;
        float length = d.Length();
        // A vertex at the eye counts as facing.
        g_facing[size_t(i)] = length > 0 ? d.Dot(vertices[i].normal) / length : 0.0f;
    }

    int written = 0;
    int total = indices ? indexCount : vertexCount;
    for (int t = 0; t + 2 < total; t += 3) {
        int idx[3];
        bool valid = true;
        for (int k = 0; k < 3; ++k) {
            idx[k] = indices ? int(indices[t + k]) : t + k;
            if (idx[k] >= vertexCount) valid = false;
        }
        if (!valid) continue;
        TVec3 points[2];
        int found = 0;
        for (int e = 0; e < 3; ++e) {
            int ia = idx[e], ib = idx[(e + 1) % 3];
            float va = g_facing[size_t(ia)], vb = g_facing[size_t(ib)];
            if ((va >= 0) == (vb >= 0)) continue;
            if (found < 2) {
                const TVec3& a = vertices[ia].position;
                const TVec3& b = vertices[ib].position;
                // Scores of 0.25 and -0.75 give f = 0.25, a quarter of the way from a to b. The
                // signs differ, so the sum is not zero.
                float f = std::fabs(va) / (std::fabs(va) + std::fabs(vb));
                points[found] = a + (b - a) * f;
            }
            ++found;
        }
        // Around a closed triangle the sign changes an even number of times, so found is 0 or 2.
        if (found == 2) EmitBand(points[0], points[1], written);
    }
    count = written;
    return g_output.data();
}

}  // namespace TR50
