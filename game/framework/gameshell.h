// The game's shell around the engine: the function that stores the game's
// fixed settings, the five callbacks the engine calls (init, event, render,
// update, shutdown) and the process-wide flags the shell keeps for the rest
// of the game (mouse down, mouse gone, application active, metrics off, the
// top game window).
#pragma once

#include "core/engine/platformimpl.h"
#include "core/base/str.h"

struct lua_State;

namespace TR50 {

class TGame;
class TScript;

// Stores the game's fixed settings (identifiers, cipher key, mode and medal
// names, engine switches) before the engine starts.
void ApplyGameSettings();

// Registers the game's window classes and Lua functions, runs
// "quest/shared.lua" and "scripts/mainloop.lua" and creates the main scene;
// false only when "quest/shared.lua" fails to run.
bool OnGameInit(const char* commandLine);
// Keeps the flags, pauses the game when the application loses its
// activation, and hands the event to the window manager. A close request
// posts the quit message and answers false.
bool OnGameEvent(TPlatformEvent* event);
// The window manager's frame.
void OnGameRender();
// Advances the game by one step (at most 0.05 s) unless it is paused, then
// the window manager's tasks and messages.
void OnGameUpdate(float seconds);
// Tears the game down in a fixed order.
void OnGameShutdown();

// The window script's host, whose Lua state runs the game's scripts; null
// without a window manager or script.
TScript* GetGameScriptHost();
lua_State* GetGameLuaState();

// The setting "voiceoveractive" reads "1" (its default).
bool IsVoiceEnabled();

// --- Process-wide flags ---
// True between a left-button press and its release.
bool IsMouseDown();
// Read by Lua "IsMouseGone"; the game window clears it when the pointer
// moves or presses; nothing sets it.
bool IsMouseGone();
void SetMouseGone(bool gone);
// False after the application lost its activation, until it gets it back.
bool IsApplicationActive();
// Set by the shutdown: no play-metrics report is made from then on.
bool IsMetricsOff();
// The init callback clears the flag and the shutdown sets it; a test that
// runs the game's parts without the callbacks sets it itself.
void SetMetricsOff(bool off);
// Unless metrics are off, sets the game-state value of that name to 0.
void ResetMetricState(const str& name);

// The top game window: the first one built registers itself; null until
// the scripts create it and after it is gone.
TGame* GetGameInstance();
void SetGameInstance(TGame* game);

// Opens the pause dialog when the game window is on top and not paused.
void PauseIfGameOnTop();

// --- Saves that are not kept ---
// Why what the player does is not being saved. The player is told of each
// cause once a run, in the message dialog over the first dialog on screen
// (several causes waiting then share one dialog); later reports of a cause
// already told only go to the log.
enum class TSavesNotKept {
    kPlayersInUse,       // the players' file is held by another copy of the game
    kPlayersNoFile,      // the players' file cannot be opened (kept in memory)
    kPlayersNotWritten,  // a save of the players' file failed (full disk, a lock)
    kPlayersReadOnly,    // the players' file or its mount cannot be written
    kPlayersFolderReadOnly,  // the players' file's folder cannot be written (no journal can be made)
    kPlayersGone,        // this copy's player was removed by another copy
    kPlayersMovedAside,  // the players' file was damaged and kept under another name
    kHighScores,         // high scores and medals could not be written
};
// `file` is the file that is not being written, named to the player.
void TellSavesNotKept(TSavesNotKept cause, const str& file);
// A save of the game that the players' store could not keep: told with the
// cause the store's state gives (PlayersStoreCause).
void TellGameNotSaved();
// Every save of the game held in memory (tGamestate::SaveGame) reports
// here. One not kept is told (TellGameNotSaved), and the game held is then
// unsaved progress of this copy's player until a save of it is kept.
void NoteGameSave(bool kept);
// Whether the game held in memory is progress of this copy's current player
// that no save has kept yet (another player chosen since: false).
bool IsGameUnsaved();
// The store can write again after a refusal: the game held is saved when
// one is in progress or it is unsaved (IsGameUnsaved), never otherwise (the
// game held may be another player's, chosen since). Told when refused.
void SaveHeldGame();
// Saves the game before the program ends, when one is in progress or the
// game held is unsaved (IsGameUnsaved: the menu after a refused save): ""
// when the save was kept or there was nothing to save; otherwise the cause
// as the player reads it, which the caller shows (it is not told again in
// the message dialog).
str SaveGameToQuit();
// The window's close button, in a game or at the menu: the game is saved
// first (SaveGameToQuit), and a save that fails asks the player (the
// scripts' QuitUnsaved(cause), scripts/ui.lua) whether to keep playing or
// to quit without saving; with nothing to save, or scripts that have no
// such function (logged), the program ends. Nothing more while that
// question is open.
void QuitOnWindowClose();
// Whether the current player's saved game cannot be read now (the game
// world's answer; false without a world).
bool IsSavedGameUnreadable();
// Whether the players' store can write its file now, as far as it knows:
// no write refused since the last one kept, its folder writable.
bool CanKeepPlayers();
// A change of the players the store refused ("added", "renamed", "deleted",
// "chosen"): a dialog of its own says so from the next frame on, with the
// store's cause (which is not told again).
void TellPlayersNotChanged(const char* done);
// Forgets the causes told and those waiting for their dialog, and the game
// left unsaved, as in a new process (each game's start; tests' fixtures).
void ResetSavesNotKept();

}  // namespace TR50
