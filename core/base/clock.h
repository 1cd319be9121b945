// Pausable millisecond clocks shared through shared references, and a clock
// that runs a given factor faster or slower than another clock.
#pragma once

#include <cstdint>
#include <memory>

namespace TR50 {

// Millisecond readings added and subtracted as the 32-bit counter does,
// wrapping around, so that readings compared by signed difference still
// order correctly across the wrap.
inline int32_t WrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A pausable millisecond clock on the engine time source. Created paused and
// not started, reading 0; the first Start counts from 0, later Starts resume
// from the time of the pause.
class TClock : public std::enable_shared_from_this<TClock> {
public:
    TClock() = default;
    virtual ~TClock() = default;
    TClock(const TClock&) = delete;
    TClock& operator=(const TClock&) = delete;

    // A new shared clock (paused, not started, time 0).
    static std::shared_ptr<TClock> Create();
    // Makes member hold a new clock.
    static void InitShared(std::shared_ptr<TClock>& member);
    // The class identity of TClock.
    static const void* ClassId();

    virtual const char* GetClassName() const { return "TClock"; }
    virtual bool IsA(const void* classId) const { return classId == ClassId(); }
    virtual bool IsKindOf(const void* classId) const { return IsA(classId); }

    // Starts or resumes; nothing happens while running.
    virtual void Start();
    // Pauses; returns true when the clock was already paused.
    virtual bool Pause();
    // Time 0 and paused.
    virtual void Stop();
    // The current clock time in ms: while paused the time at the pause.
    virtual int32_t GetTime();
    // Sets the current time; the paused state does not change.
    virtual void SetTime(int32_t ms);

    bool IsPaused() const { return m_paused; }
    bool IsStarted() const { return m_started; }

private:
    int32_t RunningTime() const;

    bool m_paused = true;
    bool m_started = false;
    int32_t m_start = 0;
    int32_t m_base = 0;
    int32_t m_pauseTime = 0;
    int32_t m_pausedTotal = 0;
};

// A clock whose time runs at a multiple of another clock's. Start, Pause and
// Stop act on the base clock; SetTime does nothing. A factor change applies
// only to time that passes after it, so the scaled time never jumps.
class TClockSpeedFactor : public TClock {
public:
    explicit TClockSpeedFactor(std::shared_ptr<TClock> baseClock);

    void Start() override;
    bool Pause() override;
    void Stop() override;
    int32_t GetTime() override;
    void SetTime(int32_t ms) override;

    float GetFactor() const { return m_factor; }
    // Synchronises at the old factor, then stores the new one.
    void SetFactor(float factor);
    const std::shared_ptr<TClock>& GetBaseClock() const { return m_baseClock; }

private:
    int32_t BaseTime() const;

    float m_factor = 1.0f;
    int32_t m_lastBaseTime = 0;
    int32_t m_scaledTime = 0;
    std::shared_ptr<TClock> m_baseClock;
};

}  // namespace TR50
