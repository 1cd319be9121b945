// The game state: variables and flags, the saved game's rows read back key
// by key from a real store file, stale list tails, full and partial loads,
// the store failing to commit, item use from the inventory, the visit
// counter, the script methods, and a saving process killed at random
// moments fifty times.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <lua.hpp>

#include "core/base/strformat.h"
#include "core/data/prefsdb.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameenums.h"
#include "game/framework/gamewindow.h"
#include "game/framework/luaobject.h"
#include "game/world/gamestate.h"
#include "support/logcapture.h"
#include "support/luaglobal.h"
#include "support/savestore.h"

using namespace TR50;
using namespace TR50Test;

namespace {

std::string S(const str& s) { return s.c_str(); }

class GamestateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetHUDState();
        tGamestate::ForgetVisitedScenes();
        store_ = prefs_.Open();
        tGamestateServices services;
        services.store = [this] { return store_.get(); };
        services.countMetric = [this](const str& counter) { metrics_.push_back(S(counter)); };
        services.playSound = [this](const str& name) { sounds_.push_back(S(name)); };
        tGamestate::SetServices(services);
    }
    void TearDown() override
    {
        tGamestate::ResetServices();
        ResetHUDState();
    }

    // The row as stored, or "<absent>".
    std::string Row(const char* key, int user)
    {
        return S(store_->GetString(str(key), str("<absent>"), user));
    }
    // Closes the store and opens the file again, so reads come from disk.
    void Reopen()
    {
        store_.reset();
        store_ = prefs_.Open();
    }

    static tInventoryItem Item(const char* cursor, const char* cantUse, bool visible = true)
    {
        tInventoryItem item;
        item.cursor = cursor;
        item.cantUse = cantUse;
        item.cursorHot = TVec2(3.0f, 4.0f);
        item.visible = visible;
        return item;
    }

    LogCapture log_;
    ScratchPrefs prefs_;
    std::unique_ptr<TPrefsDB> store_;
    tGamestate game_;
    std::vector<std::string> metrics_;
    std::vector<std::string> sounds_;
};

TEST_F(GamestateTest, SaveWritesEveryRowOfTheTable)
{
    game_.Set("zeta", -7);
    game_.Set("alpha", 1);
    game_.Set("a:b", 0);  // names with ":" are values, never parts of keys
    game_.SetString("note", "text: with colon");
    game_.SetString("empty", "gone");
    game_.SetString("empty", "");
    game_.SetScene("first", false);
    game_.SetScene("second", true);
    tInventory* bag = game_.GetInventory(BAG_INV);
    ASSERT_NE(bag, nullptr);
    EXPECT_STREQ(bag->GetBagName().c_str(), "BAG_INV");
    bag->AddItem("pie", Item("pie_cursor", "not now"), false);
    game_.UseInventory(BAG_INV, 0);
    SetDefaultInventoryWindowText("Pick something");
    SetHUDEnable(false);

    store_->AddUser();  // user 0: the save goes to user 1
    ASSERT_TRUE(game_.SaveGame(*store_, 0, 1));
    Reopen();
    const struct {
        const char* key;
        const char* value;
    } rows[] = {
        {"V:S0:I0:key", "a:b"},  {"V:S0:I0:value", "0"},     {"V:S0:I1:key", "alpha"},
        {"V:S0:I1:value", "1"},  {"V:S0:I2:key", "zeta"},    {"V:S0:I2:value", "-7"},
        {"V:S0:I3:key", ""},     {"S:S0:I0:key", "note"},    {"S:S0:I0:value", "text: with colon"},
        {"S:S0:I1:key", ""},     {"I:S0:I0:B[BAG_INV]key", "pie"}, {"I:S0:I0:B[BAG_INV]cursor", "pie_cursor"},
        {"I:S0:I1:B[BAG_INV]key", ""}, {"S0:IUSE", "pie"},
        {"S0:SCENE", "second"},  {"S0:LASTSCENE", "first"},  {"DINVTEXT", "Pick something"},
        {"HUDENABLED", "0"},
    };
    for (const auto& row : rows) EXPECT_EQ(Row(row.key, 1), row.value) << row.key;
    EXPECT_EQ(Row("V:S0:I4:key", 1), "<absent>");
    EXPECT_EQ(Row("S0:SCENE", 0), "<absent>");  // only the given user's scope

    // Nothing saved: both lists are just their ends.
    tGamestate empty;
    ASSERT_TRUE(empty.SaveGame(*store_, 2, 1));
    EXPECT_EQ(Row("V:S2:I0:key", 1), "");
    EXPECT_EQ(Row("S:S2:I0:key", 1), "");
    ASSERT_TRUE(empty.LoadGame(*store_, 2, 1, true));
    EXPECT_TRUE(empty.GetIntVars().empty());
    EXPECT_TRUE(empty.GetStringVars().empty());
}

// A name the saved lists cannot hold (the empty name marks a list's end) is
// refused with one log line, for integers and texts alike, whatever else is
// set around it; every variable accepted comes back from the save.
TEST_F(GamestateTest, NamesTheSaveCannotHoldAreRefusedAndNothingElseIsLost)
{
    struct Case {
        const char* script;  // run on the "game" object
        int refused;         // log lines expected
    };
    const Case cases[] = {
        {"game:Set('', 5)", 1},
        {"game:Set('\\0hidden', 5)", 1},
        {"game:SetString('', 'x')", 1},
        {"game:SetString('', '')", 1},
        {"gSetGameFlag('')", 1},
        {"gClearGameFlag('')", 1},
        {"game:Set('', 1) game:SetString('', 'y') game:Set('', 2)", 3},
        {"game:Set(' ', 1)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        tGamestate& game = tGamestate::Instance();
        game.Reset();
        game.Set("apple", 3);
        game.Set("zebra", -4);
        game.SetString("note", "kept");
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        LuaStack stack(L);
        RegisterLuaClasses(stack);
        game.RegisterLuaGlobals(stack);
        // A marker line first: the log folds a line equal to the one before.
        DebugOut(str(("case " + std::string(c.script)).c_str()));
        EXPECT_EQ(luaL_dostring(L, c.script), 0) << lua_tostring(L, -1);
        const std::string text = log_.Text();
        int refused = 0;
        for (size_t at = text.rfind(std::string("case ") + c.script);
             (at = text.find("cannot have the empty name", at + 1)) != std::string::npos;)
            ++refused;
        EXPECT_EQ(refused, c.refused);
        EXPECT_TRUE(game.SaveGame(*store_, 0, -1));
        tGamestate loaded;
        EXPECT_TRUE(loaded.LoadGame(*store_, 0, -1, true));
        EXPECT_EQ(loaded.GetIntVars(), game.GetIntVars());
        EXPECT_EQ(loaded.GetStringVars(), game.GetStringVars());
        EXPECT_EQ(loaded.Get("apple"), 3);
        EXPECT_EQ(loaded.Get("zebra"), -4);
        EXPECT_EQ(S(loaded.GetString("note")), "kept");
        EXPECT_EQ(game.GetIntVars().count(str()), 0u);
        game.Reset();
        lua_close(L);
    }
}

TEST_F(GamestateTest, ShorterListsLeaveStaleTailsThatLoadingIgnores)
{
    for (const char* name : {"a", "b", "c"}) game_.Set(name, 1);
    for (const char* name : {"s1", "s2", "s3"}) game_.SetString(name, "old");
    ASSERT_TRUE(game_.SaveGame(*store_, 0, 0));
    game_.Reset();
    game_.Set("n", 9);
    game_.SetString("t", "new");
    ASSERT_TRUE(game_.SaveGame(*store_, 0, 0));

    Reopen();
    EXPECT_EQ(Row("V:S0:I0:key", 0), "n");
    EXPECT_EQ(Row("V:S0:I1:key", 0), "");
    EXPECT_EQ(Row("V:S0:I2:key", 0), "c");  // the old tail stays in place
    EXPECT_EQ(Row("S:S0:I2:key", 0), "s3");

    tGamestate loaded;
    ASSERT_TRUE(loaded.LoadGame(*store_, 0, 0, true));
    EXPECT_EQ(loaded.GetIntVars(), (std::map<str, int32_t>{{"n", 9}}));
    EXPECT_EQ(loaded.GetStringVars(), (std::map<str, str>{{"t", "new"}}));
}

// A save written before the empty name was refused holds that name in row 0
// of its list (it sorts first), its value beside it, the named rows after
// it and an empty key at the end. Loading skips it and reads every other
// variable. A later save that empties a list over such rows ends it in rows
// 0 and 1, so the stale tail behind stays unread.
TEST_F(GamestateTest, OldSavesWithAnEmptyNameLoadEveryOtherVariable)
{
    const struct {
        const char* key;
        const char* value;
    } oldRows[] = {
        {"V:S0:I0:key", ""},           {"V:S0:I0:value", "5"},  {"V:S0:I1:key", "activity_a"},
        {"V:S0:I1:value", "1"},        {"V:S0:I2:key", "b"},    {"V:S0:I2:value", "-2"},
        {"V:S0:I3:key", ""},           {"S:S0:I0:key", ""},     {"S:S0:I0:value", "lost"},
        {"S:S0:I1:key", "note"},       {"S:S0:I1:value", "kept"}, {"S:S0:I2:key", ""},
        {"I:S0:I0:B[BAG_INV]key", ""}, {"S0:SCENE", "yard"},
    };
    for (const auto& row : oldRows) store_->SetString(str(row.key), str(row.value), 0, false);
    ASSERT_TRUE(store_->Commit());
    Reopen();

    const std::map<str, int32_t> ints{{"activity_a", 1}, {"b", -2}};
    const std::map<str, str> texts{{"note", "kept"}};
    tGamestate loaded;
    ASSERT_TRUE(loaded.LoadGame(*store_, 0, 0, true));
    EXPECT_EQ(loaded.GetIntVars(), ints);
    EXPECT_EQ(loaded.GetStringVars(), texts);
    EXPECT_EQ(S(loaded.GetCurrentScene()), "yard");
    tGamestate partial;
    ASSERT_TRUE(partial.LoadGame(*store_, 0, 0, false));
    EXPECT_EQ(partial.GetIntVars(), (std::map<str, int32_t>{{"activity_a", 1}}));

    // Saved again, the save no longer holds the empty name and reads the same.
    ASSERT_TRUE(loaded.SaveGame(*store_, 0, 0));
    EXPECT_EQ(Row("V:S0:I0:key", 0), "activity_a");
    tGamestate again;
    ASSERT_TRUE(again.LoadGame(*store_, 0, 0, true));
    EXPECT_EQ(again.GetIntVars(), ints);
    EXPECT_EQ(again.GetStringVars(), texts);

    // Empty lists saved over the old rows read as empty.
    tGamestate none;
    ASSERT_TRUE(none.SaveGame(*store_, 0, 0));
    EXPECT_EQ(Row("V:S0:I1:key", 0), "");
    tGamestate reloaded;
    ASSERT_TRUE(reloaded.LoadGame(*store_, 0, 0, true));
    EXPECT_TRUE(reloaded.GetIntVars().empty());
    EXPECT_TRUE(reloaded.GetStringVars().empty());
}

TEST_F(GamestateTest, FullAndPartialLoads)
{
    game_.Set("activity_score", 40);
    game_.Set("activityscore", 1);
    game_.Set("my_activity_x", 2);
    game_.Set("flag", 1);
    game_.SetString("activity_mode_name", "story");
    game_.GetInventory(BAG_INV)->AddItem("pie", Item("pie_cursor", ""), false);
    game_.SetScene("saved_last", false);
    game_.SetScene("saved_scene", true);
    SetDefaultInventoryWindowText("saved text");
    SetHUDEnable(false);
    ASSERT_TRUE(game_.SaveGame(*store_, 0, 0));

    // What a running game has before loading.
    auto prepare = [](tGamestate& g) {
        g.SetScene("before_last", false);
        g.SetScene("before", true);
        g.Set("stale", 5);
        g.SetString("stale", "x");
        SetDefaultInventoryWindowText("before text");
        SetHUDEnable(true);
    };

    tGamestate partial;
    prepare(partial);
    ASSERT_TRUE(partial.LoadGame(*store_, 0, 0, false));
    EXPECT_EQ(partial.GetIntVars(), (std::map<str, int32_t>{{"activity_score", 40}}));
    EXPECT_TRUE(partial.GetStringVars().empty());
    EXPECT_EQ(partial.GetInventory(BAG_INV)->GetCount(), 0);
    EXPECT_EQ(S(partial.GetCurrentScene()), "before");
    EXPECT_EQ(S(partial.GetLastScene()), "before_last");
    EXPECT_EQ(S(GetDefaultInventoryWindowText()), "before text");
    EXPECT_TRUE(IsHUDEnabled());

    tGamestate full;
    prepare(full);
    ASSERT_TRUE(full.LoadGame(*store_, 0, 0, true));
    EXPECT_EQ(full.GetIntVars().size(), 4u);
    EXPECT_EQ(full.Get("stale"), 0);
    EXPECT_EQ(S(full.GetString("activity_mode_name")), "story");
    ASSERT_NE(full.GetInventory(BAG_INV)->FindItem("pie"), nullptr);
    EXPECT_EQ(S(full.GetInventory(BAG_INV)->FindItem("pie")->cursor), "pie_cursor");
    EXPECT_EQ(S(full.GetCurrentScene()), "saved_scene");
    EXPECT_EQ(S(full.GetLastScene()), "saved_last");
    EXPECT_EQ(S(GetDefaultInventoryWindowText()), "saved text");
    EXPECT_FALSE(IsHUDEnabled());
    EXPECT_EQ(full.GetInvUsageBag(), -1);

    // A user with no saved game loads an empty state; a missing
    // "HUDENABLED" means enabled.
    store_->SetString("S0:SCENE", "lone", 1, true);
    tGamestate bare;
    prepare(bare);
    SetHUDEnable(false);
    ASSERT_TRUE(bare.LoadGame(*store_, 0, 1, true));
    EXPECT_TRUE(bare.GetIntVars().empty());
    EXPECT_EQ(S(bare.GetCurrentScene()), "lone");
    EXPECT_EQ(S(bare.GetLastScene()), "");
    EXPECT_TRUE(IsHUDEnabled());
}

// The item in hand when the game was saved is in hand again after loading,
// from the bag that holds it and with its pointer image registered under
// its key (a new process has none), so that a click on its slot puts it
// back as for any held item; a saved key that no bag holds leaves the hand
// empty, with a log line.
TEST_F(GamestateTest, TheSavedItemInHandIsHeldAgainWithItsPointer)
{
    struct Case {
        const char* name;
        const char* held;      // the saved key of the item in hand
        bool inBag;            // whether the saved bag holds it
        const char* expected;  // the item in hand after loading
        int bag;
    } cases[] = {
        {"held from the bag", "pie_saved", true, "pie_saved", BAG_INV},
        {"held but in no bag", "ghost_saved", false, "", -1},
        {"nothing held", "", true, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tGamestate saved;
        if (c.inBag && *c.held) saved.GetInventory(BAG_INV)->AddItem(c.held, Item("pie_cursor", ""), false);
        saved.SetScene("kitchen", false);
        EXPECT_TRUE(saved.SaveGame(*store_, 0, 0));
        if (*c.held) store_->SetString("S0:IUSE", c.held, 0, true);
        tCursorRegistry::Instance().Clear();

        tGamestate loaded;
        EXPECT_TRUE(loaded.LoadGame(*store_, 0, 0, true));
        EXPECT_EQ(S(loaded.GetInvUsage()), c.expected);
        EXPECT_EQ(loaded.GetInvUsageBag(), c.bag);
        tCursorSpec* cursor = tCursorRegistry::Instance().Find(c.held);
        if (*c.expected) {
            EXPECT_NE(cursor, nullptr) << "no pointer image for the item in hand";
            if (!cursor)
                continue;
            EXPECT_EQ(S(cursor->image), "pie_cursor");
            EXPECT_EQ(cursor->hotSpot, TVec2(3.0f, 4.0f));
            // The first use of its slot puts it back.
            loaded.UseInventory(BAG_INV, 0);
            EXPECT_EQ(S(loaded.GetInvUsage()), "");
        } else {
            EXPECT_EQ(cursor, nullptr);
        }
        if (*c.held) {
            EXPECT_EQ(log_.Contains(std::string(c.held) + ", is in no bag"), !c.inBag) << log_.Text();
        }
    }
    tCursorRegistry::Instance().Clear();
}

TEST_F(GamestateTest, CurrentUserSavesAndClearingTheSceneEndsTheSavedGame)
{
    // Without "curuser" the installation's global scope takes the save,
    // but nobody has a saved game: with no player there is none to read.
    game_.SetScene("kitchen", false);
    EXPECT_FALSE(game_.HasSavedGameForUser(-2));
    ASSERT_TRUE(game_.SaveGame());
    EXPECT_EQ(Row("S0:SCENE", -1), "kitchen");
    EXPECT_FALSE(game_.HasSavedGameForUser(-2));
    game_.Set("kept", 1);
    ASSERT_TRUE(game_.LoadGameForUser(-2, true));
    EXPECT_EQ(game_.Get("kept"), 0) << "nobody's load starts a new game";
    EXPECT_EQ(S(game_.GetCurrentScene()), "");
    game_.SetScene("kitchen", false);

    store_->SetString("name", "p0", 0, false);
    store_->SetString("name", "p1", 1, false);
    store_->SetInt("curuser", 1, -1, true);
    EXPECT_FALSE(game_.HasSavedGameForUser(-2));
    game_.SetScene("garden", true);
    ASSERT_TRUE(game_.SaveGame());
    EXPECT_EQ(Row("S0:SCENE", 1), "garden");
    EXPECT_EQ(Row("S0:LASTSCENE", 1), "kitchen");
    EXPECT_TRUE(game_.HasSavedGame(*store_, 0, 1));

    // A number that names no player adds none: the globals take the save.
    store_->SetInt("curuser", 7, -1, true);
    game_.SetScene("porch", false);
    ASSERT_TRUE(game_.SaveGame());
    EXPECT_EQ(store_->GetNumUsers(), 2);
    EXPECT_EQ(Row("S0:SCENE", -1), "porch");
    store_->SetInt("curuser", 1, -1, true);

    ASSERT_TRUE(game_.ClearSavedScene());
    EXPECT_EQ(S(game_.GetCurrentScene()), "");
    EXPECT_FALSE(game_.HasSavedGameForUser(-2));

    tGamestate::SetServices(tGamestateServices{});
    EXPECT_FALSE(game_.SaveGame());
    EXPECT_TRUE(log_.Contains("no preferences store"));
}

// Another connection reads the file, so the store cannot commit: the save
// says so with one line, and the next save after the reader goes through.
TEST_F(GamestateTest, SaveReportsAStoreThatCannotCommit)
{
    ASSERT_TRUE(game_.SaveGame(*store_, 0, 0));  // the file exists
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(prefs_.DbPath().c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM globals;", nullptr, nullptr, nullptr), SQLITE_OK);

    game_.Set("progress", 2);
    game_.SetScene("attic", false);
    const int before = log_.LineCount();
    EXPECT_FALSE(game_.SaveGame(*store_, 0, 0));
    EXPECT_TRUE(log_.Contains("Saved game: the store could not save slot 0 of user 0")) << log_.Text();
    EXPECT_EQ(log_.LineCount() - before, 2) << log_.Text();  // the store's line and ours

    sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    ASSERT_TRUE(game_.SaveGame(*store_, 0, 0));
    Reopen();
    tGamestate loaded;
    ASSERT_TRUE(loaded.LoadGame(*store_, 0, 0, true));
    EXPECT_EQ(loaded.Get("progress"), 2);
    EXPECT_EQ(S(loaded.GetCurrentScene()), "attic");
}

TEST_F(GamestateTest, LoadingStopsAtTheListBound)
{
    // An endless-looking list: one entry past the bound, no end marker.
    TPrefsDB::Change change(*store_);
    for (int i = 0; i <= kMaxSavedListEntries; ++i) {
        change.SetString(SaveKeyIntVar(0, i) + "key", StrFormat("v%d", i), 0);
    }
    ASSERT_TRUE(change.Commit());
    tGamestate loaded;
    ASSERT_TRUE(loaded.LoadGame(*store_, 0, 0, true));
    EXPECT_EQ(int(loaded.GetIntVars().size()), kMaxSavedListEntries);
    EXPECT_EQ(loaded.Get(StrFormat("v%d", kMaxSavedListEntries)), 0);
    EXPECT_TRUE(log_.Contains("holds more than 100000 entries")) << log_.Text();
}

TEST_F(GamestateTest, UsingItemsFromTheInventory)
{
    tInventory* bag = game_.GetInventory(BAG_INV);
    bag->AddItem("b_key", Item("cur_b", "b says no"), false);
    bag->AddItem("a_key", Item("cur_a", "a says no", false), false);
    bag->AddItem("c_key", Item("cur_c", ""), false);
    tCursorRegistry::Instance().Clear();

    EXPECT_EQ(S(game_.GetInvUsage_CantUse()), "");
    EXPECT_EQ(game_.GetInvUsageItem(), nullptr);
    EXPECT_FALSE(game_.CanUseInventory(BAG_INV, 0));  // a_key is hidden
    EXPECT_TRUE(game_.CanUseInventory(BAG_INV, 1));
    EXPECT_FALSE(game_.CanUseInventory(BAG_INV, 3));
    EXPECT_FALSE(game_.CanUseInventory(BAG_NONE, 1));

    game_.UseInventory(BAG_INV, 1);
    EXPECT_EQ(S(game_.GetInvUsage()), "b_key");
    EXPECT_EQ(S(game_.GetInvUsage_CantUse()), "b says no");
    const tCursorSpec* cursor = tCursorRegistry::Instance().Find("b_key");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(S(cursor->image), "cur_b");
    EXPECT_EQ(cursor->hotSpot.x, 3.0f);
    EXPECT_EQ(cursor->hotSpot.y, 4.0f);

    // A second use from the same bag cancels, whatever the index.
    game_.UseInventory(BAG_INV, 2);
    EXPECT_EQ(S(game_.GetInvUsage()), "");
    EXPECT_EQ(game_.GetInvUsageBag(), -1);
    game_.UseInventory(BAG_INV, -5);  // below 0: the first key
    EXPECT_EQ(S(game_.GetInvUsage()), "a_key");

    EXPECT_TRUE(sounds_.empty());
    game_.DropInvUsage();
    EXPECT_EQ(sounds_, std::vector<std::string>{"drop_item"});
    EXPECT_EQ(S(game_.GetInvUsage()), "");
    game_.DropInvUsage();
    EXPECT_EQ(sounds_.size(), 1u);
}

TEST_F(GamestateTest, VariablesFlagsAndVisits)
{
    game_.Set("x", 1);
    game_.Set("x", 0);
    EXPECT_EQ(game_.Get("x"), 0);
    EXPECT_EQ(game_.GetIntVars().count("x"), 1u);  // kept, saved as 0
    EXPECT_EQ(game_.Get("missing"), 0);
    game_.SetString("t", "v");
    game_.SetString("t", "");
    EXPECT_EQ(game_.GetStringVars().count("t"), 0u);

    game_.SetReturnFromScene("hall");
    EXPECT_EQ(game_.Get("canreturnfromscene"), 1);
    EXPECT_EQ(S(game_.GetReturnFromScene()), "hall");
    game_.ClearReturnFromScene();
    EXPECT_EQ(game_.Get("canreturnfromscene"), 0);
    EXPECT_EQ(S(game_.GetReturnFromScene()), "hall");

    // Visits count once per scene per process; Reset keeps the scenes.
    metrics_.clear();
    game_.SetScene("visit_once_a", true);
    game_.SetScene("visit_once_a", true);
    game_.SetScene("visit_once_b", true);
    game_.Reset();
    game_.SetScene("visit_once_a", true);
    EXPECT_EQ(metrics_, (std::vector<std::string>{"NumLocations", "NumLocations"}));
    EXPECT_EQ(S(game_.GetCurrentScene()), "visit_once_a");
    EXPECT_EQ(S(game_.GetLastScene()), "visit_once_b");
}

TEST_F(GamestateTest, ScriptMethodsAndFlagGlobals)
{
    tGamestate& game = tGamestate::Instance();
    game.Reset();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaStack stack(L);
    RegisterLuaClasses(stack);
    game.RegisterLuaGlobals(stack);
    const char* script = R"(
        gSetGameFlag("door")
        gSetGameFlag("lamp")
        gClearGameFlag("lamp")
        door = gGetGameFlag("door")
        lamp = gGetGameFlag("lamp")
        game:Set("coins", 12)
        coins = game:Get("coins")
        game:SetString("who", "tilly")
        who = game:GetString("who")
        game:SetReturnFromScene("porch")
        saved = game:SaveGame()
        usage = game:GetInvUsage()
        bagtype = type(BAG_INV) .. " " .. tostring(BAG_INV.this ~= nil)
        methods = 0
        for _, name in ipairs({"GetLastScene", "GetCurrentScene", "SetReturnFromScene", "UseInventory",
            "CanUseInventory", "GetInvUsage", "ClearInvUsage", "GetInvUsage_CantUse", "GetString", "SetString",
            "Set", "Get", "SaveGame", "EarnAward", "HasAward", "GetTime", "SetScore"}) do
            if type(game[name]) == "function" then methods = methods + 1 end
        end
    )";
    ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    EXPECT_EQ(LuaGlobalText(L, "door"), "true");
    EXPECT_EQ(LuaGlobalText(L, "lamp"), "false");
    EXPECT_EQ(LuaGlobalText(L, "coins"), "12");
    EXPECT_EQ(LuaGlobalText(L, "who"), "tilly");
    EXPECT_EQ(LuaGlobalText(L, "saved"), "true");
    EXPECT_EQ(LuaGlobalText(L, "usage"), "");
    EXPECT_EQ(LuaGlobalText(L, "bagtype"), "table true");
    EXPECT_EQ(LuaGlobalText(L, "methods"), "17");
    EXPECT_EQ(game.Get("lamp"), 0);
    EXPECT_EQ(game.GetIntVars().count("lamp"), 1u);
    EXPECT_EQ(Row("S:S0:I0:key", -1), "returnfromscene");
    lua_close(L);
    game.Reset();
}

// --- A saving process killed at random moments ---

// State n: "n" and 1 + n % 5 more integers holding n, 1 + n % 3 texts
// naming n, the scenes n and n - 1, and the inventory text naming n. The
// lists shrink and grow from one state to the next.
void MakeState(tGamestate& g, int n)
{
    g.Reset();
    g.Set("n", n);
    for (int i = 0; i < 1 + n % 5; ++i) g.Set(StrFormat("v%d", i), n);
    for (int i = 0; i < 1 + n % 3; ++i) g.SetString(StrFormat("s%d", i), StrFormat("text %d", n));
    g.SetScene(StrFormat("scene_%d", n - 1), false);
    g.SetScene(StrFormat("scene_%d", n), true);
    SetDefaultInventoryWindowText(StrFormat("inv %d", n));
}

// Empty when the loaded state is state n, whole; else what differs.
std::string CheckState(const tGamestate& g, int n)
{
    tGamestate expected;
    MakeState(expected, n);
    std::string problems;
    if (g.GetIntVars() != expected.GetIntVars()) problems += " integers";
    if (g.GetStringVars() != expected.GetStringVars()) problems += " texts";
    if (!(g.GetCurrentScene() == expected.GetCurrentScene())) problems += " scene";
    if (!(g.GetLastScene() == expected.GetLastScene())) problems += " last scene";
    if (!(GetDefaultInventoryWindowText() == StrFormat("inv %d", n))) problems += " inventory text";
    return problems;
}

// Continues from the saved state's number and saves state after state,
// telling the parent each number once its save is committed.
[[noreturn]] void SaveUntilKilled(int doneFd)
{
    TPrefsDB store(true);
    tGamestate g;
    g.LoadGame(store, 0, 0, true);
    for (int n = g.Get("n") + 1;; ++n) {
        MakeState(g, n);
        if (!g.SaveGame(store, 0, 0)) _exit(3);
        int32_t message = n;
        if (write(doneFd, &message, sizeof message) != sizeof message) _exit(4);
    }
}

// Reads one number from the child; false at its end or when it hangs (the
// bound only guards against a stuck child, no result depends on it).
bool ReadNumber(int fd, int32_t& n)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return false;
    return read(fd, &n, sizeof n) == sizeof n;
}

TEST_F(GamestateTest, KilledWhileSavingLeavesOneWholeSave)
{
    store_.reset();  // no connection crosses the fork
    std::mt19937 random(20261214);
    int32_t lastCommitted = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int pipeFds[2];
        // Without a pipe or a child process no round can run.
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            SaveUntilKilled(pipeFds[1]);
        }
        close(pipeFds[1]);
        // Let a random number of saves through, then kill after a random
        // amount of work, so the kill falls anywhere inside a save.
        const int saves = 1 + int(random() % 3);
        int32_t n = 0;
        for (int i = 0; i < saves; ++i) EXPECT_TRUE(ReadNumber(pipeFds[0], n)) << "round " << round;
        volatile uint32_t spin = 0;
        const uint32_t work = random() % 20000000;
        for (uint32_t i = 0; i < work; ++i) spin = spin + i;
        kill(child, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
        int32_t more = 0;
        while (read(pipeFds[0], &more, sizeof more) == sizeof more) n = more;
        close(pipeFds[0]);
        EXPECT_GT(n, lastCommitted);
        lastCommitted = n;

        auto store = prefs_.Open();
        tGamestate loaded;
        const bool restored = loaded.LoadGame(*store, 0, 0, true);
        EXPECT_TRUE(restored);
        if (!restored)
            continue;
        const int found = loaded.Get("n");
        // The last reported save, or the one being written when killed.
        EXPECT_TRUE(found == n || found == n + 1) << "round " << round << ": " << found << " after " << n;
        EXPECT_EQ(CheckState(loaded, found), "") << "round " << round << " state " << found;
        lastCommitted = found;
    }
    EXPECT_FALSE(log_.Contains("damaged")) << log_.Text();
}

// Another copy of the game saves the same player's game as this copy loads
// it (its commit tried at the load's read, which reads every value at once):
// the load gets one save whole, never rows of both; the other copy's save is
// not lost (held off by the load, it lands once the load is over), and this
// copy's next load reads it, not what this copy saved and still holds.
TEST_F(GamestateTest, ALoadReadsOneSaveWholeWhileAnotherCopySavesTheSamePlayer)
{
    store_->SetString("name", "Ann", 0, false);
    store_->SetInt("curuser", 0, -1, true);
    const char* const names[] = {"a", "b", "c", "d", "e"};
    for (const char* name : names) game_.Set(name, 1);
    game_.SetScene("first", false);
    ASSERT_TRUE(game_.SaveGame(*store_, 0, 0));
    auto seen = [&names](const tGamestate& game) {
        std::string text;
        for (const char* name : names) text += std::to_string(game.Get(name));
        return text + S(game.GetCurrentScene());
    };

    // The other copy is started before the load (no lock held then) and
    // saves when the load's hook tells it to.
    int start[2], result[2], go[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        close(start[1]);
        close(result[0]);
        close(go[1]);
        char byte = 0;
        if (read(start[0], &byte, 1) != 1) _exit(2);
        TPrefsDB::SetLockWaitMs(0);  // a commit the load holds off fails at once
        tGamestate copy;
        for (const char* name : names) copy.Set(name, 2);
        copy.SetScene("second", false);
        TPrefsDB db(true);
        bool saved = copy.SaveGame(db, 0, 0);
        (void)!write(result[1], saved ? "s" : "w", 1);
        // Refused while the load held the file: saved again once it is free.
        if (!saved && read(go[0], &byte, 1) == 1) saved = copy.SaveGame(db, 0, 0);
        _exit(saved ? 0 : 1);
    }
    close(start[0]);
    close(result[1]);
    close(go[0]);
    int reads = 0;
    char otherSaved = 0;
    TPrefsDB::SetReadHook([&] {
        if (++reads != 1) return;
        (void)!write(start[1], "x", 1);
        (void)!read(result[0], &otherSaved, 1);
    });
    tGamestate loaded;
    const bool ok = loaded.LoadGame(*store_, 0, 0, true);
    TPrefsDB::SetReadHook(nullptr);
    if (otherSaved == 'w') (void)!write(go[1], "g", 1);  // it waits for this byte only then
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    for (int fd : {start[1], result[0], go[1]}) close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other copy's save was lost";
    EXPECT_TRUE(ok);
    const std::string got = seen(loaded);
    EXPECT_TRUE(got == "11111first" || got == "22222second") << got << " (other copy: " << otherSaved << ")";

    tGamestate again;
    ASSERT_TRUE(again.LoadGame(*store_, 0, 0, true));
    EXPECT_EQ(seen(again), "22222second");
}

}  // namespace
