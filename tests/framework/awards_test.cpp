// The awards: the catalogue read from "awardlist", recording awards into
// the recording high-score object with the medal score, and the awards
// viewer paging through a dialog made from Lua text, with its labels and
// their generic fallbacks.
#include <gtest/gtest.h>

#include "core/base/platformevent.h"
#include "core/base/settings.h"
#include "framework/menu_fixture.h"
#include "game/framework/awards.h"
#include "game/framework/profilemanager.h"

using namespace TR50;
using namespace TR50Test;

namespace {

class AwardsTest : public MenuFixture {
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        ClearAwardCatalogue();
    }
    void TearDown() override
    {
        ClearAwardCatalogue();
        MenuFixture::TearDown();
    }
    void LoadAwards(const std::string& lua)
    {
        Run(lua);
        LoadAwardCatalogue(L());
    }
    std::string Names()
    {
        std::string names;
        for (const tAwardDesc& a : GetAwardCatalogue()) names += std::string(a.name.c_str()) + "=" + std::to_string(a.points) + " ";
        return names;
    }
};

TEST_F(AwardsTest, CatalogueReadsUpToTheFirstEntryThatIsNoTableAndNamesTheMedalSettings)
{
    TSettings::Set("cvgamemedalname4", "kept");
    LoadAwards("awardlist = { {'a', 10}, {'b', 20.9}, {'c'}, 'stop', {'d', 1} }");
    EXPECT_EQ(Names(), "a=10 b=20 c=0 ");
    EXPECT_EQ(TSettings::Get("cvgamemedalname1"), str("a"));
    EXPECT_EQ(TSettings::Get("cvgamemedalname3"), str("c"));
    EXPECT_EQ(TSettings::Get("cvgamemedalname4"), str("kept"));
    EXPECT_EQ(AwardNameAt(1), str("b"));
    EXPECT_EQ(AwardNameAt(3), str("oops"));
    EXPECT_EQ(AwardNameAt(-1), str("oops"));
    EXPECT_EQ(lua_gettop(L()), 0);

    // A name is a Lua value taken byte for byte; a missing or non-table
    // list empties the catalogue and leaves the settings alone.
    LoadAwards("awardlist = { {'q\"\\0x', -3} }");
    ASSERT_EQ(GetAwardCatalogue().size(), 1u);
    EXPECT_EQ(GetAwardCatalogue()[0].name, str("q\"\0x", 4));
    EXPECT_EQ(GetAwardCatalogue()[0].points, -3);
    LoadAwards("awardlist = 'none'");
    EXPECT_TRUE(GetAwardCatalogue().empty());
    EXPECT_EQ(TSettings::Get("cvgamemedalname2"), str("b"));
}

TEST_F(AwardsTest, RecordingEntersTheSumOfTheHeldAwardsPoints)
{
    CreateProfileManager();
    RecordingHiscores* scores = RecordingHiscores::Last();
    ASSERT_NE(scores, nullptr);
    scores->medalsBecomeRows = true;
    LoadAwards("awardlist = { {'a', 10}, {'b', 20}, {'c', 5} }");
    scores->calls.clear();
    EXPECT_FALSE(HasEarnedAward("b"));
    RecordAward("b");
    EXPECT_TRUE(HasEarnedAward("b"));
    RecordAward("c");
    // An award outside the catalogue is kept but worth nothing.
    RecordAward("z");
    EXPECT_EQ(scores->calls, (std::vector<std::string>{"AddMedal b 0 ", "SubmitLocalScore 20 1 ", "AddMedal c 0 ",
                                                       "SubmitLocalScore 25 1 ", "AddMedal z 0 ",
                                                       "SubmitLocalScore 25 1 "}));
    EXPECT_FALSE(HasEarnedAward("a"));
    EXPECT_FALSE(HasEarnedAward("B"));

    // Without a profile manager nothing is recorded and nothing is held.
    DestroyProfileManager();
    RecordAward("a");
    EXPECT_FALSE(HasEarnedAward("b"));
}

TEST(ClampIntTest, LimitsToTheRangeInEitherOrder)
{
    struct Case {
        int a, v, b, answer;
    } cases[] = {{0, 5, 11, 5}, {0, -1, 11, 0}, {0, 12, 11, 11}, {11, 12, 0, 11}, {11, -4, 0, 0},
                 {3, 3, 3, 3},  {INT32_MIN, INT32_MAX, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(ClampInt(c.a, c.v, c.b), c.answer) << c.a << " " << c.v << " " << c.b;
}

constexpr const char* kAwardsDialog = R"(
MakeDialog {
  KeptText { name = "item_title", x = 0, y = 0, w = 100, h = 20 },
  KeptText { name = "item_body", x = 0, y = 20, w = 100, h = 20 },
  tAwardsWindow { name = "awards", x = 0, y = 40, w = 100, h = 100 },
}
)";

TEST_F(AwardsTest, ViewerPagesThroughTwelvePagesWithBodiesTeasersAndGenericLabels)
{
    CreateProfileManager();
    RecordingHiscores::Last()->scoreRows = {{"a", 0, 0, "", "", 0}};
    LoadAwards("awardlist = { {'a', 10}, {'b', 20}, {'c', 5} }");
    struct Label {
        const char* label;
        const char* text;
    } labels[] = {{"a_title", "Baker"},          {"a_body", "You baked"},         {"a_teaser", "Bake a cake"},
                  {"b_body", "You drove"},       {"b_teaser", "Drive a car"},     {"c_title", "Painter"},
                  {"c_teaser", "Paint"},         {"award_title_generic", "Award"}, {"award_body_generic", "Held"},
                  {"award_teaser_generic", "Locked"}};
    for (const Label& l : labels) host.strings.SetString(l.label, l.text);
    host.strings.SetQuiet(true);

    TWindow* dialog = Open(kAwardsDialog);
    auto* viewer = WindowCast<tAwardsWindow>(dialog->FindChild("awards", -1));
    auto* title = static_cast<KeptText*>(dialog->FindChild("item_title", -1));
    auto* body = static_cast<KeptText*>(dialog->FindChild("item_body", -1));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetPageCount(), 12);
    EXPECT_EQ(static_cast<TModalWindow*>(dialog)->GetFocusWindow(), viewer);
    auto shown = [&] { return std::to_string(viewer->GetCurrentPage()) + " " + title->kept + " / " + body->kept; };
    EXPECT_EQ(shown(), "0 Baker / You baked");

    struct Step {
        const char* message;  // or null for a key
        int key;
        const char* answer;
    } steps[] = {
        {"go_left", 0, "0 Baker / You baked"},
        {nullptr, kKeyRight, "1 Award / Drive a car"},
        {"go_right", 0, "2 Painter / Paint"},
        {"a", 0, "0 Baker / You baked"},  // a chosen award: its page becomes the current one
        {nullptr, kKeyRight, "1 Award / Drive a car"},  // the arrows go on from it
        {"c", 0, "2 Painter / Paint"},
        {"go_right", 0, "3 Award / Locked"},  // beyond the catalogue: "oops"
        {nullptr, kKeyLeft, "2 Painter / Paint"},
        {"z", 0, "2 Award / Locked"},  // no award of the catalogue: the page unchanged
        {nullptr, kKeyLeft, "1 Award / Drive a car"},
    };
    for (const Step& s : steps) {
        if (s.message) Call("SendAwardMessage", std::string(s.message));
        else EXPECT_TRUE(viewer->OnKeyDown(s.key, 0));
        EXPECT_EQ(shown(), s.answer) << (s.message ? s.message : "key");
    }
    for (int i = 0; i < 20; ++i) Call("SendAwardMessage", std::string("go_right"));
    EXPECT_EQ(viewer->GetCurrentPage(), 11);
    EXPECT_EQ(viewer->GetShownAward(), str("oops"));
    EXPECT_FALSE(viewer->OnKeyDown('A', 0));

    // A catalogue longer than twelve: every award is a page, the last
    // reached from a chosen one by the arrows.
    Close();
    std::string longer = "awardlist = {";
    for (int i = 0; i < 15; ++i) longer += " {'m" + std::to_string(i) + "', 1},";
    LoadAwards(longer + " }");
    dialog = Open(kAwardsDialog);
    viewer = WindowCast<tAwardsWindow>(dialog->FindChild("awards", -1));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetPageCount(), 15);
    Call("SendAwardMessage", std::string("m12"));
    EXPECT_EQ(viewer->GetCurrentPage(), 12);
    EXPECT_TRUE(viewer->OnKeyDown(kKeyRight, 0));
    EXPECT_EQ(viewer->GetShownAward(), str("m13"));
    for (int i = 0; i < 3; ++i) viewer->OnKeyDown(kKeyRight, 0);
    EXPECT_EQ(viewer->GetShownAward(), str("m14"));

    // Once the dialog is gone the global does nothing.
    const char* dead = "called after the object was destroyed";
    EXPECT_FALSE(logCapture.Contains(dead));
    Close();
    Call("SendAwardMessage", std::string("go_left"));
    EXPECT_TRUE(logCapture.Contains(dead));
}

}  // namespace
