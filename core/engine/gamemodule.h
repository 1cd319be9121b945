// Game-state modules: native plug-ins loaded on purpose from the asset
// folder at start-up. Each is a shared object whose name contains ".cvmod"
// and exports "CreateHandler" and "DestroyHandler" (gamestatehandler.h); a
// TDllGameState wraps the handler it creates and joins the game state's
// handler list.
//
// Bounds on what the file index hands in: only names at the top of the
// asset folder are considered (no "user:" or "common:" name, no sub-folder,
// nothing inside a pack or in memory: the data folders are writable by the
// player's programs and must never supply code), a name is at most
// kMaxGameModuleNameBytes bytes, and at most kMaxGameModules modules are
// loaded in one start.
#pragma once

#include "core/script/gamestatehandler.h"
#include "core/base/str.h"

namespace TR50 {

class TLibrary;

inline constexpr int kMaxGameModuleNameBytes = 255;
inline constexpr int kMaxGameModules = 64;

class TDllGameState : public TGameStateHandler {
public:
    TDllGameState();
    // Hands the module's handler to its "DestroyHandler" (when both exist)
    // and frees the library.
    ~TDllGameState() override;

    // Resolves the engine path with the existence check, loads the library
    // found on disk, looks up both exports and calls "CreateHandler". False
    // when any step fails or the handler is null; a library already loaded
    // stays so until this object goes.
    bool Load(const str& name);

    // Forwarded to the module's handler; without one the base answers
    // (false, or the value given).
    bool OnSetState(const char* name, const char* value) override;
    const char* OnGetState(const char* name, const char* value) override;
    bool QueryRestartMode() override;
    bool QueryJumpToMenu() override;
    bool QueryMuteGame() override;
    bool QueryHostPause() override;

private:
    struct Module;
    Module* m_module;
};

// Whether a file-index key names a module to load at start-up: it contains
// ".cvmod", is not "glintmark.cvmod", lies at the top of the asset folder
// (no ':' prefix, no '/') and keeps to the name bound.
bool IsGameStateModuleName(const str& key);

// Loads every module named at the top of the file index, in the index's
// order, and appends each that loads to the game state's handler list; one
// that fails is dropped silently. Returns how many were added.
int LoadGameStateModules();

}  // namespace TR50
