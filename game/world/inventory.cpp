#include "game/world/inventory.h"

#include "core/base/strformat.h"
#include "core/data/prefsdb.h"

namespace TR50 {

LuaClassRecord& tInventory::StaticClassRecord()
{
    static LuaClassRecord record{"tInventory", &tInventory::Create, &tInventory::RegisterMethods, nullptr};
    return record;
}

namespace {
const LuaClassRegistrar s_inventoryRegistrar(tInventory::StaticClassRecord(), &baseObj::StaticClassRecord());
}

tInventory::tInventory() { SetClassRecord(&StaticClassRecord()); }

tInventory::tInventory(const str& bagName, int bag) : m_bagName(bagName), m_bag(bag)
{
    SetClassRecord(&StaticClassRecord());
}

void tInventory::RegisterMethods(LuaStack& stack) { (void)stack; }

const tInventoryItem* tInventory::FindItem(const str& key) const
{
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : &it->second;
}

tInventoryItem* tInventory::FindItem(const str& key)
{
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : &it->second;
}

void tInventory::AddItem(const str& key, const tInventoryItem& item, bool notify)
{
    (void)notify;
    m_items[key] = item;
}

bool tInventory::CanUse(const str& key) const
{
    const tInventoryItem* item = FindItem(key);
    return item && item->visible;
}

bool tInventory::Save(TPrefsDB& store, int slot, int user) const
{
    // Only the list's end for now: an empty key at index 0.
    store.SetString(StrFormat("I:S%d:I0:B[%s]key", slot, m_bagName.c_str()), str(), user, false);
    return true;
}

bool tInventory::Load(TPrefsDB& store, int slot, int user)
{
    (void)store;
    (void)slot;
    (void)user;
    Reset();
    return true;
}

}  // namespace TR50
