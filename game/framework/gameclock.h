// The game's own time: a process-wide game clock that stands still while the
// game is paused, a scaled clock over it that runs at the player's walking
// speed, and the pause itself (EnterPause / ExitPause), which stops the
// clock, the play-metrics timers and, when asked, the sounds together.
#pragma once

#include <memory>

#include "core/base/clock.h"

namespace TR50 {

// The game clock, made on first use (paused, not started); it lives until
// process exit. The game window resumes it when it starts.
std::shared_ptr<TClock> GetGameClock();
// The scaled clock over the game clock, made on first use.
std::shared_ptr<TClockSpeedFactor> GetScaledGameClock();
// Factor of the scaled clock = 1 + 2 x value (0 gives 1.0, 1 gives 3.0);
// makes the scaled clock first when needed.
void SetGameClockSpeed(float value);

bool IsPaused();
// In order: the play-metrics timers stop, the pause flag is set, the game
// clock pauses, every sound group pauses when pauseSounds is true, and the
// named cursor "cursor" becomes current. Calls do not nest.
void EnterPause(bool pauseSounds);
// In order: the play-metrics timers resume, the pause flag clears, the game
// clock resumes, and every sound group resumes (also those EnterPause left
// playing).
void ExitPause();
// Resumes the game clock and clears the pause flag, nothing else.
void ResumeGameClock();
// The clocks and the pause flag as first made: the game clock stopped at 0,
// the scaled clock at factor 1 over it, not paused (the tests, which share
// the process's clocks).
void ResetGameClock();

}  // namespace TR50
