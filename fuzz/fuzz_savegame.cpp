// Loads a saved game from whatever a store holds. The input is lines
// "key=value" (the value up to the line's end; later lines replace earlier
// ones) stored as the rows of user 0 in a store that lives in memory; then
// the game is loaded fully and partially and saved again.
//
// Bounds: inputs up to 64 KiB; loading reads each list up to its first
// empty key and at most kMaxSavedListEntries entries (an empty key in row 0
// followed by a named row 1 is an older save's empty name, skipped).
// Oracles: the loaded integer and text variables are exactly those the
// rows name before each list's end (texts that are empty left out), the
// values of plain numbers match, a partial load keeps exactly the loaded
// integers whose names begin "activity_", and saving the loaded state and
// loading it again gives the same state (variables, scenes, usage, items).
// Then every line's key and value are set as names of integer and text
// variables: whatever names were accepted (every name but the empty one)
// all come back from a save and a load.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/file/path.h"
#include "fuzzsupport.h"
#include "game/world/gamestate.h"

using namespace TR50;

namespace {

constexpr size_t kMaxInput = 64 * 1024;

using Rows = std::map<std::string, std::string>;

std::string Text(const str& s) { return s.c_str(); }

std::string Find(const Rows& rows, const std::string& key)
{
    auto it = rows.find(key);
    return it == rows.end() ? std::string() : it->second;
}

// A decimal number that every reader converts the same way.
bool IsPlainNumber(const std::string& s, int& value)
{
    if (s.empty() || s.size() > 9) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9') return false;
    }
    value = std::atoi(s.c_str());
    return true;
}

bool SameItems(tGamestate& a, tGamestate& b)
{
    const auto& x = a.GetInventory(0)->GetItems();
    const auto& y = b.GetInventory(0)->GetItems();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (!(i->first == j->first) || !(i->second.text == j->second.text) ||
            !(i->second.cursor == j->second.cursor))
            return false;
    }
    return true;
}

bool SameState(tGamestate& a, tGamestate& b)
{
    return a.GetIntVars() == b.GetIntVars() && a.GetStringVars() == b.GetStringVars() &&
           a.GetCurrentScene() == b.GetCurrentScene() && a.GetLastScene() == b.GetLastScene() &&
           a.GetInvUsage() == b.GetInvUsage() && SameItems(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        TR50Fuzz::SilenceLog();
        SetFileSystemFolders(str(), str(), str());
        TSettings::Set("encryptionkey", "FuzzKey");
        tGamestate::SetServices(tGamestateServices{});
        return true;
    }();
    (void)once;
    if (size > kMaxInput) return 0;

    Rows rows;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* line = p;
        while (p < end && *p != '\n') ++p;
        std::string text(line, size_t(p - line));
        if (p < end) ++p;
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        // The store's texts end at a zero byte.
        std::string key = text.substr(0, eq).c_str();
        std::string value = text.substr(eq + 1).c_str();
        rows[key] = value;
    }

    TPrefsDB store(false);
    store.SetString("name", "player", 0, false);
    for (const auto& [key, value] : rows) store.SetString(str(key.c_str()), str(value.c_str()), 0, false);

    // What loading must find.
    std::map<std::string, std::string> ints, texts;
    for (int i = 0; i < kMaxSavedListEntries; ++i) {
        const std::string prefix = "V:S0:I" + std::to_string(i) + ":";
        const std::string name = Find(rows, prefix + "key");
        if (name.empty() && i == 0 && !Find(rows, "V:S0:I1:key").empty()) continue;
        if (name.empty()) break;
        ints[name] = Find(rows, prefix + "value");
    }
    for (int i = 0; i < kMaxSavedListEntries; ++i) {
        const std::string prefix = "S:S0:I" + std::to_string(i) + ":";
        const std::string name = Find(rows, prefix + "key");
        if (name.empty() && i == 0 && !Find(rows, "S:S0:I1:key").empty()) continue;
        if (name.empty()) break;
        const std::string value = Find(rows, prefix + "value");
        if (!value.empty()) texts[name] = value;
    }

    tGamestate full;
    if (!full.LoadGame(store, 0, 0, true)) std::abort();
    if (full.GetIntVars().size() != ints.size() || full.GetStringVars().size() != texts.size()) std::abort();
    for (const auto& [name, value] : full.GetIntVars()) {
        auto it = ints.find(Text(name));
        if (it == ints.end()) std::abort();
        int expected = 0;
        if (IsPlainNumber(it->second, expected) && expected != value) std::abort();
    }
    for (const auto& [name, value] : full.GetStringVars()) {
        if (value.IsEmpty() || texts[Text(name)] != Text(value)) std::abort();
    }
    if (Text(full.GetCurrentScene()) != Find(rows, "S0:SCENE")) std::abort();

    tGamestate partial;
    partial.SetScene("kept", false);
    if (!partial.LoadGame(store, 0, 0, false)) std::abort();
    if (Text(partial.GetCurrentScene()) != "kept" || !partial.GetStringVars().empty()) std::abort();
    size_t activity = 0;
    for (const auto& [name, value] : full.GetIntVars()) {
        if (Text(name).rfind("activity_", 0) != 0) continue;
        ++activity;
        if (partial.Get(name) != value) std::abort();
    }
    if (partial.GetIntVars().size() != activity) std::abort();

    // The loaded state survives a save and a load.
    TPrefsDB copy(false);
    if (!full.SaveGame(copy, 0, -1)) std::abort();
    tGamestate again;
    if (!again.LoadGame(copy, 0, -1, true) || !SameState(full, again)) std::abort();

    // Any set of names: each accepted one survives a save and a load.
    tGamestate named;
    int counter = 0;
    for (const auto& [key, value] : rows) {
        for (const std::string* name : {&key, &value}) {
            const str n(name->c_str());
            named.Set(n, ++counter);
            named.SetString(n, str(key.c_str()));
            const bool accepted = named.GetIntVars().count(n) != 0;
            if (accepted != !name->empty()) std::abort();
        }
    }
    TPrefsDB names(false);
    if (!named.SaveGame(names, 0, -1)) std::abort();
    tGamestate back;
    if (!back.LoadGame(names, 0, -1, true)) std::abort();
    if (back.GetIntVars() != named.GetIntVars() || back.GetStringVars() != named.GetStringVars()) std::abort();
    return 0;
}
