// Animation instances: one animation played on one clock.
// TAnimationInstance keeps the time bookkeeping every animation needs (when
// playback started on the clock, whether it is paused, how much time has
// passed). T2dAnimationInstance walks a key-framed timeline as time passes:
// it shows frames, holds, pauses itself, jumps, switches timelines and runs
// the key frames' Lua text in the window script, with a per-instance table
// in the global "gAnimData".
//
// Times are 32-bit milliseconds of the clock; animation positions are float
// seconds. One Update advances at most 200 ms of timeline, and one command
// run at most kMaxCommandsWithoutHold commands, so neither a stall nor a
// timeline that jumps without ever holding can keep the main thread busy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/anim/animation.h"
#include "core/base/clock.h"
#include "core/render/animatedtexture.h"

namespace TR50 {

class TScript;

class TAnimationInstance : public std::enable_shared_from_this<TAnimationInstance> {
public:
    // Without a clock a new one is made and started.
    TAnimationInstance(const TAnimationPtr& animation, const std::shared_ptr<TClock>& clock);
    virtual ~TAnimationInstance();
    TAnimationInstance(const TAnimationInstance&) = delete;
    TAnimationInstance& operator=(const TAnimationInstance&) = delete;

    // Reads the clock; a clock that reads less than the start moves the
    // start down to it, so time never runs backwards for the instance.
    virtual void Update();
    // Seconds since the start, clamped to [0, the animation's length]; 0
    // without an animation. Pauses are not taken into account.
    virtual float GetTime() const;
    virtual void SetAnimation(const TAnimationPtr& animation);
    // Replaces the clock; the start and pause times stay.
    virtual void SetClock(const std::shared_ptr<TClock>& clock);
    virtual void Pause(bool pause);
    // Seconds since the start, up to the pause while paused.
    virtual float GetElapsed() const;
    // Makes the given time (negative is 0) the current one.
    virtual void SetTime(float seconds);
    // Clears the pause, sets the start to the elapsed milliseconds and drops
    // the animation.
    virtual void Reset();

    bool IsPaused() const { return m_paused; }
    const TAnimationPtr& GetAnimation() const { return m_animation; }
    const std::shared_ptr<TClock>& GetClock() const { return m_clock; }

protected:
    // The elapsed milliseconds: the pause time or the clock's, less the
    // start, as an unsigned 32-bit difference.
    uint32_t ElapsedMs() const;
    int32_t ClockNow() const { return m_clock->GetTime(); }

    TAnimationPtr m_animation;
    int32_t m_startTime = 0;
    int32_t m_pauseTime = 0;
    // Paused apart from the pause time, so a pause at clock time 0 holds.
    bool m_paused = false;
    std::shared_ptr<TClock> m_clock;
};

class T2dAnimationInstance;
using T2dAnimationInstancePtr = std::shared_ptr<T2dAnimationInstance>;

class T2dAnimationInstance : public TAnimationInstance {
public:
    // Most commands one run carries out before the instance is stopped as a
    // timeline that never holds.
    static constexpr int kMaxCommandsWithoutHold = 1000;
    // Most timeline milliseconds one Update advances.
    static constexpr int32_t kMaxUpdateStep = 200;

    static T2dAnimationInstancePtr Create(const TAnimationPtr& animation, const std::shared_ptr<TClock>& clock);
    // Removes the instance's "gAnimData" entry when it made one and the
    // window script still exists.
    ~T2dAnimationInstance() override;

    // The animation itself when it is a 2-D animation, else the same search
    // on its source; empty when neither yields one.
    static std::shared_ptr<T2dAnimation> Find2dAnimation(const TAnimationPtr& animation);

    void Update() override;
    void SetAnimation(const TAnimationPtr& animation) override;
    // Rewinds: the elapsed time stays and the timeline restarts.
    void SetClock(const std::shared_ptr<TClock>& clock) override;
    // Resuming at a pause key frame continues with the next key frame at
    // once.
    void Pause(bool pause) override;
    // Re-arms the walk at key frame 0; only time 0 is supported (another
    // time is logged and rewinds).
    void SetTime(float seconds) override;

    // The frame of the texture to show; -1 before the first Update.
    int32_t GetFrame() const { return m_keyIndex == -1 ? -1 : m_frame; }
    // Shows that frame (0 or above) until the timeline shows another: the
    // sprite drawing the instance tells it a frame chosen from outside.
    void SetFrame(int32_t frame)
    {
        if (frame >= 0) m_frame = frame;
    }
    // The texture a switch by texture name brought in (empty when none);
    // the field is emptied.
    TAnimatedTexturePtr TakeHeldTexture();
    int32_t GetKeyFrameCount() const;
    // The key frame at the current position, or a pause record (time -1,
    // frame 0, type 4) without a timeline or outside it.
    const T2dKeyFrame& GetCurrentKeyFrame() const;
    // At the end of the timeline: steps back onto the last key frame, stops
    // and answers true.
    bool ClampAtEnd();
    // Carries out the current key frame; the hold time it asks for, or 0 to
    // go on with the next command at once.
    int32_t RunTimelineCommand();
    // Switches to the timeline "name" of the owner texture, or "texture<name>"
    // of another texture, and restarts the walk.
    bool SwitchTo(const str& target);
    // Creates the instance's "gAnimData" entry once.
    void EnsureAnimTable();

    bool IsRunning() const { return m_running; }
    int32_t GetKeyIndex() const { return m_keyIndex; }
    int32_t GetDefaultFrameTime() const { return m_defaultFrameTime; }
    const std::shared_ptr<T2dAnimation>& GetTimeline() const { return m_keyFramed; }
    // The instance's key in "gAnimData": "0x" and eight hex digits of a
    // per-process serial.
    str GetTableKey() const;

    // Where Lua key frames run: the window manager's script unless a source
    // is set (tests); null when there is none.
    using TScriptSource = std::function<TScript*()>;
    static void SetScriptSource(TScriptSource source);

protected:
    T2dAnimationInstance(const TAnimationPtr& animation, const std::shared_ptr<TClock>& clock);

private:
    // Runs commands until one asks for a hold; that hold time.
    int32_t RunCommands();
    int32_t RunLuaCommand(const T2dKeyFrame& keyFrame);
    int32_t ElapsedMsSigned() const { return int32_t(ElapsedMs()); }
    str TimelineName() const;

    std::shared_ptr<T2dAnimation> m_keyFramed;
    int32_t m_lastTime = 0;
    int32_t m_timeBudget = 0;
    int32_t m_keyIndex = -1;
    int32_t m_frame = -1;
    int32_t m_defaultFrameTime = kKeyFrameDefaultTime;
    bool m_resumePending = false;
    int32_t m_resumeIndex = 0;
    bool m_running = true;
    bool m_tableCreated = false;
    bool m_switched = false;
    TAnimatedTexturePtr m_heldTexture;
    uint32_t m_serial;
};

}  // namespace TR50
