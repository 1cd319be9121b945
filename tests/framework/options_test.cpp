// The options area of the options dialog, described in Lua, over the real
// profile manager and preferences store: what a player sees when it opens,
// the volumes applied while sliders move, the samples played when a volume
// slider is let go (the message still reaching the script), and what
// "SaveVolumes" stores and applies.
#include <gtest/gtest.h>

#include "core/base/message.h"
#include "core/data/prefsdb.h"
#include "core/window/button.h"
#include "core/window/slider.h"
#include "framework/dialog_fixture.h"
#include "game/framework/gameclock.h"
#include "game/framework/options.h"
#include "game/framework/profilemanager.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// The script sets only places, sizes and types, so every value a slider or box shows after opening
// was put there by the options area. The names are what the tests look controls up by, and the
// three buttons are toggles because the tests read their toggle state.
const char* const kOptionsDialog = R"(
MakeDialog {
  TOptions { name = "options", x = 0, y = 0, w = 600, h = 400,
    Slider { name = "sfxlevelslider", x = 0, y = 0, w = 200, h = 20 },
    Slider { name = "musiclevelslider", x = 0, y = 30, w = 200, h = 20 },
    Slider { name = "voxlevelslider", x = 0, y = 60, w = 200, h = 20 },
    Slider { name = "walkspeedslider", x = 0, y = 90, w = 200, h = 20 },
    Slider { name = "talkspeedslider", x = 0, y = 120, w = 200, h = 20 },
    Button { name = "fullscreen", x = 300, y = 0, w = 20, h = 20, type = kToggle },
    Button { name = "customcursors", x = 300, y = 30, w = 20, h = 20, type = kToggle },
    Button { name = "mutebox", x = 300, y = 60, w = 20, h = 20, type = kToggle },
  },
}
)";

// This order fixes the order of the numbers in Values(), and the stored keys in
// StoredValuesAndTheMuteBox follow it too. Reordering it means changing every expected string.
const char* const kSliders[] = {"sfxlevelslider", "musiclevelslider", "voxlevelslider", "walkspeedslider",
                                "talkspeedslider"};

// Tests open the dialog, move sliders through it, and compare three places: the controls, the live
// sound volumes and the stored preferences. The control lookups search whichever window `dialog`
// holds, so a test has to open one first.
class OptionsTest : public GameDialogFixture {
protected:
    // The base fixture comes first, then the manager, because CreateNewUser is a Lua global that
    // exists only while the manager does. The new player becomes current, and the tests use her
    // index for all their reads and writes of the store.
    void SetUp() override
    {
        GameDialogFixture::SetUp();
        CreateProfileManager();
        Run("CreateNewUser('Ann')");
        profiles = tProfileManager::Get();
        user = profiles->GetCurrentUserIndex();
    }
    // The window is kept even when it is null, so callers check the result before they look up a
    // control.
    TModalWindow* OpenOptions()
    {
        dialog = Open(kOptionsDialog);
        return dialog;
    }
    // `dialog` is not cleared here, so Slider(), Box() and Values() must wait for the next
    // OpenOptions().
    void Close()
    {
        manager->PopModal();
        Settle();
    }
    TSlider* Slider(const char* name) { return Find<TSlider>(dialog, name); }
    TButton* Box(const char* name) { return Find<TButton>(dialog, name); }
    TPrefsDB& Prefs() { return *profiles->GetPrefs(); }
    // Gives each slider in thousandths, followed by a space. The cast cuts off decimals, so 0.5 is
    // added first to round: a float just under 0.3 still reads as 300. A slider at 0.7499 would
    // read 750 here.
    std::string Values()
    {
        std::string out;
        for (const char* name : kSliders) out += std::to_string(int(Slider(name)->GetValue() * 1000.0f + 0.5f)) + " ";
        return out;
    }

    tProfileManager* profiles = nullptr;
    int user = -1;
    TModalWindow* dialog = nullptr;
};

TEST_F(OptionsTest, ANewPlayerSeesTheDefaultsAndHearsThemAtOnce)
{
    ASSERT_NE(OpenOptions(), nullptr);
    ASSERT_NE(Find<TOptions>(dialog, "options"), nullptr);
    EXPECT_EQ(Values(), "750 750 750 0 0 ");
    // Three volume sliders cover four groups: 0 is effects, 1 music, and both 2 and 3 follow the
    // voice level.
    for (int group : {0, 1, 2, 3}) EXPECT_FLOAT_EQ(sound->GetVolume(group), 0.75f) << group;
    EXPECT_FALSE(Box("mutebox")->GetToggleState());
    EXPECT_EQ(Box("customcursors")->GetToggleState(), profiles->GetCustomCursors());
    EXPECT_EQ(Box("fullscreen")->GetToggleState(), profiles->IsFullScreen());
}

TEST_F(OptionsTest, StoredValuesAndTheMuteBox)
{
    const char* keys[] = {"soundlevel", "musiclevel", "voxlevel", "walkspeed", "talkspeed"};
    // All five values differ, so two sliders reading each other's key would show up in Values().
    const int stored[] = {100, 200, 300, 500, 1000};
    for (int i = 0; i < 5; ++i) Prefs().SetInt(keys[i], stored[i], user, true);
    // Only a stored 1 ticks the mute box. The rows with 2 and -1 guard against treating any
    // nonzero value as muted.
    struct Case {
        int soundoff;
        bool on;
    } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "soundoff " << c.soundoff);
        Prefs().SetInt("soundoff", c.soundoff, user, true);
        const auto opened = OpenOptions();
        EXPECT_NE(opened, nullptr);
        // A failed opening skips only this case, since Values() and Box() need a window; an ASSERT
        // would end the whole test.
        if (!opened)
            continue;
        EXPECT_EQ(Values(), "100 200 300 500 1000 ");
        // The expected level is multiplied by the master volume, index -1, so the check holds
        // whether or not the player is muted: 0.3 at master 1, 0 at master 0.
        EXPECT_FLOAT_EQ(sound->GetVolume(2), 0.3f * sound->GetVolume(-1));
        EXPECT_EQ(Box("mutebox")->GetToggleState(), c.on) << c.soundoff;
        Close();
    }
}

TEST_F(OptionsTest, MovingSlidersChangesOnlyTheLiveVolumes)
{
    ASSERT_NE(OpenOptions(), nullptr);
    // One voice slider must move both voice groups and leave music at its opening 0.75.
    Slider("voxlevelslider")->SetValue(0.4f, false);
    EXPECT_FLOAT_EQ(sound->GetVolume(2), 0.4f);
    EXPECT_FLOAT_EQ(sound->GetVolume(3), 0.4f);
    EXPECT_FLOAT_EQ(sound->GetVolume(1), 0.75f);
    Slider("musiclevelslider")->SetValue(0.1f, false);
    EXPECT_FLOAT_EQ(sound->GetVolume(1), 0.1f);
    Slider("walkspeedslider")->SetValue(0.9f, false);
    Close();
    EXPECT_EQ(Prefs().GetInt("voxlevel", -1, user), 750) << "nothing stored without SaveVolumes";
    // The fallback -1 comes back because nothing ever stored a walking speed for this player,
    // although the slider shows 0 for her.
    EXPECT_EQ(Prefs().GetInt("walkspeed", -1, user), -1);
    ASSERT_NE(OpenOptions(), nullptr);
    EXPECT_EQ(Values(), "750 750 750 0 0 ");
}

TEST_F(OptionsTest, ReleasingTheVoiceSliderPlaysItsSampleAndTheScriptStillGetsTheMessage)
{
    AddOgg("audio/sfx/button_rollover_vox.ogg", 2.0);
    ASSERT_NE(OpenOptions(), nullptr);
    // Counted after the dialog has opened, so that only an instance started by the release is
    // measured.
    const size_t before = sound->GetInstanceCount();
    TSlider* vox = Slider("voxlevelslider");
    // The release is sent straight to the slider's parent, the TOptions area, without a simulated
    // mouse.
    vox->GetParent()->SendMessage(new TMessage(kSliderMouseUp, vox->GetName()));
    EXPECT_EQ(sound->GetInstanceCount(), before + 1);
    // The `and` guards turn a missing message into nil, so the checks below fail plainly instead
    // of the script stopping on an index error.
    Run("kind = gLastMessage and gLastMessage.type; from = gLastMessage and gLastMessage.name");
    EXPECT_EQ(Global("kind"), "10");
    EXPECT_EQ(Global("from"), "voxlevelslider");
}

TEST_F(OptionsTest, SaveVolumesStoresThousandthsAndAppliesTheWalkingSpeed)
{
    ASSERT_NE(OpenOptions(), nullptr);
    // 0.7499 is 749.9 thousandths and must be stored as 749: saving cuts off the fraction where
    // Values() would round it.
    Slider("sfxlevelslider")->SetValue(0.7499f, false);
    Slider("musiclevelslider")->SetValue(0.699f, false);
    Slider("walkspeedslider")->SetValue(0.5f, false);
    Run("SaveVolumes()");
    EXPECT_EQ(Prefs().GetInt("soundlevel", -1, user), 749);
    EXPECT_EQ(Prefs().GetInt("musiclevel", -1, user), 699);
    EXPECT_EQ(Prefs().GetInt("voxlevel", -1, user), 750);
    EXPECT_EQ(Prefs().GetInt("walkspeed", -1, user), 500);
    EXPECT_EQ(Prefs().GetInt("talkspeed", -1, user), 0);
    // The manager caches speeds, so these two checks show that saving reached the manager as well
    // as the store. The factor fits 1 + 2 * speed, which gives 2.0 for 0.5.
    EXPECT_FLOAT_EQ(profiles->GetWalkSpeed(), 0.5f);
    EXPECT_FLOAT_EQ(profiles->GetWalkSpeedFactor(), 2.0f);
    // Saving again what was read back changes nothing.
    Close();
    ASSERT_NE(OpenOptions(), nullptr);
    Run("SaveVolumes()");
    EXPECT_EQ(Prefs().GetInt("soundlevel", -1, user), 749);
    EXPECT_EQ(Prefs().GetInt("musiclevel", -1, user), 699);
    // Once the window is gone the global does nothing.
    Close();
    // Writing 10 behind the script's back makes a late save visible, as it would replace the 10
    // with a slider's value.
    Prefs().SetInt("soundlevel", 10, user, true);
    Run("SaveVolumes()");
    EXPECT_EQ(Prefs().GetInt("soundlevel", -1, user), 10);
}

TEST_F(OptionsTest, ADialogWithoutSomeControlsSkipsThem)
{
    // The window goes straight into `dialog`, so that Slider() searches this smaller one.
    dialog = Open("MakeDialog { TOptions { name = 'options', w = 100, h = 100,"
                  " Slider { name = 'talkspeedslider', w = 100, h = 10 } } }");
    ASSERT_NE(dialog, nullptr);
    Slider("talkspeedslider")->SetValue(0.25f, false);
    Run("SaveVolumes()");
    EXPECT_EQ(Prefs().GetInt("talkspeed", -1, user), 250);
    // The 750 dates from the player's creation. A save that treated the missing slider as 0 would
    // have overwritten it.
    EXPECT_EQ(Prefs().GetInt("soundlevel", -1, user), 750) << "untouched";
}

}  // namespace
