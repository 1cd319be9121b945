// The scene as the game window and the over-HUD window see it: exactly the
// scene operations they call. The world's scene class implements it and the
// world hands out its main scene and sub-scene through TGameWorld
// (gameworld.h). Until a world is installed there is no scene and the
// windows skip these steps. Points are in the game window's coordinates.
#pragma once

#include "core/base/rect.h"

namespace TR50 {

class LuaStack;

class TGameScene {
public:
    virtual ~TGameScene() = default;

    // Advances the scene, its actors and their animations.
    virtual void Update(float seconds) = 0;
    virtual void Draw() = 0;
    // The layer drawn above the HUD.
    virtual void DrawOverHud() = 0;
    // The pointer is over the point; the answer is the scene's.
    virtual bool UpdateHover(const TPoint& point) = 0;
    // Re-evaluates which pointer the scene shows.
    virtual void UpdateCursorMode() = 0;
    // A scene that covers the whole game area.
    virtual bool IsOpaque() = 0;
    // A sub-scene that has finished and asks to be closed.
    virtual bool IsReturnRequested() = 0;
    // Some actor is in MODE 2 (FOLLOWCLICKS).
    virtual bool HasActorInMode2() = 0;
    // Some actor has the AFLAG_TALKING flag.
    virtual bool IsAnyActorTalking() = 0;
    // Left press, left release, other buttons (the platform's mouse codes)
    // and keys (QZKEY codes 2 to 5 for the arrows, else the character code).
    virtual bool OnMouseDown(const TPoint& point) = 0;
    virtual bool OnMouseUp(const TPoint& point) = 0;
    virtual bool OnMouseButton(const TPoint& point, int button) = 0;
    virtual bool OnKey(int code) = 0;
    // Rebuilds what the device lost in a reset.
    virtual void RestoreResources() = 0;
    // Pushes a new Lua object table of the scene's class bound to it.
    virtual void PushNewLuaObject(LuaStack& stack) = 0;
};

// The world's scenes; null without a world or without that scene.
TGameScene* GetMainScene();
TGameScene* GetSubScene();
// The sub-scene when there is one, else the main scene.
TGameScene* GetActiveScene();

}  // namespace TR50
