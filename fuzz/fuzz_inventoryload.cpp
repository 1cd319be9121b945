// The inventory's saved rows as a damaged or hostile store holds them. Each
// input line "<i>:<field>=<value>" becomes the row of item i's field in slot
// 0 of bag "BAG_INV" (fields ending in "_color" are stored as raw bytes,
// the others as text); a line without ":" is stored under its own name. The
// store lives in memory (no user folder). Inputs are bounded to 4096 bytes.
//
// Bounds: at most kMaxLoadedInventoryItems items load; loading stops at the
// first missing or empty key.
// Oracles: no loaded key is empty; no more items load than the input named
// keys; every loaded key is one of those values; saving the loaded bag and
// loading it again gives the same items field by field (colours bit for
// bit).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/data/prefsdb.h"
#include "fuzzsupport.h"
#include "game/world/inventory.h"

using namespace TR50;

namespace {

constexpr size_t kMaxInput = 4096;

bool SameColor(const TColor& a, const TColor& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameItem(const tInventoryItem& a, const tInventoryItem& b)
{
    return a.text == b.text && a.anim == b.anim && a.barAnim == b.barAnim && a.cursor == b.cursor &&
           a.cantUse == b.cantUse && a.cursorHot == b.cursorHot && a.overtext == b.overtext &&
           SameColor(a.overtextColor, b.overtextColor) && SameColor(a.overtextOutlineColor, b.overtextOutlineColor) &&
           a.overtextOutlineSize == b.overtextOutlineSize && a.overtextFlags == b.overtextFlags &&
           a.visible == b.visible && a.flash == b.flash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TR50Fuzz::UseMemoryPreferences();
    if (size > kMaxInput) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);

    TPrefsDB store(false);
    std::set<std::string> keys;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        // The store's keys end at a zero byte, as the engine's texts do.
        const std::string name = line.substr(0, equals).c_str();
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        const size_t colon = name.find(':');
        std::string row = name;
        std::string field = name;
        if (colon != std::string::npos && colon > 0 && colon <= 6) {
            field = name.substr(colon + 1);
            row = "I:S0:I" + std::to_string(std::atoi(name.substr(0, colon).c_str())) + ":B[BAG_INV]" + field;
        }
        const str rowKey(row.c_str());
        if (field.size() >= 6 && field.compare(field.size() - 6, 6, "_color") == 0) {
            store.SetBytes(rowKey, value.data(), int(value.size()), 0, false);
        } else {
            store.SetString(rowKey, str(value.c_str()), 0, false);
            if (field.size() >= 3 && field.compare(field.size() - 3, 3, "key") == 0) keys.insert(str(value.c_str()).c_str());
        }
    }

    tInventory loaded("BAG_INV", 0);
    loaded.Load(store, 0, 0);
    if (loaded.GetCount() > kMaxLoadedInventoryItems || size_t(loaded.GetCount()) > keys.size()) std::abort();
    for (const auto& [key, item] : loaded.GetItems()) {
        if (key.IsEmpty() || !keys.count(key.c_str())) std::abort();
        (void)item;
    }

    loaded.Save(store, 1, 0);
    tInventory again("BAG_INV", 0);
    again.Load(store, 1, 0);
    if (again.GetCount() != loaded.GetCount()) std::abort();
    for (const auto& [key, item] : loaded.GetItems()) {
        const tInventoryItem* other = again.FindItem(key);
        if (!other || !SameItem(item, *other)) std::abort();
    }
    return 0;
}
