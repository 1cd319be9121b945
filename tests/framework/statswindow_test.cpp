// The statistics overlay: its lines in order with the game state's values,
// and when the text is rebuilt on a hand-driven engine clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/script/gamestate.h"
#include "core/window/markuptext.h"
#include "framework/apphost_stub.h"
#include "game/framework/statswindow.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Checks the overlay's text and the moments at which it is rebuilt. The tests write values into
// the global TGameState, call UpdateText, whose result tells whether the text was rebuilt, and
// read the text back through Shown. Time comes from the host stub's settable clock, so no test
// waits.
class StatsWindowTest : public ::testing::Test {
protected:
    // A window without a text graphic gives an empty string, so the comparison fails instead of a
    // null pointer being followed.
    std::string Shown(const TStatsWindow& w) { return w.GetTextGraphic() ? w.GetTextGraphic()->GetText().c_str() : ""; }
    AppHostStub host;
};

TEST_F(StatsWindowTest, TheLinesShowValueThenNameInTheirOrder)
{
    // Only two states are set; the others must still have their line, with nothing before the
    // colon.
    TGameState::Get()->SetState("SessionTime", "12");
    TGameState::Get()->SetState("NumLocations", "3");
    const std::string expected =
        "12 : SessionTime\n : ScreenTime\n : RoundTime\n : StoryModePlayTime\n : TotalStoryScreenTime\n"
        " : ThisStoryScreenTime\n : HelpScreenTime\n : MainMenuScreenTime\n : MapTime\n : NumNapkinPlayer\n"
        " : NumNapkinGame\n : NumBalloonsCollected\n : NumBottlesCollected\n : HintClicks\n : InvalidClicks\n"
        " : NumGoalsReceived\n : NumGoalsCompleted\n3 : NumLocations\n";
    EXPECT_EQ(std::string(BuildStatsText().c_str()), expected);

    TStatsWindow window;
    EXPECT_TRUE(window.UpdateText());
    EXPECT_EQ(Shown(window), expected);
    EXPECT_STREQ(window.GetClassName(), "TStatsWindow");
}

TEST_F(StatsWindowTest, TheTextIsRebuiltAfter400MsOrWhenAnotherWindowIsMade)
{
    TGameState* state = TGameState::Get();
    state->SetState("HintClicks", "1");
    auto first = std::make_unique<TStatsWindow>();
    ASSERT_TRUE(first->UpdateText());
    state->SetState("HintClicks", "2");
    // The limit is strict and counts from the last rebuild: 1400 is 400 ms after 1000 and keeps
    // the text, 1401 rebuilds it. From there 1801 is again exactly 400 ms and 1802 the first to
    // pass.
    const struct {
        int32_t at;
        bool rebuilt;
    } steps[] = {{1000, false}, {1200, false}, {1400, false}, {1401, true}, {1500, false}, {1801, false},
                 {1802, true}};
    for (const auto& s : steps) {
        AppHostStub::Now() = s.at;
        EXPECT_EQ(first->UpdateText(), s.rebuilt) << s.at;
    }
    EXPECT_NE(Shown(*first).find("2 : HintClicks\n"), std::string::npos);

    // A second window makes both rebuild at once, then neither.
    state->SetState("HintClicks", "3");
    // Only 98 ms after the rebuild at 1802, so elapsed time cannot be what makes the windows
    // rebuild here.
    AppHostStub::Now() = 1900;
    auto second = std::make_unique<TStatsWindow>();
    EXPECT_TRUE(second->UpdateText());
    EXPECT_TRUE(first->UpdateText());
    EXPECT_FALSE(second->UpdateText());
    EXPECT_FALSE(first->UpdateText());
    EXPECT_EQ(Shown(*first), Shown(*second));
    EXPECT_NE(Shown(*first).find("3 : HintClicks\n"), std::string::npos);
}

}  // namespace
