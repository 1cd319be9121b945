// The walk mesh's debug overlays, drawn by the scene's debug view and the
// developer overlay of actors with zones. The vertex and rectangle building
// is apart from the drawing so that it can be checked without a device.
#include <cmath>

#include "core/base/color.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "game/world/mesh.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// DrawGlow lays eight passes over one another, so its colours carry a last component of 8, where
// the single pass of DrawOverlay uses 128.
const uint32_t kOverlayEnabled = TColor32::FromComponents(255, 0, 255, 128).GetValue();
const uint32_t kOverlayDisabled = TColor32::FromComponents(0, 0, 255, 128).GetValue();
const uint32_t kGlowEnabled = TColor32::FromComponents(255, 255, 255, 8).GetValue();
const uint32_t kGlowDisabled = TColor32::FromComponents(0, 0, 255, 8).GetValue();

void DrawUntexturedList(TRenderer& renderer, std::vector<TVertexColorTex>& vertices)
{
    if (vertices.empty()) return;
    // The vertices built here never have texture coordinates set, so a texture left bound by an
    // earlier draw must not apply. Without a 2D effect the draw still goes ahead.
    if (auto effect = renderer.Get2dEffect()) effect->SetTexture(nullptr);
    renderer.DrawVertices(kPrimTriangleList, TVertexSet(vertices.data(), int32_t(vertices.size()), true));
}

void DrawLabelSquares(TRenderer& renderer, const std::vector<TRect>& squares)
{
    for (const TRect& r : squares) renderer.FillRect(r, TColor(0, 1, 0, 1));
}

}  // namespace

// Offset and displacement are added in mesh units, then come scale, rotation about the mesh
// origin, and position. With no offset or displacement, scale (2, 2), a quarter turn and position
// (100, 50), vertex (10, 0) becomes (20, 0), then (0, 20), then (100, 70). Corners are repeated
// per triangle, since neighbours may differ in colour.
std::vector<TVertexColorTex> tMesh::BuildOverlayVertices(const TVec2& position, float angle, const TVec2& displacement,
                                                         uint32_t enabledColor, uint32_t disabledColor) const
{
    const float c = std::cos(angle), s = std::sin(angle);
    std::vector<TVertexColorTex> out;
    out.reserve(m_triangles.size() * 3);
    for (const tMeshTri& tri : m_triangles) {
        for (int32_t index : tri.vertices) {
            const TVec2 p = (m_vertices[size_t(index)] + m_offset + displacement).MulComponents(m_scale);
            TVertexColorTex v;
            v.x = p.x * c - p.y * s + position.x;
            v.y = p.y * c + p.x * s + position.y;
            v.color = tri.enabled ? enabledColor : disabledColor;
            out.push_back(v);
        }
    }
    return out;
}

std::vector<TRect> tMesh::BuildLabelSquares(const TVec2& position) const
{
    const TRect screen(0, 0, 1024, 768);
    std::vector<TRect> out;
    for (const auto& [label, index] : m_vertexLabels) {
        (void)label;
        const TVec2 p = (m_vertices[size_t(index)] + m_offset).MulComponents(m_scale) + position;
        // Off-range points (or NaN) cannot make a square on the screen.
        if (!(std::fabs(p.x) < 1e6f && std::fabs(p.y) < 1e6f)) continue;
        // The range check above keeps these conversions defined, as a float beyond int's range, or
        // NaN, has no valid result.
        const int x = int(p.x), y = int(p.y);
        // A point at (0.7, 300.2) truncates to (0, 300), giving a square from (-1, 299) to (2,
        // 302), cut to start at x = 0.
        const TRect r = TRect::Intersect(TRect(x - 1, y - 1, x + 2, y + 2), screen);
        if (r.right > r.left && r.bottom > r.top) out.push_back(r);
    }
    return out;
}

void tMesh::DrawOverlay(TVec2 position, float angle, bool showLabels) const
{
    TRenderer& renderer = *TRenderer::Instance();
    std::vector<TVertexColorTex> vertices =
        BuildOverlayVertices(position, angle, TVec2(0, 0), kOverlayEnabled, kOverlayDisabled);
    DrawUntexturedList(renderer, vertices);
    if (showLabels) DrawLabelSquares(renderer, BuildLabelSquares(position));
}

void tMesh::DrawGlow(TVec2 position, float angle, bool showLabels) const
{
    // The eight neighbours of the centre, in mesh units, so the glow's width follows the mesh's
    // scale. Fewer passes overlap at the rim than inside.
    static const TVec2 kPasses[8] = {{0, 2}, {-2, 2}, {-2, 0}, {-2, -2}, {0, -2}, {2, -2}, {2, 0}, {2, 2}};
    TRenderer& renderer = *TRenderer::Instance();
    for (const TVec2& d : kPasses) {
        std::vector<TVertexColorTex> vertices = BuildOverlayVertices(position, angle, d, kGlowEnabled, kGlowDisabled);
        DrawUntexturedList(renderer, vertices);
    }
    // Drawn once, after all passes, so the squares lie on top and undisplaced.
    if (showLabels) DrawLabelSquares(renderer, BuildLabelSquares(position));
}

}  // namespace TR50
