// The seam between the game shell and the game world. The world (scenes,
// actors, inventory, game state, physics) sits above the framework, so the
// shell reaches it through this interface, which the world implements and
// installs at start-up. Until a world is installed the shell skips these
// steps (one log line at init says so); nothing pretends a scene exists.
// The scenes themselves are reached through TGameScene (gamescene.h).
#pragma once

#include "core/base/str.h"

namespace TR50 {

class LuaStack;
class TStringTable;
class TGameScene;
class TWindow;

class TGameWorld {
public:
    virtual ~TGameWorld() = default;

    // Registers the world's Lua globals and class methods on the state (the
    // game's Lua registration, after the classes and enumerations).
    virtual void RegisterLua(LuaStack& stack) = 0;
    // Creates the main scene and makes it the world's main scene; false
    // when it cannot.
    virtual bool CreateMainScene() = 0;
    // Deletes the physics wrapper's global objects.
    virtual void DestroyPhysicsGlobals() = 0;
    // Deletes the sub-scene, when there is one, and forgets it.
    virtual void DeleteSubScene() = 0;
    // Unloads the main scene (sounds stopped, the scene's end reported) and
    // clears the world's main-scene pointer; the object stays.
    virtual void UnloadMainScene() = 0;
    // Deletes the main scene object, when there is one.
    virtual void DeleteMainScene() = 0;

    // --- Queries of the profiles, metrics and audio; until a world
    // answers them: false, 0, empty or nothing. ---
    // Whether the current player's store holds a saved game.
    virtual bool IsSavedGamePresent() { return false; }
    // The start modes 1 (new game), 2 and 3 (resume the saved game) and 4
    // (load for an activity); the result of the action, false for others.
    virtual bool SetStartMode(int mode) { (void)mode; return false; }
    // The world's integer game value of the name (0 when absent).
    virtual int GetGameValue(const str& name) { (void)name; return 0; }
    // The name of the world's current scene (the game values' scene).
    virtual str GetCurrentSceneName() { return str(); }
    // The active scene (the sub-scene when there is one), its name and its
    // own string table (null without one).
    virtual str GetActiveSceneName() { return str(); }
    virtual const TStringTable* GetActiveSceneStrings() { return nullptr; }
    // The shared string table of voice-line labels (null until loaded).
    virtual const TStringTable* GetSharedStrings() { return nullptr; }

    // --- The scenes and the inventory strip, for the game window and the
    // over-HUD window (gamescene.h); none until a world has them. ---
    virtual TGameScene* GetMainScene() { return nullptr; }
    virtual TGameScene* GetSubScene() { return nullptr; }
    // When the window is the world's inventory strip: gives it that bag's
    // inventory and answers its description text; else empty.
    virtual str GetStripDescription(TWindow* window, int bag) { (void)window; (void)bag; return str(); }
};

// The installed world (not owned), or null. The world installs itself once
// before the engine starts and removes itself (null) when it goes.
void SetGameWorld(TGameWorld* world);
TGameWorld* GetGameWorld();

}  // namespace TR50
