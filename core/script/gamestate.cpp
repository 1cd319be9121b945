// The game-state board and its handler list (see gamestate.h).
//
// Handlers are called by list index, re-reading the list's size at every
// step, so a handler that adds another handler or sets a value while it is
// being told keeps the walk valid; during the board's destruction the
// handlers already deleted are skipped.
#include "core/script/gamestate.h"

#include <climits>
#include <memory>
#include <vector>

#include "core/base/apphost.h"
#include "core/script/luagamestate.h"
#include "core/base/strformat.h"

namespace TR50 {

namespace {

TGameState* s_gameState = nullptr;
lua_State* s_scriptState = nullptr;
TGameMuteSink s_muteSink = nullptr;

std::vector<std::unique_ptr<TGameStateHandler>>& Handlers() {
    static std::vector<std::unique_ptr<TGameStateHandler>> handlers;
    return handlers;
}

// Asks every handler in list order until one answers true.
template <typename Question>
bool AnyHandler(Question ask) {
    auto& handlers = Handlers();
    for (size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i] && ask(*handlers[i])) return true;
    return false;
}

}  // namespace

TGameState* TGameState::Get() {
    if (!s_gameState && TAppHost::Get()) {
        s_gameState = new TGameState;
        if (s_scriptState) RegisterGameStateFunctions(s_scriptState);
    }
    return s_gameState;
}

TGameState::TGameState() = default;

TGameState::~TGameState() {
    auto& handlers = Handlers();
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (!handlers[i]) continue;
        handlers[i]->OnShutdown();
        handlers[i].reset();
    }
    handlers.clear();
    if (s_gameState == this) s_gameState = nullptr;
}

str TGameState::GetState(const str& name) {
    str current = m_values[name.c_str()];
    auto& handlers = Handlers();
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (!handlers[i]) continue;
        const char* answer = handlers[i]->OnGetState(name.c_str(), current.c_str());
        // A handler that answers nothing leaves the value as it was.
        if (answer) current = str(answer);
    }
    return current;
}

void TGameState::SetState(const str& name, const str& value) {
    str key = name;
    str stored = value;
    const char* text = name.c_str();
    if (text[0] == '+' && text[1] == '+') {
        key = str(text + 2);
        int count = GetState(key).ToInt();
        stored = StrFormat("%d", count == INT_MAX ? count : count + 1);
    }
    m_values[key.c_str()] = stored;
    if (key == "mute") ApplyMute(stored);
    auto& handlers = Handlers();
    for (size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i] && handlers[i]->OnSetState(key.c_str(), stored.c_str())) break;
}

void TGameState::ApplyMute(const str& value) {
    bool muted = value.ToInt() != 0;
    if (muted == m_muted) return;
    m_muted = muted;
    if (s_muteSink) s_muteSink(muted);
}

void SetGameMuteSink(TGameMuteSink sink) { s_muteSink = sink; }

void TGameState::SetStateInt(const str& name, int value) { SetState(name, StrFormat("%d", value)); }

bool TGameState::QueryMuteGame() {
    if (AnyHandler([](TGameStateHandler& h) { return h.QueryMuteGame(); })) return true;
    return GetState("mute").ToInt() != 0;
}

bool TGameState::QueryRestartMode() {
    return AnyHandler([](TGameStateHandler& h) { return h.QueryRestartMode(); });
}

bool TGameState::QueryJumpToMenu() {
    return AnyHandler([](TGameStateHandler& h) { return h.QueryJumpToMenu(); });
}

void TGameState::SetScriptState(lua_State* L) {
    s_scriptState = L;
    if (L && s_gameState) RegisterGameStateFunctions(L);
}

void DeleteGameState() {
    if (!s_gameState) return;
    TGameState* board = s_gameState;
    delete board;
    s_gameState = nullptr;
}

void AddGameStateHandler(TGameStateHandler* handler) {
    if (handler) Handlers().emplace_back(handler);
}

}  // namespace TR50
