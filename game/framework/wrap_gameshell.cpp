// The Lua face of the game shell (see gamelua.h): the globals scripts use to
// open dialogs, ask about the game and show, hide or cover windows by name.
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/window/windowmanager.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameenums.h"
#include "game/framework/gamelua.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/gameworld.h"
#include "game/framework/helpers.h"
#include "game/framework/luabinding.h"
#include "game/framework/luaobject.h"
#include "game/framework/playmetrics.h"
#include "game/framework/qzmodalwindow.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/storyplayer.h"

namespace TR50 {

namespace {

// Opens a new framework dialog of that name on the modal stack; its id text
// is the name its closing message carries.
str PushModal(str name)
{
    TWindowManager* windows = GetWindowManager();
    if (!windows) {
        DebugOut("PushModal without a window manager");
        return str();
    }
    auto* modal = new qzModalWindow();
    modal->SetName(name);
    windows->PushModal(modal);
    return modal->GetIdText();
}

bool IsGameRunning() { return GetGameInstance() != nullptr; }

void EnterPauseWithSounds() { EnterPause(true); }

bool LuaSetWindowVisible(str name, bool visible) { return SetWindowVisible(name, visible); }

bool LuaSetWindowOpaque(str name, bool on) { return SetWindowOpaque(name, on); }

}  // namespace

void RegisterGameLua(LuaStack& stack)
{
    RegisterLuaClasses(stack);
    ExportGameEnumerations(stack);
    if (TGameWorld* world = GetGameWorld()) world->RegisterLua(stack);
    // The audio manager's object for the scene scripts.
    RegisterSFXManagerGlobals(stack);
    stack.RegisterFunction(&IsMouseGone, "IsMouseGone");
    stack.RegisterFunction(&IsMouseDown, "IsMouseDown");
    RegisterHUDGlobals(stack);
    RegisterRandomGlobals(stack);
    RegisterMetricsFunctions(stack);
}

void RegisterPushModal(LuaStack& stack) { stack.RegisterFunction(&PushModal, "PushModal"); }

void RegisterShellGlobals(LuaStack& stack)
{
    stack.RegisterFunction(&ResetMetricState, "qzSetStatus");
    stack.RegisterFunction(&IsPaused, "IsPaused");
    stack.RegisterFunction(&IsGameRunning, "IsGameRunning");
    stack.RegisterFunction(&ExitPause, "ExitPause");
    stack.RegisterFunction(&EnterPause, "EnterPause");
    stack.RegisterFunction(&ExitPause, "Facebook_Callback_ExitPause");
    stack.RegisterFunction(&EnterPauseWithSounds, "Facebook_Callback_EnterPause");
    stack.RegisterFunction(&IsVoiceEnabled, "IsVoiceEnabled");
    stack.RegisterFunction(&SaveGameToQuit, "SaveGameToQuit");
    stack.RegisterFunction(&CanKeepPlayers, "CanKeepPlayers");
    stack.RegisterFunction(&IsSavedGameUnreadable, "IsSavedGameUnreadable");
    stack.RegisterFunction(&GlobalFlash, "GlobalFlash");
}

void RegisterWindowVisibilityGlobals(LuaStack& stack)
{
    stack.RegisterFunction(&LuaSetWindowVisible, "SetWindowVisible");
    stack.RegisterFunction(&LuaSetWindowOpaque, "SetWindowOpaque");
}

}  // namespace TR50
