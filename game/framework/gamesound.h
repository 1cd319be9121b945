// How the framework's windows play their sounds: an effect by name in a
// volume group, not kept. The game audio manager (its cache, one instance
// per sound at a time) joins here: once it exists these calls go through
// its PlaySound and PlaySFX, and the windows stay as they are.
#pragma once

#include <memory>

#include "core/base/str.h"

namespace TR50 {

class TSoundInstance;

// The sound of that name with "group=<group>" added to its options, played
// once (or looped); empty when there is no such sound or no sound manager.
// Nothing is logged for a missing sound.
std::shared_ptr<TSoundInstance> PlayGameSound(const str& name, bool loop, int group);
// PlayGameSound in group 0, the effects.
void PlayGameSfx(const str& name, bool loop);

}  // namespace TR50
