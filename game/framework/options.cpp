// The options screen's window (see options.h).
#include "game/framework/options.h"

#include <cmath>

#include "core/base/log.h"
#include "core/base/message.h"
#include "core/data/prefsdb.h"
#include "core/sound/soundmanager.h"
#include "core/window/button.h"
#include "core/window/slider.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameshell.h"
#include "game/framework/luabinding.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sfxmanager.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_optionsRegistrar("TOptions", TOptions::GetCreator());

struct SliderRow {
    const char* slider;
    const char* key;
    int fallback;
    int groups[2];  // sound groups changed live, -1 for none
    const char* sample;  // played in groups[0] when the slider is let go
};

const SliderRow kSliders[] = {
    {"sfxlevelslider", ProfileKey::kSoundLevel, ProfileKey::kDefaultLevel, {0, -1}, "audio/sfx/button_rollover"},
    {"musiclevelslider", ProfileKey::kMusicLevel, ProfileKey::kDefaultLevel, {1, -1},
     "audio/sfx/button_rollover_music"},
    {"voxlevelslider", ProfileKey::kVoxLevel, ProfileKey::kDefaultLevel, {2, 3}, "audio/sfx/button_rollover_vox"},
    {"walkspeedslider", ProfileKey::kWalkSpeed, 0, {-1, -1}, nullptr},
    {"talkspeedslider", ProfileKey::kTalkSpeed, 0, {-1, -1}, nullptr},
};

const SliderRow* FindRow(const str& slider)
{
    for (const SliderRow& row : kSliders)
        if (slider == row.slider) return &row;
    return nullptr;
}

// Thousandths of a slider value, cut toward zero. The tiny allowance keeps
// a value read back from the store (n / 1000 as a float, which may lie just
// below it) at n, so saving again never lowers a setting.
int ToThousandths(float value) { return int(std::floor(double(value) * 1000.0 + 1e-3)); }

}  // namespace

TOptions::TOptions()
{
    if (lua_State* L = GetGameLuaState()) RegisterObjectGlobal(L, "SaveVolumes", m_live, this, &TOptions::SaveVolumes);
}

void TOptions::PostChildrenInit(TWindowStyle* style)
{
    TWindow::PostChildrenInit(style);
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    if (!prefs) DebugOut("TOptions: no player profiles; the options show their defaults");
    // -2: this copy's player, by id, whatever other copies do meanwhile.
    const int user = profiles ? -2 : -1;

    auto toggle = [this](const char* name, bool on) {
        if (TButton* button = WindowCast<TButton>(FindChild(name, -1))) button->SetToggleState(on);
    };
    toggle("fullscreen", profiles && profiles->IsFullScreen());
    toggle("customcursors", profiles && profiles->GetCustomCursors());
    toggle("mutebox", prefs && prefs->GetInt(ProfileKey::kSoundOff, 0, user) == 1);

    for (const SliderRow& row : kSliders) {
        TSlider* slider = WindowCast<TSlider>(FindChild(row.slider, -1));
        if (!slider) continue;
        const int stored = prefs ? prefs->GetInt(row.key, row.fallback, user) : row.fallback;
        slider->SetValue(float(stored) / 1000.0f, false);
    }
}

void TOptions::Draw()
{
    // The full-screen box shows the state the game is in, also after
    // Alt+Enter or a switch the system did not carry out; the Game cursors
    // and Mute boxes show what is stored for the player, also after a
    // command that failed (a click flips a box before its command runs).
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    auto show = [this](const char* name, bool on) {
        TButton* box = WindowCast<TButton>(FindChild(name, -1));
        if (box && box->GetToggleState() != on) box->SetToggleState(on);
    };
    show("fullscreen", profiles && profiles->IsFullScreen());
    if (prefs) {
        show("customcursors", profiles->GetCustomCursors());
        show("mutebox", prefs->GetInt(ProfileKey::kSoundOff, 0, profiles->GetCurrentUserIndex()) == 1);
    }
    TWindow::Draw();
}

bool TOptions::OnMessage(TMessage* message)
{
    if (!message) return false;
    const SliderRow* row = FindRow(message->GetName());
    if (!row || row->groups[0] < 0) return false;
    if (message->GetKind() == kSliderValChanged) {
        TSlider* slider = WindowCast<TSlider>(FindChild(row->slider, -1));
        TSoundManager* sounds = GetSoundManager();
        if (!slider || !sounds) return true;
        for (int group : row->groups)
            if (group >= 0) sounds->SetGroupVolume(group, slider->GetValue());
        return true;
    }
    if (message->GetKind() == kSliderMouseUp) {
        tSFXManager::GetInstance()->PlaySound(row->sample, false, row->groups[0], nullptr);
        return false;
    }
    return false;
}

void TOptions::SaveVolumes()
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    if (!prefs) {
        DebugOut("TOptions::SaveVolumes: no player profiles; nothing stored");
        return;
    }
    const int user = -2;  // this copy's player, by id
    // The five sliders are one change: one try at the file, not five.
    TPrefsDB::Change change(*prefs);
    for (const SliderRow& row : kSliders)
        if (TSlider* slider = WindowCast<TSlider>(FindChild(row.slider, -1)))
            change.SetInt(row.key, ToThousandths(slider->GetValue()), user);
    if (!change.Commit()) DebugOut("Options: the volumes and speeds are held until the players' file takes them");
    profiles->WriteFlashVolumeFile();
    profiles->ResetSpeedCaches();
    SetGameClockSpeed(profiles->GetWalkSpeed());
}

}  // namespace TR50
