// The portal bridge (see portalbridge.h): the process-wide state, the
// events posted to the host, the host's codes, host breaks, the mute and
// the bridge's game-state handler.
#include "core/services/portalbridge.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/str.h"
#include "core/base/timesource.h"
#include "core/base/utf8cut.h"
#include "core/script/gamestate.h"
#include "core/sound/soundmanager.h"

namespace TR50 {

namespace {

// Event texts are formatted into this many bytes (with the NUL).
constexpr size_t kEventTextBytes = 256;
// The shortest time between two score broadcasts.
constexpr uint32_t kBroadcastIntervalMs = 5000;

// Main-thread data. The break total is copied into the atomic below because other threads read it
// without touching this struct.
PortalState s_state;
// The total break time as the platform clock reads it, from any thread.
std::atomic<uint32_t> s_breakTotal{0};
TPortalHost* s_host = nullptr;
TPortalTickFunc s_ticks = nullptr;

// The engine time is cut to 32 bits, so callers subtract two readings as unsigned numbers and a
// wrap between them does no harm.
uint32_t Ticks() { return s_ticks ? s_ticks() : uint32_t(MonotonicEngineTime()); }

// Created on first use: Ombrel mode does not create it on entry, and ResetPortalState drops it.
// Callers must not hold the reference across a reset.
TClock& PlayClock() {
    if (!s_state.playClock) s_state.playClock = TClock::Create();
    return *s_state.playClock;
}

// Whole seconds, rounded down: 61999 ms gives 61.
long PlaySeconds() { return long(PlayClock().GetTime() / 1000); }

// Null or text without a leading number gives 0; "12abc" gives 12.
long ReadLong(const char* text) { return text ? std::strtol(text, nullptr, 10) : 0; }

str ReadState(const char* key) {
    TGameState* board = TGameState::Get();
    return board ? board->GetState(key) : str();
}

void SendScoreSubmit(long score) {
    char text[kEventTextBytes];
    if (s_state.ombrelMode) {
        std::snprintf(text, sizeof text,
                      "ScoreSubmit(\"<game><score>%ld</score><time>%ld</time><level>%d</level>"
                      "<sublevel>%d</sublevel></game>\")",
                      score, PlaySeconds(), s_state.level, s_state.sublevel);
        // PortalSendRestart waits for this flag. Here only ResetPortalState clears it, so one
        // submitted score is enough for later restarts.
        s_state.scoreSubmitted = true;
    } else {
        std::snprintf(text, sizeof text, "ScoreSubmit(\"<game><score>%ld</score><time>%ld</time></game>\")", score,
                      PlaySeconds());
    }
    PortalPostHostEvent(text, false);
}

// Scores that come too early are dropped, not queued; the next "score" state after the interval
// carries the newer value.
void SendScoreBroadcast(long score) {
    if (!s_state.gameRunning) return;
    uint32_t now = Ticks();
    // Unsigned subtraction keeps this right over a wrap: last 0xFFFFFF00 and now 0x1300 give
    // 0x1400 = 5120 ms, which is enough to send.
    if (now - s_state.lastBroadcastTick < kBroadcastIntervalMs) return;
    s_state.lastBroadcastTick = now;
    char text[kEventTextBytes];
    std::snprintf(text, sizeof text, "ScoreBroadcast(\"<game><score>%ld</score><time>%ld</time></game>\")", score,
                  PlaySeconds());
    PortalPostHostEvent(text, false);
}

// The text as the content of an element inside the host's quoted argument:
// the characters that XML or the quotes give a meaning to become character
// references; everything else is kept byte for byte.
std::string EscapeForHost(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\\': out += "&#92;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

void SendGameReady(const char* mode) {
    static const char kHead[] = "GameReady(\"<data><mode>";
    static const char kTail[] = "</mode></data>\")";
    // The mode is cut so that the whole text stays within 255 bytes, never
    // inside a UTF-8 character or a character reference.
    const size_t room = kEventTextBytes - 1 - (sizeof kHead - 1) - (sizeof kTail - 1);
    std::string escaped = EscapeForHost(mode);
    // The head takes 23 bytes and the tail 16, so 255 - 23 - 16 leaves 216 bytes for the escaped
    // mode.
    if (escaped.size() > room) {
        size_t cut = Utf8CutBytes(escaped.data(), escaped.size(), room);
        // Raw ampersands were escaped above, so each '&' here starts a reference. If the last one
        // before the cut has its ';' at or past the cut, the cut moves back to the '&'. With
        // "&amp;" at bytes 214 to 218 and a cut of 216, the text ends at 214.
        const size_t amp = escaped.rfind('&', cut - 1);
        if (amp != std::string::npos && escaped.find(';', amp) >= cut) cut = amp;
        escaped.resize(cut);
    }
    std::string text = kHead + escaped + kTail;
    PortalPostHostEvent(text.c_str(), true);
}

// Wexa mode only, and silent once SendSessionReady has run. Like the other events posted with
// true, it starts a host break that lasts until a host code ends it.
void SendLoadBroadcast(int percent) {
    if (!s_state.wexaMode || s_state.readySent) return;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    char text[kEventTextBytes];
    std::snprintf(text, sizeof text, "LoadBroadcast(\"<data><percentcomplete>%d</percentcomplete></data>\")",
                  percent);
    PortalPostHostEvent(text, true);
}

void SendSessionReady() {
    if (s_state.readySent) return;
    s_state.readySent = true;
    PortalPostHostEvent("SessionReady(\"<data></data>\")", true);
}

void SendGameBreak() {
    // Counted up before use, so the first break of a game is number 1; host code 7 sets the count
    // back to 0.
    ++s_state.breakCount;
    char text[kEventTextBytes];
    std::snprintf(text, sizeof text, "GameBreak(\"<data><breakpoint>%d</breakpoint></data>\")", s_state.breakCount);
    PortalPostHostEvent(text, true);
}

void SendGameEnd() {
    // Cleared before posting, because a normal post ends in PortalUpdateMute, which silences Wexa
    // mode while no game runs.
    s_state.gameRunning = false;
    PortalPostHostEvent("GameEnd(\"<gamedata></gamedata>\")", true);
}

// The text that OnGetState answers, process-wide.
std::string& Answer() {
    // The handler returns a pointer into this string, so it must outlive the call. Both answered
    // keys share it: a pointer holds only until the next answer is stored.
    static std::string answer;
    return answer;
}

}  // namespace

PortalState& GetPortalState() { return s_state; }

// The host pointer, the tick source and handlers already added are left as they are.
void ResetPortalState() {
    s_state = PortalState();
    s_breakTotal.store(0);
}

void SetPortalHost(TPortalHost* host) { s_host = host; }

void SetPortalTickSource(TPortalTickFunc ticks) { s_ticks = ticks; }

bool PortalInMode() { return s_state.wexaMode || s_state.ombrelMode; }

void PortalEnterWexaMode(bool hostedVariant) {
    s_state.wexaMode = true;
    // Once set, the hosted variant stays set, even if the mode is entered again with false.
    s_state.hostedVariant = s_state.hostedVariant || hostedVariant;
    PlayClock();
    AddGameStateHandler(new TWexaOmbrelHandler);
}

void PortalEnterOmbrelMode() {
    s_state.ombrelMode = true;
    AddGameStateHandler(new TWexaOmbrelHandler);
}

void PortalPostHostEvent(const char* text, bool handOver) {
    if (!PortalInMode()) return;
    if (s_state.hostedVariant) {
        s_state.gameRunning = true;
        return;
    }
    if (s_state.ombrelMode) handOver = false;
    // The text with its NUL, 8 bytes per message; bytes after the NUL are 0.
    size_t length = std::strlen(text);
    // The condition is <= so that the NUL is sent too. "Restart" (7 bytes) fits one message,
    // 0x74736552 and 0x00747261; a text of 8 bytes needs a second message of zeros.
    for (size_t at = 0; at <= length; at += 8) {
        uint8_t piece[8] = {};
        for (size_t i = 0; i < 8 && at + i < length; ++i) piece[i] = uint8_t(text[at + i]);
        uint32_t w = uint32_t(piece[0]) | uint32_t(piece[1]) << 8 | uint32_t(piece[2]) << 16 | uint32_t(piece[3]) << 24;
        uint32_t l = uint32_t(piece[4]) | uint32_t(piece[5]) << 8 | uint32_t(piece[6]) << 16 | uint32_t(piece[7]) << 24;
        if (s_host) s_host->Post(w, l);
    }
    // Begun after the last piece is posted, and before the mute update, which has to see
    // inHostBreak.
    if (handOver) PortalBeginHostBreak();
    PortalUpdateMute();
}

void PortalHandleHostMessage(int code) {
    if (!PortalInMode()) return;
    switch (code) {
    // Menu and restart requests are only latched here; QueryJumpToMenu and QueryRestartMode take
    // them later and clear them.
    case 1: s_state.jumpToMenuRequested = true; break;
    case 2: s_state.hostPause = true; break;
    case 3: s_state.hostPause = false; break;
    case 4:
        if (s_state.hostedVariant && s_host) s_host->ReleaseMouseCapture();
        PortalBeginHostBreak();
        break;
    case 5:
    case 6:
    case 9:
    case 10: PortalEndHostBreak(); break;
    case 7:
        // A new game.
        s_state.gameRunning = true;
        s_state.breakCount = 0;
        // Must precede PortalEndHostBreak, which leaves the clock and cursor alone while the game
        // counts as paused.
        s_state.gamePaused = false;
        PortalEndHostBreak();
        PlayClock().Stop();
        PlayClock().Start();
        // With 0 as the last tick, the first score of the new game need not wait for the previous
        // game's interval, once the tick count has reached 5000.
        s_state.lastBroadcastTick = 0;
        // The first new game after startup (the flag starts true) or after a jump to the menu
        // needs no restart request; any further one does.
        if (s_state.menuJumpTaken) s_state.menuJumpTaken = false;
        else s_state.restartRequested = true;
        break;
    case 8: s_state.restartRequested = true; break;
    default: break;
    }
    PortalUpdateMute();
}

void PortalBeginHostBreak() {
    TClock& clock = PlayClock();
    // A second begin changes nothing, so the break is measured from the first one and a single end
    // closes it.
    if (s_state.inHostBreak) return;
    s_state.inHostBreak = true;
    s_state.breakStartTick = Ticks();
    if (!s_state.gamePaused) {
        clock.Pause();
        if (s_host) s_host->HandCursorToHost();
    }
}

void PortalEndHostBreak() {
    TClock& clock = PlayClock();
    if (!s_state.inHostBreak) return;
    s_state.inHostBreak = false;
    // Unsigned difference first, then signed: start 0xFFFFFFF0 and now 0x10 add 32 ms.
    s_state.totalBreakTime += int32_t(Ticks() - s_state.breakStartTick);
    s_breakTotal.store(uint32_t(s_state.totalBreakTime));
    s_state.breakStartTick = 0;
    // If the game is paused, the play clock stays stopped here; PortalSetGamePause(false) starts
    // it later.
    if (!s_state.gamePaused) {
        clock.Start();
        if (s_host) s_host->TakeCursorBack();
    }
}

void PortalUpdateMute() {
    // Any one reason is enough, so ending one, such as a break, does not bring sound back while
    // another still holds.
    bool silence = s_state.hostPause || s_state.gamePaused || s_state.inHostBreak || s_state.muted ||
                   (s_state.wexaMode && !s_state.gameRunning);
    TSoundManager* sound = GetSoundManager();
    // The volume is saved only on the change to silence. From 0.8 it saves 0.8 and sets 0;
    // repeated updates find muteApplied set and do not overwrite the 0.8 with 0.
    if (silence && !s_state.muteApplied) {
        s_state.muteApplied = true;
        s_state.savedVolume = sound ? sound->GetVolume(-1) : 1.0f;
        if (sound) sound->SetMasterVolume(0.0f);
    } else if (silence && sound && sound->GetVolume(-1) != 0.0f) {
        // Raised meanwhile (the board's own "mute" ending, or the game):
        // that volume is the one to give back later.
        s_state.savedVolume = sound->GetVolume(-1);
        sound->SetMasterVolume(0.0f);
    } else if (!silence && s_state.muteApplied) {
        s_state.muteApplied = false;
        // The board's own "mute" also holds the volume at 0 and gives it
        // back: the saved volume is restored only while the volume is still
        // the 0 set here, so neither undoes the other.
        if (sound && sound->GetVolume(-1) == 0.0f) sound->SetMasterVolume(s_state.savedVolume);
        s_state.savedVolume = 0.0f;
    }
}

void PortalSetGamePause(bool paused) {
    if (!PortalInMode()) return;
    TClock& clock = PlayClock();
    if (paused == s_state.gamePaused) return;
    s_state.gamePaused = paused;
    // During a host break the clock is already held, so only the flag changes; starting it here
    // would count break time as play. PortalEndHostBreak reads the flag when the break ends.
    if (!s_state.inHostBreak) {
        if (paused) clock.Pause();
        else clock.Start();
        if (s_state.ombrelMode)
            PortalPostHostEvent(paused ? "GamePause(\"<data>true</data>\")" : "GamePause(\"<data>false</data>\")",
                                true);
    }
    // Needed even after a post, because Wexa mode and pauses during a break send no event that
    // would update the mute.
    PortalUpdateMute();
}

void PortalSetMute(bool muted) {
    if (!PortalInMode()) return;
    s_state.muted = muted;
    PortalUpdateMute();
}

// Only a mode ever adds break time, so outside the modes this reads 0.
uint32_t PortalGetBreakTotal() { return s_breakTotal.load(); }

bool PortalCommercialIntervalElapsed() {
    long seconds = PlaySeconds();
    // Strictly greater: an interval of 180 is not over at 180 seconds but is at 181. A value of -1
    // never elapses.
    return s_state.commercialInterval >= 0 && seconds > s_state.commercialInterval;
}

void PortalSendRestart() {
    if (s_state.ombrelMode && PortalCommercialIntervalElapsed() && s_state.scoreSubmitted)
        PortalPostHostEvent("Restart", false);
}

// --- The handler ---

bool TWexaOmbrelHandler::OnSetState(const char* key, const char* value) {
    std::string k = key ? key : "";
    if (!value) value = "";
    if (k == "cmdline") {
        std::string line = value;
        if (s_state.ombrelMode) {
            size_t at = line.find("-com_interval");
            s_state.commercialInterval = -1;
            // The 14 skips the 13 characters of the option and one separator: "-com_interval=90"
            // gives 90. An option with nothing after it gives 0, a missing one leaves -1. The mode
            // must be entered before this state arrives, or the option is not read.
            if (at != std::string::npos)
                s_state.commercialInterval = at + 14 <= line.size() ? int(std::clamp<long>(std::strtol(line.c_str() + at + 14, nullptr, 10), -1, INT_MAX)) : 0;
        } else if (line.find("-taviq") != std::string::npos) {
            m_taviq = true;
        }
        return false;
    }
    if (k == "windowmessage") {
        PortalHandleHostMessage(int(ReadLong(value)));
        return true;
    }
    if (k == "mute") {
        PortalSetMute(ReadLong(value) != 0);
        return true;
    }
    if (k == "loadbroadcast" || k == "sessionready") {
        if (PortalInMode()) {
            if (k == "loadbroadcast") SendLoadBroadcast(100);
            else SendSessionReady();
        }
        return true;
    }
    // The keys above are handled in or out of a mode. Those below act only in a mode and still
    // return false, as unknown keys do.
    if (!PortalInMode()) return false;
    // The value being set comes from the argument and its partner from the board, so the pair sent
    // by SendScoreSubmit is refreshed whichever key changes.
    if (k == "level") {
        s_state.level = int(ReadLong(value));
        s_state.sublevel = ReadState("sublevel").ToInt();
    } else if (k == "sublevel") {
        s_state.level = ReadState("level").ToInt();
        s_state.sublevel = int(ReadLong(value));
    } else if (k == "pause") {
        PortalSetGamePause(ReadLong(value) != 0);
    } else if (k == "breaknow") {
        SendGameBreak();
    } else if (k == "score") {
        SendScoreBroadcast(ReadLong(value));
    } else if (k == "gamemode") {
        SendGameReady(value);
    } else if (k == "gameover") {
        // The score comes from the board, since this value belongs to "gameover". It is posted
        // before SendGameEnd hands control to the host.
        SendScoreSubmit(ReadLong(ReadState("score").c_str()));
        SendGameEnd();
    } else if (k == "restartbutton") {
        PortalSendRestart();
    }
    return false;
}

const char* TWexaOmbrelHandler::OnGetState(const char* key, const char* value) {
    std::string k = key ? key : "";
    if (k == "systemmode") {
        const char* answer = value;
        // Later tests win: Taviq over Wexa over Ombrel. With none of them the incoming value is
        // passed on.
        if (s_state.ombrelMode) answer = "ombrel";
        if (s_state.wexaMode) answer = "wexa";
        if (m_taviq) answer = "taviq";
        Answer() = answer ? answer : "";
        return Answer().c_str();
    }
    if (k == "restartbutton") {
        Answer().assign(1, PortalCommercialIntervalElapsed() ? '1' : '0');
        return Answer().c_str();
    }
    return value;
}

bool TWexaOmbrelHandler::QueryRestartMode() {
    if (!PortalInMode() || !s_state.restartRequested) return false;
    // Each request is answered with true once. Marking the game as running before the mute update
    // lets Wexa mode sound again.
    s_state.restartRequested = false;
    s_state.gameRunning = true;
    PortalUpdateMute();
    return true;
}

bool TWexaOmbrelHandler::QueryJumpToMenu() {
    if (!PortalInMode() || !s_state.jumpToMenuRequested) return false;
    s_state.jumpToMenuRequested = false;
    // Tells the next host code 7 that the game is already at the menu, so it starts without a
    // restart request.
    s_state.menuJumpTaken = true;
    s_state.gameRunning = false;
    PortalUpdateMute();
    return true;
}

// Reports the silence in effect, whatever its reason, as PortalUpdateMute last left it.
bool TWexaOmbrelHandler::QueryMuteGame() { return s_state.muteApplied; }

bool TWexaOmbrelHandler::QueryHostPause() { return PortalInMode() && s_state.inHostBreak; }

}  // namespace TR50
