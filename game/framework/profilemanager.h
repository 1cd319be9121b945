// The player profiles. tProfileManager is the one owner of everything that
// belongs to the current player: the player list and each player's settings
// in the preferences store, the choice of current player, applying that
// player's audio, cursor and walking settings to the running engine, the
// current game mode and the high-score object (whose medal and score tables
// are per player).
//
// Players are the store's users, numbered 0..N-1 in creation order, each
// with a stable id. The current player is this copy's own (the store's
// current user, by id): her keys are read and written as the store's user
// -2, so another copy choosing, adding or removing players never moves
// them to someone else; other players' keys with their number,
// installation keys with -1. Reads pass a default for an absent key. Screens reach the manager
// through Lua globals bound when it is made (closures that do nothing once
// it is gone; DestroyProfileManager sets them to nil) and game code through
// tProfileManager::Get. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/str.h"
#include "game/framework/livehandle.h"

struct lua_State;

namespace TR50 {

class TGameHiscores;
class TPrefsDB;

// The stored keys and their defaults.
namespace ProfileKey {
inline constexpr const char* kCurUser = "curuser";            // installation, player number, -1
inline constexpr const char* kName = "name";                  // player, ""
inline constexpr const char* kSoundLevel = "soundlevel";      // player, thousandths, 750
inline constexpr const char* kMusicLevel = "musiclevel";      // player, thousandths, 750
inline constexpr const char* kVoxLevel = "voxlevel";          // player, thousandths, 750
inline constexpr const char* kSoundOff = "soundoff";          // player, 0 or 1, 0
inline constexpr const char* kCustomCursors = "customcursors";  // player, 0 or 1, 1
inline constexpr const char* kTalkSpeed = "talkspeed";        // player, thousandths, 0
inline constexpr const char* kWalkSpeed = "walkspeed";        // player, thousandths, 0
inline constexpr const char* kFullScreen = "fullscreen";      // installation, 0 or 1, 1
inline constexpr const char* kPlayedIntro = "played_intro";   // installation, 0 or 1, 0
inline constexpr int kDefaultLevel = 750;
}  // namespace ProfileKey

// The game modes 0..6 and their names (the high-score table names).
inline constexpr int kGameModeCount = 7;

class tProfileManager {
public:
    // The instance, or null before CreateProfileManager and after
    // DestroyProfileManager.
    static tProfileManager* Get();

    // Binds the Lua globals into the window script's state (when there is
    // one), exports STARTMODE, opens the store, makes the high-score
    // object, selects game mode 0 and makes the stored current player
    // current.
    tProfileManager();
    ~tProfileManager();
    tProfileManager(const tProfileManager&) = delete;
    tProfileManager& operator=(const tProfileManager&) = delete;

    TPrefsDB* GetPrefs() const { return m_prefs.get(); }
    TGameHiscores* GetHiscores() const { return m_hiscores.get(); }

    // --- Players ---
    int GetNumUsers();
    // "curuser", -1 when none.
    int GetCurrentUserIndex();
    // "" for a number that is no player.
    str GetUserName(int user);
    // The name of the player "curuser" names (read with default 0).
    str GetCurrentUserName();
    // Ignored when user >= the player count; a negative user means none
    // (stored, nothing applied). Otherwise her settings are applied, her
    // custom-cursor switch included.
    void SetCurrentUser(int user);
    // The same by the player's id and the store id of the file that listed
    // her (id 0: none); nothing when that file's player is not in the file
    // now (removed, or the file is another store). A change the store
    // refuses (it cannot write its file) is told to the player at once
    // (TellPlayersNotChanged) and returns false, here and below.
    bool SetCurrentUserById(int64_t id, uint64_t store);
    // Adds the player (by the id the store's insert gave) with the previous
    // current player's audio values and makes her current. Names are not
    // checked here (IsNameInUse is).
    // Refused (false) when the name is in use as the file holds it then.
    bool CreateNewUser(const str& name);
    // Renames this copy's player; false (nobody renamed) when none is
    // current or the store refuses.
    bool ChangeCurrentUserName(const str& name);
    // The name panel's forms of the two above (the Lua globals CreateNewUser
    // and ChangeCurrentUserName): a screen never freezes on another copy's
    // lock, so each waits for it at most TPrefsDB::kRetryWaitMs and is
    // otherwise refused and told at once.
    bool CreateNewUserOnScreen(const str& name);
    bool ChangeCurrentUserNameOnScreen(const str& name);
    // Removes the player; the one before it (or the new last one, or none)
    // becomes current.
    void DeleteUser(int user);
    // The same by the player's id and store id; nothing when the file does
    // not hold her: no one else is removed.
    bool DeleteUserById(int64_t id, uint64_t store);
    // False while the players' list and the player the file greets could not
    // be read (another copy held the file at start): nobody is asked for a
    // name then, and the player is greeted once the file can be read.
    bool ArePlayersKnown() const;
    // Whether a player's name looks the same as this one: both compared as
    // CleanPlayerName leaves them (case counts). A name that cannot be read
    // now counts as in use.
    bool IsNameInUse(const str& name);
    // Whether the current player (as GetCurrentUserName reads her) was made
    // by CreateNewUser during this run of the game: she has never been
    // greeted back. Kept in memory only; a later run finds her stored.
    bool IsCurrentUserNew();

    // --- The current player's settings ---
    // Cached thousandths / 1000 of "talkspeed" and "walkspeed".
    float GetTalkSpeed();
    float GetWalkSpeed();
    // lerp(1, 3, walk speed): the player character's walking factor.
    float GetWalkSpeedFactor();
    void ResetSpeedCaches();
    // Group volumes, master volume and game-state "mute", the Flash volume
    // file and the walking clock's speed, from the current player.
    void ApplyUserSettings();
    // The display mode at start (1024 x 768, full screen from "fullscreen"),
    // then the player's settings and custom-cursor switch.
    void ApplyDisplaySettings();
    // Writes "user:flashvolume.xml" (music, effects, voice as 0..100; all 0
    // while the game is muted) and loads it into the string table.
    void WriteFlashVolumeFile();
    void SaveFullScreenState();
    bool IsFullScreen();
    bool GetCustomCursors();
    // Switches full screen through the platform; false when refused.
    bool ToggleFullScreen();
    void ToggleSoundMute();
    void ToggleCustomCursors();
    // True only at the first call of an installation.
    bool ShouldPlayIntro();

    // --- Game mode and the high-score object ---
    // 0..6; other values are ignored.
    void SetCurrentGameMode(int mode);
    int GetCurrentGameMode() const { return m_gameMode; }
    // "" outside 0..6.
    static str GetCVGameModeName(int mode);
    // Name of award i of the award catalogue; "" when there is none.
    static str GetCVMedalName(int index);
    int NumMedalsToSubmit();
    // The rows of the table the high-score object holds (the earned medals).
    int NumEarnedMedals();
    str GetMedalName(int row);
    int GetMedalType(int row);
    str GetMedalGameMode(int row);
    str GetMedalGameData(int row);
    void LogHighScore() {}
    bool IsLoadError() { return false; }

    // --- Dialogs ---
    // Closes modal windows with a parent, top first, up to and including
    // the one named "gametop".
    void PopToGameTop();
    // Closes every modal window that has a parent.
    void QuitToMainMenu();

private:
    void BindLua(lua_State* L);
    // The store can write again after a refusal (it saved the options it
    // held itself): the game in progress is saved once (nothing when she is
    // not in the file: the player is told to choose a player).
    void SaveWhatIsHeld();
    void UnbindLua();

public:
    // The player the file greets is taken once the store could read her
    // (at start, or at a later beat when another copy held the file then):
    // her settings are applied; nothing is stored. Called every frame.
    void GreetOnceRead();

private:
    bool m_greeted = false;

    float m_walkSpeed = -1.0f;
    float m_talkSpeed = -1.0f;
    std::unique_ptr<TPrefsDB> m_prefs;
    std::unique_ptr<TGameHiscores> m_hiscores;
    // The names of the players made during this run (names are unique).
    std::vector<str> m_madeThisRun;
    int m_gameMode = 0;
    lua_State* m_lua = nullptr;
    TLiveHandle m_live;
};

// Replaces any instance with a new one (the init callback).
void CreateProfileManager();
// Deletes the instance and sets its Lua globals to nil (the shutdown).
void DestroyProfileManager();

// Background-voice volume (group 3) = "voxlevel" / 1000 x scale. A scale
// >= 0 is remembered (the same one again does nothing); a negative scale
// re-applies the remembered one (1.0 before any). Nothing without a
// profile manager.
void SetBackgroundVoxScale(float scale);
// Music volume (group 1) = "musiclevel" / 1000 x scale; the scale last
// used again does nothing.
void SetMusicScale(float scale);
// Forgets both remembered scales (a new engine run in the same process).
void ResetVolumeScales();
// A store that cannot write its file tries it again now and then (see
// TPrefsDB::RetryFileIfDue), by the engine time; called every frame.
void RetryPreferencesFileIfDue();

}  // namespace TR50
