// The inventory: key order and the index queries, the script methods (the
// item description, notices, the item in use, visibility and overtext), and
// the saved rows in a real preferences store in a scratch folder: the round
// trip key by key, the end of the list, stale rows behind it, and damaged
// or missing rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/data/prefsdb.h"
#include "framework/game_fixture.h"
#include "game/framework/gameworld.h"
#include "game/framework/luaobject.h"
#include "game/world/iconstrip.h"
#include "game/world/inventory.h"
#include "game/world/scene.h"
#include "game/world/world.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Puts a C++ bag into Lua as the global "inv", so the tests drive it by script and check it
// directly. The hooks start out empty, and a test installs just the ones it watches.
class InventoryTest : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        SetInventoryHooks({});
        LuaStack stack(L());
        // The classes are registered before the bag is pushed, since the script side finds the
        // methods through them.
        RegisterLuaClasses(stack);
        LuaPushObject(stack, &inventory);
        lua_setglobal(L(), "inv");
    }
    void TearDown() override
    {
        // The bag is a member and outlives this function, so it lets go of its Lua table before
        // the base fixture is torn down.
        inventory.ReleaseLuaTable();
        SetInventoryHooks({});
        GameFixture::TearDown();
    }

    // An item with every saved field set to something of its own.
    static tInventoryItem FullItem(const char* name, float seed)
    {
        tInventoryItem item;
        item.text = str(name) + " text";
        item.anim = str(name) + "_anim";
        item.barAnim = str(name) + "_bar";
        item.cursor = str(name) + "_cursor";
        item.cantUse = str(name) + " cannot";
        // The fractions are there to show how saving cuts them: a rounded 1.75 would read back as
        // 2, a truncated one as 1.
        item.cursorHot = TVec2(seed + 0.75f, -seed - 0.75f);
        item.overtext = str(name) + " over";
        item.overtextColor = TColor(0.25f, seed / 10.0f, 0.5f, 0.125f);
        item.overtextOutlineColor = TColor(1.0f, 0.0f, seed / 100.0f, 1.0f);
        item.overtextOutlineSize = int(seed) + 2;
        item.overtextFlags = int(seed) * 16 + 5;
        // These two are not written to the store, and they are set away from their defaults so
        // that the round trip can prove it.
        item.visible = false;
        item.flash = 2;
        return item;
    }

    // Reads a colour row raw: four floats of 4 bytes make the 16. GetBytes answers 0 when it
    // succeeds.
    static std::vector<uint8_t> ColorBytes(TPrefsDB& store, const str& key)
    {
        std::vector<uint8_t> bytes(16);
        EXPECT_EQ(store.GetBytes(key, bytes.data(), 16, 0), 0) << key.c_str();
        return bytes;
    }

    // Builds the expected bytes by shifting, lowest byte first, so the result does not depend on
    // the machine's own byte order. For 0.5f, with the bits 0x3F000000, it appends 00 00 00 3F.
    static std::vector<uint8_t> LittleEndian(std::initializer_list<float> values)
    {
        std::vector<uint8_t> out;
        for (float v : values) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(bits >> (8 * b)));
        }
        return out;
    }

    tInventory inventory{"BAG_INV", 0};
};

TEST_F(InventoryTest, KeysFollowByteOrderAndTheIndexQueriesClampAsScriptsExpect)
{
    // The keys go in unsorted; bytes order them as B, a, b, because capitals come before small
    // letters.
    for (const char* key : {"b", "a", "B"}) {
        tInventoryItem item;
        inventory.AddItem(key, item, false);
    }
    // Below the range the index is held to 0, so -7 gives the first key, but beyond the end the
    // answer is an empty key and not the last one.
    struct Case {
        int index;
        const char* key;
    } cases[] = {{-7, "B"}, {-1, "B"}, {0, "B"}, {1, "a"}, {2, "b"}, {3, ""}, {400, ""}};
    for (const Case& c : cases) {
        Run("k = inv:GetInventoryKey(" + std::to_string(c.index) + ")");
        EXPECT_EQ(Global("k"), c.key) << c.index;
    }
    // GetInventoryIndex answers -1 for an absent key, which GetInventoryKey would turn into the
    // first item, so a script has to test for it before passing it on.
    Run("ib, ia, iz, has, hasnot = inv:GetInventoryIndex('b'), inv:GetInventoryIndex('a'), "
        "inv:GetInventoryIndex('z'), inv:CheckInventory('B'), inv:CheckInventory('z')");
    EXPECT_EQ(Global("ib"), "2");
    EXPECT_EQ(Global("ia"), "1");
    EXPECT_EQ(Global("iz"), "-1");
    EXPECT_EQ(Global("has"), "true");
    EXPECT_EQ(Global("hasnot"), "false");

    // A script-made bag: no bag name, no bag value, the same methods.
    Run("made = Factory('tInventory'); first = made:GetInventoryKey(-1); made:AddInventory{key = 'x'}; "
        "made:AddInventory{key = 'w'}; wi = made:GetInventoryIndex('w')");
    // In an empty bag the clamped index 0 has no item either, so the result is empty.
    EXPECT_EQ(Global("first"), "");
    // The "w" added last sorts before "x" and takes index 0.
    EXPECT_EQ(Global("wi"), "0");
    LuaStack stack(L());
    lua_getglobal(L(), "made");
    // The pointer stays good after the pop, since the global "made" still refers to the object.
    auto* made = static_cast<baseObj*>(LuaToObject(stack, -1));
    lua_pop(L(), 1);
    ASSERT_NE(made, nullptr);
    // Must hold before the casts below, which check nothing themselves.
    ASSERT_TRUE(made->IsKindOf(tInventory::StaticClassRecord()));
    EXPECT_EQ(static_cast<tInventory*>(made)->GetBagName(), str(""));
    EXPECT_EQ(static_cast<tInventory*>(made)->GetBag(), -1);
    // The test deletes the bag the script made, unlike the fixture's own, which is a member.
    delete made;
}

TEST_F(InventoryTest, AddInventoryReadsTheDescriptionAndNoticesOnlyNewKeys)
{
    std::vector<std::string> notices;
    tInventoryHooks hooks;
    // Stands in for the string table: one label has a text, and other input comes back as it was.
    hooks.lookupText = [](const str& label) { return label == str("lbl_cake") ? str("Cake") : label; };
    // Records the bag's name with the key, which shows that the hook receives the right bag as
    // well.
    hooks.onAdded = [&](tInventory& bag, const str& key) {
        notices.push_back(std::string(bag.GetBagName().c_str()) + ":" + key.c_str());
    };
    SetInventoryHooks(hooks);

    Run("inv:AddInventory{key = 'cake', text = 'lbl_cake', anim = 'a', bar_anim = 'ba', cursor = 'cur', "
        "cantuse = 'no', overtext = '3', overtext_color = {r = 1, g = 0.5}, overtext_outline_size = 2, "
        "cursor_hot = {x = 4, y = 9}}");
    const tInventoryItem* cake = inventory.FindItem("cake");
    ASSERT_NE(cake, nullptr);
    EXPECT_EQ(cake->text, str("Cake"));
    EXPECT_EQ(cake->anim, str("a"));
    EXPECT_EQ(cake->barAnim, str("ba"));
    EXPECT_EQ(cake->cursor, str("cur"));
    EXPECT_EQ(cake->cantUse, str("no"));
    EXPECT_EQ(cake->overtext, str("3"));
    EXPECT_EQ(cake->overtextColor, TColor(1.0f, 0.5f, 0.0f, 0.0f)) << "missing components are 0";
    EXPECT_EQ(cake->overtextOutlineColor, TColor(0.0f, 0.0f, 0.0f, 0.0f)) << "a missing table is all 0";
    EXPECT_EQ(cake->overtextOutlineSize, 2);
    EXPECT_EQ(cake->cursorHot, TVec2(4.0f, 9.0f));
    EXPECT_TRUE(cake->visible);
    EXPECT_EQ(notices, std::vector<std::string>{"BAG_INV:cake"});

    // A replacement: all fields new, shown again, no notice.
    Run("inv:ShowInventory('cake', false); inv:FlashInventory('cake', 2); inv:AddInventory{key = 'cake', text = 'Pie'}");
    // Looked up again after the replacement; the earlier pointer is not relied on to stay valid.
    cake = inventory.FindItem("cake");
    EXPECT_EQ(cake->text, str("Pie"));
    EXPECT_TRUE(cake->anim.IsEmpty());
    EXPECT_TRUE(cake->visible);
    EXPECT_EQ(cake->flash, 0);
    EXPECT_EQ(notices.size(), 1u);

    // Without notice, with a trailing flag; descriptions that are no table.
    Run("inv:AddInventory({key = 'quiet'}, false); inv:AddInventory({key = 'loud'}, true); "
        "inv:AddInventory('key'); inv:AddInventory(); inv:AddInventory(false)");
    EXPECT_EQ(inventory.GetCount(), 3);
    EXPECT_EQ(notices, (std::vector<std::string>{"BAG_INV:cake", "BAG_INV:loud"}));
}

TEST_F(InventoryTest, TheWorldLooksUpOnlyLabelsAndAnnouncesNewItemsToTheMainScene)
{
    InstallGameWorld();
    EXPECT_TRUE(GetInventoryHooks().onAdded) << "the item-added notice reaches the main scene";
    // The cases without a main scene stand first, because the scene made for the first one that
    // needs it stays for the rest.
    struct Case {
        const char* description;
        bool mainScene;
        const char* want;
    } cases[] = {
        {"{key = 'a'}", false, ""},
        {"{key = 'b', text = 'A red lantern'}", false, "A red lantern"},
        {"{key = 'd'}", true, ""},
        {"{key = 'e', text = 'A red lantern'}", true, "A red lantern"},
        {"{key = 'f', text = 'lbl_room'}", true, "Room lantern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        if (c.mainScene && !GetMainSceneSlot()) {
            const bool made = GetGameWorld()->CreateMainScene();
            EXPECT_TRUE(made);
            if (!made)
                continue;
            GetMainSceneSlot()->GetStrings().SetString("lbl_room", "Room lantern");
        }
        Run(std::string("inv:AddInventory") + c.description);
        // Takes the key out of the description by position: in "{key = 'a'}" the letter is at
        // offset 8. A new case needs the same spacing and a key of one letter.
        const str key = str(c.description).Mid(8, 1);
        const tInventoryItem* item = inventory.FindItem(key);
        EXPECT_NE(item, nullptr) << c.description;
        if (!item)
            continue;
        EXPECT_EQ(item->text, str(c.want)) << c.description;
    }
    // A plain sentence or an empty text that was looked up as a label would leave this message in
    // the log.
    EXPECT_FALSE(logCapture.Contains("Missing string")) << logCapture.Text();
    // The scene is deleted through the world, so the world pointer can be dropped only afterwards.
    GetGameWorld()->DeleteMainScene();
    SetGameWorld(nullptr);
}

TEST_F(InventoryTest, AnItemWithoutAKeyIsRefusedAndTheBagSurvivesSaving)
{
    int notices = 0;
    tInventoryHooks hooks;
    hooks.onAdded = [&](tInventory&, const str&) { ++notices; };
    SetInventoryHooks(hooks);
    // An empty key is also what ends a saved list, and by byte order it would come first. If such
    // an item got in, a load would stop at it and lose the apple behind it.
    Run("inv:AddInventory{key = 'apple'}; inv:AddInventory{text = 'nameless'}; inv:AddInventory{key = ''}");
    EXPECT_EQ(inventory.GetCount(), 1);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(logCapture.Contains("BAG_INV")) << "the refusal names the bag";

    TPrefsDB store(true);
    inventory.Save(store, 0, 0);
    tInventory loaded("BAG_INV", 0);
    loaded.Load(store, 0, 0);
    ASSERT_EQ(loaded.GetCount(), 1);
    EXPECT_NE(loaded.FindItem("apple"), nullptr);
}

TEST_F(InventoryTest, RemovingTheItemInUseDropsTheUsageFirst)
{
    std::vector<std::string> events;
    str held = "cake";
    tInventoryHooks hooks;
    // Returns the held key at the time of the call, so clearing it in the other hook takes effect
    // at once.
    hooks.usageKey = [&] { return held; };
    hooks.clearUsage = [&] {
        // Notes whether the cake is still in the bag at that moment, which is how the order of the
        // two steps becomes visible.
        events.push_back(std::string("clear with ") + (inventory.CheckInventory("cake") ? "cake" : "no cake"));
        held = str();
    };
    SetInventoryHooks(hooks);
    inventory.AddItem("cake", tInventoryItem(), false);
    inventory.AddItem("pie", tInventoryItem(), false);

    // Neither key is the one in use, and one of them isn't in the bag, so the usage stays.
    Run("inv:RemoveInventory('pie'); inv:RemoveInventory('absent')");
    EXPECT_TRUE(events.empty());
    Run("inv:RemoveInventory('cake')");
    EXPECT_EQ(events, std::vector<std::string>{"clear with cake"});
    EXPECT_EQ(inventory.GetCount(), 0);
}

TEST_F(InventoryTest, SettersChangeOnlyPresentItemsAndIsVisibleHidesLikeShowInventory)
{
    inventory.AddItem("x", tInventoryItem(), false);
    inventory.AddItem("y", tInventoryItem(), false);
    // IsVisible sets the flag in spite of its name. The calls on 'gone' must neither fail nor
    // create an item, and its hot spot still comes back as a table, so that a script can read x
    // and y from it.
    Run("inv:IsVisible('x', false); inv:ShowInventory('y', false); inv:ShowInventory('y', true); "
        "inv:SetInventoryOvertext('x', '7'); inv:SetInventoryOvertextColor('x', {r = 1, g = 0, b = 0, a = 1}); "
        "inv:SetInventoryOvertextOutline('x', {r = 1, g = 0.5, b = 0, a = 1}, 3); "
        "inv:SetInventoryOvertextFlags('x', 9); "
        "inv:SetInventoryOvertext('gone', 'z'); inv:FlashInventory('gone', 1); inv:IsVisible('gone', true); "
        "hot = inv:GetInventoryCursorHot('gone'); hx = hot.x .. ',' .. hot.y");
    // A hidden item cannot be used, and neither can an absent one.
    EXPECT_FALSE(inventory.CanUse("x"));
    EXPECT_TRUE(inventory.CanUse("y"));
    EXPECT_FALSE(inventory.CanUse("gone"));
    EXPECT_EQ(inventory.GetCount(), 2);
    EXPECT_EQ(Global("hx"), "0,0");
    const tInventoryItem& x = *inventory.FindItem("x");
    EXPECT_EQ(x.overtextColor, TColor(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(x.overtextFlags, 9);
    // A component is scaled to 255 and cut, not rounded: 0.5 gives 127.5 and so 7f.
    EXPECT_EQ(tInventory::GetOvertextWithOutline(x), str("<outline color=\"ff7f00\" size='3'\\>7"));
    tInventoryItem plain;
    plain.overtext = "5";
    // A fresh item has no outline size, so its text comes back without a tag.
    EXPECT_EQ(tInventory::GetOvertextWithOutline(plain), str("5"));

    // The caption colours come with the class; until a script sets them
    // they are the room's label box colours, and follow them.
    EXPECT_EQ(GetCaptionColorIn(), tScene::ToolTipStyle().fill);
    EXPECT_EQ(GetCaptionColorEdge(), tScene::ToolTipStyle().edge);
    // The label style is shared by the whole program, so the test keeps a copy and puts it back at
    // the end.
    const tScene::tToolTipStyle labels = tScene::ToolTipStyle();
    tScene::ToolTipStyle().fill = TColor(0.2f, 0.3f, 0.4f, 1.0f);
    EXPECT_EQ(GetCaptionColorIn(), TColor(0.2f, 0.3f, 0.4f, 1.0f));
    Run("SetCaptionColorIn{r = 0, g = 0, b = 0.5, a = 1}; SetCaptionColorEdge{r = 0.25, g = 0, b = 0, a = 0.5}");
    // Once a script has set them, the colours no longer come from the label style;
    // ClearCaptionColors undoes that for later tests.
    EXPECT_EQ(GetCaptionColorIn(), TColor(0.0f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(GetCaptionColorEdge(), TColor(0.25f, 0.0f, 0.0f, 0.5f));
    ClearCaptionColors();
    tScene::ToolTipStyle() = labels;
}

TEST_F(InventoryTest, SavedRowsHoldEveryFieldKeyByKeyAndLoadBack)
{
    // Added in reverse, so that row 0 holding "a_item" shows the saving order to be that of the
    // keys.
    inventory.AddItem("b_item", FullItem("bee", 3.0f), false);
    inventory.AddItem("a_item", FullItem("ay", 1.0f), false);
    TPrefsDB store(true);
    ASSERT_TRUE(inventory.Save(store, 2, 0));

    const tInventoryItem a = FullItem("ay", 1.0f);
    // The row prefix: the save slot passed to Save, the item's index and the bag's name, followed
    // by the field. The "?" and 99 used as defaults below make a missing row differ from an empty
    // or zero one.
    const str p0 = "I:S2:I0:B[BAG_INV]";
    EXPECT_EQ(store.GetString(p0 + "key", "?", 0), str("a_item"));
    EXPECT_EQ(store.GetString(p0 + "text", "?", 0), a.text);
    EXPECT_EQ(store.GetString(p0 + "anim", "?", 0), a.anim);
    EXPECT_EQ(store.GetString(p0 + "bar_anim", "?", 0), a.barAnim);
    EXPECT_EQ(store.GetString(p0 + "cursor", "?", 0), a.cursor);
    EXPECT_EQ(store.GetInt(p0 + "cursor_x", 99, 0), 1) << "truncated";
    EXPECT_EQ(store.GetInt(p0 + "cursor_y", 99, 0), -1) << "truncated toward zero";
    EXPECT_EQ(store.GetString(p0 + "cantuse", "?", 0), a.cantUse);
    EXPECT_EQ(store.GetString(p0 + "overtext", "?", 0), a.overtext);
    EXPECT_EQ(ColorBytes(store, p0 + "overtext_color"), LittleEndian({0.25f, 0.1f, 0.5f, 0.125f}));
    EXPECT_EQ(ColorBytes(store, p0 + "overtext_outline_color"), LittleEndian({1.0f, 0.0f, 0.01f, 1.0f}));
    EXPECT_EQ(store.GetInt(p0 + "overtext_outline_size", 99, 0), 3);
    EXPECT_EQ(store.GetInt(p0 + "overtext_flags", 99, 0), 21);
    EXPECT_EQ(store.GetString("I:S2:I1:B[BAG_INV]key", "?", 0), str("b_item"));
    // The list is closed by a row whose key is empty. Since the default is "?", an empty answer
    // means the row was really written.
    EXPECT_EQ(store.GetString("I:S2:I2:B[BAG_INV]key", "?", 0), str("")) << "the end of the list";
    EXPECT_EQ(store.GetString("I:S2:I0:B[BAG_INV]visible", "absent", 0), str("absent"));
    EXPECT_EQ(store.GetString("I:S0:I0:B[BAG_INV]key", "absent", 0), str("absent")) << "only slot 2";

    tInventory loaded("BAG_INV", 0);
    // Loading adds to what the bag holds, so one item beforehand makes three afterwards. A caller
    // that wants just the saved items has to reset the bag first.
    loaded.AddItem("kept", tInventoryItem(), false);
    ASSERT_TRUE(loaded.Load(store, 2, 0));
    ASSERT_EQ(loaded.GetCount(), 3) << "items already present stay";
    for (const auto& [key, seed, name] : {std::tuple{"a_item", 1.0f, "ay"}, std::tuple{"b_item", 3.0f, "bee"}}) {
        const tInventoryItem want = FullItem(name, seed);
        const tInventoryItem& got = *loaded.FindItem(key);
        EXPECT_EQ(got.text, want.text) << key;
        EXPECT_EQ(got.anim, want.anim) << key;
        EXPECT_EQ(got.barAnim, want.barAnim) << key;
        EXPECT_EQ(got.cursor, want.cursor) << key;
        EXPECT_EQ(got.cantUse, want.cantUse) << key;
        // The hot spot is stored as two whole numbers, so the bee's (3.75, -3.75) returns as (3,
        // -3).
        EXPECT_EQ(got.cursorHot, TVec2(float(int(want.cursorHot.x)), float(int(want.cursorHot.y)))) << key;
        EXPECT_EQ(got.overtext, want.overtext) << key;
        EXPECT_EQ(got.overtextColor, want.overtextColor) << key;
        EXPECT_EQ(got.overtextOutlineColor, want.overtextOutlineColor) << key;
        EXPECT_EQ(got.overtextOutlineSize, want.overtextOutlineSize) << key;
        EXPECT_EQ(got.overtextFlags, want.overtextFlags) << key;
        EXPECT_TRUE(got.visible) << "not saved: " << key;
        EXPECT_EQ(got.flash, 0) << "not saved: " << key;
    }
}

TEST_F(InventoryTest, LoadingStopsAtTheEndOfTheListAndReadsDamagedRowsAsDefaults)
{
    TPrefsDB store(true);
    for (const char* key : {"a", "b", "c"}) inventory.AddItem(key, FullItem(key, 1.0f), false);
    // Writes rows 0 to 2 and the end row at 3.
    inventory.Save(store, 0, 0);
    // A smaller bag saved later: the old third item stays behind the end.
    inventory.Reset();
    // The second save overwrites row 0 and puts the end at row 1; row 2 keeps its old "c".
    inventory.AddItem("z", FullItem("z", 1.0f), false);
    inventory.Save(store, 0, 0);
    // Without the stale row the check on the count further down would prove nothing.
    ASSERT_EQ(store.GetString("I:S0:I2:B[BAG_INV]key", "", 0), str("c"));

    // Colours of the wrong size read as the defaults.
    const uint8_t shortColor[8] = {0, 0, 128, 63, 0, 0, 128, 63};
    const std::vector<uint8_t> longColor(20, 0x3f);
    // A colour takes 16 bytes, and these rows hold 8 and 20, one too short and one too long. They
    // are written after the save, which would replace them.
    store.SetBytes("I:S0:I0:B[BAG_INV]overtext_color", shortColor, 8, 0, false);
    store.SetBytes("I:S0:I0:B[BAG_INV]overtext_outline_color", longColor.data(), 20, 0, false);

    tInventory loaded("BAG_INV", 0);
    loaded.Load(store, 0, 0);
    ASSERT_EQ(loaded.GetCount(), 1) << "the stale third item is not read";
    // A damaged colour loads as opaque black, while components left out of a script's table become
    // 0, alpha included.
    EXPECT_EQ(loaded.FindItem("z")->overtextColor, TColor(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(loaded.FindItem("z")->overtextOutlineColor, TColor(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(InventoryTest, AnItemSavedWithoutSomeRowsLoadsTheirDefaults)
{
    // Rows written by hand: only the key and the text, as an older save
    // without the outline size holds them.
    TPrefsDB store(true);
    store.SetString("I:S1:I0:B[BAG_INV]key", "old", 0, false);
    store.SetString("I:S1:I0:B[BAG_INV]text", "Old thing", 0, false);
    store.SetString("I:S1:I1:B[BAG_INV]key", "", 0, false);
    tInventory loaded("BAG_INV", 0);
    loaded.Load(store, 1, 0);
    ASSERT_EQ(loaded.GetCount(), 1);
    const tInventoryItem& item = *loaded.FindItem("old");
    EXPECT_EQ(item.text, str("Old thing"));
    // This default differs from that of a fresh item, which has no outline: an overtext from such
    // a save is drawn with a black outline of size 1.
    EXPECT_EQ(item.overtextOutlineSize, 1) << "a missing outline size reads 1";
    EXPECT_EQ(item.overtextFlags, 0);
    EXPECT_EQ(item.overtextColor, TColor(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(item.cursorHot, TVec2(0.0f, 0.0f));

    // A list without its end row stops at the first missing key.
    store.SetString("I:S3:I0:B[BAG_INV]key", "only", 0, false);
    // A key that isn't there reads as empty, so it ends the list just as the written end row does.
    tInventory open("BAG_INV", 0);
    open.Load(store, 3, 0);
    EXPECT_EQ(open.GetCount(), 1);
}

}  // namespace
