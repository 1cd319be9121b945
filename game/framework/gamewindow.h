// TGame, the top game window: the window in which the game world is played.
// Scripts create it by its type name "TGame" inside a modal screen. It
// takes the per-frame game update from the update callback, hands mouse and
// key input to the scenes (gamescene.h), keeps the HUD windows in place,
// opens the pause dialog and the story-movie window, and in cheat mode
// offers the developer keys (devswitches.h). The first one built is the
// process-wide instance (GetGameInstance); a second never takes over.
//
// tTRLTask, its member task in the platform's device-reset list, has the
// scenes rebuild what the device lost. Main thread only.
#pragma once

#include "core/base/str.h"
#include "core/base/task.h"
#include "core/base/vector.h"
#include "game/framework/livehandle.h"
#include "game/framework/qzwindow.h"

namespace TR50 {

// After each device reset: the main scene, then the sub-scene, restore
// their resources. Stays registered.
class tTRLTask : public TTask {
public:
    bool Run() override;
};

class TGame : public TGameWindowClass<TGame, qzWindow> {
public:
    static constexpr const char* kClassName = "TGame";

    // Becomes the instance when there is none; story mode starts.
    TGame();
    // Clears both Lua globals, leaves the reset list, clears the instance
    // (when it is this window), unloads the main scene and releases the
    // cached sounds, deletes the sub-scene and ends story mode.
    ~TGame() override;

    // Binds "SendGameMessage" and "CreateScreenshot" to this window, runs
    // the window's Init, joins the reset list, sets the Lua global "scene"
    // to a new object of the main scene (nil without one; set raw, under
    // protection), takes the focus of its modal parent and resumes the game
    // clock. When the global cannot be set, the error is shown and the
    // window abandoned (see Abandon).
    void Init(TWindowStyle* style) override;
    // The window is opaque.
    void PostChildrenInit(TWindowStyle* style) override;
    // The main scene, unless an opaque sub-scene covers it.
    void Draw() override;
    // Left presses, other buttons and moves go to the main scene, left
    // releases to the active scene; presses and moves bring the mouse back.
    bool OnMouseDown(const TPoint* position) override;
    bool OnMouseButton(const TPoint* position, int code) override;
    bool OnMouseUp(const TPoint* position) override;
    bool OnMouseMove(const TPoint* position) override;
    bool OnMouseLeave() override;
    // Developer keys (cheat mode only), Escape, arrows, letters and digits;
    // any other key is refused.
    bool OnKeyDown(int key, int modifiers) override;
    bool OnKeyUp(int) override { return false; }
    void OnFocus(TWindow*) override {}

    // The per-frame step (never while paused; at most 0.05 s): the HUD,
    // then the active scene.
    void Update(float seconds);
    // The HUD's part of the step, also taken while the game is paused: the
    // return button, the strip showing the bag as it is and the line naming
    // the item in use or under the pointer. The room stands still.
    void UpdateHud();
    // "quit" returns to the main menu, "quit_last" closes the dialogs down
    // to the game's screen; other texts do nothing.
    void SendGameMessage(str message);
    // Takes no screenshot on this platform; answers false.
    bool CreateScreenshot(float quality);
    // Stops a playing story movie, then pauses the game and its sounds
    // around the pause dialog.
    void ShowPauseDialog();
    // Pauses the game (not its sounds) around the story-movie window, and
    // closes it again.
    void ShowFlashWindow();
    void HideFlashWindow();
    // Shows the child "return" exactly while the game state allows leaving
    // the scene.
    void UpdateReturnButton();
    static bool CanReturnFromScene();
    // An actor of the active scene is talking (false without a game window).
    static bool IsAnyoneTalking();
    // Places "INTERCEPTSPEC" with its bottom edge at the screen's bottom and
    // "HUDBG" at the top left, both moved by the HUD offset.
    static void LayoutHUD();

    tTRLTask* GetResetTask() const { return m_resetTask; }

private:
    // The inventory strip's description for the bag (empty without one).
    str GetStripDescription(int bag);
    // Whether a point (this window's coordinates) lies on the backdrop of
    // the bag's strip (its window named bag name + "_back"), shown.
    bool IsOnStripBackdrop(const TPoint& position, int bag);
    void RunScript(const char* text);
    // A game window whose Init failed: shows the error, stops being the
    // game instance and leaves the window tree (deleted with the pending
    // windows), so that nothing half made stays behind.
    void Abandon(const str& message);

    tTRLTask* m_resetTask;
    bool m_resetListed = false;
    TLiveHandle m_live;
};

// --- The HUD's process-wide state and its Lua globals (wrap_gamewindow.cpp) ---
// Shows or hides "INTERCEPTSPEC" and "HUDBG" below the game window (or the
// root window without one), then lays the HUD out.
void SetHUDEnable(bool on);
bool IsHUDEnabled();
void SetHUDOffset(TVec2 offset);
TVec2 GetHUDOffset();
// Shown in "inv_desc" when there is no description.
void SetDefaultInventoryWindowText(str text);
const str& GetDefaultInventoryWindowText();
// Back to enabled, (0, 0) and empty (a new run in the same process).
void ResetHUDState();

class LuaStack;
// "SetHUDEnable", "IsHUDEnabled", "SetHUDOffset", "GetHUDOffset" and
// "SetDefaultInventoryWindowText".
void RegisterHUDGlobals(LuaStack& stack);

}  // namespace TR50
