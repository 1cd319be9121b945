// The window script: the dialog coroutine's handshake, the window classes,
// the creation stack and the built-in window library.
#include "core/window/windowscript.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <lua.hpp>

#include "core/script/gamestate.h"
#include "core/base/log.h"
#include "core/script/luamessage.h"
#include "core/script/luawrappers.h"
#include "core/base/message.h"
#include "core/base/strformat.h"
#include "core/window/flashhost.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"

namespace TR50 {

// The window library's Lua source, embedded by the build from
// core/scripts/screeninit.lua.
extern const char kLuaChunk_screeninit[];
extern const unsigned kLuaChunkSize_screeninit;

namespace {

TWidgetScriptLink s_widgetLink;

bool IsLuaIdentifier(const str& name)
{
    const char* text = name.c_str();
    if (!*text || !(std::isalpha(static_cast<unsigned char>(*text)) || *text == '_')) return false;
    for (const char* p = text; *p; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
    return true;
}

}  // namespace

void SetWidgetScriptLink(const TWidgetScriptLink& link) { s_widgetLink = link; }
const TWidgetScriptLink& GetWidgetScriptLink() { return s_widgetLink; }

namespace {
// The live window scripts by id: the movie functions find their script here,
// so a function left in a state that outlived its script does nothing.
std::map<uint64_t, TWindowScript*>& LiveScripts()
{
    static std::map<uint64_t, TWindowScript*> scripts;
    return scripts;
}
uint64_t g_nextScriptId = 1;
}  // namespace

TWindowScript* TWindowScript::FindLive(uint64_t id)
{
    auto it = LiveScripts().find(id);
    return it == LiveScripts().end() ? nullptr : it->second;
}

TWindowScript::TWindowScript(lua_State* state) : TScript(state), m_liveId(g_nextScriptId++)
{
    LiveScripts()[m_liveId] = this;
    RegisterFunctions();
    RegisterWindowClass("Window", TWindow::GetCreator());
    if (lua_State* L = GetLuaState()) LuaRegisterMessageMetatable(L);
    RunLibrary();
    TGameState::SetScriptState(GetLuaState());
}

TWindowScript::~TWindowScript()
{
    LiveScripts().erase(m_liveId);
    TGameState::SetScriptState(nullptr);
    if (TWindowManager* manager = GetWindowManager())
        if (manager->GetWindowScript() == this) manager->SetWindowScript(nullptr);
    ShutdownMovie();
    if (lua_State* L = GetLuaState()) lua_gc(L, LUA_GCCOLLECT, 0);
    m_classes.clear();
    m_creation.clear();
    EndDescription();
    m_assetGroups.clear();
}

// --- The movie ---

void TWindowScript::ShutdownMovie()
{
    // Taken out first, so a stop that reaches the script again finds no host.
    std::unique_ptr<TFlashHost> movie = std::move(m_movie);
    if (movie) movie->StopMovie();
}

void TWindowScript::SetMovie(std::unique_ptr<TFlashHost> movie)
{
    ShutdownMovie();
    m_movie = std::move(movie);
}

// --- Asset groups ---

namespace {
TAssetGroupMaker& AssetGroupMaker()
{
    static TAssetGroupMaker maker;
    return maker;
}
}  // namespace

void SetAssetGroupMaker(TAssetGroupMaker maker) { AssetGroupMaker() = std::move(maker); }

namespace {
TScreenErrorReporter s_screenErrorReporter = nullptr;
}  // namespace

void SetScreenErrorReporter(TScreenErrorReporter reporter) { s_screenErrorReporter = reporter; }
TScreenErrorReporter GetScreenErrorReporter() { return s_screenErrorReporter; }

void TWindowScript::LoadAssetGroup(const str& scriptFile, const str& tableName)
{
    str key = scriptFile + ":" + tableName;
    auto it = m_assetGroups.find(key);
    if (it == m_assetGroups.end()) {
        if (!AssetGroupMaker()) return;
        std::unique_ptr<TAssetGroup> group = AssetGroupMaker()();
        if (!group) return;
        it = m_assetGroups.emplace(key, std::move(group)).first;
    }
    it->second->Run(scriptFile, tableName);
}

void TWindowScript::UnloadAssetGroup(const str& scriptFile, const str& tableName)
{
    m_assetGroups.erase(scriptFile + ":" + tableName);
}

void TWindowScript::RunLibrary()
{
    lua_State* L = GetLuaState();
    if (!L) return;
    TLuaStackRestore restore(L);
    if (luaL_loadbuffer(L, kLuaChunk_screeninit, kLuaChunkSize_screeninit, "gScreenInit") != 0) {
        DebugOut(StrFormat("The window library does not load: %s", lua_tostring(L, -1)));
        return;
    }
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
        DebugOut(StrFormat("The window library fails: %s", lua_tostring(L, -1)));
}

// --- The dialog coroutine ---

void TWindowScript::SetWaiting() { m_state = 3; }

void TWindowScript::PushMessage(TMessage* message)
{
    lua_State* L = GetLuaState();
    if (auto* wrapper = MessageCast<TLuaMessageWrapper>(message)) {
        wrapper->PushLuaObject(L);
        delete wrapper;
        return;
    }
    PushLuaMessage(L, message ? message : new TMessage(kCommandOnly, str()));
}

void TWindowScript::AppendToQueue(const char* queue)
{
    // Written to the table directly (not as Lua text): text run while the
    // coroutine waits would itself be handed to the coroutine.
    lua_State* L = GetLuaState();
    LuaRawLookupGlobal(L, queue);
    if (!lua_istable(L, -1)) {
        DebugOut(StrFormat("TWindowScript: the queue %s is missing; a value is dropped", queue));
        lua_pop(L, 2);
        return;
    }
    lua_insert(L, -2);
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
}

bool TWindowScript::ReceiveMessage(TMessage* message, TLuaFunction* command)
{
    lua_State* L = GetLuaState();
    if (!L) {
        delete message;
        delete command;
        return true;
    }
    if (IsYielded() && m_state == 3 && CanResumeWaiter()) {
        PushMessage(message);
        int count = 1;
        if (command) {
            command->Push();
            delete command;
            count = 2;
        }
        if (Resume(count) != LUA_YIELD) m_state = 0;
        return true;
    }
    if (message) {
        PushMessage(message);
        AppendToQueue("gMessageQueue");
    }
    if (command) {
        command->Push();
        delete command;
        AppendToQueue("gCommandQueue");
    }
    return true;
}

bool TWindowScript::InjectFunction()
{
    lua_State* L = GetLuaState();
    if (m_state == 3 && CanResumeWaiter()) {
        lua_pushnil(L);
        lua_insert(L, -2);
        // The coroutine has taken the function even when it ends or fails
        // running it: the caller must not run it a second time.
        Resume(2);
        return true;
    }
    AppendToQueue("gCommandQueue");
    return true;
}

int TWindowScript::Resume(int count)
{
    if (m_state != 0) m_state = 2;
    int status = TScript::Resume(count);
    if (status != LUA_YIELD) {
        m_state = 0;
        return status;
    }
    lua_State* L = GetLuaState();
    LuaRawLookupGlobal(L, "gDeferredCommand");
    if (lua_isfunction(L, -1)) {
        lua_pushnil(L);
        LuaRawSetGlobal(L, "gDeferredCommand");
        if (CallProtected(0, 1) != 0) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        return Resume(1);
    }
    lua_pop(L, 1);
    // A plain yield (not a wait for messages) goes on at the next task pass,
    // so that a coroutine resumed by a message never stays parked for good.
    if (m_state != 3 && GetNextTime() == Unscheduled) SetTimer(0, 1);
    return status;
}

// --- Window classes and the creation stack ---

void TWindowScript::RegisterWindowClass(const str& typeName, TWindowCreator creator)
{
    lua_State* L = GetLuaState();
    if (!L || !creator) return;
    // The name becomes Lua source: only identifiers are accepted.
    if (!IsLuaIdentifier(typeName)) {
        DebugOut(StrFormat("TWindowScript::RegisterWindowClass: \"%s\" is not a Lua name; the class is not registered",
                           typeName.c_str()));
        return;
    }
    const char* n = typeName.c_str();
    str text = StrFormat(
        "function %s( table )\tCreating( '%s', table );\ttable.typename='%s';\n\treturn function() DoWindow( table ) end "
        "end;",
        n, n, n);
    TLuaStackRestore restore(L);
    if (luaL_loadstring(L, text.c_str()) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
    m_classes[typeName] = creator;
}

void TWindowScript::PushWindow(TWindow* window)
{
    if (window) m_creation.push_back(window);
}

void TWindowScript::PopWindow()
{
    if (m_creation.size() > 1) m_creation.pop_back();
}

void TWindowScript::EndDescription()
{
    if (m_refusedTooDeep == 0) return;
    DebugOut(StrFormat("GenericCreate: windows nested deeper than %d; %d windows of the description are not created",
                       int(kMaxCreationDepth), m_refusedTooDeep));
    m_refusedTooDeep = 0;
}

void TWindowScript::SetCurrentModal(TWindow* window)
{
    EndDescription();
    m_creation.clear();
    if (window) m_creation.push_back(window);
}

void TWindowScript::ForgetWindowTree(TWindow* window)
{
    m_creation.erase(std::remove_if(m_creation.begin(), m_creation.end(),
                                    [window](TWindow* w) { return IsWithin(w, window); }),
                     m_creation.end());
}

bool TWindowScript::SetTranslateLabels(bool on)
{
    bool previous = m_translateLabels;
    m_translateLabels = on;
    return previous;
}

bool TWindowScript::AttachAndInit(TWindow* window, lua_State* L, int index)
{
    TWindow* parent = GetCurrentWindow();
    // AddChild deletes a window whose attachment fails.
    if (!parent || !parent->AddChild(window, true)) return false;
    lua_pushvalue(L, index);
    TLuaTable table(L);
    TWindowStyle style(&table);
    window->Init(&style);
    PushWindow(window);
    lua_State* main = GetLuaState();
    lua_pushnumber(main, window->GetWidth());
    LuaRawSetGlobal(main, "gDialogWidth");
    lua_pushnumber(main, window->GetHeight());
    LuaRawSetGlobal(main, "gDialogHeight");
    return true;
}

void TWindowScript::CreateFromDescription(lua_State* L, int index)
{
    if (!lua_istable(L, index)) return;
    str typeName;
    {
        lua_pushvalue(L, index);
        TLuaTable table(L);
        TWindowStyle style(&table);
        typeName = style.GetString("typename", str());
    }
    auto found = m_classes.find(typeName);
    if (found == m_classes.end()) return;
    if (!GetCurrentWindow()) {
        DebugOut(StrFormat("GenericCreate: no current window for a %s", typeName.c_str()));
        return;
    }
    if (m_creation.size() >= kMaxCreationDepth) {
        // Counted, and logged once when the description ends.
        ++m_refusedTooDeep;
        return;
    }
    TWindow* window = found->second();
    if (!window) return;
    window->ChangeFlags(kWindowInitPending | kWindowPostInitPending, true);
    if (AttachAndInit(window, L, index)) return;
    // The current window refused it: a plain window takes its place, so that
    // the description's children and its PopWindow still have a window.
    TWindow* plain = TWindow::Create();
    plain->ChangeFlags(kWindowInitPending | kWindowPostInitPending, true);
    if (!AttachAndInit(plain, L, index))
        DebugOut(StrFormat("GenericCreate: the current window takes no %s", typeName.c_str()));
}

// --- Hot-key markers ---

str TWindowScript::StripKeyFromLabel(const str& label, str* key)
{
    if (key) *key = str();
    const char* text = label.c_str();
    const char* amp = std::strchr(text, '&');
    if (!amp) return label;
    std::string out(text, amp);
    const char* next = amp + 1;
    out += next;
    if (key && *next) {
        codepoint c = Utf8Decode(next);
        if (c > 0 && c <= 127) *key = str("@") + str(c);
    }
    return str(out.c_str());
}

str TWindowScript::TagHotKey(const str& key, const str& label)
{
    const std::string k = key.c_str();
    // Only an ASCII key character can be matched without splitting a
    // multi-byte character of the label.
    if (k.empty() || static_cast<unsigned char>(k.back()) > 127) return label;
    const char wanted = static_cast<char>(std::tolower(static_cast<unsigned char>(k.back())));
    const std::string text = label.c_str();
    for (size_t i = 0; i < text.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) == wanted)
            return str((text.substr(0, i) + "<u>" + text[i] + "</u>" + text.substr(i + 1)).c_str());
    return label;
}

void TWindowScript::RegisterFunctions() { RegisterWindowScriptFunctions(this); }

}  // namespace TR50
