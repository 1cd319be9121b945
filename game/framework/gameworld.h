// The seam between the game shell and the game world. The world (scenes,
// actors, inventory, game state, physics) sits above the framework, so the
// shell reaches it through this interface, which the world implements and
// installs at start-up. Until a world is installed the shell skips these
// steps (one log line at init says so); nothing pretends a scene exists.
// The scenes themselves are reached through TGameScene (gamescene.h).
#pragma once

#include <memory>

#include "core/base/str.h"

namespace TR50 {

class LuaStack;
class TStringTable;
class TGameScene;
class TTexture;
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
    // Whether the current player's store holds a saved game; true also
    // when it cannot be read now (it may hold one: nothing replaces it).
    virtual bool IsSavedGamePresent() { return false; }
    // The same for the player at that position.
    virtual bool IsSavedGamePresentFor(int user) { (void)user; return false; }
    // Whether the current player's saved game cannot be read now (another
    // copy of the game holds the players' file beyond the wait).
    virtual bool IsSavedGameUnreadable() { return false; }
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

    // --- The scene jumps of the scene catalogue and the start modes
    // (scenecatalogue.h); until a world answers them: false or nothing. ---
    // Loads the scene of that name as the main scene (the scene loader's
    // rule finds its script through the catalogue); false when it cannot.
    virtual bool LoadSceneSpec(const str& scene, int flags) { (void)scene; (void)flags; return false; }
    // Records the scene as the game state's current scene (a first visit
    // also counts in the play metrics).
    virtual void RecordSceneChange(const str& scene) { (void)scene; }
    // Loads the player's game state from the preferences store: the whole
    // saved game when full, else only what a new game keeps. False when the
    // saved game cannot be read now (nothing loaded: no game may start over
    // it).
    virtual bool LoadGame(int player, bool full) { (void)player; (void)full; return false; }
    virtual bool SaveGame() { return false; }
    // Removes a string value of the game state.
    virtual void RemoveGameString(const str& name) { (void)name; }

    // --- The scenes and the inventory strip, for the game window and the
    // over-HUD window (gamescene.h); none until a world has them. ---
    virtual TGameScene* GetMainScene() { return nullptr; }
    virtual TGameScene* GetSubScene() { return nullptr; }
    // When the window is the world's inventory strip: gives it that bag's
    // inventory and answers its description text; else empty.
    virtual str GetStripDescription(TWindow* window, int bag) { (void)window; (void)bag; return str(); }

    // What the framework's widgets ask of the world. The defaults answer as
    // a game without a world: no item is held, no scene has atlas frames.
    // Drops the inventory item the player holds (with its sound), if any.
    virtual void DropHeldItem() {}
    // The texture of the frame of that name from the main scene's texture
    // atlases (the frame selected), or null.
    virtual std::shared_ptr<TTexture> GetAtlasFrame(const str& name) { (void)name; return nullptr; }
};

// The installed world (not owned), or null. The world installs itself once
// before the engine starts and removes itself (null) when it goes.
void SetGameWorld(TGameWorld* world);
TGameWorld* GetGameWorld();

}  // namespace TR50
