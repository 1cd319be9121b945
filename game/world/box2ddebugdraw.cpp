// The physics debug view (see box2ddebugdraw.h): Box2D's shapes and frames
// as line strips, line lists and triangle fans through the renderer.
#include "game/world/box2ddebugdraw.h"

#include <box2d/box2d.h>

#include <cmath>
#include <vector>

#include "core/base/color.h"
#include "core/render/renderer.h"
#include "game/framework/texturefill.h"
#include "game/world/box2dscene.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// Sixteen steps put the rim points 22.5 degrees apart.
constexpr int kCircleSegments = 16;
// In metres like the other coordinates, so the axes grow with the scale: at 100 pixels per metre
// each is 40 pixels long.
constexpr float kAxisLength = 0.4f;

// The segment and solid drawings blend normally on the current effect.
void BlendNormally()
{
    if (const TEffectPtr& effect = TRenderer::Instance()->GetEffect()) TDrawState::SetBlendMode(*effect, 0);
}

uint32_t Pack(float r, float g, float b, float a) { return TColor32::FromColor(TColor(r, g, b, a)).GetValue(); }

TVertexColorTex Vertex(const b2Vec2& p, uint32_t color)
{
    TVertexColorTex v;
    v.x = p.x;
    v.y = p.y;
    v.z = 1.0f;
    v.color = color;
    return v;
}

void Draw(int primitive, std::vector<TVertexColorTex>& vertices)
{
    if (vertices.empty()) return;
    TRenderer::Instance()->DrawVertices(primitive, TVertexSet(vertices.data(), int32_t(vertices.size()), true));
}

// The 16 rim points of a circle, counter-clockwise from the x axis.
std::vector<b2Vec2> Rim(const b2Vec2& center, float radius)
{
    std::vector<b2Vec2> rim;
    rim.reserve(kCircleSegments);
    const float step = 2.0f * b2_pi / float(kCircleSegments);
    // Stops before the full turn, so the first point is not repeated; Outline adds the closing
    // point itself.
    for (int i = 0; i < kCircleSegments; ++i) {
        const float angle = step * float(i);
        rim.push_back(center + radius * b2Vec2(std::cos(angle), std::sin(angle)));
    }
    return rim;
}

// Closes the strip by repeating the first point, so 4 corners give 5 vertices. The early return
// also protects the read of points[0].
void Outline(const b2Vec2* points, int count, uint32_t color)
{
    if (count <= 0) return;
    std::vector<TVertexColorTex> strip;
    strip.reserve(size_t(count) + 1);
    for (int i = 0; i < count; ++i) strip.push_back(Vertex(points[i], color));
    strip.push_back(Vertex(points[0], color));
    Draw(kPrimLineStrip, strip);
}

// The first point is the hub of the triangles, so n points give n - 2 of them (14 for a circle's
// 16). This fills convex shapes correctly, which Box2D's polygons are.
void Fan(const b2Vec2* points, int count, uint32_t color)
{
    if (count < 3) return;
    std::vector<TVertexColorTex> fan;
    fan.reserve(size_t(count));
    for (int i = 0; i < count; ++i) fan.push_back(Vertex(points[i], color));
    Draw(kPrimTriangleFan, fan);
}

}  // namespace

void tPhysicsDebugDraw::DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& color)
{
    Outline(vertices, count, Pack(color.r, color.g, color.b, 1.0f));
}

void tPhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& color)
{
    BlendNormally();
    Fan(vertices, count, Pack(color.r, color.g, color.b, 0.5f));
    // Drawn after the fill so that the opaque edge lies on top of it.
    Outline(vertices, count, Pack(color.r, color.g, color.b, 1.0f));
}

void tPhysicsDebugDraw::DrawCircle(const b2Vec2& center, float radius, const b2Color& color)
{
    const std::vector<b2Vec2> rim = Rim(center, radius);
    Outline(rim.data(), int(rim.size()), Pack(color.r, color.g, color.b, 1.0f));
}

void tPhysicsDebugDraw::DrawSolidCircle(const b2Vec2& center, float radius, const b2Vec2& axis, const b2Color& color)
{
    BlendNormally();
    const std::vector<b2Vec2> rim = Rim(center, radius);
    Fan(rim.data(), int(rim.size()), Pack(0.5f * color.r, 0.5f * color.g, 0.5f * color.b, 0.5f));
    Outline(rim.data(), int(rim.size()), Pack(color.r, color.g, color.b, 1.0f));
    // Box2D passes a unit axis, so this line ends on the rim and shows how the body is turned.
    DrawSegment(center, center + radius * axis, color);
}

void tPhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color)
{
    BlendNormally();
    const uint32_t packed = Pack(color.r, color.g, color.b, 1.0f);
    std::vector<TVertexColorTex> line = {Vertex(p1, packed), Vertex(p2, packed)};
    Draw(kPrimLineList, line);
}

void tPhysicsDebugDraw::DrawTransform(const b2Transform& xf)
{
    DrawSegment(xf.p, xf.p + kAxisLength * xf.q.GetXAxis(), b2Color(1.0f, 0.0f, 0.0f));
    DrawSegment(xf.p, xf.p + kAxisLength * xf.q.GetYAxis(), b2Color(0.0f, 1.0f, 0.0f));
}

void tPhysicsDebugDraw::DrawPoint(const b2Vec2& p, float size, const b2Color& color)
{
    // The size is in pixels but the vertices are in metres, and the world matrix scales them up
    // again. At 100 pixels per metre a size of 8 gives a half side of 0.04 m, which is drawn 8
    // pixels wide. This holds as long as DrawPhysicsWorld is given the same scale.
    const float ppm = GetPixelsPerMeter();
    const float half = 0.5f * size / ppm;
    // The corners run around the square, so the fan splits it into two triangles along one
    // diagonal; another order would leave part of it unfilled.
    const b2Vec2 square[4] = {p + b2Vec2(-half, -half), p + b2Vec2(half, -half), p + b2Vec2(half, half),
                              p + b2Vec2(-half, half)};
    BlendNormally();
    Fan(square, 4, Pack(color.r, color.g, color.b, 1.0f));
}

void DrawPhysicsWorld(tBox2dScene& scene, float pixelsPerMeter)
{
    TRenderer& renderer = *TRenderer::Instance();
    SetDrawTexture(nullptr);
    // The scale replaces the current world matrix instead of being combined with it, so what was
    // set before has no effect on the debug view and must be put back for later drawing.
    const TMat4 saved = renderer.GetWorldMatrix();
    TMat4 scaled;
    scaled.SetIdentity();
    scaled.PostScale(pixelsPerMeter, pixelsPerMeter, 0.0f);
    renderer.SetWorldMatrix(scaled);
    scene.DrawDebug();
    renderer.SetWorldMatrix(saved);
}

}  // namespace TR50
