// One bag of items the player carries. The game state owns one inventory per
// bag value, names it after the bag, saves and loads it with the game; scene
// scripts add and remove items; the icon strip shows them in key order.
#pragma once

#include <map>

#include "core/base/color.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "game/framework/luaobject.h"

namespace TR50 {

class TPrefsDB;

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

class tInventory : public baseObj {
public:
    // A Factory-made inventory has an empty bag name and no bag value.
    tInventory();
    tInventory(const str& bagName, int bag);
    ~tInventory() override = default;

    static baseObj* Create() { return new tInventory(); }
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);

    const str& GetBagName() const { return m_bagName; }
    int GetBag() const { return m_bag; }

    void Reset() { m_items.clear(); }
    int GetCount() const { return int(m_items.size()); }
    const tInventoryItem* FindItem(const str& key) const;
    tInventoryItem* FindItem(const str& key);
    // Adds or replaces the item of that key.
    void AddItem(const str& key, const tInventoryItem& item, bool notify);
    // The item's visible flag; false when the key is absent.
    bool CanUse(const str& key) const;
    const std::map<str, tInventoryItem>& GetItems() const { return m_items; }

    // The bag's rows of a saved game, written without committing: the game
    // state commits the whole save at once. Both answer true.
    bool Save(TPrefsDB& store, int slot, int user) const;
    bool Load(TPrefsDB& store, int slot, int user);

private:
    std::map<str, tInventoryItem> m_items;
    str m_bagName;
    int m_bag = -1;
};

}  // namespace TR50
