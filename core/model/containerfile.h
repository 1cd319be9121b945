// Container files: the asset that stands for one model file (".p3d" or a
// COLLADA ".dae" document). Loading fills four lists - cameras, meshes
// (plain and skinned), models and skeletal animations - which hold the
// container's references to the objects. Lookups compare the objects' own
// names; the asset manager knows them (weakly) under the container's
// prefix, "<", the object's name and ">".
//
// Each container loads once. Its load may run on the background loader
// while the main thread asks for a list: the list getters then wait for
// that load instead of starting a second one, so no object is appended
// twice. The lists have no lock of their own; they are complete before a
// getter returns.
#pragma once

#include <memory>

#include "core/anim/animation.h"
#include "core/asset/asset.h"
#include "core/base/lists.h"
#include "core/base/scopedflag.h"
#include "core/base/str.h"
#include "core/base/thread.h"
#include "core/model/camera.h"
#include "core/model/mesh.h"
#include "core/model/model.h"

namespace TR50 {

class TContainerFile;
using TContainerFilePtr = std::shared_ptr<TContainerFile>;

class TContainerFile : public TAsset {
public:
    using TCameraList = TCvLinkList<TCameraPtr>;
    using TMeshList = TCvLinkList<TMeshPtr>;
    using TModelList = TCvLinkList<TModelPtr>;
    using TAnimationList = TCvLinkList<TAnimationPtr>;

    static void ClassId();
    const char* GetClassName() const override { return "TContainerFile"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    // The name the container was made with, unchanged.
    virtual str GetSourceName() const = 0;
    // Each loads the container first when its load state is 0; after a
    // failed load the lists are returned as they are.
    virtual const TCameraList& GetCameras() = 0;
    virtual const TMeshList& GetMeshes() = 0;
    virtual const TModelList& GetModels() = 0;
    virtual const TAnimationList& GetAnimations() = 0;
    // The first object of the list whose name equals name (byte for byte,
    // so case matters), or null.
    virtual TCameraPtr GetCamera(const str& name);
    virtual TMeshPtr GetMesh(const str& name);
    virtual TModelPtr GetModel(const str& name);
    virtual TAnimationPtr GetAnimation(const str& name);
    // The camera of that name, else the mesh, else the model, else the
    // animation; null when none has it.
    virtual TAssetPtr FindAsset(const str& name);

    // The asset manager hands over the sub-asset part with its brackets
    // ("<hull>"): one leading "<" and one trailing ">" are removed and the
    // rest is looked up with FindAsset.
    TAssetPtr FindSubAsset(const str& part) override;

    // The container factory the asset manager uses for model files:
    // 1. a live asset registered under the name is returned (loaded now
    //    when loadNow is set and it is not loaded), or null when it is not
    //    a container;
    // 2. a name containing ".p3d" makes a TP3dFile, else one containing
    //    ".dae" a TDaeFile, else the asset manager loads the name and a
    //    container it answers is used (anything else gives null);
    // 3. the container is registered under the name, then loaded now
    //    (loadNow) or queued for the background loader.
    static TContainerFilePtr Get(const str& name, bool loadNow);
};

class TContainerFileImpl : public TContainerFile {
public:
    static void ClassId();
    const char* GetClassName() const override { return "TContainerFileImpl"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    bool DoLoad() override = 0;

    const TCameraList& GetCameras() override;
    const TMeshList& GetMeshes() override;
    const TModelList& GetModels() override;
    const TAnimationList& GetAnimations() override;

    // The source name cut before its first "?", then before its first "<",
    // then without a final ".dae", then without a final ".p3d" (each test
    // made once, case-sensitive). Folders stay.
    str GetAssetNamePrefix() const;
    // Registers every object of the four lists with the asset manager under
    // prefix + "<" + name + ">", in the order cameras, meshes, models,
    // animations.
    void RegisterContents();

protected:
    // Runs load at most once per container, holding the load guard: a
    // caller on another thread waits for a load under way and answers its
    // result, as does every later call. A call from inside the load itself
    // (an object of the file naming the file again) answers false and
    // loads nothing. A load that throws counts as no load: what it added
    // to the four lists is taken out again, the exception goes on to the
    // caller and a later call loads again.
    template <class Load>
    bool LoadOnce(Load load)
    {
        TMutexLock lock(m_loadGuard);
        if (m_loadDone) return m_loadResult;
        if (m_loading) return false;
        const TListSizes before = ListSizes();
        bool result = false;
        try {
            TScopedFlag loading(m_loading);
            result = load();
        } catch (...) {
            TrimLists(before);
            throw;
        }
        m_loadResult = result;
        m_loadDone = true;
        return m_loadResult;
    }
    // Loads the container when its load state is 0. Runs the load on the
    // calling thread; a load of this container already running elsewhere
    // is waited for through the load guard.
    void EnsureLoaded();

    // Filled by the loaders; appended to, and cut back only to where a load
    // that threw began.
    TCameraList m_cameras;
    TMeshList m_meshes;
    TModelList m_models;
    TAnimationList m_animations;

private:
    struct TListSizes {
        size_t cameras, meshes, models, animations;
    };
    TListSizes ListSizes() const;
    // Drops what was appended to each list after the sizes were taken.
    void TrimLists(const TListSizes& sizes) noexcept;

    TMutex m_loadGuard;
    // Guarded by m_loadGuard.
    bool m_loading = false;
    bool m_loadDone = false;
    bool m_loadResult = false;
};

// Registers the asset kinds "p3d" and "dae" with the asset manager: both
// go to TContainerFile::Get without loading now. Safe to call more than
// once.
void RegisterContainerFileKinds();

}  // namespace TR50
