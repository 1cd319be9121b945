// A game-state module for the base tests, built several times with a
// different GAMESTATE_MODULE_ID each (and optionally without one of its
// exports, or with a handler that refuses to exist).
//
// Its handler records every change it is told as "name=value" and reports
// the record as the value of "trace:<id>"; it appends "<id>," to the value
// of "order", so the board's reported value shows the handler order; it
// claims the change of "claim:<id>"; and it answers the four questions with
// true once "restart:<id>", "menu:<id>", "mute:<id>" or "pause:<id>" was set
// to "1". DestroyedCount tells how many handlers DestroyHandler received.
#include <string>

#include "core/script/gamestatehandler.h"

#ifndef GAMESTATE_MODULE_ID
#error "GAMESTATE_MODULE_ID names the module"
#endif

namespace {

const std::string kId = GAMESTATE_MODULE_ID;
int g_destroyed = 0;

class TestHandler : public TGameStateHandler {
public:
    bool OnSetState(const char* name, const char* value) override {
        std::string n = name;
        if (!trace.empty()) trace += "|";
        trace += n + "=" + value;
        bool on = std::string(value) == "1";
        if (n == "restart:" + kId) restart = on;
        if (n == "menu:" + kId) menu = on;
        if (n == "mute:" + kId) mute = on;
        if (n == "pause:" + kId) pause = on;
        return n == "claim:" + kId;
    }
    const char* OnGetState(const char* name, const char* value) override {
        std::string n = name;
        if (n == "trace:" + kId) return trace.c_str();
        if (n == "order") {
            answer = std::string(value) + kId + ",";
            return answer.c_str();
        }
        return value;
    }
    bool QueryRestartMode() override { return restart; }
    bool QueryJumpToMenu() override { return menu; }
    bool QueryMuteGame() override { return mute; }
    bool QueryHostPause() override { return pause; }

    std::string trace, answer;
    bool restart = false, menu = false, mute = false, pause = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) TGameStateHandler* CreateHandler() {
#ifdef GAMESTATE_MODULE_NOHANDLER
    return nullptr;
#else
    return new TestHandler;
#endif
}

#ifndef GAMESTATE_MODULE_NODESTROY
extern "C" __attribute__((visibility("default"))) void DestroyHandler(TGameStateHandler* handler) {
    ++g_destroyed;
    delete handler;
}
#endif

extern "C" __attribute__((visibility("default"))) int DestroyedCount() { return g_destroyed; }
