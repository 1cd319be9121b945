// The framework's sound playing (see gamesound.h).
#include "game/framework/gamesound.h"

#include "core/base/strformat.h"
#include "core/sound/sound.h"

namespace TR50 {

std::shared_ptr<TSoundInstance> PlayGameSound(const str& name, bool loop, int group)
{
    str grouped = name;
    grouped += name.Find("?") < 0 ? "?" : ",";
    grouped += StrFormat("group=%d", group);
    std::shared_ptr<TSound> sound = TSound::GetSound(grouped, true);
    if (!sound) return nullptr;
    // One sound never plays twice at once: a repeat restarts it.
    sound->StopInstances();
    return sound->Play(loop, 0.0f);
}

void PlayGameSfx(const str& name, bool loop) { PlayGameSound(name, loop, 0); }

}  // namespace TR50
