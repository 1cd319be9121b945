// The high-score dialog and the score-submission dialog, opened from Lua
// dialog descriptions over the recording high-score object: the table, the
// mode and category buttons, the name fitting, the globals the windows bind,
// the setup text, the submit button and the outcomes of a submission.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <string>

#include "core/base/message.h"
#include "core/data/prefsdb.h"
#include "core/window/markuptext.h"
#include "core/window/modalwindow.h"
#include "core/window/vecfont.h"
#include "core/window/textedit.h"
#include "core/window/textwindow.h"
#include "framework/game_fixture.h"
#include "game/framework/cvhiscoresadapter.h"
#include "game/framework/hiscorescreen.h"
#include "game/framework/submitwindow.h"
#include "support/hiscoreserverfixture.h"
#include "support/testhttpserver.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// The stand-in application object with a font table, so texts lay out
// with the built-in font.
class FontHost : public StandInAppHost {
public:
    // The getter is const but hands out a pointer to a changeable table, so `fonts` has to be
    // mutable.
    TR50::TFontTable* GetFontTable() const override { return &fonts; }
    mutable TR50::TFontTable fonts;
};

class ScreenFixture : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        // Set after the base set-up so that this host, the one with a font table, is in force
        // before a dialog lays out text.
        TAppHost::Set(&fontHost);
        // Runs before the profile manager is created and before the double is looked up, so an
        // override can put its own high-score factory in place first.
        InstallHiscores();
        CreateProfileManager();
        profiles = tProfileManager::Get();
        profiles->CreateNewUser("Ann");
        // Fixtures that work through `scores` check it for null in their own SetUp. The
        // score-server fixture does not use it.
        scores = RecordingHiscores::Last();
        // Both window classes must be registered before a dialog text that names THiscore or
        // SubmitWindow is run.
        manager->RegisterWindowClass("THiscore", THiscore::GetCreator());
        RegisterSubmitWindow();
        const char* modes[] = {"babyfood", "booksorting", "cookiedecorate", "giftstacking", "cookiecutting",
                               "wordscramble"};
        for (const char* mode : modes)
            fontHost.strings.SetString(str("gamemode_") + mode, str("Mode ") + mode);
    }

    // The recording double of GameFixture unless a test fixture puts in
    // another.
    virtual void InstallHiscores() {}

    // Opens the dialog text as a modal dialog from a waiting Lua coroutine;
    // its result lands in gResult.
    TModalWindow* Open(const std::string& text)
    {
        // A deque does not move its elements when it grows at the end, so the c_str() pointers
        // given to AddFile stay valid while later dialogs are added.
        dialogs.push_back(text);
        // The number is taken after the push, so the first dialog is dialogs/d1.lua and the same
        // text opened twice still gets two different paths.
        const std::string path = "dialogs/d" + std::to_string(dialogs.size()) + ".lua";
        AddFile(path, dialogs.back().c_str());
        // gResult is set to 'open' first and overwritten only when DoModal returns, so a test can
        // tell a dialog that still waits from one that closed, and with which result.
        Run("gResult = 'open'; return function() gResult = DoModal([[" + path + "]]) end");
        return WindowCast<TModalWindow>(manager->GetTopModal());
    }
    void Pump()
    {
        // Handling one message can post another or mark a window for destruction, so the two steps
        // alternate for several rounds. The fixed count of eight also keeps messages that post
        // each other from looping without end.
        for (int i = 0; i < 8; ++i) {
            manager->DispatchMessages();
            manager->DestroyPendingWindows();
        }
    }
    // What a fired button posts: a press named after it, to its parent.
    void Press(TWindow* parent, const char* name)
    {
        manager->PostMessage(new TMessage(kButtonPress, name, parent));
        Pump();
    }
    void Tick(TModalWindow* modal)
    {
        // The fake clock moves on before the tasks run, so a timed task can come due. Pumping
        // afterwards delivers what the task posted, such as the closing of the dialog.
        FakeGameTime() += 20;
        modal->RunTasks(0);
        Pump();
    }
    static std::string TextOf(TWindow* root, const char* name)
    {
        TText* text = WindowCast<TText>(root->FindChild(name, -1));
        // A child that is absent or not a text gives a marker string, so a comparison fails with a
        // readable message instead of a null access.
        return text ? text->GetText().c_str() : "<missing>";
    }
    static bool Shown(TWindow* root, const char* name)
    {
        // A child that does not exist counts as not shown, so a false result alone does not prove
        // that the window is there.
        TWindow* w = root->FindChild(name, -1);
        return w && w->HasFlags(kWindowActive | kWindowVisible);
    }

    FontHost fontHost;
    tProfileManager* profiles = nullptr;
    RecordingHiscores* scores = nullptr;
    std::deque<std::string> dialogs;
};

// --- The high-score dialog ---

std::string HiscoreDialog(int nameWidth = 200)
{
    // Row i consists of the children 'i', 'namei' and 'scorei' at y = 40 * i. Row 10 starts at 400
    // and ends at 430, inside the window height of 500. The tests look the rows up by these names.
    std::string rows;
    for (int i = 1; i <= 10; ++i) {
        const std::string y = std::to_string(40 * i);
        rows += "Text { name = '" + std::to_string(i) + "', x = 0, y = " + y + ", w = 40, h = 30 },\n";
        rows += "Text { name = 'name" + std::to_string(i) + "', x = 50, y = " + y + ", w = " +
                std::to_string(nameWidth) + ", h = 30, font = { '__DEFAULT', 20 } },\n";
        rows += "Text { name = 'score" + std::to_string(i) + "', x = 300, y = " + y + ", w = 80, h = 30 },\n";
    }
    // Counts its calls in gUpdates, so a test can check that the screen told the buttons to
    // refresh, and how often.
    return "function UpdateButtons() gUpdates = (gUpdates or 0) + 1 end\n"
           "MakeDialog { THiscore { name = 'hiscore', x = 0, y = 0, w = 600, h = 500,\n"
           "Text { name = 'gamemode', x = 0, y = 0, w = 300, h = 30 },\n"
           "Text { name = 'info', x = 400, y = 0, w = 100, h = 30, label = 'i' },\n"
           "Text { name = 'scrolldown', x = 400, y = 40, w = 100, h = 30, label = 'v' },\n"
           "Text { name = 'empty', x = 400, y = 80, w = 100, h = 30, label = 'none' },\n" +
           rows + "} }\n";
}

class HiscoreScreenTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        ASSERT_NE(scores, nullptr);
    }
};

TEST_F(HiscoreScreenTest, OpeningOnModeZeroShowsModeOneAndTheFirstTenOfFourteenRows)
{
    // Scores fall from 999 for P1 to 986 for P14, so each row has its own name and score and a
    // shifted row would show up.
    for (int i = 1; i <= 14; ++i) scores->localRows.push_back({"P" + std::to_string(i), 1000 - i, i, "", "", 0});
    ASSERT_EQ(profiles->GetCurrentGameMode(), 0);
    TModalWindow* modal = Open(HiscoreDialog());
    ASSERT_NE(modal, nullptr);
    TWindow* screen = modal->FindChild("hiscore", -1);
    ASSERT_NE(WindowCast<THiscore>(screen), nullptr);

    // Opening the screen on mode 0 moves the profile itself to mode 1, not just the display.
    EXPECT_EQ(profiles->GetCurrentGameMode(), 1);
    EXPECT_EQ(TextOf(screen, "gamemode"), "Mode babyfood");
    EXPECT_EQ(Global("gUpdates"), "1");
    EXPECT_FALSE(Shown(screen, "info"));
    // The first pass presses nothing and checks the table as opened. The two scroll presses must
    // then leave the same ten rows in place, so P11 to P14 stay out of view.
    for (const char* step : {"open", "scrolldown", "scrollup"}) {
        if (std::string(step) != "open") Press(screen, step);
        EXPECT_FALSE(Shown(screen, "scrolldown")) << step;
        for (int i = 1; i <= 10; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_TRUE(Shown(screen, ("name" + n).c_str())) << step << " " << i;
            EXPECT_EQ(TextOf(screen, ("name" + n).c_str()), "P" + n);
            EXPECT_EQ(TextOf(screen, ("score" + n).c_str()), std::to_string(1000 - i));
            EXPECT_EQ(TextOf(screen, n.c_str()), n + ".");
        }
    }
    // The mode stays changed after the dialog closes.
    manager->DoPopModal(modal->GetIdText());
    Pump();
    EXPECT_EQ(profiles->GetCurrentGameMode(), 1);

    // A shorter table hides the rows it no longer fills; a name is shown as
    // typed, not as markup.
    scores->localRows.resize(2);
    scores->localRows[1].name = "<b>Bo";
    modal = Open(HiscoreDialog());
    screen = modal->FindChild("hiscore", -1);
    EXPECT_TRUE(Shown(screen, "name2"));
    // The C++ literal holds a single backslash: the expected text is the typed name with its '<'
    // escaped, which keeps the text window from reading a bold tag.
    EXPECT_EQ(TextOf(screen, "name2"), "\\<b>Bo");
    EXPECT_FALSE(Shown(screen, "name3"));
    EXPECT_FALSE(Shown(screen, "10"));
}

TEST_F(HiscoreScreenTest, TheEmptyLineShowsOnlyWhileTheTableHasNoEntry)
{
    // Rows in the table, none, then rows again for the next mode.
    TModalWindow* modal = Open(HiscoreDialog());
    TWindow* screen = modal->FindChild("hiscore", -1);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(Shown(screen, "empty")) << "an empty table says so";
    EXPECT_FALSE(Shown(screen, "name1"));
    // Changing the double's rows does not touch the open screen. The press on gamemoderight makes
    // it read the table again, so the states checked are empty, one row, then empty.
    scores->localRows.push_back({"Ann", 500, 1, "", "", 0});
    Press(screen, "gamemoderight");
    EXPECT_FALSE(Shown(screen, "empty"));
    EXPECT_TRUE(Shown(screen, "name1"));
    scores->localRows.clear();
    Press(screen, "gamemoderight");
    EXPECT_TRUE(Shown(screen, "empty"));
}

TEST_F(HiscoreScreenTest, ModeAndCategoryButtonsWrapAndAskForScores)
{
    // Modes run from 1 to 6 and wrap at both ends. Categories count from 0, so going left from 0
    // with 5 categories gives 4. With no categories, left gives -1 and right gives 0, and neither
    // sends a request. The view buttons return false although they do tell the buttons.
    struct Case {
        const char* button;
        int mode, categories, category;  // before
        int wantMode, wantCategory;
        const char* wantRequest;  // "" for none
        bool handled;
    } cases[] = {
        {"gamemodeleft", 1, 0, 0, 6, 0, "", true},
        {"gamemoderight", 6, 0, 0, 1, 0, "", true},
        {"gamemodeleft", 4, 0, 0, 3, 0, "", true},
        {"categoryleft", 2, 5, 0, 2, 4, "RequestScores 4", true},
        {"categoryright", 2, 5, 4, 2, 0, "RequestScores 0", true},
        {"categoryright", 2, 5, 1, 2, 2, "RequestScores 2", true},
        {"categoryleft", 2, 0, 0, 2, -1, "", true},
        {"categoryright", 2, 0, 0, 2, 0, "", true},
        {"view", 3, 5, 0, 3, 0, "RequestTables", false},
        {"viewlocal", 3, 5, 0, 3, 0, "", false},
        {"scrollup", 3, 5, 0, 3, 0, "", false},
        {"unknown", 3, 5, 0, 3, 0, "", false},
    };
    // No dialog text is loaded in this test, so the function that the screen calls has to be
    // defined by hand.
    Run("function UpdateButtons() gUpdates = (gUpdates or 0) + 1 end");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " from category " << c.category);
        profiles->SetCurrentGameMode(c.mode);
        scores->categories = c.categories;
        // A bare screen without children is enough here, and the handler has to cope with that.
        // Each case gets a new one because the category is kept in the screen and starts at 0.
        THiscore screen;
        // Bring the category to its starting value with the right button.
        for (int i = 0; i < c.category; ++i) {
            TMessage step(kButtonPress, "categoryright");
            screen.OnMessage(&step);
        }
        EXPECT_EQ(screen.GetCategory(), c.category);
        // The presses that set the starting category send requests and update the buttons too, so
        // both records are cleared before the press under test.
        scores->calls.clear();
        Run("gUpdates = 0");
        TMessage press(kButtonPress, c.button);
        EXPECT_EQ(screen.OnMessage(&press), c.handled) << c.button;
        EXPECT_EQ(profiles->GetCurrentGameMode(), c.wantMode) << c.button;
        EXPECT_EQ(screen.GetCategory(), c.wantCategory) << c.button << " " << c.category;
        // Other calls on the double are left out. The requests are joined without a separator, so
        // a second, unwanted request would also break the comparison.
        std::string requests;
        for (const std::string& call : scores->calls)
            if (call.rfind("Request", 0) == 0) requests += call;
        EXPECT_EQ(requests, c.wantRequest) << c.button << " " << c.category;
        const bool tellsButtons = c.handled || std::string(c.button).rfind("view", 0) == 0;
        EXPECT_EQ(Global("gUpdates"), tellsButtons ? "1" : "0") << c.button;
    }
    // Another kind of message is not handled.
    THiscore screen;
    // The name is that of a real button, so only the message kind can be the reason for the
    // refusal.
    TMessage other(kTextEditChanged, "gamemodeleft");
    EXPECT_FALSE(screen.OnMessage(&other));
}

TEST_F(HiscoreScreenTest, ALongNameShrinksToTheLargestSizeThatFits)
{
    scores->localRows = {{"Bartholomew Montgomery-Fitzgerald", 10, 1, "", "", 0}, {"Al", 5, 2, "", "", 0}};
    // The name box is 120 wide instead of the default 200, so the long name cannot fit at the
    // dialog's size of 20 while "Al" still can.
    TModalWindow* modal = Open(HiscoreDialog(120));
    TWindow* screen = modal->FindChild("hiscore", -1);
    TText* name = WindowCast<TText>(screen->FindChild("name1", -1));
    ASSERT_NE(name, nullptr);
    // The right edge must stay strictly below the width, while the bottom may touch the height.
    // The probe's size depends on this same test.
    auto fits = [](TText* text) {
        TRect r;
        text->GetTextBounds(&r);
        return r.right < text->GetWidth() && r.top >= 0 && r.bottom <= text->GetHeight();
    };
    EXPECT_TRUE(fits(name));
    // A text of the same box and name, tried from 19 down, first fits at the
    // size the screen chose.
    TText probe;
    ASSERT_TRUE(probe.CreateText(name->GetWidth(), name->GetHeight(), name->GetText(), name->GetFontName(), 20,
                                 name->GetColor(), 0));
    // The size is lowered before each new measurement, so 19 is the first size tried after 20, and
    // the search stops at 1 even if nothing fits.
    int size = 20;
    while (!fits(&probe) && size > 1) probe.GetTextGraphic()->SetPointSize(--size);
    // Makes sure the name really had to shrink. At size 20 the comparison below would say nothing
    // about the fitting.
    ASSERT_LT(size, 20);
    TRect want, got;
    probe.GetTextBounds(&want);
    name->GetTextBounds(&got);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
    // A name that fits keeps the dialog's size.
    TText* shortName = WindowCast<TText>(screen->FindChild("name2", -1));
    TText shortProbe;
    ASSERT_TRUE(shortProbe.CreateText(shortName->GetWidth(), shortName->GetHeight(), shortName->GetText(),
                                      shortName->GetFontName(), 20, shortName->GetColor(), 0));
    shortProbe.GetTextBounds(&want);
    shortName->GetTextBounds(&got);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
}

TEST_F(HiscoreScreenTest, ClosingClearsOnlyItsOwnGlobalsAndOldClosuresDoNothing)
{
    // These two globals exist before the dialog opens and must still work after it closes.
    Run("function GetState() return 'state' end; function EligibleScoreAvailable() return true end");
    scores->hasUserScore = true;
    TModalWindow* modal = Open(HiscoreDialog());
    // keptUpdate holds a second reference to the window's function, which outlives the clearing of
    // the global UpdateText.
    Run("gAvailable = ScoreAvailable(); keptUpdate = UpdateText");
    EXPECT_EQ(Global("gAvailable"), "true");
    scores->hasUserScore = false;
    // The answer follows the double without reopening the dialog, so the function asks the
    // high-score object on each call instead of keeping the first answer.
    Run("gAvailable = ScoreAvailable()");
    EXPECT_EQ(Global("gAvailable"), "false");

    manager->DoPopModal(modal->GetIdText());
    Pump();
    // The joined string reads 'nil', 'nil', 'function', 'state': the window's own two globals are
    // gone and the two set beforehand remain.
    Run("gTypes = type(ScoreAvailable) .. type(UpdateText) .. type(EligibleScoreAvailable) .. GetState()");
    EXPECT_EQ(Global("gTypes"), "nilnilfunctionstate");
    // A kept reference to the closed window's function does nothing.
    Run("keptUpdate()");
    EXPECT_TRUE(logCapture.Contains("called after the object was destroyed"));
}

// --- The submission dialog ---

constexpr const char* kSubmitDialog = R"(
function SwitchModes(on) gSwitched = on end
MakeDialog { SubmitWindow { name = 'submit', x = 0, y = 0, w = 600, h = 400,
  TextEdit { name = 'nameedit', x = 0, y = 0, w = 200, h = 30 },
  TextEdit { name = 'accountedit', x = 0, y = 40, w = 200, h = 30 },
  Text { name = 'submittoserver', x = 0, y = 80, w = 100, h = 30, label = 'Go' },
  Text { name = 'submiterror', x = 0, y = 120, w = 400, h = 30 },
  Text { name = 'submitconnect', x = 0, y = 160, w = 200, h = 30, label = 'Connecting' },
  Text { name = 'submiterrorok', x = 0, y = 200, w = 200, h = 30, label = 'OK' },
} }
)";

class SubmitWindowTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        ASSERT_NE(scores, nullptr);
    }
    void SetAnonName(const char* name)
    {
        profiles->GetPrefs()->SetString(kAnonUserNameKey, name, profiles->GetCurrentUserIndex(), true);
    }
    // Through the Lua global the dialog calls.
    std::string SetupText(bool medals)
    {
        // The Lua function can be called with no dialog open, which the quoting test relies on.
        Run(std::string("gSetupText = GetLuaServerSubmitSetupVars(") + (medals ? "true" : "false") + ")");
        return Global("gSetupText");
    }
};

TEST_F(SubmitWindowTest, SetupTextQuotesEveryValue)
{
    // gRemember is true in the case with a saved account and password. In medals mode the text
    // ends after gMedalsMode, with no gEligibleScore, even though a score exists.
    struct Case {
        const char* anonName;
        const char* account;
        const char* password;
        bool medals;
        bool hasScore;
        const char* want;
    } cases[] = {
        {"", "", "", false, false,
         "gNameEdit=''; gAccountEdit=''; gPassEdit=''; gRemember=false; gMedalsMode=false;gEligibleScore=0"},
        {"Ann", "", "", false, true,
         "gNameEdit='Ann'; gAccountEdit=''; gPassEdit=''; gRemember=false; gMedalsMode=false;gEligibleScore=1234"},
        {"Ann", "acc", "pw", true, true,
         "gNameEdit='Ann'; gAccountEdit='acc'; gPassEdit='pw'; gRemember=true; gMedalsMode=true;"},
    };
    for (const Case& c : cases) {
        SetAnonName(c.anonName);
        scores->savedAccount = c.account;
        scores->savedPassword = c.password;
        scores->hasUserScore = c.hasScore;
        // The double holds 1234 even in the case without a user score. The expected 0 there shows
        // that the flag decides, not the stored number.
        scores->userScore = 1234;
        EXPECT_EQ(SetupText(c.medals), c.want);
    }

    // Values that could end a literal or a statement arrive byte for byte.
    const std::string hostile[] = {"O'Brien\\", "a\nb\rc\td\x01" "9", "x'; gHacked=true; --", "]]\x7f\xc3\xa9"};
    // The added "A" and "P" make the three values differ, so swapped fields would be noticed. The
    // name goes in bare, which puts the backslash of the first value right before the closing
    // quote.
    for (const std::string& value : hostile) {
        SetAnonName(value.c_str());
        scores->savedAccount = value + "A";
        scores->savedPassword = "P" + value;
        // The setup text is run as Lua code, as a dialog would use it. If a value broke out of its
        // literal, the third one would set gHacked to true.
        Run("gHacked = false; gNameEdit = nil; " + SetupText(false));
        lua_State* L = this->L();
        for (auto [name, want] : {std::pair{"gNameEdit", value}, {"gAccountEdit", value + "A"},
                                  {"gPassEdit", "P" + value}}) {
            lua_getfield(L, LUA_GLOBALSINDEX, name);
            size_t length = 0;
            // Reading the length along with the pointer allows a comparison byte for byte. A nil
            // global gives a null pointer, which is turned into an empty string.
            const char* got = lua_tolstring(L, -1, &length);
            EXPECT_EQ(std::string(got ? got : "", length), want) << name;
            lua_pop(L, 1);
        }
        EXPECT_EQ(Global("gHacked"), "false");
        EXPECT_EQ(Global("gRemember"), "true");
    }
}

TEST(QuoteLuaStringTest, EveryByteIsWrittenNulBytesIncluded)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL, which a plain literal would lose when converted to
    // a string. Lua reads at most three digits in an escape, so \0009 is a NUL followed by the
    // character 9; a shorter escape would swallow the digit.
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"a\0b"s, "'a\\000b'"},
        {"\0"s, "'\\000'"},
        {"x\0\0" "9"s, "'x\\000\\0009'"},
        {"end\0"s, "'end\\000'"},
    };
    for (const auto& [value, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(value));
        // The length is passed explicitly because the value may contain NUL bytes. The quoted
        // result has them written out as digits, so it can be read as a C string.
        const str quoted = QuoteLuaString(str(value.data(), int(value.size())));
        EXPECT_EQ(std::string(quoted.c_str()), want);
        // Lua reads the literal back as the same bytes.
        lua_State* L = luaL_newstate();
        EXPECT_EQ(luaL_dostring(L, ("v = " + std::string(quoted.c_str())).c_str()), 0);
        lua_getfield(L, LUA_GLOBALSINDEX, "v");
        size_t length = 0;
        const char* got = lua_tolstring(L, -1, &length);
        EXPECT_EQ(std::string(got ? got : "", length), value);
        lua_close(L);
    }
}

TEST_F(SubmitWindowTest, SubmitButtonShowsWhileEitherFieldHoldsText)
{
    TModalWindow* modal = Open(kSubmitDialog);
    ASSERT_NE(modal, nullptr);
    TWindow* submit = modal->FindChild("submit", -1);
    ASSERT_NE(WindowCast<TServerSubmit>(submit), nullptr);
    // Goes through focus and the platform event, as real typing does, and then pumps so that the
    // submit window hears of the change before the button is checked.
    auto type = [&](const char* edit, char c) {
        manager->SetFocus(modal->FindChild(edit, -1));
        TPlatformEvent e;
        e.kind = kPlatformEventChar;
        e.code = c;
        manager->HandleEvent(e);
        Pump();
    };
    // The fields keep their text from step to step: 'a' in the name, both empty, 'b' in the
    // account, 'c' and 'b', only 'c', both empty. The fifth step shows that clearing one field
    // does not hide the button while the other holds text.
    struct Step {
        const char* edit;
        char key;
        bool shown;
    } steps[] = {
        {"nameedit", 'a', true}, {"nameedit", '\b', false}, {"accountedit", 'b', true},
        {"nameedit", 'c', true}, {"accountedit", '\b', true}, {"nameedit", '\b', false},
    };
    for (const Step& s : steps) {
        type(s.edit, s.key);
        EXPECT_EQ(Shown(submit, "submittoserver"), s.shown) << s.edit << " " << int(s.key);
    }
}

TEST_F(SubmitWindowTest, AnAnonymousSubmissionIsOfferedAgainAndSucceeds)
{
    // In these tests a poll result of 1 means still running, 0 finished and 2 refused.
    scores->pollResult = 1;
    TModalWindow* modal = Open(kSubmitDialog);
    Run("SubmitToServer('Zed', '', 'ignored', true, false)");
    // Without an account the password is dropped, which leaves the double space, and the fourth
    // argument is recorded as 0 although true was passed. The last number is -1 for a score and 2
    // for medals, as the account test shows.
    EXPECT_EQ(scores->calls.back(), "SubmitScore Zed  0 -1");
    EXPECT_EQ(Global("gSwitched"), "true");
    // The submitted name is remembered, so the next setup text offers it again.
    EXPECT_NE(SetupText(false).find("gNameEdit='Zed'; "), std::string::npos);

    // Still running: the dialog stays and polls again.
    Tick(modal);
    Tick(modal);
    EXPECT_EQ(manager->GetTopModal(), modal);
    EXPECT_EQ(Global("gResult"), "open");

    scores->pollResult = 0;
    // This flag makes the result "qualified". The account test leaves it alone and gets "success".
    scores->pollQualified = true;
    Tick(modal);
    // DoModal hands the dialog's gReturnValue back as its result.
    EXPECT_EQ(Global("gResult"), "qualified");
    EXPECT_NE(manager->GetTopModal(), modal);
    Run("gType = type(SubmitToServer)");
    EXPECT_EQ(Global("gType"), "nil");
}

TEST_F(SubmitWindowTest, AnAccountSubmissionOfMedalsCanBeRefusedAndTheDialogStays)
{
    const std::string password = "s3cret-Pa55";
    scores->savedAccount = "acc";
    scores->savedPassword = password;
    scores->pollResult = 2;
    scores->pollError = "Name <b>taken</b>";
    TModalWindow* modal = Open(kSubmitDialog);
    Run("SubmitToServer('', 'acc', '" + password + "', true, true)");
    EXPECT_EQ(scores->calls.back(), "SubmitScore acc " + password + " 1 2");
    TWindow* submit = modal->FindChild("submit", -1);
    Tick(modal);
    EXPECT_TRUE(Shown(submit, "submiterror"));
    // Both '<' signs of the server's text are escaped with one backslash each, so the message is
    // shown literally and not as bold markup.
    EXPECT_EQ(TextOf(submit, "submiterror"), "Name \\<b>taken\\</b>");
    EXPECT_FALSE(Shown(submit, "submitconnect"));
    EXPECT_TRUE(Shown(submit, "submiterrorok"));
    EXPECT_EQ(manager->GetTopModal(), modal);
    EXPECT_EQ(Global("gResult"), "open");
    // The poll stopped: a later success closes nothing.
    scores->pollResult = 0;
    // If the timer still polled, this tick would see the success and close the dialog.
    Tick(modal);
    EXPECT_EQ(manager->GetTopModal(), modal);

    // A second submission that succeeds closes the dialog with "success".
    Run("SubmitToServer('', 'acc', '" + password + "', false, false)");
    Tick(modal);
    EXPECT_EQ(Global("gResult"), "success");
    EXPECT_NE(manager->GetTopModal(), modal);
    // Builds the setup text once more, which contains the saved password, so that the log check
    // below covers this path as well as the submissions.
    SetupText(false);
    EXPECT_FALSE(logCapture.Contains(password));
}

// --- Both dialogs over the engine's client and the tests' score server ---

class ScoreServerScreenTest : public ScreenFixture {
protected:
    void InstallHiscores() override
    {
        ASSERT_NE(server.Port(), 0);
        TSettings::Set("cvgamehandle", "tillory");
        TSettings::Set("version", "1.5");
        TSettings::Set("hiscoreurl", server.Url("/go/hiscore").c_str());
        // The factory only describes how to make the adapter. The settings above are written
        // first, so they are in place whenever it is called.
        SetGameHiscoresFactory([] { return CreateCvHiscoresAdapter(false); });
    }
    // The answer has to be set before the press or call that sends the request.
    void SetAnswer(const std::string& text) { canned.SetAnswer(text); }
    // Runs the dialog's timer until the submission has ended: the dialog
    // closed or "submitconnect" hidden. The limit only guards against a hang.
    void TickUntilEnded(TModalWindow* modal)
    {
        // The deadline uses the real clock because Tick moves only the fake one. The short sleep
        // gives the real exchange with the server time to proceed. On a timeout the function just
        // returns, and the checks of the caller fail.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (manager->GetTopModal() == modal && Shown(modal, "submitconnect") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Tick(modal);
        }
    }

    CannedAnswerServer canned;
    // Refers into `canned`, so it must be declared after it: members are initialised in the order
    // of their declaration.
    TestHttpServer& server = canned.server;
};

TEST_F(ScoreServerScreenTest, TablesRowsAndSubmissionsGoThroughTheDialogs)
{
    TGameHiscores* hiscores = GetGameHiscores();
    ASSERT_NE(hiscores, nullptr);
    profiles->SetCurrentGameMode(1);
    // Gives the table of mode 1 one local row under the current user Ann and leaves one medal
    // waiting, which the later submissions need.
    hiscores->SubmitLocalScore(500, true, "");
    hiscores->AddMedal("gold", false, "");

    TModalWindow* modal = Open(HiscoreDialog());
    TWindow* screen = modal->FindChild("hiscore", -1);
    EXPECT_EQ(TextOf(screen, "name1"), "Ann");
    EXPECT_EQ(TextOf(screen, "score1"), "500");
    EXPECT_EQ(TextOf(screen, "1"), "1.");

    SetAnswer(R"(<hiscore><tables><table table="t1" name="Today"/><table table="t2" name="Ever"/></tables></hiscore>)");
    Press(screen, "view");
    // The table list arrives in the background, so the category count is known only once the poll
    // reports the end. Without this wait the category button would have nothing to step through.
    ASSERT_EQ(PollUntilEnd([&] { return hiscores->PollSubmit(nullptr, nullptr); }), 0);
    EXPECT_EQ(hiscores->GetCategoryCount(), 2);
    SetAnswer(R"(<hiscore><scores><score rank="1" score="900" name="Zed"/></scores></hiscore>)");
    Press(screen, "categoryleft");
    // Going left from category 0 wraps to the last of the two, which is 1, and asks for its
    // scores.
    EXPECT_EQ(WindowCast<THiscore>(screen)->GetCategory(), 1);
    ASSERT_EQ(PollUntilEnd([&] { return hiscores->PollSubmit(nullptr, nullptr); }), 0);
    // The row received from the server does not add to the local scores.
    ASSERT_EQ(hiscores->GetLocalCount(false), 1);
    manager->DoPopModal(modal->GetIdText());
    Pump();

    // An anonymous score that the server lists, then the medals of an
    // account.
    SetAnswer("<hiscore><score/></hiscore>");
    modal = Open(kSubmitDialog);
    Run("SubmitToServer('Ann', '', '', false, false)");
    TickUntilEnded(modal);
    EXPECT_EQ(Global("gResult"), "qualified");
    SetAnswer("<hiscore><medals/></hiscore>");
    modal = Open(kSubmitDialog);
    Run("SubmitToServer('', 'Ann', 'pw', true, true)");
    TickUntilEnded(modal);
    EXPECT_EQ(Global("gResult"), "success");
    // A medal submission that the server accepts also marks the medals as submitted.
    EXPECT_EQ(hiscores->CountUnsubmittedMedals(), 0);
    EXPECT_NE(GetLuaServerSubmitSetupVars(true).Find("gAccountEdit='Ann'; gPassEdit='pw'; gRemember=true; "), -1);

    // A refused login: the server's text in the dialog, which stays open.
    SetAnswer("<hiscore><message>hiscore.error.invalidUsernameOrPassword</message></hiscore>");
    modal = Open(kSubmitDialog);
    Run("SubmitToServer('', 'Ann', 'bad', false, false)");
    TickUntilEnded(modal);
    EXPECT_EQ(manager->GetTopModal(), modal);
    EXPECT_TRUE(Shown(modal, "submiterror"));
    EXPECT_EQ(TextOf(modal, "submiterror"), "hiscore.error.invalidUsernameOrPassword");
    EXPECT_FALSE(Shown(modal, "submitconnect"));
    EXPECT_EQ(Global("gResult"), "open");

    const auto requests = server.Requests();
    // The five requests are, in order, the tables, the scores, the anonymous score, the medals and
    // the refused login. The count is asserted so that the indexes below stay in range.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_NE(requests[2].body.find("&action=submit&score="), std::string::npos);
    EXPECT_NE(requests[3].body.find("&action=medals&medals="), std::string::npos);
    // The name gPassEdit appears only in the setup text, so its absence shows that this text with
    // the password was not logged.
    EXPECT_FALSE(logCapture.Contains("gPassEdit"));
}

TEST_F(ScoreServerScreenTest, WithNothingToSubmitTheDialogSaysWhatIsMissing)
{
    ASSERT_NE(GetGameHiscores(), nullptr);
    profiles->SetCurrentGameMode(1);
    // The third name holds an e with an acute accent as two UTF-8 bytes in Lua's decimal escapes.
    // There is no score in that case either, so the message shows that the name is checked before
    // the score.
    struct Case {
        const char* call;
        const char* want;
    } cases[] = {
        {"SubmitToServer('Ann', '', '', false, false)", "There is no score to submit."},
        {"SubmitToServer('', 'Ann', 'pw', false, true)", "There are no medals to submit."},
        {"SubmitToServer('Ren\\195\\169e', '', '', false, false)",
         "The name may hold only plain letters, digits and signs (no accented letters)."},
    };
    for (const Case& c : cases) {
        TModalWindow* modal = Open(kSubmitDialog);
        Run(c.call);
        // There is no tick between the call and these checks: the refusal appears at once, inside
        // SubmitToServer.
        EXPECT_EQ(manager->GetTopModal(), modal) << c.call;
        EXPECT_TRUE(Shown(modal, "submiterror")) << c.call;
        EXPECT_EQ(TextOf(modal, "submiterror"), c.want) << c.call;
        EXPECT_FALSE(Shown(modal, "submitconnect")) << c.call;
        EXPECT_TRUE(Shown(modal, "submiterrorok")) << c.call;
        // Nothing is polled: the text stays.
        Tick(modal);
        EXPECT_EQ(TextOf(modal, "submiterror"), c.want) << c.call;
        EXPECT_EQ(Global("gResult"), "open");
        // Closes the dialog so that the next case starts with a fresh one and no error text left
        // over.
        manager->DoPopModal(modal->GetIdText());
        Pump();
    }
    // All three refusals are made locally, before a request goes out.
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
