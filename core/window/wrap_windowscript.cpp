// The window script's Lua functions. Each is bound through LuaPushNative
// with the script's address as its data; the functions that act on the
// application object or the window manager look them up when called, so a
// call made after either has gone does nothing.
#include <lua.hpp>

#include <memory>

#include "core/base/apphost.h"
#include "core/base/timesource.h"
#include "core/base/log.h"
#include "core/script/luamessage.h"
#include "core/script/luawrappers.h"
#include "core/base/message.h"
#include "core/base/settings.h"
#include "core/data/stringtable.h"
#include "core/base/strformat.h"
#include "core/sound/sound.h"
#include "core/window/buttonlink.h"
#include "core/window/flashhost.h"
#include "core/window/markuptext.h"
#include "core/window/modalwindow.h"
#include "core/window/windowmanager.h"
#include "core/window/windowrenderer.h"
#include "core/window/windowscript.h"
#include "core/window/windowspiders.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// The registered data is the script pointer itself, stored as bytes, so it is read back through
// one extra level of indirection. The script must outlive every closure that uses this, because
// the address is not looked up again.
TWindowScript* Self(void* data) { return *static_cast<TWindowScript**>(data); }

str ArgStr(lua_State* L, int index) { return LuaToStrState(L, index); }

int ArgInt(lua_State* L, int index, const char* what) { return LuaArgToInt(L, index, what); }

// Null both when the window manager has gone and when no modal window is up, so callers need a
// single test.
TWindow* TopModal()
{
    TWindowManager* manager = GetWindowManager();
    return manager ? manager->GetTopModal() : nullptr;
}

// The search starts at the top modal window and goes no further out; null stands for no manager,
// no modal window or no such name alike.
TWindow* FindUnderTop(const str& name)
{
    TWindow* top = TopModal();
    return top ? top->FindChild(name, -1) : nullptr;
}

// The first window of that name from the top modal window outwards.
TWindow* FindOutwards(const str& name)
{
    // The nearest match wins: a name found under the top modal window hides the same name under
    // any of its parents.
    for (TWindow* w = TopModal(); w; w = w->GetParent())
        if (TWindow* found = w->FindChild(name, -1)) return found;
    return nullptr;
}

// Asks the manager for a redraw, and is skipped quietly once the manager has gone.
void Invalidate()
{
    if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
}

// The window library's own log lines.
int LibraryLogNative(lua_State* L, void*)
{
    DebugOut(ArgStr(L, 1));
    return 0;
}

// --- Bound to the application object ---

int RandRangeNative(lua_State* L, void*)
{
    // Both bounds are read before the application is looked up, because the lower one doubles as
    // the answer when there is none: RandRange(3, 9) then gives 3, still a number the script can
    // use.
    int lo = ArgInt(L, 1, "RandRange");
    int hi = ArgInt(L, 2, "RandRange");
    TAppHost* app = TAppHost::Get();
    lua_pushnumber(L, app ? app->RandRange(lo, hi) : lo);
    return 1;
}

int RandFloatNative(lua_State* L, void*)
{
    TAppHost* app = TAppHost::Get();
    lua_pushnumber(L, app ? app->RandFloat() : 0.0);
    return 1;
}

int GetTimerNative(lua_State* L, void*)
{
    // The unsigned cast keeps the number handed to Lua from being negative.
    lua_pushnumber(L, uint32_t(GetEngineTime()));
    return 1;
}

int StringToClipboardNative(lua_State* L, void*)
{
    if (TAppHost* app = TAppHost::Get()) app->StringToClipboard(ArgStr(L, 1));
    return 0;
}

// --- Assets and sounds ---

int NothingNative(lua_State*, void*) { return 0; }

int LoadNative(lua_State* L, void* data)
{
    Self(data)->LoadAssetGroup(ArgStr(L, 1), ArgStr(L, 2));
    return 0;
}

int UnloadNative(lua_State* L, void* data)
{
    Self(data)->UnloadAssetGroup(ArgStr(L, 1), ArgStr(L, 2));
    return 0;
}

// Plays the sound once; the instance is left to the sound manager.
int PlaySoundNative(lua_State* L, void*)
{
    if (std::shared_ptr<TSound> sound = TSound::GetSound(ArgStr(L, 1), true)) sound->Play(false);
    return 0;
}

// --- Windows by name ---

int PostCreateNative(lua_State* L, void* data)
{
    // The style goes to the window the script is working on now, not to one found by name; without
    // a current window the table is ignored.
    TWindow* current = Self(data)->GetCurrentWindow();
    if (!current) return 0;
    // The table wrapper is given only the Lua state and no index, so argument 1 is copied to the
    // top of the stack for it.
    lua_pushvalue(L, 1);
    TLuaTable table(L);
    // The style is built on the address of the local table, so the table must be declared first
    // and outlive it. Both end with this call.
    TWindowStyle style(&table);
    current->PostChildrenInit(&style);
    return 0;
}

// Always answers with a string, so a script can join or show the result without a test. No modal
// window gives an empty string; otherwise a failure is spelled out in the label itself, so asking
// for a missing "score" gives "score_is_not_found".
int GetLabelNative(lua_State* L, void*)
{
    str name = ArgStr(L, 1);
    if (!TopModal()) {
        lua_pushstring(L, "");
        return 1;
    }
    TWindow* window = FindUnderTop(name);
    str label;
    if (!window)
        label = name + "_is_not_found";
    else if (!GetWidgetScriptLink().getLabel || !GetWidgetScriptLink().getLabel(window, &label))
        label = name + "_is_not_a_TText_window_or_TButton";
    LuaPushStr(L, label);
    return 1;
}

// The key is registered on the top modal window, so it belongs to that window and not to the
// script. An empty key, or no modal window, leaves everything as it was.
int RegisterHotkeyNative(lua_State* L, void*)
{
    str key = ArgStr(L, 1);
    TWindowManager* manager = GetWindowManager();
    TModalWindow* top = manager ? manager->GetTopModalWindow() : nullptr;
    if (key.IsNotEmpty() && top) top->RegisterHotKey(key, ArgStr(L, 2));
    return 0;
}

// The widget link's entries are callbacks that may be unset, so each is tested before it is
// called; an unset one counts as a window that cannot take the change.
int SetLabelNative(lua_State* L, void*)
{
    TWindow* window = FindUnderTop(ArgStr(L, 1));
    if (window && GetWidgetScriptLink().setLabel) GetWidgetScriptLink().setLabel(window, ArgStr(L, 2));
    return 0;
}

// The text with every markup character escaped, for a label that shows
// what a player typed (a name) as typed.
int EscapeMarkupNative(lua_State* L, void*)
{
    LuaPushStr(L, EscapeMarkup(ArgStr(L, 1)));
    return 1;
}

// A screen's script error (argument 1 names where it happened, argument 2
// is the error value) handed to the reporter the game set: true when there
// is one (it has logged and shown the error), false otherwise. The error
// value is read as text without running any script code.
int ReportScreenErrorNative(lua_State* L, void*)
{
    // The reporter is fetched on each call, so one set after the functions were registered is
    // still used. The false answer lets the script handle the error itself.
    TScreenErrorReporter reporter = GetScreenErrorReporter();
    if (!reporter) {
        lua_pushboolean(L, 0);
        return 1;
    }
    reporter(LuaErrorText(L, 1), LuaErrorText(L, 2));
    lua_pushboolean(L, 1);
    return 1;
}

// Whether the text (plain, as typed) has a character that leaves a mark
// in the font (argument 2, the default font when absent): a name made only
// of characters that draw nothing would show as nothing.
int ShowsAnyCharacterNative(lua_State* L, void*)
{
    // lua_isstring also accepts numbers, so only nil, a missing argument or another type selects
    // the default font.
    const str font = lua_isstring(L, 2) ? ArgStr(L, 2) : str("fonts/default.mvec");
    lua_pushboolean(L, TTextGraphic::ShowsAnyCharacter(font, ArgStr(L, 1)));
    return 1;
}

int TagHotKeyNative(lua_State* L, void*)
{
    LuaPushStr(L, TWindowScript::TagHotKey(ArgStr(L, 1), ArgStr(L, 2)));
    return 1;
}

// A missing or non-numeric third argument reaches the callback as 0, since lua_tonumber gives 0
// for it.
int SetBitmapNative(lua_State* L, void*)
{
    TWindow* window = FindUnderTop(ArgStr(L, 1));
    if (window && GetWidgetScriptLink().setBitmap)
        GetWidgetScriptLink().setBitmap(window, ArgStr(L, 2), lua_tonumber(L, 3));
    return 0;
}

// Moves a window found under the top modal window. The coordinates take the same route as other
// window axes, through ResolveWindowAxis against the parent's extent, before they are applied.
int SetPositionNative(lua_State* L, void*)
{
    TWindow* window = FindUnderTop(ArgStr(L, 1));
    if (!window) return 0;
    // Far beyond any screen, yet clear of overflow when a parent's extent is added.
    constexpr int kLimit = 1 << 24;
    // A coordinate that is not a number counts as 0, so SetPosition("ok", 40) starts from x 40 and
    // y 0. Numeric strings pass lua_isnumber and are used as numbers.
    int32_t x = lua_isnumber(L, 2) ? ScriptNumberToInt(lua_tonumber(L, 2), "SetPosition", 0, -kLimit, kLimit) : 0;
    int32_t y = lua_isnumber(L, 3) ? ScriptNumberToInt(lua_tonumber(L, 3), "SetPosition", 0, -kLimit, kLimit) : 0;
    // The sizes are local copies: they feed the axis calculation, and only the position is written
    // back to the window.
    int32_t width = window->GetWidth();
    int32_t height = window->GetHeight();
    TWindow* parent = window->GetParent();
    // A window without a parent is resolved against an extent of 0, with the flag beside it
    // telling that there is no parent rather than an empty one.
    ResolveWindowAxis(x, width, parent ? parent->GetWidth() : 0, parent != nullptr, false, false);
    ResolveWindowAxis(y, height, parent ? parent->GetHeight() : 0, parent != nullptr, false, false);
    window->SetPosition(x, y);
    return 0;
}

// Only a function is accepted, so passing nil does not clear a command already set.
int SetCommandNative(lua_State* L, void*)
{
    TWindow* window = FindUnderTop(ArgStr(L, 1));
    if (!window || !lua_isfunction(L, 2) || !GetWidgetScriptLink().setCommand) return 0;
    // The function is copied to the top of the stack, where the wrapper picks it up; argument 2
    // itself stays in place.
    lua_pushvalue(L, 2);
    auto* command = new TLuaFunction(L);
    // Ownership turns on the answer: true means the widget has taken the command, false that it is
    // still ours and has to be deleted here.
    if (!GetWidgetScriptLink().setCommand(window, command)) delete command;
    return 0;
}

// Gives two results, the label without its key and then the key. Index -1 reads the last argument,
// so it must be read before anything is pushed.
int StripKeyFromLabelNative(lua_State* L, void*)
{
    str key;
    // This call also fills in key, so it has to come before the push of key below.
    LuaPushStr(L, TWindowScript::StripKeyFromLabel(ArgStr(L, -1), &key));
    LuaPushStr(L, key);
    return 2;
}

// Later searches by name have to use the new name, since FindChild is given names and not
// addresses.
int SetWindowNameNative(lua_State* L, void* data)
{
    if (TWindow* current = Self(data)->GetCurrentWindow()) current->SetName(ArgStr(L, 1));
    return 0;
}

// Entries 1-4 of the table at index as numbers (missing ones 0).
void ReadFour(lua_State* L, int index, double out[4])
{
    // Anything but a table gives four zeros, and a short table is filled up with them: {10, 20}
    // reads as 10, 20, 0, 0. Each value is popped before the next is fetched, so the stack ends at
    // the height it started from.
    for (int i = 0; i < 4; ++i) {
        out[i] = 0;
        if (!lua_istable(L, index)) continue;
        lua_rawgeti(L, index, i + 1);
        out[i] = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
}

// Draws at once through the renderer instead of creating a window. The rectangle is cut to the
// root window first; a colour with fewer than four entries has 0 for the rest, the fourth
// included.
int FillRectNative(lua_State* L, void*)
{
    TWindowRenderer* renderer = GetWindowRenderer();
    TWindowManager* manager = GetWindowManager();
    TWindow* root = manager ? manager->GetRootWindow() : nullptr;
    if (!renderer || !root) return 0;
    double r[4], c[4];
    ReadFour(L, 1, r);
    ReadFour(L, 2, c);
    TRect rect(static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]), static_cast<int32_t>(r[2]),
               static_cast<int32_t>(r[3]));
    TRect bounds = root->GetGlobalRect();
    // With a root spanning 0 to 800 across, a rectangle from -10 to 50 becomes 0 to 50, and one
    // from 900 to 950 becomes 900 to 800, which the test below drops as empty.
    rect.left = std::max(rect.left, bounds.left);
    rect.top = std::max(rect.top, bounds.top);
    rect.right = std::min(rect.right, bounds.right);
    rect.bottom = std::min(rect.bottom, bounds.bottom);
    // An empty rectangle leaves before the clip is pushed, so each push stays paired with its pop.
    if (rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    renderer->PushClipRect(rect);
    renderer->FillRect(rect, TColor(float(c[0]), float(c[1]), float(c[2]), float(c[3])));
    renderer->PopClipRect();
    return 0;
}

int GetConfigNative(lua_State* L, void*)
{
    LuaPushStr(L, TSettings::Get(ArgStr(L, 1), ArgStr(L, 2)));
    return 1;
}

int IsEnabledNative(lua_State* L, void*)
{
    lua_pushboolean(L, TSettings::GetBool(ArgStr(L, 1)));
    return 1;
}

// The layer change applies to the script's current window, and only when the widget link offers
// the callback.
int DoSelectLayerNative(lua_State* L, void* data)
{
    TWindow* current = Self(data)->GetCurrentWindow();
    if (current && GetWidgetScriptLink().selectLayer) GetWidgetScriptLink().selectLayer(current, ArgInt(L, 1, "DoSelectLayer"));
    return 0;
}

// Searches outwards, so a script in a dialog can also show or hide a window belonging to a screen
// beneath it. The result tells whether a window of that name was found, not whether its visibility
// changed.
int SetWindowVisibleNative(lua_State* L, void*)
{
    TWindow* window = FindOutwards(ArgStr(L, 1));
    if (!window) {
        lua_pushboolean(L, 0);
        return 1;
    }
    bool visible = lua_toboolean(L, 2) != 0;
    // Only the visible bit is set or cleared; the window's other flags are carried over.
    window->SetFlags(visible ? (window->GetFlags() | kWindowVisible) : (window->GetFlags() & ~kWindowVisible));
    // A button hidden while the cursor is over it is told that the mouse has left, so it does not
    // stay in its hovered state.
    if (!visible && IsButton(window)) window->OnMouseLeave();
    Invalidate();
    lua_pushboolean(L, 1);
    return 1;
}

// False covers an unknown name, a window that is no toggle and a toggle that is off; a script
// cannot tell these apart from the result.
int GetButtonToggleStateNative(lua_State* L, void*)
{
    bool on = false;
    TWindow* window = FindOutwards(ArgStr(L, 1));
    // The flag is reset when the callback fails, in case it wrote to it before giving up.
    if (window && GetWidgetScriptLink().getToggle && !GetWidgetScriptLink().getToggle(window, &on)) on = false;
    lua_pushboolean(L, on);
    return 1;
}

// Does not use FindOutwards, because a match may turn out unsuitable. If the top modal window has
// a text named "mute" and its parent a button "mute", the walk passes the text and sets the
// button; it stops at the first button that accepts the state.
int SetButtonToggleStateNative(lua_State* L, void*)
{
    if (!GetWidgetScriptLink().setToggle) return 0;
    str name = ArgStr(L, 1);
    bool on = lua_toboolean(L, 2) != 0;
    for (TWindow* w = TopModal(); w; w = w->GetParent())
        if (TWindow* found = w->FindChild(name, -1))
            if (IsButton(found) && GetWidgetScriptLink().setToggle(found, on)) break;
    return 0;
}

int PopWindowNative(lua_State*, void* data)
{
    Self(data)->PopWindow();
    return 0;
}

// The search starts from the script's current window, unlike the functions that start from the top
// modal window, so the two can find different windows for one name.
int RealSetFocusNative(lua_State* L, void* data)
{
    TWindow* current = Self(data)->GetCurrentWindow();
    TWindowManager* manager = GetWindowManager();
    if (!current || !manager) return 0;
    if (TWindow* window = current->FindChild(ArgStr(L, 1), -1)) manager->SetFocus(window);
    return 0;
}

int UpdateWindowNative(lua_State*, void*)
{
    Invalidate();
    return 0;
}

// The result is a string in either case: the new window's id text, or an empty string when there
// is no manager to push it on.
int PushModalNative(lua_State* L, void*)
{
    TWindowManager* manager = GetWindowManager();
    if (!manager) {
        DebugOut("PushModal without a window manager");
        lua_pushstring(L, "");
        return 1;
    }
    // The window is created only after the manager is known to exist, since the manager is what it
    // is handed to; nothing here deletes it.
    auto* modal = new TModalWindow();
    modal->SetName(ArgStr(L, 1));
    manager->PushModal(modal);
    // The id text is the name the modal window's closing message carries.
    LuaPushStr(L, modal->GetIdText());
    return 1;
}

// Empties the top modal window but leaves it on the modal stack, ready to be filled again.
int ClearModalChildrenNative(lua_State*, void* data)
{
    TWindow* top = TopModal();
    if (!top) return 0;
    // The pending tasks go first, while the children are still there. The cast is needed because
    // the manager returns the top window as a plain TWindow.
    if (TModalWindow* modal = WindowCast<TModalWindow>(top)) modal->ClearTasks();
    // Children that are still on the creation stack leave it first.
    TWindowScript* script = Self(data);
    if (TWindow::ChildList* children = top->GetChildList())
        for (TWindow* child : children->GetStorage()) script->ForgetWindowTree(child);
    // Must follow the loop above: once the children are deleted, the script's creation stack would
    // otherwise still point at them.
    top->DeleteChildren();
    top->SetSize(0, 0);
    top->SetPosition(0, 0);
    return 0;
}

// Counts the top modal window and every parent above it, so a modal window whose parent is the
// root gives 2, and no modal window gives 0.
int GetWindowDepthNative(lua_State* L, void*)
{
    int depth = 0;
    for (TWindow* w = TopModal(); w; w = w->GetParent()) ++depth;
    lua_pushnumber(L, depth);
    return 1;
}

int DoPopModalNative(lua_State* L, void*)
{
    if (TWindowManager* manager = GetWindowManager()) manager->DoPopModal(ArgStr(L, 1));
    return 0;
}

// lua-call-safe: the native "WaitForMessage", run only by Lua
int HandleGetMessageNative(lua_State* L, void* data)
{
    // Only a call with exactly one numeric argument sets a timer. Nil, no argument or more than
    // one argument removes any earlier timer instead, so an old timeout cannot wake this wait.
    TWindowScript* script = Self(data);
    // Raises before anything changes where the caller cannot wait.
    script->BeginWait(L);
    // One timeout wakes the coroutine then; none (or nil) waits for a
    // message or command only.
    if (lua_gettop(L) == 1 && lua_isnumber(L, 1))
        script->SetTimer(ScriptNumberToInt(lua_tonumber(L, 1), "WaitForMessage"), 1);
    else
        script->Unschedule();
    // The waiting state is set before the yield, because no code in this function runs after it.
    script->SetWaiting();
    LuaRawLookupGlobal(L, "gYieldResult");
    // The value of gYieldResult, looked up just above, is the one result handed to whoever resumed
    // the coroutine. The yield has to be the return expression of the native function.
    return lua_yield(L, 1);
}

int GenericCreateNative(lua_State* L, void* data)
{
    Self(data)->CreateFromDescription(L, 1);
    return 0;
}

int EndDescriptionNative(lua_State*, void* data)
{
    Self(data)->EndDescription();
    return 0;
}

int CreateNamedMessageNative(lua_State* L, void*)
{
    PushLuaMessage(L, new TMessage(ArgInt(L, 1, "CreateNamedMessage"), ArgStr(L, 2)));
    return 1;
}

// The message carries the current window's name, read now; renaming the window later does not
// change it. Without a current window the name is empty.
int CreateCloseMessageNative(lua_State* L, void* data)
{
    TWindow* current = Self(data)->GetCurrentWindow();
    PushLuaMessage(L, new TMessage(kCloseWindow, current ? current->GetName() : str()));
    return 1;
}

// Shared by both posting functions. The argument and the manager are checked before the wrapper is
// allocated, so no early return leaves a wrapper behind.
void PostLuaMessage(lua_State* L, bool toParent)
{
    if (!LuaToPointer(L, 1)) {
        DebugOut("PostMessage: the argument is not a message");
        return;
    }
    TWindowManager* manager = GetWindowManager();
    if (!manager) return;
    // A copy of the message goes on top of the stack for the wrapper to take, as with commands and
    // style tables.
    lua_pushvalue(L, 1);
    auto* wrapper = new TLuaMessageWrapper(L);
    if (toParent) {
        TWindow* top = manager->GetTopModal();
        // The message is aimed at the window beneath the top modal one. Without a modal window, or
        // when it has no parent, the target is null.
        wrapper->SetWindow(top ? top->GetParent() : nullptr);
    }
    // The wrapper is not touched after this line; from here on it is the manager's.
    manager->PostMessage(wrapper);
}

int PostMessageNative(lua_State* L, void*)
{
    PostLuaMessage(L, false);
    return 0;
}

int PostMessageToParentNative(lua_State* L, void*)
{
    PostLuaMessage(L, true);
    return 0;
}

// A leading '#' marks literal text: "#Play" gives "Play" with no lookup. That test comes before
// the application is looked up, so literals work without one.
int GetStringNative(lua_State* L, void*)
{
    str label = ArgStr(L, 1);
    if (label.c_str()[0] == '#') {
        lua_pushstring(L, label.c_str() + 1);
        return 1;
    }
    TAppHost* app = TAppHost::Get();
    TStringTable* table = app ? app->GetStringTable() : nullptr;
    // Without a string table the label itself is returned, so the screen shows the label's name in
    // place of its text.
    if (!table) {
        LuaPushStr(L, label);
        return 1;
    }
    LuaPushStr(L, table->GetString(label, ArgStr(L, 2), ArgStr(L, 3), ArgStr(L, 4), ArgStr(L, 5), ArgStr(L, 6)));
    return 1;
}

// --- Movies: the script's one movie host ---
// These closures hold the script's id, not its address: once the script is
// gone they do nothing (answering false, or the default given).

TWindowScript* LiveScript(void* data) { return TWindowScript::FindLive(*static_cast<uint64_t*>(data)); }

// Null means either that the script is gone or that it has no movie, so callers need only one
// test.
TFlashHost* Movie(void* data)
{
    TWindowScript* script = LiveScript(data);
    return script ? script->GetMovie() : nullptr;
}

// "_StartMovie"(name, withVariables, interactive): a new host for the name
// replaces any old one; it is kept only when its movie plays.
int StartMovieNative(lua_State* L, void* data)
{
    TWindowScript* script = LiveScript(data);
    str name = ArgStr(L, 1);
    bool started = false;
    if (script && name.IsNotEmpty()) {
        // The old movie goes before the new one starts, so a failed start leaves the script with
        // no movie rather than the earlier one.
        script->SetMovie(nullptr);
        auto host = std::make_unique<TFlashHost>(name);
        started = host->StartMovie(false, lua_toboolean(L, 2) != 0, lua_toboolean(L, 3) != 0);
        // The script takes the host only on success; otherwise the unique_ptr destroys it at the
        // end of this block.
        if (started) script->SetMovie(std::move(host));
    }
    lua_pushboolean(L, started);
    return 1;
}

int IsMoviePlayingNative(lua_State* L, void* data)
{
    TFlashHost* movie = Movie(data);
    lua_pushboolean(L, movie && movie->IsPlaying());
    return 1;
}

// True as soon as the script holds a host, even when that movie is no longer playing, which is
// where it differs from _IsMoviePlaying.
int IsMovieReadyNative(lua_State* L, void* data)
{
    lua_pushboolean(L, Movie(data) != nullptr);
    return 1;
}

int StopMovieNative(lua_State*, void* data)
{
    if (TWindowScript* script = LiveScript(data)) script->ShutdownMovie();
    return 0;
}

// "_GetMovieVariable"(name, default): the movie's value while it plays,
// else the default (given back as it came).
int GetMovieVariableNative(lua_State* L, void* data)
{
    TFlashHost* movie = Movie(data);
    if (!movie || !movie->IsPlaying()) {
        lua_pushvalue(L, 2);
        return 1;
    }
    // A playing movie always answers with a string, even when the default passed in was a number.
    LuaPushStr(L, movie->GetVariable(ArgStr(L, 1), ArgStr(L, 2)));
    return 1;
}

// The result tells whether a movie was playing to receive the value, not whether the movie knows a
// variable of that name.
int SetMovieVariableNative(lua_State* L, void* data)
{
    TFlashHost* movie = Movie(data);
    bool done = movie && movie->IsPlaying();
    if (done) movie->SetVariable(ArgStr(L, 1), ArgStr(L, 2));
    lua_pushboolean(L, done);
    return 1;
}

int ImageLoadedNative(lua_State* L, void*)
{
    TWindow* window = FindUnderTop(ArgStr(L, 1));
    bool loaded = window && GetWidgetScriptLink().imageLoaded && GetWidgetScriptLink().imageLoaded(window);
    lua_pushboolean(L, loaded);
    return 1;
}

// Looks beneath the script's current window, and leaves alone a window that has no parent to be
// removed from.
int DestroyWindowNative(lua_State* L, void* data)
{
    TWindowScript* script = Self(data);
    TWindow* current = script->GetCurrentWindow();
    TWindowManager* manager = GetWindowManager();
    if (!current || !manager) return 0;
    TWindow* window = current->FindChild(ArgStr(L, 1), -1);
    if (!window || !window->GetParent()) return 0;
    // A modal window leaves through the modal stack, never behind its back.
    if (window->GetFlags() & kWindowModal) {
        DebugOut(StrFormat("DestroyWindow: %s is a modal window; use PopModal", window->GetName().c_str()));
        return 0;
    }
    // The order matters: the script forgets the window and everything below it, then the parent
    // lets it go, and only then is it handed over for destruction, so neither is left holding a
    // dead pointer.
    script->ForgetWindowTree(window);
    window->GetParent()->RemoveChild(window);
    manager->SafeDestroyWindow(window);
    return 0;
}

int DoFitToChildrenNative(lua_State*, void* data)
{
    if (TWindow* current = Self(data)->GetCurrentWindow()) current->FitToChildren();
    return 0;
}

}  // namespace

// Binds the functions in two groups that differ in what their closures carry: the script's address
// for the first table, its live id for the second. A function must stay in the table that matches
// how it reads its data, through Self or through LiveScript.
void RegisterWindowScriptFunctions(TWindowScript* script)
{
    lua_State* L = script->GetLuaState();
    if (!L) return;
    struct Entry {
        const char* name;
        TLuaNative fn;
    };
    // In the order the window system has always registered them.
    const Entry entries[] = {
        {"_LibraryLog", LibraryLogNative},
        {"RandRange", RandRangeNative},
        {"RandFloat", RandFloatNative},
        {"LoaderReset", NothingNative},
        {"_Load", LoadNative},
        {"_Unload", UnloadNative},
        {"PostCreate", PostCreateNative},
        {"GetLabel", GetLabelNative},
        {"_RegisterHotkey", RegisterHotkeyNative},
        {"SetLabel", SetLabelNative},
        {"TagHotKey", TagHotKeyNative},
        {"_SetBitmap", SetBitmapNative},
        {"SetPosition", SetPositionNative},
        {"PlaySound", PlaySoundNative},
        {"SetCommand", SetCommandNative},
        {"StripKeyFromLabel", StripKeyFromLabelNative},
        {"SetWindowName", SetWindowNameNative},
        {"FillRect", FillRectNative},
        {"GetTimer", GetTimerNative},
        {"GetConfig", GetConfigNative},
        {"IsEnabled", IsEnabledNative},
        {"DoSelectLayer", DoSelectLayerNative},
        {"SetWindowVisible", SetWindowVisibleNative},
        {"GetButtonToggleState", GetButtonToggleStateNative},
        {"SetButtonToggleState", SetButtonToggleStateNative},
        {"PopWindow", PopWindowNative},
        {"RealSetFocus", RealSetFocusNative},
        {"StringToClipboard", StringToClipboardNative},
        {"UpdateWindow", UpdateWindowNative},
        {"PushModal", PushModalNative},
        {"ClearModalChildren", ClearModalChildrenNative},
        {"GetWindowDepth", GetWindowDepthNative},
        {"DoPopModal", DoPopModalNative},
        {"HandleGetMessage", HandleGetMessageNative},
        {"GenericCreate", GenericCreateNative},
        {"_EndDescription", EndDescriptionNative},
        {"CreateNamedMessage", CreateNamedMessageNative},
        {"CreateCloseMessage", CreateCloseMessageNative},
        {"PostMessage", PostMessageNative},
        {"PostMessageToParent", PostMessageToParentNative},
        {"_GetString", GetStringNative},
        {"ImageLoaded", ImageLoadedNative},
        {"DestroyWindow", DestroyWindowNative},
        {"DoFitToChildren", DoFitToChildrenNative},
        {"EscapeMarkup", EscapeMarkupNative},
        {"ShowsAnyCharacter", ShowsAnyCharacterNative},
        {"_ReportScreenError", ReportScreenErrorNative},
    };
    // The address passed is that of the local parameter, with the size of a pointer, so what is
    // stored is the pointer's value and not the script.
    for (const Entry& e : entries) LuaRegisterNative(L, e.name, e.fn, &script, sizeof script);
    const Entry movieEntries[] = {
        {"_StartMovie", StartMovieNative},
        {"_IsMoviePlaying", IsMoviePlayingNative},
        {"IsMovieReady", IsMovieReadyNative},
        {"StopMovie", StopMovieNative},
        {"_GetMovieVariable", GetMovieVariableNative},
        {"_SetMovieVariable", SetMovieVariableNative},
    };
    // An id can be looked up after the script has gone and simply finds nothing, which a raw
    // address could not do.
    const uint64_t id = script->GetLiveId();
    for (const Entry& e : movieEntries) LuaRegisterNative(L, e.name, e.fn, &id, sizeof id);
}

}  // namespace TR50
