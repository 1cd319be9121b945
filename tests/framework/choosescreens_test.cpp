// The scene catalogue and the two choice screens: the catalogue script's
// entry forms, holes, cursors, budget and missing file; the lists handed to
// the dialog scripts as Lua values (hostile names arrive byte for byte);
// selection by toggled button; the scene jumps through a recording world;
// the players chosen and deleted by who they are while another copy of the
// game removes players; and the screens' globals once their window is gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/data/prefsdb.h"
#include "core/window/button.h"
#include "framework/menu_fixture.h"
#include "game/framework/awards.h"
#include "game/framework/chooseplayer.h"
#include "game/framework/choosescene.h"
#include "game/framework/customcursor.h"
#include "game/framework/profilemanager.h"
#include "game/framework/scenecatalogue.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A world that writes every scene operation it is asked into a journal.
class JumpWorld : public QuietWorld {
public:
    bool LoadSceneSpec(const str& scene, int flags) override
    {
        journal.push_back("load " + std::string(scene.c_str()) + " " + std::to_string(flags));
        return loads;
    }
    void RecordSceneChange(const str& scene) override { journal.push_back("record " + std::string(scene.c_str())); }
    bool LoadGame(int player, bool full) override
    {
        journal.push_back("game " + std::to_string(player) + (full ? " full" : " new"));
        return true;
    }
    bool SaveGame() override
    {
        journal.push_back("save");
        return true;
    }
    void RemoveGameString(const str& name) override { journal.push_back("remove " + std::string(name.c_str())); }
    str GetCurrentSceneName() override { return "bakery2"; }

    std::vector<std::string> journal;
    bool loads = true;
};

// The dialog scripts keep what their list function was given.
constexpr const char* kListRecorder = R"(
function Keep(current, count, names)
  local parts = {}
  for i, n in ipairs(names) do parts[i] = n end
  gList = current .. " " .. count .. " [" .. table.concat(parts, "|") .. "]"
end
UpdateSceneList = Keep
UpdatePlayerChoices = Keep
)";

class ChooseScreensTest : public MenuFixture {
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        ClearSceneCatalogue();
        tCursorRegistry::Instance().Clear();
        Run(kListRecorder);
    }
    void TearDown() override
    {
        SetGameWorld(nullptr);
        ClearSceneCatalogue();
        ClearAwardCatalogue();
        tCursorRegistry::Instance().Clear();
        MenuFixture::TearDown();
    }
    bool Load(const std::string& text) { return LoadSceneCatalogueFromText(text.data(), text.size(), "test.lua"); }
    std::string Entries()
    {
        std::string out;
        for (const tSceneDesc& d : GetSceneCatalogue())
            out += std::string("(") + d.name.c_str() + "," + d.scene.c_str() + "," + d.folder.c_str() + ")";
        return out;
    }
};

TEST_F(ChooseScreensTest, CatalogueReadsBothEntryFormsCursorsAndAwardsAndStopsAtAHole)
{
    ASSERT_TRUE(Load(R"(
scenelist = { "park", { "Bakery", "quest/bakery/", "bakery2" }, 7, "after" }
cursorlist = { { "hand", "cursor/hand", 3, 4, true }, { "plain", "cursor/plain" }, "stop", { "late", "x" } }
awardlist = { { "a", 10 } }
)"));
    EXPECT_EQ(Entries(), "(park,park,quest/)(Bakery,bakery2,quest/bakery/)");
    EXPECT_EQ(Global("kSceneCount"), "2");
    const tSceneDesc& bakery = GetSceneCatalogue()[1];
    EXPECT_EQ(std::string((bakery.folder + bakery.scene + ".lua").c_str()), "quest/bakery/bakery2.lua");
    tCursorRegistry& cursors = tCursorRegistry::Instance();
    EXPECT_TRUE(cursors.HasCursor("hand"));
    EXPECT_TRUE(cursors.HasCursor("plain"));
    EXPECT_FALSE(cursors.HasCursor("late"));
    EXPECT_EQ(AwardNameAt(0), str("a"));

    ASSERT_TRUE(Load("scenelist = { 'a', nil, 'c' }"));
    EXPECT_EQ(Entries(), "(a,a,quest/)");
    EXPECT_EQ(Global("kSceneCount"), "1");
}

TEST_F(ChooseScreensTest, ScriptsThatFailRunTooLongOrAreMissingChangeNothing)
{
    ASSERT_TRUE(Load("scenelist = { 'park' }"));
    std::string huge(size_t(kMaxSceneListBytes) + 1, ' ');
    const std::string bad[] = {
        "scenelist = { 'x' } error('broken')",
        "scenelist = { 'x' } while true do end",
        "scenelist = { 'x' } local function f() return f() end f()",
        "scenelist = {",
        huge,
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(Load(text)) << text.substr(0, 40);
        EXPECT_EQ(Entries(), "(park,park,quest/)") << text.substr(0, 40);
    }
    // No file at all: nothing read, "kSceneCount" not set.
    ClearSceneCatalogue();
    Run("kSceneCount = nil");
    EXPECT_FALSE(LoadSceneCatalogue());
    EXPECT_EQ(Global("kSceneCount"), "nil");
    AddFile("quest/scenelist.lua", "scenelist = { 'park', 'mall' }");
    EXPECT_TRUE(LoadSceneCatalogue());
    EXPECT_EQ(Global("kSceneCount"), "2");
}

TEST_F(ChooseScreensTest, SceneListReachesTheDialogAsLuaValuesAndSelectionFollowsTheToggledButton)
{
    // Names that would break or run as code if spliced into Lua text.
    ASSERT_TRUE(Load(R"(scenelist = { "park", { "O'Neil \"Bakery\"", "quest/", "b" }, { "]] os.exit() --[[", "quest/", "c" } })"));
    SetCurrentScene(1);
    TWindow* dialog = Open(R"(
MakeDialog {
  TChooseScene { name = "chooser", x = 0, y = 0, w = 300, h = 300,
    Button { name = "button0", x = 0, y = 0, w = 10, h = 10 },
    Button { name = "button1", x = 0, y = 20, w = 10, h = 10 },
    Button { name = "button2", x = 0, y = 40, w = 10, h = 10 },
  },
}
)");
    EXPECT_EQ(Global("gList"), "1 3 [park|O'Neil \"Bakery\"|]] os.exit() --[[]");
    auto* button2 = WindowCast<TButton>(dialog->FindChild("button2", -1));
    ASSERT_NE(button2, nullptr);
    EXPECT_EQ(Call("GetCurrentSelectedScene"), "-1") << "no button toggled: none";
    button2->SetToggleState(true);
    EXPECT_EQ(Call("GetCurrentSelectedScene"), "2");
    Call("SetCurrentScene", 2);
    EXPECT_EQ(GetCurrentSceneIndex(), 2);

    // After the window is gone its bound global answers nothing; the
    // process-wide ones go on working.
    Close();
    EXPECT_EQ(Call("GetCurrentSelectedScene"), "nil");
    Call("SetCurrentScene", 0);
    EXPECT_EQ(GetCurrentSceneIndex(), 0);
}

TEST_F(ChooseScreensTest, JumpsGoThroughTheWorldAndRefuseIndicesOutsideTheCatalogue)
{
    ASSERT_TRUE(Load(R"(scenelist = { "park", { "Bakery", "quest/bakery/", "bakery2" } })"));
    CreateProfileManager();
    Run("CreateNewUser('Ann')");
    Open("MakeDialog { TChooseScene { name = 'chooser', x = 0, y = 0, w = 10, h = 10 } }");

    // Without a world nothing loads; the choice itself still changes.
    EXPECT_EQ(Call("JumpToScene", 1), "false");
    EXPECT_EQ(GetCurrentSceneIndex(), 1);

    JumpWorld world;
    SetGameWorld(&world);
    // Games load for -2: the store's current player, this copy's own by id.
    struct Case {
        const char* call;
        int index;
        const char* answer;
        int sceneAfter;
        std::vector<std::string> journal;
    } cases[] = {
        {"JumpToScene", 0, "true", 0, {"record park", "load park 0"}},
        {"JumpToScene", 2, "false", 0, {}},
        {"JumpToScene", -1, "false", 0, {}},
        {"StartAtScene", 1, "true", 1, {"game -2 full", "record bakery2", "load bakery2 0"}},
        {"StartAtScene", 5, "false", 1, {}},
    };
    for (const Case& c : cases) {
        world.journal.clear();
        EXPECT_EQ(Call(c.call, c.index), c.answer) << c.call << " " << c.index;
        EXPECT_EQ(GetCurrentSceneIndex(), c.sceneAfter) << c.call << " " << c.index;
        EXPECT_EQ(world.journal, c.journal) << c.call << " " << c.index;
    }

    world.journal.clear();
    EXPECT_EQ(Call("JumpToActivity", std::string("cookie")), "true");
    Run("s1 = SetStartMode(1); s2 = SetStartMode(2); s4 = SetStartMode(4); s5 = SetStartMode(5)");
    EXPECT_EQ(Global("s1") + Global("s2") + Global("s4") + Global("s5"), "truetruetruefalse");
    EXPECT_EQ(world.journal, (std::vector<std::string>{"load cookie 0", "game -2 new", "record park", "load park 0",
                                                       "save", "game -2 full", "remove activity_mode_name",
                                                       "load bakery2 0", "game -2 full"}));
    // A new game whose first scene does not load is not saved.
    world.loads = false;
    world.journal.clear();
    EXPECT_FALSE(StartNewGame());
    EXPECT_EQ(world.journal, (std::vector<std::string>{"game -2 new", "record park", "load park 0"}));
}

constexpr const char* kPlayerDialog = R"(
MakeDialog {
  TChoosePlayer { name = "players", x = 0, y = 0, w = 300, h = 300,
    Button { name = "button0", x = 0, y = 0, w = 10, h = 10 },
    Button { name = "button3", x = 0, y = 20, w = 10, h = 10 },
    Button { name = "button10", x = 0, y = 40, w = 10, h = 10 },
  },
}
)";

TEST_F(ChooseScreensTest, PlayerListHoldsAtMostTenNamesTheFullCountAndHostileNamesByteForByte)
{
    CreateProfileManager();
    tProfileManager& profiles = *tProfileManager::Get();
    TWindow* dialog = Open(kPlayerDialog);
    EXPECT_EQ(Global("gList"), "-1 0 []");
    EXPECT_EQ(Call("GetCurrentSelectedUser"), "-1");
    EXPECT_EQ(Call("GetSelectedPlayerName"), "");

    profiles.CreateNewUser("O'Neil");
    profiles.CreateNewUser("Say \"hi\"', os.exit(), '");
    Call("SetPlayerChoices");
    EXPECT_EQ(Global("gList"), "1 2 [O'Neil|Say \"hi\"', os.exit(), ']");

    for (int i = 2; i < 12; ++i) profiles.CreateNewUser(str(("P" + std::to_string(i)).c_str()));
    Call("SetPlayerChoices");
    EXPECT_EQ(Global("gList"), "11 12 [O'Neil|Say \"hi\"', os.exit(), '|P2|P3|P4|P5|P6|P7|P8|P9]");

    // Selection: the first toggled button of 0..9, none (-1) when no
    // button is toggled; button10 is no player.
    WindowCast<TButton>(dialog->FindChild("button10", -1))->SetToggleState(true);
    EXPECT_EQ(Call("GetCurrentSelectedUser"), "-1");
    EXPECT_EQ(Call("GetSelectedPlayerName"), "");
    EXPECT_EQ(Call("IsListedPlayersGameSaved", -1), "false");
    WindowCast<TButton>(dialog->FindChild("button3", -1))->SetToggleState(true);
    EXPECT_EQ(Call("GetCurrentSelectedUser"), "3");
    EXPECT_EQ(Call("GetSelectedPlayerName"), "P3");

    Close();
    Run("gList = 'untouched'");
    EXPECT_EQ(Call("SetPlayerChoices"), "nil");
    EXPECT_EQ(Call("GetSelectedPlayerName"), "nil");
    EXPECT_EQ(Global("gList"), "untouched");
}

// Another copy of the game on the folder removes the named player.
void RemoveInAnotherCopy(const char* name)
{
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        TPrefsDB copy(true);
        for (int u = 0; u < copy.GetNumUsers(); ++u)
            if (copy.GetString("name", "", u) == str(name)) copy.DeleteUser(u);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string PlayerNames(tProfileManager& profiles)
{
    std::string names;
    for (int i = 0; i < profiles.GetNumUsers(); ++i) names += std::string(profiles.GetUserName(i).c_str()) + " ";
    return names;
}

// The screen lists Ann, Bob, Cat and Dan; another copy then removes players
// behind it. Choosing and deleting act on the player listed at the button,
// by who she is: deleting Bob removes Bob (not Cat, now at his place),
// choosing Cat makes Cat current, and a player another copy removed is
// neither chosen nor deleted, nor anyone else in her place.
TEST_F(ChooseScreensTest, ChoosingAndDeletingActOnThePlayerListedWhileAnotherCopyRemovesPlayers)
{
    CreateProfileManager();
    tProfileManager& profiles = *tProfileManager::Get();
    for (const char* name : {"Ann", "Bob", "Cat", "Dan"}) profiles.CreateNewUser(name);
    profiles.SetCurrentUser(1);
    Open(kPlayerDialog);
    EXPECT_EQ(Global("gList"), "1 4 [Ann|Bob|Cat|Dan]");

    RemoveInAnotherCopy("Ann");
    Call("DeleteListedPlayer", 1);
    EXPECT_EQ(PlayerNames(profiles), "Cat Dan ");
    Call("ChooseListedPlayer", 2);
    EXPECT_EQ(profiles.GetCurrentUserName(), str("Cat"));

    RemoveInAnotherCopy("Dan");
    Call("ChooseListedPlayer", 3);
    EXPECT_EQ(profiles.GetCurrentUserName(), str("Cat"));
    Call("DeleteListedPlayer", 3);
    Call("DeleteListedPlayer", 0);
    EXPECT_EQ(PlayerNames(profiles), "Cat ");
    EXPECT_EQ(profiles.GetCurrentUserName(), str("Cat"));
}

// The screen lists Ann and Bob; then the file is replaced by another store
// whose players have the same names. The buttons name players of the old
// store: choosing and deleting act on nobody, and the new store's players
// keep their places and their saves.
TEST_F(ChooseScreensTest, PlayersListedBeforeTheFileWasReplacedAreNeitherChosenNorDeleted)
{
    CreateProfileManager();
    tProfileManager& profiles = *tProfileManager::Get();
    for (const char* name : {"Ann", "Bob"}) profiles.CreateNewUser(name);
    Open(kPlayerDialog);
    EXPECT_EQ(Global("gList"), "1 2 [Ann|Bob]");
    const std::string path = profiles.GetPrefs()->GetFilePath().c_str();
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (rename(path.c_str(), (path + ".old").c_str()) != 0) _exit(1);
        TPrefsDB copy(true);
        for (const char* name : {"Ann", "Bob"}) copy.SetString("name", name, copy.AddUser(), false);
        copy.SetString("scene", "hers", 0, false);
        _exit(copy.Commit() ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Call("ChooseListedPlayer", 0);
    EXPECT_EQ(profiles.GetCurrentUserIndex(), -1);
    Call("DeleteListedPlayer", 0);
    Call("DeleteListedPlayer", 1);
    EXPECT_EQ(PlayerNames(profiles), "Ann Bob ");
    EXPECT_STREQ(profiles.GetPrefs()->GetString("scene", "", 0).c_str(), "hers");
}

}  // namespace
