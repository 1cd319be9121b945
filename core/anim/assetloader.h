// TAssetLoader: preloads a group of assets that a Lua script describes and
// keeps them alive until the group is unloaded. The script defines a global
// array of file masks, nested arrays and atlas groups (see
// core/scripts/assetloadersupport.lua); the loader runs it in a scratch Lua
// state of its own, collects the matching files from the file index, starts
// loading each through the asset manager, builds one texture atlas per
// outermost atlas group and holds shared references to everything it
// started. The window script's "_Load" and "_Unload" make and destroy
// loaders, one per script file and table name.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>

#include "core/asset/asset.h"
#include "core/base/str.h"

namespace TR50 {

class TTextureAtlas;

// Atlas groups open at once at most; a deeper group is a script error.
constexpr int kMaxAtlasDepth = 64;

class TAssetLoader {
public:
    TAssetLoader();
    // Drops the references to the atlases and assets it started; what
    // nothing else holds then goes.
    virtual ~TAssetLoader();
    TAssetLoader(const TAssetLoader&) = delete;
    TAssetLoader& operator=(const TAssetLoader&) = delete;

    // The next file of the file index after the given one (empty: from the
    // start) whose name begins with the prefix; sub-folders below the prefix
    // only with recurse. Empty when there is none. Index names are lower
    // case.
    virtual str GetNextFile(const str& prefix, const str& after, bool recurse);

    // Runs the script file in a scratch Lua state, then hands the global
    // table of that name (when given) to the chunk's Load. True when the
    // script ran and either no table was named or the global is a table
    // that loaded without a script error. On any failure the atlas groups
    // left open are closed, the outermost one made from the files it holds.
    bool Run(const str& scriptFile, const str& tableName);
    // Closes an open atlas group, then loads the pending files.
    int Start();

    // What the natives do.
    // Adds (or with remove, takes out) every file that begins with the
    // prefix, to the open atlas group or to the pending files. Names are
    // compared without the folder options appended to them.
    void AddFiles(const str& prefix, bool remove, bool recurse);
    // Options appended to every file whose name begins with the prefix.
    void SetFlags(const str& prefix, const str& options);
    // False (nothing changes) when kMaxAtlasDepth groups are open already.
    bool StartAtlas(const str& name);
    void EndAtlas();

    // The file with every matching folder option appended, nearest prefix
    // first.
    str ApplyFolderOptions(const str& file) const;

    const std::set<str>& GetPendingFiles() const { return m_pending; }
    const std::set<str>& GetPendingAtlasFiles() const { return m_pendingAtlas; }
    const std::list<std::shared_ptr<TTextureAtlas>>& GetAtlases() const { return m_atlases; }
    const std::list<TAssetPtr>& GetLoadedAssets() const { return m_loaded; }
    int GetAtlasDepth() const { return m_atlasDepth; }

private:
    void LoadPending();
    void CloseAtlasGroups();

    std::map<str, str> m_folderOptions;
    std::set<str> m_pending;
    std::set<str> m_pendingAtlas;
    std::list<std::shared_ptr<TTextureAtlas>> m_atlases;
    std::list<TAssetPtr> m_loaded;
    int m_atlasDepth = 0;
    str m_atlasName;
};

// Makes the window script's "_Load" groups asset loaders: each run of a
// group runs its loader and starts the loads. Called once at start-up.
void InstallAssetLoaderGroups();

// Removes the files that a description in the set covers: for each entry
// ending in ".xml", every other entry that begins with its name without
// ".xml" (walk.xml covers walk0001.png, and walker.png too). Names are
// compared without the options appended to them.
void DropCoveredFiles(std::set<str>& files);

}  // namespace TR50
