// The game's record of progress: the current and the previous scene, the
// integer variables (flags are integers holding 0 or 1), the text variables,
// the bags of the inventory and the item the player holds on the cursor. One
// static instance serves the whole game (tGamestate::Instance); scripts reach
// it as the Lua global "game" and through gGetGameFlag, gSetGameFlag and
// gClearGameFlag (wrap_gamestate.cpp).
//
// The saved game lives in the preferences store under fixed keys, per user
// and slot. A save is one store transaction: every row is written without a
// commit and the store commits once at the end, so a process killed at any
// moment leaves the previous save or the new one whole. Lists end with an
// entry whose "key" is empty (an empty list with two); longer, older lists
// keep their tails behind that end and readers never look past it. Saves
// made before the empty name was refused may hold it in row 0; loading
// skips it there when row 1 is named.
//
// The store is read as untrusted input: each list is read up to
// kMaxSavedListEntries entries (more stop there with one log line), a text
// variable read back empty is skipped (a text variable never holds an empty
// text), and names are only ever values, never parts of a key. Main thread
// only.
#pragma once

#include <array>
#include <functional>
#include <map>

#include "core/base/str.h"
#include "core/data/prefsdb.h"
#include "game/framework/luaobject.h"
#include "game/world/inventory.h"

namespace TR50 {


// Entries of one saved list that loading reads at most.
constexpr int kMaxSavedListEntries = 100000;

// Key prefixes of the saved game.
str SaveKeyIntVar(int slot, int index);     // "V:S%d:I%d:"
str SaveKeyStringVar(int slot, int index);  // "S:S%d:I%d:"
str SaveKeyInventory(int slot, int index, const str& bagName);  // "I:S%d:I%d:B[%s]"
str SaveKeySlot(int slot);                  // "S%d:"

// What the game state uses from outside the world. By default: the profile
// manager's store, the play metrics' counters and the sound-effect manager.
// Tests and tools replace them; an empty function does nothing (a null
// store refuses to save or load with a log line).
struct tGamestateServices {
    std::function<TPrefsDB*()> store;
    std::function<void(const str& counter)> countMetric;
    // The name of a sound effect under "audio/sfx/".
    std::function<void(const str& name)> playSound;
    // Called after each SaveGame() with whether the save was kept (one not
    // kept is told to the player).
    std::function<void(bool kept)> saveDone;
};

class tGamestate : public baseObj {
public:
    static constexpr int kBagCount = 1;

    // The class factory's instance is a fresh one the game never uses.
    tGamestate();
    ~tGamestate() override = default;

    static baseObj* Create() { return new tGamestate(); }
    static LuaClassRecord& StaticClassRecord();
    // The script methods, then gGetGameFlag, gSetGameFlag, gClearGameFlag.
    static void RegisterMethods(LuaStack& stack);
    // The one instance the game works on.
    static tGamestate& Instance();

    static void SetServices(const tGamestateServices& services);
    // Back to the framework's services.
    static void ResetServices();
    static const tGamestateServices& GetServices();

    // --- Scenes ---
    // A first visit in this process counts "NumLocations" once.
    void SetScene(const str& name, bool rememberLast);
    // Forgets the scenes visited, so each counts again (the tests, which
    // share the process).
    static void ForgetVisitedScenes();
    const str& GetCurrentScene() const { return m_currentScene; }
    const str& GetLastScene() const { return m_lastScene; }
    // Empties the variables, the bags and the usage, and forgets a load
    // that failed; the scene names stay.
    void Reset();

    // --- Saved games ---
    // What the store holds of a slot: no saved game, one, or it cannot be
    // read now (another copy holds the file beyond the wait): unknown.
    enum class SavedGame { kNone, kPresent, kUnreadable };
    // False (with one log line) when the store could not commit the save.
    bool SaveGame(TPrefsDB& store, int slot, int user);
    // A full load replaces everything; a partial one keeps only the integer
    // variables whose names begin "activity_" and touches nothing else. The
    // player's values are read whole, as of one moment, waiting for another
    // copy at most once. False, with nothing changed, when they cannot be
    // read now: a game started from an empty state would replace the saved
    // one unseen. The current player (-2) while none is current has no
    // saved game: nothing is read, and the load is that of an empty save.
    bool LoadGame(TPrefsDB& store, int slot, int user, bool full);
    // Never waits for another copy (what it read last when it cannot read).
    SavedGame GetSavedGame(TPrefsDB& store, int slot, int user);
    // A saved game is there, or may be (it cannot be read now).
    bool HasSavedGame(TPrefsDB& store, int slot, int user) { return GetSavedGame(store, slot, user) != SavedGame::kNone; }
    // Slot 0 of the player "curuser" names; the installation's globals when
    // it is absent or names no player (a stale number adds no player).
    // False when the save was not kept (the services' saveDone told either way).
    bool SaveGame();
    // Slot 0 of the user (-2: the player "curuser" names; none while no
    // player is current).
    bool HasSavedGameForUser(int user);
    SavedGame GetSavedGameForUser(int user);
    // Slot 0 of that user (the framework's loads). A load that could not
    // read the saved game makes it read as unreadable for that player
    // (GetSavedGameForUser) until a load of hers reads it. With no player
    // current (-2) nothing is read: an empty save is loaded, as for a new
    // game.
    bool LoadGameForUser(int user, bool full);
    // Ends the game in progress: the current scene becomes empty and the
    // game is saved, so no saved game remains. False when saving failed.
    bool ClearSavedScene();

    // --- Variables ---
    // A name the saved lists can hold: any but the empty name, which marks
    // the end of a list.
    static bool IsSavableName(const str& name) { return name.IsNotEmpty(); }
    int Get(const str& name) const;
    // A name that is not savable is refused with one log line.
    void Set(const str& name, int value);
    str GetString(const str& name) const;
    // An empty value removes the variable; a name that is not savable is
    // refused with one log line.
    void SetString(const str& name, const str& value);
    void RemoveString(const str& name);
    const std::map<str, int32_t>& GetIntVars() const { return m_ints; }
    const std::map<str, str>& GetStringVars() const { return m_strings; }

    void SetReturnFromScene(const str& scene);
    str GetReturnFromScene() const { return GetString("returnfromscene"); }
    void ClearReturnFromScene() { Set("canreturnfromscene", 0); }

    // --- Inventory ---
    // Null for a value that is no bag.
    tInventory* GetInventory(int bag);
    // A second use from the bag in use cancels, whatever the index.
    void UseInventory(int bag, int index);
    bool CanUseInventory(int bag, int index);
    const str& GetInvUsage() const { return m_usageKey; }
    int GetInvUsageBag() const { return m_usageBag; }
    void ClearInvUsage();
    str GetInvUsage_CantUse();
    tInventoryItem* GetInvUsageItem();
    // Plays "drop_item" and clears the usage, when an item is in use.
    void DropInvUsage();

    // --- Awards, clock, score (the current player's) ---
    void EarnAward(const str& name);
    bool HasAward(const str& name);
    int GetTime();
    void SetScore(int score);

    // Stores this object as the Lua global "game" and each bag as the global
    // of its bag name ("BAG_INV"), as new tables of the state.
    void RegisterLuaGlobals(LuaStack& stack);

private:
    // Null, with one log line naming what could not be done, without a store.
    static TPrefsDB* StoreFor(const char* what);
    // -2 while no player is current: nobody's saved game, none to read.
    static bool IsNobody(TPrefsDB& store, int user);
    // The pointer image of the item in use, registered under its key the
    // first time (the scene shows the cursor of that name).
    void RegisterUsageCursor();
    // The saved game's item in hand: held again from the bag that holds it,
    // with its pointer image, as a click on its icon had taken it; a key no
    // bag holds (a save from other content) leaves the hand empty.
    void HoldSavedItem(const str& key);

    str m_currentScene;
    str m_lastScene;
    std::map<str, int32_t> m_ints;
    std::map<str, str> m_strings;
    std::array<tInventory, kBagCount> m_inventories;
    int32_t m_usageBag = -1;
    str m_usageKey;
    // The player whose saved game the last load of hers could not read.
    bool m_loadFailed = false;
    TPrefsDB::UserRef m_loadFailedFor;
};

}  // namespace TR50
