// The over-HUD window (see overhud.h).
#include "game/framework/overhud.h"

#include "core/render/renderer.h"
#include "game/framework/gamescene.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_overhudRegistrar("TOverhud", TOverhud::GetCreator());

}  // namespace

// The active scene is looked up before the scope is made, so without one no 2-D drawing is begun
// at all.
void TOverhud::Draw()
{
    TGameScene* active = GetActiveScene();
    if (!active) return;
    T2dScope scope;
    if (scope.Began()) active->DrawOverHud();
}

}  // namespace TR50
