// Container files: lookups, the asset-name prefix, registration of the
// contents, the once-only load and the factory the asset manager calls for
// ".p3d" and ".dae" names.
#include "core/model/containerfile.h"

#include <string_view>

#include "core/asset/assetmanager.h"
#include "core/model/daefile.h"
#include "core/model/p3dfile.h"

namespace TR50 {

namespace {

// The first object of the list whose name is name.
template <class List>
auto FindByName(const List& list, const str& name) -> std::remove_cvref_t<decltype(list.Front())>
{
    // Null entries are skipped; when several objects share a name, the earliest in the list wins.
    for (const auto& object : list.GetStorage())
        if (object && object->GetName() == name) return object;
    return nullptr;
}

bool EndsWith(std::string_view text, std::string_view end)
{
    // The size test must come first: with a shorter text the subtraction would wrap around and
    // substr would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

TAssetPtr MakeFromManager(const str& name)
{
    return TContainerFile::Get(name, false);
}

}  // namespace

// --- TContainerFile ---------------------------------------------------------

void TContainerFile::ClassId() {}

bool TContainerFile::IsKindOf(TAssetClassId id) const
{
    return id == &TContainerFile::ClassId || TAsset::IsKindOf(id);
}

TCameraPtr TContainerFile::GetCamera(const str& name)
{
    return FindByName(GetCameras(), name);
}

TMeshPtr TContainerFile::GetMesh(const str& name)
{
    return FindByName(GetMeshes(), name);
}

TModelPtr TContainerFile::GetModel(const str& name)
{
    return FindByName(GetModels(), name);
}

TAnimationPtr TContainerFile::GetAnimation(const str& name)
{
    return FindByName(GetAnimations(), name);
}

TAssetPtr TContainerFile::FindAsset(const str& name)
{
    // In TContainerFileImpl this first lookup already loads a container whose state is 0, because
    // GetCamera goes through GetCameras.
    if (TAssetPtr camera = GetCamera(name)) return camera;
    if (TAssetPtr mesh = GetMesh(name)) return mesh;
    if (TAssetPtr model = GetModel(name)) return model;
    return GetAnimation(name);
}

TAssetPtr TContainerFile::FindSubAsset(const str& part)
{
    std::string_view name = ByteView(part);
    if (!name.empty() && name.front() == '<') name.remove_prefix(1);
    // Emptiness is tested again because a lone "<" has just become empty, and back() on an empty
    // view is undefined. "<hull>" becomes "hull", while "<<a>>" keeps its inner pair and becomes
    // "<a>".
    if (!name.empty() && name.back() == '>') name.remove_suffix(1);
    return FindAsset(StrFromBytes(name));
}

TContainerFilePtr TContainerFile::Get(const str& name, bool loadNow)
{
    TAssetManager* manager = TAssetManager::Instance();
    if (manager) {
        if (TAssetPtr known = manager->FindAsset(name)) {
            if (loadNow && known->GetLoadState() == kNotLoaded) known->LoadNow();
            return AssetCast<TContainerFile>(known);
        }
    }

    TContainerFilePtr container;
    std::string_view text = ByteView(name);
    // The extension may stand anywhere in the name, so "ship.p3d<hull>" also makes a TP3dFile. The
    // test is case-sensitive, and ".p3d" wins when both extensions occur.
    if (text.rfind(".p3d") != std::string_view::npos) {
        container = std::make_shared<TP3dFile>(name);
    } else if (text.rfind(".dae") != std::string_view::npos) {
        container = std::make_shared<TDaeFile>(name);
    } else {
        if (!manager) return nullptr;
        container = AssetCast<TContainerFile>(manager->LoadAsset(name, loadNow, false));
        if (!container) return nullptr;
    }

    // Registering comes before loading, so that a lookup of the same name during the load can find
    // this container instead of making another. The manager's hold is weak; the local pointer
    // keeps the container alive until it is returned.
    if (manager) manager->RegisterAsset(name, container, false);
    if (loadNow) {
        // The state is tested because a container that came from LoadAsset may be loaded already.
        if (container->GetLoadState() == kNotLoaded) container->LoadNow();
    } else {
        container->Load(false);
    }
    return container;
}

// --- TContainerFileImpl -----------------------------------------------------

void TContainerFileImpl::ClassId() {}

bool TContainerFileImpl::IsKindOf(TAssetClassId id) const
{
    return id == &TContainerFileImpl::ClassId || TContainerFile::IsKindOf(id);
}

void TContainerFileImpl::EnsureLoaded()
{
    // Not TAsset::LoadNow: that resets the state and hands the container to
    // the loader, which could start the load a second time once a queued
    // one has finished. Running it here goes through the load guard.
    if (GetLoadState() == kNotLoaded) RunAssetLoad(*this);
}

const TContainerFile::TCameraList& TContainerFileImpl::GetCameras()
{
    // Loading has to precede the return, since the caller gets a reference to the member list and
    // not a copy. That reference is valid only while the container lives.
    EnsureLoaded();
    return m_cameras;
}

const TContainerFile::TMeshList& TContainerFileImpl::GetMeshes()
{
    EnsureLoaded();
    return m_meshes;
}

const TContainerFile::TModelList& TContainerFileImpl::GetModels()
{
    EnsureLoaded();
    return m_models;
}

const TContainerFile::TAnimationList& TContainerFileImpl::GetAnimations()
{
    EnsureLoaded();
    return m_animations;
}

str TContainerFileImpl::GetAssetNamePrefix() const
{
    // The string needs a named local: the view below points into its bytes and would dangle if it
    // were taken from the temporary.
    const str source = GetSourceName();
    std::string_view name = ByteView(source);
    if (size_t q = name.find('?'); q != std::string_view::npos) name = name.substr(0, q);
    if (size_t lt = name.find('<'); lt != std::string_view::npos) name = name.substr(0, lt);
    // The order of the two tests matters: "ship.p3d.dae" loses both endings and gives "ship", but
    // "ship.dae.p3d" gives "ship.dae". For "models/ship.p3d<hull>?x" the cuts above leave
    // "models/ship.p3d", and the result is "models/ship".
    if (EndsWith(name, ".dae")) name.remove_suffix(4);
    if (EndsWith(name, ".p3d")) name.remove_suffix(4);
    return StrFromBytes(name);
}

TContainerFileImpl::TListSizes TContainerFileImpl::ListSizes() const
{
    // The values fill TListSizes by position, so they must keep the order of its members.
    return {m_cameras.Size(), m_meshes.Size(), m_models.Size(), m_animations.Size()};
}

void TContainerFileImpl::TrimLists(const TListSizes& sizes) noexcept
{
    // Loaders only append, so popping from the back until the old size is reached removes just the
    // new entries. With old size 2 and 5 entries now, three are popped.
    auto trim = [](auto& list, size_t size) {
        while (list.Size() > size) list.PopBack();
    };
    trim(m_cameras, sizes.cameras);
    trim(m_meshes, sizes.meshes);
    trim(m_models, sizes.models);
    trim(m_animations, sizes.animations);
}

void TContainerFileImpl::RegisterContents()
{
    TAssetManager* manager = TAssetManager::Instance();
    if (!manager) return;
    const str prefix = GetAssetNamePrefix();
    auto registerAll = [&](const auto& list) {
        // The key does not tell the kind of object: in "models/ship.p3d" a mesh and a model both
        // named "hull" are registered as "models/ship<hull>", the mesh first.
        for (const auto& object : list.GetStorage())
            if (object) manager->RegisterAsset(prefix + "<" + object->GetName() + ">", object, false);
    };
    registerAll(m_cameras);
    registerAll(m_meshes);
    registerAll(m_models);
    registerAll(m_animations);
}

void RegisterContainerFileKinds()
{
    // One factory serves both kinds, because TContainerFile::Get chooses the class from the name
    // itself.
    TAssetManager::RegisterKind("p3d", &MakeFromManager);
    TAssetManager::RegisterKind("dae", &MakeFromManager);
}

}  // namespace TR50
