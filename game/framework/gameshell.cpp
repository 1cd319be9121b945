// The game's settings function, engine callbacks and process-wide flags
// (see gameshell.h). Steps that belong to parts of the game built
// elsewhere are marked where they join; the world's steps go through the
// world seam (gameworld.h).
#include "game/framework/gameshell.h"

#include <fcntl.h>
#include <unistd.h>

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "core/engine/application.h"
#include "core/engine/enginemain.h"
#include "core/script/gamestate.h"
#include "core/base/log.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/data/stringtable.h"
#include "core/file/path.h"
#include "core/services/hiscorestore.h"
#include "core/base/strformat.h"
#include "core/render/renderer.h"
#include "core/sound/speexdatasource.h"
#include "core/window/markuptext.h"
#include "core/window/slider.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscript.h"
#include "core/window/windowscriptlink.h"
#include "game/framework/gamelua.h"
#include "game/framework/gameworld.h"
#include "game/framework/customcursor.h"
#include "game/framework/customtextedit.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameclock.h"
#include "game/framework/gamewidgets.h"
#include "game/framework/gamewindow.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/storyplayer.h"
#include "game/framework/luastack.h"
#include "game/framework/playmetrics.h"
#include "game/framework/profilemanager.h"
#include "game/framework/scenecatalogue.h"
#include "game/framework/sceneimagering.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/submitwindow.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

namespace {

// The key the engine's cipher for user data is built from. A value from
// the settings file takes its place, so that it is not fixed in the program.
constexpr const char* kDefaultEncryptionKey = "pKuoWEtrZbCC";

const char* const kModeNames[] = {
    "tillory_adventure",      "tillory_babyfood",     "tillory_booksorting", "tillory_cookiedecorate",
    "tillory_giftstacking",   "tillory_cookiecutting", "tillory_wordscramble",
};

const char* const kMedalNames[] = {
    "tillory_b1_minidesserts", "tillory_b1_tablelinens", "tillory_b2_cookies",     "tillory_b2_babyfood",
    "tillory_b3_turbostroller", "tillory_b3_tobbinsoutfit", "tillory_balloons",    "tillory_recycle",
    "tillory_finish",          "tillory_babyfood",       "tillory_booksorting",   "tillory_cookiedecorate",
    "tillory_giftstacking",    "tillory_cookiecutting",  "tillory_wordscramble",
};

bool s_mouseDown = false;
bool s_mouseGone = false;
bool s_applicationActive = true;
bool s_metricsOff = false;
TGame* s_game = nullptr;
// The scripts' question when the game could not be saved before the
// program ends (scripts/ui.lua), and its button (scripts/quitnotsaved.lua).
constexpr const char* kQuitUnsavedFunction = "QuitUnsaved";
constexpr const char* kQuitWithoutSavingButton = "quitwithoutsaving";
// The game held in memory is progress a save did not keep, of that player.
bool s_gameUnsaved = false;
TPrefsDB::UserRef s_unsavedPlayer;

void SetRendererOptions()
{
    // No per-second frame-rate lines in the log; rectangle textures and
    // hardware cursors allowed.
    TRenderer* renderer = TRenderer::Instance();
    renderer->SetOption("fps", "0");
    renderer->SetOption("texture_rectangle", "1");
    renderer->SetOption("mac_use_hw_cursors", "1");
}

}  // namespace

TScript* GetGameScriptHost()
{
    TWindowManager* windows = GetWindowManager();
    TWindowScriptLink* link = windows ? windows->GetWindowScript() : nullptr;
    return link ? link->GetScript() : nullptr;
}

lua_State* GetGameLuaState()
{
    TScript* script = GetGameScriptHost();
    return script ? script->GetLuaState() : nullptr;
}

bool IsVoiceEnabled() { return TSettings::Get("voiceoveractive", "1") == "1"; }

bool IsMouseDown() { return s_mouseDown; }
bool IsMouseGone() { return s_mouseGone; }
void SetMouseGone(bool gone) { s_mouseGone = gone; }
bool IsApplicationActive() { return s_applicationActive; }
bool IsMetricsOff() { return s_metricsOff; }
void SetMetricsOff(bool off) { s_metricsOff = off; }

void ResetMetricState(const str& name)
{
    TGameState* state = TGameState::Get();
    if (state && !s_metricsOff) state->SetStateInt(name, 0);
}

TGame* GetGameInstance() { return s_game; }
void SetGameInstance(TGame* game) { s_game = game; }

void PauseIfGameOnTop()
{
    // Only when no dialog lies over the game.
    if (!s_game || IsPaused()) return;
    TWindowManager* windows = GetWindowManager();
    if (windows && s_game->GetModalParent() == windows->GetTopModalWindow()) s_game->ShowPauseDialog();
}

void ApplyGameSettings() {
    TSettings::Set("gamename", TSettings::GetBool("prerelease") ? "tillory-survey" : "tillory");
    str key = TSettings::Get("encryptionkey");
    TSettings::Set("encryptionkey", key.IsEmpty() ? str(kDefaultEncryptionKey) : key);
    TSettings::Set("cvgamehandle", "tillory");
    int n = 1;
    for (const char* name : kModeNames) TSettings::Set(StrFormat("%s%d", "cvgamemodename", n++), name);
    n = 1;
    for (const char* name : kMedalNames) TSettings::Set(StrFormat("%s%d", "cvgamemedalname", n++), name);
    TSettings::Set("stifle_glyphcache_box", "1");
    TSettings::Set("game_uses_F3", "1");
    TSettings::Set("animreadoldscript", "1");
    TSettings::Set("deferfirststream", "1");
    TSettings::Set("vsyncwinmode", "1");
}

namespace {

// The causes told this run, and those waiting for a dialog on screen
// (reports may come from any thread that saves).
std::mutex s_notKeptLock;
std::set<TSavesNotKept> s_toldCauses;
std::vector<std::pair<TSavesNotKept, str>> s_waitingCauses;
// The players' store's status (its sequence) as last looked at.
uint32_t s_seenStoreStatus = 0;
// A refused change of the players, as the player reads it, waiting for
// its own dialog.
str s_waitingPlayersText;

// The player's words for a cause (`file` is shown as it stands).
str NotKeptText(TSavesNotKept cause, const str& file)
{
    switch (cause) {
    case TSavesNotKept::kPlayersInUse:
        return "Another copy of the game is using your players and saved games. Until it is closed, what you do "
               "here may not be saved.";
    case TSavesNotKept::kPlayersNoFile:
        return StrFormat("Your players and saved games cannot be kept: %s cannot be opened. Until it can, what you "
                         "do here is not saved.",
                         file);
    case TSavesNotKept::kPlayersNotWritten:
        return StrFormat("Your game could not be saved in %s: the disk may be full, or the file cannot be written "
                         "now. Until it can, what you do here may not be saved.",
                         file);
    case TSavesNotKept::kPlayersReadOnly:
        return StrFormat("Your players and saved games cannot be saved: %s cannot be written (a read-only file or "
                         "disk). Until it can, what you do here is not saved.",
                         file);
    case TSavesNotKept::kPlayersFolderReadOnly:
        return StrFormat("Your players and saved games cannot be saved: the folder %s cannot be written (it is "
                         "read-only). Until it can, what you do here is not saved.",
                         file);
    case TSavesNotKept::kPlayersGone:
        return "Your player is not in the players' file (deleted in another copy of the game, or the file was "
               "replaced). What you do here is not saved; choose or add "
               "a player in Change Player.";
    case TSavesNotKept::kPlayersMovedAside:
        return StrFormat("The players were in a damaged file, kept as %s. The game starts with no players.", file);
    case TSavesNotKept::kHighScores:
        return StrFormat("Your high scores and medals could not be saved in %s. Until it can be written, new ones "
                         "are kept only while the game runs.",
                         file);
    }
    return str();
}

// The players' store file as the player would look for it (the store
// names none while it lives in memory).
str PlayersFile(TPrefsDB& store)
{
    if (store.GetFilePath().IsNotEmpty()) return store.GetFilePath();
    const str wanted = ResolvePath("user:prefsdb.dat", false);
    const char* text = wanted.c_str();
    return wanted.IsEmpty() || text[0] == '@' || text[0] == '&' ? str("prefsdb.dat") : wanted;
}

// The folder of the players' file when the file could be written but its
// folder cannot (SQLite makes its journal there, so no commit succeeds);
// "" otherwise.
str ReadOnlyFolderOf(TPrefsDB& store)
{
    const std::string file = store.GetFilePath().c_str();
    if (file.empty()) return str();
    const std::string folder = std::filesystem::path(file).parent_path().string();
    if (folder.empty() || faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return str();
    return faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 ? str(folder.c_str()) : str();
}

// Why the players' store does not keep saves, as its status says.
TSavesNotKept PlayersStoreCause(TPrefsDB& store)
{
    if (ReadOnlyFolderOf(store).IsNotEmpty()) return TSavesNotKept::kPlayersFolderReadOnly;
    switch (store.GetSaveStatus().trouble) {
    case TPrefsDB::SaveTrouble::kBusy: return TSavesNotKept::kPlayersInUse;
    case TPrefsDB::SaveTrouble::kReadOnly: return TSavesNotKept::kPlayersReadOnly;
    case TPrefsDB::SaveTrouble::kNotAFile:
    case TPrefsDB::SaveTrouble::kCannotOpen: return TSavesNotKept::kPlayersNoFile;
    case TPrefsDB::SaveTrouble::kPlayerGone: return TSavesNotKept::kPlayersGone;
    case TPrefsDB::SaveTrouble::kDiskFull:
    case TPrefsDB::SaveTrouble::kWriteFailed:
    case TPrefsDB::SaveTrouble::kNone: break;
    }
    if (store.IsInUseElsewhere()) return TSavesNotKept::kPlayersInUse;
    if (store.GetFilePath().IsEmpty()) return TSavesNotKept::kPlayersNoFile;
    return TSavesNotKept::kPlayersNotWritten;
}

// The file or folder a cause names to the player.
str NamedForCause(TSavesNotKept cause, TPrefsDB& store)
{
    return cause == TSavesNotKept::kPlayersFolderReadOnly ? ReadOnlyFolderOf(store) : PlayersFile(store);
}

// At start: a damaged players' file moved aside, and a players' store that
// keeps nothing in its file from the first (a file in a folder that cannot
// be written opens, but no commit can succeed there).
void TellWhenStoreKeepsNothing()
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    if (!prefs) return;
    const TPrefsDB::SaveStatus& status = prefs->GetSaveStatus();
    s_seenStoreStatus = status.sequence;
    if (status.movedAside.IsNotEmpty()) TellSavesNotKept(TSavesNotKept::kPlayersMovedAside, status.movedAside);
    if (!prefs->IsDetached() && !prefs->IsInUseElsewhere() && prefs->GetFilePath().IsNotEmpty() &&
        ReadOnlyFolderOf(*prefs).IsEmpty())
        return;
    const TSavesNotKept cause = PlayersStoreCause(*prefs);
    TellSavesNotKept(cause, NamedForCause(cause, *prefs));
}

// A write of the players' store refused since the last look (a save, an
// option, a player added): its cause, as it stands at that moment, is told
// (once, as every cause is). The store's status changes at each refusal of
// another kind and at each write kept, so a look each frame finds every new
// refusal, whichever screen wrote; a status that only stays as it was (its
// cause gone meanwhile, the store not written since) tells nothing.

void TellWhenStoreWriteFailed()
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    if (!prefs || prefs->GetSaveStatus().sequence == s_seenStoreStatus) return;
    s_seenStoreStatus = prefs->GetSaveStatus().sequence;
    if (prefs->GetSaveStatus().trouble == TPrefsDB::SaveTrouble::kNone) return;
    const TSavesNotKept cause = PlayersStoreCause(*prefs);
    TellSavesNotKept(cause, NamedForCause(cause, *prefs));
}

// The cause is shown to the player now (in a dialog of its own): told, and
// not told again in the message dialog.
void MarkCauseTold(TSavesNotKept cause)
{
    std::lock_guard<std::mutex> guard(s_notKeptLock);
    s_toldCauses.insert(cause);
    s_waitingCauses.erase(std::remove_if(s_waitingCauses.begin(), s_waitingCauses.end(),
                                         [cause](const auto& waiting) { return waiting.first == cause; }),
                          s_waitingCauses.end());
}

// The message dialog, over the first dialog on screen, with the waiting
// causes' texts (literal: "#", never read as markup).
void ShowWaitingCauses(TWindowManager& windows)
{
    str body, players;
    bool onlyScores = true;
    {
        std::lock_guard<std::mutex> guard(s_notKeptLock);
        if ((s_waitingCauses.empty() && s_waitingPlayersText.IsEmpty()) || !windows.GetTopModal()) return;
        // A refused change of the players first, in a dialog of its own;
        // the causes waiting follow at the next frame, over it.
        std::swap(players, s_waitingPlayersText);
        for (const auto& [cause, file] : s_waitingCauses) {
            if (players.IsNotEmpty()) break;
            if (body.IsNotEmpty()) body += "\n\n";
            body += NotKeptText(cause, file);
            onlyScores = onlyScores && cause == TSavesNotKept::kHighScores;
        }
        if (players.IsEmpty()) s_waitingCauses.clear();
    }
    if (players.IsNotEmpty()) {
        windows.DisplayDialog(kScriptErrorDialog, "#" + EscapeMarkup(players), "#Players", str());
        return;
    }
    const str title = onlyScores ? "High scores" : "Saved games";
    DebugOut("Saves: the player is told that this copy cannot save");
    windows.DisplayDialog(kScriptErrorDialog, "#" + EscapeMarkup(body), "#" + title, str());
}

}  // namespace

void ResetSavesNotKept()
{
    std::lock_guard<std::mutex> guard(s_notKeptLock);
    s_toldCauses.clear();
    s_waitingCauses.clear();
    s_seenStoreStatus = 0;
    s_waitingPlayersText = str();
    s_gameUnsaved = false;
    s_unsavedPlayer = {};
}

bool OnGameInit(const char* /*commandLine*/)
{
    TPlatform* app = TPlatform::Get();
    TWindowManager* windows = GetWindowManager();
    TScript* script = GetGameScriptHost();
    if (!app || !windows || !script) {
        DebugOut("The game cannot start without the application object, the window manager and its script");
        return false;
    }
    // The flags start as they do in a new process, also when the engine
    // runs again in the same one.
    s_mouseDown = s_mouseGone = s_metricsOff = false;
    s_applicationActive = true;
    ResetMetricsProgress();
    ResetVolumeScales();
    ResetSavesNotKept();
    ResetMissingVoxScan();
    ResetHUDState();
    ResetDeveloperSwitches();
    TStoryPlayer::Get().Reset();
    TGameWorld* world = GetGameWorld();
    if (!world) DebugOut("No game world is installed: the world's globals, the main scene and physics are skipped");

    // Speex sounds; the runtime library's generator from seed 0.
    RegisterSpeexDataSource();
    srand(0);
    // The window title from the string table.
    if (TStringTable* strings = app->GetStringTable()) TSettings::Set("windowtitle", strings->GetString("windowtitle"));
    // The profile manager, the display mode and the player's settings.
    CreateProfileManager();
    tProfileManager::Get()->ApplyDisplaySettings();
    // The drawn cursor: the game's arrow when custom cursors are on,
    // else the system's.
    ShowStartCursor();
    // The game's window classes, in registration order, then the names
    // registered directly ("TextEdit" replaces the engine's text edit).
    for (const WindowClassRegistrar* registrar : GetWindowClassRegistrars())
        windows->RegisterWindowClass(str(registrar->GetTypeName()), registrar->GetCreateFunction());
    windows->RegisterWindowClass("TextEdit", TCustomTextEdit::GetCreator());
    windows->RegisterWindowClass("TSlider", TSlider::GetCreator());
    windows->RegisterWindowClass("RolloverWindow", TRolloverWindow::GetCreator());
    // The score-submission window.
    RegisterSubmitWindow();
    // A screen's script error opens the message dialog, as a room's does.
    SetScreenErrorReporter(&GlobalLuaError);
    // The game's Lua registration.
    LuaStack stack(script->GetLuaState());
    RegisterGameLua(stack);
    // The shared script; without it the game does not start.
    if (!script->RunScript("quest/shared.lua")) {
        DebugOut("quest/shared.lua could not be run");
        return false;
    }
    // Dialogs, the metrics session, the main loop script.
    RegisterPushModal(stack);
    BeginMetricsSession();
    script->DoLuaString("function IsFacebookEnabled() return false; end");
    // The shell's globals, which the main menu asks as it opens.
    RegisterShellGlobals(stack);
    if (!script->RunScript("scripts/mainloop.lua")) DebugOut("scripts/mainloop.lua could not be run");
    SetRendererOptions();
    // The scene catalogue, with the named cursors and the awards.
    LoadSceneCatalogue();
    // The main scene.
    if (world && !world->CreateMainScene()) DebugOut("The main scene could not be created");
    // The window-visibility globals; the renderer's frame counter off and
    // automatic slow-down on.
    RegisterWindowVisibilityGlobals(stack);
    TRenderer::Instance()->SetOption("fps", "0");
    TSettings::Set("autoslow", "1");
    // Players, options and saved games that another copy kept busy
    // beyond the wait, or whose file cannot be opened: the player learns it
    // with the first dialog on screen; so too high scores that cannot be
    // saved, whenever a save fails.
    TellWhenStoreKeepsNothing();
    THiscoreStore::SetSaveFailedReporter(
        [](const str& file) { TellSavesNotKept(TSavesNotKept::kHighScores, file); });
    return true;
}

bool OnGameEvent(TPlatformEvent* event)
{
    if (!event) return true;
    switch (event->kind) {
    case kPlatformEventLeftDown: s_mouseDown = true; break;
    case kPlatformEventLeftUp: s_mouseDown = false; break;
    case kPlatformEventClose:
        // The story movie stops first. The event goes no further.
        TStoryPlayer::Get().Stop();
        QuitOnWindowClose();
        return false;
    case kPlatformEventActivate: {
        // The game pauses when the focus goes, once: while it stays away,
        // the pause dialog's buttons (Resume too) work like any others.
        const bool wasActive = s_applicationActive;
        s_applicationActive = event->code != 0;
        if (wasActive && !s_applicationActive) PauseIfGameOnTop();
        break;
    }
    default: break;
    }
    if (event->kind == kPlatformEventFullScreen) {
        if (tProfileManager* profiles = tProfileManager::Get()) profiles->SaveFullScreenState();
        PauseIfGameOnTop();
    }
    if (TWindowManager* windows = GetWindowManager()) windows->HandleEvent(*event);
    return true;
}

void OnGameRender()
{
    if (TWindowManager* windows = GetWindowManager()) windows->Update();
}

void OnGameUpdate(float seconds)
{
    // Advances the runtime library's generator once per frame.
    (void)rand();
    RetryPreferencesFileIfDue();
    TellWhenStoreWriteFailed();
    // The story-movie player steps paused or not, the game window only
    // while the game runs; while it is paused, the game window's HUD still
    // shows the bag (a pause at a room's first frame would leave the strip
    // empty otherwise).
    TStoryPlayer::Get().Update();
    if (s_game && !IsPaused()) s_game->Update(ClampFrameStep(seconds));
    else if (s_game) s_game->UpdateHud();
    if (TWindowManager* windows = GetWindowManager()) {
        windows->FrameMove(seconds);
        ShowWaitingCauses(*windows);
    }
}

void OnGameShutdown()
{
    SetScreenErrorReporter(nullptr);
    THiscoreStore::SetSaveFailedReporter(nullptr);
    TGameWorld* world = GetGameWorld();
    if (world) world->DestroyPhysicsGlobals();
    TSettings::Set("warnondeadsound", "");
    DestroyProfileManager();
    if (world) {
        world->DeleteSubScene();
        world->UnloadMainScene();
    }
    // Nothing reports metrics after the session is closed.
    EndMetricsSession();
    s_metricsOff = true;
    if (world) world->DeleteMainScene();
    ClearSceneImageRing();
    tCursorRegistry::Instance().Clear();
    if (TWindowManager* windows = GetWindowManager()) windows->DestroyAll();
    tSFXManager::DestroyInstance();
    TSettings::Set("warnondeadsound", "");
    s_metricsOff = true;
}

void TellSavesNotKept(TSavesNotKept cause, const str& file)
{
    std::lock_guard<std::mutex> guard(s_notKeptLock);
    if (!s_toldCauses.insert(cause).second) return;
    DebugOut(StrFormat("Saves: not kept (%s); the player will be told", NotKeptText(cause, file)));
    s_waitingCauses.emplace_back(cause, file);
}

void TellGameNotSaved()
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    if (!prefs) return;
    const TSavesNotKept cause = PlayersStoreCause(*prefs);
    TellSavesNotKept(cause, NamedForCause(cause, *prefs));
}

void NoteGameSave(bool kept)
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    s_gameUnsaved = !kept;
    s_unsavedPlayer = prefs ? prefs->GetCurrentUserRef() : TPrefsDB::UserRef{};
    if (!kept) TellGameNotSaved();
}

bool IsGameUnsaved()
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    return s_gameUnsaved && prefs && prefs->GetCurrentUserRef() == s_unsavedPlayer;
}

void SaveHeldGame()
{
    TGameWorld* world = GetGameWorld();
    if (world && (GetGameInstance() || IsGameUnsaved())) world->SaveGame();
}

str SaveGameToQuit()
{
    TGameWorld* world = GetGameWorld();
    // No game in progress and none held unsaved: a save would only write
    // the game held (perhaps none) over the player's saved game.
    if (!world || (!GetGameInstance() && !IsGameUnsaved())) return str();
    if (world->SaveGame()) return str();
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    if (!prefs) return "The game could not be saved.";
    const TSavesNotKept cause = PlayersStoreCause(*prefs);
    const str file = NamedForCause(cause, *prefs);
    // Shown by the caller now: told, and not told again in the message
    // dialog.
    MarkCauseTold(cause);
    return NotKeptText(cause, file);
}

void QuitOnWindowClose()
{
    TGame* game = GetGameInstance();
    TWindowManager* windows = GetWindowManager();
    TPlatform* app = TPlatform::Get();
    // The question is already open: the player answers it.
    TWindow* top = windows ? windows->GetTopModal() : nullptr;
    if (top && top->FindChild(kQuitWithoutSavingButton, -1)) return;
    const str notSaved = SaveGameToQuit();
    lua_State* L = GetGameLuaState();
    bool canAsk = false;
    if (L && top && notSaved.IsNotEmpty()) {
        TLuaStackRestore restore(L);
        LuaRawLookupGlobal(L, kQuitUnsavedFunction);
        canAsk = lua_isfunction(L, -1);
    }
    if (!canAsk) {
        // Saved, or nothing to save; or a game whose scripts have no
        // question to ask.
        if (notSaved.IsNotEmpty())
            DebugOut(StrFormat("The game was not saved, and its scripts have no %s to ask", kQuitUnsavedFunction));
        if (app) app->PostQuit(0);
        return;
    }
    // The cause reaches the script as a Lua value, never as Lua text.
    {
        TLuaStackRestore restore(L);
        LuaPushStr(L, notSaved);
        LuaRawSetGlobal(L, "gQuitUnsavedCause");
    }
    // In a game: over the pause dialog the game is already paused and stays
    // so. At the menu (the game held unsaved) the question opens over the
    // screen on top.
    if (!game) windows->RunScriptInWindow(top, "QuitUnsaved(gQuitUnsavedCause)");
    else
        windows->RunScriptInWindow(game, IsPaused() ? "QuitUnsaved(gQuitUnsavedCause)"
                                                    : "EnterPause(true); QuitUnsaved(gQuitUnsavedCause); ExitPause()");
}

bool IsSavedGameUnreadable()
{
    TGameWorld* world = GetGameWorld();
    return world && world->IsSavedGameUnreadable();
}

bool CanKeepPlayers()
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    return prefs && !prefs->IsRefusingWrites() && prefs->GetFilePath().IsNotEmpty() &&
           ReadOnlyFolderOf(*prefs).IsEmpty();
}

void TellPlayersNotChanged(const char* done)
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    if (!prefs) return;
    const TSavesNotKept cause = PlayersStoreCause(*prefs);
    const str text = StrFormat("Players cannot be %s now: %s", done, NotKeptText(cause, PlayersFile(*prefs)));
    DebugOut(StrFormat("Profiles: %s", text));
    // One dialog for the refusal, opened by the next frame (a screen's
    // command that asked cannot wait for a dialog): its cause is not told
    // again.
    MarkCauseTold(cause);
    std::lock_guard<std::mutex> guard(s_notKeptLock);
    s_waitingPlayersText = text;
}

}  // namespace TR50
