// The Lua face of the top game window: its two globals bound to the window
// (calls after the window is gone do nothing), and the HUD's process-wide
// flag, offset and default inventory text with their globals.
#include "core/window/windowmanager.h"
#include "game/framework/gamelua.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/helpers.h"
#include "game/framework/luabinding.h"

namespace TR50 {

namespace {

bool s_hudEnabled = true;
TVec2 s_hudOffset(0, 0);
str s_defaultInventoryText;

// The HUD's parent: the game window, else the root window; null without
// either.
TWindow* HudParent()
{
    if (TGame* game = GetGameInstance()) return game;
    TWindowManager* windows = GetWindowManager();
    return windows ? windows->GetRootWindow() : nullptr;
}

TWindow* FindHudWindow(const char* name)
{
    TWindow* parent = HudParent();
    return parent ? parent->FindChild(name, -1) : nullptr;
}

}  // namespace

void BindGameWindowGlobals(TGame* game, const TLiveHandle& live)
{
    lua_State* L = GetGameLuaState();
    if (!L) return;
    RegisterObjectGlobal(L, "SendGameMessage", live, game, &TGame::SendGameMessage);
    RegisterObjectGlobal(L, "CreateScreenshot", live, game, &TGame::CreateScreenshot);
}

void ClearGameWindowGlobals()
{
    lua_State* L = GetGameLuaState();
    if (!L) return;
    SetGlobalNil(L, "CreateScreenshot");
    SetGlobalNil(L, "SendGameMessage");
}

void SetHUDEnable(bool on)
{
    s_hudEnabled = on;
    SetWindowShown(FindHudWindow("INTERCEPTSPEC"), on);
    SetWindowShown(FindHudWindow("HUDBG"), on);
    TGame::LayoutHUD();
}

bool IsHUDEnabled() { return s_hudEnabled; }

void SetHUDOffset(TVec2 offset)
{
    s_hudOffset = offset;
    TGame::LayoutHUD();
}

TVec2 GetHUDOffset() { return s_hudOffset; }

void SetDefaultInventoryWindowText(str text) { s_defaultInventoryText = text; }

const str& GetDefaultInventoryWindowText() { return s_defaultInventoryText; }

void ResetHUDState()
{
    s_hudEnabled = true;
    s_hudOffset = TVec2(0, 0);
    s_defaultInventoryText = str();
}

void TGame::LayoutHUD()
{
    const TPoint offset = TVec2ToPoint(s_hudOffset);
    if (TWindow* intercept = FindHudWindow("INTERCEPTSPEC"))
        intercept->SetPosition(offset.x, offset.y + 768 - intercept->GetHeight());
    if (TWindow* background = FindHudWindow("HUDBG")) background->SetPosition(offset.x, offset.y);
}

void RegisterHUDGlobals(LuaStack& stack)
{
    // Shows (true) or hides (false) the HUD's windows: "INTERCEPTSPEC" at the screen's bottom and "HUDBG".
    stack.RegisterFunction(&SetHUDEnable, "SetHUDEnable");
    // True while the HUD is shown.
    stack.RegisterFunction(&IsHUDEnabled, "IsHUDEnabled");
    // Moves the HUD's windows by this offset from their places (the bottom edge, the top left).
    stack.RegisterFunction(&SetHUDOffset, "SetHUDOffset");
    // The HUD windows' offset from their places.
    stack.RegisterFunction(&GetHUDOffset, "GetHUDOffset");
    // The text the line "inv_desc" shows when it shows no item's description (kept in the saved game).
    stack.RegisterFunction(&SetDefaultInventoryWindowText, "SetDefaultInventoryWindowText");
}

}  // namespace TR50
