// The Lua script host: states, support globals, running text and files,
// the compiled-chunk cache and the coroutine machinery (see script.h).
#include "core/script/script.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/base/scopedflag.h"
#include "core/file/file.h"
#include "core/base/log.h"
#include "core/script/luapark.h"
#include "core/base/settings.h"
#include "core/base/thread.h"
#include "core/script/luawrappers.h"

namespace TR50 {

const char* const TScript::kCannotWaitMessage = "cannot wait here (inside a native call or outside a coroutine)";

namespace {

// Registry key (its address) of the engine's own closure builder, which
// scripts cannot replace.
const char kClosureBuilderKey = 0;
// Registry key (its address) set once newproxy is wrapped in a state.
const char kNewProxyKey = 0;

// Lua chunks of the support globals, compiled at start-up.
const char kDumpTableChunk[] = R"lua(
_accumulated_table_data = ""
function _Internal_DumpEntry(key, value, indent)
  local pad = string.rep(" ", indent)
  if type(value) == "table" then
    return pad .. tostring(key) .. " = {\n" .. _Internal_DumpTable(value, indent + 1) .. pad .. "}\n"
  end
  return pad .. tostring(key) .. " = " .. tostring(value) .. "\n"
end
function _Internal_DumpTable(t, indent)
  if indent > 10 then
    return string.rep(" ", indent) .. "...\n"
  end
  local text = ""
  for k, v in pairs(t) do
    text = text .. _Internal_DumpEntry(k, v, indent)
  end
  return text
end
function Dumptable(t)
  if type(t) == "table" then
    _accumulated_table_data = _Internal_DumpTable(t, 0)
  else
    _accumulated_table_data = tostring(t) .. "\n"
  end
  DebugOut("Dump Table")
  DebugOut(_accumulated_table_data)
  _accumulated_table_data = ""
end
DumpTable = Dumptable
)lua";

// Each closure keeps its own arguments (and their count, so nil arguments
// survive) in locals.
const char kGetClosureChunk[] = R"lua(
local select, unpack = select, unpack
function GetClosure( f, ... )
  local n = select('#', ...)
  local args = {...}
  return function() return f( unpack(args, 1, n) ); end;
end;
)lua";

// dofile over the engine's loadfile, written in Lua so that a file run this
// way may wait at its top level.
const char kDoFileChunk[] = R"lua(
local loadfile, error = loadfile, error
function dofile(name)
  local f, e = loadfile(name)
  if not f then error(e, 2) end
  return f()
end
)lua";

// newproxy over the library's own: the metatable a script sees (and fills)
// is a plain table behind "__metatable", and the real one forwards to it.
// Its finalizer runs the script's "__gc" under pcall, so an error raised
// there is logged and never escapes into whatever call ran the collector.
const char kNewProxyChunk[] = R"lua(
local rawnewproxy, getmetatable, rawget, pcall, tostring, type, error = newproxy, getmetatable, rawget, pcall, tostring, type, error
local alert = _ALERT
local events = {"__index", "__newindex", "__call", "__len", "__unm", "__add", "__sub", "__mul", "__div", "__mod",
                "__pow", "__concat", "__eq", "__lt", "__le"}
local function Forward(visible, name)
  return function(a, ...)
    local handler = rawget(visible, name)
    if handler == nil then
      if name == "__eq" then return false end
      error("attempt to use a userdata value (no " .. name .. " metamethod)", 2)
    end
    if type(handler) == "table" then
      if name == "__index" then return handler[(...)] end
      if name == "__newindex" then local k, v = ...; handler[k] = v; return end
    end
    return handler(a, ...)
  end
end
function newproxy(base)
  if base ~= true then return rawnewproxy(base) end
  local proxy = rawnewproxy(true)
  local hidden = getmetatable(proxy)
  local visible = {}
  for i = 1, #events do hidden[events[i]] = Forward(visible, events[i]) end
  local function ToString(u)
    local handler = rawget(visible, "__tostring")
    if handler ~= nil then return handler(u) end
    hidden.__tostring = nil
    local text = tostring(u)
    hidden.__tostring = ToString
    return text
  end
  hidden.__tostring = ToString
  hidden.__gc = function(u)
    local handler = rawget(visible, "__gc")
    if handler == nil then return end
    local ok, message = pcall(handler, u)
    if not ok then alert("error in __gc metamethod: " .. tostring(message)) end
  end
  hidden.__metatable = visible
  return proxy
end
)lua";

// A full collection run under protection; an error that still comes out of
// a finalizer is logged and the collection goes on with the rest.
int CollectNative(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

str& DefaultPackagePath()
{
    static str path("?.lua;scripts/?.lua;../?.lua;../../?.lua");
    return path;
}

int gNoJit = -1;

int AlertNative(lua_State* L)
{
    const char* text = lua_tostring(L, 1);
    if (text)
        DebugOut(StrPrintf("Lua error: %s", text));
    else
        DebugOut(StrPrintf("Lua error: (a %s value)", luaL_typename(L, 1)));
    // Returning the value keeps the error message when used as a handler.
    lua_settop(L, 1);
    return 1;
}

// Writes its first argument, a string or a number, to the log as one line
// (at most kDebugOutLimit bytes; the rest is cut); any other value is named
// by its type. Reads no metamethod.
int DebugOutNative(lua_State* L, void*)
{
    constexpr size_t kDebugOutLimit = 4096;
    size_t length = 0;
    const char* text = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tolstring(L, 1, &length)
                                                                                         : nullptr;
    if (!text) {
        DebugOut(StrPrintf("Lua: (a %s value)", lua_typename(L, lua_type(L, 1))));
        return 0;
    }
    std::string line(text, std::min(length, kDebugOutLimit));
    for (char& c : line)
        if (c == '\0' || c == '\n' || c == '\r') c = ' ';
    DebugOut(StrPrintf("Lua: %s", line.c_str()));
    return 0;
}

// lua-call-safe: the native "toparams", run only by Lua
int ToParamsNative(lua_State* L, void*)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int n = static_cast<int>(lua_objlen(L, 1));
    luaL_checkstack(L, n, "too many values to unpack");
    for (int i = 1; i <= n; ++i)
        lua_rawgeti(L, 1, i);
    return n;
}

int PanicHandler(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    DebugOut(StrPrintf("Lua panic: %s", text ? text : "(no message)"));
    return 0;
}

// loadfile(name): the function, or nil and the message.
// lua-call-safe: the native "loadfile", run only by Lua
int LoadFileNative(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    if (LoadLuaFile(L, name) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// The module searcher that takes the place of the library's Lua-file
// searcher: the templates of package.path (up-value 1 is the package table)
// are tried through the engine's file layer.
int SearchLuaModule(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char* path = lua_tostring(L, -1);
    if (!path)
        return luaL_error(L, "'package.path' must be a string");
    std::string module(name);
    for (char& c : module) {
        if (c == '.')
            c = '/';
    }
    std::string tried;
    const char* cursor = path;
    while (*cursor) {
        const char* end = std::strchr(cursor, ';');
        if (!end)
            end = cursor + std::strlen(cursor);
        std::string file;
        for (const char* p = cursor; p < end; ++p) {
            if (*p == '?')
                file += module;
            else
                file += *p;
        }
        cursor = *end ? end + 1 : end;
        if (file.empty())
            continue;
        if (TFileSystem::FileExists(file.c_str())) {
            if (LoadLuaFile(L, file.c_str()) != 0) {
                lua_pushfstring(L, "error loading module '%s' from file '%s':\n\t%s", name, file.c_str(),
                                lua_tostring(L, -1));
                return lua_error(L);
            }
            return 1;
        }
        tried += "\n\tno file '" + file + "'";
    }
    lua_pushstring(L, tried.c_str());
    return 1;
}

// Runs a built-in chunk on the main thread; failures are logged.
void RunBuiltInChunk(lua_State* L, const char* text, const char* name)
{
    if (luaL_loadbuffer(L, text, std::strlen(text), name) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        DebugOut(StrPrintf("Lua error: %s", lua_tostring(L, -1)));
        lua_pop(L, 1);
    }
}

void SetPackagePathField(lua_State* L, const str& path)
{
    LuaRawLookupGlobal(L, "package");
    if (lua_istable(L, -1)) {
        LuaPushStr(L, path);
        LuaRawSetField(L, -2, "path");
    }
    lua_pop(L, 1);
}

struct FileReader {
    TFile* file = nullptr;
    bool extraLine = false;
    char buffer[512];
};

const char* ReadFilePiece(lua_State*, void* data, size_t* size)
{
    auto* reader = static_cast<FileReader*>(data);
    if (reader->extraLine) {
        reader->extraLine = false;
        *size = 1;
        return "\n";
    }
    if (FileEof(reader->file)) {
        *size = 0;
        return nullptr;
    }
    int count = FileRead(reader->file, reader->buffer, sizeof reader->buffer);
    *size = count > 0 ? static_cast<size_t>(count) : 0;
    return count > 0 ? reader->buffer : nullptr;
}

int FileError(lua_State* L, const char* what, int nameIndex)
{
    const char* name = lua_tostring(L, nameIndex) + 1;
    lua_pushfstring(L, "cannot %s %s", what, name);
    lua_remove(L, nameIndex);
    return LUA_ERRFILE;
}

int DumpWriter(lua_State*, const void* bytes, size_t size, void* data)
{
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

void CollectGarbage(lua_State* L)
{
    // A failed finalizer stops the collection it ran in; a few more rounds
    // finish the others.
    for (int round = 0; round < 8; ++round) {
        if (lua_cpcall(L, CollectNative, nullptr) == 0)
            return;
        const char* text = lua_tostring(L, -1);
        DebugOut(StrPrintf("Lua error: in a finalizer: %s", text ? text : "(not a string)"));
        lua_pop(L, 1);
    }
}

void SetDefaultPackagePath(const str& path)
{
    DefaultPackagePath() = path;
}

const str& GetDefaultPackagePath()
{
    return DefaultPackagePath();
}

void DisableLuaJit(lua_State* L)
{
    LuaRawLookupGlobal(L, "jit");
    bool hasLibrary = lua_istable(L, -1);
    lua_pop(L, 1);
    if (hasLibrary) {
        int top = lua_gettop(L);
        static const char kOff[] = "jit.off()";
        if (luaL_loadbuffer(L, kOff, sizeof kOff - 1, "Disabling LuaJIT because I don't trust it") == 0)
            lua_pcall(L, 0, LUA_MULTRET, 0);
        lua_settop(L, top);
    } else {
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    }
}

int LoadLuaFile(lua_State* L, const char* name)
{
    if (!name) {
        lua_pushstring(L, "can't open NULL filename");
        return LUA_ERRFILE;
    }
    int nameIndex = lua_gettop(L) + 1;
    lua_pushfstring(L, "@%s", name);
    FileReader reader;
    reader.file = FileOpenCStr(name, kFileModeRead);
    if (!reader.file)
        return FileError(L, "open", nameIndex);
    int c = FileGetChar(reader.file);
    if (c == '#') {
        // A "#!" line: skipped, with an empty line in its place.
        reader.extraLine = true;
        while ((c = FileGetChar(reader.file)) != -1 && c != '\n') {
        }
        if (c == '\n')
            c = FileGetChar(reader.file);
    }
    if (c == 27) {
        // A precompiled chunk: start again and go to its signature byte.
        FileClose(reader.file);
        reader.file = FileOpenCStr(name, kFileModeRead);
        if (!reader.file)
            return FileError(L, "reopen", nameIndex);
        while ((c = FileGetChar(reader.file)) != -1 && c != 27) {
        }
        reader.extraLine = false;
    }
    if (c != -1)
        FileUnget(reader.file);
    int status = lua_load(L, ReadFilePiece, &reader, lua_tostring(L, nameIndex));
    FileClose(reader.file);
    lua_remove(L, nameIndex);
    return status;
}

// ---------------------------------------------------------------------------
// TScriptCode

TScriptCode::TScriptCode(const char* bytes, int size) : m_code(bytes, static_cast<size_t>(size > 0 ? size : 0))
{
    SetLoadState(kLoaded);
}

void TScriptCode::ClassId() {}

bool TScriptCode::IsKindOf(TAssetClassId id) const
{
    return id == &TScriptCode::ClassId || TAsset::IsKindOf(id);
}

bool TScriptCode::IsA(TAssetClassId id) const
{
    return IsKindOf(id);
}

std::shared_ptr<TScriptCode> LoadScriptCode(const str& name, const str& path, str* error)
{
    if (name.IsEmpty())
        return nullptr;
    str cut = StripAssetOptions(name);
    TAssetManager* manager = TAssetManager::Instance();
    if (manager) {
        if (auto code = AssetCast<TScriptCode>(manager->FindAsset(cut)))
            return code;
    }
    lua_State* scratch = luaL_newstate();
    if (!scratch) {
        if (error)
            *error = "not enough memory for a Lua state";
        return nullptr;
    }
    // The module path of the scratch state is the script's (or the
    // default); compiling does not consult it but modules see the same.
    LuaOpenLibrary(scratch, luaopen_package, LUA_LOADLIBNAME);
    SetPackagePathField(scratch, path.IsEmpty() ? GetDefaultPackagePath() : path);

    std::shared_ptr<TScriptCode> code;
    if (LoadLuaFile(scratch, cut.c_str()) != 0) {
        if (error)
            *error = LuaToStrState(scratch, -1);
    } else {
        std::string bytes;
        lua_dump(scratch, DumpWriter, &bytes);
        code = std::make_shared<TScriptCode>(bytes.data(), static_cast<int>(bytes.size()));
    }
    lua_close(scratch);
    if (code && manager)
        manager->RegisterAsset(cut, code, false);
    return code;
}

// ---------------------------------------------------------------------------
// TScript: construction and support globals

TScript::TScript(lua_State* state) : TAnimTask()
{
    Unschedule();
    m_creatorThread = GetThreadToken();
    m_alive = std::make_shared<bool>(true);
    if (!state) {
        state = luaL_newstate();
        if (!state) {
            DebugOut("TScript: a Lua state could not be created");
            return;
        }
        m_state = m_main = state;
        LuaRecordMainThread(state);
        m_mainId = LuaMarkStateOpen(state);
        lua_atpanic(state, PanicHandler);
        lua_pushlightuserdata(state, this);
        LuaRawSetGlobal(state, "_SCRIPT");
        if (IsNoJit())
            DisableLuaJit(state);
    } else {
        m_state = state;
        m_main = LuaMainThread(state);
        if (m_main == state)
            LuaRecordMainThread(state);
        m_mainId = LuaStateId(m_main);
    }
    m_ownsState = m_main == m_state;
    OpenLibraries();
    RegisterSupport();
    SetPackagePath(GetDefaultPackagePath());
}

TScript::TScript(lua_State* coroutine, lua_State* main, ThreadTag) : TAnimTask()
{
    Unschedule();
    m_creatorThread = GetThreadToken();
    m_alive = std::make_shared<bool>(true);
    m_state = coroutine;
    m_main = main;
    m_mainId = LuaStateId(main);
    m_ownsState = false;
}

TScript::~TScript()
{
    *m_alive = false;
    DeleteChild();
    ProcessDeletions();
    if (m_ownsState && m_main) {
        CollectGarbage(m_main);
        LuaMarkStateClosed(m_main);
        lua_close(m_main);
    }
    m_state = m_main = nullptr;
}

void TScript::OpenLibraries()
{
    lua_State* L = m_main;
    const bool noJit = IsNoJit();
    static const struct {
        const char* name;
        lua_CFunction open;
    } kLibraries[] = {
        {"", luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_JITLIBNAME, luaopen_jit},
    };
    for (const auto& library : kLibraries) {
        if (noJit && library.open == luaopen_jit)
            continue;
        LuaOpenLibrary(L, library.open, library.name);
    }
    if (noJit)
        DisableLuaJit(L);
}

void TScript::RegisterSupport()
{
    lua_State* L = m_main;
    lua_pushcfunction(L, AlertNative);
    LuaRawSetGlobal(L, "_ALERT");
    LuaRegisterNative(L, "DebugOut", DebugOutNative);
    LuaRegisterNative(L, "toparams", ToParamsNative);
    RunBuiltInChunk(L, kDumpTableChunk, "DumpTable");
    RunBuiltInChunk(L, kGetClosureChunk, "GetClosure");
    // Once per state: a state adopted from another script has it already.
    lua_pushlightuserdata(L, const_cast<char*>(&kNewProxyKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool wrapped = lua_toboolean(L, -1);
    lua_pop(L, 1);
    LuaRawLookupGlobal(L, "newproxy");
    bool hasNewProxy = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (hasNewProxy && !wrapped) {
        RunBuiltInChunk(L, kNewProxyChunk, "newproxy");
        lua_pushlightuserdata(L, const_cast<char*>(&kNewProxyKey));
        lua_pushboolean(L, 1);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushlightuserdata(L, const_cast<char*>(&kClosureBuilderKey));
    LuaRawLookupGlobal(L, "GetClosure");
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Script files load through the engine's file layer.
    lua_pushcfunction(L, LoadFileNative);
    LuaRawSetGlobal(L, "loadfile");
    RunBuiltInChunk(L, kDoFileChunk, "dofile");
    LuaRawLookupGlobal(L, "package");
    if (lua_istable(L, -1)) {
        LuaRawLookup(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -2);
            lua_pushcclosure(L, SearchLuaModule, 1);
            lua_rawseti(L, -2, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

TScript* TScript::FromState(lua_State* L)
{
    if (!L)
        return nullptr;
    LuaRawLookupGlobal(L, "_SCRIPT");
    void* script = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<TScript*>(script);
}

bool TScript::IsNoJit()
{
    if (gNoJit < 0)
        gNoJit = TSettings::GetBool("nojit") ? 1 : 0;
    return gNoJit == 1;
}

void TScript::ForgetNoJit()
{
    gNoJit = -1;
}

// ---------------------------------------------------------------------------
// Running Lua

int TScript::CallProtected(int nargs, int nresults)
{
    lua_State* L = m_main;
    int functionIndex = lua_gettop(L) - nargs;
    LuaRawLookupGlobal(L, "_ALERT");
    int handler = 0;
    bool handlerLogs = false;
    if (lua_isfunction(L, -1)) {
        handlerLogs = lua_tocfunction(L, -1) == AlertNative;
        lua_insert(L, functionIndex);
        handler = functionIndex;
    } else {
        lua_pop(L, 1);
    }
    int status = lua_pcall(L, nargs, nresults, handler);
    if (handler)
        lua_remove(L, handler);
    if (status != 0 && (!handlerLogs || status == LUA_ERRERR)) {
        // Without the engine's handler (none, or a script's own, which may
        // log nothing), or when the handler itself could not run (it failed,
        // or an overflow at an unlucky depth), nothing has been logged yet.
        DebugOut(StrPrintf("Lua error: %s%s", status == LUA_ERRERR ? "in the error handler: " : "",
                           LuaErrorText(L, -1).c_str()));
    }
    return status;
}

int TScript::RunFunction(int nargs, int nresults)
{
    if (!m_main)
        return LUA_ERRRUN;
    ProcessDeletions();
    lua_State* L = m_main;
    if (IsYielded() && nresults <= 1) {
        // The coroutine cannot be called into now: wrap the call into a
        // closure and offer it to InjectFunction.
        int functionIndex = lua_gettop(L) - nargs;
        lua_pushlightuserdata(L, const_cast<char*>(&kClosureBuilderKey));
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_insert(L, functionIndex);
        int status = CallProtected(nargs + 1, 1);
        if (status != 0)
            return status;
        TLuaFunction closure(L);
        closure.Push();
        if (InjectFunction())
            return 0;
        closure.Push();
        nargs = 0;
    }
    int status = CallProtected(nargs, nresults);
    if (status != 0) {
        if (nresults > 1)
            DebugOut(StrPrintf("TScript::RunFunction failure. Too many return results? (%d, FAILURE CODE %d)",
                               nresults, status));
        return status;
    }
    if (nresults == 1 && lua_isfunction(L, -1) && !IsYielded())
        StartCoroutine();
    return 0;
}

void TScript::StartCoroutine()
{
    if (GetNextTime() == Unscheduled)
        SetTimer(0, 1);
    if (IsThread())
        return;
    if (IsRunning()) {
        // Called from a native inside the running coroutine: the function
        // runs above it (parking it when it waits), or, where that cannot
        // be, as a plain call.
        if (RunNested(0) == kNestedRefused)
            CallProtected(0, 0);
        return;
    }
    DeleteChild();
    m_child = CreateThread(IsNoJit() ? -1 : 50000);
    m_child->Start(0);
    Resume(0);
}

int TScript::DoLuaString(const str& text, int length, int nresults)
{
    if (!m_main)
        return LUA_ERRRUN;
    lua_State* L = m_main;
    int base = lua_gettop(L);
    int bytes = length < 0 ? text.ByteLength() : length;
    const char* stage = nullptr;
    int status = luaL_loadbuffer(L, text.c_str(), static_cast<size_t>(bytes), text.c_str());
    if (status != 0) {
        stage = "parsing";
    } else {
        status = RunFunction(0, nresults ? nresults : 1);
        if (status != 0)
            stage = "running";
        else if (nresults == 0 && lua_gettop(L) > base)
            lua_settop(L, base);
    }
    if (status != 0) {
        int top = lua_gettop(L);
        if (lua_type(L, -1) == LUA_TSTRING) {
            str message = StrPrintf("Lua Error: %s\n\twhen %s", lua_tostring(L, -1), stage);
            DebugOut(StrPrintf("DoLuaString %s %s", text.c_str(), message.c_str()));
            LuaRawLookupGlobal(L, "LuaErrorMessage");
            if (!lua_isnil(L, -1)) {
                LuaPushStr(L, message);
                CallProtected(1, 0);
            }
        }
        lua_settop(L, top);
    }
    return status;
}

bool TScript::RunScript(const str& path)
{
    if (!m_main || path.IsEmpty() || !TFileSystem::FileExists(path))
        return false;
    lua_State* L = m_main;
    int base = lua_gettop(L);
    str error;
    std::shared_ptr<TScriptCode> code = LoadScriptCode(path, m_packagePath, &error);
    int status = code ? luaL_loadbuffer(L, code->GetBytes(), static_cast<size_t>(code->GetSize()), path.c_str())
                      : LUA_ERRFILE;
    if (!code || status != 0) {
        str message = code ? LuaErrorText(L, -1) : error;
        lua_settop(L, base);
        Alert(message);
        return false;
    }
    status = RunFunction(0, 1);
    lua_settop(L, base);
    if (status != 0) {
        DebugOut(StrPrintf("Failed to run script %s: %d", path.c_str(), status));
        return false;
    }
    return true;
}

void TScript::SetPackagePath(const str& path)
{
    if (m_packagePathApplied && path == m_packagePath)
        return;
    m_packagePath = path;
    if (m_main)
        SetPackagePathField(m_main, path);
    if (m_child)
        m_child->m_packagePath = path;
    m_packagePathApplied = true;
}

TLuaThread* TScript::CreateThread(int stackSize)
{
    if (!m_main)
        return nullptr;
    auto* thread = new TLuaThread(m_main, stackSize);
    thread->m_packagePath = m_packagePath;
    thread->m_packagePathApplied = true;
    return thread;
}

void TScript::AttachObject(TAttachable* object)
{
    if (object)
        m_attached.push_back(object);
}

void TScript::ProcessDeletions()
{
    // A thread that outlives its parent script must not read the closed
    // state; its parent already deleted the shared list.
    if (m_main && !LuaIsStateOpen(m_main, m_mainId))
        return;
    TScript* owner = m_main ? FromState(m_main) : nullptr;
    if (!owner)
        owner = this;
    if (owner->m_attached.empty())
        return;
    std::vector<TAttachable*> doomed;
    doomed.swap(owner->m_attached);
    for (TAttachable* object : doomed)
        delete object;
}

// ---------------------------------------------------------------------------
// Reading and setting

lua_State* TScript::GetThreadState() const
{
    if (m_child)
        return m_child->GetCoroutine();
    return IsThread() ? m_state : nullptr;
}

bool TScript::IsYielded() const
{
    if (m_child)
        return m_child->IsSelfSuspended();
    return IsSelfSuspended();
}

bool TScript::IsRunning() const
{
    if (IsThread() && static_cast<const TLuaThread*>(this)->IsCoroutineRunning())
        return true;
    if (m_child && m_child->IsCoroutineRunning())
        return true;
    for (const Parked& parked : m_parked) {
        if (parked.thread->IsCoroutineRunning())
            return true;
    }
    return false;
}

str TScript::PopString()
{
    str value = LuaToStrState(m_main, -1);
    lua_pop(m_main, 1);
    return value;
}

double TScript::PopNumber()
{
    double value = lua_tonumber(m_main, -1);
    lua_pop(m_main, 1);
    return value;
}

TColor TScript::PopColor()
{
    lua_State* L = m_main;
    TColor color;
    if (lua_istable(L, -1)) {
        float* parts[4] = {&color.r, &color.g, &color.b, &color.a};
        for (int i = 0; i < 4; ++i) {
            lua_rawgeti(L, -1, i + 1);
            *parts[i] = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return color;
}

void TScript::SetGlobalString(const str& name, const str& value)
{
    LuaPushStr(m_main, value);
    LuaRawSetGlobal(m_main, name.c_str());
}

void TScript::SetGlobalNumber(const str& name, double value)
{
    lua_pushnumber(m_main, value);
    LuaRawSetGlobal(m_main, name.c_str());
}

TLuaTable* TScript::GetGlobalTable(const str& name)
{
    LuaRawLookupGlobal(m_main, name.c_str());
    if (!lua_istable(m_main, -1)) {
        lua_pop(m_main, 1);
        return nullptr;
    }
    return new TLuaTable(m_main);
}

// ---------------------------------------------------------------------------
// Coroutines

bool TScript::Step()
{
    if (IsRunning())
        return true;
    int status = Resume(0);
    if (status != LUA_YIELD) {
        Unschedule();
        DeleteChild();
    }
    if (IsYielded())
        return true;
    Unschedule();
    DeleteChild();
    return true;
}

bool TScript::InjectFunction()
{
    lua_pop(m_main, 1);
    return false;
}

int TScript::Resume(int nargs)
{
    if (IsRunning()) {
        // Called from inside the running coroutine (a native that pumps
        // events): it cannot be resumed and must stay as it is.
        DebugOut("TScript::Resume called while its coroutine is running; ignored");
        if (m_main)
            lua_pop(m_main, nargs);
        return LUA_YIELD;
    }
    ProcessDeletions();
    if (!m_child) {
        // A script on a main thread has nothing of its own to resume.
        if (m_main)
            lua_pop(m_main, nargs);
        return LUA_ERRRUN;
    }
    TLuaThread* thread = m_child;
    m_waitThread = nullptr;
    return Settle(thread, thread->Resume(nargs));
}

// After thread was resumed: a caller parked by a nested wait reports the
// helper's suspension; a helper that ended resumes its parked caller with
// the saved results; a child that ended is deleted.
int TScript::Settle(TLuaThread* thread, int status)
{
    for (;;) {
        if (thread != m_child)
            return m_child && m_child->IsSelfSuspended() ? LUA_YIELD : status;
        if (status == LUA_YIELD)
            return status;
        if (m_parked.empty()) {
            if (status != 0)
                OnCoroutineError(thread->GetLastError());
            DeleteChild();
            return status;
        }
        if (status != 0)
            Alert(thread->GetLastError());
        Parked parked = m_parked.back();
        m_parked.pop_back();
        delete thread;
        m_child = parked.thread;
        int count = 0;
        if (parked.resultsRef != LUA_NOREF) {
            lua_State* L = m_main;
            lua_rawgeti(L, LUA_REGISTRYINDEX, parked.resultsRef);
            luaL_unref(L, LUA_REGISTRYINDEX, parked.resultsRef);
            lua_pushliteral(L, "n");
            lua_rawget(L, -2);
            count = static_cast<int>(lua_tointeger(L, -1));
            lua_pop(L, 1);
            if (count < 0 || !lua_checkstack(L, count + 1)) {
                DebugOut(StrPrintf("TScript: %d parked results do not fit on the stack; none are passed", count));
                count = 0;
            }
            for (int i = 1; i <= count; ++i)
                lua_rawgeti(L, -i, i);
            lua_remove(L, -(count + 1));
        }
        thread = m_child;
        m_waitThread = nullptr;
        status = thread->Resume(count);
    }
}

void TScript::Alert(const str& message)
{
    lua_State* L = m_main;
    LuaRawLookupGlobal(L, "_ALERT");
    // The engine's own "_ALERT" logs the line. A script's replacement may
    // log nothing, or fail: the line is then logged here, and the
    // replacement still gets the message.
    if (lua_tocfunction(L, -1) != AlertNative)
        DebugOut(StrPrintf("Lua error: %s", message.c_str()));
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    LuaPushStr(L, message);
    if (lua_pcall(L, 1, 0, 0) != 0) {
        DebugOut(StrPrintf("Lua error: in _ALERT: %s", LuaErrorText(L, -1).c_str()));
        lua_pop(L, 1);
    }
}

void TScript::DeleteChild()
{
    for (Parked& parked : m_parked) {
        if (parked.resultsRef != LUA_NOREF && m_main)
            luaL_unref(m_main, LUA_REGISTRYINDEX, parked.resultsRef);
        delete parked.thread;
    }
    m_parked.clear();
    delete m_child;
    m_child = nullptr;
    m_waitThread = nullptr;
}

// lua-call-safe: called only by the natives that wait (WaitForMessage), inside their Lua call
void TScript::BeginWait(lua_State* L)
{
    if (!lua_isyieldable(L))
        luaL_error(L, "%s", kCannotWaitMessage);
    m_waitThread = L;
}

bool TScript::CanResumeWaiter() const
{
    return m_waitThread && m_child && m_child->GetCoroutine() == m_waitThread && !IsRunning() &&
           m_child->IsSelfSuspended();
}

int TScript::RunNested(int nargs)
{
    lua_State* caller = LuaCurrentNativeThread();
    if (!m_main || !m_child || caller != m_child->GetCoroutine() || !m_child->IsCoroutineRunning() ||
        !lua_isyieldable(caller))
        return kNestedRefused;
    if (m_parked.size() >= static_cast<size_t>(kMaxNestedDepth)) {
        // Each level holds a native frame and a coroutine: a runaway
        // recursion is stopped here rather than by the native stack.
        DebugOut(StrPrintf("Nested wait refused: more than %d levels", kMaxNestedDepth));
        return kNestedRefused;
    }
    TLuaThread* helper = CreateThread(-1);
    helper->Start(nargs);
    // The helper is the innermost coroutine while it runs, so that its own
    // natives can nest further.
    m_parked.push_back(Parked{m_child, LUA_NOREF});
    m_child = helper;
    int status = helper->Resume(0);
    if (status == LUA_YIELD) {
        TLuaParkRequest request;
        request.thread = caller;
        request.save = &TScript::SaveParkedResults;
        request.cancel = &TScript::CancelPark;
        request.owner = this;
        LuaSetParkRequest(request);
        return kNestedParked;
    }
    if (status != 0)
        Alert(helper->GetLastError());
    m_child = m_parked.back().thread;
    m_parked.pop_back();
    delete helper;
    return kNestedFinished;
}

void TScript::SaveParkedResults(void* owner, lua_State* thread, int count)
{
    auto* script = static_cast<TScript*>(owner);
    for (auto it = script->m_parked.rbegin(); it != script->m_parked.rend(); ++it) {
        if (it->thread->GetCoroutine() != thread)
            continue;
        int base = lua_gettop(thread) - count;
        lua_createtable(thread, count, 1);
        lua_insert(thread, base + 1);
        for (int i = count; i >= 1; --i)
            lua_rawseti(thread, base + 1, i);
        lua_pushliteral(thread, "n");
        lua_pushinteger(thread, count);
        lua_rawset(thread, base + 1);
        it->resultsRef = luaL_ref(thread, LUA_REGISTRYINDEX);
        return;
    }
    lua_pop(thread, count);
}

void TScript::CancelPark(void* owner, lua_State* thread)
{
    auto* script = static_cast<TScript*>(owner);
    auto& parked = script->m_parked;
    for (size_t k = parked.size(); k-- > 0;) {
        if (parked[k].thread->GetCoroutine() != thread)
            continue;
        // The native failed after its helper started waiting: the helpers
        // above the caller are dropped and the caller goes on with the error.
        delete script->m_child;
        for (size_t i = k + 1; i < parked.size(); ++i) {
            if (parked[i].resultsRef != LUA_NOREF)
                luaL_unref(script->m_main, LUA_REGISTRYINDEX, parked[i].resultsRef);
            delete parked[i].thread;
        }
        script->m_child = parked[k].thread;
        if (parked[k].resultsRef != LUA_NOREF)
            luaL_unref(script->m_main, LUA_REGISTRYINDEX, parked[k].resultsRef);
        parked.erase(parked.begin() + static_cast<long>(k), parked.end());
        script->m_waitThread = nullptr;
        return;
    }
}

// ---------------------------------------------------------------------------
// TLuaThread

namespace {

// Script files are an asset kind: compiled into script code, with no error
// text wanted.
TAssetPtr MakeScriptCode(const str& name)
{
    return LoadScriptCode(name, str(), nullptr);
}
TAssetKindRegistrar sLuaKind("lua", &MakeScriptCode);

lua_State* NewCoroutine(lua_State* parent)
{
    return lua_newthread(LuaMainThread(parent));
}

}  // namespace

TLuaThread::TLuaThread(lua_State* parent, int /*stackSize*/)
    : TScript(NewCoroutine(parent), LuaMainThread(parent), ThreadTag{})
{
    // lua_newthread left the coroutine object on the main thread's stack.
    lua_State* main = GetLuaState();
    m_coroutine = lua_tothread(main, -1);
    m_anchor = std::make_unique<TLuaObjectWrapper>(main);
}

TLuaThread::~TLuaThread()
{
    ProcessDeletions();
    m_anchor.reset();
}

void TLuaThread::Start(int nargs)
{
    lua_xmove(GetLuaState(), m_coroutine, nargs + 1);
    m_startArgs = nargs;
}

int TLuaThread::Resume(int nargs)
{
    lua_State* main = GetLuaState();
    if (m_running) {
        DebugOut("TLuaThread::Resume called while its coroutine is running; ignored");
        lua_pop(main, nargs);
        return LUA_YIELD;
    }
    if (m_finished) {
        lua_pop(main, nargs);
        return m_finalStatus;
    }
    ProcessDeletions();
    if (lua_status(m_coroutine) == LUA_YIELD)
        lua_settop(m_coroutine, 0);
    if (nargs > 0)
        lua_xmove(main, m_coroutine, nargs);
    int count = nargs + m_startArgs;
    m_startArgs = 0;
    int status;
    {
        TScopedFlag running(m_running);
        status = lua_resume(m_coroutine, count);
    }
    if (status == LUA_YIELD)
        return status;
    m_finished = true;
    m_finalStatus = status;
    if (status != 0)
        m_lastError = LuaErrorText(m_coroutine, -1);
    lua_settop(m_coroutine, 0);
    return status;
}

bool TLuaThread::IsSelfSuspended() const
{
    return !m_running && !m_finished && lua_status(m_coroutine) == LUA_YIELD;
}

}  // namespace TR50
