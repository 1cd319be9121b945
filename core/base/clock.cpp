// Pausable clocks on the engine time source. Time arithmetic is done on
// unsigned 32-bit values so that it wraps like the millisecond counter does.
#include "core/base/clock.h"

#include "core/base/timesource.h"

#include <cmath>

namespace TR50 {

namespace {

// factor x elapsed truncated toward zero, wrapped to 32 bits like the other
// time arithmetic (a non-finite product counts as 0).
int32_t Scale(float factor, int32_t elapsed)
{
    double product = std::trunc(static_cast<double>(factor) * elapsed);
    // The limit lies just under 2^63 (about 9.22e18), so the cast to int64_t below stays in range.
    if (!std::isfinite(product) || std::fabs(product) >= 9.0e18)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(product)));
}

}  // namespace

std::shared_ptr<TClock> TClock::Create()
{
    return std::make_shared<TClock>();
}

void TClock::InitShared(std::shared_ptr<TClock>& member)
{
    member = Create();
}

const void* TClock::ClassId()
{
    static const char identity = 0;
    return &identity;
}

int32_t TClock::RunningTime() const
{
    return WrapSub(WrapSub(WrapAdd(m_base, GetEngineTime()), m_start), m_pausedTotal);
}

int32_t TClock::GetTime()
{
    return m_paused ? m_pauseTime : RunningTime();
}

void TClock::SetTime(int32_t ms)
{
    // With the origin moved to now, earlier pauses no longer count. Both m_base and m_pauseTime
    // take ms, so the clock reads it whether running or paused.
    m_start = GetEngineTime();
    m_base = ms;
    m_pauseTime = ms;
    m_pausedTotal = 0;
}

bool TClock::Pause()
{
    if (m_paused)
        return true;
    // Read before m_paused is set; afterwards GetTime would only return the previous m_pauseTime.
    m_pauseTime = GetTime();
    m_paused = true;
    return false;
}

void TClock::Start()
{
    if (!m_paused)
        return;
    m_paused = false;
    if (m_started) {
        // Paused at 500 and resumed 200 ms later, RunningTime gives 700, so 200 joins the total
        // and the clock reads 500 again.
        m_pausedTotal = WrapAdd(m_pausedTotal, WrapSub(RunningTime(), m_pauseTime));
    } else {
        m_started = true;
        SetTime(0);
    }
}

void TClock::Stop()
{
    SetTime(0);
    m_paused = true;
}

TClockSpeedFactor::TClockSpeedFactor(std::shared_ptr<TClock> baseClock) : m_baseClock(std::move(baseClock))
{
    m_lastBaseTime = BaseTime();
    m_scaledTime = m_lastBaseTime;
}

int32_t TClockSpeedFactor::BaseTime() const
{
    return m_baseClock ? m_baseClock->GetTime() : 0;
}

void TClockSpeedFactor::Start()
{
    if (m_baseClock)
        m_baseClock->Start();
}

bool TClockSpeedFactor::Pause()
{
    return m_baseClock ? m_baseClock->Pause() : true;
}

void TClockSpeedFactor::Stop()
{
    if (m_baseClock)
        m_baseClock->Stop();
    // Read after the base has stopped, so scaled time restarts from the base's new reading. The
    // factor is kept.
    m_lastBaseTime = BaseTime();
    m_scaledTime = m_lastBaseTime;
}

int32_t TClockSpeedFactor::GetTime()
{
    int32_t elapsed = WrapSub(BaseTime(), m_lastBaseTime);
    // With factor 2 and both times at 1000 at the last sync, a base reading of 1300 gives 1000 +
    // 600 = 1600.
    return WrapAdd(m_scaledTime, Scale(m_factor, elapsed));
}

void TClockSpeedFactor::SetTime(int32_t)
{
}

void TClockSpeedFactor::SetFactor(float factor)
{
    int32_t now = BaseTime();
    int32_t elapsed = WrapSub(now, m_lastBaseTime);
    // Time elapsed so far is banked at the old factor before m_factor changes; otherwise the new
    // factor would rescale it and the reading would jump.
    m_scaledTime = WrapAdd(m_scaledTime, Scale(m_factor, elapsed));
    m_lastBaseTime = now;
    m_factor = factor;
}

}  // namespace TR50
