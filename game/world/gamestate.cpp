// The game state and its saved games (the Lua face is wrap_gamestate.cpp).
#include "game/world/gamestate.h"

#include <set>
#include <string>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/data/prefsdb.h"
#include "game/framework/awards.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameenums.h"
#include "game/framework/gamehiscores.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/playmetrics.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sfxmanager.h"

namespace TR50 {

str SaveKeyIntVar(int slot, int index) { return StrFormat("V:S%d:I%d:", slot, index); }
str SaveKeyStringVar(int slot, int index) { return StrFormat("S:S%d:I%d:", slot, index); }
str SaveKeyInventory(int slot, int index, const str& bagName)
{
    return StrFormat("I:S%d:I%d:B[%s]", slot, index, bagName);
}
str SaveKeySlot(int slot) { return StrFormat("S%d:", slot); }

namespace {

tGamestateServices FrameworkServices()
{
    tGamestateServices services;
    services.store = []() -> TPrefsDB* {
        tProfileManager* profiles = tProfileManager::Get();
        return profiles ? profiles->GetPrefs() : nullptr;
    };
    services.countMetric = [](const str& counter) { MET_Count(counter); };
    services.playSound = [](const str& name) {
        tSFXManager::GetInstance()->PlaySFX(str("audio/sfx/") + name, false);
    };
    services.saveDone = [](bool kept) { NoteGameSave(kept); };
    return services;
}

tGamestateServices& Services()
{
    static tGamestateServices s_services = FrameworkServices();
    return s_services;
}

// The scenes entered in this process; never saved, never cleared.
std::set<str>& VisitedScenes()
{
    static std::set<str> s_visited;
    return s_visited;
}

const str kActivityPrefix("activity_");

bool BeginsWith(const str& text, const str& prefix)
{
    return text.ByteLength() >= prefix.ByteLength() &&
           std::char_traits<char>::compare(text.c_str(), prefix.c_str(), size_t(prefix.ByteLength())) == 0;
}

void LogLongList(const char* what, int slot, int user)
{
    DebugOut(StrFormat("Saved game: the %s of slot %d of user %d holds more than %d entries; the rest is not read",
                       what, slot, user, kMaxSavedListEntries));
}

// Ends a saved list of count entries. Saves made before the empty name was
// refused hold it in row 0 (it sorts first), followed by the named rows:
// loading skips an empty row 0 when row 1 is named. An empty list therefore
// ends with an empty key in rows 0 and 1 both, so the stale rows of a
// longer list saved before are not read as such a save.
void EndSavedList(TPrefsDB& store, str (*rowKey)(int, int), int slot, int count, int user)
{
    store.SetString(rowKey(slot, count) + "key", str(), user, false);
    if (count == 0) store.SetString(rowKey(slot, 1) + "key", str(), user, false);
}

// True for the empty name of an older save (see EndSavedList) in row i.
bool IsOldEmptyName(const TPrefsDB::ValueSet& saved, str (*rowKey)(int, int), int slot, int i)
{
    return i == 0 && saved.GetString(rowKey(slot, 1) + "key", str()).IsNotEmpty();
}

}  // namespace

LuaClassRecord& tGamestate::StaticClassRecord()
{
    static LuaClassRecord record{"tGamestate", &tGamestate::Create, &tGamestate::RegisterMethods, nullptr};
    return record;
}

namespace {
const LuaClassRegistrar s_gamestateRegistrar(tGamestate::StaticClassRecord(), &baseObj::StaticClassRecord());
}

tGamestate::tGamestate() : m_inventories{{{str(LookupBAGName(BAG_INV)), BAG_INV}}}
{
    SetClassRecord(&StaticClassRecord());
}

tGamestate& tGamestate::Instance()
{
    static tGamestate s_instance;
    return s_instance;
}

void tGamestate::SetServices(const tGamestateServices& services) { Services() = services; }
void tGamestate::ResetServices() { Services() = FrameworkServices(); }
const tGamestateServices& tGamestate::GetServices() { return Services(); }

TPrefsDB* tGamestate::StoreFor(const char* what)
{
    TPrefsDB* store = Services().store ? Services().store() : nullptr;
    if (!store) DebugOut(StrFormat("Saved game: no preferences store to %s", what));
    return store;
}

// --- Scenes ---

void tGamestate::SetScene(const str& name, bool rememberLast)
{
    if (rememberLast) m_lastScene = m_currentScene;
    if (VisitedScenes().insert(name).second && Services().countMetric) Services().countMetric("NumLocations");
    m_currentScene = name;
}

void tGamestate::ForgetVisitedScenes() { VisitedScenes().clear(); }

void tGamestate::Reset()
{
    m_ints.clear();
    m_strings.clear();
    for (tInventory& inventory : m_inventories) inventory.Reset();
    m_usageKey = str();
    m_usageBag = -1;
    m_loadFailed = false;
}

// --- Saved games ---

bool tGamestate::SaveGame(TPrefsDB& store, int slot, int user)
{
    // The whole save is one change: the file holds the old save or this one.
    TPrefsDB::Change change(store);
    // A row with an empty name would end its list: such names are refused
    // when set, and skipped here should one be present all the same.
    int index = 0;
    for (const auto& [name, value] : m_ints) {
        if (!IsSavableName(name)) continue;
        const str prefix = SaveKeyIntVar(slot, index++);
        store.SetString(prefix + "key", name, user, false);
        store.SetInt(prefix + "value", value, user, false);
    }
    EndSavedList(store, &SaveKeyIntVar, slot, index, user);

    index = 0;
    for (const auto& [name, value] : m_strings) {
        if (!IsSavableName(name)) continue;
        const str prefix = SaveKeyStringVar(slot, index++);
        store.SetString(prefix + "key", name, user, false);
        store.SetString(prefix + "value", value, user, false);
    }
    EndSavedList(store, &SaveKeyStringVar, slot, index, user);

    for (const tInventory& inventory : m_inventories) inventory.Save(store, slot, user);

    const str slotPrefix = SaveKeySlot(slot);
    store.SetString(slotPrefix + "IUSE", m_usageKey, user, false);
    store.SetString(slotPrefix + "SCENE", m_currentScene, user, false);
    store.SetString(slotPrefix + "LASTSCENE", m_lastScene, user, false);
    store.SetString("DINVTEXT", GetDefaultInventoryWindowText(), user, false);
    store.SetInt("HUDENABLED", IsHUDEnabled() ? 1 : 0, user, false);

    if (!change.Commit()) {
        DebugOut(StrFormat("Saved game: the store could not save slot %d of user %d", slot, user));
        return false;
    }
    return true;
}

bool tGamestate::LoadGame(TPrefsDB& store, int slot, int user, bool full)
{
    // The whole save as of one moment, read at once: another copy's save of
    // the same player lands before or after it, never in the middle, and a
    // save that cannot be read is not taken for none. With no player
    // current there is nothing to read: nobody's save is an empty one.
    const TPrefsDB::ValueSet saved = IsNobody(store, user) ? TPrefsDB::ValueSet() : store.LoadValues(user);
    if (!saved.IsRead()) {
        DebugOut(StrFormat("Saved game: slot %d of user %d cannot be read now; nothing loaded", slot, user));
        return false;
    }
    Reset();

    for (int i = 0;; ++i) {
        if (i == kMaxSavedListEntries) {
            LogLongList("integer list", slot, user);
            break;
        }
        const str prefix = SaveKeyIntVar(slot, i);
        const str name = saved.GetString(prefix + "key", str());
        if (name.IsEmpty()) {
            if (IsOldEmptyName(saved, &SaveKeyIntVar, slot, i)) continue;
            break;
        }
        const int value = saved.GetInt(prefix + "value", 0);
        if (full || BeginsWith(name, kActivityPrefix)) m_ints[name] = value;
    }
    if (!full) return true;

    for (int i = 0;; ++i) {
        if (i == kMaxSavedListEntries) {
            LogLongList("text list", slot, user);
            break;
        }
        const str prefix = SaveKeyStringVar(slot, i);
        const str name = saved.GetString(prefix + "key", str());
        if (name.IsEmpty()) {
            if (IsOldEmptyName(saved, &SaveKeyStringVar, slot, i)) continue;
            break;
        }
        const str value = saved.GetString(prefix + "value", str());
        if (value.IsNotEmpty()) m_strings[name] = value;
    }

    for (tInventory& inventory : m_inventories) {
        if (!inventory.Load(saved, slot)) return false;
    }

    const str slotPrefix = SaveKeySlot(slot);
    HoldSavedItem(saved.GetString(slotPrefix + "IUSE", str()));
    m_currentScene = saved.GetString(slotPrefix + "SCENE", str());
    m_lastScene = saved.GetString(slotPrefix + "LASTSCENE", str());
    SetDefaultInventoryWindowText(saved.GetString("DINVTEXT", str()));
    SetHUDEnable(saved.GetInt("HUDENABLED", 1) != 0);
    return true;
}

tGamestate::SavedGame tGamestate::GetSavedGame(TPrefsDB& store, int slot, int user)
{
    const TPrefsDB::Value scene = store.GetValue(SaveKeySlot(slot) + "SCENE", user);
    if (scene.IsUnreadable()) return SavedGame::kUnreadable;
    return scene.Text().IsNotEmpty() ? SavedGame::kPresent : SavedGame::kNone;
}

bool tGamestate::SaveGame()
{
    // -2: this copy's player, by id, whatever players other copies chose,
    // added or removed; refused (false) when another copy removed her.
    TPrefsDB* store = StoreFor("save the game");
    const bool saved = store && SaveGame(*store, 0, -2);
    // Every caller (a room change, Main Menu and Quit Game, a new game) has
    // the player told here when the save was not kept, and the game held
    // counts as unsaved until a save of it is kept.
    if (Services().saveDone) Services().saveDone(saved);
    return saved;
}

// The current player asked for while none is current (Play Unsaved): no
// saved game is hers to read.
bool tGamestate::IsNobody(TPrefsDB& store, int user) { return user == -2 && store.GetCurrentUserId() == 0; }

bool tGamestate::HasSavedGameForUser(int user) { return GetSavedGameForUser(user) != SavedGame::kNone; }

tGamestate::SavedGame tGamestate::GetSavedGameForUser(int user)
{
    TPrefsDB* store = Services().store ? Services().store() : nullptr;
    if (!store || IsNobody(*store, user)) return SavedGame::kNone;
    const TPrefsDB::UserRef player = user == -2 ? store->GetCurrentUserRef() : store->GetUserRef(user);
    if (m_loadFailed && m_loadFailedFor == player) return SavedGame::kUnreadable;
    return GetSavedGame(*store, 0, user);
}

bool tGamestate::LoadGameForUser(int user, bool full)
{
    TPrefsDB* store = StoreFor("load the game");
    if (!store) return false;
    const TPrefsDB::UserRef player = user == -2 ? store->GetCurrentUserRef() : store->GetUserRef(user);
    const bool loaded = LoadGame(*store, 0, user, full);
    if (loaded && m_loadFailed && m_loadFailedFor == player) m_loadFailed = false;
    if (!loaded) {
        m_loadFailed = true;
        m_loadFailedFor = player;
    }
    return loaded;
}

bool tGamestate::ClearSavedScene()
{
    m_currentScene = str();
    return SaveGame();
}

// --- Variables ---

int tGamestate::Get(const str& name) const
{
    auto it = m_ints.find(name);
    return it == m_ints.end() ? 0 : it->second;
}

void tGamestate::Set(const str& name, int value)
{
    if (!IsSavableName(name)) {
        DebugOut(StrFormat("Game state: an integer variable cannot have the empty name (a saved list ends at it); "
                           "%d not set", value));
        return;
    }
    m_ints[name] = value;
}

str tGamestate::GetString(const str& name) const
{
    auto it = m_strings.find(name);
    return it == m_strings.end() ? str() : it->second;
}

void tGamestate::SetString(const str& name, const str& value)
{
    if (!IsSavableName(name)) {
        DebugOut("Game state: a text variable cannot have the empty name (a saved list ends at it); not set");
        return;
    }
    if (value.IsEmpty()) RemoveString(name);
    else m_strings[name] = value;
}

void tGamestate::RemoveString(const str& name) { m_strings.erase(name); }

void tGamestate::SetReturnFromScene(const str& scene)
{
    Set("canreturnfromscene", 1);
    SetString("returnfromscene", scene);
}

// --- Inventory ---

tInventory* tGamestate::GetInventory(int bag)
{
    return bag >= 0 && bag < kBagCount ? &m_inventories[size_t(bag)] : nullptr;
}

void tGamestate::UseInventory(int bag, int index)
{
    if (m_usageBag == bag) {
        ClearInvUsage();
        return;
    }
    tInventory* inventory = GetInventory(bag);
    m_usageKey = inventory ? inventory->GetInventoryKey(index) : str();
    m_usageBag = bag;
    RegisterUsageCursor();
}

void tGamestate::RegisterUsageCursor()
{
    const tInventoryItem* item = GetInvUsageItem();
    if (!item) return;
    tCursorRegistry& cursors = tCursorRegistry::Instance();
    if (!cursors.HasCursor(m_usageKey)) cursors.AddCursor(m_usageKey, item->cursor, item->cursorHot, false);
}

void tGamestate::HoldSavedItem(const str& key)
{
    ClearInvUsage();
    if (key.IsEmpty()) return;
    for (const tInventory& inventory : m_inventories) {
        if (!inventory.FindItem(key)) continue;
        m_usageKey = key;
        m_usageBag = inventory.GetBag();
        RegisterUsageCursor();
        return;
    }
    DebugOut(StrFormat("Saved game: the item in hand, %s, is in no bag; the hand is empty", key));
}

bool tGamestate::CanUseInventory(int bag, int index)
{
    tInventory* inventory = GetInventory(bag);
    return inventory && inventory->CanUse(inventory->GetInventoryKey(index));
}

void tGamestate::ClearInvUsage()
{
    m_usageKey = str();
    m_usageBag = -1;
    m_loadFailed = false;
}

str tGamestate::GetInvUsage_CantUse()
{
    const tInventoryItem* item = GetInvUsageItem();
    return item ? item->cantUse : str();
}

tInventoryItem* tGamestate::GetInvUsageItem()
{
    tInventory* inventory = GetInventory(m_usageBag);
    return inventory ? inventory->FindItem(m_usageKey) : nullptr;
}

void tGamestate::DropInvUsage()
{
    if (m_usageKey.IsEmpty()) return;
    if (Services().playSound) Services().playSound("drop_item");
    ClearInvUsage();
}

// --- Awards, clock, score ---

void tGamestate::EarnAward(const str& name) { RecordAward(name); }

bool tGamestate::HasAward(const str& name) { return HasEarnedAward(name); }

int tGamestate::GetTime() { return int(GetGameClock()->GetTime()); }

void tGamestate::SetScore(int score)
{
    if (TGameHiscores* hiscores = GetGameHiscores()) hiscores->SubmitLocalScore(score, true, str());
    if (tProfileManager* profiles = tProfileManager::Get()) profiles->LogHighScore();
}

void tGamestate::RegisterLuaGlobals(LuaStack& stack)
{
    stack.PushNewObject(str(StaticClassRecord().name), static_cast<baseObj*>(this));
    stack.RawSetGlobal("game");
    for (tInventory& inventory : m_inventories) {
        stack.PushNewObject(str(tInventory::StaticClassRecord().name), static_cast<baseObj*>(&inventory));
        stack.RawSetGlobal(inventory.GetBagName().c_str());
    }
}

}  // namespace TR50
