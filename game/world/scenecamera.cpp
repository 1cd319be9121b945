// The scene's camera, room scales, fade and draw-environment slide.
#include <algorithm>
#include <cmath>

#include "core/render/drawcache.h"
#include "core/render/renderer.h"
#include "game/framework/texturefill.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// When lo is above hi the outer max wins and lo comes back, so crossed limits still give a defined
// result.
float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// One step of a value towards its target by at most speed.
float MoveTowards(float value, float target, float speed)
{
    if (value == target) return value;
    // The last step returns the target itself, so repeated steps end on an exactly equal value,
    // which IsFadeDone relies on. From 0.9 towards 1.0 at speed 0.25 the result is 1.0, not 1.15.
    if (std::fabs(target - value) < speed) return target;
    return target > value ? value + speed : value - speed;
}

float InterpolateScale(float v, float v0, float v1, float scale0, float scale1)
{
    // Equal ends would divide by zero, so they give the midpoint of the two scales instead. With
    // ends 100 and 300 and scales 0.5 and 1.0, v = 250 gives t = 0.75 and a scale of 0.875.
    const float t = v0 == v1 ? 0.5f : (v - v0) / (v1 - v0);
    const float s = scale0 + (scale1 - scale0) * t;
    // Past either end the nearer end's scale holds. The min and max let scale0 be the larger of
    // the two.
    return Clamp(s, std::min(scale0, scale1), std::max(scale0, scale1));
}

}  // namespace

void tScene::SetCameraPosition(const TVec2& p)
{
    const float w = m_screenSize.x, h = m_screenSize.y;
    const TRect& b = m_worldBounds;
    float x = Clamp(p.x, float(b.left), float(b.right) - w);
    float y = Clamp(p.y, float(b.top), float(b.bottom) - h);
    // A world smaller than the screen has no position that meets both limits, so that axis is
    // pinned to 0.
    if (w > float(b.right - b.left)) x = 0.0f;
    if (h > float(b.bottom - b.top)) y = 0.0f;
    // The world root moves opposite to the camera. This is written on every call, even when the
    // position stays the same.
    if (m_worldRoot) m_worldRoot->GetDrawSpec() = TDrawSpec(TVec2(-x, -y), 1.0f, 1.0f, 0);
    // The layers are culled again only after a real move, and after the new position is stored.
    if (x != m_cameraPosition.x || y != m_cameraPosition.y) {
        m_cameraPosition = TVec2(x, y);
        for (tBackgroundLayer& layer : m_backgroundLayers) layer.Cull();
    }
}

void tScene::FollowCamera()
{
    if (!m_followedActor) return;
    const TVec2 p = m_followedActor->GetPosition();
    const TVec2 d = p - m_cameraPosition;
    const float w = m_screenSize.x, h = m_screenSize.y;
    const float mx = m_cameraMargin.x, my = m_cameraMargin.y;
    TVec2 k = m_cameraPosition;
    // The camera moves just far enough to put the actor back on the margin line. With a screen
    // 1024 wide, a margin of 200, the camera at 0 and the actor at 900, x becomes 200 + 900 - 1024
    // = 76. SetCameraPosition may then hold it back at the world's edge.
    if (mx > d.x) k.x = p.x - mx;
    else if (d.x > w - mx) k.x = mx + p.x - w;
    if (my > d.y) k.y = p.y - my;
    else if (d.y > h - my) k.y = my + p.y - h;
    SetCameraPosition(k);
}

TVec2 tScene::ScreenToWorld(const TPoint& point) const
{
    // Undoes the offset SetCameraPosition gives the world root: with the camera at x = 300, screen
    // x 20 is world x 320.
    return TVec2(float(point.x), float(point.y)) + m_cameraPosition;
}

void tScene::SetWorldBounds(const TRect& bounds)
{
    // The camera stays where it is; new bounds take effect at the next SetCameraPosition.
    if (!(bounds == m_worldBounds)) m_worldBounds = bounds;
}

void tScene::SetRoomScale(float y0, float y1, float scale0, float scale1)
{
    m_roomScaleY0 = y0;
    m_roomScaleY1 = y1;
    m_roomScaleYScale0 = scale0;
    m_roomScaleYScale1 = scale1;
}

void tScene::SetRoomScaleX(float x0, float x1, float scale0, float scale1)
{
    m_roomScaleX0 = x0;
    m_roomScaleX1 = x1;
    m_roomScaleXScale0 = scale0;
    m_roomScaleXScale1 = scale1;
}

float tScene::ComputeRoomScale(float y) const
{
    return InterpolateScale(y, m_roomScaleY0, m_roomScaleY1, m_roomScaleYScale0, m_roomScaleYScale1);
}

float tScene::ComputeRoomScaleX(float x) const
{
    return InterpolateScale(x, m_roomScaleX0, m_roomScaleX1, m_roomScaleXScale0, m_roomScaleXScale1);
}

bool tScene::IsFadeDone() const
{
    // Exact float comparison works here because MoveTowards lands on the target value itself.
    return m_fadeColor.r == m_fadeTarget.r && m_fadeColor.g == m_fadeTarget.g && m_fadeColor.b == m_fadeTarget.b &&
           m_fadeColor.a == m_fadeTarget.a;
}

void tScene::UpdateFade()
{
    // Each channel steps on its own by the same speed, so channels with less distance to cover
    // arrive earlier.
    m_fadeColor.a = MoveTowards(m_fadeColor.a, m_fadeTarget.a, m_fadeSpeed);
    m_fadeColor.r = MoveTowards(m_fadeColor.r, m_fadeTarget.r, m_fadeSpeed);
    m_fadeColor.g = MoveTowards(m_fadeColor.g, m_fadeTarget.g, m_fadeSpeed);
    m_fadeColor.b = MoveTowards(m_fadeColor.b, m_fadeTarget.b, m_fadeSpeed);
}

void tScene::DrawFade()
{
    if (m_fadeColor.a == 0.0f) return;
    TRenderer* renderer = TRenderer::Get();
    if (!renderer) return;
    const uint32_t color = TColor32::FromColor(m_fadeColor).GetValue();
    const float l = m_screenPosition.x, t = m_screenPosition.y;
    const float r = l + m_screenSize.x, b = t + m_screenSize.y;
    TVertexColorTex quad[4];
    // Strip order: the first three corners form one triangle, and the last three form the other
    // half of the rectangle.
    const float corners[4][2] = {{l, t}, {r, t}, {l, b}, {r, b}};
    for (int i = 0; i < 4; ++i) {
        quad[i].x = corners[i][0];
        quad[i].y = corners[i][1];
        quad[i].z = 0.0f;
        quad[i].color = color;
    }
    // With no texture bound, the quad shows the plain fade colour.
    SetDrawTexture(nullptr);
    renderer->DrawVertices(kPrimTriangleStrip, TVertexSet(quad, 4, true));
}

void tScene::UpdateDrawSpec()
{
    // 0 gives the small size at the slide location, 1 the full size at the full origin. Halfway
    // between widths of 200 and 1000 the scene is 600 wide, a scale of 0.6 when m_slideFullSize.x
    // is 1000.
    const float t = m_slidePosition;
    m_slideCurrentSize = m_slideSmallSize + (m_slideFullSizeCopy - m_slideSmallSize) * t;
    m_slideCurrentOrigin = m_slideLocation + (m_slideFullOrigin - m_slideLocation) * t;
    m_slideCurrentScale = TVec2(m_slideCurrentSize.x / m_slideFullSize.x, m_slideCurrentSize.y / m_slideFullSize.y);
    m_sceneDrawSpec = TDrawSpec(TVec2(0.0f, 0.0f), 1.0f, 1.0f, 0);
    m_sceneDrawSpec.matrix.Scale(m_slideCurrentScale.x, m_slideCurrentScale.y);
    // The origin goes straight into the translation row after the scaling, so it stays in unscaled
    // units.
    m_sceneDrawSpec.matrix.m[2][0] = m_slideCurrentOrigin.x;
    m_sceneDrawSpec.matrix.m[2][1] = m_slideCurrentOrigin.y;
}

}  // namespace TR50
