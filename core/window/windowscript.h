// TWindowScript: the window system's Lua state. It registers the window
// system's Lua functions and runs the built-in window and dialog library
// (core/scripts/screeninit.lua), keeps the window classes that Lua window
// descriptions create by type name and the creation stack of current
// windows, and runs the dialog coroutine: the Lua code that opens dialogs
// and waits for their messages in HandleGetMessage.
//
// The handshake with the dialog coroutine (see script.h for the coroutine
// rules): a message or command that the window manager hands over resumes
// the coroutine when it waits in HandleGetMessage and may be resumed
// (CanResumeWaiter); otherwise it is appended to the Lua queue
// "gMessageQueue" or "gCommandQueue", which the library's WaitForMessage
// empties. A coroutine that stores a function in "gDeferredCommand" and
// yields has that function run on the main thread, and gets its result back.
//
// States: 1 after construction, 2 while the coroutine runs, 3 while it waits
// in HandleGetMessage, 0 once a resumption ended the coroutine or failed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/script/script.h"
#include "core/base/str.h"
#include "core/window/window.h"
#include "core/window/windowscriptlink.h"

namespace TR50 {

class TFlashHost;
class TLuaFunction;
class TMessage;

// What the Lua functions that address widgets by name need of the widget
// classes (text, button, image and layered windows). Each widget class sets
// its entries when it is registered; an entry left null makes the window
// count as "not of that class", so the function does nothing or answers its
// empty result.
struct TWidgetScriptLink {
    // The text of a text window or the label of a button; false for other
    // windows.
    bool (*getLabel)(TWindow* window, str* label) = nullptr;
    // Sets that text or label; false for other windows.
    bool (*setLabel)(TWindow* window, const str& label) = nullptr;
    // Makes the function (owned from now on) the button's action; false
    // (the function is then deleted by the caller) for other windows.
    bool (*setCommand)(TWindow* window, TLuaFunction* command) = nullptr;
    // A button's toggle bit; false for other windows.
    bool (*getToggle)(TWindow* window, bool* on) = nullptr;
    bool (*setToggle)(TWindow* window, bool on) = nullptr;
    // An image window loads the image at the scale.
    bool (*setBitmap)(TWindow* window, const str& image, double scale) = nullptr;
    // An image window whose texture exists.
    bool (*imageLoaded)(TWindow* window) = nullptr;
    // A layered window selects the layer.
    bool (*selectLayer)(TWindow* window, int layer) = nullptr;
};

void SetWidgetScriptLink(const TWidgetScriptLink& link);
const TWidgetScriptLink& GetWidgetScriptLink();

// A group of assets that the Lua functions "_Load" and "_Unload" keep, one
// per script file and table name. The layer that preloads assets supplies
// the groups through SetAssetGroupMaker at start-up; without a maker the
// two functions do nothing.
class TAssetGroup {
public:
    virtual ~TAssetGroup() = default;
    // Runs the group's script file and table; each run adds to the group.
    virtual void Run(const str& scriptFile, const str& tableName) = 0;
};
using TAssetGroupMaker = std::function<std::unique_ptr<TAssetGroup>()>;
void SetAssetGroupMaker(TAssetGroupMaker maker);

// Where the window library sends a script error of a screen (a dialog file
// that fails while it is read, a window's command that fails): the layer
// that shows script errors to the player sets it at start-up; it logs the
// error and shows it. Without one the library hands the error to "_ALERT",
// which logs it. Null removes it.
using TScreenErrorReporter = void (*)(const str& title, const str& text);
void SetScreenErrorReporter(TScreenErrorReporter reporter);
TScreenErrorReporter GetScreenErrorReporter();

class TWindowScript : public TScript, public TWindowScriptLink {
public:
    // How many windows a description may nest; deeper ones are refused with
    // a log line.
    static constexpr size_t kMaxCreationDepth = 256;

    // Builds the script (on the given state, or a new one), registers the
    // Lua functions, the window class "Window" and the message metatable,
    // hands the state to the game state and runs the window library.
    explicit TWindowScript(lua_State* state = nullptr);
    // Stops the movie, collects garbage, forgets the classes and the
    // creation stack; the game state and the window manager let go of it.
    ~TWindowScript() override;

    // --- The dialog coroutine ---
    // Hands the function on top of the stack to the coroutine: resumes it
    // with (nil, function) when it waits for messages, else queues it in
    // "gCommandQueue". Always true: the coroutine has the function either
    // way, also when running it ended the coroutine.
    bool InjectFunction() override;
    // Resumes the coroutine with count values from the stack top, running
    // deferred commands. The Lua status (LUA_YIELD = suspended).
    int Resume(int count) override;
    // Takes the message and the command (either may be null).
    bool ReceiveMessage(TMessage* message, TLuaFunction* command) override;
    int GetState() const { return m_state; }

    // --- Window classes and the creation stack ---
    // Defines the Lua constructor of the type (a Lua identifier) and stores
    // the creator.
    void RegisterWindowClass(const str& typeName, TWindowCreator creator) override;
    bool HasWindowClass(const str& typeName) const { return m_classes.count(typeName) != 0; }
    void PushWindow(TWindow* window) override;
    // Removes the last entry, never the only one.
    void PopWindow() override;
    // Empties the stack and pushes the window (nothing for null).
    void SetCurrentModal(TWindow* window) override;
    TWindow* GetCurrentWindow() const { return m_creation.empty() ? nullptr : m_creation.back(); }
    const std::vector<TWindow*>& GetCreationStack() const { return m_creation; }
    // Takes the window and everything below it off the creation stack (the
    // window is about to be destroyed).
    void ForgetWindowTree(TWindow* window);

    // --- Labels and movies ---
    bool SetTranslateLabels(bool on) override;
    bool GetTranslateLabels() const { return m_translateLabels; }
    TScript* GetScript() override { return this; }
    // Stops a running movie and deletes its host; the platform calls it when
    // the window closes.
    void ShutdownMovie();
    // The movie host of "_StartMovie" (null when no movie was started or it
    // stopped). Setting one replaces (and stops) the previous one.
    TFlashHost* GetMovie() const { return m_movie.get(); }
    void SetMovie(std::unique_ptr<TFlashHost> movie);
    // The script with this id while it lives, else null.
    static TWindowScript* FindLive(uint64_t id);
    uint64_t GetLiveId() const { return m_liveId; }

    // --- Hot-key markers in labels ---
    // The label without its first '&', and in key "@" followed by the
    // character after it (empty when there is none or it is not ASCII).
    static str StripKeyFromLabel(const str& label, str* key);
    // The label with the first occurrence (any case) of the key's last
    // character wrapped in "<u>" and "</u>".
    static str TagHotKey(const str& key, const str& label);

    // --- Asset groups ("_Load", "_Unload"), keyed by file ":" table ---
    // Makes the group on first use, then runs it.
    void LoadAssetGroup(const str& scriptFile, const str& tableName);
    // Destroys the group and forgets the key.
    void UnloadAssetGroup(const str& scriptFile, const str& tableName);
    size_t GetAssetGroupCount() const { return m_assetGroups.size(); }

    // Lua natives reach the object through these (wrap_windowscript.cpp).
    void SetWaiting();
    void CreateFromDescription(lua_State* L, int index);
    // Logs, once, how many windows of the description just read were refused
    // for nesting too deeply (nothing when none was).
    void EndDescription();

protected:
    // The dialog coroutine's error would be lost with the coroutine: it is
    // logged through "_ALERT".
    void OnCoroutineError(const str& error) override { Alert(error); }

private:
    void RegisterFunctions();
    void RunLibrary();
    // Pushes the message onto the main thread as a Lua value (a wrapper is
    // unwrapped and deleted; null becomes an empty kCommandOnly message).
    void PushMessage(TMessage* message);
    // Appends the value on top of the main thread to the global table.
    void AppendToQueue(const char* queue);
    bool AttachAndInit(TWindow* window, lua_State* L, int index);

    std::vector<TWindow*> m_creation;
    int m_refusedTooDeep = 0;
    std::map<str, TWindowCreator> m_classes;
    int m_state = 1;
    bool m_translateLabels = false;
    std::map<str, std::unique_ptr<TAssetGroup>> m_assetGroups;
    std::unique_ptr<TFlashHost> m_movie;
    uint64_t m_liveId = 0;
};

// Registers the window script's Lua functions on its state
// (wrap_windowscript.cpp).
void RegisterWindowScriptFunctions(TWindowScript* script);

}  // namespace TR50
