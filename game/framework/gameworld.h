// The seam between the game shell and the game world. The world (scenes,
// actors, inventory, game state, physics) sits above the framework, so the
// shell reaches it through this interface, which the world implements and
// installs at start-up. Until a world is installed the shell skips these
// steps (one log line at init says so); nothing pretends a scene exists.
// Later framework parts add the scene operations they call here.
#pragma once

#include <memory>

#include "core/base/rect.h"
#include "core/base/str.h"

namespace TR50 {

class LuaStack;
class TTexture;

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

    // What the framework's widgets ask of the world. The defaults answer as
    // a game without a world: no item is held, nobody talks, no scene has
    // atlas frames, the HUD sits at (0, 0).
    // Drops the inventory item the player holds (with its sound), if any.
    virtual void DropHeldItem() {}
    // Someone in the active scene is talking.
    virtual bool IsAnyoneTalking() { return false; }
    // The texture of the frame of that name from the main scene's texture
    // atlases (the frame selected), or null.
    virtual std::shared_ptr<TTexture> GetAtlasFrame(const str& /*name*/) { return nullptr; }
    // Where the HUD is drawn (the game window's HUD offset).
    virtual TPoint GetHudOffset() { return TPoint(0, 0); }
};

// The installed world (not owned), or null. The world installs itself once
// before the engine starts and removes itself (null) when it goes.
void SetGameWorld(TGameWorld* world);
TGameWorld* GetGameWorld();

}  // namespace TR50
