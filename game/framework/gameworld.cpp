// The installed game world (see gameworld.h).
#include "game/framework/gameworld.h"

#include "game/framework/gamescene.h"

namespace TR50 {

namespace {

TGameWorld* s_world = nullptr;

}  // namespace

void SetGameWorld(TGameWorld* world) { s_world = world; }

TGameWorld* GetGameWorld() { return s_world; }

// Null both without an installed world and when the world has no such scene, so callers test the
// scene alone and need not test the world first.
TGameScene* GetMainScene() { return s_world ? s_world->GetMainScene() : nullptr; }

TGameScene* GetSubScene() { return s_world ? s_world->GetSubScene() : nullptr; }

TGameScene* GetActiveScene()
{
    TGameScene* sub = GetSubScene();
    return sub ? sub : GetMainScene();
}

}  // namespace TR50
