// The script-driven asset loader: the scratch Lua state with its natives,
// file collection with folder options and exclusions, atlas groups and the
// loads it starts.
#include "core/anim/assetloader.h"

#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/file/path.h"
#include "core/render/textureatlas.h"
#include "core/script/script.h"
#include "core/window/windowscript.h"
#include "core/script/luawrappers.h"

namespace TR50 {

// core/scripts/assetloadersupport.lua, compiled into the program.
extern const char kLuaChunk_assetloadersupport[];
extern const unsigned kLuaChunkSize_assetloadersupport;

namespace {

std::string IndexKey(const str& name) {
    std::string key = name.c_str();
    for (char& c : key) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return key;
}

bool BeginsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// --- Natives: the loader rides in the closure's upvalue ---

TAssetLoader* LoaderOf(lua_State* L) { return static_cast<TAssetLoader*>(lua_touserdata(L, lua_upvalueindex(1))); }
str TextArg(lua_State* L, int index) {
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return str(text);
}
bool BoolArg(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

int AddFilesNative(lua_State* L) {
    LoaderOf(L)->AddFiles(TextArg(L, 1), BoolArg(L, 2), BoolArg(L, 3));
    lua_pushinteger(L, 0);
    return 1;
}
int SetFlagsNative(lua_State* L) {
    LoaderOf(L)->SetFlags(TextArg(L, 1), TextArg(L, 2));
    return 0;
}
int StartNative(lua_State* L) {
    LoaderOf(L)->Start();
    return 0;
}
int GetNextFileNative(lua_State* L) {
    str next = LoaderOf(L)->GetNextFile(TextArg(L, 1), TextArg(L, 2), BoolArg(L, 3));
    lua_pushstring(L, next.c_str());
    return 1;
}
// lua-call-safe: the native "_StartAtlas", run only by Lua
int StartAtlasNative(lua_State* L) {
    if (!LoaderOf(L)->StartAtlas(TextArg(L, 1)))
        return luaL_error(L, "atlas groups nested deeper than %d", kMaxAtlasDepth);
    return 0;
}
int EndAtlasNative(lua_State* L) {
    LoaderOf(L)->EndAtlas();
    return 0;
}

// A window-script asset group: one loader, run and started on each "_Load".
class TAssetLoaderGroup : public TAssetGroup {
public:
    void Run(const str& scriptFile, const str& tableName) override {
        m_loader.Run(scriptFile, tableName);
        m_loader.Start();
    }

private:
    TAssetLoader m_loader;
};

}  // namespace

void InstallAssetLoaderGroups() {
    SetAssetGroupMaker([] { return std::unique_ptr<TAssetGroup>(new TAssetLoaderGroup()); });
}

void DropCoveredFiles(std::set<str>& files) {
    // Names are compared without their options: "walk.xml?slow" covers
    // "walk0001.png?slow". A name with options begins with the same text as
    // the name without them, so the set's order still finds the covered run.
    std::vector<std::string> descriptions;
    for (const str& file : files) {
        std::string text = StripAssetOptions(file).c_str();
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".xml") == 0) descriptions.push_back(text);
    }
    for (const std::string& description : descriptions) {
        std::string base = description.substr(0, description.size() - 4);
        for (auto it = files.lower_bound(str(base.c_str())); it != files.end();) {
            if (!BeginsWith(it->c_str(), base.c_str())) break;
            if (description == StripAssetOptions(*it).c_str())
                ++it;
            else
                it = files.erase(it);
        }
    }
}

TAssetLoader::TAssetLoader() = default;

TAssetLoader::~TAssetLoader() = default;

str TAssetLoader::GetNextFile(const str& prefix, const str& after, bool recurse) {
    std::string p = IndexKey(prefix);
    // The file index enumerates folders; a plain prefix is walked through the
    // folder that holds it, in key order, from the prefix on.
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash);
    std::string current = IndexKey(after);
    if (current.empty()) {
        if (!p.empty() && GetFileIndexEntry(str(p.c_str())).IsNotEmpty()) return str(p.c_str());
        current = p;
    }
    for (;;) {
        str name(current.c_str());
        if (current.empty() || !FileIndexNext(str(folder.c_str()), name, true)) return str();
        current = name.c_str();
        if (current.compare(0, p.size(), p) != 0) return str();
        if (!recurse && current.size() > p.size() + 1 && current.find('/', p.size() + 1) != std::string::npos) continue;
        return name;
    }
}

bool TAssetLoader::Run(const str& scriptFile, const str& tableName) {
    TScript script;
    lua_State* L = script.GetLuaState();
    if (!L) return false;
    const struct {
        const char* name;
        lua_CFunction fn;
    } natives[] = {{"_AddFiles", AddFilesNative},   {"SetFlags", SetFlagsNative},       {"Start", StartNative},
                   {"GetNextFile", GetNextFileNative}, {"_StartAtlas", StartAtlasNative}, {"_EndAtlas", EndAtlasNative}};
    for (const auto& n : natives) {
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, n.fn, 1);
        LuaRawSetGlobal(L, n.name);
    }
    if (luaL_loadbuffer(L, kLuaChunk_assetloadersupport, kLuaChunkSize_assetloadersupport, "assetloadersupport.lua") == 0) {
        if (lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
    }
    if (!script.RunScript(scriptFile)) {
        CloseAtlasGroups();
        return false;
    }
    if (tableName.IsEmpty()) return true;

    int top = lua_gettop(L);
    // The support functions are read raw and the list under protection: a
    // strict _G that raises an error for an unknown name fails the list, and
    // the error stays here.
    LuaRawLookupGlobal(L, "Load");
    str error;
    if (!LuaProtectedGetField(L, LUA_GLOBALSINDEX, tableName.c_str(), &error))
        DebugOut(StrFormat("Asset list %s in %s: script error while it was read: %s", LogSafeName(tableName.c_str()),
                           LogSafeName(scriptFile.c_str()), error));
    bool loaded = false;
    if (lua_istable(L, -1)) {
        // The error goes to "_ALERT" through the script, which logs it
        // whatever the list made of "_ALERT" (one that fails included).
        loaded = lua_pcall(L, 1, 0, 0) == 0;
        if (!loaded) script.Alert(LuaErrorText(L, -1));
    }
    lua_settop(L, top);
    // A list that failed half-way leaves its groups open: they are closed
    // here, so the next list on this loader starts at the outermost level.
    if (!loaded) CloseAtlasGroups();
    return loaded;
}

void TAssetLoader::CloseAtlasGroups() {
    if (m_atlasDepth <= 0) return;
    m_atlasDepth = 1;
    EndAtlas();
}

int TAssetLoader::Start() {
    if (m_atlasDepth > 0) EndAtlas();
    LoadPending();
    return 0;
}

void TAssetLoader::SetFlags(const str& prefix, const str& options) { m_folderOptions[prefix] = options; }

str TAssetLoader::ApplyFolderOptions(const str& file) const {
    str result = file;
    auto it = m_folderOptions.lower_bound(file);
    while (it != m_folderOptions.begin()) {
        --it;
        if (!BeginsWith(file.c_str(), it->first.c_str())) break;
        result += result.FindChar('?') < 0 ? "?" : ",";
        result += it->second;
    }
    return result;
}

void TAssetLoader::AddFiles(const str& prefix, bool remove, bool recurse) {
    std::set<str>& target = m_atlasDepth != 0 ? m_pendingAtlas : m_pending;
    // The entries of one file: itself and itself with options.
    auto entriesOf = [&target](const str& file) {
        std::vector<std::set<str>::iterator> found;
        for (auto it = target.lower_bound(file); it != target.end() && BeginsWith(it->c_str(), file.c_str()); ++it)
            if (StripAssetOptions(*it) == file) found.push_back(it);
        return found;
    };
    str file;
    for (;;) {
        file = GetNextFile(prefix, file, recurse);
        if (file.IsEmpty()) return;
        auto entries = entriesOf(file);
        if (remove) {
            for (auto it : entries) target.erase(it);
        } else if (entries.empty()) {
            target.insert(ApplyFolderOptions(file));
        }
    }
}

bool TAssetLoader::StartAtlas(const str& name) {
    if (m_atlasDepth >= kMaxAtlasDepth) return false;
    ++m_atlasDepth;
    if (name.IsNotEmpty() && m_atlasName.IsEmpty()) m_atlasName = name;
    return true;
}

void TAssetLoader::EndAtlas() {
    if (--m_atlasDepth != 0) {
        // An unmatched end leaves no group open.
        if (m_atlasDepth < 0) m_atlasDepth = 0;
        return;
    }
    DropCoveredFiles(m_pendingAtlas);
    if (m_pendingAtlas.empty()) return;
    std::shared_ptr<TTextureAtlas> atlas = CreateTextureAtlas(m_atlasName);
    m_atlases.push_back(atlas);
    for (const str& file : m_pendingAtlas) atlas->AddSource(file);
    m_pendingAtlas.clear();
    atlas->Start(false);
    m_atlasName = str();
}

void TAssetLoader::LoadPending() {
    DropCoveredFiles(m_pending);
    TAssetManager* manager = TAssetManager::Instance();
    for (const str& file : m_pending) {
        TAssetPtr asset = manager ? manager->LoadAsset(file, false, false) : nullptr;
        if (asset)
            m_loaded.push_back(asset);
        else
            DebugOut(StrFormat("TAssetLoader Failed to load %s", file));
    }
    m_pending.clear();
}

}  // namespace TR50
