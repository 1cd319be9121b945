// The inventory's items, its saved rows and the hooks through which it
// reaches the scenes and the game state (see inventory.h).
//
// Saved rows, for item i of slot s in bag b: "I:S<s>:I<i>:B[<b>]" followed
// by the field name; the list ends with an empty "key" after the last item.
// Loading trusts nothing in the store: it stops at the first empty key and
// after kMaxLoadedInventoryItems items, and a colour that is not exactly 16
// bytes reads as the field's default.
#include "game/world/inventory.h"

#include "game/framework/textwindows.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/data/prefsdb.h"
#include "core/data/stringtable.h"
#include "core/script/luawrappers.h"
#include "core/window/window.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/sceneimagering.h"
#include "game/framework/stringlookup.h"
#include "game/world/iconstrip.h"

namespace TR50 {

namespace {

// Keeps a bag's items in a map ordered by key, moves them to and from saved rows, and answers
// script calls about them. What the bag needs from the rest of the game goes through one
// process-wide set of hooks, and the free functions here apply the fallback when a hook is empty.
// Save and Load build their row names with the same prefix function and carry colours as 16 raw
// bytes, so both directions must change together. An item's index is its place in key order and is
// used alike for rows, script lookups and icon positions.
tInventoryHooks& Hooks()
{
    // Built on the first call, so the hooks can be set or read during static initialisation too.
    static tInventoryHooks hooks;
    return hooks;
}

constexpr int kColorBytes = 16;

str ItemPrefix(int slot, int index, const str& bagName)
{
    // Slot 2, index 0 and bag "main" give "I:S2:I0:B[main]"; with "key" appended the row is
    // "I:S2:I0:B[main]key".
    return StrFormat("I:S%d:I%d:B[%s]", slot, index, bagName);
}

// Four little-endian floats r, g, b, a.
void ColorToBytes(const TColor& color, uint8_t out[kColorBytes])
{
    const float parts[4] = {color.r, color.g, color.b, color.a};
    for (int i = 0; i < 4; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &parts[i], sizeof bits);
        // Shifting the bits, rather than copying the float's memory, fixes the byte order on any
        // machine: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = uint8_t(bits >> (8 * b));
    }
}

TColor ColorFromBytes(const uint8_t in[kColorBytes])
{
    float parts[4];
    for (int i = 0; i < 4; ++i) {
        uint32_t bits = 0;
        // The cast comes before the shift because a byte would otherwise be promoted to a signed
        // int, which a shift by 24 can overflow.
        for (int b = 0; b < 4; ++b) bits |= uint32_t(in[i * 4 + b]) << (8 * b);
        std::memcpy(&parts[i], &bits, sizeof bits);
    }
    return TColor(parts[0], parts[1], parts[2], parts[3]);
}

// The stored colour when the row holds exactly 16 bytes, else the fallback.
TColor ReadColor(const TPrefsDB::ValueSet& saved, const str& key, const TColor& fallback)
{
    // With no buffer, the call's answer is compared as the stored size; with a buffer, 0 is taken
    // as success. Checking the size first keeps a shorter or longer row from being decoded in
    // part.
    if (saved.GetBytes(key, nullptr, 0) != kColorBytes) return fallback;
    uint8_t bytes[kColorBytes];
    if (saved.GetBytes(key, bytes, kColorBytes) != 0) return fallback;
    return ColorFromBytes(bytes);
}

void WriteColor(TPrefsDB& store, const str& key, const TColor& color, int user)
{
    uint8_t bytes[kColorBytes];
    ColorToBytes(color, bytes);
    store.SetBytes(key, bytes, kColorBytes, user, false);
}

}  // namespace

void SetInventoryHooks(tInventoryHooks hooks) { Hooks() = std::move(hooks); }

const tInventoryHooks& GetInventoryHooks() { return Hooks(); }

str InventoryLookupText(const str& label)
{
    // An installed hook decides alone: its answer is returned even when empty, and the string
    // table is not consulted.
    if (Hooks().lookupText) return Hooks().lookupText(label);
    // Only a label is looked up; an empty or literal text stays as it is.
    TPlatformHost* platform = TPlatformHost::Get();
    const TStringTable* strings = platform ? platform->GetStringTable() : nullptr;
    if (label.IsEmpty() || !strings || !strings->HasLabel(label)) return label;
    return LookupStringOrDefault(label, label);
}

str InventoryUsageKey() { return Hooks().usageKey ? Hooks().usageKey() : str(); }

bool IsIconInputRefused() { return Hooks().iconInputRefused && Hooks().iconInputRefused(); }

std::shared_ptr<TTexture> FindInventoryImage(const str& name)
{
    if (name.IsEmpty()) return nullptr;
    if (Hooks().findImage) return Hooks().findImage(name);
    return GetSceneTexture(name, str());
}

LuaClassRecord& tInventory::StaticClassRecord()
{
    // A function-local static, so the registrar below can use the record during static
    // initialisation whatever order the source files are initialised in.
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

const tInventoryItem* tInventory::FindItem(const str& key) const
{
    // Uses find rather than operator[], which would insert an empty item for an absent key. The
    // returned pointer stays valid while other keys are added, but not after this item is erased
    // or the bag is reset.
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
    if (key.IsEmpty()) {
        DebugOut(StrFormat("tInventory[%s]: an item without a key is not added", m_bagName));
        return;
    }
    // Must be asked before the assignment, since operator[] creates the key and every item would
    // then look already present.
    const bool present = m_items.count(key) != 0;
    m_items[key] = item;
    // Runs after the item is stored, so the hook can find it in the inventory by key. Replacing an
    // existing item is not announced.
    if (notify && !present && Hooks().onAdded) Hooks().onAdded(*this, key);
}

bool tInventory::CanUse(const str& key) const
{
    const tInventoryItem* item = FindItem(key);
    return item && item->visible;
}

str tInventory::GetOvertextWithOutline(const tInventoryItem& item)
{
    if (item.overtextOutlineSize == 0) return item.overtext;
    return MakeOutlineTag(item.overtextOutlineColor, item.overtextOutlineSize) + item.overtext;
}

bool tInventory::Save(TPrefsDB& store, int slot, int user) const
{
    int index = 0;
    for (const auto& [key, item] : m_items) {
        const str prefix = ItemPrefix(slot, index, m_bagName);
        store.SetString(prefix + "key", key, user, false);
        store.SetString(prefix + "text", item.text, user, false);
        store.SetString(prefix + "anim", item.anim, user, false);
        store.SetString(prefix + "bar_anim", item.barAnim, user, false);
        store.SetString(prefix + "cursor", item.cursor, user, false);
        // The hot spot is stored as whole numbers, so a fractional part does not survive a save
        // and load.
        store.SetInt(prefix + "cursor_x", ScriptNumberToInt(item.cursorHot.x, "cursor_x"), user, false);
        store.SetInt(prefix + "cursor_y", ScriptNumberToInt(item.cursorHot.y, "cursor_y"), user, false);
        store.SetString(prefix + "cantuse", item.cantUse, user, false);
        store.SetString(prefix + "overtext", item.overtext, user, false);
        WriteColor(store, prefix + "overtext_color", item.overtextColor, user);
        WriteColor(store, prefix + "overtext_outline_color", item.overtextOutlineColor, user);
        store.SetInt(prefix + "overtext_outline_size", item.overtextOutlineSize, user, false);
        store.SetInt(prefix + "overtext_flags", item.overtextFlags, user, false);
        ++index;
    }
    // Ends the list right after the last item. If an earlier save in this slot had five items and
    // this one has three, the empty key at index 3 hides the old rows 3 and 4, which are not
    // deleted. An empty bag writes just this row at index 0.
    store.SetString(ItemPrefix(slot, index, m_bagName) + "key", str(), user, false);
    return true;
}

bool tInventory::Load(TPrefsDB& store, int slot, int user)
{
    const TPrefsDB::ValueSet saved = store.LoadValues(user);
    // A failed read returns false before any item is touched.
    return saved.IsRead() && Load(saved, slot);
}

bool tInventory::Load(const TPrefsDB::ValueSet& saved, int slot)
{
    for (int index = 0;; ++index) {
        const str prefix = ItemPrefix(slot, index, m_bagName);
        const str key = saved.GetString(prefix + "key", str());
        if (key.IsEmpty()) break;
        // Tested after the empty key, so a list of exactly kMaxLoadedInventoryItems items loads
        // without the log line.
        if (index >= kMaxLoadedInventoryItems) {
            DebugOut(StrFormat("tInventory[%s]::Load: more than %d saved items; the rest are not read", m_bagName,
                               kMaxLoadedInventoryItems));
            break;
        }
        // Supplies the fallback colours from the struct's own initialisers, so they are not
        // repeated here.
        const tInventoryItem defaults;
        tInventoryItem item;
        item.text = saved.GetString(prefix + "text", str());
        item.anim = saved.GetString(prefix + "anim", str());
        item.barAnim = saved.GetString(prefix + "bar_anim", str());
        item.cursor = saved.GetString(prefix + "cursor", str());
        item.cursorHot.x = float(saved.GetInt(prefix + "cursor_x", 0));
        item.cursorHot.y = float(saved.GetInt(prefix + "cursor_y", 0));
        item.cantUse = saved.GetString(prefix + "cantuse", str());
        item.overtext = saved.GetString(prefix + "overtext", str());
        item.overtextColor = ReadColor(saved, prefix + "overtext_color", defaults.overtextColor);
        item.overtextOutlineColor = ReadColor(saved, prefix + "overtext_outline_color", defaults.overtextOutlineColor);
        item.overtextOutlineSize = saved.GetInt(prefix + "overtext_outline_size", 1);
        item.overtextFlags = saved.GetInt(prefix + "overtext_flags", 0);
        // Stored directly rather than through AddItem, so loading does not fire the onAdded hook.
        // The visible flag and flash value have no rows, so a loaded item starts visible with
        // flash 0.
        m_items[key] = item;
    }
    return true;
}

// --- Script methods ---

void tInventory::RemoveInventory(str key)
{
    // The held key is compared while the item is still in the map, so clearUsage runs before the
    // erase and can still find it.
    if (Hooks().usageKey && Hooks().usageKey() == key && Hooks().clearUsage) Hooks().clearUsage();
    m_items.erase(key);
}

void tInventory::FlashInventory(str key, int flash)
{
    // Like the other setters below, does nothing for an absent key and never creates an item.
    if (tInventoryItem* item = FindItem(key)) item->flash = flash;
}

str tInventory::GetInventoryKey(int index) const
{
    // With three items, -1 and 0 give the first key, 2 the last, and 3 an empty string. The check
    // also keeps the iterator from being advanced past the end.
    if (m_items.empty() || index >= GetCount()) return str();
    auto it = m_items.begin();
    if (index > 0) std::advance(it, index);
    return it->first;
}

int tInventory::GetInventoryIndex(str key) const
{
    auto it = m_items.find(key);
    // Counts map steps from the beginning, so the cost grows with the bag. Adding or removing a
    // lower key shifts the index, so it should not be kept across such changes.
    return it == m_items.end() ? -1 : int(std::distance(m_items.begin(), it));
}

void tInventory::ShowInventory(str key, bool visible)
{
    if (tInventoryItem* item = FindItem(key)) item->visible = visible;
}

TVec2 tInventory::GetInventoryLocation(str key) const
{
    const TVec2 none(kNoInventoryLocationX, kNoInventoryLocationY);
    const int index = GetInventoryIndex(key);
    if (index < 0) return none;
    TGame* game = GetGameInstance();
    // Looked up on each call, so no pointer to a strip is held after its window goes away.
    tIconStrip* strip = game ? WindowCast<tIconStrip>(game->FindChild(m_bagName + "_strip", -1)) : nullptr;
    if (!strip) return none;
    const float extent = strip->GetVisibleExtent();
    // The middle of the icon's cell along the strip: index 2 with an extent of 64 gives 2 * 64 +
    // 32 = 160. Computed in double and clamped, because converting a value outside the int range
    // is undefined.
    const double x = std::clamp(double(index) * extent + extent / 2.0, double(INT32_MIN), double(INT32_MAX));
    TPoint point(int(x), strip->GetHeight() / 2);
    // Converts the point in place from the strip's own coordinates to screen coordinates.
    strip->ClientToScreen(point);
    return TVec2(float(point.x), float(point.y));
}

TVec2 tInventory::GetInventoryCursorHot(str key) const
{
    const tInventoryItem* item = FindItem(key);
    return item ? item->cursorHot : TVec2(0.0f, 0.0f);
}

void tInventory::SetInventoryOvertext(str key, str text)
{
    if (tInventoryItem* item = FindItem(key)) item->overtext = text;
}

void tInventory::SetInventoryOvertextOutline(str key, TColor color, int size)
{
    if (tInventoryItem* item = FindItem(key)) {
        item->overtextOutlineColor = color;
        item->overtextOutlineSize = size;
    }
}

void tInventory::SetInventoryOvertextColor(str key, TColor color)
{
    if (tInventoryItem* item = FindItem(key)) item->overtextColor = color;
}

void tInventory::SetInventoryOvertextFlags(str key, int flags)
{
    if (tInventoryItem* item = FindItem(key)) item->overtextFlags = flags;
}

}  // namespace TR50
