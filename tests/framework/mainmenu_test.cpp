// The main menu made from a Lua dialog: its show ticked by hand (the first
// tick's jumps, a crossing of 245 ticks, the vehicle patterns), the welcome
// line and the cross-sell button, the music and its globals after the menu
// is gone, the play metrics, and the menu particle effect on the dialog's
// clock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/script/script.h"
#include "core/window/modalwindow.h"
#include "framework/menu_fixture.h"
#include "game/framework/mainmenu.h"
#include "game/framework/profilemanager.h"

using namespace TR50;
using namespace TR50Test;

namespace {

constexpr const char* kMenuDialog = R"(
MakeDialog {
  TMainMenu { name = "menu", x = 0, y = 0, w = 1024, h = 768,
    Window { name = "clouds", x = 0, y = 0, w = 10, h = 10 },
    Window { name = "tillymobile", x = 0, y = 0, w = 10, h = 10 },
    Window { name = "police_car", x = 0, y = 0, w = 10, h = 10 },
    KeptText { name = "welcome", x = 0, y = 0, w = 10, h = 10 },
    Button { name = "changeplayer", x = 0, y = 0, w = 10, h = 10 },
    Button { name = "moregames", x = 0, y = 0, w = 10, h = 10 },
  },
}
)";

class MainMenuTest : public MenuFixture {
protected:
    TMainMenu* OpenMenu()
    {
        dialog = Open(kMenuDialog);
        return dialog ? WindowCast<TMainMenu>(dialog->FindChild("menu", -1)) : nullptr;
    }
    bool Shown(const char* name) { return dialog->FindChild(name, -1)->HasFlags(kWindowActive | kWindowVisible); }
    TPoint At(const char* name) { return dialog->FindChild(name, -1)->GetPosition(); }
    // Which vehicles show: "car", "police", "both" or "none".
    std::string Vehicles()
    {
        bool car = Shown("tillymobile"), police = Shown("police_car");
        return car && police ? "both" : car ? "car" : police ? "police" : "none";
    }

    TWindow* dialog = nullptr;
};

TEST_F(MainMenuTest, ShowTurnsAtOnceCrossesIn245TicksAndFollowsThePatternTable)
{
    TMainMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->GetTask(), nullptr);
    EXPECT_TRUE(host.tasks.Contains(menu->GetTask()));
    EXPECT_EQ(menu->GetTask()->GetPeriod(), 17);

    // The first tick: clouds past 350 jump to -570, the car past -1470
    // turns at once and drives right with the police 800 behind.
    EXPECT_TRUE(menu->OnTimer());
    EXPECT_EQ(At("clouds"), TPoint(-570, -37));
    EXPECT_EQ(At("tillymobile"), TPoint(-1470, 0));
    EXPECT_EQ(At("police_car"), TPoint(-2270, 0));
    EXPECT_EQ(menu->GetFlip(), 1);
    EXPECT_EQ(Vehicles(), "both");
    menu->OnTimer();
    EXPECT_EQ(At("clouds"), TPoint(-569, -37)) << "truncated toward zero";

    // 243 more ticks keep it driving right; the 245th of the crossing turns.
    for (int i = 0; i < 243; ++i) menu->OnTimer();
    EXPECT_EQ(menu->GetFlip(), 1);
    EXPECT_LT(menu->GetCarX(), 2000.0f);
    menu->OnTimer();
    EXPECT_EQ(menu->GetFlip(), 0);
    EXPECT_EQ(At("tillymobile"), TPoint(2000, 0));
    EXPECT_EQ(At("police_car"), TPoint(2800, 0));

    // Each turn takes the next pattern; after the table's end it wraps.
    std::vector<std::string> passes = {"both", "both"};
    int flip = menu->GetFlip();
    for (int tick = 0; passes.size() < 10 && tick < 245 * 10; ++tick) {
        menu->OnTimer();
        if (menu->GetFlip() != flip) {
            flip = menu->GetFlip();
            passes.push_back(Vehicles());
        }
    }
    EXPECT_EQ(passes, (std::vector<std::string>{"both", "both", "car", "car", "both", "police", "both", "both",
                                                "both", "car"}));
    // The clouds wrap from 350 back to -570 and stay in range.
    EXPECT_GE(menu->GetCloudsX(), -570.0f);
    EXPECT_LE(menu->GetCloudsX(), 350.0f);

    // The task goes with the menu.
    qzWindowAnim* task = menu->GetTask();
    Close();
    EXPECT_FALSE(host.tasks.Contains(task));
    EXPECT_EQ(TMainMenu::GetCurrent(), nullptr);
}

TEST_F(MainMenuTest, WelcomeAndChangePlayerShowOnlyWithPlayersAndCrossSellNeedsItsFile)
{
    CreateProfileManager();
    host.strings.SetString("welcome", "Hello %1%!");
    TMainMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(Shown("welcome"));
    EXPECT_FALSE(Shown("changeplayer"));
    EXPECT_FALSE(Shown("moregames"));

    tProfileManager::Get()->CreateNewUser("Ann");
    Run("SetWelcomeName()");
    EXPECT_TRUE(Shown("welcome"));
    EXPECT_TRUE(Shown("changeplayer"));
    EXPECT_EQ(static_cast<KeptText*>(dialog->FindChild("welcome", -1))->kept, "Hello Ann!");
    Close();
    // With no menu the global does nothing.
    Run("SetWelcomeName()");

    AddFile("xsell/xsell.xml", "<xsell/>");
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_TRUE(Shown("moregames"));
}

TEST_F(MainMenuTest, MusicPlaysWithTheMenuAndItsGlobalsGoWithIt)
{
    AddOgg("audio/music/music_main.ogg", 1.0);
    TakeWrites();
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_EQ(sound->GetInstanceCount(), 1u);
    Run("StopMusic()");
    EXPECT_EQ(sound->GetInstanceCount(), 0u);
    Run("RestartMusic(); kept = StopMusic");
    EXPECT_EQ(sound->GetInstanceCount(), 1u);
    auto writes = TakeWrites();
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair(std::string("MainMenuScreenTime"),
                                                                     std::string("1"))),
              writes.end());

    Close();
    EXPECT_EQ(sound->GetInstanceCount(), 0u);
    writes = TakeWrites();
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair(std::string("MainMenuScreenTime"),
                                                                     std::string("0"))),
              writes.end());
    EXPECT_EQ(Global("StopMusic"), "nil");
    EXPECT_EQ(Global("RestartMusic"), "nil");
    // A closure kept by a script does nothing once the menu is gone.
    Run("kept()");
    EXPECT_TRUE(logCapture.Contains("called after the object was destroyed"));
}

TEST_F(MainMenuTest, ParticleEffectReadsItsPlaceAndTicksWithoutAScript)
{
    TWindow* party = Open("MakeDialog { tMenuParty { name = 'party', x = 0, y = 0, w = 10, h = 10, px = 120.5, "
                          "py = -4 } }");
    auto* effect = WindowCast<tMenuParty>(party->FindChild("party", -1));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetPosition().x, 120.5f);
    EXPECT_EQ(effect->GetPosition().y, -4.0f);
    EXPECT_TRUE(effect->OnTimer());
}

TEST_F(MainMenuTest, ParticleEffectFollowsTheDialogsClock)
{
    TWindow* party = Open("MakeDialog { tMenuParty { name = 'party', x = 0, y = 0, w = 10, h = 10, "
                          "file = 'function Update(s) gTotal = (gTotal or 0) + s end' } }");
    auto* effect = WindowCast<tMenuParty>(party->FindChild("party", -1));
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(effect->GetParticles().GetScript(), nullptr);
    lua_State* P = effect->GetParticles().GetScript()->GetLuaState();
    std::shared_ptr<TClock> clock = static_cast<TModalWindow*>(party)->GetClock();
    ASSERT_NE(clock, nullptr);

    FakeGameTime() += 250;
    effect->OnTimer();
    EXPECT_EQ(LuaGlobalText(P, "gTotal"), "0.25");
    // While the dialog's clock stands, the effect stands too.
    clock->Pause();
    FakeGameTime() += 1000;
    effect->OnTimer();
    EXPECT_EQ(LuaGlobalText(P, "gTotal"), "0.25");
    clock->Start();
    FakeGameTime() += 500;
    effect->OnTimer();
    EXPECT_EQ(LuaGlobalText(P, "gTotal"), "0.75");
}

}  // namespace
