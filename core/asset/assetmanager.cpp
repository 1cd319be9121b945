// The asset manager: name table, kind table, file resolution, and the
// forwarding of device loss/reset and load requests.
#include "core/asset/assetmanager.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset/loader.h"
#include "core/file/file.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace TR50 {

namespace {

std::atomic<TAssetManager*> gInstance{nullptr};

// The kind table: extension (without the dot) to factory. Guarded by the
// asset-manager mutex. Kinds whose code lives in this library or below it
// are built in; the others register themselves.
std::map<std::string, TAssetFactory>& KindTable()
{
    static auto* table = new std::map<std::string, TAssetFactory>;
    return *table;
}

const char* const kStandardExtensions[] = {
    ".xml", ".anm", ".jpg", ".jp2", ".png", ".spx", ".ogg",
    ".mesh", ".lua", ".p3d", ".dae", ".pvr", nullptr,
};

}  // namespace

TMutex& TAssetManager::GetMutex()
{
    // Shared by every manager and never destroyed: textures may remove
    // their names while static objects are torn down.
    static TMutex* mutex = new TMutex;
    return *mutex;
}

TAssetManager::TAssetManager()
{
    GetMutex();
    TAssetManager* expected = nullptr;
    gInstance.compare_exchange_strong(expected, this);
}

TAssetManager::~TAssetManager()
{
    // A load on the loader thread, or one a caller runs (or waits for) on
    // its own thread, may be using the resources released here or the
    // loader freed below: the thread ends first, after the load in hand,
    // then every other load in progress ends and new ones are refused.
    if (m_loader) {
        m_loader->StopAndWait();
        m_loader->Close();
    }
    ReleaseResources();
    // Assets dropped with the loader's lists may remove their names from
    // this table, so the loader goes first.
    m_loader.reset();
    {
        TMutexLock lock(GetMutex());
        m_table.clear();
    }
    TAssetManager* expected = this;
    gInstance.compare_exchange_strong(expected, nullptr);
}

TAssetManager* TAssetManager::Instance()
{
    return gInstance.load();
}

const char* const* TAssetManager::StandardExtensions()
{
    return kStandardExtensions;
}

void TAssetManager::RegisterKind(const char* extension, TAssetFactory factory)
{
    if (!extension)
        return;
    TMutexLock lock(GetMutex());
    if (factory)
        KindTable()[extension] = std::move(factory);
    else
        KindTable().erase(extension);
}

bool TAssetManager::IsKindRegistered(const char* extension)
{
    if (!extension)
        return false;
    TMutexLock lock(GetMutex());
    return KindTable().count(extension) != 0;
}

TAssetPtr TAssetManager::FindAsset(const str& name) const
{
    TMutexLock lock(GetMutex());
    auto it = m_table.find(name);
    return it == m_table.end() ? nullptr : it->second.lock();
}

void TAssetManager::RegisterAsset(const str& name, const TAssetPtr& asset, bool alsoShortNames)
{
    TMutexLock lock(GetMutex());
    m_table[name] = asset;
    if (!alsoShortNames)
        return;
    std::string_view v = ByteView(name);
    size_t q = v.find('?');
    if (q != std::string_view::npos)
        v = v.substr(0, q);
    m_table[StrFromBytes(v)] = asset;
    if (!v.empty() && v.back() == ']')
        return;
    size_t dot = v.rfind('.');
    if (dot != std::string_view::npos)
        v = v.substr(0, dot);
    m_table[StrFromBytes(v)] = asset;
}

str TAssetManager::FindNameOf(const TAsset* asset) const
{
    if (!asset)
        return str();
    // Compared by owner, never by locking the entries: a reference made
    // here could be the last one and destroy an asset under this mutex.
    const std::weak_ptr<const TAsset> self = asset->weak_from_this();
    if (self.expired())
        return str();
    TMutexLock lock(GetMutex());
    for (const auto& entry : m_table) {
        if (!entry.second.owner_before(self) && !self.owner_before(entry.second))
            return entry.first;
    }
    return str();
}

void TAssetManager::RemoveAsset(const str& name)
{
    TMutexLock lock(GetMutex());
    m_table.erase(name);
}

size_t TAssetManager::GetEntryCount() const
{
    TMutexLock lock(GetMutex());
    return m_table.size();
}

str TAssetManager::FindAssetFile(const str& name) const
{
    if (name.IsEmpty())
        return str();
    if (TFileSystem::FileExists(name))
        return name;
    for (const char* const* ext = kStandardExtensions; *ext; ++ext) {
        str candidate = name + str(*ext);
        if (TFileSystem::FileExists(candidate))
            return candidate;
    }
    return str();
}

TAssetPtr TAssetManager::LoadAsset(const str& name, bool loadNow, bool quiet)
{
    // Split name = file [<part>] [?options]. The first "?" starts the
    // options, so a "<" after it belongs to them.
    std::string_view full = ByteView(name);
    size_t q = full.find('?');
    std::string_view options = q == std::string_view::npos ? std::string_view() : full.substr(q);
    std::string_view file = full.substr(0, q == std::string_view::npos ? full.size() : q);
    size_t lt = file.find('<');
    std::string_view part = lt == std::string_view::npos ? std::string_view() : file.substr(lt);
    if (lt != std::string_view::npos)
        file = file.substr(0, lt);

    // A container is registered under the name without its sub-asset part,
    // so a second request for "file<part>" asks the container again instead
    // of handing back the container itself.
    str key = part.empty() ? name : StrFromBytes(file) + StrFromBytes(options);
    str partName = StrFromBytes(part);

    auto answer = [&](const TAssetPtr& asset) -> TAssetPtr {
        if (part.empty())
            return asset;
        return asset->FindSubAsset(partName);
    };

    if (TAssetPtr known = FindAsset(key)) {
        if (loadNow && known->GetLoadState() == TAsset::kNotLoaded)
            known->LoadNow();
        return answer(known);
    }

    str resolved = FindAssetFile(StrFromBytes(file));
    if (resolved.IsEmpty()) {
        if (!quiet) {
            DebugOut(StrPrintf("TAssetManager::LoadAsset: Failed to find assetName %s with any standard "
                               "extension (jpg/jp2/png/anm/xml/ogg/mod/p3d/dae)",
                               LogSafeName(name.c_str()).c_str()));
        }
        return nullptr;
    }

    std::string_view rv = ByteView(resolved);
    size_t dot = rv.rfind('.');
    std::string extension(dot == std::string_view::npos ? std::string_view() : rv.substr(dot + 1));
    str request = resolved + StrFromBytes(options);

    TAssetFactory factory;
    {
        TMutexLock lock(GetMutex());
        auto it = KindTable().find(extension);
        if (it != KindTable().end())
            factory = it->second;
    }
    // Factories run without the asset-manager mutex: they register their
    // assets and may load others.
    TAssetPtr asset = factory ? factory(request) : nullptr;
    if (!asset)
        return nullptr;
    if (loadNow && asset->GetLoadState() == TAsset::kNotLoaded)
        asset->LoadNow();
    RegisterAsset(key, asset, true);
    return answer(asset);
}

void TAssetManager::RestoreResources()
{
    std::vector<TAssetWeakPtr> live;
    {
        TMutexLock lock(GetMutex());
        live.reserve(m_table.size());
        for (const auto& entry : m_table)
            live.push_back(entry.second);
    }
    for (const TAssetWeakPtr& weak : live) {
        if (TAssetPtr asset = weak.lock())
            asset->RestoreResources();
    }
}

void TAssetManager::ReleaseResources()
{
    // An asset whose last owner lets go during this walk must not be
    // destroyed here: its destructor may remove names from this very table.
    std::vector<TAssetPtr> keepAlive;
    {
        TMutexLock lock(GetMutex());
        for (auto it = m_table.begin(); it != m_table.end();) {
            TAssetPtr asset = it->second.lock();
            if (!asset) {
                it = m_table.erase(it);
                continue;
            }
            asset->ReleaseResources();
            keepAlive.push_back(std::move(asset));
            ++it;
        }
    }
}

void TAssetManager::Load(const TAssetPtr& asset, bool now)
{
    if (!asset)
        return;
    if (m_loader)
        m_loader->Load(asset, now);
    else
        RunAssetLoad(*asset);
}

void TAssetManager::Hold(const TAssetPtr& asset)
{
    if (!asset)
        return;
    if (m_loader)
        m_loader->Hold(asset);
}

void TAssetManager::ResetLoader()
{
    if (!m_loader)
        m_loader = std::make_unique<TLoader>();
    m_loader->Clear();
}

}  // namespace TR50
