// The receiver of game-state changes and questions. The metrics handler, the
// portal bridge and plug-in modules implement it; the game state offers it
// every value that is set or read (gamestate.h).
//
// This header stands alone (no engine headers, every base operation inline)
// so that a plug-in module can derive from the class without linking the
// engine. A module is a shared object whose file name contains ".cvmod" and
// which exports, with C linkage:
//   TGameStateHandler* CreateHandler();          // null: the module refuses
//   void DestroyHandler(TGameStateHandler* handler);
// The engine calls the handler through its virtual operations only, and
// hands it back to DestroyHandler instead of deleting it. The class lives
// outside the engine namespace.
#pragma once

class TGameStateHandler {
public:
    TGameStateHandler() = default;
    virtual ~TGameStateHandler() = default;
    TGameStateHandler(const TGameStateHandler&) = delete;
    TGameStateHandler& operator=(const TGameStateHandler&) = delete;

    // A value was stored under the name. True claims the change: handlers
    // after this one are not told.
    virtual bool OnSetState(const char* name, const char* value) = 0;
    // The value the board reports for the name, given the value reported so
    // far. The text must stay valid until the next call into this handler.
    virtual const char* OnGetState(const char* name, const char* value) {
        (void)name;
        return value;
    }
    virtual bool QueryRestartMode() { return false; }
    virtual bool QueryJumpToMenu() { return false; }
    virtual bool QueryMuteGame() { return false; }
    // Asked by the portal bridge's host; the engine never polls it.
    virtual bool QueryHostPause() { return false; }
    // Told once, just before the handler is deleted at shutdown.
    virtual void OnShutdown() { m_finished = true; }

    bool IsFinished() const { return m_finished; }

protected:
    bool m_finished = false;
};

// The two exports of a game-state module.
extern "C" {
typedef TGameStateHandler* (*TCreateGameStateHandlerFunc)();
typedef void (*TDestroyGameStateHandlerFunc)(TGameStateHandler* handler);
}
