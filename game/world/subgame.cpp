// The sub-scene's window.
#include "game/world/subgame.h"

#include <cmath>

#include "core/render/renderer.h"
#include "game/world/scene.h"
#include "game/world/world.h"

namespace TR50 {

namespace {

// Ties a window to whatever scene the shared sub-scene slot holds; drawing and mouse handlers each
// read the slot afresh, so no scene pointer is kept between calls.
const WindowClassRegistrar s_subgameRegistrar(tSubGame::kClassName, tSubGame::GetCreator());

}  // namespace

void tSubGame::Draw()
{
    tScene* sub = GetSubSceneSlot();
    if (!sub) return;
    const TVec2& position = sub->GetScreenPosition();
    const TVec2& size = sub->GetScreenSize();
    // Halves round away from zero: 10.5 becomes 11, where a bare cast would give 10.
    SetPosition(int32_t(std::lround(position.x)), int32_t(std::lround(position.y)));
    SetSize(int32_t(std::lround(size.x)), int32_t(std::lround(size.y)));
    // The window's rectangle is already updated by now, even without a renderer.
    if (!TRenderer::Instance()) return;
    T2dScope scope;
    if (scope.Began()) sub->Draw();
}

bool tSubGame::OnMouseDown(const TPoint* position)
{
    tScene* sub = GetSubSceneSlot();
    return sub && position ? sub->OnMouseDown(*position) : false;
}

bool tSubGame::OnMouseMove(const TPoint* position)
{
    tScene* sub = GetSubSceneSlot();
    // A null position gives false, just as an empty slot does.
    return sub && position ? sub->UpdateHover(*position) : false;
}

}  // namespace TR50
