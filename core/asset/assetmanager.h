// TAssetManager: finds, creates and shares assets by name. It keeps one
// table from names to weak references, so every part of the program asking
// for the same name gets the same live asset without the table keeping it
// alive. A name that is not in the table is resolved to a file (trying the
// standard extensions when it has none), the asset kind is picked by the
// file's extension and that kind's factory creates the asset.
//
// Asset kinds register their factory by extension with RegisterKind (or a
// static TAssetKindRegistrar in their own source file, as script files
// ("lua", compiled into TScriptCode) do). The manager also
// owns the background loader and forwards device loss and reset to every
// live asset.
//
// One manager exists per process: the application object creates it with
// new at start-up (the constructor makes it the Instance) and deletes it
// near the end of shutdown, after the loader thread has been stopped.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "core/asset/asset.h"

namespace TR50 {

class TLoader;
class TMutex;

// The interface through which assets reach their manager.
class TAssetManagerBase {
public:
    virtual ~TAssetManagerBase() = default;
    // After a device reset: every live asset rebuilds its device objects.
    virtual void RestoreResources() = 0;
    // Device lost or destroyed: every live asset drops its device objects.
    virtual void ReleaseResources() = 0;
    // Queues the asset for the background loader, or with now waits for it.
    virtual void Load(const TAssetPtr& asset, bool now) = 0;
    // Keeps a reference to the asset until the next ResetLoader.
    virtual void Hold(const TAssetPtr& asset) = 0;
};

// Creates the asset of a kind from the resolved file name with the option
// text appended; null when it cannot.
using TAssetFactory = std::function<TAssetPtr(const str& name)>;

class TAssetManager : public TAssetManagerBase {
public:
    TAssetManager();
    // Stops the loader thread (waiting for the load in hand), closes the
    // loader (waiting for every load or wait for one in progress on any
    // other thread, and refusing new ones), releases every live asset's
    // device objects, drops expired entries, deletes the loader and clears
    // the table.
    ~TAssetManager() override;
    TAssetManager(const TAssetManager&) = delete;
    TAssetManager& operator=(const TAssetManager&) = delete;

    // The process's manager; null before it is made and after it is gone.
    static TAssetManager* Instance();

    // The main entry: the live asset of that name, or a new one made by its
    // kind's factory and registered under the name, the name without
    // options and (unless that ends in "]") the name without options and
    // extension. With loadNow an unloaded asset is loaded before the call
    // returns. A name with a sub-asset part ("file<part>") answers the asset
    // the container holds under "<part>" (the container itself is kept
    // under the name without the part). When no file is found the failure
    // line is logged unless quiet is set. Null when nothing could be made.
    TAssetPtr LoadAsset(const str& name, bool loadNow, bool quiet);

    // The live asset registered under exactly that name, else null. Creates
    // nothing, loads nothing and leaves expired entries in place.
    TAssetPtr FindAsset(const str& name) const;
    // A name under which the asset is registered (the first in name
    // order), for log lines; empty when it has none.
    str FindNameOf(const TAsset* asset) const;
    // Points the name (and with alsoShortNames the name without options
    // and, unless that ends in "]", the name without options and extension)
    // at the asset, replacing earlier entries.
    void RegisterAsset(const str& name, const TAssetPtr& asset, bool alsoShortNames);
    // Erases the exact name's entry; an unknown name changes nothing.
    void RemoveAsset(const str& name);
    // The name itself when a file of that name exists, else the first name
    // plus a standard extension that exists, else "".
    str FindAssetFile(const str& name) const;

    // Creates the background loader on first call, then empties its list of
    // finished assets (ignored on the loader thread).
    void ResetLoader();
    // The loader this manager owns; null until the first ResetLoader.
    TLoader* GetOwnedLoader() const { return m_loader.get(); }

    void RestoreResources() override;
    void ReleaseResources() override;
    // Hands the request to the loader. Without a loader (ResetLoader never
    // called) the asset loads on the calling thread.
    void Load(const TAssetPtr& asset, bool now) override;
    void Hold(const TAssetPtr& asset) override;

    // Registers (or with a null factory removes) the factory of the asset
    // kind of files with that extension (case-sensitive, without the dot).
    // Works before any manager exists; the table is process-wide.
    static void RegisterKind(const char* extension, TAssetFactory factory);
    // True when a factory is registered for the extension.
    static bool IsKindRegistered(const char* extension);

    // The standard extensions tried in this order when a name resolves to
    // no file: ".xml", ".anm", ".jpg", ".jp2", ".png", ".spx", ".ogg",
    // ".mesh", ".lua", ".p3d", ".dae", ".pvr". Null-terminated.
    static const char* const* StandardExtensions();

    // The asset-manager mutex that guards every table; process-wide,
    // created on first use and never destroyed.
    static TMutex& GetMutex();

    // Number of entries (live or expired) in the name table.
    size_t GetEntryCount() const;

private:
    std::map<str, TAssetWeakPtr> m_table;
    std::unique_ptr<TLoader> m_loader;
};

// Registers an asset kind from a static object in the kind's source file:
//   static TAssetKindRegistrar sPng("png", [](const str& n) { ... });
struct TAssetKindRegistrar {
    TAssetKindRegistrar(const char* extension, TAssetFactory factory)
    {
        TAssetManager::RegisterKind(extension, std::move(factory));
    }
};

}  // namespace TR50
