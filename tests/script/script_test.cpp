// The script host: libraries, support globals, error reporting, script files
// through the file layer, the compiled-chunk cache, coroutines stepped by the
// task list, and the coroutine rules (waits, queued messages, injected
// closures, nested waits).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/file/pack.h"
#include "core/file/packbuilder.h"
#include "core/file/path.h"
#include "core/script/script.h"
#include "core/base/settings.h"
#include "core/base/task.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"

using namespace TR50;
using TR50Test::LogCapture;

namespace {

// Lua text kept alive as a registered memory file.
class MemoryScript {
public:
    MemoryScript(const char* name, std::string text) : m_name(name), m_text(std::move(text))
    {
        // Registers the member's buffer, since the parameter has been moved from by now. Use one
        // object per name: the destructor of either would clear the entry of both.
        RegisterMemoryFile(m_name, m_text.data(), m_text.size());
    }
    // Overwrites the entry with null and size 0 before m_text is destroyed, so the name does not
    // outlast its text.
    ~MemoryScript() { RegisterMemoryFile(m_name, nullptr, 0); }

private:
    str m_name;
    std::string m_text;
};

// Gives a global as text. Booleans come first because lua_tostring gives null for them;
// lua_isstring also accepts numbers, so 41 reads as "41". Other values give their type name, so a
// missing global reads as "nil" and a function as "function".
std::string Global(TScript& script, const char* name)
{
    lua_State* L = script.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    std::string value;
    if (lua_isboolean(L, -1))
        value = lua_toboolean(L, -1) ? "true" : "false";
    else if (lua_isstring(L, -1))
        value = lua_tostring(L, -1);
    else
        value = luaL_typename(L, -1);
    lua_pop(L, 1);
    return value;
}

double Number(TScript& script, const char* name)
{
    lua_State* L = script.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    // lua_tonumber gives 0 for a value that is no number, so an expected 0 cannot be told from a
    // missing global.
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// The string entries 1..n of a global array.
std::vector<std::string> Entries(TScript& script, const char* name)
{
    lua_State* L = script.GetLuaState();
    std::vector<std::string> entries;
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    // At the top of each pass the array itself is on top of the stack again, which is what
    // lua_istable looks at. A global that is no table skips the loop and gives an empty list;
    // otherwise the first nil entry ends it.
    for (int i = 1; lua_istable(L, -1); ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        // Entries without a text form, such as booleans or tables, become "?" so that the
        // positions still line up.
        entries.push_back(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return entries;
}

// Holds the nojit setting for one scope. The destructor writes "0" rather than the former value,
// so nested objects would not restore each other's setting.
class NoJitSetting {
public:
    explicit NoJitSetting(bool on)
    {
        TSettings::Set("nojit", on ? "1" : "0");
        TScript::ForgetNoJit();
    }
    ~NoJitSetting()
    {
        TSettings::Set("nojit", "0");
        TScript::ForgetNoJit();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// State set-up

TEST(ScriptHost, OpensOnlyTheAllowedLibrariesWithAndWithoutJit)
{
    struct Case {
        bool noJit;
        const char* global;
        bool present;
    };
    const Case cases[] = {
        {false, "string", true},  {false, "table", true},    {false, "package", true},
        {false, "jit", true},     {false, "coroutine", true}, {false, "io", false},
        {false, "os", false},     {false, "debug", false},    {false, "math", false},
        {true, "jit", false},     {true, "string", true},     {true, "package", true},
    };
    for (const Case& c : cases) {
        // Declared before the script, so the setting is in place when the state is opened and is
        // reset after the state has closed.
        NoJitSetting setting(c.noJit);
        TScript script;
        // Global gives the type name "table" for a library that is there and "nil" for one that is
        // not, so the comparison yields presence.
        EXPECT_EQ(Global(script, c.global) != "nil", c.present) << c.global << " nojit=" << c.noJit;
    }
}

TEST(ScriptHost, NoJitStateStillRunsCoroutines)
{
    NoJitSetting setting(true);
    TScript script;
    ASSERT_EQ(script.DoLuaString("n = 0; return function() for i = 1, 3 do n = n + 1; coroutine.yield() end end"), 0);
    ASSERT_NE(script.GetChild(), nullptr);
    // A function returned by the chunk becomes the child coroutine and runs to its first yield, so
    // n is 1 here. Two steps bring it to 3, and a third lets the loop end, which clears the child.
    while (script.GetChild())
        script.Step();
    EXPECT_EQ(Number(script, "n"), 3);
}

TEST(ScriptHost, SetsTheSupportGlobals)
{
    LogCapture log;
    TScript script;
    for (const char* name : {"_ALERT", "DebugOut", "toparams", "DumpTable", "Dumptable", "GetClosure",
                             "_Internal_DumpTable", "_Internal_DumpEntry", "loadfile", "dofile"})
        EXPECT_EQ(Global(script, name), "function") << name;
    EXPECT_EQ(TScript::FromState(script.GetLuaState()), &script);
    EXPECT_EQ(Global(script, "package"), "table");
    lua_State* L = script.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    lua_getfield(L, -1, "path");
    EXPECT_STREQ(lua_tostring(L, -1), "?.lua;scripts/?.lua;../?.lua;../../?.lua");
    // Takes off both values read above, the path string and the package table.
    lua_pop(L, 2);

    // toparams spreads an array into separate results, so a, b and c get 1, 'x' and 3 from one
    // call.
    ASSERT_EQ(script.DoLuaString("a, b, c = toparams({1, 'x', 3}); DumpTable({k = 1, sub = {2}}); DebugOut('hidden')"), 0);
    EXPECT_EQ(Number(script, "a"), 1);
    EXPECT_EQ(Global(script, "b"), "x");
    EXPECT_EQ(Number(script, "c"), 3);
    // DebugOut in Lua writes to the log, and so does the table dump through it.
    EXPECT_TRUE(log.Contains("Dump Table"));
    EXPECT_TRUE(log.Contains("Lua: hidden"));
}

TEST(ScriptHost, PackagePathIsSetAsAFieldNotAsLuaText)
{
    TScript script;
    // The quote would close a Lua string literal. If the path were pasted into Lua source, the x=1
    // after it would run, and x would no longer be nil.
    script.SetPackagePath("mods/?.lua';x=1;--");
    EXPECT_EQ(Global(script, "x"), "nil");
    lua_State* L = script.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    lua_getfield(L, -1, "path");
    EXPECT_STREQ(lua_tostring(L, -1), "mods/?.lua';x=1;--");
    lua_pop(L, 2);
    EXPECT_STREQ(script.GetPackagePath().c_str(), "mods/?.lua';x=1;--");
}

TEST(ScriptHost, GettersAndSettersKeepTheStackHeight)
{
    TScript script;
    lua_State* L = script.GetLuaState();
    int top = lua_gettop(L);
    script.SetGlobalString("s", "text");
    script.SetGlobalNumber("n", 2.5);
    EXPECT_EQ(Global(script, "s"), "text");
    EXPECT_EQ(Number(script, "n"), 2.5);
    // A global that is no table gives null, and the height check below shows that the value looked
    // at is not left on the stack.
    EXPECT_EQ(script.GetGlobalTable("s"), nullptr);
    ASSERT_EQ(script.DoLuaString("t = {1}"), 0);
    // The caller owns the returned table object.
    std::unique_ptr<TLuaTable> t(script.GetGlobalTable("t"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetNumberAt(1, 0), 1);
    // Checked while t is still alive, so a table object must not occupy a stack slot for as long
    // as it lives.
    EXPECT_EQ(lua_gettop(L), top);

    // The pop functions convert as Lua does: the number 12 comes back as "12" and the string "3.5"
    // as 3.5.
    lua_pushnumber(L, 12);
    EXPECT_STREQ(script.PopString().c_str(), "12");
    lua_pushstring(L, "3.5");
    EXPECT_EQ(script.PopNumber(), 3.5);
    // The last argument asks for one result, which stays on the stack for PopColor to take. The
    // table has three numbers, and the missing fourth component comes out as 0.
    ASSERT_EQ(script.DoLuaString("return {0.5, 0.25, 1}", -1, 1), 0);
    TColor c = script.PopColor();
    EXPECT_EQ(c, TColor(0.5f, 0.25f, 1.0f, 0.0f));
    EXPECT_EQ(lua_gettop(L), top);
}

// ---------------------------------------------------------------------------
// Errors

TEST(ScriptHost, DoLuaStringReportsErrorsWithTheirStage)
{
    struct Case {
        const char* text;
        const char* stage;
    };
    const Case cases[] = {
        {"x = = 1", "parsing"},
        {"error('boom')", "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        TScript script;
        // A global function LuaErrorMessage acts as a hook that receives the error text. It is
        // kept in seen to be compared with what the log got.
        const auto ran = script.DoLuaString("function LuaErrorMessage(m) seen = m end");
        EXPECT_EQ(ran, 0);
        // Skips just this case. A fatal assertion would return from the test and leave the later
        // cases unrun.
        if (ran != 0)
            continue;
        lua_State* L = script.GetLuaState();
        // Taken after the hook is defined, so the difference below comes from the failing call
        // alone.
        int top = lua_gettop(L);
        EXPECT_NE(script.DoLuaString(c.text), 0) << c.text;
        // The error value stays on the stack.
        EXPECT_EQ(lua_gettop(L), top + 1);
        std::string seen = Global(script, "seen");
        EXPECT_NE(seen.find("Lua Error: "), std::string::npos) << seen;
        EXPECT_NE(seen.find(std::string("\n\twhen ") + c.stage), std::string::npos) << seen;
        EXPECT_TRUE(log.Contains(std::string("DoLuaString ") + c.text + " Lua Error: ")) << log.Text();
        EXPECT_TRUE(log.Contains(std::string("\twhen ") + c.stage)) << log.Text();
    }
}

TEST(ScriptHost, AFailingErrorHookIsCaughtAndLogged)
{
    LogCapture log;
    TScript script;
    // The hook itself raises an error. The first error must still reach the log, followed by the
    // hook's own, and neither may escape from DoLuaString.
    ASSERT_EQ(script.DoLuaString("function LuaErrorMessage(m) error('hook failed') end"), 0);
    EXPECT_NE(script.DoLuaString("error('first')"), 0);
    EXPECT_TRUE(log.Contains("when running")) << log.Text();
    EXPECT_TRUE(log.Contains("Lua error: ")) << log.Text();
    EXPECT_TRUE(log.Contains("hook failed")) << log.Text();
    // The state is still usable.
    EXPECT_EQ(script.DoLuaString("ok = 1"), 0);
    EXPECT_EQ(Number(script, "ok"), 1);
}

TEST(ScriptHost, RunFunctionLogsTooManyResultsOnFailure)
{
    LogCapture log;
    TScript script;
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(script.DoLuaString("function fails() error('no') end"), 0);
    lua_getfield(L, LUA_GLOBALSINDEX, "fails");
    // Asks for two results from a function that fails. In the logged "(2, FAILURE CODE 2)" the
    // first 2 is that result count and the second is LUA_ERRRUN, which happens to have the same
    // value.
    EXPECT_EQ(script.RunFunction(0, 2), LUA_ERRRUN);
    // A failed run leaves its error value on the stack, and the caller has to remove it.
    lua_pop(L, 1);
    EXPECT_TRUE(log.Contains("TScript::RunFunction failure. Too many return results? (2, FAILURE CODE 2)")) << log.Text();
    EXPECT_TRUE(log.Contains("Lua error: ")) << log.Text();
}

TEST(ScriptHost, RunScriptOfAMissingFileIsSilent)
{
    LogCapture log;
    TScript script;
    // A file that cannot be found is reported by the return value alone, and an empty name counts
    // as not found.
    EXPECT_FALSE(script.RunScript("no/such/script.lua"));
    EXPECT_FALSE(script.RunScript(""));
    EXPECT_EQ(log.Text(), "");
}

TEST(ScriptHost, RunScriptReportsCompileAndRunErrors)
{
    LogCapture log;
    MemoryScript bad("tests/script_bad.lua", "x = = 2");
    MemoryScript fails("tests/script_fails.lua", "error('at run time')");
    TScript script;
    lua_State* L = script.GetLuaState();
    // Unlike DoLuaString, RunScript removes the error value itself, so the height must be the same
    // after both failures.
    int top = lua_gettop(L);
    EXPECT_FALSE(script.RunScript("tests/script_bad.lua"));
    EXPECT_TRUE(log.Contains("Lua error: tests/script_bad.lua:1:")) << log.Text();
    EXPECT_FALSE(script.RunScript("tests/script_fails.lua"));
    // The number after the colon is the Lua status, here LUA_ERRRUN.
    EXPECT_TRUE(log.Contains("Failed to run script tests/script_fails.lua: 2")) << log.Text();
    EXPECT_EQ(lua_gettop(L), top);
}

// ---------------------------------------------------------------------------
// Files and modules

TEST(ScriptHost, RequireLoadsAModuleFromAPackSkippingItsHashLine)
{
    TR50Test::TempFolder temp("tr50_script_pack_");
    const std::string& folder = temp.Path();
    const std::string packPath = folder + "/modules.cvp";
    const std::string module = "#!/usr/bin/lua\nlocal M = {}\nfunction M.where() error('line three') end\nM.value = 41\nreturn M\n";
    const std::string runner = "#!shebang\nrunnerline = 2\n";
    TPackBuilder builder;
    ASSERT_TRUE(builder.AddMember("packmods/mymod.lua", module.data(), module.size()));
    ASSERT_TRUE(builder.AddMember("packmods/runner.lua", runner.data(), runner.size()));
    std::string error;
    ASSERT_TRUE(builder.WriteFile(packPath, &error)) << error;
    ASSERT_GE(MountPackFile(str(("::" + packPath).c_str())), 0);

    TScript script;
    // The module name replaces the question mark, so require('mymod') looks for
    // packmods/mymod.lua, the exact member name in the pack.
    script.SetPackagePath("packmods/?.lua");
    // v becomes 41 + 1. The failing call goes through pcall so that its message, with file and
    // line, can be examined without failing the chunk.
    ASSERT_EQ(script.DoLuaString("m = require('mymod'); v = m.value + 1; "
                                 "ok, err = pcall(m.where)"),
              0);
    EXPECT_EQ(Number(script, "v"), 42);
    // The skipped first line still counts, so the error names line 3.
    EXPECT_NE(Global(script, "err").find("packmods/mymod.lua:3:"), std::string::npos) << Global(script, "err");

    // dofile runs the file, while loadfile just compiles it and returns the function. For a file
    // that does not exist loadfile returns nil and a message instead of raising an error.
    ASSERT_EQ(script.DoLuaString("dofile('packmods/runner.lua'); f = loadfile('packmods/runner.lua'); "
                                 "g, gerr = loadfile('packmods/none.lua')"),
              0);
    EXPECT_EQ(Number(script, "runnerline"), 2);
    EXPECT_EQ(Global(script, "f"), "function");
    EXPECT_EQ(Global(script, "g"), "nil");
    EXPECT_NE(Global(script, "gerr").find("cannot open packmods/none.lua"), std::string::npos);

    // require does raise an error, and its text lists the file names it tried.
    ASSERT_EQ(script.DoLuaString("ok, err = pcall(require, 'absent')"), 0);
    EXPECT_NE(Global(script, "err").find("no file 'packmods/absent.lua'"), std::string::npos) << Global(script, "err");

    // The file index is reached through free functions and is not tied to this test, so both names
    // are emptied before the temporary folder goes away with the pack.
    SetFileIndexEntry("packmods/mymod.lua", str());
    SetFileIndexEntry("packmods/runner.lua", str());
}

TEST(ScriptHost, CompiledChunksAreCachedWhileTheirAssetLives)
{
    TAssetManager manager;
    MemoryScript file("tests/cached.lua", "counter = (counter or 0) + 1");
    str error;
    std::shared_ptr<TScriptCode> first = LoadScriptCode("tests/cached.lua", str(), &error);
    ASSERT_NE(first, nullptr) << error.c_str();
    EXPECT_EQ(first->GetLoadState(), TAsset::kLoaded);
    EXPECT_TRUE(first->IsKindOf(&TScriptCode::ClassId));
    EXPECT_TRUE(first->IsKindOf(&TAsset::ClassId));
    EXPECT_STREQ(first->GetClassName(), "TScriptCode");
    // Options are cut off the name; the held asset is answered again.
    EXPECT_EQ(LoadScriptCode("tests/cached.lua?opt", str(), nullptr), first);

    TScript script;
    // Caching saves compiling, not running: the chunk runs on each call, so counter goes from nil
    // to 1 and then to 2.
    EXPECT_TRUE(script.RunScript("tests/cached.lua"));
    EXPECT_TRUE(script.RunScript("tests/cached.lua"));
    EXPECT_EQ(Number(script, "counter"), 2);

    std::weak_ptr<TScriptCode> weak = first;
    // The test gives up its reference while the script that ran the chunk twice is still alive.
    // That the weak pointer expires shows that neither the cache nor the script owns the chunk;
    // the next load has to build it again.
    first.reset();
    EXPECT_TRUE(weak.expired());
    std::shared_ptr<TScriptCode> again = LoadScriptCode("tests/cached.lua", str(), nullptr);
    ASSERT_NE(again, nullptr);

    MemoryScript broken("tests/broken.lua", "return +");
    // A compile error gives null and puts the message, with file name and line, into the string
    // passed in.
    EXPECT_EQ(LoadScriptCode("tests/broken.lua", str(), &error), nullptr);
    EXPECT_NE(std::string(error.c_str()).find("tests/broken.lua:1:"), std::string::npos) << error.c_str();
}

// ---------------------------------------------------------------------------
// Coroutines stepped by the task list

TEST(ScriptHost, ACoroutineScriptIsSteppedByTheTaskListToItsEnd)
{
    MemoryScript file("tests/coroutine.lua",
                      "steps = 0\nreturn function()\n  for i = 1, 3 do steps = steps + 1; coroutine.yield() end\n"
                      "  done = true\nend\n");
    // Handed to the list as a raw pointer and not deleted here. It must stay valid until the list
    // has been used for the last time.
    auto* script = new TScript;
    TTaskList list;
    list.Add(script);
    // With no coroutine to step, the script is listed but not due.
    EXPECT_FALSE(script->IsReady(0));
    ASSERT_TRUE(script->RunScript("tests/coroutine.lua"));
    // RunScript already ran the coroutine to its first yield, before the list made a pass.
    EXPECT_EQ(Number(*script, "steps"), 1);
    EXPECT_TRUE(script->IsYielded());
    // With one resume per pass, three passes are enough: steps becomes 2, then 3, then the
    // function ends and sets done. The bound of 10 keeps a coroutine that does not finish from
    // hanging the test.
    for (int pass = 0; pass < 10 && script->GetChild(); ++pass)
        list.RunTasks(0);
    EXPECT_EQ(Number(*script, "steps"), 3);
    EXPECT_EQ(Global(*script, "done"), "true");
    EXPECT_EQ(script->GetChild(), nullptr);
    // Finished: unscheduled but still listed.
    EXPECT_FALSE(script->IsReady(0));
    EXPECT_TRUE(list.Contains(script));
}

TEST(ScriptHost, ACoroutineErrorEndsItWithoutALogLine)
{
    LogCapture log;
    TScript script;
    ASSERT_EQ(script.DoLuaString("return function() coroutine.yield(); error('inside') end"), 0);
    ASSERT_NE(script.GetChild(), nullptr);
    // The resume continues after the yield and runs into the error. The non-zero result is the one
    // sign of it: the child is dropped and the log stays empty, unlike a failing RunFunction,
    // which does log.
    EXPECT_NE(script.Resume(0), 0);
    EXPECT_EQ(script.GetChild(), nullptr);
    EXPECT_EQ(log.Text(), "");
}

TEST(ScriptHost, AFinishedThreadIsNeverResumedAgain)
{
    TScript script;
    ASSERT_EQ(script.DoLuaString("runs = 0; fn = function() runs = runs + 1; return 'result' end"), 0);
    std::unique_ptr<TLuaThread> thread(script.CreateThread(50000));
    lua_State* L = script.GetLuaState();
    int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "fn");
    // The function is taken from the script's own stack, with no arguments.
    thread->Start(0);
    EXPECT_EQ(thread->Resume(0), 0);
    EXPECT_TRUE(thread->IsFinished());
    // An argument for a thread that has already finished. The second Resume must still take it off
    // the stack, or the height check below would be one too high, and it must not call fn again,
    // so runs stays 1.
    lua_pushnumber(L, 1);
    EXPECT_EQ(thread->Resume(1), 0);
    EXPECT_EQ(Number(script, "runs"), 1);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_FALSE(thread->IsYielded());
}

TEST(ScriptHost, RunFunctionWhileSuspendedRunsTheClosureWithItsOwnArguments)
{
    TScript script;
    ASSERT_EQ(script.DoLuaString("calls = {}; function record(a, b, c) calls[#calls + 1] = tostring(a) .. ',' .. "
                                 "tostring(b) .. ',' .. tostring(c) end; "
                                 "return function() coroutine.yield() end"),
              0);
    ASSERT_TRUE(script.IsYielded());
    lua_State* L = script.GetLuaState();
    // Two rounds with different values, so a closure that kept the arguments of an earlier call
    // would show up. The nil in the middle checks that the argument count is kept and not cut at
    // the first nil: the first round must record "0,nil,first".
    for (int round = 0; round < 2; ++round) {
        lua_getfield(L, LUA_GLOBALSINDEX, "record");
        lua_pushnumber(L, round);
        lua_pushnil(L);
        lua_pushstring(L, round ? "second" : "first");
        EXPECT_EQ(script.RunFunction(3, 0), 0);
    }
    // r1 and r2 are read before f1 and f2 run, and those two calls then append entries 3 and 4.
    // GetClosure binds arguments, including a nil in the middle, so f2() records "y,nil,z".
    ASSERT_EQ(script.DoLuaString("r1, r2 = calls[1], calls[2]; "
                                 "f1 = GetClosure(record, 'x'); f2 = GetClosure(record, 'y', nil, 'z'); f1(); f2()"),
              0);
    EXPECT_EQ(Global(script, "r1"), "0,nil,first");
    EXPECT_EQ(Global(script, "r2"), "1,nil,second");
    ASSERT_EQ(script.DoLuaString("r3, r4 = calls[3], calls[4]"), 0);
    EXPECT_EQ(Global(script, "r3"), "x,nil,nil");
    EXPECT_EQ(Global(script, "r4"), "y,nil,z");
    // The coroutine is still waiting.
    EXPECT_TRUE(script.IsYielded());
}

TEST(ScriptHost, AttachedObjectsLiveUntilTheNextCallIntoTheScript)
{
    struct Counted : TAttachable {
        explicit Counted(int* counter) : counter(counter) {}
        ~Counted() override { ++*counter; }
        int* counter;
    };
    int deleted = 0;
    TScript script;
    // The script takes ownership of attached objects; nothing here deletes them.
    script.AttachObject(new Counted(&deleted));
    script.AttachObject(new Counted(&deleted));
    EXPECT_EQ(deleted, 0);
    // Any Lua text would do. Entering the script is what deletes the objects attached before the
    // call.
    ASSERT_EQ(script.DoLuaString("x = 1"), 0);
    EXPECT_EQ(deleted, 2);
    script.AttachObject(new Counted(&deleted));
    {
        // A coroutine shares the attached list of the state's script.
        std::unique_ptr<TLuaThread> thread(script.CreateThread());
        // The third object was attached to the script, yet the thread's call deletes it, which
        // brings the counter from 2 to 3.
        thread->ProcessDeletions();
    }
    EXPECT_EQ(deleted, 3);
}

TEST(ScriptHost, AliveFlagTurnsFalseWhenTheScriptGoes)
{
    std::shared_ptr<bool> alive;
    {
        TScript script;
        // The flag is shared, so a holder can still read it after the script is destroyed and
        // learn that its pointer to the script is dead.
        alive = script.GetAliveFlag();
        EXPECT_TRUE(*alive);
    }
    EXPECT_FALSE(*alive);
}

// ---------------------------------------------------------------------------
// The coroutine rules, through a small host with a wait and a message queue

namespace {

// A script host with the shape of the window script: Wait() suspends the
// coroutine until a message or an injected function arrives; messages that
// cannot resume it are queued in the Lua table "queue".
class WaitingHost : public TScript {
public:
    WaitingHost()
    {
        lua_State* L = GetLuaState();
        WaitingHost* self = this;
        // The data passed is the address and size of the pointer, not of the object, which is why
        // Self dereferences it once to reach the host.
        LuaRegisterNative(L, "Wait", &WaitingHost::WaitNative, &self, sizeof self);
        LuaRegisterNative(L, "DeliverTwo", &WaitingHost::DeliverTwoNative, &self, sizeof self);
        LuaRegisterNative(L, "Nested", &WaitingHost::NestedNative, &self, sizeof self);
        LuaRegisterNative(L, "NestedThenFail", &WaitingHost::NestedThenFailNative, &self, sizeof self);
        // Deliver and InjectFunction append to these tables without checking that they exist, so
        // they are made before a script can run.
        DoLuaString("queue = {}; commands = {}");
    }

    // Resumes the waiting coroutine with the name, or queues it.
    bool Deliver(const char* name)
    {
        lua_State* L = GetLuaState();
        // False while the coroutine is running, after it has ended, and at a plain yield; in those
        // cases the message goes to the queue.
        if (CanResumeWaiter()) {
            // Arguments for a resume are pushed on the main state, and they come out as the
            // results of the Wait() call in the coroutine.
            lua_pushstring(L, name);
            Resume(1);
            return true;
        }
        // The name is pasted between single quotes into Lua source, so it must not contain a
        // quote, a backslash or a line break.
        DoLuaString(str((std::string("queue[#queue + 1] = '") + name + "'").c_str()));
        return false;
    }

    // Expects the closure on top of the main stack and removes it on both paths, so both answer
    // true.
    bool InjectFunction() override
    {
        lua_State* L = GetLuaState();
        if (CanResumeWaiter()) {
            // Puts nil below the closure, so Wait() returns nil and the function. The coroutine
            // can then tell an injected call from a message: "local m, f = Wait()" gives m for a
            // message and f for a closure.
            lua_pushnil(L);
            lua_insert(L, -2);
            Resume(2);
            return true;
        }
        lua_getfield(L, LUA_GLOBALSINDEX, "commands");
        // Moves the table below the closure, so that lua_rawseti can pop the closure into the next
        // free index and the final pop removes the table.
        lua_insert(L, -2);
        lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
        lua_pop(L, 1);
        return true;
    }

private:
    static WaitingHost* Self(void* data) { return *static_cast<WaitingHost**>(data); }

    static int WaitNative(lua_State* L, void* data)
    {
        // Has to come before the yield. It marks the thread as the one waiting, and where Lua
        // cannot yield it raises kCannotWaitMessage in place of Lua's own less helpful error.
        Self(data)->BeginWait(L);
        // lua_yield is used as the return expression, as Lua requires. What the next resume passes
        // in becomes the result of Wait().
        return lua_yield(L, 0);
    }

    static int DeliverTwoNative(lua_State*, void* data)
    {
        // Called from Lua inside the running coroutine, which cannot be resumed at that moment, so
        // both names land in the queue.
        Self(data)->Deliver("first");
        Self(data)->Deliver("second");
        return 0;
    }

    // Nested(text): runs the Lua text's function above the caller, then
    // returns two values of its own.
    static int NestedNative(lua_State* L, void* data)
    {
        WaitingHost* host = Self(data);
        size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        // Two stacks are in use: L belongs to the calling coroutine and holds the text and the
        // results, while the function to run is loaded on the main state, where RunNested takes
        // it.
        lua_State* main = host->GetLuaState();
        if (luaL_loadbuffer(main, text, length, "nested") != 0)
            return luaL_error(L, "bad nested text");
        int outcome = host->RunNested(0);
        // When refused, the function has not been run and is still on the main stack, so it must
        // be removed here.
        if (outcome == kNestedRefused)
            lua_pop(main, 1);
        // Reached at once even if the nested function is waiting. The results go on the caller's
        // own stack, and the caller sees them when the nested function has ended and it is
        // continued.
        lua_pushstring(L, "native-result");
        lua_pushnumber(L, outcome);
        return 2;
    }

    static int NestedThenFailNative(lua_State* L, void* data)
    {
        WaitingHost* host = Self(data);
        lua_State* main = host->GetLuaState();
        // The helper waits straight away, so the caller is already parked when the error below is
        // raised.
        luaL_loadstring(main, "Wait()");
        host->RunNested(0);
        return luaL_error(L, "native failed after starting a dialog");
    }
};

}  // namespace

TEST(ScriptCoroutines, AMessageResumesAWaitingCoroutineAndMessagesDuringARunAreQueued)
{
    WaitingHost host;
    ASSERT_EQ(host.DoLuaString("got = {}; return function() DeliverTwo(); got[1] = Wait(); got[2] = Wait() end"), 0);
    ASSERT_TRUE(host.IsYielded());
    // Both messages arrived while the coroutine ran: queued in order. (Read
    // directly: Lua text run now would itself be injected into the wait.)
    EXPECT_EQ(Entries(host, "queue"), (std::vector<std::string>{"first", "second"}));

    EXPECT_TRUE(host.CanResumeWaiter());
    // Becomes the result of the first Wait(), so got[1] is "third" although "first" and "second"
    // are older. The host does not hand out queued messages by itself.
    EXPECT_TRUE(host.Deliver("third"));
    EXPECT_EQ(Entries(host, "got"), (std::vector<std::string>{"third"}));
    EXPECT_TRUE(host.Deliver("fourth"));
    // "fourth" satisfied the second Wait(), after which the function returned and the child was
    // cleared.
    EXPECT_EQ(host.GetChild(), nullptr);
    // Nothing waits any more: the next message is queued.
    EXPECT_FALSE(host.Deliver("fifth"));
    EXPECT_EQ(Entries(host, "got"), (std::vector<std::string>{"third", "fourth"}));
    EXPECT_EQ(Entries(host, "queue"), (std::vector<std::string>{"first", "second", "fifth"}));
}

TEST(ScriptCoroutines, APlainYieldIsNotAWaitForMessages)
{
    WaitingHost host;
    ASSERT_EQ(host.DoLuaString("return function() coroutine.yield(); Wait() end"), 0);
    ASSERT_TRUE(host.IsYielded());
    EXPECT_FALSE(host.CanResumeWaiter());
    EXPECT_FALSE(host.Deliver("early"));
    // Step resumes a plain yield without a message. The coroutine then reaches Wait(), and from
    // there on it can take messages.
    host.Step();
    EXPECT_TRUE(host.CanResumeWaiter());
}

TEST(ScriptCoroutines, AnInjectedClosureRunsInsideTheCoroutineAndMayWait)
{
    WaitingHost host;
    // In Lua 5.1 coroutine.running() gives nil on the main thread, so "true" in the log shows that
    // work ran inside the coroutine. The loop in the returned function calls each injected closure
    // it receives.
    ASSERT_EQ(host.DoLuaString("log = ''; function work(tag) log = log .. tag .. ':' .. tostring(coroutine.running() ~= nil); "
                               "local m = Wait(); log = log .. ':' .. m end; "
                               "return function() while true do local m, f = Wait(); if f then f() end end end"),
              0);
    ASSERT_TRUE(host.CanResumeWaiter());
    lua_State* L = host.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "work");
    lua_pushstring(L, "job");
    // Returns 0 as soon as the closure has been handed over, and by then work has run up to its
    // own Wait().
    EXPECT_EQ(host.RunFunction(1, 0), 0);
    EXPECT_EQ(Global(host, "log"), "job:true");
    // The closure is now waiting inside the coroutine.
    EXPECT_TRUE(host.Deliver("msg"));
    EXPECT_EQ(Global(host, "log"), "job:true:msg");
    EXPECT_TRUE(host.IsYielded());
}

TEST(ScriptCoroutines, AWaitWhereLuaCannotYieldGetsAClearErrorAndChangesNothing)
{
    WaitingHost host;
    struct Case {
        const char* text;
    };
    // In the first two cases a C function stands between the coroutine and the callback, and Lua
    // 5.1 cannot yield across it. In the third there is no coroutine at all.
    const Case cases[] = {
        // A C-run comparator.
        {"return function() ok, err = pcall(table.sort, {3, 1, 2}, function(a, b) Wait() return a < b end) end"},
        // A gsub callback.
        {"return function() ok, err = pcall(string.gsub, 'ab', '.', function(c) Wait() end) end"},
        // The main thread.
        {"ok, err = pcall(Wait)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases share one host, so the globals are cleared first; otherwise a "false" left by
        // an earlier case could hide a failure.
        const auto cleared = host.DoLuaString("ok, err = nil, nil");
        EXPECT_EQ(cleared, 0);
        if (cleared != 0)
            continue;
        const auto ran = host.DoLuaString(c.text);
        EXPECT_EQ(ran, 0) << c.text;
        if (ran != 0)
            continue;
        EXPECT_EQ(Global(host, "ok"), "false") << c.text;
        EXPECT_NE(Global(host, "err").find(TScript::kCannotWaitMessage), std::string::npos) << Global(host, "err");
        // The refused Wait() must leave no waiting thread behind. pcall caught the error, so the
        // coroutine ran on to its end and no child remains either.
        EXPECT_EQ(host.GetWaitThread(), nullptr);
        EXPECT_EQ(host.GetChild(), nullptr);
    }
}

TEST(ScriptCoroutines, ANestedWaitParksItsCallerWhichThenGetsTheNativesResults)
{
    WaitingHost host;
    // Nested starts a helper that appends "h" and waits, so the caller stops inside the native
    // call before it can append "c".
    ASSERT_EQ(host.DoLuaString("order = ''; return function() "
                               "r1, r2 = Nested('order = order .. \"h\"; helperMsg = Wait(); order = order .. \"H\"'); "
                               "order = order .. 'c' end"),
              0);
    // The helper waits; the caller is parked above nothing, below it.
    EXPECT_EQ(host.GetParkDepth(), 1);
    EXPECT_EQ(Global(host, "order"), "h");
    EXPECT_TRUE(host.IsYielded());
    EXPECT_TRUE(host.CanResumeWaiter());
    // One message does all the rest: the helper gets it, appends "H" and ends, then the caller is
    // continued with the two values the native returned and appends "c".
    EXPECT_TRUE(host.Deliver("for the helper"));
    EXPECT_EQ(Global(host, "helperMsg"), "for the helper");
    EXPECT_EQ(Global(host, "order"), "hHc");
    EXPECT_EQ(Global(host, "r1"), "native-result");
    EXPECT_EQ(Number(host, "r2"), TScript::kNestedParked);
    EXPECT_EQ(host.GetParkDepth(), 0);
    EXPECT_EQ(host.GetChild(), nullptr);
}

TEST(ScriptCoroutines, NestedLuaThatDoesNotWaitRunsInline)
{
    WaitingHost host;
    // The nested text ends without waiting, so the caller is not parked: Nested returns
    // kNestedFinished and the line after it runs in the same go.
    ASSERT_EQ(host.DoLuaString("return function() r1, r2 = Nested('inline = true'); after = true; Wait() end"), 0);
    EXPECT_EQ(Global(host, "inline"), "true");
    EXPECT_EQ(Global(host, "after"), "true");
    EXPECT_EQ(Number(host, "r2"), TScript::kNestedFinished);
    EXPECT_EQ(host.GetParkDepth(), 0);
}

TEST(ScriptCoroutines, NestedWaitsNestAndUnwindInOrder)
{
    WaitingHost host;
    ASSERT_EQ(host.DoLuaString(
                  "trace = ''; return function() "
                  "Nested([[trace = trace .. '1'; Nested('trace = trace .. \"2\"; Wait(); trace = trace .. \"3\"'); "
                  "trace = trace .. '4']]); trace = trace .. '5' end"),
              0);
    // Two are parked, the outer coroutine and the first helper, while the second helper waits.
    EXPECT_EQ(host.GetParkDepth(), 2);
    EXPECT_EQ(Global(host, "trace"), "12");
    // The innermost helper goes on first and adds "3", then each one below it in turn adds "4" and
    // "5", all within this one delivery.
    EXPECT_TRUE(host.Deliver("go"));
    EXPECT_EQ(Global(host, "trace"), "12345");
    EXPECT_EQ(host.GetChild(), nullptr);
}

TEST(ScriptCoroutines, NestedRefusedWhereTheCallerCannotBeParked)
{
    WaitingHost host;
    // The comparator is called by a C function, so its caller could not be parked if the nested
    // text waited. The text is refused before it starts, even though this one would not wait, so x
    // stays nil.
    ASSERT_EQ(host.DoLuaString("return function() "
                               "table.sort({2, 1}, function(a, b) r1, r2 = Nested('x = 1'); return a < b end) end"),
              0);
    EXPECT_EQ(Number(host, "r2"), TScript::kNestedRefused);
    EXPECT_EQ(Global(host, "x"), "nil");
    // From the main thread as well.
    ASSERT_EQ(host.DoLuaString("r1, r2 = Nested('y = 1')"), 0);
    EXPECT_EQ(Number(host, "r2"), TScript::kNestedRefused);
}

TEST(ScriptCoroutines, ANativeFailingAfterItsHelperWaitsDropsTheHelper)
{
    WaitingHost host;
    // pcall catches the native's error, and the caller carries on to its own Wait(). The helper
    // started before the error must be gone by then.
    ASSERT_EQ(host.DoLuaString("return function() ok, err = pcall(NestedThenFail); Wait() end"), 0);
    EXPECT_EQ(Global(host, "ok"), "false");
    EXPECT_NE(Global(host, "err").find("native failed after starting a dialog"), std::string::npos);
    EXPECT_EQ(host.GetParkDepth(), 0);
    // The caller went on to its own wait.
    EXPECT_TRUE(host.CanResumeWaiter());
    // If the helper were still there, it would take this message and the caller's coroutine would
    // not end.
    EXPECT_TRUE(host.Deliver("done"));
    EXPECT_EQ(host.GetChild(), nullptr);
}

TEST(ScriptCoroutines, AFunctionReturnedByLuaRunFromACoroutineNativeRunsNested)
{
    // DoLuaString from a native inside the running coroutine: the returned
    // function must not replace the running coroutine.
    struct Host : WaitingHost {
        Host()
        {
            // Declared as Host*, so the stored pointer has the type that the cast in RunText
            // reads.
            Host* self = this;
            LuaRegisterNative(GetLuaState(), "RunText", &Host::RunText, &self, sizeof self);
        }
        static int RunText(lua_State* L, void* data)
        {
            Host* host = *static_cast<Host**>(data);
            // The text runs through the main state although the call comes from the coroutine. The
            // function it returns waits, so it is nested above the caller, and RunText returns
            // before that function has ended.
            host->DoLuaString(luaL_checkstring(L, 1));
            lua_pushstring(L, "back");
            return 1;
        }
    };
    Host host;
    ASSERT_EQ(host.DoLuaString("return function() r = RunText('return function() inner = Wait() end'); outer = r end"),
              0);
    EXPECT_EQ(host.GetParkDepth(), 1);
    // The helper stores "m" in inner and ends, then the caller gets "back" as the result of
    // RunText and copies it to outer.
    EXPECT_TRUE(host.Deliver("m"));
    EXPECT_EQ(Global(host, "inner"), "m");
    EXPECT_EQ(Global(host, "outer"), "back");
    EXPECT_EQ(host.GetChild(), nullptr);
}

// ---------------------------------------------------------------------------
// Exact log lines, the "lua" asset kind and thread lifetimes

TEST(ScriptHost, DoLuaStringLogsTheExactErrorLines)
{
    struct Case {
        const char* text;
        const char* line;
    };
    // Lua names a chunk loaded from text after the text itself, so it appears twice in each line,
    // once as the host's prefix and once inside [string "..."].
    const Case cases[] = {
        {"x = = 1", "DoLuaString x = = 1 Lua Error: [string \"x = = 1\"]:1: unexpected symbol near '='\n\twhen parsing"},
        {"error('boom')", "DoLuaString error('boom') Lua Error: [string \"error('boom')\"]:1: boom\n\twhen running"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TScript script;
        EXPECT_NE(script.DoLuaString(c.text), 0);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
}

TEST(ScriptHost, ScriptFilesAreAnAssetKind)
{
    TAssetManager manager;
    MemoryScript file("tests/kind.lua", "kind = 1");
    MemoryScript broken("tests/kindbroken.lua", "kind = = 1");
    ASSERT_TRUE(TAssetManager::IsKindRegistered("lua"));
    std::shared_ptr<TScriptCode> code = AssetCast<TScriptCode>(manager.LoadAsset("tests/kind.lua", false, true));
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->IsLoaded());
    // The same compiled chunk whichever way it is asked for.
    EXPECT_EQ(LoadScriptCode("tests/kind.lua", str(), nullptr), code);
    // The name without its extension finds the same asset.
    EXPECT_EQ(manager.LoadAsset("tests/kind", false, true), code);
    EXPECT_EQ(manager.LoadAsset("tests/kindbroken.lua", false, true), nullptr);

    TScript script;
    EXPECT_TRUE(script.RunScript("tests/kind.lua"));
    EXPECT_EQ(Number(script, "kind"), 1);
}

TEST(ScriptHost, AThreadOutlivingItsScriptIsHarmless)
{
    int deleted = 0;
    struct Counted : TAttachable {
        explicit Counted(int* counter) : counter(counter) {}
        ~Counted() override { ++*counter; }
        int* counter;
    };
    std::unique_ptr<TLuaThread> thread;
    {
        TScript script;
        thread.reset(script.CreateThread());
        // The thread shares the script's attached list. The script's destructor must empty it, and
        // deleting the thread later must neither delete the object a second time nor reach into
        // the closed state.
        script.AttachObject(new Counted(&deleted));
    }
    EXPECT_EQ(deleted, 1);
    thread.reset();
    EXPECT_EQ(deleted, 1);
}

// ---------------------------------------------------------------------------
// Misuse and failures that must not end the process

TEST(ScriptCoroutines, AResumeFromInsideTheRunningCoroutineIsIgnored)
{
    // A native that pumps events resumes the script it runs in.
    struct Host : WaitingHost {
        Host()
        {
            Host* self = this;
            LuaRegisterNative(GetLuaState(), "Pump", &Host::Pump, &self, sizeof self);
        }
        static int Pump(lua_State* L, void* data)
        {
            Host* host = *static_cast<Host**>(data);
            // The argument goes on the main state, where Resume takes it from. Although the resume
            // is ignored, the value must still be removed, which the height check after the run
            // confirms.
            lua_pushstring(host->GetLuaState(), "stray value");
            lua_pushnumber(L, host->Resume(1));
            return 1;
        }
    };
    LogCapture log;
    Host host;
    lua_State* L = host.GetLuaState();
    int top = lua_gettop(L);
    ASSERT_EQ(host.DoLuaString("return function() status = Pump(); after = true; got = Wait() end"), 0);
    // The ignored call answers LUA_YIELD, as if the coroutine were suspended, so the native does
    // not take it for finished or failed.
    EXPECT_EQ(Number(host, "status"), LUA_YIELD);
    EXPECT_EQ(Global(host, "after"), "true");
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_TRUE(log.Contains("called while its coroutine is running")) << log.Text();
    // The coroutine is intact and goes on when resumed properly.
    ASSERT_NE(host.GetChild(), nullptr);
    // The stray value did not reach the coroutine: its Wait() gets "later".
    EXPECT_TRUE(host.Deliver("later"));
    EXPECT_EQ(Global(host, "got"), "later");
    EXPECT_EQ(host.GetChild(), nullptr);
}

TEST(ScriptHost, AFailingFinalizerIsLoggedAndNeverEndsTheProcess)
{
    // Twenty unreachable proxies whose finalisers count first and then fail, so finalized also
    // counts the ones that raise an error.
    const char* kGarbage = "for i = 1, 20 do local p = newproxy(true); "
                           "getmetatable(p).__gc = function() finalized = (finalized or 0) + 1; error('finalizer ' .. i) end "
                           "end";
    enum Trigger { kDestruction, kCollectorFromC, kCollectorFromLua, kAllocationFromC };
    // Each value makes the finalisers run by another route: closing the state, a collection called
    // from C, one called from Lua, and one started by allocations made from C.
    const Trigger triggers[] = {kDestruction, kCollectorFromC, kCollectorFromLua, kAllocationFromC};
    for (Trigger trigger : triggers) {
        SCOPED_TRACE(testing::Message() << "trigger " << trigger);
        LogCapture log;
        {
            TScript script;
            lua_State* L = script.GetLuaState();
            const auto ran = script.DoLuaString(kGarbage);
            EXPECT_EQ(ran, 0);
            if (ran != 0)
                continue;
            switch (trigger) {
            case kDestruction:
                break;
            case kCollectorFromC:
                // An unprotected collection, as any engine call may run one.
                lua_gc(L, LUA_GCCOLLECT, 0);
                // A failing finaliser must not keep the others from running, so all 20 are
                // counted.
                EXPECT_EQ(Number(script, "finalized"), 20);
                break;
            case kCollectorFromLua:
                EXPECT_EQ(script.DoLuaString("collectgarbage(); after = true"), 0);
                EXPECT_EQ(Global(script, "after"), "true");
                break;
            case kAllocationFromC:
                // Makes enough garbage for the collector to start on its own, again outside a
                // protected call.
                for (int i = 0; i < 200000; ++i) {
                    lua_createtable(L, 4, 0);
                    lua_pop(L, 1);
                }
                break;
            }
            EXPECT_EQ(script.DoLuaString("still = 1"), 0);
        }
        // Checked after the inner scope has closed the state, because for kDestruction that is
        // where the finalisers run.
        EXPECT_TRUE(log.Contains("error in __gc metamethod: ")) << trigger << log.Text();
        EXPECT_TRUE(log.Contains("finalizer ")) << trigger;
    }
}

TEST(ScriptHost, ProxiesKeepTheirMetamethods)
{
    TScript script;
    // newproxy(true) makes a userdata with a new metatable, newproxy(p) one that shares p's
    // metatable, and newproxy(false) one without. So q has the same metatable as p but is not
    // equal to it. With no __tostring, plain prints as "userdata:" and an address, of which nine
    // characters are kept.
    ASSERT_EQ(script.DoLuaString(
                  "local p = newproxy(true); local mt = getmetatable(p); "
                  "mt.__index = function(u, k) return k .. '!' end; mt.__tostring = function() return 'proxy' end; "
                  "mt.__call = function(u, a) return a * 2 end; mt.__len = function() return 7 end; "
                  "local q = newproxy(p); "
                  "r1 = p.x; r2 = tostring(p); r3 = p(21); r4 = #p; r5 = (getmetatable(q) == mt); r6 = (p == q); "
                  "local plain = newproxy(true); r7 = tostring(plain):sub(1, 9); r8 = (newproxy(false) ~= nil); "
                  "getmetatable(plain).__index = {k = 'table'}; r9 = plain.k"),
              0);
    EXPECT_EQ(Global(script, "r1"), "x!");
    EXPECT_EQ(Global(script, "r2"), "proxy");
    EXPECT_EQ(Number(script, "r3"), 42);
    EXPECT_EQ(Number(script, "r4"), 7);
    EXPECT_EQ(Global(script, "r5"), "true");
    EXPECT_EQ(Global(script, "r6"), "false");
    EXPECT_EQ(Global(script, "r7"), "userdata:");
    EXPECT_EQ(Global(script, "r8"), "true");
    EXPECT_EQ(Global(script, "r9"), "table");
}

TEST(ScriptHost, AnErrorHandlerThatCannotRunIsStillLogged)
{
    LogCapture log;
    TScript script;
    lua_State* L = script.GetLuaState();
    // _ALERT is the error handler that RunFunction uses. Replacing it with one that fails makes
    // Lua answer LUA_ERRERR in place of LUA_ERRRUN.
    ASSERT_EQ(script.DoLuaString("function _ALERT() error('handler broken') end; function fails() error('first') end"),
              0);
    lua_getfield(L, LUA_GLOBALSINDEX, "fails");
    EXPECT_EQ(script.RunFunction(0, 0), LUA_ERRERR);
    lua_pop(L, 1);
    EXPECT_TRUE(log.Contains("Lua error: in the error handler: ")) << log.Text();
}

TEST(ScriptCoroutines, NestedWaitsStopAtTheDepthLimit)
{
    LogCapture log;
    WaitingHost host;
    // Each level runs the next one nested; without a limit this recursion
    // runs until the native stack is gone.
    ASSERT_EQ(host.DoLuaString("depth = 0; function deep() depth = depth + 1; local _, how = Nested('deep()'); "
                               "if how == -1 then refusedAt = depth end end; "
                               "return function() deep(); done = true end"),
              0);
    EXPECT_EQ(Global(host, "done"), "true");
    // depth is raised before each Nested call. The first kMaxNestedDepth calls are accepted and
    // the next one is refused, so the refusal is seen at one more than the limit.
    EXPECT_EQ(Number(host, "refusedAt"), TScript::kMaxNestedDepth + 1);
    // None of the levels waits, so after the refusal they return one by one and nothing stays
    // parked.
    EXPECT_EQ(host.GetParkDepth(), 0);
    EXPECT_TRUE(log.Contains("Nested wait refused")) << log.Text();
}
