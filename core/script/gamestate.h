// The game state: a process-wide board of named text values ("cmdline",
// "userdatadir", "mute", "windowmessage" and whatever the scripts set) and
// the list of handlers that watch every change and answer a few questions.
// Outside parties (a hosting portal, the metrics collector, plug-in modules)
// observe and steer the game through it without the game knowing them.
//
// The handler list is process-wide and owns its handlers; it exists apart
// from the board, so handlers may be added before the board is created.
// Deleting the board tells every handler (OnShutdown), deletes it and
// empties the list. Main thread only; nothing here takes a lock.
#pragma once

#include <map>
#include <string>

#include "core/script/gamestatehandler.h"
#include "core/base/str.h"

struct lua_State;

namespace TR50 {

class TGameState {
public:
    // The board. Created on the first call made while the application object
    // exists; null before that (callers then do nothing).
    static TGameState* Get();

    virtual ~TGameState();
    TGameState(const TGameState&) = delete;
    TGameState& operator=(const TGameState&) = delete;

    // The stored value (an absent name is entered with an empty value),
    // then rewritten by each handler's OnGetState in list order. What the
    // board reports may thus differ from what it stores.
    str GetState(const str& name);
    // Stores the value and offers the pair to the handlers in list order
    // until one claims it. A name beginning with "++" stores, under the name
    // without the two signs, the reported integer value of that name plus
    // one (the given value is ignored; the count stops at the largest int).
    void SetState(const str& name, const str& value);
    // SetState with the value's decimal text.
    void SetStateInt(const str& name, int value);

    // True when a handler asks for it (the first true answer ends the
    // questions), else whether the reported "mute" read as an integer is
    // not 0.
    bool QueryMuteGame();
    // True when a handler asks for it (the first true answer ends the
    // questions), else false.
    bool QueryRestartMode();
    bool QueryJumpToMenu();

    // The Lua state that receives the board's Lua functions (luagamestate.h)
    // when the board is created, or at once when it exists already. The
    // window script hands its state over when it is built and null when it
    // goes.
    static void SetScriptState(lua_State* L);

private:
    TGameState();
    // Tells the mute sink when the stored "mute" changes between 0 and not 0.
    void ApplyMute(const str& value);

    std::map<std::string, str> m_values;  // byte-wise order
    bool m_muted = false;
};

// What the "mute" value does to the sound: called with true when "mute"
// goes from 0 (or absent) to another integer, and with false when it goes
// back to 0; writes that do not change that state call nothing, so the
// master volume saved on muting is never overwritten by a repeated write.
// The sound manager installs itself (the sound library sits above this
// one); null removes it.
using TGameMuteSink = void (*)(bool muted);
void SetGameMuteSink(TGameMuteSink sink);

// Deletes the board when it exists: every handler in list order is told
// OnShutdown and deleted, the list is emptied, the values are freed and Get
// may create a new board afterwards.
void DeleteGameState();

// Appends the handler to the list, which owns it from now on. Null is
// ignored.
void AddGameStateHandler(TGameStateHandler* handler);

}  // namespace TR50
