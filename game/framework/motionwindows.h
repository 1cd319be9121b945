// Windows that slide into place: tMotion, the straight-line motion with a
// growing speed that both use, tTransitionWindow, which slides a dialog's
// contents in from the left of its parent and out again (and then asks for
// the dialog to close), and tAnimatedWindow, which moves once from a start
// to a target position and runs a Lua command on arrival. Both rename
// themselves "transition", the name qzModalWindow looks for.
//
// Motion advances by a fixed step per timer tick (16 ms), not by measured
// time; with the catching-up timer mode a late frame runs the missed ticks.
#pragma once

#include "core/base/vector.h"
#include "game/framework/helpers.h"
#include "game/framework/qzwindow.h"

namespace TR50 {

class tMotion {
public:
    // One step: the speed grows by the acceleration, then the position moves
    // straight toward the target by the speed. When the remaining distance
    // is not longer than the speed the position becomes the target exactly,
    // so IsDone always ends a motion, whatever the rounding.
    void Step();
    // The position equals the target exactly.
    bool IsDone() const { return position.x == target.x && position.y == target.y; }

    TVec2 target{0.0f, 0.0f};
    TVec2 position{0.0f, 0.0f};
    float speed = 1.0f;
    float accel = 0.0f;
};

// What both sliding windows share: the state, the motion, the name
// "transition" (set again after the children, since a description's "name"
// is applied after Init and the dialog finds its transition by that name)
// and the move of the window to the motion's position.
template <class Class>
class tMotionWindow : public TGameWindowClass<Class, qzWindow> {
public:
    static constexpr const char* kTransitionName = "transition";

    void PostChildrenInit(TWindowStyle* style) override
    {
        TWindow::PostChildrenInit(style);
        this->SetName(kTransitionName);
    }

    int GetState() const { return m_state; }
    const tMotion& GetMotion() const { return m_motion; }

protected:
    explicit tMotionWindow(int state) : m_state(state) {}
    // The window at the motion's position, each component truncated.
    void MoveToMotion() { this->SetPositionPoint(TVec2ToPoint(m_motion.position)); }

    int m_state;
    tMotion m_motion;
};

class tTransitionWindow : public tMotionWindow<tTransitionWindow> {
public:
    static constexpr const char* kClassName = "tTransitionWindow";

    enum State { kSlidingIn = 0, kInPlace = 1, kSlidingOut = 2, kFinished = 3, kQuickClose = 4 };

    tTransitionWindow() : tMotionWindow(kFinished) {}

    // Keys "speed_in", "speed_out", "accel_in", "accel_out" (50, 50, 3, 3).
    // Starts left of the parent by its own width, at the height the
    // description placed it, plays the slide sound and slides in to the
    // place the description gave ("x", "y") on a 16 ms catching-up timer.
    void Init(TWindowStyle* style) override;
    bool OnTimer() override;

    // 0 aims at the place the description gave with the slide-in speeds, 2
    // at (-width, that place's y) with the slide-out speeds; other states
    // keep the motion as it is.
    void Start(int state);

private:
    // Posts kCloseWindow naming the parent, which closes the dialog.
    void PostCloseParent();

    TVec2 m_place{0.0f, 0.0f};
    float m_speedIn = 50.0f;
    float m_accelIn = 3.0f;
    float m_speedOut = 50.0f;
    float m_accelOut = 3.0f;
};

class tAnimatedWindow : public tMotionWindow<tAnimatedWindow> {
public:
    static constexpr const char* kClassName = "tAnimatedWindow";

    enum State { kMoving = 0, kArrived = 1, kIdle = 2 };

    tAnimatedWindow() : tMotionWindow(kIdle) {}

    // Keys "desired_x", "desired_y", "x", "y" (0), "speed" (50), "accel"
    // (3), "on_finish" and "sound" (""). Plays the sound when given, starts
    // at (x, y) and moves toward the desired position on a 16 ms timer.
    void Init(TWindowStyle* style) override;
    // The first tick switches the timer to the catching-up mode.
    bool OnTimer() override;

    // 0 aims the motion anew at the desired position with the starting speed.
    void Start(int state);

private:
    bool m_rearmTimer = false;
    float m_desiredX = 0.0f, m_desiredY = 0.0f;
    float m_startX = 0.0f, m_startY = 0.0f;
    float m_speed = 50.0f;
    float m_accel = 3.0f;
    str m_onFinish;
};

}  // namespace TR50
