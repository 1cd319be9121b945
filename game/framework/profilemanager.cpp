// The player profiles (see profilemanager.h). The Lua globals are bound in
// wrap_profilemanager.cpp.
#include "game/framework/profilemanager.h"

#include <algorithm>
#include <climits>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/base/timesource.h"
#include "core/data/prefsdb.h"
#include "core/data/stringtable.h"
#include "core/engine/application.h"
#include "core/file/file.h"
#include "core/script/gamestate.h"
#include "core/sound/soundmanager.h"
#include "core/window/window.h"
#include "core/window/windowmanager.h"
#include "game/framework/awards.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameclock.h"
#include "game/framework/gamehiscores.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/playername.h"

namespace TR50 {

namespace {

using namespace ProfileKey;

tProfileManager* s_instance = nullptr;
float s_bgVoxScale = -1.0f;
float s_musicScale = -1.0f;

const char* const kGameModeNames[kGameModeCount] = {
    "tillory_adventure",    "tillory_babyfood",      "tillory_booksorting",  "tillory_cookiedecorate",
    "tillory_giftstacking", "tillory_cookiecutting", "tillory_wordscramble",
};

constexpr const char* kFlashVolumeFile = "user:flashvolume.xml";

void SetGroupVolume(int group, float volume)
{
    if (TSoundManager* sound = GetSoundManager()) sound->SetGroupVolume(group, volume);
}

void SetMasterVolume(float volume)
{
    if (TSoundManager* sound = GetSoundManager()) sound->SetMasterVolume(volume);
}

void SetMute(int value)
{
    if (TGameState* state = TGameState::Get()) state->SetStateInt("mute", value);
}

bool IsGameMuted()
{
    TGameState* state = TGameState::Get();
    return state && state->QueryMuteGame();
}

// 100 x (level / 1000)^3, truncated: 750 gives 42, 1000 gives 100. A
// stored level far outside 0..1000 gives a value held within int.
int FlashVolume(int level)
{
    double v = level / 1000.0;
    return static_cast<int>(std::clamp(100.0 * v * v * v, double(INT_MIN), double(INT_MAX)));
}

str FlashRow(const char* label, int value)
{
    return StrFormat(
        "<Row>\n<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">%s</Data></Cell>\n"
        "<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">%d</Data></Cell>\n</Row>",
        label, value);
}

// Closes the top modal window while it has a parent; stops after closing
// one named stopAt (unless stopAt is null).
void PopModalsWithParent(const char* stopAt)
{
    TWindowManager* windows = GetWindowManager();
    if (!windows) return;
    while (TWindow* top = windows->GetTopModal()) {
        if (!top->GetParent()) break;
        str name = top->GetName();
        windows->DoPopModal(top->GetIdText());
        if (windows->GetTopModal() == top) break;  // nothing closed: never loop
        if (stopAt && name == stopAt) break;
    }
}

}  // namespace

tProfileManager* tProfileManager::Get() { return s_instance; }

tProfileManager::tProfileManager()
{
    // Get answers this object from here on, so that applying the player's
    // settings below reaches the background-voice volume too.
    s_instance = this;
    // The Lua globals and STARTMODE first, then the store and the
    // high-score object.
    BindLua(GetGameLuaState());
    m_prefs = std::make_unique<TPrefsDB>(true);
    m_prefs->SetFileBackHandler([this] { SaveWhatIsHeld(); });
    m_hiscores = CreateGameHiscores();
    SetCurrentGameMode(0);
    GreetOnceRead();
}

void tProfileManager::GreetOnceRead()
{
    if (m_greeted || !m_prefs->IsCurrentUserKnown()) return;
    m_greeted = true;
    // The store plays whom the file greets: her settings, nothing written
    // (a player that could not be read is never stored as "nobody").
    ResetSpeedCaches();
    if (m_prefs->GetCurrentUserId() == 0) return;
    if (m_hiscores) m_hiscores->SetUserField(1, GetCurrentUserName());
    ApplyUserSettings();
    SwitchCustomCursors(GetCustomCursors());
}

tProfileManager::~tProfileManager()
{
    UnbindLua();
    if (s_instance == this) s_instance = nullptr;
}

// --- Players ---

int tProfileManager::GetNumUsers() { return m_prefs->GetNumUsers(); }

bool tProfileManager::ArePlayersKnown() const { return m_prefs->IsCurrentUserKnown(); }

int tProfileManager::GetCurrentUserIndex() { return m_prefs->GetInt(kCurUser, -1, -1); }

str tProfileManager::GetUserName(int user)
{
    if (user < 0 || user >= GetNumUsers()) return str();
    return m_prefs->GetString(kName, str(), user);
}

str tProfileManager::GetCurrentUserName() { return GetUserName(m_prefs->GetInt(kCurUser, 0, -1)); }

void tProfileManager::SetCurrentUser(int user)
{
    if (user >= GetNumUsers()) return;
    const TPrefsDB::UserRef ref = user < 0 ? TPrefsDB::UserRef{0, m_prefs->GetStoreId()} : m_prefs->GetUserRef(user);
    SetCurrentUserById(ref.id, ref.store);
}

bool tProfileManager::SetCurrentUserById(int64_t id, uint64_t store)
{
    if (!m_prefs->SetCurrentUserId({id, store}, true)) {
        // Refused by the store, not merely a player another copy removed.
        if (m_prefs->GetSaveStatus().trouble != TPrefsDB::SaveTrouble::kNone &&
            m_prefs->GetUserPosition({id, store}) >= 0)
            TellPlayersNotChanged("chosen");
        return false;
    }
    m_greeted = true;
    ResetSpeedCaches();
    if (id != 0) {
        if (m_hiscores) m_hiscores->SetUserField(1, GetCurrentUserName());
        ApplyUserSettings();
        // Her pointer too: each player keeps her own Game cursors choice.
        SwitchCustomCursors(GetCustomCursors());
    }
    return true;
}

bool tProfileManager::CreateNewUser(const str& name)
{
    int previous = GetCurrentUserIndex();
    int sound = m_prefs->GetInt(kSoundLevel, kDefaultLevel, previous);
    int music = m_prefs->GetInt(kMusicLevel, kDefaultLevel, previous);
    int vox = m_prefs->GetInt(kVoxLevel, kDefaultLevel, previous);
    int off = m_prefs->GetInt(kSoundOff, 0, previous);
    // The new row and its values go to the file in one commit; the row is
    // the one the insert made (its position holds while the change holds
    // the file), never a position another copy's players could fill.
    TPrefsDB::Change change(*m_prefs);
    // The names as the file holds them under the change's lock: another
    // copy may have added the same name since the panel asked.
    if (change.IsOpen() && IsNameInUse(name)) {
        DebugOut(StrFormat("Profiles: the player %s was not added: another player has that name", name));
        return false;
    }
    const int added = m_prefs->AddUser();
    bool kept = added >= 0;
    const TPrefsDB::UserRef ref = kept ? m_prefs->GetUserRef(added) : TPrefsDB::UserRef{};
    kept = kept && m_prefs->SetString(kName, name, added, false);
    kept = kept && m_prefs->SetInt(kSoundLevel, sound, added, false);
    kept = kept && m_prefs->SetInt(kMusicLevel, music, added, false);
    kept = kept && m_prefs->SetInt(kVoxLevel, vox, added, false);
    kept = kept && m_prefs->SetInt(kSoundOff, off, added, false);
    kept = change.Commit() && kept;
    if (!kept) {
        change.ForgetRefused();
        DebugOut(StrFormat("Profiles: the player %s could not be added", name));
        TellPlayersNotChanged("added");
        return false;
    }
    SetMute(off);
    m_madeThisRun.push_back(name);
    return SetCurrentUserById(ref.id, ref.store);
}

bool tProfileManager::CreateNewUserOnScreen(const str& name)
{
    const TPrefsDB::WaitLimit screenWait(TPrefsDB::kRetryWaitMs);
    return CreateNewUser(name);
}

bool tProfileManager::ChangeCurrentUserNameOnScreen(const str& name)
{
    const TPrefsDB::WaitLimit screenWait(TPrefsDB::kRetryWaitMs);
    return ChangeCurrentUserName(name);
}

bool tProfileManager::ChangeCurrentUserName(const str& name)
{
    // This copy's player by id (refused when she is not in the file); with
    // no player current there is nobody to rename.
    if (m_prefs->GetCurrentUserId() == 0) {
        DebugOut("Profiles: no player is current; nobody is renamed");
        return false;
    }
    const str old = GetCurrentUserName();
    TPrefsDB::Change change(*m_prefs);
    if (!change.SetString(kName, name, -2) || !change.Commit()) {
        change.ForgetRefused();
        TellPlayersNotChanged("renamed");
        return false;
    }
    for (str& made : m_madeThisRun)
        if (made == old) made = name;
    return true;
}

void tProfileManager::DeleteUser(int user)
{
    if (user < 0 || user >= GetNumUsers()) return;
    const TPrefsDB::UserRef ref = m_prefs->GetUserRef(user);
    DeleteUserById(ref.id, ref.store);
}

bool tProfileManager::DeleteUserById(int64_t id, uint64_t store)
{
    const int user = m_prefs->GetUserPosition({id, store});
    if (user < 0) {
        DebugOut("Profiles: the player to delete is not in the file (removed by another copy, or another file)");
        return false;
    }
    const str name = GetUserName(user);
    if (!m_prefs->DeleteUserId({id, store})) {
        TellPlayersNotChanged("deleted");
        return false;
    }
    m_madeThisRun.erase(std::remove(m_madeThisRun.begin(), m_madeThisRun.end(), name), m_madeThisRun.end());
    int next = user - 1;
    if (next < 0) next = GetNumUsers() - 1;
    SetCurrentUser(next);
    return true;
}

void tProfileManager::SaveWhatIsHeld()
{
    if (m_prefs->IsCurrentUserGone()) {
        TellGameNotSaved();
        return;
    }
    if (m_prefs->GetCurrentUserId() == 0) return;
    // Her options as shown were saved by the store already (what it held
    // and the file lacked); the game in progress is saved here.
    if (m_prefs->IsRefusingWrites()) return;
    // Only a game in progress, or the one her refused save left, is hers
    // to save: after a change of player the world may hold another's.
    SaveHeldGame();
}

bool tProfileManager::IsNameInUse(const str& name)
{
    // Names that look the same are the same: what draws nothing does not
    // count, in the name asked about or in a stored one.
    // A name that cannot be read now is unknown, never free.
    const str cleaned = CleanPlayerName(name);
    int count = GetNumUsers();
    for (int i = 0; i < count; ++i) {
        const TPrefsDB::Value stored = m_prefs->GetValue(kName, i);
        if (stored.IsUnreadable() || CleanPlayerName(stored.Text()) == cleaned) return true;
    }
    return false;
}

bool tProfileManager::IsCurrentUserNew()
{
    const str name = GetCurrentUserName();
    return name.IsNotEmpty() && std::find(m_madeThisRun.begin(), m_madeThisRun.end(), name) != m_madeThisRun.end();
}

// --- Settings ---

float tProfileManager::GetTalkSpeed()
{
    if (m_talkSpeed < 0.0f) m_talkSpeed = m_prefs->GetInt(kTalkSpeed, 0, -2) / 1000.0f;
    return m_talkSpeed;
}

float tProfileManager::GetWalkSpeed()
{
    if (m_walkSpeed < 0.0f) m_walkSpeed = m_prefs->GetInt(kWalkSpeed, 0, -2) / 1000.0f;
    return m_walkSpeed;
}

float tProfileManager::GetWalkSpeedFactor() { return 1.0f + (3.0f - 1.0f) * GetWalkSpeed(); }

void tProfileManager::ResetSpeedCaches() { m_walkSpeed = m_talkSpeed = -1.0f; }

void tProfileManager::ApplyUserSettings()
{
    const int user = -2;
    int sound = m_prefs->GetInt(kSoundLevel, kDefaultLevel, user);
    int music = m_prefs->GetInt(kMusicLevel, kDefaultLevel, user);
    int vox = m_prefs->GetInt(kVoxLevel, kDefaultLevel, user);
    SetGroupVolume(0, sound / 1000.0f);
    SetGroupVolume(2, vox / 1000.0f);
    SetGroupVolume(1, music / 1000.0f);
    SetBackgroundVoxScale(-1.0f);
    // "mute" before the master volume: unmuting gives back the volume kept
    // when muting, and the master volume set next is then the player's.
    int off = m_prefs->GetInt(kSoundOff, 0, user);
    SetMute(off);
    SetMasterVolume(off == 0 ? 1.0f : 0.0f);
    WriteFlashVolumeFile();
    SetGameClockSpeed(GetWalkSpeed());
}

void tProfileManager::ApplyDisplaySettings()
{
    bool fullScreen = m_prefs->GetInt(kFullScreen, 1, -1) == 1;
    if (TPlatform* app = TPlatform::Get()) app->SetDisplayMode(1024, 768, fullScreen, false, 0);
    ApplyUserSettings();
    SetCustomCursorsEnabled(GetCustomCursors());
}

void tProfileManager::WriteFlashVolumeFile()
{
    int music = 0, effects = 0, voice = 0;
    if (!IsGameMuted()) {
        const int user = -2;
        music = FlashVolume(m_prefs->GetInt(kMusicLevel, kDefaultLevel, user));
        effects = FlashVolume(m_prefs->GetInt(kSoundLevel, kDefaultLevel, user));
        voice = FlashVolume(m_prefs->GetInt(kVoxLevel, kDefaultLevel, user));
    }
    str text = StrFormat("%s\n%s\n%s\n", FlashRow("FLASH_musicvolume", music), FlashRow("FLASH_sfxvolume", effects),
                         FlashRow("FLASH_voxvolume", voice));
    TFile file;
    if (!file.Open(kFlashVolumeFile, kFileModeWrite)) {
        DebugOut(StrFormat("Could not write %s", kFlashVolumeFile));
        return;
    }
    bool written = file.WriteString(text) == int(text.ByteLength());
    if (!file.Close() || !written) {
        DebugOut(StrFormat("Could not write %s", kFlashVolumeFile));
        return;
    }
    TAppHost* app = TAppHost::Get();
    if (TStringTable* strings = app ? app->GetStringTable() : nullptr) strings->Load(kFlashVolumeFile);
}

void tProfileManager::SaveFullScreenState()
{
    m_prefs->SetInt(kFullScreen, IsFullScreen() ? 1 : 0, -1, true);
}

bool tProfileManager::IsFullScreen()
{
    TPlatform* app = TPlatform::Get();
    return app && app->IsFullScreen();
}

bool tProfileManager::GetCustomCursors() { return m_prefs->GetInt(kCustomCursors, 1, -2) != 0; }

bool tProfileManager::ToggleFullScreen()
{
    TPlatform* app = TPlatform::Get();
    if (!app) return false;
    bool wanted = !app->IsFullScreen();
    if (!app->SetFullScreen(wanted)) return false;
    m_prefs->SetInt(kFullScreen, wanted ? 1 : 0, -1, true);
    return true;
}

void tProfileManager::ToggleSoundMute()
{
    const int user = -2;
    int off = (m_prefs->GetInt(kSoundOff, 0, user) + 1) % 2;
    SetMute(off);
    m_prefs->SetInt(kSoundOff, off, user, true);
    SetMasterVolume(IsGameMuted() ? 0.0f : 1.0f);
    WriteFlashVolumeFile();
}

void tProfileManager::ToggleCustomCursors()
{
    const int user = -2;
    int on = (m_prefs->GetInt(kCustomCursors, 1, user) + 1) % 2;
    m_prefs->SetInt(kCustomCursors, on, user, true);
    SwitchCustomCursors(on != 0);
}

bool tProfileManager::ShouldPlayIntro()
{
    int played = m_prefs->GetInt(kPlayedIntro, 0, -1);
    m_prefs->SetInt(kPlayedIntro, 1, -1, true);
    return played == 0;
}

// --- Game mode and high scores ---

void tProfileManager::SetCurrentGameMode(int mode)
{
    if (mode < 0 || mode >= kGameModeCount) return;
    m_gameMode = mode;
    if (m_hiscores) m_hiscores->SetUserField(2, str(kGameModeNames[mode]));
}

str tProfileManager::GetCVGameModeName(int mode)
{
    if (mode < 0 || mode >= kGameModeCount) return str();
    return str(kGameModeNames[mode]);
}

str tProfileManager::GetCVMedalName(int index)
{
    const std::vector<tAwardDesc>& awards = GetAwardCatalogue();
    if (index < 0 || size_t(index) >= awards.size()) return str();
    return awards[size_t(index)].name;
}

int tProfileManager::NumMedalsToSubmit() { return m_hiscores ? m_hiscores->CountUnsubmittedMedals() : 0; }

int tProfileManager::NumEarnedMedals() { return m_hiscores ? m_hiscores->GetScoreCount() : 0; }

str tProfileManager::GetMedalName(int row)
{
    str name;
    if (m_hiscores) m_hiscores->GetScoreEntry(row, &name, nullptr, nullptr, nullptr);
    return name;
}

int tProfileManager::GetMedalType(int row)
{
    int score = 0;
    if (m_hiscores) m_hiscores->GetScoreEntry(row, nullptr, &score, nullptr, nullptr);
    return score;
}

str tProfileManager::GetMedalGameMode(int row) { return m_hiscores ? m_hiscores->GetScoreRankText(row) : str(); }

str tProfileManager::GetMedalGameData(int row)
{
    str data;
    if (m_hiscores) m_hiscores->GetScoreEntry(row, nullptr, nullptr, nullptr, &data);
    return data;
}

// --- Dialogs ---

void tProfileManager::PopToGameTop() { PopModalsWithParent("gametop"); }

void tProfileManager::QuitToMainMenu() { PopModalsWithParent(nullptr); }

// --- Process-wide ---

void CreateProfileManager()
{
    DestroyProfileManager();
    new tProfileManager();
}

void DestroyProfileManager()
{
    tProfileManager* instance = s_instance;
    s_instance = nullptr;
    delete instance;
}

TGameHiscores* GetGameHiscores() { return s_instance ? s_instance->GetHiscores() : nullptr; }

void SetBackgroundVoxScale(float scale)
{
    tProfileManager* manager = tProfileManager::Get();
    if (!manager) return;
    if (scale >= 0.0f) {
        if (scale == s_bgVoxScale) return;
        s_bgVoxScale = scale;
    } else if (s_bgVoxScale < 0.0f) {
        s_bgVoxScale = 1.0f;
    }
    int vox = manager->GetPrefs()->GetInt(kVoxLevel, kDefaultLevel, -2);
    SetGroupVolume(3, vox / 1000.0f * s_bgVoxScale);
}

void SetMusicScale(float scale)
{
    tProfileManager* manager = tProfileManager::Get();
    if (!manager || scale == s_musicScale) return;
    s_musicScale = scale;
    int music = manager->GetPrefs()->GetInt(kMusicLevel, kDefaultLevel, -2);
    SetGroupVolume(1, music / 1000.0f * scale);
}

void ResetVolumeScales() { s_bgVoxScale = s_musicScale = -1.0f; }

void RetryPreferencesFileIfDue()
{
    if (!s_instance || !s_instance->GetPrefs()) return;
    s_instance->GetPrefs()->RetryFileIfDue(GetEngineTime());
    s_instance->GreetOnceRead();
}

}  // namespace TR50
