// The portal bridge: what the game tells a hosting web-game portal and what
// the portal asks of the game. Scripts only set game states; the bridge's
// handler TWexaOmbrelHandler turns them into short text events posted to the
// host (8 bytes per message: the text and its NUL, bytes 0-3 as the first
// 32-bit word and 4-7 as the second, little-endian), and the host's numeric
// codes (arriving as the game state "windowmessage") into pauses, breaks,
// restarts and jumps to the menu. It keeps a play clock, mutes the game
// while it should be silent and counts the time control was with the host,
// which the platform time leaves out.
//
// Two portal modes exist: Wexa ("-wexa", or the hosted variant "-kx=",
// which posts nothing) and Ombrel ("-ombrel"). A Taviq host ("-taviq") only
// identifies itself. Outside the modes the bridge does nothing. The state is
// process-wide (PortalState); main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/clock.h"
#include "core/script/gamestatehandler.h"

namespace TR50 {

// What the bridge needs of the world around it: a way to reach the host
// window and the game's cursor. The composition root supplies the real one;
// tests a fake.
class TPortalHost {
public:
    virtual ~TPortalHost() = default;
    // Posts one message (two 32-bit words) to the host window.
    virtual void Post(uint32_t wParam, uint32_t lParam) = 0;
    // Control goes to the host: the game's cursor gives way to the system
    // arrow.
    virtual void HandCursorToHost() {}
    // Control comes back: the game's cursor is applied again and shown.
    virtual void TakeCursorBack() {}
    // The hosted variant's break: the game window lets go of the mouse.
    virtual void ReleaseMouseCapture() {}
};

// Milliseconds of a free-running tick count (wraps at 2^32).
using TPortalTickFunc = uint32_t (*)();

struct PortalState {
    bool wexaMode = false;
    bool ombrelMode = false;
    bool hostedVariant = false;  // "-kx=": nothing is posted
    bool readySent = false;
    bool jumpToMenuRequested = false;
    bool restartRequested = false;
    bool hostPause = false;
    bool muted = false;
    bool muteApplied = false;
    float savedVolume = 0.0f;
    bool inHostBreak = false;
    bool gameRunning = false;
    bool gamePaused = false;
    bool scoreSubmitted = false;
    int breakCount = 0;
    uint32_t breakStartTick = 0;
    int32_t totalBreakTime = 0;
    uint32_t lastBroadcastTick = 0;
    int level = 0, sublevel = 0;
    int commercialInterval = -1;  // seconds; -1: none
    bool menuJumpTaken = true;
    std::shared_ptr<TClock> playClock;
};

// The process-wide state.
PortalState& GetPortalState();
// Back to the start state (a new process, or a test).
void ResetPortalState();
// The host the bridge talks to (not owned; null: events go nowhere) and its
// tick source (null: the engine's monotonic clock).
void SetPortalHost(TPortalHost* host);
void SetPortalTickSource(TPortalTickFunc ticks);

// Enter a mode and add one handler to the game-state handler list. The
// Wexa mode creates the play clock at once.
void PortalEnterWexaMode(bool hostedVariant);
void PortalEnterOmbrelMode();
bool PortalInMode();

// Posts an event text; hand over begins a host break (never in Ombrel
// mode); then the mute is updated. The hosted variant only marks the game
// running.
void PortalPostHostEvent(const char* text, bool handOver);
// Host codes 1-10 (see the .cpp); every code updates the mute.
void PortalHandleHostMessage(int code);
void PortalBeginHostBreak();
void PortalEndHostBreak();
// Master volume to 0 while the bridge wants silence (a volume raised
// meanwhile is taken as the one to restore), restored afterwards unless
// something else changed it from 0.
void PortalUpdateMute();
void PortalSetGamePause(bool paused);
void PortalSetMute(bool muted);
// The time control was with the host, in ms (0 outside the modes): the
// platform time leaves it out. Safe from any thread.
uint32_t PortalGetBreakTotal();
// The Ombrel commercial interval has passed on the play clock.
bool PortalCommercialIntervalElapsed();
// Ombrel mode: "Restart" once the interval has passed and a score was sent.
void PortalSendRestart();

class TWexaOmbrelHandler : public TGameStateHandler {
public:
    bool OnSetState(const char* key, const char* value) override;
    const char* OnGetState(const char* key, const char* value) override;
    bool QueryRestartMode() override;
    bool QueryJumpToMenu() override;
    bool QueryMuteGame() override;
    bool QueryHostPause() override;

    bool IsTaviqHost() const { return m_taviq; }

private:
    bool m_taviq = false;
};

}  // namespace TR50
