// Animation instances: time bookkeeping, the key-frame walk, the timeline
// commands and the Lua key frames with their per-instance table.
#include "core/anim/animationinstance.h"

#include <atomic>
#include <cmath>
#include <lua.hpp>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/script/script.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscriptlink.h"

namespace TR50 {

namespace {

// The function-local static is built on first use, so a source can be set or asked for at any
// point of static initialisation.
T2dAnimationInstance::TScriptSource& ScriptSource() {
    static T2dAnimationInstance::TScriptSource source;
    return source;
}

// A source that has been set decides alone: when it answers null, the window manager is not asked.
// Null is an ordinary result that callers have to check for.
TScript* CurrentScript() {
    if (ScriptSource()) return ScriptSource()();
    TWindowManager* manager = GetWindowManager();
    TWindowScriptLink* link = manager ? manager->GetWindowScript() : nullptr;
    return link ? link->GetScript() : nullptr;
}

// A number from Lua toward zero, inside the 32-bit range (NaN is 0).
int32_t TruncateToInt32(double value) {
    if (!(value == value)) return 0;
    // The limits are tested before the cast because converting a double outside the int32_t range
    // is undefined in C++. Inside it the cast drops the fraction, so -2.9 becomes -2.
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// The field of the table on top of the stack, pushed, and cleared in the
// table when it was given. False (nothing pushed) when it is nil. The table
// is the engine's own: read and cleared raw, so no script code runs.
bool TakeField(lua_State* L, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    // Clearing the field makes a request one-shot: the table outlives the key frame, and a value
    // left in it would be taken again by the next Lua key frame. With value, name and nil pushed,
    // the table sits at -4.
    lua_pushstring(L, name);
    lua_pushnil(L);
    lua_rawset(L, -4);
    return true;
}

// A number field: its value, 0 for a value that is no number, the fallback
// when absent.
double TakeNumber(lua_State* L, const char* name, double fallback) {
    if (!TakeField(L, name)) return fallback;
    // lua_isnumber also accepts a string that converts to a number, so "250" counts as 250.
    double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    return value;
}

// A text field (a number as its text); empty when absent or of another kind.
str TakeText(lua_State* L, const char* name) {
    if (!TakeField(L, name)) return str();
    // The text is read before the pop because Lua guarantees the pointer only while the value is
    // on the stack.
    str value = lua_isstring(L, -1) ? str(lua_tostring(L, -1)) : str();
    lua_pop(L, 1);
    return value;
}

std::atomic<uint32_t> sNextSerial{1};

// The pause record that stands for a missing key frame.
const T2dKeyFrame& PauseRecord() {
    // Static storage lets GetCurrentKeyFrame hand the record out by reference.
    static const T2dKeyFrame record = [] {
        T2dKeyFrame k;
        k.time = kKeyFramePause;
        k.frame = 0;
        k.type = kKeyFrameHold;
        return k;
    }();
    return record;
}

}  // namespace

// --- TAnimationInstance ---

TAnimationInstance::TAnimationInstance(const TAnimationPtr& animation, const std::shared_ptr<TClock>& clock)
    : m_animation(animation), m_clock(clock) {
    // m_clock is never null after this: SetClock ignores an empty pointer, and ClockNow
    // dereferences the clock unchecked. Only a clock made here is started; one passed in is used
    // as it is.
    if (!m_clock) {
        m_clock = TClock::Create();
        m_clock->Start();
    }
    m_startTime = ClockNow();
}

TAnimationInstance::~TAnimationInstance() = default;

uint32_t TAnimationInstance::ElapsedMs() const {
    int32_t end = m_paused ? m_pauseTime : ClockNow();
    // Subtracting as unsigned avoids signed overflow and stays right when the clock wraps: from
    // 2147483643 to -2147483643 is 10 ms.
    return uint32_t(end) - uint32_t(m_startTime);
}

void TAnimationInstance::Update() {
    int32_t now = ClockNow();
    // A start above the clock would make the unsigned difference in ElapsedMs huge: start 500 with
    // clock 400 would read as 4294967196 ms.
    if (now < m_startTime) m_startTime = ClockNow();
}

float TAnimationInstance::GetTime() const {
    if (!m_animation) return 0.0f;
    int32_t now = ClockNow();
    if (now < m_startTime) return 0.0f;
    float seconds = float(uint32_t(now) - uint32_t(m_startTime)) / 1000.0f;
    float length = m_animation->GetLength();
    if (seconds > length) seconds = length;
    return seconds < 0.0f ? 0.0f : seconds;
}

void TAnimationInstance::SetAnimation(const TAnimationPtr& animation) { m_animation = animation; }

void TAnimationInstance::SetClock(const std::shared_ptr<TClock>& clock) {
    if (clock) m_clock = clock;
}

void TAnimationInstance::Pause(bool pause) {
    if (pause) {
        if (!m_paused) {
            m_pauseTime = ClockNow();
            m_paused = true;
        }
    } else if (m_paused) {
        // Moving the start by the length of the pause keeps the elapsed time unchanged. With start
        // 1000, pause at 3000 and resume at 8000, the start becomes 6000 and 2000 ms are still
        // elapsed.
        m_startTime += ClockNow() - m_pauseTime;
        m_pauseTime = 0;
        m_paused = false;
    }
}

float TAnimationInstance::GetElapsed() const { return float(ElapsedMs()) / 1000.0f; }

void TAnimationInstance::SetTime(float seconds) {
    // Written as a negated comparison so that NaN becomes 0 as well.
    if (!(seconds > 0.0f)) seconds = 0.0f;
    int32_t now = ClockNow();
    m_startTime = now - TruncateToInt32(double(seconds) * 1000.0);
    // While paused, ElapsedMs measures up to m_pauseTime, so that has to move to now too or the
    // new time would not be the one reported.
    if (m_paused) m_pauseTime = now;
}

void TAnimationInstance::Reset() {
    // Read first, because ElapsedMs depends on the pause fields cleared below.
    uint32_t elapsed = ElapsedMs();
    m_pauseTime = 0;
    m_paused = false;
    m_startTime = int32_t(elapsed);
    m_animation.reset();
}

// --- T2dAnimationInstance ---

void T2dAnimationInstance::SetScriptSource(TScriptSource source) { ScriptSource() = std::move(source); }

T2dAnimationInstance::T2dAnimationInstance(const TAnimationPtr& animation, const std::shared_ptr<TClock>& clock)
    : TAnimationInstance(animation, clock), m_keyFramed(Find2dAnimation(animation)), m_serial(sNextSerial++) {
    m_lastTime = ElapsedMsSigned();
}

T2dAnimationInstancePtr T2dAnimationInstance::Create(const TAnimationPtr& animation, const std::shared_ptr<TClock>& clock) {
    return T2dAnimationInstancePtr(new T2dAnimationInstance(animation, clock));
}

// The script is looked up again instead of being remembered, since it may be gone by now. An
// instance that never made a table entry leaves Lua untouched.
T2dAnimationInstance::~T2dAnimationInstance() {
    if (!m_tableCreated) return;
    TScript* script = CurrentScript();
    if (!script) return;
    lua_State* L = script->GetLuaState();
    LuaRawLookupGlobal(L, "gAnimData");
    if (lua_istable(L, -1)) {
        lua_pushstring(L, GetTableKey().c_str());
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// Checks the animation itself and then up to 15 sources behind it. The IsA test is what makes the
// static cast valid.
std::shared_ptr<T2dAnimation> T2dAnimationInstance::Find2dAnimation(const TAnimationPtr& animation) {
    TAnimationPtr a = animation;
    // Sources that lead back to themselves end the search.
    for (int depth = 0; a && depth < 16; ++depth) {
        if (a->IsA(&T2dAnimation::ClassId)) return std::static_pointer_cast<T2dAnimation>(a);
        a = AssetCast<TAnimation>(a->GetSource());
    }
    return nullptr;
}

// Serial 26 gives "0x0000001a". The key stays the same for the life of the instance, so the
// destructor finds the entry EnsureAnimTable made.
str T2dAnimationInstance::GetTableKey() const { return StrPrintf("0x%08x", m_serial); }

str T2dAnimationInstance::TimelineName() const { return m_keyFramed ? m_keyFramed->GetName() : str(); }

// Keeps m_keyFramed, the cached search result, in step with m_animation. The walk position is left
// alone; SwitchTo resets it itself.
void T2dAnimationInstance::SetAnimation(const TAnimationPtr& animation) {
    TAnimationInstance::SetAnimation(animation);
    m_keyFramed = Find2dAnimation(animation);
}

void T2dAnimationInstance::SetClock(const std::shared_ptr<TClock>& clock) {
    // Taken on the old clock, then laid onto the new one by SetTime. With 2.5 s elapsed and a new
    // clock reading 100, the start becomes -2400.
    float elapsed = GetElapsed();
    TAnimationInstance::SetClock(clock);
    SetTime(elapsed);
}

void T2dAnimationInstance::SetTime(float seconds) {
    // The base call comes first because m_lastTime below is measured from the start it sets.
    TAnimationInstance::SetTime(seconds);
    m_running = true;
    m_keyIndex = 0;
    m_timeBudget = 0;
    m_lastTime = ElapsedMsSigned();
    if (seconds != 0.0f) DebugOut("Trelloc doesn't support arbitrary time offsets within a keyframed animation; rewinding.");
}

void T2dAnimationInstance::Pause(bool pause) {
    bool wasPaused = IsPaused();
    TAnimationInstance::Pause(pause);
    // Only a real change from paused to running, at a pause key frame, steps the walk on. Update
    // cannot do it, because a pause has duration 0 and Update does not step past those.
    if (!wasPaused || pause || GetCurrentKeyFrame().time != kKeyFramePause) return;
    ++m_keyIndex;
    if (m_keyIndex >= GetKeyFrameCount()) {
        m_keyIndex = GetKeyFrameCount() - 1;
        m_running = false;
        return;
    }
    // The hold this run asks for is not added: the key frame after the
    // pause counts as run out at the next Update.
    RunCommands();
}

TAnimatedTexturePtr T2dAnimationInstance::TakeHeldTexture() { return std::move(m_heldTexture); }

int32_t T2dAnimationInstance::GetKeyFrameCount() const {
    return m_keyFramed ? int32_t(m_keyFramed->GetKeyFrames().Size()) : 0;
}

const T2dKeyFrame& T2dAnimationInstance::GetCurrentKeyFrame() const {
    // Also covers index -1 and an instance without a timeline; there the first Update meets the
    // pause record and the instance pauses itself.
    if (!m_keyFramed || m_keyIndex < 0 || m_keyIndex >= GetKeyFrameCount()) return PauseRecord();
    return m_keyFramed->GetKeyFrames().GetStorage()[size_t(m_keyIndex)];
}

bool T2dAnimationInstance::ClampAtEnd() {
    // Only the index just past the end matches; GetCurrentKeyFrame answers a larger one with the
    // pause record. On an empty timeline, 0 equals the count and the index becomes -1.
    if (m_keyIndex != GetKeyFrameCount()) return false;
    --m_keyIndex;
    m_running = false;
    return true;
}

namespace {
// The key frame's time with the instance's default as fallback, as the
// timeline resolves it.
int32_t ResolveTime(const T2dAnimation* timeline, int32_t time, int32_t fallback) {
    // The key frame's own time wins, then the instance's default, then the timeline's. A key frame
    // asking for the default gets 250 when Lua has set defaulttime to 250.
    if (time == kKeyFramePause) return 0;
    if (time != kKeyFrameDefaultTime) return time;
    if (fallback != kKeyFrameDefaultTime) return fallback;
    return timeline ? timeline->GetDefaultFrameTime() : 0;
}

int32_t Duration(const T2dAnimation* timeline, const T2dKeyFrame& k, int32_t fallback) {
    // These commands choose the next index themselves. The 0 keeps Update from stepping past them,
    // which for Lua means the key frame is visited again after its delay.
    if (k.type == kKeyFrameJump || k.type == kKeyFrameSwitch || k.type == kKeyFrameLua) return 0;
    return ResolveTime(timeline, k.time, fallback);
}
}  // namespace

void T2dAnimationInstance::Update() {
    TAnimationInstance::Update();
    int32_t now = ElapsedMsSigned();
    // Nothing to do when no time has passed, except before the walk has started: the first key
    // frame has to run even at 0 ms.
    if (now == m_lastTime && m_keyIndex != -1) return;
    if (!m_running) return;
    for (;;) {
        if (IsPaused()) return;
        bool restarted = false;
        if (m_keyIndex == -1 || m_frame == -1) {
            // A frame of -1 with a valid index comes from a Lua command that gave both
            // switchtotimeline and jumpto; the new timeline then starts at the jump target instead
            // of 0.
            if (m_keyIndex == -1) m_keyIndex = 0;
            m_frame = 0;
            m_timeBudget = 0;
            m_timeBudget -= RunCommands();
            restarted = m_switched;
        }
        if (!restarted) {
            int32_t delta = now - m_lastTime;
            // Time above the cap is dropped, not caught up: after a 5000 ms stall the walk moves
            // 200 ms, and m_lastTime is still set to now.
            if (delta > kMaxUpdateStep) delta = kMaxUpdateStep;
            do {
                const T2dKeyFrame& current = GetCurrentKeyFrame();
                // The budget holds the remaining hold as a negative number. After a hold of 100 it
                // is -100; 30 ms later it is -70. Another 80 ms gives 10, so the walk moves on and
                // the spare 10 ms count against the next hold.
                if (!m_running || m_timeBudget + delta < 0) {
                    m_timeBudget += delta;
                    m_lastTime = now;
                    return;
                }
                if (Duration(m_keyFramed.get(), current, m_defaultFrameTime) != 0) {
                    ++m_keyIndex;
                    if (ClampAtEnd()) return;
                }
                delta += m_timeBudget;
                m_timeBudget = 0;
                m_timeBudget -= RunCommands();
                if (IsPaused()) {
                    m_switched = false;
                    return;
                }
            } while (!m_switched);
        }
        // The flag is used up here, and the next pass starts the new timeline within the same
        // Update.
        m_switched = false;
        if (!m_running) return;
    }
}

int32_t T2dAnimationInstance::RunCommands() {
    for (int i = 0; i < kMaxCommandsWithoutHold; ++i) {
        int32_t hold = RunTimelineCommand();
        if (hold != 0) return hold;
    }
    // Update does nothing from here on until SetTime sets m_running again.
    m_running = false;
    DebugOut(StrFormat("Animation failure: Timeline %s loops without a hold", TimelineName()));
    return 1;
}

int32_t T2dAnimationInstance::RunTimelineCommand() {
    // A copy: a switch replaces the timeline the reference points into.
    const T2dKeyFrame key = GetCurrentKeyFrame();
    switch (key.type) {
    case kKeyFrameShow:
        m_frame = key.frame;
        [[fallthrough]];
    default:  // kKeyFrameHold
        if (key.time == kKeyFramePause) {
            // The answer must not be 0, or RunCommands would go on running commands after the
            // pause.
            Pause(true);
            return 1;
        } else {
            int32_t hold = Duration(m_keyFramed.get(), key, m_defaultFrameTime);
            // A show or hold does not move the index, so answering 0 would make RunCommands repeat
            // the same key frame up to its limit. A zero hold therefore counts as 1 ms.
            return hold != 0 ? hold : 1;
        }
    case kKeyFrameJump:
        m_keyIndex = key.argument.ToInt();
        if (m_keyIndex < 0 || m_keyIndex >= GetKeyFrameCount()) {
            DebugOut(StrFormat("Animation failure: Timeline %s has a jumpto command that references an illegal keyframe %d",
                               TimelineName(), m_keyIndex));
            m_keyIndex = 0;
        }
        return ClampAtEnd() ? 1 : 0;
    case kKeyFrameSwitch:
        // The 1 ends the command run so that Update can see m_switched. A failed switch is logged
        // and stepped over.
        if (SwitchTo(key.argument)) return 1;
        DebugOut(StrFormat("Animation switch-to command has invalid target animation %s", key.argument));
        ++m_keyIndex;
        return ClampAtEnd() ? 1 : 0;
    case kKeyFrameComment:
        ++m_keyIndex;
        return ClampAtEnd() ? 1 : 0;
    case kKeyFrameLua:
        // Second visit to a Lua key frame that asked for a delay or a texture frame: its text is
        // not run again, and the walk continues at the saved index. The flag is cleared first so
        // that a Lua key frame found there runs its own text.
        if (m_resumePending) {
            m_resumePending = false;
            m_keyIndex = m_resumeIndex;
            return RunTimelineCommand();
        }
        return RunLuaCommand(key);
    }
}

bool T2dAnimationInstance::SwitchTo(const str& target) {
    TKeyFramedAnimationPtr timeline;
    int open = target.FindChar('<');
    if (open < 0) {
        TAnimatedTexturePtr owner = m_keyFramed ? m_keyFramed->GetOwner() : nullptr;
        if (!owner) return false;
        timeline = owner->FindAnimation(target);
        if (!timeline) return false;
    } else {
        int close = target.FindChar('>', 0, open + 1);
        str textureName = target.Mid(0, open);
        // For "tex<walk>", open is 3 and close is 8, so four characters from position 4 give
        // "walk".
        str timelineName = target.Mid(open + 1, close < 0 ? -1 : close - open - 1);
        TAnimatedTexturePtr texture = TAnimatedTexture::Get(textureName, false);
        if (!texture) return false;
        timeline = texture->FindAnimation(timelineName);
        if (!timeline) return false;
        // Holds a reference to the other texture until TakeHeldTexture hands it over. Every
        // failure above returns before the walk is changed.
        m_heldTexture = texture;
    }
    SetAnimation(timeline);
    m_keyIndex = -1;
    m_frame = -1;
    m_switched = true;
    return true;
}

void T2dAnimationInstance::EnsureAnimTable() {
    if (m_tableCreated) return;
    TScript* script = CurrentScript();
    if (!script) return;
    lua_State* L = script->GetLuaState();
    LuaRawLookupGlobal(L, "gAnimData");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        // Setting the global uses up one reference; the copy stays on the stack for the entry
        // added below.
        lua_pushvalue(L, -1);
        LuaRawSetGlobal(L, "gAnimData");
    }
    lua_pushstring(L, GetTableKey().c_str());
    lua_newtable(L);
    lua_pushinteger(L, m_defaultFrameTime);
    LuaRawSetField(L, -2, "defaultframetime");
    lua_newtable(L);
    LuaRawSetField(L, -2, "stack");
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // Set only once the entry exists, so a call without a script is tried again at the next Lua
    // key frame.
    m_tableCreated = true;
}

// Publishes the instance's table as the global thisAnim, runs the key frame's text, then takes the
// requests the text left in that table. They are applied in a fixed order: default time, switch,
// jump, delay, texture frame. Later ones build on the index chosen by earlier ones.
int32_t T2dAnimationInstance::RunLuaCommand(const T2dKeyFrame& keyFrame) {
    EnsureAnimTable();
    int32_t next = m_keyIndex + 1;
    int32_t result = 0;
    TScript* script = CurrentScript();
    if (!script) {
        DebugOut(StrFormat("Animation Lua command of timeline %s skipped: there is no window script", TimelineName()));
    } else {
        lua_State* L = script->GetLuaState();
        TAnimatedTexturePtr owner = m_keyFramed ? m_keyFramed->GetOwner() : nullptr;
        str a = owner ? StrFormat("%s<%s>", owner->GetName(), TimelineName()) : TimelineName();
        // thisAnim = gAnimData[key]; thisAnim.current = {a = a, kf = keyIndex}
        LuaRawLookupGlobal(L, "gAnimData");
        if (lua_istable(L, -1)) {
            lua_pushstring(L, GetTableKey().c_str());
            lua_rawget(L, -2);
            lua_remove(L, -2);
        }
        if (lua_istable(L, -1)) {
            lua_newtable(L);
            lua_pushstring(L, a.c_str());
            LuaRawSetField(L, -2, "a");
            lua_pushinteger(L, m_keyIndex);
            LuaRawSetField(L, -2, "kf");
            LuaRawSetField(L, -2, "current");
        }
        LuaRawSetGlobal(L, "thisAnim");
        int top = lua_gettop(L);
        script->DoLuaString(keyFrame.argument);
        // Drops whatever the text left on the stack. The global is then read afresh, since the
        // text may have assigned something else to thisAnim.
        lua_settop(L, top);

        LuaRawLookupGlobal(L, "thisAnim");
        if (!lua_istable(L, -1)) {
            DebugOut(StrFormat("Animation Lua command of timeline %s at key frame %d left thisAnim without a table",
                               TimelineName(), m_keyIndex));
        } else {
            double defaultTime = TakeNumber(L, "defaulttime", -100);
            if (defaultTime != -100) m_defaultFrameTime = TruncateToInt32(defaultTime);
            str switchTo = TakeText(L, "switchtotimeline");
            if (switchTo.IsNotEmpty()) {
                if (SwitchTo(switchTo)) {
                    result = 1;
                    // Keeps the restart index SwitchTo set, which the assignment at the end would
                    // otherwise overwrite.
                    next = -1;
                } else {
                    DebugOut(StrFormat("Animation Lua command failed: switchtotimeline target timeline [%s] not found.", switchTo));
                }
            }
            str jump = TakeText(L, "jumpto");
            if (jump.IsNotEmpty()) {
                next = jump.ToInt();
                // A result of 0 is ambiguous, so the first character decides: "0" is key frame 0,
                // while "walk" is looked up by name. After a switch the lookup is already in the
                // new timeline.
                if (next == 0 && jump.c_str()[0] != '0') next = m_keyFramed ? m_keyFramed->FindFrame(jump) : -1;
            }
            double delay = TakeNumber(L, "delay", -100);
            double textureFrame = TakeNumber(L, "textureframe", -100);
            if (delay != -100) {
                // The walk stays on this key frame during the delay and goes to the saved index
                // afterwards. A delay of 0 answers 0, so RunCommands resumes there at once.
                m_resumeIndex = next;
                next = m_keyIndex;
                m_resumePending = true;
                int32_t ms = TruncateToInt32(delay);
                if (ms == kKeyFramePause) {
                    Pause(true);
                    result = 1;
                } else {
                    result = ResolveTime(m_keyFramed.get(), ms, m_defaultFrameTime);
                }
            }
            if (textureFrame != -100) {
                // With a delay as well, the target is already saved and next points at this key
                // frame; saving again would lose the target. Without one, the frame is held for
                // the default time.
                if (!m_resumePending) {
                    m_resumeIndex = next;
                    m_resumePending = true;
                }
                next = m_keyIndex;
                m_frame = TruncateToInt32(textureFrame);
                if (delay == -100) result = ResolveTime(m_keyFramed.get(), kKeyFrameDefaultTime, m_defaultFrameTime);
            }
        }
        lua_settop(L, top);
    }
    m_keyIndex = next;
    return ClampAtEnd() ? 1 : result;
}

}  // namespace TR50
