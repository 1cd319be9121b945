// The game clock, the scaled walking clock and the pause (see gameclock.h).
#include "game/framework/gameclock.h"

#include "game/framework/customcursor.h"
#include "game/framework/playmetrics.h"
#include "game/framework/sfxmanager.h"

namespace TR50 {

namespace {

// One flag, not a count: after two EnterPause calls a single ExitPause clears it.
bool s_paused = false;

}  // namespace

std::shared_ptr<TClock> GetGameClock()
{
    static const std::shared_ptr<TClock> clock = TClock::Create();
    return clock;
}

std::shared_ptr<TClockSpeedFactor> GetScaledGameClock()
{
    // Built over the shared game clock, so both functions refer to the same underlying time.
    static const std::shared_ptr<TClockSpeedFactor> scaled = std::make_shared<TClockSpeedFactor>(GetGameClock());
    return scaled;
}

// 0.5 gives a factor of 2. The value is not clamped: -0.5 would give 0.
void SetGameClockSpeed(float value) { GetScaledGameClock()->SetFactor(1.0f + (3.0f - 1.0f) * value); }

bool IsPaused() { return s_paused; }

void EnterPause(bool pauseSounds)
{
    PauseMetricTimers();
    s_paused = true;
    GetGameClock()->Pause();
    if (pauseSounds) tSFXManager::PauseAll();
    SetNamedCursor("cursor");
}

// The cursor chosen by EnterPause is left as it is.
void ExitPause()
{
    ResumeMetricTimers();
    s_paused = false;
    GetGameClock()->Start();
    tSFXManager::ResumeAll();
}

// For starting play without a matching EnterPause: metric timers and sounds are not touched.
void ResumeGameClock()
{
    GetGameClock()->Start();
    s_paused = false;
}

void ResetGameClock()
{
    GetScaledGameClock()->SetFactor(1.0f);
    GetScaledGameClock()->Stop();
    s_paused = false;
}

}  // namespace TR50
