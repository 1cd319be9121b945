// The physics scene's debug view: a Box2D drawer that turns shapes, circles,
// segments and body frames into untextured 2-D vertices (z = 1) for the
// renderer. Coordinates stay in metres; DrawPhysicsWorld scales the world
// matrix by pixels per metre around the world's debug draw. Each physics
// scene owns one drawer, so deleting a scene never takes another's.
#pragma once

#include <box2d/b2_draw.h>

namespace TR50 {

class tBox2dScene;

class tPhysicsDebugDraw : public b2Draw {
public:
    // The outline, as a closed line strip.
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& color) override;
    // A fan at half alpha, then the outline.
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& color) override;
    // 16 segments, closed.
    void DrawCircle(const b2Vec2& center, float radius, const b2Color& color) override;
    // A fan of half the colour at half alpha, the outline, then the radius
    // along the axis.
    void DrawSolidCircle(const b2Vec2& center, float radius, const b2Vec2& axis, const b2Color& color) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) override;
    // The body frame: a red x axis and a green y axis, 0.4 m each.
    void DrawTransform(const b2Transform& xf) override;
    // A square of the given size in pixels.
    void DrawPoint(const b2Vec2& p, float size, const b2Color& color) override;
};

// Draws the scene's world through the renderer: no texture, the world
// matrix scaled by pixelsPerMeter for the draw and restored afterwards.
void DrawPhysicsWorld(tBox2dScene& scene, float pixelsPerMeter);

}  // namespace TR50
