// The Lua script host. TScript is the engine's handle on one Lua state: it
// opens the libraries the engine allows, registers the support globals, runs
// Lua text and script files with error reporting, caches compiled script
// files as TScriptCode assets, and runs a chunk that returns a function as a
// coroutine stepped once per task pass. TLuaThread is a TScript on a
// coroutine of another script's state.
//
// The coroutine model (LuaJIT 2.1 coroutines have no native stack of their
// own, so everything below keeps to the resumable VM):
//  - Every coroutine is made with lua_newthread on the state's main thread
//    and anchored in the registry by its TLuaThread. Stack sizes given to
//    CreateThread are ignored; "nojit" switches the JIT off for the whole
//    state.
//  - Only the main thread is called from C++: RunFunction, DoLuaString,
//    RunScript, the getters and setters and the wrappers all work on the
//    main thread (GetLuaState), also while a coroutine runs. Values meant for
//    a suspended coroutine are built on the main thread and moved over just
//    before it is resumed; its old yielded values are cleared first. A
//    finished or failed coroutine is never resumed again.
//  - A native that waits calls BeginWait first, which raises "cannot wait
//    here (inside a native call or outside a coroutine)" where Lua cannot
//    yield (inside a C-run callback such as a table.sort comparator, on the
//    main thread), and then ends with `return lua_yield(L, n)`.
//  - A message or injected function may resume a coroutine only through
//    CanResumeWaiter: the coroutine is suspended in the engine's wait, it is
//    the thread that recorded the wait, and it is not running. Otherwise the
//    caller queues it.
//  - Nested waits: a native called directly by coroutine code that needs
//    Lua that waits hands it to RunNested. The Lua runs on a helper
//    coroutine; when the helper waits, the native finishes its C++ part and
//    its caller is parked (the native's results are saved) until the helper
//    ends, then resumed with those results. Only natives bound through
//    LuaPushNative can park. Where parking is impossible RunNested refuses.
//  - Handlers run with CallProtected on the main thread; they cannot wait.
//  - A coroutine's error comes back only through its resume status (and
//    TLuaThread::GetLastError, and OnCoroutineError just before the
//    coroutine is deleted); a helper's error goes to "_ALERT".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "core/base/animtask.h"
#include "core/asset/asset.h"
#include "core/base/color.h"
#include "core/script/luawrappers.h"
#include "core/base/str.h"

namespace TR50 {

class TLuaThread;

// One compiled chunk (LuaJIT bytecode), shared as an asset so that a script
// file is compiled once while the asset lives. Created loaded.
class TScriptCode : public TAsset {
public:
    TScriptCode(const char* bytes, int size);
    ~TScriptCode() override = default;

    static void ClassId();
    const char* GetClassName() const override { return "TScriptCode"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override;

    const char* GetBytes() const { return m_code.data(); }
    int GetSize() const { return static_cast<int>(m_code.size()); }

private:
    std::string m_code;
};

// The TScriptCode of a script file: the one the asset manager still holds
// under the name without its "?" options, else the file compiled now through
// the engine's file layer and registered. Null for an empty name or when the
// file cannot be read or compiled; the message then goes to error when given.
std::shared_ptr<TScriptCode> LoadScriptCode(const str& name, const str& path, str* error);

// Loads a Lua file through the engine's file layer (packs and prefixes
// apply). A first line starting with "#" is skipped (line numbers stay
// right); a precompiled chunk is accepted. Pushes the function, or an error
// message, and returns the load status (LUA_ERRFILE when the file cannot be
// opened).
int LoadLuaFile(lua_State* L, const char* name);

// A full garbage collection under protection: errors raised by finalizers
// are logged and never end the process.
void CollectGarbage(lua_State* L);

// Switches the JIT compiler off for the whole state.
void DisableLuaJit(lua_State* L);

// The module search path new scripts start with; process-wide.
void SetDefaultPackagePath(const str& path);
const str& GetDefaultPackagePath();

class TScript : public TAnimTask {
public:
    // Results of RunNested.
    static constexpr int kNestedRefused = -1;
    static constexpr int kNestedFinished = 0;
    static constexpr int kNestedParked = 1;
    // Most callers parked below one another; RunNested refuses deeper waits.
    static constexpr int kMaxNestedDepth = 200;

    // With no state, creates one and sets "_SCRIPT" to this object; a given
    // state is adopted (and closed with the script).
    explicit TScript(lua_State* state = nullptr);
    ~TScript() override;

    // The script that owns L's state (global "_SCRIPT"), or null.
    static TScript* FromState(lua_State* L);
    // The boolean setting "nojit", read once per process.
    static bool IsNoJit();
    // Forgets the "nojit" value read so far (tests, settings reload).
    static void ForgetNoJit();
    // The text a refused wait raises.
    static const char* const kCannotWaitMessage;

    // The main thread of the script's state: every call from C++ goes there.
    lua_State* GetLuaState() const { return m_main; }
    // The innermost coroutine run on this script's behalf (the child, or the
    // helper of a nested wait; a TLuaThread's own coroutine), or null.
    lua_State* GetThreadState() const;
    TLuaThread* GetChild() const { return m_child; }

    // Calls the function below the nargs arguments on top of the stack.
    // While the coroutine is suspended (and at most one result is wanted)
    // the call is wrapped into a closure and offered to InjectFunction. A
    // single function result starts a coroutine (see the file comment).
    // 0 or the Lua error code; the error value is left on the stack.
    int RunFunction(int nargs, int nresults);
    // Loads and runs Lua text (length -1: the whole text). With nresults 0
    // nothing is kept; otherwise the results stay on the stack. Errors are
    // logged and handed to the global "LuaErrorMessage"; the error value is
    // left on the stack, and a caller that gets a failure pops it.
    int DoLuaString(const str& text, int length = -1, int nresults = 0);
    // Runs a script file through the compiled-chunk cache. False for a
    // missing file (silently) and on errors (logged).
    bool RunScript(const str& path);

    void SetPackagePath(const str& path);
    const str& GetPackagePath() const { return m_packagePath; }

    // A new coroutine on this script's state; the caller owns it.
    TLuaThread* CreateThread(int stackSize = -1);
    // The object is deleted at the next ProcessDeletions of the script that
    // owns the state.
    void AttachObject(TAttachable* object);
    void ProcessDeletions();

    // True when the innermost coroutine is suspended in a yield (and not
    // running).
    bool IsYielded() const;
    // True while a coroutine of this script is running.
    bool IsRunning() const;
    // Whether this object's own coroutine is suspended (only a TLuaThread
    // has one).
    virtual bool IsSelfSuspended() const { return false; }

    // Read and pop the top of the main thread's stack.
    str PopString();
    double PopNumber();
    // Entries 1 to 4 of the table on top as r, g, b, a (missing ones 0).
    TColor PopColor();
    void SetGlobalString(const str& name, const str& value);
    void SetGlobalNumber(const str& name, double value);
    // A new wrapper on the global when it is a table, else null.
    TLuaTable* GetGlobalTable(const str& name);

    // False once destruction has begun.
    std::shared_ptr<bool> GetAliveFlag() const { return m_alive; }

    // The task's step: resumes the coroutine once.
    bool DoTask() override { return Step(); }
    virtual bool Step();
    // Takes the function on top of the stack. The base pops it and answers
    // false (nothing deferred); a window script hands it to its coroutine.
    virtual bool InjectFunction();
    // Resumes the innermost coroutine with nargs values from the main
    // thread's stack. The Lua status: 0 finished, LUA_YIELD, or an error.
    // While the coroutine runs (a native calling back) nothing happens: the
    // values are popped and the result is LUA_YIELD.
    virtual int Resume(int nargs);
    virtual bool IsThread() const { return false; }

    // A protected call on the main thread with "_ALERT" as message handler.
    // An error always reaches the log: when "_ALERT" is missing, is a
    // script's own function or fails, the engine logs the line itself.
    int CallProtected(int nargs, int nresults);
    // Hands the text to "_ALERT" (logged as the script's usual error line).
    // The line is logged whatever the script made of "_ALERT": missing, a
    // function of its own that logs nothing, or one that fails.
    void Alert(const str& message);

    // Starts a wait of the native running on L: raises kCannotWaitMessage
    // (before anything changes) where L cannot yield; otherwise records L as
    // the waiting thread. The native then returns lua_yield(L, n).
    void BeginWait(lua_State* L);
    // The thread that recorded the last wait, until it is resumed.
    lua_State* GetWaitThread() const { return m_waitThread; }
    // Whether a message may resume the coroutine now (see the file comment).
    bool CanResumeWaiter() const;

    // For a native running directly on the coroutine: runs the function
    // below the nargs arguments on top of the main thread's stack on a
    // helper coroutine. kNestedFinished: the helper ended without waiting
    // (its errors went to "_ALERT"); kNestedParked: it waits, and the caller
    // stays suspended until it ends; kNestedRefused: nothing ran and the
    // function and arguments are still on the stack.
    int RunNested(int nargs);
    // Number of callers parked below the innermost coroutine.
    int GetParkDepth() const { return static_cast<int>(m_parked.size()); }

protected:
    struct ThreadTag {};
    // Called with the error text when the script's own coroutine fails,
    // just before it is deleted. The base does nothing.
    virtual void OnCoroutineError(const str& error) { (void)error; }
    // The TScript part of a TLuaThread: works on the coroutine, registers
    // nothing (the globals are shared) and closes nothing.
    TScript(lua_State* coroutine, lua_State* main, ThreadTag);

    void DeleteChild();

private:
    struct Parked {
        TLuaThread* thread = nullptr;
        int resultsRef = LUA_NOREF;
    };

    void OpenLibraries();
    void RegisterSupport();
    void StartCoroutine();
    int Settle(TLuaThread* thread, int status);
    void ClearWaitFor(TLuaThread* thread);

    static void SaveParkedResults(void* owner, lua_State* thread, int count);
    static void CancelPark(void* owner, lua_State* thread);

    lua_State* m_state = nullptr;  // the state worked on (a coroutine for TLuaThread)
    lua_State* m_main = nullptr;   // its main thread
    TLuaStateId m_mainId = 0;      // the identity number of that state
    bool m_ownsState = false;
    TLuaThread* m_child = nullptr;
    std::vector<Parked> m_parked;
    lua_State* m_waitThread = nullptr;
    int m_creatorThread = 0;
    std::vector<TAttachable*> m_attached;
    str m_packagePath;
    bool m_packagePathApplied = false;
    std::shared_ptr<bool> m_alive;
};

class TLuaThread : public TScript {
public:
    // A coroutine on parent's state, anchored in its registry. The stack
    // size is ignored.
    explicit TLuaThread(lua_State* parent, int stackSize = -1);
    // Lets the parent's collector free the coroutine.
    ~TLuaThread() override;

    bool IsThread() const override { return true; }
    // Resumes the own coroutine with nargs values moved from the main
    // thread. A running or finished coroutine is not resumed: the values are
    // popped and the result is LUA_YIELD (running) or the final status.
    int Resume(int nargs) override;

    // Moves the function below nargs arguments from the main thread onto the
    // fresh coroutine; the next Resume starts it with them.
    void Start(int nargs);

    lua_State* GetCoroutine() const { return m_coroutine; }
    bool IsCoroutineRunning() const { return m_running; }
    bool IsFinished() const { return m_finished; }
    // The error text of a failed coroutine.
    const str& GetLastError() const { return m_lastError; }

    bool IsSelfSuspended() const override;

private:
    lua_State* m_coroutine;
    std::unique_ptr<TLuaObjectWrapper> m_anchor;
    int m_startArgs = 0;
    bool m_running = false;
    bool m_finished = false;
    int m_finalStatus = 0;
    str m_lastError;
};

}  // namespace TR50
