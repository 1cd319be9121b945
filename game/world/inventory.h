// One bag of items the player carries. The game state owns one inventory per
// bag value, names it after the bag, saves and loads it with the game; scene
// scripts add and remove items; the icon strip (iconstrip.h) shows them in
// key order.
//
// What the inventory and its strip need of the scenes and the game state
// (the main scene's strings and its item-added notice, the item in use, the
// active scene's dialog mode, the scene images) comes through
// tInventoryHooks, which the world installs; each hook left empty answers as
// a game without scenes and without an item in use. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/base/color.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/data/prefsdb.h"
#include "game/framework/luaobject.h"

namespace TR50 {

class TTexture;
class tInventory;

struct tInventoryItem {
    str text;
    str anim;
    str barAnim;
    str cursor;
    str cantUse;
    TVec2 cursorHot{0.0f, 0.0f};
    bool visible = true;
    int32_t flash = 0;
    str overtext;
    TColor overtextColor{0.0f, 0.0f, 0.0f, 1.0f};
    TColor overtextOutlineColor{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t overtextOutlineSize = 0;
    int32_t overtextFlags = 0;
};

struct tInventoryHooks {
    // The main scene's localised text of a label; empty hook: the platform
    // string table. A text that is not a label of the table (empty or
    // literal) is kept as it is, without a lookup.
    std::function<str(const str& label)> lookupText;
    // A key new to the inventory was added with notice (the main scene's
    // DoInvAdd); empty hook: nothing.
    std::function<void(tInventory& inventory, const str& key)> onAdded;
    // The key of the item the player holds (the game state's usage key);
    // empty hook: none.
    std::function<str()> usageKey;
    // Drops the item the player holds (the game state's ClearInvUsage).
    std::function<void()> clearUsage;
    // Icon input is refused (the active scene is in DIALOG mode); empty
    // hook: allowed.
    std::function<bool()> iconInputRefused;
    // The scene image of that name (the atlas ring, else loaded by name);
    // empty hook: the scene image ring's texture of that name.
    std::function<std::shared_ptr<TTexture>(const str& name)> findImage;
};

// Replaces the hooks (the world at start-up; tests). Hooks left empty take
// the defaults above.
void SetInventoryHooks(tInventoryHooks hooks);
const tInventoryHooks& GetInventoryHooks();

// The hooks' answers, with the defaults applied.
str InventoryLookupText(const str& label);
str InventoryUsageKey();
bool IsIconInputRefused();
std::shared_ptr<TTexture> FindInventoryImage(const str& name);

// Where an item's icon lies when the bag has no strip, and for an absent key.
constexpr float kNoInventoryLocationX = 512.0f;
constexpr float kNoInventoryLocationY = 768.0f;
// Loading stops after this many items, whatever the store holds.
constexpr int kMaxLoadedInventoryItems = 100000;

class tInventory : public baseObj {
public:
    // A Factory-made inventory has an empty bag name and no bag value.
    tInventory();
    tInventory(const str& bagName, int bag);
    ~tInventory() override = default;

    static baseObj* Create() { return new tInventory(); }
    static LuaClassRecord& StaticClassRecord();
    // The Lua methods and the caption colour globals (wrap_inventory.cpp).
    static void RegisterMethods(LuaStack& stack);

    const str& GetBagName() const { return m_bagName; }
    int GetBag() const { return m_bag; }

    void Reset() { m_items.clear(); }
    int GetCount() const { return int(m_items.size()); }
    const tInventoryItem* FindItem(const str& key) const;
    tInventoryItem* FindItem(const str& key);
    // Adds or replaces the item of that key; with notify, a key that was not
    // present is announced through the onAdded hook. An empty key is refused
    // with a log line: the saved list ends at the first empty key.
    void AddItem(const str& key, const tInventoryItem& item, bool notify);
    // The item's visible flag; false when the key is absent.
    bool CanUse(const str& key) const;
    const std::map<str, tInventoryItem>& GetItems() const { return m_items; }
    // The overtext with the outline tag in front when the outline size is
    // not 0.
    static str GetOvertextWithOutline(const tInventoryItem& item);

    // The bag's rows of a saved game, written without committing: the game
    // state commits the whole save at once. Loading keeps the items present
    // unless a loaded key replaces them. Both answer true, but for a load
    // whose values cannot be read now (nothing loaded).
    bool Save(TPrefsDB& store, int slot, int user) const;
    bool Load(TPrefsDB& store, int slot, int user);
    // From the player's values read whole (TPrefsDB::LoadValues).
    bool Load(const TPrefsDB::ValueSet& saved, int slot);

    // --- The script methods (wrap_inventory.cpp binds them) ---
    // Clears the usage first when the item is the one held.
    void RemoveInventory(str key);
    void FlashInventory(str key, int flash);
    // Below 0: the first key; at or past the count: empty.
    str GetInventoryKey(int index) const;
    bool CheckInventory(str key) const { return FindItem(key) != nullptr; }
    // -1 when absent.
    int GetInventoryIndex(str key) const;
    // (description [, notify]): the description is read as "invdesc".
    int AddInventory(LuaStack& stack);
    // Also bound as "IsVisible".
    void ShowInventory(str key, bool visible);
    // The screen centre of the item's icon in the strip named by the bag
    // name + "_strip" of the game window; (512, 768) for an absent key or
    // without that strip.
    TVec2 GetInventoryLocation(str key) const;
    TVec2 GetInventoryCursorHot(str key) const;
    void SetInventoryOvertext(str key, str text);
    void SetInventoryOvertextOutline(str key, TColor color, int size);
    void SetInventoryOvertextColor(str key, TColor color);
    void SetInventoryOvertextFlags(str key, int flags);

private:
    std::map<str, tInventoryItem> m_items;
    str m_bagName;
    int m_bag = -1;
};

}  // namespace TR50
