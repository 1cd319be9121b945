// Game-state modules (see gamemodule.h).
#include "core/engine/gamemodule.h"

#include <cstring>

#include "core/script/gamestate.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/strformat.h"
#include "platform/library.h"

namespace TR50 {

// Defined here so that the header needs no library or export types. The pointers start null, and
// the destructor relies on that to tell how far Load got.
struct TDllGameState::Module {
    TLibrary library;
    TCreateGameStateHandlerFunc create = nullptr;
    TDestroyGameStateHandlerFunc destroy = nullptr;
    TGameStateHandler* handler = nullptr;
};

TDllGameState::TDllGameState() : m_module(new Module) {}

TDllGameState::~TDllGameState() {
    // The handler's code lives in the library, so it must be destroyed before the delete below
    // unloads it. After a Load that failed early, either pointer may be null and there is nothing
    // to hand back.
    if (m_module->destroy && m_module->handler) m_module->destroy(m_module->handler);
    m_module->handler = nullptr;
    delete m_module;  // frees the library
}

bool TDllGameState::Load(const str& name) {
    str path = ResolvePath(name, true);
    // Only a file on disk can be loaded: pack members ("@...") and memory
    // blocks ("&...") cannot.
    const char first = path.c_str()[0];
    if (first == 0 || first == '@' || first == '&') return false;
    if (!m_module->library.Open(path.c_str())) return false;
    m_module->create = reinterpret_cast<TCreateGameStateHandlerFunc>(m_module->library.Symbol("CreateHandler"));
    m_module->destroy = reinterpret_cast<TDestroyGameStateHandlerFunc>(m_module->library.Symbol("DestroyHandler"));
    // Both exports are required before create runs, so no handler is ever made that could not be
    // given back to its module.
    if (!m_module->create || !m_module->destroy) return false;
    m_module->handler = m_module->create();
    return m_module->handler != nullptr;
}

bool TDllGameState::OnSetState(const char* name, const char* value) {
    return m_module->handler ? m_module->handler->OnSetState(name, value) : false;
}

const char* TDllGameState::OnGetState(const char* name, const char* value) {
    return m_module->handler ? m_module->handler->OnGetState(name, value) : value;
}

bool TDllGameState::QueryRestartMode() { return m_module->handler && m_module->handler->QueryRestartMode(); }

bool TDllGameState::QueryJumpToMenu() { return m_module->handler && m_module->handler->QueryJumpToMenu(); }

bool TDllGameState::QueryMuteGame() { return m_module->handler && m_module->handler->QueryMuteGame(); }

bool TDllGameState::QueryHostPause() { return m_module->handler && m_module->handler->QueryHostPause(); }

bool IsGameStateModuleName(const str& key) {
    const char* text = key.c_str();
    size_t length = std::strlen(text);
    if (length == 0 || length > size_t(kMaxGameModuleNameBytes)) return false;
    if (std::strchr(text, ':') || std::strchr(text, '/')) return false;
    // Matches anywhere in the name and minds case: "a.cvmod.1" passes, "a.CVMOD" does not.
    if (!std::strstr(text, ".cvmod")) return false;
    return std::strcmp(text, "glintmark.cvmod") != 0;
}

int LoadGameStateModules() {
    int added = 0;
    str name;
    // The same name goes back in on each call to continue the walk, so the body only reads it.
    while (FileIndexNext(str(), name, false)) {
        if (!IsGameStateModuleName(name)) continue;
        // Only modules that loaded count towards the bound. With 64 added, the next matching name
        // is logged and ends the walk without being opened.
        if (added == kMaxGameModules) {
            DebugOut(StrFormat("Too many game-state modules: %s and later ones are not loaded", name.c_str()));
            break;
        }
        auto* module = new TDllGameState;
        if (!module->Load(name)) {
            // The destructor also closes a library that opened but lacked an export or gave no
            // handler.
            delete module;
            continue;
        }
        // From here on the handler list uses the object, so it is not deleted here.
        AddGameStateHandler(module);
        ++added;
    }
    return added;
}

}  // namespace TR50
