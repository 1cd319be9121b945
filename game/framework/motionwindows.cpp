// The motion helper and the two sliding window classes (see motionwindows.h).
#include "game/framework/motionwindows.h"

#include <cmath>

#include "core/base/message.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"
#include "game/framework/helpers.h"
#include "game/framework/sfxmanager.h"

namespace TR50 {

namespace {

// Slides two kinds of window by moving a point toward a target on every timer tick. Init reads the
// speeds from the style, puts the window at its starting point and calls Start, which loads the
// target, speed and acceleration for a state. OnTimer steps the motion, moves the window to it and
// changes state on arrival. The transition window asks for its parent to be closed once it has
// slid out; the animated window runs a script when it arrives.
const WindowClassRegistrar s_animatedRegistrar("tAnimatedWindow", tAnimatedWindow::GetCreator());
const WindowClassRegistrar s_transitionRegistrar("tTransitionWindow", tTransitionWindow::GetCreator());

constexpr int kMotionTimerMs = 16;
// Timer modes of TAnimTask: 1 runs once per due pass, 3 also runs the
// ticks a late pass missed.
constexpr int kMotionTimerOnce = 1;
// Motion is counted in ticks, not elapsed time, so running the missed ticks keeps a slide's
// duration steady on slow frames.
constexpr int kMotionTimerCatchUp = 3;
const char* const kSlideSound = "audio/sfx/dialog_slide";

float ReadNumber(TWindowStyle* style, const char* key, double fallback)
{
    return static_cast<float>(style ? style->GetNumber(key, fallback) : fallback);
}

}  // namespace

void tMotion::Step()
{
    // Speed is in pixels per tick and grows before the move: with speed 50 and accel 3, a distance
    // of 100 is covered by a step of 53, then the remaining 47 is within 56 and the point lands
    // exactly on the target.
    speed += accel;
    TVec2 d = target - position;
    if (d.x == 0.0f && d.y == 0.0f) return;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    if (length > speed) {
        position += d * (speed / length);
    } else {
        position = target;
    }
}

// --- tTransitionWindow ---

void tTransitionWindow::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    SetName(kTransitionName);
    m_speedIn = ReadNumber(style, "speed_in", 50);
    m_speedOut = ReadNumber(style, "speed_out", 50);
    m_accelIn = ReadNumber(style, "accel_in", 3);
    m_accelOut = ReadNumber(style, "accel_out", 3);
    // The place the description laid the window out at is where it slides
    // to; it comes in from beyond the parent's left edge at that height.
    const TPoint placed = GetPosition();
    // Read before MoveToMotion below shifts the window away; both slides use this height.
    m_place = TVec2(float(placed.x), float(placed.y));
    // A window 300 wide starts at x -300, with its right edge on the parent's left edge.
    m_motion.position = TVec2(-float(GetWidth()), m_place.y);
    MoveToMotion();
    tSFXManager::GetInstance()->PlaySFX(kSlideSound, false);
    Start(kSlidingIn);
    SetTimer(kMotionTimerMs, kMotionTimerCatchUp);
}

void tTransitionWindow::Start(int state)
{
    // Other states, such as kQuickClose, leave the motion as it is. The position is not reset
    // either, so a slide out begun halfway through the slide in leaves from where the window
    // stands.
    m_state = state;
    if (state == kSlidingIn) {
        m_motion.target = m_place;
        m_motion.speed = m_speedIn;
        m_motion.accel = m_accelIn;
    } else if (state == kSlidingOut) {
        m_motion.target = TVec2(-float(GetWidth()), m_place.y);
        m_motion.speed = m_speedOut;
        m_motion.accel = m_accelOut;
    }
}

bool tTransitionWindow::OnTimer()
{
    m_motion.Step();
    MoveToMotion();
    switch (m_state) {
    case kSlidingIn:
        InvalidateWindowManager();
        if (m_motion.IsDone()) m_state = kInPlace;
        break;
    case kSlidingOut:
        InvalidateWindowManager();
        if (m_motion.IsDone()) {
            // Set before the close is posted; later ticks fall to the default case, so it is
            // posted only once.
            m_state = kFinished;
            PostCloseParent();
        }
        break;
    case kQuickClose:
        InvalidateWindowManager();
        m_state = kFinished;
        PostCloseParent();
        break;
    default:
        break;
    }
    return true;
}

void tTransitionWindow::PostCloseParent()
{
    TWindowManager* windows = GetWindowManager();
    TWindow* parent = GetParent();
    if (!windows || !parent) return;
    windows->PostMessage(new TMessage(kCloseWindow, parent->GetIdText(), parent));
}

// --- tAnimatedWindow ---

void tAnimatedWindow::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    SetName(kTransitionName);
    m_desiredX = ReadNumber(style, "desired_x", 0);
    m_desiredY = ReadNumber(style, "desired_y", 0);
    // The start comes from the style's own keys, 0 when absent, not from where the layout placed
    // the window.
    m_startX = ReadNumber(style, "x", 0);
    m_startY = ReadNumber(style, "y", 0);
    m_speed = ReadNumber(style, "speed", 50);
    m_accel = ReadNumber(style, "accel", 3);
    m_onFinish = style ? style->GetString("on_finish", str()) : str();
    const str sound = style ? style->GetString("sound", str()) : str();
    if (!sound.IsEmpty()) tSFXManager::GetInstance()->PlaySFX(sound, false);
    m_motion.position = TVec2(m_startX, m_startY);
    MoveToMotion();
    Start(kMoving);
    // The first tick runs in mode 1, so time lost before it is not made up in a burst that would
    // skip the start of the slide. OnTimer then switches to catching up.
    SetTimer(kMotionTimerMs, kMotionTimerOnce);
    m_rearmTimer = true;
}

void tAnimatedWindow::Start(int state)
{
    m_state = state;
    if (state != kMoving) return;
    m_motion.target = TVec2(m_desiredX, m_desiredY);
    m_motion.speed = m_speed;
    m_motion.accel = m_accel;
}

bool tAnimatedWindow::OnTimer()
{
    if (m_rearmTimer) {
        if (TWindowAnim* task = GetAnimTask()) task->SetTimer(kMotionTimerMs, kMotionTimerCatchUp);
        m_rearmTimer = false;
    }
    m_motion.Step();
    MoveToMotion();
    if (m_state == kMoving) {
        InvalidateWindowManager();
        if (m_motion.IsDone()) {
            if (!m_onFinish.IsEmpty()) {
                // The script runs while the state is still kMoving; kArrived follows it, and later
                // ticks do not run it again.
                if (TWindowManager* windows = GetWindowManager()) windows->RunScriptInWindow(this, m_onFinish);
            }
            m_state = kArrived;
        }
    }
    return true;
}

}  // namespace TR50
