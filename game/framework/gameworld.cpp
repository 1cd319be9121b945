// The installed game world (see gameworld.h).
#include "game/framework/gameworld.h"

namespace TR50 {

namespace {

TGameWorld* s_world = nullptr;

}  // namespace

void SetGameWorld(TGameWorld* world) { s_world = world; }

TGameWorld* GetGameWorld() { return s_world; }

}  // namespace TR50
